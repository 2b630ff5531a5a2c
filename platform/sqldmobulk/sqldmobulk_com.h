// The SQL-DMO classes BulkCopy and Transfer, served to the stand-in's
// CoCreateInstance once register_classes has run. A copy or a script logs
// on by itself (SetConnection): the stand-in's SQLServer connection is an
// ODBC one, which carries no COPY. A failure gives a SQL-DMO error result
// and keeps its text for error_text().
#pragma once

#include <cstdint>
#include <string>

#include "platform/sqldmo/sqldmo.h"
#include "platform/sqldmobulk/sqldmobulk.h"

namespace sqldmo {

// Data file types; only the native one is served.
inline constexpr int32_t SQLDMODataFile_NativeFormat = 4;

class BulkCopy : public Object {
 public:
  HRESULT SetDataFilePath(const wchar_t* path);
  HRESULT SetErrorFilePath(const wchar_t* path);
  HRESULT SetLogFilePath(const wchar_t* path);
  HRESULT SetDataFileType(int32_t type);
  HRESULT SetUseExistingConnection(bool on);
  HRESULT SetImportRowsPerBatch(int32_t rows);
  HRESULT SetConnection(const wchar_t* server, const wchar_t* login, const wchar_t* password);
  // dbo.<table> of the database to the data file and back; the rows copied.
  HRESULT ExportData(const wchar_t* database, const wchar_t* table, int32_t* rows);
  HRESULT ImportData(const wchar_t* database, const wchar_t* table, int32_t* rows);
  const std::string& error_text() const { return error_; }

  BulkCopy();
  ~BulkCopy() override;

 private:
  HRESULT session_for(const std::wstring& database);
  HRESULT copy(bool out, const wchar_t* database, const wchar_t* table, int32_t* rows);
  HRESULT failed(const std::string& text);
  void log(const std::string& path, const std::string& line);
  std::wstring data_file_, error_file_, log_file_;
  int32_t type_ = SQLDMODataFile_NativeFormat;
  int32_t rows_per_batch_ = 0;  // a load is one batch: COPY takes the file whole
  bool existing_connection_ = false;
  sqldmobulk::Target target_;
  std::wstring session_database_;
  sqldmobulk::Session session_;
  std::string error_;
};

// Script types (flags) of a Transfer.
enum : int32_t {
  SQLDMOScript_Drops = 1,
  SQLDMOScript_ObjectPermissions = 2,
  SQLDMOScript_Default = 4,  // the object itself
  SQLDMOScript_Clustered = 8,
  SQLDMOScript_ToFileOnly = 64,
  SQLDMOScript_IncludeIfNotExists = 4096,
  SQLDMOScript_NonClusteredIndexes = 8192,
  SQLDMOScript_IncludeHeaders = 131072,
  SQLDMOScript_OwnerQualify = 262144,
};

class Transfer : public Object {
 public:
  HRESULT SetScriptType(int32_t type);
  HRESULT SetCopySchema(bool on);
  HRESULT SetConnection(const wchar_t* server, const wchar_t* login, const wchar_t* password);
  // Writes the script of the database's tables of dbo and their indexes to
  // path (mode 1: one file, replaced), each statement ended by a line "GO".
  HRESULT ScriptTransfer(const wchar_t* database, int32_t mode, const wchar_t* path);
  const std::string& error_text() const { return error_; }

  Transfer();
  ~Transfer() override;

 private:
  HRESULT failed(const std::string& text);
  int32_t type_ = 0;
  bool copy_schema_ = false;
  sqldmobulk::Target target_;
  std::string error_;
};

}  // namespace sqldmo

namespace sqldmobulk {
// Makes BulkCopy and Transfer known to CoCreateInstance (once).
void register_classes();
}  // namespace sqldmobulk
