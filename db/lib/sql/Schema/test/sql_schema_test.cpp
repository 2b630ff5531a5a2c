// Schemas from the fixture dictionary (extended with the engine's tables),
// the schema cache's counted references, and database instances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "db/lib/sql/test/fixture/sql_dictionary_test.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "test/support/kse_test.h"

namespace {

class SQLSchemaTest : public DictionaryTest {
 protected:
  // Drivers and resources set by one test must not reach the next. The schema cache is static and
  // is not emptied here, which is why the tests below compare build counts with a starting value.
  void SetUp() override { sql_dbc_fixture::reset(); }
};

// First and Next move a position kept in the list, hence the cast away from const; the list must
// not be null.
std::vector<int> ids(const intList* list) {
  std::vector<int> out;
  auto* l = const_cast<intList*>(list);
  for (Bool more = l->First(); more; more = l->Next()) out.push_back(l->GetCurrent());
  return out;
}

TEST_F(SQLSchemaTest, ColumnsInRowOrderWithTheirTypes) {
  SQLSchemaPtr s = SQLSchemaMgr::GetSchema("tsqlt001");
  // Lengths are per element: arr is expected with 4 bytes and depth 5, not with the size of the
  // whole array.
  struct {
    const char* name;
    SQLType type;
    uint32_t length;
    int depth;
  } want[] = {{"a", SQL_STRING, 30, 1},   {"b", SQL_INTEGER, 4, 1}, {"arr", SQL_INTEGER, 4, 5},
              {"amt", SQL_REAL, 8, 1},    {"dat", SQL_DATE, 4, 1},  {"ts", SQL_TIMESTAMP, 4, 1},
              {"mode", SQL_INTEGER, 1, 1}};
  ASSERT_EQ(s->GetNumCols(), 7);
  for (int i = 0; i < 7; ++i) {
    const SQLColumnDescriptor* d = s->GetColumnDescriptor(i);
    EXPECT_STREQ(d->GetName(), want[i].name);
    EXPECT_EQ(d->GetType(), want[i].type) << want[i].name;
    EXPECT_EQ(d->GetLength(), want[i].length) << want[i].name;
    EXPECT_EQ(d->GetDepth(), want[i].depth) << want[i].name;
    EXPECT_EQ(s->GetColumnId(want[i].name), i);
    // Nine characters skip "tsqlt001.", the eight of the table name and the dot.
    EXPECT_STREQ(s->GetDDColumn(i)->name + 9, want[i].name);
  }
  EXPECT_EQ(s->GetColumnId("A"), -1);  // case-sensitive
  EXPECT_EQ(s->GetColumnId("comb"), -1);
  EXPECT_EQ(s->GetColumnId("_compnr"), -1);
  EXPECT_EQ(s->GetColumnId("_dlock"), -1);
  EXPECT_EQ(s->GetColumnId("nosuch"), -1);
  ASSERT_NE(s->GetPseudoColByName("comb"), nullptr);
  // The combined column resolves to the positions of its children, here a and b.
  EXPECT_EQ(ids(s->GetPseudoColByName("comb")), (std::vector<int>{0, 1}));
  ASSERT_NE(s->GetPseudoColByName("_index1"), nullptr);
  EXPECT_EQ(ids(s->GetPseudoColByName("_index1")), std::vector<int>{1});
  EXPECT_EQ(s->GetPseudoColByName("a"), nullptr);
  // Starts at 0, so the 2 expected below can only have been stored by the call.
  uint32_t value = 0;
  EXPECT_NE(dddomain_from_enum_keyw("tsmode.tsslow", &value), nullptr);
  EXPECT_EQ(value, 2u);
}

TEST_F(SQLSchemaTest, SystemColumnsLeftOut) {
  SQLSchemaPtr s = SQLSchemaMgr::GetSchema("tsqlt002");  // a, b, _dlock, _compnr
  ASSERT_EQ(s->GetNumCols(), 2);
  EXPECT_STREQ(s->GetColumnDescriptor(0)->GetName(), "a");
  EXPECT_STREQ(s->GetColumnDescriptor(1)->GetName(), "b");
  SQLSchemaPtr orders = SQLSchemaMgr::GetSchema("tdsls400");
  int notes = orders->GetColumnId("notes");
  // Has to be an assertion that ends the test: with -1 the descriptor calls below would index
  // outside the vector.
  ASSERT_GE(notes, 0);
  EXPECT_EQ(orders->GetColumnDescriptor(notes)->GetType(), SQL_STRING);
  EXPECT_EQ(orders->GetColumnDescriptor(notes)->GetLength(), 30u);
  EXPECT_EQ(orders->GetColumnDescriptor(notes)->GetDepth(), 3);
  EXPECT_EQ(orders->GetColumnId("calc"), -1);  // not stored in the row
  // The reference counters are the driver's, no columns of a statement.
  EXPECT_EQ(orders->GetColumnId("Refcntu"), -1);
  EXPECT_EQ(orders->GetColumnId("Refcntd"), -1);
  // The expected positions are looked up by name, so the check covers the order of the children
  // without fixing where they sit in the row.
  EXPECT_EQ(ids(orders->GetPseudoColByName("ordkey")),
            (std::vector<int>{orders->GetColumnId("orno"), orders->GetColumnId("ofbp")}));
}

// The first count holds only if tcibd001 is not cached yet, so no other test in this process may
// request that table before this one.
TEST_F(SQLSchemaTest, CacheAndReferenceCounts) {
  int built = SQLSchemaMgr::NrSchemasBuilt();
  SQLSchemaPtr first = SQLSchemaMgr::GetSchema("tcibd001");
  EXPECT_EQ(SQLSchemaMgr::NrSchemasBuilt(), built + 1);
  EXPECT_EQ(first->GetRefCount(), 2);  // this one and the cache's
  {
    SQLSchemaPtr second = SQLSchemaMgr::GetSchema("tcibd001");
    EXPECT_EQ(second.Get(), first.Get());
    EXPECT_EQ(first->GetRefCount(), 3);
    SQLSchemaPtr third;
    third = second;
    EXPECT_EQ(first->GetRefCount(), 4);
    SQLSchemaPtrList list;
    list.Append(third);
    EXPECT_EQ(first->GetRefCount(), 5);
  }
  // Leaving the block drops three references, those of second, third and the list's copy: 5 goes
  // back to 2.
  EXPECT_EQ(first->GetRefCount(), 2);
  EXPECT_EQ(SQLSchemaMgr::NrSchemasBuilt(), built + 1);
  // After Exit a held schema lives on; a new request builds a new cache.
  SQLSchemaMgr::Exit();
  EXPECT_EQ(first->GetRefCount(), 1);
  EXPECT_EQ(first->GetNumCols(), 3);
  SQLSchemaPtr again = SQLSchemaMgr::GetSchema("tcibd001");
  // The first schema is still held, so its memory cannot have been reused and different addresses
  // prove a new build.
  EXPECT_NE(again.Get(), first.Get());
  EXPECT_EQ(SQLSchemaMgr::NrSchemasBuilt(), built + 2);
}

TEST_F(SQLSchemaTest, UnknownTableIsNotCached) {
  int built = SQLSchemaMgr::NrSchemasBuilt();
  // The second round shows that the failure left no entry behind: a cached one would be returned
  // without a throw and reach FAIL.
  for (int k = 0; k < 2; ++k) {
    try {
      SQLSchemaMgr::GetSchema("tnosuch1");
      FAIL() << "schema of an unknown table";
    } catch (const SQLSchemaExNotExists& e) {
      EXPECT_NE(std::string(e.GetMessageText()).find("tnosuch1"), std::string::npos);
    }
  }
  EXPECT_EQ(SQLSchemaMgr::NrSchemasBuilt(), built);
}

TEST_F(SQLSchemaTest, Trace) {
  sql_dbc_fixture::set_resource("kelo_sql_trace", "1");
  // The flags are read from the resources only by this call, so it follows the change of the
  // resource here and is repeated after the reset below.
  SQLLoggerInitLogFlags();
  // Fetched before the capture begins, so that the captured text holds the output of Log alone.
  SQLSchemaPtr s = SQLSchemaMgr::GetSchema("tsqlt002");
  testing::internal::CaptureStderr();
  s->Log();
  std::string out = testing::internal::GetCapturedStderr();
  sql_dbc_fixture::reset();
  SQLLoggerInitLogFlags();
  EXPECT_EQ(out,
            "Schema(\n"
            "0: ColumnDescriptor(\"a\",SQL_STRING,length=30,depth=1)\n"
            "1: ColumnDescriptor(\"b\",SQL_INTEGER,length=4,depth=1)\n"
            "PseudoCol(\"_index1\", ColIds: 1 )\n"
            ")");
}

// EXPECT_DEATH runs its statement in a child process, so the abort does not end the test program.
// The text is a regular expression, hence the escaped brackets.
TEST_F(SQLSchemaTest, DriverOnlyOperationsStopTheClient) {
  SQLSchemaPtr s = SQLSchemaMgr::GetSchema("tsqlt002");
  EXPECT_DEATH(s->GetDBSBaseColumn(0), "SQLSchema::GetDBSBaseColumn not implemented in client code");
  // Must be a cache miss to reach the constructor, so this table may not have been requested by
  // name before.
  EXPECT_DEATH(SQLSchemaMgr::GetSchema("tccom100", 1),
               "SQLSchema::SQLSchema\\(TableName,Compnr\\) not implemented in client code");
}

TEST_F(SQLSchemaTest, DatabaseInstances) {
  kdb_errno = 0;
  try {
    // No driver is set after the reset, so the constructor has to throw.
    SQLDatabaseInstance none("tsqlt001", 1);
    FAIL() << "an instance without a driver";
  } catch (const SQLException& e) {
    EXPECT_STREQ(e.GetSQLState(), "QP999");
    EXPECT_EQ(e.GetKDBError(), 505);
  }
  sql_dbc_fixture::set_driver("tsqlt001", 1, "db2:a");
  sql_dbc_fixture::set_driver("tsqlt002", 1, "db2:a");
  sql_dbc_fixture::set_driver("tsqlt002", 2, "msql:b");
  // a and b differ in table but share a driver; b and c share the table but differ in company and
  // driver. Compatibility must therefore follow the driver.
  SQLDatabaseInstance a("tsqlt001", 1), b("tsqlt002", 1), c("tsqlt002", 2);
  EXPECT_EQ(a.IsCompatible(&b), True);
  EXPECT_EQ(a.IsCompatible(&c), False);
  EXPECT_EQ(a.MaxTablesJoined(), 999);
  EXPECT_EQ(a.SupportsFiltersInJoins(), True);
  std::unique_ptr<SQLDatabaseInstance> copy(c.Copy());
  // A copy shares the driver entry instead of duplicating it, so the pointers themselves are
  // equal.
  EXPECT_EQ(copy->GetServerSpec(), c.GetServerSpec());
  EXPECT_EQ(sql_dbc_fixture::spec_name(copy->GetServerSpec()), "msql:b");
}

}  // namespace
