// SHA-1 digests through per-process handles and Base64 between strings.
// A handle is an index in the process's table of digest contexts; the table
// starts with three slots and doubles when none is free. Handles outside the
// table or of a freed slot are ignored.
#include "logic/mir/mir/builtins/bi_digest.h"

#include <cstring>

#include "general/lib/al_1/crypt/al_base64.h"
#include "general/lib/al_1/crypt/al_sha.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

namespace {

constexpr int32_t kFirstSlots = 3;
constexpr int32_t kDigestBytes = 20;

void* pool_block(proces_header* proc, int64_t size) {
  if (size <= 0 || size > INT32_MAX) return nullptr;
  return mal_allocater(static_cast<int32_t>(size), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, proc->pool, nullptr);
}

// The context of a handle of the current process, or null.
SecureHashContext* context_of(int32_t handle) {
  proces_header* proc = cpu.proc;
  if (proc == nullptr || proc->sha_table == nullptr || handle < 0 || handle >= proc->sha_slots) return nullptr;
  return static_cast<SecureHashContext*>(proc->sha_table[handle]);
}

// Argument k as text up to its first NUL.
void arg_text(int k, char** text, int32_t* length) {
  *text = nullptr;
  *length = 0;
  if (get_sval(vm_arg(k), text, length, 0) < 0 || *text == nullptr) {
    *text = nullptr;
    *length = 0;
    return;
  }
  *length = static_cast<int32_t>(strnlen(*text, static_cast<size_t>(*length)));
}

// The storage of a string variable that receives bytes, and its length;
// false for anything else.
bool string_target(Symbol* target, char** data, int32_t* room) {
  if ((target->flags & (ARRAY | KIND_MASK)) != STRING && (target->flags & (ARRAY | KIND_MASK)) != PTR_STRING) return false;
  if (target->v.p == nullptr) {
    zero_error_handler(target, "base64");
    return false;
  }
  *data = target->v.p;
  *room = target->length > 0 ? target->length : 0;
  return true;
}

// The free slot with the highest index, after doubling the table when none
// is free (the first new slot is then the one taken); -1 when memory runs
// out.
int32_t free_slot(proces_header* proc) {
  if (proc->sha_table == nullptr) {
    proc->sha_table = static_cast<void**>(pool_block(proc, int64_t{kFirstSlots} * sizeof(void*)));
    if (proc->sha_table == nullptr) return -1;
    proc->sha_slots = kFirstSlots;
    proc_add_end_hook(sha_end_process);
  }
  for (int32_t i = proc->sha_slots - 1; i >= 0; --i)
    if (proc->sha_table[i] == nullptr) return i;
  const int64_t grown = int64_t{proc->sha_slots} * 2;
  auto* table = static_cast<void**>(pool_block(proc, grown * static_cast<int64_t>(sizeof(void*))));
  if (table == nullptr) return -1;
  std::memcpy(table, proc->sha_table, static_cast<size_t>(proc->sha_slots) * sizeof(void*));
  mal_free(proc->sha_table);
  const int32_t first_new = proc->sha_slots;
  proc->sha_table = table;
  proc->sha_slots = static_cast<int32_t>(grown);
  return first_new;
}

int sha_create(int) {
  proces_header* proc = cpu.proc;
  int32_t slot = proc != nullptr ? free_slot(proc) : -1;
  if (slot >= 0) {
    void* context = pool_block(proc, sizeof(SecureHashContext));
    if (context == nullptr)
      slot = -1;
    else
      proc->sha_table[slot] = context;
  }
  ret_lval(slot);
  return RET_LONG;
}

int sha_initialize(int) {
  if (SecureHashContext* c = context_of(get_lval(vm_arg(0)))) SecureHash_Initialize(c);
  return RET_NONE;
}

int sha_add_data(int) {
  if (SecureHashContext* c = context_of(get_lval(vm_arg(0)))) {
    char* text = nullptr;
    int32_t length = 0;
    arg_text(1, &text, &length);
    if (length > 0) SecureHash_AddData(c, text, static_cast<uint32_t>(length));
  }
  return RET_NONE;
}

int sha_compute_output(int) {
  SecureHashContext* c = context_of(get_lval(vm_arg(0)));
  Symbol* buffer = vm_arg(1);
  char* data = nullptr;
  int32_t room = 0;
  if (c != nullptr && string_target(buffer, &data, &room) && room >= kDigestBytes)
    std::memcpy(data, SecureHash_ComputeOutput(c), kDigestBytes);
  ret_lval(kDigestBytes);
  return RET_LONG;
}

int sha_destroy(int) {
  const int32_t handle = get_lval(vm_arg(0));
  if (SecureHashContext* c = context_of(handle)) {
    mal_free(c);
    cpu.proc->sha_table[handle] = nullptr;
  }
  return RET_NONE;
}

// The encoded text goes into the destination only when all of it fits; no
// NUL follows it.
int base64_encode(int) {
  char* text = nullptr;
  int32_t length = 0;
  arg_text(0, &text, &length);
  const int32_t encoded = 4 * ((length + 2) / 3);
  char* data = nullptr;
  int32_t room = 0;
  if (string_target(vm_arg(1), &data, &room) && room >= encoded) Base64Encode(text, length, data, room);
  ret_lval(encoded);
  return RET_LONG;
}

// Characters outside the alphabet are skipped; writing stops when the
// destination is full, and the result counts the bytes written.
int base64_decode(int) {
  char* text = nullptr;
  int32_t length = 0;
  arg_text(0, &text, &length);
  char* data = nullptr;
  int32_t room = 0;
  int32_t written = 0;
  if (string_target(vm_arg(1), &data, &room)) {
    const int32_t decoded = Base64Decode(text != nullptr ? text : "", length, data, room);
    written = decoded < room ? decoded : room;
  }
  ret_lval(written);
  return RET_LONG;
}

}  // namespace

void sha_end_process(proces_header* proc) {
  if (proc == nullptr || proc->sha_table == nullptr) return;
  for (int32_t i = 0; i < proc->sha_slots; ++i)
    if (proc->sha_table[i] != nullptr) mal_free(proc->sha_table[i]);
  mal_free(proc->sha_table);
  proc->sha_table = nullptr;
  proc->sha_slots = 0;
}

const ExecBuiltin digest_builtins_rows[] = {
    {"sha.create", sha_create},         {"sha.initialize", sha_initialize},
    {"sha.add.data", sha_add_data},     {"sha.compute.output", sha_compute_output},
    {"sha.destroy", sha_destroy},       {"base64.encode", base64_encode},
    {"base64.decode", base64_decode},
};
const ExecBuiltinTable digest_builtins = digest_builtins_rows;
