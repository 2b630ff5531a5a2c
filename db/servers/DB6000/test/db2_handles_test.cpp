// Statement handles of a session on the test cluster: reuse from the break
// list, stealing at the handle limit (the victim detached), the retained
// limit, and a handle freed by its owner's break that is never used again
// (AddressSanitizer watches the freed record).
#include <gtest/gtest.h>

#include <deque>
#include <vector>
#include <string>

#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qp/query/qp_query.h"
#include "db/servers/DB6000/db2_drv_int.h"
#include "general/lib/hal/hal.h"
#include "db/servers/DB6000/test/db2_drv_fixture.h"

using namespace db2cli;

namespace {

// A cursor as the handles see it.
struct Owner {
  Db2Session* session = nullptr;
  db2_cursor* handle = nullptr;
  bool detached = false;
  int breaks = 0;
};

// The break callback: the owner parks its own handle. A result of 0 means the handle lives on in
// the break list, still tied to this owner; 1 means parking freed it.
int owner_break(void* p) {
  auto* o = static_cast<Owner*>(p);
  ++o->breaks;
  db2_cursor* h = o->handle;
  const int r = db2_park_handle(o->session, h);
  // After 1 the record is gone, so the pointer is dropped here and nothing can read it through
  // this owner.
  if (r == 1) o->handle = nullptr;
  return r;
}
// The driver's notice that the handle no longer belongs to this owner. It must not touch the
// handle, only forget it.
void owner_detach(void* p) {
  auto* o = static_cast<Owner*>(p);
  o->detached = true;
  o->handle = nullptr;
}

class Db2Handles : public Db2Fixture {
 protected:
  // Both session pointers stay null until start() has succeeded, so open_one() and usable() may
  // not run before it.
  DbsSession* s = nullptr;
  Db2Session* ds = nullptr;
  // A deque, because the driver keeps the addresses of the owners: emplace_back leaves existing
  // elements where they are, while a vector could move them.
  std::deque<Owner> owners;

  // Sets both limits and the owner callbacks before attaching, so that they are in place when the
  // driver starts. It stops at the first failure and returns false, which tests must assert on.
  bool start(const char* max_handles, const char* retained) {
    if (al_setres_by_name("db2_max_open_handles", max_handles, 1) != 0) return false;
    if (al_setres_by_name("db2_retained_cursors", retained, 1) != 0) return false;
    db2_set_owner_ops({owner_break, owner_detach});
    if (!attach()) return false;
    s = session("handles");
    if (db2_open_session(s) != 0) return false;
    ds = db2_session_of(s);
    return true;
  }
  // Adds an owner even when no handle could be opened; its handle is then null, so callers check
  // it. The index in owners is the order of opening.
  Owner* open_one() {
    owners.emplace_back();
    Owner* o = &owners.back();
    o->session = ds;
    o->handle = open_db2_cursor(ds, o, 0, false, 1);
    return o;
  }
  // The handle still runs a statement.
  bool usable(db2_cursor* h) {
    // Closing the statement after the run leaves the handle ready for its next use; if the run
    // fails, the close is skipped.
    Db2Env* env = db2_env();
    return db2_exec_direct(env->henv, ds->conn->hdbc, h->hstmt, "SELECT 1") == 0 &&
           db2_close_stmt(env->henv, ds->conn->hdbc, h->hstmt, SQL_CLOSE) == 0;
  }
  void TearDown() override {
    // Clears the callbacks first, so that the base class closes down without calling back into
    // this test's owners.
    db2_set_owner_ops({});
    Db2Fixture::TearDown();
  }
};

TEST_F(Db2Handles, TwelveCursorsUnderElevenHandles) {
  ASSERT_TRUE(start("11", "-1")) << r.text();
  // With a retained limit of -1 the setting comes out as 11, the handle limit itself, so a parked
  // handle is kept rather than freed.
  EXPECT_EQ(db2_settings.retained_cursors, 11);
  for (int i = 0; i < 11; ++i) ASSERT_NE(open_one()->handle, nullptr) << r.text();
  db2_cursor* first = owners[0].handle;
  // Emptied so that the search below sees just what the twelfth open logs.
  r.debug.clear();
  Owner* twelfth = open_one();
  ASSERT_NE(twelfth->handle, nullptr) << r.text();
  char line[64];
  // With 64-bit addresses the line takes at most 52 characters and its terminator, which fits the
  // 64 bytes.
  std::snprintf(line, sizeof line, "\nStole L2 Cursor [%#lx] from open list", reinterpret_cast<unsigned long>(first));
  EXPECT_NE(r.debug.find(line), std::string::npos) << r.debug;
  EXPECT_EQ(twelfth->handle, first);  // parked by the break, then taken
  EXPECT_EQ(owners[0].breaks, 1);
  EXPECT_TRUE(owners[0].detached);
  EXPECT_EQ(owners[0].handle, nullptr);
  // The count stays at the limit: one handle left its first owner and the same one went to the
  // twelfth.
  EXPECT_EQ(ds->open_count, 11);
  EXPECT_EQ(ds->break_count, 0);
  EXPECT_TRUE(usable(twelfth->handle));
}

TEST_F(Db2Handles, NoRetainedHandlesFreesTheStolenOne) {
  ASSERT_TRUE(start("11", "0")) << r.text();
  for (int i = 0; i < 11; ++i) ASSERT_NE(open_one()->handle, nullptr) << r.text();
  Owner* twelfth = open_one();
  ASSERT_NE(twelfth->handle, nullptr) << r.text();
  // the victim's handle was freed by its break; a new one serves the twelfth
  EXPECT_TRUE(owners[0].detached);
  EXPECT_EQ(owners[0].handle, nullptr);
  EXPECT_EQ(ds->open_count, 11);
  EXPECT_EQ(ds->break_count, 0);
  EXPECT_TRUE(usable(twelfth->handle));
  // every break frees
  Owner* o = &owners[3];
  // Called directly, without a steal: with nothing retained, parking frees the handle at once,
  // returns 1 and takes the open count from 11 to 10.
  EXPECT_EQ(owner_break(o), 1);
  EXPECT_EQ(ds->open_count, 10);
  EXPECT_EQ(ds->break_count, 0);
}

TEST_F(Db2Handles, BreakListKeepsTheRetainedNewestAndReusesTheOldest) {
  ASSERT_TRUE(start("20", "2")) << r.text();
  for (int i = 0; i < 3; ++i) ASSERT_NE(open_one()->handle, nullptr);
  // Each park returns 0, as the handle being parked is kept. Room is made at the other end: owner
  // 0's handle, parked first, gives way, and two remain.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(owner_break(&owners[static_cast<size_t>(i)]), 0);
  EXPECT_EQ(ds->break_count, 2);
  EXPECT_TRUE(owners[0].detached);  // freed at the threshold
  EXPECT_FALSE(owners[1].detached);
  // a free handle in front of the break list is taken before a new one
  db2_cursor* kept = owners[1].handle;
  // Turns the parked handle by hand into a free one: off the list, without an owner, marked free,
  // then back at the front. Its old owner must forget it, since the next open hands it to someone
  // else.
  ASSERT_EQ(remove_cursor_from_break_list(ds, kept), 0);
  kept->owner = nullptr;
  kept->state |= DB2C_FREE;
  owners[1].handle = nullptr;
  ASSERT_EQ(put_cursor_in_front_of_break_list(ds, kept), 0);
  Owner* o = open_one();
  EXPECT_EQ(o->handle, kept);
  // Reuse must clear the free bit and set the open list bit; masking with both checks the two at
  // once.
  EXPECT_EQ(kept->state & (DB2C_FREE | DB2C_OPEN_LIST), DB2C_OPEN_LIST);
  EXPECT_TRUE(usable(kept));
  // a repeatable-read cursor gets its isolation on a new handle
  owners.emplace_back();
  Owner* rr = &owners.back();
  rr->session = ds;
  // Opened without open_one(), which passes no flags; both flags must show up in the handle's
  // state.
  rr->handle = open_db2_cursor(ds, rr, DB2C_REPEATABLE | DB2C_ONE_ROW, false, 1);
  ASSERT_NE(rr->handle, nullptr) << r.text();
  EXPECT_EQ(rr->handle->state & (DB2C_REPEATABLE | DB2C_ONE_ROW), DB2C_REPEATABLE | DB2C_ONE_ROW);
}

TEST_F(Db2Handles, CorruptListIsRefused) {
  ASSERT_TRUE(start("20", "-1")) << r.text();
  Owner* a = open_one();
  Owner* b = open_one();
  ASSERT_NE(b->handle, nullptr);
  // b was opened second and follows a. Without its back link it claims to be first while the
  // list's head is another handle, and removal must fail with 215 instead of unlinking it.
  b->handle->prev = nullptr;  // no predecessor, yet not the head
  EXPECT_EQ(remove_cursor_from_open_list(ds, b->handle), -1);
  EXPECT_EQ(r.dbs_errno, 215);
  b->handle->prev = a->handle;  // repaired for the session's close
  EXPECT_EQ(remove_cursor_from_break_list(ds, a->handle), -1);  // not on that list
  EXPECT_EQ(put_cursor_in_open_list(ds, a->handle), -1);       // already on one
}

// Array inserts: duplicates inside the array are skipped, another failure
// writes every row of the array, as SQL literals, to the dump file.
TEST_F(Db2Handles, ArrayInsertSkipsDuplicatesAndDumpsAFailedArray) {
  ASSERT_TRUE(start("20", "-1")) << r.text();
  int status = 0;
  // The two constraints give the two kinds of failure: the primary key refuses duplicates, the
  // CHECK refuses keys from 100000 up.
  ksetest::psql("DROP TABLE IF EXISTS kgrp.tdai001; CREATE TABLE kgrp.tdai001 (k INTEGER PRIMARY KEY CHECK (k < "
                "100000), c CHAR(3) NOT NULL)",
                &status, "kelo");
  ASSERT_EQ(status, 0);
  Owner* o = open_one();
  ASSERT_NE(o->handle, nullptr);
  Db2Env* env = db2_env();
  const char* sql = "INSERT INTO kgrp.tdai001 VALUES (?, ?)";
  ASSERT_EQ(db2_prepare(env->henv, ds->conn->hdbc, o->handle->hstmt, sql), 0) << r.text();
  const int n = 10000;
  std::vector<int32_t> keys(n);
  // Three bytes a row, blank-filled and without terminators, so the length of 3 in text_ind
  // delimits each value. Row 1 holds "b" and two blanks.
  std::vector<char> text(static_cast<size_t>(n) * 3, ' ');
  std::vector<SQLLEN> key_ind(n, 0), text_ind(n, 3);
  for (int i = 0; i < n; ++i) {
    keys[static_cast<size_t>(i)] = i;
    text[static_cast<size_t>(i) * 3] = static_cast<char>('a' + i % 26);
  }
  // Rows 17, 5000 and 9999 repeat the keys of rows 3, 4 and 5, which leaves 10000 - 3 = 9997 rows
  // to store.
  keys[17] = 3;  // three duplicates
  keys[5000] = 4;
  keys[9999] = 5;
  // The arrays are bound by address and read when the insert runs. The second flush below relies
  // on this: it changes keys in place and does not bind again, so the vectors must not be resized.
  ASSERT_EQ(db2_bind_input(env->henv, ds->conn->hdbc, o->handle->hstmt, 1, 4, 0, SQL_C_LONG, SQL_INTEGER, 4,
                           keys.data(), key_ind.data()),
            0);
  ASSERT_EQ(db2_bind_input(env->henv, ds->conn->hdbc, o->handle->hstmt, 2, 3, 0, SQL_C_CHAR, SQL_CHAR, 3, text.data(),
                           text_ind.data()),
            0);
  // Gives one row's values as pointers into the same arrays, captured by reference, so a dump
  // shows the keys as they are at the time of the failure.
  auto values = [&](int row) {
    return std::vector<Db2RowValue>{{DBS_T_LONG, &keys[static_cast<size_t>(row)], 4, false},
                                    {DBS_T_STRING, &text[static_cast<size_t>(row) * 3], 3, false}};
  };
  ASSERT_EQ(db2_flush_buffered_inserts(ds, o->handle, n, "kgrp.tdai001", sql, values, 0, 0), 0) << r.text();
  EXPECT_EQ(r.dbs_errno, 0);
  // psql uses its own connection and sees committed rows only, so the commit has to come before
  // the count.
  ASSERT_EQ(db2_exec_session(s, DBS_D_COMMIT), 0);
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.tdai001"), "9997\n");
  // a row the table refuses fails the array: its rows go to the dump
  for (int i = 0; i < 3; ++i) keys[static_cast<size_t>(i)] = 20000 + i;
  // Breaks the CHECK, while its neighbours 20000 and 20002 are valid. The failure is no duplicate,
  // so the whole array is refused.
  keys[1] = 200000;
  r.clear();
  EXPECT_EQ(db2_flush_buffered_inserts(ds, o->handle, 3, "kgrp.tdai001", sql, values, 0, 0), -1);
  EXPECT_GE(r.dbs_errno, 1000);
  EXPECT_NE(r.text().find("\nError during execute insert (kgrp.tdai001)."), std::string::npos) << r.text();
  // Closed before it is read, so that the dump is complete on disk.
  dbms_close_dump_file();
  const std::string dump = ksetest::read_file(dbms_dump_path());
  // The file may hold earlier dumps; the search from the end picks the latest.
  const size_t at = dump.rfind("\n------ Log Exception Rows -----");
  ASSERT_NE(at, std::string::npos) << dump;
  // Rows are numbered from 1, and the valid ones are listed beside the refused one. The letters
  // are still those of the first fill.
  EXPECT_NE(dump.find("\nSQL\t:\nINSERT INTO kgrp.tdai001 VALUES (?, ?)\nROWS\t:\n<1>. \"20000,'a  '\""
                      "\n<2>. \"200000,'b  '\"\n<3>. \"20002,'c  '\"\n------ End of Rows -----",
                      at),
            std::string::npos)
      << dump.substr(at);
  db2_exec_session(s, DBS_D_ABORT);
}

TEST(Db2Hints, TextOfASelect) {
  struct Case {
    const char* name;
    // In hints, bit 1 asks for the row goal and bit 2 for FETCH FIRST. The goal is capped by the
    // limit: 50 with a limit of 10 gives OPTIMIZE FOR 10 ROWS.
    int32_t hints, opt_rows, limit;
    // A select that locks gets no hint text, whatever the other values ask for.
    bool locks;
    const char* text;
    // Set for a limit of 1 with both bits on: the text then has a goal of one row and no FETCH
    // FIRST.
    bool one_row;
  } cases[] = {
      {"default", 1, 5, 0, false, " OPTIMIZE FOR 5 ROWS ", false},
      {"no_row_goal", 0, 0, 0, false, "", false},
      {"opt_rows_zero", 1, 0, 0, false, "", false},
      {"fetch_first", 3, 5, 10, false, " FETCH FIRST 10 ROWS ONLY OPTIMIZE FOR 5 ROWS ", false},
      {"fetch_first_below_goal", 3, 50, 10, false, " FETCH FIRST 10 ROWS ONLY OPTIMIZE FOR 10 ROWS ", false},
      {"fetch_first_only", 2, 0, 7, false, " FETCH FIRST 7 ROWS ONLY ", false},
      {"one_row_limit", 3, 5, 1, false, " OPTIMIZE FOR 1 ROWS ", true},
      {"no_limit_no_fetch_first", 2, 0, 0, false, "", false},
      {"locking_select", 3, 5, 10, true, "", false},
  };
  for (const Case& c : cases) {
    Db2Hints h = db2_hint_text(c.hints, c.opt_rows, c.limit, nullptr, c.locks);
    EXPECT_EQ(h.text, c.text) << c.name;
    EXPECT_EQ(h.one_row, c.one_row) << c.name;
  }
  // hint attributes: "all rows" drops the row goal, "first rows" asks it
  qp_attr attrs{};
  // The attribute wins over the hints argument both ways: 0 removes the goal although bit 1 is
  // set, and 1 below adds it although hints is 0.
  qp_attr_set4(&attrs, 0);
  EXPECT_EQ(db2_hint_text(1, 5, 0, &attrs, false).text, "");
  qp_attr_set4(&attrs, 1);
  EXPECT_EQ(db2_hint_text(0, 5, 0, &attrs, false).text, " OPTIMIZE FOR 5 ROWS ");
  qp_attr none{};
  qp_attr_set7(&none);
  EXPECT_EQ(db2_hint_text(1, 5, 0, &none, false).text, "");
}

// A row locked by another connection: 107 without a deadline, 313 with
// one; a deadline already passed fails before anything is sent.
TEST_F(Db2Handles, LockedRowAndDeadlines) {
  ASSERT_TRUE(start("20", "-1")) << r.text();
  int status = 0;
  ksetest::psql("DROP TABLE IF EXISTS kgrp.tddl001; CREATE TABLE kgrp.tddl001 (k INTEGER, v INTEGER); INSERT INTO "
                "kgrp.tddl001 VALUES (1, 0)",
                &status, "kelo");
  ASSERT_EQ(status, 0);
  Db2Env* env = db2_env();
  ASSERT_EQ(db2_connect_session(s, Db2Which::Group), 0) << r.text();
  Db2Connection* group = db2_holder(s, Db2Which::Group);
  // Left uncommitted, so the group connection holds the row lock through all three attempts below.
  ASSERT_EQ(db2_exec_immediate(env->henv, group->hdbc, "UPDATE kgrp.tddl001 SET v = 1 WHERE k = 1", 0, 0), 0);
  // The update went straight to the connection, so the open change is marked by hand for the abort
  // at the end.
  group->state |= DB2_CONN_DIRTY;
  Owner* o = open_one();
  ASSERT_NE(o->handle, nullptr);
  ASSERT_EQ(db2_prepare(env->henv, ds->conn->hdbc, o->handle->hstmt, "UPDATE kgrp.tddl001 SET v = 2 WHERE k = 1"), 0);
  r.clear();
  // A deadline of 0 means none; the wait then ends with the lock error 107.
  EXPECT_EQ(db2_execute_until(ds, o->handle, 0), -1);
  EXPECT_EQ(r.dbs_errno, 107);
  // PostgreSQL refuses further statements in a failed transaction until it is rolled back. The
  // lock is on the other connection and survives this.
  db2_transact(env->henv, ds->conn->hdbc, SQL_ROLLBACK, nullptr);
  HalClock now{};
  ASSERT_EQ(HAL_getclock(&now), 0);
  r.clear();
  // The deadline is a point in time on the HAL clock, not a duration: three seconds after the
  // reading above.
  EXPECT_EQ(db2_execute_until(ds, o->handle, now.seconds + 3), -1);
  EXPECT_EQ(r.dbs_errno, 313);
  db2_transact(env->henv, ds->conn->hdbc, SQL_ROLLBACK, nullptr);
  r.clear();
  // Without this the log lines of the earlier attempts would satisfy the search for db2_execute
  // and hide whether this one was sent.
  r.debug.clear();
  EXPECT_EQ(db2_execute_until(ds, o->handle, now.seconds - 1), -1);
  EXPECT_EQ(r.dbs_errno, 313);
  EXPECT_EQ(r.debug.find("db2_execute"), std::string::npos) << r.debug;
  db2_abort_group_trans(s);
}

}  // namespace
