// sqlrun [-c company] [-b bind-file] [-r rows] [-v :name=type:value]... [file...]
//
// Runs SQL statements against the installation of $KSE: logs on, starts a
// database session, runs each statement as soon as its line is read
// (standard input without files; with a prompt on a terminal) and commits
// at the end. Formats of the input, the bind file and the output:
// README.md beside this file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_row.h"
#include "db/lib/sql/Legacy/sql_flat.h"
#include "db/lib/sql/Statement/Stmt/sql_stmt.h"
#include "db/lib/sql/Statement/Stmt/tools/sqlrun_format.h"
#include "db/lib/sql/Statement/Stmt/tools/sqlrun_input.h"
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

const char kUsage[] =
    "usage: sqlrun [-c company] [-b bind-file] [-r rows] [-v :name=type:value]... [file...]\n"
    "Runs the statements of each file (\"-\" or none: standard input) on the installation of $KSE,\n"
    "one line at a time, and commits at the end. On a terminal it prompts for each line;\n"
    "\\q or the end of the input ends it.\n"
    "  -c company           company number (default: the bind file's company=, else 0)\n"
    "  -b bind-file         parameter values: company=N and :name=type:value lines\n"
    "  -r rows              rows per fetch packet of a select (default 1000; 0: the client's)\n"
    "  -v :name=type:value  a parameter value; type integer, real, string or date\n"
    "  -h, --help           this text\n";

// A bad command line: what is wrong, then the usage, on standard error.
[[noreturn]] void UsageFailure(const std::string& message) {
  std::fprintf(stderr, "sqlrun: %s\n%s", message.c_str(), kUsage);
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

// The statements of one line: split at ";" outside quoted literals and
// parentheses (a substring's length follows a ";" inside them:
// name(1; 3)); a statement ends with its line. Blank ones and lines
// starting with "|" are skipped.
std::vector<std::string> Statements(std::string line) {
  std::vector<std::string> out;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!line.empty() && line[0] == '|') return out;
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
  std::vector<std::string> kept;
  for (const std::string& s : out)
    if (s.find_first_not_of(" \t") != std::string::npos) kept.push_back(s);
  return kept;
}

// \q alone on its line (blanks around it allowed) ends the input.
bool IsQuit(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t\r");
  const size_t last = line.find_last_not_of(" \t\r");
  return first != std::string::npos && line.compare(first, last - first + 1, "\\q") == 0;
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

  // False when the statement failed: LastError() is its ERROR line
  // (without the line end), printed by the caller.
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
  const std::string& LastError() const { return _error; }

 private:
  // "ERROR <SQLSTATE> <native number> <text>" of the statement's first
  // diagnostics record.
  bool Error(SQLStatement& s) {
    char state[6] = {};
    long native = 0;
    char text[1024] = {};
    if (s.GetDiagRec(1, state, &native, text, sizeof text, nullptr, nullptr) != 0)
      std::snprintf(state, sizeof state, "HY000");
    char line[1100];
    const int n = std::snprintf(line, sizeof line, "ERROR %s %ld %s", state, native, text);
    _error.assign(line, static_cast<size_t>(n < 0 ? 0 : n < static_cast<int>(sizeof line) ? n : sizeof line - 1));
    return false;
  }
  unsigned long _session;
  long _company;
  int _fetchRows;
  const std::map<std::string, Bind>& _binds;
  sqlrun::LineBuffer& _out;
  std::string _error;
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
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    } else if (a == "-c" || a == "-b" || a == "-r" || a == "-v") {
      UsageFailure("option " + a + " needs a value");
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      UsageFailure("unknown option '" + a + "'");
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
  // Every statement file is opened before anything runs: one that cannot
  // be read stops sqlrun at start-up. Their lines are read as they run.
  struct Input {
    std::string name;  // in error lines; standard input is "<stdin>"
    FILE* file;
  };
  std::vector<Input> inputs;
  if (files.empty()) files.push_back("-");
  for (const std::string& f : files) {
    if (f == "-") {
      inputs.push_back({"<stdin>", stdin});
      continue;
    }
    FILE* in = std::fopen(f.c_str(), "r");
    struct stat st {};
    if (in != nullptr && fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::fclose(in);
      in = nullptr;
      errno = EISDIR;
    }
    if (in == nullptr) StartupFailure("cannot read " + f + ": " + std::strerror(errno));
    inputs.push_back({f, in});
  }

  // sqlrun reads every select to its end before its next request, so a
  // driver program may read a select's next packet while sqlrun prints the
  // last one: the drivers it starts read ahead (their resource
  // sql_read_ahead), unless SQL_READ_AHEAD in its environment says
  // otherwise. It must be set before the first driver starts.
  setenv("SQL_READ_AHEAD", "1", 0);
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
    // A failed statement's ERROR line goes to standard output among the
    // rows, and with its file and line to standard error; on a terminal
    // that shows both, only once (the located one).
    const bool oneTerminal = isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
    bool quit = false;
    for (const Input& input : inputs) {
      sqlrun::LineReader reader(input.file, input.file != stdin, "sqlrun> ");
      std::string line;
      for (int number = 1; !quit && reader.Next(&line); ++number) {
        if (IsQuit(line)) {
          quit = true;
          break;
        }
        for (const std::string& statement : Statements(line)) {
          gCurrent = &statement;
          if (!runner.Run(statement)) {
            status = 1;
            if (!oneTerminal) {
              out += runner.LastError();
              out += '\n';
            }
            out.Flush();
            std::fprintf(stderr, "sqlrun:%s:%d: %s\n", input.name.c_str(), number, runner.LastError().c_str());
          }
          gCurrent = nullptr;
          out.Flush();
        }
      }
      if (reader.Error() != 0) {
        std::fprintf(stderr, "sqlrun: cannot read %s: %s\n", input.name.c_str(), std::strerror(reader.Error()));
        status = 1;
      }
      if (quit) break;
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
