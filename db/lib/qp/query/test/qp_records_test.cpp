// Query trees, lists and hints, the operator table and conversions, query
// columns and query errors.
#include <cmath>

#include "db/lib/qp/query/test/qp_fixture.h"
#include "db/lib/qdb/qdb_hooks.h"
#include "general/lib/al_1/num/al_number.h"

using qptest::g_log;
using qptest::QpTest;

namespace {

// The test classes of this file add nothing to the fixture; they only group the tests. GoogleTest
// builds a new fixture object for each test, so pool, query and log start fresh every time.
class Trees : public QpTest {};

// The middle node comes from another pool, which shows that the serial number is not counted per
// pool. The sums are cast back to int16_t because a->id + 1 is computed as int: after 32767 the
// next id is -32768, and without the cast the comparison would fail.
TEST_F(Trees, NodeIdsAreConsecutiveAcrossQueries) {
  _qp_expr_node* a = qp_node_new(pool_);
  int32_t other = mal_reserve_id(0, 1024);
  _qp_expr_node* b = qp_node_new(other);
  _qp_expr_node* c = qp_node_new(pool_);
  EXPECT_EQ(static_cast<int16_t>(a->id + 1), b->id);
  EXPECT_EQ(static_cast<int16_t>(b->id + 1), c->id);
  mal_free_id(other);
}

TEST_F(Trees, AndWithNullSideGivesTheOtherSide) {
  _qp_expr_node* b = leaf(QP_EQ, lng(1), lng(1));
  EXPECT_EQ(qp_tree_and(nullptr, b), b);
  EXPECT_EQ(qp_tree_and(b, nullptr), b);
  EXPECT_EQ(b->flags, QP_NODE_LEAF);
}

TEST_F(Trees, AndOfTwoLeavesChainsThem) {
  _qp_expr_node* a = leaf(QP_EQ, lng(1), lng(1));
  _qp_expr_node* b = leaf(QP_EQ, lng(2), lng(2));
  // The OR mark is set beforehand to show that qp_tree_and replaces the link type instead of
  // adding to it: LEAF and OR become LEAF and AND.
  a->flags |= QP_NODE_OR;
  _qp_expr_node* head = qp_tree_and(a, b);
  EXPECT_EQ(head, a);
  EXPECT_EQ(a->flags & (QP_NODE_AND | QP_NODE_OR), QP_NODE_AND);
  EXPECT_EQ(a->next, b);
}

// x is already the head of an OR list, so it cannot also carry the AND link to z. qp_tree_and puts
// a new node above the list and links that one to z, which is why callers must go on with the
// returned head and not with x.
TEST_F(Trees, AndOfOrListAndLeafWrapsTheOrList) {
  _qp_expr_node* x = leaf(QP_EQ, lng(1), lng(1));
  _qp_expr_node* y = leaf(QP_EQ, lng(2), lng(2));
  _qp_expr_node* orlist = qp_tree_or(x, y);
  ASSERT_EQ(orlist, x);
  EXPECT_TRUE(x->flags & QP_NODE_OR);
  _qp_expr_node* z = leaf(QP_EQ, lng(3), lng(3));
  _qp_expr_node* head = qp_tree_and(orlist, z);
  ASSERT_NE(head, x);
  EXPECT_EQ(head->child, x);
  EXPECT_EQ(head->flags, QP_NODE_AND);
  EXPECT_EQ(head->id, 0);  // the wrapper takes no serial number
  EXPECT_EQ(head->next, z);
}

// next_eval names the node where evaluation continues. In a plain AND list that is the next
// sibling, and the last node gets the end node passed in, here null.
TEST_F(Trees, LinkEvalOfAndAndOrLists) {
  _qp_expr_node* a = leaf(QP_EQ, lng(1), lng(1));
  _qp_expr_node* b = leaf(QP_EQ, lng(2), lng(2));
  qp_tree_and(a, b);
  qp_tree_link_eval(a, nullptr);
  EXPECT_EQ(a->next_eval, b);
  EXPECT_EQ(b->next_eval, nullptr);

  // an OR list inside an AND list: every alternative continues after the OR
  _qp_expr_node* x = leaf(QP_EQ, lng(1), lng(1));
  _qp_expr_node* y = leaf(QP_EQ, lng(2), lng(2));
  _qp_expr_node* orlist = qp_tree_or(x, y);
  _qp_expr_node* z = leaf(QP_EQ, lng(3), lng(3));
  _qp_expr_node* end = qp_node_end_query();
  _qp_expr_node* head = qp_tree_and(orlist, z);
  qp_tree_link_eval(head, end);
  // x continues at z and not at its own sibling y, since one true alternative settles the OR. Both
  // alternatives share the same continuation, and z, the last of the outer list, gets the end
  // node.
  EXPECT_EQ(x->next_eval, z);
  EXPECT_EQ(y->next_eval, z);
  EXPECT_EQ(z->next_eval, end);
  EXPECT_EQ(static_cast<qp_expr*>(end->child)->oper, QP_ENDQ);
  qp_tree_link_eval(nullptr, end);  // nothing
}

// With 1 as second argument the node keeps its address and becomes the parent, while its former
// content moves to a new node below. Pointers to it and its place among its siblings stay valid.
// With 0 a new parent is put above the unchanged node, so the caller has to use the returned
// pointer.
TEST_F(Trees, PushDownWithAndWithoutCopy) {
  _qp_expr_node* a = leaf(QP_EQ, lng(1), lng(1));
  _qp_expr_node* sibling = leaf(QP_EQ, lng(2), lng(2));
  a->next = sibling;
  a->flags |= QP_NODE_OR;
  int16_t id = a->id;
  void* expr = a->child;
  EXPECT_EQ(qp_node_push_down(a, 1), a);
  auto* below = static_cast<_qp_expr_node*>(a->child);
  EXPECT_EQ(below->id, id);
  EXPECT_EQ(below->child, expr);
  // The moved node is now a list of one element: its OR mark has become AND and it has no next,
  // while the sibling stays linked to the parent.
  EXPECT_EQ(below->flags, QP_NODE_LEAF | QP_NODE_AND);
  EXPECT_EQ(below->next, nullptr);
  EXPECT_EQ(a->next, sibling);
  EXPECT_FALSE(a->flags & QP_NODE_LEAF);

  _qp_expr_node* b = leaf(QP_EQ, lng(1), lng(1));
  _qp_expr_node* top = qp_node_push_down(b, 0);
  EXPECT_EQ(top->child, b);
  EXPECT_EQ(top->flags, QP_NODE_AND);
}

TEST_F(Trees, FreeingLeavesTextsAndColumnsAlone) {
  // The text lies on the stack and was not allocated from the pool, so qp_tree_free must not try
  // to release it through the operand.
  char text[] = "keep";
  _qp_operand* s = op(QpString, text);
  _qp_expr_node* node = qp_node_new(pool_);
  auto* e = static_cast<qp_expr*>(qp_alloc(sizeof(qp_expr), true));
  e->operand1 = s;
  e->operand2 = sub(QP_ADD, lng(1), dbl(2.0));
  e->oper = QP_EQ;
  node->flags = QP_NODE_LEAF;
  node->child = e;
  // the node of a freeable tree is tracked too
  auto* tracked = static_cast<_qp_expr_node*>(qp_alloc(sizeof(_qp_expr_node), true));
  *tracked = *node;
  // The copy shares the expression with node, so node->child must not be used after this call.
  qp_tree_free(tracked);
  EXPECT_STREQ(text, "keep");
}

// The operand is converted in place, so whoever points to it now sees a BindVar. Its former kind
// and flags move to a separate operand in bind->value, and the column stays reachable through
// bind->column.
TEST_F(Trees, OperandToBindvar) {
  qp_column column{};
  _qp_operand* o = op(QpColumn, &column);
  o->flags = 5;
  ASSERT_EQ(qp_operand_to_bindvar(o), 0);
  EXPECT_EQ(o->kind, BindVar);
  auto* bind = static_cast<qp_bindvar*>(o->value.ptr);
  EXPECT_EQ(bind->bind_flags, 1);
  EXPECT_EQ(bind->column, &column);
  EXPECT_EQ(bind->value->kind, QpColumn);
  EXPECT_EQ(bind->value->flags, 5u);
}

class Lists : public QpTest {};

// Each push on the fresh list lands in front of the earlier ones, so 1, 2, 3 are read back as 3,
// 2, 1. The list stores the pointers themselves, so the elements must outlive it.
TEST_F(Lists, IterateInReversePushOrder) {
  QpList* list = nullptr;
  ASSERT_EQ(qp_list_new(&list, pool_), 0);
  int v[3] = {1, 2, 3};
  for (int& x : v) ASSERT_EQ(qp_list_push(list, &x), 0);
  std::vector<int> seen;
  for (void* p = qp_list_first(list); p; p = qp_list_next(list)) seen.push_back(*static_cast<int*>(p));
  EXPECT_EQ(seen, (std::vector<int>{3, 2, 1}));
  qp_list_free(list);
}

// The element to be read next is fixed before the push. With a as the only element that is the
// end, so b, pushed in front, is not seen until the iteration starts again with qp_list_first.
TEST_F(Lists, PushAtHeaderKeepsTheNextElement) {
  QpList* list = nullptr;
  ASSERT_EQ(qp_list_new(&list, pool_), 0);
  int a = 1, b = 2;
  qp_list_push(list, &a);
  EXPECT_EQ(qp_list_first(list), &a);  // positioned on a, iterator at the header
  qp_list_push(list, &b);
  EXPECT_EQ(qp_list_next(list), nullptr);  // still after a: the end
  EXPECT_EQ(qp_list_first(list), &b);
  qp_list_free(list);
}

TEST_F(Lists, HintRecord) {
  qp_attr* only_rows = qp_attr_new(pool_);
  qp_attr_set1(only_rows, 50);
  // The value set by qp_attr_set1 does not count for qp_attr_any, although qp_attr_has finds it
  // under 1; qp_attr_set6 does count.
  EXPECT_EQ(qp_attr_any(only_rows), 0);
  EXPECT_EQ(qp_attr_has(only_rows, 1), 1);
  qp_attr* ordered = qp_attr_new(pool_);
  qp_attr_set6(ordered);
  EXPECT_EQ(qp_attr_any(ordered), 1);

  qs_table table{};
  strcpy(table.name, "dbtab");
  uint8_t parts[] = {1, 2};
  ASSERT_EQ(qp_attr_add_value(ordered, &table, parts, 2, 2, pool_), 0);
  ASSERT_EQ(qp_attr_add_value(ordered, &table, parts, 1, 1, pool_), 0);
  EXPECT_EQ(qp_attr_add_value(ordered, &table, parts, 5, 1, pool_), -1);
  ASSERT_EQ(qp_attr_set5(ordered, "FULL(a)", pool_), 0);
  // The entry added last comes back first, as with any pushed list: the 1, 1 entry and not the 2,
  // 2 one. The rejected call before it has left no entry in front.
  auto* first = static_cast<qp_index_hint*>(qp_list_first(ordered->index_hints));
  EXPECT_EQ(first->part_count, 1);
  EXPECT_EQ(first->mode, 1);
  qp_attr_free(ordered);  // entries, list and text freed; the table stays
  qp_attr_free(only_rows);
  EXPECT_STREQ(table.name, "dbtab");
}

// The seven bytes are just enough for one long and three characters. The long is read with its
// high byte first, so FF FF FF FE gives -2. After "abc" the position is at the end, and both
// readers then answer -1 instead of reading on. The fourth byte of out stays zero and ends the
// string.
TEST_F(Lists, ByteReadersStayInsideTheirData) {
  const unsigned char data[] = {0xFF, 0xFF, 0xFF, 0xFE, 'a', 'b', 'c'};
  QpReader reader{data, data + sizeof data, data};
  EXPECT_EQ(qp_read_long(&reader), -2);
  char out[4] = {};
  EXPECT_EQ(qp_read_block(out, 3, &reader), 0);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(qp_read_block(out, 1, &reader), -1);
  EXPECT_EQ(qp_read_long(&reader), -1);
}

class Opers : public QpTest {};

TEST_F(Opers, NamesAndUnregisteredCodes) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {{1, "="},       {10, "#<="},          {12, "NOT LIKE"},         {22, "NOT_INRANGE"},
               {26, "REF (clrunref)"}, {31, "Search"}, {39, "QpsSubQueryExpr"}, {52, "QpcSubqView"},
               {74, "BindVar"}, {80, "QpsPermOper"}, {154, "\\"},             {166, "EndList"},
               {179, "DBV_QUERY_TBL"}, {186, "DBV_HINTS"}, {193, "CastAsTimeStamp"},
               {211, "AllowedCompnrs"}, {215, "DBV_SEND_TIMEOUT"}, {223, "DBV_RCV_SUCCESS"},
               {229, "DBV_RCV_ERROR"}};
  for (const Case& c : cases) {
    const char* name = qp_oper_desc(c.code);
    ASSERT_NE(name, nullptr) << c.code;
    EXPECT_STREQ(name, c.name) << c.code;
  }
  // A null name has two meanings: a code registered without a name gives null silently, while an
  // unregistered code gives null and a trace message. The empty log after this call tells them
  // apart.
  EXPECT_EQ(qp_oper_desc(60), nullptr);  // registered without a name
  EXPECT_EQ(g_log, "");
  // The list covers gaps between registered codes as well as 255 and -1. The log is cleared for
  // each code so that an earlier message cannot satisfy the check.
  for (int code : {19, 53, 159, 180, 216, 224, 255, -1}) {
    g_log.clear();
    EXPECT_EQ(qp_oper_desc(code), nullptr);
    EXPECT_NE(g_log.find("Illegal condition at "), std::string::npos) << code;
  }
}

// A second registration is not refused: it is traced and the later name wins. Running qp_oper_init
// again restores the standard name.
TEST_F(Opers, SecondRegistrationTracesAndReplaces) {
  qp_oper_register(31, "Other");
  EXPECT_EQ(g_log, "Dumplicate entry 31\n");
  EXPECT_STREQ(qp_oper_desc(31), "Other");
  qp_oper_init();
  EXPECT_STREQ(qp_oper_desc(31), "Search");
}

// Several database types share one operand kind. A type with no counterpart gives 0, so callers
// have to check for it; rdstype_to_dbstype also traces the type it does not know.
TEST_F(Opers, TypeMappings) {
  for (int t : {1, 2, 3, 7, 12}) EXPECT_EQ(dbstype_to_qptype(t), QpLong) << t;
  for (int t : {4, 5}) EXPECT_EQ(dbstype_to_qptype(t), QpDouble);
  for (int t : {6, 9}) EXPECT_EQ(dbstype_to_qptype(t), QpString);
  EXPECT_EQ(dbstype_to_qptype(10), 0);
  EXPECT_EQ(rdstype_to_dbstype(7), 6);
  EXPECT_EQ(rdstype_to_dbstype(4), 4);
  EXPECT_EQ(rdstype_to_dbstype(8), 0);
  EXPECT_NE(g_log.find("Undefined type 8 in rdstype_to_dbstype\n"), std::string::npos);
  EXPECT_EQ(get_qp_type_detail(nullptr), 4);
  EXPECT_EQ(get_qp_type_detail(str("x")), 8);
  EXPECT_EQ(get_qp_type_detail(lng(1)), 6);
  EXPECT_EQ(get_qp_type_detail(dbl(1)), 7);
  EXPECT_EQ(get_qp_type_detail(list(QpValueList, {lng(1)})), 5);
}

TEST_F(Opers, RawColumnValues) {
  // want is the requested kind, where 0 keeps the natural kind of the column type. Depending on
  // kind, either lval or dval is compared and the other is ignored.
  struct Case {
    int type;
    std::vector<unsigned char> raw;
    int32_t want;
    int32_t kind;
    int32_t lval;
    double dval;
  };
  // These bytes are produced by the number library, so the cases do not depend on how it lays out
  // a stored double or float.
  unsigned char dbl_bytes[8];
  double_in(-2.75, dbl_bytes);
  unsigned char flt_bytes[4];
  float_in(7.9, flt_bytes);
  const Case cases[] = {
      {1, {200}, 0, QpLong, 200, 0},
      {2, {0xFF, 0xFE}, 0, QpLong, -2, 0},
      {2, {0xFF, 0xFE}, QpDouble, QpDouble, 0, -2.0},
      {3, {0x80, 0, 0, 0}, 0, QpLong, INT32_MIN, 0},
      {7, {0, 0x0B, 0x2A, 0x3C}, QpLong, QpLong, 0x0B2A3C, 0},
      {5, {dbl_bytes, dbl_bytes + 8}, 0, QpDouble, 0, -2.75},
      {5, {dbl_bytes, dbl_bytes + 8}, QpLong, QpLong, -2, 0},
      {4, {flt_bytes, flt_bytes + 4}, QpLong, QpLong, 7, 0},
  };
  // Integers are read with the high byte first and with their sign: FF FE is -2 for type 2,
  // whereas type 1 has no sign and gives 200. Conversion to QpLong cuts towards zero, so -2.75
  // becomes -2 and 7.9 becomes 7. The buffer may be null here because these cases hold no text.
  for (const Case& c : cases) {
    _qp_operand out{};
    ASSERT_EQ(kdbcol_to_iqcol(c.raw.data(), c.type, 2, nullptr, c.want, &out), 0) << c.type;
    EXPECT_EQ(out.kind, c.kind) << c.type;
    if (c.kind == QpLong) {
      EXPECT_EQ(out.value.lval, c.lval) << c.type;
    } else {
      EXPECT_DOUBLE_EQ(static_cast<qp_real*>(out.value.ptr)->value, c.dval);
      EXPECT_EQ(static_cast<qp_real*>(out.value.ptr)->rnd, 1);
    }
  }
  _qp_operand out{};
  const unsigned char text[] = "abc";
  char buffer[8];
  // Only the given length is taken and a terminator is added, so length 2 of "abc" gives "ab". The
  // buffer needs room for one byte more than the length. Length 0 and a numeric target kind are
  // both refused with -1.
  ASSERT_EQ(kdbcol_to_iqcol(text, 6, 2, buffer, 0, &out), 0);
  EXPECT_STREQ(static_cast<char*>(out.value.ptr), "ab");
  EXPECT_EQ(kdbcol_to_iqcol(text, 6, 0, buffer, 0, &out), -1);
  EXPECT_EQ(kdbcol_to_iqcol(text, 6, 2, buffer, QpLong, &out), -1);
  // The message is searched for, not compared whole, because error texts append and the failed
  // call before may have left its own.
  EXPECT_NE(std::string(query_.q_errtext).find("Converting dbs type 6 to qp type 34 not allowed\n"), std::string::npos);
}

// A long reports 6 digits, while a double reports the digits it carries. The way back to a long
// cuts the fraction, so -3.9 gives -3, and limits 1e12 to INT32_MAX. A text gives -1, which is
// also a valid number, so only the error text shows the failure.
TEST_F(Opers, NumbersOfOperands) {
  int digits = 0;
  EXPECT_EQ(get_dbl_value(lng(7), &digits), 7.0);
  EXPECT_EQ(digits, 6);
  EXPECT_EQ(get_dbl_value(dbl(1.5, 2), &digits), 1.5);
  EXPECT_EQ(digits, 2);
  EXPECT_EQ(get_long_value(dbl(-3.9)), -3);
  EXPECT_EQ(get_long_value(dbl(1e12)), INT32_MAX);  // saturates, no overflow
  EXPECT_EQ(get_long_value(str("x")), -1);
  EXPECT_STREQ(query_.q_errtext, "Illegal type 33 for get_long_value");
  EXPECT_EQ(qp_num_result_kind(QpLong, QpLong), QpLong);
  EXPECT_EQ(qp_num_result_kind(QpLong, QpDouble), QpDouble);
}

// With 2 digits, 1.004 and 1.001 both count as 1.00 and are equal, while 1.006 counts as 1.01 and
// is greater. With 6 digits, 1.0000004 falls back to 1.000000, but 1.000001 still differs in the
// last digit.
TEST_F(Opers, RealComparisonRounds) {
  EXPECT_EQ(qp_cmp_real(2, 1.004, 1.001), 0);
  EXPECT_EQ(qp_cmp_real(2, 1.006, 1.001), 1);
  EXPECT_EQ(qp_cmp_real(2, 1.001, 1.006), -1);
  EXPECT_EQ(qp_cmp_real(-1, 1.0000004, 1.0), 0);  // negative: 6 digits
  EXPECT_EQ(qp_cmp_real(-1, 1.000001, 1.0), 1);
}

// Each number is written with three digits and read as decimal, so "010" is 10 and not octal 8.
// Only a comma separates the numbers, and a shorter group such as "01" is an error.
TEST_F(Opers, CompanyNumberTexts) {
  std::vector<int32_t> got;
  auto add = [](void* ctx, int32_t n) {
    static_cast<std::vector<int32_t>*>(ctx)->push_back(n);
    return 0;
  };
  ASSERT_EQ(qp_compnr_text_each("001,010", add, &got), 0);
  EXPECT_EQ(got, (std::vector<int32_t>{1, 10}));
  got.clear();
  EXPECT_EQ(qp_compnr_text_each("001;010", add, &got), -1);
  EXPECT_STREQ(query_.q_errtext, "Incorrect format for companynr specification");
  EXPECT_EQ(qp_compnr_text_each("01", add, &got), -1);
}

class Columns : public QpTest {};

// A column is found again by its name and its third argument, so a lookup with 4 instead of 0
// creates a second column. The repeated lookup uses up no id, which is why sum directly follows a.
// A column created with 9 is never shared, and used_cols points to the newest column.
TEST_F(Columns, SameColumnOnceRowNrEachTime) {
  qs_table table{};
  strcpy(table.name, "tab");
  qp_column* a = qp_column_get(&table, "amount", 0, nullptr);
  EXPECT_EQ(qp_column_get(&table, "amount", 0, nullptr), a);
  EXPECT_EQ(a->code, 9);
  qp_column* sum = qp_column_get(&table, "amount", 4, nullptr);
  EXPECT_NE(sum, a);
  EXPECT_EQ(sum->code, 219);
  qp_column* r1 = qp_column_get(&table, nullptr, 9, nullptr);
  qp_column* r2 = qp_column_get(&table, nullptr, 9, nullptr);
  EXPECT_NE(r1, r2);
  EXPECT_EQ(qp_column_is_rownr(r1), 1);
  EXPECT_EQ(a->id + 1, sum->id);
  EXPECT_EQ(table.used_cols, r2);
}

// A named column has the unnamed code plus one, for example 218 and 219 for 4. Only 9 gives 16 in
// both cases. Outside 0 to 10 the base is 0, which leaves 0 or 1.
TEST_F(Columns, Codes) {
  const int32_t unnamed[] = {8, 74, 138, 210, 218, 274, 282, 338, 40, 16, 402};
  for (int s = 0; s <= 10; ++s) {
    EXPECT_EQ(qp_column_code(s, false), unnamed[s]);
    EXPECT_EQ(qp_column_code(s, true), s == 9 ? 16 : unnamed[s] + 1);
  }
  EXPECT_EQ(qp_column_code(11, false), 0);
  EXPECT_EQ(qp_column_code(-1, true), 1);
}

// count2 belongs to column "b", yet it is found at position 1, where the count of "a" stands: for
// counts the column name does not matter. Other columns need their own entry, and -1 means there
// is none.
TEST_F(Columns, PositionMatchesAnyCount) {
  qs_table table{};
  qp_column* count1 = qp_column_get(&table, "a", 7, nullptr);
  qp_column* count2 = qp_column_get(&table, "b", 7, nullptr);
  qp_column* plain = qp_column_get(&table, "a", 0, nullptr);
  qp_column* other = qp_column_get(&table, "c", 0, nullptr);
  qp_column* array[] = {plain, count1};
  EXPECT_EQ(qp_column_position(count2, array, 2), 1);
  EXPECT_EQ(qp_column_position(plain, array, 2), 0);
  EXPECT_EQ(qp_column_position(other, array, 2), -1);
}

TEST_F(Columns, AllowedCompanies) {
  qs_table table{};
  strcpy(table.name, "tab");
  // A table without a list of allowed companies admits any number. The trace bit is set only
  // afterwards, so this call adds nothing to the expected log.
  EXPECT_EQ(qp_company_allowed(&table, 5), 1);
  uint16_t allowed[] = {2, 3};
  table.allowed = allowed;
  table.n_allowed = 2;
  XQ_SQL_TRACE = 0x40;
  EXPECT_EQ(qp_company_allowed(&table, 3), 1);
  EXPECT_EQ(qp_company_allowed(&table, 1), 0);
  EXPECT_EQ(g_log, "AllowedCompnr 3 for tab\nNonAllowedCompnr 1 for tab\n");
}

class Errors : public QpTest {};

// The two parts of an error behave differently: the code is kept from the first call, so 304 does
// not replace 313, while texts are joined without a separator.
TEST_F(Errors, FirstCodeWinsMessagesAppend) {
  qp_set_errno(313);
  qp_set_errno(304);
  qp_add_errmsg("first %d;", 1);
  qp_add_errmsg("second");
  EXPECT_EQ(query_.q_errno, 313);
  EXPECT_STREQ(query_.q_errtext, "first 1;second");
}

TEST_F(Errors, QpErrorTakesTheDriverCodeOr304) {
  qp_error("one");
  EXPECT_EQ(query_.q_errno, 304);
  // A second query is needed because the first one already holds 304, and a later code would not
  // replace it.
  QsQuery second{};
  second.mem_id = pool_;
  qp_current_query = &second;
  int32_t code = 110;
  DriverHooks hooks;
  hooks.errno_var = &code;
  driver_set_hooks(hooks);
  qp_error("two");
  // The hooks point to the local code, so they are taken back before the test ends; for the same
  // reason the current query is set back from the local second.
  driver_set_hooks(DriverHooks{});
  EXPECT_EQ(second.q_errno, 110);
  qp_current_query = &query_;
}

TEST_F(Errors, LongMessagesAreCut) {
  std::string big(5000, 'x');
  qp_add_errmsg("%s", big.c_str());
  // The limit applies to each message and not to the whole text. qp_add_errmsg keeps 3095
  // characters, and qp_error then still appends 1023 of its own, 4118 in all.
  EXPECT_EQ(strlen(query_.q_errtext), 3095u);
  qp_error("%s", big.c_str());
  EXPECT_EQ(strlen(query_.q_errtext), 3095u + 1023u);
}

// With no query to store them in, code and text go to the trace only, and neither call may use the
// null pointer.
TEST_F(Errors, WithoutCurrentQuery) {
  qp_current_query = nullptr;
  XQ_SQL_TRACE = 0x40;
  qp_set_errno(5);
  qp_add_errmsg("lost");
  EXPECT_NE(g_log.find("Errno 5 while no current query\n"), std::string::npos);
  EXPECT_NE(g_log.find("Illegal condition at "), std::string::npos);
  EXPECT_NE(g_log.find("Errmsg 'lost' while no current query\n"), std::string::npos);
  qp_current_query = &query_;
}

TEST_F(Errors, CompanySwitchWithoutDictionaryEntry) {
  qs_table a{}, b{};
  strcpy(a.name, "alpha");
  strcpy(b.name, "beta");
  // It is static so that the lookup function below can use its address without capturing anything.
  static int dummy;
  a.dd.dd = &dummy;
  b.dd.dd = &dummy;
  qs_table* tables[] = {&a, &b};
  query_.all_tables = tables;
  query_.n_tables = 2;
  query_.compnr = 1;
  // The lookup succeeds for alpha and fails for beta, so the switch to company 2 stops half way.
  // TearDown takes the replacement back.
  qp_replace_dd_lookup_for_test([](int32_t, const char* name, int company, qp_table_dd* out) {
    if (strcmp(name, "beta") == 0) return -1;
    out->dd = &dummy;
    out->lcompnr = static_cast<int16_t>(company);
    out->pcompnr = 9;
    return 0;
  });
  qp_query_set_company(&query_, 2);
  EXPECT_EQ(query_.state, 20);
  // The query keeps its old company when one table fails, although alpha has already been marked
  // as changed; state and error text report the failure. The name in the message is the table name
  // followed by the company in three digits.
  EXPECT_EQ(query_.compnr, 1);
  EXPECT_STREQ(query_.q_errtext, "No DD for 'beta002' found.");
  EXPECT_TRUE(a.tflags & 0x8000u);  // physical company 0 -> 9
}

}  // namespace
