// The Oracle back end of the administration tool: it declares the Oracle
// parameters, checks the DBA login and the application's two accounts,
// offers the existing tablespaces, creates missing tablespaces and data
// files, the data owner with its role and the installation user, and
// writes the Oracle driver's files below $KSE/lib/ora.
#include "db/servers/ORACLE_2/adm/ora8_adm.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/adm/adm_message.h"
#include "db/lib/adm/dbadm_files.h"
#include "db/lib/adm/dbadm_xml.h"
#include "db/lib/dbs/dbs.h"
#include "db/servers/ORACLE_2/ora_drv.h"
#include "general/lib/al_1/env/al_env.h"

namespace {

// Turns parameters collected by the administration library into Oracle sessions, SQL statements
// and driver files. db_Discovery declares the connection and login parameters, db_Initialize later
// reads them into the shared state `st` and starts the database layer, and the db_Validate* steps
// offer, declare and translate the settings that db_GenerateStorage and db_DatabaseAdd then use.
// The ORA_* routines share one DBA session in `st`, opened by dba() from the login that
// db_Initialize stored, so that call has to come first. Results are mostly 0 for success and an
// error number or the result of AdmMessagePut otherwise; the helpers returning bool or a list
// reverse or drop that convention.
const char kHome[] = "Oracle Home";
const char kSid[] = "Oracle SID";
const char kService[] = "Oracle Service Name";
const char kDba[] = "Oracle DBA";
const char kOwner[] = "Kelo Group (Data owner)";
const char kUser[] = "Installation user";
// The tablespace labels double as lookup keys: db_ValidateConnect declares dropdowns under them
// and config() finds the chosen values by the same text, so both sides must keep using the
// constants.
const char kTableTs[] = "Table Tablespace";
const char kIndexTs[] = "Index Tablespace";
const char kTempTs[] = "Temporary Tablespace";
const char kRollbackTs[] = "Rollback Tablespace";
const char kUndoTs[] = "Undo Tablespace";
const char kSystemFiles[] = "xqksi.dba.system";
const char kTempFiles[] = "xqksi.dba.temporary";
// Serves rollback and undo tablespaces alike; the server version decides which of the two the
// files belong to.
const char kRollbackFiles[] = "xqksi.dba.rollback";
const char kDataFiles[] = "xqksi.dba.data";
const char kIndexFiles[] = "xqksi.dba.index";

// One login as dbadmAuthParamGet fills it. `password` is what the logins and CREATE USER take,
// while `stored` is the form that db_GenerateStorage writes into the groups and users files.
struct Account {
  char name[DBADM_VALUE_SIZE] = "";
  char password[DBADM_VALUE_SIZE] = "";
  char stored[DBADM_VALUE_SIZE] = "";
};

// Values read by db_Initialize plus the DBA session they lead to. An empty `service` means the
// connection goes by `sid`; `session` stays null until dba() logs on, and ora8_reset() ends it.
struct State {
  bool read = false;
  char home[DBADM_VALUE_SIZE] = "";
  char sid[DBADM_VALUE_SIZE] = "";
  char service[DBADM_VALUE_SIZE] = "";
  Account dba, owner, user;
  OraSession* session = nullptr;
};
State st;
std::string env_service, env_sid, env_home;

// `format` needs exactly one %s conversion, since `value` is the one argument passed on. The
// result of AdmMessagePut becomes the result of the calling step.
int put(int code, const char* format, const char* value) { return AdmMessagePut(3, code, format, value); }

// The DBA session, logged on at first use.
int dba() {
  // An open session is reused whatever `st.dba` holds by now, so a changed DBA login takes effect
  // only after ora8_reset().
  if (st.session) return 0;
  return OraLogon(0, &st.session, st.dba.name, st.dba.password);
}

// Compared with 9 to choose between rollback and undo tablespaces and between data files and
// temporary files. The callers here go through dba() before they ask.
int major_version() { return oci_server_number(0); }

// The first column of every row of a query, as texts of `size` bytes.
int query_texts(std::vector<std::string>* out, size_t size, const char* format, const char* a = nullptr,
                const char* b = nullptr) {
  // `a` and `b` are spliced into the SQL text, so callers pass them through ora8_literal() first
  // unless they are constants. Rows are appended to `out`, which is not cleared.
  if (const int e = dba(); e != 0) return e;
  std::vector<char> value(size, '\0');
  // Each fetch overwrites the same buffer, so `value` must keep its size and address while the
  // cursor is open. The entry with the null pointer ends the list.
  const OraDefine defines[] = {{SQLT_STR, static_cast<int32_t>(size), value.data()}, {0, 0, nullptr}};
  OraCursor* c = nullptr;
  // Falls back to -1 when the failure left dbs_errno at 0, because returning 0 would look like a
  // query without rows.
  if (OraParseExecSql(&c, st.session, defines, format, a ? a : "", b ? b : "") != 0) return dbs_errno ? dbs_errno : -1;
  int e;
  while ((e = OraFetch(c, st.session)) == 0) out->push_back(value.data());
  OraClose(c, st.session);
  // 110 is the fetch result that marks the end of the rows and counts as success. Another code is
  // passed on, with the rows read before it still in `out`.
  return e == 110 ? 0 : e;
}

// False means no row or a failed query; the two cannot be told apart here. The name is turned into
// an SQL literal before it goes into the quoted part of `format`.
bool any_row(const char* format, const char* name) {
  std::vector<std::string> rows;
  const std::string literal = ora8_literal(name);
  return query_texts(&rows, 1024, format, literal.c_str()) == 0 && !rows.empty();
}

// Turns the library's 0 for success into true, so that lookups can be joined with && in
// conditions.
bool config(const char* name, char* value) {
  return dbadmConfigParamGet(name, value, nullptr, nullptr, nullptr, nullptr) == 0;
}

// The name is cut to 300 characters to leave room for the rest of the sentence. The finished text
// goes through "%s", so a percent sign in the name is not read as a conversion.
int name_refused(int code, const char* what, const char* name) {
  char text[DBADM_VALUE_SIZE];
  std::snprintf(text, sizeof text, "The name '%.300s' of %s is not an Oracle identifier", name, what);
  return AdmMessagePut(3, code, "%s", text);
}

// CREATE USER for an account; 0, 2920 (exists), or the error. The password
// goes as a quoted identifier.
int create_user(const char* name, const char* password) {
  // Both values are spliced in unchecked. db_DatabaseAdd has tested the name with
  // ora8_valid_name(), and ORA_add_group and ORA_add_user test the password, which must not break
  // out of the double quotes.
  return ora_exec_sql(st.session, "CREATE USER %s IDENTIFIED BY \"%s\"", name, password);
}

// Points an account at its tablespaces. The resource ora_default_tablespace wins over the
// configured table tablespace; if neither gives a name, or the name is not an identifier, the
// server's own setting stays. The results of the ALTER statements are ignored, so a failure here
// does not stop the creation of the account.
void default_tablespaces(const char* name) {
  char table[DBADM_VALUE_SIZE] = "", temp[DBADM_VALUE_SIZE] = "";
  const char* deflt = ora_res.ora_default_tablespace && *ora_res.ora_default_tablespace
                          ? ora_res.ora_default_tablespace
                          : (config(kTableTs, table) ? table : "");
  if (*deflt && ora8_valid_name(deflt)) ora_exec_sql(st.session, "ALTER USER %s DEFAULT TABLESPACE %s", name, deflt);
  if (config(kTempTs, temp) && *temp && ora8_valid_name(temp))
    ora_exec_sql(st.session, "ALTER USER %s TEMPORARY TABLESPACE %s", name, temp);
}

}  // namespace

void ora8_reset() {
  // Log off before the state is replaced, or the only pointer to the open session would be lost.
  // The database layer itself stays started, as db_Initialize remembers that outside `st`.
  if (st.session) OraLogoff(&st.session);
  st = State{};
}

// Both sides are put in upper case, so "kelo" finds the user KELO. Returns 1 or 0, and 0 also when
// the query fails.
int ORA_user_exists(const char* name) {
  return any_row("SELECT\t\tusername FROM\t\tall_users WHERE\t\tupper( username ) = upper( '%s' ) ", name);
}

// Looks in all_tables, so the answer covers the tables that the DBA login can see. As in
// ORA_user_exists, 0 can also mean a failed query.
int ORA_user_owns_tables(const char* name) {
  return any_row("SELECT\t\ttable_name FROM\t\tall_tables WHERE\t\tupper( owner ) = upper( '%s' ) ", name);
}

// `contents` filters by kind, such as "PERMANENT" or "UNDO"; null asks for all tablespaces, which
// db_ValidateConnect does for servers before version 9. The query's error code is dropped.
std::vector<std::string> ORA_get_tablespaces(const char* contents) {
  std::vector<std::string> names;
  names.reserve(10);
  if (contents) {
    const std::string literal = ora8_literal(contents);
    query_texts(&names, 1024,
                "SELECT distinct tablespace_name FROM   dba_tablespaces WHERE  upper( contents ) = upper( '%s' ) ORDER "
                "BY 1",
                literal.c_str());
  } else {
    query_texts(&names, 1024, "SELECT distinct tablespace_name FROM   dba_tablespaces ORDER BY 1");
  }
  return names;
}

// Adds the files that a tablespace already has to the storage parameter `storage_param` of the
// option set. Sizes are converted from bytes, so 104857600 is entered as 100 megabytes.
int ORA_get_tablespace_data(int set_id, const char* tablespace, const char* storage_param) {
  if (const int e = dba(); e != 0) return e;
  char file[512] = "";
  int32_t megabytes = 0;
  const OraDefine defines[] = {{SQLT_STR, 512, file}, {SQLT_INT, 4, &megabytes}, {0, 0, nullptr}};
  // From version 9 the files of the temporary tablespace are looked up in dba_temp_files instead
  // of dba_data_files. The parameter name decides, not the tablespace's real contents.
  const bool temp = std::strcmp(storage_param, kTempFiles) == 0 && major_version() >= 9;
  const std::string literal = ora8_literal(tablespace);
  OraCursor* c = nullptr;
  if (OraParseExecSql(&c, st.session, defines,
                      "SELECT\t\tfile_name, bytes/1024/1024 FROM\t\t%s WHERE\t\ttablespace_name\t= upper( '%s' ) ",
                      temp ? "dba_temp_files" : "dba_data_files", literal.c_str()) != 0)
    return dbs_errno;
  int e;
  while ((e = OraFetch(c, st.session)) == 0) dbadmStorageParamPut(set_id, storage_param, file, megabytes, 1);
  OraClose(c, st.session);
  return e == 110 ? 0 : e;
}

// Builds the form language_territory.charset in lower case: "american", "america" and
// "we8iso8859p1" give "american_america.we8iso8859p1". The character set is fetched first into
// part[0] but goes last. Without it the result is empty, while a missing language or territory
// just leaves its place blank.
std::string ORA_get_nls_lang() {
  std::string part[3];
  const char* const names[3] = {"NLS_CHARACTERSET", "NLS_LANGUAGE", "NLS_TERRITORY"};
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> rows;
    if (query_texts(&rows, 64, "SELECT lower(value) FROM v$nls_parameters WHERE parameter = '%s' ", names[i]) == 0 &&
        !rows.empty())
      part[i] = rows[0];
  }
  if (part[0].empty()) return "";
  return part[1] + "_" + part[2] + "." + part[0];
}

int db_Initialize() {
  char found[DBADM_VALUE_SIZE];
  // db_Discovery stores this attribute as its last step. Until then there are no parameters to
  // read, so the call succeeds without doing anything.
  if (dbadmPrivateAttributeGet("DiscoveryDone", found) != 0) {
    std::printf("Ora Discovery not yet finished, no Oracle initialization needed.\n");
    return 0;
  }
  std::printf("Ora Initialize Oracle Settings\n");
  const char* failed = nullptr;
  // The service name decides the kind of connection: if it can be read, the SID is not asked for
  // and stays as it was; if not, the SID becomes mandatory.
  if (dbadmConnectParamGet(kService, st.service) != 0) {
    st.service[0] = '\0';
    std::printf("Ora Connection based on local oracle_sid\n");
    if (dbadmConnectParamGet(kSid, st.sid) != 0) failed = kSid;
  } else {
    std::printf("Ora Connection based on oracle_service_name\n");
  }
  // Skipped when the SID is already missing, so the message names the first parameter that failed.
  if (!failed && dbadmConnectParamGet(kHome, st.home) != 0) failed = kHome;
  if (st.home[0]) al_setenv("ORACLE_HOME", st.home, 1);
  if (failed) return put(5008, "%s", failed);
  for (auto& [name, account] :
       {std::pair<const char*, Account*>{kDba, &st.dba}, {kOwner, &st.owner}, {kUser, &st.user}})
    if (dbadmAuthParamGet(name, account->name, account->password, account->stored) != 0) return put(5007, "%s", name);
  st.read = true;
  // The layer takes these values as its resources oracle_home,
  // oracle_service_name and oracle_sid (resources read the environment).
  al_setenv("ORACLE_SERVICE_NAME", st.service, 1);
  al_setenv("ORACLE_SID", st.sid, 1);
  // One document a process; the layer starts once.
  static bool started = false;
  // A later call still refreshes `st` and the environment above, but does not start the layer
  // again.
  if (started) return 0;
  started = true;
  // The start runs in a fixed order: resources are registered before they are set, the Oracle
  // environment is fetched before the variable properties, and ora_initialize comes last. The
  // environment variables set above must already be in place, because the resources take their
  // values from them.
  dbs_register_resources();
  initialize_driver_fixed_properties();
  if (initialize_driver_resources() != 0) return AdmMessagePut(3, 5012, "%s", "");
  dbs_set_resources();
  if (get_oracle_environment() != 0) return AdmMessagePut(3, 5012, "%s", "");
  initialize_driver_variable_properties();
  if (ora_initialize(nullptr) != 0) return AdmMessagePut(3, 5012, "%s", "");
  std::printf("\noracle client version = %s\n", oci_client_version());
  return 0;
}

int db_Discovery(const char* /*argument*/) {
  if (dbadmDatabaseValidateConf(1) != 0) return AdmMessagePut(3, 5000, "%s", "");
  // The option sets come first because the connection parameters below are attached to them by id.
  for (auto [id, name] : {std::pair<int, const char*>{ORA8_SET_LOCAL, "Local Oracle instance"},
                          {ORA8_SET_SERVICE, "Oracle Service Name"}}) {
    std::printf("Ora Optionset: %s\n", name);
    if (dbadmOptionSetCreate(id, name) != 0) return put(5000, "%s", name);
  }
  // The Oracle home belongs to all option sets, the SID only to the local one and the service name
  // only to the other. That is why db_Initialize can take a missing service name as a local
  // connection.
  for (auto [id, name] : {std::pair<int, const char*>{DBADM_ALL_OPTION_SETS, kHome},
                          {ORA8_SET_LOCAL, kSid},
                          {ORA8_SET_SERVICE, kService}}) {
    std::printf("Ora Connect Param: %s\n", name);
    if (dbadmConnectParamAdd(id, name, "") != 0) return put(5002, "%s", name);
  }
  const char* dba_password = getvar(kOra8DbaPasswordVariable);
  struct Auth {
    const char* name;
    const char* value;
    int fixed;
    const char* password;
    int type;
  };
  // The DBA entry is given as fixed with the name "system"; the owner is preset to "kelo" but can
  // be changed, and the installation user starts empty. An unset password variable becomes an
  // empty text.
  const Auth auths[] = {{kDba, "system", 1, dba_password ? dba_password : "", DBADM_AUTH_ADMIN},
                        {kOwner, "kelo", 0, "", DBADM_AUTH_GROUP},
                        {kUser, "", 0, "", DBADM_AUTH_CURRENT_USER}};
  for (const Auth& a : auths) {
    std::printf("Ora Authentication Param: %s\n", a.name);
    if (dbadmAuthParamAdd(DBADM_ALL_OPTION_SETS, a.name, a.value, a.fixed, a.password, a.type) != 0)
      return put(5001, "%s", a.name);
  }
  const char* const help_names[] = {"Option Set",    "Auth Param",    "Connect Param", "Config Param",
                                    "Storage Param", "Resource file", "Storage File",  "Driver param file"};
  // Runs parallel to help_names, with kind - 1 as the index into both. The ids are not in
  // sequence: kind 6, "Resource file", gets 5307 and kind 7, "Storage File", gets 5306. Keep the
  // pairs together when adding a kind.
  const int help_ids[] = {5301, 5302, 5303, 5304, 5305, 5307, 5306, 5308};
  for (int kind = 1; kind <= 8; ++kind) {
    std::printf("Ora Help ID: %s\n", help_names[kind - 1]);
    if (dbadmHelpIdPutValue(kind, help_ids[kind - 1]) != 0) return put(5005, "%s", help_names[kind - 1]);
  }
  // Set only after all declarations succeeded, because db_Initialize takes it as the sign that the
  // parameters can be read.
  dbadmPrivateAttributePut("DiscoveryDone", "OK");
  return 0;
}

// Checks the logins first and declares the configuration parameters only if they pass, since the
// dropdown lists are queried through the DBA session.
int db_ValidateConnect(int set_id) {
  if (set_id == ORA8_SET_LOCAL) {
    // Blanks the service name so that the login goes by the local SID. The buffer is static
    // because ora_res keeps the pointer after this call returns.
    static char none[] = "";
    ora_res.oracle_service_name = none;
  } else if (set_id != ORA8_SET_SERVICE) {
    return AdmMessagePut(3, 1300, "%s", "Unknown OptionSet");
  }
  if (!OraLoginIsValid(st.dba.name, st.dba.password)) {
    std::printf("Ora Database DBA login Failed\n");
    return AdmMessagePut(3, 5012, "Kelo Error = %d, Oracle service name = '%s'", dbs_errno,
                         ora_res.oracle_service_name ? ora_res.oracle_service_name : "");
  }
  std::printf("Ora Database DBA login succeeded\n");
  char uninstall[DBADM_VALUE_SIZE] = "";
  // A removal expects the owner to exist with its tables, which the checks below would refuse, and
  // it needs none of the parameters declared after them.
  if (dbadmAttributeGet("DATABASE_UNINSTALL", uninstall) == 0 && std::strcmp(uninstall, "TRUE") == 0) {
    std::printf("Uninstall active, so no user check\n");
    return 0;
  }
  // Both names are later spliced into CREATE USER and GRANT statements as bare identifiers, so a
  // bad one is refused here before anything is created. An empty installation user passes this
  // point.
  if (!ora8_valid_name(st.owner.name)) return name_refused(5303, kOwner, st.owner.name);
  if (st.user.name[0] && !ora8_valid_name(st.user.name)) return name_refused(5305, kUser, st.user.name);
  // An existing owner is accepted only if it owns no tables and the given password logs on. The
  // table test comes first, so an owner with data is refused whatever its password.
  if (ORA_user_exists(st.owner.name)) {
    std::printf("Ora Database KELO GROUP already exists\n");
    if (ORA_user_owns_tables(st.owner.name))
      return put(5303, "Kelo table owner %s already exists and owns data", st.owner.name);
    std::printf("KELO GROUP exists, but owns no tables\n");
    if (!OraLoginIsValid(st.owner.name, st.owner.password))
      return put(5304, "The Oracle password of the Kelo table owner %s is not correct", st.owner.name);
  } else {
    std::printf("KELO GROUP does not exist\n");
  }
  if (ORA_user_exists(st.user.name)) {
    std::printf("Ora Database INSTALL USER already exists\n");
    if (!OraLoginIsValid(st.user.name, st.user.password))
      return put(5305, "The Oracle password of the installation user %s is not correct", st.user.name);
  } else {
    std::printf("INSTALL USER does not exist\n");
  }
  dbadmDatabaseExists(0);
  // From version 9 each dropdown gets the tablespaces of its own kind. Older servers share one
  // unfiltered list, and the unneeded queries are not run.
  const bool v9 = major_version() >= 9;
  const std::vector<std::string> all = v9 ? std::vector<std::string>{} : ORA_get_tablespaces(nullptr);
  const std::vector<std::string> permanent = v9 ? ORA_get_tablespaces("PERMANENT") : all;
  const std::vector<std::string> temporary = v9 ? ORA_get_tablespaces("TEMPORARY") : all;
  const std::vector<std::string> undo = v9 ? ORA_get_tablespaces("UNDO") : all;
  struct Dropdown {
    const char* name;
    const char* deflt;
    const std::vector<std::string>* list;
  };
  // The fourth entry depends on the version: undo from 9, rollback before. db_ValidateConf makes
  // the same choice when it reads the value back, so the two must change together.
  const Dropdown dropdowns[] = {{kTableTs, "datspace", &permanent},
                                {kIndexTs, "idxspace", &permanent},
                                {kTempTs, "TEMP", &temporary},
                                v9 ? Dropdown{kUndoTs, "UNDOTBS", &undo} : Dropdown{kRollbackTs, "RBS", &all}};
  for (const Dropdown& d : dropdowns) {
    // Holds pointers into the strings of the list, which stay valid because the lists are not
    // changed before the function returns.
    std::vector<const char*> choices;
    for (const std::string& s : *d.list) choices.push_back(s.c_str());
    if (dbadmConfigParamAddDropdown(set_id, d.name, "", d.deflt, choices.data(), static_cast<int>(choices.size()), 0) !=
        0)
      return put(5003, "%s", d.name);
  }
  struct Further {
    const char* name;
    const char* deflt;
    const char* minimum;
    const char* maximum;
    int type;
  };
  // These defaults match the value that db_ValidateInput leaves out of the resources: of the three
  // locks only the one on inserts is on, and the array interface is off.
  const Further further[] = {{"Use optimistic reference check", "TRUE", "", "", DBADM_YENO},
                             {"Set explicit lock on inserts", "TRUE", "", "", DBADM_YENO},
                             {"Set explicit lock on update", "FALSE", "", "", DBADM_YENO},
                             {"Set explicit lock on delete", "FALSE", "", "", DBADM_YENO},
                             {"Use array interface", "FALSE", "", "", DBADM_YENO},
                             {"Array size during Fetch", "5", "1", "100", DBADM_UINT},
                             {"Array size during Insert", "5", "1", "100", DBADM_UINT}};
  for (const Further& f : further)
    if (const int e = dbadmConfigParamAdd(set_id, f.name, "", f.deflt, f.minimum, f.maximum, f.type, 0); e != 0)
      return e;
  return 0;
}

int db_ValidateConf(int set_id) {
  struct Storage {
    const char* name;
    int minimum;
  };
  // The number is the minimum size passed for each storage parameter; the maximum is 2147483647
  // for all five.
  const Storage storage[] = {
      {kSystemFiles, 100}, {kTempFiles, 100}, {kRollbackFiles, 100}, {kDataFiles, 1024}, {kIndexFiles, 1024}};
  const char* failed = nullptr;
  // A failure does not end the loop: the remaining parameters are still declared, and the first
  // name that failed is kept for the message.
  for (const Storage& s : storage)
    if (dbadmStorageParamAdd(set_id, s.name, 16, nullptr, "", 0, 0, s.minimum, 2147483647, "") != 0 && !failed)
      failed = s.name;
  char ts[DBADM_VALUE_SIZE] = "";
  // Lists the files already present under the parameters declared above. The results are ignored,
  // so a tablespace that does not exist yet simply adds no files.
  ORA_get_tablespace_data(set_id, "SYSTEM", kSystemFiles);
  if (config(kTempTs, ts)) ORA_get_tablespace_data(set_id, ts, kTempFiles);
  if (!failed && config(major_version() >= 9 ? kUndoTs : kRollbackTs, ts))
    ORA_get_tablespace_data(set_id, ts, kRollbackFiles);
  if (config(kTableTs, ts)) ORA_get_tablespace_data(set_id, ts, kDataFiles);
  if (config(kIndexTs, ts)) ORA_get_tablespace_data(set_id, ts, kIndexFiles);
  if (failed) return put(5004, "%s", failed);
  return 0;
}

int db_ValidateInput(int set_id) {
  char v[DBADM_VALUE_SIZE];
  // A parameter that cannot be read counts as not "TRUE". The value lands in the shared buffer
  // `v`, so nothing read earlier survives a call.
  auto yes = [&](const char* name) { return config(name, v) && std::strcmp(v, "TRUE") == 0; };
  if (config("Use optimistic reference check", v))
    dbadmResourcePut("dbsinit", std::strcmp(v, "TRUE") == 0 ? "01" : "0");
  // Each option chosen adds its own bit to the base value 0x200. With the declared defaults only
  // the insert lock is added, which gives 0x1200.
  unsigned bits = 0x200;
  if (yes("Set explicit lock on inserts")) bits |= 0x1000;
  if (yes("Set explicit lock on update")) bits |= 0x2000;
  if (yes("Set explicit lock on delete")) bits |= 0x4000;
  if (yes("Use array interface")) bits |= 0x8000;
  // The default combination is not written out. Turning on the update lock as well gives 0x3200,
  // written in octal with a leading zero as "031000".
  if (bits != 0x1200) {
    char octal[32];
    std::snprintf(octal, sizeof octal, "0%o", bits);
    dbadmResourcePut("ora_init", octal);
  }
  if (config("Array size during Fetch", v)) dbadmResourcePut("ora_max_array_fetch", v);
  // A missing insert size makes the whole step return 1, but only at the end, after the other
  // resources and the driver string have been written.
  const int insert_result = config("Array size during Insert", v) ? 0 : 1;
  if (insert_result == 0) dbadmResourcePut("ora_max_array_insert", v);
  // The server is asked for its language settings only when the resource gives none, so a value
  // that is already set is neither replaced nor written.
  if (!ora_res.nls_lang || !*ora_res.nls_lang) {
    const std::string nls = ORA_get_nls_lang();
    dbadmResourcePut("nls_lang", nls.c_str());
  }
  dbadmResourcePut("nls_sort", "binary");
  if (st.home[0]) dbadmResourcePut("oracle_home", st.home);
  if (config(kTempTs, v) && *v) dbadmResourcePut("ora_temporary_tablespace", v);
  if (config(kTableTs, v) && *v) dbadmResourcePut("ora_default_tablespace", v);
  // The 32 extra bytes hold the longer prefix, "ORACLE_SERVICE_NAME=" with 20 characters, so a
  // value of full length is not cut.
  char driver[DBADM_VALUE_SIZE + 32];
  if (set_id == ORA8_SET_LOCAL)
    std::snprintf(driver, sizeof driver, "ORACLE_SID=%s", st.sid);
  else if (set_id == ORA8_SET_SERVICE)
    std::snprintf(driver, sizeof driver, "ORACLE_SERVICE_NAME=%s", st.service);
  else
    return AdmMessagePut(3, 1300, "%s", "Unknown OptionSet");
  dbadmDriverStringPutValue(driver);
  return insert_result;
}

int db_GenerateStorage(int /*set_id*/) {
  char table[DBADM_VALUE_SIZE], index[DBADM_VALUE_SIZE];
  if (!config(kTableTs, table)) return put(5009, "%s", kTableTs);
  if (!config(kIndexTs, index)) return put(5009, "%s", kIndexTs);
  char rest[DBADM_VALUE_SIZE + 64];
  // The table line creates the file and the index line below is appended to it, so this order must
  // stay. The T: and I: prefixes keep the two apart; ora_driver_param is built the same way.
  std::snprintf(rest, sizeof rest, "T:TABLESPACE %s PCTFREE 5 INITRANS 3", table);
  if (dbadmDriverConfigFileCreate("ora", "ora_storage_param", "*", "*", rest) != 0)
    return put(5022, "%s", "ora_storage_param");
  std::snprintf(rest, sizeof rest, "I:TABLESPACE %s PCTFREE 5 INITRANS 3", index);
  if (dbadmDriverConfigFileAppend("ora", "ora_storage_param", "*", "*", rest) != 0)
    return put(5022, "%s", "ora_storage_param");
  if (dbadmStorageFilePutValue("ora", "ora_storage_param") != 0) return put(5004, "%s", "ora_storage_param");
  if (dbadmDriverConfigFileCreate("ora", "ora_driver_param", "*", "*", "T:group:014:0:") != 0 ||
      dbadmDriverConfigFileAppend("ora", "ora_driver_param", "*", "*", "I:group:014:0:") != 0)
    return put(5022, "%s", "ora_driver_param");
  Account owner, user;
  if (dbadmAuthParamGet(kOwner, owner.name, owner.password, owner.stored) != 0) return put(5008, "%s", kOwner);
  // Takes the stored form, not the password itself; the users file below does the same. The owner
  // is read before the user because its name is also the last field of the user's entry.
  if (dbadmGroupsFileCreate("ora", "ora_groups", owner.name, owner.stored) != 0) return put(5024, "%s", "ora_groups");
  if (dbadmAuthParamGet(kUser, user.name, user.password, user.stored) != 0) return put(5023, "%s", kUser);
  if (dbadmUsersFileCreate("ora", "ora_users", user.name, user.name, user.stored, owner.name) != 0)
    return put(5023, "%s", "ora_users");
  return 0;
}

int db_ValidateStorage(int /*set_id*/) { return 0; }
int db_DatabaseLoadStart(int /*set_id*/) { return 0; }
int db_DatabaseLoadComplete(int /*set_id*/) { return 0; }

// Walks the storage parameters and creates each file that the server does not list yet. The first
// file of a missing tablespace goes into a CREATE statement and later ones into ALTER ... ADD. It
// stops at the first error and leaves what was already created, so another run skips those files
// and goes on with the rest.
int ORA_make_tablespaces() {
  std::printf("ORA_make_tablespaces()\n");
  if (const int e = dba(); e != 0) return e;
  const int version = major_version();
  char rollback[DBADM_VALUE_SIZE] = "", undo[DBADM_VALUE_SIZE] = "", temp[DBADM_VALUE_SIZE] = "",
       data[DBADM_VALUE_SIZE] = "", index[DBADM_VALUE_SIZE] = "";
  config(kRollbackTs, rollback);
  config(kUndoTs, undo);
  config(kTempTs, temp);
  config(kTableTs, data);
  config(kIndexTs, index);
  struct Row {
    const char* param;
    const char* tablespace;
    int most;   // version 8 or lower
    int least;  // version 9 or higher
  };
  // 0 means no limit. Rollback and undo share the same file entries, and their limits exclude each
  // other: version 8 takes the rollback row and skips undo, version 9 does the reverse.
  const Row plan[] = {{kSystemFiles, "SYSTEM", 0, 0}, {kRollbackFiles, rollback, 8, 0}, {kRollbackFiles, undo, 0, 9},
                      {kTempFiles, temp, 0, 0},       {kDataFiles, data, 0, 0},         {kIndexFiles, index, 0, 0}};
  for (const Row& r : plan) {
    if (r.most && version > r.most) {
      std::printf("skipped tablespace = %s; oracle version > %d\n", r.tablespace, r.most);
      continue;
    }
    if (r.least && version < r.least) {
      std::printf("skipped tablespace = %s; oracle version < %d\n", r.tablespace, r.least);
      continue;
    }
    std::printf("tablespace = %s\n", r.tablespace);
    // `contents` is filled by the fetch when the tablespace exists and by the CREATE branches when
    // it does not; the loop below relies on it to tell temporary files from data files.
    char name[1024] = "", contents[1024] = "";
    const OraDefine defines[] = {{SQLT_STR, 1024, name}, {SQLT_STR, 1024, contents}, {0, 0, nullptr}};
    OraCursor* c = nullptr;
    bool exists = false;
    const std::string literal = ora8_literal(r.tablespace);
    if (OraParseExecSql(
            &c, st.session, defines,
            "SELECT\t\ttablespace_name, contents FROM\t\tdba_tablespaces WHERE\t\ttablespace_name\t= upper( "
            "'%s' ) ",
            literal.c_str()) == 0) {
      exists = OraFetch(c, st.session) == 0;
      OraClose(c, st.session);
    }
    std::printf(exists ? "tablespace exists\n" : "tablespace must be created\n");
    // Has no upper bound of its own; it ends when the library has no entry with index i.
    for (int i = 0;; ++i) {
      char file[DBADM_VALUE_SIZE] = "", size[DBADM_SHORT_SIZE] = "", raw[DBADM_SHORT_SIZE] = "",
           prot[DBADM_SHORT_SIZE] = "";
      if (dbadmStorageParamGet(r.param, i, file, size, raw, prot) != 0) break;
      const int megabytes = std::atoi(size);
      // Entries marked as fixed are not created.
      if (std::strcmp(prot, "TRUE") == 0) {
        std::printf("Skipped fixed entry file %s size %d\n", file, megabytes);
        continue;
      }
      const std::string path = ora8_literal(file);
      // Worked out anew for each file because a CREATE in the previous round may have set
      // `contents`; 'T' is the first letter of "TEMPORARY".
      const bool temp_file = version >= 9 && contents[0] == 'T';
      std::vector<std::string> found;
      query_texts(&found, 512, "SELECT\t\tfile_name FROM\t\t%s WHERE\t\tupper(file_name) = upper( '%s' ) ",
                  temp_file ? "dba_temp_files" : "dba_data_files", path.c_str());
      if (!found.empty()) {
        std::printf("Data file %s exists\n", file);
        continue;
      }
      // The tablespace is spliced into the statement: an identifier only.
      if (!ora8_valid_name(r.tablespace)) return name_refused(1, "a tablespace", r.tablespace);
      int e;
      if (exists) {
        e = temp_file ? ora_exec_sql(st.session, "ALTER TABLESPACE\t%s ADD TEMPFILE\t\t'%s' SIZE %dM ", r.tablespace,
                                     path.c_str(), megabytes)
                      : ora_exec_sql(st.session, "ALTER TABLESPACE\t%s ADD DATAFILE\t\t'%s' SIZE %dM ", r.tablespace,
                                     path.c_str(), megabytes);
      } else if (version >= 9 && std::strcmp(r.param, kTempFiles) == 0) {
        e = ora_exec_sql(st.session, "CREATE TEMPORARY TABLESPACE\t%s TEMPFILE\t\t'%s' SIZE %dM ", r.tablespace,
                         path.c_str(), megabytes);
        // Lets the next file be treated correctly. With two new temporary files on version 9, the
        // first creates the tablespace, and the second is then looked up in dba_temp_files and
        // added with ADD TEMPFILE.
        std::strcpy(contents, "TEMPORARY");
      } else if (version >= 9 && std::strcmp(r.param, kRollbackFiles) == 0) {
        e = ora_exec_sql(st.session,
                         "CREATE UNDO TABLESPACE\t%s DATAFILE\t\t'%s' SIZE %dM DEFAULT STORAGE \t( maxextents "
                         "unlimited ) ",
                         r.tablespace, path.c_str(), megabytes);
        std::strcpy(contents, "UNDO");
      } else {
        e = ora_exec_sql(st.session,
                         "CREATE TABLESPACE\t%s DATAFILE\t\t'%s' SIZE %dM DEFAULT STORAGE \t( maxextents unlimited ) ",
                         r.tablespace, path.c_str(), megabytes);
        std::strcpy(contents, "PERMANENT");
      }
      if (e != 0) {
        char text[DBADM_VALUE_SIZE];
        std::snprintf(text, sizeof text, "dbs_errno = %d. Tablespace %s, datafile %.400s, size %dM", e, r.tablespace,
                      file, megabytes);
        AdmMessagePut(3, 1, "%s", text);
        return e;
      }
      // From here on further files of this tablespace must be added, since a second CREATE would
      // fail.
      exists = true;
    }
  }
  return 0;
}

// Creates the owner and its role. The trace prints the pointer, not the password. The name must
// already have passed ora8_valid_name(), as it goes into the statements as it stands.
int ORA_add_group(const char* owner, const char* password) {
  std::printf("ORA_add_group( %s, %p )\n", owner, static_cast<const void*>(password));
  if (const int e = dba(); e != 0) return e;
  // A working login shows that the account exists with this password, so the creation is skipped
  // and only role, grants and tablespaces are renewed.
  if (!OraLoginIsValid(owner, password)) {
    // Sets dbs_errno as well as returning 540, because db_DatabaseAdd builds its message from
    // dbs_errno and not from the result.
    if (!ora8_valid_password(password)) return dbs_errno = 540;
    const int e = create_user(owner, password);
    if (e != 0 && e != 2920) return e;
  }
  default_tablespaces(owner);
  // The role is named after the owner: "kelo" gets R_kelo. Code 2921 is passed over as 2920 is
  // above, so the step can go on to the grant.
  int e = ora_exec_sql(st.session, "CREATE ROLE %s%s", "R_", owner);
  if (e != 0 && e != 2921) return e;
  e = ora_exec_sql(st.session, "GRANT connect, resource, %s%s TO %s", "R_", owner, owner);
  return e != 0 ? 1 : 0;
}

// Needs the role R_<owner>, so ORA_add_group must have run for the same owner. Unlike the owner,
// this account gets no "resource" grant.
int ORA_add_user(const char* user, const char* password, const char* owner) {
  std::printf("ORA_add_user( %s, %p, %s )\n", user, static_cast<const void*>(password), owner);
  if (const int e = dba(); e != 0) return e;
  if (!OraLoginIsValid(user, password)) {
    if (!ora8_valid_password(password)) return dbs_errno = 540;
    const int e = create_user(user, password);
    if (e != 0 && e != 2920) return e;
  }
  if (ora_exec_sql(st.session, "GRANT connect, R_%s TO %s", owner, user) != 0) return 1;
  default_tablespaces(user);
  return 0;
}

// CASCADE removes the owner's tables and other objects along with the account. The role is a
// separate object and has to be dropped by itself; codes 2918 and 2919 are passed over, so that
// what is already gone does not count as a failure.
int ORA_drop_group(const char* owner) {
  std::printf("ORA_drop_group( %s )\n", owner);
  if (const int e = dba(); e != 0) return e;
  int e = ora_exec_sql(st.session, "DROP USER %s CASCADE", owner);
  if (e != 0 && e != 2918) return e;
  e = ora_exec_sql(st.session, "DROP ROLE R_%s ", owner);
  return e == 2919 ? 0 : e;
}

int db_DatabaseAdd(int /*set_id*/) {
  // Tablespaces come first because the accounts are pointed at them, then the owner with its role,
  // then the user who is granted that role.
  if (const int e = ORA_make_tablespaces(); e != 0) return e;
  Account owner, user;
  if (dbadmAuthParamGet(kOwner, owner.name, owner.password, owner.stored) != 0) return put(5008, "%s", kOwner);
  if (!ora8_valid_name(owner.name)) return name_refused(5302, kOwner, owner.name);
  if (const int e = ORA_add_group(owner.name, owner.password); e != 0) {
    char text[DBADM_VALUE_SIZE];
    std::snprintf(text, sizeof text, "Oracle user '%.300s', dbs_errno = %d\n", owner.name, dbs_errno);
    return AdmMessagePut(3, 5302, "%s", text);
  }
  char text[DBADM_VALUE_SIZE];
  // The tests run from left to right, so the account is created only with parameters that were
  // read and a name that is an identifier. All three failures end in the same message.
  if (dbadmAuthParamGet(kUser, user.name, user.password, user.stored) != 0 || !ora8_valid_name(user.name) ||
      ORA_add_user(user.name, user.password, owner.name) != 0) {
    std::snprintf(text, sizeof text, "Oracle user '%.300s', dbs_errno = %d\n", user.name, dbs_errno);
    return AdmMessagePut(3, 5301, "%s", text);
  }
  return 0;
}

// Drops the owner with its data and its role. The installation user, the tablespaces and their
// files stay. On failure the error number itself is returned, not the result of the message.
int db_DatabaseRemove(int /*set_id*/) {
  Account owner;
  if (dbadmAuthParamGet(kOwner, owner.name, owner.password, owner.stored) != 0) return put(5008, "%s", kOwner);
  if (!ora8_valid_name(owner.name)) return name_refused(1, kOwner, owner.name);
  const int e = ORA_drop_group(owner.name);
  if (e != 0) {
    char text[DBADM_VALUE_SIZE];
    std::snprintf(text, sizeof text, "Drop Kelo group '%.300s' failed, dbs_errno = %d\n", owner.name, e);
    AdmMessagePut(2, 1, "%s", text);
  }
  return e;
}
