// The maintenance tools' common driver: the command line and batch files,
// the request record and its checks, the users- and groups-file edits, the
// result lines and the DBA log. A tool is this driver linked with one DBMS
// module, which fills the module slots in its init.
#pragma once

#include <cstdio>
#include <string>

#include "db/lib/qdb/qdb_info.h"

struct DbaRequest;

// The module's operations. Each gets the request; on failure it sets the
// error number and the module message. The account operations answer 0 for
// success, 3 for a failure reported with status -2, anything else for a
// failure with status -1.
struct DbaModule {
  int (*logon)(DbaRequest*) = nullptr;
  int (*logoff)(DbaRequest*) = nullptr;
  int (*add_user)(DbaRequest*) = nullptr;
  int (*drop_user)(DbaRequest*) = nullptr;
  int (*change_user_password)(DbaRequest*) = nullptr;
  int (*add_group)(DbaRequest*) = nullptr;
  int (*drop_group)(DbaRequest*) = nullptr;
  int (*change_group_password)(DbaRequest*) = nullptr;
  int (*check_password)(DbaRequest*) = nullptr;
  void (*usage)() = nullptr;  // printed after the usage text
};

// Request kinds.
enum DbaKind : int {
  DBA_NONE = 0,
  DBA_ADD_USER = 1,
  DBA_DROP_USER = 2,
  DBA_CHANGE_USER_PASSWORD = 3,
  DBA_ADD_GROUP = 4,
  DBA_DROP_GROUP = 5,
  DBA_CHANGE_GROUP_PASSWORD = 6,
  DBA_CHECK_PASSWORD = 7,
  DBA_SET_ENVIRONMENT = 8,
  DBA_USAGE = 9,
};

// Switches and state bits.
inline constexpr int DBA_FORCE = 0x1;      // -F: the DBMS administrator's account
inline constexpr int DBA_DBMS_ONLY = 0x2;  // -n: users and groups files left alone
inline constexpr int DBA_BATCH = 0x4;      // -b
inline constexpr int DBA_LOGGED_ON = 0x1;  // state: the module's log-on is done

// Report kinds of dba_report.
inline constexpr int DBA_REPORT_OK = 1;
inline constexpr int DBA_REPORT_ERROR = 2;
inline constexpr int DBA_REPORT_SYSTEM = 4;
inline constexpr int DBA_REPORT_MODULE = 8;
inline constexpr int DBA_REPORT_MODULE3 = 16;  // a module failure of result 3: status -2

// One request; a batch reuses it for every line.
struct DbaRequest {
  int state = 0;
  int switches = 0;
  int status = 0;        // -1 after an option or request error
  int error_number = 0;  // the module's error number of its last failure
  int kind = DBA_NONE;
  std::string user;           // -a, -d, -r
  std::string dbms_user;      // -m
  std::string group;          // -G, -A, -D, -R
  std::string admin;          // -c
  std::string current_password;  // -o
  std::string user_password;     // -p
  std::string group_password;    // -P
  std::string admin_password;    // -i
  std::string env_list;          // -O
  std::string module_message;
  FILE* out = nullptr;    // standard output, or the file of -q
  FILE* batch = nullptr;  // the file of -b
  // The information files (paths set by the module's init) and the two
  // entries the edit helpers fill: the user's login, password and group,
  // and the group's password and member list.
  QdbServerInfo info;
  QdbUserInfo user_entry;
  QdbGroupInfo group_entry;
  DbaModule module;
  void* module_data = nullptr;  // the module's own record
};

// The tool's main: version, options, one request or a batch, log-off.
// 0 success; 1 a failed request, an option error; 2 a file that cannot be
// opened, no standard error or output.
int dba_main(int argc, char** argv, void (*module_init)(DbaRequest*));

// Checks the arguments of the request and runs it: 0 or -1.
int dba_check_args(DbaRequest* req);
int dba_execute(DbaRequest* req);
int dba_set_environment(DbaRequest* req);

// One result line "%s\t%d\t%d\t%s" (plus "[module message]" for module
// failures) to the output stream and the DBA log.
void dba_report(DbaRequest* req, int kind, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The fixed user name the tool's information helpers use.
const char* dba_user_name();

// The usage text, printed line by line (the module's addition only on
// standard output).
void dba_usage(const DbaRequest* req, FILE* out = stdout);

// The DBA log (only when DBALOG is set: the file DBALOG_NAME or "dba.log",
// created owner-only, appended unbuffered). Each write holds the log's
// lock; dba_log_lock/unlock nest, so that a caller can keep several writes
// together.
void dba_log_open();
void dba_log_close();
void dba_log_lock();
void dba_log_unlock();
void dba_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
