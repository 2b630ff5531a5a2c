// isql: runs a script of SQL batches against a SQL Server data source
// through the SQL Server ODBC stand-in, as the administration library
// starts SQL Server's command-line query tool:
//   isql [-n] [-S server] -U login -P password [-d database] -i input -o output
// A batch ends at a line "go" (any case, blanks around it) or at the end of
// the input. Each batch's errors go to the output file, one message a
// record ("Msg <native>, Level 16, State 1, Server <server>, Line 1" and
// the text); a script that ran clean leaves the output file empty. The
// output file is the owner's alone: it may carry row values. A log-on
// or an input that fails is written there too. The login "sa" logs on as
// the cluster's administrator (KSE_SQLDMO_ADMIN, default "postgres"), as
// the SQL-DMO stand-in has it. The password is overwritten
// in the argument vector as soon as it is read, so that the process list
// does not show it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "platform/msqlodbc/msqlodbc.h"

using namespace msqlodbc;

namespace {

bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

constexpr char kUsage[] =
    "usage: isql [-n] [-S server] -U login -P password [-d database] -i input -o output\n"
    "  runs the SQL batches of input (ended by lines \"go\") and writes their errors to output\n";

struct Options {
  std::string server = "(local)";
  std::string login, password, database, input, output;
};

std::string trimmed(const std::string& line) {
  size_t b = line.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = line.find_last_not_of(" \t\r");
  return line.substr(b, e - b + 1);
}

// The batches of a script.
std::vector<std::string> batches_of(const std::string& script) {
  std::vector<std::string> batches;
  std::string batch;
  size_t pos = 0;
  while (pos < script.size()) {
    size_t end = script.find('\n', pos);
    if (end == std::string::npos) end = script.size();
    std::string line = script.substr(pos, end - pos);
    pos = end + 1;
    std::string word = trimmed(line);
    if (word.size() == 2 && (word[0] == 'g' || word[0] == 'G') && (word[1] == 'o' || word[1] == 'O')) {
      if (!trimmed(batch).empty()) batches.push_back(batch);
      batch.clear();
    } else {
      batch += line;
      batch += '\n';
    }
  }
  if (!trimmed(batch).empty()) batches.push_back(batch);
  return batches;
}

// Writes every diagnostic record of the handle.
void write_errors(FILE* out, SQLSMALLINT type, SQLHANDLE handle, const std::string& server) {
  for (SQLSMALLINT n = 1;; ++n) {
    SQLCHAR state[6] = {0};
    SQLCHAR message[1025] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!succeeded(SQLGetDiagRec(type, handle, n, state, &native, message, sizeof message, &length))) break;
    std::fprintf(out, "Msg %d, Level 16, State 1, Server %s, Line 1\n%s\n", static_cast<int>(native),
                 server.c_str(), message[0] ? reinterpret_cast<char*>(message) : "(no message)");
    if (n >= 20) break;
  }
}

// Reads the options; 0, 1 for a bad command line, 2 for --help.
int parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-?") == 0) return 2;
    if (a[0] != '-' || a[1] == 0 || a[1] == '-') return 1;
    char flag = a[1];
    if (flag == 'n') {
      if (a[2] != 0) return 1;
      continue;
    }
    std::string* target = nullptr;
    switch (flag) {
      case 'S': target = &o->server; break;
      case 'U': target = &o->login; break;
      case 'P': target = &o->password; break;
      case 'd': target = &o->database; break;
      case 'i': target = &o->input; break;
      case 'o': target = &o->output; break;
      default: return 1;
    }
    char* value;
    if (a[2] != 0) {
      value = argv[i] + 2;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return 1;
    }
    *target = value;
    if (flag == 'P') std::memset(value, 'x', std::strlen(value));  // out of the process list
  }
  return o->login.empty() || o->input.empty() || o->output.empty() ? 1 : 0;
}

std::string read_all(const std::string& path, bool* ok) {
  std::string data;
  FILE* f = std::fopen(path.c_str(), "rb");
  *ok = f != nullptr;
  if (!f) return data;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
  if (std::ferror(f)) *ok = false;
  std::fclose(f);
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int parsed = parse(argc, argv, &o);
  if (parsed == 2) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (parsed != 0) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  // the output can carry row values: it is the owner's alone, an older
  // file too
  int out_fd = open(o.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out_fd >= 0 && fchmod(out_fd, 0600) != 0) {
    close(out_fd);
    out_fd = -1;
  }
  FILE* out = out_fd >= 0 ? fdopen(out_fd, "w") : nullptr;
  if (!out) {
    if (out_fd >= 0) close(out_fd);
    std::fprintf(stderr, "isql: cannot write the output file %s\n", o.output.c_str());
    return 1;
  }
  bool ok = false;
  const std::string script = read_all(o.input, &ok);
  if (!ok) {
    std::fprintf(out, "isql: cannot read the input file %s\n", o.input.c_str());
    std::fclose(out);
    return 1;
  }

  SQLHENV env = 0;
  SQLHDBC dbc = 0;
  int status = 0;
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS ||
      SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) {
    std::fputs("isql: cannot allocate an ODBC handle\n", out);
    std::fclose(out);
    return 1;
  }
  if (strcasecmp(o.login.c_str(), "sa") == 0) {
    const char* admin = std::getenv("KSE_SQLDMO_ADMIN");
    o.login = admin && *admin ? admin : "postgres";
  }
  std::string connect =
      "SERVER=" + braced_value(o.server) + ";UID=" + braced_value(o.login) + ";PWD=" + braced_value(o.password) + ";";
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<const SQLCHAR*>(connect.c_str()), SQL_NTS, nullptr,
                                  0, nullptr, SQL_DRIVER_NOPROMPT);
  std::memset(connect.data(), 0, connect.size());
  std::memset(o.password.data(), 0, o.password.size());
  if (succeeded(rc) && !o.database.empty())
    rc = SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, const_cast<char*>(o.database.c_str()), SQL_NTS);
  if (!succeeded(rc)) {
    write_errors(out, SQL_HANDLE_DBC, dbc, o.server);
    std::fputs("isql: the log-on failed\n", out);
    status = 1;
  } else {
    for (const std::string& batch : batches_of(script)) {
      SQLHSTMT stmt = 0;
      if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) {
        write_errors(out, SQL_HANDLE_DBC, dbc, o.server);
        status = 1;
        break;
      }
      rc = SQLExecDirect(stmt, reinterpret_cast<const SQLCHAR*>(batch.c_str()), SQL_NTS);
      if (!succeeded(rc) && rc != SQL_NO_DATA) write_errors(out, SQL_HANDLE_STMT, stmt, o.server);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (std::fclose(out) != 0) status = 1;
  return status;
}
