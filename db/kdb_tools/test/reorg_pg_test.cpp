// kdbreorg on PostgreSQL through the DB2 driver udb5_drv: tables made in
// their old layout from dumps (the "+" form of a reorganisation), then
// reconfigured; the rows psql shows afterwards are those before, converted.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "db/kdb_tools/kdb_dump.h"
#include "db/kdb_tools/test/reorg_pg_fixture.h"
#include "general/lib/al_1/env/al_env.h"
#include "test/support/kse_test.h"

namespace reorg_pg_test {

// With -Z a reload that fails is not undone: the dump, the only copy of
// the rows, stays complete for a "+" run and the company fails.
TEST_F(ReorgOnFakeDriver, AFailedReorganisationKeepsItsDump) {
  tables("rctst750", kCols, kKeys);
  make_table("rctst750", 5);
  // The five rows go as one set, which fails; they go again one at a
  // time, and the third fails.
  ksetest::write_file(work_.file("script"), "11.1 ret 215\n11.4 ret 215\n");
  env_.push_back("DBDRV_SCRIPT=" + work_.file("script"));
  ksetest::RunResult r = run({"-Z", "-t", work_.path(), "-e", "e.lst", "-o", "o.lst", "-N", "rctst750001"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("e.lst")), "rctst750001\n") << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("o.lst")), "") << r.err;
  EXPECT_EQ(r.err.find("Undo ...."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Insert error 215 (2)"), std::string::npos) << r.err;
  EXPECT_EQ(dump_check(work_.file("R.rctst750001").c_str(), 5), 1) << r.err;
  // The "+" run then reloads the kept dump and removes it.
  env_.pop_back();
  r = run({"-Z", "-t", work_.path(), "-e", "e.lst", "-o", "o.lst", "-N", "rctst750001+"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("o.lst")), "rctst750001\n") << r.err;
  EXPECT_FALSE(ksetest::file_exists(work_.file("R.rctst750001"))) << r.err;
  // The fake driver's table holds the five rows again.
  ksetest::write_file(work_.file("count.py"),
                      "import sqlite3, sys\n"
                      "db = sqlite3.connect(sys.argv[1])\n"
                      "for (n,) in db.execute(\"SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE "
                      "'%rctst750%'\"):\n"
                      "    print(n, db.execute('SELECT count(*), sum(\"id\") FROM \"%s\"' % n).fetchone())\n");
  EXPECT_EQ(ksetest::shell_output("python3 " + work_.file("count.py") + " " + work_.file("tables.sqlite")),
            "rctst750001 (5, 15)\n");
}

// A reload that fails (duplicates under a new unique index) leaves the
// original table as it was, the company in the -e list and no dump; a
// row that cannot be converted is not reloaded: its dump stays and the
// company fails.
TEST_F(ReorgOnPostgres, UndoAndRowsThatCannotBeConverted) {
  tables("rctst700", kCols, {{1, {"id"}}, {2, {"name"}}});
  make_table("rctst700", kRows, 7);
  const std::string before = digest("rctst700");
  write("drc.pd.new", rcf_dict::domain_text([] {
          auto d = kDomains;
          d.push_back({"rcstr1", 's', 1, 'l'});
          return d;
        }()));
  tables("rctst710", with(kCols, "amnt", "rcstr1"), kKeys);
  make_table("rctst710");
  ksetest::RunResult r = run({"-t", work_.path(), "-o", "o.lst", "-e", "e.lst", "-N", "rctst700", "rctst710",
                              "-C", "001"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("e.lst")), "rctst700001\nrctst710001\n") << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("o.lst")), "") << r.err;
  EXPECT_EQ(digest("rctst700"), before) << r.err;
  EXPECT_FALSE(ksetest::file_exists(work_.file("R.rctst700001"))) << r.err;
  EXPECT_NE(r.err.find("Undo ...."), std::string::npos) << r.err;
  // The rows go as one set, which the duplicate fails; one at a time,
  // the eighth row ("n1" again) is the one named.
  EXPECT_NE(r.err.find("Insert error 100 (7)"), std::string::npos) << r.err;
  // amnt 1.25 to 8.75 fit one character ("1" to "9"), 10 and more do not.
  EXPECT_NE(r.err.find("Error during conversion"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("33 rows not reloaded, dump " + work_.file("R.rctst710001") + " kept"), std::string::npos)
      << r.err;
  EXPECT_TRUE(ksetest::file_exists(work_.file("R.rctst710001")));
  EXPECT_EQ(ksetest::psql("SELECT count(*), max(t_amnt) FROM kgrp.trctst710001", nullptr, "kelo"), "7|9\n");
}

// The "+" form refuses a dump whose writer stopped before it was
// complete, keeps it and creates no table.
TEST_F(ReorgOnPostgres, APlusRunRefusesAnIncompleteDump) {
  tables("rctst740", with(kCols, "qty", "rclong"), kKeys);
  const std::string dump = write_dump("rctst740", kRows, 1000, false);
  ksetest::RunResult r = run({"-t", work_.path(), "-e", "e.lst", "-o", "o.lst", "-N", "rctst740001+"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Invalid dump file '" + dump + "'"), std::string::npos) << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("e.lst")), "rctst740001\n") << r.err;
  EXPECT_EQ(dump_check(dump.c_str(), 5), 0);
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM pg_tables WHERE schemaname = 'kgrp' AND tablename = 'trctst740001'",
                          nullptr, "kelo"),
            "0\n");
}

// A table the driver will not open with its current dictionary (512) but
// opens with the new one is told as already reconfigured and done.
TEST_F(ReorgOnFakeDriver, ATableAlreadyReconfigured) {
  tables("rctst760", kCols, {{1, {"id"}}, {2, {"name"}, 1}, {3, {"qty"}, 1}});
  make_table("rctst760", 5);
  ksetest::write_file(work_.file("script"), "4 ret 512\n");
  env_.push_back("DBDRV_SCRIPT=" + work_.file("script"));
  ksetest::RunResult r = run({"-t", work_.path(), "-e", "e.lst", "-o", "o.lst", "-N", "rctst760001"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("rctst760001                     ....Probably already reconfigured"), std::string::npos)
      << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("o.lst")), "rctst760001\n") << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("e.lst")), "") << r.err;
  EXPECT_FALSE(ksetest::file_exists(work_.file("R.rctst760001"))) << r.err;
}

// A driver that does not ask for the dump gets an added index in place:
// the index is created, no row moves and no dump stays.
TEST_F(ReorgOnFakeDriver, AnIndexAddedInPlace) {
  tables("rctst770", kCols, {{1, {"id"}}, {2, {"name"}, 1}, {3, {"qty"}, 1}});
  make_table("rctst770", 5);
  ksetest::write_file(work_.file("transcript"), "");
  ksetest::RunResult r = run({"-t", work_.path(), "-e", "e.lst", "-o", "o.lst", "-N", "rctst770001"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("o.lst")), "rctst770001\n") << r.err;
  EXPECT_FALSE(ksetest::file_exists(work_.file("R.rctst770001"))) << r.err;
  EXPECT_NE(r.err.find("\nrctst770001                   3\n"), std::string::npos) << r.err;
  const std::string transcript = ksetest::read_file(work_.file("transcript"));
  const std::string table = " 726374737437373000 0001 ";  // "rctst770", company 1
  EXPECT_NE(transcript.find(table + "0000c001 00000003 "), std::string::npos) << "index 3 created";
  EXPECT_EQ(transcript.find(table + "0000c006 "), std::string::npos) << "the table is not dropped";
  EXPECT_EQ(transcript.find("\n-> 0b "), std::string::npos) << "no row is written";
}

// A change of indexes only writes no dump: a dump of the name that an
// earlier run kept (the only copy of rows) stays as it is, whether the
// change succeeds or fails and is undone.
TEST_F(ReorgOnFakeDriver, AChangeOfIndexesOnlyLeavesAnEarlierDump) {
  const struct {
    const char* table;
    std::vector<Key> keys;
    const char* script;
    int status;
  } cases[] = {
      {"rctst771", {{1, {"id"}}, {2, {"name"}, 1}, {3, {"qty"}, 1}}, "", 0},
      // The drop of index 2 refused: the change is undone.
      {"rctst772", {{1, {"id"}}, {2, {"name", "id"}, 1}, {3, {"qty"}, 1}}, "4.3 ret 215\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    tables(c.table, kCols, c.keys);
    env_.resize(3);  // the driver's, without the script of the case before
    make_table(c.table, 5);
    const std::string dump = write_dump(c.table, 8, 1000, true);
    const std::string kept = ksetest::read_file(dump);
    ksetest::write_file(work_.file("script"), c.script);
    env_.push_back("DBDRV_SCRIPT=" + work_.file("script"));
    ksetest::RunResult r = run({"-t", work_.path(), "-e", "e.lst", "-o", "o.lst", "-N", std::string(c.table) + "001"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(ksetest::read_file(dump), kept) << r.err;
  }
}

// A drop of an index that the driver refuses fails the company before
// any index is created or any row moves.
TEST_F(ReorgOnFakeDriver, ARefusedIndexDrop) {
  tables("rctst780", kCols, {{1, {"id"}}, {2, {"name", "id"}, 1}, {3, {"qty"}, 1}});
  make_table("rctst780", 5);
  ksetest::write_file(work_.file("transcript"), "");
  // The third table request of the run's first driver: the drop of index 2.
  ksetest::write_file(work_.file("script"), "4.3 ret 215\n");
  env_.push_back("DBDRV_SCRIPT=" + work_.file("script"));
  ksetest::RunResult r = run({"-t", work_.path(), "-e", "e.lst", "-o", "o.lst", "-N", "rctst780001"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Error 215 for drop index 2"), std::string::npos) << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("e.lst")), "rctst780001\n") << r.err;
  const std::string transcript = ksetest::read_file(work_.file("transcript"));
  const std::string table = " 726374737437383000 0001 ";  // "rctst780", company 1
  EXPECT_NE(transcript.find(table + "0000c002 00000002 "), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find(table + "0000c001 "), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("\n-> 0b "), std::string::npos) << transcript;
}

// An interrupt during the reload stops at the next row with the table,
// company and rows so far, status 2 and the dump kept; the "+" run then
// completes the table.
TEST_F(ReorgOnPostgres, InterruptDuringAReloadAndTheRunThatCompletesIt) {
  constexpr int kMany = 6000;
  tables("rctst720", with(kCols, "qty", "rclong"), kKeys);
  make_table("rctst720", kMany);
  const std::string sums = "SELECT count(*), sum(t_id), sum(t_qty), sum(t_amnt) FROM kgrp.trctst720001";
  const std::string before = ksetest::psql(sums, nullptr, "kelo");
  ksetest::RunOptions o;
  o.cwd = work_.path();
  o.env = {"KSE=" + inst_.root(), "KSE_BIN=" + ksetest::binary_dir() + "/bin"};
  ksetest::Child child({ksetest::bin_path("kdbreorg"), "-r", "101", "-t", work_.path(), "-N", "rctst720001"}, o);
  // The dump is written (its last count shown) before the reload begins.
  const std::string dumped = "\b\b\b\b\b\b\b\b    6000";
  ASSERT_TRUE(ksetest::eventually([&] {
    child.read_line(10);
    const size_t at = child.err().find(dumped);
    return at != std::string::npos && child.err().find("\b\b\b\b\b\b\b\b", at + dumped.size()) != std::string::npos;
  }, 120)) << child.err();
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(), 2) << child.err();
  const std::string& err = child.err();
  const size_t at = err.find("\nSIGINT - process stopped (table rctst720001, after ");
  ASSERT_NE(at, std::string::npos) << err;
  const int done = std::atoi(err.c_str() + at + std::strlen("\nSIGINT - process stopped (table rctst720001, after "));
  EXPECT_GT(done, 0);
  EXPECT_LT(done, kMany);
  EXPECT_TRUE(ksetest::file_exists(work_.file("R.rctst720001")));
  ksetest::RunResult r = run({"-t", work_.path(), "-N", "rctst720001+"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ksetest::psql(sums, nullptr, "kelo"), before);
  EXPECT_FALSE(ksetest::file_exists(work_.file("R.rctst720001")));
}

TEST_F(ReorgOnPostgres, ReconfiguredRowsAreTheOldRowsConverted) {
  const std::string all = "t_id, t_qty, t_name, t_amnt";
  struct Case {
    const char* table;
    std::vector<Col> cols;
    std::vector<Key> keys;
    std::string before_columns, after_columns;
    // The psql line of a row after, from its line before.
    std::function<std::string(const std::vector<std::string>&)> convert;
  } cases[] = {
      {"rctst600", with(kCols, "qty", "rclong"), kKeys, all, all,
       [](const std::vector<std::string>& v) { return v[0] + "|" + v[1] + "|" + v[2] + "|" + v[3]; }},
      {"rctst610", with(kCols, "amnt", "rcshort"), kKeys, all, all,
       [](const std::vector<std::string>& v) {
         return v[0] + "|" + v[1] + "|" + v[2] + "|" + std::to_string(static_cast<int>(std::stod(v[3])));
       }},
      {"rctst620", with(kCols, "name", "rcstr8"), kKeys, all, all,
       [](const std::vector<std::string>& v) {
         std::string n = v[2];
         while (!n.empty() && n.back() == ' ') n.pop_back();
         return v[0] + "|" + v[1] + "|" + std::string(8 - n.size(), ' ') + n + "|" + v[3];
       }},
      {"rctst630",
       [] {
         auto c = kCols;
         c.push_back({"note", "rclong", "77"});
         return c;
       }(),
       kKeys, all, all + ", t_note", [](const std::vector<std::string>& v) {
         return v[0] + "|" + v[1] + "|" + v[2] + "|" + v[3] + "|77";
       }},
      {"rctst640", std::vector<Col>(kCols.begin(), kCols.end() - 1), kKeys, "t_id, t_qty, t_name", "t_id, t_qty, t_name",
       [](const std::vector<std::string>& v) { return v[0] + "|" + v[1] + "|" + v[2]; }},
      {"rctst650", kCols, {{1, {"qty", "id"}}, {2, {"name"}, 1}}, all, all,
       [](const std::vector<std::string>& v) { return v[0] + "|" + v[1] + "|" + v[2] + "|" + v[3]; }},
      {"rctst660", kCols, {{1, {"id"}}, {2, {"name"}, 1}, {3, {"qty"}, 1}}, all, all,
       [](const std::vector<std::string>& v) { return v[0] + "|" + v[1] + "|" + v[2] + "|" + v[3]; }},
  };
  std::vector<std::string> names;
  std::vector<std::string> before;
  for (const Case& c : cases) {
    write(std::string("d") + c.table, rcf_dict::table_text(c.table, kCols, kKeys));
    write(std::string("d") + c.table + ".new", rcf_dict::table_text(c.table, c.cols, c.keys));
    ksetest::psql(std::string("DROP TABLE IF EXISTS kgrp.t") + c.table + "001", nullptr, "kelo");
    make_table(c.table);
    before.push_back(rows(c.table, c.before_columns));
    EXPECT_EQ(split(before.back(), '\n').size(), static_cast<size_t>(kRows)) << c.table;
    names.push_back(c.table);
  }
  // A table the company does not have is done at once.
  write("drctst670", rcf_dict::table_text("rctst670", kCols, kKeys));
  write("drctst670.new", rcf_dict::table_text("rctst670", with(kCols, "qty", "rclong"), kKeys));
  ksetest::psql("DROP TABLE IF EXISTS kgrp.trctst670001", nullptr, "kelo");
  std::vector<std::string> args = {"-t", work_.path(), "-o", "o.lst", "-e", "e.lst", "-N"};
  args.insert(args.end(), names.begin(), names.end());
  args.insert(args.end(), {"rctst670", "-C", "001"});
  ksetest::RunResult r = run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string ok_list = "rctst670001\n";
  for (const std::string& n : names) ok_list += n + "001\n";
  EXPECT_EQ(ksetest::read_file(work_.file("o.lst")), ok_list) << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("e.lst")), "") << r.err;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string expected;
    for (const std::string& line : split(before[i], '\n')) expected += c.convert(split(line, '|')) + "\n";
    EXPECT_EQ(rows(c.table, c.after_columns), expected) << c.table << "\n" << r.err;
    EXPECT_FALSE(ksetest::file_exists(work_.file(std::string("R.") + c.table + "001")));
  }
}

// kdbcheck on the same tables: values made invalid with psql are found
// exactly, the report file holds one line per row that carries a bad value.
class CheckOnPostgres : public ReorgOnPostgres {
 protected:
  void SetUp() override {
    ReorgOnPostgres::SetUp();
    std::vector<Dom> d = kDomains;
    d.push_back({"rcqty", 'i', 0, 0, 0, "", -1, -1, "$$ >= 0 and $$ <= 100"});
    d.push_back({"rcname", 's', 6, 'l', 0, "", -1, -1, "", "!"});
    write("drc.pd", rcf_dict::domain_text(d));
    write("drc.pd.new", rcf_dict::domain_text(d));
    std::vector<Col> cols = {{"id", "rclong"}, {"qty", "rcqty"}, {"name", "rcname"}, {"amnt", "rcamnt", "", 0, true}};
    write("drcchk100", rcf_dict::table_text("rcchk100", cols, kKeys));
    write("drcchk100.new", rcf_dict::table_text("rcchk100", cols, kKeys));
    write("drcchk200", rcf_dict::table_text("rcchk200", {{"id", "rclong"}, {"qty", "rcshort"}, {"name", "rcstr"}},
                                            kKeys));
    ksetest::psql("DROP TABLE IF EXISTS kgrp.trcchk100001", nullptr, "kelo");
    make_table("rcchk100");
    ksetest::psql("UPDATE kgrp.trcchk100001 SET t_name = 'x!' WHERE t_id = 20", nullptr, "kelo");
    ksetest::psql("UPDATE kgrp.trcchk100001 SET t_amnt = 0 WHERE t_id = 30", nullptr, "kelo");
  }
  ksetest::RunResult check(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ksetest::bin_path("kdbcheck")};
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunOptions o;
    o.cwd = work_.path();
    o.env = {"KSE=" + inst_.root(), "KSE_BIN=" + ksetest::binary_dir() + "/bin"};
    ksetest::RunResult r = ksetest::run_program(argv, o);
    EXPECT_EQ(r.err.find("Function SQL_FUNC_ERROR not defined"), std::string::npos) << r.err;
    return r;
  }
  // The report lines of rcchk100001: the rows psql finds breaking the same
  // constraints; *rows their number.
  std::string expected_report(size_t* rows) {
    const std::string ids = ksetest::psql(
        "SELECT t_id, CASE WHEN t_amnt = 0 THEN 'FILL' WHEN t_name LIKE '%!%' THEN 'ILCH' ELSE 'RANG' END, "
        "CASE WHEN t_amnt = 0 THEN 'amnt = 0.000000' WHEN t_name LIKE '%!%' THEN 'name = ''' || rpad(t_name, 6) || '''' "
        "ELSE 'qty = ' || t_qty END FROM kgrp.trcchk100001 "
        "WHERE t_qty < 0 OR t_qty > 100 OR t_name LIKE '%!%' OR t_amnt = 0 ORDER BY t_id",
        nullptr, "kelo");
    std::string expected;
    for (const std::string& line : split(ids, '\n')) {
      const std::vector<std::string> f = split(line, '|');
      char text[160];
      std::snprintf(text, sizeof text, "rcchk100001 %-6s %5d _index1 = { %s }, %s\n", f[1].c_str(), 205,
                    f[0].c_str(), f[2].c_str());
      expected += text;
    }
    *rows = split(ids, '\n').size();
    return expected;
  }
};

TEST_F(CheckOnPostgres, FindingsEqualTheRowsThatBreakTheConstraints) {
  ksetest::RunResult r = check({"-R", "report", "-N", "rcchk100", "rcchk200", "-C", "001"});
  EXPECT_EQ(r.status, 1) << r.err;
  // The rows psql finds breaking the same constraints, as report lines.
  size_t found = 0;
  std::string expected = expected_report(&found);
  expected += "rcchk200001 OK         0 No domain checks needed\n";
  EXPECT_EQ(found, 15u) << expected;
  EXPECT_EQ(ksetest::read_file(work_.file("report")), expected) << r.err;
  EXPECT_EQ(r.err.rfind("Table       Rows     Messages\n----------- -------- ----------------------------------------\n"
                        "rcchk100001        0\b\b\b\b\b\b\b\b       1 Error: Column qty, Domain rcqty: RANG\n",
                        0),
            0u)
      << r.err;

  // Five report lines and the next table; -s prints nothing and still
  // writes the report, owner-only.
  r = check({"-s", "-z", "5", "-R", "report", "-N", "rcchk100", "-C", "001"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(split(ksetest::read_file(work_.file("report")), '\n').size(), 5u);
  EXPECT_EQ(ksetest::shell_output("stat -c %a " + ksetest::shell_quote(work_.file("report"))), "600\n");
  // Without a report file a finding still fails the run; each column once.
  r = check({"-N", "rcchk100", "-C", "001"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: Column amnt, Domain rcamnt: FILL"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error: Column name, Domain rcname: ILCH"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("all errors reported, skipped to the next table"), std::string::npos) << r.err;
}

// A bad value that comes again in later rows is traced once, at the first
// of them: every row that carries it gets its report line once, and the
// error limit counts those lines, so it reaches the bad values after them.
// A row with bad values in two columns is listed by the trace of each.
TEST_F(CheckOnPostgres, RepeatedValues) {
  ksetest::psql("UPDATE kgrp.trcchk100001 SET t_qty = 200 WHERE t_id BETWEEN 34 AND 38", nullptr, "kelo");
  ksetest::psql("UPDATE kgrp.trcchk100001 SET t_qty = 7 WHERE t_id <= 6", nullptr, "kelo");
  ksetest::psql("UPDATE kgrp.trcchk100001 SET t_qty = -5 WHERE t_id BETWEEN 7 AND 10", nullptr, "kelo");
  // kdbcheck reads the rows in the order they are stored: by id again.
  auto by_id = [] {
    ASSERT_EQ(ksetest::psql("CLUSTER kgrp.trcchk100001 USING itrcchk100001_1a", nullptr, "kelo"), "");
  };
  by_id();
  ksetest::RunResult r = check({"-R", "report", "-N", "rcchk100", "-C", "001"});
  EXPECT_EQ(r.status, 1) << r.err;
  size_t found = 0;
  const std::string expected = expected_report(&found);
  EXPECT_EQ(found, 14u) << expected;
  EXPECT_EQ(ksetest::read_file(work_.file("report")), expected) << r.err;
  // The four rows of -5, then the two bad values after them.
  r = check({"-z", "6", "-R", "report", "-N", "rcchk100", "-C", "001"});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::vector<std::string> lines = split(expected, '\n');
  std::string first6;
  for (size_t i = 0; i < 6 && i < lines.size(); ++i) first6 += lines[i] + "\n";
  EXPECT_EQ(ksetest::read_file(work_.file("report")), first6) << r.err;
  EXPECT_NE(first6.find("_index1 = { 12 }, qty = -4"), std::string::npos) << first6;

  // Row 36 also carries row 20's bad name: the trace of the name lists it
  // after row 20, that of 200 among the rows of 200.
  ksetest::psql("UPDATE kgrp.trcchk100001 SET t_name = 'x!' WHERE t_id = 36", nullptr, "kelo");
  by_id();
  r = check({"-R", "report", "-N", "rcchk100", "-C", "001"});
  EXPECT_EQ(r.status, 1) << r.err;
  auto line = [](int id, const char* code, const std::string& value) {
    char text[160];
    std::snprintf(text, sizeof text, "rcchk100001 %-6s %5d _index1 = { %d }, %s\n", code, 205, id, value.c_str());
    return std::string(text);
  };
  std::string both;
  for (int id = 7; id <= 13; ++id) both += line(id, "RANG", "qty = " + std::to_string(id <= 10 ? -5 : 3 * id - 40));
  both += line(20, "ILCH", "name = 'x!    '") + line(36, "ILCH", "name = 'x!    '");
  both += line(30, "FILL", "amnt = 0.000000");
  for (int id = 34; id <= 38; ++id) both += line(id, "RANG", "qty = 200");
  EXPECT_EQ(ksetest::read_file(work_.file("report")), both) << r.err;
}

// An empty mandatory value is traced to every row that holds it and
// switches the column's FILL check off, not its domain check: a later value
// out of the range is still found.
TEST_F(CheckOnPostgres, AnEmptyMandatoryValueLeavesTheDomainCheck) {
  const std::vector<Col> cols = {
      {"id", "rclong"}, {"qty", "rcqty", "", 0, true}, {"name", "rcname"}, {"amnt", "rcamnt"}};
  write("drcchk300", rcf_dict::table_text("rcchk300", cols, kKeys));
  write("drcchk300.new", rcf_dict::table_text("rcchk300", cols, kKeys));
  ksetest::psql("DROP TABLE IF EXISTS kgrp.trcchk300001", nullptr, "kelo");
  make_table("rcchk300");
  ksetest::psql("UPDATE kgrp.trcchk300001 SET t_qty = 0 WHERE t_id IN (20, 33)", nullptr, "kelo");
  ksetest::psql("UPDATE kgrp.trcchk300001 SET t_qty = 500 WHERE t_id = 25", nullptr, "kelo");
  ASSERT_EQ(ksetest::psql("CLUSTER kgrp.trcchk300001 USING itrcchk300001_1a", nullptr, "kelo"), "");
  ksetest::RunResult r = check({"-R", "report", "-N", "rcchk300", "-C", "001"});
  EXPECT_EQ(r.status, 1) << r.err;
  std::string expected;
  auto line = [&](int id, const char* code, int qty) {
    char text[160];
    std::snprintf(text, sizeof text, "rcchk300001 %-6s %5d _index1 = { %d }, qty = %d\n", code, 205, id, qty);
    expected += text;
  };
  for (int id = 1; id <= 13; ++id) line(id, "RANG", 3 * id - 40);
  line(20, "FILL", 0);
  line(33, "FILL", 0);
  line(25, "RANG", 500);
  EXPECT_EQ(ksetest::read_file(work_.file("report")), expected) << r.err;
  ksetest::psql("DROP TABLE IF EXISTS kgrp.trcchk300001", nullptr, "kelo");
}

// Many values far from zero (scattered over 3584 to 32583 in 3,000 rows,
// some repeated), good but for those from 5000 to 6000: each gets the code
// of its own value, however many others the table holds. A bad value's
// rows are reported together, at the first of them.
TEST_F(CheckOnPostgres, ManyValuesFarFromZero) {
  std::vector<Dom> d = kDomains;
  d.push_back({"rcwide", 'i', 0, 0, 0, "", -1, -1, "$$ <= 4999 or $$ >= 6001"});
  write("drc.pd", rcf_dict::domain_text(d));
  write("drc.pd.new", rcf_dict::domain_text(d));
  const std::vector<Col> cols = {{"id", "rclong"}, {"qty", "rcwide"}, {"name", "rcstr"}, {"amnt", "rcamnt"}};
  write("drcchk400", rcf_dict::table_text("rcchk400", cols, kKeys));
  write("drcchk400.new", rcf_dict::table_text("rcchk400", cols, kKeys));
  ksetest::psql("DROP TABLE IF EXISTS kgrp.trcchk400001", nullptr, "kelo");
  make_table("rcchk400", 3000);
  ksetest::psql("UPDATE kgrp.trcchk400001 SET t_qty = 3584 + t_id::bigint * 2654435761 % 29000", nullptr, "kelo");
  ASSERT_EQ(ksetest::psql("CLUSTER kgrp.trcchk400001 USING itrcchk400001_1a", nullptr, "kelo"), "");
  ksetest::RunResult r = check({"-R", "report", "-N", "rcchk400", "-C", "001"});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string bad = ksetest::psql(
      "SELECT 'rcchk400001 RANG     205 _index1 = { ' || t_id || ' }, qty = ' || t_qty FROM kgrp.trcchk400001 "
      "WHERE t_qty BETWEEN 5000 AND 6000 ORDER BY min(t_id) OVER (PARTITION BY t_qty), t_id",
      nullptr, "kelo");
  EXPECT_GT(split(bad, '\n').size(), 50u) << bad;
  EXPECT_EQ(ksetest::read_file(work_.file("report")), bad) << r.err;
  ksetest::psql("DROP TABLE IF EXISTS kgrp.trcchk400001", nullptr, "kelo");
}

TEST_F(CheckOnPostgres, OptionsAndNames) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"-N", "rcchk200"}, 1, "Error: No company number specified. Use -C to specify a company number.\n"},
      {{"-C", "1"}, 1, "Error: No table specified. Use -N to specify a table.\n"},
      {{"-N", "rcchk200", "-C", "114-112"}, 1, "Error: Invalid company number range: '114-112'\n"},
      {{"-N", "rcchk200", "-C", "112", "-"}, 1, "Error: Incomplete company number range: '112 -'\n"},
      {{"-N", "rcchk200", "-C", "1x"}, 1, "Error: Invalid company number specified: '1x'\n"},
      {{"-z", "0", "-N", "rcchk200", "-C", "1"}, 1, "Illegal argument '0' for -z option\n"},
      {{"-p", "toolongname", "-N", "rcchk200", "-C", "1"}, 1,
       "Error: package combination name 'toolongname' exceeds maximum length (8)\n"},
  };
  for (const Case& c : cases) {
    ksetest::RunResult r = check(c.args);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // Ranges: 112-114 and 112 - 114 check three companies; an 11-character
  // name checks its own company only.
  for (const std::vector<std::string>& range : {std::vector<std::string>{"112-114"}, {"112", "-", "114"}}) {
    std::vector<std::string> args = {"-R", "report", "-N", "rcchk200", "rcchk200007", "rcchk2", "-C"};
    args.insert(args.end(), range.begin(), range.end());
    ksetest::RunResult r = check(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(ksetest::read_file(work_.file("report")),
              "rcchk200112 OK         0 No domain checks needed\n"
              "rcchk200113 OK         0 No domain checks needed\n"
              "rcchk200114 OK         0 No domain checks needed\n"
              "rcchk200007 OK         0 No domain checks needed\n"
              "            Error      0 Invalid table name 'rcchk2'\n");
  }
}

// The rows per transaction set the progress interval (100, or a twentieth
// of them from 2000 on; below 100 they stay 100); a name with its company
// is done for that company only, whatever -C says; a second run on the
// reconfigured table keeps its rows (udb5_drv reads them by column name).
TEST_F(ReorgOnPostgres, ProgressIntervalsNamedCompaniesAndTablesAlreadyDone) {
  const std::string table = "rctst800";
  tables(table, with(kCols, "qty", "rclong"), kKeys);
  struct Case {
    const char* rows;
    bool shows_100, shows_250;
  } cases[] = {{"50", true, false}, {"2000", true, false}, {"5000", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    ksetest::psql("DROP TABLE IF EXISTS kgrp.t" + table + "001", nullptr, "kelo");
    make_table(table, 600);
    ksetest::RunResult r = run({"-r", c.rows, "-t", work_.path(), "-o", "o.lst", "-N", table + "001", "-C", "002", "003"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ksetest::read_file(work_.file("o.lst")), table + "001\n");
    EXPECT_EQ(r.err.find("     100") != std::string::npos, c.shows_100) << r.err;
    EXPECT_EQ(r.err.find("     250") != std::string::npos, c.shows_250) << r.err;
    EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.t" + table + "001", nullptr, "kelo"), "600\n");
  }
  // Once more on the reconfigured table: it is counted as done.
  ksetest::RunResult r = run({"-t", work_.path(), "-o", "o.lst", "-e", "e.lst", "-N", table, "-C", "001"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("e.lst")), "") << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("o.lst")), table + "001\n");
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.t" + table + "001", nullptr, "kelo"), "600\n");
}

// A logical company (mapped to another physical one) is reported and
// listed as done without any change to the table, by both tools.
TEST_F(CheckOnPostgres, LogicalCompanies) {
  tables("rctst900", with(kCols, "qty", "rclong"), kKeys);
  make_table("rctst900");
  const std::string before = digest("rctst900");
  ASSERT_TRUE(ksetest::write_file(inst_.path("lib/compnr" + std::string(get_release())), "rctst900:001:005\n"));
  ksetest::RunResult r = run({"-t", work_.path(), "-o", "o.lst", "-e", "e.lst", "-N", "rctst900005"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("rctst900005                     Unallowed (logical) compnr 005 (physical 001) for reconfig\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("o.lst")), "rctst900005\n");
  EXPECT_EQ(ksetest::read_file(work_.file("e.lst")), "");
  EXPECT_EQ(digest("rctst900"), before);
  r = check({"-R", "report", "-N", "rctst900005", "-C", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("report")),
            "rctst900005 OK       214 No checks needed for logical (mapped) tables\n");
}
// Failures on the way of a table changed in place, and the undo that
// follows: the rows back from the safety dump, then the created indexes
// dropped, then the dropped ones created again, each step only when the
// one before it worked. 105 rows, 101 to a transaction: a failure at the
// 103rd row leaves 101 rows changed for the undo to restore.
TEST_F(ReorgInPlace, FailuresAndTheirUndo) {
  constexpr int kMany = 105;
  // The rows the fake driver stores, the names of those of `converted`
  // aligned right; those of `missing` absent.
  auto stored_rows = [](const std::function<bool(int)>& converted, int missing = 0) {
    std::string out;
    for (int i = 1; i <= kMany; ++i) {
      if (i == missing) continue;
      const std::string name = "n" + std::to_string(i);
      out += std::to_string(i) + "|" + (converted(i) ? std::string(6 - name.size(), ' ') : "") + name + "\n";
    }
    return out;
  };
  const std::string old_rows = stored_rows([](int) { return false; });
  const std::string new_rows = stored_rows([](int) { return true; });
  struct Case {
    const char* script;
    std::vector<std::string> options;
    int status;
    const char* message;
    const char* actions;
    std::string rows;
    bool dump_kept;
  } cases[] = {
      {"", {}, 0, "", "-2 +2 +4 w*105", new_rows, false},
      // The second index created fails: the first is dropped, the old
      // one created again.
      {"4:1.2 ret 215\n", {}, 1, "Error 215 for create index 4", "-2 +2 +4 -2 +2", old_rows, false},
      // The 103rd row's update fails: the 101 rows committed go back
      // first (the others are as they were).
      {"11.103 ret 215\n", {}, 1, "Update error 215", "-2 +2 +4 w*204 -2 -4 +2", old_rows, false},
      // An undo step that fails stops the undo and keeps the dump.
      {"11.103 ret 215\n4:2.2 ret 215\n", {}, 1, "Error 215 for drop index 4", "-2 +2 +4 w*204 -2 -4", old_rows,
       true},
      {"11.103 ret 215\n11.104 ret 215\n", {}, 1, "Insert error 215 (0)", "-2 +2 +4 w*104",
       stored_rows([](int i) { return i <= 101; }), true},
      // A table in the new layout already (512) is done, after its undo.
      {"4:1.1 ret 512\n", {}, 0, "....Probably already reconfigured", "-2 +2*2", old_rows, false},
      // With -i a missing old index and an existing new one are passed
      // over, and a row whose update fails keeps its values.
      {"4:2.1 ret 103\n", {"-i"}, 0, "Index 2 not found for drop index (ignored)", "-2 +2 +4 w*105", new_rows,
       false},
      {"4:1.1 ret 108\n", {"-i"}, 0, "Index 2 already exists (ignored)", "-2 +2 +4 w*105", new_rows, false},
      {"11.3 ret 215\n", {"-i"}, 0, "1 rows not updated (errors ignored)", "-2 +2 +4 w*105",
       stored_rows([](int i) { return i != 3; }), false},
      // The lock after the first commit fails; under -i the undo passes
      // over the first row it cannot restore, whose old values the kept
      // dump holds.
      {"4:7.2 ret 215\n11.102 ret 215\n", {"-i"}, 1, "1 rows not restored, dump ", "-2 +2 +4 w*202 -2 -4 +2",
       stored_rows([](int i) { return i == 1; }), true},
      // The undo cannot read the first row it restores by its key (each
      // row is read by key before its update): it stops there, the
      // committed rows keep their new values and the dump their old;
      // under -i (the lock after the first commit failing) that row is
      // passed over and the dump kept.
      {"11.103 ret 215\n12.104 ret 111\n", {}, 1, "Read equal error 111 (0)", "-2 +2 +4 w*103",
       stored_rows([](int i) { return i <= 101; }), true},
      {"4:7.2 ret 215\n12.102 ret 111\n", {"-i"}, 1, "Read equal error 111 (0)\n", "-2 +2 +4 w*201 -2 -4 +2",
       stored_rows([](int i) { return i == 1; }), true},
      // A table the company lacks (506) is done without a word.
      {"4:7 ret 506\n", {}, 0, "", "", old_rows, false},
      // Through the dump (-R) the rows go in sets up to each progress
      // count (100) and commit (101): rows 1-100, 101, 102-105. A set that
      // fails goes again one row at a time from the last commit, then
      // single rows up to the next commit; -i passes over a refused row,
      // which stays in the dump, but not a 523, which is undone.
      // The first set, its third row; the message after the progress
      // count begins a line of its own.
      {"11.1 ret 215\n11.4 ret 215\n", {"-R", "-i"}, 1, "     100\n                                1 rows not reloaded, dump ", "D C w*104",
       stored_rows([](int) { return true; }, 3), true},
      {"11.1 ret 523\n11.4 ret 523\n", {"-R", "-i"}, 1, "Insert error 523 (2)", "D C w*4 D C w*3", old_rows, false},
      // The middle set, of one row: rows 1-100 go again before it.
      {"11.2 ret 215\n11.103 ret 215\n", {"-R", "-i"}, 1, "1 rows not reloaded, dump ", "D C w*105",
       stored_rows([](int) { return true; }, 101), true},
      {"11.2 ret 215\n11.103 ret 215\n", {"-R"}, 1, "Insert error 215 (100)", "D C w*103 D C w*3", old_rows, false},
      // The last set, its third row.
      {"11.3 ret 215\n11.6 ret 215\n", {"-R", "-i"}, 1, "1 rows not reloaded, dump ", "D C w*7",
       stored_rows([](int) { return true; }, 104), true},
      {"11.3 ret 215\n11.6 ret 215\n", {"-R"}, 1, "Insert error 215 (103)", "D C w*6 D C w*3", old_rows, false},
  };
  make("rctst790", kMany);
  keep_tables();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    tables_as_made();
    env_.resize(3);
    script(c.script);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-r", "101", "-t", work_.path(), "-e", "e.lst", "-o", "o.lst", "-N", "rctst790001"});
    std::remove(work_.file("e.lst").c_str());
    std::remove(work_.file("o.lst").c_str());
    ksetest::RunResult r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.message) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(actions(ksetest::read_file(work_.file("transcript"))), c.actions) << r.err;
    EXPECT_EQ(stored("rctst790"), c.rows) << r.err;
    EXPECT_EQ(ksetest::read_file(work_.file(c.status == 0 ? "o.lst" : "e.lst")), "rctst790001\n") << r.err;
    EXPECT_EQ(ksetest::file_exists(work_.file("R.rctst790001")), c.dump_kept) << r.err;
    std::remove(work_.file("R.rctst790001").c_str());
  }
}

}  // namespace reorg_pg_test

namespace reorg_pg_test {

// Runs kdbreorg with a file size limit of `blocks` (of 512 bytes), its
// writes past it failing with EFBIG; the fake driver the run starts lifts
// the limit again, so that only kdbreorg's own files are bounded.
class ReorgWithFullDisk : public ReorgInPlace {
 protected:
  void limit(int blocks) {
    const std::string ipc = inst_.root() + "/lib/ipc_info";
    std::string text = ksetest::read_file(ipc);
    const std::string key = "db2drv P ";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << text;
    const size_t from = at + key.size();
    const size_t end = text.find('\n', from);
    const std::string program = text.substr(from, end - from);
    if (program != work_.file("drv.sh")) {
      ksetest::write_file(work_.file("drv.sh"), "#!/bin/sh\nulimit -S -f unlimited\nexec " + program + " \"$@\"\n");
      ASSERT_EQ(chmod(work_.file("drv.sh").c_str(), 0755), 0);
      text.replace(from, end - from, work_.file("drv.sh"));
      ksetest::write_file(ipc, text);
    }
    wrap_ = {"sh", "-c", "trap '' XFSZ; ulimit -S -f " + std::to_string(blocks) + "; exec \"$0\" \"$@\""};
  }
  // The names the dump "R.<table>001" holds by id, from its complete
  // records (a last record cut short is no copy).
  std::map<int, std::string> dumped(const std::string& table) {
    std::map<int, std::string> out;
    dd_forget();
    al_env_forget();
    init_local_dd();
    init_dd_mode(1);
    const dd_table* dd = ddtable(table.c_str());
    EXPECT_NE(dd, nullptr) << table;
    const std::string dump = work_.file("R." + table + "001");
    if (!dd || dump_open(dump.c_str(), "r", 0, 1) != 0) return out;
    std::vector<unsigned char> row(static_cast<size_t>(dd->int_len));
    const unsigned char* id = row.data() + ddcolumn_by_ddtable(dd, "id")->offset;
    const char* name = reinterpret_cast<const char*>(row.data()) + ddcolumn_by_ddtable(dd, "name")->offset;
    while (dump_read(row.data(), dd->int_len) == dd->int_len)
      out[(id[0] << 24) | (id[1] << 16) | (id[2] << 8) | id[3]] = std::string(name, 6);
    dump_close();
    dd_forget();
    return out;
  }
};

// A dump that cannot grow past the limit (4 KB) while 1,000 rows of about
// 24 bytes go into it. In place (101 rows to a transaction) rows are
// committed only once their old values are on disk, so the undo puts every
// committed row back; where the undo cannot finish, the dump it keeps holds
// the old values of every row still changed. Through the dump (-R) the
// table is never dropped after a dump that could not be written.
TEST_F(ReorgWithFullDisk, ADumpThatCannotBeWritten) {
  constexpr int kMany = 1000;
  struct Case {
    std::vector<std::string> options;
    const char* script;
    const char* message;
    int converted;  // rows left in the new layout (their old values in the kept dump)
    bool dump_kept;
    bool dropped;   // the original table dropped (a "D" in the transcript)
  } cases[] = {
      // The flush before the second commit fails: the first 101 rows go
      // back, the others were never committed.
      {{"-r", "101"}, "", "Write dump error 27", 0, false, false},
      // One transaction: the dump fails before anything is committed.
      {{"-r", "5000"}, "", "Write dump error 27", 0, false, false},
      // The undo puts the rows back, then fails at an index: the dump stays.
      {{"-r", "101"}, "4:2.2 ret 215\n", "Error 215 for drop index 4", 0, true, false},
      // Under -i the undo passes over the first row it cannot put back
      // (the 203rd row write: 202 were updates), whose old values the
      // kept dump holds.
      {{"-i", "-r", "101"}, "11.203 ret 215\n", "1 rows not restored, dump ", 1, true, false},
      {{"-R", "-r", "101"}, "", "Write dump error 27", 0, false, false},
  };
  make("rctst795", kMany);
  keep_tables();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.script);
    tables_as_made();
    std::remove(work_.file("e.lst").c_str());
    env_.resize(3);
    script(c.script);
    limit(8);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-t", work_.path(), "-e", "e.lst", "-o", "o.lst", "-N", "rctst795001"});
    ksetest::RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ksetest::read_file(work_.file("e.lst")), "rctst795001\n") << r.err;
    EXPECT_EQ(ksetest::file_exists(work_.file("R.rctst795001")), c.dump_kept) << r.err;
    EXPECT_EQ(actions(ksetest::read_file(work_.file("transcript"))).find('D') != std::string::npos, c.dropped);
    // Every row is there, as it was or converted with its old values in
    // the kept dump.
    const std::map<int, std::string> saved = dumped("rctst795");
    const std::vector<std::string> rows = split(stored("rctst795"), '\n');
    EXPECT_EQ(static_cast<int>(rows.size()), kMany) << r.err;
    int converted = 0;
    for (const std::string& line : rows) {
      const size_t bar = line.find('|');
      const int id = std::stoi(line.substr(0, bar));
      const std::string name = line.substr(bar + 1);
      const std::string old = "n" + std::to_string(id % 1000);
      if (name == old) continue;
      ++converted;
      EXPECT_EQ(name, std::string(6 - old.size(), ' ') + old) << id;
      auto it = saved.find(id);
      EXPECT_TRUE(it != saved.end() && it->second == (old + "      ").substr(0, 6))
          << "row " << id << " changed without its old values in the dump";
    }
    EXPECT_EQ(converted, c.converted) << r.err;
    std::remove(work_.file("R.rctst795001").c_str());
  }
}


// A fetch that fails without an error number (the driver's diagnostics
// record carries native error 0) does not end the rows: kdbcheck fails
// the table instead of passing it with rows left unchecked, and kdbreorg
// fails the company before the drop instead of marking a dump of the rows
// read so far complete, dropping the table and reloading only those. The
// answer to the execution carries the first rows; the driver's third
// statement message, the first fetch after it, answers the error.
TEST_F(ReorgInPlace, AFetchFailingWithoutAnErrorNumberEndsNoRows) {
  std::vector<Col> cols = kCols;
  cols[3].fill = true;  // kdbcheck checks the mandatory amounts, none empty
  write("drctst795", rcf_dict::table_text("rctst795", cols, kKeys));
  write("drctst795.new", rcf_dict::table_text("rctst795", cols, kKeys));
  make_table("rctst795", 250);
  // Statement 1's diagnostics: SQLSTATE HY000, native error 0, text "x".
  const std::string failing_fetch =
      "10.3 raw 00000021 031c000000 071d00 0301000000 072100 0605004859303030 0300000000 06010078\n";
  program_ = "kdbcheck";
  script("");
  ksetest::RunResult r = run({"-R", "report", "-N", "rctst795", "-C", "001"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("report")), "rctst795001 OK         0 \n") << r.err;
  ksetest::write_file(work_.file("script"), failing_fetch);
  r = run({"-R", "report", "-N", "rctst795", "-C", "001"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("SQL fetch failed"), std::string::npos) << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("report")), "rctst795001 Error    215 SQL fetch failed\n") << r.err;

  program_ = "kdbreorg";
  ksetest::write_file(work_.file("transcript"), "");
  r = run({"-Z", "-t", work_.path(), "-e", "e.lst", "-N", "rctst795001"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Read error 0"), std::string::npos) << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("e.lst")), "rctst795001\n") << r.err;
  EXPECT_EQ(actions(ksetest::read_file(work_.file("transcript"))).find("D"), std::string::npos) << r.err;
  EXPECT_EQ(split(stored("rctst795"), '\n').size(), 250u) << r.err;
  EXPECT_FALSE(ksetest::file_exists(work_.file("R.rctst795001"))) << r.err;
}


// A dump of the name a run would write is not overwritten, on either
// road: a dump kept by an earlier run may be the only copy of rows, and a
// sequence left behind ("R.<table><company>.1" without the file before
// it) would be read as part of the new dump, its rows loaded into the
// table. The company fails with nothing changed and the files kept.
TEST_F(ReorgInPlace, ADumpOfTheSameNameStopsBothRoads) {
  // Through the dump (-Z): a sequence of 8 rows of an earlier dump.
  tables("rctst796", kCols, kKeys);
  make_table("rctst796", 5);
  write_dump("rctst796", 8, 1000, true);
  const std::string sequence = work_.file("R.rctst796001.1");
  ASSERT_EQ(std::rename(work_.file("R.rctst796001").c_str(), sequence.c_str()), 0);
  ksetest::RunResult r = run({"-Z", "-t", work_.path(), "-e", "e.lst", "-N", "rctst796001"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("dump file already exists (" + sequence + "), not allowed to overwite"), std::string::npos)
      << r.err;
  EXPECT_EQ(split(stored("rctst796"), '\n').size(), 5u) << r.err;
  EXPECT_TRUE(ksetest::file_exists(sequence));
  EXPECT_FALSE(ksetest::file_exists(work_.file("R.rctst796001")));

  // In place: a dump of the table's rows that an earlier run kept.
  make("rctst790", 5);
  const std::string rows_before = stored("rctst790");
  const std::string dump = write_dump("rctst790", 8, 1000, true);
  const std::string kept = ksetest::read_file(dump);
  ksetest::write_file(work_.file("e.lst"), "");
  r = run({"-t", work_.path(), "-e", "e.lst", "-N", "rctst790001"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("dump file already exists (" + dump + "), not allowed to overwite"), std::string::npos)
      << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("e.lst")), "rctst790001\n") << r.err;
  EXPECT_EQ(ksetest::read_file(dump), kept);
  EXPECT_EQ(stored("rctst790"), rows_before) << r.err;
  EXPECT_EQ(actions(ksetest::read_file(work_.file("transcript"))), "") << r.err;
}

// A sequence of an earlier dump anywhere after the first of a dump of
// several sequences (-S 1: one row each, 0 to 4) stops the company as the
// first one does: past the new dump's last it would be read as its own,
// its rows loaded; among the new dump's it would be written over.
TEST_F(ReorgInPlace, ASequenceLeftBehindPastTheFirstStopsTheDump) {
  tables("rctst797", kCols, kKeys);
  make_table("rctst797", 5);
  keep_tables();
  const std::string rows_before = stored("rctst797");
  for (const char* suffix : {".5", ".3", ".9"}) {
    SCOPED_TRACE(suffix);
    tables_as_made();
    write_dump("rctst797", 8, 1000, true);
    const std::string sequence = work_.file(std::string("R.rctst797001") + suffix);
    ASSERT_EQ(std::rename(work_.file("R.rctst797001").c_str(), sequence.c_str()), 0);
    const std::string kept = ksetest::read_file(sequence);
    ksetest::write_file(work_.file("e.lst"), "");
    ksetest::RunResult r = run({"-Z", "-S", "1", "-t", work_.path(), "-e", "e.lst", "-N", "rctst797001"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("dump file already exists (" + sequence + "), not allowed to overwite"), std::string::npos)
        << r.err;
    EXPECT_EQ(ksetest::read_file(work_.file("e.lst")), "rctst797001\n") << r.err;
    EXPECT_EQ(stored("rctst797"), rows_before) << r.err;
    EXPECT_EQ(ksetest::read_file(sequence), kept);
    EXPECT_FALSE(ksetest::file_exists(work_.file("R.rctst797001")));
    EXPECT_EQ(actions(ksetest::read_file(work_.file("transcript"))), "") << r.err;
    std::remove(sequence.c_str());
  }
}

// kdbcheck traces a bad value to every row that carries it (60 rows, qty
// -1 out of its range 0 to 100); when the trace's fetch fails after its
// first 50 rows (the driver's fifth statement message), the report says
// so with an error line after the lines it has, instead of ending short
// of ten rows as if they were all.
TEST_F(ReorgInPlace, ATraceWhoseFetchFailsSaysSoInTheReport) {
  std::vector<Dom> doms = kDomains;
  doms.push_back({"rcqty", 'i', 0, 0, 0, "", -1, -1, "$$ >= 0 and $$ <= 100"});
  write("drc.pd", rcf_dict::domain_text(doms));
  write("drc.pd.new", rcf_dict::domain_text(doms));
  const std::string text = rcf_dict::table_text("rctst798", with(kCols, "qty", "rcqty"), kKeys);
  write("drctst798", text);
  write("drctst798.new", text);
  write_dump("rctst798", 60, 1000, true, 1, [](const dd_table* dd, unsigned char* row, int) {
    unsigned char* p = row + ddcolumn_by_ddtable(dd, "qty")->offset;
    p[0] = p[1] = 0xff;
  });
  ASSERT_EQ(run({"-Z", "-t", work_.path(), "-N", "rctst798001+"}).status, 0);
  program_ = "kdbcheck";
  // The report lines of the rows 1 to n.
  auto traced = [](int n) {
    std::string out;
    for (int id = 1; id <= n; ++id)
      out += "rctst798001 RANG     205 _index1 = { " + std::to_string(id) + " }, qty = -1\n";
    return out;
  };
  struct Case {
    const char* script;
    std::string report;
  } cases[] = {
      {"", traced(60)},
      // Statement 2's diagnostics: SQLSTATE HY000, native error 215.
      {"10.5 raw 00000021 031c000000 071d00 0302000000 072100 0605004859303030 03d7000000 06010078\n",
       traced(50) + "rctst798001 Error    215 SQL fetch failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    env_.resize(3);  // the driver's, without the script of the case before
    script(c.script);
    ksetest::RunResult r = run({"-R", "report", "-N", "rctst798", "-C", "001"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(ksetest::read_file(work_.file("report")), c.report) << r.err;
  }
}

}  // namespace reorg_pg_test
