// Rows read ahead by udb5_drv between the client's Fetch packets, on the
// test cluster: sqlrun prints the same lines, errors and exit status with
// the driver reading ahead (its default) as with sql_read_ahead 0, for
// packets that cross the DBMS's blocks, an end of set inside a packet read
// ahead or right after one, and an error met while reading ahead; the rows
// are psql's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace {

constexpr int kCompany = 971;
constexpr int kRows = 2345;  // 469 packets of 5, 23 blocks of 100 and 45 rows

class Udb5ReadAhead : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Order lines whose customer, item and amount repeat over several
    // rows; order 500's lines come at rows 1497 to 1499.
    const std::string table = "kgrp.tobord100" + std::to_string(kCompany);
    const std::string sql = "DROP TABLE IF EXISTS " + table + ";\nCREATE TABLE " + table +
                            " (t_orno INTEGER, t_pono INTEGER, t_cuno CHAR(8), t_item CHAR(8), t_qnty INTEGER, "
                            "t_amnt DOUBLE PRECISION);\nINSERT INTO " + table +
                            " SELECT i / 3 + 1, i % 3 + 1, 'C' || lpad((i / 50)::text, 3, '0'), 'I' || (i / 7 % 5), "
                            "i % 11, (i / 4) * 1.25 FROM generate_series(0, " + std::to_string(kRows - 1) + ") i;\n";
    int status = 0;
    const std::string out = ksetest::psql(sql, &status, "kelo");
    ASSERT_EQ(status, 0) << out;
  }
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ksetest::make_udb5_installation(root(), &error)) << error;
  }
  std::string root() const { return work_.path() + "/kse"; }
  ksetest::RunResult Sqlrun(const std::string& statement, const std::string& rows, bool ahead) {
    const std::string r = root();
    std::vector<std::string> argv = {ksetest::bin_path("sqlrun"), "-c", std::to_string(kCompany), "-r", rows};
    ksetest::RunOptions o;
    o.env = {"KSE=" + r, "KSE_TMP=" + r + "/tmp", "KSE_LOG=" + r + "/log", "TZ=UTC",
             "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0",
             std::string("SQL_READ_AHEAD=") + (ahead ? "1" : "0")};
    o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "DEBUG_LEVEL"};
    o.input = statement + "\n";
    o.timeout_seconds = 120;
    return ksetest::run_program(argv, o);
  }
  ksetest::TempDir work_{"udb5_readahead"};
};

const char kSelect[] = "select orno, pono, cuno, item, qnty, amnt from obord100 order by orno, pono";

TEST_F(Udb5ReadAhead, SameLinesWithAndWithoutReadingAhead) {
  int status = 0;
  const std::string psql = ksetest::psql(
      "SELECT t_orno, t_pono, rtrim(t_cuno), rtrim(t_item), t_qnty, t_amnt FROM kgrp.tobord100" +
          std::to_string(kCompany) + " ORDER BY 1, 2",
      &status, "kelo");
  ASSERT_EQ(status, 0) << psql;
  struct Case {
    const char* name;
    std::string statement;
    const char* rows;
    bool all;  // every row, as psql gives them
  };
  const Case cases[] = {
      {"packets of 7, the end inside one read ahead", kSelect, "7", true},
      {"packets of 5, the end right after one", kSelect, "5", true},
      {"one row a packet", kSelect, "1", true},
      {"packets of 1000, sqlrun's default", kSelect, "1000", true},
      {"one packet of every row, the end alone after it", kSelect, "2345", true},
      {"array fetch of 64 rows, packets of 100", std::string(kSelect) + " hint array fetching and array size 64 and buffer 100 rows",
       "0", true},
      // Order 500 divides by zero: the error comes inside a packet read
      // ahead, after the rows before it.
      {"an error inside a packet read ahead", "select orno, pono, 1000 / (orno - 500) from obord100 order by orno, pono",
       "100", false},
      // 1,497 rows, then the error: it is the first row read ahead after
      // the third packet.
      {"an error in the first row of a packet read ahead",
       "select orno, pono, 1000 / (orno - 500) from obord100 where orno < 500 or orno = 500 and pono = 1 order by orno, pono",
       "499", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ksetest::RunResult live = Sqlrun(c.statement, c.rows, false);
    const ksetest::RunResult ahead = Sqlrun(c.statement, c.rows, true);
    EXPECT_EQ(ahead.out, live.out);
    EXPECT_EQ(ahead.err, live.err);
    EXPECT_EQ(ahead.status, live.status);
    if (c.all) {
      EXPECT_EQ(ahead.out, psql);
      EXPECT_EQ(ahead.status, 0) << ahead.err;
    } else {
      EXPECT_NE(ahead.status, 0);
      EXPECT_NE(ahead.out.find("ERROR "), std::string::npos) << ahead.out.substr(ahead.out.size() > 300 ? ahead.out.size() - 300 : 0);
    }
  }
}

}  // namespace
