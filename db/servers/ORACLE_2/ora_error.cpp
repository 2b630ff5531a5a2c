// Oracle errors: the map to the driver's error numbers, the driver message
// with the Oracle text, and the dump of fatal statements.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/servers/ORACLE_2/ora_drv.h"
#include "db/servers/ORACLE_2/ora_oci7.h"
#include "db/servers/ORACLE_2/ora_trace.h"
#include "general/lib/al_1/env/al_env.h"

namespace {

// Turns a failed Oracle call into a driver error number, a message and, for some errors, a dump of
// the statement. ora_error fetches code and text through OCI 7 or the later interface, keeps them
// for ora_last_oracle_error and ora_last_error_text, maps the code through kMap and sets
// dbs_errno. The statement it dumps is the one last passed to ora_set_last_statement, so that call
// has to precede the work it should describe. This state exists once per process, not per session,
// and is changed without a lock.
const char kFile[] = "ora_error.cpp";

const char* const kOperations[] = {"logon",       "open cursor",   "parse",  "bind",
                                   "define",      "execute",       "fetch",  "commit",
                                   "rollback",    "close cursor",  "logoff", "execute_fetch",
                                   "multi_fetch", "multi_execute", "cancel", "set trans readonly"};

int32_t last_error = 0;
std::string last_text;
std::string last_statement;
bool expiry_warned = false;

// One driver number with the Oracle numbers that lead to it; message tells whether ora_error
// reports them or just returns the number.
struct MapRow {
  int32_t driver;
  bool message;
  std::initializer_list<int32_t> oracle;
};
const int32_t kConnection = -1;  // 510 during logon, else 522
// The search takes the first row that lists a number, so a number added to a second row would have
// no effect there.
const MapRow kMap[] = {
    {100, false, {1}},
    {107, false, {54, 60, 2049, 30006}},
    {113, false, {56}},
    {512, true, {904, 932, 1400, 1401, 1722, 1858, 24345}},
    {506, false, {942}},
    {507, false, {955}},
    {540, true, {1017, 28000, 28001}},
    {110, false, {1403, 8005}},
    {108, false, {1408}},
    {103, false, {1418}},
    {310, false, {1427}},
    {203, false, {1453}},
    {306, false, {1476}},
    {523, true, {1653, 1654, 1658, 1659}},
    {kConnection,
     true,
     {1012, 1033, 1034, 1041, 1089, 1090, 1092, 3110, 3113, 3114, 6401, 12154, 12162, 12203, 12545, 12571, 12574}},
};

const MapRow* find_row(int32_t oracle) {
  for (const MapRow& row : kMap)
    for (int32_t n : row.oracle)
      if (n == oracle) return &row;
  return nullptr;
}

const char* text_or_empty(const char* text) { return text ? text : ""; }

void settings_block() {
  const OraResources& r = ora_res;
  dbs_mesg("\nCheck the Oracle settings:");
  const char* nls = getvar("NLS_LANG");
  dbs_mesg("\nNLS_LANG = '%s'%s", text_or_empty(nls), nls && *nls ? "" : " (default US7ASCII)");
  if (r.use_oci7_interface) {
    dbs_mesg("\nORACLE_HOME = '%s'", text_or_empty(getvar("ORACLE_HOME")));
  } else {
    dbs_mesg("\nORACLE_HOME (client) = '%s' (resource oracle_client_home)", text_or_empty(r.oracle_client_home));
    dbs_mesg("\nORACLE_HOME (server) = '%s' (resource oracle_server_home)", text_or_empty(r.oracle_server_home));
  }
  dbs_mesg("\nOracle Service Name = '%s' (resource oracle_service_name --> %s)", text_or_empty(r.oracle_service_name),
           "LOCAL");
  const char* local = getvar("LOCAL");
  // A LOCAL value makes the SID irrelevant, hence the 'ignored'. The connect template is shown
  // only if both LOCAL and the service name are empty.
  if (local && *local) {
    dbs_mesg("\n%s = '%s'", "LOCAL", local);
    dbs_mesg("\nORACLE_SID = '%s' (ignored)", text_or_empty(r.oracle_sid));
  } else {
    dbs_mesg("\nORACLE_SID = '%s'", text_or_empty(r.oracle_sid));
    if (!r.oracle_service_name || !*r.oracle_service_name) {
      dbs_mesg("\nConnection used oracle_local_template ( ? = oracle_server_home, @ = oracle_sid ):");
      dbs_mesg("\n%s\n", ora_local_connect());
    }
  }
}

}  // namespace

// 28002 counts as success. Listed numbers take their row's driver number, 1403 giving 110, and
// unlisted ones are shifted by 1000, so 1003 gives 2003. Numbers in the connection row give 510
// during logon and 522 otherwise.
int ora_map_error(int32_t oracle, bool during_logon) {
  if (oracle == 28002) return 0;
  const MapRow* row = find_row(oracle);
  if (!row) return 1000 + oracle;
  if (row->driver == kConnection) return during_logon ? 510 : 522;
  return row->driver;
}

int32_t ora_last_oracle_error() { return last_error; }
const char* ora_last_error_text() { return last_text.c_str(); }
const char* ora_last_statement() { return last_statement.c_str(); }
void ora_set_last_statement(const char* text) { last_statement = text ? text : ""; }

// Returns the driver number, or 0 for the password expiry warning 28002, which is shown once per
// process. Errors whose row has message false return before a message is built; an unlisted number
// has no row and is reported.
int ora_error(int operation, OraSession* session, OraCursor* cursor) {
  sb4 code = 0;
  char text[2048];
  text[0] = '\0';
  if (ora_oci7())
    code = ora7_error(session, cursor, text, sizeof text);
  else
    OCIErrorGet(ora_err(), 1, nullptr, &code, reinterpret_cast<OraText*>(text), sizeof text, OCI_HTYPE_ERROR);
  text[sizeof text - 1] = '\0';
  int32_t oracle = code;
  if (oracle == 604) {
    // A recursive SQL error: the nested error is named on the second line.
    const char* second = std::strchr(text, '\n');
    const char* ora = second ? std::strstr(second + 1, "ORA-") : nullptr;
    // The offset 4 skips 'ORA-', and atoi reads 00942 as 942. If no nested number is found, 604
    // itself is kept and maps to 1604.
    if (ora) oracle = std::atoi(ora + 4);
  }
  last_error = oracle;
  last_text = text;
  const char* op = operation >= 0 && operation < static_cast<int>(sizeof kOperations / sizeof kOperations[0])
                       ? kOperations[operation]
                       : "";
  const int driver = ora_map_error(oracle, operation == ORA_OP_LOGON);
  ora_trace("\nora_error %d ", oracle);
  ora_trace("dbs_errno %d.", driver);
  dbs_errno = driver;
  if (oracle == 28002) {
    if (!expiry_warned) {
      expiry_warned = true;
      dbs_new_message(kFile, __LINE__, "Warning");
      dbs_mesg("\nError ORA-%d occurred during %s.", oracle, op);
      dbs_mesg("\n%s", text);
      dbs_flush_message(kFile, __LINE__);
    }
    return 0;
  }
  const MapRow* row = find_row(oracle);
  if (!(row ? row->message : true)) return driver;
  dbs_new_message(kFile, __LINE__, "Oracle Error");
  dbs_mesg("\nError ORA-%d occurred during %s.", oracle, op);
  dbs_mesg("\n%s", text);
  dbs_mesg("\nError KDB-%d returned.", driver);
  // The cursor's area comes first because it belongs to the failing statement; the logon area
  // serves calls that have no cursor area.
  const Cda_Def* area = cursor && cursor->cda ? cursor->cda : (session ? session->lda : nullptr);
  // Driver numbers from 1000 up come from unlisted Oracle errors, so the raw area fields are added
  // as a further hint.
  if (area && driver >= 1000)
    dbs_mesg("\nInfo: peo %d, sql %d, oci %d, warn %#x, osd %d, rpc %d", area->peo, area->ft, area->fc, area->wrn,
             area->rcs3, static_cast<int>(area->rpc));
  if (driver == 510) {
    settings_block();
  } else if (driver == 512) {
    dbs_mesg("\nDD incompatible with table.");
    // The dump comes before the flush, since log_fatal_sql_statement adds the dump file's name, or
    // its failure, through dbs_mesg.
    log_fatal_sql_statement(last_statement.c_str());
    dbs_flush_message(kFile, __LINE__);
  } else if (driver == 523) {
    log_fatal_sql_statement(last_statement.c_str());
    dbs_flush_message(kFile, __LINE__);
  } else if (driver == 2003) {
    // 2003 is Oracle error 1003 plus the 1000 added to unlisted numbers.
    dbs_mesg("\nMight be caused by an invalidated Oracle cursor due to an earlier error.");
  }
  return driver;
}

namespace {

// Appends the record; the file is created owner-only (it holds statements).
bool write_dump(const std::string& name, const char* statement) {
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_APPEND keeps earlier
  // records. The mode applies only when the file is created; an existing file keeps its own.
  const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const time_t now = std::time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  char head[512];
  std::snprintf(head, sizeof head,
                "\n------ Log Fatal SQL Statement -----\nUser\t: %s (pid %d)\nDate\t: %4d-%02d-%02d[%02d:%02d:%02d]"
                "\nSQL\t:\n",
                user_name(), static_cast<int>(getpid()), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec);
  const std::string record = head + ora_mask_secrets(statement) + "\n------ End of Log Message -----";
  // The record goes out in one write call; a short write counts as failure, though the part
  // already written remains.
  const bool done = write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  close(fd);
  return done;
}

}  // namespace

void log_fatal_sql_statement(const char* statement) {
  static std::string named;
  static bool read = false;
  if (!read) {
    const char* value = getvar("ORA_DUMP_SQL");
    named = value ? value : "";
    read = true;
  }
  char fallback[4096];
  const char* root = get_kse();
  std::snprintf(fallback, sizeof fallback, "%s/log/log.ora.sql", root ? root : "");
  std::string file = named.empty() ? fallback : named;
  if (!named.empty() && !write_dump(named, statement)) {
    dbs_mesg("\nWarning: error %d during open file '%s'.", errno, named.c_str());
    dbs_mesg("\nDumping to default log file.");
    file = fallback;
  } else if (!named.empty()) {
    dbs_mesg("\nSee fatal SQL statement in '%s'.", file.c_str());
    return;
  }
  if (!write_dump(file, statement)) {
    dbs_mesg("\nWarning: error %d during open file '%s'.", errno, file.c_str());
    dbs_mesg("\nCould not dump SQL statement.");
    return;
  }
  dbs_mesg("\nSee fatal SQL statement in '%s'.", file.c_str());
}
