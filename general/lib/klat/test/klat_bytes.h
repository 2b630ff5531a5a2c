// Big-endian fields of a trace file's bytes, read independently of the
// module's own byte-order code.
#pragma once

#include <cstdint>
#include <string>

inline uint32_t be32(const std::string& data, size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(data.data()) + at;
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint16_t be16(const std::string& data, size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(data.data()) + at;
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
