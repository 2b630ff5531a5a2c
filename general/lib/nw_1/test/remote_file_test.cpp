// Remote files through the loopback remote-file server peer, started by
// the test login daemon and boot program: byte-identical transfers around
// the remote buffer's size, operations by name, and a server that answers
// with bad lengths or names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "general/lib/al_1/stream/al_rfile.h"
#include "general/lib/nw_1/test/remote_fixture.h"

namespace {

using nwtest::RemoteHost;

// Checks remote files by comparing two views of the same data: a name with the localhost! prefix
// goes through the file server, while the plain path reaches the same file directly on disk.
// round_trip joins write_remote and read_remote to cover transfers, and the later tests cover
// operations by name, an unknown host and faulty servers. The link to a server outlives a single
// call, so the tests that start a server end it with close_stream_servers.
std::string remote(const std::string& path) { return "localhost!" + path; }

// True only if the whole text was taken and the close succeeded. The close stands first in the
// last condition so that the stream is released after a short write too.
bool write_remote(const std::string& name, const std::string& data) {
  AlStream* s = kelo_sopen(name.c_str(), "w");
  if (!s) return false;
  bool ok = swrite_blok(data.data(), static_cast<int>(data.size()), s) == static_cast<int>(data.size());
  return sclose(s) == 0 && ok;
}

// Collects blocks of up to 10,000 bytes until a read returns 0 or less. That alone does not tell
// the end of the file from a failure, so ok is taken from the error flag, and before the close,
// while the stream still exists.
std::string read_remote(const std::string& name, bool* ok) {
  *ok = false;
  AlStream* s = kelo_sopen(name.c_str(), "r");
  if (!s) return "";
  std::string data;
  char block[10000];
  int n;
  while ((n = sread_blok(block, sizeof block, s)) > 0) data.append(block, static_cast<size_t>(n));
  *ok = !(s->flags & AL_S_ERROR);
  sclose(s);
  return data;
}

// Writes through the server, then reads back and copies to a local file.
void round_trip(const std::vector<size_t>& sizes, bool copy_too) {
  ksetest::TempDir dir;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string data = ksetest::random_bytes(size, static_cast<uint32_t>(size));
    const std::string path = dir.file("f" + std::to_string(size));
    ASSERT_TRUE(write_remote(remote(path), data)) << errno;
    EXPECT_TRUE(ksetest::read_file(path) == data);
    EXPECT_EQ(std::string(get_last_exploded_fname_ptr()), "localhost!" + path);
    bool ok;
    EXPECT_TRUE(read_remote(remote(path), &ok) == data);
    // For size 0 a failed open also returns an empty string, so only ok proves that the empty file
    // was read.
    EXPECT_TRUE(ok);
    if (!copy_too) continue;
    // Remote to local through two streams, block by block.
    const std::string copy = dir.file("copy");
    ASSERT_EQ(stream_cp(remote(path).c_str(), copy.c_str()), 0);
    EXPECT_TRUE(ksetest::read_file(copy) == data);
  }
}

TEST(RemoteFiles, WrittenAndReadBackByteIdenticalAroundTheBufferSize) {
  RemoteHost host;
  // 4088 is tested with its neighbours, one byte less and one more, where an error in splitting
  // the data into buffers would show.
  round_trip({0, 1, 4087, 4088, 4089}, true);
  host.daemon().read_line(200);
  // Every name on the host shared one connection: the daemon started one server.
  std::string log = host.daemon().err();
  size_t starts = 0;
  for (size_t at = 0; (at = log.find(" runs ", at)) != std::string::npos; ++at) ++starts;
  EXPECT_EQ(starts, 1u) << log;
  close_stream_servers();
}

TEST(RemoteFiles, TenMegabytesByteIdentical) {
  RemoteHost host;
  // 10,485,760 bytes, or 2,565 pieces of 4088 bytes and 40 bytes over.
  round_trip({size_t{10} << 20}, false);
  close_stream_servers();
}

TEST(RemoteFiles, OperationsByName) {
  RemoteHost host;
  ksetest::TempDir dir;
  const std::string file = dir.file("a.txt");
  ASSERT_TRUE(write_remote(remote(file), "hello"));
  struct stat st{};
  ASSERT_EQ(stream_stat(remote(file).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(stream_access(remote(file).c_str(), 6), 0);
  EXPECT_EQ(stream_access(remote(dir.file("none")).c_str(), 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(stream_chmod(remote(file).c_str(), 0600), 0);
  // The plain path asks the local file system, so this shows that the server changed the real
  // file.
  EXPECT_EQ(stream_stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Making and removing a directory, and stream_rm, report success as 1, whereas the chmod, copy,
  // move and unlink calls here return 0.
  EXPECT_EQ(stream_mkdir(remote(dir.file("sub")).c_str()), 1);
  EXPECT_EQ(stream_mkdir(remote(dir.file("sub")).c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(stream_cp(remote(file).c_str(), remote(dir.file("sub/b.txt")).c_str()), 0);
  EXPECT_EQ(ksetest::read_file(dir.file("sub/b.txt")), "hello");
  EXPECT_EQ(stream_mv(remote(dir.file("sub/b.txt")).c_str(), remote(dir.file("c.txt")).c_str()), 0);
  EXPECT_FALSE(ksetest::file_exists(dir.file("sub/b.txt")));

  StreamDir* d = stream_opendir(remote(dir.path()).c_str());
  ASSERT_NE(d, nullptr);
  std::set<std::string> names;
  int kind = -7;
  int32_t v1 = 0, v2 = 0;
  while (const char* name = stream_readdir(d, 0, &kind, &v1, &v2)) names.insert(name);
  // A set, because a directory has no fixed order; the comparison also proves that . and .. are
  // not listed.
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "c.txt", "sub"}));
  kind = -7;
  EXPECT_EQ(stream_readdir(d, 0, &kind, &v1, &v2), nullptr);
  EXPECT_EQ(kind, -7);  // the end leaves the outputs alone
  EXPECT_EQ(stream_rewinddir(d), 0);
  EXPECT_NE(stream_readdir(d, 1, &kind, &v1, &v2), nullptr);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(stream_closedir(d), 0);

  EXPECT_EQ(stream_rmdir(remote(dir.file("sub")).c_str()), 1);
  EXPECT_EQ(stream_unlink(remote(dir.file("c.txt")).c_str()), 0);
  EXPECT_EQ(stream_rm(remote(file).c_str()), 1);
  EXPECT_EQ(stream_rm(remote(file).c_str()), -1);
  char volume[32];
  int drive = 0;
  uint32_t serial = 0;
  EXPECT_EQ(stream_diskinfo(remote(dir.path()).c_str(), &drive, volume, sizeof volume, &serial), 0);
  EXPECT_STREQ(volume, "TESTVOL");
  EXPECT_EQ(serial, 0x1234u);

  // An open remote file: status, locks, byte transparency.
  ASSERT_TRUE(write_remote(remote(file), "0123456789"));
  AlStream* s = kelo_sopen(remote(file).c_str(), "r+");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(stream_fstat(s, &st), 0);
  EXPECT_EQ(st.st_size, 10);
  EXPECT_EQ(stream_isBinModeCompatible(s), 1);
  EXPECT_EQ(stream_lock(s, 2, 0, 0), -1);  // a range needs a length
  EXPECT_EQ(stream_lock(s, 9, 0, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(stream_lock(s, 2, 0, 4), 0);
  EXPECT_EQ(stream_islocked(s, 2, 0, 4), 0);  // own locks do not conflict
  EXPECT_EQ(stream_unlock(s, 2, 0, 4), 0);
  // Each character of the content equals its offset, so reading 4 proves the seek landed there.
  EXPECT_EQ(sseek(s, 4, SEEK_SET), 4);
  EXPECT_EQ(sgetc(s), '4');
  sclose(s);
  close_stream_servers();
  // After the end of the servers a name starts a new one.
  EXPECT_EQ(stream_stat(remote(file).c_str(), &st), 0);
  close_stream_servers();
}

TEST(RemoteFiles, UnknownHostGivesErrno2) {
  nwtest::root();
  // Empties the table of the user tester, so no entry for the host can be found.
  ksetest::write_file(nwtest::root() + "/lib/user/rtester", "");
  struct stat st;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(stream_stat("nohost.invalid!/tmp/x", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(kelo_sopen("nohost.invalid!/tmp/x", "r"), nullptr);
  ::testing::internal::GetCapturedStderr();
}

TEST(RemoteFiles, BadLengthsAndNamesFromTheServerFailTheRequest) {
  struct Case {
    const char* fault;
    bool on_read;  // the fault shows on reading, else on opening or writing
  } cases[] = {{"read-oversize", true}, {"read-negative", true}, {"write-oversize", false}, {"long-name", false}};
  ksetest::TempDir dir;
  const std::string path = dir.file("data");
  ksetest::write_file(path, std::string(100, 'x'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    RemoteHost host({}, {std::string("KSE_TEST_FS_FAULT=") + c.fault});
    ::testing::internal::CaptureStderr();
    if (c.on_read) {
      AlStream* s = kelo_sopen(remote(path).c_str(), "r");
      ASSERT_NE(s, nullptr);
      char buffer[200];
      // A sound server would deliver all 100 bytes of the file into the 200-byte buffer; fewer
      // shows that the bad length was refused.
      EXPECT_LT(sread_blok(buffer, sizeof buffer, s), 100);
      EXPECT_TRUE(s->flags & AL_S_ERROR);
      EXPECT_EQ(sclose(s), -1);
      EXPECT_EQ(errno, EBADF);
    } else {
      AlStream* s = kelo_sopen(remote(dir.file("w")).c_str(), "w");
      // The fault may stop the open, which then gives EPROTO, or show later. Three bytes can wait
      // in the stream's buffer, so the result of the write is not tested and the close must report
      // the failure.
      if (s) {
        swrite_blok("abc", 3, s);
        EXPECT_EQ(sclose(s), -1);
      } else {
        EXPECT_EQ(errno, EPROTO);
      }
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("connection dropped"), std::string::npos) << err;
    close_stream_servers();
  }
}

}  // namespace
