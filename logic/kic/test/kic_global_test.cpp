// The system header kic_global: every name of the virtual machine's built-in
// table has a prototype there and every prototype names a built-in; the
// header and kic_stdlib are found in the installation's include folder and
// read without a diagnostic; calls are checked against the prototypes.
//
// The header is read twice: by the parser, compiling a program that calls
// built-ins of every kind, and by a small reader of the two declaration
// forms (prototypes and variable declarations) that builds the symbols the
// way the parser's declaration actions do and reports with their messages,
// so that the completeness checks depend on nothing but the scanner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "logic/kic/kic_parse.h"
#include "logic/kic/kic_typecheck.h"
#include "logic/kic/test/kic_test_util.h"

namespace {

constexpr uint32_t kTyped = 0x10000000;  // a type was given (VOID and the others)

std::string header_dir() { return ksetest::source_dir() + "/logic/kic/include"; }

// The built-in table's names, from the table's own source.
std::vector<std::string> table_names() {
  std::string text = ksetest::read_file(ksetest::source_dir() + "/logic/mir/mir/builtins/bi_table_names.inc");
  std::vector<std::string> names;
  static const std::regex row(R"re(BI_ROW\("([^"]*)",)re");
  for (std::sregex_iterator i(text.begin(), text.end(), row), end; i != end; ++i) names.push_back((*i)[1]);
  return names;
}

// The reader of the declaration forms. Every global function and variable it
// declares is kept in order.
class DeclarationReader {
 public:
  static DeclarationReader* current;
  std::vector<kic_symbol*> functions;
  std::vector<kic_symbol*> variables;

  static int parse() { return current->run(); }

 private:
  int32_t tok_ = 0;
  kic_symbol* sym_ = nullptr;

  void next() {
    tok_ = scan_token();
    sym_ = current_symbol();
  }
  bool system_header() const {
    const char* s = kic_state.source_name ? kic_state.source_name : "";
    const char* base = std::strrchr(s, '/');
    return std::strncmp(base ? base + 1 : s, "kic_", 4) == 0;
  }
  // A syntax error: the parser's message, then the rest of the declaration
  // is skipped up to the next one.
  [[noreturn]] void unexpected() {
    report_error("'%s' not expected.", tok_ == KIC_EOF ? "END-OF-FILE" : current_token_text().c_str());
    throw 0;
  }
  void expect(int32_t kind) {
    if (tok_ != kind) unexpected();
    next();
  }
  static bool is_type(int32_t t) {
    return t == K_VOID || t == K_DIM || t == K_DOUBLE || t == K_LONG || t == K_STRING || t == K_BSET;
  }
  uint32_t type_spec() {
    uint32_t flags = kTyped;
    switch (tok_) {
      case K_VOID: break;
      case K_DIM:
      case K_DOUBLE: flags |= KIC_DOUBLE; break;
      case K_LONG: flags |= KIC_LONG; break;
      case K_STRING: flags |= KIC_STRING; break;
      case K_BSET: flags |= KIC_ENUM | KIC_BITSET; break;
      default: unexpected();
    }
    next();
    return flags;
  }
  uint32_t storage() {
    uint32_t flags = 0;
    if (tok_ == K_GLOBAL) {
      if (!system_header()) report_error("GLOBAL only expected in system header.");
      flags = KIC_GLOBAL;
    } else if (tok_ == K_EXTERN) {
      flags = KIC_EXTERN;
    } else if (tok_ == K_STATIC) {
      flags = KIC_STATIC;
    } else {
      return 0;
    }
    next();
    return flags;
  }
  // A declared name: new in the scope, and no built-in variable.
  kic_symbol* declared_name(kic_symbol* scope) {
    if (tok_ != KIC_IDENTIFIER) unexpected();
    kic_symbol* s = sym_;
    if (s->scope != scope) {
      if (s->scope == nullptr && (s->flags & KIC_GLOBAL) && s->declared)
        report_error("Built in variable '%s' is already declared.", s->name);
      s = new_symbol_behind(s, scope, 0, KIC_IDENTIFIER);
    } else if (s->declared) {
      report_error("'%s' already declared at %s(%d).", s->name, s->source, s->line);
    }
    next();
    return s;
  }
  // Sizes in parentheses: constants, or empty for a reference argument.
  void dimensions(kic_symbol* s, bool reference) {
    int sizes = 0;
    if (tok_ == KIC_LPAREN) {
      next();
      for (;;) {
        int32_t size = 1;
        if (tok_ == KIC_LONG_CONST) {
          if (reference) report_error("Use empty subscript () for reference argument.");
          size = std::atoi(current_token_text().c_str());
          if (size == 0) report_error("Subscript '0' not allowed.");
          next();
        } else if (!reference) {
          report_error("Empty subscript size not allowed.");
        }
        if (sizes < 4) s->dims[sizes] = size;
        ++sizes;
        if (tok_ != KIC_COMMA) break;
        next();
      }
      expect(KIC_RPAREN);
    }
    if (sizes == 0 && (s->flags & KIC_STRING)) {
      sizes = 1;
      s->dims[0] = 1;
    }
    s->dim_count = static_cast<uint16_t>(std::min(sizes, 4));
    if (sizes > 0 && !(s->flags & KIC_STRING)) s->flags |= KIC_ARRAY;
    if (sizes > 1 && (s->flags & KIC_STRING)) s->flags |= KIC_ARRAY | KIC_FIXED;
  }
  void string_attributes(kic_symbol* s) {
    for (;;) {
      if (tok_ == K_FIXED) {
        s->flags |= KIC_FIXED;
      } else if (tok_ == K_BASED) {
        s->flags |= KIC_BASED;
      } else if (tok_ == K_MULTIBYTE) {
        s->flags |= KIC_VSS_STRING;
      } else {
        break;
      }
      if (!(s->flags & KIC_STRING) && tok_ != K_BASED)
        report_error("'%s' only allowed for strings.", tok_ == K_FIXED ? "FIXED" : "MULTIBYTE");
      next();
    }
    if ((s->flags & KIC_BASED) && (s->flags & KIC_STRING)) s->flags |= KIC_FIXED;
  }
  kic_symbol* parameter(kic_symbol* f, kic_symbol* previous) {
    uint32_t pass = f->flags & KIC_GLOBAL;
    if (tok_ == K_REFERENCE) {
      pass |= KIC_REF_ARG;
      next();
    } else if (tok_ == K_CONST) {
      pass |= KIC_REF_ARG | KIC_CONST_ARG;
      next();
    }
    uint32_t type = type_spec();
    kic_symbol* a = declared_name(f);
    a->flags = pass | type;
    a->declared = 1;
    dimensions(a, (pass & KIC_REF_ARG) != 0);
    string_attributes(a);
    if ((a->flags & KIC_REF_ARG) && (a->flags & (KIC_STRING | KIC_ARRAY))) a->flags |= KIC_BASED;
    if ((a->flags & KIC_ARRAY) && !(a->flags & KIC_REF_ARG))
      report_error("Array '%s' should be call by reference.", a->name);
    chain_argument(f, previous, a);
    return a;
  }
  // A list of parameters; stops before "..." or "[" that follow a comma
  // (the comma is then taken). Returns the count.
  int parameters(kic_symbol* f, kic_symbol** last, bool* comma_taken) {
    int n = 0;
    *comma_taken = false;
    for (;;) {
      *last = parameter(f, *last);
      ++n;
      if (tok_ != KIC_COMMA) return n;
      next();
      if (tok_ == KIC_ELLIPSIS || tok_ == KIC_LBRACKET) {
        *comma_taken = true;
        return n;
      }
    }
  }
  void function_declaration() {
    next();
    uint32_t flags = KIC_FUNCTION | storage();
    int optional = 0;
    uint32_t type = kTyped;
    if (tok_ == KIC_LBRACKET) {
      if (!(flags & KIC_GLOBAL)) report_error("Optional return only used in system header.");
      optional = 1;
      next();
      type = type_spec();
      expect(KIC_RBRACKET);
    } else if (is_type(tok_)) {
      type = type_spec();
    }
    if (tok_ == KIC_FUNCTION_NAME)
      report_error("'%s' already declared at %s(%d).", sym_->name, sym_->source, sym_->line);
    if (tok_ != KIC_IDENTIFIER || sym_->scope != nullptr) unexpected();
    kic_symbol* f = sym_;
    f->kind = KIC_FUNCTION_NAME;
    f->flags = flags | type;
    f->optional = optional;
    f->dim_count = (type & KIC_STRING) ? 1 : 0;
    next();
    if (tok_ != KIC_LPAREN) unexpected();
    kic_state.current_scope = f;
    next();
    int minimum = 0, maximum = 0;
    kic_symbol* last = f;
    bool comma = false;
    if (tok_ == KIC_ELLIPSIS) {
      maximum = 255;
      next();
    } else if (tok_ == KIC_LBRACKET) {
      next();
      maximum = parameters(f, &last, &comma);
      if (comma) unexpected();
      expect(KIC_RBRACKET);
    } else if (tok_ != KIC_RPAREN) {
      minimum = maximum = parameters(f, &last, &comma);
      if (comma && tok_ == KIC_ELLIPSIS) {
        maximum = 255;
        next();
      } else if (comma) {
        next();
        int more = parameters(f, &last, &comma);
        if (comma) unexpected();
        expect(KIC_RBRACKET);
        maximum = minimum + more;
      }
    }
    if (tok_ != KIC_RPAREN) unexpected();
    kic_state.current_scope = nullptr;
    f->dims[0] = minimum;
    f->dims[1] = maximum;
    f->declared = 1;
    functions.push_back(f);
    next();
  }
  void variable_declaration() {
    uint32_t flags = storage();
    uint32_t type = type_spec();
    for (;;) {
      kic_symbol* v = declared_name(kic_state.current_scope);
      v->flags = flags | type;
      v->declared = 1;
      dimensions(v, false);
      string_attributes(v);
      if (v->scope == nullptr) variables.push_back(v);
      if (tok_ != KIC_COMMA) break;
      next();
    }
  }
  int run() {
    next();
    while (tok_ != KIC_EOF) {
      try {
        if (tok_ == K_FUNCTION)
          function_declaration();
        else
          variable_declaration();
      } catch (int) {
        kic_state.current_scope = nullptr;
        while (tok_ != KIC_EOF && tok_ != K_FUNCTION && tok_ != K_GLOBAL) next();
      }
    }
    return 0;
  }
};
DeclarationReader* DeclarationReader::current = nullptr;

// The parse step: the declarations of the current input. The compiler gives
// the object initialiser its body when the program has none; nothing here
// compiles bodies, so it counts as compiled.
int read_declarations() {
  int status = DeclarationReader::parse();
  if (kic_symbol* init = find_symbol_by_kind(nullptr, "__initialize_object", KIC_FUNCTION_NAME)) init->coded = 1;
  return status;
}

const KicBackEnd kReaderBackEnd{nullptr, nullptr, read_declarations, nullptr, nullptr};

// A compilation of a small source with the system headers of a folder.
class KicGlobal : public ::testing::Test {
 protected:
  kictest::Compiler compiler;
  DeclarationReader reader;
  ksetest::TempDir tmp;

  void SetUp() override {
    DeclarationReader::current = &reader;
    kic_set_back_end(&kReaderBackEnd);
  }
  void TearDown() override {
    kic_set_back_end(nullptr);
    DeclarationReader::current = nullptr;
  }
  // Compiles a source beside the headers of dir; the diagnostics.
  std::string compile(const std::string& dir, const std::string& source) {
    std::string path = tmp.path() + "/prog.kic";
    ksetest::write_file(path, source);
    kic_state.include_dirs = {dir};
    return compiler.run([&] { compile_source(path.c_str()); });
  }
  kic_symbol* builtin(const char* name) { return find_symbol_by_kind(nullptr, name, KIC_FUNCTION_NAME); }
};

TEST_F(KicGlobal, EveryBuiltinHasOnePrototypeAndEveryPrototypeIsABuiltin) {
  ASSERT_EQ(compile(header_dir(), ""), "");
  std::vector<std::string> table = table_names();
  ASSERT_EQ(table.size(), 879u);
  std::set<std::string> declared;
  for (kic_symbol* f : reader.functions) {
    EXPECT_TRUE(declared.insert(f->name).second) << f->name << " declared twice";
    EXPECT_TRUE(f->flags & KIC_GLOBAL) << f->name;
  }
  std::set<std::string> in_table(table.begin(), table.end());
  for (const std::string& name : table) {
    if (declared.count(name)) continue;
    // The two names a source cannot spell come from the compiler itself.
    kic_symbol* f = builtin(name.c_str());
    EXPECT_TRUE(f && (f->flags & KIC_GLOBAL) && f->declared) << "no prototype for the built-in " << name;
  }
  for (const std::string& name : declared) EXPECT_TRUE(in_table.count(name)) << name << " is no built-in";
  EXPECT_EQ(declared.size(), 877u);
}

// The header names in its opening comment every prototype and variable
// whose types were derived rather than given ("|~" at its end), and no other.
TEST(KicGlobalText, GuessedNamesAreListedAtTheTop) {
  std::istringstream in(ksetest::read_file(header_dir() + "/kic_global"));
  std::string line, top;
  std::set<std::string> marked;
  bool in_top = true;
  static const std::regex declared(R"(^(?:function )?global \S+ ([^ (]+))");
  while (std::getline(in, line)) {
    if (in_top && line.rfind("|", 0) == 0) {
      top += line + " ";
      continue;
    }
    in_top = false;
    std::smatch m;
    if (line.size() > 2 && line.compare(line.size() - 2, 2, "|~") == 0 && std::regex_search(line, m, declared))
      marked.insert(m[1]);
  }
  std::set<std::string> listed;
  size_t at = top.find("Guessed:");
  ASSERT_NE(at, std::string::npos);
  std::istringstream words(top.substr(at));
  std::string word;
  std::set<std::string> table;
  for (const std::string& n : table_names()) table.insert(n);
  while (words >> word)
    if (table.count(word) || marked.count(word)) listed.insert(word);
  EXPECT_FALSE(marked.empty());
  for (const std::string& n : marked) EXPECT_TRUE(listed.count(n)) << n << " is marked but not listed";
  for (const std::string& n : listed) EXPECT_TRUE(marked.count(n)) << n << " is listed but not marked";
}

TEST_F(KicGlobal, PrototypesCarryTypesCountsOutputsAndOptionalResults) {
  ASSERT_EQ(compile(header_dir(), ""), "");
  struct Want {
    const char* name;
    uint32_t result;  // type bits of the result
    int minimum, maximum;
    int optional;
  };
  const Want wants[] = {
      {"pos", KIC_LONG, 2, 2, 0},
      {"chr$", KIC_STRING, 1, 1, 0},
      {"sprintf$", KIC_STRING, 1, 255, 0},
      {"seq.open", KIC_LONG, 2, 3, 0},
      {"seq.close", KIC_LONG, 1, 1, 1},
      {"num.to.week", KIC_LONG, 4, 5, 1},
      {"sqrt", KIC_DOUBLE, 1, 1, 0},
      {"date.num", KIC_LONG, 0, 0, 0},
      {"abort", 0, 0, 0, 0},
      {"kms.receive$", KIC_STRING, 0, 3, 0},
      {"db.first", KIC_LONG, 1, 3, 1},
      {"sql.fetch", KIC_LONG, 1, 1, 0},
      {"concat$", KIC_STRING, 1, 255, 0},
      {"rnd.i", KIC_LONG, 0, 1, 0},
      {"string.scan", KIC_LONG, 2, 255, 0},
      {"create.polygon", KIC_LONG, 5, 5, 0},
  };
  for (const Want& w : wants) {
    kic_symbol* f = builtin(w.name);
    ASSERT_NE(f, nullptr) << w.name;
    EXPECT_EQ(f->flags & (KIC_LONG | KIC_DOUBLE | KIC_STRING), w.result) << w.name;
    EXPECT_EQ(f->dims[0], w.minimum) << w.name;
    EXPECT_EQ(f->dims[1], w.maximum) << w.name;
    EXPECT_EQ(f->optional, w.optional) << w.name;
    EXPECT_EQ(f->dim_count, (w.result & KIC_STRING) ? 1 : 0) << w.name;
  }
  // Outputs are by reference; a text read in place may be a constant.
  kic_symbol* year = builtin("num.to.date")->next_argument->next_argument;
  EXPECT_TRUE(year->flags & KIC_REF_ARG);
  EXPECT_TRUE(year->flags & KIC_LONG);
  kic_symbol* buffer = builtin("seq.write")->next_argument;
  EXPECT_EQ(buffer->flags & (KIC_REF_ARG | KIC_CONST_ARG | KIC_STRING), KIC_REF_ARG | KIC_CONST_ARG | KIC_STRING);
  // A point array has two dimensions.
  kic_symbol* points = builtin("create.polygon")->next_argument;
  for (int i = 1; i < 5; ++i) points = points->next_argument;
  EXPECT_EQ(points->dim_count, 2);
  EXPECT_TRUE(points->flags & KIC_ARRAY);
  // The predefined variables.
  kic_symbol* e = find_symbol_by_kind(nullptr, "e", KIC_IDENTIFIER);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->flags & (KIC_GLOBAL | KIC_LONG), KIC_GLOBAL | KIC_LONG);
  kic_symbol* free_text = find_symbol_by_kind(nullptr, "free$", KIC_IDENTIFIER);
  ASSERT_NE(free_text, nullptr);
  EXPECT_EQ(free_text->dims[0], 50);
  EXPECT_TRUE(free_text->flags & KIC_BASED);
  EXPECT_TRUE(find_symbol_by_kind(nullptr, "maxdouble", KIC_IDENTIFIER)->flags & KIC_DOUBLE);
  EXPECT_GE(reader.variables.size(), 44u + 130u);
}

// Calls checked against the header's prototypes, with the messages of the
// compiler's call checks.
TEST_F(KicGlobal, CallsAreCheckedAgainstThePrototypes) {
  ASSERT_EQ(compile(header_dir(), ""), "");
  kic_symbol* main_scope = kic_main_function();
  kic_symbol* text = new_symbol(main_scope, "text", KIC_STRING, KIC_IDENTIFIER, 0, 0, 0, 1);
  text->dim_count = 1;
  kic_symbol* year = new_symbol(main_scope, "year", KIC_LONG, KIC_IDENTIFIER, 0, 0, 0, 1);
  kic_symbol* values = new_symbol(main_scope, "values", KIC_LONG | KIC_ARRAY, KIC_IDENTIFIER, 0, 0, 0, 1);
  values->dim_count = 1;
  kic_symbol* three = find_or_add_constant("3", KIC_LONG_CONST);
  const KicOperand a_long{KIC_LONG, 0, nullptr, nullptr};
  const KicOperand a_text_constant{KIC_STRING | KIC_CONSTANT, 1, nullptr, nullptr};
  const KicOperand a_text_variable{KIC_STRING, 1, nullptr, text};
  const KicOperand a_long_variable{KIC_LONG, 0, nullptr, year};
  const KicOperand a_long_constant{KIC_LONG | KIC_CONSTANT, 0, nullptr, three};
  const KicOperand an_array{KIC_LONG, 1, nullptr, values};
  // A call: the built-in and either its argument count with the call kind
  // (number 0) or argument `number`; the diagnostic lines it gives.
  struct Call {
    const char* name;
    int number;
    int count_or_kind;
    KicOperand argument;
    const char* diagnostics;
  };
  const Call calls[] = {
      // In this order: warnings are no longer shown after the first error.
      {"len", 0, 1 * 1000 + KIC_CALL_DISCARDED, {}, "Warning(3): Return value of function 'len' ignored."},
      {"seq.close", 0, 1 * 1000 + KIC_CALL_DISCARDED, {}, ""},  // optional result
      {"seq.open", 0, 2 * 1000 + KIC_CALL_USED, {}, ""},        // optional argument left out
      {"sprintf$", 0, 9 * 1000 + KIC_CALL_USED, {}, ""},        // variable arguments
      {"seq.open", 0, 4 * 1000 + KIC_CALL_USED, {}, "Error: 2 or 3 arguments expected for function 'seq.open'"},
      {"abort", 0, 0 * 1000 + KIC_CALL_USED, {}, "Error: Function 'abort' returns no value."},
      {"sprintf$", 0, 0 * 1000 + KIC_CALL_USED, {}, "Error: At least 1 arguments expected for function 'sprintf$'"},
      {"pos", 1, 0, a_long,
       "Error: Argument 1 for function 'pos' has illegal type.\n"
       "Error: Illegal type combination: 'long  should be:  string'"},
      {"sqrt", 1, 0, a_long,
       "Error: Argument 1 for function 'sqrt' has illegal type.\n"
       "Error: Illegal type combination: 'long  should be:  double'"},
      {"pos", 2, 0, a_text_variable, ""},
      {"num.to.date", 2, 0, a_long_variable, ""},  // an output
      {"num.to.date", 2, 0, a_long_constant,
       "Error: Argument 2 for function 'num.to.date' should be call by reference."},
      {"seq.write", 1, 0, a_text_constant, ""},  // a text read in place
      {"xmlstatisticssqlcache", 1, 0, an_array, ""},
      {"xmlstatisticssqlcache", 1, 0, a_long_variable,
       "Error: Argument 1(year) for function 'xmlstatisticssqlcache' should have 1 dimensions (not 0)."},
      {"concat$", 4, 0, an_array, ""},      // a free argument
      {"str$", 1, 0, a_text_constant, ""},  // any scalar
      {"chr$", 2, 0, a_long, "Error: Illegal argument 2 for function 'chr$'"},
  };
  for (const Call& c : calls) {
    const std::string before = compiler.diagnostics();
    compiler.run([&] {
      if (c.number == 0)
        check_call_count(builtin(c.name), c.count_or_kind / 1000, c.count_or_kind % 1000);
      else
        check_call_argument(builtin(c.name), c.argument, c.number);
    });
    std::string want;
    std::istringstream lines(c.diagnostics);
    for (std::string l; std::getline(lines, l);) want += "prog.kic(   1): " + l + "\n";
    EXPECT_EQ(compiler.diagnostics().substr(before.size()), want) << c.name << " " << c.number;
  }
}

// The reader reports what a faulty header would contain: the guard that
// the test above relies on.
TEST_F(KicGlobal, FaultyDeclarationsAreReported) {
  ksetest::write_file(tmp.path() + "/kic_global",
                      "function global long one(long x)\n"
                      "function global long two(long one)\n"  // a built-in's name as argument name
                      "global long e\n"
                      "function global long three(long a, long a)\n"
                      "function global long three()\n");
  std::string out = compile(tmp.path(), "");
  EXPECT_NE(out.find("kic_global(   2): Error: 'one' not expected."), std::string::npos) << out;
  EXPECT_NE(out.find("Error: 'a' already declared at"), std::string::npos) << out;
  EXPECT_NE(out.find("Error: 'three' already declared at"), std::string::npos) << out;
  std::string later = compile(tmp.path(), "function long four(long e)\n");
  EXPECT_NE(later.find("Error: Built in variable 'e' is already declared."), std::string::npos) << later;
}

TEST_F(KicGlobal, GlobalOnlyInSystemHeaders) {
  ksetest::write_file(tmp.path() + "/kic_global", kictest::kNeutralHeader);
  std::string out = compile(tmp.path(), "global long mine\n");
  EXPECT_NE(out.find("prog.kic(   1): Error: GLOBAL only expected in system header."), std::string::npos) << out;
}

// Without the system header no built-in is known: the compilation stops at
// once, naming the folders searched (none without KSE and -I), with no
// position.
TEST_F(KicGlobal, MissingSystemHeaderEndsTheCompilation) {
  const std::string folders[] = {tmp.path(), ""};
  for (const std::string& dir : folders) {
    kictest::Compiler fresh;  // counts from 0 again
    std::string path = tmp.path() + "/prog.kic";
    ksetest::write_file(path, "function main()\n{\n}\n");
    if (dir.empty())
      kic_state.include_dirs.clear();
    else
      kic_state.include_dirs = {dir, dir + "/more"};
    std::string out = fresh.run([&] { compile_source(path.c_str()); });
    const std::string where = dir.empty() ? "kic_global: no include folder (set KSE to an installation, or give -I)\n"
                                          : "kic_global: not found in " + dir + ", " + dir + "/more\n";
    EXPECT_EQ(out, where + "kic_global: Fatal Error: Can't open input file 'kic_global'\n  1 ERROR     REPORTED.\n\nENDED");
  }
}

// The sample installation carries both headers in its include folder; a
// compilation searching that folder reads kic_global first and a program's
// #include <kic_stdlib> from there, with no diagnostic.
TEST_F(KicGlobal, FoundInTheSampleInstallation) {
  std::string root = tmp.path() + "/kse";
  std::string error;
  ASSERT_TRUE(ksetest::make_sample_installation(root, &error)) << error;
  for (const char* name : {"kic_global", "kic_stdlib"})
    EXPECT_EQ(ksetest::read_file(root + "/include/" + name), ksetest::read_file(header_dir() + "/" + name)) << name;
  std::string out = compile(root + "/include",
                            "#include <kic_stdlib>\n"
                            "#if sql.eos > 109\n"
                            "long rows\n"
                            "#else\n"
                            "long no_constants(\n"
                            "#endif\n"
                            "string name(20), list(10, 5)\n");
  // Only the program's own variables are reported, as unused.
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  EXPECT_EQ(out.find("kic_"), std::string::npos) << out;
  EXPECT_NE(out.find("'rows' declared but never used."), std::string::npos) << out;
  EXPECT_EQ(kic_state.global_include_path, root + "/include/kic_global");
  ASSERT_NE(builtin("seq.open"), nullptr);
  ASSERT_NE(find_symbol_by_kind(nullptr, "rows", KIC_IDENTIFIER), nullptr);
  EXPECT_EQ(find_symbol_by_kind(nullptr, "list", KIC_IDENTIFIER)->dim_count, 2);
}

// A program compiled by the parser against the header: built-ins of each
// kind called as a program calls them, and the faulty calls with the call
// checks' messages at their lines.
TEST(KicGlobalParsed, ProgramsCallTheBuiltinsAsTheirPrototypesSay) {
  kictest::Compiler compiler;
  ksetest::TempDir dir;
  const std::string path = dir.file("prog.kic");
  ksetest::write_file(path,
                      "#include <kic_stdlib>\n"
                      "function main()\n"
                      "{\n"
                      "\tlong fp, y, m, d, n\n"
                      "\tdouble x\n"
                      "\tstring line(80), s(20)\n"
                      "\tfp = seq.open(\"/tmp/x\", \"r\")\n"                  // optional argument left out
                      "\tn = seq.gets(line, 80, fp)\n"                        // an output
                      "\tseq.close(fp)\n"                                     // optional result dropped
                      "\tnum.to.date(date.num(), y, m, d)\n"                  // outputs
                      "\ts = sprintf$(\"%d-%d-%d %s\", y, m, d, line)\n"      // variable arguments
                      "\tn = pos(s, \"-\") + len(strip$(s)) + lval(s) + e\n"  // a free argument, a variable
                      "\tx = sqrt(4.0) + abs(n) + val(\"1.5\")\n"
                      "\ts = edit$(n, \"ZZ9\") & str$(x) & chr$(65) & kse.dir$()\n"
                      "\tn = string.scan(s, \"%d\", y, m) + sql.eos\n"
                      "\tlen(s)\n"                   // 16: result dropped
                      "\tn = pos(s, 3)\n"            // 17: wrong type
                      "\tnum.to.date(5, 1, m, d)\n"  // 18: a constant for an output
                      "\tx = sqrt(4)\n"              // 19: a long for a double
                      "\tn = seq.eof(fp, 2)\n"       // 20: one argument too many
                      "\tprint \"n=\", n\n"
                      "}\n");
  kic_state.options = KIC_OPT_OBJECT;
  kic_state.include_dirs = {header_dir()};
  kic_install_parser();
  const std::string out = compiler.run([&] { compile_source(path.c_str()); });
  kic_set_back_end(nullptr);
  EXPECT_EQ(out,
            "prog.kic(  16): Warning(3): Return value of function 'len' ignored.\n"
            "prog.kic(  17): Error: Argument 2 for function 'pos' has illegal type.\n"
            "prog.kic(  17): Error: Illegal type combination: 'long  should be:  string'\n"
            "prog.kic(  18): Error: Argument 2 for function 'num.to.date' should be call by reference.\n"
            "prog.kic(  19): Error: Argument 1 for function 'sqrt' has illegal type.\n"
            "prog.kic(  19): Error: Illegal type combination: 'long  should be:  double'\n"
            "prog.kic(  20): Error: Illegal argument 2 for function 'seq.eof'\n"
            "prog.kic(  20): Error: 1 arguments expected for function 'seq.eof'\n");
}

}  // namespace
