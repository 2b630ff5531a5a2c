// The field editor's local core: options, typed keys, clicks and the
// finishing checks with their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/mir/mir/forms/frm_editor.h"

namespace {

struct Typing {
  InputFieldState st;
  std::vector<std::string> messages, warnings;
  FeStep last = FeStep::Continue;
  Typing(const char* initial, int minl, int maxl, const char* options) {
    fe_start(&st, initial, minl, maxl, maxl, options, "u", false, false,
             [this](const std::string& w) { warnings.push_back(w); });
  }
  // Types the characters and then Enter; stops at the first finish.
  FeStep type(const std::string& keys, bool enter = true) {
    auto msg = [this](const std::string& m) { messages.push_back(m); };
    for (char c : keys) {
      last = fe_key(&st, static_cast<unsigned char>(c), 0, msg);
      if (last == FeStep::Finished) return last;
    }
    if (enter) last = fe_key(&st, 13, 0, msg);
    return last;
  }
};

TEST(FieldEditor, TypedInputsAndTheirChecks) {
  struct Case {
    const char* initial;
    int minl, maxl;
    const char* options;
    const char* keys;
    bool finished;
    const char* result;
    const char* message;  // "" none
  } cases[] = {
      {"", 0, 10, "N", "1.5", false, "1.5", "Integer expected"},
      {"", 0, 10, "N", "1x", false, "1x", "Digit expected"},
      {"", 2, 10, "N", "-12", true, "-12", ""},
      {"", 2, 10, "N", "-1", false, "-1", "Too short"},
      {"", 0, 10, "G", "-1,25", true, "-1,25", ""},
      {"", 0, 10, "Y", "y", true, "Y", ""},
      {"", 0, 10, "Y", "x", false, "x", "Please enter Y or N"},
      {"  ab ", 0, 10, "<LEN10", "", true, "ab        ", ""},
      {"", 0, 10, "B", "", false, "", "You have to enter something"},
      {"", 0, 10, "E", "e", true, "E", ""},
      {"", 0, 10, "", ".", true, ".", ""},   // quick exit at the first position
      {"", 0, 10, "F", ".x", true, ".x", ""},
      {"", 0, 10, "L='#'", "#", true, "#", ""},
      {"", 0, 10, "V='x'", "axb", true, "ab", "'x' is not allowed"},
      {"", 0, 10, "T='ab'", "abc", true, "ab", "'c' is not allowed"},
      {"", 0, 10, "U", "abc", true, "ABC", ""},
      {"", 0, 3, "", "abcd", true, "abc", ""},  // the fourth character does not fit
      {"old", 0, 10, "", "n", true, "n", ""},   // overwrite at the start clears
      {"old", 0, 10, "C", "n", true, "nld", ""},
  };
  for (const Case& c : cases) {
    Typing r(c.initial, c.minl, c.maxl, c.options);
    EXPECT_EQ(r.type(c.keys) == FeStep::Finished, c.finished) << c.options << " " << c.keys;
    EXPECT_EQ(fe_result(&r.st), c.result) << c.options << " " << c.keys;
    if (*c.message) {
      ASSERT_EQ(r.messages.size(), 1u) << c.options << " " << c.keys;
      EXPECT_EQ(r.messages[0], c.message);
    } else {
      EXPECT_TRUE(r.messages.empty()) << c.options << " " << c.keys << ": " << r.messages[0];
    }
  }
  // The cursor stands on the offending point.
  Typing n("", 0, 10, "N");
  n.type("1.5");
  EXPECT_EQ(n.st.cursor, 1u);
  EXPECT_TRUE(n.st.flags & FE_ERROR_PENDING);
}

TEST(FieldEditor, FieldShapeKeysAndClicks) {
  Typing wide("", 0, 0, "");
  EXPECT_EQ(wide.st.maxl, 132);
  EXPECT_EQ(wide.st.maxbytes, 132);
  EXPECT_EQ(wide.st.display_length, 132);
  EXPECT_EQ(wide.st.fill, ' ');
  Typing filled("", 1, 5, "");
  EXPECT_EQ(filled.st.fill, 'u');
  // A key above 255 ends the input with that key and its low byte.
  Typing k("ab", 0, 10, "");
  EXPECT_EQ(fe_key(&k.st, 600, 0, nullptr), FeStep::Finished);
  EXPECT_EQ(k.st.last_key, 600);
  EXPECT_EQ(fe_result(&k.st), std::string(1, '\x58'));
  // Editing keys: insert mode, delete, cursor moves past the ends beep.
  Typing e("abc", 0, 10, "");
  e.st.cursor = 1;
  EXPECT_EQ(fe_key(&e.st, 8, 0, nullptr), FeStep::Continue);
  EXPECT_EQ(fe_key(&e.st, 8, 0, nullptr), FeStep::Beep);
  EXPECT_EQ(fe_key(&e.st, 517, 0, nullptr), FeStep::Continue);
  EXPECT_EQ(e.st.cursor, 3u);
  EXPECT_EQ(fe_key(&e.st, 515, 0, nullptr), FeStep::Beep) << "right past the end";
  EXPECT_EQ(fe_key(&e.st, 516, 0, nullptr), FeStep::Continue);
  EXPECT_EQ(fe_key(&e.st, 25, 0, nullptr), FeStep::Continue);
  EXPECT_EQ(fe_key(&e.st, 'x', 0, nullptr), FeStep::Continue);
  EXPECT_EQ(e.st.text, "xabc") << "inserted";
  EXPECT_EQ(fe_key(&e.st, 127, 0, nullptr), FeStep::Continue);
  EXPECT_EQ(e.st.text, "xbc");
  EXPECT_EQ(fe_key(&e.st, 9, 0, nullptr), FeStep::Continue);
  EXPECT_EQ(e.st.text, "x");
  EXPECT_EQ(fe_key(&e.st, 3, 0, nullptr), FeStep::Beep) << "a refused control code";
  // Clicks on the field's row within its display length.
  Typing c("abcdef", 0, 10, "");
  c.st.row = 4;
  c.st.col = 10;
  EXPECT_TRUE(fe_click(&c.st, 4, 12));
  EXPECT_EQ(c.st.cursor, 2u);
  EXPECT_TRUE(fe_click(&c.st, 4, 19));
  EXPECT_EQ(c.st.cursor, 6u) << "past the text: its end";
  EXPECT_FALSE(fe_click(&c.st, 5, 12));
  EXPECT_FALSE(fe_click(&c.st, 4, 20));
}

// Characters of the internal multibyte code (0x9B and three bytes; the
// placeholders 0x9B9C9D00 to 0x9B9C9DFF are one column wide in any set) are
// typed, moved over, deleted, overwritten and counted whole: maxbytes in
// bytes, maxl in columns.
TEST(FieldEditor, MultibyteCharactersAreEditedWhole) {
  const uint32_t P = 0x9B9C9D41, Q = 0x9B9C9D42;
  const std::string p = "\x9B\x9C\x9D\x41", q = "\x9B\x9C\x9D\x42";
  struct Case {
    const char* initial;
    int maxl, maxbytes;
    const char* options;
    std::vector<uint32_t> keys;
    std::string text;
    size_t cursor;
    std::vector<FeStep> steps;  // of the keys, when checked
  } cases[] = {
      {"", 10, 20, "MB", {P, 'a', Q}, p + "a" + q, 9, {}},
      {"", 10, 20, "", {P, 'a'}, "a", 1, {FeStep::Beep, FeStep::Continue}},  // without MB: refused
      {"", 10, 6, "MB", {P, 'a', Q}, p + "a", 5, {FeStep::Continue, FeStep::Continue, FeStep::Beep}},  // bytes
      {"", 2, 20, "MB", {P, Q, 'a'}, p + q, 8, {FeStep::Continue, FeStep::Continue, FeStep::Beep}},   // columns
      {"", 10, 20, "MB", {P, 'a', Q, 8, 127}, p + "a", 5, {}},      // left over a whole character, delete it
      {"", 10, 20, "MB", {P, 'a', 8, 8, 12}, p + "a", 4, {}},       // left to the start, right over it
      {"", 10, 20, "MB", {P, 'a', 516, 25, Q}, q + p + "a", 4, {}},  // inserted before it
      {"", 10, 20, "MBC", {P, 'b', 516, 'x'}, "xb", 1, {}},          // overwritten by one byte
      {"", 10, 20, "MB", {'a', 'b', 516, 12, P}, "a" + p, 5, {}},    // one byte overwritten by four
      // The trail bytes are no characters of their own: an excluded
      // character does not refuse the letter its last byte equals.
      {"", 10, 20, "MBV='\x9B\x9C\x9D\x41'", {'A', P}, "A", 1, {FeStep::Continue, FeStep::Continue}},
      // Nor does a multibyte quick exit end the input on that letter (quick
      // exits are codes up to 255: the multibyte one is typed).
      {"", 10, 20, "MBL='\x9B\x9C\x9D\x41'", {'A', 8, P}, p, 4, {FeStep::Continue, FeStep::Continue, FeStep::Continue}},
  };
  for (const Case& c : cases) {
    InputFieldState st;
    fe_start(&st, c.initial, 0, c.maxl, c.maxbytes, c.options, "u", false, false, nullptr);
    std::vector<std::string> messages;
    std::vector<FeStep> steps;
    for (uint32_t key : c.keys)
      steps.push_back(fe_key(&st, key, 0, [&](const std::string& m) { messages.push_back(m); }));
    EXPECT_EQ(st.text, c.text) << c.options << " " << c.keys.size();
    EXPECT_EQ(st.cursor, c.cursor) << c.options << " " << c.keys.size();
    if (!c.steps.empty()) {
      EXPECT_EQ(steps, c.steps) << c.options;
    }
    if (std::string(c.options).find("V=") != std::string::npos) {
      EXPECT_EQ(messages, std::vector<std::string>{"'" + p + "' is not allowed"});
    }
  }
  // Case conversion of a text leaves the bytes of a multibyte character.
  InputFieldState up;
  fe_start(&up, "\x9B\x9C\x9D\x61" "b", 0, 10, 20, "U", "u", false, false, nullptr);
  EXPECT_EQ(up.text, "\x9B\x9C\x9D\x61" "B");
  // A maxbytes cut of the initial text keeps whole characters, and a click
  // counts columns.
  InputFieldState cut;
  fe_start(&cut, ("a" + p + "b").c_str(), 0, 10, 3, "MB", "u", false, false, nullptr);
  EXPECT_EQ(cut.initial, "a");
  InputFieldState click;
  fe_start(&click, (p + "a" + q).c_str(), 0, 10, 20, "MB", "u", false, false, nullptr);
  EXPECT_TRUE(fe_click(&click, 0, 2));
  EXPECT_EQ(click.cursor, 5u);
  // The finishing count of minl is in characters.
  InputFieldState minl;
  fe_start(&minl, (p + p).c_str(), 3, 10, 20, "MB", "u", false, false, nullptr);
  EXPECT_EQ(fe_key(&minl, 13, 0, nullptr), FeStep::Continue) << "two characters are too short for 3";
}

TEST(FieldEditor, OptionsAndTheirWarnings) {
  Typing r("", 0, 20, "d dformat FORMAT min MAX LEN='8' LIB99999999999 +ABIDI MB G FILL'*' T='a\\'b'");
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"Warning: old option ignored: D\n",
                                                  "Warning: old option ignored: DFORMAT\n",
                                                  "Warning: old option ignored: FORMAT\n",
                                                  "Warning: old option ignored: MIN\n",
                                                  "Warning: old option ignored: MAX\n"}));
  EXPECT_EQ(r.st.display_length, 8);
  EXPECT_EQ(r.st.maxbytes, 1 << 24) << "LIB is bounded";
  EXPECT_FALSE(r.st.flags & (FE_MULTIBYTE | FE_ABIDI)) << "G switches them off";
  EXPECT_EQ(r.st.fill, '*');
  EXPECT_EQ(r.st.allowed, "a'b");
  EXPECT_EQ(r.st.quick_exit, ".");
  Typing wide("", 0, 5, "LEN30");
  EXPECT_EQ(wide.st.display_length, 5) << "capped at maxl";
}

}  // namespace
