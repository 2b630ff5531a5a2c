// The exception family: each class's SQLSTATE, native number and the
// database layer's text of that number; SQLExKDBError's state table.
#include <gtest/gtest.h>

#include <string>

#include "db/lib/sql/Exception/sql_exception.h"
#include "general/lib/al_1/env/al_dberr.h"

namespace {

// The exception is held by value as the base class, so a derived one put into the table is sliced
// to its SQLSTATE, native number and message. That is enough for the checks here, since the family
// keeps these three in SQLException; the position of a syntax error is cut off.
struct Case {
  const char* what;
  SQLException ex;
  const char* state;
  int32_t native;
  const char* text;  // kdberrorstr(native)
};

// Copies the table's exceptions and compares their codes, then checks messages and the syntax
// position apart.
TEST(SQLException, ClassesCarryTheirCodes) {
  SQLString m("message");
  // A null text leaves out the kdberrorstr comparison for that row. The last row shows the limit
  // of SetState, which copies at most five characters: "ABCDEFG" is kept as "ABCDE" and stays
  // terminated.
  Case cases[] = {
      {"state only", SQLException("HY000"), "HY000", 304, "General SQL error"},
      {"state, native", SQLException("23000", 205), "23000", 205, "Out of range"},
      {"cardinality", SQLExCardinalityViolation(), "21000", 310, "SQL: Cardinality violation"},
      {"datetime", SQLExDEDatetimeFieldOverflow(), "22008", 205, "Out of range"},
      {"division", SQLExDEDivisionByZero(), "22012", 306, "SQL: Division by zero"},
      {"truncation", SQLExDEStringDataRightTruncation(), "22001", 307, "SQL: String truncation"},
      {"substring", SQLExDESubstringError(), "22011", 309, "SQL: Substring error"},
      {"file io", SQLExFileIOError(m), "QP020", 311, "SQL: File IO error"},
      {"parameter", SQLExInvalidParameterType(), "QP010", 312, "SQL: Invalid parameter type"},
      {"syntax", SQLExSyntaxError("42I01", m, 7), "42I01", 302, "SQL syntax not correct"},
      {"kdb 306", SQLExKDBError(306), "22012", 306, "SQL: Division by zero"},
      {"kdb 307", SQLExKDBError(307), "22001", 307, "SQL: String truncation"},
      {"kdb 308", SQLExKDBError(308), "QP999", 308, "SQL: Index outside dimensions of array"},
      {"kdb 309", SQLExKDBError(309), "22011", 309, "SQL: Substring error"},
      {"kdb 310", SQLExKDBError(310), "21000", 310, "SQL: Cardinality violation"},
      {"kdb 1802 (DBMS numeric overflow)", SQLExKDBError(1802, m), "22003", 1802, nullptr},
      {"kdb 9115 (SQL Server arithmetic overflow)", SQLExKDBError(9115, m), "22003", 9115, nullptr},
      {"kdb 9116 (another SQL Server error)", SQLExKDBError(9116), "QP999", 9116, nullptr},
      {"kdb 505", SQLExKDBError(505, m), "QP999", 505, "No server specified in tabledef or server cannot be started"},
      {"long state", SQLException("ABCDEFG", 1), "ABCDE", 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLException copy(c.ex);  // thrown by value: the copy keeps every field
    EXPECT_STREQ(copy.GetSQLState(), c.state);
    EXPECT_EQ(copy.GetKDBError(), c.native);
    if (c.text) {
      EXPECT_STREQ(kdberrorstr(c.native), c.text);
    }
  }
  EXPECT_STREQ(SQLExFileIOError(m).GetMessageText(), "message");
  EXPECT_STREQ(SQLException("HY000").GetMessageText(), "");
  // Asked of the full SQLExSyntaxError, because the sliced copy in the table has no position left.
  EXPECT_EQ(SQLExSyntaxError("42I01", m, 7).GetPosition(), 7);
}

// The handler takes a reference, so the thrown object is neither copied nor sliced, and a catch of
// the base is enough to read the state and message set by the derived class.
TEST(SQLException, CaughtThroughItsBase) {
  try {
    throw SQLExDEDivisionByZero(SQLString("x / 0"));
  } catch (const SQLException& e) {
    EXPECT_STREQ(e.GetSQLState(), "22012");
    EXPECT_STREQ(e.GetMessageText(), "x / 0");
  }
}

}  // namespace
