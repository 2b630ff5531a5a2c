// Statements against a recording layer: bind lists and their pointers, the
// state bits, the open records, and the checks that fail before any call
// of the layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_int.h"
#include "db/lib/dbs/dbs_profile.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "general/lib/al_1/env/al_log.h"
#include "test/support/kse_test.h"

namespace {

const bool initialised = [] {
  ksetest::shared_installation();
  log_set_progname("/bin/dbs_test", LOG_FILE);
  dbs_server = &static_server;
  return true;
}();

// The layer: records each call; exec reports `rows` processed.
struct Layer {
  std::vector<std::string> calls;
  int32_t rows = 1;
  int32_t open_kind = 0;
  void* record[21] = {};
  dbs_bind_list* values = nullptr;
  int fetch_fail = 0;
  int timers = 0;  // timers running during the last exec
} layer;
int cursor_token;

int open_cursor(int32_t kind, void** cursor, void* record) {
  layer.calls.push_back("open " + std::to_string(kind));
  layer.open_kind = kind;
  std::memcpy(layer.record, record, kind == 1 ? sizeof(void*) * 21 : kind == 2 ? sizeof(void*) * 4 : sizeof(void*) * 7);
  if (kind == 2) layer.values = static_cast<dbs_bind_list*>(layer.record[1]);
  if (kind == 3) layer.values = static_cast<dbs_bind_list*>(layer.record[3]);
  *cursor = &cursor_token;
  return 0;
}
int close_cursor(void*) {
  layer.calls.push_back("close");
  return 0;
}
int exec_cursor(void*, int32_t mode, int32_t* rows) {
  layer.calls.push_back("exec " + std::to_string(mode));
  layer.timers = dbs_timer_depth();
  *rows = layer.rows;
  return 0;
}
int fetch_cursor(void*) {
  layer.calls.push_back("fetch");
  if (layer.fetch_fail) {
    dbs_errno = layer.fetch_fail;
    return -1;
  }
  return 0;
}
int break_cursor(void*) {
  layer.calls.push_back("break");
  return 0;
}

// A table of three long columns in a session.
struct Fixture : testing::Test {
  dbs_column columns[3] = {};
  dbs_dd dd = {};
  DbsSession session = {};
  DbsTable table = {};
  DbsSlots saved = {};
  void SetUp() override {
    (void)initialised;
    layer = Layer{};
    saved = static_server.slot;
    DbsSlots& slot = static_server.slot;
    slot.open_cursor = open_cursor;
    slot.close_cursor = close_cursor;
    slot.exec_cursor = exec_cursor;
    slot.fetch_cursor = fetch_cursor;
    slot.break_cursor = break_cursor;
    slot.exec_session = nullptr;
    for (int i = 0; i < 3; ++i) {
      columns[i].size = 4;
      columns[i].offset = static_cast<uint16_t>(4 * i);
      columns[i].type = DBS_T_LONG;
    }
    dd.columns = columns;
    dd.ntotal = dd.nreal = 3;
    dd.row_length = 12;
    table.dd = &dd;
    table.session = &session;
  }
  void TearDown() override { static_server.slot = saved; }
};

using Statement = Fixture;

TEST_F(Statement, BindPointersFollowTheBufferAndStayForTheSameOne) {
  dbs_column* keys[] = {&columns[2], &columns[0]};
  DbsStmt* stmt = dbs_stmt_new(DBS_STMT_DELETE, 8, keys, 2, nullptr, 0);
  ASSERT_EQ(dbs_stmt_open(&table, stmt), 0);
  auto* binds = static_cast<dbs_in_bind*>(stmt->key_binds->entries);
  ASSERT_EQ(stmt->key_binds->count, 2);
  EXPECT_EQ(binds[0].column, &columns[2]);
  EXPECT_EQ(binds[0].bind_flags, DBS_BIND_COLUMN);
  EXPECT_EQ(stmt->key_binds->array_size, 1);
  unsigned char a[8], b[8];
  ASSERT_EQ(dbs_stmt_exec(stmt, a, nullptr, 0), 0);
  EXPECT_EQ(binds[0].value, a);
  EXPECT_EQ(binds[1].value, a + 4);
  // Another entry moved by hand is left alone for the same buffer.
  binds[1].value = nullptr;
  ASSERT_EQ(dbs_stmt_exec(stmt, a, nullptr, 0), 0);
  EXPECT_EQ(binds[1].value, nullptr);
  ASSERT_EQ(dbs_stmt_exec(stmt, b, nullptr, 0), 0);
  EXPECT_EQ(binds[0].value, b);
  EXPECT_EQ(binds[1].value, b + 4);
  EXPECT_EQ(dbs_stmt_close(stmt), 0);
  EXPECT_EQ(stmt->key_binds, nullptr);
  EXPECT_EQ(stmt->state, 0);
  dbs_stmt_free(stmt);
}

TEST_F(Statement, UpdateOrDeleteOfNoRowIs111AndInsertNever) {
  layer.rows = 0;
  dbs_column* keys[] = {&columns[0]};
  struct Case {
    int32_t kind, flags;
    int expected;
  };
  for (const Case& c : {Case{DBS_STMT_DELETE, 8, DBS_E_NOT_FOUND}, Case{DBS_STMT_UPDATE, 9, DBS_E_NOT_FOUND},
                        Case{DBS_STMT_INSERT, 2, 0}}) {
    DbsStmt* stmt = dbs_stmt_new(c.kind, c.flags, keys, 1, keys, 1);
    ASSERT_EQ(dbs_stmt_open(&table, stmt), 0) << c.kind;
    unsigned char row[12] = {};
    dbs_errno = 0;
    EXPECT_EQ(dbs_stmt_exec(stmt, row, row, 0), c.expected ? -1 : 0) << c.kind;
    EXPECT_EQ(dbs_errno, c.expected) << c.kind;
    EXPECT_EQ(dbs_stmt_close(stmt), 0);
    dbs_stmt_free(stmt);
  }
}

TEST_F(Statement, BreakCallsTheLayerOnceUntilTheNextExecution) {
  DbsStmt* stmt = dbs_stmt_new(DBS_STMT_SELECT, 320, nullptr, 0, nullptr, 0);
  ASSERT_EQ(dbs_stmt_open(&table, stmt), 0);
  unsigned char row[12];
  ASSERT_EQ(dbs_stmt_exec(stmt, nullptr, nullptr, 0), 0);
  ASSERT_EQ(dbs_stmt_fetch(stmt, row), 0);
  EXPECT_EQ(stmt->state, DBS_ST_OPENED | DBS_ST_EXECUTED | DBS_ST_FETCHED);
  EXPECT_EQ(dbs_stmt_break(stmt), 0);
  EXPECT_EQ(dbs_stmt_break(stmt), 0);
  ASSERT_EQ(dbs_stmt_exec(stmt, nullptr, nullptr, 0), 0);
  EXPECT_EQ(stmt->state, DBS_ST_OPENED | DBS_ST_EXECUTED);
  EXPECT_EQ(dbs_stmt_break(stmt), 0);
  EXPECT_EQ(dbs_stmt_close(stmt), 0);
  EXPECT_EQ(layer.calls, (std::vector<std::string>{"open 1", "exec 0", "fetch", "break", "exec 0", "break", "close"}));
  dbs_stmt_free(stmt);
}

TEST_F(Statement, SelectFlagsChooseOutputsLockAndArraySize) {
  struct Case {
    int32_t flags;
    int32_t outputs;
    int16_t array_size;
    intptr_t options;
  };
  for (const Case& c : {Case{648, 1, 1, 0}, Case{320, 3, 0, 2}, Case{840, 3, 1, 2}, Case{584, 3, 1, 0}}) {
    dbs_column* keys[] = {&columns[0]};
    DbsStmt* stmt = dbs_stmt_new(DBS_STMT_SELECT, c.flags, keys, 1, nullptr, 0);
    ASSERT_EQ(dbs_stmt_open(&table, stmt), 0) << c.flags;
    EXPECT_EQ(stmt->output_binds->count, c.outputs) << c.flags;
    EXPECT_EQ(stmt->output_binds->array_size, c.array_size) << c.flags;
    EXPECT_EQ(static_cast<dbs_out_bind*>(stmt->output_binds->entries)[0].kind, 9);
    EXPECT_EQ(reinterpret_cast<intptr_t>(layer.record[14]), c.options) << c.flags;
    EXPECT_EQ(layer.record[0], &session);
    EXPECT_EQ(layer.record[2], &dd);
    EXPECT_EQ(layer.record[4] != nullptr, (c.flags & 8) != 0) << c.flags;
    unsigned char row[12];
    ASSERT_EQ(dbs_stmt_exec(stmt, row, nullptr, 0), 0);
    ASSERT_EQ(dbs_stmt_fetch(stmt, row), 0);
    EXPECT_EQ(static_cast<dbs_out_bind*>(stmt->output_binds->entries)[c.outputs - 1].target, row + 4 * (c.outputs - 1));
    EXPECT_EQ(dbs_stmt_close(stmt), 0);
    dbs_stmt_free(stmt);
  }
}

TEST_F(Statement, IncrementFlagsMarkTheValueBinds) {
  dbs_column* keys[] = {&columns[0]};
  dbs_column* values[] = {&columns[1], &columns[2]};
  DbsStmt* stmt = dbs_stmt_new(DBS_STMT_UPDATE, 13, keys, 1, values, 2);
  ASSERT_EQ(dbs_stmt_open(&table, stmt), 0);
  ASSERT_EQ(layer.values, stmt->value_binds);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(static_cast<dbs_in_bind*>(stmt->value_binds->entries)[i].bind_flags, DBS_BIND_COLUMN | DBS_BIND_INCREMENT);
  EXPECT_EQ(stmt->value_binds->array_size, 1);
  EXPECT_EQ(dbs_stmt_close(stmt), 0);
  dbs_stmt_free(stmt);
  // An insert's values are all columns, the array size the layer's.
  stmt = dbs_stmt_new(DBS_STMT_INSERT, 2, nullptr, 0, nullptr, 0);
  ASSERT_EQ(dbs_stmt_open(&table, stmt), 0);
  EXPECT_EQ(stmt->value_binds->count, 3);
  EXPECT_EQ(static_cast<dbs_in_bind*>(stmt->value_binds->entries)[0].bind_flags, DBS_BIND_COLUMN);
  EXPECT_EQ(stmt->value_binds->array_size, 0);
  EXPECT_EQ(dbs_stmt_close(stmt), 0);
  dbs_stmt_free(stmt);
}

// Checks that fail with 215 before the layer is called, and the insert of
// a read-only transaction (204).
TEST_F(Statement, RefusedBeforeAnyLayerCall) {
  struct Case {
    const char* what;
    int32_t kind, flags, nkeys;
    bool readonly;
    int expected;
  };
  dbs_column* keys[] = {&columns[0]};
  for (const Case& c : {Case{"empty key list under 0x0008", DBS_STMT_DELETE, 8, 0, false, DBS_E_INTERNAL},
                        Case{"insert without values", DBS_STMT_INSERT, 0, 0, false, DBS_E_INTERNAL},
                        Case{"kind 5", 5, 8, 1, false, DBS_E_INTERNAL},
                        Case{"insert in a read-only transaction", DBS_STMT_INSERT, 2, 0, true, DBS_E_READONLY}}) {
    layer.calls.clear();
    session.state = c.readonly ? DBS_SES_READONLY | DBS_SES_TRANS : 0;
    DbsStmt* stmt = dbs_stmt_new(c.kind, c.flags, c.nkeys ? keys : nullptr, c.nkeys, nullptr, 0);
    dbs_errno = 0;
    EXPECT_EQ(dbs_stmt_open(&table, stmt), -1) << c.what;
    EXPECT_EQ(dbs_errno, c.expected) << c.what;
    EXPECT_TRUE(layer.calls.empty()) << c.what;
    EXPECT_EQ(stmt->state, 0) << c.what;
    EXPECT_EQ(stmt->key_binds, nullptr) << c.what;
    dbs_stmt_free(stmt);
  }
  session.state = 0;
  // Out of order: exec, break and close before open, fetch before exec.
  DbsStmt* stmt = dbs_stmt_new(DBS_STMT_SELECT, 320, nullptr, 0, nullptr, 0);
  unsigned char row[12];
  EXPECT_EQ(dbs_stmt_exec(stmt, nullptr, nullptr, 0), -1);
  EXPECT_EQ(dbs_stmt_fetch(stmt, row), -1);
  EXPECT_EQ(dbs_stmt_break(stmt), -1);
  EXPECT_EQ(dbs_stmt_close(stmt), -1);
  EXPECT_EQ(dbs_errno, DBS_E_INTERNAL);
  ASSERT_EQ(dbs_stmt_open(&table, stmt), 0);
  EXPECT_EQ(dbs_stmt_fetch(stmt, row), -1);
  EXPECT_EQ(dbs_stmt_open(&table, stmt), -1);
  EXPECT_TRUE(layer.calls == std::vector<std::string>{"open 1"});
  EXPECT_EQ(dbs_stmt_close(stmt), 0);
  dbs_stmt_free(stmt);
}

TEST_F(Statement, FetchEndAndLayerWithoutCursorsAre110And215) {
  DbsStmt* stmt = dbs_stmt_new(DBS_STMT_SELECT, 320, nullptr, 0, nullptr, 0);
  ASSERT_EQ(dbs_stmt_open(&table, stmt), 0);
  ASSERT_EQ(dbs_stmt_exec(stmt, nullptr, nullptr, 0), 0);
  layer.fetch_fail = 110;
  unsigned char row[12];
  EXPECT_EQ(dbs_stmt_fetch(stmt, row), -1);
  EXPECT_EQ(dbs_errno, 110);
  EXPECT_EQ(stmt->state, DBS_ST_OPENED | DBS_ST_EXECUTED);
  EXPECT_EQ(dbs_stmt_close(stmt), 0);
  static_server.slot.fetch_cursor = nullptr;
  layer.calls.clear();
  EXPECT_EQ(dbs_stmt_open(&table, stmt), -1);
  EXPECT_EQ(dbs_errno, DBS_E_INTERNAL);
  EXPECT_TRUE(layer.calls.empty());
  dbs_stmt_free(stmt);
}

// The layer's cursor calls run on a timer of the stack (its statistics
// events measure them); the stack is left as it was.
TEST_F(Statement, LayerCallsRunOnATimer) {
  DbsStmt* stmt = dbs_stmt_new(DBS_STMT_SELECT, 320, nullptr, 0, nullptr, 0);
  ASSERT_EQ(dbs_stmt_open(&table, stmt), 0);
  const int before = dbs_timer_depth();
  ASSERT_EQ(dbs_stmt_exec(stmt, nullptr, nullptr, 0), 0);
  EXPECT_EQ(layer.timers, before + 1);
  EXPECT_EQ(dbs_timer_depth(), before);
  EXPECT_EQ(dbs_stmt_close(stmt), 0);
  dbs_stmt_free(stmt);
}

}  // namespace
