// Audit file handlers: opening under a descriptor limit (the least recently
// used handlers closed and their tables reopened later), the created and
// existing flags, the files' mode, and the header locks as another process
// sees them, with waiting, the retry limit and a killed holder.
#include "db/servers/AUDIT/aud_handler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/servers/AUDIT/aud_dd.h"
#include "db/servers/AUDIT/aud_files.h"
#include "db/servers/AUDIT/test/aud_test_log.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "test/support/kse_test.h"

namespace {

using audtest::logged;

class AuditHandlers : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inst_.write("lib/auditdef6.2", "*:*:" + inst_.path("audit") + "\n"));
    ksetest::make_dirs(inst_.path("audit/atcabc"));
    al_env_forget();
    al_fname_forget();
    al_fname_install();
    audit_set_lock_retry(600);
  }
  void TearDown() override {
    audit_handlers_forget();
    al_fname_forget();
    al_env_forget();
  }
  // A table "tcabc<nnn>" of company 5 with three audited columns.
  AuditDD* table(int number) {
    auto t = std::make_unique<AuditDD>();
    std::snprintf(t->table, sizeof t->table, "tcabc%03d", number);
    t->company = 5;
    t->columns = {{"k1", 2, 1, 2}, {"k2", 6, 1, 4}, {"val", 3, 1, 4}};
    tables_.push_back(std::move(t));
    return tables_.back().get();
  }
  std::string info_path(const AuditDD* t) const {
    char out[1024];
    EXPECT_EQ(audit_info_path(t->table, t->company, out, sizeof out), 1);
    return out;
  }
  // Opens (making) the table's info file and sequence 0 as a commit does.
  static int open_both(AuditDD* t) {
    if (attach_handler(t) != 0) return 1;
    if (aud_open_file(-1, AUD_OPEN_RDWR | AUD_OPEN_CREATE, t) != 0) return 1;
    return aud_open_file(0, AUD_OPEN_RDWR | AUD_OPEN_CREATE, t);
  }
  static std::string probe(const std::string& file, const std::vector<std::pair<int, int>>& ranges) {
    std::vector<std::string> argv = {"python3", ksetest::source_dir() + "/test/peers/auditread/ofdprobe.py", file};
    for (const auto& r : ranges) argv.push_back(std::to_string(r.first) + ":" + std::to_string(r.second));
    return ksetest::run_program(argv).out;
  }
  ksetest::Installation inst_;
  audtest::LogCapture capture_;
  std::vector<std::unique_ptr<AuditDD>> tables_;
};

TEST_F(AuditHandlers, OpeningTellsCreatedFromExistingAndMakesOwnerOnlyFiles) {
  AuditDD* t = table(1);
  ASSERT_EQ(open_both(t), 0) << logged();
  EXPECT_EQ(t->handler->flags, AUD_H_INFO_CREATED | AUD_H_SEQ_CREATED);
  const std::string info = info_path(t);
  EXPECT_NE(info.find("/audit/atcabc/aabc001005.inf"), std::string::npos) << info;
  struct stat st {};
  ASSERT_EQ(stat(info.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  audit_close_tbl_files(t);
  ASSERT_EQ(open_both(t), 0);
  EXPECT_EQ(t->handler->flags, AUD_H_INFO_EXISTED | AUD_H_SEQ_EXISTED);
  // A missing folder is the open's error number.
  AuditDD* elsewhere = table(2);
  std::strcpy(elsewhere->table, "tdxyz002");
  dbs_errno = 0;
  EXPECT_EQ(open_both(elsewhere), 1);
  EXPECT_EQ(dbs_errno, ENOENT);
  EXPECT_NE(logged().find("Open failed for "), std::string::npos) << logged();
}

// In a child limited to 32 descriptors: 40 tables' files open one after
// the other by closing the least recently used handlers (the first table's
// with a lock held, which is logged); the first table opens again later.
// With one handler and no descriptor left the open fails with EMFILE.
TEST_F(AuditHandlers, ADescriptorLimitClosesTheLeastRecentlyUsedHandlers) {
  std::vector<AuditDD*> all;
  for (int i = 0; i < 40; ++i) all.push_back(table(100 + i));
  AuditDD* lonely = table(200);
  ksetest::TempDir out("aud_lru");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit limit{32, 32};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
    int status = 0;
    if (open_both(all[0]) != 0 || lock_info_hdr(all[0], AUD_LOCK) != 0) status |= 1;
    for (size_t i = 1; i < all.size(); ++i)
      if (open_both(all[i]) != 0) status |= 2;
    if (all[0]->handler != nullptr) status |= 4;              // it was closed ...
    if (open_both(all[0]) != 0 || all[0]->handler == nullptr) status |= 8;  // ... and reopens
    if (audit_used_handlers() >= 40) status |= 16;
    // One handler and no descriptor left.
    audit_handlers_forget();
    std::vector<int> spare;
    for (;;) {
      const int fd = dup(0);
      if (fd < 0) break;
      spare.push_back(fd);
    }
    dbs_errno = 0;
    if (open_both(lonely) != 1 || dbs_errno != EMFILE) status |= 32;
    for (int fd : spare) close(fd);
    ksetest::write_file(out.file("log"), logged());
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string log = ksetest::read_file(out.file("log"));
  EXPECT_EQ(WEXITSTATUS(status), 0) << log;
  EXPECT_NE(log.find("A handler with locks was chosen as LRU. Table tcabc100005. WARNING !!!"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Error !! Current is Also LRU !!!"), std::string::npos) << log;
}

TEST_F(AuditHandlers, HeaderLocksHoldExactlyTheirBytes) {
  AuditDD* t = table(1);
  ASSERT_EQ(open_both(t), 0);
  // An info file with the headers of sequences 0 and 1; 1 is current.
  std::string info;
  audit_new_info_hdr(t->table, t->company, &t->info);
  t->info.current = 1;
  put_info_hdr(t->info, &info);
  for (int n : {0, 1}) {
    AuditSeqHeader h;
    audit_new_seq_hdr(n, "20261225120000", t->columns, 2, &h);
    put_seq_hdr(h, &info);
  }
  ASSERT_EQ(pwrite(t->handler->info_fd, info.data(), info.size(), 0), static_cast<ssize_t>(info.size()));
  std::string sequence(200, '\0');
  ASSERT_EQ(pwrite(t->handler->seq_fd, sequence.data(), sequence.size(), 0), 200);
  ASSERT_EQ(lock_info_hdr(t, AUD_LOCK), 0);
  ASSERT_EQ(lock_seq_hdr(AUD_IN_INFO_FILE, AUD_LOCK, t), 0);
  ASSERT_EQ(lock_seq_hdr(AUD_IN_SEQ_FILE, AUD_LOCK, t), 0);
  EXPECT_EQ(t->handler->flags & AUD_H_LOCKS, AUD_H_LOCKS);
  const int header = 41 + 101;  // behind the info header and sequence 0's header
  char seq_path[1024];
  ASSERT_EQ(mk_seq_filename(info_path(t).c_str(), 0, seq_path, sizeof seq_path), 1);
  EXPECT_EQ(probe(info_path(t), {{0, 1}, {40, 1}, {41, 1}, {header - 1, 1}, {header, 1}, {header + 100, 1},
                                 {header + 101, 1}}),
            "held held free free held held free\n");
  EXPECT_EQ(probe(seq_path, {{0, 1}, {74 + 36, 1}, {75 + 36, 1}}), "held held free\n");
  EXPECT_EQ(unlock_tbl_files(t), 0);
  EXPECT_EQ(t->handler->flags & AUD_H_LOCKS, 0u);
  EXPECT_EQ(probe(info_path(t), {{0, 1000}}), "free\n");
  EXPECT_EQ(probe(seq_path, {{0, 1000}}), "free\n");
  // Releasing what is not held succeeds.
  EXPECT_EQ(unlock_tbl_files(t), 0);
  EXPECT_EQ(audit_lock_mgmt(t->handler->info_fd, 0, 0, 0, 41), 0);
}

// Another process holding the info header: a lock waits in one-second
// steps and goes on once it is released; with the retries used up it
// fails with 253; with none set it waits without limit; a holder killed
// with kill -9 leaves nothing held.
TEST_F(AuditHandlers, ARefusedLockWaitsRetriesAndOutlivesItsHolder) {
  AuditDD* t = table(1);
  ASSERT_EQ(open_both(t), 0);
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Its own open of the file, so that its lock conflicts with ours.
    audit_close_tbl_files(t);
    t->handler = nullptr;
    if (open_both(t) != 0 || lock_info_hdr(t, AUD_LOCK) != 0) _exit(1);
    char c = 'x';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    while (read(release[0], &c, 1) == 1) {
      if (c == 'u') lock_info_hdr(t, AUD_UNLOCK);
      if (c == 'l') lock_info_hdr(t, AUD_LOCK);
      if (write(ready[1], &c, 1) != 1) _exit(3);
    }
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  audit_close_tbl_files(t);
  ASSERT_EQ(aud_open_file(-1, AUD_OPEN_RDWR, t), 0);
  // The retries used up: 253.
  audit_set_lock_retry(1);
  dbs_errno = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lock_info_hdr(t, AUD_LOCK), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(dbs_errno, AUD_E_LOCKED);
  EXPECT_NE(logged().find("Lock failed for tcabc001005.inf, errno 13"), std::string::npos) << logged();
  // Released while we wait: the next retry takes it.
  audit_set_lock_retry(5);
  std::thread unlocker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char u = 'u';
    EXPECT_EQ(write(release[1], &u, 1), 1);
  });
  EXPECT_EQ(lock_info_hdr(t, AUD_LOCK), 0);
  unlocker.join();
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(lock_info_hdr(t, AUD_UNLOCK), 0);
  // Without a limit: waits until the holder, locking again, is killed.
  c = 'l';
  ASSERT_EQ(write(release[1], &c, 1), 1);
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  audit_set_lock_retry(0);
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(holder, SIGKILL);
  });
  EXPECT_EQ(lock_info_hdr(t, AUD_LOCK), 0);
  killer.join();
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(unlock_tbl_files(t), 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

}  // namespace
