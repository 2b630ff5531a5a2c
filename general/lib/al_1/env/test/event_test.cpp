// Event reporting: the event and parameter tables, formatting with message
// templates and variables, identifier texts, events handed to the
// event-message library from this process and from a program's log, and the
// event filters of "evconf.ini".
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_emergency.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_event.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "test/support/kse_datagram.h"
#include "test/support/kse_test.h"

namespace {

// Formatting consumes the event, so a caller must not use or free it after this call. A null event
// is accepted and gives the text "NULL event".
std::string format(EvEvent* event) {
  char buffer[8192];
  EvEventFormat(buffer, sizeof buffer, event);
  return buffer;
}

// The installation is a member, so it stands before SetUp runs and is still there in TearDown.
// Both drop the remembered environment, so that neither a test nor its successor works with
// another tree's root.
class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leave the module before starting it again, so that events, parameters and settings of an
    // earlier test do not reach into this one.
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
  // Id 0 stands for an event without a message template; its text is just its parameters joined by
  // blanks.
  for (int i = 0; i < EV_MAX_EVENTS; ++i) taken.push_back(EvEventNew(0));
  // With the table full, the caller still gets an event it can pass on: a marker in state 10, not
  // a null pointer. Adding a parameter returns the same marker, and its text reports the full
  // table instead of the parameter.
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
    // The null pointer ends the variable argument list. A hundred rounds are far more than the 16
    // events the table holds, so a round that kept its event would soon yield the marker's text
    // instead of "a 16".
    EvEvent* e = EvEventWith(0, EvParamString("a"), EvParamSprintf("%d", round), nullptr);
    EXPECT_EQ(format(e), "a " + std::to_string(round));
  }
  EvEvent* full = EvEventNew(0);
  // An event keeps 16 parameters. Of the 20 added here, those numbered 16 to 19 do not show up in
  // the text, and the event itself stays usable.
  for (int i = 0; i < 20; ++i) EvEventParamAdd(full, EvParamSprintf("%d", i));
  EXPECT_EQ(format(full), "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
  EXPECT_EQ(format(nullptr), "NULL event");
}

// Every start after an exit takes the emergency table's slot of the last
// one: starts and exits never fill it (the other modules' handlers need
// their slots).
TEST_F(Events, StartsAfterExitsKeepOneEmergencySlot) {
  // The free slots, counted by filling them with a marker and freeing it.
  const auto mark = +[](int) {};
  // Adds the marker until the table refuses it, then removes it as often as it was added, so that
  // counting leaves the table as it found it. The count is the number of successful additions.
  auto free_slots = [&] {
    int n = 0;
    while (add_emergency(mark, 0) == 0) ++n;
    for (int i = 0; i < n; ++i) del_emergency(mark);
    return n;
  };
  const int before = free_slots();
  // Twice as many rounds as there are slots: if each start took a new slot, the table would be
  // full halfway through and the second count would differ.
  for (int round = 0; round < 2 * AL_EMERGENCY_SLOTS; ++round) {
    EvExit();
    EvInitDefaults("al_1_test", 1);
    EvInitFinal();
  }
  const int after = free_slots();
  EXPECT_EQ(after, before);
  // Equal counts alone would also hold for a table that was full from the beginning.
  EXPECT_GT(after, 0);
}

TEST_F(Events, DefaultTextsOfParameterTypes) {
  // The value is cleared before another member is set, so that nothing of the previous parameter
  // remains in it. The last three parameters share one cleared value, which gives the data
  // parameter its null pointer.
  EvValue v{};
  v.real = 1.5;
  EvParam* real = EvParamNew(EV_PT_DOUBLE, v);
  v = EvValue{};
  v.long_value = -7;
  EvParam* number = EvParamNew(EV_PT_LONG, v);
  v = EvValue{};
  // Above the largest signed 32-bit number: printed as signed, it would come out as -294967296.
  v.uint_value = 4000000000u;
  EvParam* big = EvParamNew(EV_PT_UINT, v);
  EvParam* null_text = EvParamString(nullptr);
  v = EvValue{};
  EvParam* no_data = EvParamNew(EV_PT_DATA, v);
  EvParam* unknown = EvParamNew(42, v);
  EvParam* free_type = EvParamNew(EV_PT_FREE, v);
  EvEvent* e = EvEventWith(0, real, number, big, null_text, no_data, unknown, free_type, nullptr);
  // Null pointers and unusable types become readable text in their place, so one bad parameter
  // does not cost the message its other parameters.
  EXPECT_EQ(format(e),
            "1.500000 -7 4000000000 (NULLSTR) (NULLDATA) Unknown param type 42 Unsupported paramType EV_PT_FREE");
  // A long text in the text area is cut, never written past its end.
  std::string longer(3 * EV_TEXT_AREA, 'y');
  // Two parameters, each three times the size of the text area, check that the limit holds for the
  // event as a whole and not just for one text.
  EvEvent* cut = EvEventWith(0, EvParamSprintf("%s", longer.c_str()), EvParamSprintf("%s", longer.c_str()), nullptr);
  std::string text = format(cut);
  EXPECT_LT(text.size(), static_cast<size_t>(EV_TEXT_AREA) + 1);
}

TEST_F(Events, IdentifiersAndLevels) {
  char text[16];
  // A category packs three letters into five bits each: A, B and C are 1, 2 and 3, so ABC is 1 *
  // 1024 + 2 * 32 + 3 = 1091. An identifier is the category times 10000 plus a number of four
  // digits, hence 10910042 for ABC0042.
  EvFmtCategory(text, 1091 * 10000);
  EXPECT_STREQ(text, "ABC");
  EvFmtEvId(text, 10910042);
  EXPECT_STREQ(text, "ABC0042");
  EvFmtNumber(text, 10910042);
  EXPECT_STREQ(text, "0042");
  // The format picks the name, its first letter or the digit. An empty or null format gives the
  // name, as "%s" does.
  const struct {
    int level;
    const char* format;
    const char* text;
  } levels[] = {{2, "%s", "WARNING"}, {2, "%c", "W"}, {2, "%d", "2"}, {4, "", "FATAL"}, {0, nullptr, "DEBUG"}};
  for (const auto& l : levels) {
    EvFmtLevel(text, sizeof text, l.level, l.format);
    EXPECT_STREQ(text, l.text);
  }
  // Numbers outside the levels are pulled to the nearest end, 0 or 4. Names may be in lower case,
  // shortened or lengthened; the second argument is the answer for a text that is no level.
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
  // The template uses $1 and $2 only. The third parameter is not lost but follows the finished
  // text after a blank.
  EXPECT_EQ(format(e), "a of b c");
  EvFmtEventSetup("src.cpp", 12, 3, 10910002, "kw", 0);
  e = EvEventWith(10910002, EvParamString("one"), EvParamString("two"), nullptr);
  // $3 does not exist, and its "(-)" makes it vanish, while the equally missing $9 shows as "$9?".
  // The four blanks before "two" are the two around $3 and two of padding from "%5s". $1 is not in
  // the template, so "one" comes last.
  EXPECT_EQ(format(e), std::string("[ABC0002]    two| $ x ") + std::string(log_get_progname()) +
                           " ABC0002 from-env ${filter: invalid scope} $9? one");
  // Category 1092 is ABD, for which the test wrote no text file. The identifier and the parameters
  // still appear, so the event can be traced without its template.
  e = EvEventWith(10920001, EvParamString("p"), nullptr);
  EXPECT_EQ(format(e), "ABD0001: Message not found. p");
}

TEST_F(Events, LevelsReachTheEventLogAsTypes) {
  ksetest::ScopedEnv path("KSE_LIB_PATH", ksetest::binary_dir() + "/lib");
  ksetest::ScopedEnv file("KSE_EVENTLOG", installation.path("events"));
  ksetest::ScopedEnv socket_path("KSE_SYSLOG_SOCKET", installation.path("tmp/log.sock"));
  // The socket must exist before the first event is logged, since a datagram sent to a path
  // without a receiver is lost.
  ksetest::DatagramSocket syslog(installation.path("tmp/log.sock"));
  const struct {
    int level;
    const char* type;
  } cases[] = {{2, "Warning"}, {3, "Error"}, {-1, "Error"}, {1, "Information"}, {0, "Information"}, {4, "Error"}};
  for (const auto& c : cases) {
    // The text ends in a newline on purpose; the check of the events file below depends on it.
    // Reading one datagram per event ties each type to the level that caused it.
    ASSERT_NE(EvLogEvent(c.level, EvEventWith(0, EvParamString("level"), EvParamSprintf("%d\n", c.level), nullptr)), 0);
    EXPECT_NE(syslog.next().find(std::string("]: ") + c.type + " "), std::string::npos) << c.level;
  }
  std::string events = ksetest::read_file(installation.path("events"));
  EXPECT_NE(events.find("\tWarning\t"), std::string::npos);
  // The line end inside the text is written as the visible characters \r\n; the real newline after
  // it ends the record. A record thus stays on one line of the file.
  EXPECT_NE(events.find("\tlevel 2\\r\\n\n"), std::string::npos) << events;  // one trailing newline dropped
}

TEST_F(Events, AProgramsLogRecordsReachTheEventLogInEventMode) {
  ksetest::RunOptions options;
  options.env = {"KSE_LIB_PATH=" + ksetest::binary_dir() + "/lib", "KSE_EVENTLOG=" + installation.path("events"),
                 "KSE_SYSLOG_SOCKET=" + installation.path("tmp/log.sock"), "USE_EVENTLOG=1", "KSE_NAME=prod"};
  // Bound before the program starts and read after it has ended: the datagram waits in the
  // socket's queue meanwhile.
  ksetest::DatagramSocket syslog(installation.path("tmp/log.sock"));
  ksetest::RunResult r =
      ksetest::run_program({ksetest::peer_path("al_1_testprog"), "event", "shmmgr", "disk is full"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string datagram = syslog.next();
  EXPECT_NE(datagram.find("Kelo["), std::string::npos) << datagram;
  // In the datagram, category and event number stand together as "12/1000"; the events file,
  // checked further down, has them in columns of their own. Tabs and line ends inside the message
  // are escaped in both.
  EXPECT_NE(datagram.find("]: Warning 12/1000: Env\\t prod (" + installation.root() +
                          ")\\r\\nProg\\t shmmgr file "
                          "\\\\test\\\\AL_1_TESTPROG # 7\\r\\nKeyword\\t eventkw\\r\\n"),
            std::string::npos)
      << datagram;
  EXPECT_NE(datagram.find("\\r\\nMessage\\t disk is full\\r\\n"), std::string::npos) << datagram;
  std::string events = ksetest::read_file(installation.path("events"));
  EXPECT_NE(events.find("\tKelo\tWarning\t12\t1000\t"), std::string::npos) << events;
  EXPECT_NE(events.find("Message\\t disk is full\\r\\n\n"), std::string::npos) << events;
  // In event mode the record goes to the event log instead of the program's log file, not to both.
  EXPECT_FALSE(ksetest::file_exists(installation.path("log/shmmgr.log")));
}

// Identifier of three category letters and a number, built independently of
// the module's parser: letter bits 10-14, 5-9, 0-4.
int32_t id(const char* letters, int number) {
  // The mask keeps the low five bits of a letter, which makes A 1 and Z 26 in either case. For
  // "ABC" and 42 the result is 1091 * 10000 + 42 = 10910042.
  int32_t category = ((letters[0] & 0x1f) << 10) | ((letters[1] & 0x1f) << 5) | (letters[2] & 0x1f);
  return category * 10000 + number;
}

// Event filters: the output stream is a temporary file read back by taken().
class EvCnf : public Events {
 protected:
  void SetUp() override {
    Events::SetUp();
    output_ = tmpfile();
    ASSERT_NE(output_, nullptr);
    // Set before a test calls load(), because complaints about the filter file are written while
    // it is being read.
    EvCnfOutputSet(output_);
    EvCnfVerboseSet(0);
  }
  void TearDown() override {
    // The library has to let go of the stream before it is closed below, or a later message would
    // be written to a closed file. The defaults then drop the filters this test loaded.
    EvCnfOutputSet(nullptr);
    EvCnfVerboseSet(0);
    EvCnfInitDefaults();
    fclose(output_);
    Events::TearDown();
  }
  // An empty text writes no file but does not remove one either: after an earlier load() the old
  // file would be read again. Defaults come first, so that filters do not pile up over several
  // loads.
  void load(const std::string& ini) {
    if (!ini.empty()) {
      ASSERT_TRUE(installation.write("lib/evconf.ini", ini));
    }
    EvCnfInitDefaults();
    EvCnfInitFinal();
  }
  // Everything written to the output stream so far; the stream is emptied.
  std::string taken() {
    // The stream was last written to, and C requires a flush or a reposition before it may be
    // read.
    fflush(output_);
    std::string text;
    rewind(output_);
    char buffer[512];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, output_)) > 0) text.append(buffer, n);
    fclose(output_);
    // A new temporary file is the emptied stream. The library still holds the closed one at this
    // point and must be given the new one before it writes again.
    output_ = tmpfile();
    EvCnfOutputSet(output_);
    return text;
  }
  // The names of the selection, joined by blanks.
  static std::string check(int level, int32_t identifier) {
    // The check leaves its selection inside the module, where the names, destinations and records
    // are then asked for by position. The next check replaces it.
    int count = EvCnfCheck(level, identifier);
    std::string names;
    for (int i = 0; i < count; ++i) names += (i > 0 ? " " : "") + std::string(EvCnfSelectedName(i));
    return names;
  }
  FILE* output_ = nullptr;
};

TEST_F(EvCnf, FiltersSelectByProgramUserLevelAndEvents) {
  // Program and user are asked from the library, so that the filters apply whatever the test
  // binary is called and whoever runs it.
  std::string prog = BasePrognameGet();
  std::string user = al_user_name();
  // Gaps in the filter numbers are allowed. Lists may be separated by a comma, semicolon or blank,
  // and a leading "!" turns a whole list round: "!ABC,XYZ" excludes both categories. [notme] and
  // [otheruser] do not apply here and must not turn up in a selection.
  load(
      "[defaults]\nlevel=warning\n"
      "[OUTPUT]\nfilter01=abc\nfilter02=notme\nfilter03=range\nfilter05=quiet\nfilter09=others\n"
      "filter10=otheruser\n"
      "[abc]\nprog=x1;" +
      prog +
      "\nlevel=info\nevent=ABC\ndest=log,screen\nrecord1=first\nrecord3=third\n"
      "[notme]\nprog=!" +
      prog +
      "\n"
      "[range]\nuser=" +
      user +
      ", someone\nlevel=error\nevent=XYZ0010-XYZ0020 QQQ0005\n"
      "[quiet]\nevent=NUL0001\ndest=null\n"
      "[others]\nlevel=fatal\nevent=!ABC,XYZ\n"
      "[otheruser]\nuser=nobody\n");
  EXPECT_EQ(EvCnfDefaultLevel(), EV_WARNING);
  // Ranges include both ends: XYZ0010 and XYZ0020 belong to [range], XYZ0021 does not. DEFAULT
  // steps in when no filter takes the event and its level is at least the default level, here
  // warning.
  struct Case {
    int level;
    int32_t identifier;
    const char* selected;
  } cases[] = {
      {EV_INFO, id("ABC", 42), "abc"},        {EV_DEBUG, id("ABC", 42), ""},  // below abc and DEFAULT
      {EV_ERROR, id("XYZ", 15), "range"},     {EV_ERROR, id("XYZ", 10), "range"},
      {EV_ERROR, id("XYZ", 20), "range"},     {EV_ERROR, id("XYZ", 21), "DEFAULT"},
      {EV_WARNING, id("XYZ", 15), "DEFAULT"},  // below range's level
      {EV_INFO, id("XYZ", 15), ""},           {EV_ERROR, id("QQQ", 5), "range"},
      {EV_FATAL, id("NUL", 1), ""},  // quiet sends to null before others is reached
      {EV_FATAL, id("NUL", 2), "others"},     {EV_FATAL, id("MMM", 1), "others"},
      {EV_FATAL, id("ABC", 1), "abc"},  // others excludes ABC
      {EV_FATAL, id("XYZ", 15), "range"},     {EV_FATAL, id("ABD", 0), "others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.identifier));
    EXPECT_EQ(check(c.level, c.identifier), c.selected);
  }

  ASSERT_EQ(EvCnfCheck(EV_INFO, id("ABC", 1)), 1);
  // Destinations are a set of bits, one for each destination number.
  EXPECT_EQ(EvCnfSelectedDest(0), (1u << EV_DEST_LOG) | (1u << EV_DEST_SCREEN));
  EXPECT_STREQ(EvCnfSelectedRecord(0, 0), "first");
  // Records are packed in the order found: record3 follows record1 directly, at position 1, and a
  // null pointer ends them.
  EXPECT_STREQ(EvCnfSelectedRecord(0, 1), "third");
  EXPECT_EQ(EvCnfSelectedRecord(0, 2), nullptr);
  EXPECT_EQ(EvCnfSelectedName(1), nullptr);
  ASSERT_EQ(EvCnfCheck(EV_FATAL, id("MMM", 1)), 1);
  EXPECT_EQ(EvCnfSelectedDest(0), 1u << EV_DEST_DEFAULT);  // empty list

  EXPECT_EQ(taken(), "");
  // The result is the number of filters selected. [range] names no destination, and its message
  // arrives on the output stream.
  EXPECT_EQ(EvCnfLog(EV_ERROR, id("XYZ", 15), "disk full"), 1);
  EXPECT_EQ(taken(), "[range] XYZ0015 ERROR: disk full\n");
}

TEST_F(EvCnf, BadListsAreReportedAndSkipped) {
  // Each bad token stands next to good ones, to show that one mistake costs only that token. "BAD"
  // repeats "bad" because section names are compared without regard to case.
  load(
      "[OUTPUT]\nfilter01=bad\nfilter02=good\nfilter03=BAD\n"
      "[bad]\nlevel=debug\n"
      "event=AB ab1 ABC12 ABC0001-ABD0002 ABC0009-ABC0001 ABC0001-XX ABC0003-ABC0004 QQQ\n"
      "dest=null log log nowhere null\n"
      "[good]\nlevel=debug\nevent=ZZZ0001\ndest=deflog null\n");
  EXPECT_EQ(taken(),
            "[bad]: Invalid event id 'AB' skipped.\n"
            "[bad]: Invalid category 'ab1' skipped.\n"
            "[bad]: Invalid event id 'ABC12' skipped.\n"
            "[bad]: 2nd category is ABD, must also be ABC\n"
            "[bad]: 2nd number (1) must be higher than 1th (9)\n"
            "Invalid (to-)event id 'XX' skipped.\n"
            "[bad]: Duplicate destination 'log' (skipped)\n"
            "[bad]: Invalid destination 'nowhere' (skipped)\n"
            "[bad]: Destination 'null' ignored\n"
            "[good]: Destination 'null' ignored\n"
            "[OUTPUT]-section contains duplicate filter 'BAD'\n");
  // Only the good tokens remain; null with log is not null alone.
  struct Case {
    int32_t identifier;
    const char* selected;
  } cases[] = {
      {id("ABC", 3), "bad"}, {id("ABC", 4), "bad"}, {id("QQQ", 77), "bad"}, {id("ABC", 1), ""},
      {id("ABC", 9), ""},    {id("ABD", 2), ""},    {id("ZZZ", 1), "good"},
  };
  // Debug lies below the default level, so an event that no filter takes gives an empty selection
  // and not DEFAULT. That makes a rejected range visible: ABC0001 and ABC0009 select nothing. QQQ
  // without a number covers its whole category.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(check(EV_DEBUG, c.identifier), c.selected);
  }
  ASSERT_EQ(EvCnfCheck(EV_DEBUG, id("ABC", 3)), 1);
  // A "null" named first stays in the set when "log" follows, while one named after another
  // destination is reported and not added, as [good] shows with only its deflog bit.
  EXPECT_EQ(EvCnfSelectedDest(0), (1u << EV_DEST_NULL) | (1u << EV_DEST_LOG));
  ASSERT_EQ(EvCnfCheck(EV_DEBUG, id("ZZZ", 1)), 1);
  EXPECT_EQ(EvCnfSelectedDest(0), 1u << EV_DEST_DEFLOG);
}

TEST_F(EvCnf, WithoutFileOnlyDefaultAtItsLevel) {
  struct Case {
    const char* ini;  // empty: no file
    int level;
  } cases[] = {
      {"", EV_WARNING},
      {"[defaults]\nlevel=1\n", EV_INFO},
      {"[defaults]\nlevel=FATAL\n", EV_WARNING},  // above 2 becomes 2
      {"[defaults]\nlevel=d\n", EV_DEBUG},
      {"[defaults]\nlevel=bogus\n", EV_WARNING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    // The case without a file has to be the first, since each later one leaves its file in place
    // for the next to overwrite.
    load(c.ini);
    EXPECT_EQ(EvCnfDefaultLevel(), c.level);
    for (int level = EV_DEBUG; level <= EV_FATAL; ++level) {
      EXPECT_EQ(check(level, id("ABC", 1)), level >= c.level ? "DEFAULT" : "");
    }
  }
  // Neither a missing file nor the unusable level "bogus" is reported; both quietly mean warning.
  EXPECT_EQ(taken(), "");
}

TEST_F(EvCnf, VerboseOutputTellsTheSteps) {
  std::string prog = BasePrognameGet();
  // Verbose output must be on before load(), as the scanning lines are written while the filters
  // are read.
  EvCnfVerboseSet(1);
  load(
      "[OUTPUT]\nfilter01=one\nfilter02=two\nfilter03=skip\nfilter04=mute\n"
      "[one]\nlevel=debug\nevent=ABC\n[two]\nlevel=debug\n[skip]\nprog=!" +
      prog +
      "\n"
      "[mute]\nlevel=error\ndest=null\n");
  EXPECT_EQ(taken(),
            "EvCnfInitFinal: Now scanning filter [one]:\n"
            "EvCnfInitFinal: Now scanning filter [two]:\n"
            "EvCnfInitFinal: Now scanning filter [skip]:\n"
            "[skip] is not applicable for '" +
                prog +
                "'\n"
                "EvCnfInitFinal: Now scanning filter [mute]:\n");
  // An event can be taken by several filters at once, and the result counts them all.
  EXPECT_EQ(EvCnfCheck(EV_INFO, id("ABC", 1)), 2);
  EXPECT_EQ(taken(), "EvCnfCheck: [one] included\nEvCnfCheck: [two] included\nEvCnfCheck: found 2 filter(s)\n");
  // At error level [mute] takes part too. Its only destination is null, which discards the whole
  // selection, including the two filters already taken.
  EXPECT_EQ(EvCnfCheck(EV_ERROR, id("ABC", 1)), 0);
  EXPECT_EQ(taken(), "EvCnfCheck: [one] included\nEvCnfCheck: [two] included\nEvCnfCheck: [mute] to NULL!!!\n");
  // Without this, load("") would find the filters of the first half again.
  std::remove(installation.path("lib/evconf.ini").c_str());
  load("");
  EXPECT_EQ(EvCnfCheck(EV_ERROR, id("ABC", 1)), 1);
  // DEFAULT is added only after the filters have yielded nothing, so the reported count is 0 while
  // the check returns 1.
  EXPECT_EQ(taken(), "EvCnfCheck: found 0 filter(s)\nEvCnfCheck: [DEFAULT] included\n");
}

}  // namespace
