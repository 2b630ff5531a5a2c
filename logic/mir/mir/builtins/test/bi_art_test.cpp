// Response-measurement built-ins against a recording ARM 2.0 library
// (test/peers/armpeer): the calls and their buffers byte by byte, the
// metric errors, the disabled state, and the tracing stubs.
#include "logic/mir/mir/builtins/bi_art.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

namespace {

// Runs the built-ins by name through a test machine and reads back what the library peer logged.
// art_reset runs before and after each test, so that none relies on state left by another.
class BiArt : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : art_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
    art_reset();
  }
  void TearDown() override { art_reset(); }
  int32_t call(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.lval(m.call(name, args)); }
  // An unreadable file gives no lines, just as a log without calls does. A last line without a
  // newline is dropped.
  std::vector<std::string> log() {
    bool ok = false;
    const std::string text = ksetest::read_file(dir.path() + "/arm.log", &ok);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; ok && (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    return lines;
  }
  ksetest::TempDir dir{"art"};
  kvmtest::Machine m;
};

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  // Two digits and the terminating zero.
  char b[3];
  for (uint8_t c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    s += b;
  }
  return s;
}
// Writes the low byte first whatever the host's byte order, so 101 becomes 65 00 00 00. The buffer
// must already reach at + 4.
void le32(std::vector<uint8_t>& buf, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) buf[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// Adds no terminator; the zeros the buffers are filled with serve as one.
void text(std::vector<uint8_t>& buf, size_t at, const std::string& t) {
  for (size_t i = 0; i < t.size(); ++i) buf[at + i] = static_cast<uint8_t>(t[i]);
}

// The library path is a valid one, so the empty log shows that the missing enable setting alone
// stops the calls. init answers 0 here, the others -1000.
TEST_F(BiArt, DisabledReturnsAtOnce) {
  ksetest::ScopedEnv off("KELO_ART_ENABLE", nullptr);
  ksetest::ScopedEnv lib("KELO_ARM_LIB", std::string(ARMPEER_LIB));
  ksetest::ScopedEnv log_to("ARMPEER_LOG", dir.path() + "/arm.log");
  EXPECT_EQ(call("art.init", {"app", "d", 1}), 0);
  EXPECT_EQ(call("art.define.transaction.class", {"t", "d", 1, 1, "n"}), -1000);
  EXPECT_EQ(call("art.begin.transaction", {1}), -1000);
  EXPECT_EQ(call("art.update.transaction", {1}), -1000);
  EXPECT_EQ(call("art.end.transaction", {1, 0}), -1000);
  EXPECT_TRUE(log().empty());
}

// Mixes accepted and refused calls, then compares the whole log. A refused call that still reached
// the library would show up as an extra line.
TEST_F(BiArt, CallsTheLibraryWithTheBuffersOfTheFormat) {
  ksetest::ScopedEnv on("KELO_ART_ENABLE", "1");
  ksetest::ScopedEnv trace("KELO_ART_TRACE", nullptr);
  ksetest::ScopedEnv lib("KELO_ARM_LIB", std::string(ARMPEER_LIB));
  ksetest::ScopedEnv log_to("ARMPEER_LOG", dir.path() + "/arm.log");
  EXPECT_EQ(call("art.init", {"app", "order entry", 4}), -1001);
  ASSERT_EQ(call("art.init", {"app", "order entry", 1}), 1);
  const int32_t cls = call("art.define.transaction.class", {"tx", "detail", 3, 1, "lines", 4, "region"});
  EXPECT_EQ(cls, 701);
  EXPECT_EQ(call("art.define.transaction.class", {"tx2", "detail", 2, 1, "lines"}), -1000);  // level not enabled
  // The codes tell the metric errors apart: -1001 for a type not accepted (0 with a name, or 5),
  // -1003 for a type without its name, -1002 for a sixth metric.
  EXPECT_EQ(call("art.define.transaction.class", {"tx3", "d", 1, 0, "skip"}), -1001);
  EXPECT_EQ(call("art.define.transaction.class", {"tx3", "d", 1, 5, "bad"}), -1001);
  EXPECT_EQ(call("art.define.transaction.class", {"tx3", "d", 1, 1}), -1003);
  EXPECT_EQ(call("art.define.transaction.class", {"tx3", "d", 1, 1, "a", 1, "b", 1, "c", 1, "d", 1, "e", 1, "f"}),
            -1002);
  // A type 0 stands alone and takes no slot.
  const int32_t handle = call("art.begin.transaction", {cls, 0, 1, 42, 4, "ab"});
  // This handle has to reappear in the update and stop lines of the log.
  EXPECT_EQ(handle, 7012);
  // Six pairs of type and value, one more than the five slots; the next call ends after a type and
  // lacks its value.
  EXPECT_EQ(call("art.begin.transaction", {cls, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6}), -1002);
  EXPECT_EQ(call("art.begin.transaction", {cls, 1}), -1003);
  EXPECT_EQ(call("art.update.transaction", {handle, 2, 9}), handle);
  EXPECT_EQ(call("art.end.transaction", {handle, 3}), -1001);
  EXPECT_EQ(call("art.end.transaction", {handle, 1}), handle);

  // Seven entries of 48 bytes follow an 8-byte head: 8 + 7 * 48 = 344. Each has a 4-byte code and
  // then its name, so the second starts at 56 with its name at 60.
  std::vector<uint8_t> def(344, 0);
  le32(def, 0, 101);
  // One bit for each entry in use: 0x01 and 0x02 for the two metrics of the call, 0x20 and 0x40
  // for the entries 5 and 6 filled below.
  def[5] = 0x01 | 0x02 | 0x20 | 0x40;
  le32(def, 8, 1);
  text(def, 12, "lines");
  le32(def, 56, 9);
  text(def, 60, "region");
  le32(def, 8 + 5 * 48, 9);
  text(def, 12 + 5 * 48, "Company number");
  le32(def, 8 + 6 * 48, 10);
  text(def, 12 + 6 * 48, "KSE description");
  // Values take 8 bytes each from offset 8: 42 at 8, "ab" padded with blanks at 16, and the sixth
  // at 8 + 5 * 8 = 48. The type 0 of the call left no gap.
  std::vector<uint8_t> start(256, 0);
  le32(start, 0, 1);
  start[5] = 0x01 | 0x02 | 0x20 | 0x40;
  le32(start, 8, 42);
  text(start, 16, "ab      ");
  text(start, 48, "000     ");
  text(start, 56, "order entry                     ");
  std::vector<uint8_t> update(256, 0);
  le32(update, 0, 1);
  // The update passed one metric, so the bit of the second slot is gone.
  update[5] = 0x01 | 0x20 | 0x40;
  le32(update, 8, 9);
  text(update, 48, "000     ");
  text(update, 56, "order entry                     ");
  // The end call passes no metrics: the first slot's bit and its value 9 are cleared, while the
  // two fixed entries stay.
  std::vector<uint8_t> stop = update;
  stop[5] = 0x20 | 0x40;
  le32(stop, 8, 0);

  const std::vector<std::string> expected = {
      "init app KELO 0 0 -",
      "getid 7 tx detail 0 344 " + hex(def),
      "start 701 0 256 " + hex(start),
      "update 7012 0 256 " + hex(update),
      "stop 7012 1 0 256 " + hex(stop),
  };
  EXPECT_EQ(log(), expected);
}

// The library path names no file, so the results can only come from the stubs.
TEST_F(BiArt, TracingStubsWithoutALibrary) {
  ksetest::ScopedEnv on("KELO_ART_ENABLE", "1");
  ksetest::ScopedEnv lib("KELO_ARM_LIB", dir.path() + "/no-such-lib.so");
  {
    // The inner scope ends this setting before the next one is made. At 4 the stubs do not trace;
    // at 5 they do.
    ksetest::ScopedEnv trace("KELO_ART_TRACE", "4");
    EXPECT_EQ(call("art.init", {"app", "d", 1}), 0);  // the stub gives -1 without tracing
    EXPECT_EQ(call("art.begin.transaction", {1}), -1);
  }
  ksetest::ScopedEnv trace("KELO_ART_TRACE", "5");
  EXPECT_EQ(call("art.init", {"app", "d", 1}), 1);
  const int32_t cls = call("art.define.transaction.class", {"tx", "d", 1, 1, "n"});
  EXPECT_EQ(static_cast<uint32_t>(cls) >> 16, 0x1002u);  // application 1 << 28, then the counter 2 << 16
  const int32_t handle = call("art.begin.transaction", {cls});
  // The handle keeps the class's bits and adds 3, the number after the 2 in the class id, so an
  // extra call in between could change it.
  EXPECT_EQ(handle, cls | 3);
  EXPECT_EQ(call("art.end.transaction", {handle, 0}), handle);
}

}  // namespace
