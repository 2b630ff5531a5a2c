// Row actions of an SQL driver: memdrv in SQL mode (MEMDBMS=sql=1) runs the
// framework's statements on its row engine. The client peer's case tables
// answer as on the row-level path; the layer's journal shows the
// statements, the array inserts, the statement cache and the lock retry.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_update.h"
#include "db/lib/dbs/test/dbs_link.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace {

std::vector<std::string> lines_of(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  return out;
}

// Position of the n-th line (from 0) that starts with the prefix; npos when
// there is none.
size_t nth_line(const std::vector<std::string>& all, const std::string& prefix, int n) {
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].compare(0, prefix.size(), prefix) == 0 && n-- == 0) return i;
  return std::string::npos;
}

// The case tables of the row-level path, on the statement path.
struct SqlCase {
  const char* file;
  const char* setting;  // added to sql=1
};
class SqlDriver : public testing::TestWithParam<SqlCase> {};

TEST_P(SqlDriver, AnswersTheCaseTable) {
  const std::string journal = dbstest::tmp() + "/journal_sql_case";
  unlink(journal.c_str());
  ksetest::RunResult r = dbstest::run_peer(
      "pipe", GetParam().file, {std::string("MEMDBMS=sql=1,journal=") + journal + GetParam().setting});
  EXPECT_EQ(r.status, 0) << r.out << r.err << ksetest::read_file(journal);
}

INSTANTIATE_TEST_SUITE_P(CaseTable, SqlDriver,
                         testing::Values(SqlCase{"update.cases", ""}, SqlCase{"lock.cases", ""},
                                         // The references found by statements: the row operation is no help.
                                         SqlCase{"update.cases", ",rows=keys"}, SqlCase{"sql.cases", ""},
                                         SqlCase{"perm.cases", ",usertype=U"},
                                         // One increment statement of a table serves every pair of
                                         // counter codes of a session.
                                         SqlCase{"counters.cases", ""}),
                         [](const testing::TestParamInfo<SqlCase>& info) {
                           std::string name = info.param.file;
                           name = name.substr(0, name.find('.'));
                           return std::string(info.param.setting).find("rows=keys") == std::string::npos
                                      ? name
                                      : name + "_KeyReadsOnly";
                         });

// The statements as the layer saw them, in this process.
TEST(SqlDriverJournal, ArrayInsertsCacheAndReads) {
  const std::string journal = dbstest::tmp() + "/journal_sql";
  unlink(journal.c_str());
  // The text of tmb keeps its multibyte form (DBMS type 9).
  const std::string mbstore = dbstest::root() + "/lib/vss_mbstore" + get_release();
  ksetest::shared_installation().write(std::string("lib/vss_mbstore") + get_release(), "tmb\n");
  {
    ksetest::ScopedEnv config("MEMDBMS", "sql=1,journal=" + journal);
    dbstest::Link link("mem");
    ASSERT_TRUE(link.ok());
    EXPECT_EQ(dbstest::run_table(link, dbstest::encode("sql")), "");
  }
  unlink(mbstore.c_str());
  std::istringstream in(ksetest::read_file(journal));
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  std::string text;
  for (const std::string& l : all) text += l + "\n";

  // Three deferred inserts and one flush at the end of the request; two
  // more and the flush that the delete makes first; the two of the
  // duplicate case and their flush; then one row at once and one with
  // flag 1 (flush mode added); a deferred row and one sent at once.
  std::vector<std::string> inserts = lines_of(text, "exec_cursor insert tsq005 ");
  std::vector<std::string> modes;
  for (const std::string& l : inserts) modes.push_back(l.substr(l.rfind(' ') + 1));
  EXPECT_EQ(modes, (std::vector<std::string>{"1", "1", "1", "8", "1", "1", "8", "1", "1", "8", "0", "4", "1", "0", "8"}))
      << text;
  const size_t flush = nth_line(all, "exec_cursor insert tsq005 8", 1);
  const size_t del = nth_line(all, "exec_cursor delete tsq005", 0);
  ASSERT_NE(del, std::string::npos) << text;
  EXPECT_LT(flush, del) << text;

  // Updates of three column sets: the sixth statement of the table closes
  // the least recently used one (the insert); the check-only update writes
  // nothing.
  EXPECT_EQ(lines_of(text, "exec_cursor update tsq005").size(), 3u) << text;
  const size_t closed = nth_line(all, "close_cursor insert tsq005", 0);
  ASSERT_NE(closed, std::string::npos) << text;
  EXPECT_LT(nth_line(all, "exec_cursor update tsq005", 1), closed) << text;
  EXPECT_LT(closed, nth_line(all, "exec_cursor update tsq005", 2)) << text;
  EXPECT_EQ(lines_of(text, "open_cursor update tsq005 keys 1 values 1 array 1").size(), 3u) << text;

  // One changed part of a split multibyte text writes all three.
  EXPECT_EQ(lines_of(text, "open_cursor update tmb005 keys 1 values 3 array 1").size(), 1u) << text;

  // Reads by key: one row a fetch by the key of index 1, all columns; the
  // locked reads (the changes' and EXE_ROW_CNTR's argument 1) lock.
  EXPECT_EQ(lines_of(text, "open_cursor select tsq005 keys 1 outputs 4 array 1 lock").size(), 2u) << text;
  EXPECT_EQ(std::count(all.begin(), all.end(), "open_cursor select tsq005 keys 1 outputs 4 array 1"), 2) << text;
  // Every statement opened is closed by the end of the sessions.
  EXPECT_EQ(lines_of(text, "open_cursor ").size(), lines_of(text, "close_cursor ").size()) << text;
}

// A row locked by another session: the schedule of lock_retry decides how
// often the locking fetch is tried before the change fails with 107.
TEST(SqlDriverJournal, LockRetrySchedules) {
  struct Case {
    const char* schedule;
    int attempts;
  };
  for (const Case& c : {Case{"3,50", 4}, Case{"2,0", 1}}) {
    const std::string journal = dbstest::tmp() + "/journal_sql_lock";
    unlink(journal.c_str());
    ksetest::ScopedEnv retry("LOCK_RETRY", c.schedule);
    ksetest::RunResult r = dbstest::run_peer("pipe", "lock.cases", {"MEMDBMS=sql=1,journal=" + journal});
    EXPECT_EQ(r.status, 0) << c.schedule << r.out << r.err;
    const std::string text = ksetest::read_file(journal);
    // The locking fetches after session 1's own.
    EXPECT_EQ(static_cast<int>(lines_of(text, "fetch_cursor select tlk005").size()) - 1, c.attempts)
        << c.schedule << "\n" << text;
  }
}

// The lock duration of a transaction: its line at the commit or abort, when
// it reaches DBSLOG_LOCK_PROF; none below it.
TEST(LockDuration, LineAtTheEndOfTheTransaction) {
  struct Case {
    const char* driver;
    const char* threshold;
    bool logged;
  };
  for (const Case& c : {Case{"sql=1", "0", true}, Case{"level=1", "0", true}, Case{"sql=1", "1000", false}}) {
    ksetest::TempDir dir;
    const std::string log = dir.file("dbs.log");
    ksetest::RunResult r =
        dbstest::run_peer("pipe", "locks.cases",
                          {std::string("MEMDBMS=") + c.driver, "DBSLOG=200000", "DBSLOG_NAME=" + log,
                           std::string("DBSLOG_LOCK_PROF=") + c.threshold});
    EXPECT_EQ(r.status, 0) << c.driver << r.out << r.err;
    const std::string text = ksetest::read_file(log);
    const std::regex committed("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2} kelo t1:Lock duration [0-9]+\\.[0-9]{3} sec:Committed\n");
    const std::regex aborted("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2} kelo t1:Lock duration [0-9]+\\.[0-9]{3} sec:Aborted\n");
    EXPECT_EQ(std::regex_search(text, committed), c.logged) << c.driver << "\n" << text;
    EXPECT_EQ(std::regex_search(text, aborted), c.logged) << c.driver << "\n" << text;
    // One line each: the stamp goes with its transaction.
    if (c.logged) {
      size_t n = 0;
      for (size_t at = 0; (at = text.find("Lock duration", at)) != std::string::npos; ++at) ++n;
      EXPECT_EQ(n, 2u) << text;
    }
  }
}

// An audit-level driver (level word bit 2) in this process: every change
// is the plain row operation, without locked reads, permission checks or
// reference work; an update hands the layer both images.
class AuditLevel : public testing::Test {
 protected:
  void SetUp() override {
    dbstest::root();
    journal_ = dbstest::tmp() + "/journal_audit";
    unlink(journal_.c_str());
    saved_ = static_server;
    config_ = std::make_unique<ksetest::ScopedEnv>("MEMDBMS",
                                                   "level=" + std::to_string(level()) + ",journal=" + journal_);
    dbs_server = &static_server;
    dbs_set_level_word(dbs_layer_init(&static_server));
    ASSERT_EQ(dbs_level_word(), level());
    static_server.data_format[0] = 2;
    if (!static_server.dict_cache) dbs_dict_cache_create(&static_server);
    session_ = static_cast<DbsSession*>(al_calloc(1, sizeof(DbsSession)));
    session_->server = &static_server;
    session_->id = dbs_id_alloc(session_);
    session_->state = DBS_SES_ATTACHED | DBS_SES_OPEN;
    static_server.sessions = session_;
    DbsDdMessage m{};
    std::snprintf(m.table, sizeof m.table, "taud");
    DbsDdColumnEntry k{}, v{};
    std::snprintf(k.name, sizeof k.name, "k");
    k.size = 4;
    k.type = DBS_T_LONG;
    std::snprintf(v.name, sizeof v.name, "v");
    v.size = 4;
    v.offset = 4;
    v.type = DBS_T_LONG;
    m.columns = {k, v};
    DbsDdPartsEntry key{};
    key.number = 1;
    key.present = 1;
    key.parts = {0};
    m.indexes.push_back(key);
    ASSERT_NE(dbs_handle_ddinfo(session_, &m), nullptr);
    cursor_ = dbs_get_cursor(session_, "taud", 0, 2);
    ASSERT_NE(cursor_, nullptr);
    int32_t argument = 0;
    ASSERT_EQ(dbs_exec_table_cursor(cursor_, DBS_T_CREATE_TABLE, &argument), 0);
  }
  virtual uint32_t level() const { return DBS_LEVEL_AUDIT; }
  void TearDown() override {
    dbs_image_close(session_);
    dbs_set_level_word(0);
    static_server.sessions = nullptr;
    config_.reset();
    static_server.slot = saved_.slot;
  }
  // One change record: sequence, action, flags, then k and v.
  int change(int32_t action, uint32_t flags, int32_t k, int32_t v) {
    unsigned char record[20];
    const uint32_t words[5] = {1, static_cast<uint32_t>(action), flags, static_cast<uint32_t>(k),
                               static_cast<uint32_t>(v)};
    for (int w = 0; w < 5; ++w)
      for (int b = 0; b < 4; ++b) record[4 * w + b] = static_cast<unsigned char>(words[w] >> (24 - 8 * b));
    dbs_first_error = DbsFirstError{};
    return dbs_exec_buffered_action(session_, cursor_, record, 1);
  }
  // The stored value of row k, or -1 when there is none.
  int32_t stored(int32_t k) {
    std::memset(cursor_->row, 0, 8);
    for (int b = 0; b < 4; ++b) cursor_->row[b] = static_cast<unsigned char>(static_cast<uint32_t>(k) >> (24 - 8 * b));
    if (dbms_exec_row(cursor_, 13, 0) < 0) return -1;
    const unsigned char* p = cursor_->row + 4;
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
  }
  std::string journal_;
  DbsServer saved_;
  std::unique_ptr<ksetest::ScopedEnv> config_;
  DbsSession* session_ = nullptr;
  DbsCursor* cursor_ = nullptr;
};

TEST_F(AuditLevel, PlainRowOperationsOnly) {
  // Reference and permission flags are not looked at.
  EXPECT_EQ(change(1, 0x380000, 1, 10), 0) << dbs_errno;
  EXPECT_EQ(change(1, 0, 2, 20), 0) << dbs_errno;
  EXPECT_EQ(stored(1), 10);
  // Code 3 sets the before image; the update writes the after image.
  EXPECT_EQ(change(3, 0, 1, 10), 0);
  EXPECT_EQ(change(4, 0x380000, 1, 11), 0) << dbs_errno;
  EXPECT_EQ(stored(1), 11);
  EXPECT_EQ(change(2, 0x380000, 2, 99), 0) << dbs_errno;
  EXPECT_EQ(stored(2), -1);
  // Clearing is the table action itself.
  EXPECT_EQ(change(9, 0, 0, 0), 0) << dbs_errno;
  EXPECT_EQ(stored(1), -1);
  const std::string text = ksetest::read_file(journal_);
  std::vector<int> actions;
  for (const std::string& line : lines_of(text, "exec_row ")) {
    int cursor = 0, action = 0;
    if (std::sscanf(line.c_str(), "exec_row %d %d", &cursor, &action) == 2) actions.push_back(action);
  }
  EXPECT_EQ(actions, (std::vector<int>{22, 22, 13, 23, 13, 21, 13, 13})) << text;
  EXPECT_EQ(lines_of(text, "exec_table ").size(), 2u) << text;  // create and clear
}

}  // namespace

// Row images of a layer asking for them (level 0x11): the row-level
// changes hand each image over; beyond 100 they go to the overflow file in
// one batch.
class RowImages : public AuditLevel {
 protected:
  uint32_t level() const override { return 0x11; }
  static std::string file_of(const std::string& path) { return access(path.c_str(), F_OK) == 0 ? ksetest::read_file(path) : "<none>"; }
};

TEST_F(RowImages, OverflowBatchesTruncatedAtTransactionEndRemovedAtClose) {
  for (int32_t k = 1; k <= 100; ++k) ASSERT_EQ(change(1, 0, k, 1000 + k), 0) << k << " " << dbs_errno;
  EXPECT_EQ(dbs_image_count(cursor_->table), 100);
  // nothing beyond memory yet: no file
  EXPECT_STREQ(dbs_image_path(session_), "");
  ASSERT_EQ(change(1, 0, 101, 1101), 0);
  EXPECT_EQ(dbs_image_count(cursor_->table), 1);
  const std::string path = dbs_image_path(session_);
  ASSERT_NE(path, "");
  EXPECT_NE(path.find("/rb"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // ten blocks of ten images in order: 'I', k, v
  std::string expected;
  for (int32_t k = 1; k <= 100; ++k) {
    expected += 'I';
    for (int32_t v : {k, 1000 + k})
      for (int b = 0; b < 4; ++b) expected += static_cast<char>(static_cast<uint32_t>(v) >> (24 - 8 * b));
  }
  EXPECT_EQ(file_of(path), expected);
  // an update gives the old and the new row, a delete the row
  ASSERT_EQ(change(3, 0, 5, 1005), 0);
  ASSERT_EQ(change(4, 0, 5, 7), 0);
  ASSERT_EQ(change(2, 0, 6, 1006), 0);
  EXPECT_EQ(dbs_image_count(cursor_->table), 4);
  // the end of the transaction empties memory and file
  ASSERT_EQ(dbs_end_transaction(session_, DBS_D_COMMIT), 0);
  EXPECT_EQ(dbs_image_count(cursor_->table), 0);
  EXPECT_EQ(file_of(path), "");
  dbs_image_close(session_);
  EXPECT_EQ(file_of(path), "<none>");
}
