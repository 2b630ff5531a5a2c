// Expression evaluation: conditions and sub-expression values as case
// tables, text comparison by character weight, columns and caching.
#include <climits>
#include <functional>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qp/rds/qp_rds_query.h"
#include "db/lib/qp/query/test/qp_fixture.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/lib/mb/vss_text.h"

using qptest::g_log;
using qptest::QpTest;

namespace {

// Runs the evaluator on operands built by hand and compares results, error texts and side effects.
// A condition yields 0 for true, 1 for false or unknown and -1 for an error; a sub-expression
// yields 0 with a result operand, or -1. The tests share the table and the two bound columns made
// in SetUp, and the fixture's query_ receives the error text. SetEval further down adds value sets
// and company specifications. Most checks are rows of a case table, so a new rule usually needs
// just a new row.
class Eval : public QpTest {
 public:
  // Packs both bounds into one QP_RNG sub-expression, the form in which BETWEEN and INRANGE take
  // their second operand. Evaluated as a value of its own, such a range is an error.
  _qp_operand* range(_qp_operand* lo, _qp_operand* hi) { return sub(QP_RNG, lo, hi); }
  // A null error text becomes an empty string, because building a std::string from a null pointer
  // is undefined.
  std::string errtext() const { return query_.q_errtext ? query_.q_errtext : ""; }

  // A text column "tab.text" holding abcdef and an integer array column.
  void SetUp() override {
    // The override replaces the base set-up, so it has to be called by hand.
    QpTest::SetUp();
    strcpy(table_.name, "tab");
    strcpy(table_.alias, "a");
    text_dd_ = dbs_column{};
    text_dd_.type = 6;
    text_dd_.size = 6;
    strcpy(text_dd_.name, "tab.text");
    // Exactly six bytes without a terminator: code that reads this column has to go by its size,
    // not look for a zero byte.
    memcpy(text_value_, "abcdef", 6);
    text_bind_ = qp_bound_col{&text_dd_, text_value_, 6, 6, 9, 3};
    text_col_ = qp_column{nullptr, &table_, &text_dd_, nullptr, &text_bind_, nullptr, 9, 1, 0};
    int_dd_ = dbs_column{};
    int_dd_.type = 3;
    int_dd_.size = 4;  // one element; the array has two
    int_dd_.depth = 2;
    int_dd_.flags = DBS_COL_ARRAY;
    strcpy(int_dd_.name, "tab.pair");
    // Big-endian bytes of the two elements 5 and -1. The case \"array element 2\" expects the -1.
    const unsigned char pair[8] = {0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF};
    memcpy(int_value_, pair, 8);
    // The 8 covers the whole array, two elements of 4 bytes, while the dictionary entry above
    // holds the size of one element.
    int_bind_ = qp_bound_col{&int_dd_, int_value_, 3, 8, 9, 3};
    int_col_ = qp_column{nullptr, &table_, &int_dd_, nullptr, &int_bind_, nullptr, 9, 2, 0};
  }
  // Operands made here share the one text_col_ and its binding, so a change to text_bind_ is seen
  // through all of them.
  _qp_operand* text_col() { return op(QpColumn, &text_col_); }
  _qp_operand* int_col() { return op(QpColumn, &int_col_); }

  qs_table table_{};
  dbs_column text_dd_{}, int_dd_{};
  unsigned char text_value_[6]{}, int_value_[8]{};
  qp_bound_col text_bind_{}, int_bind_{};
  qp_column text_col_{}, int_col_{};
};

struct CondCase {
  const char* name;
  // The case holds a function and not ready operands, so they are built when its turn comes, after
  // the error fields were reset.
  std::function<int(Eval&)> run;
  int want;
  // Searched for as a part of the error text. With null the text is not looked at, even where -1
  // is wanted.
  const char* error;  // expected in the query's error text, or null
};

TEST_F(Eval, Conditions) {
  // Two reals are compared at the smaller of their digit counts: 1.234 and 1.2344 are equal at 3
  // digits, but differ at 4. Trailing blanks do not count in texts, so \"ab\" is not smaller than
  // \"ab \". Both bounds belong to a BETWEEN range. With a NULL operand a condition and its
  // negation both give 1, so NOT BETWEEN cannot be worked out by turning round the result of
  // BETWEEN.
  const CondCase cases[] = {
      {"trailing blanks equal", [](Eval& t) { return t.eval(QP_EQ, t.str("ab"), t.str("ab   ")); }, 0, nullptr},
      {"prefix is smaller", [](Eval& t) { return t.eval(QP_LT, t.str("ab"), t.str("abc")); }, 0, nullptr},
      {"prefix then blank not smaller", [](Eval& t) { return t.eval(QP_LT, t.str("ab"), t.str("ab ")); }, 1, nullptr},
      {"integers", [](Eval& t) { return t.eval(QP_GT, t.lng(-1), t.lng(INT_MIN)); }, 0, nullptr},
      {"<>", [](Eval& t) { return t.eval(QP_NE, t.lng(3), t.lng(3)); }, 1, nullptr},
      {"reals at 3 digits", [](Eval& t) { return t.eval(QP_EQ, t.dbl(1.234, 3), t.dbl(1.2344, 4)); }, 0, nullptr},
      {"reals at 4 digits", [](Eval& t) { return t.eval(QP_EQ, t.dbl(1.234, 4), t.dbl(1.2344, 4)); }, 1, nullptr},
      {"integer against real", [](Eval& t) { return t.eval(QP_EQ, t.lng(7), t.dbl(7.0000001, 6)); }, 0, nullptr},
      {"NULL never equal", [](Eval& t) { return t.eval(QP_EQ, t.null(), t.null()); }, 1, nullptr},
      {"NULL never unequal", [](Eval& t) { return t.eval(QP_NE, t.null(), t.lng(1)); }, 1, nullptr},
      {"BETWEEN inside", [](Eval& t) { return t.eval(QP_BETWEEN, t.lng(3), t.range(t.lng(1), t.lng(5))); }, 0, nullptr},
      {"BETWEEN on the bound", [](Eval& t) { return t.eval(QP_BETWEEN, t.lng(5), t.range(t.lng(1), t.lng(5))); }, 0, nullptr},
      {"BETWEEN above", [](Eval& t) { return t.eval(QP_BETWEEN, t.lng(6), t.range(t.lng(1), t.lng(5))); }, 1, nullptr},
      {"BETWEEN below", [](Eval& t) { return t.eval(QP_BETWEEN, t.lng(0), t.range(t.lng(1), t.lng(5))); }, 1, nullptr},
      {"NULL BETWEEN", [](Eval& t) { return t.eval(QP_BETWEEN, t.null(), t.range(t.lng(1), t.lng(5))); }, 1, nullptr},
      {"NOT BETWEEN below", [](Eval& t) { return t.eval(QP_NOT_BETWEEN, t.lng(0), t.range(t.lng(1), t.lng(5))); }, 0, nullptr},
      {"NOT BETWEEN above", [](Eval& t) { return t.eval(QP_NOT_BETWEEN, t.lng(9), t.range(t.lng(1), t.lng(5))); }, 0, nullptr},
      {"NOT BETWEEN inside", [](Eval& t) { return t.eval(QP_NOT_BETWEEN, t.lng(3), t.range(t.lng(1), t.lng(5))); }, 1, nullptr},
      {"NULL NOT BETWEEN", [](Eval& t) { return t.eval(QP_NOT_BETWEEN, t.null(), t.range(t.lng(1), t.lng(5))); }, 1, nullptr},
      {"NOT_INRANGE NULL", [](Eval& t) { return t.eval(QP_NOT_INRANGE, t.null(), t.range(t.lng(1), t.lng(5))); }, 1, nullptr},
      {"BETWEEN without range", [](Eval& t) { return t.eval(QP_BETWEEN, t.lng(1), t.lng(5)); }, -1, nullptr},
      {"#>= lists true", [](Eval& t) {
         // The # operators want the comparison to hold for each pair: 2 >= 1 and 6 >= 5.
         return t.eval(QP_HGE, t.list(QpCombined, {t.lng(2), t.lng(6)}), t.list(QpValueList, {t.lng(1), t.lng(5)}));
       }, 0, nullptr},
      {"#>= lists false", [](Eval& t) {
         // 4 >= 5 fails, so the whole condition is false although the first pair holds.
         return t.eval(QP_HGE, t.list(QpCombined, {t.lng(2), t.lng(4)}), t.list(QpValueList, {t.lng(1), t.lng(5)}));
       }, 1, nullptr},
      {">= lists lexicographic", [](Eval& t) {
         // The same numbers with the plain operator are true: lists compare from the left, and 2 >
         // 1 decides before 4 and 5 are reached.
         return t.eval(QP_GE, t.list(QpCombined, {t.lng(2), t.lng(4)}), t.list(QpValueList, {t.lng(1), t.lng(5)}));
       }, 0, nullptr},
      {"list with NULL", [](Eval& t) {
         // The first pair is equal, so the NULL in the second decides, and the result is not true.
         return t.eval(QP_EQ, t.list(QpCombined, {t.lng(1), t.null()}), t.list(QpValueList, {t.lng(1), t.lng(2)}));
       }, 1, nullptr},
      {"INRANGE on lists", [](Eval& t) {
         // 2 lies in 1 to 3 and 6 lies in 5 to 7. Comparing from the left would also say true, so
         // this case does not tell the two ways apart.
         return t.eval(QP_INRANGE, t.list(QpCombined, {t.lng(2), t.lng(6)}),
                       t.range(t.list(QpValueList, {t.lng(1), t.lng(5)}), t.list(QpValueList, {t.lng(3), t.lng(7)})));
       }, 0, nullptr},
      {"LIKE", [](Eval& t) { return t.eval(QP_LIKE, t.str("abcdef"), t.str("ab.*")); }, 0, nullptr},
      {"NOT LIKE", [](Eval& t) { return t.eval(QP_NOT_LIKE, t.str("abcdef"), t.str("ab.*")); }, 1, nullptr},
      {"LIKE NULL", [](Eval& t) { return t.eval(QP_LIKE, t.null(), t.str("ab")); }, 1, nullptr},
      {"LIKE on a number", [](Eval& t) { return t.eval(QP_LIKE, t.lng(1), t.str("ab")); }, -1, nullptr},
      {"text against number", [](Eval& t) { return t.eval(QP_EQ, t.str("1"), t.lng(1)); }, -1,
       "Illegal type in do_compare 33"},
      {"sub-query expression NULL", [](Eval& t) { return t.eval(QP_QPS_SUBQUERY_EXPR, t.null(), nullptr); }, 1, nullptr},
      {"sub-query expression value", [](Eval& t) { return t.eval(QP_QPS_SUBQUERY_EXPR, t.lng(0), nullptr); }, 0, nullptr},
      {"company of a table", [](Eval& t) {
         // The company number stays at 12 for the cases after this one, as they run on the same
         // fixture object.
         t.table_.dd.lcompnr = 12;
         return t.eval(QP_EQ, t.op(QpsCompnrTbl, &t.table_), t.lng(12));
       }, 0, nullptr},
      {"unknown operator", [](Eval& t) { return t.eval(19, t.lng(1), t.lng(1)); }, -1, nullptr},
      {"unknown operand kind", [](Eval& t) { return t.eval(QP_EQ, t.op(99), t.lng(1)); }, -1,
       "Old->type 99 not yet implemented\n"},
      {"modulo 0 in a condition", [](Eval& t) { return t.eval(QP_EQ, t.sub(QP_MOD, t.lng(7), t.lng(0)), t.lng(1)); }, -1,
       "Modulo 0 in expression"},
  };
  for (const CondCase& c : cases) {
    // Without the reset a message left by an earlier case could satisfy the search below.
    query_.q_errtext = nullptr;
    query_.q_errsize = 0;
    query_.q_errno = 0;
    EXPECT_EQ(c.run(*this), c.want) << c.name;
    if (c.error) {
      EXPECT_NE(errtext().find(c.error), std::string::npos) << c.name << ": " << errtext();
    }
  }
}

struct ValueCase {
  const char* name;
  std::function<_qp_operand*(Eval&)> build;
  int32_t kind;  // expected kind, 0 for a failure
  // Read just for a QpLong result; likewise dval and digits count for QpDouble and text for
  // QpString. Other kinds leave them at 0 or null.
  int32_t lval;
  double dval;
  int digits;
  const char* text;
  // Compared as a whole here, closing newline included, unlike the search in CondCase.
  const char* error;
};

TEST_F(Eval, SubExpressionValues) {
  const ValueCase cases[] = {
      {"7 / 2", [](Eval& t) { return t.sub(QP_DIV, t.lng(7), t.lng(2)); }, QpDouble, 0, 3.5, 6, nullptr, nullptr},
      {"7 \\ 2", [](Eval& t) { return t.sub(QP_MOD, t.lng(7), t.lng(2)); }, QpLong, 1, 0, 0, nullptr, nullptr},
      {"7 \\ 0", [](Eval& t) { return t.sub(QP_MOD, t.lng(7), t.lng(0)); }, 0, 0, 0, 0, nullptr, "Modulo 0 in expression"},
      {"7 / 0", [](Eval& t) { return t.sub(QP_DIV, t.lng(7), t.lng(0)); }, 0, 0, 0, 0, nullptr, "Divide by 0 in expression"},
      {"7.5 \\ 2 on reals", [](Eval& t) { return t.sub(QP_MOD, t.dbl(7.5, 2), t.lng(2)); }, QpDouble, 0, 1.0, 2, nullptr, nullptr},
      {"real sum digits", [](Eval& t) { return t.sub(QP_ADD, t.dbl(1.25, 2), t.dbl(1, 4)); }, QpDouble, 0, 2.25, 2, nullptr, nullptr},
      {"INT_MIN \\ -1", [](Eval& t) { return t.sub(QP_MOD, t.lng(INT_MIN), t.lng(-1)); }, QpLong, 0, 0, 0, nullptr, nullptr},
      {"INT_MIN * -1 wraps", [](Eval& t) { return t.sub(QP_MUL, t.lng(INT_MIN), t.lng(-1)); }, QpLong, INT_MIN, 0, 0, nullptr, nullptr},
      {"INT_MAX + 1 wraps", [](Eval& t) { return t.sub(QP_ADD, t.lng(INT_MAX), t.lng(1)); }, QpLong, INT_MIN, 0, 0, nullptr, nullptr},
      {"INT_MIN - 1 wraps", [](Eval& t) { return t.sub(QP_SUB, t.lng(INT_MIN), t.lng(1)); }, QpLong, INT_MAX, 0, 0, nullptr, nullptr},
      {"NULL + 1", [](Eval& t) { return t.sub(QP_ADD, t.null(), t.lng(1)); }, QpNullValue, 0, 0, 0, nullptr, nullptr},
      {"concatenation", [](Eval& t) { return t.sub(QP_CONCAT, t.str("ab"), t.str("cd")); }, QpString, 0, 0, 0, "abcd", nullptr},
      {"concatenation NULL", [](Eval& t) { return t.sub(QP_CONCAT, t.str("ab"), t.null()); }, QpNullValue, 0, 0, 0, nullptr, nullptr},
      {"parentheses", [](Eval& t) { return t.sub(QP_PAREN, t.sub(QP_SUB, t.lng(1), t.lng(3))); }, QpLong, -2, 0, 0, nullptr, nullptr},
      {"cast passes through", [](Eval& t) { return t.sub(QP_CAST_STRING, t.lng(4)); }, QpLong, 4, 0, 0, nullptr, nullptr},
      {"substring 3,2", [](Eval& t) { return t.sub(QP_INDEX, t.text_col(), t.lng(3), nullptr, t.lng(2)); }, QpString, 0, 0, 0, "cd", nullptr},
      {"substring 7", [](Eval& t) { return t.sub(QP_INDEX, t.text_col(), t.lng(7), nullptr, t.lng(2)); }, QpString, 0, 0, 0, "", nullptr},
      {"substring 5 size 9", [](Eval& t) { return t.sub(QP_INDEX, t.text_col(), t.lng(5), nullptr, t.lng(9)); }, QpString, 0, 0, 0, "ef", nullptr},
      {"substring NULL start", [](Eval& t) { return t.sub(QP_INDEX, t.text_col(), t.null(), nullptr, t.lng(2)); }, QpNullValue, 0, 0, 0, nullptr, nullptr},
      {"array element 2", [](Eval& t) { return t.sub(QP_INDEX, t.int_col(), t.lng(2)); }, QpLong, -1, 0, 0, nullptr, nullptr},
      {"array element 3", [](Eval& t) { return t.sub(QP_INDEX, t.int_col(), t.lng(3)); }, 0, 0, 0, 0, nullptr, "Error in indexing: col tab.pair index 3\n"},
      {"array element 0", [](Eval& t) { return t.sub(QP_INDEX, t.int_col(), t.lng(0)); }, 0, 0, 0, 0, nullptr, "Indexing only > 0 (= 0)\n"},
      {"integer column with size", [](Eval& t) { return t.sub(QP_INDEX, t.int_col(), t.lng(1), nullptr, t.lng(2)); }, 0, 0, 0, 0, nullptr, "Too much indexing parts for tab.pair"},
      {"integer column two indexes", [](Eval& t) { return t.sub(QP_INDEX, t.int_col(), t.lng(1), t.lng(2)); }, 0, 0, 0, 0, nullptr, "Too much indexing parts for tab.pair"},
      {"text column as array", [](Eval& t) { return t.sub(QP_INDEX, t.text_col(), t.lng(1), t.lng(1), t.lng(1)); }, 0, 0, 0, 0, nullptr, "Indexing not allowed for 'tab.text' (arrays only)\n"},
      {"range as value", [](Eval& t) { return t.sub(QP_RNG, t.lng(1), t.lng(2)); }, 0, 0, 0, 0, nullptr, nullptr},
  };
  for (const ValueCase& c : cases) {
    query_.q_errtext = nullptr;
    query_.q_errsize = 0;
    query_.q_errno = 0;
    // Each case gets its own scratch, which lives until the result has been read.
    QpScratch scratch;
    _qp_operand* result = nullptr;
    _qp_operand* expr = c.build(*this);
    // The builder returns an operand that wraps the sub-expression. The test takes the inner part
    // and calls the evaluator on it directly, so the failure of a bare range is seen here as well.
    int r = qp_eval_subexpr(static_cast<qp_subexpr*>(expr->value.ptr), &result, &scratch);
    if (c.kind == 0) {
      EXPECT_EQ(r, -1) << c.name;
      if (c.error) {
      EXPECT_EQ(errtext(), c.error) << c.name;
    }
      // After a failure the result must not be read, so the checks on kind and value are skipped.
      continue;
    }
    // An ASSERT, since the lines below read through `result`, which is still null if nothing was
    // delivered.
    ASSERT_EQ(r, 0) << c.name << ": " << errtext();
    EXPECT_EQ(result->kind, c.kind) << c.name;
    if (c.kind == QpLong) {
      EXPECT_EQ(result->value.lval, c.lval) << c.name;
    }
    if (c.kind == QpString) {
      // The result text has to end in a zero byte, although the bound column it may come from has
      // none.
      EXPECT_STREQ(static_cast<char*>(result->value.ptr), c.text) << c.name;
    }
    if (c.kind == QpDouble) {
      auto* real = static_cast<qp_real*>(result->value.ptr);
      EXPECT_DOUBLE_EQ(real->value, c.dval) << c.name;
      // The digit count is checked beside the value because later comparisons round by it.
      EXPECT_EQ(real->digits, c.digits) << c.name;
      EXPECT_EQ(real->rnd, 1) << c.name;
    }
  }
}

TEST_F(Eval, LiteralResultsAreCachedOnce) {
  // Both operands are literals, so the value cannot change from row to row and may be kept.
  _qp_operand* concat = sub(QP_CONCAT, str("ab"), str("cd"));
  auto* s = static_cast<qp_subexpr*>(concat->value.ptr);
  QpScratch scratch;
  _qp_operand* result;
  ASSERT_EQ(qp_eval_subexpr(s, &result, &scratch), 0);
  // The first evaluation has to leave its result in the sub-expression itself.
  ASSERT_NE(s->cached, nullptr);
  EXPECT_STREQ(static_cast<char*>(s->cached->value.ptr), "abcd");
  // served from the cache: a changed operand no longer matters
  static_cast<_qp_operand*>(s->operand2)->value.ptr = const_cast<char*>("zz");
  ASSERT_EQ(qp_eval_subexpr(s, &result, &scratch), 0);
  // The same pointer, not just an equal text: had it been computed again, the result would be
  // \"abzz\".
  EXPECT_EQ(result, s->cached);
  // a column makes the result non-constant
  _qp_operand* with_col = sub(QP_CONCAT, text_col(), str("x"));
  ASSERT_EQ(qp_eval_subexpr(static_cast<qp_subexpr*>(with_col->value.ptr), &result, &scratch), 0);
  // Nothing may be cached here, or the next row would get the text of this one.
  EXPECT_EQ(static_cast<qp_subexpr*>(with_col->value.ptr)->cached, nullptr);
  EXPECT_STREQ(static_cast<char*>(result->value.ptr), "abcdefx");
}

TEST_F(Eval, TextsCompareByWeight) {
  // The shorter text counts as padded with blanks, so these two are equal in either order, and an
  // empty text equals blanks. The expected values are exactly -1, 0 and 1, not just a sign.
  EXPECT_EQ(qp_strcmp("abc", "abc  "), 0);
  EXPECT_EQ(qp_strcmp("abc  ", "abc"), 0);
  EXPECT_EQ(qp_strcmp("abc", "abcd"), -1);
  EXPECT_EQ(qp_strcmp("abd", "abc"), 1);
  EXPECT_EQ(qp_strcmp("", "  "), 0);
  // a four-byte character: its weight decides, not its lead byte
  const char four[] = {'\x9B', '\x01', '\x02', '\x03', 0};
  // The four bytes packed into one word with the first byte highest: 9B 01 02 03 becomes
  // 0x9B010203.
  uint32_t wc = 0x9B010203u;
  // The expected sign comes from the weight function itself, so the test holds whatever the weight
  // table says. By lead byte alone 0x9B would come after 'z', which is 0x7A.
  int expect = VSSwc_weight(wc) < VSSwc_weight('z') ? -1 : VSSwc_weight(wc) > VSSwc_weight('z') ? 1 : 0;
  EXPECT_EQ(qp_strcmp(four, "z"), expect);
}

// With bit 0x40 of the trace word every comparison is traced: texts whole
// or over a length, and integers.
TEST_F(Eval, ComparisonsAreTracedWithTheDetailBit) {
  struct Case {
    // Builds new operands on each call, so the case can run once for each trace word.
    std::function<int()> compare;
    int result;
    const char* line;
  };
  // With a length of 3, \"abcx\" and \"abcy\" are equal, yet the trace line shows both texts whole
  // and adds the length.
  const Case cases[] = {
      {[&] { return qp_do_compare(str("abc"), str("abd")); }, -1, "CmpStr 'abc' and 'abd' ret -1\n"},
      {[&] { return qp_cmp_text_len(str("abcx"), str("abcy"), 3); }, 0, "CmpStr 'abcx' and 'abcy' len 3 ret 0\n"},
      {[&] { return qp_cmp_text_len(str("abd"), str("abc"), 3); }, 1, "CmpStr 'abd' and 'abc' len 3 ret 1\n"},
      {[&] { return qp_do_compare(lng(7), lng(2)); }, 1, "CmpLng 7 and 2 ret 1\n"},
  };
  // Each case runs with the bit off and on: the result must be the same both times, and with the
  // bit off nothing may be logged.
  for (const int32_t word : {0, 0x40}) {
    XQ_SQL_TRACE = word;
    for (const Case& c : cases) {
      g_log.clear();
      EXPECT_EQ(c.compare(), c.result) << c.line;
      EXPECT_EQ(g_log, word ? c.line : "") << c.line;
    }
  }
  // The trace word is global to the process, so it is put back for the tests that follow and check
  // the log.
  XQ_SQL_TRACE = 0;
}

TEST_F(Eval, ColumnValueStates) {
  QpScratch scratch;
  _qp_operand* value;
  ASSERT_EQ(qp_operand_value(&value, text_col(), &scratch), 0);
  EXPECT_STREQ(static_cast<char*>(value->value.ptr), "abcdef");
  text_bind_.state = 4;  // cleared: NULL
  // A NULL column is not an error: the call returns 0 and delivers an operand of kind QpNullValue.
  ASSERT_EQ(qp_operand_value(&value, text_col(), &scratch), 0);
  EXPECT_EQ(value->kind, QpNullValue);
  // An array column has no single value, so without an index it is refused. The sub-expression
  // cases reach the same column through QP_INDEX.
  EXPECT_EQ(qp_operand_value(&value, int_col(), &scratch), -1);
  EXPECT_EQ(errtext(), "Wrong operation on array field 'tab.pair'\n");
}

TEST_F(Eval, ListsOfAndOrNodes) {
  _qp_expr_node* t = leaf(QP_EQ, lng(1), lng(1));
  _qp_expr_node* f = leaf(QP_EQ, lng(1), lng(2));
  // Operator 19 is unknown to the evaluator, which makes this leaf fail with -1.
  _qp_expr_node* e = leaf(19, lng(1), lng(2));
  // The joins work in place on single leaves, so the first argument remains the head and the
  // results can be dropped. The lists are evaluated without a call of qp_tree_link_eval.
  qp_tree_and(t, f);
  EXPECT_EQ(qp_eval_list(t), 1);
  _qp_expr_node* t2 = leaf(QP_EQ, lng(1), lng(1));
  _qp_expr_node* f2 = leaf(QP_EQ, lng(1), lng(2));
  qp_tree_or(f2, t2);
  // The first member is false, so the true second one has to be reached.
  EXPECT_EQ(qp_eval_list(f2), 0);
  _qp_expr_node* f3 = leaf(QP_EQ, lng(1), lng(2));
  qp_tree_or(f3, e);
  // The false member leaves the OR list open, and the error of the second must come through as -1
  // and not count as false.
  EXPECT_EQ(qp_eval_list(f3), -1);
}

TEST_F(Eval, RefOperatorsMarkTheTableRowless) {
  table_.read_state = 2;
  // \"abcdef\" does not match \"zzz\", but this operator still lets the row pass: it returns 0 and
  // moves read_state from 2 to 3.
  EXPECT_EQ(eval(QP_REF_CLEAR, text_col(), str("zzz")), 0);
  EXPECT_EQ(table_.read_state, 3);
  // Put back because the operator above changed it.
  table_.read_state = 2;
  // The same mismatch under QP_REF_SKIP rejects the row with 1 and leaves the state alone.
  EXPECT_EQ(eval(QP_REF_SKIP, text_col(), str("zzz")), 1);
  EXPECT_EQ(table_.read_state, 2);
  // Here the texts match, so the row passes and the state stays at 2. No reset is needed before
  // it, as the line above has just checked the 2.
  EXPECT_EQ(eval(QP_REF_CLRUNREF, text_col(), str("abcdef")), 0);
  EXPECT_EQ(table_.read_state, 2);
}

}  // namespace

namespace {

class SetEval : public Eval {
 public:
  rds* long_set(std::initializer_list<int32_t> values) {
    rds* set = qp_rds_open_value_set(QpLong, 4, pool_);
    for (int32_t v : values) {
      // Values go in as four big-endian bytes, the form in which the store keeps a long: 7 becomes
      // 0, 0, 0, 7.
      unsigned char row[4] = {static_cast<unsigned char>(static_cast<uint32_t>(v) >> 24),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v)};
      EXPECT_EQ(qp_rds_put_unique(set, row), 0);
    }
    return set;
  }
  rds* text_set(int width, std::initializer_list<const char*> values) {
    rds* set = qp_rds_open_value_set(QpString, width, pool_);
    for (const char* v : values) {
      // Keys have a fixed width and are filled with blanks: \"ab\" at width 4 is stored as \"ab
      // \". A value must not be longer than the width, or the row would grow beyond it.
      std::string row(static_cast<size_t>(width), ' ');
      row.replace(0, strlen(v), v);
      EXPECT_EQ(qp_rds_put_unique(set, reinterpret_cast<const unsigned char*>(row.data())), 0);
    }
    return set;
  }
  _qp_operand* compnr_spec(_qp_operand* spec) {
    auto* s = static_cast<qp_compnr_spec*>(qp_alloc(sizeof(qp_compnr_spec)));
    // The specification carries its progress from one evaluation to the next, so a test that wants
    // to start afresh makes a new one.
    s->spec = spec;
    return op(QpCompnrOper, s);
  }
};

TEST_F(SetEval, Membership) {
  // Put in unsorted on purpose of no order: membership must not depend on the sequence in which
  // values arrive.
  rds* longs = long_set({3, 1, 7});
  rds* texts = text_set(4, {"ab", "cd"});
  struct Case {
    const char* name;
    int32_t oper;
    _qp_operand* value;
    rds* set;
    int want;
  } cases[] = {
      {"IN found", QP_IN, lng(7), longs, 0},
      {"IN not found", QP_IN, lng(2), longs, 1},
      {"NOT IN not found", QP_NOT_IN, lng(2), longs, 0},
      {"NOT IN found", QP_NOT_IN, lng(1), longs, 1},
      {"NULL IN", QP_IN, null(), longs, 1},
      {"NULL NOT IN", QP_NOT_IN, null(), longs, 1},
      {"text IN with blanks", QP_IN, str("ab"), texts, 0},
      {"text IN longer than the key", QP_IN, str("abcde"), texts, 1},
      {"text prefix not IN", QP_IN, str("a"), texts, 1},
  };
  // NULL gives 1 for IN and for NOT IN alike. A stored key matches a text without its blanks, but
  // neither a mere prefix of it nor a text longer than the key width.
  for (const Case& c : cases) EXPECT_EQ(eval(c.oper, c.value, op(QpSet, c.set)), c.want) << c.name;
  // The second operand has to be a set; a plain number is an error and not a set of one.
  EXPECT_EQ(eval(QP_IN, lng(1), lng(1)), -1);
  EXPECT_EQ(errtext(), "Incorrect operand2 for IN operator (34)");
}

TEST_F(SetEval, CompanyConditions) {
  uint16_t allowed[] = {2};
  table_.allowed = allowed;
  table_.n_allowed = 1;
  // Static, because the lambda below captures nothing and could not use an ordinary local
  // variable.
  static int dd;
  table_.dd.dd = &dd;
  // The replaced lookup finds a table for whatever company it is asked for and echoes the number,
  // so the results below depend on the allowed list alone.
  qp_replace_dd_lookup_for_test([](int32_t, const char*, int company, qp_table_dd* out) {
    out->dd = &dd;
    out->lcompnr = static_cast<int16_t>(company);
    out->pcompnr = static_cast<int16_t>(company);
    return 0;
  });
  // companies 1 and 2 on a table that allows only 2: 0 once, then 1
  _qp_operand* spec = compnr_spec(str("001,002"));
  // Company 1 is not allowed and is passed over; the call moves the table to company 2 and returns
  // 0. The next call with the same specification finds no further company and returns 1.
  EXPECT_EQ(eval(QP_COMPNR, op(QpsCompnrTbl, &table_), spec), 0);
  EXPECT_EQ(table_.dd.lcompnr, 2);
  EXPECT_EQ(eval(QP_COMPNR, op(QpsCompnrTbl, &table_), spec), 1);
  // Companies are separated by commas, so the semicolon makes the whole text an error.
  EXPECT_EQ(eval(QP_COMPNR, op(QpsCompnrTbl, &table_), compnr_spec(str("001;002"))), -1);
  EXPECT_EQ(errtext(), "Incorrect format for companynr specification");
  // one company switches at once
  EXPECT_EQ(eval(QP_COMPNR, op(QpsCompnrTbl, &table_), compnr_spec(lng(3))), 1);
  struct Case {
    const char* name;
    _qp_operand* company;
    _qp_operand* spec;
    int want;
  } checks[] = {
      {"in text", lng(10), str("001,010"), 0},
      {"not in text", lng(2), str("001,010"), 1},
      {"bad text", lng(2), str("001;010"), -1},
      {"equal", lng(4), lng(4), 0},
      {"unequal", lng(4), lng(5), 1},
      {"in set", lng(7), op(QpSet, long_set({7, 8})), 0},
      {"not in set", lng(6), op(QpSet, long_set({7, 8})), 1},
  };
  // QP_COMPNR_CHK tests a given number against a text, a number or a set. Company numbers in a
  // text are decimal despite their leading zeros: \"010\" matches 10, not 8.
  for (const Case& c : checks) EXPECT_EQ(eval(QP_COMPNR_CHK, c.company, compnr_spec(c.spec)), c.want) << c.name;
}

TEST_F(SetEval, CompanySetOfASpecification) {
  QpList* spec = nullptr;
  ASSERT_EQ(qp_list_new(&spec, pool_), 0);
  // iterated in reverse push order: the text first
  qp_list_push(spec, op(QpSet, long_set({10, 30})));
  qp_list_push(spec, lng(20));
  qp_list_push(spec, str("001,010"));
  rds* set = qp_rds_open_value_set(QpLong, 4, pool_);
  // The text gives 1 and 10, the number 20, and the set 10 and 30. The second 10 is dropped, which
  // leaves four rows.
  ASSERT_EQ(qp_compnr_set(set, spec), 0);
  std::vector<int32_t> got;
  unsigned char row[8];
  // The loop ends when qp_rds_row_at returns non-zero for the first index past the last row.
  for (int32_t i = 0; qp_rds_row_at(set, i, row) == 0; ++i)
    got.push_back(static_cast<int32_t>(uint32_t{row[0]} << 24 | uint32_t{row[1]} << 16 | uint32_t{row[2]} << 8 | row[3]));
  EXPECT_EQ(got, (std::vector<int32_t>{1, 10, 20, 30}));
  QpList* bad = nullptr;
  qp_list_new(&bad, pool_);
  // A set of texts is refused even though \"001\" would read as a company number.
  qp_list_push(bad, op(QpSet, text_set(3, {"001"})));
  EXPECT_EQ(qp_compnr_set(set, bad), -1);
  EXPECT_EQ(errtext(), "Expected SetOfLONG for compnr\n");
  qp_list_free(spec);
  qp_list_free(bad);
}

TEST_F(SetEval, AveragesDivideByTheCount) {
  // The row holds a long sum at 0, a real sum at 4, the count at 12 and a text at 16, 18 bytes in
  // all.
  RdsColumn cols[] = {{RDS_LONG, RDS_VALUE, RDS_VALUE, 4, 0, 1},
                      {RDS_DOUBLE, RDS_VALUE, RDS_VALUE, 8, 4, 1},
                      {RDS_LONG, RDS_VALUE, RDS_VALUE, 4, 12, 1},
                      {RDS_TEXT, RDS_VALUE, RDS_VALUE, 2, 16, 1}};
  unsigned char row[18] = {0, 0, 0, 7};
  double_in(7.0, row + 4);
  // The lowest byte of the big-endian count at offset 12, which makes the count 2.
  row[15] = 2;
  // Column numbers count from 0 here, so the list ends at -1 and not at 0 as the key lists of a
  // store do.
  const int16_t averages[] = {0, 1, -1};
  ASSERT_EQ(qp_avg_finish(cols, averages, 2, row), 0);
  // The average replaces the sum in the row: the long column gives 7 / 2 = 3 without its fraction,
  // the real column 3.5.
  EXPECT_EQ(row[3], 3);
  EXPECT_DOUBLE_EQ(double_out(row + 4), 3.5);
  const int16_t text[] = {3, -1};
  // A text column cannot be averaged and makes the call fail.
  EXPECT_EQ(qp_avg_finish(cols, text, 2, row), -1);
}

}  // namespace
