// Small builders of virtual trees for the tests (the grammar will build
// them from statement texts), the dictionary fixture, and a fetch of
// in-memory tables for the table leaves.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/VTree/Roles/sql_roles.h"
#include "db/lib/sql/VTree/sql_vtsc.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "test/support/kse_test.h"

namespace vtt {

// Shortens the building of virtual trees to nested calls and gives the table leaves rows in memory
// to read. The builders return owning pointers that move into the node above. VTreeTest installs a
// dictionary once per suite, and before each test it resets the settings, the fetch creator and
// the list of FetchCalls. MemTables is left alone, so a test puts in the tables it runs over.
inline SQLVTSCExprPtr Col(int id, int level = 0) { return std::make_unique<SQLVTSCColumnRef>(level, id); }
inline SQLVTSCExprPtr Int(int32_t v) { return std::make_unique<SQLVTSCIntegerConst>(v); }
inline SQLVTSCExprPtr Real(double v) { return std::make_unique<SQLVTSCRealConst>(v); }
inline SQLVTSCExprPtr Date(int32_t v) { return std::make_unique<SQLVTSCDateConst>(v); }
inline SQLVTSCExprPtr Str(const char* s) {
  return std::make_unique<SQLVTSCStringConst>(reinterpret_cast<const unsigned char*>(s),
                                              static_cast<int32_t>(std::strlen(s)), SQLVTSCStringConst::NoConversion);
}
// The node refers to the caller's parameter, so a later BindInteger changes what it yields, and
// the parameter must outlive the expression.
inline SQLVTSCExprPtr Par(SQLParameter* p) { return std::make_unique<SQLVTSCParameterRef>(p); }
// T cannot be deduced from the arguments and has to be named, as in Op<SQLVTSCAdd>(Col(3),
// Int(1)).
template <typename T>
SQLVTSCExprPtr Op(SQLVTSCExprPtr l, SQLVTSCExprPtr r) {
  return std::make_unique<T>(std::move(l), std::move(r));
}
inline SQLVTSCRowValueConstrPtr Row(SQLVTSCExprPtr e) {
  return std::make_unique<SQLVTSCGenericRowValueConstr>(std::move(e));
}
inline SQLVTSCCondPtr Cmp(SQLVTSCExprPtr l, SQLRSSCCompOperator op, SQLVTSCExprPtr r) {
  return std::make_unique<SQLVTSCComparison>(Row(std::move(l)), op, Row(std::move(r)));
}

// The SQLSTATE and message of what f raises ("" when nothing).
template <typename F>
std::pair<std::string, std::string> Error(F f) {
  // Exceptions of other kinds pass through and fail the test.
  try {
    f();
  } catch (const SQLException& e) {
    return {e.GetSQLState(), e.GetMessageText()};
  }
  return {"", ""};
}

// The passes of a condition over one table.
inline void ValidateOver(SQLVTNode* node, SQLVTSCSearchCond* c) {
  SQLVTNodeScope scope;
  // The node must be in scope before the lookup, which resolves references of level 0 against it.
  scope.Push(node);
  c->LookUpColumnDescriptors(&scope);
  c->ValidateArrayUsage();
  c->ValidateTypes();
}

// In-memory tables that the table leaves fetch from, by name.
inline std::map<std::string, std::shared_ptr<sqlrs_test::Table>>& MemTables() {
  // A static local of an inline function is one object for the whole program, so tests and fetches
  // see the same map.
  static std::map<std::string, std::shared_ptr<sqlrs_test::Table>> tables;
  return tables;
}
struct FetchCall {
  std::string table;
  int physical;
};
inline std::vector<FetchCall>& FetchCalls() {
  static std::vector<FetchCall> calls;
  return calls;
}
inline std::unique_ptr<SQLRSFetch> MemFetchCreator(const char* table, int physical, const SQLIndexHints*) {
  FetchCalls().push_back({table, physical});
  // A name without a table makes at() throw std::out_of_range, after the call has been recorded.
  return sqlrs_test::Leaf(MemTables().at(table));
}

class VTreeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst_ = new ksetest::Installation;
    // A failed assertion leaves this function at once, so the dictionary is not opened without its
    // files.
    ASSERT_TRUE(sql_dbc_fixture::install_dictionary(inst_->root()));
    init_local_dd();
  }
  static void TearDownTestSuite() {
    // The managers and the loaded dictionary go before the installation they were set up from.
    SQLRolesMgrExit();
    SQLSchemaMgr::Exit();
    dd_forget();
    delete inst_;
    inst_ = nullptr;
  }
  void SetUp() override {
    sql_dbc_fixture::reset();
    SQLRolesMgrExit();
    SQLVTTable::SetFetchCreator(MemFetchCreator);
    FetchCalls().clear();
  }
  static ksetest::Installation* inst_;
};
inline ksetest::Installation* VTreeTest::inst_ = nullptr;

// Columns of tsqlt001.
enum : int { cA = 0, cB = 1, cArr = 2, cAmt = 3, cDat = 4, cTs = 5, cMode = 6 };

}  // namespace vtt
