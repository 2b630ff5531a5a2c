// The suite's services through the service-controller stand-in: the
// service table, names, program paths, groups and dependencies, and the
// exported install, remove, start, stop and status operations.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_registry.h"
#include "logic/kelman/keloreg/keloreg.h"
#include "logic/kelman/keloreg/keloreg_int.h"
#include "platform/registry/kreg.h"
#include "platform/win/kscm.h"
#include "platform/win/netapi.h"

namespace keloreg {
namespace {

// Describes the services in a fixed table and drives them through the service controller. Each
// exported call turns a public id into a table row, asks for the present state with command 4, and
// from that decides whether to install, start, stop or delete; its outcome goes into the shared
// message text. Names, program paths and groups are derived from the row and the environment, so
// an environment must be registered before its own services can be installed. Public ids, row
// numbers and state codes are three separate numberings.
struct ServiceRow {
  int row;
  const char* name;
  const char* program;
  bool per_environment;
};

// The programs of the services (in the bin folder named by KeloSvcPathGet).
const ServiceRow kRows[] = {
    {1, "KeloLogicService", "kelologind", false},
    {3, "KeloSharedMemory", "shmmgr", true},
    {4, "KeloJobDaemon", "kelojobd", true},
};

// Row numbers are looked up, not used as indexes: they have a gap at 2, and an unknown one gives
// null.
const ServiceRow* find_row(int row) {
  for (const ServiceRow& r : kRows)
    if (r.row == row) return &r;
  return nullptr;
}

bool has_env(const char* env_name) { return env_name != nullptr && env_name[0] != '\0'; }

// The machine's service folder: KSE_SERVICE_DIR (default "/opt") and
// "/Kelo".
std::string service_dir() {
  const char* dir = getenv("KSE_SERVICE_DIR");
  return std::string(dir != nullptr && dir[0] != '\0' ? dir : "/opt") + "/Kelo";
}

// Chains the services through groups: row 1 belongs to "KeloServices", row 3 depends on that
// group, and row 4 depends on the group of row 3. The leading "+" marks a dependency on a group
// instead of a service. For environment "prod", row 3 joins "KeloServices prod" and row 4 depends
// on "+KeloServices prod"; an old environment uses the name without a suffix.
void groups(const ServiceRow& r, const char* env_name, std::string* group, std::vector<std::string>* deps) {
  bool suffixed = has_env(env_name) && !IsOldEnv(env_name);
  std::string env_group = suffixed ? std::string("KeloServices ") + env_name : "KeloServices";
  group->clear();
  deps->clear();
  if (r.row == 1) {
    *group = "KeloServices";
  } else if (r.row == 3) {
    *group = env_group;
    deps->push_back("+KeloServices");
  } else {
    deps->push_back("+" + env_group);
  }
}

// Returns 1 on success and 0 on failure, the reverse of the command codes, so KeloSvcCmdEx2
// translates it. It fails before reaching the controller when no path can be built, as for row 3
// or 4 without a registered environment.
int install(const ServiceRow& r, const char* env_name, const char* machine, int start_mode, const char* account) {
  char name[300], path[600];
  if (!KeloSvcNameGet(r.row, env_name, name, sizeof name) || !KeloSvcPathGet(r.row, env_name, path, sizeof path))
    return 0;
  kscm::ServiceConfig config;
  config.name = name;
  config.display_name = name;
  config.start_type = start_mode ? kscm::SERVICE_AUTO_START : kscm::SERVICE_DEMAND_START;
  // Own process only: never the interactive desktop with system rights.
  config.type = kscm::SERVICE_WIN32_OWN_PROCESS;
  config.path = path;
  config.account = account != nullptr ? account : "";
  groups(r, env_name, &config.group, &config.dependencies);
  return kscm::create_service(machine != nullptr ? machine : "", config) == kscm::ERROR_SUCCESS ? 1 : 0;
}

}  // namespace

// Ids 3 and 4 are crossed: public id 3 is the job daemon in row 4, and id 4 is the shared memory
// service in row 3. Unknown ids give -1.
int ServiceIdToTableNo(int id) {
  switch (id) {
    case 1: return 1;
    case 3: return 4;
    case 4: return 3;
    default: return -1;
  }
}

// A missing value counts as not old. Old environments use service and group names without the
// environment's name, so this answer decides which service a command reaches.
int IsOldEnv(const char* env_name) {
  int32_t old = 0;
  if (!has_env(env_name)) return 0;
  return RegIntGetEx(env_name, nullptr, "IsOldEnv", &old) == 1 && old != 0 ? 1 : 0;
}

// Row 3 with environment "prod" gives "KeloSharedMemory prod"; without an environment, or with an
// old one, it gives "KeloSharedMemory". Row 1 takes no suffix. This name is the key for every
// later command, so changing its form would lose services already installed.
bool KeloSvcNameGet(int row, const char* env_name, char* out, int size) {
  const ServiceRow* r = find_row(row);
  if (r == nullptr) return false;
  if (r->per_environment && has_env(env_name) && !IsOldEnv(env_name))
    snprintf(out, static_cast<size_t>(size), "%s %s", r->name, env_name);
  else
    snprintf(out, static_cast<size_t>(size), "%s", r->name);
  return true;
}

// A service of an environment runs from the bin folder of that environment's root and fails
// without one. The machine's own service runs from the service folder, by default as
// "/opt/Kelo/bin/kelologind".
bool KeloSvcPathGet(int row, const char* env_name, char* out, int size) {
  const ServiceRow* r = find_row(row);
  if (r == nullptr) return false;
  std::string path;
  if (r->per_environment) {
    char root[257];
    if (!has_env(env_name) || GetKseForKseName(env_name, root, sizeof root) == nullptr) return false;
    path = std::string(root) + "/bin/" + r->program;
  } else {
    path = service_dir() + "/bin/" + r->program;
  }
  // A service path is a command line, in which an unquoted space would end the program name.
  if (path.find(' ') != std::string::npos) return QuoteString(path.c_str(), out, static_cast<size_t>(size)) == 1;
  snprintf(out, static_cast<size_t>(size), "%s", path.c_str());
  return true;
}

// Commands are 0 install, 1 start, 2 stop, 3 delete and 4 query. The first four return 0 or -1.
// The query returns 0 for not installed, 1 stopped, 2 stopping, 3 starting, 4 running, 5 for
// another state and -1 on failure, so 0 must be read according to the command.
int KeloSvcCmdEx2(int row, const char* env_name, int command, const char* machine, int start_mode,
                  const char* account, const char* password) {
  (void)password;  // nothing stores it: services run as the calling user
  const ServiceRow* r = find_row(row);
  char name[300];
  if (r == nullptr || !KeloSvcNameGet(row, env_name, name, sizeof name)) return -1;
  std::string host = machine != nullptr ? machine : "";
  char normal[256] = "";
  // The account is brought to the backslash form first; when none is given, normal stays empty and
  // install receives null.
  if (account != nullptr && account[0] != '\0') NT4Account(normal, sizeof normal, account);
  switch (command) {
    case 0: return install(*r, env_name, host.c_str(), start_mode, normal[0] ? normal : nullptr) ? 0 : -1;
    case 1: return kscm::start_service(host, name) == kscm::ERROR_SUCCESS ? 0 : -1;
    case 2: return kscm::stop_service(host, name) == kscm::ERROR_SUCCESS ? 0 : -1;
    case 3: return kscm::delete_service(host, name) == kscm::ERROR_SUCCESS ? 0 : -1;
    case 4: {
      int state = 0;
      int rc = kscm::query_service(host, name, &state);
      // Tested before the general failure, because a missing service is a regular answer that the
      // callers act on.
      if (rc == kscm::ERROR_SERVICE_DOES_NOT_EXIST) return 0;
      if (rc != kscm::ERROR_SUCCESS) return -1;
      switch (state) {
        case kscm::SERVICE_STOPPED: return 1;
        case kscm::SERVICE_STOP_PENDING: return 2;
        case kscm::SERVICE_START_PENDING: return 3;
        case kscm::SERVICE_RUNNING: return 4;
        default: return 5;
      }
    }
    default: return -1;
  }
}

// Automatic start is fixed here, which matters only to command 0. Callers that need another start
// mode use KeloSvcCmdEx2.
int KeloSvcCmd(int row, const char* env_name, int command) {
  return KeloSvcCmdEx2(row, env_name, command, "", 1, nullptr, nullptr);
}

// Returns 1 only when all three rights were added. They are added one after another, so a failure
// midway leaves the earlier ones in place.
int AssignRexecPrivileges(const char* account) {
  if (!account || !*account) return 0;
  std::wstring name;
  // Each byte becomes one wide character. The cast to unsigned char keeps bytes above 127 from
  // turning into negative values.
  for (const char* p = account; *p; ++p) name += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  netapi::Sid sid;
  uint32_t size = 256;
  // Zero means success for this call, so a nonzero result is the failure.
  if (netapi::LookupAccountNameW(nullptr, name.c_str(), &sid, &size) != 0) return 0;
  for (const char* right : {"SeServiceLogonRight", "SeTcbPrivilege", "SeAssignPrimaryTokenPrivilege"})
    if (netapi::LsaAddAccountRights(nullptr, sid, right) != 0) return 0;
  return 1;
}

}  // namespace keloreg

using namespace keloreg;

extern "C" {

// Returns 0 when installed now, -2 when the service was there already, and -1 on other failures.
int RegisterKeloERPService(int id, const char* env_name, int start_mode) {
  int row = ServiceIdToTableNo(id);
  if (row < 0) {
    SetErrorDesc("Unknown service id (%d) in RegisterKeloERPService", id);
    return -1;
  }
  // Only installing and starting refuse the job daemon; stopping, removing and asking its status
  // still accept id 3, so an existing one can be taken away.
  if (id == 3) {
    SetErrorDesc("Job daemon not supported anymore, use ASM!");
    return -1;
  }
  int state = KeloSvcCmd(row, env_name, 4);
  if (state == 0) {
    // Called directly because KeloSvcCmd would replace the caller's start mode by 1.
    if (KeloSvcCmdEx2(row, env_name, 0, "", start_mode, nullptr, nullptr) != 0) {
      SetErrorDesc("Unable to register service with id %d", id);
      return -1;
    }
    SetErrorDesc("%s", "");
    return 0;
  }
  if (state > 0) {
    SetErrorDesc("Service with id %d is already installed!", id);
    return -2;
  }
  SetErrorDesc("Unexpected error %d for service id %d", state, id);
  return -1;
}

// Deletes only a stopped service. Returns -2 when it is not installed, -3 while it is stopping,
// and -1 when it is active or another error occurs, so the caller must stop it first and wait.
int UnRegisterKeloERPService(int id, const char* env_name) {
  int row = ServiceIdToTableNo(id);
  if (row < 0) {
    SetErrorDesc("Unknown service id (%d) in UnRegisterKeloERPService", id);
    return -1;
  }
  int state = KeloSvcCmd(row, env_name, 4);
  switch (state) {
    case 0: SetErrorDesc("Service with id %d is not installed", id); return -2;
    case 1:
      if (KeloSvcCmd(row, env_name, 3) != 0) {
        SetErrorDesc("Unable to unregister service with id %d", id);
        return -1;
      }
      SetErrorDesc("%s", "");
      return 0;
    case 2: SetErrorDesc("Service with id %d is shutting down", id); return -3;
    case 3:
    case 4: SetErrorDesc("Service with id %d is active", id); return -1;
    default: SetErrorDesc("Unexpected error %d for service id %d", state, id); return -1;
  }
}

// Asks for a start when the service is stopped or stopping, and takes one that is starting or
// running as success. A 0 can therefore come back while the service is still starting;
// StatusKeloERPService tells the two apart.
int StartKeloERPService(int id, const char* env_name) {
  int row = ServiceIdToTableNo(id);
  if (row < 0) {
    SetErrorDesc("Unknown service id (%d) in StartKeloERPService", id);
    return -1;
  }
  if (id == 3) {
    SetErrorDesc("Job daemon not supported anymore, use ASM!");
    return -1;
  }
  int state = KeloSvcCmd(row, env_name, 4);
  switch (state) {
    case 0: SetErrorDesc("Service with id %d is not installed", id); return -1;
    case 1:
    case 2:
      if (KeloSvcCmd(row, env_name, 1) != 0) {
        SetErrorDesc("Unable to start service with id %d", id);
        return -1;
      }
      // A successful start joins the case of a service already up, which clears the message and
      // returns 0.
      [[fallthrough]];
    case 3:
    case 4: SetErrorDesc("%s", ""); return 0;
    default: SetErrorDesc("Unexpected error %d for service id %d", state, id); return -1;
  }
}

// Mirrors the start: a starting or running service is asked to stop, while a stopped or stopping
// one already counts as success.
int StopKeloERPService(int id, const char* env_name) {
  int row = ServiceIdToTableNo(id);
  if (row < 0) {
    SetErrorDesc("Unknown service id (%d) in StopKeloERPService", id);
    return -1;
  }
  int state = KeloSvcCmd(row, env_name, 4);
  switch (state) {
    case 0: SetErrorDesc("Service with id %d is not installed", id); return -1;
    case 3:
    case 4:
      if (KeloSvcCmd(row, env_name, 2) != 0) {
        SetErrorDesc("Unable to stop service with id %d", id);
        return -1;
      }
      [[fallthrough]];
    case 1:
    case 2: SetErrorDesc("%s", ""); return 0;
    default: SetErrorDesc("Unexpected error %d for service id %d", state, id); return -1;
  }
}

// Translates the states into the exported numbering, where 3 and 4 trade places: running is 3 and
// starting is 4. A service not installed, a failed query and any other state all give 5. An
// unknown id returns -1 before the message is cleared, so the earlier text stays.
int StatusKeloERPService(int id, const char* env_name) {
  int row = ServiceIdToTableNo(id);
  if (row < 0) return -1;
  SetErrorDesc("%s", "");
  switch (KeloSvcCmd(row, env_name, 4)) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 3;
    default: return 5;
  }
}

}  // extern "C"
