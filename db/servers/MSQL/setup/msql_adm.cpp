// The SQL Server back end of the administration tool sqs7_adm: it declares
// the SQL Server parameters, checks the server's version and sort order and
// whether the group's database exists, writes the SQL Server driver's
// configuration files, creates the database with its owner login, group,
// user login and user, removes the database and its owner, and switches the
// database options around a data load. Every server contact goes through
// the SQL-DMO operations library, as the administrator login.
#include "db/servers/MSQL/setup/msql_adm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/adm/adm_message.h"
#include "db/lib/adm/dbadm_files.h"
#include "db/lib/adm/dbadm_xml.h"
#include "db/servers/MSQL/adm/sqs7adm.h"

namespace {

// Every message and trace record put by this back end carries this one severity.
constexpr int kSeverity = 3;
constexpr const char* kDir = "msql";
// Private attribute of the document that holds the truncate option's earlier value between load
// start and load completion. Its presence means that a load is under way.
constexpr const char* kTruncAttr = "TRUNCATELOGONCHECKPOINT";

// Records a bare code without a text and gives 1, so callers can return it directly. In the
// document it becomes the text of a general error: 5024 shows up as code 1300 with the message
// "5024".
int code_report(int code) {
  dbadmErrorCodePut(code);
  return 1;
}

// The last SQL-DMO error as three log records of the document.
void dmo_trace() {
  // No lengths are passed to GetLastAdmError, so these sizes have to cover whatever it writes.
  char message[1025], source[256], number[16];
  GetLastAdmError(message, source, number);
  // The order is fixed as message, source, number; readers of the document pick the records by
  // position.
  dbadmMessageLog(0, kSeverity, message);
  dbadmMessageLog(0, kSeverity, source);
  dbadmMessageLog(0, kSeverity, number);
}

// The logins and server name of one action. They are passed by pointer and live in the entry
// point's frame, so the destructor clears the clear-text passwords on every return path.
struct Logins {
  char sa[DBADM_VALUE_SIZE] = "", sa_password[DBADM_VALUE_SIZE] = "";
  char grp[DBADM_VALUE_SIZE] = "", grp_password[DBADM_VALUE_SIZE] = "";
  char user[DBADM_VALUE_SIZE] = "", user_password[DBADM_VALUE_SIZE] = "";
  char server[DBADM_VALUE_SIZE] = "";
  ~Logins() {
    // explicit_bzero because the compiler may drop a plain memset on memory that is about to go
    // out of scope.
    explicit_bzero(sa_password, sizeof sa_password);
    explicit_bzero(grp_password, sizeof grp_password);
    explicit_bzero(user_password, sizeof user_password);
  }
};

// Only the remote set has a server parameter to read; any other set means this machine. The name
// buffer needs DBADM_VALUE_SIZE bytes, as no length is passed.
int GetAdmServerName(int set_id, char* name) {
  if (set_id == DBADM_OS_REMOTE) {
    if (dbadmConnectParamGet(MSQL_SERVER, name) != 0) return 1;
  } else {
    std::strcpy(name, "(local)");
  }
  // "." and "(local)" are brought to one spelling here. "(LOCAL)" passes through unchanged, which
  // is why db_ValidateInput compares with both spellings.
  if (std::strcmp(name, ".") == 0) std::strcpy(name, "(local)");
  return 0;
}

int AdmDisconnect() {
  DisconnectServer();
  AdmFinish();
  return 0;
}

// On 0 the connection is open and the caller has to end it with AdmDisconnect. On 1 nothing is
// left to close: either no connection was tried yet (5007, 5008) or the failed one was already
// cleaned up here.
int AdmConnect(int set_id, Logins* l) {
  // The last argument would receive the password as the document stores it. Only db_DatabaseAdd
  // needs that form, so it is left out here.
  if (dbadmAuthParamGet(MSQL_SA, l->sa, l->sa_password, nullptr) != 0 ||
      dbadmAuthParamGet(MSQL_GROUP, l->grp, l->grp_password, nullptr) != 0 ||
      dbadmAuthParamGet(MSQL_USER, l->user, l->user_password, nullptr) != 0)
    return code_report(5007);
  if (GetAdmServerName(set_id, l->server) != 0) return code_report(5008);
  SetAdmDataRoot("C:\\");
  if (ConnectServer(l->server, l->sa, l->sa_password) != 0) {
    AdmMessagePut(kSeverity, 5012, "Connect to database server %s failed", l->server);
    // The error is logged before AdmDisconnect runs, so nothing the disconnect does can replace
    // it.
    dmo_trace();
    // A failed connect does not tell whether the login or the server name was wrong, so both are
    // marked invalid. The local set has no server parameter, and the result of the call is not
    // looked at.
    dbadmSetAuthParamValid(MSQL_SA, 0);
    dbadmSetConnectParamValid(MSQL_SERVER, 0);
    AdmDisconnect();
    return 1;
  }
  return 0;
}

// A failed server step: its message and the DMO trace; 1.
template <class... Args>
int failed(int code, const char* format, Args... args) {
  // The arguments go by value into a printf-style format, so a std::string must be handed over as
  // c_str().
  AdmMessagePut(kSeverity, code, format, args...);
  dmo_trace();
  return 1;
}

// The first file of a storage parameter, printed as the step reads it.
bool first_file(const char* key, const char* format, std::string* path, int* size) {
  // Returns true for a usable file, unlike the entry points, where 0 is success. Only file number
  // 0 is read; raw and prot are there because the getter delivers them. A size without leading
  // digits becomes 0.
  char value[DBADM_VALUE_SIZE] = "", sz[DBADM_SHORT_SIZE] = "", raw[DBADM_SHORT_SIZE] = "", prot[DBADM_SHORT_SIZE] = "";
  int status = dbadmStorageParamGet(key, 0, value, sz, raw, prot);
  *path = value;
  *size = std::atoi(sz);
  // Printed before the result is judged, so the output shows the status of a failed read too. The
  // caller's format must take string, int, string, int, int in this order.
  std::printf(format, key, 0, value, *size, status);
  return status == 0 && value[0] != '\0';
}

// The text behind the last "\" of a path (the whole path without one).
std::string logical_name(const std::string& path) {
  // "C:\MSSQL\Data\mgrp.mdf" gives "mgrp.mdf"; a path that ends in "\" gives an empty name.
  size_t at = path.rfind('\\');
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Only the exact upper-case text "FALSE" counts as false; an empty or differently written value
// counts as true.
bool is_false(const char* v) { return std::strcmp(v, "FALSE") == 0; }

}  // namespace

int db_Initialize() { return 0; }

// The option sets come first because the parameters below are attached to them. The word from the
// command line becomes the default group name, which is also the name of the database and of its
// owner login.
int db_Discovery(const char* word) {
  if (dbadmOptionSetCreate(DBADM_OS_LOCAL, "xqksi.dba.local") != 0 ||
      dbadmOptionSetCreate(DBADM_OS_REMOTE, "xqksi.dba.remote") != 0)
    return code_report(5000);
  if (dbadmAuthParamAdd(DBADM_ALL_OPTION_SETS, MSQL_SA, "sa", 0, "", DBADM_AUTH_ADMIN) != 0 ||
      dbadmAuthParamAdd(DBADM_ALL_OPTION_SETS, MSQL_GROUP, word ? word : "", 0, "", DBADM_AUTH_GROUP) != 0 ||
      dbadmAuthParamAdd(DBADM_ALL_OPTION_SETS, MSQL_USER, "", 0, "", DBADM_AUTH_CURRENT_USER) != 0)
    return code_report(5001);
  // Declared for the remote set alone; GetAdmServerName relies on this and never asks for it in
  // the local set.
  if (dbadmConnectParamAdd(DBADM_OS_REMOTE, MSQL_SERVER, "") != 0) return code_report(5002);
  // These are help ids. Their numbers overlap with the message codes 5101 to 5108 that
  // db_DatabaseAdd and db_DatabaseRemove report, but the two have nothing to do with each other.
  static const int kHelp[][2] = {{DBADM_HELP_OPTION_SET, 5101},   {DBADM_HELP_AUTHENTICATION, 5102},
                                 {DBADM_HELP_CONNECT, 5103},      {DBADM_HELP_CONFIGURATION, 5104},
                                 {DBADM_HELP_STORAGE, 5106},      {DBADM_HELP_RESOURCE, 5107},
                                 {DBADM_HELP_STORAGE_FILE, 5105}, {DBADM_HELP_PARAM_FILE, 5108}};
  for (const auto& h : kHelp)
    if (dbadmHelpIdPutValue(h[0], h[1]) != 0) return code_report(5005);
  return 0;
}

// Collects all it needs from the server first, disconnects, and then declares the configuration
// and storage parameters. db_ValidateInput and db_DatabaseAdd read those, so this check has to
// come before them.
int db_ValidateConnect(int set_id) {
  Logins l;
  if (AdmConnect(set_id, &l) != 0) return 1;
  int32_t major = 0, minor = 0;
  // Room for three characters and the terminator, such as "100" in "MSQL 8 0 100".
  char build[4] = "";
  GetServerVersionMajor(&major);
  GetServerVersionMinor(&minor);
  int no_build = GetServerVersionBuild(build);
  char rdbms[64];
  // Built before the test because the refusal quotes it. A build that was not delivered leaves the
  // text ending in a blank: "MSQL 6 50 ".
  std::snprintf(rdbms, sizeof rdbms, "MSQL %ld %ld %s", static_cast<long>(major), static_cast<long>(minor), build);
  if (major < 7 || no_build != 0) {
    AdmMessagePut(kSeverity, 5013, "Wrong or erroneous version of MSQL: %s", rdbms);
    AdmDisconnect();
    return 1;
  }
  // Stored only once the version is accepted, but before the sort order is looked at, so a sort
  // order refusal still leaves the version text in the document.
  dbadmRdbmsPutValue(rdbms);
  if (ServerHasBinarySortOrder() != 0) {
    char sort[DBADM_VALUE_SIZE] = "";
    GetServerSortOrder(sort, sizeof sort);
    AdmMessagePut(kSeverity, 5100, "Sort order should be binary. Wrong sort order configured: %s", sort);
    AdmDisconnect();
    return 1;
  }
  // DatabaseDoesExist gives 0 for an existing database, while the document wants 1 for yes, hence
  // the inversion.
  dbadmDatabaseExists(DatabaseDoesExist(l.grp) == 0 ? 1 : 0);
  char data_dir[DBADM_VALUE_SIZE] = "";
  GetServerDataDirectory(data_dir, sizeof data_dir);
  AdmDisconnect();
  if (dbadmConfigParamAdd(set_id, MSQL_TLOGCHK, "FALSE", "FALSE", nullptr, nullptr, DBADM_YENO, 1) != 0 ||
      dbadmConfigParamAdd(set_id, MSQL_AUTOGROW, "FALSE", "FALSE", nullptr, nullptr, DBADM_YENO, 1) != 0)
    return code_report(5003);
  // Two values plus "\", a four-character extension and the terminator need 6 extra bytes, so
  // neither path can be cut off.
  char data[2 * DBADM_VALUE_SIZE + 8], log[2 * DBADM_VALUE_SIZE + 8];
  std::snprintf(data, sizeof data, "%s\\%s.mdf", data_dir, l.grp);
  std::snprintf(log, sizeof log, "%s\\%s.ldf", data_dir, l.grp);
  // The three sizes are default, minimum and maximum: 1000, 800, 0 for the data file and 200, 100,
  // 1000 for the log.
  if (dbadmStorageParamAdd(set_id, MSQL_DATA, 1, "", data, 0, 1000, 800, 0, "") != 0 ||
      dbadmStorageParamAdd(set_id, MSQL_LOG, 1, "", log, 0, 200, 100, 1000, "") != 0)
    return code_report(5004);
  return 0;
}

int db_ValidateConf(int) { return 1; }

// Works from the document alone and contacts no server, so a remote host name is not tried out
// here.
int db_ValidateInput(int set_id) {
  char server[DBADM_VALUE_SIZE] = "";
  if (GetAdmServerName(set_id, server) != 0) return code_report(5008);
  const char* format = "\tfile info: %s number %d at %s with size %d, status %d\n";
  std::string path;
  int size = 0;
  if (!first_file(MSQL_DATA, format, &path, &size)) return AdmMessagePut(kSeverity, 5014, "data");
  if (!first_file(MSQL_LOG, format, &path, &size)) return AdmMessagePut(kSeverity, 5014, "log");
  // The driver gets "." for this machine, whichever way it was named; "otherhost" in the remote
  // set gives "MSQL_SERVERHOST=otherhost".
  const char* host = ".";
  if (set_id == DBADM_OS_REMOTE && std::strcmp(server, "(local)") != 0 && std::strcmp(server, "(LOCAL)") != 0)
    host = server;
  char driver[DBADM_VALUE_SIZE + 32];
  std::snprintf(driver, sizeof driver, "%s=%s", "MSQL_SERVERHOST", host);
  if (dbadmDriverStringPutValue(driver) != 0) return code_report(5006);
  return 0;
}

// Writes the files row by row from the table. For each file the creating row must come before its
// appending rows, since creation starts the file anew.
int db_GenerateStorage(int) {
  struct Line {
    const char* file;
    bool create;
    const char* tables;
    const char* rest;
  };
  // Each row becomes one line of tables, "*" and rest, for example "xqadv304:*:layo". The row
  // without a file name is reached only when the storage file is complete.
  static const Line kLines[] = {
      {"msql_storage_param", true, "*", "T:"},
      {"msql_storage_param", false, "*", "I:"},
      {nullptr, false, nullptr, nullptr},  // the storage file attribute
      {"msql_driver_param", true, "*", "T:group:011:5"},
      {"msql_driver_param", false, "*", "I:group:011:5"},
      {"msql_binarycolumns", true, "xqadv304", "layo"},
      {"msql_binarycolumns", false, "xqadv335", "layo"},
      {"msql_binarycolumns", false, "xqadv364", "layo"},
      {"msql_binarycolumns", false, "xqtxt010", "text"},
  };
  for (const Line& l : kLines) {
    if (!l.file) {
      if (dbadmStorageFilePutValue(kDir, "msql_storage_param") != 0) return code_report(5011);
      continue;
    }
    if (l.create) {
      if (dbadmDriverConfigFileCreate(kDir, l.file, l.tables, "*", l.rest) != 0)
        return AdmMessagePut(kSeverity, 1300, "Could not open or write to file $KSE\\lib\\%s\\%s", kDir, l.file);
    } else if (dbadmDriverConfigFileAppend(kDir, l.file, l.tables, "*", l.rest) != 0) {
      return AdmMessagePut(kSeverity, 1300, "Could not append to file $KSE\\lib\\%s\\%s", kDir, l.file);
    }
  }
  return 0;
}

int db_ValidateStorage(int) { return 0; }

// Each object is looked up before it is added, so a repeated run, or one on a database made
// elsewhere, adds only what is missing. A failed step stops the run and leaves the earlier ones
// done.
int db_DatabaseAdd(int set_id) {
  char exists[DBADM_VALUE_SIZE] = "";
  // The removal runs on a connection of its own and must be finished before this function
  // connects. The database is then missing and gets created below.
  if (dbadmAttributeGet("DATABASE_EXISTS", exists) == 0 && std::strcmp(exists, "DROP") == 0 &&
      db_DatabaseRemove(set_id) != 0)
    return 1;
  Logins l;
  if (AdmConnect(set_id, &l) != 0) return 1;
  const char* db = l.grp;
  // The options and files of the document apply only to a new database; an existing one keeps its
  // own.
  if (DatabaseDoesExist(db) != 0) {
    char tlogchk[DBADM_VALUE_SIZE] = "", autogrow[DBADM_VALUE_SIZE] = "";
    if (dbadmConfigParamGet(MSQL_TLOGCHK, tlogchk, nullptr, nullptr, nullptr, nullptr) != 0) return code_report(5009);
    std::printf("\tConfig param: %s gets value %s\n", MSQL_TLOGCHK, tlogchk);
    if (dbadmConfigParamGet(MSQL_AUTOGROW, autogrow, nullptr, nullptr, nullptr, nullptr) != 0) return code_report(5009);
    std::printf("\tConfig param: %s gets value %s\n", MSQL_AUTOGROW, autogrow);
    bool growth = !is_false(autogrow);
    const char* format = "\tfile info: %s file number %d at %s with size %d, status %d\n";
    std::string data_path, log_path;
    int data_size = 0, log_size = 0;
    if (!first_file(MSQL_DATA, format, &data_path, &data_size) || !first_file(MSQL_LOG, format, &log_path, &log_size))
      return code_report(5010);
    if (CreateDatabase(db, logical_name(data_path).c_str(), data_path.c_str(), data_size,
                       logical_name(log_path).c_str(), log_path.c_str(), log_size, growth) != 0)
      return failed(5101, "Create database %s failed", db);
    // Set explicitly in both directions, so the new database does not depend on the server's
    // default.
    bool on = !is_false(tlogchk);
    if (SetTruncateLogOnCheckpoint(db, on) != 0)
      return failed(5104, on ? "Setting truncate log on checkpoint to true failed"
                             : "Setting truncate log on checkpoint to false failed");
  }
  // The login has the database's name and gets it as default database, so it follows the creation.
  if (LoginDoesExist(db) != 0 && AddLogin(db, l.grp_password, db) != 0)
    return failed(5103, "Add failed for login %s in database %s on server %s \n", db, db, l.server);
  // A database created through the administrator login, or outside the tool, belongs to someone
  // else at this point.
  char owner[DBADM_VALUE_SIZE] = "";
  if (GetDatabaseOwner(db, owner, sizeof owner) != 0)
    return failed(5109, "Get owner failed for database %s on server %s \n", db, l.server);
  if (std::strcmp(owner, db) != 0 && SetDatabaseOwner(db, db) != 0)
    return failed(5105, "Set owner %s failed for database %s on server %s \n", db, db, l.server);
  // The suffix keeps the group apart from the owner login: "mgrp" gives "mgrpg".
  std::string group = std::string(db) + "g";
  if (GroupDoesExist(group.c_str(), db) != 0 && AddGroup(group.c_str(), db) != 0)
    return failed(5108, "Add failed for group %s in database %s on server %s \n", group.c_str(), db, l.server);
  if (LoginDoesExist(l.user) != 0 && AddLogin(l.user, l.user_password, "master") != 0)
    return failed(5103, "Add failed for login %s in database %s on server %s \n", l.user, "master", l.server);
  // Comes last because it ties together the login, the group and the database made above.
  if (UserDoesExist(l.user, db) != 0 && AddUser(l.user, l.user, group.c_str(), db) != 0)
    return failed(5106, "Add failed for user %s in database %s on server %s \n", l.user, db, l.server);
  // the files get the passwords as the document keeps them, never in clear
  char grp[DBADM_VALUE_SIZE], grp_stored[DBADM_VALUE_SIZE], user[DBADM_VALUE_SIZE], user_stored[DBADM_VALUE_SIZE];
  if (dbadmAuthParamGet(MSQL_GROUP, grp, nullptr, grp_stored) != 0 ||
      dbadmAuthParamGet(MSQL_USER, user, nullptr, user_stored) != 0)
    return code_report(5007);
  // the driver logs on with these files: an add that could not write them
  // has failed
  if (dbadmGroupsFileCreate(kDir, "msql_groups", grp, grp_stored) != 0 ||
      dbadmUsersFileCreate(kDir, "msql_users", user, user, user_stored, grp) != 0) {
    AdmDisconnect();
    return code_report(5024);
  }
  AdmDisconnect();
  return 0;
}

// The database goes first, since a login that still owns a database cannot be dropped. Missing
// objects are skipped, so a repeated removal succeeds. The user's login is left in place.
int db_DatabaseRemove(int set_id) {
  Logins l;
  if (AdmConnect(set_id, &l) != 0) return 1;
  if (DatabaseDoesExist(l.grp) == 0 && DropDatabase(l.grp) != 0)
    return failed(5102, "Drop failed for database %s on server %s\n", l.grp, l.server);
  if (LoginDoesExist(l.grp) == 0 && DropLogin(l.grp) != 0)
    return failed(5107, "Drop failed for login %s in database %s on server %s\n", l.grp, l.grp, l.server);
  AdmDisconnect();
  return 0;
}

int db_DatabaseLoadStart(int set_id) {
  Logins l;
  if (AdmConnect(set_id, &l) != 0) return 1;
  char saved[DBADM_VALUE_SIZE] = "";
  // Only the first start saves the option. A second start before completion would read the TRUE
  // set by the first one and lose the real value.
  if (dbadmPrivateAttributeGet(kTruncAttr, saved) != 0) {
    bool on = false;
    if (GetTruncateLogOnCheckpoint(l.grp, &on) != 0)
      return failed(5104, "Getting truncate log on checkpoint to true failed");
    // Saved before the option is changed: if this fails, the database is still as it was.
    if (dbadmPrivateAttributePut(kTruncAttr, on ? "TRUE" : "FALSE") != 0) return code_report(5015);
    if (!on && SetTruncateLogOnCheckpoint(l.grp, true) != 0)
      return failed(5104, "Setting truncate log on checkpoint to true failed");
  }
  int rc = SetSelectIntoBulkCopy(l.grp, true) != 0 ? code_report(5110) : 0;
  AdmDisconnect();
  return rc;
}

int db_DatabaseLoadComplete(int set_id) {
  Logins l;
  if (AdmConnect(set_id, &l) != 0) return 1;
  char saved[DBADM_VALUE_SIZE] = "";
  // Without a saved value there is nothing to restore, and the truncate option is left alone.
  if (dbadmPrivateAttributeGet(kTruncAttr, saved) == 0) {
    bool on = !is_false(saved);
    if (SetTruncateLogOnCheckpoint(l.grp, on) != 0)
      return failed(5104, on ? "Setting truncate log on checkpoint to true failed"
                             : "Setting truncate log on checkpoint to false failed");
    // Deleted only after the restore worked, so a failed completion can be repeated and the next
    // start saves a fresh value.
    dbadmPrivateAttributeDelete(kTruncAttr);
  }
  // Unlike the truncate option this one has no saved value; completion turns it off whatever it
  // was before the load.
  if (SetSelectIntoBulkCopy(l.grp, false) != 0) {
    code_report(5111);
    AdmDisconnect();
    return 1;
  }
  AdmDisconnect();
  return 0;
}
