// Row actions, buffered updates, delayed locks, table and transaction
// actions against the fake driver keeping its tables in SQLite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_cursor_int.h"
#include "db/lib/dbc/kdb_row.h"
#include "db/lib/dbc/kdb_row_int.h"
#include "db/lib/dbc/test/client_fixture.h"
#include "db/lib/qp/rds/qp_rds.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/klat/klat.h"

namespace {

using client_test::Client;

class Rows : public Client {
 protected:
  void SetUp() override {
    Client::SetUp();
    db_ = inst_.path("drv.db");
    updates_ = inst_.path("updates");
    setenv("DBDRV_DB", db_.c_str(), 1);
    setenv("DBDRV_UPDATES", updates_.c_str(), 1);
    unsetenv("DBDRV_AUDIT");
    kdb_set_refs_off(1);
    ASSERT_EQ(kdb_logon("tester"), 0);
    trans_ = kdb_start_session("t1");
    ASSERT_GT(trans_, 0);
    table_ = ddtable("tdsls400");
    ASSERT_NE(table_, nullptr);
    row_ = fresh();
    ASSERT_EQ(kdb_open_row(&h_, "tdsls400", 0, row_.data(), trans_), 0) << log();
  }
  // A new logon (the drivers start again and read the script anew), a
  // transaction and the handle.
  void relogon(bool refs_off = true) {
    kdb_logoff();
    kdb_forget();
    compnr_forget();
    al_res_reset();
    kdb_set_refs_off(refs_off ? 1 : 0);
    ASSERT_EQ(kdb_logon("tester"), 0) << log();
    trans_ = kdb_start_session("t1");
    ASSERT_GT(trans_, 0);
    ASSERT_EQ(kdb_open_row(&h_, "tdsls400", 0, row_.data(), trans_), 0) << log();
  }
  // Two drivers for every table (each test logs on again), a database
  // each; the read driver db2drv's is the one the test reads.
  void two_drivers(const std::string& line) {
    tabledef(line);
    setenv("DBDRV_DB", inst_.path("drv-%n.db").c_str(), 1);
    db_ = inst_.path("drv-db2drv.db");
  }
  // Back to the default row, in place (handles point at the buffer).
  void reset(std::vector<unsigned char>& row) {
    std::vector<unsigned char> d = fresh();
    std::memcpy(row.data(), d.data(), row.size());
  }
  void TearDown() override {
    kdb_logoff();
    unsetenv("DBDRV_DB");
    unsetenv("DBDRV_UPDATES");
    unsetenv("DBDRV_AUDIT");
    unsetenv("KDB_DEBUG");
    KDB_DEBUG = 0;
    Client::TearDown();
  }
  std::vector<unsigned char> fresh() {
    std::vector<unsigned char> row(static_cast<size_t>(table_->int_len) + 2, 0);
    std::memcpy(row.data(), table_->default_row, static_cast<size_t>(table_->int_len));
    return row;
  }
  void set(std::vector<unsigned char>& row, int32_t orno, const char* partner) {
    const dd_column* c = ddcolumn("tdsls400.orno");
    for (int i = 0; i < 4; ++i) row[static_cast<size_t>(c->offset + i)] = static_cast<unsigned char>(orno >> (24 - 8 * i));
    const dd_column* p = ddcolumn("tdsls400.ofbp");
    std::memset(row.data() + p->offset, ' ', static_cast<size_t>(p->size));
    std::memcpy(row.data() + p->offset, partner, std::strlen(partner));
  }
  std::string partner(const std::vector<unsigned char>& row) {
    const dd_column* p = ddcolumn("tdsls400.ofbp");
    std::string s(reinterpret_cast<const char*>(row.data() + p->offset), static_cast<size_t>(p->size));
    return s.erase(s.find_last_not_of(' ') + 1);
  }
  // Row action on the handle's row buffer.
  int act(int code, int32_t flags = 0, kdb_cursor* h = nullptr) { return kdb_exec_row(h ? h : h_, code, flags, 0); }
  // The first column of a query on the driver's database.
  std::vector<std::string> query(const std::string& sql) { return dbc_fixture::sqlite_rows(db_, sql); }

  int count(const std::string& prefix) {
    int n = 0;
    for (const std::string& l : lines()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  kdb_int_cursor* internal(kdb_cursor* h = nullptr) {
    kdb_int_cursor* c = nullptr;
    EXPECT_EQ(kdb_get_internal_cursor(&c, h ? h : h_, 0), 0);
    return c;
  }
  std::string db_, updates_;
  int trans_ = 0;
  dd_table* table_ = nullptr;
  std::vector<unsigned char> row_;
  kdb_cursor* h_ = nullptr;
};

TEST_F(Rows, BufferedInsertsTravelTogetherAtCommit) {
  set(row_, 1, "P1");
  ASSERT_EQ(act(DB_INSERT_BUFFERED), 0) << log();
  set(row_, 2, "P2");
  ASSERT_EQ(act(DB_INSERT_BUFFERED), 0) << log();
  EXPECT_EQ(count("-> 0b"), 0) << "nothing sent before the commit";
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  // The first request asks for the dictionary; the resend carries no tables.
  EXPECT_EQ(count("-> 08"), 1);
  EXPECT_EQ(count("-> 0b"), 2);
  const std::string text = ksetest::read_file(updates_);
  ASSERT_EQ(text.find("update tdsls400 0 2\n"), 0u) << text;
  // Both records, sequence numbers 1 and 2, kind 1.
  EXPECT_NE(text.find("\n1 0000000100000001"), std::string::npos) << text;
  EXPECT_NE(text.find("\n2 0000000200000001"), std::string::npos) << text;
  EXPECT_EQ(query("SELECT ofbp FROM tdsls400000 ORDER BY orno"), (std::vector<std::string>{"P1", "P2"}));
}

// A flush sends the buffered rows without a commit; one that fails gives
// the failing record's own code (a duplicate: 100), and the abort then
// drops the rows that went before it.
TEST_F(Rows, FlushSendsBufferedInsertsWithoutACommit) {
  EXPECT_EQ(kdb_flush_row_writes(h_, 0), 0) << "nothing to send";
  EXPECT_EQ(count("-> 0b"), 0);
  set(row_, 1, "P1");
  ASSERT_EQ(act(DB_INSERT_BUFFERED), 0) << log();
  set(row_, 2, "P2");
  ASSERT_EQ(act(DB_INSERT_BUFFERED), 0) << log();
  ASSERT_EQ(kdb_flush_row_writes(h_, 0), 0) << log();
  const int sent = count("-> 0b");
  EXPECT_GT(sent, 0);
  EXPECT_NE(ksetest::read_file(updates_).find("update tdsls400 0 2\n"), std::string::npos);
  EXPECT_TRUE(query("SELECT orno FROM tdsls400000").empty()) << "not committed";
  EXPECT_EQ(kdb_flush_row_writes(h_, 0), 0);
  EXPECT_EQ(count("-> 0b"), sent) << "the rows went once";
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  set(row_, 3, "P3");
  ASSERT_EQ(act(DB_INSERT_BUFFERED), 0) << log();
  set(row_, 1, "P1");
  ASSERT_EQ(act(DB_INSERT_BUFFERED), 0) << log();
  EXPECT_EQ(kdb_flush_row_writes(h_, 0), -1);
  EXPECT_EQ(kdb_errno, 100);
  ASSERT_EQ(kdb_exec_db(TRANS_ABORT, trans_), 0) << log();
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  EXPECT_EQ(query("SELECT ofbp FROM tdsls400000 ORDER BY orno"), (std::vector<std::string>{"P1", "P2"}));
}

TEST_F(Rows, PlainInsertIsSentAtOnceAndAbortDropsIt) {
  set(row_, 3, "P3");
  ASSERT_EQ(act(DB_INSERT), 0) << log();
  EXPECT_NE(ksetest::read_file(updates_).find("update tdsls400 0 1\n"), std::string::npos);
  EXPECT_TRUE(query("SELECT orno FROM tdsls400000").empty()) << "not committed yet";
  ASSERT_EQ(kdb_exec_db(TRANS_ABORT, trans_), 0) << log();
  EXPECT_TRUE(query("SELECT orno FROM tdsls400000").empty());
  // After the abort a commit has nothing to apply.
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  EXPECT_TRUE(query("SELECT orno FROM tdsls400000").empty());
}

TEST_F(Rows, ReadByKeySeesTheBufferedInsert) {
  set(row_, 7, "P7");
  ASSERT_EQ(act(DB_INSERT_BUFFERED), 0);
  reset(row_);
  set(row_, 7, "");
  ASSERT_EQ(act(DB_EQ), 0) << log();
  EXPECT_EQ(partner(row_), "P7");
  EXPECT_EQ(kdb_row_state(internal()) & 9u, 9u);
  // Not there: 111, the row buffer unchanged.
  set(row_, 8, "kept");
  EXPECT_EQ(act(DB_EQ), -1);
  EXPECT_EQ(kdb_errno, 111);
  EXPECT_EQ(partner(row_), "kept");
}

TEST_F(Rows, UnchangedUpdateSendsNothing) {
  set(row_, 4, "P4");
  ASSERT_EQ(act(DB_INSERT), 0);
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  set(row_, 4, "");
  ASSERT_EQ(act(DB_EQ + 1), 0) << log();  // read and lock
  const int before = count("-> 0b");
  KDB_DEBUG = 2;
  testing::internal::CaptureStderr();
  const int rc = act(DB_UPDATE);
  const std::string err = testing::internal::GetCapturedStderr();
  KDB_DEBUG = 0;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(count("-> 0b"), before);
  EXPECT_NE(err.find(") - row not modified\n"), std::string::npos) << err;
  // A changed row is sent (old and new image) and committed.
  set(row_, 4, "Q4");
  ASSERT_EQ(act(DB_UPDATE), 0) << log();
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  EXPECT_EQ(query("SELECT ofbp FROM tdsls400000"), std::vector<std::string>{"Q4"});
}

// Caller flags and row state errors, each from a committed row 5 "P5".
TEST_F(Rows, CallerFlagsAndStateErrors) {
  set(row_, 5, "P5");
  ASSERT_EQ(act(DB_INSERT), 0);
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  // A second transaction changes the row after this one read it delayed.
  const int other = kdb_start_session("t2");
  std::vector<unsigned char> row2 = fresh();
  kdb_cursor* h2 = nullptr;
  ASSERT_EQ(kdb_open_row(&h2, "tdsls400", 0, row2.data(), other), 0);
  struct Case {
    const char* name;
    int code;
    int32_t flags;
    bool changed_by_other;
    int rc, error;
  } cases[] = {
      {"duplicate insert", DB_INSERT, 0, false, -1, 100},
      {"duplicate insert accepted", DB_INSERT, KDB_ACCEPT_DUPLICATE, false, 0, 0},
      {"update of an unlocked row", DB_UPDATE, 0, false, -1, 206},
      {"changed after the delayed lock", DB_UPDATE_DELAYED, 0, true, -1, 201},
      {"changed row accepted", DB_UPDATE_DELAYED, KDB_ACCEPT_CHANGED, true, 0, 0},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    reset(row_);
    set(row_, 5, "");
    if (k.code == DB_UPDATE_DELAYED) {
      ASSERT_EQ(act(DB_EQ_DELAYED), 0) << log();
      if (k.changed_by_other) {
        set(row2, 5, "");
        ASSERT_EQ(kdb_exec_row(h2, DB_EQ + 1, 0, 0), 0) << log();
        set(row2, 5, ("X" + std::to_string(++n)).c_str());
        ASSERT_EQ(kdb_exec_row(h2, DB_UPDATE, 0, 0), 0) << log();
        ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, other), 0) << log();
      }
      set(row_, 5, "mine");
    } else if (k.code == DB_INSERT) {
      set(row_, 5, "again");
    } else {
      ASSERT_EQ(act(DB_EQ), 0) << "a current row, not locked";
      set(row_, 5, "mine");
    }
    kdb_errno = 0;
    EXPECT_EQ(act(k.code, k.flags), k.rc) << log();
    EXPECT_EQ(kdb_errno, k.error);
    kdb_exec_db(TRANS_ABORT, trans_);
  }
  // db_curr without a current row.
  kdb_cursor* fresh_handle = nullptr;
  std::vector<unsigned char> row3 = fresh();
  ASSERT_EQ(kdb_open_row(&fresh_handle, "tdsls400", 0, row3.data(), trans_), 0);
  EXPECT_EQ(kdb_exec_row(fresh_handle, DB_CURR, 0, 0), -1);
  EXPECT_EQ(kdb_errno, 112);
  EXPECT_EQ(query("SELECT ofbp FROM tdsls400000").size(), 1u);
  EXPECT_EQ(query("SELECT ofbp FROM tdsls400000")[0].substr(0, 1), "X") << "only the other transaction changed it";
}

TEST_F(Rows, ReadWithLockIsRefusedToAnotherSession) {
  set(row_, 6, "P6");
  ASSERT_EQ(act(DB_INSERT), 0);
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0);
  set(row_, 6, "");
  ASSERT_EQ(act(DB_EQ + 1), 0) << log();
  const int other = kdb_start_session("t2");
  std::vector<unsigned char> row2 = fresh();
  kdb_cursor* h2 = nullptr;
  ASSERT_EQ(kdb_open_row(&h2, "tdsls400", 0, row2.data(), other), 0);
  set(row2, 6, "");
  EXPECT_EQ(kdb_exec_row(h2, DB_EQ + 1, 0, 0), -1);
  EXPECT_EQ(kdb_errno, 107);
  EXPECT_EQ(kdb_exec_row(h2, DB_EQ, 0, 0), 0) << "a plain read is not refused";
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0);
  EXPECT_EQ(kdb_exec_row(h2, DB_EQ + 1, 0, 0), 0) << "the commit released the lock";
}

TEST_F(Rows, DictionaryRequestOfTheUpdateAndTheResend) {
  unsetenv("DBDRV_DB");  // the script alone asks
  script("11 dd tdsls400\n");
  relogon();
  set(row_, 9, "P9");
  KDB_DEBUG = 2;
  testing::internal::CaptureStderr();
  const int rc = act(DB_INSERT);
  const std::string err = testing::internal::GetCapturedStderr();
  KDB_DEBUG = 0;
  ASSERT_EQ(rc, 0) << log();
  std::vector<std::string> l = lines();
  size_t dd = 0;
  while (dd < l.size() && l[dd].rfind("-> 08", 0) != 0) ++dd;
  ASSERT_LT(dd + 2, l.size());
  const std::string sid = l[dd].substr(6, 8);
  EXPECT_EQ(l[dd + 2], "-> 0b " + sid + " 0000");
  EXPECT_NE(err.find("-> EXE_UPDATE2: session "), std::string::npos) << err;
  EXPECT_NE(err.find("<- EXE_UPDATE: Some DD missing: 1:\ntdsls400000 \n"), std::string::npos) << err;
  EXPECT_NE(ksetest::read_file(updates_).find("update tdsls400 0 1\n"), std::string::npos);
}

TEST_F(Rows, DetailErrorsOfTheUpdate) {
  // i32 520, i32 code, name8, i16 company, i32 length, text.
  auto reply = [](int code, int compnr, const std::string& text) {
    char head[64];
    std::snprintf(head, sizeof head, "00000208 %08x 7464736c73343030 %04x %08x ", code, compnr & 0xffff,
                  static_cast<unsigned>(text.size()));
    return std::string(head) + ksetest::hex(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  };
  struct Case {
    const char* name;
    int code, compnr;
    const char* text;
    int error;
    const char* message;
  } cases[] = {
      {"company -1: the detail code", 111, -1, "gone", 111, ""},
      {"a restriction's text is the message", 606, 0, "still referenced", 606, "still referenced"},
      {"a driver's own code", 100, 0, "", 100, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    script("11 raw " + reply(k.code, k.compnr, k.text) + "\n");
    relogon();
    // The dictionary first: the scripted reply answers the update itself.
    kdb_int_cursor* c = internal();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(kdb_exec_map_dd(c->session, table_, 0), 0) << log();
    set(row_, 10, "P10");
    EXPECT_EQ(act(DB_INSERT), -1);
    EXPECT_EQ(kdb_errno, k.error);
    const char *table = nullptr, *extra = nullptr;
    int compnr = 0;
    EXPECT_EQ(kdb_get_detail_error(&table, &compnr, &extra, trans_), k.code);
    EXPECT_STREQ(table, "tdsls400");
    EXPECT_EQ(compnr, k.compnr);
    EXPECT_STREQ(extra ? extra : "", k.text);
    EXPECT_STREQ(get_kdb_msg() ? get_kdb_msg() : "", k.message);
  }
}

// The flags of the decoded update records of one kind.
std::vector<uint32_t> record_flags(const std::string& updates, int kind) {
  std::vector<uint32_t> out;
  for (size_t at = 0; at < updates.size();) {
    size_t end = updates.find('\n', at);
    const std::string line = updates.substr(at, end - at);
    at = end + 1;
    const size_t blank = line.find(' ');
    if (line.rfind("update ", 0) == 0 || blank == std::string::npos || line.size() < blank + 25) continue;
    const std::string hex = line.substr(blank + 1);
    if (std::stoul(hex.substr(8, 8), nullptr, 16) == static_cast<unsigned long>(kind))
      out.push_back(static_cast<uint32_t>(std::stoul(hex.substr(16, 8), nullptr, 16)));
  }
  return out;
}

// A delete leaves the run-time checks to the driver only when every table
// referencing with rule 4 in the delete rule reads from the same driver;
// an update looks at the update rule. (Judged by the other half, the
// delete of a partner referenced from another driver would go unchecked.)
TEST_F(Rows, DriverChecksRule4ReferencesOnlyOnItsOwnTables) {
  tabledef("tdsls:*:db2lib\n*:*:db2drv\n");
  relogon(false);
  dd_table* partners = ddtable("tccom100");
  ASSERT_NE(partners, nullptr);
  ASSERT_EQ(partners->nto, 1);
  const uint16_t saved = partners->to_refs[0].mode;
  partners->to_refs[0].mode = dd_ref_mode("1rt");  // update restricted, delete rule 4
  std::vector<unsigned char> row(static_cast<size_t>(partners->int_len) + 2, 0);
  std::memcpy(row.data(), partners->default_row, static_cast<size_t>(partners->int_len));
  const dd_column* bpid = ddcolumn("tccom100.bpid");
  const dd_column* name = ddcolumn("tccom100.name");
  std::memset(row.data() + bpid->offset, ' ', static_cast<size_t>(bpid->size));
  std::memcpy(row.data() + bpid->offset, "B1", 2);
  kdb_cursor* h = nullptr;
  ASSERT_EQ(kdb_open_row(&h, "tccom100", 0, row.data(), trans_), 0);
  ASSERT_EQ(kdb_exec_row(h, DB_INSERT, 0, 0), 0) << log();
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  ASSERT_EQ(kdb_exec_row(h, DB_EQ + 1, 0, 0), 0) << log();
  std::memset(row.data() + name->offset, 'x', 4);
  ASSERT_EQ(kdb_exec_row(h, DB_UPDATE, 0, 0), 0) << log();
  ASSERT_EQ(kdb_exec_row(h, DB_DELETE, 0, 0), 0) << log();
  partners->to_refs[0].mode = saved;
  const std::string updates = ksetest::read_file(updates_);
  ASSERT_EQ(record_flags(updates, 4).size(), 1u) << updates;
  ASSERT_EQ(record_flags(updates, 2).size(), 1u) << updates;
  EXPECT_NE(record_flags(updates, 4)[0] & KDB_DRIVER_REFCHECKS, 0u) << "no update rule 4: the driver checks";
  EXPECT_EQ(record_flags(updates, 2)[0] & KDB_DRIVER_REFCHECKS, 0u) << "delete rule 4 on another driver";
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
}

// ---- Table and transaction actions ---------------------------------------

TEST_F(Rows, ClearTableCommitsWhenTheDriverSaysSo) {
  set(row_, 11, "P11");
  ASSERT_EQ(act(DB_INSERT), 0);
  for (int returned : {0, 1}) {
    SCOPED_TRACE(returned);
    script("4 arg " + std::to_string(returned) + "\n");
    relogon();
    const int commits = count("-> 05");
    int32_t argument = 0;
    ASSERT_EQ(kdb_exec_table(h_, TBL_CLEAR, &argument, 0), 0) << log();
    EXPECT_EQ(argument, returned);
    EXPECT_EQ(count("-> 05") - commits, returned) << "a commit only after argument 1";
  }
}

TEST_F(Rows, TableActionErrors) {
  ksetest::write_file(inst_.path("lib/compnr" + std::string(get_release())), "tdsls:200:100\n");
  relogon();
  int32_t argument = 0;
  const size_t before = lines().size();
  EXPECT_EQ(kdb_exec_table(h_, TBL_DROP, &argument, 100), -1);
  EXPECT_EQ(kdb_errno, 214);
  EXPECT_NE(log().find("Unallowed operation (drop_table) for mapped compnr (100 mapped to 200)"), std::string::npos)
      << log();
  for (size_t i = before; i < lines().size(); ++i) EXPECT_NE(lines()[i].substr(0, 5), "-> 04") << lines()[i];
  argument = 9;
  EXPECT_EQ(kdb_exec_table(h_, TBL_CHANGE_ORDER, &argument, 0), -1);
  EXPECT_EQ(kdb_errno, 103);
  EXPECT_NE(log().find("Illegal key 9 specified for table 'tdsls400'."), std::string::npos);
  argument = 2;
  EXPECT_EQ(kdb_exec_table(h_, TBL_CHANGE_ORDER, &argument, 0), 0);
  // trans_not_active with updates still buffered.
  set(row_, 12, "P12");
  ASSERT_EQ(act(DB_INSERT_BUFFERED), 0);
  EXPECT_EQ(kdb_exec_db(TRANS_NOT_ACTIVE, trans_), -1);
  EXPECT_EQ(kdb_errno, 203);
  ASSERT_EQ(kdb_exec_db(TRANS_ABORT, trans_), 0);
  EXPECT_EQ(kdb_exec_db(TRANS_NOT_ACTIVE, trans_), 0) << "213 from the driver counts as done";
  EXPECT_EQ(kdb_exec_db(TRANS_COMMIT, 200), -1);
  EXPECT_EQ(kdb_errno, 518);
}

// On a table locked in this session rows read without a lock can be
// updated: the read keeps the image (delayed), the update reads it again.
TEST_F(Rows, LockedTableUpdatesRowsReadWithoutLock) {
  set(row_, 23, "P23");
  ASSERT_EQ(act(DB_INSERT), 0);
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  int32_t argument = 0;
  ASSERT_EQ(kdb_exec_table(h_, TBL_LOCK, &argument, 0), 0) << log();
  EXPECT_NE(kdb_row_state(internal()) & 2u, 0u);
  set(row_, 23, "");
  ASSERT_EQ(act(DB_EQ), 0) << log();
  EXPECT_GT(get_dlock_from_row(table_, row_.data()), 0) << "read as delayed: an image is kept";
  set(row_, 23, "Q23");
  ASSERT_EQ(act(DB_UPDATE), 0) << log();
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  EXPECT_EQ(query("SELECT ofbp FROM tdsls400000"), std::vector<std::string>{"Q23"});
  // The commit ended the lock: an update of a row read without a lock is refused again.
  set(row_, 23, "");
  ASSERT_EQ(act(DB_EQ), 0) << log();
  set(row_, 23, "R23");
  EXPECT_EQ(act(DB_UPDATE), -1);
  EXPECT_EQ(kdb_errno, 206);
}

// At its end the driver writes its tables: only what was committed.
TEST_F(Rows, DriverDumpsItsCommittedRows) {
  const std::string dump = inst_.path("dump");
  setenv("DBDRV_DUMP", dump.c_str(), 1);
  relogon();
  set(row_, 30, "P30");
  ASSERT_EQ(act(DB_INSERT), 0);
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  set(row_, 31, "P31");
  ASSERT_EQ(act(DB_INSERT), 0);
  kdb_logoff();
  unsetenv("DBDRV_DUMP");
  const std::string text = ksetest::read_file(dump);
  EXPECT_EQ(text.rfind("tdsls400000 orno=30 ofbp=P30 ", 0), 0u) << text;
  EXPECT_EQ(text.find("orno=31"), std::string::npos) << text;
}

TEST_F(Rows, FailingFlushAbortsEverySession) {
  script("11 ret 215\n");
  relogon();
  set(row_, 13, "P13");
  ASSERT_EQ(act(DB_INSERT_BUFFERED), 0);
  const int aborts = count("-> 05");
  EXPECT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), -1);
  EXPECT_EQ(kdb_errno, 215);
  std::vector<std::string> l = lines();
  ASSERT_EQ(count("-> 05") - aborts, 1);
  EXPECT_EQ(l[l.size() - 2].substr(0, 23), "-> 05 00000001 00000003") << "abort, not commit";
  const std::vector<std::string> rows = query("SELECT orno FROM tdsls400000");
  EXPECT_TRUE(rows.empty() || rows[0].rfind("error no such table", 0) == 0) << rows[0];
}

// Two DBMS drivers for the table: the in-process library and the program.
class TwoDrivers : public Rows {
 protected:
  void SetUp() override {
    Rows::SetUp();
    two_drivers("*:*:db2drv+&db2lib\n");
  }
};

TEST_F(TwoDrivers, FailedCreateIsUndoneOnTheFirst) {
  script("@db2lib 4 ret 215\n");
  relogon();
  int32_t argument = 0;
  EXPECT_EQ(kdb_exec_table(h_, TBL_CREATE, &argument, 0), -1) << log();
  EXPECT_EQ(kdb_errno, 215);
  EXPECT_NE(log().find("error in copy db on 'tdsls400' error 215"), std::string::npos) << log();
  // create on both, then drop_table (action 6 with its flags) on the first.
  int creates = 0, drops = 0;
  for (const std::string& l : lines()) {
    if (l.rfind("-> 04", 0) != 0) continue;
    if (l.find(" 0000c004 ") != std::string::npos) ++creates;
    if (l.find(" 0000c006 ") != std::string::npos) ++drops;
  }
  EXPECT_GE(creates, 2);
  EXPECT_EQ(drops, 1);
  std::string last;
  for (const std::string& l : lines())
    if (l.rfind("-> 04", 0) == 0) last = l;
  EXPECT_NE(last.find(" 0000c006 "), std::string::npos) << "the undo comes last: " << last;
}

TEST_F(TwoDrivers, CommitFailingOnTheSecondDriverSaysWhatWasCommitted) {
  script("@db2lib 5 ret 107\n");
  relogon();
  set(row_, 14, "P14");
  ASSERT_EQ(act(DB_INSERT), 0) << log();
  EXPECT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), -1);
  EXPECT_EQ(kdb_errno, 107);
  EXPECT_NE(log().find("Commit of transaction " + std::to_string(trans_) + " failed (error 107): committed on db2drv"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find("aborted on db2lib"), std::string::npos) << log();
}

// With the transaction category on, a commit writes a record per driver
// session (before its EXE_DB_CNTR) and the commit's own; an abort likewise.
TEST_F(Rows, CommitAndAbortWriteTransactionRecords) {
  const std::string trace = inst_.path("tmp/trans.trace");
  klat_reset();
  ASSERT_EQ(klat_initiate(), 0);
  klat_file_name(trace.c_str());
  klat_set_state(KLAT_TRANS, 1);
  klat_set_threshold(KLAT_TRANS, -1);  // every record, not only slow ones
  set(row_, 15, "P15");
  ASSERT_EQ(act(DB_INSERT_BUFFERED), 0);
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  ASSERT_EQ(kdb_exec_db(TRANS_ABORT, trans_), 0) << log();
  klat_reset();
  klat_initiate_readonly();
  klat_file_name(trace.c_str());
  klat_set_state(KLAT_TRANS, 1);
  std::vector<std::pair<uint16_t, int32_t>> records;  // type, transaction id
  const unsigned char* body = nullptr;
  int length = 0;
  uint16_t category = 0;
  while (klat_read(nullptr, nullptr, &category, &body, &length) == 1) {
    if (category != KLAT_TRANS) continue;
    uint16_t type = 0;
    int32_t id = 0;
    std::memcpy(&type, body, 2);
    std::memcpy(&id, body + 12, 4);
    records.emplace_back(type, id);
  }
  klat_reset();
  const std::vector<std::pair<uint16_t, int32_t>> want = {{KLAT_TRANS_KDB_COMMIT, trans_},
                                                          {KLAT_TRANS_COMMIT, trans_},
                                                          {KLAT_TRANS_KDB_ABORT, trans_},
                                                          {KLAT_TRANS_ABORT, trans_}};
  EXPECT_EQ(records, want);
}

// Idle housekeeping leaves a session that holds changes of its transaction
// (here a closed handle's parked set and a row sent but not committed).
TEST_F(Rows, IdleSessionWithChangesStays) {
  set(row_, 17, "P17");
  ASSERT_EQ(act(DB_INSERT), 0) << log();
  set(row_, 18, "P18");
  ASSERT_EQ(act(DB_INSERT_BUFFERED), 0) << log();
  ASSERT_EQ(kdb_close(h_), 0);
  h_ = nullptr;
  for (int i = 0; i < 10; ++i) kdb_schedule();
  ASSERT_NE(kdb_get_trans_by_id(trans_)->sessions, nullptr);
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  EXPECT_EQ(query("SELECT ofbp FROM tdsls400000 ORDER BY orno"), (std::vector<std::string>{"P17", "P18"}));
  // After the commit nothing holds it any more.
  for (int i = 0; i < 10; ++i) kdb_schedule();
  EXPECT_EQ(kdb_get_trans_by_id(trans_)->sessions, nullptr);
}

// Reference-counter changes of one row are summed and go out as one
// kind-5 record with the key and the two counters at the flush.
TEST_F(Rows, ReferenceCounterChangesAreSummedPerKey) {
  // The counted rows exist (the driver refuses counters of a missing row).
  for (int32_t orno : {20, 21}) {
    set(row_, orno, "P");
    ASSERT_EQ(act(DB_INSERT_BUFFERED), 0) << log();
  }
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  ksetest::write_file(updates_, "");
  const int sent = count("-> 0b");
  set(row_, 20, "P20");
  const int32_t first_up = 0x800 | 0x100;  // the first counter (deletes counted), action 1
  ASSERT_EQ(act(DB_REFCNT_BUFFERED, first_up), 0) << log();
  ASSERT_EQ(act(DB_REFCNT_BUFFERED, first_up), 0) << log();
  set(row_, 21, "P21");
  ASSERT_EQ(act(DB_REFCNT_BUFFERED, 0x400 | 0x200), 0) << log();  // the second counter (updates), action 2
  EXPECT_EQ(count("-> 0b"), sent);
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  const std::string updates = ksetest::read_file(updates_);
  EXPECT_EQ(record_flags(updates, 5).size(), 2u) << updates;
  // Where the key and the counters sit in a record: the stored columns in
  // offset order after the 12 header bytes.
  std::vector<const dd_column*> stored;
  for (int i = 0; i < table_->ncolumns; ++i) {
    const dd_column& c = table_->columns[i];
    if (c.type != DD_TYPE_C && !(c.flags & DD_COL_NOT_STORED)) stored.push_back(&c);
  }
  std::sort(stored.begin(), stored.end(), [](const dd_column* a, const dd_column* b) { return a->offset < b->offset; });
  auto packed_at = [&](const char* name) {
    size_t at = 12;
    for (const dd_column* c : stored) {
      if (c == ddcolumn(name)) return at;
      at += static_cast<size_t>(c->size);
    }
    return std::string::npos;
  };
  std::vector<std::string> got;
  for (size_t at = 0; at < updates.size();) {
    const size_t end = updates.find('\n', at);
    const std::string line = updates.substr(at, end - at);
    at = end + 1;
    const size_t blank = line.find(' ');
    if (line.rfind("update ", 0) == 0 || blank == std::string::npos) continue;
    const std::string hex = line.substr(blank + 1);
    auto field = [&](const char* name) { return hex.substr(2 * packed_at(name), 8); };
    got.push_back(field("tdsls400.orno") + " " + field("tdsls400.Refcntu") + " " + field("tdsls400.Refcntd"));
  }
  // Key 20: two changes of the first counter, which counts deletes
  // (Refcntd); key 21: one of the second, which counts updates (Refcntu).
  EXPECT_EQ(got, (std::vector<std::string>{"00000014 00000000 00000004", "00000015 fffffffe 00000000"})) << updates;
  EXPECT_EQ(query("SELECT orno || ' ' || Refcntu || ' ' || Refcntd FROM tdsls400000 ORDER BY orno"),
            (std::vector<std::string>{"20 0 2", "21 -1 0"}));
}

// A commit reply with audit values: the transaction keeps them and the
// entries; a session message and a driver message reach the drivers.
TEST_F(Rows, AuditValuesAndMessagesToTheDrivers) {
  setenv("DBDRV_AUDIT", "tdsls400", 1);
  relogon();
  set(row_, 16, "P16");
  ASSERT_EQ(act(DB_INSERT), 0) << log();
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  kdb_trans* t = kdb_get_trans_by_id(trans_);
  EXPECT_EQ(t->audit[0], 11);
  EXPECT_EQ(t->audit[1], 22);
  EXPECT_EQ(t->audit[2], 33);
  ASSERT_NE(t->audit_entries, nullptr);
  EXPECT_STREQ(t->audit_entries->table, "tdsls400");
  // Session message: EXE_SESSION to every session, code and text.
  ASSERT_EQ(kdb_exec_transaction_id(7, "hello", 5, trans_), 0) << log();
  EXPECT_EQ(lines()[lines().size() - 2].substr(0, 5), "-> 06");
  EXPECT_NE(lines()[lines().size() - 2].find(" 00000007 0005 68656c6c6f"), std::string::npos);
  EXPECT_EQ(kdb_exec_transaction_id(7, "x", 1, 77), -1);
  EXPECT_EQ(kdb_errno, 518);
  // Driver message with its answer.
  const char* data = "\0\0\0\x09";
  int length = 4;
  ASSERT_EQ(kdb_exec_server_reply(9, &data, &length, trans_), 0) << log();
  EXPECT_EQ(std::string(data, static_cast<size_t>(length)), "info 9");
}

// A DBMS driver and an audit server (the fake driver under an audit name).
class AuditServer : public Rows {
 protected:
  void SetUp() override {
    Rows::SetUp();
    ksetest::write_file(inst_.path("lib/ipc_info"), "db2drv P " + ksetest::peer_path("dbdrv_prog") + "\n" +
                                                    "auditsrv P " + ksetest::peer_path("dbdrv_prog") + "\n");
    ipc_info_forget();
    two_drivers("*:*:db2drv+&auditsrv\n");
  }
};

// The audit server hears the transaction action first: its failed commit
// turns the commit into an abort for the driver, with the audit's error.
TEST_F(AuditServer, FailedAuditCommitAbortsTheDriver) {
  script("@auditsrv 5 ret 107\n");
  relogon();
  set(row_, 19, "P19");
  ASSERT_EQ(act(DB_INSERT_BUFFERED), 0) << log();
  EXPECT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), -1);
  EXPECT_EQ(kdb_errno, 107);
  std::vector<std::string> actions;
  for (const std::string& l : lines())
    if (l.rfind("-> 05", 0) == 0) actions.push_back(l.substr(15, 8));
  EXPECT_EQ(actions, (std::vector<std::string>{"00000001", "00000003"})) << "commit to the audit, then abort";
  EXPECT_EQ(count("-> 0b"), 4) << "the updates reached both (each asked for the dictionary first)";
  const std::vector<std::string> rows = query("SELECT orno FROM tdsls400000");
  EXPECT_TRUE(rows.empty() || rows[0].rfind("error no such table", 0) == 0) << rows[0];
}

// create_table on a table with an audit server is followed by the audit
// outcome: audit_commit_table_action to the audit server, commit to the rest.
TEST_F(AuditServer, CreateTableEndsWithTheAuditOutcome) {
  relogon();
  int32_t argument = 0;
  ASSERT_EQ(kdb_exec_table(h_, TBL_CREATE, &argument, 0), 0) << log();
  std::vector<std::string> actions;
  for (const std::string& l : lines())
    if (l.rfind("-> 05", 0) == 0) actions.push_back(l.substr(15, 8));
  EXPECT_EQ(actions, (std::vector<std::string>{"00000007", "00000001"}));
}

// ---- Delayed locks --------------------------------------------------------

TEST_F(Rows, DelayedLockIds) {
  kdb_int_cursor* c = internal();
  std::vector<unsigned char> row = fresh();
  set(row, 7, "A");
  EXPECT_EQ(kdb_dlock_hash(table_, row.data()), 0xbf204abfu) << "zlib.crc32 of the key bytes 00000007";
  const int32_t first = put_dlock_row(c, row.data());
  EXPECT_EQ(first, 1);
  set(row, 7, "B");
  EXPECT_EQ(put_dlock_row(c, row.data()), first) << "the same row keeps its id";
  const unsigned char* image = get_dlock_row(c->entry, first);
  ASSERT_NE(image, nullptr);
  std::vector<unsigned char> kept_row = fresh();
  std::memcpy(kept_row.data(), image + KDB_DLOCK_IMAGE_ROW, static_cast<size_t>(table_->real_len));
  EXPECT_EQ(partner(kept_row), "B")
      << "the second read replaced the image";
  set(row, 8, "C");
  EXPECT_EQ(put_dlock_row(c, row.data()), 2);
  EXPECT_EQ(isRowDelayedLocked(c, row.data()), 2);
  // 81 images: the block array doubles from 8 to 16.
  for (int i = 3; i <= 80; ++i) {
    set(row, 100 + i, "D");
    ASSERT_EQ(put_dlock_row(c, row.data()), i);
  }
  EXPECT_EQ(c->entry->dlock->nblocks, 8);
  set(row, 500, "E");
  EXPECT_EQ(put_dlock_row(c, row.data()), 81);
  EXPECT_EQ(c->entry->dlock->nblocks, 16);
  // Every image is still found by its key after the index grew.
  for (int i = 3; i <= 80; ++i) {
    set(row, 100 + i, "D");
    ASSERT_EQ(isRowDelayedLocked(c, row.data()), i);
  }
  // The commit-resistant image keeps its id; the others continue after 82.
  set(row, 600, "F");
  const int32_t resistant = put_commit_resistant_dlock_row(c, row.data());
  EXPECT_EQ(resistant, 82);
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  EXPECT_EQ(get_dlock_row(c->entry, 2), nullptr);
  EXPECT_EQ(kdb_errno, 206) << "an id of the previous transaction";
  unsigned char* kept = get_dlock_row(c->entry, resistant);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(isRowDelayedLocked(c, row.data()), resistant);
  ASSERT_EQ(kdb_exec_db(TRANS_ABORT, trans_), 0);
  EXPECT_EQ(get_dlock_row(c->entry, resistant), nullptr) << "an abort ends it";
  set(row, 9, "G");
  EXPECT_EQ(put_dlock_row(c, row.data()), 83);
}

// An image whose key changes moves to the new key's place: it is found by
// the new key and no longer by the old one, also after the index has grown
// again and the blocks have come from the pool several at a time; every
// place of the index names its image's id and hash and is marked with its
// hash, with no empty place between it and the hash's first place, and at
// most three quarters are taken.
TEST_F(Rows, DelayedLockKeyChangeAndGrowth) {
  kdb_int_cursor* c = internal();
  std::vector<unsigned char> row = fresh();
  for (int i = 1; i <= 30; ++i) {
    set(row, 1000 + i, "K");
    ASSERT_EQ(put_dlock_row(c, row.data()), i);
  }
  // Ids 5 and 17 change their keys (an update of a delayed-locked row).
  for (const auto& [id, key] : {std::pair{5, 9005}, std::pair{17, 9017}}) {
    set(row, key, "N");
    ASSERT_EQ(put_dlock_row_fixed(c, row.data(), id), id);
  }
  auto check = [&](int last) {
    for (const auto& [key, id] : {std::pair{9005, 5}, std::pair{9017, 17}, std::pair{1005, 0}, std::pair{1017, 0},
                                  std::pair{1006, 6}, std::pair{1030, 30}}) {
      set(row, key, "?");
      EXPECT_EQ(isRowDelayedLocked(c, row.data()), id) << "key " << key << " with " << last << " images";
    }
    const KdbDlock* d = c->entry->dlock;
    int nodes = 0;
    for (int32_t b = 0; b < d->nslots; ++b) {
      const KdbDlockSlot slot = d->slots[b];
      if (!d->marks[b]) continue;
      ++nodes;
      EXPECT_EQ(d->marks[b], kdb_dlock_mark(slot.hash)) << "place " << b;
      const unsigned char* image = get_dlock_row(c->entry, slot.id);
      ASSERT_NE(image, nullptr) << "id " << slot.id;
      const int32_t id = (image[0] << 24) | (image[1] << 16) | (image[2] << 8) | image[3];
      const uint32_t hash =
          (uint32_t{image[4]} << 24) | (uint32_t{image[5]} << 16) | (uint32_t{image[6]} << 8) | image[7];
      EXPECT_EQ(slot.id, id);
      EXPECT_EQ(slot.hash, hash);
      // no empty place lies between the hash's first place and its own
      for (int32_t p = static_cast<int32_t>(hash % static_cast<uint32_t>(d->nslots)); p != b;
           p = p + 1 == d->nslots ? 0 : p + 1)
        EXPECT_NE(d->marks[p], 0) << "id " << id << " at " << b << ", empty " << p;
    }
    EXPECT_LE(4 * last, 3 * d->nslots);
    EXPECT_EQ(nodes, last);
  };
  check(30);
  for (int i = 31; i <= 900; ++i) {
    set(row, 1000 + i, "M");
    ASSERT_EQ(put_dlock_row(c, row.data()), i);
  }
  check(900);
  for (int i = 1; i <= 900; ++i) {
    const unsigned char* image = get_dlock_row(c->entry, i);
    ASSERT_NE(image, nullptr) << i;
    std::vector<unsigned char> kept = fresh();
    std::memcpy(kept.data(), image + KDB_DLOCK_IMAGE_ROW, static_cast<size_t>(table_->real_len));
    EXPECT_EQ(partner(kept), i == 5 || i == 17 ? "N" : i <= 30 ? "K" : "M") << i;
  }
  // The key of the commit-resistant image changes after the commit.
  set(row, 1500, "R");
  const int32_t resistant = put_commit_resistant_dlock_row(c, row.data());
  ASSERT_EQ(resistant, 500);
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  set(row, 9500, "S");
  ASSERT_EQ(put_dlock_row_fixed(c, row.data(), resistant), resistant);
  EXPECT_EQ(isRowDelayedLocked(c, row.data()), resistant);
  set(row, 1500, "R");
  EXPECT_EQ(isRowDelayedLocked(c, row.data()), 0);
}

// Keys changed again and again, some images moving to keys given up by
// others: every image is found by its key of now and no longer by the
// ones it gave up, and two images given one key are found as the older.
TEST_F(Rows, DelayedLockKeysChangedRoundAfterRound) {
  kdb_int_cursor* c = internal();
  std::vector<unsigned char> row = fresh();
  constexpr int kImages = 2000;
  std::vector<int32_t> key(kImages + 1);
  for (int i = 1; i <= kImages; ++i) {
    key[i] = 100000 + i;
    set(row, key[i], "A");
    ASSERT_EQ(put_dlock_row(c, row.data()), i);
  }
  std::vector<int32_t> given_up;
  for (int round = 1; round <= 4; ++round) {
    for (int i = round; i <= kImages; i += 3 + round) {
      given_up.push_back(key[i]);
      // every other change takes a key given up in an earlier round
      key[i] = i % 2 && round > 1 ? given_up[static_cast<size_t>(i) % (given_up.size() - 1)] : 200000 * round + i;
      set(row, key[i], "B");
      ASSERT_EQ(put_dlock_row_fixed(c, row.data(), i), i);
    }
    std::map<int32_t, int32_t> owner;  // key -> the oldest image with it
    for (int i = kImages; i >= 1; --i) owner[key[i]] = i;
    for (const auto& [k, id] : owner) {
      set(row, k, "?");
      ASSERT_EQ(isRowDelayedLocked(c, row.data()), id) << "key " << k << " in round " << round;
    }
    for (const int32_t k : given_up) {
      if (owner.count(k)) continue;
      set(row, k, "?");
      ASSERT_EQ(isRowDelayedLocked(c, row.data()), 0) << "key " << k << " given up, round " << round;
    }
  }
}

// The commit-resistant image need not be the last one: it keeps its id
// after the commit while new ids still continue after the last one given,
// so that a stale id of the committed transaction is refused, not taken
// for another row's image.
TEST_F(Rows, CommitResistantImageAmongOthers) {
  kdb_int_cursor* c = internal();
  std::vector<unsigned char> row = fresh();
  for (int i = 1; i <= 5; ++i) {
    set(row, 200 + i, "R");
    ASSERT_EQ(put_dlock_row(c, row.data()), i);
  }
  set(row, 202, "S");
  ASSERT_EQ(put_commit_resistant_dlock_row(c, row.data()), 2) << "an existing row keeps its id";
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << log();
  ASSERT_NE(get_dlock_row(c->entry, 2), nullptr);
  EXPECT_EQ(isRowDelayedLocked(c, row.data()), 2);
  set(row, 300, "T");
  EXPECT_EQ(put_dlock_row(c, row.data()), 6);
  EXPECT_EQ(get_dlock_row(c->entry, 3), nullptr) << "an id of the committed transaction";
  EXPECT_EQ(kdb_errno, 206);
  // A read of the resistant row again keeps its id and replaces its image.
  set(row, 202, "U");
  EXPECT_EQ(put_dlock_row(c, row.data()), 2);
  std::vector<unsigned char> kept = fresh();
  std::memcpy(kept.data(), get_dlock_row(c->entry, 2) + KDB_DLOCK_IMAGE_ROW, static_cast<size_t>(table_->real_len));
  EXPECT_EQ(partner(kept), "U");
}

// ---- The action codes ------------------------------------------------------------

// The db.* built-ins choose a row action from a base action and a lock
// mode: reads become their locked (mode 1), delayed (2) or retry-mode (3)
// variants; a write without a variant in a mode stays as it is, and so does
// every action in a mode that is none.
// The delayed-lock index finds a hash's bucket without dividing: the same
// remainder as hash % buckets for the smallest and largest hashes, those
// around a multiple of the count, and a spread of others, for counts from
// 1 to the largest 32-bit ones (among them the index's sizes).
TEST(DelayedLockBuckets, RemainderWithoutDivision) {
  const uint32_t counts[] = {1u, 2u, 3u, 13u, 97u, 1531u, 98299u, 12582917u, 805306357u, 0x7fffffffu, 0xfffffffbu,
                             0xffffffffu};
  for (const uint32_t n : counts) {
    std::vector<uint32_t> hashes = {0u, 1u, n - 1, n, n + 1, 2 * n - 1, 0x7fffffffu, 0x80000000u, 0xfffffffeu,
                                    0xffffffffu};
    uint32_t x = 2463534242u;
    for (int i = 0; i < 1000; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      hashes.push_back(x);
    }
    const uint64_t magic = kdb_dlock_magic(n);
    for (const uint32_t h : hashes) ASSERT_EQ(kdb_dlock_bucket(h, n, magic), h % n) << "hash " << h << " of " << n;
  }
}

TEST(RowActionCodes, LockModesGiveTheBuiltInsCodes) {
  struct Case {
    int base;
    int codes[4];  // in modes 0 to 3
  } cases[] = {
      {DB_FIRST, {1, 2, 31, 51}},   {DB_LAST, {3, 4, 32, 52}},      {DB_NEXT, {5, 6, 33, 53}},
      {DB_PREV, {7, 8, 34, 54}},    {DB_GT, {9, 10, 35, 55}},       {DB_GE, {11, 12, 36, 56}},
      {DB_EQ, {13, 14, 37, 57}},    {DB_CURR, {15, 16, 38, 58}},    {DB_LT, {17, 18, 39, 59}},
      {DB_LE, {19, 20, 40, 60}},    {DB_DELETE, {21, 21, 41, 61}},  {DB_INSERT, {22, 22, 22, 62}},
      {DB_UPDATE, {23, 23, 42, 63}}, {DB_CHECK_ROW_CHANGED, {43, 43, 43, 43}},
  };
  for (const Case& c : cases) {
    for (int mode = 0; mode < 4; ++mode) EXPECT_EQ(kdb_row_twin(c.base, mode), c.codes[mode]) << c.base << " " << mode;
    EXPECT_EQ(kdb_row_twin(c.base, 4), c.base);
    EXPECT_EQ(kdb_row_twin(c.base, -1), c.base);
  }
  // The names the traces show for some of them.
  EXPECT_STREQ(kdb_row_action(kdb_row_twin(DB_NEXT, KDB_MODE_LOCKED)), "db_next(locked)");
  EXPECT_STREQ(kdb_row_action(kdb_row_twin(DB_CURR, KDB_MODE_DELAYED)), "db_curr(delayed)");
  EXPECT_STREQ(kdb_row_action(kdb_row_twin(DB_UPDATE, KDB_MODE_RETRY)), "db_update(51)");
}

// Every variant of an action is named after its plain action with the
// mode's suffix, stays in its family, and finds its way back; reads (the
// actions that return a row) lock it exactly in the locked and the retry
// mode.
TEST(RowActionCodes, VariantsAgreeWithTheirPlainAction) {
  const char* const suffix[] = {"", "(locked)", "(delayed)", "(51)"};
  int actions = 0;
  for (int code = 1; code <= KDB_ROW_ACTION_MAX; ++code) {
    if (!kdb_is_row_action(code)) continue;
    ++actions;
    const int family = kdb_row_family(code);
    const int mode = kdb_row_mode(code);
    if (kdb_is_row_action(family) && kdb_row_mode(family) == KDB_MODE_PLAIN && family != code) {
      EXPECT_EQ(std::string(kdb_row_action(code)), std::string(kdb_row_action(family)) + suffix[mode]) << code;
    }
    for (int m = 0; m < KDB_LOCK_MODES; ++m) {
      const int twin = kdb_row_twin(code, m);
      EXPECT_EQ(kdb_row_family(twin), family) << code << " " << m;
      EXPECT_TRUE(twin == code || kdb_row_mode(twin) == m) << code << " " << m;
      EXPECT_EQ(kdb_row_twin(twin, mode), code) << code << " " << m;
    }
    const int32_t flags = type_commu_row_action(code);
    if (flags & KDB_ROW_RETURNS) {
      EXPECT_EQ((flags & KDB_ROW_LOCKS) != 0, mode == KDB_MODE_LOCKED || mode == KDB_MODE_RETRY) << code;
    }
  }
  EXPECT_EQ(actions, 51);
}

// Codes that are no row action: flag word 0 with a line on standard
// error, the name "unknown" (the buffered record kinds 101 to 108 have
// names only), and no twin.
TEST(RowActionCodes, CodesThatAreNoAction) {
  for (int code : {0, 25, 30, 44, 50, 65, 100, -1}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(type_commu_row_action(code), 0) << code;
    const std::string line = "Wrong command in type_commu_row_action: " + std::to_string(code) + " command " +
                             std::to_string(code) + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_STREQ(kdb_row_action(code), "unknown") << code;
    EXPECT_EQ(kdb_row_family(code), 0) << code;
    EXPECT_EQ(kdb_row_twin(code, KDB_MODE_LOCKED), code) << code;
  }
  EXPECT_STREQ(kdb_row_action(101), "insert(bfrd)");
  EXPECT_STREQ(kdb_row_action(108), "read(bfrd)");
  EXPECT_STREQ(kdb_row_action(109), "unknown");
}

}  // namespace
