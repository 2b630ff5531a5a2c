// File-name checksums against an independent Fletcher-16 and the object part
// of object paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/text/al_sum.h"
#include "test/support/kse_test.h"

namespace {

TEST(Checksum, KnownValues) {
  EXPECT_EQ(fsum16("\x01\x02", 2), 0x0403);
  EXPECT_EQ(fsum16("", 0), 0);
  EXPECT_EQ(fsum16("abcde", 5), 0xC8F0);  // published Fletcher-16 vectors
  EXPECT_EQ(fsum16("abcdef", 6), 0x2057);
  EXPECT_EQ(fsum16("abcdefgh", 8), 0x0627);
}

TEST(Checksum, AgreesWithPythonOnRandomInputs) {
  std::mt19937 rng(12345);
  ksetest::TempDir dir("al_sum");
  std::vector<uint16_t> ours;
  std::string list;
  const size_t lengths[] = {1, 7, 255, 256, 4099, 70000};
  for (size_t i = 0; i < std::size(lengths); ++i) {
    std::vector<unsigned char> data(lengths[i]);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    ours.push_back(fsum16(data.data(), static_cast<int32_t>(data.size())));
    std::string path = dir.file("fsum_" + std::to_string(i));
    ASSERT_TRUE(ksetest::write_file(path, std::string(data.begin(), data.end())));
    list += " " + path;
  }
  std::string cmd =
      "python3 -c 'import sys\n"
      "for p in sys.argv[1:]:\n"
      "  a=b=0\n"
      "  for x in open(p,\"rb\").read():\n"
      "    a=(a+x)%255; b=(b+a)%255\n"
      "  print(b*256+a)'" +
      list;
  std::istringstream peer(ksetest::shell_output(cmd));
  for (uint16_t expected : ours) {
    unsigned value = 0;
    ASSERT_TRUE(peer >> value);
    EXPECT_EQ(value, expected);
  }
}

TEST(Checksum, SecondSumIsKeptIn32Bits) {
  // 0xFE followed by zeros keeps the first sum at 254, so 20 MB push the
  // second sum past 2^32, where it wraps (and then differs from a sum
  // reduced at every step).
  std::vector<unsigned char> data(20000000, 0);
  data[0] = 0xFE;
  uint64_t a = 0, b = 0;
  for (unsigned char x : data) {
    a = (a + x) % 255;
    b += a;
  }
  ASSERT_GT(b, UINT32_MAX);
  uint32_t expected = static_cast<uint32_t>(a + 256 * ((b & 0xFFFFFFFFu) % 255));
  EXPECT_EQ(fsum16(data.data(), static_cast<int32_t>(data.size())), expected);
  EXPECT_NE(expected, a + 256 * (b % 255));
}

TEST(Checksum, ObjectPartOfNames) {
  struct Case {
    const char* path;
    const char* part;  // null: no object part
  } cases[] = {
      {"/kse/obj/oapplx/oplxname", "oapplx"},    // directory chars 4-6 = file chars 2-4
      {"/kse/obj/oapplxy/oplxname", "oapplxy"},  // seven characters also count
      {"c:\\kse\\oapplx/oplxname", "oapplx"},    // a backslash before the directory
      {"/kse/obj/oapplx/qplxname", "qplxname"},  // first characters differ
      {"/kse/obj/oappl/oplxname", "oplxname"},   // five characters are too short
      {"/kse/obj/file.txt", "file.txt"},        {"plain", nullptr},
  };
  for (const Case& c : cases) {
    const char* part = nullptr;
    int32_t length = 0;
    bool found = fname_objectpart(c.path, &part, &length);
    ASSERT_EQ(found, c.part != nullptr) << c.path;
    if (found) {
      EXPECT_EQ(std::string(part, length), c.part) << c.path;
    }
    std::string summed = c.part ? c.part : c.path;
    EXPECT_EQ(fname_sum(c.path), fsum16(summed.data(), static_cast<int32_t>(summed.size()))) << c.path;
  }
}

TEST(Checksum, ObjectNameRecord) {
  const FnameObject* o = fname_getobjectname("/kse/obj/oapplx/oplxname");
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->code, "appl");
  EXPECT_EQ(o->kind, 'x');
  EXPECT_STREQ(o->name, "name");
  std::string long_name = "/k/oapplx/oplx" + std::string(60, 'n');
  o = fname_getobjectname(long_name.c_str());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(std::string(o->name), std::string(44, 'n'));
  EXPECT_EQ(fname_getobjectname("/kse/obj/oapplxy/oplxname"), nullptr);  // file part 8 behind
  EXPECT_EQ(fname_getobjectname("/kse/obj/file.txt"), nullptr);
  EXPECT_EQ(fname_getobjectname("/kse/obj/xapplx/xplxname"), nullptr);
}

}  // namespace
