// Rows read ahead by udb5_drv between the client's Fetch packets, on the
// test cluster: sqlrun prints the same lines, errors and exit status with
// the driver reading ahead (its default) as with sql_read_ahead 0, for
// packets that cross the DBMS's blocks, an end of set inside a packet read
// ahead or right after one, and an error met while reading ahead; the rows
// are psql's. An application program reading two cursors in turn, with
// commits and a break between their Fetches, writes the same lines too.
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

// Two cursors of an application program read in turn, packets of 7 and
// of 5 rows, with commits between the Fetches, one cursor broken and
// executed again half-way: the program writes the same lines with the
// driver reading ahead as without, and the first cursor's lines are
// psql's rows.
const char kTwoCursors[] =
    "long out\n"
    "function main()\n{\n\tlong a, b, r, ra, rb, i, jb, jc, k1, p1, k2, p2\n\tstring c1(8)\n"
    "\tout = seq.open(argv$(1), \"w\")\n"
    "\tr = compnr.check(971)\n\tseq.puts(sprintf$(\"company %d %d\", r, get.compnr()), out)\n"
    "\ta = sql.parse(\"select obord100.orno:k1, obord100.pono:p1, obord100.cuno:c1 from obord100 "
    "order by obord100.orno, obord100.pono\")\n"
    "\tr = sql.set.rds.full(a, 7)\n"
    "\tr = sql.select.bind(a, \"k1\", k1)\n\tr = sql.select.bind(a, \"p1\", p1)\n\tr = sql.select.bind(a, \"c1\", c1)\n"
    "\tb = sql.parse(\"select obord100.orno:k2, obord100.pono:p2 from obord100 where obord100.orno > 300 "
    "order by obord100.orno, obord100.pono\")\n"
    "\tr = sql.set.rds.full(b, 5)\n"
    "\tr = sql.select.bind(b, \"k2\", k2)\n\tr = sql.select.bind(b, \"p2\", p2)\n"
    "\tr = sql.exec(a)\n\tr = sql.exec(b)\n\tra = 0\n\trb = 0\n\ti = 0\n\tjb = 0\n\tjc = 0\n"
    "\twhile ra = 0\n"
    "\t\ti = i + 1\n\t\tjb = jb + 1\n\t\tjc = jc + 1\n"
    "\t\tra = sql.fetch(a)\n\t\tif ra = 0 then\n\t\t\tseq.puts(sprintf$(\"a %d %d %s\", k1, p1, strip$(c1)), out)\n\t\tendif\n"
    "\t\tif rb = 0 and jb = 3 then\n\t\t\tjb = 0\n"
    "\t\t\trb = sql.fetch(b)\n\t\t\tif rb = 0 then\n\t\t\t\tseq.puts(sprintf$(\"b %d %d\", k2, p2), out)\n\t\t\tendif\n"
    "\t\tendif\n"
    "\t\tif jc = 50 then\n\t\t\tjc = 0\n\t\t\tr = commit.transaction()\n\t\t\tseq.puts(sprintf$(\"commit %d\", r), out)\n\t\tendif\n"
    "\t\tif i = 1000 then\n\t\t\tr = sql.break(b)\n\t\t\tr = sql.exec(b)\n\t\t\tseq.puts(sprintf$(\"again %d\", r), out)\n\t\tendif\n"
    "\tendwhile\n"
    "\tseq.puts(sprintf$(\"end %d %d\", ra, rb), out)\n"
    "\tr = sql.close(a)\n\tr = sql.close(b)\n\tseq.close(out)\n}\n";

TEST_F(Udb5ReadAhead, TwoCursorsWithCommitsAndABreakBetweenTheirFetches) {
  ksetest::RunOptions o;
  const std::string r = root();
  o.env = {"KSE=" + r, "KSE_TMP=" + r + "/tmp", "KSE_LOG=" + r + "/log", "TZ=UTC",
           "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0"};
  o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL"};
  o.timeout_seconds = 120;
  const std::string source = work_.file("cursors.kic"), object = work_.file("cursors");
  ASSERT_TRUE(ksetest::write_file(source, kTwoCursors));
  const ksetest::RunResult c = ksetest::run_program({ksetest::bin_path("kic"), "-o", object, source}, o);
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  std::string outputs[2];
  for (int ahead = 0; ahead < 2; ++ahead) {
    ksetest::RunOptions run = o;
    run.env.push_back(std::string("SQL_READ_AHEAD=") + (ahead ? "1" : "0"));
    const std::string out = work_.file("out" + std::to_string(ahead)), log = work_.file("log" + std::to_string(ahead));
    const ksetest::RunResult p = ksetest::run_program(
        {ksetest::bin_path("ntkshell"), "-server", "-install", "-keeplog", "-logfile", log, object, out}, run);
    ASSERT_EQ(p.status, 0) << p.out << p.err << ksetest::read_file(log);
    outputs[ahead] = ksetest::read_file(out);
  }
  EXPECT_EQ(outputs[1], outputs[0]);
  int status = 0;
  const std::string psql = ksetest::psql("SELECT 'a ' || t_orno || ' ' || t_pono || ' ' || rtrim(t_cuno) FROM kgrp.tobord100" +
                                             std::to_string(kCompany) + " ORDER BY t_orno, t_pono",
                                         &status, "kelo");
  ASSERT_EQ(status, 0) << psql;
  std::string a;
  for (size_t at = 0, nl; (nl = outputs[1].find('\n', at)) != std::string::npos; at = nl + 1)
    if (outputs[1].compare(at, 2, "a ") == 0) a += outputs[1].substr(at, nl - at + 1);
  EXPECT_EQ(a, psql);
  EXPECT_EQ(outputs[1].rfind("company 1 971\n", 0), 0u) << outputs[1].substr(0, 100);
  EXPECT_NE(outputs[1].find("again 0\n"), std::string::npos);
  EXPECT_NE(outputs[1].find("commit 0\n"), std::string::npos);
  EXPECT_NE(outputs[1].find("end 110 "), std::string::npos) << outputs[1].substr(outputs[1].size() - 200);
}

}  // namespace
