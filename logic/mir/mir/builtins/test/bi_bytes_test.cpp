// Byte store and load forms: the byte orders against values worked out by
// hand and against Python's struct module as an independent reference.
#include "logic/mir/mir/builtins/bi_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

namespace {

// Shorts and longs are stored high byte first, and the second argument of a load reverses that. A
// short keeps only the low 16 bits, so 0x12345 is stored as 23 45.
TEST(BiBytes, CasesOfTheByteForms) {
  uint8_t b[8] = {};
  bytes_store_short(b, 0x12345);
  EXPECT_EQ(b[0], 0x23);
  EXPECT_EQ(b[1], 0x45);
  const uint8_t fffe[] = {0xFF, 0xFE};
  EXPECT_EQ(bytes_load_short(fffe, false), -2);
  // Swapped, FF FE reads as 0xFEFF, which is 65279 - 65536 = -257.
  EXPECT_EQ(bytes_load_short(fffe, true), -257);
  const uint8_t l256[] = {0x00, 0x00, 0x01, 0x00};
  EXPECT_EQ(bytes_load_long(l256, false), 256);
  // Reversed, the bytes are 00 01 00 00, that is 0x10000.
  EXPECT_EQ(bytes_load_long(l256, true), 65536);
  bytes_store_long(b, INT32_MIN);
  EXPECT_EQ(bytes_load_long(b, false), INT32_MIN);
  bytes_store_double(b, 1.0);
  EXPECT_EQ(bytes_load_double(b, false), 1.0);
  uint8_t reversed[8];
  for (int i = 0; i < 8; ++i) reversed[i] = b[7 - i];
  const double swapped = bytes_load_double(b, true);
  // Compares bit patterns, since the swapped bytes are not meant to make a familiar number.
  EXPECT_EQ(std::memcmp(&swapped, reversed, 8), 0);
  bytes_store_float(b, 0.1);
  // 0.1 is rounded to float when stored, so the value loaded equals 0.1f widened and not the
  // double 0.1.
  EXPECT_EQ(bytes_load_float(b, false), static_cast<double>(0.1f));
}

// The same values packed by Python's struct module.
TEST(BiBytes, AgreesWithPythonStruct) {
  // The formats show that the orders differ by type: '>' for the short and the long, '<' for the
  // float and the double.
  ksetest::RunResult r =
      ksetest::run_program({"python3", "-c",
                            "import struct,sys;"
                            "sys.stdout.write(struct.pack('>h',-12345).hex()+struct.pack('>i',-19088744).hex()"
                            "+struct.pack('<f',3.5).hex()+struct.pack('<d',-2.75e100).hex())"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 2 + 4 + 4 + 8 bytes. The offsets below have to follow the order of the pack calls, as both
  // sides are compared as one hex text.
  uint8_t b[18];
  bytes_store_short(b, -12345);
  bytes_store_long(b + 2, -19088744);
  bytes_store_float(b + 6, 3.5);
  bytes_store_double(b + 10, -2.75e100);
  EXPECT_EQ(ksetest::hex(b, sizeof b), r.out);
  EXPECT_EQ(bytes_load_short(b, false), -12345);
  EXPECT_EQ(bytes_load_long(b + 2, false), -19088744);
  // 3.5 has an exact float form, so it comes back unchanged, unlike the 0.1 above.
  EXPECT_EQ(bytes_load_float(b + 6, false), 3.5);
  EXPECT_EQ(bytes_load_double(b + 10, false), -2.75e100);
}

// The built-ins called as the instruction loop calls them, on text
// variables used as buffers.
class BiBytesCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : bytes_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  }
  // Copies without a length check, so the bytes must fit the variable. Bytes beyond those given
  // keep their old values.
  void set(Symbol* buffer, std::initializer_list<uint8_t> bytes) {
    std::memcpy(buffer->v.p, std::data(bytes), bytes.size());
  }
  kvmtest::Machine m;
};

TEST_F(BiBytesCalls, StoresAndLoads) {
  Symbol* b = m.string_var("b", 8);
  m.call("store.short", {0x12345, b});
  EXPECT_EQ(static_cast<uint8_t>(b->v.p[0]), 0x23);
  EXPECT_EQ(static_cast<uint8_t>(b->v.p[1]), 0x45);
  set(b, {0xFF, 0xFE});
  EXPECT_EQ(m.lval(m.call("load.short", {b})), -2);
  EXPECT_EQ(m.lval(m.call("load.short", {b, 1})), -257);
  EXPECT_EQ(m.lval(m.call("load.short", {b, 2})), -2);  // only 1 swaps
  set(b, {0x00, 0x00, 0x01, 0x00});
  EXPECT_EQ(m.lval(m.call("load.long", {b})), 256);
  EXPECT_EQ(m.lval(m.call("load.long", {b, 1})), 65536);
  set(b, {0xFF});
  // load.byte has no sign: FF gives 255, whereas load.short turns FF FE into -2.
  EXPECT_EQ(m.lval(m.call("load.byte", {b})), 255);
  m.call("store.byte", {0x1234, b});
  EXPECT_EQ(static_cast<uint8_t>(b->v.p[0]), 0x34);
  m.call("store.long", {-2, b});
  EXPECT_EQ(m.lval(m.call("load.long", {b})), -2);
  m.call("store.double", {1.0, b});
  EXPECT_EQ(m.dval(m.call("load.double", {b})), 1.0);
  EXPECT_EQ(m.dval(m.call("load.double", {b, 1})), bytes_load_double(reinterpret_cast<uint8_t*>(b->v.p), true));
  m.call("store.float", {0.5, b});
  EXPECT_EQ(m.dval(m.call("load.float", {b})), 0.5);
  // Covers the calls above in one check, since reports accumulate until they are cleared.
  EXPECT_TRUE(m.errors.empty());
}

// A buffer shorter than the value: a run-time error, and no byte beyond it
// is touched.
TEST_F(BiBytesCalls, ShortBufferIsRefused) {
  Symbol* small = m.string_var("small", 3, "abc");
  // The value's bytes are the letters "ABCD", so even a partly done store would show in "abc".
  m.call("store.long", {0x41424344, small});
  // Has to stop the test on failure, because front() on an empty list is undefined.
  ASSERT_FALSE(m.errors.empty());
  EXPECT_EQ(m.errors.front(), "store.long: the buffer 'small' holds 3 bytes, 4 needed");
  EXPECT_EQ(m.sval(small), "abc");
  // Without this the error of the store would satisfy the last check even if the load reported
  // none.
  m.clear_reports();
  EXPECT_EQ(m.lval(m.call("load.double", {small})), 0);
  EXPECT_FALSE(m.errors.empty());
}

}  // namespace
