// The SQL engine's trace hooks: statistics per statement on close, the
// threshold that keeps fast statements out, action records at once or
// pending, the info record with the fetch ids of network fetches behind it,
// and nothing written (but records still freed) with the category off.
// Every file is read back by an independent reader (Python struct, from the
// record tables) and by klatdump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/klat/klat.h"
#include "test/support/kse_test.h"

namespace {

HalClock sql_now{1700000000, 0};
int sql_clock(HalClock* c) {
  *c = sql_now;
  return 0;
}
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
  return out;
}

void advance(int microseconds) {
  sql_now.nanoseconds += microseconds * 1000;
  sql_now.seconds += sql_now.nanoseconds / 1000000000;
  sql_now.nanoseconds %= 1000000000;
}

class KlatSql : public ::testing::Test {
 protected:
  void SetUp() override {
    al_env_forget();
    klat_reset();
    sql_now = HalClock{1700000000, 0};
    klat_set_clock(sql_clock);
    ASSERT_EQ(klat_initiate(), 0);
    path_ = inst_.path("tmp/sql.trace");
    klat_file_name(path_.c_str());
    klat_set_loc_callback([](int) -> const char* { return "otdsls4101 88"; });
    klat_set_threshold(KLAT_SQL, -1);
  }
  void TearDown() override {
    klat_reset();
    al_env_forget();
  }
  // One action of the given length in microseconds.
  static void act(int32_t stmt, int type, int microseconds) {
    klat_sql_action_start(stmt, type);
    advance(microseconds);
    klat_sql_action_end(nullptr, stmt, type);
  }
  static void parse(int32_t stmt, int microseconds) {
    klat_sql_action_start(stmt, KLAT_SQL_PARSE);
    klat_sql_info(nullptr, stmt, 33, "SELECT tdsls400.orno FROM tdsls400");
    advance(microseconds);
    klat_sql_action_end(nullptr, stmt, KLAT_SQL_PARSE);
  }
  // Lines of the independent reader.
  std::vector<std::string> read_back() const {
    if (!ksetest::file_exists(path_)) return {};
    auto run = ksetest::run_program(
        {"python3", ksetest::source_dir() + "/general/lib/klat/test/tools/klat_sql_reader.py", path_});
    EXPECT_EQ(run.status, 0) << run.err;
    return lines(run.out);
  }
  std::string dump() const { return ksetest::run_program({ksetest::bin_path("klatdump"), path_}).out; }
  ksetest::Installation inst_;
  std::string path_;
};

const char* const kInfo = "info 7 33 'otdsls4101 88' ''";

TEST_F(KlatSql, ExecuteStatisticsOnClose) {
  klat_set_state(KLAT_SQL, 0x1);
  parse(7, 4);
  for (int us : {5, 9, 7}) act(7, KLAT_SQL_EXEC, us);
  act(7, KLAT_SQL_FETCH, 3);
  act(7, 103, 6);  // the type counts modulo 100
  act(7, KLAT_SQL_BREAK, 1);
  act(7, KLAT_SQL_RETRY, 2);  // a retry counts as an execute
  act(7, KLAT_SQL_CLOSE, 2);
  EXPECT_EQ(read_back(), (std::vector<std::string>{
                             kInfo,
                             "statistics 7 4 4 23 5 9 2 9 3 6 1 1 1 1 2",
                         }));
  EXPECT_NE(dump().find("sql statistics stmt 7 parse 4 exec 4/23/5/9 fetch 2/9/3/6 break 1/1/1/1 close 2"),
            std::string::npos);
  EXPECT_EQ(klat_sql_statement_count(), 0);
}

TEST_F(KlatSql, ThresholdKeepsFastStatementsOut) {
  klat_set_state(KLAT_SQL, 0x1);
  klat_set_threshold(KLAT_SQL, 10);
  parse(7, 1);
  for (int us : {5, 9, 7}) act(7, KLAT_SQL_EXEC, us);
  act(7, KLAT_SQL_CLOSE, 1);
  EXPECT_EQ(read_back(), std::vector<std::string>{});
  EXPECT_EQ(klat_sql_statement_count(), 0);
  // The longest action reaching the threshold: the statistics behind a
  // slow-call head with the longest time.
  parse(8, 1);
  act(8, KLAT_SQL_FETCH, 12);
  act(8, KLAT_SQL_CLOSE, 1);
  EXPECT_EQ(read_back(), (std::vector<std::string>{
                             "info 8 33 'otdsls4101 88' ''",
                             "slow 12 statistics 8 1 0 0 0 0 1 12 12 12 0 0 0 0 1",
                         }));
}

TEST_F(KlatSql, NothingWrittenWithTheCategoryOff) {
  klat_set_state(KLAT_SQL, 0);
  klat_set_threshold(KLAT_SQL, 0);
  parse(7, 1);
  parse(9, 1);
  klat_sql_action_start(7, KLAT_SQL_FETCH);
  klat_sql_netFetchId(nullptr, 5);
  klat_sql_action_end(nullptr, 7, KLAT_SQL_FETCH);
  EXPECT_EQ(klat_sql_statement_count(), 2);
  act(7, KLAT_SQL_CLOSE, 1);
  act(9, KLAT_SQL_CLOSE, 1);
  EXPECT_EQ(klat_sql_statement_count(), 0);
  EXPECT_EQ(read_back(), std::vector<std::string>{});
}

// Action records at once: the info record ends the parse (with the SQL text
// under bit 0x8) and the fetch ids kept until then follow it, last first; a
// later fetch id is written at once.
TEST_F(KlatSql, ActionRecordsAndFetchIds) {
  klat_set_state(KLAT_SQL, 0x2 | 0x8);
  klat_sql_action_start(7, KLAT_SQL_PARSE);
  klat_sql_info(nullptr, 7, 33, "SELECT tdsls400.orno FROM tdsls400");
  klat_sql_netFetchId(nullptr, 41);
  klat_sql_netFetchId(nullptr, 42);
  advance(3);
  klat_sql_action_end(nullptr, 7, KLAT_SQL_PARSE);
  klat_sql_action_start(7, KLAT_SQL_EXEC);
  klat_sql_netFetchId(nullptr, 43);
  advance(5);
  klat_sql_action_end(nullptr, 7, KLAT_SQL_EXEC);
  klat_sql_netFetchId(nullptr, 44);  // no statement current: dropped
  act(7, KLAT_SQL_CLOSE, 1);
  EXPECT_EQ(read_back(), (std::vector<std::string>{
                             "action 1 7 1700000000 0",
                             "info 7 33 'otdsls4101 88' 'SELECT tdsls400.orno FROM tdsls400'",
                             "fetch-id 7 42",
                             "fetch-id 7 41",
                             "action 2 7 1700000000 3000",
                             "fetch-id 7 43",
                             "action 5 7 1700000000 8000",
                         }));
  const std::string text = dump();
  EXPECT_NE(text.find("sql info stmt 7 value 33 at \"otdsls4101 88\" sql \"SELECT tdsls400.orno FROM tdsls400\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("sql fetch-id stmt 7 id 42"), std::string::npos);
  EXPECT_NE(text.find("sql exec stmt 7"), std::string::npos);
}

// With a threshold, action records wait: a slow one is written behind the
// slow-call head with its start clock, after the info record.
TEST_F(KlatSql, PendingActionsWrittenOnlyWhenSlow) {
  klat_set_state(KLAT_SQL, 0x2);
  klat_set_threshold(KLAT_SQL, 10);
  parse(7, 2);
  act(7, KLAT_SQL_EXEC, 9);
  act(7, KLAT_SQL_EXEC, 10);
  act(7, KLAT_SQL_CLOSE, 11);
  EXPECT_EQ(read_back(), (std::vector<std::string>{
                             kInfo,
                             "slow 10 action 2 7 1700000000 11000",
                             "slow 11 action 5 7 1700000000 21000",
                         }));
  EXPECT_NE(dump().find("slow 0.000010 s: exec stmt 7"), std::string::npos);
}

}  // namespace
