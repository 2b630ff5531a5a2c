// The SQL Server layer's cursor slots on the test cluster: the framework's
// statements (selects by key, inserts, updates, deletes) and a query tree's
// aggregate through open, exec, fetch, break and close, checked against
// psql; the statement handles kept on the break list between executions;
// array fetch and array insert; deadlines; the value logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/qdb/drv/qdb_cursor.h"
#include "db/lib/qp/query/qp_dbplan.h"
#include "db/lib/qp/query/qp_query.h"
#include "db/servers/MSQL/msql_cursor.h"
#include "db/servers/MSQL/test/msql_fixture.h"
#include "db/servers/common/dbms_values.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"
#include "general/lib/hal/hal.h"

namespace msql_cursor_test {

namespace {

using msql_fixture::pg_in_group;
using namespace msqlodbc;

// A dictionary of a table of company 1: k LONG (unique index 1), s SHORT,
// d DOUBLE, str STRING 10, dt DATE; its stored row is 28 bytes.
struct CursorTable {
  dbs_column cols[5] = {};
  dbs_column* ix_parts[1] = {};
  dbs_index ix[1] = {};
  dbs_dd dd = {};
  DbsTable table = {};

  CursorTable(DbsSession* session, const std::string& name) {
    const struct {
      const char* name;
      uint8_t type;
      uint16_t size;
    } defs[] = {{"k", DBS_T_LONG, 4}, {"s", DBS_T_SHORT, 2}, {"d", DBS_T_DOUBLE, 8}, {"str", DBS_T_STRING, 10},
                {"dt", DBS_T_DATE, 4}};
    uint16_t offset = 0;
    for (size_t i = 0; i < 5; ++i) {
      dbs_column& c = cols[i];
      std::snprintf(c.name, sizeof c.name, "%s", defs[i].name);
      c.type = c.dd_type = defs[i].type;
      c.size = defs[i].size;
      c.offset = offset;
      offset = static_cast<uint16_t>(offset + c.size);
      c.dbms_name = defs[i].name;
      msql_column_db_type(nullptr, &c);
    }
    ix_parts[0] = &cols[0];
    ix[0] = {nullptr, ix_parts, 0, 1, 1, 0, 1};
    std::snprintf(dd.table_name, sizeof dd.table_name, "%s", name.c_str());
    dd.columns = cols;
    dd.ntotal = 5;
    dd.indexes = ix;
    dd.nindexes = 1;
    dd.company = dd.phys_company = 1;
    dd.pool = dbs_dict_pool();
    table.session = session;
    table.dd = &dd;
  }
};

// The stored row: k 0, s 4, d 6, str 14, dt 24.
struct Row {
  unsigned char b[28] = {};
  Row() = default;
  Row(int32_t k, int16_t s, double d, const char* str, int32_t day) {
    dbms_put_be32(b, k);
    dbms_put_be16(b + 4, s);
    double_in(d, b + 6);
    std::memset(b + 14, ' ', 10);
    std::memcpy(b + 14, str, std::min<size_t>(std::strlen(str), 10));
    dbms_put_be32(b + 24, day);
  }
  int32_t k() const { return dbms_get_be32(b); }
  int16_t s() const { return dbms_get_be16(b + 4); }
  double d() const { return double_out(b + 6); }
  std::string str() const { return std::string(reinterpret_cast<const char*>(b + 14), 10); }
  int32_t day() const { return dbms_get_be32(b + 24); }
};

unsigned char* be(int32_t k, unsigned char* out) {
  dbms_put_be32(out, k);
  return out;
}

size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

class MsqlCursors : public msql_fixture::MsqlSetup {
 protected:
  DbsSession* s = nullptr;
  std::unique_ptr<CursorTable> t;
  std::vector<DbsStmt*> stmts;
  std::vector<std::unique_ptr<ksetest::ScopedEnv>> env_;
  std::string phys;

  void TearDown() override {
    for (DbsStmt* st : stmts) {
      if (st->state & DBS_ST_OPENED) dbs_stmt_close(st);
      dbs_stmt_free(st);
    }
    test_journal(false);
    if (!phys.empty()) pg_in_group("DROP TABLE IF EXISTS " + phys);
    MsqlSetup::TearDown();
  }
  void env(const char* name) { env_.push_back(std::make_unique<ksetest::ScopedEnv>(name, "1")); }

  // Attaches, opens the session "c1" and makes the table "dbo.t<name>001"
  // with rows 1..n: s = k, d = 1.5 k, str = 'v<k>', dt = 2020-01-01 + k.
  bool start(const char* name, int n) {
    if (!ksetest::pg_cluster().ok || msql_attach_server(&static_server) != 0) return false;
    s = session("c1");
    if (msql_open_session(s) != 0) return false;
    t = std::make_unique<CursorTable>(s, name);
    if (msql_handle_ddinfo(s, &t->dd, nullptr) != 0) return false;
    phys = t->dd.phys_name;
    pg_in_group("DROP TABLE IF EXISTS " + phys + ";\nCREATE TABLE " + phys +
                " (k integer NOT NULL PRIMARY KEY, s integer, d float8, str char(10), dt timestamp);\nINSERT INTO " +
                phys + " SELECT g, g, g * 1.5, 'v' || g, DATE '2020-01-01' + g FROM generate_series(1, " +
                std::to_string(n) + ") g");
    return pg_in_group("SELECT count(*) FROM " + phys) == std::to_string(n);
  }
  DbsStmt* stmt(int32_t kind, int32_t flags, std::vector<dbs_column*> keys = {}, std::vector<dbs_column*> values = {}) {
    DbsStmt* st = dbs_stmt_new(kind, flags, keys.data(), static_cast<int32_t>(keys.size()), values.data(),
                               static_cast<int32_t>(values.size()));
    stmts.push_back(st);
    EXPECT_EQ(dbs_stmt_open(&t->table, st), 0) << r.text();
    return st;
  }
  DbsStmt* by_key(int32_t flags = 0) { return stmt(DBS_STMT_SELECT, DBS_SF_KEYS | DBS_SF_ALL_OUTPUTS | flags, {&t->cols[0]}); }
  DbsStmt* scan() { return stmt(DBS_STMT_SELECT, DBS_SF_ALL_OUTPUTS); }
  QdbCursor* cursor(DbsStmt* st) { return static_cast<QdbCursor*>(st->cursor); }
  // Every row a fetch gives after an execute, as "k," each; the end code
  // behind "|".
  std::string rows_of(DbsStmt* st) {
    std::string out;
    Row row;
    while (dbs_stmt_fetch(st, row.b) == 0) out += std::to_string(row.k()) + ",";
    return out + "|" + std::to_string(r.dbs_errno);
  }
  int commit() { return msql_exec_session(s, 1); }
};

TEST_F(MsqlCursors, RowActionsAndSelectsByKeyAgreeWithPsql) {
  ASSERT_TRUE(start("cra", 3)) << r.text();
  DbsStmt* ins = stmt(DBS_STMT_INSERT, DBS_SF_ALL_VALUES);
  Row row(10, 7, 2.5, "abc", date_to_num(2021, 3, 4));
  ASSERT_EQ(dbs_stmt_exec(ins, nullptr, row.b, 0), 0) << r.text();
  ASSERT_EQ(commit(), 0) << r.text();
  EXPECT_EQ(pg_in_group("SELECT k, s, d, str, dt::date FROM " + phys + " WHERE k = 10"), "10|7|2.5|abc       |2021-03-04");

  DbsStmt* sel = by_key();
  unsigned char key[4];
  ASSERT_EQ(dbs_stmt_exec(sel, be(10, key), nullptr, 0), 0) << r.text();
  Row got;
  ASSERT_EQ(dbs_stmt_fetch(sel, got.b), 0) << r.text();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got.b), 28), std::string(reinterpret_cast<char*>(row.b), 28));
  EXPECT_NE(dbs_stmt_fetch(sel, got.b), 0);
  EXPECT_EQ(r.dbs_errno, 110);
  // a key without a row: the execute succeeds, its first fetch ends the set
  ASSERT_EQ(dbs_stmt_exec(sel, be(99, key), nullptr, 0), 0) << r.text();
  EXPECT_EQ(rows_of(sel), "|110");
  ASSERT_EQ(dbs_stmt_exec(sel, be(2, key), nullptr, 0), 0) << r.text();
  EXPECT_EQ(rows_of(sel), "2,|110");

  DbsStmt* upd = stmt(DBS_STMT_UPDATE, DBS_SF_VALUES | DBS_SF_KEYS, {&t->cols[0]}, {&t->cols[1]});
  DbsStmt* del = stmt(DBS_STMT_DELETE, DBS_SF_KEYS, {&t->cols[0]});
  unsigned char s77[2];
  dbms_put_be16(s77, 77);
  const struct {
    const char* name;
    DbsStmt* st;
    int32_t k;
    int result, code;
  } cases[] = {{"update", upd, 2, 0, 0}, {"update_none", upd, 99, -1, 111}, {"delete", del, 3, 0, 0},
               {"delete_none", del, 99, -1, 111}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r.dbs_errno = 0;
    EXPECT_EQ(dbs_stmt_exec(c.st, be(c.k, key), c.st->kind == DBS_STMT_UPDATE ? s77 : nullptr, 0), c.result) << r.text();
    EXPECT_EQ(r.dbs_errno, c.code);
  }
  ASSERT_EQ(commit(), 0) << r.text();
  EXPECT_EQ(pg_in_group("SELECT string_agg(k || ':' || s, ',' ORDER BY k) FROM " + phys), "1:1,2:77,10:7");
}

}  // namespace

}  // namespace msql_cursor_test
