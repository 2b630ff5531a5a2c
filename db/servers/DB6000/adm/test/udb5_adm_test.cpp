// The DB2 back end's entry points on a document in memory, with statuses of
// the administration API injected: an old server, a database found by its
// blank-padded alias, a wrong collating sequence, mixed containers, input
// that must not reach SQL, and failures after the database was made.
#include <gtest/gtest.h>

#include <string>

#include "db/servers/DB6000/adm/test/udb5_adm_fixture.h"
#include "platform/db2adm/db2adm.h"

namespace {

using udb5test::Doc;

class Udb5Back : public udb5test::Tool {
 protected:
  void SetUp() override {
    udb5test::Tool::SetUp();
    db2adm::test_reset();
  }
  void TearDown() override { db2adm::test_reset(); }
  // A document after the check of `group` by the tool.
  std::string checked(const std::string& group) {
    Doc d(filled(group, DBADM_OS_LOCAL));
    d.actions({"DBADM_DATABASE_CHECK"});
    return run(d.text());
  }
  std::string error(Doc& d) {
    XmlNode* e = xmlFindFirst(d.installation(), "DB_ERROR");
    return d.attr(e, "ERROR_CODE") + " " + d.attr(e, "ERROR_MESSAGE");
  }
  bool database(const std::string& name) {
    return pg("SELECT count(*) FROM pg_database WHERE datname = '" + name + "'") == "1\n";
  }
};

TEST_F(Udb5Back, CheckOfTheServerAndTheDirectory) {
  Doc d(filled("kgrp", DBADM_OS_LOCAL));
  // a server of version 04
  db2adm::test_set_product("SQL04010", "QDB2/LINUX");
  EXPECT_EQ(db_ValidateConnect(DBADM_OS_LOCAL), 1);
  EXPECT_EQ(error(d), "5013 Wrong DB2 server version");
  // not a DB2 server at all
  db2adm::test_set_product("SQL08015", "QPOSTGRES");
  EXPECT_EQ(db_ValidateConnect(DBADM_OS_LOCAL), 1);
  EXPECT_EQ(error(d), "5013 Wrong DB2 server version");
  db2adm::test_reset();
  // the cluster's "kgrp" stands in the directory as "KGRP    "; a failed
  // detach is reported and the check still succeeds
  db2adm::test_inject_status("sqledtin_api", -1224, "The database manager is not able to accept new requests");
  EXPECT_EQ(db_ValidateConnect(DBADM_OS_LOCAL), 0);
  EXPECT_EQ(d.installation_attr("DATABASE_EXISTS"), "TRUE");
  EXPECT_EQ(error(d), "5401 SQL1224N  The database manager is not able to accept new requests");
  EXPECT_EQ(d.count(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER"), 18);
  XmlNode* dbheap = d.param(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER", "xqksi.db2.dbheap");
  EXPECT_EQ(d.attr(dbheap, "CURRENTVALUE"), "20000");  // nothing recorded: the default
}

TEST_F(Udb5Back, ValidationOfAnExistingDatabaseAndOfTheInput) {
  Doc d(checked("kgrp"));
  d.choose(DBADM_OS_LOCAL);
  ASSERT_EQ(d.installation_attr("DATABASE_EXISTS"), "TRUE");
  // collating sequence 0: the group user is marked invalid
  db2adm::test_answer_token(44, 0);
  EXPECT_EQ(db_ValidateInput(DBADM_OS_LOCAL), 1);
  EXPECT_EQ(error(d), "1300 Collating sequence of existing db is invalid");
  EXPECT_EQ(d.attr(d.param(DBADM_OS_LOCAL, "AUTHENTICATION_PARAMETER", UDB5_GROUP_USER), "VALID"), "FALSE");
  // a codeset without territory
  d.set_attr(d.param(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER", "xqksi.db2.territor"), "VALUE", "");
  EXPECT_EQ(db_ValidateInput(DBADM_OS_LOCAL), 1);
  EXPECT_EQ(error(d), "5402 Either both territory and codeset must be set or neither should be specified.");
  EXPECT_EQ(d.attr(d.param(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER", "xqksi.db2.codeset"), "VALID"), "FALSE");
  d.set_attr(d.param(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER", "xqksi.db2.territor"), "VALUE", "en_US");
  // a folder and a file in one tablespace: the file is marked
  ASSERT_TRUE(ksetest::write_file(root.file("c2"), ""));
  ASSERT_EQ(dbadmStorageParamPut(DBADM_OS_LOCAL, "xqksi.dba.data", root.path().c_str(), 0, 0), 0);
  ASSERT_EQ(dbadmStorageParamPut(DBADM_OS_LOCAL, "xqksi.dba.data", root.file("c2").c_str(), 10, 0), 0);
  EXPECT_EQ(db_ValidateInput(DBADM_OS_LOCAL), 1);
  EXPECT_EQ(error(d), "5409 Cannot specify SMS and DMS containers for the same tablespace");
  XmlNode* data = d.param(DBADM_OS_LOCAL, "STORAGE_PARAMETER", "xqksi.dba.data");
  XmlNode* second = xmlGetRSib(xmlFindFirst(data, "FILEINFO"));
  EXPECT_EQ(d.attr(second, "VALID"), "FALSE");
  // the validation's driver string names the instance alone
  EXPECT_EQ(d.installation_attr("TABLE_DEF"), "DB2INSTANCE=kinst");
}

TEST_F(Udb5Back, WithoutIndexContainersOnlyTheTablesTablespaceIsNamed) {
  Doc d(checked("kadmn"));
  d.choose(DBADM_OS_LOCAL);
  ASSERT_EQ(db_GenerateStorage(DBADM_OS_LOCAL), 0);
  EXPECT_EQ(ksetest::read_file(root.file("lib/db2/db2_storage_param")), "*:*:T: ARR_SIZE 5\n*:*:I:\n");
  ASSERT_EQ(dbadmStorageParamPut(DBADM_OS_LOCAL, "xqksi.dba.data", (server_dir() + "/ts/userspace1").c_str(), 0, 0), 0);
  ASSERT_EQ(db_GenerateStorage(DBADM_OS_LOCAL), 0);
  EXPECT_EQ(ksetest::read_file(root.file("lib/db2/db2_storage_param")), "*:*:T:T_SPACE USERSPACE1 ARR_SIZE 5\n*:*:I:\n");
  EXPECT_EQ(d.installation_attr("STORAGE_FILE_NAME"), root.path() + "/lib/db2/db2_storage_param");
}

TEST_F(Udb5Back, AFailureAfterTheCreationLeavesNoDatabase) {
  struct Case {
    const char* name;
    const char* call;
    const char* expected_code;
  };
  const Case cases[] = {
      {"grant", "grant", "5403"},
      {"restart", "sqlepstart_api", "5408"},
      {"configuration", "sqlfudb", "5402"},
  };
  forget("kadm7");
  std::string text = checked("kadm7");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d(text);
    d.choose(DBADM_OS_LOCAL);
    db2adm::test_inject_status(c.call, -1042, "injected failure");
    EXPECT_EQ(db_DatabaseAdd(DBADM_OS_LOCAL), 1);
    EXPECT_EQ(error(d).substr(0, 4), c.expected_code) << error(d);
    EXPECT_FALSE(database("kadm7"));
    EXPECT_EQ(ksetest::read_file(ksetest::pg_cluster().dir + "/odbc.ini").find("[kadm7]"), std::string::npos);
    db2adm::test_reset();
  }
  // the index tablespace named at another folder than the cluster's own
  {
    Doc d(text);
    d.choose(DBADM_OS_LOCAL);
    ASSERT_EQ(dbadmStorageParamPut(DBADM_OS_LOCAL, "xqksi.dba.data", (server_dir() + "/ts/userspace1").c_str(), 0, 0), 0);
    ASSERT_EQ(dbadmStorageParamPut(DBADM_OS_LOCAL, "xqksi.dba.index", root.file("elsewhere/c1").c_str(), 10, 0), 0);
    EXPECT_EQ(db_DatabaseAdd(DBADM_OS_LOCAL), 1);
    EXPECT_NE(error(d).find("5403 SQL0294N  Tablespace IDXSPACE exists at " + server_dir() + "/ts/idxspace, not at " +
                            root.file("elsewhere")),
              std::string::npos)
        << error(d);
    EXPECT_FALSE(database("kadm7"));
  }
  // without a failure it stays; then it goes
  Doc d(text);
  d.choose(DBADM_OS_LOCAL);
  ASSERT_EQ(db_DatabaseAdd(DBADM_OS_LOCAL), 0) << error(d);
  EXPECT_TRUE(database("kadm7"));
  EXPECT_EQ(db_DatabaseRemove(DBADM_OS_LOCAL), 0);
  EXPECT_FALSE(database("kadm7"));
  EXPECT_EQ(db_DatabaseRemove(DBADM_OS_LOCAL), 1);
  EXPECT_EQ(error(d).substr(0, 4), "5404");
}

TEST_F(Udb5Back, NamesFromTheDocumentNeverReachSql) {
  for (const char* group : {"kadm;drop", "kadm x", "k'adm"}) {
    SCOPED_TRACE(group);
    Doc d(checked(group));
    d.choose(DBADM_OS_LOCAL);
    EXPECT_EQ(db_DatabaseAdd(DBADM_OS_LOCAL), 1);
    EXPECT_EQ(error(d), std::string("5403 The group name '") + group + "' is not a valid name");
  }
}

}  // namespace
