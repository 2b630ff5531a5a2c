// kdbreorg: the open of a table with either dictionary, the commit of the
// table's transaction and the recount of its reference counters.
#include <cstring>

#include "db/kdb_tools/kdb_refcount.h"
#include "db/kdb_tools/kdb_reorg_int.h"
#include "db/lib/dbc/kdb_row.h"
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
  if (g_switching) {
    // The drivers may still hold the table's other dictionary: the
    // cursor's goes to every driver of the cursor before its first action,
    // under the table's plain name, which the drivers' actions use.
    init_dd_mode(1);
    kdb_send_cursor_dd(c, company);
    init_dd_mode(dd_mode);
  }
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

int layout_of(const char* table, int company) { return g_new_layout.count({table, company}) ? 3 : 1; }

void recount(Table& tab, int company, kdb_cursor* c, std::vector<unsigned char>& row) {
  std::string error;
  long orphans = 0;
  if (recount_references(c, row, company, g_active, layout_of, &error, &orphans) == 0) {
    if (orphans > 0)
      log_mesg(kReconfig, __LINE__, "refcnt", 0, "%s%03d: %ld referred keys without a row", tab.t.name, company,
               orphans);
    if (commit()) return;
  } else {
    kdb_exec_db(TRANS_ABORT, g_active);
    g_report.line(32, "Reference counters not set (%s)", error.c_str());
    log_mesg(kReconfig, __LINE__, "refcnt", 0, "%s%03d: Reference counters not set (%s)", tab.t.name, company,
             error.c_str());
  }
  g_counters_failed = true;
}

}  // namespace kdb_reorg
