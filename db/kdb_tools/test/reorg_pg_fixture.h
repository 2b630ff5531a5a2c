// The fixtures of the kdbreorg and kdbcheck tests on PostgreSQL (udb5_drv)
// and on the fake driver: dictionaries written in the dictionary file
// layout, tables made from dumps by a "+" run, the program run in an
// installation of its own, and the fake driver's script and transcript.
#pragma once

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

inline std::vector<Col> with(std::vector<Col> cols, const std::string& name, const std::string& dom) {
  for (Col& c : cols)
    if (c.name == name) c.dom = dom;
  return cols;
}

// A table's dictionary text with a reference on its field `field`
// ("<table>.<column>") to `to` ("<table>.<column>") in reference mode `mode`.
inline std::string with_reference(std::string text, const std::string& field, const std::string& to,
                                  const std::string& mode) {
  const size_t at = text.find(":DOMA ", text.find(":NAME " + field + "\n"));
  text.insert(text.find('\n', at) + 1, ":REFR " + to + "\n:REFM " + mode + "\n");
  return text;
}

inline std::vector<std::string> split(const std::string& text, char sep) {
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
    argv.push_back(ksetest::bin_path(program_));
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunOptions o;
    o.cwd = work_.path();
    o.env = {"KSE=" + inst_.root(), "KSE_BIN=" + ksetest::binary_dir() + "/bin"};
    o.env.insert(o.env.end(), env_.begin(), env_.end());
    o.timeout_seconds = 300;
    ksetest::RunResult r = ksetest::run_program(argv, o);
    // A failed statement says the engine's error, never the text the
    // engine gives when the program installed no error function.
    EXPECT_EQ(r.err.find("Function SQL_FUNC_ERROR not defined"), std::string::npos) << r.err;
    return r;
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
  std::string program_ = "kdbreorg";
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
inline std::string actions(const std::string& transcript) {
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

}  // namespace reorg_pg_test
