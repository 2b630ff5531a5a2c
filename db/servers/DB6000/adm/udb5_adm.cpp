// The DB2 back end of the administration tool: it declares the DB2
// parameters, checks the instance and the group's database, writes the DB2
// driver's configuration files, creates the database with its tablespaces,
// grant, configuration and buffer pool, removes it, and sets the database
// resources around the initial load.
#include "db/servers/DB6000/adm/udb5_adm.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/adm/dbadm_files.h"
#include "db/lib/adm/dbadm_xml.h"
#include "general/lib/al_1/env/al_fname.h"
#include "platform/db2adm/db2adm.h"
#include "platform/db2cli/db2cli.h"

namespace {

namespace adm = db2adm;
namespace cli = db2cli;

constexpr int kSeverity = 3;

int message(int code, const std::string& text, int severity = kSeverity) {
  dbadmMessagePut(0, severity, std::to_string(code).c_str(), text.c_str());
  return 1;
}

// A failure with DB2's own text of the status.
int db2_message(int code, const adm::sqlca& ca) {
  char text[1025];
  if (adm::sqlaintp_api(text, sizeof text, 0, "db2sql.mo", &ca) < 0) std::snprintf(text, sizeof text, "SQLCODE %d", ca.sqlcode);
  return message(code, text);
}

// ---------------------------------------------------------------------------
// Configuration parameters, in the order they are declared.

enum class Width { U4, S4, U2, S2, Text };

struct ConfigParam {
  const char* key;
  int type;
  const char* minimum;
  const char* maximum;
  const char* deflt;  // null for bidi: by the server's version
  bool advanced;
  int token;          // database token, instance token (local set), or 0
  bool instance;
  Width width;
  size_t cut;         // texts read back are cut to this length
};

constexpr ConfigParam kConfig[] = {
    {"xqksi.db2.bidi", DBADM_YENO, "FALSE", "TRUE", nullptr, true, 0, false, Width::Text, 0},
    {"xqksi.db2.buffpool", DBADM_UINT, "1000", "524288", "1000", true, 0, false, Width::U4, 0},
    {"xqksi.db2.extsize", DBADM_INT, "2", "256", "4", true, 0, false, Width::S4, 0},
    {"xqksi.db2.codeset", DBADM_CHAR, "", "", "ISO8859-1", false, 0, false, Width::Text, 10},
    {"xqksi.db2.territor", DBADM_CHAR, "", "", "en_US", false, 0, false, Width::Text, 6},
    {"xqksi.db2.dbpath", DBADM_CHAR, "", "", "", false, 0, false, Width::Text, 255},
    {"xqksi.db2.dlchktm", DBADM_UINT, "1000", "600000", "600000", true, 9, false, Width::U4, 0},
    {"xqksi.db2.sortheap", DBADM_UINT, "16", "524288", "128", true, 91, false, Width::U4, 0},
    {"xqksi.db2.dbheap", DBADM_UINT, "32", "60000", "20000", true, 50, false, Width::U2, 0},
    {"xqksi.db2.ioclean", DBADM_UINT, "0", "255", "4", true, 37, false, Width::U2, 0},
    {"xqksi.db2.applheap", DBADM_UINT, "16", "60000", "8192", true, 51, false, Width::U2, 0},
    {"xqksi.db2.stmtheap", DBADM_UINT, "128", "60000", "4096", true, 53, false, Width::U2, 0},
    {"xqksi.db2.logsecon", DBADM_UINT, "0", "126", "100", true, 17, false, Width::U2, 0},
    {"xqksi.db2.logbufsz", DBADM_UINT, "4", "512", "128", true, 33, false, Width::U2, 0},
    {"xqksi.db2.avgappls", DBADM_UINT, "1", "5000", "5", true, 47, false, Width::U2, 0},
    {"xqksi.db2.locktime", DBADM_INT, "-1", "30000", "5", true, 34, false, Width::S2, 0},
    {"xqksi.db2.sheapthr", DBADM_UINT, "250", "2097152", "1000", true, 21, true, Width::U4, 0},
    {"xqksi.db2.intrapar", DBADM_INT, "0", "1", "0", true, 306, true, Width::S2, 0},
};
constexpr size_t kConfigCount = sizeof kConfig / sizeof kConfig[0];
constexpr size_t kRemoteConfigCount = 16;  // the instance's two are the local set's only
constexpr size_t kBidi = 0, kBuffpool = 1, kExtsize = 2, kCodeset = 3, kTerritory = 4, kDbpath = 5;

constexpr int kTokenCollate = 44;
constexpr int kIdentitySequence = 2;
constexpr int kTokenLogPath = 20;
constexpr int kTokenLogSize = 92;

// The values in force, as texts.
struct Values {
  std::string v[kConfigCount];
};

void set_defaults(Values* values, const std::string& version) {
  for (size_t i = 0; i < kConfigCount; ++i) values->v[i] = kConfig[i].deflt ? kConfig[i].deflt : "";
  values->v[kBidi] = std::atoi(version.c_str()) > 5 ? "TRUE" : "FALSE";
}

struct Storage {
  const char* key;
  int most;
};
constexpr Storage kStorage[] = {{"xqksi.dba.data", 256}, {"xqksi.dba.index", 256}, {"xqksi.dba.temporary", 256},
                                {"xqksi.dba.catalog", 256}};
constexpr const char* kLog = "xqksi.dba.log";

// ---------------------------------------------------------------------------
// Parameters of the active set.

struct Connect {
  char group[DBADM_VALUE_SIZE] = "";
  char instance[DBADM_VALUE_SIZE] = "";
  char node[DBADM_VALUE_SIZE] = "";
  char user[DBADM_VALUE_SIZE] = "";
  char password[DBADM_VALUE_SIZE] = "";
  char stored[DBADM_VALUE_SIZE] = "";
  ~Connect() { explicit_bzero(password, sizeof password); }
};

bool remote(int set_id) { return set_id == DBADM_OS_REMOTE; }

// Group, instance and node (the node is the instance's for the local set).
int read_connect(int set_id, Connect* c, const char* instance_text) {
  if (dbadmConnectParamGet(UDB5_GROUP, c->group) != 0)
    return message(5008, "Error in getting kelo_group connect attribute");
  if (dbadmConnectParamGet(UDB5_INSTANCE, c->instance) != 0) return message(5008, instance_text);
  if (remote(set_id)) {
    if (dbadmConnectParamGet(UDB5_NODE, c->node) != 0)
      return message(5008, "Error in getting db2node connect attribute");
  } else {
    std::strcpy(c->node, c->instance);
  }
  return 0;
}

int read_group_user(Connect* c, const char* text) {
  if (dbadmAuthParamGet(UDB5_GROUP_USER, c->user, c->password, c->stored) != 0) return message(5007, text);
  return 0;
}

// Attach: DB2INSTANCE of the process names the instance first.
int attach(const Connect& c) {
  setenv("DB2INSTANCE", c.instance, 1);
  adm::sqlca ca;
  if (adm::sqleatin_api(c.node, c.user, c.password, &ca) != 0) return db2_message(5400, ca);
  return 0;
}

// Detach; a failure is reported and given back.
int detach() {
  adm::sqlca ca;
  if (adm::sqledtin_api(&ca) != 0) return db2_message(5401, ca);
  return 0;
}


// Numbers of the configuration read from DB2 into the value texts.
std::string number_of(const void* value, Width w) {
  switch (w) {
    case Width::U4: return std::to_string(*static_cast<const uint32_t*>(value));
    case Width::S4: return std::to_string(*static_cast<const int32_t*>(value));
    case Width::U2: return std::to_string(*static_cast<const uint16_t*>(value));
    case Width::S2: return std::to_string(*static_cast<const int16_t*>(value));
    default: return std::string();
  }
}

union Slot {
  uint32_t u4;
  int32_t s4;
  uint16_t u2;
  int16_t s2;
};

void store(Slot* slot, Width w, long v) {
  switch (w) {
    case Width::U4: slot->u4 = static_cast<uint32_t>(v); break;
    case Width::S4: slot->s4 = static_cast<int32_t>(v); break;
    case Width::U2: slot->u2 = static_cast<uint16_t>(v); break;
    case Width::S2: slot->s2 = static_cast<int16_t>(v); break;
    default: break;
  }
}

// Reads the existing database's (and, for the local set, the instance's)
// values and raises each to at least its default.
int read_existing(const char* alias, bool local, Values* values) {
  std::vector<adm::sqlfupd> db, inst;
  Slot slots[kConfigCount] = {};
  for (size_t i = 0; i < kConfigCount; ++i) {
    if (!kConfig[i].token) continue;
    if (kConfig[i].instance && !local) continue;
    (kConfig[i].instance ? inst : db).push_back(adm::sqlfupd{static_cast<uint16_t>(kConfig[i].token), &slots[i]});
  }
  adm::sqlca ca;
  if (adm::sqlfxdb(alias, static_cast<uint16_t>(db.size()), db.data(), &ca) != 0) return db2_message(5402, ca);
  if (local && adm::sqlfxsys(static_cast<uint16_t>(inst.size()), inst.data(), &ca) != 0) return db2_message(5402, ca);
  for (size_t i = 0; i < kConfigCount; ++i) {
    if (!kConfig[i].token || (kConfig[i].instance && !local)) continue;
    long have = std::atol(number_of(&slots[i], kConfig[i].width).c_str());
    long least = std::atol(kConfig[i].deflt);
    values->v[i] = std::to_string(have < least ? least : have);
  }
  return 0;
}

// Whether the group has a database in the instance's directory: 1 yes, 0
// no, -1 on an error (reported).
int group_in_directory(const char* group) {
  std::string want;
  for (size_t i = 0; group[i] && i < 8; ++i) want += static_cast<char>(std::toupper(static_cast<unsigned char>(group[i])));
  auto cut = [](const char* field) {
    std::string s(field, 8);
    size_t blank = s.find(' ');
    return blank == std::string::npos ? s : s.substr(0, blank);
  };
  adm::sqlca ca;
  uint16_t handle = 0, count = 0;
  if (adm::sqledosd_api("", &handle, &count, &ca) != 0) {
    if (ca.sqlcode == adm::SQLE_RC_NODBDIR || ca.sqlcode == adm::SQLE_RC_NOADMDIR) return 0;
    db2_message(5406, ca);
    return -1;
  }
  int found = 0;
  for (uint16_t i = 0; i < count; ++i) {
    adm::sqledinfo* e = nullptr;
    if (adm::sqledgne_api(handle, &e, &ca) != 0) {
      db2_message(5406, ca);
      adm::sqledcls_api(handle, &ca);
      return -1;
    }
    if (cut(e->alias) == want || cut(e->dbname) == want) found = 1;
  }
  if (adm::sqledcls_api(handle, &ca) != 0) {
    db2_message(5406, ca);
    return -1;
  }
  return found;
}

int declare_config(int set_id, const Values& values) {
  const size_t n = remote(set_id) ? kRemoteConfigCount : kConfigCount;
  for (size_t i = 0; i < n; ++i) {
    const ConfigParam& p = kConfig[i];
    if (dbadmConfigParamAdd(DBADM_ALL_OPTION_SETS, p.key, values.v[i].c_str(), values.v[i].c_str(), p.minimum,
                            p.maximum, p.type, p.advanced ? 1 : 0) != 0)
      return message(5003, "Error in adding config attributes");
  }
  return 0;
}

int declare_storage(const std::string& platform) {
  static const char* const texts[] = {"Error adding DATA storage attribute", "Error adding INDEX storage attribute",
                                      "Error adding TEMPORARY storage attribute",
                                      "Error adding CATALOG storage attribute"};
  for (size_t i = 0; i < 4; ++i)
    if (dbadmStorageParamAdd(DBADM_ALL_OPTION_SETS, kStorage[i].key, kStorage[i].most, "", "", 0, 0, 0, 2000,
                             "FALSE") != 0)
      return message(5004, texts[i]);
  if (dbadmStorageParamAdd(DBADM_ALL_OPTION_SETS, kLog, 1, "", "", 0, platform == "1" ? 4 : 10, 1, 260, "") != 0)
    return message(5004, "Error adding LOG storage attribute");
  return 0;
}

// The configuration read back from the document (texts cut to their widths).
int read_config(int set_id, Values* values, const char* text) {
  const size_t n = remote(set_id) ? kRemoteConfigCount : kConfigCount;
  for (size_t i = 0; i < n; ++i) {
    char v[DBADM_VALUE_SIZE];
    if (dbadmConfigParamGet(kConfig[i].key, v, nullptr, nullptr, nullptr, nullptr) != 0) return message(5009, text);
    std::string s = v;
    if (kConfig[i].cut && s.size() > kConfig[i].cut) s.resize(kConfig[i].cut);
    values->v[i] = s;
  }
  return 0;
}

// One container of a storage parameter.
struct Container {
  std::string path;
  int size = 0;  // megabytes
  bool directory = false;
};

// The containers of a storage parameter (none when it has no FILEINFO).
std::vector<Container> containers_of(const char* key, bool* raw) {
  std::vector<Container> out;
  *raw = false;
  for (int i = 0;; ++i) {
    char value[DBADM_VALUE_SIZE], size[DBADM_SHORT_SIZE], rd[DBADM_SHORT_SIZE], prot[DBADM_SHORT_SIZE];
    if (dbadmStorageParamGet(key, i, value, size, rd, prot) != 0) break;
    if (!*value) continue;
    *raw = std::strcmp(rd, "TRUE") == 0;
    struct stat st {};
    Container c;
    c.path = value;
    c.size = std::atoi(size);
    c.directory = !*raw && stat(value, &st) == 0 && S_ISDIR(st.st_mode) && c.size <= 0;
    out.push_back(c);
  }
  return out;
}

// SQL on a connection of its own to the group's database, committed, or
// rolled back when it failed; 5403 with the interface's text on a failure.
int run_sql(const Connect& c, const std::string& sql) {
  cli::SQLHENV env = 0;
  cli::SQLHDBC dbc = 0;
  cli::SQLHSTMT stmt = 0;
  std::string failure;
  auto take = [&](cli::SQLHSTMT s) {
    cli::SQLCHAR state[6] = {};
    cli::SQLCHAR msg[1025] = {};
    cli::SQLINTEGER code = 0;
    cli::SQLSMALLINT len = 0;
    cli::SQLError(env, dbc, s, state, &code, msg, sizeof msg, &len);
    failure = reinterpret_cast<char*>(msg);
    if (failure.empty()) failure = "SQL statement failed: " + sql;
  };
  if (cli::SQLAllocEnv(&env) != cli::SQL_SUCCESS) return message(5403, "Cannot allocate an environment handle");
  if (cli::SQLAllocConnect(env, &dbc) != cli::SQL_SUCCESS) {
    cli::SQLFreeEnv(env);
    return message(5403, "Cannot allocate a connection handle");
  }
  bool connected = cli::SQLConnect(dbc, reinterpret_cast<const cli::SQLCHAR*>(c.group), cli::SQL_NTS,
                                   reinterpret_cast<const cli::SQLCHAR*>(c.user), cli::SQL_NTS,
                                   reinterpret_cast<const cli::SQLCHAR*>(c.password), cli::SQL_NTS) == cli::SQL_SUCCESS;
  bool ok = false;
  if (!connected) {
    take(0);
  } else {
    cli::SQLSetConnectOption(dbc, cli::SQL_AUTOCOMMIT, 0);
    if (cli::SQLAllocStmt(dbc, &stmt) != cli::SQL_SUCCESS) {
      take(0);
    } else {
      cli::SQLRETURN r = cli::SQLExecDirect(stmt, reinterpret_cast<const cli::SQLCHAR*>(sql.c_str()), cli::SQL_NTS);
      ok = r == cli::SQL_SUCCESS || r == cli::SQL_SUCCESS_WITH_INFO || r == cli::SQL_NO_DATA_FOUND;
      if (!ok) take(stmt);
      if (cli::SQLTransact(env, dbc, ok ? cli::SQL_COMMIT : cli::SQL_ROLLBACK) != cli::SQL_SUCCESS && ok) {
        take(0);
        ok = false;
      }
      cli::SQLFreeStmt(stmt, cli::SQL_DROP);
    }
    cli::SQLDisconnect(dbc);
  }
  cli::SQLFreeConnect(dbc);
  cli::SQLFreeEnv(env);
  return ok ? 0 : message(5403, failure);
}

int drop_database(const Connect& c) {
  setenv("DB2INSTANCE", c.instance, 1);
  adm::sqlca ca;
  if (adm::sqledrpd_api(c.group, &ca) != 0) return db2_message(5404, ca);
  return 0;
}

// A tablespace description of containers (files or devices of the size in
// megabytes times 256 pages, or paths).
adm::SQLETSDESC tablespace(const std::vector<Container>& cs, bool raw) {
  adm::SQLETSDESC d;
  bool paths = !cs.empty() && cs.front().directory;
  d.sqltstyp = paths ? 'S' : 'D';
  for (const Container& c : cs) {
    adm::SQLETSCDESC k;
    k.sqlctype = paths ? 'P' : (raw ? 'D' : 'F');
    k.sqlcsize = paths ? 0 : c.size * 256;
    k.sqlcontr = c.path;
    d.containers.push_back(k);
  }
  return d;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points.

int dbs_printf(const char*, ...) { return 0; }
const char* user_name() { return "kelo"; }

int db_Initialize() { return 0; }

int db_Discovery(const char*) {
  if (dbadmOptionSetCreate(DBADM_OS_LOCAL, nullptr) != 0) return message(5000, "Error in adding LOCAL option set");
  if (dbadmOptionSetCreate(DBADM_OS_REMOTE, nullptr) != 0) return message(5000, "Error in adding REMOTE option set");
  if (dbadmConnectParamAdd(DBADM_ALL_OPTION_SETS, UDB5_GROUP, "") != 0)
    return message(5002, "Error in adding kelo_group connect attribute");
  if (dbadmConnectParamAdd(DBADM_ALL_OPTION_SETS, UDB5_INSTANCE, "") != 0)
    return message(5002, "Error in adding db2instance connect attribute");
  if (dbadmConnectParamAdd(DBADM_OS_REMOTE, UDB5_NODE, "") != 0)
    return message(5002, "Error in adding db2node connect attribute");
  if (dbadmAuthParamAdd(DBADM_ALL_OPTION_SETS, UDB5_CURRENT_USER, "", 0, "", DBADM_AUTH_CURRENT_USER) != 0)
    return message(5001, "Error in adding auth_current_user Auth Param");
  if (dbadmAuthParamAdd(DBADM_ALL_OPTION_SETS, UDB5_GROUP_USER, "kelo", 1, "", DBADM_AUTH_GROUP) != 0)
    return message(5001, "Error in adding auth_group_user Auth Param");
  struct Help {
    int kind, id;
    const char* text;
  };
  static const Help helps[] = {
      {DBADM_HELP_OPTION_SET, 5401, "Error in adding OPTIONSET help id"},
      {DBADM_HELP_AUTHENTICATION, 5402, "Error in adding AUTHPARAM help id"},
      {DBADM_HELP_CONNECT, 5403, "Error in adding CONNECTPARAM help id"},
      {DBADM_HELP_CONFIGURATION, 5404, "Error in adding CONFIGPARAM help id"},
      {DBADM_HELP_STORAGE, 5405, "Error in adding STORAGEPARAM help id"},
      {DBADM_HELP_STORAGE_FILE, 5406, "Error in adding STORAGEFILE help id"},
      {DBADM_HELP_RESOURCE, 5407, "Error in adding RESOURCEFILE help id"},
      {DBADM_HELP_PARAM_FILE, 5408, "Error in adding DRIVERPARAMFILE help id"},
  };
  for (const Help& h : helps)
    if (dbadmHelpIdPutValue(h.kind, h.id) != 0) return message(5005, h.text);
  return 0;
}

int db_ValidateConnect(int set_id) {
  Connect c;
  if (read_connect(set_id, &c, "Error in getting db2instance connect attribute")) return 1;
  if (read_group_user(&c, "Error in getting auth_group_user Auth Param")) return 1;
  setenv("DB2INSTANCE", c.instance, 1);
  adm::sqlca ca;
  if (adm::sqleatin_api(c.node, c.user, c.password, &ca) != 0) return db2_message(5400, ca);
  // the server's product: "SQL" and its version, and the fourth message token
  std::string product(ca.sqlerrp, strnlen(ca.sqlerrp, sizeof ca.sqlerrp));
  std::string tokens(ca.sqlerrmc, static_cast<size_t>(std::max<int16_t>(0, std::min<int16_t>(ca.sqlerrml, 70))));
  std::string fourth;
  {
    size_t at = 0;
    for (int i = 0; i < 3 && at != std::string::npos; ++i) {
      at = tokens.find('\xFF', at);
      if (at != std::string::npos) ++at;
    }
    if (at != std::string::npos) fourth = tokens.substr(at, tokens.find('\xFF', at) - at);
  }
  std::string version = product.size() >= 5 ? product.substr(3, 2) : std::string();
  bool digits = version.size() == 2 && std::isdigit(static_cast<unsigned char>(version[0])) &&
                std::isdigit(static_cast<unsigned char>(version[1]));
  if (product.rfind("SQL", 0) != 0 || !digits || std::atoi(version.c_str()) < 5 || fourth.rfind("QDB2/", 0) != 0) {
    detach();
    return message(5013, "Wrong DB2 server version");
  }
  const std::string platform = fourth.compare(5, 2, "NT") == 0 ? "1" : "2";
  if (dbadmPrivateAttributePut("platform", platform.c_str()) != 0)
    return message(5015, "Error in putting platform private attribute");
  if (dbadmPrivateAttributePut("version", version.c_str()) != 0)
    return message(5015, "Error in putting db2_version private attribute");
  Values values;
  set_defaults(&values, version);
  int found = group_in_directory(c.group);
  if (found < 0) {
    detach();
    return 1;
  }
  if (found) {
    if (dbadmDatabaseExists(1) != 0) return message(1300, "Error in setting generic attribute DBEXISTS ");
    detach();  // a failed detach is reported, the check goes on
    if (read_existing(c.group, !remote(set_id), &values)) return 1;
  } else {
    if (dbadmDatabaseExists(0) != 0) return message(1300, "Error in setting DB_EXISTS generic attribute");
    detach();
  }
  if (declare_config(set_id, values)) return 1;
  return declare_storage(platform);
}

int db_ValidateConf(int) { return 1; }  // not supported for DB2

int db_ValidateInput(int set_id) {
  Connect c;
  char exists[DBADM_VALUE_SIZE];
  if (dbadmConnectParamGet(UDB5_GROUP, c.group) != 0)
    return message(5008, "Error in getting kelo_group connect attribute");
  if (dbadmAttributeGet("DATABASE_EXISTS", exists) != 0) return message(5017, "Error in getting dbexists generic attribute");
  if (dbadmConnectParamGet(UDB5_INSTANCE, c.instance) != 0)
    return message(5008, "Error in getting db2_instance connect attribute");
  // The driver string names the instance alone, as the driver itself gives
  // it: the platform text is read only in the next step and is no part of it.
  const std::string driver = std::string("DB2INSTANCE=") + c.instance;
  if (dbadmDriverStringPutValue(driver.c_str()) != 0) return message(5006, "Error in putting Driver string value");
  if (remote(set_id)) {
    if (dbadmConnectParamGet(UDB5_NODE, c.node) != 0)
      return message(5008, "Error in getting db2node connect attribute");
  } else {
    std::strcpy(c.node, c.instance);
  }
  if (read_group_user(&c, "Error in getting auth_group_user Auth Param")) return 1;
  char platform[DBADM_VALUE_SIZE], version[DBADM_VALUE_SIZE];
  if (dbadmPrivateAttributeGet("platform", platform) != 0)
    return message(5016, "Error in getting platform private attribute");
  if (dbadmPrivateAttributeGet("version", version) != 0)
    return message(5016, "Error in getting db2_version private attribute");
  if (attach(c)) return 1;
  auto fail = [](int rc) {
    detach();
    return rc;
  };
  if (std::strcmp(exists, "TRUE") == 0) {
    uint16_t collate = 0;
    adm::sqlfupd item{kTokenCollate, &collate};
    adm::sqlca ca;
    if (adm::sqlfxdb(c.group, 1, &item, &ca) != 0) return fail(db2_message(5402, ca));
    if (collate != kIdentitySequence) {
      message(1300, "Collating sequence of existing db is invalid");
      dbadmValidationFailed(DBADM_KIND_AUTH, UDB5_GROUP_USER, 0);
      return fail(1);
    }
  }
  Values values;
  if (read_config(set_id, &values, "Error in getting config attribute")) return fail(1);
  if (values.v[kCodeset].empty() != values.v[kTerritory].empty()) {
    message(5402, "Either both territory and codeset must be set or neither should be specified.", 2);
    dbadmValidationFailed(DBADM_KIND_CONFIG, kConfig[kCodeset].key, 0);
    return fail(1);
  }
  for (const Storage& s : kStorage) {
    bool raw = false;
    std::vector<Container> cs = containers_of(s.key, &raw);
    for (size_t i = 1; i < cs.size(); ++i)
      if (cs[i].directory != cs[0].directory) {
        message(5409, "Cannot specify SMS and DMS containers for the same tablespace", 2);
        dbadmValidationFailed(DBADM_KIND_STORAGE, s.key, static_cast<int>(i) + 1);
        return fail(1);
      }
  }
  if (!remote(set_id)) {
    bool raw = false;
    std::vector<Container> log = containers_of(kLog, &raw);
    if (!log.empty() && make_dir(log.front().path.c_str()) < 0) {
      message(5410, "Creation of log directory failed");
      dbadmValidationFailed(DBADM_KIND_STORAGE, kLog, 1);
      return fail(1);
    }
  }
  return detach();
}

int db_GenerateStorage(int) {
  bool raw = false;
  const bool data = !containers_of("xqksi.dba.data", &raw).empty();
  const bool index = !containers_of("xqksi.dba.index", &raw).empty();
  std::string text = data && index ? "T:T_SPACE USERSPACE1 I_SPACE IDXSPACE" : data ? "T:T_SPACE USERSPACE1" : "T:";
  text += " ARR_SIZE 5";
  if (dbadmDriverConfigFileCreate("db2", "db2_storage_param", "*", "*", text.c_str()) != 0)
    return message(5022, "Error in creating storage file");
  if (dbadmDriverConfigFileAppend("db2", "db2_storage_param", "*", "*", "I:") != 0)
    return message(5022, "Error in sppending to storage file");
  if (dbadmStorageFilePutValue("db2", "db2_storage_param") != 0)
    return message(5004, "Error in putting storage file attribute");
  if (dbadmDriverConfigFileCreate("db2", "db2_driver_param", "*", "*", "T:group:0401:05") != 0)
    return message(5022, "Error in creating driver_param file");
  if (dbadmDriverConfigFileAppend("db2", "db2_driver_param", "*", "*", "I::0401:05") != 0)
    return message(5022, "Error in appending driver_param file");
  Connect c;
  if (dbadmConnectParamGet(UDB5_GROUP, c.group) != 0)
    return message(5008, "Error in getting kelo_group connect attribute");
  if (read_group_user(&c, "Error in getting auth_group_user AUTH PARAM")) return 1;
  if (dbadmGroupsFileCreate("db2", "db2_groups", c.group, c.stored) != 0)
    return message(5024, "Error in creating groups file ");
  Connect u;
  if (dbadmAuthParamGet(UDB5_CURRENT_USER, u.user, u.password, u.stored) != 0)
    return message(5007, "Error in getting auth_current_user Auth attribute");
  if (dbadmUsersFileCreate("db2", "db2_users", u.user, u.user, u.stored, c.group) != 0)
    return message(5024, "Error in creating users file ");
  return 0;
}

int db_ValidateStorage(int) { return 0; }

int db_DatabaseAdd(int set_id) {
  Connect c;
  if (read_connect(set_id, &c, "Error in getting db2instance connect attribute")) return 1;
  if (read_group_user(&c, "Error in getting auth_group_user AUTH PARAM ")) return 1;
  char version[DBADM_VALUE_SIZE], exists[DBADM_VALUE_SIZE];
  if (dbadmPrivateAttributeGet("version", version) != 0)
    return message(5016, "Error in getting db2_version private attribute");
  Values values;
  if (read_config(set_id, &values, "Error in getting config param")) return 1;
  if (dbadmAttributeGet("DATABASE_EXISTS", exists) != 0)
    return message(5018, "Error in getting generic dbexists attribute");
  if (!adm::valid_name(c.group)) return message(5403, std::string("The group name '") + c.group + "' is not a valid name");
  // (attached first: the stand-in drops a database only for a login it has checked)
  if (attach(c)) return 1;
  if (std::strcmp(exists, "DROP") == 0 && drop_database(c)) {
    detach();
    return 1;
  }
  bool created = false;
  // A later step that fails drops a database made here again.
  auto fail = [&](int rc) {
    detach();
    if (created) drop_database(c);
    return rc;
  };
  bool raw_data = false, raw_index = false, raw_temp = false, raw_cat = false, raw_log = false;
  std::vector<Container> data = containers_of("xqksi.dba.data", &raw_data);
  std::vector<Container> index = containers_of("xqksi.dba.index", &raw_index);
  std::vector<Container> temp = containers_of("xqksi.dba.temporary", &raw_temp);
  std::vector<Container> cat = containers_of("xqksi.dba.catalog", &raw_cat);
  std::vector<Container> log = containers_of(kLog, &raw_log);
  const int extent = std::atoi(values.v[kExtsize].c_str());
  if (std::strcmp(exists, "TRUE") != 0) {
    adm::SQLETSDESC cat_ts = tablespace(cat, raw_cat), user_ts = tablespace(data, raw_data),
                    temp_ts = tablespace(temp, raw_temp);
    adm::SQLEDBDESC desc;
    desc.sqltsext = extent > 0 ? extent : -1;
    desc.sqlcatts = cat.empty() ? nullptr : &cat_ts;
    desc.sqlusrts = data.empty() ? nullptr : &user_ts;
    desc.sqltmpts = temp.empty() ? nullptr : &temp_ts;
    adm::SQLEDBTERRITORYINFO territory;
    std::strncpy(territory.sqldbcodeset, values.v[kCodeset].c_str(), sizeof territory.sqldbcodeset - 1);
    std::strncpy(territory.sqldblocale, values.v[kTerritory].c_str(), sizeof territory.sqldblocale - 1);
    adm::sqlca ca;
    if (adm::sqlecrea_api(c.group, c.group, values.v[kDbpath].c_str(), &desc,
                          values.v[kCodeset].empty() ? nullptr : &territory, &ca) != 0)
      return fail(db2_message(5405, ca));
    created = true;
    if (!data.empty() && !index.empty()) {
      std::string sql = "CREATE TABLESPACE IDXSPACE MANAGED BY DATABASE USING ( ";
      for (size_t i = 0; i < index.size(); ++i) {
        char size[32];
        std::snprintf(size, sizeof size, " %dM", index[i].size);
        sql += (i ? ", " : "") + std::string(raw_index ? "DEVICE " : "FILE ") + cli::sql_literal(index[i].path) + size;
      }
      sql += ") ";
      if (extent > 0) sql += "EXTENTSIZE " + std::to_string(extent) + " ";
      if (run_sql(c, sql)) return fail(1);
    }
  }
  if (run_sql(c, std::string("GRANT CONNECT,CREATETAB ON DATABASE TO GROUP ") + c.group)) return fail(1);
  // the database's configuration
  std::vector<adm::sqlfupd> db, inst;
  Slot slots[kConfigCount] = {};
  const bool local = !remote(set_id);
  for (size_t i = 0; i < kConfigCount; ++i) {
    if (!kConfig[i].token || (kConfig[i].instance && !local)) continue;
    store(&slots[i], kConfig[i].width, std::atol(values.v[i].c_str()));
    (kConfig[i].instance ? inst : db).push_back(adm::sqlfupd{static_cast<uint16_t>(kConfig[i].token), &slots[i]});
  }
  char log_path[256] = "";
  uint32_t log_size = 0;
  if (!log.empty()) {
    std::strncpy(log_path, log.front().path.c_str(), sizeof log_path - 1);
    log_size = static_cast<uint32_t>(log.front().size) * 250;
    db.push_back(adm::sqlfupd{kTokenLogPath, log_path});
    db.push_back(adm::sqlfupd{kTokenLogSize, &log_size});
  }
  adm::sqlca ca;
  if (adm::sqlfudb(c.group, static_cast<uint16_t>(db.size()), db.data(), &ca) != 0) return fail(db2_message(5402, ca));
  if (local) {
    if (adm::sqlfusys(static_cast<uint16_t>(inst.size()), inst.data(), &ca) != 0) return fail(db2_message(5402, ca));
    if (adm::sqlepstp_api(&ca) != 0 || adm::sqlepstart_api(&ca) != 0) return fail(db2_message(5408, ca));
    if (attach(c)) return fail(1);
  }
  if (run_sql(c, "ALTER BUFFERPOOL IBMDEFAULTBP SIZE " + std::to_string(std::atol(values.v[kBuffpool].c_str()))))
    return fail(1);
  if (dbadmResourcePut("dbsinit", "01") != 0) return fail(message(5021, "Error in setting dbsinit resource"));
  if (values.v[kBidi] == "TRUE" && dbadmResourcePut("db2_bidi", "1") != 0)
    return fail(message(5021, "Error in setting db2_bidi resource"));
  created = false;  // made and configured: it stays
  return detach();
}

int db_DatabaseRemove(int set_id) {
  Connect c;
  if (read_connect(set_id, &c, "Error in getting db2instance connect attribute")) return 1;
  if (read_group_user(&c, "Error in getting auth_group_user Auth Param")) return 1;
  if (attach(c)) return 1;
  int rc = drop_database(c);
  detach();
  return rc;
}

int db_DatabaseLoadStart(int set_id) {
  struct Raise {
    const char* name;
    long least;
  };
  static const Raise raises[] = {{"rds_full", 100}, {"db2_array_insert", 0}, {"db2_array_fetch", 0},
                                 {"db2_max_array_size", 20}};
  for (const Raise& r : raises) {
    char value[DBADM_VALUE_SIZE];
    int got = dbadmResourceGet(r.name, value, sizeof value);
    if (got < 0) return message(5020, "Error getting resource");
    const bool unset = got == 1;
    if (dbadmPrivateAttributePut(r.name, unset ? "-1" : value) != 0) return message(5015, "Error adding private attribute");
    long have = unset ? -1 : std::atol(value);
    if (have < r.least && dbadmResourcePut(r.name, std::to_string(r.least).c_str()) != 0)
      return message(5019, "Error adding resource");
  }
  return db_DatabaseLoadComplete(set_id);
}

int db_DatabaseLoadComplete(int) {
  char bidi[DBADM_VALUE_SIZE];
  if (dbadmConfigParamGet("xqksi.db2.bidi", bidi, nullptr, nullptr, nullptr, nullptr) != 0)
    return message(5009, "Error in getting db2_bidi config value");
  if (dbadmResourcePut("db2_bidi", std::strcmp(bidi, "TRUE") == 0 ? "1" : "0") != 0)
    return message(5021, "Error in setting db2_bidi resource");
  if (dbadmResourcePut("dbsinit", "01") != 0) return message(5021, "Error in setting dbsinit resource");
  return 0;
}
