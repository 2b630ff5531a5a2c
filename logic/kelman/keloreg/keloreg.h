// The services and registry library (libkeloreg.so) for setup and
// administration programs: environments registered in the registry
// stand-in, the suite's services in the service-controller stand-in, the
// login daemon's settings and account checks. Every export leaves a text in
// the library's message buffer (GetErrorDesc); the empty text is success.
#pragma once

#include <cstdint>

extern "C" {

// Environments.
int RegisterKeloERPEnv(const char* name, const char* root);
int RegisterKeloERPEnvEx(const char* name, const char* root, const int* install_type);
int FillKeloERPEnvSettings(const char* name, const char* settings_file);
int FillKeloERPEnvSettingsEx(const char* name, const char* settings_file, const int* install_type);
int UnRegisterKeloERPEnv(const char* name);
// Out buffers: name at least 53 bytes, version and root 257.
int GetRegisterKeloERPEnv(char* name, char* version, char* root, int index);
int GetRegisterKeloERPEnvEx(char* name, char* version, char* root, int* install_type, int index);
int GetErrorDesc(char* buffer);

// Services: ids 1 logic service (login daemon), 3 job daemon, 4 shared
// memory.
int RegisterKeloERPService(int id, const char* env_name, int start_mode);
int UnRegisterKeloERPService(int id, const char* env_name);
int StartKeloERPService(int id, const char* env_name);
int StopKeloERPService(int id, const char* env_name);
// 1 stopped, 2 stop pending, 3 running, 4 start pending, 5 not installed or
// another state; -1 for an unknown id.
int StatusKeloERPService(int id, const char* env_name);

}  // extern "C"

// Library operations (C++ callers of the library).
namespace keloreg {

void SetErrorDesc(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* ErrorDesc();
int WriteFillEnvBat(const char* name, const char* root);

// Service table rows: 1 logic service, 3 shared memory, 4 job daemon.
int ServiceIdToTableNo(int id);
// The Windows service name of a row for an environment; false for a row
// outside the table.
bool KeloSvcNameGet(int row, const char* env_name, char* out, int size);
bool KeloSvcPathGet(int row, const char* env_name, char* out, int size);
int IsOldEnv(const char* env_name);
// Commands 0 install, 1 start, 2 stop, 3 delete, 4 query (query: 0 not
// installed, 1 stopped, 2 stop pending, 3 start pending, 4 running).
int KeloSvcCmdEx2(int row, const char* env_name, int command, const char* machine, int start_mode,
                  const char* account, const char* password);
int KeloSvcCmd(int row, const char* env_name, int command);
// The rights of the login daemon's account: service logon, acting as part
// of the operating system and replacing a process's token, each added in
// turn; 1 only when all three were added, 0 when the account is unknown or
// an addition failed (the rest is not tried).
int AssignRexecPrivileges(const char* account);

// Login-daemon settings under "SOFTWARE\Kelo\Services\Protocols".
struct KeloLoginParameters {
  int32_t rexec_enabled;
  int32_t kelo_login_enabled;
  int32_t sspi_enabled;
  int32_t named_pipe_enabled;
  int32_t port;
};
void KeloLoginGetParametersEx(const char* protocol, KeloLoginParameters* parameters);
void KeloLoginSetParametersEx(const char* protocol, const KeloLoginParameters* parameters);
void KeloLoginGetParameters(KeloLoginParameters* parameters);
void KeloLoginSetParameters(const KeloLoginParameters* parameters);
int GetDaemonPortFromRegistry();
int MoveProtocols();

// 0 valid, 1 empty, 2 taken, 3 registered without a root, 4 too long or
// holding a slash.
int EnvNameIsValid(const char* name);
int RenameEnvReg(const char* old_name, const char* new_name);
// Accounts of this host: 0 exists, 1 error, 3 not found, 4 no domain.
int CheckUser(const char* account);
int CheckUserEx(const char* user, const char* domain);
int CheckDomainUser(const char* account);
// 5 member of the administrators' group, 6 not, 1 error, 4 no domain.
int CheckAdministrator(const char* account);
void NT4Account(char* out, int size, const char* account);
int GetServiceUserName(int row, const char* env_name, char* out, int size);
// 1 on a cluster node (the cluster API's stand-in, platform/win/clusapi.h,
// opens the local cluster), else 0; asked once per process.
int IsCluster();
// The domain controller of a domain: the "DomainController" of
// "Services\Directory"; 1 with its name, 0 when none is set.
int GetDcName(const char* domain, char* out, int size);
int GetBinaryVersion(const char* program, char* out, int size);
// The environments in the directory service: one serviceConnectionPoint per
// environment below the container "cn=Environments,cn=Kelo,cn=system" (or
// "ServiceLocation" of "Services\Directory"), with its name, the keywords
// "Kelo Company" and "KeloERP", the host's DNS name and a binding of the
// named parts Port, KSE, Protocol and Basekit. Publishing again with the
// same values changes nothing. 0, or -1 with the message recorded (also in
// the directory module's error query).
int DirPublishNamedEnvironment(const char* name, const char* host, const char* root, int port, const char* protocol,
                               const char* version);
int DirPublishAllEnvironments(const char* host, int port, const char* protocol);
// The directory module's result of removing the environment's object.
int DirUnpublishEnvironment(const char* name);

}  // namespace keloreg
