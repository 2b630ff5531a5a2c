// Option scanner: order of scanning, joined and separate values, the end of
// the options, and the error texts on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "logic/kic/kic_getopt.h"
#include "test/support/kse_test.h"

namespace {

// One result of the scanner, kept as text so that a whole scan can be compared as a single string.
struct Step {
  int c;
  std::string arg;  // optarg, "-" for none
};

// Runs getopt over argv with the option string of kic_cstub, collecting
// every result, and what it wrote to descriptor 2.
std::vector<Step> scan(std::vector<std::string> args, int* optind_after, std::string* err) {
  // The pointers lead into args, which is a copy owned by this call, and a null pointer ends the
  // list as in a real argv.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  kic::getopt_reset();
  ksetest::TempDir dir;
  std::string errfile = dir.file("err");
  // Text still buffered for the old descriptor must go out before descriptor 2 is turned to the
  // file, or it would be counted as the scanner's.
  fflush(stderr);
  int saved = dup(2);
  FILE* f = fopen(errfile.c_str(), "w");
  dup2(fileno(f), 2);
  std::vector<Step> steps;
  int c;
  while ((c = kic::getopt(static_cast<int>(args.size()), argv.data(), "asvVd:o:")) != -1)
    steps.push_back({c, kic::optarg && c != '?' ? kic::optarg : "-"});
  // Descriptor 2 is restored before the results are used, so test failures appear in the usual
  // place.
  dup2(saved, 2);
  close(saved);
  fclose(f);
  *optind_after = kic::optind;
  *err = ksetest::read_file(errfile);
  return steps;
}

// The expected index shows where scanning stopped. "--" is taken, giving 2, while a lone "-" or an
// operand is left in place, giving 1. In "-avd dir" the d ends its word and takes the next, giving
// 3.
TEST(KicGetopt, ScansInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string expect;  // c=arg pairs
    int optind;
    std::string err;
  } cases[] = {
      {{"kic_cstub", "-a", "-d", "dir", "obj"}, "a=- d=dir", 4, ""},
      {{"kic_cstub", "-ddir", "obj"}, "d=dir", 2, ""},
      {{"kic_cstub", "-asv", "x"}, "a=- s=- v=-", 2, ""},
      {{"kic_cstub", "-avd", "dir"}, "a=- v=- d=dir", 3, ""},
      {{"kic_cstub", "-a", "-d"}, "a=- ?=-", 3, "kic_cstub: option requires an argument -- d\n"},
      {{"kic_cstub", "--", "-a"}, "", 2, ""},
      {{"kic_cstub", "-", "-a"}, "", 1, ""},
      {{"kic_cstub", "-xa", "f"}, "?=- a=-", 2, "kic_cstub: illegal option -- x\n"},
      {{"kic_cstub", "-:"}, "?=-", 2, "kic_cstub: illegal option -- :\n"},
      {{"kic_cstub", "obj", "-a"}, "", 1, ""},
      {{"kic_cstub", "-a", "obj", "-v"}, "a=-", 2, ""},
  };
  for (auto& c : cases) {
    int optind_after = 0;
    std::string err;
    std::vector<Step> steps = scan(c.args, &optind_after, &err);
    std::string got;
    for (const Step& s : steps) got += (got.empty() ? "" : " ") + std::string(1, char(s.c)) + "=" + s.arg;
    EXPECT_EQ(got, c.expect) << c.args[1];
    EXPECT_EQ(optind_after, c.optind) << c.args[1];
    EXPECT_EQ(err, c.err) << c.args[1];
  }
}

TEST(KicGetopt, ErrorsSilentWithoutOpterr) {
  std::vector<std::string> args = {"prog", "-x"};
  std::vector<char*> argv = {args[0].data(), args[1].data(), nullptr};
  kic::getopt_reset();
  // Set after the reset, so that nothing the reset does can undo it. The first call then yields
  // '?' with the letter in optopt, and the second finds the words used up.
  kic::opterr = 0;
  EXPECT_EQ(kic::getopt(2, argv.data(), "a"), '?');
  EXPECT_EQ(kic::optopt, 'x');
  EXPECT_EQ(kic::getopt(2, argv.data(), "a"), -1);
}

}  // namespace
