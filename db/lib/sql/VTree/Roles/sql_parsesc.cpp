// The role condition language: its scanner (hand-written, longest match,
// AND and OR the only keywords), the grammar's actions and SQLParseSC.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/VTree/Roles/sql_parsesc_int.h"
#include "db/lib/sql/VTree/Roles/sql_roles.h"
#include "db/lib/sql/VTree/Roles/sql_parsesc_gram.h"

namespace {

// Turns the text of one role condition into a tree of SQLVTSC nodes. SQLParseSC loads the text
// into the scanner and runs the parser, which draws tokens from sql_scyylex and calls the sql_sc
// actions. The actions keep operands on two stacks: a comparison turns two expressions into one
// condition, and Finish takes the last condition as the result. Scanner and parse state are single
// static objects, so one parse must end before the next begins. Errors are recorded rather than
// thrown inside the actions, and SQLParseSC raises the first one once the parser has returned.
constexpr int32_t kNative = 217;

// ---- Scanner ------------------------------------------------------------------

struct ScScanner {
  std::string text;
  // Offset of the first byte not yet scanned. At the end it stays on the terminator, so further
  // calls of sql_scyylex give 0 again.
  size_t at = 0;
  int line = 1;
  // Texts of this text's tokens: each stays valid for the whole parse.
  std::deque<std::string> tokens;
  // Points into tokens, or is empty before the first token and at the end of the text;
  // sql_scyyerror chooses its message by that.
  const char* current = "";
};

ScScanner& scanner() {
  static ScScanner s;
  return s;
}

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_word(unsigned char c) { return is_letter(c) || is_digit(c) || c == '_'; }

// Gives 0 unless a digit follows the e and its optional sign. For 1.5e-3 the result is 3; for
// 1.5em it is 0, so the number ends at 1.5 and em becomes the next token.
size_t exponent_length(const char* p) {
  if (p[0] != 'e' && p[0] != 'E') return 0;
  size_t n = 1;
  if (p[n] == '+' || p[n] == '-') ++n;
  if (!is_digit(static_cast<unsigned char>(p[n]))) return 0;
  while (is_digit(static_cast<unsigned char>(p[n]))) ++n;
  return n;
}

// Gives 0 when no closing quote comes before the line or the text ends. Each quote that could
// close the string is remembered in accepted, and a doubled one lets the scan go on: 'ab''cd'
// gives 8, but without its last quote the scan falls back to 4, the token 'ab'.
size_t string_length(const char* p) {
  const char q = p[0];
  size_t accepted = 0;
  for (size_t i = 1;;) {
    if (p[i] == q) {
      accepted = i + 1;
      if (p[i + 1] != q) return accepted;
      // Both bytes skipped are quotes, so i lands at most on the terminator and never beyond it.
      i += 2;
    } else if (p[i] == 0 || p[i] == '\n') {
      return accepted;
    } else {
      ++i;
    }
  }
}

// ---- The parse's stacks ---------------------------------------------------------

struct ParseState {
  SQLVTTable* table = nullptr;
  std::vector<SQLVTSCCondPtr> conditions;
  std::vector<SQLVTSCExprPtr> expressions;
  SQLVTSCCondPtr result;
  bool accepted = false;
  // The first error of the parse, raised when the parser has returned.
  bool failed = false;
  std::string state;
  std::string message;
};

ParseState& parse() {
  static ParseState p;
  return p;
}

// The stack must not be empty, so an action may run only after its operands were pushed.
SQLVTSCExprPtr pop_expression() {
  auto& v = parse().expressions;
  SQLVTSCExprPtr e = std::move(v.back());
  v.pop_back();
  return e;
}

SQLVTSCCondPtr pop_condition() {
  auto& v = parse().conditions;
  SQLVTSCCondPtr c = std::move(v.back());
  v.pop_back();
  return c;
}

// Records the parse's first error; false, for the action to abort with.
bool fail(const char* state, const std::string& message) {
  ParseState& p = parse();
  // Later errors are dropped, so the message names the first cause.
  if (!p.failed) {
    p.failed = true;
    p.state = state;
    p.message = message;
  }
  return false;
}

}  // namespace

// Must run before the first sql_scyylex of a parse. It frees the previous text's tokens, so
// pointers obtained from sql_scyyGetToken earlier are no longer valid. A null text counts as
// empty.
void sql_scyySetLexBuffer(const char* text) {
  ScScanner& s = scanner();
  s.text = text ? text : "";
  s.at = 0;
  s.line = 1;
  s.tokens.clear();
  s.current = "";
}

int sql_scyywrap() { return 1; }

const char* sql_scyyGetToken() { return scanner().current; }

// Skips blanks, tabs and newlines, picks the kind of token by its first byte and then measures its
// length n. The defaults describe a one-byte token whose code is the byte itself, so each branch
// sets only what differs.
int sql_scyylex() {
  ScScanner& s = scanner();
  const char* base = s.text.c_str();
  size_t at = s.at;
  for (;; ++at) {
    if (base[at] == ' ' || base[at] == '\t') continue;
    if (base[at] == '\n') {
      ++s.line;
      continue;
    }
    break;
  }
  const char* p = base + at;
  const auto b = static_cast<unsigned char>(p[0]);
  if (b == 0) {
    s.at = at;
    s.current = "";
    return 0;
  }
  size_t n = 1;
  int code = b;
  bool carries = false;
  if (is_letter(b) || b == '_') {
    while (is_word(static_cast<unsigned char>(p[n])) || p[n] == '.') ++n;
    if (p[n] == '$') ++n;
    // The length test makes only the whole word a keyword: "and" matches, while "ANDY" has n = 4
    // and is an identifier.
    if (n == 3 && strncasecmp(p, "AND", 3) == 0) {
      code = AND;
    } else if (n == 2 && strncasecmp(p, "OR", 2) == 0) {
      code = OR;
    } else {
      code = IDENTIFIER;
      carries = true;
    }
  } else if (is_digit(b) || (b == '.' && is_digit(static_cast<unsigned char>(p[1])))) {
    code = INTEGER_LITERAL;
    // Counting restarts at zero because a number may begin with its point: for .5 no digit is
    // counted first, the point makes n 1 and the 5 makes it 2. An exponent is looked for only
    // after a point.
    n = 0;
    while (is_digit(static_cast<unsigned char>(p[n]))) ++n;
    if (p[n] == '.') {
      ++n;
      while (is_digit(static_cast<unsigned char>(p[n]))) ++n;
      n += exponent_length(p + n);
      code = REAL_LITERAL;
    }
    carries = true;
  } else {
    switch (b) {
      case '"':
      case '\'':
        // A quote that opens no complete string stays a one-byte token with its own code.
        if (size_t len = string_length(p)) {
          n = len;
          code = STRING_LITERAL;
          carries = true;
        }
        break;
      case '&': code = CONCAT; break;
      case '*': code = STAR; break;
      case '\\': code = MODULO; break;
      case '=': code = EQ; break;
      case '(': code = LPAREN; break;
      case ')': code = RPAREN; break;
      case '-': code = MINUS; break;
      case '+': code = PLUS; break;
      case '/': code = SLASH; break;
      case '>':
        code = GT;
        if (p[1] == '=') n = 2, code = GE;
        break;
      case '<':
        code = LT;
        if (p[1] == '=') n = 2, code = LE;
        else if (p[1] == '>') n = 2, code = NE;
        break;
      case '!':
        if (p[1] == '=') n = 2, code = NE;
        break;
      default:
        break;  // any other byte is its own token
    }
  }
  // Adding to the end of a deque leaves the existing strings in place, so text pointers already
  // handed to the parser survive. A vector could move them when it grows.
  s.tokens.emplace_back(p, n);
  s.current = s.tokens.back().c_str();
  if (carries) sql_scyylval.text = s.current;
  s.at = at + n;
  return code;
}

void sql_scyyerror(const char*) {
  const char* token = sql_scyyGetToken();
  if (*token)
    fail("QR000", std::string("Unexpected token '") + token + "'");
  else
    fail("QR000", "Unexpected end of condition");
}

// ---- Actions ------------------------------------------------------------------

namespace sql_sc {

void Start() { parse().result.reset(); }

void Finish() {
  parse().result = pop_condition();
  parse().accepted = true;
}

// The right operand was pushed last, so it comes off first.
void Boolean(bool conjunction) {
  SQLVTSCCondPtr right = pop_condition();
  SQLVTSCCondPtr left = pop_condition();
  if (conjunction)
    parse().conditions.push_back(std::make_unique<SQLVTSCAnd>(std::move(left), std::move(right)));
  else
    parse().conditions.push_back(std::make_unique<SQLVTSCOr>(std::move(left), std::move(right)));
}

// Takes two expressions off one stack and puts one condition on the other. The number in op is
// only cast, so it must already be a value of SQLRSSCCompOperator.
void Comparison(int op) {
  auto right = std::make_unique<SQLVTSCGenericRowValueConstr>(pop_expression());
  auto left = std::make_unique<SQLVTSCGenericRowValueConstr>(pop_expression());
  parse().conditions.push_back(
      std::make_unique<SQLVTSCComparison>(std::move(left), static_cast<SQLRSSCCompOperator>(op), std::move(right)));
}

// For 7 - 2 the stack holds 7 below 2; popping in the other order would build 2 - 7. An op outside
// the five cases builds a concatenation.
void Dyadic(char op) {
  SQLVTSCExprPtr right = pop_expression();
  SQLVTSCExprPtr left = pop_expression();
  SQLVTSCExprPtr e;
  switch (op) {
    case '+': e = std::make_unique<SQLVTSCAdd>(std::move(left), std::move(right)); break;
    case '-': e = std::make_unique<SQLVTSCSubtract>(std::move(left), std::move(right)); break;
    case '*': e = std::make_unique<SQLVTSCMultiply>(std::move(left), std::move(right)); break;
    case '/': e = std::make_unique<SQLVTSCDivide>(std::move(left), std::move(right)); break;
    case '\\': e = std::make_unique<SQLVTSCModulo>(std::move(left), std::move(right)); break;
    default: e = std::make_unique<SQLVTSCConcatenate>(std::move(left), std::move(right)); break;
  }
  parse().expressions.push_back(std::move(e));
}

// Relies on the table that SQLParseSC stored before parsing. A negative id means that its schema
// lacks the name.
bool Column(const char* name) {
  SQLVTTable* table = parse().table;
  int id = table->GetSchema()->GetColumnId(name);
  if (id < 0) return fail("QR002", std::string("Table ") + table->GetName() + " has no column '" + name + "'");
  parse().expressions.push_back(std::make_unique<SQLVTSCColumnRef>(0, id));
  return true;
}

// The range is tested before the sign is applied, so 2147483647 is the largest magnitude accepted
// with either sign and the negation cannot overflow.
bool Integer(const char* text, int negate) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (errno == ERANGE || v > INT32_MAX)
    return fail("QR001", std::string("Integer literal ") + text + " is out of range");
  auto value = static_cast<int32_t>(v);
  parse().expressions.push_back(std::make_unique<SQLVTSCIntegerConst>(negate ? -value : value));
  return true;
}

bool Real(const char* text, int negate) {
  // A successful strtod leaves errno alone, so an old ERANGE would reject a good literal.
  errno = 0;
  double v = std::strtod(text, nullptr);
  if (errno == ERANGE) return fail("QR001", std::string("Real literal ") + text + " is out of range");
  parse().expressions.push_back(std::make_unique<SQLVTSCRealConst>(negate ? -v : v));
  return true;
}

void String(const char* literal) {
  // The text between the delimiters, a doubled delimiter taken once; sized
  // to the literal, however long.
  const char q = literal[0];
  size_t n = std::strlen(literal);
  std::string text;
  text.reserve(n);
  for (size_t i = 1; i + 1 < n; ++i) {
    // A delimiter inside the literal is doubled, so skipping the first keeps the second: 'it''s'
    // has n = 7 and gives it's. The loop bound leaves out the closing delimiter.
    if (literal[i] == q) ++i;
    text.push_back(literal[i]);
  }
  parse().expressions.push_back(std::make_unique<SQLVTSCStringConst>(
      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(text.size()),
      SQLVTSCStringConst::NoConversion));
}

}  // namespace sql_sc

int sql_scyyparse();

SQLVTSCCondPtr SQLParseSC(const char* text, SQLVTTable* table) {
  sql_scyySetLexBuffer(text);
  ParseState& p = parse();
  p = ParseState();
  p.table = table;
  // The destructor runs after the return value or the exception has been built, so both may still
  // take their contents from p.
  struct Clear {
    ~Clear() { parse() = ParseState(); }
  } clear;  // whatever is left on the stacks goes, on every path
  int rc = sql_scyyparse();
  if (p.failed) throw SQLException(p.state.c_str(), kNative, SQLString(p.message.c_str()));
  if (rc != 0 || !p.accepted) return nullptr;
  return std::move(p.result);
}
