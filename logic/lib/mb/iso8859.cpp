// The five ISO 8859 tables with their built-in ISO 8859-1 contents, the
// byte tests and mappings, and the single-byte comparisons.
#include "logic/lib/mb/iso8859.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Classifies, maps and compares single bytes through five tables: upper case, lower case,
// collation weight, and a bit set each for spaces and digits. A static object fills them with ISO
// 8859-1 defaults at start-up, and the set_iso functions change single entries afterwards. The
// comparisons order text by weight and not by byte value, and differ in how they find the end of a
// string. The tables are shared by all callers and have no locking.
unsigned char upper_tbl[256];
unsigned char lower_tbl[256];
unsigned char weight_tbl[256];
uint32_t space_bits[8];
uint32_t digit_bits[8];

// Collation order of the built-in weight table, as runs of byte values.
void build_default_weights() {
  int next = 0;
  // Weights are handed out in call order: 'A' gets 65, bytes 192 to 198 get 66 to 72 and 'B' gets
  // 73. Every byte must be put exactly once, so that the weights run from 0 to 255 without ties.
  auto put = [&](int c) { weight_tbl[c] = static_cast<unsigned char>(next++); };
  auto run = [&](int from, int to) {
    for (int c = from; c <= to; ++c) put(c);
  };
  run(0, 64);
  put('A');
  run(192, 198);
  put('B');
  put('C');
  put(199);
  put('D');
  put(208);
  put('E');
  run(200, 203);
  put('F');
  put('G');
  put('H');
  put('I');
  run(204, 207);
  put('J');
  put('K');
  put('L');
  put('M');
  put('N');
  put(209);
  put('O');
  run(210, 214);
  put(216);
  put('P');
  put('Q');
  put('R');
  put('S');
  put('T');
  put('U');
  run(217, 220);
  put('V');
  put('W');
  put('X');
  put('Y');
  put(221);
  put('Z');
  put(222);
  // Reached after the last capital, so all capitals sort before all small letters.
  run('[', '`');
  put('a');
  run(224, 230);
  put('b');
  put('c');
  put(231);
  put('d');
  put(240);
  put('e');
  run(232, 235);
  put('f');
  put('g');
  put('h');
  put('i');
  run(236, 239);
  put('j');
  put('k');
  put('l');
  put('m');
  put('n');
  put(241);
  put('o');
  run(242, 246);
  put(248);
  put('p');
  put('q');
  put('r');
  put('s');
  put(223);
  put('t');
  put('u');
  run(249, 252);
  put('v');
  put('w');
  put('x');
  put('y');
  put(253);
  put(255);
  put('z');
  put(254);
  run('{', '~');
  run(127, 191);
  // The multiplication and division signs lie inside the letter ranges; left out of the runs
  // above, they get the last weights, 254 and 255.
  put(215);
  put(247);
}

void build_default_case() {
  // Zero means that the byte has no case mapping.
  memset(upper_tbl, 0, sizeof upper_tbl);
  memset(lower_tbl, 0, sizeof lower_tbl);
  // Fills in each letter's own entry too: upper_tbl holds 'A' for both 'a' and 'A'. A letter is
  // small when its upper entry is set and differs from itself.
  auto pair = [](int small, int capital) {
    upper_tbl[small] = static_cast<unsigned char>(capital);
    upper_tbl[capital] = static_cast<unsigned char>(capital);
    lower_tbl[capital] = static_cast<unsigned char>(small);
    lower_tbl[small] = static_cast<unsigned char>(small);
  };
  for (int c = 'a'; c <= 'z'; ++c) pair(c, c - 32);
  // Maps 224..254 to 192..222. Leaving out 247 also leaves out 215, its partner 32 below.
  for (int c = 224; c <= 254; ++c)
    if (c != 247) pair(c, c - 32);
  // These two have no capital in ISO 8859-1 and map to themselves, so iso_islower is false for
  // them.
  upper_tbl[223] = 223;
  upper_tbl[255] = 255;
}

void set_bit(uint32_t* bits, int c, bool on) {
  // One bit per byte value: '9' is 57, so it is bit 25 of word 1. The value must be 0 to 255.
  uint32_t mask = 1u << (c & 31);
  if (on)
    bits[c >> 5] |= mask;
  else
    bits[c >> 5] &= ~mask;
}

bool test_bit(const uint32_t* bits, int c) { return (bits[c >> 5] >> (c & 31)) & 1u; }

// Fills the tables during static initialisation; a static initialiser in another source file may
// run earlier and find them zero.
struct Defaults {
  Defaults() { init_iso_defaults(); }
} defaults;

inline int w(unsigned char c) { return weight_tbl[c]; }

}  // namespace

// Resets all five tables, so entries changed by the set_iso functions are lost.
void init_iso_defaults() {
  build_default_case();
  build_default_weights();
  memset(space_bits, 0, sizeof space_bits);
  memset(digit_bits, 0, sizeof digit_bits);
  for (const char* p = " \t\r\n\v\f"; *p; ++p) set_bit(space_bits, *p, true);
  for (const char* p = "0123456789"; *p; ++p) set_bit(digit_bits, *p, true);
}

int iso_islower(int c) {
  // Lets a negative char index the table: -23 becomes 233.
  c &= 0xff;
  return upper_tbl[c] != 0 && upper_tbl[c] != c;
}
int iso_isupper(int c) {
  c &= 0xff;
  return lower_tbl[c] != 0 && lower_tbl[c] != c;
}
int iso_isspace(int c) { return test_bit(space_bits, c & 0xff); }
int iso_isdigit(int c) { return test_bit(digit_bits, c & 0xff); }
int iso_toupper(int c) {
  c &= 0xff;
  return upper_tbl[c] ? upper_tbl[c] : c;
}
int iso_tolower(int c) {
  c &= 0xff;
  return lower_tbl[c] ? lower_tbl[c] : c;
}
int iso_weight(int c) { return weight_tbl[c & 0xff]; }
// The result is a difference of weights, so callers can rely on its sign but not on -1 or 1.
int iso_charcmp(int a, int b) { return iso_weight(a) - iso_weight(b); }

void set_iso_weight(int c, int weight) { weight_tbl[c & 0xff] = static_cast<unsigned char>(weight); }
void set_iso_lower(int c, int value) { lower_tbl[c & 0xff] = static_cast<unsigned char>(value); }
// A value of 0 removes the mapping, and iso_toupper then returns the byte itself.
void set_iso_upper(int c, int value) { upper_tbl[c & 0xff] = static_cast<unsigned char>(value); }
void set_iso_space(int c, int on) { set_bit(space_bits, c & 0xff, on != 0); }
void set_iso_digit(int c, int on) { set_bit(digit_bits, c & 0xff, on != 0); }

int iso_strcmp(const char* a, const char* b) {
  auto pa = reinterpret_cast<const unsigned char*>(a);
  auto pb = reinterpret_cast<const unsigned char*>(b);
  for (;; ++pa, ++pb) {
    int d = w(*pa) - w(*pb);
    if (d) return d;
    // Testing a alone is enough as long as no other byte shares the weight of NUL, as in the
    // built-in table: equal weights then mean that b ends here too.
    if (!*pa) return 0;
  }
}

int iso_stricmp(const char* a, const char* b) {
  auto pa = reinterpret_cast<const unsigned char*>(a);
  auto pb = reinterpret_cast<const unsigned char*>(b);
  for (;; ++pa, ++pb) {
    // Both sides are folded to small letters before weighing. 'Z' therefore sorts after '[' here,
    // but before it in iso_strcmp.
    int d = w(static_cast<unsigned char>(iso_tolower(*pa))) - w(static_cast<unsigned char>(iso_tolower(*pb)));
    if (d) return d;
    if (!*pa) return 0;
  }
}

int iso_strncmp(const char* a, const char* b, int n) {
  auto pa = reinterpret_cast<const unsigned char*>(a);
  auto pb = reinterpret_cast<const unsigned char*>(b);
  for (int i = 0; i < n; ++i) {
    int d = w(pa[i]) - w(pb[i]);
    if (d) return d;
    if (!pa[i]) return 0;
  }
  return 0;
}

int iso_strcmp_len(const char* a, const char* b, int la, int lb) {
  auto pa = reinterpret_cast<const unsigned char*>(a);
  auto pb = reinterpret_cast<const unsigned char*>(b);
  // The lengths alone end the strings and a NUL is weighed like other bytes. A string that is a
  // prefix of the other sorts first.
  for (int i = 0;; ++i) {
    bool a_out = i >= la, b_out = i >= lb;
    if (a_out && b_out) return 0;
    if (b_out) return 1;
    if (a_out) return -1;
    int d = w(pa[i]) - w(pb[i]);
    if (d) return d;
  }
}

int iso_Strcmp(const char* a, const char* b, int la, int lb) {
  auto pa = reinterpret_cast<const unsigned char*>(a);
  auto pb = reinterpret_cast<const unsigned char*>(b);
  for (int i = 0;; ++i) {
    bool a_end = i >= la || pa[i] == 0;
    bool b_out = i >= lb;
    // When a ends first the result is minus the raw byte of b, not its weight: "" against "B"
    // gives -66 although 'B' weighs 73.
    if (a_end) return (b_out || pb[i] == 0) ? 0 : 0 - pb[i];
    if (b_out) return w(pa[i]);
    int d = w(pa[i]) - w(pb[i]);
    if (d) return d;
  }
}

// As iso_Strcmp with b's end at its first NUL as well: every earlier byte of
// b was no NUL, so the first NUL or the length ends b where strnlen would.
int iso_Strcmp_nul(const char* a, const char* b, int la, int lb) {
  auto pa = reinterpret_cast<const unsigned char*>(a);
  auto pb = reinterpret_cast<const unsigned char*>(b);
  for (int i = 0;; ++i) {
    bool a_end = i >= la || pa[i] == 0;
    // Tested before the weights are compared, so the weight of NUL plays no part.
    bool b_end = i >= lb || pb[i] == 0;
    if (a_end) return b_end ? 0 : 0 - pb[i];
    if (b_end) return w(pa[i]);
    int d = w(pa[i]) - w(pb[i]);
    if (d) return d;
  }
}

namespace {
// Common part of the two comparisons that ignore trailing blanks.
int cmp_ignore_space(const unsigned char* a, const unsigned char* b, int n) {
  int i = 0;
  for (; i < n && a[i] && b[i]; ++i) {
    int d = w(a[i]) - w(b[i]);
    if (d) return d;
  }
  // One string at most has bytes left here. Only ' ' is skipped: "ab" equals "ab  ", but "ab"
  // against "ab c" gives -1.
  for (int j = i; j < n && a[j]; ++j)
    if (a[j] != ' ') return 1;
  for (int j = i; j < n && b[j]; ++j)
    if (b[j] != ' ') return -1;
  return 0;
}
}  // namespace

int iso_strcmp_ignore_space(const char* a, const char* b) {
  // INT32_MAX stands for no limit; the NUL ends each string.
  return cmp_ignore_space(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b),
                          INT32_MAX);
}

int iso_strncmp_ignore_space(const char* a, const char* b, int n) {
  return cmp_ignore_space(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b), n);
}

void print_iso_tables() {
  fprintf(stderr, "Final result after loading the tables:\n");
  fprintf(stderr, "----+-----+---------+--------+---\n");
  fprintf(stderr, "CH# | WGT | LOWER   | UPPER  + SD\n");
  fprintf(stderr, "----+-----+---------+--------+---\n");
  for (int c = 0; c < 256; ++c) {
    int lo = lower_tbl[c], up = upper_tbl[c];
    // An empty case entry is printed as a blank, so that no NUL goes into the output.
    fprintf(stderr, "%3d | %3d | %3d (%c) | %3d (%c) | %c%c\n", c, weight_tbl[c], lo, lo ? lo : ' ', up, up ? up : ' ',
            iso_isspace(c) ? 's' : ' ', iso_isdigit(c) ? 'd' : ' ');
  }
}
