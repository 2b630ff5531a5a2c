// The fixture of the row-level road's check against SQLite: tables t1 and t2
// in memdbms and in SQLite, and a DBMS layer on SQLite whose cursors run the
// statements the query layer generates.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <regex>
#include <set>

#include "db/lib/dbs/test/dbs_perm_request.h"
#include "db/lib/qdb/drv/qdb_cursor.h"
#include "db/lib/qp/query/exec/qs_exec_int.h"
#include "db/lib/qp/query/exec/test/qs_fixture.h"
#include "db/lib/qp/query/exec/test/qs_sqlite_rows.h"
#include "db/lib/qp/query/qp_dbplan.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace qs_sqlite_test {

namespace {

using qstest::Builder;
using qstest::QsTest;
using qstest::Val;

const char* const kTexts[] = {"aa", "ab", "b", "ba", "c", "cab"};

struct SubCase;

// A query over t1 (alias a) and t2 (alias b) on the DBMS road, built by
// `build`, and the same question in SQL.
struct JoinCase {
  const char* sql;
  std::function<void(Builder&, qs_table*, qs_table*)> build;
  bool ordered;
  bool a_second = false;  // b is read first, a per row of b
  // with the tables read apart (one table a statement, or a keeping
  // per-company duplicate keys) a branch tests the table read second: a
  // clear error (the other branches' rows of the first table meet the
  // same rows of the second)
  bool apart_refused = false;
};

// The condition "company of table a is `number`".
_qp_expr_node* company_leaf(Builder& q, qs_table* a, int32_t number) {
  auto* spec = static_cast<qp_compnr_spec*>(qp_alloc(sizeof(qp_compnr_spec)));
  spec->spec = q.lng(number);
  return q.leaf(q.op(QpsCompnrTbl, a), QP_COMPNR, q.op(QpCompnrOper, spec));
}

class Sqlite : public QsTest {
 protected:
  void SetUp() override {
    QsTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    exec("CREATE TABLE t1 (k INTEGER, g INTEGER, v INTEGER, s TEXT)");
    exec("CREATE TABLE t2 (id INTEGER, t1k INTEGER, w INTEGER)");
    std::vector<std::vector<Val>> rows1, rows2;
    for (int k = 1; k <= 60; ++k) {
      const int g = k % 7, v = (k * 37) % 50;
      const char* s = kTexts[(k * 5) % 6];
      rows1.push_back({k, g, v, s});
      exec("INSERT INTO t1 VALUES (" + std::to_string(k) + "," + std::to_string(g) + "," + std::to_string(v) + ",'" +
           s + "')");
    }
    for (int id = 1; id <= 100; ++id) {
      const int t1k = (id * 13) % 70, w = (id * 7) % 30;
      rows2.push_back({id, t1k, w});
      exec("INSERT INTO t2 VALUES (" + std::to_string(id) + "," + std::to_string(t1k) + "," + std::to_string(w) + ")");
    }
    t1_ = table("t1", {{"k", 3, 4}, {"g", 3, 4}, {"v", 3, 4}, {"s", 6, 6}}, {{1, 0, {0}}, {2, 1, {1, 2}}, {3, 1, {3}}},
                rows1);
    t2_ = table("t2", {{"id", 3, 4}, {"t1k", 3, 4}, {"w", 3, 4}}, {{1, 0, {0}}, {2, 1, {1}}}, rows2);
  }
  void TearDown() override {
    sqlite3_close(db_);
    QsTest::TearDown();
  }
  void exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  std::vector<std::string> query(const std::string& sql) { return qstest::sqlite_rows(db_, sql); }

  void run_cases(bool dbms);
  // The query of a join case in `q`.
  void build_join(Builder& q, const JoinCase& c) {
    q.query()->query_flags |= 0x04;
    qs_table* a = q.table(t1_, "a", c.a_second ? 2 : 1);
    qs_table* b = q.table(t2_, "b", c.a_second ? 1 : 2);
    c.build(q, a, b);
  }
  // The query's rows equal SQLite's for `sql` twice (each branch's
  // companies switched again the second time); with `statements` >= 0 the
  // first run opens that many statements.
  void expect_rows_twice(Builder& q, const char* sql, bool ordered, int statements = -1);
  void expect_same_rows(const SubCase& c);

  // t1 and t2 in companies 1 and 2, each with a physical table of its own.
  void make_companies();

  sqlite3* db_ = nullptr;
  dbs_dd* t1_ = nullptr;
  dbs_dd* t2_ = nullptr;
};

// A query over t1 (alias a) built by `build` and the same question in SQL.
struct SubCase {
  const char* sql;
  std::function<void(Builder&, qs_table*)> build;
  std::vector<std::string> statements = {};  // opened, in order (each once)
};

struct Tables {
  qs_table* a;  // t1
  qs_table* b;  // t2, or null
};

struct Case {
  const char* sql;
  bool join;
  std::function<void(Builder&, Tables)> build;  // select list, where, order by
  bool ordered;
};

using B = Builder;

// A DBMS layer on SQLite: its cursors are the query layer's, each holding
// a prepared SQLite statement of the generated text; a fetched row's
// values go into the plan's bound columns as stored rows hold them.
struct SqliteLayer {
  static inline sqlite3* db = nullptr;
  static inline std::vector<std::string> texts;
  // A form this DBMS cannot take: a statement holding it is refused at
  // open, as a DBMS without it would.
  static inline std::string refused;

  static int open(int32_t kind, void** handle, void* record) {
    char buffer[8192];
    QdbOpenRequest r{};
    r.buffer = buffer;
    r.buffer_size = sizeof buffer;
    QdbCursor* c = nullptr;
    if (kind != 1 || qdb_open_select_cursor(static_cast<qp_db_plan*>(record), &c, &r) != 0) return -1;
    texts.emplace_back(buffer);
    if (!refused.empty() && texts.back().find(refused) != std::string::npos) {
      dbs_errno = 1001;
      return -1;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, buffer, -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << buffer << ": " << sqlite3_errmsg(db);
      dbs_errno = 1001;
      return -1;
    }
    c->dbms_cursor = st;
    c->copy = static_cast<qp_db_plan*>(record);  // the plan whose columns a fetch fills
    *handle = c;
    return 0;
  }
  static sqlite3_stmt* stmt(void* handle) { return static_cast<sqlite3_stmt*>(static_cast<QdbCursor*>(handle)->dbms_cursor); }
  // The WHERE binds' current values: a column's as the row holds it.
  static int exec(void* handle, int32_t, int32_t*) {
    auto* c = static_cast<QdbCursor*>(handle);
    sqlite3_stmt* st = stmt(handle);
    if (sqlite3_reset(st) != SQLITE_OK) return -1;
    const auto* e = c->where ? static_cast<const QdbBind*>(c->where->entries) : nullptr;
    for (int i = 0; e && i < c->where->count; ++i) {
      const auto* v = static_cast<const unsigned char*>(e[i].value);
      const int type = (e[i].bind_flags & QDB_BIND_COLUMN) ? e[i].column->type : e[i].word4;
      const bool raw = (e[i].bind_flags & QDB_BIND_COLUMN) != 0;
      int r;
      if (type == DBS_T_STRING) {
        std::string text = raw ? std::string(reinterpret_cast<const char*>(v), e[i].column->size)
                               : std::string(reinterpret_cast<const char*>(v));
        while (!text.empty() && text.back() == ' ') text.pop_back();
        r = sqlite3_bind_text(st, i + 1, text.c_str(), -1, SQLITE_TRANSIENT);
      } else {
        int32_t n;
        if (raw) {
          n = static_cast<int32_t>((uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | v[3]);
        } else {
          std::memcpy(&n, v, 4);
        }
        r = sqlite3_bind_int(st, i + 1, n);
      }
      if (r != SQLITE_OK) return -1;
    }
    return 0;
  }
  static int brk(void* handle) { return exec(handle, 0, nullptr); }
  static int close(void* handle) {
    sqlite3_finalize(stmt(handle));
    return 0;
  }
  static int fetch(void* handle) {
    sqlite3_stmt* st = stmt(handle);
    if (sqlite3_step(st) != SQLITE_ROW) {
      dbs_errno = 110;
      return -1;
    }
    const qp_db_plan* plan = static_cast<QdbCursor*>(handle)->copy;
    for (int i = 0; i < plan->column_count; ++i) {
      qp_bound_col* b = plan->columns[i]->bind;
      if (b->type == DBS_T_STRING) {
        std::memset(b->value, ' ', static_cast<size_t>(b->size));
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        std::memcpy(b->value, text, std::min<size_t>(std::strlen(text), static_cast<size_t>(b->size)));
      } else {
        const auto v = static_cast<uint32_t>(sqlite3_column_int(st, i));
        for (int k = 0; k < 4; ++k) b->value[k] = static_cast<unsigned char>(v >> (24 - 8 * k));
      }
      b->state = 3;
    }
    return 0;
  }
};

// The SQLite layer in the server record's cursor slots while in scope.
class SqliteSlots {
 public:
  SqliteSlots(sqlite3* db, const dbs_dd* t1, const dbs_dd* t2) : saved_(static_server.slot) {
    static_server.slot.open_cursor = SqliteLayer::open;
    static_server.slot.exec_cursor = SqliteLayer::exec;
    static_server.slot.fetch_cursor = SqliteLayer::fetch;
    static_server.slot.break_cursor = SqliteLayer::brk;
    static_server.slot.close_cursor = SqliteLayer::close;
    SqliteLayer::db = db;
    SqliteLayer::texts.clear();
    SqliteLayer::refused.clear();
    // the tables under the DBMS names the layer gave them
    for (const dbs_dd* dd : {t1, t2}) expose(db, dd, dd->table_name);
    QdbDialect d;
    d.align = no_gap;
    qdb_set_dialect(d);
  }
  ~SqliteSlots() {
    static_server.slot = saved_;
    qdb_set_dialect(QdbDialect{});
  }
  // The SQLite table `source` under the DBMS names of a dictionary.
  static void expose(sqlite3* db, const dbs_dd* dd, const std::string& source) {
    std::string view = "CREATE VIEW " + std::string(dd->phys_name) + " AS SELECT ";
    for (int i = 0; i < dd->ntotal; ++i)
      view += std::string(i ? "," : "") + dd->columns[i].name + " AS " + dd->columns[i].dbms_name;
    EXPECT_EQ(sqlite3_exec(db, (view + " FROM " + source).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  SqliteSlots(const SqliteSlots&) = delete;
  SqliteSlots& operator=(const SqliteSlots&) = delete;

 private:
  static int no_gap(int, int32_t) { return 0; }
  DbsSlots saved_;
};

// t1 in companies 1 and 2 (keys 1-30 and 20-50, other values), its
// physical tables c1 and c2 in SQLite; t2 in the same companies (ids 1-40
// and 25-70, their t1k meeting keys of both companies of t1, most keys
// more than once), its physical tables d1 and d2.
void Sqlite::make_companies() {
  for (int c = 1; c <= 2; ++c) {
    const std::string n = std::to_string(c);
    std::vector<std::vector<Val>> rows1, rows2;
    exec("CREATE TABLE c" + n + " (k INTEGER, g INTEGER, v INTEGER, s TEXT)");
    for (int k = c == 1 ? 1 : 20; k <= (c == 1 ? 30 : 50); ++k) {
      const int g = (k + c) % 5, v = (k * 11 + c * 7) % 40;
      const char* text = kTexts[(k + c) % 6];
      rows1.push_back({k, g, v, text});
      exec("INSERT INTO c" + n + " VALUES (" + std::to_string(k) + "," + std::to_string(g) + "," +
           std::to_string(v) + ",'" + text + "')");
    }
    exec("CREATE TABLE d" + n + " (id INTEGER, t1k INTEGER, w INTEGER)");
    for (int id = c == 1 ? 1 : 25; id <= (c == 1 ? 40 : 70); ++id) {
      const int t1k = 10 + (id * 3 + c) % 30, w = (id * 7 + c * 5) % 20;
      rows2.push_back({id, t1k, w});
      exec("INSERT INTO d" + n + " VALUES (" + std::to_string(id) + "," + std::to_string(t1k) + "," +
           std::to_string(w) + ")");
    }
    const dbs_dd* a = table("t1", {{"k", 3, 4}, {"g", 3, 4}, {"v", 3, 4}, {"s", 6, 6}}, {{1, 0, {0}}, {2, 1, {1, 2}}},
                            rows1, c);
    const dbs_dd* b = table("t2", {{"id", 3, 4}, {"t1k", 3, 4}, {"w", 3, 4}}, {{1, 0, {0}}, {2, 1, {1}}}, rows2, c);
    ASSERT_TRUE(a && b);
    SqliteSlots::expose(db_, a, "c" + n);
    SqliteSlots::expose(db_, b, "d" + n);
  }
}

// The query's rows equal SQLite's for the SQL, in any order; the layer's
// statement texts are those of this run.
void Sqlite::expect_same_rows(const SubCase& c) {
  SqliteLayer::texts.clear();
  Builder q(session_->id);
  qs_table* a = q.table(t1_, "a", 1);
  c.build(q, a);
  std::vector<std::string> ours;
  ASSERT_EQ(q.run(&ours), 0) << dbs_errno;
  std::vector<std::string> theirs = query(c.sql);
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_FALSE(theirs.empty());
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(q.close(), 0);
}

void Sqlite::expect_rows_twice(Builder& q, const char* sql, bool ordered, int statements) {
  std::vector<std::string> theirs = query(sql);
  ASSERT_FALSE(theirs.empty());
  if (!ordered) std::sort(theirs.begin(), theirs.end());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> ours;
    ASSERT_EQ(q.run(&ours), 0) << dbs_errno;
    if (!ordered) std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, theirs);
    if (round == 0 && statements >= 0) {
      EXPECT_EQ(static_cast<int>(SqliteLayer::texts.size()), statements);
    }
  }
}

// With one table a statement, a join reads the second table per row of
// the first, the first table's values bound into the second's statement.
}  // namespace

}  // namespace qs_sqlite_test
