// The label and package modules of the base library through the real
// engine: sql_al_install's table, the flat interface, the database client,
// the fake driver program and the statement-wire peer holding the tools
// package's tables (xqadv140, xqaad121, xqadv002, xqadv111) of the fixture
// dictionary. The driver's transcript is the statement trace. The label
// search runs once more through udb5_drv on the test cluster, the same
// tables in PostgreSQL (LabelsOnUdb5), where the engine's SQL trace (klat)
// counts the statements.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_compnr.h"
#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "db/lib/sql/AlSql/sql_al_install.h"
#include "db/lib/sql/Legacy/sql_flat.h"
#include "db/lib/sql/NetClient/sql_netagentclient.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/Statement/Stmt/sql_stmt.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/labels/al_lts.h"
#include "general/lib/al_1/labels/al_lts_db.h"
#include "general/lib/al_1/labels/al_pvrc.h"
#include "general/lib/al_1/labels/al_sql.h"
#include "general/lib/klat/klat.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "test/peers/labels/labels_db_draw.h"
#include "test/support/kse_test.h"

namespace {

const bool initialised = [] {
  setenv("CORE", "1", 0);
  BaseInit("/bin/sql_al_test");
  return true;
}();

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A peer table: its dictionary columns (name, peer type, length, depth) in
// the order of the row, and rows of JSON values in that order.
struct PeerTable {
  std::string name;
  std::vector<std::string> rows;
};

// A label row of xqadv140.
using Label = ltsdraw::Row;

class LabelsThroughTheEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)initialised;
    dd_forget();
    if (udb5_) {
      // the sample installation with every table in udb5_drv
      std::string error;
      ASSERT_TRUE(ksetest::make_udb5_installation(inst_.root(), &error)) << error;
    }
    ASSERT_TRUE(dbc_fixture::install(inst_.root()));
    init_local_dd();
    al_env_forget();
    compnr_forget();
    kdb_forget();
    al_res_reset();
    setenv("KSE_BIN", (ksetest::binary_dir() + "/bin").c_str(), 1);
    transcript_ = inst_.path("transcript");
    setenv("DBDRV_TRANSCRIPT", transcript_.c_str(), 1);
    setenv("DBDRV_SQLWIRE", (std::string(KSE_SOURCE_DIR) + "/test/peers/sqlwire/sqlwire.py").c_str(), 1);
    setenv("SQLWIRE_TABLES", inst_.path("sqlwire_tables").c_str(), 1);
    if (!udb5_) {
      ksetest::write_file(inst_.path("lib/ipc_info"), "db2drv P " + ksetest::peer_path("dbdrv_prog") + "\n");
      ASSERT_TRUE(inst_.write("lib/tabledef" + std::string(get_release()), "*:*:db2drv\n"));
    }
    ipc_info_forget();
    kdb_tabledef_forget();
    unsetenv("PACKAGE_COMB");
    if (udb5_) {
      // the engine's SQL trace: every action, no threshold
      klat_reset();
      ASSERT_EQ(klat_initiate(), 0);
      std::remove(transcript_.c_str());
      klat_file_name(transcript_.c_str());
      klat_set_threshold(KLAT_SQL, -1);
      klat_set_state(KLAT_SQL, 0x2 | 0x8);
    }
    sql_al_install();
    al_sql_forget();
    al_pvrc_forget();
    al_lts_db_forget();
    // The path of tt 6.1 a: 6.1 a, 6.0 a, 5.0 a; of tt 6.2 a: 6.2 a, 6.0 a, 5.0 a.
    paths_ = {{"tt", "6.1 a     ", {"6.1 a     ", "6.0 a     ", "5.0 a     "}},
              {"tt", "6.2 a     ", {"6.2 a     ", "6.0 a     ", "5.0 a     "}},
              {"tt", "6.0 a     ", {"6.0 a     ", "5.0 a     "}}};
  }
  void TearDown() override {
    if (udb5_) klat_reset();
    al_lts_db_forget();
    al_pvrc_forget();
    if (logged_on_) kdb_logoff();
    SQLStatement::DeleteStmtRecycler();
    SQLNetAgentClient::DeleteInstance();
    SQLSchemaMgr::Exit();
    al_sql_forget();
    al_sql_set_functions(nullptr);
    kdb_forget();
    compnr_forget();
    kdb_tabledef_forget();
    for (const char* v : {"DBDRV_SQLWIRE", "DBDRV_TRANSCRIPT", "SQLWIRE_TABLES", "PACKAGE_COMB"}) unsetenv(v);
    dd_forget();
  }

  // The table command of the peer: the columns in the order of the
  // schema's row.
  static std::string table_json(const std::string& table,
                                const std::vector<std::tuple<std::string, std::string, int, int>>& columns,
                                const std::vector<std::vector<std::string>>& rows) {
    SQLSchemaPtr schema = SQLSchemaMgr::GetSchema(table.c_str());
    std::vector<size_t> at(columns.size());
    for (size_t c = 0; c < columns.size(); ++c)
      at[static_cast<size_t>(schema->GetColumnId(std::get<0>(columns[c]).c_str()))] = c;
    std::string json = "{\"table\": \"" + table + "\", \"company\": 0, \"columns\": [";
    for (size_t p = 0; p < at.size(); ++p) {
      const auto& [name, type, length, depth] = columns[at[p]];
      json += std::string(p ? ", " : "") + "[\"" + name + "\", \"" + type + "\", " + std::to_string(length) + ", " +
              std::to_string(depth) + "]";
    }
    json += "], \"rows\": [";
    for (size_t r = 0; r < rows.size(); ++r) {
      json += r ? ", [" : "[";
      for (size_t p = 0; p < at.size(); ++p) json += (p ? ", " : "") + rows[r][at[p]];
      json += "]";
    }
    return json + "]}\n";
  }

  // The same table in PostgreSQL for udb5_drv ("kgrp.t<table>000", columns
  // "t_<name>", an array's elements "t_<name>_<n>", texts blank-padded),
  // made again with the rows (the peer's JSON values).
  static std::string table_sql(const std::string& table,
                               const std::vector<std::tuple<std::string, std::string, int, int>>& columns,
                               const std::vector<std::vector<std::string>>& rows) {
    auto literal = [](const std::string& json, bool text) {
      if (!text) return json;
      std::string v = "'";
      for (size_t i = 1; i + 1 < json.size(); ++i) {
        if (json[i] == '\\') ++i;
        v += json[i] == '\'' ? std::string("''") : std::string(1, json[i]);
      }
      return v + "'";
    };
    const std::string name = "kgrp.t" + table + "000";
    std::string sql = "DROP TABLE IF EXISTS " + name + ";\nCREATE TABLE " + name + " (";
    for (size_t c = 0; c < columns.size(); ++c) {
      const auto& [column, type, length, depth] = columns[c];
      const std::string sqltype = type == "string" ? "CHAR(" + std::to_string(length) + ")" : "INTEGER";
      for (int e = 1; e <= depth; ++e)
        sql += std::string(c || e > 1 ? ", " : "") + "t_" + column + (depth > 1 ? "_" + std::to_string(e) : "") + " " +
               sqltype;
    }
    sql += ");\n";
    for (const auto& row : rows) {
      sql += "INSERT INTO " + name + " VALUES (";
      for (size_t c = 0; c < columns.size(); ++c) {
        const auto& [column, type, length, depth] = columns[c];
        const bool text = type == "string";
        if (depth == 1) {
          sql += (c ? ", " : "") + literal(row[c], text);
          continue;
        }
        // a JSON list of texts: its elements, the rest blank
        std::vector<std::string> items;
        for (size_t at = row[c].find('"'); at != std::string::npos; at = row[c].find('"', row[c].find('"', at + 1) + 1))
          items.push_back(row[c].substr(at, row[c].find('"', at + 1) - at + 1));
        for (int e = 0; e < depth; ++e)
          sql += (c || e ? ", " : "") + (static_cast<size_t>(e) < items.size() ? literal(items[static_cast<size_t>(e)], text)
                                                                                : std::string(text ? "' '" : "0"));
      }
      sql += ");\n";
    }
    return sql;
  }

  // Writes the peer's tables and logs on (the driver's peer loads them when
  // it starts); with udb5_drv the tables are made in PostgreSQL. The peer compares texts as SQLite does, without padding:
  // label codes and combination names are kept as the modules bind them
  // (their own width), VRC fields at their full width.
  void start(const std::vector<Label>& labels, const std::vector<std::vector<std::string>>& combinations = {},
             const std::string& tools_vrc = "") {
    std::vector<std::vector<std::string>> rows140, rows121, rows002, rows111;
    for (const Label& l : labels)
      rows140.push_back({json_text("2"), json_text("tt"), std::to_string(l.context), json_text(l.code),
                         std::to_string(l.height), std::to_string(l.length), json_text(l.vrc.substr(0, 4)),
                         json_text(l.vrc.substr(4, 2)), json_text(l.vrc.substr(6, 4)), json_text(l.text),
                         std::to_string(l.expiry)});
    for (const auto& c : combinations)
      rows121.push_back({json_text(c[0]), json_text(c[1]), json_text(c[2].substr(0, 4)),
                         json_text(c[2].substr(4, 2)), json_text(c[2].substr(6, 4))});
    if (!tools_vrc.empty())
      rows002.push_back({json_text(tools_vrc.substr(0, 4)), json_text(tools_vrc.substr(4, 2)),
                         json_text(tools_vrc.substr(6, 4))});
    for (const auto& [package, vrc, path] : paths_) {
      std::string v = "[", r = "[", c = "[";
      for (size_t i = 0; i < path.size(); ++i) {
        v += (i ? ", " : "") + json_text(path[i].substr(0, 4));
        r += (i ? ", " : "") + json_text(path[i].substr(4, 2));
        c += (i ? ", " : "") + json_text(path[i].substr(6, 4));
      }
      rows111.push_back({json_text(package), json_text(vrc.substr(0, 4)), json_text(vrc.substr(4, 2)),
                         json_text(vrc.substr(6, 4)), std::to_string(path.size()), v + "]", r + "]", c + "]"});
    }
    using Columns = std::vector<std::tuple<std::string, std::string, int, int>>;
    std::string tables, sql;
    auto add = [&](const std::string& table, const Columns& columns, const std::vector<std::vector<std::string>>& rows) {
      if (udb5_) sql += table_sql(table, columns, rows);
      else tables += table_json(table, columns, rows);
    };
    add("xqadv140",
                   {{"clan", "string", 1, 1},
                    {"cpac", "string", 2, 1},
                    {"zc_cont", "integer", 0, 1},
                    {"clab", "string", 17, 1},
                    {"lhgt", "integer", 0, 1},
                    {"leng", "integer", 0, 1},
                    {"vers", "string", 4, 1},
                    {"rele", "string", 2, 1},
                    {"cust", "string", 4, 1},
                    {"desc", "string", 80, 1},
                    {"expi", "integer", 0, 1}},
                   rows140);
    add("xqaad121",
                   {{"pacc", "string", 8, 1},
                    {"cpac", "string", 2, 1},
                    {"vers", "string", 4, 1},
                    {"rele", "string", 2, 1},
                    {"cust", "string", 4, 1}},
                   rows121);
    add("xqadv002", {{"vers", "string", 4, 1}, {"rele", "string", 2, 1}, {"cust", "string", 4, 1}}, rows002);
    add("xqadv111",
                   {{"cpac", "string", 2, 1},
                    {"vers", "string", 4, 1},
                    {"rele", "string", 2, 1},
                    {"cust", "string", 4, 1},
                    {"tdep", "integer", 0, 1},
                    {"tver", "string", 4, 32},
                    {"trel", "string", 2, 32},
                    {"tcus", "string", 4, 32}},
                   rows111);
    if (udb5_) {
      int status = 0;
      const std::string out = ksetest::psql(sql, &status, "kelo");
      ASSERT_EQ(status, 0) << out;
    } else {
      ASSERT_TRUE(ksetest::write_file(inst_.path("sqlwire_tables"), tables));
    }
    ASSERT_EQ(kdb_logon("tester"), 0);
    logged_on_ = true;
  }

  // Executions of the statements on a table, from the driver's transcript:
  // each request's packets, a Prepare naming the table gives its statement
  // number, an Exec of that number counts.
  int executions(const std::string& table) {
    if (udb5_) return traced_executions(table);
    std::set<uint32_t> ids;
    int count = 0;
    std::istringstream in(ksetest::read_file(transcript_));
    for (std::string line; std::getline(in, line);) {
      if (line.compare(0, 6, "-> 0a ") != 0) continue;
      const std::string h = line.substr(line.rfind(' ') + 1);
      std::string b;
      for (size_t i = 0; i + 1 < h.size(); i += 2) b += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
      auto u = [&](size_t at) { return static_cast<unsigned char>(b[at]); };
      for (size_t at = 0; at + 5 <= b.size();) {
        if (u(at) != 3) break;
        const uint32_t n = u(at + 1) | u(at + 2) << 8 | u(at + 3) << 16 | static_cast<uint32_t>(u(at + 4)) << 24;
        const std::string p = b.substr(at + 5, n);
        at += 5 + n;
        // [7 scope 1][3 id][7 type]
        if (p.size() < 11 || u(at - n) != 7 || p[1] != 1 || p[3] != 3) continue;
        const uint32_t id = static_cast<unsigned char>(p[4]) | static_cast<unsigned char>(p[5]) << 8 |
                            static_cast<unsigned char>(p[6]) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(p[7])) << 24;
        const int type = static_cast<unsigned char>(p[9]);
        if (type == 11 && p.find(table) != std::string::npos) ids.insert(id);
        if (type == 16 && ids.count(id)) ++count;
      }
    }
    return count;
  }

  // The same from the engine's SQL trace (read back by the trace's
  // independent reader): the info record of a statement naming the table
  // gives its id, an exec action of that id counts.
  int traced_executions(const std::string& table) {
    if (!ksetest::file_exists(transcript_)) return 0;
    const ksetest::RunResult run = ksetest::run_program(
        {"python3", ksetest::source_dir() + "/general/lib/klat/test/tools/klat_sql_reader.py", transcript_});
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> ids;
    int count = 0;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string kind, first, second;
      words >> kind >> first >> second;
      if (kind == "info" && line.find(table) != std::string::npos) ids.insert(first);
      if (kind == "action" && first == std::to_string(KLAT_SQL_EXEC) && ids.count(second)) ++count;
    }
    return count;
  }

  struct Request {
    std::string code = "lab";
    int32_t context = 5, h = 1, w = 20, flags = 0;
    std::string out = std::string(80, '~');
    int32_t height = -1, length = -1;
  };
  bool search(Request& q) {
    LabelRequest r{};
    memcpy(r.language, "2", 2);
    memcpy(r.package, "tt", 3);
    r.count = 1;
    r.output_width = static_cast<int32_t>(q.out.size());
    r.output_texts = q.out.data();
    r.output_heights = &q.height;
    r.output_lengths = &q.length;
    r.requested_heights = &q.h;
    r.requested_lengths = &q.w;
    r.label_flags = &q.flags;
    EXPECT_EQ(al_sql_open_database(0), 0);
    EXPECT_TRUE(al_lts_db_initialize());
    LtsDbLabel label{&r, 0, q.code.c_str(), static_cast<int32_t>(q.code.size()), q.context,
                     GetVRCPath("tt", "6.1", "a", "")};
    const bool found = al_lts_db_search_label(&label);
    al_sql_close_database();
    return found;
  }

  void SearchCases();
  void SharedPaths();
  void RandomRequests();

  ksetest::Installation inst_;
  std::string transcript_;
  bool logged_on_ = false;
  bool udb5_ = false;  // the tables in udb5_drv on the test cluster
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> paths_;
};

// The Part's cases of the label search.
void LabelsThroughTheEngine::SearchCases() {
  start({{"lab", 5, 1, 10, "7.7 q     ", "outsider", 2},
         {"expd", 5, 1, 10, "6.1 a     ", "expired", 1},
         {"expd", 5, 1, 12, "6.0 a     ", "not expired", 2},
         {"wide", 1, 1, 30, "6.1 a     ", "thirty", 2},
         {"pct", 5, 2, 3, "6.1 a     ", "A%B%%C   ", 2},
         {"near", 5, 1, 10, "5.0 a     ", "far", 2},
         {"near", 5, 1, 10, "6.0 a     ", "near", 2}});
  struct Case {
    const char* code;
    int32_t context, h, w, flags;
    const char* text;  // null: not found
    int32_t height, length;
  } cases[] = {
      {"lab", 5, 1, 20, 0, nullptr, 0, 0},               // only a row outside the path
      {"expd", 5, 1, 20, 0, nullptr, 0, 0},              // one group: its winner expired
      {"wide", 1, 1, 20, 0, nullptr, 0, 0},              // rows of 30 only
      {"wide", 1, 1, 20, LTS_ALLOW_LONGER, "thirty", 1, 30},
      {"pct", 5, 2, 20, 0, "A\nB%C", 2, 3},
      {"pct", 5, 2, 20, 2 << LTS_LINE_SHIFT, "B%C", 1, 3},
      {"near", 5, 1, 20, 0, "near", 1, 10},              // the nearer VRC of the path
  };
  for (const Case& c : cases) {
    Request q;
    q.code = c.code;
    q.context = c.context;
    q.h = c.h;
    q.w = c.w;
    q.flags = c.flags;
    const bool found = search(q);
    EXPECT_EQ(found, c.text != nullptr) << c.code << " flags " << c.flags;
    if (!found || !c.text) continue;
    EXPECT_EQ(q.out.substr(0, strlen(c.text) + 1), std::string(c.text) + " ") << c.code;
    EXPECT_EQ(q.height, c.height) << c.code;
    EXPECT_EQ(q.length, c.length) << c.code;
  }
}

TEST_F(LabelsThroughTheEngine, TheCasesOfTheLabelSearch) { SearchCases(); }

TEST_F(LabelsThroughTheEngine, NestedOpeningsKeepTheEnginesCallbacks) {
  start({});
  auto mine = reinterpret_cast<SQLCallback>(+[](void*, void*, int, int, int*) {});
  SQLCallback before = sql_init_func(SQL_FUNC_PUT_EXTVAR, mine);
  ASSERT_EQ(al_sql_open_database(0), 0);
  const SQLCallback layer = sql_init_func(SQL_FUNC_PUT_EXTVAR, nullptr);  // a null handler leaves the slot
  EXPECT_NE(layer, mine);
  ASSERT_EQ(al_sql_open_database(0), 0);
  EXPECT_EQ(sql_init_func(SQL_FUNC_PUT_EXTVAR, nullptr), layer);
  al_sql_close_database();
  EXPECT_EQ(sql_init_func(SQL_FUNC_PUT_EXTVAR, nullptr), layer);
  al_sql_close_database();
  EXPECT_EQ(sql_init_func(SQL_FUNC_PUT_EXTVAR, nullptr), mine);
  sql_init_func(SQL_FUNC_PUT_EXTVAR, before);
}

// Two paths share their common ancestor: each VRC costs one xqadv111
// query, the shared node none.
void LabelsThroughTheEngine::SharedPaths() {
  start({});
  VrcPathNode* a = GetVRCPath("tt", "6.1", "a", "");
  VrcPathNode* b = GetVRCPath("tt", "6.2", "a", "");
  EXPECT_EQ(executions("xqadv111"), 2);
  ASSERT_TRUE(a->next && b->next);
  EXPECT_EQ(a->next, b->next);
  EXPECT_EQ(std::string(a->next->version, 4) + std::string(a->next->release, 2), "6.0 a ");
  EXPECT_EQ(a->level, 3);
  ASSERT_NE(a->next->next, nullptr);
  EXPECT_EQ(std::string(a->next->next->version, 4), "5.0 ");
  EXPECT_EQ(a->next->next->level, 1);
  EXPECT_EQ(GetVRCPath("tt", "6.0", "a", ""), a->next);  // the shared node, no query
  EXPECT_EQ(executions("xqadv111"), 2);
}

TEST_F(LabelsThroughTheEngine, PathsShareTheirAncestorAndAskOncePerVrc) { SharedPaths(); }

TEST_F(LabelsThroughTheEngine, PackageCombinationsOnlyWithPackageComb) {
  start({}, {{"comb1", "tt", "6.1 a     "}, {"comb2", "uu", "1.0 b     "}}, "7.0 x KK  ");
  EXPECT_EQ(get_vrc_path("tt"), nullptr);
  EXPECT_EQ(al_sql_session(), nullptr);  // no session, no statement
  EXPECT_EQ(executions("xqaad121") + executions("xqadv002") + executions("xqadv111"), 0);
  al_pvrc_forget();
  setenv("PACKAGE_COMB", "comb1", 1);
  EXPECT_STREQ(get_vrc_path("tt"), "6.1 a:6.0 a:5.0 a");
  EXPECT_STREQ(get_vrc_path("xq"), "7.0 x KK");
  EXPECT_EQ(get_vrc_path("uu"), nullptr);
  EXPECT_EQ(executions("xqaad121"), 1);
  EXPECT_EQ(executions("xqadv002"), 1);
}

std::string dump(const std::vector<Label>& labels, const std::string& code) {
  std::string out;
  for (const Label& l : labels)
    if (l.code == code)
      out += "\n  " + std::to_string(l.context) + " " + std::to_string(l.height) + "x" + std::to_string(l.length) + " " +
             l.vrc + " e" + std::to_string(l.expiry) + " '" + l.text + "'";
  return out;
}

// The peer's phase table (test/peers/labels) against the label search over
// a generated xqadv140.
void LabelsThroughTheEngine::RandomRequests() {
  const ltsdraw::Draw d = ltsdraw::draw(4711, LTS_LINE_SHIFT);
  ASSERT_EQ(d.error, "");
  const std::vector<Label>& labels = d.rows;
  start(labels);
  int found = 0;
  for (size_t i = 0; i < d.requests.size(); ++i) {
    const ltsdraw::Request& w = d.requests[i];
    const ltsdraw::Choice& want = d.choices[i];
    Request q;
    q.code = w.code;
    q.context = w.context;
    q.h = w.h;
    q.w = w.w;
    q.flags = w.flags;
    q.out = std::string(ltsdraw::kOutputWidth, '~');
    const bool got = search(q);
    ASSERT_EQ(got, want.text_hex != "-") << "request " << i << " " << q.code << " h " << w.h << " w " << w.w
                                         << " flags " << w.flags << " rows " << dump(labels, q.code);
    if (!got) continue;
    ++found;
    EXPECT_EQ(ltsdraw::hex(q.out), want.text_hex) << "request " << i;
    EXPECT_EQ(q.height, want.height) << "request " << i;
    EXPECT_EQ(q.length, want.length) << "request " << i;
  }
  EXPECT_GT(found, 200);
}

TEST_F(LabelsThroughTheEngine, ThousandRandomRequestsPlaceThePeersRow) { RandomRequests(); }

// The same searches through udb5_drv on the cluster, in one test: every run
// shares the tables of company 0 there.
class LabelsOnUdb5 : public LabelsThroughTheEngine {
 protected:
  void SetUp() override {
    udb5_ = true;
    LabelsThroughTheEngine::SetUp();
  }
  void Again() {
    TearDown();
    SetUp();
  }
};

TEST_F(LabelsOnUdb5, TheSearchesAndPathsOfTheFakeDriverRun) {
  SearchCases();
  Again();
  SharedPaths();
  Again();
  RandomRequests();
}

}  // namespace
