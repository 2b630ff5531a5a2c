// Transaction identifiers from the block in a shared area that the manager
// stand-in makes: their sequence within a second and across a clock that
// goes back, uniqueness across processes, a block of another version, the
// lock's rules and a holder killed with the lock held.
#include "db/servers/AUDIT/aud_seqnr.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_port.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/text/al_sum.h"
#include "general/lib/al_1/test/free_area.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "db/servers/AUDIT/test/aud_test_log.h"
#include "test/support/kse_test.h"

namespace {

using audtest::logged;

// The clock the identifiers read: {time, flag} as the area's time override.
volatile int32_t g_clock[2] = {0, 0};
const volatile int32_t* test_clock() { return g_clock; }

class SeqnrArea : public testing::Test {
 protected:
  void SetUp() override {
    installation_ = shm_test::free_area_installation();
    char name[600];
    area_ = shm_area_name(name, sizeof name) ? name : "";
    control_ = shm_control_name(name, sizeof name) ? name : "";
    manager_ = std::make_unique<ksetest::Child>(
        std::vector<std::string>{ksetest::bin_path("shmmgr"), "create", "-f", "-s", "4194304"});
    ASSERT_EQ(manager_->read_line(), "created");
    ASSERT_EQ(link_shm(), 0);
    capture_ = std::make_unique<audtest::LogCapture>();
    use_clock(1000000);
  }
  void TearDown() override {
    audit_seqnr_forget();
    al_set_time_override_lookup(nullptr);
    capture_.reset();
    while (shm_linked() > 0) unlink_shm();
    manager_.reset();
    if (!area_.empty()) shm_unlink(area_.c_str());
    if (!control_.empty()) shm_unlink(control_.c_str());
    installation_.reset();
  }
  static void use_clock(int32_t seconds) {
    g_clock[0] = seconds;
    g_clock[1] = 1;
    al_set_time_override_lookup(test_clock);
  }
  static uint32_t host() {
    char name[256];
    int size = sizeof name;
    EXPECT_EQ(GetHostName(name, &size), 0);
    return fsum16(name, static_cast<int32_t>(std::string(name).size()));
  }
  static std::pair<int32_t, uint32_t> next_id() {
    int32_t id[2] = {-1, -1};
    EXPECT_EQ(audit_get_transaction_id(id), 1);
    return {id[0], static_cast<uint32_t>(id[1])};
  }
  std::unique_ptr<shm_test::FreshInstallation> installation_;
  std::unique_ptr<ksetest::Child> manager_;
  std::string area_, control_;
  std::unique_ptr<audtest::LogCapture> capture_;
};

TEST_F(SeqnrArea, IdentifiersCountWithinTheirSecond) {
  ASSERT_EQ(audit_init_seqnr_shm(), 1);
  const uint32_t h = host();
  using Id = std::pair<int32_t, uint32_t>;
  EXPECT_EQ(next_id(), Id(1000000, 0x00000000u | h));
  EXPECT_EQ(next_id(), Id(1000000, 0x00010000u | h));
  use_clock(999990);  // the clock goes back: the last time stays
  EXPECT_EQ(next_id(), Id(1000000, 0x00020000u | h));
  use_clock(1000001);
  EXPECT_EQ(next_id(), Id(1000001, h));
  // The 65537th identifier of a second moves on to the next second.
  for (int i = 1; i < 65536; ++i) next_id();
  EXPECT_EQ(next_id(), Id(1000002, h));
  EXPECT_EQ(next_id(), Id(1000002, 0x00010000u | h));  // still in real second 1000001
  // Attaching twice in one process is refused.
  EXPECT_EQ(audit_init_seqnr_shm(), 0);
  EXPECT_NE(logged().find("Audit sequence number shm already initialized"), std::string::npos) << logged();
}

TEST_F(SeqnrArea, CommitTimeIsUtcText) {
  ksetest::ScopedEnv zone("TZ", "America/New_York");
  char field[15] = "..............";
  fill_commit_time_str(field, 1766664000);  // 2025-12-25 12:00:00 UTC
  EXPECT_EQ(std::string(field, 14), "20251225120000");
  EXPECT_EQ(field[14], '\0');  // nothing written behind the 14 bytes
}

TEST_F(SeqnrArea, WithoutABlockNoIdentifierIsDrawn) {
  int32_t id[2] = {5, 5};
  EXPECT_EQ(audit_get_transaction_id(id), 0);
  EXPECT_EQ(id[0], 0);
  EXPECT_EQ(id[1], 0);
  EXPECT_NE(logged().find("Audit sequence number shm not initialized"), std::string::npos);
}

// Eight processes drawing 100,000 identifiers each, at one frozen second of
// the clock (so that the counter and the second's carry are exercised), get
// distinct identifiers; the first process's block is the one they all use.
TEST_F(SeqnrArea, ProcessesDrawDistinctIdentifiers) {
  ASSERT_EQ(audit_init_seqnr_shm(), 1);
  const std::pair<int32_t, uint32_t> first = next_id();
  audit_seqnr_forget();
  constexpr int kProcesses = 8, kEach = 100000;
  ksetest::TempDir dir("aud_seqnr");
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (audit_init_seqnr_shm() != 1) _exit(3);
      FILE* out = std::fopen(dir.file(std::to_string(p)).c_str(), "wb");
      if (out == nullptr) _exit(4);
      for (int i = 0; i < kEach; ++i) {
        int32_t id[2];
        if (audit_get_transaction_id(id) != 1) _exit(5);
        std::fwrite(id, sizeof id, 1, out);
      }
      _exit(std::fclose(out) == 0 ? 0 : 6);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::vector<uint64_t> all;
  for (int p = 0; p < kProcesses; ++p) {
    const std::string data = ksetest::read_file(dir.file(std::to_string(p)));
    ASSERT_EQ(data.size(), kEach * 8u);
    for (size_t i = 0; i < data.size(); i += 8) {
      int32_t id[2];
      std::copy(data.data() + i, data.data() + i + 8, reinterpret_cast<char*>(id));
      all.push_back((static_cast<uint64_t>(static_cast<uint32_t>(id[0])) << 32) | static_cast<uint32_t>(id[1]));
    }
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  // They continued the first process's count: all lie behind its identifier.
  EXPECT_GT(all.front(), (static_cast<uint64_t>(static_cast<uint32_t>(first.first)) << 32) | first.second);
  EXPECT_EQ(all.back() >> 32, static_cast<uint64_t>(1000000 + (kProcesses * kEach) / 65536));
}

TEST_F(SeqnrArea, ABlockOfAnotherVersionIsRefused) {
  ASSERT_EQ(audit_init_seqnr_shm(), 1);
  audit_seqnr_forget();
  ShmDirectory* directory = ShmGetDirectory();
  ASSERT_NE(directory, nullptr);
  auto* block = reinterpret_cast<AuditSeqnrBlock*>(static_cast<uintptr_t>(directory->slot[SHM_SLOT_AUDIT_SEQNR]));
  block->version = 601;
  EXPECT_EQ(audit_init_seqnr_shm(), 0);
  EXPECT_NE(logged().find("Audit server version mismatch"), std::string::npos) << logged();
  EXPECT_NE(logged().find("Could not initialize shared memory"), std::string::npos) << logged();
  block->version = AUD_SEQNR_VERSION;
}

TEST_F(SeqnrArea, TheLockIsNotReentrantAndSurvivesAKilledHolder) {
  ASSERT_EQ(audit_init_seqnr_shm(), 1);
  ASSERT_EQ(lock_seqnr_shm(), 1);
  EXPECT_EQ(lock_seqnr_shm(), 0);
  EXPECT_NE(logged().find("GetSemaphore already called"), std::string::npos);
  unlock_seqnr_shm();
  unlock_seqnr_shm();
  EXPECT_NE(logged().find("RelSemaphore already called"), std::string::npos);
  // A holder killed with the lock held does not block the others.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (lock_seqnr_shm() == 1) raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(lock_seqnr_shm(), 1);
  unlock_seqnr_shm();
  EXPECT_EQ(next_id().first, 1000000);
}

}  // namespace
