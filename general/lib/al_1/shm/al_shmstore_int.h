// Shared object store, private part: the records of both stores as they lie
// in the shared area (native little-endian words on this machine; the area
// never leaves it), and the helpers both stores share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "general/lib/al_1/shm/al_shmstore.h"

namespace al_store {

struct ShmObjectStore {
  uint32_t reserved0;
  uint32_t nbuckets;
  uint32_t multiplier;
  uint32_t reserved1;
  uint32_t name_table;
  uint32_t package_table;
};
static_assert(sizeof(ShmObjectStore) == 24);

inline constexpr int kPackageBytes = 12;  // 11 characters and a NUL
inline constexpr size_t kMaxKey = 255;    // longer keys are refused

struct ShmObjectEntry {
  uint32_t key;
  uint32_t description;
  char package[kPackageBytes];
  uint32_t object;
  int32_t type;
  uint32_t reserved;
  uint32_t next;
};
static_assert(sizeof(ShmObjectEntry) == 36 && offsetof(ShmObjectEntry, object) == 20 &&
              offsetof(ShmObjectEntry, next) == 32);

inline constexpr int kNameBytes = 32;  // 31 characters and a NUL
inline constexpr int kPageEntries = 256;

struct SdsDeviceNode {
  uint32_t first_page;
  uint32_t next;
  uint32_t device;
  char host[kNameBytes];
};
static_assert(sizeof(SdsDeviceNode) == 44);

struct SdsEntry {
  char name[kNameBytes];
  uint32_t object;
  uint32_t key;  // low 16 bits: the key; high 16 bits: the rest of the inode
  int32_t mtime;
};
static_assert(sizeof(SdsEntry) == 44);

struct SdsPage {
  uint32_t next;
  uint32_t prev;
  uint32_t highest;
  int32_t count;
  SdsEntry entry[kPageEntries];
};
static_assert(sizeof(SdsPage) == 11280);

template <typename T>
inline T* at(uint32_t address) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}
// The 32-bit address of a block, or 0 when it does not lie below 4 GiB.
inline uint32_t address_of(const void* p) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  return a > UINT32_MAX ? 0 : static_cast<uint32_t>(a);
}

void sds_forget();

}  // namespace al_store
