// Driver framework inside one process: the driver log (start line and
// section headers, name tables, error names, two processes sharing one
// file), messages and internal exceptions, and the operator commands.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_int.h"
#include "db/lib/dbs/dbs_profile.h"
#include "general/lib/hal/hal.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "test/support/kse_test.h"

namespace framework_test {

namespace {

// This runs while the program's static objects are built, before gtest starts a test. It makes
// dbs_server point at static_server, so the tests steer the driver by writing fields of
// static_server directly.
const bool initialised = [] {
  ksetest::shared_installation();
  log_set_progname("/bin/dbs_test", LOG_FILE);
  dbs_server = &static_server;
  dbs_register_resources();
  return true;
}();

// The system log records written since the last clear (the records go to
// the program's log file).
size_t log_start = 0;
// Each line without its date, kind and user prefix.
std::string log_records() {
  // The prefix pattern matches from the start of a line through "]:", one capital letter, ":", a
  // name and ": ". The "$1" puts back the newline it consumed, so records stay on separate lines.
  // Continuation lines of a record carry no such prefix and stay as they are.
  const std::string text = ksetest::read_file(log_get_filename());
  static const std::regex prefix("(^|\n)[^\n]*?\\]:[A-Z]:[^:\n]*: ");
  // substr throws when its start lies beyond the end, so a log file that is now shorter than
  // log_start is read from its beginning.
  return std::regex_replace(text.size() >= log_start ? text.substr(log_start) : text, prefix, "$1");
}
// Nothing is removed from the file. Only the offset moves to the present end, and log_records()
// then skips whatever was there before.
void clear_log_records() { log_start = ksetest::read_file(log_get_filename()).size(); }

// Gives each test its own driver log path in a temporary directory and a fresh view of the system
// log. The log is not started here: a test first sets static_server.dbslog and then calls
// dbs_log_start().
class Framework : public testing::Test {
 protected:
  void SetUp() override {
    old_dest_ = log_set_dest(LOG_FILE);
    clear_log_records();
    dbs_errno = 0;
    log_path_ = dir_.file("dbs.log");
    // The server gets a pointer into log_path_, not a copy made here, so the string must not be
    // changed while a test runs. TearDown sets the pointer back to null before the fixture and its
    // string are destroyed.
    static_server.dbslog_name = log_path_.data();
  }
  void TearDown() override {
    dbs_log_close();
    // static_server outlives the fixture, so the mode is set back to -1, which dbs_log_start()
    // treats as logging off.
    static_server.dbslog = -1;
    static_server.dbslog_name = nullptr;
    log_set_dest(old_dest_);
  }
  std::string log() const { return ksetest::read_file(log_path_); }

  ksetest::TempDir dir_;
  std::string log_path_;
  int old_dest_ = 0;
};

TEST_F(Framework, LogStartWritesTheStartLineAndOneHeaderPerSection) {
  struct Case {
    int32_t mode;
    const char* headers;
  };
  // Modes are octal bit masks, with one header per bit that is set, lowest bit first. For example,
  // 0300020 is 0200000 + 0100000 + 020 and gives the TABLE, RETRY and LOCKS headers in that order.
  const Case cases[] = {
      {01001, "\t---- LOG DICT  INFO [0000001] ----\n\t---- LOG DEBUG INFO [0001000] ----\n"},
      {01010, "\t---- LOG ROW   INFO [0000010] ----\n\t---- LOG DEBUG INFO [0001000] ----\n"},
      {01, "\t---- LOG DICT  INFO [0000001] ----\n"},
      {0300020, "\t---- LOG TABLE INFO [0000020] ----\n\t---- LOG RETRY INFO [0100000] ----\n"
                "\t---- LOG LOCKS INFO [0200000] ----\n"},
  };
  for (const Case& c : cases) {
    dbs_log_close();
    // Removing the file makes each case start with an empty log. Otherwise the start line of a
    // later case would not be at position 0, as checked below.
    unlink(log_path_.c_str());
    static_server.dbslog = c.mode;
    ASSERT_EQ(dbs_log_start(), 0);
    EXPECT_EQ(dbs_log_mode(), c.mode);
    EXPECT_EQ(log_level, c.mode);
    char mode[32];
    std::snprintf(mode, sizeof mode, "0%o", static_cast<unsigned>(c.mode));
    const std::regex start("\n<" + std::to_string(getpid()) +
                           "> \\d{4}-\\d\\d-\\d\\d\\[\\d\\d:\\d\\d:\\d\\d\\]: Logging started mode " + mode + "\n");
    const std::string text = log();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, start)) << text;
    EXPECT_EQ(m.position(0), 0) << text;
    // All the text after the start line must equal the headers, so a header for a section that is
    // off would fail here too.
    EXPECT_EQ(text.substr(static_cast<size_t>(m.length(0))), c.headers) << text;
  }
  // Owner-only: the log holds SQL and values.
  struct stat st {};
  ASSERT_EQ(stat(log_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Framework, LogOffWritesNothing) {
  // Both 0 and -1 mean off. The start still reports success, the effective mode is 0 and no file
  // is created.
  for (int32_t mode : {0, -1}) {
    static_server.dbslog = mode;
    EXPECT_EQ(dbs_log_start(), 0);
    EXPECT_EQ(dbs_log_mode(), 0);
    dbs_log_printf(DBS_LOG_DICT | DBS_LOG_DEBUG, "not written");
    EXPECT_FALSE(ksetest::file_exists(log_path_));
  }
  // Sections that are off write nothing.
  static_server.dbslog = DBS_LOG_DICT;
  ASSERT_EQ(dbs_log_start(), 0);
  const std::string before = log();
  dbs_debug_printf("\ndebug line");
  dbs_log_printf(DBS_LOG_ROW, "\nrow line");
  // A mask with several sections is written when at least one of them is on. ROW is off but DICT
  // is on, so this line appears, while the two before it are dropped.
  dbs_log_printf(DBS_LOG_ROW | DBS_LOG_DICT, "\ndict line");
  EXPECT_EQ(log(), before + "\ndict line");
}

TEST_F(Framework, LogIsNeverOpenedThroughALink) {
  const std::string target = dir_.file("elsewhere");
  ASSERT_TRUE(ksetest::write_file(target, "kept"));
  // The link sits exactly where the log would be created. The start must fail with -1, leave the
  // mode at 0 and the target's content untouched, and report the path in the system log.
  ASSERT_EQ(symlink(target.c_str(), log_path_.c_str()), 0);
  static_server.dbslog = 1;
  EXPECT_EQ(dbs_log_start(), -1);
  EXPECT_EQ(dbs_log_mode(), 0);
  EXPECT_EQ(ksetest::read_file(target), "kept");
  EXPECT_NE(log_records().find("while opening logfile " + log_path_), std::string::npos) << log_records();
}

TEST(LogNames, ErrorAndActionNames) {
  struct Case {
    int32_t code;
    const char* text;
  };
  // A code without a name still gives its number and a space, as with 520 and 0, so a log line
  // shows the code in either case.
  for (const Case& c : {Case{110, "110 ENDFILE"}, Case{520, "520 "}, Case{100, "100 DUPL"},
                        Case{510, "510 DB_NOT_ON"}, Case{0, "0 "}}) {
    char line[64];
    std::snprintf(line, sizeof line, "\nError %s.", dbs_error_name(c.code));
    EXPECT_EQ(std::string(line), std::string("\nError ") + c.text + ".");
  }
  EXPECT_STREQ(dbs_row_action_name(1), "R_FIRST");
  EXPECT_STREQ(dbs_row_action_name(24), "R_REF*");
  // Row actions run from 1 to 24, and the numbers just outside give an empty string. Range names
  // differ: an index outside their table gives "?".
  EXPECT_STREQ(dbs_row_action_name(0), "");
  EXPECT_STREQ(dbs_row_action_name(25), "");
  EXPECT_STREQ(dbs_table_action_name(9), "T_CLREF");
  EXPECT_STREQ(dbs_db_action_name(8), "D_AUDIT_ABORT_TABLE_ACTION");
  EXPECT_STREQ(dbs_type_name(12), "time");
  EXPECT_STREQ(dbs_range_name(4), "INACTIVE");
  EXPECT_STREQ(dbs_range_name(5), "?");
  EXPECT_STREQ(dbs_range_name(-1), "?");
}

TEST_F(Framework, ErrorLineGoesToItsSection) {
  static_server.dbslog = DBS_LOG_ROW;
  ASSERT_EQ(dbs_log_start(), 0);
  const std::string before = log();
  dbs_log_error(DBS_LOG_ROW, dbs_error_name(110));
  dbs_log_error(DBS_LOG_TABLE, dbs_error_name(111));
  // dbs_log_error() adds the newline, the word "Error" and the full stop around the name. Error
  // 111 is missing because its section, TABLE, is off.
  EXPECT_EQ(log(), before + "\nError 110 ENDFILE.");
}

// Two processes writing entries of several lines into one file: the lock
// keeps every entry whole.
TEST_F(Framework, TwoProcessesNeverInterleaveAnEntry) {
  constexpr int kEntries = 10000;
  static_server.dbslog = DBS_LOG_ROW;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      // The parent has not started the log in this test. Each child opens the file for itself and
      // writes its own start line, which is why two of them are counted at the end.
      dbs_log_close();
      if (dbs_log_start() != 0) _exit(2);
      for (int i = 0; i < kEntries; ++i) {
        // The entry is written by three separate calls, so the lock has to be held from before the
        // first until after the last. The call with 0 releases it.
        dbs_log_lock(2);
        dbs_printf("\n<%c %d begin>", 'A' + c, i);
        dbs_printf("\n<%c %d middle>", 'A' + c, i);
        dbs_printf("\n<%c %d end>", 'A' + c, i);
        dbs_log_lock(0);
      }
      // _exit ends the child without running the parent's exit handlers or flushing its copied
      // stdio buffers, and keeps it from going on into the rest of the test.
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string text = log();
  // The back-references demand the same process letter and entry number on three adjacent lines.
  // An entry with a foreign line inside does not match and lowers the count below 20000.
  const std::regex entry("\n<([AB]) (\\d+) begin>\n<\\1 \\2 middle>\n<\\1 \\2 end>");
  int entries = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it) ++entries;
  EXPECT_EQ(entries, 2 * kEntries);
  size_t lines = 0;
  for (char ch : text)
    if (ch == '<') ++lines;
  // Each start line and each entry line holds one "<", while the section headers hold none. That
  // makes 2 + 2 * 3 * 10000 = 60002 and also catches lost or stray lines outside the whole
  // entries.
  EXPECT_EQ(lines, static_cast<size_t>(2 + 2 * 3 * kEntries));  // two start lines
}

TEST_F(Framework, ExceptionWritesOneRecordAndSets215) {
  EXPECT_EQ(dbs_exception("probe.cpp", 17, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_DEC, 5), -1);
  EXPECT_EQ(dbs_errno, 215);
  const std::string text = log_records();
  EXPECT_NE(text.find("Unexpected condition"), std::string::npos) << text;
  EXPECT_NE(text.find("\nInternal exception error :\nUnexpected condition, args [1] : [5] "), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nFlushed at probe.cpp : #17."), std::string::npos) << text;

  // Every argument form; without the flush bit nothing is written yet.
  clear_log_records();
  dbs_errno = 0;
  // The 6 counts pairs of tag and value, so twelve arguments follow it. The compiler cannot check
  // a variadic call, so each value must have the type its tag announces. Octal 8 prints as 010 and
  // hexadecimal 255 as 0xff.
  dbs_exception("probe.cpp", 20, DBS_EXC_NOT_IMPL, 6, DBS_ARG_OCT, 8, DBS_ARG_DEC, -3, DBS_ARG_HEX, 255, DBS_ARG_STR,
                "name", DBS_ARG_FLOAT, 1.5, DBS_ARG_CHAR, 'x');
  EXPECT_EQ(dbs_errno, 215);
  EXPECT_EQ(log_records(), "");
  dbs_flush_message("probe.cpp", 21);
  EXPECT_NE(log_records().find("Not implemented, args [6] : [010] [-3] [0xff] [name] [1.500000] [x] "),
            std::string::npos)
      << log_records();
}

TEST_F(Framework, MessageCarriesBothErrorCodes) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Exactly one newline separates the heading from the text: it is added when the text does not
  // begin with one and not doubled when it does.
  const Case cases[] = {
      {"first line", "\ndbs_errno = 107Error 110 occurred: \nfirst line\nFlushed at here.cpp : #9."},
      {"\nstarts with a newline", "\ndbs_errno = 107Error 110 occurred: \nstarts with a newline\nFlushed at"},
  };
  for (const Case& c : cases) {
    clear_log_records();
    // The code differs between the start of the message (107) and the adding of its text (110),
    // and the flushed message must show both.
    dbs_errno = 107;
    dbs_new_message("there.cpp", 3, "Probe");
    dbs_errno = 110;
    dbs_mesg("%s", c.text);
    EXPECT_EQ(dbs_flush_message("here.cpp", 9), -1);
    EXPECT_NE(log_records().find(c.expected), std::string::npos) << log_records();
  }
  // A text longer than the buffer is cut, never overrun.
  clear_log_records();
  dbs_new_message("there.cpp", 3, "Probe");
  // Two texts of 5000 characters must leave a longest run of exactly 2047, so the second may not
  // lengthen what the first has already filled.
  const std::string big(5000, 'y');
  dbs_mesg("%s", big.c_str());
  dbs_mesg("%s", big.c_str());
  dbs_flush_message("here.cpp", 9);
  EXPECT_NE(log_records().find(std::string(2047, 'y')), std::string::npos);
  EXPECT_EQ(log_records().find(std::string(2048, 'y')), std::string::npos);
}

// Builds the raw record of one operator command and reads the result and answer back from the same
// bytes, since dbs_operator_command() replies in place.
struct Command {
  unsigned char record[DBS_CMD_RECORD] = {};
  Command(int32_t number, const char* argument) {
    std::memcpy(record + DBS_CMD_USER, "operator", 8);
    // The number is stored lowest byte first whatever the machine's byte order, so 3 becomes 03 00
    // 00 00. result() puts its four bytes together in the same order.
    for (int i = 0; i < 4; ++i) record[DBS_CMD_NUMBER + i] = static_cast<unsigned char>(number >> (8 * i));
    std::snprintf(reinterpret_cast<char*>(record + DBS_CMD_ARG), 256, "%s", argument);
    // A nonzero mark, so that the test can see the command set this byte to 0.
    record[4] = 0xff;
  }
  int32_t result() const {
    return static_cast<int32_t>(record[DBS_CMD_RESULT] | record[DBS_CMD_RESULT + 1] << 8 |
                                record[DBS_CMD_RESULT + 2] << 16 | record[DBS_CMD_RESULT + 3] << 24);
  }
  std::string answer() const { return reinterpret_cast<const char*>(record + DBS_CMD_ARG); }
};

std::string reply_lines;
// Replies are appended, so a test must clear reply_lines before the command whose output it
// compares.
void collect_reply(int32_t, const char* text) { reply_lines += text; }

TEST_F(Framework, OperatorCommands) {
  const int32_t saved = al_debug_level();
  Command debug(3, "20000");
  dbs_operator_command(debug.record, collect_reply, 1);
  // The argument is read as octal: 20000 is 2 * 4096 = 8192.
  EXPECT_EQ(al_debug_level(), 8192);
  EXPECT_EQ(debug.result(), 1);
  EXPECT_EQ(debug.record[4], 0);
  EXPECT_EQ(debug.answer(), dbs_error_file());
  // The debug level belongs to the whole process, so it is put back for the tests that follow.
  al_set_debug_level(saved);

  // Setting dbslog restarts the log with the new sections.
  dbs_set_resource_mutfun("dbslog", dbs_log_start);
  static_server.dbslog = 01010;
  ASSERT_EQ(dbs_log_start(), 0);
  Command log_on(7, "dbslog:1");
  dbs_operator_command(log_on.record, collect_reply, 1);
  EXPECT_EQ(log_on.result(), 1) << log_records();
  EXPECT_EQ(static_server.dbslog, 1);
  EXPECT_EQ(dbs_log_mode(), 1);
  const std::string text = log();
  // The file may hold two start lines, so the search runs from the end. The newline in the search
  // text keeps "mode 01" from matching the earlier "mode 01010".
  const size_t second = text.rfind("Logging started mode 01\n");
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_EQ(text.substr(second), "Logging started mode 01\n\t---- LOG DICT  INFO [0000001] ----\n");

  reply_lines.clear();
  Command unknown(42, "x");
  dbs_operator_command(unknown.record, collect_reply, 1);
  EXPECT_EQ(reply_lines, "Unsupported command (ignored).\n");
  EXPECT_EQ(unknown.result(), 1);

  // An argument without its NUL is cut at the record's end.
  Command unterminated(3, "");
  // The digit 7 is valid in octal, so the command still succeeds. The resulting level is not
  // compared, only restored afterwards.
  std::memset(unterminated.record + DBS_CMD_ARG, '7', 256);
  dbs_operator_command(unterminated.record, collect_reply, 1);
  EXPECT_EQ(unterminated.result(), 1);
  al_set_debug_level(saved);
}

}  // namespace

namespace {

// Ten timers run at once; the eleventh measures nothing and its index (10)
// is ignored when stopped.
TEST(Timers, TenAtMost) {
  dbs_timer_reset();
  int index[11];
  for (int i = 0; i < 11; ++i) dbs_timer_on(&index[i]);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(index[i], i);
  EXPECT_EQ(index[10], 10);
  EXPECT_EQ(dbs_timer_depth(), 10);
  dbs_timer_off(10);
  EXPECT_EQ(dbs_timer_depth(), 10);
  usleep(20000);
  // The timers are stopped in reverse order, the last started first, and the depth falls back to
  // 0.
  for (int i = 9; i >= 0; --i) dbs_timer_off(index[i]);
  EXPECT_EQ(dbs_timer_depth(), 0);
  // Elapsed times are in microseconds and stay readable after the stop. The sleep of 20000 gets a
  // margin of 1000 below, and the wide upper bound allows for a busy machine.
  EXPECT_GE(dbs_timer_elapsed(0), 19000);
  EXPECT_LT(dbs_timer_elapsed(0), 5000000);
}

// Names a measuring feature (profiling or statistics) and points its log
// at a file in `dir`; the path stays alive with the returned string.
std::string& name_feature(ksetest::TempDir& dir, const char* name, const char*& name_field, char*& log_field) {
  // One static string serves each call, so a second call changes the buffer an earlier log_field
  // points to. The tests therefore keep their own copy of the path and set up one feature at a
  // time.
  static std::string path;
  path = dir.file(std::string(name) + ".log");
  name_field = name;
  log_field = path.data();
  return path;
}

// Profiling: the header when switched on, one line per row action whose
// time reaches the threshold (kinds not recorded print as minus columns),
// none below it, and "Profiling turned off" when the threshold goes below 0.
TEST_F(Framework, ProfileLinesAndSwitchingOff) {
  ksetest::TempDir dir;
  const std::string path = name_feature(dir, "memprof", static_server.profile_name, static_server.profile_log_name);
  // With a threshold of 0 even the shortest action reaches it and gets its line.
  static_server.profile_threshold = 0.0;
  ASSERT_EQ(dbs_profile_open(), 0);
  // One profiled row action as the row wrapper measures it.
  auto row_action = [](int action) { dbs_measure_end(dbs_measure_begin(nullptr, action, true), 0, true); };
  row_action(14);
  const std::string text = ksetest::read_file(path);
  EXPECT_TRUE(std::regex_search(text, std::regex("\n<[ 0-9]{5}> kelo    000 0 EQUAL\\* :      -      -      -      -      -"
                                                 "  0\\.0\\d\\d$")))
      << text;
  // A threshold above the time: no line.
  static_server.profile_threshold = 100.0;
  ASSERT_EQ(dbs_profile_open(), 0);
  // The size is taken after the reopening, so anything the opening itself writes is not mistaken
  // for a line of the action.
  const size_t before = ksetest::read_file(path).size();
  row_action(13);
  EXPECT_EQ(ksetest::read_file(path).size(), before) << "no line below the threshold";
  static_server.profile_threshold = -1.0;
  ASSERT_EQ(dbs_profile_open(), 0);
  EXPECT_EQ(static_server.profile_record, nullptr);
  EXPECT_TRUE(std::regex_search(ksetest::read_file(path), std::regex("\n[-0-9\\[\\]:]+: Profiling turned off$")));
  // The fixture does not reset these fields, so the test clears them itself; otherwise a later
  // test would find the feature still named.
  static_server.profile_name = nullptr;
  static_server.profile_log_name = nullptr;
}

// Statistics events count into the words of their action, and only while
// an operation is open.
TEST_F(Framework, StatisticsEvents) {
  ksetest::TempDir dir;
  const std::string path =
      name_feature(dir, "memstat", static_server.statistics_name, static_server.statistics_log_name);
  static_server.statistics_interval = 0;
  ASSERT_EQ(dbs_stat_open(), 0);
  int t = -1;
  dbs_stat_event(12, 0);  // no operation open: ignored
  dbs_stat_start(13);
  dbs_timer_on(&t);
  dbs_timer_off(t);
  dbs_stat_event(12, t);
  dbs_stat_event(9, t);
  dbs_stat_end();
  dbs_stat_start(2);
  dbs_stat_event(5, t);
  dbs_stat_event(15, t);
  dbs_stat_end();
  // Several words are indexed by action number: action 13 is found at 61 + 13 = 74 and at 86 + 13
  // = 99. They are checked before dbs_stat_close(), which sets statistics_record to null.
  EXPECT_EQ(dbs_stat_word(61 + 13), 1);
  EXPECT_EQ(dbs_stat_word(86 + 13), 1);
  EXPECT_EQ(dbs_stat_word(53 + 4), 1);
  EXPECT_EQ(dbs_stat_word(180), 1);
  dbs_stat_close();
  EXPECT_EQ(static_server.statistics_record, nullptr);
  const std::string report = ksetest::read_file(path);
  EXPECT_NE(report.find("\nCount    Read       0     0     0     0     0     0     0     1     0     0"), std::string::npos)
      << report;
  EXPECT_NE(report.find("\nTotal cache hit (%)           1      100.00"), std::string::npos) << report;
  EXPECT_NE(report.find("\nSessions (logon/logoff)       1 / 0\n"), std::string::npos) << report;
  // An interval of one second: the first operation that ends a second or
  // more after the interval began writes the report and starts a new one.
  static_server.statistics_interval = 1.5;
  ASSERT_EQ(dbs_stat_open(), 0);
  EXPECT_EQ(dbs_stat_word(0), 1);
  const size_t reported = ksetest::read_file(path).size();
  dbs_stat_start(13);
  dbs_stat_end();
  EXPECT_EQ(ksetest::read_file(path).size(), reported);
  // Word 1 is nonzero while an interval is under way and 0 again once the report has been written.
  EXPECT_NE(dbs_stat_word(1), 0);
  usleep(1100000);
  dbs_stat_start(13);
  dbs_stat_end();
  EXPECT_GT(ksetest::read_file(path).size(), reported);
  EXPECT_EQ(dbs_stat_word(1), 0);
  dbs_stat_close();
  static_server.statistics_name = nullptr;
  static_server.statistics_log_name = nullptr;
}

// Times beyond the 32-bit words: 40 and then 80 minutes of fetch time (ten
// minutes a fetch on a test clock) show as such in the cursor block; the
// words themselves wrap after 71.6 minutes.
TEST_F(Framework, StatisticsTimesKeepTheirTotals) {
  ksetest::TempDir dir;
  const std::string path =
      name_feature(dir, "memstat", static_server.statistics_name, static_server.statistics_log_name);
  // The clock is passed as a plain function, and only a lambda without captures converts to one,
  // so the time must be static. It needs 64 bits: the twelve fetches of this test add up to
  // 7,200,000,000 microseconds.
  static int64_t now_us;
  now_us = 0;
  dbs_timer_set_clock([](HalClock* c) {
    c->seconds = static_cast<int32_t>(now_us / 1000000);
    // The remainder is taken first and then multiplied, so 1,500,000 microseconds give 1 second
    // and 500,000,000 nanoseconds. The largest value, 999,999,000, fits in 32 bits.
    c->nanoseconds = static_cast<int32_t>(now_us % 1000000 * 1000);
    return 0;
  });
  auto fetches = [](int n) {
    for (int i = 0; i < n; ++i) {
      dbs_stat_start(13);
      int t = -1;
      dbs_timer_on(&t);
      now_us += int64_t{600} * 1000000;
      dbs_timer_off(t);
      dbs_stat_event(6, t);
      dbs_stat_end();
    }
  };
  static_server.statistics_interval = 0;
  // Eight fetches make 4,800,000,000 microseconds, more than the 4,294,967,296 that 32 bits can
  // count, so a wrapped word would show about 505 seconds instead of 4800. The second round
  // expects 4800 and not 7200 because each opening starts the totals anew.
  for (int minutes : {40, 80}) {
    ASSERT_EQ(dbs_stat_open(), 0);
    fetches(minutes / 10);
    dbs_stat_close();
    const std::string report = ksetest::read_file(path);
    const std::string line = "\nTime(s)    0.00    0.00    0.00    0.00    0.00    0.00 " +
                             std::string(minutes == 40 ? "2400.00" : "4800.00") + "\n";
    EXPECT_NE(report.rfind(line), std::string::npos) << report;
  }
  // The clock is shared by the whole process. Leaving the test clock in place would freeze time
  // for tests that really sleep and measure.
  dbs_timer_set_clock(nullptr);
  static_server.statistics_name = nullptr;
  static_server.statistics_log_name = nullptr;
}

}  // namespace

}  // namespace framework_test
