// Symbol allocation and quick access: storage of an object's symbols in one
// block, dimension pairs, the quick-access table with its linked table
// fields, values by name and by index, and symbol links.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"

using namespace symflags;
using kvmtest::Machine;

namespace {

void* pool_allocate(void* context, int32_t size) {
  return mal_allocater(size, MAL_ID_POOL | MAL_ZERO, static_cast<proces_header*>(context)->pool, nullptr);
}

TEST(SymbolAllocation, OneBlockForAnObjectsSymbols) {
  Machine m;
  proces_header* proc = m.proc();
  Symbol* fixed = new_symbol(nullptr, proc);
  fixed->flags = STRING | FIXED;
  fixed->length = 10;
  Symbol* loose = new_symbol(nullptr, proc);
  loose->flags = STRING;
  loose->length = 10;
  Symbol* longs = new_symbol(nullptr, proc);
  longs->flags = ARRAY | LONG;
  longs->ndims = 2;
  const int32_t two_by_three[] = {2, 3};
  ASSERT_EQ(pre_load_array(longs, two_by_three), 0);
  Symbol* based = new_symbol(nullptr, proc);
  based->flags = ARRAY | DOUBLE | BASED;
  based->ndims = 1;
  const int32_t four[] = {4};
  ASSERT_EQ(pre_load_array(based, four), 0);
  Symbol* field = new_symbol(nullptr, proc);
  field->flags = LONG | DD_NAME;
  EXPECT_EQ(fixed->qid, -1);
  EXPECT_STREQ(fixed->name, "");

  Symbol* all[] = {fixed, loose, longs, based, field};
  ASSERT_EQ(alloc_symbols(pool_allocate, proc, all, 5, "obj"), 0);
  pre_load_reset();
  char buf[32];
  EXPECT_EQ(_get_sval(fixed, buf, sizeof buf, 0), 0);
  EXPECT_STREQ(buf, "          ");  // ten blanks
  EXPECT_EQ(_get_sval(loose, buf, sizeof buf, 0), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(fixed->base, fixed->v.p);
  EXPECT_EQ(fixed->end, fixed->v.p + 10);
  const DimPair* pairs = sym_dims(longs);
  EXPECT_EQ(pairs[0].stride, 3);
  EXPECT_EQ(pairs[0].size, 2);
  EXPECT_EQ(pairs[1].stride, 1);
  EXPECT_EQ(pairs[1].size, 3);
  EXPECT_EQ(longs->length, 6);
  EXPECT_EQ(longs->end - longs->v.p, 24);
  EXPECT_EQ(based->v.p, nullptr);  // placed later by BASE
  EXPECT_EQ(sym_dims(based)[0].size, 4);
  EXPECT_EQ(field->v.p, nullptr);
  // The parts do not overlap: writing every element leaves the strings alone.
  for (int i = 0; i < 6; ++i) std::memset(longs->v.p + 4 * i, 0xFF, 4);
  EXPECT_EQ(std::string(fixed->v.p, 10), std::string(10, ' '));
}

TEST(SymbolAllocation, SymbolsComeInBlocksOf32) {
  Machine m;
  Symbol* first = new_symbol(nullptr, m.proc());
  for (int i = 1; i < 32; ++i) EXPECT_EQ(new_symbol(nullptr, m.proc()), first + i);
  EXPECT_EQ(m.proc()->free_syms, 0);
  Symbol* next = new_symbol(nullptr, m.proc());
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(m.proc()->free_syms, 31);
}

TEST(SymbolAllocation, DeclaredSizesAreChecked) {
  Machine m;
  Symbol* s = new_symbol(nullptr, m.proc());
  s->flags = ARRAY | LONG;
  s->ndims = 2;
  const int32_t negative[] = {2, -1};
  EXPECT_EQ(pre_load_array(s, negative), -1);
  const int32_t huge[] = {70000, 70000};
  EXPECT_EQ(pre_load_array(s, huge), -1);
  s->ndims = 0;
  EXPECT_EQ(pre_load_array(s, negative), -1);
  // An array without dimension pairs gets no storage.
  Symbol* bare = new_symbol(nullptr, m.proc());
  bare->flags = ARRAY | DOUBLE;
  Symbol* list[] = {bare};
  EXPECT_EQ(alloc_symbols(pool_allocate, m.proc(), list, 1, "obj"), -1);
  EXPECT_EQ(bare->v.p, nullptr);
  pre_load_reset();
}

TEST(QuickAccess, PredefinedVariablesAndTheirLinkedFields) {
  Machine m;
  Symbol* e = m.long_var("e", 0);
  Symbol* width = m.long_var("fattr.width", 80);
  Symbol* maxc = m.long_var("xqgfd100.maxc", 0);
  Symbol* descr = m.string_var("fattr.descr$", 12, "form", FIXED);
  Symbol* desc = m.string_var("xqgfd100.desc", 12, "", FIXED);
  Symbol* lonely = m.long_var("xqgfd100.stsz", 5);  // its variable fattr.step is missing
  link_quick_access("obj");
  EXPECT_EQ(m.proc()->quick[0], e);
  EXPECT_EQ(e->qid, 0);
  EXPECT_EQ(m.proc()->quick[20], width);
  EXPECT_EQ(maxc->qid, 20);
  EXPECT_EQ(lonely->qid, 7);
  EXPECT_EQ(m.proc()->quick[7], nullptr);

  // A change of one is seen in the other, both ways.
  put_lval(maxc, 132);
  EXPECT_EQ(width->v.l, 132);
  width->v.l = 40;
  EXPECT_EQ(get_lval(maxc), 40);
  put_sval(desc, "customers", -1);
  char buf[16];
  _get_sval(descr, buf, sizeof buf, SVAL_STRIP);
  EXPECT_STREQ(buf, "customers");
  EXPECT_EQ(desc->flags & FIXED, 0u);  // the link drops FIXED

  EXPECT_EQ(qget_lval(20), 40);
  qput_lval(0, 17);
  EXPECT_EQ(e->v.l, 17);
  qput_sval(15, "orders");
  qget_sval(15, buf, sizeof buf);
  EXPECT_EQ(std::string(buf), "orders      ");
  EXPECT_EQ(qget_lval(1), 0);  // no variable behind index 1
  EXPECT_EQ(qget_lval(500), 0);
  qget_sval(-1, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(get_qid(width), 20);
  EXPECT_EQ(get_qid(nullptr), -1);
  EXPECT_STREQ(quick_access_name(142), "dir.last.error");
  EXPECT_STREQ(quick_access_field(69), "xqgfd101.mand");
  EXPECT_EQ(quick_access_field(0), nullptr);
  EXPECT_EQ(quick_access_name(143), nullptr);
}

TEST(QuickAccess, TraceLinesOfAllocationAndLinks) {
  Machine m;
  DEBUG_LEVEL = 0x200002;
  tracelevel = 3;
  ::testing::internal::CaptureStderr();
  m.long_var("fattr.width", 1);
  m.long_var("xqgfd100.maxc", 2);
  m.long_var("xqgfd100.stsz", 3);
  m.make("", STRING | FIXED, 4);
  link_quick_access(nullptr);
  std::string text = ::testing::internal::GetCapturedStderr();
  DEBUG_LEVEL = 0;
  tracelevel = 0;
  const char* expected[] = {
      "\t\tnew_symbol: 0x",
      "\talloc_symbols for 'kvmtest': 1 symbols (total 8 bytes)\n",
      "\t\tSize string   arrays 8 bytes\n",
      ") fattr.width flags '|LONG' size 0 in ",
      ") [static/local] flags '|STRING|FIXED' size 4 in ",
      "link_quick_access for object 'init process'\n",
      "\t\t\tlinking 'xqgfd100.maxc' with 'fattr.width' ok\n",
      "\t\t\tlinking 'xqgfd100.stsz' with 'fattr.step' FAILED 'fattr.step' does not exist \n",
      ("\t\t\tlinking 'xqgfd100.desc' with 'fattr.descr$' FAILED 'fattr.descr$' does not exist "
       "'xqgfd100.desc' does not exist\n"),
  };
  for (const char* line : expected) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_NE(text.find("\t\t\tsymbol allocated (0x"), std::string::npos) << text;
}

TEST(NamedAccess, ValuesByName) {
  Machine m;
  m.long_var("count", 4);
  m.string_var("title", 5, "abc", FIXED);
  m.double_var("rate", 0.5);
  EXPECT_EQ(nget_lval("count"), 4);
  EXPECT_EQ(nget_lval("missing"), 0);
  nput_lval("count", 9);
  nput_dval("rate", 2.25);
  nput_sval("title", "xy");
  nput_lval("missing", 1);  // writes nothing
  EXPECT_EQ(nget_lval("count"), 9);
  EXPECT_EQ(get_dval(get_symbol("rate")), 2.25);
  char buf[4];
  nget_sval("title", buf, sizeof buf);  // cut to the buffer, never past it
  EXPECT_STREQ(buf, "xy ");
  char whole[8];
  nget_sval("title", whole, sizeof whole);
  EXPECT_STREQ(whole, "xy   ");
  nget_sval("missing", whole, sizeof whole);
  EXPECT_STREQ(whole, "");
  EXPECT_TRUE(m.messages.empty());
}

// A name looked up once is remembered, and looked up again when the answer
// can have changed: the variable appears later, another process's table is
// current, or a process made in the memory of an ended one runs.
TEST(NamedAccess, RememberedLookupFollowsTheTables) {
  NamedSymbol flag{"flag"};
  {
    Machine m;
    EXPECT_EQ(nget_lval(flag), 0);
    EXPECT_EQ(get_symbol(flag), nullptr);
    Symbol* own = m.long_var("flag", 3);  // linked after the first look-up
    EXPECT_EQ(get_symbol(flag), own);
    nput_lval("flag", 5);
    EXPECT_EQ(nget_lval(flag), 5);

    // Another process's table, current without any table changing.
    proces_header other{};
    other.pool = m.proc()->pool;
    ASSERT_EQ(sym_hash_create(&other), 0);
    Symbol* theirs = m.make(nullptr, LONG, 0);
    theirs->name = "flag";
    ASSERT_EQ(sym_hash_link(&other, theirs), 0);
    put_lval(theirs, 9);
    HashTable* own_table = cpu.symhash;
    cpu.symhash = other.symhash;
    EXPECT_EQ(nget_lval(flag), 9);
    cpu.symhash = own_table;
    EXPECT_EQ(nget_lval(flag), 5);
    cpu.symhash = nullptr;  // no cpu table: the current process's
    EXPECT_EQ(nget_lval(flag), 5);
  }
  // Processes one after the other in the same place: never the symbol of
  // the one that ended.
  const struct {
    bool declared;
    int32_t value;
  } runs[] = {{true, 7}, {false, 0}, {true, 8}, {true, -1}};
  for (const auto& run : runs) {
    Machine m;
    if (run.declared) m.long_var("flag", run.value);
    EXPECT_EQ(nget_lval(flag), run.value) << run.declared << " " << run.value;
  }
}

TEST(Links, SymbolsSharingStorage) {
  Machine m;
  Symbol* target = m.string_var("t", 6, "abc", FIXED);
  Symbol* same = m.string_var("s", 6, "", FIXED);
  ASSERT_EQ(link_symbols(same, target, 0, 0), 0);
  EXPECT_EQ(same->v.p, target->v.p);
  EXPECT_EQ(link_symbols(m.string_var("", 7, "", FIXED), target, 0, 0), -3);
  EXPECT_EQ(link_symbols(m.long_var(""), target, 0, 0), -2);
  Symbol none{};
  none.flags = STRING | FIXED;
  none.length = 6;
  EXPECT_EQ(link_symbols(&none, target, 0, 0), -1);  // no storage of its own
  Symbol empty{};
  empty.flags = STRING;
  EXPECT_EQ(link_symbols(same, &empty, 1, 0), -1);  // target without storage

  Symbol* arr = m.long_array("", {2, 2});
  Symbol* arr2 = m.long_array("", {2, 2});
  ASSERT_EQ(link_symbols(arr2, arr, 0, 0), 0);
  EXPECT_EQ(arr2->v.p, arr->v.p);
  EXPECT_EQ(link_symbols(m.long_array("", {4}), arr, 0, 0), -3);
  Symbol* strip = m.make("", STRING | STRIP_SYM | FIXED, 4);
  Symbol taker{};
  ASSERT_EQ(link_symbols(&taker, strip, 1, FIXED), 0);
  EXPECT_EQ(taker.flags, STRING | STRIP_SYM);
}

}  // namespace
