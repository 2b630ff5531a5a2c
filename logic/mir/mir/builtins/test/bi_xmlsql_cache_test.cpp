// The XML SQL cache in one process with the database client and the fake
// driver (its SQL peer holding five items): parked cursors and idle
// queries are swept by the cache's own clock, which the test sets, and
// xmlSqlDestroyCache leaves the service's session without a statement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_compnr.h"
#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "db/lib/sql/Legacy/sql_flat.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "logic/mir/mir/builtins/bi_db_int.h"
#include "logic/mir/mir/builtins/bi_xml.h"
#include "logic/mir/mir/builtins/bi_xmlsql.h"
#include "logic/mir/mir/builtins/bi_xmlsql_int.h"
#include "logic/mir/mir/builtins/test/sqlwire_items.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

namespace {

int64_t g_now = 0;
int64_t test_clock() { return g_now; }

class XmlSqlCacheClock : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DBDRV_TRANSCRIPT", inst_.path("transcript").c_str(), 1);
    // The items I01 to I05 of company 0, as the peer's own table.
    std::string rows;
    for (int i = 1; i <= 5; ++i)
      rows +=
          std::string(i > 1 ? ", " : "") + "[\"I0" + std::to_string(i) + "\", \"item\", " + std::to_string(i) + ".5]";
    ASSERT_TRUE(sqlwire_items::log_on(inst_, rows));
    std::vector<kvmtest::BuiltinRow> table;
    for (const ExecBuiltin& b : xml_builtins) table.push_back({b.name, b.handler});
    for (const ExecBuiltin& b : xml_tree_builtins) table.push_back({b.name, b.handler});
    for (const ExecBuiltin& b : xmlsql_builtins) table.push_back({b.name, b.handler});
    kvmtest::register_builtins(table.data(), static_cast<int>(table.size()));
    xmlSqlDestroyCache();
    g_now = 1000;
    xml_sql_set_clock(test_clock);
  }
  void TearDown() override {
    xmlSqlDestroyCache();
    xml_sql_set_clock(nullptr);
    xml_end_process(m.proc());
    sqlwire_items::log_off();
    unsetenv("DBDRV_TRANSCRIPT");
  }
  int32_t num(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.lval(m.call(name, args)); }
  // A request for the items from `from` on, two rows a page.
  int32_t request(const char* from) {
    Symbol* error = m.string_var("error", 200);
    return num("xmlreadfromstring",
               {std::string("<dataset><constructor language=\"KeloSQL\"><query>select tcibd001.item from tcibd001 "
                            "where tcibd001.item >= \"") + from +
                    "\" order by tcibd001.item</query><cursor numRows=\"2\"/></constructor></dataset>",
                error});
  }
  // Runs the request; the answer's items and its cursor's id ("-" when
  // none), its tuples then dropped.
  std::string ask(int32_t doc) {
    const int32_t constructor = num("xmlgetfirstchild", {doc});
    EXPECT_EQ(num("xmlexecutesql", {constructor, 0}), 0);
    std::string out;
    const std::string text = m.sval(m.call("xmlstring$", {doc}));
    for (size_t at = text.find("<item>"); at != std::string::npos; at = text.find("<item>", at + 1))
      out += text.substr(at + 6, 3) + " ";
    const size_t id = text.find(" id=\"");
    out += id == std::string::npos ? "-" : text.substr(id + 5, text.find('"', id + 5) - id - 5);
    for (int32_t t = num("xmlfindfirst", {"tuple", doc}); t != 0;) {
      const int32_t next = num("xmlgetrightsibling", {t});
      num("xmldelete", {t});
      t = next;
    }
    return out;
  }
  std::vector<int32_t> stats() {
    Symbol* s = m.long_array("stats", {4});
    EXPECT_EQ(num("xmlstatisticssqlcache", {s}), 0);
    const auto* v = reinterpret_cast<const int32_t*>(s->v.p);
    return {v[0], v[1], v[2], v[3]};
  }

  kvmtest::Machine m;
  ksetest::Installation inst_;
};

TEST_F(XmlSqlCacheClock, SweepsFollowTheClockAndTheStopLeavesNoStatement) {
  ASSERT_EQ(num("xmlinitsql", {4, 4, 60, 120}), 0);
  int32_t a = request("I01");
  int32_t b = request("I02");
  EXPECT_EQ(ask(a), "I01 I02 1");
  g_now = 1002;
  EXPECT_EQ(ask(b), "I02 I03 2");
  EXPECT_EQ(qpc_session_used(static_cast<unsigned long>(dbi::shared_session())), 1);

  // 50 seconds after the cache was made: no sweep yet.
  g_now = 1050;
  EXPECT_EQ(num("xmlrefreshsqlcache", {}), 0);
  EXPECT_TRUE(xmlsql::cursor_of_slot(1)->parked);
  // 61: the cursor parked 61 seconds ago goes, the one of 59 stays.
  g_now = 1061;
  EXPECT_EQ(num("xmlrefreshsqlcache", {}), 0);
  EXPECT_FALSE(xmlsql::cursor_of_slot(1)->parked);
  EXPECT_TRUE(xmlsql::cursor_of_slot(2)->parked);
  // Right after a sweep nothing goes until another 60 seconds have passed,
  // though the second cursor is older than that by then.
  g_now = 1100;
  EXPECT_EQ(num("xmlrefreshsqlcache", {}), 0);
  EXPECT_TRUE(xmlsql::cursor_of_slot(2)->parked);
  g_now = 1122;
  EXPECT_EQ(num("xmlrefreshsqlcache", {}), 0);
  EXPECT_FALSE(xmlsql::cursor_of_slot(2)->parked);

  // The released cursor's id misses: the query runs anew in the slot freed
  // last (its parsed statement, idle since 1061, is reused) and skips the
  // delivered rows.
  g_now = 1130;
  EXPECT_EQ(ask(a), "I03 I04 2");
  EXPECT_EQ(stats(), (std::vector<int32_t>{1, 0, 2, 1}));
  // The first query sweep comes at 1250, more than 120 seconds after the
  // cache was made: the second query, idle since 1122, is freed; the
  // cursor parked at 1130 goes with the cursor sweep, its query idle now.
  g_now = 1250;
  EXPECT_EQ(num("xmlrefreshsqlcache", {}), 0);
  EXPECT_FALSE(xmlsql::cursor_of_slot(2)->parked);
  b = request("I02");
  EXPECT_EQ(ask(b), "I02 I03 2");  // parsed again
  EXPECT_EQ(stats(), (std::vector<int32_t>{1, 0, 3, 1}));
  a = request("I01");
  EXPECT_EQ(ask(a), "I01 I02 1");  // the idle statement reused
  EXPECT_EQ(stats(), (std::vector<int32_t>{1, 0, 3, 2}));

  // The machine's stop: no statement of the service is left.
  xmlSqlDestroyCache();
  EXPECT_EQ(qpc_session_used(static_cast<unsigned long>(dbi::shared_session())), 0);
  EXPECT_EQ(num("xmlinitsql", {1, 1, 1, 1}), 0);  // the next cache is a new one
}

}  // namespace
