// Compiler symbol tables: keywords, same-name chains and scopes, section
// lists and their numbers, domains through the dictionary window, the DLL
// list, the where-used table and file, and the listings.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "general/lib/al_1/mem/al_hash.h"
#include "logic/kic/test/kic_test_util.h"

using kictest::Compiler;

namespace {

// Walks the whole table in two steps, since hash_seq yields one record per name and records
// sharing a name hang behind it on next_same_name. Counting only the heads would miss a keyword
// that stands further down such a chain.
TEST(KicSymbol, Keywords) {
  // The constructor resets the symbol table and compiler state, both global, so each test starts
  // from the built-in entries alone. It also sends diagnostics to a temporary file and turns the
  // end of a compilation into a thrown Ended.
  Compiler compiler;
  int count = 0;
  int32_t bucket = 0;
  for (void* r = hash_seq(kic_hash_table(), nullptr, &bucket); r; r = hash_seq(kic_hash_table(), r, &bucket))
    for (kic_symbol* s = static_cast<kic_symbol*>(r); s; s = s->next_same_name)
      if (s->flags & KIC_KEYWORD) ++count;
  EXPECT_EQ(count, 94);
  struct Case {
    const char* name;
    int32_t kind;
  } cases[] = {
      {"default", 325},           {"ne", 274},        {"stop", 295},     {"end", 295}, {"multibyte", 345}, {"ref", 334},
      {"__extended_symbol", 376}, {"whereused", 342}, {"enddelete", 367}};
  for (const Case& c : cases) {
    kic_symbol* s = find_symbol_by_flags(nullptr, c.name, KIC_KEYWORD);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->kind, c.kind) << c.name;
  }
  // One name can carry several records told apart by their flags: default is a keyword and also a
  // label name, while if has no label-name record.
  EXPECT_TRUE(find_symbol_by_flags(nullptr, "default", KIC_LABEL_NAME));
  EXPECT_FALSE(find_symbol_by_flags(nullptr, "if", KIC_LABEL_NAME));
}

TEST(KicSymbol, ScopesShareOneName) {
  Compiler compiler;
  kic_symbol* f = new_symbol(nullptr, "f", KIC_FUNCTION, KIC_FUNCTION_NAME);
  kic_symbol* g = new_symbol(nullptr, "g", KIC_FUNCTION, KIC_FUNCTION_NAME);
  kic_symbol* global = new_symbol(nullptr, "v", KIC_LONG, KIC_IDENTIFIER);
  kic_symbol* in_g = new_symbol(g, "v", KIC_STRING, KIC_IDENTIFIER);
  kic_symbol* in_f = new_symbol(f, "v", KIC_DOUBLE, KIC_IDENTIFIER);
  // Records of one name share a single name pointer whatever their scope, so this compares
  // addresses, not text.
  EXPECT_EQ(global->name, in_f->name);
  EXPECT_EQ(global->name, in_g->name);
  EXPECT_EQ(find_symbol_by_kind(f, "v", KIC_IDENTIFIER), in_f);
  EXPECT_EQ(find_symbol_by_kind(g, "v", KIC_IDENTIFIER), in_g);
  EXPECT_EQ(find_symbol_by_kind(nullptr, "v", KIC_IDENTIFIER), global);
  // The only KIC_DOUBLE record of v belongs to f, so a search from g must not return it.
  EXPECT_EQ(find_symbol_by_flags(g, "v", KIC_DOUBLE), nullptr);
  kic_symbol* copy = copy_symbol(f, in_g);
  EXPECT_EQ(copy->flags, KIC_STRING);
  EXPECT_EQ(copy->scope, f);
  // The search resumes behind in_f, passes over in_g because its scope is g, and stops at the
  // copy. The copy therefore has to be in the same chain, behind in_f.
  EXPECT_EQ(next_symbol_by_kind(in_f->next_same_name, f, KIC_IDENTIFIER), copy);
  try {
    // A null source ends the compilation, which arrives here as Ended; reaching the next line
    // means the call returned.
    copy_symbol(f, nullptr);
    ADD_FAILURE();
  } catch (const kictest::Ended&) {
  }
  EXPECT_EQ(compiler.diagnostics(), ": Fatal Error: Null Pointer to copy_symbol().\n  1 ERROR     REPORTED.\n\n");
}

// Records of a name in lookup order, and in the table's order.
std::vector<kic_symbol*> lookup_chain(const char* name) {
  std::vector<kic_symbol*> out;
  for (kic_symbol* s = first_symbol(name); s; s = s->next_same_name) out.push_back(s);
  return out;
}

// Checks two orders of the same records: the lookup chain, which changes as function scopes open
// and end, and the table's own chain, which keeps all of them. New records go in behind the head,
// so in_f, label, global were added in that order but read in_f, global, label.
TEST(KicSymbol, EndedFunctionsLeaveTheLookupChains) {
  Compiler compiler;
  kic_symbol* f = new_symbol(nullptr, "f", KIC_FUNCTION, KIC_FUNCTION_NAME);
  kic_symbol* g = new_symbol(nullptr, "g", KIC_FUNCTION, KIC_FUNCTION_NAME);
  kic_symbol* in_f = new_symbol(f, "v", KIC_DOUBLE, KIC_IDENTIFIER);  // head of the chain
  kic_symbol* label = new_symbol(f, "v", KIC_LABEL_NAME, KIC_LABEL);
  kic_symbol* global = new_symbol(nullptr, "v", KIC_LONG, KIC_IDENTIFIER);
  function_scope_ended(f);
  EXPECT_EQ(lookup_chain("v"), (std::vector<kic_symbol*>{in_f, global, label}));  // until the next scope opens
  function_scope_opened(g);
  // Opening g is what drops the records of f, including the head in_f, so global becomes the first
  // record a lookup sees.
  EXPECT_EQ(lookup_chain("v"), (std::vector<kic_symbol*>{global}));
  kic_symbol* in_g = new_symbol(g, "v", KIC_STRING, KIC_IDENTIFIER);
  // A copy is placed directly behind its source, here between global and label, and not behind the
  // head as a new symbol is.
  kic_symbol* copy = copy_symbol(g, global);
  EXPECT_EQ(lookup_chain("v"), (std::vector<kic_symbol*>{in_g, global, copy}));
  EXPECT_EQ(find_symbol_by_kind(g, "v", KIC_IDENTIFIER), in_g);
  EXPECT_EQ(find_symbol_by_kind(nullptr, "v", KIC_IDENTIFIER), global);
  // the ended function's records are still found by its own scope
  EXPECT_EQ(find_symbol_by_kind(f, "v", KIC_IDENTIFIER), in_f);
  EXPECT_EQ(find_symbol_by_kind(f, "v", KIC_LABEL), label);
  // The search starts at global and still reaches label, although label is off the lookup chain
  // while g is open.
  EXPECT_EQ(next_symbol_by_kind(global, f, KIC_LABEL), label);
  std::vector<kic_symbol*> all;
  // hash_search with next_in_chain follows the table's order, where in_f is still the head. That
  // is why in_g, added after f had ended, stands second.
  for (auto* s = static_cast<kic_symbol*>(hash_search(kic_hash_table(), "v")); s; s = s->next_in_chain) all.push_back(s);
  EXPECT_EQ(all, (std::vector<kic_symbol*>{in_f, in_g, global, copy, label}));
  // a scope opened again (a prototype after the body) sees its records again, in order
  function_scope_ended(g);
  function_scope_opened(f);
  // Now the records of g, in_g and the copy, have left, and those of f are back in their former
  // places around global.
  EXPECT_EQ(lookup_chain("v"), (std::vector<kic_symbol*>{in_f, global, label}));
  EXPECT_EQ(find_symbol_by_kind(f, "v", KIC_IDENTIFIER), in_f);
  EXPECT_EQ(find_symbol_by_kind(g, "v", KIC_IDENTIFIER), in_g);
}

// Covers how entries get their numbers or offsets: strings advance by their size, domains start at
// 1, and variables start at 0 and stop at a fixed maximum.
TEST(KicSymbol, SectionNumbers) {
  Compiler compiler;
  kic_symbol* a = find_or_add_constant("abcd", KIC_STRING_CONST);
  kic_symbol* b = find_or_add_constant("xy", KIC_STRING_CONST);
  kic_symbol* c = find_or_add_constant("z", KIC_STRING_CONST);
  // A constant with the same text and kind is shared, so a second request returns the first
  // record.
  EXPECT_EQ(find_or_add_constant("abcd", KIC_STRING_CONST), a);
  EXPECT_EQ(a->dim_count, 1);
  EXPECT_EQ(a->dims[0], 4);
  number_string(a);
  number_string(b);
  number_string(c);
  EXPECT_EQ(a->offset, 0);
  // Each string takes its length plus 3: abcd has 4 characters, so the next offset is 0 + 4 + 3 =
  // 7, and xy moves it on to 7 + 2 + 3 = 12.
  EXPECT_EQ(b->offset, 7);
  EXPECT_EQ(c->offset, 12);
  EXPECT_EQ(string_by_offset(7), b);
  kic_symbol* d1 = new_symbol(nullptr, "d1", 0, KIC_DOMAIN_NAME);
  number_domain(d1);
  EXPECT_EQ(d1->number, 1);
  // Variables are numbered up to 32767; the next one is fatal.
  for (int i = 0; i <= 32767; ++i) number_variable(new_symbol(nullptr, "v", 0, KIC_IDENTIFIER));
  EXPECT_EQ(kic_list(KIC_VARIABLES)->tail->number, 32767);
  EXPECT_EQ(symbol_by_number(32767, KIC_VARIABLES), kic_list(KIC_VARIABLES)->tail);
  try {
    number_variable(new_symbol(nullptr, "last", 0, KIC_IDENTIFIER));
    ADD_FAILURE();
  } catch (const kictest::Ended& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(compiler.diagnostics(),
            ": Fatal Error: last: Too many symbols (maximum = 32767)\n  1 ERROR     REPORTED.\n\n");
}

TEST(KicSymbol, LookupFailuresAreFatal) {
  struct Case {
    void (*call)();
    const char* line;
  } cases[] = {
      {[] { symbol_by_number(5, KIC_FUNCTIONS); }, ": Fatal Error: Symbol number '5' not found.\n"},
      {[] { string_by_offset(3); }, ": Fatal Error: String with offset '3' not found.\n"},
      {[] { dll_by_number(4); }, ": Fatal Error: DLL with number '4' not found.\n"},
      {[] { symbol_by_offset(9); }, ": Fatal Error: Function with offset '9' not found.\n"},
      {[] { builtin_function("strip$"); }, ": Fatal Error: Missing Prototype of built in function 'strip$'\n"},
  };
  // Every case needs its own Compiler, because a fatal error ends the compilation and the
  // diagnostics of one case must not run into the next.
  for (const Case& c : cases) {
    Compiler compiler;
    try {
      c.call();
      ADD_FAILURE() << c.line;
    } catch (const kictest::Ended&) {
    }
    std::string d = compiler.diagnostics();
    // Keeps only the first line, newline included, as the closing error count follows it.
    EXPECT_EQ(d.substr(0, d.find('\n') + 1), c.line);
  }
  Compiler compiler;
  // Number 0 is the exception among unknown DLL numbers: it yields null instead of a fatal error.
  EXPECT_EQ(dll_by_number(0), nullptr);
  kic_symbol* len = new_symbol(nullptr, "len", 0x10000200, KIC_FUNCTION_NAME);
  EXPECT_EQ(builtin_function("len"), len);
  EXPECT_EQ(builtin_function("len"), len);
  // Asking twice for len enters it in the built-in list once.
  EXPECT_EQ(kic_list(KIC_BUILTINS)->count, 1);
}

// A dictionary of two domains of package "ab", loaded on demand.
std::map<std::string, KicDomain> domains;
std::string loaded_package;
// Finds nothing until load has been called, which forces attach_domain to load the package before
// it can succeed.
const KicDomain* lookup(const char* name) {
  if (loaded_package.empty()) return nullptr;
  auto it = domains.find(name);
  return it == domains.end() ? nullptr : &it->second;
}
int load(const char* package) {
  loaded_package = package;
  return 0;
}

TEST(KicSymbol, Domains) {
  domains = {{"abtext", {"abtext", 6, 40, nullptr}},
             {"abcomb", {"abcomb", 13, 0, nullptr}},
             {"abmb", {"abmb", 14, 20, nullptr}}};
  // These are globals that outlive a test, so the package must be cleared for the first lookup to
  // fail again.
  loaded_package.clear();
  KicDictionary dictionary{lookup, load};
  // Set before the Compiler is built, so the setting has to survive the resets in its constructor.
  kic_set_dictionary(&dictionary);
  Compiler compiler;
  kic_symbol* s = new_symbol(nullptr, "abtext", 0, KIC_IDENTIFIER);
  // The first lookup of abtext fails, package ab is loaded, and the domain is then found; its type
  // 6 becomes KIC_STRING and its length 40 the first dimension.
  EXPECT_EQ(attach_domain(s), 1);
  EXPECT_EQ(loaded_package, "ab");
  EXPECT_EQ(s->flags, KIC_STRING | KIC_DOMA);
  EXPECT_EQ(s->dims[0], 40);
  // Attaching a domain to a symbol that already has one succeeds again.
  EXPECT_EQ(attach_domain(s), 1);
  kic_symbol* m = new_symbol(nullptr, "abmb", 0, KIC_IDENTIFIER);
  EXPECT_EQ(attach_domain(m), 1);
  EXPECT_EQ(m->flags, KIC_STRING | KIC_VSS_STRING | KIC_DOMA);
  EXPECT_EQ(attach_domain(new_symbol(nullptr, "abcomb", 0, KIC_IDENTIFIER)), 0);
  EXPECT_EQ(attach_domain(new_symbol(nullptr, "zz", 0, KIC_IDENTIFIER)), 0);
  EXPECT_EQ(compiler.diagnostics(),
            ": Error: Use of COMBINED type domain 'abcomb' not allowed.\n"
            ": Error: Domain 'zz' not found in data dictionary.\n"
            ": Error: Possible missing declaration of table or missing program domain\n");
  // Indexed by dictionary type, so entry 6 is KIC_STRING and entry 13 KIC_COMBINED. The ends, 0
  // and 15, map to no flag.
  const uint32_t expect[] = {0,          KIC_LONG,   KIC_LONG,   KIC_LONG,     KIC_DOUBLE,
                             KIC_DOUBLE, KIC_STRING, KIC_LONG,   KIC_LONG,     KIC_LONG,
                             KIC_LONG,   KIC_ENUM,   KIC_BITSET, KIC_COMBINED, KIC_STRING | KIC_VSS_STRING,
                             0};
  for (int t = 0; t <= 15; ++t) EXPECT_EQ(kic_conv_to_symflag(t), expect[t]) << t;
  // The dictionary is a local of this test, so it is withdrawn before it goes out of scope.
  kic_set_dictionary(nullptr);
}

TEST(KicSymbol, DllListAndCalls) {
  Compiler compiler;
  // An empty name is reported and uses up no number: liba still becomes 1.
  EXPECT_EQ(add_dll_list(""), nullptr);
  KicDll* a = add_dll_list("liba");
  KicDll* b = add_dll_list("libb");
  EXPECT_EQ(add_dll_list("liba"), a);
  EXPECT_EQ(a->number, 1);
  EXPECT_EQ(b->number, 2);
  EXPECT_EQ(dll_by_number(2), b);
  EXPECT_EQ(compiler.diagnostics(), ": Error: add_dll_list\n");
  declare_predefined_functions();
  kic_symbol* f = new_symbol(nullptr, "f", KIC_FUNCTION, KIC_FUNCTION_NAME);
  kic_symbol* g = new_symbol(nullptr, "g", KIC_FUNCTION, KIC_FUNCTION_NAME);
  kic_symbol* glob = new_symbol(nullptr, "glob", KIC_FUNCTION | KIC_GLOBAL, KIC_FUNCTION_NAME);
  add_check_function(f);
  add_check_function(g);
  add_call(kic_main_function(), f);
  add_call(f, glob);
  // A call to a KIC_GLOBAL function is not recorded, so f has no callees yet.
  EXPECT_EQ(f->calls, nullptr);
  // Only f can be reached from the main function; g becomes reachable through the path main, f, g
  // once the next call is added.
  EXPECT_TRUE(has_unreachable_function());
  add_call(f, g);
  EXPECT_FALSE(has_unreachable_function());
}

TEST(KicSymbol, WhereUsed) {
  ksetest::TempDir dir;
  Compiler compiler;
  kic_state.options = KIC_OPT_WHERE_USED;
  // Bit n selects the kind written as n + 1 in the file: bits 0, 1, 3 and 9 appear below as 1, 2,
  // 4 and 10.
  kic_state.where_used_kinds = (1u << 0) | (1u << 1) | (1u << 3) | (1u << 9);
  declare_predefined_functions();
  kic_state.source_name = "/src/prog.src";
  // The nine-letter table name is written without its leading t, as abcdefgh, while the
  // eight-letter one below keeps it. Noting the same name twice gives one line.
  note_where_used("tabcdefgh", KIC_WU_TABLE);
  note_where_used("tabcdefg", KIC_WU_TABLE);
  note_where_used("tabcdefgh", KIC_WU_TABLE);
  note_where_used("inc.h", KIC_WU_INCLUDE);
  note_where_used("dom", KIC_WU_DOMAIN);
  note_where_used("msg", KIC_WU_MESSAGE);  // kind not asked for
  add_dll_list("mydll");
  // DLLs are not noted one by one; this call takes them from the DLL list, so it must follow
  // add_dll_list.
  note_dll_where_used();
  // Uses noted under this source name and under kic_x.src do not reach the file: other is absent
  // from the expected text.
  kic_state.source_name = "/src/kic_global";
  note_where_used("other", KIC_WU_DOMAIN);
  kic_state.source_name = "/src/kic_x.src";
  note_where_used("other", KIC_WU_DOMAIN);
  write_where_used();
  EXPECT_EQ(compiler.diagnostics(), "kic_x.src: Error: No where used output file specified (-f <file>)\n");
  kic_state.where_used_file = dir.file("wu.txt");
  // The failed attempt above kept the entries, so a second call can still write them. Lines come
  // out by kind number, which puts inc.h first although it was noted after the tables.
  write_where_used();
  EXPECT_EQ(ksetest::read_file(dir.file("wu.txt")),
            "/src/prog.src|1|inc.h\n/src/prog.src|2|abcdefgh\n/src/prog.src|2|tabcdefg\n"
            "/src/prog.src|4|dom\n/src/prog.src|10|mydll\n");
}

TEST(KicSymbol, FlagNamesAndUnusedWarnings) {
  EXPECT_EQ(flag_names(0, 0, 0, 0, 0), "");
  // The four counts add words of their own, such as USED and OPTIONAL, at fixed places between the
  // flag names rather than at the end.
  EXPECT_EQ(flag_names(KIC_LONG | KIC_ARRAY | KIC_TABLE | KIC_CONST_ARG, 1, 1, 1, 1),
            "LONG|ARRAY|USED|DECLARED|TABLE|OPTIONAL|REF_TO_DLL|CONST_ARG");
  EXPECT_EQ(flag_names(KIC_MACRO_FLAG | KIC_LABEL_NAME | KIC_GLOBAL, 0, 0, 0, 0), "MACRO|LABEL_NAME|GLOBAL");
  Compiler compiler;
  kic_state.source_name = "p.src";
  // A symbol remembers the line current when it was created, so the line is moved between
  // declarations to tell the warnings apart.
  kic_state.line = 3;
  kic_symbol* f = new_symbol(nullptr, "unusedf", KIC_FUNCTION, KIC_FUNCTION_NAME, 0, 0, 0, 1);
  kic_state.line = 4;
  new_symbol(f, "lab", KIC_LABEL_NAME, KIC_LABEL, 0, 0, 0, 1);
  kic_state.line = 5;
  new_symbol(nullptr, "var", KIC_LONG, KIC_IDENTIFIER, 0, 0, 0, 1);
  // Differs from var only in the first trailing number, its use mark, and so gets no warning; glob
  // is spared by KIC_GLOBAL. That leaves three warnings.
  new_symbol(nullptr, "used", KIC_LONG, KIC_IDENTIFIER, 1, 0, 0, 1);
  new_symbol(nullptr, "glob", KIC_LONG | KIC_GLOBAL, KIC_IDENTIFIER, 0, 0, 0, 1);
  // A value no symbol has: the warnings must show their own lines, and the current line must still
  // be 99 afterwards.
  kic_state.line = 99;
  warn_unused_symbols();
  std::string d = compiler.diagnostics();
  EXPECT_NE(d.find("p.src(   3): Warning(2): Function 'unusedf' never used.\n"), std::string::npos) << d;
  EXPECT_NE(d.find("p.src(   4): Warning(1): Label 'lab' declared but never used.\n"), std::string::npos) << d;
  EXPECT_NE(d.find("p.src(   5): Warning(1): 'var' declared but never used.\n"), std::string::npos) << d;
  EXPECT_EQ(kic_state.warning_count, 3);
  EXPECT_EQ(kic_state.line, 99);
}

TEST(KicSymbol, Listing) {
  Compiler compiler;
  kic_symbol* f = new_symbol(nullptr, "fn", KIC_FUNCTION, KIC_FUNCTION_NAME);
  kic_symbol* v = new_symbol(f, "local", KIC_LONG | KIC_ARRAY, KIC_IDENTIFIER);
  v->dim_count = 1;
  v->dims[0] = 10;
  // The listing goes to standard output, not to the diagnostics file, so Compiler does not capture
  // it.
  testing::internal::CaptureStdout();
  print_symbol_table();
  std::string out = testing::internal::GetCapturedStdout();
  const std::string head =
      "\nSYMBOLTABLE\n-----------\n"
      "naam                 tok sym dims [0] [1] [2] [3]    flags     function\n" +
      std::string(80, '-') + "\n";
  EXPECT_EQ(out.substr(0, head.size()), head);
  // The row reads token 258, symbol number 0, one dimension of 10 with the unused ones as 0, the
  // flags, and the owning function fn.
  EXPECT_NE(out.find("local                258   0   1  10   0   0   0  000000000021 fn\n"), std::string::npos) << out;
  // A fresh table already holds the keywords; they must stay out of the listing.
  EXPECT_EQ(out.find("if "), std::string::npos);
}

}  // namespace
