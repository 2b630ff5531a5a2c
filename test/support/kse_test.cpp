// Shared support of every test program (see kse_test.h).
#include "test/support/kse_test.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

extern char** environ;

namespace ksetest {

namespace {

// An empty TMPDIR counts as unset.
std::string temp_base() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? t : "/tmp";
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

}  // namespace

// mkdtemp replaces the six X's in the string itself, which is why it gets the writable
// pattern.data(). A failure aborts the program, so a constructed TempDir has a folder.
TempDir::TempDir(const std::string& prefix) {
  std::string pattern = temp_base() + "/" + prefix + "_XXXXXX";
  const char* d = mkdtemp(pattern.data());
  if (d == nullptr) {
    std::fprintf(stderr, "cannot make a temporary folder %s: %s\n", pattern.c_str(), std::strerror(errno));
    std::abort();
  }
  path_ = d;
  maker_ = getpid();
}

TempDir::~TempDir() {
  // A forked copy of the test also runs this destructor; comparing process ids keeps it from
  // deleting the folder its parent still uses.
  if (getpid() == maker_) remove_tree(path_);
}

// Without `ok` a missing file and an empty one look alike: both give "". When a read fails midway,
// *ok turns false but the bytes read so far are still returned.
std::string read_file(const std::string& path, bool* ok) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (ok != nullptr) *ok = fd >= 0;
  if (fd < 0) return out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (ok != nullptr) *ok = false;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

bool make_dirs(const std::string& path, unsigned mode) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return false;
  // The mode is set on the last folder only, and also when it existed already; parents created on
  // the way keep the default mode under the umask.
  return chmod(path.c_str(), mode) == 0;
}

bool write_file(const std::string& path, const std::string& data, unsigned mode) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    std::error_code ec;
    // An error here is not examined, because the open below then fails and reports it.
    std::filesystem::create_directories(path.substr(0, slash), ec);
  }
  // A new file gets exactly `mode` (whatever the umask); an existing one
  // keeps its own.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // O_EXCL tells a new file from an existing one. The file starts as 0600 and fchmod then sets the
  // mode, which the umask doesn't affect.
  if (fd >= 0 && fchmod(fd, mode) != 0) {
    close(fd);
    return false;
  }
  if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0;
}

void remove_tree(const std::string& path) {
  // Counts characters: "/tmp/" has 5 and is refused, "/tmp/a" has 6 and is removed.
  if (path.size() < 6) return;  // never "/" or "/tmp"
  std::error_code ec;
  // Folders made unreadable by a test must become removable again.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The mode changes before the iterator steps on, so the folder can be entered by the next
    // increment. Symbolic links are left out because chmod would follow them and change a folder
    // outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  }
  chmod(path.c_str(), 0700);
  std::filesystem::remove_all(path, ec);
}

bool file_exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is missing counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

namespace {

// Starts argv with its standard input, output and error on pipes; the
// test's ends go to *in, *out and *err (close-on-exec). The child's
// environment is ours, less the names to unset, plus the additions.
pid_t spawn(const std::vector<std::string>& argv, const RunOptions& options, int* in, int* out, int* err,
            std::string* error) {
  // The first index is the child's descriptor (0 input, 1 output, 2 error), the second the pipe's
  // end (0 reads, 1 writes).
  int pipes[3][2];
  int made = 0;
  for (; made < 3; ++made) {
    if (pipe2(pipes[made], O_CLOEXEC) != 0) break;
  }
  if (made < 3) {
    for (int i = 0; i < made; ++i) {
      close(pipes[i][0]);
      close(pipes[i][1]);
    }
    *error = std::string("cannot make pipes: ") + std::strerror(errno);
    return -1;
  }

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& u : options.unset) drop = drop || u == name;
    // Inherited entries that options.env replaces are dropped too, so no name appears twice. As
    // the additions come afterwards, a name in both lists ends up set.
    for (const auto& a : options.env) drop = drop || a.substr(0, a.find('=')) == name;
    if (!drop) env_strings.push_back(entry);
  }
  for (const auto& a : options.env) env_strings.push_back(a);
  std::vector<char*> envp;
  // Pointers are taken only once env_strings is complete; a later push_back could move the strings
  // and leave them dangling.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> av;
  for (auto& s : args) av.push_back(s.data());
  av.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies, so the child keeps just 0, 1 and 2 of these pipes;
  // the original descriptors close at exec.
  posix_spawn_file_actions_adddup2(&actions, pipes[0][0], 0);
  posix_spawn_file_actions_adddup2(&actions, pipes[1][1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipes[2][1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals survive an exec. The empty mask and the default SIGPIPE give the
  // child a normal start even if the test blocks signals or ignores SIGPIPE.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, av[0], &actions, &attr, av.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Our copies of the child's ends must close: while we held the write ends, the outputs would
  // never reach their end and the reading loops would not finish.
  close(pipes[0][0]);
  close(pipes[1][1]);
  close(pipes[2][1]);
  // posix_spawnp returns the error number itself, hence strerror(rc) and not errno.
  if (rc != 0) {
    close(pipes[0][1]);
    close(pipes[1][0]);
    close(pipes[2][0]);
    *error = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return -1;
  }
  *in = pipes[0][1];
  *out = pipes[1][0];
  *err = pipes[2][0];
  return pid;
}

// Exit code, or 128 plus the signal that ended the process.
int decode_status(int status) {
  // For example, exit(3) gives 3, and a process ended by SIGKILL (9) gives 137.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// When the program cannot be started, the reason goes into result.err and the status keeps its
// initial value.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  if (argv.empty()) return result;
  int in_fd = -1, out_fd = -1, err_fd = -1;
  pid_t pid = spawn(argv, options, &in_fd, &out_fd, &err_fd, &result.err);
  if (pid < 0) return result;

  // Feed the input and drain both outputs together, so that neither side
  // blocks on a full pipe.
  fcntl(in_fd, F_SETFL, O_NONBLOCK);
  size_t fed = 0;
  // With nothing to feed, the input closes at once, so a child that reads it sees the end instead
  // of waiting.
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool killed = false;
  // Runs until both outputs reach their end, not until the child exits, so output written just
  // before the exit is still collected.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    // The 200 ms limit brings the loop round to the deadline check even when the child is silent.
    int r = poll(fds, static_cast<nfds_t>(n), 200);
    if (r < 0 && errno != EINTR) break;
    // Past the deadline the child is killed once and the loop goes on draining, so the caller gets
    // the output up to then, with status 137.
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      killed = true;
    }
    for (int i = 0; i < n; ++i) {
      // Any event counts, not only POLLIN: a hang-up without data also leads to the read, whose 0
      // closes the descriptor.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, options.input.data() + fed, options.input.size() - fed);
        if (w > 0) fed += static_cast<size_t>(w);
        // A hard error, such as EPIPE from a child that closed its input, counts the rest as fed
        // so that the pipe is closed below. EAGAIN just waits for the next poll.
        if (w < 0 && errno != EAGAIN && errno != EINTR) fed = options.input.size();
        if (fed >= options.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (fds[i].fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fds[i].fd);
        if (fds[i].fd == out_fd)
          out_fd = -1;
        else
          err_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  int status = 0;
  // Collects the exit status, starting over when a signal interrupts the wait.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = decode_status(status);
  return result;
}

Child::Child(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) return;
  pid_ = spawn(argv, options, &in_, &out_fd_, &err_fd_, &err_);
  if (pid_ < 0) return;
  // Only the outputs are non-blocking. The input still blocks, so an initial input larger than the
  // pipe holds needs a child that reads it. It stays open afterwards, until close_input() or
  // wait().
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
  if (!options.input.empty()) write_input(options.input);
}

// A child that wait() has not collected is killed and reaped, leaving no zombie. wait() sets pid_
// to -1, so a process id that the system has since reused is not signalled.
Child::~Child() {
  close_input();
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// Reads what both outputs hold, waiting up to `milliseconds` for something;
// the bytes read, or -1 once both are at their end.
int Child::pump(int milliseconds) {
  pollfd fds[2];
  int n = 0;
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (n == 0) return -1;
  // A timeout and a failed poll both give 0, meaning nothing was read; callers keep their own
  // deadline.
  if (poll(fds, static_cast<nfds_t>(n), milliseconds) <= 0) return 0;
  int total = 0;
  for (int i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    // A reference to the member, so that setting it to -1 below records the end for later calls.
    int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
    std::string& text = fds[i].fd == out_fd_ ? out_ : err_;
    char buf[65536];
    ssize_t got = read(fd, buf, sizeof buf);
    if (got > 0) {
      text.append(buf, static_cast<size_t>(got));
      total += static_cast<int>(got);
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      close(fd);
      fd = -1;
      ++total;  // an end counts as progress
    }
  }
  return total;
}

// Returns the next line without its newline. out_ keeps all the output and line_start_ marks what
// was handed out already. An empty line and a timeout both return "".
std::string Child::read_line(int milliseconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    // Looking in the buffer first means that a complete line already read is returned even with a
    // timeout of 0.
    size_t newline = out_.find('\n', line_start_);
    if (newline != std::string::npos) {
      std::string line = out_.substr(line_start_, newline - line_start_);
      line_start_ = newline + 1;
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Waits in slices of at most 50 ms, so with 120 ms left it pumps for up to 50 and then
    // searches again.
    if (left.count() <= 0 || out_fd_ < 0 || pump(static_cast<int>(std::min<int64_t>(left.count(), 50))) < 0) {
      // On a timeout with the output still open, an unfinished line stays in the buffer: "ab" now
      // and "c\n" later give "abc" from a later call.
      if (out_fd_ >= 0) return {};
      std::string rest = out_.substr(line_start_);  // a last line without newline
      line_start_ = out_.size();
      return rest;
    }
  }
}

// True only when all the data was written; once the input is closed, just empty data succeeds.
bool Child::write_input(const std::string& data) {
  size_t done = 0;
  while (in_ >= 0 && done < data.size()) {
    ssize_t w = write(in_, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return done == data.size();
}

void Child::close_input() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Child::signal(int number) {
  // Does nothing once wait() has collected the child.
  if (pid_ > 0) kill(pid_, number);
}

int Child::wait(int seconds) {
  // Closing the input first lets a child that reads until the end finish by itself.
  close_input();
  // A repeated call returns the status stored by the first.
  if (pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // A process it started may hold the pipes open after it ended: collect
  // until it ended, then only what is already there.
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Takes what is left in the pipes without waiting, and stops at 0 (nothing ready) or -1
      // (both ended).
      while (pump(0) > 0) {
      }
      status_ = decode_status(status);
      pid_ = -1;
      return status_;
    }
    // The child can no longer be waited for, for instance because it was reaped elsewhere;
    // clearing pid_ keeps later calls from signalling that id.
    if (r < 0 && errno != EINTR) {
      pid_ = -1;
      return -1;
    }
    if (std::chrono::steady_clock::now() > deadline) kill(pid_, SIGKILL);
    // With both outputs ended pump() returns at once, so the sleep keeps this loop from spinning
    // until the child exits.
    if (pump(20) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

RunResult run_shell(const std::string& command, const RunOptions& options) {
  return run_program({"/bin/sh", "-c", command}, options);
}

std::string shell_output(const std::string& command, int* status, const std::string& input) {
  RunResult r = run_shell(command, {.input = input});
  // The command's error output is passed on to the test's own stderr; only standard output is
  // returned.
  if (!r.err.empty()) std::fwrite(r.err.data(), 1, r.err.size(), stderr);
  if (status != nullptr) *status = r.status;
  return r.out;
}

std::string shell_quote(const std::string& text) {
  std::string q = "'";
  // A quote inside closes the string, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string binary_dir() {
#ifdef KSE_BINARY_DIR
  // A non-empty environment variable wins over the value compiled in.
  return env_or("KSE_BINARY_DIR", KSE_BINARY_DIR);
#else
  return env_or("KSE_BINARY_DIR", "build");
#endif
}

std::string source_dir() {
#ifdef KSE_SOURCE_DIR
  return env_or("KSE_SOURCE_DIR", KSE_SOURCE_DIR);
#else
  return env_or("KSE_SOURCE_DIR", ".");
#endif
}

std::string bin_path(const std::string& program) { return binary_dir() + "/bin/" + program; }
std::string peer_path(const std::string& program) { return binary_dir() + "/test-bin/" + program; }

RunResult run_dbclient(const std::string& program, const std::string& cases, std::vector<std::string> env) {
  RunOptions options;
  options.timeout_seconds = 120;
  options.env = std::move(env);
  return run_program({"python3", source_dir() + "/test/peers/dbclient/dbclient.py", "manual", program, cases}, options);
}

// Collects the names in order of first appearance. From 'DD_INFO_TABLE (12, "stock"' the digits 12
// are skipped, then the three characters , and blank and quote, and "stock" is taken up to its
// closing quote. A match without digits, with an empty word or without the closing quote is passed
// over.
std::vector<std::string> dbclient_tables(const std::string& cases) {
  std::vector<std::string> names;
  // Each 'DD_INFO_TABLE (<digits>, "<word>"' names a table the cases make.
  const std::string mark = "DD_INFO_TABLE (";
  auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t at = cases.find(mark); at != std::string::npos; at = cases.find(mark, at + 1)) {
    size_t p = at + mark.size();
    const size_t digits = p;
    while (p < cases.size() && std::isdigit(static_cast<unsigned char>(cases[p]))) ++p;
    if (p == digits || cases.compare(p, 3, ", \"") != 0) continue;
    const size_t word = p += 3;
    while (p < cases.size() && is_word(cases[p])) ++p;
    if (p == word || p >= cases.size() || cases[p] != '"') continue;
    std::string name = cases.substr(word, p - word);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

bool make_sample_installation(const std::string& root, std::string* error, const std::string& driver) {
  RunOptions o;
  o.env.push_back("KSE_BUILD_DIR=" + binary_dir());
  std::vector<std::string> argv = {source_dir() + "/scripts/sample-installation", root};
  if (!driver.empty()) argv.push_back(driver);
  RunResult r = run_program(argv, o);
  // Filled with the script's whole output on success as well, so the return value decides, not an
  // empty *error.
  if (error != nullptr) *error = r.out + r.err;
  return r.status == 0;
}

bool make_udb5_installation(const std::string& root, std::string* error) {
  // Comes before the script because pg_cluster() puts the cluster's client variables into this
  // environment, which the script inherits.
  const PgCluster& pg = pg_cluster();
  if (!pg.ok) {
    if (error != nullptr) *error = pg.error;
    return false;
  }
  return make_sample_installation(root, error, "udb5");
}

std::string random_bytes(size_t n, uint32_t seed) {
  // The C++ standard fixes the sequence of mt19937, so the same seed gives the same bytes
  // everywhere.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

std::string text_bytes(size_t n, uint32_t seed) {
  static const char* const words[] = {"alpha ",   "beta ",   "gamma ", "delta\n", "table ", "row ",
                                      "company ", "driver ", "0042 ",  "kse ",    "log\t",  "file "};
  std::mt19937 gen(seed);
  std::string s;
  // The longest word has 8 characters, so the text overshoots n by at most 7 before the final
  // resize cuts it, possibly inside a word.
  s.reserve(n + 16);
  while (s.size() < n) s += words[gen() % 12];
  s.resize(n);
  return s;
}

std::string hex(const void* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // High half first: the byte 0xA7 gives "a7".
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

Installation::Installation() : dir_("kse_install") {
  for (const char* sub : {"lib", "log", "tmp"}) make_dirs(dir_.file(sub), 0755);
  // Narrows the 0755 that the loop above gave every folder.
  chmod(dir_.file("tmp").c_str(), 0700);
  // The wall-clock zone of the installation: GMT, from the system's zone
  // data (without it every process logs the missing zone file).
  make_dirs(dir_.file("lib/zoneinfo"), 0755);
  write_file(dir_.file("lib/zoneinfo/localtime"), read_file("/usr/share/zoneinfo/GMT"));
  const std::pair<const char*, std::string> vars[] = {
      {"KSE", dir_.path()}, {"KSE_TMP", dir_.file("tmp")}, {"KSE_LOG", dir_.file("log")}};
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name);
    // Keeps whether the variable existed, so that the destructor can tell an empty value from an
    // unset one.
    saved_.push_back({name, old != nullptr ? old : "", old != nullptr});
    setenv(name, value.c_str(), 1);
  }
}

// Puts the variables back before the member dir_ is destroyed and its folder removed.
Installation::~Installation() {
  for (const auto& s : saved_) {
    if (s.was_set)
      setenv(s.name.c_str(), s.value.c_str(), 1);
    else
      unsetenv(s.name.c_str());
  }
}

bool Installation::write(const std::string& relative, const std::string& data, unsigned mode) const {
  return write_file(path(relative), data, mode);
}

std::string Installation::read(const std::string& relative) const { return read_file(path(relative)); }

const PgCluster& pg_cluster() {
  // Evaluated once per process: a failure is remembered too, and later calls return the same
  // error.
  static PgCluster c = [] {
    PgCluster r;
    const char* dir = getenv("KSE_PGCLUSTER");
    if (!dir || !*dir) {
      r.error = "KSE_PGCLUSTER is not set: run the test through ctest (fixture pgcluster)";
      return r;
    }
    r.dir = dir;
    bool ok = false;
    std::string pw = read_file(r.dir + "/password", &ok);
    while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r')) pw.pop_back();
    if (!ok || pw.empty()) {
      r.error = "no running test cluster in '" + r.dir + "' (scripts/pgcluster start failed?)";
      return r;
    }
    r.password = pw;
    // the client variables of the cluster: "export NAME=value" lines
    std::string env = read_file(r.dir + "/env", &ok);
    if (!ok) {
      r.error = "no '" + r.dir + "/env' of the test cluster";
      return r;
    }
    for (size_t pos = 0; pos < env.size();) {
      size_t nl = env.find('\n', pos);
      std::string line = env.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? env.size() : nl + 1;
      // For "export A=b" eq is 8, so the name is the 1 character from position 7 and the value
      // starts at 9. Values are taken literally, without the shell's unquoting. Other lines are
      // skipped.
      if (line.compare(0, 7, "export ") != 0) continue;
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      setenv(line.substr(7, eq - 7).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    r.ok = true;
    return r;
  }();
  return c;
}

std::string psql(const std::string& sql, int* status, const std::string& user) {
  // Called for its effect: it sets the client variables with which psql finds the cluster.
  pg_cluster();
  RunOptions o;
  o.input = sql;
  // The SQL goes in on standard input. ON_ERROR_STOP makes the first failing statement end psql
  // with a non-zero status, and -X keeps a user's psqlrc from changing the output.
  RunResult r = run_program({"psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-U", user, "-d", "kgrp"}, o);
  if (status) *status = r.status;
  return r.out;
}

long send_datagram_as(const std::string& path, const void* data, size_t size, unsigned uid, unsigned gid) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its NUL as well: with Linux's 108-byte sun_path, 107 characters fit
  // and 108 are refused.
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  iovec io{const_cast<void*>(data), size};
  // Aligned as a cmsghdr because the CMSG macros treat the buffer as one; CMSG_SPACE includes the
  // padding, CMSG_LEN below does not.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
  msghdr message{};
  message.msg_name = &address;
  message.msg_namelen = sizeof address;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_CREDENTIALS;
  c->cmsg_len = CMSG_LEN(sizeof(ucred));
  // The kernel checks these: a process without privileges may name only its own pid, uids and
  // gids, otherwise sendmsg fails with EPERM.
  const ucred credentials{getpid(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)};
  std::memcpy(CMSG_DATA(c), &credentials, sizeof credentials);
  const long sent = sendmsg(fd, &message, 0);
  // close() may change errno, so the value from sendmsg is kept for the caller.
  const int saved = errno;
  close(fd);
  errno = saved;
  return sent;
}

Installation& shared_installation() {
  // Built at the first call; its environment variables then hold until the program ends.
  static Installation installation;
  return installation;
}

// A null value unsets the variable for the scope. Scopes on the same name must end in reverse
// order, since each restores what it found.
ScopedEnv::ScopedEnv(const std::string& name, const std::string* value) : name_(name) {
  const char* old = std::getenv(name.c_str());
  had_ = old != nullptr;
  if (had_) old_ = old;
  if (value != nullptr)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace ksetest
