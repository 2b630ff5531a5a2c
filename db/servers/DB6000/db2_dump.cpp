// The DB2 driver's dump file: statements that failed fatally and DB2
// warnings, in blocks appended to "log/log.db2.mesg" below the root (or the
// file DB2_DUMP_MESG names). The file holds statements and their values, so
// it is created owner-only (0600) in a log folder that must belong to this
// user (or root) and be writable by nobody else; the process's umask is
// never changed.
#include "db/servers/DB6000/db2_cli_int.h"
#include "db/servers/common/dbms_error.h"

namespace {

DbmsDump g_dump({"DB2_DUMP_MESG", "log.db2.mesg", "DB2 Error", "DB2 Warning", false, false});

}  // namespace

void dbms_log_fatal_sql(const char* statement) { g_dump.fatal_sql(statement); }

void dbms_log_exception_rows(const char* statement, const std::vector<std::string>& rows) {
  g_dump.exception_rows(statement, rows);
}

void dbms_log_warning(int length, const char* text) { g_dump.warning(length, text); }

void dbms_close_dump_file() {
  // The file belongs to one attachment of the server: the next one decides
  // its path again at its first use (its root or DB2_DUMP_MESG may have
  // changed) and reports a failed open again. The last path stays readable.
  g_dump.close();
}

const char* dbms_dump_path() { return g_dump.path(); }
