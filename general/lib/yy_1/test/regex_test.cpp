// Regular expressions of the language: every compile error number, matches
// with their positions, patterns inside expressions, and agreement with
// Python's re module on random patterns of the common subset.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "general/lib/yy_1/test/python_peer.h"
#include "general/lib/yy_1/test/yy_test_support.h"

namespace {

struct BadPattern {
  const char* pattern;
  int error;
};

const BadPattern kBadPatterns[] = {
    {"[\xe9]", 10},
    {"[a-\xe9]", 10},
    {"[\x9b\x01\x02\x03]", 10},
    {"a{256\\}", 11},
    {"a{1,999\\}", 11},
    {"a{x\\}", 16},
    {"a{\\}", 16},
    {"a{", 16},
    {"a{2}", 16},
    {"a{,2\\}", 16},
    {"\\1", 25},
    {"(a\\1)", 25},
    {"(a)\\2", 25},
    {"a\\", 36},
    {"a\nb", 36},
    {"", 41},
    {"a)", 42},
    {"a(b", 42},
    {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", 43},
    {"a{1,2,3\\}", 44},
    {"a{2\\a}", 45},
    {"a{2,3\\", 45},
    {"a{3,2\\}", 46},
    {"[abc", 49},
    {"[]", 49},
    {"[^]", 49},
    {"[a\nb]", 49},
};

TEST(RegexCompile, ErrorNumbers) {
  for (const BadPattern& b : kBadPatterns) {
    yytest::Messages capture;
    char buf[256];
    EXPECT_EQ(yy_expr_compile_low_level(b.pattern, buf, buf + sizeof buf, '\0'), nullptr) << b.pattern;
    EXPECT_EQ(yy_regex_error, b.error) << b.pattern;
    ASSERT_EQ(yytest::Messages::texts().size(), 1u) << b.pattern;
    EXPECT_EQ(yytest::Messages::texts()[0], "Regular expression error nr " + std::to_string(b.error) + "\n");
  }
}

TEST(RegexCompile, BufferBounds) {
  yytest::Messages capture;
  char buf[64];
  // The compiled form must fit the buffer, to the byte.
  char* end = yy_expr_compile_low_level("abcdef", buf, buf + sizeof buf, '\0');
  ASSERT_NE(end, nullptr);
  size_t need = static_cast<size_t>(end - buf);
  EXPECT_NE(yy_expr_compile_low_level("abcdef", buf, buf + need, '\0'), nullptr);
  EXPECT_EQ(yy_expr_compile_low_level("abcdef", buf, buf + need - 1, '\0'), nullptr);
  EXPECT_EQ(yy_regex_error, 50);
  EXPECT_EQ(yy_expr_compile_low_level("[a-z]", buf, buf + 10, '\0'), nullptr);
  EXPECT_EQ(yy_regex_error, 50);
  // Repeats are bounded in number, so that matching recursion is too.
  std::string many;
  for (int i = 0; i < 1001; i++) many += "a*";
  std::vector<char> big(65536);
  EXPECT_EQ(yy_expr_compile_low_level(many.c_str(), big.data(), big.data() + big.size(), '\0'), nullptr);
  EXPECT_EQ(yy_regex_error, 50);
  many.resize(2000);
  EXPECT_NE(yy_expr_compile_low_level(many.c_str(), big.data(), big.data() + big.size(), '\0'), nullptr);
  EXPECT_EQ(yy_regex_error, 0);
}

TEST(RegexCompile, Delimiter) {
  char buf[64];
  ASSERT_NE(yy_expr_compile_low_level("ab/cd", buf, buf + sizeof buf, '/'), nullptr);
  EXPECT_EQ(yy_expr_step("xabcd", buf), 1);
  EXPECT_EQ(yy::loc2 - yy::loc1, 2);
  ASSERT_NE(yy_expr_compile_low_level("a$/", buf, buf + sizeof buf, '/'), nullptr);
  EXPECT_EQ(yy_expr_step("aa", buf), 1);
  EXPECT_EQ(yy_expr_step("ab", buf), 0);
}

struct Match {
  const char* pattern;
  const char* subject;
  int start;  // -1: no match
  int end;
};

const Match kMatches[] = {
    {"abc", "xxabcx", 2, 5},
    {"^A.*Z$", "ABCZ", 0, 4},
    {"^A.*Z$", "ABCZx", -1, 0},
    {"^A.*Z$", "xABCZ", -1, 0},
    {"^A.*Z", "AZZZx", 0, 4},
    {"a*", "baaa", 0, 0},
    {"ba*", "xbaaa", 1, 5},
    {"a.c", "abc", 0, 3},
    {"a.c", "ac", -1, 0},
    {"x$y", "ax$y", 1, 4},
    {"*a", "x*a", 1, 3},
    {"^*a", "*a", 0, 2},
    {"(*a)", "**a", 1, 3},
    {"[a-c]*d", "zzabcabd", 2, 8},
    {"[^0-9]", "123a", 3, 4},
    {"[]x]", "a]", 1, 2},
    {"[^]x]", "]xa", 2, 3},
    {"[-a]", "b-", 1, 2},
    {"[a-]", "-", 0, 1},
    {"[\\n]", "a\nb", 1, 2},
    {"a{2\\}", "aaa", 0, 2},
    {"a{2,\\}", "aaaa", 0, 4},
    {"a{1,3\\}", "aaaa", 0, 3},
    {"xa{0,1\\}y", "xy", 0, 2},
    {"xa{2\\}y", "xay", -1, 0},
    {"(ab)\\1", "xababy", 1, 5},
    {"(a*)b\\1", "aabaa", 0, 5},
    {"(a*)b\\1", "aaba", 1, 4},
    {"(a)(b)\\2\\1", "abba", 0, 4},
    {"(a)\\1*", "aaaab", 0, 4},
    {"((a)b)\\2", "aba", 0, 3},
    {"a\\.b", "axb a.b", 4, 7},
    {"\\n", "a\nb", 1, 2},
    {"a*$", "baa", 1, 3},
    {"^", "abc", 0, 0},
    {"$", "abc", 3, 3},
    {"a{", "a{", -1, 0},  // not a pattern: checked apart below
    {"x.y", "x\x9b\x01\x02\x03y", 0, 6},
    {"\x9b\x01\x02\x03*z", "\x9b\x01\x02\x03\x9b\x01\x02\x03z", 0, 9},
    {"[^a]$", "a\x9b\x01\x02\x03", 1, 5},
    {".$", "ab\x9b\x01\x02\x03", 2, 6},
};

TEST(RegexMatch, PositionsOfMatches) {
  for (const Match& m : kMatches) {
    char buf[512];
    yytest::Messages quiet;
    char* end = yy_expr_compile_low_level(m.pattern, buf, buf + sizeof buf, '\0');
    if (std::string(m.pattern) == "a{") {
      EXPECT_EQ(end, nullptr);
      continue;
    }
    ASSERT_NE(end, nullptr) << m.pattern;
    int r = yy_expr_step(m.subject, buf);
    if (m.start < 0) {
      EXPECT_EQ(r, 0) << m.pattern << " / " << m.subject;
      continue;
    }
    ASSERT_EQ(r, 1) << m.pattern << " / " << m.subject;
    EXPECT_EQ(yy::loc1 - m.subject, m.start) << m.pattern << " / " << m.subject;
    EXPECT_EQ(yy::loc2 - m.subject, m.end) << m.pattern << " / " << m.subject;
  }
}

// The compiled pattern carries its own anchor: patterns compiled together
// and matched later keep their own.
TEST(RegexMatch, AnchorsBelongToEachPattern) {
  char a[64];
  char b[64];
  ASSERT_NE(yy_expr_compile_low_level("^b", a, a + sizeof a, '\0'), nullptr);
  ASSERT_NE(yy_expr_compile_low_level("b", b, b + sizeof b, '\0'), nullptr);
  EXPECT_EQ(yy_expr_step("ab", a), 0);
  EXPECT_EQ(yy_expr_step("ab", b), 1);
  EXPECT_EQ(yy_expr_step("ba", a), 1);
}

// The same through the language: $$ in "..." gives position + 65536 x length.
TEST(RegexMatch, InsideExpressions) {
  struct Case {
    const char* expr;
    const char* subject;
    int32_t value;
  };
  const Case cases[] = {
      {"$$ in \"^A.*Z$\"", "ABCZ", 1 + 65536 * 4},
      {"$$ in \"^A.*Z$\"", "ABCz", 0},
      {"$$ in \"[0-9][0-9]*\"", "ab1234c", 3 + 65536 * 4},
      {"$$ in \"q\" \"[0-9]{2\\}\" \"a\"", "ab1234c", 3 + 65536 * 2},
      {"$$ in \"(..)\\1\"", "xyzyzq", 2 + 65536 * 4},
      {"$$ in \"\"\"\"", "say \"hi\"", 5 + 65536},
      {"$$ in \"^$\"", "", 1},
      {"($$ in \"b\") > 0", "abc", 1},
  };
  for (const Case& c : cases) {
    YyHandle h = yy_expr_compile(c.expr, nullptr);
    EXPECT_EQ(yy_l_express(h, YY_STRING, c.subject), c.value) << c.expr << " / " << c.subject;
    yy_free_express(h);
  }
}

// Random patterns over {a, b} with classes, repeats, groups and back
// references, written both in this language and in Python's syntax; Python's
// re.search gives the expected first match.
TEST(RegexMatch, AgreesWithPythonRe) {
  const std::string script = R"PY(
import random, re
random.seed(20240611)

def element(groups, closed):
    k = random.random()
    if k < 0.35:
        c = random.choice('ab')
        return c, c, True
    if k < 0.5:
        return '.', '.', True
    if k < 0.65:
        c = random.choice(['[ab]', '[^a]', '[a-b]', '[^b]'])
        return c, c, True
    if k < 0.78 and groups[0] < 3:
        groups[0] += 1
        n = groups[0]
        inner_o, inner_p = sequence(groups, closed, 1 + random.randrange(2))
        closed.append(n)
        return '(' + inner_o + ')', '(' + inner_p + ')', False
    if k < 0.85 and closed:
        n = random.choice(closed)
        return '\\%d' % n, '\\%d' % n, False
    c = random.choice('ab')
    return c, c, True

def sequence(groups, closed, length):
    ours, py = '', ''
    for _ in range(length):
        o, p, repeatable = element(groups, closed)
        if repeatable:
            r = random.random()
            if r < 0.25:
                o += '*'; p += '*'
            elif r < 0.35:
                m = random.randrange(3)
                n = m + random.randrange(3)
                form = random.randrange(3)
                if form == 0:
                    o += '{%d\\}' % m; p += '{%d}' % m
                elif form == 1:
                    o += '{%d,\\}' % m; p += '{%d,}' % m
                else:
                    o += '{%d,%d\\}' % (m, n); p += '{%d,%d}' % (m, n)
        ours += o; py += p
    return ours, py

for _ in range(600):
    groups, closed = [0], []
    o, p = sequence(groups, closed, 1 + random.randrange(5))
    if random.random() < 0.2:
        o = '^' + o; p = '^' + p
    if random.random() < 0.2:
        o = o + '$'; p = p + '$'
    subject = ''.join(random.choice('ab') for _ in range(random.randrange(12)))
    m = re.search(p, subject)
    if m:
        print('%s\t%s\t%d\t%d' % (o, subject, m.start(), m.end()))
    else:
        print('%s\t%s\t-1\t0' % (o, subject))
)PY";
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(yytest::run_python(script, &rows));
  ASSERT_EQ(rows.size(), 600u);
  int matched = 0;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u);
    const std::string& pattern = row[0];
    const std::string& subject = row[1];
    int start = std::stoi(row[2]);
    int end = std::stoi(row[3]);
    char buf[1024];
    ASSERT_NE(yy_expr_compile_low_level(pattern.c_str(), buf, buf + sizeof buf, '\0'), nullptr) << pattern;
    int r = yy_expr_step(subject.c_str(), buf);
    if (start < 0) {
      EXPECT_EQ(r, 0) << pattern << " / " << subject;
      continue;
    }
    matched++;
    ASSERT_EQ(r, 1) << pattern << " / " << subject;
    EXPECT_EQ(yy::loc1 - subject.c_str(), start) << pattern << " / " << subject;
    EXPECT_EQ(yy::loc2 - subject.c_str(), end) << pattern << " / " << subject;
  }
  // The random cases must exercise both outcomes.
  EXPECT_GT(matched, 100);
  EXPECT_LT(matched, 580);
}

// k stars before a character that never matches, against k+1 characters:
// plain backtracking tries every split of the text (seconds at 18 stars,
// 2.6 times more per star). Each of these finishes at once, with the
// expected result, through the language as well.
TEST(RegexMatch, RepeatsBeforeAMismatchFinishInPolynomialTime) {
  const std::string stars(40, '*');
  const std::string subject = std::string(40, '*') + "@";
  struct Case {
    std::string pattern;
    std::string subject;
    int start;  // -1: no match
    int end;
  };
  auto check = [](const Case& c) {
    char buf[1024];
    ASSERT_NE(yy_expr_compile_low_level(c.pattern.c_str(), buf, buf + sizeof buf, '\0'), nullptr) << c.pattern;
    int r = yy_expr_step(c.subject.c_str(), buf);
    if (c.start < 0) {
      EXPECT_EQ(r, 0) << c.pattern;
      return;
    }
    ASSERT_EQ(r, 1) << c.pattern;
    EXPECT_EQ(yy::loc1 - c.subject.c_str(), c.start) << c.pattern;
    EXPECT_EQ(yy::loc2 - c.subject.c_str(), c.end) << c.pattern;
  };
  const Case cases[] = {
      {stars + "@", subject, 0, 41},
      {stars + "#", subject, -1, 0},
      {std::string(40, 'a') + "*b", std::string(41, 'a'), -1, 0},
      {"a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(60, 'a') + "c", -1, 0},
  };
  // Processor time, not wall-clock time: a loaded machine must not fail it.
  // Backtracking would take minutes here, so two seconds still tells.
  const std::clock_t started = std::clock();
  for (const Case& c : cases) check(c);
  YyHandle h = yy_expr_compile(("$$ in \"" + stars + "#\"").c_str(), nullptr);
  EXPECT_EQ(yy_l_express(h, YY_STRING, subject.c_str()), 0);
  yy_free_express(h);
  EXPECT_LT(double(std::clock() - started) / CLOCKS_PER_SEC, 2.0);

  // With a back reference the group's bounds are part of the state: more
  // states (still polynomial), so a looser bound on a busy machine; plain
  // backtracking takes hours here.
  const Case with_groups[] = {
      {"(a*)a*a*a*a*a*a*a*a*a*a*\\1b", std::string(20, 'a'), -1, 0},
      {"(a*)a*a*a*a*a*a*a*a*a*a*\\1$", std::string(20, 'a'), 0, 20},
  };
  const std::clock_t again = std::clock();
  for (const Case& c : with_groups) check(c);
  EXPECT_LT(double(std::clock() - again) / CLOCKS_PER_SEC, 10.0);
}

}  // namespace
