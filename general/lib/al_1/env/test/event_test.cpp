// Event reporting: the event and parameter tables, formatting with message
// templates and variables, identifier texts, and events handed to the
// event-message library, from this process and from a program's log.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_event.h"
#include "general/lib/al_1/env/al_log.h"
#include "test/support/kse_datagram.h"
#include "test/support/kse_test.h"

namespace {

std::string format(EvEvent* event) {
  char buffer[8192];
  EvEventFormat(buffer, sizeof buffer, event);
  return buffer;
}

class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    EvExit();
    EvInitDefaults("al_1_test", 1);
    EvInitFinal();
    al_env_forget();
  }
  void TearDown() override { al_env_forget(); }
  ksetest::Installation installation;
};

TEST_F(Events, TablesRunOutCleanly) {
  std::vector<EvEvent*> taken;
  for (int i = 0; i < EV_MAX_EVENTS; ++i) taken.push_back(EvEventNew(0));
  EvEvent* marker = EvEventNew(0);
  EXPECT_EQ(EvEventState(marker), 10);
  EXPECT_EQ(EvEventParamAdd(marker, EvParamString("x")), marker);
  EXPECT_EQ(format(marker), "No free event (16 used)");
  for (EvEvent* e : taken) EvEventFree(e);
  // The parameter given to the marker was never attached: free it by hand.
  std::vector<EvParam*> params;
  while (EvParam* p = EvParamString("p")) params.push_back(p);
  EXPECT_EQ(params.size(), static_cast<size_t>(EV_MAX_PARAM_TABLE - 1));
  for (EvParam* p : params) EvParamFree(p);

  // Formatting frees the event and its parameters: the tables never fill up.
  for (int round = 0; round < 100; ++round) {
    EvEvent* e = EvEventWith(0, EvParamString("a"), EvParamSprintf("%d", round), nullptr);
    EXPECT_EQ(format(e), "a " + std::to_string(round));
  }
  EvEvent* full = EvEventNew(0);
  for (int i = 0; i < 20; ++i) EvEventParamAdd(full, EvParamSprintf("%d", i));
  EXPECT_EQ(format(full), "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
  EXPECT_EQ(format(nullptr), "NULL event");
}

TEST_F(Events, DefaultTextsOfParameterTypes) {
  EvValue v{};
  v.real = 1.5;
  EvParam* real = EvParamNew(EV_PT_DOUBLE, v);
  v = EvValue{};
  v.long_value = -7;
  EvParam* number = EvParamNew(EV_PT_LONG, v);
  v = EvValue{};
  v.uint_value = 4000000000u;
  EvParam* big = EvParamNew(EV_PT_UINT, v);
  EvParam* null_text = EvParamString(nullptr);
  v = EvValue{};
  EvParam* no_data = EvParamNew(EV_PT_DATA, v);
  EvParam* unknown = EvParamNew(42, v);
  EvParam* free_type = EvParamNew(EV_PT_FREE, v);
  EvEvent* e = EvEventWith(0, real, number, big, null_text, no_data, unknown, free_type, nullptr);
  EXPECT_EQ(format(e),
            "1.500000 -7 4000000000 (NULLSTR) (NULLDATA) Unknown param type 42 Unsupported paramType EV_PT_FREE");
  // A long text in the text area is cut, never written past its end.
  std::string longer(3 * EV_TEXT_AREA, 'y');
  EvEvent* cut = EvEventWith(0, EvParamSprintf("%s", longer.c_str()), EvParamSprintf("%s", longer.c_str()), nullptr);
  std::string text = format(cut);
  EXPECT_LT(text.size(), static_cast<size_t>(EV_TEXT_AREA) + 1);
}

TEST_F(Events, IdentifiersAndLevels) {
  char text[16];
  EvFmtCategory(text, 1091 * 10000);
  EXPECT_STREQ(text, "ABC");
  EvFmtEvId(text, 10910042);
  EXPECT_STREQ(text, "ABC0042");
  EvFmtNumber(text, 10910042);
  EXPECT_STREQ(text, "0042");
  const struct {
    int level;
    const char* format;
    const char* text;
  } levels[] = {{2, "%s", "WARNING"}, {2, "%c", "W"}, {2, "%d", "2"}, {4, "", "FATAL"}, {0, nullptr, "DEBUG"}};
  for (const auto& l : levels) {
    EvFmtLevel(text, sizeof text, l.level, l.format);
    EXPECT_STREQ(text, l.text);
  }
  EXPECT_EQ(EvLevelFromText("-3", 1), 0);
  EXPECT_EQ(EvLevelFromText("9", 1), 4);
  EXPECT_EQ(EvLevelFromText("warn", 1), 2);
  EXPECT_EQ(EvLevelFromText("ERRORS", 1), 3);
  EXPECT_EQ(EvLevelFromText("bogus", 1), 1);
}

TEST_F(Events, TemplatesFromTheCategoryTextFile) {
  installation.write("lib/textinf/EV_ABC02",
                     "ABC0001 \"$1 of $2\"\n"
                     "ABC0002 \"[$0] $3(-) $2(%5s)| $$ $x ${prog} ${event} ${KSE_TEST_VAR} ${filter} $9\"\n");
  ksetest::ScopedEnv var("KSE_TEST_VAR", "from-env");
  al_env_forget();
  EvEvent* e = EvEventWith(10910001, EvParamString("a"), EvParamString("b"), EvParamString("c"), nullptr);
  EXPECT_EQ(format(e), "a of b c");
  EvFmtEventSetup("src.cpp", 12, 3, 10910002, "kw", 0);
  e = EvEventWith(10910002, EvParamString("one"), EvParamString("two"), nullptr);
  EXPECT_EQ(format(e), std::string("[ABC0002]    two| $ x ") + std::string(log_get_progname()) +
                           " ABC0002 from-env ${filter: invalid scope} $9? one");
  e = EvEventWith(10920001, EvParamString("p"), nullptr);
  EXPECT_EQ(format(e), "ABD0001: Message not found. p");
}

TEST_F(Events, LevelsReachTheEventLogAsTypes) {
  ksetest::ScopedEnv path("KSE_LIB_PATH", ksetest::binary_dir() + "/lib");
  ksetest::ScopedEnv file("KSE_EVENTLOG", installation.path("events"));
  ksetest::ScopedEnv socket_path("KSE_SYSLOG_SOCKET", installation.path("tmp/log.sock"));
  ksetest::DatagramSocket syslog(installation.path("tmp/log.sock"));
  const struct {
    int level;
    const char* type;
  } cases[] = {{2, "Warning"}, {3, "Error"}, {-1, "Error"}, {1, "Information"}, {0, "Information"}, {4, "Error"}};
  for (const auto& c : cases) {
    ASSERT_NE(EvLogEvent(c.level, EvEventWith(0, EvParamString("level"), EvParamSprintf("%d\n", c.level), nullptr)), 0);
    EXPECT_NE(syslog.next().find(std::string("]: ") + c.type + " "), std::string::npos) << c.level;
  }
  std::string events = ksetest::read_file(installation.path("events"));
  EXPECT_NE(events.find("\tWarning\t"), std::string::npos);
  EXPECT_NE(events.find("\tlevel 2\\r\\n\n"), std::string::npos) << events;  // one trailing newline dropped
}

TEST_F(Events, AProgramsLogRecordsReachTheEventLogInEventMode) {
  ksetest::RunOptions options;
  options.env = {"KSE_LIB_PATH=" + ksetest::binary_dir() + "/lib", "KSE_EVENTLOG=" + installation.path("events"),
                 "KSE_SYSLOG_SOCKET=" + installation.path("tmp/log.sock"), "USE_EVENTLOG=1", "KSE_NAME=prod"};
  ksetest::DatagramSocket syslog(installation.path("tmp/log.sock"));
  ksetest::RunResult r =
      ksetest::run_program({ksetest::bin_path("al_1_testprog"), "event", "shmmgr", "disk is full"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string datagram = syslog.next();
  EXPECT_NE(datagram.find("Kelo["), std::string::npos) << datagram;
  EXPECT_NE(datagram.find("]: Warning 12/1000: Env\\t prod (" + installation.root() + ")\\r\\nProg\\t shmmgr file "
                          "\\\\test\\\\AL_1_TESTPROG # 7\\r\\nKeyword\\t eventkw\\r\\n"),
            std::string::npos)
      << datagram;
  EXPECT_NE(datagram.find("\\r\\nMessage\\t disk is full\\r\\n"), std::string::npos) << datagram;
  std::string events = ksetest::read_file(installation.path("events"));
  EXPECT_NE(events.find("\tKelo\tWarning\t12\t1000\t"), std::string::npos) << events;
  EXPECT_NE(events.find("Message\\t disk is full\\r\\n\n"), std::string::npos) << events;
  EXPECT_FALSE(ksetest::file_exists(installation.path("log/shmmgr.log")));
}

}  // namespace
