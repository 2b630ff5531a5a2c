// base.extern and at.base lay a variable over storage another variable owns,
// also one of another process. Such storage goes away with its owner (the
// end of the process, free.mem, or alloc.mem moving it), so every variable
// laid over it is registered here: before the storage goes, the variable
// moves into a copy of the bytes it sees, from its own process's pool. While
// both live they share the storage; a variable that shares another through
// base.extern also follows it when alloc.mem gives it new storage.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/builtins/bi_memory_int.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

using namespace symflags;

// One variable laid over storage it does not own.
struct Share {
  proces_header* borrower;  // the process of sym
  Symbol* sym;              // the variable laid over the storage
  proces_header* owner;     // whose end frees the storage
  const char* start;        // the storage [start, end) at the time
  const char* end;
  Symbol* lender;           // base.extern: the variable it shares; null when it does not follow
  proces_header* lender_proc;
};

std::vector<Share> shares;
proces_header* (*process_lookup)(int32_t pid) = get_process;

bool inside(const Symbol* s, const char* start, const char* end) {
  return s->v.p != nullptr && s->v.p >= start && s->v.p < end;
}

uint32_t value_type(const Symbol* s) { return s->flags & (LONG | DOUBLE | STRING); }
int32_t unit_of(const Symbol* s) { return (s->flags & LONG) ? 4 : (s->flags & DOUBLE) ? 8 : 1; }
bool has_pairs(const Symbol* s) { return (s->flags & ARRAY) && s->ndims > 0 && s->dim_end != nullptr; }
const char* name_of(const Symbol* s) { return s->name != nullptr ? s->name : ""; }
// Argument k is a temporary of the symbol stack (an expression's value),
// which is gone after the call: nothing to keep track of.
bool temporary(int k) { return vm_arg(k) == &cpu.sym_sp[k].tmp; }

// A living process by id (the current one too); a process being destroyed
// is not found, as its storage is about to go.
proces_header* find_process(int32_t pid) {
  proces_header* p = cpu.proc != nullptr && cpu.proc->pid == pid ? cpu.proc : process_lookup ? process_lookup(pid) : nullptr;
  return p != nullptr && p->destroy_phase == PROC_ALIVE ? p : nullptr;
}

// The variable moves into a copy of what it sees of the storage, up to the
// end it knows; without memory it loses its storage (a zero pointer, never
// a dangling one).
void move_to_copy(const Share& s) {
  Symbol* v = s.sym;
  const char* limit = v->end != nullptr && v->end <= s.end ? v->end : s.end;
  const int64_t size = std::max<int64_t>(limit - v->v.p, 1);
  char* copy = static_cast<char*>(mal_allocater(static_cast<int32_t>(size), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO,
                                                s.borrower->pool, nullptr));
  if (copy != nullptr) std::memcpy(copy, v->v.p, static_cast<size_t>(std::max<int64_t>(limit - v->v.p, 0)));
  if (!(v->flags & ARRAY)) v->base = copy;
  v->v.p = copy;
  sym_reshaped(v);
  v->end = copy != nullptr ? copy + size : nullptr;
  // A based variable now owns a block of its own, which alloc.mem may grow
  // and free.mem give back.
  if ((v->flags & BASED) && copy != nullptr) v->flags |= TABLE;
  // Parameters of this process's running calls that share it follow.
  if (s.borrower == cpu.proc) exec_shared_data_changed(v);
}

// Registers sym (of the current process) as laid over the storage
// [address, address + size) of lender in process lender_proc; a variable
// has one entry at most. When lender's storage is itself laid over another
// process's, that process is the owner.
void enter(Symbol* sym, Symbol* lender, proces_header* lender_proc, char* address, int64_t size, bool follows) {
  shares.erase(std::remove_if(shares.begin(), shares.end(), [sym](const Share& s) { return s.sym == sym; }),
               shares.end());
  if (address == nullptr || size <= 0) return;
  Share entry{cpu.proc, sym, lender_proc, address, address + size, follows ? lender : nullptr, lender_proc};
  for (const Share& s : shares)
    if (s.sym == lender && inside(lender, s.start, s.end)) {
      entry.owner = s.owner;
      entry.start = s.start;
      entry.end = s.end;
    }
  // Registering again keeps one.
  proc_add_end_hook(mem_share_process_end);
  shares.push_back(entry);
}

// A variable about to be laid over other storage gives back the block
// alloc.mem gave it, as free.mem does (variables laid over that block keep a
// copy), unless the new storage [start, end) overlaps the block.
void release_own_block(Symbol* v, const char* start, const char* end) {
  if (!(v->flags & TABLE) || v->v.p == nullptr) return;
  char* own = v->v.p;
  if (start != nullptr && start < v->end && end > own) return;
  const char* own_end = v->end;
  mem_share_storage_gone(own, own_end, nullptr);
  mal_free(own);
  v->flags &= ~TABLE;
  v->v.p = nullptr;
  sym_reshaped(v);
  v->end = nullptr;
  exec_shared_block_moved(own, own_end, nullptr);
}

// Whether s is a temporary of the symbol stack, which is gone after its
// call.
bool on_stack(const Symbol* s) {
  const auto* p = reinterpret_cast<const char*>(s);
  return p >= reinterpret_cast<const char*>(cpu.sym_base) && p < reinterpret_cast<const char*>(cpu.sym_end);
}

// sym was just laid over [address, address + size) of lender: every name
// of it in the live calls takes the placement (exec_shared_data_changed),
// and sym is registered unless it is a temporary (argument `temp`). When
// sym is a parameter that shares its actual's data, the actual it was
// first given (which outlives the call and keeps the placement after the
// return) is registered too, so that it moves into a copy when the storage
// goes then.
void lay_and_enter(Symbol* sym, bool temp, Symbol* lender, proces_header* lender_proc, char* address, int64_t size,
                   bool follows) {
  Symbol* root = exec_shared_data_changed(sym);
  if (!temp && sym != lender) enter(sym, lender, lender_proc, address, size, follows);
  if (root != sym && root != lender && !on_stack(root)) enter(root, lender, lender_proc, address, size, follows);
}

// base.extern's sharing: the variable takes the other's storage, end and
// shape (dimension pairs copied into its own, so that it never reads the
// other process's records).
void take_storage(Symbol* b, Symbol* f, char* address, int64_t size) {
  b->v.p = address;
  sym_reshaped(b);
  b->end = address != nullptr ? address + size : nullptr;
  if (b->flags & ARRAY) {
    std::memcpy(sym_dims(b), sym_dims(f), sizeof(DimPair) * static_cast<size_t>(b->ndims));
    b->length = f->length;
  } else {
    b->base = address;
    if ((b->flags & STRING) && (f->flags & STRING) && f->length >= 0)
      b->length = static_cast<int32_t>(std::min<int64_t>(f->length, size));
    else
      b->length = static_cast<int32_t>(size / unit_of(b));
  }
  b->flags &= ~TABLE;
}

// The storage of a variable for sharing: null and 0 without storage.
void storage_of(Symbol* s, char** address, int64_t* size) {
  *address = nullptr;
  *size = 0;
  if (sym_zero_pointer(s) || mem_storage(s, address, size) < 0) {
    *address = nullptr;
    *size = 0;
  }
}

}  // namespace

int mem_storage(Symbol* s, char** address, int64_t* size) {
  int32_t declared = 0;
  if (sym_zero_pointer(s) || get_adrs_and_size(s, address, &declared) < 0 || *address == nullptr) return -1;
  int64_t n =
      (s->flags & POINTER) && !(s->flags & STRING) && s->length > 0 ? int64_t{s->length} * unit_of(s) : declared;
  if (s->end != nullptr && s->end > *address) n = std::min<int64_t>(n, s->end - *address);
  *size = std::max<int64_t>(n, 0);
  return 0;
}

int64_t mem_set_dims(Symbol* var, const int32_t* sizes) {
  DimPair* pairs = sym_dims(var);
  sym_reshaped(var);
  int64_t stride = 1;
  for (int i = var->ndims - 1; i >= 0; --i) {
    pairs[i].stride = static_cast<int32_t>(stride);
    pairs[i].size = sizes[i];
    stride *= sizes[i];
  }
  return stride;
}

void mem_set_process_lookup(proces_header* (*lookup)(int32_t pid)) { process_lookup = lookup; }

int mem_share_count() { return static_cast<int>(shares.size()); }

void mem_share_storage_gone(const char* start, const char* end, const Symbol* lender) {
  for (size_t i = 0; i < shares.size();) {
    const Share& s = shares[i];
    if (s.sym == lender || !inside(s.sym, start, end) || (lender != nullptr && s.lender == lender)) {
      ++i;
      continue;
    }
    move_to_copy(s);
    shares.erase(shares.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void mem_share_follow(Symbol* lender, const char* old_start, const char* old_end) {
  // The variable has storage of its own now.
  shares.erase(std::remove_if(shares.begin(), shares.end(), [lender](const Share& s) { return s.sym == lender; }),
               shares.end());
  if (old_start == nullptr) return;
  char* address = nullptr;
  int64_t size = 0;
  storage_of(lender, &address, &size);
  for (Share& s : shares) {
    if (s.lender != lender || !inside(s.sym, old_start, old_end)) continue;
    take_storage(s.sym, lender, address, size);
    s.owner = s.lender_proc;
    s.start = address;
    s.end = address + size;
    if (s.borrower == cpu.proc) exec_shared_data_changed(s.sym);
  }
}

void mem_share_process_end(proces_header* proc) {
  for (size_t i = 0; i < shares.size();) {
    Share& s = shares[i];
    bool drop = s.borrower == proc;
    if (!drop && s.owner == proc) {
      if (inside(s.sym, s.start, s.end)) move_to_copy(s);
      drop = true;
    }
    if (drop) {
      shares.erase(shares.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // The shared variable goes away; its storage stays with its owner.
    if (s.lender_proc == proc) s.lender = nullptr;
    ++i;
  }
}

// base.extern(pointer variable, name, process id): the variable shares the
// storage of the named variable of that process. 1 found, 0 not found or
// refused. Refused (the type problem) are variables without storage of
// their own to lay over (not a string, pointer or array), value types that
// differ, and an array over anything but an array of as many dimensions:
// their shapes would reach past the storage.
int base_extern(int argc) {
  Symbol* b = vm_arg(0);
  char name[256] = "";
  if (argc > 1) _get_sval(vm_arg(1), name, sizeof name, SVAL_STRIP | SVAL_NOWARN);
  const int32_t pid = argc > 2 ? get_lval(vm_arg(2)) : 0;
  proces_header* p = argc > 2 ? find_process(pid) : nullptr;
  Symbol* f = p != nullptr ? sym_hash_find(p, name) : nullptr;
  if (f == nullptr) {
    mul_kvs_error("Error base_extern %s not found in proces %d", name, pid);
    ret_lval(0);
    return 1;
  }
  const bool arrays_fit =
      !(b->flags & ARRAY) || (has_pairs(b) && has_pairs(f) && b->ndims == f->ndims);
  if (!(b->flags & DATA_MASK) || !(f->flags & DATA_MASK) || value_type(b) != value_type(f) || !arrays_fit) {
    mul_kvs_error("Error base_extern %s failed type problem", name);
    ret_lval(0);
    return 1;
  }
  if (b == f) {
    ret_lval(1);
    return 1;
  }
  char* address = nullptr;
  int64_t size = 0;
  storage_of(f, &address, &size);
  if ((b->flags & ARRAY) && address != nullptr && sym_size(f) > size) {
    // Its shape promises more than its storage holds.
    mul_kvs_error("Error base_extern %s failed type problem", name);
    ret_lval(0);
    return 1;
  }
  release_own_block(b, address, address + size);
  take_storage(b, f, address, size);
  lay_and_enter(b, temporary(0), f, p, address, size, true);
  ret_lval(1);
  return 1;
}

// at.base: the based variable over part of the at variable, from the
// element the at indices address, shaped by the base extents; 0 or -1.
int at_base(int argc) {
  if (argc < 2) {
    mul_kvs_error("base_at: No base 0x%p\n", static_cast<void*>(nullptr));
    ret_lval(-1);
    return 1;
  }
  Symbol* at = vm_arg(0);
  proces_header* at_proc = cpu.proc;
  int first = 1;
  if (!(at->flags & (DATA_MASK | DOUBLE))) {
    // A process id, the name of the at variable there, an argument not read.
    char name[256];
    _get_sval(vm_arg(1), name, sizeof name, SVAL_STRIP | SVAL_NOWARN);
    const int32_t pid = get_lval(at);
    at_proc = find_process(pid);
    at = at_proc != nullptr ? sym_hash_find(at_proc, name) : nullptr;
    if (at == nullptr) {
      mul_kvs_error("Error base_extern %s not found in proces %d", name, pid);
      ret_lval(-1);
      return 1;
    }
    first = 3;
  }
  if (!(at->flags & (STRING | ARRAY))) {
    mul_kvs_error("at_base: at table no array or string or pointer\n");
    ret_lval(-1);
    return 1;
  }
  int32_t indices[4], extents[4];
  int nindices = 0, nextents = 0;
  Symbol* based = nullptr;
  bool too_many = false;
  int based_arg = 0;
  for (int k = first; k < argc && !too_many; ++k) {
    Symbol* a = vm_arg(k);
    if (based == nullptr && (a->flags & (STRING | ARRAY))) {
      based = a;
      based_arg = k;
    } else if (based == nullptr) {
      too_many = nindices == 4;
      if (!too_many) indices[nindices++] = get_lval(a);
    } else {
      too_many = nextents == 4;
      if (!too_many) extents[nextents++] = get_lval(a);
    }
  }
  // The at variable's extents, a string's length first.
  int32_t at_sizes[64] = {}, own_sizes[64] = {};
  const int at_dims = at->ndims > 64 ? 0 : get_dims_4GL_notation(at, at_sizes);
  bool out_of_range = false;
  for (int i = 0; i < nindices && i < at_dims; ++i) out_of_range |= indices[i] < 1 || indices[i] > at_sizes[i];
  if (too_many || based == nullptr || out_of_range) {
    mul_kvs_error("base_at: No base 0x%p\n", static_cast<void*>(nullptr));
    ret_lval(-1);
    return 1;
  }
  if (value_type(at) != value_type(based)) {
    mul_kvs_error("base_at: type mismatch\n");
    ret_lval(-1);
    return 1;
  }
  const int base_dims = based->ndims > 64 || ((based->flags & ARRAY) && !has_pairs(based))
                            ? 0
                            : get_dims_4GL_notation(based, own_sizes);
  if (nextents > base_dims) {
    mul_kvs_error(
        "base_at: wrong element specification of '%s' base_dims - base_dims_buf > no_base_dims (%d > %d) \n",
        name_of(based), nextents, base_dims);
    ret_lval(-1);
    return 1;
  }
  if (nindices > at_dims) {
    mul_kvs_error("base_at: wrong element specification of '%s' at_dims - at_dims_buf > no_at_dims (%d > %d) \n",
                  at->name != nullptr && at->name[0] != '\0' ? at->name : "<unknown>", nindices, at_dims);
    ret_lval(-1);
    return 1;
  }
  if (sym_zero_pointer(at)) {
    zero_error_handler(at, "at.base");
    ret_lval(-1);
    return 1;
  }
  // The base extents: below 0 the rest of the at variable's extent from
  // the index, 0 the based variable's own, missing 1.
  std::vector<int32_t> shape(static_cast<size_t>(base_dims), 1);
  int64_t base_size = (based->flags & STRING) ? 1 : unit_of(based);
  for (int i = 0; i < base_dims; ++i) {
    int32_t e = i < nextents ? extents[i] : 1;
    if (e < 0) e = (i < at_dims ? at_sizes[i] : 1) - (i < nindices ? indices[i] : 1) + 1;
    if (e == 0) e = own_sizes[i];
    shape[static_cast<size_t>(i)] = e;
    base_size = e <= 0 ? 0 : std::min<int64_t>(base_size * e, int64_t{INT32_MAX} + 1);
  }
  // The offset of the addressed element (a string's position first, then
  // the array indices, as set_point takes them).
  std::vector<int32_t> point(static_cast<size_t>(at_dims) + 1, 1);
  for (int i = 0; i < nindices; ++i) point[static_cast<size_t>(i)] = indices[i];
  if (at->flags & STRING) point[static_cast<size_t>(at_dims)] = 0;
  Symbol element{};
  char* address = nullptr;
  int64_t size = 0;
  if (at_dims < 1 || set_point(&element, at, point.data()) != 0 || mem_storage(at, &address, &size) < 0 || element.v.p < address ||
      element.v.p > address + size) {
    mul_kvs_error("Can't put base at in at.base() offset is wrong\n");
    ret_lval(-1);
    return 1;
  }
  const int64_t offset = element.v.p - address;
  const int64_t available = size - offset;
  if (base_size <= 0 || base_size > available) {
    mul_kvs_error("base_at: base_size %d at_size %d\n", static_cast<int>(std::min<int64_t>(base_size, INT32_MAX)),
                  static_cast<int>(available));
    ret_lval(-1);
    return 1;
  }
  release_own_block(based, address, address + size);
  based->v.p = address + offset;
  sym_reshaped(based);
  based->end = address + size;
  based->flags &= ~TABLE;
  if (based->flags & ARRAY) {
    // Declaration order: for a string array the length is the last pair.
    if (based->flags & STRING) std::rotate(shape.begin(), shape.begin() + 1, shape.end());
    const int64_t stride = mem_set_dims(based, shape.data());
    based->length = (based->flags & STRING) ? shape.back() : static_cast<int32_t>(stride);
  } else {
    based->base = address;
    based->length = shape.empty() ? 1 : shape.front();
  }
  lay_and_enter(based, temporary(based_arg), at, at_proc, address, size, false);
  ret_lval(0);
  return 1;
}
