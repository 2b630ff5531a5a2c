// memdrv's SQL agent as a driver program meets a client: the statement
// wire's client side of test/peers/sqlwire sends SQL_MESSAGE requests over
// a named pipe, and every result must be what SQLite gives for the same
// statement on the same rows (memdrv_sql.py holds the table of statements).
#include <gtest/gtest.h>

#include <string>

#include "db/lib/dbs/test/dbs_link.h"
#include "test/support/kse_test.h"

namespace sql_agent_test {

TEST(SqlAgent, ClientRequestsOverANamedPipeGiveSqlitesRows) {
  dbstest::root();
  ksetest::RunOptions options;
  options.timeout_seconds = 120;
  const ksetest::RunResult r = ksetest::run_program(
      {"python3", ksetest::source_dir() + "/test/peers/sqlwire/memdrv_sql.py", dbstest::memdrv()}, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" passed, 0 failed\n"), std::string::npos) << r.out << r.err;
}

}  // namespace sql_agent_test
