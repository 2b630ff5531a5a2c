// sqlrun through the real client, the fake driver program and the
// statement-wire peer: each statement file prints what SQLite gives for
// the same statements on the same rows, with both tables on one driver
// and with each on its own; and its start-up failures, bind values and
// exit codes.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <filesystem>
#include <signal.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "db/lib/sql/Statement/Stmt/tools/sqlrun_format.h"
#include "general/lib/al_1/env/al_env.h"
#include "test/support/kse_test.h"

namespace {

// Two tables of company 100 (tsqlr001 also of company 200): a key, text,
// a reference to tsqlr002, a real and a date; tsqlr001 has a second index
// (on its text) for index hints over two indexes.
const char kT1[] =
    "F\n:NAME tsqlr001.k\n:DOMA tcqty\n"
    "F\n:NAME tsqlr001.a\n:DOMA tcdesc\n"
    "F\n:NAME tsqlr001.b\n:DOMA tcqty\n:REFR tsqlr002.b\n:REFM 1rc01\n:RFER tsqlr001e01\n"
    "F\n:NAME tsqlr001.c\n:DOMA tcamnt\n"
    "F\n:NAME tsqlr001.d\n:DOMA tcdate\n"
    "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF tsqlr001.k\n"
    "I\n:INUM 2\n:ACTV 1\n:DUPL 1\n:KEYF tsqlr001.a\n";
const char kT2[] =
    "F\n:NAME tsqlr002.b\n:DOMA tcqty\n"
    "F\n:NAME tsqlr002.name\n:DOMA tcdesc\n"
    "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF tsqlr002.b\n"
    "R\n:REFC tsqlr001.b       1rc01\n"
    ":REFC tsqlr003.c       1rc11\n";
// tsqlr003.c refers to tsqlr002 with a checked mode that restricts deletes;
// tsqlr003.arr is an array of three (in SQLite the text sqlrun prints).
const char kT3[] =
    "F\n:NAME tsqlr003.k\n:DOMA tcqty\n"
    "F\n:NAME tsqlr003.c\n:DOMA tcqty\n:REFR tsqlr002.b\n:REFM 1rc11\n:RFER tsqlr003e01\n"
    "F\n:NAME tsqlr003.arr\n:DOMA tcqty\n:DEPT 3\n"
    "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF tsqlr003.k\n";

struct Table {
  const char* name;
  int company;
  std::vector<std::pair<const char*, const char*>> columns;  // name, peer type
  std::vector<std::vector<std::string>> rows;                 // SQL literals, NULL
};

const std::vector<Table>& Tables() {
  static const std::vector<Table> tables = {
      {"tsqlr001",
       100,
       {{"k", "integer"}, {"a", "string"}, {"b", "integer"}, {"c", "real"}, {"d", "date"}},
       {{"1", "'pear'", "1", "2.5", "'2020-01-31'"},
        {"2", "'apple'", "2", "-0.25", "'1999-12-31'"},
        {"3", "'fig\\\\ tree'", "9", "100.125", "NULL"},
        {"4", "NULL", "NULL", "NULL", "'2024-02-29'"},
        {"5", "'apple'", "1", "1e+20", "'2000-03-01'"},
        {"6", "'kiwi'", "2", "0.1", "'1970-01-01'"},
        {"7", "'date'", "3", "7", "'2021-06-15'"}}},
      {"tsqlr001", 200, {{"k", "integer"}, {"a", "string"}, {"b", "integer"}, {"c", "real"}, {"d", "date"}},
       {{"10", "'melon'", "1", "3", "'2010-10-10'"}, {"11", "'lime'", "NULL", "4.5", "NULL"}}},
      {"tsqlr002", 100, {{"b", "integer"}, {"name", "string"}}, {{"1", "'one'"}, {"2", "'two'"}, {"3", "'three'"}}},
      {"tsqlr003", 100, {{"k", "integer"}, {"c", "integer"}, {"arr", "integer[3]"}},
       {{"1", "1", "'4,-5,6'"}, {"2", "3", "NULL"}}},
  };
  return tables;
}

std::string SqliteValue(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL: return "\\N";
    case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT: return sqlrun::Real(sqlite3_column_double(st, i));
    default: {
      const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return sqlrun::Field(t, std::strlen(t));
    }
  }
}

// A statement of a case table: sqlrun's text and the same statement for the
// oracle (SQLite, psql); without one, sqlrun's line is an ERROR.
struct RunStep {
  const char* ours;
  const char* oracle;
};
struct RunCase {
  const char* what;
  std::vector<RunStep> steps;
};
// sqlrun's input of a case and the lines it prints: the oracle's lines for
// each statement in turn, "ERROR" in place of a failing one.
struct Expectation {
  std::string input;
  std::vector<std::string> lines;
  bool failing = false;
};
Expectation Expect(const RunCase& c, const std::function<std::vector<std::string>(const char*)>& oracle) {
  Expectation e;
  for (const RunStep& s : c.steps) {
    e.input += std::string(s.ours) + "\n";
    if (!s.oracle) {
      e.lines.push_back("ERROR");
      e.failing = true;
      continue;
    }
    for (const std::string& line : oracle(s.oracle)) e.lines.push_back(line);
  }
  return e;
}
// sqlrun's output lines, each ERROR line as "ERROR".
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line.rfind("ERROR ", 0) == 0 ? "ERROR" : line);
  return lines;
}

const std::vector<RunCase>& StatementCases();

// The fixture tables for a real driver: it builds the dictionary of a
// referenced table with the reference counter that a referencing "r" mode
// asks for (Refcntu), which the fixture tables have not, so here the
// references cascade.
bool WriteCascadingDictionaries(const std::string& root) {
  for (const auto& [name, text] : {std::pair{"dtsqlr001", kT1}, std::pair{"dtsqlr002", kT2}, std::pair{"dtsqlr003", kT3}})
    if (!dbc_fixture::write_dictionary_file(root, name, std::regex_replace(text, std::regex("1rc[01]1"), "1cc00")))
      return false;
  return true;
}

class SqlRun : public testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<ksetest::Installation>();
    ASSERT_TRUE(sql_dbc_fixture::install_dictionary(inst_->root()));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(inst_->root(), "dtsqlr001", kT1));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(inst_->root(), "dtsqlr002", kT2));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(inst_->root(), "dtsqlr003", kT3));
    dd_forget();
    SQLSchemaMgr::Exit();
    init_local_dd();
    const std::string driver = ksetest::peer_path("dbdrv_prog");
    ksetest::write_file(inst_->path("lib/ipc_info"), "db2a P " + driver + "\ndb2b P " + driver + "\n");
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    std::string tables;
    for (const Table& t : Tables()) {
      // The peer's columns in the order of the table's row.
      SQLSchemaPtr schema = SQLSchemaMgr::GetSchema(t.name);
      std::vector<size_t> at(t.columns.size());
      for (size_t c = 0; c < t.columns.size(); ++c) at[static_cast<size_t>(schema->GetColumnId(t.columns[c].first))] = c;
      std::string json = std::string("{\"table\": \"") + t.name + "\", \"company\": " + std::to_string(t.company) +
                         ", \"columns\": [";
      for (size_t p = 0; p < at.size(); ++p)
        json += std::string(p ? ", " : "") + "[\"" + t.columns[at[p]].first + "\", \"" +
                std::string(t.columns[at[p]].second).substr(0, std::string(t.columns[at[p]].second).find('[')) + "\", " +
                (std::string(t.columns[at[p]].second) == "string" ? "30" : "0") + ", " +
                (std::string(t.columns[at[p]].second) == "integer[3]" ? "3" : "1") + "]";
      json += "], \"rows\": [";
      const std::string sqlname = std::string(t.name) + "_" + std::to_string(t.company);
      std::string create = "create table " + sqlname + " (";
      for (size_t c = 0; c < t.columns.size(); ++c) create += std::string(c ? ", " : "") + t.columns[c].first;
      Exec(create + ")");
      for (size_t r = 0; r < t.rows.size(); ++r) {
        json += r ? ", [" : "[";
        for (size_t p = 0; p < at.size(); ++p) json += (p ? ", " : "") + PeerValue(t.rows[r][at[p]], t.columns[at[p]].second);
        json += "]";
        std::string insert = "insert into " + sqlname + " values (";
        for (size_t c = 0; c < t.columns.size(); ++c) insert += (c ? ", " : "") + t.rows[r][c];
        Exec(insert + ")");
      }
      tables += json + "]}\n";
    }
    ASSERT_TRUE(ksetest::write_file(inst_->path("sqlwire_tables"), tables));
  }
  void TearDown() override {
    if (!inst_) return;
    sqlite3_close(db_);
    SQLSchemaMgr::Exit();
    dd_forget();
    inst_.reset();
  }
  // A literal of the table as the peer keeps it (dates as day numbers).
  static std::string PeerValue(const std::string& literal, const std::string& type) {
    if (literal == "NULL") return "null";
    if (type == "date") {
      int64_t day = 0;
      EXPECT_TRUE(sqlrun::ParseDate(literal.substr(1, 10), &day));
      return std::to_string(day);
    }
    if (type == "integer[3]") return "[" + literal.substr(1, literal.size() - 2) + "]";
    if (type == "string") {
      std::string s;
      for (size_t i = 1; i + 1 < literal.size(); ++i) {
        if (literal[i] == '\\') s += '\\';
        s += literal[i];
      }
      return "\"" + s + "\"";
    }
    return literal;
  }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
  }
  // Rows as sqlrun prints them; a statement that changes rows gives "ROWS n".
  std::vector<std::string> Sqlite(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(st); ++i) line += (i ? "|" : "") + SqliteValue(st, i);
      out.push_back(line);
    }
    if (sqlite3_column_count(st) == 0) out.push_back("ROWS " + std::to_string(sqlite3_changes(db_)));
    sqlite3_finalize(st);
    return out;
  }
  // sqlrun with the arguments; with `output`, its standard output goes
  // there (a shell's redirection).
  ksetest::RunResult Run(const std::vector<std::string>& args, const std::string& input, const std::string& tabledef,
                         const std::vector<std::string>& env = {}, const std::string& output = "") {
    std::vector<std::string> argv = {ksetest::binary_dir() + "/bin/sqlrun"};
    if (!output.empty()) argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >" + output});
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunOptions options = Options(tabledef, env);
    options.input = input;
    return ksetest::run_program(argv, options);
  }
  // sqlrun's environment (with `env` added) on the drivers of `tabledef`.
  ksetest::RunOptions Options(const std::string& tabledef, const std::vector<std::string>& env = {}) {
    EXPECT_TRUE(inst_->write("lib/tabledef" + std::string(get_release()), tabledef));
    ksetest::RunOptions options;
    options.env = {"KSE_BIN=" + ksetest::binary_dir() + "/bin",
                   "DBDRV_SQLWIRE=" + std::string(KSE_SOURCE_DIR) + "/test/peers/sqlwire/sqlwire.py",
                   "SQLWIRE_TABLES=" + inst_->path("sqlwire_tables"), "ASAN_OPTIONS=detect_leaks=0"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.timeout_seconds = 60;
    return options;
  }

  // Every case of StatementCases with each tabledef, each on the tables as
  // SetUp makes them (in the drivers and in SQLite); sqlrun's environment
  // adds Env().
  virtual std::vector<std::string> Env() const { return {}; }
  void RunStatementCases(const std::vector<const char*>& tabledefs) {
    for (const char* tabledef : tabledefs) {
      for (const RunCase& c : StatementCases()) {
        TearDown();
        SetUp();
        const Expectation e = Expect(c, [&](const char* sql) { return Sqlite(sql); });
        ksetest::RunResult r = Run({"-c", "100"}, e.input, tabledef, Env());
        EXPECT_EQ(Lines(r.out), e.lines) << c.what << " with " << tabledef << r.err << r.out;
        EXPECT_EQ(r.status, e.failing ? 1 : 0) << c.what << r.err;
      }
    }
  }

  std::unique_ptr<ksetest::Installation> inst_;
  sqlite3* db_ = nullptr;
};

// The statements of the statement-file tests: every column kind, joins,
// grouping, sorting, sub-queries, company numbers, updates and deletes,
// blank-padded comparisons, index hints, arrays and failing statements.
const std::vector<RunCase>& StatementCases() {
  static const std::vector<RunCase> cases = {
      {"every column, nulls, reals, dates, text",
       {{"select k, a, b, c, d from tsqlr001 order by k", "select k, a, b, c, d from tsqlr001_100 order by k"}}},
      {"join", {{"select x.k, y.name from tsqlr001 x, tsqlr002 y where x.b = y.b order by x.k",
                 "select x.k, y.name from tsqlr001_100 x, tsqlr002_100 y where x.b = y.b order by x.k"}}},
      {"refers to",
       {{"select tsqlr001.k, tsqlr002.name from tsqlr001, tsqlr002 where tsqlr001.b refers to tsqlr002 order by "
         "tsqlr001.k",
         "select x.k, y.name from tsqlr001_100 x left join tsqlr002_100 y on x.b = y.b order by x.k"}}},
      {"grouping",
       {{"select b, count(*), sum(c), min(a) from tsqlr001 group by b order by b",
         "select b, count(*), sum(c), min(a) from tsqlr001_100 group by b order by b is null, b"}}},
      {"sorting",
       {{"select a, k from tsqlr001 order by a desc, k",
         "select a, k from tsqlr001_100 order by a is null desc, a desc, k"}}},
      {"subquery",
       {{"select k from tsqlr001 where b in (select b from tsqlr002 where b > 1) order by k",
         "select k from tsqlr001_100 where b in (select b from tsqlr002_100 where b > 1) order by k"}}},
      {"company numbers",
       {{"select k, a from tsqlr001 where _compnr = 200 order by k", "select k, a from tsqlr001_200 order by k"}}},
      {"updates and deletes",
       {{"update tsqlr001 set a = 'zz' where b = 2", "update tsqlr001_100 set a = 'zz' where b = 2"},
        {"update tsqlr001 set a = 'zz' where b = 77", "update tsqlr001_100 set a = 'zz' where b = 77"},
        {"delete from tsqlr001 where c > 50", "delete from tsqlr001_100 where c > 50"},
        {"select k, a from tsqlr001 order by k", "select k, a from tsqlr001_100 order by k"}}},
      {"strings compare blank-padded",
       {{"select k from tsqlr001 where a = 'apple   ' order by k",
         "select k from tsqlr001_100 where a = 'apple' order by k"},
        {"select k from tsqlr001 where a < 'apple  ' or a in ('kiwi ', 'date') order by k",
         "select k from tsqlr001_100 where a < 'apple' or a in ('kiwi', 'date') order by k"},
        {"select k from tsqlr001 where a between 'fig ' and 'kiwi  ' order by k",
         "select k from tsqlr001_100 where a between 'fig' and 'kiwi' order by k"}}},
      {"index hints over two indexes",
       {{"select k, a from tsqlr001 order by k hint use index 2, 1 on tsqlr001 desc",
         "select k, a from tsqlr001_100 order by k"},
        {"select x.k from tsqlr001 x, tsqlr002 y where x.b = y.b order by x.k hint use index 2 on x asc and use "
         "index 1 on y desc",
         "select x.k from tsqlr001_100 x, tsqlr002_100 y where x.b = y.b order by x.k"},
        {"select k from tsqlr001 hint use index 3 on tsqlr001 asc", nullptr},
        {"select k from tsqlr001 where k = 2 hint use index 2 on tsqlr001 asc and use index 1 on tsqlr001 asc",
         nullptr}}},
      {"array columns",
       {{"select k, arr from tsqlr003 where k = 1", "select k, arr from tsqlr003_100 where k = 1"},
        {"select arr, c, k from tsqlr003 where c = 1 order by k", "select arr, c, k from tsqlr003_100 where c = 1"}}},
      {"failing statements go on with the next",
       {{"select nope from tsqlr001", nullptr},
        {"select k from tsqlr001 where k = 1", "select k from tsqlr001_100 where k = 1"}}},
  };
  return cases;
}

TEST_F(SqlRun, StatementFilesPrintWhatSqliteGives) {
  RunStatementCases({"tsqlr:*:db2a\n", "tsqlr001:*:db2a\ntsqlr002:*:db2b\ntsqlr003:*:db2b\n"});
}

// The same statements through memdrv, whose network agent runs them over
// its in-memory tables: loaded into sqlrun's process (the in-process link),
// and with tsqlr002 and tsqlr003 in a second memdrv as a program. memdrv's
// tables hold no nulls, so the rows with one are left out (here and in
// SQLite); the rest start as its seed file gives them. The references
// cascade, as for udb5_drv.
class SqlRunMemdrv : public SqlRun {
 protected:
  void SetUp() override {
    SqlRun::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WriteCascadingDictionaries(inst_->root()));
    std::filesystem::copy(std::string(MB_FIXTURE) + "/lib", inst_->path("lib"),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
    ksetest::write_file(inst_->path("lib/ipc_info"), "db2mem D " + ksetest::binary_dir() + "/lib/memdrv.so\ndb2memp P " +
                                                         ksetest::peer_path("memdrv") + "\n");
    std::string seed;
    for (const Table& t : Tables()) {
      const std::string sqlname = std::string(t.name) + "_" + std::to_string(t.company);
      std::string nulls;
      for (const auto& column : t.columns) nulls += std::string(nulls.empty() ? "" : " or ") + column.first + " is null";
      Exec("delete from " + sqlname + " where " + nulls);
      for (const auto& row : t.rows) {
        if (std::find(row.begin(), row.end(), "NULL") != row.end()) continue;
        seed += std::string(t.name) + "\t" + std::to_string(t.company);
        for (size_t c = 0; c < row.size(); ++c) seed += "\t" + std::string(t.columns[c].first) + "=" + SeedValue(row[c], t.columns[c].second);
        seed += "\n";
      }
    }
    ASSERT_TRUE(ksetest::write_file(inst_->path("seed"), seed));
  }
  // A literal as the seed file takes it: texts and arrays without their
  // quotes, dates as day numbers.
  static std::string SeedValue(const std::string& literal, const std::string& type) {
    if (literal.front() != '\'') return literal;
    const std::string inner = literal.substr(1, literal.size() - 2);
    if (type != "date") return inner;
    int64_t day = 0;
    EXPECT_TRUE(sqlrun::ParseDate(inner, &day));
    return std::to_string(day);
  }
  std::vector<std::string> Env() const override { return {"MEMDBMS=agent=1,seed=" + inst_->path("seed")}; }
};

TEST_F(SqlRunMemdrv, StatementFilesPrintWhatSqliteGives) {
  RunStatementCases({"tsqlr:*:db2mem\n", "tsqlr001:*:db2mem\ntsqlr002:*:db2memp\ntsqlr003:*:db2memp\n"});
}

// Where the engine's own rules decide, the statement-wire peer behind the
// fake driver answers as memdrv's agent (the engine itself) does: LIKE
// matches the whole value in the syntax of the engine's regular
// expressions, an array element outside the column's dimension and a
// scalar subquery of more than one row fail the statement (an error line
// compared by its SQLSTATE and native number). A text keeps the blanks
// that fill its column, for & and LIKE too.
TEST_F(SqlRunMemdrv, ThePeerFollowsTheEnginesRules) {
  ASSERT_TRUE(ksetest::write_file(inst_->path("lib/ipc_info"), ksetest::read_file(inst_->path("lib/ipc_info")) +
                                                                   "db2a P " + ksetest::peer_path("dbdrv_prog") + "\n"));
  const std::pair<const char*, const char*> cases[] = {
      {"select k from tsqlr001 where a like 'appl *' or a like 'ppl.*'", ""},
      {"select k from tsqlr001 where a like 'a.*' order by k", "2\n5\n"},
      {"select k from tsqlr001 where a like '[^a-f].*' order by k", "1\n6\n"},
      {"select k from tsqlr001 where a like 'k?iwi *' or a like 'p(ea)r *'", "1\n"},
      {"select k from tsqlr001 where a like 'p(ea)*r *'", ""},
      {"select k from tsqlr001 where a like '.(.)\\1le *' order by k", "2\n5\n"},
      {"select k from tsqlr001 where a like 'ab[c'", "ERROR QP999 215\n"},
      {"select k from tsqlr001 where a like 'pear'", ""},
      {"select k from tsqlr001 where a & 'z' = 'pearz'", ""},
      {"select k from tsqlr001 where a(1; 4) & 'z' = 'pearz'", "1\n"},
      {"select k from tsqlr001 where a = 'pear' and 'pear' = a", "1\n"},
      {"select k from tsqlr003 where arr(2) = -5", "1\n"},
      {"select k from tsqlr003 where arr(c) = 4 or arr(c) = 6", "1\n"},
      {"select k from tsqlr003 where arr(4) = 1", "ERROR QP999 308\n"},
      {"select k from tsqlr003 where arr(0) = 1", "ERROR QP999 308\n"},
      {"select k from tsqlr001 where b = (select b from tsqlr002 where name = 'two') order by k", "2\n6\n"},
      {"select k from tsqlr001 where b = (select b from tsqlr002 where b > 5)", ""},
      {"select k from tsqlr001 where b = (select b from tsqlr002)", "ERROR 21000 310\n"},
  };
  for (const char* tabledef : {"tsqlr:*:db2a\n", "tsqlr:*:db2mem\n"}) {
    for (const auto& [statement, lines] : cases) {
      const ksetest::RunResult r = Run({"-c", "100"}, std::string(statement) + "\n", tabledef, Env());
      EXPECT_EQ(std::regex_replace(r.out, std::regex("^(ERROR \\S+ \\S+) .*"), "$1"), lines)
          << statement << " with " << tabledef << r.err;
    }
  }
}

TEST_F(SqlRun, BindsSeparatorsAndExitCodes) {
  ASSERT_TRUE(inst_->write("binds", "company=100\n:v=integer:2\n:s=string:kiwi\n:day=date:2020-01-31\n"));
  const std::string tabledef = "tsqlr:*:db2a\n";
  ksetest::RunResult r = Run({"-b", inst_->path("binds"), "-v", ":v=integer:1"},
                             "| a comment; not run\n"
                             "select k from tsqlr001 where b = :v and a <> ';' order by k;  ;"
                             "select k from tsqlr001 where a = :s\n\n"
                             "select k from tsqlr001 where d = :day\n"
                             "select k from tsqlr001 where b = :unbound\n",
                             tabledef);
  EXPECT_EQ(r.out, "1\n5\n6\n1\nERROR HYS05 0 Parameter 'unbound' not bound before exec\n") << r.err;
  EXPECT_EQ(r.status, 1);
  struct {
    std::vector<std::string> args;
    const char* error;
  } failures[] = {
      {{"-b", "/nonexistent/binds"}, "sqlrun: cannot read bind file /nonexistent/binds"},
      {{"-v", ":x=float:1"}, "sqlrun: -v :x=float:1: unknown type 'float'"},
      {{"-v", ":x=date:2021-02-29"}, "sqlrun: -v :x=date:2021-02-29: bad date (YYYY-MM-DD)"},
      {{"-c", "1000"}, "sqlrun: bad company number '1000'"},
      {{"-r", "-1"}, "sqlrun: bad rows per fetch '-1'"},
      {{"-r", "10x"}, "sqlrun: bad rows per fetch '10x'"},
      {{"/nonexistent/statements"}, "sqlrun: cannot read /nonexistent/statements"},
  };
  for (const auto& f : failures) {
    r = Run(f.args, "", tabledef);
    EXPECT_EQ(r.status, 2) << f.error;
    EXPECT_EQ(r.err.rfind(f.error, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A ";" inside parentheses is a substring's length, not the end of a
// statement; parentheses inside quoted literals count for nothing.
TEST_F(SqlRun, StatementsSplitOnlyOutsideQuotesAndParentheses) {
  const ksetest::RunResult r =
      Run({"-c", "100"},
          "select k from tsqlr001 where a(1; 3) = 'app' and a <> '(' order by k; "
          "select k from tsqlr001 where a <> ');' and (a(2;2) = 'ig' or (k = 6)) order by k\n",
          "tsqlr:*:db2a\n");
  EXPECT_EQ(r.out, "2\n5\n3\n6\n") << r.err;
  EXPECT_EQ(r.status, 0);
}

// Rows that cannot be written (a full device) fail the run: the message
// says why and the status is 1, where every statement itself ran.
TEST_F(SqlRun, OutputThatCannotBeWrittenFailsTheRun) {
  const ksetest::RunResult r =
      Run({"-c", "100"}, "select k from tsqlr001 order by k\n", "tsqlr:*:db2a\n", {}, "/dev/full");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("sqlrun: cannot write the output: No space left on device"), std::string::npos) << r.err;
}

// Every trace of the engine and the client on: standard output holds the
// same rows and lines as without them; the traces go to standard error.
TEST_F(SqlRun, TracesLeaveStandardOutputToTheRows) {
  const std::string input =
      "select x.k, y.name from tsqlr001 x, tsqlr002 y where x.b = y.b and x.k < 3 order by x.k\n"
      "select b, count(*) from tsqlr001 where k in (select k from tsqlr003) group by b order by b\n"
      "update tsqlr001 set a = 'zz' where k = 7\n"
      "select nope from tsqlr001\n";
  const std::string expected = "1|one\n2|two\n1|1\n2|1\nROWS 1\nERROR ";
  const ksetest::RunResult quiet = Run({"-c", "100"}, input, "tsqlr:*:db2a\n");
  EXPECT_EQ(quiet.out.substr(0, expected.size()), expected) << quiet.err;
  ASSERT_TRUE(inst_->write("lib/defaults/db_resource", "kelo_sql_trace:07777\nxq_sql_trace:077777\nkdb_debug:0377\n"));
  const ksetest::RunResult traced = Run({"-c", "100"}, input, "tsqlr:*:db2a\n");
  EXPECT_EQ(traced.out, quiet.out) << traced.err;
  EXPECT_EQ(traced.status, 1);
  EXPECT_GT(traced.err.size(), quiet.err.size() + 1000) << traced.err;
}

// A failed statement is named on standard error by its file and line
// ("sqlrun:<file>:<line>: " and the ERROR line standard output gets too),
// standard input as "<stdin>"; "|" comments and blank lines count as lines,
// and the statements of one line share its number.
TEST_F(SqlRun, ErrorsNameTheirFileAndLine) {
  const std::string file = inst_->path("statements.sql");
  ASSERT_TRUE(ksetest::write_file(file,
                                  "select k from tsqlr001 where k = 1\n"
                                  "| a comment\n"
                                  "select nope from tsqlr001\n"
                                  "\n"
                                  "select k from tsqlr001 where k = 2; select k from tsqlr001 where\n"));
  const ksetest::RunResult r =
      Run({"-c", "100", file, "-"}, "select k from tsqlr001 where k = 3\nselect k from\n", "tsqlr:*:db2a\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"1", "ERROR", "2", "ERROR", "3", "ERROR"})) << r.out;
  std::vector<std::string> errors;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);)
    if (line.rfind("ERROR ", 0) == 0) errors.push_back(line);
  ASSERT_EQ(errors.size(), 3u) << r.out;
  EXPECT_EQ(r.err, "sqlrun:" + file + ":3: " + errors[0] + "\n" + "sqlrun:" + file + ":5: " + errors[1] + "\n" +
                       "sqlrun:<stdin>:2: " + errors[2] + "\n");
}

// \q alone on a line ends the input: nothing after it runs, of that input
// or of a later file; the status is that of the statements that ran.
TEST_F(SqlRun, BackslashQEndsTheInput) {
  const std::string later = inst_->path("later.sql");
  ASSERT_TRUE(ksetest::write_file(later, "select k from tsqlr001 where k = 2\n"));
  const ksetest::RunResult r = Run({"-c", "100", "-", later},
                                   "select k from tsqlr001 where k = 1\n  \\q \nselect nope from tsqlr001\n",
                                   "tsqlr:*:db2a\n");
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// --help and -h print the usage on standard output and run nothing; a bad
// option says what is wrong and gives the same usage on standard error.
TEST_F(SqlRun, HelpPrintsTheUsageAndABadOptionFails) {
  const ksetest::RunResult help = Run({"--help"}, "select k from tsqlr001\n", "tsqlr:*:db2a\n");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: sqlrun [-c company] [-b bind-file] [-r rows] [-v :name=type:value]... [file...]\n", 0),
            0u)
      << help.out;
  for (const char* option : {"-c company", "-b bind-file", "-r rows", "-v :name=type:value", "--help", "\\q"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"-h"}, 0, help.out, ""},
      {{"--bogus"}, 2, "", "sqlrun: unknown option '--bogus'\n" + help.out},
      {{"-x", "-c", "100"}, 2, "", "sqlrun: unknown option '-x'\n" + help.out},
      {{"-c"}, 2, "", "sqlrun: option -c needs a value\n" + help.out},
  };
  for (const auto& c : cases) {
    const ksetest::RunResult r = Run(c.args, "select k from tsqlr001\n", "tsqlr:*:db2a\n");
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

// A statement runs as soon as its line is read: its rows come out before
// the next line is written.
TEST_F(SqlRun, EachLineRunsAsSoonAsItArrives) {
  ksetest::Child c({ksetest::binary_dir() + "/bin/sqlrun", "-c", "100"}, Options("tsqlr:*:db2a\n"));
  ASSERT_TRUE(c.write_input("select k from tsqlr001 where k = 1\n"));
  EXPECT_EQ(c.read_line(30000), "1") << c.err();
  ASSERT_TRUE(c.write_input("select k from tsqlr001 where k = 2\n"));
  EXPECT_EQ(c.read_line(30000), "2") << c.err();
  c.close_input();
  EXPECT_EQ(c.wait(60), 0) << c.err();
}

// A program on a pseudo-terminal: what it writes there, read as it comes,
// and the keys typed at it.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& argv, const ksetest::RunOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      if (std::none_of(options.env.begin(), options.env.end(), [&](const std::string& o) { return o.rfind(name, 0) == 0; }))
        env.push_back(entry);
    }
    env.insert(env.end(), options.env.begin(), options.env.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 200;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Waits until `text` appears in what was written from *from on; *from
  // then points past it.
  bool Expect(const std::string& text, size_t* from, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      const size_t at = seen_.find(text, *from);
      if (at != std::string::npos) {
        *from = at + text.size();
        return true;
      }
      if (!Pump(end)) return false;
    }
  }
  void Type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
  // The exit status once it ended (-1 after `seconds`); the rest of what it wrote is read.
  int Wait(int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Pump(end)) {
    }
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) return -1;
      usleep(10000);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& Seen() const { return seen_; }

 private:
  // Reads what is there within the time left; false at its end or the
  // program's (the terminal closed).
  bool Pump(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int master_ = -1;
  std::string seen_;
};

// On a terminal sqlrun prompts for each line and runs it at once: the rows
// and the next prompt come before anything more is typed; a failed
// statement shows once, with its line; the line editor keeps the history
// (^P brings the last line back); \q ends it.
TEST_F(SqlRun, OnATerminalEachLineIsPromptedForAndRunAtOnce) {
  Terminal t({ksetest::binary_dir() + "/bin/sqlrun", "-c", "100"},
             Options("tsqlr:*:db2a\n", {"TERM=dumb", "INPUTRC=/dev/null"}));
  size_t at = 0;
  ASSERT_TRUE(t.Expect("sqlrun> ", &at)) << t.Seen();
  t.Type("select k from tsqlr001 where k < 3 order by k\r");
  ASSERT_TRUE(t.Expect("order by k\r\n1\r\n2\r\nsqlrun> ", &at)) << t.Seen();
  t.Type("select nope from tsqlr001\r");
  ASSERT_TRUE(t.Expect("from tsqlr001\r\nsqlrun:<stdin>:2: ERROR ", &at)) << t.Seen();
  ASSERT_TRUE(t.Expect("sqlrun> ", &at)) << t.Seen();
  t.Type("\x10\r");
  ASSERT_TRUE(t.Expect("select nope from tsqlr001", &at)) << t.Seen();
  ASSERT_TRUE(t.Expect("sqlrun:<stdin>:3: ERROR ", &at)) << t.Seen();
  ASSERT_TRUE(t.Expect("sqlrun> ", &at)) << t.Seen();
  t.Type("\\q\r");
  EXPECT_EQ(t.Wait(), 1) << t.Seen();
  EXPECT_EQ(t.Seen().find("\nERROR "), std::string::npos) << t.Seen();
}

}  // namespace

namespace {

// A driver that goes away in the middle of a result set ends the
// statement with an error line and sqlrun with status 1; it does not hang.
TEST_F(SqlRun, ADriverGoneInMidFetchFailsTheStatement) {
  for (const char* n : {"3", "4"}) {
    ASSERT_TRUE(inst_->write("script", std::string("10.") + n + " hangup\n"));
    ksetest::RunResult r = Run({"-c", "100"}, "select k from tsqlr001 hint buffer 2 rows\nselect k from tsqlr002\n",
                               "tsqlr:*:db2a\n", {"DBDRV_SCRIPT=" + inst_->path("script")});
    EXPECT_EQ(r.status, 1) << n << r.out << r.err;
    EXPECT_EQ(r.out.rfind("1\n2\n", 0), 0u) << n << r.out;  // the rows before the end
    EXPECT_NE(r.err.find("sqlrun: the connection to a database driver ended while running: select k from tsqlr001 "
                         "hint buffer 2 rows\n"),
              std::string::npos)
        << n << r.err;
  }
}

}  // namespace

namespace {

// The rows a select's fetch packets ask for (in the transcript's requests
// the Fetch item 17 is "0711", then "0003" and the count as four bytes, low
// byte first): sqlrun's 1000 unless -r says otherwise,
// the client's rds_full (5) with -r 0, and a statement's BUFFER hint over
// either. Every row arrives whatever the packets ask for.
TEST_F(SqlRun, RowsPerFetchPacketFollowTheOptionAndTheHint) {
  struct {
    std::vector<std::string> args;
    const char* statement;
    const char* asked;  // the rows wanted, as the transcript shows them
  } cases[] = {
      {{}, "select k from tsqlr001 order by k", "e8030000"},
      {{"-r", "3"}, "select k from tsqlr001 order by k", "03000000"},
      {{"-r", "0"}, "select k from tsqlr001 order by k", "05000000"},
      {{}, "select k from tsqlr001 order by k hint buffer 2 rows", "02000000"},
      {{"-r", "3"}, "select k from tsqlr001 where a <> 'buffer' order by k HINT Buffer 2 Rows", "02000000"},
      {{}, "select k from tsqlr001 where a <> 'buffer' order by k", "e8030000"},
  };
  const std::regex fetch("07110003([0-9a-f]{8})");
  for (const auto& c : cases) {
    const std::string transcript = inst_->path("transcript");
    std::remove(transcript.c_str());
    std::vector<std::string> args = {"-c", "100"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ksetest::RunResult r = Run(args, std::string(c.statement) + "\n", "tsqlr:*:db2a\n", {"DBDRV_TRANSCRIPT=" + transcript});
    EXPECT_EQ(r.status, 0) << c.statement << r.err;
    EXPECT_EQ(r.out, std::string("1\n2\n3\n") + (std::strstr(c.statement, "<>") ? "" : "4\n") + "5\n6\n7\n")
        << c.statement;
    const std::string text = ksetest::read_file(transcript);
    std::set<std::string> asked;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("->", 0) != 0) continue;
      for (std::sregex_iterator m(line.begin(), line.end(), fetch), end; m != end; ++m) asked.insert((*m)[1]);
    }
    EXPECT_EQ(asked, std::set<std::string>{c.asked}) << c.statement << "\n" << text;
  }
}

}  // namespace

namespace {

// Index hints over the two indexes of tsqlr001 reach the driver in the
// table's fetch ([1002], the count and the numbers as bs1 items, then the
// order); a number past the last index and a second hint on one table fail.
TEST_F(SqlRun, IndexHintsOverTwoIndexes) {
  const std::string transcript = inst_->path("transcript");
  ksetest::RunResult r = Run({"-c", "100"},
                             "select k from tsqlr001 where k < 3 order by k hint use index 2, 1 on tsqlr001 desc\n"
                             "select k from tsqlr001 hint use index 3 on tsqlr001 asc\n"
                             "select k from tsqlr001 hint use index 2 on tsqlr001 asc and use index 1 on tsqlr001 asc\n",
                             "tsqlr:*:db2a\n", {"DBDRV_TRANSCRIPT=" + transcript});
  EXPECT_EQ(r.out,
            "1\n2\nERROR 42I44 302 Invalid index number 3 for table 'tsqlr001'\n"
            "ERROR 42I45 302 Multiple index hints specified on table 'tsqlr001'\n");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(ksetest::read_file(transcript).find("07ea03010201020101"), std::string::npos)
      << ksetest::read_file(transcript);
}

}  // namespace

namespace {

// Set-oriented deletes and updates against the reference modes of the
// dictionary, with reference checking on: tsqlr003.c refers to tsqlr002
// with a checked mode, tsqlr001.b with an unchecked one. The refused ones
// change nothing; the allowed ones change what SQLite changes.
TEST_F(SqlRun, DeletesAndUpdatesFollowTheReferenceModes) {
  ksetest::RunResult r = Run({"-c", "100"},
                             "delete from tsqlr002 where b = 3\n"
                             "update tsqlr003 set c = 2 where k = 1\n"
                             "update tsqlr003 set k = 9 where k = 1\n"
                             "update tsqlr001 set b = 2 where k = 1\n"
                             "update tsqlr002 set name = 'drei' where b = 3\n"
                             "delete from tsqlr003 where c = 3\n"
                             "select b, name from tsqlr002 order by b\n"
                             "select k, c from tsqlr003 order by k\n"
                             "select k, b from tsqlr001 where k < 3 order by k\n",
                             "tsqlr:*:db2a\n");
  std::string expected =
      "ERROR 42I65 302 Table 'tsqlr002' has child tables\n"
      "ERROR 42I68 302 Update on foreign key column 'c'\n"
      "ERROR 42I67 302 Update on primary key column 'k'\n";
  for (const char* sql : {"update tsqlr001_100 set b = 2 where k = 1", "update tsqlr002_100 set name = 'drei' where b = 3",
                          "delete from tsqlr003_100 where c = 3", "select b, name from tsqlr002_100 order by b",
                          "select k, c from tsqlr003_100 order by k", "select k, b from tsqlr001_100 where k < 3 order by k"})
    for (const std::string& line : Sqlite(sql)) expected += line + "\n";
  EXPECT_EQ(r.out, expected) << r.err;
  EXPECT_EQ(r.status, 1);
}

}  // namespace

namespace {

// A driver of the sample installation on the test cluster: its name, the
// schema of its tables, and the database and login psql uses there.
struct ClusterDriver {
  const char* name;
  const char* schema;
  const char* database;
  const char* login;
};
constexpr ClusterDriver kUdb5Driver{"udb5", "kgrp", "kgrp", "kelo"};
constexpr ClusterDriver kSqs7Driver{"sqs7", "dbo", "mgrp", "mgrp"};

// sqlrun through udb5_drv on the test cluster: a sample installation with
// every table in udb5_drv, the rows of Tables() put into PostgreSQL by
// psql; each statement prints what psql -At gives for the same query
// written by hand on the same tables (reals equal as numbers).
class SqlRunUdb5 : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ksetest::pg_cluster().ok) << ksetest::pg_cluster().error;
    ASSERT_TRUE(ksetest::make_sample_installation(root(), &error, driver_->name)) << error;
    ASSERT_TRUE(WriteCascadingDictionaries(root()));
  }
  std::string root() const { return work_.path() + "/kse"; }
  // The PostgreSQL table of a fixture table and company.
  static std::string PgTable(const std::string& name, int company) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%03d", company);
    return std::string(driver_->schema) + ".t" + name + suffix;
  }
  // psql in the driver's database as its login.
  static std::string PsqlAs(const std::string& sql, int* status) {
    if (driver_ == &kUdb5Driver) return ksetest::psql(sql, status, "kelo");
    return ksetest::psql("\\c " + std::string(driver_->database) + "\n" + sql, status, driver_->login);
  }
  static inline const ClusterDriver* driver_ = &kUdb5Driver;
  // The tables of Tables() as the driver names them, made again with their
  // rows (array elements in columns of their own).
  static void MakeTables(int company_offset = 0) {
    std::string sql;
    for (const Table& t : Tables()) {
      const std::string name = PgTable(t.name, t.company + company_offset);
      sql += "DROP TABLE IF EXISTS " + name + ";\nCREATE TABLE " + name + " (";
      for (size_t c = 0; c < t.columns.size(); ++c) {
        const std::string type = t.columns[c].second, column = std::string("t_") + t.columns[c].first;
        if (c) sql += ", ";
        if (type == "integer[3]") sql += column + "_1 INTEGER, " + column + "_2 INTEGER, " + column + "_3 INTEGER";
        else if (type == "string") sql += column + " CHAR(30)";
        else if (type == "real") sql += column + " DOUBLE PRECISION";
        else sql += column + " " + type;
      }
      sql += ");\n";
      for (const auto& row : t.rows) {
        sql += "INSERT INTO " + name + " VALUES (";
        for (size_t c = 0; c < row.size(); ++c) {
          std::string v = row[c];
          if (t.columns[c].second == std::string("integer[3]"))
            v = v == "NULL" ? "NULL, NULL, NULL" : std::regex_replace(v.substr(1, v.size() - 2), std::regex(","), ", ");
          sql += (c ? ", " : "") + v;
        }
        sql += ");\n";
      }
    }
    int status = 0;
    const std::string out = PsqlAs(sql, &status);
    ASSERT_EQ(status, 0) << sql << out;
  }
  // psql's rows of each statement as sqlrun prints them: "ROWS n" from a
  // data-changing statement's count, NULL as \N, texts without trailing
  // blanks and with backslashes doubled, reals in sqlrun's shortest form.
  static std::vector<std::string> Psql(const std::vector<std::string>& statements) {
    std::string sql = "\\pset null '<null>'\n";
    for (std::string s : statements) {
      // the statements name the tables in the DB2 driver's schema
      s = std::regex_replace(s, std::regex("kgrp\\."), std::string(driver_->schema) + ".");
      const bool changes = s.rfind("UPDATE", 0) == 0 || s.rfind("DELETE", 0) == 0;
      sql += (changes ? "WITH u AS (" + s + " RETURNING 1) SELECT 'ROWS ' || count(*) FROM u" : s) + ";\n";
    }
    int status = 0;
    const std::string out = PsqlAs(sql, &status);
    EXPECT_EQ(status, 0) << sql << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      std::string printed;
      size_t at = 0;
      for (bool first = true;; first = false) {
        const size_t bar = line.find('|', at);
        const std::string field = line.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        char* end = nullptr;
        const double real = std::strtod(field.c_str(), &end);
        if (!first) printed += "|";
        if (field == "<null>") printed += "\\N";
        else if (!field.empty() && *end == '\0' && field.find_first_of(".e") != std::string::npos)
          printed += sqlrun::Real(real);
        else printed += std::regex_replace(sqlrun::Field(field.data(), field.size()), std::regex("<null>"), "\\N");
        if (bar == std::string::npos) break;
        at = bar + 1;
      }
      lines.push_back(printed);
    }
    return lines;
  }
  ksetest::RunOptions Options() const {
    ksetest::RunOptions o;
    o.env = {"KSE=" + root(), "KSE_TMP=" + root() + "/tmp", "KSE_LOG=" + root() + "/log", "TZ=UTC",
             "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0"};
    o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "DEBUG_LEVEL"};
    o.timeout_seconds = 120;
    return o;
  }
  ksetest::RunResult Run(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = {ksetest::bin_path("sqlrun")};
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunOptions o = Options();
    o.input = input;
    return ksetest::run_program(argv, o);
  }
  // The statement files of StatementFilesPrintWhatPsqlGives on the
  // driver's tables.
  void StatementFiles();
  // The driver leaves' case files on the driver's tables.
  void LeavesCaseFiles();
  ksetest::TempDir work_{"sqlrun_udb5"};
};

// The same on sqs7_drv: the tables in the group's database "mgrp".
class SqlRunSqs7 : public SqlRunUdb5 {
 protected:
  void SetUp() override {
    driver_ = &kSqs7Driver;
    SqlRunUdb5::SetUp();
  }
  void TearDown() override { driver_ = &kUdb5Driver; }
};

TEST_F(SqlRunUdb5, StatementFilesPrintWhatPsqlGives) { StatementFiles(); }
TEST_F(SqlRunSqs7, StatementFilesPrintWhatPsqlGives) { StatementFiles(); }

void SqlRunUdb5::StatementFiles() {
  const RunCase cases[] = {
      {"every column, nulls, reals, dates, text",
       {{"select k, a, b, c, d from tsqlr001 order by k",
         "SELECT t_k, t_a, t_b, t_c, t_d FROM kgrp.ttsqlr001100 ORDER BY t_k"}}},
      {"join",
       {{"select x.k, y.name from tsqlr001 x, tsqlr002 y where x.b = y.b order by x.k",
         "SELECT x.t_k, y.t_name FROM kgrp.ttsqlr001100 x, kgrp.ttsqlr002100 y WHERE x.t_b = y.t_b ORDER BY x.t_k"}}},
      {"refers to",
       {{"select tsqlr001.k, tsqlr002.name from tsqlr001, tsqlr002 where tsqlr001.b refers to tsqlr002 order by "
         "tsqlr001.k",
         "SELECT x.t_k, y.t_name FROM kgrp.ttsqlr001100 x LEFT JOIN kgrp.ttsqlr002100 y ON x.t_b = y.t_b ORDER BY "
         "x.t_k"}}},
      {"grouping",
       {{"select b, count(*), sum(c), min(a) from tsqlr001 group by b order by b",
         "SELECT t_b, count(*), sum(t_c), min(t_a) FROM kgrp.ttsqlr001100 GROUP BY t_b ORDER BY t_b"}}},
      {"sorting",
       {{"select a, k from tsqlr001 order by a desc, k",
         "SELECT t_a, t_k FROM kgrp.ttsqlr001100 ORDER BY t_a DESC, t_k"}}},
      {"subquery",
       {{"select k from tsqlr001 where b in (select b from tsqlr002 where b > 1) order by k",
         "SELECT t_k FROM kgrp.ttsqlr001100 WHERE t_b IN (SELECT t_b FROM kgrp.ttsqlr002100 WHERE t_b > 1) ORDER BY "
         "t_k"}}},
      {"company numbers",
       {{"select k, a from tsqlr001 where _compnr = 200 order by k",
         "SELECT t_k, t_a FROM kgrp.ttsqlr001200 ORDER BY t_k"}}},
      {"updates and deletes",
       {{"update tsqlr001 set a = 'zz' where b = 2", "UPDATE kgrp.ttsqlr001100 SET t_a = 'zz' WHERE t_b = 2"},
        {"update tsqlr001 set a = 'zz' where b = 77", "UPDATE kgrp.ttsqlr001100 SET t_a = 'zz' WHERE t_b = 77"},
        {"delete from tsqlr001 where c > 50", "DELETE FROM kgrp.ttsqlr001100 WHERE t_c > 50"},
        {"select k, a from tsqlr001 order by k", "SELECT t_k, t_a FROM kgrp.ttsqlr001100 ORDER BY t_k"}}},
      {"strings compare blank-padded",
       {{"select k from tsqlr001 where a = 'apple   ' order by k",
         "SELECT t_k FROM kgrp.ttsqlr001100 WHERE t_a = 'apple' ORDER BY t_k"},
        {"select k from tsqlr001 where a between 'fig ' and 'kiwi  ' order by k",
         "SELECT t_k FROM kgrp.ttsqlr001100 WHERE t_a BETWEEN 'fig' AND 'kiwi' ORDER BY t_k"}}},
      {"index hints",
       {{"select k, a from tsqlr001 order by k hint use index 2, 1 on tsqlr001 desc",
         "SELECT t_k, t_a FROM kgrp.ttsqlr001100 ORDER BY t_k"}}},
      {"array columns",
       {{"select k, arr from tsqlr003 order by k",
         "SELECT t_k, concat_ws(',', coalesce(t_arr_1::text, '<null>'), coalesce(t_arr_2::text, '<null>'), "
         "coalesce(t_arr_3::text, '<null>')) FROM kgrp.ttsqlr003100 ORDER BY t_k"}}},
      {"failing statements go on with the next",
       {{"select nope from tsqlr001", nullptr},
        {"select k from tsqlr001 where k = 1", "SELECT t_k FROM kgrp.ttsqlr001100 WHERE t_k = 1"}}},
  };
  // every table in one driver, and tsqlr002 and tsqlr003 in a second one
  // (joins over both then run in sqlrun's engine)
  ASSERT_TRUE(ksetest::write_file(root() + "/lib/ipc_info", ksetest::read_file(root() + "/lib/ipc_info") +
                                                              "db2b P ${KSE_BIN}/" + driver_->name + "_drv\n"));
  std::vector<Expectation> expected;  // psql's, the same under both table definitions
  for (const char* tabledef : {"*:*:db2drv\n", "tsqlr002:*:db2b\ntsqlr003:*:db2b\n*:*:db2drv\n"}) {
    ASSERT_TRUE(ksetest::write_file(root() + "/lib/tabledef6.2", tabledef));
    for (size_t i = 0; i < std::size(cases); ++i) {
      const RunCase& c = cases[i];
      // psql's lines, one statement after the other on fresh tables (each
      // commits, as sqlrun's do for the next statement), asked once; then
      // the same fresh tables for sqlrun under each table definition
      if (expected.size() == i) {
        MakeTables();
        expected.push_back(Expect(c, [](const char* sql) { return Psql({sql}); }));
      }
      const Expectation& e = expected[i];
      MakeTables();
      const ksetest::RunResult r = Run({"-c", "100"}, e.input);
      EXPECT_EQ(Lines(r.out), e.lines) << c.what << " with " << tabledef << r.err << r.out;
      EXPECT_EQ(r.status, e.failing ? 1 : 0) << c.what << r.err;
    }
  }
}

}  // namespace

namespace {

// The processes whose parent is pid (from /proc/<n>/stat).
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ksetest::read_file(entry.path().string() + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid)
      children.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return children;
}

// udb5_drv killed while sqlrun fetches a long result two rows at a time
// (sqlrun held in its output, which the test stops reading): the rows
// before stay, the statement ends with the message and sqlrun with 1.
TEST_F(SqlRunUdb5, ADriverKilledInMidFetchEndsSqlrun) {
  int status = 0;
  const std::string table = PgTable("tsqlr002", 300);
  const std::string out = ksetest::psql("DROP TABLE IF EXISTS " + table + ";\nCREATE TABLE " + table +
                                            " (t_b INTEGER, t_name CHAR(30));\nINSERT INTO " + table +
                                            " SELECT g, 'n' FROM generate_series(1, 50000) g;\n",
                                        &status, "kelo");
  ASSERT_EQ(status, 0) << out;
  ksetest::Child sqlrun({ksetest::bin_path("sqlrun"), "-c", "300"}, Options());
  ASSERT_TRUE(sqlrun.started());
  const std::string statement = "select b from tsqlr002 order by b hint buffer 2 rows";
  ASSERT_TRUE(sqlrun.write_input(statement + "\nselect b from tsqlr002\n"));
  sqlrun.close_input();
  ASSERT_EQ(sqlrun.read_line(60000), "1") << sqlrun.err();
  std::vector<pid_t> drivers;
  ASSERT_TRUE(ksetest::eventually([&] { return !(drivers = ChildrenOf(sqlrun.pid())).empty(); }));
  for (pid_t driver : drivers) ASSERT_EQ(kill(driver, SIGKILL), 0);
  EXPECT_EQ(sqlrun.wait(60), 1) << sqlrun.err();
  EXPECT_EQ(sqlrun.out().rfind("1\n2\n3\n", 0), 0u);
  EXPECT_EQ(sqlrun.out().find("50000\n"), std::string::npos);
  EXPECT_NE(sqlrun.err().find("sqlrun: the connection to a database driver ended while running: " + statement + "\n"),
            std::string::npos)
      << sqlrun.err();
  ksetest::psql("DROP TABLE IF EXISTS " + table, nullptr, "kelo");
}

}  // namespace

namespace {

// A condition of the driver leaves' case files (and(..), eq(x, y), ...,
// list(..), $n) in the engine's SQL: row values in braces, host values as
// parameters :p<n>.
class CaseCondition {
 public:
  explicit CaseCondition(const std::string& text) : t_(text) {}
  std::string Sql() {
    const std::string f = Word();
    Expect('(');
    std::string sql;
    if (f == "and" || f == "or") {
      sql = "(" + Sql();
      while (Accept(',')) sql += " " + f + " " + Sql();
      sql += ")";
    } else if (f == "not") {
      sql = "not (" + Sql() + ")";
    } else if (f == "between") {
      const std::string v = Values(), lo = (Expect(','), Values()), hi = (Expect(','), Values());
      sql = v + " between " + lo + " and " + hi;
    } else if (f == "in") {
      const std::string v = Value();
      Expect(',');
      sql = v + " in " + Values("(", ")");
    } else if (f == "like") {
      const std::string v = Value();
      Expect(',');
      sql = v + " like " + Value();
    } else {
      static const std::map<std::string, std::string> ops = {{"eq", "="}, {"ne", "<>"}, {"lt", "<"},
                                                             {"gt", ">"}, {"le", "<="}, {"ge", ">="}};
      EXPECT_TRUE(ops.count(f)) << f;
      const std::string a = Values();
      Expect(',');
      sql = a + " " + ops.at(f) + " " + Values();
    }
    Expect(')');
    return sql;
  }

 private:
  std::string Values(const char* open = "{", const char* close = "}") {
    Skip();
    if (t_.compare(at_, 5, "list(") != 0) return Value();
    at_ += 5;
    std::string sql = std::string(open) + Value();
    while (Accept(',')) sql += ", " + Value();
    Expect(')');
    return sql + close;
  }
  std::string Value() {
    Skip();
    if (t_[at_] == '\'') {
      const size_t end = t_.find('\'', at_ + 1);
      const std::string v = t_.substr(at_, end - at_ + 1);
      at_ = end + 1;
      return v;
    }
    if (t_[at_] == '$') {
      ++at_;
      return ":p" + Word();
    }
    const std::string w = Word();
    static const std::map<std::string, std::string> ops = {{"add", "+"}, {"sub", "-"}, {"mul", "*"}, {"concat", "&"}};
    if (!ops.count(w)) return w;
    Expect('(');
    const std::string a = Value();
    Expect(',');
    const std::string b = Value();
    Expect(')');
    return "(" + a + " " + ops.at(w) + " " + b + ")";
  }
  std::string Word() {
    Skip();
    const size_t start = at_;
    while (at_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[at_])) || t_[at_] == '_' || t_[at_] == '.' ||
                               t_[at_] == '-'))
      ++at_;
    return t_.substr(start, at_ - start);
  }
  void Skip() {
    while (at_ < t_.size() && t_[at_] == ' ') ++at_;
  }
  bool Accept(char c) {
    Skip();
    if (at_ < t_.size() && t_[at_] == c) return ++at_, true;
    return false;
  }
  void Expect(char c) { EXPECT_TRUE(Accept(c)) << c << " at " << at_ << " of " << t_; }
  std::string t_;
  size_t at_ = 0;
};

std::vector<std::string> BarFields(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream in(line);
  for (std::string item; std::getline(in, item, '|');) {
    const size_t a = item.find_first_not_of(' '), b = item.find_last_not_of(' ');
    f.push_back(a == std::string::npos ? "" : item.substr(a, b - a + 1));
  }
  return f;
}

// The driver leaves' case files (test/cases/*.test beside the leaves) run
// as statements through sqlrun on udb5_drv and on sqs7_drv: each gives the rows psql
// gives for the WHERE written by hand, over the same 25 rows of tqa (here
// the fixture table tsqlr004, company 100).
TEST_F(SqlRunUdb5, TheLeavesCaseFilesGivePsqlsRows) { LeavesCaseFiles(); }
TEST_F(SqlRunSqs7, TheLeavesCaseFilesGivePsqlsRows) { LeavesCaseFiles(); }

void SqlRunUdb5::LeavesCaseFiles() {
  ASSERT_TRUE(dbc_fixture::write_dictionary_file(
      root(), "dtsqlr004",
      "F\n:NAME tsqlr004.k1\n:DOMA tcqty\nF\n:NAME tsqlr004.k2\n:DOMA tcqty\nF\n:NAME tsqlr004.a\n:DOMA tcqty\n"
      "F\n:NAME tsqlr004.b\n:DOMA tcqty\nF\n:NAME tsqlr004.s\n:DOMA tcdesc\nF\n:NAME tsqlr004.r\n:DOMA tcamnt\n"
      "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF tsqlr004.k1\n:KEYF tsqlr004.k2\n"));
  const std::string table = PgTable("tsqlr004", 100);
  int status = 0;
  const std::string made = PsqlAs(
      "DROP TABLE IF EXISTS " + table + ";\nCREATE TABLE " + table +
          " (t_k1 INTEGER, t_k2 INTEGER, t_a INTEGER, t_b INTEGER, t_s CHAR(30), t_r DOUBLE PRECISION);\n"
          "INSERT INTO " + table +
          " SELECT i / 5 + 3, i % 5 * 2, i % 3, i % 4, CASE WHEN i % 4 = 0 THEN NULL ELSE 's' || (i % 3) END, i * 0.5 "
          "FROM generate_series(0, 24) i;\n",
      &status);
  ASSERT_EQ(status, 0) << made;
  static const char* const names[] = {"k1", "k2", "a", "b", "s", "r"};
  std::ifstream in(std::string(KSE_SOURCE_DIR) + "/db/lib/sql/Server/QDB/test/cases/filters.test");
  ASSERT_TRUE(in.good());
  int cases = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = BarFields(line);
    ASSERT_GE(f.size(), 4u) << line;
    SCOPED_TRACE(f[0]);
    std::vector<std::string> args = {"-c", "100"};
    std::string hand = f[3];
    int n = 0;
    for (const std::string& v : BarFields(std::regex_replace(f[2], std::regex(","), "|"))) {
      if (v.empty()) continue;
      ++n;
      args.insert(args.end(), {"-v", ":p" + std::to_string(n) + "=integer:" + v});
      hand = std::regex_replace(hand, std::regex("\\$" + std::to_string(n) + "\\b"), v);
    }
    std::string ours, theirs;
    if (f.size() > 4 && !f[4].empty())
      for (const std::string& item : BarFields(std::regex_replace(f[4], std::regex(","), "|"))) {
        const std::string column = names[std::stoi(item)];
        const std::string desc = item.find("desc") != std::string::npos ? " desc" : "";
        ours += (ours.empty() ? " order by " : ", ") + column + desc;
        theirs += (theirs.empty() ? " ORDER BY " : ", ") + column + desc;
      }
    const std::string select =
        "select k1, k2, a, b, s, r from tsqlr004 where " + CaseCondition(f[1]).Sql() + ours;
    std::vector<std::string> expected =
        Psql({"WITH tqa AS (SELECT t_k1 k1, t_k2 k2, t_a a, t_b b, t_s s, t_r r FROM " + table +
              ") SELECT * FROM tqa WHERE " + hand + theirs});
    const ksetest::RunResult r = Run(args, select + "\n");
    std::vector<std::string> lines;
    std::istringstream out(r.out);
    for (std::string row; std::getline(out, row);) lines.push_back(row);
    if (ours.empty()) {
      std::sort(lines.begin(), lines.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(lines, expected) << select << "\n" << r.err;
    EXPECT_EQ(r.status, 0) << select << "\n" << r.err;
    EXPECT_FALSE(expected.empty()) << "a case that selects nothing shows little";
    ++cases;
  }
  EXPECT_GE(cases, 10);
  PsqlAs("DROP TABLE IF EXISTS " + table, nullptr);
}

}  // namespace

namespace {

// Reals in their shortest text that reads back as the same double (the
// exponent form only where it is shorter).
TEST(SqlRunFormat, RealsInTheirShortestForm) {
  const std::pair<double, const char*> cases[] = {
      {10, "10"},          {100, "100"},          {12, "12"},          {1e20, "1e+20"},    {1e15, "1e+15"},
      {0.1, "0.1"},        {-0.25, "-0.25"},      {1.5e-05, "1.5e-05"}, {0, "0"},           {100.125, "100.125"},
      {123456789012.0, "123456789012"}, {0.30000000000000004, "0.30000000000000004"}, {-1e300, "-1e+300"},
      {0.0001, "0.0001"},  {1e-05, "1e-05"},      {-0.0, "-0"},        {2.0 / 3, "0.6666666666666666"},
      {-1234.5, "-1234.5"}, {123456789012345.0, "123456789012345"}, {9007199254740992.0, "9007199254740992"},
      {1e16, "1e+16"},     {12345678901234568.0, "12345678901234568"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(sqlrun::Real(value), text) << value;
}

}  // namespace

namespace {

// A dictionary the driver refuses (tsqlr002's references ask for a
// reference counter, Refcntu, that the table has not) fails the statement
// with a text naming the table; the next statement runs.
TEST_F(SqlRunUdb5, ADictionaryTheDriverRefusesNamesItsTable) {
  for (const auto& [name, text] : {std::pair{"dtsqlr001", kT1}, std::pair{"dtsqlr002", kT2}, std::pair{"dtsqlr003", kT3}})
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(root(), name, text));
  MakeTables(300);  // companies 400 and 500
  const ksetest::RunResult r =
      Run({"-c", "400"}, "select x.k, y.name from tsqlr001 x, tsqlr002 y where x.b = y.b\nselect k from tsqlr001 where k = 1\n");
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string first = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(first.rfind("ERROR QP999 512 Sending the dictionaries of ", 0), 0u) << r.out;
  EXPECT_NE(first.find("tsqlr002"), std::string::npos) << r.out;
  EXPECT_NE(first.find(" to the driver failed (error 512)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(first.size()), "\n1\n");
}

}  // namespace
