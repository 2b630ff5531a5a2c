// Diagnostics of the DB2 CLI stand-in: the SQLSTATE of the
// data source mapped to a DB2 SQLCODE, and SQLError's records
// "SQL%04dN  <text>  SQLSTATE=xxxxx".
#include "platform/db2cli/db2cli_int.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace db2cli {
namespace detail {
namespace {

bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

struct StateCode {
  const char* state;
  SQLINTEGER code;
};
// exact SQLSTATEs first, then classes (two characters)
const StateCode kStates[] = {
    {"23505", -803}, {"42P01", -204}, {"42704", -204}, {"42P07", -601}, {"42710", -601},
    {"42703", -206}, {"42601", -104}, {"40001", -911}, {"40P01", -911}, {"55P03", -913},
    {"22012", -801}, {"21000", -811}, {"22003", -802}, {"3D000", -1013}, {"IM002", -1013},
    {"53100", -968}, {"01004", 445}, {"24000", -501},
};

}  // namespace

SQLINTEGER map_sqlstate(Profile profile, const std::string& sqlstate, const std::string& message, bool timeout_set,
                        std::string* text_out, std::string* state_out) {
  std::string state = sqlstate;
  std::string text = odbcbridge::clean_text(message);
  if (profile == Profile::SQLite && text.size() > 4 && text.back() == ')') {
    // the SQLite driver adds " (n)" with SQLite's own result code
    size_t open = text.rfind(" (");
    if (open != std::string::npos) text.erase(open);
  }
  // Only the general states are refined; a specific one from the driver stands. A 23000 whose
  // message matches nothing below stays 23000, so it still counts as a row error and gets -901.
  if (profile == Profile::SQLite && (state.empty() || state == "HY000" || state == "S1000" || state == "23000")) {
    // the SQLite driver reports most failures as one general state: the message tells
    if (contains(text, "UNIQUE constraint failed") || contains(text, "PRIMARY KEY must be unique") ||
        contains(text, "is not unique"))
      state = "23505";
    else if (contains(text, "no such table")) {
      state = "42704";
      // "no such table: T1" becomes "T1" in quotes plus "is an undefined name"; without a colon
      // the driver's text is kept.
      size_t c = text.find(':');
      if (c != std::string::npos) {
        std::string name = text.substr(c + 1);
        name.erase(0, name.find_first_not_of(' '));
        text = "\"" + name + "\" is an undefined name";
      }
    } else if (contains(text, "already exists"))
      state = "42710";
    else if (contains(text, "no such column") || contains(text, "has no column named"))
      state = "42703";
    else if (contains(text, "syntax error") || contains(text, "incomplete input"))
      state = "42601";
    else if (contains(text, "database is locked") || contains(text, "database table is locked"))
      state = "55P03";
    else if (contains(text, "integer overflow"))
      state = "22003";
    else if (contains(text, "unable to open"))
      state = "08001";
  }
  // Runs for both profiles and overrides the state found so far, so the code becomes -30082
  // through class 28.
  if (contains(text, "password authentication failed") || contains(text, "authentication failed")) state = "28P01";
  *state_out = state.size() == 5 ? state : "HY000";
  *text_out = text;
  // 57014 means a timeout only when the statement has one set; otherwise it falls through to -901.
  if (state == "57014" && timeout_set) return -913;
  // Must run before the class tests: 01004 gives 445 here, while class 01 alone would give 0 and
  // post_odbc would drop the record.
  for (const StateCode& sc : kStates)
    if (state == sc.state) return sc.code;
  // a lost connection: the link itself, or the server ending the session
  if (state.compare(0, 2, "08") == 0 || state.compare(0, 4, "57P0") == 0) return -1224;
  if (state.compare(0, 2, "28") == 0) return -30082;
  if (state.compare(0, 2, "01") == 0) return 0;  // other warnings: no code
  return -901;
}

void post_odbc(Handle* h, SQLSMALLINT type, ::SQLHANDLE handle, Profile profile, bool timeout_set, bool connecting) {
  SQLCHAR state[6];
  SQLCHAR msg[1024];
  ::SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  bool any = false;
  // Reads at most 19 records; a null handle skips the loop and gets the fallback record below.
  for (SQLSMALLINT i = 1; handle && i < 20; ++i) {
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, msg, sizeof msg, &len))) break;
    std::string text;
    std::string mapped_state;
    SQLINTEGER code = map_sqlstate(profile, reinterpret_cast<char*>(state), reinterpret_cast<char*>(msg),
                                   timeout_set, &text, &mapped_state);
    if (code == 0 && mapped_state.compare(0, 2, "01") == 0) continue;  // informational only
    post(h, mapped_state.c_str(), code, text);
    any = true;
  }
  // Also reached when every record was a skipped warning, so a failed call still leaves something
  // for SQLError to return.
  if (!any) post(h, connecting ? "08001" : "HY000", connecting ? -1224 : -901, "The data source gave no diagnostics");
}

}  // namespace detail

using namespace detail;

SQLRETURN SQLError(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR* sqlstate, SQLINTEGER* sqlcode,
                   SQLCHAR* message, SQLSMALLINT message_max, SQLSMALLINT* message_len) {
  Handle* h = nullptr;
  // The most specific handle given decides alone: an unknown hstmt is an invalid handle even if
  // hdbc is good.
  if (hstmt)
    h = find(hstmt, HandleKind::Stmt);
  else if (hdbc)
    h = find(hdbc, HandleKind::Conn);
  else if (henv)
    h = find(henv, HandleKind::Env);
  if (!h) return SQL_INVALID_HANDLE;
  if (h->diags.empty()) {
    if (sqlstate) memcpy(sqlstate, "00000", 6);
    if (sqlcode) *sqlcode = 0;
    if (message && message_max > 0) message[0] = 0;
    if (message_len) *message_len = 0;
    return SQL_NO_DATA_FOUND;
  }
  Diag d = h->diags.front();
  // The record is consumed even if its message is cut below, so the rest cannot be fetched by a
  // second call.
  h->diags.pop_front();
  if (sqlstate) {
    memcpy(sqlstate, d.sqlstate.c_str(), 5);
    sqlstate[5] = 0;
  }
  if (sqlcode) *sqlcode = d.sqlcode;
  char head[16];
  int32_t a = d.sqlcode < 0 ? -d.sqlcode : d.sqlcode;
  // -803 gives "SQL0803N", 445 gives "SQL0445N" and -30082 gives "SQL30082N".
  snprintf(head, sizeof head, "SQL%04dN", static_cast<int>(a));
  std::string full = std::string(head) + "  " + d.text + "  SQLSTATE=" + d.sqlstate;
  // Reports the full length before any cut, capped at the largest SQLSMALLINT, so a caller can
  // tell how much is lacking.
  if (message_len) *message_len = static_cast<SQLSMALLINT>(std::min<size_t>(full.size(), 32767));
  if (message && message_max > 0) {
    // One byte is kept for the terminator: a message_max of 10 takes 9 characters.
    size_t n = std::min<size_t>(full.size(), static_cast<size_t>(message_max) - 1);
    memcpy(message, full.data(), n);
    message[n] = 0;
    if (n < full.size()) return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

}  // namespace db2cli
