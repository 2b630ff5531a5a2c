// The engine and the real database client in one program: every function
// of the client's interface to the engine resolves in the client with the
// declared signature, database instances name the drivers of the client's
// tabledef, and the optimiser merges a join into one fetch only when the
// client puts both tables on the same driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_sql.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/test/kdb_sql_functions.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "test/support/kse_test.h"

using namespace sqlrs_test;

namespace {

const bool initialised = [] {
  setenv("CORE", "1", 0);
  BaseInit("/bin/sql_client_test");
  return true;
}();

class EngineAndClient : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)initialised;
    al_env_forget();
    // tdsls... and tdpur... on one driver, tccom... on another, tfgld on none.
    ASSERT_TRUE(inst_.write("lib/tabledef" + std::string(get_release()),
                            "tdsls,tdpur:*:db2a\ntccom:*:db2b\n"));
    kdb_tabledef_forget();
  }
  void TearDown() override {
    kdb_tabledef_forget();
    al_env_forget();
  }
  static std::shared_ptr<Table> TwoColumns(const char* name) {
    auto t = std::make_shared<Table>(name, std::vector<Column>{{"k", SQL_INTEGER}, {"v", SQL_INTEGER}});
    t->rows = {{Int(1), Int(10)}, {Int(2), Int(20)}};
    return t;
  }
  static SQLRSPtr Driver(const std::shared_ptr<Table>& t) {
    DriverMode mode;
    mode.driver = true;
    return std::make_unique<MemFetch>(t, mode);
  }

  ksetest::Installation inst_;
};

TEST_F(EngineAndClient, EveryFunctionOfTheInterfaceResolvesInTheClient) {
  for (const void* f : kdb_sql_check::functions) EXPECT_NE(f, nullptr);
}

// Each instance keeps the entry it was made with, also after instances of
// other tables were made.
TEST_F(EngineAndClient, DatabaseInstancesNameTheDriversOfTabledef) {
  SQLDatabaseInstance sales("tdsls400", 0);
  SQLDatabaseInstance purchase("tdpur401", 0);
  SQLDatabaseInstance common("tccom000", 0);
  EXPECT_EQ(sales.IsCompatible(&purchase), True);
  EXPECT_EQ(sales.IsCompatible(&common), False);
  EXPECT_EQ(common.IsCompatible(&purchase), False);
  std::unique_ptr<SQLDatabaseInstance> copy(common.Copy());
  EXPECT_EQ(copy->IsCompatible(&common), True);
  EXPECT_EQ(copy->IsCompatible(&sales), False);
  kdb_errno = 0;
  try {
    SQLDatabaseInstance none("tfgld001", 0);
    FAIL() << "a table without a driver has an instance";
  } catch (const SQLException& e) {
    EXPECT_EQ(e.GetKDBError(), 505);
  }
}

TEST_F(EngineAndClient, JoinsMergeIntoOneFetchOnlyOnOneDriver) {
  struct {
    const char* left;
    const char* right;
    bool merged;
  } cases[] = {{"tdsls400", "tdpur401", true}, {"tdsls400", "tccom000", false}, {"tccom000", "tdsls400", false}};
  for (const auto& c : cases) {
    SQLRSPtr root = SQLRowSource::OptimizeRS(
        std::make_unique<SQLRSCrossJoin>(Driver(TwoColumns(c.left)), Driver(TwoColumns(c.right))));
    EXPECT_EQ(dynamic_cast<MemFetch*>(root.get()) != nullptr, c.merged) << c.left << " x " << c.right;
    EXPECT_EQ(Sorted(Rows(root.get())), (std::vector<std::string>{"1|10|1|10", "1|10|2|20", "2|20|1|10", "2|20|2|20"}))
        << c.left << " x " << c.right;
  }
}

}  // namespace
