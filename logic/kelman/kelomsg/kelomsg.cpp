// The event-message library: source registration, categories, and events
// written to the event-log stand-in.
#include "logic/kelman/kelomsg/kelomsg.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/hal/hal.h"
#include "platform/eventlog/kevlog.h"
#include "platform/registry/kreg.h"

namespace {

constexpr const char* kSourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Kelo";
constexpr const char* kEventSource = "Kelo";
constexpr size_t kExtraSize = 1024;

// Category texts 1 to 81: the names under which the programs and tools of
// the installation report. Rows past the named programs are kept for new
// ones so that the numbers of the named rows never move.
const char* const kCategories[81] = {
    "Ntkshell",  "Udb5_drv",   "Sqs7_drv",    "Auditor",   "Kic_cstub", "Kic_unpack", "Kdbreorg",  "Kdbcheck",
    "Cmdhost",   "Proflaunch", "Compress",    "Shmmgr",    "Vssgen",    "Stream_copy", "Klatdump", "Dddump",
    "Kic",       "Keloreg",    "Kelomsg",     "Logind",    "Jobdaemon", "Asmservice", "Kdbadmin",  "Kdbmaint",
    "Dbauser",   "Dbagroup",   "Msqladmin",   "Db2admin",  "Setup",     "Kelosetup",  "Kelolink",  "Kelosvc",
    "Display",   "Sqs7_care",  "Mailsrv",     "Batch",     "Scheduler", "Reorg",      "Export",    "Import",
    "Backup",    "Restore",    "Convert",     "Install",   "Uninstall", "Upgrade",    "Patch",     "Report",
    "Query",     "Monitor",    "Perfmon",     "Trace",     "Debug",     "Profile",    "Clustersvc", "Dirpublish",
    "Envreg",    "Svcreg",     "Userreg",     "Licence",   "Archive",   "Purge",      "Replicate", "Sync",
    "Loader",    "Unloader",   "Checker",     "Sqs7_adm",  "Indexer",   "Compiler",   "Linker",    "Packer",
    "Unpacker",  "Editor",     "Viewer",      "Browser",   "Gateway",   "Router",     "Proxy",     "Agent",
    "Tester",
};

// The library's own file (at most 256 characters).
std::string own_file() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&KeloMsgFillRegistry), &info) == 0 || info.dli_fname == nullptr) return "";
  std::string name = info.dli_fname;
  if (name.size() > 256) name.resize(256);
  return name;
}

std::string g_sid;  // cached for the life of the process

int report_extra(const char* env_name, const char* env_root, const char* program, const char* source, int line,
                 int category, int type, const char* format, va_list args) {
  int saved_errno = errno;
  int last_error = 0;  // this host keeps no separate per-thread system error
  std::string errno_text = saved_errno != 0 ? std::string(" (") + strerror(saved_errno) + ")" : "";
  char text[kExtraSize];
  int n = snprintf(text, sizeof text,
                   "Env\t %s (%s)\nProg\t %s file %s # %d\nProcess\t 0x%x Thread\t 0x%x\nLasterror\t %d%s\nErrno\t "
                   "%d%s\nMessage\t",
                   env_name != nullptr ? env_name : "", env_root != nullptr ? env_root : "",
                   program != nullptr ? program : "", source != nullptr ? source : "", line,
                   static_cast<unsigned>(getpid()), static_cast<unsigned>(syscall(SYS_gettid)), last_error, "",
                   saved_errno, errno_text.c_str());
  size_t used = n < 0 ? 0 : static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  if (format != nullptr && used < sizeof text - 1) vsnprintf(text + used, sizeof text - used, format, args);
  return KeloMsgReportEventEx(GetCurUserSid(), category, type, text);
}

}  // namespace

extern "C" {

int KeloMsgFillRegistry(void) {
  if (HAL_os() != HAL_OS_NT) return HAL_os() == HAL_OS_UNKNOWN ? 1 : HAL_os();
  std::string file = own_file();
  return kreg::update([&](kreg::Tree& tree) {
    kreg::Key* key = tree.create(kSourceKey);
    if (key == nullptr) return static_cast<int>(kreg::ERROR_ACCESS_DENIED);
    kreg::Tree::set(key, kreg::string_value("EventMessageFile", file, kreg::REG_EXPAND_SZ));
    kreg::Tree::set(key, kreg::dword_value("TypesSupported", 7));
    kreg::Tree::set(key, kreg::string_value("CategoryMessageFile", file, kreg::REG_EXPAND_SZ));
    kreg::Tree::set(key, kreg::dword_value("CategoryCount", KELOMSG_CATEGORY_COUNT));
    return static_cast<int>(kreg::ERROR_SUCCESS);
  });
}

int KeloMsgRemoveRegistry(void) {
  if (HAL_os() != HAL_OS_NT) return HAL_os() == HAL_OS_UNKNOWN ? 1 : HAL_os();
  return kreg::delete_key(kSourceKey);
}

const char* KeloMsgCategoryText(int category) {
  if (category >= 1 && category <= 81) return kCategories[category - 1];
  return category == KELOMSG_CATEGORY_COUNT ? "<Unknown>" : nullptr;
}

int KeloMsgFindCategory(const char* program) {
  if (program != nullptr)
    for (int i = 0; i < 81; ++i)
      if (strcasecmp(kCategories[i], program) == 0) return i + 1;
  return KELOMSG_CATEGORY_COUNT;
}

int KeloMsgReportEvent(int category, int type, const char* text) {
  return KeloMsgReportEventEx(GetCurUserSid(), category, type, text);
}

int KeloMsgReportEventEx(const char* user_sid, int category, int type, const char* text) {
  char* converted = Lf2CrLfConvert(text != nullptr ? text : "");
  if (converted == nullptr) return 0;  // not even the copy: nothing is written
  bool written = kevlog::report(kEventSource, static_cast<uint16_t>(type), static_cast<uint16_t>(category),
                                KELOMSG_EVENT_ID, user_sid, converted);
  CrLfFreeBuffer(&converted);
  return written ? 1 : 0;
}

int KeloMsgReportEventExtra(const char* program, const char* source, int line, int category, int type,
                            const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = report_extra(getenv("KSE_NAME"), getenv("KSE"), program, source, line, category, type, format, args);
  va_end(args);
  return result;
}

int KeloMsgReportEventExtraWithEnv(const char* env_name, const char* env_root, const char* program,
                                   const char* source, int line, int category, int type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = report_extra(env_name, env_root, program, source, line, category, type, format, args);
  va_end(args);
  return result;
}

const char* GetCurUserSid(void) {
  if (g_sid.empty()) g_sid = "S-1-22-1-" + std::to_string(geteuid());
  return g_sid.c_str();
}

char* Lf2CrLfConvert(const char* text) {
  size_t length = strlen(text);
  size_t size = length + (length + 3) / 10 + 3;
  char* copy = static_cast<char*>(malloc(size));
  if (copy == nullptr) return nullptr;
  size_t used = 0;
  const char* piece = text;
  for (;;) {
    const char* lf = strchr(piece, '\n');
    size_t n = lf != nullptr ? static_cast<size_t>(lf - piece) : strlen(piece);
    if (used + n + 3 > size) {
      size_t needed = used + n + 3;
      size_t grown = needed + (needed + 3) / 10;
      char* bigger = static_cast<char*>(realloc(copy, grown));
      if (bigger == nullptr) {
        free(copy);
        fputs("Not enough memory to display result!\n", stderr);
        return nullptr;
      }
      copy = bigger;
      size = grown;
    }
    memcpy(copy + used, piece, n);
    used += n;
    copy[used++] = '\r';
    copy[used++] = '\n';
    if (lf == nullptr) break;
    piece = lf + 1;
  }
  copy[used] = '\0';
  return copy;
}

void CrLfFreeBuffer(char** copy) {
  if (copy == nullptr) return;
  free(*copy);
  *copy = nullptr;
}

}  // extern "C"
