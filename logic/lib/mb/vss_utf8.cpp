// UTF-8 of the text layer: one UCS-2 value to and from UTF-8, VSS text to
// and from UTF-8 (through the current set's Unicode tables, or computed in
// ISO mode) and UCS-2 to and from UTF-8. Used by the XML layer and Java.
//
// UTF-8 is read and written for UCS-2 only (one to three bytes). The decoder
// checks every byte: continuation bytes, overlong forms (except 0xC0 0x80,
// which is 0), surrogates, four-byte forms and sequences cut by the end of
// the input are refused.
#include <bit>
#include <cstring>

#include "logic/lib/mb/vss.h"
#include "logic/lib/mb/vss_int.h"

using vssi::ub;

namespace {

constexpr int kNativeOrder = std::endian::native == std::endian::big ? VSS_ORDER_HIGH_FIRST : VSS_ORDER_LOW_FIRST;

inline uint16_t in_order(uint16_t u, int order) {
  if (order == 0 || order == kNativeOrder) return u;
  return static_cast<uint16_t>((u << 8) | (u >> 8));
}

inline size_t encode(unsigned char* d, uint16_t u, int nul) {
  if (u < 0x80) {
    if (u == 0 && nul) {
      d[0] = 0xC0;
      d[1] = 0x80;
      return 2;
    }
    d[0] = static_cast<unsigned char>(u);
    return 1;
  }
  if (u < 0x800) {
    d[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
    d[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return 2;
  }
  d[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
  d[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
  d[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
  return 3;
}

// -1 or the byte count; never reads beyond `avail` bytes, and never beyond
// a byte that fails its check.
inline int decode(const unsigned char* p, size_t avail, uint16_t* out) {
  if (avail == 0) return -1;
  unsigned b0 = p[0];
  if (b0 < 0x80) {
    *out = static_cast<uint16_t>(b0);
    return 1;
  }
  if (b0 < 0xC0 || b0 >= 0xF0 || avail < 2 || (p[1] & 0xC0) != 0x80) return -1;
  unsigned b1 = p[1];
  if (b0 < 0xE0) {
    unsigned u = ((b0 & 0x1F) << 6) | (b1 & 0x3F);
    if (u < 0x80 && !(b0 == 0xC0 && b1 == 0x80)) return -1;  // overlong, but for the 0 form
    *out = static_cast<uint16_t>(u);
    return 2;
  }
  if (avail < 3 || (p[2] & 0xC0) != 0x80) return -1;
  unsigned u = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (p[2] & 0x3F);
  if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF)) return -1;
  *out = static_cast<uint16_t>(u);
  return 3;
}

// Results of the character mappings besides a value.
constexpr int32_t kFail = -1;     // reported; the conversion gives -1
constexpr int32_t kDrop = -4;     // nothing is written (format codes)
constexpr int32_t kUnknown = -5;  // cache entry not filled

int32_t box_or_euro(uint32_t v) {
  if (v == 164) return 0x20AC;
  uint16_t box = VSSldc2unicode(v);
  return box == 0xFFFF ? kUnknown : box;
}

// UCS-2 value of a VSS character; `name` null: no report (the caller
// falls back to the reporting call when it gets kFail).
int32_t vss_to_ucs(uint32_t v, const char* name) {
  if (vssi::is_iso88591) {
    if (v >= 256) {
      if (VSSis_placeholder(v)) return ' ';
      if (name) vss_error(name, VSS_WARNING, VSS_E_VSSCONV, v);
      return kFail;
    }
    int32_t fixed = box_or_euro(v);
    return fixed != kUnknown ? fixed : static_cast<int32_t>(v);
  }
  int32_t fixed = box_or_euro(v);
  if (fixed != kUnknown) return fixed;
  // Format codes are invisible markers: they have no external form and are
  // left out, as in every conversion to an external code.
  if (v >= VSS_CF_FIRST && v <= VSS_CF_LAST) return kDrop;
  uint32_t e = name ? VSSvsswc2extwc(v) : vssi::vsswc2extwc_quiet(vssi::curset, v);
  uint16_t u = e < VSS_UNI_ENTRIES ? VSSnat2uni(e) : 0;
  if (e == 0 || u == 0 || (e < 256 && u == 0xFFFF)) {
    // VSSvsswc2extwc reported a value without external code already.
    if (name && e != 0) vss_error(name, VSS_WARNING, VSS_E_VSSCONV, v);
    return kFail;
  }
  return u;
}

// Results of ucs_to_vss besides a VSS value (no VSS value starts with 0xFF).
constexpr uint32_t kVssUnknown = 0;          // cache entry not filled
constexpr uint32_t kVssFail = 0xFFFFFFFFu;   // reported; the conversion gives -1
constexpr uint32_t kVssNoMap = 0xFFFFFFFDu;  // reported; the conversion gives -3
inline bool vss_failed(uint32_t v) { return v == kVssFail || v == kVssNoMap; }

// VSS value of a UCS-2 character (not in ASCII, not 0).
uint32_t ucs_to_vss(uint16_t u, const char* name) {
  if (u == 0xFFFD) return VSSmax();
  if (uint32_t ldc = VSSunicode2ldc(u)) return ldc;
  if (vssi::is_iso88591) {
    // U+009B would be a lone VSS lead byte.
    if (u < 256 && u != VSS_LEAD) return u;
    if (u == 0x20AC) return 164;
    if (name) vss_error(name, VSS_WARNING, VSS_E_EXTCONV, u);
    return kVssFail;
  }
  uint16_t e = VSSuni2nat(u);
  if (e == 0) {
    if (name) vss_error(name, VSS_WARNING, VSS_E_EXTCONV, u);
    return kVssNoMap;
  }
  uint32_t v = name ? VSSextwc2vsswc(e) : vssi::extwc2vsswc_quiet(vssi::curset, e);
  return v == 0 ? kVssFail : v;
}

// Lookup caches of the tables in force, rebuilt when they change.
struct Cache {
  unsigned generation = ~0u;
  int32_t byte_ucs[256];      // VSS single byte -> UCS-2 (or kFail/kDrop: slow path)
  uint32_t ucs_vss[0x10000];  // UCS-2 -> VSS (kVssUnknown: not filled yet)
  struct Wide {
    uint32_t vss;
    int32_t ucs;
  } wide[1024];  // four-byte VSS -> UCS-2, direct mapped

  void check() {
    if (generation == vssi::generation) return;
    generation = vssi::generation;
    for (uint32_t b = 0; b < 256; ++b) byte_ucs[b] = b == 0 || b == VSS_LEAD ? kFail : vss_to_ucs(b, nullptr);
    for (uint32_t& e : ucs_vss) e = kVssUnknown;
    for (Wide& w : wide) w = {0, kUnknown};
  }
  int32_t wide_ucs(uint32_t v) {
    Wide& w = wide[(v ^ (v >> 10)) & 1023];
    if (w.vss == v) return w.ucs;
    int32_t u = vss_to_ucs(v, nullptr);
    if (u >= 0) w = {v, u};
    return u;
  }
  uint32_t vss_of(uint16_t u) {
    uint32_t& e = ucs_vss[u];
    if (e == kVssUnknown) {
      uint32_t v = ucs_to_vss(u, nullptr);
      if (vss_failed(v)) return v;
      e = v;
    }
    return e;
  }
};

Cache cache;

bool no_table(const char* name, const uint16_t* table, const char* kind) {
  if (vssi::is_iso88591 || table) return false;
  std::string what = std::string("lib/unicode/") + (vssi::curset ? vssi::curset->name : "?") + kind;
  vss_error(name, VSS_WARNING, VSS_E_OPENREAD, what.c_str());
  return true;
}

int as_int(size_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int>(n); }

int utf8_to_vss(char* dst, const char* src, size_t size, size_t left) {
  const size_t source_bytes = left;
  const char* name = "VSSutf8_n2vssmbs_n";
  if (no_table(name, vssi::pUni2Nat, ".U2N")) {
    if (size > 0) dst[0] = 0;
    return -1;
  }
  cache.check();
  unsigned char* d = ub(dst);
  const unsigned char* s = ub(src);
  size_t pos = 0, out = 0;
  uint32_t max1 = VSS_1B_max();
  int result = 0;
  while (left > 0 && s[pos] != 0) {
    unsigned b = s[pos];
    if (b < 0x80) {
      if (out >= size) break;
      d[out++] = static_cast<unsigned char>(b == 0x7F ? max1 : b);
      ++pos;
      --left;
      continue;
    }
    uint16_t u;
    int n = decode(s + pos, left, &u);
    if (n < 0) {
      vss_error(name, VSS_WARNING, VSS_E_EXTCONV, b);
      result = -1;
      break;
    }
    if (u == 0) break;  // 0xC0 0x80: the end of the text
    uint32_t wv = cache.vss_of(u);
    if (vss_failed(wv)) {
      wv = ucs_to_vss(u, name);  // reports
      if (vss_failed(wv)) {
        result = wv == kVssNoMap ? -3 : -1;
        break;
      }
    }
    if (wv < 256) {
      if (out >= size) break;
      d[out++] = static_cast<unsigned char>(wv);
    } else {
      if (size - out < 4) {
        vss_error(name, VSS_WARNING, VSS_E_TOOSMALL, as_int(size), as_int(source_bytes));
        result = -1;
        break;
      }
      d[out] = static_cast<unsigned char>(wv >> 24);
      d[out + 1] = static_cast<unsigned char>(wv >> 16);
      d[out + 2] = static_cast<unsigned char>(wv >> 8);
      d[out + 3] = static_cast<unsigned char>(wv);
      out += 4;
    }
    pos += static_cast<size_t>(n);
    left -= static_cast<size_t>(n);
  }
  if (out < size) d[out] = 0;
  return result < 0 ? result : static_cast<int>(out);
}

size_t target_of(int size) { return size < 0 ? 0 : static_cast<size_t>(size); }

}  // namespace

int VSSutf8_encode_char(char* dst, char16_t value, int nul, int order) {
  return static_cast<int>(encode(ub(dst), in_order(value, order), nul));
}

int VSSutf8_decode_char(const char* src, int nbytes, char16_t* value, int order) {
  uint16_t u;
  int n = decode(ub(src), nbytes < 0 ? 0 : static_cast<size_t>(nbytes), &u);
  if (n > 0) *value = in_order(u, order);
  return n;
}

// Converts while more than three bytes of room are left, so that every
// character and the terminator fit.
int VSSvssmbs_n2utf8_n(char* dst, const char* src, int size, int nbytes, int nul) {
  const char* name = "VSSvssmbs_n2utf8_n";
  size_t room = target_of(size);
  if (no_table(name, vssi::pNat2Uni, ".N2U")) {
    if (room > 0) dst[0] = 0;
    return -1;
  }
  cache.check();
  unsigned char* d = ub(dst);
  const unsigned char* s = ub(src);
  size_t left = vssi::limit_of(nbytes), pos = 0, out = 0;
  int result = 0;
  while (left > 0 && room - out > 3) {
    unsigned b = s[pos];
    if (b == 0) break;
    int32_t u;
    size_t n = 1;
    if (b != VSS_LEAD) {
      u = cache.byte_ucs[b];
      if (u >= 0 && u < 0x80) {
        d[out++] = static_cast<unsigned char>(u);
        ++pos;
        --left;
        continue;
      }
    } else {
      uint32_t v;
      if (vssi::take_char(s + pos, left, &v) < 0) {
        vss_error(name, VSS_WARNING, VSS_E_INCOMPLETE_STR);
        result = -2;
        break;
      }
      n = 4;
      u = cache.wide_ucs(v);
      if (u == kFail) u = vss_to_ucs(v, name);
    }
    if (u == kFail && n == 1) u = vss_to_ucs(b, name);
    if (u == kFail) {
      result = -1;
      break;
    }
    if (u != kDrop) out += encode(d + out, static_cast<uint16_t>(u), nul);
    pos += n;
    left -= n;
  }
  if (out < room) d[out] = 0;
  return result < 0 ? result : static_cast<int>(out);
}

int VSSutf8_n2vssmbs_n(char* dst, const char* src, int size, int nbytes, int) {
  return utf8_to_vss(dst, src, target_of(size), vssi::limit_of(nbytes));
}
int VSSutf82vssmbs_n(char* dst, const char* src, int size, int) {
  return utf8_to_vss(dst, src, target_of(size), SIZE_MAX);
}
int VSSutf8_n2vssmbs(char* dst, const char* src, int nbytes, int) {
  return utf8_to_vss(dst, src, SIZE_MAX, vssi::limit_of(nbytes));
}
int VSSutf82vssmbs(char* dst, const char* src, int) { return utf8_to_vss(dst, src, SIZE_MAX, SIZE_MAX); }

namespace {

// UCS-2 to UTF-8 while at least three bytes of room are left; stops at a 0
// unit. A surrogate code unit is refused: characters beyond UCS-2 are not
// carried, and a lone surrogate is no character.
int ucs2_to_utf8(char* dst, const char16_t* src, size_t room, size_t units, int nul, int order) {
  unsigned char* d = ub(dst);
  size_t out = 0;
  int result = 0;
  for (size_t k = 0; k < units && room - out >= 3; ++k) {
    uint16_t u = in_order(src[k], order);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDFFF) {
      vss_error("VSSunicode_n2utf8_n", VSS_WARNING, VSS_E_EXTCONV, u);
      result = -1;
      break;
    }
    out += encode(d + out, u, nul);
  }
  if (out < room) d[out] = 0;
  return result < 0 ? result : static_cast<int>(out);
}

size_t units_of(int sbytes) {
  size_t n = vssi::limit_of(sbytes);
  return n == SIZE_MAX ? SIZE_MAX : n / 2;
}

int utf8_to_ucs2(char16_t* dst, const char* src, size_t units_room, size_t left, int order, int* consumed) {
  const unsigned char* s = ub(src);
  size_t pos = 0, k = 0;
  int result = 0;
  while (k < units_room && left > 0 && s[pos] != 0) {
    uint16_t u;
    int n = decode(s + pos, left, &u);
    if (n < 0) {
      vss_error("VSSutf8_n2unicode_n_utf8count", VSS_WARNING, VSS_E_EXTCONV, s[pos]);
      result = -1;
      break;
    }
    dst[k++] = in_order(u, order);
    pos += static_cast<size_t>(n);
    left -= static_cast<size_t>(n);
  }
  if (k < units_room) dst[k] = 0;
  if (consumed) *consumed = static_cast<int>(pos);
  return result < 0 ? result : static_cast<int>(2 * k);
}

}  // namespace

int VSSunicode_n2utf8_n(char* dst, const char16_t* src, int size, int sbytes, int nul, int order) {
  return ucs2_to_utf8(dst, src, target_of(size), units_of(sbytes), nul, order);
}
int VSSunicode_n2utf8(char* dst, const char16_t* src, int sbytes, int nul, int order) {
  return ucs2_to_utf8(dst, src, SIZE_MAX, units_of(sbytes), nul, order);
}
int VSSunicode2utf8_n(char* dst, const char16_t* src, int size, int nul, int order) {
  return ucs2_to_utf8(dst, src, target_of(size), SIZE_MAX, nul, order);
}
int VSSunicode2utf8(char* dst, const char16_t* src, int nul, int order) {
  return ucs2_to_utf8(dst, src, SIZE_MAX, SIZE_MAX, nul, order);
}

int VSSutf8_n2unicode_n_utf8count(char16_t* dst, const char* src, int tbytes, int sbytes, int order, int* consumed) {
  return utf8_to_ucs2(dst, src, target_of(tbytes) / 2, vssi::limit_of(sbytes), order, consumed);
}
int VSSutf8_n2unicode_n(char16_t* dst, const char* src, int tbytes, int sbytes, int order) {
  return utf8_to_ucs2(dst, src, target_of(tbytes) / 2, vssi::limit_of(sbytes), order, nullptr);
}
int VSSutf82unicode_n(char16_t* dst, const char* src, int tbytes, int order) {
  return utf8_to_ucs2(dst, src, target_of(tbytes) / 2, SIZE_MAX, order, nullptr);
}
int VSSutf8_n2unicode(char16_t* dst, const char* src, int sbytes, int order) {
  return utf8_to_ucs2(dst, src, SIZE_MAX, vssi::limit_of(sbytes), order, nullptr);
}
int VSSutf82unicode(char16_t* dst, const char* src, int order) {
  return utf8_to_ucs2(dst, src, SIZE_MAX, SIZE_MAX, order, nullptr);
}
