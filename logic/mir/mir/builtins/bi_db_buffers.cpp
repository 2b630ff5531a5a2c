// A process's table buffers: the entry of each table it uses, with the row
// image, the column variables and the record variable made on first use,
// the client cursor, table ids, db.bind and db.unbind, and the end of all
// of them (and of the open transaction) when the process ends.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_cursor.h"
#include "db/lib/dbc/kdb_row.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/builtins/bi_db_int.h"
#include "logic/mir/mir/builtins/bi_system.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_alloc.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_objid.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

namespace {

const char kSource[] = "bi_db_buffers";

// The last program entry found: (process, entry).
struct {
  proces_header* proc = nullptr;
  PrTable* entry = nullptr;
} cache;

// Maps a record variable to the column block behind it, so that an entry made again for the same
// table finds its variables. The keys are bare symbol addresses: forget_records_of must drop them
// when the process ends.
std::unordered_map<const Symbol*, PrColumns*>& records() {
  static std::unordered_map<const Symbol*, PrColumns*> map;
  return map;
}

// Zero-filled memory from the pool of the process. The callers count on the zeros for the end
// bytes of texts and for table entries that start out free. Sizes beyond 32 bits are refused
// because the allocator takes an int32_t.
void* pool_block(proces_header* proc, int64_t size) {
  if (size <= 0 || size > INT32_MAX) return nullptr;
  return mal_allocater(static_cast<int32_t>(size), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, proc->pool, nullptr);
}

// Rounds up to a multiple of 8: 13 becomes 16, 16 stays 16.
constexpr int64_t align8(int64_t n) { return (n + 7) & ~int64_t{7}; }

// Columns with storage of their own (combined and index columns have none).
bool has_storage(const dd_column* c) { return c->type >= DD_TYPE_B && c->type <= DD_TYPE_M && c->type != DD_TYPE_C; }
bool numeric_double(int type) { return type == DD_TYPE_F || type == DD_TYPE_D; }
bool text_type(int type) { return type == DD_TYPE_S || type == DD_TYPE_M; }

// Bytes of a column's variable storage in the block (dimension pairs
// included).
int64_t block_bytes(const dd_column* c) {
  const bool array = (c->flags & 0x01) != 0 && c->depth > 1;
  if (array) {
    if (text_type(c->type)) return align8(16) + align8(int64_t{c->size} + 1);
    return align8(8) + align8(int64_t{numeric_double(c->type) ? 8 : 4} * c->depth);
  }
  if (text_type(c->type)) return align8(int64_t{c->size} + 1);
  return 0;
}

// The variable named `name` in the process, made when missing; null after
// the run-time error of a variable whose kind differs from its column's.
Symbol* column_variable(proces_header* proc, const char* name, uint32_t column_flags) {
  Symbol* s = sym_hash_find(proc, name);
  if (s != nullptr) {
    sym_reshaped(s);
    // Only the STRING flag decides whether an existing variable fits its column; other flags of
    // the column are simply added to those it has.
    if ((s->flags & STRING) != (column_flags & STRING)) {
      mul_kvs_error("Field (%s,%lo) different from dd (%lo)", name, static_cast<unsigned long>(s->flags),
                    static_cast<unsigned long>(column_flags));
      return nullptr;
    }
    s->flags |= column_flags;
    return s;
  }
  s = new_symbol(proc, proc);
  if (s == nullptr) return nullptr;
  // The name is not copied. It points into the column block, which therefore has to live as long
  // as the symbol.
  s->name = name;
  s->flags = column_flags;
  if (sym_hash_link(proc, s) < 0) return nullptr;
  return s;
}

// Makes the column variables, the record variable and the block of a table
// in the process.
int create_table_vars(dd_table* table, PrTable* entry, proces_header* proc) {
  const int n = table->ncolumns;
  int64_t size = align8(int64_t{8} * n) + align8(sizeof(PrColumns)) + align8(table->int_len + 1);
  for (int i = 0; i < n; ++i) {
    size += block_bytes(&table->columns[i]);
    // Names are counted for columns without storage too, though the second pass skips those, so
    // the sum can exceed what is taken but does not fall short of it.
    size += align8(static_cast<int64_t>(std::strlen(table->columns[i].name)) + 1);
  }
  size += align8(16);  // the record variable's name
  char* block = static_cast<char*>(pool_block(proc, size));
  if (block == nullptr) {
    mul_kvs_error("No memory for the variables of table %s", table->name);
    return -1;
  }
  char* next = block;
  // Hands out the next piece of the block and moves on by a multiple of 8, which keeps each piece
  // aligned for pointers and doubles.
  auto take = [&next](int64_t bytes) {
    char* p = next;
    next += align8(bytes);
    return p;
  };
  auto* cols = reinterpret_cast<PrColumns*>(take(sizeof(PrColumns)));
  cols->proc = proc;
  cols->table = table;
  cols->ncolumns = n;
  cols->vars = reinterpret_cast<Symbol**>(take(int64_t{8} * n));
  cols->record = reinterpret_cast<unsigned char*>(take(table->int_len + 1));
  // Without a default row the image keeps the zeros of the allocation.
  if (table->default_row != nullptr) std::memcpy(cols->record, table->default_row, static_cast<size_t>(table->int_len));
  if (DEBUG_LEVEL & 0x200002 && tracelevel >= 2)
    dbi::trace("\tcreate_symbols for table %s %d table fields (size %d)\n", table->name, n, static_cast<int>(size));
  for (int i = 0; i < n; ++i) {
    dd_column* c = &table->columns[i];
    // Columns without storage keep a null here, so code that walks vars has to expect nulls.
    cols->vars[i] = nullptr;
    if (!has_storage(c)) continue;
    char* name = take(static_cast<int64_t>(std::strlen(c->name)) + 1);
    std::strcpy(name, c->name);
    const bool array = (c->flags & 0x01) != 0 && c->depth > 1;
    Symbol* s = column_variable(proc, name, symflag_of_column_type(c->type, array));
    if (s == nullptr) return -1;
    if (array) {
      s->flags |= BASED | ARRAY;
      if (text_type(c->type)) {
        s->flags |= FIXED;
        // A text array is seen as two dimensions, the elements and the characters in them. With
        // size 30 and depth 3, element is 10 and the pairs are {10, 3} and {1, 10}; dim_end points
        // just past the last pair.
        auto* pairs = reinterpret_cast<DimPair*>(take(16));
        const int32_t element = c->size / c->depth;
        pairs[0] = DimPair{element, c->depth};
        pairs[1] = DimPair{1, element};
        s->ndims = 2;
        s->dim_end = pairs + 2;
        s->length = element;
        char* text = take(int64_t{c->size} + 1);
        // Blanks fill exactly size bytes; the one extra byte taken above stays zero and ends the
        // text.
        std::memset(text, ' ', c->size);
        s->v.p = text;
        s->end = text + c->size;
      } else {
        auto* pairs = reinterpret_cast<DimPair*>(take(8));
        pairs[0] = DimPair{1, c->depth};
        s->ndims = 1;
        s->dim_end = pairs + 1;
        s->length = c->depth;
        const int width = numeric_double(c->type) ? 8 : 4;
        char* data = take(int64_t{width} * c->depth);
        s->v.p = data;
        s->end = data + int64_t{width} * c->depth;
      }
    } else if (text_type(c->type)) {
      s->flags |= BASED | FIXED;
      char* text = take(int64_t{c->size} + 1);
      std::memset(text, ' ', c->size);
      s->v.p = text;
      s->base = text;
      s->end = text + c->size;
      s->length = c->size;
      s->ndims = 1;
    }
    cols->vars[i] = s;
    if (DEBUG_LEVEL & 0x200002) print_loaded_sym(s, "allocated", __FILE__, __LINE__);
  }
  char* rcd_name = take(16);
  std::snprintf(rcd_name, 16, "rcd.t%s", table->name);
  Symbol* rcd = sym_hash_find(proc, rcd_name);
  // A record variable the process already has is reused, and its old flags and storage are
  // replaced below. A new one takes its name from the block, like the column variables.
  if (rcd == nullptr) {
    rcd = new_symbol(proc, proc);
    if (rcd == nullptr || sym_hash_link(proc, (rcd->name = rcd_name, rcd)) < 0) return -1;
  }
  rcd->flags = 0xA64;
  sym_reshaped(rcd);
  // The record variable has no storage of its own: it lies directly over the row image, so a
  // change through the variable changes the image without a copy. The column variables are
  // separate, and need fill_record and extract_fields to move values to and from the image.
  rcd->v.p = reinterpret_cast<char*>(cols->record);
  rcd->base = rcd->v.p;
  rcd->end = rcd->v.p + table->int_len;
  rcd->length = table->int_len;
  rcd->ndims = 1;
  cols->rcd = rcd;
  dbi::register_record(rcd, cols);
  char compnr_name[32];
  std::snprintf(compnr_name, sizeof compnr_name, "%s.%s", table->name, "_compnr");
  // The company variable is only looked up, not made: compnr_var stays null when the process has
  // no variable of that name.
  cols->compnr_var = sym_hash_find(proc, compnr_name);
  entry->columns = cols;
  entry->record = cols->record;
  entry->compnr_var = cols->compnr_var;
  return 0;
}

// Returns a slot whose table is null, adding a block at the head of the list when all are taken.
// The slot counts as free until the caller sets its table, so a second call before that returns
// the same one.
PrTable* free_entry(proces_header* proc) {
  for (PrTableBlock* b = proc->pr_tables; b != nullptr; b = b->next)
    for (PrTable& e : b->entries)
      if (e.table == nullptr) return &e;
  auto* b = static_cast<PrTableBlock*>(pool_block(proc, sizeof(PrTableBlock)));
  if (b == nullptr) return nullptr;
  b->next = proc->pr_tables;
  proc->pr_tables = b;
  return &b->entries[0];
}

bool any_entries(const proces_header* proc) {
  for (PrTableBlock* b = proc->pr_tables; b != nullptr; b = b->next)
    for (PrTable& e : b->entries)
      if (e.table != nullptr) return true;
  return false;
}

// A slave's entry goes to its master, with a copy of its row image in the
// master's memory (the slave's is freed with it) under the cursor.
void hand_over(proces_header* slave, proces_header* master, PrTable* entry) {
  PrTable* to = free_entry(master);
  auto* record = to != nullptr ? static_cast<unsigned char*>(pool_block(master, entry->table->int_len + 1)) : nullptr;
  if (record == nullptr) {
    // Without memory in the master the cursor cannot be handed on, as its row image would vanish
    // with the slave; it is closed instead. A slot found in the master is still free, since its
    // table has not been set.
    kdb_close(entry->cursor);
    return;
  }
  std::memcpy(record, entry->record, static_cast<size_t>(entry->table->int_len));
  dbi::trace(" process %d, Slave: copy pr_table for %s to master %d\n", slave->pid, entry->table->name, master->pid);
  *to = PrTable{};
  to->table = entry->table;
  to->record = record;
  to->cursor = entry->cursor;
  // The cursor still points at the slave's image and must be moved to the copy before the slave's
  // memory goes.
  to->cursor->row = record;
  to->last_error = entry->last_error;
  // The master may have a program entry of its own for this table. Without PR_PROGRAM, and with
  // handed_over set, the copy is not found by a search for the program entry. It has no columns
  // either, because the variables stay with the slave.
  to->flags = static_cast<uint8_t>(entry->flags & ~PR_PROGRAM);
  to->handed_over = 1;
}

}  // namespace

// ---- Entries -------------------------------------------------------------------

PrTable* find_or_creat_pr_table(proces_header* proc, const char* name, int flags) {
  if (proc == nullptr) proc = cpu.proc;
  if (proc == nullptr || name == nullptr) return nullptr;
  dd_table* table = ddtable(name);
  if (table == nullptr) return nullptr;
  if (flags & PR_PROGRAM) {
    if (cache.proc == proc && cache.entry != nullptr && cache.entry->table == table) return cache.entry;
    for (PrTableBlock* b = proc->pr_tables; b != nullptr; b = b->next)
      for (PrTable& e : b->entries)
        if (e.table == table && (e.flags & PR_PROGRAM) && !e.handed_over) {
          cache = {proc, &e};
          return &e;
        }
  }
  PrTable* e = free_entry(proc);
  if (e == nullptr) return nullptr;
  *e = PrTable{};
  e->table = table;
  // PR_NEW_BOUND only steers this call and is not kept in the entry.
  e->flags = static_cast<uint8_t>(flags & ~PR_NEW_BOUND);
  if (flags & PR_PROGRAM) {
    // The variables of a table stay with the process: an entry made again
    // (after db.unbind of the program's entry) takes them as they are.
    char rcd_name[16];
    std::snprintf(rcd_name, sizeof rcd_name, "rcd.t%s", table->name);
    PrColumns* kept = dbi::columns_of_record(sym_hash_find(proc, rcd_name));
    if (kept != nullptr && kept->table == table) {
      e->columns = kept;
      e->record = kept->record;
      e->compnr_var = kept->compnr_var;
    } else if (create_table_vars(table, e, proc) != 0) {
      // Setting the table back to null returns the slot to the free ones; the cache has not been
      // touched yet.
      e->table = nullptr;
      return nullptr;
    } else {
      // Brings fresh variables in line with the row image, which holds the table's default row if
      // there is one. Variables kept from an earlier entry skip this, so their values survive.
      extract_fields(e);
    }
    cache = {proc, e};
  }
  dbi::trace(" process %d find or create pr_table (%08x) '%s' flag %d pr_columns 0x%x rec 0x%x\n", proc->pid,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(e)), table->name, flags,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(e->columns)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(e->record)));
  return e;
}

PrTable* db_table_from_arg(proces_header* proc, Symbol* var) {
  if (var == nullptr || var->name == nullptr || var->name[0] == '\0') {
    kdb_errno = KDB_E_NO_DD;
    return nullptr;
  }
  const int32_t before = kdb_errno;
  // The first character of the variable's name is not part of the table name: a variable "tabc001"
  // stands for table "abc001".
  PrTable* e = find_or_creat_pr_table(proc, var->name + 1, PR_PROGRAM);
  if (e == nullptr) {
    // The dictionary's own code of the failed lookup is not the caller's.
    kdb_errno = before != 0 ? before : KDB_E_BAD_CURSOR;
    return nullptr;
  }
  // The id is stored in the variable so that table_arg can go straight to the entry next time
  // instead of searching by name.
  put_lval(var, pointer_to_id(OBJID_TABLE, e));
  return e;
}

// Accepts null and free entries, which lets free_all_pr_tables pass it every slot. The cursor is
// closed or handed over first, because hand_over still reads the entry's table, record and flags,
// which the last line clears.
void free_pr_table(proces_header* proc, PrTable* entry) {
  if (entry == nullptr || entry->table == nullptr) return;
  if (cache.entry == entry) cache = {};
  if (entry->cursor != nullptr) {
    if (proc->db_kind == 2) {
      // A slave's cursors belong to its master's transaction. When the
      // master has ended there is nobody to take them: close them here.
      if (proces_header* master = dbi::live_master(proc); master != nullptr)
        hand_over(proc, master, entry);
      else
        kdb_close(entry->cursor);
    } else {
      kdb_close(entry->cursor);
    }
  }
  // The column block stays with the process (its variables point into it);
  // it goes with the process's memory.
  dbi::trace(" process %d, free_pr_table for %s\n", proc->pid, entry->table->name);
  *entry = PrTable{};
}

// The order matters: the open transaction is settled while the cursors still exist, then the
// entries are released, then the record map is cleared, and only then are the blocks freed that
// held the entries.
void free_all_pr_tables(proces_header* proc) {
  if (any_entries(proc) && proc->db_session != 0) {
    if (proc->db_kind == 2) {
      // A slave works in its master's transaction, so its end must neither commit nor roll back
      // what the master still has open.
      dbi::trace(" slave process %d (Master %d) Automatic rollback suppressed\n", proc->pid, proc->trans_owner);
    } else {
      // The answer to TRANS_NOT_ACTIVE is read from kdb_errno, so an older error must not be left
      // in it. KDB_E_IN_TRANSACTION leads to an abort, KDB_E_NOT_UPDATED to a commit, 0 to
      // nothing, and other codes are only logged.
      kdb_errno = 0;
      kdb_exec_db(TRANS_NOT_ACTIVE, proc->db_session);
      int action = 0;
      if (kdb_errno == KDB_E_IN_TRANSACTION) {
        vm_display(3, "%s: A not terminated transaction is aborted", proc->session_code);
        log_mesg(kSource, __LINE__, "free_all_pr_tables", 0, "%s: A not terminated transaction is aborted",
                 proc->session_code);
        action = TRANS_ABORT;
      } else if (kdb_errno == KDB_E_NOT_UPDATED) {
        action = TRANS_COMMIT;
      } else if (kdb_errno != 0) {
        log_mesg(kSource, __LINE__, "free_all_pr_tables", 0, "error %d for TRANS_NOT_ACTIVE", kdb_errno);
      }
      if (action != 0) {
        const int rc = kdb_exec_db(action, proc->db_session);
        dbi::trace("System %s on stree %d err %d\n", kdb_db_action(action), proc->db_session, rc != 0 ? kdb_errno : 0);
        if (rc != 0) {
          vm_display(3, "%s: Automatic %s failed (error %d)", proc->session_code,
                     action == TRANS_ABORT ? "rollback" : "commit", kdb_errno);
          log_mesg(kSource, __LINE__, "free_all_pr_tables", 0, "%s: Automatic %s failed (error %d)", proc->session_code,
                   action == TRANS_ABORT ? "rollback" : "commit", kdb_errno);
        }
      }
    }
  }
  for (PrTableBlock* b = proc->pr_tables; b != nullptr; b = b->next)
    for (PrTable& e : b->entries) free_pr_table(proc, &e);
  dbi::forget_records_of(proc);
  for (PrTableBlock* b = proc->pr_tables; b != nullptr;) {
    // The link is read before the block that holds it is freed.
    PrTableBlock* next = b->next;
    mal_free(b);
    b = next;
  }
  proc->pr_tables = nullptr;
  if (cache.proc == proc) cache = {};
}

// Keeps no position between calls: each one walks from the first block until it has passed
// `previous`, then takes the following slot. `previous` must therefore still be a slot of this
// process, or the walk ends with null.
PrTable* file_access_debug(proces_header* proc, PrTable* previous, char* buffer, int size) {
  bool take = previous == nullptr;
  for (PrTableBlock* b = proc != nullptr ? proc->pr_tables : nullptr; b != nullptr; b = b->next)
    for (PrTable& e : b->entries) {
      if (!take) {
        take = &e == previous;
        continue;
      }
      if (e.table == nullptr) return nullptr;
      // The pointer as hexadecimal digits after the "0x" of the line.
      std::snprintf(buffer, static_cast<size_t>(size), "      table name '%s' cursor 0x%" PRIxPTR "\n", e.table->name,
                    reinterpret_cast<uintptr_t>(e.cursor));
      return &e;
    }
  return nullptr;
}

namespace dbi {

const char* table_name(const PrTable* entry) {
  return entry != nullptr && entry->table != nullptr ? entry->table->name : "";
}

// Uses the id held in the variable when it leads to an entry in use; otherwise the variable's name
// decides, and db_table_from_arg stores a new id in it.
PrTable* table_arg(Symbol* var) {
  auto* e = static_cast<PrTable*>(id_to_pointer(OBJID_TABLE, get_lval(var)));
  if (e != nullptr && e->table != nullptr) return e;
  return db_table_from_arg(cpu.proc, var);
}

PrColumns* columns_of_record(const Symbol* sym) {
  auto it = records().find(sym);
  return it != records().end() ? it->second : nullptr;
}
void register_record(Symbol* rcd, PrColumns* columns) { records()[rcd] = columns; }
// Reads the process from the column blocks themselves, so it has to run before the memory of the
// process is released.
void forget_records_of(const proces_header* proc) {
  for (auto it = records().begin(); it != records().end();)
    it = it->second->proc == proc ? records().erase(it) : std::next(it);
}

}  // namespace dbi

// ---- db.bind, db.unbind --------------------------------------------------------

namespace {

using namespace dbi;

// The program gets table id 0 and an error code instead of a run-time error. The code is forced to
// be non-zero, so that a 0 id does not come with "no error".
int bind_failed(const char* table) {
  if (kdb_errno == 0) kdb_errno = KDB_E_BAD_CURSOR;
  log_mesg(kSource, __LINE__, "db.bind", 0, "No table for %s (error %d)", table, kdb_errno);
  store_error(kdb_errno);
  ret_lval(0);
  return kLong;
}

// Binds a new entry with its own cursor to one of two row images: that of the program's entry,
// shared together with its variables, or a buffer the caller passes. The company switch for a
// third argument lasts only until the cursor is open.
int bi_db_bind(int argc) {
  if (check_or_set_transaction_id() != 0) return kNone;
  proces_header* proc = cpu.proc;
  kdb_errno = 0;
  char name[11];
  _get_sval(vm_arg(0), name, sizeof name, SVAL_STRIP | SVAL_NOWARN);
  const char* table = name[0] != '\0' ? name + 1 : name;
  // -1 means that no company switch was made, and restore() then does nothing.
  int previous = -1;
  int flags = PR_NEW_BOUND;
  if (argc >= 3) {
    previous = set_new_compnr(get_lval(vm_arg(2)));
    if (previous < 0) {
      store_error(KDB_E_PERMISSION);
      ret_lval(0);
      return kLong;
    }
    flags |= PR_OWN_CURSOR | PR_COMPANY;
  }
  // Each return after the switch has to call this first, or the process would go on in the other
  // company.
  auto restore = [&] {
    if (previous >= 0) set_new_compnr(previous);
  };
  Symbol* record_var = argc >= 2 ? vm_arg(1) : nullptr;
  char record_name[32];
  std::snprintf(record_name, sizeof record_name, "rcd.%s", name);
  // The program's image is shared when no record is given, when the record variable is the table's
  // own, or when, with a company given, the variable is a plain string with no other flag. For the
  // name "tabc001" the own record is "rcd.tabc001", the same name create_table_vars builds from
  // table "abc001".
  const bool shared = argc == 1 ||
                      (record_var != nullptr && record_var->name != nullptr &&
                       std::strcmp(record_var->name, record_name) == 0) ||
                      (argc == 3 && record_var != nullptr && record_var->flags == STRING);
  PrTable* program = shared ? find_or_creat_pr_table(proc, table, PR_PROGRAM) : nullptr;
  if (shared && program == nullptr) {
    restore();
    return bind_failed(table);
  }
  unsigned char* record = nullptr;
  dd_table* dd = ddtable(table);
  if (dd == nullptr) {
    restore();
    return bind_failed(table);
  }
  if (shared) {
    record = program->record;
  } else {
    char* address = nullptr;
    int32_t size = 0;
    if (record_var == nullptr || get_adrs_and_size(record_var, &address, &size) < 0 || address == nullptr) {
      restore();
      mul_kvs_error("record_buf not defined");
      return kNone;
    }
    // The caller's buffer serves as the row image itself, so it must hold a whole row: with an
    // int_len of 120 a buffer of 100 bytes is refused, while one of 200 is accepted.
    if (dd->int_len > size) {
      restore();
      mul_kvs_error("buffer size error int_len %d length %d", dd->int_len, size);
      return kNone;
    }
    record = reinterpret_cast<unsigned char*>(address);
  }
  PrTable* e = find_or_creat_pr_table(proc, table, flags);
  if (e == nullptr) {
    restore();
    return bind_failed(table);
  }
  e->record = record;
  // Only a shared image has column variables that belong to it. An entry on the caller's own
  // buffer keeps null columns, and the program works on the buffer directly.
  if (shared) {
    e->columns = program->columns;
    e->compnr_var = program->compnr_var;
  }
  if (kdb_open_row(&e->cursor, table, proc->company, record, proc->db_session) != 0) {
    e->cursor = nullptr;
    // Saved at once, so that the policy and the program get the error of the open itself, whatever
    // the calls in between do to kdb_errno.
    const int error = kdb_errno;
    e->last_error = error;
    restore();
    if (db_error_entry(table, proc->company, error, 0, 0, DB_KIND_BIND) != 0) return kNone;
    free_pr_table(proc, e);
    store_error(error);
    ret_lval(0);
    return kLong;
  }
  e->last_error = 0;
  restore();
  int32_t id = pointer_to_id(OBJID_TABLE, e);
  if (id == 0) kdb_errno = KDB_E_MEMORY;
  store_error(kdb_errno);
  ret_lval(id);
  return kLong;
}

// Releases the entry and then its id, and sets the variable to 0 so that it no longer carries the
// old id. The column variables stay with the process, and a later use of the table by name makes
// an entry that takes them over again.
int bi_db_unbind(int /*argc*/) {
  Symbol* var = vm_arg(0);
  const int32_t id = get_lval(var);
  auto* e = static_cast<PrTable*>(id_to_pointer(OBJID_TABLE, id));
  if (e == nullptr) {
    mul_kvs_error("Wrong pr_table pointer passed\n");
    return kNone;
  }
  free_pr_table(cpu.proc, e);
  free_object_id(OBJID_TABLE, id);
  put_lval(var, 0);
  ret_lval(0);
  return kLong;
}

const ExecBuiltin dbbuf_rows[] = {
    {"db.bind", bi_db_bind},
    {"db.unbind", bi_db_unbind},
};

}  // namespace

const ExecBuiltinTable dbbuf_builtins = dbbuf_rows;
