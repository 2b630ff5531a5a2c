// memdrv (the framework with the in-memory layer) as a client meets it: the
// entry, the case tables of the dbclient peer over every link (program over
// a named pipe, DB_MANUAL FIFOs, library in this process), sessions and the
// pool through the layer's journal, bad input, and mutated requests.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <string>

#include "db/lib/dbs/test/dbs_link.h"
#include "general/lib/al_1/env/al_version.h"

namespace {

using dbstest::Exchange;

using dbstest::be32;
using dbstest::be16;

std::string system_request(int32_t code, const std::string& data) {
  return std::string(1, '\x07') + be32(code) + be16(static_cast<int>(data.size())) + data;
}

// The system log records of the drivers: each names its log file after its
// program name, which the connection arguments may change.
std::string memdrv_log() {
  return ksetest::shell_output("cat " + ksetest::shell_quote(dbstest::root() + "/log") + "/*.log");
}

TEST(Entry, VersionOptionPrintsTheBanner) {
  for (const char* option : {"-V", "-v", "-Version"}) {
    ksetest::RunResult r = ksetest::run_program({dbstest::memdrv(), option});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_NE(r.err.find(get_version(VERSION_PRODUCT)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(get_version(VERSION_COPYRIGHT)), std::string::npos) << r.err;
  }
  // With more arguments the driver starts normally (and finds no client).
  dbstest::root();
  ksetest::RunResult r = ksetest::run_program({dbstest::memdrv(), "-V", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(memdrv_log().find("init_server() failed."), std::string::npos);
}

// One option alone is a user's: --help and -h print the usage on standard
// output, any other its usage on standard error and status 1.
TEST(Entry, OneOptionAloneIsAnsweredWithTheUsage) {
  struct Case {
    const char* option;
    int status;
  } cases[] = {{"--help", 0}, {"-h", 0}, {"--bogus", 1}, {"-x", 1}};
  for (const Case& c : cases) {
    ksetest::RunResult r = ksetest::run_program({dbstest::memdrv(), c.option});
    EXPECT_EQ(r.status, c.status) << c.option;
    const std::string& usage = c.status == 0 ? r.out : r.err;
    EXPECT_EQ(usage.rfind("Usage: memdrv [-V]\nA database driver: ", 0), 0u) << c.option << ": " << r.out << r.err;
    EXPECT_EQ((c.status == 0 ? r.err : r.out), "") << c.option;
  }
}

// The library exports the entry points a client resolves and nothing else.
TEST(Entry, LibraryExportsSevenNames) {
  int status = -1;
  const std::string names = ksetest::shell_output(
      "nm -D -C --defined-only " + ksetest::shell_quote(ksetest::binary_dir() + "/lib/memdrv.so") +
          " | cut -d' ' -f3- | tr -d ' ' | sort",
      &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(names,
            "AlSetCombo\ndir_fd_read\ndir_fd_write\ndriver_init\ndriver_main_loop\nget_version(int)\n"
            "print_lib_version(charconst*const*)\n");
}

TEST(Entry, ManualModeNeedsTheUsersOwnFifos) {
  dbstest::root();
  const std::string to_client = dbstest::tmp() + "/dbs.to.client", to_dbs = dbstest::tmp() + "/client.to.dbs";
  const std::string elsewhere = dbstest::tmp() + "/elsewhere";
  struct Case {
    const char* what;
    void (*make)(const std::string& to_client, const std::string& to_dbs, const std::string& elsewhere);
  };
  const Case cases[] = {
      {"no files", [](const std::string&, const std::string&, const std::string&) {}},
      {"regular files",
       [](const std::string& a, const std::string& b, const std::string&) {
         ksetest::write_file(a, "");
         ksetest::write_file(b, "");
       }},
      {"links to FIFOs",
       [](const std::string& a, const std::string& b, const std::string& e) {
         mkfifo((e + "1").c_str(), 0600);
         mkfifo((e + "2").c_str(), 0600);
         symlink((e + "1").c_str(), a.c_str());
         symlink((e + "2").c_str(), b.c_str());
       }},
  };
  for (const Case& c : cases) {
    for (const std::string& p : {to_client, to_dbs, elsewhere + "1", elsewhere + "2"}) unlink(p.c_str());
    c.make(to_client, to_dbs, elsewhere);
    ksetest::Child child({dbstest::memdrv()}, ksetest::RunOptions{{}, {"DB_MANUAL=1"}});
    const pid_t pid = child.pid();
    EXPECT_EQ(child.wait(30), 1) << c.what;
    // Standard error is the driver's error file by then.
    EXPECT_EQ(ksetest::read_file(dbstest::tmp() + "/memdrv" + std::to_string(pid) + ".err"),
              "Could not start db driver manually\n")
        << c.what;
  }
}

// The error file lies in the temporary folder, which others may share: a
// link, another user's file or a file open to others planted under its name
// (the driver's process id is known before it starts) is never written
// through, nor is a folder where anyone may swap files; the driver then
// keeps its own standard error. Its own leftover of an earlier process of
// the same id is taken again.
TEST(Entry, TheErrorFileIsNeverWrittenThroughAPlantedName) {
  dbstest::root();
  const std::string tmp = dbstest::tmp();
  const std::string target = tmp + "/planted_target";
  struct Case {
    const char* what;
    const char* folder_mode;  // a folder of its own as KSE_TMP, or null
    const char* plant;        // shell commands; $E is the error file's name
    bool root_only;
    bool refused;
  };
  const Case cases[] = {
      {"link to a file", nullptr, "ln -s \"$T\" \"$E\"", false, true},
      {"file of another user", nullptr, "printf kept > \"$E\"; chmod 600 \"$E\"; chown 65534 \"$E\"", true, true},
      {"own file open to others", nullptr, "printf kept > \"$E\"; chmod 644 \"$E\"", false, true},
      {"own leftover", nullptr, "printf kept > \"$E\"; chmod 600 \"$E\"", false, false},
      {"folder anyone may write to", "0777", "", false, true},
      {"shared folder with the sticky bit", "1777", "", false, false},
  };
  for (const Case& c : cases) {
    if (c.root_only && geteuid() != 0) continue;
    const std::string folder = c.folder_mode ? tmp + "/shared" : tmp;
    std::filesystem::remove_all(tmp + "/shared");
    if (c.folder_mode) {
      ASSERT_TRUE(std::filesystem::create_directory(folder));
      ASSERT_EQ(chmod(folder.c_str(), static_cast<mode_t>(std::stoul(c.folder_mode, nullptr, 8))), 0);
    }
    for (const std::string& fifo : {folder + "/dbs.to.client", folder + "/client.to.dbs"}) unlink(fifo.c_str());
    ASSERT_TRUE(ksetest::write_file(target, "kept"));
    // Without its FIFOs the driver stops at once, after one line to
    // standard error.
    ksetest::RunOptions options;
    options.env = {"DB_MANUAL=1", "KSE_TMP=" + folder, "T=" + target};
    const ksetest::RunResult r = ksetest::run_shell(
        "E=\"$KSE_TMP/memdrv$$.err\"; echo $$; " + std::string(c.plant) + "\nexec " +
            ksetest::shell_quote(dbstest::memdrv()),
        options);
    EXPECT_EQ(r.status, 1) << c.what << r.err;
    const std::string error_file = folder + "/memdrv" + r.out.substr(0, r.out.find('\n')) + ".err";
    struct stat st {};
    const bool exists = lstat(error_file.c_str(), &st) == 0;
    const std::string message = "Could not start db driver manually\n";
    EXPECT_EQ(ksetest::read_file(target), "kept") << c.what;
    if (c.refused) {
      EXPECT_NE(r.err.find(message), std::string::npos) << c.what << r.err;
      EXPECT_TRUE(!exists || S_ISLNK(st.st_mode) || ksetest::read_file(error_file) == "kept") << c.what;
    } else {
      EXPECT_EQ(r.err.find(message), std::string::npos) << c.what << r.err;
      ASSERT_TRUE(exists) << c.what;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
      EXPECT_EQ(ksetest::read_file(error_file), message) << c.what;
    }
    unlink(error_file.c_str());
  }
  std::filesystem::remove_all(tmp + "/shared");
  unlink(target.c_str());
}

// The basic case table over the three links, byte for byte; the end of
// input stops the program with 0 and an error file that stayed empty is
// removed.
std::string error_files() {
  return ksetest::shell_output("ls " + ksetest::shell_quote(dbstest::tmp()) + " | grep '\\.err$'");
}

TEST(CaseTable, ProgramOverANamedPipe) {
  dbstest::root();
  const std::string before = error_files();
  ksetest::RunResult r = dbstest::run_peer("pipe", "basic.cases");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(error_files(), before);
}

TEST(CaseTable, ManualFifos) {
  ksetest::RunResult r = dbstest::run_peer("manual", "basic.cases");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(CaseTable, LibraryInThisProcess) {
  const std::vector<Exchange> table = dbstest::encode("basic");
  ASSERT_GT(table.size(), 20u);
  dbstest::Link link("mem");
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(dbstest::run_table(link, table), "");
  // Nothing more than the replies came.
  EXPECT_EQ(link.in->read_count, 0);
}

TEST(CaseTable, ProgramThroughAttachProcess) {
  dbstest::Link link("mem_p");
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(dbstest::run_table(link, dbstest::encode("basic")), "");
}

TEST(System, HostNameAndTexts) {
  dbstest::Link link("mem_p");
  ASSERT_TRUE(link.ok());
  int status = -1;
  std::string host = ksetest::shell_output("hostname", &status);
  while (!host.empty() && host.back() == '\n') host.pop_back();
  ASSERT_EQ(status, 0);
  const std::string reply = link.exchange(system_request(9, be32(107)), 2 + host.size() + 4);
  EXPECT_EQ(reply, be16(static_cast<int>(host.size())) + host + be32(0));
  // An information code without a text answers an empty one.
  EXPECT_EQ(link.exchange(system_request(9, be32(999)), 6), be16(0) + be32(0));
  // A version other than 640 is refused and logged with both numbers.
  EXPECT_EQ(link.exchange(system_request(5, be32(641)), 10), be16(4) + be32(641) + be32(511));
  link.close();
  EXPECT_TRUE(ksetest::eventually(
      [] { return memdrv_log().find("Different versions of client (641) and server (640)") != std::string::npos; }))
      << memdrv_log();
}

// Without the text layer's data the character set cannot be set: 700.
TEST(System, AttachWithoutCharacterSetsAnswers700) {
  dbstest::root();
  ksetest::TempDir empty;
  ksetest::make_dirs(empty.file("lib"));
  dbstest::ManualDriver driver({"KSE=" + empty.path()});
  const std::vector<Exchange> attach = dbstest::encode("sessions");
  ASSERT_TRUE(driver.send(attach[0].request));
  std::string reply(attach[0].expected.size() / 2, '\0');
  ASSERT_EQ(read(driver.replies, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
  EXPECT_EQ(reply.substr(reply.size() - 4), be32(700));
  EXPECT_EQ(driver.finish(), 0);
}

// Sessions against the layer's journal: close flag 2 closes for good, any
// other keeps the DBMS session in the pool for the next ATT_SESSION.
// The journal of a driver that ran a table and ended with its input (the
// journal's last line is `last` then).
std::string journal_of(const char* table, const char* fail = "", const std::string& last = "detach_server\n") {
  const std::string journal = dbstest::tmp() + "/journal";
  unlink(journal.c_str());
  ksetest::ScopedEnv config("MEMDBMS", "journal=" + journal + fail);
  dbstest::Link link("mem_p");
  EXPECT_TRUE(link.ok());
  EXPECT_EQ(dbstest::run_table(link, dbstest::encode(table)), "") << table;
  link.close();
  ksetest::eventually([&] {
    const std::string text = ksetest::read_file(journal);
    return text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0;
  });
  return ksetest::read_file(journal);
}

TEST(Sessions, PoolAndJournal) {
  dbstest::root();
  EXPECT_EQ(journal_of("sessions"),
            "init\n"
            "attach_server\n"
            // t1: new session, then closed for good
            "attach_session_hook 1\nopen_session 1\ncreate_single_row_table 1\n"
            "detach_session_hook 1\nclose_session 1\n"
            // t2: a new session opens again, then stays in the pool
            "attach_session_hook 1\nopen_session 1\ncreate_single_row_table 1\n"
            "detach_session_hook 1\n"
            // t3 reuses it without open_session; t4 is a second session
            "attach_session_hook 1\ncreate_single_row_table 1\n"
            "attach_session_hook 2\nopen_session 2\ncreate_single_row_table 2\n"
            "detach_session_hook 2\nclose_session 2\n"
            // the end of input detaches the server: every session closes
            "detach_session_hook 1\nclose_session 1\ndetach_server\n");
}

TEST(Sessions, FailingSlotsAnswerTheLayersCode) {
  dbstest::root();
  // A server that never got attached has nothing to detach.
  EXPECT_EQ(journal_of("fail_attach", ",fail=attach_server:612", "attach_server\n"), "init\nattach_server\n");
  EXPECT_EQ(journal_of("fail_open", ",fail=open_session:613"),
            "init\nattach_server\nattach_session_hook 1\nopen_session 1\nattach_session_hook 1\nopen_session 1\n"
            "detach_server\n");
}

// Closing a session detaches its cursors, closes the tables they opened and
// gives every id back: the next session and its cursor get the same ids.
TEST(Sessions, CloseEndsTablesAndCursorsAndFreesTheirIds) {
  dbstest::root();
  const std::string journal = journal_of("session_tables");
  const size_t close = journal.find("detach_session_hook 1\n");
  ASSERT_NE(close, std::string::npos) << journal;
  // The create ran on lock cursor 2, the read on cursor 3 (parked on the
  // session by its transaction); both are detached, then both close the
  // table they opened.
  EXPECT_EQ(journal.substr(close, journal.find("attach_session_hook", close) - close),
            "detach_session_hook 1\ndetach_cursor 3\ndetach_cursor 2\nclose_table 2\nclose_table 3\nclose_session 1\n")
      << journal;
  // t2: session id 1 again, its new cursor id 2 again.
  const size_t again = journal.find("attach_session_hook 1\n", close);
  ASSERT_NE(again, std::string::npos) << journal;
  EXPECT_NE(journal.find("attach_cursor 2\nopen_table 2\nexec_session 1 6\nexec_table 2 8 0\n", again), std::string::npos) << journal;
}

// The dictionary fetch in the middle of a request, against the dbclient
// peer over both links of the program build: the layer asks for tdlin
// during each table action and gets it.
TEST(MidRequestDictionary, ProgramFetchesThroughTheClient) {
  dbstest::root();
  for (const char* mode : {"pipe", "manual"}) {
    const std::string journal = dbstest::tmp() + "/journal";
    unlink(journal.c_str());
    ksetest::RunResult r =
        dbstest::run_peer(mode, "ddfetch.cases", {"MEMDBMS=ddfetch=tdlin:5,journal=" + journal});
    EXPECT_EQ(r.status, 0) << mode << r.out << r.err;
    const std::string text = ksetest::read_file(journal);
    EXPECT_NE(text.find("exec_table 2 4 0\ndict tdlin005 tdlin005\nddfetch tdlin tdlin005\n"), std::string::npos) << mode << text;
    EXPECT_NE(text.find("exec_table 3 8 7\ndict tdlin005 tdlin005\nddfetch tdlin tdlin005\n"), std::string::npos) << mode << text;
  }
}

// The library build never fetches in the middle of a request: the action
// goes on without the dictionary.
TEST(MidRequestDictionary, LibraryDoesNotFetch) {
  const std::string journal = dbstest::tmp() + "/journal_lib";
  unlink(journal.c_str());
  ksetest::ScopedEnv config("MEMDBMS", "ddfetch=tdlin:5,journal=" + journal);
  std::vector<Exchange> table = dbstest::encode("ddfetch");
  // Without the exchange the first send of each action answers for real.
  std::vector<Exchange> direct;
  for (size_t i = 0; i < table.size(); ++i) {
    Exchange e = table[i];
    if (e.request[0] == '\x04') {
      e.expected = "0000000000000000";
      direct.push_back(e);
      i += 2;  // the dictionary and the resend
      continue;
    }
    direct.push_back(e);
  }
  dbstest::Link link("mem");
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(dbstest::run_table(link, direct), "");
  link.close();
  EXPECT_NE(ksetest::read_file(journal).find("ddfetch tdlin none\n"), std::string::npos) << ksetest::read_file(journal);
}

// Anything but DD_INFO_TABLE after the 513, or anything but the interrupted
// request after the dictionary, ends the driver with a record.
TEST(MidRequestDictionary, OutOfStepEndsTheDriver) {
  const std::vector<Exchange> table = dbstest::encode("ddfetch");
  size_t create = 0;
  while (create < table.size() && table[create].request[0] != '\x04') ++create;
  ASSERT_LT(create + 2, table.size());
  struct Case {
    const char* what;
    std::string after;
  };
  const Case cases[] = {
      {"DET_SERVER instead of the dictionary", std::string(1, '\x01')},
      {"another request after the dictionary", table[create + 1].request + std::string(1, '\x01')},
  };
  for (const Case& c : cases) {
    dbstest::ManualDriver driver({"MEMDBMS=ddfetch=tdlin:5"});
    for (size_t i = 0; i <= create; ++i) ASSERT_TRUE(driver.send(table[i].request));
    ASSERT_TRUE(driver.send(c.after));
    driver.read_all();
    EXPECT_EQ(driver.finish(), 0) << c.what;
    EXPECT_TRUE(ksetest::eventually([] {
      return memdrv_log().find("Communication out of sync, driver terminated.") != std::string::npos;
    })) << c.what;
  }
}

// The SQL-Server-like property set answers the case tables as the DB2-like
// one does: the framework's replies do not depend on the layer's limits.
struct PropertySetCase {
  const char* file;
  const char* setting;
};
class SqlServerLike : public testing::TestWithParam<PropertySetCase> {};

TEST_P(SqlServerLike, AnswersTheCaseTable) {
  dbstest::root();
  ksetest::RunResult r = dbstest::run_peer("pipe", GetParam().file, {std::string("MEMDBMS=") + GetParam().setting});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(CaseTable, SqlServerLike,
                         testing::Values(PropertySetCase{"basic.cases", "set=sqs"},
                                         PropertySetCase{"dict.cases", "set=sqs"},
                                         PropertySetCase{"sessions.cases", "set=sqs"},
                                         PropertySetCase{"session_tables.cases", "set=sqs"},
                                         PropertySetCase{"perm.cases", "set=sqs,usertype=U"},
                                         PropertySetCase{"update.cases", "set=sqs"}),
                         [](const testing::TestParamInfo<PropertySetCase>& info) {
                           std::string name = info.param.file;
                           name = name.substr(0, name.find('.'));
                           name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                           return name;
                         });

// Profiling and statistics from the layer's resources: the profile log is
// opened at attach with its header, the statistics report written at
// detach, both owner-only.
TEST(Attach, ProfilingAndStatisticsFromTheResources) {
  dbstest::root();
  ksetest::TempDir dir;
  const std::string prof = dir.file("prof.log"), stat = dir.file("stat.log");
  ksetest::RunResult r = dbstest::run_peer(
      "pipe", "session_tables.cases", {"DB2PROF=0.0", "DB2PROF_NAME=" + prof, "DB2STAT=0", "DB2STAT_NAME=" + stat});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string p = ksetest::read_file(prof);
  // memdrv's layer is an SQL driver: no column header; the read of the row
  // (threshold 0) gives one line with its total.
  const std::regex profile_header(
      "^\n[-0-9]{10}\\[[:0-9]{8}\\]: Profiling value = 0.00 sec\n"
      "< *[0-9]+> kelo    tdord005 1 EQUAL  :      -      -      -      -      -  0\\.[0-9]{3}$");
  const bool header_found = std::regex_search(p, profile_header);
  EXPECT_TRUE(header_found) << p;
  const std::string s = ksetest::read_file(stat);
  const std::regex report_title("^\n<[0-9]+> [-0-9]{10}\\[[:0-9]{8}\\]: Statistics \\[interval = 0\\]\n");
  const bool title_found = std::regex_search(s, report_title);
  EXPECT_TRUE(title_found) << s;
  // Two sessions logged on and off (the layer's events inside the timed
  // session slots); the table actions were counted.
  EXPECT_NE(s.find("\nSessions (logon/logoff)       2 / 2\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\nCount    Exe        0     0     0     1     0     0     0     1"), std::string::npos) << s;
  struct stat st {};
  ASSERT_EQ(lstat(prof.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(lstat(stat.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A profile log that cannot be opened is logged; the attach answers as
// without profiling (519 until the company numbers come).
TEST(Attach, UnopenableProfileLogLeavesProfilingOff) {
  dbstest::root();
  const std::string missing = dbstest::tmp() + "/no/such/folder/prof.log";
  ksetest::RunResult r = dbstest::run_peer("pipe", "sessions.cases", {"DB2PROF=0.5", "DB2PROF_NAME=" + missing});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(ksetest::eventually(
      [&] { return memdrv_log().find("Error 2 opening '" + missing + "'.") != std::string::npos; }))
      << memdrv_log();
}

// The received company-number mappings in the driver log.
TEST(CompanyNumbers, ReceivedMappingsAreDumped) {
  dbstest::root();
  ksetest::TempDir dir;
  const std::string log = dir.file("dbs.log");
  ksetest::RunResult r = dbstest::run_peer("pipe", "compnr_dump.cases", {"DBSLOG=01001", "DBSLOG_NAME=" + log});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(ksetest::read_file(log).find("\nUsed company number mappings:"
                                         "\n\t-- spec: 'tdord'"
                                         "\n\t   Logic to Physic:"
                                         "\n\t\t006 --> 005"
                                         "\n\t\t007 --> 005"
                                         "\n\t   Physic to Logic:"
                                         "\n\t\t005 <-- 006 007"
                                         "\n\t-- spec: 'tdlin'"
                                         "\n\t   Logic to Physic:"
                                         "\n\t\t008 --> 002"
                                         "\n\t   Physic to Logic:"
                                         "\n\t\t002 <-- 008"),
            std::string::npos)
      << ksetest::read_file(log);
}

// Bad input: texts and data longer than the driver's fields are consumed
// and answered with 102, and the stream stays in step.
TEST(BadInput, OverlongFieldsAnswer102) {
  dbstest::Link link("mem_p");
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(dbstest::run_table(link, dbstest::encode("bad")), "");
}

// Input that leaves the stream out of step ends the driver with a record.
TEST(BadInput, UnknownTypeOrCutRequestStopsTheDriver) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* record;
  };
  const Case cases[] = {
      {"type 14", std::string(1, '\x0e'), "Unknown request type (request type 14), driver terminated."},
      {"type 255", std::string(1, '\xff'), "Unknown request type (request type 255), driver terminated."},
      {"cut EXE_SYSTEM", system_request(77, "abcdef").substr(0, 9), "Request cut off (request type 7)"},
      {"cut text", std::string("\x02trans", 6), "Request cut off (request type 2)"},
      {"negative SQL length", std::string(1, '\x0a') + be32(-5), "Request cut off (request type 10)"},
      {"malformed company numbers", std::string(1, '\x0d') + std::string("env\0", 4) + be32(-1),
       "Request cut off (request type 13)"},
      // a table's data as large as an i32 goes: skipped without overflow, and cut
      {"largest EXE_UPDATE data", std::string(1, '\x0b') + be32(1) + be16(1) + "tabn0001" + be16(0) + be32(INT32_MAX) +
                                      be32(3) + "abc",
       "Request cut off (request type 11)"},
  };
  for (const Case& c : cases) {
    dbstest::ManualDriver driver;
    ASSERT_TRUE(driver.send(system_request(77, "ok")));
    ASSERT_TRUE(driver.send(c.bytes));
    if (c.what != std::string("type 14") && c.what != std::string("type 255")) {
      // The driver waits for the rest of the request: the end of input cuts it.
      close(driver.requests);
      driver.requests = -1;
    }
    EXPECT_EQ(driver.read_all(), be16(2) + "ok" + be32(0)) << c.what;
    EXPECT_EQ(driver.finish(), 0) << c.what;
    EXPECT_NE(memdrv_log().find(c.record), std::string::npos) << c.what << memdrv_log();
    const std::string err = ksetest::read_file(driver.error_file());
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << c.what << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << c.what << err;
    unlink(driver.error_file().c_str());
  }
}

// Mutated case requests (bytes flipped, inserted, dropped, lengths bent)
// never crash the driver: every run ends with 0 and nothing from the
// sanitizers. DBS_FUZZ_SECONDS stretches the run (a manual minute).
// Runs the driver on an intact prefix followed by mutated requests drawn
// from `requests`, for DBS_FUZZ_SECONDS (default 1): the driver always ends
// with 0 and without a sanitizer report.
void fuzz_driver(const std::string& prefix, const std::vector<std::string>& requests, unsigned seed, int count,
                 const std::vector<std::string>& env = {}) {
  const char* setting = std::getenv("DBS_FUZZ_SECONDS");
  const double seconds = setting ? std::atof(setting) : 1.0;
  std::mt19937 random(seed);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int runs = 0;
  while (runs == 0 || std::chrono::steady_clock::now() < end) {
    std::string input = prefix;
    for (int i = 0; i < count; ++i) {
      std::string request = requests[random() % requests.size()];
      dbstest::mutate(request, random, 3);
      input += request;
    }
    dbstest::ManualDriver driver(env);
    driver.send(input);
    const int status = driver.finish();
    const std::string err = ksetest::read_file(driver.error_file());
    ASSERT_EQ(status, 0) << "input " << ksetest::hex(input.data(), input.size()) << "\n" << err;
    ASSERT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    ASSERT_EQ(err.find("runtime error"), std::string::npos) << err;
    unlink(driver.error_file().c_str());
    ++runs;
  }
  std::printf("%d mutated runs\n", runs);
}

TEST(BadInput, MutatedRequestsNeverCrash) {
  dbstest::root();
  std::vector<Exchange> table = dbstest::encode("basic");
  const std::vector<Exchange> more = dbstest::encode("bad");
  table.insert(table.end(), more.begin(), more.end());
  std::vector<std::string> requests;
  for (const Exchange& e : table) requests.push_back(e.request);
  fuzz_driver("", requests, 36, 12);
}

// Mutated buffered-update bodies (counts, sizes, packed rows) after an
// intact attach and dictionaries: clear errors or a logged protocol end,
// never a crash.
// The EXE_UPDATE requests of a case file, and the requests before the
// first of them (attach, sessions, dictionaries, tables).
void update_bodies(const char* cases, std::string* prefix, std::vector<std::string>* updates) {
  for (const Exchange& e : dbstest::encode(cases)) {
    if (e.request[0] == '\x0b')
      updates->push_back(e.request);
    else if (updates->empty())
      *prefix += e.request;
  }
}

TEST(BadInput, MutatedUpdateBodiesNeverCrash) {
  dbstest::root();
  std::string prefix;
  std::vector<std::string> updates;
  update_bodies("update", &prefix, &updates);
  ASSERT_GT(updates.size(), 5u);
  fuzz_driver(prefix, updates, 61, 8);
}

// The same bodies for an SQL driver: the changes run as statements, with
// deferred inserts flushed at the end of each request.
TEST(BadInput, MutatedUpdateBodiesOfAnSqlDriverNeverCrash) {
  dbstest::root();
  std::string prefix;
  std::vector<std::string> updates;
  update_bodies("update", &prefix, &updates);
  // The statement table of the SQL case file joins, with its dictionary.
  for (const Exchange& e : dbstest::encode("sql")) {
    if (e.request[0] == '\x0b')
      updates.push_back(e.request);
    else if (e.request[0] == '\x08' || e.request[0] == '\x04')
      prefix += e.request;
  }
  fuzz_driver(prefix, updates, 62, 8, {"MEMDBMS=sql=1"});
}

}  // namespace

// Buffered updates through the client peer's case table, in this process:
// the journal shows the changes of two tables in the client's order.
TEST(Update, CaseTableAndOrderOfTheChanges) {
  const std::string journal = dbstest::tmp() + "/journal_update";
  unlink(journal.c_str());
  ksetest::ScopedEnv config("MEMDBMS", "journal=" + journal);
  {
    dbstest::Link link("mem");
    ASSERT_TRUE(link.ok());
    EXPECT_EQ(dbstest::run_table(link, dbstest::encode("update")), "") << memdrv_log();
  }
  const std::string text = ksetest::read_file(journal);
  // The cursor of each insert, in the order the layer saw them: tables A
  // and B as A B A A B.
  std::vector<int> cursors;
  for (size_t at = 0; (at = text.find("exec_row ", at)) != std::string::npos; ++at) {
    int cursor = 0, action = 0;
    if (std::sscanf(text.c_str() + at, "exec_row %d %d", &cursor, &action) == 2 && action == 22) cursors.push_back(cursor);
  }
  ASSERT_GE(cursors.size(), 5u) << text;
  const int a = cursors[0], b = cursors[1];
  EXPECT_NE(a, b);
  EXPECT_EQ(std::vector<int>(cursors.begin(), cursors.begin() + 5), (std::vector<int>{a, b, a, a, b})) << text;
}

// A row locked by another session: the schedule of lock_retry decides how
// often the locking read is tried before the change fails with 107.
TEST(Update, LockRetrySchedules) {
  struct Case {
    const char* schedule;
    int attempts;
  };
  const Case cases[] = {{"3,50", 4}, {"3 50", 4}, {"2,0", 1}, {"", 11}};
  for (const Case& c : cases) {
    const std::string journal = dbstest::tmp() + "/journal_lock";
    unlink(journal.c_str());
    ksetest::ScopedEnv config("MEMDBMS", "journal=" + journal);
    ksetest::ScopedEnv retry("LOCK_RETRY", c.schedule);
    ksetest::RunResult r = dbstest::run_peer("pipe", "lock.cases");
    EXPECT_EQ(r.status, 0) << c.schedule << r.out << r.err;
    const std::string text = ksetest::read_file(journal);
    // The locking reads after session 1's own.
    int reads = 0;
    for (size_t at = 0; (at = text.find("exec_row ", at)) != std::string::npos; ++at) {
      int cursor = 0, action = 0;
      if (std::sscanf(text.c_str() + at, "exec_row %d %d", &cursor, &action) == 2 && action == 14) ++reads;
    }
    EXPECT_EQ(reads - 1, c.attempts) << c.schedule << "\n" << text;
  }
}

// 300 tables without dictionary: the 513 names the first 256, and the
// stream stays in step behind it; the next round names them again.
TEST(Update, MissingListIsCutAt256) {
  const std::vector<Exchange> table = dbstest::encode("update");
  dbstest::Link link("mem");
  ASSERT_TRUE(link.ok());
  // The attach and both sessions.
  EXPECT_EQ(dbstest::run_table(link, std::vector<Exchange>(table.begin(), table.begin() + 4)), "");
  std::string request("\x0b\x00\x00\x00\x01\x01\x2c", 7);  // session 1, 300 tables
  for (int i = 0; i < 300; ++i) {
    char name[9];
    ASSERT_EQ(std::snprintf(name, sizeof name, "m%03d", i), 4);
    request += std::string(name, 4) + std::string(4, ' ') + std::string("\x00\x05\x00\x00\x00\x00", 6);
  }
  for (int round = 0; round < 2; ++round) {
    const std::string reply = link.exchange(round == 0 ? request : std::string("\x0b\x00\x00\x00\x01\x00\x00", 7),
                                            8 + 2560);
    ASSERT_EQ(reply.size(), 8u + 2560u);
    EXPECT_EQ(ksetest::hex(reply.data(), 8), "0000020100000100") << round;
    EXPECT_EQ(std::string(reply.data() + 8 + 255 * 10, 4), "m255") << round;
    EXPECT_EQ(std::string(reply.data() + 8 + 255 * 10 + 8, 2), std::string("\x00\x05", 2)) << round;
  }
  // In step: the version check answers as ever.
  EXPECT_EQ(ksetest::hex(link.exchange(std::string("\x07\x00\x00\x00\x05\x00\x04\x00\x00\x02\x80", 11), 10).data(), 10),
            "00040000028000000000");
}
