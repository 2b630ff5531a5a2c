// The query trace and the dumps of trees, expressions, operands and hints.
#include "db/lib/qp/query/test/qp_fixture.h"
#include "general/lib/al_1/env/al_resource.h"

using qptest::g_log;
using qptest::g_log_level;
using qptest::QpTest;

namespace {

// Checks the text that the trace and dump functions produce, character by character. The fixture
// collects log output in g_log and supplies the log level in g_log_level; a test clears g_log,
// calls one function and compares the whole string, so a change of a blank or a number base in a
// dump shows up here. Trees, operands and query blocks are put together by hand, without parsing a
// query.
class Dump : public QpTest {};

TEST_F(Dump, TraceIndentAndLogMode) {
  // 50 levels would be 150 blanks; the expected text has the cap of 129.
  qp_trace(50, "x\n");
  EXPECT_EQ(g_log, std::string(129, ' ') + "x\n");
  g_log.clear();
  qp_trace(2, "y\n");
  EXPECT_EQ(g_log, "      y\n");
  // None of these levels has a bit of 0xC00, so even a full trace word and an error number must
  // leave the log empty.
  for (int32_t mode : {0, 0x200, 0x1000}) {
    g_log.clear();
    g_log_level = mode;
    XQ_SQL_TRACE = 0x7FFF;
    qp_trace(0, "z\n");
    qp_set_errno(1);
    EXPECT_EQ(g_log, "") << mode;
  }
  // 0x800 without 0x400 is enough to open the trace.
  g_log_level = 0x800;
  qp_trace(0, "w\n");
  EXPECT_EQ(g_log, "w\n");
}

TEST_F(Dump, TraceWordFromResource) {
  qp_trace_init(0);
  EXPECT_EQ(XQ_SQL_TRACE, 0);
  EXPECT_EQ(g_log, "");
  // 0x48 is 72, which is 0110 in octal, the base used by the trace line.
  qp_trace_init(0x48);
  EXPECT_EQ(XQ_SQL_TRACE, 0x48);
  EXPECT_EQ(g_log, "Server Tracing on: XQ_SQL_TRACE = 0110\n");
  // A negative value switches tracing off just as 0 does.
  qp_trace_init(-3);
  EXPECT_EQ(XQ_SQL_TRACE, 0);
}

// qs_start takes the trace word from the resource xq_sql_trace (off at 0
// or below) and fills the operator table; the resource's change callback
// traces any value.
TEST_F(Dump, StartFromTheResource) {
  // The variable and the table are static because the resource code is given their addresses,
  // which must not die with the test body.
  static int32_t trace = -1;
  static AlResource table[] = {
      {"xq_sql_trace", &trace, AL_RES_LONG | AL_RES_OCTAL, 0, "-1", nullptr, "", nullptr},
      {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  // The static initializer runs once, so a repeated run of the test in the same process does not
  // add the table again.
  static const bool added = [] {
    al_add_resources(table);
    return true;
  }();
  (void)added;
  ASSERT_EQ(al_setres_by_name("xq_sql_trace", "0110", 1), 0);
  qs_start();
  EXPECT_EQ(XQ_SQL_TRACE, 0110);
  EXPECT_EQ(g_log, "Server Tracing on: XQ_SQL_TRACE = 0110\n");
  EXPECT_STREQ(qp_oper_desc(161), "AND");
  g_log.clear();
  ASSERT_EQ(al_setres_by_name("xq_sql_trace", "0", 1), 0);
  qs_start();
  EXPECT_EQ(XQ_SQL_TRACE, 0);
  EXPECT_EQ(g_log, "");
  EXPECT_EQ(qs_trace_changed(), 0);
  // The format %#o prints zero as a plain 0, without a second leading digit.
  EXPECT_EQ(g_log, "Server Tracing on: XQ_SQL_TRACE = 0\n");
}

TEST_F(Dump, Operands) {
  struct Case {
    const char* name;
    _qp_operand* operand;
    const char* want;
  };
  _qp_operand* flagged = lng(-4);
  // 9 comes out as 011, since the dump prints flags in octal.
  flagged->flags = 9;
  auto* bind = static_cast<qp_bindvar*>(qp_alloc(sizeof(qp_bindvar)));
  bind->value = lng(3);
  bind->data_type = 3;
  bind->data_size = 4;
  bind->bind_flags = 0x1002;
  // This block stays as qp_alloc zeroed it, with no type and no value, and gives the texts \"specs
  // unknown\" and \"Undefined\".
  auto* unknown = static_cast<qp_bindvar*>(qp_alloc(sizeof(qp_bindvar)));
  qs_table table{};
  strcpy(table.name, "tab");
  strcpy(table.alias, "a");
  const Case cases[] = {
      {"real", dbl(2.5, 2, 1), "'2.500000' (diga 2 rnd 1)\n"},
      {"text", str("abc"), "'abc'\n"},
      {"flags in octal", flagged, "'-4'\nFlag: 011\n"},
      {"empty list", list(QpValueList, {}), "NIL\n"},
      {"list", list(QpCombined, {lng(1), str("x")}), "Combined {\n   (1) '1'\n   (2) 'x'\n}\n"},
      {"null", null(), "NULL (unref)"},
      {"typed bind", op(BindVar, bind), "Bind (type 3 size 4) Value: '3'\n"},
      {"unknown bind", op(BindVar, unknown), "Bind (specs unknown) Value: Undefined\n"},
      {"company", op(QpsCompnrTbl, &table), "Compnr of tab\n"},
      {"perm check", op(QpsPermCheck), "No Expression\n"},
      {"subexpr", sub(QP_MOD, lng(7), lng(2)),
       "Sub expr: (type 0)\n Operand1: '7'\n Operator: \\\n Operand2: '2'\n"},
      {"indexing", sub(QP_INDEX, str("abc"), lng(2), nullptr, lng(1)),
       "Sub expr: (type 0)\n Operand1: 'abc'\nIndexing\nindex1: '2'\nsize: '1'\n"},
      {"missing", nullptr, " --\n"},
  };
  for (const Case& c : cases) {
    g_log.clear();
    qp_dump_node(c.operand, 0);
    EXPECT_EQ(g_log, c.want) << c.name;
  }
}

TEST_F(Dump, TreeAndExpression) {
  _qp_expr_node* a = leaf(QP_GE, lng(1), str("x"));
  _qp_expr_node* b = leaf(QP_IN, lng(2), nullptr);
  // The result can be ignored: both are single nodes, so `a` stays the head and `b` is chained
  // behind it.
  qp_tree_and(a, b);
  qp_tree_link_eval(a, nullptr);
  b->flags |= QP_NODE_HINTED;
  // Level 8 is expected as cost 10, so the dump prints it in octal too.
  b->level = 8;
  g_log.clear();
  qp_dump_tree(a, nullptr, 0, 0);
  char want[512];
  // Ids come from the process-wide counter and depend on which tests ran before, so the expected
  // text is built at run time. A missing successor or sibling prints as -1.
  snprintf(want, sizeof want,
           "[%d]  flag 011 cost 0 next_eval %d next %d\n"
           "   Operand1: '1'\n   Operator: >=\n   Operand2: 'x'\n"
           "AND (051)\n"
           "[%d] (hinted) flag 051 cost 10 next_eval -1 next -1\n"
           "   Operand1: '2'\n   Operator: IN\n   Operand2:  --\n",
           a->id, b->id, b->id, b->id);
  EXPECT_EQ(g_log, want);
  g_log.clear();
  qp_dump_expr(static_cast<qp_expr*>(qp_node_end_query()->child), 2);
  EXPECT_EQ(g_log, "      [2] End of Query\n");
}

TEST_F(Dump, Hints) {
  qp_attr* attr = qp_attr_new(pool_);
  qs_table table{};
  strcpy(table.name, "tab");
  // The index parts must appear in the order given, 2 before 1, and not sorted.
  uint8_t parts[] = {2, 1};
  qp_attr_add_value(attr, &table, parts, 2, 2, pool_);
  qp_attr_set1(attr, 100);
  qp_attr_set2(attr, 0);
  qp_attr_set4(attr, 1);
  qp_attr_set5(attr, "go", pool_);
  qp_attr_set7(attr);
  g_log.clear();
  qp_dump_hints(attr, 0);
  EXPECT_EQ(g_log,
            "Hints:\n   Index: 2 1 Table: tab Mode: descending\n   buffer 100 rows\n"
            "   disable array fetching\n   first rows\n   string hint: go\n   hint: no hints\n");
  qp_attr_free(attr);
}

}  // namespace

namespace {

TEST_F(Dump, QueryAndBlock) {
  qs_table table{};
  strcpy(table.name, "tab");
  strcpy(table.alias, "a");
  table.dep = 1;
  table.tflags = 010;
  // The test never adds this column to the table's list itself, yet the dump shows it under \"Used
  // columns\": qp_column_get has linked it to the table.
  qp_column* col = qp_column_get(&table, "amount", 0, nullptr);
  _qps_query block{};
  block.tables = &table;
  qp_column* outs[] = {col};
  block.out_cols = outs;
  block.n_out = 1;
  // One order entry takes two integers, here id 3 and then 1, which prints as (D). That is why
  // n_order is 1 for an array of two.
  int32_t order[] = {3, 1};
  block.order_by = order;
  block.n_order = 1;
  qs_table* all[] = {&table};
  query_.main_block = &block;
  query_.all_tables = all;
  query_.n_tables = 1;
  query_.compnr = 7;
  // The head line shows these flags in decimal, 0x20 as 32, while the table flags further down are
  // octal.
  query_.query_flags = 0x20;
  qs_in_col in[] = {{0, 3, 4, 1}};
  query_.in_cols = in;
  query_.n_in = 1;
  g_log.clear();
  qp_dump_query(&query_);
  char head[128];
  snprintf(head, sizeof head, "Sql id %d company 007 sid 0 flag 32 (QID : 7)\n", pool_);
  // The block line contains the block's address, so it too has to be formatted at run time.
  char block_line[64];
  snprintf(block_line, sizeof block_line, "Query %p flag 00\n", static_cast<void*>(&block));
  EXPECT_EQ(g_log, std::string(head) +
                       "Input Columns (total 1)\n   [ 0] idx  0 type  3 size  4 depth  1\n"
                       "Output Columns (total 1)\n   [ 0] amount\nRds Full: 0\n"
                       "All tables\n   tab flag 10\n" + block_line +
                       "Tables\n   tab (a) dep 1 flag 010\n   Used columns\n      tab(a).amount\n"
                       "Output Columns (total 1)\ntab(a).amount\nOrder By Ids: 3(D)\n");
}

}  // namespace
