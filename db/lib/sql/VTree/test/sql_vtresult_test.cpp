// Result columns, table references and reference keys: the empty-value
// rule, keys over several parts, the null specification of CLEARUNREF,
// SETUNREF and CLEAR targets, key columns joining the project list, and
// company-number result columns.
#include "db/lib/sql/VTree/sql_vtresult.h"
#include "db/lib/sql/VTree/test/vtree_builders.h"

namespace {

using namespace vtt;

TEST(RefKey, EmptyValues) {
  struct Case {
    const char* what;
    std::function<void(SQLValueStore*)> set;
    bool empty;
  } cases[] = {
      {"null integer", [](SQLValueStore* v) { v->SetInteger(5); v->SetNull(); }, true},
      {"0", [](SQLValueStore* v) { v->SetInteger(0); }, true},
      {"7", [](SQLValueStore* v) { v->SetInteger(7); }, false},
      {"blanks", [](SQLValueStore* v) { v->SetString("   ", 3); }, true},
      {"empty string", [](SQLValueStore* v) { v->SetString("", 0); }, true},
      {"' x'", [](SQLValueStore* v) { v->SetString(" x", 2); }, false},
      {"0.0", [](SQLValueStore* v) { v->SetReal(0.0); }, true},
      {"0.5", [](SQLValueStore* v) { v->SetReal(0.5); }, false},
      {"date 0", [](SQLValueStore* v) { v->SetDate(0); }, true},
      {"timestamp 0", [](SQLValueStore* v) { v->SetTimestamp(0); }, true},
      {"timestamp 1", [](SQLValueStore* v) { v->SetTimestamp(1); }, false},
  };
  for (Case& c : cases) {
    SQLValueStore v;
    c.set(&v);
    EXPECT_EQ(SQLRefKeyValueIsEmpty(&v) == True, c.empty) << c.what;
  }
}

TEST_F(VTreeTest, KeysAndNullSpecs) {
  // A key over a parameter and a constant, as a row value constructor makes it.
  SQLParameter p;
  p.SetType(SQL_INTEGER, 0);
  p.BindInteger(4);
  SQLVTSCGenericRowValueConstr row(Par(&p));
  row.Append(Str("ab"));
  row.Append(Op<SQLVTSCAdd>(Int(1), Int(2)));  // no part
  std::unique_ptr<SQLRefKey> key = row.CreateRefKey();
  ASSERT_EQ(key->NrParts(), 3);
  EXPECT_EQ(key->GetKeyPart(2), nullptr);
  SQLResultColumn clearUnref(0, "t.a", False, SQLUnrefClearUnref, key.get());
  SQLResultColumn setUnref(1, "t.b", False, SQLUnrefSetUnref, nullptr);
  SQLResultColumn clear(2, ":x", True, SQLUnrefClear, nullptr);
  EXPECT_EQ(setUnref.GetNullSpec(), SQLNullSpecNull);
  EXPECT_EQ(clear.GetNullSpec(), SQLNullSpecNotNull);
  key->CalcIsEmpty();
  clearUnref.CalcNullSpec();
  EXPECT_EQ(clearUnref.GetNullSpec(), SQLNullSpecNull) << "the referring operand has a value";
  p.BindInteger(0);  // one empty part empties the key
  key->CalcIsEmpty();
  clearUnref.CalcNullSpec();
  EXPECT_EQ(clearUnref.GetNullSpec(), SQLNullSpecNotNull);

  // A column part joins the project list once and then addresses its place.
  intList project;
  project.Append(5);
  project.Append(2);
  SQLRefKey columns(2);
  columns.SetKeyPart(0, Col(2)->CreateRefKeyPart());
  columns.SetKeyPart(1, Col(7)->CreateRefKeyPart());
  columns.AddColumnIds(&project);
  EXPECT_EQ(static_cast<const SQLRefKeyPartColumn*>(columns.GetKeyPart(0))->GetColumnId(), 1);
  EXPECT_EQ(static_cast<const SQLRefKeyPartColumn*>(columns.GetKeyPart(1))->GetColumnId(), 2);
  EXPECT_EQ(project.NrElements(), 3);
  EXPECT_NE(columns.GetId(), key->GetId());
}

TEST_F(VTreeTest, TableReferencesAndCompanyColumns) {
  SQLTableReference ref(std::make_unique<SQLVTTable>("tsqlt002", 0), nullptr, False, False);
  EXPECT_STREQ(ref.GetLabel(), "tsqlt002");
  SQLTableReference aliased(std::make_unique<SQLVTTable>("tsqlt002", 0), "x", True, True);
  EXPECT_STREQ(aliased.GetLabel(), "x");
  std::unique_ptr<SQLVTTable> leaf = aliased.TakeLeaf();
  EXPECT_FALSE(aliased.OwnsLeaf());
  EXPECT_EQ(aliased.GetLeaf(), leaf.get());

  leaf->SetCompnr(812);
  SQLResultColumn compnr(leaf.get(), "x._compnr", False, SQLUnrefClear, nullptr);
  compnr.Prepare();
  EXPECT_STREQ(compnr.GetColumnDescriptor()->GetName(), "_compnr");
  EXPECT_EQ(compnr.GetColumnDescriptor()->GetType(), SQL_INTEGER);
  compnr.Evaluate();
  EXPECT_EQ(compnr.GetValueStoreAddr()->GetInteger(), 812);
}

}  // namespace
