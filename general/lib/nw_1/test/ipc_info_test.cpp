// Server table "lib/ipc_info", remote server names, the user's remote
// information file, and the command-line helpers of connections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "general/lib/al_1/crypt/al_scramble.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/test/nw_test_util.h"

namespace {

using nwtest::root;
using nwtest::server_table;

// Outcome of one get_server_info call, with whatever the call wrote to stderr. info starts
// uninitialised, so its fields mean something only after a result of 0.
struct Lookup {
  int result;
  IpcServerInfo info;
  std::string log;
};

// in_process is handed straight to get_server_info and defaults to 1, which lets a shared library
// line (D) be chosen. With 0 such lines are passed over, as the shared library test below relies
// on.
Lookup lookup(const char* name, int in_process = 1) {
  // The capture must end before the function returns: gtest allows one stderr capture at a time,
  // and several tests call this repeatedly.
  Lookup l;
  ::testing::internal::CaptureStderr();
  l.result = get_server_info(name, &l.info, in_process);
  l.log = ::testing::internal::GetCapturedStderr();
  return l;
}

class ServerTable : public ::testing::Test {
 protected:
  void SetUp() override { root(); }
};

// A line is either tag, type, path or tag, three more fields, type, path. The type letter is taken
// in either case ("s" gives a socket), while the tag is not, so "drv" and "DRV" are two servers.
// The drv line also carries leading blanks and a carriage return, neither of which may end up in
// the name or the path.
TEST_F(ServerTable, ThreeAndSixFieldLinesGiveKindAndExpandedPath) {
  server_table(
      "# comment line\n"
      "\n"
      "   drv  P  ${KSE}/bin/drv${KSE_BIN}/x\r\n"
      "sock a b c s /opt/sock\n"
      "DRV M /upper\n");
  Lookup l = lookup("drv");
  ASSERT_EQ(l.result, 0) << l.log;
  EXPECT_EQ(l.info.flags, IPC_LOCAL | IPC_PIPE);
  // ${KSE} becomes the test's root folder, and ${KSE_BIN} is replaced even in the middle of a
  // path, with no slash added around it.
  EXPECT_EQ(std::string(l.info.path), root() + "/bin/drv" + std::getenv("KSE_BIN") + "/x");
  EXPECT_STREQ(l.info.name, "drv");
  EXPECT_STREQ(l.info.host, "");

  l = lookup("sock");
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.info.flags, IPC_LOCAL | IPC_SOCKET);
  EXPECT_STREQ(l.info.path, "/opt/sock");

  l = lookup("DRV");  // names compare with case
  ASSERT_EQ(l.result, 0);
  EXPECT_STREQ(l.info.path, "/upper");
}

TEST_F(ServerTable, UnsetKseBinExpandsToNothing) {
  // Copied into a string because the pointer from getenv need not survive unsetenv. KSE_BIN has to
  // be set when the test begins, since a string cannot be built from null.
  std::string saved = std::getenv("KSE_BIN");
  unsetenv("KSE_BIN");
  server_table("srv P ${KSE_BIN}/srv${KSE_BIN}\n");
  Lookup l = lookup("srv");
  // Restored before the first assertion, so that a failing ASSERT, which leaves the test at once,
  // does not leave KSE_BIN unset for later tests.
  setenv("KSE_BIN", saved.c_str(), 1);
  ASSERT_EQ(l.result, 0);
  EXPECT_STREQ(l.info.path, "/srv");
}

// A path that needs KSE_BIN says so in the log while KSE_BIN is unset or
// empty: the expanded path alone names no folder the user would recognise.
TEST_F(ServerTable, PathWithoutKseBinSaysToSetIt) {
  const std::string saved = std::getenv("KSE_BIN");
  // The table is set once for all four cases while KSE_BIN changes between them, so the path has
  // to be expanded at lookup time and not when the table is read.
  server_table("srv P ${KSE_BIN}/srv\nfix P /opt/fix\n");
  struct Case {
    const char* server;
    const char* kse_bin;  // null: unset
    const char* path;
    bool told;
  } cases[] = {
      {"srv", nullptr, "/srv", true},
      {"srv", "", "/srv", true},
      {"srv", "/opt/bin", "/opt/bin/srv", false},
      {"fix", nullptr, "/opt/fix", false},
  };
  for (const Case& c : cases) {
    if (c.kse_bin)
      setenv("KSE_BIN", c.kse_bin, 1);
    else
      unsetenv("KSE_BIN");
    Lookup l = lookup(c.server);
    ASSERT_EQ(l.result, 0) << c.server;
    EXPECT_STREQ(l.info.path, c.path);
    const std::string told =
        "line 1, tag \"srv\" - the program path ${KSE_BIN}/srv needs KSE_BIN, which is not set: "
        "set KSE_BIN to the folder of the installation's programs";
    // Checks both directions: the hint must appear when the path uses KSE_BIN and the variable is
    // unset or empty, and must stay away otherwise. The "fix" case has KSE_BIN unset too, but its
    // path does not use it.
    EXPECT_EQ(l.log.find(told) != std::string::npos, c.told)
        << c.server << " KSE_BIN=" << (c.kse_bin ? c.kse_bin : "(unset)") << "\n"
        << l.log;
  }
  setenv("KSE_BIN", saved.c_str(), 1);
}

TEST_F(ServerTable, BadLinesAreReportedAndTheScanGoesOn) {
  // Only three or six fields are accepted. The first line has two and the next two have five each,
  // wherever the type letter stands, so the fourth line is the one that serves.
  server_table(
      "srv P\n"
      "srv a b P /four\n"
      "srv a b c P\n"
      "srv P /good\n");
  Lookup l = lookup("srv");
  ASSERT_EQ(l.result, 0);
  EXPECT_STREQ(l.info.path, "/good");
  // Line numbers in the messages count from 1.
  const std::string prefix = "File " + root() + "/lib/ipc_info, line ";
  EXPECT_NE(l.log.find(prefix + "1, tag \"srv\" - Unexpected number of entries (2)."), std::string::npos) << l.log;
  EXPECT_NE(l.log.find(prefix + "2, tag \"srv\" - Unexpected number of entries (5)."), std::string::npos);
  EXPECT_NE(l.log.find(prefix + "3, tag \"srv\" - Unexpected number of entries (5)."), std::string::npos);
}

// The order of the lookups matters. The first, with in_process 0, must not use up the one library
// allowed; the second takes it for db1; only then does db2 find it taken and go on to its own P
// line.
TEST_F(ServerTable, OnlyOneSharedLibraryPerProcessThenThePipeLineServes) {
  server_table(
      "db1 D /lib/db1.so\n"
      "db1 P /bin/db1\n"
      "db2 d /lib/db2.so\n"
      "db2 P /bin/db2\n");
  // Looked up for another purpose: the library line is skipped silently.
  Lookup l = lookup("db1", 0);
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.info.flags, IPC_LOCAL | IPC_PIPE);
  EXPECT_EQ(l.log, "");

  l = lookup("db1");
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.info.flags, IPC_LOCAL | IPC_DIRECT);

  // The type "d" counts as a library just like "D". This lookup still succeeds, but unlike the
  // skipped line of the first lookup the fallback is announced with a warning.
  l = lookup("db2");
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.info.flags, IPC_LOCAL | IPC_PIPE);
  EXPECT_STREQ(l.info.path, "/bin/db2");
  EXPECT_NE(l.log.find("Warning: Attempt to start more than one shared library: db2"), std::string::npos);
  EXPECT_NE(
      l.log.find("Trying to fallback to standalone driver with same logical name (see " + root() + "/lib/ipc_info)"),
      std::string::npos);
}

TEST_F(ServerTable, FailuresAreLoggedAndReturnMinusOne) {
  struct Case {
    const char* table;
    const char* name;
    const char* message;
  } cases[] = {
      {"srv X /bin/srv\n", "srv", "Unknown protocol 'X'."},
      {"other P /bin/other\n", "srv", "Server 'srv' not listed in ipc_info file."},
      {"srv D /lib/srv.so\n", "srv", "Server 'srv' not listed in ipc_info file."},  // library not allowed here
  };
  for (const Case& c : cases) {
    server_table(c.table);
    // in_process is 0 here, so in the third case the only line for srv is skipped and the server
    // is reported as not listed, with no separate message about libraries.
    Lookup l = lookup(c.name, 0);
    EXPECT_EQ(l.result, -1) << c.table;
    EXPECT_NE(l.log.find(c.message), std::string::npos) << l.log;
  }
  // With its slash the path has 201 characters, more than is accepted. The lookup has to fail
  // instead of returning a shortened path.
  std::string long_path(200, 'p');
  server_table("srv P /" + long_path + "\n");
  EXPECT_EQ(lookup("srv").result, -1);
}

TEST_F(ServerTable, MissingTableIsAnError) {
  server_table("");
  // The file is removed after server_table has written it, so the lookup meets a missing file and
  // not an empty one. Error 2 is ENOENT.
  std::remove((root() + "/lib/ipc_info").c_str());
  Lookup l = lookup("srv");
  EXPECT_EQ(l.result, -1);
  EXPECT_NE(l.log.find("Error 2: cannot open ipc_info"), std::string::npos) << l.log;
}

TEST_F(ServerTable, TableIsReadOncePerProcess) {
  server_table("srv P /first\n");
  ASSERT_EQ(lookup("srv").result, 0);
  // write_file changes just the file, so the lookup still answers from the text already read.
  // Tests that need a new table in the same process go through server_table, whose text the next
  // lookup does see.
  nwtest::write_file(root() + "/lib/ipc_info", "srv P /second\n");
  Lookup l = lookup("srv");
  EXPECT_STREQ(l.info.path, "/first");
}

// A name of the form host!server is resolved from the name alone. The table is deleted first, so a
// lookup that tried to open it would fail as in the test above.
TEST_F(ServerTable, RemoteNamesNeverReadTheTable) {
  server_table("");
  std::remove((root() + "/lib/ipc_info").c_str());
  Lookup l = lookup("far.example!fs62");
  ASSERT_EQ(l.result, 0) << l.log;
  EXPECT_EQ(l.info.flags, IPC_REMOTE | IPC_SOCKET);
  EXPECT_STREQ(l.info.host, "far.example");
  EXPECT_STREQ(l.info.name, "fs62");
  EXPECT_STREQ(l.info.path, "");
  EXPECT_STREQ(l.info.user, "");

  // Inline credentials: the scrambled text may hold '@', '!' and ':'.
  const std::string scrambled = "A!@:bcdefghijklmnopqrstuvwxyz0123";
  // The password field is taken by length, not by searching for a delimiter: 32 characters, then
  // one separator character that is dropped. Here the final "3" is the separator and the root
  // begins right after it, so the "!", "@" and ":" inside the text do not split the name.
  ASSERT_EQ(scrambled.size(), 33u);  // 32 characters and the separator
  l = lookup((":joe:" + scrambled + "/opt/kse@far!srv").c_str());
  ASSERT_EQ(l.result, 0) << l.log;
  EXPECT_EQ(l.info.flags, 0x220);
  EXPECT_STREQ(l.info.user, "joe");
  EXPECT_STREQ(l.info.root, "/opt/kse");
  EXPECT_STREQ(l.info.host, "far");
  EXPECT_STREQ(l.info.name, "srv");

  // "short" cannot fill the 32 characters, so the name is refused. The next line fails on a server
  // name of 200 characters.
  EXPECT_EQ(lookup(":joe:short@far!srv").result, -1);
  EXPECT_EQ(lookup(("far!" + std::string(200, 's')).c_str()).result, -1);
}

// A name with inline credentials that is refused is logged with its
// password field masked: the scrambled text is as good as the password.
TEST_F(ServerTable, RefusedNamesWithInlineCredentialsAreLoggedMasked) {
  server_table("srv P /bin/srv\n");
  const std::string scrambled = "Qx7pLm2Zr9Tb4Vn8Wc1Yd6Fh3Jk5Gs0A";
  ASSERT_EQ(scrambled.size(), 32u);
  // Long enough to overflow the root field, so that the refusal happens after the credentials have
  // been parsed and the log still has to mask them.
  const std::string long_root(300, 'r');
  // The mask is eight asterisks whatever the length, and it covers the separator too: the "-"
  // before /opt/kse is gone from the first message. In the fourth case only 20 characters precede
  // "@far!srv", 28 in all and fewer than 32, so the whole rest of the name is masked.
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      // No server behind the host: looked up as a local name.
      {":joe:" + scrambled + "-/opt/kse@far", "Server ':joe:********/opt/kse@far' not listed in ipc_info file."},
      {":joe:" + scrambled, "Server ':joe:********' not listed in ipc_info file."},
      {":" + scrambled, "Server ':********' not listed in ipc_info file."},
      {":joe:" + scrambled.substr(0, 20) + "@far!srv", "Server name ':joe:********': bad inline credentials"},
      {":joe:" + scrambled + "-" + long_root + "@far!srv",
       "Server name ':joe:********" + long_root + "@far!srv': field too long"},
  };
  for (const Case& c : cases) {
    Lookup l = lookup(c.name.c_str());
    EXPECT_EQ(l.result, -1) << c.name;
    EXPECT_NE(l.log.find(c.message), std::string::npos) << l.log;
    // Searches for the first 20 characters only, because the fourth case contains no more than
    // these. This also catches a password that leaks in part.
    EXPECT_EQ(l.log.find(scrambled.substr(0, 20)), std::string::npos) << l.log;
  }
}

// The user's remote information file.

class RemoteInfo : public ::testing::Test {
 protected:
  std::string file() { return root() + "/lib/user/rtester"; }
  // Replaces the file and gives it a modification time not used before in this process, so that a
  // reader comparing times notices each rewrite.
  void write(const std::string& text) {
    nwtest::write_file(file(), text);
    // A new modification time even within the same clock tick.
    struct timespec times[2] = {{0, UTIME_NOW}, {0, ++stamp_}};
    // The second entry is the modification time: stamp_ nanoseconds after the epoch, 1 for the
    // first write, 2 for the next. The access time is simply the current time.
    utimensat(AT_FDCWD, file().c_str(), times, 0);
  }
  struct Result {
    int result;
    RemoteHostInfo info;
    std::string log;
  };
  // Counterpart of lookup() for the remote information file; here too info is uninitialised until
  // the call succeeds.
  Result get(const char* host) {
    Result r;
    ::testing::internal::CaptureStderr();
    r.result = ipc_remote_info(&r.info, host);
    r.log = ::testing::internal::GetCapturedStderr();
    return r;
  }
  // Static because gtest builds a new fixture object for each test; a counter per object would
  // start again and repeat modification times.
  static inline long stamp_ = 0;
};

// Has the length of a scrambled password, which is what makes a field count as one. The tests that
// use it do not look at the decoded password.
const std::string k32(32, 'Q');

// The number of fields decides their meaning: two are host and root, three add a password, four
// put a domain or account before it, six give user, password and two options. The root may be
// preceded by a protocol, with an optional port, and "!".
TEST_F(RemoteInfo, FieldCountsFillTheEntry) {
  write(
      "# hosts\n"
      "sspi SSPI!/kse/sspi\n"
      "plain /kse/plain " +
      k32 +
      "\n"
      "dom KELO:2000!/kse/dom CORP " +
      k32 +
      "\n"
      "dom2 /kse/dom2 CORP\\admin " +
      k32 +
      "\n"
      "six UNILOG!/kse/six other " +
      k32 +
      " YES no\n"
      "same /kse/same tester " +
      k32 + " yes yes\n");
  Result r = get("SSPI");  // hosts compare without case
  ASSERT_EQ(r.result, 0) << r.log;
  // The entry keeps the host as the file spells it, not as the caller asked for it.
  EXPECT_STREQ(r.info.host, "sspi");
  EXPECT_EQ(r.info.protocol, 2);
  EXPECT_STREQ(r.info.root, "/kse/sspi");
  EXPECT_STREQ(r.info.user, "tester");

  r = get("plain");
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.info.protocol, 0);
  EXPECT_STREQ(r.info.root, "/kse/plain");
  EXPECT_STREQ(r.info.account, "");

  r = get("dom");
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.info.protocol, 1);
  EXPECT_STREQ(r.info.port, "2000");
  EXPECT_STREQ(r.info.root, "/kse/dom");
  // A domain without a backslash is joined with the current user, so CORP becomes CORP\tester. In
  // the next entry CORP\admin already names an account and stays as it is.
  EXPECT_STREQ(r.info.account, "CORP\\tester");

  r = get("dom2");
  ASSERT_EQ(r.result, 0);
  EXPECT_STREQ(r.info.account, "CORP\\admin");

  r = get("six");
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.info.protocol, 3);
  EXPECT_STREQ(r.info.user, "other");
  // YES and no are read without regard to case and become 1 and 0.
  EXPECT_EQ(r.info.option1, 1);
  EXPECT_EQ(r.info.option2, 0);

  r = get("same");  // the options count only for another user
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.info.option1, 0);
  EXPECT_EQ(r.info.option2, 0);
}

// Stored passwords are scrambled by the base library's scrambler and come
// back whole, in each line form that carries one.
TEST_F(RemoteInfo, ScrambledPasswordsAreDescrambled) {
  struct Case {
    const char* password;
    int seed;
  } cases[] = {{"secret", 0}, {"pa ss\\word", 17}, {"x", 90}, {"0123456789abcdefghij", 45}};
  for (const Case& c : cases) {
    // Room for 32 characters and the terminating null. The scrambled text has this length for a
    // password of one character as well as for one of twenty.
    char scrambled[33];
    ASSERT_EQ(kelo_encrypt_seeded(c.password, scrambled, c.seed), 0) << c.password;
    ASSERT_EQ(std::string(scrambled).size(), 32u);
    for (const std::string& form :
         {std::string("h /kse "), std::string("h /kse CORP "), std::string("h /kse someone ")}) {
      // The "someone" form needs two options after the password to reach six fields. Without them
      // it would have four, and "someone" would be read as a domain.
      write(form + scrambled + (form.find("someone") != std::string::npos ? " yes no" : "") + "\n");
      Result r = get("h");
      ASSERT_EQ(r.result, 0) << form << r.log;
      EXPECT_STREQ(r.info.password, c.password) << form;
    }
  }
}

TEST_F(RemoteInfo, UnifiedLogonBecomesIntegratedLoginOnPort512) {
  // The word stands where the password would be. It selects the same protocol number as the SSPI!
  // prefix and must not be kept as a password, which therefore comes back empty.
  for (const char* word : {"np", "NP", "*"}) {
    write(std::string("h /kse ") + word + "\n");
    Result r = get("h");
    ASSERT_EQ(r.result, 0) << word;
    EXPECT_EQ(r.info.protocol, 2);
    EXPECT_STREQ(r.info.port, "512");
    EXPECT_STREQ(r.info.password, "");
    EXPECT_NE(r.log.find("The used protocol is Unified Logon. This protocol is obsolete"), std::string::npos);
  }
}

TEST_F(RemoteInfo, RefusedLinesAreLoggedAndLaterLinesServe) {
  write("h /kse/a " + std::string(31, 'Q') +
        "\n"
        "h /kse/b\n"
        "h /kse/c x y z\n"
        "h /kse/d " +
        k32 + "\n");
  Result r = get("h");
  ASSERT_EQ(r.result, 0);
  EXPECT_STREQ(r.info.root, "/kse/d");
  EXPECT_NE(r.log.find("File " + file() + ", line 1: Unexpected protocol '" + std::string(31, 'Q') + "'."),
            std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find("File " + file() + ", line 2, tag \"h\" - Unexpected number of entries (2)."),
            std::string::npos);
  EXPECT_NE(r.log.find("line 3, tag \"h\" - Unexpected number of entries (5)."), std::string::npos);

  r = get("nowhere");
  EXPECT_EQ(r.result, -1);
  EXPECT_NE(r.log.find("Host 'nowhere' not listed (or error in format line) in " + root() + "/lib/user/rtester file."),
            std::string::npos);
}

// Unlike the server table, this file is looked at again after a change within one process. Once it
// is empty or gone, the entry read earlier must not be served any more.
TEST_F(RemoteInfo, EditsAreSeenAndAnEmptyFileIsRefused) {
  write("h /kse/old " + k32 + "\n");
  ASSERT_EQ(get("h").result, 0);
  write("h /kse/new " + k32 + "\n");
  Result r = get("h");
  ASSERT_EQ(r.result, 0);
  EXPECT_STREQ(r.info.root, "/kse/new");
  write("");
  r = get("h");
  EXPECT_EQ(r.result, -1);
  EXPECT_NE(r.log.find("Error: nothing in '" + file() + "'."), std::string::npos);
  std::remove(file().c_str());
  r = get("h");
  EXPECT_EQ(r.result, -1);
  // The failure is reported from stat, which comes before the file is opened; error 2 is ENOENT.
  EXPECT_NE(r.log.find("Error 2: cannot stat '" + file() + "'."), std::string::npos);
}

// read_info_line copies one line into the buffer and returns where the next one starts, so the
// calls are chained through p.
TEST(InfoLines, LeadingBlanksSkippedCarriageReturnDroppedLongLinesCut) {
  std::string text = "  \tfirst\r\nsecond\n" + std::string(600, 'x') + "\nlast";
  char line[512];
  const char* p = read_info_line(text.c_str(), line);
  EXPECT_STREQ(line, "first");
  p = read_info_line(p, line);
  EXPECT_STREQ(line, "second");
  p = read_info_line(p, line);
  // 511 characters and the null fill the buffer of 512. The other 89 of the 600 are skipped, since
  // the next call returns "last" and not the remainder.
  EXPECT_EQ(std::string(line), std::string(511, 'x'));
  p = read_info_line(p, line);
  EXPECT_STREQ(line, "last");
  // A last line without a newline leaves the pointer on the terminating null, where a caller's
  // loop can stop.
  EXPECT_EQ(*p, '\0');
}

// The third argument decides: it must be wholly numeric and a known transport value, and enough
// arguments must follow for four to be dropped. Otherwise nothing is dropped.
TEST(StripIpcDigits, DropsTheFourConnectionArgumentsOfPipeAndSocketServers) {
  struct Case {
    std::vector<const char*> args;
    int dropped;
  } cases[] = {
      {{"srv", "123", "321", "4", "0", "-x"}, 4},       // pipe
      {{"srv", "123", "289", "127.0.0.1", "4000"}, 4},  // socket
      {{"srv", "123", "4096", "4", "0"}, 0},            // not a transport value
      {{"srv", "123"}, 0},                              // too few
      {{"srv", "123", "64"}, 0},                        // the vector would be overrun
      {{"srv", "123", "64x", "4", "0"}, 0},             // not a number
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    // The closing null mirrors the argv of main and is not included in the count passed below.
    argv.push_back(nullptr);
    // Both start at -1, so the checks also show that the function sets them when it drops nothing.
    int count = -1, dropped = -1;
    char** out = strip_ipc_digits(static_cast<int>(c.args.size()), argv.data(), &count, &dropped);
    EXPECT_EQ(dropped, c.dropped) << c.args[2];
    EXPECT_EQ(count, static_cast<int>(c.args.size()) - c.dropped);
    // No new vector is made: the result points into the same array. For the pipe case, 6 arguments
    // less 4 leave a count of 2, starting at argv + 4.
    EXPECT_EQ(out, argv.data() + c.dropped);
  }
}

TEST(IpcControl, NonConnectionStreamsAreRefused) {
  // All fields but the handle are zero, so nothing marks the stream as a connection. Each call has
  // to notice this and return -1, and ipc_fileno has to do so for a null stream as well.
  AlStream file_stream{};
  file_stream.handle = 3;
  EXPECT_EQ(ipc_control(&file_stream, 1, nullptr), -1);
  EXPECT_EQ(ipc_control(&file_stream, 99, nullptr), -1);
  EXPECT_EQ(IpcSetOnTermination(&file_stream, nullptr, nullptr), -1);
  EXPECT_EQ(ipc_client_pid(&file_stream), -1);
  EXPECT_EQ(ipc_fileno(nullptr), -1);
}

}  // namespace
