// kdbreorg: the open of a table with either dictionary, the commit of the
// table's transaction and the recount of its reference counters.
#include <cstring>
#include <map>

#include "db/kdb_tools/kdb_ddmode.h"
#include "db/kdb_tools/kdb_refcount.h"
#include "db/kdb_tools/kdb_reorg_int.h"
#include "db/lib/dbc/kdb_row.h"
#include "db/lib/sql/Legacy/sql_flat.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"

namespace kdb_reorg {

bool g_counters_failed = false;
std::set<std::pair<std::string, int>> g_new_layout;

void announce(const Table& tab) {
  kdb_exec_server(8, tab.t.name, static_cast<int>(std::strlen(tab.t.name)) + 1, g_trans);
}

int open_table(kdb_cursor** out, Table& tab, int company, int dd_mode, bool lock, int index, bool quiet_missing,
               std::vector<unsigned char>* row) {
  // The cursor takes the table's dictionary of the mode set at its open.
  init_dd_mode(dd_mode);
  dd_table* dd = ddtable(tab.t.name);
  *out = nullptr;
  const char* which = dd_mode == 3 ? "new" : "old";
  if (!dd) {
    g_report.line(32, "Can't open cursor on %s table (error %d)", which, kdb_errno);
    log_mesg(kReconfig, __LINE__, "open", 0, "%s%03d: Can't open cursor on %s table (error %d)", tab.t.name, company,
             which, kdb_errno);
    return -1;
  }
  row->assign(static_cast<size_t>(dd->int_len) + 16, 0);
  kdb_cursor* c = nullptr;
  // The mode stays for the actions on the cursor: the client names a table
  // of the new dictionary to its drivers apart from the current one.
  const int opened = kdb_open_row(&c, tab.t.name, company, row->data(), g_active);
  if (opened != 0) {
    const int e = kdb_errno;
    if (!(quiet_missing && (e == 506 || e == 512))) {
      g_report.line(32, "Can't open cursor on %s table (error %d)", which, e);
      log_mesg(kReconfig, __LINE__, "open", 0, "%s%03d: Can't open cursor on %s table (error %d)", tab.t.name,
               company, which, e);
    }
    kdb_errno = e;
    return -1;
  }
  // The drivers may still hold the table's other dictionary: the cursor's
  // goes to them before its first action.
  if (g_switching) send_cursor_dd(c, company);
  if (lock) {
    int32_t arg = 0;
    if (kdb_exec_table(c, TBL_LOCK, &arg, company) != 0) {
      const int e = kdb_errno;
      if (e != 506 && !(quiet_missing && e == 512)) {
        g_report.line(32, "Can't access/lock table (errno %d)", e);
        log_mesg(kReconfig, __LINE__, "lock", 0, "%s%03d: Can't access/lock table (errno %d)", tab.t.name, company, e);
      }
      kdb_close(c);
      kdb_errno = e;
      return -1;
    }
  }
  if (index > 1) {
    int32_t arg = index;
    if (kdb_exec_table(c, TBL_CHANGE_ORDER, &arg, company) != 0) {
      const int e = kdb_errno;
      g_report.line(32, "Error %d for change order (key %d)", e, index);
      log_mesg(kReconfig, __LINE__, "change_order", 0, "%s%03d: Error %d for change order (key %d)", tab.t.name,
               company, e, index);
      kdb_close(c);
      kdb_errno = e;
      return -1;
    }
  }
  *out = c;
  return 0;
}

bool commit(bool newline) {
  if (kdb_exec_db(TRANS_COMMIT, g_active) != 0) {
    g_report.line(32, newline ? "Commit error %d\n" : "Commit error %d", kdb_errno);
    log_mesg(kReconfig, __LINE__, "commit", 0, "Commit error %d", kdb_errno);
    return false;
  }
  return true;
}

namespace {

// Tables and physical companies whose layout was found by a read: 1 or 3.
std::map<std::pair<std::string, int>, int> g_probed;

// The engine's message of a statement that fails in a probe: the failure
// is the probe's answer, not an error of the run.
void quiet_sql_error(int, const char*) {}

// The error of a first read of the table through `company` with the
// dictionary of `dd_mode`: 0 when a row or the end came back. The read
// runs in a transaction of its own, rolled back: a statement that fails
// there leaves the run's transactions as they were (the database refuses
// every later statement of a transaction in which one failed).
int read_first(const char* table, int company, int dd_mode) {
  const DdModeScope probe(dd_mode);
  const int trans = kdb_start_session("kdbreorg");
  int rc = trans > 0 ? KDB_E_NO_DD : kdb_errno;
  const dd_table* dd = trans > 0 ? ddtable(table) : nullptr;
  if (dd) {
    SQLCallback error_old = sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SQLCallback>(quiet_sql_error));
    std::vector<unsigned char> row(static_cast<size_t>(dd->int_len) + 16, 0);
    kdb_cursor* c = nullptr;
    if (kdb_open_row(&c, table, company, row.data(), trans) != 0) {
      rc = kdb_errno;
    } else {
      // The drivers take this dictionary of the table.
      send_cursor_dd(c, company);
      rc = kdb_exec_row(c, DB_FIRST, 0, company) == 0 || kdb_errno == KDB_E_END_OF_FILE ? 0 : kdb_errno;
      kdb_close(c);
    }
    sql_init_func(SQL_FUNC_ERROR, error_old);
  }
  if (trans > 0) {
    kdb_exec_db(TRANS_ABORT, trans);
    kdb_stop_session(trans);
  }
  // The drivers forget the dictionary of the read: the next action on the
  // table sends them its own.
  kdb_exec_server(8, table, static_cast<int>(std::strlen(table)) + 1, g_trans);
  return rc;
}

}  // namespace

bool has_new_dictionary(const char* table) {
  const DdModeScope fresh(3);
  const dd_table* dd = ddtable(table);
  return dd && dd->from_new;
}

// A table of this run is known; another one whose new dictionary differs
// may have been reconfigured by an earlier run (the new dictionary stays
// ".new" until it is installed): its rows are in the new layout when the
// current dictionary cannot read them (512).
int layout_of(const char* table, int company) {
  const std::pair<std::string, int> key{table, company};
  if (g_new_layout.count(key)) return 3;
  if (!has_new_dictionary(table)) return 1;
  auto found = g_probed.find(key);
  if (found != g_probed.end()) return found->second;
  const int mode = read_first(table, company, 1) == KDB_E_CORRUPT_DD ? 3 : 1;
  g_probed[key] = mode;
  return mode;
}

void recount(Table& tab, int company, kdb_cursor* c, std::vector<unsigned char>& row) {
  std::string error;
  long orphans = 0;
  if (recount_references(c, row, company, g_active, layout_of, &error, &orphans) == 0) {
    // Referring rows whose key no row has (a key the reload realigned, or
    // rows put in without their references checked) count nowhere: the
    // other counters are set, and the company fails, not silently.
    if (commit() && orphans == 0) return;
    if (orphans > 0) {
      g_report.line(32, "Reference counters not set for %ld keys without a row", orphans);
      log_mesg(kReconfig, __LINE__, "refcnt", 0, "%s%03d: Reference counters not set for %ld keys without a row",
               tab.t.name, company, orphans);
    }
  } else {
    kdb_exec_db(TRANS_ABORT, g_active);
    g_report.line(32, "Reference counters not set (%s)", error.c_str());
    log_mesg(kReconfig, __LINE__, "refcnt", 0, "%s%03d: Reference counters not set (%s)", tab.t.name, company,
             error.c_str());
  }
  g_counters_failed = true;
}

void recount_parent(const char* parent, int company) {
  const int physical = kdb_get_physical_compnr(parent, company);
  const int at = physical >= 0 ? physical : company;
  const int mode = get_dd_mode();
  Table p;
  std::snprintf(p.t.name, sizeof p.t.name, "%.8s", parent);
  std::vector<unsigned char> row;
  kdb_cursor* c = nullptr;
  if (open_table(&c, p, at, layout_of(parent, at), false, 1, false, &row) != 0) {
    g_counters_failed = true;
  } else {
    recount(p, at, c, row);
    kdb_close(c);
  }
  init_dd_mode(mode);
}

}  // namespace kdb_reorg
