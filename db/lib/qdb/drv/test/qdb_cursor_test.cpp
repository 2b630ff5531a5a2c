// Query-layer cursors through a fake DBMS layer whose cursor slots open
// query-layer cursors (every open journalled with its text) and serve the
// rows a test gives per text: the iteration family, plan bits, array
// sizes, the statement and plan log lines, value buffers by the alignment
// rule and the null flags of WHERE binds. The layer's error code is the
// query layer's (the recorded hooks').
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "db/lib/qdb/drv/qdb_cursor.h"
#include "db/lib/qdb/drv/test/qdb_sql_fixture.h"
#include "db/lib/qdb/qdb_hooks.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace {

struct FakeLayer {
  static inline std::map<std::string, int> rows;  // rows of each statement text
  static inline std::string failing_text;         // its fetch fails with failing_code
  static inline int failing_code = 0;
  static inline std::vector<std::string> journal;
  static inline std::vector<std::string> delivered;
  static inline std::map<const QdbCursor*, int> left;
  static inline std::deque<std::string> texts;

  static std::string where_of(const char* text) {
    const char* w = std::strstr(text, " WHERE ");
    return w ? w + 7 : text;
  }
  static int open(int32_t kind, void** handle, void* record) {
    char buffer[4096];
    QdbOpenRequest r{};
    r.buffer = buffer;
    r.buffer_size = sizeof buffer;
    QdbCursor* c = nullptr;
    if (kind != 1 || qdb_open_select_cursor(static_cast<qp_db_plan*>(record), &c, &r) != 0) return -1;
    c->text = texts.emplace_back(where_of(buffer)).data();
    c->state |= QDB_CS_OPENED;
    journal.push_back("open " + std::string(c->text));
    *handle = c;
    return 0;
  }
  static int exec(void* handle, int32_t, int32_t*) {
    auto* c = static_cast<QdbCursor*>(handle);
    c->state |= QDB_CS_EXECUTED;
    left[c] = rows[c->text];
    qdb_exec_iter_cursors(c);
    return 0;
  }
  static int fetch(void* handle) {
    auto* c = static_cast<QdbCursor*>(handle);
    const int r = qdb_iter_step(c, 1);
    if (r <= 0) return r;
    if (failing_text == c->text) {
      drvhook::set_errno(failing_code);
      return -1;
    }
    if (left[c] > 0) {
      --left[c];
      delivered.push_back(c->text);
      return 0;
    }
    if (c->plan & QDB_PLAN_PARENT) return qdb_iter_step(c, 2);
    drvhook::set_errno(110);
    return -1;
  }
  static int close(void* handle) {
    auto* c = static_cast<QdbCursor*>(handle);
    journal.push_back("close " + std::string(c->text));
    c->state &= ~QDB_CS_OPENED;
    return qdb_close_iter_cursors(c);
  }
  static void reset() {
    rows.clear();
    failing_text.clear();
    failing_code = 0;
    journal.clear();
    delivered.clear();
    left.clear();
  }
};

// DB2's rule: types 1-5, 7 and 12 start on 4 bytes.
int align4(int type, int32_t offset) {
  switch (type) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 12: return (4 - offset % 4) % 4;
    default: return 0;
  }
}

class Cursors : public qdbtest::SqlGenTest {
 protected:
  void SetUp() override {
    SqlGenTest::SetUp();
    saved_ = static_server.slot;
    static_server.slot.open_cursor = FakeLayer::open;
    static_server.slot.exec_cursor = FakeLayer::exec;
    static_server.slot.fetch_cursor = FakeLayer::fetch;
    static_server.slot.close_cursor = FakeLayer::close;
    FakeLayer::reset();
    pool_ = mal_reserve_id(0, 1024);
    dialect();
    k_ = table("k", "a0", {"id", "k1", "k2", "k3"}, {1, 2, 3});
  }
  void TearDown() override {
    static_server.slot = saved_;
    mal_free_id(pool_);
    SqlGenTest::TearDown();
  }
  void dialect(const char* concat = "iterative", uint32_t prop1 = 0, bool array_fetch = false) {
    QdbDialect d;
    d.concat_expr = concat;
    d.align = align4;
    d.prop1 = prop1;
    d.array_fetch = array_fetch;
    qdb_set_dialect(d);
    qdb_settings_reset();
  }
  qp_db_plan* key_plan(int n, int32_t oper) {
    std::vector<_qp_operand*> keys, values;
    const char* names[] = {"k1", "k2", "k3"};
    for (int i = 0; i < n; ++i) {
      keys.push_back(col(k_, names[i]));
      values.push_back(bind(i));
    }
    qp_db_plan* p = plan({k_}, {qcol(k_, "id")}, leaf(combined(keys), oper, combined(values)));
    p->index = dd_of(k_)->indexes;
    p->direction = 1;
    p->result_pool = pool_;
    return p;
  }
  QdbCursor* open(qp_db_plan* p) {
    void* handle = nullptr;
    EXPECT_EQ(FakeLayer::open(1, &handle, p), 0) << hooks_->text();
    return static_cast<QdbCursor*>(handle);
  }
  std::vector<std::string> fetch_all(QdbCursor* c, int* last_error) {
    int32_t rows = 0;
    FakeLayer::exec(c, 0, &rows);
    FakeLayer::delivered.clear();
    for (int i = 0; i < 100; ++i)
      if (FakeLayer::fetch(c) != 0) break;
    *last_error = drvhook::get_errno();
    return FakeLayer::delivered;
  }

  DbsSlots saved_{};
  int32_t pool_ = 0;
  qs_table* k_ = nullptr;
};

const char* kStep1 = "(a0.k1 = :1 AND a0.k2 = :2 AND a0.k3 >= :3)";
const char* kStep2 = "(a0.k1 = :1 AND a0.k2 > :2)";
const char* kStep3 = "(a0.k1 > :1)";

TEST_F(Cursors, ThreeStepsDeliverInTurnThenTheEnd) {
  FakeLayer::rows = {{kStep1, 2}, {kStep2, 1}, {kStep3, 2}};
  QdbCursor* c = open(key_plan(3, QP_GE));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->plan & (QDB_PLAN_ITER | QDB_PLAN_PARENT), QDB_PLAN_ITER | QDB_PLAN_PARENT);
  EXPECT_EQ(c->steps, 3);
  int error = 0;
  const std::vector<std::string> order = {kStep1, kStep1, kStep2, kStep3, kStep3};
  EXPECT_EQ(fetch_all(c, &error), order);
  EXPECT_EQ(error, 110);
  // executed again: the children are reused, each executed again
  FakeLayer::journal.clear();
  EXPECT_EQ(fetch_all(c, &error), order);
  EXPECT_TRUE(FakeLayer::journal.empty());
  // closing the parent closes every child
  EXPECT_EQ(FakeLayer::close(c), 0);
  EXPECT_EQ(FakeLayer::journal, (std::vector<std::string>{std::string("close ") + kStep1, std::string("close ") + kStep2,
                                                          std::string("close ") + kStep3}));
  EXPECT_EQ(c->children[0], nullptr);
}

TEST_F(Cursors, ChildErrorEndsTheFetch) {
  FakeLayer::rows = {{kStep1, 1}, {kStep2, 1}, {kStep3, 1}};
  FakeLayer::failing_text = kStep2;
  FakeLayer::failing_code = 1913;
  QdbCursor* c = open(key_plan(3, QP_GE));
  int error = 0;
  EXPECT_EQ(fetch_all(c, &error), std::vector<std::string>{kStep1});
  EXPECT_EQ(error, 1913);
}

TEST_F(Cursors, OneStepRunsPlain) {
  // BETWEEN whose first bounds are one value leaves a single column
  _qp_operand* b = bind(1);
  qp_db_plan* p = plan({k_}, {qcol(k_, "id")},
                       leaf(combined({col(k_, "k1"), col(k_, "k2")}), QP_BETWEEN,
                            range(combined({b, bind(2)}), combined({b, bind(3)}))));
  p->index = dd_of(k_)->indexes;
  p->direction = 1;
  p->result_pool = pool_;
  QdbCursor* c = open(p);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->plan & (QDB_PLAN_ITER | QDB_PLAN_PARENT), 0);
  EXPECT_EQ(c->children, nullptr);
  EXPECT_STREQ(c->text, "a0.k1 = :1 AND a0.k2 >= :2 AND a0.k2 <= :3");
  EXPECT_EQ(qdb_iter_step(c, 1), 1);
}

TEST_F(Cursors, PlanBitsArraySizeAndLogLines) {
  dialect("", QDB_P1_ARRAY_FETCH, true);
  qp_db_plan* p = key_plan(2, QP_GT);
  qp_attr hints{};
  hints.present = 0x08;
  hints.array_size = 5000;
  p->hints = &hints;
  hooks_->log_mask = 0x104;
  QdbCursor* c = open(p);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->plan, QDB_PLAN_WHERE | QDB_PLAN_OUTPUT | QDB_PLAN_ARRAY_FETCH);
  EXPECT_EQ(c->array_size, 1000);
  EXPECT_EQ(hooks_->log,
            "\nArray size exceeds limit: reduced to 1000"
            "\nSQL> SELECT a0.id FROM k a0 WHERE (a0.k1 >= :1 AND NOT(a0.k1 = :1 AND (a0.k2 <= :2)))"
            "\nPlan : 02101 ");
  hooks_->log.clear();
  hooks_->log_mask = 0x4;
  hints.array_size = 300;
  c = open(key_plan(2, QP_GT));
  EXPECT_EQ(c->array_size, 100);  // no hint: the DBMS default
  EXPECT_EQ(hooks_->log, "\nPlan : 02101 ");
  p = key_plan(2, QP_GT);
  p->hints = &hints;
  hooks_->log.clear();
  c = open(p);
  EXPECT_EQ(c->array_size, 300);
  EXPECT_EQ(hooks_->log, "\nPlan : 02101 ");  // no reduction line
  // the copied WHERE list lives in the cursor's pool
  ASSERT_NE(c->where, nullptr);
  EXPECT_EQ(c->where->count, 2);
  EXPECT_EQ(c->where_buffers.array_size, 1);
  // without array fetching one row per fetch
  dialect("");
  c = open(key_plan(2, QP_GT));
  EXPECT_EQ(c->array_size, 1);
  EXPECT_EQ(c->plan, QDB_PLAN_WHERE | QDB_PLAN_OUTPUT);
}

TEST_F(Cursors, ValuesFollowTheAlignmentRule) {
  qs_table* t = table("typed", "a0", {"c", "l", "s", "d"});
  struct {
    const char* name;
    int type, size;
  } types[] = {{"c", 1, 1}, {"l", 3, 4}, {"s", 6, 5}, {"d", 5, 8}};
  for (auto& x : types) {
    dcol(t, x.name)->type = static_cast<uint8_t>(x.type);
    dcol(t, x.name)->size = static_cast<uint16_t>(x.size);
  }
  dialect("", QDB_P1_ARRAY_FETCH, true);
  qp_db_plan* p = plan({t}, {qcol(t, "c"), qcol(t, "l"), qcol(t, "s"), qcol(t, "d")});
  qp_attr hints{};
  hints.present = 0x08;
  hints.array_size = 2;
  p->hints = &hints;
  p->result_pool = pool_;
  QdbCursor* c = open(p);
  ASSERT_NE(c, nullptr);
  const QdbBuffers& b = c->output_buffers;
  ASSERT_EQ(b.array_size, 2);
  std::vector<long> offsets;
  for (int i = 0; i < 8; ++i) offsets.push_back(static_cast<char*>(b.rows[i]) - b.values);
  // every row of a 4-byte type starts on 4 bytes; each fits in the block
  EXPECT_EQ(offsets, (std::vector<long>{0, 4, 8, 12, 16, 21, 28, 36}));
  EXPECT_EQ(b.size, 44);
}

TEST_F(Cursors, MissingPoolOrAlignmentIsRefused) {
  qp_db_plan* p = key_plan(2, QP_GT);
  p->result_pool = 0;
  void* handle = nullptr;
  EXPECT_EQ(FakeLayer::open(1, &handle, p), -1);
  EXPECT_NE(hooks_->text().find("malid"), std::string::npos) << hooks_->text();
  QdbDialect d;
  qdb_set_dialect(d);
  hooks_->clear();
  EXPECT_EQ(FakeLayer::open(1, &handle, key_plan(2, QP_GT)), -1);
  EXPECT_NE(hooks_->text().find("db_align"), std::string::npos) << hooks_->text();
  EXPECT_EQ(hooks_->dbs_errno, 215);
}

TEST_F(Cursors, NullFlagsFollowTheValues) {
  _qp_operand* plain = bind(3);
  _qp_operand* null = bind(0);
  static_cast<qp_bindvar*>(null->value.ptr)->value = op(QpNullValue, nullptr);
  qp_column* column = qcol(k_, "k1");
  qp_bound_col bound{};
  column->bind = &bound;
  _qp_operand* by_column = bind(0);
  static_cast<qp_bindvar*>(by_column->value.ptr)->bind_flags = 0x1;
  static_cast<qp_bindvar*>(by_column->value.ptr)->column = column;
  _qp_operand* operands[] = {plain, null, by_column};
  QdbBind entries[3]{};
  entries[0].bind_flags = QDB_BIND_NULL;
  QdbBindList where{entries, 3, 1};
  for (int state : {1, 3, 4, 5}) {
    bound.state = state;
    qdb_tree_mark_columns(operands, &where);
    EXPECT_EQ(entries[0].bind_flags & QDB_BIND_NULL, 0);
    EXPECT_EQ(entries[1].bind_flags & QDB_BIND_NULL, QDB_BIND_NULL);
    EXPECT_EQ((entries[2].bind_flags & QDB_BIND_NULL) != 0, state != 3) << state;
  }
}

}  // namespace
