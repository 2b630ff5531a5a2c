// UCS-2 at the borders: external text to and from UCS-2 through the current
// set's Unicode tables (N2U and U2N), and VSS text to and from UCS-2 by way
// of UTF-8. Used for Windows wide-character interfaces and the display.
#include <bit>
#include <cstring>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/lib/mb/vss.h"
#include "logic/lib/mb/vss_int.h"

using vssi::ub;

namespace {

constexpr int kNativeOrder = std::endian::native == std::endian::big ? VSS_ORDER_HIGH_FIRST : VSS_ORDER_LOW_FIRST;

inline uint16_t in_order(uint16_t u, int order) {
  if (order == 0 || order == kNativeOrder) return u;
  return static_cast<uint16_t>((u << 8) | (u >> 8));
}

// A temporary buffer: on the stack up to 8192 bytes, else a tracked block
// of the caller's pool, freed when the buffer goes.
class Scratch {
 public:
  Scratch(size_t size, int32_t pool) {
    if (size <= sizeof stack_) {
      data_ = stack_;
    } else if (size <= INT32_MAX) {
      heap_ = static_cast<char*>(mal_allocater(static_cast<int32_t>(size), MAL_ID_POOL | MAL_TRACKED, pool, nullptr));
      data_ = heap_;
    }
  }
  ~Scratch() {
    if (heap_) mal_free(heap_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  char* data() { return data_; }

 private:
  char stack_[8192];
  char* heap_ = nullptr;
  char* data_ = nullptr;
};

}  // namespace

// A lead byte (N2U entry 0xFFFF) takes the next byte with it; an external
// byte or pair without a Unicode value, and a lead byte at the end of the
// source, are errors rather than a U+0000 or a read past the source.
int VSSextmbs_n2unicode_n(char16_t* dst, const char* src, int tbytes, int sbytes, int order) {
  const char* name = "VSSextmbs_n2unicode_n";
  if (tbytes <= 0 || sbytes <= 0) return 0;
  if (!vssi::pNat2Uni) return -1;
  const unsigned char* s = ub(src);
  size_t units = static_cast<size_t>(tbytes) / 2, left = static_cast<size_t>(sbytes), pos = 0, k = 0;
  while (k < units && pos < left) {
    uint32_t code = s[pos];
    uint16_t u = VSSnat2uni(code);
    size_t n = 1;
    if (u == 0xFFFF) {
      if (pos + 1 >= left) {
        vss_error(name, VSS_WARNING, VSS_E_EOS);
        return -1;
      }
      code = code * 256 + s[pos + 1];
      u = VSSnat2uni(code);
      n = 2;
      if (u == 0xFFFF) u = 0;
    }
    if (u == 0 && code != 0) {
      vss_error(name, VSS_WARNING, VSS_E_EXTCONV, code);
      return -1;
    }
    dst[k++] = in_order(u, order);
    pos += n;
  }
  return static_cast<int>(2 * k);
}

int VSSunicode_n2extmbs_n(char* dst, const char16_t* src, int tbytes, int sbytes, int order) {
  if (tbytes <= 0 || sbytes <= 0) return 0;
  if (!vssi::pUni2Nat) return -1;
  const VssLocale* l = VSSget_locale();
  size_t room = static_cast<size_t>(tbytes), units = static_cast<size_t>(sbytes) / 2, out = 0;
  for (size_t k = 0; k < units; ++k) {
    uint16_t u = in_order(src[k], order);
    uint32_t e;
    if (u == 0x7F)
      e = l->ext_limits[VSS_LIM_1B + VSS_LIM_DBMAX];
    else if (u == 0xFFFD)
      e = l->ext_limits[VSS_LIM_DBMAX];
    else
      e = VSSuni2nat(u);
    if (e == 0 && u != 0) {
      vss_error("VSSunicode_n2extmbs_n", VSS_WARNING, VSS_E_EXTCONV, u);
      return -1;
    }
    if (e >= 256) {
      if (out + 2 > room) break;
      dst[out++] = static_cast<char>(e >> 8);
      dst[out++] = static_cast<char>(e);
    } else {
      if (out + 1 > room) break;
      dst[out++] = static_cast<char>(e);
    }
  }
  return static_cast<int>(out);
}

// The UTF-8 buffer holds three bytes a target unit and the room that the
// VSS-to-UTF-8 step keeps free, so that a full target can be filled.
int VSSvssmbs_n2unicode_n(int32_t pool, char16_t* dst, const char* src, int tbytes, int sbytes, int order) {
  if (tbytes < 0) tbytes = 0;
  size_t size = static_cast<size_t>(tbytes) / 2 * 3 + 4;
  Scratch utf8(size <= INT32_MAX ? size : 0, pool);
  if (!utf8.data() || size > INT32_MAX) {
    vss_error("VSSvssmbs_n2unicode_n", VSS_WARNING, VSS_E_TOOSMALL, tbytes, sbytes);
    return -1;
  }
  int n = VSSvssmbs_n2utf8_n(utf8.data(), src, static_cast<int>(size), sbytes, 0);
  if (n < 0) {
    if (tbytes >= 2) dst[0] = 0;
    return n;
  }
  return VSSutf8_n2unicode_n(dst, utf8.data(), tbytes, n, order);
}

int VSSunicode_n2vssmbs_n(int32_t pool, char* dst, const char16_t* src, int size, int sbytes, int order) {
  size_t limit = vssi::limit_of(sbytes), units = 0;
  size_t most = limit == SIZE_MAX ? SIZE_MAX : limit / 2;
  while (units < most && src[units] != 0) ++units;
  size_t bytes = units * 3 + 1;
  Scratch utf8(units <= INT32_MAX / 3 ? bytes : 0, pool);
  if (!utf8.data() || units > INT32_MAX / 3) {
    vss_error("VSSunicode_n2vssmbs_n", VSS_WARNING, VSS_E_TOOSMALL, size, sbytes);
    if (size > 0) dst[0] = 0;
    return -1;
  }
  int n = VSSunicode_n2utf8_n(utf8.data(), src, static_cast<int>(bytes), static_cast<int>(units * 2), 0, order);
  if (n < 0) {
    if (size > 0) dst[0] = 0;
    return n;
  }
  return VSSutf8_n2vssmbs_n(dst, utf8.data(), size, n, 0);
}
