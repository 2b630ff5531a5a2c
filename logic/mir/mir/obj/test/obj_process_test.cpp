// Objects in processes: one loaded copy shared by two processes, the
// symbols made at instantiation and at a function's first call, linking a
// call into a DLL object, refused externals, and the predefined variables.
#include "logic/mir/mir/obj/obj_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/obj/obj_extern.h"
#include "logic/mir/mir/obj/obj_int.h"
#include "logic/mir/mir/obj/test/obj_peer.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

std::vector<std::string> g_errors;
void on_display(proces_header*, int, const char* text) { g_errors.push_back(text); }

int builtin_len(int) { return 5; }
const ExecBuiltin kBuiltins[] = {{"len", builtin_len}};

class ObjProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    g_errors.clear();
    MirHooks hooks{};
    hooks.display = on_display;
    saved_ = mir_replace_hooks_for_test(hooks);
    exec_clear_builtins();
    exec_register_table(kBuiltins);
    for (proces_header* p : {&a_, &b_}) {
      *p = proces_header{};
      p->pool = mal_reserve_id(0, 64 * 1024);
      p->state = PS_RUN;
    }
    a_.pid = 7;
    b_.pid = 8;
    cpu.proc = &a_;
    ASSERT_TRUE(objtest::install_fixture("small72", install_.object_path("otstab1100")));
    ASSERT_TRUE(objtest::install_fixture("dll72", install_.object_path("odllab1100")));
  }
  void TearDown() override {
    update_oics(&a_);
    update_oics(&b_);
    kobj_forget_all();
    mal_free_id(a_.pool);
    mal_free_id(b_.pool);
    mir_replace_hooks_for_test(saved_);
    exec_clear_builtins();
    cpu.proc = nullptr;
  }
  // Loads (or finds) the object and instantiates it as the process's main object.
  oip* start(proces_header* proc, const char* name) {
    KobjError e;
    oic* o = search_object_in_core(name);
    if (!o) o = object_in_core(name, &e, 0, 0, 0);
    EXPECT_NE(o, nullptr) << e.text;
    if (!o) return nullptr;
    cpu.proc = proc;
    oip* p = object_in_process(proc, o);
    EXPECT_EQ(read_object_from_core(o, p), 0);
    return p;
  }

  objtest::ObjInstall install_;
  objtest::Reports reports_;
  proces_header a_, b_;
  MirHooks saved_;
};

TEST_F(ObjProcess, TwoProcessesShareOneCopy) {
  oip* pa = start(&a_, "otstab1100");
  oip* pb = start(&b_, "otstab1100");
  ASSERT_NE(pa, nullptr);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pa->object, pb->object);
  EXPECT_EQ(pa->object->use_count, 2);
  oic* shared = pa->object;
  update_oics(&a_);
  EXPECT_EQ(search_object_in_core("otstab1100"), shared);
  EXPECT_EQ(shared->use_count, 1);
  update_oics(&b_);
  EXPECT_EQ(search_object_in_core("otstab1100"), nullptr);
}

TEST_F(ObjProcess, InstantiationMakesExternalsAndPredefinedVariables) {
  oip* p = start(&a_, "otstab1100");
  ASSERT_NE(p, nullptr);
  Symbol* ext1 = sym_hash_find(&a_, "ext1");
  ASSERT_NE(ext1, nullptr);
  EXPECT_EQ(ext1->flags, uint32_t{SYM_LONG | SYM_EXTERN});
  Symbol* dstr = sym_hash_find(&a_, "dstr");
  ASSERT_NE(dstr, nullptr);
  EXPECT_EQ(dstr->length, 300);  // from the dictionary, not the compile-time 5
  EXPECT_EQ(p->symtab[2], ext1);
  EXPECT_EQ(p->symtab[0], nullptr);  // a function's argument waits for its first call
  ASSERT_NE(sym_hash_find(&a_, "pid"), nullptr);
  EXPECT_EQ(get_lval(sym_hash_find(&a_, "pid")), 7);
  EXPECT_EQ(get_dval(sym_hash_find(&a_, "maxdouble")), 9.999999999999e75);
  EXPECT_EQ(get_lval(sym_hash_find(&a_, "spool.pr.copies")), 1);
  EXPECT_STREQ(p->funtab[0].name, "alpha");
  EXPECT_EQ(p->funtab[2].code, nullptr);  // EXTERN: linked at first call
  EXPECT_EQ(p->doubles[1], 2.25);
  EXPECT_EQ(p->builtins[1], builtin_len);
  EXPECT_EQ(p->builtins[0], undefined_kshell_function);  // no handler: called, it reports the name
  EXPECT_EQ(kobj_current(), p);
  EXPECT_EQ(cpu.symtab, p->symtab);
}

TEST_F(ObjProcess, FunctionSymbolsAtFirstCallKeepTheirValues) {
  oip* p = start(&a_, "otstab1100");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(allocate_function_symbols(p, 0), 0);
  Symbol* arg = p->symtab[0];
  Symbol* local = p->symtab[1];
  ASSERT_NE(arg, nullptr);
  ASSERT_NE(local, nullptr);
  EXPECT_STREQ(arg->name, "alpha.a");  // DEBUG object: names kept
  EXPECT_EQ(local->length, 10);
  EXPECT_EQ(p->symtab[2], sym_hash_find(&a_, "ext1"));
  put_lval(arg, 42);
  ASSERT_EQ(allocate_function_symbols(p, 0), 0);
  EXPECT_EQ(p->symtab[0], arg);
  EXPECT_EQ(get_lval(p->symtab[0]), 42);
}

TEST_F(ObjProcess, CallIntoDllLinksOnce) {
  oip* p = start(&a_, "otstab1100");
  ASSERT_NE(p, nullptr);
  FunctionEntry* gamma = &p->funtab[2];
  ASSERT_EQ(link_function(gamma), 0) << (g_errors.empty() ? "" : g_errors.back());
  oip* dll = search_object_in_process(&a_, "odllab1100");
  ASSERT_NE(dll, nullptr);
  EXPECT_EQ(gamma->owner, dll);
  EXPECT_EQ(gamma->code, dll->funtab[0].code);
  EXPECT_EQ(kobj_current(), dll);
  EXPECT_EQ(dll->symtab[0], sym_hash_find(&a_, "ext1"));  // the DLL's external is the program's
  // The second call finds the address in the entry.
  kobj_set_current(p);
  const uint8_t* code = gamma->code;
  ASSERT_EQ(link_function(gamma), 0);
  EXPECT_EQ(gamma->code, code);
  EXPECT_EQ(search_object_in_core("odllab1100")->use_count, 1);
  EXPECT_STREQ(dll->funtab[1].name, "delta");  // no DEBUG: the prototype names it
  // A function that no object offers.
  kobj_set_current(p);
  FunctionEntry missing{};
  missing.name = "nowhere";
  EXPECT_EQ(link_function(&missing), -1);
  ASSERT_FALSE(g_errors.empty());
  EXPECT_EQ(g_errors.back(), "Dynamic Link failure function 'nowhere'");
}

// A used DLL named host!name would bring code from another host: linking
// refuses it with the message the DLL built-ins give, and loads nothing.
TEST_F(ObjProcess, UsedDllOfAnotherHostIsRefused) {
  oip* p = start(&a_, "otstab1100");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->ndlls, 2);
  p->dll_names[1] = "otherhost!odllab1100";
  FunctionEntry* gamma = &p->funtab[2];
  EXPECT_EQ(link_function(gamma), -1);
  ASSERT_GE(g_errors.size(), 2u);
  EXPECT_EQ(g_errors.front(),
            "DLL object 'otherhost!odllab1100' is on another host: objects of other hosts are not run");
  EXPECT_EQ(g_errors.back(), "Dynamic Link failure function 'gamma'");
  EXPECT_EQ(gamma->code, nullptr);
  EXPECT_EQ(search_object_in_core("otherhost!odllab1100"), nullptr);
  EXPECT_EQ(search_object_in_process(&a_, "otherhost!odllab1100"), nullptr);
  // load_dll itself refuses the name too; a plain name still loads.
  g_errors.clear();
  EXPECT_EQ(load_dll("otherhost!odllab1100", 1), nullptr);
  EXPECT_EQ(g_errors.size(), 1u);
  EXPECT_NE(load_dll("odllab1100", 1), nullptr);
}

// A DLL loaded into the process but attached to no search list is found
// only once the search-all switch (load_dll option 4) is on.
TEST_F(ObjProcess, SearchAllFindsEveryObjectOfTheProcess) {
  oip* p = start(&a_, "otstab1100");
  ASSERT_NE(p, nullptr);
  p->dll_names[1] = "nosuchdll";  // the used DLL is not there
  ASSERT_NE(load_dll("odllab1100", 1), nullptr);
  kobj_set_current(p);
  FunctionEntry* gamma = &p->funtab[2];
  EXPECT_EQ(link_function(gamma), -1);
  kobj_set_current(p);
  kobj_set_search_all(&a_);
  ASSERT_EQ(link_function(gamma), 0) << (g_errors.empty() ? "" : g_errors.back());
  EXPECT_EQ(gamma->owner, search_object_in_process(&a_, "odllab1100"));
  // The switch is the process's: another process does not search all.
  oip* pb = start(&b_, "otstab1100");
  ASSERT_NE(pb, nullptr);
  pb->dll_names[1] = "nosuchdll";
  ASSERT_NE(load_dll("odllab1100", 1), nullptr);
  kobj_set_current(pb);
  EXPECT_EQ(link_function(&pb->funtab[2]), -1);
  cpu.proc = &a_;
}

TEST_F(ObjProcess, DllExternalOfAnotherTypeIsRefused) {
  ASSERT_TRUE(objtest::install_fixture("dll72_double", install_.object_path("odllab1100")));
  oip* p = start(&a_, "otstab1100");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(load_dll("odllab1100", 0), nullptr);
  ASSERT_FALSE(g_errors.empty());
  EXPECT_EQ(g_errors.back(), "Dynamic Link failure external symbol 'ext1' in DLL object 'odllab1100'");
  ASSERT_GE(reports_.texts().size(), 2u);
  EXPECT_EQ(reports_.texts()[0], "Load DLL: Incompatible types in link external 'ext1'");
  EXPECT_EQ(reports_.texts()[1], "Flags DOUBLE|EXTERN expected LONG|EXTERN\n");
}

// Without DEBUG and without a prototype a function is named by its position.
TEST_F(ObjProcess, FunctionsWithoutNames) {
  ASSERT_TRUE(objtest::install_fixture("noproto61", install_.object_path("otstab1100")));
  oip* p = start(&a_, "otstab1100");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->funtab[0].name, "<0>");
  EXPECT_STREQ(p->funtab[1].name, "<1>");
  EXPECT_STREQ(p->funtab[2].name, "gamma");  // EXTERN: its record's name
  EXPECT_EQ(p->symtab[0], nullptr);
  ASSERT_EQ(allocate_function_symbols(p, 0), 0);
  EXPECT_STREQ(p->symtab[0]->name, "");  // no DEBUG: locals have no name
}

// Numbered names past one, two and three digits: an object of the writer
// peer with 1,100 functions, none named in a prototype.
TEST_F(ObjProcess, NumberedFunctionNamesCountOn) {
  const std::string path = install_.object_path("obigab1100");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ksetest::RunResult r = ksetest::run_program(
      {"python3", ksetest::source_dir() + "/test/peers/objwriter/kobjwriter.py", "--big", "462000", path});
  ASSERT_EQ(r.status, 0) << r.err;
  oip* p = start(&a_, path.c_str());
  ASSERT_NE(p, nullptr);
  ASSERT_GE(p->nfun, 1001);
  for (int32_t i : {0, 1, 9, 10, 11, 99, 100, 101, 999, 1000, p->nfun - 1})
    EXPECT_EQ(std::string(p->funtab[i].name), "<" + std::to_string(i) + ">");
}

TEST_F(ObjProcess, InheritCopiesInheritableVariables) {
  start(&a_, "otstab1100");
  start(&b_, "otstab1100");
  put_sval(sym_hash_find(&a_, "spool.device"), "printer7", -1);
  put_lval(sym_hash_find(&a_, "spool.id"), 33);
  put_lval(sym_hash_find(&a_, "e"), 5);  // not inheritable
  ASSERT_EQ(inherit_var(&b_, &a_), 0);
  char text[32];
  _get_sval(sym_hash_find(&b_, "spool.device"), text, sizeof text, SVAL_STRIP);
  EXPECT_STREQ(text, "printer7");
  EXPECT_EQ(get_lval(sym_hash_find(&b_, "spool.id")), 33);
  EXPECT_EQ(get_lval(sym_hash_find(&b_, "e")), 0);
  EXPECT_EQ(get_lval(sym_hash_find(&b_, "pid")), 8);
}

// What instantiation made of an object: the symbols made, the function
// table, the constants, built-ins and DLL names, the SUB_LINK entries.
std::string describe(const oip* p) {
  std::string d;
  char line[256];
  for (int32_t i = 0; i < p->nsym; ++i) {
    const Symbol* s = p->symtab[i];
    std::snprintf(line, sizeof line, "symbol %d %s %x %d\n", i, s ? s->name : "-", s ? s->flags : 0u,
                  s ? static_cast<int>(s->length) : 0);
    d += line;
  }
  for (int32_t i = 0; i < p->nfun; ++i) {
    const FunctionEntry& f = p->funtab[i];
    std::snprintf(line, sizeof line, "function %d %s %x %ld %u\n", i, f.name, f.flags,
                  f.code ? static_cast<long>(f.code - p->code) : -1L, static_cast<unsigned>(f.hint));
    d += line;
  }
  for (int32_t i = 0; i < p->ndoubles; ++i) {
    std::snprintf(line, sizeof line, "real %d %.17g\n", i, p->doubles[i]);
    d += line;
  }
  for (int32_t i = 0; i < p->nbuiltins; ++i)
    d += p->builtins[i] == builtin_len                 ? "built-in len\n"
         : p->builtins[i] == undefined_kshell_function ? "built-in ?\n"
                                                       : "built-in other\n";
  for (int32_t i = 0; i < p->ndlls; ++i) d += std::string("dll ") + p->dll_names[i] + "\n";
  for (int32_t i = 0; i < p->object->nlink_entries; ++i)
    d += "entry " + std::to_string(p->object->link_entries[i]) + "\n";
  return d;
}

// An object released and loaded again from the same bytes takes its tables
// from the image seen before: it instantiates as when it was read and
// checked in full, its domain lengths patched again from the dictionary.
TEST_F(ObjProcess, AnObjectLoadedAgainFromTheSameBytesInstantiatesAlike) {
  const struct {
    const char* fixture;
    const char* name;
  } cases[] = {{"small72", "otstab1100"}, {"noproto61", "otstab1100"}, {"dll72", "odllab1100"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(objtest::install_fixture(c.fixture, install_.object_path(c.name)));
    std::string first;
    for (int load = 0; load < 3; ++load) {
      // The first read and checked in full, with no image kept from before.
      kobj_int::remember_verdicts(load == 0 ? 0 : size_t{32} << 20);
      oip* p = start(&a_, c.name);
      ASSERT_NE(p, nullptr) << c.fixture;
      const std::string made = describe(p);
      if (load == 0) first = made;
      EXPECT_EQ(made, first) << c.fixture << ", load " << load;
      if (std::string(c.fixture) == "small72") {
        EXPECT_EQ(sym_hash_find(&a_, "dstr")->length, 300);
      }
      update_oics(&a_);
      ASSERT_EQ(search_object_in_core(c.name), nullptr);
      mal_free_id(a_.pool);
      a_ = proces_header{};
      a_.pool = mal_reserve_id(0, 64 * 1024);
      a_.state = PS_RUN;
      a_.pid = 7;
    }
    EXPECT_NE(first.find("function 1 "), std::string::npos) << c.fixture;
    if (std::string(c.fixture) == "small72") {
      EXPECT_NE(first.find("real 1 2.25\n"), std::string::npos) << first;
    }
  }
}

TEST_F(ObjProcess, NewMainObjectDropsTheOldOnes) {
  uint32_t flags = 0;
  ASSERT_EQ(make_process_new(&a_, "otstab1100", &flags, 0), 0);
  EXPECT_EQ(flags, 2u);  // DEBUG
  EXPECT_STREQ(a_.obj_name, "otstab1100");
  EXPECT_EQ(search_object_in_core("otstab1100")->use_count, 1);
  ASSERT_EQ(make_process_new(&a_, "otstab1100", &flags, 0), 0);  // the same again: still one use
  EXPECT_EQ(search_object_in_core("otstab1100")->use_count, 1);
  ASSERT_EQ(make_process_new(&a_, "odllab1100", &flags, 0), 0);
  EXPECT_EQ(search_object_in_core("otstab1100"), nullptr);
  EXPECT_STREQ(kobj_process_objects(&a_)->name, "odllab1100");
  EXPECT_EQ(make_process_new(&a_, "onosuch1100", &flags, 1), -1);
}

TEST(ObjExtern, FirstDayOfWeekAndTable) {
  struct {
    const char* setting;
    int day;
  } cases[] = {{"1", 6}, {"2", 7}, {"3", 1}, {"4", 2}, {"5", 3}, {"6", 4}, {"7", 5}, {"x", 6}, {"", 6}, {"22", 6}};
  for (const auto& c : cases) EXPECT_EQ(first_dow_of(c.setting), c.day) << c.setting;
  EXPECT_EQ(count_extern_symbols(), 44);
  EXPECT_STREQ(extern_vars[15].name, "e");
  EXPECT_EQ(extern_vars[28].length_word, 0x100u | 14);  // spool.device: inheritable, 14
}

}  // namespace
