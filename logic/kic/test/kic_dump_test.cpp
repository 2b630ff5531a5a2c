// The instruction listing of a compilation: code the generator emitted,
// listed from the compiler's own tables (locals named with their function),
// the listing file's head, and the round trip of the parser tests' golden
// sequences through the parser, the generator and the listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_dump.h"
#include "logic/kic/kic_stmt.h"
#include "logic/kic/test/kic_parse_util.h"
#include "logic/kic/test/kic_test_util.h"
#include "logic/mir/mir/obj/kobj_code.h"

namespace {

std::string read_all(FILE* f) {
  // C requires a flush or repositioning between writing and reading the same stream. Rewinding
  // also makes the text start at its first byte.
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

// The listing reads the compiler's own symbols and code section, so these tests compile first and
// then list. Buffer, statement state and scope are global and are reset for each test.
class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    kic_state.options = KIC_OPT_OBJECT;
    allocate_code_buffer();
    reset_statements();
  }
  void TearDown() override {
    release_code_buffer();
    reset_statements();
    // The scope points to a symbol of this test's compilation and must not be carried into the
    // next one.
    kic_state.current_scope = nullptr;
  }
  kictest::Compiler compiler_;
};

// f(long a, string &b) { l = l + 1; g = a; } as the generator emits it.
TEST_F(Listing, CompiledFunction) {
  kic_symbol* f = new_symbol(nullptr, "f", KIC_FUNCTION, KIC_FUNCTION_NAME, 0, 0, 0, 1);
  number_function(f);
  // The body's names are looked up from this scope, and the listing later shows f's arguments and
  // locals with the prefix f.
  kic_state.current_scope = f;
  kictest::compile_sample_body(f);
  ASSERT_EQ(compiler_.diagnostics(), "");

  FILE* out = std::tmpfile();
  list_code(out, code_section(), static_cast<size_t>(code_section_length()));
  // The SUB_TEXT head takes 7 bytes and the three instructions 3, 3 and 1, so SUB_LINK lies at 14,
  // which is also the size shown. The increment has collapsed into X_INCR and the assignment uses
  // the byte form of the move. The global g carries no function name in front.
  EXPECT_EQ(read_all(out),
            "\nfunction f:\n"
            "    0\tSUB_TEXT   size(14) funnr <0>\n"
            "    7\tX_INCR     f.l\n"
            "   10\tXY_MOV_B   g   f.a\n"
            "   13\tRET     \n"
            "   14\tSUB_LINK   2 arguments, 1 locals, 1 externs/global/statics:\n"
            "\t\t   (val)     a\n"
            "\t\t   (ref)     b\n"
            "\t\t   (loc)     l\n"
            "\t\t   (global)  g\n");
  std::fclose(out);
}

TEST_F(Listing, ListingFileHeadAndBadCode) {
  ksetest::TempDir dir;
  FILE* out = open_listing(dir.file("prog.lst").c_str(), "src/prog.kc");
  ASSERT_NE(out, nullptr);
  std::fclose(out);
  // The source path is printed as given, directory included, unlike in diagnostics.
  EXPECT_EQ(ksetest::read_file(dir.file("prog.lst")), "Instructions from programm: src/prog.kc\n\n");
  // A listing file that cannot be created is fatal, so the summary and the end of the compilation
  // follow at once.
  EXPECT_EQ(compiler_.run([&] { open_listing(dir.file("no/prog.lst").c_str(), "x"); }),
            ": Fatal Error: Can't open output file '" + dir.file("no/prog.lst") + "'.\n\n  1 ERROR     REPORTED.\n\nENDED");
  // CAT_N, LAST and a cut instruction cannot be listed.
  for (const std::string& code : {std::string("\x77\x01\x01\x00", 4), std::string("\x7a", 1), std::string("\x05\x01", 2)}) {
    // The listing is cut short by the fatal error, so each faulty sequence writes to a file of its
    // own that is thrown away.
    FILE* f = std::tmpfile();
    EXPECT_NE(compiler_.run([&] {
      list_code(f, reinterpret_cast<const uint8_t*>(code.data()), code.size());
    }).find("Fatal Error: ERROR IN OBJECT CODE"), std::string::npos);
    std::fclose(f);
  }
}


// ---- Round trip: parser, generator, listing -----------------------------------------------

namespace listing_round_trip {

// One listed instruction: its position in the function, its name, and the rest of the line with
// the leading blanks kept.
struct Line {
  int position;
  std::string mnemonic, operands;
};

// main's instruction lines of a listing (SWITCH_T table lines left out).
std::vector<Line> main_lines(const std::string& listing) {
  std::vector<Line> lines;
  // A listing without main gives an empty result, which the caller's size check then reports
  // together with the whole text.
  size_t at = listing.find("\nfunction main:\n");
  if (at == std::string::npos) return lines;
  at += std::strlen("\nfunction main:\n");
  while (at < listing.size()) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(at, end - at);
    at = end + 1;
    if (line.empty()) break;  // the next function
    // Positions are printed five wide with a tab behind, so a tab at index 5 marks an instruction.
    // The argument and variable lines under SUB_LINK start with two tabs and fail this test.
    if (line.size() < 6 || line[5] != '\t') continue;
    Line l;
    l.position = std::atoi(line.substr(0, 5).c_str());
    std::string rest = line.substr(6);
    size_t space = rest.find(' ');
    l.mnemonic = rest.substr(0, space);
    const size_t field = std::max<size_t>(8, l.mnemonic.size());  // "%-8s"
    // The name is padded to eight places, but a longer one takes its full length and the operands
    // start right behind it. X_INCR, for example, is followed by two blanks of padding that do not
    // belong to the operands.
    l.operands = rest.size() > field ? rest.substr(field) : "";
    lines.push_back(l);
  }
  return lines;
}

std::vector<std::string> split(const std::string& text, const std::string& by) {
  std::vector<std::string> parts;
  // Empty parts are kept, and a text without the separator comes back as its single part. The
  // separator must not be empty, since the position would then never advance.
  for (size_t at = 0;;) {
    size_t next = text.find(by, at);
    parts.push_back(text.substr(at, next - at));
    if (next == std::string::npos) return parts;
    at = next + by.size();
  }
}

}  // namespace listing_round_trip

// Each golden sequence of the parser tests, compiled and listed: every
// instruction in order with its mnemonic, variables by name (main's
// locals), byte constants in decimal and branches at their targets.
TEST(ListingRoundTrip, GoldenSequencesOfTheGenerator) {
  using namespace listing_round_trip;
  // Indexed by variable number: the sample source declares main's locals in this order, so number
  // 2 is c.
  const char* names[] = {"a", "b", "c", "s", "t", "u"};
  for (const kicparsetest::Shape& shape : kicparsetest::code_shapes()) {
    SCOPED_TRACE(shape.body);
    auto c = kicparsetest::compile(kicparsetest::shape_source(shape));
    // A status of -1 says that the compilation was not ended early, so the code section is
    // complete and can be listed.
    ASSERT_EQ(c.status, -1) << c.diagnostics;
    FILE* out = std::tmpfile();
    list_code(out, code_section(), static_cast<size_t>(code_section_length()));
    const std::string text = read_all(out);
    std::fclose(out);
    std::vector<Line> lines = main_lines(text);
    ASSERT_GE(lines.size(), 2u) << text;
    EXPECT_EQ(lines.front().mnemonic, "SUB_TEXT");
    EXPECT_EQ(lines.back().mnemonic, "SUB_LINK");
    // SUB_TEXT and SUB_LINK enclose the instructions but are not in the golden sequences, so they
    // go before the counts are compared.
    lines.erase(lines.begin());
    lines.pop_back();
    const std::vector<std::string> golden = split(std::string(kicparsetest::kShapePrefix) + shape.code, "; ");
    ASSERT_EQ(lines.size(), golden.size()) << text;
    for (size_t i = 0; i < golden.size(); ++i) {
      // An entry is a mnemonic followed by its operand bytes in hexadecimal, separated by single
      // blanks.
      std::vector<std::string> g = split(golden[i], " ");
      const Line& l = lines[i];
      EXPECT_EQ(l.mnemonic, g[0]) << i;
      std::vector<int> bytes;
      for (size_t k = 1; k < g.size(); ++k) bytes.push_back(static_cast<int>(std::strtol(g[k].c_str(), nullptr, 16)));
      std::string expected;
      if (g[0] == "PUSH_B" || g[0] == "XY_MOV_B") {
        // The byte forms hold one variable number per byte.
        for (int b : bytes) expected += std::string("   main.") + names[b];
      } else if (g[0] == "X_INCR" || g[0] == "TX_NEG" || g[0].rfind("TTX_", 0) == 0 || g[0].rfind("TXY_", 0) == 0) {
        // The wide forms hold two bytes per variable, high byte first: 00 02 is number 2 and is
        // listed as main.c.
        for (size_t k = 0; k + 1 < bytes.size(); k += 2) expected += std::string("   main.") + names[bytes[k] << 8 | bytes[k + 1]];
      } else if (g[0] == "PUSHBYTE") {
        expected = "   " + std::to_string(bytes[0]);
      } else if (g[0].rfind("F_", 0) == 0) {
        // Distances count from the field, one byte behind the opcode. A forward branch at 10 with
        // distance 5 is listed with target 16.
        expected = "   " + std::to_string(l.position + 1 + bytes[0]);
      } else if (g[0].rfind("B_", 0) == 0) {
        // Backward forms store the distance as a positive number, so it is subtracted from the
        // field's position.
        expected = "   " + std::to_string(l.position + 1 - bytes[0]);
      } else if (g[0] == "JSR_P_B") {
        // Only the argument count at the end of the operands is compared; the function's name in
        // front of it is not part of the golden bytes.
        EXPECT_EQ(l.operands.substr(l.operands.size() - std::to_string(bytes[1]).size()), std::to_string(bytes[1])) << i;
        continue;
      } else if (bytes.empty()) {
        expected = "";
      } else {
        continue;  // strings by their pool offset: named, not rechecked here
      }
      // The listing pads with blanks at the end of a line, which the expected text does not have,
      // so they are removed before comparing.
      std::string listed = l.operands;
      while (!listed.empty() && listed.back() == ' ') listed.pop_back();
      if (listed.find_first_not_of(' ') == std::string::npos) listed.clear();
      EXPECT_EQ(listed, expected) << i << " " << golden[i];
    }
  }
}

}  // namespace
