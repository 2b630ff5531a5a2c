// One string order wherever a query runs: the same rows sorted, reduced to
// MIN and MAX and cut by a range on the client (the executor over an
// in-memory table) and pushed down through the DB2 call-level interface to
// the test cluster, whose database orders by the stored bytes as DB2's
// identity collating sequence does. The texts hold bytes whose order by the
// text layer's weights differs from their byte order: accented letters,
// the signs 215 and 247, bytes 0x80 to 0xFF, control characters.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "general/lib/al_1/env/al_env.h"
#include "platform/db2cli/db2cli.h"
#include "test/support/kse_test.h"

namespace sql_rsorder_test {

using namespace sqlrs_test;
using namespace db2cli;

namespace {

constexpr int kWidth = 4;  // CHAR(4)

const SQLCHAR* T(const std::string& s) { return reinterpret_cast<const SQLCHAR*>(s.c_str()); }

// Texts of the full column width that end in a character other than a
// blank: PostgreSQL's CHAR(n) drops trailing blanks before it compares and
// puts a text before every longer one it begins, where DB2 (and the
// client) pad the shorter text with blanks, so that a control character
// after the common part sorts below the end; texts of one length without
// trailing blanks compare alike in all three.
std::vector<std::string> Texts(int count) {
  const std::string alphabet = std::string("\x01\x1f", 2) + "AaBfz~\x7f\x80\x9b\xa0\xc0\xc9\xd7\xe9\xf7\xf8\xff";
  std::mt19937 rng(20261218);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string t;
    for (int j = 0; j < kWidth; ++j) t += (j > 0 && j < kWidth - 1 && pick(rng) % 5 == 0) ? ' ' : alphabet[pick(rng)];
    out.push_back(t);
  }
  return out;
}

class StringOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    sql_dbc_fixture::reset();
    al_env_forget();
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocConnect(env, &conn), SQL_SUCCESS);
    ASSERT_EQ(SQLConnect(conn, T("kgrp"), SQL_NTS, T("kuser1"), SQL_NTS, T(pg.password), SQL_NTS), SQL_SUCCESS)
        << Error(0);
    SQLSetConnectOption(conn, SQL_AUTOCOMMIT, 0);

    texts = Texts(300);
    table = std::make_shared<Table>("ord_chr", std::vector<Column>{{"c", SQL_STRING, kWidth}});
    Exec("DROP TABLE IF EXISTS kgrp.ord_chr");
    Exec("CREATE TABLE kgrp.ord_chr (c CHAR(4))");
    // Bound as the DB2 driver binds a text column: CHAR of the column's width.
    SQLHSTMT s = 0;
    ASSERT_EQ(SQLAllocStmt(conn, &s), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(s, T("INSERT INTO kgrp.ord_chr VALUES (?)"), SQL_NTS), SQL_SUCCESS) << Error(s);
    char value[kWidth];
    SQLLEN length = kWidth;
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, kWidth, 0, value, kWidth, &length),
              SQL_SUCCESS);
    for (const std::string& t : texts) {
      t.copy(value, kWidth);
      ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << Error(s);
      table->rows.push_back({Str(t)});
    }
    SQLFreeStmt(s, SQL_DROP);
    ASSERT_EQ(SQLTransact(env, conn, SQL_COMMIT), SQL_SUCCESS);
  }
  void TearDown() override {
    if (conn) {
      SQLTransact(env, conn, SQL_ROLLBACK);
      SQLDisconnect(conn);
      SQLFreeConnect(conn);
    }
    if (env) SQLFreeEnv(env);
    al_env_forget();
  }

  std::string Error(SQLHSTMT s) {
    SQLCHAR state[6] = {0}, text[1025] = {0};
    SQLINTEGER code = 0;
    SQLSMALLINT n = 0;
    SQLError(0, s ? 0 : conn, s, state, &code, text, sizeof text, &n);
    return reinterpret_cast<char*>(text);
  }
  void Exec(const std::string& sql) {
    SQLHSTMT s = 0;
    ASSERT_EQ(SQLAllocStmt(conn, &s), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(s, T(sql), SQL_NTS), SQL_SUCCESS) << sql << ": " << Error(s);
    SQLFreeStmt(s, SQL_DROP);
  }
  // The rows of a pushed-down query of text columns, each column as its
  // stored bytes up to the width (a null as "NULL"), joined by "|";
  // params are bound as CHAR(4).
  std::vector<std::string> Pushed(const std::string& sql, int columns, std::vector<std::string> params = {}) {
    std::vector<std::string> rows;
    SQLHSTMT s = 0;
    EXPECT_EQ(SQLAllocStmt(conn, &s), SQL_SUCCESS);
    SQLLEN param_length = kWidth;
    for (size_t i = 0; i < params.size(); ++i)
      EXPECT_EQ(SQLBindParameter(s, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, kWidth,
                                 0, params[i].data(), kWidth, &param_length),
                SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(s, T(sql), SQL_NTS), SQL_SUCCESS) << sql << ": " << Error(s);
    std::vector<std::string> out(static_cast<size_t>(columns), std::string(kWidth, '\0'));
    std::vector<SQLLEN> lengths(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i)
      SQLBindCol(s, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, out[static_cast<size_t>(i)].data(), kWidth,
                 &lengths[static_cast<size_t>(i)]);
    SQLRETURN r;
    while ((r = SQLFetch(s)) == SQL_SUCCESS) {
      std::string row;
      for (size_t i = 0; i < out.size(); ++i)
        row += (i ? "|" : "") + (lengths[i] < 0 ? std::string("NULL") : out[i].substr(0, static_cast<size_t>(lengths[i])));
      rows.push_back(row);
    }
    EXPECT_EQ(r, SQL_NO_DATA_FOUND) << Error(s);
    SQLFreeStmt(s, SQL_DROP);
    return rows;
  }
  std::vector<std::string> OnClient(SQLRSPtr tree) {
    SQLRSPtr root = SQLRowSource::OptimizeRS(std::move(tree));
    return Rows(root.get());
  }
  SQLRSPtr Sorted(SQLSortDir direction) {
    auto specs = std::make_unique<SQLSortSpecList>();
    specs->Append(SQLSortSpec{0, direction});
    return std::make_unique<SQLRSSort>(std::make_unique<MemFetch>(table), std::move(specs));
  }

  ksetest::TempDir tmp{"sqlorder"};
  ksetest::ScopedEnv tmp_env{"KSE_TMP", tmp.path()};
  SQLHENV env = 0;
  SQLHDBC conn = 0;
  std::vector<std::string> texts;
  std::shared_ptr<Table> table;
};

TEST_F(StringOrder, SortMinMaxAndRangeAgreeWithTheDatabase) {
  // ORDER BY both ways
  std::vector<std::string> asc = Pushed("SELECT c FROM kgrp.ord_chr ORDER BY c", 1);
  ASSERT_EQ(asc.size(), texts.size());
  EXPECT_EQ(OnClient(Sorted(SQLSortAscending)), asc);
  EXPECT_EQ(OnClient(Sorted(SQLSortDescending)), Pushed("SELECT c FROM kgrp.ord_chr ORDER BY c DESC", 1));

  // MIN and MAX
  auto specs = std::make_unique<SQLGroupSpecList>();
  specs->Append(SQLGroupSpec{0, SQLGroupSpec::SetFunction, SQLSetFuncMin});
  specs->Append(SQLGroupSpec{0, SQLGroupSpec::SetFunction, SQLSetFuncMax});
  EXPECT_EQ(OnClient(std::make_unique<SQLRSGroup>(std::make_unique<MemFetch>(table), std::make_unique<intList>(),
                                                  std::move(specs))),
            Pushed("SELECT MIN(c), MAX(c) FROM kgrp.ord_chr", 2));

  // Ranges whose bounds fall between bytes the weights order otherwise:
  // above "B" but at most four division signs (the highest character by
  // weight, not by byte), and above A-grave up to the multiplication sign.
  // The bounds, like the texts, end in a character other than a blank.
  struct Range {
    std::string low, high;
  } ranges[] = {{"B\xc0zz", "\xf7\xf7\xf7\xf7"}, {"\xc0\x01\x01\x01", "\xd7\xff\xff\xff"}, {"z\x01\x01\x01", "\x9b\xa0\xa0\xa0"}};
  for (const Range& r : ranges) {
    auto low = std::make_unique<SQLRSSCComparison>(Ref(0, table->Descriptor(0)), SQLRSSC_GREATER_THAN,
                                                   std::make_unique<SQLRSSCStringConst>(r.low.data(), kWidth));
    auto high = std::make_unique<SQLRSSCComparison>(Ref(0, table->Descriptor(0)), SQLRSSC_LESS_THAN_OR_EQUAL,
                                                    std::make_unique<SQLRSSCStringConst>(r.high.data(), kWidth));
    auto sort = std::make_unique<SQLSortSpecList>();
    sort->Append(SQLSortSpec{0, SQLSortAscending});
    std::vector<std::string> mine = OnClient(std::make_unique<SQLRSSort>(
        std::make_unique<SQLRSFilter>(std::make_unique<MemFetch>(table),
                                      std::make_unique<SQLRSSCAnd>(std::move(low), std::move(high))),
        std::move(sort)));
    std::vector<std::string> theirs =
        Pushed("SELECT c FROM kgrp.ord_chr WHERE c > ? AND c <= ? ORDER BY c", 1, {r.low, r.high});
    EXPECT_EQ(mine, theirs) << "range " << r.low << " .. " << r.high;
    EXPECT_FALSE(theirs.empty());
  }
}

}  // namespace

}  // namespace sql_rsorder_test
