// The ONW binding: the library is opened once with sli_open and each
// ordinal's symbol looked up when first called.
#include "platform/onw/onw.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/shm/al_shlib.h"

namespace onw {
namespace {

// The static local runs sli_open on the first call only, and C++ makes that initialisation happen
// once even with several threads. A null handle is kept as well, so a failed load is not tried
// again in this process.
void* library() {
  static void* handle = sli_open(kLibrary, kVariable);
  return handle;
}

// A caller may pass no record, and the failure then shows only in the return value. A text longer
// than the message array is cut and still terminated.
void fail(Error* e, const std::string& text) {
  if (!e) return;
  e->failed = 1;
  std::snprintf(e->message, sizeof e->message, "%s", text.c_str());
}

// The ordinal's entry, or null with the error record filled.
template <typename Fn>
Fn entry(int ordinal, Error* e) {
  // Cleared before anything can fail, so a record reused from an earlier failed call does not
  // still read as failed after a good one.
  if (e) {
    e->failed = 0;
    e->message[0] = '\0';
  }
  void* handle = library();
  if (!handle) {
    fail(e, "The Informix administration library ONW cannot be loaded");
    return nullptr;
  }
  // The symbol is the prefix and the decimal ordinal, so 12 would give "ONW_12". Only the library
  // handle is kept; the symbol is looked up again at each call.
  const std::string name = "ONW_" + std::to_string(ordinal);
  void* fn = sli_trysym(handle, name.c_str());
  if (!fn) fail(e, "The Informix administration library ONW has no ordinal " + std::to_string(ordinal));
  // The cast is unchecked: Fn has to match the signature and calling convention of the function
  // behind this ordinal, or the call is undefined.
  return reinterpret_cast<Fn>(fn);
}

}  // namespace

// When the entry is not found the result is -1 and e says why; otherwise the library's own result
// is passed on.
int initialise(int argument, Error* e) {
  auto fn = entry<InitialiseFn>(kInitialise, e);
  return fn ? fn(argument, e) : -1;
}
int major_version(const Connection& c, Error* e) {
  auto fn = entry<VersionFn>(kMajorVersion, e);
  return fn ? fn(&c, e) : -1;
}
int minor_version(const Connection& c, Error* e) {
  auto fn = entry<VersionFn>(kMinorVersion, e);
  return fn ? fn(&c, e) : -1;
}
// Here a missing entry gives 0, not -1, and mode is left unwritten, so e->failed is what tells the
// two apart.
int server_mode(const Connection& c, int* mode, Error* e) {
  auto fn = entry<ModeFn>(kServerMode, e);
  return fn ? fn(&c, mode, e) : 0;
}
int online(const Connection& c, int a, int b, Error* e) {
  auto fn = entry<OnlineFn>(kOnline, e);
  return fn ? fn(&c, a, b, e) : -1;
}
int quiescent(const Connection& c, int a, int b, int d, Error* e) {
  auto fn = entry<QuiescentFn>(kQuiescent, e);
  return fn ? fn(&c, a, b, d, e) : -1;
}
int set_onconfig(const Connection& c, const char* name, const char* value, Error* e) {
  auto fn = entry<SetOnconfigFn>(kSetOnconfig, e);
  return fn ? fn(&c, name, value, e) : -1;
}
int create_dbspace(const Connection& c, const char* name, const char* path, int kb, int a, int b, int d,
                   int temporary, int f, int g, Error* e) {
  auto fn = entry<CreateDbspaceFn>(kCreateDbspace, e);
  return fn ? fn(&c, name, path, kb, a, b, d, temporary, f, g, e) : -1;
}
int move_physical_log(const Connection& c, const char* dbspace, int kb, int a, Error* e) {
  auto fn = entry<MovePhysicalLogFn>(kMovePhysicalLog, e);
  return fn ? fn(&c, dbspace, kb, a, e) : -1;
}
int add_logical_log(const Connection& c, const char* dbspace, int kb, Error* e) {
  auto fn = entry<AddLogicalLogFn>(kAddLogicalLog, e);
  return fn ? fn(&c, dbspace, kb, e) : -1;
}
int drop_logical_log(const Connection& c, int number, Error* e) {
  auto fn = entry<DropLogicalLogFn>(kDropLogicalLog, e);
  return fn ? fn(&c, number, e) : -1;
}
int release_logs(const Connection& c, Error* e) {
  auto fn = entry<ReleaseLogsFn>(kReleaseLogs, e);
  return fn ? fn(&c, e) : -1;
}
// The three outputs are written by the library alone and keep their former values when the entry
// is not found.
int log_info(const Connection& c, int* first, int* current, int* count, Error* e) {
  auto fn = entry<LogInfoFn>(kLogInfo, e);
  return fn ? fn(&c, first, current, count, e) : -1;
}
int run_sql(const Connection& c, const char* database, const char* statement, char* result, size_t size, Error* e) {
  // Emptied before the lookup, so a caller reads an empty string when the entry is missing. The
  // size test also keeps size - 1 below from wrapping at zero.
  if (result && size) result[0] = '\0';
  auto fn = entry<RunSqlFn>(kRunSql, e);
  int rc = fn ? fn(&c, database, statement, result, size, e) : -1;
  // Ends the text even if the library filled the whole buffer: with a size of 8, result[7] becomes
  // zero and at most seven characters remain.
  if (result && size) result[size - 1] = '\0';
  return rc;
}

}  // namespace onw
