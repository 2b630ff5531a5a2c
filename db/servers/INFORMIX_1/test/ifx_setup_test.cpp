// ifx_setup as a program against the fake ONW: discovery and its settings
// file, the check's server modes, versions and DBA right, validation with
// the driver string and the driver's files, the installation's server
// reconfiguration, database and grants, and removal.
#include <gtest/gtest.h>

#include <string>

#include "db/servers/INFORMIX_1/test/ifx_adm_fixture.h"

namespace {

using ifxtest::Doc;

// Each test runs ifx_setup on a document and a description of the fake server, then compares up to
// three results: the document as written back, the server state afterwards and the transcript of
// ONW calls. State set with state() lasts from one run to the next within a test, so loops set it
// anew for each case. The transcript is emptied just before a run whose calls are compared. The
// number after the actions in run() is 1 wherever the document must come back with an error code.
class IfxSetup : public ifxtest::Tool {};

TEST_F(IfxSetup, DiscoveryWritesTheSettingsFileAndDeclaresTheParameters) {
  ksetest::RunResult r = tool({"-x", doc_path});
  ASSERT_EQ(r.status, 0) << r.out;
  // The whole file is compared, so the order of the records counts too: a record without a type
  // takes the one before it. The four B records come back as CONFIGURATION_PARAMETER entries in
  // the check; the A records reach the server as ONW_18 calls during the installation.
  EXPECT_EQ(ksetest::read_file(root.file("tmp/inf_config.dat")),
            "C|MULTIPROCESSOR|0|A|7|31|3|\n"
            "C|SINGLE_CPU_VP|1|A|7|31|3|\n"
            "C|LOGSMAX|100|A|7|31|3|\n"
            "C|OPTCOMPIND|0|A|7|31|1|\n"
            "C|LOGSIZE|5120|A|7|31|2|\n"
            "C|SHMVIRTSIZE|32768|A|7|31|2|\n"
            "C|FILLFACTOR|60|A|7|31|2|\n"
            "C|LOCKS|50000|A|7|31|2|\n"
            "C|xqksi.inf.ltapedev|nul|B|7|31|2|\n"
            "C|xqksi.inf.tapedev|nul|B|7|31|2|\n"
            "C|DBSPACETEMP|ksi_tmp|A|7|31|2|\n"
            "C|NUMAIOVPS|2|A|7|31|2|\n"
            "C|xqksi.inf.dbasetype|0|B|7|31|1|\n"
            "C|xqksi.inf.logtype|0|B|1|\n");
  Doc d(ksetest::read_file(doc_path));
  EXPECT_EQ(Doc::attr(d.installation(), "OPTION_SET_HELP_ID"), "5201");
  const std::pair<const char*, const char*> helps[] = {
      {"AUTHENTICATION_HELP_ID", "5202"}, {"CONNECT_HELP_ID", "5203"},      {"CONFIGURATION_HELP_ID", "5204"},
      {"STORAGE_HELP_ID", "5205"},        {"STORAGE_FILE_HELP_ID", "5206"}, {"RESOURCE_HELP_ID", "5207"},
      {"PARAM_FILE_HELP_ID", "5208"}};
  // The local and the remote set must carry the same help ids, parameter counts and defaults.
  for (int s : {DBADM_OS_LOCAL, DBADM_OS_REMOTE}) {
    for (const auto& [name, id] : helps) EXPECT_EQ(Doc::attr(d.set(s), name), id) << s << name;
    EXPECT_EQ(d.count(s, "CONNECT_PARAMETER"), 6);
    EXPECT_EQ(d.count(s, "AUTHENTICATION_PARAMETER"), 3);
    EXPECT_EQ(Doc::attr(d.param(s, "CONNECT_PARAMETER", IFX_PORT), "VALUE"), "1234");
    EXPECT_EQ(Doc::attr(d.param(s, "CONNECT_PARAMETER", IFX_DB_LOCALE), "VALUE"), "en_US.819");
    XmlNode* admin = d.param(s, "AUTHENTICATION_PARAMETER", IFX_SYSADM);
    EXPECT_EQ(Doc::attr(admin, "VALUE"), "informix");
    EXPECT_EQ(Doc::attr(admin, "TYPE"), "ADMIN");
    XmlNode* group = d.param(s, "AUTHENTICATION_PARAMETER", IFX_GROUP);
    EXPECT_EQ(Doc::attr(group, "VALUE"), "kelo");
    EXPECT_EQ(Doc::attr(group, "TYPE"), "GROUP");
  }
}

TEST_F(IfxSetup, CheckDeclaresTheInstallationSettingsAndStorage) {
  Doc d(run(filled(), {"DBADM_DATABASE_CHECK"}));
  EXPECT_EQ(Doc::attr(d.installation(), "DATABASE_EXISTS"), "FALSE");
  // One for each B record of the settings file: ltapedev, tapedev, dbasetype and logtype.
  EXPECT_EQ(d.count(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER"), 4);
  XmlNode* tape = d.param(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER", "xqksi.inf.tapedev");
  EXPECT_EQ(Doc::attr(tape, "DEFAULTVALUE"), "nul");
  EXPECT_EQ(Doc::attr(tape, "TYPE"), "CHAR");
  // the last record has no type of its own: it keeps the one before it
  EXPECT_EQ(Doc::attr(d.param(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER", "xqksi.inf.logtype"), "TYPE"), "YENO");
  // LOCKS is an A record, so it is kept in the settings file but not declared in the document.
  EXPECT_EQ(d.param(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER", "LOCKS"), nullptr);
  struct Expect {
    const char* key;
    const char* deflt;
    const char* minimum;
    const char* maximum;
  };
  // The sizes are in MB: the installation passes 1024 on as 1048576 KB.
  const Expect storage[] = {{"xqksi.dba.data", "1024", "850", "2047"},
                            {"xqksi.dba.index", "1024", "300", "2047"},
                            {"xqksi.dba.temporary", "300", "5", "2047"},
                            {"xqksi.dba.log_logic", "300", "30", "300"},
                            {"xqksi.dba.log_physi", "300", "5", "1843"}};
  for (const Expect& e : storage) {
    XmlNode* p = d.param(DBADM_OS_LOCAL, "STORAGE_PARAMETER", e.key);
    EXPECT_EQ(Doc::attr(p, "DEFAULTSIZE"), e.deflt) << e.key;
    EXPECT_EQ(Doc::attr(p, "MINIMUMSIZE"), e.minimum) << e.key;
    EXPECT_EQ(Doc::attr(p, "MAXIMUMSIZE"), e.maximum) << e.key;
    // One dbspace name per storage area.
    EXPECT_EQ(Doc::attr(p, "MAXNAMES"), "1") << e.key;
  }
  // the connection record carries the administrator, its password masked
  const std::string t = transcript();
  // host stays empty while the port is filled in. The mask has to hold in the transcript as well,
  // because calls() looks for it to cut the connection off.
  EXPECT_NE(t.find("ONW_31 server=ifxsrv host= port=1234 login=informix password=**** sysutils: connect to "
                   "'sysmaster@ifxsrv'"),
            std::string::npos)
      << t;
}

TEST_F(IfxSetup, CheckFindsTheGroupsDatabaseByItsWholeName) {
  struct Case {
    const char* databases;
    const char* exists;
  };
  // The second case holds the group's name once with a character after it and once with one before
  // it, so a search for a mere part of the name would wrongly give TRUE. The empty case is a
  // server without databases.
  const Case cases[] = {{"database kgrp BUFFERED\n", "TRUE"},
                        {"database kgrp2 BUFFERED\ndatabase xkgrp BUFFERED\n", "FALSE"},
                        {"", "FALSE"}};
  for (const Case& c : cases) {
    state(std::string("server ifxsrv\nmode 7\nversion 7 30\ndba informix\n") + c.databases);
    Doc d(run(filled(), {"DBADM_DATABASE_CHECK"}));
    EXPECT_EQ(Doc::attr(d.installation(), "DATABASE_EXISTS"), c.exists) << c.databases;
  }
}

TEST_F(IfxSetup, ServerModesBeforeTheCheck) {
  struct Case {
    const char* mode;
    const char* fail;      // injected failure of bringing it on-line
    const char* code;      // empty: the check passes
    const char* message;
  };
  // Modes 1, 3 and 6 are accepted and end up in mode 7, while 0, 8 and a missing mode are refused
  // with codes of their own. A fail line names the ONW call by number, then the text its arguments
  // must hold (* for any), then the error text. So "fail 14 *" breaks the switch to on-line, and
  // "fail 8 *" the query for the mode.
  const Case cases[] = {
      {"0", "", "5201", "Server Mode Unknown"},
      {"1", "", "", ""},
      {"6", "", "", ""},
      {"3", "", "", ""},
      {"7", "", "", ""},
      {"8", "", "5204", "Error: Invalid Server Mode"},
      {"none", "", "5204", "Error: Server Mode is NULL"},
      {"1", "fail 14 * cannot start\n", "5202", "Mode Change Error: From Offline to Online"},
      {"3", "fail 14 * cannot start\n", "5202", "Mode Change Error: From Intermediate to Online"},
      {"7", "fail 8 * no answer\n", "5200", "Error in getting server Mode"},
  };
  // Built once: every case starts from this same text, not from the document an earlier case left
  // behind.
  const std::string text = filled();
  for (const Case& c : cases) {
    state(std::string("server ifxsrv\nversion 7 30\ndba informix\nmode ") + c.mode + "\n" + c.fail);
    const bool passes = std::string(c.code).empty();
    Doc d(run(text, {"DBADM_DATABASE_CHECK"}, passes ? 0 : 1));
    EXPECT_EQ(d.error_code(), c.code) << c.mode << c.fail;
    if (!passes) {
      EXPECT_EQ(d.error_message(), c.message) << c.mode;
    } else {
      // The check must leave the server on-line whatever mode it started from, so the fake's own
      // state is read back.
      EXPECT_NE(state().find("mode 7\n"), std::string::npos) << c.mode;
    }
  }
}

TEST_F(IfxSetup, VersionsBelow724AreRefused) {
  struct Case {
    int major, minor;
    bool passes;
  };
  // 7.23 and 7.24 lie on either side of the limit. 9.10 passes although 10 is below 24, and 6.99
  // fails although 99 is above it, so the major number has to decide before the minor one is
  // looked at.
  const Case cases[] = {{7, 23, false}, {7, 24, true}, {7, 30, true}, {9, 10, true}, {6, 99, false}};
  const std::string text = filled();
  for (const Case& c : cases) {
    state("server ifxsrv\nmode 7\ndba informix\nversion " + std::to_string(c.major) + " " + std::to_string(c.minor) +
          "\n");
    Doc d(run(text, {"DBADM_DATABASE_CHECK"}, c.passes ? 0 : 1));
    EXPECT_EQ(d.error_code(), c.passes ? "" : "5207") << c.major << "." << c.minor;
  }
}

TEST_F(IfxSetup, CheckFailuresOfTheServer) {
  struct Case {
    const char* state;
    const char* code;
    const char* message;
  };
  // In turn: no dba line for the administrator, a server of another name, a failing ONW_6, and a
  // failing query that contains "usertype". The second and the fourth share code 5205, so only the
  // message tells them apart.
  const Case cases[] = {
      {"server ifxsrv\nmode 7\nversion 7 30\n", "5208", "User does not have DBA privileges"},
      {"server other\nmode 7\nversion 7 30\ndba informix\n", "5205", "Cannot connect to server ifxsrv"},
      {"server ifxsrv\nmode 7\nversion 7 30\ndba informix\nfail 6 * down\n", "5206", "Error in getting Major version"},
      {"server ifxsrv\nmode 7\nversion 7 30\ndba informix\nfail 31 usertype broken\n", "5205",
       "Error in getting Username from SMI tables"},
  };
  const std::string text = filled();
  for (const Case& c : cases) {
    state(c.state);
    Doc d(run(text, {"DBADM_DATABASE_CHECK"}, 1));
    EXPECT_EQ(d.error_code(), c.code) << c.state;
    EXPECT_EQ(d.error_message(), c.message) << c.state;
  }
}

TEST_F(IfxSetup, WithoutTheLibraryTheCheckFailsWithAClearText) {
  {
    Doc d(filled());
    d.actions({"DBADM_DATABASE_CHECK"});
    ASSERT_TRUE(ksetest::write_file(doc_path, d.text(), 0600));
  }
  // tool() is called directly here because its second argument replaces the library path, with one
  // where no library exists.
  ksetest::RunResult r = tool({"-C", doc_path}, root.file("no/ONW.so"));
  EXPECT_EQ(r.status, 1);
  Doc out(ksetest::read_file(doc_path));
  EXPECT_EQ(out.error_code(), "5200");
  // The document gets the same general message as a failed mode query; the real cause, the library
  // that did not load, appears only in the program's output.
  EXPECT_EQ(out.error_message(), "Error in getting server Mode");
  EXPECT_NE(r.out.find("The Informix administration library ONW cannot be loaded"), std::string::npos) << r.out;
}

TEST_F(IfxSetup, NamesThatWouldLeaveTheirQuotesAreRefusedBeforeAnyCall) {
  struct Case {
    const char* element;
    const char* key;
    const char* value;
    const char* code;
  };
  // The first three values carry a single quote that would end the quoted name in an SQL
  // statement. 9kgrp has no quote and is refused as well, for its leading digit. A bad server name
  // gives 5008, a bad group or administrator 5007.
  const Case cases[] = {{"AUTHENTICATION_PARAMETER", IFX_GROUP, "kgrp'; drop database 'x", "5007"},
                        {"CONNECT_PARAMETER", IFX_SERVER, "ifxsrv' or '1", "5008"},
                        {"AUTHENTICATION_PARAMETER", IFX_SYSADM, "informix'--", "5007"},
                        {"AUTHENTICATION_PARAMETER", IFX_GROUP, "9kgrp", "5007"}};
  for (const Case& c : cases) {
    // Each action has to refuse the name by itself, since an add or an uninstall may run without a
    // check before it.
    for (const char* action : {"DBADM_DATABASE_CHECK", "DBADM_DATABASE_ADD", "DBADM_DATABASE_UNINSTALL"}) {
      std::string text;
      {
        Doc d(filled());
        d.both(c.element, c.key, "VALUE", c.value);
        text = d.text();
      }
      // Emptied for every run, so that the exact comparison below proves this run made no call
      // beyond ONW_1.
      ksetest::write_file(transcript_path, "");
      Doc out(run(text, {action}, 1));
      EXPECT_EQ(out.error_code(), c.code) << c.value << action;
      EXPECT_NE(out.error_message().find(c.value), std::string::npos) << out.error_message();
      // only the library's initialisation reached ONW
      EXPECT_EQ(transcript(), "ONW_1 1\n") << c.value << action;
    }
  }
}

TEST_F(IfxSetup, ValidationWritesTheDriverStringAndTheDriversFiles) {
  struct Case {
    const char* db_locale;
    const char* client_locale;
    const char* driver;
  };
  // An empty locale drops its whole entry from the driver string, so no "DB_LOCALE=" without a
  // value is left behind.
  const Case cases[] = {
      {"en_US.819", "en_US.819",
       "INFORMIXDIR=/opt/informix,INFORMIXSERVER=ifxsrv,DB_LOCALE=en_US.819,CLIENT_LOCALE=en_US.819"},
      {"", "de_DE.819", "INFORMIXDIR=/opt/informix,INFORMIXSERVER=ifxsrv,CLIENT_LOCALE=de_DE.819"},
      {"", "", "INFORMIXDIR=/opt/informix,INFORMIXSERVER=ifxsrv"},
  };
  for (const Case& c : cases) {
    std::string text;
    {
      Doc d(filled());
      d.both("CONNECT_PARAMETER", IFX_DB_LOCALE, "VALUE", c.db_locale);
      d.both("CONNECT_PARAMETER", IFX_CLIENT_LOCALE, "VALUE", c.client_locale);
      text = d.text();
    }
    Doc d(run(text, {"DBADM_DATABASE_VALIDATE"}));
    EXPECT_EQ(Doc::attr(d.installation(), "TABLE_DEF"), c.driver);
  }
  // Reads what the last run of the loop left. The files are checked once only, as the cases differ
  // in nothing but the locales.
  Doc d(ksetest::read_file(doc_path));
  EXPECT_EQ(Doc::attr(d.installation(), "STORAGE_FILE_NAME"), root.path() + "/lib/informix/inf_storage_param");
  const std::string lib = root.file("lib/informix/");
  // Tables (T) go to the data dbspace ksi_dbs and indexes (I) to ksi_idx, with the same extent
  // sizes.
  EXPECT_EQ(ksetest::read_file(lib + "inf_storage_param"),
            "*:*:T:group:::INITIAL 32 NEXT 64 DBSPACE ksi_dbs\n*:*:I:group:::INITIAL 32 NEXT 64 DBSPACE ksi_idx\n");
  EXPECT_EQ(ksetest::read_file(lib + "inf_driver_param"), "*:*:T:group:0401:05\n*:*:I::0401:05\n");
  EXPECT_EQ(ksetest::read_file(lib + "inf_groups"), "kgrp:" + stored("grpPw") + "\n");
  EXPECT_EQ(ksetest::read_file(lib + "inf_users"), "kuser:kuser:" + stored("usrPw") + ":kgrp\n");
}

// The ONW calls of the transcript, one a line, without the connection.
std::string calls(const std::string& transcript) {
  std::string out;
  size_t at = 0;
  while (at < transcript.size()) {
    // Every line, the last one included, must end in a newline, because the next line's start is
    // taken from its position.
    size_t nl = transcript.find('\n', at);
    std::string line = transcript.substr(at, nl - at);
    // The marker is 14 characters long with its trailing blank, hence pw + 14. "ONW_31
    // server=ifxsrv ... password=**** sysutils: connect" becomes "ONW_31 sysutils: connect"; lines
    // without a connection stay as they are.
    size_t pw = line.find("password=**** ");
    if (pw != std::string::npos) line = line.substr(0, line.find(' ')) + " " + line.substr(pw + 14);
    out += line + "\n";
    at = nl + 1;
  }
  return out;
}

TEST_F(IfxSetup, AddReconfiguresTheServerAndCreatesTheDatabase) {
  const std::string text = checked();
  // Drops the calls made so far, so that only those of the installation are searched.
  ksetest::write_file(transcript_path, "");
  Doc d(run(text, {"DBADM_DATABASE_ADD"}));
  EXPECT_EQ(d.error_code(), "");
  const std::string c = calls(transcript());
  const std::string data = root.file("data/");
  // installation settings: the tape devices (no current value given), then
  // every server setting
  EXPECT_NE(c.find("ONW_18 LTAPEDEV nul\nONW_18 TAPEDEV nul\nONW_18 MULTIPROCESSOR 0\n"), std::string::npos) << c;
  // NUMAIOVPS is the last A record and ksi_dbs the first dbspace. Finding the two lines side by
  // side shows that the settings are complete before any storage is made. 1024 MB is 1024 * 1024 =
  // 1048576 KB.
  EXPECT_NE(c.find("ONW_18 NUMAIOVPS 2\nONW_22 ksi_dbs " + data + "xqksi.dba.data 1048576 0 0 0 0 1 0\n"),
            std::string::npos)
      << c;
  // The temporary dbspace gets its plain size, 300 * 1024 = 307200 KB, and differs from the data
  // dbspace in one flag set to 1.
  EXPECT_NE(c.find("ONW_22 ksi_tmp " + data + "xqksi.dba.temporary 307200 0 0 0 1 1 0\n"), std::string::npos);
  // the log dbspaces get a tenth and 3 KB more, down to a multiple of 8
  EXPECT_NE(c.find("ONW_22 ksi_log " + data + "xqksi.dba.log_logic 337920 0 0 0 0 1 0\n"), std::string::npos);
  // The order matters: the physical log moves into ksi_phy only after that dbspace exists and
  // ONW_15 has made the server quiescent. The log itself takes 307200 KB, less than the 337920 KB
  // of its dbspace.
  EXPECT_NE(c.find("ONW_22 ksi_phy " + data + "xqksi.dba.log_physi 337920 0 0 0 0 1 0\nONW_15 0 20 0\n"
                   "ONW_26 ksi_phy 307200 300\nONW_30 \nONW_27 ksi_log 5120\n"),
            std::string::npos)
      << c;
  // 300 MB of logical log: 60 logs of 5120 KB
  size_t added = 0;
  // 307200 KB divided by the LOGSIZE of 5120 KB gives 60. Stepping on by one character after a hit
  // is enough to find the next one.
  for (size_t at = c.find("ONW_27 ksi_log 5120\n"); at != std::string::npos; at = c.find("ONW_27 ksi_log 5120\n", at + 1))
    ++added;
  EXPECT_EQ(added, 60u);
  // the first three logs but the current one (2) are dropped
  EXPECT_NE(c.find("ONW_29 \nONW_30 \nONW_28 1\nONW_28 3\nONW_14 0 20\nONW_31 sysmaster: select * from sysusers\n"
                   "ONW_31 sysmaster: CREATE DATABASE 'kgrp' IN ksi_dbs WITH BUFFERED LOG\n"
                   "ONW_31 kgrp: create role 'kgrpr';\nONW_31 kgrp: grant dba to 'kgrp';\n"
                   "ONW_31 kgrp: grant 'kgrpr' to 'kuser';\nONW_31 kgrp: grant connect to 'kuser';\n"
                   "ONW_31 kgrp: grant resource to 'kuser';\n"),
            std::string::npos)
      << c;
  // The transcript shows only what was asked for; the state shows that the fake carried it out.
  const std::string s = state();
  EXPECT_NE(s.find("database kgrp BUFFERED\n"), std::string::npos) << s;
  EXPECT_NE(s.find("physlog ksi_phy 307200\n"), std::string::npos);
  EXPECT_NE(s.find("grant kgrp kgrpr kuser\n"), std::string::npos);
  EXPECT_NE(ksetest::read_file(root.file("lib/defaults/db_resource")).find("dbsinit:01\n"), std::string::npos);

  // "DROP" again: the dbspaces exist already, the database is made anew
  {
    Doc again(text);
    again.set_attr(again.installation(), "DATABASE_EXISTS", "DROP");
    ksetest::write_file(transcript_path, "");
    Doc out(run(again.text(), {"DBADM_DATABASE_ADD"}));
    EXPECT_EQ(out.error_code(), "");
    const std::string c2 = calls(transcript());
    // One search string spans both statements, so the create has to follow the drop directly, with
    // no reconfiguration in between. The drop runs in kgrp itself, the create in sysmaster.
    EXPECT_NE(c2.find("ONW_31 kgrp: DROP DATABASE 'kgrp'\nONW_31 sysmaster: CREATE DATABASE 'kgrp'"), std::string::npos)
        << c2;
  }
  // remove
  Doc removed(run(text, {"DBADM_DATABASE_UNINSTALL"}));
  EXPECT_EQ(removed.error_code(), "");
  EXPECT_EQ(state().find("database kgrp "), std::string::npos);
  // The state is kept from the removal just before, so there is no database left to remove and the
  // server's error is reported.
  Doc again(run(text, {"DBADM_DATABASE_UNINSTALL"}, 1));
  EXPECT_EQ(again.error_code(), "5205");
}

TEST_F(IfxSetup, LoggingModesAndLogCounts) {
  struct Case {
    const char* dbasetype;
    const char* logtype;
    int log_mb;
    const char* logging;
    size_t logs;
  };
  // dbasetype FALSE gives an ANSI database whatever logtype says. Otherwise logtype 0 gives
  // buffered logging and FALSE unbuffered. The count is the size over 5120 KB, so 30 MB makes
  // 30720 / 5120 = 6 logs; 10 MB would make 2 and is raised to 3.
  const Case cases[] = {{"0", "0", 10, "WITH BUFFERED LOG", 3},
                        {"FALSE", "0", 30, "WITH LOG MODE ANSI", 6},
                        {"TRUE", "FALSE", 300, "WITH LOG", 60},
                        {"FALSE", "FALSE", 300, "WITH LOG MODE ANSI", 60}};
  for (const Case& k : cases) {
    // Without a fresh state the database of the previous case would still exist, and the run would
    // only do the grants. It has to be set before checked(), whose document records whether the
    // database exists.
    state("server ifxsrv\nmode 7\nversion 7 30\ndba informix\nlog 1 1000 rootdbs\ncurrent_log 1\n");
    std::string text;
    {
      Doc d(checked("kgrp", k.log_mb));
      d.set_attr(d.param(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER", "xqksi.inf.dbasetype"), "VALUE", k.dbasetype);
      d.set_attr(d.param(DBADM_OS_LOCAL, "CONFIGURATION_PARAMETER", "xqksi.inf.logtype"), "VALUE", k.logtype);
      text = d.text();
    }
    ksetest::write_file(transcript_path, "");
    Doc out(run(text, {"DBADM_DATABASE_ADD"}));
    EXPECT_EQ(out.error_code(), "") << out.error_message();
    const std::string c = calls(transcript());
    EXPECT_NE(c.find(std::string("CREATE DATABASE 'kgrp' IN ksi_dbs ") + k.logging + "\n"), std::string::npos) << c;
    size_t added = 0;
    // Counts ONW_27 with any arguments, unlike the count in the installation test, which also
    // fixes the dbspace and the log size.
    for (size_t at = c.find("ONW_27 "); at != std::string::npos; at = c.find("ONW_27 ", at + 1)) ++added;
    EXPECT_EQ(added, k.logs) << k.log_mb;
  }
}

TEST_F(IfxSetup, AnExistingDatabaseOnlyGetsTheGrants) {
  // Set before checked(), so that the document it returns already says the database exists.
  state("server ifxsrv\nmode 7\nversion 7 30\ndba informix\ndatabase kgrp BUFFERED\n");
  const std::string text = checked();
  {
    Doc d(text);
    EXPECT_EQ(Doc::attr(d.installation(), "DATABASE_EXISTS"), "TRUE");
  }
  ksetest::write_file(transcript_path, "");
  Doc out(run(text, {"DBADM_DATABASE_ADD"}));
  EXPECT_EQ(out.error_code(), "");
  // Compared as a whole: a dbspace, log or mode call, or a CREATE DATABASE, would break the
  // equality.
  EXPECT_EQ(calls(transcript()),
            "ONW_1 1\nONW_31 kgrp: create role 'kgrpr';\nONW_31 kgrp: grant dba to 'kgrp';\n"
            "ONW_31 kgrp: grant 'kgrpr' to 'kuser';\nONW_31 kgrp: grant connect to 'kuser';\n"
            "ONW_31 kgrp: grant resource to 'kuser';\n");
  // a second time the role exists already
  Doc again(run(text, {"DBADM_DATABASE_ADD"}, 1));
  EXPECT_EQ(again.error_code(), "5205");
  EXPECT_EQ(again.error_message(), "Error in Creating Role");
}

TEST_F(IfxSetup, AddFailuresOfTheServer) {
  struct Case {
    const char* fail;
    const char* code;
    const char* message;
  };
  // The cases follow the order of the installation's steps, from the dbspaces to CREATE DATABASE.
  // The first names ksi_idx, so only that dbspace fails and not the ones made before it; the last
  // matches only statements containing CREATE.
  const Case cases[] = {
      {"fail 22 ksi_idx disk full", "5211", "Error creating Index storage space"},
      {"fail 15 * no", "5212", "Error in starting server in quiscent mode"},
      {"fail 26 * no", "5213", "Error in moving physical log from rootdbs to specified DBSPACE"},
      {"fail 27 * no", "5214", "Error in adding Logical Log"},
      {"fail 29 * no", "5215", "Error in releasing old logical logs"},
      {"fail 28 * no", "5217", "Error dropping Logs"},
      {"fail 14 * no", "5202", "Error in bringing server to On-Line mode"},
      {"fail 31 CREATE no", "5205", "Error in Creating Database"},
  };
  const std::string text = checked();
  const std::string base = "server ifxsrv\nmode 7\nversion 7 30\ndba informix\nlog 1 1000 rootdbs\ncurrent_log 1\n";
  for (const Case& c : cases) {
    // The base is written anew each time, so every case meets a server with its one original log
    // and no new dbspaces.
    state(base + c.fail + "\n");
    Doc out(run(text, {"DBADM_DATABASE_ADD"}, 1));
    EXPECT_EQ(out.error_code(), c.code) << c.fail;
    EXPECT_EQ(out.error_message(), c.message) << c.fail;
  }
}

TEST_F(IfxSetup, TheOnlineWaitAsksOnceASecondUpToItsResource) {
  const std::string text = checked();
  ASSERT_TRUE(ksetest::make_dirs(root.file("lib/defaults")));
  // The resource limits the wait to one second, which also keeps the failing run short. It has to
  // be in place before the run and stays in force for the second one.
  ASSERT_TRUE(ksetest::write_file(root.file("lib/defaults/db_resource"), "inf_online_wait:1\n"));
  // the server keeps answering 27002: given up after the resource's second
  state("server ifxsrv\nmode 7\nversion 7 30\ndba informix\nlog 1 1000 rootdbs\ncurrent_log 1\nonline_wait 100\n");
  Doc out(run(text, {"DBADM_DATABASE_ADD"}, 1));
  EXPECT_EQ(out.error_code(), "5202");
  EXPECT_EQ(out.error_message(), "Error in bringing server to On-Line mode: not on-line after 1 seconds");
  // Giving up must come before CREATE DATABASE, so nothing is left on the server.
  EXPECT_EQ(state().find("database kgrp"), std::string::npos);
  // one 27002 answer: asked again a second later, and the database made
  state("server ifxsrv\nmode 7\nversion 7 30\ndba informix\nlog 1 1000 rootdbs\ncurrent_log 1\nonline_wait 1\n");
  ksetest::write_file(transcript_path, "");
  Doc ok(run(text, {"DBADM_DATABASE_ADD"}));
  EXPECT_EQ(ok.error_code(), "");
  const std::string c = calls(transcript());
  // Two probes in a row: the first gets the 27002 answer, the second succeeds, and only then is
  // the database created.
  EXPECT_NE(c.find("ONW_31 sysmaster: select * from sysusers\nONW_31 sysmaster: select * from sysusers\n"
                   "ONW_31 sysmaster: CREATE DATABASE"),
            std::string::npos)
      << c;
}

}  // namespace
