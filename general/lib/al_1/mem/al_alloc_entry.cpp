// Slot tables of the tracked pools: fixed-size records handed out from one
// block, with a chain of free slot numbers kept inside the free slots and
// single blocks of a pool once all slots are taken.
#include <cstring>

#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/mem/al_alloc_int.h"

namespace {

// Slot numbers in the free chain are one byte for tables of up to 255
// slots, else two bytes, most significant first.
int number_width(const MalEntryTable* t) { return t->count <= 255 ? 1 : 2; }

int32_t read_number(const char* slot, int width) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(slot);
  return width == 1 ? s[0] : (s[0] << 8) | s[1];
}

void write_number(char* slot, int width, int32_t number) {
  unsigned char* s = reinterpret_cast<unsigned char*>(slot);
  if (width == 1) {
    s[0] = static_cast<unsigned char>(number);
  } else {
    s[0] = static_cast<unsigned char>(number >> 8);
    s[1] = static_cast<unsigned char>(number);
  }
}

void build_chain(MalEntryTable* t) {
  int width = number_width(t);
  if (t->count > 65535 || t->slot_size < width) mal::bad_free(__LINE__, t, t->id);
  for (int32_t i = 0; i < t->count; ++i)
    write_number(t->first + int64_t{i} * t->slot_size, width, i + 1 < t->count ? i + 2 : 0);
  t->next_free = 1;
}

// An overflow block of a table of id -1 is a tracked block of the default
// pool, so that it can be given back like any other slot.
bool is_overflow_block(const void* slot) {
  MalId* pool = nullptr;
  int32_t owner;
  return mal::check_block(slot, &pool, &owner) && pool == &mal::default_pool;
}

}  // namespace

MalEntryTable* mal_create_entry(int32_t count, int32_t slot_size, int32_t id) {
  if (count <= 0 || slot_size <= 0) return nullptr;
  int64_t bytes = int64_t{count} * slot_size + int64_t{sizeof(MalEntryTable)};
  if (bytes > mal::kMaxRequest) return nullptr;
  int32_t size = static_cast<int32_t>(bytes);
  void* block = id == -1 ? mal_allocater(size, MAL_SYSTEM_POOL | MAL_ZERO, 0, nullptr)
                         : mal_allocater(size, MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, id, nullptr);
  if (!block) return nullptr;
  MalEntryTable* t = static_cast<MalEntryTable*>(block);
  t->first = static_cast<char*>(block) + sizeof(MalEntryTable);
  t->count = count;
  t->slot_size = slot_size;
  t->next_free = -1;
  t->id = id;
  return t;
}

void* mal_new_entry(MalEntryTable* table) {
  if (!table) return nullptr;
  if (table->next_free == -1) build_chain(table);
  if (table->next_free > 0) {
    if (table->next_free > table->count) mal::bad_free(__LINE__, table, table->id);
    char* slot = table->first + int64_t{table->next_free - 1} * table->slot_size;
    int32_t next = read_number(slot, number_width(table));
    if (next > table->count) mal::bad_free(__LINE__, slot, table->id);
    table->next_free = next;
    memset(slot, 0, static_cast<size_t>(table->slot_size));
    return slot;
  }
  if (table->id == -1) return mal_allocater(table->slot_size, MAL_DEFAULT_POOL | MAL_TRACKED | MAL_ZERO, 0, nullptr);
  return mal_allocater(table->slot_size, MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, table->id, nullptr);
}

int mal_free_entry(MalEntryTable* table, void* slot) {
  if (!table || !slot) return 0;
  char* s = static_cast<char*>(slot);
  char* end = table->first + int64_t{table->count} * table->slot_size;
  if (s >= table->first && s < end) {
    int64_t index = (s - table->first) / table->slot_size;
    if ((s - table->first) % table->slot_size != 0 || table->next_free < 0) mal::bad_free(__LINE__, slot, table->id);
    write_number(s, number_width(table), table->next_free);
    table->next_free = static_cast<int32_t>(index + 1);
    return 0;
  }
  if (table->id == -1 && !is_overflow_block(slot)) mal::bad_free(__LINE__, slot, table->id);
  mal_free(slot);
  return 0;
}
