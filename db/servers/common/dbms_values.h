// What the DBMS layers share of stored values: the big-endian integers of
// the stored row form, read and written byte by byte, and the extremes of
// the real types that the open ends of key ranges bind.
#pragma once

#include <cstdint>

// The largest float and double a layer sends; their negatives are the
// smallest.
inline constexpr double DBMS_FLOAT_LIMIT = 9.999999999999e31;
inline constexpr double DBMS_DOUBLE_LIMIT = 9.999999999999e75;

inline int32_t dbms_get_be32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
}
inline int16_t dbms_get_be16(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<int16_t>((b[0] << 8) | b[1]);
}
inline void dbms_put_be32(void* p, int32_t v) {
  auto* b = static_cast<unsigned char*>(p);
  const auto u = static_cast<uint32_t>(v);
  b[0] = static_cast<unsigned char>(u >> 24);
  b[1] = static_cast<unsigned char>(u >> 16);
  b[2] = static_cast<unsigned char>(u >> 8);
  b[3] = static_cast<unsigned char>(u);
}
inline void dbms_put_be16(void* p, int16_t v) {
  auto* b = static_cast<unsigned char*>(p);
  const auto u = static_cast<uint16_t>(v);
  b[0] = static_cast<unsigned char>(u >> 8);
  b[1] = static_cast<unsigned char>(u);
}
