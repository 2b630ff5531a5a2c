// The SQL dialect's scanner, written by hand as one pass over a copy of the
// text: at each position the candidates of the rules that can start there
// are measured and the longest wins; at equal length the rule order of
// sql_lex.h decides. The token's text is terminated in place by a NUL over
// the byte after it, which is put back before the next token is scanned.
#include "db/lib/sql/Lex/sql_lex.h"

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>

char* sql_yylval = nullptr;
char* sql_yytext = nullptr;
int sql_yyleng = 0;

namespace {

// Byte classes.
// kSkipped: the newline and the comment start "|", skipped between tokens.
enum : uint8_t { kLetter = 1, kDigit = 2, kUnderscore = 4, kBlank = 8, kSkipped = 16 };
constexpr uint8_t kWord = kLetter | kDigit | kUnderscore;

struct Classes {
  uint8_t c[256] = {};
  constexpr Classes() {
    for (int i = 'A'; i <= 'Z'; ++i) c[i] = kLetter;
    for (int i = 'a'; i <= 'z'; ++i) c[i] = kLetter;
    for (int i = '0'; i <= '9'; ++i) c[i] = kDigit;
    c[static_cast<int>('_')] = kUnderscore;
    c[static_cast<int>(' ')] = kBlank;
    c[static_cast<int>('\t')] = kBlank;
    c[static_cast<int>('\r')] = kBlank;
    c[static_cast<int>('\n')] = kSkipped;
    c[static_cast<int>('|')] = kSkipped;
  }
};
constexpr Classes kClasses;
inline uint8_t cls(unsigned char b) { return kClasses.c[b]; }

// The escape byte of a multibyte character: three more bytes follow it.
constexpr unsigned char kEscape = 0x9B;

// Keywords by an open-addressed hash over their upper-case text.
constexpr int kMaxKeyword = 17;  // "CURRENT_TIMESTAMP"
constexpr int kSlots = 256;

struct Keyword {
  const char* text;
  int code;
};
constexpr Keyword kKeywords[] = {
#define SQL_LEX_KW_ROW(name, text) {text, SQL_TOK_##name},
    SQL_LEX_KEYWORDS(SQL_LEX_KW_ROW)
#undef SQL_LEX_KW_ROW
};
static_assert(sizeof(kKeywords) / sizeof(kKeywords[0]) == 66, "66 keywords");

struct UpperTable {
  unsigned char u[256] = {};
  constexpr UpperTable() {
    for (int i = 0; i < 256; ++i) u[i] = static_cast<unsigned char>((i >= 'a' && i <= 'z') ? i - 32 : i);
  }
};
constexpr UpperTable kUpper;
inline unsigned upper(unsigned char b) { return kUpper.u[b]; }

// A name is looked up as the three 8-byte words of its first 24 bytes with
// 0x20 set in every byte and the bytes past its end cleared. Over the bytes
// a name is made of (letters, digits, "_", ".") setting 0x20 maps a capital
// to its small letter and leaves every other byte distinct, so two names
// have equal words exactly when they are equal without regard to case. The
// scanner's copy of the text ends in kSlack readable bytes for these loads.
constexpr int kWords = 3;
constexpr size_t kSlack = 8 * kWords;
static_assert(kMaxKeyword <= 8 * kWords, "a keyword fits the words");

struct Folded {
  uint64_t w[kWords];
};

// The masks keeping the first n bytes of the words.
struct Masks {
  uint64_t m[kMaxKeyword + 1][kWords] = {};
  constexpr Masks() {
    for (int n = 0; n <= kMaxKeyword; ++n)
      for (int k = 0; k < kWords; ++k) {
        const int kept = n - 8 * k;
        m[n][k] = kept >= 8 ? ~uint64_t{0} : kept <= 0 ? 0 : (uint64_t{1} << (8 * kept)) - 1;
      }
  }
};
constexpr Masks kMasks;

// The words of the n bytes at p (1 <= n <= kMaxKeyword, p + 24 readable).
inline Folded fold(const unsigned char* p, int n) {
  Folded f;
  std::memcpy(f.w, p, sizeof f.w);
  for (int k = 0; k < kWords; ++k) f.w[k] = (f.w[k] | 0x2020202020202020ull) & kMasks.m[n][k];
  return f;
}

inline unsigned fold_hash(const Folded& f, int n) {
  // The first word and the length part the keywords well enough; the few
  // sharing a slot are told apart by the whole words.
  return static_cast<unsigned>(((f.w[0] ^ static_cast<uint64_t>(n)) * 0x9E3779B97F4A7C15ull) >> 40);
}

// The places of the keywords' first dots as bits (bit 0: a keyword without
// a dot), so that most names with a dot are never looked up.
constexpr uint32_t first_dots() {
  uint32_t bits = 0;
  for (const Keyword& k : kKeywords) {
    int dot = 0;
    for (int i = 0; k.text[i]; ++i)
      if (k.text[i] == '.') {
        dot = i;
        break;
      }
    bits |= 1u << dot;
  }
  return bits;
}
constexpr uint32_t kFirstDots = first_dots();

// Each slot keeps the keyword's words and length: a name is a keyword when
// its length and words are the slot's.
struct KeywordTable {
  struct Slot {
    Folded words;
    int16_t keyword;  // -1: empty
    int16_t length;
  };
  Slot slot[kSlots];
  KeywordTable() {
    for (auto& s : slot) s = {{}, -1, 0};
    for (int k = 0; k < static_cast<int>(sizeof(kKeywords) / sizeof(kKeywords[0])); ++k) {
      unsigned char t[kSlack + kMaxKeyword + 1] = {};
      const int n = static_cast<int>(std::strlen(kKeywords[k].text));
      std::memcpy(t, kKeywords[k].text, static_cast<size_t>(n));
      const Folded f = fold(t, n);
      unsigned h = fold_hash(f, n) & (kSlots - 1);
      while (slot[h].keyword >= 0) h = (h + 1) & (kSlots - 1);
      slot[h] = {f, static_cast<int16_t>(k), static_cast<int16_t>(n)};
    }
  }
  // The keyword of the n name bytes at p, or 0.
  int find(const unsigned char* p, int n) const {
    if (n > kMaxKeyword) return 0;
    const Folded f = fold(p, n);
    for (unsigned h = fold_hash(f, n) & (kSlots - 1);; h = (h + 1) & (kSlots - 1)) {
      const Slot& s = slot[h];
      if (s.keyword < 0) return 0;
      if (s.length == n && s.words.w[0] == f.w[0] && s.words.w[1] == f.w[1] && s.words.w[2] == f.w[2])
        return kKeywords[s.keyword].code;
    }
  }
};

bool same_upper(const unsigned char* p, const char* word, int n) {
  for (int i = 0; i < n; ++i)
    if (upper(p[i]) != static_cast<unsigned char>(word[i])) return false;
  return true;
}

struct Scanner {
  // A copy of the statement, a NUL and kSlack zero bytes, in a buffer kept
  // between texts (16 KB at first, grown to fit a longer text); the current
  // token is terminated in place, the byte it covers held aside until the
  // next token.
  std::unique_ptr<unsigned char[]> text;
  size_t capacity = 0;
  bool active = false;  // a text is being scanned
  size_t at = 0;  // where the next token starts, and the NUL over a byte stands
  unsigned char heldByte = 0;
  int line = 1;
  char empty[1] = {0};
  KeywordTable keywords;
};

Scanner gScanner;
inline Scanner& scanner() { return gScanner; }

// Length of a name from p (a letter or "_" first): letters, digits, "_"
// and "."; *firstDot is the place of its first dot (0 if none).
inline size_t name_length(const unsigned char* p, size_t* firstDot) {
  size_t n = 1;
  for (;;) {
    while (cls(p[n]) & kWord) ++n;
    if (p[n] != '.') return n;
    if (*firstDot == 0) *firstDot = n;
    ++n;
  }
}

// Length of an identifier from p: a letter or "_", then letters, digits,
// "_" and ".", then at most one "$".
inline size_t identifier_length(const unsigned char* p) {
  size_t n = 1;
  while ((cls(p[n]) & kWord) || p[n] == '.') ++n;
  if (p[n] == '$') ++n;
  return n;
}

// Whether the n bytes at p are a company-number column: a letter, letters,
// digits and "_", then "._compnr"; or "_compnr" alone.
bool is_compnr(const unsigned char* p, size_t n) {
  static constexpr char kSuffix[] = "._COMPNR";
  constexpr size_t kSuffixLen = sizeof(kSuffix) - 1;
  if (n == kSuffixLen - 1) return same_upper(p, kSuffix + 1, static_cast<int>(n));
  if (n <= kSuffixLen || !(cls(p[0]) & kLetter)) return false;
  size_t stem = n - kSuffixLen;
  for (size_t i = 1; i < stem; ++i)
    if (!(cls(p[i]) & kWord)) return false;
  return same_upper(p + stem, kSuffix, static_cast<int>(kSuffixLen));
}

// Length of a string literal from its opening delimiter, or 0 when it has
// no closing one on its line. A doubled delimiter stands for one; the
// escape byte takes the three bytes after it whatever they are, but none
// may be a newline or the end.
size_t string_length(const unsigned char* p) {
  const unsigned char q = p[0];
  size_t accepted = 0;
  size_t i = 1;
  for (;;) {
    unsigned char b = p[i];
    if (b == q) {
      accepted = i + 1;
      if (p[i + 1] != q) return accepted;
      i += 2;  // a doubled delimiter; the literal may end earlier
    } else if (b == 0 || b == '\n') {
      return accepted;
    } else if (b == kEscape) {
      for (int k = 1; k <= 3; ++k)
        if (p[i + k] == 0 || p[i + k] == '\n') return accepted;
      i += 4;
    } else {
      ++i;
    }
  }
}

// Length of the exponent at p ("e", an optional sign, digits), 0 if none.
inline size_t exponent_length(const unsigned char* p) {
  if (p[0] != 'e' && p[0] != 'E') return 0;
  size_t n = 1;
  if (p[n] == '+' || p[n] == '-') ++n;
  if (!(cls(p[n]) & kDigit)) return 0;
  while (cls(p[n]) & kDigit) ++n;
  return n;
}

}  // namespace

void sql_yySetLexBuffer(const char* text) {
  Scanner& s = scanner();
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (n + 1 + kSlack > s.capacity) {
    size_t capacity = std::max<size_t>(n + 1 + kSlack, 16384);
    s.text.reset(new unsigned char[capacity]);
    s.capacity = capacity;
  }
  std::memcpy(s.text.get(), text, n + 1);
  std::memset(s.text.get() + n + 1, 0, kSlack);
  s.heldByte = s.text[0];
  s.active = true;
  s.at = 0;
  s.line = 1;
  sql_yytext = s.empty;
  sql_yyleng = 0;
}

int sql_yywrap() { return 1; }

int sql_yyGetLineNumber() { return scanner().line; }

char* sql_yyGetToken() { return sql_yytext ? sql_yytext : scanner().empty; }

int sql_yylex() {
  Scanner& s = scanner();
  if (!s.active) {
    sql_yytext = s.empty;
    sql_yyleng = 0;
    return 0;
  }
  unsigned char* base = s.text.get();
  base[s.at] = s.heldByte;  // the byte under the last token's NUL
  size_t at = s.at;
  for (;;) {
    const uint8_t k = cls(base[at]);
    if (!(k & (kBlank | kSkipped))) break;
    if (k & kBlank) {
      ++at;
    } else if (base[at] == '\n') {
      ++s.line;
      ++at;
    } else {  // "|": a comment to the end of the line
      while (base[at] != 0 && base[at] != '\n') ++at;
    }
  }
  unsigned char* p = base + at;
  int code;
  size_t n = 1;
  const unsigned char b = p[0];
  if (b == 0) {
    // The end: the scanner resets itself so that the next text starts cleanly.
    s.active = false;
    s.at = 0;
    sql_yytext = s.empty;
    sql_yyleng = 0;
    return 0;
  }
  if (cls(b) & (kLetter | kUnderscore)) {
    // The name's length and its first dot.
    size_t firstDot = 0;
    n = name_length(p, &firstDot);
    if (firstDot != 0 && p[firstDot + 1] == '*') {
      n = firstDot + 2;  // «t1.*»: beats the identifier «t1.»
      code = SQL_TOK_TABLE_ALL_COLUMNS;
    } else if (p[n] == '$') {
      ++n;
      code = SQL_TOK_IDENTIFIER;
    } else if (firstDot < 32 && ((kFirstDots >> firstDot) & 1u) &&
               (code = s.keywords.find(p, static_cast<int>(n))) != 0) {
    } else if (n >= 7 && (p[n - 1] | 0x20) == 'r' && is_compnr(p, n)) {
      code = SQL_TOK_COMPNR_COLUMN;
    } else {
      code = SQL_TOK_IDENTIFIER;
    }
  } else if (cls(b) & kDigit) {
    while (cls(p[n]) & kDigit) ++n;
    code = SQL_TOK_INTEGER_LITERAL;
    if (p[n] == '.') {
      ++n;
      while (cls(p[n]) & kDigit) ++n;
      n += exponent_length(p + n);
      code = SQL_TOK_REAL_LITERAL;
    }
  } else {
    switch (b) {
      case '.':
        code = SQL_TOK_DOT;
        if (cls(p[1]) & kDigit) {
          while (cls(p[n]) & kDigit) ++n;
          n += exponent_length(p + n);
          code = SQL_TOK_REAL_LITERAL;
        }
        break;
      case ':':
        code = SQL_TOK_COLON;
        if (p[1] >= '1' && p[1] <= '9') {
          n = 2;
          while (cls(p[n]) & kDigit) ++n;
          code = SQL_TOK_HOST_VARIABLE;
        } else if (cls(p[1]) & (kLetter | kUnderscore)) {
          n = 1 + identifier_length(p + 1);
          code = SQL_TOK_HOST_VARIABLE;
        }
        break;
      case '"':
      case '\'':
        n = string_length(p);
        code = SQL_TOK_STRING_LITERAL;
        if (n == 0) {
          n = 1;
          code = b;
        }
        break;
      case '&': code = SQL_TOK_CONCAT; break;
      case '*': code = SQL_TOK_STAR; break;
      case '\\': code = SQL_TOK_MODULO; break;
      case ',': code = SQL_TOK_COMMA; break;
      case '$': code = SQL_TOK_DOLLAR; break;
      case '=': code = SQL_TOK_EQ; break;
      case '{': code = SQL_TOK_LBRACE; break;
      case '}': code = SQL_TOK_RBRACE; break;
      case '(': code = SQL_TOK_LPAREN; break;
      case ')': code = SQL_TOK_RPAREN; break;
      case '-': code = SQL_TOK_MINUS; break;
      case '+': code = SQL_TOK_PLUS; break;
      case ';': code = SQL_TOK_SEMICOLON; break;
      case '/': code = SQL_TOK_SLASH; break;
      case '>':
        code = SQL_TOK_GT;
        if (p[1] == '=') n = 2, code = SQL_TOK_GE;
        break;
      case '<':
        code = SQL_TOK_LT;
        if (p[1] == '=') n = 2, code = SQL_TOK_LE;
        else if (p[1] == '>') n = 2, code = SQL_TOK_NE;
        break;
      case '!':
        code = b;
        if (p[1] == '=') n = 2, code = SQL_TOK_NE;
        break;
      case '#':
        code = b;
        if (p[1] == '>') {
          n = 2, code = SQL_TOK_ARR_GT;
          if (p[2] == '=') n = 3, code = SQL_TOK_ARR_GE;
        } else if (p[1] == '<') {
          n = 2, code = SQL_TOK_ARR_LT;
          if (p[2] == '=') n = 3, code = SQL_TOK_ARR_LE;
        }
        break;
      default:
        code = b;  // any other byte is its own token
        break;
    }
  }
  sql_yytext = reinterpret_cast<char*>(p);
  sql_yyleng = static_cast<int>(n);
  s.at = at + n;
  s.heldByte = base[s.at];
  base[s.at] = 0;
  // The text-carrying tokens, as bits above SQL_TOK_COMPNR_COLUMN.
  constexpr uint32_t kCarries =
      (1u << (SQL_TOK_COMPNR_COLUMN - SQL_TOK_COMPNR_COLUMN)) | (1u << (SQL_TOK_HOST_VARIABLE - SQL_TOK_COMPNR_COLUMN)) |
      (1u << (SQL_TOK_IDENTIFIER - SQL_TOK_COMPNR_COLUMN)) |
      (1u << (SQL_TOK_TABLE_ALL_COLUMNS - SQL_TOK_COMPNR_COLUMN)) |
      (1u << (SQL_TOK_STRING_LITERAL - SQL_TOK_COMPNR_COLUMN)) |
      (1u << (SQL_TOK_INTEGER_LITERAL - SQL_TOK_COMPNR_COLUMN)) | (1u << (SQL_TOK_REAL_LITERAL - SQL_TOK_COMPNR_COLUMN));
  const unsigned bit = static_cast<unsigned>(code - SQL_TOK_COMPNR_COLUMN);
  if (bit < 32 && ((kCarries >> bit) & 1u)) sql_yylval = sql_yytext;
  return code;
}
