// The SQL Server layer's error mapping: the first diagnostic record of a
// failed call decides dbs_errno (by SQL Server's native error, else by the
// SQLSTATE), every record is reported under "MSQL Messages", failed log-ons
// get configuration suggestions, and warnings go to the dump file.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/lib/qdb/qdb_hooks.h"
#include "db/servers/MSQL/msql_odbc.h"

using namespace msqlodbc;

namespace {

const char* const kCallDesc[kMsqlCallCount] = {
    "Illegal CLI Call",
    "SQLAllocHandle(SQL_HANDLE_ENV)",
    "SQLFreeHandle(SQL_HANDLE_ENV)",
    "SQLAllocHandle(SQL_HANDLE_DBC)",
    "SQLFreeHandle(SQL_HANDLE_DBC)",
    "SQLConnect",
    "SQLDisconnect",
    "SQLAllocHandle(SQL_HANDLE_STMT)",
    "SQLFreeHandle(SQL_HANDLE_STMT)",
    "SQLEndTran(COMMIT)",
    "SQLEndTran(ROLLBACK)",
    "SQLPrepare",
    "SQLBindParameter",
    "SQLBindColumn",
    "SQLExecute",
    "SQLExecDirect",
    "SQLFetch",
    "SQLFetchScroll",
    "SQLSetStmtAttr(PARAM_SIZE_SET)",
    "SQLSetEnvAttr(ATTR_OUTPUT_NTS)",
    "SQLSetEnvAttr(SQL_MINMEMORY_USAGE)",
    "SQLSetEnvAttr(MAXCONN)",
    "SQLSetConnectAttr(AUTOCOMMIT)",
    "SQLSetConnectAttr(TXN_ISOLATION)",
    "SQLSetConnectAttr(USE_PROC_FOR_PREPARE)",
    "SQLSetConnectAttr(SQL_MSQLEXPLAIN)",
    "SQLSetConnectAttr(PARAMOPT_ATOMIC)",
    "SQLSetStmtAttr(ROWSET_SIZE)",
    "SQLSetStmtAttr(NODESCRIBE)",
    "SQLSetStmtAttr(NOSCAN)",
    "SQLSetStmtAttr(MAX_ROWS)",
    "SQLSetStmtAttr(CURSOR_HOLD)",
    "SQLSetStmtAttr(STMTTXN_ISOLATION)",
    "SQLSetStmtAttr(CONCURRENCY)",
    "SQLSetStmtAttr(CURSOR_TYPE)",
    "SQLSetStmtAttr(QUERY_TIMEOUT)",
    "SQLFreeStmt(SQL_RESET_PARAMS)",
    "SQLFreeStmt(SQL_UNBIND)",
    "SQLFreeStmt(SQL_CLOSE)",
    "SQLFreeStmt(SQL_DROP)",
    "SQLSetColAttributes",
    "SQLRowCount",
    "SQLSetStmtOption(ROWS_FETCHED_PTR)",
    "SQLSetStmtOption(PRESERVE_CURSORS)",
    "SQLSetStmtAttr(ROWS_AT_MOST)",  // the ODBC stand-in's own attribute
};

// Driver error codes this mapping gives.
constexpr int32_t kDuplicate = 100, kLocked = 107, kKeyExists = 108, kEndOfFile = 110, kTableLocked = 113,
                  kDivision = 306, kCardinality = 310, kTimeout = 313, kNotOn = 510, kBadDictionary = 512,
                  kNoTable = 506, kTableExists = 507, kLinkLost = 522, kAborted = 850;
// The message buffer: SQL Server's texts are at most this long.
constexpr int kMessageMax = 513;

enum class Kind { Reported, Quiet, Warning, Ignored };

struct NativeRow {
  int32_t native;
  int32_t code;
  bool reported;
};
const NativeRow kNatives[] = {
    {2, kNotOn, true},          {53, kNotOn, true},         {4002, kNotOn, true},       {17809, kNotOn, true},
    {18456, kNotOn, true},      {21, kAborted, true},       {601, kAborted, true},      {701, kAborted, true},
    {1205, kAborted, true},     {207, kBadDictionary, true}, {233, kBadDictionary, true}, {208, kNoTable, false},
    {3701, kNoTable, false},    {8175, kNoTable, false},    {512, kCardinality, false}, {1222, kLocked, false},
    {1913, kKeyExists, false},  {2601, kDuplicate, false},  {2714, kTableExists, false}, {3702, kTableLocked, false},
    {8134, kDivision, false},
};

DbmsDump& dump() {
  static DbmsDump d({"MSQL_DUMP_MESG", "log.msql.mesg", "MSQL Error", "MSQL Warning", true, true});
  return d;
}

// Reads record `n` of the most specific handle given.
SQLRETURN read_record(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLSMALLINT n, char* state, SQLINTEGER* native,
                      char* message, SQLSMALLINT* length) {
  SQLSMALLINT type = hstmt ? SQL_HANDLE_STMT : hdbc ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
  SQLHANDLE h = hstmt ? hstmt : hdbc ? hdbc : henv;
  if (!h) return SQL_ERROR;
  memset(state, 0, 6);
  message[0] = 0;
  SQLRETURN r = SQLGetDiagRec(type, h, n, reinterpret_cast<SQLCHAR*>(state), native,
                              reinterpret_cast<SQLCHAR*>(message), kMessageMax + 1, length);
  if (*length > kMessageMax) *length = kMessageMax;  // the text was cut to the buffer
  return r;
}

// Each suggestion is a message of its own.
void begin_suggestion() {
  dbms_begin_error(__FILE__, __LINE__, "Suggestion");
  dbms_begin_error(__FILE__, __LINE__, "MSQL Error");
}

}  // namespace

const char* msql_call_desc(int call) {
  return call >= 0 && call < kMsqlCallCount ? kCallDesc[call] : kCallDesc[0];
}

MsqlSettings& msql_settings() {
  static MsqlSettings s;
  return s;
}

int msql_map_error(int call, SQLRETURN rc, SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt) {
  drvhook::set_errno(0);
  if (rc == SQL_NO_DATA) {
    drvhook::set_errno(kEndOfFile);
    return -1;
  }
  const MsqlSettings& set = msql_settings();
  char state[6];
  char message[kMessageMax + 1];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLRETURN got = read_record(henv, hdbc, hstmt, 1, state, &native, message, &length);
  bool have_record = got == SQL_SUCCESS || got == SQL_SUCCESS_WITH_INFO;
  if (!have_record) {
    memset(state, 0, sizeof state);
    message[0] = 0;
    native = 0;
    length = 0;
  }
  // A parameter set leaves a record for every failed row, in the rows'
  // order; one pass over the records after the first picks the one that
  // decides. A failure that ended the transaction (a deadlock, the link
  // lost) decides over the rows' own failures before it: the caller must
  // learn that the rows before it are gone, not that one row was refused.
  // Otherwise a duplicate first must not hide a later row's other failure,
  // so the first record that is not a duplicate decides (100 only when
  // every row was one).
  const auto ends_transaction = [](SQLINTEGER nat, const char* st) {
    return nat == 1205 || strncmp(st, "08S01", 5) == 0;
  };
  if (have_record && !ends_transaction(native, state)) {
    char st[6];
    char text[kMessageMax + 1];
    SQLINTEGER nat = 0;
    SQLSMALLINT len = 0;
    bool chosen = native != 2601;  // the record that decides, barring an end of the transaction
    for (SQLSMALLINT n = 2;; ++n) {
      SQLRETURN more = read_record(henv, hdbc, hstmt, n, st, &nat, text, &len);
      if (more != SQL_SUCCESS && more != SQL_SUCCESS_WITH_INFO) break;
      const bool ended = ends_transaction(nat, st);
      if (ended || (!chosen && nat != 2601)) {
        memcpy(state, st, sizeof st);
        memcpy(message, text, sizeof text);
        native = nat;
        length = len;
        chosen = true;
      }
      if (ended) break;
    }
  }
  int32_t code = 0;
  Kind kind = Kind::Ignored;
  bool mapped = false;
  for (const NativeRow& row : kNatives)
    if (row.native == native) {
      code = row.code;
      kind = row.reported ? Kind::Reported : Kind::Quiet;
      mapped = true;
      break;
    }
  if (!mapped && native == 2812) {
    // a stored procedure that does not exist: its own code, nothing more
    drvhook::set_errno(3812);
    return -1;
  }
  if (!mapped && native == 16937) {
    kind = Kind::Warning;
    mapped = true;
  }
  if (!mapped) {
    std::string s(state, strnlen(state, 5));
    if (s == "01004") kind = Kind::Warning;
    else if (s == "01000") kind = Kind::Ignored;
    else if (rc == SQL_SUCCESS_WITH_INFO) kind = set.msql_log_warnings != 0 ? Kind::Warning : Kind::Ignored;
    else if (s == "HYT00") code = kTimeout, kind = Kind::Quiet;
    else if (s == "S1T00") code = kAborted, kind = Kind::Reported;
    else if (s == "08003" || s == "IM002") code = kNotOn, kind = Kind::Reported;
    else if (s == "08S01") code = call == MSQL_CALL_CONNECT ? kNotOn : kLinkLost, kind = Kind::Reported;
    else if (s == "24000" || s == "S1000" || s == "S1010") code = kAborted, kind = Kind::Reported;
    else if (s.empty()) {
      // no diagnostic record: a failed call is still a failure
      if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) code = kAborted, kind = Kind::Reported;
    } else {
      code = (native < 0 ? -native : native) + 1000;
      kind = Kind::Reported;
    }
  }
  drvhook::set_errno(code);
  if (set.msql_init & MSQL_PRINT_ERROR)
    fprintf(stderr, "sql_code %d sqlstate %.5s Error Text <%s> call_desc <%s> dbs_errno %d\n", static_cast<int>(native),
            state, message, msql_call_desc(call), static_cast<int>(code));
  bool warning = kind == Kind::Warning;
  if ((code >= 1000 || kind == Kind::Reported || (warning && rc == SQL_SUCCESS_WITH_INFO)) && have_record) {
    char st[6];
    char text[kMessageMax + 1];
    SQLINTEGER nat = native;
    SQLSMALLINT len = length;
    memcpy(st, state, sizeof st);
    memcpy(text, message, sizeof text);
    for (SQLSMALLINT n = 1;; ++n) {
      if (n > 1) {
        SQLRETURN r = read_record(henv, hdbc, hstmt, n, st, &nat, text, &len);
        if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) break;
      }
      dbms_begin_error(__FILE__, __LINE__, "MSQL Messages");
      drvhook::mesg("\nError sqlcode %d (sqlstate: %.5s, Return code: %d, diagRecNum: %d) during %s.",
                    static_cast<int>(nat), st, static_cast<int>(rc), static_cast<int>(n), msql_call_desc(call));
      drvhook::mesg("\n%s", text);
      dbms_end_error(__FILE__, __LINE__);
    }
  }
  if (kind == Kind::Reported && code < 1000) {
    if (code == kNotOn) {
      if (!set.msql_dsn.empty()) {
        begin_suggestion();
        drvhook::mesg("\nCheck %s='%s'.", "MSQL_DSN", set.msql_dsn.c_str());
        dbms_end_error(__FILE__, __LINE__);
      }
      if (!set.msql_serverhost.empty()) {
        if (strcasecmp(set.msql_serverhost.c_str(), "(local)") != 0) {
          begin_suggestion();
          drvhook::mesg("\nCheck %s=%s.", "MSQL_SERVERHOST", set.msql_serverhost.c_str());
          dbms_end_error(__FILE__, __LINE__);
        } else {
          if (set.msql_dsn.empty()) {
            begin_suggestion();
            drvhook::mesg("\nEnvironment variable '%s' not set.", "MSQL_DSN");
            dbms_end_error(__FILE__, __LINE__);
          }
          begin_suggestion();
          drvhook::mesg("\nEnvironment variable '%s' may not be set.", "MSQL_SERVERHOST");
          dbms_end_error(__FILE__, __LINE__);
        }
      }
    } else if (code == kBadDictionary) {
      dbms_begin_error(__FILE__, __LINE__, "MSQL Error");
      drvhook::mesg("\nDD incompatible with table.");
    }
  }
  if (warning) msql_log_warning(length, message);
  return drvhook::get_errno() != 0 ? -1 : 0;
}

void msql_log_fatal_sql(const char* statement) { dump().fatal_sql(statement); }
void msql_log_warning(int length, const char* text) { dump().warning(length, text); }
FILE* msql_open_dump_file() { return dump().file(); }
void msql_close_dump_file() { dump().close(); }
const char* msql_dump_path() { return dump().path(); }
