// Single characters between the external code page and VSS, by the ranges
// of a character set (the string conversions build on these).
#include "logic/lib/mb/vss_int.h"

using vssi::curset;
using vssi::ub;
using vssi::valid_vss;

namespace {

// The result 0 covers a null set, a code outside the input ranges and a converted value that
// valid_vss rejects. It is unambiguous because valid_vss never accepts 0 itself.
uint32_t ext_to_vss(const VssCharSet* set, uint32_t ext) {
  const VssRange* r = set ? vss_find_in_range_id(set->number, ext) : nullptr;
  if (!r) return 0;
  uint32_t v = calc_in(r, ext);
  return valid_vss(v) ? v : 0;
}

uint32_t vss_to_ext(const VssCharSet* set, uint32_t v) {
  const VssRange* r = set ? vss_find_out_range_id(set->number, v) : nullptr;
  if (!r) return 0;
  return calc_out(r, v);
}

}  // namespace

namespace vssi {
uint32_t extwc2vsswc_quiet(const VssCharSet* set, uint32_t ext) { return ext_to_vss(set, ext); }
uint32_t vsswc2extwc_quiet(const VssCharSet* set, uint32_t v) {
  // Line-drawing and CF values pass unchanged. The placeholder becomes a blank before the ranges
  // are asked, whereas VSSvsswc2extwc asks the ranges first.
  if (is_ldc_or_cf(v)) return v;
  if (VSSis_placeholder(v)) return ' ';
  return vss_to_ext(set, v);
}
}  // namespace vssi

uint32_t VSSextwc2vsswc(uint32_t ext) {
  if (vssi::is_iso88591) return ext;
  return VSSextwc2vsswc_id(ext, curset ? curset->number : -1);
}

// Converts as ext_to_vss does, but reports the failure before returning 0. Callers for whom a
// failure is an ordinary answer use extwc2vsswc_quiet.
uint32_t VSSextwc2vsswc_id(uint32_t ext, int set) {
  const VssCharSet* s = vssi::set_by_number(vssi::table, set);
  const VssRange* r = s ? vss_find_in_range_id(set, ext) : nullptr;
  if (r) {
    uint32_t v = calc_in(r, ext);
    if (valid_vss(v)) return v;
  }
  vss_error("VSSextwc2vsswc_id", VSS_WARNING, VSS_E_VSSCONV, ext);
  return 0;
}

uint32_t VSSvsswc2extwc(uint32_t v) {
  if (vssi::is_iso88591) return VSSis_placeholder(v) ? ' ' : v;
  if (vssi::is_ldc_or_cf(v)) return v;
  if (const VssRange* r = vss_find_out_range(v)) {
    return calc_out(r, v);
  }
  if (VSSis_placeholder(v)) return ' ';
  vss_error("VSSvsswc2extwc", VSS_WARNING, VSS_E_VSSCONV, v);
  return 0;
}

namespace {

// A line-drawing character goes out as the set's own box-drawing character
// when the current set has one: its byte alone would be another character
// there, or in a double-byte set a lead byte that swallows the next one.
int set_box_drawing(char* buffer, uint32_t v, int set) {
  // The caller also passes CF values, which have no box-drawing form and leave here with 0. The
  // set must be the current one, since the external code found below is looked up in curset.
  if (v > VSS_LDC_LAST || !curset || curset->number != set) return 0;
  uint16_t e = VSSuni2nat(VSSldc2unicode(v));
  const VssRange* r = e ? vssi::range_of_ext(curset, e) : nullptr;
  // The size of the code must agree with the byte length of its range. For example, 0x84AA needs a
  // two-byte range and goes out as 0x84, 0xAA.
  if (!r || (r->ext_bytes != 1 && r->ext_bytes != 2) || (e > 255) != (r->ext_bytes == 2)) return 0;
  if (r->ext_bytes == 1) {
    buffer[0] = static_cast<char>(e);
    return 1;
  }
  buffer[0] = static_cast<char>(e >> 8);
  buffer[1] = static_cast<char>(e);
  return 2;
}

}  // namespace

// Writes one to four bytes without a terminator and returns their count. The result is -1 for a
// character the set cannot express and 0 for a range with an impossible byte length.
int VSSvsswc2extmbs_id(char* buffer, uint32_t v, int set) {
  if (vssi::is_ldc_or_cf(v)) {
    if (int n = set_box_drawing(buffer, v, set)) return n;
    buffer[0] = static_cast<char>(v);
    return 1;
  }
  const VssRange* r = vss_find_out_range_id(set, v);
  if (!r) {
    if (VSSis_placeholder(v)) {
      buffer[0] = ' ';
      return 1;
    }
    vss_error("VSSvsswc2extmbs_id", VSS_WARNING, VSS_E_VSSCONV, v);
    return -1;
  }
  if (r->ext_bytes < 1 || r->ext_bytes > 4) {
    vss_error("VSSvsswc2extmbs_id", VSS_WARNING, VSS_E_SWITCH, r->ext_bytes);
    return 0;
  }
  uint32_t e = calc_out(r, v);
  int n = r->ext_bytes;
  // The high byte goes first: with e = 0x8140 and n = 2 the shifts are 8 and 0, giving 0x81, 0x40.
  for (int k = 0; k < n; ++k) buffer[k] = static_cast<char>(e >> (8 * (n - 1 - k)));
  return n;
}

int VSSvsswc2extmbs(char* buffer, uint32_t v) {
  if (vssi::is_iso88591) {
    buffer[0] = static_cast<char>(VSSis_placeholder(v) ? ' ' : v);
    buffer[1] = 0;
    return 1;
  }
  return VSSvsswc2extmbs_id(buffer, v, curset ? curset->number : -1);
}

namespace vssi {
int decode_ext(const VssCharSet* set, const unsigned char* p, size_t avail, uint32_t* code, const VssRange** range,
               uint32_t* last) {
  *last = 0;
  if (!set) return 0;
  size_t most = set->max_ext_bytes < avail ? set->max_ext_bytes : avail;
  uint32_t c = 0;
  for (size_t k = 0; k < most; ++k) {
    // A 0 byte ends the attempt even inside a multibyte code, so nothing behind a terminator is
    // read.
    if (p[k] == 0) return 0;
    c = (c << 8) | p[k];
    *last = c;
    const VssRange* r = vssi::range_of_ext(set, c);
    // A code counts only in a range of exactly the length read so far. For 0x88 0x9F, 0x88 is
    // tried as a one-byte code first, then 0x889F as a two-byte code.
    if (r && r->ext_bytes == k + 1) {
      *code = c;
      *range = r;
      return static_cast<int>(k + 1);
    }
  }
  return 0;
}
}  // namespace vssi

int VSSdecode_extmb(int set, const char* p, int limit, uint32_t* code) {
  const VssRange* r;
  uint32_t last;
  // Must come before the cast, which would turn a negative limit into a huge size.
  if (limit <= 0) return 0;
  return vssi::decode_ext(vssi::set_by_number(vssi::table, set), ub(p), static_cast<size_t>(limit), code, &r, &last);
}
