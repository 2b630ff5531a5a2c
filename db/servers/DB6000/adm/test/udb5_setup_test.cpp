// udb5_setup as a program on the test cluster: discovery, the check of a
// new and of an existing group, validation with the driver's files, the
// database made, made again and removed, and the resources of the load.
#include <gtest/gtest.h>

#include <string>

#include "db/lib/qdb/qdb_info.h"
#include "db/servers/DB6000/adm/test/udb5_adm_fixture.h"
#include "general/lib/al_1/crypt/al_decrypt.h"

namespace {

using udb5test::Doc;

// Adds nothing to Tool, so a test shares no memory with udb5_setup, which runs as a child process.
// Results come back through doc_path, the files under root and the cluster, and the cluster
// outlives a single test.
class Udb5Setup : public udb5test::Tool {};

TEST_F(Udb5Setup, DiscoveryDeclaresTheParametersAndHelpIds) {
  // Calls the tool directly instead of filled(), so the values checked below are those discovery
  // writes, before the fixture puts in any of its own.
  ksetest::RunResult r = tool({"-x", doc_path});
  ASSERT_EQ(r.status, 0) << r.out;
  Doc d(ksetest::read_file(doc_path));
  EXPECT_EQ(d.installation_attr("OPTION_SET_HELP_ID"), "5401");
  const std::pair<const char*, const char*> helps[] = {
      {"AUTHENTICATION_HELP_ID", "5402"}, {"CONNECT_HELP_ID", "5403"},      {"CONFIGURATION_HELP_ID", "5404"},
      {"STORAGE_HELP_ID", "5405"},        {"STORAGE_FILE_HELP_ID", "5406"}, {"RESOURCE_HELP_ID", "5407"},
      {"PARAM_FILE_HELP_ID", "5408"}};
  for (int s : {DBADM_OS_LOCAL, DBADM_OS_REMOTE}) {
    for (const auto& [name, id] : helps) EXPECT_EQ(d.attr(d.set(s), name), id) << s << name;
    XmlNode* grp_user = d.param(s, "AUTHENTICATION_PARAMETER", UDB5_GROUP_USER);
    EXPECT_EQ(d.attr(grp_user, "VALUE"), "kelo");
    EXPECT_EQ(d.attr(grp_user, "FIXEDVALUE"), "TRUE");
    EXPECT_EQ(d.attr(grp_user, "TYPE"), "GROUP");
    EXPECT_EQ(d.attr(d.param(s, "AUTHENTICATION_PARAMETER", UDB5_CURRENT_USER), "TYPE"), "CURRENT_USER");
    // The remote set has one CONNECT_PARAMETER more than the local one, UDB5_NODE, as the two
    // checks after the loop confirm.
    EXPECT_EQ(d.count(s, "CONNECT_PARAMETER"), s == DBADM_OS_REMOTE ? 3 : 2);
  }
  EXPECT_EQ(d.param(DBADM_OS_LOCAL, "CONNECT_PARAMETER", UDB5_NODE), nullptr);
  EXPECT_NE(d.param(DBADM_OS_REMOTE, "CONNECT_PARAMETER", UDB5_NODE), nullptr);
  EXPECT_EQ(d.attr(d.set(DBADM_OS_LOCAL), "NAME"), "xqksi.dba.local");
  EXPECT_EQ(d.attr(d.set(DBADM_OS_REMOTE), "NAME"), "xqksi.dba.remote");
}

TEST_F(Udb5Setup, RemoteCheckDeclaresSixteenParameters) {
  // A kadm6 left by an earlier run would turn DATABASE_EXISTS to TRUE below.
  forget("kadm6");
  Doc d(filled("kadm6", DBADM_OS_REMOTE));
  d.actions({"DBADM_DATABASE_CHECK"});
  // d's text is taken before out is built, because a new Doc replaces d as the document the dbadm
  // calls work on. At the end of the test out is destroyed first, then d.
  Doc out(run(d.text()));
  EXPECT_EQ(out.installation_attr("DATABASE_EXISTS"), "FALSE");
  // The count follows the set chosen for the check, not the set it is written to: with the remote
  // one chosen both sets get 16, while the local check in the next test gives both 18.
  EXPECT_EQ(out.count(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER"), 16);
  EXPECT_EQ(out.count(DBADM_OS_REMOTE, "CONFIGURATION_PARAMETER"), 16);
  EXPECT_EQ(out.param(DBADM_OS_REMOTE, "CONFIGURATION_PARAMETER", "xqksi.db2.sheapthr"), nullptr);
}

// The steps build on each other: text carries the rewritten document from one run to the next.
// Each Doc sits in a block of its own, so that it is gone before a later step makes another the
// current document.
TEST_F(Udb5Setup, ADatabaseFromCheckToRemoval) {
  const std::string group = "kadm5";
  const std::string pw = ksetest::pg_cluster().password;
  forget(group);
  // 1. check of a new group
  std::string text;
  {
    Doc d(filled(group, DBADM_OS_LOCAL));
    d.actions({"DBADM_DATABASE_CHECK"});
    text = run(d.text());
  }
  {
    Doc d(text);
    EXPECT_EQ(d.installation_attr("DATABASE_EXISTS"), "FALSE");
    EXPECT_EQ(d.count(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER"), 18);
    EXPECT_EQ(d.count(DBADM_OS_REMOTE, "CONFIGURATION_PARAMETER"), 18);
    EXPECT_EQ(d.count(DBADM_OS_LOCAL, "STORAGE_PARAMETER"), 5);
    XmlNode* bidi = d.param(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER", "xqksi.db2.bidi");
    EXPECT_EQ(d.attr(bidi, "CURRENTVALUE"), "TRUE");
    EXPECT_EQ(d.attr(bidi, "TYPE"), "YENO");
    XmlNode* locktime = d.param(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER", "xqksi.db2.locktime");
    EXPECT_EQ(d.attr(locktime, "MINIMUM"), "-1");
    EXPECT_EQ(d.attr(locktime, "DEFAULTVALUE"), "5");
    XmlNode* log = d.param(DBADM_OS_LOCAL, "STORAGE_PARAMETER", "xqksi.dba.log");
    EXPECT_EQ(d.attr(log, "DEFAULTSIZE"), "10");
    EXPECT_EQ(d.attr(log, "MAXIMUMSIZE"), "260");
    EXPECT_EQ(d.attr(xmlFindFirst(d.installation(), "PRIVATE_ATTRIBUTES"), "platform"), "2");
    EXPECT_EQ(d.attr(xmlFindFirst(d.installation(), "PRIVATE_ATTRIBUTES"), "version"), "08");
    // 2. validate and add: the cluster's own tablespace folders
    d.actions({"DBADM_DATABASE_VALIDATE", "DBADM_DATABASE_ADD"});
    // dbadmStorageParamPut takes no document and works on the current one, so both calls must come
    // while d lives and before d.text() writes it out.
    ASSERT_EQ(dbadmStorageParamPut(DBADM_OS_LOCAL, "xqksi.dba.data", (server_dir() + "/ts/userspace1").c_str(), 0, 0), 0);
    ASSERT_EQ(dbadmStorageParamPut(DBADM_OS_LOCAL, "xqksi.dba.index", (server_dir() + "/ts/idxspace").c_str(), 10, 0), 0);
    text = run(d.text());
  }
  {
    Doc d(text);
    EXPECT_EQ(d.installation_attr("TABLE_DEF"), "DB2INSTANCE=kinst");
    EXPECT_EQ(d.installation_attr("STORAGE_FILE_NAME"), root.path() + "/lib/db2/db2_storage_param");
    EXPECT_EQ(d.attr(xmlFindFirst(d.installation(), "ACTION"), "DBADM_DATABASE_ADD"), "<none>");
  }
  // Both containers were given, so the T line names a table and an index tablespace, in upper case
  // although the cluster lists them in lower case.
  EXPECT_EQ(ksetest::read_file(root.file("lib/db2/db2_storage_param")),
            "*:*:T:T_SPACE USERSPACE1 I_SPACE IDXSPACE ARR_SIZE 5\n*:*:I:\n");
  EXPECT_EQ(ksetest::read_file(root.file("lib/db2/db2_driver_param")), "*:*:T:group:0401:05\n*:*:I::0401:05\n");
  // the users and groups files: byte-exact but for the scrambled passwords,
  // which the driver's reader gives back as the password
  const std::string groups = ksetest::read_file(root.file("lib/db2/db2_groups"));
  const std::string users = ksetest::read_file(root.file("lib/db2/db2_users"));
  // For kadm5 that is 5 + 1 + 32 + 1 = 39 bytes: the name, a colon, the scrambled password and the
  // newline.
  ASSERT_EQ(groups.size(), group.size() + 1 + 32 + 1) << groups;
  EXPECT_EQ(groups.substr(0, group.size() + 1), group + ":");
  ASSERT_EQ(users.size(), std::string("kelo:kelo:").size() + 32 + 1 + group.size() + 1) << users;
  EXPECT_EQ(users.substr(0, 10), "kelo:kelo:");
  // 42 is the 10 bytes of "kelo:kelo:" plus the 32 of the scrambled password.
  EXPECT_EQ(users.substr(42), ":" + group + "\n");
  char clear[33];
  // Empty is the right answer: filled() stored the scrambled form of an empty password, not the
  // cluster's own.
  EXPECT_STREQ(descramble_info_text(groups.substr(group.size() + 1, 32).c_str(), clear), "");
  QdbUserInfo ui;
  QdbGroupInfo gi;
  ASSERT_EQ(qdb_get_user_info(root.file("lib/db2/db2_users").c_str(), "kelo", &ui, &gi), 1);
  EXPECT_EQ(ui.login, "kelo");
  EXPECT_STREQ(ui.password, "");
  ASSERT_EQ(qdb_get_group_info(root.file("lib/db2/db2_groups").c_str(), "", group.c_str(), &gi, 0), 1);
  EXPECT_STREQ(gi.password, "");
  qdb_free_info_files();
  // the database: C collation, CONNECT for the group, its tablespaces at their folders
  EXPECT_EQ(pg("SELECT datcollate FROM pg_database WHERE datname = 'kadm5'"), "C\n");
  EXPECT_EQ(pg("SELECT has_database_privilege('kadm5', 'kadm5', 'CONNECT')"), "t\n");
  // The order by name fixes the rows, idxspace before userspace1, so the text can be compared
  // whole.
  EXPECT_EQ(pg("SELECT pg_tablespace_location(oid) FROM pg_tablespace WHERE spcname IN ('userspace1', 'idxspace') "
               "ORDER BY spcname"),
            server_dir() + "/ts/idxspace\n" + server_dir() + "/ts/userspace1\n");
  const std::string resources = ksetest::read_file(root.file("lib/defaults/db_resource"));
  // The newline in the searched text ends the value, so a longer one that merely starts with 01
  // does not match.
  EXPECT_NE(resources.find("dbsinit:01\n"), std::string::npos) << resources;
  EXPECT_NE(resources.find("db2_bidi:1\n"), std::string::npos) << resources;
  // no password in odbc.ini or the server's log
  EXPECT_EQ(ksetest::read_file(ksetest::pg_cluster().dir + "/odbc.ini").find(pw), std::string::npos);
  EXPECT_EQ(ksetest::read_file(server_dir() + "/data/server.log").find(pw), std::string::npos);

  // 3. a second check: the database exists, its recorded values raised to the defaults
  pg("ALTER DATABASE kadm5 SET \"db2adm.t91\" = '16'");
  {
    // Starts again from a fresh discovery document, so what the check reports comes from the
    // database and not from the earlier text. The setting altered above applies to new sessions,
    // and the tool opens one.
    Doc d(filled(group, DBADM_OS_LOCAL));
    d.actions({"DBADM_DATABASE_CHECK"});
    Doc out(run(d.text()));
    EXPECT_EQ(out.installation_attr("DATABASE_EXISTS"), "TRUE");
    XmlNode* sortheap = out.param(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER", "xqksi.db2.sortheap");
    // The recorded 16 is below 128, so the larger value is reported.
    EXPECT_EQ(out.attr(sortheap, "CURRENTVALUE"), "128");
    XmlNode* locktime = out.param(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER", "xqksi.db2.locktime");
    EXPECT_EQ(out.attr(locktime, "CURRENTVALUE"), "5");
    text = out.text();
  }
  // 4. DROP makes it again
  const std::string oid = pg("SELECT oid FROM pg_database WHERE datname = 'kadm5'");
  {
    Doc d(text);
    // Overwrites the TRUE left by the second check; with DROP, the add replaces the existing
    // database.
    d.set_attr(d.installation(), "DATABASE_EXISTS", "DROP");
    d.actions({"DBADM_DATABASE_ADD", "DBADM_DATABASE_LOAD_START"});
    text = run(d.text());
  }
  // PostgreSQL gives a new database a new oid, so a changed one shows that kadm5 was really made
  // again. A missing database would also differ, with an empty result, hence the count after it.
  EXPECT_NE(pg("SELECT oid FROM pg_database WHERE datname = 'kadm5'"), oid);
  EXPECT_EQ(pg("SELECT count(*) FROM pg_database WHERE datname = 'kadm5'"), "1\n");
  // 5. the load's start saved the four resources and raised them
  {
    Doc d(text);
    XmlNode* priv = xmlFindFirst(d.installation(), "PRIVATE_ATTRIBUTES");
    // The document keeps the values from before the load, -1 for each of the four, while the
    // resource file read next holds the raised ones.
    for (const char* name : {"rds_full", "db2_array_insert", "db2_array_fetch", "db2_max_array_size"})
      EXPECT_EQ(d.attr(priv, name), "-1") << name;
    const std::string r = ksetest::read_file(root.file("lib/defaults/db_resource"));
    for (const char* line : {"rds_full:100\n", "db2_array_insert:0\n", "db2_array_fetch:0\n", "db2_max_array_size:20\n"})
      EXPECT_NE(r.find(line), std::string::npos) << line << r;
    // 6. remove
    d.actions({"DBADM_DATABASE_UNINSTALL"});
    text = run(d.text());
  }
  EXPECT_EQ(pg("SELECT count(*) FROM pg_database WHERE datname = 'kadm5'"), "0\n");
  // Looks for the bracketed section head, so only a data source named exactly kadm5 counts as left
  // behind.
  EXPECT_EQ(ksetest::read_file(ksetest::pg_cluster().dir + "/odbc.ini").find("[kadm5]"), std::string::npos);
}

}  // namespace
