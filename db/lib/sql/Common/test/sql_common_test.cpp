// The engine's shared helpers: CRC-32 against a published vector and
// Python's zlib, SQLString's capacity rule and texts, number and pointer
// texts, type names, ShortArray, and SQLProcessor's handler and exit order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include "db/lib/sql/Common/sql_common.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "test/support/kse_test.h"

namespace {

// Checks the shared helpers through their public interface, mostly against fixed expected values.
// The CRC is also compared with zlib by handing blocks to a python3 process through files, so that
// test needs python3 to be installed. Fatal stops and the exit steps run in child processes under
// gtest's death-test macros, which lets the test program itself carry on.
TEST(CalcCrc, PublishedVectorsAndContinuation) {
  EXPECT_EQ(calc_crc(0, "123456789", 9), 0xcbf43926u);
  EXPECT_EQ(calc_crc(0, "", 0), 0u);
  // Continuing from the CRC of a prefix gives the CRC of the whole.
  EXPECT_EQ(calc_crc(calc_crc(0, "12345", 5), "6789", 4), 0xcbf43926u);
  EXPECT_EQ(SQLString("123456789").Hash(), 0xcbf43926u);
}

TEST(CalcCrc, AgreesWithPythonZlibOn1000RandomBlocks) {
  ksetest::TempDir dir;
  std::string blocks;
  std::vector<uint32_t> ours;
  for (uint32_t k = 0; k < 1000; ++k) {
    // Sizes cycle through 0 to 299, so the empty block turns up at k = 0, 300, 600 and 900.
    std::string block = ksetest::random_bytes(k % 300, 1000 + k);
    ours.push_back(calc_crc(0, block.data(), block.size()));
    // Each block is written as its decimal size, a newline and the raw bytes. The size lets the
    // script step over newlines that occur inside the random data.
    blocks += std::to_string(block.size()) + "\n" + block;
  }
  ASSERT_TRUE(ksetest::write_file(dir.file("blocks"), blocks));
  // Prints one unsigned decimal CRC a line, in block order, which the loop at the end reads back.
  std::string script =
      "import sys, zlib\n"
      "d = open(sys.argv[1], 'rb').read(); i = 0\n"
      "while i < len(d):\n"
      "    j = d.index(b'\\n', i); n = int(d[i:j]); b = d[j + 1:j + 1 + n]; i = j + 1 + n\n"
      "    print(zlib.crc32(b))\n";
  ASSERT_TRUE(ksetest::write_file(dir.file("crc.py"), script));
  int status = -1;
  std::string out = ksetest::shell_output("python3 " + dir.file("crc.py") + " " + dir.file("blocks"), &status);
  // Stops here if the script failed, before its output is compared.
  ASSERT_EQ(status, 0);
  std::istringstream lines(out);
  for (size_t k = 0; k < ours.size(); ++k) {
    uint32_t theirs = 0;
    ASSERT_TRUE(lines >> theirs) << "block " << k;
    EXPECT_EQ(ours[k], theirs) << "block " << k;
  }
}

TEST(SQLString, CapacityRule) {
  SQLString empty("");
  EXPECT_EQ(empty.Capacity(), 10);
  SQLString a("");
  a += SQLString("123456789");  // 9 bytes: the buffer stays
  EXPECT_EQ(a.Capacity(), 10);
  SQLString b("");
  b += SQLString("1234567890");  // 10 bytes reach the capacity: new buffer of 20
  EXPECT_EQ(b.Capacity(), 20);
  EXPECT_STREQ(b.GetString(), "1234567890");
  SQLString sum = SQLString("abc") + SQLString("de");
  // 3 + 2 bytes plus 10 spare.
  EXPECT_EQ(sum.Capacity(), 15);
  EXPECT_STREQ(sum.GetString(), "abcde");
  SQLString n(5);
  EXPECT_EQ(n.Capacity(), 15);
  EXPECT_EQ(n.Length(), 0);
  // "x" has a capacity of 11, too small for 18 bytes, so the assignment allocates 18 + 10 = 28.
  SQLString small("x");
  small = SQLString("a much longer text");
  EXPECT_EQ(small.Capacity(), 28);
  EXPECT_STREQ(small.GetString(), "a much longer text");
  // The 4 resulting bytes fit the capacity of 12, so this covers appending a text to itself
  // without a new buffer.
  SQLString self("ab");
  self += self;
  EXPECT_STREQ(self.GetString(), "abab");
}

TEST(SQLString, BytesEqualityAndPrint) {
  // The explicit length is needed: the constructor without one stops at the first zero byte and
  // would give "a".
  SQLString withNul("a\0b", 3, SQLString::Internal);
  EXPECT_EQ(withNul.Length(), 3);
  EXPECT_EQ(withNul == SQLString("a\0b", 3, SQLString::Internal), True);
  EXPECT_EQ(withNul == SQLString("a"), False);
  EXPECT_EQ(SQLString("abc") == SQLString("abd"), False);
  char out[8];
  // Filling with a non-zero byte makes a missing terminator show up in the comparisons below.
  std::memset(out, 'z', sizeof out);
  SQLString("hello").Print(out, 1);
  EXPECT_STREQ(out, "");
  SQLString("hello").Print(out, 4);
  EXPECT_STREQ(out, "hel");
  SQLString("hi").Print(out, 8);
  EXPECT_STREQ(out, "hi");
}

TEST(Helpers, NumberPointerAndTypeTexts) {
  struct {
    int64_t value;
    const char* text;
  } cases[] = {{0, "0"}, {-5, "-5"}, {INT64_MAX, "9223372036854775807"}, {INT64_MIN, "-9223372036854775808"}};
  for (auto& c : cases) EXPECT_STREQ(bs8_to_ascii(c.value), c.text);
  // Written as a subtraction because 2147483648 does not fit an int.
  EXPECT_STREQ(long_to_ascii(-2147483647 - 1), "-2147483648");
  // The expected text assumes 8-byte little-endian pointers.
  EXPECT_STREQ(ptr_to_ascii(reinterpret_cast<const void*>(uintptr_t{0x12345678})), "7856341200000000");
  struct {
    SQLType type;
    const char* name;
  } names[] = {{SQL_INTEGER, "INTEGER"}, {SQL_STRING, "STRING"},       {SQL_REAL, "REAL"},
               {SQL_DATE, "DATE"},       {SQL_TIMESTAMP, "TIMESTAMP"}, {SQL_INTERVAL_DAYS, "INTERVAL DAYS"},
               {SQL_INTERVAL_SECONDS, "INTERVAL SECONDS"}};
  for (auto& n : names) EXPECT_STREQ(SQLGetTypeName(n.type), n.name);
  // SQL_ARRAY is a declared type but has no name, so it takes the fatal path just as SQL_UNDEFINED
  // does.
  EXPECT_DEATH(SQLGetTypeName(SQL_ARRAY), "Internal error:\nUnexpected type 128");
  EXPECT_DEATH(SQLGetTypeName(SQL_UNDEFINED), "Unexpected type 0");
}

TEST(ShortArray, EqualityAndHashOverElementBytes) {
  // d holds the first two elements of a, so only the count tells them apart.
  int16_t x[] = {1, 2, 3}, y[] = {1, 2, 4};
  ShortArray a(3, x), b(3, x), c(3, y), d(2, x);
  EXPECT_EQ(a.Equal(b), True);
  EXPECT_EQ(a.Equal(c), False);
  EXPECT_EQ(a.Equal(d), False);
  // The expected bytes are the little-endian form of 1, 2, 3; the length is passed because the
  // literal contains zeros.
  EXPECT_EQ(a.Hash(), calc_crc(0, "\x01\x00\x02\x00\x03\x00", 6));
  ShortArray copy(a);
  EXPECT_EQ(copy.Equal(a), True);
}

TEST(SQLProcessor, OutOfMemoryHandler) {
  // The handler is already in place, since the static SQLProcessor installed it before the tests
  // began.
  std::new_handler handler = std::get_new_handler();
  ASSERT_NE(handler, nullptr);
  kdb_errno = 0;
  testing::internal::CaptureStderr();
  // Calling the handler directly avoids having to exhaust memory.
  EXPECT_THROW(handler(), std::bad_alloc);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(kdb_errno, 501);
  EXPECT_NE(err.find("Out of memory!"), std::string::npos) << err;
  EXPECT_STREQ(SQLProcessor::NoMoreMemory().GetString(), "No more memory");
  kdb_errno = 0;
}

// The steps write to stderr because that is the stream EXPECT_EXIT matches.
void step_schema() { std::fputs("schema ", stderr); }
void step_statement() { std::fputs("statements ", stderr); }
void step_wire() { std::fputs("wire ", stderr); }
void step_roles() { std::fputs("roles\n", stderr); }

TEST(SQLProcessor, ExitStepsRunInOrder) {
  // The block runs in a child process, so the registered steps do not stay behind in the test
  // program. std::exit destroys static objects, and ~SQLProcessor then runs the steps; the single
  // expected line proves their order.
  EXPECT_EXIT(
      {
        // Registered out of order: the order at exit is fixed.
        SQLProcessor::SetExitStep(SQLProcessor::Roles, step_roles);
        SQLProcessor::SetExitStep(SQLProcessor::SchemaCache, step_schema);
        SQLProcessor::SetExitStep(SQLProcessor::WireClient, step_wire);
        SQLProcessor::SetExitStep(SQLProcessor::StatementCache, step_statement);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "schema statements wire roles");
}

}  // namespace
