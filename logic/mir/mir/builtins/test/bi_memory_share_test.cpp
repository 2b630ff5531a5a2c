// base.extern and at.base: the messages and results of every misuse in one
// table, the shapes they give, and the lifetime of shared storage: a
// variable laid over another process's storage (or its own process's based
// storage) still reads and writes when that process ends or the storage is
// grown or freed. The pool allocator poisons what it frees, so under the
// address sanitizer a read of such storage would fail the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/builtins/bi_memory.h"
#include "logic/mir/mir/builtins/bi_memory_int.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "logic/mir/mir/vm/vm_alloc.h"
#include "logic/mir/mir/vm/vm_process.h"

namespace {

using namespace symflags;

constexpr int32_t kOther = 7;  // the other process's id (the test machine's is 2)
proces_header* other_process = nullptr;

void* other_pool_block(void* context, int32_t size) {
  return mal_allocater(size, MAL_ID_POOL | MAL_ZERO, static_cast<proces_header*>(context)->pool, nullptr);
}

class BiMemoryShare : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : memory_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
    other.pid = kOther;
    other.pool = mal_reserve_id(0, 0);
    other.state = PS_RUN;
    sym_hash_create(&other);
    other_process = &other;
    mem_set_process_lookup([](int32_t pid) { return pid == kOther ? other_process : nullptr; });
  }
  void TearDown() override {
    end_other();
    mem_share_process_end(m.proc());
    EXPECT_EQ(mem_share_count(), 0);
    mem_set_process_lookup(get_process);
  }
  // The other process ends: its end hook, then its pool goes.
  void end_other() {
    if (other_process == nullptr) return;
    mem_share_process_end(&other);
    mal_free_id(other.pool);
    other_process = nullptr;
  }
  // A variable of the other process, with storage from its pool.
  Symbol* other_var(const char* name, uint32_t flags, int32_t length, std::vector<int32_t> sizes = {}) {
    Symbol* sym = new_symbol(nullptr, &other);
    sym->flags = flags;
    sym->length = length;
    sym->name = mal_strsave(name, MAL_ID_POOL, other.pool);
    sym_hash_link(&other, sym);
    if (flags & ARRAY) {
      sym->ndims = static_cast<int16_t>(sizes.size());
      EXPECT_EQ(pre_load_array(sym, sizes.data()), 0);
    } else if (flags & STRING) {
      sym->ndims = 1;
    }
    Symbol* list[1] = {sym};
    EXPECT_EQ(alloc_symbols(other_pool_block, &other, list, 1, "other"), 0);
    pre_load_reset();
    return sym;
  }
  // Runs a built-in as the other process (its pool serves alloc.mem).
  Symbol* as_other(const char* name, std::initializer_list<kvmtest::Arg> args) {
    cpu.proc = &other;
    Symbol* result = m.call(name, args);
    cpu.proc = m.proc();
    return result;
  }
  int32_t num(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.lval(m.call(name, args)); }
  static std::string text(const Symbol* s, int n) { return std::string(s->v.p, static_cast<size_t>(n)); }
  static std::string nil_base() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "base_at: No base 0x%p\n", static_cast<void*>(nullptr));
    return buf;
  }

  kvmtest::Machine m;
  proces_header other{};
};

TEST_F(BiMemoryShare, MessagesAndResults) {
  Symbol* shared = other_var("shared", STRING, 8);
  std::memcpy(shared->v.p, "abcdefgh", 8);
  other_var("count", LONG, 0);
  other_var("other.longs", ARRAY | LONG, 0, {4});
  Symbol* s10 = m.string_var("s10", 10, "0123456789");
  Symbol* la = m.long_array("la", {3, 4});
  Symbol* l1 = m.long_array("l1", {5});
  Symbol* nameless = m.long_array("", {5});
  Symbol* bs = m.make("bs", STRING | BASED, 3);
  Symbol* bl = m.make("bl", ARRAY | LONG | BASED, 0, {2});
  Symbol* bl2 = m.make("bl2", ARRAY | LONG | BASED, 0, {2, 2});
  Symbol* n = m.long_var("n", 0);
  struct Case {
    const char* what;
    std::function<Symbol*()> call;
    int32_t result;
    std::string error;  // "" for none
  };
  const std::vector<Case> cases = {
      {"base.extern: name not found", [&] { return m.call("base.extern", {bs, "nosuch", kOther}); }, 0,
       "Error base_extern nosuch not found in proces 7"},
      {"base.extern: process not found", [&] { return m.call("base.extern", {bs, "shared", 99}); }, 0,
       "Error base_extern shared not found in proces 99"},
      {"base.extern: a long is no pointer", [&] { return m.call("base.extern", {n, "shared", kOther}); }, 0,
       "Error base_extern shared failed type problem"},
      {"base.extern: found a long", [&] { return m.call("base.extern", {bs, "count", kOther}); }, 0,
       "Error base_extern count failed type problem"},
      {"base.extern: long array over a string", [&] { return m.call("base.extern", {bl, "shared", kOther}); }, 0,
       "Error base_extern shared failed type problem"},
      {"base.extern: two dimensions over one", [&] { return m.call("base.extern", {bl2, "other.longs", kOther}); },
       0, "Error base_extern other.longs failed type problem"},
      {"base.extern: no name and process", [&] { return m.call("base.extern", {bs}); }, 0,
       "Error base_extern  not found in proces 0"},
      {"base.extern: found", [&] { return m.call("base.extern", {bs, "shared", kOther}); }, 1, ""},
      {"at.base: process not found", [&] { return m.call("at.base", {99, "shared", 0, 1, bs}); }, -1,
       "Error base_extern shared not found in proces 99"},
      {"at.base: name not found", [&] { return m.call("at.base", {kOther, "nosuch", 0, 1, bs}); }, -1,
       "Error base_extern nosuch not found in proces 7"},
      {"at.base: at variable a long", [&] { return m.call("at.base", {kOther, "count", 0, 1, bs}); }, -1,
       "at_base: at table no array or string or pointer\n"},
      {"at.base: index past the extent", [&] { return m.call("at.base", {s10, 11, bs}); }, -1, nil_base()},
      {"at.base: index 0", [&] { return m.call("at.base", {s10, 0, bs}); }, -1, nil_base()},
      {"at.base: five indices", [&] { return m.call("at.base", {la, 1, 1, 1, 1, 1, bl}); }, -1, nil_base()},
      {"at.base: five extents", [&] { return m.call("at.base", {la, 1, bl, 1, 1, 1, 1, 1}); }, -1, nil_base()},
      {"at.base: the at variable alone", [&] { return m.call("at.base", {s10}); }, -1, nil_base()},
      {"at.base: no based variable", [&] { return m.call("at.base", {s10, 1}); }, -1, nil_base()},
      {"at.base: type mismatch", [&] { return m.call("at.base", {la, 1, bs}); }, -1, "base_at: type mismatch\n"},
      {"at.base: more extents than the based variable has",
       [&] { return m.call("at.base", {la, 1, 1, bl, 2, 2}); }, -1,
       "base_at: wrong element specification of 'bl' base_dims - base_dims_buf > no_base_dims (2 > 1) \n"},
      {"at.base: more indices than the at variable has", [&] { return m.call("at.base", {l1, 1, 1, bl}); }, -1,
       "base_at: wrong element specification of 'l1' at_dims - at_dims_buf > no_at_dims (2 > 1) \n"},
      {"at.base: ... of a nameless at variable", [&] { return m.call("at.base", {nameless, 1, 1, bl}); }, -1,
       "base_at: wrong element specification of '<unknown>' at_dims - at_dims_buf > no_at_dims (2 > 1) \n"},
      {"at.base: base bigger than what is left", [&] { return m.call("at.base", {s10, 5, bs, 7}); }, -1,
       "base_at: base_size 7 at_size 6\n"},
      {"at.base: long base bigger than what is left", [&] { return m.call("at.base", {la, 3, 4, bl, 2}); }, -1,
       "base_at: base_size 8 at_size 4\n"},
      {"at.base: fits exactly", [&] { return m.call("at.base", {la, 3, 3, bl, 2}); }, 0, ""},
      {"at.base: -1 is the rest from the index", [&] { return m.call("at.base", {s10, 5, bs, -1}); }, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.clear_reports();
    Symbol* r = c.call();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(m.lval(r), c.result);
    if (c.error.empty()) {
      EXPECT_TRUE(m.errors.empty()) << m.errors.front();
    } else {
      ASSERT_FALSE(m.errors.empty());
      EXPECT_EQ(m.errors.front(), c.error);
    }
  }
}

// The shapes at.base gives: -1 takes the rest of the at variable's extent
// from the index, 0 the based variable's own extent, a missing extent 1;
// string arrays count the string length as their first extent.
TEST_F(BiMemoryShare, AtBaseShapes) {
  Symbol* s10 = m.string_var("s10", 10, "0123456789");
  Symbol* bs = m.make("bs", STRING | BASED, 3);
  ASSERT_EQ(num("at.base", {s10, 5, bs, -1}), 0);
  EXPECT_EQ(bs->length, 6);
  EXPECT_EQ(m.sval(bs), "456789");
  ASSERT_EQ(num("at.base", {s10, 2, bs, 0}), 0);  // 0: its own length, 6 since the call before
  EXPECT_EQ(m.sval(bs), "123456");
  ASSERT_EQ(num("at.base", {s10, 9, bs}), 0);
  EXPECT_EQ(m.sval(bs), "8");
  // Written through the based variable, read through the at variable.
  bs->v.p[0] = 'x';
  EXPECT_EQ(m.sval(s10), "01234567x9");

  // A string array of three strings of four; the based array takes
  // strings 2 and 3 (-1: the rest from index 2).
  Symbol* sa = m.string_array("sa", {3, 4});
  std::memcpy(sa->v.p, "aaaabbbbcccc", 12);
  Symbol* bsa = m.make("bsa", ARRAY | STRING | BASED, 0, {1, 1});
  ASSERT_EQ(num("at.base", {sa, 1, 2, bsa, 4, -1}), 0);
  EXPECT_EQ(sym_dims(bsa)[0].size, 2);
  EXPECT_EQ(sym_dims(bsa)[1].size, 4);
  EXPECT_EQ(bsa->length, 4);
  EXPECT_EQ(sym_size(bsa), 8);
  EXPECT_EQ(text(bsa, 8), "bbbbcccc");
  // Two characters from position 3 of string 1, three of them.
  ASSERT_EQ(num("at.base", {sa, 3, 1, bsa, 2, 3}), 0);
  EXPECT_EQ(text(bsa, 6), "aabbbb");

  // Long arrays: the rows from row 2 of a 3 x 4 array.
  Symbol* la = m.long_array("la", {3, 4});
  for (int i = 0; i < 12; ++i) reinterpret_cast<int32_t*>(la->v.p)[i] = i;
  Symbol* bl = m.make("bl", ARRAY | LONG | BASED, 0, {1});
  ASSERT_EQ(num("at.base", {la, 2, 1, bl, -1}), 0);
  EXPECT_EQ(sym_dims(bl)[0].size, 2);
  EXPECT_EQ(bl->length, 2);
  EXPECT_EQ(reinterpret_cast<int32_t*>(bl->v.p)[0], 4);
  EXPECT_TRUE(m.errors.empty());
}

// Another process's variables: shared while it lives, then a copy of what
// the borrower saw; the borrower writes on without touching freed storage.
TEST_F(BiMemoryShare, TheOtherProcessEnds) {
  Symbol* shared = other_var("shared", STRING, 8);
  std::memcpy(shared->v.p, "abcdefgh", 8);
  Symbol* longs = other_var("longs", ARRAY | LONG, 0, {2, 3});
  for (int i = 0; i < 6; ++i) reinterpret_cast<int32_t*>(longs->v.p)[i] = 10 * i;
  Symbol* b = m.make("b", STRING | BASED, 1);
  Symbol* part = m.make("part", STRING | BASED, 1);
  Symbol* bl = m.make("bl", ARRAY | LONG | BASED, 0, {1, 1});
  ASSERT_EQ(num("base.extern", {b, "shared", kOther}), 1);
  ASSERT_EQ(num("at.base", {kOther, "shared", 0, 3, part, 4}), 0);
  ASSERT_EQ(num("base.extern", {bl, "longs", kOther}), 1);
  EXPECT_EQ(b->v.p, shared->v.p);
  EXPECT_EQ(b->length, 8);
  EXPECT_EQ(m.sval(part), "cdef");
  EXPECT_EQ(sym_dims(bl)[0].size, 2);
  EXPECT_EQ(sym_dims(bl)[1].size, 3);
  // Shared both ways while both live.
  b->v.p[2] = 'C';
  shared->v.p[3] = 'D';
  EXPECT_EQ(m.sval(part), "CDef");
  EXPECT_EQ(mem_share_count(), 3);

  end_other();
  EXPECT_EQ(mem_share_count(), 0);
  EXPECT_EQ(m.sval(b), "abCDefgh");
  EXPECT_EQ(m.sval(part), "CDef");
  EXPECT_EQ(reinterpret_cast<int32_t*>(bl->v.p)[5], 50);
  b->v.p[0] = 'A';
  reinterpret_cast<int32_t*>(bl->v.p)[5] = 7;
  EXPECT_EQ(m.sval(b), "AbCDefgh");
  // The copy is the based variable's own: alloc.mem grows it, free.mem
  // gives it back.
  ASSERT_EQ(num("alloc.mem", {b, 12}), 0);
  EXPECT_EQ(m.sval(b), "AbCDefgh    ");
  m.call("free.mem", {b});
  m.call("free.mem", {bl});
  EXPECT_EQ(b->v.p, nullptr);
  EXPECT_TRUE(m.errors.empty());
}

// The other process grows and frees the storage: a variable sharing it
// through base.extern follows the growth and keeps a copy on the free; one
// laid over part of it by at.base keeps a copy of its part.
TEST_F(BiMemoryShare, TheOtherProcessGrowsAndFrees) {
  Symbol* grow = other_var("grow", STRING | BASED, 1);
  ASSERT_EQ(m.lval(as_other("alloc.mem", {grow, 8})), 0);
  std::memcpy(grow->v.p, "abcdefgh", 8);
  Symbol* follow = m.make("follow", STRING | BASED, 1);
  Symbol* part = m.make("part", STRING | BASED, 1);
  ASSERT_EQ(num("base.extern", {follow, "grow", kOther}), 1);
  ASSERT_EQ(num("at.base", {kOther, "grow", 0, 2, part, 3}), 0);
  EXPECT_EQ(m.sval(part), "bcd");
  ASSERT_EQ(m.lval(as_other("alloc.mem", {grow, 5000})), 0);
  EXPECT_EQ(follow->v.p, grow->v.p);
  EXPECT_EQ(follow->length, 5000);
  EXPECT_EQ(text(follow, 10), "abcdefgh  ");
  EXPECT_EQ(m.sval(part), "bcd");
  part->v.p[0] = 'B';
  EXPECT_EQ(text(grow, 3), "abc");
  follow->v.p[4999] = 'z';
  EXPECT_EQ(grow->v.p[4999], 'z');
  as_other("free.mem", {grow});
  EXPECT_EQ(grow->v.p, nullptr);
  EXPECT_EQ(text(follow, 8), "abcdefgh");
  EXPECT_EQ(follow->v.p[4999], 'z');
  EXPECT_EQ(m.sval(part), "Bcd");
  EXPECT_EQ(mem_share_count(), 0);
  EXPECT_TRUE(m.errors.empty());
}

// In one process: at.base over the process's own based variable, which is
// then grown (its storage moves) and freed; base.extern of the own process.
TEST_F(BiMemoryShare, OwnBasedStorageGrowsAndFrees) {
  Symbol* at = m.make("at", STRING | BASED, 1);
  ASSERT_EQ(num("alloc.mem", {at, 10}), 0);
  std::memcpy(at->v.p, "0123456789", 10);
  Symbol* view = m.make("view", STRING | BASED, 1);
  Symbol* alias = m.make("alias", STRING | BASED, 1);
  ASSERT_EQ(num("at.base", {at, 3, view, 4}), 0);
  ASSERT_EQ(num("base.extern", {alias, "at", 2}), 1);
  EXPECT_EQ(m.sval(view), "2345");
  ASSERT_EQ(num("alloc.mem", {at, 100000}), 0);
  EXPECT_EQ(m.sval(view), "2345");
  view->v.p[0] = 'x';
  EXPECT_EQ(alias->v.p, at->v.p);
  EXPECT_EQ(text(alias, 10), "0123456789");
  m.call("free.mem", {at});
  EXPECT_EQ(text(alias, 10), "0123456789");
  EXPECT_EQ(m.sval(view), "x345");
  // at.base again over the copy base.extern's variable kept, then that
  // variable is freed too.
  ASSERT_EQ(num("at.base", {alias, 1, view, 2}), 0);
  m.call("free.mem", {alias});
  EXPECT_EQ(m.sval(view), "01");
  EXPECT_TRUE(m.errors.empty());
}

// A variable holding a block of alloc.mem that is then laid over other
// storage gives the block back (variables laid over it keep a copy); laid
// over its own block, it keeps it.
TEST_F(BiMemoryShare, OwnBlockGivenBackWhenLaidOverOtherStorage) {
  Symbol* shared = other_var("shared", STRING, 4);
  std::memcpy(shared->v.p, "wxyz", 4);
  Symbol* b = m.make("b", STRING | BASED, 1);
  Symbol* view = m.make("view", STRING | BASED, 1);
  const int32_t pool = m.proc()->pool;
  const int32_t before = malloc_totals(pool);
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(num("alloc.mem", {b, 4000}), 0);
    std::memcpy(b->v.p, "abcd", 4);
    ASSERT_EQ(num("at.base", {b, 2, view, 2}), 0);
    ASSERT_EQ(num("base.extern", {b, "shared", kOther}), 1);
    EXPECT_EQ(m.sval(b), "wxyz");
    EXPECT_EQ(m.sval(view), "bc");  // a copy: the block went back
    m.call("free.mem", {view});
  }
  EXPECT_LT(malloc_totals(pool) - before, 4000);
  // Laid over a part of its own block: the block stays.
  ASSERT_EQ(num("alloc.mem", {b, 8}), 0);
  std::memcpy(b->v.p, "01234567", 8);
  ASSERT_EQ(num("at.base", {b, 3, b, 2}), 0);
  EXPECT_EQ(m.sval(b), "23");
  EXPECT_TRUE(m.errors.empty());
}

}  // namespace
