// Escape sequences, filtering, filling, printf formats over VSS text, the
// readable trace dump, and mirroring of bracket characters.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "logic/lib/mb/vss_charset.h"
#include "logic/lib/mb/vss_int.h"

using vssi::limit_of;
using vssi::take_char;
using vssi::ub;

// State machine fed one byte at a time; the caller keeps state and count, both 0 at the start.
// Returns 1 for the ESC byte, 2 for a byte belonging to the sequence and 0 for ordinary text.
// State 1 follows ESC, state 2 counts off parameter bytes, and states 3 to 5 read the header of
// the variable-length form.
int esc_seq(int byte, int* state, int* count) {
  switch (*state) {
    case 0:
      if (byte == 27) {
        *state = 1;
        return 1;
      }
      return 0;
    case 1:
      // These codes are complete in themselves, so the sequence ends with this byte.
      if ((byte >= 3 && byte <= 18) || (byte >= 48 && byte <= 55)) {
        *state = 0;
        return 2;
      }
      if (byte == 19 || byte == 21 || byte == 100) {
        *count = 1;
        *state = 2;
        return 2;
      }
      if (byte == 20) {
        *count = 2;
        *state = 2;
        return 2;
      }
      // This form has two fixed bytes, then a length byte, then as many bytes as that length says.
      if (byte == 22) {
        *state = 3;
        return 2;
      }
      *state = 0;
      return 0;
    case 2:
      if (*count > 0) {
        if (--*count == 0) *state = 0;
        return 2;
      }
      *state = 0;
      return 0;
    case 3: *state = 4; return 2;
    case 4: *state = 5; return 2;
    // The length is stored with an offset of 32: byte 35 sets count to 3, and the next three bytes
    // still return 2.
    case 5:
      *count = byte - 32;
      *state = 2;
      return 2;
    default: *state = 0; return 0;
  }
}

int VSSmbsfilter(char* dst, const char* src, int n, int max, int flags) {
  size_t left = limit_of(n), room = limit_of(max), pos = 0, out = 0;
  int state = 0, count = 0;
  while (left > 0 && src[pos] != 0) {
    unsigned char c = ub(src)[pos];
    // Must see each byte before the lead byte test, because a parameter byte of a sequence may
    // have any value and must not be taken for the start of a character.
    int esc = esc_seq(c, &state, &count);
    if (esc != 0) {
      if (!(flags & VSS_FILTER_ESC)) {
        if (out >= room) break;
        dst[out++] = static_cast<char>(c);
      }
      ++pos;
      --left;
      continue;
    }
    if (c == VSS_LEAD) {
      uint32_t wc;
      int len = take_char(ub(src) + pos, left, &wc);
      if (len < 0 || out + 4 > room) break;  // never a part of a character
      memcpy(dst + out, src + pos, 4);
      out += 4;
      pos += 4;
      left -= 4;
      continue;
    }
    bool drop = (c >= VSS_CF_FIRST && c <= VSS_CF_LAST && (flags & VSS_FILTER_CF)) ||
                (c >= VSS_LDC_FIRST && c <= VSS_LDC_LAST && (flags & VSS_FILTER_LDC));
    if (!drop) {
      if (out >= room) break;
      dst[out++] = static_cast<char>(c);
    }
    ++pos;
    --left;
  }
  // The terminator is written only when room is left: with max 10 and ten bytes kept, dst has none
  // and the caller must use the returned length.
  if (out < room) dst[out] = 0;
  return static_cast<int>(out);
}

int VSSmbs_replicate(char* buffer, uint32_t wc, int nbytes) {
  if (nbytes <= 0) return 0;
  if (wc < 256) {
    memset(buffer, static_cast<int>(wc), static_cast<size_t>(nbytes));
    return nbytes;
  }
  int k = 0;
  // Whole four-byte characters only, the rest blanks: nbytes 10 gives copies at 0 and 4 and blanks
  // at 8 and 9. No terminator is added here.
  for (; k + 4 <= nbytes; k += 4) VSSwc2mbs(buffer + k, wc);
  for (; k < nbytes; ++k) buffer[k] = ' ';
  return nbytes;
}

// Hides '%' bytes inside four-byte characters from printf, or brings them back when protect is 0.
// The bytes 9B 25 41 42 become 9B 01 41 42 and return unchanged in the second pass. Lengths stay
// the same, and the result is the number of bytes replaced.
int VSSprep_fmt(char* dst, const char* src, int n, int protect) {
  if (n <= 0) return 0;
  size_t room = static_cast<size_t>(n) - 1, pos = 0;
  int replaced = 0;
  unsigned char from = protect ? '%' : 0x01, to = protect ? 0x01 : '%';
  while (pos < room && src[pos] != 0) {
    uint32_t wc;
    // The limit is the room left in dst, so a character that would not fit yields -1 and is left
    // out whole.
    int len = take_char(ub(src) + pos, room - pos, &wc);
    if (len <= 0) break;
    dst[pos] = src[pos];
    // Starts at the second byte: a '%' standing as a character of its own is a real conversion and
    // must stay.
    for (int k = 1; k < len; ++k) {
      unsigned char c = ub(src)[pos + static_cast<size_t>(k)];
      if (c == from) {
        c = to;
        ++replaced;
      }
      dst[pos + static_cast<size_t>(k)] = static_cast<char>(c);
    }
    pos += static_cast<size_t>(len);
  }
  dst[pos] = 0;
  return replaced;
}

namespace {

// The readable dump of trace mode 2.
std::string dump_text(const char* text) {
  // The static buffer is shared by all calls, so two dumps must not run at the same time.
  static uint32_t wide[4096];
  int n = VSSmbs_n2wcs_n(wide, text, VSS_NOLIMIT, 4095);
  std::string out;
  char piece[32];
  int state = 0, count = 0;
  bool in_esc = false;
  for (int k = 0; k < n; ++k) {
    uint32_t c = wide[k];
    int esc = c < 256 ? esc_seq(static_cast<int>(c), &state, &count) : 0;
    // Closes the bracket at the first value that does not continue the sequence. This comes before
    // the test for a new ESC, so adjacent sequences print as two separate brackets.
    if (in_esc && esc != 2) {
      out += "]";
      in_esc = false;
    }
    if (esc == 1) {
      out += "[ESC:";
      in_esc = true;
      continue;
    }
    // Newline has to be tested before the control range, which would show it as ^J; a tab, 9 + 64,
    // shows as ^I.
    if (c == '\n') {
      out += '\n';
    } else if (c >= 1 && c <= 30) {
      snprintf(piece, sizeof piece, "^%c", static_cast<char>(c + 64));
      out += piece;
    } else if (c >= 32 && c <= 126) {
      out += static_cast<char>(c);
    } else if (c >= 160 && c <= 255) {
      snprintf(piece, sizeof piece, "<%02x>", c);
      out += piece;
    } else if (c >= VSS_CF_FIRST && c <= VSS_CF_LAST) {
      snprintf(piece, sizeof piece, "CF(%d)", static_cast<int>(c - VSS_CF_FIRST));
      out += piece;
    } else if (c >= VSS_LDC_FIRST && c <= VSS_LDC_LAST) {
      snprintf(piece, sizeof piece, "LDC(%d)", static_cast<int>(c - VSS_LDC_FIRST));
      out += piece;
    } else if (c >= 512 && c <= 9299) {
      snprintf(piece, sizeof piece, "[KEY:%d]", static_cast<int>(c));
      out += piece;
    } else if ((c >> 24) == VSS_LEAD) {
      snprintf(piece, sizeof piece, "[%4x]", c);
      out += piece;
    } else if (c > 254) {
      // Only values from 256 up arrive here, as 255 was handled above; the question mark shows
      // that no known class fits.
      snprintf(piece, sizeof piece, "<%4x?>", c);
      out += piece;
    } else {
      snprintf(piece, sizeof piece, "<%02x?>", c);
      out += piece;
    }
  }
  if (in_esc) out += "]";
  return out;
}

}  // namespace

int VSSprintf(int mode, const char* format, ...) {
  char protected_format[1024];
  // Protects the format before vsnprintf parses it; the same step with 0 afterwards restores the
  // bytes in the finished text.
  VSSprep_fmt(protected_format, format, sizeof protected_format, 1);
  char text[8192];
  va_list args;
  va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  vsnprintf(text, sizeof text, protected_format, args);
#pragma GCC diagnostic pop
  va_end(args);
  char restored[8192];
  // When vsnprintf cut the text inside a four-byte character, the incomplete rest is dropped here,
  // because take_char fails on it.
  VSSprep_fmt(restored, text, sizeof restored, 0);
  std::string out;
  if (mode == 1) {
    static char external[4 * 8192 + 1];
    VSSvssmbs2extmbs(external, restored);
    out = external;
  } else if (mode == 2) {
    out = dump_text(restored);
  } else {
    out = restored;
  }
  fputs(out.c_str(), stderr);
  return static_cast<int>(out.size());
}

namespace {
const char kDefaultMirror[] = "():{}:[]:<>";
std::string mirror_table = kDefaultMirror;

// The partner of a byte in the mirror table, or -1.
int mirror_partner(unsigned char c) {
  size_t start = 0;
  // A table ending in ':' leaves start equal to the size; that pass sees an empty entry and then
  // ends.
  while (start <= mirror_table.size()) {
    size_t colon = mirror_table.find(':', start);
    size_t end = colon == std::string::npos ? mirror_table.size() : colon;
    // Each entry is a pair that works in both directions: with "()" the byte '(' gives ')' and the
    // reverse. Shorter entries are skipped, and bytes after the second are ignored.
    if (end - start >= 2) {
      unsigned char first = static_cast<unsigned char>(mirror_table[start]);
      unsigned char second = static_cast<unsigned char>(mirror_table[start + 1]);
      if (c == first) return second;
      if (c == second) return first;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return -1;
}
}  // namespace

int VSSmirror(char* s, int n) {
  if (mirror_table.empty()) return 0;
  size_t left = limit_of(n), pos = 0;
  while (left > 0 && s[pos] != 0) {
    uint32_t wc;
    int len = take_char(ub(s) + pos, left, &wc);
    if (len < 0) break;  // a cut character at the end is left as it is
    // Only one-byte characters are exchanged; a byte inside a four-byte character may equal a
    // bracket and must stay.
    if (len == 1) {
      int partner = mirror_partner(static_cast<unsigned char>(s[pos]));
      if (partner >= 0) s[pos] = static_cast<char>(partner);
    }
    pos += static_cast<size_t>(len);
    left -= static_cast<size_t>(len);
  }
  return static_cast<int>(pos);
}

// Null or a text of no length restores the default pairs, and the word "empty" switches mirroring
// off, after which VSSmirror returns 0 without scanning. Other text replaces the table as a whole.
void VSSset_mirror_characters(const char* table) {
  if (!table || !*table)
    mirror_table = kDefaultMirror;
  else if (strcmp(table, "empty") == 0)
    mirror_table.clear();
  else
    mirror_table = table;
}
