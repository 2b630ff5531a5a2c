// Query-layer cursors through memdbms's query-layer mode, whose cursor
// slots open query-layer cursors (every open journalled with its text) and
// serve the rows a test gives per text: the iteration family, plan bits,
// array sizes, the statement and plan log lines, value buffers by the
// alignment rule and the null flags of WHERE binds. The layer's error code
// is the query layer's (the recorded hooks').
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/qdb/drv/qdb_cursor.h"
#include "db/lib/qdb/drv/qdb_drv.h"
#include "db/lib/qdb/drv/test/qdb_sql_fixture.h"
#include "db/lib/qdb/qdb_hooks.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "test/peers/memdbms/memdbms.h"
#include "test/support/kse_test.h"

// Checks query-layer cursors from open to close by calling the server's cursor slots on an
// in-memory DBMS that serves rows by statement text and journals its calls. Both fixtures save the
// global server record, configure the DBMS through an environment variable, run its init, and put
// the record back at the end. The first fixture's tests build a plan, open it through the slot,
// execute, fetch until failure, and compare the delivered texts, plan bits and buffers. The second
// fixture's tests check the properties and operations that init installs, then run a delete and an
// insert whose row counts come from a file.
extern "C" uint32_t dbs_layer_init(DbsServer* s);

namespace {

class Cursors : public qdbtest::SqlGenTest {
 protected:
  void SetUp() override {
    SqlGenTest::SetUp();
    // The init below fills the global server record, so the copy has to be taken first; TearDown
    // writes it back so that later tests see the record they expect.
    saved_ = static_server;
    setenv("MEMDBMS", ("sql=qdb,journal=" + journal_).c_str(), 1);
    dbs_layer_init(&static_server);
    unsetenv("MEMDBMS");
    // This copy is taken after init has set the dialect and before dialect() replaces it, because
    // dialect() derives its variants from it.
    db2_ = qdb_dialect();
    // the layer's hooks are the framework's: record them here instead
    hooks_.reset();
    // The reset above makes the old record's destructor run before this constructor. A plain
    // assignment would build the new record first and destroy the old one afterwards.
    hooks_ = std::make_unique<DriverHooksRecord>();
    pool_ = mal_reserve_id(0, 1024);
    dialect();
    k_ = table("k", "a0", {"id", "k1", "k2", "k3"}, {1, 2, 3});
  }
  void TearDown() override {
    static_server = saved_;
    mal_free_id(pool_);
    SqlGenTest::TearDown();
  }
  // memdbms's dialect with another key-comparison setting and array fetching
  void dialect(const char* concat = "iterative", bool array_fetch = false) {
    // Starting from the saved dialect rather than the current one keeps a second call in the same
    // test from inheriting the first call's changes.
    QdbDialect d = db2_;
    d.concat_expr = concat;
    d.array_fetch = array_fetch;
    qdb_set_dialect(d);
    // The key-comparison settings are read once and kept, so without this reset a new concat_expr
    // would have no effect.
    qdb_settings_reset();
  }
  // Builds SELECT id with the first n key columns compared to n separate bind values as one
  // combined comparison. n may be at most 3, the size of the name table. The index and ascending
  // direction are set by hand because no index choice runs here, and the pool is needed since a
  // plan with pool 0 is refused.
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
  int open_slot(qp_db_plan* p, void** handle) { return static_server.slot.open_cursor(1, handle, p); }
  // A failed open is reported but does not stop the test, and the result is then null; callers
  // that go on to read the cursor should assert on it first.
  QdbCursor* open(qp_db_plan* p) {
    void* handle = nullptr;
    EXPECT_EQ(open_slot(p, &handle), 0) << hooks_->text();
    return static_cast<QdbCursor*>(handle);
  }
  // The journal's lines that start with `prefix`, without it, since the
  // last call.
  std::vector<std::string> journal(const std::string& prefix) {
    const std::string all = ksetest::read_file(journal_);
    std::vector<std::string> lines;
    // substr throws when the start lies beyond the end, so the position is capped in case the file
    // is shorter than at the last read.
    std::istringstream in(all.substr(std::min(seen_, all.size())));
    // The position moves past all the text read, including lines that do not match the prefix. A
    // call for one prefix therefore uses up the lines of the others, and an empty prefix simply
    // discards what has been written so far.
    seen_ = all.size();
    for (std::string line; std::getline(in, line);)
      if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
    return lines;
  }
  // Executes and fetches to the end: the texts whose rows were delivered,
  // in order, and the error the fetch ended with.
  std::vector<std::string> fetch_all(QdbCursor* c, int* last_error) {
    int32_t rows = 0;
    EXPECT_EQ(static_server.slot.exec_cursor(c, 0, &rows), 0);
    journal("");
    // The limit of 100 stops the test from hanging if the cursor never reports its end; the rows
    // served in these tests stay far below it.
    for (int i = 0; i < 100; ++i)
      if (static_server.slot.fetch_cursor(c) != 0) break;
    *last_error = drvhook::get_errno();
    std::vector<std::string> delivered;
    for (const std::string& line : journal("fetch_cursor "))
      if (line.size() > 4 && line.compare(line.size() - 4, 4, " row") == 0) delivered.push_back(line.substr(0, line.size() - 4));
    return delivered;
  }

  ksetest::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it: members are built in declaration
  // order.
  std::string journal_ = dir_.file("journal");
  size_t seen_ = 0;
  DbsServer saved_{};
  QdbDialect db2_;
  int32_t pool_ = 0;
  qs_table* k_ = nullptr;
};

const std::string kSelect = "SELECT a0.id FROM k a0 WHERE ";
// The three steps split (k1,k2,k3) >= (1,2,3) into disjoint ranges in key order: k1=1, k2=2,
// k3>=3, then k1=1, k2>2, then k1>1. The first step alone keeps the equal case; >= in a later one
// would deliver rows twice.
const std::string kStep1 = kSelect + "(a0.k1 = ? AND a0.k2 = ? AND a0.k3 >= ?)";
const std::string kStep2 = kSelect + "(a0.k1 = ? AND a0.k2 > ?)";
const std::string kStep3 = kSelect + "(a0.k1 > ?)";

TEST_F(Cursors, ThreeStepsDeliverInTurnThenTheEnd) {
  memdbms_serve(kStep1.c_str(), 2);
  memdbms_serve(kStep2.c_str(), 1);
  memdbms_serve(kStep3.c_str(), 2);
  QdbCursor* c = open(key_plan(3, QP_GE));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->plan & (QDB_PLAN_ITER | QDB_PLAN_PARENT), QDB_PLAN_ITER | QDB_PLAN_PARENT);
  EXPECT_EQ(c->steps, 3);
  int error = 0;
  // The 2, 1 and 2 rows served must come out as five fetches in step order, with the move from one
  // child to the next hidden from the caller.
  const std::vector<std::string> order = {kStep1, kStep1, kStep2, kStep3, kStep3};
  EXPECT_EQ(fetch_all(c, &error), order);
  EXPECT_EQ(error, 110);
  // each child opened once, through the open slot, with its own text
  journal("");
  // executed again: the children are reused, each executed again
  EXPECT_EQ(fetch_all(c, &error), order);
  EXPECT_EQ(error, 110);
  EXPECT_TRUE(journal("open_cursor ").empty());
  // closing the parent closes every child
  EXPECT_EQ(static_server.slot.close_cursor(c), 0);
  EXPECT_EQ(journal("close_cursor "), (std::vector<std::string>{kStep1, kStep2, kStep3}));
  EXPECT_EQ(c->children[0], nullptr);
}

TEST_F(Cursors, ChildrenAreOpenedThroughTheSlotWhenReached) {
  // Step 1 is given no rows, so the first fetch has to run past it and open step 2. Step 3 must
  // not show up in the journal until step 2's single row has been used.
  memdbms_serve(kStep2.c_str(), 1);
  QdbCursor* c = open(key_plan(3, QP_GE));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(journal("open_cursor "), std::vector<std::string>{"select " + kStep1});
  int32_t rows = 0;
  ASSERT_EQ(static_server.slot.exec_cursor(c, 0, &rows), 0);
  ASSERT_EQ(static_server.slot.fetch_cursor(c), 0);  // step 2's row
  EXPECT_EQ(journal("open_cursor "), std::vector<std::string>{"select " + kStep2});
  EXPECT_EQ(static_server.slot.fetch_cursor(c), -1);
  EXPECT_EQ(drvhook::get_errno(), 110);
  EXPECT_EQ(journal("open_cursor "), std::vector<std::string>{"select " + kStep3});
}

TEST_F(Cursors, ChildErrorEndsTheFetch) {
  memdbms_serve(kStep1.c_str(), 1);
  // Step 2 fails with 1913 instead of running out of rows. Step 3 has a row ready, so treating the
  // failure as an ordinary end would show up as an extra delivered text.
  memdbms_serve(kStep2.c_str(), 0, 1913);
  memdbms_serve(kStep3.c_str(), 1);
  QdbCursor* c = open(key_plan(3, QP_GE));
  int error = 0;
  EXPECT_EQ(fetch_all(c, &error), std::vector<std::string>{kStep1});
  EXPECT_EQ(error, 1913);
}

TEST_F(Cursors, OneStepRunsPlain) {
  // BETWEEN whose first bounds are one value leaves a single column
  _qp_operand* b = bind(1);
  // Both bounds share the operand b, so k1 can be written as an equality and the range falls on k2
  // alone. One statement then covers the whole comparison, and the cursor needs neither children
  // nor the iteration bits.
  qp_db_plan* p = plan({k_}, {qcol(k_, "id")},
                       leaf(combined({col(k_, "k1"), col(k_, "k2")}), QP_BETWEEN,
                            range(combined({b, bind(2)}), combined({b, bind(3)}))));
  p->index = dd_of(k_)->indexes;
  p->direction = 1;
  p->result_pool = pool_;
  const std::string text = kSelect + "a0.k1 = ? AND a0.k2 >= ? AND a0.k2 <= ?";
  memdbms_serve(text.c_str(), 3);
  QdbCursor* c = open(p);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->plan & (QDB_PLAN_ITER | QDB_PLAN_PARENT), 0);
  EXPECT_EQ(c->children, nullptr);
  EXPECT_EQ(c->text, text);
  EXPECT_EQ(qdb_iter_step(c, 1), 1);
  int error = 0;
  EXPECT_EQ(fetch_all(c, &error), std::vector<std::string>(3, text));
  EXPECT_EQ(error, 110);
  EXPECT_EQ(static_server.slot.close_cursor(c), 0);
  EXPECT_EQ(journal("close_cursor "), std::vector<std::string>{text});
}

TEST_F(Cursors, PlanBitsArraySizeAndLogLines) {
  dialect("", true);
  qp_db_plan* p = key_plan(2, QP_GT);
  qp_attr hints{};
  hints.present = 0x08;
  // Above the limit of 1000, so the open must lower it and log the reduction; the later value of
  // 300 is taken unchanged and logs nothing about it.
  hints.array_size = 5000;
  p->hints = &hints;
  hooks_->log_mask = 0x104;
  QdbCursor* c = open(p);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->plan, QDB_PLAN_WHERE | QDB_PLAN_OUTPUT | QDB_PLAN_ARRAY_FETCH);
  EXPECT_EQ(c->array_size, 1000);
  EXPECT_EQ(hooks_->log,
            "\nArray size exceeds limit: reduced to 1000"
            "\nSQL> SELECT a0.id FROM k a0 WHERE (a0.k1 >= ? AND NOT(a0.k1 = ? AND (a0.k2 <= ?)))"
            "\nPlan : 02101 ");
  hooks_->log.clear();
  // With 0x100 removed from the mask the statement text is no longer logged, and the plan line
  // remains.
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
  // the copied WHERE list lives in the cursor's pool: a marker per use
  ASSERT_NE(c->where, nullptr);
  // Two key values give three binds, because the first value is written twice: once in k1 >= ? and
  // again in k1 = ? inside the NOT.
  EXPECT_EQ(c->where->count, 3);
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
  dialect("", true);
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
  EXPECT_EQ(open_slot(p, &handle), -1);
  EXPECT_NE(hooks_->text().find("malid"), std::string::npos) << hooks_->text();
  // A default-built dialect has no align operation, which cursors require, so this open must fail
  // with 215 even though the plan has its pool.
  QdbDialect d;
  qdb_set_dialect(d);
  hooks_->clear();
  EXPECT_EQ(open_slot(key_plan(2, QP_GT), &handle), -1);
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
  // The flag starts out set on a value that is not null, which shows that marking clears old flags
  // as well as setting new ones.
  entries[0].bind_flags = QDB_BIND_NULL;
  QdbBindList where{entries, 3, 1};
  // The entries are reused across the states, so the third one has its flag set at 1, cleared at 3
  // and set again at 4. State 3 is the one in which the bound column counts as not null.
  for (int state : {1, 3, 4, 5}) {
    bound.state = state;
    qdb_tree_mark_columns(operands, &where);
    EXPECT_EQ(entries[0].bind_flags & QDB_BIND_NULL, 0);
    EXPECT_EQ(entries[1].bind_flags & QDB_BIND_NULL, QDB_BIND_NULL);
    EXPECT_EQ((entries[2].bind_flags & QDB_BIND_NULL) != 0, state != 3) << state;
  }
}

}  // namespace

namespace {

// memdbms's DB2 set as the query layer reads a DBMS, and a row statement
// whose rows processed come from the rows file.
class Db2Set : public qdbtest::SqlGenTest {
 protected:
  void SetUp() override {
    SqlGenTest::SetUp();
    saved_ = static_server;
    // Each valid line holds a row count, an error code and the exact statement text, separated by
    // tabs. The last line does not have this form and must not disturb the other two.
    ASSERT_TRUE(ksetest::write_file(dir_.file("served"),
                                    "3\t110\tDELETE FROM k a WHERE k1=? AND k2=?\n"
                                    "0\t1913\tINSERT INTO k (id,k1) VALUES (?,?)\n"
                                    "not a line\n"));
    setenv("MEMDBMS", ("sql=qdb,journal=" + dir_.file("journal") + ",served=" + dir_.file("served")).c_str(), 1);
    dbs_layer_init(&static_server);
    unsetenv("MEMDBMS");
    hooks_.reset();
    hooks_ = std::make_unique<DriverHooksRecord>();
    pool_ = mal_reserve_id(0, 1024);
  }
  void TearDown() override {
    static_server = saved_;
    mal_free_id(pool_);
    SqlGenTest::TearDown();
  }
  ksetest::TempDir dir_;
  DbsServer saved_{};
  int32_t pool_ = 0;
};

TEST_F(Db2Set, PropertiesSlotsAndIndexOptions) {
  EXPECT_STREQ(static_server.second_operator, "?");
  EXPECT_STREQ(static_server.concat_operator, "||");
  EXPECT_EQ(qdb_dialect().prop1, 0xa0740u);
  // Of the named bits this holds array fetch, array insert and indicators (0x700), the DML alias
  // (0x20000) and the AVG cast (0x80000). The second word includes 0x20 and 0x40, ANSI outer joins
  // and their WHERE form.
  EXPECT_EQ(qdb_dialect().prop2, 0x6cu);
  EXPECT_STREQ(qdb_dialect().marker, "?");
  // Cleared first, so that the value checked below can only come from the attach.
  static_server.driver_properties = 0;
  ASSERT_EQ(static_server.slot.attach_server(&static_server), 0);
  EXPECT_EQ(static_server.driver_properties, 0x6cu);
  EXPECT_EQ(static_server.state & 0xa0700, 0xa0700);
  // alignment (slot 34): types 1-5, 7 and 12 on 4 bytes
  auto align = reinterpret_cast<int (*)(int, int32_t)>(static_server.slot.slots25_34[34 - 25]);
  ASSERT_NE(align, nullptr);
  for (int type = 1; type <= 12; ++type) {
    const bool four = type <= 5 || type == 7 || type == 12;
    // From offset 5 the next multiple of 4 is 8, a gap of 3; offset 8 is already aligned and needs
    // none.
    EXPECT_EQ(align(type, 5), four ? 3 : 0) << type;
    EXPECT_EQ(align(type, 8), 0) << type;
  }
  // value types (slot 25): the dictionary types
  auto out_type = reinterpret_cast<int (*)(dbs_out_bind*)>(static_server.slot.slots25_34[25 - 25]);
  ASSERT_NE(out_type, nullptr);
  dbs_out_bind e{};
  e.type = 12;
  EXPECT_EQ(out_type(&e), 0);
  e.type = 13;
  EXPECT_EQ(out_type(&e), -1);
  QdbBind in{};
  in.word4 = 0;
  EXPECT_EQ(qdb_dialect().in_value_type(&in, nullptr), -1);
  in.word4 = 6;
  EXPECT_EQ(qdb_dialect().in_value_type(&in, nullptr), 0);
  // index options: 4 iteration from 0x100, 5 filter from 0x200, 6 nested from 0x80
  struct {
    int query;
    int32_t option;
    int answer;
  } options[] = {{4, 0x100, 1}, {4, 0x280, 0}, {5, 0x200, 1}, {5, 0x180, 0}, {6, 0x80, 1}, {6, 0x300, 0}};
  // The answer is not a plain threshold: 0x280 is larger than 0x100 and still answers 0 for
  // iteration, as 0x300 does for nested.
  for (const auto& o : options) EXPECT_EQ(dbms_idxopt(o.query, o.option), o.answer) << o.query << " " << o.option;
}

TEST_F(Db2Set, RowStatementsTakeTheirRowsFromTheFile) {
  qs_table* t = table("k", "a0", {"id", "k1", "k2"}, {1, 2});
  DbsTable table{};
  table.dd = const_cast<dbs_dd*>(dd_of(t));
  QdbBind keys[2]{};
  keys[0].column = dcol(t, "k1");
  keys[1].column = dcol(t, "k2");
  keys[0].bind_flags = keys[1].bind_flags = QDB_BIND_COLUMN;
  QdbBindList key_list{keys, 2, 0};
  QdbDeleteRequest del{table.dd, nullptr, &table, &key_list, 0, nullptr, pool_};
  void* handle = nullptr;
  ASSERT_EQ(static_server.slot.open_cursor(4, &handle, &del), 0) << hooks_->text();
  int32_t rows = 0;
  EXPECT_EQ(static_server.slot.exec_cursor(handle, 0, &rows), 0);
  // The count comes from the served file, whose text must equal the generated DELETE exactly for
  // the line to be found.
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(static_server.slot.close_cursor(handle), 0);
  QdbBind values[2]{};
  values[0].column = dcol(t, "id");
  values[1].column = dcol(t, "k1");
  values[0].bind_flags = values[1].bind_flags = QDB_BIND_COLUMN;
  QdbBindList value_list{values, 2, 0};
  QdbInsertRequest ins{&table, &value_list, nullptr, pool_};
  ASSERT_EQ(static_server.slot.open_cursor(2, &handle, &ins), 0) << hooks_->text();
  // The file gives this insert the code 1913, yet the execution is expected to return 0 and report
  // no rows.
  EXPECT_EQ(static_server.slot.exec_cursor(handle, 0, &rows), 0);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(static_server.slot.close_cursor(handle), 0);
  // Comparing the whole file fixes the order of the calls as well as their texts, starting with
  // the init made in SetUp.
  EXPECT_EQ(ksetest::read_file(dir_.file("journal")),
            "init\n"
            "open_cursor delete DELETE FROM k a WHERE k1=? AND k2=?\n"
            "exec_cursor DELETE FROM k a WHERE k1=? AND k2=? 0\n"
            "close_cursor DELETE FROM k a WHERE k1=? AND k2=?\n"
            "open_cursor insert INSERT INTO k (id,k1) VALUES (?,?)\n"
            "exec_cursor INSERT INTO k (id,k1) VALUES (?,?) 0\n"
            "close_cursor INSERT INTO k (id,k1) VALUES (?,?)\n");
  // a statement the generator refuses is journalled with its error
  QdbInsertRequest empty{&table, nullptr, nullptr, pool_};
  EXPECT_EQ(static_server.slot.open_cursor(2, &handle, &empty), -1);
  EXPECT_NE(ksetest::read_file(dir_.file("journal")).find("open_cursor insert failed 215\n"), std::string::npos);
}

}  // namespace
