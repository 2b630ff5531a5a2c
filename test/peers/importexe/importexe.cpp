// import.exe: the importer of the SQL Server library's parallel import.
//   import.exe <server> <database> <login> <password> <data directory> <pipe path> <pipe name>
// It opens the named pipe, sends "START", loads each table named in its
// work file ("<data directory>/<pipe name>", one table a line) from
// "<data directory>/<table>.dat" (PostgreSQL's binary COPY format) into the
// table of schema dbo with psql's \copy, sends the table's name for each
// table loaded, and "DONE" at the end. A table that fails is told on
// standard error and not reported (the import then comes up short), and
// the status is 1. A table name holding "/" or a NUL, or one that is "."
// or "..", stops the importer (status 1, no "DONE"); a database name of
// other than letters, digits, "_", "@", "#", "$" ends it at once (status
// 1, before "START"). The password "none"
// stands for an empty one; the password goes to psql through its
// environment, and is overwritten in the argument vector as soon as it is
// read. The server is not used: psql
// reaches the cluster through the PG* variables of the environment; the
// login "sa" logs on as the cluster's administrator (KSE_SQLDMO_ADMIN,
// default "postgres"), as the SQL-DMO stand-in has it.
//   KSE_IMPORTEXE_STOP_AFTER=<n>: stops after n table messages, without
//   "DONE" (status 3), as an importer that dies on its way.
//   KSE_IMPORTEXE_TRANSCRIPT=<file>: appends its command line to the file,
//   the password shown as "none" when it is that word, else as "********".
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <fstream>
#include <string>
#include <vector>

#include "platform/npipe/npipe.h"

extern char** environ;

namespace {

constexpr char kUsage[] =
    "usage: import.exe <server> <database> <login> <password> <data directory> <pipe path> <pipe name>\n"
    "  loads the tables listed in <data directory>/<pipe name> and reports them over the pipe\n";

// A name as a quoted SQL identifier.
std::string identifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// A path as a quoted psql argument.
std::string quoted_path(const std::string& path) {
  std::string out = "'";
  for (char c : path) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Loads one table with psql; true when psql succeeded.
bool load_table(const std::string& database, const std::string& login, const std::string& password,
                const std::string& table, const std::string& file) {
  std::string command = "\\copy dbo." + identifier(table) + " from " + quoted_path(file) + " with (format binary)";
  std::vector<std::string> args = {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", database, "-U", login, "-c",
                                   command};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PGPASSWORD=", 11) != 0) env_text.emplace_back(*e);
  if (!password.empty()) env_text.push_back("PGPASSWORD=" + password);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "psql", nullptr, nullptr, argv.data(), env.data());
  for (std::string& e : env_text) std::memset(e.data(), 0, e.size());
  if (rc != 0) {
    std::fprintf(stderr, "import.exe: psql could not be started (error %d)\n", rc);
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 8) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const char* admin = std::getenv("KSE_SQLDMO_ADMIN");
  const std::string database = argv[2],
                    login = strcasecmp(argv[3], "sa") == 0 ? (admin && *admin ? admin : "postgres") : argv[3],
                    directory = argv[5], pipe_path = argv[6],
                    pipe_name = argv[7];
  std::string password = argv[4];
  std::memset(argv[4], 'x', std::strlen(argv[4]));  // out of the process list
  // psql takes a database "name" holding "=" or a URI for a connection
  // string: only a plain name goes to it
  if (database.empty() ||
      database.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@#$") != std::string::npos) {
    std::fprintf(stderr, "import.exe: the database name %s is not a plain name\n", database.c_str());
    return 1;
  }
  if (const char* t = std::getenv("KSE_IMPORTEXE_TRANSCRIPT")) {
    if (FILE* f = std::fopen(t, "a")) {
      std::fprintf(f, "%s %s %s %s %s %s %s\n", argv[1], database.c_str(), login.c_str(),
                   password == "none" ? "none" : "********", directory.c_str(), pipe_path.c_str(), pipe_name.c_str());
      std::fclose(f);
    }
  }
  if (password == "none") password.clear();
  long stop_after = -1;
  if (const char* s = std::getenv("KSE_IMPORTEXE_STOP_AFTER")) stop_after = std::strtol(s, nullptr, 10);

  int pipe = npipe::open(pipe_path);
  if (pipe < 0) {
    std::fprintf(stderr, "import.exe: cannot open the pipe %s (error %d)\n", pipe_path.c_str(), errno);
    return 1;
  }
  if (npipe::write_message(pipe, "START") != 0) {
    std::fprintf(stderr, "import.exe: cannot write to the pipe %s (error %d)\n", pipe_path.c_str(), errno);
    return 1;
  }
  std::ifstream work(directory + "/" + pipe_name);
  if (!work) std::fprintf(stderr, "import.exe: cannot read the work file %s/%s\n", directory.c_str(), pipe_name.c_str());
  int status = work ? 0 : 1;
  long reported = 0;
  std::string table;
  while (std::getline(work, table)) {
    if (!table.empty() && table.back() == '\r') table.pop_back();
    if (table.empty()) continue;
    if (reported == stop_after) return 3;
    // the table's file is "<data directory>/<table>.dat": a name that
    // would lead out of the directory stops the importer, without "DONE"
    if (table.find_first_of(std::string("/\0", 2)) != std::string::npos || table == "." || table == "..") {
      std::fprintf(stderr, "import.exe: the table name %s would lead out of %s: stopped\n", table.c_str(),
                   directory.c_str());
      return 1;
    }
    if (!load_table(database, login, password, table, directory + "/" + table + ".dat")) {
      std::fprintf(stderr, "import.exe: table %s was not loaded\n", table.c_str());
      status = 1;
      continue;
    }
    if (npipe::write_message(pipe, table) != 0) {
      std::fprintf(stderr, "import.exe: cannot write to the pipe %s (error %d)\n", pipe_path.c_str(), errno);
      return 1;
    }
    ++reported;
  }
  if (reported == stop_after) return 3;
  std::memset(password.data(), 0, password.size());
  if (npipe::write_message(pipe, "DONE") != 0) return 1;
  close(pipe);
  return status;
}
