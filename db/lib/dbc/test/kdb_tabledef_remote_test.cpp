// Driver selection across hosts, through the loopback login daemon and its
// remote-file server, whose root ("${KSE}" there) is a folder of its own: tabledef
// lines that refer to another host's tabledef, the drivers such a file
// gives (on that host unless they name one), the tabledef found on the
// host KSE_REM names, and a driver started on another host.
//
// This machine's host name is set to 127.0.0.3, so that "localhost"
// (127.0.0.1) is another machine, whatever the machine's own name resolves
// to; both reach the loopback daemon.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/dbc/test/client_fixture.h"
#include "general/lib/al_1/stream/al_rfile.h"
#include "test/peers/remote/remote_host.h"

namespace {

class RemoteTabledef : public client_test::Client {
 protected:
  void SetUp() override {
    Client::SetUp();
    host_ = std::make_unique<remotepeer::RemoteHost>(inst_.root());
    host_->add_server("db2drv", "dbdrv_prog");
  }
  void TearDown() override {
    close_stream_servers();
    host_.reset();
    Client::TearDown();
  }
  // The tabledef of the host "localhost", below its root.
  void host_tabledef(const std::string& text) {
    ksetest::make_dirs(host_->remote_root() + "/lib");
    ksetest::write_file(host_->remote_root() + "/lib/tabledef" + get_release(), text);
  }
  // The entries of a lookup as "name,name|name" per entry, a "*" after a
  // remote driver; "505" when the lookup fails with it.
  std::string entries(const char* table, int compnr = 0) {
    kdb_entry_list list;
    kdb_errno = 0;
    if (client_get_tabledef(table, compnr, &list) != 0) return std::to_string(kdb_errno);
    std::string out;
    for (int i = 0; i < list.count; ++i) {
      if (i) out += " & ";
      for (int j = 0; j < list.entries[i].count; ++j) {
        const kdb_spec* spec = list.entries[i].chain[j];
        out += (j ? "|" : "") + std::string(spec->name) + ((spec->type & KDB_SPEC_REMOTE) ? "*" : "");
      }
    }
    return out;
  }

  ksetest::ScopedEnv hostname_{"KSE_HOSTNAME", std::string("127.0.0.3")};
  ksetest::ScopedEnv user_{"KSE_USER", std::string("tester")};
  std::unique_ptr<remotepeer::RemoteHost> host_;
};

TEST_F(RemoteTabledef, HostReferencesGiveTheDriversOfTheHostsFile) {
  struct Case {
    const char* local;
    const char* host;  // the tabledef of "localhost"
    const char* table;
    const char* entries;
  } cases[] = {
      // Drivers without a host run on the file's host; "Y" audits there.
      {"*:*:localhost\n", "tdsls:*:db2a|db2b&audit\n*:*:db2c:Y\n", "tdsls400",
       "localhost!db2a*|localhost!db2b* & localhost!audit*"},
      {"*:*:localhost\n", "tdsls:*:db2a|db2b&audit\n*:*:db2c:Y\n", "tccom000", "localhost!db2c* & localhost!audit*"},
      // A driver that names its host keeps it; a reference back to this
      // machine is dropped; the local line's own drivers stay local.
      {"*:*:localhost&db2z\n", "*:*:127.0.0.3&hostx!db2e&127.0.0.3!db2f\n", "tdsls400", "hostx!db2e* & db2f & db2z"},
      // The first line of the host's file that matches the company.
      {"*:*:localhost\n", "*:100:db2a\n*:*:db2b\n", "tdsls400", "localhost!db2b*"},
      // A host whose file cannot be read: the next alternative; none left,
      // the lookup fails.
      {"*:*:nohost|db2y\n", "", "tdsls400", "db2y"},
      {"*:*:nohost\n", "", "tdsls400", "505"},
      {"*:*:nohost|localhost\n", "*:*:db2a\n", "tdsls400", "localhost!db2a*"},
      // No line of the host's file matches: no driver.
      {"*:*:localhost\n", "tccom:*:db2a\n", "tdsls400", "505"},
      // The audit tables lose the audit servers of the host's line too.
      {"*:*:localhost\n", "*:*:db2a&audit\n", "xqaud001", "localhost!db2a*"},
  };
  for (const Case& c : cases) {
    tabledef(c.local);
    host_tabledef(c.host);
    EXPECT_EQ(entries(c.table), c.entries) << c.local << " / " << c.host << log();
  }
  tabledef("*:*:nohost\n");
  dd_test::captured_log().clear();
  EXPECT_EQ(entries("tdsls400"), "505");
  EXPECT_NE(log().find("nohost!"), std::string::npos) << log();
  EXPECT_NE(log().find("open error"), std::string::npos) << log();
  EXPECT_NE(log().find("could not read tabledef for ttdsls400000"), std::string::npos) << log();
}

TEST_F(RemoteTabledef, TableInDriverFollowsHostReferences) {
  tabledef("tdsls:*:localhost\n");
  host_tabledef("tdsls:100:db2a\ntdsls:*:db2b\ntdsls:200:db2c\n");
  ASSERT_EQ(entries("tdsls400", 100), "localhost!db2a*");
  kdb_entry_list list;
  ASSERT_EQ(client_get_tabledef("tdsls400", 300, &list), 0);
  const kdb_spec* b = list.entries[0].chain[0];
  EXPECT_STREQ(b->name, "localhost!db2b");
  EXPECT_EQ(table_in_driver("tdsls400", b), 1);
  EXPECT_EQ(table_in_driver("tccom000", b), 0);
  // db2c comes after the host's catch-all line
  kdb_spec hidden{nullptr, KDB_SPEC_DBMS | KDB_SPEC_REMOTE, const_cast<char*>("localhost!db2c"), const_cast<char*>("")};
  EXPECT_EQ(table_in_driver("tdsls400", &hidden), 0);
}

// Without a tabledef of its own, this machine reads the one below the same
// root on the host KSE_REM names, and its drivers run there.
TEST_F(RemoteTabledef, TabledefFoundOnTheKseRemHost) {
  ksetest::ScopedEnv rem("KSE_REM", std::string("localhost"));
  std::remove(inst_.path("lib/tabledef" + std::string(get_release())).c_str());
  kdb_tabledef_forget();
  host_tabledef("*:*:db2a&hostx!db2b:Y\n");
  EXPECT_EQ(entries("tdsls400"), "localhost!db2a* & hostx!db2b* & localhost!audit*") << log();
}

// A driver on another host is started there by the login daemon's boot
// program and serves the client like a local one; when its host cannot be
// reached, the next alternative serves.
TEST_F(RemoteTabledef, DriverOnAnotherHost) {
  tabledef("*:*:localhost!db2drv\n");
  ASSERT_EQ(kdb_logon("tester"), 0);
  ASSERT_GT(attach(), 0) << log() << host_->daemon().err();
  EXPECT_EQ(kdb_get_nr_drivers(), 1);
  ASSERT_EQ(kdb_logoff(), 0);
  const std::string text = ksetest::read_file(transcript_);
  // The driver received the attach with its name as the client knows it.
  EXPECT_NE(text.find(ksetest::hex("localhost!db2drv", 16)), std::string::npos) << text;
  EXPECT_NE(text.find("-> 01"), std::string::npos) << text;

  kdb_forget();
  std::remove(transcript_.c_str());
  tabledef("*:*:nohost!db2drv|db2drv\n");
  ASSERT_EQ(kdb_logon("tester"), 0);
  ASSERT_GT(attach(), 0) << log();
  EXPECT_EQ(kdb_get_nr_drivers(), 1);
  ASSERT_EQ(kdb_logoff(), 0);
  EXPECT_EQ(ksetest::read_file(transcript_).find(ksetest::hex("localhost!", 10)), std::string::npos);
}

}  // namespace
