// The stand-ins of isql and import.exe take the password off their command
// line as soon as they have read it: the process list shows x's instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <string>

#include "db/servers/MSQL/adm/test/sqs7adm_pipes.h"
#include "platform/npipe/npipe.h"
#include "test/support/kse_test.h"

namespace sqs7adm_standins_test {

const char kSecret[] = "Secret#4711";

// The process's command line as the process list shows it.
std::string command_line(pid_t pid) {
  std::string text = ksetest::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

TEST(Standins, IsqlShowsNoPassword) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::TempDir dir("msql_isql");
  // (the script keeps it running while its command line is read)
  ASSERT_TRUE(ksetest::write_file(dir.file("s.sql"), "SELECT pg_sleep(0.5)\ngo\n"));
  ksetest::Child isql({ksetest::peer_path("isql"), "-n", "-U", "mgrp", "-P", kSecret, "-d", "mgrp", "-i",
                       dir.file("s.sql"), "-o", dir.file("s.log")});
  ASSERT_TRUE(isql.started());
  std::string seen;
  EXPECT_TRUE(ksetest::eventually([&] {
    seen = command_line(isql.pid());
    return seen.find(" -P xxxxxxxxxxx ") != std::string::npos;
  }));
  EXPECT_EQ(seen.find(kSecret), std::string::npos) << seen;
  isql.wait();
  // the wrong password fails the log-on, into the output file
  EXPECT_NE(ksetest::read_file(dir.file("s.log")).find("Msg 18456"), std::string::npos);
}

TEST(Standins, ImportExeShowsNoPassword) {
  ksetest::ScopedEnv tmp("KSE_TMP", sqs7adm_pipes::pipe_tmp());
  ksetest::TempDir dir("msql_importexe");
  const std::string pipe = "\\\\.\\PIPE\\standin" + std::to_string(getpid());
  const std::string name = "standin" + std::to_string(getpid());
  // The work file is a FIFO that holds the importer until the test has
  // read its command line.
  ASSERT_EQ(mkfifo(dir.file(name).c_str(), 0600), 0);
  int listener = npipe::create(pipe, 1);
  ASSERT_GE(listener, 0) << errno;
  ksetest::Child importer(
      {ksetest::peer_path("import.exe"), "(local)", "mgrp", "mgrp", kSecret, dir.path(), pipe, name});
  int fd = npipe::accept_client(listener, 20000);
  ASSERT_GE(fd, 0) << errno;
  std::string text;
  ASSERT_EQ(npipe::read_message(fd, &text, 20000), 0);
  EXPECT_EQ(text, "START");
  const std::string seen = command_line(importer.pid());
  EXPECT_EQ(seen.find(kSecret), std::string::npos) << seen;
  EXPECT_NE(seen.find(" mgrp mgrp xxxxxxxxxxx "), std::string::npos) << seen;
  int work = open(dir.file(name).c_str(), O_WRONLY);  // no tables
  ASSERT_GE(work, 0);
  close(work);
  ASSERT_EQ(npipe::read_message(fd, &text, 20000), 0);
  EXPECT_EQ(text, "DONE");
  EXPECT_EQ(importer.wait(), 0);
  close(fd);
  npipe::remove(pipe, listener);
}

// A database name that psql would take for a connection string ends
// import.exe before it opens its pipe.
TEST(Standins, ImportExeTakesOnlyAPlainDatabaseName) {
  ksetest::TempDir dir("msql_importexe");
  for (const char* name : {"host=/nowhere dbname=mgrp", "postgresql:///mgrp", "a b", ""}) {
    SCOPED_TRACE(name);
    ksetest::RunResult r = ksetest::run_program(
        {ksetest::peer_path("import.exe"), "(local)", name, "mgrp", "none", dir.path(), dir.file("nopipe"), "w"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is not a plain name"), std::string::npos) << r.err;
  }
}

// A table name of the work file that would lead out of the data directory
// stops the importer before it loads anything: no table message, no
// "DONE", status 1.
TEST(Standins, ImportExeStopsAtATableNameLeadingOutOfItsDirectory) {
  ksetest::ScopedEnv tmp("KSE_TMP", sqs7adm_pipes::pipe_tmp());
  ksetest::TempDir dir("msql_importexe");
  const std::string pipe = "\\\\.\\PIPE\\outside" + std::to_string(getpid());
  const std::string name = "outside" + std::to_string(getpid());
  for (const std::string& table : {std::string("../t"), std::string("a/b"), std::string(".."), std::string("."),
                                   std::string("t\0x", 3)}) {
    SCOPED_TRACE(table);
    ASSERT_TRUE(ksetest::write_file(dir.file(name), table + "\n"));
    int listener = npipe::create(pipe, 1);
    ASSERT_GE(listener, 0) << errno;
    ksetest::Child importer({ksetest::peer_path("import.exe"), "(local)", "mgrp", "mgrp", "none", dir.path(), pipe, name});
    int fd = npipe::accept_client(listener, 20000);
    ASSERT_GE(fd, 0) << errno;
    std::string text;
    ASSERT_EQ(npipe::read_message(fd, &text, 20000), 0);
    EXPECT_EQ(text, "START");
    EXPECT_NE(npipe::read_message(fd, &text, 20000), 0) << text;  // the pipe ends
    EXPECT_EQ(importer.wait(), 1);
    EXPECT_NE(importer.err().find("would lead out of"), std::string::npos) << importer.err();
    close(fd);
    npipe::remove(pipe, listener);
  }
}

}  // namespace sqs7adm_standins_test
