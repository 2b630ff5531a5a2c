// Trace records: framing and byte order on disk, reading back in another
// process, pending and process records, slow-call records, times, the
// default file's safety, and damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/klat/klat.h"
#include "general/lib/klat/test/klat_bytes.h"
#include "general/lib/klat/test/prog/klat_bodies.h"
#include "general/lib/tz/kelo_tz.h"
#include "test/support/kse_test.h"

namespace klat_record_test {

namespace {

// A record as klat_read hands it out, with the body copied into the vector so that it does not
// depend on the reader's pointer after the next call.
struct Record {
  uint32_t host;
  int32_t pid;
  uint16_t category;
  std::vector<unsigned char> body;
};

// Reads every record of a file with all categories on (process records
// only with_proc); result is the last klat_read result (0 at a clean end).
int read_all(const std::string& path, std::vector<Record>* out, bool with_proc = false) {
  // The reset ends whatever writing setup the test had, so a test finishes its own writes before
  // it calls read_all.
  klat_reset();
  klat_initiate_readonly();
  klat_file_name(path.c_str());
  // -1 has every bit set, so categories that use their state as a bit mask are on in full.
  for (int k = 0; k < KLAT_NCATEGORIES; ++k) klat_set_state(k, -1);
  if (!with_proc) klat_set_state(KLAT_PROC, 0);
  for (;;) {
    Record r;
    const unsigned char* body = nullptr;
    int length = 0;
    int rc = klat_read(&r.host, &r.pid, &r.category, &body, &length);
    // 1 means a record was delivered, 0 the end of the file and a negative result a damaged one.
    // On damage the outputs must hold these neutral values; r is not initialised here, so
    // klat_read itself has to set them.
    if (rc != 1) {
      if (rc < 0) {
        EXPECT_EQ(r.host, 0u);
        EXPECT_EQ(r.pid, -1);
        EXPECT_EQ(r.category, 0xffff);
        EXPECT_EQ(body, nullptr);
        EXPECT_EQ(length, 0);
      }
      return rc;
    }
    r.body.assign(body, body + length);
    if (out) out->push_back(r);
  }
}

// The subtype is the first two bytes of a body, in host order once klat_read has converted it. The
// body must hold at least two bytes.
uint16_t subtype_of(const Record& r) {
  uint16_t s;
  std::memcpy(&s, r.body.data(), 2);
  return s;
}


// The time fake_clock reports. It stands still until a test assigns a new value, so elapsed times
// come out exact.
HalClock fake_now{};
int fake_clock(HalClock* c) {
  *c = fake_now;
  return 0;
}

// The trace module keeps its state for the whole process, so the fixture clears the module and the
// environment settings both before and after each test.
class KlatRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    al_env_forget();
    klat_reset();
  }
  void TearDown() override {
    klat_reset();
    al_env_forget();
  }
  // Starts writing to a file of the installation with all categories on.
  std::string start_writing(const std::string& name) {
    // Setting the states directly writes nothing yet: the process start record stays pending until
    // the first klat_write puts it in front of its own record.
    std::string path = inst.path("tmp/" + name);
    EXPECT_EQ(klat_initiate(), 0);
    klat_file_name(path.c_str());
    for (int k = 0; k < KLAT_NCATEGORIES; ++k) klat_set_state(k, 1);
    return path;
  }
  ksetest::Installation inst;
};

TEST_F(KlatRecords, BodyLimit) {
  std::string path = start_writing("limit.trace");
  std::vector<unsigned char> body(65534, 'b');
  // The first two bytes are the subtype, 7 on a little-endian host; the rest is filler.
  body[0] = 7, body[1] = 0;
  // 65533 bytes is the longest body accepted; one more is refused with -1. The result of a good
  // write counts the 12-byte head and this record's body, but not the pending start record written
  // along with it. A null body is no error: it returns 0.
  EXPECT_EQ(klat_write(KLAT_SQL, body.data(), 65534), -1);
  EXPECT_EQ(klat_write(KLAT_SQL, body.data(), 65533), 12 + 65533);
  EXPECT_EQ(klat_write(KLAT_SQL, nullptr, 5), 0);
  std::string data = ksetest::read_file(path);
  ASSERT_GT(data.size(), 12u);
  // Bytes 10 and 11 of a head hold the body length, so this removes exactly one record. The size
  // check after it also shows that the refused writes left no bytes behind.
  data.erase(0, 12 + be16(data, 10));  // the process start
  ASSERT_EQ(data.size(), 12u + 65533);
  EXPECT_EQ(be16(data, 8), KLAT_SQL);
  EXPECT_EQ(be16(data, 10), 65533);
  EXPECT_EQ(be32(data, 4), static_cast<uint32_t>(getpid()));
  std::vector<Record> got;
  EXPECT_EQ(read_all(path, &got), 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body.size(), 65533u);
}

// Another process writes; this one reads the same bodies in host order, and
// the file holds the listed fields big-endian.
TEST_F(KlatRecords, OtherProcessWritesThisOneReads) {
  std::string path = inst.path("tmp/samples.trace");
  auto run = ksetest::run_program({ksetest::peer_path("klat_testprog"), path, "samples"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string data = ksetest::read_file(path);
  // 40 bytes are one 12-byte head and the 28-byte body of the first sample.
  ASSERT_GE(data.size(), 40u);
  ASSERT_EQ(be16(data, 8), 0);  // the process start came first
  data.erase(0, 12 + be16(data, 10));
  EXPECT_EQ(be16(data, 8), 1);                 // sess
  EXPECT_EQ(be16(data, 10), 28);               // length
  EXPECT_EQ(be32(data, 12 + 4), 1700000000u);  // clock seconds
  // The four bytes all differ, so a wrong order shows: stored little-endian, the field would read
  // 0x04030201.
  EXPECT_EQ(be32(data, 12 + 12), 0x01020304u);
  EXPECT_EQ(be16(data, 12 + 16), 0x0506);
  EXPECT_EQ(data.substr(12 + 20, 7), "session");
  std::vector<Record> got;
  EXPECT_EQ(read_all(path, &got), 0);
  auto want = klat_samples();
  ASSERT_EQ(got.size(), want.size());
  // Equal bodies mean that the reader's conversion undoes the writer's for each sample. The
  // process id must be the other program's, while the host id is this machine's own.
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].category, want[i].category) << i;
    EXPECT_EQ(got[i].body, want[i].body) << i;
    EXPECT_NE(got[i].pid, getpid());
    EXPECT_EQ(got[i].host, klat_get_hid());
  }
  // Only switched-on categories come back.
  klat_reset();
  // The reset switched the categories off again, so only KLAT_SQL is on here. klat_read accepts
  // null for outputs the caller does not want.
  klat_initiate_readonly();
  klat_file_name(path.c_str());
  klat_set_state(KLAT_SQL, 1);
  uint16_t category;
  int n = 0;
  while (klat_read(nullptr, nullptr, &category, nullptr, nullptr) == 1) {
    EXPECT_EQ(category, KLAT_SQL);
    ++n;
  }
  EXPECT_EQ(n, 2);
}

TEST_F(KlatRecords, ParentRecordWaitsForTheFirstRecord) {
  std::string path = start_writing("driver.trace");
  klat_proc_ppid(0, "");  // nothing to say
  klat_proc_ppid(4242, nullptr);
  // The file may already exist, but it must still be empty: both process records are held back.
  EXPECT_FALSE(ksetest::file_exists(path) && !ksetest::read_file(path).empty());
  auto samples = klat_samples();
  // The first ordinary record brings out the pending ones in order: start, parent, then the
  // session record itself. The call with parent 0 adds none, hence three records and not four.
  ASSERT_GT(klat_write(samples[0].category, samples[0].body.data(), static_cast<int>(samples[0].body.size())), 0);
  std::vector<Record> got;
  EXPECT_EQ(read_all(path, &got, true), 0);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(subtype_of(got[0]), 0);  // the start record waited too
  got.erase(got.begin());
  EXPECT_EQ(got[0].category, KLAT_PROC);
  EXPECT_EQ(subtype_of(got[0]), 2);
  // The parent record has the host id at byte 4 and the parent's process id at byte 8. Passing
  // null as the host gives this machine's own id.
  ASSERT_EQ(got[0].body.size(), 12u);
  uint32_t hid;
  int32_t ppid;
  std::memcpy(&hid, got[0].body.data() + 4, 4);
  std::memcpy(&ppid, got[0].body.data() + 8, 4);
  EXPECT_EQ(hid, klat_get_hid());
  EXPECT_EQ(ppid, 4242);
  EXPECT_EQ(got[1].category, KLAT_SESS);
  // The same from a driver process of its own.
  std::string other = inst.path("tmp/driver2.trace");
  auto run = ksetest::run_program({ksetest::peer_path("klat_testprog"), other, "driver"});
  ASSERT_EQ(run.status, 0) << run.err;
  got.clear();
  EXPECT_EQ(read_all(other, &got, true), 0);
  ASSERT_EQ(got.size(), 3u);
  got.erase(got.begin());
  EXPECT_EQ(subtype_of(got[0]), 2);
  EXPECT_EQ(got[0].pid, got[1].pid);
}

// Switching tracing on writes the pending start record, then the settings.
TEST_F(KlatRecords, ProcessRecords) {
  // Set before klat_initiate, because the start record carries the user name.
  ksetest::ScopedEnv user("USER", "alice");
  std::string path = inst.path("tmp/proc.trace");
  ASSERT_EQ(klat_initiate(), 0);
  klat_file_name(path.c_str());
  // Static, because the hooks are plain function pointers and their lambdas cannot capture local
  // variables.
  static std::string hooked, settings, opened;
  klat_set_text_hook([](const char* t) { hooked = t; });
  klat_set_settings_hook([](const char* t) { settings = t; });
  klat_set_open_hook([](const char* t) { opened = t; });
  ASSERT_EQ(al_updreses_by_comstring("KLAT='sess 1'", nullptr), 0);
  EXPECT_EQ(settings, " sess 01 th 0");
  EXPECT_EQ(opened, path);
  // The setting names only sess, yet process records are switched on with it.
  EXPECT_EQ(klat_get_state(KLAT_PROC), 1);
  klat_proc_text("hello");
  EXPECT_EQ(hooked, "hello");
  klat_proc_exit();
  std::vector<Record> got;
  EXPECT_EQ(read_all(path, &got, true), 0);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(subtype_of(got[0]), 0);
  uint16_t offset;
  // The value at byte 4 is the distance from the user name to the string behind it: "alice" and
  // its null take 6 bytes, so the second string starts at 16 + 6 = 22.
  std::memcpy(&offset, got[0].body.data() + 4, 2);
  EXPECT_EQ(offset, 6);
  EXPECT_STREQ(reinterpret_cast<const char*>(got[0].body.data() + 16), "alice");
  EXPECT_EQ(got[0].body.size(), 16u + 6 + std::strlen(reinterpret_cast<const char*>(got[0].body.data() + 22)) + 1);
  EXPECT_EQ(subtype_of(got[1]), 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(got[1].body.data() + 4), " sess 01 th 0");
  // Four bytes stand before the text and one null ends it, hence the length plus 5.
  EXPECT_EQ(got[1].body.size(), std::strlen(" sess 01 th 0") + 5);
  EXPECT_EQ(subtype_of(got[2]), 4);
  EXPECT_EQ(got[2].body.size(), 5u + 17);
  EXPECT_STREQ(reinterpret_cast<const char*>(got[2].body.data() + 14), "hello");
  EXPECT_EQ(subtype_of(got[3]), 1);
  EXPECT_EQ(got[3].body.size(), 12u);
  EXPECT_NE(klat_get_timestamp_from_buf(0, got[3].body.data(), 12), nullptr);
}

TEST_F(KlatRecords, AllOffWritesNoSettingsRecord) {
  std::string path = inst.path("tmp/off.trace");
  ASSERT_EQ(klat_initiate(), 0);
  klat_file_name(path.c_str());
  // Switching everything off through the same setting must not even create the file, so the start
  // record stays pending too.
  ASSERT_EQ(al_updreses_by_comstring("KLAT='all 0'", nullptr), 0);
  EXPECT_STREQ(klat_get_description(), "all 0");
  EXPECT_FALSE(ksetest::file_exists(path));
}

TEST_F(KlatRecords, ThresholdRecords) {
  std::string path = start_writing("slow.trace");
  klat_set_clock(fake_clock);
  // Thresholds are in microseconds, so this is one second.
  klat_set_threshold(KLAT_SQL, 1000000);
  std::vector<unsigned char> body(16, 0);
  uint16_t sub = 3;
  std::memcpy(body.data(), &sub, 2);
  int32_t clock_s = 100, clock_ns = 5;
  std::memcpy(body.data() + 4, &clock_s, 4);
  std::memcpy(body.data() + 8, &clock_ns, 4);
  HalClock start{100, 0};
  // Saving only holds the body back; the check under the same number, 7, decides on it. The first
  // call takes 0.4 s, or 400000, which is below the threshold, so it is dropped. The second takes
  // 101.5 - 100 = 1.5 s, or 1500000, and is written.
  klat_threshold_save(KLAT_SQL, 7, &start, body.data(), 16);
  fake_now = {100, 400000000};
  klat_threshold_check(KLAT_SQL, 7);
  EXPECT_FALSE(ksetest::file_exists(path));
  klat_threshold_save(KLAT_SQL, 7, &start, body.data(), 16);
  fake_now = {101, 500000000};
  klat_threshold_check(KLAT_SQL, 7);
  klat_threshold_check(KLAT_SQL, 7);  // the slot was released
  klat_set_threshold(KLAT_SQL, -1);
  klat_threshold_save(KLAT_SQL, 1, &start, body.data(), 16);
  klat_threshold_check(KLAT_SQL, 1);  // threshold off: nothing
  std::vector<Record> got;
  EXPECT_EQ(read_all(path, &got), 0);
  ASSERT_EQ(got.size(), 1u);
  const Record& r = got[0];
  // An 8-byte slow-call head, with the elapsed microseconds at byte 4, stands before the 16 bytes
  // saved. The body's clock moves with it from byte 4 to byte 12, which is where the timestamp
  // lookup must point.
  ASSERT_EQ(r.body.size(), 24u);
  EXPECT_EQ(subtype_of(r), 0x7fff);
  int32_t elapsed;
  std::memcpy(&elapsed, r.body.data() + 4, 4);
  EXPECT_EQ(elapsed, 1500000);
  EXPECT_EQ(0, std::memcmp(r.body.data() + 8, body.data(), 16));
  const unsigned char* ts = klat_get_timestamp_from_buf(KLAT_SQL, r.body.data(), 24);
  EXPECT_EQ(ts, r.body.data() + 12);
}

TEST(KlatTime, Conversions) {
  // -1, the value that turns a threshold off, passes through unchanged. Times too long for 32 bits
  // of microseconds stop at INT32_MAX.
  EXPECT_EQ(klat_secs_to_time(-1), -1);
  EXPECT_EQ(klat_secs_to_time(0.25), 250000);
  EXPECT_EQ(klat_secs_to_time(0.3), 300000);
  EXPECT_EQ(klat_secs_to_time(1e12), INT32_MAX);
  EXPECT_DOUBLE_EQ(klat_time_to_secs(1500000), 1.5);
  HalClock a{10, 900000000}, b{12, 100000000};
  // The nanoseconds run backwards here, so they must borrow from the seconds: 2 s less 0.8 s gives
  // 1200000 microseconds.
  EXPECT_EQ(klat_time_diff(&a, &b), 1200000);
  HalClock far{INT32_MAX, 0}, near{INT32_MIN, 0};
  (void)klat_time_diff(&far, &near);  // wraps without undefined behaviour
}

TEST(KlatTime, TimeStrings) {
  // A fixed time zone keeps the expected texts the same on every machine.
  kelo_timezone_set("GMT0");
  kelo_tzset();
  HalClock c{12 * 3600 + 1, 123456789};
  EXPECT_STREQ(klat_time_str(&c, nullptr), "1970/01/01 12:00:01.123");
  // The digit before s is the number of fraction digits, cut and not rounded: 123456789 ns gives
  // 123456, not 123457.
  EXPECT_STREQ(klat_time_str(&c, "%T.%6s"), "12:00:01.123456");
  EXPECT_STREQ(klat_time_str(&c, "%T.%2s|%%s"), "12:00:01.12|%s");
  // There are at most six digits; a greater width is filled with spaces, here two.
  EXPECT_STREQ(klat_time_str(&c, "%8s"), "123456  ");
  std::string wide(200, 'x');
  // A result that is too long is cut to 31 characters.
  EXPECT_LE(std::strlen(klat_time_str(&c, wide.c_str())), 31u);
  EXPECT_NE(klat_time_str(nullptr, "%Y"), std::string());
}

// The default file below the temporary folder is made owner-only and never
// through a planted link.
TEST_F(KlatRecords, DefaultFileIsOwnerOnly) {
  ASSERT_EQ(klat_initiate(), 0);
  std::string name = klat_get_file_name();
  // Without a call to klat_file_name the name is built from the process id.
  EXPECT_EQ(name, inst.path("tmp/klat." + std::to_string(getpid())));
  klat_set_state(KLAT_SQL, 1);
  unsigned char body[4] = {9, 0, 1, 2};
  ASSERT_EQ(klat_write(KLAT_SQL, body, 4), 16);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Reopening the own file appends to it.
  size_t before = ksetest::read_file(name).size();
  klat_file_name(name.c_str());
  unsigned char again[4] = {9, 0, 1, 2};
  ASSERT_EQ(klat_write(KLAT_SQL, again, 4), 16);
  // Growth by exactly one record of 12 + 4 bytes shows that the old content was kept and that no
  // second start record was written.
  EXPECT_EQ(ksetest::read_file(name).size(), before + 16);

  klat_reset();
  unlink(name.c_str());
  std::string target = inst.path("tmp/victim");
  ASSERT_TRUE(ksetest::write_file(target, "keep"));
  // The default name is now a link to another file. Opening must fail instead of following it, and
  // the target must keep its content.
  ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
  ASSERT_EQ(klat_initiate(), 0);
  EXPECT_EQ(klat_write(KLAT_SQL, body, 4), -1);
  EXPECT_EQ(klat_write(KLAT_SQL, body, 4), -1);  // stays failed
  EXPECT_EQ(ksetest::read_file(target), "keep");
  unlink(name.c_str());
}

// Truncated and damaged files end in an error or a clean end, never in an
// overrun (run under AddressSanitizer).
TEST_F(KlatRecords, DamagedFiles) {
  std::string path = start_writing("good.trace");
  auto samples = klat_samples();
  for (auto& s : samples) ASSERT_GT(klat_write(s.category, s.body.data(), static_cast<int>(s.body.size())), 0);
  klat_proc_text("text");
  std::string good = ksetest::read_file(path);
  klat_reset();
  std::string bad = inst.path("tmp/bad.trace");
  // Every truncation inside a record is an error.
  std::vector<size_t> ends;
  // Adds up head and body lengths to find where each record ends; only a cut at one of these
  // places is a clean end.
  for (size_t at = 0; at < good.size();) {
    at += 12 + be16(good, at + 10);
    ends.push_back(at);
  }
  for (size_t cut = 1; cut < good.size(); ++cut) {
    ASSERT_TRUE(ksetest::write_file(bad, good.substr(0, cut)));
    bool boundary = std::find(ends.begin(), ends.end(), cut) != ends.end();
    EXPECT_EQ(read_all(bad, nullptr), boundary ? 0 : -1) << cut;
  }
  // Random damage.
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::string noise = ksetest::random_bytes(16, seed);
    std::string data = good;
    // Noise bytes 0 to 3 choose the places and bytes 4 to 7 the new values. A byte is scaled to
    // the file size, so in 1000 bytes a 128 hits place 500, and 255 still falls inside the file.
    for (int i = 0; i < 4; ++i) data[static_cast<unsigned char>(noise[i]) * data.size() / 256] = noise[4 + i];
    // Every third seed also adds 16 stray bytes behind the last record.
    if (seed % 3 == 0) data += noise;
    ASSERT_TRUE(ksetest::write_file(bad, data));
    int rc = read_all(bad, nullptr);
    EXPECT_TRUE(rc == 0 || rc == -1);
  }
  // Short bodies of every subtype convert only what they hold.
  for (int category = 0; category < KLAT_NCATEGORIES; ++category)
    for (int sub : {0, 1, 2, 3, 4, 5, 8, 100, 108, 0x7fff})
      for (int len = 2; len < 70; ++len) {
        // The vector is exactly as long as the body, so AddressSanitizer catches a conversion that
        // reaches past it. Lengths start at 2 because the subtype needs two bytes.
        std::vector<unsigned char> b(static_cast<size_t>(len), 0);
        uint16_t s = static_cast<uint16_t>(sub);
        std::memcpy(b.data(), &s, 2);
        klat_hton(category, b.data(), len);
        klat_ntoh(category, b.data(), len);
        // Converting there and back must restore the subtype, however short the body is.
        EXPECT_EQ(std::memcmp(b.data(), &s, 2), 0);
        (void)klat_get_timestamp_from_buf(category, b.data(), len);
      }
}

}  // namespace

namespace {

// The reader program on a file another process wrote.
TEST(Klatdump, PrintsRecords) {
  ksetest::Installation inst;
  std::string path = inst.path("tmp/dump.trace");
  auto run = ksetest::run_program({ksetest::peer_path("klat_testprog"), path, "driver"},
                                  ksetest::RunOptions{.env = {"USER=bob"}});
  ASSERT_EQ(run.status, 0) << run.err;
  ksetest::RunOptions gmt;
  gmt.env = {"TZ=GMT0"};
  auto dump = ksetest::run_program({ksetest::bin_path("klatdump"), path}, gmt);
  ASSERT_EQ(dump.status, 0) << dump.err;
  // start, parent, then the session record with its clock (1700000000 s, 250 ms).
  std::vector<std::string> lines;
  size_t at = 0;
  // Collects only lines that end in a newline.
  for (size_t nl; (nl = dump.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(dump.out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 3u) << dump.out;
  EXPECT_NE(lines[0].find(" proc start user \"bob\" program "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" proc parent "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(" 4242"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" sess subtype 0 data "), std::string::npos) << lines[2];
  EXPECT_EQ(lines[2].find("-"), std::string::npos) << lines[2];  // it has a time
  // Only sql: nothing; a damaged file: status 1 and a message.
  auto only_sql = ksetest::run_program({ksetest::bin_path("klatdump"), "-t", "sql 1", path});
  EXPECT_EQ(only_sql.status, 0);
  EXPECT_EQ(only_sql.out, "");
  std::string data = ksetest::read_file(path);
  // Losing 3 bytes damages only the last of the three records, so two are still read before the
  // error. data keeps the whole content for the run on standard input below.
  ASSERT_TRUE(ksetest::write_file(path, data.substr(0, data.size() - 3)));
  auto damaged = ksetest::run_program({ksetest::bin_path("klatdump"), path});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.err.find("damaged after 2 records"), std::string::npos) << damaged.err;
  auto stdin_run = ksetest::run_program({ksetest::bin_path("klatdump")}, ksetest::RunOptions{.input = data});
  EXPECT_EQ(stdin_run.status, 0);
  // This run is not given TZ=GMT0, so its times may read differently; only the length of the
  // output is compared.
  EXPECT_EQ(stdin_run.out.size(), dump.out.size());
}

}  // namespace

}  // namespace klat_record_test
