// The maintenance driver on a module of the tests: the usage text, option
// errors and the required arguments of every request kind, each operation's
// users- and groups-file lines against fixtures, files left identical after
// every failure, the edit lock, batch files, the DBA log and passwords kept
// out of the command line and the log.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dba/dba_comm.h"
#include "db/lib/qdb/qdb_info.h"
#include "general/lib/al_1/crypt/al_decrypt.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "test/support/kse_test.h"

namespace {

// ---- the module of the tests

struct FakeModule {
  std::string files;         // folder of the users and groups files
  // Zero is success. Any other value makes op() copy error_number and message into the request,
  // and the driver turns the value into the second column of the result line: the failure table
  // expects 1 to give -1 and 3 to give -2.
  int result = 0;            // every account operation's result
  int logon_result = 0;
  // Copied only when an operation fails. It then shows up as the third column, so 42 gives
  // "bob\t-1\t42\t...", while requests the driver refuses itself show -1 there.
  int error_number = 0;
  std::string message;
  // Filled in call order, with the bare words "logon" and "logoff" around the operations. Only
  // SetUp() or an explicit clear() empties it; run() does not, so the entries of several runs pile
  // up and an index such as calls[1] belongs to the first run since the last reset.
  std::vector<std::string> calls;  // "<operation> <fields>"
} g_module;

// Flattens a request into one comparable string. Empty fields keep their bar, so positions stay
// fixed: "bob|bob1|grp|bobpw|grppw||||" has no administrator, administrator password, current
// password or switches, and a forced request ends in "F". Adding a field here changes the expected
// call strings throughout the tests.
std::string fields(const DbaRequest* r) {
  return r->user + "|" + r->dbms_user + "|" + r->group + "|" + r->user_password + "|" + r->group_password + "|" +
         r->admin + "|" + r->admin_password + "|" + r->current_password + "|" +
         ((r->switches & DBA_FORCE) ? "F" : "") + ((r->switches & DBA_DBMS_ONLY) ? "n" : "");
}

// Shared body of the six account operations and the password check. The call is recorded before
// the result is looked at, so a failing operation still leaves its trace in the list.
int op(DbaRequest* r, const char* name) {
  g_module.calls.push_back(std::string(name) + " " + fields(r));
  if (g_module.result != 0) {
    r->error_number = g_module.error_number;
    r->module_message = g_module.message;
  }
  return g_module.result;
}

// Handed to dba_main() as the module's start-up hook: it points the request at the fixture files
// and installs the callbacks. The lambdas capture nothing and read g_module when they are called,
// so a test may set results at any time before run(), but g_module.files must be set before the
// driver calls this.
void module_init(DbaRequest* r) {
  r->info.users_path = g_module.files + "/db2_users";
  r->info.groups_path = g_module.files + "/db2_groups";
  r->module.logon = [](DbaRequest* q) {
    g_module.calls.push_back("logon");
    if (g_module.logon_result) q->module_message = "no server";
    return g_module.logon_result;
  };
  r->module.logoff = [](DbaRequest*) {
    g_module.calls.push_back("logoff");
    return 0;
  };
  r->module.add_user = [](DbaRequest* q) { return op(q, "add_user"); };
  r->module.drop_user = [](DbaRequest* q) { return op(q, "drop_user"); };
  r->module.change_user_password = [](DbaRequest* q) { return op(q, "change_user_password"); };
  r->module.add_group = [](DbaRequest* q) { return op(q, "add_group"); };
  r->module.drop_group = [](DbaRequest* q) { return op(q, "drop_group"); };
  r->module.change_group_password = [](DbaRequest* q) { return op(q, "change_group_password"); };
  r->module.check_password = [](DbaRequest* q) { return op(q, "check_password"); };
}

// Gives the scrambled form of a password as the files and batch lines hold it. The buffer is
// zeroed and longer than the 32 characters, so the text is terminated. EXPECT is used because
// gtest's ASSERT macros can't be used in a function that returns a value.
std::string stored(const char* password, int seed) {
  char out[40] = {0};
  EXPECT_EQ(kelo_encrypt_seeded(password, out, seed), 0);
  return out;
}

// A users- or groups-file text with every stored password (32 characters,
// any of which may be a colon) shown as "<password>" descrambled: users
// lines have it after two fields, groups lines after one.
std::string clear_passwords(const std::string& text) {
  std::string out;
  size_t pos = 0;
  // The kind of file is told from its heading alone, so a users text must begin with "# users".
  // With any other start the password would be looked for after the first colon.
  bool users = text.rfind("# users", 0) == 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline is still handled, and gets one in the result, so this text
    // can't show whether the file ended in a newline.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t at = line.find(':');
    if (users && at != std::string::npos) at = line.find(':', at + 1);
    // The line must hold the colon at index at plus 32 characters. For "anna:anna1:" at is 10, the
    // password fills 11 to 42 and ":grp" starts at 43, so at least 43 characters are needed.
    // Comments and shorter lines pass through unchanged. Counting characters instead of searching
    // for the next colon matters because the scrambled text may contain one.
    if (!line.empty() && line[0] != '#' && at != std::string::npos && line.size() >= at + 33) {
      char clear[40] = {0};
      descramble_info_text(line.substr(at + 1, 32).c_str(), clear);
      line = line.substr(0, at + 1) + "<" + clear + ">" + line.substr(at + 33);
    }
    out += line + "\n";
  }
  return out;
}

struct Outcome {
  int rc = 0;
  std::string out;  // the result lines
};

class Dba : public ::testing::Test {
 protected:
  ksetest::TempDir dir;
  std::string users, groups, output;

  // Also called directly inside the table-driven tests to restore the starting state between
  // cases. The folder stays the same; the module state and both files are written anew. Group
  // "grp" has two members and "empty" has none, which the group-drop cases depend on.
  void SetUp() override {
    // Must come before the folder is set, since this assignment clears every field of the module
    // state.
    g_module = FakeModule{};
    g_module.files = dir.path();
    users = dir.file("db2_users");
    groups = dir.file("db2_groups");
    output = dir.file("out");
    write_files(
        "# users\n"
        "kelo:kelo:" + stored("kelopw", 3) + ":grp\n"
        "anna:anna1:" + stored("annapw", 4) + ":grp\n",
        "# groups\n"
        "grp:" + stored("grppw", 5) + "\n"
        "empty:" + stored("emptypw", 6) + "\n");
    // dba_main() runs inside the test process and would see a log setting inherited from the
    // caller's environment. The log test sets both variables itself.
    unsetenv("DBALOG");
    unsetenv("DBALOG_NAME");
  }

  // ASSERT only returns from this function. If a write fails the test is marked as failed, but the
  // caller goes on.
  void write_files(const std::string& u, const std::string& g) {
    ASSERT_TRUE(ksetest::write_file(users, u, 0600));
    ASSERT_TRUE(ksetest::write_file(groups, g, 0600));
  }

  // Both files as raw bytes, passwords still scrambled, for before-and-after comparisons.
  // Scrambling a password again with another result would count as a change here, though
  // clear_passwords() would hide it.
  std::string files() { return ksetest::read_file(users) + "--\n" + ksetest::read_file(groups); }

  // Runs the driver with the arguments (the output to a file with -q).
  Outcome run(std::vector<std::string> args, bool to_file = true) {
    // The first string stands for the program name. With to_file, -q comes ahead of the test's own
    // arguments so that errors found while reading those already go to the output file.
    std::vector<std::string> all{"udb_test_care"};
    if (to_file) {
      all.push_back("-q");
      all.push_back(output);
    }
    all.insert(all.end(), args.begin(), args.end());
    // The pointers lead into the strings of all, which must not be changed or resized after this.
    // They have to be writable because the driver overwrites password arguments in place.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Removes the output of an earlier run in the same test, so that r.out holds the lines of this
    // run only.
    unlink(output.c_str());
    Outcome r;
    r.rc = dba_main(static_cast<int>(all.size()), argv.data(), module_init);
    r.out = ksetest::read_file(output);
    return r;
  }
};

// ---- usage and options

const char* const kUsage =
    "\nUsage:\n\n"
    "Add an user.\n"
    "[ -n ] -a Kelo User -m DBMS User -p User Password -G group { -F -c DBMS Admin -i DBMS Admin Password |  -P "
    "Group Password }\n\n"
    "Change user password.\n"
    "[ -n ] -r Kelo User -m DBMS User -p New Password -G group { -o Current Password | -F -c DBMS Admin -i DBMS "
    "Admin Password }\n\n"
    "Drop an user.\n"
    "[ -n ] -d Kelo/DBMS User -G Group { -F -c DBMS Admin -i DBMS Admin Password | -P Group Password }\n\n"
    "Add a group.\n"
    "[ -n ] -A group -P Group Password { -F -c DBMS Admin -i DBMS Admin Password }\n\n"
    "Change group password.\n"
    "[ -n ] -R group -P Group Password { -F -c DBMS Admin -i DBMS Admin Password | -o Current Group Password }\n\n"
    "Drop a group.\n"
    "[ -n ] -D group { -P Group password | -F -c DBMS Admin -i DBMS Admin Password }\n\n"
    "Check password:\n"
    "-h -m DBMS user -p password -G group\n\n"
    "Batch mode:\n"
    "-b batchFile\n\n"
    "Passwords (-p, -P, -i, -o) are safer in a batch file: a command line can be seen by other users.\n\n"
    "Redirect errors to errorFile:\n"
    "-q errorFile\n\n"
    "Set environment variables:\n"
    "-O environmentList\n\n"
    "Print Usage.\n"
    "-U\n\n"
    "Print Version Information.\n"
    "-v or -V\n\n";

// Runs without -q, because the text has to arrive on the real standard output, or on standard
// error for the unknown word. The exit code differs as well: 0 when usage was asked for, 1 when it
// is the answer to an error.
TEST_F(Dba, UsageIsPrintedByteForByteAndExitsZero) {
  for (const char* option : {"-U", "--help"}) {
    testing::internal::CaptureStdout();
    Outcome r = run({option}, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kUsage) << option;
    EXPECT_EQ(r.rc, 0) << option;
  }
  EXPECT_TRUE(g_module.calls.empty());
  // a word of two dashes it does not know: the usage on standard error
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Outcome r = run({"--bogus"}, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kUsage);
  EXPECT_EQ(r.rc, 1);
}

TEST_F(Dba, OptionErrorsEndTheRunWithOne) {
  const std::string before = files();
  Outcome r = run({"-x", "-a", "bob", "-m", "bob", "-p", "pw", "-G", "grp", "-P", "grppw"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "????\t-1\t-1\tIllegal option: x\n");
  r = run({"-a", "bob", "-m"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "bob\t-1\t-1\tMissing argument for option: m\n");
  EXPECT_EQ(files(), before);
  EXPECT_TRUE(g_module.calls.empty());
  r = run({"-m", "bob"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "bob\t-1\t-1\tERROR : No option a, A, d, D, r, R, h or U specified\n");
}

TEST_F(Dba, AnArgumentThatBeginsWithADashIsReadAsTheNextOption) {
  // -p takes nothing here: -F is an option and the user password is missing
  Outcome r = run({"-a", "bob", "-m", "bob", "-G", "grp", "-p", "-F", "-c", "adm", "-i", "admpw"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "bob\t-1\t-1\tUser password not specified\n");
}

// Each request kind, with and without -F: its arguments in the order of the
// checks and the message when that one is missing.
struct ArgCase {
  const char* name;
  std::vector<std::string> fixed;  // the kind's option and switches
  // Each entry pairs an option and its argument with the message expected when just that pair is
  // left out. The order is that of the driver's checks.
  std::vector<std::pair<std::vector<std::string>, const char*>> needed;
};

const char* const kUser = "Kelo user not specified";
const char* const kDbms = "DBMS user not specified";
const char* const kUserPw = "User password not specified";
const char* const kGroup = "Group not specified";
const char* const kGroupPw = "Group password not specified";
const char* const kAdmin = "Administrator user not specified";
const char* const kAdminPw = "Administrator password not specified";
const char* const kCurrent = "Current password not specified";

// The -F rows show how the credentials are chosen. Adding, dropping and group creation then need
// -c and -i. For the two password changes it depends on -c: without it the driver asks for the
// current password (-o), and with "-c adm" among the fixed arguments it asks for the administrator
// password instead.
const ArgCase kArgCases[] = {
    {"add user", {}, {{{"-a", "bob"}, kUser}, {{"-m", "bob1"}, kDbms}, {{"-p", "pw"}, kUserPw},
                      {{"-G", "grp"}, kGroup}, {{"-P", "gpw"}, kGroupPw}}},
    {"add user -F", {"-F"}, {{{"-a", "bob"}, kUser}, {{"-m", "bob1"}, kDbms}, {{"-p", "pw"}, kUserPw},
                             {{"-G", "grp"}, kGroup}, {{"-c", "adm"}, kAdmin}, {{"-i", "apw"}, kAdminPw}}},
    {"drop user", {}, {{{"-d", "anna"}, kUser}, {{"-G", "grp"}, kGroup}, {{"-P", "gpw"}, kGroupPw}}},
    {"drop user -F", {"-F"}, {{{"-d", "anna"}, kUser}, {{"-G", "grp"}, kGroup}, {{"-c", "adm"}, kAdmin},
                              {{"-i", "apw"}, kAdminPw}}},
    {"change user password", {}, {{{"-r", "anna"}, kUser}, {{"-m", "anna1"}, kDbms}, {{"-p", "pw"}, kUserPw}}},
    {"change user password -F -o", {"-F"}, {{{"-r", "anna"}, kUser}, {{"-m", "anna1"}, kDbms},
                                            {{"-p", "pw"}, kUserPw}, {{"-o", "old"}, kCurrent}}},
    {"change user password -F -c", {"-F", "-c", "adm"}, {{{"-r", "anna"}, kUser}, {{"-m", "anna1"}, kDbms},
                                                         {{"-p", "pw"}, kUserPw}, {{"-i", "apw"}, kAdminPw}}},
    {"add group", {}, {{{"-A", "g2"}, kGroup}, {{"-P", "gpw"}, kGroupPw}}},
    {"add group -F", {"-F"}, {{{"-A", "g2"}, kGroup}, {{"-P", "gpw"}, kGroupPw}, {{"-c", "adm"}, kAdmin},
                              {{"-i", "apw"}, kAdminPw}}},
    {"drop group", {}, {{{"-D", "empty"}, kGroup}, {{"-P", "gpw"}, kGroupPw}}},
    {"drop group -F", {"-F"}, {{{"-D", "empty"}, kGroup}, {{"-c", "adm"}, kAdmin}, {{"-i", "apw"}, kAdminPw}}},
    {"change group password", {}, {{{"-R", "grp"}, kGroup}, {{"-P", "gpw"}, kGroupPw}}},
    {"change group password -F -o", {"-F"}, {{{"-R", "grp"}, kGroup}, {{"-P", "gpw"}, kGroupPw},
                                             {{"-o", "old"}, kCurrent}}},
    {"change group password -F -c", {"-F", "-c", "adm"}, {{{"-R", "grp"}, kGroup}, {{"-P", "gpw"}, kGroupPw},
                                                          {{"-i", "apw"}, kAdminPw}}},
    {"check password", {"-h"}, {{{"-m", "anna1"}, kDbms}, {{"-p", "pw"}, kUserPw}, {{"-G", "grp"}, kGroup}}},
    {"check password -F", {"-h", "-F"}, {{{"-m", "anna1"}, kDbms}, {{"-p", "pw"}, kUserPw},
                                         {{"-G", "grp"}, kGroup}}},
};

// For each kind, runs the request once per required argument with that one left out, then once
// complete. SetUp() is not repeated between kinds, so the complete requests build on each other's
// file changes, and a later one may end at a check such as "already exists". That is fine, as only
// "not specified" messages are ruled out for them.
TEST_F(Dba, EachMissingArgumentGivesTheFirstMessageInOrder) {
  const std::string before = files();
  for (const ArgCase& c : kArgCases) {
    for (size_t missing = 0; missing < c.needed.size(); ++missing) {
      std::vector<std::string> args = c.fixed;
      for (size_t i = 0; i < c.needed.size(); ++i)
        if (i != missing) args.insert(args.end(), c.needed[i].first.begin(), c.needed[i].first.end());
      // a kind's own option is given with an argument that begins with
      // '-': the field stays empty and the kind is still known
      const std::string& option = c.needed[missing].first[0];
      // Searching the joined string works as a set test, since each option is a dash and one
      // letter: "-a" is found, "-m" or "-P" is not. Without -a, the add-user case becomes "-m bob1
      // -p pw -G grp -P gpw -a -n" and must answer "Kelo user not specified".
      if (std::string("-a-d-r-A-D-R").find(option) != std::string::npos) {
        args.push_back(option);
        args.push_back("-n");
      }
      g_module.calls.clear();
      Outcome r = run(args);
      EXPECT_EQ(r.rc, 1) << c.name << " without " << c.needed[missing].first[0];
      // The first column depends on which names were given, so the comparison starts at the first
      // tab. Output without a tab would make substr throw.
      std::string line = r.out.substr(r.out.find('\t'));
      EXPECT_EQ(line, std::string("\t-1\t-1\t") + c.needed[missing].second + "\n")
          << c.name << " without " << c.needed[missing].first[0];
      // Arguments are checked before the log-on, so not even "logon" may be recorded.
      EXPECT_TRUE(g_module.calls.empty()) << c.name;
    }
    // all arguments given: the request reaches the module or a file check
    std::vector<std::string> args = c.fixed;
    for (const auto& n : c.needed) args.insert(args.end(), n.first.begin(), n.first.end());
    Outcome r = run(args);
    EXPECT_EQ(r.out.find("not specified"), std::string::npos) << c.name << ": " << r.out;
  }
  EXPECT_NE(files(), before);  // the complete requests changed the files
}

// ---- the operations and their files

const char* const kUsersBefore =
    "# users\n"
    "kelo:kelo:<kelopw>:grp\n"
    "anna:anna1:<annapw>:grp\n";
// This and the users text above are SetUp()'s fixtures as clear_passwords() shows them. A change
// to the fixtures has to be made here too.
const char* const kGroupsBefore =
    "# groups\n"
    "grp:<grppw>\n"
    "empty:<emptypw>\n";

struct OpCase {
  const char* name;
  std::vector<std::string> args;
  const char* line;    // the result line
  const char* users;   // the users file after it, passwords in clear
  const char* groups;  // the groups file after it
  // The expected string can hold more than the arguments gave, because the driver fills in fields
  // from the users file: dropping "anna" reaches the module with the login "anna1", and changing
  // her password reaches it with the group "grp".
  const char* call;    // the module's call
};

const OpCase kOpCases[] = {
    {"add user", {"-a", "bob", "-m", "bob1", "-p", "bobpw", "-G", "grp", "-P", "grppw"},
     "bob\t0\t0\tUser 'bob' is added to group 'grp'\n",
     "# users\nkelo:kelo:<kelopw>:grp\nanna:anna1:<annapw>:grp\nbob:bob1:<bobpw>:grp\n", kGroupsBefore,
     "add_user bob|bob1|grp|bobpw|grppw||||"},
    {"add user -F", {"-F", "-a", "bob", "-m", "bob1", "-p", "bobpw", "-G", "empty", "-c", "adm", "-i", "admpw"},
     "bob\t0\t0\tUser 'bob' is added to group 'empty'\n",
     "# users\nkelo:kelo:<kelopw>:grp\nanna:anna1:<annapw>:grp\nbob:bob1:<bobpw>:empty\n", kGroupsBefore,
     "add_user bob|bob1|empty|bobpw||adm|admpw||F"},
    {"drop user", {"-d", "anna", "-G", "grp", "-P", "grppw"}, "anna\t0\t0\tUser 'anna' is dropped from group 'grp'\n",
     "# users\nkelo:kelo:<kelopw>:grp\n", kGroupsBefore, "drop_user anna|anna1|grp||grppw||||"},
    {"change user password", {"-r", "anna", "-m", "anna1", "-p", "newpw"},
     "anna\t0\t0\tPassword changed for Kelo user 'anna'\n",
     "# users\nkelo:kelo:<kelopw>:grp\nanna:anna1:<newpw>:grp\n", kGroupsBefore,
     "change_user_password anna|anna1|grp|newpw|||||"},
    {"add group", {"-A", "g2", "-P", "g2pw"}, "g2\t0\t0\tGroup 'g2' is added\n", kUsersBefore,
     "# groups\ngrp:<grppw>\nempty:<emptypw>\ng2:<g2pw>\n", "add_group ||g2||g2pw||||"},
    {"drop group", {"-D", "empty", "-F", "-c", "adm", "-i", "admpw"}, "empty\t0\t0\tGroup 'empty' is dropped\n",
     kUsersBefore, "# groups\ngrp:<grppw>\n", "drop_group ||empty|||adm|admpw||F"},
    {"change group password", {"-R", "grp", "-P", "newgpw", "-o", "grppw"},
     "grp\t0\t0\tPassword changed for group 'grp'\n", kUsersBefore, "# groups\ngrp:<newgpw>\nempty:<emptypw>\n",
     "change_group_password ||grp||newgpw|||grppw|"},
    {"check password", {"-h", "-m", "anna1", "-p", "annapw", "-G", "grp"},
     "anna1\t0\t0\tDatabase login successful\n", kUsersBefore, kGroupsBefore,
     "check_password |anna1|grp|annapw|||||"},
};

TEST_F(Dba, EachOperationWritesItsLinesAndCallsTheModule) {
  for (const OpCase& c : kOpCases) {
    // Each case starts from the fixtures and an empty call list, so the rows are independent and
    // can be reordered.
    SetUp();
    Outcome r = run(c.args);
    EXPECT_EQ(r.rc, 0) << c.name;
    EXPECT_EQ(r.out, c.line) << c.name;
    EXPECT_EQ(clear_passwords(ksetest::read_file(users)), c.users) << c.name;
    EXPECT_EQ(clear_passwords(ksetest::read_file(groups)), c.groups) << c.name;
    // A fatal check, because the three elements are indexed next. The one operation must be framed
    // by a log-on and a log-off.
    ASSERT_EQ(g_module.calls.size(), 3u) << c.name;
    EXPECT_EQ(g_module.calls[0], "logon");
    EXPECT_EQ(g_module.calls[1], c.call) << c.name;
    EXPECT_EQ(g_module.calls[2], "logoff");
    // No file with a dash added to the users file's name may stay behind after a successful edit.
    // The failure test checks this for both files.
    EXPECT_FALSE(ksetest::file_exists(users + "-")) << c.name;
  }
}

TEST_F(Dba, WrittenLinesAreReadBackByTheInformationReader) {
  // The passwords are picked to strain the file format: one holds a blank, and "b:o!b" below holds
  // the colon that separates fields. Both must come back unchanged through the reader.
  ASSERT_EQ(run({"-A", "g2", "-P", "g2 pw"}).rc, 0);
  ASSERT_EQ(run({"-a", "bob", "-m", "bob1", "-p", "b:o!b", "-G", "g2", "-P", "g2 pw"}).rc, 0);
  qdb_free_info_files();
  QdbUserInfo ui;
  QdbGroupInfo gi;
  ASSERT_EQ(qdb_get_user_info(users.c_str(), "bob", &ui, &gi), 1);
  EXPECT_EQ(ui.login, "bob1");
  EXPECT_STREQ(ui.password, "b:o!b");
  EXPECT_EQ(gi.name, "g2");
  QdbGroupInfo g2;
  ASSERT_EQ(qdb_get_group_info(groups.c_str(), users.c_str(), "g2", &g2, 0), 1);
  EXPECT_STREQ(g2.password, "g2 pw");
  // Members are listed by DBMS login, so the result is "bob1" and not the Kelo name "bob". The
  // refusal to drop a group with members lists "kelo,anna1" in the same way.
  EXPECT_EQ(g2.members, "bob1");
  qdb_free_info_files();
}

// Every refused request: its result line, and the files as they were.
struct FailCase {
  const char* name;
  std::vector<std::string> args;
  // Zero means that the driver itself must refuse the request, with -1 in both number columns. A
  // nonzero value means the driver's checks pass and the module's operation fails, which puts 42
  // and the bracketed module message in the line.
  int module_result;  // of the module's operation
  const char* line;
};

// Names must be unique across users and groups in both directions: a new login may not equal a
// group ("empty"), and a new group may not equal a login ("anna1"). "ninechars" is one character
// over the limit of 8 for a Kelo user name.
const FailCase kFailCases[] = {
    {"9-character user", {"-a", "ninechars", "-m", "x", "-p", "pw", "-G", "grp", "-P", "g"}, 0,
     "ninechars\t-1\t-1\tKelo user name length can not exceed 8 characters\n"},
    {"user exists", {"-a", "anna", "-m", "x", "-p", "pw", "-G", "grp", "-P", "g"}, 0,
     "anna\t-1\t-1\tKelo user 'anna' already exists\n"},
    {"no such group", {"-a", "bob", "-m", "x", "-p", "pw", "-G", "nogrp", "-P", "g"}, 0,
     "bob\t-1\t-1\tGroup 'nogrp' does not exist\n"},
    {"login is a group", {"-a", "bob", "-m", "empty", "-p", "pw", "-G", "grp", "-P", "g"}, 0,
     "bob\t-1\t-1\tERROR : DBMS user 'empty' exists as a group\n"},
    {"login in use", {"-a", "bob", "-m", "anna1", "-p", "pw", "-G", "grp", "-P", "g"}, 0,
     "bob\t-1\t-1\tERROR : DBMS user 'anna1' is already being used by Kelo user 'anna'\n"},
    {"unscramblable password", {"-a", "bob", "-m", "bob1", "-p", std::string(32, 'x'), "-G", "grp", "-P", "g"}, 0,
     "bob\t-1\t-1\tPassword specified for 'bob' contains trailing spaces\n"},
    {"add user, module fails", {"-a", "bob", "-m", "bob1", "-p", "pw", "-G", "grp", "-P", "g"}, 1,
     "bob\t-1\t42\tERROR : dba_add_user failed[no such account]\n"},
    {"drop unknown user", {"-d", "bob", "-G", "grp", "-P", "g"}, 0, "bob\t-1\t-1\tKelo user 'bob' does not exist\n"},
    {"drop from another group", {"-d", "anna", "-G", "empty", "-P", "g"}, 0,
     "anna\t-1\t-1\tERROR : User 'anna' is in group 'grp', not in 'empty'\n"},
    {"drop user, module result 3", {"-d", "anna", "-G", "grp", "-P", "g"}, 3,
     "anna\t-2\t42\tERROR : dba_drop_user failed[no such account]\n"},
    {"password of an unknown user", {"-r", "bob", "-m", "bob", "-p", "pw"}, 0,
     "bob\t-1\t-1\tKelo user 'bob' does not exist\n"},
    {"password with another login", {"-r", "anna", "-m", "anna2", "-p", "pw"}, 0,
     "anna\t-1\t-1\tERROR : Kelo user anna uses DBMS user anna1, not anna2\n"},
    {"password, module fails", {"-r", "anna", "-m", "anna1", "-p", "pw"}, 1,
     "anna\t-1\t42\tERROR : dba_change_user_password failed[no such account]\n"},
    {"group exists", {"-A", "grp", "-P", "g"}, 0, "grp\t-1\t-1\tGroup 'grp' already exists\n"},
    {"group named like a login", {"-A", "anna1", "-P", "g"}, 0,
     "anna1\t-1\t-1\tERROR : There is already an DBMS user with name 'anna1'\n"},
    {"add group, module result 3", {"-A", "g2", "-P", "g"}, 3,
     "g2\t-2\t42\tERROR : dba_add_group failed[no such account]\n"},
    {"drop unknown group", {"-D", "g2", "-P", "g"}, 0, "g2\t-1\t-1\tGroup 'g2' does not exist\n"},
    {"drop group with members", {"-D", "grp", "-P", "g"}, 0,
     "grp\t-1\t-1\tERROR : Group 'grp' is not empty. Users in the group: kelo,anna1\n"},
    {"drop group, module fails", {"-D", "empty", "-P", "g"}, 1,
     "empty\t-1\t42\tERROR : dba_drop_group failed[no such account]\n"},
    {"password of an unknown group", {"-R", "g2", "-P", "g"}, 0, "g2\t-1\t-1\tGroup 'g2' does not exist\n"},
    {"group password, module fails", {"-R", "grp", "-P", "g"}, 1,
     "grp\t-1\t42\tERROR : dba_change_group_password failed[no such account]\n"},
    {"login check fails", {"-h", "-m", "anna1", "-p", "pw", "-G", "grp"}, 1,
     "anna1\t-1\t42\tERROR : Database login failed[no such account]\n"},
};

TEST_F(Dba, EveryFailureLeavesTheFilesIdentical) {
  for (const FailCase& c : kFailCases) {
    SetUp();
    // Set after SetUp(), which would reset them. The number and message are set for every row but
    // reach the output only when the operation fails.
    g_module.result = c.module_result;
    g_module.error_number = 42;
    g_module.message = "no such account";
    const std::string before = files();
    Outcome r = run(c.args);
    EXPECT_EQ(r.rc, 1) << c.name;
    EXPECT_EQ(r.out, c.line) << c.name;
    EXPECT_EQ(files(), before) << c.name;
    EXPECT_FALSE(ksetest::file_exists(users + "-")) << c.name;
    EXPECT_FALSE(ksetest::file_exists(groups + "-")) << c.name;
  }
}

TEST_F(Dba, AFailedLogOnEndsTheRequestBeforeTheFiles) {
  g_module.logon_result = 1;
  const std::string before = files();
  Outcome r = run({"-A", "g2", "-P", "g"});
  EXPECT_EQ(r.rc, 1);
  // The failed log-on sets a message but no error number, and the third column is then -1.
  EXPECT_EQ(r.out, "g2\t-1\t-1\tERROR : Log-on failed[no server]\n");
  EXPECT_EQ(files(), before);
  EXPECT_EQ(g_module.calls, std::vector<std::string>{"logon"});  // no log-off without a log-on
}

TEST_F(Dba, ASecondToolDuringAnEditIsToldMaintenanceIsInProgress) {
  // another tool holds the edit lock of the users file
  int fd = open(users.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Zero-initialised, so start and length are 0 and the lock covers the whole file. The pid must
  // also be 0 for an F_OFD lock request.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // An open-file-description lock belongs to this descriptor's open file, not to the process. That
  // lets it stand for another tool although the driver runs in the same process; a classic F_SETLK
  // lock would not conflict with a second open by its own process. Closing fd after the run
  // releases it.
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  const std::string before = files();
  Outcome r = run({"-a", "bob", "-m", "bob1", "-p", "pw", "-G", "grp", "-P", "g"});
  close(fd);
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("\nMaintenance already in progress.\n"), std::string::npos) << r.out;
  // Only the start of the line is compared, since the number in the third column is left open
  // here.
  EXPECT_EQ(r.out.rfind("bob\t-1\t", 0), 0u) << r.out;
  EXPECT_EQ(files(), before);
  // The lock is tried after the log-on and before the operation, so a refused edit still has to
  // log off.
  EXPECT_EQ(g_module.calls, (std::vector<std::string>{"logon", "logoff"}));  // the module was not asked
}

// With -n the checks against the files are skipped as well. Most of these requests would be
// refused without it: group "nogrp" and user "bob" don't exist, "grp" exists already and has
// members, and "g9" is unknown. With -n each must succeed and reach the module as given.
TEST_F(Dba, DbmsOnlyLeavesTheFilesUntouched) {
  struct stat st_before {};
  ASSERT_EQ(stat(users.c_str(), &st_before), 0);
  const std::string before = files();
  const std::vector<std::vector<std::string>> requests = {
      {"-n", "-a", "bob", "-m", "bob1", "-p", "pw", "-G", "nogrp", "-P", "g"},
      {"-n", "-d", "bob", "-G", "grp", "-P", "g"},
      {"-n", "-r", "anna", "-m", "anna1", "-p", "pw"},
      {"-n", "-A", "grp", "-P", "g"},
      {"-n", "-D", "grp", "-P", "g"},
      {"-n", "-R", "g9", "-P", "g"},
  };
  for (const auto& args : requests) EXPECT_EQ(run(args).rc, 0) << args[1];
  EXPECT_EQ(files(), before);
  struct stat st_after {};
  ASSERT_EQ(stat(users.c_str(), &st_after), 0);
  // An unchanged inode shows that the users file was not replaced by a new file with the same
  // text, which the content comparison alone would miss.
  EXPECT_EQ(st_after.st_ino, st_before.st_ino);
  EXPECT_EQ(g_module.calls[1], "add_user bob|bob1|nogrp|pw|g||||n");
  // the success text names the DBMS user; dropping takes the given user as it
  EXPECT_EQ(run({"-n", "-a", "bob", "-m", "bob1", "-p", "pw", "-G", "grp", "-P", "g"}).out,
            "bob\t0\t0\tUser 'bob1' is added to group 'grp'\n");
  g_module.calls.clear();
  run({"-n", "-d", "bob", "-G", "grp", "-P", "g"});
  EXPECT_EQ(g_module.calls[1], "drop_user bob|bob|grp||g||||n");
}

// ---- batch files

TEST_F(Dba, ABatchGivesOneResultLinePerRequestInOrder) {
  const std::string batch = dir.file("batch");
  // Passwords in a batch file are in scrambled form. The lines also try leading blanks and a \x01
  // character between words as a separator; the hex escape ends before "g3" because g is not a hex
  // digit. The -b and -x lines give two result lines each, the particular error and then the one
  // about the request option, while -U gives one.
  ASSERT_TRUE(ksetest::write_file(
      batch,
      "# -A never -P x\n"
      "-A g2 -P " + stored("g2pw", 20) + " -F -c adm -i " + stored("admpw", 21) + "\n"
      "  -a bob -m bob1 -p " + stored("bobpw", 22) + " -G g2 -F -c adm -i " + stored("admpw", 23) + "\n"
      "-U\n"
      "-b " + batch + "\n"
      "-x\n"
      "-A\x01g3 -P " + stored("g3pw", 24) + "\n"
      "-d bob -G g2 -P " + stored("g2pw", 25)));  // the last line has no newline
  Outcome r = run({"-b", batch});
  // One failed line is enough for exit code 1, even though the lines after it are still carried
  // out and succeed.
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out,
            "g2\t0\t0\tGroup 'g2' is added\n"
            "bob\t0\t0\tUser 'bob' is added to group 'g2'\n"
            "????\t-1\t-1\tInvalid arguments\n"
            "????\t-1\t-1\tRecursive batch file not allowed\n"
            "????\t-1\t-1\tERROR : No option a, A, d, D, r, R, h or U specified\n"
            "????\t-1\t-1\tIllegal option: x\n"
            "????\t-1\t-1\tERROR : No option a, A, d, D, r, R, h or U specified\n"
            "g3\t0\t0\tGroup 'g3' is added\n"
            "bob\t0\t0\tUser 'bob' is dropped from group 'g2'\n");
  // the module got the passwords descrambled, and the switches of its line only
  EXPECT_EQ(g_module.calls, (std::vector<std::string>{
                                "logon", "add_group ||g2||g2pw|adm|admpw||F",
                                "add_user bob|bob1|g2|bobpw||adm|admpw||F", "add_group ||g3||g3pw||||",
                                "drop_user bob|bob1|g2||g2pw||||", "logoff"}));
  EXPECT_EQ(clear_passwords(ksetest::read_file(groups)),
            "# groups\ngrp:<grppw>\nempty:<emptypw>\ng2:<g2pw>\ng3:<g3pw>\n");
  EXPECT_EQ(clear_passwords(ksetest::read_file(users)), std::string(kUsersBefore));
}

TEST_F(Dba, BatchLinesBeyondTheLimitsFailAlone) {
  std::string words;
  // The first batch line has four words of its own, so 58 more make exactly 62, the longest line
  // accepted; the next adds one and is refused. Since -n is a plain switch, repeating it only
  // raises the count, though it also makes g2 a DBMS-only request.
  for (int i = 0; i < 58; ++i) words += " -n";
  const std::string batch = dir.file("batch");
  ASSERT_TRUE(ksetest::write_file(
      batch, "-A g2 -P " + stored("a", 30) + words + "\n"                 // 62 words: taken
             "-A g3 -P " + stored("a", 31) + words + " -n\n"              // 63 words
             "-A " + std::string(64, 'g') + " -P " + stored("a", 32) + "\n"  // a word of 64 characters
             "-A g4 -P " + stored("a", 33) + std::string(1100, ' ') + "-F\n"  // longer than 1024 bytes
             "-A g5 -P " + stored("a", 34) + "\n"));
  // The overlong line has few words, so only the length limit can catch it. Its trailing "-F" must
  // not be taken for a line of its own, and g5 after it must still be added.
  Outcome r = run({"-b", batch});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out,
            "g2\t0\t0\tGroup 'g2' is added\n"
            "????\t-1\t-1\tBatch line has more than 62 words or a word longer than 63 characters\n"
            "????\t-1\t-1\tBatch line has more than 62 words or a word longer than 63 characters\n"
            "????\t-1\t-1\tBatch line longer than 1022 characters\n"
            "g5\t0\t0\tGroup 'g5' is added\n");
}

// ---- the DBA log and passwords

TEST_F(Dba, TheDbaLogIsOwnerOnlyAndShowsNoPassword) {
  const std::string log = dir.file("dba.log");
  ksetest::ScopedEnv env1("DBALOG", "1");
  ksetest::ScopedEnv env2("DBALOG_NAME", log);
  // The scrambled forms are kept so that the output can be searched for them as well as for the
  // clear text.
  const std::string s_g2 = stored("Grp2Secret", 40), s_adm = stored("AdmSecret", 41),
                    s_bob = stored("BobSecret", 42);
  const std::string batch = dir.file("batch");
  // The second line writes the password directly after -p, so masking must handle both "-P
  // ********" and "-p********".
  ASSERT_TRUE(ksetest::write_file(batch, "-A g2 -P " + s_g2 + " -F -c adm -i " + s_adm + "\n"
                                         "-a bob -m bob1 -p" + s_bob + " -G g2 -P " + s_g2 + "\n"));
  ASSERT_EQ(run({"-b", batch}).rc, 0);
  // Here the passwords are given in clear, each containing "Secret", so that one search finds any
  // of them. The order matters: bob has to be dropped before g2, because a group with members is
  // refused.
  const std::vector<std::vector<std::string>> requests = {
      {"-r", "bob", "-m", "bob1", "-p", "BobSecret2"},
      {"-R", "g2", "-P", "Grp2Secret2", "-o", "Grp2Secret"},
      {"-h", "-m", "bob1", "-p", "BobSecret2", "-G", "g2"},
      {"-d", "bob", "-G", "g2", "-F", "-c", "adm", "-i", "AdmSecret"},
      {"-D", "g2", "-P", "Grp2Secret2"},
  };
  std::string out;
  for (const auto& args : requests) {
    Outcome r = run(args);
    EXPECT_EQ(r.rc, 0) << r.out;
    out += r.out;
  }
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = ksetest::read_file(log);
  // These entries must be there, with asterisks in place of passwords, so the search for secrets
  // below can't pass on an empty log. "null" stands for the DBMS user in the drop entry, as -d was
  // given no separate login.
  for (const char* title : {"process_batch:\n", "ADD Group 'g2'\n", "ADD User Kelo 'bob' DBMS 'bob1' Group 'g2'\n",
                            "\n-A g2 -P ******** -F -c adm -i ********\n", "g2:********\n",
                            "bob:bob1:********:g2\n", "process_batch done ret = 0\n",
                            "DROP User Kelo 'bob' DBMS 'null' Group g2\n", "dba_drop_group done.\n\n",
                            "-a bob -m bob1 -p******** -G g2 -P ********\n"})
    EXPECT_NE(text.find(title), std::string::npos) << title;
  // By now bob and g2 have been dropped, so neither the clear nor the scrambled passwords may be
  // left in the files, the log or the result lines.
  const std::string everything = text + out + files();
  for (const std::string& secret : {std::string("Secret"), s_g2, s_adm, s_bob})
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

TEST_F(Dba, CommandLinePasswordsAreOverwrittenWhenRead) {
  // Built by hand instead of through run(), because the argument strings must be looked at after
  // the driver returns. The indexes below count from the program name: 4 is "bob", 7 is
  // "-pBobSecret" and 11 is "GrpSecret".
  std::vector<std::string> args = {"udb_test_care", "-q", output, "-a", "bob", "-m", "bob1", "-pBobSecret",
                                   "-G", "grp", "-P", "GrpSecret"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ASSERT_EQ(dba_main(static_cast<int>(args.size()), argv.data(), module_init), 0);
  EXPECT_EQ(std::string(argv[7], 2), "-p");
  EXPECT_EQ(argv[7][2], '\0');
  EXPECT_EQ(argv[11][0], '\0');
  EXPECT_STREQ(argv[4], "bob");  // other arguments stay
  // The module still receives both passwords in full, so the driver has to copy them before it
  // clears the arguments.
  EXPECT_EQ(g_module.calls[1], "add_user bob|bob1|grp|BobSecret|GrpSecret||||");
}

// Needs a separate process, since the kernel's view of a command line can only be examined for a
// real program start. The fifo holds the tool at its log-on, after the arguments were read and
// before it ends, and that is when the check is made.
TEST_F(Dba, AToolHeldAtItsLogOnShowsNoPasswordInItsCommandLine) {
  const std::string fifo = dir.file("hold");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ksetest::RunOptions options;
  options.env = {"DBA_TEST_HOLD=" + fifo, "DBA_TEST_FILES=" + dir.path()};
  ksetest::Child tool({ksetest::peer_path("dba_test_tool"), "-q", output, "-A", "g2", "-P", "GrpSecret", "-F", "-c",
                       "adm", "-i", "AdmSecret"},
                      options);
  // Waiting for this word keeps the next read from racing with the tool's start, when the
  // passwords could still be in its arguments.
  ASSERT_EQ(tool.read_line(), "held");
  std::string cmdline = ksetest::read_file("/proc/" + std::to_string(tool.pid()) + "/cmdline");
  // Proves that the command line was really read: an empty text would pass the "Secret" check
  // without showing anything. The arguments are separated by NUL bytes, which std::string's find
  // searches past.
  EXPECT_NE(cmdline.find("adm"), std::string::npos);
  EXPECT_EQ(cmdline.find("Secret"), std::string::npos);
  // Opening a fifo for writing blocks until a reader has it open, and the line written afterwards
  // lets the tool go on to add the group.
  int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "go\n", 3), 3);
  close(fd);
  EXPECT_EQ(tool.wait(), 0);
  EXPECT_EQ(ksetest::read_file(output), "g2\t0\t0\tGroup 'g2' is added\n");
}

TEST_F(Dba, EnvironmentListsAreSetWithoutALogOn) {
  Outcome r = run({"-O", "DBA_TEST_A=1,DBA_TEST_B=two"});
  EXPECT_EQ(r.rc, 0);
  // The driver runs in this process, so the comma-separated settings land in the test's own
  // environment. They are removed at the end to keep them from later tests.
  EXPECT_STREQ(getenv("DBA_TEST_A"), "1");
  EXPECT_STREQ(getenv("DBA_TEST_B"), "two");
  EXPECT_TRUE(g_module.calls.empty());
  unsetenv("DBA_TEST_A");
  unsetenv("DBA_TEST_B");
}

}  // namespace
