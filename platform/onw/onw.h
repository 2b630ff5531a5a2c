// The Informix server administration library ONW, loaded at run time under
// the name "ONW" (the variable KSE_ONW may name another file) and called by
// ordinal. Each ordinal is exported as the symbol "ONW_<ordinal>" with the
// call shape below; this header is shared by the binding and the test
// library that stands in for ONW, and nothing in it comes from elsewhere.
#pragma once

#include <cstddef>

namespace onw {

inline constexpr const char* kLibrary = "ONW";
inline constexpr const char* kVariable = "KSE_ONW";

// Passed to every call except ordinal 1.
struct Connection {
  const char* server;
  const char* host;
  const char* port;
  const char* login;
  const char* password;
};

// Filled by every call: set `failed` and the message when the call failed.
struct Error {
  int failed;
  char message[1024];
};

// Result text of ordinal 31 (rows, one a line).
inline constexpr size_t kResultSize = 8192;

enum Ordinal : int {
  kInitialise = 1,
  kMajorVersion = 6,
  kMinorVersion = 7,
  kServerMode = 8,
  kOnline = 14,
  kQuiescent = 15,
  kSetOnconfig = 18,
  kCreateDbspace = 22,
  kMovePhysicalLog = 26,
  kAddLogicalLog = 27,
  kDropLogicalLog = 28,
  kReleaseLogs = 29,
  kLogInfo = 30,
  kRunSql = 31,
};

using InitialiseFn = int (*)(int argument, Error* e);
using VersionFn = int (*)(const Connection* c, Error* e);
using ModeFn = int (*)(const Connection* c, int* mode, Error* e);
using OnlineFn = int (*)(const Connection* c, int a, int b, Error* e);
using QuiescentFn = int (*)(const Connection* c, int a, int b, int d, Error* e);
using SetOnconfigFn = int (*)(const Connection* c, const char* name, const char* value, Error* e);
using CreateDbspaceFn = int (*)(const Connection* c, const char* name, const char* path, int kb, int a, int b, int d,
                                int temporary, int f, int g, Error* e);
using MovePhysicalLogFn = int (*)(const Connection* c, const char* dbspace, int kb, int a, Error* e);
using AddLogicalLogFn = int (*)(const Connection* c, const char* dbspace, int kb, Error* e);
using DropLogicalLogFn = int (*)(const Connection* c, int number, Error* e);
using ReleaseLogsFn = int (*)(const Connection* c, Error* e);
using LogInfoFn = int (*)(const Connection* c, int* first, int* current, int* count, Error* e);
using RunSqlFn = int (*)(const Connection* c, const char* database, const char* statement, char* result,
                         size_t size, Error* e);

// The binding: each call loads the library at first use. Without it (or
// without the ordinal's symbol) the call fails with a text that says so.
// The results are those of the library's call.
int initialise(int argument, Error* e);
int major_version(const Connection& c, Error* e);
int minor_version(const Connection& c, Error* e);
int server_mode(const Connection& c, int* mode, Error* e);
int online(const Connection& c, int a, int b, Error* e);
int quiescent(const Connection& c, int a, int b, int d, Error* e);
int set_onconfig(const Connection& c, const char* name, const char* value, Error* e);
int create_dbspace(const Connection& c, const char* name, const char* path, int kb, int a, int b, int d,
                   int temporary, int f, int g, Error* e);
int move_physical_log(const Connection& c, const char* dbspace, int kb, int a, Error* e);
int add_logical_log(const Connection& c, const char* dbspace, int kb, Error* e);
int drop_logical_log(const Connection& c, int number, Error* e);
int release_logs(const Connection& c, Error* e);
int log_info(const Connection& c, int* first, int* current, int* count, Error* e);
// The result text is always terminated.
int run_sql(const Connection& c, const char* database, const char* statement, char* result, size_t size, Error* e);

}  // namespace onw
