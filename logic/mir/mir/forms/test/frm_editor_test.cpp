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
