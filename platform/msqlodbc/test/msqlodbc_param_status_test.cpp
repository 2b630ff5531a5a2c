// The SQL Server ODBC stand-in's account of a parameter set: a status for
// each row (success, success with information, error, unused) and the row
// number of each diagnostic record.
#include "platform/msqlodbc/test/msqlodbc_fixture.h"

#include <vector>

namespace msqlodbc_test {
namespace {

SQLLEN row_of_record(SQLHSTMT s, SQLSMALLINT n) {
  SQLLEN row = 12345;
  if (SQLGetDiagField(SQL_HANDLE_STMT, s, n, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr) != SQL_SUCCESS) return 12345;
  return row;
}

// A prepared insert of (k, v) for `v.size()` rows, k from 1, with the
// status array and the processed-rows counter set.
struct StatusSet {
  std::vector<SQLINTEGER> k, v;
  std::vector<SQLLEN> kind, vind;
  std::vector<SQLUSMALLINT> status;
  SQLULEN processed = 0;

  StatusSet(SQLHSTMT s, const std::string& table, const std::vector<SQLINTEGER>& values)
      : k(values.size()), v(values), kind(values.size(), 0), vind(values.size(), 0), status(values.size(), 99) {
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<SQLINTEGER>(i + 1);
    EXPECT_EQ(SQLPrepare(s, T(("INSERT INTO " + table + " VALUES (?, ?)").c_str()), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, k.data(), 4, kind.data()),
              SQL_SUCCESS);
    EXPECT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, v.data(), 4, vind.data()),
              SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(values.size()), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0), SQL_SUCCESS);
  }
};

// The statuses of rows [from, to) (from 1) are all `want`.
::testing::AssertionResult rows_are(const std::vector<SQLUSMALLINT>& status, size_t from, size_t to,
                                    SQLUSMALLINT want) {
  for (size_t r = from; r < to; ++r)
    if (status[r - 1] != want)
      return ::testing::AssertionFailure() << "row " << r << " has status " << status[r - 1] << ", not " << want;
  return ::testing::AssertionSuccess();
}

// A set failing in its first, a middle or its last row: that row's status
// is an error and its record names it; every other row went in.
TEST_F(Msql, FailingRowOfAParameterSetIsNamedByItsStatusAndItsRecord) {
  table("tpr", "k int PRIMARY KEY, v int CHECK (v < 100)");
  const struct {
    const char* name;
    size_t rows, failing;  // failing: from 1
  } cases[] = {{"first", 5, 1}, {"middle", 5, 3}, {"last", 5, 5}, {"middle of many blocks", 2500, 1777}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    must("DELETE FROM tpr");
    std::vector<SQLINTEGER> values(c.rows, 1);
    values[c.failing - 1] = 500;
    SQLHSTMT s = stmt();
    StatusSet set(s, "tpr", values);
    EXPECT_EQ(SQLExecute(s), SQL_ERROR);
    EXPECT_EQ(set.processed, c.rows);
    EXPECT_TRUE(rows_are(set.status, 1, c.failing, SQL_PARAM_SUCCESS));
    EXPECT_EQ(set.status[c.failing - 1], SQL_PARAM_ERROR);
    EXPECT_TRUE(rows_are(set.status, c.failing + 1, c.rows + 1, SQL_PARAM_SUCCESS));
    EXPECT_EQ(stmt_error(s, 1).native, 547);
    EXPECT_EQ(row_of_record(s, 1), static_cast<SQLLEN>(c.failing));
    EXPECT_EQ(stmt_error(s, 2).native, 0);  // no second record
    SQLLEN row = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 2, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    commit();
    EXPECT_EQ(mpsql("SELECT count(*) FROM tpr"), std::to_string(c.rows - 1) + "\n");
  }
}

// A row whose insert raises a notice succeeds with information; a failure
// that ends the whole set (the link lost in its second block) fails the
// rows it ran with and leaves the rows after it unused, and the processed
// count stops there. The failures' records come before the information.
TEST_F(Msql, ParameterSetStatusesOfInformationAndOfASetCutShort) {
  table("tpi", "k int PRIMARY KEY, v int CHECK (v < 100)",
        "CREATE FUNCTION dbo.tpi_check() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN\n"
        "  IF NEW.v = 50 THEN RAISE NOTICE 'row % noted', NEW.k; END IF;\n"
        "  IF NEW.v = 66 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF;\n"
        "  RETURN NEW; END$$;\n"
        "CREATE TRIGGER tpi_check BEFORE INSERT ON dbo.tpi FOR EACH ROW EXECUTE FUNCTION dbo.tpi_check();");
  {
    // row 1 gives information, row 2 fails, rows 3 and 4 go in
    SQLHSTMT s = stmt();
    StatusSet set(s, "tpi", {50, 500, 1, 1});
    EXPECT_EQ(SQLExecute(s), SQL_ERROR);
    EXPECT_EQ(set.processed, 4u);
    const SQLUSMALLINT want[] = {SQL_PARAM_SUCCESS_WITH_INFO, SQL_PARAM_ERROR, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS};
    for (size_t r = 0; r < 4; ++r) EXPECT_EQ(set.status[r], want[r]) << "row " << r + 1;
    EXPECT_EQ(stmt_error(s, 1).native, 547);
    EXPECT_EQ(row_of_record(s, 1), 2);
    EXPECT_EQ(stmt_error(s, 2).sqlstate, "01000") << stmt_error(s, 2).message;
    EXPECT_EQ(stmt_error(s, 2).native, 0);
    EXPECT_NE(stmt_error(s, 2).message.find("row 1 noted"), std::string::npos) << stmt_error(s, 2).message;
    EXPECT_EQ(row_of_record(s, 2), 1);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    rollback();
  }
  {
    // 2,500 rows go in blocks of 1,000: the link is lost in the second
    const size_t n = 2500;
    std::vector<SQLINTEGER> values(n, 1);
    values[1499] = 66;
    SQLHSTMT s = stmt();
    StatusSet set(s, "tpi", values);
    EXPECT_EQ(SQLExecute(s), SQL_ERROR);
    EXPECT_EQ(set.processed, 2000u);
    EXPECT_TRUE(rows_are(set.status, 1, 1001, SQL_PARAM_SUCCESS));
    EXPECT_TRUE(rows_are(set.status, 1001, 2001, SQL_PARAM_ERROR));
    EXPECT_TRUE(rows_are(set.status, 2001, n + 1, SQL_PARAM_UNUSED));
    EXPECT_EQ(stmt_error(s, 1).sqlstate, "08S01") << stmt_error(s, 1).message;
    EXPECT_EQ(row_of_record(s, 1), SQL_ROW_NUMBER_UNKNOWN);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

// A statement without parameters names no row; a record of another
// handle kind has none either; only the row number is a field here.
TEST_F(Msql, RecordsOutsideParameterSetsNameNoRow) {
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLExecDirect(s, T("SELECT * FROM tpr_nosuch_table"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(row_of_record(s, 1), SQL_NO_ROW_NUMBER);
  SQLLEN row = 0;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 1, 4 /* native */, &row, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 0, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_ERROR);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  SQLHDBC c = 0;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &c), SQL_SUCCESS);
  EXPECT_NE(SQLDriverConnect(c, nullptr, T("DSN=kmsql_nosuch_source"), SQL_NTS, nullptr, 0, nullptr,
                             SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS);
  row = 0;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, c, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(row, SQL_NO_ROW_NUMBER);
  SQLFreeHandle(SQL_HANDLE_DBC, c);
}

}  // namespace
}  // namespace msqlodbc_test
