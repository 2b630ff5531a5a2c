// The DB2 layer's one error routine: the diagnostics of a failed CLI call,
// the mapping of the DB2 SQLCODE to the driver's error code, and the driver
// message that a fatal error flushes into the error log.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/servers/DB6000/db2_cli_int.h"

using namespace db2cli;

namespace {

const char* const kCallDesc[] = {
    "Illegal CLI Call",
    "SQLAllocEnv",
    "SQLFreeEnv",
    "SQLAllocConnect",
    "SQLFreeConnect",
    "SQLConnect",
    "SQLDisconnect",
    "SQLAllocStmt",
    "SQLFreeStmt",
    "SQLTransact(COMMIT)",
    "SQLTransact(ROLLBACK)",
    "SQLPrepare",
    "SQLBindParameter",
    "SQLBindColumn",
    "SQLExecute",
    "SQLExecDirect",
    "SQLFetch",
    "SQLExtendedFetch",
    "SQLParamOptions",
    "SQLSetEnvAttr(ATTR_OUTPUT_NTS)",
    "SQLSetEnvAttr(SQL_MINMEMORY_USAGE)",
    "SQLSetEnvAttr(MAXCONN)",
    "SQLSetConnectOption(AUTOCOMMIT)",
    "SQLSetConnectOption(TXN_ISOLATION)",
    "SQLSetConnectOption(SQL_DB2EXPLAIN)",
    "SQLSetConnectOption(PARAMOPT_ATOMIC)",
    "SQLSetStmtOption(ROWSET_SIZE)",
    "SQLSetStmtOption(NODESCRIBE)",
    "SQLSetStmtOption(NOSCAN)",
    "SQLSetStmtOption(MAX_ROWS)",
    "SQLSetStmtOption(CURSOR_HOLD)",
    "SQLSetStmtOption(STMTTXN_ISOLATION)",
    "SQLFreeStmt(SQL_RESET_PARAMS)",
    "SQLFreeStmt(SQL_UNBIND)",
    "SQLFreeStmt(SQL_CLOSE)",
    "SQLSetStmtOption(MOVE_SQLDA)",
    "SQLSetColAttributes",
    "SQLSetStmtOption(QUERY_TIMEOUT)",
    "SQLRowCount",
    "SQLSetStmtOption(ROWS_AT_MOST)",  // the CLI stand-in's own option
    "SQLSetStmtOption(FEW_ROWS_LIKELY)",  // the CLI stand-in's own option
};
constexpr int kCallDescCount = static_cast<int>(sizeof kCallDesc / sizeof kCallDesc[0]);

// indexes of the calls whose "no more handles" failure is not fatal
constexpr int kDescAllocStmt = 7;
constexpr int kDescConnect = 5;

// the last error, process-wide
char g_sqlstate[6];
SQLINTEGER g_sqlcode;
char g_message[1025];
bool g_fatal;
bool g_warning;

bool handles_desc(int desc) {
  // SQLAllocStmt and the statement options ROWSET_SIZE, NOSCAN, MAX_ROWS,
  // CURSOR_HOLD, STMTTXN_ISOLATION
  return desc == kDescAllocStmt || desc == 26 || desc == 28 || desc == 29 || desc == 30 || desc == 31;
}

// The single-row SQLCODE of a duplicate key.
constexpr SQLINTEGER kDuplicateKey = -803;

// What a row of the SQLCODE table does beyond giving its code.
enum class SqlcodeRule : uint8_t {
  kPlain,
  kArrayDuplicate,  // the code only when every failed row of the array is a duplicate key
  kDuplicateRow,    // a debug line for the duplicate key of a single row
  kConnect,         // 510 during SQLConnect instead of the row's code
  kNeeds42704,      // the code only when the message names SQLSTATE 42704
  kTableName,       // a message names the table the text quotes
};

// The SQLCODEs with a driver code of their own. Any other SQLCODE takes the
// general rule: a negative one is fatal with its absolute value + 1000, a
// positive one is a warning.
struct SqlcodeRow {
  SQLINTEGER sqlcode;
  int32_t code;
  bool fatal;
  SqlcodeRule rule;
};

constexpr SqlcodeRow kSqlcodes[] = {
    {-1339, 100, true, SqlcodeRule::kArrayDuplicate},  // array insert with failed rows
    {-1224, 522, true, SqlcodeRule::kConnect},         // database manager not able to accept
    {-1032, 522, true, SqlcodeRule::kConnect},         // database manager not started
    {-968, 523, true, SqlcodeRule::kPlain},            // file system full
    {-289, 523, true, SqlcodeRule::kPlain},            // table space full
    {-913, 107, false, SqlcodeRule::kPlain},           // deadlock or timeout
    {-911, 107, false, SqlcodeRule::kPlain},           // rolled back: deadlock or timeout
    {-811, 310, false, SqlcodeRule::kPlain},           // more than one row
    {kDuplicateKey, 100, false, SqlcodeRule::kDuplicateRow},
    {-801, 306, false, SqlcodeRule::kPlain},       // division by zero
    {-727, 506, false, SqlcodeRule::kNeeds42704},  // implicit action failed
    {-601, 507, false, SqlcodeRule::kPlain},       // object exists
    {-206, 512, true, SqlcodeRule::kPlain},        // unknown column
    {-205, 512, true, SqlcodeRule::kPlain},        // column not in the table
    {-204, 506, false, SqlcodeRule::kTableName},   // undefined object
    {513, 0, false, SqlcodeRule::kPlain},          // a whole-table update or delete: no warning
};

const SqlcodeRow* find_sqlcode(SQLINTEGER sqlcode) {
  for (const SqlcodeRow& row : kSqlcodes)
    if (row.sqlcode == sqlcode) return &row;
  return nullptr;
}

}  // namespace

const char* db2_call_desc(int index) { return index >= 0 && index < kCallDescCount ? kCallDesc[index] : kCallDesc[0]; }

int db2_option_desc(int option) {
  switch (option) {
    case 1: return 29;      // MAX_ROWS
    case 2: return 28;      // NOSCAN
    case 9: return 26;      // ROWSET_SIZE
    case 1250: return 30;   // CURSOR_HOLD
    case 1261: return 31;   // STMTTXN_ISOLATION
    case 102: return 22;    // AUTOCOMMIT
    case 108: return 23;    // TXN_ISOLATION
    case 1258: return 24;   // DB2 explain
    case 1260: return 25;   // PARAMOPT_ATOMIC
    case 1262: return 21;   // MAXCONN
    case 1263: return 20;   // minimum memory usage
    case 10001: return 19;  // output null termination
    case 0: return 37;      // QUERY_TIMEOUT
    case 32001: return 39;  // ROWS_AT_MOST
    case 32002: return 40;  // FEW_ROWS_LIKELY
    default: return 0;
  }
}

int db2_free_option_desc(int option) {
  switch (option) {
    case 0: return 34;
    case 1: return 8;
    case 2: return 33;
    case 3: return 32;
    default: return 0;
  }
}

namespace {
const int32_t* g_init_word = nullptr;
}

void db2_set_init_word(const int32_t* word) { g_init_word = word; }
int32_t db2::init_word() { return g_init_word ? *g_init_word : 0; }

int32_t db2_last_sqlcode() { return g_sqlcode; }
const char* db2_last_sqlstate() { return g_sqlstate; }
const char* db2_last_message() { return g_message; }

int db2_check_result(int desc, SQLRETURN rc, SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt) {
  const char* call = db2_call_desc(desc);
  db2::debug("\n>> - CLI function %s returned value %d ", call, rc);
  g_sqlcode = 0;
  db2::set_errno(0);
  g_fatal = false;
  g_warning = false;
  memset(g_sqlstate, 0, sizeof g_sqlstate);
  g_message[0] = 0;
  SQLSMALLINT msg_len = 0;

  int32_t code = 0;
  if (rc == SQL_INVALID_HANDLE) {
    snprintf(g_message, sizeof g_message, "Invalid environment handle\n");
    msg_len = static_cast<SQLSMALLINT>(strlen(g_message));
    code = 850;
    g_fatal = true;
  } else if (rc == SQL_NO_DATA_FOUND) {
    db2::set_errno(110);
    return -1;
  } else {
    // The records of single rows of a multi-row call come first, one per
    // failed row with that row's SQLCODE: they tell whether every failed row
    // is a duplicate key. (The array's own message lists the rows too, but
    // it is cut at the buffer's size.)
    SQLCHAR state[6];
    SQLRETURN r;
    int32_t failed_rows = 0;
    bool only_duplicates = true;
    for (;;) {
      memset(state, 0, sizeof state);
      g_message[0] = 0;
      msg_len = 0;
      r = SQLError(henv, hdbc, hstmt, state, &g_sqlcode, reinterpret_cast<SQLCHAR*>(g_message), sizeof g_message,
                   &msg_len);
      if ((r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) || memcmp(state, "01S01", 5) != 0) break;
      ++failed_rows;
      if (g_sqlcode != kDuplicateKey) only_duplicates = false;
    }
    memcpy(g_sqlstate, state, 5);
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO && rc == SQL_ERROR) {
      // a failed call without diagnostics is still a failure
      g_sqlcode = -901;
      memcpy(g_sqlstate, "HY000", 5);
      snprintf(g_message, sizeof g_message, "No diagnostics for the failed call");
    }
    msg_len = static_cast<SQLSMALLINT>(strnlen(g_message, sizeof g_message - 1));
    const int32_t absolute = g_sqlcode < 0 ? -g_sqlcode : g_sqlcode;
    const SqlcodeRow* row = find_sqlcode(g_sqlcode);
    if (row == nullptr) {
      if (handles_desc(desc) && strstr(g_message, "CLI0129E")) {
        code = 101;
      } else if (g_sqlcode < 0) {
        code = absolute + 1000;
        g_fatal = true;
      } else if (g_sqlcode > 0) {
        code = 0;
        g_warning = true;
      }
    } else {
      code = row->code;
      g_fatal = row->fatal;
      switch (row->rule) {
        case SqlcodeRule::kPlain: break;
        case SqlcodeRule::kArrayDuplicate:
          // Only an array whose every failed row is a duplicate counts as one;
          // without row records the array's own SQLSTATE must name it.
          if (failed_rows > 0 ? only_duplicates : memcmp(g_sqlstate, "23505", 5) == 0)
            db2::debug("\nDUPL Error with Array Ins ");
          else
            code = absolute + 1000;
          break;
        case SqlcodeRule::kDuplicateRow: db2::debug("\nDUPL Error with single row "); break;
        case SqlcodeRule::kConnect:
          if (desc == kDescConnect) code = 510;
          break;
        case SqlcodeRule::kNeeds42704:
          if (!strstr(g_message, "42704")) {
            code = absolute + 1000;
            g_fatal = true;
          }
          break;
        case SqlcodeRule::kTableName: {
          const char* a = strchr(g_message, '"');
          const char* b = a ? strchr(a + 1, '"') : nullptr;
          if (a && b) {
            dbms_begin_error(__FILE__, __LINE__, "TABLE_NOT_FOUND");
            db2::mesg("Table %.*s doesn't exist.", static_cast<int>(b - a - 1), a + 1);
          }
          break;
        }
      }
    }
  }
  db2::set_errno(code);

  if (db2::init_word() & DB2_PRINT_ERROR)
    fprintf(stderr, "sql_code %d sqlstate %.5s Error Text <%s> call_desc <%s> dbs_errno %d\n", g_sqlcode, g_sqlstate,
            g_message, call, code);

  if (code >= 1000 || g_fatal) {
    dbms_begin_error(__FILE__, __LINE__, "DB2 Error");
    db2::mesg("\nDB2 Error sqlcode %d (SQLSTATE=%.5s, Returned code=%d) occurred during %s.", g_sqlcode, g_sqlstate,
              rc, call);
    db2::mesg("\n%.*s", static_cast<int>(msg_len), g_message);
    db2::mesg("\nError KDB-%d returned.", code);
    db2::debug("\nDB2 Error sqlcode %d (SQLSTATE=%.5s, Returned code=%d) occurred during %s. \n%.*s \nError KDB-%d returned.",
               g_sqlcode, g_sqlstate, rc, call, static_cast<int>(msg_len), g_message, code);
  }
  if (g_fatal && code < 1000) {
    if (code == 510) {
      const char* instance = getenv("DB2INSTANCE");
      db2::mesg("\nCheck %s=%s.", "DB2INSTANCE", instance ? instance : "");
    } else if (code == 512) {
      db2::mesg("\nDD incompatible with table.");
    }
  }
  if (g_warning) dbms_log_warning(msg_len, g_message);
  if (g_fatal) dbms_end_error(__FILE__, __LINE__);
  return code != 0 ? -1 : 0;
}
