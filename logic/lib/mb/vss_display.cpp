// The display form of a line of VSS text: the characters that fit into a
// number of screen columns and a target size, optionally padded, filtered
// and put into visual (right-to-left) order.
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_resource.h"
#include "logic/lib/mb/vss.h"
#include "logic/lib/mb/vss_bidi_int.h"
#include "logic/lib/mb/vss_int.h"

using vssi::ub;

namespace {
int l2d_override = -1;  // -1: the resource decides
int display_options = 0;
}  // namespace

// Keeps the low eight bits: 0x1FF is stored as 0xFF.
void VSSset_display_options(int flags) { display_options = flags & 0xFF; }
int VSSdisplay_options() { return display_options; }

// Any negative value removes the override, so the resource decides again.
void VSSset_unicode_l2d(int value) { l2d_override = value < 0 ? -1 : value; }

int VSSunicode_l2d() {
  if (l2d_override >= 0) return l2d_override;
  char text[32];
  // Looked up on each call without an override, so nothing is cached here. A failed lookup counts
  // as 0, as does text that does not start with a number.
  if (al_getres_by_name("unicode_l2d", text, sizeof text) != 1) return 0;
  return atoi(text);
}

// First copies characters in their stored order until columns, bytes or line run out, then
// reorders the result in `dst`. Returns the characters copied, without escape sequences and
// padding; `*end` receives the place in the source where copying stopped.
int VSSdisplay(char* dst, const char* src, int nbytes, int size, int width, const char** end, int fill, int flags) {
  const unsigned char* s = ub(src);
  size_t left = vssi::limit_of(nbytes), pos = 0, out = 0;
  size_t total = size <= 0 ? 0 : static_cast<size_t>(size);
  size_t room = total == 0 ? 0 : total - 1;  // bytes before the terminator
  int columns = width < 0 ? 0 : width, count = 0;
  bool non_ascii = !VSSisASCII(src, nbytes);
  vssi::EscWalk walk;
  auto done = [&] {
    if (end) *end = src + pos;
  };
  while (left > 0 && s[pos] != 0) {
    unsigned char c = s[pos];
    // A copy of the state looks ahead for the end of the sequence; `walk` itself follows over the
    // same bytes once the sequence is accepted.
    vssi::EscWalk ahead = walk;
    if (ahead.step(c) == 1) {
      // The whole escape sequence: copied (counting against the size only)
      // or dropped.
      size_t len = 1;
      while (len < left && s[pos + len] != 0 && ahead.step(s[pos + len]) == 2) ++len;
      if (!(flags & VSS_FILTER_ESC)) {
        // A sequence that does not fit is left out whole, since a partial one would garble the
        // display.
        if (out + len > room) break;
        memcpy(dst + out, src + pos, len);
        out += len;
      }
      for (size_t k = 0; k < len; ++k) walk.step(s[pos + k]);
      pos += len;
      left -= len;
      continue;
    }
    walk.step(c);
    if (c == '\n') break;
    uint32_t wc;
    int len = vssi::take_char(s + pos, left, &wc);
    if (len <= 0) break;
    size_t n = static_cast<size_t>(len);
    bool drop = ((flags & VSS_FILTER_CF) && wc >= VSS_CF_FIRST && wc <= VSS_CF_LAST) ||
                ((flags & VSS_FILTER_LDC) && wc >= VSS_LDC_FIRST && wc <= VSS_LDC_LAST);
    if (!drop) {
      int w = VSSwc_width(wc);
      // With the columns used up, characters of width 0 are still taken; the first one that needs
      // a column ends the line.
      if (columns == 0 && w != 0) break;
      if (w > columns) {
        // Too wide for the columns left: the fill character takes its place.
        if (total - out >= 3) {
          // With width 3 and two double-width characters, the first leaves one column, so the
          // second is replaced by `fill`: the count is 1 and `*end` points at the second. This
          // return skips padding and reordering.
          dst[out++] = static_cast<char>(fill);
          dst[out] = 0;
          done();
          return count;
        }
        break;
      }
      if (out + n > room) break;
      memcpy(dst + out, src + pos, n);
      out += n;
      columns -= w;
      ++count;
    }
    pos += n;
    left -= n;
  }
  done();
  if (flags & VSS_DISPLAY_PAD)
    while (columns-- > 0 && out < room) dst[out++] = ' ';
  if (out < total) dst[out] = 0;
  if (out == 0 || out >= total) return count;

  bool bidi_locale = (flags & VSS_DISPLAY_BIDI) && VSSbidi_locale();
  int unicode_l2d = VSSunicode_l2d();
  // The reordering reads this copy while it writes to `dst`.
  std::string copy(dst, out);
  if (bidi_locale && unicode_l2d) {
    VSSbidi_reverse_vssmbs(0, dst, copy.c_str(), static_cast<int>(out));
  } else if ((bidi_locale || (flags & VSS_DISPLAY_RTL)) && non_ascii) {
    if (flags & VSS_DISPLAY_REVERSE) {
      VSSreverse_vssmbs(dst, copy.c_str(), static_cast<int>(out));
    } else if (unicode_l2d) {
      VSSbidi_reverse_vssmbs(0, dst, copy.c_str(), static_cast<int>(out));
    } else {
      // Two passes: the fields are reversed into a scratch buffer, then the whole line is reversed
      // into `dst`. The extra byte is for a terminator.
      std::string fields(out + 1, '\0');
      VSSfield_reverse_vssmbs(fields.data(), copy.c_str(), static_cast<int>(out));
      VSSreverse_vssmbs(dst, fields.c_str(), static_cast<int>(out));
    }
  }
  return count;
}
