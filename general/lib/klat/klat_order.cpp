// Byte order of trace record bodies: which 16- and 32-bit fields of which
// category and subtype are stored big-endian, and where a body keeps its
// clock. Fields not listed (texts, host ids) stay as the writer stored them.
//
//   category  subtypes              32-bit fields at       16-bit fields at
//   any       0x7fff head           4                      0, inner subtype at 8
//   0         0                     8, 12                  2, 4
//   0         1                     4, 8
//   0         2                     8
//   1         0, 1                  4, 8, 12               16, 18
//   1         2, 5, 6, 7            4, 8, 12
//   1         3, 4                  12, 20, 24
//   2         0                     4, 8, 12, 16, 24       20
//   2         1                     4, 8, 12, 20           16
//   3         0, 1                  4, 8, 12               16
//   3         2                     4
//   3         3, 4                  4, 8, 12, 20, 24
//   3         5, 6                  4, 8, 12
//   4         0                     4, 8                   12, 14
//   4         1-5, 9, 101-105       4, 8, 12
//   4         8, 108                4, 8, .. 60 (15 words)
//   4         10, 208               4, 8
//   4         100                   4, 8, 12               16
//
// The subtype (16 bits at 0) is always converted.
#include "general/lib/klat/klat.h"

#include <bit>
#include <cstring>
#include <utility>

namespace {

struct Fields {
  const int* w32;  // offsets of 32-bit fields, ended by -1
  const int* w16;  // offsets of 16-bit fields besides the subtype, ended by -1
};

constexpr int kNone[] = {-1};
constexpr int k0_0_32[] = {8, 12, -1}, k0_0_16[] = {2, 4, -1};
constexpr int k4_8_12[] = {4, 8, 12, -1};
constexpr int k4_8[] = {4, 8, -1};
constexpr int k8[] = {8, -1};
constexpr int k4[] = {4, -1};
constexpr int k16_18[] = {16, 18, -1};
constexpr int k16[] = {16, -1};
constexpr int k20[] = {20, -1};
constexpr int k12_20_24[] = {12, 20, 24, -1};
constexpr int k2_0_32[] = {4, 8, 12, 16, 24, -1};
constexpr int k2_1_32[] = {4, 8, 12, 20, -1};
constexpr int k3_3_32[] = {4, 8, 12, 20, 24, -1};
constexpr int k12_14[] = {12, 14, -1};
constexpr int kWords4to60[] = {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, -1};

Fields fields_of(int category, int subtype) {
  auto in = [subtype](int lo, int hi) { return subtype >= lo && subtype <= hi; };
  switch (category) {
    case 0:
      if (subtype == 0) return {k0_0_32, k0_0_16};
      if (subtype == 1) return {k4_8, kNone};
      if (subtype == 2) return {k8, kNone};
      break;
    case 1:
      if (in(0, 1)) return {k4_8_12, k16_18};
      if (subtype == 2 || in(5, 7)) return {k4_8_12, kNone};
      if (in(3, 4)) return {k12_20_24, kNone};
      break;
    case 2:
      if (subtype == 0) return {k2_0_32, k20};
      if (subtype == 1) return {k2_1_32, k16};
      break;
    case 3:
      if (in(0, 1)) return {k4_8_12, k16};
      if (subtype == 2) return {k4, kNone};
      if (in(3, 4)) return {k3_3_32, kNone};
      if (in(5, 6)) return {k4_8_12, kNone};
      break;
    case 4:
      if (subtype == 0) return {k4_8, k12_14};
      if (in(1, 5) || subtype == 9 || in(101, 105)) return {k4_8_12, kNone};
      if (subtype == 8 || subtype == 108) return {kWords4to60, kNone};
      if (subtype == 10 || subtype == 208) return {k4_8, kNone};
      if (subtype == 100) return {k4_8_12, k16};
      break;
    default: break;
  }
  return {kNone, kNone};
}

// Offset of the clock in a body of this category and subtype, or -1.
int clock_offset(int category, int subtype) {
  auto in = [subtype](int lo, int hi) { return subtype >= lo && subtype <= hi; };
  switch (category) {
    case 0:
      if (subtype == 0) return 8;
      if (subtype == 1 || subtype == 4) return 4;
      break;
    case 1:
      if (in(0, 7)) return 4;
      break;
    case 2:
      if (in(0, 1)) return 4;
      break;
    case 3:
      if (in(0, 1) || in(3, 6)) return 4;
      break;
    case 4:
      if (in(1, 5) || subtype == 9 || in(101, 105)) return 4;
      break;
    default: break;
  }
  return -1;
}

void swap16(unsigned char* p) { std::swap(p[0], p[1]); }
void swap32(unsigned char* p) {
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}

uint16_t host16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Swaps the listed fields that fit in length. to_network: the subtype is
// read before swapping, else after.
void convert(int category, unsigned char* b, int length, bool to_network) {
  if constexpr (std::endian::native == std::endian::big) return;
  if (!b || length < 2) return;
  if (!to_network) swap16(b);
  int subtype = host16(b);
  if (to_network) swap16(b);
  if (subtype == KLAT_THRESHOLD_SUBTYPE) {
    if (length >= 8) swap32(b + 4);
    if (length >= 10) swap16(b + 8);
    return;
  }
  Fields f = fields_of(category, subtype);
  for (const int* o = f.w32; *o >= 0; ++o)
    if (*o + 4 <= length) swap32(b + *o);
  for (const int* o = f.w16; *o >= 0; ++o)
    if (*o + 2 <= length) swap16(b + *o);
}

}  // namespace

void klat_hton(int category, void* body, int length) {
  convert(category, static_cast<unsigned char*>(body), length, true);
}

void klat_ntoh(int category, void* body, int length) {
  convert(category, static_cast<unsigned char*>(body), length, false);
}

const unsigned char* klat_get_timestamp_from_buf(int category, const void* body, int length) {
  auto b = static_cast<const unsigned char*>(body);
  if (!b || length < 2) return nullptr;
  int subtype = host16(b);
  if (subtype == KLAT_THRESHOLD_SUBTYPE) {
    if (length < 10) return nullptr;
    b += 8;
    length -= 8;
    subtype = host16(b);
  }
  int at = clock_offset(category, subtype);
  if (at < 0 || at + 8 > length) return nullptr;
  return b + at;
}
