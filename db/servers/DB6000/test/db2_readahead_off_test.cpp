// udb5_drv at its default (sql_read_ahead unset) reads the DBMS only while
// it serves a request: an application program that reads one packet of a
// select whose later rows are slow, fail or end the connection meets that
// where it meets it without reading ahead. Each select is a view over an
// indexed table whose rows from 1000 on (the DBMS's second block) call a
// function: it counts its calls in a sequence, divides by zero at row 1500
// or ends the backend at row 1500. sqlrun, which reads every select to its
// end, has its driver read ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace {

class Udb5ReadAheadOff : public testing::Test {
 protected:
  static void Psql(const std::string& sql) {
    int status = 0;
    const std::string out = ksetest::psql(sql, &status, "kelo");
    ASSERT_EQ(status, 0) << out;
  }
  static std::string OrderTable(int company) { return "kgrp.tobord100" + std::to_string(company); }
  // Company `company`'s order lines: a view over 2,500 indexed rows whose
  // quantity is `quantity` of the row number i.
  static void MakeView(int company, const std::string& quantity) {
    const std::string c = std::to_string(company), raw = "kgrp.rdoff_raw" + c;
    int ignored = 0;
    ksetest::psql("DROP VIEW IF EXISTS " + OrderTable(company) + ";\nDROP TABLE IF EXISTS " + OrderTable(company), &ignored,
                  "kelo");
    Psql("DROP TABLE IF EXISTS " + raw + " CASCADE;\nCREATE TABLE " + raw +
         " AS SELECT i, i / 3 + 1 AS t_orno, i % 3 + 1 AS t_pono FROM generate_series(0, 2499) i;\n"
         "CREATE UNIQUE INDEX rdoff_raw" + c + "_k ON " + raw + " (t_orno, t_pono);\nANALYZE " + raw + ";\n"
         "CREATE VIEW " + OrderTable(company) + " AS SELECT t_orno, t_pono, 'C'::char(8) AS t_cuno, 'I'::char(8) AS t_item, " +
         quantity + " AS t_qnty, 1.0::double precision AS t_amnt FROM " + raw + ";\n");
  }
  // Company `company`'s order lines as a plain table, every quantity 0.
  static void MakeTable(int company) {
    const std::string t = OrderTable(company);
    int ignored = 0;
    ksetest::psql("DROP VIEW IF EXISTS " + t, &ignored, "kelo");
    Psql("DROP TABLE IF EXISTS " + t + ";\nCREATE TABLE " + t +
         " (t_orno INTEGER, t_pono INTEGER, t_cuno CHAR(8), t_item CHAR(8), t_qnty INTEGER, t_amnt DOUBLE PRECISION);\n"
         "INSERT INTO " + t + " SELECT i / 3 + 1, i % 3 + 1, 'C', 'I', 0, 1 FROM generate_series(0, 299) i;\n");
  }
  static std::string Count(const std::string& query) {
    int status = 0;
    const std::string out = ksetest::psql(query, &status, "kelo");
    EXPECT_EQ(status, 0) << out;
    return out;
  }
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ksetest::make_udb5_installation(root(), &error)) << error;
  }
  std::string root() const { return work_.path() + "/kse"; }
  // Compiles and runs `source` (its output file is argv$(1)), the driver's
  // sql_read_ahead set to `ahead` or, empty, left unset; returns what the
  // program wrote, its exit status and the shell's report of a failure.
  std::string Run(const std::string& source, const std::string& ahead, const std::string& tag) {
    ksetest::RunOptions o;
    const std::string r = root();
    o.env = {"KSE=" + r, "KSE_TMP=" + r + "/tmp", "KSE_LOG=" + r + "/log", "TZ=UTC",
             "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0"};
    o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL", "SQL_READ_AHEAD"};
    if (!ahead.empty()) o.env.push_back("SQL_READ_AHEAD=" + ahead);
    o.timeout_seconds = 120;
    const std::string src = work_.file(tag + ".kic"), object = work_.file(tag);
    EXPECT_TRUE(ksetest::write_file(src, source));
    const ksetest::RunResult c = ksetest::run_program({ksetest::bin_path("kic"), "-o", object, src}, o);
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    const std::string out = work_.file(tag + ahead + ".out"), log = work_.file(tag + ahead + ".log");
    const ksetest::RunResult p = ksetest::run_program(
        {ksetest::bin_path("ntkshell"), "-server", "-install", "-keeplog", "-logfile", log, object, out}, o);
    std::string text = ksetest::read_file(out) + "status " + std::to_string(p.status) + "\n";
    if (p.status != 0) text += p.out + p.err;
    return text;
  }
  ksetest::TempDir work_{"udb5_readahead_off"};
};

// The start of a program on company `company`, and a cursor `a` over its
// order lines in packets of 1000 (one DBMS block).
std::string ProgramOn(int company) {
  return "long out\nfunction main()\n{\n\tlong a, u, r, n, k1, p1, q1\n"
         "\tout = seq.open(argv$(1), \"w\")\n\tr = compnr.check(" + std::to_string(company) + ")\n";
}
std::string OpenCursor() {
  return "\ta = sql.parse(\"select obord100.orno:k1, obord100.pono:p1, obord100.qnty:q1 from obord100 "
         "order by obord100.orno, obord100.pono\")\n"
         "\tr = sql.select.bind(a, \"k1\", k1)\n\tr = sql.select.bind(a, \"p1\", p1)\n\tr = sql.select.bind(a, \"q1\", q1)\n"
         "\tr = sql.set.rds.full(a, 1000)\n\tr = sql.exec(a)\n\tseq.puts(sprintf$(\"exec %d\", r), out)\n"
         "\tn = 0\n\tr = 0\n\twhile r = 0 and n < 1000\n\t\tr = sql.fetch(a)\n\t\tif r = 0 then\n\t\t\tn = n + 1\n\t\tendif\n"
         "\tendwhile\n\tseq.puts(sprintf$(\"took %d, last %d %d %d, code %d\", n, k1, p1, q1, r), out)\n";
}
// An update of company `company`'s orders and a commit, each result written.
std::string UpdateAndCommit(int company, const char* what) {
  return "\tr = compnr.check(" + std::to_string(company) + ")\n"
         "\tu = sql.parse(\"update obord100 set obord100.qnty = 5 where obord100.orno = 7\")\n"
         "\tr = sql.exec(u)\n\tseq.puts(sprintf$(\"update " + what + " %d\", r), out)\n"
         "\tr = commit.transaction()\n\tseq.puts(sprintf$(\"commit %d\", r), out)\n";
}

// A break right after the packet asks the DBMS for no row of its next
// block, so it does not wait for them however slow they are; with
// sql_read_ahead 1 the driver reads into that block first.
TEST_F(Udb5ReadAheadOff, ABreakAfterAPacketAsksTheDbmsForNoLaterRow) {
  constexpr int kCompany = 972;
  Psql("DROP SEQUENCE IF EXISTS kgrp.rdoff_seen972 CASCADE;\nCREATE SEQUENCE kgrp.rdoff_seen972;\n"
       "CREATE OR REPLACE FUNCTION kgrp.rdoff_count972(n integer) RETURNS integer LANGUAGE plpgsql STABLE COST 1000 AS $$ BEGIN "
       "IF n >= 1000 THEN PERFORM nextval('kgrp.rdoff_seen972'); END IF; RETURN n; END $$;\n");
  MakeView(kCompany, "kgrp.rdoff_count972(i)");
  const std::string prog = ProgramOn(kCompany) + OpenCursor() +
                           "\tr = sql.break(a)\n\tseq.puts(sprintf$(\"break %d\", r), out)\n\tr = sql.close(a)\n"
                           "\tseq.close(out)\n}\n";
  struct Case {
    const char* ahead;
    const char* laterRowsAsked;
  } const cases[] = {{"", "f"}, {"0", "f"}, {"1", "t"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("sql_read_ahead '") + c.ahead + "'");
    Psql("ALTER SEQUENCE kgrp.rdoff_seen972 RESTART");
    EXPECT_EQ(Run(prog, c.ahead, "brk"), "exec 0\ntook 1000, last 334 1 999, code 0\nbreak 0\nstatus 0\n");
    EXPECT_EQ(Count("SELECT is_called FROM kgrp.rdoff_seen972"), std::string(c.laterRowsAsked) + "\n");
  }
}

// The cursor fails at row 1500; after its first packet the program updates
// another company's orders and commits. The commit computes the held
// cursor's rows, meets the error and fails: the update is not kept.
TEST_F(Udb5ReadAheadOff, AnErrorAtALaterRowFailsTheCommitAfterAPacket) {
  MakeView(973, "(1000 / (i - 1500))::integer");
  MakeTable(974);
  const std::string prog = ProgramOn(973) + OpenCursor() + UpdateAndCommit(974, "between") +
                           "\tr = sql.close(a)\n\tseq.close(out)\n}\n";
  const std::string text = Run(prog, "", "err");
  EXPECT_EQ(text.rfind("exec 0\ntook 1000, last 334 1 -1, code 0\nupdate between 0\nstatus 3\n", 0), 0u) << text;
  EXPECT_NE(text.find("Error 306 (SQL: Division by zero) on commit_trans"), std::string::npos) << text;
  EXPECT_EQ(Count("SELECT count(*) FROM " + OrderTable(974) + " WHERE t_qnty = 5"), "0\n");
}

// The backend ends at row 1500 of the cursor: the update after the first
// packet is done, and the connection is found lost at the commit.
TEST_F(Udb5ReadAheadOff, AConnectionLostAtALaterRowIsFoundAfterTheUpdateBetween) {
  Psql("CREATE OR REPLACE FUNCTION kgrp.rdoff_die975(n integer) RETURNS integer LANGUAGE plpgsql STABLE COST 1000 AS $$ BEGIN "
       "IF n = 1500 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; RETURN n; END $$;\n");
  MakeView(975, "kgrp.rdoff_die975(i)");
  MakeTable(976);
  const std::string prog = ProgramOn(975) + OpenCursor() + UpdateAndCommit(976, "between") +
                           "\tr = sql.close(a)\n\tseq.close(out)\n}\n";
  const std::string text = Run(prog, "", "lost");
  EXPECT_EQ(text.rfind("exec 0\ntook 1000, last 334 1 999, code 0\nupdate between 0\nstatus 5\n", 0), 0u) << text;
  EXPECT_NE(text.find("Lost connection to database engine."), std::string::npos) << text;
  EXPECT_EQ(Count("SELECT count(*) FROM " + OrderTable(976) + " WHERE t_qnty > 0"), "0\n");
}

}  // namespace

// sqlrun, unlike an application program, has the driver programs it starts
// read ahead: held by its reader while it prints its first packet of 3,000
// rows (more than the output pipe and its own block hold), it has not asked
// for the next packet, yet its driver has asked the DBMS for rows past that
// packet (the DBMS's first two blocks hold 3,000 rows). What it prints at
// the end is every row.
TEST_F(Udb5ReadAheadOff, SqlrunHasItsDriverReadAheadWhileItPrints) {
  constexpr int kCompany = 977;
  const std::string raw = "kgrp.rdoff_raw977";
  int ignored = 0;
  ksetest::psql("DROP VIEW IF EXISTS " + OrderTable(kCompany) + ";\nDROP TABLE IF EXISTS " + OrderTable(kCompany), &ignored,
                "kelo");
  // Rows of about 54 bytes as sqlrun prints them; rows from 3000 on count
  // themselves in a sequence as the DBMS computes them.
  Psql("DROP SEQUENCE IF EXISTS kgrp.rdoff_seen977 CASCADE;\nCREATE SEQUENCE kgrp.rdoff_seen977;\n"
       "CREATE OR REPLACE FUNCTION kgrp.rdoff_count977(n integer) RETURNS integer LANGUAGE plpgsql STABLE COST 1000 AS $$ "
       "BEGIN IF n >= 3000 THEN PERFORM nextval('kgrp.rdoff_seen977'); END IF; RETURN 1000000000 + n; END $$;\n"
       "DROP TABLE IF EXISTS " + raw + " CASCADE;\nCREATE TABLE " + raw +
       " AS SELECT i, i / 3 + 1000 AS t_orno, i % 3 + 1 AS t_pono FROM generate_series(0, 3999) i;\n"
       "CREATE UNIQUE INDEX rdoff_raw977_k ON " + raw + " (t_orno, t_pono);\nANALYZE " + raw + ";\n"
       "CREATE VIEW " + OrderTable(kCompany) + " AS SELECT t_orno, t_pono, 'CCCCCCCC'::char(8) AS t_cuno, "
       "'IIIIIIII'::char(8) AS t_item, kgrp.rdoff_count977(i) AS t_qnty, (0.1234567890123 + i)::double precision AS t_amnt FROM " + raw + ";\n");
  ksetest::RunOptions o;
  const std::string r = root();
  o.env = {"KSE=" + r, "KSE_TMP=" + r + "/tmp", "KSE_LOG=" + r + "/log", "TZ=UTC",
           "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0"};
  o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "DEBUG_LEVEL", "SQL_READ_AHEAD"};
  ksetest::Child sqlrun({ksetest::bin_path("sqlrun"), "-c", std::to_string(kCompany), "-r", "3000"}, o);
  ASSERT_TRUE(sqlrun.started());
  ASSERT_TRUE(sqlrun.write_input("select orno, pono, cuno, item, qnty, amnt from obord100 order by orno, pono\n"));
  sqlrun.close_input();
  // Nothing of its output is read until the DBMS has computed a later row.
  const bool asked = ksetest::eventually([] { return Count("SELECT is_called FROM kgrp.rdoff_seen977") == "t\n"; }, 60);
  EXPECT_TRUE(asked) << "the DBMS was not asked for a row past the first packet while sqlrun printed it";
  EXPECT_EQ(sqlrun.wait(), 0) << sqlrun.err();
  const std::string& out = sqlrun.out();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4000);
  EXPECT_EQ(out.substr(0, out.find('\n')), "1000|1|CCCCCCCC|IIIIIIII|1000000000|0.1234567890123");
}
