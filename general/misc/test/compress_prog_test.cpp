// The compress program as a program: usage texts, exit codes, the
// overwrite question, corrupt input and interrupts, run from build/bin.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "test/support/kse_test.h"

namespace {

using ksetest::read_file;
using ksetest::shell_output;
using ksetest::write_file;

// The environment variable wins over the compiled-in macro of the same name, so an already built
// test can be pointed at another build tree. A variable that is set but empty still counts, giving
// "/bin/compress".
std::string program() {
  const char* dir = std::getenv("KSE_BINARY_DIR");
  return std::string(dir ? dir : KSE_BINARY_DIR) + "/bin/compress";
}

// access() follows symbolic links, so a dangling link counts as absent here; the symbolic link
// test uses lstat where the link itself matters.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Runs compress with arguments; standard input from /dev/null unless given.
std::string compress(const std::string& args, int* status, const std::string& input = "/dev/null",
                     bool stderr_only = true) {
  // The shell applies redirections from left to right: standard error first takes over the
  // captured output, then standard output alone goes to the null device. In the reverse order both
  // would be lost.
  std::string redirect = stderr_only ? " 2>&1 >/dev/null" : " 2>/dev/null";
  // The arguments go into a shell line unquoted, so file names passed here must hold no blanks or
  // shell characters.
  return shell_output(program() + " " + args + " < " + input + redirect, status);
}

// A second copy of the program's own usage text; the two must change together.
const char kUsage[] = "Usage: compress [-b maxbits] [-cCdDfhuvV] [file ...]\n";

TEST(CompressProgram, UsageTextsAndExitCodes) {
  int st;
  std::string help = compress("-h", &st);
  EXPECT_EQ(st, 0);
  // rfind with position 0 can match at the start only, so this is a "begins with" check.
  EXPECT_EQ(help.rfind(kUsage, 0), 0u);
  EXPECT_NE(help.find("\nInputs:\n-b:\t\tParameter limits the max number of bits/code.\n"), std::string::npos);
  EXPECT_NE(help.find("-f:\t\tForces output file to be generated, even if the file already\n"
                      "\t\texists, and even if no space is saved by compressing.\n"),
            std::string::npos);
  EXPECT_NE(help.find("\nOutputs:\nfile.Z:\t\tCompressed form of file with same mode, owner, and utimes\n"
                      "\t\tor stdout if stdin used as input or -c flag specified\n"),
            std::string::npos);
  // --help gives the same text on standard output, also after a file name,
  // which is then not compressed.
  ksetest::TempDir dir;
  ASSERT_TRUE(write_file(dir.file("f"), "text"));
  EXPECT_EQ(compress("--help", &st, "/dev/null", false), help);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(compress(dir.file("f") + " --help", &st, "/dev/null", false), help);
  EXPECT_EQ(st, 0);
  EXPECT_FALSE(exists(dir.file("f.Z")));
  // After the first dash the second one is read as a flag letter, hence the '-' in the message.
  EXPECT_EQ(compress("--bogus", &st), std::string("Unknown flag: '-'; \n") + kUsage);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(compress("-x", &st), std::string("Unknown flag: 'x'; \n") + kUsage);
  EXPECT_EQ(st, 1);
  // The message itself ends with a newline and compress_main prints another after it, which gives
  // the empty line.
  EXPECT_EQ(compress("-b", &st), std::string("Missing maxbits\n\n") + kUsage);
  EXPECT_EQ(st, 1);
  std::string version = shell_output(program() + " -V 2>/dev/null", &st);
  EXPECT_EQ(st, 0);
  EXPECT_FALSE(version.empty());
}

TEST(CompressProgram, StandardInputRoundTripWithNcompress) {
  ksetest::TempDir dir;
  std::string data = ksetest::text_bytes(500000, 3);
  ASSERT_TRUE(write_file(dir.file("in"), data));
  int st;
  shell_output(program() + " < " + dir.file("in") + " > " + dir.file("in.Z"), &st);
  EXPECT_EQ(st, 0);
  // Each direction is checked against the system's own tool; a mistake made alike in coder and
  // decoder would pass a round trip through this program alone.
  EXPECT_EQ(shell_output("/usr/bin/uncompress.real -c < " + dir.file("in.Z")), data);
  shell_output("/usr/bin/compress -c < " + dir.file("in") + " > " + dir.file("n.Z"));
  EXPECT_EQ(shell_output(program() + " -d < " + dir.file("n.Z"), &st), data);
  EXPECT_EQ(st, 0);
}

TEST(CompressProgram, ExistingOutputIsNotOverwrittenWithoutATerminal) {
  ksetest::TempDir dir;
  std::string data(5000, 'q');
  ASSERT_TRUE(write_file(dir.file("f"), data));
  ASSERT_TRUE(write_file(dir.file("f.Z"), "precious"));
  int st;
  std::string err = compress(dir.file("f"), &st);
  EXPECT_EQ(st, 10);
  // Standard input is the null device, so isatty(0) fails and ask_overwrite skips the question:
  // its two texts follow each other directly and the answer stays 'n'.
  EXPECT_EQ(err, dir.file("f.Z") + " already exists;\tnot overwritten\n");
  EXPECT_EQ(read_file(dir.file("f.Z")), "precious");
  EXPECT_EQ(read_file(dir.file("f")), data);
  // -c asks nothing and leaves both files.
  std::string out = shell_output(program() + " -c " + dir.file("f") + " 2>&1 < /dev/null", &st);
  EXPECT_EQ(st, 0);
  // The two magic bytes of the .Z format. Standard error is merged in, so a message printed ahead
  // of the data would fail this.
  EXPECT_EQ(out.substr(0, 2), "\x1f\x9d");
  EXPECT_EQ(read_file(dir.file("f.Z")), "precious");
  // -f replaces it.
  compress("-f " + dir.file("f"), &st);
  EXPECT_EQ(st, 0);
  EXPECT_FALSE(exists(dir.file("f")));
  EXPECT_EQ(shell_output("/usr/bin/uncompress.real -c < " + dir.file("f.Z")), data);
}

TEST(CompressProgram, VerboseReport) {
  ksetest::TempDir dir;
  ASSERT_TRUE(write_file(dir.file("v"), std::string(10000, 'v')));
  int st;
  std::string err = compress("-u " + dir.file("v"), &st);
  EXPECT_EQ(st, 0);
  // The percentage between the two checked texts is left open, so a change in the ratio does not
  // break the test.
  EXPECT_EQ(err.rfind(dir.file("v") + ": Compression: ", 0), 0u) << err;
  EXPECT_NE(err.find("% -- replaced with " + dir.file("v.Z") + "\n"), std::string::npos) << err;
}

TEST(CompressProgram, CorruptInputRemovesThePartialOutput) {
  ksetest::TempDir dir;
  std::string data = ksetest::text_bytes(300000, 8);
  ASSERT_TRUE(write_file(dir.file("c"), data));
  int st;
  // This run replaces "c" by "c.Z". The name "c" is therefore free, and its absence at the end
  // shows that the expansion's partial output was removed.
  compress(dir.file("c"), &st);
  ASSERT_EQ(st, 0);
  std::string z = read_file(dir.file("c.Z"));
  // Damage the stream well after its start, so that output is under way.
  for (size_t i = z.size() / 2; i < z.size() / 2 + 64; ++i) z[i] = static_cast<char>(0xFF);
  ASSERT_TRUE(write_file(dir.file("c.Z"), z));
  std::string err = compress("-d " + dir.file("c.Z"), &st);
  EXPECT_EQ(st, 11);
  EXPECT_NE(err.find("uncompress: corrupt input, file " + dir.file("c") + " will be removed\n"), std::string::npos)
      << err;
  EXPECT_FALSE(exists(dir.file("c")));
  // The damaged input must survive, as it is the only copy left.
  EXPECT_EQ(read_file(dir.file("c.Z")), z);
}

TEST(CompressProgram, InterruptRemovesTheOutputBeingWritten) {
  ksetest::TempDir dir;
  std::string fifo = dir.file("slow");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int err = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // There is no shell to capture standard error here, so it goes to a file that is read after
    // the child has ended.
    dup2(err, 2);
    int nul = open("/dev/null", O_RDONLY);
    dup2(nul, 0);
    execl(program().c_str(), "compress", "-f", fifo.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Opening a FIFO for writing blocks until a reader opens it, so from here on the child is known
  // to have its input open.
  int w = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  std::string chunk = ksetest::text_bytes(100000, 4);
  // A Linux pipe holds 65536 bytes by default, so writing 100000 returns only after the child has
  // read at least 34464 of them.
  ASSERT_EQ(write(w, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
  // Wait until the output file is there, then interrupt with input pending.
  for (int i = 0; i < 500 && !exists(fifo + ".Z"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(exists(fifo + ".Z"));
  kill(pid, SIGINT);
  int status = 0;
  // The write end stays open until the child is gone; closing it earlier would signal end of input
  // and let the compression finish normally.
  waitpid(pid, &status, 0);
  close(w);
  // The handler leaves through _exit, so the child counts as exited with 11, not as killed by
  // SIGINT.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 11);
  EXPECT_FALSE(exists(fifo + ".Z"));
  EXPECT_EQ(read_file(dir.file("err")), "file " + fifo + ".Z will be removed\n");
}

// An output name that is a symbolic link is never followed: without -f it
// counts as an existing file (even when dangling), with -f the link itself
// is replaced and its target left as it was. The output gets the input's
// mode and times.
TEST(CompressProgram, SymbolicLinksAtTheOutputNameAreNeverFollowed) {
  ksetest::TempDir dir;
  const std::string data = ksetest::random_bytes(20000, 5) + std::string(20000, 'a');
  ASSERT_TRUE(ksetest::write_file(dir.file("f"), data, 0640));
  // Access time first, then modification time; the second is the value expected on the output
  // below.
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("f").c_str(), times, 0), 0);
  const std::string zname = dir.file("f.Z");

  ASSERT_EQ(symlink(dir.file("planted").c_str(), zname.c_str()), 0);  // dangling
  ksetest::RunResult r = ksetest::run_program({program(), dir.file("f")});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.err, zname + " already exists;\tnot overwritten\n");
  // Opening the output through the link would have created this file.
  EXPECT_FALSE(ksetest::file_exists(dir.file("planted")));
  EXPECT_EQ(ksetest::read_file(dir.file("f")), data);

  ASSERT_TRUE(ksetest::write_file(dir.file("victim"), "victim's bytes"));
  ASSERT_EQ(unlink(zname.c_str()), 0);
  ASSERT_EQ(symlink(dir.file("victim").c_str(), zname.c_str()), 0);
  r = ksetest::run_program({program(), dir.file("f")});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(ksetest::read_file(dir.file("victim")), "victim's bytes");

  r = ksetest::run_program({program(), "-f", dir.file("f")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ksetest::read_file(dir.file("victim")), "victim's bytes");
  struct stat st;
  ASSERT_EQ(lstat(zname.c_str(), &st), 0);
  // lstat looks at the name itself: a link still in place would fail here, while stat would accept
  // the regular file behind it.
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_FALSE(ksetest::file_exists(dir.file("f")));
  EXPECT_EQ(ksetest::run_shell("/usr/bin/uncompress.real -c < " + zname).out, data);

  // Expanding onto a dangling link with -f: the link goes, nothing is made
  // where it pointed.
  ASSERT_EQ(symlink(dir.file("planted").c_str(), dir.file("f").c_str()), 0);
  // The earlier -f run removed "f", which left its name free for the dangling link.
  r = ksetest::run_program({program(), "-d", "-f", zname});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(ksetest::file_exists(dir.file("planted")));
  ASSERT_EQ(lstat(dir.file("f").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ksetest::read_file(dir.file("f")), data);
}

}  // namespace
