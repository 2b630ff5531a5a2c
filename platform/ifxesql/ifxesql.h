// The Informix embedded-SQL run time, loaded at run time under the name
// "isqlt09a" (the variable KSE_IFXESQL may name another file) and called by
// ordinal. Each ordinal is exported as the symbol "isqlt09a_<ordinal>" with
// the call shape below; the roles are those the maintenance module uses.
// This header is shared by the binding and the test library that stands in
// for the run time; its ordinals and codes are our own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ifxesql {

inline constexpr const char* kLibrary = "isqlt09a";
inline constexpr const char* kVariable = "KSE_IFXESQL";

// The SQL communication area: the status, the diagnostic words (the ISAM
// error is the second) and the warning flags ("W" when set: [1] the
// database has transaction logging, [2] it is ANSI-compliant).
struct Sqlca {
  int32_t sqlcode;
  int32_t sqlerrd[6];
  char sqlwarn[8];
};

// The status a call gives when the run time cannot be loaded (our own).
inline constexpr int32_t kNotLoaded = -29999;
inline constexpr int32_t kNotFound = 100;

enum Ordinal : int {
  kLoginNew = 1,
  kLoginFree = 2,
  kConnect = 3,
  kCloseDefault = 4,
  kCloseCurrent = 5,
  kExecImmediate = 6,
  kBeginWork = 7,
  kCommitWork = 8,
  kRollbackWork = 9,
  kDeclare = 10,
  kOpen = 11,
  kFetch = 12,
  kClose = 13,
  kSqlcodePtr = 14,
  kSqlcaPtr = 15,
  kMessage = 16,
  kSetEnvironment = 17,
};

using LoginNewFn = void* (*)(const char* qualified_login, const char* password);
using LoginFreeFn = void (*)(void* block);
// connection null: the default connection.
using ConnectFn = int (*)(const char* database, const char* connection, void* block);
using VoidFn = int (*)();
using TextFn = int (*)(const char* text);
using DeclareFn = int (*)(const char* cursor, const char* statement);
using OpenFn = int (*)(const char* cursor, const char* parameter);
using FetchFn = int (*)(const char* cursor, char* out, size_t size);
using SqlcodePtrFn = int32_t* (*)();
using SqlcaPtrFn = Sqlca* (*)();
using MessageFn = int (*)(int32_t code, char* out, size_t size);

// The binding: each returns the status of the call (also in the status
// code); without the run time every call gives kNotLoaded and message
// says so.
void* login_new(const char* qualified_login, const char* password);
void login_free(void* block);
int connect(const char* database, const char* connection, void* block);
int close_default();
int close_current();
int exec_immediate(const char* statement);
int begin_work();
int commit_work();
int rollback_work();
int declare_cursor(const char* cursor, const char* statement);
int open_cursor(const char* cursor, const char* parameter);
int fetch_cursor(const char* cursor, char* out, size_t size);
int close_cursor(const char* cursor);
int32_t* sqlcode();
Sqlca* sqlca();
// The text of an SQL code into `out` (1024 bytes are enough).
int message(int32_t code, char* out, size_t size);
int set_environment(const char* assignment);

}  // namespace ifxesql
