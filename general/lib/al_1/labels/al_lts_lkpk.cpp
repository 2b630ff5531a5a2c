// Label lookup keys: hashing and unhashing of (label code, context code)
// pairs, and the digit-string arithmetic of the label index search.
#include "general/lib/al_1/labels/al_lts_lkpk.h"

#include <cstdio>
#include <cstring>

#include "general/lib/al_1/labels/al_lts.h"

namespace {

// Packs a label code and one context byte into a short string of 5-bit digits and back, and does
// arithmetic on such strings. Hashing adds a marker bit that encodes the symbol count and then
// runs carry-less mixing rounds; unhashing finds the marker, undoes the rounds in the opposite
// order and unpacks. Both use the tables that tables() builds on first use. The Bitstream
// functions split a key at a bit position, divide its lower part, and can rebuild it.
constexpr char kAlphabet[] = "abcdefghijklmnopqrstu0123456789_ABCDEFGHIJKLMNOPQRSTUVWXYZvwxyz.";
constexpr int kMaxCode = 17;    // characters of a label code that count
constexpr int kMaxSymbols = 18; // code characters and the context code
constexpr int kWorkDigits = 32; // 160 bits; a key uses at most 145

struct Tables {
  unsigned char code[256];     // character -> symbol
  unsigned char character[256];  // symbol -> character
  uint16_t mix[32];            // Tm
  uint16_t unmix[32];          // Tu
  unsigned char weight[256];
  bool weights = false;
};

Tables& tables() {
  static Tables t = [] {
    Tables t{};
    // The first 32 alphabet characters (a to u, digits, underscore) get codes below 32, which fit
    // in one digit and set no higher bits, so codes made of them give shorter keys.
    for (int i = 0; i < 64; ++i) t.code[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    int next = 127;
    for (int c = 127; c >= 0; --c)
      if (!memchr(kAlphabet, c, 64) || c == 0) t.code[c] = static_cast<unsigned char>(next--);
    for (int c = 128; c < 256; ++c) t.code[c] = static_cast<unsigned char>(c);
    for (int c = 0; c < 256; ++c) t.character[t.code[c]] = static_cast<unsigned char>(c);
    for (int s = 0; s < 32; ++s) {
      // Carry-less division of s * 64 by 0x55: bits 6 to 10 end as the quotient, bits 0 to 5 as
      // the remainder. For s = 4, 0x100 becomes 0x154, then 0x141: quotient 5, remainder 1.
      unsigned r = static_cast<unsigned>(s) << 6;
      for (int k = 0; k < 5; ++k)
        if (r & (1u << (10 - k))) r ^= 0x150u >> k;
      t.mix[s] = static_cast<uint16_t>(r);
      // The way back: 5 gives 0x101, and XOR with the remainder 1 restores 0x100.
      unsigned p = 0;  // carry-less product s * 0x55
      for (int b = 0; b < 5; ++b)
        if (s & (1 << b)) p ^= 0x55u << b;
      t.unmix[s] = static_cast<uint16_t>(p);
    }
    return t;
  }();
  return t;
}

// A working number: 5-bit digits, least significant first.
struct Digits {
  unsigned char d[kWorkDigits] = {};
  bool bit(int p) const { return (d[p / 5] >> (p % 5)) & 1; }
  void set(int p) { d[p / 5] = static_cast<unsigned char>(d[p / 5] | 1 << (p % 5)); }
  void clear(int p) { d[p / 5] = static_cast<unsigned char>(d[p / 5] & ~(1 << (p % 5))); }
  int highest(int below) const {
    for (int p = below - 1; p >= 0; --p)
      if (bit(p)) return p;
    return -1;
  }
};

// Number of key characters: up to a NUL or a space, at most 29.
int key_length(const char* key) {
  int n = 0;
  while (n < LOOKUPKEY_DIGITS && key[n] != '\0' && key[n] != ' ') ++n;
  return n;
}

// The end of a round, the same both ways: what is left of the carry goes
// into the digits below i.
bool carry_down(Digits& w, int i, unsigned f) {
  // f holds six bits: five go into digit i, the last into the top bit of the digit below, so 0x15
  // XORs them with 10 and 16. XOR undoes itself, hence one function for both directions.
  for (; f != 0; --i) {
    if (i < 0) return false;
    w.d[i] = static_cast<unsigned char>((w.d[i] ^ (f >> 1)) & 31);
    f = (f & 1) << 5;
  }
  return true;
}

// One mixing round over digits count-1 .. down; false when it would step
// below digit 0 (never for a key this module made).
bool mix_round(Digits& w, int count, int a) {
  // Replaces the bits from a + 6 up by their carry-less quotient and XORs the six remainder bits
  // into bits a to a + 5. The divisor has degree 6, so the highest set bit keeps its position;
  // unhash relies on this to find the marker before undoing a round.
  const Tables& t = tables();
  int i = count - 1;
  unsigned f = 0;
  for (int j = count - (a + 10) / 5; j > 0; --j, --i) {
    if (i < 0) return false;
    unsigned x = (w.d[i] ^ (f >> 1)) & 31;
    unsigned b = t.mix[x];
    w.d[i] = static_cast<unsigned char>((b >> 6) & 31);
    f = (b ^ (f << 5)) & 0x3F;
  }
  // The boundary a + 6 can cut through digit i: for a = 0, g is 1, so bits 1 to 4 of digit 1 are
  // divided and bit 0 takes part of the remainder.
  int g = (a + 6) % 5;
  if (g != 0) {
    if (i < 0) return false;
    unsigned x = (w.d[i] ^ (f >> 1)) & 31;
    unsigned b = static_cast<unsigned>(t.mix[x >> g]) << g;
    w.d[i] = static_cast<unsigned char>(((x & ((1u << g) - 1)) ^ (b >> 6)) & 31);
    f = (b ^ (f << 5)) & 0x3F;
    --i;
  }
  return carry_down(w, i, f);
}

// Multiplies the quotient digits by 0x55, which regenerates the remainder too, so carry_down
// cancels what mix_round XORed in. count and a must be those of the round being undone.
bool unmix_round(Digits& w, int count, int a) {
  const Tables& t = tables();
  int i = count - 1;
  unsigned f = 0;
  for (int j = count - (a + 10) / 5; j > 0; --j, --i) {
    if (i < 0) return false;
    unsigned v = (f << 5) ^ t.unmix[w.d[i] & 31];
    w.d[i] = static_cast<unsigned char>((v >> 6) & 31);
    f = v & 0x3F;
  }
  int g = (a + 6) % 5;
  if (g != 0) {
    if (i < 0) return false;
    unsigned y = w.d[i] & 31;
    unsigned v = (f << 5) ^ (static_cast<unsigned>(t.unmix[y >> g]) << g);
    w.d[i] = static_cast<unsigned char>(((y & ((1u << g) - 1)) ^ (v >> 6)) & 31);
    f = v & 0x3F;
    --i;
  }
  return carry_down(w, i, f);
}

// The significant part of a label code: at most 17 characters, trailing
// spaces dropped.
int code_length(const char* code) {
  int n = 0;
  while (n < kMaxCode && code[n] != '\0') ++n;
  while (n > 0 && code[n - 1] == ' ') --n;
  return n;
}

}  // namespace

int lookupkey_hash(const char* label_code, int context_code, char* key) {
  const Tables& t = tables();
  const int n = code_length(label_code);
  const int m = n + 1;
  unsigned char s[kMaxSymbols];
  bool any = false;
  for (int k = 0; k < n; ++k) s[k] = t.code[static_cast<unsigned char>(label_code[n - 1 - k])];
  s[n] = static_cast<unsigned char>(context_code & 0xFF);
  for (int k = 0; k < m; ++k) any = any || s[k] != 0;
  // All-zero symbols, as for "a" with context 0, would leave no bit to place the marker by. unhash
  // turns a 64 in s[0] back into 0.
  if (!any) s[0] = 64;  // no key is the number 0

  Digits w;
  // Digit k takes the low five bits of symbol k; bits 5, 6 and 7 go into three planes of m bits
  // above the digits, so empty top planes add no length.
  for (int k = 0; k < m; ++k) {
    w.d[k] = s[k] & 31;
    if (s[k] & 0x20) w.set(5 * m + k);
    if (s[k] & 0x40) w.set(6 * m + k);
    if (s[k] & 0x80) w.set(7 * m + k);
  }
  const int high = w.highest(8 * m);
  // high is below 8 * m, so the marker lands at least one bit above the data, and the distance
  // between them gives m back. "ab" with context 0 has symbols 1, 0, 0: high 0, marker 3, key "I".
  const int marker = high + m - high / 8;
  w.set(marker);
  const int digits = marker / 5 + 1;
  // The last round keeps a + 6 at or below the marker: marker 20 gives a = 0, 6, 12.
  for (int a = 0; a < 6 * (marker / 6); a += 6) mix_round(w, digits, a);
  for (int i = 0; i < digits; ++i) key[i] = static_cast<char>(0x40 | w.d[i]);
  key[digits] = '\0';

  if (al_lts_debug()) {
    char code[LABELCODE_SIZE];
    int context = 0;
    bool same = lookupkey_unhash(code, &context, key) == 0 && context == (context_code & 0xFF) &&
                static_cast<int>(strlen(code)) == n && memcmp(code, label_code, static_cast<size_t>(n)) == 0;
    if (!same) {
      fputs("ERROR:\n", stderr);
      fprintf(stderr, "aLabelcode: %s, aContextcode: %d\n", label_code, context_code);
      fprintf(stderr, "oLookupkey: %s\n", key);
      fprintf(stderr, "lLabelcode: %s, lContextcode: %d\n", code, context);
    }
  }
  return 0;
}

int lookupkey_unhash(char* label_code, int* context_code, const char* key) {
  const Tables& t = tables();
  const int n = key_length(key);
  Digits w;
  for (int i = 0; i < n; ++i) w.d[i] = static_cast<unsigned char>(key[i] & 31);
  const int marker = w.highest(5 * n);
  if (marker < 0) return -1;
  for (int a = 6 * (marker / 6 - 1); a >= 0; a -= 6)
    if (!unmix_round(w, n, a)) return -1;
  const int high = w.highest(marker);
  if (high < 0) return -1;
  // The marker can lie within the symbol bits and must go before they are read: in "I" it is bit
  // 3, and clearing it leaves symbols 1, 0, 0.
  w.clear(marker);
  const int m = marker - high + high / 8;
  if (m < 1 || m > kMaxSymbols || high >= 8 * m) return -1;
  unsigned char s[kMaxSymbols];
  for (int k = 0; k < m; ++k) {
    s[k] = static_cast<unsigned char>(w.d[k] | (w.bit(5 * m + k) ? 0x20 : 0) | (w.bit(6 * m + k) ? 0x40 : 0) |
                                      (w.bit(7 * m + k) ? 0x80 : 0));
  }
  if (s[0] == 64) s[0] = 0;
  *context_code = s[m - 1];
  for (int k = 0; k < m - 1; ++k) label_code[k] = static_cast<char>(t.character[s[m - 2 - k]]);
  label_code[m - 1] = '\0';
  return 0;
}

int BitstreamSplit(const char* key, int bits, char* head, unsigned char* rest) {
  if (key[0] == ' ' || bits < 0) {
    head[0] = '\0';
    rest[0] = 0x80;
    return 1;
  }
  // With the key "EM" (digits 5 and 13) and bits = 7, the head is E plus the low two bits of 13 as
  // A, and the three bits left over, 1, 1 and 0, make the single rest byte 0x83.
  const int n = key_length(key);
  int whole = bits / 5 < n ? bits / 5 : n;
  int h = 0;
  for (; h < whole; ++h) head[h] = key[h];
  if (bits % 5 != 0 && bits / 5 < n) {
    int part = key[bits / 5] & ((1 << (bits % 5)) - 1);
    if (part != 0) head[h++] = static_cast<char>(0x40 | part);
  }
  while (h > 0 && (head[h - 1] & 31) == 0) --h;
  head[h] = '\0';

  const int left = 5 * n - bits;
  if (left <= 0) {
    rest[0] = 0x80;
    return 1;
  }
  const int bytes = (left + 6) / 7;
  memset(rest, 0, static_cast<size_t>(bytes));
  for (int j = 0; j < left; ++j) {
    int p = bits + j;
    if ((key[p / 5] >> (p % 5)) & 1) rest[j / 7] = static_cast<unsigned char>(rest[j / 7] | 1 << (j % 7));
  }
  // Trimming comes before the end mark is set, as a byte carrying 0x80 would no longer look empty.
  int r = bytes;
  while (r > 0 && rest[r - 1] == 0) --r;
  if (r == 0) {
    rest[0] = 0x80;
    return 1;
  }
  rest[r - 1] |= 0x80;
  return r;
}

uint32_t BitstreamDivMod(const char* digits, uint32_t divisor, char* quotient) {
  int n = 0;
  while (n < LOOKUPKEY_SIZE && digits[n] != '\0' && digits[n] != ' ') ++n;
  if (divisor == 0) {
    quotient[0] = '\0';
    return 0;
  }
  uint64_t rem = 0;
  bool seen = false;
  for (int i = n - 1; i >= 0; --i) {
    // rem is below the divisor here, so the quotient is at most 31 and fits one digit. "AB" is 1 +
    // 2 * 32 = 65; divided by 10 it gives "F" (6) and remainder 5.
    rem = rem * 32 + static_cast<unsigned>(digits[i] & 31);
    auto q = static_cast<unsigned>(rem / divisor);
    rem %= divisor;
    if (q != 0) seen = true;
    // Zeros above the highest non-zero digit become NUL and end the string there; zeros below it
    // must be '@' or they would cut it short.
    quotient[i] = seen ? static_cast<char>(0x40 | q) : '\0';
  }
  quotient[n] = '\0';
  return static_cast<uint32_t>(rem);
}

uint32_t BitstreamSplitDivMod(const char* key, int bits, uint32_t divisor, char* quotient, unsigned char* rest,
                              int* rest_length) {
  char head[32];
  *rest_length = BitstreamSplit(key, bits, head, rest);
  return BitstreamDivMod(head, divisor, quotient);
}

int BitstreamReconstruct(char* quotient, uint32_t divisor, uint32_t remainder, int bits, const unsigned char* rest,
                         int rest_length) {
  constexpr int kDigits = 64;
  unsigned char num[kDigits] = {};
  int n = key_length(quotient);
  for (int i = 0; i < n; ++i) num[i] = static_cast<unsigned char>(quotient[i] & 31);
  // The remainder enters as the first carry: "F" times 10 plus 5 is 65, digits 1 and 2, which is
  // "AB" again.
  uint64_t carry = remainder;
  for (int i = 0; i < kDigits; ++i) {
    uint64_t v = uint64_t{num[i]} * divisor + carry;
    num[i] = static_cast<unsigned char>(v & 31);
    carry = v >> 5;
  }
  if (carry != 0 || bits < 0) return -1;
  // The head keeps its bits below `bits`; the rest's bits go above.
  auto bit_of = [&](int p) { return p / 5 < kDigits && ((num[p / 5] >> (p % 5)) & 1); };
  // A product that reaches bit `bits` would collide with the rest's bits, so it is refused;
  // quotient is still unchanged at this point.
  for (int p = bits; p < 5 * kDigits; ++p)
    if (bit_of(p)) return -1;
  for (int j = 0, b = 0; j < rest_length; ++j) {
    int width = 7;
    for (int k = 0; k < width; ++k, ++b) {
      if (!((rest[j] >> k) & 1)) continue;
      int p = bits + b;
      if (p >= 5 * LOOKUPKEY_DIGITS) return -1;
      num[p / 5] = static_cast<unsigned char>(num[p / 5] | 1 << (p % 5));
    }
  }
  int top = kDigits - 1;
  while (top >= 0 && num[top] == 0) --top;
  if (top >= LOOKUPKEY_DIGITS) return -1;
  for (int i = 0; i <= top; ++i) quotient[i] = static_cast<char>(0x40 | num[i]);
  quotient[top + 1] = '\0';
  return 0;
}

void BitstreamInitializeWeightTable() {
  Tables& t = tables();
  if (t.weights) return;
  t.weight[0] = 0;
  for (int v = 1; v < 256; ++v) {
    int r = 0;
    // Reversal makes the lowest bit count most: 'A' (00001) weighs 17 and 'B' (00010) weighs 9, so
    // B sorts before A.
    for (int b = 0; b < 5; ++b)
      if (v & (1 << b)) r |= 1 << (4 - b);
    t.weight[v] = static_cast<unsigned char>(1 + r);
  }
  t.weights = true;
}

int BitstreamCompare(const char* a, const char* b) {
  BitstreamInitializeWeightTable();
  const Tables& t = tables();
  int i = 0;
  while (a[i] != '\0' && a[i] == b[i]) ++i;
  if (a[i] == b[i]) return 0;
  int wa = t.weight[static_cast<unsigned char>(a[i])];
  int wb = t.weight[static_cast<unsigned char>(b[i])];
  // Characters with equal low five bits, such as a space and '@', weigh the same; their character
  // values then decide, so unequal strings do not compare as 0.
  if (wa == wb) wa = static_cast<unsigned char>(a[i]), wb = static_cast<unsigned char>(b[i]);
  return wa < wb ? -1 : 1;
}

int BitstreamGetSignificance(const char* a, const char* b) {
  int i = 0;
  while (a[i] != '\0' && a[i] == b[i]) ++i;
  // For "AB" and "AF" the digits 2 and 6 first differ in bit 2, so the result is 5 + 3 = 8. '@'
  // against the end of the string leaves x at 0 and adds nothing.
  int x = (a[i] ^ b[i]) & 31;
  int position = 0;
  if (x != 0)
    while (!((x >> position) & 1)) ++position;
  return 5 * i + (x != 0 ? position + 1 : 0);
}
