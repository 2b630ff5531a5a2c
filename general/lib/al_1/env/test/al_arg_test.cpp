// parse_arguments: option types, values, errors with their messages, and
// the built-in "set" option with quoting; the usage answer: which arguments
// ask for the help, and where the usage goes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_arg.h"

namespace {

// Runs parse_arguments on a table of options whose targets are the members of one global record,
// v, then checks the returned index, the captured standard error and the stored values. parse()
// puts v back to these defaults before each run, so a value never carries over from the case
// before. The call counters are separate globals that it leaves alone. The usage tests at the end
// need none of this: they call arg_help_asked and arg_usage directly.
struct Vars {
  char c = 0;
  int16_t s = 0;
  uint16_t us = 0;
  int32_t i = 0;
  uint32_t u = 0;
  int32_t l = 0;
  uint32_t ul = 0;
  char text[8] = {};
  const char* pointer = nullptr;
  uint32_t bits = 0;
};

Vars v;
int called = 0;
std::string called_with;
void call0() { ++called; }
void call1(const char* value) { called_with = value; }

// The last column depends on the type: for ARG_STRING it is the size of the buffer, so eight
// characters are already too long for text[8]; for ARG_FLAG it is the bits to set. The row with a
// null name ends the table.
const ArgOption kOptions[] = {
    {"c", ARG_CHAR, &v.c, 0},
    {"s", ARG_SHORT, &v.s, 0},
    {"us", ARG_USHORT, &v.us, 0},
    {"v", ARG_INT, &v.i, 0},
    {"u", ARG_UINT, &v.u, 0},
    {"l", ARG_LONG, &v.l, 0},
    {"ul", ARG_ULONG, &v.ul, 0},
    {"t", ARG_STRING, v.text, sizeof v.text},
    {"p", ARG_POINTER, &v.pointer, 0},
    {"f", ARG_FLAG, &v.bits, 0x10},
    {"g", ARG_FLAG, &v.bits, 0x01},
    {"x", ARG_CALL, arg_function(call0), 0},
    {"y", ARG_CALL_VALUE, arg_function(call1), 0},
    {nullptr, 0, nullptr, 0},
};

struct Result {
  // Position in argv of the first argument not consumed, or -1 after an error. The program name
  // counts as 0, so an empty command line gives 1.
  int index;
  std::string message;  // what reached standard error
};

Result parse(std::vector<const char*> args) {
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  // Assigning to v, rather than using a new record, keeps the member addresses in kOptions valid.
  v = Vars{};
  ::testing::internal::CaptureStderr();
  // The count takes in "prog" but not the closing null pointer, as for main.
  int index = parse_arguments(static_cast<int>(args.size()), argv.data(), kOptions);
  return {index, ::testing::internal::GetCapturedStderr()};
}

TEST(ParseArguments, ValuesOfEveryType) {
  Result r = parse({"-c",         "xyz", "-s",  "-0x10", "-us", "65535", "-v", "5",  "-u", "010", "-l",   "-7", "-ul",
                    "4294967295", "-t",  "abc", "-p",    "ptr", "-f",    "-g", "-x", "-y", "val", "file", "-v", "9"});
  // "prog" is 0 and "val" is 23, so the parse stops at "file", 24. The "-v 9" behind it is not
  // read, which is why v.i is still 5 below.
  EXPECT_EQ(r.index, 24);
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(v.c, 'x');
  EXPECT_EQ(v.s, -16);
  EXPECT_EQ(v.us, 65535);
  EXPECT_EQ(v.i, 5);
  EXPECT_EQ(v.u, 8u);  // a leading 0 is octal
  EXPECT_EQ(v.l, -7);
  EXPECT_EQ(v.ul, 4294967295u);
  EXPECT_STREQ(v.text, "abc");
  EXPECT_STREQ(v.pointer, "ptr");
  // Both flags share one word and their bits are combined: 0x10 | 0x01 = 0x11.
  EXPECT_EQ(v.bits, 0x11u);
  EXPECT_EQ(called, 1);
  EXPECT_EQ(called_with, "val");
}

TEST(ParseArguments, EndOfOptions) {
  struct Case {
    std::vector<const char*> args;
    int index;
  } cases[] = {
      {{"-v", "5", "name"}, 3},
      {{"--", "-v", "5"}, 1},  // "--" ends the parse and is not consumed
      {{"-v", "-5"}, 3},       // all options
      {{}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.args).index, c.index);
  // The last case of the loop had no arguments and left v at its defaults, so the negative value
  // is parsed once more to look at it.
  parse({"-v", "-5"});
  EXPECT_EQ(v.i, -5);
}

// A value with a leading minus counts as missing for the unsigned -u, while the signed -v takes
// it. The range cases for -us, -v and -u lie one step outside the type, such as 65536 for 16 bits;
// the 23-digit number is too large even for 64 bits.
TEST(ParseArguments, ErrorsAreLoggedAndGiveMinusOne) {
  struct Case {
    std::vector<const char*> args;
    const char* message;
  } cases[] = {
      {{"-q"}, "Unknown argument: -q"},
      {{"-"}, "Unknown argument: -"},
      {{"-u", "-5"}, "Argument expected after '-u'"},
      {{"-v"}, "Argument expected after '-v'"},
      {{"-v", "12ab"}, "Can't convert 'ab' part of value after argument '-v'"},
      {{"-s", "40000"}, "Value '40000' out of range after argument '-s'"},
      {{"-us", "65536"}, "Value '65536' out of range after argument '-us'"},
      {{"-v", "2147483648"}, "Value '2147483648' out of range after argument '-v'"},
      {{"-v", "-2147483649"}, "Value '-2147483649' out of range after argument '-v'"},
      {{"-u", "4294967296"}, "Value '4294967296' out of range after argument '-u'"},
      {{"-u", "99999999999999999999999"}, "out of range after argument '-u'"},
      {{"-t", "12345678"}, "Value too long after argument '-t'"},
      {{"-set", "NOEQUALS"}, "'NOEQUALS': VAR=VALUE expected"},
      {{"-set", "=x"}, "'=x': VAR=VALUE expected"},
      {{"-set", "A='x", "y"}, "Quoted argument not terminated properly: A='x"},
  };
  for (const Case& c : cases) {
    Result r = parse(c.args);
    EXPECT_EQ(r.index, -1) << c.message;
    // Only a part is compared, because the captured text may hold more than the message itself.
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
  }
}

// A value that opens with a quote runs on over the following arguments, joined by one blank, until
// one ends with the same quote. For AL_T2 that consumes "AL_T2='x" and "y'", then "-v 1" is parsed
// as usual and "f" is left at index 6.
TEST(ParseArguments, SetPutsVariablesIntoTheEnvironment) {
  struct Case {
    std::vector<const char*> args;
    const char* name;
    const char* value;
    int index;
  } cases[] = {
      {{"-set", "AL_T1=plain", "f"}, "AL_T1", "plain", 3},
      {{"-set", "AL_T2='x", "y'", "-v", "1", "f"}, "AL_T2", "x y", 6},
      {{"-set", "AL_T3=\"a", "b", "c\"", "f"}, "AL_T3", "a b c", 5},
      {{"-set", "AL_T4='it''s'"}, "AL_T4", "it''s", 3},  // only the last quote closes
      {{"-set", "AL_T5="}, "AL_T5", "", 3},
  };
  for (const Case& c : cases) {
    // A variable left in the environment would otherwise pass for one set by this run.
    unsetenv(c.name);
    Result r = parse(c.args);
    EXPECT_EQ(r.index, c.index) << c.name << r.message;
    ASSERT_NE(std::getenv(c.name), nullptr) << c.name;
    EXPECT_STREQ(std::getenv(c.name), c.value);
  }
  // A value that would not fit the 4,096-byte buffer is refused whole.
  std::string big = "AL_T6='" + std::string(5000, 'x');
  unsetenv("AL_T6");
  // The closing quote does come, in the second argument, so it is the length that makes this fail
  // and not an open quote.
  Result r = parse({"-set", big.c_str(), "end'"});
  EXPECT_EQ(r.index, -1);
  EXPECT_EQ(std::getenv("AL_T6"), nullptr);
}

// ARG_HELP_SHORT lets "-h" ask as well as "--help"; ARG_HELP_ALONE accepts either only as the sole
// argument. The two combine, and without ARG_HELP_SHORT a lone "-h" is an ordinary argument.
TEST(UsageAnswer, WhichArgumentsAskForTheHelp) {
  struct Case {
    std::vector<const char*> args;
    int flags;
    bool asked;
  } cases[] = {
      {{"--help"}, 0, true},
      {{"-x", "file", "--help"}, 0, true},  // anywhere: never a file name
      {{"-x", "--", "--help"}, 0, false},   // after "--" it is an argument
      {{"-h"}, 0, false},
      {{"-h"}, ARG_HELP_SHORT, true},
      {{"a", "-h"}, ARG_HELP_SHORT, true},
      {{"--help="}, ARG_HELP_SHORT, false},
      {{"-help"}, ARG_HELP_SHORT, false},
      {{"--helpme"}, 0, false},
      {{}, ARG_HELP_SHORT, false},
      {{"--help"}, ARG_HELP_ALONE, true},
      {{"-h"}, ARG_HELP_ALONE | ARG_HELP_SHORT, true},
      {{"-h"}, ARG_HELP_ALONE, false},
      {{"4711", "2", "--help"}, ARG_HELP_ALONE, false},  // a client's arguments
      {{"--help", "x"}, ARG_HELP_ALONE, false},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("prog")};
    std::string shown;
    for (const char* a : c.args) {
      argv.push_back(const_cast<char*>(a));
      shown += std::string(" ") + a;
    }
    argv.push_back(nullptr);
    // The vector already holds the closing null, so one is taken off for the count.
    EXPECT_EQ(arg_help_asked(static_cast<int>(argv.size() - 1), argv.data(), c.flags), c.asked)
        << "prog" << shown << " flags " << c.flags;
  }
}

// The first argument picks the stream and the result: a request for help returns 0, an error
// returns the exit code passed in, here 2.
TEST(UsageAnswer, HelpGoesToStandardOutputAndAnErrorToStandardError) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(arg_usage(true, 2, "usage: %s [-x] file\n", "prog"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "usage: prog [-x] file\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(arg_usage(false, 2, "usage: %s [-x] file\n", "prog"), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "usage: prog [-x] file\n");
}

}  // namespace
