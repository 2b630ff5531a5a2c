// A DBMS layer for the driver leaves' tests: it sits in the server
// record's cursor slots, opens the query layer's cursors (which generate the
// SQL text as for any DBMS layer) and runs the text on SQLite in memory or
// on the PostgreSQL test cluster (through psql, markers replaced by
// literals, in a schema of the test's own). Fetched values go into the
// select items' bound columns in stored form. Also the dictionaries the
// leaves look up. Or a driver's own DBMS layer in the slots on the test
// cluster, its tables where the driver keeps them: udb5_drv's DB2 layer
// (sql_qdb_udb5.cpp) or sqs7_drv's SQL Server layer (sqs7/sql_qdb_sqs7.cpp),
// whichever the test program links.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qdb/drv/qdb_cursor.h"
#include "db/lib/qdb/qdb_hooks.h"
#include "db/lib/qdb/qdb_hooks_record.h"
#include "db/lib/qdb/qdb_info.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_resource.h"
#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "general/lib/al_1/num/al_number.h"
#include "test/support/kse_test.h"

namespace qdbtest {

// ---------------------------------------------------------------------------
// Dictionaries of the fixture tables.

struct Dict {
  std::string name;
  std::vector<dbs_column> columns;
  dbs_dd dd{};
  // the same table as the driver's layer completes it ("kgrp.t<name><company>"
  // for DB2, "dbo.t<name><company>" for SQL Server)
  std::vector<dbs_column> driver_columns;
  dbs_dd driver_dd{};
};

// Which DBMS runs the generated text: Udb5 and Sqs7 are the DBMS layers of
// udb5_drv (DB2) and sqs7_drv (SQL Server).
enum class Dbms { SQLite, PostgreSQL, Udb5, Sqs7 };
inline const char* DbmsName(Dbms d) {
  switch (d) {
    case Dbms::SQLite: return "SQLite";
    case Dbms::PostgreSQL: return "PostgreSQL";
    case Dbms::Udb5: return "Udb5";
    case Dbms::Sqs7: return "Sqs7";
  }
  return "?";
}
// The dictionaries the leaves look up are those the driver's layer completed.
inline bool& DriverMode() {
  static bool on = false;
  return on;
}

// The DBMS layer of a driver that this test program links. The DB2 and the
// SQL Server layers both define the layer's entry points (dbs_layer_init,
// dbms_idxopt), so a program links one of them and the file that fills
// this in.
struct DriverLayer {
  Dbms dbms;
  // The layer's entry and settings for the tests, the users and groups
  // files in the installation (the client user "tester" logs on as
  // "kuser1"), then attach; the failures as test failures.
  void (*attach)(DbsServer* server, ksetest::Installation* inst);
  int (*detach)(DbsServer* server);
  // A dictionary column, then the table of `company`, as the layer
  // completes them.
  int (*complete_column)(dbs_column* column);
  int (*complete_dict)(dbs_dd* dd, int company);
  int (*open_session)(DbsSession* session);
  int (*close_session)(DbsSession* session);
  int (*commit)(DbsSession* session);
  // A script for psql as the owner of the layer's tables, in their
  // database (the tables' names as they are), with its output.
  std::string (*psql)(const std::string& sql, int* status);
};
const DriverLayer& TheDriverLayer();
// The DBMSes this program runs the tests on, and those of the tests that
// need SQLite alone (the death tests).
std::vector<Dbms> TestedDbms();
std::vector<Dbms> DeathTestDbms();

inline dbs_column Col(const char* name, int type, int size, int flags = 0, int depth = 1) {
  dbs_column c{};
  std::snprintf(c.name, sizeof c.name, "%s", name);
  c.type = static_cast<uint8_t>(type);
  c.size = static_cast<uint16_t>(size);
  c.flags = static_cast<uint16_t>(flags);
  c.depth = static_cast<uint8_t>(depth);
  return c;
}

inline std::vector<std::unique_ptr<Dict>>& Dicts() {
  static std::vector<std::unique_ptr<Dict>> d;
  return d;
}

inline dbs_dd* Lookup(const char* name, int) {
  for (auto& d : Dicts())
    if (d->name == name) return DriverMode() ? &d->driver_dd : &d->dd;
  dbs_errno = 513;
  return nullptr;
}

inline void AddDict(const char* name, std::vector<dbs_column> cols) {
  auto d = std::make_unique<Dict>();
  d->name = name;
  d->columns = std::move(cols);
  int offset = 0;
  for (auto& c : d->columns) c.offset = static_cast<uint16_t>(offset), offset += c.size;
  std::snprintf(d->dd.table_name, sizeof d->dd.table_name, "%s", name);
  d->dd.columns = d->columns.data();
  d->dd.ntotal = static_cast<uint16_t>(d->columns.size());
  Dicts().push_back(std::move(d));
}

// ---------------------------------------------------------------------------
// SQLite in the cursor slots.

struct Layer {
  static inline sqlite3* db = nullptr;
  static inline std::vector<std::string> texts;  // every generated statement
  static inline std::vector<std::string> binds;  // the values of each execution
  static inline bool refuseLike = false;
  static inline int openCursors = 0;      // opened and not yet closed
  static inline bool pg = false;          // PostgreSQL instead of SQLite
  static inline std::string schema;       // the test's own PostgreSQL schema

  struct Cursor {
    QdbCursor* q;
    sqlite3_stmt* st;
    qp_db_plan* plan;
    std::string text;
    std::vector<std::vector<std::string>> rows;  // PostgreSQL's result
    size_t next = 0;
    bool done = false;  // the end was reported (until the next execution)
  };
  // A script for psql in the test's schema, nulls shown as NULL.
  static std::string Psql(const std::string& sql, int* status = nullptr) {
    if (driver) {
      char suffix[8];
      std::snprintf(suffix, sizeof suffix, "%03d", company);
      const std::string named =
          std::regex_replace(sql, std::regex("\\b(tq[a-z]|tsqlt002)\\b"), std::string("t$01") + suffix);
      return TheDriverLayer().psql("\\pset null NULL\n" + named + ";\n", status);
    }
    return ksetest::psql("\\pset null NULL\nSET search_path TO " + schema + ";\n" + sql + ";\n", status, "postgres");
  }
  static std::vector<std::vector<std::string>> Split(const std::string& out) {
    std::vector<std::vector<std::string>> rows;
    size_t at = 0;
    while (at < out.size()) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      std::vector<std::string> fields;
      size_t f = at;
      for (;;) {
        size_t bar = out.find('|', f);
        if (bar == std::string::npos || bar > end) bar = end;
        fields.push_back(out.substr(f, bar - f));
        if (bar == end) break;
        f = bar + 1;
      }
      rows.push_back(fields);
      at = end + 1;
    }
    return rows;
  }
  // The text with its markers replaced by the literals of the traced values.
  static std::string Literal(const std::string& text, const std::string& values) {
    std::vector<std::string> literals;
    for (size_t at = 0; at < values.size();) {
      size_t end = at;
      if (values[at] == '\'') {
        end = at + 1;
        while (end < values.size() && !(values[end] == '\'' && (end + 1 >= values.size() || values[end + 1] == ','))) ++end;
        ++end;
      } else {
        end = values.find(',', at);
      }
      literals.push_back(values.substr(at, end - at));
      at = end + 1;
    }
    std::string out;
    size_t k = 0;
    bool quoted = false;
    for (char ch : text) {
      if (ch == '\'') quoted = !quoted;
      if (ch == '?' && !quoted && k < literals.size()) out += literals[k++];
      else out += ch;
    }
    return out;
  }
  static sqlite3_stmt* Prepare(const char* text) {
    texts.emplace_back(text);
    if (pg) return nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << text << ": " << sqlite3_errmsg(db);
      return nullptr;
    }
    return st;
  }
  static int open(int32_t kind, void** handle, void* record) {
    char buffer[8192];
    QdbOpenRequest r{};
    r.buffer = buffer;
    r.buffer_size = sizeof buffer;
    QdbCursor* c = nullptr;
    int result;
    if (kind == 1) result = qdb_open_select_cursor(static_cast<qp_db_plan*>(record), &c, &r);
    else if (kind == 3) result = qdb_open_update_cursor(static_cast<QdbUpdateRequest*>(record), &c, &r);
    else result = qdb_open_delete_cursor(static_cast<QdbDeleteRequest*>(record), &c, &r);
    if (result != 0) return -1;
    sqlite3_stmt* st = Prepare(buffer);
    if (!st && !pg) {
      dbs_errno = 1001;
      return -1;
    }
    *handle = new Cursor{c, st, kind == 1 ? static_cast<qp_db_plan*>(record) : nullptr, buffer, {}, 0};
    ++openCursors;
    return 0;
  }
  // The driver layer's slots, wrapped to keep the texts and the values
  // bound, to count the open cursors and to refuse LIKE when asked.
  static inline bool driver = false;  // a driver's layer is in the slots
  static inline DbsSession* session = nullptr;  // the driver layer's session of the test
  static inline std::unique_ptr<ksetest::Installation> inst;
  static inline std::unique_ptr<DriverHooksRecord> hooks;
  static inline DbsSlots driverSlots{};
  static inline int company = 0;  // the company of the test's tables
  static int DriverOpen(int32_t kind, void** handle, void* record) {
    if (driverSlots.open_cursor(kind, handle, record) != 0) return -1;
    const char* text = static_cast<QdbCursor*>(*handle)->text;
    texts.emplace_back(text ? text : "");
    ++openCursors;
    return 0;
  }
  static int DriverExec(void* handle, int32_t mode, int32_t* rows) {
    const int r = driverSlots.exec_cursor(handle, mode, rows);
    auto* c = static_cast<QdbCursor*>(handle);
    std::string trace;
    for (QdbBindList* list : {c->set, c->where}) {
      const auto* e = list ? static_cast<const QdbBind*>(list->entries) : nullptr;
      for (int i = 0; e && i < list->count; ++i) Bind(nullptr, 0, e[i], &trace, list == c->set);
    }
    binds.push_back(trace);
    return r;
  }
  static int DriverClose(void* handle) {
    --openCursors;
    return driverSlots.close_cursor(handle);
  }
  static int DriverCheck(int32_t oper, _qp_operand* a, _qp_operand* b) {
    if (refuseLike && oper == QP_LIKE) return 1;
    return reinterpret_cast<int (*)(int32_t, _qp_operand*, _qp_operand*)>(driverSlots.check_condition)(oper, a, b);
  }
  // The driver's layer in a fixture installation whose client user
  // "tester" logs on as "kuser1" to the test cluster; the tables
  // "t<name><company>" made again from nothing.
  static void OpenDriver(DbsServer* server) {
    const auto& cluster = ksetest::pg_cluster();
    ASSERT_TRUE(cluster.ok) << cluster.error;
    inst = std::make_unique<ksetest::Installation>();
    hooks = std::make_unique<DriverHooksRecord>("tester");
    {
      // the layer's error codes in the framework's dbs_errno, where the
      // leaves read them, as in the driver
      DriverHooks h = drvhook::hooks();
      h.errno_var = &::dbs_errno;
      driver_set_hooks(h);
    }
    set_kse(inst->root().c_str());
    *server = DbsServer{};
    dbs_server = server;
    dbs_register_resources();
    server->max_sessions = 0;
    qdb_reset_format_modes();
    TheDriverLayer().attach(server, inst.get());
    if (testing::Test::HasFatalFailure()) return;
    driverSlots = server->slot;
    server->slot.open_cursor = DriverOpen;
    server->slot.exec_cursor = DriverExec;
    server->slot.close_cursor = DriverClose;
    server->slot.check_condition = reinterpret_cast<DbsAnySlot>(DriverCheck);
    // each test its own company number in the tables' names, so that the
    // tests run side by side on the one cluster
    const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
    const testing::TestInfo* self = testing::UnitTest::GetInstance()->current_test_info();
    company = 1;
    for (int i = 0; i < suite->total_test_count(); ++i)
      if (suite->GetTestInfo(i) == self) company = 100 + i;
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%03d", company);
    std::string drop = "DROP TABLE IF EXISTS";
    for (auto& d : Dicts()) {
      drop += std::string(&d == &Dicts().front() ? " " : ", ") + "t" + d->name + suffix;
      d->driver_columns = d->columns;
      for (auto& c : d->driver_columns) {
        c.dd_type = c.type;
        ASSERT_EQ(TheDriverLayer().complete_column(&c), 0) << c.name;
      }
      d->driver_dd = d->dd;
      d->driver_dd.columns = d->driver_columns.data();
      d->driver_dd.pool = dbs_dict_pool();
      ASSERT_EQ(TheDriverLayer().complete_dict(&d->driver_dd, company), 0) << hooks->text();
    }
    int status = 0;
    const std::string out = TheDriverLayer().psql(drop, &status);
    ASSERT_EQ(status, 0) << out;
  }
  // The driver layer's session of a test (the leaves find it by its id).
  static void OpenSession(DbsSession* s) {
    if (!driver) return;
    std::snprintf(s->name, sizeof s->name, "%s", "qdb");
    ASSERT_EQ(TheDriverLayer().open_session(s), 0) << hooks->text();
    session = s;
  }
  static void CloseSession(DbsSession* s) {
    if (!driver || session != s) return;
    EXPECT_EQ(TheDriverLayer().close_session(s), 0) << hooks->text();
    session = nullptr;
  }
  // psql sees what the session did once it commits.
  static void Commit() {
    if (driver && session) {
      EXPECT_EQ(TheDriverLayer().commit(session), 0) << hooks->text();
    }
  }
  // A WHERE entry of a column holds the stored form; the SET entries and
  // the constants and parameters hold the host form (`host`).
  static int Bind(sqlite3_stmt* st, int at, const QdbBind& e, std::string* trace, bool host = false) {
    const auto* v = static_cast<const unsigned char*>(e.value);
    const bool column = (e.bind_flags & QDB_BIND_COLUMN) && !host;
    const bool convert = host && (e.bind_flags & QDB_BIND_CONVERT);
    const int type = (e.bind_flags & QDB_BIND_COLUMN) ? e.column->type : e.word4;
    if (e.bind_flags & QDB_BIND_NULL) {
      *trace += "NULL,";
      return st ? sqlite3_bind_null(st, at) : SQLITE_OK;
    }
    if (type == 6 || type == 9) {
      std::string text = column ? std::string(reinterpret_cast<const char*>(v), e.column->size)
                                : std::string(reinterpret_cast<const char*>(v));
      while (!text.empty() && text.back() == ' ') text.pop_back();
      if (e.bind_flags & QDB_BIND_LIKE) {
        // the engine's patterns are regular expressions: ".*" any text, "." one character
        text = std::regex_replace(std::regex_replace(text, std::regex("\\.\\*"), "%"), std::regex("\\."), "_");
      }
      *trace += "'" + std::regex_replace(text, std::regex("'"), "''") + "',";
      return st ? sqlite3_bind_text(st, at, text.c_str(), -1, SQLITE_TRANSIENT) : SQLITE_OK;
    }
    if (type == 5) {
      double d;
      int32_t n = 0;
      if (column) d = double_out(v);
      else if (convert) std::memcpy(&n, v, 4), d = n;
      else std::memcpy(&d, v, 8);
      char text[32];
      std::snprintf(text, sizeof text, "%.17g", d);
      *trace += std::string(text) + ",";
      return st ? sqlite3_bind_double(st, at, d) : SQLITE_OK;
    }
    int32_t n;
    if (column) n = static_cast<int32_t>((uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | v[3]);
    else if (convert) {
      double d;
      std::memcpy(&d, v, 8);
      n = static_cast<int32_t>(std::llround(d));
    } else std::memcpy(&n, v, 4);
    *trace += std::to_string(n) + ",";
    return st ? sqlite3_bind_int(st, at, n) : SQLITE_OK;
  }
  static int exec(void* handle, int32_t, int32_t* rows) {
    auto* c = static_cast<Cursor*>(handle);
    c->done = false;
    if (c->st && sqlite3_reset(c->st) != SQLITE_OK) return -1;
    qdb_tree_mark_columns(c->q->operands, c->q->where);
    std::string trace;
    int at = 1;
    for (QdbBindList* list : {c->q->set, c->q->where}) {
      const auto* e = list ? static_cast<const QdbBind*>(list->entries) : nullptr;
      for (int i = 0; e && i < list->count; ++i)
        if (Bind(c->st, at++, e[i], &trace, list == c->q->set) != SQLITE_OK) return -1;
    }
    binds.push_back(trace);
    if (pg) {
      const std::string sql = Literal(c->text, trace);
      int status = 0;
      std::string out = c->plan ? Psql(sql, &status) : Psql("WITH d AS (" + sql + " RETURNING 1) SELECT count(*) FROM d", &status);
      if (status != 0) {
        ADD_FAILURE() << sql << ": " << out;
        dbs_errno = 1001;
        return -1;
      }
      c->rows = Split(out);
      c->next = 0;
      if (!c->plan && rows) *rows = std::stoi(c->rows.at(0).at(0));
      return 0;
    }
    if (!c->plan) {
      if (sqlite3_step(c->st) != SQLITE_DONE) return -1;
      if (rows) *rows = sqlite3_changes(db);
    }
    return 0;
  }
  static int fetch(void* handle) {
    auto* c = static_cast<Cursor*>(handle);
    if (pg) return FetchPg(c);
    if (c->done || sqlite3_step(c->st) != SQLITE_ROW) {
      c->done = true;
      dbs_errno = 110;
      return -1;
    }
    for (int i = 0; i < c->plan->column_count; ++i) {
      qp_bound_col* b = c->plan->columns[i]->bind;
      if (sqlite3_column_type(c->st, i) == SQLITE_NULL) {
        b->state = 4;
        continue;
      }
      if (b->type == 6) {
        std::memset(b->value, ' ', static_cast<size_t>(b->size));
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(c->st, i));
        std::memcpy(b->value, text, std::min<size_t>(std::strlen(text), static_cast<size_t>(b->size)));
      } else if (b->type == 5) {
        double_in(sqlite3_column_double(c->st, i), b->value);
      } else {
        const int64_t v = sqlite3_column_int64(c->st, i);
        if (v > INT32_MAX || v < INT32_MIN) {  // the 4-byte slot's range check, as DB2's -802
          dbs_errno = 1802;
          return -1;
        }
        for (int k = 0; k < 4; ++k) b->value[k] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (24 - 8 * k));
      }
      b->state = 3;
    }
    return 0;
  }
  static int FetchPg(Cursor* c) {
    if (c->next >= c->rows.size()) {
      dbs_errno = 110;
      return -1;
    }
    const std::vector<std::string>& row = c->rows[c->next++];
    for (int i = 0; i < c->plan->column_count; ++i) {
      qp_bound_col* b = c->plan->columns[i]->bind;
      const std::string& v = row.at(static_cast<size_t>(i));
      if (v == "NULL") {
        b->state = 4;
        continue;
      }
      if (b->type == 6) {
        std::memset(b->value, ' ', static_cast<size_t>(b->size));
        std::memcpy(b->value, v.data(), std::min<size_t>(v.size(), static_cast<size_t>(b->size)));
      } else if (b->type == 5) {
        double_in(std::strtod(v.c_str(), nullptr), b->value);
      } else {
        const long long n = std::stoll(v);
        if (n > INT32_MAX || n < INT32_MIN) {  // the 4-byte slot's range check, as DB2's -802
          dbs_errno = 1802;
          return -1;
        }
        for (int k = 0; k < 4; ++k) b->value[k] = static_cast<unsigned char>(static_cast<uint32_t>(n) >> (24 - 8 * k));
      }
      b->state = 3;
    }
    return 0;
  }
  static int brk(void* handle) {
    auto* c = static_cast<Cursor*>(handle);
    c->next = c->rows.size();
    return !c->st || sqlite3_reset(c->st) == SQLITE_OK ? 0 : -1;
  }
  static int close(void* handle) {
    auto* c = static_cast<Cursor*>(handle);
    if (c->st) sqlite3_finalize(c->st);
    --openCursors;
    delete c;
    return 0;
  }
  // The DBMS's condition check: LIKE refused when asked to.
  static int check(int32_t oper, _qp_operand*, _qp_operand*) { return refuseLike && oper == QP_LIKE ? 1 : 0; }

  // The layer in the server record's slots (the record becomes the
  // driver's), the query layer's dialect, and the DBMS: SQLite in memory,
  // or a fresh PostgreSQL schema named after the test.
  static void Open(DbsServer* server, Dbms dbms) {
    refuseLike = false;
    texts.clear();
    binds.clear();
    openCursors = 0;
    driver = DriverMode() = dbms == Dbms::Udb5 || dbms == Dbms::Sqs7;
    if (driver) {
      pg = true;
      OpenDriver(server);
      return;
    }
    const bool postgres = dbms == Dbms::PostgreSQL;
    *server = DbsServer{};
    server->max_column_length = 254;
    server->slot.open_cursor = open;
    server->slot.exec_cursor = exec;
    server->slot.fetch_cursor = fetch;
    server->slot.break_cursor = brk;
    server->slot.close_cursor = close;
    server->slot.check_condition = reinterpret_cast<DbsAnySlot>(check);
    dbs_server = server;
    QdbDialect d;
    d.marker = "?";
    d.align = [](int, int32_t) { return 0; };
    qdb_set_dialect(d);
    refuseLike = false;
    texts.clear();
    binds.clear();
    pg = postgres;
    if (!pg) {
      ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
      return;
    }
    const auto& cluster = ksetest::pg_cluster();
    ASSERT_TRUE(cluster.ok) << cluster.error;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    schema = "qdb_";
    for (char ch : std::string(info->test_suite_name()) + "_" + info->name())
      schema += std::isalnum(static_cast<unsigned char>(ch)) ? static_cast<char>(std::tolower(ch)) : '_';
    int status = 0;
    ksetest::psql("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema + ";", &status, "postgres");
    ASSERT_EQ(status, 0);
  }
  static void Close() {
    if (driver) {
      EXPECT_EQ(TheDriverLayer().detach(dbs_server), 0) << hooks->text();
      dbs_server = nullptr;
      hooks.reset();
      inst.reset();
      driver = DriverMode() = pg = false;
      return;
    }
    if (db) sqlite3_close(db);
    db = nullptr;
    if (pg) ksetest::psql("DROP SCHEMA IF EXISTS " + schema + " CASCADE;", nullptr, "postgres");
    qdb_set_dialect(QdbDialect{});
    dbs_server = nullptr;
  }
  // A script on the DBMS, and the rows of a query ("|" between values,
  // NULL, reals as %.10g; on a driver's layer CHAR columns without their
  // padding).
  static void Exec(const std::string& sql) {
    Commit();
    if (pg) {
      int status = 0;
      const std::string out = Psql(sql, &status);
      ASSERT_EQ(status, 0) << sql << ": " << out;
      return;
    }
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  static std::vector<std::string> Query(const std::string& sql) {
    std::vector<std::string> rows;
    Commit();
    if (pg) {
      for (const auto& fields : Split(Psql(sql))) {
        std::string row;
        for (size_t i = 0; i < fields.size(); ++i) row += (i ? "|" : "") + fields[i];
        rows.push_back(driver ? std::regex_replace(row, std::regex(" +(\\||$)"), "$1") : row);
      }
      return rows;
    }
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) row += "|";
        const auto* t = sqlite3_column_text(st, i);
        char real[32];
        if (!t) {
          row += "NULL";
        } else if (sqlite3_column_type(st, i) == SQLITE_FLOAT) {
          std::snprintf(real, sizeof real, "%.10g", sqlite3_column_double(st, i));
          row += real;
        } else {
          row += reinterpret_cast<const char*>(t);
        }
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    return rows;
  }
};

// Optimises, prepares, attaches to the session, executes and fetches every
// row of a tree (values as the executor's tests show them, blank padding
// dropped), then breaks (or closes) it.
inline std::vector<std::string> RunTreeOnce(SQLRSPtr& root, int32_t session, bool close) {
  root = SQLRowSource::OptimizeRS(std::move(root));
  SQLRSPrepareContext ctx;
  root->Prepare(&ctx);
  root->Attach(static_cast<unsigned long>(session));
  std::vector<std::string> rows;
  root->Exec();
  while (root->Fetch()) {
    std::string row;
    for (int i = 0; i < root->GetNumCols(); ++i) row += (i ? "|" : "") + sqlrs_test::Text(root->GetValueStoreAddr(i));
    rows.push_back(std::regex_replace(row, std::regex(" +(\\||$)"), "$1"));
  }
  if (close) root->Close();
  else root->Break();
  return rows;
}
// The same, a failure's text and the DBMS layer's messages on standard
// error.
inline std::vector<std::string> RunTree(SQLRSPtr& root, int32_t session, bool close = false) {
  try {
    return RunTreeOnce(root, session, close);
  } catch (const SQLException& e) {
    std::fprintf(stderr, "%s %d %s\n%s\n%s\n", e.GetSQLState(), static_cast<int>(e.GetKDBError()), e.GetMessageText(),
                 Layer::hooks ? Layer::hooks->text().c_str() : "", Layer::texts.empty() ? "" : Layer::texts.back().c_str());
    throw;
  }
}

}  // namespace qdbtest
