// The data-moving operations of the SQL Server administration library:
// export of a database's tables into bulk-copy files and their load, the
// rebuild of a database from isql scripts, the extraction of its schema,
// and the parallel import in which importer processes load tables and
// report each over a named pipe to a thread of the library. They use the
// library's connection, work directory, last error and process start.
// Built paths use "/" where the original put "\".
#pragma once

#include <cstdint>
#include <string>

// The SQL Server client's DB-Library setting AutoAnsiToOem.
inline constexpr char kDBLibKey[] = "SOFTWARE\\Microsoft\\MSSQLServer\\Client\\DB-Lib";
inline constexpr char kAutoAnsiToOem[] = "AutoAnsiToOem";
// Flag bits of SetDBLibAutoAnsiToOem, applied in this order.
enum : int {
  DBLIB_SAVE = 1,      // read the value into the saved copy
  DBLIB_SET_OFF = 2,   // write "OFF"
  DBLIB_RESTORE = 4,   // write the saved copy back
  DBLIB_FLUSH = 8,     // flush the key
  DBLIB_CLOSE = 16,    // close the key
};
// The registry's result of the last step made (0 when all went well).
int SetDBLibAutoAnsiToOem(int flags);

// 1 when the file is empty or did not exist (it is made, owner read and
// write); 0 when it holds something or cannot be opened.
int LogFileIsEmpty(const char* path);

// The isql steps of a rebuild.
enum AdmScriptStep { ADM_DROP_TABLES, ADM_CREATE_TABLES, ADM_CLUSTERED_INDEXES, ADM_NONCLUSTERED_INDEXES };
// Runs the step's script "<script directory>/(local).<script name><suffix>"
// through isql into its log in the work directory: 0 when the log stayed
// empty (or, with no_wait, when isql was started); else 1, the step's
// message naming the log.
int RunAdmScript(const char* database, const char* script_directory, const char* script_name, AdmScriptStep step,
                 bool no_wait);

int ExportDatabaseTables(const char* database, const char* directory);
int ImportDatabaseTables(const char* database, const char* directory);
int RebuildDatabase(const char* database, const char* script_directory, const char* data_directory,
                    const char* script_name);
int KeloExtractSchema(const char* database, const char* script_path);

// The parallel import.
int KeloImport(const char* database, const char* data_directory, int importers, const char* program_directory);
// Each out text at least 32 bytes; 1 when the import ended in "ERROR".
int KeloImportStatus(char* tables_listed, char* tables_reported, char* seconds, char* space, char* status);
int KeloImportEnd();

// A word of a command line as RunProcess splits it again: as it is when it
// is not empty and holds no blank, tab or double quote, else quoted.
std::string adm_command_word(const std::string& text);

// One message of a pipe (at most 1000 bytes): 0, or 1 when it fails.
int ReadPipe(int pipe, std::string* text);
int WritePipe(int pipe, const std::string& text);
