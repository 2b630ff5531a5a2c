// Token strings: growth, the item layout against Python's struct, byte-order
// conversion both ways against strings Python writes and reads, patching,
// the trace, and refusal of malformed received strings.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/NetWork/sql_tokenstring.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "general/lib/al_1/num/al_number.h"
#include "test/support/kse_test.h"

namespace {

// Drives SQLTokenString through its append, read, patch, convert and trace calls and compares the
// raw bytes, which bytes_of copies out with their length because they contain NULs. append_sample
// and read_sample form a pair: one writes a fixed sequence of items, the other reads the same
// sequence back, so their order has to match. A Python script written to a temporary directory
// acts as the independent peer for byte order. The last test covers SQLTokenStringSpares, which
// hands out strings for reuse.
std::string bytes_of(const SQLTokenString& t) {
  const char* p;
  int32_t n;
  t.GetString(&p, &n);
  return std::string(p, static_cast<size_t>(n));
}

TEST(SQLTokenString, GrowthRule) {
  struct {
    int32_t from;
    std::vector<int32_t> next;
  } chains[] = {{20, {62, 116, 185, 275, 391}}, {1000, {1334, 1768, 2332}}, {10000, {13034, 16978}}};
  for (auto& c : chains) {
    int32_t cap = c.from;
    for (int32_t want : c.next) {
      // Asking for one byte more than the present capacity forces a single growth step, so the
      // chain shows successive capacities.
      cap = SQLTokenString::GrownCapacity(cap, 1);
      EXPECT_EQ(cap, want);
    }
  }
  // The rule repeats until the needed bytes fit.
  EXPECT_EQ(SQLTokenString::GrownCapacity(20, 100), 185);
  // From 0 it terminates.
  EXPECT_GT(SQLTokenString::GrownCapacity(0, 3), 3);
  // INT32_MAX - 10 plus 20 does not fit an int32_t; the rule has to throw rather than wrap to a
  // negative capacity.
  EXPECT_THROW(SQLTokenString::GrownCapacity(INT32_MAX - 10, 20), std::bad_alloc);

  SQLTokenString t(20);
  // A token takes 3 bytes, a type byte and a 2-byte code, so six fill 18 of the 20 bytes without
  // growth.
  for (int k = 0; k < 6; ++k) t.AppendToken(SQLNWTNull);
  EXPECT_EQ(t.Capacity(), 20);
  t.AppendToken(SQLNWTNull);  // the 7th: 21 bytes
  EXPECT_EQ(t.Capacity(), 62);
  EXPECT_EQ(t.Length(), 21);

  SQLTokenString empty("", 0);  // a received empty block
  EXPECT_EQ(empty.Capacity(), 0);
  EXPECT_EQ(empty.AtEnd(), True);
  // Appending has to work from a capacity of 0. The read offset is still 0, so the item just
  // written is the next one read.
  empty.AppendBs4(5);
  EXPECT_EQ(empty.GetBs4(), 5);
  SQLTokenString zero(0);
  std::string big(1000, 'x');
  zero.AppendMemory(big.data(), 1000);
  // One type byte, a 2-byte length and 1000 bytes of data.
  EXPECT_EQ(zero.Length(), 1003);
}

TEST(SQLTokenString, ItemLayout) {
  SQLTokenString t(20);
  t.AppendMemory("", 0);
  // The explicit length 3 is needed: built from the literal alone, the expected string would end
  // at its first NUL.
  EXPECT_EQ(bytes_of(t), std::string("\x06\x00\x00", 3));
  t.Reset();
  t.AppendBs8(int64_t{0x1122334455667788});
  // The low byte 0x88 follows the type byte 4 directly: values are stored little-endian and
  // without alignment padding.
  EXPECT_EQ(bytes_of(t), std::string("\x04\x88\x77\x66\x55\x44\x33\x22\x11", 9));
  t.Reset();
  for (SQLType type : {SQL_STRING, SQL_INTEGER, SQL_REAL, SQL_DATE, SQL_TIMESTAMP, SQL_INTERVAL_DAYS,
                       SQL_INTERVAL_SECONDS})
    t.AppendType(type);
  // The seven types were appended in the order of their codes, 101 to 107. Peeking leaves the read
  // offset alone, while GetToken moves it by the 3 bytes of a token.
  for (int code = 101; code <= 107; ++code) {
    int32_t before = t.GetReadOffset();
    EXPECT_EQ(t.PeekToken(), code);
    EXPECT_EQ(t.GetToken(), code);
    EXPECT_EQ(t.GetReadOffset(), before + 3);
  }
  // Rewinding lets the same bytes be read a second time, now mapped back from token codes to SQL
  // types.
  t.SetReadOffset(0);
  for (SQLType type : {SQL_STRING, SQL_INTEGER, SQL_REAL, SQL_DATE, SQL_TIMESTAMP, SQL_INTERVAL_DAYS,
                       SQL_INTERVAL_SECONDS})
    EXPECT_EQ(t.GetType(), type);
  EXPECT_EQ(t.AtEnd(), True);
  // A type without a token code ends the process instead of throwing. The death test runs the call
  // in a child process, so t is unchanged here.
  EXPECT_DEATH(t.AppendType(SQL_ARRAY), "Unexpected type 128");
}

// Covers the item types 1 to 7, with negative values and an empty memory item among them. A change
// here has to be repeated in kSampleItems, in read_sample and in the list inside the Python
// script.
void append_sample(SQLTokenString& t) {
  t.AppendBs1(-5);
  t.AppendBs2(-300);
  t.AppendBs4(-70000);
  t.AppendBs8(-(int64_t{1} << 40) - 3);
  t.AppendDouble(3.25);
  t.AppendMemory("hello", 5);
  t.AppendMemory("", 0);
  t.AppendToken(SQLNWTTypeString);
  t.AppendToken(SQLNWTPacketForStmt);
  t.AppendBs4(INT32_MAX);
  t.AppendDouble(-1.5e-300);
}

// The sample as Python's decoder prints it, one item a line.
const char* kSampleItems =
    "1 -5\n2 -300\n3 -70000\n4 -1099511627779\n5 3.25\n6 68656c6c6f\n6 \n7 101\n7 1\n3 2147483647\n5 -1.5e-300\n";

// Takes a const string, yet the reads advance its offset. The string must stand at its first item
// on entry, and the final check proves that the items used up exactly its length.
void read_sample(const SQLTokenString& t) {
  EXPECT_EQ(t.GetBs1(), -5);
  EXPECT_EQ(t.GetBs2(), -300);
  EXPECT_EQ(t.GetBs4(), -70000);
  EXPECT_EQ(t.GetBs8(), -(int64_t{1} << 40) - 3);
  EXPECT_EQ(t.GetDouble(), 3.25);
  const char* p;
  int16_t n;
  t.GetMemory(&p, &n);
  EXPECT_EQ(std::string(p, static_cast<size_t>(n)), "hello");
  t.GetMemory(&p, &n);
  EXPECT_EQ(n, 0);
  // The same kind of item as the token read next, but GetType translates its code 101 into
  // SQL_STRING.
  EXPECT_EQ(t.GetType(), SQL_STRING);
  EXPECT_EQ(t.GetToken(), SQLNWTPacketForStmt);
  EXPECT_EQ(t.GetBs4(), INT32_MAX);
  EXPECT_EQ(t.GetDouble(), -1.5e-300);
  EXPECT_EQ(t.AtEnd(), True);
}

// Python decodes our little-endian string and our string converted for a
// big-endian peer, and writes the sample big-endian for us to convert.
TEST(SQLTokenString, ByteOrderAgainstPythonStruct) {
  ksetest::TempDir dir;
  SQLTokenString le(20);
  append_sample(le);
  ASSERT_TRUE(ksetest::write_file(dir.file("le.bin"), bytes_of(le)));
  SQLTokenString to_send(20);
  append_sample(to_send);
  // The direction matters for memory items: in a string to send, the length is readable before its
  // bytes are swapped; in a received one, only afterwards. Taking the wrong one would misplace the
  // items that follow.
  to_send.ConvertDataFormat(True, AL_FLT_IEEE_LE, AL_FLT_IEEE_BE, SQLTokenString::ToSend);
  ASSERT_TRUE(ksetest::write_file(dir.file("swapped.bin"), bytes_of(to_send)));
  // The '<' and '>' prefixes make struct use standard sizes without padding, which is the packed
  // layout tested here. Memory items are printed as hex, so the empty one gives "6 " with a
  // trailing space, as in kSampleItems.
  std::string script = R"(import struct, sys
d = sys.argv[1]
def decode(data, e):
    out, i = [], 0
    sizes = {1: 'b', 2: 'h', 3: 'i', 4: 'q', 5: 'd', 7: 'h'}
    while i < len(data):
        t = data[i]; i += 1
        if t == 6:
            (n,) = struct.unpack_from(e + 'h', data, i); i += 2
            out.append('6 ' + data[i:i + n].hex()); i += n
        else:
            f = e + sizes[t]
            (v,) = struct.unpack_from(f, data, i); i += struct.calcsize(f)
            out.append('%d %r' % (t, v))
    return ''.join(x + '\n' for x in out)
sys.stdout.write(decode(open(d + '/le.bin', 'rb').read(), '<'))
sys.stdout.write('--\n')
sys.stdout.write(decode(open(d + '/swapped.bin', 'rb').read(), '>'))
be = b''
for t, v in [(1, -5), (2, -300), (3, -70000), (4, -(1 << 40) - 3), (5, 3.25), (6, b'hello'), (6, b''),
             (7, 101), (7, 1), (3, 2147483647), (5, -1.5e-300)]:
    if t == 6:
        be += bytes([6]) + struct.pack('>h', len(v)) + v
    else:
        be += bytes([t]) + struct.pack('>' + {1: 'b', 2: 'h', 3: 'i', 4: 'q', 5: 'd', 7: 'h'}[t], v)
open(d + '/be.bin', 'wb').write(be)
)";
  ASSERT_TRUE(ksetest::write_file(dir.file("items.py"), script));
  // Starts as a failure, so a status that is not filled in cannot pass for success.
  int status = -1;
  std::string out = ksetest::shell_output("python3 " + dir.file("items.py") + " " + dir.path(), &status);
  ASSERT_EQ(status, 0);
  // Both files have to decode to the same items, the first read as little-endian and the second as
  // big-endian.
  EXPECT_EQ(out, std::string(kSampleItems) + "--\n" + kSampleItems);

  std::string be = ksetest::read_file(dir.file("be.bin"));
  SQLTokenString received(be.data(), static_cast<int32_t>(be.size()));
  received.ConvertDataFormat(True, AL_FLT_IEEE_BE, AL_FLT_IEEE_LE, SQLTokenString::Received);
  read_sample(received);
  // Stronger than reading the values back: the converted bytes equal those of a string built here.
  EXPECT_EQ(bytes_of(received), bytes_of(le));
}

TEST(SQLTokenString, ConvertWithoutChangesAndRoundTrip) {
  SQLTokenString t(20), same(20);
  append_sample(t);
  append_sample(same);
  // Without swapping and with equal float formats the conversion has to leave the bytes as they
  // are.
  t.ConvertDataFormat(False, AL_FLT_IEEE_LE, AL_FLT_IEEE_LE, SQLTokenString::Received);
  EXPECT_EQ(bytes_of(t), bytes_of(same));
  // Swapped for sending, then swapped back as received: the original.
  t.ConvertDataFormat(True, AL_FLT_IEEE_LE, AL_FLT_IEEE_BE, SQLTokenString::ToSend);
  // Makes sure the first conversion did change the bytes; otherwise the round trip would prove
  // nothing.
  EXPECT_NE(bytes_of(t), bytes_of(same));
  t.ConvertDataFormat(True, AL_FLT_IEEE_BE, AL_FLT_IEEE_LE, SQLTokenString::Received);
  EXPECT_EQ(bytes_of(t), bytes_of(same));
  // Reads from the first item, so the conversions must have left the read offset at 0.
  read_sample(t);
}

TEST(SQLTokenString, PatchingAndWholeStrings) {
  SQLTokenString placeholder(20), direct(20);
  placeholder.AppendToken(SQLNWTPacketExec);
  // The offset of the type byte of the next item, here 3, and not of its value. PutBs4 and PutBs2
  // take such item offsets.
  int32_t at = placeholder.Length();
  placeholder.AppendBs4(0);
  placeholder.AppendBs2(0);
  placeholder.PutBs4(123456, at);
  // The 4-byte item occupies 5 bytes with its type byte, so the 2-byte item starts at 3 + 5 = 8.
  placeholder.PutBs2(-2, at + 5);
  direct.AppendToken(SQLNWTPacketExec);
  direct.AppendBs4(123456);
  direct.AppendBs2(-2);
  EXPECT_EQ(bytes_of(placeholder), bytes_of(direct));
  EXPECT_EQ(placeholder.Length(), direct.Length());

  SQLTokenString a(20), b(20);
  a.AppendBs1(1);
  b.AppendBs1(2);
  b.AppendBs1(3);
  a.AppendTokenString(b);
  EXPECT_EQ(bytes_of(a), std::string("\x01\x01\x01\x02\x01\x03", 6));
  // Moves the read offset to 2, so that the prepend below has an offset it could have shifted.
  a.GetBs1();
  a.PrependTokenString(b);
  EXPECT_EQ(bytes_of(a), std::string("\x01\x02\x01\x03\x01\x01\x01\x02\x01\x03", 10));
  // The offset keeps its number, not its item: before the prepend it stood at the item with value
  // 2, now it stands at b's item with value 3.
  EXPECT_EQ(a.GetReadOffset(), 2);  // not adjusted
  a.Truncate(4);
  EXPECT_EQ(a.Length(), 4);
  SQLTokenString self(2);
  self.AppendBs1(7);  // fills its 2 bytes: the copies below grow it
  // Source and target share one buffer, which has to grow from 2 to 4 bytes here and to 8 in the
  // prepend. The source bytes must survive being moved.
  self.AppendTokenString(self);
  self.PrependTokenString(self);
  EXPECT_EQ(bytes_of(self), std::string("\x01\x07\x01\x07\x01\x07\x01\x07", 8));
  std::string big(100, 'z');
  a.SetString(big.data(), 100);
  EXPECT_EQ(a.Length(), 100);
  EXPECT_GE(a.Capacity(), 100);
  // SetString replaces the bytes but keeps the read offset; a caller who wants to read from the
  // start has to set it.
  EXPECT_EQ(a.GetReadOffset(), 2);
  a.Reset();
  EXPECT_EQ(a.AtEnd(), True);
  // At the end there is no current item, and 0 stands for that instead of an error.
  EXPECT_EQ(a.TypeCurrent(), 0);
}

TEST(SQLTokenString, MemoryItemLimit) {
  SQLTokenString t(20);
  std::string max(32767, 'm');
  t.AppendMemory(max.data(), 32767);
  // The length field is a signed 16-bit number, so 32767 is the largest item: 1 + 2 + 32767 bytes.
  EXPECT_EQ(t.Length(), 32770);
  std::string over(32768, 'o');
  try {
    t.AppendMemory(over.data(), 32768);
    FAIL() << "a memory item of 32768 bytes was written";
  } catch (const SQLException& e) {
    EXPECT_STREQ(e.GetSQLState(), "22001");
    EXPECT_EQ(e.GetKDBError(), 307);
  }
  // The refusal comes before anything is written: no stray type byte or length is left behind, and
  // the first item can still be read.
  EXPECT_EQ(t.Length(), 32770);
  const char* p;
  int16_t n;
  t.GetMemory(&p, &n);
  EXPECT_EQ(n, 32767);
}

TEST(SQLTokenString, MalformedReceivedStrings) {
  // Pairs received bytes with a read that has to refuse them. The byte strings carry explicit
  // lengths because several contain NULs.
  struct {
    const char* name;
    std::string bytes;
    void (*read)(const SQLTokenString&);
  } cases[] = {
      {"bs4 cut short", std::string("\x03\x01\x02", 3), [](const SQLTokenString& t) { t.GetBs4(); }},
      {"wrong type byte", std::string("\x02\x01\x02", 3), [](const SQLTokenString& t) { t.GetBs4(); }},
      {"read at the end", std::string("\x01\x01", 2), [](const SQLTokenString& t) { t.GetBs1(), t.GetBs1(); }},
      {"memory longer than the rest", std::string("\x06\x10\x00" "abc", 6),
       [](const SQLTokenString& t) {
         // The length bytes 10 00 say 16, but only 3 bytes follow.
         const char* p;
         int16_t n;
         t.GetMemory(&p, &n);
       }},
      {"negative memory length", std::string("\x06\xff\xff", 3),
       [](const SQLTokenString& t) {
         // The length bytes ff ff are -1 as a signed 16-bit number; a check against the remaining
         // bytes alone would let it through.
         const char* p;
         int16_t n;
         t.GetMemory(&p, &n);
       }},
      {"not a type token", std::string("\x07\x28\x00", 3), [](const SQLTokenString& t) { t.GetType(); }},
      {"token cut short", std::string("\x07\x28", 2), [](const SQLTokenString& t) { t.PeekToken(); }},
      {"empty", std::string(), [](const SQLTokenString& t) { t.GetDouble(); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SQLTokenString t(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    try {
      c.read(t);
      // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const SQLException& e) {
      EXPECT_STREQ(e.GetSQLState(), "QP999");
      EXPECT_NE(std::string(e.GetMessageText()).find("Malformed token string"), std::string::npos);
    }
    // A refused read must not leave the offset beyond the end.
    EXPECT_LE(t.GetReadOffset(), t.Length());
  }
  // An unknown type byte 9, an 8-byte value with 2 bytes left, and a big-endian length of 5 with 2
  // bytes left. The literal is split before "ab" because a and b are hex digits and would be taken
  // into the \x05 escape.
  for (std::string bad : {std::string("\x09\x00", 2), std::string("\x04\x01\x02", 3),
                          std::string("\x06\x00\x05" "ab", 5)}) {
    SQLTokenString t(bad.data(), static_cast<int32_t>(bad.size()));
    EXPECT_THROW(t.ConvertDataFormat(True, AL_FLT_IEEE_BE, AL_FLT_IEEE_LE, SQLTokenString::Received),
                 SQLException);
  }
}

TEST(SQLTokenString, Trace) {
  sql_dbc_fixture::reset();
  // The resource has to be set before SQLLoggerInitLogFlags, which takes the trace flags from it.
  sql_dbc_fixture::set_resource("kelo_sql_trace", "128");
  SQLLoggerInitLogFlags();
  SQLTokenString t(20);
  t.AppendBs1(1);
  t.AppendMemory("ab", 2);
  t.AppendToken(SQLNWTPacketForStmt);
  // A token code without a name: the trace prints the number and a line end, then goes on with the
  // next item.
  t.AppendToken(110);
  t.AppendDouble(0.5);
  t.AppendBs8(-1);
  testing::internal::CaptureStderr();
  t.Log();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SQLNWTbs1 1 SQLNWTmemory 2 97 98 SQLNWTtoken SQLNWTPacketForStmt SQLNWTtoken Unimplemented "
            "Log(SQLNWTToken) 110\nSQLNWTdouble 0.500000 SQLNWTbs8 -1 \n");
  // After the unknown type byte 9 the trace skips that one byte and resumes, so the bytes 01 05
  // come out as a 1-byte item with value 5.
  std::string odd("\x09\x01\x05", 3);
  SQLTokenString u(odd.data(), 3);
  testing::internal::CaptureStderr();
  u.Log();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unimplemented Log(SQLNWTTokenType) 9\nSQLNWTbs1 5 \n");
  // Clears the resource and loads the flags again. This shows that Log prints nothing when tracing
  // is off, and keeps the trace out of later tests.
  sql_dbc_fixture::reset();
  SQLLoggerInitLogFlags();
  testing::internal::CaptureStderr();
  t.Log();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A spare string comes back holding exactly the new bytes, read from their
// start and bounded by them: nothing of the longer string it held before
// can be read. A large string is not kept.
TEST(SQLTokenStringSpares, ReusedStringsHoldOnlyTheirNewBytes) {
  SQLTokenStringSpares spares;
  SQLTokenString first(20);
  first.AppendBs4(7);
  first.AppendBs4(8);
  const std::string long_bytes = bytes_of(first);
  // Kept for comparing addresses; it is not dereferenced after the holder has gone.
  const SQLTokenString* kept = nullptr;
  {
    // The holder gives the string back at the end of this block, which is what makes it available
    // to the next Hold.
    const SQLTokenStringSpares::Held held = spares.Hold(long_bytes.data(), static_cast<int32_t>(long_bytes.size()));
    EXPECT_EQ(held->GetBs4(), 7);
    kept = &*held;
  }
  SQLTokenString second(20);
  second.AppendBs4(9);
  const std::string short_bytes = bytes_of(second);
  {
    const SQLTokenStringSpares::Held held = spares.Hold(short_bytes.data(), static_cast<int32_t>(short_bytes.size()));
    EXPECT_EQ(&*held, kept) << "the spare is used again";
    EXPECT_EQ(bytes_of(*held), short_bytes);
    EXPECT_EQ(held->GetBs4(), 9);
    EXPECT_TRUE(held->AtEnd());
    // The first string was 10 bytes long and this one is 5. A read bounded by the old length could
    // still find the item with value 8.
    EXPECT_THROW(held->GetBs4(), SQLException) << "the old second value is out of reach";
  }
  // A string above 64 KiB goes; one taken while another is held is a string
  // of its own.
  const std::string big(70000, 'x');
  const SQLTokenString* big_one = nullptr;
  {
    const SQLTokenStringSpares::Held held = spares.Hold(big.data(), static_cast<int32_t>(big.size()));
    // Taken while the large string is still held, so the two must not share a buffer.
    const SQLTokenStringSpares::Held inner = spares.Hold(short_bytes.data(), static_cast<int32_t>(short_bytes.size()));
    EXPECT_NE(&*held, &*inner);
    EXPECT_EQ(bytes_of(*inner), short_bytes);
    big_one = &*held;
  }
  std::vector<std::unique_ptr<SQLTokenString>> taken;
  // Two strings came back from the block above, so two are taken and kept together: whichever
  // order spares are handed out in, the large one would show up. The 5 is the length of
  // short_bytes.
  for (int i = 0; i < 2; ++i) taken.push_back(spares.Take(short_bytes.data(), 5));
  EXPECT_NE(taken[0].get(), big_one);
  EXPECT_NE(taken[1].get(), big_one);
  EXPECT_LT(taken[0]->Capacity(), 65536);
  EXPECT_LT(taken[1]->Capacity(), 65536);
}

}  // namespace
