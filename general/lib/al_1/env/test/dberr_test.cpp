// Error texts: every database error number with its documented text (the
// first of two rows of a number wins), the built texts, run-time library
// error texts against Python's os.strerror, and system error codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "general/lib/al_1/env/al_dberr.h"
#include "test/support/kse_test.h"

namespace {

struct Row {
  int code;
  const char* text;
};

// The documented rows, in their order.
const Row kDocumented[] = {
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
};

TEST(DbErrorTexts, EveryListedNumberGivesItsFirstText) {
  std::map<int, std::string> first;
  for (const Row& row : kDocumented) first.emplace(row.code, row.text);  // keeps the first row
  ASSERT_EQ(first.size(), 81u);                                          // 83 rows, 600 and 850 twice
  for (const auto& [code, text] : first) EXPECT_STREQ(kdberrorstr(code), text.c_str()) << code;
  EXPECT_STREQ(kdberrorstr(600), "E_KDB_REFERENCE_START");
  EXPECT_STREQ(kdberrorstr(850), "E_KDB_FATAL_START");
  EXPECT_STREQ(kdberrorstr(111), "No record found");
}

TEST(DbErrorTexts, BuiltTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, ""},
      {1107, "database error 107"},
      {1001, "database error 1"},
      {1000, "kdb_errno 1000"},  // the system's own range ends at 1000
      {104, "kdb_errno 104"},
      {999, "kdb_errno 999"},
      {1, "kdb_errno 1"},
      {-5, "kdb_errno -5"},
      {INT32_MAX, "database error 2147482647"},
      {INT32_MIN, "kdb_errno -2147483648"},
  };
  // An unlisted code names itself, whatever kdb_errno holds.
  kdb_errno = 217;
  for (const Case& c : cases) EXPECT_STREQ(kdberrorstr(c.code), c.text) << c.code;
  kdb_errno = 0;
}

TEST(DbErrorTexts, BuiltTextIsOverwrittenByTheNextCall) {
  const char* a = kdberrorstr(1005);
  EXPECT_STREQ(a, "database error 5");
  kdberrorstr(4);
  EXPECT_STREQ(a, "kdb_errno 4");
}

// Texts of os.strerror for errno 1..133 ("" where Python has none).
std::map<int, std::string> python_texts() {
  std::map<int, std::string> texts;
  std::istringstream lines(
      ksetest::run_program({"python3", "-c", "import os\nfor i in range(1, 134): print(i, os.strerror(i))"}).out);
  for (std::string line; std::getline(lines, line);) {
    int n = 0;
    int offset = 0;
    if (std::sscanf(line.c_str(), "%d %n", &n, &offset) != 1) continue;
    std::string text = line.substr(static_cast<size_t>(offset));
    texts[n] = text.rfind("Unknown error", 0) == 0 ? "" : text;
  }
  return texts;
}

TEST(RuntimeErrorTexts, MatchPythonAndKeepErrno) {
  std::map<int, std::string> expected = python_texts();
  ASSERT_EQ(expected.size(), 133u) << "python3 is needed";
  for (const auto& [code, text] : expected) {
    errno = code;
    std::string got = errorstr();
    EXPECT_EQ(errno, code);
    EXPECT_EQ(got, text.empty() ? "Error " + std::to_string(code) : text) << code;
  }
  errno = 9999;
  EXPECT_STREQ(errorstr(), "Error 9999");
  EXPECT_EQ(errno, 9999);
}

TEST(SystemErrorTexts, KnownUnknownAndBuffers) {
  char buffer[64];
  EXPECT_STREQ(GetErrorText(2, buffer, sizeof buffer), "The system cannot find the file specified.");
  EXPECT_STREQ(GetErrorText(123456, buffer, sizeof buffer), "");
  EXPECT_STREQ(GetErrorText(0xFFFFFFFFu, buffer, sizeof buffer), "");
  // Cut to the buffer, terminated.
  char small[8];
  std::memset(small, 'x', sizeof small);
  EXPECT_STREQ(GetErrorText(5, small, sizeof small), "Access ");
  // Without a buffer: one of 256 bytes, overwritten by the next call.
  const char* own = GetErrorText(33, nullptr, 0);
  EXPECT_STREQ(own, "The process cannot access the file because another process has locked a portion of the file.");
  EXPECT_STREQ(GetErrorText(999999, nullptr, 0), "");
  EXPECT_STREQ(own, "");
}

}  // namespace
