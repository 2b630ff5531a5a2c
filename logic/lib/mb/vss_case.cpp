// Case mapping and character classes of VSS characters: one-byte values by
// the ISO 8859 tables, other values through the external code of a
// single-byte set, everything else unchanged.
#include "logic/lib/mb/iso8859.h"
#include "logic/lib/mb/vss_int.h"

using vssi::take_char;
using vssi::ub;

namespace {

// True when a value of 256 or more is classified through its external code.
bool via_external(uint32_t wc) { return wc >= 256 && !vssi::is_iso88591 && vssi::single_byte(); }

uint32_t map_case(uint32_t wc, int (*map)(int)) {
  if (wc < 256) return static_cast<uint32_t>(map(static_cast<int>(wc)));
  if (!via_external(wc)) return wc;
  uint32_t ext = VSSvsswc2extwc(wc);
  if (ext == 0) return wc;
  int low = static_cast<int>(ext & 0xff);
  int mapped = map(low);
  if (mapped == low) return wc;
  uint32_t back = VSSextwc2vsswc(static_cast<uint32_t>(mapped));
  return back ? back : wc;
}

int test_class(uint32_t wc, int (*test)(int)) {
  if (wc < 256) return test(static_cast<int>(wc)) ? 1 : 0;
  if (!via_external(wc)) return 0;
  uint32_t ext = VSSvsswc2extwc(wc);
  if (ext == 0) return 0;
  return test(static_cast<int>(ext & 0xff)) ? 1 : 0;
}

char* str_case(char* s, int n, int (*map)(int), uint32_t (*wide)(uint32_t)) {
  size_t left = vssi::limit_of(n), pos = 0;
  for (;;) {
    uint32_t wc;
    int len = take_char(ub(s) + pos, left, &wc);
    if (len <= 0) break;
    if (len == 1) {
      s[pos] = static_cast<char>(map(static_cast<unsigned char>(s[pos])));
    } else {
      uint32_t mapped = wide(wc);
      // A case mapping never changes a character's length.
      if (mapped >= 256 && mapped != wc) VSSwc2mbs(s + pos, mapped);
    }
    pos += static_cast<size_t>(len);
    left -= static_cast<size_t>(len);
  }
  return s;
}

}  // namespace

uint32_t VSSwc_tolower(uint32_t wc) { return map_case(wc, iso_tolower); }
uint32_t VSSwc_toupper(uint32_t wc) { return map_case(wc, iso_toupper); }
int VSSwc_islower(uint32_t wc) { return test_class(wc, iso_islower); }
int VSSwc_isupper(uint32_t wc) { return test_class(wc, iso_isupper); }
int VSSwc_isspace(uint32_t wc) { return test_class(wc, iso_isspace); }

int VSSisvalidwc(uint32_t wc) {
  if (vssi::is_ldc_or_cf(wc) || VSSis_placeholder(wc)) return 1;
  return vss_find_out_range(wc) != nullptr ? 1 : 0;
}

char* VSSstr_tolower(char* s, int n) { return str_case(s, n, iso_tolower, VSSwc_tolower); }
char* VSSstr_toupper(char* s, int n) { return str_case(s, n, iso_toupper, VSSwc_toupper); }

int VSSisASCII(const char* s, int n) {
  size_t left = vssi::limit_of(n);
  for (size_t k = 0; k < left && s[k]; ++k)
    if (static_cast<unsigned char>(s[k]) >= 128) return 0;
  return 1;
}

int old_VSSisASCII(const char* s, int n) { return VSSisASCII(s, n); }
