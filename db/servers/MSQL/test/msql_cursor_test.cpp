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
#include "db/lib/dbs/dbs_profile.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/qdb/drv/qdb_cursor.h"
#include "db/lib/qdb/drv/qdb_sql.h"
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
    // the sessions end first: their transactions hold the table
    MsqlSetup::TearDown();
    if (!phys.empty()) pg_in_group("DROP TABLE IF EXISTS " + phys);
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


// While a request is profiled, the prepare, the execute and a fetch of a
// select go to the profile log with the statement under their names;
// without profiling the cursor's calls read no clock.
TEST_F(MsqlCursors, RequestProfilingTimesThePrepareExecuteAndFetch) {
  ASSERT_TRUE(start("crp", 3)) << r.text();
  static int reads;
  reads = 0;
  dbs_timer_set_clock([](HalClock* c) {
    ++reads;
    return HAL_getclock(c);
  });
  DbsStmt* plain = scan();
  ASSERT_EQ(dbs_stmt_exec(plain, nullptr, nullptr, 0), 0) << r.text();
  EXPECT_EQ(rows_of(plain), "1,2,3,|110");
  EXPECT_EQ(reads, 0);

  const std::string log = inst.path("log/msqlprof.log");
  static_server.profile_log_name = const_cast<char*>(log.c_str());
  static_server.profile_threshold = 0;
  ASSERT_EQ(dbs_profile_open(), 0);
  dbs_profile_start(nullptr, 1);
  DbsStmt* profiled = scan();
  ASSERT_EQ(dbs_stmt_exec(profiled, nullptr, nullptr, 0), 0) << r.text();
  EXPECT_EQ(rows_of(profiled), "1,2,3,|110");
  dbs_profile_stop();
  dbs_profile_close();
  static_server.profile_log_name = nullptr;
  dbs_timer_set_clock(nullptr);
  EXPECT_GT(reads, 0);
  const std::string text = ksetest::read_file(log);
  for (const char* name : {"parse", "multi_exec", "multi_fetch"})
    EXPECT_NE(text.find(std::string("\nTime (") + name + ") : "), std::string::npos) << name << "\n" << text;
  EXPECT_NE(text.find("SQL statement:\n" + std::string(cursor(profiled)->text)), std::string::npos) << text;
}

// A broken cursor keeps its prepared handle on the break list: its next
// execute prepares nothing. With no cursors retained the break gives the
// handle up and the next execute prepares again; a second break does
// nothing.
TEST_F(MsqlCursors, BrokenCursorsKeepTheirPreparedHandle) {
  ASSERT_TRUE(start("crb", 5)) << r.text();
  DbsStmt* all = scan();
  log_mode(DBS_LOG_DEBUG);
  test_journal(true);
  ASSERT_EQ(dbs_stmt_exec(all, nullptr, nullptr, 0), 0) << r.text();
  Row row;
  ASSERT_EQ(dbs_stmt_fetch(all, row.b), 0) << r.text();
  ASSERT_EQ(dbs_stmt_break(all), 0) << r.text();
  EXPECT_EQ(static_cast<MsqlSession*>(s->dbms_private)->break_count, 1);
  test_journal(true);
  r.debug.clear();
  ASSERT_EQ(dbs_stmt_exec(all, nullptr, nullptr, 0), 0) << r.text();
  EXPECT_EQ(static_cast<MsqlSession*>(s->dbms_private)->break_count, 0);
  EXPECT_EQ(r.debug.find("\nmsql_prepare_cursor: "), std::string::npos) << r.debug;
  EXPECT_EQ(count_of(test_journal_lines(), "SQLExecute"), 1u);
  EXPECT_NE(r.debug.find("\nTaking cursor from break list."), std::string::npos) << r.debug;
  EXPECT_EQ(rows_of(all), "1,2,3,4,5,|110");
  ASSERT_EQ(msql_break_cursor(cursor(all)), 0);
  r.debug.clear();
  ASSERT_EQ(msql_break_cursor(cursor(all)), 0);
  char id[40];
  std::snprintf(id, sizeof id, "%#lx", reinterpret_cast<unsigned long>(cursor(all)));
  EXPECT_EQ(r.debug, std::string("\nmsql_break_cursor ") + id + "\nCursor already in break status.");

  msql_settings().msql_retained_cursors = 0;
  ASSERT_EQ(dbs_stmt_exec(all, nullptr, nullptr, 0), 0) << r.text();
  ASSERT_EQ(dbs_stmt_fetch(all, row.b), 0) << r.text();
  ASSERT_EQ(dbs_stmt_break(all), 0) << r.text();
  EXPECT_EQ(static_cast<MsqlSession*>(s->dbms_private)->break_count, 0);
  EXPECT_TRUE(cursor(all)->state & QDB_CS_DETACHED);
  test_journal(true);
  r.debug.clear();
  ASSERT_EQ(dbs_stmt_exec(all, nullptr, nullptr, 0), 0) << r.text();
  EXPECT_NE(r.debug.find("\nmsql_prepare_cursor: "), std::string::npos) << r.debug;
  EXPECT_NE(r.debug.find("\nCursor detached: re-opening."), std::string::npos) << r.debug;
  EXPECT_EQ(rows_of(all), "1,2,3,4,5,|110");
}

// More broken cursors wait than are retained: a new cursor takes over the
// oldest handle, and that handle's old owner prepares again at its next
// execute, its rows as before.
TEST_F(MsqlCursors, TakenOverCursorPreparesAgain) {
  ASSERT_TRUE(start("crt", 3)) << r.text();
  msql_settings().msql_retained_cursors = 1;
  DbsStmt* first = scan();
  DbsStmt* second = by_key();
  unsigned char key[4];
  ASSERT_EQ(dbs_stmt_exec(first, nullptr, nullptr, 0), 0) << r.text();
  ASSERT_EQ(dbs_stmt_break(first), 0) << r.text();
  ASSERT_EQ(dbs_stmt_exec(second, be(2, key), nullptr, 0), 0) << r.text();
  ASSERT_EQ(dbs_stmt_break(second), 0) << r.text();
  auto* ms = static_cast<MsqlSession*>(s->dbms_private);
  EXPECT_EQ(ms->break_count, 2);
  auto* oldest = static_cast<msql_cursor*>(cursor(first)->dbms_cursor);
  DbsStmt* third = by_key();
  EXPECT_EQ(cursor(third)->dbms_cursor, oldest);
  EXPECT_TRUE(cursor(first)->state & QDB_CS_DETACHED);
  EXPECT_EQ(ms->break_count, 1);
  ASSERT_EQ(dbs_stmt_exec(third, be(3, key), nullptr, 0), 0) << r.text();
  EXPECT_EQ(rows_of(third), "3,|110");
  log_mode(DBS_LOG_DEBUG);
  ASSERT_EQ(dbs_stmt_exec(first, nullptr, nullptr, 0), 0) << r.text();
  EXPECT_NE(r.debug.find("\nCursor detached: re-opening."), std::string::npos) << r.debug;
  EXPECT_EQ(rows_of(first), "1,2,3,|110");
  ASSERT_EQ(dbs_stmt_exec(second, be(1, key), nullptr, 0), 0) << r.text();
  EXPECT_EQ(rows_of(second), "1,|110");
}

// With array fetch, 250 rows at 100 a fetch come in key order from one
// execute (its block autofetched) and three fetches, the last one ending
// the set; the free list keeps no handle.
TEST_F(MsqlCursors, ArrayFetchReadsBlocks) {
  env("MSQL_ARRAY_FETCH");
  ASSERT_EQ(al_setres_by_name("msql_max_arrsz", "100", 1), 0);
  ASSERT_TRUE(start("crc", 250)) << r.text();
  DbsStmt* all = scan();
  EXPECT_TRUE(cursor(all)->plan & QDB_PLAN_ARRAY_FETCH);
  test_journal(true);
  ASSERT_EQ(dbs_stmt_exec(all, nullptr, nullptr, 0), 0) << r.text();
  std::string expected;
  for (int k = 1; k <= 250; ++k) expected += std::to_string(k) + ",";
  EXPECT_EQ(rows_of(all), expected + "|110");
  EXPECT_EQ(count_of(test_journal_lines(), "SQLExecute"), 1u);
  EXPECT_EQ(count_of(test_journal_lines(), "SQLFetch"), 3u);
  ASSERT_EQ(dbs_stmt_close(all), 0);
  EXPECT_EQ(static_cast<MsqlSession*>(s->dbms_private)->free_count, 0);
}

// An aggregate over no rows answers one row of nulls: the fetch ends the
// set with 110; over rows it gives the sum.
TEST_F(MsqlCursors, AggregateNullEndsTheSet) {
  ASSERT_TRUE(start("crd", 0)) << r.text();
  qs_table table{};
  std::snprintf(table.name, sizeof table.name, "%s", t->dd.table_name);
  std::snprintf(table.alias, sizeof table.alias, "a");
  table.dd.dd = &t->dd;
  qs_table* tables[] = {&table, nullptr};
  unsigned char value[8] = {};
  qp_bound_col bound{};
  bound.column = &t->cols[0];
  bound.type = DBS_T_LONG;
  bound.size = 4;
  bound.value = value;
  qp_column sum{};
  sum.table = &table;
  sum.column = &t->cols[0];
  sum.code = QPC_SUM;
  sum.bind = &bound;
  qp_column* columns[] = {&sum};
  const int32_t pool = mal_reserve_id(0, 1024);
  qp_db_plan plan{};
  plan.session = s;
  plan.tables = plan.subquery_tables = tables;
  plan.table_count = 1;
  plan.columns = columns;
  plan.column_count = 1;
  plan.flags = QP_PLAN_TREE;
  plan.result_pool = pool;
  log_mode(DBS_LOG_DEBUG);
  void* c = nullptr;
  ASSERT_EQ(static_server.slot.open_cursor(1, &c, &plan), 0) << r.text();
  int32_t n = 0;
  ASSERT_EQ(static_server.slot.exec_cursor(c, 0, &n), 0) << r.text();
  EXPECT_EQ(static_server.slot.fetch_cursor(c), -1);
  EXPECT_EQ(r.dbs_errno, 110);
  EXPECT_NE(r.debug.find("\nNull returned on group function -> ret error 110."), std::string::npos) << r.debug;
  pg_in_group("INSERT INTO " + phys + " SELECT g, g, g, 'x', now() FROM generate_series(1, 4) g");
  ASSERT_EQ(static_server.slot.exec_cursor(c, 0, &n), 0) << r.text();
  ASSERT_EQ(static_server.slot.fetch_cursor(c), 0) << r.text();
  EXPECT_EQ(dbms_get_be32(value), 10);
  EXPECT_EQ(bound.state, 3);
  EXPECT_EQ(static_server.slot.close_cursor(c), 0);
  mal_free_id(pool);
}

// Array inserts: rows executed with the defer bit wait in the buffer until
// a flush sends them as one parameter set.
TEST_F(MsqlCursors, ArrayInsertRowsWaitForTheFlush) {
  env("MSQL_ARRAY_INSERT");
  ASSERT_EQ(al_setres_by_name("msql_max_arrsz", "4", 1), 0);
  ASSERT_TRUE(start("cre", 0)) << r.text();
  DbsStmt* ins = stmt(DBS_STMT_INSERT, DBS_SF_ALL_VALUES);
  EXPECT_TRUE(cursor(ins)->plan & QDB_PLAN_ARRAY_INSERT);
  log_mode(DBS_LOG_DEBUG);
  test_journal(true);
  for (int k = 1; k <= 3; ++k) {
    Row row(k, static_cast<int16_t>(k), k, "a", date_to_num(2021, 1, k));
    r.debug.clear();
    ASSERT_EQ(dbs_stmt_exec(ins, nullptr, row.b, DBS_EXEC_DEFER), 0) << r.text();
    EXPECT_NE(r.debug.find("\nRow buffered for array insert."), std::string::npos) << r.debug;
  }
  EXPECT_EQ(count_of(test_journal_lines(), "SQLExecute"), 0u);
  EXPECT_EQ(cursor(ins)->bind_position, 3);
  int32_t n = 0;
  ASSERT_EQ(dbms_exec_cursor(ins->cursor, DBS_STMT_INSERT, s, DBS_EXEC_FLUSH_ONLY, &n), 0) << r.text();
  EXPECT_EQ(n, 3);
  EXPECT_EQ(count_of(test_journal_lines(), "SQLExecute"), 1u);
  EXPECT_EQ(count_of(test_journal_lines(), "SQLSetStmtAttr 22 3"), 1u);
  // nothing buffered: a flush executes nothing
  r.debug.clear();
  ASSERT_EQ(dbms_exec_cursor(ins->cursor, DBS_STMT_INSERT, s, DBS_EXEC_FLUSH_ONLY, &n), 0) << r.text();
  EXPECT_NE(r.debug.find("\nNo rows in buffer."), std::string::npos) << r.debug;
  EXPECT_EQ(count_of(test_journal_lines(), "SQLExecute"), 1u);
  ASSERT_EQ(commit(), 0) << r.text();
  EXPECT_EQ(pg_in_group("SELECT string_agg(k || ':' || dt::date, ',' ORDER BY k) FROM " + phys),
            "1:2021-01-01,2:2021-01-02,3:2021-01-03");
}

// 1,000 buffered rows of which 3 repeat a key: the flush that meets the
// duplicates succeeds and 997 rows are in the table.
TEST_F(MsqlCursors, FlushMeetingDuplicatesSucceeds) {
  env("MSQL_ARRAY_INSERT");
  ASSERT_EQ(al_setres_by_name("msql_max_arrsz", "1024", 1), 0);
  ASSERT_TRUE(start("crf", 0)) << r.text();
  DbsStmt* ins = stmt(DBS_STMT_INSERT, DBS_SF_ALL_VALUES);
  for (int i = 0; i < 1000; ++i) {
    const int k = i < 997 ? i + 1 : (i - 996) * 100;  // 100, 200, 300 again
    Row row(k, 1, 1, "d", date_to_num(2021, 1, 1));
    ASSERT_EQ(dbs_stmt_exec(ins, nullptr, row.b, DBS_EXEC_DEFER), 0) << i << r.text();
  }
  int32_t n = 0;
  EXPECT_EQ(dbms_exec_cursor(ins->cursor, DBS_STMT_INSERT, s, DBS_EXEC_FLUSH_ONLY, &n), 0) << r.text();
  EXPECT_EQ(r.dbs_errno, 0);
  EXPECT_EQ(n, 997) << "the rows that went in";
  ASSERT_EQ(commit(), 0) << r.text();
  EXPECT_EQ(pg_in_group("SELECT count(*) FROM " + phys), "997");
}

// A handle that carried a flushed array insert of 3 rows goes to the free
// list and is taken by a cursor inserting one row a statement: that
// execute sends its one row (not 3 out of one-row buffers) and counts
// nothing into the closed cursor's values.
TEST_F(MsqlCursors, RecycledHandleSendsOneRowAfterAnArrayInsert) {
  env("MSQL_ARRAY_INSERT");
  ASSERT_EQ(al_setres_by_name("msql_max_arrsz", "4", 1), 0);
  ASSERT_TRUE(start("crr", 0)) << r.text();
  DbsStmt* ins = stmt(DBS_STMT_INSERT, DBS_SF_ALL_VALUES);
  for (int k = 1; k <= 3; ++k) {
    Row row(k, static_cast<int16_t>(k), k, "a", date_to_num(2021, 1, k));
    ASSERT_EQ(dbs_stmt_exec(ins, nullptr, row.b, DBS_EXEC_DEFER), 0) << r.text();
  }
  int32_t n = 0;
  ASSERT_EQ(dbms_exec_cursor(ins->cursor, DBS_STMT_INSERT, s, DBS_EXEC_FLUSH_ONLY, &n), 0) << r.text();
  auto* ms = static_cast<MsqlSession*>(s->dbms_private);
  ASSERT_EQ(dbs_stmt_close(ins), 0);
  ASSERT_EQ(ms->free_count, 1);
  const QdbDialect array_on = qdb_dialect();
  QdbDialect one_row = array_on;
  one_row.array_insert = false;
  qdb_set_dialect(one_row);
  const int32_t init = msql_settings().msql_init;
  msql_settings().msql_init &= ~MSQL_ARRAY_INSERT;
  DbsStmt* one = stmt(DBS_STMT_INSERT, DBS_SF_ALL_VALUES);
  qdb_set_dialect(array_on);
  msql_settings().msql_init = init;
  EXPECT_FALSE(cursor(one)->plan & QDB_PLAN_ARRAY_INSERT);
  EXPECT_EQ(ms->free_count, 0) << "the recycled handle is taken";
  Row row(10, 10, 10, "b", date_to_num(2021, 2, 1));
  EXPECT_EQ(dbs_stmt_exec(one, nullptr, row.b, 0), 0) << r.text();
  ASSERT_EQ(commit(), 0) << r.text();
  EXPECT_EQ(pg_in_group("SELECT string_agg(k::text, ',' ORDER BY k) FROM " + phys), "1,2,3,10");
}

// Rows waiting for an array insert go in when their cursor is broken,
// whether its handle is then closed (no cursors retained) or parked and
// taken over by another cursor; a break whose rows fail says so.
TEST_F(MsqlCursors, BreakSendsBufferedInsertRows) {
  env("MSQL_ARRAY_INSERT");
  ASSERT_EQ(al_setres_by_name("msql_max_arrsz", "4", 1), 0);
  ASSERT_TRUE(start("crk", 3)) << r.text();
  pg_in_group("ALTER TABLE " + phys + " ADD CONSTRAINT crk_small CHECK (s < 100)");
  auto buffer = [&](DbsStmt* ins, std::vector<int32_t> keys, int16_t sv) {
    for (int32_t k : keys) {
      Row row(k, sv, 1, "a", date_to_num(2021, 1, 1));
      ASSERT_EQ(dbs_stmt_exec(ins, nullptr, row.b, DBS_EXEC_DEFER), 0) << r.text();
    }
  };
  // none retained: the handle is given up at the break
  msql_settings().msql_retained_cursors = 0;
  DbsStmt* closed = stmt(DBS_STMT_INSERT, DBS_SF_ALL_VALUES);
  buffer(closed, {11, 12}, 1);
  EXPECT_EQ(dbs_stmt_break(closed), 0) << r.text();
  int32_t n = -1;
  EXPECT_EQ(dbms_exec_cursor(closed->cursor, DBS_STMT_INSERT, s, DBS_EXEC_FLUSH_ONLY, &n), 0) << r.text();
  EXPECT_EQ(n, 0) << "nothing left to flush";
  // one retained: two broken cursors wait, a third takes the insert's handle
  msql_settings().msql_retained_cursors = 1;
  DbsStmt* parked = stmt(DBS_STMT_INSERT, DBS_SF_ALL_VALUES);
  buffer(parked, {21, 22}, 1);
  ASSERT_EQ(dbs_stmt_break(parked), 0) << r.text();
  DbsStmt* sel = scan();
  ASSERT_EQ(dbs_stmt_exec(sel, nullptr, nullptr, 0), 0) << r.text();
  ASSERT_EQ(dbs_stmt_break(sel), 0) << r.text();
  scan();
  EXPECT_TRUE(cursor(parked)->state & QDB_CS_DETACHED);
  // a row the table refuses: the break fails with the table's code
  msql_settings().msql_retained_cursors = 0;
  DbsStmt* bad = stmt(DBS_STMT_INSERT, DBS_SF_ALL_VALUES);
  buffer(bad, {31}, 500);
  EXPECT_EQ(dbs_stmt_break(bad), -1);
  EXPECT_EQ(r.dbs_errno, 1547) << r.text();
  ASSERT_EQ(commit(), 0) << r.text();
  EXPECT_EQ(pg_in_group("SELECT string_agg(k::text, ',' ORDER BY k) FROM " + phys + " WHERE k > 10"),
            "11,12,21,22");
}

// A buffered row whose value cannot be sent (a date before the first the
// server takes) is refused alone: the rows buffered before and after it
// go in with the flush.
TEST_F(MsqlCursors, RefusedRowKeepsTheBufferedRows) {
  env("MSQL_ARRAY_INSERT");
  ASSERT_EQ(al_setres_by_name("msql_max_arrsz", "4", 1), 0);
  ASSERT_TRUE(start("crv", 0)) << r.text();
  DbsStmt* ins = stmt(DBS_STMT_INSERT, DBS_SF_ALL_VALUES);
  const struct {
    int32_t k;
    int year;
    int rc;
  } rows[] = {{1, 2021, 0}, {2, 2021, 0}, {3, 1700, -1}, {4, 2021, 0}};
  for (const auto& w : rows) {
    Row row(w.k, 1, 1, "a", date_to_num(w.year, 1, 1));
    EXPECT_EQ(dbs_stmt_exec(ins, nullptr, row.b, DBS_EXEC_DEFER), w.rc) << w.k << r.text();
    if (w.rc != 0) {
      EXPECT_EQ(r.dbs_errno, 205) << r.text();
    }
  }
  EXPECT_EQ(cursor(ins)->bind_position, 3);
  int32_t n = 0;
  ASSERT_EQ(dbms_exec_cursor(ins->cursor, DBS_STMT_INSERT, s, DBS_EXEC_FLUSH_ONLY, &n), 0) << r.text();
  EXPECT_EQ(n, 3);
  ASSERT_EQ(commit(), 0) << r.text();
  EXPECT_EQ(pg_in_group("SELECT string_agg(k::text, ',' ORDER BY k) FROM " + phys), "1,2,4");
}

// A set of which rows break a CHECK constraint fails as a set, at the
// execute of a full buffer as at a flush: the code is the table's, the
// message says how many of the set's rows went in and how many did not
// and names the first row that failed, and a flush counts those that went
// in.
TEST_F(MsqlCursors, FailedArrayInsertIsTheSetsFailure) {
  env("MSQL_ARRAY_INSERT");
  ASSERT_EQ(al_setres_by_name("msql_max_arrsz", "4", 1), 0);
  ASSERT_TRUE(start("crx", 0)) << r.text();
  pg_in_group("ALTER TABLE " + phys + " ADD CONSTRAINT crx_small CHECK (s < 100)");
  const struct {
    const char* name;
    std::vector<int16_t> s;  // row k is 10 * case + its place from 1
    bool flush;
    const char* message;
    int32_t rows;
    const char* first;
  } cases[] = {{"full buffer", {1, 500, 3, 4}, false, "Array insert of 4 rows failed: 3 went in, 1 did not.", 0,
                "\nRow 2 of the set is the first that failed."},
               {"flush", {1, 500, 500}, true, "Array insert of 3 rows failed: 1 went in, 2 did not.", 1,
                "\nRow 2 of the set is the first that failed."},
               {"first row", {500, 2, 3, 4}, false, "Array insert of 4 rows failed: 3 went in, 1 did not.", 0,
                "\nRow 1 of the set is the first that failed."},
               {"last row at a flush", {1, 2, 500}, true, "Array insert of 3 rows failed: 2 went in, 1 did not.", 2,
                "\nRow 3 of the set is the first that failed."}};
  int c = 0;
  for (const auto& w : cases) {
    SCOPED_TRACE(w.name);
    ++c;
    DbsStmt* ins = stmt(DBS_STMT_INSERT, DBS_SF_ALL_VALUES);
    int rc = 0;
    for (size_t i = 0; i < w.s.size(); ++i) {
      Row row(10 * c + static_cast<int32_t>(i) + 1, w.s[i], 1, "a", date_to_num(2021, 1, 1));
      r.clear();
      rc = dbs_stmt_exec(ins, nullptr, row.b, DBS_EXEC_DEFER);
      if (i + 1 < w.s.size() || w.flush) {
        ASSERT_EQ(rc, 0) << i << r.text();
      }
    }
    int32_t n = -1;
    if (w.flush) rc = dbms_exec_cursor(ins->cursor, DBS_STMT_INSERT, s, DBS_EXEC_FLUSH_ONLY, &n);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(r.dbs_errno, 1547) << r.text();
    EXPECT_NE(r.text().find(std::string(w.message) + w.first), std::string::npos) << r.text();
    if (w.flush) {
      EXPECT_EQ(n, w.rows);
    }
  }
  ASSERT_EQ(commit(), 0) << r.text();
  EXPECT_EQ(pg_in_group("SELECT string_agg(k::text, ',' ORDER BY k) FROM " + phys), "11,13,14,21,32,33,34,41,42");
}

// A set whose second row breaks a CHECK constraint and whose fourth meets
// a deadlock fails as the deadlock (850, the transaction rolled back), not
// as the refused row: no message claims that a row of the set went in,
// and nothing of it is stored.
TEST_F(MsqlCursors, DeadlockInASetDecidesOverARefusedRow) {
  env("MSQL_ARRAY_INSERT");
  ASSERT_EQ(al_setres_by_name("msql_max_arrsz", "4", 1), 0);
  ASSERT_TRUE(start("crz", 0)) << r.text();
  pg_in_group("ALTER TABLE " + phys + " ADD CONSTRAINT crz_small CHECK (s < 100)");
  pg_in_group("CREATE OR REPLACE FUNCTION crz_dl() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN IF NEW.s = 77 THEN "
              "RAISE EXCEPTION 'dl' USING ERRCODE = '40P01'; END IF; RETURN NEW; END$$");
  pg_in_group("CREATE TRIGGER crz_dl BEFORE INSERT ON " + phys + " FOR EACH ROW EXECUTE FUNCTION crz_dl()");
  DbsStmt* ins = stmt(DBS_STMT_INSERT, DBS_SF_ALL_VALUES);
  const int16_t vals[] = {1, 500, 3, 77};
  int rc = 0;
  for (int i = 0; i < 4; ++i) {
    Row row(i + 1, vals[i], 1, "a", date_to_num(2021, 1, 1));
    r.clear();
    rc = dbs_stmt_exec(ins, nullptr, row.b, DBS_EXEC_DEFER);
    if (i < 3) {
      ASSERT_EQ(rc, 0) << i << r.text();
    }
  }
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(r.dbs_errno, 850) << r.text();
  EXPECT_EQ(r.text().find("went in"), std::string::npos) << r.text();
  commit();
  EXPECT_EQ(pg_in_group("SELECT count(*) FROM " + phys), "0");
  pg_in_group("DROP TRIGGER crz_dl ON " + phys + ";\nDROP FUNCTION crz_dl()");
}

// A deadline that has passed fails the select with 313 before anything is
// sent; a locking select waiting on a row held by another session ends at
// its deadline with 313, and without one at the lock wait with 107.
TEST_F(MsqlCursors, DeadlinesAndLockWaits) {
  ASSERT_TRUE(start("crg", 2)) << r.text();
  DbsStmt* sel = by_key(DBS_SF_LOCK);
  HalClock now{};
  ASSERT_EQ(HAL_getclock(&now), 0);
  qdb_set_cursor_deadline(cursor(sel), static_cast<int32_t>(now.seconds) - 1);
  test_journal(true);
  unsigned char key[4];
  EXPECT_EQ(dbs_stmt_exec(sel, be(1, key), nullptr, 0), -1);
  EXPECT_EQ(r.dbs_errno, 313);
  EXPECT_EQ(count_of(test_journal_lines(), "SQLExecute"), 0u);

  // a deadline far enough away becomes the handle's query timeout, and
  // goes with the deadline
  ASSERT_EQ(HAL_getclock(&now), 0);
  qdb_set_cursor_deadline(cursor(sel), static_cast<int32_t>(now.seconds) + 100);
  test_journal(true);
  ASSERT_EQ(dbs_stmt_exec(sel, be(1, key), nullptr, 0), 0) << r.text();
  EXPECT_EQ(rows_of(sel), "1,|110");
  qdb_set_cursor_deadline(cursor(sel), 0);
  ASSERT_EQ(dbs_stmt_exec(sel, be(2, key), nullptr, 0), 0) << r.text();
  EXPECT_EQ(rows_of(sel), "2,|110");
  const std::vector<std::string> calls = test_journal_lines();
  const auto timeout_set = std::find_if(calls.begin(), calls.end(),
                                        [](const std::string& l) { return l.rfind("SQLSetStmtAttr 0 ", 0) == 0; });
  ASSERT_NE(timeout_set, calls.end());
  EXPECT_GE(std::stoi(timeout_set->substr(17)), 99);
  EXPECT_EQ(count_of(calls, "SQLSetStmtAttr 0 0"), 1u);
  ASSERT_EQ(commit(), 0) << r.text();  // the locking select's rows go free

  // the row held by a second session's uncommitted update
  DbsSession* other = session("c2");
  ASSERT_EQ(msql_open_session(other), 0) << r.text();
  CursorTable held(other, "crg");
  ASSERT_EQ(msql_handle_ddinfo(other, &held.dd, nullptr), 0);
  DbsStmt* upd = dbs_stmt_new(DBS_STMT_UPDATE, DBS_SF_VALUES | DBS_SF_KEYS, held.ix_parts, 1, &held.ix_parts[0], 1);
  stmts.push_back(upd);
  ASSERT_EQ(dbs_stmt_open(&held.table, upd), 0) << r.text();
  unsigned char same[4];
  ASSERT_EQ(dbs_stmt_exec(upd, be(1, key), be(1, same), 0), 0) << r.text();

  ASSERT_EQ(HAL_getclock(&now), 0);
  qdb_set_cursor_deadline(cursor(sel), static_cast<int32_t>(now.seconds) + 2);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(dbs_stmt_exec(sel, be(1, key), nullptr, 0), -1);
  EXPECT_EQ(r.dbs_errno, 313) << r.text();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6));
  // the lock wait of a connection made with a wait of one second
  msql_settings().msql_lock_timeout = 1;
  DbsSession* third = session("c3");
  ASSERT_EQ(msql_open_session(third), 0) << r.text();
  CursorTable waits(third, "crg");
  ASSERT_EQ(msql_handle_ddinfo(third, &waits.dd, nullptr), 0);
  DbsStmt* locking = dbs_stmt_new(DBS_STMT_SELECT, DBS_SF_KEYS | DBS_SF_ALL_OUTPUTS | DBS_SF_LOCK, waits.ix_parts, 1, nullptr, 0);
  stmts.push_back(locking);
  ASSERT_EQ(dbs_stmt_open(&waits.table, locking), 0) << r.text();
  EXPECT_EQ(dbs_stmt_exec(locking, be(1, key), nullptr, 0), -1);
  EXPECT_EQ(r.dbs_errno, 107) << r.text();
  // once the holder rolls back, the row is there for the locking select
  ASSERT_EQ(msql_exec_session(other, 3), 0) << r.text();
  ASSERT_EQ(dbs_stmt_exec(locking, be(1, key), nullptr, 0), 0) << r.text() << r.dbs_errno;
  EXPECT_EQ(rows_of(locking), "1,|110");
}

// The converted values at driver log mode 0x40, byte for byte.
TEST_F(MsqlCursors, ValueLogs) {
  ASSERT_TRUE(start("crh", 2)) << r.text();
  DbsStmt* upd = stmt(DBS_STMT_UPDATE, DBS_SF_VALUES | DBS_SF_KEYS, {&t->cols[0]}, {&t->cols[3]});
  r.log_mask = 0x40;
  log_mode(0x40);
  r.log.clear();
  unsigned char key[4];
  ASSERT_EQ(dbs_stmt_exec(upd, be(2, key), const_cast<char*>("new       "), 0), 0) << r.text();
  EXPECT_EQ(r.log,
            "\n----- DBMS Update Input ----\nBind 1 : str        : string  : \"new       \""
            "\n----- DBMS Where Input ----\nBind 1 : k          : long    : <2>");
}
}  // namespace

}  // namespace msql_cursor_test
