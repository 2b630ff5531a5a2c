// The SQL scanner: a table of texts with the tokens (code and text) they
// give, line counting, the reset between texts, and random texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db/lib/sql/Lex/sql_lex.h"

namespace {

using Tok = std::pair<int, std::string>;

// Collects the tokens of a text up to the end, whose code 0 is left out. Each token's text is
// copied at once, because the next sql_yylex puts back the byte under its NUL and the pointer
// would then read on into the rest of the statement.
std::vector<Tok> scan(const std::string& text) {
  sql_yySetLexBuffer(text.c_str());
  std::vector<Tok> out;
  for (int code; (code = sql_yylex()) != 0;) out.emplace_back(code, std::string(sql_yyGetToken()));
  return out;
}

struct Case {
  const char* text;
  std::vector<Tok> tokens;
};

TEST(SqlLex, TokenTable) {
  // Some less obvious rows: "a.b.*" is no table-all-columns token, since the star must follow the
  // first dot. In "'ab''" the doubled quote finds no later close, so the literal falls back to the
  // four bytes "'ab'" and the last quote stands alone. After 0x9b the three bytes "''\"" are taken
  // blindly and close nothing, but a newline among them leaves the literal unclosed. "2.5e+" has
  // no exponent digits, so the number ends at "2.5".
  const Case cases[] = {
      {"SeLeCt", {{SQL_TOK_SELECT, "SeLeCt"}}},
      {"\"Select\"", {{SQL_TOK_STRING_LITERAL, "\"Select\""}}},
      {"selects select.x", {{SQL_TOK_IDENTIFIER, "selects"}, {SQL_TOK_IDENTIFIER, "select.x"}}},
      {"date.num date.numx Date.To.Num", {{SQL_TOK_DATE_NUM, "date.num"}, {SQL_TOK_IDENTIFIER, "date.numx"},
                                         {SQL_TOK_DATE_TO_NUM, "Date.To.Num"}}},
      {"all with current_timestamp", {{257, "all"}, {322, "with"}, {SQL_TOK_CURRENT_TIMESTAMP, "current_timestamp"}}},
      {"t1.*", {{SQL_TOK_TABLE_ALL_COLUMNS, "t1.*"}}},
      {"t1 . *", {{SQL_TOK_IDENTIFIER, "t1"}, {SQL_TOK_DOT, "."}, {SQL_TOK_STAR, "*"}}},
      {"a.b.*", {{SQL_TOK_IDENTIFIER, "a.b."}, {SQL_TOK_STAR, "*"}}},
      {"a.. a.", {{SQL_TOK_IDENTIFIER, "a.."}, {SQL_TOK_IDENTIFIER, "a."}}},
      {":1 :12 :name$ :_x.y", {{SQL_TOK_HOST_VARIABLE, ":1"}, {SQL_TOK_HOST_VARIABLE, ":12"},
                               {SQL_TOK_HOST_VARIABLE, ":name$"}, {SQL_TOK_HOST_VARIABLE, ":_x.y"}}},
      {":0", {{SQL_TOK_COLON, ":"}, {SQL_TOK_INTEGER_LITERAL, "0"}}},
      {": $ .", {{SQL_TOK_COLON, ":"}, {SQL_TOK_DOLLAR, "$"}, {SQL_TOK_DOT, "."}}},
      {"'it''s'", {{SQL_TOK_STRING_LITERAL, "'it''s'"}}},
      {"'abc", {{'\'', "'"}, {SQL_TOK_IDENTIFIER, "abc"}}},
      {"'ab''", {{SQL_TOK_STRING_LITERAL, "'ab'"}, {'\'', "'"}}},
      {"'a\nb'", {{'\'', "'"}, {SQL_TOK_IDENTIFIER, "a"}, {SQL_TOK_IDENTIFIER, "b"}, {'\'', "'"}}},
      {"'x\x9b''\"z'", {{SQL_TOK_STRING_LITERAL, "'x\x9b''\"z'"}}},
      {"'x\x9b'\n'", {{'\'', "'"}, {SQL_TOK_IDENTIFIER, "x"}, {0x9b, "\x9b"}, {'\'', "'"}, {'\'', "'"}}},
      {"1.e5 1e5", {{SQL_TOK_REAL_LITERAL, "1.e5"}, {SQL_TOK_INTEGER_LITERAL, "1"}, {SQL_TOK_IDENTIFIER, "e5"}}},
      {"1. .5 .5E-3 2.5e+ 007", {{SQL_TOK_REAL_LITERAL, "1."}, {SQL_TOK_REAL_LITERAL, ".5"},
                                 {SQL_TOK_REAL_LITERAL, ".5E-3"}, {SQL_TOK_REAL_LITERAL, "2.5"},
                                 {SQL_TOK_IDENTIFIER, "e"}, {SQL_TOK_PLUS, "+"}, {SQL_TOK_INTEGER_LITERAL, "007"}}},
      {"-5", {{SQL_TOK_MINUS, "-"}, {SQL_TOK_INTEGER_LITERAL, "5"}}},
      {"a | comment = 'x\nb", {{SQL_TOK_IDENTIFIER, "a"}, {SQL_TOK_IDENTIFIER, "b"}}},
      {"a._compnr _compnr _COMPNR t._compnrx _x._compnr a.b._compnr t._compnr$",
       {{SQL_TOK_COMPNR_COLUMN, "a._compnr"}, {SQL_TOK_COMPNR_COLUMN, "_compnr"}, {SQL_TOK_COMPNR_COLUMN, "_COMPNR"},
        {SQL_TOK_IDENTIFIER, "t._compnrx"}, {SQL_TOK_IDENTIFIER, "_x._compnr"}, {SQL_TOK_IDENTIFIER, "a.b._compnr"},
        {SQL_TOK_IDENTIFIER, "t._compnr$"}}},
      {"tab.col$ abc$x", {{SQL_TOK_IDENTIFIER, "tab.col$"}, {SQL_TOK_IDENTIFIER, "abc$"}, {SQL_TOK_IDENTIFIER, "x"}}},
      {"&*\\,={}()-+;/", {{323, "&"}, {324, "*"}, {325, "\\"}, {331, ","}, {334, "="}, {339, "{"}, {347, "}"},
                          {340, "("}, {348, ")"}, {343, "-"}, {346, "+"}, {349, ";"}, {351, "/"}}},
      {"< <= <> != > >= #> #>= #< #<= # !", {{341, "<"}, {342, "<="}, {344, "<>"}, {344, "!="}, {335, ">"},
                                            {336, ">="}, {327, "#>"}, {328, "#>="}, {329, "#<"}, {330, "#<="},
                                            {'#', "#"}, {'!', "!"}}},
      {"%?@[]^`~", {{'%', "%"}, {'?', "?"}, {'@', "@"}, {'[', "["}, {']', "]"}, {'^', "^"}, {'`', "`"}, {'~', "~"}}},
      {"select a\xe9", {{SQL_TOK_SELECT, "select"}, {SQL_TOK_IDENTIFIER, "a"}, {0xe9, "\xe9"}}},
      {"x\x9b", {{SQL_TOK_IDENTIFIER, "x"}, {0x9b, "\x9b"}}},
      {"\t\r  ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan(c.text), c.tokens) << c.text;
}

TEST(SqlLex, TextCarryingTokensSetTheValue) {
  sql_yySetLexBuffer("abc = 'q'");
  ASSERT_EQ(sql_yylex(), SQL_TOK_IDENTIFIER);
  EXPECT_STREQ(sql_yylval, "abc");
  // Kept as an address, not a copy: the comparison after the "=" is of pointers, so it shows that
  // the value was not set again.
  const char* identifier = sql_yylval;
  ASSERT_EQ(sql_yylex(), SQL_TOK_EQ);
  EXPECT_EQ(sql_yylval, identifier) << "an operator leaves the value alone";
  ASSERT_EQ(sql_yylex(), SQL_TOK_STRING_LITERAL);
  EXPECT_STREQ(sql_yylval, "'q'");
  // The length counts both delimiters, as the scanner does not unquote: "'q'" is 3 bytes.
  EXPECT_EQ(sql_yyleng, 3);
  EXPECT_EQ(sql_yylex(), 0);
  EXPECT_STREQ(sql_yyGetToken(), "");
  // Reaching the end makes the scanner inactive, so further calls return 0 without touching the
  // buffer until a new text is set.
  EXPECT_EQ(sql_yylex(), 0) << "the end stays the end";
}

TEST(SqlLex, LineNumbers) {
  // Three newlines come before the "?", one of them ending the comment, which stops short of its
  // newline so that it is still counted: 1 + 3 = 4.
  sql_yySetLexBuffer("select a | first\nfrom t\n\nwhere ?");
  int code;
  // Stopping at 0 as well keeps the loop finite should "?" never come back.
  while ((code = sql_yylex()) != 0 && code != '?') {
  }
  EXPECT_EQ(code, '?');
  EXPECT_EQ(sql_yyGetLineNumber(), 4);
  // The carriage return is a blank and only the newline counts, so "\r\n" is one line end. It is
  // counted when the call for "b" skips it, which is why the line is still 1 after "a".
  sql_yySetLexBuffer("a\r\nb");
  sql_yylex();
  EXPECT_EQ(sql_yyGetLineNumber(), 1);
  sql_yylex();
  EXPECT_EQ(sql_yyGetLineNumber(), 2);
}

TEST(SqlLex, ANewTextDropsWhatWasLeftOfTheLastOne) {
  sql_yySetLexBuffer("select a, b\nfrom t where x = 1");
  sql_yylex();
  sql_yylex();
  sql_yylex();
  // The four calls take "select", "a", "," and "b"; the newline is still unread and a NUL covers
  // it. Setting the next text must drop both the place and the held byte.
  sql_yylex();  // stop mid-way, on line 2 next
  sql_yySetLexBuffer("where");
  EXPECT_EQ(sql_yyGetLineNumber(), 1);
  EXPECT_EQ(sql_yylex(), SQL_TOK_WHERE);
  EXPECT_EQ(sql_yylex(), 0);
}

// Random texts over the bytes that matter (and every byte) never crash,
// every token's text lies in the text, and the tokens with the skipped
// bytes cover it in order.
TEST(SqlLex, RandomTextsNeverCrash) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(1234);
  const std::string alphabet = "aZ_09.$:'\"|\n \t*#<>=!-+e\x9b\x80\xff";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Lengths run from 0 to 39; an empty text gives 0 at the first call.
    int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      // About one byte in four comes from the whole range 1 to 255. Zero is left out because the
      // text is passed as a C string and would end there.
      char b = (rng() % 4 == 0) ? static_cast<char>(1 + rng() % 255) : alphabet[rng() % alphabet.size()];
      text.push_back(b);
    }
    sql_yySetLexBuffer(text.c_str());
    size_t covered = 0;
    for (int code; (code = sql_yylex()) != 0;) {
      std::string tok = sql_yyGetToken();
      // The string stops at the first NUL, so equal sizes show that the terminator stands exactly
      // at the token's end.
      ASSERT_EQ(static_cast<int>(tok.size()), sql_yyleng);
      ASSERT_FALSE(tok.empty());
      // The search starts where the last token ended, so tokens must appear in text order without
      // overlapping.
      size_t at = text.find(tok, covered);
      ASSERT_NE(at, std::string::npos) << text;
      covered = at + tok.size();
      // Bytes that start no token must come back as 1 to 255, even those from 0x80 up, which would
      // be negative as signed chars.
      ASSERT_TRUE(code > 0 && code <= SQL_TOK_REAL_LITERAL);
    }
  }
}

}  // namespace
