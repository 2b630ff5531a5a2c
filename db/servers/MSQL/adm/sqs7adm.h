// The SQL-DMO operations library of the SQL Server administration and
// maintenance tools: one connection to one server (platform/sqldmo), every
// SQL-DMO failure kept as the last error and reported to the event log
// (program "Sqs7Adm.dll", category 68), and one operation per
// administrative step. All operations return 0 on success and 1 on failure
// unless their comment says otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sqldmo/sqldmo.h"

// ---- connection, errors and processes

// Sets the work directory ("c:" when null or empty) and clears the last error.
int SetAdmDataRoot(const char* directory);
// Connects to `server` ("(local)" is this machine's server) as `login`.
int ConnectServer(const char* server, const char* login, const char* password);
// Disconnects when connected and ends the thread's COM use; 0.
int DisconnectServer();
int AdmFinish();
int ShutdownServer();
// Copies the last error's message, source and number (as decimal text);
// each buffer holds at least 1025 bytes (message), 256 (source), 16 (number).
int GetLastAdmError(char* message, char* source, char* number);
// Formats into the last error message (source "Sqs7Adm.dll", number 0) and
// reports it.
#define AdmReportError(...) AdmReportErrorAt(__FILE__, __LINE__, __VA_ARGS__)
int AdmReportErrorAt(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Records and reports the SQL-DMO error of a failed call on an object
// (`object` null: reports the number alone); returns 1.
#define DMOErrorHandler(result, object) DMOErrorHandlerAt(__FILE__, __LINE__, (result), (object))
int DMOErrorHandlerAt(const char* file, int line, sqldmo::HRESULT result, sqldmo::IUnknown* object);
// Starts a command line without handle inheritance (posix_spawn, arguments
// split as Windows does: blanks separate, double quotes group). With `keep`
// the process is kept and, unless `no_wait`, waited for.
int RunProcess(const wchar_t* command, bool keep, bool no_wait);
// Waits for the kept process up to `milliseconds` (-1: without limit):
// 1 when it ended (the process is forgotten), 0 when the time ran out.
int WaitForProcess(int32_t milliseconds);
// The exit status of the process WaitForProcess saw end (-1 when killed).
int LastProcessExitCode();
int AdmSleep(int32_t milliseconds);

// ---- server information

int GetServerVersionMajor(int32_t* major);
int GetServerVersionMinor(int32_t* minor);
int GetServerVersionBuild(char build[4]);
int GetServerSortOrder(char* text, size_t size);
int ServerHasBinarySortOrder();
int GetServerDataDirectory(char* text, size_t size);
int GetServerRegistryNumber(char* text, size_t size);
int SetServerConfigValue(int32_t number, int32_t value, int32_t mode);

// ---- databases

int GetDatabase(const char* name, sqldmo::Database** database, bool report);
int DatabaseDoesExist(const char* name);
int CreateDatabase(const char* name, const char* data_name, const char* data_path, int32_t data_size,
                   const char* log_name, const char* log_path, int32_t log_size, bool growth);
int CreateDatabaseAutoGrow(const char* name, const char* data_name, const char* data_path, int32_t data_size,
                           const char* log_name, const char* log_path, int32_t log_size);
int DropDatabase(const char* name);
int DropDatabaseAndOwner(const char* name);
int GetDatabaseOwner(const char* name, char* owner, size_t size);
int SetDatabaseOwner(const char* name, const char* login);
// The space still free in the database's files and the space its data
// uses, in megabytes, as integral text ("0" below 1).
int GetDatabaseSpaceAvailable(const char* name, char* text, size_t size);
int GetDatabaseDataSpaceUsage(const char* name, char* text, size_t size);
int GetTruncateLogOnCheckpoint(const char* name, bool* on);
int SetTruncateLogOnCheckpoint(const char* name, bool on);
int SetSelectIntoBulkCopy(const char* name, bool on);
int DumpTransactionLog(const char* name);
int DumpDatabaseToNull(const char* name);
int CheckDatabase(const char* name);

// ---- logins, groups, users and rights

int LoginDoesExist(const char* login);
int AddLogin(const char* login, const char* password, const char* default_database);
int DropLogin(const char* login);
int ChangeLoginPassword(const char* login, const char* old_password, const char* new_password);
int GroupDoesExist(const char* group, const char* database);
int AddGroup(const char* group, const char* database);
int RemoveGroup(const char* group, const char* database);
int UserDoesExist(const char* user, const char* database);
int AddUser(const char* user, const char* login, const char* group, const char* database);
int RemoveUser(const char* user, const char* database);
int GrantTableRights(const char* database, const char* table, const char* grantee);
// Stops at the first failure, whose result (1) it returns: the tables
// before it keep their grants.
int GrantAllTableRights(const char* database, const char* grantee);

// ---- the SQL Server service "MSSQLServer"

int MSSQLServerDoesExist();
int MSSQLServerIsRunning();
int MSSQLServerStart();

// ---- the library's state, for the bulk-data operations built on it

namespace sqs7adm {

struct AdmState {
  sqldmo::SQLServer* server = nullptr;  // none before ConnectServer, after DisconnectServer
  std::wstring login, password;         // of the connection
  std::string root_path;                // SQL Server's root path (registry object)
  std::wstring tools_directory;         // root path + "\Binn"
  int32_t major_version = 0;
  std::string work_directory = "c:";  // of the bulk-data log files
  std::wstring work_directory_w = L"c:";
  std::string last_message;  // at most 1024 bytes
  std::string last_source;
  int32_t last_number = 0;
  int process = 0;  // the kept process's id, 0 for none
  int process_status = 0;
};
AdmState& adm_state();

// The module name of the library's own reports.
inline constexpr const char* kModule = "Sqs7Adm.dll";
// The event category of the SQL Server administration code.
inline constexpr int kCategory = 68;

}  // namespace sqs7adm
