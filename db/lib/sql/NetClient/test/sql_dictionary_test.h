// The base of the wire tests: the fixture dictionary (with the engine's
// tables tsqlt001 and tsqlt002) installed once per test suite.
#pragma once

#include <gtest/gtest.h>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "test/support/kse_test.h"

class DictionaryTest : public testing::Test {
 public:
  static void SetUpTestSuite() {
    inst_ = new ksetest::Installation;
    ASSERT_TRUE(sql_dbc_fixture::install_dictionary(inst_->root()));
    init_local_dd();
  }
  static void TearDownTestSuite() {
    SQLSchemaMgr::Exit();
    dd_forget();
    delete inst_;
  }

 private:
  static inline ksetest::Installation* inst_ = nullptr;
};
