// The database client against the fake driver (test/peers/dbdrv, written
// from the request tables alone): the transcript of attach, sessions and
// the dictionary exchange, scripted replies and faults, transactions,
// housekeeping, driver information, resources and the tabledef cases.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_compnr.h"
#include "db/lib/dbc/test/client_fixture.h"
#include "db/lib/dbc/test/dd_test.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_version.h"
#include "general/lib/al_1/num/al_number.h"

namespace {

using client_test::Client;

// Gives a 32-bit value as the eight lower-case hex digits the transcript uses. The cast makes a
// negative number print as its two's complement, so -1 becomes "ffffffff"; nine bytes hold the
// digits and the terminator.
std::string hex32(int32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08x", static_cast<uint32_t>(v));
  return b;
}

// Requests ("-> ") and replies ("<- ") alternate in the transcript, so from the start of a run
// even indexes are requests and odd ones their replies. The checks step through the attach in that
// order: two requests of type 07, the driver attach 00, then 09, then the session attach 02.
TEST_F(Client, AttachTranscript) {
  ASSERT_EQ(kdb_logon("tester"), 0);
  ASSERT_GT(attach(), 0) << log();
  std::vector<std::string> t = lines();
  ASSERT_GE(t.size(), 10u) << ksetest::read_file(transcript_);
  EXPECT_EQ(t[0], "-> 07 00000005 0004 00000280");
  EXPECT_EQ(t[1], "<- 0000 00000000");
  // The two-byte length 0007 counts the byte 06, which is the length of the name, plus the six
  // characters of "db2drv".
  EXPECT_EQ(t[2], "-> 07 00000006 0007 06" + ksetest::hex("db2drv", 6)) << t[2];
  // The first 38 characters end after "7465", the first two letters of the user name "tester"
  // given at logon.
  EXPECT_EQ(t[4].substr(0, 38), "-> 00 00000001 0002 0002 00000003 7465") << t[4];
  EXPECT_EQ(t[4].find("4e4f205245465300"), std::string::npos);  // no "NO REFS" while references are on
  // The eight digits from position 12 are the driver's pid, which changes from run to run. They
  // are taken from the line itself, so what is really compared is the fixed start "<- 00000040 ".
  EXPECT_EQ(t[5].substr(0, 20), "<- 00000040 " + hex32(0).substr(0, 0) + t[5].substr(12, 8)) << t[5];
  EXPECT_EQ(t[6], "-> 09 0001 00");
  EXPECT_EQ(t[8].substr(0, 8), "-> 02 74") << t[8];
  EXPECT_EQ(kdb_get_nr_drivers(), 1);
  ASSERT_EQ(kdb_logoff(), 0);
  t = lines();
  // Counted from the end, because the number of lines before is not fixed: the last four are the
  // session detach, its reply, the driver detach and its reply.
  EXPECT_EQ(t[t.size() - 4], "-> 03 00000001 02");
  EXPECT_EQ(t[t.size() - 2], "-> 01");
}

TEST_F(Client, NoRefsIsTheThirdString) {
  ASSERT_EQ(kdb_logon("tester"), 0);
  // The setting must come before the attach, since the string travels inside the driver attach
  // request and that request is sent once.
  kdb_set_refs_off(1);
  ASSERT_GT(attach(), 0);
  const std::string env = ksetest::hex(compnrGetEnv(), std::strlen(compnrGetEnv()));
  // Three strings follow each other here, each closed by a zero byte: the user name "tester", the
  // company environment from compnrGetEnv(), and "NO REFS".
  EXPECT_NE(lines()[4].find("74657374657200 " + env + "00 4e4f205245465300 "), std::string::npos) << lines()[4];
}

TEST_F(Client, ProgramAndLibraryGiveTheSameTranscriptButThePid) {
  std::string transcripts[2];
  int i = 0;
  // Each round starts from a forgotten client and a deleted transcript, so the text read at the
  // end holds the exchange with one driver. Both names have six characters, which keeps the length
  // fields of the requests equal.
  for (const char* driver : {"db2drv", "db2lib"}) {
    kdb_forget();
    compnr_forget();
    std::remove(transcript_.c_str());
    tabledef(std::string("*:*:") + driver + "\n");
    ASSERT_EQ(kdb_logon("tester"), 0);
    ASSERT_GT(attach(), 0) << driver << log();
    ASSERT_EQ(kdb_logoff(), 0);
    std::string text = ksetest::read_file(transcript_);
    // The driver's name and its pid differ.
    const std::string attach_reply = "<- 00000040 ";
    // Overwrites the eight pid digits behind each driver attach reply, as they would differ even
    // between two runs of the same driver.
    for (size_t at = text.find(attach_reply); at != std::string::npos; at = text.find(attach_reply, at + 1))
      text.replace(at + attach_reply.size(), 8, "PID");
    const std::string name = ksetest::hex(driver, 6);
    // The search may go on from the same position: "DRIVER" is in capitals and the hex text of the
    // name is in lower case, so a replacement is not found again.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at))
      text.replace(at, name.size(), "DRIVER");
    transcripts[i++] = text;
  }
  EXPECT_EQ(transcripts[0], transcripts[1]);
}

TEST_F(Client, Reply519SendsTheCompanyMapAfterThePermissions) {
  // The script line makes the driver answer request type 0, the driver attach, with status 519.
  // The client then puts one more request, 0d, between 09 and the session attach, which moves from
  // index 8 to index 10.
  script("0 ret 519\n");
  ASSERT_EQ(kdb_logon("tester"), 0);
  ASSERT_GT(attach(), 0) << log();
  std::vector<std::string> t = lines();
  EXPECT_EQ(t[6], "-> 09 0001 00");
  EXPECT_EQ(t[8].substr(0, 6), "-> 0d ");
  EXPECT_EQ(t[10].substr(0, 6), "-> 02 ");
}

TEST_F(Client, SqlProtocol2IsRefusedAndTheDriverDetached) {
  script("0 proto 2\n");
  ASSERT_EQ(kdb_logon("tester"), 0);
  // Set after the logon, because logon itself gives this variable a value from the environment or
  // the resources. Bit 2 turns on the request traces whose text is checked below.
  KDB_DEBUG = 2;
  testing::internal::CaptureStderr();
  EXPECT_EQ(attach(), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(kdb_errno, 511);
  EXPECT_NE(err.find("<- ATT_SERVER failed; incompatible SQL protocol => do detach\n"), std::string::npos) << err;
  std::vector<std::string> t = lines();
  ASSERT_GE(t.size(), 8u);
  // Index 6 is where a good attach sends request 09. Here the detach stands there, so nothing else
  // was asked of the refused driver.
  EXPECT_EQ(t[6], "-> 01");
  EXPECT_EQ(kdb_get_nr_drivers(), 0);
}

TEST_F(Client, TheDictionaryExchange) {
  // One round in which the driver asks for one dictionary and one in which it asks for two. The
  // scripted answer to request type 4 names the tables; the client sends each of them with request
  // 08 and then repeats its own request unchanged.
  for (const char* tables : {"tdsls400", "tdsls400,tcibd001"}) {
    kdb_forget();
    std::remove(transcript_.c_str());
    // The driver's dictionary file goes too, otherwise the tables found below could be left over
    // from the round before.
    std::remove(dd_.c_str());
    script(std::string("4 dd ") + tables + "\n");
    ASSERT_EQ(kdb_logon("tester"), 0);
    const int id = attach();
    ASSERT_GT(id, 0);
    kdb_trans* trans = kdb_get_trans_by_id(id);
    dbc::DbsRequest* r = kdb_request_block();
    r->type = EXE_TBL_CNTR;
    r->session = trans->sessions;
    std::snprintf(r->table, sizeof r->table, "tdsls400");
    r->compnr = 0;
    r->code = 1;
    r->argument = 7;
    r->seqnr = 1;
    ASSERT_EQ(kdb_request_with_dd(trans->sessions->server), 0) << log();
    std::vector<std::string> t = lines();
    const int n = std::string(tables).find(',') == std::string::npos ? 1 : 2;
    // The exchange is n + 2 pairs of lines: the request, n dictionaries, and the request again.
    // For two tables that is 2 * (2 + 2) = 8 lines from the end.
    const size_t first = t.size() - 2 * (n + 2);
    const std::string request = t[first];
    // The fields come in the order session, table name with its zero byte, company, code, argument
    // and sequence number, so code 1, argument 7 and seqnr 1 can be told apart by their places.
    EXPECT_EQ(request, "-> 04 00000001 7464736c7334303000 0000 00000001 00000007 00000001");
    // The compared length is the arrow and three numbers of eight digits with the spaces between
    // them, 29 characters. The third number is how many dictionaries the driver wants; what
    // follows it is left out.
    EXPECT_EQ(t[first + 1].substr(0, 3 + 8 + 1 + 8 + 1 + 8), "<- 00000000 00000201 " + hex32(n));
    for (int k = 0; k < n; ++k) EXPECT_EQ(t[first + 2 + 2 * k].substr(0, 6), "-> 08 ");
    EXPECT_EQ(t[first + 2 + 2 * n], request);
    // The driver's decoded dictionary against the fixture's records.
    std::string dd = ksetest::read_file(dd_);
    dd_table* orders = ddtable("tdsls400");
    EXPECT_NE(dd.find("table tdsls400 compnr 0"), std::string::npos) << dd;
    for (int c = 0; c < orders->ncolumns; ++c) {
      const dd_column& col = orders->columns[c];
      // Combined columns and columns not stored are passed over, as the driver's list is checked
      // for stored fields with an offset and size of their own.
      if (col.type == DD_TYPE_C || (col.flags & DD_COL_NOT_STORED)) continue;
      // A column name has the form "table.column" and the driver writes the part after the dot, so
      // the name must contain a dot for this pointer to be valid.
      const std::string line = " " + std::string(std::strchr(col.name, '.') + 1) + " size " +
                               std::to_string(col.size) + " offset " + std::to_string(col.offset) + " type " +
                               std::to_string(col.type);
      EXPECT_NE(dd.find(line), std::string::npos) << line << "\n" << dd;
    }
    if (n == 2) {
      EXPECT_NE(dd.find("table tcibd001"), std::string::npos);
    }
    kdb_logoff();
  }
}

// Logon asks the level of the development tools from where the object
// "oxqiex1287" lies; a level that cannot be told refuses the logon.
TEST_F(Client, LogonNeedsTheDevelopmentToolsLevel) {
  // The rows show which folder names give a level: "XQ" in capitals or small letters followed by a
  // version. 7.1 and 7.2 count as the newer release, 6.1 and B50 as an older one, and a name
  // without that prefix or no folder at all refuses the logon.
  struct Case {
    const char* package;  // folder of the tools object, "" for none
    int result;
    bool newer;
  } cases[] = {
      {"XQ7.1_A", 0, true}, {"xq7.2", 0, true}, {"XQ6.1", 0, false}, {"XQB50", 0, false},
      {"TOOLS7.1", -1, false}, {"", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    kdb_forget();
    ASSERT_TRUE(dbc_fixture::install_tools(inst_.root(), c.package));
    // The log is emptied for each case, since a message left by an earlier refusal would spoil the
    // check that a good logon writes none.
    dd_test::captured_log().clear();
    EXPECT_EQ(kdb_logon("tester"), c.result);
    if (c.result == 0) {
      EXPECT_EQ(is_GTEQ_release(), c.newer);
      // kdb_start() serves as the test of the logon state: it gives 0 after a good logon, and -1
      // with error 508 after a refused one.
      EXPECT_EQ(kdb_start(), 0);
      EXPECT_EQ(log().find("development tools"), std::string::npos) << log();
    } else {
      EXPECT_NE(log().find("Could not determine development tools version"), std::string::npos) << log();
      // Still not logged on: nothing else works, and a later logon may.
      EXPECT_EQ(kdb_start(), -1);
      EXPECT_EQ(kdb_errno, 508);
      EXPECT_EQ(kdb_start_session("x"), 0);
    }
  }
  // A plain client program: the record names the logon.
  auto probe = ksetest::run_program({ksetest::peer_path("kdb_probe"), "tdsls400"});
  // The loop ends with the case without a tools folder, so the program started here meets an
  // installation in which its logon must fail; it reports that with status 3.
  EXPECT_EQ(probe.status, 3);
  std::string records = probe.err;
  // The record may be in a log file or on standard error, so both are joined before the search.
  for (const auto& file : std::filesystem::directory_iterator(inst_.path("log")))
    records += ksetest::read_file(file.path());
  EXPECT_NE(records.find("keyword: kdb_logon"), std::string::npos) << records;
  EXPECT_NE(records.find("Could not determine development tools version"), std::string::npos) << records;
  ASSERT_TRUE(dbc_fixture::install_tools(inst_.root(), dbc_fixture::kToolsPackage));
  EXPECT_EQ(kdb_logon("tester"), 0);  // a refused logon may be tried again
}

TEST_F(Client, Transactions) {
  // Session ids start at 1, so a result of 0 means failure; the reason, here that there was no
  // logon, is in kdb_errno.
  ASSERT_EQ(kdb_start_session("x"), 0);
  EXPECT_EQ(kdb_errno, 508);
  ASSERT_EQ(kdb_logon("tester"), 0);
  EXPECT_EQ(kdb_logon("tester"), -1);
  EXPECT_EQ(kdb_errno, 502);
  // Fills the table to its limit of 255 and shows that new names get the ids in rising order; the
  // next start must fail with 525.
  for (int i = 1; i <= 255; ++i) ASSERT_EQ(kdb_start_session(("s" + std::to_string(i)).c_str()), i);
  EXPECT_EQ(kdb_start_session("one more"), 0);
  EXPECT_EQ(kdb_errno, 525);
  EXPECT_NE(log().find("Maximum number of KDB sessions (255) reached"), std::string::npos);
  // Two ids are freed so that the two rules for reuse give different answers. By the lowest free
  // id "s7" would get 3, but its old name brings it back to 7, and 3 is left for the name that is
  // not known.
  ASSERT_EQ(kdb_stop_session(7), 0);
  ASSERT_EQ(kdb_stop_session(3), 0);
  EXPECT_EQ(kdb_start_session("s7"), 7);  // reuse by name
  EXPECT_EQ(kdb_start_session("new"), 3);  // lowest free id
  // 300 lies beyond the 255 possible ids and is refused with 518.
  EXPECT_EQ(kdb_stop_session(300), -1);
  EXPECT_EQ(kdb_errno, 518);
}

TEST_F(Client, ANewNameRenamesTheSessions) {
  ASSERT_EQ(kdb_logon("tester"), 0);
  const int id = attach();
  ASSERT_EQ(kdb_stop_session(id), 0);
  // The stopped session is still attached at the driver. Starting the same id under a new name
  // therefore sends request 06 with the five letters of "other", and no detach or second attach.
  ASSERT_EQ(kdb_start_session("other"), id);
  EXPECT_EQ(lines()[lines().size() - 2], "-> 06 00000001 00000002 0005 6f74686572");
}

TEST_F(Client, ScheduleDetachesIdleSessionsAndDrivers) {
  ASSERT_EQ(kdb_logon("tester"), 0);
  const int id = attach();
  ASSERT_EQ(kdb_stop_session(id), 0);
  // The driver's session idle limit is 2.
  EXPECT_EQ(kdb_schedule(), 0);
  // One idle round is below the limit of 2, so the session must still hang on the server; the next
  // round reaches the limit and sends the detach.
  EXPECT_EQ(kdb_server_list()->sessions != nullptr, true);
  EXPECT_EQ(kdb_schedule(), 0);
  EXPECT_EQ(lines()[lines().size() - 2], "-> 03 00000001 02");
  // That round was the first without a session; the third detaches.
  EXPECT_EQ(kdb_schedule(), 0);
  EXPECT_EQ(kdb_get_nr_drivers(), 1);
  EXPECT_EQ(kdb_schedule(), 0);
  EXPECT_EQ(kdb_get_nr_drivers(), 0);
  EXPECT_EQ(lines()[lines().size() - 2], "-> 01");
}

TEST_F(Client, SystemInfo) {
  // The quotes make "y,z" one argument although it holds a comma. Code 104 gives the arguments
  // back joined with commas and without the quotes, code 103 the driver name.
  tabledef("*:*:db2drv(x,'y,z')\n");
  ASSERT_EQ(kdb_logon("tester"), 0);
  ASSERT_GT(attach(), 0);
  char buffer[16];
  ASSERT_EQ(kdb_get_db_system_info(1, 104, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "x,y,z");
  ASSERT_EQ(kdb_get_db_system_info(1, 103, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "db2drv");
  ASSERT_EQ(kdb_get_db_system_info(1, 9, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "info 9");
  char small[5];
  std::memset(small, 'X', sizeof small);
  // With room for four bytes the answer "info 9" is cut to three characters and a terminator. The
  // fifth byte of the array was not offered and must keep its 'X'.
  ASSERT_EQ(kdb_get_db_system_info(1, 9, small, 4), 0);
  EXPECT_STREQ(small, "inf");
  EXPECT_EQ(small[4], 'X');
  // Nothing is attached under the number 2, so the call fails with 505 and no driver is asked.
  EXPECT_EQ(kdb_get_db_system_info(2, 9, buffer, sizeof buffer), -1);
  EXPECT_EQ(kdb_errno, 505);
}

// Through the library build: a program that sends part of a reply and
// waits would keep the client waiting for the rest.
TEST_F(Client, AFaultyGreetingFailsTheAttach) {
  // Request 07 is the first one of an attach, so the fault meets the client before the driver is
  // accepted. "ffff" is a two-byte length of -1; the second reply gives length 3 and its three
  // bytes, but the status after them is missing.
  for (const char* faulty : {"7 raw ffff\n", "7 raw 0003616263\n"}) {  // negative length; reply cut
    kdb_forget();
    ipc_info_forget();  // one library per server table
    tabledef("*:*:db2lib\n");
    dd_test::captured_log().clear();
    script(faulty);
    ASSERT_EQ(kdb_logon("tester"), 0);
    const int id = kdb_start_session("t1");
    // The attach has to fail with 215, name the driver in the log and leave no driver in the list,
    // so that no later request can use the broken link.
    EXPECT_EQ(kdb_start_drivers_for_table(ddtable("tdsls400"), 0, id), -1) << faulty;
    EXPECT_EQ(kdb_errno, 215) << faulty;
    EXPECT_NE(log().find("reply of driver db2lib"), std::string::npos) << log();
    EXPECT_NE(log().find("link dropped"), std::string::npos) << log();
    EXPECT_EQ(kdb_get_nr_drivers(), 0);
  }
}

// Faulty replies on an attached session, through the library build (the
// reply bytes of the script come through the in-process chain unchanged).
TEST_F(Client, FaultyRepliesGive215AndNoOverrun) {
  // 2000 is 07d0 in hex, the length put in front of these bytes in the first case.
  const std::string big(2000, 'a');
  std::string big_hex;
  for (char c : big) big_hex += ksetest::hex(&c, 1);
  // Each case gives the request type, the raw reply in hex, the error expected (0 for success) and
  // whether the link is given up. The link survives where the reply can still be read to its end,
  // such as a row of 0x10 = 16 bytes for a buffer of 8; with an impossible length or count the
  // start of the next reply cannot be found.
  struct Case {
    const char* what;
    int type;
    std::string raw;
    int32_t errno_after;
    bool dropped;
  } cases[] = {
      {"answer past the first buffer", 7, "07d0" + big_hex + "00000000", 0, false},
      {"dictionary list past the cap", 4, "00000000 00000201 00010000", 215, true},
      {"negative dictionary count", 4, "00000000 00000201 ffffffff", 215, true},
      {"row longer than the buffer", 12, "0010 00112233445566778899aabbccddeeff 00000000", 215, false},
      {"negative row length", 12, "ffff", 215, true},
      {"SQL reply past the cap", 10, "7fffffff", 215, true},
      {"audit name without its end", 5, "00000000 00000001 00000002 00000003 61616161616161616161616161616161 00", 215,
       true},
  };
  for (const Case& c : cases) {
    kdb_forget();
    ipc_info_forget();  // one library per server table
    dd_test::captured_log().clear();
    tabledef("*:*:db2lib\n");
    // An attach already sends two requests of type 07. The suffix ".3" puts the scripted reply on
    // the third, the one this test sends itself, and so leaves the attach undisturbed.
    script(std::to_string(c.type) + (c.type == EXE_SYSTEM ? ".3" : "") + " raw " + c.raw + "\n");
    ASSERT_EQ(kdb_logon("tester"), 0);
    const int id = kdb_start_session("t1");
    ASSERT_EQ(kdb_start_drivers_for_table(ddtable("tdsls400"), 0, id), 0) << c.what << log();
    kdb_trans* trans = kdb_get_trans_by_id(id);
    _kdb_server* server = trans->sessions->server;
    dbc::DbsRequest* r = kdb_request_block();
    r->session = trans->sessions;
    r->type = static_cast<uint8_t>(c.type);
    std::snprintf(r->table, sizeof r->table, "tdsls400");
    r->code = 1;
    r->data = reinterpret_cast<const unsigned char*>("k");
    r->length = 1;
    // The array is four bytes longer than the row_size given to the client. The filling 0x55 shows
    // a write past the limit, and row[8] is the first byte that must not change.
    unsigned char row[12];
    std::memset(row, 0x55, sizeof row);
    r->row = row;
    r->row_size = 8;
    const int rc = kdb_request(server);
    EXPECT_EQ(rc, c.errno_after ? -1 : 0) << c.what;
    EXPECT_EQ(kdb_errno, c.errno_after) << c.what;
    EXPECT_EQ(server->dropped != 0, c.dropped) << c.what;
    EXPECT_EQ(row[8], 0x55) << c.what;
    // An answer that does not fit the first buffer must arrive complete, so length and content are
    // both compared with the 2000 letters.
    if (c.type == 7 && rc == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->answer), static_cast<size_t>(r->answer_length)), big);
    }
    if (c.errno_after) {
      EXPECT_NE(log().find("reply of driver db2lib"), std::string::npos) << c.what << log();
    }
    if (!c.dropped) {
      // Still in step: the next request works.
      r->type = EXE_SYSTEM;
      r->code = 9;
      // The request code 9 goes out as four bytes with the highest first. The literal holds zero
      // bytes, so its length has to be given separately.
      r->data = reinterpret_cast<const unsigned char*>("\0\0\0\x09");
      r->length = 4;
      EXPECT_EQ(kdb_request(server), 0) << c.what;
    }
  }
}

TEST_F(Client, KdbDebugFromTheEnvironmentIsOctal) {
  // The resource file says 2 and the environment says 10. The result 8 shows two things at once:
  // the environment wins, and its digits are read as octal.
  ksetest::write_file(inst_.path("lib/defaults/db_resource"), "kdb_debug:2\n");
  setenv("KDB_DEBUG", "10", 1);
  ASSERT_EQ(kdb_logon("tester"), 0);
  EXPECT_EQ(KDB_DEBUG, 8);
  unsetenv("KDB_DEBUG");
}

TEST_F(Client, TabledefCases) {
  // A line has the form table:company:drivers. The table part matches as the full name, as its
  // first five characters or as "*", so "ab" and "abcde12" do not match. Company -1 matches a line
  // with a company list. "|" adds an alternative to the same entry and "&" begins a new one, which
  // makes "db2a|db2b&db2c" two entries; ten entries are accepted, eleven are not.
  struct Case {
    const char* file;
    const char* table;
    int compnr;
    int entries;  // -1: the lookup fails with 505
  } cases[] = {
      {"abcde123:*:db2a\n", "abcde123", 0, 1},
      {"abcde:*:db2a\n", "abcde123", 0, 1},
      {"*:*:db2a\n", "abcde123", 0, 1},
      {"ab:*:db2a\n", "abcde123", 0, -1},
      {"abcde12:*:db2a\n", "abcde123", 0, -1},
      {"*:100,200:db2a\n", "abcde123", 100, 1},
      {"*:100,200:db2a\n", "abcde123", 200, 1},
      {"*:100,200:db2a\n", "abcde123", -1, 1},
      {"*:100,200:db2a\n", "abcde123", 300, -1},
      {"*:*:db2a|db2b&db2c\n", "abcde123", 0, 2},
      {"*:*:db2a&audit\n", "xqaud001", 0, 1},
      {"*:*:db2a&audit\n", "tdsls400", 0, 2},
      {"*:*:db2a&db2b&db2c&db2d&db2e&db2f&db2g&db2h&db2i&db2j&db2k\n", "tdsls400", 0, -1},
      {"*:*:db2a&db2b&db2c&db2d&db2e&db2f&db2g&db2h&db2i&db2j\n", "tdsls400", 0, 10},
      {"# comment\r\n{other}*:*:db2x\r\n{a,kelo}*:*:db2a\r\n", "tdsls400", 0, 1},
      {"*:*:host!other\n", "tdsls400", 0, -1},
      {"*:*:otherhost\n", "tdsls400", 0, -1},
  };
  for (const Case& c : cases) {
    tabledef(c.file);
    // Cleared for each case, because a 505 left by the case before would satisfy the check of a
    // failing lookup.
    kdb_errno = 0;
    kdb_entry_list list;
    const int rc = client_get_tabledef(c.table, c.compnr, &list);
    if (c.entries < 0) {
      EXPECT_EQ(rc, -1) << c.file << c.table;
      EXPECT_EQ(kdb_errno, 505) << c.file;
    } else {
      ASSERT_EQ(rc, 0) << c.file << c.table << log();
      EXPECT_EQ(list.count, c.entries) << c.file << c.table;
    }
  }
  tabledef("*:*:db2a|db2b&db2c\n");
  kdb_entry_list list;
  ASSERT_EQ(client_get_tabledef("tdsls400", 0, &list), 0);
  // The first entry holds the two alternatives db2a and db2b in its chain, in the order of the
  // line.
  EXPECT_EQ(list.entries[0].count, 2);
  EXPECT_STREQ(list.entries[0].chain[1]->name, "db2b");
  tabledef("*:*:db2a(x,'y,z')\n");
  ASSERT_EQ(client_get_tabledef("tdsls400", 0, &list), 0);
  // The arguments are kept in one string with the byte 1 between them, so a comma inside quotes is
  // not mistaken for a separator.
  EXPECT_EQ(std::string(list.entries[0].chain[0]->args), std::string("x\1y,z"));
  // A line that cannot be read is logged with its number and passed over; the lookup goes on to
  // the good line after it.
  tabledef("garbage line\n*:*:db2a\n");
  ASSERT_EQ(client_get_tabledef("tdsls400", 0, &list), 0);
  EXPECT_NE(log().find("line 1:"), std::string::npos) << log();
}

// Questions about every line of a table: whether a driver serves it at all,
// which read driver all lines agree on, and where its audit servers run. A
// line with the company pattern "*" hides the lines after it.
TEST_F(Client, TabledefAcrossLines) {
  // Returns the first alternative of the first entry, or null when no line matches. The list is
  // local, but the specification it points to is used after the return and must therefore outlive
  // the lookup.
  auto spec_of = [](int compnr) -> const kdb_spec* {
    kdb_entry_list list;
    return client_get_tabledef("tdsls400", compnr, &list) == 0 ? list.entries[0].chain[0] : nullptr;
  };
  tabledef("tdsls:100:db2a\ntdsls:200:db2b\n");
  const kdb_spec* b = spec_of(200);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(table_in_driver("tdsls400", b), 1);
  EXPECT_EQ(table_in_driver("tccom000", b), 0);
  // The lines for companies 100 and 200 name different drivers, so there is no driver that holds
  // for the table as a whole.
  EXPECT_EQ(table_fixed_driver("tdsls400"), nullptr);
  tabledef("tdsls:*:db2a\ntdsls:200:db2b\n");
  b = spec_of(200);  // the catch-all line answers for 200 as well
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->name, "db2a");
  tabledef("tdsls:100:db2a\ntdsls:*:db2c\ntdsls:200:db2b\n");
  ASSERT_NE(spec_of(300), nullptr);
  // Built by hand, since no lookup can return db2b here: the line with "*" answers first. The
  // expected 0 shows that a hidden line does not count as serving the table.
  kdb_spec hidden{nullptr, KDB_SPEC_DBMS, const_cast<char*>("db2b"), const_cast<char*>("")};
  EXPECT_EQ(table_in_driver("tdsls400", &hidden), 0);
  // "+" marks the driver that reads. In the second line db2x comes first, yet both lines agree on
  // db2a because the mark decides and not the position.
  tabledef("tdsls:100:db2a+&audit\ntdsls:200:db2x&db2a+\n");
  const kdb_spec* fixed = table_fixed_driver("tdsls400");
  ASSERT_NE(fixed, nullptr);
  EXPECT_STREQ(fixed->name, "db2a");
  EXPECT_EQ(table_fixed_driver("tccom000"), nullptr);

  char hosts[64];
  // Both ways of naming an audit host are in this line, "host!audit" and "audit:host"; the hosts
  // are returned in line order with a comma between them.
  tabledef("*:*:db2a&hosta!audit:hostb\n");
  ASSERT_EQ(get_audit_hosts("tdsls400", 0, hosts, sizeof hosts), 0) << log();
  EXPECT_STREQ(hosts, "hosta,hostb");
  tabledef("*:*:db2a:Y\n");
  ASSERT_EQ(get_audit_hosts("tdsls400", 0, hosts, sizeof hosts), 0);
  EXPECT_STREQ(hosts, "localhost");
  // A table that is found but not audited gives success and an empty text. That differs from a
  // table without a matching line, which fails with 505 at the end of this test.
  tabledef("*:*:db2a\n");
  ASSERT_EQ(get_audit_hosts("tdsls400", 0, hosts, sizeof hosts), 0);
  EXPECT_STREQ(hosts, "");
  tabledef("*:*:db2a:Y\n");
  // "localhost" has nine characters and needs ten bytes with its terminator. A buffer of nine is
  // refused with 215 instead of getting a cut name.
  EXPECT_EQ(get_audit_hosts("tdsls400", 0, hosts, 9), -1);
  EXPECT_EQ(kdb_errno, 215);
  tabledef("tccom:*:db2a\n");
  EXPECT_EQ(get_audit_hosts("tdsls400", 0, hosts, sizeof hosts), -1);
  EXPECT_EQ(kdb_errno, 505);
}

// With bit 32 of the debug word the driver choice is traced on standard
// error: the entries of a lookup with each alternative, then every driver
// specification made so far, newest first (another host's tabledef with
// "*remote*" as its arguments); the forced driver and the switch-off of
// auditing. Without the bit nothing is written.
TEST_F(Client, DriverChoiceTraces) {
  auto address = [](const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return std::string(text);
  };
  // The same calls run with the bit off and then on; the first round must leave standard error
  // empty.
  for (const int32_t level : {0, 32}) {
    al_set_debug_level(level);
    tabledef("tccom:*:hosttrace\n*:*:db2ta(x,'y,z')|db2tb+&audit\n");
    kdb_entry_list list;
    testing::internal::CaptureStderr();
    ASSERT_EQ(client_get_tabledef("tdsls400", 0, &list), 0);
    EXPECT_EQ(specify_server("db2drv"), 0);
    kdb_disable_audit();
    const std::string err = testing::internal::GetCapturedStderr();
    if (level == 0) {
      EXPECT_EQ(err, "");
      continue;
    }
    ASSERT_EQ(list.count, 2);
    const std::string a = address(list.entries[0].chain[0]), b = address(list.entries[0].chain[1]);
    // The number in brackets is the entry, so the two alternatives of the first entry share [0]
    // and the audit driver has [1]. Types are printed in octal; the "+" on db2tb adds 01000 to the
    // 020 of a plain driver. "tdsls400000" is the table followed by company 000.
    const std::string head = "Driver(s) for tdsls400000, total 2:\n"
                             "[0] dr_type 'db2ta' specs 'x\1y,z' (type 020 addr " + a + ")\n"
                             "[0] dr_type 'db2tb' specs '' (type 01020 addr " + b + ")\n"
                             "[1] dr_type 'audit' specs '' (type 010 addr " + address(list.entries[1].chain[0]) + ")\n"
                             "---------- start global server list -------------\n";
    EXPECT_EQ(err.substr(0, head.size()), head) << err;
    const std::string tail = "--------------- end server list -----------------\n"
                             "Specified server: db2drv\n"
                             "kdb_disable_audit: Auditing disabled\n";
    ASSERT_GE(err.size(), head.size() + tail.size()) << err;
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
    // What remains between head and tail is the list of specifications. It can hold ones made by
    // earlier tests of the same program, so the three of this test are searched for inside it and
    // the other lines are checked for their form alone.
    const std::string list_text = err.substr(head.size(), err.size() - head.size() - tail.size());
    // "\1" is turned into the byte 1 by the C++ string and so is no back reference for the
    // pattern; the asterisks of "*remote*" do need the escape. The newest specification comes
    // first, hence db2tb before db2ta.
    EXPECT_TRUE(std::regex_search(list_text, std::regex("(^|\n)server 'db2tb' specs '' server " + b +
                                                        " type 01020\nserver 'db2ta' specs 'x\1y,z' server " + a +
                                                        " type 020\nserver 'hosttrace' specs '\\*remote\\*' server "
                                                        "0x[0-9a-f]+ type 040\n")))
        << list_text;
    EXPECT_TRUE(std::regex_match(list_text, std::regex("(server '[^']*' specs '[^']*' server 0x[0-9a-f]+ type 0[0-7]+\n)+")))
        << list_text;
  }
  // The debug level belongs to the whole process and would make later tests write traces.
  al_set_debug_level(0);
}

// 2026-12-18, entries overwritten by the next lookup: the entry that reads a
// table stays what it was after lookups of other tables (the SQL engine
// keeps it and compares it later), and one chain is one record.
TEST_F(Client, ReadDriverEntriesOutliveLaterLookups) {
  tabledef("tdsls:*:db2a\ntccom:*:db2b|db2c\ntdpur:*:db2a\n");
  // The three pointers are taken first and examined afterwards, so a lookup that reused the
  // storage of the one before would show up in the checks.
  const kdb_entry* sales = read_driver_for_table("tdsls400", 0);
  const kdb_entry* common = read_driver_for_table("tccom000", 0);
  const kdb_entry* purchase = read_driver_for_table("tdpur401", 0);
  ASSERT_TRUE(sales && common && purchase);
  ASSERT_EQ(sales->count, 1);
  EXPECT_STREQ(sales->chain[0]->name, "db2a");
  ASSERT_EQ(common->count, 2);
  EXPECT_STREQ(common->chain[1]->name, "db2c");
  EXPECT_EQ(compare_single_spec(sales, common), 1);
  // The lines for tdsls and tdpur both name db2a alone, so the same record must come back: the
  // pointers are equal, not just the contents.
  EXPECT_EQ(purchase, sales);
  // A lookup without a matching line gives null and 505, and it too must leave the earlier entry
  // as it was.
  EXPECT_EQ(read_driver_for_table("tfgld001", 0), nullptr);
  EXPECT_EQ(kdb_errno, 505);
  EXPECT_STREQ(sales->chain[0]->name, "db2a");
}

TEST_F(Client, AKilledDriverEndsAPlainClientProgram) {
  // The client runs in a program of its own because it ends its process when it loses the driver,
  // which here would end the test run.
  ksetest::Child probe({ksetest::peer_path("kdb_probe"), "tdsls400"});
  const std::string attached = probe.read_line();
  ASSERT_EQ(attached.substr(0, 9), "attached ") << attached << probe.err();
  // "attached " has nine characters; the rest of the line is the path of the probe's log file and
  // may be empty.
  const std::string log_file = attached.substr(9);
  ASSERT_TRUE(probe.write_input("\n"));
  EXPECT_EQ(probe.read_line(), "info 9");
  // The driver program is the probe's child.
  const std::string pid = ksetest::shell_output("pgrep -P " + std::to_string(probe.pid()) + " dbdrv_prog | tr -d '\\n'");
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(kill(std::stoi(pid), SIGKILL), 0);
  // The second newline makes the probe go on after its driver is gone; it must end with status 1
  // instead of waiting for a reply.
  probe.write_input("\n");
  EXPECT_EQ(probe.wait(), 1);
  // The record goes to the log file, or to standard error without one.
  const std::string records = (log_file.empty() ? "" : ksetest::read_file(log_file)) + probe.err();
  EXPECT_NE(records.find("Log message called from kdb_client: #"), std::string::npos) << records;
  EXPECT_NE(records.find("keyword: server_death"), std::string::npos) << records;
  EXPECT_NE(records.find("Detected server disconnection"), std::string::npos) << records;
}

TEST_F(Client, RequestTraces) {
  ASSERT_EQ(kdb_logon("tester"), 0);
  KDB_DEBUG = 2;
  testing::internal::CaptureStderr();
  const int id = attach();
  char buffer[32];
  kdb_get_db_system_info(1, 9, buffer, sizeof buffer);
  kdb_stop_session(id);
  kdb_logoff();
  const std::string err = testing::internal::GetCapturedStderr();
  // Pointers change from run to run, so these texts stop at "0x" or at the word before a changing
  // part. The capture spans attach, one information request and the detaches, and the order of the
  // lines is not compared.
  for (const char* line : {"-> ATT_SERVER: server_id 1 name 'tester' type 16 fformat 2 SQL protocol 3\n",
                           "<- ATT_SERVER ok: id 0x", "-> ATT_SESSION trans_id 1 name 't1' on server 0x",
                           "<- ATT_SESSION ok s_id 1 on server 0x", "code 9 msglen 4",
                           "<- EXE_SYSTEM answer len 6 (info 9)\n", "-> DET_SESSION t_id 1 s_id 1 server 0x",
                           "<- DET_SESSION s_id 1 ok on server 0x", "-> DET_SERVER 0x"}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }
}

TEST_F(Client, RowPrinting) {
  dd_table* items = ddtable("tcibd001");
  ASSERT_NE(items, nullptr);
  std::vector<unsigned char> row(items->default_row, items->default_row + items->int_len);
  char text[4096];
  ASSERT_GT(row_to_text(items, row.data(), text, sizeof text), 0);
  // Every stored column gives one value (arrays one per element), in offset order.
  std::string expected;
  std::vector<const dd_column*> columns;
  for (int i = 0; i < items->ncolumns; ++i) {
    const dd_column& c = items->columns[i];
    if (c.type != DD_TYPE_C && !(c.flags & DD_COL_NOT_STORED)) columns.push_back(&c);
  }
  std::sort(columns.begin(), columns.end(), [](auto* a, auto* b) { return a->offset < b->offset; });
  size_t values = 0;
  // A depth of 0 marks a plain column, which still prints one value; an array prints as many as
  // its depth.
  for (const dd_column* c : columns) values += c->depth ? c->depth : 1;
  const std::string printed = text;
  size_t spaces = 0;
  bool quoted = false;
  for (char ch : printed) {
    // A value ends with one space, so counting spaces counts values. Text columns are printed in
    // quotes and may contain spaces themselves, so spaces between quotes are not counted.
    if (ch == '\'') quoted = !quoted;
    if (ch == ' ' && !quoted) ++spaces;
  }
  EXPECT_EQ(spaces, values) << printed;
  // The company slot holds 0xFFFF: printed as -1.
  EXPECT_EQ(printed.substr(printed.size() - 3), "-1 ") << printed;
  char small[8];
  // The result exceeds the seven characters that fit, which tells the caller that the text was
  // cut; the buffer still ends with its terminator.
  EXPECT_GT(row_to_text(items, row.data(), small, sizeof small), 7);
  EXPECT_EQ(std::strlen(small), 7u);
}

// A hand-made column list over one row: each type's value form, an array,
// a combined column printing its parts, and the bounded text forms.
TEST(RowPrinting, ColumnListValues) {
  dd_domain byte{}, small{}, real{}, dbl{}, text{}, date{}, lng{};
  byte.length = 1;
  small.length = 2;
  real.length = 4;
  dbl.length = 8;
  text.length = 4;
  date.length = 4;
  lng.length = 4;
  // The numbers after the two pointers are offset, size and depth. The columns lie packed without
  // gaps, at 0, 1, 3, 7, 15, 19 and 23, so nothing may rely on alignment when reading the row.
  dd_column c_byte{&byte, nullptr, 0, 1, 0, DD_TYPE_B, 0, "t.b"};
  dd_column c_small{&small, nullptr, 1, 2, 0, DD_TYPE_I, 0, "t.i"};
  dd_column c_real{&real, nullptr, 3, 4, 0, DD_TYPE_F, 0, "t.f"};
  dd_column c_dbl{&dbl, nullptr, 7, 8, 0, DD_TYPE_D, 0, "t.d"};
  dd_column c_text{&text, nullptr, 15, 4, 0, DD_TYPE_S, 0, "t.s"};
  dd_column c_date{&date, nullptr, 19, 4, 0, DD_TYPE_T, 0, "t.t"};
  // The size covers the whole array, 2 elements of 4 bytes, and ends the row at 23 + 8 = 31 bytes.
  dd_column c_arr{&lng, nullptr, 23, 8, 2, DD_TYPE_L, 0, "t.a"};
  dd_column* parts[] = {&c_byte, &c_small, nullptr};
  // A combined column has no domain and no bytes of its own: it spans the 1 + 2 bytes of its
  // parts, whose list must end with a null pointer.
  dd_column c_comb{nullptr, parts, 0, 3, 0, DD_TYPE_C, 0, "t.c"};
  std::vector<unsigned char> row(31);
  row[0] = 200;
  // Numbers lie in the row with the highest byte first, so FF FE is -2; the other order would give
  // -257.
  row[1] = 0xFF, row[2] = 0xFE;  // -2
  float_in(1.5, &row[3]);
  double_in(-2.25, &row[7]);
  std::memcpy(&row[15], "ab  ", 4);
  const int32_t leap_day = 738945;  // 2024-02-29 (Python date.toordinal)
  // Stores the day number with its highest byte first, by shifts of 24, 16, 8 and 0. It is printed
  // as month, day and year, 02292024.
  for (int i = 0; i < 4; ++i) row[19 + i] = static_cast<unsigned char>(leap_day >> (24 - 8 * i));
  const unsigned char second[8] = {0x80, 0, 0, 0, 0, 0, 0, 7};  // INT32_MIN, 7
  std::memcpy(&row[23], second, 8);

  dd_column* list[] = {&c_byte, &c_small, &c_real, &c_dbl, &c_text, &c_date, &c_arr, &c_comb, nullptr};
  // The last two values repeat the first two, because the combined column prints its parts from
  // the same bytes. The text value keeps its trailing blanks inside the quotes.
  const std::string expected = "200 -2 1.500000 -2.250000 'ab  ' 02292024 -2147483648 7 200 -2 ";
  char text_buf[256];
  EXPECT_EQ(row_from_column(list, row.data(), text_buf, sizeof text_buf), static_cast<int>(expected.size()));
  EXPECT_EQ(std::string(text_buf), expected);
  testing::internal::CaptureStderr();
  print_row_from_column(list, row.data(), "row:");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "row: " + expected + "\n");

  // One column at a time: the row pointer moves past the column, the text
  // pointer past what was written, never beyond the end given.
  const unsigned char* p = row.data() + 23;
  char* t = text_buf;
  print_one_col(&c_arr, &p, &t, text_buf + sizeof text_buf);
  EXPECT_EQ(p, row.data() + 31);
  EXPECT_EQ(std::string(text_buf, t), "-2147483648 7 ");
  char tiny[6];
  t = tiny;
  p = row.data() + 23;
  // With six bytes the output stops after five characters, in the middle of the first number. The
  // text pointer then stands on the terminator at tiny + 5, so a further call could not write past
  // the end.
  print_one_col(&c_arr, &p, &t, tiny + sizeof tiny);
  EXPECT_EQ(std::string(tiny), "-2147");
  EXPECT_EQ(t, tiny + 5);

  // All three calls append through the same text pointer: element 1 gives "7 ", index 2 of a
  // two-element array gives nothing, and a combined column gives the message in place of a value.
  t = text_buf;
  print_one_col_index(&c_arr, 1, row.data() + 23, &t, text_buf + sizeof text_buf);
  print_one_col_index(&c_arr, 2, row.data() + 23, &t, text_buf + sizeof text_buf);  // past the array: nothing
  print_one_col_index(&c_comb, 0, row.data(), &t, text_buf + sizeof text_buf);
  EXPECT_EQ(std::string(text_buf, t), "7 Combined & Array not allowed\n");
}

// Run-time changes through a command text (the shared-memory command
// handler's path): keys by their environment names, octal values, bit
// operators; only the keys marked changeable take a change.
TEST_F(Client, ResourcesFromACommandText) {
  ASSERT_EQ(kdb_logon("tester"), 0);
  testing::internal::CaptureStderr();
  // The text 10 is read as octal 8 and written back to the environment as "010", whose leading
  // zero keeps it octal when it is read again.
  EXPECT_EQ(dbc_update_resources("KDB_DEBUG=10"), 0);
  EXPECT_EQ(KDB_DEBUG, 8);
  EXPECT_STREQ(getenv("KDB_DEBUG"), "010");
  // "+" switches bits on and "-" switches bits off; they do not add or subtract. From 8, "+3"
  // gives 11 and "-1" then clears the lowest bit and leaves 10.
  EXPECT_EQ(dbc_update_resources("KDB_DEBUG+3"), 0);
  EXPECT_EQ(KDB_DEBUG, 8 | 3);
  EXPECT_EQ(dbc_update_resources("KDB_DEBUG-1"), 0);
  EXPECT_EQ(KDB_DEBUG, 8 | 2);
  // Neither key can be changed: the first is known but not marked changeable, the second does not
  // exist. The result is -1 and the schedule value stays at -1.
  EXPECT_EQ(dbc_update_resources("KDB_MAX_SERVER_SCHEDULE=7 NO_SUCH_KEY=1"), -1);
  EXPECT_EQ(dbc_resource_int("kdb_max_server_schedule"), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("---- KDB_DEBUG set to 010"), std::string::npos);
  EXPECT_EQ(dbc_set_resource_mutfun("no_such_key", [] { return 0; }), -1);
  EXPECT_EQ(kdb_errno, 215);
  // The variable and the environment entry outlast the test, so both are put back.
  KDB_DEBUG = 0;
  unsetenv("KDB_DEBUG");
  kdb_logoff();
}

TEST_F(Client, RequestsOnASession) {
  ASSERT_EQ(kdb_logon("tester"), 0);
  const int id = attach();
  ASSERT_GT(id, 0);
  kdb_trans* trans = kdb_get_trans_by_id(id);
  _kdb_server* server = trans->sessions->server;
  dbc::DbsRequest* r = kdb_request_block();
  // A read that finds no row leaves the caller's buffer as it was.
  unsigned char row[4] = {1, 2, 3, 4};
  r->type = EXE_ROW_CNTR;
  r->session = trans->sessions;
  std::snprintf(r->table, sizeof r->table, "tdsls400");
  r->compnr = 5;
  r->argument = 1;
  r->data = reinterpret_cast<const unsigned char*>("ab");
  r->length = 2;
  r->row = row;
  r->row_size = sizeof row;
  ASSERT_EQ(kdb_request(server), 0);
  EXPECT_EQ(r->row_length, 0);
  EXPECT_EQ(row[0], 1);
  // The fields are the session, the table name with its zero byte, company 5 in two bytes,
  // argument 1, the key length 2 and the key "ab".
  EXPECT_EQ(lines()[lines().size() - 2], "-> 0c 00000001 7464736c7334303000 0005 00000001 0002 6162");
  // A commit whose first audit value is -1 carries nothing more.
  r->type = EXE_DB_CNTR;
  r->code = 1;
  ASSERT_EQ(kdb_request(server), 0);
  EXPECT_EQ(lines().back(), "<- 00000000 ffffffff");
  EXPECT_EQ(trans->audit_entries, nullptr);
  // The next request is read in step.
  char info[16];
  EXPECT_EQ(kdb_get_db_system_info(1, 9, info, sizeof info), 0);
  EXPECT_STREQ(info, "info 9");
}

TEST_F(Client, PhysicalCompanyNumbers) {
  // In this line the physical company comes before the logical one: for tables starting with tdsls
  // company 100 becomes 200, and a company without a line, such as 7, stays as it is. A table name
  // that is null or too short gives 102; a company below 0 or above 999 gives 519.
  ksetest::write_file(inst_.path("lib/compnr" + std::string(get_release())), "tdsls:200:100\n");
  struct Case {
    const char* table;
    int compnr, result, error;
  } cases[] = {
      {"tdsls400", 100, 200, 0}, {"tdsls400", 7, 7, 0},  {"tdsls40", 100, -1, 102},
      {nullptr, 100, -1, 102},   {"tdsls400", -1, -1, 519}, {"tdsls400", 1000, -1, 519},
  };
  for (const Case& c : cases) {
    kdb_errno = 0;
    EXPECT_EQ(kdb_get_physical_compnr(c.table, c.compnr), c.result) << (c.table ? c.table : "null") << c.compnr;
    EXPECT_EQ(kdb_errno, c.error);
  }
}

TEST_F(Client, TheForcedDriverAndTheUserResourceFile) {
  tabledef("*:*:db2none\n");
  // The table definition names db2none, so an attach to db2drv proves that the kdb_driver key of
  // the user's file decides. The schedule limit of 1 shortens the wait for the driver detach used
  // at the end.
  ksetest::write_file(inst_.path("user_res"), "kdb_driver:db2drv\nkdb_max_server_schedule:1\n");
  setenv("USR_DBC_RES", inst_.path("user_res").c_str(), 1);
  ASSERT_EQ(kdb_logon("tester"), 0);
  unsetenv("USR_DBC_RES");
  const int id = attach();
  ASSERT_GT(id, 0) << log();
  EXPECT_STREQ(kdb_server_list()->current->name, "db2drv");
  ASSERT_EQ(kdb_stop_session(id), 0);
  EXPECT_EQ(kdb_schedule(), 0);
  EXPECT_EQ(kdb_schedule(), 0);  // the session ends; one round without one detaches
  EXPECT_EQ(kdb_get_nr_drivers(), 0);
}

// The packet handlers below are lambdas without captures, so they hand their data to the tests
// through this static text.
std::string& sql_packets() {
  static std::string text;
  return text;
}

TEST_F(Client, SqlPacketsGoToTheHandler) {
  ASSERT_EQ(kdb_logon("tester"), 0);
  const int id = attach();
  ASSERT_GT(id, 0);
  _kdb_server* server = kdb_get_trans_by_id(id)->sessions->server;
  sql_packets().clear();
  kdb_set_sql_packet_handler([](const unsigned char* data, int32_t length) {
    sql_packets().assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    return 0;
  });
  ASSERT_EQ(kdb_sql_commu_packets(server, reinterpret_cast<const unsigned char*>("packet"), 6), 0);
  EXPECT_EQ(sql_packets(), "packet");  // the fake driver echoes
  // The request carries the length 6 in four bytes and then the packet itself.
  EXPECT_EQ(lines()[lines().size() - 2], "-> 0a 00000006 " + ksetest::hex("packet", 6));
  // A handler that refuses the packets fails the request; the link stays.
  kdb_set_sql_packet_handler([](const unsigned char*, int32_t) { return -1; });
  // The reply has been read when the handler refuses it, so the request fails with 215 while the
  // link stays usable.
  EXPECT_EQ(kdb_sql_commu_packets(server, reinterpret_cast<const unsigned char*>("x"), 1), -1);
  EXPECT_EQ(kdb_errno, 215);
  EXPECT_EQ(server->dropped, 0);
  // The handler is kept outside the fixture and would still be called by later tests.
  kdb_set_sql_packet_handler(nullptr);
}

// A driver program that ends in the middle of its SQL reply: the client
// does not wait for the rest. Its link to a driver program is its lifeline,
// so it ends with status 1, its handler never seeing the cut reply.
TEST_F(Client, SqlReplyCutByTheDriverEndingEndsTheClient) {
  ASSERT_EQ(kdb_logon("tester"), 0);
  // A reply of 16 bytes of which the driver sends 2 before it ends.
  script("10 cut 00000010 0102\n");
  const int id = attach();
  ASSERT_GT(id, 0);
  _kdb_server* server = kdb_get_trans_by_id(id)->sessions->server;
  // The block runs in a child process and the exit codes tell the outcomes apart: 7 if the handler
  // was given the cut reply, 8 if the call returned to its caller, and 1 if the client ended
  // itself as it must.
  EXPECT_EXIT(
      {
        kdb_set_sql_packet_handler([](const unsigned char*, int32_t) -> int { std::_Exit(7); });
        kdb_sql_commu_packets(server, reinterpret_cast<const unsigned char*>("packet"), 6);
        std::_Exit(8);
      },
      ::testing::ExitedWithCode(1), "");
  // The driver writes the transcript from its own process, so the line may appear a little later
  // and is waited for.
  EXPECT_TRUE(ksetest::eventually([&] { return ksetest::read_file(transcript_).find("cut\n") != std::string::npos; }));
}

// With $DBDRV_SQLWIRE the fake driver hands its SQL messages to the
// statement-wire peer: the language level (the first request the engine
// sends a connection) is answered with nothing, a statement on a table the
// peer does not hold with its DiagRec.
TEST_F(Client, SqlMessagesReachTheStatementWirePeer) {
  // Set before the attach, since the driver takes its environment when it is started, and removed
  // right after it so that drivers of later tests start without it.
  setenv("DBDRV_SQLWIRE", (std::string(KSE_SOURCE_DIR) + "/test/peers/sqlwire/sqlwire.py").c_str(), 1);
  ASSERT_EQ(kdb_logon("tester"), 0);
  const int id = attach();
  unsetenv("DBDRV_SQLWIRE");
  ASSERT_GT(id, 0);
  _kdb_server* server = kdb_get_trans_by_id(id)->sessions->server;
  kdb_set_sql_packet_handler([](const unsigned char* data, int32_t length) {
    sql_packets().assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    return 0;
  });
  const unsigned char level[] = {0x03, 0x0B, 0x00, 0x00, 0x00, 0x07, 0x03, 0x00,
                                 0x07, 0x07, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00};
  // An empty reply has to be told apart from a handler that was not called. The text given here
  // can only turn empty if the handler ran with a length of 0.
  sql_packets() = "unchanged";
  ASSERT_EQ(kdb_sql_commu_packets(server, level, sizeof level), 0);
  EXPECT_EQ(sql_packets(), "");
  EXPECT_EQ(lines()[lines().size() - 2], "-> 0a 00000010 " + ksetest::hex(reinterpret_cast<const char*>(level), 16));
  // [1][bs4 1][11] [308][memory "t"][bs2 100][1003][1000], framed.
  const unsigned char prepare[] = {0x03, 0x1b, 0x00, 0x00, 0x00, 0x07, 0x01, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00,
                                   0x07, 0x0b, 0x00, 0x07, 0x34, 0x01, 0x06, 0x01, 0x00, 0x74, 0x02, 0x64, 0x00,
                                   0x07, 0xeb, 0x03, 0x07, 0xe8, 0x03};
  ASSERT_EQ(kdb_sql_commu_packets(server, prepare, sizeof prepare), 0);
  // Ensures the eight bytes that the next check cuts from; the expected text there has its length
  // given because it ends in a zero byte.
  ASSERT_GE(sql_packets().size(), 8u);
  EXPECT_EQ(sql_packets().substr(5, 3), std::string("\x07\x1d\x00", 3)) << "a DiagRec";
  // 42S02 is the standard SQLSTATE for a table that was not found.
  EXPECT_NE(sql_packets().find("42S02"), std::string::npos);
  kdb_set_sql_packet_handler(nullptr);
}

// The SQL engine's end handlers run before the detach requests, so what
// they send (its statements' Destroy packets) reaches the driver first.
TEST_F(Client, SqlEndHandlersSendBeforeTheDetachRequests) {
  ASSERT_EQ(kdb_logon("tester"), 0);
  ASSERT_GT(attach(), 0);
  // The first handler runs for a session and sends "S", the second for a server and sends "D".
  // Both use the normal packet call, so the link must still be open when they run.
  kdb_set_sql_end_handlers(
      [](_kdb_session* session) {
        return kdb_sql_commu_packets(kdb_sql_session_server(session), reinterpret_cast<const unsigned char*>("S"), 1);
      },
      [](_kdb_server* server) {
        return kdb_sql_commu_packets(server, reinterpret_cast<const unsigned char*>("D"), 1);
      });
  // Remembers the length of the transcript so that the requests of the attach are left out of the
  // comparison.
  const size_t before = lines().size();
  ASSERT_EQ(kdb_logoff(), 0);
  kdb_set_sql_end_handlers(nullptr, nullptr);
  std::vector<std::string> sent;
  // Keeps the requests alone and cuts them to the arrow and the type, five characters such as "->
  // 0a".
  for (size_t k = before; k < lines().size(); ++k)
    if (lines()[k].substr(0, 2) == "->") sent.push_back(lines()[k].substr(0, 5));
  // The packet of the session handler precedes the session detach 03, and the packet of the server
  // handler comes between that and the driver detach 01.
  const std::vector<std::string> expected = {"-> 0a", "-> 03", "-> 0a", "-> 01"};
  EXPECT_EQ(sent, expected) << ksetest::read_file(transcript_);
}

}  // namespace
