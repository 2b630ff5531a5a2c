// Test fixture of the query-processor record tests: a current query with
// its own pool, hooks that capture the query trace (the dictionary lookup
// and first index a test puts in place are taken back after it), and
// operand builders.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/lib/qp/query/qp_query.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace qptest {

// The log hook in SetUp captures nothing, so the text it collects has to go to an object at
// namespace scope.
inline std::string g_log;
inline int32_t g_log_level = 0x400;

class QpTest : public ::testing::Test {
 public:
  // The pool comes first because the query takes its id. The operator table is loaded after the
  // log is cleared, so a registration that traced would show up in g_log; a test that expects an
  // empty log relies on this.
  void SetUp() override {
    pool_ = mal_reserve_id(0, 1024);
    ASSERT_GT(pool_, 0);
    query_ = QsQuery{};
    query_.mem_id = pool_;
    query_.qid = 7;
    qp_current_query = &query_;
    g_log.clear();
    g_log_level = 0x400;
    hooks_.log_level = &g_log_level;
    hooks_.log_write = [](int32_t, const char* text) {
      g_log += text;
      return 0;
    };
    qp_replace_hooks_for_test(hooks_);
    qp_oper_init();
    XQ_SQL_TRACE = 0;
  }
  // The current query is detached before its pool is freed, so no later call can reach the freed
  // memory through it.
  void TearDown() override {
    qp_current_query = nullptr;
    qp_replace_hooks_for_test(QpHooks{});
    qp_replace_dd_lookup_for_test(nullptr);
    qp_replace_first_index_for_test(nullptr);
    XQ_SQL_TRACE = 0;
    mal_free_id(pool_);
  }

  _qp_operand* op(int32_t kind, void* value = nullptr) {
    auto* o = static_cast<_qp_operand*>(qp_alloc(sizeof(_qp_operand), true));
    o->kind = kind;
    o->value.ptr = value;
    return o;
  }
  _qp_operand* lng(int32_t v) {
    _qp_operand* o = op(QpLong);
    o->value.lval = v;
    return o;
  }
  _qp_operand* str(const char* text) { return op(QpString, mal_strsave(text, MAL_ID_POOL, pool_)); }
  // Both counts are narrowed to uint8_t, so a negative argument would be stored as a large
  // positive one: -1 becomes 255.
  _qp_operand* dbl(double v, int digits = 6, int rnd = 0) {
    auto* r = static_cast<qp_real*>(qp_alloc(sizeof(qp_real), true));
    r->value = v;
    r->digits = static_cast<uint8_t>(digits);
    r->rnd = static_cast<uint8_t>(rnd);
    return op(QpDouble, r);
  }
  _qp_operand* null() { return op(QpNullValue); }
  _qp_operand* sub(int oper, _qp_operand* a, _qp_operand* b = nullptr, _qp_operand* c = nullptr,
                   _qp_operand* d = nullptr) {
    auto* s = static_cast<qp_subexpr*>(qp_alloc(sizeof(qp_subexpr), true));
    s->op = static_cast<uint8_t>(oper);
    s->operand1 = a;
    s->operand2 = b;
    s->operand3 = c;
    s->operand4 = d;
    return op(QpSubexpr, s);
  }
  // Reserves one pointer more than there are elements; for one element that is two slots, and only
  // array[0] is stored here.
  _qp_operand* list(int32_t kind, std::initializer_list<_qp_operand*> elements) {
    auto** array = static_cast<_qp_operand**>(qp_alloc(static_cast<int32_t>((elements.size() + 1) * sizeof(void*))));
    int i = 0;
    for (auto* e : elements) array[i++] = e;
    return op(kind, array);
  }
  // The expression is allocated without the tracking argument that the operands get. A tree meant
  // for qp_tree_free is therefore built by hand, as in FreeingLeavesTextsAndColumnsAlone.
  _qp_expr_node* leaf(int32_t oper, _qp_operand* a, _qp_operand* b) {
    _qp_expr_node* node = qp_node_new(pool_);
    auto* e = static_cast<qp_expr*>(qp_alloc(sizeof(qp_expr)));
    e->operand1 = a;
    e->operand2 = b;
    e->oper = oper;
    node->flags = QP_NODE_LEAF;
    node->child = e;
    return node;
  }
  // Evaluates one expression.
  int eval(int32_t oper, _qp_operand* a, _qp_operand* b) { return qp_eval_expr(leaf(oper, a, b)); }

  int32_t pool_ = 0;
  QsQuery query_{};
  QpHooks hooks_{};
};

}  // namespace qptest
