// kdbreorg on PostgreSQL through the DB2 driver udb5_drv: tables made in
// their old layout from dumps (the "+" form of a reorganisation), then
// reconfigured; the rows psql shows afterwards are those before, converted.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "db/kdb_tools/kdb_dump.h"
#include "db/kdb_tools/test/rcf_dict.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/num/al_number.h"
#include "test/support/kse_test.h"

namespace reorg_pg_test {

using rcf_dict::Col;
using rcf_dict::Dom;
using rcf_dict::Key;

const std::vector<Dom> kDomains = {
    {"rclong", 'l'}, {"rcshort", 'i'}, {"rcstr", 's', 6, 'l'}, {"rcstr8", 's', 8, 'r'},
    {"rcamnt", 'd', 0, 0, 0, "", 9, 2},
};
const std::vector<Col> kCols = {{"id", "rclong"}, {"qty", "rcshort"}, {"name", "rcstr"}, {"amnt", "rcamnt"}};
const std::vector<Key> kKeys = {{1, {"id"}}, {2, {"name"}, 1}};
constexpr int kRows = 40;

std::vector<Col> with(std::vector<Col> cols, const std::string& name, const std::string& dom) {
  for (Col& c : cols)
    if (c.name == name) c.dom = dom;
  return cols;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

class ReorgOnPostgres : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ksetest::make_udb5_installation(inst_.root(), &error)) << error;
    write("drc.pd", rcf_dict::domain_text(kDomains));
    write("drc.pd.new", rcf_dict::domain_text(kDomains));
  }
  void write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(inst_.root(), name, text));
  }
  ksetest::RunResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = wrap_;
    argv.push_back(ksetest::bin_path("kdbreorg"));
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunOptions o;
    o.cwd = work_.path();
    o.env = {"KSE=" + inst_.root(), "KSE_BIN=" + ksetest::binary_dir() + "/bin"};
    o.env.insert(o.env.end(), env_.begin(), env_.end());
    o.timeout_seconds = 300;
    return ksetest::run_program(argv, o);
  }
  // The rows of a table of company 001 as psql prints them, by id.
  std::string rows(const std::string& table, const std::string& columns) {
    int status = 0;
    const std::string out =
        ksetest::psql("SELECT " + columns + " FROM kgrp.t" + table + "001 ORDER BY t_id", &status, "kelo");
    EXPECT_EQ(status, 0) << out;
    return out;
  }
  // Makes a table in its current layout, for company 001, with kRows rows
  // (id i, qty 3i - 40, name "n<i>", amnt 1.25i): a dump of them reloaded
  // by a reorganisation.
  void make_table(const std::string& table, int n = kRows, int names = 1000, int company = 1) {
    make_tables({{table, n, names, company}});
  }
  // Makes several tables so, with one reorganisation for all of them.
  struct Made {
    std::string table;
    int n = kRows, names = 1000, company = 1;
  };
  void make_tables(const std::vector<Made>& made) {
    std::vector<std::string> args = {"-Z", "-t", work_.path(), "-N"}, dumps;
    for (const Made& m : made) {
      dumps.push_back(write_dump(m.table, m.n, m.names, true, m.company));
      char suffix[8];
      std::snprintf(suffix, sizeof suffix, "%03d+", m.company);
      args.push_back(m.table + suffix);
    }
    ksetest::RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& dump : dumps)
      ASSERT_FALSE(ksetest::file_exists(dump)) << "the dump of a reload that worked is removed";
  }
  // Writes the dump "R.<table>001" of those rows in the table's current
  // layout; one left incomplete is that of a writer stopped mid-dump.
  // `more` sets further columns of row i.
  std::string write_dump(const std::string& table, int n, int names, bool complete, int company = 1,
                         const std::function<void(const dd_table*, unsigned char*, int)>& more = {}) {
    dd_forget();
    al_env_forget();
    init_local_dd();
    init_dd_mode(1);
    const dd_table* dd = ddtable(table.c_str());
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%03d", company);
    const std::string dump = work_.file("R." + table + suffix);
    EXPECT_NE(dd, nullptr) << table;
    if (!dd) return dump;
    EXPECT_EQ(dump_open(dump.c_str(), "w+", 0, 5), 0);
    std::vector<unsigned char> row(static_cast<size_t>(dd->int_len));
    for (int i = 1; i <= n; ++i) {
      std::memcpy(row.data(), dd->default_row, row.size());
      auto at = [&](const char* name) { return row.data() + ddcolumn_by_ddtable(dd, name)->offset; };
      const uint32_t id = static_cast<uint32_t>(i);
      unsigned char* p = at("id");
      p[0] = id >> 24, p[1] = id >> 16, p[2] = id >> 8, p[3] = id;
      const int qty = (3 * i - 40) % 30000;
      p = at("qty");
      p[0] = static_cast<unsigned char>(qty >> 8), p[1] = static_cast<unsigned char>(qty);
      char name[16];
      std::snprintf(name, sizeof name, "n%-5d", i % names);
      std::memcpy(at("name"), name, 6);
      double_in(1.25 * i, at("amnt"));
      if (more) more(dd, row.data(), i);
      put_compnr_in_row(dd, row.data(), company);
      EXPECT_EQ(dump_write(row.data(), dd->int_len), 0);
    }
    if (complete) {
      EXPECT_EQ(dump_mark_complete(), 0);
    }
    EXPECT_EQ(dump_close(), 0);
    dd_forget();
    return dump;
  }
  // The sorted rows of a table, hashed.
  std::string digest(const std::string& table) {
    return ksetest::shell_output("printf '%s' " + ksetest::shell_quote(rows(table, "*")) + " | sort | sha1sum");
  }
  void tables(const std::string& table, const std::vector<Col>& cols, const std::vector<Key>& keys) {
    write("d" + table, rcf_dict::table_text(table, kCols, kKeys));
    write("d" + table + ".new", rcf_dict::table_text(table, cols, keys));
    ksetest::psql("DROP TABLE IF EXISTS kgrp.t" + table + "001", nullptr, "kelo");
  }
  ksetest::Installation inst_;
  ksetest::TempDir work_;
  std::vector<std::string> env_;
  std::vector<std::string> wrap_;  // a command the program runs under
};

// The same on the fake driver, whose answers a script may set: the roads
// and failures that udb5_drv never takes.
class ReorgOnFakeDriver : public ReorgOnPostgres {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ksetest::make_sample_installation(inst_.root(), &error)) << error;
    write("drc.pd", rcf_dict::domain_text(kDomains));
    write("drc.pd.new", rcf_dict::domain_text(kDomains));
    env_ = {"DBDRV_DB=" + work_.file("tables.sqlite"), "DBDRV_TRANSCRIPT=" + work_.file("transcript"),
            "DBDRV_SQLWIRE=" + ksetest::source_dir() + "/test/peers/sqlwire/sqlwire.py"};
  }
};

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
    return ksetest::run_program(argv, o);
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

// A table changed in place: the names aligned right (a constraint change,
// the rows updated) and its indexes changed: 2 dropped and created, 4
// created.
class ReorgInPlace : public ReorgOnFakeDriver {
 protected:
  void make(const std::string& table, int rows) {
    write("drc.pd.new", rcf_dict::domain_text([] {
            auto d = kDomains;
            d[2].adjust = 'r';
            return d;
          }()));
    const std::vector<Key> old_keys = {{1, {"id"}}, {2, {"name"}, 1}, {3, {"qty"}, 1}};
    write("d" + table, rcf_dict::table_text(table, kCols, old_keys));
    write("d" + table + ".new",
          rcf_dict::table_text(table, kCols, {{1, {"id"}}, {2, {"name", "id"}, 1}, {3, {"qty"}, 1}, {4, {"amnt"}, 1}}));
    make_table(table, rows);
    ksetest::write_file(work_.file("transcript"), "");
  }
  void script(const std::string& text) {
    ksetest::write_file(work_.file("script"), text);
    env_.push_back("DBDRV_SCRIPT=" + work_.file("script"));
  }
  // A copy of the fake driver's tables (one file) as make left them, put
  // back before each case: the cases of a test start from one table made
  // once instead of a reload each.
  void keep_tables() {
    std::filesystem::copy_file(work_.file("tables.sqlite"), work_.file("tables.made"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  void tables_as_made() {
    std::filesystem::copy_file(work_.file("tables.made"), work_.file("tables.sqlite"),
                               std::filesystem::copy_options::overwrite_existing);
    ksetest::write_file(work_.file("transcript"), "");
  }
  // The ids and names the fake driver stores for company 001, "<id>|<name>"
  // a line, by id.
  std::string stored(const std::string& table) {
    ksetest::write_file(work_.file("stored.py"),
                        "import sqlite3, sys\n"
                        "db = sqlite3.connect(sys.argv[1])\n"
                        "for (i, n) in db.execute('SELECT \"id\", \"name\" FROM %s001 ORDER BY 1' % sys.argv[2]):\n"
                        "    print('%d|%s' % (i, n))\n");
    return ksetest::shell_output("python3 " + work_.file("stored.py") + " " + work_.file("tables.sqlite") + " " +
                                 table);
  }
};

// The table actions and row writes of a run, from the fake driver's
// transcript: "-<n>" an index dropped, "+<n>" one created, "D" a table
// dropped, "C" one created, "w" a row written (inserted or updated); a
// run of the same action as "<action>*<count>".
std::string actions(const std::string& transcript) {
  std::vector<std::string> seen;
  for (const std::string& line : split(transcript, '\n')) {
    const std::vector<std::string> f = split(line, ' ');
    if (f.size() > 1 && f[0] == "->" && f[1] == "0b") seen.push_back("w");
    if (f.size() < 7 || f[0] != "->" || f[1] != "04") continue;
    const int action = std::stoi(f[5], nullptr, 16) & 0xff;
    const int argument = std::stoi(f[6], nullptr, 16);
    if (action == 1) seen.push_back("+" + std::to_string(argument));
    if (action == 2) seen.push_back("-" + std::to_string(argument));
    if (action == 4) seen.push_back("C");
    if (action == 6) seen.push_back("D");
  }
  std::string out;
  for (size_t i = 0; i < seen.size();) {
    size_t n = 1;
    while (i + n < seen.size() && seen[i + n] == seen[i]) ++n;
    out += (out.empty() ? "" : " ") + seen[i] + (n > 1 ? "*" + std::to_string(n) : "");
    i += n;
  }
  return out;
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

// A parent table, whose rows count the rows of a child table that refer to
// them (Refcntd, delete rule restricted), and the child, whose column par
// refers to the parent's id.
class ReorgWithReferences : public ReorgOnPostgres {
 protected:
  const std::string parent_ = "rctst860", child_ = "rctst861";
  void SetUp() override {
    ReorgOnPostgres::SetUp();
    std::vector<Dom> doms = kDomains;
    doms.push_back({"rcrefc", 'l'});
    write("drc.pd", rcf_dict::domain_text(doms));
    write("drc.pd.new", rcf_dict::domain_text(doms));
  }
  // `parent_changes`: the parent's new dictionary makes its amounts longs.
  void dictionaries(const std::vector<Col>& child_next, bool parent_changes = false) {
    std::vector<Col> pcols = kCols;
    pcols.push_back({"Refcntu", "rcrefc"});
    pcols.push_back({"Refcntd", "rcrefc"});
    const std::string refc = "R\n:REFC " + child_ + ".par     1cr\n";
    write("d" + parent_, rcf_dict::table_text(parent_, pcols, kKeys) + refc);
    write("d" + parent_ + ".new",
          rcf_dict::table_text(parent_, parent_changes ? with(pcols, "amnt", "rclong") : pcols, kKeys) + refc);
    write("d" + child_, child_text(kCols));
    write("d" + child_ + ".new", child_text(child_next));
  }
  std::string child_text(std::vector<Col> cols) {
    cols.push_back({"par", "rclong"});
    std::string text = rcf_dict::table_text(child_, cols, kKeys);
    const size_t at = text.find(":DOMA rclong\n", text.find(child_ + ".par"));
    text.replace(at, 13, ":DOMA rclong\n:REFR " + parent_ + ".id\n:REFM 1cr\n");
    return text;
  }
};

// A child table reconfigured keeps its rows, with references off and on.
// With references on its drop deletes the rows one by one, each giving its
// parent's count back, and then drops the table (it was left there empty,
// and the new table could not be created over it); the reload counts the
// rows again, so that the parents' counters still count the child's rows.
TEST_F(ReorgWithReferences, AChildKeepsItsRowsAndItsParentsCounts) {
  const std::string rows_q = "SELECT count(*), sum(t_id), sum(t_par) FROM kgrp.t" + child_ + "001";
  const std::string counts_q = "SELECT sum(t_refcntd), sum(t_refcntu) FROM kgrp.t" + parent_ + "001";
  const std::string wrong_q = "SELECT count(*) FROM kgrp.t" + parent_ + "001 p WHERE t_refcntd <> (SELECT count(*) FROM kgrp.t" +
                              child_ + "001 c WHERE c.t_par = p.t_id)";
  for (const char* opt : {"-n", "-f", "-i"}) {
    SCOPED_TRACE(opt);
    ksetest::psql("DROP TABLE IF EXISTS kgrp.t" + parent_ + "001, kgrp.t" + child_ + "001", nullptr, "kelo");
    dictionaries(with(kCols, "amnt", "rclong"));
    make_table(parent_, 200);
    make_table(child_, 80);
    // Rows 14 to 80 refer to the parents 2 to 200 (3i - 40), counted there.
    ksetest::psql("DELETE FROM kgrp.t" + child_ + "001 WHERE t_qty < 1; UPDATE kgrp.t" + child_ +
                      "001 SET t_par = t_qty; UPDATE kgrp.t" + parent_ + "001 p SET t_refcntd = (SELECT count(*) FROM kgrp.t" +
                      child_ + "001 c WHERE c.t_par = p.t_id)",
                  nullptr, "kelo");
    const std::string before = ksetest::psql(rows_q, nullptr, "kelo");
    ASSERT_EQ(before, "67|3149|6767\n");
    ASSERT_EQ(ksetest::psql(counts_q, nullptr, "kelo"), "67|0\n");
    ksetest::RunResult r = run({opt, "-t", work_.path(), "-N", child_ + "001"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ksetest::psql(rows_q, nullptr, "kelo"), before) << r.err;
    EXPECT_EQ(ksetest::psql(counts_q, nullptr, "kelo"), "67|0\n") << r.err;
    EXPECT_EQ(ksetest::psql(wrong_q, nullptr, "kelo"), "0\n") << r.err;
    EXPECT_FALSE(ksetest::file_exists(work_.file("R." + child_ + "001"))) << r.err;
  }
}

// The "+" run of a reconfigured child, whose table a stopped run left
// missing, with references on: its rows go in and each counts in its
// parent as its insert does, also when the parent's new dictionary
// changes its rows too (its rows are still in the current layout, which
// the client must not read with the new one).
TEST_F(ReorgWithReferences, APlusRunOfAChildCountsItsRowsInTheParent) {
  const std::string rows_q = "SELECT count(*), sum(t_id), sum(t_par) FROM kgrp.t" + child_ + "001";
  const std::string counts_q = "SELECT sum(t_refcntd), sum(t_refcntu) FROM kgrp.t" + parent_ + "001";
  const std::string wrong_q = "SELECT count(*) FROM kgrp.t" + parent_ + "001 p WHERE t_refcntd <> (SELECT count(*) FROM kgrp.t" +
                              child_ + "001 c WHERE c.t_par = p.t_id)";
  struct Case {
    const char* option;
    bool parent_changes;
  } cases[] = {{"-f", false}, {"-f", true}, {"-i", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + (c.parent_changes ? " parent changes" : ""));
    ksetest::psql("DROP TABLE IF EXISTS kgrp.t" + parent_ + "001, kgrp.t" + child_ + "001", nullptr, "kelo");
    dictionaries(with(kCols, "amnt", "rclong"), c.parent_changes);
    make_table(parent_, 20);
    write_dump(child_, 30, 1000, true, 1, [](const dd_table* dd, unsigned char* row, int i) {
      unsigned char* p = row + ddcolumn_by_ddtable(dd, "par")->offset;
      p[0] = p[1] = p[2] = 0, p[3] = static_cast<unsigned char>(i % 10 + 1);
    });
    ksetest::RunResult r = run({c.option, "-t", work_.path(), "-N", child_ + "001+"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ksetest::psql(rows_q, nullptr, "kelo"), "30|465|165\n") << r.err;
    EXPECT_EQ(ksetest::psql(counts_q, nullptr, "kelo"), "30|0\n") << r.err;
    EXPECT_EQ(ksetest::psql(wrong_q, nullptr, "kelo"), "0\n") << r.err;
    EXPECT_FALSE(ksetest::file_exists(work_.file("R." + child_ + "001"))) << r.err;
  }
}

// A child reconfigured in an earlier run, its new dictionary not yet
// made current, has its rows in the new layout: the count of a parent
// reconfigured after it reads them so.
TEST_F(ReorgWithReferences, AParentAfterAChildReconfiguredEarlier) {
  const std::string counts_q = "SELECT sum(t_refcntd), sum(t_refcntu) FROM kgrp.t" + parent_ + "001";
  ksetest::psql("DROP TABLE IF EXISTS kgrp.t" + parent_ + "001, kgrp.t" + child_ + "001", nullptr, "kelo");
  // The child's quantities go: its table no longer has their column.
  dictionaries({kCols[0], kCols[2], kCols[3]}, true);
  make_table(parent_, 20);
  make_table(child_, 30);
  ksetest::psql("UPDATE kgrp.t" + child_ + "001 SET t_par = t_id % 10 + 1; UPDATE kgrp.t" + parent_ +
                    "001 p SET t_refcntd = (SELECT count(*) FROM kgrp.t" + child_ + "001 c WHERE c.t_par = p.t_id)",
                nullptr, "kelo");
  ksetest::RunResult r = run({"-n", "-t", work_.path(), "-N", child_ + "001"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"-n", "-t", work_.path(), "-N", parent_ + "001"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ksetest::psql(counts_q, nullptr, "kelo"), "30|0\n") << r.err;
}

// A parent (rctst870, both counters) of three tables: rctst871.par counts
// in Refcntd and treats an empty value as no reference, rctst872.par
// counts in both counters, and rctst873, which refers like rctst872, has
// no table. Both companies 001 and 002 have their own rows.
class ReorgOfAParent : public ReorgWithReferences {
 protected:
  const std::string p_ = "rctst870", a_ = "rctst871", b_ = "rctst872", c_ = "rctst873";
  std::string child(const std::string& name, const std::string& mode, std::vector<Col> cols = kCols) {
    cols.push_back({"par", "rclong"});
    std::string text = rcf_dict::table_text(name, cols, kKeys);
    const size_t at = text.find(":DOMA rclong\n", text.find(name + ".par"));
    text.replace(at, 13, ":DOMA rclong\n:REFR " + p_ + ".id\n:REFM " + mode + "\n");
    return text;
  }
  std::string table(const std::string& name, int company) {
    char c[8];
    std::snprintf(c, sizeof c, "%03d", company);
    return "kgrp.t" + name + c;
  }
  std::vector<Col> parent_cols() {
    std::vector<Col> pcols = kCols;
    pcols.push_back({"Refcntu", "rcrefc"});
    pcols.push_back({"Refcntd", "rcrefc"});
    return pcols;
  }
  void build() {
    const std::vector<Col> pcols = parent_cols();
    const std::string refc = "R\n:REFC " + a_ + ".par     1cr\n:REFC " + b_ + ".par     0rr\n:REFC " + c_ +
                             ".par     0rr\n";
    write("d" + p_, rcf_dict::table_text(p_, pcols, kKeys) + refc);
    write("d" + p_ + ".new", rcf_dict::table_text(p_, with(pcols, "amnt", "rclong"), kKeys) + refc);
    for (const auto& [name, mode] : {std::pair{a_, "1cr"}, {b_, "0rr"}, {c_, "0rr"}}) {
      write("d" + name, child(name, mode));
      write("d" + name + ".new", child(name, mode));
    }
    std::string drop = "DROP TABLE IF EXISTS ";
    for (int company : {1, 2})
      for (const std::string& t : {p_, a_, b_, c_}) drop += table(t, company) + (company == 2 && t == c_ ? "" : ", ");
    ksetest::psql(drop, nullptr, "kelo");
    make_tables({{p_, 120, 1000, 1}, {a_, 30, 1000, 1}, {b_, 20, 1000, 1},
                 {p_, 120, 1000, 2}, {a_, 10, 1000, 2}, {b_, 5, 1000, 2}});
    // Company 001: rctst871's rows 1-24 refer to the parents 1-12, two
    // each, its rows 25-30 to none (empty); rctst872 refers to 1-12 and
    // again to 5-12. Company 002: rctst871 refers to 101-110, rctst872's
    // five rows all to 110.
    ksetest::psql("UPDATE " + table(a_, 1) + " SET t_par = CASE WHEN t_id <= 24 THEN (t_id + 1) / 2 ELSE 0 END;" +
                      "UPDATE " + table(b_, 1) + " SET t_par = CASE WHEN t_id <= 12 THEN t_id ELSE t_id - 8 END;" +
                      "UPDATE " + table(a_, 2) + " SET t_par = t_id + 100;" + "UPDATE " + table(b_, 2) +
                      " SET t_par = 110",
                  nullptr, "kelo");
    // The counters that inserting every child row once gives.
    for (int company : {1, 2}) {
      const std::string n_a = "(SELECT count(*) FROM " + table(a_, company) + " c WHERE c.t_par = p.t_id)";
      const std::string n_b = "(SELECT count(*) FROM " + table(b_, company) + " c WHERE c.t_par = p.t_id)";
      ksetest::psql("UPDATE " + table(p_, company) + " p SET t_refcntd = " + n_a + " + " + n_b + ", t_refcntu = " +
                        n_b,
                    nullptr, "kelo");
    }
  }
  // The sums of the counters and the rows that carry one, per company.
  std::string counters() {
    std::string out;
    for (int company : {1, 2})
      out += ksetest::psql("SELECT count(*), sum(t_refcntd), sum(t_refcntu) FROM " + table(p_, company) +
                               "; SELECT t_id, t_refcntd, t_refcntu FROM " + table(p_, company) +
                               " WHERE t_refcntd <> 0 OR t_refcntu <> 0 ORDER BY t_id",
                           nullptr, "kelo");
    return out;
  }
};

// A parent reloaded keeps its counters, whatever the road: the dump holds
// none, and the reload counts the rows of the tables that refer to it
// again, per company, as inserting them would (an empty value of a
// reference that allows one counts nothing, a missing table nothing).
TEST_F(ReorgOfAParent, AReloadedParentKeepsItsCounters) {
  // With references on, the drop of the original is refused at its first
  // row with a counter (605): the undo puts the rows back and counts them.
  struct Case {
    std::vector<std::string> options;
    int status;
  } cases[] = {{{"-Z"}, 0}, {{"-n"}, 0}, {{"-n", "-f"}, 0}, {{"-Z", "-f"}, 0}, {{}, 1}, {{"-f"}, 1}};
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& o : c.options) label += o + " ";
    SCOPED_TRACE(label);
    build();
    const std::string before = counters();
    ASSERT_NE(before.find("120|44|20\n1|3|1\n"), std::string::npos) << before;
    ASSERT_NE(before.find("120|15|5\n101|1|0\n"), std::string::npos) << before;
    std::vector<std::string> args = c.options;
    for (const std::string& a : {std::string("-t"), work_.path(), std::string("-N"), p_, std::string("-C"),
                                 std::string("001"), std::string("002")})
      args.push_back(a);
    ksetest::RunResult r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.err.find("Drop original table error 605"), std::string::npos) << r.err;
    }
    EXPECT_EQ(counters(), before) << r.err;
    EXPECT_FALSE(ksetest::file_exists(work_.file("R." + p_ + "001"))) << r.err;
  }
}

// The "+" run of a parent's dump, which a run stopped during its reload
// leaves with a part of the rows in the new table, counts the rows that
// refer to it again.
TEST_F(ReorgOfAParent, APlusRunCountsTheReferringRowsAgain) {
  build();
  const std::string before = counters();
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{{"-n"}, {}}) {
    SCOPED_TRACE(options.empty() ? "references on" : options[0]);
    write_dump(p_, 120, 1000, true, 1);
    // What the stopped run left: a part of the rows, none counted.
    ksetest::psql("DELETE FROM " + table(p_, 1) + " WHERE t_id > 60; UPDATE " + table(p_, 1) +
                      " SET t_refcntd = 0, t_refcntu = 0",
                  nullptr, "kelo");
    std::vector<std::string> args = options;
    for (const std::string& a : {std::string("-t"), work_.path(), std::string("-N"), p_ + "001+"}) args.push_back(a);
    ksetest::RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(counters(), before) << r.err;
    EXPECT_FALSE(ksetest::file_exists(work_.file("R." + p_ + "001"))) << r.err;
  }
}

// A reference whose column the parent lacks cannot be counted: the
// company fails with the reason in its line, its rows all in the table.
TEST_F(ReorgOfAParent, CountersThatCannotBeSetFailTheCompany) {
  build();
  const std::string refc = "R\n:REFC " + a_ + ".par     1cr\n:REFC " + c_ + ".par     0rr\n";
  write("d" + p_ + ".new", rcf_dict::table_text(p_, with(parent_cols(), "amnt", "rclong"), kKeys) + refc);
  std::string text = child(c_, "0rr");
  const std::string good = ":REFR " + p_ + ".id\n";
  text.replace(text.find(good), good.size(), ":REFR " + p_ + ".nosuch\n");
  write("d" + c_, text);
  const std::string rows_q = "SELECT count(*), sum(t_id) FROM " + table(p_, 1);
  const std::string rows_before = ksetest::psql(rows_q, nullptr, "kelo");
  ksetest::RunResult r = run({"-n", "-t", work_.path(), "-e", "e.lst", "-o", "o.lst", "-N", p_ + "001"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Reference counters not set (column " + p_ + ".nosuch not found)"), std::string::npos)
      << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("e.lst")), p_ + "001\n") << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("o.lst")), "") << r.err;
  EXPECT_EQ(ksetest::psql(rows_q, nullptr, "kelo"), rows_before) << r.err;
  EXPECT_FALSE(ksetest::file_exists(work_.file("R." + p_ + "001"))) << r.err;
}

// Rows of another company whose references land on the parent's company
// count there as their inserts did: with the parent's logical company 005
// mapped to 001, the rows of rctst871005 and rctst872005 count in
// rctst870001, and company 002 keeps only its own.
TEST_F(ReorgOfAParent, RowsOfALogicalCompanyCountInThePhysicalOne) {
  const std::string drop = "DROP TABLE IF EXISTS " + table(a_, 5) + ", " + table(b_, 5);
  const std::string compnr = inst_.path("lib/compnr" + std::string(get_release()));
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{{"-n"}, {"-n", "-f"}}) {
    SCOPED_TRACE(options.back());
    std::remove(compnr.c_str());
    build();
    ksetest::psql(drop, nullptr, "kelo");
    make_table(a_, 16, 1000, 5);
    make_table(b_, 6, 1000, 5);
    ASSERT_TRUE(ksetest::write_file(compnr, p_ + ":001:005\n"));
    // rctst871005 refers to the parents 1-8, two rows each, rctst872005 to 3.
    ksetest::psql("UPDATE " + table(a_, 5) + " SET t_par = (t_id + 1) / 2; UPDATE " + table(b_, 5) + " SET t_par = 3",
                  nullptr, "kelo");
    auto both = [&](const std::string& t) {
      return "(SELECT count(*) FROM " + table(t, 1) + " c WHERE c.t_par = p.t_id) + (SELECT count(*) FROM " +
             table(t, 5) + " c WHERE c.t_par = p.t_id)";
    };
    ksetest::psql("UPDATE " + table(p_, 1) + " p SET t_refcntd = " + both(a_) + " + " + both(b_) + ", t_refcntu = " +
                      both(b_),
                  nullptr, "kelo");
    const std::string before = counters();
    ASSERT_NE(before.find("120|66|26\n1|5|1\n"), std::string::npos) << before;
    ASSERT_NE(before.find("120|15|5\n101|1|0\n"), std::string::npos) << before;
    std::vector<std::string> args = options;
    for (const std::string& a : {std::string("-t"), work_.path(), std::string("-N"), p_, std::string("-C"),
                                 std::string("001"), std::string("002")})
      args.push_back(a);
    ksetest::RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(counters(), before) << r.err;
  }
  std::remove(compnr.c_str());
  ksetest::psql(drop, nullptr, "kelo");
}

// A child reorganised in the same run as its parent, before it or after
// it: the parent's counters count the child's rows as they are stored at
// the time of the count, whatever their layout.
TEST_F(ReorgOfAParent, AChildReorganisedInTheSameRun) {
  const std::string rows_q = "SELECT count(*), sum(t_id), sum(t_par) FROM " + table(a_, 1) + "; SELECT count(*), "
                             "sum(t_id), sum(t_par) FROM " + table(b_, 2);
  for (bool child_first : {true, false}) {
    SCOPED_TRACE(child_first ? "child first" : "parent first");
    build();
    // The children's amounts become longs: every column after them moves.
    for (const auto& [name, mode] : {std::pair{a_, "1cr"}, {b_, "0rr"}})
      write("d" + name + ".new", child(name, mode, with(kCols, "amnt", "rclong")));
    const std::string before = counters(), rows_before = ksetest::psql(rows_q, nullptr, "kelo");
    std::vector<std::string> args = {"-n", "-t", work_.path(), "-N"};
    for (const std::string& t : child_first ? std::vector<std::string>{a_, b_, p_} : std::vector<std::string>{p_, a_, b_})
      args.push_back(t);
    for (const std::string& a : {std::string("-C"), std::string("001"), std::string("002")}) args.push_back(a);
    ksetest::RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ksetest::psql(rows_q, nullptr, "kelo"), rows_before) << r.err;
    EXPECT_EQ(counters(), before) << r.err;
  }
}

// A table whose rows refer to its own rows (rctst874, par -> id, both
// counters) counts them again after its reload, its amounts made longs
// or not.
TEST_F(ReorgOfAParent, ATableThatRefersToItself) {
  const std::string s = "rctst874";
  std::vector<Col> cols = parent_cols();
  cols.push_back({"par", "rclong"});
  auto text = [&](const std::vector<Col>& c) {
    std::string t = rcf_dict::table_text(s, c, kKeys);
    const size_t at = t.find(":DOMA rclong\n", t.find(s + ".par"));
    t.replace(at, 13, ":DOMA rclong\n:REFR " + s + ".id\n:REFM 0rr\n");
    return t + "R\n:REFC " + s + ".par     0rr\n";
  };
  const std::string sums_q = "SELECT count(*), sum(t_refcntd), sum(t_refcntu) FROM " + table(s, 1) +
                             "; SELECT t_id, t_refcntd, t_refcntu FROM " + table(s, 1) +
                             " WHERE t_refcntd <> 0 OR t_refcntu <> 0 ORDER BY t_id";
  for (bool longs : {false, true}) {
    SCOPED_TRACE(longs ? "amounts made longs" : "same columns");
    // The rows go in before their references name rows of the table:
    // made with references, each would refer to a row 0 the table lacks.
    write("d" + s, rcf_dict::table_text(s, cols, kKeys));
    ksetest::psql("DROP TABLE IF EXISTS " + table(s, 1), nullptr, "kelo");
    make_table(s, 30);
    write("d" + s, text(cols));
    write("d" + s + ".new", text(longs ? with(cols, "amnt", "rclong") : cols));
    ksetest::psql("UPDATE " + table(s, 1) + " SET t_par = greatest(1, t_id / 3); UPDATE " + table(s, 1) +
                      " q SET t_refcntd = (SELECT count(*) FROM " + table(s, 1) + " x WHERE x.t_par = q.t_id), " +
                      "t_refcntu = (SELECT count(*) FROM " + table(s, 1) + " x WHERE x.t_par = q.t_id)",
                  nullptr, "kelo");
    const std::string before = ksetest::psql(sums_q, nullptr, "kelo");
    ASSERT_NE(before.find("30|30|30\n1|5|5\n"), std::string::npos) << before;
    ksetest::RunResult r = run({"-n", "-Z", "-t", work_.path(), "-N", s + "001"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ksetest::psql(sums_q, nullptr, "kelo"), before) << r.err;
  }
}

// A reload that fails (two rows with one name under a new unique index)
// is undone: the original table made again and reloaded, its counters
// counted again, the company failed.
TEST_F(ReorgOfAParent, AnUndoneReloadKeepsTheCounters) {
  build();
  ksetest::psql("UPDATE " + table(p_, 1) + " SET t_name = 'twice' WHERE t_id IN (3, 90)", nullptr, "kelo");
  const std::string refc = "R\n:REFC " + a_ + ".par     1cr\n:REFC " + b_ + ".par     0rr\n:REFC " + c_ +
                           ".par     0rr\n";
  write("d" + p_ + ".new", rcf_dict::table_text(p_, parent_cols(), {{1, {"id"}}, {2, {"name"}}}) + refc);
  const std::string before = counters();
  const std::string digest_q =
      "SELECT md5(string_agg(t_id || ',' || t_name || ',' || t_amnt, ';' ORDER BY t_id)) FROM ";
  const std::string rows_before = ksetest::psql(digest_q + table(p_, 1), nullptr, "kelo");
  ksetest::RunResult r = run({"-n", "-t", work_.path(), "-e", "e.lst", "-N", p_ + "001"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Undo ...."), std::string::npos) << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("e.lst")), p_ + "001\n") << r.err;
  EXPECT_EQ(ksetest::psql(digest_q + table(p_, 1), nullptr, "kelo"), rows_before) << r.err;
  EXPECT_EQ(counters(), before) << r.err;
  EXPECT_FALSE(ksetest::file_exists(work_.file("R." + p_ + "001"))) << r.err;
}

// A parent keyed by a left-aligned text (rctst875.name, rctst876.name
// referring to it, each row to the parent of its name) whose key psql
// wrote with a leading blank, in the parent and in its child: the reload
// places the parent's key to the left, and the child's row then refers to
// no row. Its count cannot be set: the others are, and the company fails
// saying so instead of ending well with the count dropped.
TEST_F(ReorgOfAParent, AKeyWithALeadingBlank) {
  const std::string s = "rctst875", k = "rctst876";
  const std::vector<Key> keys = {{1, {"name"}}, {2, {"id"}}};
  const std::string refc = "R\n:REFC " + k + ".name    0rr\n";
  write("d" + s, rcf_dict::table_text(s, parent_cols(), keys) + refc);
  write("d" + s + ".new", rcf_dict::table_text(s, with(parent_cols(), "amnt", "rclong"), keys) + refc);
  auto child_text = [&](const std::vector<Col>& cols) {
    std::string text = rcf_dict::table_text(k, cols, kKeys);
    const size_t at = text.find(":DOMA rcstr\n", text.find(k + ".name"));
    text.replace(at, 12, ":DOMA rcstr\n:REFR " + s + ".name\n:REFM 0rr\n");
    return text;
  };
  write("d" + k, child_text(kCols));
  write("d" + k + ".new", child_text(with(kCols, "qty", "rclong")));
  ksetest::psql("DROP TABLE IF EXISTS " + table(s, 1) + ", " + table(k, 1), nullptr, "kelo");
  make_table(s, 10);
  make_table(k, 10);
  const std::string counters_q = "SELECT '[' || t_name || ']', t_refcntd, t_refcntu FROM " + table(s, 1) +
                                 " WHERE t_refcntd <> 0 OR t_refcntu <> 0 ORDER BY t_id";
  ksetest::psql("UPDATE " + table(s, 1) + " SET t_name = ' ' || t_name WHERE t_id = 3; UPDATE " + table(k, 1) +
                    " SET t_name = ' ' || t_name WHERE t_id = 3; UPDATE " + table(s, 1) +
                    " p SET t_refcntd = (SELECT count(*) FROM " + table(k, 1) +
                    " c WHERE c.t_name = p.t_name), t_refcntu = (SELECT count(*) FROM " + table(k, 1) +
                    " c WHERE c.t_name = p.t_name)",
                nullptr, "kelo");
  ASSERT_EQ(ksetest::psql(counters_q, nullptr, "kelo"),
            "[n1]|1|1\n[n2]|1|1\n[ n3]|1|1\n[n4]|1|1\n[n5]|1|1\n[n6]|1|1\n[n7]|1|1\n[n8]|1|1\n[n9]|1|1\n[n10]|1|1\n");
  ksetest::RunResult r = run({"-n", "-t", work_.path(), "-e", "e.lst", "-N", s + "001"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Reference counters not set for 1 keys without a row"), std::string::npos) << r.err;
  EXPECT_EQ(ksetest::read_file(work_.file("e.lst")), s + "001\n") << r.err;
  EXPECT_EQ(ksetest::psql(counters_q, nullptr, "kelo"),
            "[n1]|1|1\n[n2]|1|1\n[n4]|1|1\n[n5]|1|1\n[n6]|1|1\n[n7]|1|1\n[n8]|1|1\n[n9]|1|1\n[n10]|1|1\n")
      << r.err;
  EXPECT_EQ(ksetest::psql("SELECT count(*), sum(t_id) FROM " + table(s, 1) + "; SELECT t_name FROM " + table(k, 1) +
                              " WHERE t_id = 3",
                          nullptr, "kelo"),
            "10|55\n n3   \n")
      << r.err;
  ksetest::psql("DROP TABLE IF EXISTS " + table(s, 1) + ", " + table(k, 1), nullptr, "kelo");
}

// A parent of counted references changed in place on the fake driver:
// rctst880, whose rows 1-6 rctst881's twelve rows refer to, two each.
class ReorgInPlaceOfAParent : public ReorgInPlace {
 protected:
  void build() {
    std::vector<Dom> doms = kDomains;
    doms.push_back({"rcrefc", 'l'});
    write("drc.pd", rcf_dict::domain_text(doms));
    doms[2].adjust = 'r';
    write("drc.pd.new", rcf_dict::domain_text(doms));
    std::vector<Col> pcols = kCols;
    pcols.push_back({"Refcntu", "rcrefc"});
    pcols.push_back({"Refcntd", "rcrefc"});
    const std::string refc = "R\n:REFC rctst881.par     0rr\n";
    write("drctst880", rcf_dict::table_text("rctst880", pcols, {{1, {"id"}}, {2, {"name"}, 1}}) + refc);
    write("drctst880.new",
          rcf_dict::table_text("rctst880", pcols, {{1, {"id"}}, {2, {"name"}, 1}, {3, {"qty"}, 1}}) + refc);
    std::vector<Col> cols = kCols;
    cols.push_back({"par", "rclong"});
    std::string text = rcf_dict::table_text("rctst881", cols, kKeys);
    const size_t at = text.find(":DOMA rclong\n", text.find("rctst881.par"));
    text.replace(at, 13, ":DOMA rclong\n:REFR rctst880.id\n:REFM 0rr\n");
    write("drctst881", text);
    write("drctst881.new", text);
    make_table("rctst880", 30);
    make_table("rctst881", 12);
    sqlite("UPDATE rctst881001 SET par = (id + 1) / 2; UPDATE rctst880001 SET Refcntd = (SELECT count(*) FROM "
           "rctst881001 c WHERE c.par = rctst880001.id), Refcntu = (SELECT count(*) FROM rctst881001 c WHERE "
           "c.par = rctst880001.id)");
    ksetest::write_file(work_.file("transcript"), "");
  }
  // Runs statements on the fake driver's tables; the rows they give,
  // "a|b|..." a line.
  std::string sqlite(const std::string& sql) {
    ksetest::write_file(work_.file("sql.py"),
                        "import sqlite3, sys\n"
                        "db = sqlite3.connect(sys.argv[1])\n"
                        "for s in sys.argv[2].split(';'):\n"
                        "    for r in db.execute(s):\n"
                        "        print('|'.join(str(v) for v in r))\n"
                        "db.commit()\n");
    return ksetest::shell_output("python3 " + work_.file("sql.py") + " " + work_.file("tables.sqlite") + " " +
                                 ksetest::shell_quote(sql));
  }
  std::string counters() {
    return sqlite("SELECT id, Refcntd, Refcntu FROM rctst880001 WHERE Refcntd <> 0 OR Refcntu <> 0 ORDER BY 1");
  }
};

// The counters after a change in place, after its undo, and the failure to
// set them, which fails the company with its rows changed.
TEST_F(ReorgInPlaceOfAParent, TheCountersAfterAChangeInPlaceAndItsUndo) {
  const std::string counted = "1|2|2\n2|2|2\n3|2|2\n4|2|2\n5|2|2\n6|2|2\n";
  struct Case {
    const char* script;
    int status;
    const char* message;
    const char* counters;  // null: those before
  } cases[] = {
      {"", 0, nullptr, nullptr},
      // The update of the tenth row fails: the undo puts the indexes back.
      {"11.10 ret 215\n", 1, "Update error 215", nullptr},
      // The first counter record (after the thirty updates) is refused.
      {"11.31 ret 215\n", 1, "Reference counters not set (error 215 setting the counters of rctst880)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    env_.resize(3);  // the driver's, without the script of the case before
    build();
    ASSERT_EQ(counters(), counted);
    // As after a reload: the counters are counted again, not kept.
    sqlite("UPDATE rctst880001 SET Refcntd = 0, Refcntu = 0");
    script(c.script);
    ksetest::RunResult r = run({"-t", work_.path(), "-e", "e.lst", "-N", "rctst880001"});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.message) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(actions(ksetest::read_file(work_.file("transcript"))).find("D"), std::string::npos);
    EXPECT_EQ(counters(), c.counters ? c.counters : counted) << r.err;
    EXPECT_EQ(sqlite("SELECT count(*), sum(id) FROM rctst880001"), "30|465\n") << r.err;
  }
}


// A reference through a text shorter than the parent's key: the value
// counts under the key it names, the rest of the key blanks, as the
// drivers move it (rctst891.name, 6 characters, names rctst890's rows by
// their 8-character name).
TEST_F(ReorgInPlaceOfAParent, AShorterTextCountsUnderTheKeyItNames) {
  std::vector<Dom> doms = kDomains;
  doms.push_back({"rcrefc", 'l'});
  write("drc.pd", rcf_dict::domain_text(doms));
  write("drc.pd.new", rcf_dict::domain_text(doms));
  std::vector<Col> pcols = with(kCols, "name", "rcstr8");
  pcols.push_back({"Refcntu", "rcrefc"});
  pcols.push_back({"Refcntd", "rcrefc"});
  const std::string parent =
      rcf_dict::table_text("rctst890", pcols, {{1, {"name"}}, {2, {"id"}}}) + "R\n:REFC rctst891.name    0rr\n";
  write("drctst890", parent);
  write("drctst890.new", parent);
  std::string text = rcf_dict::table_text("rctst891", kCols, {{1, {"id"}}});
  const size_t at = text.find(":DOMA rcstr\n", text.find("rctst891.name"));
  text.replace(at, 12, ":DOMA rcstr\n:REFR rctst890.name\n:REFM 0rr\n");
  write("drctst891", text);
  write("drctst891.new", text);
  make_table("rctst890", 30);
  make_table("rctst891", 12);
  sqlite("UPDATE rctst890001 SET Refcntd = 0, Refcntu = 0");
  ksetest::RunResult r = run({"-Z", "-t", work_.path(), "-N", "rctst890001"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sqlite("SELECT count(*), sum(Refcntd), sum(Refcntu), min(id), max(id) FROM rctst890001 WHERE Refcntd = 1 "
                   "AND Refcntu = 1"),
            "12|12|12|1|12\n")
      << r.err;
}

// One parent row referred to through two columns of the parent that name
// the same key (rctst893.par names rctst892.id, rctst894.par its index
// column _index1, a child of each referring to rows 1-6, two rows each)
// counts the referring rows of both: four, not the two of the reference
// counted last.
TEST_F(ReorgInPlaceOfAParent, TwoReferencesToOneKeyCountTogether) {
  std::vector<Dom> doms = kDomains;
  doms.push_back({"rcrefc", 'l'});
  write("drc.pd", rcf_dict::domain_text(doms));
  write("drc.pd.new", rcf_dict::domain_text(doms));
  std::vector<Col> pcols = kCols;
  pcols.push_back({"Refcntu", "rcrefc"});
  pcols.push_back({"Refcntd", "rcrefc"});
  const std::string parent =
      rcf_dict::table_text("rctst892", pcols, kKeys) + "R\n:REFC rctst893.par     0rr\n:REFC rctst894.par     0rr\n";
  write("drctst892", parent);
  write("drctst892.new", parent);
  std::vector<Col> cols = kCols;
  cols.push_back({"par", "rclong"});
  for (const auto& [child, to] : {std::pair{"rctst893", "rctst892.id"}, {"rctst894", "rctst892._index1"}}) {
    std::string text = rcf_dict::table_text(child, cols, kKeys);
    const size_t at = text.find(":DOMA rclong\n", text.find(std::string(child) + ".par"));
    text.replace(at, 13, ":DOMA rclong\n:REFR " + std::string(to) + "\n:REFM 0rr\n");
    write("d" + std::string(child), text);
    write("d" + std::string(child) + ".new", text);
  }
  make_table("rctst892", 30);
  make_table("rctst893", 12);
  make_table("rctst894", 12);
  sqlite("UPDATE rctst893001 SET par = (id + 1) / 2; UPDATE rctst894001 SET par = (id + 1) / 2; UPDATE rctst892001 "
         "SET Refcntd = 0, Refcntu = 0");
  const std::string counted = "1|4|4\n2|4|4\n3|4|4\n4|4|4\n5|4|4\n6|4|4\n";
  const std::string counters_q = "SELECT id, Refcntd, Refcntu FROM rctst892001 WHERE Refcntd <> 0 OR Refcntu <> 0 "
                                 "ORDER BY 1";
  ksetest::RunResult r = run({"-Z", "-t", work_.path(), "-N", "rctst892001"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sqlite(counters_q), counted) << r.err;
}

}  // namespace reorg_pg_test
