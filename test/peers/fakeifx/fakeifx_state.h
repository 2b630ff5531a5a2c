// The state of the fake Informix server that the fake administration
// library (ONW) and the fake embedded-SQL run time share: one text file
// named by KSE_FAKEIFX_STATE, read before and written after every call, and
// a transcript of the calls appended to KSE_FAKEIFX_TRANSCRIPT (passwords
// never written). Lines of the state file, any order:
//   server NAME            the server's name (connections to another fail)
//   mode N | mode none     server mode (none: the mode call returns none)
//   version MAJOR MINOR
//   online_wait N          the next N "select * from sysusers" answer 27002
//   onconfig NAME VALUE
//   dbspace NAME KB TEMP PATH
//   log NUMBER KB DBSPACE  logical logs; current_log N the current one
//   physlog DBSPACE KB
//   database NAME MODE     MODE: ANSI, BUFFERED or UNBUFFERED
//   dba USER               holds DBA in sysmaster
//   role DATABASE ROLE
//   grant DATABASE PRIVILEGE USER   dba, connect, resource or a role
//   table DATABASE NAME OWNER
//   account NAME PASSWORD  an operating-system account (the logins the
//                          fake embedded-SQL run time accepts)
//   accounts_dsn DSN       the accounts are the logins of the cluster
//                          reached through that data source instead
//   fail ORDINAL MATCH MESSAGE...   the next call of that ordinal whose
//                          arguments contain MATCH ("*": any) fails once
#pragma once

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace fakeifx {

struct Dbspace {
  int kb = 0;
  int temporary = 0;
  std::string path;
};
struct Log {
  int number = 0;
  int kb = 0;
  std::string dbspace;
};
struct Fail {
  int ordinal = 0;
  std::string match, message;
};

struct State {
  std::string server;
  std::string mode = "7";
  int major = 7, minor = 30;
  int online_wait = 0;
  std::map<std::string, std::string> onconfig;
  std::map<std::string, Dbspace> dbspaces;
  std::vector<Log> logs;
  int current_log = 0;
  std::string physlog;
  int physlog_kb = 0;
  std::map<std::string, std::string> databases;
  std::set<std::string> dbas;
  std::set<std::pair<std::string, std::string>> roles;
  std::set<std::tuple<std::string, std::string, std::string>> grants;
  std::vector<std::tuple<std::string, std::string, std::string>> tables;
  std::map<std::string, std::string> accounts;
  std::string accounts_dsn;
  std::vector<Fail> fails;
};

// Read and write the file of KSE_FAKEIFX_STATE (no variable: an empty
// state that is not kept).
State load();
void save(const State& s);
// The message of an injected failure of the call (consumed), or empty.
std::string injected(State* s, int ordinal, const std::string& arguments);
// One line to the transcript.
void transcript(const std::string& line);

}  // namespace fakeifx
