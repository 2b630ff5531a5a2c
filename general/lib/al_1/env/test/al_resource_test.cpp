// Resources: defaults, resource files (comments, classes, errors, undefined
// names), yes/no, escapes, environment overrides and exports, command
// strings with '+' and '-', reserved rows and table limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/test/al_test_util.h"

namespace {

struct Values {
  char language;
  int16_t max_main;
  int32_t number;
  int32_t octal;
  int32_t hexa;
  int8_t byte;
  double real;
  char text[6];
  char* owned;
  int16_t debug_level;
  int32_t exported;
} values;

int converted = 0;
std::string converted_text;
int convert_fn(AlResource*, const char* text) {
  ++converted;
  converted_text = text;
  return 0;
}
int changes = 0;
int on_change() { return ++changes; }
int refuse_change() { return -1; }

AlResource base_table[] = {
    {"language", &values.language, AL_RES_CHAR, 0, "2", nullptr, "AL_RES_LANG", nullptr},
    {"max_main", &values.max_main, AL_RES_SHORT, 0, "5", nullptr, nullptr, nullptr},
    {"number", &values.number, AL_RES_INT | AL_RES_ENV, 0, "0", nullptr, nullptr, nullptr},
    {"octal", &values.octal, AL_RES_INT | AL_RES_OCTAL | AL_RES_ENV, 0, "0200", nullptr, nullptr, nullptr},
    {"hexa", &values.hexa, AL_RES_LONG | AL_RES_HEX, 0, "ff", nullptr, nullptr, nullptr},
    {"byte", &values.byte, AL_RES_BYTE, 0, "-5", nullptr, nullptr, nullptr},
    {"real", &values.real, AL_RES_DOUBLE, 0, "1.5", nullptr, nullptr, nullptr},
    {"text", values.text, AL_RES_TEXT | AL_RES_ENV, sizeof values.text, "abc", nullptr, "", nullptr},
    {"owned", &values.owned, AL_RES_STRING | AL_RES_ENV, 0, nullptr, nullptr, "AL_RES_OWNED", nullptr},
    {"convert", nullptr, AL_RES_CONVERT | AL_RES_ENV, 0, nullptr, convert_fn, nullptr, nullptr},
    {"debug_level", &values.debug_level, AL_RES_SHORT | AL_RES_OCTAL, 0, "0", nullptr, nullptr, nullptr},
    {"exported", &values.exported, AL_RES_INT | AL_RES_EXPORT, 0, "3", nullptr, "AL_RES_EXPORTED", nullptr},
    {"spare", nullptr, AL_RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"NUMBER", "OCTAL", "TEXT", "AL_RES_LANG", "AL_RES_OWNED", "AL_RES_EXPORTED", "CONVERT"})
      unsetenv(v);
    al_res_reset();
    values = Values{};
    for (AlResource* r = base_table; r->name[0]; ++r) r->flags &= ~(AL_RES_SET | AL_RES_MUTABLE | AL_RES_EXPORTED);
    base_table[12] = {"spare", nullptr, AL_RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr};
    converted = changes = 0;
    log_reset();
    log_set_dest(LOG_STDERR);
    al_add_resources(base_table);
  }
  void TearDown() override { al_res_reset(); }

  // Loads a file of the given text; what the module wrote to standard error.
  std::string load(const std::string& text, int* count = nullptr, bool specified = false, AlResource* table = nullptr) {
    std::string path = dir.path() + "/res";
    ksetest::write_file(path, text);
    ::testing::internal::CaptureStderr();
    int n = specified ? al_load_specified_res(("@" + path).c_str(), table) : al_loadres(("@" + path).c_str());
    if (count) *count = n;
    return ::testing::internal::GetCapturedStderr();
  }
  std::string value(const char* name) {
    char buffer[64];
    return al_getres_by_name(name, buffer, sizeof buffer) == 1 ? buffer : "<none>";
  }
  ksetest::TempDir dir;
};

TEST_F(Resources, DefaultsAndQueries) {
  EXPECT_EQ(values.language, '2');
  EXPECT_EQ(values.octal, 0200);
  EXPECT_EQ(values.hexa, 255);
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"language", "2"},     {"max_main", "5"}, {"octal", "128"},  {"byte", "-5"},
      {"real", "1.500000"},  {"text", "abc"},   {"exported", "3"}, {"owned", ""},  // no default: no text yet
      {"convert", "<none>"},                                                       // conversion only: no text form
      {"nothing", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(value(c.name), c.text) << c.name;
  char small[2];
  EXPECT_EQ(al_getres_by_name("real", small, sizeof small), -1);  // does not fit
}

// A value that does not fit is refused, and the buffer holds as much of it
// as fits, terminated.
TEST_F(Resources, ShortBuffersHoldTheCutText) {
  for (const char* name : {"language", "octal", "byte", "hexa", "text"}) {
    const std::string full = value(name);
    for (size_t size = 1; size <= full.size() + 1; ++size) {
      char buffer[16];
      std::memset(buffer, 'x', sizeof buffer);
      EXPECT_EQ(al_getres_by_name(name, buffer, size), size > full.size() ? 1 : -1) << name << " in " << size;
      EXPECT_EQ(std::string(buffer), full.substr(0, size - 1)) << name << " in " << size;
    }
  }
}

TEST_F(Resources, FileLines) {
  int count = 0;
  std::string messages = load(
      "   # a comment\n"
      "\n"
      "! another comment\n"
      "*language: 3\n"
      "al_1_test.max_main: 8\n"
      "kshell.max_main: 9\n"
      "AL_1_TEST*number:   42   \n"
      "novalue:   \n"
      "no colon here\n"
      "spaced name : x\n"
      "text: a\\tbcdefgh\r\n"
      "owned: \\0x41\\066\\s^A\\e\n"
      "new_one: hello world\n",
      &count);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(values.language, '3');
  EXPECT_EQ(values.max_main, 8);  // the line of another class is skipped
  EXPECT_EQ(values.number, 42);
  EXPECT_STREQ(values.text, "a\tbcd");        // escapes decoded, cut to the buffer
  EXPECT_STREQ(values.owned, "A6 \x01\x1b");  // \066 is octal
  EXPECT_EQ(value("spaced name "), "x");      // the blank belongs to the name
  EXPECT_EQ(value("new_one"), "hello world");
  EXPECT_NE(messages.find("Unexpected end of line at line 8 in file " + dir.path() + "/res"), std::string::npos)
      << messages;
  EXPECT_NE(messages.find("Missing ':' at line 9 of " + dir.path() + "/res"), std::string::npos) << messages;
}

TEST_F(Resources, OverlongLineIsSkippedWhole) {
  int count = 0;
  std::string exact = "max_main:" + std::string(1023 - 9 - 1, ' ') + "7";  // 1,023 bytes: fits
  std::string messages = load(
      "owned: " + std::string(1500, 'x') + ": not a line of its own\nnumber: 3\n" + exact + "\r\nhexa: 10", &count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(values.number, 3);
  EXPECT_EQ(values.max_main, 7);
  EXPECT_EQ(values.hexa, 16);
  EXPECT_EQ(values.owned, nullptr);
  EXPECT_NE(messages.find("Line 1 of " + dir.path() + "/res too long (ignored)"), std::string::npos) << messages;
}

TEST_F(Resources, YesAndNoForNumbersOnly) {
  struct Case {
    const char* name;
    const char* text;
    const char* stored;
  } cases[] = {
      {"number", "Yes", "1"}, {"number", "TRUE", "1"},   {"number", "nO", "0"},  {"number", "false", "0"},
      {"byte", "yes", "1"},   {"language", "true", "1"}, {"text", "yes", "yes"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(al_setres_by_name(c.name, c.text, 1), 0);
    EXPECT_EQ(value(c.name), c.stored) << c.name << " " << c.text;
  }
  EXPECT_EQ(al_setres_by_name("unknown", "1", 1), -1);  // no insertion outside al_loadres
}

TEST_F(Resources, EnvironmentOverridesAndExports) {
  setenv("NUMBER", "77", 1);      // the upper-cased resource name
  setenv("AL_RES_LANG", "9", 1);  // not an override: no flag
  setenv("TEXT", "env", 1);       // empty environment name: none
  setenv("AL_RES_OWNED", "from env", 1);
  al_setres_by_name("number", "1", 1);
  al_setres_by_name("language", "4", 1);
  al_setres_by_name("text", "file", 1);
  al_setres_by_name("owned", "file", 1);
  EXPECT_EQ(values.number, 77);
  EXPECT_EQ(values.language, '4');
  EXPECT_STREQ(values.text, "file");
  EXPECT_STREQ(values.owned, "from env");
  setenv("NUMBER", "", 1);  // empty: no override
  al_setres_by_name("number", "5", 1);
  EXPECT_EQ(values.number, 5);
  // The exported default goes into the environment.
  EXPECT_STREQ(getenv("AL_RES_EXPORTED"), "3");
  al_setres_by_name("exported", "8", 1);
  EXPECT_STREQ(getenv("AL_RES_EXPORTED"), "8");
}

TEST_F(Resources, ConversionFunctionGetsTheText) {
  setenv("CONVERT", "from env", 1);
  al_setres_by_name("convert", "x", 1);
  EXPECT_EQ(converted, 1);
  EXPECT_EQ(converted_text, "from env");
}

TEST_F(Resources, CommandStringsOnAnOctalDefault) {
  ASSERT_EQ(al_setres_mutfun("octal", on_change), 0);
  EXPECT_EQ(al_updreses_by_comstring("OCTAL+0100", nullptr), 0);
  EXPECT_EQ(values.octal, 0100);  // the default was dropped first
  EXPECT_EQ(al_updreses_by_comstring("OCTAL+02", nullptr), 0);
  EXPECT_EQ(values.octal, 02);  // a command does not count as setting
  EXPECT_EQ(changes, 2);
}

TEST_F(Resources, CommandStringsOnAValueFromAFile) {
  ASSERT_EQ(al_setres_mutfun("octal", nullptr), 0);
  load("octal: 0400\n");
  EXPECT_EQ(values.octal, 0400);
  EXPECT_EQ(al_updreses_by_comstring("OCTAL+0100", nullptr), 0);
  EXPECT_EQ(values.octal, 0500);
  EXPECT_EQ(al_updreses_by_comstring("  OCTAL+02\tOCTAL-0100 ", nullptr), 0);
  EXPECT_EQ(values.octal, 0402);
  EXPECT_EQ(al_updreses_by_comstring("OCTAL=7", nullptr), 0);
  EXPECT_EQ(values.octal, 07);
}

TEST_F(Resources, CommandStringErrors) {
  ASSERT_EQ(al_setres_mutfun("number", refuse_change), 0);
  ASSERT_EQ(al_setres_mutfun("owned", nullptr), 0);
  struct Case {
    const char* command;
    int result;
    const char* message;
  } cases[] = {
      {"NUMBER=5", -1, "Command \"NUMBER=5\" failed. (ignored)"},  // the change function refuses
      {"OCTAL=5", -1, "WARNING: Resource 'OCTAL' cannot be changed at run time (ignored)"},
      {"NOPE=5", -1, "WARNING: Resource 'NOPE' was not found (ignored)"},
      {"HEXA=5", -1, "WARNING: Resource 'HEXA' was not found (ignored)"},  // no environment flag
      {"=5", 0, "Command \"=5\" not correct. (ignored)"},
      {"NUMBER=", 0, "Command \"NUMBER=\" not correct. (ignored)"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(al_updreses_by_comstring(c.command, nullptr), c.result) << c.command;
    std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
  }
  EXPECT_EQ(values.number, 5);  // applied before the change function refused
  EXPECT_EQ(al_setres_mutfun("nothing", nullptr), -1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(al_updreses_by_comstring("NUMBER=1 AL_RES_OWNED='a b' NOPE=1", nullptr), -1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_STREQ(values.owned, "a b");  // the other items are still applied
}

TEST_F(Resources, UndefinedResourcesGrowBy32) {
  ASSERT_EQ(al_setres_by_name("debug_level", "04000", 1), 0);  // the resource trace
  std::string text;
  for (int i = 0; i < 33; ++i) text += "undef" + std::to_string(i) + ": v" + std::to_string(i) + "\n";
  int count = 0;
  std::string trace = load(text, &count);
  EXPECT_EQ(count, 33);
  EXPECT_NE(trace.find("Created space for 32 undefined resources\n"), std::string::npos);
  EXPECT_NE(trace.find("Created space for 32 extra undefined resources\n"), std::string::npos);
  EXPECT_NE(trace.find("Inserted undefined resource 'undef32'\n"), std::string::npos);
  for (int i = 0; i < 33; ++i) EXPECT_EQ(value(("undef" + std::to_string(i)).c_str()), "v" + std::to_string(i));
}

TEST_F(Resources, SpecifiedLoadsAndMissingFiles) {
  int count = 0;
  load("number: 4\nunknown: 1\n", &count, true);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(value("unknown"), "<none>");  // not inserted
  static int32_t own_value;
  static AlResource own[] = {
      {"number", &own_value, AL_RES_INT, 0, "10", nullptr, nullptr, nullptr},
      {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  load("number: 6\n", &count, true, own);
  EXPECT_EQ(own_value, 6);  // only the given table was consulted
  EXPECT_EQ(values.number, 4);
  EXPECT_EQ(al_loadres(("@" + dir.path() + "/missing").c_str()), -1);
  EXPECT_EQ(al_load_specified_res(("@" + dir.path() + "/missing").c_str(), nullptr), -1);
}

TEST_F(Resources, ReservedRowsAndTableLimit) {
  static int32_t added_value;
  AlResource added = {"added", &added_value, AL_RES_INT, 0, nullptr, nullptr, nullptr, nullptr};
  AlResource again = {"number", nullptr, AL_RES_INT, 0, nullptr, nullptr, nullptr, nullptr};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(al_addres_reserved(&again), 0);
  EXPECT_EQ(al_addres_reserved(&added), 0);
  EXPECT_EQ(al_addres_reserved(&added), 0);  // now it exists
  AlResource third = {"third", nullptr, AL_RES_INT, 0, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(al_addres_reserved(&third), -1);
  std::string messages = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Resource 'number' already exists (ignored)"), std::string::npos);
  EXPECT_NE(messages.find("Resource 'added' already exists (ignored)"), std::string::npos);
  EXPECT_NE(messages.find("Resource 'third' could not be added (no reserved entries available)"), std::string::npos);
  al_setres_by_name("added", "12", 1);
  EXPECT_EQ(added_value, 12);

  static AlResource extra[5][2];
  for (auto& t : extra) t[0] = {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr};
  ::testing::internal::CaptureStderr();
  for (auto& t : extra) al_add_resources(t[0].name ? t : nullptr);
  messages = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Can't add more resources. Limit is 5 arrays"), std::string::npos);
  values.number = 99;
  al_add_resources(base_table);  // registered already: defaults are not applied again
  EXPECT_EQ(values.number, 99);
}

// Lookups are remembered per name: each change of what a search walks
// must make the next lookup see what a fresh search sees. A reserved row
// filled in an earlier table wins over a later table's row of that name; a
// specified load sees its own table only and the registered ones after it;
// undefined rows that moved when their space grew are found where they
// are now; a reset table is gone; a name buffer written over names the new
// name.
TEST_F(Resources, LookupsFollowEveryChangeOfWhatIsSearched) {
  static int32_t later_value;
  static AlResource later[] = {
      {"shadow", &later_value, AL_RES_INT, 0, "1", nullptr, nullptr, nullptr},
      {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  al_add_resources(later);
  EXPECT_EQ(al_findres("shadow"), &later[0]);
  static int32_t shadow_value;
  AlResource shadow = {"shadow", &shadow_value, AL_RES_INT, 0, nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(al_addres_reserved(&shadow, base_table), 0);
  EXPECT_EQ(al_findres("shadow"), &base_table[12]);

  EXPECT_EQ(al_findres("number"), &base_table[2]);
  static int32_t own_value;
  static AlResource own[] = {
      {"number", &own_value, AL_RES_INT, 0, "10", nullptr, nullptr, nullptr},
      {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  load("number: 6\n", nullptr, true, own);
  EXPECT_EQ(own_value, 6);
  EXPECT_EQ(values.number, 0);
  EXPECT_EQ(al_findres("number"), &base_table[2]);
  load("number: 7\n");
  EXPECT_EQ(values.number, 7);

  load("undef0: v0\n");
  EXPECT_EQ(value("undef0"), "v0");
  std::string text;
  for (int i = 1; i < 70; ++i) text += "undef" + std::to_string(i) + ": v" + std::to_string(i) + "\n";
  load(text);  // the undefined rows move twice
  EXPECT_EQ(value("undef0"), "v0");
  EXPECT_EQ(value("undef69"), "v69");

  char name[16];
  std::strcpy(name, "language");
  EXPECT_EQ(al_findres(name), &base_table[0]);
  std::strcpy(name, "max_main");
  EXPECT_EQ(al_findres(name), &base_table[1]);
  std::strcpy(name, "undef0");
  EXPECT_EQ(value(name), "v0");

  al_res_reset();
  EXPECT_EQ(al_findres("language"), nullptr);
  EXPECT_EQ(al_findres("undef0"), nullptr);
}

// A name not found, then given by a reserved row filled, is found; a row
// its program turned into a reserved one in place is no longer handed out.
TEST_F(Resources, LookupsSeeRowsThatAppearOrTurnReserved) {
  EXPECT_EQ(al_findres("later"), nullptr);
  static int32_t later_value;
  AlResource later = {"later", &later_value, AL_RES_INT, 0, nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(al_addres_reserved(&later), 0);
  ASSERT_NE(al_findres("later"), nullptr);
  EXPECT_EQ(al_findres("later")->value, &later_value);

  ASSERT_NE(al_findres("hexa"), nullptr);
  AlResource saved = base_table[4];
  base_table[4] = {"-", nullptr, AL_RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(al_findres("hexa"), nullptr);
  base_table[4] = saved;
}

TEST_F(Resources, TextHelpers) {
  char buffer[32];
  EXPECT_STREQ(cvt_class_name(buffer, "Kshell.exe*"), "kshellexe");
  char t1[] = "value  \t ";
  EXPECT_STREQ(strip(t1), "value  \t");
  EXPECT_STREQ(strip_whitespace(t1), "value");
  char dest[8];
  std::memset(dest, 'x', sizeof dest);
  char* end = ncopystr(dest, "abcdef", 3, 1);
  EXPECT_STREQ(dest, "abc");
  EXPECT_EQ(end, dest + 4);
  end = ncopystr(dest, "ab", 5, 0);
  EXPECT_EQ(end, dest + 3);  // stopped after the copied terminator
  EXPECT_STREQ(dest, "ab");
  std::memset(dest, 'x', sizeof dest);
  EXPECT_EQ(ncopystr(dest, "ab\0cd", 5, 1), dest + 4);  // the terminator copied, then one more
  EXPECT_EQ(std::string(dest, 5), std::string("ab\0\0x", 5));
  // Overlapping buffers are copied a byte at a time, front to back.
  char overlap[] = "abcdef";
  EXPECT_EQ(ncopystr(overlap + 1, overlap, 4, 0), overlap + 5);
  EXPECT_STREQ(overlap, "aaaaaf");
}

}  // namespace
