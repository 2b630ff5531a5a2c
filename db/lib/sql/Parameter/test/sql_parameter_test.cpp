// Statement parameters: declared lengths, the adaptation of the first bind,
// type refusals, truncation, null stores and ids.
#include <gtest/gtest.h>

#include <cstring>

#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Parameter/sql_parameter.h"

namespace {

// Checks the binds of SQLParameter by their outcome: the declared type and length afterwards, the
// type and value in the store, and the SQLSTATE of a refusal. state_of runs a bind and turns a
// thrown SQLException into its SQLSTATE, so accepted and refused binds can be compared in one way.
// Most checks depend on whether a bind is the first on its parameter, since adaptation ends there;
// new cases should therefore start from a fresh parameter.
template <class F>
std::string state_of(F f) {
  try {
    f();
  } catch (const SQLException& e) {
    return e.GetSQLState();
  }
  return "";
}

TEST(SQLParameter, StringLengthsAndTruncation) {
  SQLParameter p;
  p.SetType(SQL_STRING, 0);
  EXPECT_EQ(p.GetLength(), 254u);

  SQLParameter ten;
  ten.SetType(SQL_STRING, 10);
  // Exactly the declared length fits. This first bind also ends the adaptation, so the 11 bytes
  // below are refused instead of widening the length.
  EXPECT_EQ(state_of([&] { ten.BindString("0123456789", 10); }), "");
  EXPECT_EQ(state_of([&] { ten.BindString("0123456789A", 11); }), "22001");
  const char* text;
  uint32_t n;
  ten.GetString(&text, &n);
  EXPECT_EQ(std::string(text, n), "0123456789");  // the refused bind changed nothing

  SQLParameter adapt;
  adapt.SetType(SQL_STRING, 5);
  EXPECT_EQ(state_of([&] { adapt.BindString("abcdefgh", 8); }), "");
  EXPECT_EQ(adapt.GetLength(), 8u);
  EXPECT_EQ(adapt.IsAdaptable(), False);
  EXPECT_EQ(state_of([&] { adapt.BindString("abcdefghi", 9); }), "22001");
  // A string parameter does not take an integer, adaptable or not.
  EXPECT_EQ(state_of([&] { adapt.BindInteger(1); }), "QP010");
}

TEST(SQLParameter, TypedBinds) {
  // A refused bind has to leave the store untouched, so those cases expect the stored type
  // SQL_UNDEFINED. The reals check truncation toward zero (2.9 to 2, -2.9 to -2) and the clamp of
  // 1e12 to INT32_MAX for a 32-bit target.
  struct {
    SQLType type;
    void (*bind)(SQLParameter&);
    const char* state;
    SQLType stored;
    int64_t value;  // integer, day or seconds; reals as value x 10
  } cases[] = {
      {SQL_DATE, [](SQLParameter& p) { p.BindReal(2.9); }, "", SQL_DATE, 2},
      {SQL_DATE, [](SQLParameter& p) { p.BindReal(-2.9); }, "", SQL_DATE, -2},
      {SQL_INTEGER, [](SQLParameter& p) { p.BindReal(2.9); }, "QP010", SQL_UNDEFINED, 0},
      {SQL_STRING, [](SQLParameter& p) { p.BindReal(2.9); }, "QP010", SQL_UNDEFINED, 0},
      {SQL_TIMESTAMP, [](SQLParameter& p) { p.BindReal(1e10 + 0.5); }, "", SQL_TIMESTAMP, 10000000000},
      {SQL_INTERVAL_DAYS, [](SQLParameter& p) { p.BindReal(1e12); }, "", SQL_INTERVAL_DAYS, INT32_MAX},
      {SQL_TIMESTAMP, [](SQLParameter& p) { p.BindInteger(-1); }, "", SQL_TIMESTAMP, -1},
      {SQL_INTERVAL_SECONDS, [](SQLParameter& p) { p.BindInteger(-7); }, "", SQL_INTERVAL_SECONDS, -7},
      {SQL_DATE, [](SQLParameter& p) { p.BindDate(700000); }, "", SQL_DATE, 700000},
      {SQL_DATE, [](SQLParameter& p) { p.BindTimestamp(5); }, "QP010", SQL_UNDEFINED, 0},
      {SQL_TIMESTAMP, [](SQLParameter& p) { p.BindTimestamp(int64_t{1} << 40); }, "", SQL_TIMESTAMP,
       int64_t{1} << 40},
      {SQL_INTERVAL_DAYS, [](SQLParameter& p) { p.BindIntervalDays(3); }, "", SQL_INTERVAL_DAYS, 3},
      {SQL_INTERVAL_SECONDS, [](SQLParameter& p) { p.BindIntervalSeconds(9); }, "", SQL_INTERVAL_SECONDS, 9},
      {SQL_INTEGER, [](SQLParameter& p) { p.BindIntervalSeconds(9); }, "QP010", SQL_UNDEFINED, 0},
      {SQL_UNDEFINED, [](SQLParameter& p) { p.BindInteger(1); }, "QP010", SQL_UNDEFINED, 0},
  };
  for (auto& c : cases) {
    SQLParameter p;
    p.SetType(c.type, 0);
    // The name is a label for failure output; the undefined type is replaced so that
    // SQLGetTypeName gets a real type.
    EXPECT_EQ(state_of([&] { c.bind(p); }), c.state) << SQLGetTypeName(c.type == SQL_UNDEFINED ? SQL_INTEGER : c.type);
    EXPECT_EQ(p.GetValueStore()->GetType(), c.stored);
    // Both kinds of seconds are 64 bits wide and are read through GetTimestamp; the 32-bit kinds
    // go through GetInteger.
    if (c.stored == SQL_TIMESTAMP || c.stored == SQL_INTERVAL_SECONDS) {
      EXPECT_EQ(p.GetTimestamp(), c.value);
    } else if (c.stored != SQL_UNDEFINED) {
      EXPECT_EQ(p.GetInteger(), c.value);
    }
  }
}

TEST(SQLParameter, RealAndIntegerAdaptation) {
  SQLParameter adaptable;
  adaptable.SetType(SQL_REAL, 0);
  adaptable.BindInteger(7);
  EXPECT_EQ(adaptable.GetType(), SQL_INTEGER);
  EXPECT_EQ(adaptable.GetInteger(), 7);
  EXPECT_EQ(adaptable.IsAdaptable(), False);

  SQLParameter fixed;
  fixed.SetType(SQL_REAL, 0);
  SQLValueStore one;
  one.SetReal(1.0);
  fixed.BindVS(&one);  // the first bind clears adaptability
  // The adaptation is over, so the integer is converted to 7.0 and the type stays REAL.
  fixed.BindInteger(7);
  EXPECT_EQ(fixed.GetType(), SQL_REAL);
  EXPECT_EQ(fixed.GetReal(), 7.0);

  // A REAL parameter first bound to an INTEGER store becomes INTEGER.
  SQLParameter byStore;
  byStore.SetType(SQL_REAL, 0);
  SQLValueStore three;
  three.SetInteger(3);
  byStore.BindVS(&three);
  EXPECT_EQ(byStore.GetType(), SQL_INTEGER);
  // The store holds the integer 3; GetReal converts it on reading.
  EXPECT_EQ(byStore.GetReal(), 3.0);
}

TEST(SQLParameter, BindVS) {
  SQLParameter p;
  p.SetType(SQL_INTEGER, 0);
  SQLValueStore null_store;
  null_store.SetString("x", 1);
  // The store keeps its string type with the null flag set, which an INTEGER parameter would
  // refuse if it held a value.
  null_store.SetNull();
  p.BindVS(&null_store);  // a null store suits every type
  EXPECT_EQ(p.IsNull(), True);
  EXPECT_EQ(p.IsAdaptable(), False);
  SQLValueStore text;
  text.SetString("abc", 3);
  // The null bind left the declared type at INTEGER, so a text is still refused.
  EXPECT_EQ(state_of([&] { p.BindVS(&text); }), "QP010");

  SQLParameter s;
  s.SetType(SQL_STRING, 2);
  s.BindVS(&text);
  // As the first bind, the 3-byte text widens the declared length of 2.
  EXPECT_EQ(s.GetLength(), 3u);
  SQLValueStore copy;
  s.CopyIntoVS(&copy);
  EXPECT_STREQ(copy.GetString(), "abc");

  SQLParameter arr;
  arr.SetType(SQL_ARRAY, 0);
  SQLValueStore elements;
  elements.SetDimension(2);
  elements.GetElement(0)->SetInteger(1);
  elements.GetElement(1)->SetInteger(2);
  // Sets the null flag on the array itself; the parameter still has to report it as not null.
  elements.SetNull();
  arr.BindVS(&elements);
  EXPECT_EQ(arr.IsNull(), False);
}

TEST(SQLParameter, IdsCountUpAcrossTheProcess) {
  // Ids are compared relative to this one because earlier tests in the same process have used up
  // some. Asking does not consume an id.
  uint32_t next = SQLParameter::NextId();
  SQLParameter a, b;
  auto* c = new SQLParameter;
  EXPECT_EQ(a.GetId(), next);
  EXPECT_EQ(b.GetId(), next + 1);
  EXPECT_EQ(c->GetId(), next + 2);
  delete c;
  SQLParameter d;
  // Deleting c does not give its id back.
  EXPECT_EQ(d.GetId(), next + 3);
}

}  // namespace
