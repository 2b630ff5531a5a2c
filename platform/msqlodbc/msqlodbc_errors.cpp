// Diagnostics of the SQL Server ODBC stand-in: PostgreSQL's SQLSTATEs and
// messages as the native errors and SQLSTATEs SQL Server gives for the same
// failure, SQLGetDiagRec and the parameter row of a record, the call
// journal of the tests.
#include "platform/msqlodbc/msqlodbc_int.h"

#include <algorithm>
#include <cstring>

namespace msqlodbc {
namespace detail {
namespace {

bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// Skips leading spaces, tabs and newlines, then compares with the text's letters raised to
// capitals. `word` itself is compared as given, so callers must pass it in capitals.
bool starts_with_word(const std::string& text, const char* word) {
  size_t b = text.find_first_not_of(" \t\n");
  if (b == std::string::npos) return false;
  size_t n = strlen(word);
  if (text.size() - b < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (toupper(static_cast<unsigned char>(text[b + i])) != word[i]) return false;
  return true;
}

struct StateNative {
  const char* pg;
  SQLINTEGER native;
  const char* state;
};
// Both 40P01 and 40001 map to 1205, the code that post_odbc reports as a deadlock, so a
// serialization failure also ends the whole transaction.
const StateNative kStates[] = {
    {"23505", 2601, "23000"}, {"23502", 515, "23000"},  {"23503", 547, "23000"},  {"23514", 547, "23000"},
    {"42P01", 208, "42S02"},  {"42P07", 2714, "42S01"}, {"42703", 207, "42S22"},  {"22012", 8134, "22012"},
    {"21000", 512, "21000"},  {"22003", 8115, "22003"}, {"22001", 8152, "22001"}, {"42601", 102, "42000"},
    {"55P03", 1222, "HY000"}, {"40P01", 1205, "40001"}, {"40001", 1205, "40001"}, {"3D000", 911, "08004"},
    {"28P01", 18456, "28000"}, {"28000", 18456, "28000"},
};

std::vector<std::string>& journal_lines() {
  static std::vector<std::string> j;
  return j;
}
bool journal_on = false;
// Shared by all connections: each one compares it with the number its column cache was loaded at,
// so a table changed through one connection makes the others load again too.
unsigned generation = 1;

}  // namespace

void journal(const std::string& line) {
  if (journal_on) journal_lines().push_back(line);
}

void tables_changed() { ++generation; }
unsigned tables_generation() { return generation; }

// The order of the tests matters: the message text can replace the given state before any state is
// looked at, and the table is searched only after lost links, time-outs, warnings and notices have
// returned. *state_out is written on every path and must not be null.
SQLINTEGER map_error(const std::string& pg_state, const std::string& message, const std::string& statement,
                     bool connecting, std::string* state_out) {
  std::string state = pg_state;
  // the log-on's failures come as one connection state: the text tells
  if (contains(message, "password authentication failed") || contains(message, "authentication failed"))
    state = "28P01";
  else if (contains(message, "database \"") && contains(message, "\" does not exist"))
    state = "3D000";
  else if (contains(message, "server closed the connection") || contains(message, "connection dead") ||
           contains(message, "no connection to the server") || contains(message, "terminating connection") ||
           state.compare(0, 4, "57P0") == 0 || state == "08006")
    state = connecting ? "08001" : "08S01";
  // For example, 08006 becomes 08001 with native 53 during a log-on, but 08S01 with native 0 on a
  // running statement.
  if (state == "08001" || state == "08S01" || state == "08006") {
    *state_out = state == "08001" ? "08001" : "08S01";
    return state == "08001" ? 53 : 0;  // 53: the server cannot be reached
  }
  if (state == "57014") {  // a statement cancelled at its time-out
    *state_out = "HYT00";
    return 0;
  }
  // Warnings keep their state: execute() sorts records by the "01" prefix to put failures first.
  if (state.compare(0, 2, "01") == 0) {
    *state_out = state;
    return 0;
  }
  if (state == "00000") {  // a notice: SQL Server's informational message
    *state_out = "01000";
    return 0;
  }
  for (const StateNative& s : kStates)
    if (state == s.pg) {
      *state_out = s.state;
      if (s.native == 208 && starts_with_word(statement, "DROP")) return 3701;
      // PostgreSQL gives 42P07 for an index name in use as well, so the statement decides: CREATE
      // TABLE stays 2714 with 42S01, while CREATE INDEX becomes 1913 with 42S11.
      if (s.native == 2714 && starts_with_word(statement, "CREATE") && !starts_with_word(statement, "CREATE TABLE")) {
        *state_out = "42S11";
        return 1913;  // an index of that name exists
      }
      return s.native;
    }
  *state_out = state.size() == 5 ? state : "HY000";
  return kOtherNative;
}

// Appends to the records `h` already has, so a caller can tell the new ones by the count before
// the call. *deadlock is set to true but never cleared: the caller must start it at false.
void post_odbc(Handle* h, SQLSMALLINT type, ::SQLHANDLE handle, const std::string& statement, bool connecting,
               bool* deadlock) {
  SQLCHAR state[6];
  SQLCHAR msg[1024];
  ::SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  bool any = false;
  for (SQLSMALLINT i = 1; handle && i < 20; ++i) {
    // The leading :: picks unixODBC's function, not this namespace's own of the same name. A
    // message cut to the buffer still counts as success and is kept.
    if (!SQL_SUCCEEDED(::SQLGetDiagRec(type, handle, i, state, &native, msg, sizeof msg, &len))) break;
    std::string text = odbcbridge::clean_text(reinterpret_cast<char*>(msg));
    std::string mapped;
    // The mapping sees the raw message; the caller gets the cleaned text.
    SQLINTEGER code = map_error(reinterpret_cast<char*>(state), reinterpret_cast<char*>(msg), statement,
                                connecting, &mapped);
    if (code == 1205 && deadlock) *deadlock = true;
    odbcbridge::post(h, mapped.c_str(), code, text);
    any = true;
  }
  // A null handle or one without records still leaves one record, so a failure is not reported
  // without a reason.
  if (!any) odbcbridge::post(h, connecting ? "08001" : "HY000", connecting ? 53 : kOtherNative,
                             "The data source gave no diagnostics");
}

}  // namespace detail

using namespace detail;

namespace {

// Record `number` (from 1) of a handle of `type`: null with the result to
// give when there is none.
const Diag* record_of(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number, SQLRETURN* none) {
  // Any type other than environment and connection is looked up as a statement.
  HandleKind kind = type == SQL_HANDLE_ENV ? HandleKind::Env : type == SQL_HANDLE_DBC ? HandleKind::Conn
                                                                                       : HandleKind::Stmt;
  Handle* h = odbcbridge::find(handle, kind);
  *none = !h ? SQL_INVALID_HANDLE : number < 1 ? SQL_ERROR : SQL_NO_DATA;
  // Number 0 has to stop here: it would pass the size test and then index before the first record.
  if (!h || number < 1 || static_cast<size_t>(number) > h->diags.size()) return nullptr;
  return &h->diags[static_cast<size_t>(number) - 1];
}

}  // namespace

SQLRETURN SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number, SQLCHAR* sqlstate,
                        SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT message_max, SQLSMALLINT* message_len) {
  SQLRETURN none = SQL_NO_DATA;
  const Diag* record = record_of(type, handle, number, &none);
  if (!record) return none;
  const Diag& d = *record;
  if (sqlstate) {
    // Six zeroed bytes and at most five copied keep the state terminated even when it is shorter.
    memset(sqlstate, 0, 6);
    memcpy(sqlstate, d.sqlstate.data(), std::min<size_t>(d.sqlstate.size(), 5));
  }
  if (native) *native = d.sqlcode;
  // The full length, not the copied one, so the caller can see how large a buffer the message
  // needs.
  if (message_len) *message_len = static_cast<SQLSMALLINT>(std::min<size_t>(d.text.size(), 32767));
  if (message && message_max > 0) {
    // One byte is kept for the terminator: a text of 40 characters in a buffer of 16 gives 15
    // characters, SQL_SUCCESS_WITH_INFO and a length of 40.
    size_t n = std::min<size_t>(d.text.size(), static_cast<size_t>(message_max) - 1);
    memcpy(message, d.text.data(), n);
    message[n] = 0;
    if (n < d.text.size()) return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// Answers only SQL_DIAG_ROW_NUMBER and writes a whole SQLLEN, so `value` must have room for one. A
// missing record is reported before an unsupported identifier.
SQLRETURN SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number, SQLSMALLINT identifier,
                          SQLPOINTER value, SQLSMALLINT, SQLSMALLINT*) {
  SQLRETURN none = SQL_NO_DATA;
  const Diag* record = record_of(type, handle, number, &none);
  if (!record) return none;
  if (identifier != SQL_DIAG_ROW_NUMBER || !value) return SQL_ERROR;
  // only statements have parameter rows
  const SQLLEN row = type == SQL_HANDLE_STMT ? static_cast<SQLLEN>(record->row) : SQL_NO_ROW_NUMBER;
  memcpy(value, &row, sizeof row);
  return SQL_SUCCESS;
}

void test_inject_result(SQLRETURN rc, const char* sqlstate, SQLINTEGER native, const char* text) {
  odbcbridge::inject_result(rc, sqlstate, native, text);
}

// Switching off clears the lines as well, so a test must read them first.
void test_journal(bool on) {
  journal_on = on;
  journal_lines().clear();
}

std::vector<std::string> test_journal_lines() { return journal_lines(); }

}  // namespace msqlodbc
