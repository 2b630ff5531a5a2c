// sqlrun [-c company] [-b bind-file] [-r rows] [-v :name=type:value]... [file...]
//
// Runs SQL statements against the installation of $KSE: logs on, starts a
// database session, runs each statement (standard input without files)
// and commits at the end. Formats of the input, the bind file and the
// output: README.md beside this file.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_row.h"
#include "db/lib/sql/Legacy/sql_flat.h"
#include "db/lib/sql/Statement/Stmt/sql_stmt.h"
#include "db/lib/sql/Statement/Stmt/tools/sqlrun_format.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_init.h"

namespace {

struct Bind {
  std::string type;  // integer, real, string, date
  long integer = 0;
  double real = 0;
  std::string text;
  int64_t day = 0;
};

// The statement running, for the message when a driver goes away.
const std::string* gCurrent = nullptr;
// Standard output: every line sqlrun prints goes through it.
sqlrun::LineBuffer* gOut = nullptr;

// A driver connection that ends while a request waits for its reply ends
// sqlrun: what was printed stays, the message says which statement.
void DriverGone(AlStream*, void*) {
  if (gOut) gOut->Flush();
  std::fprintf(stderr, "sqlrun: the connection to a database driver ended while running: %s\n",
               gCurrent ? gCurrent->c_str() : "(no statement)");
  std::exit(1);
}

[[noreturn]] void StartupFailure(const std::string& message) {
  std::fprintf(stderr, "sqlrun: %s\n", message.c_str());
  std::exit(2);
}

// ":name=type:value"; false with *why set when it is not one.
bool ParseBind(const std::string& line, std::string* name, Bind* bind, std::string* why) {
  const size_t eq = line.find('='), colon = line.find(':', eq == std::string::npos ? 0 : eq);
  if (line.size() < 2 || line[0] != ':' || eq == std::string::npos || eq < 2 || colon == std::string::npos) {
    *why = "not :name=type:value";
    return false;
  }
  *name = line.substr(1, eq - 1);
  bind->type = line.substr(eq + 1, colon - eq - 1);
  const std::string value = line.substr(colon + 1);
  char* end = nullptr;
  errno = 0;
  if (bind->type == "integer") {
    const long long v = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end || errno || v < INT32_MIN || v > INT32_MAX) return *why = "bad integer", false;
    bind->integer = static_cast<long>(v);
  } else if (bind->type == "real") {
    bind->real = std::strtod(value.c_str(), &end);
    if (value.empty() || *end || errno) return *why = "bad real", false;
  } else if (bind->type == "string") {
    bind->text = value;
  } else if (bind->type == "date") {
    if (!sqlrun::ParseDate(value, &bind->day)) return *why = "bad date (YYYY-MM-DD)", false;
  } else {
    *why = "unknown type '" + bind->type + "'";
    return false;
  }
  return true;
}

// The statements of a text: split at ";" outside quoted literals and
// parentheses (a substring's length follows a ";" inside them:
// name(1; 3)) and at line ends; blank ones and lines starting with "|" are
// skipped.
std::vector<std::string> Statements(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '|') continue;
    std::string current;
    char quote = 0;
    int depth = 0;  // open parentheses; a stray ")" leaves it at 0
    for (char c : line) {
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (depth > 0) --depth;
      } else if (c == ';' && depth == 0) {
        out.push_back(current);
        current.clear();
        continue;
      }
      current += c;
    }
    out.push_back(current);
  }
  std::vector<std::string> kept;
  for (const std::string& s : out)
    if (s.find_first_not_of(" \t") != std::string::npos) kept.push_back(s);
  return kept;
}

// Appends a value's text to the row's line.
void AppendValue(sqlrun::LineBuffer& out, const SQLValueStore* v) {
  using sqlrun::AppendInteger;
  if (!v || v->IsNull()) {
    out.append("\\N", 2);
    return;
  }
  switch (v->GetType()) {
    case SQL_INTEGER: AppendInteger(out, v->GetInteger()); return;
    case SQL_REAL: sqlrun::AppendReal(out, v->GetReal()); return;
    case SQL_STRING: sqlrun::AppendField(out, v->GetString(), static_cast<size_t>(v->GetLength())); return;
    case SQL_DATE: sqlrun::AppendDate(out, v->GetDate()); return;
    case SQL_TIMESTAMP: sqlrun::AppendTimestamp(out, v->GetTimestamp()); return;
    case SQL_INTERVAL_DAYS: AppendInteger(out, v->GetIntervalDays()); return;
    case SQL_INTERVAL_SECONDS: AppendInteger(out, v->GetIntervalSeconds()); return;
    case SQL_ARRAY:
      for (int32_t i = 0; i < v->GetDimension(); ++i) {
        if (i) out += ',';
        AppendValue(out, v->GetElement(i));
      }
      return;
    default: out.append("\\N", 2); return;
  }
}

class Runner {
 public:
  Runner(unsigned long session, long company, int fetchRows, const std::map<std::string, Bind>& binds,
         sqlrun::LineBuffer& out)
      : _session(session), _company(company), _fetchRows(fetchRows), _binds(binds), _out(out) {}

  // False when the statement failed (its ERROR line is printed).
  bool Run(const std::string& text) {
    SQLStatement s;
    if (s.Prepare(text.c_str(), _session, 0) != 0) return Error(s);
    int n = 0;
    s.NumParameters(&n);
    for (int i = 0; i < n; ++i) {
      const char* name = nullptr;
      s.GetParameterName(i, &name);
      auto it = _binds.find(name ? name : "");
      if (it == _binds.end()) continue;  // the statement reports it unbound
      const Bind& b = it->second;
      int rc = 0;
      if (b.type == "integer") rc = s.BindInteger(i, b.integer);
      else if (b.type == "real") rc = s.BindReal(i, b.real);
      else if (b.type == "string") rc = s.BindString(i, b.text.data(), b.text.size());
      else rc = s.BindDate(i, static_cast<long>(b.day));
      if (rc != 0) return Error(s);
    }
    SQLStmtType type = 0;
    s.GetStatementType(&type);
    // Rows per fetch packet: a statement's own BUFFER hint wins; else -r's
    // count, else the database client's default (rds_full).
    if (type == SQLStmtSelect && _fetchRows > 0 && !sqlrun::HasBufferHint(text) && s.SetBufferSize(_fetchRows) != 0)
      return Error(s);
    int rows = 0;
    const int rc = s.Exec(_company, &rows);
    if (rc == -1) return Error(s);
    if (type != SQLStmtSelect) {
      _out.append("ROWS ", 5);
      sqlrun::AppendInteger(_out, rc == 100 ? 0 : rows);
      _out += '\n';
      return true;
    }
    int columns = 0;
    s.NumResultCols(&columns);
    // The result columns keep their value stores from the execution on:
    // taken once, read at every row.
    std::vector<const SQLValueStore*> stores(static_cast<size_t>(columns), nullptr);
    for (int i = 0; i < columns; ++i) s.GetValueStoreAddr(i, &stores[static_cast<size_t>(i)]);
    int f;
    while ((f = s.Fetch()) == 0) {
      for (int i = 0; i < columns; ++i) {
        if (i) _out += '|';
        AppendValue(_out, stores[static_cast<size_t>(i)]);
      }
      _out += '\n';
    }
    return f == 100 ? true : Error(s);
  }

 private:
  bool Error(SQLStatement& s) {
    char state[6] = {};
    long native = 0;
    char text[1024] = {};
    if (s.GetDiagRec(1, state, &native, text, sizeof text, nullptr, nullptr) != 0)
      std::snprintf(state, sizeof state, "HY000");
    char line[1100];
    const int n = std::snprintf(line, sizeof line, "ERROR %s %ld %s\n", state, native, text);
    _out.append(line, static_cast<size_t>(n < 0 ? 0 : n < static_cast<int>(sizeof line) ? n : sizeof line - 1));
    return false;
  }
  unsigned long _session;
  long _company;
  int _fetchRows;
  const std::map<std::string, Bind>& _binds;
  sqlrun::LineBuffer& _out;
};

}  // namespace

int main(int argc, char** argv) {
  long company = -1;
  // Rows asked for by one fetch packet of a select: rows printed one after
  // the other gain nothing from the client's small default of 5.
  long fetchRows = 1000;
  std::string bindFile;
  std::vector<std::string> vars, files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "-c" || a == "-b" || a == "-r" || a == "-v") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "-c") {
        char* end = nullptr;
        company = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end || company < 0 || company > 999) StartupFailure("bad company number '" + v + "'");
      } else if (a == "-b") {
        bindFile = v;
      } else if (a == "-r") {
        char* end = nullptr;
        errno = 0;
        fetchRows = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end || errno || fetchRows < 0 || fetchRows > INT32_MAX)
          StartupFailure("bad rows per fetch '" + v + "'");
      } else {
        vars.push_back(v);
      }
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      StartupFailure("usage: sqlrun [-c company] [-b bind-file] [-r rows] [-v :name=type:value]... [file...]");
    } else {
      files.push_back(a);
    }
  }
  std::map<std::string, Bind> binds;
  long fileCompany = 0;
  if (!bindFile.empty()) {
    std::ifstream in(bindFile);
    if (!in) StartupFailure("cannot read bind file " + bindFile + ": " + std::strerror(errno));
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      if (line.compare(0, 8, "company=") == 0) {
        char* end = nullptr;
        fileCompany = std::strtol(line.c_str() + 8, &end, 10);
        if (line.size() == 8 || *end || fileCompany < 0 || fileCompany > 999)
          StartupFailure(bindFile + ":" + std::to_string(number) + ": bad company number");
        continue;
      }
      std::string name, why;
      Bind b;
      if (!ParseBind(line, &name, &b, &why)) StartupFailure(bindFile + ":" + std::to_string(number) + ": " + why);
      binds[name] = b;
    }
  }
  for (const std::string& v : vars) {
    std::string name, why;
    Bind b;
    if (!ParseBind(v, &name, &b, &why)) StartupFailure("-v " + v + ": " + why);
    binds[name] = b;
  }
  if (company < 0) company = fileCompany;
  std::vector<std::string> texts;
  if (files.empty()) files.push_back("-");
  for (const std::string& f : files) {
    std::stringstream text;
    if (f == "-") {
      text << std::cin.rdbuf();
    } else {
      std::ifstream in(f);
      if (!in) StartupFailure("cannot read " + f + ": " + std::strerror(errno));
      text << in.rdbuf();
    }
    texts.push_back(text.str());
  }

  BaseInit(argv[0]);
  init_local_dd();
  if (kdb_logon("sqlrun") != 0)
    StartupFailure(std::string("logon failed: kdb_errno ") + std::to_string(kdb_errno) + ": " + kdberrorstr(kdb_errno));
  const int session = kdb_start_session("sqlrun");
  if (session <= 0)
    StartupFailure(std::string("cannot start a database session: kdb_errno ") + std::to_string(kdb_errno) + ": " +
                   kdberrorstr(kdb_errno));
  kdb_set_server_death_handler(DriverGone);
  int status = 0;
  {
    // Rows go out in blocks of 64 KiB, and at the end of each statement.
    sqlrun::LineBuffer out(STDOUT_FILENO);
    gOut = &out;
    Runner runner(static_cast<unsigned long>(session), company, static_cast<int>(fetchRows), binds, out);
    for (const std::string& text : texts)
      for (const std::string& statement : Statements(text)) {
        gCurrent = &statement;
        if (!runner.Run(statement)) status = 1;
        gCurrent = nullptr;
        out.Flush();
      }
    gOut = nullptr;
    if (out.Failed()) {
      std::fprintf(stderr, "sqlrun: cannot write the output: %s\n", std::strerror(out.Error()));
      status = 1;
    }
  }
  if (kdb_exec_db(TRANS_COMMIT, session) != 0 && kdb_errno != 0) {
    std::fprintf(stderr, "sqlrun: commit failed: kdb_errno %d: %s\n", kdb_errno, kdberrorstr(kdb_errno));
    status = 1;
  }
  kdb_stop_session(session);
  kdb_logoff();
  return status;
}
