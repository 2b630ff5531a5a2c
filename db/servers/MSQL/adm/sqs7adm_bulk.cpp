// Bulk copy, the isql steps of a rebuild, and the DB-Library setting that
// the bulk operations switch off while they run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/kreg.h"
#include "platform/sqldmobulk/sqldmobulk_com.h"
#include "db/servers/MSQL/adm/sqs7adm_bulk.h"
#include "db/servers/MSQL/adm/sqs7adm.h"

namespace {

// The DB-Library key as opened once for query and set access, and the
// value saved by DBLIB_SAVE.
struct DBLibSetting {
  bool open = false;
  bool saved = false;
  kreg::Value value;
};

DBLibSetting& dblib() {
  static DBLibSetting setting;
  return setting;
}

struct ScriptStep {
  const char* suffix;
  const char* log;
  const char* message;
  bool dump_log_first;
};

constexpr ScriptStep kSteps[] = {
    {".DP2", "droptab.log", "Error dropping tables. Review the %s file for more info.", true},
    {".TAB", "buildtab.log", "Error creating tables. Review file %s for more information.", true},
    {".ID1", "buildid1.log", "Error creating clustered indexes. Review file %s for more information.", true},
    {".ID2", "buildid2.log", "Error creating non-clustered indexes. Review file %s for more information.", false},
};

// The bulk copy both directions set up: its error and log files in the
// work directory, native files, the library's log-on; null when it cannot
// be made ("CoCreateInstance BulkCopy Failed" reported).
sqldmo::BulkCopy* new_bulk_copy(bool load) {
  using namespace sqldmo;
  sqldmobulk::register_classes();
  void* made = nullptr;
  if (FAILED(CoCreateInstance(CLSID_BulkCopy, nullptr, CLSCTX_INPROC_SERVER, IID_BulkCopy, &made)) || !made) {
    AdmReportError("CoCreateInstance BulkCopy Failed");
    return nullptr;
  }
  auto* bulk = static_cast<BulkCopy*>(made);
  sqs7adm::AdmState& adm = sqs7adm::adm_state();
  bulk->SetErrorFilePath(widen(adm.work_directory + "/bcperr.log").c_str());
  bulk->SetLogFilePath(widen(adm.work_directory + "/bcp.log").c_str());
  bulk->SetDataFileType(SQLDMODataFile_NativeFormat);
  bulk->SetUseExistingConnection(true);
  if (load) bulk->SetImportRowsPerBatch(1000);
  bulk->SetConnection(L"(local)", adm.login.c_str(), adm.password.c_str());
  return bulk;
}

// A failure of a bulk-data object: its text as the last error, reported.
void report_bulk_failure(const std::string& text) { AdmReportError("%s", text.c_str()); }

// Copies one table out to or in from "<directory>/<table>.dat": 0, or 1
// with the failure reported. A table whose name is no plain identifier is
// refused: its name could make a path outside the directory.
int copy_table(sqldmo::BulkCopy* bulk, bool out, const std::wstring& database, const char* directory,
               const std::wstring& table, int32_t* rows) {
  if (!sqldmo::is_identifier(sqldmo::narrow(table))) {
    AdmReportError("The table name %s is not a plain identifier: it has no data file",
                   sqldmo::shown_name(sqldmo::narrow(table)).c_str());
    return 1;
  }
  bulk->SetDataFilePath(sqldmo::widen(std::string(directory) + "/" + sqldmo::narrow(table) + ".dat").c_str());
  const sqldmo::HRESULT h = out ? bulk->ExportData(database.c_str(), table.c_str(), rows)
                                : bulk->ImportData(database.c_str(), table.c_str(), rows);
  if (sqldmo::FAILED(h)) {
    report_bulk_failure(bulk->error_text());
    return 1;
  }
  return 0;
}

// The tables of a database, in collection order, that are not system
// objects; false (reported) when the collection cannot be read.
bool user_tables(sqldmo::Database* db, std::vector<std::wstring>* names) {
  using namespace sqldmo;
  int32_t count = 0;
  if (HRESULT h = db->GetTableCount(&count); FAILED(h)) {
    DMOErrorHandler(h, db);
    return false;
  }
  for (int32_t i = 1; i <= count; ++i) {
    Table* table = nullptr;
    if (HRESULT h = db->GetTableByOrd(i, &table); FAILED(h)) {
      DMOErrorHandler(h, db);
      return false;
    }
    bool system = false;
    BSTR name = nullptr;
    HRESULT h = table->GetSystemObject(&system);
    if (SUCCEEDED(h) && !system) h = table->GetName(&name);
    if (FAILED(h)) {
      DMOErrorHandler(h, table);
      table->Release();
      return false;
    }
    if (!system) names->emplace_back(name);
    SysFreeString(name);
    table->Release();
  }
  return true;
}

}  // namespace

// A command-line word as the process start splits it again: as it is when
// it is not empty and holds no blank, tab or double quote; else in double
// quotes, a quote inside as \" and the backslashes before a quote doubled.
std::string adm_command_word(const std::string& text) {
  if (!text.empty() && text.find_first_of(" \t\"") == std::string::npos) return text;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

int SetDBLibAutoAnsiToOem(int flags) {
  DBLibSetting& d = dblib();
  int rc = kreg::ERROR_SUCCESS;
  if (!d.open) {
    rc = kreg::key_exists(kDBLibKey);
    if (rc != kreg::ERROR_SUCCESS) return rc;
    d.open = true;
  }
  if (flags & DBLIB_SAVE) {
    kreg::Value v;
    rc = kreg::get_value(kDBLibKey, kAutoAnsiToOem, &v);
    if (rc != kreg::ERROR_SUCCESS) return rc;
    if (v.data.size() > 64) return kreg::ERROR_INVALID_DATA;  // more than the 64 bytes the value may have
    d.value = v;
    d.saved = true;
  }
  if (flags & DBLIB_SET_OFF) {
    kreg::Value off;
    off.name = kAutoAnsiToOem;
    off.type = d.saved ? d.value.type : kreg::REG_SZ;
    off.data = "OFF";
    rc = kreg::set_value(kDBLibKey, off);
    if (rc != kreg::ERROR_SUCCESS) return rc;
  }
  // Only a value that was read is written back: never an empty one over
  // the user's setting.
  if ((flags & DBLIB_RESTORE) && d.saved) {
    rc = kreg::set_value(kDBLibKey, d.value);
    if (rc != kreg::ERROR_SUCCESS) return rc;
  }
  // DBLIB_FLUSH: every change is on disk when set_value returns.
  if (flags & DBLIB_CLOSE) {
    d.open = false;
    d.saved = false;
  }
  return rc;
}

int LogFileIsEmpty(const char* path) {
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  struct stat st;
  int empty = fstat(fd, &st) == 0 && st.st_size == 0 ? 1 : 0;
  close(fd);
  return empty;
}

int RunAdmScript(const char* database, const char* script_directory, const char* script_name, AdmScriptStep step,
                 bool no_wait) {
  const ScriptStep& s = kSteps[step];
  if (s.dump_log_first) DumpTransactionLog(database);
  sqs7adm::AdmState& adm = sqs7adm::adm_state();
  const std::string log = adm.work_directory + "/" + s.log;
  const std::string program = adm.major_version == 8 ? "isql" : sqldmo::narrow(adm.tools_directory) + "/isql";
  const std::string input = std::string(script_directory) + "/(local)." + script_name + s.suffix;
  std::wstring command = sqldmo::widen(
      (adm_command_word(program) + " -n -U " + adm_command_word(sqldmo::narrow(adm.login)) + " -P " +
       adm_command_word(sqldmo::narrow(adm.password)) + " -d " + adm_command_word(database) + " -i " +
       adm_command_word(input) + " -o " + adm_command_word(log)));
  int rc = RunProcess(command.c_str(), true, no_wait);
  std::fill(command.begin(), command.end(), L'\0');
  if (rc != 0) return 1;
  if (no_wait) return 0;
  if (LogFileIsEmpty(log.c_str())) return 0;
  AdmReportError(s.message, log.c_str());
  return 1;
}

int ExportDatabaseTables(const char* database, const char* directory) {
  SetDBLibAutoAnsiToOem(DBLIB_SAVE | DBLIB_SET_OFF | DBLIB_FLUSH);
  int rc = 1;
  sqldmo::Database* db = nullptr;
  std::vector<std::wstring> tables;
  if (GetDatabase(database, &db, true) == 0 && user_tables(db, &tables)) {
    if (sqldmo::BulkCopy* bulk = new_bulk_copy(false)) {
      const std::string list = std::string(directory) + "/tables.txt";
      if (FILE* f = std::fopen(list.c_str(), "w")) {
        const std::wstring wdatabase = sqldmo::widen(database);
        rc = 0;
        for (const std::wstring& table : tables) {
          int32_t rows = 0;
          if (copy_table(bulk, true, wdatabase, directory, table, &rows) != 0) {
            rc = 1;
            break;
          }
          if (rows > 0) std::fprintf(f, "%s\n", sqldmo::narrow(table).c_str());
        }
        if (std::fclose(f) != 0 && rc == 0) {
          AdmReportError("Could not write %s", list.c_str());
          rc = 1;
        }
      } else {
        AdmReportError("Could not open %s for writing", list.c_str());
      }
      bulk->Release();
    }
  }
  if (db) db->Release();
  SetDBLibAutoAnsiToOem(DBLIB_RESTORE | DBLIB_CLOSE);
  return rc;
}

int ImportDatabaseTables(const char* database, const char* directory) {
  DumpTransactionLog(database);
  SetSelectIntoBulkCopy(database, true);
  sqldmo::Database* db = nullptr;
  if (GetDatabase(database, &db, true) != 0) {
    SetSelectIntoBulkCopy(database, false);
    return 1;
  }
  int rc = 1;
  std::vector<std::wstring> tables;
  if (user_tables(db, &tables)) {
    if (sqldmo::BulkCopy* bulk = new_bulk_copy(true)) {
      const std::wstring wdatabase = sqldmo::widen(database);
      rc = 0;
      for (const std::wstring& table : tables) {
        int32_t rows = 0;
        // The load stops at a failure and says so: the tables after it stay empty.
        if (copy_table(bulk, false, wdatabase, directory, table, &rows) != 0) {
          rc = 1;
          break;
        }
      }
      bulk->Release();
    }
  }
  db->Release();
  SetSelectIntoBulkCopy(database, false);
  return rc;
}

int KeloExtractSchema(const char* database, const char* script_path) {
  using namespace sqldmo;
  DumpTransactionLog("tempdb");
  SetTruncateLogOnCheckpoint("tempdb", true);
  Database* db = nullptr;
  if (GetDatabase(database, &db, true) != 0) return 1;
  db->Release();
  sqldmobulk::register_classes();
  void* made = nullptr;
  if (FAILED(CoCreateInstance(CLSID_Transfer, nullptr, CLSCTX_INPROC_SERVER, IID_Transfer, &made)) || !made) {
    AdmReportError("CoCreateInstance Transfer Failed\n");
    return 1;
  }
  auto* transfer = static_cast<Transfer*>(made);
  sqs7adm::AdmState& adm = sqs7adm::adm_state();
  static_assert((SQLDMOScript_Drops | SQLDMOScript_Default | SQLDMOScript_Clustered | SQLDMOScript_ToFileOnly |
                 SQLDMOScript_IncludeIfNotExists | SQLDMOScript_NonClusteredIndexes | SQLDMOScript_IncludeHeaders |
                 SQLDMOScript_OwnerQualify) == 405581);
  transfer->SetScriptType(SQLDMOScript_Drops | SQLDMOScript_Default | SQLDMOScript_Clustered |
                          SQLDMOScript_ToFileOnly | SQLDMOScript_IncludeIfNotExists |
                          SQLDMOScript_NonClusteredIndexes | SQLDMOScript_IncludeHeaders | SQLDMOScript_OwnerQualify);
  transfer->SetCopySchema(true);
  transfer->SetConnection(L"(local)", adm.login.c_str(), adm.password.c_str());
  int rc = 0;
  if (FAILED(transfer->ScriptTransfer(widen(database).c_str(), 1, widen(script_path).c_str()))) {
    AdmReportError("KeloExtractSchema ScriptTransfer failed");
    report_bulk_failure(transfer->error_text());
    rc = 1;
  }
  transfer->Release();
  return rc;
}

int RebuildDatabase(const char* database, const char* script_directory, const char* data_directory,
                    const char* script_name) {
  if (RunAdmScript(database, script_directory, script_name, ADM_DROP_TABLES, false) != 0 ||
      RunAdmScript(database, script_directory, script_name, ADM_CREATE_TABLES, false) != 0)
    return 1;
  SetSelectIntoBulkCopy(database, true);
  int rc = ImportDatabaseTables(database, data_directory);
  if (rc == 0) rc = RunAdmScript(database, script_directory, script_name, ADM_CLUSTERED_INDEXES, false);
  if (rc == 0) rc = RunAdmScript(database, script_directory, script_name, ADM_NONCLUSTERED_INDEXES, false);
  SetSelectIntoBulkCopy(database, false);
  return rc == 0 ? 0 : 1;
}
