// The compiler and the object dump as programs: small functions written as
// source, compiled by kic, listed by kic_dump -p 1, and each function's
// listing held against its golden instruction sequence, worked out by hand
// from the code generator's rules (compact forms, in-place operations,
// relative calls, loop layout, SUB_TEXT sizes and SUB_LINK trailers).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "logic/kic/prog/test/kic_prog_fixture.h"
#include "test/support/kse_test.h"

namespace {

// The listing of one function: one line per instruction, "offset MNEMONIC
// operands" with positions and branch targets counted from the function's
// SUB_TEXT, runs of blanks and tabs made one blank; SUB_LINK's argument and
// local lines follow it.
using Listing = std::map<std::string, std::vector<std::string>>;

// Branches whose operand the dump prints as an absolute target.
bool is_branch(const std::string& mnemonic) {
  static const std::set<std::string> kLong = {"TBGT", "TBLE", "TBEQ", "TBNE", "EQ21", "CBGT", "CBGE",
                                               "CBLT", "CBLE", "CBEQ", "CBNE", "BRA"};
  return kLong.count(mnemonic) != 0 || mnemonic.rfind("F_", 0) == 0 || mnemonic.rfind("B_", 0) == 0;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

std::string join(const std::vector<std::string>& w, size_t from) {
  std::string out;
  for (size_t i = from; i < w.size(); ++i) out += (out.empty() ? "" : " ") + w[i];
  return out;
}

Listing parse_listing(const std::string& text) {
  Listing functions;
  std::istringstream in(text);
  std::string current;
  long start = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("function ", 0) == 0 && line.back() == ':') {
      current = line.substr(9, line.size() - 10);
      start = -1;
      continue;
    }
    if (current.empty() || line.empty()) continue;
    std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    if (line[0] == '\t') {  // a SUB_LINK trailer line
      functions[current].push_back(join(w, 0));
      continue;
    }
    if (w.size() < 2) continue;
    const long position = std::strtol(w[0].c_str(), nullptr, 10);
    if (start < 0) start = position;
    std::string out = std::to_string(position - start) + " " + w[1];
    if (is_branch(w[1]) && w.size() == 3 && w[1].find("JSR") == std::string::npos)
      out += " " + std::to_string(std::strtol(w[2].c_str(), nullptr, 10) - start);
    else if (w.size() > 2)
      out += " " + join(w, 2);
    functions[current].push_back(out);
  }
  return functions;
}

std::vector<std::string> lines(const std::string& golden) {
  std::vector<std::string> out;
  std::istringstream in(golden);
  for (std::string line; std::getline(in, line);)
    if (!words(line).empty()) out.push_back(join(words(line), 0));
  return out;
}

// The functions of one source, compiled together; variables are numbered
// at their first use (a function's arguments when its body begins) and
// listed as <number> in an object without debug names; main is function
// 0, the object initialiser 1, the others follow in the order they are met.
const char kSource[] = R"(
function long add(long a, long b)
{
	return(a + b)
}

function bump(ref long n, long k)
{
	n = n + k
	n = n + 1
}

function double half(double d)
{
	return(d / 2.5)
}

function string hello(string name(20))
{
	return("hello " & name)
}

function long total(long n)
{
	long i, sum
	sum = 0
	for i = 1 to n
		sum = sum + i
	endfor
	return(sum)
}

function long later(long n)

function long pick(string s(20), long n)
{
	if len(s) > n then
		return(later(n))
	endif
	return(0)
}

function long later(long n)
{
	return(n * 2)
}

function main()
{
	long x
	double y
	string s(40)
	x = 300
	bump(x, 2)
	add(x, -1)
	x = total(x)
	y = half(y)
	s = hello(s)
	x = pick(s, x)
}
)";

const struct Golden {
  const char* function;
  const char* code;
} kGolden[] = {
    // a + b of two variables: one TXY_ADD; RETURN(value) ends the code.
    {"add", R"(
      0 SUB_TEXT size(13) funnr <2>
      7 TXY_ADD <0> <1>
      12 RET
      13 SUB_LINK 2 arguments, 0 locals, 0 externs/global/statics:
      (val) <0>
      (val) <1>
    )"},
    // n = n + k in place (XXY_ADD); n + 1 an increment in place; the
    // reference argument marked (ref) in the trailer.
    {"bump", R"(
      0 SUB_TEXT size(16) funnr <3>
      7 XXY_ADD <2> <3>
      12 X_INCR <2>
      15 RET
      16 SUB_LINK 2 arguments, 0 locals, 0 externs/global/statics:
      (ref) <2>
      (val) <3>
    )"},
    // A variable divided by a constant other than 1: the plain DIV; the
    // double constant listed by its text.
    {"half", R"(
      0 SUB_TEXT size(13) funnr <4>
      7 PUSH_B <4>
      9 PUSHFP_B 2.5
      11 DIV
      12 RET
      13 SUB_LINK 1 arguments, 0 locals, 0 externs/global/statics:
      (val) <4>
    )"},
    // A constant and a variable: no variable form for the older operand,
    // so the plain CAT.
    {"hello", R"(
      0 SUB_TEXT size(13) funnr <5>
      7 PUSHS_B "hello "
      9 PUSH_B <5>
      11 CAT
      12 RET
      13 SUB_LINK 1 arguments, 0 locals, 0 externs/global/statics:
      (val) <5>
    )"},
    // FOR: start value, jump to the test at the bottom, the body, the step
    // of 1 in place, the test branching back to the body.
    {"total", R"(
      0 SUB_TEXT size(36) funnr <6>
      7 PUSH_B <7>
      9 PUSHBYTE 0
      11 MOVE
      12 PUSH_B <8>
      14 PUSHBYTE 1
      16 MOVE
      17 F_BRA 27
      19 XXY_ADD <7> <8>
      24 X_INCR <8>
      27 PUSH_B <8>
      29 PUSH_B <6>
      31 B_CBLE 19
      33 PUSH_B <7>
      35 RET
      36 SUB_LINK 1 arguments, 2 locals, 0 externs/global/statics:
      (val) <6>
      (loc) <7>
      (loc) <8>
    )"},
    // A built-in call with its argument count (JSR_B); the comparison's
    // branch inverted to skip the then-part; a call of a function defined
    // further down (F_JSR); no jump behind a RETURN.
    {"pick", R"(
      0 SUB_TEXT size(26) funnr <7>
      7 PUSH_B <9>
      9 JSR_B len 1
      12 PUSH_B <10>
      14 F_CBLE 23
      16 PUSH_B <10>
      18 F_JSR later 1
      22 RET
      23 PUSHBYTE 0
      25 RET
      26 SUB_LINK 2 arguments, 0 locals, 0 externs/global/statics:
      (val) <9>
      (val) <10>
    )"},
    // A variable times a constant other than 1: the plain MUL.
    {"later", R"(
      0 SUB_TEXT size(13) funnr <8>
      7 PUSH_B <11>
      9 PUSHBYTE 2
      11 MUL
      12 RET
      13 SUB_LINK 1 arguments, 0 locals, 0 externs/global/statics:
      (val) <11>
    )"},
    // Calls of functions defined above: backward relative calls, the
    // dropped results with the P forms; 300 needs two bytes; the minus of
    // a constant is NEG behind it (only a variable's PUSH becomes TX_NEG).
    {"main", R"(
      0 SUB_TEXT size(69) funnr <0>
      7 PUSH_B <12>
      9 PUSHINT 300
      12 MOVE
      13 PUSH_B <12>
      15 PUSHBYTE 2
      17 B_JSR_P bump 2
      21 PUSH_B <12>
      23 PUSHBYTE 1
      25 NEG
      26 B_JSR_P add 2
      30 PUSH_B <12>
      32 PUSH_B <12>
      34 B_JSR total 1
      38 MOVE
      39 PUSH_B <13>
      41 PUSH_B <13>
      43 B_JSR half 1
      47 MOVE
      48 PUSH_B <14>
      50 PUSH_B <14>
      52 B_JSR hello 1
      56 MOVE
      57 PUSH_B <12>
      59 PUSH_B <14>
      61 PUSH_B <12>
      63 B_JSR pick 2
      67 MOVE
      68 RET
      69 SUB_LINK 0 arguments, 3 locals, 0 externs/global/statics:
      (loc) <12>
      (loc) <13>
      (loc) <14>
    )"},
};

class ListingProgramRoundTrip : public kicprogtest::SampleRun {};

TEST_F(ListingProgramRoundTrip, CompiledFunctionsListTheirGoldenSequences) {
  const std::string source = file("funcs.kic"), object = file("funcs");
  ksetest::write_file(source, kSource);
  ksetest::RunResult c = ksetest::run_program({ksetest::bin_path("kic"), "-o", object, source}, options());
  ASSERT_EQ(c.status, 0) << c.err;
  ksetest::RunResult d = ksetest::run_program({ksetest::bin_path("kic_dump"), "-p", "1", object}, options());
  ASSERT_EQ(d.status, 0) << d.err;
  const Listing listed = parse_listing(d.out);
  for (const Golden& g : kGolden) {
    SCOPED_TRACE(g.function);
    auto it = listed.find(g.function);
    ASSERT_NE(it, listed.end()) << d.out;
    EXPECT_EQ(it->second, lines(g.code)) << d.out;
  }
}

}  // namespace
