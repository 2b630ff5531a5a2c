// Expression compiler: scans the text of an expression into a token program
// (16-byte token records and a string area in one block) that the evaluator
// parses each time the expression is evaluated.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/num/al_number.h"
#include "general/lib/yy_1/yy_expr.h"
#include "general/lib/yy_1/yy_int.h"

namespace {

struct Keyword {
  const char* name;
  int32_t code;
};

// The keywords of the token table, sorted by strcmp for the binary search.
#define YY_KEYWORD_COUNT(name, code, keyword, text, kind) +(sizeof(keyword) > 1 ? 1 : 0)
constexpr size_t kKeywordCount = 0 YY_TOKENS(YY_KEYWORD_COUNT);
#undef YY_KEYWORD_COUNT

constexpr bool name_less(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

constexpr std::array<Keyword, kKeywordCount> kKeywords = [] {
  std::array<Keyword, kKeywordCount> k{};
  size_t n = 0;
#define YY_KEYWORD(name, code, keyword, text, kind) \
  if (sizeof(keyword) > 1) k[n++] = Keyword{keyword, YY_TOK_##name};
  YY_TOKENS(YY_KEYWORD)
#undef YY_KEYWORD
  std::sort(k.begin(), k.end(), [](const Keyword& x, const Keyword& y) { return name_less(x.name, y.name); });
  return k;
}();

// The buffers follow the text's length (L = length + 2: L token records and
// 8 L bytes of strings) but never grow past these bounds: a longer program
// is refused with the overflow messages instead of taking unbounded memory.
constexpr size_t kMaxTokens = 65536;
constexpr size_t kMaxStringBytes = 2 * 1024 * 1024;

// A token that no grammar rule takes: it ends a program that overflowed, so
// that evaluating it reports a syntax error rather than a partial value.
constexpr int32_t kRefusedToken = 1;

YyFreeFunc free_func = std::free;
bool debug_loaded = false;
uint32_t debug_level = 0;

int32_t keyword_code(const char* name) {
  const Keyword* first = kKeywords.data();
  const Keyword* last = first + kKeywords.size();
  const Keyword* k =
      std::lower_bound(first, last, name, [](const Keyword& kw, const char* n) { return std::strcmp(kw.name, n) < 0; });
  if (k != last && std::strcmp(k->name, name) == 0) return k->code;
  return 0;
}

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes of the name character at p (Latin-1 letters 192-255 except 215 and
// 247, and every 4-byte character), or 0.
int name_char_len(const unsigned char* p) {
  if (*p >= 192 && *p != 215 && *p != 247) return 1;
  if (yy::char_len(p) == 4) return 4;
  return 0;
}

int name_start_len(const unsigned char* p) {
  if (is_letter(*p) || *p == '_') return 1;
  return name_char_len(p);
}

int name_part_len(const unsigned char* p) {
  if (is_letter(*p) || is_digit(*p) || *p == '_' || *p == '.' || *p == '$') return 1;
  return name_char_len(p);
}

class Compiler {
 public:
  Compiler(const char* text, size_t length) : p_(reinterpret_cast<const unsigned char*>(text)) {
    size_t l = length + 2;
    max_tokens_ = std::min(l, kMaxTokens);
    string_size_ = std::min(l * 8, kMaxStringBytes);
    tokens_ = static_cast<YyToken*>(std::calloc(max_tokens_, sizeof(YyToken)));
    strings_ = static_cast<char*>(std::malloc(string_size_));
  }
  ~Compiler() {
    std::free(tokens_);
    std::free(strings_);
  }
  bool ok() const { return tokens_ != nullptr && strings_ != nullptr; }

  void run();
  YyHandle finish(YyAllocFunc alloc);
  size_t count() const { return ntokens_; }

 private:
  bool add_token(int32_t code);
  // Offset of a copy of [s, s + n) with a terminator in the string area, or
  // -1 after the overflow message.
  long add_string(const char* s, size_t n);
  void refuse(const char* message);
  void scan_number();
  void scan_name();
  void scan_string();
  void scan_operator();

  const unsigned char* p_;
  YyToken* tokens_ = nullptr;
  size_t max_tokens_ = 0;
  size_t ntokens_ = 0;
  char* strings_ = nullptr;
  size_t string_size_ = 0;
  size_t string_used_ = 0;
  bool stop_ = false;
};

void Compiler::refuse(const char* message) {
  yy_message("%s", message);
  expr_err = -1;
  stop_ = true;
  // The last record is always free for the refusal (see add_token).
  tokens_[ntokens_].code = kRefusedToken;
  tokens_[ntokens_].value.integer = 0;
  ntokens_++;
}

bool Compiler::add_token(int32_t code) {
  // One record stays free for the refusal and one for the end.
  if (ntokens_ + 2 >= max_tokens_) {
    refuse("Overflow of expression compilation token buffer");
    return false;
  }
  tokens_[ntokens_].code = code;
  tokens_[ntokens_].unused = 0;
  tokens_[ntokens_].value.real = 0;
  ntokens_++;
  return true;
}

long Compiler::add_string(const char* s, size_t n) {
  if (n + 1 > string_size_ - string_used_) {
    // The token of this string is already stored: it is taken back first.
    ntokens_--;
    refuse("Overflow of expression compilation save buffer");
    return -1;
  }
  long offset = static_cast<long>(string_used_);
  std::memcpy(strings_ + string_used_, s, n);
  strings_[string_used_ + n] = '\0';
  string_used_ += n + 1;
  return offset;
}

void Compiler::run() {
  while (!stop_) {
    while (*p_ == ' ' || *p_ == '\t') p_++;
    if (*p_ == '\0') break;
    if (is_digit(*p_) || (*p_ == '.' && is_digit(p_[1])))
      scan_number();
    else if (name_start_len(p_) > 0)
      scan_name();
    else if (*p_ == '"')
      scan_string();
    else
      scan_operator();
  }
  tokens_[ntokens_].code = YY_TOK_END;
  tokens_[ntokens_].value.real = 0;
}

// [digits] [. digits [e|E [+|-] digits]]; an exponent without digits is not
// part of the constant, which then ends before its '.'.
void Compiler::scan_number() {
  const unsigned char* start = p_;
  const unsigned char* q = p_;
  while (is_digit(*q)) q++;
  const unsigned char* int_end = q;
  bool real = false;
  if (*q == '.' && is_digit(q[1])) {
    q++;
    while (is_digit(*q)) q++;
    real = true;
    if (*q == 'e' || *q == 'E') {
      const unsigned char* e = q + 1;
      if (*e == '+' || *e == '-') e++;
      if (is_digit(*e)) {
        while (is_digit(*e)) e++;
        q = e;
      } else {
        q = int_end;
        real = false;
      }
    }
  }
  if (q == start) {
    // ".5e": nothing is left of the constant; the '.' stands for itself.
    p_++;
    add_token('.');
    return;
  }
  p_ = q;
  std::string digits(reinterpret_cast<const char*>(start), static_cast<size_t>(q - start));
  double value = kelo_atof(digits.c_str());
  if (!real && value <= 2147483647.0) {
    if (add_token(YY_TOK_INTEGER)) tokens_[ntokens_ - 1].value.integer = yy::yy_atol(digits.c_str());
  } else {
    if (add_token(YY_TOK_REAL)) tokens_[ntokens_ - 1].value.real = value;
  }
}

void Compiler::scan_name() {
  const unsigned char* start = p_;
  p_ += name_start_len(p_);
  for (int n; (n = name_part_len(p_)) > 0;) p_ += n;
  if (!add_token(YY_TOK_NAME)) return;
  long offset = add_string(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start));
  if (offset < 0) return;
  char* name = strings_ + offset;
  yy::name_tolower(name);
  int32_t code = keyword_code(name);
  if (code != 0) {
    // A keyword keeps no text.
    string_used_ = static_cast<size_t>(offset);
    tokens_[ntokens_ - 1].code = code;
    return;
  }
  tokens_[ntokens_ - 1].value.integer = static_cast<int32_t>(offset);
}

// "..." with "" standing for one quote; an unterminated string ends the
// program. A string right after `in` or a pattern is a pattern itself.
void Compiler::scan_string() {
  p_++;
  std::string text;
  bool terminated = false;
  while (*p_ != '\0') {
    if (*p_ == '"') {
      if (p_[1] == '"') {
        text.push_back('"');
        p_ += 2;
        continue;
      }
      p_++;
      terminated = true;
      break;
    }
    text.push_back(static_cast<char>(*p_++));
  }
  int32_t previous = ntokens_ > 0 ? tokens_[ntokens_ - 1].code : YY_TOK_END;
  if (!add_token(YY_TOK_STRING)) return;
  long offset = add_string(text.data(), text.size());
  if (offset < 0) return;
  tokens_[ntokens_ - 1].value.integer = static_cast<int32_t>(offset);
  if (previous == YY_TOK_IN || previous == YY_TOK_REGEX) {
    char* compiled = strings_ + string_used_;
    char* end = yy_expr_compile_low_level(strings_ + offset, compiled, strings_ + string_size_, '\0');
    if (end != nullptr) {
      tokens_[ntokens_ - 1].code = YY_TOK_REGEX;
      tokens_[ntokens_ - 1].value.integer = static_cast<int32_t>(compiled - strings_);
      string_used_ = static_cast<size_t>(end - strings_);
    }
  }
  if (!terminated) stop_ = true;
}

void Compiler::scan_operator() {
  unsigned char c = *p_++;
  unsigned char next = *p_;
  int32_t code;
  switch (c) {
    case ':': code = next == '=' ? (p_++, YY_TOK_ASSIGN) : YY_TOK_COLON; break;
    case '<': code = next == '>' ? (p_++, YY_TOK_NE) : next == '=' ? (p_++, YY_TOK_LE) : YY_TOK_LT; break;
    case '>': code = next == '<' ? (p_++, YY_TOK_NE) : next == '=' ? (p_++, YY_TOK_GE) : YY_TOK_GT; break;
    case '=': code = next == '<' ? (p_++, YY_TOK_LE) : next == '>' ? (p_++, YY_TOK_GE) : YY_TOK_EQ; break;
    case '$': code = next == '$' ? (p_++, static_cast<int32_t>(YY_TOK_DOLLAR)) : static_cast<int32_t>(c); break;
    case ',': code = YY_TOK_COMMA; break;
    case '(': code = YY_TOK_LPAREN; break;
    case ')': code = YY_TOK_RPAREN; break;
    case '[': code = YY_TOK_LBRACKET; break;
    case ']': code = YY_TOK_RBRACKET; break;
    case ';': code = YY_TOK_SEMICOLON; break;
    case '?': code = YY_TOK_QUESTION; break;
    case '+': code = YY_TOK_PLUS; break;
    case '-': code = YY_TOK_MINUS; break;
    case '&': code = YY_TOK_CONCAT; break;
    case '*': code = YY_TOK_MUL; break;
    case '/': code = YY_TOK_DIV; break;
    case '\\': code = YY_TOK_REM; break;
    case '^': code = YY_TOK_POWER; break;
    default: code = c; break;  // stands for itself
  }
  add_token(code);
}

YyHandle Compiler::finish(YyAllocFunc alloc) {
  if (ntokens_ == 0) return YY_ALWAYS_FALSE;
  if (ntokens_ == 1 && tokens_[0].code == YY_TOK_INTEGER) {
    if (tokens_[0].value.integer == 1) return YY_ALWAYS_TRUE;
    if (tokens_[0].value.integer == 0) return YY_ALWAYS_FALSE;
  }
  size_t token_bytes = (ntokens_ + 1) * sizeof(YyToken);
  size_t size = token_bytes + string_used_ + 2;
  void* block = (alloc != nullptr ? alloc : std::malloc)(size);
  if (block == nullptr) {
    yy_message("Overflow of expression compilation token buffer");
    expr_err = -1;
    return YY_NO_EXPRESSION;
  }
  YyToken* tokens = static_cast<YyToken*>(block);
  char* strings = static_cast<char*>(block) + token_bytes;
  std::memcpy(tokens, tokens_, token_bytes);
  std::memcpy(strings, strings_, string_used_);
  strings[string_used_] = '\0';
  strings[string_used_ + 1] = '\0';
  for (size_t i = 0; i < ntokens_; i++) {
    int32_t code = tokens[i].code;
    if (code == YY_TOK_STRING || code == YY_TOK_NAME || code == YY_TOK_REGEX)
      tokens[i].value.text = strings + tokens_[i].value.integer;
  }
  return reinterpret_cast<YyHandle>(block);
}

}  // namespace

YyHandle yy_expr_compile(const char* text, YyAllocFunc alloc) {
  if (text == nullptr) text = "";
  size_t length = std::strlen(text);
  yy_reset_binary_length();
  bool trace = (yy_get_debug_level() & yy::kDebugExpr) != 0;
  if (trace) std::fprintf(stderr, "YY: before compile: expr_len = %d expr = '%s'\n", static_cast<int>(length), text);
  Compiler compiler(text, length);
  if (!compiler.ok()) {
    yy_message("Overflow of expression compilation token buffer");
    expr_err = -1;
    return YY_NO_EXPRESSION;
  }
  compiler.run();
  if (trace) std::fprintf(stderr, "YY: after  compile: nr of tokens %d\n", static_cast<int>(compiler.count()));
  return compiler.finish(alloc);
}

void yy_free_express(YyHandle handle) {
  yy_reset_binary_length();
  if (handle == YY_NO_EXPRESSION || handle == YY_ALWAYS_FALSE || handle == YY_ALWAYS_TRUE) return;
  free_func(reinterpret_cast<void*>(handle));
}

YyFreeFunc yy_set_free_func(YyFreeFunc func) {
  YyFreeFunc previous = free_func;
  free_func = func != nullptr ? func : std::free;
  return previous;
}

void yy_set_debug_level(uint32_t level) {
  debug_level = level;
  debug_loaded = true;
}

uint32_t yy_get_debug_level() {
  if (!debug_loaded) {
    const char* value = getvar("DEBUG_LEVEL");
    debug_level = value != nullptr ? static_cast<uint32_t>(std::strtoul(value, nullptr, 8)) : 0;
    debug_loaded = true;
  }
  return debug_level;
}

YyHandle yy_formula_compile(const char* text, YyAllocFunc alloc) {
  if (text == nullptr) return YY_NO_EXPRESSION;
  return yy_expr_compile(text, alloc);
}
