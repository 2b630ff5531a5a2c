// Dump files: sequences by size, status bytes, timestamp lines, the
// dictionary block, removal and the size option.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "db/kdb_tools/kdb_dump.h"
#include "db/kdb_tools/test/rcf_dict.h"
#include "test/support/kse_test.h"

namespace dump_test {

std::string& reported() {
  static std::string text;
  return text;
}

class Dump : public testing::Test {
 protected:
  void SetUp() override {
    reported().clear();
    dump_set_report([](const char* t) { reported() += t; });
    name_ = dir_.file("R.xqadv200001");
  }
  void TearDown() override {
    dump_close();
    dump_set_report(nullptr);
  }
  static std::string row(int n) { return std::string(400, static_cast<char>('a' + n)); }
  // The first byte of each file as od prints it.
  static std::string first_bytes(const std::vector<std::string>& files) {
    std::string out;
    for (const std::string& f : files)
      out += ksetest::shell_output("od -An -tu1 -N1 " + ksetest::shell_quote(f) + " | tr -d ' \\n'") + " ";
    return out;
  }
  static unsigned mode_of(const std::string& f) {
    struct stat st {};
    return stat(f.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  ksetest::TempDir dir_;
  std::string name_;
};

TEST_F(Dump, RowsOf400BytesInSequencesOf1K) {
  ASSERT_EQ(dump_open(name_.c_str(), "w+", parse_dump_size("1K"), 5), 0);
  for (int n = 0; n < 5; ++n) ASSERT_EQ(dump_write(row(n).data(), 400), 0);
  const std::vector<std::string> files = {name_, name_ + ".1", name_ + ".2"};
  EXPECT_FALSE(ksetest::file_exists(name_ + ".3"));
  // A status byte and two rows per sequence, the last with one.
  EXPECT_EQ(ksetest::read_file(name_).size(), 801u);
  EXPECT_EQ(ksetest::read_file(name_ + ".1").size(), 801u);
  ASSERT_EQ(dump_mark_complete(), 0);
  ASSERT_EQ(dump_close(), 0);
  EXPECT_EQ(ksetest::read_file(name_ + ".2").size(), 401u);
  EXPECT_EQ(first_bytes(files), "255 255 255 ");
  for (const std::string& f : files) EXPECT_EQ(mode_of(f), 0600u) << f;
  EXPECT_EQ(dump_check(name_.c_str(), 5), 1);

  // Read back in order, with the progress growing to the end.
  ASSERT_EQ(dump_open(name_.c_str(), "r", DUMP_MAX_SIZE, 5), 0);
  char buffer[400];
  double last = -1;
  for (int n = 0; n < 5; ++n) {
    ASSERT_EQ(dump_read(buffer, 400), 400) << n;
    EXPECT_EQ(std::string(buffer, 400), row(n));
    EXPECT_GT(dump_progress(), last);
    last = dump_progress();
  }
  EXPECT_EQ(dump_read(buffer, 400), 0);
  EXPECT_EQ(dump_close(), 0);
}

TEST_F(Dump, AWriterKilledMidDumpLeavesAnIncompleteDump) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (dump_open(name_.c_str(), "w+", 1024, 5) != 0) _exit(3);
    for (int n = 0; n < 3; ++n) dump_write(row(n).data(), 400);
    std::fflush(nullptr);
    raise(SIGKILL);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(first_bytes({name_, name_ + ".1"}), "0 0 ");
  EXPECT_EQ(dump_check(name_.c_str(), 5), 0);
  // Such a dump is not read as rows either.
  EXPECT_EQ(dump_open(name_.c_str(), "r", DUMP_MAX_SIZE, 5), -1);
  // A dump that is not there cannot be checked.
  EXPECT_EQ(dump_check(dir_.file("R.none").c_str(), 5), -1);
}

// A program that exits with a dump open has every row written on disk,
// those still in the stream's buffer too.
TEST_F(Dump, AnExitWithTheDumpOpenWritesItsRows) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (dump_open(name_.c_str(), "w+", 0, 1) != 0) _exit(3);
    const std::string record(1000, 'r');
    for (int n = 0; n < 100; ++n)
      if (dump_write(record.data(), 1000) != 0) _exit(4);
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string written = ksetest::read_file(name_);
  EXPECT_EQ(written.size(), 100000u);
  EXPECT_EQ(written.find_first_not_of('r'), std::string::npos) << "a byte that is not a record's";
}

TEST_F(Dump, RemovalStopsAtTheFirstGap) {
  for (const char* s : {"", ".1", ".2", ".4"}) ASSERT_TRUE(ksetest::write_file(name_ + s, "x"));
  EXPECT_EQ(dump_remove(name_.c_str()), 3);
  EXPECT_FALSE(ksetest::file_exists(name_));
  EXPECT_FALSE(ksetest::file_exists(name_ + ".2"));
  EXPECT_TRUE(ksetest::file_exists(name_ + ".4"));
}

// Any sequence of the name on disk is found, the lowest first: a new dump
// would write over those of its own numbers and read the one after its
// last as its own, whatever files are missing before it. Names the dump
// never gives (".0", leading zeros, other suffixes) are not its files.
TEST_F(Dump, AnySequenceOfTheNameIsPresent) {
  const struct {
    std::vector<const char*> files;
    const char* present;
  } cases[] = {
      {{}, nullptr},         {{""}, ""},
      {{"", ".3"}, ""},      {{".1"}, ".1"},
      {{".5"}, ".5"},        {{".12", ".3"}, ".3"},
      {{".10", ".9"}, ".9"}, {{".0", ".01", ".1x", ".x", "1", ".-1"}, nullptr},
      {{".0", ".7"}, ".7"},
  };
  for (const auto& c : cases) {
    ksetest::TempDir dir;
    const std::string name = dir.file("R.xqadv200001");
    ASSERT_TRUE(ksetest::write_file(dir.file("R.xqadv2000011.2"), "x"));  // another company's
    std::string listed;
    for (const char* f : c.files) {
      ASSERT_TRUE(ksetest::write_file(name + f, "x"));
      listed += std::string(" \"") + f + "\"";
    }
    EXPECT_EQ(dump_file_present(name.c_str()), c.present ? name + c.present : "") << listed;
  }
}

TEST_F(Dump, SizeOption) {
  const struct {
    const char* text;
    int32_t size;
  } cases[] = {{"3G", 2147483647},       {"0", 2147483647},  {"2G", 2147483647}, {"2048M", 2147483647},
               {"2097152K", 2147483647}, {"512M", 536870912}, {"1k", 1024},       {"1K", 1024},
               {"1G", 1073741824},       {"4096", 4096},      {"-5", 2147483647}, {"12x", 2147483647},
               {"2097151K", 2147482624}, {"", 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(parse_dump_size(c.text), c.size) << c.text;
}

TEST_F(Dump, RefusedOpens) {
  EXPECT_EQ(dump_open(std::string(1025, 'a').c_str(), "w", 0, 1), -1);
  EXPECT_EQ(dump_open(name_.c_str(), "w", -1, 1), -1);
  EXPECT_EQ(dump_open(name_.c_str(), "w", 0, 0), -1);
  EXPECT_EQ(dump_open(name_.c_str(), "w", 0, 6), -1);
  ASSERT_EQ(dump_open(name_.c_str(), "w", 0, 1), 0);
  EXPECT_EQ(dump_open(dir_.file("other").c_str(), "w", 0, 1), -1);
  EXPECT_EQ(dump_close(), 0);
  EXPECT_EQ(dump_open(dir_.file("missing").c_str(), "r", 0, 1), -1);
}

class LineDump : public rcf_dict::Dictionary {
 protected:
  void TearDown() override {
    dump_close();
    dump_set_report(nullptr);
    Dictionary::TearDown();
  }
  ksetest::TempDir dir_;
};

TEST_F(LineDump, TimestampLinesDictionaryBlockAndHeader) {
  reported().clear();
  dump_set_report([](const char* t) { reported() += t; });
  const std::string name = dir_.file("L.dump");
  ASSERT_EQ(dump_open(name.c_str(), "w", 60, 2), 0);
  ASSERT_EQ(dump_write_predump_header(12, 0xab, 'f'), 0);
  ASSERT_EQ(dump_write_dictionary("tcibd001"), 0);
  ASSERT_EQ(dump_write_predump_header(1, 5, 'v'), 0);
  for (const char* l : {"first line\n", "second line\n", "third line\n"}) ASSERT_EQ(dump_write(l, std::strlen(l)), 0);
  ASSERT_EQ(dump_close(), 0);
  const std::string first = ksetest::read_file(name);
  ASSERT_GE(first.size(), 24u);
  const std::string stamp = first.substr(0, 24);
  // "YYYY-MM-DD HH:MM:SS.mmm\n" on every sequence, the same on all.
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\n)"))) << stamp;
  EXPECT_EQ(first.substr(24, 22), "#$!pre-dump!$#0012abf\n");
  EXPECT_EQ(ksetest::read_file(name + ".1").substr(0, 24), stamp);
  EXPECT_NE(first.find("#$dtcibd001\n"), std::string::npos);

  // The reader skips the dictionary block.
  ASSERT_EQ(dump_open(name.c_str(), "r", 0, 2), 0);
  std::string lines;
  char buffer[256];
  for (int n; (n = dump_read(buffer, sizeof buffer)) > 0;) lines += std::string(buffer, n);
  EXPECT_EQ(lines, "#$!pre-dump!$#0012abf\n#$!pre-dump!$#000105v\nfirst line\nsecond line\nthird line\n");
  ASSERT_EQ(dump_close(), 0);

  // A sequence of another dump ends the reading.
  std::string other = ksetest::read_file(name + ".1");
  other[0] = stamp[0] == '1' ? '2' : '1';
  ASSERT_TRUE(ksetest::write_file(name + ".1", other));
  ASSERT_EQ(dump_open(name.c_str(), "r", 0, 2), 0);
  int count = 0;
  while (dump_read(buffer, sizeof buffer) > 0) ++count;
  EXPECT_LT(count, 5);
  EXPECT_EQ(reported(), "Timestamp incorrect for '" + name + ".1' (end of dump assumed)");
  ASSERT_EQ(dump_close(), 0);

  // A bad timestamp line refuses the dump.
  reported().clear();
  ASSERT_TRUE(ksetest::write_file(name, "2026-1x-25 10:00:00.000\nrow\n"));
  EXPECT_EQ(dump_open(name.c_str(), "r", 0, 2), -1);
  EXPECT_EQ(reported(), "Timestamp incorrect or failing for '" + name + "' (dump ignored)");
  // An unknown table's dictionary cannot be written into the dump.
  ASSERT_EQ(dump_open(dir_.file("M.dump").c_str(), "w", 0, 2), 0);
  reported().clear();
  EXPECT_EQ(dump_write_dictionary("zznone00"), -1);
  EXPECT_EQ(reported().rfind("Can't find datadefinition (F_BRDD:dzznone00) error ", 0), 0u) << reported();
}

}  // namespace dump_test
