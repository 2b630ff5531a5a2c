// Host bindings: window stations, security attributes, the command-line
// splitter, affinity, stack traces, process times, the owner-only folder
// and the operator-command endpoint between real processes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_registry.h"
#include "general/lib/al_1/env/al_winutil.h"
#include "test/support/kse_test.h"

namespace {

// KSE_TMP below a fresh folder for this test program.
// Every call sets it again: each test starts from the program's environment.
const std::string& tmp_root() {
  // Static, so the folder is made on the first call and stays the same for every later one; only
  // the two calls below run each time.
  static ksetest::TempDir made("kse_winutil");
  setenv("KSE_TMP", made.path().c_str(), 1);
  // Follows each change of KSE_TMP in these tests, so that the next lookup uses the new value and
  // not one remembered from before.
  al_env_forget();
  return made.path();
}

std::string private_dir() {
  // 108 bytes is the size of sun_path in a Linux socket address, the place where names below this
  // folder end up.
  char dir[108];
  EXPECT_EQ(al_private_dir(dir, sizeof dir), 0);
  return dir;
}

TEST(WinStation, SwitchRemembersTheStationAndRefusesOthers) {
  // The result is the station left behind, and 0 for a number that is no station. Code run earlier
  // in this process may have switched already, so the first answer can be either of the two.
  int first = SwitchWinStation(WINSTA_OWN);
  EXPECT_TRUE(first == WINSTA_OWN || first == WINSTA_INTERACTIVE);
  EXPECT_EQ(SwitchWinStation(WINSTA_OWN), WINSTA_OWN);  // already there
  EXPECT_EQ(SwitchWinStation(WINSTA_INTERACTIVE), WINSTA_OWN);
  EXPECT_EQ(SwitchWinStation(WINSTA_INTERACTIVE), WINSTA_INTERACTIVE);
  EXPECT_EQ(SwitchWinStation(3), 0);
  EXPECT_EQ(CreateKeloWinStation(), 1);
  // The last accepted switch went to WINSTA_INTERACTIVE, so the answer WINSTA_OWN shows that
  // CreateKeloWinStation itself moved the process to its own station.
  EXPECT_EQ(SwitchWinStation(WINSTA_OWN), WINSTA_OWN);
}

TEST(WinSecurity, AllowAllFillsTheAttributes) {
  WinSecurityAttributes attributes{};
  WinSecurityDescriptor descriptor{};
  EXPECT_EQ(WinSecurityAllowAll(&attributes, &descriptor), 1);
  EXPECT_EQ(attributes.length, 12u);
  EXPECT_EQ(attributes.descriptor, &descriptor);
  EXPECT_EQ(attributes.inherit, 0);
}

TEST(FillArgcArgv, QuotesGroupBlanksAndAreRemoved) {
  // Blanks outside quotes separate arguments, and a run of them counts as one. Either quote
  // character opens a group that only the same character closes, so 'x"y' keeps its double quote.
  // Quotes inside a word do not split it: ab"c d"e is the single argument "abc de". A word too
  // long for its slot is cut, here from 70 characters to 59.
  struct Case {
    std::string line;
    std::vector<std::string> args;
  } cases[] = {
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"'x\"y' \"p'q\"", {"x\"y", "p'q"}},
      {"  lead   trail  ", {"lead", "trail"}},
      {"ab\"c d\"e", {"abc de"}},
      {"", {}},
      {std::string(70, 'L'), {std::string(59, 'L')}},
  };
  for (const Case& c : cases) {
    // One slot of UN_ARG_SLOT bytes for each of the eight pointers. The longest case needs five
    // pointers: the program, three arguments and the closing null.
    char buffer[UN_ARG_SLOT * 8];
    char* vector[8];
    int count = -1;
    un_FillArgcArgv(c.line.c_str(), &count, buffer, vector);
    // The count includes the program at index 0, as with main's argc: the first case gives 4, and
    // vector[4] is null. An empty line still gives 1.
    ASSERT_EQ(count, static_cast<int>(c.args.size()) + 1) << c.line;
    // The program's path is cut like any other argument, with one byte of the slot kept for the
    // terminator.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string().substr(0, UN_ARG_SLOT - 1);
    EXPECT_EQ(vector[0], exe);
    for (size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(vector[i + 1], c.args[i]) << c.line;
    EXPECT_EQ(vector[count], nullptr);
  }
}

std::map<std::string, int32_t> settings;
int get_setting(const char* name, int32_t* value) {
  // Uses find and not operator[], which would insert the missing name and so make the later check
  // for created values pass by itself.
  auto it = settings.find(name);
  if (it == settings.end()) return -1;
  *value = it->second;
  return 0;
}
int set_setting(const char* name, int32_t value) {
  settings[name] = value;
  return 0;
}

TEST(Affinity, ProgramMaskThenDefaultMaskAndNothingWhenUnset) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int allowed = -1;
  // Masks are 32-bit values, so only processors 0 to 31 can be named. The test takes the lowest of
  // them that this process may use.
  for (int cpu = 0; cpu < 32 && allowed < 0; ++cpu)
    if (CPU_ISSET(cpu, &before)) allowed = cpu;
  ASSERT_GE(allowed, 0);
  Win32ProcessAffinitySettings(get_setting, set_setting);

  settings.clear();
  EXPECT_EQ(Win32ProcessAffinity("prog"), 1);
  EXPECT_EQ(settings.count("prog"), 1u);  // missing values are made, with 0
  EXPECT_EQ(settings["default"], 0);
  cpu_set_t now;
  sched_getaffinity(0, sizeof now, &now);
  EXPECT_TRUE(CPU_EQUAL(&now, &before));

  // A program mask of 0 counts as no mask, so the default decides. With processor 3 allowed, for
  // example, the default is 8 and the process ends up on processor 3 alone.
  settings = {{"prog", 0}, {"default", static_cast<int32_t>(1u << allowed)}};
  EXPECT_EQ(Win32ProcessAffinity("prog"), 1);
  sched_getaffinity(0, sizeof now, &now);
  EXPECT_EQ(CPU_COUNT(&now), 1);
  EXPECT_TRUE(CPU_ISSET(allowed, &now));
  // Gives the process all its processors back, since the next part compares against the full set.
  sched_setaffinity(0, sizeof before, &before);

  // A mask that names no processor of the process changes nothing.
  int missing = -1;
  // Picks the highest processor below 32 that is closed to this process. Where all 32 are open
  // there is none, and this part is left out.
  for (int cpu = 31; cpu >= 0 && missing < 0; --cpu)
    if (!CPU_ISSET(cpu, &before)) missing = cpu;
  if (missing >= 0) {
    // The default of 1 names processor 0. The result 0 and the unchanged set show that a refused
    // program mask does not fall through to the default.
    settings = {{"prog", static_cast<int32_t>(1u << missing)}, {"default", 1}};
    EXPECT_EQ(Win32ProcessAffinity("prog"), 0);
    sched_getaffinity(0, sizeof now, &now);
    EXPECT_TRUE(CPU_EQUAL(&now, &before));
  }
  // Takes the two test functions out again; without them the masks come from the registry, as the
  // next test relies on.
  Win32ProcessAffinitySettings(nullptr, nullptr);
}

// The settings of the environment's registry key: the program's mask
// first, then "default"; both missing are created with 0 and change
// nothing; a mask of no processor of this process changes nothing.
TEST(Affinity, MasksFromTheEnvironmentsRegistryKey) {
  ksetest::TempDir dir{"affinity"};
  ksetest::ScopedEnv registry{"KSE_REGISTRY", dir.file("reg")};
  ksetest::ScopedEnv name{"KSE_NAME", "affinity"};
  // Must come after KSE_REGISTRY is set, so that the registry is read from this test's file and
  // not from what an earlier test left in memory.
  al_registry_forget();
  Win32ProcessAffinitySettings(nullptr, nullptr);
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  std::vector<int> allowed;
  int missing = -1;
  for (int cpu = 0; cpu < 32; ++cpu) {
    if (CPU_ISSET(cpu, &before))
      allowed.push_back(cpu);
    else
      missing = cpu;
  }
  ASSERT_FALSE(allowed.empty());
  // On a machine with one usable processor both are the same, and the first two rows then expect
  // the same result.
  const int first = allowed.front(), last = allowed.back();
  const auto bit = [](int cpu) { return static_cast<int32_t>(1u << cpu); };
  const struct {
    const char* what;
    int32_t program, fallback;  // -1: no value
    int only;                   // the one processor afterwards, -1: unchanged
  } cases[] = {
      {"program mask", bit(first), bit(last), first},
      {"default mask", 0, bit(last), last},
      {"default only", -1, bit(first), first},
      {"both missing", -1, -1, -1},
      {"no processor here", missing >= 0 ? bit(missing) : 0, 0, -1},
  };
  for (const auto& c : cases) {
    // Removes the values of the row before; a row with -1 needs the value to be really absent,
    // which differs from a stored 0.
    RegDelKeloKey("ProcessAffinity");
    if (c.program >= 0) {
      ASSERT_EQ(RegIntSet("ProcessAffinity", "ntkshell", c.program), 1);
    }
    if (c.fallback >= 0) {
      ASSERT_EQ(RegIntSet("ProcessAffinity", "default", c.fallback), 1);
    }
    Win32ProcessAffinity("ntkshell");
    cpu_set_t now;
    sched_getaffinity(0, sizeof now, &now);
    if (c.only >= 0) {
      EXPECT_EQ(CPU_COUNT(&now), 1) << c.what;
      EXPECT_TRUE(CPU_ISSET(c.only, &now)) << c.what;
    } else {
      EXPECT_TRUE(CPU_EQUAL(&now, &before)) << c.what;
    }
    // Without this the process would stay on the one processor of this row, and the next row's
    // mask could name a processor it no longer has.
    sched_setaffinity(0, sizeof before, &before);
    int32_t value = -1;
    // Whatever the row stored, both values exist afterwards. The second read overwrites the first,
    // so the check below looks at "default", which must have been created as 0 when the row gave
    // none.
    EXPECT_EQ(RegIntGet("ProcessAffinity", "ntkshell", &value), 1) << c.what;
    EXPECT_EQ(RegIntGet("ProcessAffinity", "default", &value), 1) << c.what;
    if (c.fallback < 0) {
      EXPECT_EQ(value, 0) << c.what;
    }
  }
  // Drops the values read from the temporary registry before its folder and environment setting go
  // away.
  al_registry_forget();
}

// The log records `action` writes, with the log as a fresh process has it
// (no program name set, so records go to standard error).
template <class Action>
std::string logged(Action action) {
  // Needed before the capture: a program name set earlier would send the records elsewhere, and
  // the captured text would be empty.
  log_reset();
  ::testing::internal::CaptureStderr();
  action();
  return ::testing::internal::GetCapturedStderr();
}

// A frame line "\t name+DISPLACEMENT (section:offset)" with 8 offset digits.
bool has_symbol_frame(const std::string& log) {
  // Goes from one tab-and-blank to the next and tests the rest of that line. One matching frame is
  // enough, because frames without a symbol may stand between the others.
  for (size_t at = log.find("\t "); at != std::string::npos; at = log.find("\t ", at + 1)) {
    size_t end = log.find('\n', at);
    std::string line = log.substr(at + 2, end - at - 2);
    // For "main+1A (01:00001234)" plus is 4, open 7, colon 11 and close 20. That is the last
    // character, with 20 - 11 - 1 = 8 offset digits. A name with "::" puts colon inside the name,
    // and such a line is normally passed over.
    size_t plus = line.find('+'), open = line.find(" ("), colon = line.find(':'), close = line.find(')');
    if (plus == std::string::npos || open == std::string::npos || colon == std::string::npos ||
        close != line.size() - 1 || plus == 0 || close - colon - 1 != 8)
      continue;
    // The displacement must be upper-case hex digits only, right up to the blank before the
    // bracket.
    if (line.find_first_not_of("0123456789ABCDEF", plus + 1) == open) return true;
  }
  return false;
}

TEST(StackTrace, OneRecordWithTheExceptionTextAndTheFrames) {
  AlExceptionInfo info{0xC0000094u, nullptr};
  std::string log = logged([&] { EXPECT_EQ(LogStackTrace(&info), 0); });
  EXPECT_NE(log.find("keyword: Stack trace"), std::string::npos) << log;
  EXPECT_NE(log.find("Exception C0000094 (Integer divide by zero)"), std::string::npos) << log;
  EXPECT_TRUE(has_symbol_frame(log)) << log;

  info.code = 0x12345678u;
  log = logged([&] { LogStackTrace(&info); });
  EXPECT_NE(log.find("Exception 12345678 (Unknown error)"), std::string::npos);
  EXPECT_STREQ(al_exception_text(0xC00000FDu), "Stack overflow");
  // The lookup itself gives null for a code without a text, while the record above prints "Unknown
  // error".
  EXPECT_EQ(al_exception_text(0), nullptr);
}

TEST(ProcessTimes, CpuTimesAndMillisecondsSinceStart) {
  // Volatile keeps the compiler from dropping the loop, whose only purpose is to use enough
  // processor time for t.user to be above 0.
  volatile double x = 0;
  for (int i = 0; i < 20000000; ++i) x = x + i * 0.5;
  // Starts at -1 so that a field un_times leaves unfilled fails one of the checks below.
  UnTimes t{-1, -1, -1, -1};
  int32_t since_start = un_times(&t);
  ASSERT_GE(since_start, 0);
  // Against the kernel's own counters: /proc/uptime and /proc/self/stat.
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  // The result is the time since the system started, kept to 31 bits, so it starts over at 0 after
  // about 24.8 days. The expected value is cut the same way.
  const int64_t expected = static_cast<int64_t>(uptime * 1000) & 0x7fffffff;
  EXPECT_LT(std::llabs(expected - since_start) % 0x7fffffff, 2000);
  std::ifstream stat("/proc/self/stat");
  std::string field;
  // Skips fields 1 to 13; field 14 is the user time in clock ticks. Splitting at blanks relies on
  // the program name, field 2, containing none.
  for (int i = 1; i < 14; ++i) stat >> field;
  long utime_ticks = 0;
  stat >> utime_ticks;
  // With the usual 100 ticks a second a tick is 10 ms, and the comparison below allows 50 + 20 =
  // 70 ms.
  const long tick_ms = 1000 / sysconf(_SC_CLK_TCK);
  EXPECT_NEAR(t.user, utime_ticks * tick_ms, 50 + 2 * tick_ms);
  EXPECT_GT(t.user, 0);
  EXPECT_GE(t.system, 0);
  // Children's times count only children that have been waited for. The tests that fork stand
  // further down, so this one has to run before them.
  EXPECT_EQ(t.children_user, 0);
  EXPECT_EQ(t.children_system, 0);
}

TEST(PrivateDir, MadeOwnerOnlyAndAnOpenOrForeignFolderIsRefused) {
  std::string base = tmp_root() + "/p";
  std::filesystem::create_directories(base);
  // A subfolder of its own lets this test spoil the private folder without touching the one the
  // endpoint tests use.
  setenv("KSE_TMP", base.c_str(), 1);
  al_env_forget();
  char dir[108];
  ASSERT_EQ(al_private_dir(dir, sizeof dir), 0);
  struct stat st;
  ASSERT_EQ(stat(dir, &st), 0);
  // The mask 07777 also covers the set-id and sticky bits, so the mode must be exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(std::string(dir), base + "/kelo." + std::to_string(geteuid()));

  // A folder that others can read is refused and reported, not quietly set back to 0700.
  chmod(dir, 0755);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(al_private_dir(dir, sizeof dir), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("refused"), std::string::npos);

  // A symbolic link in its place is refused too, even to a good folder.
  std::filesystem::remove(dir);
  std::filesystem::create_directory(base + "/elsewhere");
  // The target has the right owner and mode, so the link itself is the only reason left to refuse.
  chmod((base + "/elsewhere").c_str(), 0700);
  std::filesystem::create_directory_symlink(base + "/elsewhere", dir);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(al_private_dir(dir, sizeof dir), -1);
  ::testing::internal::GetCapturedStderr();

  // A temporary directory whose folder name would not fit a socket address.
  std::string deep = base + "/" + std::string(100, 'd');
  // A slash, 100 letters, "/kelo." and at least one digit of the user id make 108 characters
  // before base is counted; a socket address takes 107 and the terminator.
  std::filesystem::create_directories(deep);
  setenv("KSE_TMP", deep.c_str(), 1);
  al_env_forget();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(al_private_dir(dir, sizeof dir), -1);
  ::testing::internal::GetCapturedStderr();
  setenv("KSE_TMP", tmp_root().c_str(), 1);
  al_env_forget();
}

// The operator-command endpoint between this process and forked senders.

struct Received {
  // A length of -1 tells "never called" from a call with empty data.
  int32_t pid = 0, code = 0, length = -1;
  std::string data;
  int calls = 0;
};
// Global because the handler is a plain function without a context argument; SetUp resets it for
// each test.
Received received;
int record_message(int32_t pid, int32_t code, void* data, int32_t length) {
  received.pid = pid;
  received.code = code;
  received.length = length;
  // Copies by length, so a zero byte within or at the end of the data is kept and can be compared.
  received.data.assign(static_cast<char*>(data), static_cast<size_t>(length));
  ++received.calls;
  // The result goes back to the sender. A value computed from the code proves that the answer came
  // from this handler and not from a fixed reply.
  return code * 10;
}

// Dispatches the endpoint until the child ends; its exit code.
int serve_until_exit(int window, pid_t child) {
  for (;;) {
    pollfd p{window, POLLIN, 0};
    // Waits at most 20 ms, so the end of a child that sends nothing is noticed soon too.
    if (poll(&p, 1, 20) > 0) KeloMsgWinDispatch(window);
    int status;
    // Must not block: the child may be waiting for an answer that only the dispatch above gives. A
    // child ended by a signal yields -1, which no expected exit code equals.
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
}

class MsgWin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called for its effect: KSE_TMP has to point to the test folder before the endpoint is made
    // there.
    tmp_root();
    received = Received{};
    window_ = CreateKeloMsgWin(record_message);
    ASSERT_GE(window_, 0);
  }
  void TearDown() override { DestroyKeloMsgWin(); }
  int window_ = -1;
};

TEST_F(MsgWin, EndpointIsOwnerOnlyAndAMessageComesBackWithTheHandlerResult) {
  const std::string path = private_dir() + "/KeloWnd" + std::to_string(getpid());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(private_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    const char text[] = "operator command";
    // sizeof counts the terminating zero, so 17 bytes are sent and the parent expects a string of
    // length 17.
    int r = SendKeloMessageToPid(parent, 7, text, sizeof text);
    // _exit and not exit: the child is a copy of the test program and must not run its static
    // destructors, such as that of the shared temporary folder.
    _exit(r == 70 ? 0 : 1);
  }
  EXPECT_EQ(serve_until_exit(window_, child), 0);
  EXPECT_EQ(received.calls, 1);
  EXPECT_EQ(received.pid, child);  // from the kernel, not from the message
  EXPECT_EQ(received.code, 7);
  EXPECT_EQ(received.data, std::string("operator command", 17));
}

TEST_F(MsgWin, ShortAndOversizedMessagesAreRefusedAndAnsweredWithMinusOne) {
  const std::string path = private_dir() + "/KeloWnd" + std::to_string(getpid());
  // 0 and 3 bytes are too short for the four-byte code at the front of a message; the last size is
  // one byte more than the code and the largest data allowed.
  for (size_t size : {size_t{0}, size_t{3}, size_t{4 + KELO_MSG_MAX_DATA + 1}}) {
    pid_t child = fork();
    if (child == 0) {
      int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
      sockaddr_un self{};
      self.sun_family = AF_UNIX;
      // Binding with nothing but the family makes Linux choose an abstract address. Without an
      // address of its own the child could not be answered.
      bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t));
      sockaddr_un to{};
      to.sun_family = AF_UNIX;
      std::strcpy(to.sun_path, path.c_str());
      std::string data(size, 'g');
      if (sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) _exit(2);
      unsigned char answer[4];
      pollfd p{fd, POLLIN, 0};
      // The time limit turns a missing answer into exit code 3 instead of a test that hangs; 2
      // means that sending failed and 4 that the answer was another one.
      if (poll(&p, 1, 5000) != 1 || recv(fd, answer, 4, 0) != 4) _exit(3);
      _exit(answer[0] == 0xff && answer[3] == 0xff ? 0 : 4);
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(serve_until_exit(window_, child), 0) << size;
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("refused: length " + std::to_string(size)), std::string::npos) << log;
  }
  EXPECT_EQ(received.calls, 0);
}

TEST_F(MsgWin, AnotherUsersMessageIsRefusedAndLogged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  const std::string dir = private_dir();
  const std::string path = dir + "/KeloWnd" + std::to_string(getpid());
  // Open the way for the other user, as a careless installation might.
  chmod(tmp_root().c_str(), 0711);
  chmod(dir.c_str(), 0711);
  chmod(path.c_str(), 0666);
  pid_t child = fork();
  if (child == 0) {
    // The group goes first: once the user is changed, the process no longer has the right to
    // change its group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(5);
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un self{};
    self.sun_family = AF_UNIX;
    bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t));
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strcpy(to.sun_path, path.c_str());
    // Four bytes of code and four of data, a valid length, so the refusal can only come from the
    // sender's user.
    unsigned char message[8] = {0, 0, 0, 1, 's', 'h', 'u', 't'};
    if (sendto(fd, message, sizeof message, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) _exit(2);
    unsigned char answer[4];
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1 || recv(fd, answer, 4, 0) != 4) _exit(3);
    _exit(answer[3] == 0xff ? 0 : 4);
  }
  int code = 0;
  std::string log = logged([&] { code = serve_until_exit(window_, child); });
  // The folder is shared with the tests that follow, and al_private_dir refuses it with any access
  // for others.
  chmod(dir.c_str(), 0700);
  chmod(tmp_root().c_str(), 0700);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(received.calls, 0);
  EXPECT_NE(log.find("operator command from process " + std::to_string(child) + " of user 65534 refused"),
            std::string::npos)
      << log;
}

// A process killed by SIGKILL cannot remove its endpoint: the next endpoint
// made removes those of ended processes, and nothing else.
TEST_F(MsgWin, EndpointsOfEndedProcessesAreRemovedByTheNextOne) {
  auto endpoint = [](pid_t pid) { return private_dir() + "/KeloWnd" + std::to_string(pid); };
  // The first pipe tells the test that the child's endpoint exists; the second keeps the child
  // alive until the test closes its end.
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  pid_t alive = fork();
  if (alive == 0) {
    CreateKeloMsgWin(nullptr);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    // The child has to close its own copy of the write end, or the read below would never see the
    // end of the pipe.
    close(hold[1]);
    (void)!read(hold[0], &c, 1);  // until the test lets go
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  pid_t killed = fork();
  if (killed == 0) {
    CreateKeloMsgWin(nullptr);
    raise(SIGKILL);
  }
  // Until it is waited for, an ended process keeps its number as a zombie and could still pass for
  // a running one.
  waitpid(killed, nullptr, 0);
  // Not an endpoint, though its number is no process's.
  const std::string plain = private_dir() + "/KeloWnd999999999";
  ASSERT_TRUE(ksetest::write_file(plain, "", 0600));
  EXPECT_TRUE(std::filesystem::exists(endpoint(killed)));

  // SetUp already made an endpoint for this process; this second call is the one that finds the
  // killed child's socket and clears it away.
  ASSERT_GE(CreateKeloMsgWin(record_message), 0);
  EXPECT_FALSE(std::filesystem::exists(endpoint(killed)));
  EXPECT_TRUE(std::filesystem::exists(endpoint(alive)));
  EXPECT_TRUE(std::filesystem::exists(endpoint(getpid())));
  EXPECT_TRUE(std::filesystem::exists(plain));

  // Closes the last open write end, since the killed child's copy went with it; the waiting child
  // reads the end of the pipe and exits.
  close(hold[1]);
  waitpid(alive, nullptr, 0);
  for (int fd : {ready[0], ready[1], hold[0]}) close(fd);
  unlink(endpoint(alive).c_str());
  unlink(plain.c_str());
}

TEST_F(MsgWin, SendingToAProcessWithoutEndpointFails) {
  // A child that has ended and been waited for supplies a process number without an endpoint.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  // Leaves the process on the interactive station, so that the last check can tell whether the
  // failed send changed it.
  SwitchWinStation(WINSTA_INTERACTIVE);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SendKeloMessageToPid(gone, 1, "x", 1), -1);
  EXPECT_NE(
      ::testing::internal::GetCapturedStderr().find("FindWindow() for process " + std::to_string(gone) + " failed"),
      std::string::npos);
  EXPECT_EQ(SwitchWinStation(WINSTA_INTERACTIVE), WINSTA_INTERACTIVE);  // back where it was
}

// Numbered strings of "<root>/lib/rc/<module>.rc", formatted with inserts.
TEST(LoadStringFormat, FormatsKnownIdsAndReportsUnknownOnes) {
  ksetest::TempDir root("kse_rcstring");
  std::filesystem::create_directories(root.path() + "/lib/rc");
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before it is read. An id ends at a blank or tab and is compared whole: 13 must not match the
  // line of 130.
  std::ofstream(root.path() + "/lib/rc/kmod.rc") << "# messages of kmod\n"
                                                 << "\n"
                                                 << "1 Hello %1, you are %2\n"
                                                 << "2\tNo inserts at all\n"
                                                 << "12 %2 before %1, 100%% %x\\n%12!\n"
                                                 << "13 line one\\nline two\n"
                                                 << "130 not id 13\n";
  ksetest::ScopedEnv kse{"KSE", root.path()};
  al_env_forget();
  struct Case {
    int id;
    const char* expected;
  };
  // In id 12, %2 and %1 are taken by number and not by position, %% becomes one percent sign, %x
  // is no insert and stays, the written \n becomes a line break, and %12 is the twelfth insert,
  // not %1 followed by a 2.
  const Case cases[] = {
      {1, "Hello Ann, you are late"},
      {2, "No inserts at all"},
      {12, "late before Ann, 100% %x\nL!"},
      {13, "line one\nline two"},
  };
  for (const Case& c : cases) {
    char buffer[256];
    int length = LoadStringFormat("kmod", c.id, buffer, sizeof buffer, "Ann", "late", "3", "4", "5", "6", "7", "8",
                                  "9", "10", "11", "L");
    EXPECT_STREQ(buffer, c.expected) << c.id;
    EXPECT_EQ(length, static_cast<int>(strlen(c.expected))) << c.id;
  }
  char small[8];
  // The full text has 23 characters. Eight bytes hold seven and the terminator, and the result is
  // the length stored, not the length needed.
  EXPECT_EQ(LoadStringFormat("kmod", 1, small, sizeof small, "Ann", "late"), 7);
  EXPECT_STREQ(small, "Hello A");
  char buffer[64] = "old";
  // An unknown id or module still fills the buffer with a message, replacing "old"; only the
  // result 0 tells it from a found string.
  EXPECT_EQ(LoadStringFormat("kmod", 99, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "RC string id 99 not found");
  EXPECT_EQ(LoadStringFormat("nomodule", 1, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "RC string id 1 not found");
  al_env_forget();
}

}  // namespace
