// The Informix back end of the administration tool: it declares the
// Informix parameters and writes the server settings file, checks the
// server's mode, version and the administrator's DBA right, writes the
// Informix driver's files, and on installation reconfigures the server
// (onconfig, dbspaces, physical and logical logs), creates the group's
// database and grants the application's role; it also removes the
// database. Every ONW call gets the connection record and an error record.
#include "db/servers/INFORMIX_1/ifx_adm.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "db/lib/adm/adm_message.h"
#include "db/lib/adm/dbadm_files.h"
#include "db/lib/adm/dbadm_xml.h"
#include "platform/onw/onw.h"

namespace {

constexpr int kSeverity = 3;

// Returns whatever AdmMessagePut returns, and callers pass that on as their own failure code, so
// it has to be nonzero for a failure to be noticed. The text goes through "%s" because it may
// carry server output or a parameter value, where a percent sign must not be read as a format.
int message(int code, const std::string& text) { return AdmMessagePut(kSeverity, code, "%s", text.c_str()); }

// ---------------------------------------------------------------------------
// The settings file of the server and the installation.

constexpr const char* kConfigRecords[] = {
    "C|MULTIPROCESSOR|0|A|7|31|3|",      "C|SINGLE_CPU_VP|1|A|7|31|3|",      "C|LOGSMAX|100|A|7|31|3|",
    "C|OPTCOMPIND|0|A|7|31|1|",          "C|LOGSIZE|5120|A|7|31|2|",         "C|SHMVIRTSIZE|32768|A|7|31|2|",
    "C|FILLFACTOR|60|A|7|31|2|",         "C|LOCKS|50000|A|7|31|2|",          "C|xqksi.inf.ltapedev|nul|B|7|31|2|",
    "C|xqksi.inf.tapedev|nul|B|7|31|2|", "C|DBSPACETEMP|ksi_tmp|A|7|31|2|",  "C|NUMAIOVPS|2|A|7|31|2|",
    "C|xqksi.inf.dbasetype|0|B|7|31|1|", "C|xqksi.inf.logtype|0|B|1|",
};

// "$KSE/tmp/inf_config.dat"; empty without KSE.
std::string config_path() {
  const char* root = std::getenv("KSE");
  // An empty KSE counts as unset, since the path would otherwise become "/tmp/inf_config.dat" at
  // the root of the file system.
  if (!root || !*root) return std::string();
  return std::string(root) + "/tmp/inf_config.dat";
}

// One line of the settings file. Kind "B" marks installation settings that db_ValidateConnect
// offers as parameters and db_DatabaseAdd reads back; kind "A" marks server settings that
// db_DatabaseAdd writes to onconfig straight from the file. The fifth and sixth fields of a line
// are not kept.
struct Record {
  std::string type, name, value, kind;
  int param_type = 0;
};

// One record "type|name|value|kind|n|n|param type|". A record without its
// parameter type keeps the type of the record before it (`carried`).
bool parse_record(const std::string& line, int* carried, Record* r) {
  std::vector<std::string> f;
  size_t at = 0;
  // The bound is inclusive so that a line ending in '|' enters once more, finds no further bar and
  // breaks without adding an empty field. "C|LOCKS|50000|A|7|31|2|" therefore yields seven fields,
  // the last being "2".
  while (at <= line.size()) {
    size_t bar = line.find('|', at);
    if (bar == std::string::npos) {
      if (at < line.size()) f.push_back(line.substr(at));
      break;
    }
    f.push_back(line.substr(at, bar - at));
    at = bar + 1;
  }
  // The value, f[2], is the one field of the first four that may be empty. Type, name and kind
  // select what happens to the record later, so a line without them is refused.
  if (f.size() < 4 || f[0].empty() || f[1].empty() || f[3].empty()) return false;
  r->type = f[0];
  r->name = f[1];
  r->value = f[2];
  r->kind = f[3];
  // "C|xqksi.inf.logtype|0|B|1|" has only five fields, so it takes type 1 from the dbasetype
  // record before it. Reordering kConfigRecords can therefore change the type of such a record.
  if (f.size() >= 7 && !f[6].empty()) {
    char* end = nullptr;
    long t = std::strtol(f[6].c_str(), &end, 10);
    // Trailing characters after the number or a type outside DBADM_YENO to DBADM_INT reject the
    // record, and `carried` keeps its old value.
    if (*end || t < DBADM_YENO || t > DBADM_INT) return false;
    *carried = static_cast<int>(t);
  }
  r->param_type = *carried;
  return true;
}

// The records of the settings file: 0, or 1 after the failure was reported.
int read_records(std::vector<Record>* out) {
  const std::string path = config_path();
  // An empty path and a file that cannot be opened end in the same message.
  FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
  if (!f) return message(5209, "Error in opening Config User-Data file");
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  // The error flag has to be read before fclose, after which the stream may no longer be used. A
  // read error and the end of the file both end the loop above with a count of 0.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    message(5209, "Error in opening Config Data file");
    return message(5209, "Error in Reading from inf_config.dat file");
  }
  // Shared by all lines of one read, so a first record without a type gets 0.
  int carried = 0;
  size_t at = 0;
  // A newline at the very end leaves `at` equal to the size and makes no extra record. A blank
  // line in the middle does reach parse_record and fails the read, because it has no fields.
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Record r;
    if (!parse_record(line, &carried, &r)) {
      message(5209, "Error in Parsing Config Data File record");
      return message(5209, "Error in Reading from inf_config.dat file");
    }
    out->push_back(r);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Connection parameters.

struct Connect {
  char group[DBADM_VALUE_SIZE] = "";
  char server[DBADM_VALUE_SIZE] = "";
  char port[DBADM_VALUE_SIZE] = "";
  char host[DBADM_VALUE_SIZE] = "";
  char admin[DBADM_VALUE_SIZE] = "";
  char password[DBADM_VALUE_SIZE] = "";
  char dir[DBADM_VALUE_SIZE] = "";
  // explicit_bzero is used because the compiler may drop a plain memset on an object that is about
  // to end.
  ~Connect() { explicit_bzero(password, sizeof password); }
  onw::Connection record() const { return onw::Connection{server, host, port, admin, password}; }
};

int refuse_name(int code, const char* what, const char* name) {
  return message(code, std::string("Invalid ") + what + " '" + name +
                           "': only letters, digits and '_' (not first) are allowed, at most 63");
}

// Fills `c` or reports why it could not. The chain stops at the first parameter that fails, posts
// its own message and then the general one, so callers just return 1. After a return of 0 the
// group, server and admin names have passed ifx_valid_name, which the quoted statements built from
// them rely on.
int read_connect(Connect* c) {
  int rc = 0;
  if (dbadmAuthParamGet(IFX_GROUP, c->group, nullptr, nullptr) != 0)
    rc = message(5007, "Error in Getting Kelo Group ID/Database Name");
  else if (dbadmConnectParamGet(IFX_SERVER, c->server) != 0)
    rc = message(5008, "Error in Getting Informix Server");
  else if (dbadmConnectParamGet(IFX_PORT, c->port) != 0)
    rc = message(5008, "Error in Getting Port number");
  else if (dbadmConnectParamGet(IFX_HOST, c->host) != 0)
    rc = message(5008, "Error in Getting Host Name");
  else if (dbadmAuthParamGet(IFX_SYSADM, c->admin, c->password, nullptr) != 0)
    rc = message(5007, "Error in Getting Informix Admin login/passwd");
  else if (dbadmConnectParamGet(IFX_DIR, c->dir) != 0)
    rc = message(5008, "Error in Getting Informix Path");
  if (rc) return message(5008, "Error in Getting Connection Parameters");
  // The names go into quoted statement texts: refused before any call.
  if (!ifx_valid_name(c->group)) return refuse_name(5007, "Kelo Group ID/Database Name", c->group);
  if (!ifx_valid_name(c->server)) return refuse_name(5008, "Informix Server", c->server);
  if (!ifx_valid_name(c->admin)) return refuse_name(5007, "Informix Admin login", c->admin);
  return 0;
}

// One statement through ONW; true on success, with the result text.
bool sql(const Connect& c, const char* database, const std::string& statement, std::string* result, onw::Error* e) {
  char out[onw::kResultSize];
  int rc = onw::run_sql(c.record(), database, statement.c_str(), out, sizeof out, e);
  if (result) *result = out;
  // Both signs of failure count: a negative return code and the flag in the error record.
  return rc >= 0 && !e->failed;
}

// Whether one line of a result is exactly `name`.
bool has_line(const std::string& result, const std::string& name) {
  size_t at = 0;
  while (at < result.size()) {
    size_t nl = result.find('\n', at);
    std::string line = result.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '|')) line.pop_back();
    size_t lead = line.find_first_not_of(' ');
    // A line of blanks gives npos here and is skipped, which also keeps substr from being called
    // with an offset past the end.
    if (lead != std::string::npos && line.substr(lead) == name) return true;
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Storage.

struct Storage {
  const char* key;
  int deflt, minimum, maximum;
  const char* dbspace;
  const char* expose_text;
  const char* file_text;
  const char* create_text;
};

// The order is fixed by kTemporary, kLogical and kPhysical below, which index this table and the
// kb array of db_DatabaseAdd. The dbspace names are repeated as literals elsewhere: ksi_tmp in the
// DBSPACETEMP record, ksi_dbs and ksi_idx in db_GenerateStorage, ksi_dbs, ksi_log and ksi_phy in
// db_DatabaseAdd. A rename has to reach them all.
constexpr Storage kStorage[] = {
    {"xqksi.dba.data", 1024, 850, 2047, "ksi_dbs", "Error in Exposing Data Storage Param",
     "Error getting Data storage file", "Error creating Data storage space"},
    {"xqksi.dba.index", 1024, 300, 2047, "ksi_idx", "Error in Exposing Index Storage Param",
     "Error getting Index storage file", "Error creating Index storage space"},
    {"xqksi.dba.temporary", 300, 5, 2047, "ksi_tmp", "Error in Exposing Tempdbspace Storage Param",
     "Error getting Temp storage file", "Error creating temp storage space"},
    {"xqksi.dba.log_logic", 300, 30, 300, "ksi_log", "Error in Exposing Logical Log Storage Param",
     "Error getting Logical Log storage file", "Error creating Logical logs storage space"},
    {"xqksi.dba.log_physi", 300, 5, 1843, "ksi_phy", "Error in Exposing Physical Log Storage Param",
     "Error getting Physical Storage file", "Error creating Physical Storage space"},
};
constexpr size_t kTemporary = 2, kLogical = 3, kPhysical = 4;
// Size of one logical log in KB, the same figure as the LOGSIZE record above. Change both
// together.
constexpr int kLogKb = 5120;

}  // namespace

int dbs_printf(const char*, ...) { return 0; }
const char* user_name() { return "kelo"; }

// ---------------------------------------------------------------------------
// Entry points.

int db_Initialize() {
  onw::Error e{};
  onw::initialise(1, &e);
  return 0;
}

// Writes the settings file that db_ValidateConnect and db_DatabaseAdd read later, so it has to run
// before them. It then creates both option sets and only afterwards adds parameters to them. The
// values given here are defaults; host, server and directory start out empty.
int db_Discovery(const char*) {
  {
    const std::string path = config_path();
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
    bool ok = f != nullptr;
    for (const char* r : kConfigRecords)
      if (ok && std::fprintf(f, "%s\n", r) < 0) ok = false;
    // The file is closed even after a failed write, and the result of fclose counts, because
    // buffered output may only reach the disk there and a full disk would otherwise go unnoticed.
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) return message(5209, "Error in generating inf_config.dat file ");
  }
  if (dbadmOptionSetCreate(DBADM_OS_LOCAL, nullptr) != 0) return message(5000, "Error in exposing Local option set");
  if (dbadmOptionSetCreate(DBADM_OS_REMOTE, nullptr) != 0) return message(5000, "Error in exposing Remote option set");
  const int all = DBADM_ALL_OPTION_SETS;
  if (dbadmConnectParamAdd(all, IFX_PORT, "1234") != 0) return message(5002, "Error in exposing Port number");
  if (dbadmConnectParamAdd(all, IFX_DB_LOCALE, "en_US.819") != 0) return message(5002, "Error in exposing DB_LOCALE");
  if (dbadmConnectParamAdd(all, IFX_CLIENT_LOCALE, "en_US.819") != 0)
    return message(5002, "Error in exposing CLIENT_LOCALE");
  if (dbadmAuthParamAdd(all, IFX_SYSADM, "informix", 0, "", DBADM_AUTH_ADMIN) != 0)
    return message(5001, "Error in exposing Informix Admin LoginID");
  if (dbadmAuthParamAdd(all, IFX_CURRENT_USER, "", 0, "", DBADM_AUTH_CURRENT_USER) != 0)
    return message(5002, "Error in adding connect attribute");
  if (dbadmAuthParamAdd(all, IFX_GROUP, "kelo", 0, "", DBADM_AUTH_GROUP) != 0)
    return message(5001, "Error in exposing Kelo Group Auth param");
  if (dbadmConnectParamAdd(all, IFX_HOST, "") != 0) return message(5002, "Error in exposing Host Name param");
  if (dbadmConnectParamAdd(all, IFX_SERVER, "") != 0) return message(5002, "Error in exposing Informix Server Param");
  if (dbadmConnectParamAdd(all, IFX_DIR, "") != 0) return message(5002, "Error in exposing Informix Dir Param");
  static const int helps[][2] = {{DBADM_HELP_OPTION_SET, 5201},    {DBADM_HELP_AUTHENTICATION, 5202},
                                 {DBADM_HELP_CONNECT, 5203},       {DBADM_HELP_CONFIGURATION, 5204},
                                 {DBADM_HELP_STORAGE, 5205},       {DBADM_HELP_STORAGE_FILE, 5206},
                                 {DBADM_HELP_RESOURCE, 5207},      {DBADM_HELP_PARAM_FILE, 5208}};
  // A failure here is passed on as code 5005 through dbadmErrorCodePut, not as a message text like
  // the other steps.
  for (const auto& h : helps)
    if (dbadmHelpIdPutValue(h[0], h[1]) != 0) {
      dbadmErrorCodePut(5005);
      return 1;
    }
  return 0;
}

// Checks from the outside in: server mode, a connection, the group's database, the version, the
// administrator's right. Only when all of them pass are the installation settings and storage
// parameters added to the option set. A server that is not on-line is brought on-line here, so
// this check can change the server's state.
int db_ValidateConnect(int set_id) {
  Connect c;
  if (read_connect(&c)) return 1;
  const onw::Connection rec = c.record();
  onw::Error e{};
  int mode = 0;
  const int got = onw::server_mode(rec, &mode, &e);
  // The error flag is tested before `got`, so that a failed call is told apart from one that
  // worked but delivered no mode.
  if (e.failed) {
    std::printf("\t%s\n", e.message);
    return message(5200, "Error in getting server Mode");
  }
  if (!got) return message(5204, "Error: Server Mode is NULL");
  if (mode == 0) return message(5201, "Server Mode Unknown");
  if (mode < 0 || mode >= 8) return message(5204, "Error: Invalid Server Mode");
  // Mode 7 needs no change; every other mode from 1 to 6 is switched on-line, as the queries below
  // need a running server. Modes 1 and 6 differ from the rest only in the message.
  if (mode != 7) {
    onw::online(rec, 0, 20, &e);
    if (e.failed)
      return message(5202, mode == 1 || mode == 6 ? "Mode Change Error: From Offline to Online"
                                                  : "Mode Change Error: From Intermediate to Online");
  }
  if (!sql(c, "sysutils", std::string("connect to 'sysmaster@") + c.server + "'", nullptr, &e))
    return message(5205, e.message);
  std::string rows;
  if (!sql(c, "sysmaster",
           std::string("database sysmaster; select name from sysdatabases where name='") + c.group + "'", &rows, &e))
    return message(5205, e.message);
  // Absence of the database is not an error at this point; it is only recorded.
  if (dbadmDatabaseExists(has_line(rows, c.group) ? 1 : 0) != 0)
    return message(5017, "Error in calling dbadmDatabaseExists");
  const int major = onw::major_version(rec, &e);
  if (e.failed) return message(5206, "Error in getting Major version");
  const int minor = onw::minor_version(rec, &e);
  if (e.failed) return message(5206, "Error in getting Minor version");
  // major + minor / 100 below 7.24, in whole numbers
  if (static_cast<long>(major) * 100 + minor < 724) return message(5207, "Invalid Informix Version");
  if (!sql(c, "sysmaster",
           std::string("select username from sysusers where usertype='D' and username='") + c.admin + "'", &rows,
           &e))
    return message(5205, "Error in getting Username from SMI tables");
  // The query succeeds with no rows when the administrator lacks usertype 'D', so the result has
  // to be searched for the name.
  if (!has_line(rows, c.admin)) return message(5208, "User does not have DBA privileges");
  std::vector<Record> records;
  if (read_records(&records)) return 1;
  for (const Record& r : records) {
    // Kind "A" records are left out: they are not offered for change, and db_DatabaseAdd takes
    // their values from the file.
    if (r.type != "C" || r.kind != "B") continue;
    if (dbadmConfigParamAdd(set_id, r.name.c_str(), nullptr, r.value.c_str(), nullptr, nullptr, r.param_type, 1) != 0)
      return message(5209, "Error in Reading from inf_config.dat file");
  }
  for (const Storage& s : kStorage)
    if (dbadmStorageParamAdd(set_id, s.key, 1, "", "", 0, s.deflt, s.minimum, s.maximum, "") != 0)
      return message(5004, s.expose_text);
  return 0;
}

int db_ValidateConf(int) { return 1; }  // not supported for Informix

// Builds the driver string, for example
// "INFORMIXDIR=/opt/ifx,INFORMIXSERVER=srv,DB_LOCALE=en_US.819,CLIENT_LOCALE=en_US.819". Server
// and directory are required. A locale that cannot be read is reported, but the string is still
// stored, without either locale.
int db_ValidateInput(int) {
  char server[DBADM_VALUE_SIZE], dir[DBADM_VALUE_SIZE];
  if (dbadmConnectParamGet(IFX_SERVER, server) != 0) return message(5008, "Error in Getting Informix Server");
  if (dbadmConnectParamGet(IFX_DIR, dir) != 0) return message(5008, "Error in Getting Informix Path");
  std::string driver = std::string("INFORMIXDIR=") + dir + ",INFORMIXSERVER=" + server;
  char db_locale[DBADM_VALUE_SIZE], client_locale[DBADM_VALUE_SIZE];
  if (dbadmConnectParamGet(IFX_DB_LOCALE, db_locale) != 0) {
    message(5008, "Error in Getting DB_LOCALE");
  } else if (dbadmConnectParamGet(IFX_CLIENT_LOCALE, client_locale) != 0) {
    message(5008, "Error in Getting CLIENT_LOCALE");
  } else {
    // An empty locale is left out entirely, so the string never carries a key without a value.
    if (*db_locale) driver += std::string(",DB_LOCALE=") + db_locale;
    if (*client_locale) driver += std::string(",CLIENT_LOCALE=") + client_locale;
  }
  if (dbadmDriverStringPutValue(driver.c_str()) != 0) return message(5006, "Error in Putting Informix Driver string Value");
  return 0;
}

// Writes four driver files: storage clauses, driver parameters, groups and users. In the first one
// tables go to ksi_dbs and indexes to ksi_idx, the dbspaces that db_DatabaseAdd creates, so the
// names must agree with kStorage.
int db_GenerateStorage(int) {
  if (dbadmDriverConfigFileCreate("informix", "inf_storage_param", "*", "*",
                                  "T:group:::INITIAL 32 NEXT 64 DBSPACE ksi_dbs") != 0 ||
      dbadmDriverConfigFileAppend("informix", "inf_storage_param", "*", "*",
                                  "I:group:::INITIAL 32 NEXT 64 DBSPACE ksi_idx") != 0)
    return message(5022, "Error in creating storage file");
  if (dbadmStorageFilePutValue("informix", "inf_storage_param") != 0)
    return message(5004, "Error in creating storage file attribute");
  if (dbadmDriverConfigFileCreate("informix", "inf_driver_param", "*", "*", "T:group:0401:05") != 0 ||
      dbadmDriverConfigFileAppend("informix", "inf_driver_param", "*", "*", "I::0401:05") != 0)
    return message(5022, "Error in creating driver_param file");
  char group[DBADM_VALUE_SIZE], group_stored[DBADM_VALUE_SIZE];
  // The password is not asked for; the last argument receives the second form of the name that the
  // groups file takes beside the plain one.
  if (dbadmAuthParamGet(IFX_GROUP, group, nullptr, group_stored) != 0)
    return message(5007, "Error in getting database group user");
  if (dbadmGroupsFileCreate("informix", "inf_groups", group, group_stored) != 0)
    return message(5024, "Error in creating groups file ");
  char user[DBADM_VALUE_SIZE], user_stored[DBADM_VALUE_SIZE];
  if (dbadmAuthParamGet(IFX_CURRENT_USER, user, nullptr, user_stored) != 0)
    return message(5007, "Error in getting current user");
  if (dbadmUsersFileCreate("informix", "inf_users", user, user, user_stored, group) != 0)
    return message(5024, "Error in creating groups file ");
  return 0;
}

int db_ValidateStorage(int) { return 0; }
int db_DatabaseLoadStart(int) { return 0; }
int db_DatabaseLoadComplete(int) { return 0; }

namespace {

// Grants of the group's database to the group and the current user.
int grant(const Connect& c, const char* user) {
  const std::string g = c.group;
  // The role's name is the group's with an "r" added: "kelo" gives "kelor".
  const std::string role = g + "r";
  const std::pair<std::string, const char*> steps[] = {
      {"create role '" + role + "';", "Error in Creating Role"},
      {"grant dba to '" + g + "';", "Error in granting dba  to the group user"},
      {"grant '" + role + "' to '" + user + "';", "Error in granting role to user"},
      {"grant connect to '" + std::string(user) + "';", "Error in granting connect to user "},
      {"grant resource to '" + std::string(user) + "';", "Error in granting resource to user "},
  };
  for (const auto& [text, failure] : steps) {
    onw::Error e{};
    if (!sql(c, c.group, text, nullptr, &e)) return message(5205, failure);
  }
  // Set only after every grant has succeeded, so the resource is not written for a half-finished
  // setup.
  if (dbadmResourcePut("dbsinit", "01") != 0) return message(5019, "Error in adding resource");
  return 0;
}

// Waits while the server answers 27002 (still coming on-line), asking once
// a second up to the resource's number of seconds.
int wait_online(const Connect& c) {
  int limit = IFX_ONLINE_WAIT_DEFAULT;
  char value[DBADM_VALUE_SIZE];
  if (dbadmResourceGet(IFX_ONLINE_WAIT, value, sizeof value) == 0 && *value) {
    char* end = nullptr;
    long v = std::strtol(value, &end, 10);
    // Only a whole number from 0 to 86400 replaces the default. "600" is taken; "10s", "-1" or an
    // empty value leave 300.
    if (!*end && v >= 0 && v <= 86400) limit = static_cast<int>(v);
  }
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    onw::Error e{};
    std::string rows;
    // The return value is ignored on purpose of the test below: only 27002 in the rows or the
    // error message means "wait". Any other outcome, another error included, ends the wait with 0
    // and is left to the next statement.
    sql(c, "sysmaster", "select * from sysusers", &rows, &e);
    if (rows.find("27002") == std::string::npos && std::strstr(e.message, "27002") == nullptr) return 0;
    // Tested after the query, so the server is asked at least once even with a limit of 0. The
    // time the queries take counts towards the limit.
    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(limit))
      return message(5202, "Error in bringing server to On-Line mode: not on-line after " + std::to_string(limit) +
                               " seconds");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace

// Does the installation. With DATABASE_EXISTS at "TRUE" the server is left as it is and only the
// grants run. Otherwise it sets onconfig, creates the dbspaces, rebuilds the logs in quiescent
// mode, goes on-line, creates the database and then grants. A failure returns at once and leaves
// the finished steps in place.
int db_DatabaseAdd(int) {
  char exists[DBADM_VALUE_SIZE];
  if (dbadmAttributeGet("DATABASE_EXISTS", exists) != 0) return message(5018, "Error in getting DB_EXISTS param");
  char user[DBADM_VALUE_SIZE], user_password[DBADM_VALUE_SIZE];
  if (dbadmAuthParamGet(IFX_CURRENT_USER, user, user_password, nullptr) != 0)
    return message(5007, "Error in getting current user");
  // Only the name is needed from here on, so the password is wiped before anything else can
  // return.
  explicit_bzero(user_password, sizeof user_password);
  Connect c;
  if (read_connect(&c)) return 1;
  if (!ifx_valid_name(user)) return refuse_name(5007, "current user", user);
  if (std::strcmp(exists, "TRUE") == 0) return grant(c, user);
  const onw::Connection rec = c.record();
  onw::Error e{};
  // 3. installation settings
  std::vector<Record> records;
  if (read_records(&records)) return 1;
  bool ansi = false, unbuffered = false;
  for (const Record& r : records) {
    if (r.type != "C" || r.kind != "B") continue;
    char value[DBADM_VALUE_SIZE], current[DBADM_VALUE_SIZE];
    if (dbadmConfigParamGet(r.name.c_str(), value, current, nullptr, nullptr, nullptr) != 0)
      return message(5009, "Error in getting config param value");
    const char* onconfig = r.name == "xqksi.inf.tapedev" ? "TAPEDEV" : r.name == "xqksi.inf.ltapedev" ? "LTAPEDEV" : nullptr;
    // The two tape devices are the only kind "B" settings that go to onconfig, and only when the
    // chosen value differs from the current one. The other two just set the logging flags below.
    if (onconfig && std::strcmp(current, value) != 0) {
      onw::set_onconfig(rec, onconfig, value, &e);
      if (e.failed) return message(5210, "Error in Adding onconfig Param");
    }
    if (r.name == "xqksi.inf.dbasetype") ansi = std::strcmp(value, "FALSE") == 0;
    if (r.name == "xqksi.inf.logtype") unbuffered = std::strcmp(value, "FALSE") == 0;
  }
  if (ansi) unbuffered = true;
  // 4. server settings (a failure is reported and the step goes on)
  for (const Record& r : records) {
    if (r.type != "C" || r.kind != "A") continue;
    onw::set_onconfig(rec, r.name.c_str(), r.value.c_str(), &e);
    if (e.failed) message(5210, "Error in Changing onconfig Param");
  }
  // 5. dbspaces, sizes in KB
  int kb[5] = {};
  for (size_t i = 0; i < 5; ++i) {
    const Storage& s = kStorage[i];
    char path[DBADM_VALUE_SIZE], size[DBADM_SHORT_SIZE], raw[DBADM_SHORT_SIZE], prot[DBADM_SHORT_SIZE];
    if (dbadmStorageParamGet(s.key, 0, path, size, raw, prot) != 0) return message(5010, s.file_text);
    // The parameter is in MB and the server calls take KB: 300 becomes 307200.
    kb[i] = std::atoi(size) * 1024;
    int space = kb[i];
    // Log dbspaces get about a tenth on top, in steps of 8 KB, so that the logs do not have to
    // fill the space exactly. For 300 MB: 30720 + 3 = 30723, cut to 30720, which makes 337920 KB.
    // The physical maximum of 1843 MB comes to 2075952 KB and so stays below 2 GB.
    if (i == kLogical || i == kPhysical) space += static_cast<int>(kb[i] * 0.1 + 3) / 8 * 8;
    onw::create_dbspace(rec, s.dbspace, path, space, 0, 0, 0, i == kTemporary ? 1 : 0, 1, 0, &e);
    // A dbspace that is already there is accepted, which lets an installation that stopped later
    // on be started again. Every other error ends the step.
    if (e.failed && !std::strstr(e.message, "Space already exists.")) return message(5211, s.create_text);
  }
  // 6. - 10. logs, in quiescent mode
  onw::quiescent(rec, 0, 20, 0, &e);
  if (e.failed) return message(5212, "Error in starting server in quiscent mode");
  // Uses the size without the added tenth, so the log fits into ksi_phy. The dbspace has to exist
  // by now.
  onw::move_physical_log(rec, "ksi_phy", kb[kPhysical], 300, &e);
  if (e.failed) return message(5213, "Error in moving physical log from rootdbs to specified DBSPACE");
  int first = 0, current = 0, count = 0;
  onw::log_info(rec, &first, &current, &count, &e);
  if (e.failed) return message(5216, "Error getting Log info");
  // 300 MB gives 307200 / 5120 = 60 logs, the minimum of 30 MB gives 6. The floor of 3 matters
  // only for smaller sizes, as Informix needs at least three logical logs.
  int logs = kb[kLogical] / kLogKb;
  if (logs < 3) logs = 3;
  for (int i = 0; i < logs; ++i) {
    onw::add_logical_log(rec, "ksi_log", kLogKb, &e);
    if (e.failed) return message(5214, "Error in adding Logical Log");
  }
  // The new logs are added first and the old ones released before any is dropped, because Informix
  // keeps a minimum number of logs and does not drop one that is still in use.
  onw::release_logs(rec, &e);
  if (e.failed) return message(5215, "Error in releasing old logical logs");
  // Asked again because the current log may have moved since the first call, and the loop below
  // must know it.
  onw::log_info(rec, &first, &current, &count, &e);
  if (e.failed) return message(5216, "Error getting Log info");
  for (int n = first; n < first + 3; ++n) {
    // The current log cannot be dropped. With first = 1 and current = 2, logs 1 and 3 go and 2
    // stays.
    if (n == current) continue;
    onw::drop_logical_log(rec, n, &e);
    if (e.failed) return message(5217, "Error dropping Logs");
  }
  // 11. on-line, the database
  onw::online(rec, 0, 20, &e);
  if (e.failed) return message(5202, "Error in bringing server to On-Line mode");
  // The call above can return while the server still answers 27002, and the statements that follow
  // would then fail.
  if (wait_online(c)) return 1;
  const std::string group = c.group;
  if (std::strcmp(exists, "DROP") == 0 && !sql(c, c.group, "DROP DATABASE '" + group + "'", nullptr, &e))
    return message(5205, "Error in Dropping database");
  // ANSI mode wins over the logtype setting. In Informix "WITH LOG" means unbuffered logging, so
  // the buffered kind has to be named.
  const char* logging = ansi ? "WITH LOG MODE ANSI" : unbuffered ? "WITH LOG" : "WITH BUFFERED LOG";
  if ((std::strcmp(exists, "DROP") == 0 || std::strcmp(exists, "FALSE") == 0) &&
      !sql(c, "sysmaster", "CREATE DATABASE '" + group + "' IN ksi_dbs " + logging, nullptr, &e))
    return message(5205, "Error in Creating Database");
  // 12., 13.
  return grant(c, user);
}

// Connects to the group's database by way of sysmaster first, so a wrong name or server is
// reported with the server's own message before anything is dropped.
int db_DatabaseRemove(int) {
  Connect c;
  if (read_connect(&c)) return 1;
  onw::Error e{};
  if (!sql(c, "sysmaster", std::string("connect to '") + c.group + "@" + c.server + "'", nullptr, &e))
    return message(5205, e.message);
  std::string result;
  sql(c, "sysmaster", std::string("drop database '") + c.group + "'", &result, &e);
  // Success is judged by the confirmation in the result text, not by the return value, so a call
  // that ends without it counts as failed.
  if (result.find("Database dropped.") == std::string::npos) return message(5205, "Error in dropping database");
  return 0;
}
