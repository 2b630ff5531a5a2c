// Error texts: every listed database error number with its text (the first
// of two rows of a number wins), the ranges of the system's own codes, the
// names with the numbers and texts other layers rely on, the built texts,
// run-time library error texts against Python's os.strerror, and system
// error codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "general/lib/al_1/env/al_dberr.h"
#include "test/support/kse_test.h"

namespace {

struct Row {
  int code;
  const char* text;
};

// The rows of the error list, in its order.
const Row kListed[] = {
#define LISTED_ROW(NAME, CODE, TEXT) {CODE, TEXT},
    KDB_ERRORS(LISTED_ROW)
#undef LISTED_ROW
};

// Each listed code gives the text of its first row; a code listed without
// a text names its number.
TEST(DbErrorTexts, EveryListedNumberGivesItsFirstText) {
  std::map<int, const char*> first;
  int texts = 0;
  for (const Row& row : kListed) {
    if (!row.text) continue;
    ++texts;
    first.emplace(row.code, row.text);  // keeps the first row
  }
  EXPECT_EQ(texts, 83);          // the rows of the text table
  ASSERT_EQ(first.size(), 81u);  // 600 and 850 twice
  for (const auto& [code, text] : first) EXPECT_STREQ(kdberrorstr(code), text) << code;
  EXPECT_STREQ(kdberrorstr(600), "E_KDB_REFERENCE_START");
  EXPECT_STREQ(kdberrorstr(850), "E_KDB_FATAL_START");
  EXPECT_STREQ(kdberrorstr(111), "No record found");
  for (const Row& row : kListed) {
    if (row.text || first.count(row.code)) continue;
    EXPECT_EQ(kdberrorstr(row.code), "kdb_errno " + std::to_string(row.code));
  }
}

// The system's own codes lie in 1 to 1000; each of its ranges (table
// access, transactions and locks, audit, SQL, configuration, client and
// driver, references, locale, fatal) begins and ends with a code that has
// a text.
TEST(DbErrorTexts, RangesOfTheSystemsOwnCodes) {
  for (const Row& row : kListed) {
    EXPECT_GE(row.code, 1);
    EXPECT_LE(row.code, 1000);
    if (row.text) {
      EXPECT_GT(std::strlen(row.text), 0u) << row.code;
    }
  }
  const std::pair<int, int> ranges[] = {{100, 113}, {201, 215}, {251, 254}, {301, 313}, {401, 402},
                                        {501, 540}, {600, 649}, {700, 700}, {850, 899}};
  for (const auto& [low, high] : ranges) {
    for (int code : {low, high}) {
      EXPECT_NE(std::string(kdberrorstr(code)).rfind("kdb_errno ", 0), 0u) << code << " has no text";
    }
  }
}

// The names the layers set and test, with the numbers and texts the SQL
// engine, the drivers, the compiler and the tools rely on.
TEST(DbErrorTexts, NamesHaveTheNumbersAndTextsTheLayersRelyOn) {
  struct Case {
    int32_t name;
    int code;
    const char* text;
  } cases[] = {
      {KDB_E_DUPLICATE, 100, "Duplicate value"},
      {KDB_E_ILLEGAL_KEY, 103, "Illegal key description"},
      {KDB_E_LOCKED, 107, "Record is locked"},
      {KDB_E_KEY_EXISTS, 108, "Key already exists"},
      {KDB_E_END_OF_FILE, 110, "End of file reached"},
      {KDB_E_NOT_FOUND, 111, "No record found"},
      {KDB_E_TABLE_LOCKED, 113, "Table is locked"},
      {KDB_E_OUT_OF_RANGE, 205, "Out of range"},
      {KDB_E_COMPANY_MAPPING, 214, "Unallowed operation for mapping company numbers"},
      {KDB_E_ILLEGAL_STATE, 215, "Illegal state"},
      {KDB_E_ROLE_FILE, 217, "Role file corrupt"},
      {KDB_E_QUERY, 301, "Query not correct"},
      {KDB_E_SQL_SYNTAX, 302, "SQL syntax not correct"},
      {KDB_E_SQL, 304, "General SQL error"},
      {KDB_E_SQL_DIVISION, 306, "SQL: Division by zero"},
      {KDB_E_SQL_TRUNCATION, 307, "SQL: String truncation"},
      {KDB_E_SQL_INDEX, 308, "SQL: Index outside dimensions of array"},
      {KDB_E_SQL_SUBSTRING, 309, "SQL: Substring error"},
      {KDB_E_SQL_CARDINALITY, 310, "SQL: Cardinality violation"},
      {KDB_E_SQL_FILE_IO, 311, "SQL: File IO error"},
      {KDB_E_SQL_PARAMETER_TYPE, 312, "SQL: Invalid parameter type"},
      {KDB_E_QUERY_TIMEOUT, 313, "Query time out error"},
      {KDB_E_SQL_HANDLE, 314, "kdb_errno 314"},
      {KDB_E_MEMORY, 501, "Memory error"},
      {KDB_E_NO_SERVER, 505, "No server specified in tabledef or server cannot be started"},
      {KDB_E_NO_TABLE, 506, "Table does not exist"},
      {KDB_E_TABLE_EXISTS, 507, "Table already exists"},
      {KDB_E_BAD_CURSOR, 509, "Bad memory cursor; bad table pointer specified"},
      {KDB_E_DATABASE_NOT_ON, 510, "Database not on"},
      {KDB_E_CORRUPT_DD, 512, "Corrupted data dictionary"},
      {KDB_E_NO_DD, 513, "Data dictionary not found"},
      {KDB_E_SECURITY, 514, "Security error; probably no permission"},
      {KDB_E_BUFFERED_UPDATE, 520, "Error during buffered updates"},
      {KDB_E_CONNECTION_LOST, 522, "Database driver lost connection to the database"},
      {KDB_E_REFERENCE_MISSING, 606, "Reference does not exist"},
      {KDB_E_ABORTED, 850, "E_KDB_FATAL_START"},  // the range marker's row comes first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, c.code) << c.text;
    EXPECT_STREQ(kdberrorstr(c.name), c.text) << c.code;
  }
  EXPECT_EQ(KDB_E_REFERENCE, KDB_E_REFERENCE_START);
  EXPECT_EQ(KDB_E_ABORTED, KDB_E_FATAL_START);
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
