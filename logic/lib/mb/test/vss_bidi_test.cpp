// Bidirectional text: the reordering held against the Unicode consortium's
// test data as Debian ships it (BidiCharacterTest.txt, BidiTest.txt) on the
// right-to-left paragraphs within the algorithm's scope; the class tables of
// the locales; the plain and the field reversal; the right-to-left tests.
//
// Scope of the comparison: classes L, R, EN, ES, ET, AN, CS, S, WS, ON (no
// Arabic letters, marks, explicit embeddings or isolates), no bracket pair
// (the algorithm has no paired-bracket rule), no run of ET next to EN (the
// terminator rule here turns some of them into neutrals where Unicode makes
// them numbers) and no S next to a neutral (here S is not part of a neutral
// run).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "logic/lib/mb/test/mb_fixture.h"
#include "logic/lib/mb/vss.h"
#include "logic/lib/mb/vss_bidi_int.h"
#include "logic/lib/mb/vss_int.h"

namespace {

enum { L = VSS_BIDI_L, R, EN, ES, ET, AN, CS, B, SS, WS, ON };

const std::map<std::string, int> kClasses = {{"L", L},   {"R", R},   {"EN", EN}, {"ES", ES}, {"ET", ET},
                                             {"AN", AN}, {"CS", CS}, {"S", SS},  {"WS", WS}, {"ON", ON}};

struct Case {
  std::string where;
  std::vector<int> classes;
  std::vector<int> levels;  // expected
  std::vector<int> order;   // expected source index of each visual position
};

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// The words of a text, between blanks and tabs.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  size_t k = 0;
  auto space = [&](size_t i) { return s[i] == ' ' || s[i] == '\t'; };
  while (k < s.size()) {
    while (k < s.size() && space(k)) ++k;
    size_t start = k;
    while (k < s.size() && !space(k)) ++k;
    if (k > start) out.push_back(s.substr(start, k - start));
  }
  return out;
}

std::vector<int> numbers(const std::string& s) {
  std::vector<int> out;
  for (const std::string& n : words(s)) out.push_back(n == "x" ? -1 : std::stoi(n));
  return out;
}

// The class of a name of the scope, or -1.
int class_of(std::string_view name) {
  static const char* const names[] = {"L", "R", "EN", "ES", "ET", "AN", "CS", "", "S", "WS", "ON"};
  for (int k = 0; k <= ON; ++k)
    if (*names[k] && name == names[k]) return k;
  return -1;
}

bool in_scope(const std::vector<int>& c) {
  int n = static_cast<int>(c.size());
  auto neutral = [&](int j) {
    return j >= 0 && j < n && (c[j] == WS || c[j] == ON || c[j] == ES || c[j] == CS || c[j] == ET);
  };
  for (int i = 0; i < n; ++i) {
    if (c[i] == SS && (neutral(i - 1) || neutral(i + 1))) return false;
    if (c[i] == ET) {
      int j = i;
      while (j < n && c[j] == ET) ++j;
      if ((i > 0 && c[i - 1] == EN) || (j < n && c[j] == EN)) return false;
    }
  }
  return true;
}

const char kUnicode[] = "/usr/share/unicode/";

// BidiTest.txt: classes, the paragraph levels as a bit set (4: right to
// left), under @Levels and @Reorder lines.
std::vector<Case> class_cases() {
  std::ifstream in(std::string(kUnicode) + "BidiTest.txt");
  std::vector<Case> out;
  std::vector<int> levels, order;
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("@Levels:", 0) == 0) {
      levels = numbers(line.substr(8));
      continue;
    }
    if (line.rfind("@Reorder:", 0) == 0) {
      order = numbers(line.substr(9));
      continue;
    }
    size_t semi = line.find(';');
    if (semi == std::string::npos || !(atoi(line.c_str() + semi + 1) & 4)) continue;
    std::vector<int> classes;
    bool ok = true;
    for (size_t k = 0; ok && k < semi;) {
      size_t end = line.find(' ', k);
      if (end == std::string::npos || end > semi) end = semi;
      int c = class_of(std::string_view(line).substr(k, end - k));
      ok = c >= 0;
      classes.push_back(c);
      k = end + 1;
    }
    if (ok && in_scope(classes)) out.push_back({"BidiTest.txt:" + std::to_string(line_no), classes, levels, order});
  }
  return out;
}

// BidiCharacterTest.txt: code points; paragraph direction; resolved
// paragraph level; levels; visual order. Classes from UnicodeData.txt.
std::vector<Case> character_cases() {
  struct Line {
    int line_no;
    std::vector<uint32_t> cps;
    std::string text;
  };
  std::vector<Line> lines;
  std::map<uint32_t, std::string> bidi;  // only the code points of the lines
  std::ifstream in(std::string(kUnicode) + "BidiCharacterTest.txt");
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    size_t semi = line.find(';');
    if (line.empty() || line[0] == '#' || semi == std::string::npos || line.compare(semi, 3, ";1;") != 0) continue;
    Line l{line_no, {}, line};
    const char* p = line.c_str();
    char* end = nullptr;
    for (unsigned long cp = strtoul(p, &end, 16); end != p && end <= line.c_str() + semi; cp = strtoul(p, &end, 16)) {
      l.cps.push_back(static_cast<uint32_t>(cp));
      bidi[l.cps.back()] = "L";
      p = end;
    }
    lines.push_back(std::move(l));
  }
  std::ifstream data(std::string(kUnicode) + "UnicodeData.txt");
  uint32_t first = 0;
  while (std::getline(data, line)) {
    // code;name;category;combining class;bidi class;...
    size_t f1 = line.find(';'), f2 = line.find(';', f1 + 1), f3 = line.find(';', f2 + 1);
    size_t f4 = line.find(';', f3 + 1), f5 = line.find(';', f4 + 1);
    if (f5 == std::string::npos) continue;
    uint32_t code = static_cast<uint32_t>(strtoul(line.c_str(), nullptr, 16));
    std::string_view name = std::string_view(line).substr(f1 + 1, f2 - f1 - 1);
    if (name.find(", First>") != std::string_view::npos) {
      first = code;
      continue;
    }
    if (name.find(", Last>") == std::string_view::npos) first = code;
    for (auto it = bidi.lower_bound(first); it != bidi.end() && it->first <= code; ++it)
      it->second = line.substr(f4 + 1, f5 - f4 - 1);
  }
  std::map<uint32_t, std::pair<uint32_t, bool>> brackets;  // code -> partner, opening
  std::ifstream br(std::string(kUnicode) + "BidiBrackets.txt");
  while (std::getline(br, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = split(line.substr(0, line.find('#')), ';');
    brackets[static_cast<uint32_t>(std::stoul(f[0], nullptr, 16))] = {
        static_cast<uint32_t>(std::stoul(f[1], nullptr, 16)), f[2].find('o') != std::string::npos};
  }
  auto canonical = [](uint32_t c) { return c == 0x2329 ? 0x3008u : c == 0x232A ? 0x3009u : c; };
  std::vector<Case> out;
  for (const Line& l : lines) {
    Case c{"BidiCharacterTest.txt:" + std::to_string(l.line_no), {}, {}, {}};
    std::vector<uint32_t> open;  // closing partners of the opening brackets seen
    bool ok = true, paired = false;
    for (uint32_t cp : l.cps) {
      auto it = kClasses.find(bidi[cp]);
      ok = it != kClasses.end();
      if (!ok) break;
      c.classes.push_back(it->second);
      auto b = brackets.find(cp);
      if (b == brackets.end() || it->second != ON) continue;
      if (b->second.second)
        open.push_back(canonical(b->second.first));
      else
        for (uint32_t o : open) paired = paired || o == canonical(cp);
    }
    if (!ok || paired || !in_scope(c.classes)) continue;
    std::vector<std::string> f = split(l.text, ';');
    c.levels = numbers(f[3]);
    c.order = numbers(f[4]);
    out.push_back(std::move(c));
  }
  return out;
}

int check(const std::vector<Case>& cases) {
  int failures = 0;
  for (const Case& c : cases) {
    int n = static_cast<int>(c.classes.size());
    std::vector<uint32_t> values(static_cast<size_t>(n), 'x');
    std::vector<int> cls = c.classes, lvl(static_cast<size_t>(n)), index(static_cast<size_t>(n));
    std::unique_ptr<bool[]> esc(new bool[static_cast<size_t>(n)]());
    vssi::bidi_levels(values.data(), cls.data(), lvl.data(), esc.get(), n, false);
    bool ok = lvl == c.levels;
    std::iota(index.begin(), index.end(), 0);
    vssi::bidi_reorder(values.data(), cls.data(), lvl.data(), index.data(), n);
    ok = ok && index == c.order;
    if (!ok && ++failures <= 5) ADD_FAILURE() << c.where;
  }
  return failures;
}

TEST(BidiUnicodeData, RightToLeftParagraphsAgree) {
  std::vector<Case> classes = class_cases(), characters = character_cases();
  EXPECT_GT(classes.size(), 8000u);
  EXPECT_GT(characters.size(), 50u);
  EXPECT_EQ(check(classes), 0);
  EXPECT_EQ(check(characters), 0);
}

class Bidi : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mbtest::use_locale("HEBREW"), 0); }
  void TearDown() override {
    vssi::old_bidi = false;
    VSSset_trace(0);
    mbtest::use_locale("CP1252");
  }
  static std::string heb(int k) {  // the k-th Hebrew letter, alef = 0
    char b[4];
    return std::string(b, static_cast<size_t>(VSSwc2mbs(b, VSSextwc2vsswc(0xE0 + static_cast<uint32_t>(k)))));
  }
  static std::string reorder(const std::string& s) {
    std::vector<char> out(s.size() + 1);
    EXPECT_EQ(VSSbidi_reverse_vssmbs(0, out.data(), s.c_str(), static_cast<int>(s.size())), static_cast<int>(s.size()));
    return out.data();
  }
};

TEST_F(Bidi, ExamplesOfTheAlgorithm) {
  // Left-to-right text ends at level 2 everywhere: nothing is reversed.
  EXPECT_EQ(reorder("Plain text 42, a.b 7-8"), "Plain text 42, a.b 7-8");
  // Separators between numbers.
  int cls[] = {EN, CS, EN};
  vssi::bidi_weak_types(cls, 3);
  EXPECT_EQ(cls[1], EN);
  int mixed[] = {EN, ES, AN};
  vssi::bidi_weak_types(mixed, 3);
  EXPECT_EQ(mixed[1], ON);
  // Right-to-left letters with left-to-right text and mirrored brackets.
  std::string ab = heb(0) + heb(1);
  EXPECT_EQ(reorder(ab + " cd"), "cd " + heb(1) + heb(0));
  EXPECT_EQ(reorder("(" + heb(0) + ")"), "(" + heb(0) + ")");
  EXPECT_EQ(reorder(heb(0) + "[x]"), "[x]" + heb(0));
  // Escape sequences and format codes stay where they are.
  EXPECT_EQ(reorder(ab + "\x1b\x13q" + heb(2) + heb(3)), heb(1) + heb(0) + "\x1b\x13q" + heb(3) + heb(2));
  EXPECT_EQ(reorder(ab + "\x8b" + heb(2)), heb(1) + heb(0) + "\x8b" + heb(2));
  // A trace of every step.
  VSSset_trace(1);
  testing::internal::CaptureStderr();
  reorder(ab);
  std::string trace = testing::internal::GetCapturedStderr();
  for (const char* step :
       {"Input : ", "after resolve_explicit_levels", "after resolve_weak_type", "after resolve_neutrals",
        "after resolve_implicit_levels", "after reorder_resolved_levels", "Output: "})
    EXPECT_NE(trace.find(step), std::string::npos) << step;
}

TEST_F(Bidi, ClassTablesOfTheLocales) {
  // Multibyte Hebrew (factor 4): the default table, where the letters are R.
  EXPECT_EQ(VSSbidi_locale(), 1);
  EXPECT_EQ(VSSbidi_class(VSSextwc2vsswc(0xE0)), R);
  EXPECT_EQ(VSSbidi_class('a'), L);
  EXPECT_EQ(VSSbidi_class('5'), EN);
  EXPECT_EQ(VSSbidi_class('~'), ON);
  EXPECT_EQ(VSSbidi_class(0xFC), L);
  EXPECT_EQ(vssi::bidi_table().size(), 25u);
  // Single-byte Hebrew (factor 1): a table of the values 1 to 255 built from
  // the fonts of the external characters; ON runs and the run that reaches
  // 255 are left out.
  ASSERT_EQ(mbtest::use_locale("HEBREW1"), 0);
  EXPECT_EQ(VSSbidi_class(0xE0), R);
  EXPECT_EQ(VSSbidi_class(0xFA), R);
  EXPECT_EQ(VSSbidi_class(VSSextwc2vsswc(0xE0)), ON);
  EXPECT_EQ(VSSbidi_class('a'), L);
  EXPECT_EQ(VSSbidi_class(0xFC), ON);
  for (const vssi::BidiRange& r : vssi::bidi_table()) {
    EXPECT_NE(r.cls, ON);
    EXPECT_LT(r.high, 255u);
  }
  // The trace shows the table.
  VSSset_trace(1);
  testing::internal::CaptureStderr();
  VSSbidi_init();
  std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_NE(trace.find("Bidicategory for Constructed table for BIDI\n"), std::string::npos);
  EXPECT_NE(trace.find("From: 000000e0 to: 000000fa cat= R\n"), std::string::npos);
  // Other locales keep the default table.
  ASSERT_EQ(mbtest::use_locale("CP1252"), 0);
  EXPECT_EQ(vssi::bidi_table().size(), 25u);
}

TEST_F(Bidi, RightToLeftCharacters) {
  uint32_t alef = VSSextwc2vsswc(0xE0);
  EXPECT_EQ(VSSisBIDI_wc(alef), 1);
  EXPECT_EQ(VSSisBIDI_wc('a'), 0);
  EXPECT_EQ(VSSisBIDI_wc(0x88), 0);  // line drawing
  const uint32_t wide[] = {'a', alef, 0};
  EXPECT_EQ(VSSisBIDI_wcs(wide, 2), 1);
  EXPECT_EQ(VSSisBIDI_wcs(wide, 1), 0);
  std::string text = "ab" + heb(3);
  EXPECT_EQ(VSSisBIDI(text.c_str(), static_cast<int>(text.size())), 1);
  EXPECT_EQ(VSSisBIDI(text.c_str(), 2), 0);
  // A byte inside an escape sequence is no character (the no-break space
  // is a character of the Hebrew set, and so right to left).
  EXPECT_EQ(VSSisBIDI("\xa0", 1), 1);
  EXPECT_EQ(VSSisBIDI("\x1b\x13\xa0", 3), 0);
  // The old classification: the values 224 to 250, single bytes only.
  vssi::old_bidi = true;
  EXPECT_EQ(VSSisBIDI_wc(230), 1);
  EXPECT_EQ(VSSisBIDI_wc(251), 0);
  EXPECT_EQ(VSSisBIDI_wc(alef), 0);
  EXPECT_EQ(old_VSSisBIDI("a\xe0", 2), 1);
  EXPECT_EQ(old_VSSisBIDI_wcs(wide, 2), 0);
  vssi::old_bidi = false;
  // In a locale of a set that is not bidirectional.
  ASSERT_EQ(mbtest::use_locale("CP1252"), 0);
  EXPECT_EQ(VSSisBIDI_wc(0xE9), 0);
}

TEST_F(Bidi, PlainReversal) {
  char out[600];
  VSSreverse_vssmbs(out, "a\x1b\x13xb", 5);
  EXPECT_STREQ(out, "b\x1b\x13xa");
  std::string four = heb(0);
  std::string text = "a" + four +
                     "\x8b"
                     "b\x8c"
                     "c";
  char* end = VSSreverse_vssmbs(out, text.c_str(), static_cast<int>(text.size()));
  EXPECT_EQ(std::string(out),
            "c\x8b"
            "b\x8c" +
                four + "a");  // format codes in source order
  EXPECT_EQ(end, out + text.size());
  EXPECT_EQ(*end, 0);
  // More than 256 format codes: error 45, the rest reverse like other bytes.
  std::string codes(257, '\x8b');
  codes[256] = '\x8c';
  mbtest::reports.clear();
  VSSreverse_vssmbs(out, codes.c_str(), 257);
  EXPECT_TRUE(mbtest::reported("Too many code features (>256)"));
  EXPECT_EQ(out[0], '\x8c');
}

TEST_F(Bidi, FieldReversal) {
  uint32_t a0 = VSSextwc2vsswc(0xE0), a1 = VSSextwc2vsswc(0xE1);
  const uint32_t text[] = {' ', a0, a1, ' ', 'a', 'b', ' ', 'c', ' ', 0x88, 'd', ' ', ' ', 0};
  uint32_t out[14];
  int map[14];
  EXPECT_EQ(VSSfield_reverse_vsswcs(out, text, 13, map), 13);
  const uint32_t expected[] = {' ', a0, a1, ' ', 'c', ' ', 'b', 'a', ' ', 0x88, 'd', ' ', ' '};
  const int expected_map[] = {0, 1, 2, 3, 7, 6, 5, 4, 8, 9, 10, 11, 12};
  for (int k = 0; k < 13; ++k) {
    EXPECT_EQ(out[k], expected[k]) << k;
    EXPECT_EQ(map[k], expected_map[k]) << k;
  }
  // The display reverses the field again: right-to-left letters read from
  // the right, left-to-right runs in their order.
  std::string mbs = heb(0) + heb(1) + " abc 12";
  char fields[64], shown[64];
  EXPECT_EQ(VSSfield_reverse_vssmbs(fields, mbs.c_str(), static_cast<int>(mbs.size())), static_cast<int>(mbs.size()));
  EXPECT_EQ(std::string(fields), heb(0) + heb(1) + " 21 cba");
  VSSreverse_vssmbs(shown, fields, static_cast<int>(mbs.size()));
  EXPECT_EQ(std::string(shown), "abc 12 " + heb(1) + heb(0));
}

TEST_F(Bidi, IgnoreSwitch) {
  EXPECT_EQ(VSSbidi_ignored(), 0);
  VSSbidi_ignore_on();
  EXPECT_EQ(VSSbidi_ignored(), 1);
  VSSbidi_ignore_off();
  EXPECT_EQ(VSSbidi_ignored(), 0);
}

}  // namespace
