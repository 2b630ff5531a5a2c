// The SQL Server layer's query text pieces: LIKE patterns, index names,
// which conditions SQL Server evaluates, MOD, substring and the real cast,
// a table's options, and the hint texts of selects, each of which also runs
// through the test cluster and returns a plain query's rows.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/qdb/drv/qdb_sql.h"
#include "db/lib/qdb/qdb_hooks_record.h"
#include "db/lib/qp/query/qp_dbplan.h"
#include "db/lib/qp/query/qp_query.h"
#include "db/servers/MSQL/msql_drv.h"
#include "db/servers/MSQL/msql_query.h"
#include "general/lib/al_1/env/al_env.h"
#include "test/support/kse_test.h"

using namespace msqlodbc;

namespace {

// A case with an empty expected text is a refusal, and only then is message compared. It is the
// tail of the error text, after the quoted pattern.
struct LikeCase {
  const char* pattern;
  std::string expected;  // 8 bytes, padding included; "" when refused
  const char* message;
};

TEST(MsqlLike, PatternsAndTheirRefusals) {
  // The texts built with an explicit length of 8 keep their embedded NULs, which a plain literal
  // would lose at the first one. "a.*b" gives a, %, b and five NULs. A wildcard at the end fills
  // the rest with % instead, so "ab.*" gives ab and six %.
  const LikeCase cases[] = {
      {"a.*b", std::string("a%b\0\0\0\0\0", 8), ""},
      {"a.b", std::string("a_b\0\0\0\0\0", 8), ""},
      {"50%", std::string("50\\%\0\0\0\0", 8), ""},
      {"ab.*", "ab%%%%%%", ""},
      {"a\\.b", std::string("a.b\0\0\0\0\0", 8), ""},
      {"^a\"\"b$", std::string("a\"b\0\0\0\0\0", 8), ""},
      {"ab*", "", "\nChar '*' not supported after non-'.' (b)."},
      {"[x]", "", "\nUnsupported char '[' in expr."},
      {"a]", "", "\nUnsupported char ']' in expr."},
  };
  for (const LikeCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    // A new recorder for each case, because the refusals compare the whole recorded text and must
    // not see the message of the case before.
    DriverHooksRecord r;
    char dest[9];
    // The ninth byte is a guard just past the 8 bytes that msql_map_like is told about; a changed
    // '#' means it wrote beyond its length.
    dest[8] = '#';
    const int result = msql_map_like(c.pattern, dest, 8);
    dbms_end_error(__FILE__, __LINE__);
    EXPECT_EQ(dest[8], '#');
    if (c.expected.empty()) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(r.dbs_errno, 215);
      EXPECT_EQ(r.text(), std::string("[LIKE Expr!]\nError in mapping LIKE expression '") + c.pattern + "'." + c.message);
      // msql_like_pattern has to agree with msql_map_like on what is refused: 0 here, non-zero for
      // the accepted patterns. It runs after the checks on r, so nothing it records can disturb
      // them.
      EXPECT_EQ(msql_like_pattern(c.pattern, 0), 0);
    } else {
      ASSERT_EQ(result, 0) << r.text();
      EXPECT_EQ(std::string(dest, 8), c.expected);
      EXPECT_NE(msql_like_pattern(c.pattern, 0), 0);
    }
  }
}

// Fields not set here keep their empty initial values, so a test that needs columns or indexes
// fills them in itself. A table name longer than its array is cut by snprintf.
dbs_dd table_dd(const char* phys, const char* name = "abc", int company = 1) {
  dbs_dd dd{};
  std::snprintf(dd.table_name, sizeof dd.table_name, "%s", name);
  dd.company = static_cast<int16_t>(company);
  dd.phys_name = phys;
  return dd;
}

TEST(MsqlNames, IndexNames) {
  DriverHooksRecord r;
  const dbs_dd dd = table_dd("dbo.tabc001");
  EXPECT_STREQ(msql_index_name(&dd, 2, 0), "Itabc001_2a");
  EXPECT_STREQ(msql_index_name(&dd, 1, MSQL_INDEX_DESCENDING), "Itabc001_1d");
  const dbs_dd plain = table_dd("tabc001");
  EXPECT_EQ(msql_index_name(&plain, 2, 0), nullptr);
  EXPECT_EQ(r.dbs_errno, 215);
  EXPECT_NE(r.text().find("\nTable name format <owner>.<table>"), std::string::npos) << r.text();
  dbms_end_error(__FILE__, __LINE__);
}

// The row goal 7 comes from the settings and shows which texts leave it alone; only OPT_ROWS 20
// replaces it. The order of words matters around NOINDEX: a CLUSTER before it counts, one after it
// does not, so "NOINDEX CLUSTER 3" stays at clustered index 1.
TEST(MsqlNames, TableOptionsOfAStorageText) {
  // The settings are shared by the whole program, so they are reset first; otherwise values of an
  // earlier test would show through.
  msql_settings() = MsqlSettings{};
  msql_settings().msql_opt_rows = 7;
  struct Case {
    const char* text;
    int row_goal;
    bool creation, hints;
    int cluster;
  } const cases[] = {
      {"", 7, true, true, 1},
      {"OPT_ROWS 20", 20, true, true, 1},
      {"noidxhint", 7, true, false, 1},
      {"NoIdxHint", 7, true, true, 1},  // only the two spellings count
      {"CLUSTER\t3 FILEGROUP primary", 7, true, true, 3},
      {"NOINDEX CLUSTER 3", 7, false, false, 1},
      {"cluster 2 noindex", 7, false, false, 2},
  };
  for (const Case& c : cases) {
    const MsqlTableOptions o = msql_parse_table_options(c.text);
    EXPECT_EQ(o.row_goal, c.row_goal) << c.text;
    EXPECT_EQ(o.index_creation, c.creation) << c.text;
    EXPECT_EQ(o.index_hints, c.hints) << c.text;
    EXPECT_EQ(o.clustered_index, c.cluster) << c.text;
  }
}

// Operands and their records, kept alive for one test.
struct Tree {
  // Deques, because the operands hold plain pointers to these records and to each other. Appending
  // to a deque leaves existing elements in place, whereas a growing vector would move them and
  // leave the pointers dangling.
  std::deque<_qp_operand> operands;
  std::deque<qp_bindvar> binds;
  std::deque<qp_column> columns;
  std::deque<dbs_column> dict;
  std::deque<qp_subexpr> subs;
  std::deque<std::string> texts;

  _qp_operand* op(int32_t kind, void* record) {
    operands.emplace_back();
    operands.back().kind = kind;
    operands.back().value.ptr = record;
    return &operands.back();
  }
  _qp_operand* bind() {
    binds.emplace_back();
    return op(BindVar, &binds.back());
  }
  // Columns are named c1, c2 and so on in the order they are made, which gives the log lines a
  // column name to quote. The code goes into the query's column record, the type into the
  // dictionary's.
  _qp_operand* column(uint8_t type, int32_t code = 0) {
    dict.emplace_back();
    dict.back().type = type;
    std::snprintf(dict.back().name, sizeof dict.back().name, "c%d", static_cast<int>(dict.size()));
    columns.emplace_back();
    columns.back().column = &dict.back();
    columns.back().code = code;
    return op(QpColumn, &columns.back());
  }
  // The optional third operand goes into operand4, not operand3. For QP_INDEX it is the length of
  // the substring, and null means none was given.
  _qp_operand* sub(uint8_t oper, _qp_operand* a, _qp_operand* b, _qp_operand* c = nullptr) {
    subs.emplace_back();
    subs.back().op = oper;
    subs.back().operand1 = a;
    subs.back().operand2 = b;
    subs.back().operand4 = c;
    return op(QpSubexpr, &subs.back());
  }
  // op writes a null pointer into the value first, so the number has to be stored after that call.
  _qp_operand* number(int32_t v) {
    _qp_operand* o = op(QpLong, nullptr);
    o->value.lval = v;
    return o;
  }
  // The operand points into the stored string itself. This holds for short strings too, whose
  // characters may lie inside the string object, since the deque does not move it.
  _qp_operand* text(const char* s) {
    texts.emplace_back(s);
    return op(QpString, texts.back().data());
  }
};

// Neighbouring cases differ in one detail to show what decides: a long column compared with a bind
// variable gives 0, with the constant 1 it gives 1, and with flag 0x4 on the column it gives 1 as
// well.
TEST(MsqlCondition, WhoEvaluates) {
  DriverHooksRecord r;
  Tree t;
  struct Case {
    const char* name;
    int32_t oper;
    _qp_operand* left;
    _qp_operand* right;
    int expected;
  } const cases[] = {
      {"like", QP_LIKE, t.column(DBS_T_STRING), t.bind(), 1},
      {"not_like", QP_NOT_LIKE, t.column(DBS_T_STRING), t.bind(), 1},
      {"clrunref", QP_REF_CLRUNREF, t.column(DBS_T_LONG), t.bind(), 2},
      {"compnr", QP_COMPNR, nullptr, nullptr, 0},
      {"column_eq_bind", QP_EQ, t.column(DBS_T_LONG), t.bind(), 0},
      {"constant", QP_EQ, t.column(DBS_T_LONG), t.number(1), 1},
      {"date_in_plus", QP_EQ, t.sub(QP_ADD, t.column(DBS_T_DATE), t.bind()), t.bind(), 1},
      {"date_beside_plus", QP_EQ, t.column(DBS_T_DATE), t.sub(QP_ADD, t.bind(), t.bind()), 1},
      {"date_compared", QP_GE, t.column(DBS_T_DATE), t.bind(), 0},
      {"flagged_column", QP_EQ, t.column(DBS_T_LONG, 0x4), t.bind(), 1},
      {"substring_of_text", QP_EQ, t.sub(QP_INDEX, t.column(DBS_T_STRING), t.bind(), t.bind()), t.bind(), 0},
      {"substring_of_long", QP_EQ, t.sub(QP_INDEX, t.column(DBS_T_LONG), t.bind(), t.bind()), t.bind(), 1},
      {"between", QP_BETWEEN, t.column(DBS_T_LONG), t.sub(QP_RNG, t.bind(), t.bind()), 0},
      {"between_constant", QP_BETWEEN, t.column(DBS_T_LONG), t.sub(QP_RNG, t.bind(), t.number(3)), 1},
      {"inrange_text", QP_INRANGE, t.column(DBS_T_STRING), t.sub(QP_RNG, t.bind(), t.bind()), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(msql_check_condition(c.oper, c.left, c.right), c.expected) << c.name;
  // The recorder has gathered the log lines of the whole table by now, so these searches do not
  // depend on which case wrote a line.
  EXPECT_NE(r.debug.find("\nNot supported operator 11."), std::string::npos);
  EXPECT_NE(r.debug.find("\nDatatype DATE column 'c"), std::string::npos);
  EXPECT_NE(r.debug.find("used for indexing operator."), std::string::npos);
  EXPECT_NE(r.debug.find("\nNon-supported flag 04 column"), std::string::npos);
  // The answers 1 and 2 are not errors: they may leave log lines but no error number. This has to
  // be checked before the broken substring below, which sets 215 in the same recorder.
  EXPECT_EQ(r.dbs_errno, 0);
  // a substring without its position is an internal exception
  EXPECT_EQ(msql_check_condition(QP_EQ, t.sub(QP_INDEX, t.column(DBS_T_STRING), nullptr), t.bind()), -1);
  EXPECT_EQ(r.dbs_errno, 215);
  EXPECT_TRUE(r.flushed());
}

// A writer of the query layer's texts into a buffer.
struct Gen {
  // The buffer starts zeroed and gen.end points at its last byte, so a writer that stops at end
  // leaves a closing NUL and text() can read it as a C string.
  char buffer[256] = {};
  QdbSqlGen gen{};
  Gen() {
    gen.start = gen.out = buffer;
    gen.end = buffer + sizeof buffer - 1;
  }
  std::string text() const { return buffer; }
};

TEST(MsqlForms, ModSubstringAndRealDivision) {
  DriverHooksRecord r;
  msql_settings() = MsqlSettings{};
  QdbDialect d;
  msql_fill_dialect(&d);
  // The tree generator further down takes no dialect argument, so the dialect has to be filled and
  // installed before it is called.
  qdb_set_dialect(d);
  Tree t;
  {
    Gen g;
    ASSERT_EQ(msql_gen_mod(&g.gen, t.number(7), t.number(3)), 0);
    EXPECT_EQ(g.text(), "7% 3");
  }
  {
    Gen g;
    // Built without a length, so operand4 is null and the generator writes 8000 in its place. With
    // operand4 set to 1 the same record gives substring('abc',2,1).
    auto* s = static_cast<qp_subexpr*>(t.sub(QP_INDEX, t.text("abc"), t.number(2))->value.ptr);
    ASSERT_EQ(msql_gen_substr(&g.gen, s), 0);
    EXPECT_EQ(g.text(), "substring('abc',2,8000) ");
    // A second writer, since output is added at the current position and the first one already
    // holds a text.
    Gen h;
    s->operand4 = t.number(1);
    ASSERT_EQ(msql_gen_substr(&h.gen, s), 0);
    EXPECT_EQ(h.text(), "substring('abc',2,1) ");
  }
  {
    // the check marks the divisor, and the generator writes it cast
    _qp_operand* a = t.column(DBS_T_LONG);
    // Checking the condition changes the tree: it marks the divisor b and leaves the dividend a
    // alone. One cast operand is enough to keep SQL Server from dividing two integers as integers,
    // where 1/2 would be 0.
    _qp_operand* b = t.column(DBS_T_LONG);
    _qp_operand* div = t.sub(QP_DIV, a, b);
    ASSERT_EQ(msql_check_condition(QP_EQ, div, t.bind()), 0);
    EXPECT_TRUE(b->flags & QDB_OPND_CAST);
    EXPECT_FALSE(a->flags & QDB_OPND_CAST);
    _qp_operand* divisor = t.number(2);
    // Marked by hand here, so that the generator is tested without relying on the check.
    divisor->flags |= QDB_OPND_CAST;
    Gen g;
    ASSERT_EQ(qdb_tree_gen_sql(&g.gen, t.sub(QP_DIV, t.number(1), divisor)), 0);
    EXPECT_NE(g.text().find("CAST(2 AS FLOAT)"), std::string::npos) << g.text();
    EXPECT_TRUE(divisor->flags & QDB_OPND_CAST);  // set again after the cast
  }
  EXPECT_EQ(d.marker, std::string("?"));
  EXPECT_EQ(d.concat, std::string("+"));
  EXPECT_EQ(r.dbs_errno, 0);
}

// ---- hints

class MsqlHints : public ::testing::Test {
 protected:
  // Each test gets its own fixture object, so a test may change abc without affecting the others.
  // The settings are global and need the reset in SetUp.
  DriverHooksRecord r;
  dbs_dd abc = table_dd("dbo.tabc001");
  dbs_dd other = table_dd("dbo.txyz001", "xyz");
  void SetUp() override {
    msql_settings() = MsqlSettings{};
    dbms_end_error(__FILE__, __LINE__);
  }
  MsqlHintRequest one_table(int32_t bits) {
    MsqlHintRequest rq;
    rq.bits = bits;
    MsqlHintTable t;
    t.dd = &abc;
    rq.tables.push_back(t);
    return rq;
  }
  struct Texts {
    std::string trailing, table, join;
  };
  // Reduces a hint record to its texts, reading the trailing text and the join word only when
  // their flag is set. No record at all counts as three empty texts. Only the first table's text
  // is kept, so tests with two tables read the record directly.
  Texts texts(const MsqlHintRequest& rq) {
    QdbDbmsHints* h = nullptr;
    EXPECT_EQ(msql_hint_record(rq, &h), 0) << r.text();
    Texts t;
    if (!h) return t;
    if (h->flags & 0x8) t.trailing = h->trailing;
    if (h->flags & 0x4) t.join = h->join_word;
    EXPECT_TRUE(h->flags & 0x2);
    if (h->table_count > 0) t.table = h->table_texts[0];
    // The list of table numbers is closed by -1, one place after the last table.
    EXPECT_EQ(h->table_numbers[h->table_count], -1);
    return t;
  }
};

// With the first-row bit, the sign of msql_opt_rows picks the form: 10 gives OPTION (FAST 10)
// after the select, 0 gives FASTFIRSTROW at the table, and -1 gives neither. Several options share
// one OPTION clause, separated by a comma.
TEST_F(MsqlHints, GoldenTexts) {
  struct Case {
    const char* name;
    int32_t opt_rows;
    int32_t bits;
    const char* trailing;
    const char* table;
  } const cases[] = {
      {"fast_10", 10, MSQL_HINT_FIRST_ROW, " OPTION (FAST 10) ", ""},
      {"fastfirstrow", 0, MSQL_HINT_FIRST_ROW, "", "WITH ( FASTFIRSTROW) "},
      {"locked", 0, MSQL_HINT_FIRST_ROW | MSQL_HINT_UPDLOCK, "", "WITH ( UPDLOCK ROWLOCK  FASTFIRSTROW) "},
      {"no_hints_locked", 0, MSQL_HINT_UPDLOCK, "", "WITH ( UPDLOCK ROWLOCK ) "},
      {"negative_opt_rows", -1, MSQL_HINT_FIRST_ROW, "", ""},
      {"ordered", 0, MSQL_HINT_FORCE_ORDER, " OPTION (FORCE ORDER) ", ""},
      {"fast_and_ordered", 5, MSQL_HINT_FIRST_ROW | MSQL_HINT_FORCE_ORDER, " OPTION (FAST 5,FORCE ORDER) ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msql_settings().msql_opt_rows = c.opt_rows;
    const Texts t = texts(one_table(c.bits));
    EXPECT_EQ(t.trailing, c.trailing);
    EXPECT_EQ(t.table, c.table);
    EXPECT_EQ(t.join, "");
  }
}

TEST_F(MsqlHints, IndexHintsAndTheJoinWord) {
  // the key's index, on the key's table only
  MsqlHintRequest rq = one_table(MSQL_HINT_FIRST_ROW | MSQL_HINT_INDEX);
  rq.index_hint = true;
  // The key is tied to a table by its dictionary record. The second table has another one, so it
  // gets FASTFIRSTROW but no index.
  rq.key_dd = &abc;
  rq.key_index = 1;
  MsqlHintTable t2;
  t2.dd = &other;
  t2.number = 1;
  rq.tables.push_back(t2);
  QdbDbmsHints* h = nullptr;
  ASSERT_EQ(msql_hint_record(rq, &h), 0);
  EXPECT_STREQ(h->table_texts[0], "WITH ( FASTFIRSTROW INDEX=Itabc001_1a) ");
  EXPECT_STREQ(h->table_texts[1], "WITH ( FASTFIRSTROW) ");
  EXPECT_EQ(h->table_numbers[1], 1);
  // NOIDXHINT in the table's storage text drops it
  rq.tables[0].options = msql_parse_table_options("NOIDXHINT");
  EXPECT_EQ(texts(rq).table, "WITH ( FASTFIRSTROW) ");
  // the index attribute names its indexes of the table
  MsqlHintRequest named = one_table(MSQL_HINT_INDEX);
  // Named indexes are written as a list in brackets, unlike the single INDEX= of a key. The
  // first-row bit is not set here, so FASTFIRSTROW is missing.
  named.index_hint = named.named_indexes = true;
  named.tables[0].indexes = {1, 2};
  EXPECT_EQ(texts(named).table, "WITH ( INDEX ( Itabc001_1a, Itabc001_2a )) ");
  // the join hint fills the join word
  msql_settings().msql_join_hint = "HASH";
  // No bits are set, so the join word depends on the setting alone.
  EXPECT_EQ(texts(one_table(0)).join, "HASH");
  EXPECT_NE(r.debug.find("join hint: HASH"), std::string::npos);
}

// The hint record a select's plan gets: from its lock flag and its hint
// attributes, for the tables in the plan's order; row statements get none.
TEST_F(MsqlHints, SelectPlansGetTheirRecord) {
  qs_table t1{}, t2{};
  t1.dd.dd = &abc;
  t2.dd.dd = &other;
  qs_table* tables[] = {&t1, &t2, nullptr};
  auto plan_of = [&](intptr_t flags, qp_attr* attrs) {
    qp_db_plan p{};
    p.flags = QP_PLAN_TREE | flags;
    p.tables = tables;
    p.table_count = 2;
    p.hints = attrs;
    return p;
  };
  auto table_text = [](const qp_db_plan& p, int k) {
    const auto* h = static_cast<const QdbDbmsHints*>(p.dbms_hints);
    return h && k < h->table_count ? std::string(h->table_texts[k]) : std::string("<none>");
  };
  // locked, "no hints": only the update lock
  qp_attr* none = qp_attr_new(0);
  qp_attr_set7(none);
  qp_db_plan p = plan_of(QP_PLAN_LOCK, none);
  ASSERT_EQ(msql_setup_hints(&p, 1), 0) << r.text();
  EXPECT_EQ(table_text(p, 0), "WITH ( UPDLOCK ROWLOCK ) ");
  EXPECT_EQ(table_text(p, 1), "WITH ( UPDLOCK ROWLOCK ) ");
  EXPECT_EQ(static_cast<const QdbDbmsHints*>(p.dbms_hints)->table_numbers[1], 1);
  // the index attribute for the first table, ordered
  qp_attr* named = qp_attr_new(0);
  // Deliberately not ascending: the hint has to list the indexes in the attribute's order, 2a
  // before 1a.
  const uint8_t parts[] = {2, 1};
  ASSERT_EQ(qp_attr_add_value(named, &t1, parts, 2, 0, 0), 0);
  qp_attr_set6(named);
  qp_db_plan q = plan_of(0, named);
  // Set to 0 so that the first-row hint goes to the tables; a positive value would add FAST to the
  // trailing text compared below.
  msql_settings().msql_opt_rows = 0;
  ASSERT_EQ(msql_setup_hints(&q, 1), 0) << r.text();
  EXPECT_EQ(table_text(q, 0), "WITH ( FASTFIRSTROW INDEX ( Itabc001_2a, Itabc001_1a )) ");
  EXPECT_EQ(table_text(q, 1), "WITH ( FASTFIRSTROW) ");
  const auto* h = static_cast<const QdbDbmsHints*>(q.dbms_hints);
  ASSERT_TRUE(h->flags & 0x8);
  EXPECT_STREQ(h->trailing, " OPTION (FORCE ORDER) ");
  // first rows off
  qp_attr* all = qp_attr_new(0);
  qp_attr_set4(all, 0);
  qp_db_plan a = plan_of(0, all);
  ASSERT_EQ(msql_setup_hints(&a, 1), 0);
  EXPECT_EQ(table_text(a, 0), "");
  // a row statement
  qp_db_plan row = plan_of(0, nullptr);
  // Any non-null pointer will do: the null found afterwards then proves that the call cleared the
  // field and did not merely leave it alone.
  row.dbms_hints = &row;
  ASSERT_EQ(msql_setup_hints(&row, 3), 0);
  EXPECT_EQ(row.dbms_hints, nullptr);
  qp_attr_free(none);
  qp_attr_free(named);
  qp_attr_free(all);
}

// The framework's own selects (a select record, not a query tree) take the
// index whose columns their key list names, else none.
TEST_F(MsqlHints, SelectRecordsTakeTheIndexOfTheirKeys) {
  dbs_column cols[2] = {};
  std::snprintf(cols[0].name, sizeof cols[0].name, "k");
  std::snprintf(cols[1].name, sizeof cols[1].name, "v");
  cols[0].flags = cols[1].flags = DBS_COL_HEAD;
  dbs_column* parts[] = {&cols[0]};
  // A single index, number 1, whose only part is column k. Column v belongs to no index and serves
  // as the counterexample.
  dbs_index ix[1] = {{nullptr, parts, 0, 1, 1, 0, 1}};
  abc.columns = cols;
  abc.ntotal = 2;
  abc.indexes = ix;
  abc.nindexes = 1;
  msql_settings().msql_opt_rows = 0;
  struct Case {
    const char* name;
    dbs_column* key;  // or none
    const char* table;
  } const cases[] = {
      {"key_of_index_1", &cols[0], "WITH ( FASTFIRSTROW INDEX=Itabc001_1a) "},
      {"column_of_no_index", &cols[1], "WITH ( FASTFIRSTROW) "},
      {"no_keys", nullptr, "WITH ( FASTFIRSTROW) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dbs_in_bind key{};
    key.column = c.key;
    dbs_bind_list keys{};
    keys.entries = &key;
    // The list always points at key, and the count decides whether it is read; without a key
    // column the list is empty.
    keys.count = c.key ? 1 : 0;
    DbsSelectRecord record{};
    record.words[DBS_SEL_DD] = &abc;
    record.words[DBS_SEL_KEYS] = &keys;
    // msql_setup_hints takes both kinds of select through the same pointer type. This record does
    // not carry the QP_PLAN_TREE flag that the plans of the previous test set, and its hints are
    // read back through the same dbms_hints field.
    auto* plan = reinterpret_cast<qp_db_plan*>(&record);
    ASSERT_EQ(msql_setup_hints(plan, 1), 0) << r.text();
    const auto* h = static_cast<const QdbDbmsHints*>(plan->dbms_hints);
    ASSERT_TRUE(h && h->table_count == 1);
    EXPECT_STREQ(h->table_texts[0], c.table);
  }
}

// An index attribute that names more indexes than the table's 120-byte text
// holds: the list stops at its last whole name, with a log line, and
// nothing is written past the text.
TEST_F(MsqlHints, LongIndexListStopsAtTheTextsLimit) {
  MsqlHintRequest named = one_table(MSQL_HINT_INDEX | MSQL_HINT_UPDLOCK | MSQL_HINT_FIRST_ROW);
  named.index_hint = named.named_indexes = true;
  // Twenty names with their separators need 269 characters (nine of 11, eleven of 12, nineteen
  // times two), far more than the 120 bytes of the text.
  for (int i = 1; i <= 20; ++i) named.tables[0].indexes.push_back(i);
  const std::string text = texts(named).table;
  // Below 120 and not equal to it, because the closing NUL takes one of the bytes. The ending
  // checked next shows that the list stops after a complete name and that both brackets are still
  // closed.
  EXPECT_LT(text.size(), 120u);
  EXPECT_EQ(text.substr(text.size() - 5), "a )) ") << text;
  EXPECT_NE(text.find("Itabc001_4a"), std::string::npos) << text;
  EXPECT_NE(r.debug.find("is full (120 bytes)"), std::string::npos);
}

// Every golden text in a select on the test cluster returns the rows of
// the plain select.
TEST(MsqlHintsCluster, HintedSelectsReturnThePlainRows) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  DriverHooksRecord r;
  al_env_forget();
  msql_settings() = MsqlSettings{};
  msql_settings().msql_dsn = "kmsql";
  msql_settings().msql_lock_timeout = 1;
  MsqlEnv env;
  MsqlConnection group;
  ASSERT_EQ(msql_alloc_henv(&env), 0);
  // The environment and the server record hold pointers to group and env, so these have to be
  // linked before the session connects and must outlive it.
  env.group = &group;
  MsqlServerInfo server;
  server.env = &env;
  server.group_name = "mgrp";
  server.group = {"mgrp", pg.password};
  MsqlSession session;
  ASSERT_EQ(msql_connect_session(&server, &session, 0), 0) << r.text();
  // Ends the transaction after each statement but returns the statement's own result, so a failed
  // CREATE or INSERT is not hidden by the call that follows it.
  auto run = [&](const std::string& text) {
    const int rc = msql_exec_immediate(&env, &group, text.c_str());
    msql_transact(2, env.henv, &group);
    return rc;
  };
  run("DROP TABLE IF EXISTS dbo.tabc001");
  ASSERT_EQ(run("CREATE TABLE dbo.tabc001 (a INTEGER NOT NULL, b CHAR(4) NOT NULL)"), 0) << r.text();
  // The two indexes carry the very names that the golden texts mention.
  ASSERT_EQ(run("CREATE UNIQUE INDEX Itabc001_1a ON dbo.tabc001 (a)"), 0) << r.text();
  ASSERT_EQ(run("CREATE INDEX Itabc001_2a ON dbo.tabc001 (b)"), 0) << r.text();
  // Inserted out of order, so that the expected sequence 1, 2, 3 can only come from ORDER BY.
  ASSERT_EQ(run("INSERT INTO dbo.tabc001 VALUES (3,'c'),(1,'a'),(2,'b')"), 0) << r.text();
  auto rows = [&](const std::string& table_text, const std::string& trailing, bool locked) {
    // The spacing relies on the hint texts: a table text ends with a blank before WHERE, and a
    // trailing text begins with one after the ORDER BY column.
    const std::string sql = "SELECT a, b FROM dbo.tabc001 " + table_text + "WHERE a > 0 ORDER BY a" +
                            (locked ? " FOR UPDATE" : "") + trailing;
    SQLHSTMT h = 0;
    std::string out;
    EXPECT_EQ(msql_alloc_stmt(&env, &group, &h), 0);
    EXPECT_EQ(msql_exec_direct(&env, &group, h, sql.c_str()), 0) << sql << r.text();
    int32_t a = 0;
    char b[8] = {};
    SQLLEN ia = 0, ib = 0;
    // The fetch loop writes into these local variables, so the statement handle is freed before
    // they go out of scope. b has room for the four characters of CHAR(4) and the NUL.
    msql_bind_col(&env, &group, h, 1, SQL_C_LONG, &a, 4, &ia);
    msql_bind_col(&env, &group, h, 2, SQL_C_CHAR, b, sizeof b, &ib);
    while (msql_fetch(&env, &group, h, nullptr) == 0) out += std::to_string(a) + ":" + b + ";";
    // The loop ends at the first non-zero answer, the end of the rows included. The error number
    // is cleared so that nothing left by that last fetch carries over into the next select.
    drvhook::set_errno(0);
    msql_free_stmt_handle(&env, &group, &h);
    msql_transact(1, env.henv, &group);
    return out;
  };
  const std::string plain = rows("", "", false);
  // Checked on its own first, since two equally empty results would also match each other. CHAR(4)
  // pads with blanks, hence "a" and three blanks.
  EXPECT_EQ(plain, "1:a   ;2:b   ;3:c   ;");
  const struct {
    const char* table;
    const char* trailing;
  } golden[] = {
      {"", " OPTION (FAST 10) "},
      {"WITH ( FASTFIRSTROW) ", ""},
      {"WITH ( UPDLOCK ROWLOCK  FASTFIRSTROW) ", ""},
      {"WITH ( UPDLOCK ROWLOCK ) ", ""},
      {"WITH ( INDEX ( Itabc001_1a, Itabc001_2a )) ", ""},
      {"WITH ( FASTFIRSTROW INDEX=Itabc001_1a) ", ""},
      {"", " OPTION (FAST 5,FORCE ORDER) "},
  };
  for (const auto& g : golden) EXPECT_EQ(rows(g.table, g.trailing, false), plain) << g.table << g.trailing;
  run("DROP TABLE dbo.tabc001");
  // The session goes before the environment, because an ODBC environment can only be freed once
  // its connections are gone.
  msql_disconnect_session(&server, &session, 0);
  msql_free_env(&env);
}

}  // namespace
