// Macro table: macros live in the compiler's symbol table as symbols of kind
// 329 in the global scope, found before any other symbol of their name.
// Expansions are pushed back into the scanner's input.
#include "logic/kic/kic_macro.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_scan.h"
#include "logic/kic/kic_scan_int.h"
#include "logic/kic/kic_symbol.h"

namespace {

// KIC_CONSTANT is what tells a plain macro from one with an empty parameter list, so A and A() can
// exist side by side.
constexpr uint32_t PLAIN_FLAGS = KIC_MACRO_FLAG | KIC_CONSTANT;  // without parameters
constexpr uint32_t PARAM_FLAGS = KIC_MACRO_FLAG;
constexpr int MAX_ARGUMENTS = 255;
constexpr int TEXT_PART_MAX = 4096;

// Symbols and parts hold raw pointers into this pool. A deque keeps its elements in place when it
// grows at the end, which a vector would not.
std::deque<KicMacroPart> parts;

// Only DEFINITION changes the reading, by adding the check on the place of "...".
enum class ArgMode { DEFINITION, USE, UNDEFINE };

KicMacroPart* new_part(KicMacroPart::Kind kind, std::string text, int index) {
  parts.push_back(KicMacroPart{kind, std::move(text), index, nullptr});
  return &parts.back();
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Characters that are not name characters stay as they are; kic_name_char returns zero for them
// and the folded character otherwise.
std::string fold(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    int f = kic_name_char(static_cast<unsigned char>(c));
    if (f) c = static_cast<char>(f);
  }
  return out;
}

// Reads the items of a parenthesised list; the "(" is read already.
std::vector<std::string> read_macro_arguments(ArgMode mode, const char* name) {
  // Splits at commas outside nested parentheses and strings: after "F(", the text g(a,b), "x,y")
  // gives the two items g(a,b) and "x,y". Items are trimmed and strings keep their quotes.
  std::vector<std::string> items;
  std::string item;
  int level = 0;
  bool in_string = false;
  // Counts characters over the whole list, not per item.
  size_t total = 0;
  auto finish = [&]() {
    items.push_back(trim(item));
    item.clear();
    if (items.size() > static_cast<size_t>(MAX_ARGUMENTS))
      report_fatal("Maximum number of macro arguments (%d) exceeded", MAX_ARGUMENTS);
  };
  for (;;) {
    int c = scan_getc(in_string);
    // At the end of input the item begun is still closed, so the caller goes on with a usable list
    // after the error.
    if (c == KIC_END) {
      report_error("Macro '%s': ')' expected.", name);
      finish();
      break;
    }
    if (++total > KIC_TEXT_MAX)
      report_fatal("Macro '%s': Argument %d too large", name, static_cast<int>(items.size()) + 1);
    if (in_string) {
      if (c == '\n')
        report_fatal("Macro '%s': New-line in string argument %d", name, static_cast<int>(items.size()) + 1);
      if (c == '"') in_string = false;
      item += static_cast<char>(c);
      continue;
    }
    if (c == KIC_MB_ESCAPE) {
      item += static_cast<char>(c);
      bool bad = false;
      // The three bytes after the escape are copied unexamined, since one of them could equal a
      // comma, quote or parenthesis and would split the item.
      for (int i = 0; i < 3; ++i) {
        int d = scan_raw_getc();
        if (d == KIC_END || d == 0) {
          bad = true;
          break;
        }
        item += static_cast<char>(d);
      }
      if (bad) {
        report_error("Corrupted multibyte character detected in macro argument");
        finish();
        break;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      item += '"';
    } else if (c == '(') {
      ++level;
      item += '(';
    } else if (c == ')' && level > 0) {
      --level;
      item += ')';
    } else if ((c == ',' || c == ')') && level == 0) {
      finish();
      if (c == ')') break;
    } else if (c == '\n') {
      // A list may run over several lines; outside strings a line end counts as a blank.
      item += ' ';
    } else {
      item += static_cast<char>(c);
    }
  }
  if (mode == ArgMode::DEFINITION) {
    for (size_t i = 0; i + 1 < items.size(); ++i)
      if (items[i] == "...") {
        report_error("Marco '%s': ellipsis '...' should be the last argument.", name);
        break;
      }
  }
  // "()" and "( )" both yield one empty item, which has to count as no arguments. "(,)" stays at
  // two empty ones.
  if (items.size() == 1 && items[0].empty()) items.clear();
  return items;
}

// Counts of a parameter list: minimum, maximum.
void list_counts(const std::vector<std::string>& params, int32_t* min, int32_t* max) {
  // With a trailing "..." the minimum leaves it out: (a,b,...) gives 2 and 255, while (a,b) gives
  // 2 and 2. expand_macro recognises a rest parameter by the maximum of 255.
  int32_t n = static_cast<int32_t>(params.size());
  if (n > 0 && params.back() == "...") {
    *max = 255;
    *min = n - 1;
  } else {
    *min = *max = n;
  }
}

// Splits the body of a macro with parameters into text and parameter parts.
KicMacroPart* split_body(const std::string& body, const std::vector<std::string>& params, const char* name) {
  // Parameters are compared in folded form, so case does not matter. With parameters (x,a), the
  // body "x + a*2" becomes parameter 0, text " + ", parameter 1, text "*2". Quotes get no special
  // handling, so a parameter name inside a string is replaced as well.
  std::vector<std::string> folded;
  for (const std::string& p : params) folded.push_back(fold(p));
  KicMacroPart* head = nullptr;
  // Points to the link to be filled next, so the first part needs no special case.
  KicMacroPart** tail = &head;
  std::string text;
  auto flush_text = [&]() {
    if (text.empty()) return;
    if (text.size() > static_cast<size_t>(TEXT_PART_MAX)) report_fatal("Macro '%s': too large.", name);
    *tail = new_part(KicMacroPart::TEXT, text, 0);
    tail = &(*tail)->next;
    text.clear();
  };
  size_t i = 0;
  while (i < body.size()) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    // "##" is dropped, which joins its neighbours; blanks around it remain.
    if (c == '#' && i + 1 < body.size() && body[i + 1] == '#') {
      i += 2;
      continue;
    }
    if (c == KIC_MB_ESCAPE) {
      // An escape and its three bytes are copied as a unit, cut off at the end of the body.
      size_t n = std::min(body.size() - i, static_cast<size_t>(4));
      text.append(body, i, n);
      i += n;
      continue;
    }
    if (!kic_name_char(c) && !(c == '.' && i + 2 < body.size() && body.compare(i, 3, "...") == 0)) {
      text += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t j = i;
    if (c == '.' && body.compare(i, 3, "...") == 0) {
      j = i + 3;  // the rest parameter's name
    } else {
      while (j < body.size() && kic_name_char(static_cast<unsigned char>(body[j]))) {
        if (static_cast<unsigned char>(body[j]) == KIC_MB_ESCAPE) j += 3;
        ++j;
      }
      // An escape near the end of the body can carry j past it.
      j = std::min(j, body.size());
    }
    std::string word = body.substr(i, j - i);
    int found = -1;
    // Words of 30 characters or more are not looked up and stay text.
    if (word.size() < 30) {
      std::string f = fold(word);
      for (size_t p = 0; p < folded.size(); ++p)
        if (folded[p] == f) {
          found = static_cast<int>(p);
          break;
        }
    }
    if (found < 0) {
      text += word;
    } else {
      // Text collected so far must become a part before the parameter does, or the order of the
      // body would be lost.
      flush_text();
      bool rest = params[found] == "...";
      *tail = new_part(rest ? KicMacroPart::REST : KicMacroPart::PARAMETER, "", found);
      tail = &(*tail)->next;
    }
    i = j;
  }
  flush_text();
  return head;
}

// Parameter names are not compared, because parts hold only positions: F(a) with body a+1 equals
// F(b) with body b+1.
bool macros_differ(const kic_symbol* a, const kic_symbol* b) {
  if (a->flags != b->flags || a->dims[0] != b->dims[0] || a->dims[1] != b->dims[1]) return true;
  const KicMacroPart* p = a->body;
  const KicMacroPart* q = b->body;
  for (; p && q; p = p->next, q = q->next)
    if (p->kind != q->kind || p->text != q->text || p->index != q->index) return true;
  return p || q;
}

kic_symbol* next_macro(kic_symbol* m) { return next_symbol_by_flags(m->next_same_name, nullptr, KIC_MACRO_FLAG); }

// Pass unlink as false only for a record not yet linked. With true, the record must be found in
// the chain of its name.
void destroy_macro(kic_symbol* m, bool unlink) {
  if (!m) report_fatal("Unknown macro '%s' to destoy.", "?");
  if (unlink) {
    bool found = false;
    for (kic_symbol* s = first_symbol(m->name); s; s = s->next_same_name)
      if (s == m) found = true;
    if (!found) report_fatal("Unknown macro '%s' to destoy.", m->name);
    unlink_symbol(m);
  }
  m->body = nullptr;  // the record and its parts stay in the compiler's pool
}

// Macros of one name coexist when their flags or maximum counts differ. All those with "..." share
// the maximum 255, so F(a,b,...) replaces F(a,...). A repeated identical definition is discarded
// silently.
void enter_macro(kic_symbol* m) {
  kic_symbol* first = find_macro(m->name);
  for (kic_symbol* old = first; old; old = next_macro(old)) {
    if (old->flags != m->flags || old->dims[1] != m->dims[1]) continue;
    if (!macros_differ(old, m)) {
      destroy_macro(m, false);
      return;
    }
    report_warning(18, "Macro '%s' redefined.", m->name);
    // The new record is linked before the old one goes, so it takes over the old one's place in
    // the chain.
    link_symbol_behind(old, m);
    destroy_macro(old, true);
    return;
  }
  // A further overload goes behind the first macro; only the first macro of a name is put in front
  // of the other symbols.
  if (first)
    link_symbol_behind(first, m);
  else
    link_symbol_first(m);
}

// The symbol is not in the table yet, so lookups do not find it until enter_macro links it.
kic_symbol* new_macro_symbol(const std::string& name, uint32_t flags) {
  kic_symbol* m = new_loose_symbol(name.c_str(), flags, KIC_MACRO);
  return m;
}

}  // namespace

kic_symbol* find_macro(const char* name) { return find_symbol_by_flags(nullptr, name, KIC_MACRO_FLAG); }

// Null also for a macro with parameters; a plain macro without a body gives an empty string
// instead.
const std::string* macro_text(const kic_symbol* m) {
  if (!m || !(m->flags & KIC_CONSTANT)) return nullptr;
  static const std::string empty;
  return m->body ? &m->body->text : &empty;
}

void define_macro() {
  int c = scan_peek_nonblank();
  if (c == '\n' || c == KIC_END || !kic_name_start(c)) {
    report_error("#define: Missing macro name.");
    return;
  }
  std::string name = scan_name(scan_raw_getc());
  int after = scan_raw_getc();
  // The parenthesis must follow the name directly: "#define A (x)" defines a plain macro with the
  // text "(x)".
  if (after != '(') {
    // Handed back because it belongs to the body; if it is the line end, the body comes out empty.
    if (after != KIC_END) scan_raw_ungetc(after);
    kic_symbol* m = new_macro_symbol(name, PLAIN_FLAGS);
    std::string body = trim(scan_logical_line());
    m->body = body.empty() ? nullptr : new_part(KicMacroPart::TEXT, body, 0);
    enter_macro(m);
    return;
  }
  kic_symbol* m = new_macro_symbol(name, PARAM_FLAGS);
  std::vector<std::string> params = read_macro_arguments(ArgMode::DEFINITION, m->name);
  list_counts(params, &m->dims[0], &m->dims[1]);
  std::string body = trim(scan_logical_line());
  m->body = split_body(body, params, m->name);
  enter_macro(m);
}

void undefine_macro() {
  int c = scan_peek_nonblank();
  if (c == '\n' || c == KIC_END || !kic_name_start(c)) {
    report_error("#undef: Missing macro name.");
    return;
  }
  std::string name = scan_name(scan_raw_getc());
  int after = scan_raw_getc();
  // "#undef F" removes only the plain macro, "#undef F(a,b)" only the overload with two
  // parameters. Just the counts matter, not the parameter names.
  uint32_t flags = PLAIN_FLAGS;
  int32_t min = 0, max = 0;
  std::string shown;
  if (after == '(') {
    std::vector<std::string> params = read_macro_arguments(ArgMode::UNDEFINE, name.c_str());
    flags = PARAM_FLAGS;
    list_counts(params, &min, &max);
    shown.push_back('(');
    for (size_t i = 0; i < params.size(); ++i) {
      if (i) shown += ',';
      shown += params[i];
    }
    shown += ")";
  } else if (after != KIC_END) {
    scan_raw_ungetc(after);
  }
  for (kic_symbol* m = find_macro(name.c_str()); m; m = next_macro(m)) {
    if (m->flags == flags && m->dims[0] == min && m->dims[1] == max) {
      destroy_macro(m, true);
      return;
    }
  }
  report_error("#undef: Macro '%s%s' not defined.", name.c_str(), shown.c_str());
}

int expand_macro(kic_symbol* first) {
  const kic_symbol* chosen = nullptr;
  std::vector<std::string> args;
  // A plain macro without overloads does not look for a parenthesis, so one that follows stays in
  // the input.
  if ((first->flags & KIC_CONSTANT) && !next_macro(first)) {
    chosen = first;
  } else {
    bool with_paren = false;
    if (scan_peek_nonblank() == '(') {
      scan_raw_getc();
      with_paren = true;
      args = read_macro_arguments(ArgMode::USE, first->name);
    }
    int32_t n = static_cast<int32_t>(args.size());
    const kic_symbol* ellipsis = nullptr;
    for (kic_symbol* m = first; m; m = next_macro(m)) {
      // The first macro with "..." is kept as a fallback; an exact count wins wherever it stands
      // in the chain.
      if (m->dims[1] == 255 && !ellipsis) ellipsis = m;
      if (m->dims[1] != n) continue;
      // With no arguments the parentheses decide: F takes the plain macro, F() the one with an
      // empty parameter list.
      if (n == 0 && with_paren == ((m->flags & KIC_CONSTANT) != 0)) continue;
      chosen = m;
      break;
    }
    if (!chosen) {
      if (!with_paren || !ellipsis) report_fatal("Macro '%s': Illegal number of arguments.", first->name);
      // LOG(a,b,...) needs two arguments, so LOG(x) ends here.
      if (n < ellipsis->dims[0])
        report_fatal("Macro '%s': Illegal number of arguments before ellipsis ( ,...).", first->name);
      chosen = ellipsis;
    }
  }
  std::string expansion;
  for (const KicMacroPart* p = chosen->body; p; p = p->next) {
    if (p->kind == KicMacroPart::TEXT) {
      expansion += p->text;
    } else if (p->kind == KicMacroPart::PARAMETER) {
      if (static_cast<size_t>(p->index) < args.size()) expansion += args[p->index];
    } else {
      // The remaining arguments are joined by commas again: for F(a,...) used as F(x,1,2) the
      // index is 1 and the text "1,2". With no remaining arguments nothing is added.
      for (size_t i = p->index; i < args.size(); ++i) {
        if (i > static_cast<size_t>(p->index)) expansion += ',';
        expansion += args[i];
      }
    }
    // Stops the growth early; the test below reports the error and nothing is pushed.
    if (expansion.size() > KIC_EXPANSION_MAX) break;
  }
  if (expansion.size() > KIC_EXPANSION_MAX) {
    report_error("Macro '%s': expansion longer than %d bytes.", chosen->name, static_cast<int>(KIC_EXPANSION_MAX));
    return 0;
  }
  push_text(expansion, chosen->name);
  return 0;
}

void define_option_macro(const char* text) {
  add_ident_text((std::string("@(#)-D") + text).c_str());
  std::string all = text;
  size_t eq = all.find('=');
  std::string name = all.substr(0, eq);
  // Names are put in lower case here, A to Z only, as the text does not pass through scan_name.
  for (char& ch : name) {
    unsigned char u = static_cast<unsigned char>(ch);
    if (u >= 'A' && u <= 'Z') ch = static_cast<char>(u + 32);
  }
  kic_symbol* m = new_macro_symbol(name, PLAIN_FLAGS);
  // "Debug=2" defines debug as 2 and "DEBUG" defines it as 1. Only the first "=" separates, so
  // later ones belong to the value.
  m->body = new_part(KicMacroPart::TEXT, eq == std::string::npos ? "1" : all.substr(eq + 1), 0);
  enter_macro(m);
}

// Takes the option path, so the macro is entered as rel6_2 with the text "1" and an ident text is
// added for it.
void define_release_macro() { define_option_macro("REL6_2"); }
