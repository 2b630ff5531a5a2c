// Internals shared by the klat modules: the template parser's state that a
// reset clears, and the big-endian field helpers of the trace format.
#pragma once

#include <cstdint>

#include "general/lib/hal/hal.h"

// Forgets the template parser's current category and separator.
void klat_template_reset();

// Forgets the SQL hooks' statement records.
void klat_sql_reset();

// The clock the module reads (klat_set_clock); zero when it fails.
void klat_now(HalClock* clock);

namespace klat {

inline void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
inline void put32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
inline uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t get32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace klat
