// Rows read ahead by udb5_drv between the client's Fetch packets, on the
// test cluster: sqlrun prints the same lines, errors and exit status with
// the driver reading ahead (sql_read_ahead 1, and sqlrun's default with
// SQL_READ_AHEAD unset) as with sql_read_ahead 0, for
// packets that cross the DBMS's blocks, an end of set inside a packet read
// ahead or right after one, and an error the DBMS gives while reading
// ahead; the rows are psql's. An application program reading two cursors
// in turn, with commits and a break between their Fetches, writes the same
// lines too.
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
    // The suite's tests run side by side, each setting the table up: the
    // first fills it, under a lock, and the others leave it as it is. It
    // is read along its index, so that the DBMS computes a row only when
    // it is fetched.
    const std::string table = "kgrp.tobord100" + std::to_string(kCompany);
    const std::string sql = "SELECT pg_advisory_lock(" + std::to_string(kCompany) + ");\nCREATE TABLE IF NOT EXISTS " +
                            table + " (t_orno INTEGER, t_pono INTEGER, t_cuno CHAR(8), t_item CHAR(8), t_qnty INTEGER, "
                            "t_amnt DOUBLE PRECISION);\nINSERT INTO " + table +
                            " SELECT i / 3 + 1, i % 3 + 1, 'C' || lpad((i / 50)::text, 3, '0'), 'I' || (i / 7 % 5), "
                            "i % 11, (i / 4) * 1.25 FROM generate_series(0, " + std::to_string(kRows - 1) +
                            ") i WHERE NOT EXISTS (SELECT 1 FROM " + table + ");\n"
                            "CREATE UNIQUE INDEX IF NOT EXISTS tobord100" + std::to_string(kCompany) + "_ra ON " + table +
                            " (t_orno, t_pono);\nANALYZE " + table + ";\nSELECT pg_advisory_unlock(" +
                            std::to_string(kCompany) + ");\n";
    int status = 0;
    const std::string out = ksetest::psql(sql, &status, "kelo");
    ASSERT_EQ(status, 0) << out;
  }
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ksetest::make_udb5_installation(root(), &error)) << error;
  }
  std::string root() const { return work_.path() + "/kse"; }
  // sqlrun with SQL_READ_AHEAD set to `ahead`, or unset when it is empty
  // (sqlrun's own choice for its drivers).
  ksetest::RunResult Sqlrun(const std::string& statement, const std::string& rows, const std::string& ahead) {
    const std::string r = root();
    std::vector<std::string> argv = {ksetest::bin_path("sqlrun"), "-c", std::to_string(kCompany), "-r", rows};
    ksetest::RunOptions o;
    o.env = {"KSE=" + r, "KSE_TMP=" + r + "/tmp", "KSE_LOG=" + r + "/log", "TZ=UTC",
             "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0"};
    o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "DEBUG_LEVEL"};
    if (ahead.empty()) o.unset.push_back("SQL_READ_AHEAD");
    else o.env.push_back("SQL_READ_AHEAD=" + ahead);
    o.input = statement + "\n";
    o.timeout_seconds = 120;
    return ksetest::run_program(argv, o);
  }
  ksetest::TempDir work_{"udb5_readahead"};
};

const char kSelect[] = "select orno, pono, cuno, item, qnty, amnt from obord100 order by orno, pono";
const char kFailsAtALaterRow[] = "select orno, pono from obord100 where 1000 / (orno - 500) <> 0 order by orno, pono";

TEST_F(Udb5ReadAhead, SameLinesWithAndWithoutReadingAhead) {
  int status = 0;
  const std::string psql = ksetest::psql(
      "SELECT t_orno, t_pono, rtrim(t_cuno), rtrim(t_item), t_qnty, t_amnt FROM kgrp.tobord100" +
          std::to_string(kCompany) + " ORDER BY 1, 2",
      &status, "kelo");
  ASSERT_EQ(status, 0) << psql;
  const std::string pairs =
      ksetest::psql("SELECT t_orno, t_pono FROM kgrp.tobord100" + std::to_string(kCompany) + " ORDER BY 1, 2", &status, "kelo");
  ASSERT_EQ(status, 0) << pairs;
  struct Case {
    const char* name;
    std::string statement;
    const char* rows;
    bool all;  // every row, as psql gives them; else a division by zero
  };
  const Case cases[] = {
      {"packets of 7, the end inside one read ahead", kSelect, "7", true},
      {"packets of 5, the end right after one", kSelect, "5", true},
      {"one row a packet", kSelect, "1", true},
      {"packets of 1000, sqlrun's default", kSelect, "1000", true},
      {"one packet of every row, the end alone after it", kSelect, "2345", true},
      {"array fetch of 64 rows, packets of 100", std::string(kSelect) + " hint array fetching and array size 64 and buffer 100 rows",
       "0", true},
      // Order 500's condition divides by zero in the DBMS: its block of
      // 1,000 rows from row 1000 on fails. That row comes inside the
      // fourth packet of 300 and the 143rd of 7, each read ahead after the
      // packet before it, and first in the third packet of 500.
      {"an error inside a packet read ahead", kFailsAtALaterRow, "300", false},
      {"an error inside a short packet read ahead", kFailsAtALaterRow, "7", false},
      {"an error in the first row of a packet read ahead", kFailsAtALaterRow, "500", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ksetest::RunResult live = Sqlrun(c.statement, c.rows, "0");
    const ksetest::RunResult ahead = Sqlrun(c.statement, c.rows, "1");
    const ksetest::RunResult byDefault = Sqlrun(c.statement, c.rows, "");
    for (const ksetest::RunResult* other : {&ahead, &byDefault}) {
      EXPECT_EQ(other->out, live.out);
      EXPECT_EQ(other->err, live.err);
      EXPECT_EQ(other->status, live.status);
    }
    if (c.all) {
      EXPECT_EQ(ahead.out, psql);
      EXPECT_EQ(ahead.status, 0) << ahead.err;
    } else {
      // The DBMS's error after the rows of its first block, not one of the
      // statement's text.
      EXPECT_NE(ahead.status, 0);
      EXPECT_NE(ahead.out.find("ERROR 22012 306 "), std::string::npos)
          << ahead.out.substr(ahead.out.size() > 300 ? ahead.out.size() - 300 : 0);
      // Every whole packet before the failing block's first row, as psql
      // gives them, and no row after.
      const int packet = std::stoi(c.rows), before = 1000 / packet * packet;
      size_t cut = 0;
      for (int i = 0; i < before; ++i) cut = pairs.find('\n', cut) + 1;
      EXPECT_EQ(ahead.out.substr(0, ahead.out.find("ERROR")), pairs.substr(0, cut));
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
