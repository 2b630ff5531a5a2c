// Type resolution and validation of virtual-tree expressions and
// predicates over the fixture table tsqlt001 (a string, b integer, arr 5
// integers, amt real, dat date, ts timestamp, mode integer): the possible
// types, what Cast makes of an expression, and the exact errors.
#include <functional>

#include "db/lib/sql/VTree/test/vtree_builders.h"

namespace {

using namespace vtt;

// Turns a mask with one bit per type into text. The types are tried in a fixed order, so the
// result does not depend on how the set was filled: DATE and INTEGER give "{INTEGER,DATE}", and an
// empty mask gives "{}".
std::string TypesText(uint32_t mask) {
  std::string s;
  for (SQLType t : {SQL_INTEGER, SQL_STRING, SQL_REAL, SQL_DATE, SQL_TIMESTAMP, SQL_INTERVAL_DAYS, SQL_INTERVAL_SECONDS})
    if (mask & t) s += std::string(s.empty() ? "" : ",") + SQLGetTypeName(t);
  return "{" + s + "}";
}

// Gives each test tsqlt001 as the only query in scope. Columns of level 0 resolve against it, and
// a column of level -1 lies outside.
class VTExprTest : public VTreeTest {
 protected:
  void SetUp() override {
    // The base class is set up first, because creating the table already looks its name up in the
    // dictionary.
    VTreeTest::SetUp();
    table = std::make_unique<SQLVTTable>("tsqlt001", 0);
    scope.Push(table.get());
  }
  // Looks up, validates and answers the possible types of e.
  std::string Types(SQLVTSCValueExpr* e) {
    // The order matters: columns must be resolved before anything can be said about their type or
    // depth, and array usage is checked before types so that arr + 1 is reported as an array
    // fault.
    e->LookUpColumnDescriptors(&scope);
    e->ValidateArrayUsage();
    e->ValidateTypes();
    SQLTypeSet set;
    e->GetPossibleTypes(&set);
    return TypesText(set.Mask());
  }
  // Declared before scope and so destroyed after it, since scope was given only a raw pointer to
  // the table.
  std::unique_ptr<SQLVTTable> table;
  SQLVTNodeScope scope;
};

TEST_F(VTExprTest, PossibleTypesOfOperators) {
  SQLParameter p1, p2;
  // One column of the table holds either the type set or the error. An integer constant may also
  // stand for a date, a timestamp or an interval, which is why 7 + 2 has five possible types,
  // while 7 / 2 is only REAL. For x[3] the column decides: a gives a substring, arr an element,
  // and b is refused. The cast of a to integer raises no error but leaves the set empty.
  struct Case {
    const char* what;
    std::function<SQLVTSCExprPtr()> make;
    std::string types;  // or the error: state and message
  } cases[] = {
      {"int / int", [] { return Op<SQLVTSCDivide>(Int(7), Int(2)); }, "{REAL}"},
      {"int + int", [] { return Op<SQLVTSCAdd>(Int(7), Int(2)); }, "{INTEGER,DATE,TIMESTAMP,INTERVAL DAYS,INTERVAL SECONDS}"},
      {"date - date", [] { return Op<SQLVTSCSubtract>(Date(9), Date(3)); }, "{INTERVAL DAYS}"},
      {"b & a", [] { return Op<SQLVTSCConcatenate>(Col(cA), Col(cA)); }, "{STRING}"},
      {"amt * b", [] { return Op<SQLVTSCMultiply>(Col(cAmt), Col(cB)); }, "{REAL}"},
      {"b \\ b", [] { return Op<SQLVTSCModulo>(Col(cB), Col(cB)); }, "{INTEGER}"},
      {"string + int", [] { return Op<SQLVTSCAdd>(Str("x"), Int(1)); },
       "42T08 Incorrect operand types for operator '+'"},
      {"a & b", [] { return Op<SQLVTSCConcatenate>(Col(cA), Col(cB)); },
       "42T08 Incorrect operand types for operator '&'"},
      {"arr + 1", [] { return Op<SQLVTSCAdd>(Col(cArr), Int(1)); }, "42I50 Invalid use of array value in expression"},
      {"arr[a]", [] { return std::make_unique<SQLVTSCIndexing>(std::make_unique<SQLVTSCColumnRef>(0, cArr), Col(cA)); },
       "42T07 Invalid type for array index. Expextected type INTEGER"},
      {"b[1] indexing", [] { return std::make_unique<SQLVTSCIndexing>(std::make_unique<SQLVTSCColumnRef>(0, cB), Int(1)); },
       "42I06 Array indexing operator applied to non array column 'b'"},
      {"b[3]", [] { return std::make_unique<SQLVTSCSubstrOrIndexing>(std::make_unique<SQLVTSCColumnRef>(0, cB), Int(3)); },
       "42T06 Invalid type for operand of substring operator. Expected type STRING"},
      {"a[3]", [] { return std::make_unique<SQLVTSCSubstrOrIndexing>(std::make_unique<SQLVTSCColumnRef>(0, cA), Int(3)); },
       "{STRING}"},
      {"arr[3]", [] { return std::make_unique<SQLVTSCSubstrOrIndexing>(std::make_unique<SQLVTSCColumnRef>(0, cArr), Int(3)); },
       "{INTEGER}"},
      {"arr['x']", [] { return std::make_unique<SQLVTSCSubstrOrIndexing>(std::make_unique<SQLVTSCColumnRef>(0, cArr), Str("x")); },
       "42T07 Invalid type for array index. Expected type INTEGER"},
      {"a[arr]", [] { return std::make_unique<SQLVTSCSubstrOrIndexing>(std::make_unique<SQLVTSCColumnRef>(0, cA), Col(cArr)); },
       "42I50 Start of substring is an array value"},
      {"substr(a, 'x')", [] { return std::make_unique<SQLVTSCSubstr>(Col(cA), Str("x"), nullptr); },
       "42T06 Invalid type for operand of substring operator. Expected type INTEGER"},
      {"substr(b, 1, 2)", [] { return std::make_unique<SQLVTSCSubstr>(Col(cB), Int(1), Int(2)); },
       "42T06 Invalid type for operand of substring operator. Expected type STRING"},
      {"substr(arr, 1)", [] { return std::make_unique<SQLVTSCSubstr>(Col(cArr), Int(1), nullptr); },
       "42I50 Array value not allowed in substring expression"},
      {"cast(:p as date)", [&] { return std::make_unique<SQLVTSCCast>(Par(&p1), SQL_DATE); }, "{DATE}"},
      {"cast(a as integer)", [] { return std::make_unique<SQLVTSCCast>(Col(cA), SQL_INTEGER); }, "{}"},
      {"column of level -1", [] { return Col(cB, -1); },
       "42I72 Column reference outside the queries of the statement"},
      {"column 99", [] { return Col(99); }, "42I72 Column reference outside the columns of its query"},
  };
  for (Case& c : cases) {
    SQLVTSCExprPtr e = c.make();
    std::string got;
    // got is filled only if validation succeeds. Otherwise the error text takes its place, so one
    // comparison serves both kinds of row.
    auto err = Error([&] { got = Types(e.get()); });
    if (!err.first.empty()) got = err.first + " " + err.second;
    EXPECT_EQ(got, c.types) << c.what;
  }
}

// Cast commits an expression: the expression that takes its place, or the
// error, with the parameters' types afterwards.
TEST_F(VTExprTest, CastCommitsOrRefuses) {
  SQLParameter p1, p2;
  // The sum of two parameters committed to DATE: a real sum read as a date.
  SQLVTSCExprPtr sum = Op<SQLVTSCAdd>(Par(&p1), Par(&p2));
  // Cast consumes the expression and returns the one to use from then on, which may be a different
  // node. The caller has to store the result, as here, where the sum ends up below a new node.
  sum = SQLVTSCValueExpr::Cast(std::move(sum), SQL_DATE);
  auto* re = dynamic_cast<SQLVTSCReinterpretCast*>(sum.get());
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->GetTarget(), SQL_DATE);
  EXPECT_NE(dynamic_cast<const SQLVTSCAdd*>(re->GetOperand()), nullptr);
  // The commitment reaches the operands: both parameters had no type before and are REAL now,
  // although the sum as a whole is read as a DATE.
  EXPECT_EQ(p1.GetType(), SQL_REAL);
  EXPECT_EQ(p2.GetType(), SQL_REAL);
  EXPECT_EQ(Error([&] { sum->Copy(); }).first, "42I71") << "a reinterpret cast cannot be copied";

  SQLParameter p3, p4;
  SQLVTSCExprPtr s2 = Op<SQLVTSCAdd>(Par(&p3), Par(&p4));
  // An addition has no STRING result, so the commitment fails with the operator and the wanted
  // type in the message.
  EXPECT_EQ(Error([&] { s2 = SQLVTSCValueExpr::Cast(std::move(s2), SQL_STRING); }),
            std::make_pair(std::string("42T18"), std::string("Type conflict on operator '+'. Type STRING expected")));

  // The quotient of two integers committed to REAL keeps integer operands.
  SQLVTSCExprPtr q = Op<SQLVTSCDivide>(Int(7), Int(2));
  q = SQLVTSCValueExpr::Cast(std::move(q), SQL_REAL);
  auto* div = dynamic_cast<SQLVTSCDivide*>(q.get());
  ASSERT_NE(div, nullptr);
  // The operands are not converted to real constants. The left one is still the integer 7, while
  // the quotient itself counts as REAL.
  EXPECT_NE(dynamic_cast<const SQLVTSCIntegerConst*>(div->Left()), nullptr);

  // An integer constant committed to DATE is read as a date.
  SQLVTSCExprPtr i = SQLVTSCValueExpr::Cast(Int(5), SQL_DATE);
  // The constant is kept and wrapped, not turned into a date constant.
  EXPECT_NE(dynamic_cast<SQLVTSCReinterpretCast*>(i.get()), nullptr);

  // A cast over a parameter dissolves into the typed parameter.
  SQLParameter p5;
  // The cast node has done its work once the parameter has its type: the result is the parameter
  // itself, and p5 is DATE. The refusal of STRING further down depends on this type.
  SQLVTSCExprPtr c = std::make_unique<SQLVTSCCast>(Par(&p5), SQL_DATE);
  c = SQLVTSCValueExpr::Cast(std::move(c), SQL_DATE);
  EXPECT_NE(dynamic_cast<SQLVTSCParameterRef*>(c.get()), nullptr);
  EXPECT_EQ(p5.GetType(), SQL_DATE);

  // A parameter typed REAL committed to INTEGER is re-typed; one typed DATE
  // refuses STRING.
  SQLParameter p6;
  p6.SetType(SQL_REAL, 0);
  // The returned expression is dropped, because only the change to p6 is of interest. The type
  // lives in the parameter and not in the node that refers to it.
  SQLVTSCValueExpr::Cast(Par(&p6), SQL_INTEGER);
  EXPECT_EQ(p6.GetType(), SQL_INTEGER);
  EXPECT_EQ(Error([&] { SQLVTSCValueExpr::Cast(Par(&p5), SQL_STRING); }).second,
            "Type conflict on parameter. Parameter type is DATE, type STRING expected");

  // The state tells the kind of expression that refused and the message names the wanted type.
  // Real(1) is refused as INTEGER although its value is whole, and a date constant does not serve
  // as REAL, whereas an integer constant can serve as DATE. make builds a new expression for each
  // call, as Cast consumes it.
  struct Refusal {
    std::function<SQLVTSCExprPtr()> make;
    SQLType to;
    const char* state;
    const char* message;
  } refusals[] = {
      {[] { return Str("x"); }, SQL_INTEGER, "42T16", "Type conflict on string constant. Type INTEGER expected"},
      {[] { return Int(1); }, SQL_STRING, "42T14", "Type conflict on integer constant. Type STRING expected"},
      {[] { return Real(1); }, SQL_INTEGER, "42T15", "Type conflict on real constant. Type INTEGER expected"},
      {[] { return Date(1); }, SQL_REAL, "42T17", "Type conflict on date constant. Type REAL expected"},
      {[] { return std::make_unique<SQLVTSCCast>(Int(1), SQL_INTEGER); }, SQL_DATE, "42T11",
       "Type conflict on cast expression. Type DATE expected"},
      {[] { return std::make_unique<SQLVTSCSubstr>(Str("abc"), Int(1), nullptr); }, SQL_INTEGER, "42T09",
       "Type conflict on substring expression. Type INTEGER expected"},
  };
  for (Refusal& r : refusals)
    EXPECT_EQ(Error([&] { SQLVTSCValueExpr::Cast(r.make(), r.to); }), std::make_pair(std::string(r.state), std::string(r.message)))
        << r.message;

  // Columns: an integer column serves a real, a real column no integer.
  SQLVTSCExprPtr b = Col(cB);
  // A column knows its type only from its descriptor, so the lookup has to come before Cast.
  b->LookUpColumnDescriptors(&scope);
  // Nothing is compared here: the check is that no error is thrown when the integer column is
  // committed to REAL.
  b = SQLVTSCValueExpr::Cast(std::move(b), SQL_REAL);
  SQLVTSCExprPtr amt = Col(cAmt);
  amt->LookUpColumnDescriptors(&scope);
  EXPECT_EQ(Error([&] { SQLVTSCValueExpr::Cast(std::move(amt), SQL_INTEGER); }).second,
            "Type conflict on column 'amt'. Type INTEGER expected");
}

TEST_F(VTExprTest, ComparisonTypesAndArrays) {
  // A case may use up to two parameters, handed in by the loop. An untyped parameter can be
  // compared with a column, but two untyped ones with each other are refused. Arrays allow only
  // equality, and only with an array of the same depth, so arr = arr passes and arr = 1 does not.
  struct Case {
    const char* what;
    std::function<SQLVTSCCondPtr(SQLParameter*, SQLParameter*)> make;
    const char* error;  // "" when valid
  } cases[] = {
      {"b = :1", [](SQLParameter* p, SQLParameter*) { return Cmp(Col(cB), SQLRSSC_EQUAL, Par(p)); }, ""},
      {":1 = :2", [](SQLParameter* p, SQLParameter* q) { return Cmp(Par(p), SQLRSSC_EQUAL, Par(q)); },
       "42T01 Incompatible types for comparison operator '='"},
      {"a < b", [](SQLParameter*, SQLParameter*) { return Cmp(Col(cA), SQLRSSC_LESS_THAN, Col(cB)); },
       "42T01 Incompatible types for comparison operator '<'"},
      {"arr < 1", [](SQLParameter*, SQLParameter*) { return Cmp(Col(cArr), SQLRSSC_LESS_THAN, Int(1)); },
       "42I49 Array values can only be compared for equality"},
      {"arr = 1", [](SQLParameter*, SQLParameter*) { return Cmp(Col(cArr), SQLRSSC_EQUAL, Int(1)); },
       "42I48 Cannot compare array values with non-array values or array values of different depth"},
      {"arr = arr", [](SQLParameter*, SQLParameter*) { return Cmp(Col(cArr), SQLRSSC_EQUAL, Col(cArr)); }, ""},
      // Array usage is checked before types: the array fault is reported.
      {"arr = 'x'", [](SQLParameter*, SQLParameter*) { return Cmp(Col(cArr), SQLRSSC_EQUAL, Str("x")); },
       "42I48 Cannot compare array values with non-array values or array values of different depth"},
      {"a like 5", [](SQLParameter*, SQLParameter*) { return std::make_unique<SQLVTSCLike>(Col(cA), Int(5)); },
       "42T05 Invalid type for right operand of LIKE operator. Type STRING expected"},
      {"b between 'a' and 2",
       [](SQLParameter*, SQLParameter*) {
         // One unfit bound is enough: 2 would suit the integer column, 'a' does not, and the whole
         // predicate is refused.
         return std::make_unique<SQLVTSCBetween>(Row(Col(cB)), Row(Str("a")), Row(Int(2)));
       },
       "42T02 Incompatible types for BETWEEN operator"},
      {"b in (1, 'x')",
       [](SQLParameter*, SQLParameter*) {
         // The list is built from its first element and then extended. As with BETWEEN, a single
         // unfit element makes the predicate fail.
         auto set = std::make_unique<SQLVTSCGenericRowValueConstr>(Int(1));
         set->Append(Str("x"));
         return std::make_unique<SQLVTSCInSet>(Col(cB), std::move(set));
       },
       "42T03 Incompatible types for IN operator"},
  };
  for (Case& c : cases) {
    // New parameters for each case, because validation gives a parameter a type that would carry
    // over into the next case.
    SQLParameter p, q;
    SQLVTSCCondPtr cond = c.make(&p, &q);
    auto err = Error([&] { ValidateOver(table.get(), cond.get()); });
    EXPECT_EQ(err.first.empty() ? "" : err.first + " " + err.second, c.error) << c.what;
  }
  // A host variable against an integer column is compared as a real.
  SQLParameter p;
  SQLVTSCCondPtr cond = Cmp(Col(cB), SQLRSSC_EQUAL, Par(&p));
  ValidateOver(table.get(), cond.get());
  // The parameter does not take the column's INTEGER type. As REAL it can also hold a value such
  // as 2.5.
  EXPECT_EQ(p.GetType(), SQL_REAL);
}

// Works on type sets alone, so it needs neither the fixture's table nor a dictionary.
TEST(VTTypeSet, ContainsSubType) {
  SQLTypeSet s;
  EXPECT_TRUE(s.IsEmpty());
  s.Insert(SQL_INTEGER);
  // INTEGER counts as a subtype of REAL, so a set with only INTEGER can serve where REAL is
  // wanted. Contains asks for the exact type and says no.
  EXPECT_TRUE(s.ContainsSubType(SQL_REAL));
  EXPECT_FALSE(s.Contains(SQL_REAL));
  SQLTypeSet t;
  t.Insert(SQL_STRING);
  // Intersect changes s itself. INTEGER and STRING have nothing in common, so nothing is left.
  s.Intersect(&t);
  EXPECT_TRUE(s.IsEmpty());
}

TEST_F(VTExprTest, ConstantsAndCopies) {
  // Two constants are the same only if both kind and value agree: 5 matches another integer 5, but
  // neither the real 5.0 nor the date with the number 5. The temporaries live until the end of the
  // statement, so the raw pointer stays valid during the call.
  EXPECT_TRUE(Int(5)->IsSameConstant(Int(5).get()));
  EXPECT_FALSE(Int(5)->IsSameConstant(Real(5.0).get()));
  EXPECT_FALSE(Int(5)->IsSameConstant(Date(5).get()));
  const unsigned char upper[] = "AbC";
  // The length is passed separately, so the terminating zero is not part of the text. The copy
  // must give the lowered text too.
  SQLVTSCStringConst lowered(upper, 3, SQLVTSCStringConst::ToLower);
  EXPECT_EQ(lowered.GetText(), "abc");
  EXPECT_EQ(static_cast<SQLVTSCStringConst*>(lowered.Copy().get())->GetText(), "abc");
  SQLParameter p;
  // Two separate references count as the same constant because they refer to the same parameter
  // object, even though it has no value yet.
  EXPECT_TRUE(Par(&p)->IsSameConstant(Par(&p).get()));
  // An element that cannot be copied is an error, never an empty element.
  SQLVTSCGenericRowValueConstr row(Col(cB));
  // The scalar subquery is the element that cannot be copied, and it makes the copy of the whole
  // row fail.
  row.Append(std::make_unique<SQLVTSCScalarSubquery>(std::make_unique<SQLVTTable>("tsqlt002", 0)));
  EXPECT_EQ(Error([&] { row.Copy(); }).first, "42I71");
  // Cutting the row back to its first element removes the subquery. The column reference that
  // remains can be copied.
  row.Truncate(1);
  EXPECT_EQ(row.Copy()->NrElements(), 1);
}

TEST_F(VTExprTest, ColumnIdMappingAppliesToItsLevelOnly) {
  // Both entries fit column 1. The first adds 10 and gives 11. Had the second been used instead,
  // the result would be 101, and with both it would be 111.
  SQLColumnIdMappingList mappings;
  mappings.Append({0, 2, 10});
  mappings.Append({0, 5, 100});
  auto inner = std::make_unique<SQLVTSCColumnRef>(0, 1);
  auto outer = std::make_unique<SQLVTSCColumnRef>(-1, 1);
  // The raw pointers are taken before the row becomes the owner. They stay valid because the
  // mapping changes the references in place.
  auto* in = inner.get();
  auto* out = outer.get();
  SQLVTSCGenericRowValueConstr row(std::move(inner));
  row.Append(std::move(outer));
  // The level passed in selects the references to change. Only the one of level -1 is mapped,
  // while the one of level 0 belongs to the subquery's own columns and keeps its 1.
  row.MapColumnIds(-1, &mappings);  // as a subquery sees the outer mapping
  EXPECT_EQ(in->GetColumnId(), 1);
  EXPECT_EQ(out->GetColumnId(), 11) << "only the first fitting entry";
}

}  // namespace
