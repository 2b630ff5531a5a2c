// Change checks, polled as applications do through the built-ins changed,
// on.change.check, off.change.check and not.curr, on variables of every kind.
#include <gtest/gtest.h>

#include <string>

#include "logic/mir/mir/vm/testkit/kvmtest.h"

using namespace symflags;
using kvmtest::Machine;

namespace {

int32_t changed(Machine& m, Symbol* var) { return m.lval(m.call("changed", {var})); }
int32_t changed_keep(Machine& m, Symbol* var) { return m.lval(m.call("changed", {var, 1})); }

TEST(ChangeChecks, PolledAfterEachChange) {
  Machine m;
  Symbol* vars[] = {m.long_var("l", 1), m.double_var("d", 1.5), m.string_var("s", 8, "abc", FIXED),
                    m.long_array("a", {2, 2}), m.string_array("sa", {3, 4})};
  for (Symbol* v : vars) {
    SCOPED_TRACE(v->name);
    m.call("on.change.check", {v});
    EXPECT_EQ(changed(m, v), 0);
    // Change the last byte of its storage.
    char* address;
    int32_t size;
    ASSERT_EQ(get_adrs_and_size(v, &address, &size), 0);
    address[size - 1] ^= 0x5A;
    EXPECT_EQ(changed(m, v), 1);
    EXPECT_EQ(changed(m, v), 0);  // no change since the last check
    address[0] ^= 0x01;
    EXPECT_EQ(changed_keep(m, v), 1);
    EXPECT_EQ(changed_keep(m, v), 1);  // keep: still changed
    EXPECT_EQ(changed(m, v), 1);
    EXPECT_EQ(changed(m, v), 0);
  }
}

TEST(ChangeChecks, NotCurrPutsTheValueBeforeBack) {
  Machine m;
  Symbol* n = m.long_var("n", 10);
  Symbol* s = m.string_var("s", 6, "old", FIXED);
  m.call("on.change.check", {n});
  m.call("on.change.check", {s});
  put_lval(n, 11);
  put_sval(s, "new", -1);
  EXPECT_EQ(changed(m, n), 1);
  EXPECT_EQ(changed(m, s), 1);
  m.call("not.curr", {n, s});
  EXPECT_EQ(n->v.l, 10);
  EXPECT_EQ(std::string(s->v.p, 6), "old   ");
  m.call("not.curr", {n});  // a second restore gives the newer value back
  EXPECT_EQ(n->v.l, 11);
}

TEST(ChangeChecks, UnregisteredWithoutStorageAndDropped) {
  Machine m;
  Symbol* never = m.long_var("never", 0);
  EXPECT_EQ(changed(m, never), -2);  // the process has no list yet
  EXPECT_EQ(off_change_check(never), -1);
  Symbol* other = m.long_var("other", 0);
  m.call("on.change.check", {other});
  EXPECT_EQ(changed(m, never), -2);
  Symbol* zero = m.make("z", STRING, 0);
  zero->v.p = nullptr;
  EXPECT_EQ(changed(m, zero), -3);
  EXPECT_EQ(on_change_check(zero), -3);
  EXPECT_TRUE(m.errors.empty());  // no run-time error for these

  m.call("off.change.check", {other});
  EXPECT_EQ(changed(m, other), -2);
  EXPECT_EQ(off_change_check(other), -2);

  // A record whose size no longer matches its variable.
  ChangeCheck* record = nullptr;
  Symbol* s = m.string_var("s", 4, "", FIXED);
  ASSERT_EQ(add_change_check(m.proc(), 0, s, &record), 0);
  Symbol* wider = m.string_var("w", 5, "", FIXED);
  EXPECT_EQ(validate_change_check(m.proc(), 0, wider, record, 0), -4);
  EXPECT_EQ(add_change_check(m.proc(), 0, wider, &record), -4);
  EXPECT_EQ(restore_change_check(m.proc(), 3, s, nullptr), -2);  // list 3 never made
}

}  // namespace
