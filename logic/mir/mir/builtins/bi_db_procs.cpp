// Table fields between processes: get.ref.var and put.ref.var copy the
// primary key of the session's main table between two processes, and
// handle.report.pool links same-named variables of two processes and
// copies, checks and restores them by rows of object ids.
#include <cstring>
#include <unordered_map>

#include "db/lib/dbc/kdb_dd.h"
#include "logic/mir/mir/builtins/bi_db_int.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_change.h"
#include "logic/mir/mir/vm/vm_objid.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

using dbi::kLong;
using dbi::kNone;

int long_result(int32_t value) {
  ret_lval(value);
  return kLong;
}

// The variable of a column in a process: its own variable of that name, or
// the field linked to it.
Symbol* field_of(proces_header* proc, const char* name) {
  if (Symbol* s = search_name(proc, name)) return s;
  return file_field_link(proc, name, nullptr);
}

// Copies the key columns (combined ones part by part) from one process's
// variables to the other's.
void copy_columns(dd_column* const* parts, proces_header* from, proces_header* to) {
  // A null list ends the walk at once, so a combined column's children go through the same loop.
  // For a key of a and a combined column over b and c, the copies are a, b, c; the combined column
  // itself is never copied.
  for (; parts != nullptr && *parts != nullptr; ++parts) {
    dd_column* c = *parts;
    if (c->type == DD_TYPE_C && c->children != nullptr) {
      copy_columns(c->children, from, to);
      continue;
    }
    Symbol* source = field_of(from, c->name);
    Symbol* target = field_of(to, c->name);
    // A column that either process has no variable for is skipped silently, so ref_var can return
    // 0 with part of the key not copied.
    if (source != nullptr && target != nullptr) mv_symbols(target, source);
  }
}

// Both directions share this body and differ only in the order of the processes given to
// copy_columns. The result is -1 for a process that is absent or being destroyed, -2 when no
// table, entry or key can be found, else 0.
int ref_var(bool get) {
  proces_header* self = cpu.proc;
  proces_header* other = get_process(get_lval(vm_arg(0)));
  if (self == nullptr || other == nullptr || other->destroy_phase != 0) return long_result(-1);
  dd_table* mine = self->main_table[0] != '\0' ? ddtable(self->main_table) : nullptr;
  dd_table* theirs = other->main_table[0] != '\0' ? ddtable(other->main_table) : nullptr;
  if (mine == nullptr && theirs == nullptr) return long_result(-2);
  // One process without a main table borrows the other's. When both have one and they differ, mine
  // decides the key for either direction.
  if (mine == nullptr) mine = theirs;
  if (theirs == nullptr) theirs = mine;
  // Both processes must have a program entry for the key's table before any column is looked up in
  // them; nothing has been copied when this fails.
  if (find_or_creat_pr_table(self, mine->name, PR_PROGRAM) == nullptr ||
      find_or_creat_pr_table(other, mine->name, PR_PROGRAM) == nullptr)
    return long_result(-2);
  struct key_desc* key = ::key_desc(mine, 1);
  if (key == nullptr) return long_result(-2);
  if (mine != theirs) dbi::trace("ref.var: main tables %s and %s differ: the primary key of %s is copied %s\n",
                                 mine->name, theirs->name, mine->name, get ? "from child to parent" : "from parent to child");
  if (get)
    copy_columns(key->parts, other, self);
  else
    copy_columns(key->parts, self, other);
  return long_result(0);
}

int bi_get_ref_var(int) { return ref_var(true); }
int bi_put_ref_var(int) { return ref_var(false); }

// The process that owns each variable linked in from another process, so
// that a row whose owner has ended is never used.
std::unordered_map<const Symbol*, int32_t>& linked_owners() {
  static std::unordered_map<const Symbol*, int32_t> owners;
  return owners;
}

// A variable with no recorded owner is returned as it is. One with an owner is returned only while
// that process exists and has not begun to be destroyed.
Symbol* live_other(int32_t id) {
  auto* s = static_cast<Symbol*>(id_to_pointer(OBJID_SYMBOL, id));
  if (s == nullptr) return nullptr;
  auto it = linked_owners().find(s);
  if (it == linked_owners().end()) return s;
  proces_header* owner = get_process(it->second);
  return owner != nullptr && owner->destroy_phase == 0 ? s : nullptr;
}

// Mode 1 links, 2 copies from the other process, 3 copies to it, 4 adds a change check and 5
// restores it. Mode 1 takes the process, the array and then the variables; the other modes take
// just the array, whose ids an earlier mode 1 call has filled.
int bi_handle_report_pool(int argc) {
  const int32_t mode = argc > 0 ? get_lval(vm_arg(0)) : 0;
  if (mode < 1 || mode > 5) return long_result(-1);
  if (mode == 1 && argc < 3) return long_result(-1);
  if (mode != 1 && argc < 2) return long_result(-1);
  Symbol* array = vm_arg(mode == 1 ? 2 : 1);
  if (!(array->flags & symflags::ARRAY) || !(array->flags & symflags::LONG) || array->ndims != 2) return long_result(-2);
  char* base = nullptr;
  int32_t sizes[2] = {};
  if (get_aval(array, &base, symflags::LONG, 2, sizes) != 0) return kNone;
  auto* rows = reinterpret_cast<int32_t*>(base);
  if (sizes[1] != 3) return long_result(-2);
  if (mode == 1) {
    const int count = argc - 3;
    // Each variable needs its own row: five arguments in mode 1 leave 5 - 3 = 2 variables, so the
    // array must be 2 by 3.
    if (sizes[0] != count) return long_result(-2);
    proces_header* other = get_process(get_lval(vm_arg(1)));
    if (other == nullptr || other->destroy_phase != 0) return long_result(-3);
    for (int k = 0; k < count; ++k) {
      Symbol* own = vm_arg(3 + k);
      Symbol* theirs = own->name != nullptr && own->name[0] != '\0' ? field_of(other, own->name) : nullptr;
      int32_t* row = rows + k * 3;
      if (theirs == nullptr) {
        // The zero in row[0] marks the row as unlinked, and the later modes pass over it.
        row[0] = row[1] = 0;
        continue;
      }
      // The owner is recorded here because live_other needs it; linking the same variable again
      // overwrites the entry.
      linked_owners()[theirs] = other->pid;
      row[0] = pointer_to_id(OBJID_SYMBOL, own);
      row[1] = pointer_to_id(OBJID_SYMBOL, theirs);
    }
    return long_result(0);
  }
  for (int k = 0; k < sizes[0]; ++k) {
    int32_t* row = rows + k * 3;
    if (row[0] == 0) continue;
    auto* own = static_cast<Symbol*>(id_to_pointer(OBJID_SYMBOL, row[0]));
    // An id that no longer resolves skips its row without failing the call, so the result is still
    // 0.
    if (own == nullptr) continue;
    switch (mode) {
      case 2:
      case 3: {
        Symbol* theirs = live_other(row[1]);
        if (theirs == nullptr) break;
        if (mode == 2)
          mv_symbols(own, theirs);
        else
          mv_symbols(theirs, own);
        break;
      }
      case 4: {
        ChangeCheck* record = nullptr;
        // The record's id is kept in row[2] because mode 5 finds the record through it in a later
        // call.
        if (add_change_check(cpu.proc, 0, own, &record) >= 0 && record != nullptr)
          row[2] = pointer_to_id(OBJID_SYMBOL, record);
        break;
      }
      default: {
        auto* record = static_cast<ChangeCheck*>(id_to_pointer(OBJID_SYMBOL, row[2]));
        if (record != nullptr && restore_change_check(cpu.proc, 0, own, record) >= 0)
          row[2] = pointer_to_id(OBJID_SYMBOL, record);
        break;
      }
    }
  }
  return long_result(0);
}

const ExecBuiltin dbproc_rows[] = {
    {"get.ref.var", bi_get_ref_var},
    {"put.ref.var", bi_put_ref_var},
    {"handle.report.pool", bi_handle_report_pool},
};

}  // namespace

const ExecBuiltinTable dbproc_builtins = dbproc_rows;
