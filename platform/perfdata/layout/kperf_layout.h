// Layout of the performance data area "KELO_PERFORMANCE_DATA": the shared
// memory object that the stand-in performance library (kperfdll) creates,
// that every program writes its counters into (al_perf.h) and that
// kperfdump reads. Everything is a 32-bit word in the machine's byte order,
// read and written by offset; the area is of this machine only.
//
// Header (kPerfHeaderSize bytes)
//   OFFSET SIZE MEANING
//   0      4    magic kPerfMagic
//   4      4    layout version (kPerfLayoutVersion)
//   8      4    size of the area in bytes
//   12     4    size of this header
//   16     4    offset of the counter definitions
//   20     4    number of counter definitions
//   24     4    offset of the object definitions
//   28     4    number of object definitions
//   32     4    last instance identifier handed out (atomic add)
//   36     4    chain lock: process id of the holder, 0 when free
//   40     24   reserved
//
// Counter definition (kPerfCounterDefSize bytes)
//   0 counter number, 4 object, 8 kind (kPerfPlain, kPerfDelta,
//   kPerfTimeStamp; 0: no definition), 12 offset of the value in the
//   object's or instance's counter block
//
// Object definition (kPerfObjectDefSize bytes)
//   0 object number, 4 counters in a block, 8 size of a counter block,
//   12 maximum instances (0: an object without instances), 16 instances in
//   use, 20 head of the in-use chain, 24 head of the free chain (instance
//   indexes, -1 at the end), 28 offset of the counter block (no instances)
//   or of instance 0, 32 size of an instance definition, 36 12 reserved
//
// Instance definition (kPerfInstanceSize bytes)
//   0 name, 32 bytes (at most 31 characters and a zero byte), 32 index of
//   the next instance in its chain (-1 at the end), 36 identifier (0 while
//   free), 40 opens, 44 closes, 48 the counter block
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

static_assert(std::endian::native == std::endian::little, "the performance data area is read as native words");

namespace kperf {

inline constexpr uint32_t kPerfMagic = 0x3244504b;  // "KPD2"
inline constexpr uint32_t kPerfLayoutVersion = 2;

inline constexpr uint32_t kPerfHeaderSize = 64;
inline constexpr uint32_t H_MAGIC = 0, H_VERSION = 4, H_SIZE = 8, H_HEADER_SIZE = 12, H_COUNTER_DEFS = 16,
                          H_COUNTER_COUNT = 20, H_OBJECT_DEFS = 24, H_OBJECT_COUNT = 28, H_LAST_ID = 32,
                          H_LOCK = 36;

inline constexpr uint32_t kPerfCounterDefSize = 16;
inline constexpr uint32_t C_NUMBER = 0, C_OBJECT = 4, C_KIND = 8, C_OFFSET = 12;

inline constexpr uint32_t kPerfObjectDefSize = 48;
inline constexpr uint32_t O_NUMBER = 0, O_COUNTERS = 4, O_BLOCK_SIZE = 8, O_MAX_INSTANCES = 12, O_IN_USE = 16,
                          O_USED_HEAD = 20, O_FREE_HEAD = 24, O_DATA = 28, O_INSTANCE_SIZE = 32;

inline constexpr uint32_t kPerfInstanceSize = 64;
inline constexpr uint32_t kPerfNameSize = 32;
inline constexpr uint32_t I_NAME = 0, I_NEXT = 32, I_ID = 36, I_OPENS = 40, I_CLOSES = 44, I_COUNTERS = 48;

// Counter kinds.
inline constexpr uint32_t kPerfPlain = 1, kPerfDelta = 2, kPerfTimeStamp = 4;

// The counters the library defines: object 0 without instances (8 the time
// of an emergency, 9 the count of emergencies), object 1 with one instance
// per environment (11 size of the shared-memory area, 12 bytes used, 13
// attached processes, 14 shared-memory manager present).
struct CounterDef {
  uint32_t number;
  uint32_t object;
  uint32_t kind;
  uint32_t offset;
};
inline constexpr CounterDef kCounters[] = {
    {0, 0, kPerfPlain, 0},       {1, 0, kPerfPlain, 4},     {2, 0, kPerfPlain, 8},   {3, 0, kPerfPlain, 12},
    {4, 0, kPerfPlain, 16},      {5, 0, kPerfPlain, 20},    {6, 0, kPerfPlain, 24},  {7, 0, kPerfPlain, 28},
    {8, 0, kPerfTimeStamp, 32},  {9, 0, kPerfDelta, 36},    {10, 0, kPerfPlain, 40}, {11, 1, kPerfPlain, 0},
    {12, 1, kPerfPlain, 4},      {13, 1, kPerfPlain, 8},    {14, 1, kPerfPlain, 12},
};
inline constexpr uint32_t kCounterCount = sizeof kCounters / sizeof kCounters[0];
inline constexpr uint32_t kObject0Counters = 11, kObject1Counters = 4, kObject1Instances = 16;

inline constexpr uint32_t kCounterDefsAt = kPerfHeaderSize;
inline constexpr uint32_t kObjectDefsAt = kCounterDefsAt + kCounterCount * kPerfCounterDefSize;
inline constexpr uint32_t kObject0BlockAt = kObjectDefsAt + 2 * kPerfObjectDefSize;
inline constexpr uint32_t kInstancesAt = (kObject0BlockAt + 4 * kObject0Counters + 15) / 16 * 16;
inline constexpr uint32_t kAreaSize = 4096;
static_assert(kInstancesAt + kObject1Instances * kPerfInstanceSize <= kAreaSize);
static_assert(I_COUNTERS + 4 * kObject1Counters <= kPerfInstanceSize);

// The POSIX name of the area: $KSE_PERFDATA when set (tests, or a second
// set of counters), else "/KELO_PERFORMANCE_DATA.<uid>": one area per user,
// made owner-only.
inline const char* area_name(char* buffer, size_t size) {
  const char* name = getenv("KSE_PERFDATA");
  if (name != nullptr && *name != '\0') {
    snprintf(buffer, size, "%s%s", name[0] == '/' ? "" : "/", name);
  } else {
    snprintf(buffer, size, "/KELO_PERFORMANCE_DATA.%u", static_cast<unsigned>(geteuid()));
  }
  return buffer;
}

// A 32-bit word of the area.
inline uint32_t* word(void* area, uint32_t offset) {
  return reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(area) + offset);
}
inline uint32_t load(void* area, uint32_t offset) { return __atomic_load_n(word(area, offset), __ATOMIC_ACQUIRE); }
inline void store(void* area, uint32_t offset, uint32_t value) {
  __atomic_store_n(word(area, offset), value, __ATOMIC_RELEASE);
}

// Whether an existing area may be used: of this user (or root), open to no
// more than owner and group.
inline bool access_sound(const struct stat& st) {
  return (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & 07777 & ~mode_t{0660}) == 0;
}

// Whether a mapped area of size bytes is one of this layout whose tables
// lie inside it.
inline bool layout_sound(void* area, uint64_t size) {
  return size >= kPerfHeaderSize && load(area, H_MAGIC) == kPerfMagic && load(area, H_SIZE) == size &&
         load(area, H_COUNTER_DEFS) + uint64_t{load(area, H_COUNTER_COUNT)} * kPerfCounterDefSize <= size &&
         load(area, H_OBJECT_DEFS) + uint64_t{load(area, H_OBJECT_COUNT)} * kPerfObjectDefSize <= size;
}

}  // namespace kperf
