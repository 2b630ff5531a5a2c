// Statement texts compiled into plans: the dialect's errors with their
// SQLSTATE, message and line; what the builder records (hints, retry
// clause, maximum rows, result columns, parameters); and plans run
// through the virtual tree's in-memory leaves against SQLite running a
// hand translation of each statement.
#include <random>

#include "db/lib/sql/Parser/sql_parsestmt.h"
#include "db/lib/sql/RowSource/sql_rsops.h"
#include "db/lib/sql/VTree/test/vtree_builders.h"

namespace {

using namespace vtt;

// SQLSTATE, message and position of what compiling text raises, or "".
std::string CompileError(const char* text, int mode = 0) {
  // Parsing and validation share one try block because a statement's first error can come from
  // either step. The syntax handler stands first: a syntax error is also an SQLException, and the
  // general handler would drop its position.
  try {
    auto stmt = SQLParse(text, mode);
    stmt->Validate();
  } catch (const SQLExSyntaxError& e) {
    // Gives for example "42I03 Unknown column 'c' @1". The number after the @ is a line of the
    // statement text, so an error found after one line break reads @2; some semantic errors report
    // 0.
    return std::string(e.GetSQLState()) + " " + e.GetMessageText() + " @" + std::to_string(e.GetPosition());
  } catch (const SQLException& e) {
    // An exception that is no syntax error offers only state and message here, so an expected text
    // for it must not end in an @ part.
    return std::string(e.GetSQLState()) + " " + e.GetMessageText();
  }
  // The empty string means that the text got through both the parse and the validation.
  return "";
}

using ParseTest = VTreeTest;

// Each entry holds one statement and the text CompileError must give for it. The statements rely
// on the dictionary's tsqlt001 and tsqlt002, where comb is a combined column of tsqlt001 and
// unknown in tsqlt002. No rows are needed, because nothing is run.
TEST_F(ParseTest, ErrorsWithStateMessageAndLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"select a from tsqlt002;", "42I00 Unexpected token ';' @1"},
      {"", "42I46 Unexpected end of statement @1"},
      {"select a from\n", "42I46 Unexpected end of statement @2"},
      {"select a from tsqlt002 with retry", "42I00 Unexpected token 'with' @1"},
      {"select a from tsqlt002 as set with 0 rows", "QP050 Invalid maximum rows value: 0 @1"},
      {"select a from tsqlt002 hint array size 0",
       "42I37 Invalid array size 0. Size must be greater than or equal to 1 @1"},
      {"select a from tsqlt002 hint buffer 0 rows",
       "42I39 Invalid buffer size 0. Size must be greater than or equal to 1 @1"},
      {"select a from tsqlt002 hint ordered and ordered", "42I41 Multiple ordered hints specified @1"},
      {"select a from tsqlt002 hint all rows and first rows", "42I34 Multiple row mode hints specified @1"},
      {"select a from tsqlt002 hint 'x' and 'y'", "42I40 Multiple string hints specified @1"},
      {"select a from tsqlt002 hint use index 1, 1, 1, 1,\n 1 on tsqlt002",
       "42I43 Maximum number of index hints per table (4) exceeded @2"},
      {"select a from tsqlt002 hint use index 3 on x", "42I07 Table 'x' does not appear in the FROM clause @1"},
      {"select a from tsqlt002 hint use index 3 on tsqlt002", "42I44 Invalid index number 3 for table 'tsqlt002' @1"},
      {"select a from tsqlt002 t hint use index 1 on t and use index 1 on t",
       "42I45 Multiple index hints specified on table 't' @1"},
      {"update tsqlt002 set b = 1 + 1", "42I00 Unexpected token '+' @1"},
      {"select a from tsqlt002 where b = 2147483648",
       "42I05 The value of the numeric literal '2147483648' is out of range @1"},
      {"select a from tsqlt002 where b = -a", "42I00 Unexpected token 'a' @1"},
      {"select a from tsqlt002 where b = a(1) = 'x'", "42I00 Unexpected token '=' @1"},
      {"select a from tsqlt002 where {a, b} in ({1, 2})", "42I00 Unexpected token '{' @1"},
      {"select a from tsqlt002 where b = ((select b from tsqlt002))", "42I00 Unexpected token 'select' @1"},
      {"select a from tsqlt002, tsqlt002", "42I01 Duplicate table name or alias name 'tsqlt002' @1"},
      {"select b from tsqlt002 x, tsqlt002 y", "42I02 Ambiguous column reference 'b' @0"},
      {"select c from tsqlt002", "42I03 Unknown column 'c' @1"},
      {"select a from\n nosuch", "42I04 Unknown table 'nosuch' @2"},
      {"select a from tsqlt002 where\n zz = 1", "42I03 Unknown column 'zz' @2"},
      {"select a from tsqlt002 group by b", "42I19 Column 'a' is not a grouping column @0"},
      {"select b from tsqlt002 having a > 'x'", "42I19 Column 'a' is not a grouping column @0"},
      {"select comb from tsqlt001 group by b having sum(comb) > 1",
       "42I20 Aggregate function on combined column 'comb' @0"},
      {"select a from tsqlt002 where sum(b) > 1",
       "42I21 Aggregate function applied to column 'b', which is not a column of a grouped table. @0"},
      {"select a from tsqlt002 where count(*) > 1", "42I21 COUNT(*) cannot be applied to a non grouped query' @0"},
      {"select a, b from tsqlt002 order by 3",
       "42I22 The ORDER BY number 3 is an invalid number. It must be greater than 0 and less than 2 @1"},
      {"select a, b from tsqlt002 order by 0",
       "42I22 The ORDER BY number 0 is an invalid number. It must be greater than 0 and less than 2 @1"},
      {"select a from tsqlt002 order by b", "42I23 ORDER BY column 'b' is not in SELECT clause @1"},
      {"select _compnr, a from tsqlt002 order by 1", "42I53 ORDER BY on _compnr column @1"},
      {"select a from tsqlt002 where b in (select b :x from tsqlt002)", "42I54 Select item bound in subquery: 'x' @1"},
      {"select a from tsqlt002 where b in (select _compnr from tsqlt002)",
       "42I55 _compnr in SELECT clause of subquery @1"},
      {"select a from tsqlt002 where b in (select b from tsqlt001 for update)",
       "42I56 Subquery table 'tsqlt001' selected for update @1"},
      {"select b, count(*) from tsqlt002 for update group by b",
       "42I57 Table 'tsqlt002' selected for update in grouped query @0"},
      {"select a from tsqlt002 where b in (select b from tsqlt002 group by b)", "42I69 GROUP BY clause in subquery @1"},
      {"select a", "42I60 FROM clause is missing @1"},
      {"select a from tsqlt002 where 1 refers to tsqlt001 path tsqlt001",
       "42I14 Invalid reference path element 'tsqlt001' @1"},
      {"select a from tsqlt002 where 'x' from tsqlt001 refers to tsqlt002",
       "42I70 Invalid reference from clause element 'tsqlt001' @1"},
      {"select x.a from tsqlt002 x, tsqlt002 y where {x.b, y.b} refers to tsqlt001",
       "42I13 Columns in combined reference operand cannot be of different tables. @1"},
      {"select x.a from tsqlt002 x where x.b refers to tsqlt001",
       "42I07 Table 'tsqlt001' does not appear in the FROM clause @1"},
      {"select x.a from tsqlt002 x, tsqlt001 where {1, x.b} refers to tsqlt001",
       "42I12 Combined reference operand must contain only constants or only columns @1"},
      {"select x.a from tsqlt002 x, tsqlt001 y where x.b refers to y and y.b refers to x",
       "42I17 Cycle in REFERS TO predicates @0"},
      {"select x.a from tsqlt002 x, tsqlt002 y, tsqlt001 where x.b refers to tsqlt001 and y.b refers to tsqlt001",
       "42I18 Table 'tsqlt001' is referred to by different tables @1"},
      {"select tsqlt001.a, count(*) from tsqlt001, tsqlt002 where tsqlt001.b refers to tsqlt002 unref clearunref "
       "group by tsqlt001.a",
       "42I59 CLEARUNREF used in grouped query @0"},
      {"delete from tsqlt001 where b refers to tsqlt002", ""},
      {"update tsqlt001 set a = 'x' where\n b = 1 and b refers to tsqlt002", ""},
      {"select a from tsqlt002 where 'x' from tsqlt001.b refers to tsqlt002 and b = 1 or a = 'y'",
       "42I15 REFERS TO predicate in OR"},
      {"select a from tsqlt002 where a + comb = 1", "42I03 Unknown column 'comb' @1"},
      {"select a from tsqlt001 where a + comb = 1", "42I10 Combined column 'comb' used in expression @1"},
      {"select a from tsqlt001 where comb(1) = 'x'",
       "42I09 Combined column 'comb' in indexing or substring expression @1"},
      {"select a from tsqlt001 where {comb} = {1}", "42I11 Combined column 'comb' used in combined @1"},
      {"select a from tsqlt001 where comb like 'x'", "42I08 Combined expression in LIKE predicate @1"},
      {"select a from tsqlt001 where comb in (1)", "42I26 Combined expression in IN predicate @1"},
      {"select a from tsqlt001 where b = (select a, b from tsqlt002)",
       "42I25 SELECT clause of subquery in comparison predicate contains more than 1 item @1"},
      {"select a from tsqlt001 where b in (select a, b from tsqlt002)",
       "42I25 Select clause of subquery in IN predicate contains more than 1 item @1"},
      {"select a from tsqlt001 where comb = (select b from tsqlt002)",
       "42I27 Combined expression compared to subquery result @1"},
      {"update tsqlt001 set comb = 1", "42I63 Combined column 'comb' used in SET clause @1"},
      {"update tsqlt001 set mode = tsbogus", "42I28 Unknown enum value 'tsbogus' @1"},
      {"select a from tsqlt001 where dat = date.to.num(2026, 2, 30)",
       "42I24 DATE.TO.NUM(2026,2,30) does not represent a valid date @1"},
      {"select a :x, comb :y from tsqlt001", "42I52 Result parameter defined on multi part combined column 'comb' @1"},
      {"select a from tsqlt001 where _compnr = 1 and _compnr = 2", "42I31"},
      {"select x.a from tsqlt001 x, tsqlt002 y where _compnr = 1", "42I02 Ambiguous column reference '_compnr' @1"},
      {"select a from tsqlt001 having _compnr = 1", "42I32 Compnr specification in HAVING clause @1"},
  };
  for (const Case& c : cases) {
    // Only as many characters are compared as the expected text has. "42I31" therefore pins the
    // SQLSTATE alone, while an entry that writes out message and position pins all of them. A new
    // entry should be as long as the part it means to check.
    std::string got = CompileError(c.text);
    EXPECT_EQ(got.substr(0, std::strlen(c.error)), c.error) << c.text;
  }
}

// The same delete is compiled with and without SQLPrepareTablesFromSelect to reach two different
// checks. The expected texts are compared in full here, not by prefix.
TEST_F(ParseTest, RefersToInDeleteAndUpdateAreRefused) {
  // In mode 0 the target must be listed as a table of the statement. A delete names just its own
  // table, so the lookup of tsqlt002 fails first with 42I07.
  EXPECT_EQ(CompileError("delete from tsqlt001 where b refers to tsqlt002"),
            "42I07 Table 'tsqlt002' does not appear in the FROM clause @1");
  // With the flag set, the missing table no longer stops the statement, and the rule that bars
  // REFERS TO from a DELETE is reached.
  EXPECT_EQ(CompileError("delete from tsqlt001 where b refers to tsqlt002", SQLPrepareTablesFromSelect),
            "42I61 REFERS TO predicate in WHERE clause of DELETE statement @1");
  EXPECT_EQ(CompileError("update tsqlt001 set a = 'x' where\n b refers to tsqlt002", SQLPrepareTablesFromSelect),
            "42I62 REFERS TO predicate in WHERE clause of UPDATE statement @2");
}

// The limit applies to depth, as counted by NestingLevel through the parents, and not to the
// number of subqueries in a statement. Both sides of the limit are tried: nine deep compiles, ten
// deep raises 42I58.
TEST_F(ParseTest, NestingOfSubqueries) {
  // The depth counts subqueries without the outer select. nested(1) gives "select a from tsqlt002
  // where b in (select b from tsqlt002 where b in (1))", so nested(9) holds ten queries in all.
  auto nested = [](int depth) {
    std::string text = "select a from tsqlt002 where b in ";
    for (int i = 0; i < depth; ++i) text += "(select b from tsqlt002 where b in ";
    text += "(1)";
    for (int i = 0; i < depth; ++i) text += ")";
    return text;
  };
  EXPECT_EQ(CompileError(nested(9).c_str()), "");
  // Nine deep they also run (the executor's scope holds ten queries).
  std::mt19937 rng(9);
  auto t2 = sqlrs_test::RandomTable("tsqlt002", {{"a", SQL_STRING, 30}, {"b", SQL_INTEGER}}, 3, 0, rng);
  // One row is forced to b = 1. The innermost list is (1), and each level only passes on values of
  // b that the level below returned, so without such a row the result could be empty.
  t2->rows[0][1] = sqlrs_test::Int(1);
  MemTables()["tsqlt002"] = t2;
  sqlrs_test::SQLite db;
  db.Load(*t2);
  auto stmt = SQLParse(nested(9).c_str(), 0);
  stmt->Validate();
  // Every level filters on b and returns b, so the nine subqueries reduce to the plain condition b
  // in (1), which SQLite runs instead. There is no ORDER BY, so both row sets are sorted before
  // they are compared.
  EXPECT_EQ(sqlrs_test::Sorted(sqlrs_test::Rows(SQLRowSource::OptimizeRS(stmt->GetRoot()->CreateRS()))),
            sqlrs_test::Sorted(db.Query("select a from tsqlt002 where b in (1)")));
  // Guards the comparison above, which would also hold if both sides returned no rows.
  EXPECT_FALSE(db.Query("select a from tsqlt002 where b in (1)").empty());
  EXPECT_EQ(CompileError(nested(10).c_str()), "42I58 Statement exceeds maximum number of subqueries: 9 @1");
  // Side by side, subqueries do not add up.
  std::string wide = "select a from tsqlt002 where b = 1";
  // Twelve subqueries are more than the limit of nine, but each has the outer select as its parent
  // and so stands at nesting level 2.
  for (int i = 0; i < 12; ++i) wide += " and b in (select b from tsqlt002)";
  EXPECT_EQ(CompileError(wide.c_str()), "");
}

// Three statements are parsed in turn into the same stmt variable. Pointers and references taken
// from one builder end with it when the next statement is assigned, so each group of checks must
// finish before the next parse.
TEST_F(ParseTest, WhatTheBuilderRecords) {
  auto stmt = SQLParse(
      "select a from tsqlt001 order by a desc with retry repeat last row as prepared set with 10 rows "
      "hint all rows and use index 1 on tsqlt001 desc",
      0);
  stmt->Validate();
  SQLVTRetryFilter* filter;
  std::vector<SQLRetrySpec>* specs;
  SQLRetryClauseType type;
  // The filter and the specs are handed out as pointers into the builder, not as copies; they stay
  // usable only while this stmt lives.
  stmt->GetRetrySpecs(&filter, &specs, &type);
  EXPECT_EQ(type, SQLRetryRepeatLastRow);
  // The fatal ASSERT forms are used before a pointer is followed or an element is read, so that a
  // failure ends the test instead of crashing it.
  ASSERT_NE(filter, nullptr);
  // One spec is kept for each sort key, and this statement sorts by a alone.
  ASSERT_EQ(specs->size(), 1u);
  EXPECT_NE(specs->front().parameter, nullptr);
  // AS PREPARED SET shows up in the tree as a prepare node at the root, above everything else the
  // statement built.
  EXPECT_NE(dynamic_cast<SQLVTPrepare*>(stmt->GetRoot()), nullptr);
  ASSERT_NE(stmt->GetMaxRows(), nullptr);
  EXPECT_EQ(stmt->GetMaxRows()->constant, 10);
  // The index hint names a table in the statement text but has to arrive at that table's leaf, so
  // it is read there and not from the builder's own hints.
  const SQLIndexHints* hints = stmt->GetTableReferences().front()->GetLeaf()->GetIndexHints();
  ASSERT_NE(hints, nullptr);
  ASSERT_EQ(hints->indexes.size(), 1u);
  EXPECT_EQ(hints->indexes[0], 1);
  EXPECT_EQ(hints->ordering, SQLNWTDescending);

  // :n of AS SET is an integer; one name written twice is one parameter,
  // typed after Validate.
  stmt = SQLParse("select a from tsqlt002 where b = :v or b > :v and a = :Name as set with :n rows", 0);
  stmt->Validate();
  auto& named = stmt->GetNamedParameters();
  // The text has four host variable marks but three names, since :v is written twice. Parameters
  // are listed in the order in which their names first appear: v, Name, n.
  ASSERT_EQ(named.size(), 3u);
  EXPECT_EQ(named[0].name, "v");
  // The tree uses the implementation side, and Validate carries its type over to the caller side.
  // Reading the caller's type before Validate would be too early.
  EXPECT_EQ(named[0].caller->GetType(), named[0].implementation->GetType());
  EXPECT_EQ(named[1].name, "Name");
  // The type comes from the other operand: :Name is compared with the string column a.
  EXPECT_EQ(named[1].caller->GetType(), SQL_STRING);
  EXPECT_EQ(named[2].name, "n");
  EXPECT_EQ(named[2].implementation->GetType(), SQL_INTEGER);
  // The row count is now a parameter, so the kind has to be looked at before either member is
  // used; constant has a meaning only for the other kind.
  EXPECT_EQ(stmt->GetMaxRows()->kind, SQLSetSize::Parameter);

  // A company-number predicate takes its table off the default parameter.
  stmt = SQLParse("select x.a from tsqlt002 x, tsqlt001 y where x._compnr = :c", 0);
  stmt->Validate();
  EXPECT_EQ(stmt->GetCompnrSpecs().size(), 1u);
  // Each of the two tables counts as one use of the default company number. The predicate on x
  // releases one of them, which leaves 2 - 1 = 1 for y.
  EXPECT_EQ(stmt->GetDefaultCompnrUseCount(), 1);
  EXPECT_EQ(stmt->GetNamedParameters()[0].implementation->GetType(), SQL_INTEGER);
  stmt = SQLParse("select a from tsqlt002 where _compnr = 5", 0);
  // The only table has its own company number, so the use count is back at 0. The getter then
  // returns null whether or not a parameter was created along the way. This is settled during the
  // parse, without Validate.
  EXPECT_EQ(stmt->GetDefaultCompnrParameter(), nullptr);
}

// Result columns are written as one line of text per statement, so that names, order, numbering
// and company-number columns are compared together. A star expands table by table, and each
// table's columns are followed by its company-number column.
TEST_F(ParseTest, ResultColumnsAndHiddenCount) {
  struct Case {
    const char* text;
    std::string columns;  // name:position, "#" for a company-number column
    bool hidden;
  } cases[] = {
      {"select * from tsqlt002 x, tsqlt002 y",
       "tsqlt002.a:0 tsqlt002.b:1 tsqlt002._compnr# tsqlt002.a:2 tsqlt002.b:3 tsqlt002._compnr#", false},
      {"select x.a, b :out from tsqlt002 x", "tsqlt002.a:0 out:1", false},
      {"select max(b) from tsqlt002 where b > 1", "?:0", true},
      {"select count(*), max(b) from tsqlt002", "?:0 ?:1", true},
      {"select count(b) from tsqlt002", "?:0", false},
      {"select b, max(a) from tsqlt002 group by b", "tsqlt002.b:0 ?:1", false},
      {"select _compnr :c, a from tsqlt002", "c# tsqlt002.a:0", false},
      {"select count(*) :n, tsqlt002.* from tsqlt002 group by a, b", "n:0 tsqlt002.a:1 tsqlt002.b:2 tsqlt002._compnr#",
       false},
  };
  for (const Case& c : cases) {
    auto stmt = SQLParse(c.text, 0);
    stmt->Validate();
    std::string got;
    for (const auto& r : stmt->GetResultColumns()) {
      if (!got.empty()) got += " ";
      // A set function without a host variable has no name and shows as "?". With one, as in
      // count(*) :n, the host variable's name is used, just as b :out appears as out.
      got += r->GetName() ? r->GetName() : "?";
      // Company-number columns have no place in the row and get "#" instead of a number. They use
      // up no number either: in "_compnr :c, a" the column a is still 0.
      got += r->IsOrdinary() ? ":" + std::to_string(r->GetColumn()) : "#";
    }
    EXPECT_EQ(got, c.columns) << c.text;
    // The flag is set for the ungrouped statements that contain max(b), even where count(*) is
    // selected as well. It stays off for count(b) alone and for the statements with GROUP BY.
    EXPECT_EQ(stmt->GetHiddenCountFlag() ? true : false, c.hidden) << c.text;
  }
  auto stmt = SQLParse("select max(b) from tsqlt002", 0);
  // max(b) takes column 0 and the added count takes column 1. The project list therefore has two
  // entries although the statement selects one item, and code that counts result columns must not
  // use the size of that list.
  EXPECT_EQ(stmt->GetCountStarColumnId(), 1);
  EXPECT_EQ(stmt->GetProjectList().size(), 2u);
}

TEST_F(ParseTest, UnrefModes) {
  struct Case {
    const char* text;
    SQLUnrefMode mode;
  } cases[] = {
      // tsqlt001.b refers to tsqlt002 with dictionary mode 2 ("1rc01").
      {"select tsqlt001.a from tsqlt001, tsqlt002 where tsqlt001.b refers to tsqlt002", SQLUnrefClearUnref},
      {"select tsqlt001.a from tsqlt001, tsqlt002 where tsqlt001.b refers to tsqlt002 unref setunref",
       SQLUnrefSetUnref},
      {"select tsqlt001.a from tsqlt001, tsqlt002 where tsqlt001.b refers to tsqlt002 unref clear", SQLUnrefClear},
      {"select tsqlt001.a from tsqlt001, tsqlt002 where tsqlt001.b refers to tsqlt002 unref clearunref",
       SQLUnrefClearUnref},
      {"select tsqlt001.a from tsqlt001, tsqlt002 where tsqlt001.b refers to tsqlt002 unref skip", SQLUnrefNone},
      {"select tsqlt002.a from tsqlt002 where :v refers to tsqlt002", SQLUnrefSetUnref},
      {"select tsqlt002.a from tsqlt002 where 1 from tsqlt001.b refers to tsqlt002", SQLUnrefClearUnref},
  };
  // An explicit UNREF clause wins over the dictionary. Without one, a column operand takes the
  // dictionary's mode for that column, and so does a constant that names a column in its FROM
  // part. A host variable without a FROM part has no column to look up and gets SQLUnrefSetUnref.
  for (const Case& c : cases) {
    auto stmt = SQLParse(c.text, 0);
    stmt->Validate();
    // The mode is kept at the table referred to, not at the operand's table, so the search is for
    // tsqlt002 in all cases. It appears once in each statement, which makes the match unambiguous.
    SQLTableReference* t = nullptr;
    for (const auto& r : stmt->GetTableReferences())
      if (std::strcmp(r->GetLeaf()->GetName(), "tsqlt002") == 0) t = r.get();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetUnrefMode(), c.mode) << c.text;
  }
  EXPECT_EQ(SQLGetUnrefModeFromDD("tsqlt001", "b", "tsqlt002"), SQLUnrefClearUnref);
  // Column a has no reference to tsqlt002 in the dictionary, and the lookup answers SQLUnrefNone
  // instead of raising an error.
  EXPECT_EQ(SQLGetUnrefModeFromDD("tsqlt001", "a", "tsqlt002"), SQLUnrefNone);
}

// An edge says that its first node has to come before its second. Where no edge decides, as in the
// first graph, the nodes keep their numeric order.
TEST_F(ParseTest, TopologicalOrder) {
  Graph none(3);
  EXPECT_EQ(none.TopSort(), (std::vector<int>{0, 1, 2}));
  Graph g(3);  // t3 refers to t1, t2 to t3
  // The edges are 2 before 0 and 1 before 2. Together they allow a single order: 1, 2, 0.
  g.AddEdge(2, 0);
  g.AddEdge(1, 2);
  EXPECT_EQ(g.TopSort(), (std::vector<int>{1, 2, 0}));
  // Closes the ring 0, 1, 2, 0. The same graph has already been sorted once, so marks left by that
  // run must not make the second sort pass over the cycle.
  g.AddEdge(0, 1);
  EXPECT_THROW(g.TopSort(), GraphExCycle);
}

TEST_F(ParseTest, WhereUsedReports) {
  // The handler is a plain function pointer, so the lambda cannot capture a local; a static list
  // is within its reach. Being static, it also keeps its contents between runs of the test and is
  // cleared first.
  static std::vector<std::string> heard;
  heard.clear();
  sqlWhereUsedHandler = [](const char* text, int kind) { heard.push_back(std::to_string(kind) + text); };
  auto stmt = SQLParse("select a from tsqlt001 where comb = {'x', 1} and _compnr = 3", 0);
  // The handler is global and would go on hearing about the statements of later tests, so it is
  // taken away right after the parse.
  sqlWhereUsedHandler = nullptr;
  std::string all;
  for (auto& h : heard) all += h + " ";
  // The digit is the kind: 2 for a table, 3 for a column. A combined column is reported under its
  // own name and then by its members a and b. The selected a comes last because the WHERE clause
  // is handled before the select list, and it is reported again although a was already heard.
  EXPECT_EQ(all, "2tsqlt001 3tsqlt001.comb 3tsqlt001.a 3tsqlt001.b 3tsqlt001._compnr 3tsqlt001.a ");
}

// ---- plans run against SQLite ------------------------------------------------------

std::shared_ptr<sqlrs_test::Table> Table001(std::mt19937& rng) {
  // The order of the columns matters, because column ids are positions: a is 0, dat is 4 and mode
  // is 6, as the update test below expects. The combined column comb is left out since it is made
  // up of a and b. The values depend on the state of the generator passed in.
  return sqlrs_test::RandomTable("tsqlt001",
                                 {{"a", SQL_STRING, 30},
                                  {"b", SQL_INTEGER},
                                  {"arr", SQL_INTEGER, 0, 5},
                                  {"amt", SQL_REAL},
                                  {"dat", SQL_DATE},
                                  {"ts", SQL_TIMESTAMP},
                                  {"mode", SQL_INTEGER}},
                                 40, 10, rng);
}

// Read each time ModeFetch makes a fetch. It must therefore be set before the row sources of a
// statement are created; a later change does not alter fetches already made with it.
sqlrs_test::DriverMode gMode;
// Stands in for the usual in-memory creator so that the same tables can be read under different
// driver modes. The creator is still called first, but its result is dropped and a fetch carrying
// gMode is returned. A table that is not in MemTables makes at() throw.
std::unique_ptr<SQLRSFetch> ModeFetch(const char* table, int physical, const SQLIndexHints* hints) {
  MemFetchCreator(table, physical, hints);
  return std::make_unique<sqlrs_test::MemFetch>(MemTables().at(table), gMode);
}

// Every statement is compiled, run and compared with SQLite over the same rows. The plans may
// differ between the three driver setups, but the rows must not.
TEST_F(ParseTest, StatementsRunAgainstSQLite) {
  // The fixed seed makes the data repeatable. Both tables draw from this one generator, so
  // changing the size or columns of the first also changes the contents of the second.
  std::mt19937 rng(67);
  auto t1 = Table001(rng);
  auto t2 = sqlrs_test::RandomTable("tsqlt002", {{"a", SQL_STRING, 30}, {"b", SQL_INTEGER}}, 30, 10, rng);
  MemTables()["tsqlt001"] = t1;
  MemTables()["tsqlt002"] = t2;
  sqlrs_test::SQLite db;
  db.Load(*t1);
  db.Load(*t2);
  struct Case {
    const char* text;
    const char* sqlite;
    // True only for statements with an ORDER BY; their rows are compared in sequence. Such a
    // statement has to settle the order of all rows that look different, or equally correct
    // results could disagree.
    bool ordered;
  } cases[] = {
      {"select a, b from tsqlt002 where b > 3", "select a, b from tsqlt002 where b > 3", false},
      {"select x.a, y.b from tsqlt002 x, tsqlt002 y where x.b = y.b and y.b > 2",
       "select x.a, y.b from tsqlt002 x, tsqlt002 y where x.b = y.b and y.b > 2", false},
      {"select b, count(*), min(a), sum(b) from tsqlt002 where b >= 0 group by b having count(*) > 1 order by 1",
       "select b, count(*), min(a), sum(b) from tsqlt002 where b >= 0 group by b having count(*) > 1 order by 1", true},
      {"select a, b from tsqlt002 x where b = (select max(b) from tsqlt002 y where y.a = x.a)",
       "select a, b from tsqlt002 x where b = (select max(b) from tsqlt002 y where y.a = x.a)", false},
      {"select a from tsqlt002 where b in (1, 2, 3) and not a like 'a.*'",
       "select a from tsqlt002 where b in (1, 2, 3) and not a like 'a%'", false},
      {"select a from tsqlt002 where exists (select b from tsqlt001 where tsqlt001.b = tsqlt002.b and amt > 0)",
       "select a from tsqlt002 where exists (select b from tsqlt001 where tsqlt001.b = tsqlt002.b and amt > 0)", false},
      // Precedence: OR weakest, then AND, then NOT; "5 -3" subtracts, "- 1" is a literal.
      {"select a, b from tsqlt002 where b = 1 or b = 2 and a = 'a'",
       "select a, b from tsqlt002 where b = 1 or (b = 2 and a = 'a')", false},
      {"select a, b from tsqlt002 where not b = 1 and a = 'b'",
       "select a, b from tsqlt002 where (not b = 1) and a = 'b'", false},
      {"select a, b from tsqlt002 where b = 5 -3 or b < - 1 + 2", "select a, b from tsqlt002 where b = 2 or b < 1",
       false},
      {"select a from tsqlt002 where a & 'x' & a = 'bxb' or b * 2 + 1 > 9",
       "select a from tsqlt002 where a || 'x' || a = 'bxb' or b * 2 + 1 > 9", false},
      {"select a from tsqlt002 where {b, a} = {3}", "select a from tsqlt002 where b = 3", false},
      {"select a, b from tsqlt002 where {b, a} between {2, 'a'} and {2, 'b'}",
       "select a, b from tsqlt002 where b = 2 and a between 'a' and 'b'", false},
      {"select a, b from tsqlt002 where {b, a} inrange {1, 'b'} and {5}",
       "select a, b from tsqlt002 where b between 1 and 5 and a >= 'b'", false},
      // An enumeration constant of the dictionary used as a value.
      {"select a, mode from tsqlt001 where mode = tsmode.tsslow or mode in (tsmode.tsfast)",
       "select a, mode from tsqlt001 where mode = 2 or mode in (1)", false},
      // Bounds with common leading constants, and bounds of unequal length.
      {"select a, b from tsqlt002 where {b, a} between {2, 'b'} and {2, 'b'}",
       "select a, b from tsqlt002 where b = 2 and a = 'b'", false},
      {"select a, b from tsqlt002 where {b, a} between {2} and {4, 'b'}",
       "select a, b from tsqlt002 where b >= 2 and (b < 4 or (b = 4 and a <= 'b'))", false},
      {"select a, b from tsqlt002 where {b, a} not between {1, 'a'} and {3, 'c'}",
       "select a, b from tsqlt002 where not ((b > 1 or (b = 1 and a >= 'a')) and (b < 3 or (b = 3 and a <= 'c')))",
       false},
      {"select a, b from tsqlt002 where {b, a} inrange {1, 'b'} and {5, 'c'}",
       "select a, b from tsqlt002 where b between 1 and 5 and a between 'b' and 'c'", false},
      {"select a, b from tsqlt002 where {b} inrange {1, 'b'} and {5}",
       "select a, b from tsqlt002 where b between 1 and 5", false},
      {"select a, b from tsqlt002 where {b, a} #> {2, 'b'}", "select a, b from tsqlt002 where b > 2 and a > 'b'",
       false},
      {"select a, b from tsqlt002 where a(2) = 'b'", "select a, b from tsqlt002 where substr(a, 2) = 'b'", false},
      {"select a, b from tsqlt002 where 'abc'(b; 1) = 'b'", "select a, b from tsqlt002 where substr('abc', b, 1) = 'b'",
       false},
      // REFERS TO: the left outer join, and with UNREF SKIP the inner join.
      {"select tsqlt001.a, tsqlt002.a from tsqlt001, tsqlt002 where tsqlt001.b refers to tsqlt002",
       "select t1.a, t2.a from tsqlt001 t1 left join tsqlt002 t2 on t1.b = t2.b", false},
      {"select tsqlt002.a, tsqlt001.amt from tsqlt002, tsqlt001 where tsqlt001.b refers to tsqlt002 and tsqlt001.amt > "
       "0",
       "select t2.a, t1.amt from tsqlt001 t1 left join tsqlt002 t2 on t1.b = t2.b where t1.amt > 0", false},
      {"select tsqlt001.a, tsqlt002.a from tsqlt001, tsqlt002 where tsqlt001.b refers to tsqlt002 unref skip",
       "select t1.a, t2.a from tsqlt001 t1, tsqlt002 t2 where t1.b = t2.b", false},
      {"select x.a, y.a from tsqlt001 x, tsqlt002 y where 3 refers to y",
       "select x.a, y.a from tsqlt001 x cross join (select 1) left join tsqlt002 y on y.b = 3", false},
      // x refers to nothing, z to x, y to z: joined in the order y, z, x.
      {"select x.a, y.a, z.a from tsqlt002 x, tsqlt001 y, tsqlt001 z where z.b refers to x and y.b refers to z",
       "select x.a, y.a, z.a from tsqlt001 y left join tsqlt001 z on y.b = z.b left join tsqlt002 x on z.b = x.b",
       false},
      // PATH: a hidden table between the operand and the target.
      {"select y.a, x.a from tsqlt001 y, tsqlt002 x where y.b refers to x path tsqlt001.b unref setunref",
       "select y.a, x.a from tsqlt001 y left join tsqlt001 h on y.b = h.b left join tsqlt002 x on h.b = x.b", false},
      {"select a, b from tsqlt002 order by b desc, a",
       "select a, b from tsqlt002 order by b is null desc, b desc, a is null, a", true},
  };
  // On the client, with both tables on one driver (which absorbs filters
  // and merges joins), and on two drivers that cannot be merged.
  SQLVTTable::SetFetchCreator(ModeFetch);
  // With 0 the driver mode is off, with 1 both tables share drv1, and with 2 they are on drv1 and
  // drv2.
  for (int drivers : {0, 1, 2})
    for (const Case& c : cases) {
      // A fresh mode for each case keeps settings from the previous round from carrying over.
      gMode = sqlrs_test::DriverMode();
      gMode.driver = drivers > 0;
      sql_dbc_fixture::set_driver("tsqlt001", 0, "drv1");
      sql_dbc_fixture::set_driver("tsqlt002", 0, drivers == 2 ? "drv2" : "drv1");
      std::vector<std::string> mine;
      // Errors are caught and turned into text, so one failing statement is reported with its text
      // and the loop goes on to the others. On an error mine may be left empty, and the row
      // comparison below then fails too.
      auto err = Error([&] {
        auto stmt = SQLParse(c.text, 0);
        stmt->Validate();
        SQLRSPtr rs = SQLRowSource::OptimizeRS(stmt->GetRoot()->CreateRS());
        mine = sqlrs_test::Rows(rs);
        // A CLEARUNREF target's reference key rides along behind the
        // result columns.
        size_t shown = 0;
        // Company-number columns are not part of the row text, so only ordinary result columns are
        // counted.
        for (const auto& r : stmt->GetResultColumns()) shown += r->IsOrdinary() ? 1 : 0;
        for (std::string& row : mine) {
          size_t cut = 0;
          // Moves to the separator behind the last shown column. With two shown columns and the
          // row "x|y|7" it finds positions 1 and 3, and the row is cut to "x|y". The row "x|y" has
          // no second separator, so the search ends at npos and the row stays whole.
          for (size_t k = 0; k < shown && cut != std::string::npos; ++k) cut = row.find('|', cut ? cut + 1 : 0);
          if (cut != std::string::npos) row.resize(cut);
        }
      });
      EXPECT_EQ(err.first + err.second, "") << c.text;
      auto theirs = db.Query(c.sqlite);
      // Without an ORDER BY both engines may return rows in any order, and a join on the driver
      // can change it, so both sides are sorted first.
      if (!c.ordered) {
        mine = sqlrs_test::Sorted(mine);
        theirs = sqlrs_test::Sorted(theirs);
      }
      EXPECT_EQ(mine, theirs) << c.text << " on " << drivers << " drivers";
    }
}

// A retry goes on from the sort key values of the last row returned. The test binds those values
// by hand as b = 4 and a = 'b', and checks which rows the select then gives.
TEST_F(ParseTest, RetryConditionPicksUpAfterTheLastRow) {
  std::mt19937 rng(7);
  auto t2 = sqlrs_test::RandomTable("tsqlt002", {{"a", SQL_STRING, 30}, {"b", SQL_INTEGER}}, 30, 0, rng);
  MemTables()["tsqlt002"] = t2;
  sqlrs_test::SQLite db;
  db.Load(*t2);
  // The numbers are those of SQLRetryClauseType: 1 continues behind the last row, 2 includes it
  // again.
  for (int type : {1, 2}) {
    std::string text =
        std::string("select b, a from tsqlt002 order by b, a desc with retry") + (type == 2 ? " repeat last row" : "");
    auto stmt = SQLParse(text.c_str(), 0);
    stmt->Validate();
    SQLVTRetryFilter* filter;
    std::vector<SQLRetrySpec>* specs;
    SQLRetryClauseType t;
    stmt->GetRetrySpecs(&filter, &specs, &t);
    // One spec for each sort key, in the order of the ORDER BY: the first belongs to b and the
    // second to a. The bindings below depend on this order and on there being two.
    ASSERT_EQ(specs->size(), 2u);
    (*specs)[0].parameter->BindInteger(4);
    (*specs)[1].parameter->BindString("b", 1);
    // The retry condition takes part only once the filter is switched on. This has to happen
    // before the row sources are created in the next step.
    filter->SetActive(True);
    auto mine = sqlrs_test::Rows(SQLRowSource::OptimizeRS(stmt->GetRoot()->CreateRS()));
    // A later row has a larger b, or the same b and, because a is sorted descending, a smaller a.
    // For (4, 'b') that is b > 4 or (b = 4 and a < 'b'); repeating the last row turns the < into
    // <=.
    auto theirs = db.Query(std::string("select b, a from tsqlt002 where b > 4 or (b = 4 and a ") +
                           (type == 2 ? "<=" : "<") + " 'b') order by b, a desc");
    // The rows are compared unsorted. Both sort keys are also the selected columns, so rows that
    // tie are equal and cannot appear in a different order.
    EXPECT_EQ(mine, theirs) << text;
  }
}

}  // namespace

namespace {

using namespace vtt;

// Checks both sides of the bound: 1024 bytes parse without an exception, one more raises 42I75.
// The accepted text needs no further check, since an exception from SQLParse would fail the test.
TEST_F(ParseTest, StringHintIsBounded) {
  std::string ok = "select a from tsqlt002 hint '" + std::string(1024, 'x') + "'";
  auto stmt = SQLParse(ok.c_str(), 0);
  std::string text = "select a from tsqlt002 hint '" + std::string(1025, 'x') + "'";
  EXPECT_EQ(CompileError(text.c_str()), "42I75 String hint longer than 1024 bytes @1");
}

// Random and mutated statements: every failure is a statement error (an
// SQLException), never a crash, a leak or another exception.
TEST_F(ParseTest, MutatedStatementsFailCleanly) {
  // A fixed seed repeats the same 4000 statements on every run, so a failure can be reproduced.
  // Changing the seeds, the pieces or the order of the random draws gives a different set.
  std::mt19937 rng(2026);
  MemTables()["tsqlt001"] = Table001(rng);
  MemTables()["tsqlt002"] =
      sqlrs_test::RandomTable("tsqlt002", {{"a", SQL_STRING, 30}, {"b", SQL_INTEGER}}, 10, 10, rng);
  // Valid starting points that between them use most of the grammar: subqueries, REFERS TO,
  // grouping, the clauses after ORDER BY, update, delete and casts. A new construct is reached
  // more often when it appears here than through the pieces alone.
  const std::vector<std::string> seeds = {
      "select a, b from tsqlt002 x where b = (select max(b) from tsqlt002 y where y.a = x.a) order by 1 desc",
      "select tsqlt001.a, tsqlt002.a from tsqlt001, tsqlt002 where tsqlt001.b refers to tsqlt002 path tsqlt001.b "
      "unref clearunref and _compnr = :c",
      "select b, count(*), sum(amt) from tsqlt001 where {b, a} between {1, 'a'} and {1, 'z'} group by b having "
      "count(*) > 1 order by b with retry repeat last row as prepared set with 5 rows hint use index 1 on tsqlt001",
      "update tsqlt001 set a = 'x', mode = tsmode.tsfast, dat = date.to.num(2020, 1, 2) where b in (1, -2, 3) and amt "
      "> 1.5",
      "delete from tsqlt002 where a(1; 2) & 'x' like 'a.*' or not exists (select * from tsqlt001 where arr(2) = 3)",
      "select * from tsqlt001 x, tsqlt002 y where {x.b} #<= {y.b} and cast(:d as date) = x.dat and date.num() > dat",
  };
  // Most pieces carry blanks around them so that they land as separate tokens. The bare quotes,
  // the semicolon and the oversized numbers aim at the scanner instead.
  const std::vector<std::string> pieces = {
      " select ",
      " from ",
      " where ",
      " (",
      ") ",
      " {",
      "} ",
      ",",
      " and ",
      " or ",
      " not ",
      " = ",
      " - ",
      " + ",
      " * ",
      "'",
      "''",
      " :v ",
      " 9999999999 ",
      " 1.5e999 ",
      " refers to ",
      " path ",
      " in ",
      " group by ",
      " having ",
      " order by ",
      " hint ",
      " tsqlt001 ",
      " b ",
      " comb ",
      " _compnr ",
      " count(*) ",
      " max(b) ",
      " between ",
      " exists ",
      " x.* ",
      ";",
      "\n",
      " as set with ",
      " rows ",
      " use index ",
  };
  int failures = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 4);
    // One to four edits are made. The loop stops early once the text is empty, because the next
    // position is taken modulo its size and that would divide by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = rng() % text.size();
      switch (rng() % 4) {
        // Asks for one to eight characters; near the end of the text erase simply removes what is
        // left.
        case 0: text.erase(at, 1 + rng() % 8); break;
        case 1: text.insert(at, pieces[rng() % pieces.size()]); break;
        // Cuts the statement off at a random place. Position 0 leaves nothing, and the empty text
        // is then parsed as it is.
        case 2: text.resize(at); break;
        default: std::swap(text[at], text[rng() % text.size()]); break;
      }
    }
    try {
      // The values 0 to 3 cover both prepare flags, each alone, together and not at all.
      auto stmt = SQLParse(text.c_str(), static_cast<int>(rng() % 4));
      stmt->Validate();
      // Host variables are bound by the statement before it runs; those
      // statements are only compiled here.
      if (stmt->GetStatementKind() == SQLStmtSelect && stmt->GetRoot() && stmt->GetNamedParameters().empty() &&
          !stmt->GetCurrentDateParameter()) {
        // Running the plan stays inside the same try block, so an error raised while rows are
        // produced counts as a statement error as well. Any other kind of exception gets past the
        // handler and fails the test.
        SQLRSPtr rs = SQLRowSource::OptimizeRS(stmt->GetRoot()->CreateRS());
        sqlrs_test::Rows(rs);
      }
    } catch (const SQLException&) {
      ++failures;
    }
  }
  // Makes sure the edits really broke some statements; otherwise the error paths would not have
  // been exercised.
  EXPECT_GT(failures, 0);
}

}  // namespace

namespace {

using namespace vtt;

// Holds what the tree passes to the delete and update creators. The value count starts at -1, so
// an update that was never sent can be told from one sent without values.
struct Sent {
  std::string table;
  std::vector<int> columns;
  int values = -1;
  bool condition = false;
};
// The creators below are plain functions without an object of their own, so they leave their
// findings in this global. It has to be reset before each statement.
Sent gSent;

// Takes the place of the real creator: it notes its arguments and builds nothing. The condition is
// only checked for presence, and it is freed on return because the function owns it.
std::unique_ptr<SQLExecTree> RecordDelete(const char* table, int, SQLRSSCCondPtr condition) {
  gSent.table = table;
  gSent.condition = condition != nullptr;
  return nullptr;
}
std::unique_ptr<SQLExecTree> RecordUpdate(const char* table, int physical, std::unique_ptr<intList> columns,
                                          SQLRSSCExprList values, SQLRSSCCondPtr condition) {
  // Table and condition are noted in the same way as for a delete, so an update adds just its
  // columns and values.
  RecordDelete(table, physical, std::move(condition));
  // The list is read through its own cursor: First and Next report whether there is a current
  // element, so an empty list adds nothing.
  for (Bool more = columns->First(); more; more = columns->Next()) gSent.columns.push_back(columns->GetCurrent());
  gSent.values = static_cast<int>(values.size());
  return nullptr;
}

TEST_F(ParseTest, DeleteAndUpdate) {
  // Creators are set on the classes, not on a statement, and must be in place before CreateET is
  // called on a root.
  SQLVTDelete::SetETCreator(RecordDelete);
  SQLVTUpdate::SetETCreator(RecordUpdate);
  gSent = Sent();
  // Compiled once through CompileError so that a failure shows its message in the test output; the
  // parse below would only end in an exception.
  EXPECT_EQ(CompileError("update tsqlt001 x set mode = tsmode.tsslow, a = 'z', dat = date.to.num(2020, 1, 2) where x.b "
                         "= 1 and _compnr = 3"),
            "");
  auto stmt = SQLParse(
      "update tsqlt001 x set mode = tsmode.tsslow, a = 'z', dat = date.to.num(2020, 1, 2) where x.b = 1 and _compnr = "
      "3",
      0);
  // The kind is known as soon as the parse is done, before Validate.
  EXPECT_EQ(stmt->GetStatementKind(), SQLStmtUpdate);
  stmt->Validate();
  EXPECT_EQ(stmt->GetCompnrSpecs().size(), 1u);
  stmt->GetRoot()->CreateET();
  EXPECT_EQ(gSent.table, "tsqlt001");
  // Columns arrive in the order of the SET clause, mode, a, dat, and not in table order. Their ids
  // are 6, 0 and 4.
  EXPECT_EQ(gSent.columns, (std::vector<int>{6, 0, 4}));
  EXPECT_EQ(gSent.values, 3);
  EXPECT_TRUE(gSent.condition);

  // A delete fills in only the table and the condition, so the columns and the count from the
  // update would otherwise stay behind.
  gSent = Sent();
  stmt = SQLParse("delete from tsqlt002", 0);
  EXPECT_EQ(stmt->GetStatementKind(), SQLStmtDelete);
  stmt->Validate();
  stmt->GetRoot()->CreateET();
  EXPECT_EQ(gSent.table, "tsqlt002");
  // Without a WHERE clause the creator receives a null condition, and not one that is merely true.
  EXPECT_FALSE(gSent.condition);
  // The creators would outlast this test, so both are taken off again; later tests must not write
  // into gSent.
  SQLVTDelete::SetETCreator(nullptr);
  SQLVTUpdate::SetETCreator(nullptr);
}

}  // namespace

namespace {

using namespace vtt;

// The parser's stacks grow past their first 500 entries and stop at
// 10,000 with a syntax error at the current token.
TEST_F(ParseTest, DeepNestingGrowsTheStacksUpToTheirLimit) {
  // Each parenthesis adds an entry to the parser's stacks before anything can be reduced, so the
  // depth controls how far they grow.
  auto nested = [](int depth) {
    return "select a from tsqlt002 where " + std::string(static_cast<size_t>(depth), '(') + "b = 1" +
           std::string(static_cast<size_t>(depth), ')');
  };
  // 2000 open parentheses need more than the first 500 entries but stay below the limit, so the
  // stacks must grow and keep what they already hold.
  EXPECT_EQ(CompileError(nested(2000).c_str()), "");
  // 12000 is more than the limit of 10,000, which is reached while the opening parentheses are
  // still being read. That is why the token named in the error is '(' and not something from the
  // condition.
  EXPECT_EQ(CompileError(nested(12000).c_str()), "42I00 Unexpected token '(' @1");
}

}  // namespace
