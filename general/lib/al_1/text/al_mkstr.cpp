// The escape notation for control characters: decoding (make_string), encoding
// (to_ascii_len) and key codes of key descriptions (make_ascii16).
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/text/al_intchar.h"
#include "general/lib/al_1/text/al_textutil.h"

namespace {

// Stands in for a limit of -1 in to_ascii_len and is also the size of the buffer in unctrl_str.
constexpr int kDefaultLimit = 8192;

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The terminating NUL lands here too, which is what stops read_digits at the end of a text.
  return -1;
}

// Reads up to `max` digits of `base` from *p, advancing it.
long read_digits(const unsigned char** p, int base, int max) {
  long v = 0;
  for (int i = 0; i < max; ++i) {
    // hex_value serves all bases; the test against `base` then rejects digits too large for it, so
    // octal "18" yields 1 and leaves the 8 unread. No digit at all yields 0.
    int d = hex_value(**p);
    if (d < 0 || d >= base) break;
    v = v * base + d;
    ++*p;
  }
  return v;
}

// Byte of a letter escape (\b \t \n \v \f \r \e \s, either case), or -1.
int letter_escape(unsigned char c) {
  switch (c) {
    case 'b':
    case 'B': return 8;
    case 't':
    case 'T': return 9;
    case 'n':
    case 'N': return 10;
    case 'v':
    case 'V': return 11;
    case 'f':
    case 'F': return 12;
    case 'r':
    case 'R': return 13;
    case 'e':
    case 'E': return 27;
    case 's':
    case 'S': return 32;
    default: return -1;
  }
}

// Each step writes no more bytes than it consumes, so dest needs at most strlen(source) + 1 bytes.
// The returned count includes decoded zero bytes, which strlen on the result would stop at.
int decode(const char* source, char* dest, bool keep) {
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  auto* d = reinterpret_cast<unsigned char*>(dest);
  int n = 0;
  auto put_value = [&](long v) {
    // With keep, a zero value is written as the two characters \0, because a real zero byte would
    // end the string for its reader.
    if (v == 0 && keep) {
      d[n++] = '\\';
      d[n++] = '0';
    } else {
      // Only the low eight bits survive: \999 becomes 999 - 768 = 231.
      d[n++] = static_cast<unsigned char>(v);
    }
  };
  while (*s) {
    unsigned char c = *s;
    if (c == AL_LEAD_BYTE) {
      if (al_char_bytes(s) != 4) break;  // an incomplete character ends the text
      memcpy(d + n, s, 4);
      n += 4;
      s += 4;
      continue;
    }
    if (c == '^') {
      if (!s[1]) break;
      // The low five bits make both ^A (65) and ^a (97) the byte 1.
      put_value(s[1] & 31);
      s += 2;
      continue;
    }
    if (c != '\\') {
      d[n++] = c;
      ++s;
      continue;
    }
    unsigned char e = s[1];
    // A lone backslash at the end, like a lone ^ above, is dropped and ends the text.
    if (!e) break;
    if (e == AL_LEAD_BYTE) {  // a backslash before a 4-byte character is dropped
      ++s;
      continue;
    }
    s += 2;
    int letter = letter_escape(e);
    if (letter >= 0) {
      d[n++] = static_cast<unsigned char>(letter);
    } else if (e == '\\') {
      d[n++] = '\\';
      // Staying doubled keeps a literal backslash followed by 0 distinct from the \0 that
      // put_value writes.
      if (keep) d[n++] = '\\';
    } else if (e == '0') {
      if (*s == 'x' || *s == 'X') {
        ++s;
        put_value(read_digits(&s, 16, 2));
      } else {
        put_value(read_digits(&s, 8, 3));  // four octal digits with the 0
      }
    } else if (e >= '1' && e <= '9') {
      // Steps back onto the first digit, which belongs to the number: \65 gives 65, 'A'.
      --s;
      put_value(read_digits(&s, 10, 3));
    } else {
      d[n++] = e;  // \^ and any other escaped character stand for themselves
    }
  }
  d[n] = '\0';
  return n;
}

}  // namespace

int make_string(const char* src, char* dst) { return decode(src, dst, false); }

int make_string_filtered(const char* src, char* dst, int keep) { return decode(src, dst, keep != 0); }

int to_ascii_len(const char* src, char* dst, int mode, int in_limit, int out_limit) {
  if (in_limit == -1) in_limit = kDefaultLimit;
  if (out_limit == -1) out_limit = kDefaultLimit;
  // Not even the terminator fits, so dst is left unwritten.
  if (out_limit <= 0) return 0;
  bool keep8 = false, keep_internal = false, keep_blanks = false;
  // The hundreds of mode add up: from 100 blanks stay, from 200 also 4-byte characters, from 300
  // also high bytes. Each step takes off 100, so 308 passes all three tests and ends as 8, octal.
  if (mode >= 300) {
    keep8 = true;
    mode -= 100;
  }
  if (mode >= 200) {
    keep_internal = true;
    mode -= 100;
  }
  if (mode >= 100) {
    keep_blanks = true;
    mode -= 100;
  }
  // Only bytes from 127 up get this form, so the number has three decimal, three octal or two hex
  // digits. That is as many as decode reads, and a digit following in the text is not drawn into
  // it.
  const char* numeric = mode == 10 ? "\\%d" : mode == 8 ? "\\0%o" : "\\0x%x";
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  // Room for the terminator is always kept, so the result is a string.
  int cap = out_limit - 1;
  int n = 0;
  auto fits = [&](int k) { return n + k <= cap; };
  for (int i = 0; i < in_limit && s[i];) {
    unsigned char c = s[i];
    char pair[2] = {0, 0};
    if (c >= 8 && c <= 13) {
      // The letters stand in byte order from 8 to 13, so byte 11 picks index 3, 'v'.
      pair[0] = '\\';
      pair[1] = "btnvfr"[c - 8];
    } else if (c == 27) {
      pair[0] = '\\';
      pair[1] = 'e';
    } else if (c == ' ' && !keep_blanks) {
      pair[0] = '\\';
      pair[1] = 's';
    } else if (c == '\\' || c == '^') {
      pair[0] = '\\';
      pair[1] = static_cast<char>(c);
    } else if (c < 32) {
      pair[0] = '^';
      pair[1] = static_cast<char>(c + 64);
    }
    if (pair[0]) {
      // A pair goes in whole or the output ends here; a backslash without its letter would change
      // the meaning.
      if (!fits(2)) break;
      dst[n++] = pair[0];
      dst[n++] = pair[1];
      ++i;
      continue;
    }
    if (c < 127) {
      if (!fits(1)) break;
      dst[n++] = static_cast<char>(c);
      ++i;
      continue;
    }
    // Passing the remaining input keeps a character cut by in_limit from being copied beyond it;
    // its bytes are then handled singly.
    if (keep_internal && al_char_bytes(s + i, static_cast<size_t>(in_limit - i)) == 4) {
      if (!fits(4)) break;
      memcpy(dst + n, s + i, 4);
      n += 4;
      i += 4;
      continue;
    }
    // Bytes 128 to 154 still become numbers even with keep8.
    if (keep8 && (c == 127 || c >= 155)) {
      if (!fits(1)) break;
      dst[n++] = static_cast<char>(c);
      ++i;
      continue;
    }
    char num[16];
    snprintf(num, sizeof num, numeric, c);
    for (const char* p = num; *p && n < cap; ++p) dst[n++] = *p;  // may be cut
    ++i;
    if (n >= cap) break;
  }
  dst[n] = '\0';
  return n;
}

int to_ascii(const char* src, char* dst, int mode) { return to_ascii_len(src, dst, mode, -1, -1); }

char* unctrl_str(const char* text) {
  // One buffer serves all calls: the next call overwrites the earlier result, and longer output is
  // cut at 8191 bytes.
  static char buf[kDefaultLimit];
  to_ascii_len(text, buf, 108, -1, sizeof buf);
  return buf;
}

uint16_t make_ascii16(const char* key) {
  const auto* k = reinterpret_cast<const unsigned char*>(key);
  if (k == nullptr || k[0] == '\0') return 0;
  switch (k[0]) {
    // Adds 2048 to the code of the rest, so ~a is 2048 + 97 = 2145.
    case '~': return k[1] ? static_cast<uint16_t>(2048 + make_ascii16(key + 1)) : 0;
    case '^': return static_cast<uint16_t>(k[1] & 31);
    case 'f':
    case 'F':
      if (k[1] >= '0' && k[1] <= '9') {
        const unsigned char* p = k + 1;
        long n = read_digits(&p, 10, 3);
        // f1 to f20 give 1024 to 1043 and F1 to F20 give 1044 to 1063. A higher number falls
        // through to the plain letter, so f21 is just 'f'.
        if (n <= 20) return static_cast<uint16_t>((k[0] == 'f' ? 1023 : 1043) + n);
      }
      return k[0];
    case '\\': {
      unsigned char e = k[1];
      const unsigned char* p = k + 2;
      // Narrower than letter_escape: among capitals only E is known, so \N ends as 0.
      switch (e) {
        case 'b': return 8;
        case 't': return 9;
        case 'n': return 10;
        case 'v': return 11;
        case 'f': return 12;
        case 'r': return 13;
        case 'e':
        case 'E': return 27;
        case 's': return 32;
        case '\\': return '\\';
        case '^': return '^';
        case '0':
          if (*p == 'x' || *p == 'X') {
            ++p;
            return static_cast<uint16_t>(read_digits(&p, 16, 4));
          }
          return static_cast<uint16_t>(read_digits(&p, 8, 7));
        default:
          if (e >= '1' && e <= '9') {
            p = k + 1;
            // Five digits can exceed 16 bits and the cast keeps the low ones: \65537 gives 1.
            return static_cast<uint16_t>(read_digits(&p, 10, 5));
          }
          return 0;  // unknown escape
      }
    }
    default: return k[0];
  }
}
