// The embedded-SQL binding: the run time is opened once with sli_open and
// each ordinal's symbol looked up at its call.
#include "platform/ifxesql/ifxesql.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/shm/al_shlib.h"

namespace ifxesql {
namespace {

// The static initialiser runs sli_open once, on the first call, and C++ makes later or concurrent
// callers wait for that result. A null handle is kept too, so a failed open is not tried again in
// this process.
void* library() {
  static void* handle = sli_open(kLibrary, kVariable);
  return handle;
}

// The status area when the run time is missing.
Sqlca& fallback() {
  static Sqlca ca{};
  return ca;
}

// Builds the symbol from the library name and the ordinal: entry<FetchFn>(kFetch) looks up
// "isqlt09a_12". The cast checks nothing, so Fn must be the call shape the header gives for that
// ordinal. Null means that the library or this one symbol is missing.
template <typename Fn>
Fn entry(int ordinal) {
  void* handle = library();
  void* fn = handle ? sli_trysym(handle, (std::string(kLibrary) + "_" + std::to_string(ordinal)).c_str()) : nullptr;
  if (!fn) {
    // The whole area is reset first, so that no older diagnostic words or flags stand beside
    // kNotLoaded.
    fallback() = Sqlca{};
    fallback().sqlcode = kNotLoaded;
  }
  return reinterpret_cast<Fn>(fn);
}

}  // namespace

void* login_new(const char* login, const char* password) {
  auto fn = entry<LoginNewFn>(kLoginNew);
  return fn ? fn(login, password) : nullptr;
}
void login_free(void* block) {
  if (auto fn = entry<LoginFreeFn>(kLoginFree)) fn(block);
}
int connect(const char* database, const char* connection, void* block) {
  auto fn = entry<ConnectFn>(kConnect);
  return fn ? fn(database, connection, block) : kNotLoaded;
}
int close_default() {
  auto fn = entry<VoidFn>(kCloseDefault);
  return fn ? fn() : kNotLoaded;
}
int close_current() {
  auto fn = entry<VoidFn>(kCloseCurrent);
  return fn ? fn() : kNotLoaded;
}
int exec_immediate(const char* statement) {
  auto fn = entry<TextFn>(kExecImmediate);
  return fn ? fn(statement) : kNotLoaded;
}
int begin_work() {
  auto fn = entry<VoidFn>(kBeginWork);
  return fn ? fn() : kNotLoaded;
}
int commit_work() {
  auto fn = entry<VoidFn>(kCommitWork);
  return fn ? fn() : kNotLoaded;
}
int rollback_work() {
  auto fn = entry<VoidFn>(kRollbackWork);
  return fn ? fn() : kNotLoaded;
}
int declare_cursor(const char* cursor, const char* statement) {
  auto fn = entry<DeclareFn>(kDeclare);
  return fn ? fn(cursor, statement) : kNotLoaded;
}
int open_cursor(const char* cursor, const char* parameter) {
  auto fn = entry<OpenFn>(kOpen);
  return fn ? fn(cursor, parameter) : kNotLoaded;
}
int fetch_cursor(const char* cursor, char* out, size_t size) {
  // Emptied before the call, so the caller has a valid string even when nothing is fetched.
  if (out && size) out[0] = '\0';
  auto fn = entry<FetchFn>(kFetch);
  int rc = fn ? fn(cursor, out, size) : kNotLoaded;
  // Whatever was written, the text ends inside the buffer: at most size - 1 characters are kept.
  if (out && size) out[size - 1] = '\0';
  return rc;
}
int close_cursor(const char* cursor) {
  auto fn = entry<TextFn>(kClose);
  return fn ? fn(cursor) : kNotLoaded;
}
// Never null, so sqlcode() can take a member's address directly. When the lookup fails, entry()
// has just put kNotLoaded into the fallback area returned here.
Sqlca* sqlca() {
  auto fn = entry<SqlcaPtrFn>(kSqlcaPtr);
  Sqlca* ca = fn ? fn() : nullptr;
  return ca ? ca : &fallback();
}
int32_t* sqlcode() { return &sqlca()->sqlcode; }
int message(int32_t code, char* out, size_t size) {
  if (!out || !size) return -1;
  auto fn = entry<MessageFn>(kMessage);
  if (!fn) {
    // Here the code is ignored and 0 returned, so a caller shows this text like any other message.
    std::snprintf(out, size, "The Informix embedded-SQL run time %s cannot be loaded", kLibrary);
    return 0;
  }
  int rc = fn(code, out, size);
  out[size - 1] = '\0';
  return rc;
}
int set_environment(const char* assignment) {
  auto fn = entry<TextFn>(kSetEnvironment);
  return fn ? fn(assignment) : kNotLoaded;
}

}  // namespace ifxesql
