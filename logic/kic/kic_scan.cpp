// Source scanner: the input stack, the character rules (continued lines,
// comments, multibyte characters), tokens, and the directives "#include",
// "#if" and its family, "#pragma", "#define" and "#undef".
#include "logic/kic/kic_scan.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/yy_1/yy_expr.h"
#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_macro.h"
#include "logic/kic/kic_scan_int.h"
#include "logic/kic/kic_symbol.h"

namespace {

// Counts files and macro expansions together, so it is also what stops endless macro recursion.
constexpr int MAX_INPUTS = 100;
constexpr int MAX_CONDITIONAL = 49;  // open #if levels

// One input being read, either a source file or a macro expansion. Put-back bytes are read before
// the rest of the text.
struct Frame {
  std::string text;  // files: a newline, then the file's bytes
  size_t pos = 0;
  std::vector<int> pushback;  // bytes put back, last first
  bool is_file = false;
  kic_symbol* source = nullptr;  // files: the file symbol
  const char* macro = nullptr;   // expansions: the macro's name
  // Starts at 0; the newline placed in front of a file's bytes raises it to 1 before the first
  // real byte is read.
  int line = 0;
  bool line_info = true;
  int mark = 0;
  bool ended = false;  // expansions: the closing blank was given
};

// One open #if. any_taken makes sure that at most one branch of the group is read.
struct Level {
  bool taken;      // the current branch is taken
  bool any_taken;  // a branch was taken already (or the level is inside a skipped one)
  bool else_seen;
  int line;  // of the #if
};

// The innermost input is at the back, and reading takes place there.
std::vector<Frame> frames;
// Not tied to a frame: an #if left open in an included file stays open behind it, and
// scanner_end_checks reports what remains.
std::vector<Level> levels;
// True until something other than blanks is met on a line. It decides whether "#" begins a
// directive and whether a name or number may be a label.
bool at_line_start = true;
bool label_mode = false;
kic_symbol* cur_symbol = nullptr;
std::string token_text;
// The previous token, which check_long needs to see a minus sign in front of a number.
int32_t last_kind = 0;
std::string last_text;
// -1 when nothing was read ahead. The symbol and text beside it count only while the kind is set,
// and scan_token delivers them first.
int32_t pending_kind = -1;  // a token read ahead by a capture
kic_symbol* pending_symbol = nullptr;
std::string pending_text;

// Operator symbols; they stay outside the hash table.
struct Operator {
  const char* name;
  int32_t kind;
};
const Operator operator_table[] = {
    {"?", KIC_QUESTION}, {":", KIC_COLON},    {"{", KIC_LBRACE},     {"}", KIC_RBRACE},    {"(", KIC_LPAREN},
    {")", KIC_RPAREN},   {"[", KIC_LBRACKET}, {"]", KIC_RBRACKET},   {";", KIC_SEMICOLON}, {",", KIC_COMMA},
    {"=", KIC_EQ},       {"<>", KIC_RELOP},   {">=", KIC_RELOP},     {"<=", KIC_RELOP},    {">", KIC_RELOP},
    {"<", KIC_RELOP},    {"+", KIC_ADDOP},    {"-", KIC_ADDOP},      {"&", KIC_CONCAT},    {"*", KIC_MULOP},
    {"/", KIC_MULOP},    {"\\", KIC_MULOP},   {"...", KIC_ELLIPSIS},
};
constexpr int OPERATOR_COUNT = sizeof operator_table / sizeof operator_table[0];
// Filled on first use by operator_symbol; being static, their addresses stay valid for the whole
// run.
kic_symbol operator_symbols[OPERATOR_COUNT];

kic_symbol* operator_symbol(const char* name) {
  for (int i = 0; i < OPERATOR_COUNT; ++i) {
    if (std::strcmp(operator_table[i].name, name) == 0) {
      kic_symbol& s = operator_symbols[i];
      s.name = operator_table[i].name;
      s.kind = operator_table[i].kind;
      return &s;
    }
  }
  return nullptr;
}

Frame* file_frame() {
  for (size_t i = frames.size(); i-- > 0;)
    if (frames[i].is_file) return &frames[i];
  return nullptr;
}

// Diagnostics report the innermost file's name and line, and the macro
// whose expansion is being read.
void sync_state() {
  Frame* f = file_frame();
  // Keeps the previous name when no file is open, so late diagnostics still have one.
  kic_state.source_name = f && f->source ? f->source->name : kic_state.source_name;
  if (f) kic_state.line = f->line;
  kic_state.macro_name = !frames.empty() && !frames.back().is_file ? frames.back().macro : nullptr;
}

void push_frame(Frame frame) {
  if (static_cast<int>(frames.size()) >= MAX_INPUTS) report_fatal("Macro recursion / Preprocessor stack overflow");
  frames.push_back(std::move(frame));
  sync_state();
}

void pop_frame() {
  frames.pop_back();
  sync_state();
}

// A single skipped level anywhere in the nesting is enough to skip the text.
bool active() {
  for (const Level& l : levels)
    if (!l.taken) return false;
  return true;
}

// Skips the rest of the physical line, leaving its newline unread.
void skip_to_line_end() {
  int c;
  while ((c = scan_raw_getc()) != '\n' && c != KIC_END) {
  }
  // Putting the newline back also takes the line count back, and lets the main loop see the start
  // of the next line.
  if (c == '\n') scan_raw_ungetc(c);
}

// The text behind a directive word, with leading blanks removed.
std::string directive_rest() {
  std::string rest = scan_logical_line();
  size_t b = rest.find_first_not_of(" \t\r");
  return b == std::string::npos ? std::string() : rest.substr(b);
}

std::string first_word(const std::string& text) {
  size_t e = text.find_first_of(" \t\r");
  // Without a blank e is npos, and substr then returns the whole text.
  return text.substr(0, e);
}

// ---- #if expressions -----------------------------------------------------------

std::string if_value_text;
bool if_assignment = false;

// Supplies the value of a name in an #if expression. An undefined name gives 0, a macro whose
// whole text is a decimal number in the long range gives that number, and other text is passed as
// a string. So "12" is a number, while "12a" and "3000000000" are strings.
void if_get(YyValue* result, const YyValue* name) {
  result->type = YY_INTEGER;
  result->integer = 0;
  kic_symbol* m = name && name->string ? find_macro(name->string) : nullptr;
  const std::string* text = macro_text(m);
  if (!text) return;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text->c_str(), &end, 10);
  if (!text->empty() && end && *end == '\0' && errno == 0 && v >= INT32_MIN && v <= INT32_MAX) {
    result->integer = static_cast<int32_t>(v);
    return;
  }
  // The result points into this static buffer, so the text stays valid until the next string value
  // replaces it.
  if_value_text = *text;
  result->type = YY_STRING;
  result->string = if_value_text.data();
}

// Assigns nothing and only records the attempt, which evaluate_condition turns into an error and a
// false result.
void if_assign(const YyValue*, const YyValue*) { if_assignment = true; }

void if_message(const char* text) { report_error("%s", text); }

bool evaluate_condition(const std::string& expression) {
  // The expression library keeps one set of callbacks, so the current ones are saved, replaced for
  // this evaluation and put back before returning.
  YyAssignFunc saved_assign = nullptr;
  YyGetFunc saved_get = nullptr;
  yy_get_setid_getid(&saved_assign, &saved_get);
  yy_set_setid_getid(if_assign, if_get, nullptr, nullptr);
  YyMessageFunc saved_message = yy_set_message_func(if_message);
  if_assignment = false;
  YyHandle program = yy_expr_compile(expression.c_str(), nullptr);
  int32_t value = yy_l_express(program, 0);
  yy_free_express(program);
  yy_set_message_func(saved_message);
  yy_set_setid_getid(saved_assign, saved_get, nullptr, nullptr);
  if (if_assignment) {
    report_error("Assingment not possible in #if");
    return false;
  }
  return value != 0;
}

// ---- Conditional directives --------------------------------------------------------

bool is_conditional(const std::string& word) {
  return word == "if" || word == "ifdef" || word == "ifndef" || word == "elif" || word == "else" || word == "endif";
}

void conditional(const std::string& word) {
  // The rest of the line is read first, so it is consumed on every path below, including the error
  // returns.
  std::string rest = directive_rest();
  std::string directive = "#" + word;
  if (word == "if" || word == "ifdef" || word == "ifndef") {
    if (static_cast<int>(levels.size()) >= MAX_CONDITIONAL) report_fatal("Nesting of conditional #if.. too deep");
    // Must be computed before the push: the new level starts as not taken, and active() would then
    // be false in every case.
    bool outer = active();
    // Inside a skipped branch any_taken starts out true, so no #elif or #else of this group can be
    // taken either.
    levels.push_back(Level{false, !outer, false, kic_state.line});
    if (!outer) return;
    // The level stays open with nothing taken, so the matching #endif still fits and an #else
    // branch will be read.
    if (rest.empty()) {
      report_error("%s: Missing argument after '%s'", directive.c_str(), directive.c_str());
      return;
    }
    bool value;
    if (word == "if") {
      value = evaluate_condition(rest);
    } else {
      std::string name = first_word(rest);
      // Scanned names are folded to lower case, so the name tested here is folded the same way
      // before the lookup.
      for (char& c : name) {
        int f = kic_name_char(static_cast<unsigned char>(c));
        if (f) c = static_cast<char>(f);
      }
      // A defined name makes the first comparison true; #ifdef wants true and #ifndef wants false.
      value = (find_macro(name.c_str()) != nullptr) == (word == "ifdef");
    }
    levels.back().taken = value;
    levels.back().any_taken = value;
    return;
  }
  if (levels.empty()) {
    report_error("%s: Not in conditional #if.. block", directive.c_str());
    return;
  }
  Level& top = levels.back();
  if (word == "elif") {
    if (top.else_seen) {
      report_error("#elif: Not allowed in #else block");
      top.taken = false;
      return;
    }
    // Once a branch was taken, the condition is not evaluated at all, so errors in it go
    // unreported.
    if (top.any_taken) {
      top.taken = false;
      return;
    }
    if (rest.empty()) {
      report_error("%s: Missing argument after '%s'", directive.c_str(), directive.c_str());
      return;
    }
    top.taken = evaluate_condition(rest);
    top.any_taken = top.taken;
  } else if (word == "else") {
    top.else_seen = true;
    // Read before any_taken is set: after "#if 0" the #else branch is taken, after "#if 1" it is
    // not.
    top.taken = !top.any_taken;
    top.any_taken = true;
  } else {
    levels.pop_back();
  }
}

// Skips lines of branches not taken, looking only at directives that begin
// a line, until a branch is taken again or the input ends.
void skip_branches() {
  while (!active()) {
    int c = scan_getc(false);
    if (c == KIC_END) return;
    // Characters behind the first nonblank one of a line are passed over, so "#" counts only at
    // the start.
    if (c != '\n' && !at_line_start) {
      continue;
    }
    if (c == '\n') {
      at_line_start = true;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    at_line_start = false;
    if (c != '#') continue;
    int p = scan_peek_nonblank();
    std::string word = kic_name_start(p) ? scan_name(scan_raw_getc()) : std::string();
    // Other directives in skipped text, such as #define or #include, have no effect. Nested #if
    // lines are still counted, so that their #endif does not close the outer level.
    if (is_conditional(word)) conditional(word);
  }
}

// ---- #include and #pragma -------------------------------------------------------------

void include_directive() {
  int c = scan_peek_nonblank();
  if (c == '(') {
    report_error("#include (file) not expected, use \"file\" or <file>");
    int d;
    while ((d = scan_raw_getc()) != ')' && d != '\n' && d != KIC_END) {
    }
    if (d == '\n') scan_raw_ungetc(d);
    skip_to_line_end();
    return;
  }
  if (c != '"' && c != '<') {
    report_error("#include: Filename not specified");
    skip_to_line_end();
    return;
  }
  // The opening delimiter was only peeked at and is consumed here.
  scan_raw_getc();
  int close = c == '"' ? '"' : '>';
  std::string name;
  int d;
  while ((d = scan_raw_getc()) != close && d != '\n' && d != KIC_END) name += static_cast<char>(d);
  if (d != close) {
    if (d == '\n') scan_raw_ungetc(d);
    report_error("#include: Missing '%c'", close);
    return;
  }
  // Must happen before push_source, because reading then continues in the new file. The newline
  // left behind is met when that file ends.
  skip_to_line_end();
  if (name.empty()) {
    report_error("#include: Filename not specified");
    return;
  }
  // The test is on the name as written, so another spelling of the same path counts as a different
  // file.
  if (find_symbol_by_kind(nullptr, name.c_str(), KIC_INCLUDED)) return;  // read once
  std::string path = name;
  int mark = 0;
  if (close == '>') {
    if (find_include_file(kic_state.include_dirs, name.c_str(), &path, &mark) != 1) return;
  } else {
    note_where_used(name.c_str(), KIC_WU_INCLUDE);
  }
  // Entered before the file is pushed, so a file that includes itself is not read a second time.
  new_symbol(nullptr, name.c_str(), 0, KIC_INCLUDED);
  push_source(path.c_str(), mark);
}

// The position in the table plus one is the kind's number, so the order of the names matters:
// "include" gives 1 and "chart" gives 9. 0 means unknown.
int where_used_kind(const std::string& word) {
  static const char* const names[] = {"include",  "table",   "field", "domain", "message",
                                      "question", "session", "menu",  "chart"};
  for (int i = 0; i < 9; ++i)
    if (word == names[i]) return i + 1;
  if (word == "label") return KIC_WU_LABEL;
  return 0;
}

void pragma_directive() {
  std::string text = directive_rest();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
  std::string word = first_word(text);
  std::string rest = text.size() > word.size() ? text.substr(word.size()) : std::string();
  size_t b = rest.find_first_not_of(" \t");
  rest = b == std::string::npos ? std::string() : rest.substr(b);
  Frame* file = file_frame();
  // Accepts exactly one digit directly behind the equals sign, as in "variant=3". The digit is
  // stored as a character, which open_source counts down from.
  if (word.rfind("variant=", 0) == 0 && word.size() == 9 && word[8] >= '0' && word[8] <= '9' && rest.empty()) {
    kic_state.variant = word[8];
  } else if (word == "nodebug" || word == "debug") {
    // Applies to the innermost file alone, since each file frame has its own setting.
    if (file) file->line_info = word == "debug";
  } else if (word == "nowarnings" || word == "warnings") {
    if (file && file->source) file->source->no_warnings = word == "nowarnings";
  } else if (word == "nokic_stdlib" || word == "kic_stdlib") {
    kic_state.use_stdlib = word == "kic_stdlib";
  } else if (word == "sticky") {
    kic_state.sticky = 1;
  } else if (word == "notransactions") {
    // A repetition is reported, but the settings are made all the same.
    if (kic_state.notransactions_seen) report_error("'#pragma notransactions'  already defined.");
    kic_state.notransactions_seen = 1;
    kic_state.transactions = 0;
  } else if (word == "used") {
    std::string kind = first_word(rest);
    std::string name = rest.size() > kind.size() ? rest.substr(kind.size()) : std::string();
    size_t nb = name.find_first_not_of(" \t");
    name = nb == std::string::npos ? std::string() : name.substr(nb);
    name = first_word(name);
    // The quotes around the name are optional and are removed if both are there.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    int k = where_used_kind(kind);
    // "dll" has no where-used number and goes to its own list, so it is exempted from the check
    // for unknown kinds.
    if (kind.empty() || name.empty() || (k == 0 && kind != "dll")) {
      report_error("Unknown #pragma used %s", rest.c_str());
    } else if (kind == "dll") {
      add_dll_list(name.c_str());
    } else {
      note_where_used_text(name.c_str(), k);
    }
  } else if (word == "warning") {
    // The text goes through "%s", so percent signs in it are printed as they stand.
    report_warning(15, "%s", rest.c_str());
  } else if (word == "fatal") {
    report_fatal("%s", rest.c_str());
  } else {
    report_error("Unknown #pragma %s", text.c_str());
  }
}

// A "#" at the start of a line: carries out the directive; returns a token
// kind for "#ident" and "#line", else -1.
int32_t directive() {
  int p = scan_peek_nonblank();
  std::string word = kic_name_start(p) ? scan_name(scan_raw_getc()) : std::string();
  if (word == "define") {
    define_macro();
  } else if (word == "undef") {
    undefine_macro();
    skip_to_line_end();
  } else if (word == "include") {
    include_directive();
  } else if (word == "ident") {
    // The rest of the line is left unread and reaches the parser as ordinary tokens.
    return KIC_IDENT_DIRECTIVE;
  } else if (word == "pragma") {
    pragma_directive();
  } else if (is_conditional(word)) {
    conditional(word);
    // If the directive closed off the current text, the skipped lines are consumed here, before
    // the next token is read.
    skip_branches();
  } else {
    // Bytes are put back from last to first, because the one put back last is read first.
    if (!word.empty() && word != "line") {
      // Not a directive: the parser meets the word itself and reports it.
      for (size_t i = word.size(); i-- > 0;) scan_raw_ungetc(static_cast<unsigned char>(word[i]));
    }
    return KIC_LINE_DIRECTIVE;
  }
  return -1;
}

// A word as written (capture of raw text): name characters, unfolded.
std::string raw_word(int c) {
  std::string word(1, static_cast<char>(c));
  int d;
  // A "$" belongs to the word and ends it, as in scan_name, so both split the text at the same
  // places.
  while ((d = scan_raw_getc()) != KIC_END && (kic_name_char(d) || d == '$')) {
    word += static_cast<char>(d);
    if (d == '$') return word;
  }
  if (d != KIC_END) scan_raw_ungetc(d);
  return word;
}

std::string folded(const std::string& word) {
  std::string out = word;
  for (char& ch : out)
    if (int f = kic_name_char(static_cast<unsigned char>(ch))) ch = static_cast<char>(f);
  return out;
}

// ---- Tokens -------------------------------------------------------------------------------

int32_t set_token(int32_t kind, kic_symbol* symbol, const std::string& text) {
  // Records the token both for the parser and as the previous token for the next call.
  last_kind = kind;
  last_text = text;
  cur_symbol = symbol;
  token_text = text;
  kic_state.current_token = kind;
  return kind;
}

int32_t illegal(int c) {
  kic_state.current_token = KIC_ILLEGAL_CHAR;
  cur_symbol = nullptr;
  token_text = std::string(1, static_cast<char>(c));
  last_kind = KIC_ILLEGAL_CHAR;
  report_error("Illegal char ASCII: %c (%d)", (c >= 0x20 && c < 0x7f) ? c : ' ', c);
  return KIC_ILLEGAL_CHAR;
}

// Labels are local to the current scope and are entered the first time they are seen, whether by a
// jump or at the label itself.
kic_symbol* label_symbol(const std::string& name) {
  kic_symbol* s = find_symbol_by_kind(kic_state.current_scope, name.c_str(), KIC_LABEL);
  if (!s) s = new_symbol(kic_state.current_scope, name.c_str(), KIC_LABEL_NAME, KIC_LABEL);
  return s;
}

// The colon stays unread, but blanks and comments in front of it are consumed.
bool followed_by_colon() {
  int c = scan_peek_nonblank();
  return c == ':';
}

// A name: -1 when it was a macro (expanded), else the token kind.
int32_t name_token(int c, bool line_start) {
  std::string name = scan_name(c);
  // The look ahead for a colon is made only for the first word of a line, unless label mode is
  // already on.
  bool labels = label_mode || (line_start && followed_by_colon());
  uint32_t mask = labels ? kic_label_mode() : kic_normal_mode();
  kic_symbol* const first = first_symbol(name.c_str());  // one hash lookup serves the three searches
  // Macros and keywords are found here before identifiers are looked at. In label mode the mask
  // leaves keywords out, so a label may be spelled like one.
  if (kic_symbol* s = next_symbol_by_flags(first, nullptr, mask)) {
    if (s->flags & KIC_MACRO_FLAG) {
      expand_macro(s);
      // The expansion now lies on top of the input, and -1 makes scan_token read on from there.
      return -1;
    }
    if (s->kind == KIC_EXTENDED_SYMBOL && kic_state.release == 61)
      report_fatal("Keyword '%s' not allowed for 6.1 objects", s->name);
    return set_token(s->kind, s, name);
  }
  if (labels) {
    kic_symbol* l = label_symbol(name);
    return set_token(KIC_LABEL, l, name);
  }
  // Only the current scope counts here. A name known just globally gets a new symbol in the
  // current scope below, placed behind the global one.
  for (kic_symbol* s = first; s; s = s->next_same_name) {
    if (s->scope != kic_state.current_scope) continue;
    if (s->kind == KIC_IDENTIFIER || s->kind == KIC_DOMAIN_NAME || s->kind == KIC_FUNCTION_NAME ||
        s->kind == KIC_ENUM_CONSTANT)
      return set_token(s->kind, s, name);
  }
  kic_symbol* global = nullptr;
  for (kic_symbol* s = first; s; s = s->next_same_name)
    if (s->scope == nullptr && s->kind == KIC_IDENTIFIER) {
      global = s;
      break;
    }
  kic_symbol* s = global ? new_symbol_behind(global, kic_state.current_scope, 0, KIC_IDENTIFIER)
                         : new_symbol(kic_state.current_scope, name.c_str(), 0, KIC_IDENTIFIER);
  return set_token(KIC_IDENTIFIER, s, name);
}

// Stops at the first other character and leaves it unread. A negative max_digits means no limit;
// with a limit, further digits stay in the input.
void append_digits(std::string* out, int max_digits) {
  int c;
  int n = 0;
  while ((max_digits < 0 || n < max_digits) && (c = scan_raw_getc()) != KIC_END) {
    if (c < '0' || c > '9') {
      scan_raw_ungetc(c);
      return;
    }
    if (out->size() >= KIC_TEXT_MAX - 1) report_fatal("Text buffer overflow while scanning source");
    *out += static_cast<char>(c);
    ++n;
  }
}

int peek_raw() {
  int c = scan_raw_getc();
  if (c != KIC_END) scan_raw_ungetc(c);
  return c;
}

// Checks a decimal integer text against the long range.
void check_long(const std::string& digits) {
  // Eight digits or fewer fit in a long without a closer look. Leading zeros were already removed
  // by number_token.
  if (digits.size() <= 8) return;
  // The minus sign is a token of its own, so the previous token decides the limit: 2147483648 is
  // accepted behind "-" and too large otherwise.
  bool negative = last_kind == KIC_ADDOP && last_text == "-";
  unsigned long long limit = negative ? 2147483648ull : 2147483647ull;
  // The length is tested first, so that strtoull sees at most ten digits and cannot overflow.
  bool too_large = digits.size() > 10 || std::strtoull(digits.c_str(), nullptr, 10) > limit;
  if (!too_large) return;
  if (negative)
    report_error("Long constant '-%s' too large (MAX %d).", digits.c_str(), INT32_MIN);
  else
    report_error("Long constant '%s' too large (MAX %d).", digits.c_str(), INT32_MAX);
}

// A number starting with c (a digit or "."): -1 when the text was dropped.
int32_t number_token(int c, bool line_start) {
  std::string text;
  if (c == '0' && (peek_raw() == 'x' || peek_raw() == 'X')) {
    int x = scan_raw_getc();
    std::string hex;
    int d;
    while ((d = scan_raw_getc()) != KIC_END && std::isxdigit(d)) {
      if (hex.size() >= KIC_TEXT_MAX - 3) report_fatal("Text buffer overflow while scanning source");
      hex += static_cast<char>(d);
    }
    if (d != KIC_END) scan_raw_ungetc(d);
    // Leading zeros do not count towards the eight digits, so 0x0000000001 is accepted.
    size_t nz = hex.find_first_not_of('0');
    std::string significant = nz == std::string::npos ? "" : hex.substr(nz);
    long long value = 0;
    // 0x7fffffff is the largest value accepted. From 0x80000000 on, the error is reported and the
    // constant becomes 0, so that the parser still gets a number.
    if (significant.size() > 8 ||
        (value = significant.empty() ? 0 : std::strtoll(significant.c_str(), nullptr, 16)) > INT32_MAX) {
      report_error("Hexadecimal constant: '%s' cannot be converted to long.",
                   (std::string("0") + static_cast<char>(x) + hex).c_str());
      value = 0;
    }
    // Stored as decimal text, so 0x1F and 31 share one constant.
    text = std::to_string(value);
    return set_token(KIC_LONG_CONST, find_or_add_constant(text.c_str(), KIC_LONG_CONST), text);
  }
  bool is_double = false;
  if (c != '.') {
    text += static_cast<char>(c);
    append_digits(&text, -1);
    c = scan_raw_getc();
  }
  if (c == '.') {
    int after = peek_raw();
    if (after == '.') {
      // With no digits in front, three points make an ellipsis, while two points are reported as
      // an illegal character.
      if (text.empty()) {
        scan_raw_getc();
        if (peek_raw() == '.') {
          scan_raw_getc();
          return set_token(KIC_ELLIPSIS, operator_symbol("..."), "...");
        }
        return illegal('.');
      }
      // This lets "1..." be read as the number 1 followed by an ellipsis.
      scan_raw_ungetc('.');  // "1.." : the points are read as tokens of their own
    } else {
      text += '.';
      append_digits(&text, -1);
      is_double = true;
      if (text == ".") {
        report_error("Digit(s) expected after '.'");
        return -1;
      }
    }
  } else if (c != KIC_END) {
    scan_raw_ungetc(c);
  }
  // An exponent makes a number a double even without a point, so "1e5" is one.
  int e = peek_raw();
  if (e == 'e' || e == 'E') {
    scan_raw_getc();
    text += static_cast<char>(e);
    int sign = peek_raw();
    if (sign == '+' || sign == '-') {
      scan_raw_getc();
      text += static_cast<char>(sign);
    }
    std::string exponent;
    // At most three digits are read: in "1e1234" the exponent is 123 and the 4 begins the next
    // token.
    append_digits(&exponent, 3);
    text += exponent;
    if (exponent.empty())
      report_error("Digit(s) expected in exponent");
    else if (std::atoi(exponent.c_str()) > 307)
      report_error("Exponent too large (Max. 307).");
    is_double = true;
  }
  if (is_double) return set_token(KIC_DOUBLE_CONST, find_or_add_constant(text.c_str(), KIC_DOUBLE_CONST), text);
  size_t nz = text.find_first_not_of('0');
  // Removes leading zeros, keeping one digit for zero itself: "007" becomes "7" and "000" becomes
  // "0". Numeric labels are therefore the same with or without them.
  text = nz == std::string::npos ? "0" : text.substr(nz);
  // Comes before the range check, so a numeric label may be longer than a long constant.
  if (label_mode || (line_start && followed_by_colon())) return set_token(KIC_LABEL, label_symbol(text), text);
  check_long(text);
  return set_token(KIC_LONG_CONST, find_or_add_constant(text.c_str(), KIC_LONG_CONST), text);
}

void append_multibyte(std::string* out, bool fatal) {
  *out += static_cast<char>(KIC_MB_ESCAPE);
  // A multibyte character is the escape byte and three more. A zero byte or the end of input among
  // them is an error, which is fatal inside a name.
  for (int i = 0; i < 3; ++i) {
    int d = scan_raw_getc();
    if (d == KIC_END || d == 0) {
      if (d != KIC_END) scan_raw_ungetc(d);
      if (fatal) report_fatal("Corrupted multibyte character detected");
      report_error("Corrupted multibyte character detected");
      return;
    }
    *out += static_cast<char>(d);
  }
}

int32_t string_token() {
  std::string text;
  for (;;) {
    // In string mode "|" is an ordinary character and a continued line is joined without a blank.
    int c = scan_getc(true);
    // The newline is put back and the text read so far still becomes a string token, so scanning
    // goes on with the next line.
    if (c == KIC_END || c == '\n') {
      if (c == '\n') scan_raw_ungetc(c);
      report_error("'\"' expected at end of string.");
      break;
    }
    if (c == '"') {
      // A doubled quote stands for one quote in the text: "a""b" gives a"b. Anything else after a
      // quote ends the string and is put back.
      int d = scan_raw_getc();
      if (d != '"') {
        if (d != KIC_END) scan_raw_ungetc(d);
        break;
      }
    }
    if (text.size() >= KIC_TEXT_MAX - 1) report_fatal("Text buffer overflow while scanning source");
    if (c == KIC_MB_ESCAPE)
      append_multibyte(&text, false);
    else
      text += static_cast<char>(c);
  }
  return set_token(KIC_STRING_CONST, find_or_add_constant(text.c_str(), KIC_STRING_CONST), text);
}

int32_t operator_token(int c) {
  std::string op(1, static_cast<char>(c));
  // Two-character relations are accepted in either order, so "=>" becomes ">=", "=<" becomes "<="
  // and "><" becomes "<>". The parser sees only the usual spelling.
  if (c == '<' || c == '=' || c == '>') {
    int d = scan_raw_getc();
    if (c == '<' && d == '=')
      op = "<=";
    else if (c == '<' && d == '>')
      op = "<>";
    else if (c == '=' && d == '>')
      op = ">=";
    else if (c == '=' && d == '<')
      op = "<=";
    else if (c == '>' && d == '=')
      op = ">=";
    else if (c == '>' && d == '<')
      op = "<>";
    else if (d != KIC_END)
      scan_raw_ungetc(d);
  }
  kic_symbol* s = operator_symbol(op.c_str());
  if (!s || op == "...") return illegal(c);
  return set_token(s->kind, s, op);
}

}  // namespace

// ---- Character level ---------------------------------------------------------------

int scan_raw_getc() {
  for (;;) {
    if (frames.empty()) return KIC_END;
    Frame& f = frames.back();
    int c;
    // Put-back bytes come first and are taken from the end, so the byte put back last is read
    // first.
    if (!f.pushback.empty()) {
      c = f.pushback.back();
      f.pushback.pop_back();
    } else if (f.pos < f.text.size()) {
      // The cast keeps bytes above 127 positive, so they cannot be mistaken for a negative end
      // code and fit the ranges in kic_name_start.
      c = static_cast<unsigned char>(f.text[f.pos++]);
    } else if (!f.is_file) {
      // The end of an expansion reads as one blank; the frame goes only when
      // a byte beyond it is asked for, so that an expansion met at its very
      // end still stacks on it (and endless recursion overflows the stack).
      if (!f.ended) {
        f.ended = true;
        return ' ';
      }
      pop_frame();
      continue;
    } else {
      // The end of a file does not remove its frame. The callers decide, so a construct cannot run
      // unnoticed from an included file into the one around it.
      return KIC_END;
    }
    if (c == '\n' && f.is_file) {
      ++f.line;
      kic_state.line = f.line;
    }
    return c;
  }
}

void scan_raw_ungetc(int c) {
  if (frames.empty() || c == KIC_END) return;
  Frame& f = frames.back();
  f.pushback.push_back(c);
  // Undoes the count made when the newline was read, so reading it again does not count the line
  // twice.
  if (c == '\n' && f.is_file) {
    --f.line;
    kic_state.line = f.line;
  }
}

int scan_getc(bool in_string) {
  int c = scan_raw_getc();
  for (;;) {
    // A comment runs to the end of its line. The newline that ends it is then handled below like
    // any other, so the next line may still be a continuation.
    if (c == '|' && !in_string) {
      while ((c = scan_raw_getc()) != '\n' && c != KIC_END) {
      }
      if (c == KIC_END) return c;
    }
    if (c != '\n') return c;
    // A line beginning with "^" continues the one before. Outside a string the break reads as one
    // blank; inside a string it vanishes, so "ab" continued by "cd" gives "abcd".
    int d = scan_raw_getc();
    if (d != '^') {
      if (d != KIC_END) scan_raw_ungetc(d);
      return '\n';
    }
    if (!in_string) return ' ';
    // Goes round again, since the character behind "^" may itself be a newline with another
    // continuation.
    c = scan_raw_getc();
  }
}

// The blanks passed over are consumed and only the character found is put back. At the end of a
// line that is the newline, so the look ahead does not run on into the next line.
int scan_peek_nonblank() {
  int c;
  while ((c = scan_getc(false)) == ' ' || c == '\t' || c == '\r') {
  }
  if (c != KIC_END) scan_raw_ungetc(c);
  return c;
}

// c is the first character, already read by the caller. The result is folded to lower case, and a
// "$" is included and ends the name.
std::string scan_name(int c) {
  std::string name;
  for (;;) {
    if (c == KIC_MB_ESCAPE) {
      append_multibyte(&name, true);
    } else if (int f = kic_name_char(c)) {
      name += static_cast<char>(f);
    } else if (c == '$') {
      name += '$';
      break;
    } else {
      if (c != KIC_END) scan_raw_ungetc(c);
      break;
    }
    if (name.size() >= KIC_TEXT_MAX) report_fatal("Text buffer overflow while scanning source");
    c = scan_raw_getc();
  }
  return name;
}

std::string scan_logical_line() {
  std::string out;
  bool in_string = false;
  for (;;) {
    int c = scan_raw_getc();
    if (c == KIC_END) break;
    if (c == '\n') {
      int d = scan_raw_getc();
      if (d == '^') {
        if (!in_string) out += ' ';
        continue;
      }
      // A comment line does not end the logical line: its newline is left unread, and the line
      // after it is examined for "^" in turn.
      if (d == '|' && !in_string) {
        skip_to_line_end();  // a comment line: skipped whole
        continue;
      }
      // The newline is put back last, so that it is read before the character that followed it.
      if (d != KIC_END) scan_raw_ungetc(d);
      scan_raw_ungetc('\n');
      break;
    }
    if (c == '|' && !in_string) {
      skip_to_line_end();
      continue;
    }
    // A doubled quote switches the state twice and so leaves it as it was.
    if (c == '"') in_string = !in_string;
    if (c == KIC_MB_ESCAPE) {
      append_multibyte(&out, false);
    } else {
      out += static_cast<char>(c);
    }
    if (out.size() > KIC_TEXT_MAX - 1) report_fatal("Line buffer overflow while scanning source");
  }
  return out;
}

const char* scan_current_macro() { return !frames.empty() && !frames.back().is_file ? frames.back().macro : nullptr; }

// Returns the character folded to lower case, or 0 if no name can start with it, so the result
// serves as both test and value.
int kic_name_start(int c) {
  if (c >= 'a' && c <= 'z') return c;
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c == '_' || c == KIC_MB_ESCAPE) return c;
  // Accented Latin-1 letters count as well: 0xC4 becomes 0xE4. 0xD7 and 0xF7 are the
  // multiplication and division signs and are left out.
  if (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7) return c <= 0xDE ? c + 32 : c;
  return 0;
}

int kic_name_char(int c) {
  if (c == '.' || (c >= '0' && c <= '9')) return c;
  return kic_name_start(c);
}

// Flag masks for the symbol search in name_token. Macros are in both modes, so they are expanded
// in label positions too.
uint32_t kic_normal_mode() { return KIC_IDENT_NAME | KIC_DOMA | KIC_MACRO_FLAG | KIC_KEYWORD | KIC_FUNCTION; }
uint32_t kic_label_mode() { return KIC_LABEL_NAME | KIC_MACRO_FLAG; }

// ---- Interface ------------------------------------------------------------------------

void scanner_reset() {
  frames.clear();
  levels.clear();
  at_line_start = true;
  label_mode = false;
  cur_symbol = nullptr;
  token_text.clear();
  last_kind = 0;
  last_text.clear();
  // Clearing the kind is enough to drop a token read ahead, since its symbol and text are not
  // looked at without it.
  pending_kind = -1;
  kic_state.scanner_mode = kic_normal_mode();
}

kic_symbol* current_symbol() { return cur_symbol; }
const std::string& current_token_text() { return token_text; }

// The flag steers the scanner here, and the mask in kic_state has to follow it, so both are set
// together.
void set_label_mode(bool on) {
  label_mode = on;
  kic_state.scanner_mode = on ? kic_label_mode() : kic_normal_mode();
}

int input_depth() { return static_cast<int>(frames.size()); }

bool line_information() {
  Frame* f = file_frame();
  return f ? f->line_info : false;
}

// Loops until something yields a token: newlines, blanks, directives that were carried out,
// expanded macros and dropped numbers all lead to another round.
int32_t scan_token() {
  // A keyword that ended a capture was already consumed there, so it is delivered before more
  // input is read.
  if (pending_kind >= 0) {
    int32_t k = pending_kind;
    pending_kind = -1;
    return set_token(k, pending_symbol, pending_text);
  }
  for (;;) {
    if (!active()) skip_branches();
    int c = scan_getc(false);
    if (c == KIC_END) {
      if (frames.empty()) return set_token(KIC_EOF, nullptr, "END-OF-FILE");
      // The end of an included file returns to the including one. When the last frame is gone,
      // further calls keep returning end of file.
      pop_frame();
      if (frames.empty()) return set_token(KIC_EOF, nullptr, "END-OF-FILE");
      continue;
    }
    if (c == '\n') {
      at_line_start = true;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    // Saved before the flag is cleared, because the token functions need to know whether this was
    // the first item on its line.
    bool line_start = at_line_start;
    at_line_start = false;
    if (c == '#') {
      if (!line_start) return set_token(KIC_LINE_DIRECTIVE, nullptr, "#");
      int32_t k = directive();
      // "#ident" and "#line" are passed to the parser as tokens; other directives are finished at
      // this point.
      if (k >= 0) return set_token(k, nullptr, "#");
      continue;
    }
    if (kic_name_start(c)) {
      int32_t k = name_token(c, line_start);
      if (k >= 0) return k;
      continue;
    }
    if ((c >= '0' && c <= '9') || c == '.') {
      int32_t k = number_token(c, line_start);
      if (k >= 0) return k;
      continue;
    }
    if (c == '"') return string_token();
    return operator_token(c);
  }
}

// Changes the file frame rather than kic_state alone, so that later newlines count on from the
// given line.
void set_source_position(const char* name, int line) {
  Frame* f = file_frame();
  if (!f) return;
  f->source = find_or_add_constant(name, KIC_STRING_CONST);
  f->line = line;
  sync_state();
}

void push_text(const std::string& text, const char* macro) {
  Frame f;
  f.text = text;
  f.macro = macro;
  push_frame(std::move(f));
}

namespace {

// If either file cannot be examined, for example because the object does not exist yet, the names
// themselves are compared.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_size == sb.st_size && sa.st_mtime == sb.st_mtime &&
           sa.st_ctime == sb.st_ctime;
  return a == b;
}

// The file an open of `name` would read is no regular file (a device, a
// FIFO, a folder): the first local candidate that exists and that is not a
// readable regular file. Checked before the open, which would wait for a
// writer of a FIFO.
bool irregular_candidate(const char* name) {
  char candidate[AL_EXPLODE_PATH];
  for (int index = 0; al_fname_stream_expander("sopen", name, candidate, sizeof candidate, 0, index); ++index) {
    struct stat st;
    // Candidates that contain "!" or do not exist are passed over, so they do not decide the
    // result.
    if (std::strchr(candidate, '!') || stat(candidate, &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) return true;
    if (access(candidate, R_OK) == 0) return false;
  }
  return false;
}

// Opens the source `name`; null with *irregular set when the file there is
// no regular file.
AlStream* open_one(const std::string& name, bool* irregular) {
  if (irregular_candidate(name.c_str())) {
    *irregular = true;
    return nullptr;
  }
  return kelo_sopen(name.c_str(), "r");
}

// Names starting with "i" are first tried with a variant digit, from the set variant down to 0.
// With variant 2, "iabc" is tried as iabc2, iabc1 and iabc0, then without a digit, and last
// without the F_SRC prefix. An irregular file ends the search at once.
AlStream* open_source(const char* name, bool* irregular) {
  std::string logical = std::string("{nofdlog}F_SRC:") + name;
  if (name[0] == 'i' && kic_state.variant) {
    for (char d = kic_state.variant; d >= '0' && !*irregular; --d)
      if (AlStream* s = open_one(logical + d, irregular)) return s;
  }
  if (*irregular) return nullptr;
  if (AlStream* s = open_one(logical, irregular)) return s;
  if (*irregular) return nullptr;
  return open_one(name, irregular);
}

// Ends the compilation for a source that cannot be read: `why` on standard
// error (errno's text when null), then the fatal diagnostic.
[[noreturn]] void unreadable(const char* name, const char* why) {
  if (why)
    std::fprintf(stderr, "%s: %s\n", name, why);
  else
    std::perror(name);
  report_fatal("Can't read input file '%s'", name);
}

}  // namespace

void push_source(const char* name, int mark) {
  // A source of its own (not an include) has no position to report at.
  if (!file_frame()) {
    // kic_state.source_name keeps a pointer into this string, so it must outlive the call.
    static std::string own;
    own = name;
    kic_state.source_name = own.c_str();
    kic_state.line = 0;
  }
  bool irregular = false;
  AlStream* s = open_source(name, &irregular);
  if (irregular) unreadable(name, "not a regular file");
  if (!s) {
    std::perror(name);
    report_fatal("Can't open input file '%s'", name);
  }
  // Fetched directly after the open, since it gives the last name that was expanded and a later
  // open would replace it.
  std::string resolved = get_last_exploded_fname_ptr();
  struct stat st;
  const int fd = sfileno(s);
  // Checks the file actually opened, because the name could have come to mean something else since
  // the check in open_source.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    sclose(s);
    unreadable(name, "not a regular file");
  }
  // The leading newline makes the first line like the others: reading it sets the line count to 1
  // and marks the start of a line.
  std::string text = "\n";
  char buffer[65536];
  int n;
  bool too_large = false;
  while ((n = sread_blok(buffer, sizeof buffer, s)) > 0) {
    // The size is checked before appending, without the added newline, so memory use stays within
    // the limit plus one buffer.
    if (static_cast<long>(text.size() - 1) + n > KIC_MAX_SOURCE) {
      too_large = true;
      break;
    }
    text.append(buffer, n);
  }
  // Must be read before sclose ends the use of the stream.
  bool failed = (s->flags & AL_S_ERROR) != 0;
  sclose(s);
  if (too_large) {
    char why[64];
    std::snprintf(why, sizeof why, "larger than %ld MB", KIC_MAX_SOURCE / (1024 * 1024));
    unreadable(name, why);
  }
  if (failed) unreadable(name, nullptr);
  // Stops before the object file could replace its own source. With the listing option, a source
  // whose base name has 14 or more characters is refused as well, whatever the comparison says.
  if ((kic_state.options & (KIC_OPT_OBJECT | KIC_OPT_LISTING)) && !kic_state.object_path.empty()) {
    bool clash = same_file(kic_state.object_path, resolved);
    if ((kic_state.options & KIC_OPT_LISTING) && std::strlen(al_basename(resolved.c_str())) >= 14) clash = true;
    if (clash) {
      std::fprintf(kic_diag_output(), "Object '%s' would overwrite source '%s'\n", kic_state.object_path.c_str(),
                   resolved.c_str());
      std::fflush(kic_diag_output());
      kic_exit(1);
    }
  }
  // The first source pushed is the main one; includes arrive with frames already open.
  if (frames.empty() && kic_state.main_source_path.empty()) kic_state.main_source_path = resolved;
  Frame f;
  f.text = std::move(text);
  f.is_file = true;
  f.source = find_or_add_constant(resolved.c_str(), KIC_STRING_CONST);
  f.mark = mark;
  push_frame(std::move(f));
  at_line_start = true;
}

void scanner_end_checks() {
  for (const Level& l : levels) report_error("missing #endif on #if.. at line %d", l.line);
  // Emptied so that a second call does not report the same levels again.
  levels.clear();
}

// Copies the statement until a keyword numbered from first_end to last_end, which it returns. 0
// means the input ended first, -1 that the text reached room. Text already in the buffer counts
// towards room.
int capture_sql_text(std::string* buffer, size_t room, int32_t first_end, int32_t last_end) {
  for (;;) {
    int c = scan_getc(false);
    if (c == KIC_END) {
      // Leaves finished expansions and included files, but keeps the last frame, so that
      // scan_token still finds it and reports the end of file.
      if (frames.size() > 1) {
        pop_frame();
        continue;
      }
      return 0;
    }
    if (c == '"') {
      *buffer += '"';
      for (;;) {
        int d = scan_getc(true);
        if (d == KIC_END || d == '\n') {
          if (d == '\n') scan_raw_ungetc(d);
          break;
        }
        *buffer += static_cast<char>(d);
        if (d == '"') {
          // Unlike in string_token, a doubled quote is copied as two, because the text is passed
          // on as SQL and not as a value.
          int e = scan_raw_getc();
          if (e != '"') {
            if (e != KIC_END) scan_raw_ungetc(e);
            break;
          }
          *buffer += '"';
        }
      }
    } else if (kic_name_start(c)) {
      std::string word = raw_word(c);
      std::string name = folded(word);
      // Macros work inside SQL text too; the expansion is read by the same loop. Other words are
      // copied with their capitals, and the folded form serves for the lookups only.
      if (kic_symbol* m = find_macro(name.c_str())) {
        expand_macro(m);
        continue;
      }
      kic_symbol* k = find_symbol_by_flags(nullptr, name.c_str(), KIC_KEYWORD);
      if (k && k->kind >= first_end && k->kind <= last_end) {
        // Left for scan_token, so the parser receives the end keyword as its next token.
        pending_kind = k->kind;
        pending_symbol = k;
        pending_text = name;
        return k->kind;
      }
      *buffer += word;
    } else {
      *buffer += static_cast<char>(c);
    }
    if (buffer->size() >= room) return -1;
  }
}

// Copies the text up to the matching end word, which is consumed and not handed to the parser.
// Macros are not expanded here.
bool capture_description(int which, std::string* text) {
  const char* start = which == 0 ? "dllusage" : "functionusage";
  const char* end = which == 0 ? "enddllusage" : "endfunctionusage";
  int start_line = kic_state.line;
  text->clear();
  for (;;) {
    int c = scan_getc(false);
    if (c == KIC_END) break;
    if (kic_name_start(c)) {
      std::string word = raw_word(c);
      std::string name = folded(word);
      if (name == end) return true;
      // Another usage block starting means that the end word was forgotten. The start word is kept
      // for scan_token, so that block can still be parsed.
      if (name == "dllusage" || name == "functionusage") {
        kic_symbol* k = find_symbol_by_flags(nullptr, name.c_str(), KIC_KEYWORD);
        pending_kind = k ? k->kind : KIC_IDENTIFIER;
        pending_symbol = k;
        pending_text = name;
        break;
      }
      *text += word;
      continue;
    }
    *text += static_cast<char>(c);
  }
  report_error("Missing '%s' for '%s' at line %d.", end, start, start_line);
  // An unfinished description is dropped, so callers do not get a text that has swallowed part of
  // the source.
  text->clear();
  return false;
}
