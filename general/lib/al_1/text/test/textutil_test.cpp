// Escape notation, key codes, justification, positions, items, messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "general/lib/al_1/env/al_text.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/text/al_textutil.h"

namespace {

// A negative keep selects make_string, any other value make_string_filtered. Cutting the buffer to
// the returned length keeps decoded NUL bytes in the result, so comparing strings checks the
// length as well.
std::string decode(const std::string& s, int keep = -1) {
  std::string out(s.size() + 1, '\0');
  int n = keep < 0 ? make_string(s.c_str(), out.data()) : make_string_filtered(s.c_str(), out.data(), keep);
  out.resize(static_cast<size_t>(n));
  return out;
}

// The buffer matches the default output limit of 8,192 bytes. Source text goes in through c_str(),
// so a NUL byte in it would end it early.
std::string encode(const std::string& s, int mode, int in_limit = -1, int out_limit = -1) {
  std::string out(8192, '\0');
  int n = to_ascii_len(s.c_str(), out.data(), mode, in_limit, out_limit);
  EXPECT_EQ(static_cast<size_t>(n), strlen(out.c_str()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The digit limits decide most of the numeric cases: "\1234" takes 123, which is '{', and leaves
// the 4; "\065x" is octal 65 = 53, which is '5'. A value too big for a byte keeps its low 8 bits:
// 300 = 0x12C gives 0x2C. "\0x" without a hexadecimal digit gives a NUL byte.
TEST(EscapeNotation, Decoding) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"\\0x41", "A"},
      {"\\0101", "A"},
      {"\\65", "A"},
      {"\\q", "q"},
      {"ab\\", "ab"},
      {"ab^", "ab"},
      {"\\n\\N\\t", "\n\n\t"},
      {"\\b\\v\\f\\r", "\b\v\f\r"},
      {"\\e\\E", "\x1b\x1b"},
      {"\\s\\S", "  "},
      {"\\\\", "\\"},
      {"\\^", "^"},
      {"^A^[", "\x01\x1b"},
      {"\\0x414", "A4"},
      {"\\01012", "A2"},
      {"\\065x", "5x"},
      {"\\1234", "{4"},
      {"\\300", "\x2c"},
      {"\\0X7e", "~"},
      {"\\0xg", std::string("\0g", 2)},
      {"x\x9b\x21\x22\x23y", "x\x9b\x21\x22\x23y"},
      {"x\x9b\x21\x22", "x"},  // an incomplete 4-byte character ends the text
      {"\\\x9b\x5c\x5c\x5c", "\x9b\x5c\x5c\x5c"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.in), c.out) << c.in;
  // The reported length is the true one even when the text ends in a lone
  // backslash.
  char out[8];
  EXPECT_EQ(make_string("ab\\", out), 2);
  EXPECT_STREQ(out, "ab");
}

// A NUL can come from "\0", "\0x00" or "^@" ('@' AND 31 is 0); with keep each must come out as the
// two characters backslash and 0, while other escapes decode as usual.
TEST(EscapeNotation, FilteredDecoding) {
  EXPECT_EQ(decode("a\\\\b", 1), "a\\\\b");
  EXPECT_EQ(decode("a\\\\b", 0), "a\\b");
  EXPECT_EQ(decode("a\\0b", 1), "a\\0b");
  EXPECT_EQ(decode("^@x", 1), "\\0x");
  EXPECT_EQ(decode("\\0x00", 1), "\\0");
  EXPECT_EQ(decode("\\n", 1), "\n");
}

TEST(EscapeNotation, Encoding) {
  EXPECT_EQ(encode("\x01", 8), "^A");
  EXPECT_EQ(encode(" ", 8), "\\s");
  EXPECT_EQ(encode(" ", 108), " ");
  // Byte 0xC8 is 310 in octal and 200 in decimal, so the same byte shows all three numeric forms.
  EXPECT_EQ(encode("\xc8", 8), "\\0310");
  EXPECT_EQ(encode("\xc8", 10), "\\200");
  EXPECT_EQ(encode("\xc8", 0), "\\0xc8");
  EXPECT_EQ(encode("\x7f", 0), "\\0x7f");
  EXPECT_EQ(encode("\b\t\n\v\f\r\x1b", 0), "\\b\\t\\n\\v\\f\\r\\e");
  EXPECT_EQ(encode("a\\b^c", 0), "a\\\\b\\^c");
  // Below mode 200 the lead byte is escaped by itself and the three bytes behind it are written as
  // ordinary characters.
  EXPECT_EQ(encode("\x9b\x21\x22\x23", 0), "\\0x9b!\"#");
  EXPECT_EQ(encode("\x9b\x21\x22\x23", 200), "\x9b\x21\x22\x23");
  EXPECT_EQ(encode("\x9b\x21", 200), "\\0x9b!");  // incomplete: not kept
  // Bytes 0x80 and 0x9A (128 and 154) lie below the kept range 155-255. The 0x9B has only two
  // bytes behind it, yet stays because mode 300 keeps that byte value itself.
  EXPECT_EQ(encode("\x80\x9a\x9b\xff\x7f", 300), "\\0x80\\0x9a\x9b\xff\x7f");
  EXPECT_EQ(encode("\x80\x9a\xa0\xff", 310), "\\128\\154\xa0\xff");
  EXPECT_EQ(std::string(unctrl_str("a b\n")), "a b\\n");
}

TEST(EscapeNotation, Limits) {
  EXPECT_EQ(encode("abcdef", 0, 3), "abc");
  // Output limit counts the terminator; escapes are not split, numbers may be.
  EXPECT_EQ(encode("ab\ncd", 0, -1, 4), "ab");
  // Two letters, the two characters of the escape and the terminator need exactly 5 bytes; with 4
  // the whole escape is dropped.
  EXPECT_EQ(encode("ab\ncd", 0, -1, 5), "ab\\n");
  EXPECT_EQ(encode("a\xc8", 0, -1, 4), "a\\0");
  // After the "a" only two bytes are left before the terminator, too few for the 4-byte character.
  EXPECT_EQ(encode("a\x9b\x21\x22\x23", 200, -1, 4), "a");
  EXPECT_EQ(encode("abc", 0, -1, 1), "");
  char out[4] = "xyz";
  // With a limit of 0 not even the terminator may be written, so the buffer must keep its old
  // text.
  EXPECT_EQ(to_ascii_len("abc", out, 0, -1, 0), 0);
  EXPECT_STREQ(out, "xyz");
}

// What the encoder writes, the decoder reads back, for every byte value
// and every mode.
TEST(EscapeNotation, RoundTrip) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(1142);
  for (int mode : {0, 8, 10, 100, 108, 110, 200, 208, 300, 308, 310}) {
    for (int i = 0; i < 500; ++i) {
      std::string s;
      int len = static_cast<int>(rng() % 40);
      for (int k = 0; k < len; ++k) {
        // Zero is left out because the text travels as a C string and would end there.
        unsigned char c = static_cast<unsigned char>(1 + rng() % 255);
        // The decoder ends the text at an incomplete 4-byte character, so a lone lead byte could
        // not survive the round trip.
        if (c == 0x9b) {  // keep 4-byte characters complete
          s += static_cast<char>(c);
          for (int t = 0; t < 3; ++t) s += static_cast<char>(0x21 + rng() % 90);
          continue;
        }
        s += static_cast<char>(c);
      }
      std::string e = encode(s, mode);
      // Random neighbours also test that a digit behind an escape is not drawn into it: byte 200
      // followed by '5' is "\2005" in mode 10, and the decoder stops after three digits.
      ASSERT_EQ(decode(e), s) << "mode " << mode << " encoded " << e;
    }
  }
}

// Offsets add up: "~f1" is 1,024 + 2,048 = 3,072 and "~a" is 97 + 2,048 = 2,145. "f21" is outside
// f0-f20 and falls back to its first character. Numeric escapes fill 16 bits here, so "\0x1234"
// uses four digits where text decoding stops at two. Unlike there, "\N" is no escape and gives 0,
// though "\E" still works.
TEST(KeyCodes, Table) {
  struct Case {
    const char* key;
    int code;
  } cases[] = {
      {"f1", 1024},
      {"F1", 1044},
      {"~a", 2145},
      {"f0", 1023},
      {"f20", 1043},
      {"F20", 1063},
      {"f21", 'f'},
      {"f", 'f'},
      {"x", 'x'},
      {"", 0},
      {"~", 0},
      {"^", 0},
      {"^c", 3},
      {"~f1", 3072},
      {"\\n", 10},
      {"\\N", 0},
      {"\\E", 27},
      {"\\e", 27},
      {"\\s", 32},
      {"\\0x1b", 27},
      {"\\0x1234", 0x1234},
      {"\\0177", 127},
      {"\\0177777", 0xFFFF},
      {"\\65", 65},
      {"\\65535", 65535},
      {"\\q", 0},
      {"\\", 0},
      {"\\\\", '\\'},
  };
  for (const Case& c : cases) EXPECT_EQ(make_ascii16(c.key), c.code) << c.key;
}

TEST(TextUtil, Ltos) {
  // Just enough for the longest result, the 11 characters of -2147483648, and the terminator.
  char buf[12];
  // INT32_MIN matters because its positive counterpart does not fit in 32 bits, so plain negation
  // would overflow.
  for (int32_t v : {0, 1, -1, 42, -42, INT32_MAX, INT32_MIN, 1000000000}) {
    char expect[16];
    snprintf(expect, sizeof expect, "%d", v);
    EXPECT_STREQ(ltos(v, buf), expect);
  }
  EXPECT_STREQ(ltos(INT32_MIN, buf), "-2147483648");
}

TEST(TextUtil, Case) {
  // In ISO 8859-1 0xE9 has its capital at 0xC9, 0xFF has none there and 0xF7 is the division sign,
  // so the last two must stay. The letters inside the 4-byte character must not change either.
  char s[] = "abc \xe9\xff\xf7 \x9b\x61\x62\x63 xyz";
  EXPECT_STREQ(str_toupper(s), "ABC \xc9\xff\xf7 \x9b\x61\x62\x63 XYZ");
  EXPECT_STREQ(str_tolower(s), "abc \xe9\xff\xf7 \x9b\x61\x62\x63 xyz");
}

struct ShiftCase {
  const char* name;
  int (*fn)(char*, int, char*, int);
  const char* text;
  int length;
  int size;  // 0: in place
  const char* result;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ShiftCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const ShiftCase& c, std::ostream* os) { *os << c.name; }

class Shift : public testing::TestWithParam<ShiftCase> {};

TEST_P(Shift, Result) {
  const ShiftCase& c = GetParam();
  // The functions may change the text in place, so they get a writable copy instead of the
  // literal.
  char text[64];
  snprintf(text, sizeof text, "%s", c.text);
  char dst[64];
  // The filling makes a missing terminator show up as trailing x characters.
  memset(dst, 'x', sizeof dst);
  int n = c.fn(text, c.length, c.size ? dst : nullptr, c.size);
  const char* got = c.size ? dst : text;
  EXPECT_EQ(std::string(got), c.result);
  EXPECT_EQ(n, static_cast<int>(strlen(c.result)));
}

const char k4[] = "\x9b\x21\x22\x23";  // one 4-byte character

// A size of 4 leaves 3 bytes for text. In left_dst_keeps_char the "a" leaves 2 of them, too few
// for the 4-byte character, so two blanks take its place. In right_blank_in_char the character
// ends in byte 0x20, which is content and not padding, so only the one blank behind it moves to
// the front. The case names become test names and must be unique, of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Justify, Shift,
    testing::Values(ShiftCase{"left_in_place", str_lshift, "  ab ", 5, 0, "ab   "},
                    ShiftCase{"left_unchanged", str_lshift, "ab  ", 4, 0, "ab  "},
                    ShiftCase{"left_cut_at_length", str_lshift, "  abcdef", 5, 0, "abc  "},
                    ShiftCase{"left_to_dst", str_lshift, "  ab ", 5, 10, "ab "},
                    ShiftCase{"left_to_small_dst", str_lshift, "  abcd", 6, 3, "ab"},
                    ShiftCase{"left_dst_keeps_char", str_lshift, " a\x9b\x21\x22\x23", 6, 4, "a  "},
                    ShiftCase{"right_in_place", str_rshift, " ab  ", 5, 0, "   ab"},
                    ShiftCase{"right_unchanged", str_rshift, "  ab", 4, 0, "  ab"},
                    ShiftCase{"right_to_dst", str_rshift, "ab  ", 4, 10, "  ab"},
                    ShiftCase{"right_to_small_dst", str_rshift, "ab  ", 4, 4, " ab"},
                    ShiftCase{"right_cut_content", str_rshift, "abcdef", 6, 4, "abc"},
                    ShiftCase{"right_blank_in_char", str_rshift, "a\x9b\x21\x22\x20 ", 6, 0, " a\x9b\x21\x22\x20"},
                    ShiftCase{"right_cut_char", str_rshift, "ab\x9b\x21\x22\x23", 6, 5, "ab  "},
                    ShiftCase{"centre_in_place", str_cshift, "ab    ", 6, 0, "  ab  "},
                    ShiftCase{"centre_odd", str_cshift, "abc    ", 7, 0, "  abc  "},
                    ShiftCase{"centre_to_dst", str_cshift, "  ab", 4, 10, " ab "},
                    ShiftCase{"centre_small_dst", str_cshift, "a     ", 6, 4, " a "},
                    ShiftCase{"centre_wide_char", str_cshift, "\x9b\x21\x22\x23    ", 8, 0, "  \x9b\x21\x22\x23  "},
                    ShiftCase{"centre_no_room", str_cshift, "abcdef", 6, 4, "abc"}),
    [](const testing::TestParamInfo<ShiftCase>& i) { return std::string(i.param.name); });

TEST(TextUtil, PositionsAgreeWithFindAndRfind) {
  EXPECT_EQ(al::pos("abcabc", ""), 0);
  EXPECT_EQ(al::rpos("abcabc", ""), 0);
  EXPECT_EQ(al::pos("abcabc", "bc"), 2);
  EXPECT_EQ(al::rpos("abcabc", "bc"), 5);
  // Occurrences may overlap: the last "aa" in "aaaa" starts at the third character.
  EXPECT_EQ(al::rpos("aaaa", "aa"), 3);
  EXPECT_EQ(al::pos("abc", "x"), 0);
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::string t, p;
    // Three letters, short texts and patterns of 1 to 3 characters make hits, repeats and misses
    // all frequent.
    for (int k = static_cast<int>(rng() % 30); k > 0; --k) t += static_cast<char>('a' + rng() % 3);
    // At least one character, because find reports an empty pattern as found where al::pos returns
    // 0.
    for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) p += static_cast<char>('a' + rng() % 3);
    size_t f = t.find(p), r = t.rfind(p);
    ASSERT_EQ(al::pos(t.c_str(), p.c_str()), f == std::string::npos ? 0 : static_cast<int>(f) + 1);
    ASSERT_EQ(al::rpos(t.c_str(), p.c_str()), r == std::string::npos ? 0 : static_cast<int>(r) + 1);
  }
}

TEST(TextUtil, Items) {
  char text[] = "a\\|b|c\\\\|d";
  char item[32];
  // Each returned position is the start of the next call, which is how a caller walks through a
  // list.
  char* p = get_item(text, item, sizeof item, '|');
  EXPECT_STREQ(item, "a\\|b");  // escaped separator stays in the item
  p = get_item(p, item, sizeof item, '|');
  EXPECT_STREQ(item, "c\\\\");  // an even number of backslashes escapes nothing
  p = get_item(p, item, sizeof item, '|');
  EXPECT_STREQ(item, "d");
  EXPECT_EQ(*p, '\0');
  p = get_item(p, item, sizeof item, '|');  // further calls give empty items
  EXPECT_STREQ(item, "");
  EXPECT_EQ(*p, '\0');
  EXPECT_EQ(get_item(nullptr, item, sizeof item, '|'), nullptr);
  // A 4-byte character holding the separator byte goes whole.
  char wide[] = "x\x9b\x7c\x7c\x7c|y";
  // Byte 0x7C is the separator '|' itself, three times within the character.
  p = get_item(wide, item, sizeof item, '|');
  EXPECT_STREQ(item, "x\x9b\x7c\x7c\x7c");
  EXPECT_STREQ(p, "y");
  // A small item buffer takes what fits; the text still moves on.
  char longer[] = "abcdef|g";
  char small[4];
  p = get_item(longer, small, sizeof small, '|');
  EXPECT_STREQ(small, "abc");
  EXPECT_STREQ(p, "g");
}

TEST(TextUtil, Dte) {
  char buf[13];
  // Copied by value, so that a later change to the structure behind the pointer cannot alter the
  // expected date.
  struct tm before = *al_getdate();
  dte(buf);
  ASSERT_EQ(strlen(buf), 12u);
  char expect[13];
  // The month goes in as al_getdate delivers it, with no 1 added. The remainder gives the same two
  // digits for a full year and for one counted from 1900: 2024 and 124 both give 24.
  snprintf(expect, sizeof expect, "%02d%02d%02d", before.tm_mon, before.tm_mday, before.tm_year % 100);
  EXPECT_EQ(std::string(buf, 6), expect);  // date part (midnight aside)
}

// A language text file reader standing in for the text-file module.
int fake_reader(AlTextRow* rows, const char* name, int language) {
  EXPECT_STREQ(name, "al");
  // Any other language counts as having no file, which sends init_al_messages back to the
  // defaults.
  if (language != 'e') return -1;
  // A row with a null name ends the table. Only one message is replaced, so the test can see that
  // the others keep their default text.
  for (AlTextRow* r = rows; r->name; ++r)
    if (strcmp(r->name, "AL_CANTOPEN") == 0) *r->var = "Kan %s niet openen: fout %d\n";
  return 0;
}

TEST(Messages, DefaultsAndLanguages) {
  init_default_al_text();
  EXPECT_STREQ(AL_CANTOPEN, "Can't open %s: error %d\n");
  EXPECT_STREQ(AL_DISCARD, "%s sequences: \"%s\" discarded\n");
  EXPECT_STREQ(AL_MAXRES, "Can't add more resources. Limit is %d arrays\n");
  // The reader must be in place before init_al_messages, which gets the language texts through it.
  al_set_text_file_reader(fake_reader);
  init_al_messages('e');
  EXPECT_STREQ(AL_CANTOPEN, "Kan %s niet openen: fout %d\n");
  EXPECT_STREQ(AL_UNKENT, "Unknown entry at line %d in file %s (%s)");
  init_al_messages('2');  // no file for this language: the defaults again
  EXPECT_STREQ(AL_CANTOPEN, "Can't open %s: error %d\n");
  // The reader is global to the process; removing it keeps the fake out of tests that run later.
  al_set_text_file_reader(nullptr);
}

}  // namespace
