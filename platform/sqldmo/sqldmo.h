// SQL Server's administration objects (SQL-DMO) as the administration
// library calls them, over the PostgreSQL cluster through the SQL Server
// ODBC stand-in (platform/msqlodbc), whose scheme they keep: a server is an
// ODBC data source ("(local)": KSE_MSQL_LOCAL_DSN, default "kmsql"), a
// database one of the cluster's with the schema dbo, a login a LOGIN role
// (its password sent as a SCRAM verifier, never in clear), the login "sa"
// the cluster's administrator (KSE_SQLDMO_ADMIN, default "postgres"), a
// group a NOLOGIN role (statement rights 128 and 1024: CREATE on dbo), a
// user the right to connect plus membership of its group.
//
// What the cluster has no place for (database files, sizes, growth, the two
// database options, default databases, user names other than the login,
// configuration values) is kept in the stand-in's catalogue, schema
// "sqldmo" of the data source's database ("master"). Settings:
// KSE_SQLDMO_VERSION (version text, default "8.00.100"),
// KSE_SQLDMO_SORT_ORDER (default "binary sort" on a cluster of collation C,
// else the collation), KSE_SQLDMO_SORT_ID (configuration value 1123),
// KSE_SQLDMO_ROOT (root path, default "C:\MSSQL").
//
// The COM frame is kept small: results are HRESULTs (negative on failure;
// a SQL-DMO error carries its number in the low 16 bits), objects count
// references, and a failure leaves the thread's error object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sqldmo {

using HRESULT = int32_t;
using BSTR = wchar_t*;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr bool FAILED(HRESULT h) { return h < 0; }
inline constexpr bool SUCCEEDED(HRESULT h) { return h >= 0; }
// A SQL-DMO error with its number (the ODBC native error, or the stand-in's
// own numbers below).
inline constexpr HRESULT dmo_error(int32_t number) {
  return static_cast<HRESULT>(0x80040000u | (static_cast<uint32_t>(number) & 0xFFFFu));
}
inline constexpr int32_t dmo_number(HRESULT h) { return static_cast<int32_t>(static_cast<uint32_t>(h) & 0xFFFFu); }

// The stand-in's own error numbers.
enum : int32_t {
  kErrNotConnected = 6000,   // no connection
  kErrNotFound = 6001,       // no object of that name
  kErrExists = 6002,         // already there
  kErrBadName = 6003,        // a name that is not an identifier
  kErrNotPossible = 6004,    // refused by the stand-in (shutdown of the shared cluster)
  kErrIncomplete = 6005,     // an object added without its required properties
  kErrBadPassword = 6006,    // the old password is not the login's
  kErrOutOfRange = 6007,     // a configuration value outside its range
};

struct GUID {
  uint32_t data1;
  uint16_t data2, data3;
  uint8_t data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.data4[i] != b.data4[i]) return false;
  return true;
}

// The published class identifiers; each interface identifier's first group
// ends in 05 instead of 00.
#define SQLDMO_GUID(first) {first, 0xE260, 0x11CF, {0xAE, 0x68, 0x00, 0xAA, 0x00, 0x4A, 0x34, 0xD5}}
inline constexpr GUID CLSID_SQLServer = SQLDMO_GUID(0x10020200u);
inline constexpr GUID IID_SQLServer = SQLDMO_GUID(0x10020205u);
inline constexpr GUID CLSID_Database = SQLDMO_GUID(0x10020300u);
inline constexpr GUID IID_Database = SQLDMO_GUID(0x10020305u);
inline constexpr GUID CLSID_DBFile = SQLDMO_GUID(0x10022D00u);
inline constexpr GUID IID_DBFile = SQLDMO_GUID(0x10022D05u);
inline constexpr GUID CLSID_LogFile = SQLDMO_GUID(0x10022E00u);
inline constexpr GUID IID_LogFile = SQLDMO_GUID(0x10022E05u);
inline constexpr GUID CLSID_Login = SQLDMO_GUID(0x10021300u);
inline constexpr GUID IID_Login = SQLDMO_GUID(0x10021305u);
inline constexpr GUID CLSID_Group = SQLDMO_GUID(0x10023100u);
inline constexpr GUID IID_Group = SQLDMO_GUID(0x10023105u);
inline constexpr GUID CLSID_User = SQLDMO_GUID(0x10020B00u);
inline constexpr GUID IID_User = SQLDMO_GUID(0x10020B05u);
inline constexpr GUID CLSID_BulkCopy = SQLDMO_GUID(0x10021C00u);
inline constexpr GUID IID_BulkCopy = SQLDMO_GUID(0x10021C05u);
inline constexpr GUID CLSID_Transfer = SQLDMO_GUID(0x10021E00u);
inline constexpr GUID IID_Transfer = SQLDMO_GUID(0x10021E05u);
inline constexpr GUID IID_IUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_ISupportErrorInfo = {0xDF0B3D60u, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
#undef SQLDMO_GUID

inline constexpr uint32_t CLSCTX_INPROC_SERVER = 1;

// ---- the COM frame

struct IUnknown {
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;

 protected:
  virtual ~IUnknown() = default;
};

struct ISupportErrorInfo : IUnknown {
  // S_OK when the interface gives error objects, else S_FALSE.
  virtual HRESULT InterfaceSupportsErrorInfo(const GUID& iid) = 0;
};

struct IErrorInfo : IUnknown {
  virtual HRESULT GetDescription(BSTR* text) = 0;
  virtual HRESULT GetSource(BSTR* text) = 0;
};

BSTR SysAllocString(const wchar_t* text);
// Texts across the boundary: the process code page to wide and back (a
// byte the code page does not know passes as itself, and comes back "?").
std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);
void SysFreeString(BSTR text);

// A name of the server's objects that the stand-in splices into statements
// and scripts: letters, digits, "_", "@", "#", "$", not starting with a
// digit, at most 63 characters (the cluster cuts a longer name to its first
// 63, which would be another object's name).
bool is_identifier(const std::string& name);
// A name as an error text shows it: control characters as "?".
std::string shown_name(const std::string& name);

// The single-threaded apartment of the thread (counted).
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
// One of the nine classes, in-process; REGDB_E_CLASSNOTREG for another
// class, CO_E_NOTINITIALIZED outside an apartment.
HRESULT CoCreateInstance(const GUID& clsid, IUnknown* outer, uint32_t context, const GUID& iid, void** out);
// The thread's error object, taken from it (S_FALSE and null when none).
HRESULT GetErrorInfo(uint32_t reserved, IErrorInfo** info);

// ---- the objects

class Server;
struct Catalogue;

// What every SQL-DMO object shares: the reference count and the error
// object support.
class Object : public ISupportErrorInfo {
 public:
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT QueryInterface(const GUID& iid, void** out) override;
  HRESULT InterfaceSupportsErrorInfo(const GUID& iid) override;

 protected:
  explicit Object(const GUID& iid) : iid_(iid) {}
  const GUID iid_;

 private:
  uint32_t refs_ = 1;
};

class Database;
class Login;
class DBFile;
class LogFile;
class Group;
class User;
class Table;

// A configuration value of the server.
class ConfigValue : public Object {
 public:
  HRESULT GetMinimumValue(int32_t* v);
  HRESULT GetMaximumValue(int32_t* v);
  HRESULT GetCurrentValue(int32_t* v);
  HRESULT SetCurrentValue(int32_t v);  // takes effect at ReconfigureCurrentValues

  ConfigValue(Server* s, int32_t number);
  ~ConfigValue() override;
  int32_t number_;
  Server* server_;
};

class Configuration : public Object {
 public:
  HRESULT GetShowAdvancedOptions(bool* on);
  HRESULT SetShowAdvancedOptions(bool on);
  HRESULT GetConfigValue(int32_t number, ConfigValue** value);
  HRESULT ReconfigureCurrentValues();

  explicit Configuration(Server* s);
  ~Configuration() override;
  Server* server_;
};

class Registry : public Object {
 public:
  HRESULT GetSQLRootPath(BSTR* path);
  HRESULT GetSortOrder(BSTR* text);
  HRESULT GetNumberOfProcessors(int32_t* n);

  explicit Registry(Server* s);
  ~Registry() override;
  Server* server_;
};

class SQLServer : public Object {
 public:
  HRESULT SetLoginTimeout(int32_t seconds);
  HRESULT Connect(const wchar_t* server, const wchar_t* login, const wchar_t* password);
  HRESULT DisConnect();
  // Always refused: the cluster is shared by every server of this machine.
  HRESULT Shutdown(bool wait);
  HRESULT GetVersionMajor(int32_t* v);
  HRESULT GetVersionMinor(int32_t* v);
  HRESULT GetVersionString(BSTR* text);
  HRESULT GetConfiguration(Configuration** c);
  HRESULT GetRegistry(Registry** r);
  // "DBCC CHECKDB (...)" is answered without being sent; any other text runs
  // in the data source's database.
  HRESULT ExecuteImmediate(const wchar_t* text);
  // The Databases collection.
  HRESULT GetDatabase(const wchar_t* name, Database** db);
  HRESULT AddDatabase(Database* db);  // creates it with its files
  HRESULT RemoveDatabase(const wchar_t* name);
  // The Logins collection.
  HRESULT GetLogin(const wchar_t* name, Login** login);
  HRESULT AddLogin(Login* login);
  HRESULT RemoveLogin(const wchar_t* name);

  SQLServer();
  ~SQLServer() override;
  Server* impl_;
};

class FileGroup : public Object {
 public:
  HRESULT AddDBFile(DBFile* file);

  FileGroup(Database* db, const std::wstring& name);
  ~FileGroup() override;
  Database* db_;
  std::wstring name_;
};

class DBOption : public Object {
 public:
  HRESULT GetTruncateLogOnCheckpoint(bool* on);
  HRESULT SetTruncateLogOnCheckpoint(bool on);
  HRESULT GetSelectIntoBulkCopy(bool* on);
  HRESULT SetSelectIntoBulkCopy(bool on);

  explicit DBOption(Database* db);
  ~DBOption() override;
  Database* db_;
};

class Database : public Object {
 public:
  HRESULT GetName(BSTR* name);
  HRESULT SetName(const wchar_t* name);  // before it is added
  HRESULT GetFileGroup(const wchar_t* name, FileGroup** group);  // "PRIMARY"
  HRESULT AddLogFile(LogFile* file);                             // the transaction log's files
  HRESULT GetDBOption(DBOption** option);
  HRESULT GetOwner(BSTR* login);
  HRESULT SetOwner(const wchar_t* login, bool transfer_aliases, bool override_user);
  // The free space of the database's files and the space its data uses (MB).
  HRESULT GetSpaceAvailableInMB(float* mb);
  HRESULT GetDataSpaceUsage(float* mb);
  // "dump tran ..." and "dump database ..." are answered without being
  // sent; any other text runs in the database.
  HRESULT ExecuteImmediate(const wchar_t* text);
  // Statement privileges (128 create table, 1024 create procedure; both are
  // CREATE on the schema dbo).
  HRESULT Grant(int32_t privileges, const wchar_t* grantee);
  HRESULT GetGroup(const wchar_t* name, Group** group);
  HRESULT AddGroup(Group* group);
  HRESULT RemoveGroup(const wchar_t* name);
  HRESULT GetUser(const wchar_t* name, User** user);
  HRESULT AddUser(User* user);
  HRESULT RemoveUser(const wchar_t* name);
  HRESULT GetTable(const wchar_t* name, Table** table);
  HRESULT GetTableCount(int32_t* n);
  HRESULT GetTableByOrd(int32_t ordinal, Table** table);  // from 1

  Database();
  ~Database() override;
  std::wstring name_;
  Server* server_ = nullptr;  // set when it belongs to a server
  struct File {
    std::wstring name, path;
    int32_t size = 0, growth = -1;  // -1: grows (the default)
  };
  std::vector<File> data_files, log_files;
};

// What a data file and a log file of a new database share.
class DatabaseFile : public Object {
 public:
  HRESULT SetName(const wchar_t* name);
  HRESULT SetPhysicalName(const wchar_t* path);
  HRESULT SetSize(int32_t mb);
  HRESULT SetFileGrowth(int32_t growth);
  Database::File file;

 protected:
  explicit DatabaseFile(const GUID& iid) : Object(iid) {}
};

class DBFile : public DatabaseFile {
 public:
  DBFile();
  ~DBFile() override;
};

class LogFile : public DatabaseFile {
 public:
  LogFile();
  ~LogFile() override;
};

class Login : public Object {
 public:
  HRESULT GetName(BSTR* name);
  HRESULT SetName(const wchar_t* name);
  // On a new login: its password (old ignored). On one of the server: the
  // administrator changes it, the login itself only with its password.
  HRESULT SetPassword(const wchar_t* old_password, const wchar_t* new_password);
  HRESULT GetDatabase(BSTR* name);  // the default database
  HRESULT SetDatabase(const wchar_t* name);

  Login();
  ~Login() override;
  std::wstring name_, password_, database_;
  bool has_password_ = false;
  Server* server_ = nullptr;
};

class Group : public Object {
 public:
  HRESULT GetName(BSTR* name);
  HRESULT SetName(const wchar_t* name);
  // Makes a login of the server a member.
  HRESULT AddMember(const wchar_t* login);

  Group();
  ~Group() override;
  std::wstring name_, database_;
  Server* server_ = nullptr;
};

class User : public Object {
 public:
  HRESULT GetName(BSTR* name);
  HRESULT SetName(const wchar_t* name);
  HRESULT GetLogin(BSTR* login);
  HRESULT SetLogin(const wchar_t* login);
  HRESULT SetGroup(const wchar_t* group);

  User();
  ~User() override;
  std::wstring name_, login_, group_, database_;
  Server* server_ = nullptr;
};

class Table : public Object {
 public:
  HRESULT GetName(BSTR* name);
  HRESULT GetSystemObject(bool* system);
  // Privileges 1 select, 2 insert, 4 update, 8 delete.
  HRESULT Grant(int32_t privileges, const wchar_t* grantee);

  Table();
  ~Table() override;
  std::wstring name_, database_;
  bool system_ = false;
  Server* server_ = nullptr;
};

// Classes that other libraries serve (the bulk-data objects): `make`
// returns a new object with one reference, or null.
using ClassFactory = Object* (*)();
void register_class(const GUID& clsid, ClassFactory make);

// Test hook: the next method call of any object fails with the SQL-DMO
// error `number` and `description` (once).
void test_fail_next(int32_t number, const char* description);

}  // namespace sqldmo
