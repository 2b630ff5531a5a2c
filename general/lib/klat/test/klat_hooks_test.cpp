// The database client's trace hooks: nothing is written while a category is
// off; switched on, each hook's record has the event type, the reserved
// bytes, the clock at byte 4 and its fields at their places, checked on the
// file's own bytes (big-endian numbers) and read back in host order; slow
// transactions only with the threshold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/klat/klat.h"
#include "general/lib/klat/test/klat_bytes.h"
#include "test/support/kse_test.h"

namespace {

HalClock fake_now{1700000000, 123456789};
int fake_clock(HalClock* c) {
  *c = fake_now;
  return 0;
}

// One record of the file, as stored.
struct Stored {
  uint16_t category;
  std::string body;
};

uint32_t raw32(const std::string& d, size_t at) {
  uint32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}

// Splits the file into records by their 12-byte heads, leaving out the
// process records.
std::vector<Stored> stored_records(const std::string& path) {
  std::vector<Stored> out;
  std::string data = ksetest::file_exists(path) ? ksetest::read_file(path) : "";
  for (size_t at = 0; at + 12 <= data.size();) {
    const uint16_t category = be16(data, at + 8), length = be16(data, at + 10);
    EXPECT_EQ(be32(data, at + 4), static_cast<uint32_t>(getpid()));
    EXPECT_LE(at + 12 + length, data.size());
    if (category != KLAT_PROC) out.push_back({category, data.substr(at + 12, length)});
    at += 12u + length;
  }
  return out;
}

class KlatHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    al_env_forget();
    klat_reset();
    klat_set_clock(fake_clock);
    ASSERT_EQ(klat_initiate(), 0);
    path_ = inst_.path("tmp/hooks.trace");
    klat_file_name(path_.c_str());
    klat_set_loc_callback([](int) -> const char* { return "oxqmid 12"; });
  }
  void TearDown() override {
    klat_reset();
    al_env_forget();
  }
  static void every_hook() {
    klat_sess_start("sales", 3);
    klat_sess_rename("orders", 3);
    klat_sess_stop(3);
    klat_sess_kdb_start(3, 0x0100007f, 4711, 17);
    klat_sess_kdb_stop(3, 0x0100007f, 4711, 17);
    klat_trans_commit(3);
    klat_trans_abort(3);
    klat_trans_commit_failed(3);
    klat_trans_kdb_commit(3, 0x0100007f, 4711, 17);
    klat_trans_kdb_abort(3, 0x0100007f, 4711, 17);
    klat_retry_point_set(812, 3, 2);
    klat_retry_point_jump(812, 3);
  }
  ksetest::Installation inst_;
  std::string path_;
};

TEST_F(KlatHooks, NothingWhileTheCategoriesAreOff) {
  for (int k = 0; k < KLAT_NCATEGORIES; ++k) klat_set_state(k, 0);
  klat_set_threshold(KLAT_TRANS, -1);
  every_hook();
  EXPECT_TRUE(stored_records(path_).empty());
  // The initial threshold of 0 alone switches nothing on.
  klat_set_threshold(KLAT_TRANS, 0);
  every_hook();
  EXPECT_TRUE(stored_records(path_).empty());
}

TEST_F(KlatHooks, RecordLayouts) {
  for (int k = 1; k < KLAT_NCATEGORIES; ++k) klat_set_state(k, 1);
  klat_set_threshold(KLAT_TRANS, -1);
  every_hook();
  const std::string loc = std::string("oxqmid 12") + '\0';
  struct Want {
    uint16_t category, type;
    size_t length;
    bool clock;
  } want[] = {
      {KLAT_SESS, 0, 22 + 5 + 9, true},  {KLAT_SESS, 1, 22 + 6 + 9, true},  {KLAT_SESS, 2, 16, true},
      {KLAT_SESS, 3, 28, true},          {KLAT_SESS, 4, 28, true},          {KLAT_TRANS, 0, 21 + 9, true},
      {KLAT_TRANS, 1, 21 + 9, true},     {KLAT_TRANS, 2, 8, false},         {KLAT_TRANS, 3, 28, true},
      {KLAT_TRANS, 4, 28, true},         {KLAT_RETRY, 0, 29 + 9, true},     {KLAT_RETRY, 1, 25 + 9, true},
  };
  std::vector<Stored> got = stored_records(path_);
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& b = got[i].body;
    EXPECT_EQ(got[i].category, want[i].category);
    ASSERT_EQ(b.size(), want[i].length);
    EXPECT_EQ(be16(b, 0), want[i].type);
    EXPECT_EQ(be16(b, 2), 0);  // reserved
    if (want[i].clock) {
      EXPECT_EQ(b.substr(2, 2), std::string(2, '\0'));
      // The driver-session records keep their clock as built (the file's
      // byte-order table leaves it); every other clock is big-endian.
      const bool as_built = want[i].category == KLAT_SESS && (want[i].type == 3 || want[i].type == 4);
      EXPECT_EQ(as_built ? raw32(b, 4) : be32(b, 4), 1700000000u);
      EXPECT_EQ(as_built ? raw32(b, 8) : be32(b, 8), 123456789u);
    }
  }
  // Sessions: id, 0, name length + 1, name, location.
  EXPECT_EQ(be32(got[0].body, 12), 3u);
  EXPECT_EQ(be16(got[0].body, 16), 0);
  EXPECT_EQ(be16(got[0].body, 18), 6);
  EXPECT_EQ(got[0].body.substr(20), std::string("sales") + '\0' + loc);
  EXPECT_EQ(got[1].body.substr(20), std::string("orders") + '\0' + loc);
  EXPECT_EQ(be32(got[2].body, 12), 3u);
  // Driver sessions and driver commits: transaction, host id as given,
  // driver pid, driver session.
  for (int i : {3, 4, 8, 9}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(be32(got[i].body, 12), 3u);
    EXPECT_EQ(raw32(got[i].body, 16), 0x0100007fu);
    EXPECT_EQ(be32(got[i].body, 20), 4711u);
    EXPECT_EQ(be32(got[i].body, 24), 17u);
  }
  // Transactions: id, 0, location at 20; the failed commit has no clock.
  EXPECT_EQ(be32(got[5].body, 12), 3u);
  EXPECT_EQ(be16(got[5].body, 16), 0);
  EXPECT_EQ(got[5].body.substr(20), loc);
  EXPECT_EQ(be32(got[7].body, 4), 3u);
  // Retry points: process id, session, 0, number at 24, location at 28;
  // the jump: process id, 0, session at 20, location at 24.
  EXPECT_EQ(be32(got[10].body, 12), 812u);
  EXPECT_EQ(be32(got[10].body, 16), 3u);
  EXPECT_EQ(be16(got[10].body, 20), 0);
  EXPECT_EQ(be32(got[10].body, 24), 2u);
  EXPECT_EQ(got[10].body.substr(28), loc);
  EXPECT_EQ(be32(got[11].body, 12), 812u);
  EXPECT_EQ(be16(got[11].body, 16), 0);
  EXPECT_EQ(be32(got[11].body, 20), 3u);
  EXPECT_EQ(got[11].body.substr(24), loc);

  // The reader gives the bodies back in host order.
  klat_reset();
  klat_initiate_readonly();
  klat_file_name(path_.c_str());
  for (int k = 1; k < KLAT_NCATEGORIES; ++k) klat_set_state(k, 1);
  const unsigned char* body = nullptr;
  int length = 0;
  uint16_t category = 0;
  ASSERT_EQ(klat_read(nullptr, nullptr, &category, &body, &length), 1);
  int32_t id = 0;
  HalClock clock{};
  std::memcpy(&clock, body + 4, 8);
  std::memcpy(&id, body + 12, 4);
  EXPECT_EQ(category, KLAT_SESS);
  EXPECT_EQ(clock.seconds, fake_now.seconds);
  EXPECT_EQ(clock.nanoseconds, fake_now.nanoseconds);
  EXPECT_EQ(id, 3);
}

// With a threshold, transaction records wait for the caller's end report
// and are written, behind the slow-call head, only when slow enough.
TEST_F(KlatHooks, SlowTransactionsOnlyWithTheThreshold) {
  klat_set_state(KLAT_TRANS, 1);
  klat_set_threshold(KLAT_TRANS, 500000);
  klat_trans_kdb_commit(5, 0x0100007f, 99, 7);
  fake_now.nanoseconds += 1000;  // 1 microsecond: fast
  klat_threshold_check(KLAT_TRANS, KLAT_TRANS_KDB_COMMIT);
  EXPECT_TRUE(stored_records(path_).empty());
  klat_trans_kdb_abort(5, 0x0100007f, 99, 7);
  fake_now.seconds += 1;  // slow
  klat_threshold_check(KLAT_TRANS, KLAT_TRANS_KDB_ABORT);
  std::vector<Stored> got = stored_records(path_);
  ASSERT_EQ(got.size(), 1u);
  const std::string& b = got[0].body;
  ASSERT_EQ(b.size(), 8u + 28);
  EXPECT_EQ(be16(b, 0), KLAT_THRESHOLD_SUBTYPE);
  EXPECT_EQ(be32(b, 4), 1000000u);
  EXPECT_EQ(be16(b, 8), KLAT_TRANS_KDB_ABORT);
  EXPECT_EQ(raw32(b, 8 + 24), 7u);  // behind the head, the body stays as built
  fake_now = HalClock{1700000000, 123456789};
}

}  // namespace
