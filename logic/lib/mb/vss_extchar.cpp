// Single characters between the external code page and VSS, by the ranges
// of a character set, and the two VSS-to-external string conversions the
// comparisons and the trace printer need.
#include <cstring>

#include "logic/lib/mb/vss_int.h"

using vssi::curset;
using vssi::take_char;
using vssi::ub;

namespace {

// A value that may stand in VSS text: a byte other than 0 and the lead byte,
// or 0x9B and three non-zero bytes.
bool valid_vss(uint32_t v) {
  if (v < 256) return v != 0 && v != VSS_LEAD;
  return (v >> 24) == VSS_LEAD && (v & 0xff) && ((v >> 8) & 0xff) && ((v >> 16) & 0xff);
}

uint32_t ext_to_vss(const VssCharSet* set, uint32_t ext) {
  const VssRange* r = set ? vss_find_in_range_id(set->number, ext) : nullptr;
  if (!r || r->in_kind == VSS_KIND_FORMULA) return 0;
  uint32_t v = calc_in(r, ext);
  return valid_vss(v) ? v : 0;
}

uint32_t vss_to_ext(const VssCharSet* set, uint32_t v) {
  const VssRange* r = set ? vss_find_out_range_id(set->number, v) : nullptr;
  if (!r || r->out_kind == VSS_KIND_FORMULA) return 0;
  return calc_out(r, v);
}

}  // namespace

namespace vssi {
uint32_t extwc2vsswc_quiet(const VssCharSet* set, uint32_t ext) { return ext_to_vss(set, ext); }
uint32_t vsswc2extwc_quiet(const VssCharSet* set, uint32_t v) {
  if (is_ldc_or_cf(v)) return v;
  if (VSSis_placeholder(v)) return ' ';
  return vss_to_ext(set, v);
}
}  // namespace vssi

uint32_t VSSextwc2vsswc(uint32_t ext) {
  if (vssi::is_iso88591) return ext;
  return VSSextwc2vsswc_id(ext, curset ? curset->number : -1);
}

uint32_t VSSextwc2vsswc_id(uint32_t ext, int set) {
  const VssCharSet* s = vssi::set_by_number(vssi::table, set);
  const VssRange* r = s ? vss_find_in_range_id(set, ext) : nullptr;
  if (r) {
    uint32_t v = calc_in(r, ext);  // a formula range reports itself
    if (r->in_kind != VSS_KIND_FORMULA && valid_vss(v)) return v;
  }
  vss_error("VSSextwc2vsswc_id", VSS_WARNING, VSS_E_VSSCONV, ext);
  return 0;
}

uint32_t VSSvsswc2extwc(uint32_t v) {
  if (vssi::is_iso88591) return VSSis_placeholder(v) ? ' ' : v;
  if (vssi::is_ldc_or_cf(v)) return v;
  if (const VssRange* r = vss_find_out_range(v)) {
    uint32_t e = calc_out(r, v);
    if (r->out_kind != VSS_KIND_FORMULA) return e;
    return 0;
  }
  if (VSSis_placeholder(v)) return ' ';
  vss_error("VSSvsswc2extwc", VSS_WARNING, VSS_E_VSSCONV, v);
  return 0;
}

int VSSvsswc2extmbs_id(char* buffer, uint32_t v, int set) {
  if (vssi::is_ldc_or_cf(v)) {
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
  if (r->out_kind == VSS_KIND_FORMULA) {
    calc_out(r, v);
    return -1;
  }
  uint32_t e = calc_out(r, v);
  int n = r->ext_bytes;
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

int VSSdecode_extmb(int set, const char* p, int limit, uint32_t* code) {
  const VssCharSet* s = vssi::set_by_number(vssi::table, set);
  if (!s || limit <= 0) return 0;
  int most = s->max_ext_bytes < limit ? s->max_ext_bytes : limit;
  uint32_t c = 0;
  for (int k = 0; k < most; ++k) {
    unsigned char b = ub(p)[k];
    if (b == 0) return 0;
    c = (c << 8) | b;
    const VssRange* r = vss_find_in_range_id(set, c);
    if (r && r->ext_bytes == k + 1) {
      *code = c;
      return k + 1;
    }
  }
  return 0;
}

int VSSvssmbs_n2extmbs_n(char* dst, const char* src, int nbytes, int size) {
  if (!vssi::is_iso88591) return VSSvssmbs_n2extmbs_n_id(dst, src, nbytes, size, curset ? curset->number : -1);
  size_t left = vssi::limit_of(nbytes), room = size < 0 ? 0 : static_cast<size_t>(size), pos = 0, out = 0;
  while (left > 0 && src[pos] != 0 && out < room) {
    unsigned char c = ub(src)[pos];
    if (c >= VSS_CF_FIRST && c <= VSS_CF_LAST) {
      ++pos;
      --left;
      continue;
    }
    if (c == VSS_LEAD && left >= 4 && ub(src)[pos + 1] == 0x9C && ub(src)[pos + 2] == 0x9D && src[pos + 3] != 0) {
      dst[out++] = ' ';
      pos += 4;
      left -= 4;
      continue;
    }
    dst[out++] = static_cast<char>(c);
    ++pos;
    --left;
  }
  if (out < room) dst[out] = 0;
  return static_cast<int>(out);
}

int VSSvssmbs_n2extmbs_n_id(char* dst, const char* src, int nbytes, int size, int set) {
  size_t left = vssi::limit_of(nbytes), pos = 0, out = 0;
  size_t room = size <= 0 ? 0 : static_cast<size_t>(size) - 1;  // bytes before the terminator
  auto finish = [&](int result) {
    if (size > 0) dst[out < room ? out : room] = 0;
    return result;
  };
  for (;;) {
    uint32_t wc;
    int len = take_char(ub(src) + pos, left, &wc);
    if (len == 0) break;
    if (len < 0) {
      vss_error("VSSvssmbs_n2extmbs_n_id", VSS_WARNING, VSS_E_INCOMPLETE_STR);
      return finish(-2);
    }
    pos += static_cast<size_t>(len);
    left -= static_cast<size_t>(len);
    if (wc >= VSS_CF_FIRST && wc <= VSS_CF_LAST) continue;
    char bytes[4];
    int n = VSSvsswc2extmbs_id(bytes, wc, set);
    if (n <= 0) return finish(-3);
    if (out + static_cast<size_t>(n) > room) {
      vss_error("VSSvssmbs_n2extmbs_n_id", VSS_WARNING, VSS_E_TOOSMALL, size, nbytes);
      return finish(-1);
    }
    memcpy(dst + out, bytes, static_cast<size_t>(n));
    out += static_cast<size_t>(n);
  }
  return finish(static_cast<int>(out));
}

int VSSvsswcs2extmbs(char* dst, const uint32_t* src) {
  size_t out = 0;
  for (; *src; ++src) {
    if (vssi::is_iso88591) {
      dst[out++] = static_cast<char>(VSSis_placeholder(*src) ? ' ' : (*src & 0xff));
      continue;
    }
    char bytes[4];
    int n = VSSvsswc2extmbs_id(bytes, *src, curset ? curset->number : -1);
    if (n <= 0) continue;
    memcpy(dst + out, bytes, static_cast<size_t>(n));
    out += static_cast<size_t>(n);
  }
  dst[out] = 0;
  return static_cast<int>(out);
}

int VSSvssmbs2extmbs(char* dst, const char* src) {
  static uint32_t wide[8193];
  VSSmbs_n2wcs_n(wide, src, VSS_NOLIMIT, 8193);
  return VSSvsswcs2extmbs(dst, wide);
}
