// STAND-IN for the text layer's UTF-8 conversions, used until
// logic/lib/mb provides VSSutf8_n2vssmbs_n and VSSvssmbs_n2utf8_n: then
// each function below becomes a call of its counterpart (NUL flag 0) and
// the code here goes. It converts as the text layer does in ISO mode:
// ASCII and ISO 8859-1 are themselves, VSS 164 is the euro sign, VSS 128 to
// 138 the box-drawing characters; any other character cannot be converted.
#include <cstring>

#include "logic/lib/xml/xml_vss_int.h"

namespace {

const uint16_t kBoxDrawing[11] = {0x250C, 0x2510, 0x2514, 0x2518, 0x252C, 0x2524,
                                  0x251C, 0x2534, 0x2500, 0x2502, 0x253C};

int put_utf8(char* d, uint32_t v) {
  if (v < 0x80) {
    d[0] = static_cast<char>(v);
    return 1;
  }
  if (v < 0x800) {
    d[0] = static_cast<char>(0xC0 | v >> 6);
    d[1] = static_cast<char>(0x80 | (v & 0x3F));
    return 2;
  }
  d[0] = static_cast<char>(0xE0 | v >> 12);
  d[1] = static_cast<char>(0x80 | (v >> 6 & 0x3F));
  d[2] = static_cast<char>(0x80 | (v & 0x3F));
  return 3;
}

}  // namespace

int xml_utf8_n2vssmbs_n(char* destination, const char* source, int32_t size, int32_t source_bytes) {
  if (size <= 0) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  int32_t i = 0;
  int32_t out = 0;
  while (i < source_bytes && s[i] != 0 && out < size) {
    uint32_t c = s[i];
    uint32_t v;
    int n;
    if (c < 0x80) {
      v = c, n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      v = c & 0x1F, n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      v = c & 0x0F, n = 3;
    } else {
      return -1;  // a continuation byte, or beyond UCS-2
    }
    if (source_bytes - i < n) return -1;
    for (int k = 1; k < n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return -1;
      v = v << 6 | (s[i + k] & 0x3F);
    }
    i += n;
    int byte = -1;
    if (v < 256) {
      byte = static_cast<int>(v);
    } else if (v == 0x20AC) {
      byte = 0xA4;
    } else {
      for (int b = 0; b < 11; ++b)
        if (kBoxDrawing[b] == v) byte = 128 + b;
    }
    if (byte < 0) return -1;
    destination[out++] = static_cast<char>(byte);
  }
  if (out < size) destination[out] = 0;
  return out;
}

int xml_vssmbs_n2utf8_n(char* destination, const char* source, int32_t size, int32_t source_bytes) {
  if (size <= 0) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  int32_t i = 0;
  int32_t out = 0;
  while (i < source_bytes && s[i] != 0 && size - out >= 3) {
    uint32_t c = s[i];
    uint32_t v;
    if (c == 0x9B) {  // four-byte character: only the placeholder converts
      if (source_bytes - i < 4) return -2;
      if (s[i + 1] != 0x9C || s[i + 2] != 0x9D) return -1;
      v = ' ';
      i += 4;
    } else {
      if (c >= 128 && c <= 138) v = kBoxDrawing[c - 128];
      else if (c == 164) v = 0x20AC;
      else v = c;
      ++i;
    }
    out += put_utf8(destination + out, v);
  }
  if (out < size) destination[out] = 0;
  return out;
}
