// Statements of the administration tools: their PostgreSQL texts, run by
// psql, and what is handed to the administrator's handler.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/db2cli/db2cli.h"
#include "test/support/kse_test.h"

namespace {

using namespace db2cli;

// Each row goes through translate_sql with the alias kgrp, and its text is compared before psql
// runs it. The grants and revokes succeed only if the cluster already holds the database kgrp and
// the roles kgrp and kuser2. The DO row needs no such role, as its IF EXISTS skips the REVOKE.
TEST(Db2CliAdmin, TranslatedTextsRunInPsql) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::TempDir dir;
  // a tablespace folder of the server's own
  const std::string folder = dir.file("tsa");
  ASSERT_TRUE(ksetest::make_dirs(folder, 0700));
  // PostgreSQL takes a tablespace location only if its own system user owns the folder; handing
  // that over needs root.
  ASSERT_EQ(ksetest::run_program({"chown", "postgres", folder, dir.path()}).status, 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  struct Row {
    std::string db2;
    std::string pg;  // "=": answered unsent
    // the role psql runs the text as; null where the text is only compared
    const char* user;
  };
  // Only the first container decides the location. c1 is never created, so container_directory
  // finds no folder there and cuts the path at its last slash, which leaves the tsa folder;
  // '/srv/p1' has no FILE or DEVICE word and stays whole.
  const Row rows[] = {
      {"GRANT CONNECT,CREATETAB ON DATABASE TO GROUP kgrp", "GRANT CONNECT, CREATE ON DATABASE kgrp TO kgrp", "kelo"},
      {"GRANT CONNECT, BINDADD ON DATABASE TO USER kuser2", "GRANT CONNECT ON DATABASE kgrp TO kuser2", "kelo"},
      {"REVOKE CONNECT ON DATABASE FROM kuser2", "REVOKE CONNECT ON DATABASE kgrp FROM kuser2", "kelo"},
      {"REVOKE BINDADD ON DATABASE FROM GROUP kgrp", "=", nullptr},
      // a group deleted since: nothing left to revoke, answered as done
      {"REVOKE CONNECT, CREATETAB ON DATABASE FROM GROUP KGone",
       "DO 'BEGIN IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = ''kgone'') THEN REVOKE CONNECT, CREATE ON "
       "DATABASE kgrp FROM KGone; END IF; END'",
       "kelo"},
      {"ALTER BUFFERPOOL IBMDEFAULTBP SIZE 1000", "=", nullptr},
      {"CREATE TABLESPACE kts_a MANAGED BY DATABASE USING ( FILE '" + folder + "/c1' 10M, DEVICE '/dev/x' 5M) "
       "EXTENTSIZE 4",
       "CREATE TABLESPACE kts_a LOCATION '" + folder + "'", "postgres"},
      // (the server takes no quote in a location; the literal stays one all the same)
      {"CREATE TABLESPACE kts_q MANAGED BY DATABASE USING (FILE '/d/it''s/c1' 10M)",
       "CREATE TABLESPACE kts_q LOCATION '/d/it''s'", nullptr},
      {"CREATE TABLESPACE kts_b MANAGED BY SYSTEM USING ('/srv/p1', '/srv/p2')",
       "CREATE TABLESPACE kts_b LOCATION '/srv/p1'", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.db2);
    bool answered = false;
    std::string t = translate_sql(Profile::PostgreSQL, "kgrp", r.db2, &answered);
    if (r.pg == "=") {
      EXPECT_TRUE(answered);
      continue;
    }
    EXPECT_FALSE(answered);
    EXPECT_EQ(t, r.pg);
    if (!r.user) continue;
    // starts as a failure, so that 0 can only come from the psql run
    int status = -1;
    ksetest::psql(t, &status, r.user);
    EXPECT_EQ(status, 0);
  }
  // The catalog is asked as well, to show that the tablespace really points at the folder; psql
  // ends its output with a newline.
  EXPECT_EQ(ksetest::psql("SELECT pg_tablespace_location(oid) FROM pg_tablespace WHERE spcname = 'kts_a'", nullptr,
                          "postgres"),
            folder + "\n");
  // A tablespace belongs to the whole cluster and would outlast this test, making a later CREATE
  // of the same name fail.
  ksetest::psql("DROP TABLESPACE kts_a", nullptr, "postgres");
}

// admin_statement sets the kind of a tablespace only once the whole text is parsed, so name and
// containers may be filled while kind is still None: callers must look at kind first.
TEST(Db2CliAdmin, WhatTheHandlerIsGiven) {
  AdminStatement a = admin_statement("CREATE TABLESPACE IDXSPACE MANAGED BY DATABASE USING ( FILE '/d/i''1' 10M, "
                                     "DEVICE '/dev/r1' 2048) EXTENTSIZE 8");
  ASSERT_EQ(a.kind, AdminKind::Tablespace);
  EXPECT_EQ(a.name, "IDXSPACE");
  EXPECT_TRUE(a.database_managed);
  // stops the test here on a wrong count, before the containers are indexed
  ASSERT_EQ(a.containers.size(), 2u);
  EXPECT_EQ(a.containers[0].kind, 'F');
  EXPECT_EQ(a.containers[0].path, "/d/i'1");
  EXPECT_EQ(a.containers[0].size, 10);
  EXPECT_EQ(a.containers[0].unit, 'M');
  EXPECT_EQ(a.containers[1].kind, 'D');
  EXPECT_EQ(a.containers[1].size, 2048);
  // no K, M or G follows 2048
  EXPECT_EQ(a.containers[1].unit, 0);
  EXPECT_EQ(a.extent, 8);
  a = admin_statement("GRANT CONNECT,CREATETAB ON DATABASE TO GROUP kg1");
  EXPECT_EQ(a.kind, AdminKind::GroupRole);
  EXPECT_EQ(a.name, "kg1");
  // only a GROUP grantee fills the role name that makes a GroupRole
  EXPECT_EQ(admin_statement("GRANT CONNECT ON DATABASE TO USER ku1").kind, AdminKind::None);
  a = admin_statement("ALTER BUFFERPOOL IBMDEFAULTBP SIZE 1000");
  EXPECT_EQ(a.kind, AdminKind::Bufferpool);
  EXPECT_EQ(a.size, 1000);
  // anything else is no administrator's statement
  for (const char* text : {"CREATE TABLESPACE x MANAGED BY DATABASE USING (FILE '/a')",  // no size
                           "CREATE TABLESPACE x MANAGED BY SYSTEM USING ('/a') garbage",
                           "GRANT SELECT ON TABLE t TO GROUP g", "ALTER BUFFERPOOL b SIZE 10 AUTOMATIC"})
    EXPECT_EQ(admin_statement(text).kind, AdminKind::None) << text;
}

}  // namespace
