// Object ids: per process and type a table of 128 buckets, each a chain of
// blocks of 8 pointer slots. An id names its bucket, slot position and the
// slot's generation:
//   BITS   MEANING
//   31     0 (ids are positive)
//   24-30  bucket: (address >> 4) mod 128
//   13-23  generation of the slot (11 bits)
//   0-12   position + 1 (position = 8 x block index in the chain + slot)
// A slot's generation starts at the id type and grows by 5 each time the
// slot is freed, so a freed id is refused after the slot is reused, and the
// id of one type never names a live slot of another. A slot whose
// generation would leave 11 bits is retired, never reused.
#include "logic/mir/mir/vm/vm_objid.h"

#include <cstring>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_process.h"

namespace {

constexpr int kBuckets = 128;
constexpr int kSlots = 8;
constexpr int kBucketShift = 24;
constexpr int kGenShift = 13;
constexpr uint32_t kGenMask = 0x7FF;
constexpr uint32_t kPosMask = 0x1FFF;
constexpr int32_t kMaxPosition = static_cast<int32_t>(kPosMask) - 1;
constexpr uint16_t kRetired = 0xFFFF;

struct IdBlock {
  IdBlock* next;
  void* slot[kSlots];
  uint16_t gen[kSlots];
  int32_t used;
};

}  // namespace

struct ObjIdTable {
  IdBlock* bucket[kBuckets];
};

namespace {

void* pool_alloc(proces_header* proc, size_t size) {
  return mal_allocater(static_cast<int32_t>(size), MAL_ID_POOL | MAL_ZERO, proc->pool, nullptr);
}

ObjIdTable* table_of(int type, bool create) {
  proces_header* proc = cpu.proc;
  if (proc == nullptr || type < 0 || type >= OBJID_TYPES) return nullptr;
  if (proc->objid[type] == nullptr && create)
    proc->objid[type] = static_cast<ObjIdTable*>(pool_alloc(proc, sizeof(ObjIdTable)));
  return proc->objid[type];
}

IdBlock* new_block(int type) {
  auto* b = static_cast<IdBlock*>(pool_alloc(cpu.proc, sizeof(IdBlock)));
  if (b != nullptr)
    for (uint16_t& g : b->gen) g = static_cast<uint16_t>(type);
  return b;
}

int32_t make_id(int bucket, int32_t position, uint16_t gen) {
  return static_cast<int32_t>((static_cast<uint32_t>(bucket) << kBucketShift) |
                              (static_cast<uint32_t>(gen) << kGenShift) | static_cast<uint32_t>(position + 1));
}

// The block and slot an id names, when that slot holds a live pointer of the
// id's generation.
bool find_live(int type, int32_t id, IdBlock** block, int* slot) {
  if (id <= 0) return false;
  ObjIdTable* t = table_of(type, false);
  if (t == nullptr) return false;
  auto u = static_cast<uint32_t>(id);
  int bucket = static_cast<int>(u >> kBucketShift);
  auto gen = static_cast<uint16_t>((u >> kGenShift) & kGenMask);
  int32_t position = static_cast<int32_t>(u & kPosMask) - 1;
  if (position < 0) return false;
  IdBlock* b = t->bucket[bucket];
  for (int32_t i = position / kSlots; b != nullptr && i > 0; --i) b = b->next;
  if (b == nullptr) return false;
  int s = position % kSlots;
  if (b->slot[s] == nullptr || b->gen[s] != gen) return false;
  *block = b;
  *slot = s;
  return true;
}

}  // namespace

int32_t pointer_to_id(int type, void* pointer) {
  if (pointer == nullptr) return 0;
  ObjIdTable* t = table_of(type, true);
  if (t == nullptr) return 0;
  int bucket = static_cast<int>((reinterpret_cast<uintptr_t>(pointer) >> 4) % kBuckets);
  IdBlock* free_block = nullptr;
  int free_slot = 0;
  int32_t free_position = 0;
  IdBlock* last = nullptr;
  int32_t position = 0;
  for (IdBlock* b = t->bucket[bucket]; b != nullptr; b = b->next) {
    for (int s = 0; s < kSlots; ++s, ++position) {
      if (b->slot[s] == pointer) return make_id(bucket, position, b->gen[s]);
      if (b->slot[s] == nullptr && b->gen[s] != kRetired && free_block == nullptr) {
        free_block = b;
        free_slot = s;
        free_position = position;
      }
    }
    last = b;
  }
  if (free_block == nullptr) {
    if (position + kSlots - 1 > kMaxPosition) return 0;  // the bucket has no positions left
    IdBlock* b = new_block(type);
    if (b == nullptr) return 0;
    if (last != nullptr)
      last->next = b;
    else
      t->bucket[bucket] = b;
    free_block = b;
    free_slot = 0;
    free_position = position;
  }
  free_block->slot[free_slot] = pointer;
  ++free_block->used;
  return make_id(bucket, free_position, free_block->gen[free_slot]);
}

void* id_to_pointer(int type, int32_t id) {
  IdBlock* b;
  int s;
  return find_live(type, id, &b, &s) ? b->slot[s] : nullptr;
}

int free_object_id(int type, int32_t id) {
  if (id == 0) return 0;
  IdBlock* b;
  int s;
  if (!find_live(type, id, &b, &s)) return 1;
  b->slot[s] = nullptr;
  --b->used;
  uint32_t next = static_cast<uint32_t>(b->gen[s]) + OBJID_TYPES;
  b->gen[s] = next > kGenMask ? kRetired : static_cast<uint16_t>(next);
  return 0;
}
