// Log records: the exact record and line-prefix format, destinations and
// options, suppression, the UTC offset in several zones, the log file's
// place and modes, planted links in shared folders, records of two
// processes in one file, and the error-hook command.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/test/al_test_util.h"
#include "general/lib/tz/kelo_tz.h"

namespace {

// Splits text at newlines without a trailing empty entry: "a\n\nb\n" gives "a", "" and "b". Blank
// lines inside the text are kept, so the tests can address the lines of a record by a fixed index.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Matches the date, time and offset up to the last colon, as in
// "2024-01-31[12:00:00(UTC+00:00)]:". The kind letter and the user name are not part of it. Tests
// append those and use regex_match, which must cover the whole line, so stray text before or after
// a prefix fails.
const std::string kPrefix = R"(\d{4}-\d{2}-\d{2}\[\d{2}:\d{2}:\d{2}\(UTC[+-]\d{2}:\d{2}\)\]:)";

// Before a program name is set there is no log file. A call with destination flags 0 then writes
// its full record to standard error, while LOG_STDERR gives the one-line form with UNKNOWN in
// place of the program name.
TEST(LogBeforeSetUp, RecordsGoWholeToStandardError) {
  log_reset();
  ::testing::internal::CaptureStderr();
  log_mesg("\\general\\lib\\tz\\localtime", 5, "utc", 0, "early %d", 1);
  log_mesg("F", 6, "arg", LOG_STDERR, "console only");
  std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find(":E:kelo: Log message called from \\general\\lib\\tz\\localtime: #5 keyword: utc\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(":E:kelo: Log_mesg: early 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("UNKNOWN: early 1"), std::string::npos) << text;  // not twice
  EXPECT_NE(text.find("\nUNKNOWN: console only\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Log_mesg: console only"), std::string::npos) << text;
}

// Fixture that opens al_1_test.log in a temporary folder with LOG_FILE as the one enabled
// destination. A test logs through the module and reads the result back with log(). The module's
// state is process-wide, so it is reset both before and after a test.
class LogRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KSE");
    // The file's place comes from KSE_LOG, so the variable must be set before log_set_progname_ex
    // opens the file. al_env_forget comes after the changes to the environment, so that values
    // from an earlier test are not used.
    setenv("KSE_LOG", dir.path().c_str(), 1);
    kelo_timezone_set("/usr/share/zoneinfo/UTC");
    al_env_forget();
    log_reset();
    log_set_progname_ex("al_1_test", LOG_FILE, 1);
    // A fatal failure here makes the framework skip the test body, so no test runs without an open
    // log file.
    ASSERT_GE(log_get_fd(), 0);
  }
  void TearDown() override {
    log_reset();
    // HeaderValuesAndHook installs providers from a local variable that is gone by the time this
    // runs, so they are withdrawn here.
    log_set_providers(nullptr);
    al_res_reset();
  }
  // Reads the whole file anew at each call, so the text holds all records written so far in the
  // test, not just the last one.
  std::string log() { return ksetest::read_file(dir.path() + "/al_1_test.log"); }
  ksetest::TempDir dir;
};

TEST_F(LogRecords, ExactRecord) {
  // The record prints errno as it stands at the call, so it is cleared to get the "Errno 0" line
  // below.
  errno = 0;
  log_mesg("\\general\\lib\\al_1\\AL_TEST", 42, "keyw", 0, "hello %d\n", 7);
  std::vector<std::string> got = lines_of(log());
  std::string p = kPrefix + "E:kelo: ";
  // These nine lines are the layout other tests index into: a blank line, START, the caller, the
  // process, the user, errno, the Windows error, the text and END. The message's one trailing
  // newline adds no line of its own.
  std::vector<std::string> expected = {
      "",
      p + R"(\*\*\*\*\*\*\* S T A R T of Error message \*\*\*\*\*\*\*)",
      p + R"(Log message called from \\general\\lib\\al_1\\AL_TEST: #42 keyword: keyw)",
      p + "Pid " + std::to_string(getpid()) + " Pset .*@.*:" + std::to_string(getpid()),
      p + "user_type S language 2 user_name kelo tty CON:s",
      p + "Errno 0 kdb_errno 0",
      p + R"(Windows error 0 \(\))",
      p + "Log_mesg: hello 7",
      p + R"(\*\*\*\*\*\*\* E N D of Error message \*\*\*\*\*\*\*)",
  };
  ASSERT_EQ(got.size(), expected.size()) << log();
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(std::regex_match(got[i], std::regex(expected[i]))) << got[i] << "\n  vs " << expected[i];
  // The next record starts on a line carrying only a prefix.
  log_mesg("F", 1, "k", 0, "second");
  got = lines_of(log());
  EXPECT_TRUE(std::regex_match(got[9], std::regex(p))) << got[9];
}

TEST_F(LogRecords, KindsAndLetters) {
  struct Case {
    int flags;
    const char* word;
    // Both warning rows share the bit 0x080. The row 0x180 shows that it wins over 0x100, which
    // gives Information when it stands without it.
    char letter;
  } cases[] = {
      {0x000, "Error", 'E'},
      {0x081, "Warning", 'W'},
      {0x180, "Warning", 'W'},
      {0x100, "Information", 'I'},
  };
  for (const Case& c : cases) {
    log_reset();
    // The old file is removed so that log() holds this case's record alone. Otherwise the search
    // could match a START line left by an earlier case.
    std::remove((dir.path() + "/al_1_test.log").c_str());
    log_set_progname_ex("al_1_test", LOG_FILE, 1);
    log_mesg("F", 1, "k", c.flags, "text");
    std::string text = log();
    EXPECT_NE(text.find(std::string(":") + c.letter + ":kelo: ******* S T A R T of " + c.word + " message *******\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string(":") + c.letter + ":kelo: ******* E N D of " + c.word + " message *******\n"),
              std::string::npos)
        << text;
  }
}

TEST_F(LogRecords, MessageLinesAndTrailingNewlines) {
  log_mesg("F", 1, "k", 0, "a\nb");
  log_mesg("F", 2, "k", 0, "one newline\n");
  log_mesg("F", 3, "k", 0, "two newlines\n\n");
  std::vector<std::string> got = lines_of(log());
  std::string p = kPrefix + "E:kelo: ";
  // Gives the index of the first line containing the text, or got.size() if there is none. The
  // ASSERT_LT after the first use turns a missing line into a failure before got is indexed.
  auto at = [&](const std::string& what) {
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i].find(what) != std::string::npos) return i;
    return got.size();
  };
  size_t a = at("Log_mesg: a");
  ASSERT_LT(a + 2, got.size());
  EXPECT_TRUE(std::regex_match(got[a + 1], std::regex(p + "b")));
  EXPECT_NE(got[a + 2].find("E N D"), std::string::npos);
  size_t one = at("Log_mesg: one newline");
  EXPECT_NE(got[one + 1].find("E N D"), std::string::npos);
  // One trailing newline is dropped and a second one is kept: "two newlines\n\n" gives the text
  // line, one line with nothing after the prefix, then END.
  size_t two = at("Log_mesg: two newlines");
  EXPECT_TRUE(std::regex_match(got[two + 1], std::regex(p)));  // one empty prefixed line
  EXPECT_NE(got[two + 2].find("E N D"), std::string::npos);
}

TEST_F(LogRecords, DestinationsAndSuppression) {
  ::testing::internal::CaptureStderr();
  // Flags name the destinations wanted, and a destination gets the message only if it is enabled
  // too. These five calls fail for different reasons: not enabled, no such stream, the {nolog}
  // mark, and the switch turned off. Hence both outputs must stay empty.
  log_mesg("F", 1, "k", LOG_STDERR, "not enabled");  // only the file is enabled
  log_mesg("F", 2, "k", LOG_SECOND_FILE, "second");  // no second stream exists
  log_mesg("F", 3, "k", 0, "{nolog}quiet");
  al_disable_log_mesg();
  log_mesg("F", 4, "k", 0, "disabled");
  al_enable_log_mesg();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(log(), "");

  log_set_dest(LOG_FILE | LOG_STDERR);
  // Only the call with LOG_ERRNO prints the error text. The second call leaves it out although
  // errno still holds ENOENT.
  errno = ENOENT;
  ::testing::internal::CaptureStderr();
  log_mesg("F", 5, "k", LOG_STDERR | LOG_ERRNO, "to stderr");
  log_mesg("F", 6, "k", LOG_STDERR, "plain");
  EXPECT_EQ(errno, ENOENT);  // kept across the call
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "al_1_test: to stderr - error 2 (No such file or directory)\nal_1_test: plain\n");
  EXPECT_EQ(log(), "");  // the file was not asked for

  al_enable_all_log_mesg();
  al_disable_log_mesg();  // no effect any more
  log_mesg("F", 7, "k", LOG_FILE, "still logged");
  EXPECT_NE(log().find("Log_mesg: still logged"), std::string::npos);
}

TEST_F(LogRecords, HeaderValuesAndHook) {
  // Static because the hook is a plain function pointer: a lambda that captured a local variable
  // could not be converted to one.
  static std::string hooked;
  log_set_hook([](const char* text) { hooked = text; });
  LogProviders p{};
  p.user_type = [] { return 'U'; };
  p.language = [] { return '7'; };
  p.user_name = [] { return "jan"; };
  p.tty_name = [] { return "tty3"; };
  p.kdb_errno = [] { return 111; };
  p.kdberrorstr = [](int code) { return code == 111 ? "No record found" : ""; };
  log_set_providers(&p);
  errno = EACCES;
  log_mesg("F", 9, "k", LOG_HOOK, "with %s", "values");
  // The hook gets the formatted message without header lines or prefix, and the full record still
  // goes to the file.
  EXPECT_EQ(hooked, "with values");
  std::string text = log();
  // The user name from the provider appears twice, in the prefix and in the header. The "s" after
  // tty3 belongs to the record's own text, as in "CON:s" of ExactRecord.
  EXPECT_NE(text.find(":E:jan: user_type U language 7 user_name jan tty tty3s\n"), std::string::npos) << text;
  EXPECT_NE(text.find(":E:jan: Errno 13 (Permission denied) kdb_errno 111 (No record found)\n"), std::string::npos)
      << text;
}

TEST_F(LogRecords, RecordInSteps) {
  // A record built in steps: the start call writes the header, each log_printf adds text, and the
  // stop call writes END. The third argument takes the keyword's place.
  log_start_mesg("F", 3, "Stack trace", LOG_FILE);
  log_printf("Exception %08X (%s)\n", 0xC0000005u, "ACCESS_VIOLATION");
  log_printf("frame %d\n", 1);
  log_stop_mesg();
  std::vector<std::string> got = lines_of(log());
  ASSERT_EQ(got.size(), 11u) << log();
  EXPECT_TRUE(std::regex_match(got[7], std::regex(kPrefix + R"(E:kelo: Exception C0000005 \(ACCESS_VIOLATION\))")));
  EXPECT_TRUE(std::regex_match(got[8], std::regex(kPrefix + "E:kelo: frame 1")));
  EXPECT_TRUE(std::regex_match(got[9], std::regex(kPrefix + "E:kelo: ")));  // the text's own newline
  EXPECT_NE(got[10].find("E N D of Error"), std::string::npos);
}

// The prefix's zone is the installation's wall-clock zone, its zone file
// "localtime" (a zone named for dates does not move it): each case is an
// installation root of its own.
class LogZone {
 public:
  // Copies a system zone file into a new root as "localtime" and points KSE at that root. The file
  // must be in place before the module looks it up again. Two objects must not be alive at once,
  // since both set the same variable.
  explicit LogZone(const std::string& zone) {
    ksetest::make_dirs(root_.path() + "/lib/zoneinfo");
    ksetest::write_file(root_.path() + "/lib/zoneinfo/localtime", ksetest::read_file("/usr/share/zoneinfo/" + zone));
    setenv("KSE", root_.path().c_str(), 1);
    al_env_forget();
  }
  // The body runs before root_ is destroyed, so KSE no longer names the folder when it goes.
  ~LogZone() {
    unsetenv("KSE");
    al_env_forget();
  }

 private:
  ksetest::TempDir root_{"log_zone"};
};

TEST_F(LogRecords, UtcOffsetFollowsStandardTime) {
  // The offset counts from local time to UTC and ignores summer time. Amsterdam's standard time is
  // 3600 seconds east, so west is -3600 and the prefix shows UTC-01:00 in July as well. New York
  // is 18000 west, shown as UTC+05:00.
  struct Case {
    const char* zone;
    const char* offset;
  } cases[] = {
      {"Europe/Amsterdam", "UTC-01:00"},  // seconds west of UTC: east prints negative
      {"America/New_York", "UTC+05:00"},
      {"Asia/Kolkata", "UTC-05:30"},
      {"UTC", "UTC+00:00"},
  };
  for (const Case& c : cases) {
    LogZone installation(c.zone);
    char prefix[128];
    log_line_prefix(prefix, sizeof prefix, 'E');
    EXPECT_NE(std::string(prefix).find(std::string("(") + c.offset + ")]:E:kelo: "), std::string::npos)
        << c.zone << ": " << prefix;
    // Python's view of the same zone's standard offset, seconds west.
    std::string cmd = std::string("TZ=") + c.zone + " python3 -c 'import time; print(time.timezone)'";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    int west = 0;
    ASSERT_EQ(fscanf(f, "%d", &west), 1);
    pclose(f);
    EXPECT_EQ(log_timezone_west(), west) << c.zone;
  }
  // The date and time fields are the local time of the zone.
  LogZone installation("Asia/Kolkata");
  char prefix[128];
  log_line_prefix(prefix, sizeof prefix, 'I');
  FILE* f = popen("TZ=Asia/Kolkata date '+%Y-%m-%d[%H:%M'", "r");
  char date_text[64] = "";
  ASSERT_NE(fgets(date_text, sizeof date_text, f), nullptr);
  pclose(f);
  // fgets keeps the newline, so it is cut off here. The comparison covers 16 characters, down to
  // the minute; seconds are left out because the two clocks are read one after the other.
  std::string expected_start(date_text, strcspn(date_text, "\n"));
  EXPECT_EQ(std::string(prefix).substr(0, expected_start.size()), expected_start) << prefix;
}

TEST_F(LogRecords, LockingFailureIsReported) {
  ::testing::internal::CaptureStderr();
  // Descriptor 9999 is not open, so the lock call fails with EBADF, which is errno 9 in the
  // message. The failure is both returned as -1 and reported on standard error.
  EXPECT_EQ(lock_handling(1, 9999, 1), -1);
  std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("\a\rlock problem; lock type 2 errno 9: lock_handling: Bad file descriptor\n"
                      "WARNING: log file may be in disarray\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(lock_handling(1, log_get_fd(), 0), 0);
  EXPECT_EQ(lock_handling(0, log_get_fd(), 0), 0);
}

// A writer stopped while it holds the log file's lock delays the others only
// for the bounded wait; they then write without the lock.
TEST_F(LogRecords, ALockHeldByAStoppedWriterDelaysButNeverStopsLogging) {
  int fd = log_get_fd();
  ASSERT_GE(fd, 0);
  // The child reports through this pipe once it has tried the lock. Without the handshake the
  // parent could call lock_handling before the lock is held and would not wait at all.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // A description of its own, so the lock is not shared with the parent.
    int own = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY);
    // The empty braces matter: a length of 0 locks the file to its end, and F_OFD_SETLK requires
    // l_pid to be 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    char byte = fcntl(own, F_OFD_SETLK, &fl) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    // Keeps the description open, and with it the lock, until the parent kills this process.
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  log_set_lock_wait(200);
  auto start = std::chrono::steady_clock::now();
  // Returns 0 although the lock was never obtained. The lower time bound below proves that the
  // call did wait its 200 ms, and the upper one that the wait ended by itself while the holder was
  // still alive.
  EXPECT_EQ(lock_handling(1, fd, 1), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::seconds(5));
  log_set_lock_wait(5000);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

// The error-hook command gets eleven arguments, each passed unchanged.
TEST_F(LogRecords, ErrorHookCommandGetsItsArguments) {
  std::string script = dir.path() + "/hook.sh";
  std::string out = dir.path() + "/hook.out";
  // The script ends each argument with "|", so the output shows where arguments begin and end, and
  // an argument split at a blank would be visible.
  ksetest::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > '" + out + "'\n");
  chmod(script.c_str(), 0755);
  // Static, like the table, because the registered table stays in use until TearDown resets the
  // resources, after the locals of this body are gone.
  static char* hook_value;
  static AlResource table[] = {
      {"log_errorhook", &hook_value, AL_RES_STRING | AL_RES_RAW, 0, "-", nullptr, "", nullptr},
      {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  al_add_resources(table);
  log_mesg("F", 5, "k", 0, "no hook");  // "-" is no command
  EXPECT_EQ(ksetest::read_file(out), "");
  // The configured value may carry arguments of its own. "first" comes ahead of the eleven that
  // the module adds, which makes twelve fields in the output.
  al_setres_by_name("log_errorhook", (script + " first").c_str(), 1);
  errno = 0;
  // The text holds a command substitution, unpaired quotes and backquotes. Had a shell read it,
  // the touch would have created the file x that is looked for below.
  log_mesg("src", 12, "kw", 0, "text $(touch %s/x) 'q\" `id`", dir.path().c_str());
  std::string expected = "first|al_1_test|src|12|kw|kelo|0|" + std::to_string(getpid()) + "|" + log_get_process_set() +
                         "|0|0|text $(touch " + dir.path() + "/x) 'q\" `id`|";
  // The output is read right after log_mesg returns, so the test relies on the call waiting for
  // the command to end.
  EXPECT_EQ(ksetest::read_file(out), expected);
  struct stat st;
  EXPECT_NE(stat((dir.path() + "/x").c_str(), &st), 0);  // nothing was interpreted
}

// Every record from START to END comes from one process and is complete;
// each of the writers A and B wrote `count` records in order.
void check_records(const std::string& text, int count) {
  std::vector<std::string> lines = lines_of(text);
  // Holds the sequence number expected next for each writer. Writers may alternate in any way, but
  // the numbers of one writer must rise by one.
  std::map<std::string, int> next_seq{{"A", 0}, {"B", 0}};
  std::regex start(".*S T A R T of Error message.*"), end(".*E N D of Error message.*");
  std::regex pid_line(".*: Pid (\\d+) Pset.*"), body(".*: Log_mesg: tag=(\\w) seq=(\\d+)");
  size_t i = 0;
  int records = 0;
  while (i < lines.size()) {
    // Skips the lines between records, such as the blank or prefix-only line that comes before
    // START.
    if (!std::regex_match(lines[i], start)) {
      ++i;
      continue;
    }
    // A record runs from START at i to END at i + 8: the process line is at i + 2 and the two
    // message lines are at i + 6 and i + 7. A line of another writer in between shifts these
    // offsets and fails a match. The fatal checks leave this function only, so callers use it as
    // their last step.
    ASSERT_LT(i + 8, lines.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i + 2], m, pid_line)) << lines[i + 2];
    ASSERT_TRUE(std::regex_match(lines[i + 6], m, body)) << lines[i + 6];
    std::string tag = m[1];
    int seq = std::stoi(m[2]);
    EXPECT_EQ(seq, next_seq[tag]++) << "record order of " << tag;
    EXPECT_NE(lines[i + 7].find("second line of " + tag + " " + std::to_string(seq)), std::string::npos)
        << lines[i + 7];
    ASSERT_TRUE(std::regex_match(lines[i + 8], end)) << lines[i + 8];
    ++records;
    i += 9;
  }
  // Catches lost records too: with a count of 300, 600 complete records must be found, 300 for
  // each tag.
  EXPECT_EQ(records, 2 * count);
  EXPECT_EQ(next_seq["A"], count);
  EXPECT_EQ(next_seq["B"], count);
}

// Fixture without an open log: each test chooses the folder through KSE or KSE_LOG and then opens
// the file itself. KSE_LOG is cleared first because LogRecords leaves it set to a folder of its
// own.
class LogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KSE_LOG");
    al_env_forget();
    log_reset();
  }
  void TearDown() override {
    log_reset();
    unsetenv("KSE");
    unsetenv("KSE_LOG");
    al_env_forget();
  }
  ksetest::TempDir dir;
};

TEST_F(LogFiles, BelowTheRootWithSafeModes) {
  setenv("KSE", dir.path().c_str(), 1);
  mode_t old = umask(0);  // the modes do not come from the process mask
  log_set_progname_ex("al_1_test", LOG_FILE, 1);
  umask(old);
  EXPECT_EQ(std::string(log_get_filename()), dir.path() + "/log/al_1_test.log");
  log_mesg("F", 1, "k", 0, "x");
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((dir.path() + "/log/al_1_test.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // With this flag the descriptor is closed in programs the process starts, so they do not inherit
  // the log file.
  EXPECT_EQ(fcntl(log_get_fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // log_set_dest returns the destinations in force before the call, which is how the tests read
  // them.
  EXPECT_EQ(log_set_dest(0) & LOG_FILE, LOG_FILE);
}

TEST_F(LogFiles, SharedFoldersRefusePlantedFiles) {
  std::string shared = dir.path() + "/shared";
  mkdir(shared.c_str(), 0755);
  // A separate chmod is needed because the mode given to mkdir is reduced by the process mask.
  chmod(shared.c_str(), 01777);  // like /tmp
  std::string target = dir.path() + "/victim";
  ksetest::write_file(target, "precious\n");
  ASSERT_EQ(symlink(target.c_str(), (shared + "/al_1_test.log").c_str()), 0);
  setenv("KSE_LOG", shared.c_str(), 1);
  log_set_progname_ex("al_1_test", LOG_FILE | LOG_STDERR, 1);
  EXPECT_EQ(log_get_fd(), -1);
  EXPECT_EQ(log_set_dest(LOG_STDERR) & LOG_FILE, 0);  // the file destination was dropped
  ::testing::internal::CaptureStderr();
  log_mesg("F", 1, "k", 0, "must not reach the victim");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ksetest::read_file(target), "precious\n");

  // A hard link or another user's file in the shared folder is refused too.
  unlink((shared + "/al_1_test.log").c_str());
  // The link is a second name for the victim's own data, so writing to it would change the victim
  // although no symbolic link is involved.
  ASSERT_EQ(link(target.c_str(), (shared + "/al_1_test.log").c_str()), 0);
  log_set_progname_ex("al_1_test", LOG_FILE, 1);
  EXPECT_EQ(log_get_fd(), -1);
  unlink((shared + "/al_1_test.log").c_str());
  // Giving a file to another user needs root, so this case runs only then.
  if (geteuid() == 0) {
    ksetest::write_file(shared + "/al_1_test.log", "");
    ASSERT_EQ(chown((shared + "/al_1_test.log").c_str(), 65534, 65534), 0);
    log_set_progname_ex("al_1_test", LOG_FILE, 1);
    EXPECT_EQ(log_get_fd(), -1);
    unlink((shared + "/al_1_test.log").c_str());
  }
  // Our own new file there is fine.
  log_set_progname_ex("al_1_test", LOG_FILE, 1);
  EXPECT_GE(log_get_fd(), 0);

  // A world-writable folder without the sticky bit is never used.
  std::string open_folder = dir.path() + "/open";
  mkdir(open_folder.c_str(), 0755);
  // Without the sticky bit any user may remove or rename files of others in the folder, so even a
  // new file of our own is refused there.
  chmod(open_folder.c_str(), 0777);
  setenv("KSE_LOG", open_folder.c_str(), 1);
  log_set_progname_ex("al_1_test", LOG_FILE, 1);
  EXPECT_EQ(log_get_fd(), -1);
}

TEST_F(LogFiles, TwoProcessesNeverInterleaveInsideARecord) {
  std::string prog = std::string(KSE_BINARY_DIR) + "/test-bin/al_1_testprog";
  setenv("KSE_LOG", dir.path().c_str(), 1);
  const int kRecords = 1000;
  pid_t pids[2];
  const char* tags[2] = {"A", "B"};
  for (int i = 0; i < 2; ++i) {
    // Both writers are started before either is waited for, so that they write at the same time.
    // If the program cannot be started, the child leaves with 127 instead of running on through
    // the tests, and the status check below fails.
    pids[i] = fork();
    ASSERT_GE(pids[i], 0);
    if (pids[i] == 0) {
      execl(prog.c_str(), prog.c_str(), "log", tags[i], std::to_string(kRecords).c_str(), nullptr);
      _exit(127);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  check_records(ksetest::read_file(dir.path() + "/writer.log"), kRecords);
}

TEST_F(LogFiles, AForkedChildLocksItsOwnFile) {
  setenv("KSE_LOG", dir.path().c_str(), 1);
  // The log is opened before the fork, so both processes start out with the same open file
  // description. A lock tied to that description would not keep them apart, which is the case this
  // test covers.
  log_set_progname_ex("al_1_test", LOG_FILE, 1);
  const int kRecords = 300;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // Parent and child run the same loop and differ in the tag alone. The message format must match
  // the patterns in check_records.
  const char* tag = pid == 0 ? "B" : "A";
  for (int i = 0; i < kRecords; ++i)
    log_mesg("\\test\\AL_1_TESTPROG", i, "writer", 0, "tag=%s seq=%d\nsecond line of %s %d", tag, i, tag, i);
  // The child must leave here, or it would go on to check the file and run the remaining tests.
  // The parent reads the file only after waiting, when the child's records are all written.
  if (pid == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  check_records(ksetest::read_file(dir.path() + "/al_1_test.log"), kRecords);
}

}  // namespace
