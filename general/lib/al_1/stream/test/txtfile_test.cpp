// Language text files: entries with escapes, quotes and 4-byte characters,
// malformed lines logged with their line and file and skipped, text arrays,
// the scan and dump of whole files, and the base library's own messages
// loaded through start-up's reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_text.h"
#include "general/lib/al_1/stream/al_txtfile.h"
#include "general/lib/al_1/test/al_test_util.h"

namespace {

// Expected log lines count from 1 here, blank and comment lines included, so inserting a line
// shifts the 6, 8, 9 and 10 the tests look for. In T_MB the four bytes begun by 9b include two 22
// bytes, the code of a quote, which must not end the text; the literal is split before b because
// \x41b would be read as one escape. In T_CUT the closing quote falls inside such a four-byte
// character, so the text counts as unclosed.
const std::string kFile =
    "# comment line\n"
    "   \n"
    "T_PLAIN    \"plain text\"\n"
    "T_ESC\t\"tab\\there \\\"quoted\\\" end\\\\\" trailing words\n"
    "T_MB       \"a\x9b\x22\x22\x41"
    "b\"\r\n"
    "T_OPEN     \"never closed\n"
    "T_AFTER    \"after the bad line\"\n"
    "T_NONAME\n"
    "T_CHAR     x\"bad\"\n"
    "T_CUT      \"cut \x9b\x01\"\n"
    "T_UNKNOWN  \"not in the array\"\n"
    "  T_SAME   \"same\"\n";

class TextFiles : public ::testing::Test {
 protected:
  // The cached environment is dropped after KSE is set, so that the library looks below this
  // test's folder. The log goes to stderr because the tests capture that stream to read the
  // messages.
  void SetUp() override {
    setenv("KSE", dir.path().c_str(), 1);
    al_env_forget();
    mkdir((dir.path() + "/lib").c_str(), 0755);
    mkdir((dir.path() + "/lib/textinf").c_str(), 0755);
    file = dir.path() + "/lib/textinf/tstext02";
    ksetest::write_file(file, kFile);
    ksetest::write_file(dir.path() + "/lib/textinf/mylist02", kFile);
    log_reset();
    log_set_dest(LOG_STDERR);
  }
  // KSE is unset before the cache is dropped, or the next lookup could still find the folder that
  // goes with this fixture.
  void TearDown() override {
    log_reset();
    unsetenv("KSE");
    al_env_forget();
  }
  ksetest::TempDir dir;
  std::string file;
};

// Malformed lines do not fail the call: it returns 0, T_OPEN keeps its old text, and T_UNKNOWN,
// which has no row, is passed over. The file name is built from the first two letters and the
// language, so "tsfile" with '2' reads tstext02.
TEST_F(TextFiles, EntriesReplaceTheTextsOfTheirRows) {
  const char* plain = "default";
  const char* esc = "default";
  const char* mb = "default";
  const char* open = "kept";
  const char* after = "default";
  const char* same = "same";
  // Keeps the address, since a comparison of contents could not tell a copy from the original.
  const char* const same_before = same;
  AlTextRow rows[] = {
      {"T_PLAIN", &plain, nullptr}, {"T_ESC", &esc, nullptr},   {"T_MB", &mb, nullptr},      {"T_OPEN", &open, nullptr},
      {"T_AFTER", &after, nullptr}, {"T_SAME", &same, nullptr}, {nullptr, nullptr, nullptr},
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(read_text_file(rows, "tsfile", '2'), 0);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_STREQ(plain, "plain text");
  EXPECT_STREQ(esc, "tab\there \"quoted\" end\\");
  EXPECT_STREQ(mb,
               "a\x9b\x22\x22\x41"
               "b");
  EXPECT_STREQ(open, "kept");
  EXPECT_STREQ(after, "after the bad line");
  EXPECT_EQ(same, same_before);  // equal texts are not copied
  for (std::string expected :
       {"Unexpected eof at 6 of ", "Unexpected eof at 8 of ", "Unexpected char at 9 of ", "Unexpected eof at 10 of "})
    EXPECT_NE(log.find(expected + file + "\n"), std::string::npos) << expected << "\n" << log;
  EXPECT_EQ(log.find("at 4 of"), std::string::npos) << log;
  EXPECT_EQ(read_text_file(rows, "nofile", '2'), -1);
}

// Texts are message formats: a replacement must take the same values in
// the same order as the text it replaces (flags, digits and "%%" may
// differ); one that does not is logged with its file and not used.
TEST_F(TextFiles, AReplacementTakesTheValuesOfItsDefault) {
  ksetest::write_file(dir.path() + "/lib/textinf/fmtext02",
                      "F_SAME  \"%-5d von %.3s, 100%% \"\n"
                      "F_MORE  \"%s %s %n\"\n"
                      "F_STAR  \"%*d\"\n"
                      "F_LONG  \"%ld\"\n"
                      "F_SWAP  \"%s %d\"\n"
                      "F_PLAIN \"no values\"\n");
  // Where a replacement is refused, after repeats text. F_STAR fails because the star takes an int
  // of its own, F_LONG because a long is not an int, and F_PLAIN because dropping a value counts
  // as a difference too.
  const struct {
    const char* name;
    const char* text;
    const char* after;
  } cases[] = {
      {"F_SAME", "%d of %s", "%-5d von %.3s, 100%% "},
      {"F_MORE", "%s", "%s"},
      {"F_STAR", "%d", "%d"},
      {"F_LONG", "%d", "%d"},
      {"F_SWAP", "%d %s", "%d %s"},
      {"F_PLAIN", "%d lines", "%d lines"},
  };
  // The rows point into this array, so it must keep its place while they are in use.
  const char* vars[std::size(cases)];
  std::vector<AlTextRow> rows;
  for (size_t i = 0; i < std::size(cases); ++i) {
    vars[i] = cases[i].text;
    rows.push_back({cases[i].name, &vars[i], nullptr});
  }
  rows.push_back({nullptr, nullptr, nullptr});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(read_text_file(rows.data(), "fmfile", '2'), 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_STREQ(vars[i], cases[i].after) << cases[i].name;
    // Works as long as no accepted case has a replacement equal to its default.
    const bool refused = std::strcmp(cases[i].text, cases[i].after) == 0;
    EXPECT_EQ(log.find(std::string("Text ") + cases[i].name + " of " + dir.path() +
                       "/lib/textinf/fmtext02 takes other values than its default: not used\n") != std::string::npos,
              refused)
        << cases[i].name << "\n" << log;
  }
}

TEST_F(TextFiles, DefaultsAndDump) {
  const char* a = nullptr;
  const char* b = nullptr;
  std::string long_text(200, 'x');
  const char* c = long_text.c_str();
  const char* plain_default = "plain";
  AlTextRow rows[] = {
      {"A_PLAIN", &a, plain_default},
      {"A_TAB", &b, "a\\tb"},
      {"A_LONG", &c, nullptr},
      {nullptr, nullptr, nullptr},
  };
  init_text_array(rows);
  // A default without escapes is used in place, hence the pointer comparison; the one with \t has
  // to be converted into a new text.
  EXPECT_EQ(a, plain_default);
  EXPECT_STREQ(b, "a\tb");
  ::testing::internal::CaptureStdout();
  dump_text(rows);
  std::string out = ::testing::internal::GetCapturedStdout();
  // Names are padded to 16 columns, the tab is written as an escape again, and the 200 characters
  // of A_LONG are cut to 110.
  EXPECT_EQ(out,
            "A_PLAIN         \"plain\"\n"
            "A_TAB           \"a\\tb\"\n"
            "A_LONG          \"" +
                std::string(110, 'x') + "\"\n");
}

TEST_F(TextFiles, ScanAndDumpOfAWholeFile) {
  std::vector<std::string> seen;
  auto collect = [](const char* name, const char* text, void* argument) {
    static_cast<std::vector<std::string>*>(argument)->push_back(std::string(name) + "=" + text);
    return 0;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(TxtfileScan("mylist", '2', collect, &seen), 0);
  std::string log = ::testing::internal::GetCapturedStderr();
  std::string path = dir.path() + "/lib/textinf/mylist02";
  EXPECT_NE(log.find("Unexpected char at 9 of " + path + ", \" expected.\n"), std::string::npos) << log;
  EXPECT_EQ(seen,
            (std::vector<std::string>{"T_PLAIN=plain text", "T_ESC=tab\there \"quoted\" end\\",
                                      "T_MB=a\x9b\x22\x22\x41"
                                      "b",
                                      "T_AFTER=after the bad line", "T_UNKNOWN=not in the array", "T_SAME=same"}));
  int calls = 0;
  // Returns 7 on the second entry; a nonzero result ends the scan and becomes its return value, so
  // calls stays at 2.
  auto stop = [](const char*, const char*, void* argument) { return ++*static_cast<int*>(argument) == 2 ? 7 : 0; };
  EXPECT_EQ(TxtfileScan("mylist", '2', stop, &calls), 7);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(TxtfileScan("mylist", '3', collect, &seen), -1);
  // The file exists, so the -1 comes from the missing callback.
  EXPECT_EQ(TxtfileScan("mylist", '2', nullptr, nullptr), -1);

  // The file holds a backslash and a t, which the dump must show in the same form after reading
  // them as a tab.
  ksetest::write_file(path, "X \"one\"\nY \"t\\two\"\n");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(TxtfileDump("mylist", '2'), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Contents of textfile mylist02\n\n"
            "X               \"one\"\n"
            "Y               \"t\\two\"\n");
}

TEST_F(TextFiles, BaseLibraryMessagesOfALanguage) {
  // The replacement takes a string and then an int like the default, so it passes the format
  // check. Its \n is two characters in the file and one newline once loaded.
  ksetest::write_file(dir.path() + "/lib/textinf/altext07", "AL_CANTOPEN \"Kann %s nicht oeffnen: Fehler %d\\n\"\n");
  // The reader start-up installs (another test of this process may have
  // put a fake of its own or none in its place).
  al_set_text_file_reader(read_text_file);
  init_al_messages('7');
  EXPECT_STREQ(AL_CANTOPEN, "Kann %s nicht oeffnen: Fehler %d\n");
  init_al_messages('2');  // no file: the defaults
  EXPECT_STREQ(AL_CANTOPEN, "Can't open %s: error %d\n");
}

}  // namespace
