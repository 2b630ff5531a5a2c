// The object path program against the base library's logical-name expansion
// on the sample installation with package-specific definitions: for every
// object-code letter, found in the first or a later directory or
// alternative, and missing (the "First exploded"/"Last  exploded" lines,
// status 2); the command line, the usage asked for, and the stream
// redirection.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "test/support/kse_test.h"

namespace {

class KicUnpack : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    installation_ = new ksetest::Installation();
    std::string error;
    ASSERT_TRUE(ksetest::make_sample_installation(installation_->root(), &error)) << error;
    // Package "ab" has two directories of its own; every other package
    // goes to the dictionary folder of the sample installation.
    ASSERT_TRUE(installation_->write("lib/fd6.2.", "?ab:${KSE}/pkab1:${KSE}/pkab2\n*:${KSE}/dict\n"));
    for (const char* file : {"pkab2/oabxyz/oxyz1100", "pkab1/oabxyz/oxyz1200", "pkab2/oabxyz/oxyz1200",
                             "pkab1/dabxyz/dabxyz", "pkab2/fabxyz2/fxyz11002", "pkab1/fabxyz1/fxyz1100000001",
                             "pkab1/mabxyz0/mxyz         0", "pkab1/pabxyz/pxyz1100", "pkab2/iabinc/iinc",
                             "pkab2/oabxyz2/oxyz11002", "pkab1/oabxyz0/oxyz12000", "pkab2/oabxyz2/oxyz12002"})
      ASSERT_TRUE(installation_->write(file, "x")) << file;
  }
  static void TearDownTestSuite() {
    delete installation_;
    installation_ = nullptr;
  }
  void SetUp() override {
    al_env_forget();
    al_fname_forget();
    al_fname_install();  // files below the root are opened through the expansion
  }
  void TearDown() override {
    al_set_fname_expander(nullptr);
    al_fname_forget();
  }
  static ksetest::RunResult unpack(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ksetest::bin_path("kic_unpack")};
    argv.insert(argv.end(), args.begin(), args.end());
    return ksetest::run_program(argv);
  }
  // What the base library's expansion of `spec` gives in this process: the
  // first candidate that opens for reading ("" when none), and the first
  // and last candidates.
  struct Expansion {
    std::string found, first, last;
  };
  static Expansion expand(const std::string& spec) {
    Expansion e;
    ExplodeState state{};
    state.options = AL_EXPLODE_NOLOG;
    char candidate[AL_EXPLODE_PATH];
    while (_explode_fname("test", spec.c_str(), candidate, sizeof candidate, 0, &state) == 1) {
      if (e.first.empty()) e.first = candidate;
      e.last = candidate;
      int fd = open(candidate, O_RDONLY);
      if (fd >= 0) {
        close(fd);
        e.found = candidate;
        _explode_fname("test", spec.c_str(), candidate, sizeof candidate, 1, &state);
        break;
      }
      errno = ENOENT;
    }
    return e;
  }
  static std::string root() { return installation_->root(); }
  static ksetest::Installation* installation_;
};
ksetest::Installation* KicUnpack::installation_ = nullptr;

TEST_F(KicUnpack, AgreesWithTheExpansionForEveryLetter) {
  struct Case {
    const char* code;
    const char* spec;   // the logical name of the code's letter
    const char* found;  // below the root; null: not found
  } cases[] = {
      {"oabxyz1100", "F_OBJ:oabxyz1100", "pkab2/oabxyz/oxyz1100"},  // the package's second directory
      {"oabxyz1200", "F_OBJ:oabxyz1200", "pkab1/oabxyz/oxyz1200"},  // the first of two
      {"oabxyz1300", "F_OBJ:oabxyz1300", nullptr},
      {"oxqmidsleeping", "F_OBJ:oxqmidsleeping", "dict/oxqmid/omidsleeping"},  // another package
      {"dabxyz", "F_BRDD:dabxyz", "pkab1/dabxyz/dabxyz"},
      {"dabqqq", "F_BRDD:dabqqq", nullptr},  // one candidate only
      {"fabxyz1100", "F_FORM:fabxyz1100     0;F_FORM:fabxyz1100", "pkab2/fabxyz2/fxyz11002"},
      {"fabxyz1100000001", "F_FORM:fabxyz1100000001", "pkab1/fabxyz1/fxyz1100000001"},  // 16: no padding
      {"fabxyz1300", "F_FORM:fabxyz1300     0;F_FORM:fabxyz1300", nullptr},
      {"mabxyz", "F_MENU:mabxyz         0;F_MENU:mabxyz", "pkab1/mabxyz0/mxyz         0"},
      {"pabxyz1100", "F_SRC:pabxyz1100", "pkab1/pabxyz/pxyz1100"},
      {"iabinc", "F_SRC:iabinc", "pkab2/iabinc/iinc"},
      {"iabnone", "F_SRC:iabnone", nullptr},
      {"rabxyz1100", "F_OBJ:rabxyz1100;F_OBJ:rabxyz11000;F_OBJ:rabxyz11002", "pkab2/oabxyz2/oxyz11002"},
      {"rabxyz1200", "F_OBJ:rabxyz1200;F_OBJ:rabxyz12000;F_OBJ:rabxyz12002", "pkab1/oabxyz0/oxyz12000"},
      {"rabxyz1300", "F_OBJ:rabxyz1300;F_OBJ:rabxyz13000;F_OBJ:rabxyz13002", nullptr},
      {"zzz", "zzz", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Expansion e = expand(c.spec);
    ASSERT_FALSE(e.first.empty());
    EXPECT_EQ(e.found, c.found ? root() + "/" + c.found : "");
    auto r = unpack({c.code});
    EXPECT_EQ(r.status, c.found ? 0 : 2) << r.err;  // nothing found is a failure
    if (c.found) {
      EXPECT_EQ(r.out, e.found + "\n");
    } else {
      EXPECT_EQ(r.out, "");
      const std::string lines =
          "First exploded '" + e.first + "' errno 2\nLast  exploded '" + e.last + "' errno 2\n";
      ASSERT_GE(r.err.size(), lines.size()) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - lines.size()), lines);
    }
  }
  // Any other letter is a path of its own.
  const std::string plain = root() + "/lib/defaults/all";
  EXPECT_EQ(unpack({plain}).out, plain + "\n");
}

TEST_F(KicUnpack, CommandLine) {
  auto r = unpack({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No file specified\n\nUsage: " + ksetest::bin_path("kic_unpack") +
                       " [-V ] [ -qo stdout-file ] [ -qe stderr-file ] object\n\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"a", "b"}, {"-x", "a"}, {"--bogus", "a"}, {"-qo"}, {"-qo", std::string(256, 'n'), "a"}}) {
    r = unpack(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: "), std::string::npos);
  }
  // Asked for, the usage goes to standard output; "--help" is never taken
  // for an object code.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"oabxyz1100", "--help"}}) {
    r = unpack(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nUsage: " + ksetest::bin_path("kic_unpack") +
                         " [-V ] [ -qo stdout-file ] [ -qe stderr-file ] object\n\n");
    EXPECT_EQ(r.err, "");
  }
  ksetest::TempDir dir;
  r = unpack({"-qo", dir.file("out"), "-qe", dir.file("err"), "oabxyz1100"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(ksetest::read_file(dir.file("out")), root() + "/pkab2/oabxyz/oxyz1100\n");
  r = unpack({"-qe", dir.file("err"), "oabxyz1300"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(ksetest::read_file(dir.file("err")).find("Last  exploded '" + root() + "/pkab2/oabxyz/oxyz1300' errno 2\n"),
            std::string::npos);
  r = unpack({"-qo", dir.file("none/out"), "oabxyz1100"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot redirect stdout: " + dir.file("none/out") + " open failed errno 2\n");
}

}  // namespace
