// The driver log as memdrv writes it for the requests of the dbclient peer:
// the dictionary dump, the titles and key lines of row requests with their
// value formats, and two drivers sharing one log file without splitting an
// entry.
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/test/dbs_link.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Runs the case file on memdrv over a named pipe with the log settings; the
// log's text.
std::string run_logged(const std::string& mode, const std::string& log) {
  unlink(log.c_str());
  ksetest::RunResult r = dbstest::run_peer("pipe", "driverlog.cases", {"DBSLOG=" + mode, "DBSLOG_NAME=" + log});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return ksetest::read_file(log);
}

TEST(DriverLog, DictionaryDumpOfATable) {
  ksetest::TempDir dir;
  const std::string text = run_logged("01", dir.file("dbs.log"));
  EXPECT_NE(text.find("> ----- Dictionary for tdlog compnr 005 -----\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nNumber of total columns : 3"), std::string::npos) << text;
  EXPECT_NE(text.find("\nn    Column   Type Size Dept Elem  Flag Digv Diga DbName"), std::string::npos) << text;
  // Column 1: d, a date (type 7) of 4 bytes, and its DBMS name.
  EXPECT_NE(text.find("\n1    d           7    4    0    0  8512    0    0 t_d"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\nIndexes: \nI  Dupl Opt Status Parts\n1     0 "), std::string::npos) << text;
  EXPECT_NE(text.find("\n\t--------------------------------\n"), std::string::npos) << text;
  // The ROW section is off: no titles.
  EXPECT_EQ(text.find("R_EQUAL"), std::string::npos) << text;
}

TEST(DriverLog, ReadByKeyWritesItsTitleAndTheKeyValues) {
  ksetest::TempDir dir;
  const std::string text = run_logged("010", dir.file("dbs.log"));
  const std::regex title("\n\n<\\d+> [^\n]* \\[1\\]--------- R_EQUAL on tdlog ------------\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), title), std::sregex_iterator()), 2) << text;
  EXPECT_NE(text.find("\nKey values index 1, idxopt "), std::string::npos) << text;
  EXPECT_NE(text.find("\nCol  a          : long    : <1>"), std::string::npos) << text;
  EXPECT_NE(text.find("\nCol  d          : date    : <0> : < MIN_DATE (1)"), std::string::npos) << text;
  EXPECT_NE(text.find("\nCol  d          : date    : <738000> : 29/7/2021"), std::string::npos) << text;
  // DICT is off: no dump.
  EXPECT_EQ(text.find("Dictionary for"), std::string::npos) << text;
}

// Two drivers on one log file: every entry stays whole, so each title is
// followed by its own key lines and each driver's titles are all there.
TEST(DriverLog, TwoDriversNeverSplitAnEntry) {
  ksetest::TempDir dir;
  const std::string log = dir.file("dbs.log");
  dbstest::root();
  const std::string run = "python3 " + ksetest::shell_quote(dbstest::peer()) + " pipe " +
                          ksetest::shell_quote(dbstest::memdrv()) + " " +
                          ksetest::shell_quote(dbstest::cases("driverlog.cases"));
  const std::string env = "DBSLOG=030 DBSLOG_NAME=" + ksetest::shell_quote(log) + " ";
  std::string command;
  for (int i = 0; i < 4; ++i) command += env + run + " >/dev/null & ";
  int status = -1;
  ksetest::shell_output(command + "wait", &status);
  EXPECT_EQ(status, 0);
  const std::string text = ksetest::read_file(log);
  EXPECT_EQ(count(text, "Logging started mode 030\n"), 4u) << text;
  EXPECT_EQ(count(text, "--------- R_EQUAL on tdlog ------------\n"), 8u) << text;
  EXPECT_EQ(count(text, "--------- T_CRTBL 0 on tdlog ------------\n"), 4u) << text;
  // A row title, then its key block, with nothing of another driver between.
  const std::regex entry(
      "--------- R_EQUAL on tdlog ------------\n\nKey values index 1, idxopt [0-7]+:"
      "\nCol  a          : long    : <[12]>\nCol  d          : date    : <[0-9]+> : [^\n]*(\n\n?<|$)");
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), entry), std::sregex_iterator()), 8) << text;
}

// The value formats of the log lines.
TEST(DriverLog, ValueFormats) {
  struct Case {
    int type;
    std::string bytes;
    const char* text;
  } cases[] = {
      {1, std::string("\x41", 1), "<65>"},
      {2, std::string("\xff\xfe", 2), "<-2>"},
      {3, std::string("\x00\x00\x01\x00", 4), "<256>"},
      {7, std::string("\x00\x00\x00\x00", 4), "<0> : < MIN_DATE (1)"},
      {7, std::string("\x00\x37\xb9\xdc", 4), "<3652060> : > MAX_DATE (3652059)"},
      {7, std::string("\x00\x00\x00\x01", 4), "<1> : 1/1/1"},
      {12, std::string("\xff\xff\xff\xff", 4), "<-1> : < MIN_TIME (0)"},
      {12, std::string("\x00\x00\x00\x3d", 4), "<61> : [00:01:01 1/1/1970]"},
      {6, std::string("ab\0c", 4), "'ab\\0c'"},
      {9, std::string("x\x9b\x01\x02\x03y", 6), "'x\x9b\x01\x02\x03y'"},
      {9, std::string("\x9b\x01\x00\x03", 4), "'[0x9b010003]'"},
      {8, std::string("\x01\xff", 2), "001 255 "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dbs_log_value_text(c.type, reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                 static_cast<int>(c.bytes.size())),
              c.text)
        << c.type;
  // Texts are cut at 1024 characters and say how long they were.
  const std::string long_text(1500, 'z');
  EXPECT_EQ(dbs_log_value_text(6, reinterpret_cast<const unsigned char*>(long_text.data()), 1500),
            "'" + std::string(1024, 'z') + "' > 1500");
}

}  // namespace
