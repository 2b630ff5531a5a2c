// SQL statements through sqlrun on udb5_drv and the test cluster, over the
// sample application's customers (obcus100) and order lines (obord100):
// each statement prints what psql gives for the same question on the same
// rows, and deletes and updates count what the fake driver counts too.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace {

// Three customers, and the lines of four orders: those of order 3 belong
// to customer C003, who has no customer row.
struct Customer {
  const char* cuno;
  const char* name;
  double crlm;
};
struct Line {
  int orno, pono;
  const char* cuno;
  const char* item;
  int qnty;
  double amnt;
};
const Customer kCustomers[] = {{"C001", "alpha", 500}, {"C002", "beta", 2000}, {"C005", "alpha", 50}};
const Line kLines[] = {{1, 1, "C001", "I1", 1, 10}, {1, 2, "C001", "I2", 2, 20}, {2, 1, "C002", "I1", 3, 30},
                       {3, 1, "C003", "I3", 4, 40}, {3, 2, "C003", "I1", 5, 50}, {4, 1, "C005", "I2", 1, 5}};

// A statement of sqlrun and the same question asked of psql.
struct Step {
  std::string ours;
  std::string psql;  // "%c" stands for the company's table suffix
};

class Udb5Statements : public testing::Test {
 protected:
  // Each test takes a company of its own, so that the tests run side by
  // side on the one cluster.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ksetest::make_udb5_installation(root(), &error)) << error;
  }
  std::string root() const { return work_.path() + "/kse"; }
  static std::string Suffix(int company) {
    char s[8];
    std::snprintf(s, sizeof s, "%03d", company);
    return s;
  }
  // The fixture's tables of `company`, as udb5_drv names and types them.
  static void MakeTables(int company) {
    const std::string cus = "kgrp.tobcus100" + Suffix(company), ord = "kgrp.tobord100" + Suffix(company);
    std::string sql = "DROP TABLE IF EXISTS " + cus + ", " + ord + ";\nCREATE TABLE " + cus +
                      " (t_cuno CHAR(8), t_name CHAR(30), t_crlm DOUBLE PRECISION);\nCREATE TABLE " + ord +
                      " (t_orno INTEGER, t_pono INTEGER, t_cuno CHAR(8), t_item CHAR(8), t_qnty INTEGER, "
                      "t_amnt DOUBLE PRECISION);\n";
    for (const Customer& c : kCustomers)
      sql += "INSERT INTO " + cus + " VALUES ('" + c.cuno + "', '" + c.name + "', " + std::to_string(c.crlm) + ");\n";
    for (const Line& l : kLines)
      sql += "INSERT INTO " + ord + " VALUES (" + std::to_string(l.orno) + ", " + std::to_string(l.pono) + ", '" +
             l.cuno + "', '" + l.item + "', " + std::to_string(l.qnty) + ", " + std::to_string(l.amnt) + ");\n";
    int status = 0;
    const std::string out = ksetest::psql(sql, &status, "kelo");
    ASSERT_EQ(status, 0) << sql << out;
  }
  // psql's lines for the steps in turn; a delete or update gives "ROWS n".
  static std::vector<std::string> Psql(const std::vector<Step>& steps, int company) {
    std::string sql;
    for (const Step& s : steps) {
      std::string q = s.psql;
      for (size_t at; (at = q.find("%c")) != std::string::npos;) q.replace(at, 2, Suffix(company));
      const bool changes = q.rfind("UPDATE", 0) == 0 || q.rfind("DELETE", 0) == 0;
      sql += (changes ? "WITH u AS (" + q + " RETURNING 1) SELECT 'ROWS ' || count(*) FROM u" : q) + ";\n";
    }
    int status = 0;
    const std::string out = ksetest::psql(sql, &status, "kelo");
    EXPECT_EQ(status, 0) << sql << out;
    return Lines(out);
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(text.substr(at, nl - at));
    return lines;
  }
  static std::string Input(const std::vector<Step>& steps) {
    std::string input;
    for (const Step& s : steps) input += s.ours + "\n";
    return input;
  }
  // sqlrun on the installation at `root` for `company`, more arguments
  // and environment after.
  static ksetest::RunResult Sqlrun(const std::string& root, int company, const std::string& input,
                                   const std::vector<std::string>& args = {},
                                   const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {ksetest::bin_path("sqlrun"), "-c", std::to_string(company)};
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunOptions o;
    o.env = {"KSE=" + root, "KSE_TMP=" + root + "/tmp", "KSE_LOG=" + root + "/log", "TZ=UTC",
             "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0"};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "DEBUG_LEVEL"};
    o.input = input;
    o.timeout_seconds = 120;
    return ksetest::run_program(argv, o);
  }
  // The tables of the fake driver's statement-wire peer: the fixture's
  // rows of `company` (one JSON line a table).
  static std::string PeerTables(int company) {
    const std::string c = std::to_string(company);
    std::string json = "{\"table\": \"obcus100\", \"company\": " + c +
                       ", \"columns\": [[\"cuno\", \"string\", 8, 1], [\"name\", \"string\", 30, 1], "
                       "[\"crlm\", \"real\", 0, 1]], \"rows\": [";
    for (const Customer& r : kCustomers)
      json += std::string(&r == kCustomers ? "" : ", ") + "[\"" + r.cuno + "\", \"" + r.name + "\", " +
              std::to_string(r.crlm) + "]";
    json += "]}\n{\"table\": \"obord100\", \"company\": " + c +
            ", \"columns\": [[\"orno\", \"integer\", 0, 1], [\"pono\", \"integer\", 0, 1], [\"cuno\", \"string\", 8, "
            "1], [\"item\", \"string\", 8, 1], [\"qnty\", \"integer\", 0, 1], [\"amnt\", \"real\", 0, 1]], \"rows\": [";
    for (const Line& l : kLines)
      json += std::string(&l == kLines ? "" : ", ") + "[" + std::to_string(l.orno) + ", " + std::to_string(l.pono) +
              ", \"" + l.cuno + "\", \"" + l.item + "\", " + std::to_string(l.qnty) + ", " + std::to_string(l.amnt) +
              "]";
    return json + "]}\n";
  }
  ksetest::TempDir work_{"udb5_statements"};
};

// A delete or an update whose condition has a sub-query over another
// table changes the rows psql changes, and the fake driver: the lines of
// C003, who has no customer row, stay wherever the sub-query's column
// exists in the lines too; a sub-query column that only the customers have
// is the customers'; a correlated sub-query compares the line's own value.
TEST_F(Udb5Statements, DeletesAndUpdatesWithSubQueriesCountPsqlsRows) {
  const int company = 961;
  const std::vector<Step> steps = {
      {"delete from obord100 where cuno in (select cuno from obcus100 where cuno > 'C001')",
       "DELETE FROM kgrp.tobord100%c WHERE t_cuno IN (SELECT t_cuno FROM kgrp.tobcus100%c WHERE t_cuno > 'C001')"},
      {"update obord100 set qnty = 9 where cuno in (select cuno from obcus100 where crlm < 1000)",
       "UPDATE kgrp.tobord100%c SET t_qnty = 9 WHERE t_cuno IN (SELECT t_cuno FROM kgrp.tobcus100%c WHERE t_crlm < "
       "1000)"},
      {"update obord100 set qnty = 8 where cuno in (select cuno from obcus100 where cuno < 'C009')",
       "UPDATE kgrp.tobord100%c SET t_qnty = 8 WHERE t_cuno IN (SELECT t_cuno FROM kgrp.tobcus100%c WHERE t_cuno < "
       "'C009')"},
      {"select orno, pono, qnty from obord100 order by orno, pono",
       "SELECT t_orno, t_pono, t_qnty FROM kgrp.tobord100%c ORDER BY t_orno, t_pono"},
      {"delete from obord100 where not exists (select cuno from obcus100 c where c.cuno = obord100.cuno)",
       "DELETE FROM kgrp.tobord100%c o WHERE NOT EXISTS (SELECT 1 FROM kgrp.tobcus100%c c WHERE c.t_cuno = o.t_cuno)"},
      {"select orno, pono, qnty from obord100 order by orno, pono",
       "SELECT t_orno, t_pono, t_qnty FROM kgrp.tobord100%c ORDER BY t_orno, t_pono"},
  };
  MakeTables(company);
  const std::vector<std::string> psql = Psql(steps, company);
  ASSERT_EQ(psql, (std::vector<std::string>{"ROWS 2", "ROWS 2", "ROWS 2", "1|1|8", "1|2|8", "3|1|4", "3|2|5",
                                            "ROWS 2", "1|1|8", "1|2|8"}));
  MakeTables(company);
  const ksetest::RunResult r = Sqlrun(root(), company, Input(steps));
  EXPECT_EQ(Lines(r.out), psql) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  // the fake driver, its tables in the statement-wire peer
  const std::string fake = work_.path() + "/fake";
  std::string error;
  ASSERT_TRUE(ksetest::make_sample_installation(fake, &error)) << error;
  ASSERT_TRUE(ksetest::write_file(fake + "/tables.json", PeerTables(company)));
  const ksetest::RunResult f =
      Sqlrun(fake, company, Input(steps), {},
             {"DBDRV_SQLWIRE=" + ksetest::source_dir() + "/test/peers/sqlwire/sqlwire.py",
              "SQLWIRE_TABLES=" + fake + "/tables.json"});
  EXPECT_EQ(Lines(f.out), psql) << f.err;
}

// REFERS TO with a host variable: the referenced table outer-joined to a
// single row on the value, the customer it names or a row of nulls.
TEST_F(Udb5Statements, RefersToAHostVariableGivesPsqlsRows) {
  const int company = 962;
  const std::vector<Step> steps = {
      {"select cuno, name from obcus100 where :cu refers to obcus100",
       "SELECT coalesce(rtrim(c.t_cuno), '\\N'), coalesce(rtrim(c.t_name), '\\N') FROM (SELECT 1) x LEFT JOIN "
       "kgrp.tobcus100%c c ON c.t_cuno = 'C002'"},
      {"select cuno, name from obcus100 where :cv refers to obcus100",
       "SELECT coalesce(rtrim(c.t_cuno), '\\N'), coalesce(rtrim(c.t_name), '\\N') FROM (SELECT 1) x LEFT JOIN "
       "kgrp.tobcus100%c c ON c.t_cuno = 'C009'"},
      {"select o.orno, o.pono, obcus100.name from obord100 o, obcus100 where o.orno = 3 and :cu refers to obcus100 "
       "order by o.pono",
       "SELECT o.t_orno, o.t_pono, coalesce(rtrim(c.t_name), '\\N') FROM kgrp.tobord100%c o, (SELECT 1) x LEFT JOIN "
       "kgrp.tobcus100%c c ON c.t_cuno = 'C002' WHERE o.t_orno = 3 ORDER BY o.t_pono"},
  };
  MakeTables(company);
  const std::vector<std::string> psql = Psql(steps, company);
  ASSERT_EQ(psql, (std::vector<std::string>{"C002|beta", "\\N|\\N", "3|1|beta", "3|2|beta"}));
  const ksetest::RunResult r =
      Sqlrun(root(), company, Input(steps), {"-v", ":cu=string:C002", "-v", ":cv=string:C009"});
  EXPECT_EQ(Lines(r.out), psql) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

// Concatenation keeps the trailing blanks of its text operands wherever it
// runs: the same rows with both tables on one driver (the whole condition
// in PostgreSQL) and with the order lines on a second (the condition in
// the client, for its EXISTS over the other driver's table), and psql's
// over the padded values compared blank-padded.
TEST_F(Udb5Statements, ConcatenationGivesOneAnswerWhereverItRuns) {
  const int company = 963;
  // a condition that no line meets, so that the rows are the concatenation's
  const std::string no_line = " or exists (select orno from obord100 o where o.cuno = c.cuno and o.qnty > 100) "
                              "order by cuno";
  const std::string no_line_psql =
      " OR EXISTS (SELECT 1 FROM kgrp.tobord100%c o WHERE o.t_cuno = c.t_cuno AND o.t_qnty > 100) ORDER BY 1";
  const std::string blanks(25, ' ');
  const std::vector<Step> steps = {
      {"select cuno from obcus100 c where name & 'z' = 'alphaz'" + no_line,
       "SELECT rtrim(t_cuno) FROM kgrp.tobcus100%c c WHERE rpad(t_name, 30) || 'z' = 'alphaz'" + no_line_psql},
      {"select cuno from obcus100 c where name & 'z' = 'alpha" + blanks + "z'" + no_line,
       "SELECT rtrim(t_cuno) FROM kgrp.tobcus100%c c WHERE rpad(t_name, 30) || 'z' = 'alpha" + blanks + "z'" +
           no_line_psql},
      {"select cuno from obcus100 c where cuno & name = 'C001    alpha'" + no_line,
       "SELECT rtrim(t_cuno) FROM kgrp.tobcus100%c c WHERE CAST(rpad(t_cuno, 8) || rpad(t_name, 30) AS CHAR(38)) = "
       "'C001    alpha'" + no_line_psql},
      {"select cuno from obcus100 c where cuno & name = 'C001alpha'" + no_line,
       "SELECT rtrim(t_cuno) FROM kgrp.tobcus100%c c WHERE CAST(rpad(t_cuno, 8) || rpad(t_name, 30) AS CHAR(38)) = "
       "'C001alpha'" + no_line_psql},
      {"select cuno from obcus100 c where 'z' & name = 'zalpha'" + no_line,
       "SELECT rtrim(t_cuno) FROM kgrp.tobcus100%c c WHERE CAST('z' || rpad(t_name, 30) AS CHAR(31)) = 'zalpha'" +
           no_line_psql},
      {"select cuno from obcus100 c where (cuno & 'q') & (name & cuno) = 'C001    qalpha" + blanks + "C001'" +
           no_line,
       "SELECT rtrim(t_cuno) FROM kgrp.tobcus100%c c WHERE CAST(rpad(t_cuno, 8) || 'q' || rpad(t_name, 30) || "
       "rpad(t_cuno, 8) AS CHAR(47)) = 'C001    qalpha" + blanks + "C001'" + no_line_psql},
  };
  MakeTables(company);
  const std::vector<std::string> psql = Psql(steps, company);
  ASSERT_EQ(psql, (std::vector<std::string>{"C001", "C005", "C001", "C001", "C005", "C001"}));
  ASSERT_TRUE(ksetest::write_file(root() + "/lib/ipc_info", ksetest::read_file(root() + "/lib/ipc_info") +
                                                              "db2b P ${KSE_BIN}/udb5_drv\n"));
  for (const char* tabledef : {"*:*:db2drv\n", "obord100:*:db2b\n*:*:db2drv\n"}) {
    ASSERT_TRUE(ksetest::write_file(root() + "/lib/tabledef6.2", tabledef));
    const ksetest::RunResult r = Sqlrun(root(), company, Input(steps));
    EXPECT_EQ(Lines(r.out), psql) << tabledef << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// A sub-query over a join of two tables runs in PostgreSQL as one
// statement: the driver log's SQL section (dbslog 0400) holds one statement
// whose sub-select names both tables, over a left outer join with the join
// in the sub-select's FROM. The rows are psql's either way: the lines of
// C003, who has no customer row, keep their quantities in the sub-query.
TEST_F(Udb5Statements, SubQueryOverAJoinIsOneStatement) {
  const int company = 964;
  struct Case {
    Step step;
    const char* join;  // what the logged sub-select holds between the tables
    int statements;    // logged statements with both tables in the sub-select
  } cases[] = {
      {{"select cuno, name from obcus100 where cuno in (select c.cuno from obcus100 c, obord100 o where c.cuno = "
        "o.cuno and o.qnty > 2) order by cuno",
        "SELECT rtrim(t_cuno), rtrim(t_name) FROM kgrp.tobcus100%c WHERE t_cuno IN (SELECT c.t_cuno FROM "
        "kgrp.tobcus100%c c, kgrp.tobord100%c o WHERE c.t_cuno = o.t_cuno AND o.t_qnty > 2) ORDER BY 1"},
       ",",
       1},
      // the lines of C003, who has no customer row, stay in the outer join
      {{"select orno, pono from obord100 where qnty in (select o.qnty from obord100 o, obcus100 where o.cuno refers "
        "to obcus100 and o.orno > 1) order by orno, pono",
        "SELECT t_orno, t_pono FROM kgrp.tobord100%c WHERE t_qnty IN (SELECT o.t_qnty FROM kgrp.tobord100%c o LEFT "
        "JOIN kgrp.tobcus100%c c ON c.t_cuno = o.t_cuno WHERE o.t_orno > 1) ORDER BY 1, 2"},
       " LEFT ",
       1},
  };
  MakeTables(company);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step.ours);
    const std::vector<std::string> psql = Psql({c.step}, company);
    ASSERT_FALSE(psql.empty());
    const std::string log = root() + "/log/join" + std::to_string(&c - cases) + ".log";
    const ksetest::RunResult r =
        Sqlrun(root(), company, Input({c.step}), {}, {"DBSLOG=0400", "DBSLOG_NAME=" + log});
    EXPECT_EQ(Lines(r.out), psql) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = ksetest::read_file(log);
    const std::string cus = "TOBCUS100" + Suffix(company), ord = "TOBORD100" + Suffix(company);
    int statements = 0;
    for (size_t at = 0; (at = text.find("SQL> ", at)) != std::string::npos; ++at) {
      const std::string sql = text.substr(at, text.find('\n', at) - at);
      std::string upper = sql;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      const size_t sub = upper.find("(SELECT ");
      if (sub == std::string::npos) continue;
      const std::string inner = upper.substr(sub);
      if (inner.find(cus) != std::string::npos && inner.find(ord) != std::string::npos &&
          inner.find(c.join) != std::string::npos)
        ++statements;
    }
    EXPECT_EQ(statements, c.statements) << text;
  }
}

// A hint naming one index of one column orders the statement by that key,
// ascending or descending as the hint says: the rows come in psql's order
// of the key. A hint naming the index without an order leaves the rows in
// the order of the statement's own ORDER BY.
TEST_F(Udb5Statements, IndexHintOfOneColumnOrdersTheStatement) {
  const int company = 965;
  const std::vector<Step> steps = {
      {"select cuno, name from obcus100 hint use index 1 on obcus100 desc",
       "SELECT rtrim(t_cuno), rtrim(t_name) FROM kgrp.tobcus100%c ORDER BY t_cuno DESC"},
      {"select name, cuno from obcus100 hint use index 1 on obcus100 asc",
       "SELECT rtrim(t_name), rtrim(t_cuno) FROM kgrp.tobcus100%c ORDER BY t_cuno"},
      {"select cuno from obcus100 where crlm > 100 hint use index 1 on obcus100 desc",
       "SELECT rtrim(t_cuno) FROM kgrp.tobcus100%c WHERE t_crlm > 100 ORDER BY t_cuno DESC"},
      {"select name, cuno from obcus100 order by name, cuno hint use index 1 on obcus100 desc",
       "SELECT rtrim(t_name), rtrim(t_cuno) FROM kgrp.tobcus100%c ORDER BY 1, 2"},
  };
  MakeTables(company);
  const std::vector<std::string> psql = Psql(steps, company);
  ASSERT_EQ(psql, (std::vector<std::string>{"C005|alpha", "C002|beta", "C001|alpha", "alpha|C001", "beta|C002",
                                            "alpha|C005", "C002", "C001", "alpha|C001", "alpha|C005", "beta|C002"}));
  const std::string log = root() + "/log/hint.log";
  const ksetest::RunResult r = Sqlrun(root(), company, Input(steps), {}, {"DBSLOG=0400", "DBSLOG_NAME=" + log});
  EXPECT_EQ(Lines(r.out), psql) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = ksetest::read_file(log);
  for (const char* order : {" ORDER BY 1 DESC", " ORDER BY 2"})
    EXPECT_NE(text.find(order), std::string::npos) << order << "\n" << text;
}

}  // namespace

namespace {

// kelo_sql_trace set while dbslog is 0: the driver starts its log (mode
// 02000) and the engine's packet trace (0200) lands in it, with the rows
// still psql's.
TEST_F(Udb5Statements, SqlTraceStartsTheDriverLog) {
  const int company = 966;
  const std::vector<Step> steps = {{"select cuno from obcus100 where crlm > 100 order by cuno",
                                    "SELECT rtrim(t_cuno) FROM kgrp.tobcus100%c WHERE t_crlm > 100 ORDER BY 1"}};
  MakeTables(company);
  const std::vector<std::string> psql = Psql(steps, company);
  ASSERT_EQ(psql, (std::vector<std::string>{"C001", "C002"}));
  const std::string log = root() + "/log/trace.log";
  const ksetest::RunResult r =
      Sqlrun(root(), company, Input(steps), {}, {"KELO_SQL_TRACE=0200", "DBSLOG=0", "DBSLOG_NAME=" + log});
  EXPECT_EQ(Lines(r.out), psql) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = ksetest::read_file(log);
  for (const char* line : {"Logging started mode 02000\n", "Incoming packet: \n", "Return packet: \n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

}  // namespace

namespace {

// A sub-query over a table outer-joined to a constant key gives the row of
// that key or, when there is none, one row of nulls: it runs in PostgreSQL
// as one statement whose sub-select left-joins the table to a row of its
// own. The rows are psql's: an existing key's name matches, a missing key's
// row of nulls makes NOT IN unknown for every row and EXISTS true.
TEST_F(Udb5Statements, SubQueryOverAConstantOuterJoinIsOneStatement) {
  const int company = 967;
  const Step cases[] = {
      {"select cuno from obcus100 where name in (select obcus100.name from obcus100 where 'C001' refers to "
       "obcus100) order by cuno",
       "SELECT rtrim(t_cuno) FROM kgrp.tobcus100%c WHERE t_name IN (SELECT c.t_name FROM (SELECT 1) d LEFT JOIN "
       "kgrp.tobcus100%c c ON c.t_cuno = 'C001') ORDER BY 1"},
      {"select cuno from obcus100 where name not in (select obcus100.name from obcus100 where 'C009' refers to "
       "obcus100) order by cuno",
       "SELECT rtrim(t_cuno) FROM kgrp.tobcus100%c WHERE t_name NOT IN (SELECT c.t_name FROM (SELECT 1) d LEFT "
       "JOIN kgrp.tobcus100%c c ON c.t_cuno = 'C009') ORDER BY 1"},
      {"select orno, pono from obord100 where exists (select obcus100.name from obcus100 where 'C009' refers to "
       "obcus100) order by orno, pono",
       "SELECT t_orno, t_pono FROM kgrp.tobord100%c WHERE EXISTS (SELECT c.t_name FROM (SELECT 1) d LEFT JOIN "
       "kgrp.tobcus100%c c ON c.t_cuno = 'C009') ORDER BY 1, 2"},
  };
  MakeTables(company);
  for (const Step& c : cases) {
    SCOPED_TRACE(c.ours);
    const std::vector<std::string> psql = Psql({c}, company);
    const std::string log = root() + "/log/const" + std::to_string(&c - cases) + ".log";
    const ksetest::RunResult r = Sqlrun(root(), company, Input({c}), {}, {"DBSLOG=0400", "DBSLOG_NAME=" + log});
    EXPECT_EQ(Lines(r.out), psql) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = ksetest::read_file(log);
    int statements = 0;
    for (size_t at = 0; (at = text.find("SQL> ", at)) != std::string::npos; ++at) {
      std::string sql = text.substr(at, text.find('\n', at) - at);
      for (char& ch : sql) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      // the outer statement with the sub-select, which holds the join
      size_t sub = sql.find(" IN (SELECT ");
      if (sub == std::string::npos) sub = sql.find(" EXISTS (SELECT ");
      if (sub != std::string::npos && sql.find(" LEFT ", sub) != std::string::npos) ++statements;
    }
    EXPECT_EQ(statements, 1) << text;
  }
}

}  // namespace
