// The driver on the files the administration tool writes: udb5_setup checks,
// validates and creates a group's database on the test cluster, and the
// DB2 layer attaches with the users, groups and storage files it wrote and
// creates a table in the tablespace of the storage text.
#include <gtest/gtest.h>

#include <string>

#include "db/servers/DB6000/test/db2_table_fixture.h"

namespace {

class Db2SetupFiles : public Db2Tables {
 protected:
  static std::string escaped(const std::string& s) {
    std::string o;
    for (char c : s) {
      switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += "&quot;"; break;
        default: o += c;
      }
    }
    return o;
  }
  // Runs udb5_setup on a document of the group's local installation with
  // the actions given; its exit code.
  int tool(const std::string& group, const std::string& actions, std::string* out = nullptr) {
    std::string server = ksetest::read_file(ksetest::pg_cluster().dir + "/server_dir");
    while (!server.empty() && server.back() == '\n') server.pop_back();
    // (the cluster's password is longer than a stored password: an empty
    // one lets the client library read it from the cluster's password file)
    const std::string pw = escaped(stored(""));
    const std::string doc =
        "<?xml version=\"1.0\"?>\n<RDBMS_INSTALLATION KSE=\"" + escaped(inst.root()) +
        "\" MULTI_BYTE=\"FALSE\" DATABASE_EXISTS=\"\" TABLE_DEF=\"\" STORAGE_FILE_NAME=\"\">"
        "<ACTION " + actions + "/><DB_ERROR ERROR_CODE=\"\" ERROR_MESSAGE=\"\"/><PRIVATE_ATTRIBUTES/>"
        "<OPTION_SET NAME=\"xqksi.dba.local\" ID=\"10\" CURRENT=\"TRUE\">"
        "<CONNECT_PARAMETER VALID=\"TRUE\" NAME=\"xqksi.db2.grp\" VALUE=\"" + group + "\" FIXEDVALUE=\"FALSE\"/>"
        "<CONNECT_PARAMETER VALID=\"TRUE\" NAME=\"xqksi.db2.db2insta\" VALUE=\"kinst\" FIXEDVALUE=\"FALSE\"/>"
        "<AUTHENTICATION_PARAMETER VALID=\"TRUE\" NAME=\"xqksi.db2.cur_user\" TYPE=\"CURRENT_USER\" VALUE=\"kelo\" "
        "FIXEDVALUE=\"FALSE\" PASSWORD=\"" + pw + "\"/>"
        "<AUTHENTICATION_PARAMETER VALID=\"TRUE\" NAME=\"xqksi.db2.grp_user\" TYPE=\"GROUP\" VALUE=\"kelo\" "
        "FIXEDVALUE=\"TRUE\" PASSWORD=\"" + pw + "\"/>"
        "<STORAGE_PARAMETER NAME=\"xqksi.dba.data\" RAWDEVICE=\"FALSE\"><FILEINFO VALID=\"TRUE\" VALUE=\"" +
        escaped(server) + "/ts/userspace1\" SIZE=\"\"/></STORAGE_PARAMETER>"
        "<STORAGE_PARAMETER NAME=\"xqksi.dba.index\" RAWDEVICE=\"FALSE\"><FILEINFO VALID=\"TRUE\" VALUE=\"" +
        escaped(server) + "/ts/idxspace\" SIZE=\"10\"/></STORAGE_PARAMETER>"
        "</OPTION_SET></RDBMS_INSTALLATION>\n";
    const std::string path = inst.path("tmp/db2_setup.xml");
    EXPECT_TRUE(ksetest::write_file(path, doc, 0600));
    ksetest::RunOptions o;
    o.env = {"KSE=" + inst.root(), "KSE_DB2ADM_PASSWORD_FILE=" + ksetest::pg_cluster().dir + "/password",
             "ASAN_OPTIONS=detect_leaks=0"};
    ksetest::RunResult r = ksetest::run_program({ksetest::bin_path("udb5_setup"), "-C", path}, o);
    if (out) *out = r.out + r.err;
    return r.status;
  }
};

TEST_F(Db2SetupFiles, TheDriverAttachesWithTheFilesTheToolWrote) {
  ASSERT_TRUE(ksetest::pg_cluster().ok);
  const std::string group = "kadm9";
  tool(group, "DBADM_DATABASE_UNINSTALL=\"\"");  // what an earlier run may have left
  std::string out;
  ASSERT_EQ(tool(group, "DBADM_DATABASE_CHECK=\"\" DBADM_DATABASE_VALIDATE=\"\" DBADM_DATABASE_ADD=\"\"", &out), 0)
      << out;
  EXPECT_EQ(inst.read("lib/db2/db2_storage_param"), "*:*:T:T_SPACE USERSPACE1 I_SPACE IDXSPACE ARR_SIZE 5\n*:*:I:\n");
  // the layer of the client user "kelo", from the tool's users file
  r.user = "kelo";
  qdb_free_info_files();
  qdb_reset_format_modes();
  ASSERT_TRUE(attach()) << r.text();
  s = session("tabs");
  ASSERT_EQ(db2_open_session(s), 0) << r.text();
  Table t(s, "dset");
  ASSERT_EQ(db2_handle_ddinfo(s, &t.dd, nullptr), 0) << r.text();
  ASSERT_EQ(action(t, DBS_T_CREATE_TABLE), 0) << r.text();
  int status = -1;
  EXPECT_EQ(ksetest::shell_output("psql -X -At -U postgres -d " + group +
                                      " -c \"SELECT schemaname || ' ' || tablespace FROM pg_tables "
                                      "WHERE tablename = 'tdset001'\"",
                                  &status),
            group + " userspace1\n");
  db2_close_session(s);
  s = nullptr;
  db2_detach_server(&static_server);
  EXPECT_EQ(tool(group, "DBADM_DATABASE_UNINSTALL=\"\""), 0);
}

}  // namespace
