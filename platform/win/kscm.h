// Service-controller stand-in: services of this machine kept in the
// registry stand-in below "SYSTEM\CurrentControlSet\Services\<name>"
// (ImagePath, Start, Type, Group, DependOnService, ObjectName, DisplayName)
// and run as detached processes of the calling user. The service database
// belongs to the user owning the registry: any other user's request is
// refused with ERROR_ACCESS_DENIED. Services never get more rights than the
// caller: the interactive and system-account types are not granted, and no
// password is stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kscm {

enum : int {
  ERROR_SUCCESS = 0,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_SERVICE_REQUEST_TIMEOUT = 1053,
  ERROR_SERVICE_ALREADY_RUNNING = 1056,
  ERROR_SERVICE_DOES_NOT_EXIST = 1060,
  ERROR_SERVICE_NOT_ACTIVE = 1062,
  ERROR_SERVICE_EXISTS = 1073,
  ERROR_INVALID_SERVICE_ACCOUNT = 1057,
  ERROR_MACHINE_UNKNOWN = 1141,
};

// Service states.
enum : int {
  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_STOP_PENDING = 3,
  SERVICE_RUNNING = 4,
  SERVICE_PAUSED = 7,
};

// Start types and service types.
enum : uint32_t {
  SERVICE_AUTO_START = 2,
  SERVICE_DEMAND_START = 3,
  SERVICE_WIN32_OWN_PROCESS = 0x10,
  SERVICE_INTERACTIVE_PROCESS = 0x100,
};

struct ServiceConfig {
  std::string name;
  std::string display_name;
  uint32_t start_type = SERVICE_DEMAND_START;
  uint32_t type = SERVICE_WIN32_OWN_PROCESS;
  std::string path;  // command line: program and arguments (quotes allowed)
  std::string group;
  std::vector<std::string> dependencies;  // a group with the prefix '+'
  std::string account;                    // empty: the calling user
};

// The key of a service.
std::string service_key(const std::string& name);

// Checks that the machine is this one and the caller owns the database.
int open_manager(const std::string& machine);
int create_service(const std::string& machine, const ServiceConfig& config);
int delete_service(const std::string& machine, const std::string& name);
int start_service(const std::string& machine, const std::string& name);
// Stops it (SIGTERM, then SIGKILL after a few seconds) and waits for it.
int stop_service(const std::string& machine, const std::string& name);
// The state in *state; ERROR_SERVICE_DOES_NOT_EXIST when not installed.
int query_service(const std::string& machine, const std::string& name, int* state);
int get_config(const std::string& machine, const std::string& name, ServiceConfig* config);

}  // namespace kscm
