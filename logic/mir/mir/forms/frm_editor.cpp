// The field editor's local core: options, start, keys, clicks and the
// finishing checks of one field input.
#include "logic/mir/mir/forms/frm_editor.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/text/al_textutil.h"
#include "logic/mir/mir/vm/vm_texts.h"

namespace {

// The biggest LEN and LIB: 8 x maxbytes + 80 stays far inside 32 bits.
constexpr int32_t kMaxBytes = 1 << 24;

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
    if (v < kMaxBytes) v = v * 10 + (*p - '0');
    ++p;
  }
  if (q && *p == '\'') ++p;
  return static_cast<int32_t>(v > kMaxBytes ? kMaxBytes : v);
}

bool aligned(const InputFieldState* st) { return (st->flags & (FE_LEFT | FE_RIGHT | FE_CENTRE)) != 0; }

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

}  // namespace

void fe_parse_options(InputFieldState* st, const char* options, const std::function<void(const std::string&)>& warn) {
  const char* p = options != nullptr ? options : "";
  int32_t display = -1;
  auto old = [&](const char* word) {
    if (warn) warn(std::string("Warning: old option ignored: ") + word + "\n");
  };
  while (*p != '\0') {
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
  if ((st->flags & FE_E) && !st->allowed.empty()) st->allowed += "eE";
  st->display_length = static_cast<int16_t>(display < 0 || display > st->maxl ? st->maxl : display);
  if (!(st->flags & FE_NO_STOP)) st->quick_exit += '.';
}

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
  if (aligned(st) && !(st->flags & FE_DISPLAY_ONLY)) text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
  if (static_cast<int32_t>(text.size()) > st->maxbytes) text.resize(static_cast<size_t>(st->maxbytes));
  st->initial = text;
  if (st->flags & (FE_NUMBER | FE_INTEGER)) text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
  for (char& ch : text) {
    if (st->flags & FE_LOWER) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (st->flags & FE_UPPER) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  for (size_t i = 0; i < text.size(); ++i)
    if (st->excluded.find(text[i]) != std::string::npos || (!st->allowed.empty() && st->allowed.find(text[i]) == std::string::npos)) {
      text.resize(i);
      break;
    }
  while (static_cast<int>(text.size()) > st->minl && !text.empty() && text.back() == ' ') text.pop_back();
  st->text = text;
  st->insert_resource = insert_mode;
  if (insert_mode) st->flags |= FE_INSERT;
  st->cursor = append_mode ? st->text.size() : 0;
}

bool fe_click(InputFieldState* st, int row, int col) {
  if (row != st->row || col < st->col || col >= st->col + st->display_length) return false;
  const size_t at = static_cast<size_t>(col - st->col);
  st->cursor = at > st->text.size() ? st->text.size() : at;
  return true;
}

bool fe_finish_check(InputFieldState* st, const std::function<void(const std::string&)>& message) {
  std::string& t = st->text;
  auto fail = [&](const char* text, bool pending) {
    if (message) message(text);
    if (pending) st->flags |= FE_ERROR_PENDING;
    return false;
  };
  if (t == ",") return true;
  if (t.empty() && (st->flags & FE_NOT_EMPTY)) return fail(MR_DFLT_MSG, false);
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
  if ((st->flags & (FE_NUMBER | FE_INTEGER)) && !(t.size() == 1 && st->allowed.find(t[0]) != std::string::npos)) {
    size_t i = 0;
    if (i < t.size() && t[i] == '-') {
      ++i;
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
      st->cursor = i;
      return fail((ch == '.' || ch == ',') && (st->flags & FE_INTEGER) ? MR_INTMSG : MR_GETALMSG, true);
    }
  }
  const int counted = static_cast<int>(t.size());
  if (aligned(st)) {
    std::string s = strip_both(t);
    const int width = st->display_length < st->maxbytes ? st->display_length : st->maxbytes;
    if (static_cast<int>(s.size()) < width) {
      const size_t pad = static_cast<size_t>(width) - s.size();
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

FeStep fe_key(InputFieldState* st, uint32_t key, uint32_t state, const std::function<void(const std::string&)>& message) {
  const bool rtl = (st->flags & FE_BIDI) != 0;
  switch (key) {
    case 512: key = 10; break;
    case 513: key = 11; break;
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
  if (key <= 255) {
    if (st->flags & FE_LOWER) key = static_cast<uint32_t>(std::tolower(static_cast<int>(key)));
    if (st->flags & FE_UPPER) key = static_cast<uint32_t>(std::toupper(static_cast<int>(key)));
    if (st->cursor == 0 && key != 0 && st->quick_exit.find(static_cast<char>(key)) != std::string::npos &&
        (st->insert_resource || !insert)) {
      st->last_key = static_cast<uint16_t>(key);
      return FeStep::Finished;
    }
    if (refused_code(key)) return FeStep::Beep;
  } else {
    if (key >= 0x9b000000u) return (st->flags & FE_MULTIBYTE) ? FeStep::Continue : FeStep::Beep;
    if (key != 516 && key != 517 && key != 554 && key != 810 && key != 811 && key != 812) {
      st->last_key = static_cast<uint16_t>(key);
      return FeStep::Finished;
    }
  }
  switch (key) {
    case 8:
      if (st->cursor == 0) return FeStep::Beep;
      --st->cursor;
      return FeStep::Continue;
    case 12:
      if (st->cursor >= t.size()) return FeStep::Beep;
      ++st->cursor;
      return FeStep::Continue;
    case 9: t.resize(st->cursor); return FeStep::Continue;
    case 24: t.clear(); st->cursor = 0; return FeStep::Continue;
    case 25:
    case 554: st->flags ^= FE_INSERT; return FeStep::Continue;
    case 127:
      if (st->cursor < t.size()) t.erase(st->cursor, 1);
      return FeStep::Continue;
    case 516: st->cursor = 0; return FeStep::Continue;
    case 517: st->cursor = t.size(); return FeStep::Continue;
    case 810: case 811: case 812: return rtl || (st->flags & FE_ABIDI) ? FeStep::Continue : FeStep::Beep;
    case 10:
    case 13: return fe_finish_check(st, message) ? FeStep::Finished : FeStep::Continue;
    default: break;
  }
  const char ch = static_cast<char>(key);
  if (st->excluded.find(ch) != std::string::npos || (!st->allowed.empty() && st->allowed.find(ch) == std::string::npos)) {
    if (message) {
      char buf[128];
      const char one[2] = {ch, '\0'};
      std::snprintf(buf, sizeof buf, MR_VSSTEKENMSG, one);
      message(buf);
    }
    return FeStep::Continue;
  }
  if (st->cursor == 0 && !insert && !(st->flags & FE_KEEP)) t.clear();
  const bool grows = insert || st->cursor >= t.size();
  if (grows && (static_cast<int32_t>(t.size()) + 1 > st->maxbytes || static_cast<int>(t.size()) + 1 > st->maxl)) return FeStep::Beep;
  if (insert)
    t.insert(st->cursor, 1, ch);
  else if (st->cursor < t.size())
    t[st->cursor] = ch;
  else
    t += ch;
  ++st->cursor;
  return FeStep::Continue;
}

std::string fe_result(const InputFieldState* st) {
  if (st->last_key == 0 || st->last_key == 10 || st->last_key == 13) return st->text;
  return std::string(1, static_cast<char>(st->last_key & 0xFF));
}

char fe_ghost_start() { return al_base_res().ghoststart != '\0' ? al_base_res().ghoststart : '\xab'; }

char fe_ghost_end() { return al_base_res().ghostend != '\0' ? al_base_res().ghostend : '\xbb'; }
