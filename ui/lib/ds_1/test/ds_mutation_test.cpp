// Mutated messages of the test display server (bytes changed, cut,
// inserted, lengths and counts set to extremes), each followed by a sync:
// under the sanitizers no crash and no overrun; each case ends with the
// sync found (the stream back in step), at the end of the input, or in one
// of the named fatal errors.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "ds_fixture.h"

namespace dstest {
namespace {

using DsMutationTest = DsTest;

const char* const kMessages =
    R"({"class": 3, "type": 25, "process": 0, "object": 9, "attrs": [["DsNx", -5], ["DsNtitle", "Gr\u00fc\u00dfe"], )"
    R"(["DsNdata", {"hex": "00ff10"}], ["DsNshortArray", [-1, 65]], ["DsNlongArray", [7]], ["DsNstringArray", ["a", "b"]], )"
    R"(["DsNfieldData", "x\u00e4"]]})" "\n"
    R"({"class": 4, "type": 4, "target": 3, "values": [11, 65, -2]})" "\n"
    R"({"class": 4, "type": 29, "target": 3, "values": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]})" "\n"
    R"({"class": 10, "type": 29, "target": 2, "object": 8, "attrs": [["DsNrow", 4], ["DsNrange", [1, 2, 3, 4]], ["DsNreason", 7]]})" "\n"
    R"({"class": 5, "type": 25, "process": 0})" "\n"
    R"({"class": 6, "kind": 4, "first": 1, "second": 0})" "\n"
    R"({"class": 8, "process": 5, "object": 1})" "\n"
    R"({"class": 9, "type": 40, "process": 0, "attrs": [["DsNdllName", "lib"], ["DsNmode", 3]]})" "\n";

const std::set<std::string> kFatal = {
    "DsReadAttribute: no get on DsNmenuData supported", "DsReadAttribute: no get on DsNcommandStrings supported",
    "DsReadAttribute: no get on DsNtreeData supported", "DsReadUTF8StringArray: illegal data length",
    "DsReadUTF8Text: VSSutf82vssmbs_n failed", "DsReadUnicodeData: VSSunicode_n2vssmbs_n failed"};

// 300 cases a mode by default; a longer run by hand sets the count and the
// seed, e.g. DS_MUTATION_CASES=9000 DS_MUTATION_SEED=2 (about a minute);
// each mode prints how its cases ended.
int env_number(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

TEST_F(DsMutationTest, MutatedServerMessages) {
  const int cases = env_number("DS_MUTATION_CASES", 300);
  const int seed = env_number("DS_MUTATION_SEED", 0);
  for (bool utf8 : {false, true}) {
    const std::string command =
        "mutate " + std::to_string((utf8 ? 7 : 11) + 1000 * seed) + " " + std::to_string(cases);
    std::istringstream variants(peer(command, kMessages, utf8));
    int in_step = 0, total = 0, fatal = 0;
    for (std::string line; std::getline(variants, line); ++total) {
      restart();
      DsSetUTF8Mode(utf8);
      process(5);
      feed(unhex(line) + unhex("9aea0007"));
      close_input();
      int cls = -1;
      for (int rounds = 0; rounds < 100 && cls != 0 && cls != DS_CLASS_SYNC && !ds_aborted; ++rounds)
        cls = ds_minimal_read_input();
      if (ds_aborted) {
        EXPECT_TRUE(kFatal.count(last_fatal())) << last_fatal() << " " << line;
        ++fatal;
      } else if (cls == DS_CLASS_SYNC) {
        ++in_step;
      }
    }
    std::printf("%s: %d cases, %d back in step at the sync, %d fatal, %d ended at the end of input\n",
                utf8 ? "UTF-8 mode" : "byte mode", total, in_step, fatal, total - in_step - fatal);
    EXPECT_EQ(total, cases);
    // Most cases find their way back to the sync after them.
    EXPECT_GT(in_step, total / 2) << (utf8 ? "UTF-8 mode" : "byte mode");
  }
}

}  // namespace
}  // namespace dstest
