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
enum : uint8_t { kLetter = 1, kDigit = 2, kUnderscore = 4, kBlank = 8 };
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
  }
};
constexpr Classes kClasses;
inline uint8_t cls(unsigned char b) { return kClasses.c[b]; }

// The escape byte of a multibyte character: three more bytes follow it.
constexpr unsigned char kEscape = 0x9B;

// Keywords by an open-addressed hash over their upper-case text.
constexpr int kMaxKeyword = 17;  // "CURRENT_TIMESTAMP"
constexpr int kSlots = 1024;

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

// The hash of a word as the identifier loop computes it on the way.
inline unsigned hash_step(unsigned h, unsigned char b) { return h * 33u + upper(b); }
inline unsigned hash_word(const unsigned char* p, int n) {
  unsigned h = 0;
  for (int i = 0; i < n; ++i) h = hash_step(h, p[i]);
  return h;
}

// Each slot keeps the keyword's full hash and length, so that a name that
// is no keyword is almost always turned away without comparing bytes.
struct KeywordTable {
  struct Slot {
    unsigned hash;
    int16_t keyword;  // -1: empty
    int16_t length;
  };
  Slot slot[kSlots];
  KeywordTable() {
    for (auto& s : slot) s = {0, -1, 0};
    for (int k = 0; k < static_cast<int>(sizeof(kKeywords) / sizeof(kKeywords[0])); ++k) {
      const auto* t = reinterpret_cast<const unsigned char*>(kKeywords[k].text);
      int n = static_cast<int>(std::strlen(kKeywords[k].text));
      unsigned full = hash_word(t, n);
      unsigned h = full & (kSlots - 1);
      while (slot[h].keyword >= 0) h = (h + 1) & (kSlots - 1);
      slot[h] = {full, static_cast<int16_t>(k), static_cast<int16_t>(n)};
    }
  }
  // The keyword of the n bytes at p with the hash hash_word(p, n), or 0.
  int find(const unsigned char* p, int n, unsigned hash) const {
    if (n > kMaxKeyword) return 0;
    for (unsigned h = hash & (kSlots - 1);; h = (h + 1) & (kSlots - 1)) {
      const Slot& s = slot[h];
      if (s.keyword < 0) return 0;
      if (s.hash != hash || s.length != n) continue;
      const char* t = kKeywords[s.keyword].text;
      int i = 0;
      while (i < n && upper(p[i]) == static_cast<unsigned char>(t[i])) ++i;
      if (i == n) return kKeywords[s.keyword].code;
    }
  }
};

bool same_upper(const unsigned char* p, const char* word, int n) {
  for (int i = 0; i < n; ++i)
    if (upper(p[i]) != static_cast<unsigned char>(word[i])) return false;
  return true;
}

struct Scanner {
  // A copy of the statement and a NUL, in a buffer kept between texts (16 KB
  // at first, grown to fit a longer text); the current token is terminated
  // in place, the byte it covers held aside until the next token.
  std::unique_ptr<unsigned char[]> text;
  size_t capacity = 0;
  bool active = false;  // a text is being scanned
  size_t at = 0;        // where the next token starts
  size_t held = 0;      // where the NUL over a byte stands
  unsigned char heldByte = 0;
  int line = 1;
  char empty[1] = {0};
  KeywordTable keywords;
};

Scanner gScanner;
inline Scanner& scanner() { return gScanner; }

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
  if (n + 1 > s.capacity) {
    size_t capacity = std::max<size_t>(n + 1, 16384);
    s.text.reset(new unsigned char[capacity]);
    s.capacity = capacity;
  }
  std::memcpy(s.text.get(), text, n + 1);
  s.held = 0;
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
  base[s.held] = s.heldByte;  // the byte under the last token's NUL
  size_t at = s.at;
  for (;;) {
    unsigned char b = base[at];
    if (cls(b) & kBlank) {
      ++at;
    } else if (b == '\n') {
      ++s.line;
      ++at;
    } else if (b == '|') {
      while (base[at] != 0 && base[at] != '\n') ++at;
    } else {
      break;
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
    // One pass over the name: its length, its first dot and its hash.
    unsigned h = upper(b);
    size_t firstDot = 0;
    for (;; ++n) {
      unsigned char c = p[n];
      if (cls(c) & kWord) {
      } else if (c == '.') {
        if (firstDot == 0) firstDot = n;
      } else {
        break;
      }
      h = hash_step(h, c);
    }
    if (firstDot != 0 && p[firstDot + 1] == '*') {
      n = firstDot + 2;  // «t1.*»: beats the identifier «t1.»
      code = SQL_TOK_TABLE_ALL_COLUMNS;
    } else if (p[n] == '$') {
      ++n;
      code = SQL_TOK_IDENTIFIER;
    } else if ((code = s.keywords.find(p, static_cast<int>(n), h)) != 0) {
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
  s.held = s.at;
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
