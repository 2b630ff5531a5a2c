// Test fixture of the SQL generators: dictionaries, query tables, columns,
// bind variables and condition trees built by hand (the generators only
// read them), a plan builder, the generation of a select into a buffer with
// its bind list, and the driver hooks recorded (messages, debug log).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qdb/drv/qdb_sql.h"
#include "db/lib/qdb/qdb_hooks_record.h"

namespace qdbtest {

// Builds the input of the select generator by hand, runs the generator on it and keeps what it
// produced for the checks. A test makes tables and operands, joins operands into leaves and leaves
// into a condition tree, and hands tree, tables and items to plan(). The helpers return raw
// pointers to objects that the fixture owns until the test ends. select() then fills the protected
// request, bind list and operand array, which the next select() overwrites. Dialect and settings
// are global, so SetUp and TearDown reset them, and a test sets its own dialect after SetUp.
class SqlGenTest : public testing::Test {
 protected:
  void SetUp() override {
    qdb_set_dialect(QdbDialect{});
    qdb_settings_reset();
    // Tests set these variables and leave them set; clearing them here, not in TearDown, also
    // covers values inherited from the shell.
    unsetenv("BETWEEN_EXPR");
    unsetenv("HINT_IGNORE_OR");
    dbs_server = &static_server;
    static_server.concat_expr = nullptr;
    hooks_ = std::make_unique<DriverHooksRecord>();
  }
  void TearDown() override {
    hooks_.reset();
    qdb_set_dialect(QdbDialect{});
    qdb_settings_reset();
  }

  // A table with long columns (names given), optionally an index over the
  // columns `key` (positions) with an option word, as `alias`.
  qs_table* table(const char* name, const char* alias, const std::vector<const char*>& cols,
                  const std::vector<int>& key = {}, int32_t idxopt = 0, int number = -1) {
    // The vector gets its full size at once and never grows again, so the column pointers taken
    // from it below stay valid.
    auto& c = column_store_.emplace_back(cols.size());
    for (size_t i = 0; i < cols.size(); ++i) {
      std::snprintf(c[i].name, sizeof c[i].name, "%s", cols[i]);
      c[i].type = DBS_T_LONG;
      c[i].size = 4;
      c[i].flags = DBS_COL_HEAD;
    }
    dbs_dd& dd = dds_.emplace_back();
    std::snprintf(dd.table_name, sizeof dd.table_name, "%s", name);
    dd.columns = c.data();
    dd.ntotal = static_cast<uint16_t>(cols.size());
    if (!key.empty()) {
      auto& parts = part_lists_.emplace_back();
      // Key positions count from 0 in `cols`: {1, 2, 3} over id, k1, k2, k3 makes an index on k1,
      // k2, k3.
      for (int k : key) parts.push_back(&c[k]);
      dbs_index& x = indexes_.emplace_back();
      x.parts = parts.data();
      x.nparts = static_cast<uint16_t>(parts.size());
      x.number = 1;
      x.idxopt = idxopt;
      x.status = 1;
      dd.indexes = &x;
      dd.nindexes = 1;
    }
    qs_table& t = tables_.emplace_back();
    std::snprintf(t.name, sizeof t.name, "%s", name);
    std::snprintf(t.alias, sizeof t.alias, "%s", alias);
    t.dd.dd = &dd;
    // Without an explicit number a table gets its creation order, from 0; the new table is already
    // counted in size(), hence the minus 1.
    t.index = static_cast<uint8_t>(number >= 0 ? number : static_cast<int>(tables_.size()) - 1);
    return &t;
  }
  static const dbs_dd* dd_of(const qs_table* t) { return static_cast<const dbs_dd*>(t->dd.dd); }
  dbs_column* dcol(const qs_table* t, const char* name) {
    const dbs_dd* dd = dd_of(t);
    for (int i = 0; i < dd->ntotal; ++i)
      if (std::strcmp(dd->columns[i].name, name) == 0) return &dd->columns[i];
    // This failure does not stop the test: the caller goes on with a null column.
    ADD_FAILURE() << "no column " << name;
    return nullptr;
  }
  qp_column* qcol(qs_table* t, const char* name, int32_t code = 0) {
    qp_column& c = qcols_.emplace_back();
    c.table = t;
    c.column = dcol(t, name);
    c.code = code;
    return &c;
  }
  _qp_operand* op(int32_t kind, void* value) {
    _qp_operand& o = ops_.emplace_back();
    o.kind = kind;
    o.value.ptr = value;
    return &o;
  }
  _qp_operand* col(qs_table* t, const char* name) { return op(QpColumn, qcol(t, name)); }
  // The number itself goes into lval, so unlike the other kinds a long operand points to nothing.
  _qp_operand* lng(int32_t v) {
    _qp_operand* o = op(QpLong, nullptr);
    o->value.lval = v;
    return o;
  }
  // Binds are told apart by operand: with numbered markers one operand used twice shares one
  // number and one bind entry. Keep the returned pointer to repeat a value, and call bind() again
  // for a separate parameter.
  _qp_operand* bind(int32_t v = 0) {
    qp_bindvar& b = binds_.emplace_back();
    b.value = lng(v);
    b.param_no = 1;
    return op(BindVar, &b);
  }
  _qp_operand* combined(std::vector<_qp_operand*> parts) {
    auto& a = arrays_.emplace_back(std::move(parts));
    // The list ends in a null and has no count. The null goes in before data() is taken, because
    // push_back may move the array.
    a.push_back(nullptr);
    return op(QpCombined, a.data());
  }
  // Packs both bounds into the one right-hand operand that a BETWEEN or INRANGE leaf takes.
  _qp_operand* range(_qp_operand* lo, _qp_operand* hi) {
    qp_subexpr& s = subs_.emplace_back();
    s.op = QP_RNG;
    s.operand1 = lo;
    s.operand2 = hi;
    return op(QpSubexpr, &s);
  }
  // The joiner links a node to the one before it: c2 with the default AND followed by c3 with
  // QP_NODE_OR reads "c2 OR c3".
  _qp_expr_node* leaf(_qp_operand* a, int32_t oper, _qp_operand* b, uint8_t joiner = QP_NODE_AND) {
    qp_expr& e = exprs_.emplace_back();
    e.operand1 = a;
    e.operand2 = b;
    e.oper = oper;
    _qp_expr_node& n = nodes_.emplace_back();
    n.flags = static_cast<uint8_t>(QP_NODE_LEAF | joiner);
    n.child = &e;
    return &n;
  }
  // Links nodes into a list; an inner node holds a sub-list.
  static _qp_expr_node* chain(std::vector<_qp_expr_node*> nodes) {
    // A node has a single `next`, so it can stand in one list only. The last node's `next` is left
    // as it was.
    for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i]->next = nodes[i + 1];
    return nodes.empty() ? nullptr : nodes[0];
  }
  _qp_expr_node* inner(_qp_expr_node* list, uint8_t joiner = QP_NODE_AND) {
    _qp_expr_node& n = nodes_.emplace_back();
    // Without QP_NODE_LEAF the child is read as a node list, not as a qp_expr.
    n.flags = joiner;
    n.child = list;
    return &n;
  }

  qp_db_plan* plan(std::vector<qs_table*> tables, std::vector<qp_column*> items, _qp_expr_node* where = nullptr) {
    qp_db_plan& p = plans_.emplace_back();
    auto& t = table_lists_.emplace_back(std::move(tables));
    t.push_back(nullptr);
    auto& c = item_lists_.emplace_back(std::move(items));
    p.tables = t.data();
    // The table array is null-terminated and the count leaves the null out; the item array has a
    // count alone.
    p.table_count = static_cast<intptr_t>(t.size() - 1);
    p.columns = c.data();
    p.column_count = static_cast<intptr_t>(c.size());
    p.conditions = where;
    p.flags = QP_PLAN_TREE;
    return &p;
  }
  // An entry is an item position from 0 and a descending flag: {0,0}, {1,1}, {0,1} gives "ORDER BY
  // 1,2 DESC", the repeated item being dropped.
  void order(qp_db_plan* p, std::vector<qp_db_order> entries) {
    auto& o = orders_.emplace_back(std::move(entries));
    p->order_map = o.data();
    p->order_count = static_cast<intptr_t>(o.size());
  }

  // Generates the select: its text, or "ERROR" when the generation fails.
  std::string select(qp_db_plan* p, int size = 1 << 16) {
    // The 64 bytes past `size` stay 'Z' unless the generator writes beyond the size it was told,
    // which a test can check afterwards.
    buffer_.assign(static_cast<size_t>(size) + 64, 'Z');
    request_ = QdbOpenRequest{};
    request_.buffer = buffer_.data();
    request_.buffer_size = size;
    where_ = QdbBindList{entries_, 0, 0};
    std::memset(entries_, 0, sizeof entries_);
    request_.where = &where_;
    // The operand array is not cleared between calls, so only its first n_operands entries belong
    // to the latest text.
    request_.operands = operands_;
    if (qdb_gen_select(p, &request_) != 0) return "ERROR";
    EXPECT_EQ(request_.length, static_cast<int32_t>(std::strlen(buffer_.data())));
    return buffer_.data();
  }

  std::unique_ptr<DriverHooksRecord> hooks_;
  std::vector<char> buffer_;
  QdbOpenRequest request_{};
  QdbBindList where_{};
  QdbBind entries_[QDB_MAX_BINDS + 1]{};
  _qp_operand* operands_[QDB_MAX_BINDS + 1]{};

 private:
  // Deques, because growing one at the end leaves its elements where they are, while a vector of
  // these objects would move them and break the pointers already handed out.
  std::deque<std::vector<dbs_column>> column_store_;
  std::deque<dbs_dd> dds_;
  std::deque<std::vector<dbs_column*>> part_lists_;
  std::deque<dbs_index> indexes_;
  std::deque<qs_table> tables_;
  std::deque<qp_column> qcols_;
  std::deque<_qp_operand> ops_;
  std::deque<qp_bindvar> binds_;
  std::deque<qp_subexpr> subs_;
  std::deque<qp_expr> exprs_;
  std::deque<_qp_expr_node> nodes_;
  std::deque<std::vector<_qp_operand*>> arrays_;
  std::deque<qp_db_plan> plans_;
  std::deque<std::vector<qs_table*>> table_lists_;
  std::deque<std::vector<qp_column*>> item_lists_;
  std::deque<std::vector<qp_db_order>> orders_;
};

}  // namespace qdbtest
