// Integer text, case changes and the justification of fixed-length fields,
// keeping 4-byte internal characters whole.
#include <cstring>
#include <string>

#include "general/lib/al_1/text/al_intchar.h"
#include "general/lib/al_1/text/al_textutil.h"

namespace {

// ISO 8859-1 case of single bytes; 4-byte characters are left alone.
void latin1_case(char* text, int n, bool upper) {
  auto* s = reinterpret_cast<unsigned char*>(text);
  for (int i = 0; i < n && s[i];) {
    unsigned char c = s[i];
    // Skips the character whole; its later bytes may look like letters and must not change.
    if (al_char_bytes(s + i, static_cast<size_t>(n - i)) == 4) {
      i += 4;
      continue;
    }
    if (upper) {
      // The two cases lie 0x20 apart: 0xE9 becomes 0xC9. The division sign 0xF7 and, below, the
      // multiplication sign 0xD7 sit inside the letter ranges but have no case. 0xFF and 0xDF are
      // outside them, having no partner in this character set.
      if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) s[i] = c - 0x20;
    } else {
      if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) s[i] = c + 0x20;
    }
    ++i;
  }
}

void latin1_upper(char* text, int n) { latin1_case(text, n, true); }
void latin1_lower(char* text, int n) { latin1_case(text, n, false); }

// Columns of the first n bytes: printable bytes and 4-byte characters one,
// control bytes and format codes none.
int basic_width(const char* text, int n) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  int w = 0;
  for (int i = 0; i < n && s[i];) {
    unsigned char c = s[i];
    if (al_char_bytes(s + i, static_cast<size_t>(n - i)) == 4) {
      w += 1;
      i += 4;
      continue;
    }
    // A lead byte without its three followers is 155 and so counts as no column.
    if ((c >= 32 && c <= 126) || c >= 160 || (c >= 128 && c <= 138)) w += 1;
    ++i;
  }
  return w;
}

int basic_wc_width(uint32_t wc) {
  // Values above one byte count as one column, as 4-byte characters do in basic_width; the ranges
  // below must stay equal to the ones there.
  if (wc > 0xFF) return 1;
  return (wc >= 32 && wc <= 126) || wc >= 160 || (wc >= 128 && wc <= 138) ? 1 : 0;
}

int no_escape(int, int*, int*) { return 0; }

// The entries go by position, and the upper and lower functions have the same signature, so
// swapping them would still compile.
const AlTextFunctions kBasic = {latin1_upper, latin1_lower, basic_width, basic_wc_width, no_escape};
AlTextFunctions text_functions = kBasic;

// Length of the character at s[i] within a field of `len` bytes.
int char_len(const unsigned char* s, int i, int len) { return al_char_bytes(s + i, static_cast<size_t>(len - i)); }

int field_length(const char* text, int length) {
  if (length <= 0) return 0;
  // Stops at a NUL or at the length, so a field without a terminator can be measured.
  return static_cast<int>(strnlen(text, static_cast<size_t>(length)));
}

// Leading blanks and the end of the last non-blank character of a field.
void field_bounds(const char* text, int len, int* first, int* end) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  int i = 0;
  while (i < len && s[i] == ' ') ++i;
  *first = i;
  *end = i;
  // Steps by whole characters and moves the end only past non-blank ones: "  ab " gives first 2
  // and end 4. A field of blanks leaves both at len.
  while (i < len) {
    int k = char_len(s, i, len);
    if (k > 1 || s[i] != ' ') *end = i + k;
    i += k;
  }
}

// Appends text[from, to) to out, at most `room` bytes, never splitting a
// 4-byte character (its bytes become blanks). Returns the bytes taken.
int append_whole(std::string* out, const char* text, int from, int to, int room) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  int taken = 0;
  for (int i = from; i < to && taken < room;) {
    int k = char_len(s, i, to);
    // With room for 5, "ab" and a 4-byte character give "ab" and three blanks, and the return
    // value is still 5.
    if (taken + k > room) {
      out->append(static_cast<size_t>(room - taken), ' ');
      return room;
    }
    out->append(text + i, static_cast<size_t>(k));
    taken += k;
    i += k;
  }
  return taken;
}

int deliver(const std::string& result, char* text, char* dst) {
  // Without dst the result goes back over the source, which is why callers build it in a separate
  // string first. The terminator lands behind the last byte, so an in-place field needs one more
  // byte than its length.
  char* out = dst ? dst : text;
  memcpy(out, result.data(), result.size());
  out[result.size()] = '\0';
  return static_cast<int>(result.size());
}

}  // namespace

void al_set_text_functions(const AlTextFunctions* functions) {
  // The table is copied, so the caller's need not outlive the call. Null restores the built-in
  // set, and the lines below fill single gaps, so the wrappers can call through every pointer
  // unchecked.
  text_functions = functions ? *functions : kBasic;
  if (text_functions.str_toupper == nullptr) text_functions.str_toupper = latin1_upper;
  if (text_functions.str_tolower == nullptr) text_functions.str_tolower = latin1_lower;
  if (text_functions.mbs_width_n == nullptr) text_functions.mbs_width_n = basic_width;
  if (text_functions.wc_width == nullptr) text_functions.wc_width = basic_wc_width;
  if (text_functions.esc_seq == nullptr) text_functions.esc_seq = no_escape;
}

int al_mbs_width_n(const char* text, int n) { return text_functions.mbs_width_n(text, n); }
int al_wc_width(uint32_t wc) { return text_functions.wc_width(wc); }
int al_esc_seq(int byte, int* state, int* count) { return text_functions.esc_seq(byte, state, count); }

char* ltos(int32_t value, char* buf) {
  char digits[12];
  int n = 0;
  // Negating as unsigned also works for -2147483648, whose positive value does not fit int32_t.
  // The longest result, sign and ten digits, needs 12 bytes in buf.
  uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // The loop runs at least once, so 0 gives "0" and not an empty text.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  char* p = buf;
  if (value < 0) *p++ = '-';
  while (n > 0) *p++ = digits[--n];
  *p = '\0';
  return buf;
}

char* str_toupper(char* text) {
  // At most 32767 bytes are converted; the rest of a longer text stays as it is.
  text_functions.str_toupper(text, field_length(text, 32767));
  return text;
}

char* str_tolower(char* text) {
  text_functions.str_tolower(text, field_length(text, 32767));
  return text;
}

int str_lshift(char* text, int length, char* dst, int size) {
  int len = field_length(text, length);
  int first, end;
  field_bounds(text, len, &first, &end);
  std::string r;
  if (dst == nullptr) {
    if (first == 0) return len;
    r.assign(text + first, static_cast<size_t>(len - first));
    // In place the leading blanks move to the end and the length stays: "  ab" becomes "ab  ".
    r.append(static_cast<size_t>(first), ' ');
  } else {
    if (size <= 0) return 0;
    // Into dst the leading blanks are dropped without filling up, so "  ab " gives the three bytes
    // "ab ".
    append_whole(&r, text, first, len, size - 1);
  }
  return deliver(r, text, dst);
}

int str_rshift(char* text, int length, char* dst, int size) {
  int len = field_length(text, length);
  int first, end;
  field_bounds(text, len, &first, &end);
  std::string r;
  if (dst == nullptr) {
    // Nothing trails the text, or the field is all blank; it stays untouched.
    if (end == len) return len;
    r.assign(static_cast<size_t>(len - end), ' ');
    r.append(text, static_cast<size_t>(end));
  } else {
    if (size <= 0) return 0;
    // The result in dst is as long as the field, or size - 1 if that is less.
    int width = len < size - 1 ? len : size - 1;
    if (end <= width) {
      r.assign(static_cast<size_t>(width - end), ' ');
      r.append(text, static_cast<size_t>(end));
    } else {
      // Text too long for dst keeps its start and loses its end, though the field is set to the
      // right.
      int taken = append_whole(&r, text, 0, end, width);
      r.append(static_cast<size_t>(width - taken), ' ');
    }
  }
  return deliver(r, text, dst);
}

int str_cshift(char* text, int length, char* dst, int size) {
  int len = field_length(text, length);
  if (dst != nullptr && size <= 0) return 0;
  int first, end;
  field_bounds(text, len, &first, &end);
  // The budget counts bytes while the widths below count columns; the two differ once 4-byte
  // characters or control bytes occur.
  int budget = dst == nullptr || len < size - 1 ? len : size - 1;
  int field_width = dst != nullptr && len > size - 1 ? size - 1 : text_functions.mbs_width_n(text, len);
  int text_width = text_functions.mbs_width_n(text + first, end - first);
  // Halving rounds down, so an odd blank goes to the right: "ab   " has (5 - 2) / 2 = 1 in front
  // and becomes " ab  ".
  int margin = text_width <= field_width ? (field_width - text_width) / 2 : 0;
  // An installed width function may report more columns than there are bytes; without this cap the
  // room passed on below could turn negative.
  if (margin > budget) margin = budget;
  std::string r(static_cast<size_t>(margin), ' ');
  append_whole(&r, text, first, end, budget - margin);
  // Fills up to exactly the budget. The cap above and append_whole keep r within it, otherwise
  // this unsigned subtraction would wrap.
  r.append(static_cast<size_t>(budget) - r.size(), ' ');
  return deliver(r, text, dst);
}
