// The field editor's local core: options, start, keys, clicks and the
// finishing checks of one field input.
#include "logic/mir/mir/forms/frm_editor.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/text/al_textutil.h"
#include "logic/lib/mb/vss_bidi.h"
#include "logic/lib/mb/vss_text.h"
#include "logic/lib/mb/vss_width.h"
#include "logic/mir/mir/vm/vm_texts.h"

namespace {

// The biggest LEN and LIB: 8 x maxbytes + 80 stays far inside 32 bits.
constexpr int32_t kMaxBytes = 1 << 24;

// Only the text is upper-cased, so word must be given in capitals. A text that ends early fails at
// its NUL, before anything behind it is read.
bool starts(const char* p, const char* word) {
  for (; *word != '\0'; ++p, ++word)
    if (std::toupper(static_cast<unsigned char>(*p)) != *word) return false;
  return true;
}

// A quoted list after an option word (an optional "=" first): its text with
// escapes resolved; p moves past the closing quote.
std::string quoted(const char*& p) {
  if (*p == '=') ++p;
  if (*p != '\'') return "";
  ++p;
  std::string raw;
  while (*p != '\0' && !(*p == '\'' && (raw.empty() || raw.back() != '\\'))) raw += *p++;
  if (*p == '\'') ++p;
  std::vector<char> out(raw.size() + 1, '\0');
  const int n = make_string(raw.c_str(), out.data());
  return std::string(out.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

// A number after LEN or LIB, also quoted; bounded.
int32_t number(const char*& p) {
  if (*p == '=') ++p;
  const bool q = *p == '\'';
  if (q) ++p;
  int64_t v = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    // Growth stops once the bound is reached, so v cannot overflow, yet the remaining digits are
    // still consumed. 99999999 is read in full and then clamped to 16777216.
    if (v < kMaxBytes) v = v * 10 + (*p - '0');
    ++p;
  }
  if (q && *p == '\'') ++p;
  return static_cast<int32_t>(v > kMaxBytes ? kMaxBytes : v);
}

bool aligned(const InputFieldState* st) { return (st->flags & (FE_LEFT | FE_RIGHT | FE_CENTRE)) != 0; }

// The control codes let through are ones the switch in fe_key handles. Codes 11, 21 and 4, which
// fe_key maps from other keys, are refused here and can end an input only as quick exits.
bool refused_code(uint32_t c) {
  if (c >= 32 && c <= 255) return false;
  return !(c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == 24 || c == 25);
}

std::string strip_both(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  return s.substr(a, b - a);
}

// The bytes of the character at `at`.
std::string char_at(const std::string& t, size_t at) { return t.substr(at, fe_next(t, at) - at); }

// Whether a set (multibyte text) holds the character (its bytes).
bool holds(const std::string& set, const std::string& ch) {
  for (size_t i = 0; i < set.size(); i = fe_next(set, i))
    if (set.compare(i, fe_next(set, i) - i, ch) == 0) return true;
  return false;
}

// FE_LOWER is tested first, so it wins here when both case flags are set.
uint32_t case_of(uint32_t wc, uint32_t flags) {
  if (flags & FE_LOWER) return VSSwc_tolower(wc);
  if (flags & FE_UPPER) return VSSwc_toupper(wc);
  return wc;
}

std::string bytes_of(uint32_t wc) {
  char b[4];
  return std::string(b, static_cast<size_t>(VSSwc2mbs(b, wc)));
}

// A single byte goes through unsigned char, so values above 127 do not turn into huge codes.
uint32_t code_of(const std::string& ch) {
  if (ch.size() == 4) return VSSmbs2wc(ch.c_str());
  return ch.empty() ? 0 : static_cast<unsigned char>(ch[0]);
}

// A text cut to at most `bytes` bytes on a character boundary.
void cut_bytes(std::string& t, size_t bytes) {
  // The end moves only over characters that fit whole. With a limit of 6, a one-byte character
  // followed by two four-byte ones is cut to 5 bytes.
  size_t end = 0;
  while (end < t.size() && fe_next(t, end) <= bytes) end = fe_next(t, end);
  t.resize(end);
}

size_t count_chars(const std::string& t) {
  size_t n = 0;
  for (size_t i = 0; i < t.size(); i = fe_next(t, i)) ++n;
  return n;
}

}  // namespace

// A lead byte with fewer than three bytes behind it counts as a character of its own, so the step
// never passes the end. Below the end the result is always larger than at, which the loops over
// characters need to finish.
size_t fe_next(const std::string& t, size_t at) {
  if (at >= t.size()) return t.size();
  if (static_cast<unsigned char>(t[at]) == VSS_LEAD && at + 4 <= t.size()) return at + 4;
  return at + 1;
}

// Walks from the start, because a byte alone does not tell whether it belongs to a longer
// character. For one single byte and one four-byte character, the position before 5 is 1.
size_t fe_prev(const std::string& t, size_t at) {
  size_t i = 0;
  while (i < t.size() && fe_next(t, i) < at) i = fe_next(t, i);
  return at == 0 ? 0 : i;
}

int fe_columns(const std::string& t, size_t from, size_t to) {
  if (to > t.size()) to = t.size();
  if (from >= to) return 0;
  const std::string part = t.substr(from, to - from);
  return VSSmbs_width_n(part.c_str(), static_cast<int>(part.size()));
}

// A wide character owns all its columns: if the first one is two columns wide, columns 0 and 1
// both give its offset and column 2 gives the next character.
size_t fe_at_column(const std::string& t, size_t from, int column) {
  size_t i = from;
  int sum = 0;
  while (i < t.size()) {
    const size_t next = fe_next(t, i);
    sum += fe_columns(t, i, next);
    if (sum > column) return i;
    i = next;
  }
  return t.size();
}

// Adds to the flags and sets already in the state and clears none beforehand; fe_start hands it a
// fresh state. The adjustments that depend on several options wait until the whole string is read,
// so the order of options does not affect them.
void fe_parse_options(InputFieldState* st, const char* options, const std::function<void(const std::string&)>& warn) {
  const char* p = options != nullptr ? options : "";
  int32_t display = -1;
  auto old = [&](const char* word) {
    if (warn) warn(std::string("Warning: old option ignored: ") + word + "\n");
  };
  while (*p != '\0') {
    // Words are tried before single letters; otherwise LEN would be taken as the options L, E and
    // N.
    if (starts(p, "DFORMAT")) { old("DFORMAT"); p += 7; continue; }
    if (starts(p, "FORMAT")) { old("FORMAT"); p += 6; continue; }
    if (starts(p, "FILL")) {
      p += 4;
      const std::string f = quoted(p);
      if (!f.empty()) st->fill = f[0];
      continue;
    }
    if (starts(p, "LEN")) { p += 3; display = number(p); continue; }
    if (starts(p, "LIB")) { p += 3; st->maxbytes = number(p); continue; }
    if (starts(p, "MIN")) { old("MIN"); p += 3; continue; }
    if (starts(p, "MAX")) { old("MAX"); p += 3; continue; }
    if (starts(p, "MB")) { st->flags |= FE_MULTIBYTE; p += 2; continue; }
    if (starts(p, "VSS")) { st->flags |= FE_MULTIBYTE; p += 3; continue; }
    if (starts(p, "+ABIDI")) { st->flags |= FE_ABIDI; p += 6; continue; }
    if (starts(p, "+BIDI")) { st->flags |= FE_BIDI; p += 5; continue; }
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p++)));
    switch (c) {
      case '<': st->flags |= FE_LEFT; break;
      case '>': st->flags |= FE_RIGHT; break;
      case 'S': st->flags |= FE_CENTRE; break;
      case 'B': st->flags |= FE_NOT_EMPTY; break;
      case 'C': st->flags |= FE_KEEP; break;
      case 'E': st->flags |= FE_E; break;
      case 'F': st->flags |= FE_NO_STOP; break;
      case 'G': st->flags |= FE_NUMBER; break;
      case 'N': st->flags |= FE_INTEGER; break;
      case 'K': st->flags |= FE_LOWER; break;
      case 'U': st->flags |= FE_UPPER; break;
      // Lists are appended, so a repeated option extends its set, and a letter without a quoted
      // list adds nothing.
      case 'L': st->quick_exit += quoted(p); break;
      case 'T': st->allowed += quoted(p); break;
      case 'V': st->excluded += quoted(p); break;
      case 'P': st->flags |= FE_PRIVATE; break;
      case 'R': st->flags |= FE_AUTO_RETURN; break;
      case 'X': st->flags |= FE_DISPLAY_ONLY; break;
      case 'Y': st->flags |= FE_YES_NO; break;
      case 'D': old("D"); break;
      default: break;  // digits, blanks and the rest
    }
  }
  if (st->flags & (FE_NUMBER | FE_INTEGER)) st->flags &= ~(FE_MULTIBYTE | FE_BIDI | FE_ABIDI);
  // An empty allowed set means no restriction. Adding "eE" to it would shut out every other
  // character, so only an existing list is extended.
  if ((st->flags & FE_E) && !st->allowed.empty()) st->allowed += "eE";
  // A missing LEN, or one above maxl, falls back to maxl: with maxl 8, LEN=10 gives 8 and LEN=5
  // gives 5.
  st->display_length = static_cast<int16_t>(display < 0 || display > st->maxl ? st->maxl : display);
  if (!(st->flags & FE_NO_STOP)) st->quick_exit += '.';
}

// Resets everything but the position. The lengths must be set before the options are parsed, since
// LEN is checked against maxl and LIB replaces maxbytes. The options in turn must be known before
// the initial text is filtered.
void fe_start(InputFieldState* st, const char* initial, int minl, int maxl, int maxbytes, const char* options,
              const std::string& fill_resource, bool insert_mode, bool append_mode,
              const std::function<void(const std::string&)>& warn) {
  const int16_t row = st->row, col = st->col;
  *st = InputFieldState{};
  st->row = row;
  st->col = col;
  if (minl != 0 || maxl != 0) {
    st->fill = fill_resource.empty() ? '.' : fill_resource[0];
  } else {
    st->fill = ' ';
    maxbytes = maxl = 132;
  }
  st->minl = static_cast<int16_t>(minl);
  st->maxl = static_cast<int16_t>(maxl);
  st->maxbytes = maxbytes;
  fe_parse_options(st, options, warn);
  std::string text = initial != nullptr ? initial : "";
  // Leading blanks in an aligned field count as padding, which fe_finish_check puts back. A
  // display-only text keeps them.
  if (aligned(st) && !(st->flags & FE_DISPLAY_ONLY)) text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
  if (static_cast<int32_t>(text.size()) > st->maxbytes) cut_bytes(text, static_cast<size_t>(st->maxbytes > 0 ? st->maxbytes : 0));
  // Saved before case conversion and filtering, so it can differ from the edit buffer. The +ABIDI
  // decision below looks at this text.
  st->initial = text;
  if (st->flags & (FE_NUMBER | FE_INTEGER)) text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
  // Case-converted and cut at the first refused character, a character at
  // a time (the bytes after a 0x9B lead are no letters of their own).
  std::string edited;
  for (size_t i = 0; i < text.size(); i = fe_next(text, i)) {
    const std::string ch = bytes_of(case_of(code_of(char_at(text, i)), st->flags));
    if (holds(st->excluded, ch) || (!st->allowed.empty() && !holds(st->allowed, ch))) break;
    edited += ch;
  }
  // Trailing blanks go next, but not below minl bytes: "ab" with three blanks and minl 3 keeps one
  // of them.
  text = edited;
  while (static_cast<int>(text.size()) > st->minl && !text.empty() && text.back() == ' ') text.pop_back();
  st->text = text;
  if (VSSbidi_locale() && (st->flags & FE_ABIDI)) {
    const std::string& given = st->initial;
    if (given.empty() ? al_base_res().bidi != 0 : !VSSisASCII(given.c_str(), static_cast<int>(given.size())))
      st->flags |= FE_BIDI;
  }
  st->rtl_keyboard = (st->flags & FE_BIDI) != 0;
  // Remembers the starting mode, because FE_INSERT can be toggled during the input and fe_key
  // compares the two for quick exits.
  st->insert_resource = insert_mode;
  if (insert_mode) st->flags |= FE_INSERT;
  st->cursor = append_mode ? st->text.size() : 0;
}

bool fe_click(InputFieldState* st, int row, int col) {
  if (row != st->row || col < st->col || col >= st->col + st->display_length) return false;
  st->cursor = fe_at_column(st->text, 0, col - st->col);
  return true;
}

// Besides checking, this may rewrite the text: E and yes/no answers become capitals and aligned
// fields are padded. The special answers return early and so skip the number, length and alignment
// steps.
bool fe_finish_check(InputFieldState* st, const std::function<void(const std::string&)>& message) {
  std::string& t = st->text;
  auto fail = [&](const char* text, bool pending) {
    if (message) message(text);
    if (pending) st->flags |= FE_ERROR_PENDING;
    return false;
  };
  if (t == ",") return true;
  if (t.empty() && (st->flags & FE_NOT_EMPTY)) return fail(MR_DFLT_MSG, false);
  // Must come before the number check, which would refuse the letter unless the allowed list holds
  // it.
  if ((st->flags & FE_E) && (t == "e" || t == "E")) {
    t = "E";
    return true;
  }
  if (st->flags & FE_YES_NO) {
    const std::string yes_no = MR_CHECK_JN != nullptr && *MR_CHECK_JN ? MR_CHECK_JN : "yYnN";
    if (t.size() != 1 || yes_no.find(t[0]) == std::string::npos) return fail(MR_MSG_J_NE, true);
    t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
    return true;
  }
  int minl = st->minl;
  // A single character from the allowed list passes in a number field even if it is no digit, but
  // it still has to meet the minimum length.
  if ((st->flags & (FE_NUMBER | FE_INTEGER)) && !(t.size() == 1 && st->allowed.find(t[0]) != std::string::npos)) {
    size_t i = 0;
    if (i < t.size() && t[i] == '-') {
      ++i;
      // The sign does not count towards the minimum: with minl 3, "-12" is too short and "-123"
      // passes.
      ++minl;
    }
    bool point = false;
    for (; i < t.size(); ++i) {
      const char ch = t[i];
      if (std::isdigit(static_cast<unsigned char>(ch))) continue;
      if ((ch == '.' || ch == ',') && (st->flags & FE_NUMBER) && !point) {
        point = true;
        continue;
      }
      // Puts the cursor on the offending character; in "1.2.3" that is the second point, at offset
      // 3.
      st->cursor = i;
      return fail((ch == '.' || ch == ',') && (st->flags & FE_INTEGER) ? MR_INTMSG : MR_GETALMSG, true);
    }
  }
  // Counted before the padding below, so added blanks cannot make a short text long enough.
  const int counted = static_cast<int>(count_chars(t));
  if (aligned(st)) {
    // Stripping first keeps padding from piling up when a text is checked again after a refusal.
    std::string s = strip_both(t);
    const int width = st->display_length < st->maxbytes ? st->display_length : st->maxbytes;
    const int shown = fe_columns(s, 0, s.size());
    const int room = st->maxbytes - static_cast<int>(s.size());  // the padding stays within maxbytes
    if (shown < width && room > 0) {
      // With width 10 and enough room, "abc" gets 7 blanks; centred, 3 go before it and 4 behind.
      const size_t pad = static_cast<size_t>(std::min(width - shown, room));
      if ((st->flags & FE_LEFT) && (st->flags & FE_RIGHT))
        s += std::string(pad, ' ');
      else if (st->flags & FE_RIGHT)
        s = std::string(pad, ' ') + s;
      else if (st->flags & FE_CENTRE)
        s = std::string(pad / 2, ' ') + s + std::string(pad - pad / 2, ' ');
      else
        s += std::string(pad, ' ');
    }
    t = s;
  }
  if (counted < minl) return fail(MR_TKRT_MSG, false);
  return true;
}

// Server codes are first mapped to control codes. Quick exits and unlisted codes above 255 then
// end the input, editing keys act on the buffer, and what remains is tried as a typed character.
// Whenever Finished is returned, either last_key holds the ending key or fe_finish_check has
// accepted the text.
FeStep fe_key(InputFieldState* st, uint32_t key, uint32_t state, const std::function<void(const std::string&)>& message) {
  const bool rtl = (st->flags & FE_BIDI) != 0;
  switch (key) {
    case 512: key = 10; break;
    case 513: key = 11; break;
    // The cursor is a byte offset in text order, so in a right-to-left field the two movement keys
    // trade places.
    case 514: key = rtl ? 12 : 8; break;
    case 515: key = rtl ? 8 : 12; break;
    case 516: if (state & 0x1000) key = 811; break;
    case 554: if (state & 0x1000) key = 810; break;
    case 556: key = 21; break;
    case 557: key = 4; break;
    default: break;
  }
  std::string& t = st->text;
  const bool insert = (st->flags & FE_INSERT) != 0;
  st->first_pass = false;
  st->flags &= ~FE_ERROR_PENDING;
  bool multibyte = false;
  if (key <= 255) {
    if (st->flags & FE_LOWER) key = static_cast<uint32_t>(std::tolower(static_cast<int>(key)));
    if (st->flags & FE_UPPER) key = static_cast<uint32_t>(std::toupper(static_cast<int>(key)));
    // A quick exit works only at offset 0, so "." there can end the input while in "1." it is
    // text. It is also off when insert mode was switched on during the input rather than by the
    // resource.
    if (st->cursor == 0 && key != 0 && holds(st->quick_exit, std::string(1, static_cast<char>(key))) &&
        (st->insert_resource || !insert)) {
      st->last_key = static_cast<uint16_t>(key);
      return FeStep::Finished;
    }
    if (refused_code(key)) return FeStep::Beep;
  } else {
    // The lead byte 0x9B sits in the top byte of such a code, which separates these characters
    // from function keys.
    if (key >= 0x9b000000u) {
      // A character of the internal multibyte code, typed as its four bytes.
      if (!(st->flags & FE_MULTIBYTE)) return FeStep::Beep;
      key = case_of(key, st->flags);
      multibyte = true;
    } else if (key != 516 && key != 517 && key != 554 && key != 810 && key != 811 && key != 812) {
      st->last_key = static_cast<uint16_t>(key);
      return FeStep::Finished;
    }
  }
  if (!multibyte) switch (key) {
    case 8:
      if (st->cursor == 0) return FeStep::Beep;
      st->cursor = fe_prev(t, st->cursor);
      return FeStep::Continue;
    case 12:
      if (st->cursor >= t.size()) return FeStep::Beep;
      st->cursor = fe_next(t, st->cursor);
      return FeStep::Continue;
    // Cuts the text from the cursor on; the cursor is then at the end and stays valid.
    case 9: t.resize(st->cursor); return FeStep::Continue;
    case 24: t.clear(); st->cursor = 0; return FeStep::Continue;
    case 25:
    case 554: st->flags ^= FE_INSERT; return FeStep::Continue;
    case 127:
      // Removes the character as a whole, so the cursor remains on a character boundary.
      if (st->cursor < t.size()) t.erase(st->cursor, fe_next(t, st->cursor) - st->cursor);
      return FeStep::Continue;
    case 516: st->cursor = 0; return FeStep::Continue;
    case 517: st->cursor = t.size(); return FeStep::Continue;
    case 810: case 811: case 812:
      if (!rtl && !(st->flags & FE_ABIDI)) return FeStep::Beep;
      st->rtl_keyboard = !st->rtl_keyboard;
      if (!VSSisBIDI(t.c_str(), static_cast<int>(t.size()))) st->flags ^= FE_BIDI;
      return FeStep::Continue;
    case 10:
    // last_key is left alone here, so fe_result returns the text and not a key byte.
    case 13: return fe_finish_check(st, message) ? FeStep::Finished : FeStep::Continue;
    default: break;
  }
  const std::string ch = bytes_of(key);
  if (holds(st->excluded, ch) || (!st->allowed.empty() && !holds(st->allowed, ch))) {
    if (message) {
      char buf[128];
      std::snprintf(buf, sizeof buf, MR_VSSTEKENMSG, ch.c_str());
      message(buf);
    }
    return FeStep::Continue;
  }
  // The text as it would be; refused when it leaves maxbytes bytes or maxl
  // display columns.
  std::string after = t;
  // The change is made on a copy, so a refused character leaves both text and cursor as they were.
  size_t at = st->cursor;
  // Typing over the start of the field replaces the whole text: "x" at offset 0 of "hello" leaves
  // "x". Insert mode or FE_KEEP prevents this.
  if (at == 0 && !insert && !(st->flags & FE_KEEP)) after.clear();
  if (insert || at >= after.size())
    after.insert(at, ch);
  else
    after.replace(at, fe_next(after, at) - at, ch);
  // Both limits are needed, since a four-byte character costs four bytes but only its own display
  // columns.
  if (static_cast<int32_t>(after.size()) > st->maxbytes || fe_columns(after, 0, after.size()) > st->maxl)
    return FeStep::Beep;
  t = after;
  st->cursor = at + ch.size();
  return FeStep::Continue;
}

// A last_key of 0 means that fe_finish_check ended the input. For other end keys only the low byte
// survives: 600 (0x258) gives the byte 0x58.
std::string fe_result(const InputFieldState* st) {
  if (st->last_key == 0 || st->last_key == 10 || st->last_key == 13) return st->text;
  return std::string(1, static_cast<char>(st->last_key & 0xFF));
}

char fe_ghost_start() { return al_base_res().ghoststart != '\0' ? al_base_res().ghoststart : '\xab'; }

char fe_ghost_end() { return al_base_res().ghostend != '\0' ? al_base_res().ghostend : '\xbb'; }
