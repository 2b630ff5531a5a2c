// SQLAbort in a program: it ends the process with SIGABRT after printing its
// exact stop text on standard error and writing one log record, also inside
// a statement entry (the in-process build, which fails the statement
// instead, is tested in db/lib/sql/test/inprocess).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "db/lib/sql/Abort/sql_abort.h"
#include "general/lib/al_1/env/al_log.h"
#include "test/support/kse_test.h"

namespace {

struct Stopped {
  int status = 0;
  std::string err;
  std::string log;
};

// Runs SQLAbort in a child whose standard error goes to a file and whose
// log records go to the installation's log folder; with entry, inside a
// statement entry.
Stopped stop_in_child(const char* file, int line, const char* message, bool entry = false) {
  ksetest::Installation inst;
  std::string err_path = inst.root() + "/stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    log_set_progname("sqlabort", LOG_FILE);
    if (entry) {
      SQLSessionEntry session;
      session.Run([&] { SQLAbort(file, line, "%s", message); });
      _exit(0);
    }
    SQLAbort(file, line, "%s", message);
  }
  Stopped s;
  waitpid(pid, &s.status, 0);
  s.err = ksetest::read_file(err_path);
  s.log = ksetest::read_file(inst.path("log/sqlabort.log"));
  return s;
}

TEST(SQLAbort, PrintsExactTextLogsAndAborts) {
  Stopped s = stop_in_child("db/lib/sql/x.cpp", 42, "Unexpected type 3");
  ASSERT_TRUE(WIFSIGNALED(s.status));
  EXPECT_EQ(WTERMSIG(s.status), SIGABRT);
  EXPECT_EQ(s.err, "SQL processor stopped in file db/lib/sql/x.cpp, line 42.\nInternal error:\nUnexpected type 3\n");
  // One record, keyword SQL, the two texts on lines of their own.
  size_t head = s.log.find("Log message called from db/lib/sql/x.cpp: #42 keyword: SQL\n");
  size_t first = s.log.find(": SQL processor stopped. Internal error:\n");
  size_t second = s.log.find(": Unexpected type 3\n");
  ASSERT_NE(head, std::string::npos) << s.log;
  ASSERT_NE(first, std::string::npos) << s.log;
  ASSERT_NE(second, std::string::npos) << s.log;
  EXPECT_LT(head, first);
  EXPECT_LT(first, second);
}

TEST(SQLAbort, AStatementEntryDoesNotCatchItInAProgram) {
  Stopped s = stop_in_child("db/lib/sql/y.cpp", 7, "Unexpected message SQLRSSort::PushFilter", true);
  ASSERT_TRUE(WIFSIGNALED(s.status));
  EXPECT_EQ(WTERMSIG(s.status), SIGABRT);
  EXPECT_EQ(s.err, "SQL processor stopped in file db/lib/sql/y.cpp, line 7.\nInternal error:\n"
                   "Unexpected message SQLRSSort::PushFilter\n");
}

TEST(SQLAbort, CutsLongMessagesAt1023Bytes) {
  std::string longer(3000, 'x');
  Stopped s = stop_in_child("f.cpp", 1, longer.c_str());
  ASSERT_TRUE(WIFSIGNALED(s.status));
  EXPECT_EQ(s.err, "SQL processor stopped in file f.cpp, line 1.\nInternal error:\n" + std::string(1023, 'x') + "\n");
}

}  // namespace
