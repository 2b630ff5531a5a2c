// Change checks: per process and list, a record for every registered
// variable, found by the variable's storage address:
//   FIELD      MEANING
//   next       the next record of the list
//   address    the variable's storage (the search key)
//   size       bytes of storage
//   data       size bytes: the value when last checked,
//              then size bytes: the value before that
// Checking compares bytes, so any kind and size of variable works.
#include "logic/mir/mir/vm/vm_change.h"

#include <cstring>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

struct ChangeCheck {
  ChangeCheck* next;
  char* address;
  int32_t size;
  unsigned char data[];  // 2 x size bytes
};

struct ChangeCheckList {
  ChangeCheckList* next;  // the process's next list
  int number;
  ChangeCheck* first;
};

namespace {

constexpr int kRecordFlags = 52;  // tracked, zero-filled, from the process's pool

ChangeCheckList* find_list(proces_header* proc, int number, bool create) {
  for (ChangeCheckList* l = proc->change_checks; l != nullptr; l = l->next)
    if (l->number == number) return l;
  if (!create) return nullptr;
  auto* l = static_cast<ChangeCheckList*>(
      mal_allocater(sizeof(ChangeCheckList), MAL_ID_POOL | MAL_ZERO, proc->pool, nullptr));
  if (l == nullptr) return nullptr;
  l->number = number;
  l->next = proc->change_checks;
  proc->change_checks = l;
  return l;
}

ChangeCheck* find_record(ChangeCheckList* list, const char* address) {
  for (ChangeCheck* r = list->first; r != nullptr; r = r->next)
    if (r->address == address) return r;
  return nullptr;
}

unsigned char* last_copy(ChangeCheck* r) { return r->data; }
unsigned char* previous_copy(ChangeCheck* r) { return r->data + r->size; }

// Where a registered variable's bytes and its record are.
struct Located {
  char* address;
  int32_t size;
  ChangeCheck* record;
};

// The storage and the record of a variable: 0, or the result code.
int locate(proces_header* proc, int number, Symbol* var, ChangeCheck* given, Located* at) {
  if (get_adrs_and_size(var, &at->address, &at->size) != 0) return -3;
  // Without a list nothing is registered.
  ChangeCheckList* list = find_list(proc, number, false);
  if (list == nullptr) return -2;
  at->record = given != nullptr ? given : find_record(list, at->address);
  if (at->record == nullptr) return -2;
  if (at->record->size != at->size) return -4;
  return 0;
}

}  // namespace

int add_change_check(proces_header* proc, int number, Symbol* var, ChangeCheck** record) {
  ChangeCheckList* list = find_list(proc, number, true);
  if (list == nullptr) return -1;
  char* address;
  int32_t size;
  if (get_adrs_and_size(var, &address, &size) != 0) return -3;
  ChangeCheck* r = record != nullptr && *record != nullptr ? *record : find_record(list, address);
  if (r == nullptr) {
    if (size > (INT32_MAX - static_cast<int32_t>(sizeof(ChangeCheck))) / 2) return -1;
    r = static_cast<ChangeCheck*>(
        mal_allocater(static_cast<int32_t>(sizeof(ChangeCheck)) + 2 * size, kRecordFlags, proc->pool, nullptr));
    if (r == nullptr) return -1;
    r->address = address;
    r->size = size;
    ChangeCheck** tail = &list->first;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = r;
  } else if (r->size != size) {
    return -4;
  }
  std::memcpy(last_copy(r), address, static_cast<size_t>(size));
  std::memcpy(previous_copy(r), address, static_cast<size_t>(size));
  if (record != nullptr) *record = r;
  return 0;
}

int drop_change_check(proces_header* proc, int number, Symbol* var) {
  ChangeCheckList* list = find_list(proc, number, false);
  if (list == nullptr) return -1;
  char* address;
  int32_t size;
  if (get_adrs_and_size(var, &address, &size) != 0) return -3;
  for (ChangeCheck** p = &list->first; *p != nullptr; p = &(*p)->next) {
    if ((*p)->address == address) {
      ChangeCheck* r = *p;
      *p = r->next;
      mal_free(r);
      return 0;
    }
  }
  return -2;
}

int validate_change_check(proces_header* proc, int number, Symbol* var, ChangeCheck* given, int keep) {
  Located at;
  if (int rc = locate(proc, number, var, given, &at); rc != 0) return rc;
  auto size = static_cast<size_t>(at.size);
  if (std::memcmp(last_copy(at.record), at.address, size) == 0) return 0;
  if (!keep) {
    std::memcpy(previous_copy(at.record), last_copy(at.record), size);
    std::memcpy(last_copy(at.record), at.address, size);
  }
  return 1;
}

int restore_change_check(proces_header* proc, int number, Symbol* var, ChangeCheck* given) {
  Located at;
  if (int rc = locate(proc, number, var, given, &at); rc != 0) return rc;
  unsigned char* previous = previous_copy(at.record);
  for (int32_t i = 0; i < at.size; ++i) {
    unsigned char c = static_cast<unsigned char>(at.address[i]);
    at.address[i] = static_cast<char>(previous[i]);
    previous[i] = c;
  }
  return 1;
}

int on_change_check(Symbol* var) { return cpu.proc != nullptr ? add_change_check(cpu.proc, 0, var, nullptr) : -1; }
int off_change_check(Symbol* var) { return cpu.proc != nullptr ? drop_change_check(cpu.proc, 0, var) : -1; }
int change_check(Symbol* var, int keep) {
  return cpu.proc != nullptr ? validate_change_check(cpu.proc, 0, var, nullptr, keep) : -1;
}
int cc_not_curr(Symbol* var) { return cpu.proc != nullptr ? restore_change_check(cpu.proc, 0, var, nullptr) : -1; }

namespace {

// The built-ins that leave nothing: the operation on each argument.
int on_each(int argc, int (*op)(Symbol* var), int most) {
  for (int k = 0; k < argc && k < most; ++k) op(vm_arg(k));
  return 5;
}

}  // namespace

int bi_on_change_check(int argc) { return on_each(argc, on_change_check, 1); }
int bi_off_change_check(int argc) { return on_each(argc, off_change_check, 1); }
int bi_not_curr(int argc) { return on_each(argc, cc_not_curr, argc); }

int bi_changed(int argc) {
  int keep = argc > 1 ? get_lval(vm_arg(1)) : 0;
  int32_t result = argc >= 1 ? change_check(vm_arg(0), keep) : -2;
  ret_lval(result);
  return 1;
}
