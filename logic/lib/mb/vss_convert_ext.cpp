// External text (the user's code page) to VSS: to multibyte VSS text
// (terminated, or a fixed-length blank-padded field), to wide VSS values and
// to 16-bit external codes; lead-byte test and in-place cleaning.
//
// In ISO mode the external code is ISO 8859-1 and equals VSS byte for byte,
// except the byte 0x9B: as VSS it would be a lead byte that swallows the
// three bytes after it, so it is refused like any undecodable character.
#include <cstring>

#include "logic/lib/mb/vss.h"
#include "logic/lib/mb/vss_int.h"

using vssi::curset;
using vssi::ub;

namespace {

// The external character at p by `set` (at most `avail` bytes, never over a
// 0 byte): its byte count and VSS value, or 0 with *last the last code
// tried. In ISO mode (set null) each byte but 0x9B is its own value.
int ext_char(const VssCharSet* set, bool iso, const unsigned char* p, size_t avail, uint32_t* vss, uint32_t* last) {
  if (avail == 0 || p[0] == 0) {
    *last = 0;
    return 0;
  }
  if (iso) {
    *last = p[0];
    if (p[0] == VSS_LEAD) return 0;
    *vss = p[0];
    return 1;
  }
  uint32_t code;
  const VssRange* r;
  int n = vssi::decode_ext(set, p, avail, &code, &r, last);
  if (n == 0) return 0;
  uint32_t v = calc_in(r, code);
  if (!vssi::valid_vss(v)) return 0;
  *vss = v;
  return n;
}

// Decoding by the current locale.
struct Decoder {
  const VssCharSet* set = curset;
  bool iso = vssi::is_iso88591;
  int operator()(const unsigned char* p, size_t avail, uint32_t* vss, uint32_t* last) const {
    return ext_char(set, iso, p, avail, vss, last);
  }
};

size_t vss_len(uint32_t v) { return v < 256 ? 1 : 4; }

void put_vss(char* dst, uint32_t v) {
  if (v < 256) {
    dst[0] = static_cast<char>(v);
    return;
  }
  dst[0] = static_cast<char>(v >> 24);
  dst[1] = static_cast<char>(v >> 16);
  dst[2] = static_cast<char>(v >> 8);
  dst[3] = static_cast<char>(v);
}

// External text to terminated VSS text of at most size - 1 bytes.
int to_vss(const char* name, const Decoder& decode, char* dst, const char* src, int nbytes, int size, int cont) {
  size_t left = vssi::limit_of(nbytes), pos = 0, out = 0;
  size_t room = size <= 0 ? 0 : static_cast<size_t>(size) - 1;
  auto finish = [&](int result) {
    if (size > 0) dst[out] = 0;
    return result;
  };
  while (left > 0 && src[pos] != 0) {
    uint32_t v, last;
    int n = decode(ub(src) + pos, left, &v, &last);
    if (n == 0) {
      vss_error(name, VSS_WARNING, VSS_E_EXTCONV, last);
      if (!cont) return finish(-3);
      ++pos;
      --left;
      continue;
    }
    if (out + vss_len(v) > room) {
      vss_error(name, VSS_WARNING, VSS_E_TOOSMALL, size > 0 ? size - 1 : 0, nbytes);
      return finish(-1);
    }
    put_vss(dst + out, v);
    out += vss_len(v);
    pos += static_cast<size_t>(n);
    left -= static_cast<size_t>(n);
  }
  return finish(static_cast<int>(out));
}

}  // namespace

int VSSextmbs_n2vssmbs_n(char* dst, const char* src, int nbytes, int size, int cont) {
  if (!vssi::is_iso88591) return VSSextmbs_n2vssmbs_n_id(dst, src, nbytes, size, cont, curset ? curset->number : -1);
  // ISO mode copies what fits and stops there (no error), keeping a byte for
  // the terminator.
  size_t left = vssi::limit_of(nbytes), pos = 0, out = 0;
  size_t room = size <= 0 ? 0 : static_cast<size_t>(size) - 1;
  while (left > 0 && src[pos] != 0 && out < room) {
    if (ub(src)[pos] == VSS_LEAD) {
      vss_error("VSSextmbs_n2vssmbs_n", VSS_WARNING, VSS_E_EXTCONV, VSS_LEAD);
      if (!cont) {
        dst[out] = 0;
        return -3;
      }
    } else {
      dst[out++] = src[pos];
    }
    ++pos;
    --left;
  }
  if (size > 0) dst[out] = 0;
  return static_cast<int>(out);
}

int VSSextmbs_n2vssmbs_n_id(char* dst, const char* src, int nbytes, int size, int cont, int set) {
  Decoder d;
  d.set = vssi::set_by_number(vssi::table, set);
  d.iso = false;
  return to_vss("VSSextmbs_n2vssmbs_n_id", d, dst, src, nbytes, size, cont);
}

int VSSextmbs_n2vssmbs(char* dst, const char* src, int nbytes) {
  if (vssi::is_iso88591) return VSSextmbs_n2vssmbs_n(dst, src, nbytes, INT32_MAX, 0);
  return to_vss("VSSextmbs_n2vssmbs_n_id", Decoder(), dst, src, nbytes, INT32_MAX, 0);
}

int VSSextmbs_n2vssmbs_n_nonull(char* dst, const char* src, int nbytes, int field, int cont) {
  const char* name = "VSSextmbs_n2vssmbs_n_nonull";
  size_t room = field < 0 ? 0 : static_cast<size_t>(field);
  size_t left = nbytes < 0 ? 0 : static_cast<size_t>(nbytes), pos = 0, out = 0;
  if (vssi::is_iso88591) {
    while (left > 0 && out < room) {
      if (ub(src)[pos] == VSS_LEAD) {
        vss_error(name, VSS_WARNING, VSS_E_EXTCONV, VSS_LEAD);
        if (!cont) return -3;
      } else {
        dst[out++] = src[pos];
      }
      ++pos;
      --left;
    }
    return static_cast<int>(out);
  }
  Decoder decode;
  while (left > 0) {
    uint32_t v, last;
    if (src[pos] == 0) {
      vss_error(name, VSS_WARNING, VSS_E_EOS);
      if (!cont) return -3;
      ++pos;
      --left;
      continue;
    }
    int n = decode(ub(src) + pos, left, &v, &last);
    if (n == 0) {
      vss_error(name, VSS_WARNING, VSS_E_EXTCONV, last);
      if (!cont) return -3;
      ++pos;
      --left;
      continue;
    }
    if (out + vss_len(v) > room) {
      // A field is complete when only blanks are left over.
      bool blanks = v == ' ';
      for (size_t k = pos; blanks && k < pos + left && src[k] != 0; ++k) blanks = src[k] == ' ';
      if (blanks) break;
      vss_error(name, VSS_WARNING, VSS_E_TOOSMALL, field, nbytes);
      return -1;
    }
    put_vss(dst + out, v);
    out += vss_len(v);
    pos += static_cast<size_t>(n);
    left -= static_cast<size_t>(n);
  }
  memset(dst + out, ' ', room - out);
  return static_cast<int>(room);
}

int VSSextmbs2vsswcs_n(uint32_t* dst, const char* src, int n) {
  Decoder decode;
  size_t limit = vssi::limit_of(n), count = 0, pos = 0;
  while (count < limit && src[pos] != 0) {
    uint32_t v, last;
    int len = decode(ub(src) + pos, 4, &v, &last);
    if (len == 0) {
      vss_error("VSSextmbs2vsswcs_n", VSS_WARNING, VSS_E_EXTCONV, last);
      ++pos;
      continue;
    }
    dst[count++] = v;
    pos += static_cast<size_t>(len);
  }
  dst[count] = 0;
  return static_cast<int>(count);
}

int VSSextmbs2vsswcs(uint32_t* dst, const char* src) { return VSSextmbs2vsswcs_n(dst, src, VSS_NOLIMIT); }

// The whole text, without an intermediate wide buffer and so without a
// length limit of its own.
int VSSextmbs2vssmbs(char* dst, const char* src) {
  Decoder decode;
  size_t pos = 0, out = 0;
  while (src[pos] != 0) {
    uint32_t v, last;
    int len = decode(ub(src) + pos, 4, &v, &last);
    if (len == 0) {
      vss_error("VSSextmbs2vsswcs_n", VSS_WARNING, VSS_E_EXTCONV, last);
      ++pos;
      continue;
    }
    put_vss(dst + out, v);
    out += vss_len(v);
    pos += static_cast<size_t>(len);
  }
  dst[out] = 0;
  return static_cast<int>(out);
}

int VSSextmbs2vssmbs_n(char* dst, const char* src, int size, int nchars) {
  Decoder decode;
  size_t room = size < 0 ? 0 : static_cast<size_t>(size), limit = vssi::limit_of(nchars);
  size_t pos = 0, out = 0, count = 0;
  while (count < limit && src[pos] != 0) {
    uint32_t v, last;
    int len = decode(ub(src) + pos, 4, &v, &last);
    if (len == 0) {
      vss_error("VSSextmbs2vsswcs_n", VSS_WARNING, VSS_E_EXTCONV, last);
      ++pos;
      continue;
    }
    if (out + vss_len(v) > room) break;
    put_vss(dst + out, v);
    out += vss_len(v);
    pos += static_cast<size_t>(len);
    ++count;
  }
  if (out < room) dst[out] = 0;
  return static_cast<int>(out);
}

int VSSextmbs2extwcs_n(uint16_t* dst, const char* src, int n) {
  size_t limit = vssi::limit_of(n), count = 0, pos = 0;
  bool iso = vssi::is_iso88591;
  while (count < limit && src[pos] != 0) {
    if (iso) {
      dst[count++] = ub(src)[pos++];
      continue;
    }
    uint32_t code, last;
    const VssRange* r;
    int len = vssi::decode_ext(curset, ub(src) + pos, 4, &code, &r, &last);
    if (len == 0) {
      vss_error("VSSextmbs2extwcs_n", VSS_WARNING, VSS_E_EXTCONV, last);
      ++pos;
      continue;
    }
    dst[count++] = static_cast<uint16_t>(code);  // one or two bytes, or the last two
    pos += static_cast<size_t>(len);
  }
  if (count < limit) dst[count] = 0;
  return static_cast<int>(count);
}

int VSSextmbs2extwcs(uint16_t* dst, const char* src) { return VSSextmbs2extwcs_n(dst, src, VSS_NOLIMIT); }

int VSSis_extmbs_leadbyte(int byte) {
  if (vssi::is_iso88591 || byte < 128 || byte > 255) return 0;
  return vssi::range_of_ext(curset, static_cast<uint32_t>(byte)) ? 0 : 1;
}

// Tries the prefixes of 1 up to the set's longest external character at
// each place (the decoder's rule); a byte that starts no character becomes
// a blank.
int VSSextmbs_clean(char* text, int len) {
  size_t left = len < 0 ? 0 : static_cast<size_t>(len), pos = 0;
  int first = 0;
  while (left > 0 && text[pos] != 0) {
    uint32_t code, last;
    const VssRange* r;
    int n = vssi::decode_ext(curset, ub(text) + pos, left, &code, &r, &last);
    if (n == 0) {
      text[pos] = ' ';
      if (first == 0) first = static_cast<int>(pos) + 1;
      n = 1;
    }
    pos += static_cast<size_t>(n);
    left -= static_cast<size_t>(n);
  }
  return first;
}
