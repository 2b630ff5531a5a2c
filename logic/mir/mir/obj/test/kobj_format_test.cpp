// The object format module: flag tables, flag texts, record decoders and
// instruction lengths, checked against the values the format fixes.
#include "logic/mir/mir/obj/kobj_format.h"
#include "logic/mir/mir/obj/kobj_code.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(KobjFlagTable, HoldsTheFixedEntries) {
  ASSERT_EQ(init_object_flags(), 0);
  const ObjectFlagTable& t = object_flag_table();
  EXPECT_EQ(t.count, 238);
  EXPECT_EQ(t.words[0], 0x1u);
  EXPECT_EQ(t.words[1], 0x101u);
  EXPECT_EQ(t.words[2], 0x141u);
  EXPECT_EQ(t.words[3], 0x11u);
  EXPECT_EQ(t.words[190], 0x80u);
  EXPECT_EQ(t.words[237], 0x8101u);
  EXPECT_EQ(t.words[238], 0u);  // unused slots
}

// The compiler's table is the same table in compiler words: mapping each of
// its entries gives the run-time entry of the same index.
TEST(KobjFlagTable, CompilerTableMapsOntoRuntimeTable) {
  const ObjectFlagTable& k = kic_flag_table();
  const ObjectFlagTable& r = object_flag_table();
  ASSERT_EQ(k.count, r.count);
  for (int i = 0; i < k.count; ++i) EXPECT_EQ(map_kic_flags(k.words[i]), r.words[i]) << i;
  // Codes the compiler writes for two words.
  EXPECT_EQ(kobj_flag_index(k, 0x409), 2);
  EXPECT_EQ(kobj_flag_index(k, 0x40009), 237);
  EXPECT_EQ(kobj_flag_index(r, 0x7777777), -1);
}

TEST(KobjFlags, MapKicFlags) {
  struct {
    uint32_t kic, runtime;
  } cases[] = {
      {0x8, 0x100},    {0x40, 0x200},     {0x80, 0x4000},     {0x100, 0x400},   {0x200, 0x80},  {0x400, 0x40},
      {0x800, 0x2000}, {0x40000, 0x8000}, {0x1 | 0x10, 0x11}, {0x1000, 0x1000}, {0x409, 0x141}, {0x4000000, 0x4000000},
  };
  for (const auto& c : cases) EXPECT_EQ(map_kic_flags(c.kic), c.runtime) << std::hex << c.kic;
}

TEST(KobjFlags, PrintFlags) {
  EXPECT_STREQ(print_flags(0), "");
  EXPECT_STREQ(print_flags(0x8015), "LONG|STRING|ARRAY|TABLE|ALLOCATED");
  EXPECT_STREQ(print_flags(0x20011), "LONG|ARRAY|EXT_SYM");
  EXPECT_STREQ(print_flags_kic(0x8000008 | 0x4), "STRING|EXTERN|KIC_REF_ARG");
  EXPECT_STREQ(print_flags_kic(0x800), "KIC_TWO_BYTE|KIC_KEYWORD");
}

TEST(KobjHeader, EncodeDecodeAndExpectedTotal) {
  ObjectHeader h{};
  std::memcpy(h.magic, KOBJ_MAGIC_DLL, 12);
  h.relno = 72;
  h.bytesheader = 182;
  h.options_word = 0xABCD0001;
  h.object_flags_word = 0x12340012;
  h.count_extern = 3;
  h.obj_revision = 1;
  h.fsm = 0x1234;
  for (int i = 0; i < KOBJ_SECTIONS; ++i) h.sections[i] = {uint32_t(200 + i), uint32_t(i), uint16_t(i)};
  h.checksum = 0x01020304;
  uint8_t bytes[KOBJ_HEADER_SIZE];
  kobj_encode_header(h, bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes)), "[_kic_dll_]");
  EXPECT_EQ(bytes[12 + 3], 72);
  ObjectHeader d;
  kobj_decode_header(bytes, &d);
  EXPECT_TRUE(kobj_magic_ok(d));
  EXPECT_EQ(d.options, 1u);  // relno 72: low halves only
  EXPECT_EQ(d.object_flags, 0x12u);
  EXPECT_EQ(d.sections[12].start, 212u);
  EXPECT_EQ(d.sections[12].count, 12);
  EXPECT_EQ(d.expected_total, 0x01020304u + 1 + 2 + 3 + 4);
  // Any magic starting "[_kic_" passes the magic test.
  std::memcpy(bytes, "[_kic_zzzz]", 12);
  kobj_decode_header(bytes, &d);
  EXPECT_TRUE(kobj_magic_ok(d));
  std::memcpy(bytes, "[_kix_obj_]", 12);
  kobj_decode_header(bytes, &d);
  EXPECT_FALSE(kobj_magic_ok(d));
}

TEST(KobjSum, ByteSumMatchesPlainLoop) {
  std::vector<uint8_t> data(100003);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7919 + (i >> 3));
  for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(1023), size_t(1024), size_t(1025), data.size()}) {
    uint32_t plain = 0;
    for (size_t i = 0; i < n; ++i) plain += data[i];
    EXPECT_EQ(kobj_byte_sum(data.data(), n), plain) << n;
  }
  std::vector<uint8_t> ff(5000, 0xFF);
  EXPECT_EQ(kobj_byte_sum(ff.data(), ff.size()), 5000u * 255);
}

// Records in both encodings, each decoded and each of its prefixes refused.
TEST(KobjRecords, SymbolRecords) {
  const ObjectFlagTable& r = object_flag_table();
  const uint8_t string61[] = {uint8_t(kobj_flag_index(r, 0x4)), 80};
  const uint8_t array72[] = {0, 0, 0x08, 0x11, 2, 0x4E, 0x20, 0x00, 0x0A};  // LONG|ARRAY|TWO
  const uint8_t string72_4[] = {0, 0, 0x10, 0x04, 0, 1, 0, 0};              // STRING|FOUR
  const uint8_t ddname72[] = {0, 0, 0x04, 0x0C};                            // DD_NAME|STRING|EXTERN
  const uint8_t ext72[] = {0, 2, 0, 1, 0, 0, 0, 2, 0xAA, 0xBB};
  struct Case {
    const uint8_t* bytes;
    size_t size;
    int relno;
    uint32_t flags;
    int ndims;
    uint32_t dim1, dimn;
    int64_t ext;
  } cases[] = {
      {string61, sizeof string61, 61, 0x4, 1, 80, 80, -1},
      {array72, sizeof array72, 72, 0x11, 2, 10, 20000, -1},
      {string72_4, sizeof string72_4, 72, 0x4, 1, 65536, 65536, -1},
      {ddname72, sizeof ddname72, 72, 0x144, 0, 0, 0, -1},
      {ext72, sizeof ext72, 72, 0x20001, 0, 0, 0, 2},
  };
  for (const Case& c : cases) {
    KobjSymbolRecord rec;
    ASSERT_EQ(kobj_decode_symbol(c.bytes, c.size, c.relno, &rec), int64_t(c.size));
    EXPECT_EQ(rec.flags, c.flags);
    EXPECT_EQ(rec.ndims, c.ndims);
    if (c.ndims) {
      EXPECT_EQ(rec.dims[1], c.dim1);
      EXPECT_EQ(rec.dims[c.ndims], c.dimn);
    }
    EXPECT_EQ(rec.ext_length, c.ext);
    for (size_t n = 0; n < c.size; ++n) {
      std::vector<uint8_t> prefix(c.bytes, c.bytes + n);  // exact size: ASan sees overreads
      EXPECT_EQ(kobj_decode_symbol(prefix.data(), n, c.relno, &rec), -1) << n;
    }
  }
  // A relno-61 index past the built entries decodes to 0.
  const uint8_t beyond[] = {250};
  KobjSymbolRecord rec;
  EXPECT_EQ(kobj_decode_symbol(beyond, 1, 61, &rec), 1);
  EXPECT_EQ(rec.flags, 0u);
}

TEST(KobjRecords, PatchDomainLength) {
  // Width 2 holds 300; width 1 keeps the low byte.
  uint8_t two[] = {0, 0, 0x08, 0x04, 0, 10};  // STRING|TWO
  ASSERT_EQ(patch_symbol_in_core(two, sizeof two, 300, 0, 72), 0);
  EXPECT_EQ(two[4], 1);
  EXPECT_EQ(two[5], 44);
  uint8_t one[] = {0, 0, 0, 0x04, 10};
  ASSERT_EQ(patch_symbol_in_core(one, sizeof one, 300, 0, 72), 0);
  EXPECT_EQ(one[4], 300 & 0xFF);
  // Multibyte marking: relno 72 sets the compiler bit, relno 61 re-indexes.
  ASSERT_EQ(patch_symbol_in_core(one, sizeof one, 20, 1, 72), 0);
  EXPECT_EQ(map_kic_flags(kobj_be32(one)), 0x4004u);
  const ObjectFlagTable& r = object_flag_table();
  uint8_t s61[] = {uint8_t(kobj_flag_index(r, 0x4)), 10};
  ASSERT_EQ(patch_symbol_in_core(s61, sizeof s61, 12, 1, 61), 0);
  EXPECT_EQ(r.words[s61[0]], 0x4004u);
  EXPECT_EQ(s61[1], 12);
  // The dimension count of an array is stepped over: the last dimension
  // (stored first) takes the length.
  uint8_t arr[] = {0, 0, 0, 0x14, 2, 5, 7};  // STRING|ARRAY, dims 7 (dim 1) and 5 (dim 2)
  ASSERT_EQ(patch_symbol_in_core(arr, sizeof arr, 9, 0, 72), 0);
  EXPECT_EQ(arr[5], 9);
  EXPECT_EQ(arr[6], 7);
  EXPECT_EQ(patch_symbol_in_core(arr, 5, 9, 0, 72), -1);  // record cut short
}

TEST(KobjRecords, FunctionRecords) {
  KobjFunctionRecord f;
  const uint8_t local[] = {0, 0, 0x02, 0x00, 0, 0, 0x01, 0x10};  // FUNCTION, offset 0x110
  ASSERT_EQ(read_function_from_core(local, sizeof local, 72, &f), 8);
  EXPECT_EQ(f.flags, 0x80u);
  EXPECT_EQ(f.offset, 0x110u);
  const uint8_t ext[] = {0, 0, 0x02, 0x08, 0xFF, 0xFF, 0x00, 0x03};  // FUNCTION|EXTERN, hint 3
  ASSERT_EQ(read_function_from_core(ext, sizeof ext, 72, &f), 8);
  EXPECT_EQ(f.flags, 0x180u);
  EXPECT_EQ(f.hint, 3);
  for (size_t n = 0; n < sizeof local; ++n) {
    std::vector<uint8_t> prefix(local, local + n);
    EXPECT_EQ(read_function_from_core(prefix.data(), n, 72, &f), -1);
  }
}

// Prototype records: a release-61 word carries the compiler's marks (0x20000
// "declared" is no extended record there); a release-72 extended record is
// stepped over; every prefix of the section is refused.
TEST(KobjRecords, Prototypes) {
  const std::vector<uint8_t> p61 = {0, 2, 'f', 0, 0, 3, 0,    0,    0x00, 0x02, 0x00, 0x01, 1, 1,
                                    0, 2, 'a', 0, 0, 0, 0x01, 0x00, 0x00, 0x01, 0,    0,    0};
  const std::vector<uint8_t> p72 = {0,    2,    'g',  0, 0, 1, 0, 3,    'd',  'x', 0,  0x00,
                                    0x02, 0x00, 0x01, 0, 0, 0, 2, 0xAA, 0xBB, 0,   255};
  struct Seen {
    std::vector<KobjPrototype> protos;
    std::vector<KobjPrototypeArg> args;
  };
  KobjPrototypeCallbacks cb{[](void* u, int, const KobjPrototype& p) {
                              static_cast<Seen*>(u)->protos.push_back(p);
                              return 0;
                            },
                            [](void* u, int, int, const KobjPrototypeArg& a) {
                              static_cast<Seen*>(u)->args.push_back(a);
                              return 0;
                            }};
  Seen seen;
  char why[128];
  ASSERT_EQ(kobj_read_prototypes(p61.data(), p61.size(), 1, 61, 1, cb, &seen, why, sizeof why), 0) << why;
  ASSERT_EQ(seen.protos.size(), 1u);
  EXPECT_STREQ(seen.protos[0].name, "f");
  EXPECT_EQ(seen.protos[0].position, 3);
  EXPECT_EQ(seen.protos[0].domain, nullptr);
  EXPECT_EQ(seen.protos[0].flags, 0x1u);
  EXPECT_EQ(seen.protos[0].ext_length, -1);
  ASSERT_EQ(seen.args.size(), 1u);
  EXPECT_EQ(seen.args[0].raw_flags, 0x01000001u);
  EXPECT_EQ(seen.args[0].flags, 0x1u);
  seen = {};
  ASSERT_EQ(kobj_read_prototypes(p72.data(), p72.size(), 1, 72, 1, cb, &seen, why, sizeof why), 0) << why;
  EXPECT_STREQ(seen.protos[0].domain, "dx");
  EXPECT_EQ(seen.protos[0].ext_length, 2);
  EXPECT_EQ(seen.protos[0].total, 255);
  EXPECT_EQ(seen.protos[0].described, 0);
  for (const auto* bytes : {&p61, &p72}) {
    for (size_t n = 0; n < bytes->size(); ++n) {
      std::vector<uint8_t> prefix(bytes->begin(), bytes->begin() + n);
      Seen ignored;
      EXPECT_EQ(kobj_read_prototypes(prefix.data(), n, 1, bytes == &p61 ? 61 : 72, 1, cb, &ignored, why, sizeof why),
                -1)
          << n;
    }
  }
  // A name without its NUL inside its length is refused.
  std::vector<uint8_t> bad = p61;
  bad[3] = 'x';
  EXPECT_EQ(kobj_read_prototypes(bad.data(), bad.size(), 1, 61, 1, cb, &seen, why, sizeof why), -1);
}

TEST(KobjCode, InstructionTable) {
  EXPECT_STREQ(kobj_itab[0x00].mnemonic, "NOP");
  EXPECT_STREQ(kobj_itab[0x41].mnemonic, "BRA");
  EXPECT_STREQ(kobj_itab[0x5B].mnemonic, "LINE");
  EXPECT_STREQ(kobj_itab[0x76].mnemonic, "RET");
  EXPECT_STREQ(kobj_itab[0x7B].mnemonic, "PUSH_PR");
  EXPECT_EQ(kobj_itab[0x79].size, 7);
  // Branch inverses name each other; F_ and B_ forms name each other.
  for (int op = 0x36; op <= 0x40; ++op) {
    if (kobj_itab[op].related == 0xFF) continue;
    EXPECT_EQ(kobj_itab[kobj_itab[op].related].related, op) << op;
  }
  for (int op = 0x42; op <= 0x4D; ++op) EXPECT_EQ(kobj_itab[kobj_itab[op].short_form].short_form, op);
  for (int op = 0; op < KOBJ_OPCODES; ++op) EXPECT_LT(std::strlen(kobj_itab[op].mnemonic), 10u);
}

TEST(KobjCode, InstructionLengths) {
  struct {
    std::vector<uint8_t> code;
    int64_t length;
  } cases[] = {
      {{0x00}, 1},
      {{0x06, 1, 2, 3, 4}, 5},
      {{0x5B, 0, 0, 0, 1, 0}, 6},
      {{0x75, 0, 0, 0, 12, 1, 0, 0, 0, 0, 0, 5}, 12},
      // CAT_N: n, target kind 1, source kind 3 (2 bytes), kind 4 (1 byte), end 0
      {{0x77, 2, 1, 3, 0, 7, 4, 9, 0}, 9},
      // SWITCH_T: selector kind 1; count kind 7 = 2; D kind 8; B kind 7; S kind 7;
      // key kind 7, target kind 8: two entries of 3 bytes
      {{0x78, 1, 7, 2, 8, 0, 0, 7, 0, 7, 1, 7, 8, 1, 0, 9, 2, 0, 9}, 19},
      {{0x7A}, -1},              // LAST
      {{0x7C}, -1},              // beyond the table
      {{0x06, 1, 2}, -1},        // cut short
      {{0x77, 2, 1, 3, 0}, -1},  // CAT_N without its end
      {{0x78, 1, 7, 2, 8, 0, 0, 7, 0, 7, 1, 7, 8, 1, 0, 9}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(sizeof_instruction(c.code.data(), c.code.size()), c.length);
}

TEST(KobjCode, Trailer) {
  // SUB_TEXT L=8 number 3, body RET, SUB_LINK with 1 argument (by reference), 1 local, 1 external.
  std::vector<uint8_t> code = {0x79, 0, 0, 0, 8, 0, 3, 0x76, 0x75, 0, 0, 0, 16, 1, 0, 1, 0, 1, 0x80, 5, 0, 6, 0, 7};
  KobjTrailer t;
  ASSERT_EQ(kobj_read_trailer(code.data(), code.size(), 0, &t), 0);
  EXPECT_EQ(t.length, 8u);
  EXPECT_EQ(t.number, 3);
  EXPECT_EQ(t.arguments, 1);
  EXPECT_EQ(t.locals, 1);
  EXPECT_EQ(t.externals, 1);
  EXPECT_EQ(kobj_be16(t.refs), 0x8005);
  // Walking the code by instruction lengths lands exactly at the end.
  size_t at = 0;
  while (at < code.size()) {
    int64_t n = sizeof_instruction(code.data() + at, code.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<size_t>(n);
  }
  EXPECT_EQ(at, code.size());
  for (size_t n = 0; n < code.size(); ++n) {
    std::vector<uint8_t> prefix(code.begin(), code.begin() + n);
    EXPECT_EQ(kobj_read_trailer(prefix.data(), n, 0, &t), -1) << n;
  }
  EXPECT_EQ(kobj_read_trailer(code.data(), code.size(), 1, &t), -1);
  code[12] = 14;  // record length disagrees with the counts
  EXPECT_EQ(kobj_read_trailer(code.data(), code.size(), 0, &t), -1);
}

}  // namespace
