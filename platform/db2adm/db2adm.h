// DB2 administration API stand-in: the calls of the DB2 administration
// tool (attach, database directory, create and drop database, database and
// instance configuration, instance stop and start, message texts) over the
// PostgreSQL cluster behind the call-level interface stand-in
// (platform/db2cli). Declared from what the tool does with them; nothing of
// DB2's headers is used.
//
// An instance or node is a data source of odbc.ini ($ODBCINI) on the
// cluster's maintenance database; a database is a database of the cluster
// with a data source of its own name (no password in the file). Attach
// checks the login by connecting. Work that needs the superuser goes
// through the administrator data source, setting KSE_DB2ADM_ADMIN_DSN
// (default "kadmin"), whose password is read from the owner-only file the
// setting KSE_DB2ADM_PASSWORD_FILE names; it is done only for an attached
// user who may create databases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace db2adm {

// Status of every call. sqlcode 0 is success; sqlerrmc holds the message
// tokens separated by 0xFF bytes; sqlerrp the product text after attach.
struct sqlca {
  char sqlcaid[8] = {'S', 'Q', 'L', 'C', 'A', ' ', ' ', ' '};
  int32_t sqlcabc = 136;
  int32_t sqlcode = 0;
  int16_t sqlerrml = 0;
  char sqlerrmc[70] = {};
  char sqlerrp[8] = {};
  int32_t sqlerrd[6] = {};
  char sqlwarn[11] = {};
  char sqlstate[5] = {};
};

// SQLCODEs the stand-in gives itself.
inline constexpr int32_t SQLE_RC_NODBDIR = 1057;      // the database directory is empty
inline constexpr int32_t SQLE_RC_NOSUDB = -1013;      // no such database alias
inline constexpr int32_t SQLE_RC_NOADMDIR = -1031;    // no database directory
inline constexpr int32_t SQLE_RC_NODENOTFOUND = -1097;
inline constexpr int32_t SQLE_RC_NOT_ATTACHED = -1427;
inline constexpr int32_t SQLE_RC_BADNAME = -1001;     // not a valid name
inline constexpr int32_t SQLE_RC_NOTAUTH = -552;      // not authorised
inline constexpr int32_t SQLE_RC_DBEXISTS = -1005;
inline constexpr int32_t SQLE_RC_TSEXISTS = -294;     // a container is in use (another location)
inline constexpr int32_t SQLE_RC_SYSERR = -1042;      // the data source failed

// Names that may reach a statement (databases, tablespaces, groups, users):
// letters, digits and "_", not starting with a digit, at most 63 bytes.
// Every call refuses another name before any SQL (SQLE_RC_BADNAME).
bool valid_name(const std::string& name);

// Attach to an instance (node) as user; detach.
int sqleatin_api(const char* node, const char* user, const char* password, sqlca* ca);
int sqledtin_api(sqlca* ca);

// Database directory scan of the attached instance.
struct sqledinfo {
  char alias[8];
  char dbname[8];
  char drive[215];
  char intname[8];
  char nodename[8];
  char dbtype[20];
  char comment[30];
  int16_t com_codepage;
  char type;
};
int sqledosd_api(const char* path, uint16_t* handle, uint16_t* count, sqlca* ca);
int sqledgne_api(uint16_t handle, sqledinfo** entry, sqlca* ca);
int sqledcls_api(uint16_t handle, sqlca* ca);

// Tablespace and database descriptions of create database.
struct SQLETSCDESC {
  char sqlctype = 'P';  // 'P' path, 'F' file, 'D' device
  int32_t sqlcsize = 0;  // pages of 4 KB (files and devices)
  std::string sqlcontr;
};
struct SQLETSDESC {
  char sqltsdid[8] = {'S', 'Q', 'L', 'T', 'S', '0', '0', '1'};
  int32_t sqlextnt = -1, sqlprftc = -1;
  double sqlpovhd = -1, sqltrfrt = -1;
  char sqltstyp = 'S';  // 'S' system managed, 'D' database managed
  std::vector<SQLETSCDESC> containers;
};
struct SQLEDBDESC {
  char sqldbdid[8] = {'S', 'Q', 'L', 'D', 'B', 'D', '0', '2'};
  int32_t sqldbccp = 0;   // code page
  int32_t sqldbcss = -2;  // collating sequence
  int16_t sqldbsgp = -1;  // number of segments
  int32_t sqltsext = -1;  // default extent size
  SQLETSDESC* sqlcatts = nullptr;
  SQLETSDESC* sqlusrts = nullptr;
  SQLETSDESC* sqltmpts = nullptr;
};
struct SQLEDBTERRITORYINFO {
  char sqldbcodeset[10] = {};
  char sqldblocale[6] = {};
};
// Create database: a database of the cluster with the C collation (so its
// collating sequence, token 44, reads as the identity sequence 2) owned by
// the attached user, with a schema of the alias's name, and the data source
// of the alias; the user tablespace's containers give the tablespace
// USERSPACE1 at the first one's folder, the catalog and temporary ones are
// recorded only. The database path and the territory are not used; sizes
// are recorded, not enforced. Drop database removes database and data source.
int sqlecrea_api(const char* name, const char* alias, const char* path, const SQLEDBDESC* desc,
                 const SQLEDBTERRITORYINFO* territory, sqlca* ca);
int sqledrpd_api(const char* alias, sqlca* ca);

// Configuration: each item a token and a pointer to its value, of the width
// the token has (see token_width); texts are zero-terminated.
struct sqlfupd {
  uint16_t token;
  void* ptrvalue;
};
// Bytes of a token's value: 2 or 4 (integers), 0 for a text.
int token_width(uint16_t token, bool* is_signed);
int sqlfxdb(const char* alias, uint16_t count, sqlfupd* items, sqlca* ca);
int sqlfudb(const char* alias, uint16_t count, const sqlfupd* items, sqlca* ca);
int sqlfxsys(uint16_t count, sqlfupd* items, sqlca* ca);
int sqlfusys(uint16_t count, const sqlfupd* items, sqlca* ca);

// Stopping and starting the instance reload the cluster's configuration
// (the cluster is shared).
int sqlepstp_api(sqlca* ca);
int sqlepstart_api(sqlca* ca);

// The message text of a status: "SQL%04dN  <text>", cut to `size` bytes.
int sqlaintp_api(char* buffer, int16_t size, int16_t line_width, const char* message_file, const sqlca* ca);

// Test hooks. The next call of that name answers `sqlcode` (and `text`)
// without doing anything; "grant" names the grant to a group that the
// call-level interface hands over.
void test_inject_status(const char* call, int32_t sqlcode, const char* text = "injected");
// The product text and fourth message token attach answers from now on.
void test_set_product(const char* product, const char* fourth_token);
// A further entry of the database directory.
void test_add_directory_entry(const char* alias, const char* dbname);
// The value the next read of token answers.
void test_answer_token(uint16_t token, int32_t value);
void test_reset();

}  // namespace db2adm
