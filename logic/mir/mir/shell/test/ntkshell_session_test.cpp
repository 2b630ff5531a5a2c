// The session questions (rdi.session.*) in a program that ntkshell runs as a
// session: its session record, written into the development table by a
// compiled program, is read by the permission check when the session
// starts, and every question answers from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/mir/mir/shell/test/shell_fixture.h"
#include "test/support/kse_test.h"

namespace {

class ShellSession : public shelltest::Installed {};

// The fields of the record, "|"-separated: the object and a further DLL,
// the session type, the main table, two numbers, two keys, two forms (18
// characters each: 2, the 14 of the name, the zoom and the flag digit),
// subjects of kind 1 (groups 05 and 07) and of other kinds (group 03), and
// two text fields.
const char* const kFields[] = {
    "oxqmidsessq:otccomdll",
    "17",
    "tdsls400",
    "4",
    "0",
    "01020310",
    "01tdsls4101s00011002tdsls4102s000121",
    "05item one      item two      +07other         ",
    "03third item    ",
    "tdsls400.orno    3tdsls400.ofbp    1",
};

// One question, how its outputs are printed, and what the program must say.
struct Question {
  const char* call;
  const char* printed;
  const char* expected;
};
const Question kQuestions[] = {
    {"r = rdi.session.info(s1, a, b, c, d, n, t, s2, g)",
     "\"%d %s %d %d %d %d %d %d %s %d\", r, s1, a, b, c, d, n, t, s2, g", "1 ttdsls400 4 2 2 2 2 1 1 7"},
    {"r = rdi.session.key(2, a, b)", "\"%d %d %d\", r, a, b", "1 3 10"},
    {"r = rdi.session.key(3, a, b)", "\"%d\", r", "0"},
    {"r = rdi.session.subject.info(1, 5, a)", "\"%d %d\", r, a", "1 2"},
    {"r = rdi.session.subject(1, 5, 2, s1)", "\"%d [%s]\", r, s1", "1 [item two]"},
    {"r = rdi.session.subject(1, 7, 1, s1)", "\"%d [%s]\", r, s1", "1 [other]"},
    {"r = rdi.session.subject.info(2, 3, a)", "\"%d %d\", r, a", "1 1"},
    {"r = rdi.session.subject(2, 3, 1, s1)", "\"%d [%s]\", r, s1", "1 [third item]"},
    {"r = rdi.session.subject.info(1, 3, a)", "\"%d\", r", "0"},
    {"r = rdi.session.form(2, s1, s2)", "\"%d %s [%s]\", r, s1, s2", "1 ftdsls4102s0001 []"},
    {"r = rdi.session.form(3, s1, s2)", "\"%d\", r", "0"},
    {"r = rdi.session.dlls(1, s1)", "\"%d %s\", r, s1", "1 oxqmidsessq"},
    {"r = rdi.session.dlls(2, s1)", "\"%d %s\", r, s1", "1 otccomdll"},
    {"r = rdi.session.textfield(1, s1, a)", "\"%d [%s] %d\", r, s1, a", "1 [tdsls400.orno] 3"},
    {"r = rdi.session.textfield(3, s1, a)", "\"%d\", r", "0"},
};

TEST_F(ShellSession, SessionQuestionsAnswerFromTheSessionRecord) {
  std::string text;
  for (const char* f : kFields) text += std::string(text.empty() ? "" : "|") + f;
  // The record's lines: 79 characters each after a first character that
  // says whether another line follows.
  std::string writer = "table txqadv999\nfunction main()\n{\n\tlong r\n\tr = db.create.table(txqadv999)\n";
  int line = 1;
  for (size_t at = 0; at < text.size(); at += 79, ++line) {
    const bool more = at + 79 < text.size();
    char key[40];
    std::snprintf(key, sizeof key, "        progtdsls4103m000   %02d", line);
    writer += std::string("\txqadv999.ckey = \"") + key + "\"\n\txqadv999.text = \"" + (more ? "1" : "0") +
              text.substr(at, 79) + "\"\n\tr = db.insert(txqadv999)\n";
  }
  writer += "\tr = commit.transaction()\n\tkvs.mesg$(sprintf$(\"record written %d\", r))\n}\n";

  // Each question prints "question <i>: " and its outputs (the format's
  // opening quote is written here).
  std::string asks = "function main()\n{\n\tstring s1(40), s2(40)\n\tlong r, a, b, c, d, n, t, g\n";
  for (size_t i = 0; i < std::size(kQuestions); ++i)
    asks += std::string("\t") + kQuestions[i].call + "\n\tkvs.mesg$(sprintf$(\"question " + std::to_string(i) + ": " +
            (kQuestions[i].printed + 1) + "))\n";
  asks += "}\n";

  const std::vector<std::string> db = {"KSE_BIN=" + ksetest::binary_dir() + "/bin",
                                       "DBDRV_DB=" + file("session.sqlite")};
  ksetest::write_file(file("write_session.kic"), writer);
  ksetest::write_file(file("asks.kic"), asks);
  ksetest::RunResult compiled = ksetest::run_program(
      {ksetest::bin_path("kic"), "-o", file("write_session"), file("write_session.kic")}, options());
  ASSERT_EQ(compiled.status, 0) << compiled.err << compiled.out << writer;
  compiled = ksetest::run_program({ksetest::bin_path("kic"), "-o", "oxqmidsessq", file("asks.kic")}, options());
  ASSERT_EQ(compiled.status, 0) << compiled.err << compiled.out << asks;

  const std::string log1 = file("session1.log"), log2 = file("session2.log");
  EXPECT_EQ(run({"-server", "-install", "-keeplog", "-logfile", log1, file("write_session")}, db).status, 0);
  ASSERT_NE(ksetest::read_file(log1).find("record written 0"), std::string::npos) << ksetest::read_file(log1);
  EXPECT_EQ(run({"-server", "-install", "-keeplog", "-logfile", log2, "tdsls4103m000"}, db).status, 0);
  const std::string said = ksetest::read_file(log2);
  for (size_t i = 0; i < std::size(kQuestions); ++i) {
    SCOPED_TRACE(kQuestions[i].call);
    EXPECT_NE(said.find("question " + std::to_string(i) + ": " + kQuestions[i].expected + "\n"), std::string::npos)
        << said;
  }
}

}  // namespace
