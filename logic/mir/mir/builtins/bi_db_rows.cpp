// The db.* built-ins: row actions with their lock modes, table actions,
// transactions, and the information and check functions over a process's
// table buffers. Every client error goes through the error policy.
#include <cstdio>
#include <cstring>
#include <vector>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_chkres.h"
#include "db/lib/dbc/kdb_cursor.h"
#include "db/lib/dbc/kdb_ddcheck.h"
#include "db/lib/dbc/kdb_perm.h"
#include "db/lib/dbc/kdb_refer.h"
#include "db/lib/dbc/kdb_row.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"
#include "logic/mir/mir/builtins/bi_db_int.h"
#include "logic/mir/mir/builtins/bi_sql.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/proc/retry.h"
#include "logic/mir/mir/prof/prof.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_objid.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace dbi;

namespace {

const char kSource[] = "bi_db";

// The TEST_RETRY state: 0 idle, 1 armed, -1 passed (one for the machine).
int test_retry_state = 0;

int long_result(int32_t value) {
  ret_lval(value);
  return kLong;
}

// After an action: e, the last error, filename$.
void after(PrTable* e, int32_t error) {
  // On success filename$ keeps its earlier value, while the last error is overwritten with 0.
  if (e != nullptr) e->last_error = error;
  store_error(error);
  if (error != 0 && e != nullptr) qput_sval(FILENAME_QID, table_name(e));
}

// A result of -1 means that no company was chosen. open_cursor then uses the process's company,
// and the error paths ask the cursor for the real one.
int company_of(const PrTable* e) {
  if (e->flags & PR_OWN_CURSOR) return -1;
  return e->compnr_var != nullptr ? get_lval(e->compnr_var) : -1;
}

// Opens the entry's cursor on first use: 0, or the error code. A failed
// open is judged with `action` as the operation (0 for row actions, which
// then take the plain path).
int open_cursor(PrTable* e, int compnr, int kind, int action, bool* left) {
  *left = false;
  // The cursor stays in the entry after the first open, so later actions on the same entry come
  // back from here and their company number goes to the client call instead.
  if (e->cursor != nullptr) return 0;
  proces_header* p = cpu.proc;
  // An entry with this flag has to come with its cursor already set; none is opened for it, and
  // the error policy is not consulted.
  if (e->flags & PR_OWN_CURSOR) {
    kdb_errno = KDB_E_BAD_CURSOR;
    log_mesg(kSource, __LINE__, "row.action", 0, "No cursor for %s (error %d)", table_name(e), kdb_errno);
    return KDB_E_BAD_CURSOR;
  }
  if (kdb_open_row(&e->cursor, e->table->name, compnr == -1 ? p->company : compnr, e->record, p->db_session) != 0) {
    e->cursor = nullptr;
    // The code is saved before the error policy runs, so that the value returned does not depend
    // on what happens to kdb_errno there. The policy's non-zero answer sets left, which tells the
    // caller to return kNone instead of this code.
    const int error = kdb_errno;
    e->last_error = error;
    *left = db_error_entry(e->table->name, compnr == -1 ? p->company : compnr, error, action, 0, kind) != 0;
    return error;
  }
  return 0;
}

// The profiler's record around an action.
struct Profile {
  bool on;
  const char* label;
  explicit Profile(const char* l) : on((cpu.run_flags & PROFILED) != 0), label(l) {
    if (on) sys_b_auto_on();
  }
  ~Profile() {
    if (on) sys_b_auto_off("%s%s", label, label);
  }
};

// ---- Row actions ---------------------------------------------------------------

int do_row_action(int argc, int base) {
  Symbol* arg = vm_arg(0);
  // The table lookup reports its failure through kdb_errno, so an older value must be cleared
  // first or it would be returned as this call's error.
  kdb_errno = 0;
  PrTable* e = table_arg(arg);
  if (e == nullptr) {
    const int error = kdb_errno;
    store_error(error);
    return long_result(error);
  }
  int mode = 0;
  int32_t flags = 0;
  if (argc >= 2) mode = get_lval(vm_arg(1));
  if (argc >= 3) flags = get_lval(vm_arg(2));
  // With the bypass on, the flag is added to whatever the program passed, so its own flags are
  // still in force.
  if (error_bypass() != 0) flags |= DBF_RETURN_ALL;
  // The base action's twin in the lock mode (the base itself when its
  // family has none in that mode, or for a mode that is none).
  const int action = kdb_row_twin(base, mode);
  // The comparison relies on the numeric order of the action constants: a base from DB_DELETE
  // upwards counts as an update, as does a read in locked or delayed mode. The result only decides
  // about the bonus ticks at the end.
  const bool update = mode == KDB_MODE_LOCKED || mode == KDB_MODE_DELAYED || base >= DB_DELETE;
  Profile profile(table_name(e));
  reset_kdb_msg();
  if (check_or_set_transaction_id() != 0) return kNone;
  // Only the idle state is armed. After a passed test the state is -1, which stops further
  // buffered actions from arming it again before the commit has succeeded.
  if (check_test_retry() != 0 && test_retry_state == 0 &&
      (action == DB_DELETE_BUFFERED || action == DB_INSERT_BUFFERED || action == DB_UPDATE_BUFFERED))
    test_retry_state = 1;
  // Cleared a second time because the transaction and retry checks above run after the first
  // reset.
  kdb_errno = 0;
  int compnr = company_of(e);
  bool left = false;
  int error = open_cursor(e, compnr, DB_KIND_ROW, 0, &left);
  if (left) return kNone;
  if (error == 0) {
    const int32_t request = type_commu_row_action(action);
    // The request bits decide the flow of data: a keyed action needs the record filled from the
    // variables before the call, and a returning action has its row unpacked into the variables
    // afterwards, but only when it succeeded.
    if (request & KDB_ROW_KEYED) fill_record(e);
    // A buffered action whose flags ask for an error to be reported here
    // is sent at once: buffered, its error would come back at the commit,
    // judged without the flags, and retried instead.
    const bool buffered =
        action == DB_DELETE_BUFFERED || action == DB_INSERT_BUFFERED || action == DB_UPDATE_BUFFERED;
    const int32_t send = buffered && (flags & (DBF_REPORT_111 | DBF_REPORT_100 | DBF_REPORT_201)) ? KDB_SEND_NOW : 0;
    const int rc = kdb_exec_row(e->cursor, action, flags | send, compnr);
    error = rc != 0 ? kdb_errno : 0;
    // the trace's arguments cost a call each: only looked up when tracing
    if (tracing())
      trace("%s on %s stree %d err %d\n", kdb_row_action(action), table_name(e), cpu.proc->db_session, error);
    if (error != 0) {
      if (compnr == -1) compnr = kdb_compnr_from_cursor(e->cursor);
      // A non-zero answer from the policy means that control has gone elsewhere, so no value is
      // returned and the entry's last error is left alone. With a zero answer the code goes on to
      // the program as the result.
      if (db_error_entry(table_name(e), compnr, error, action, flags, DB_KIND_ROW) != 0) return kNone;
    } else if (request & KDB_ROW_RETURNS) {
      extract_fields(e);
    }
  }
  after(e, error);
  // These ticks are added even when the action failed with an error that was handed back;
  // do_transaction takes them away at a commit or abort.
  if (update) add_bonus_ticks();
  return long_result(error);
}

// Each built-in gets its own function because the table at the end holds plain function pointers,
// which cannot carry the base action.
#define ROW_BUILTIN(fn, base) \
  int fn(int argc) { return do_row_action(argc, base); }
ROW_BUILTIN(bi_db_first, DB_FIRST)
ROW_BUILTIN(bi_db_last, DB_LAST)
ROW_BUILTIN(bi_db_next, DB_NEXT)
ROW_BUILTIN(bi_db_prev, DB_PREV)
ROW_BUILTIN(bi_db_gt, DB_GT)
ROW_BUILTIN(bi_db_ge, DB_GE)
ROW_BUILTIN(bi_db_eq, DB_EQ)
ROW_BUILTIN(bi_db_curr, DB_CURR)
ROW_BUILTIN(bi_db_lt, DB_LT)
ROW_BUILTIN(bi_db_le, DB_LE)
ROW_BUILTIN(bi_db_delete, DB_DELETE)
ROW_BUILTIN(bi_db_insert, DB_INSERT)
ROW_BUILTIN(bi_db_update, DB_UPDATE)
#undef ROW_BUILTIN

int bi_db_check_row_changed(int /*argc*/) { return do_row_action(1, DB_CHECK_ROW_CHANGED); }

// ---- Table actions -------------------------------------------------------------

int do_table_action(int argc, int action) {
  kdb_errno = 0;
  PrTable* e = table_arg(vm_arg(0));
  if (e == nullptr) {
    const int error = kdb_errno;
    store_error(error);
    return long_result(error);
  }
  int compnr = -1;
  int32_t argument = 0;
  // The place of the company number depends on the action, and a missing one stays -1. Create and
  // lock take it as the second argument, while index, order and clear actions take it as the
  // third, after their own argument.
  switch (action) {
    case TBL_CREATE_INDEX:
    case TBL_DROP_INDEX:
    case TBL_CHANGE_ORDER:
      if (argc >= 2) argument = get_lval(vm_arg(1));
      if (argc >= 3) compnr = get_lval(vm_arg(2));
      break;
    case TBL_NR_ROWS:
      // The second argument of this action is where the count is stored, so it is not read as
      // input here.
      if (argc >= 3) compnr = get_lval(vm_arg(2));
      break;
    case TBL_CLEAR:
      if (argc >= 2) argument = get_lval(vm_arg(1));
      if (argc >= 3) compnr = get_lval(vm_arg(2));
      break;
    case TBL_CREATE:
    case TBL_LOCK:
      if (argc >= 2) compnr = get_lval(vm_arg(1));
      break;
    case TBL_DROP:
      if (argc >= 2) {
        const int32_t v = get_lval(vm_arg(1));
        // The second argument has two meanings, told apart by size. A value of 570 is taken as the
        // company; 4096 is taken as the action's argument, and the company is then read from the
        // third place if given.
        if (v < 1000) {
          compnr = v;
        } else {
          argument = v;
          if (argc >= 3) compnr = get_lval(vm_arg(2));
        }
      }
      break;
    default: break;
  }
  Profile profile(table_name(e));
  reset_kdb_msg();
  if (check_or_set_transaction_id() != 0) return kNone;
  kdb_errno = 0;
  bool left = false;
  if (e->cursor == nullptr) {
    // Unlike a row action, this passes the real action on, so a failed open is judged as a failure
    // of that table action.
    const int error = open_cursor(e, compnr, DB_KIND_TABLE, action, &left);
    if (left) return kNone;
    if (error != 0) {
      after(e, error);
      return long_result(error);
    }
  } else if (e->flags & PR_OWN_CURSOR) {
    // A cursor supplied with the entry overrides the company number in the call; the error path
    // then reads the company from that cursor.
    compnr = -1;
  }
  // The argument is passed by address because it works both ways: it carries the option in, and
  // for a row count it carries the number out.
  const int rc = kdb_exec_table(e->cursor, action, &argument, compnr);
  const int error = rc != 0 ? kdb_errno : 0;
  trace("%s on %s stree %d err %d\n", kdb_table_action(action), table_name(e), cpu.proc->db_session, error);
  if (error != 0) {
    if (compnr == -1) compnr = kdb_compnr_from_cursor(e->cursor);
    if (db_error_entry(table_name(e), compnr, error, action, 0, DB_KIND_TABLE) != 0) return kNone;
  }
  after(e, error);
  // The count is stored only after success, so the program's variable keeps its value when the
  // action fails.
  if (error == 0 && action == TBL_NR_ROWS && argc >= 2) put_lval(vm_arg(1), argument);
  return long_result(error);
}

int bi_db_create_index(int argc) { return do_table_action(argc, TBL_CREATE_INDEX); }
int bi_db_drop_index(int argc) { return do_table_action(argc, TBL_DROP_INDEX); }
int bi_db_change_order(int argc) { return do_table_action(argc, TBL_CHANGE_ORDER); }
int bi_db_create_table(int argc) { return do_table_action(argc, TBL_CREATE); }
int bi_db_clear_table(int argc) { return do_table_action(argc, TBL_CLEAR); }
int bi_db_drop_table(int argc) { return do_table_action(argc, TBL_DROP); }
int bi_db_lock_table(int argc) { return do_table_action(argc, TBL_LOCK); }
int bi_db_nr_rows(int argc) { return do_table_action(argc, TBL_NR_ROWS); }

// ---- Transactions --------------------------------------------------------------

// TEST_RETRY at a commit: 0 to commit, 1 when the process left (jumped or
// raised).
int test_retry_commit() {
  // The test makes the commit fail on purpose until the retry level reaches the wanted number.
  // With a test value of 3, levels 0, 1 and 2 roll back and jump, and level 3 goes through to the
  // real commit.
  const int level = level_of_retry_point(1);
  const int test = check_test_retry();
  if (level < 0) {
    char text[128];
    std::snprintf(text, sizeof text, "No retry point specified TEST_RETRY (%d)\n", test);
    log_mesg(kSource, __LINE__, "DB error", 1, "%s", text);
    mul_kvs_error("%s", text);
    return 1;
  }
  if (level < test) {
    trace("RetryPointCount %d test_retry %d\n", level, test);
    // The rollback must come before the jump, or the repeated code would run on top of the work
    // already done in this transaction.
    if (kdb_exec_db(TRANS_ABORT, cpu.proc->db_session) != 0) {
      mul_kvs_error("%s: Automatic rollback for retry.point failed (error %d %s)", cpu.proc->session_code, kdb_errno,
                    kdberrorstr(kdb_errno));
      return 1;
    }
    if (jump_to_retry_point(0, 1) != 0) {
      log_mesg(kSource, __LINE__, "DB error", 1, "Retry failed during TEST_RETRY (%d)", level);
      mul_kvs_error("Retry failed during TEST_RETRY (%d)", level);
    }
    // The result is 1 even when the jump failed: an error has been raised and the transaction is
    // already rolled back, so the caller must not go on to commit.
    return 1;
  }
  reset_level_of_retry_point(1);
  // Marks the test as passed without making it idle, so actions before the commit succeeds do not
  // arm it again. do_transaction sets it back to 0 after that commit.
  test_retry_state = -1;
  return 0;
}

int do_transaction(int action) {
  Profile profile(action == TRANS_COMMIT ? "commit  " : "abort   ");
  reset_kdb_msg();
  if (check_or_set_transaction_id() != 0) return kNone;
  proces_header* p = cpu.proc;
  // A process of kind 2 does not end the transaction itself: its commit and abort report success
  // without reaching the client. Setting it read-only is still carried out.
  if (p->db_kind == 2 && action != TRANS_SET_READONLY) {
    trace(action == TRANS_COMMIT ? "Global Transaction (slave) commit suppressed\n"
                                 : "Global Transaction (slave) abort suppressed\n");
    return long_result(0);
  }
  // The order of the tests matters, because test_retry_commit has effects: it may roll back and
  // jump, so it runs only for a commit with the test set and armed.
  if (action == TRANS_COMMIT && check_test_retry() != 0 && test_retry_state > 0 && test_retry_commit() != 0)
    return kNone;
  kdb_errno = 0;
  const int rc = kdb_exec_db(action, p->db_session);
  const int error = rc != 0 ? kdb_errno : 0;
  trace("%s stree %d err %d\n", kdb_db_action(action), p->db_session, error);
  if (error != 0 && db_error_entry(nullptr, -1, error, action, 0, DB_KIND_TRANSACTION) != 0) return kNone;
  // An abort or a failed commit leaves the retry level and the saved SQL restart point as they
  // were, since the work since that point still has to be repeated.
  if (error == 0 && action == TRANS_COMMIT) {
    // the SQL statements with a retry clause start again from here
    mir_sql_save_retry();
    reset_level_of_retry_point(1);
    if (test_retry_state == -1) test_retry_state = 0;
  }
  store_error(error);
  // This is also reached after an error that the policy handed back, so a failed commit or abort
  // gives up the bonus ticks too.
  if (action != TRANS_SET_READONLY) del_bonus_ticks();
  return long_result(error);
}

int bi_commit_transaction(int) { return do_transaction(TRANS_COMMIT); }
int bi_abort_transaction(int) { return do_transaction(TRANS_ABORT); }
int bi_set_transaction_readonly(int) { return do_transaction(TRANS_SET_READONLY); }

int bi_db_transaction_is_on(int) {
  proces_header* p = cpu.proc;
  if (p == nullptr || p->db_kind == 2) return long_result(0);
  if (check_or_set_transaction_id() != 0) return kNone;
  kdb_errno = 0;
  // The return code is ignored because the error is the answer: KDB_E_IN_TRANSACTION means that a
  // transaction is on. For that reason it is not passed to the error policy or stored as an error.
  kdb_exec_db(TRANS_NOT_ACTIVE, p->db_session);
  return long_result(kdb_errno == KDB_E_IN_TRANSACTION ? 1 : 0);
}

int bi_db_set_transaction(int) {
  // Kind 2 is left alone here and in the opposite setting below, so a process taking part in a
  // global transaction cannot switch itself out of it.
  if (cpu.proc != nullptr && cpu.proc->db_kind != 2) cpu.proc->db_kind = 0;
  return kNone;
}
int bi_db_set_notransaction(int) {
  if (cpu.proc != nullptr && cpu.proc->db_kind != 2) cpu.proc->db_kind = 1;
  return kNone;
}
int bi_db_set_child_transaction(int) {
  if (cpu.proc != nullptr) cpu.proc->global_trans = get_lval(vm_arg(0)) != 0 ? 1 : 0;
  check_or_set_transaction_id();
  return kNone;
}
int bi_db_schedule(int) {
  for (int i = 0; i < 3; ++i) kdb_schedule();
  return kNone;
}
int bi_db_max_retry(int) { return long_result(max_retry_setting()); }

// ---- Information and checks -----------------------------------------------------

int bi_db_error(int argc) {
  if (argc == 0) return long_result(cpu.proc != nullptr ? cpu.proc->db_error : 0);
  if (argc > 1) {
    mul_kvs_error("Argument problem in db_error");
    return kNone;
  }
  // With an argument the code comes from that table entry, as its last action left it, and not
  // from the process. An id that does not resolve gives -1, without an error being raised.
  auto* e = static_cast<PrTable*>(id_to_pointer(OBJID_TABLE, get_lval(vm_arg(0))));
  return long_result(e != nullptr ? e->last_error : -1);
}

int bi_db_error_message(int) {
  const char* m = get_kdb_msg();
  s_assign_top(m != nullptr ? m : "", -1);
  return kString;
}

int bi_db_detail_error(int argc) {
  const char* table = nullptr;
  const char* extra = nullptr;
  int compnr = -1;
  const int session = cpu.proc != nullptr ? cpu.proc->db_session : 0;
  // The detail is asked for only when the session has a transaction; otherwise the code is -1.
  int code = kdb_get_trans_by_id(session) != nullptr ? kdb_get_detail_error(&table, &compnr, &extra, session) : -1;
  // Without a positive code the outputs are reset, so the program gets empty strings and company
  // -1 and not whatever the call may have left in them.
  if (code <= 0) {
    table = extra = nullptr;
    compnr = -1;
  }
  if (argc >= 1) put_sval(vm_arg(0), table != nullptr ? table : "", -1);
  if (argc >= 2) put_lval(vm_arg(1), static_cast<int16_t>(compnr));
  if (argc >= 3) put_sval(vm_arg(2), extra != nullptr ? extra : "", -1);
  return long_result(code);
}

int bi_db_check_row_domains(int argc) {
  PrTable* e = table_arg(vm_arg(0));
  if (e == nullptr) return long_result(-1);
  fill_record(e);
  // The record is filled from the variables just before, so the check sees their present values.
  // The answer is a column that fails, or null when all pass, which becomes result 0 and an empty
  // name.
  const char* column = kdb_domain_check(e->table, e->record);
  if (argc >= 2) put_sval(vm_arg(1), column != nullptr ? column : "", -1);
  return long_result(column != nullptr ? KDB_E_OUT_OF_RANGE : 0);
}

int bi_db_set_to_default(int) {
  PrTable* e = table_arg(vm_arg(0));
  if (e == nullptr || e->record == nullptr) return long_result(-1);
  // A table without a default row keeps its record contents; the variables are then simply
  // refreshed from the record.
  if (e->table->default_row != nullptr)
    std::memcpy(e->record, e->table->default_row, static_cast<size_t>(e->table->int_len));
  extract_fields(e);
  return long_result(0);
}

int db_extract(bool to_columns) {
  Symbol* var = vm_arg(0);
  const int32_t id = get_lval(var);
  if (id == -1) {
    trace("db_extract: Invalid Table Id (-1) specified (Table %s)\n", var->name != nullptr ? var->name : "");
    return long_result(-1);
  }
  PrTable* e = table_arg(var);
  if (e == nullptr) return long_result(-1);
  // An entry with its own column variables is converted directly. One without them holds just a
  // record, so the variables of the program's entry for the same table are used below.
  if (e->columns != nullptr) {
    to_columns ? extract_fields(e) : fill_record(e);
    return long_result(0);
  }
  PrTable* program = find_or_creat_pr_table(nullptr, e->table->name, PR_PROGRAM);
  if (program == nullptr) {
    trace("db_extract Dest tabel %s not found\n", e->table->name);
    return long_result(-2);
  }
  unsigned char* saved = program->record;
  // The program entry borrows this entry's record for the length of one conversion, so the data
  // moves between this record and the program's variables. The pointer must be put back, or later
  // actions on the program entry would work in the wrong buffer.
  program->record = e->record;
  to_columns ? extract_fields(program) : fill_record(program);
  program->record = saved;
  return long_result(0);
}
int bi_db_record_to_columns(int) { return db_extract(true); }
int bi_db_columns_to_record(int) { return db_extract(false); }

// The (offset + 1, size, type) triples of a key's parts, combined parts
// depth first; false when the array ran out.
bool index_triples(dd_column* const* parts, int32_t* out, int32_t room, int32_t* written) {
  for (; *parts != nullptr; ++parts) {
    dd_column* c = *parts;
    if (c->type == DD_TYPE_C && c->children != nullptr) {
      // The count is shared through the recursion, so the children's triples continue right after
      // those already written, and a shortage at any depth stops the whole walk.
      if (!index_triples(c->children, out, room, written)) return false;
      continue;
    }
    // Room is counted in array elements, not triples: with 7 elements and 2 triples written, 7 - 6
    // = 1 is left, which is too little for a third.
    if (room - *written * 3 < 3) return false;
    int32_t* at = out + *written * 3;
    at[0] = c->offset + 1;
    at[1] = c->size;
    at[2] = c->type;
    ++*written;
  }
  return true;
}

}  // namespace

// Shared with rdi.index: the triples of key `number` into a long array;
// -1 no table, -2 no key; else the number of triples.
int db_index_info(const dd_table* table, int number, Symbol* array, int32_t* duplicates, int32_t* active) {
  if (table == nullptr) return -1;
  // The range is tested before the lookup, so a number below 1 or above the table's key count
  // gives -2 without asking for a key.
  struct key_desc* key = number >= 1 && number <= table->nkeys ? ::key_desc(table, number) : nullptr;
  if (key == nullptr) return -2;
  char* base = nullptr;
  int32_t sizes[4] = {};
  if (get_aval(array, &base, symflags::LONG, 1, sizes) != 0) return -3;
  int32_t written = 0;
  // A short array is reported but is not an error for the caller: the triples that fitted stay in
  // the array, and the result is their number and not that of the whole key.
  if (!index_triples(key->parts, reinterpret_cast<int32_t*>(base), sizes[0], &written))
    vm_display(3, "%s", "Not enough space to store index information");
  *duplicates = key->duplicates;
  *active = key->active;
  return written;
}

namespace {

int bi_db_indexinfo(int argc) {
  PrTable* e = table_arg(vm_arg(0));
  if (e == nullptr) return long_result(-1);
  int32_t duplicates = 0, active = 0;
  const int n = db_index_info(e->table, get_lval(vm_arg(1)), vm_arg(2), &duplicates, &active);
  // The value -3 is internal and means that the array could not be used; the program gets no
  // result for it, while -1 and -2 are passed on.
  if (n == -3) return kNone;
  if (n < 0) return long_result(n);
  if (argc >= 4) put_lval(vm_arg(3), n);
  if (argc >= 5) put_lval(vm_arg(4), duplicates);
  if (argc >= 6) put_lval(vm_arg(5), active);
  return long_result(0);
}

int bi_db_nr_indices(int) {
  PrTable* e = table_arg(vm_arg(0));
  if (e == nullptr) return long_result(-1);
  put_lval(vm_arg(1), e->table->nkeys);
  return long_result(0);
}

int bi_db_row_length(int) {
  PrTable* e = table_arg(vm_arg(0));
  if (e == nullptr) return long_result(-1);
  put_lval(vm_arg(1), e->table->int_len);
  return long_result(0);
}

int bi_db_check_row_dlocked(int) {
  PrTable* e = table_arg(vm_arg(0));
  if (e == nullptr) return long_result(-1);
  if (check_or_set_transaction_id() != 0) return kNone;
  int compnr = company_of(e);
  bool left = false;
  if (open_cursor(e, compnr, DB_KIND_ROW, 0, &left) != 0) return left ? kNone : long_result(-1);
  const dd_table* t = e->table;
  dd_column* dlock = ddcolumn_by_ddtable(t, "_dlock");
  if (e->columns != nullptr) {
    // The row is looked up by its primary key, so a zeroed image is built with just the key parts
    // taken from the variables. The entry's own record is not changed this way.
    std::vector<unsigned char> image(static_cast<size_t>(t->int_len), 0);
    struct key_desc* key = ::key_desc(t, 1);
    for (dd_column** part = key != nullptr ? key->parts : nullptr; part != nullptr && *part != nullptr; ++part) {
      dd_column* c = *part;
      dd_column* const single[2] = {c, nullptr};
      // A plain column is wrapped in a null-ended list of one, so that it and the children of a
      // combined column go through the same loop.
      dd_column* const* list = c->type == DD_TYPE_C && c->children != nullptr ? c->children : single;
      for (; *list != nullptr; ++list) {
        // The position in the table's column array is also the index of the column's variable. The
        // range test comes before the access because the entry may have fewer variables than the
        // table has columns.
        const int index = static_cast<int>(*list - t->columns);
        if (index >= 0 && index < e->columns->ncolumns && e->columns->vars[index] != nullptr)
          fill_buffer_with_column_value(*list, e->columns->vars[index], image.data() + (*list)->offset);
      }
    }
    const int32_t result = kdb_check_row_dlocked(e->cursor, image.data(), compnr);
    // A result of 0 or more is also stored in the variable of the _dlock column, so that the
    // program's copy of the row agrees with the answer; a negative one leaves it alone.
    if (result >= 0 && dlock != nullptr) {
      const int index = static_cast<int>(dlock - t->columns);
      if (index >= 0 && index < e->columns->ncolumns && e->columns->vars[index] != nullptr)
        put_lval(e->columns->vars[index], result);
    }
    return long_result(result);
  }
  // Without column variables the entry's record serves as both the key source and the place where
  // the new lock value is put.
  const int32_t result = kdb_check_row_dlocked(e->cursor, e->record, compnr);
  if (result >= 0) put_dlock_in_row(t, e->record, result);
  return long_result(result);
}

// Whether the current row may be deleted (1) or updated (2) while other
// tables refer to it: 0 free, 1 restricted (argument 3 gets the table's
// restriction message), -1 on failure.
int bi_db_check_restricted(int argc) {
  Symbol* var = vm_arg(0);
  kdb_errno = 0;
  PrTable* e = table_arg(var);
  if (e == nullptr) {
    log_mesg(kSource, __LINE__, "check_restricted", 0, "find_or_creat for %s failed", var->name ? var->name : "");
    return long_result(-1);
  }
  const int32_t type = get_lval(vm_arg(1));
  // The message is emptied before the type is tested, so a wrong type or a failed open cannot
  // leave the text of an earlier call there.
  if (argc >= 3) put_sval(vm_arg(2), "", -1);
  if (type != 1 && type != 2) return long_result(-1);
  if (check_or_set_transaction_id() != 0) return kNone;
  const int compnr = company_of(e);
  bool left = false;
  if (open_cursor(e, compnr, DB_KIND_ROW, 0, &left) != 0) return left ? kNone : long_result(-1);
  const char* text = nullptr;
  const int result = kdb_get_refcount(e->cursor, type, &text, compnr);
  if (argc >= 3) put_sval(vm_arg(2), text != nullptr ? text : "", -1);
  return long_result(result);
}

// Whether deleting (argument 2 non-zero) or updating rows of the named
// table makes some referencing table search rows no key finds: 1 or 0.
int bi_db_ref_handle_mode(int) {
  // The buffer holds at most nine characters and the terminator. An unknown name is logged and
  // gives -1, which stays distinct from the two answers.
  char name[10];
  _get_sval(vm_arg(0), name, sizeof name, SVAL_STRIP | SVAL_NOWARN);
  if (ddtable(name) == nullptr) {
    log_mesg(kSource, __LINE__, "db_ref_handle_mode", 0, "unknown table '%s'\n", name);
    return long_result(-1);
  }
  return long_result(kdb_reference_duration(name, get_lval(vm_arg(1)) != 0 ? DB_DELETE : DB_UPDATE));
}

int bi_db_get_old_row(int) {
  Symbol* var = vm_arg(0);
  if (get_lval(var) == -1) {
    trace("db_get_old_row: Invalid Table Id (-1) specified (Table %s)\n", var->name ? var->name : "");
    return long_result(-1);
  }
  PrTable* e = table_arg(var);
  if (e == nullptr || e->cursor == nullptr) return long_result(-1);
  char* address = nullptr;
  int32_t size = 0;
  // The destination is the third argument and is examined before the second, which holds the
  // current row. A destination that is too small raises an error, while an unusable row argument
  // just gives -1.
  if (get_adrs_and_size(vm_arg(2), &address, &size) < 0 || address == nullptr) return long_result(-1);
  if (size < e->table->int_len) {
    mul_kvs_error("db.get.old.row(): 3th agument buffer too small (buffer size %d, old row size %d)", size,
                  e->table->int_len);
    return kNone;
  }
  char* row = nullptr;
  int32_t row_size = 0;
  if (get_adrs_and_size(vm_arg(1), &row, &row_size) < 0 || row == nullptr || row_size < e->table->int_len)
    return long_result(-1);
  unsigned char* image = nullptr;
  if (kdb_retrieve_dlock_row(e->cursor, reinterpret_cast<unsigned char*>(row), &image) != 0 || image == nullptr)
    return long_result(-1);
  const int real = e->table->real_len;
  // The image starts with a header, which is skipped; only the row itself is copied, over the
  // table's real length.
  std::memcpy(address, image + KDB_DLOCK_IMAGE_ROW, static_cast<size_t>(real));
  std::memset(address + real, 0, 4);
  const int compnr = get_compnr_from_bind(e->cursor);
  // The company number follows the four zero bytes, high byte first. For 570, which is 0x023A, the
  // two bytes are 0x02 and 0x3A.
  address[real + 4] = static_cast<char>(compnr >> 8);
  address[real + 5] = static_cast<char>(compnr);
  return long_result(0);
}

int bi_db_get_physical_compnr(int) {
  char name[10];
  _get_sval(vm_arg(0), name, sizeof name, SVAL_STRIP | SVAL_NOWARN);
  // Success is judged by kdb_errno and not by the result, so an older error has to be cleared
  // before the call.
  kdb_errno = 0;
  const int result = kdb_get_physical_compnr(name, get_lval(vm_arg(1)));
  store_error(kdb_errno);
  return long_result(kdb_errno != 0 ? -1 : result);
}

int bi_db_permission(int argc) {
  if (check_or_set_transaction_id() != 0) return kNone;
  PrTable* e = table_arg(vm_arg(0));
  if (e == nullptr) return long_result(-1);
  int compnr = company_of(e);
  bool left = false;
  if (open_cursor(e, compnr, DB_KIND_PERMISSION, 0, &left) != 0) return left ? kNone : long_result(-1);
  dd_column* column = nullptr;
  if (argc >= 2) {
    char name[257];
    _get_sval(vm_arg(1), name, sizeof name, SVAL_STRIP | SVAL_NOWARN);
    // An empty name is treated like a missing argument: no column is looked up and the client gets
    // null.
    if (name[0] != '\0') column = ddcolumn(name);
  }
  // A row for conditional permissions: only a variable that holds a whole
  // row image is read as one.
  const unsigned char* row = nullptr;
  if (argc >= 3) {
    char* address = nullptr;
    int32_t size = 0;
    // A variable that is too short is ignored without an error, and the check then runs with no
    // row, just as if the argument had not been given.
    if (get_adrs_and_size(vm_arg(2), &address, &size) == 0 && address != nullptr && size >= e->table->int_len)
      row = reinterpret_cast<const unsigned char*>(address);
  }
  const int result = kdb_permission(e->cursor, compnr, column, row);
  // Only a negative result touches e; the other answers leave it as it was.
  if (result < 0) qput_lval(E_QID, kdb_errno);
  return long_result(result);
}

const ExecBuiltin db_rows[] = {
    {"db.first", bi_db_first},
    {"db.last", bi_db_last},
    {"db.next", bi_db_next},
    {"db.prev", bi_db_prev},
    {"db.gt", bi_db_gt},
    {"db.ge", bi_db_ge},
    {"db.eq", bi_db_eq},
    {"db.curr", bi_db_curr},
    {"db.lt", bi_db_lt},
    {"db.le", bi_db_le},
    {"db.delete", bi_db_delete},
    {"db.insert", bi_db_insert},
    {"db.update", bi_db_update},
    {"db.check.row.changed", bi_db_check_row_changed},
    {"db.create.index", bi_db_create_index},
    {"db.drop.index", bi_db_drop_index},
    {"db.change.order", bi_db_change_order},
    {"db.create.table", bi_db_create_table},
    {"db.clear.table", bi_db_clear_table},
    {"db.drop.table", bi_db_drop_table},
    {"db.lock.table", bi_db_lock_table},
    {"db.nr.rows", bi_db_nr_rows},
    {"commit.transaction", bi_commit_transaction},
    {"abort.transaction", bi_abort_transaction},
    {"set.transaction.readonly", bi_set_transaction_readonly},
    {"db.transaction.is.on", bi_db_transaction_is_on},
    {"db.set.transaction", bi_db_set_transaction},
    {"db.set.notransaction", bi_db_set_notransaction},
    {"db.set.child.transaction", bi_db_set_child_transaction},
    {"db.schedule", bi_db_schedule},
    {"db.max.retry", bi_db_max_retry},
    {"db.error", bi_db_error},
    {"db.error.message", bi_db_error_message},
    {"db.detail.error", bi_db_detail_error},
    {"db.check.row.domains", bi_db_check_row_domains},
    {"db.set.to.default", bi_db_set_to_default},
    {"db.record.to.columns", bi_db_record_to_columns},
    {"db.columns.to.record", bi_db_columns_to_record},
    {"db.indexinfo", bi_db_indexinfo},
    {"db.nr.indices", bi_db_nr_indices},
    {"db.row.length", bi_db_row_length},
    {"db.check.row.dlocked", bi_db_check_row_dlocked},
    {"db.check.restricted", bi_db_check_restricted},
    {"db.ref.handle.mode", bi_db_ref_handle_mode},
    {"db.get.old.row", bi_db_get_old_row},
    {"db.get.physical.compnr", bi_db_get_physical_compnr},
    {"db.permission", bi_db_permission},
    {"get.db.permission", bi_db_permission},
};

}  // namespace

const ExecBuiltinTable db_builtins = db_rows;
