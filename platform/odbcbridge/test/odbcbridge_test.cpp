// The bridge's handle table, test hook and scanner as both stand-ins use them.
#include "platform/odbcbridge/odbcbridge.h"
#include "platform/odbcbridge/sql_scan.h"

#include <gtest/gtest.h>

namespace odbcbridge {
namespace {

// A number taken out of the table stays dead: after a is removed, its number finds nothing, and b
// gets a different one, so a caller holding an old number cannot reach a newer handle by it.
TEST(OdbcBridgeHandles, NumbersAreNeverReusedAndKindsAreChecked) {
  Handle a(HandleKind::Conn), b(HandleKind::Stmt);
  int32_t ia = add(&a);
  EXPECT_EQ(find(ia, HandleKind::Conn), &a);
  EXPECT_EQ(find(ia, HandleKind::Stmt), nullptr);
  remove(&a);
  EXPECT_EQ(find(ia, HandleKind::Conn), nullptr);
  int32_t ib = add(&b);
  EXPECT_NE(ib, ia);
  // Asked with the kind of b, so the null comes from the number being gone and not from a mismatch
  // of kinds.
  EXPECT_EQ(find(ia, HandleKind::Stmt), nullptr);
  remove(&b);
}

TEST(OdbcBridgeHandles, InjectedResultServesOneCallAndLeavesItsRecord) {
  Handle h(HandleKind::Stmt);
  // The state is kept to its five characters, so "01004xx" is stored as "01004".
  post(&h, "01004xx", 5, "old");
  EXPECT_EQ(h.diags.front().sqlstate, "01004");
  // The injected result waits for the next begin_call, which clears the handle's records, posts
  // this one and returns -1.
  inject_result(-1, "40001", 1205, "deadlock");
  auto r = begin_call(&h);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, -1);
  ASSERT_EQ(h.diags.size(), 1u);  // the earlier call's record is gone
  EXPECT_EQ(h.diags[0].sqlstate, "40001");
  EXPECT_EQ(h.diags[0].sqlcode, 1205);
  // With nothing injected the optional is empty, meaning the caller goes on to the driver, yet the
  // old records are still cleared.
  EXPECT_FALSE(begin_call(&h));
  EXPECT_TRUE(h.diags.empty());
  inject_result(0, nullptr, 0, nullptr);  // success leaves no record
  EXPECT_EQ(*begin_call(&h), 0);
  EXPECT_TRUE(h.diags.empty());
}

TEST(OdbcBridgeText, DriverMessagesLoseTheirHeads) {
  // The bracketed prefixes and the severity word go from the front, and the semicolon with the
  // driver's "Error while executing" line from the end.
  EXPECT_EQ(clean_text("[unixODBC][Driver]ERROR: relation \"t\" does not exist;\nError while executing"),
            "relation \"t\" does not exist");
  EXPECT_EQ(clean_text("FATAL:  password authentication failed"), "password authentication failed");
  EXPECT_EQ(clean_text("[x]"), "");
}

TEST(OdbcBridgeScan, LiteralsAndQuotedNamesAreOneToken) {
  // Tokens 0 to 5 are select, the literal, the comma, the quoted name, from and t. The doubled
  // quote does not end the literal.
  Text t("select 'a + b''c', \"x y\" from t -- 'open");
  ASSERT_GE(t.size(), 6u);
  EXPECT_EQ(t.at(1).kind, Kind::String);
  EXPECT_EQ(t.at(1).text, "'a + b''c'");
  EXPECT_EQ(t.at(3).kind, Kind::Quoted);
  EXPECT_EQ(t.at(t.size() - 1).text, "'open");  // an open literal runs to the end
  // The end is exclusive: tokens 2 and 3, the comma and the quoted name, go while from at 4 stays.
  t.drop(2, 4);
  EXPECT_EQ(t.str(), "select 'a + b''c' from t -- 'open");
}

// A column list after OF is dropped, and the whole clause goes when no lock is wanted or the
// select is an aggregate. With a left join the lock names the alias x, since PostgreSQL refuses to
// lock the nullable side.
TEST(OdbcBridgeScan, ForUpdateNamesThePreservedSideOfOuterJoins) {
  struct Case {
    const char* in;
    bool lock;
    const char* out;
  } cases[] = {
      {"SELECT a FROM t FOR UPDATE OF a, b", true, "SELECT a FROM t FOR UPDATE"},
      {"SELECT a FROM t FOR UPDATE OF a", false, "SELECT a FROM t"},
      {"SELECT count(*) FROM t FOR UPDATE", true, "SELECT count(*) FROM t"},
      {"SELECT x.a FROM t x LEFT JOIN u y ON x.a = y.a FOR UPDATE", true,
       "SELECT x.a FROM t x LEFT JOIN u y ON x.a = y.a FOR UPDATE OF x"},
      {"SELECT 'FOR UPDATE' FROM t", true, "SELECT 'FOR UPDATE' FROM t"},
  };
  for (const Case& c : cases) {
    Text t(c.in);
    rewrite_for_update(t, c.lock);
    EXPECT_EQ(t.str(), c.out) << c.in;
  }
}

}  // namespace
}  // namespace odbcbridge

namespace odbcbridge {
namespace {

// Both sides of each limit are tried: 32767 fits two signed bytes and 32768 does not, while an
// unsigned byte takes 255 but neither 256 nor -1.
TEST(OdbcBridgeIntegers, EachWidthsLimits) {
  struct Case {
    int64_t v;
    int bytes;
    bool is_unsigned;
    bool fits;
  } cases[] = {
      {2147483647, 4, false, true}, {2147483648, 4, false, false}, {-2147483648LL, 4, false, true},
      {-2147483649LL, 4, false, false}, {32767, 2, false, true}, {32768, 2, false, false},
      {-32768, 2, false, true}, {255, 1, true, true}, {256, 1, true, false}, {-1, 1, true, false},
      {127, 1, false, true}, {-129, 1, false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(fits_integer(c.v, c.bytes, c.is_unsigned), c.fits) << c.v << " " << c.bytes;
}

}  // namespace
}  // namespace odbcbridge
