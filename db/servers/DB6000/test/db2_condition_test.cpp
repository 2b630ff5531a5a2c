// The DB2 condition check over query-processor operands: which conditions
// stay with DB2, which with the query processor, and the marks it leaves
// (typed casts of parameter pairs, bind variables used, DOUBLE divisors).
#include <gtest/gtest.h>

#include <deque>

#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qdb/drv/qdb_sql.h"
#include "db/lib/qp/query/qp_query.h"
#include "db/servers/DB6000/test/db2_drv_fixture.h"

namespace {

// Operands and their records, kept alive for one test.
struct Tree {
  // Deques, because adding at the end does not move the elements already there. The operands point
  // at each other and at these records, and a vector would break those pointers when it grows.
  std::deque<_qp_operand> operands;
  std::deque<qp_bindvar> binds;
  std::deque<qp_column> columns;
  std::deque<dbs_column> dict;
  std::deque<qp_subexpr> subs;

  // Wraps a record in an operand of the given kind; the record may be null.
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
  _qp_operand* column(uint8_t type, int32_t code = 0) {
    dict.emplace_back();
    dict.back().type = type;
    // The count after adding numbers the names c1, c2 and so on, so columns of one tree differ.
    std::snprintf(dict.back().name, sizeof dict.back().name, "c%d", static_cast<int>(dict.size()));
    columns.emplace_back();
    columns.back().column = &dict.back();
    columns.back().code = code;
    return op(QpColumn, &columns.back());
  }
  // The optional third operand goes into operand4, where the check looks for the length of a
  // substring.
  _qp_operand* sub(uint8_t oper, _qp_operand* a, _qp_operand* b, _qp_operand* c = nullptr) {
    subs.emplace_back();
    subs.back().op = oper;
    subs.back().operand1 = a;
    subs.back().operand2 = b;
    subs.back().operand4 = c;
    return op(QpSubexpr, &subs.back());
  }
  // Has no record behind it, so the check has to decide by the kind alone.
  _qp_operand* literal() { return op(QpLong, nullptr); }
};

// Valid for BindVar operands only, since the record is cast without a test.
uint16_t bind_flags(_qp_operand* o) { return static_cast<qp_bindvar*>(o->value.ptr)->bind_flags; }

TEST(Db2Condition, WhoEvaluates) {
  DriverHooksRecord r;
  Tree t;
  // An expected 0 means that DB2 evaluates the condition and 1 that the query processor does; 2
  // occurs just for the clear-unreferenced operator.
  struct Case {
    const char* name;
    int32_t oper;
    _qp_operand* left;
    _qp_operand* right;
    int expected;
  } cases[] = {
      {"like", QP_LIKE, t.column(DBS_T_STRING), t.bind(), 1},
      {"not_like", QP_NOT_LIKE, t.column(DBS_T_STRING), t.bind(), 1},
      {"clrunref", QP_REF_CLRUNREF, t.column(DBS_T_LONG), t.bind(), 2},
      {"compnr", QP_COMPNR, nullptr, nullptr, 0},
      {"column_eq_bind", QP_EQ, t.column(DBS_T_LONG), t.bind(), 0},
      {"sum_of_columns", QP_GT, t.sub(QP_ADD, t.column(DBS_T_LONG), t.column(DBS_T_SHORT)), t.bind(), 0},
      {"date_in_plus", QP_EQ, t.sub(QP_ADD, t.column(DBS_T_DATE), t.bind()), t.bind(), 1},
      {"time_in_minus", QP_LT, t.bind(), t.sub(QP_SUB, t.column(DBS_T_TIME), t.bind()), 1},
      {"raw_in_times", QP_EQ, t.sub(QP_MUL, t.column(DBS_T_RAW), t.bind()), t.bind(), 1},
      {"date_compared", QP_GE, t.column(DBS_T_DATE), t.bind(), 0},
      {"named_column", QP_EQ, t.column(DBS_T_LONG, QPC_NAMED), t.bind(), 1},
      {"count_aggregate", QP_GT, t.column(DBS_T_LONG, 0x2 | QPC_COUNT), t.bind(), 0},
      {"substring_of_text", QP_EQ, t.sub(QP_INDEX, t.column(DBS_T_STRING), t.bind(), t.bind()), t.bind(), 0},
      {"substring_of_number", QP_EQ, t.sub(QP_INDEX, t.column(DBS_T_LONG), t.bind()), t.bind(), 1},
      {"literal", QP_EQ, t.column(DBS_T_LONG), t.literal(), 1},
      {"between", QP_BETWEEN, t.column(DBS_T_LONG), t.sub(QP_RNG, t.bind(), t.bind()), 0},
      {"not_between_date_sum", QP_NOT_BETWEEN, t.sub(QP_ADD, t.column(DBS_T_DATE), t.bind()),
       t.sub(QP_RNG, t.bind(), t.bind()), 1},
  };
  // The case name is printed on failure, because the operands say nothing readable.
  for (const Case& c : cases) EXPECT_EQ(db2_check_condition(c.oper, c.left, c.right), c.expected) << c.name;
  // Leaving a condition to the query processor is a normal answer and must not set an error code.
  EXPECT_EQ(r.dbs_errno, 0);
}

TEST(Db2Condition, MarksItLeaves) {
  DriverHooksRecord r;
  Tree t;
  // two parameters compared: each gets a typed cast, both are used
  _qp_operand* a = t.bind();
  _qp_operand* b = t.bind();
  // With a parameter on both sides DB2 has no column to take a type from, so both need the cast.
  ASSERT_EQ(db2_check_condition(QP_EQ, a, b), 0);
  EXPECT_EQ(bind_flags(a) & 0x800, 0x800);
  EXPECT_EQ(bind_flags(b) & 0x800, 0x800);
  EXPECT_EQ(a->flags & 0x8, 0x8u);
  // a parameter against a column needs no cast
  _qp_operand* c = t.bind();
  ASSERT_EQ(db2_check_condition(QP_EQ, t.column(DBS_T_LONG), c), 0);
  EXPECT_EQ(bind_flags(c) & 0x800, 0);
  EXPECT_EQ(c->flags & 0x8, 0x8u);
  // a / b: the divisor is cast to DOUBLE, the dividend is not
  _qp_operand* x = t.column(DBS_T_LONG);
  _qp_operand* y = t.column(DBS_T_LONG);
  // DB2 divides integers without a fraction, 7 / 2 giving 3. One DOUBLE operand is enough to get
  // 3.5, hence the mark on the divisor alone.
  ASSERT_EQ(db2_check_condition(QP_GT, t.sub(QP_DIV, x, y), t.bind()), 0);
  EXPECT_EQ(y->flags & QDB_OPND_CAST, QDB_OPND_CAST);
  EXPECT_EQ(x->flags & QDB_OPND_CAST, 0u);
  // two parameters inside an arithmetic expression get typed casts
  _qp_operand* p = t.bind();
  _qp_operand* q = t.bind();
  // The column on the other side does not help here: inside p + q there are again two parameters
  // without a type.
  ASSERT_EQ(db2_check_condition(QP_EQ, t.column(DBS_T_LONG), t.sub(QP_ADD, p, q)), 0);
  EXPECT_EQ(bind_flags(p) & 0x800, 0x800);
  EXPECT_EQ(bind_flags(q) & 0x800, 0x800);
}

TEST(Db2Condition, MalformedTreesAreInternalErrors) {
  DriverHooksRecord r;
  Tree t;
  // A substring without its start position is malformed, unlike the missing length, which the
  // cases above allow.
  EXPECT_LT(db2_check_condition(QP_EQ, t.sub(QP_INDEX, t.column(DBS_T_STRING), nullptr), t.bind()), 0);
  EXPECT_EQ(r.dbs_errno, 215);
  // Cleared between the checks, so that each 215 comes from the call just before it.
  r.dbs_errno = 0;
  EXPECT_LT(db2_check_condition(QP_EQ, t.op(QpCombined, nullptr), t.bind()), 0);
  EXPECT_EQ(r.dbs_errno, 215);
  r.dbs_errno = 0;
  // 200 stands for an operator that the check does not know.
  EXPECT_LT(db2_check_condition(QP_EQ, t.sub(200, t.bind(), t.bind()), t.bind()), 0);
  EXPECT_EQ(r.dbs_errno, 215);
  // Ends the error report that the refused trees have opened, so it does not run on into the next
  // test.
  dbms_end_error(__FILE__, __LINE__);
}

}  // namespace
