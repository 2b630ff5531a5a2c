// Shared support of every test program: temporary folders, whole-file reads
// and writes, a process runner, and a sample installation tree named by KSE.
// It stands on the C++ library and POSIX only, so that the tests of the
// lowest layers can use it too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace ksetest {

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it when
// the object goes out of scope in the process that made it (a forked child
// leaves it alone).
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kse_test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // A path below the folder.
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
  pid_t maker_;
};

// Whole-file helpers; binary safe. write_file makes missing parent folders;
// a file it creates gets `mode` exactly.
std::string read_file(const std::string& path, bool* ok = nullptr);
bool write_file(const std::string& path, const std::string& data, unsigned mode = 0644);
bool make_dirs(const std::string& path, unsigned mode = 0755);
void remove_tree(const std::string& path);
bool file_exists(const std::string& path);

// What a finished program did. `status` is its exit code, or 128 plus the
// signal number when a signal ended it, or -1 when it could not be started.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string input;               // written to its standard input
  std::vector<std::string> env;    // "NAME=value" entries added to ours
  std::vector<std::string> unset;  // names removed from ours
  std::string cwd;                 // working folder (empty: ours)
  int timeout_seconds = 120;       // killed with SIGKILL after this
};

// Runs argv[0] (a path, or a name looked up in PATH) with the arguments
// given, without a shell.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});
// The dbclient peer (test/peers/dbclient) driving the driver program
// `program` through a case file over its DB_MANUAL FIFOs (120 s at most),
// with the environment's `env` ("NAME=value") added.
RunResult run_dbclient(const std::string& program, const std::string& cases, std::vector<std::string> env = {});
// The tables a case file makes (the names of its DD_INFO_TABLE requests),
// each once, in their order.
std::vector<std::string> dbclient_tables(const std::string& cases);
// Runs a command line through /bin/sh -c.
RunResult run_shell(const std::string& command, const RunOptions& options = {});
// Standard output of a command line run through /bin/sh -c (its standard
// error goes on to ours); its status, as in RunResult, in *status.
std::string shell_output(const std::string& command, int* status = nullptr, const std::string& input = "");
// A text as one word of a shell command line.
std::string shell_quote(const std::string& text);

// A program running beside the test: its standard input, output and error
// on pipes. Output is collected while the test reads lines or waits; a child
// still running when the object goes is killed (SIGKILL) and reaped.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const RunOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0 || status_ >= 0; }
  // The next line of standard output without its newline; empty at the end
  // of the output or after the time limit.
  std::string read_line(int milliseconds = 20000);
  bool write_input(const std::string& data);
  void close_input();
  void signal(int number);
  // Waits for the end (killing it after the time limit) and collects the
  // rest of its output; the status as in RunResult.
  int wait(int seconds = 120);
  // Everything written so far (lines already read included).
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  int pump(int milliseconds);
  pid_t pid_ = -1;
  int status_ = -1;
  int in_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  size_t line_start_ = 0;
};

// Polls a condition until it holds or `seconds` passed; its last value.
template <typename Predicate>
bool eventually(Predicate predicate, double seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return predicate();
}

// Sends one datagram to the Unix-domain socket at path with credentials
// that name uid and gid (only root may name another user): the bytes sent,
// or -1 with errno.
long send_datagram_as(const std::string& path, const void* data, size_t size, unsigned uid, unsigned gid);

// Build folders: the built programs (build/bin), libraries (build/lib) and
// the source tree. Overridable by KSE_BINARY_DIR / KSE_SOURCE_DIR.
// bin_path names a program of the user's build/bin, peer_path a test peer
// or a test's own program (build/test-bin).
std::string binary_dir();
std::string source_dir();
std::string bin_path(const std::string& program);
std::string peer_path(const std::string& program);

// Reproducible test data: any bytes, and text-like words with many repeats.
std::string random_bytes(size_t n, uint32_t seed);
std::string text_bytes(size_t n, uint32_t seed);
std::string hex(const void* data, size_t n);

// A sample installation in a temporary folder: KSE names it, KSE_TMP is its
// tmp/ and KSE_LOG its log/, each made with lib/, log/ and tmp/, and the
// wall-clock zone lib/zoneinfo/localtime (GMT); the previous values come
// back when the object goes.
class Installation {
 public:
  Installation();
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const std::string& root() const { return dir_.path(); }
  std::string path(const std::string& relative) const { return dir_.file(relative); }
  // Writes a file below the root, making its folders.
  bool write(const std::string& relative, const std::string& data, unsigned mode = 0644) const;
  std::string read(const std::string& relative) const;

 private:
  TempDir dir_;
  struct Saved {
    std::string name, value;
    bool was_set;
  };
  std::vector<Saved> saved_;
};

// Fills root with the project's sample installation (scripts/sample-
// installation, the maker that scripts/demo and the benchmarks use too:
// text data, fixture dictionary, defaults files, the current user as a
// super user and the user "clerk" with its roles). The programs it runs
// must be built (vssgen, dddump). With driver "udb5" every table is in
// udb5_drv on the test cluster instead of the fake driver, with "sqs7" in
// sqs7_drv (the group's database "mgrp"). False, with the
// maker's output in *error, when it fails.
bool make_sample_installation(const std::string& root, std::string* error = nullptr, const std::string& driver = "");
// The same with driver "udb5" on the running test cluster (pg_cluster()):
// false, with why in *error, also when there is no running cluster.
bool make_udb5_installation(const std::string& root, std::string* error);

// One installation for the whole test program, for layers that read KSE
// once per process: made at the first call, kept until the program ends,
// removed then by the process that made it.
Installation& shared_installation();

// The PostgreSQL test cluster of the ctest run (scripts/pgcluster, CTest
// fixture "pgcluster"; test programs registered with kse_tests(... PGCLUSTER)).
// The first call puts the cluster's client variables (those of <dir>/env:
// ODBCSYSINI, ODBCINI, PGHOST, PGPASSFILE, PGDATABASE) into this process's
// environment. `ok` is
// false, with `error` saying why, when there is no running cluster: the
// tests that need it then fail.
struct PgCluster {
  bool ok = false;
  std::string error;
  std::string dir;       // KSE_PGCLUSTER
  std::string password;  // of every login ("kelo", "kuser1", "kuser2")
};
const PgCluster& pg_cluster();
// Runs SQL (given on standard input) through psql as `user` in the database
// "kgrp": its unaligned, tuples-only output; status as in RunResult.
std::string psql(const std::string& sql, int* status = nullptr, const std::string& user = "kuser1");

// Sets an environment variable while in scope.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string* value);  // null unsets
  ScopedEnv(const std::string& name, const std::string& value) : ScopedEnv(name, &value) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_;
};

}  // namespace ksetest
