// Modes of the files a server writes: the server start keeps the creation
// mask of its starter (no wider than 022), the stream layer creates files
// 0644, and a host-layer copy is never more open than its original.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/hal/hal.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "test/support/kse_test.h"

namespace {

// Sets the creation mask while in scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(umask(mask)) {}
  ~ScopedUmask() { umask(saved_); }

 private:
  mode_t saved_;
};

mode_t mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// The creation mask after init_server started with `mask`, in a child
// process (the server start changes process-wide state).
int mask_after_server_start(mode_t mask) {
  pid_t pid = fork();
  if (pid == 0) {
    umask(mask);
    char program[] = "server";
    char* argv[] = {program, nullptr};
    AlStream* streams[2] = {nullptr, nullptr};
    (void)init_server(1, argv, nullptr, streams);
    _exit(static_cast<int>(umask(0)));
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ServerFileModes, ServerStartKeepsTheMaskOfItsStarterAtLeast022) {
  EXPECT_EQ(mask_after_server_start(0), 022);
  EXPECT_EQ(mask_after_server_start(002), 022);
  EXPECT_EQ(mask_after_server_start(027), 027);
  EXPECT_EQ(mask_after_server_start(077), 077);
}

TEST(ServerFileModes, NewFilesAreNeverWritableByOthers) {
  ksetest::TempDir dir;
  ScopedUmask open_mask(0);
  AlStream* s = kelo_sopen(dir.file("written").c_str(), "w");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(sclose(s), 0);
  EXPECT_EQ(mode_of(dir.file("written")), 0644u);

  ASSERT_TRUE(ksetest::write_file(dir.file("secret"), "data", 0600));
  ASSERT_EQ(chmod(dir.file("secret").c_str(), 0600), 0);
  ASSERT_EQ(HAL_cp(dir.file("secret").c_str(), dir.file("secret.copy").c_str()), 0);
  EXPECT_EQ(mode_of(dir.file("secret.copy")), 0600u);
  ASSERT_TRUE(ksetest::write_file(dir.file("open"), "data", 0666));
  ASSERT_EQ(chmod(dir.file("open").c_str(), 0666), 0);
  ASSERT_EQ(HAL_cp(dir.file("open").c_str(), dir.file("open.copy").c_str()), 0);
  EXPECT_EQ(mode_of(dir.file("open.copy")), 0644u);
  EXPECT_EQ(ksetest::read_file(dir.file("open.copy")), "data");
}

}  // namespace
