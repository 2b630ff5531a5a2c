// The generated texts on the PostgreSQL test cluster: every key-comparison
// plan (the iterative one as the union of its steps) and BETWEEN against
// PostgreSQL's own row comparison over a 3-column key with duplicates and
// boundary values, and the ANSI outer joins against hand-written LEFT
// JOINs. Each text is PREPAREd with its markers numbered $1..$n and run
// with EXECUTE; the rows are compared by count and digest.
#include <climits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/qdb/drv/test/qdb_sql_fixture.h"
#include "test/support/kse_test.h"

namespace {

using qdbtest::SqlGenTest;

// Numbered binds ":N" as "$M", M the parameter of the N-th bind's operand.
std::string to_pg(const std::string& text, _qp_operand* const* operands, const int* n_operands,
                  const std::vector<_qp_operand*>& params) {
  // The bind number is a position from 1 in `operands`; the operand found there is looked up by
  // address in `params`, and its place gives the parameter. If operands[3] is the fifth entry of
  // `params`, ":4" becomes "$5".
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ':' || i + 1 >= text.size() || !isdigit(static_cast<unsigned char>(text[i + 1]))) {
      out += text[i];
      continue;
    }
    size_t j = i + 1;
    int number = 0;
    while (j < text.size() && isdigit(static_cast<unsigned char>(text[j]))) number = number * 10 + (text[j++] - '0');
    // Stays 0 when the operand is not found. PostgreSQL has no parameter $0, so the PREPARE fails
    // instead of comparing with a wrong value.
    int param = 0;
    if (number >= 1 && number <= *n_operands)
      for (size_t p = 0; p < params.size(); ++p)
        if (params[p] == operands[number - 1]) param = static_cast<int>(p) + 1;
    out += "$" + std::to_string(param);
    // The loop's own increment then steps past the last digit: for ":12" at position 5, j is 8 and
    // i becomes 7.
    i = j - 1;
  }
  return out;
}

// Dropping empty lines loses no result, since a digest line holds at least a count and a colon.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Sorting by row text makes the digest independent of row order, while count and text still show
// duplicates. The coalesce is needed because string_agg over no rows is null, which would turn the
// whole line null. The caller appends a sub-select with the alias t, which t::text refers to.
const char* kDigest = "SELECT count(*) || ':' || md5(coalesce(string_agg(t::text, ',' ORDER BY t::text), '')) FROM ";

class OnPostgres : public SqlGenTest {
 protected:
  void SetUp() override {
    SqlGenTest::SetUp();
    const auto& pg = ksetest::pg_cluster();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no script is sent without a
    // cluster.
    ASSERT_TRUE(pg.ok) << pg.error;
  }
  // Runs the script; every pair of result lines must agree.
  void compare_pairs(const std::string& script, int expected_pairs) {
    int status = 0;
    const std::string out = ksetest::psql(script, &status);
    // When psql fails and QDB_PG_SCRIPT names a file, the whole script is written there to be run
    // by hand.
    if (status != 0 && std::getenv("QDB_PG_SCRIPT")) {
      FILE* f = std::fopen(std::getenv("QDB_PG_SCRIPT"), "w");
      if (f) {
        std::fputs(script.c_str(), f);
        std::fclose(f);
      }
    }
    ASSERT_EQ(status, 0) << out.substr(0, 2000);
    const auto got = lines(out);
    // Checked before pairing: a single extra or absent line would shift the pairs after it and
    // compare unrelated results.
    ASSERT_EQ(static_cast<int>(got.size()), 2 * expected_pairs) << out.substr(0, 2000);
    int nonempty = 0;
    for (size_t i = 0; i + 1 < got.size(); i += 2) {
      EXPECT_EQ(got[i], got[i + 1]) << "pair " << i / 2;
      // The search is anchored at the start, so "0:..." counts as empty but "10:..." does not.
      nonempty += got[i].rfind("0:", 0) != 0;
    }
    // Two empty results always agree, so enough pairs must hold rows: of the 1120 pairs of the key
    // test, more than 280.
    EXPECT_GT(nonempty, expected_pairs / 4);  // the probes reach rows
  }
};

TEST_F(OnPostgres, KeyPlansReturnTheRowsOfTheRowComparison) {
  qs_table* k = table("qk", "a0", {"id", "k1", "k2", "k3"}, {1, 2, 3});
  std::mt19937 rng(4711);
  const int32_t special[] = {INT_MIN, INT_MAX, 0, -1};
  // One draw in six takes a special value, the rest 0 to 5. The small range makes equal leading
  // parts frequent, which is where the plans' forms differ.
  auto value = [&] {
    const unsigned r = rng() % 12;
    return r < 2 ? special[rng() % 4] : static_cast<int32_t>(rng() % 6);
  };
  std::ostringstream script;
  script << "CREATE TEMP TABLE qk (id int, k1 int, k2 int, k3 int);\nINSERT INTO qk VALUES ";
  std::vector<std::vector<int32_t>> rows;
  for (int i = 0; i < 2000; ++i) {
    // Rows 9, 19, 29 and so on repeat the key of an earlier row, 200 of the 2000; the first repeat
    // comes when nine rows exist, so the modulus is never zero.
    std::vector<int32_t> r = i % 10 == 9 ? rows[rng() % rows.size()] : std::vector<int32_t>{value(), value(), value()};
    rows.push_back(r);
    script << (i ? "," : "") << "(" << i << "," << r[0] << "," << r[1] << "," << r[2] << ")";
  }
  script << ";\n";

  // One operand per parameter, $1 to $6 in this order. The statements below declare three, four or
  // six of them.
  _qp_operand* b[6];
  for (auto*& x : b) x = bind();
  const std::vector<_qp_operand*> params(b, b + 6);
  auto keys = [&] { return combined({col(k, "k1"), col(k, "k2"), col(k, "k3")}); };
  struct Op {
    int32_t code;
    const char* sql;
  } ops[] = {{QP_GT, ">"}, {QP_GE, ">="}, {QP_LT, "<"}, {QP_LE, "<="}};
  const char* plans[] = {"nested", "filter", "keystart", "iterative"};
  auto probe = [&] {
    // a stored key, one of its neighbours or a random value
    const auto& r = rows[rng() % rows.size()];
    std::vector<int32_t> v = r;
    // About two thirds of the probes are keys taken unchanged from the table, so the boundary row
    // itself exists and tells > from >=.
    if (rng() % 3 == 0) v[rng() % 3] = value();
    return v;
  };
  // The text of a plan: the iterative one as the union of its steps.
  auto plan_text = [&](qp_db_plan* p) {
    // The arguments may be evaluated in any order, so to_pg gets the operand array and the address
    // of the count and reads both only once select() has run.
    std::vector<std::string> texts{to_pg(select(p), operands_, &request_.n_operands, params)};
    // Plans that do not iterate report 0 steps and skip the loop. select() clears request_, so the
    // bound and the later check on the steps read what the latest copy reported.
    for (int step = 2; step <= request_.steps; ++step) {
      qp_db_plan copy = *p;
      copy.flags |= QP_PLAN_COPY;
      copy.iter_step = step;
      texts.push_back(to_pg(select(&copy), operands_, &request_.n_operands, params));
    }
    std::string unioned;
    // The steps of an iteration must not overlap: for >= they are k1 = a AND k2 = b AND k3 >= c,
    // then k1 = a AND k2 > b, then k1 > a. UNION ALL keeps a row returned by two steps twice, and
    // the digest shows it.
    for (const auto& t : texts) unioned += (unioned.empty() ? "" : " UNION ALL ") + t;
    return unioned;
  };
  int pairs = 0, statement = 0;
  for (const char* plan_word : plans) {
    QdbDialect d;
    d.concat_expr = plan_word;
    qdb_set_dialect(d);
    // The plan word is read once and kept, so a new dialect has no effect on it without this
    // reset.
    qdb_settings_reset();
    for (const Op& op : ops) {
      const bool up = op.code == QP_GT || op.code == QP_GE;
      qp_db_plan* p = plan({k}, {qcol(k, "id")}, leaf(keys(), op.code, combined({b[0], b[1], b[2]})));
      p->index = dd_of(k)->indexes;
      // Iteration needs the read direction to fit the operator: 1, ascending, for > and >=, and 2,
      // descending, for < and <=.
      p->direction = up ? 1 : 2;
      const std::string unioned = plan_text(p);
      EXPECT_EQ(request_.steps, std::string(plan_word) == "iterative" ? 3 : 0) << plan_word;
      const int n = statement++;
      // g is the generated text and r the reference. The running number keeps the names unique, as
      // PREPARE refuses a name already in use in the session.
      script << "PREPARE g" << n << "(int,int,int) AS " << kDigest << "(" << unioned << ") t;\n";
      script << "PREPARE r" << n << "(int,int,int) AS " << kDigest << "(SELECT id FROM qk WHERE (k1,k2,k3) " << op.sql
             << " ($1,$2,$3)) t;\n";
      for (int i = 0; i < 40; ++i, ++pairs) {
        const auto v = probe();
        for (const char* name : {"g", "r"})
          script << "EXECUTE " << name << n << "(" << v[0] << "," << v[1] << "," << v[2] << ");\n";
      }
    }
    // The client's continuation after a row on an index with duplicates:
    // key >= k AND (key > k OR id > i), against (key, id) > (k, i); and
    // backwards with <= and <.
    for (const Op& op : {ops[0], ops[2]}) {
      const bool up = op.code == QP_GT;
      _qp_expr_node* where =
          chain({leaf(keys(), up ? QP_GE : QP_LE, combined({b[0], b[1], b[2]})),
                 inner(chain({leaf(keys(), op.code, combined({b[0], b[1], b[2]}), QP_NODE_OR),
                              leaf(col(k, "id"), op.code, b[3], QP_NODE_OR)}))});
      qp_db_plan* p = plan({k}, {qcol(k, "id")}, where);
      p->index = dd_of(k)->indexes;
      p->direction = up ? 1 : 2;
      const std::string unioned = plan_text(p);
      const int n = statement++;
      script << "PREPARE g" << n << "(int,int,int,int) AS " << kDigest << "(" << unioned << ") t;\n";
      // For a row with key (1,2,3) and id 7 and the values (1,2,3) and 5, the tree passes on equal
      // keys and then on id > 5, just as (1,2,3,7) > (1,2,3,5) holds.
      script << "PREPARE r" << n << "(int,int,int,int) AS " << kDigest << "(SELECT id FROM qk WHERE (k1,k2,k3,id) "
             << op.sql << " ($1,$2,$3,$4)) t;\n";
      for (int i = 0; i < 40; ++i, ++pairs) {
        const auto v = probe();
        const int id = static_cast<int>(rng() % 2000);
        for (const char* name : {"g", "r"})
          script << "EXECUTE " << name << n << "(" << v[0] << "," << v[1] << "," << v[2] << "," << id << ");\n";
      }
    }
  }
  // BETWEEN: distinct bounds, and lower and upper first parts the same value
  for (const char* plan_word : {"nested", "filter"}) {
    // BETWEEN takes its plan from this variable, not from the concat_expr left by the loop above.
    setenv("BETWEEN_EXPR", plan_word, 1);
    qdb_settings_reset();
    for (bool shared : {false, true}) {
      // Sharing the operand, not merely an equal value, lets the generator write the first part as
      // one equality.
      _qp_operand* hi0 = shared ? b[0] : b[3];
      qp_db_plan* p = plan({k}, {qcol(k, "id")},
                           leaf(keys(), QP_BETWEEN, range(combined({b[0], b[1], b[2]}), combined({hi0, b[4], b[5]}))));
      const std::string text = to_pg(select(p), operands_, &request_.n_operands, params);
      if (shared) {
        EXPECT_NE(text.find("a0.k1 = $1 AND"), std::string::npos) << text;
      }
      const int n = statement++;
      script << "PREPARE g" << n << "(int,int,int,int,int,int) AS " << kDigest << "(" << text << ") t;\n";
      script << "PREPARE r" << n << "(int,int,int,int,int,int) AS " << kDigest
             << "(SELECT id FROM qk WHERE (k1,k2,k3) >= ($1,$2,$3) AND (k1,k2,k3) <= ($4,$5,$6)) t;\n";
      for (int i = 0; i < 40; ++i, ++pairs) {
        auto lo = probe(), hi = probe();
        // Vectors compare part by part like SQL rows, so after the swap the range is not reversed.
        if (lo > hi) std::swap(lo, hi);
        // The generated text uses $1 for both first parts while the reference reads $4, so the
        // values must match. The range may become empty here: (1,5,0) to (2,3,0) turns into
        // (1,5,0) to (1,3,0), and both sides then return nothing.
        if (shared) hi[0] = lo[0];
        for (const char* name : {"g", "r"})
          script << "EXECUTE " << name << n << "(" << lo[0] << "," << lo[1] << "," << lo[2] << "," << hi[0] << ","
                 << hi[1] << "," << hi[2] << ");\n";
      }
    }
  }
  // Everything goes in one script because temporary tables and prepared statements last only for
  // their session.
  compare_pairs(script.str(), pairs);
}

TEST_F(OnPostgres, AnsiOuterJoinsReturnTheRowsOfLeftJoins) {
  qs_table* t[4];
  std::ostringstream script;
  std::mt19937 rng(99);
  for (int i = 0; i < 4; ++i) {
    const std::string name = "qoj" + std::to_string(i + 1);
    t[i] = table(name.c_str(), ("a" + std::to_string(i)).c_str(), {"id", "x", "y"});
    script << "CREATE TEMP TABLE " << name << " (id int, x int, y int);\nINSERT INTO " << name << " VALUES ";
    for (int r = 0; r < 40; ++r) script << (r ? "," : "") << "(" << r << "," << rng() % 6 << "," << rng() % 4 << ")";
    script << ";\n";
  }
  // The column of the table that may have no match comes first: ref(1, "x", 0, "x") stands for a0
  // LEFT JOIN a1 ON a1.x = a0.x.
  auto ref = [&](int missing, const char* c1, int kept, const char* c2) {
    return leaf(col(t[missing], c1), QP_REF_CLEAR, col(t[kept], c2));
  };
  struct Case {
    uint32_t prop2;
    int tables;
    _qp_expr_node* where;
    const char* hand;
  } cases[] = {
      {QDB_P2_ANSI_OJ, 2, chain({ref(1, "x", 0, "x"), ref(1, "y", 0, "y")}),
       "SELECT a0.id, a1.id, a1.y FROM qoj1 a0 LEFT JOIN qoj2 a1 ON a1.x = a0.x AND a1.y = a0.y"},
      {QDB_P2_ANSI_OJ | QDB_P2_ALIAS_NO_AS, 3, chain({ref(1, "x", 0, "x"), ref(2, "y", 1, "y")}),
       "SELECT a0.id, a1.id, a1.y FROM qoj1 a0 LEFT JOIN qoj2 a1 ON a1.x = a0.x LEFT JOIN qoj3 a2 ON a2.y = a1.y"},
      {QDB_P2_ANSI_OJ, 4, chain({ref(1, "x", 0, "x"), ref(3, "y", 2, "y")}),
       "SELECT a0.id, a1.id, a1.y FROM qoj1 a0 LEFT JOIN qoj2 a1 ON a1.x = a0.x CROSS JOIN qoj3 a2 LEFT JOIN qoj4 a3 "
       "ON a3.y = a2.y"},
      {QDB_P2_ANSI_OJ | QDB_P2_OJ_IN_WHERE, 3,
       chain({ref(1, "x", 0, "x"), leaf(col(t[2], "id"), QP_LT, lng(5)), leaf(col(t[0], "y"), QP_EQ, col(t[2], "y"))}),
       "SELECT a0.id, a1.id, a1.y FROM qoj1 a0 LEFT JOIN qoj2 a1 ON a1.x = a0.x, qoj3 a2 WHERE a2.id < 5 AND a0.y = "
       "a2.y"},
  };
  int pairs = 0;
  for (const Case& c : cases) {
    QdbDialect d;
    d.prop2 = c.prop2;
    qdb_set_dialect(d);
    std::vector<qs_table*> tables(t, t + c.tables);
    // The items match the select list of the hand-written joins in number and order, since the
    // digest covers the text of the whole row.
    const std::string text = select(plan(tables, {qcol(t[0], "id"), qcol(t[1], "id"), qcol(t[1], "y")}, c.where));
    // Makes sure the ANSI form was chosen before the text is sent: PostgreSQL does not know the
    // "(+)" form.
    ASSERT_NE(text.find("LEFT"), std::string::npos) << text;
    script << kDigest << "(" << text << ") t;\n" << kDigest << "(" << c.hand << ") t;\n";
    ++pairs;
  }
  // a bind value outer-joined through the constant leaf
  QdbDialect d;
  d.prop2 = QDB_P2_ANSI_OJ;
  d.prop1 = QDB_P1_CTAB_SELF;
  // The column has to be named X: with QDB_P1_CTAB_SELF the ON clause starts by comparing CTab0.X
  // with itself.
  d.single_row_table = "(SELECT 1 AS X)";
  qdb_set_dialect(d);
  _qp_operand* b = bind();
  const std::string text =
      to_pg(select(plan({t[0], t[1]}, {qcol(t[0], "id"), qcol(t[1], "id"), qcol(t[1], "y")},
                        leaf(col(t[1], "x"), QP_REF_CLEAR, b))),
            operands_, &request_.n_operands, {b});
  script << "PREPARE g(int) AS " << kDigest << "(" << text << ") t;\n"
         << "PREPARE r(int) AS " << kDigest
         << "(SELECT a0.id, a1.id, a1.y FROM qoj1 a0 CROSS JOIN (SELECT 1) c LEFT JOIN qoj2 a1 ON a1.x = $1) t;\n";
  // x runs from 0 to 5, so 9 matches nothing and each of the 40 rows of qoj1 must come back once,
  // with nulls for a1.
  for (int v : {0, 3, 9}) {
    script << "EXECUTE g(" << v << ");\nEXECUTE r(" << v << ");\n";
    ++pairs;
  }
  compare_pairs(script.str(), pairs);
}

}  // namespace
