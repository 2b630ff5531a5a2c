// kdbreorg and the reference counters on PostgreSQL (udb5_drv) and on the
// fake driver: a child reconfigured keeps its parents' counts, and a
// parent reloaded, changed in place or undone gets its counters counted
// again from the rows that refer to it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "db/kdb_tools/kdb_dump.h"
#include "db/kdb_tools/test/reorg_pg_fixture.h"
#include "general/lib/al_1/env/al_env.h"
#include "test/support/kse_test.h"

namespace reorg_pg_test {

// A parent table, whose rows count the rows of a child table that refer to
// them (Refcntd, delete rule restricted), and the child, whose column par
// refers to the parent's id.
class ReorgWithReferences : public ReorgOnPostgres {
 protected:
  const std::string parent_ = "rctst860", child_ = "rctst861";
  // With `second_parent_` the child's column par2 refers to the id of a
  // second parent, rctst862, which has no new dictionary.
  const std::string parent2_ = "rctst862";
  bool second_parent_ = false;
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
    if (second_parent_) {
      write("d" + parent2_, rcf_dict::table_text(parent2_, pcols, kKeys) + "R\n:REFC " + child_ + ".par2    1cr\n");
    }
    write("d" + child_, child_text(kCols));
    write("d" + child_ + ".new", child_text(child_next));
  }
  std::string child_text(std::vector<Col> cols) {
    cols.push_back({"par", "rclong"});
    if (second_parent_) cols.push_back({"par2", "rclong"});
    std::string text =
        with_reference(rcf_dict::table_text(child_, cols, kKeys), child_ + ".par", parent_ + ".id", "1cr");
    if (second_parent_) text = with_reference(text, child_ + ".par2", parent2_ + ".id", "1cr");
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
  const std::string counts2_q = "SELECT sum(t_refcntd), sum(t_refcntu) FROM kgrp.t" + parent2_ + "001";
  // `second_parent`: par2 refers to a second parent, read fine, while the
  // first parent's new dictionary changes its rows (not yet reconfigured).
  struct Case {
    const char* option;
    bool second_parent;
  } cases[] = {{"-n", false}, {"-f", false}, {"-i", false}, {"-f", true}};
  for (const Case& c : cases) {
    const char* opt = c.option;
    SCOPED_TRACE(std::string(opt) + (c.second_parent ? " second parent" : ""));
    second_parent_ = c.second_parent;
    ksetest::psql("DROP TABLE IF EXISTS kgrp.t" + parent_ + "001, kgrp.t" + parent2_ + "001, kgrp.t" + child_ + "001",
                  nullptr, "kelo");
    dictionaries(with(kCols, "amnt", "rclong"), c.second_parent);
    if (c.second_parent) {
      make_tables({{parent_, 200}, {parent2_, 200}, {child_, 80}});
    } else {
      make_tables({{parent_, 200}, {child_, 80}});
    }
    // Rows 14 to 80 refer to the parents 2 to 200 (3i - 40), counted there.
    ksetest::psql("DELETE FROM kgrp.t" + child_ + "001 WHERE t_qty < 1; UPDATE kgrp.t" + child_ +
                      "001 SET t_par = t_qty; UPDATE kgrp.t" + parent_ + "001 p SET t_refcntd = (SELECT count(*) FROM kgrp.t" +
                      child_ + "001 c WHERE c.t_par = p.t_id)",
                  nullptr, "kelo");
    if (c.second_parent) {
      ksetest::psql("UPDATE kgrp.t" + child_ + "001 SET t_par2 = t_qty; UPDATE kgrp.t" + parent2_ +
                        "001 p SET t_refcntd = (SELECT count(*) FROM kgrp.t" + child_ + "001 c WHERE c.t_par2 = p.t_id)",
                    nullptr, "kelo");
      ASSERT_EQ(ksetest::psql(counts2_q, nullptr, "kelo"), "67|0\n");
    }
    const std::string before = ksetest::psql(rows_q, nullptr, "kelo");
    ASSERT_EQ(before, "67|3149|6767\n");
    ASSERT_EQ(ksetest::psql(counts_q, nullptr, "kelo"), "67|0\n");
    ksetest::RunResult r = run({opt, "-t", work_.path(), "-N", child_ + "001"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ksetest::psql(rows_q, nullptr, "kelo"), before) << r.err;
    EXPECT_EQ(ksetest::psql(counts_q, nullptr, "kelo"), "67|0\n") << r.err;
    EXPECT_EQ(ksetest::psql(wrong_q, nullptr, "kelo"), "0\n") << r.err;
    if (c.second_parent) {
      EXPECT_EQ(ksetest::psql(counts2_q, nullptr, "kelo"), "67|0\n") << r.err;
    }
    EXPECT_FALSE(ksetest::file_exists(work_.file("R." + child_ + "001"))) << r.err;
  }
}

// The "+" run of a reconfigured child, whose table a stopped run left
// missing, with references on, while the parent's new dictionary changes
// its rows too (they are still in the current layout, which the client
// must not read with the new one): the child's rows go in and each counts
// in its parent as its insert does.
TEST_F(ReorgWithReferences, APlusRunOfAChildCountsItsRowsInTheParent) {
  const std::string rows_q = "SELECT count(*), sum(t_id), sum(t_par) FROM kgrp.t" + child_ + "001";
  const std::string counts_q = "SELECT sum(t_refcntd), sum(t_refcntu) FROM kgrp.t" + parent_ + "001";
  const std::string wrong_q = "SELECT count(*) FROM kgrp.t" + parent_ + "001 p WHERE t_refcntd <> (SELECT count(*) FROM kgrp.t" +
                              child_ + "001 c WHERE c.t_par = p.t_id)";
  // `second_parent`: the child refers to a second parent too, whose rows
  // the client reads fine; it counts the child's rows as well. With
  // `orphans` that parent lacks its rows 9 and 10, which six of the
  // child's rows name: they go in all the same (the client's reference
  // work is off for the reload), and the counters of the other rows are
  // set, but the company fails, saying so.
  struct Case {
    const char* option;
    bool parent_changes;
    bool second_parent;
    bool orphans = false;
  } cases[] = {{"-f", false, false}, {"-f", true, false}, {"-i", true, false}, {"-f", true, true},
               {"-f", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + (c.parent_changes ? " parent changes" : "") +
                 (c.second_parent ? " second parent" : "") + (c.orphans ? " orphans" : ""));
    second_parent_ = c.second_parent;
    ksetest::psql("DROP TABLE IF EXISTS kgrp.t" + parent_ + "001, kgrp.t" + parent2_ + "001, kgrp.t" + child_ + "001",
                  nullptr, "kelo");
    dictionaries(with(kCols, "amnt", "rclong"), c.parent_changes);
    make_table(parent_, 20);
    if (c.second_parent) make_table(parent2_, c.orphans ? 8 : 20);
    write_dump(child_, 30, 1000, true, 1, [&c](const dd_table* dd, unsigned char* row, int i) {
      for (const char* col : {"par", "par2"}) {
        if (!c.second_parent && std::strcmp(col, "par2") == 0) continue;
        unsigned char* p = row + ddcolumn_by_ddtable(dd, col)->offset;
        p[0] = p[1] = p[2] = 0, p[3] = static_cast<unsigned char>(i % 10 + 1);
      }
    });
    ksetest::RunResult r = run({c.option, "-t", work_.path(), "-N", child_ + "001+"});
    EXPECT_EQ(r.status, c.orphans ? 1 : 0) << r.err;
    EXPECT_EQ(r.err.find("Reference counters not set for 2 keys without a row") != std::string::npos, c.orphans)
        << r.err;
    EXPECT_EQ(ksetest::psql(rows_q, nullptr, "kelo"), "30|465|165\n") << r.err;
    EXPECT_EQ(ksetest::psql(counts_q, nullptr, "kelo"), "30|0\n") << r.err;
    if (c.second_parent) {
      EXPECT_EQ(ksetest::psql("SELECT sum(t_refcntd), sum(t_refcntu) FROM kgrp.t" + parent2_ + "001", nullptr, "kelo"),
                c.orphans ? "24|0\n" : "30|0\n")
          << r.err;
    }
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
  // `to`: the parent's column the reference names.
  std::string child(const std::string& name, const std::string& mode, std::vector<Col> cols = kCols,
                    const std::string& to = "id") {
    cols.push_back({"par", "rclong"});
    return with_reference(rcf_dict::table_text(name, cols, kKeys), name + ".par", p_ + "." + to, mode);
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
    } else {
      // A referring table the companies lack (rctst873) has nothing to
      // count: its failed read is no error.
      EXPECT_EQ(r.err.find("SQLState"), std::string::npos) << r.err;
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

// Counters that cannot be set fail the company with the reason in its
// line, its rows all in the table: a reference whose column the parent
// lacks, and a referring table whose rows are not in its dictionary's
// layout, whose failed read says the engine's error as well.
TEST_F(ReorgOfAParent, CountersThatCannotBeSetFailTheCompany) {
  struct Case {
    const char* name;
    const char* reason;
    const char* engine;  // the engine's report of the failed statement, or null
  } cases[] = {
      {"a reference to a column the parent lacks", "Reference counters not set (column rctst870.nosuch not found)",
       nullptr},
      {"a referring table in another layout", "Reference counters not set (error 512 reading rctst871)",
       "[0] SQLState QP999: RSFetch::Attach() failed (dbs_errno=512) (error 512)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    const std::string refc = "R\n:REFC " + a_ + ".par     1cr\n:REFC " + c_ + ".par     0rr\n";
    write("d" + p_ + ".new", rcf_dict::table_text(p_, with(parent_cols(), "amnt", "rclong"), kKeys) + refc);
    if (c.engine) {
      ksetest::psql("ALTER TABLE " + table(a_, 1) + " RENAME COLUMN t_name TO t_other", nullptr, "kelo");
    } else {
      std::string text = child(c_, "0rr");
      const std::string good = ":REFR " + p_ + ".id\n";
      text.replace(text.find(good), good.size(), ":REFR " + p_ + ".nosuch\n");
      write("d" + c_, text);
    }
    const std::string rows_q = "SELECT count(*), sum(t_id) FROM " + table(p_, 1);
    const std::string rows_before = ksetest::psql(rows_q, nullptr, "kelo");
    std::remove(work_.file("e.lst").c_str());
    std::remove(work_.file("o.lst").c_str());
    ksetest::RunResult r = run({"-n", "-t", work_.path(), "-e", "e.lst", "-o", "o.lst", "-N", p_ + "001"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    if (c.engine) {
      EXPECT_NE(r.err.find(c.engine), std::string::npos) << r.err;
    }
    EXPECT_EQ(ksetest::read_file(work_.file("e.lst")), p_ + "001\n") << r.err;
    EXPECT_EQ(ksetest::read_file(work_.file("o.lst")), "") << r.err;
    EXPECT_EQ(ksetest::psql(rows_q, nullptr, "kelo"), rows_before) << r.err;
    EXPECT_FALSE(ksetest::file_exists(work_.file("R." + p_ + "001"))) << r.err;
  }
}

// A parent with more counted rows than one request of counter records
// takes, three counted keys without a row each in a request of its own:
// every row that has one gets its counts, each key without a row is told
// once, and the company fails.
TEST_F(ReorgOfAParent, CountersOfManyRowsInSeveralRequests) {
  build();
  make_tables({{p_, 700, 1000, 1}, {a_, 1400, 1000, 1}});
  // rctst871's rows refer to the parents 1-700, two each; rctst872's keep
  // theirs (1-12).
  const std::string n_a = "(SELECT count(*) FROM " + table(a_, 1) + " c WHERE c.t_par = p.t_id)";
  const std::string n_b = "(SELECT count(*) FROM " + table(b_, 1) + " c WHERE c.t_par = p.t_id)";
  ksetest::psql("UPDATE " + table(a_, 1) + " SET t_par = (t_id + 1) / 2; DELETE FROM " + table(p_, 1) +
                    " WHERE t_id IN (100, 300, 520); UPDATE " + table(p_, 1) + " p SET t_refcntd = " + n_a + " + " +
                    n_b + ", t_refcntu = " + n_b,
                nullptr, "kelo");
  const std::string before = counters();
  ASSERT_NE(before.find("697|1414|20\n"), std::string::npos) << before;
  ksetest::RunResult r = run({"-n", "-t", work_.path(), "-N", p_ + "001"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Reference counters not set for 3 keys without a row"), std::string::npos) << r.err;
  EXPECT_EQ(counters(), before) << r.err;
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
    make_tables({{a_, 16, 1000, 5}, {b_, 6, 1000, 5}});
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
    return with_reference(rcf_dict::table_text(k, cols, kKeys), k + ".name", s + ".name", "0rr");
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

// Child rows inserted with references on count in their parents' rows as
// they go in, whether their reference names the parent's key column
// (rctst871) or its index column _index1 (rctst872), in each company, with
// no new dictionary of the parent pending: every parent row's counters
// then equal the counts of the child rows that refer to it, and a
// reorganisation of the parent counts them again to the same. `own`:
// rctst872 has counters of its own too (a parent of nothing), which lets
// the driver count its references instead of the client; `together`: the
// four dumps go in in one run (one session) instead of one run each.
class ReorgOfAParentsChildren : public ReorgOfAParent {
 protected:
  void insert_and_compare(const std::vector<std::string>& options, bool own, bool together) {
    const std::string refc = "R\n:REFC " + a_ + ".par     1cr\n:REFC " + b_ + ".par     0rr\n:REFC " + c_ +
                             ".par     0rr\n";
    write("d" + p_, rcf_dict::table_text(p_, parent_cols(), kKeys) + refc);
    write("d" + c_, child(c_, "0rr", kCols, "_index1"));
    std::remove(dbc_fixture::dictionary_path(inst_.root(), "d" + p_ + ".new").c_str());
    // The children's new dictionaries (their amounts longs) make the "+"
    // runs reload them.
    for (const auto& [name, mode, to] : {std::tuple{a_, "1cr", "id"}, {b_, "0rr", "_index1"}}) {
      const std::vector<Col> cols = name == b_ && own ? parent_cols() : kCols;
      write("d" + name, child(name, mode, cols, to));
      write("d" + name + ".new", child(name, mode, with(cols, "amnt", "rclong"), to));
    }
    std::string drop = "DROP TABLE IF EXISTS ";
    for (int company : {1, 2})
      for (const std::string& t : {p_, a_, b_}) drop += table(t, company) + (company == 2 && t == b_ ? "" : ", ");
    ksetest::psql(drop, nullptr, "kelo");
    make_tables({{p_, 120, 1000, 1}, {p_, 120, 1000, 2}});
    // Company 001: rctst871's rows 1-24 refer to the parents 1-12, two each,
    // its rows 25-30 to none; rctst872 refers to 1-12 and again to 5-12.
    // Company 002: rctst871 refers to 101-110, rctst872's five rows to 110.
    struct Child {
      std::string table;
      int company, rows;
      std::function<int(int)> par;
    } children[] = {{a_, 1, 30, [](int i) { return i <= 24 ? (i + 1) / 2 : 0; }},
                    {b_, 1, 20, [](int i) { return i <= 12 ? i : i - 8; }},
                    {a_, 2, 10, [](int i) { return i + 100; }},
                    {b_, 2, 5, [](int) { return 110; }}};
    std::vector<std::string> names;
    auto run_names = [&] {
      if (names.empty()) return;
      std::vector<std::string> args = options;
      for (const std::string& a : {std::string("-t"), work_.path(), std::string("-N")}) args.push_back(a);
      args.insert(args.end(), names.begin(), names.end());
      ksetest::RunResult r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      names.clear();
    };
    for (const Child& c : children) {
      write_dump(c.table, c.rows, 1000, true, c.company, [&c](const dd_table* dd, unsigned char* row, int i) {
        const uint32_t v = static_cast<uint32_t>(c.par(i));
        unsigned char* p = row + ddcolumn_by_ddtable(dd, "par")->offset;
        p[0] = v >> 24, p[1] = v >> 16, p[2] = v >> 8, p[3] = v;
      });
      char suffix[8];
      std::snprintf(suffix, sizeof suffix, "%03d+", c.company);
      names.push_back(c.table + suffix);
      if (!together) run_names();
    }
    run_names();
    for (int company : {1, 2}) {
      SCOPED_TRACE(company);
      const std::string n_a = "(SELECT count(*) FROM " + table(a_, company) + " c WHERE c.t_par = p.t_id)";
      const std::string n_b = "(SELECT count(*) FROM " + table(b_, company) + " c WHERE c.t_par = p.t_id)";
      // The parent rows whose counters differ from the counted child rows.
      EXPECT_EQ(ksetest::psql("SELECT t_id, t_refcntd, t_refcntu, " + n_a + " + " + n_b + ", " + n_b + " FROM " +
                                  table(p_, company) + " p WHERE t_refcntd <> " + n_a + " + " + n_b +
                                  " OR t_refcntu <> " + n_b + " ORDER BY t_id",
                              nullptr, "kelo"),
                "");
    }
    EXPECT_EQ(ksetest::psql("SELECT count(*) FROM " + table(a_, 1) + "; SELECT count(*) FROM " + table(b_, 2), nullptr,
                            "kelo"),
              "30\n5\n");
    EXPECT_EQ(ksetest::psql("SELECT sum(t_refcntd), sum(t_refcntu) FROM " + table(p_, 1) + "; SELECT t_refcntd, "
                                "t_refcntu FROM " + table(p_, 2) + " WHERE t_id = 110",
                            nullptr, "kelo"),
              "44|20\n6|5\n");
    // A reorganisation of the parent counts them again, from nothing, to
    // the same.
    auto nonzero = [&] {
      return ksetest::psql("SELECT t_id, t_refcntd, t_refcntu FROM " + table(p_, 1) +
                               " WHERE t_refcntd <> 0 ORDER BY t_id; SELECT t_id, t_refcntd, t_refcntu FROM " +
                               table(p_, 2) + " WHERE t_refcntd <> 0 ORDER BY t_id",
                           nullptr, "kelo");
    };
    const std::string counted = nonzero();
    ksetest::psql("UPDATE " + table(p_, 1) + " SET t_refcntd = 0, t_refcntu = 0; UPDATE " + table(p_, 2) +
                      " SET t_refcntd = 0, t_refcntu = 0",
                  nullptr, "kelo");
    ksetest::RunResult r = run({"-Z", "-t", work_.path(), "-N", p_, "-C", "001", "002"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nonzero(), counted) << r.err;
  }
};

TEST_F(ReorgOfAParentsChildren, InsertedRowsCountThroughTheKeyAndTheIndexColumn) {
  struct Case {
    std::vector<std::string> options;
    bool own;
  } cases[] = {{{}, false}, {{"-f"}, false}, {{"-i"}, false}, {{}, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE((k.options.empty() ? std::string("row by row") : k.options[0]) + (k.own ? ", own counters" : ""));
    insert_and_compare(k.options, k.own, false);
  }
}

// The four dumps in one run: the parents get counter changes for Refcntd
// alone (rctst871) and then for both counters (rctst872) from the same
// session, by the client and by the driver alike; both counters come out
// as the child rows count (company 001's parents 44|20, row 110 of 002
// 6|5), not Refcntu left at 0 by a counter update made for Refcntd alone.
TEST_F(ReorgOfAParentsChildren, RowsInsertedInOneRunCountInBothCounters) {
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "own counters" : "client counts");
    insert_and_compare({}, own, true);
  }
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
    const std::string text =
        with_reference(rcf_dict::table_text("rctst881", cols, kKeys), "rctst881.par", "rctst880.id", "0rr");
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
  const std::string text =
      with_reference(rcf_dict::table_text("rctst891", kCols, {{1, {"id"}}}), "rctst891.name", "rctst890.name", "0rr");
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
    const std::string text =
        with_reference(rcf_dict::table_text(child, cols, kKeys), std::string(child) + ".par", to, "0rr");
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
