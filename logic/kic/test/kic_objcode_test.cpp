// Object entry coding: the writing primitives and their sums, the relno-61
// flag tables of the compiler and of the loader against their own rule
// tables, and symbol entries read back by the object format's decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "general/lib/al_1/stream/al_stream.h"
#include "logic/kic/kic_objcode.h"
#include "logic/kic/test/kic_test_util.h"
#include "logic/mir/mir/obj/kobj_format.h"

namespace {

// Collects what a writer puts into a memory stream.
struct Sink {
  // Opened with the Sink and closed by its destructor, so a Sink must outlive every write made
  // through it.
  AlStream* s = sopenVariableByteArray("w", 64, 0);
  ~Sink() { sclose(s); }
  // Flushes first so that buffered output is counted, then copies the data so the result does not
  // depend on the stream. Output accumulates: a later call also returns the bytes of earlier
  // writes. A failed property query yields an empty vector.
  std::vector<uint8_t> bytes() {
    sflush(s);
    void* data = nullptr;
    int32_t length = 0;
    if (getByteArrayProperties(s, &data, &length) != 0) return {};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + length);
  }
};

TEST(KicObjcode, PrimitivesReturnTheirByteSums) {
  Sink out;
  // Only the low byte is written and summed, so 0x1ff counts as 0xff.
  EXPECT_EQ(write_obj_char(out.s, 0x1ff), 0xff);
  EXPECT_EQ(write_obj_short(out.s, 0x1234), 0x46);
  EXPECT_EQ(write_obj_long(out.s, 0xfe000102u), 0xfe + 0x00 + 0x01 + 0x02);
  // Both string writers emit the same bytes with a closing zero, but the sums differ: 0xE9 counts
  // as 233 here and as -23 in the signed variant.
  EXPECT_EQ(write_obj_string(out.s, "A\xE9"), 65 + 233);
  EXPECT_EQ(write_obj_string_signed(out.s, "A\xE9"), 65 - 23);
  EXPECT_EQ(write_obj_block(out.s, "\x80\x01", 2), 0x81);
  std::vector<uint8_t> expect = {0xff, 0x12, 0x34, 0xfe, 0x00, 0x01, 0x02, 'A', 0xE9, 0, 'A', 0xE9, 0, 0x80, 0x01};
  EXPECT_EQ(out.bytes(), expect);
}

// With a zero, c is appended as a new entry. Otherwise every entry holding all bits of a yields a
// further entry with c added, unless b is nonzero and the entry already holds all bits of b.
struct Rule {
  uint32_t a, b, c;
};

// The table built from a rule list as the rules are written down, apart
// from the object format's code.
std::vector<uint32_t> build(const std::vector<Rule>& rules) {
  std::vector<uint32_t> t;
  for (const Rule& r : rules) {
    if (r.a == 0) {
      t.push_back(r.c);
      continue;
    }
    // The size is fixed before the loop so that entries appended by this rule are not extended by
    // it again.
    size_t present = t.size();
    for (size_t i = 0; i < present; ++i) {
      uint32_t d = t[i];
      if ((d & r.a) != r.a) continue;
      if (r.b && (d & r.b) == r.b) continue;
      uint32_t w = d | r.c;
      if (r.b) {
        bool seen = false;
        for (size_t j = 0; j + 1 < t.size(); ++j) seen |= t[j] == w;
        // A repeat ends the whole rule, not just this entry. In the compiler's list, 0x4 and 0x24
        // both become 0x34 under {0x4, 0, 0x30}; when the second 0x34 gives 0x1034 again, {0x10,
        // 0x810, 0x1000} stops. Skipping only the repeat would change the count of 238.
        if (seen) break;
      }
      t.push_back(w);
    }
  }
  return t;
}

TEST(KicObjcode, CompilerFlagTableMatchesItsRules) {
  const std::vector<Rule> compiler = {
      {0, 0, 0x1},      {0, 0, 0x9},   {0, 0, 0x409},         {0x1, 0, 0x10},       {0, 0, 0x2},
      {0, 0, 0xa},      {0, 0, 0x40a}, {0x2, 0, 0x10},        {0x10, 0, 0x40},      {0x10, 0, 0x800},
      {0x10, 0, 0x100}, {0, 0, 0x4},   {0x4, 0, 0x100},       {0x4, 0, 0x8},        {0x4, 0, 0x20},
      {0x4, 0, 0x40},   {0, 0, 0x42c}, {0x4, 0, 0x30},        {0x4, 0, 0x800},      {0x4, 0, 0x80},
      {0, 0, 0x200},    {0, 0, 0x208}, {0x10, 0x810, 0x1000}, {0x4, 0x804, 0x1000}, {0, 0, 0x40009}};
  std::vector<uint32_t> mine = build(compiler);
  const ObjectFlagTable& t = kic_flag_table();
  // Both counts are asserted before the loop indexes the two tables. At 238 entries, every index
  // fits the single byte that relno 61 entries use.
  ASSERT_EQ(t.count, 238);
  ASSERT_EQ(mine.size(), 238u);
  for (int i = 0; i < t.count; ++i) EXPECT_EQ(t.words[i], mine[i]) << i;
  EXPECT_EQ(kobj_flag_index(t, 0x409), 2);
  EXPECT_EQ(kobj_flag_index(t, 0x40009), 237);
}

TEST(KicObjcode, LoaderFlagTableMatchesItsRulesAndAgreesIndexByIndex) {
  // The rules run parallel to the compiler's, with other bit values: 0x8 there is 0x100 here and
  // 0x400 is 0x40, so 0x409 and 0x141 both land at index 2. Order matters, because an entry's
  // position is its code.
  const std::vector<Rule> runtime = {
      {0, 0, 0x1},      {0, 0, 0x101}, {0, 0, 0x141},          {0x1, 0, 0x10},        {0, 0, 0x2},
      {0, 0, 0x102},    {0, 0, 0x142}, {0x2, 0, 0x10},         {0x10, 0, 0x200},      {0x10, 0, 0x2000},
      {0x10, 0, 0x400}, {0, 0, 0x4},   {0x4, 0, 0x400},        {0x4, 0, 0x100},       {0x4, 0, 0x20},
      {0x4, 0, 0x200},  {0, 0, 0x164}, {0x4, 0, 0x30},         {0x4, 0, 0x2000},      {0x4, 0, 0x4000},
      {0, 0, 0x80},     {0, 0, 0x180}, {0x10, 0x2010, 0x1000}, {0x4, 0x2004, 0x1000}, {0, 0, 0x8101}};
  std::vector<uint32_t> theirs = build(runtime);
  const ObjectFlagTable& rt = object_flag_table();
  const ObjectFlagTable& kt = kic_flag_table();
  ASSERT_EQ(rt.count, 238);
  for (int i = 0; i < rt.count; ++i) {
    EXPECT_EQ(rt.words[i], theirs[i]) << i;
    // An index written from the compiler's table must select the equivalent word in the loader's
    // table, so the mapping is checked at each position.
    EXPECT_EQ(map_kic_flags(kt.words[i]), rt.words[i]) << i;
  }
  EXPECT_EQ(rt.words[0], 0x1u);
  EXPECT_EQ(rt.words[1], 0x101u);
  EXPECT_EQ(rt.words[2], 0x141u);
  EXPECT_EQ(rt.words[3], 0x11u);
  // The rules before {0, 0, 0x80} produce 54 entries without bit 0x4 and 136 with it, which puts
  // this one at 190.
  EXPECT_EQ(rt.words[190], 0x80u);
  EXPECT_EQ(rt.words[237], 0x8101u);
}

kic_symbol symbol(uint32_t flags, std::vector<int32_t> dims, bool domain = false) {
  // Static, because the returned symbol keeps a pointer to it after this function ends.
  static const KicDomain some{"d", 6, 80, nullptr};
  kic_symbol s{};
  s.name = "v";
  s.flags = flags;
  s.dim_count = static_cast<uint16_t>(dims.size());
  for (size_t i = 0; i < dims.size(); ++i) s.dims[i] = dims[i];
  s.domain = domain ? &some : nullptr;
  return s;
}

TEST(KicObjcode, SymbolEntries) {
  struct Case {
    kic_symbol s;
    // In these cases 72 writes the flags as a four-byte word, high byte first, while 61 writes one
    // byte, the index of the flags in the compiler's table.
    int relno;
    std::vector<uint8_t> bytes;
    const char* what;
  } cases[] = {
      {symbol(KIC_STRING, {300}), 72, {0, 0, 0x08, 0x04, 0x01, 0x2c}, "string 300: 16 bits"},
      {symbol(KIC_STRING, {80}, true), 72, {0, 0, 0x08, 0x04, 0x00, 0x50}, "domain string: 16 bits"},
      {symbol(KIC_STRING, {80}), 72, {0, 0, 0x00, 0x04, 0x50}, "string 80: one byte"},
      {symbol(KIC_STRING, {70000}), 72, {0, 0, 0x10, 0x04, 0, 1, 0x11, 0x70}, "string above 0xffff"},
      {symbol(KIC_LONG | KIC_ARRAY, {10, 20000}),
       72,
       {0, 0, 0x08, 0x11, 2, 0x4e, 0x20, 0, 10},
       "array: last dimension first"},
      {symbol(KIC_STRING | KIC_ARRAY, {20, 3, 4}),
       72,
       {0, 0, 0, 0x14, 3, 20, 4, 3},
       "string array: length first, then last to second"},
      {symbol(KIC_LONG | KIC_EXTERN | KIC_DD_NAME, {}), 61, {2}, "relno 61: 0x409 is byte 2"},
      {symbol(0x40009, {}), 61, {237}, "relno 61: 0x40009 is byte 237"},
      {symbol(KIC_DD_NAME | KIC_LONG, {}), 72, {0, 0, 0x04, 0x01}, "dictionary name: flags only"},
      {symbol(KIC_EXT_SYM | KIC_LONG, {}), 72, {0, 2, 0, 1, 0, 0, 0, 2, 'v', 0}, "extended: name"},
  };
  for (Case& c : cases) {
    Sink out;
    int32_t sum = write_symbol_entry(out.s, &c.s, c.relno);
    std::vector<uint8_t> bytes = out.bytes();
    EXPECT_EQ(bytes, c.bytes) << c.what;
    // The expected sum is recomputed from the captured bytes as unsigned values, so the returned
    // sum must cover flags and dimensions alike.
    int32_t expect = 0;
    for (uint8_t b : bytes) expect += b;
    EXPECT_EQ(sum, expect) << c.what;
    // Extended entries also carry the name and are not read back through the decoder here.
    if (c.s.flags & KIC_EXT_SYM) continue;
    KobjSymbolRecord rec;
    // The decoder must consume exactly the bytes written; a wrong dimension width would show up as
    // a different length.
    ASSERT_EQ(kobj_decode_symbol(bytes.data(), bytes.size(), c.relno, &rec), static_cast<int64_t>(bytes.size()))
        << c.what;
  }
}

TEST(KicObjcode, UncodableFlagsFail) {
  Sink out;
  // These flags combine to 7. No rule joins the type bits 1, 2 and 4 in one entry, so relno 61 has
  // no index for them and the writer returns -1 instead of a sum.
  kic_symbol s = symbol(KIC_LONG | KIC_DOUBLE | KIC_STRING, {});
  testing::internal::CaptureStderr();
  EXPECT_EQ(write_symbol_entry(out.s, &s, 61), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "flag 00000000007\n");
  // The largest dimension decides the width flag: up to 255 gives 0, up to 0xffff gives 0x800, and
  // anything above gives 0x1000. Each temporary vector lives until its whole check ends, so the
  // pointer stays valid during the call.
  EXPECT_EQ(dimension_width(std::vector<int32_t>{1, 255}.data(), 2), 0u);
  EXPECT_EQ(dimension_width(std::vector<int32_t>{256, 0xffff}.data(), 2), 0x800u);
  EXPECT_EQ(dimension_width(std::vector<int32_t>{1, 0x10000}.data(), 2), 0x1000u);
}

TEST(KicObjcode, FunctionEntries) {
  Sink out;
  kictest::Compiler compiler;
  kic_symbol f = symbol(KIC_FUNCTION, {});
  f.offset = 0x123;
  EXPECT_EQ(write_symbol_entry(out.s, &f, 72), 2 + 1 + 0x23);
  kic_symbol g = symbol(KIC_FUNCTION | KIC_EXTERN, {});
  KicDll* dll = add_dll_list("a");
  // Adding a first makes b the second library, and the entry for g then ends in the number 2.
  dll = add_dll_list("b");
  g.dll = dll;
  // For relno 61 the flags 0x208 shrink to their table index, 191, so the sum is 191 + 2.
  EXPECT_EQ(write_symbol_entry(out.s, &g, 61), kobj_flag_index(kic_flag_table(), 0x208) + 2);
  // Both entries went to the same Sink: eight bytes for f, being flags and offset 0x123, then five
  // for g, being the index byte and a four-byte library number.
  std::vector<uint8_t> expect = {
      0, 0, 2, 0, 0, 0, 1, 0x23, static_cast<uint8_t>(kobj_flag_index(kic_flag_table(), 0x208)), 0, 0, 0, 2};
  EXPECT_EQ(out.bytes(), expect);
}

}  // namespace
