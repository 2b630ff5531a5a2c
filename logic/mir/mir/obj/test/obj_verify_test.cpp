// The check of an object's code at load: the peer object "verify72" uses
// every kind of operand once (symbols by u8 and u16, a string, a real, two
// built-ins, a function by number and by distance, branches of three widths,
// LINE, CAT_N and SWITCH_T); each damage below, made with the checksum
// repaired, is refused with error type 3 and says where, and random damage
// to the code never gets past the loader unchecked.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/obj_int.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/obj/test/obj_peer.h"

namespace obj_verify_test {

namespace {

using objtest::Reports;

const char kPath[] = "/x/otstab/otab1100";

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The object with the checksum made right again.
std::string repaired(std::string data) {
  ObjectHeader h;
  kobj_decode_header(bytes_of(data), &h);
  kobj_read_extension(bytes_of(data), data.size(), &h);
  const uint8_t* b = bytes_of(data);
  kobj_put32(reinterpret_cast<uint8_t*>(data.data()) + KOBJ_OFFSET_CHECKSUM,
             kobj_file_sum(b, h) - kobj_byte_sum(b + KOBJ_OFFSET_CHECKSUM, 4));
  return data;
}

size_t code_start(const std::string& data) {
  ObjectHeader h;
  kobj_decode_header(bytes_of(data), &h);
  return h.sections[KOBJ_SEC_CODE].start;
}

oic* load(const std::string& data, KobjError* e, const char* path = kPath) {
  return object_from_bytes("otstab1100", path, bytes_of(data), data.size(), e, 1, 0);
}

// "loaded", or the message and the detail of the refusal.
std::string verdict_of(const std::string& data) {
  KobjError e;
  oic* o = load(data, &e);
  const std::string text = o != nullptr ? "loaded" : std::string(e.text) + " / " + e.detail;
  kobj_forget_all();
  return text;
}

constexpr size_t kDefaultVerdictMemory = size_t{32} << 20;

class ObjVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    kobj_set_domain_lookup(objtest::fixture_domains);
    kobj_int::remember_verdicts(0);
    kobj_int::remember_verdicts(kDefaultVerdictMemory);
  }
  void TearDown() override {
    kobj_forget_all();
    kobj_set_domain_lookup(nullptr);
    kobj_int::remember_verdicts(kDefaultVerdictMemory);
  }
  Reports reports;
};

TEST_F(ObjVerify, GoodCodeLoads) {
  for (const char* name : {"verify72", "verify_link_entry", "small72", "dll72"}) {
    KobjError e;
    oic* o = load(objtest::fixture(name), &e, std::string(name) == "dll72" ? "/x/odllab/olab1100" : kPath);
    EXPECT_NE(o, nullptr) << name << ": " << e.text << " " << e.detail;
    kobj_forget_all();
  }
  // The SUB_LINK entry behind the functions is where a call may go.
  KobjError e;
  oic* o = load(objtest::fixture("verify_link_entry"), &e);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->nlink_entries, 1);
  EXPECT_EQ(o->link_entries[0], 113u);
}

// Code offsets of verify72 (function 0 "main" at 0, its body from 7;
// function 1 "other" at 92, its body at 99: PUSH_B g, POP):
//   7 PUSH_B a  9 PUSH_B g  11 MOVE  12 PUSH s  15 PUSHS_B "hello"  17 MOVE
//   18 PUSHFP_B 0  20 POP  21 XY_MOV_B a g  24 PUSH_B a  26 F_TBEQ 31
//   28 JSR_0_B strip$  30 POP  31 PUSH_B a  33 JSR_B len 1  36 POP
//   37 S_JSR_0P 1  40 F_JSR_0P other  43 BRA 47  46 NOP  47 LINE 1 "world"
//   53 CAT_N 1 (s) ("hello")  60 SWITCH_T a, 2 entries (1 -> 31, 2 -> 47)
//   77 RET  78 trailer (locals a, s)
TEST_F(ObjVerify, EachDamagedOperandIsRefused) {
  const std::string good = objtest::fixture("verify72");
  ASSERT_FALSE(good.empty());
  const size_t code = code_start(good);
  const struct {
    uint32_t at;
    std::vector<uint8_t> bytes;
    const char* detail;
  } cases[] = {
      {8, {255}, "code offset 7: symbol 255 out of bounds (3 symbols)"},
      {13, {0, 3}, "code offset 12: symbol 3 out of bounds (3 symbols)"},
      {23, {7}, "code offset 21: symbol 7 out of bounds (3 symbols)"},
      {100, {0}, "code offset 99: symbol 0 is not one of its function's"},
      {16, {15}, "code offset 15: string constant 15 out of bounds"},
      {16, {3}, "code offset 15: string constant 3 out of bounds"},
      {50, {0, 1, 0}, "code offset 47: string constant 256 out of bounds"},
      {19, {1}, "code offset 18: real constant 1 out of bounds"},
      {29, {2}, "code offset 28: built-in 2 out of bounds"},
      {34, {9}, "code offset 33: built-in 9 out of bounds"},
      {38, {0, 5}, "code offset 37: function 5 out of bounds"},
      {41, {0, 0x34}, "code offset 40: call of code offset 93, no function"},
      {41, {0x7f, 0xff}, "code offset 40: call of code offset 32808, no function"},
      {27, {5}, "code offset 26: branch to code offset 32, no instruction of its function"},
      {27, {255}, "code offset 26: branch to code offset 282, no instruction of its function"},
      {44, {0, 4}, "code offset 43: branch to code offset 48, no instruction of its function"},
      {44, {0, 0x37}, "code offset 43: branch to code offset 99, no instruction of its function"},
      {44, {0xff, 0xc0}, "code offset 43: branch to code offset -20, no instruction of its function"},
      {56, {9}, "code offset 53: symbol 9 out of bounds (3 symbols)"},
      {58, {200}, "code offset 53: string constant 200 out of bounds"},
      {62, {200}, "code offset 60: symbol 200 out of bounds (3 symbols)"},
      {63, {4}, "code offset 60: case table number kind 4"},
      {71, {13}, "code offset 60: case table key kind 13"},
      {74, {0x1d}, "code offset 60: branch to code offset 32, no instruction of its function"},
      {64, {0x40}, "code offset 60: instruction SWITCH_T does not decode"},
      {20, {0x79}, "code offset 20: function inside the function at 0"},
      {77, {0x14}, "code offset 78: the function goes on into its trailer"},
      {5, {0, 1}, "code offset 0: function that the function table does not hold"},
  };
  for (const auto& c : cases) {
    std::string bad = good;
    for (size_t i = 0; i < c.bytes.size(); ++i) bad[code + c.at + i] = static_cast<char>(c.bytes[i]);
    reports.clear();
    KobjError e;
    EXPECT_EQ(load(repaired(bad), &e), nullptr) << c.detail;
    EXPECT_EQ(e.code, KOBJ_E_RECORDS) << c.detail << ": " << e.text;
    EXPECT_EQ(std::string(e.detail), c.detail);
    EXPECT_EQ(std::string(e.text), std::string("Illegal object '") + kPath + "' (error type 3)");
  }
}

TEST_F(ObjVerify, CodeThatRunsOffItsEndIsRefused) {
  KobjError e;
  EXPECT_EQ(load(objtest::fixture("verify_off_end"), &e), nullptr);
  EXPECT_EQ(std::string(e.detail), "code offset 113: the code runs off its end");
}

// The symbol stack, walked over each function's blocks from its entry with
// nothing of its own on the stack: damage to verify72 that takes more
// values than the function has pushed (MOVE on an empty stack, a call or
// an EQ21 short of values, CAT_N reading above the top), brings two paths
// together with different depths, or makes a loop grow the stack each
// round. Each refused with error type 3, saying where.
TEST_F(ObjVerify, StackDepthFaultsAreRefused) {
  const std::string good = objtest::fixture("verify72");
  const size_t code = code_start(good);
  const struct {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> damage;
    const char* detail;
  } cases[] = {
      {{{7, {0, 0, 0, 0}}}, "code offset 11: MOVE needs 2, the symbol stack holds 0"},
      // in "other", which branches nowhere: POP with nothing pushed
      {{{99, {0, 0}}}, "code offset 101: POP needs 1, the symbol stack holds 0"},
      {{{35, {2}}}, "code offset 33: JSR_B needs 2, the symbol stack holds 1"},
      {{{26, {OP_F_EQ21}}}, "code offset 26: F_EQ21 needs 2, the symbol stack holds 1"},
      {{{55, {KIND_NEXT}}}, "code offset 53: CAT_N reaches outside the symbol stack, which holds 0"},
      // the result of strip$ left behind where F_TBEQ's branch comes in
      {{{30, {OP_NOP}}}, "code offset 31: paths meet with 0 and 1 on the symbol stack"},
      // PUSHBYTE 5 instead of S_JSR_0P, and BRA back to it
      {{{37, {OP_PUSHBYTE, 5, OP_NOP}}, {44, {0xff, 0xf9}}},
       "code offset 37: paths meet with 0 and 1 on the symbol stack"},
  };
  for (const auto& c : cases) {
    std::string bad = good;
    for (const auto& [at, bytes] : c.damage)
      for (size_t i = 0; i < bytes.size(); ++i) bad[code + at + i] = static_cast<char>(bytes[i]);
    EXPECT_EQ(verdict_of(repaired(bad)), std::string("Illegal object '") + kPath + "' (error type 3) / " + c.detail);
  }
}

// POFF and POES take one value per dimension of their variable's record
// (a string's characters are its last dimension; POES the length too), a
// dictionary field's from its flags as the machine makes it. verify_depth
// pushes what each needs: POFF s, POES s, POFF sa, POES sa, POFF la, POFF
// of the text array field; one push fewer is refused.
TEST_F(ObjVerify, ElementsTakeOneValuePerDimension) {
  const std::string good = objtest::fixture("verify_depth");
  ASSERT_EQ(verdict_of(good), "loaded");
  const size_t code = code_start(good);
  const struct {
    uint32_t push;
    const char* detail;
  } cases[] = {
      {7, "code offset 9: POFF needs 1, the symbol stack holds 0"},
      {13, "code offset 17: POES needs 2, the symbol stack holds 1"},
      {21, "code offset 25: POFF needs 2, the symbol stack holds 1"},
      {29, "code offset 35: POES needs 3, the symbol stack holds 2"},
      {39, "code offset 43: POFF needs 2, the symbol stack holds 1"},
      {47, "code offset 51: POFF needs 2, the symbol stack holds 1"},
  };
  for (const auto& c : cases) {
    std::string bad = good;
    ASSERT_EQ(bad[code + c.push], static_cast<char>(OP_PUSH_B)) << c.detail;
    bad[code + c.push] = bad[code + c.push + 1] = static_cast<char>(OP_NOP);
    EXPECT_EQ(verdict_of(repaired(bad)), std::string("Illegal object '") + kPath + "' (error type 3) / " + c.detail);
  }
}

// A function's deepest point is kept in its record, also when the image's
// verdict is remembered; an image passed with the depth check off is not
// remembered as one that passed.
TEST_F(ObjVerify, TheDeepestPointIsKeptAndOnlyCheckedImagesAreRemembered) {
  for (const char* name : {"verify72", "verify_depth"}) {
    const std::string image = objtest::fixture(name);
    for (int load_number = 0; load_number < 2; ++load_number) {
      KobjError e;
      oic* o = load(image, &e);
      ASSERT_NE(o, nullptr) << name << ": " << e.text << " " << e.detail;
      if (std::string(name) == "verify72") {
        EXPECT_EQ(o->functions[0].max_depth, 2u) << "load " << load_number;  // PUSH_B a, PUSH_B g
        EXPECT_EQ(o->functions[1].max_depth, 1u) << "load " << load_number;
      } else {
        // (3 before POES sa, but it reads an element of a dictionary field,
        // whose shape comes with its link: no deepest point is promised)
        EXPECT_EQ(o->functions[0].max_depth, UINT32_MAX) << "load " << load_number;
      }
      kobj_forget_all();
    }
  }
  std::string bad = objtest::fixture("verify72");
  for (int i = 0; i < 4; ++i) bad[code_start(bad) + 7 + i] = static_cast<char>(OP_NOP);
  bad = repaired(bad);
  kobj_check_stack_depths_for_test(0);
  const std::string unchecked = verdict_of(bad);
  kobj_check_stack_depths_for_test(1);
  EXPECT_EQ(unchecked, "loaded");
  EXPECT_EQ(verdict_of(bad), std::string("Illegal object '") + kPath +
                                 "' (error type 3) / code offset 11: MOVE needs 2, the symbol stack holds 0");
}

// Random damage to the code with the checksum repaired: an object that
// still loads decodes whole, with operands inside their tables (checked
// again here with the shared decoder, independently of the verifier's walk).
TEST_F(ObjVerify, RandomCodeDamageLoadsOnlyWhenItDecodes) {
  const std::string good = objtest::fixture("verify72");
  const size_t code = code_start(good);
  std::mt19937 rng(55);
  int loaded = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string bad = good;
    const int changes = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < changes; ++k) bad[code + rng() % 113] = static_cast<char>(rng());
    KobjError e;
    oic* o = load(repaired(bad), &e);
    if (o == nullptr) {
      ASSERT_TRUE(e.code == KOBJ_E_RECORDS) << e.text;
      continue;
    }
    ++loaded;
    const uint8_t* c = bytes_of(bad) + code;
    for (size_t at = 0; at < 113;) {
      const int64_t n = c[at] >= OP_LAST ? 1 : sizeof_instruction(c + at, 113 - at);
      ASSERT_GT(n, 0) << "round " << round << " at " << at;
      at += static_cast<size_t>(n);
    }
    kobj_forget_all();
  }
  EXPECT_GT(loaded, 0);  // damage to values and NOPs stays harmless
}

// The two functions of the object lie next to each other, so their bodies
// are walked together: random damage gets the same verdict and the same
// detail as when they are walked one after the other.
TEST_F(ObjVerify, RandomDamageHasTheSameVerdictWithFunctionsWalkedInPairs) {
  const std::string good = objtest::fixture("verify72");
  const size_t code = code_start(good);
  std::mt19937 rng(58);
  int loaded = 0, refused = 0;
  // Every image walked: none remembered from the walk before.
  kobj_int::remember_verdicts(0);
  auto verdict = [&](const std::string& data, bool pairs) {
    kobj_int::verify_in_pairs(pairs);
    const std::string text = verdict_of(data);
    kobj_int::verify_in_pairs(true);
    return text;
  };
  for (int round = 0; round < 6000; ++round) {
    std::string bad = good;
    const int changes = 1 + static_cast<int>(rng() % 2);
    for (int k = 0; k < changes; ++k) bad[code + rng() % 113] = static_cast<char>(rng());
    bad = repaired(bad);
    const std::string paired = verdict(bad, true);
    ASSERT_EQ(paired, verdict(bad, false)) << "round " << round;
    (paired == "loaded" ? loaded : refused) += 1;
  }
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 3000);
}

// A passed image is remembered whole, and only the same bytes skip the walk:
// damage that keeps the size and the byte sum (two code bytes swapped, one
// raised and the other lowered by as much), with the good image remembered
// and again with the damaged one seen before, gets the verdict and detail of
// a walk with nothing remembered.
TEST_F(ObjVerify, OnlyTheSameBytesHaveTheirVerdictRemembered) {
  const std::string good = objtest::fixture("verify72");
  const size_t code = code_start(good);
  ASSERT_EQ(verdict_of(good), "loaded");
  std::mt19937 rng(61);
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bad = good;
    const size_t a = code + rng() % 113, b = code + rng() % 113;
    if (round % 2 == 0) {
      std::swap(bad[a], bad[b]);
    } else {
      const int d = 1 + static_cast<int>(rng() % 8);
      bad[a] = static_cast<char>(static_cast<uint8_t>(bad[a]) + d);
      bad[b] = static_cast<char>(static_cast<uint8_t>(bad[b]) - d);
    }
    kobj_int::remember_verdicts(0);
    const std::string walked = verdict_of(bad);
    kobj_int::remember_verdicts(kDefaultVerdictMemory);
    ASSERT_EQ(verdict_of(good), "loaded");
    ASSERT_EQ(verdict_of(bad), walked) << "round " << round;
    ASSERT_EQ(verdict_of(bad), walked) << "round " << round << ", seen before";
    refused += walked != "loaded";
  }
  EXPECT_GT(refused, 1000);
}

// What the walk found comes back with a remembered verdict (the SUB_LINK
// entry outside the functions), and an object refused for its domains after
// the code passed is refused again; a budget smaller than the image keeps
// nothing, and the image is walked (and refused) anew.
TEST_F(ObjVerify, ARememberedVerdictGivesWhatTheWalkFound) {
  const std::string linked = objtest::fixture("verify_link_entry");
  for (int load_number = 0; load_number < 3; ++load_number) {
    KobjError e;
    oic* o = load(linked, &e);
    ASSERT_NE(o, nullptr) << "load " << load_number;
    ASSERT_EQ(o->nlink_entries, 1);
    EXPECT_EQ(o->link_entries[0], 113u);
    kobj_forget_all();
  }
  const std::string unknown = objtest::fixture("unknown_domain");
  for (int load_number = 0; load_number < 2; ++load_number) {
    KobjError e;
    EXPECT_EQ(load(unknown, &e), nullptr);
    EXPECT_EQ(e.code, KOBJ_E_DOMAIN) << "load " << load_number << ": " << e.text;
    EXPECT_EQ(std::string(e.text), "Unknown program domain 'dunknown'");
  }
  const std::string good = objtest::fixture("verify72");
  kobj_int::remember_verdicts(good.size() - 1);
  ASSERT_EQ(verdict_of(good), "loaded");
  std::string bad = good;
  bad[code_start(good) + 8] = static_cast<char>(255);
  EXPECT_EQ(verdict_of(repaired(bad)), std::string("Illegal object '") + kPath +
                                           "' (error type 3) / code offset 7: symbol 255 out of bounds (3 symbols)");
}

}  // namespace

}  // namespace obj_verify_test
