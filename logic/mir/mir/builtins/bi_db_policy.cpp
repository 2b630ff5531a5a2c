// The database error policy: every error of a database built-in is
// returned to the program, reported as a run-time error, turned into the
// machine's stop when the database connection is gone, or answered by a
// rollback and a jump back to retry point 1 (at most MAX_RETRY times).
// Also the process's database session and the TEST_RETRY facility.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_cursor.h"
#include "db/lib/dbc/kdb_row.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/builtins/bi_db_int.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/proc/retry.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

// Turns the error code of a database call into a result for the caller. db_handle_error splits the
// cases by kind and action: SQL, buffered row writes and commits are judged by judge_retry_path
// and end in report or retry, while the rest pass through a plain switch. A result of 0 leaves the
// error with the caller, and 1 means it was raised or a jump to the retry point was made. The
// rollback in a retry uses the process's session, which check_or_set_transaction_id attaches
// beforehand and db_process_end drops.
const char kSource[] = "bi_db";

// Error codes the policy tells apart.
enum : int {
  E_DUPLICATE = 100,
  E_ROW_LOCKED = 107,
  E_NO_RECORD = 110,
  E_NOT_FOUND = 111,
  E_TABLE_LOCKED = 113,
  E_ROW_CHANGED = 201,
  E_MIRROR_LOCKED = 210,
  // A wrapper code: the error behind it, with its table and company, is asked from
  // kdb_get_detail_error.
  E_BUFFERED_UPDATE = 520,
  E_CONNECTION_LOST = 522,
  E_REF_TABLE_LOCKED = 601,
  E_REF_EXISTS = 605,
  E_REF_MISSING = 606,
  E_TRANS_ABORTED = 850,
};

int shared_session_id = 0;

// Action numbers are looked up per kind, so the kind must match the action; SQL and unknown kinds
// share the default text.
const char* kind_name(int kind, int action) {
  switch (kind) {
    case DB_KIND_ROW: return kdb_row_action(action);
    case DB_KIND_TABLE: return kdb_table_action(action);
    case DB_KIND_TRANSACTION: return kdb_db_action(action);
    case DB_KIND_BIND: return "db.bind";
    case DB_KIND_PERMISSION: return "db.permission";
    default: return "sql statement";
  }
}

[[noreturn]] void connection_lost() {
  log_mesg(kSource, __LINE__, "DB connection lost", 1, "%s", MR_KDB_DB_CONNECTION_LOST);
  vm_display(4, "%s", MR_KDB_DB_CONNECTION_LOST);
  if (mir_hooks().failed != nullptr) mir_hooks().failed(MIR_FAILED_DATABASE, MR_KDB_DB_CONNECTION_LOST);
  if (mir_hooks().stop != nullptr) mir_hooks().stop(-1);
  // Reached when no stop hook is set or the hook returns; callers rely on this function not coming
  // back, since a case label follows one of the calls directly.
  std::_Exit(1);
}

// The message of a reported error, logged and raised.
void report(int error, const char* spec, const char* operation, bool with_specification, const char* keyword) {
  char text[1400];
  int n;
  // The marker comes from db_error_spec when there is no table; the shorter message then leaves
  // the table out.
  if (std::strcmp(spec, "<unknwn>") != 0)
    n = std::snprintf(text, sizeof text, MR_E_FILE2, error, kdberrorstr(error), spec, operation);
  else
    n = std::snprintf(text, sizeof text, "Error %d (%s) on %s", error, kdberrorstr(error), operation);
  const char* message = get_kdb_msg();
  // snprintf returns the length it wanted, so n at or above the buffer size means the text was cut
  // and there is no room to append at text + n.
  if (with_specification && message != nullptr && message[0] != '\0' && n > 0 && n < static_cast<int>(sizeof text))
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "\n\tSpecification: [%s]", message);
  log_mesg(kSource, __LINE__, keyword, 1, "%s", text);
  mul_kvs_error("%s", text);
}

void raise_logged(const char* format, ...) __attribute__((format(printf, 1, 2)));
void raise_logged(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log_mesg(kSource, __LINE__, "DB error", 1, "%s", text);
  mul_kvs_error("%s", text);
}

// The retry: roll back and resume at retry point 1.
int retry(int error, const char* spec, int level) {
  proces_header* self = cpu.proc;
  // A slave works in its owner's transaction, so it neither rolls back nor jumps; 0 hands the
  // error to its program.
  if (self != nullptr && self->db_kind == 2) {
    dbi::trace("slave: %d (Master: %d) Abort + Jump to RetryPoint supressed (e = %d)\n", self->pid, self->trans_owner,
               error);
    return 0;
  }
  // Without a retry point the error is raised before any rollback, so this path leaves the
  // transaction as it is.
  if (level == -1) {
    raise_logged("Error %d (%s) on %s (No retry point specified)", error, kdberrorstr(error), spec);
    return 1;
  }
  dbi::trace("Abort + Jump to RetryPoint (e = %d)\n", error);
  // The rollback comes before the limit check, so a transaction that has used up its retries is
  // rolled back too.
  if (kdb_exec_db(TRANS_ABORT, self != nullptr ? self->db_session : 0) != 0) {
    raise_logged("%s: Automatic rollback for retry.point failed (error %d %s)", self ? self->session_code : "",
                 kdb_errno, kdberrorstr(kdb_errno));
    return 1;
  }
  // The comparison is strict: with a limit of 10, levels 0 to 10 go on to the jump and level 11
  // raises the error.
  if (level > max_retry_setting()) {
    raise_logged("Error %d (%s) on %s (Max retries (%d) exceeded)", error, kdberrorstr(error), spec, level - 1);
    return 1;
  }
  // Puts back the error that caused the retry, because the rollback call may have changed
  // kdb_errno.
  kdb_errno = error;
  if (jump_to_retry_point(0, 1) != 0) {
    raise_logged("Retry failed (during error %d (%s) on %s)", error, kdberrorstr(error), spec);
    return 1;
  }
  // Each retry is logged: the pause before it (up to 4 s) times the tries
  // (MAX_RETRY + 1 at most) is otherwise a long silence.
  log_mesg(kSource, __LINE__, "DB retry", LOG_INFO,
           "Error %d (%s) on %s: transaction rolled back, retry %d of %d from retry point 1", error,
           kdberrorstr(error), spec, level + 1, max_retry_setting() + 1);
  return 1;
}

// The retry path's decision for one error: true to retry.
enum class Outcome { Return, Report, Retry };
Outcome judge_retry_path(int error, int32_t flags, int kind, bool buffered) {
  // An error that came with details of a buffered action is judged by its code even when the
  // caller asked for all errors back.
  if ((flags & DBF_RETURN_ALL) && !buffered) return Outcome::Return;
  switch (error) {
    // Locks and aborted transactions are retried whatever the single-code flags say.
    case E_MIRROR_LOCKED:
    case E_ROW_LOCKED:
    case E_TABLE_LOCKED:
    case E_REF_TABLE_LOCKED:
    case E_TRANS_ABORTED: return Outcome::Retry;
    case E_DUPLICATE:
      // The return flag wins over the report flag, and with neither set the error is retried; 111
      // and 201 follow the same order.
      if (flags & DBF_RETURN_100) return Outcome::Return;
      return (flags & DBF_REPORT_100) ? Outcome::Report : Outcome::Retry;
    case E_NOT_FOUND:
      if (flags & DBF_RETURN_111) return Outcome::Return;
      return (flags & DBF_REPORT_111) ? Outcome::Report : Outcome::Retry;
    case E_ROW_CHANGED:
      if (flags & DBF_RETURN_201) return Outcome::Return;
      return (flags & DBF_REPORT_201) ? Outcome::Report : Outcome::Retry;
    // Reference errors have no retry branch: without their return flag they are reported.
    case E_REF_EXISTS: return (flags & DBF_RETURN_605) ? Outcome::Return : Outcome::Report;
    case E_REF_MISSING: return (flags & DBF_RETURN_606) ? Outcome::Return : Outcome::Report;
    default: (void)kind; return Outcome::Report;
  }
}

}  // namespace

// Builds the table and company text of the messages, with at most 8 characters of the name. Table
// "abcdefghij" with company 7 gives "abcdefgh007"; a negative company leaves the number off. The
// result is the caller's buffer.
const char* db_error_spec(const char* table, int compnr, char* buffer, int size) {
  if (table == nullptr || table[0] == '\0')
    std::snprintf(buffer, static_cast<size_t>(size), "%s", "<unknwn>");
  else if (compnr >= 0)
    std::snprintf(buffer, static_cast<size_t>(size), "%.*s%03d", 8, table, compnr);
  else
    std::snprintf(buffer, static_cast<size_t>(size), "%.*s", 8, table);
  return buffer;
}

void init_db_funcs() {
  init_retry_settings();
  // Settings are shown only when they differ from a limit of 10 and a test retry of 0.
  if (max_retry_setting() != 10 || check_test_retry() != 0)
    kvs_mesg("MAX_RETRY %d TEST_RETRY %d\n", max_retry_setting(), check_test_retry());
}

// Reads the program variable error.bypass; a nonzero value makes db_handle_error return 0 for any
// error.
int32_t error_bypass() {
  static NamedSymbol bypass{"error.bypass"};
  return nget_lval(bypass);
}

int db_error_entry(const char* table, int compnr, int error, int action, int32_t flags, int kind) {
  return db_handle_error(table, compnr, error, action, flags, error_bypass(), kind);
}

// Reads kdb_errno, so it must run before another database call changes it. With no flags set,
// codes 100, 111 and 201 lead to a retry.
int handle_kdb_sql_error(int action) { return db_error_entry(nullptr, -1, kdb_errno, action, 0, DB_KIND_SQL); }

int db_handle_error(const char* table, int compnr, int error, int action, int32_t flags, int32_t bypass, int kind) {
  const int level = level_of_retry_point(1);
  if (error == 0 || bypass != 0) return 0;
  proces_header* self = cpu.proc;
  const int session = self != nullptr ? self->db_session : 0;
  bool buffered = false;
  char detail_table[16] = "";
  if (error == E_BUFFERED_UPDATE) {
    const char* t = nullptr;
    const char* extra = nullptr;
    int c = -1;
    if (kdb_get_detail_error(&t, &c, &extra, session) > 0) {
      buffered = true;
      // The failing table may differ from the one the caller was working on, so table and company
      // are replaced together; the name is copied to a local buffer.
      if (t != nullptr) {
        std::snprintf(detail_table, sizeof detail_table, "%s", t);
        table = detail_table;
        compnr = c;
      }
    }
  }
  char spec[32];
  db_error_spec(table, compnr, spec, sizeof spec);
  const char* operation = kind_name(kind, action);

  // Work that can fail late, on buffered changes, at commit or in SQL, may be rolled back and run
  // again; other actions are returned or reported on the spot.
  const bool retry_path = kind == DB_KIND_SQL ||
                          (kind == DB_KIND_ROW && (action == DB_DELETE_BUFFERED || action == DB_INSERT_BUFFERED ||
                                                   action == DB_UPDATE_BUFFERED || buffered)) ||
                          (kind == DB_KIND_TRANSACTION && action == TRANS_COMMIT);
  if (!retry_path) {
    switch (error) {
      case E_ROW_LOCKED:
      case E_TABLE_LOCKED: return 0;
      case E_DUPLICATE:
      case E_NO_RECORD:
      case E_NOT_FOUND:
      case E_ROW_CHANGED:
        // For row actions these codes are ordinary results the program tests for; for other kinds
        // they fall out of the switch and are reported.
        if (kind == DB_KIND_ROW) return 0;
        break;
      case E_CONNECTION_LOST: connection_lost();
      case E_TRANS_ABORTED: {
        char text[256];
        std::snprintf(text, sizeof text, MR_KDB_ABORT, spec);
        log_mesg(kSource, __LINE__, "Table io error", 1, "%s", text);
        mul_kvs_error("%s", text);
        return 1;
      }
      default: break;
    }
    int shown = error;
    if (shown == E_BUFFERED_UPDATE) {
      const char* t = nullptr;
      const char* extra = nullptr;
      int c = -1;
      const int detail = kdb_get_detail_error(&t, &c, &extra, session);
      if (detail > 0) shown = detail;
    }
    report(shown, spec, operation, true, "Table io error");
    return 1;
  }

  int judged = error;
  // Two passes suffice, as only the first can swap the wrapper code for its detail. A commit
  // failing with 520 and detail 107 is judged as 107 in the second pass and retried; without a
  // usable detail, 520 is reported.
  for (int pass = 0; pass < 2; ++pass) {
    Outcome outcome = judge_retry_path(judged, flags, kind, buffered);
    if (judged == E_BUFFERED_UPDATE && (kind == DB_KIND_TRANSACTION || kind == DB_KIND_SQL) && pass == 0) {
      const char* t = nullptr;
      const char* extra = nullptr;
      int c = -1;
      const int detail = kdb_get_detail_error(&t, &c, &extra, session);
      if (detail > 0 && detail != E_BUFFERED_UPDATE) {
        judged = detail;
        continue;
      }
      outcome = Outcome::Report;
    }
    switch (outcome) {
      case Outcome::Return: return 0;
      case Outcome::Report:
        report(judged, spec, operation, false, "DB error");
        if (judged == E_CONNECTION_LOST) connection_lost();
        return 1;
      case Outcome::Retry: return retry(judged, spec, level);
    }
  }
  return 0;
}

// ---- Sessions ------------------------------------------------------------------

namespace dbi {

proces_header* live_master(proces_header* proc) {
  // A process that names itself as owner has no master, even when marked as a slave.
  if (proc == nullptr || proc->db_kind != 2 || proc->trans_owner == proc->pid) return nullptr;
  proces_header* master = get_process(proc->trans_owner);
  if (master == nullptr || master->destroy_phase != 0) return nullptr;
  return master;
}

int shared_session() {
  // Started on first use and then kept for later callers; 0 stands for not started.
  if (shared_session_id == 0) shared_session_id = kdb_start_session("kshell(main)");
  return shared_session_id;
}

}  // namespace dbi

namespace {

const char* session_name(const proces_header* p) { return p->session_code[0] != '\0' ? p->session_code : p->obj_name; }

// A started session (its id) becomes the process's; a failed start is the
// run-time error.
int take_session(proces_header* p, int id) {
  if (id <= 0) {
    const char* message = get_kdb_msg();
    mul_kvs_error("Can not start KDB session (kdb_errno %d: %s)", kdb_errno, message != nullptr ? message : "");
    return -1;
  }
  p->db_session = id;
  return 0;
}

}  // namespace

// Gives the current process a session before its first database work. Repeated calls return 0 at
// once, and -1 means there is no process or the start failed.
int check_or_set_transaction_id() {
  proces_header* p = cpu.proc;
  if (p == nullptr) return -1;
  if (p->db_session != 0) return 0;
  // A slave whose master is gone becomes its own transaction owner and gets a session of its own
  // below.
  if (p->db_kind == 2 && dbi::live_master(p) == nullptr) {
    p->db_kind = 0;
    p->trans_owner = p->pid;
  }
  switch (p->db_kind) {
    case 1: return take_session(p, dbi::shared_session());
    case 2: {
      proces_header* master = dbi::live_master(p);
      // The master's session is started on its behalf if needed, so that both processes work in
      // one transaction.
      if (master->db_session == 0 && take_session(master, kdb_start_session(session_name(master))) != 0) return -1;
      p->db_session = master->db_session;
      dbi::trace("Child (pid = %d) uses session of parent (pid = %d\n", p->pid, master->pid);
      return 0;
    }
    default: return take_session(p, kdb_start_session(session_name(p)));
  }
}

void db_process_end(proces_header* proc) {
  // The table buffers are released while the session is still open.
  free_all_pr_tables(proc);
  // Kinds 1 and 2 borrow the shared or the master's session, which others may still use, so it is
  // detached here but not stopped.
  const bool own = proc->db_session != 0 && proc->db_kind != 1 && proc->db_kind != 2;
  if (own) kdb_stop_session(proc->db_session);
  proc->db_session = 0;
  kdb_schedule();
}

namespace dbi {

bool tracing() { return (DEBUG_LEVEL & TRACE_DB) != 0; }

void trace(const char* format, ...) {
  // Tested before formatting, so a trace that is switched off costs little more than its
  // arguments.
  if (!tracing()) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  kvs_mesg("%s", text);
}

// Passing 0 clears both places; without a current process only the predefined variable is set.
void store_error(int32_t error) {
  if (cpu.proc != nullptr) cpu.proc->db_error = error;
  qput_lval(E_QID, error);
}

}  // namespace dbi
