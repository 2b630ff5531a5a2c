// The administration library's server checks, databases and their options,
// logins, groups, users and table rights, each one SQL-DMO step whose
// failure becomes the last error and an event.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/servers/MSQL/adm/sqs7adm.h"

using namespace sqldmo;
using sqs7adm::adm_state;

namespace {

// Releases a SQL-DMO object at the end of a scope.
template <class T>
struct Ref {
  // Null until a getter fills it, so a Ref that was never filled, or whose lookup failed, releases
  // nothing.
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  // Gives a COM getter the address to store its pointer in. The old pointer is overwritten without
  // a release, so call this at most once per Ref. The reference stored there then belongs to the
  // Ref.
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// Takes over the BSTR and frees it, so the caller must not use it again. Null gives an empty
// string, and SysFreeString accepts null.
std::string take(BSTR b) {
  std::string s = b ? narrow(b) : std::string();
  SysFreeString(b);
  return s;
}

// Cuts the text to size - 1 characters and always ends it with a zero. With a null buffer or size
// 0 nothing is written, and the caller isn't told about either case.
void copy_out(char* out, size_t size, const std::string& s) {
  if (out && size > 0) snprintf(out, size, "%s", s.c_str());
}

// Borrowed from the shared state, never released here. It is null while there is no connection, so
// callers test it before use.
SQLServer* server() { return adm_state().server; }

// True only when COM reports success and also delivered a pointer. Nothing is reported here: each
// caller names the class that failed in its own message.
template <class T>
bool create(const GUID& clsid, const GUID& iid, Ref<T>* ref) {
  return SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(ref->out()))) &&
         ref->p;
}

// Null becomes an empty text. The result is a temporary that lives to the end of the full
// expression, so w(x).c_str() may be passed straight to a call but must not be kept in a pointer.
std::wstring w(const char* s) { return widen(s ? s : ""); }

// The registry object of the connected server.
bool registry(Ref<Registry>* reg) {
  // A missing connection is not reported, whereas a failing GetRegistry is. Callers only see false
  // and return 1 in both cases.
  if (!server()) return false;
  HRESULT h = server()->GetRegistry(reg->out());
  if (FAILED(h)) {
    DMOErrorHandler(h, server());
    return false;
  }
  return true;
}

// The database option object of a database, looked up with report.
bool options(const char* name, Ref<DBOption>* opt) {
  Ref<Database> db;
  // The database object is released on return; the option object in opt holds its own COM
  // reference and outlives it.
  if (GetDatabase(name, db.out(), true) != 0) return false;
  HRESULT h = db->GetDBOption(opt->out());
  if (FAILED(h)) {
    DMOErrorHandler(h, db.p);
    return false;
  }
  return true;
}

// The integral text of a space figure ("0" below 1).
void figure_text(float mb, char* text, size_t size) {
  // Written as a negated comparison so that a NaN, for which every comparison is false, also ends
  // up as "0".
  if (!(mb >= 1.0f)) {
    copy_out(text, size, "0");
    return;
  }
  // "%.0f" alone would round to nearest: 12.7 would show as 13. With floor first it shows as 12,
  // so the figure never overstates the space.
  snprintf(text, size, "%.0f", std::floor(static_cast<double>(mb)));
}

}  // namespace

// ---- server information

int GetServerVersionMajor(int32_t* major) {
  // The three version queries return 1 without a report when no server is connected; a failing
  // SQL-DMO call goes through DMOErrorHandler.
  if (!server()) return 1;
  HRESULT h = server()->GetVersionMajor(major);
  return FAILED(h) ? DMOErrorHandler(h, server()) : 0;
}

int GetServerVersionMinor(int32_t* minor) {
  if (!server()) return 1;
  HRESULT h = server()->GetVersionMinor(minor);
  return FAILED(h) ? DMOErrorHandler(h, server()) : 0;
}

// Cuts up to three characters after the "7.00." or "8.00." prefix, which with the closing zero
// fill the four bytes. From "7.00.623" the prefix is found at 0, substr(5, 3) gives "623".
int GetServerVersionBuild(char build[4]) {
  if (!server()) return 1;
  BSTR b = nullptr;
  HRESULT h = server()->GetVersionString(&b);
  if (FAILED(h)) return DMOErrorHandler(h, server());
  std::string text = take(b);
  size_t at = text.find("7.00.");
  if (at == std::string::npos) at = text.find("8.00.");
  // A version text with neither prefix fails without a report, and build is left untouched.
  if (at == std::string::npos) return 1;
  std::string part = text.substr(at + 5, 3);
  copy_out(build, 4, part);
  return 0;
}

// An empty sort order text counts as a failure, so on return 0 the buffer holds a text, cut to
// size if needed.
int GetServerSortOrder(char* text, size_t size) {
  Ref<Registry> reg;
  if (!registry(&reg)) return 1;
  BSTR b = nullptr;
  HRESULT h = reg->GetSortOrder(&b);
  if (FAILED(h)) return DMOErrorHandler(h, reg.p);
  std::string s = take(b);
  if (s.empty()) return 1;
  copy_out(text, size, s);
  return 0;
}

// Answers 0 for yes. A nonzero result can mean another sort order as well as a failed query, so
// callers can't tell the two apart by it.
int ServerHasBinarySortOrder() {
  if (!server()) return 1;
  // Major version 8 is judged by the registry object's sort order text, which must match exactly;
  // other versions by the id in configuration value 1123.
  if (adm_state().major_version == 8) {
    char text[256] = {0};
    if (GetServerSortOrder(text, sizeof text) != 0) return 1;
    return strcmp(text, "binary sort") == 0 ? 0 : 1;
  }
  Ref<Configuration> config;
  Ref<ConfigValue> value;
  int32_t id = 0;
  if (FAILED(server()->GetConfiguration(config.out())) || FAILED(config->GetConfigValue(1123, value.out())) ||
      FAILED(value->GetCurrentValue(&id)))
    return 1;
  static const int32_t kBinary[] = {30, 40, 50, 80, 104, 112, 128, 136, 144, 152, 192, 194, 196, 198};
  for (int32_t b : kBinary)
    if (id == b) return 0;
  // An id outside the list is not a quiet "no": it is reported with its number, so it also
  // replaces the last error.
  return AdmReportError("ServerHasBinarySortOrder failed: Unsupported Sort order ID (%d)", id);
}

// Built from the stored root path alone, without asking the server, so it also returns 0 when not
// connected. The root should come without a closing backslash, as one is added here.
int GetServerDataDirectory(char* text, size_t size) {
  snprintf(text, size, "%s%s", adm_state().root_path.c_str(), "\\Data");
  return 0;
}

// Despite the name, the text is the processor count that the registry object gives.
int GetServerRegistryNumber(char* text, size_t size) {
  Ref<Registry> reg;
  if (!registry(&reg)) return 1;
  int32_t n = 0;
  HRESULT h = reg->GetNumberOfProcessors(&n);
  if (FAILED(h)) return DMOErrorHandler(h, reg.p);
  snprintf(text, size, "%d", n);
  return 0;
}

// Mode 1 only raises the value and mode 2 only lowers it; other modes set it regardless. With a
// current value of 50, asking for 40 in mode 1 returns 0 and leaves 50. Option 104 is accepted and
// ignored, even without a connection.
int SetServerConfigValue(int32_t number, int32_t value, int32_t mode) {
  if (number == 104) return 0;
  if (!server()) return 1;
  Ref<Configuration> config;
  Ref<ConfigValue> cv;
  HRESULT h = server()->GetConfiguration(config.out());
  if (FAILED(h)) return DMOErrorHandler(h, server());
  if (FAILED(h = config->GetConfigValue(number, cv.out()))) return DMOErrorHandler(h, config.p);
  int32_t lo = 0, hi = 0, cur = 0;
  if (FAILED(h = cv->GetMinimumValue(&lo)) || FAILED(h = cv->GetMaximumValue(&hi)) || FAILED(h = cv->GetCurrentValue(&cur)))
    return DMOErrorHandler(h, cv.p);
  // The range is checked before the mode, so a value out of range fails even where the mode would
  // have left the setting alone.
  if (value < lo) return AdmReportError("New Configuration Value is less than allowed minimum value");
  if (value > hi) return AdmReportError("New Configuration Value is greater than allowed maximum value");
  if (mode == 1 && cur >= value) return 0;
  if (mode == 2 && value >= cur) return 0;
  if (FAILED(h = cv->SetCurrentValue(value))) return DMOErrorHandler(h, cv.p);
  // The configuration is reconfigured only after the new value was set; the early returns above
  // skip both steps.
  if (FAILED(h = config->ReconfigureCurrentValues())) return DMOErrorHandler(h, config.p);
  return 0;
}

// ---- databases

int GetDatabase(const char* name, Database** database, bool report) {
  *database = nullptr;
  // The result pointer was cleared first, so a caller's Ref stays harmless on this path. The
  // report flag only decides whether a failure becomes the last error; the return value is 1 or
  // nonzero either way.
  if (!server()) return report ? AdmReportError("GetDatabase: not connected to a server") : 1;
  std::wstring n = w(name);
  HRESULT h = server()->GetDatabase(n.c_str(), database);
  if (FAILED(h)) {
    if (report) DMOErrorHandler(h, server());
    return 1;
  }
  return 0;
}

// Returns 0 when the database exists. No connection and any lookup error look the same as a
// missing database, and nothing is reported.
int DatabaseDoesExist(const char* name) {
  Ref<Database> db;
  return GetDatabase(name, db.out(), false);
}

// The database, its data file and its log are first assembled as local SQL-DMO objects.
// AddDatabase then creates them on the server in one step, so a failure before it leaves nothing
// there.
int CreateDatabase(const char* name, const char* data_name, const char* data_path, int32_t data_size,
                   const char* log_name, const char* log_path, int32_t log_size, bool growth) {
  if (!server()) return AdmReportError("CreateDatabase: not connected to a server");
  Ref<Database> db;
  Ref<FileGroup> primary;
  Ref<DBFile> data;
  Ref<LogFile> log;
  if (!create(CLSID_Database, IID_Database, &db)) return AdmReportError("CoCreateInstance Database Failed");
  HRESULT h = db->SetName(w(name).c_str());
  if (SUCCEEDED(h)) h = db->GetFileGroup(L"PRIMARY", primary.out());
  if (FAILED(h)) return DMOErrorHandler(h, db.p);
  if (!create(CLSID_DBFile, IID_DBFile, &data)) return AdmReportError("CoCreateInstance DBFile Failed");
  data->SetName(w(data_name).c_str());
  data->SetPhysicalName(w(data_path).c_str());
  data->SetSize(data_size);
  // A growth of 0 fixes the file at its initial size; with growth on, the object's own default
  // setting is kept.
  if (!growth) data->SetFileGrowth(0);
  if (!create(CLSID_LogFile, IID_LogFile, &log)) return AdmReportError("CoCreateInstance LogFile Failed");
  log->SetName(w(log_name).c_str());
  log->SetPhysicalName(w(log_path).c_str());
  log->SetSize(log_size);
  if (!growth) log->SetFileGrowth(0);
  // Both files have to be attached before AddDatabase, which creates what the object describes at
  // that moment.
  if (FAILED(h = primary->AddDBFile(data.p))) return DMOErrorHandler(h, primary.p);
  if (FAILED(h = db->AddLogFile(log.p))) return DMOErrorHandler(h, db.p);
  if (FAILED(h = server()->AddDatabase(db.p))) return DMOErrorHandler(h, server());
  // The database exists by now, so a nonzero result from here means only that the option was not
  // set; a retry of the whole call would meet the existing database.
  return SetTruncateLogOnCheckpoint(name, true);
}

int CreateDatabaseAutoGrow(const char* name, const char* data_name, const char* data_path, int32_t data_size,
                           const char* log_name, const char* log_path, int32_t log_size) {
  return CreateDatabase(name, data_name, data_path, data_size, log_name, log_path, log_size, true);
}

int DropDatabase(const char* name) {
  if (!server()) return AdmReportError("DropDatabase: not connected to a server");
  HRESULT h = server()->RemoveDatabase(w(name).c_str());
  return FAILED(h) ? DMOErrorHandler(h, server()) : 0;
}

int DropDatabaseAndOwner(const char* name) {
  char owner[256] = {0};
  // The owner must be read while the database still exists; without it nothing is dropped.
  if (GetDatabaseOwner(name, owner, sizeof owner) != 0) return 1;
  if (DropDatabase(name) != 0) return 1;
  // The "sa" login is kept. A failure to drop any other owner is reported by DropLogin but not
  // returned, because the database itself is gone.
  if (strcmp(owner, "sa") != 0) DropLogin(owner);
  return 0;
}

int GetDatabaseOwner(const char* name, char* owner, size_t size) {
  Ref<Database> db;
  if (GetDatabase(name, db.out(), true) != 0) return 1;
  BSTR b = nullptr;
  HRESULT h = db->GetOwner(&b);
  if (FAILED(h)) return DMOErrorHandler(h, db.p);
  copy_out(owner, size, take(b));
  return 0;
}

int SetDatabaseOwner(const char* name, const char* login) {
  Ref<Database> db;
  if (GetDatabase(name, db.out(), true) != 0) return 1;
  HRESULT h = db->SetOwner(w(login).c_str(), false, false);
  return FAILED(h) ? DMOErrorHandler(h, db.p) : 0;
}

int GetDatabaseSpaceAvailable(const char* name, char* text, size_t size) {
  Ref<Database> db;
  if (GetDatabase(name, db.out(), true) != 0) return 1;
  float mb = 0;
  HRESULT h = db->GetSpaceAvailableInMB(&mb);
  if (FAILED(h)) return DMOErrorHandler(h, db.p);
  figure_text(mb, text, size);
  return 0;
}

// KeloImportStatus calls this on each progress query, so every query costs a database lookup on
// the server.
int GetDatabaseDataSpaceUsage(const char* name, char* text, size_t size) {
  Ref<Database> db;
  if (GetDatabase(name, db.out(), true) != 0) return 1;
  float mb = 0;
  HRESULT h = db->GetDataSpaceUsage(&mb);
  if (FAILED(h)) return DMOErrorHandler(h, db.p);
  figure_text(mb, text, size);
  return 0;
}

int GetTruncateLogOnCheckpoint(const char* name, bool* on) {
  Ref<DBOption> opt;
  if (!options(name, &opt)) return 1;
  HRESULT h = opt->GetTruncateLogOnCheckpoint(on);
  return FAILED(h) ? DMOErrorHandler(h, opt.p) : 0;
}

int SetTruncateLogOnCheckpoint(const char* name, bool on) {
  Ref<DBOption> opt;
  if (!options(name, &opt)) return 1;
  HRESULT h = opt->SetTruncateLogOnCheckpoint(on);
  return FAILED(h) ? DMOErrorHandler(h, opt.p) : 0;
}

// KeloImport switches this on before it starts the importers and KeloImportEnd switches it off
// again. Both ignore the result, so a failure there shows only in the reports.
int SetSelectIntoBulkCopy(const char* name, bool on) {
  Ref<DBOption> opt;
  if (!options(name, &opt)) return 1;
  HRESULT h = opt->SetSelectIntoBulkCopy(on);
  return FAILED(h) ? DMOErrorHandler(h, opt.p) : 0;
}

int DumpTransactionLog(const char* name) {
  Ref<Database> db;
  // nothing to dump in a database that is not there
  if (GetDatabase(name, db.out(), false) != 0) return 0;
  // "with no_log" discards the inactive part of the log without saving it, so log backups can't be
  // continued from before this point.
  std::string text = std::string("dump tran ") + name + " with no_log";
  HRESULT h = db->ExecuteImmediate(widen(text).c_str());
  return FAILED(h) ? DMOErrorHandler(h, db.p) : 0;
}

int DumpDatabaseToNull(const char* name) {
  Ref<Database> db;
  if (GetDatabase(name, db.out(), true) != 0) return 1;
  // The NUL device throws the data away: the dump runs, but no backup remains to restore from.
  std::string text = std::string("dump database ") + name + " to disk = 'NUL'";
  HRESULT h = db->ExecuteImmediate(widen(text).c_str());
  return FAILED(h) ? DMOErrorHandler(h, db.p) : 0;
}

int CheckDatabase(const char* name) {
  Ref<Database> db;
  // the lookup also keeps a name that is no identifier out of the text
  if (GetDatabase(name, db.out(), true) != 0) return 1;
  std::string text = std::string("DBCC CHECKDB (") + name + ")";
  HRESULT h = server()->ExecuteImmediate(widen(text).c_str());
  return FAILED(h) ? DMOErrorHandler(h, server()) : 0;
}

// ---- logins, groups, users and rights

int LoginDoesExist(const char* login) {
  // Returns 0 when the login exists; every lookup failure counts as "does not exist" and stays
  // unreported.
  if (!server()) return 1;
  Ref<Login> l;
  return FAILED(server()->GetLogin(w(login).c_str(), l.out())) ? 1 : 0;
}

int AddLogin(const char* login, const char* password, const char* default_database) {
  if (!server()) return AdmReportError("AddLogin: not connected to a server");
  Ref<Login> l;
  if (!create(CLSID_Login, IID_Login, &l)) return AdmReportError("CoCreateInstance Login Failed");
  std::wstring pw = w(password);
  HRESULT h = l->SetName(w(login).c_str());
  // A new login has no password yet, hence the empty old one.
  if (SUCCEEDED(h)) h = l->SetPassword(L"", pw.c_str());
  // The wide copy is overwritten before the result is examined, so the error return below is
  // covered too.
  std::fill(pw.begin(), pw.end(), L'\0');
  // With a null default database the login object's own default stays.
  if (SUCCEEDED(h) && default_database) h = l->SetDatabase(w(default_database).c_str());
  if (FAILED(h)) return DMOErrorHandler(h, l.p);
  h = server()->AddLogin(l.p);
  return FAILED(h) ? DMOErrorHandler(h, server()) : 0;
}

int DropLogin(const char* login) {
  if (!server()) return AdmReportError("DropLogin: not connected to a server");
  HRESULT h = server()->RemoveLogin(w(login).c_str());
  return FAILED(h) ? DMOErrorHandler(h, server()) : 0;
}

// Unlike its neighbours this reports nothing: an unknown login, a refused old password and a
// missing connection all just give 1.
int ChangeLoginPassword(const char* login, const char* old_password, const char* new_password) {
  if (!server()) return 1;
  Ref<Login> l;
  if (FAILED(server()->GetLogin(w(login).c_str(), l.out()))) return 1;
  std::wstring o = w(old_password), n = w(new_password);
  HRESULT h = l->SetPassword(o.c_str(), n.c_str());
  std::fill(o.begin(), o.end(), L'\0');
  std::fill(n.begin(), n.end(), L'\0');
  return FAILED(h) ? 1 : 0;
}

// A missing database is reported, a missing group is not; both return 1.
int GroupDoesExist(const char* group, const char* database) {
  Ref<Database> db;
  if (GetDatabase(database, db.out(), true) != 0) return 1;
  Ref<Group> g;
  return FAILED(db->GetGroup(w(group).c_str(), g.out())) ? 1 : 0;
}

int AddGroup(const char* group, const char* database) {
  Ref<Group> g;
  if (!create(CLSID_Group, IID_Group, &g)) return AdmReportError("CoCreateInstance Group Failed\n");
  g->SetName(w(group).c_str());
  Ref<Database> db;
  if (GetDatabase(database, db.out(), true) != 0) return 1;
  // The group must be in the database before rights can be granted to it. If a grant fails the
  // group stays added, although the result is a failure.
  HRESULT h = db->AddGroup(g.p);
  if (SUCCEEDED(h)) h = db->Grant(128, w(group).c_str());
  if (SUCCEEDED(h)) h = db->Grant(1024, w(group).c_str());
  return FAILED(h) ? DMOErrorHandler(h, db.p) : 0;
}

int RemoveGroup(const char* group, const char* database) {
  Ref<Database> db;
  if (GetDatabase(database, db.out(), true) != 0) return 1;
  HRESULT h = db->RemoveGroup(w(group).c_str());
  return FAILED(h) ? DMOErrorHandler(h, db.p) : 0;
}

int UserDoesExist(const char* user, const char* database) {
  Ref<Database> db;
  if (GetDatabase(database, db.out(), true) != 0) return 1;
  Ref<User> u;
  return FAILED(db->GetUser(w(user).c_str(), u.out())) ? 1 : 0;
}

int AddUser(const char* user, const char* login, const char* group, const char* database) {
  Ref<User> u;
  if (!create(CLSID_User, IID_User, &u)) return AdmReportError("CoCreateInstance User Failed");
  // A null or empty user name falls back to the login's name.
  u->SetName(w(user && *user ? user : login).c_str());
  u->SetLogin(w(login).c_str());
  u->SetGroup(w(group).c_str());
  Ref<Database> db;
  // Looked up without a report: a missing database gives 1 and leaves the last error as it was.
  if (GetDatabase(database, db.out(), false) != 0) return 1;
  HRESULT h = db->AddUser(u.p);
  if (FAILED(h)) return DMOErrorHandler(h, db.p);
  // the membership is reported when it fails, the user stays added
  Ref<Group> g;
  h = db->GetGroup(w(group).c_str(), g.out());
  if (FAILED(h)) {
    DMOErrorHandler(h, db.p);
    return 0;
  }
  h = g->AddMember(w(login).c_str());
  if (FAILED(h)) DMOErrorHandler(h, g.p);
  return 0;
}

int RemoveUser(const char* user, const char* database) {
  Ref<Database> db;
  if (GetDatabase(database, db.out(), true) != 0) return 1;
  HRESULT h = db->RemoveUser(w(user).c_str());
  return FAILED(h) ? DMOErrorHandler(h, db.p) : 0;
}

namespace {

// Select, insert, update and delete, in this order, up to the first failure.
int grant_four(Table* t, const char* grantee) {
  std::wstring g = w(grantee);
  // Each right is a separate grant, so those made before a failure stay in force.
  for (int32_t privilege : {1, 2, 4, 8}) {
    HRESULT h = t->Grant(privilege, g.c_str());
    if (FAILED(h)) return DMOErrorHandler(h, t);
  }
  return 0;
}

}  // namespace

int GrantTableRights(const char* database, const char* table, const char* grantee) {
  Ref<Database> db;
  if (GetDatabase(database, db.out(), true) != 0) return 1;
  Ref<Table> t;
  HRESULT h = db->GetTable(w(table).c_str(), t.out());
  if (FAILED(h)) return DMOErrorHandler(h, db.p);
  return grant_four(t.p, grantee);
}

// Stops at the first table that fails; tables already handled keep their rights, and the rest get
// none.
int GrantAllTableRights(const char* database, const char* grantee) {
  Ref<Database> db;
  if (GetDatabase(database, db.out(), true) != 0) return 1;
  int32_t count = 0;
  HRESULT h = db->GetTableCount(&count);
  if (FAILED(h)) return DMOErrorHandler(h, db.p);
  // SQL-DMO ordinals start at 1, so the last table is number count. The Ref inside the loop
  // releases each table before the next is fetched.
  for (int32_t i = 1; i <= count; ++i) {
    Ref<Table> t;
    if (FAILED(h = db->GetTableByOrd(i, t.out()))) return DMOErrorHandler(h, db.p);
    bool system = false;
    t->GetSystemObject(&system);
    if (system) continue;
    if (grant_four(t.p, grantee) != 0) return 1;
  }
  return 0;
}
