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

// The texts of KDB_ERRORS in its order, ending with code 0; a row without
// a text is passed over.
const DbErrorText kDbErrorTexts[] = {
#define KDB_ERROR_TEXT(NAME, CODE, TEXT) {CODE, TEXT},
    KDB_ERRORS(KDB_ERROR_TEXT)
#undef KDB_ERROR_TEXT
    {0, nullptr},
};

char built_text[64];

}  // namespace

const char* kdberrorstr(int32_t code) {
  if (code == 0) return "";
  if (code > KDB_E_DBMS_BASE) {
    std::snprintf(built_text, sizeof built_text, "database error %d", static_cast<int>(code - KDB_E_DBMS_BASE));
    return built_text;
  }
  for (const DbErrorText* row = kDbErrorTexts; row->code != 0; ++row)
    if (row->code == code && row->text) return row->text;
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
