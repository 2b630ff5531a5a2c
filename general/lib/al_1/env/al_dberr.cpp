// Error texts of database error numbers, run-time library error numbers and
// system error codes.
#include "general/lib/al_1/env/al_dberr.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int32_t kdb_errno = 0;

namespace {

struct DbErrorText {
  int32_t code;
  const char* text;
};

// Searched from the top; the first row of a code wins, so the range markers
// at 600 and 850 shadow the texts that follow them. Ends with code 0.
const DbErrorText kDbErrorTexts[] = {
    {100, "Duplicate value"},
    {101, "Table is not open"},
    {102, "Illegal argument"},
    {103, "Illegal key description"},
    {106, "Table is not exclusively locked"},
    {107, "Record is locked"},
    {108, "Key already exists"},
    {110, "End of file reached"},
    {111, "No record found"},
    {112, "No current record"},
    {113, "Table is locked"},
    {201, "Record changed after delayed lock"},
    {202, "Database is locked"},
    {203, "Action not allowed within transaction"},
    {204, "Transaction is read only"},
    {205, "Out of range"},
    {206, "Record is not locked"},
    {207, "Error of audit trailer"},
    {208, "Permission denied"},
    {209, "Error on mirroring databases"},
    {210, "Record is locked in mirrored database"},
    {213, "Transaction is started but not updated"},
    {214, "Unallowed operation for mapping company numbers"},
    {215, "Illegal state"},
    {251, "The audit server setup is not correct"},
    {252, "An audit file is corrupt"},
    {253, "Audit file is locked by another user"},
    {254, "Commit transaction has failed in the audit server"},
    {301, "Query not correct"},
    {302, "SQL syntax not correct"},
    {303, "Reference in query not found"},
    {304, "General SQL error"},
    {305, "Wrong row returned"},
    {401, "A configuration file is corrupt"},
    {402, "Configuration error detected"},
    {306, "SQL: Division by zero"},
    {307, "SQL: String truncation"},
    {308, "SQL: Index outside dimensions of array"},
    {309, "SQL: Substring error"},
    {310, "SQL: Cardinality violation"},
    {311, "SQL: File IO error"},
    {312, "SQL: Invalid parameter type"},
    {313, "Query time out error"},
    {501, "Memory error"},
    {502, "Already logged on"},
    {503, "Illegal address"},
    {504, "Undefined column"},
    {505, "No server specified in tabledef or server cannot be started"},
    {506, "Table does not exist"},
    {507, "Table already exists"},
    {508, "Not logged on to a database"},
    {509, "Bad memory cursor; bad table pointer specified"},
    {510, "Database not on"},
    {511, "Version of client versus server not correct"},
    {512, "Corrupted data dictionary"},
    {217, "Role file corrupt"},
    {513, "Data dictionary not found"},
    {514, "Security error; probably no permission"},
    {525, "No resource available"},
    {516, "Error during making/filling rollback segments; probably disk full"},
    {517, "General error for delayed locking"},
    {518, "Invalid session code specified"},
    {519, "No company number specified or illegal company number"},
    {520, "Error during buffered updates"},
    {521, "Shared memory not loaded"},
    {522, "Database driver lost connection to the database"},
    {523, "Database full, please contact your system administrator"},
    {540, "Database logon denied, please contact your system administrator"},
    {600, "E_KDB_REFERENCE_START"},
    {600, "General reference error"},
    {601, "Reference table is locked"},
    {602, "Reference is not defined"},
    {604, "Cannot update reference"},
    {605, "Cannot delete record, because reference exists"},
    {606, "Reference does not exist"},
    {607, "Reference table not found"},
    {608, "No reference counter present"},
    {609, "Error when updating reference counter"},
    {649, "E_KDB_REFERENCE_END"},
    {700, "Error when setting locale"},
    {850, "E_KDB_FATAL_START"},
    {850, "Current transaction is aborted"},
    {899, "E_KDB_FATAL_END"},
    {0, nullptr},
};

char built_text[64];

}  // namespace

const char* kdberrorstr(int32_t code) {
  if (code == 0) return "";
  if (code > 1000) {
    std::snprintf(built_text, sizeof built_text, "database error %d", static_cast<int>(code - 1000));
    return built_text;
  }
  for (const DbErrorText* row = kDbErrorTexts; row->code != 0; ++row)
    if (row->code == code) return row->text;
  std::snprintf(built_text, sizeof built_text, "kdb_errno %d", static_cast<int>(code));
  return built_text;
}

const char* errorstr() {
  static char buffer[64];
  int saved = errno;
  // strerrordesc_np gives null for a number the library has no text for,
  // where strerror would make up "Unknown error %d".
  const char* text = strerrordesc_np(saved);
  if (text == nullptr) {
    std::snprintf(buffer, sizeof buffer, "Error %d", saved);
    text = buffer;
  }
  errno = saved;
  return text;
}

namespace {

// This platform has no message table for system error codes. The codes that
// the system's own platform stand-ins report are listed with their usual
// texts; every other code has none.
const DbErrorText kSystemTexts[] = {
    {0, "The operation completed successfully."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {183, "Cannot create a file when that file already exists."},
    {231, "All pipe instances are busy."},
    {232, "The pipe is being closed."},
    {233, "No process is on the other end of the pipe."},
};

}  // namespace

const char* GetErrorText(uint32_t code, char* buffer, size_t size) {
  static char own[256];
  if (buffer == nullptr) {
    buffer = own;
    size = sizeof own;
  }
  if (size == 0) return buffer;
  buffer[0] = '\0';
  for (const DbErrorText& row : kSystemTexts) {
    if (static_cast<uint32_t>(row.code) != code) continue;
    std::snprintf(buffer, size, "%s", row.text);
    break;
  }
  return buffer;
}
