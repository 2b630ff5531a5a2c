// Statements against a recording layer: bind lists and their pointers, the
// state bits, the open records, and the checks that fail before any call
// of the layer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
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
#include "general/lib/klat/klat.h"
#include "test/support/kse_test.h"

namespace stmt_test {

namespace {

// Runs once during static initialisation, before any test. It points dbs_server at static_server,
// the object whose slot table Fixture::SetUp fills with the recording functions, so the statement
// calls under test reach this layer.
const bool initialised = [] {
  ksetest::shared_installation();
  log_set_progname("/bin/dbs_test", LOG_FILE);
  dbs_server = &static_server;
  return true;
}();

// The layer: records each call; exec reports `rows` processed.
struct Layer {
  // One entry per layer call in call order, with the kind or mode appended, such as "open 1" or
  // "exec 0". Tests compare the whole list, so an extra, absent or reordered call shows up.
  std::vector<std::string> calls;
  // Handed back by exec_cursor as the processed row count. 0 makes an update or delete fail as not
  // found.
  int32_t rows = 1;
  int32_t open_kind = 0;
  // Shallow copy of the open record, 21 pointers being the longest form (kind 1). What the
  // pointers refer to still belongs to the statement or fixture, so look at it before the
  // statement is closed.
  void* record[21] = {};
  // Value bind list taken out of the open record. Kind 1 has none here, so it stays null for a
  // select.
  dbs_bind_list* values = nullptr;
  // When nonzero, fetch_cursor stores it in dbs_errno and returns -1.
  int fetch_fail = 0;
  int timers = 0;  // timers running during the last exec
} layer;
// Its address alone serves as the cursor handle. The other layer functions ignore their cursor
// argument, so one token does for every statement.
int cursor_token;

// The clock of the trace tests: each layer call takes `delay_us`.
int64_t fake_us = 0;
// SetUp does not reset this together with the layer, so a test that sets it must put it back to 0,
// as run_select does after its close.
int32_t delay_us = 0;
// Time moves only when a layer call adds delay_us, not when the clock is read, so a measured
// duration equals the delay exactly. With fake_us at 1500000 this gives 1700000001 seconds and
// 500000000 nanoseconds.
int fake_clock(HalClock* c) {
  c->seconds = static_cast<int32_t>(1700000000 + fake_us / 1000000);
  c->nanoseconds = static_cast<int32_t>(fake_us % 1000000 * 1000);
  return 0;
}

int open_cursor(int32_t kind, void** cursor, void* record) {
  fake_us += delay_us;
  layer.calls.push_back("open " + std::to_string(kind));
  layer.open_kind = kind;
  // The record's length depends on the kind: 21 pointers for 1, 4 for 2 and 7 otherwise. Copying
  // the longest form each time would read past the end of the shorter records.
  std::memcpy(layer.record, record, kind == 1 ? sizeof(void*) * 21 : kind == 2 ? sizeof(void*) * 4 : sizeof(void*) * 7);
  // The value list sits at index 1 in a record of kind 2 and at index 3 in one of kind 3.
  if (kind == 2) layer.values = static_cast<dbs_bind_list*>(layer.record[1]);
  if (kind == 3) layer.values = static_cast<dbs_bind_list*>(layer.record[3]);
  *cursor = &cursor_token;
  return 0;
}
int close_cursor(void*) {
  fake_us += delay_us;
  layer.calls.push_back("close");
  return 0;
}
int exec_cursor(void*, int32_t mode, int32_t* rows) {
  fake_us += delay_us;
  layer.calls.push_back("exec " + std::to_string(mode));
  // Sampled inside the call, since the timer is gone from the stack again once dbs_stmt_exec
  // returns.
  layer.timers = dbs_timer_depth();
  *rows = layer.rows;
  return 0;
}
int fetch_cursor(void*) {
  fake_us += delay_us;
  layer.calls.push_back("fetch");
  if (layer.fetch_fail) {
    // The error code has to be in dbs_errno before -1 is returned, because callers read the reason
    // from there.
    dbs_errno = layer.fetch_fail;
    return -1;
  }
  return 0;
}
// Unlike the other cursor calls this one adds no delay, so a break takes no time on the fake
// clock.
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
  // Copy of the process-wide slot table from before the test. It must be taken before the first
  // slot is overwritten, or TearDown would restore the recording functions.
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
    // No session operation by default. Tests that go through dbms_exec_db install their own
    // function here.
    slot.exec_session = nullptr;
    for (int i = 0; i < 3; ++i) {
      columns[i].size = 4;
      // The columns lie side by side at offsets 0, 4 and 8, which gives the row length of 12 set
      // below.
      columns[i].offset = static_cast<uint16_t>(4 * i);
      columns[i].type = DBS_T_LONG;
    }
    dd.columns = columns;
    dd.ntotal = dd.nreal = 3;
    dd.row_length = 12;
    table.dd = &dd;
    table.session = &session;
  }
  // static_server outlives the test. gtest runs this even after a failed ASSERT in the test body,
  // so the next test starts from the original slots.
  void TearDown() override { static_server.slot = saved; }
};

using Statement = Fixture;

TEST_F(Statement, BindPointersFollowTheBufferAndStayForTheSameOne) {
  // Deliberately not in column order: the bind entries must follow the key list, so entry 0
  // belongs to columns[2].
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
  // Key values are packed in key list order, not at their row offsets. The entry for columns[0]
  // therefore points at byte 4 of the key buffer, although that column's offset in a row is 0.
  EXPECT_EQ(binds[1].value, a + 4);
  // Another entry moved by hand is left alone for the same buffer.
  binds[1].value = nullptr;
  ASSERT_EQ(dbs_stmt_exec(stmt, a, nullptr, 0), 0);
  EXPECT_EQ(binds[1].value, nullptr);
  // A different buffer address makes exec set all the pointers again, which also repairs the entry
  // cleared above.
  ASSERT_EQ(dbs_stmt_exec(stmt, b, nullptr, 0), 0);
  EXPECT_EQ(binds[0].value, b);
  EXPECT_EQ(binds[1].value, b + 4);
  EXPECT_EQ(dbs_stmt_close(stmt), 0);
  // Closing releases the bind lists but not the statement itself, which stays readable until
  // dbs_stmt_free.
  EXPECT_EQ(stmt->key_binds, nullptr);
  EXPECT_EQ(stmt->state, 0);
  dbs_stmt_free(stmt);
}

TEST_F(Statement, UpdateOrDeleteOfNoRowIs111AndInsertNever) {
  layer.rows = 0;
  dbs_column* keys[] = {&columns[0]};
  struct Case {
    // The flags differ by kind: 8 gives the delete its keys, 9 is that bit plus 1 for the update's
    // values, and 2 is an insert of all columns.
    int32_t kind, flags;
    int expected;
  };
  for (const Case& c : {Case{DBS_STMT_DELETE, 8, DBS_E_NOT_FOUND}, Case{DBS_STMT_UPDATE, 9, DBS_E_NOT_FOUND},
                        Case{DBS_STMT_INSERT, 2, 0}}) {
    DbsStmt* stmt = dbs_stmt_new(c.kind, c.flags, keys, 1, keys, 1);
    ASSERT_EQ(dbs_stmt_open(&table, stmt), 0) << c.kind;
    unsigned char row[12] = {};
    // Cleared for each case, because the insert expects 0 here and would otherwise see the 111
    // left by the update before it.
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
  // The second break succeeds without reaching the layer, so the call list below holds a single
  // "break" between the two executions.
  EXPECT_EQ(dbs_stmt_break(stmt), 0);
  ASSERT_EQ(dbs_stmt_exec(stmt, nullptr, nullptr, 0), 0);
  // A new execution drops the fetched bit, since no row of the new result has been read yet.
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
  // In these cases bit 64 selects all three columns and 128 the single key column, 512 sets the
  // array size to 1, 256 gives the lock option 2, and 8 adds key binds. So 840, which is 512 + 256
  // + 64 + 8, yields 3 outputs, array size 1, option 2 and a key list.
  for (const Case& c : {Case{648, 1, 1, 0}, Case{320, 3, 0, 2}, Case{840, 3, 1, 2}, Case{584, 3, 1, 0}}) {
    dbs_column* keys[] = {&columns[0]};
    DbsStmt* stmt = dbs_stmt_new(DBS_STMT_SELECT, c.flags, keys, 1, nullptr, 0);
    ASSERT_EQ(dbs_stmt_open(&table, stmt), 0) << c.flags;
    EXPECT_EQ(stmt->output_binds->count, c.outputs) << c.flags;
    EXPECT_EQ(stmt->output_binds->array_size, c.array_size) << c.flags;
    EXPECT_EQ(static_cast<dbs_out_bind*>(stmt->output_binds->entries)[0].kind, 9);
    // This slot of the record carries a plain integer in a pointer-sized place, hence the cast
    // back to a number.
    EXPECT_EQ(reinterpret_cast<intptr_t>(layer.record[14]), c.options) << c.flags;
    EXPECT_EQ(layer.record[0], &session);
    EXPECT_EQ(layer.record[2], &dd);
    EXPECT_EQ(layer.record[4] != nullptr, (c.flags & 8) != 0) << c.flags;
    unsigned char row[12];
    ASSERT_EQ(dbs_stmt_exec(stmt, row, nullptr, 0), 0);
    ASSERT_EQ(dbs_stmt_fetch(stmt, row), 0);
    // Checks the last output: with one column it is the start of the row, with three it is row +
    // 8.
    EXPECT_EQ(static_cast<dbs_out_bind*>(stmt->output_binds->entries)[c.outputs - 1].target, row + 4 * (c.outputs - 1));
    EXPECT_EQ(dbs_stmt_close(stmt), 0);
    dbs_stmt_free(stmt);
  }
}

TEST_F(Statement, IncrementFlagsMarkTheValueBinds) {
  dbs_column* keys[] = {&columns[0]};
  dbs_column* values[] = {&columns[1], &columns[2]};
  // 13 is the 9 of an ordinary update plus 4, and that extra bit marks the values as increments.
  DbsStmt* stmt = dbs_stmt_new(DBS_STMT_UPDATE, 13, keys, 1, values, 2);
  ASSERT_EQ(dbs_stmt_open(&table, stmt), 0);
  // The layer gets the statement's own bind list, not a copy, so pointers set at exec are visible
  // through the open record.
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
    // The layer is reset once per test, not per case, so the calls are cleared here to keep the
    // emptiness check about this case alone.
    layer.calls.clear();
    session.state = c.readonly ? DBS_SES_READONLY | DBS_SES_TRANS : 0;
    DbsStmt* stmt = dbs_stmt_new(c.kind, c.flags, c.nkeys ? keys : nullptr, c.nkeys, nullptr, 0);
    dbs_errno = 0;
    EXPECT_EQ(dbs_stmt_open(&table, stmt), -1) << c.what;
    EXPECT_EQ(dbs_errno, c.expected) << c.what;
    EXPECT_TRUE(layer.calls.empty()) << c.what;
    // A refused open leaves neither state bits nor bind lists behind, so the statement can be
    // freed without a close.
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
  // Now the statement is open but not executed, so the fetch is still refused. The second open is
  // refused as well, which leaves one "open 1" in the list.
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
  // The failed fetch does not set the fetched bit, and the statement can still be closed normally.
  EXPECT_EQ(stmt->state, DBS_ST_OPENED | DBS_ST_EXECUTED);
  EXPECT_EQ(dbs_stmt_close(stmt), 0);
  // Open itself has no need of the fetch operation, yet it must refuse a layer lacking it, before
  // any cursor exists. The closed statement is used again for this.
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
  // Taken after the open, so the difference seen inside exec is the timer of that one call.
  const int before = dbs_timer_depth();
  ASSERT_EQ(dbs_stmt_exec(stmt, nullptr, nullptr, 0), 0);
  EXPECT_EQ(layer.timers, before + 1);
  EXPECT_EQ(dbs_timer_depth(), before);
  EXPECT_EQ(dbs_stmt_close(stmt), 0);
  dbs_stmt_free(stmt);
}

// A layer call reads the clock only while something reads its time: not
// at all without profiling and statistics, and at its start and end once
// statistics are configured, whose fetch time then counts the call.
TEST_F(Statement, LayerCallsReadTheClockOnlyWhenMeasured) {
  // Static because the clock is a lambda without captures, as a function pointer requires. They
  // are set again below so that a repeated run starts from zero.
  static int reads;
  static int64_t now_us;
  reads = 0;
  now_us = 0;
  dbs_timer_set_clock([](HalClock* c) {
    ++reads;
    // Each reading moves time on by 1 ms, so an elapsed time counts the clock readings in between.
    now_us += 1000;
    c->seconds = static_cast<int32_t>(now_us / 1000000);
    c->nanoseconds = static_cast<int32_t>(now_us % 1000000 * 1000);
    return 0;
  });
  DbsStmt* stmt = dbs_stmt_new(DBS_STMT_SELECT, 320, nullptr, 0, nullptr, 0);
  ASSERT_EQ(dbs_stmt_open(&table, stmt), 0);
  unsigned char row[12];
  ASSERT_EQ(dbs_stmt_exec(stmt, nullptr, nullptr, 0), 0);
  ASSERT_EQ(dbs_stmt_fetch(stmt, row), 0);
  EXPECT_EQ(reads, 0) << "no profiling, no statistics";
  EXPECT_EQ(dbs_timer_depth(), 0);

  ksetest::TempDir dir;
  const std::string log = dir.file("stat.log");
  char name[] = "memstat";
  static_server.statistics_name = name;
  static_server.statistics_log_name = const_cast<char*>(log.c_str());
  static_server.statistics_interval = 0;
  ASSERT_EQ(dbs_stat_open(), 0);
  dbs_stat_start(5);
  int timer = -1;
  dbs_timer_on(&timer);
  // Taken after dbs_timer_on, so the reading that starts the outer timer is not counted among the
  // fetch's two.
  const int before = reads;
  ASSERT_EQ(dbs_stmt_fetch(stmt, row), 0);
  EXPECT_EQ(reads - before, 2) << "the fetch's start and end";
  dbs_timer_off(timer);
  dbs_stat_event(6, timer);  // a fetch, timed around the layer's call
  dbs_stat_end();
  // The outer timer starts at one reading, the fetch takes the next two and dbs_timer_off the
  // third after it, giving 3 x 1000 microseconds.
  EXPECT_EQ(dbs_stat_word(2 + 5), 3000) << "three clock steps of 1 ms: the call's two and the stop";
  EXPECT_EQ(dbs_timer_depth(), 0);
  dbs_stat_close();
  // The names point into local storage of this test, so they must be cleared before name and log
  // go out of scope.
  static_server.statistics_name = nullptr;
  static_server.statistics_log_name = nullptr;
  dbs_timer_set_clock(nullptr);
  EXPECT_EQ(dbs_stmt_close(stmt), 0);
  dbs_stmt_free(stmt);
}

}  // namespace

// DBMS call tracing: the records of category "sql" as the trace file holds
// them (big-endian words after a 12-byte head of host, process, category
// and length).
class Trace : public Fixture {
 protected:
  // One trace record without its 12-byte head, so offsets passed to word() count from the start of
  // the body.
  struct Record {
    uint16_t category;
    std::vector<unsigned char> body;
    // Joins four bytes, most significant first: 00 00 03 20 gives 800. The bytes are widened to
    // unsigned first, because shifting a promoted int by 24 could reach the sign bit. The caller
    // must keep at + 3 inside the body.
    uint32_t word(size_t at) const {
      return (uint32_t{body[at]} << 24) | (uint32_t{body[at + 1]} << 16) | (uint32_t{body[at + 2]} << 8) | body[at + 3];
    }
    uint16_t type() const { return static_cast<uint16_t>((body[0] << 8) | body[1]); }
  };
  void SetUp() override {
    Fixture::SetUp();
    klat_reset();
    ASSERT_EQ(klat_initiate(), 0);
    // The process id keeps test processes running side by side from writing to the same trace
    // file.
    path_ = ksetest::shared_installation().path("tmp/dbs_trace_" + std::to_string(getpid()) + ".trace");
    std::remove(path_.c_str());
    klat_file_name(path_.c_str());
    // The driver and klat each have a clock of their own, and both must be the fake one for times
    // to be predictable.
    dbs_trace_set_clock(fake_clock);
    klat_set_clock(fake_clock);
    dbs_trace_forget();
    session.id = 7;
  }
  void TearDown() override {
    for (int k = 0; k < KLAT_NCATEGORIES; ++k) klat_set_state(k, 0);
    // Switching the trace off puts the layer's own operations back into the slot table. It has to
    // come before Fixture::TearDown, which then restores the table from before the test.
    dbs_sql_trace_switch();
    klat_reset();
    dbs_trace_set_clock(nullptr);
    std::remove(path_.c_str());
    Fixture::TearDown();
  }
  void switch_on(int32_t state, int32_t threshold) {
    // Clears every category other than KLAT_SQL, so a test wanting session or transaction events
    // must enable them after this call.
    for (int k = 0; k < KLAT_NCATEGORIES; ++k) klat_set_state(k, k == KLAT_SQL ? state : 0);
    klat_set_threshold(KLAT_SQL, threshold);
    // Applies the new state by swapping slot entries. The recording functions must already be
    // installed, since they are what the tracing operations call and what is put back later.
    dbs_sql_trace_switch();
  }
  // open, exec, fetch three times, close, each layer call taking its delay
  void run_select(std::vector<int32_t> delays) {
    DbsStmt* stmt = dbs_stmt_new(DBS_STMT_SELECT, 320, nullptr, 0, nullptr, 0);
    unsigned char row[12];
    delay_us = delays[0];
    ASSERT_EQ(dbs_stmt_open(&table, stmt), 0);
    delay_us = delays[1];
    ASSERT_EQ(dbs_stmt_exec(stmt, nullptr, nullptr, 0), 0);
    for (int i = 0; i < 3; ++i) {
      delay_us = delays[2 + i];
      ASSERT_EQ(dbs_stmt_fetch(stmt, row), 0);
    }
    delay_us = delays[5];
    ASSERT_EQ(dbs_stmt_close(stmt), 0);
    dbs_stmt_free(stmt);
    delay_us = 0;
  }
  std::vector<Record> records(uint16_t category) {
    std::vector<Record> out;
    const std::string data = ksetest::file_exists(path_) ? ksetest::read_file(path_) : "";
    // Walks from head to head and stops when fewer than 12 bytes remain. A 16-byte body moves the
    // position on by 28.
    for (size_t at = 0; at + 12 <= data.size();) {
      const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
      const uint16_t cat = static_cast<uint16_t>((p[8] << 8) | p[9]), length = static_cast<uint16_t>((p[10] << 8) | p[11]);
      if (cat == category) out.push_back({cat, std::vector<unsigned char>(p + 12, p + 12 + length)});
      at += 12u + length;
    }
    return out;
  }
  std::string path_;
};

TEST_F(Trace, StatisticsAloneWriteTheStatementAndOneSummaryAtClose) {
  switch_on(0x40, -1);
  EXPECT_NE(static_server.slot.open_cursor, open_cursor);
  run_select({5, 7, 10, 30, 20, 4});
  const std::vector<Record> r = records(KLAT_SQL);
  // With 0x40 alone no single call is recorded: one statement record of type 100 and one summary
  // of type 108 are all that is written.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].type(), 100);
  // In a statement record word 8 is the trace id and word 12 the session. The summary carries the
  // same trace id at word 4.
  EXPECT_EQ(r[0].word(12), 7u);  // the session
  // the empty text, its NUL and the two zero bytes past it
  EXPECT_EQ(r[0].body.size(), 21u);
  EXPECT_EQ(r[0].body[18], 0);
  EXPECT_EQ(r[0].body[19], 0);
  EXPECT_EQ(r[0].body[20], 0);
  ASSERT_EQ(r[1].body.size(), 64u);
  EXPECT_EQ(r[1].type(), 108);
  EXPECT_EQ(r[1].word(4), r[0].word(8));  // the trace id
  EXPECT_EQ(r[1].word(8), 5u);            // open time
  // exec: 1 call of 7; fetch: 3 calls, 60 in all, first 10, largest 30
  const std::vector<uint32_t> counters = {r[1].word(12), r[1].word(16), r[1].word(28), r[1].word(32), r[1].word(36),
                                          r[1].word(40), r[1].word(60)};
  // The fetch total is 10 + 30 + 20 = 60. The largest is the second fetch, which tells it apart
  // from the first, and the final 4 is the close.
  EXPECT_EQ(counters, (std::vector<uint32_t>{1, 7, 3, 60, 10, 30, 4}));
  // switched off: the layer's operations are back
  switch_on(0, -1);
  EXPECT_EQ(static_server.slot.open_cursor, open_cursor);
  EXPECT_EQ(static_server.slot.fetch_cursor, fetch_cursor);
}

TEST_F(Trace, CallRecordsAtEveryStart) {
  // 0xc0 joins 0x40, the statistics, with 0x80, the single calls. The threshold of -1 lets every
  // call through however short it is.
  switch_on(0xc0, -1);
  run_select({1, 1, 1, 1, 1, 1});
  std::vector<int> types;
  for (const Record& r : records(KLAT_SQL)) {
    types.push_back(r.type());
    if (r.type() >= 101 && r.type() <= 105) {
      EXPECT_EQ(r.body.size(), 16u);
    }
  }
  // 101 is the open, 102 the exec, 103 a fetch and 105 the close. The statement text, 100, follows
  // the open record, and the summary comes last.
  EXPECT_EQ(types, (std::vector<int>{101, 100, 102, 103, 103, 103, 105, 108}));
}

TEST_F(Trace, ThresholdWritesOnlySlowCalls) {
  // Without 0x40 there is no summary. Of the six calls, those of 800 and 900 microseconds exceed
  // 500.
  switch_on(0x80, 500);
  run_select({200, 200, 200, 800, 200, 900});
  const std::vector<Record> r = records(KLAT_SQL);
  // the statement once, then the slow fetch and the slow close, deferred
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].type(), 100);
  for (size_t i = 1; i < 3; ++i) {
    ASSERT_EQ(r[i].body.size(), 24u);
    // A deferred record puts 8 bytes in front of the 16 of a call record: the marker type and, at
    // word 4, the duration. The type of the slow call therefore sits at bytes 8 and 9.
    EXPECT_EQ(r[i].type(), 0x7fff);
  }
  EXPECT_EQ(r[1].word(4), 800u);
  EXPECT_EQ((r[1].body[8] << 8) | r[1].body[9], 103);
  EXPECT_EQ(r[2].word(4), 900u);
  EXPECT_EQ((r[2].body[8] << 8) | r[2].body[9], 105);
}

// The driver's records as klatdump shows them: call records, the
// statement, the summary, the slow calls of a threshold, session and
// transaction events.
TEST_F(Trace, KlatdumpShowsTheDriversRecords) {
  switch_on(0xc0, -1);
  // Must follow switch_on, which has just turned these two categories off.
  klat_set_state(KLAT_SESS, 2);
  klat_set_state(KLAT_TRANS, 2);
  klat_set_threshold(KLAT_TRANS, -1);
  static_server.slot.exec_session = [](DbsSession*, int32_t) { return 0; };
  run_select({1, 2, 3, 4, 5, 6});
  dbs_trace_session_attach(3);
  ASSERT_EQ(dbms_exec_db(&session, DBS_D_ABORT), 0);
  // The first record is the open call, whose word 12 is the trace id. In the statement record that
  // same word would be the session.
  const uint32_t id = records(KLAT_SQL).at(0).word(12);
  const ksetest::RunResult r = ksetest::run_program({ksetest::bin_path("klatdump"), path_});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string cursor = " cursor " + std::to_string(id);
  // The summary groups read calls/total/first/largest. Delays of 3, 4 and 5 for the fetches give
  // 3/12/3/5, and the single exec of 2 gives 1/2/2/2.
  for (const std::string& line :
       {"sql dbms open" + cursor + " at ", "sql dbms statement" + cursor + " session 7 client statement 0 text \"\"\n",
        "sql dbms fetch" + cursor + " at ", "sql dbms close" + cursor + " at ",
        "sql dbms summary" + cursor + " open 1 exec 1/2/2/2 fetch 3/12/3/5 break 0/0/0/0 close 6\n",
        std::string("sess session attached session 3 at "), std::string("trans abort session 7 at ")})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // A threshold: the slow fetch as a deferred record.
  dbs_trace_forget();
  switch_on(0x80, 500);
  run_select({200, 200, 200, 800, 200, 200});
  // The file still holds the records of the first run, but that run had no threshold and so no
  // slow records. The line looked for can only come from the 800 microsecond fetch.
  const ksetest::RunResult slow = ksetest::run_program({ksetest::bin_path("klatdump"), "-t", "sql 0x80", path_});
  EXPECT_NE(slow.out.find(" sql slow 0.000800 s: dbms fetch cursor "), std::string::npos) << slow.out;
}

TEST_F(Trace, SessionEvents) {
  klat_set_state(KLAT_SESS, 2);
  dbs_trace_session_attach(3);
  dbs_trace_session_rename(3);
  dbs_trace_session_detach(3);
  std::vector<std::pair<int, uint32_t>> events;
  for (const Record& r : records(KLAT_SESS)) {
    EXPECT_EQ(r.body.size(), 16u);
    events.emplace_back(r.type(), r.word(12));
  }
  // Types 5, 6 and 7 are attach, rename and detach. The id is the 3 passed in, not the fixture
  // session's 7.
  EXPECT_EQ(events, (std::vector<std::pair<int, uint32_t>>{{5, 3}, {6, 3}, {7, 3}}));
}

// Transaction events: commit 5 and abort 6 of a succeeded action, with the
// session id; with a threshold only a slow one, as a deferred record.
TEST_F(Trace, CommitAndAbortEvents) {
  static bool fail;
  fail = false;
  static_server.slot.exec_session = [](DbsSession*, int32_t) {
    // Lets the action take delay_us on the fake clock, which the threshold part below depends on.
    fake_us += delay_us;
    if (fail) dbs_errno = 215;
    return fail ? -1 : 0;
  };
  klat_set_state(KLAT_TRANS, 2);
  klat_set_threshold(KLAT_TRANS, -1);
  ASSERT_EQ(dbms_exec_db(&session, DBS_D_COMMIT), 0);
  ASSERT_EQ(dbms_exec_db(&session, DBS_D_ABORT), 0);
  ASSERT_EQ(dbms_exec_db(&session, DBS_D_START), 0);
  fail = true;
  EXPECT_EQ(dbms_exec_db(&session, DBS_D_COMMIT), -1);
  fail = false;
  std::vector<std::pair<int, uint32_t>> events;
  for (const Record& r : records(KLAT_TRANS)) {
    EXPECT_EQ(r.body.size(), 16u);
    events.emplace_back(r.type(), r.word(12));
  }
  // Four actions leave two events: the start is not traced, and the failed commit writes nothing.
  EXPECT_EQ(events, (std::vector<std::pair<int, uint32_t>>{{5, 7}, {6, 7}}));
  // a threshold of 500: a commit of 200 writes nothing, one of 800 the
  // marked record with its duration
  klat_set_threshold(KLAT_TRANS, 500);
  delay_us = 200;
  ASSERT_EQ(dbms_exec_db(&session, DBS_D_COMMIT), 0);
  delay_us = 800;
  ASSERT_EQ(dbms_exec_db(&session, DBS_D_COMMIT), 0);
  delay_us = 0;
  const std::vector<Record> r = records(KLAT_TRANS);
  // The two events from before are still in the file, so the slow commit is the third record and
  // the 200 microsecond one added none.
  ASSERT_EQ(r.size(), 3u);
  ASSERT_EQ(r[2].body.size(), 24u);
  EXPECT_EQ(r[2].type(), 0x7fff);
  EXPECT_EQ(r[2].word(4), 800u);
  EXPECT_EQ((r[2].body[8] << 8) | r[2].body[9], 5);
}

// The event function is bound at the first event: switching the category
// on afterwards changes nothing in this process.
TEST_F(Trace, TransactionEventsBoundAtTheFirstEvent) {
  static_server.slot.exec_session = [](DbsSession*, int32_t) { return 0; };
  klat_set_state(KLAT_TRANS, 0);
  // This first commit does the binding, with the category still off. Other tests bind the function
  // in the same process with it on, so the result depends on SetUp clearing that binding.
  ASSERT_EQ(dbms_exec_db(&session, DBS_D_COMMIT), 0);
  klat_set_state(KLAT_TRANS, 2);
  klat_set_threshold(KLAT_TRANS, -1);
  ASSERT_EQ(dbms_exec_db(&session, DBS_D_COMMIT), 0);
  EXPECT_TRUE(records(KLAT_TRANS).empty());
}

}  // namespace stmt_test
