// The klat template language: a hand-written scanner and an LALR(1) parser
// driven by tables, applying each clause to the category states and
// thresholds as soon as it is reduced.
//
// Grammar (rule numbers index kRules):
//    1 template  :                        19 state_item : state_prefix number
//    2           | template file_clause   20 state_prefix : STATE
//    3           | template operator setting  21        |
//    4           | template QUOTED        22 threshold_item : TH seconds
//    5 operator  :                        23 preset  : OFF
//    6           | '+'   7 | '-'   8 | '='  24        | DEFAULT
//    9 setting   : preset                 25         | identifier
//   10           | category_setting       26 seconds : OFF
//   11 category_setting : selector items  27         | DEFAULT
//   12 selector  : TYPE number            28         | real
//   13           | ALL                    29         | number
//   14           | CATEGORY               30 word_mode :
//   15 items     : item                   31 file_clause : FILE word_mode file_name
//   16           | items item             32 file_name : WORD
//   17 item      : state_item             33           | QUOTED
//   18           | threshold_item         34 number : NUMBER  35 real : REAL
//                                         36 identifier : IDENT
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/klat/klat.h"
#include "general/lib/klat/klat_int.h"

namespace {

// ---- Scanner ---------------------------------------------------------------

enum Tok : int {
  T_END,
  T_CATEGORY,
  T_ALL,
  T_FILE,
  T_OFF,
  T_DEFAULT,
  T_TH,
  T_TYPE,
  T_STATE,
  T_NUMBER,
  T_REAL,
  T_IDENT,
  T_QUOTED,
  T_WORD,
  T_PLUS,
  T_MINUS,
  T_EQUAL,
  T_OTHER,
  T_COUNT
};

// A keyword matches as a prefix of the input, so whole words are settled by length: in "session"
// the identifier (7) beats "sess" (4). "th.5" gives T_TH and then the real .5, because the
// identifier "th" merely ties with the keyword offered before it.
struct Keyword {
  const char* text;
  Tok token;
  int value;
};

// In order of preference between keywords of equal length.
constexpr Keyword kKeywords[] = {
    {"all", T_ALL, KLAT_ALL}, {"proc", T_CATEGORY, 0},   {"sess", T_CATEGORY, 1}, {"retry", T_CATEGORY, 2},
    {"trans", T_CATEGORY, 3}, {"sql", T_CATEGORY, 4},    {"log", T_FILE, 0},      {"logfile", T_FILE, 0},
    {"off", T_OFF, 0},        {"default", T_DEFAULT, 0}, {"th", T_TH, 0},         {"threshold", T_TH, 0},
    {"t", T_TYPE, 0},         {"type", T_TYPE, 0},       {"s", T_STATE, 0},       {"state", T_STATE, 0},
};

// The limit for one token, in characters. Passing it makes the scanner return T_OTHER, which has
// no entry in the action table, so the parse fails.
constexpr size_t kTokenMax = 1023;

// -1 means not read yet; klat_template_reset restores that, so a changed KLATSEP takes effect
// after a reset.
int separator_char = -1;  // read once from KLATSEP

// Just the first character of KLATSEP counts, and an unset or empty variable gives a blank. The
// cast to unsigned char keeps characters above 127 from looking like the -1 marker.
int separator() {
  if (separator_char < 0) {
    const char* v = getvar("KLATSEP");
    separator_char = v && *v ? static_cast<unsigned char>(*v) : ' ';
  }
  return separator_char;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_xdigit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The default kind, T_END, is what next() returns at the end of the text. At that point the
// scanner does not advance, so further calls give T_END again.
struct Token {
  Tok kind = T_END;
  int value = 0;     // category keywords
  std::string text;  // numbers, reals, identifiers, quoted texts, words
};

// Reads straight from the caller's text without copying it, so that text must outlive the scanner.
// The parser switches word_mode while scanning is under way, which affects the next token to be
// read.
struct Scanner {
  const char* p;
  bool word_mode = false;
  bool too_long = false;

  // Length of each candidate at p; the longest wins, the earlier on a tie.
  Token next() {
    Token t;
    int sep = separator();
    while (*p && (is_space(*p) || static_cast<unsigned char>(*p) == sep)) ++p;
    if (!*p) return t;
    size_t best = 0;
    Tok kind = T_OTHER;
    int value = 0;
    // The strict comparison lets an earlier candidate keep a tie, so the order of the offers below
    // matters: keywords come before identifiers, and numbers before reals.
    auto offer = [&](size_t n, Tok k, int v = 0) {
      if (n > best) best = n, kind = k, value = v;
    };
    for (const Keyword& k : kKeywords) {
      size_t n = std::strlen(k.text);
      if (std::strncmp(p, k.text, n) == 0) offer(n, k.token, k.value);
    }
    // Hexadecimal takes no sign. The test of p[2] keeps a bare "0x" from matching here, and the
    // short circuit stops it from being read past the closing NUL.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && is_xdigit(p[2])) {
      size_t n = 2;
      while (is_xdigit(p[n])) ++n;
      offer(n, T_NUMBER);
    }
    // A sign directly before digits belongs to the number: "+5" is one T_NUMBER of length 2, while
    // in "+sess" the sign is left to become T_PLUS below.
    size_t sign = (p[0] == '+' || p[0] == '-') ? 1 : 0;
    size_t n = sign;
    while (is_digit(p[n])) ++n;
    if (n > sign) offer(n, T_NUMBER);
    n = sign;
    while (is_digit(p[n])) ++n;
    if (n > sign) {
      if (p[n] == '.') {
        ++n;
        while (is_digit(p[n])) ++n;
      }
      // Plain digits are offered again as a real, but "12" has length 2 both times and stays
      // T_NUMBER. "1.5" (3 against 1) and "2." (2 against 1) become T_REAL.
      offer(n, T_REAL);
    } else if (p[n] == '.' && is_digit(p[n + 1])) {
      ++n;
      while (is_digit(p[n])) ++n;
      offer(n, T_REAL);
    }
    if (is_alpha(p[0])) {
      n = 1;
      while (is_alpha(p[n]) || is_digit(p[n])) ++n;
      offer(n, T_IDENT);
    }
    // The text ends at the first matching quote that has no backslash before it. The backslash
    // itself stays in the token. Without a closing quote nothing is offered here.
    if (p[0] == '\'' || p[0] == '"') {
      for (n = 1; p[n]; ++n) {
        if (p[n] == p[0] && p[n - 1] != '\\') {
          offer(n + 1, T_QUOTED);
          break;
        }
      }
    }
    // A word runs to the next whitespace and KLATSEP does not end it. For x.trc the word (5) beats
    // the identifier x (1), and a quoted name holding blanks is longer than the word that stops at
    // its first blank.
    if (word_mode) {
      n = 0;
      while (p[n] && !is_space(p[n])) ++n;
      offer(n, T_WORD);
    }
    // Nothing matched, so one character is taken. This is the one place where sign tokens arise,
    // and consuming a character guarantees progress.
    if (best == 0) {
      best = 1;
      kind = *p == '+' ? T_PLUS : *p == '-' ? T_MINUS : *p == '=' ? T_EQUAL : T_OTHER;
    }
    // The flag is never cleared, so each later token of this scanner is T_OTHER too.
    if (best > kTokenMax) too_long = true;
    t.kind = too_long ? T_OTHER : kind;
    t.value = value;
    t.text.assign(p, best);
    p += best;
    return t;
  }
};

// ---- Parser tables -----------------------------------------------------------

enum NonTerm : int {
  N_TEMPLATE,
  N_OPERATOR,
  N_SETTING,
  N_CATSET,
  N_SELECTOR,
  N_ITEMS,
  N_ITEM,
  N_STATE_ITEM,
  N_STATE_PREFIX,
  N_THRESHOLD_ITEM,
  N_PRESET,
  N_SECONDS,
  N_WORD_MODE,
  N_FILE_CLAUSE,
  N_FILE_NAME,
  N_NUMBER,
  N_REAL,
  N_IDENTIFIER,
  N_COUNT
};

// The length is the number of entries a reduction pops from both stacks; an empty rule pops none
// and still pushes its left side.
struct Rule {
  NonTerm lhs;
  int length;
};

// The position in this array is the rule number used by the negative actions, kDefaultReduce and
// the switch in klat_handle_template, so the order of all of them must change together.
constexpr Rule kRules[] = {
    {N_TEMPLATE, 0},                                                                    // 0 (unused)
    {N_TEMPLATE, 0},       {N_TEMPLATE, 2},     {N_TEMPLATE, 3},     {N_TEMPLATE, 2},   // 1-4
    {N_OPERATOR, 0},       {N_OPERATOR, 1},     {N_OPERATOR, 1},     {N_OPERATOR, 1},   // 5-8
    {N_SETTING, 1},        {N_SETTING, 1},      {N_CATSET, 2},                          // 9-11
    {N_SELECTOR, 2},       {N_SELECTOR, 1},     {N_SELECTOR, 1},                        // 12-14
    {N_ITEMS, 1},          {N_ITEMS, 2},        {N_ITEM, 1},         {N_ITEM, 1},       // 15-18
    {N_STATE_ITEM, 2},     {N_STATE_PREFIX, 1}, {N_STATE_PREFIX, 0},                    // 19-21
    {N_THRESHOLD_ITEM, 2}, {N_PRESET, 1},       {N_PRESET, 1},       {N_PRESET, 1},     // 22-25
    {N_SECONDS, 1},        {N_SECONDS, 1},      {N_SECONDS, 1},      {N_SECONDS, 1},    // 26-29
    {N_WORD_MODE, 0},      {N_FILE_CLAUSE, 3},  {N_FILE_NAME, 1},    {N_FILE_NAME, 1},  // 30-33
    {N_NUMBER, 1},         {N_REAL, 1},         {N_IDENTIFIER, 1},                      // 34-36
};

constexpr int kStates = 41;
// Must stay above every state number, and must be tested before the shift case, since it is
// positive as well.
constexpr int kAccept = 1000;

// Actions: > 0 shift to that state, < 0 reduce by that rule, kAccept.
struct Action {
  int state;
  Tok token;
  int action;
};

// The tokens that may follow a finished setting. The last six begin a setting themselves, and in
// state 1 they call for the empty operator.
constexpr Tok kFollowTemplate[] = {T_END,  T_FILE, T_QUOTED,   T_PLUS, T_MINUS,   T_EQUAL,
                                   T_TYPE, T_ALL,  T_CATEGORY, T_OFF,  T_DEFAULT, T_IDENT};

// The two -21 entries are reductions: a number right after a selector or an item gets an empty
// STATE prefix, so "sess 1" means the same as "sess s 1".
constexpr Action kShifts[] = {
    {1, T_END, kAccept}, {1, T_FILE, 2},     {1, T_QUOTED, 3},    {1, T_PLUS, 4},      {1, T_MINUS, 5},
    {1, T_EQUAL, 6},     {8, T_TYPE, 10},    {8, T_ALL, 11},      {8, T_CATEGORY, 12}, {8, T_OFF, 13},
    {8, T_DEFAULT, 14},  {8, T_IDENT, 15},   {9, T_WORD, 21},     {9, T_QUOTED, 22},   {10, T_NUMBER, 24},
    {19, T_STATE, 26},   {19, T_TH, 27},     {19, T_NUMBER, -21}, {27, T_OFF, 33},     {27, T_DEFAULT, 34},
    {27, T_REAL, 35},    {27, T_NUMBER, 24}, {28, T_STATE, 26},   {28, T_TH, 27},      {28, T_NUMBER, -21},
    {32, T_NUMBER, 24},
};

// States with a single reduction and no shift reduce without looking ahead
// (so that word mode is on before the file name is scanned).
constexpr int kDefaultReduce[kStates] = {
    /* 0 */ 1,   0,  30, 4,  6,  7,  8,  2,  0,  0,
    /* 10 */ 0,  13, 14, 23, 24, 36, 3,  9,  10, 0,
    /* 20 */ 25, 32, 33, 31, 34, 12, 20, 0,  0,  15,
    /* 30 */ 17, 18, 0,  26, 27, 35, 22, 28, 29, 16,
    /* 40 */ 19,
};

struct Goto {
  int state;
  NonTerm symbol;
  int target;
};

// State 0 is never a target, so a 0 in the goto table can stand for no entry.
constexpr Goto kGotos[] = {
    {0, N_TEMPLATE, 1},     {1, N_FILE_CLAUSE, 7},      {1, N_OPERATOR, 8},         {2, N_WORD_MODE, 9},
    {8, N_SETTING, 16},     {8, N_PRESET, 17},          {8, N_CATSET, 18},          {8, N_SELECTOR, 19},
    {8, N_IDENTIFIER, 20},  {9, N_FILE_NAME, 23},       {10, N_NUMBER, 25},         {19, N_ITEMS, 28},
    {19, N_ITEM, 29},       {19, N_STATE_ITEM, 30},     {19, N_THRESHOLD_ITEM, 31}, {19, N_STATE_PREFIX, 32},
    {27, N_SECONDS, 36},    {27, N_REAL, 37},           {27, N_NUMBER, 38},         {28, N_ITEM, 39},
    {28, N_STATE_ITEM, 30}, {28, N_THRESHOLD_ITEM, 31}, {28, N_STATE_PREFIX, 32},   {32, N_NUMBER, 40},
};

// Expands the sparse lists into full tables at compile time. State 28 shifts T_STATE and T_TH and
// reduces on T_NUMBER; none of these is in kFollowTemplate, so the loop below overwrites no entry
// there.
struct Tables {
  int action[kStates][T_COUNT] = {};  // 0: error
  int go[kStates][N_COUNT] = {};
  constexpr Tables() {
    for (const Action& a : kShifts) action[a.state][a.token] = a.action;
    for (Tok t : kFollowTemplate) {
      if (t != T_END && t != T_FILE && t != T_QUOTED && t != T_PLUS && t != T_MINUS && t != T_EQUAL)
        action[1][t] = -5;  // operator without a sign
      action[28][t] = -11;  // the items of a category setting end
    }
    for (const Goto& g : kGotos) go[g.state][g.symbol] = g.target;
  }
};

constexpr Tables kTables;

// ---- Actions -----------------------------------------------------------------

struct Preset {
  int category;
  int32_t state;
  double seconds;  // -1: threshold off
};

// The states are octal: 011 is 9, that is bits 0x1 and 0x8. Categories without a row are cleared
// by '=' and left alone by '+' and '-'.
constexpr Preset kDefaultPreset[] = {{1, 01, -1}, {3, 0, -1}, {4, 011, 1.0}};
constexpr Preset kOffPreset[] = {{KLAT_ALL, 0, -1}};

// Set when a selector is reduced, which happens before its items are, so each item finds its
// category here.
int current_category = -1;

// A value on the parser's value stack.
struct Value {
  // Which member is filled depends on the symbol: number for numbers and category keywords,
  // seconds for thresholds, text for tokens and file names.
  int32_t number = 0;
  double seconds = 0;
  std::string text;
};

// Base 0 follows the C prefixes: "010" is 8 and "0x10" is 16. "0xffffffff" exceeds the signed
// range and becomes 2147483647, not -1.
int32_t to_long(const std::string& text) {
  // The application's long: 32 bits; values beyond it stop at its limits.
  long long v = std::strtoll(text.c_str(), nullptr, 0);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// A category number outside the range is ignored without an error, so the template still parses.
template <typename F>
void for_categories(int k, F f) {
  if (k == KLAT_ALL) {
    for (int c = 0; c < KLAT_NCATEGORIES; ++c) f(c);
  } else if (k >= 0 && k < KLAT_NCATEGORIES) {
    f(k);
  }
}

// The operators work on bits: from state 9, '-' with 8 leaves 1, and '+' with 2 gives 11. The work
// is done unsigned so that the top bit is treated like the others.
void apply_state(int k, char op, int32_t v) {
  for_categories(k, [&](int c) {
    uint32_t s = static_cast<uint32_t>(klat_get_state(c)), u = static_cast<uint32_t>(v);
    if (op == '+')
      s |= u;
    else if (op == '-')
      s &= ~u;
    else
      s = u;
    klat_set_state(c, static_cast<int32_t>(s));
  });
}

int32_t default_threshold(int c) {
  for (const Preset& p : kDefaultPreset)
    if (p.category == c) return klat_secs_to_time(p.seconds);
  return -1;
}

// The value -2 is the parser's mark for DEFAULT and is looked up per category, so one item applied
// to all categories can give each its own threshold.
void apply_threshold(int k, char op, double x) {
  for_categories(k, [&](int c) {
    int32_t t = x == -2 ? default_threshold(c) : klat_secs_to_time(x);
    int32_t b = klat_get_threshold(c);
    // With '+', a threshold is stored if it is on and lower than the current one, or the current
    // one is off: 5 replaces 10 but not 3. With '-', a negative value is stored, and so is a
    // higher one: 5 replaces 3.
    if (op == '=' || (op == '+' && t >= 0 && (b < 0 || t < b)) || (op == '-' && (t < 0 || b < t)))
      klat_set_threshold(c, t);
  });
}

template <size_t N>
void apply_preset(const Preset (&rows)[N], char op) {
  // Clearing everything first makes '=' a full replacement, including categories the preset has no
  // row for.
  if (op == '=') {
    for (int c = 0; c < KLAT_NCATEGORIES; ++c) {
      klat_set_state(c, 0);
      klat_set_threshold(c, -1);
    }
  }
  for (const Preset& r : rows) {
    apply_state(r.category, op, r.state);
    apply_threshold(r.category, op, r.seconds);
  }
}

// Removes the two quote characters and nothing else; backslashes inside remain.
std::string unquote(const std::string& quoted) {
  return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : std::string();
}

constexpr size_t kStackStart = 500;
constexpr size_t kStackMax = 10000;

}  // namespace

// Leaves the category states and thresholds as they are; what earlier templates set stays in
// force.
void klat_template_reset() {
  current_category = -1;
  separator_char = -1;
}

// Returns 0 when the whole text parses and 1 at the first error. Clauses reduced before the error
// stay applied. A null text counts as empty and succeeds. The list rules are left-recursive, so a
// long template does not deepen the stack.
int klat_handle_template(const char* text) {
  Scanner scan{text ? text : ""};
  // Lasts for one setting: the empty operator sets '=' again, so in "+sess 1 trans 1" the '+' does
  // not reach trans.
  char op = '=';
  std::vector<int> states;
  std::vector<Value> values;
  states.reserve(kStackStart);  // grows by half, up to kStackMax entries
  values.reserve(kStackStart);
  states.push_back(0);
  // A dummy value for state 0 keeps both stacks the same size, which the pops and the rhs pointer
  // depend on.
  values.emplace_back();
  Token look;
  bool have_look = false;
  for (;;) {
    int s = states.back();
    // A default reduction goes ahead without scanning, so that a change of word_mode takes effect
    // before the next token is read.
    int act = kDefaultReduce[s] ? -kDefaultReduce[s] : 0;
    if (!act) {
      if (!have_look) {
        look = scan.next();
        have_look = true;
      }
      act = kTables.action[s][look.kind];
    }
    if (act == kAccept) return 0;
    if (act == 0) return 1;
    if (act > 0) {
      if (states.size() >= kStackMax) return 1;  // the stack may not grow further
      states.push_back(act);
      Value v;
      // The value of a T_TYPE or T_NUMBER token is not needed here: numbers are converted from
      // their text by rule 34.
      if (look.kind == T_CATEGORY) v.number = look.value;
      v.text = std::move(look.text);
      values.push_back(std::move(v));
      have_look = false;
      continue;
    }
    int rule = -act;
    int len = kRules[rule].length;
    // Points into the value stack, so it must be used before the resize below. For an empty rule
    // it points past the end, and the cases for such rules do not touch it.
    Value* rhs = values.data() + values.size() - len;  // $1 .. $len
    Value result;
    switch (rule) {
      case 4: klat_proc_text(unquote(rhs[1].text).c_str()); break;
      case 5: op = '='; break;
      case 6: op = '+'; break;
      case 7: op = '-'; break;
      case 8: op = '='; break;
      case 12: current_category = rhs[1].number; break;
      case 13: current_category = KLAT_ALL; break;
      case 14: current_category = rhs[0].number; break;
      case 19: apply_state(current_category, op, rhs[1].number); break;
      case 22: apply_threshold(current_category, op, rhs[1].seconds); break;
      case 23: apply_preset(kOffPreset, op); break;
      case 24: apply_preset(kDefaultPreset, op); break;
      case 26: result.seconds = -1; break;
      case 27: result.seconds = -2; break;
      case 28: result.seconds = rhs[0].seconds; break;
      case 29: result.seconds = rhs[0].number; break;
      case 30: scan.word_mode = true; break;
      case 31:
        scan.word_mode = false;
        // The pointer passed is valid until the values are popped below.
        klat_file_name(rhs[2].text.c_str());
        break;
      case 32: result.text = rhs[0].text; break;
      case 33: result.text = unquote(rhs[0].text); break;
      case 34: result.number = to_long(rhs[0].text); break;
      case 35: result.seconds = std::atof(rhs[0].text.c_str()); break;
      default: break;
    }
    states.resize(states.size() - static_cast<size_t>(len));
    values.resize(values.size() - static_cast<size_t>(len));
    // The goto depends on the state uncovered by the pop, so the lookup has to follow the resize.
    int target = kTables.go[states.back()][kRules[rule].lhs];
    if (target == 0) return 1;  // cannot happen with consistent tables
    states.push_back(target);
    values.push_back(std::move(result));
  }
}
