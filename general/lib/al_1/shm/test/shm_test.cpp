// Shared memory: names against an independent fold in Python, the area made
// in this process (header, allocator, links, reset, removal), and real
// processes around the manager stand-in (one address in two processes,
// attach counts, a lock holder killed with the lock, access by other users).
#include <fcntl.h>
#include <grp.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_port.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/shm/al_shmstore.h"
#include "general/lib/al_1/test/al_test_util.h"
#include "general/lib/al_1/test/shm_test_util.h"
#include "test/support/kse_test.h"

namespace {

using shm_test::bin;
using shm_test::Child;
using shm_test::Installation;
using shm_test::run;

constexpr uint32_t kAddress = 0x50000000;
constexpr int32_t kSize = 1024 * 1024;

uint32_t header_word(uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<unsigned char*>(ShmGetNode()) + offset, 4);
  return v;
}

mode_t object_mode(const std::string& name, gid_t* group = nullptr) {
  struct stat st {};
  if (stat(("/dev/shm" + name).c_str(), &st) != 0) return 0;
  if (group) *group = st.st_gid;
  return st.st_mode & 07777;
}

bool object_exists(const std::string& name) {
  struct stat st;
  return stat(("/dev/shm" + name).c_str(), &st) == 0;
}

// The names of the installation's area and lock object without a token:
// those of the key and of N(0).
std::string bare_area_name() {
  char path[1024];
  return "/" + std::to_string(un_ftok(shm_path(path, sizeof path), 1));
}
std::string bare_control_name() {
  char mutex[600];
  std::string name = std::string("/") + shm_object_name(0, mutex, sizeof mutex);
  std::replace(name.begin(), name.end(), '\\', '_');
  return name;
}

// ---- Names ----------------------------------------------------------------

TEST(ShmNames, KeyAgreesWithAnIndependentFold) {
  const std::vector<std::string> paths = {
      "/",
      "/tmp/kse/lib/shm_param",
      "D:/ERP/lib/shm_param",
      "/opt/Kelo/Release62/lib/shm_param",
      "/srv/caf\xc3\xa9/lib/shm_param",
      std::string(300, 'z') + "/lib/shm_param",
      "/\x80\xff\xfe/lib/shm_param",
  };
  ksetest::TempDir dir;
  std::string list = dir.path() + "/paths";
  {
    std::string text;
    for (const std::string& p : paths) text += p + "\n";
    ksetest::write_file(list, text);
  }
  // The key as written down in words: 16-bit running sum R of the signed
  // bytes (capitals lowered), less 255 once it reaches 255; 32-bit total
  // S of R; K = (S mod 255, truncated) << 8 | R sign-extended.
  const char* script = R"PY(
import sys
def wrap16(v): return ((v + 32768) % 65536) - 32768
def wrap32(v): return ((v + 2**31) % 2**32) - 2**31
for line in open(sys.argv[1], 'rb').read().split(b'\n')[:-1]:
    r = 0; s = 0
    for b in line:
        c = b - 256 if b > 127 else b
        if 65 <= c <= 90: c += 32
        r = wrap16(r + c)
        if r >= 255: r -= 255
        s = wrap32(s + r)
    m = abs(s) % 255 * (1 if s >= 0 else -1)
    print(wrap32(((m << 8) & 0xffffffff) | (r & 0xffffffff)))
)PY";
  std::string script_file = dir.path() + "/fold.py";
  ksetest::write_file(script_file, script);
  std::string out;
  ASSERT_EQ(run({"/usr/bin/python3", script_file, list}, &out), 0);
  std::string ours;
  for (const std::string& p : paths) ours += std::to_string(un_ftok(p.c_str(), 1)) + "\n";
  EXPECT_EQ(ours, out);
}

TEST(ShmNames, KeyEdges) {
  EXPECT_EQ(un_ftok("", 1), 0);
  EXPECT_EQ(un_ftok("/tmp/x", 0), -1);
  EXPECT_EQ(un_ftok("/TMP/X", 7), un_ftok("/tmp/x", 1));  // id ignored, capitals lowered
}

TEST(ShmNames, ObjectNamesDeriveFromTheRoot) {
  setenv("KSE", "D:\\erp", 1);
  al_env_forget();
  char name[600];
  EXPECT_STREQ(shm_object_name(0, name, sizeof name), "Global\\d:_erp_lib_shm_param.0");
  EXPECT_STREQ(shm_object_name(2, name, sizeof name), "Global\\d:_erp_lib_shm_param.2");
  EXPECT_STREQ(shm_control_name(name, sizeof name), "/Global_d:_erp_lib_shm_param.0");
  const std::string key = std::to_string(un_ftok("D:/erp/lib/shm_param", 1));
  EXPECT_EQ(shm_area_name(name, sizeof name), "/" + key);
  EXPECT_STREQ(shm_slot_label(2), "File Addr.\t");
  EXPECT_STREQ(shm_slot_label(3), "Domain Addr.");
  EXPECT_STREQ(shm_slot_label(15), "Shm Timer");
  unsetenv("KSE");
  al_env_forget();
}

// The names of an installation end in the halves of the token in its
// lib/shm_param, made there (owner-only) by the first program that needs
// them; a token file that is not a whole token, may be written by others or
// is a link gives the bare names, which no area has.
TEST(ShmNames, NamesCarryTheTokenOfTheInstallation) {
  Installation inst;
  const std::string token_file = inst.root() + "/lib/shm_param";
  const std::string bare_area = bare_area_name(), bare_control = bare_control_name();
  unlink(token_file.c_str());

  const std::string area = inst.area(), control = inst.control();
  const std::string token = ksetest::read_file(token_file);
  ASSERT_EQ(token.size(), 33u) << token;
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), 32u);
  EXPECT_EQ(token[32], '\n');
  struct stat st;
  ASSERT_EQ(stat(token_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(area, bare_area + "." + token.substr(0, 16));
  EXPECT_EQ(control, bare_control + "." + token.substr(16, 16));
  EXPECT_EQ(inst.area(), area);  // kept

  const std::string good = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* what;
    std::string text;
    mode_t mode;
    bool link;
    bool stranger;  // owned by another user (where this test may play one)
    bool named;
  } cases[] = {
      {"a whole token", good + "\n", 0600, false, false, true},
      {"without its line end", good, 0644, false, false, true},
      {"too short", good.substr(1) + "\n", 0600, false, false, false},
      {"too long", good + "0\n", 0600, false, false, false},
      {"capitals", "0123456789ABCDEF0123456789abcdef\n", 0600, false, false, false},
      {"no digits", std::string(32, 'g') + "\n", 0600, false, false, false},
      {"writable by the group", good + "\n", 0620, false, false, false},
      {"a link to a token", good + "\n", 0600, true, false, false},
      {"another user's", good + "\n", 0644, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.stranger && geteuid() != 0) continue;
    unlink(token_file.c_str());
    const std::string target = c.link ? inst.root() + "/elsewhere" : token_file;
    ASSERT_TRUE(ksetest::write_file(target, c.text, c.mode));
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    if (c.link) {
      ASSERT_EQ(symlink(target.c_str(), token_file.c_str()), 0);
    }
    if (c.stranger) {
      ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(inst.area(), c.named ? bare_area + "." + good.substr(0, 16) : bare_area);
    EXPECT_EQ(inst.control(), c.named ? bare_control + "." + good.substr(16) : bare_control);
  }
}

// ---- Without a manager ----------------------------------------------------

TEST(ShmNoManager, LinkFailsAndNamesTheMutex) {
  Installation inst;
  char mutex[600];
  shm_object_name(0, mutex, sizeof mutex);
  testing::internal::CaptureStderr();
  EXPECT_EQ(link_shm(), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(std::string("OpenMutex( '") + mutex + "' ) failed"), std::string::npos) << log;
  EXPECT_NE(log.find("Check whether Shared Memory Manager is running."), std::string::npos);
  EXPECT_EQ(shm_linked(), 0);
  EXPECT_EQ(ShmGetNode(), nullptr);
  int32_t record[4] = {1, 2, 3, 4};
  EXPECT_EQ(ShmStatGet(record), -1);
  EXPECT_EQ(record[0] | record[1] | record[2] | record[3], 0);
}

TEST(ShmNoManager, UnlinkWhileDetachedLogs) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(unlink_shm(), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unlink_shm: Shared memory not attached"), std::string::npos);
}

// A host whose 13 functions count their calls; the library forwards every
// operation to it.
namespace fake {
int calls[13];
unsigned char node[4096];
void* brk(int32_t) {
  ++calls[0];
  return node + 200;
}
int alloc(int32_t, int32_t, uint32_t, int32_t) {
  ++calls[1];
  return 1;
}
int print(ShmPrintFunc, void*) {
  ++calls[2];
  return 0;
}
int clean() {
  ++calls[3];
  return 0;
}
int unlink() {
  ++calls[4];
  return 0;
}
int linked() {
  ++calls[5];
  return 5;
}
int link() {
  ++calls[6];
  return 0;
}
void lock() { ++calls[7]; }
void unlock() { ++calls[8]; }
int reset() {
  ++calls[9];
  return 0;
}
int stat(int32_t* r) {
  ++calls[10];
  r[0] = 42;
  return 0;
}
void handler(ShmBrkErrHandler) { ++calls[11]; }
void* getnode() {
  ++calls[12];
  return node;
}
}  // namespace fake

TEST(ShmNoManagerDeathTest, ForwardingModeCallsTheHost) {
  // Forwarding cannot be left again: the check runs in a child process.
  EXPECT_EXIT(
      {
        AlSetCombo(fake::brk, fake::alloc, fake::print, fake::clean, fake::unlink, fake::linked, fake::link, fake::lock,
                   fake::unlock, fake::reset, fake::stat, fake::handler, fake::getnode);
        bool ok = shm_forwarding() == 1 && ShmGetDirectory() == nullptr;
        ok = ok && link_shm() == 0 && ShmGetDirectory() == reinterpret_cast<ShmDirectory*>(fake::node + 48);
        ok = ok && shm_brk(8) == fake::node + 200 && alloc_m_seg(1, 1, 1, 1) == 1;
        ok = ok && print_m_seg(nullptr, nullptr) == 0 && clean_shm() == 0 && unlink_shm() == 0;
        ok = ok && shm_linked() == 5;
        lock_shm();
        unlock_shm();
        int32_t r[4];
        ok = ok && reset_shm() == 0 && ShmStatGet(r) == 0 && r[0] == 42;
        SetShmBrkErrHandler(nullptr);
        ok = ok && ShmGetNode() == fake::node;
        for (int i = 0; i < 13; ++i) ok = ok && fake::calls[i] >= 1;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// ---- The area made in this process -------------------------------------

// This process creates the area as the manager would; it then also takes
// the commands out of the mailbox itself.
class ShmLocal : public testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStderr();
    ASSERT_EQ(alloc_m_seg(kSize, 1, kAddress, 77), 1) << testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStderr();
  }
  void TearDown() override {
    serve_pending();
    while (shm_linked() > 0) {
      unlink_shm();
      serve_pending();
    }
  }
  // Reads what waits in the mailbox, as the manager does.
  static void serve_pending() {
    auto* bell = static_cast<sem_t*>(MemwardenGetIndSem());
    int32_t command, argument;
    while (bell && sem_trywait(bell) == 0) MemwardenGetCmd(&command, &argument);
  }
  Installation inst_;
};

TEST_F(ShmLocal, HeaderOfANewArea) {
  auto* h = static_cast<unsigned char*>(ShmGetNode());
  ASSERT_EQ(h, reinterpret_cast<unsigned char*>(uintptr_t{kAddress}));
  EXPECT_EQ(header_word(SHM_H_BASE), kAddress);
  EXPECT_EQ(header_word(SHM_H_BREAK), kAddress + 144);
  EXPECT_EQ(header_word(SHM_H_LEFT), static_cast<uint32_t>(kSize - 144));
  EXPECT_EQ(header_word(SHM_H_ID), 1u);
  EXPECT_EQ(header_word(SHM_H_SEGSIZE), static_cast<uint32_t>(kSize));
  EXPECT_EQ(header_word(SHM_H_NSEGS), 1u);
  EXPECT_EQ(header_word(SHM_H_CREATOR), 77u);
  EXPECT_EQ(header_word(SHM_H_ADDRESS), kAddress);
  EXPECT_EQ(header_word(SHM_H_NATTACH), 0u);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(ShmGetDirectory()), h + 48);
  EXPECT_EQ(shm_linked(), 1);
  int32_t record[4];
  ASSERT_EQ(ShmStatGet(record), 0);
  EXPECT_EQ(static_cast<uint32_t>(record[0]), kAddress);
  EXPECT_EQ(record[1], kSize);
  EXPECT_EQ(record[2], kSize - 144);
  EXPECT_EQ(record[3], 0);
  // Owner only, whatever the umask.
  EXPECT_EQ(object_mode(inst_.area()), 0600u);
  EXPECT_EQ(object_mode(inst_.control()), 0600u);
}

TEST_F(ShmLocal, BrkRoundsToEightZeroFillsAndAdvances) {
  struct Case {
    int32_t size;
    uint32_t taken;
  } cases[] = {{1, 8}, {8, 8}, {9, 16}, {0, 0}, {4000, 4000}, {4001, 4008}};
  for (const Case& c : cases) {
    const uint32_t before = header_word(SHM_H_BREAK), left = header_word(SHM_H_LEFT);
    auto* p = static_cast<unsigned char*>(shm_brk(c.size));
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p), before) << c.size;
    EXPECT_EQ(header_word(SHM_H_BREAK), before + c.taken) << c.size;
    EXPECT_EQ(header_word(SHM_H_LEFT), left - c.taken) << c.size;
    for (uint32_t i = 0; i < c.taken; ++i) ASSERT_EQ(p[i], 0) << c.size;
    std::memset(p, 0xAB, c.taken);
  }
  char* s = shm_strsave("shared text");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "shared text");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s) >> 32, 0u);
}

TEST_F(ShmLocal, BrkLargerThanTheSegmentFailsWithEdom) {
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(shm_brk(kSize + 1), nullptr);
  EXPECT_EQ(errno, EDOM);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Requested size > buffersize: " + std::to_string(kSize + 8) + " > " + std::to_string(kSize)),
            std::string::npos)
      << log;
  EXPECT_EQ(shm_brk(-1), nullptr);
}

int handler_calls = 0;
int refusing_handler() {
  ++handler_calls;
  return 1;
}

TEST_F(ShmLocal, BrkBeyondTheFreeSpaceCallsTheHandler) {
  SetShmBrkErrHandler(refusing_handler);
  handler_calls = 0;
  ASSERT_NE(shm_brk(kSize - 1024), nullptr);  // the header took 144 bytes
  const uint32_t left = header_word(SHM_H_LEFT);
  EXPECT_EQ(shm_brk(2048), nullptr);
  EXPECT_EQ(handler_calls, 1);
  EXPECT_EQ(header_word(SHM_H_LEFT), left);
  EXPECT_NE(shm_brk(static_cast<int32_t>(left)), nullptr);  // the exact rest still fits
  EXPECT_EQ(header_word(SHM_H_LEFT), 0u);
  SetShmBrkErrHandler(nullptr);
}

// The break and the space left are words of the shared header that any
// attached process may have spoilt: a block outside the area, or over its
// header, is never handed out.
TEST_F(ShmLocal, BrkRefusesABreakOutsideTheArea) {
  auto* h = static_cast<unsigned char*>(ShmGetNode());
  ASSERT_NE(h, nullptr);
  const uint32_t brk = header_word(SHM_H_BREAK), left = header_word(SHM_H_LEFT);
  const uint32_t spoilt[] = {kAddress + 100, kAddress, kAddress + kSize - 16, kAddress + kSize + 65536};
  for (uint32_t bad : spoilt) {
    std::memcpy(h + SHM_H_BREAK, &bad, 4);
    const uint32_t huge = 0x7fffffff;
    std::memcpy(h + SHM_H_LEFT, &huge, 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(shm_brk(64), nullptr) << std::hex << bad;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(header_word(SHM_H_BREAK), bad);
    EXPECT_EQ(header_word(SHM_H_SEGSIZE), static_cast<uint32_t>(kSize));
  }
  std::memcpy(h + SHM_H_BREAK, &brk, 4);
  std::memcpy(h + SHM_H_LEFT, &left, 4);
  EXPECT_NE(shm_brk(64), nullptr);
}

using ShmLocalDeathTest = ShmLocal;
TEST_F(ShmLocalDeathTest, OutOfSpaceWithoutAHandlerEndsTheProcess) {
  EXPECT_DEATH(
      {
        shm_brk(kSize - 1024);
        shm_brk(2048);
      },
      "most possible no more shared memory space");
}

int collect(void* argument, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  *static_cast<std::string*>(argument) += line;
  return 0;
}

TEST_F(ShmLocal, PrintListsTheSixteenSlots) {
  ShmGetDirectory()->slot[SHM_SLOT_OBJECTS] = 0x50000098;
  std::string text;
  EXPECT_EQ(print_m_seg(collect, &text), 0);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);
  EXPECT_NE(text.find(" 4  Objects\t\t50000098\n"), std::string::npos) << text;
  EXPECT_NE(text.find("15  Shm Timer\t00000000\n"), std::string::npos) << text;
  testing::internal::CaptureStderr();
  EXPECT_EQ(print_m_seg(nullptr, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), text);
}

TEST_F(ShmLocal, CreatingAgainReportsTheExistingArea) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(alloc_m_seg(kSize, 1, kAddress, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Note: Shared memory already created.\n");
  EXPECT_EQ(shm_linked(), 2);
}

TEST_F(ShmLocal, CleanRemovesTheAreaWhenNobodyElseIsAttached) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(clean_shm(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "# of attaches = -1\n");
  EXPECT_EQ(shm_linked(), 0);
  EXPECT_FALSE(object_exists(inst_.area()));
  EXPECT_FALSE(object_exists(inst_.control()));
  testing::internal::CaptureStderr();
  EXPECT_EQ(link_shm(), -1);
  testing::internal::GetCapturedStderr();
}

TEST_F(ShmLocal, CleanIsRefusedWhileOthersAreAttached) {
  // Two attached processes as the manager counts them.
  MemwardenNattachInc();
  MemwardenNattachInc();
  testing::internal::CaptureStderr();
  EXPECT_EQ(clean_shm(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "# of attaches = 1\nCannot remove ..# of attaches not eq 0\n ");
  EXPECT_TRUE(object_exists(inst_.area()));
  EXPECT_EQ(shm_linked(), 1);
}

TEST_F(ShmLocal, AnotherInstallationWithTheSameKeyIsNotShared) {
  // A second root whose path folds to the same key.
  char path[1024];
  const int32_t key = un_ftok(shm_path(path, sizeof path), 1);
  ksetest::TempDir other;
  std::string twin;
  uint32_t seed = 12345;
  for (int i = 0; i < 3000000 && twin.empty(); ++i) {
    std::string candidate = other.path() + "/";
    seed = seed * 1103515245u + 12345u;
    for (uint32_t n = 4 + (seed >> 28) % 8, v = seed; n > 0; --n) {
      seed = seed * 1103515245u + 12345u;
      v = seed >> 16;
      candidate += "abcdefghijklmnopqrstuvwxyz0123456789"[v % 36];
    }
    if (un_ftok((candidate + "/lib/shm_param").c_str(), 1) == key) twin = candidate;
  }
  ASSERT_FALSE(twin.empty());
  std::string saved = getenv("KSE");
  // A copy of the first installation's token file: the same names.
  ASSERT_TRUE(ksetest::write_file(twin + "/lib/shm_param", ksetest::read_file(saved + "/lib/shm_param"), 0600));
  unlink_shm();  // detach from the first installation
  setenv("KSE", twin.c_str(), 1);
  al_env_forget();
  testing::internal::CaptureStderr();
  EXPECT_EQ(alloc_m_seg(kSize, 1, kAddress, 0), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("belongs to another installation"), std::string::npos) << log;
  EXPECT_EQ(shm_linked(), 0);
  setenv("KSE", saved.c_str(), 1);
  al_env_forget();
}

// ---- Real processes around the manager ------------------------------------

class ShmManaged : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(inst_.start_manager()); }
  Installation inst_;
};

TEST_F(ShmManaged, TwoProcessesSeeOneAreaAtOneAddress) {
  std::string out;
  ASSERT_EQ(run({ksetest::peer_path("shm_testprog"), "write", "written by another process"}, &out), 0);
  const auto address = std::strtoull(out.c_str(), nullptr, 16);
  ASSERT_NE(address, 0u);
  EXPECT_LT(address, uint64_t{1} << 32);
  ASSERT_EQ(link_shm(), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(address), "written by another process");
  char* mine = shm_strsave("and read by a third");
  ASSERT_NE(mine, nullptr);
  char hex[32];
  std::snprintf(hex, sizeof hex, "%p", static_cast<void*>(mine));
  ASSERT_EQ(run({ksetest::peer_path("shm_testprog"), "read", hex}, &out), 0);
  EXPECT_EQ(out, "and read by a third\n");
}

TEST_F(ShmManaged, AttachCountsRiseAndFall) {
  EXPECT_EQ(inst_.attached(), 0);
  ASSERT_EQ(link_shm(), 0);
  EXPECT_TRUE(inst_.wait_attached(1));
  {
    Child holder({ksetest::peer_path("shm_testprog"), "hold"});
    ASSERT_EQ(holder.read_line(), "attached");
    EXPECT_TRUE(inst_.wait_attached(2));
    holder.close_input();
    EXPECT_EQ(holder.wait(), 0);
  }
  EXPECT_TRUE(inst_.wait_attached(1));
  // A nested link sends nothing; the last unlink sends command 2.
  ASSERT_EQ(link_shm(), 0);
  EXPECT_EQ(unlink_shm(), 1);
  EXPECT_EQ(unlink_shm(), 0);
  EXPECT_TRUE(inst_.wait_attached(0));
  EXPECT_NE(inst_.status().find("command 2 argument " + std::to_string(getpid()) + "\n"), std::string::npos);
}

TEST_F(ShmManaged, AKilledLockHolderBlocksNobody) {
  Child holder({ksetest::peer_path("shm_testprog"), "lockdie"});
  ASSERT_EQ(holder.read_line(), "locked");
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  ASSERT_EQ(link_shm(), 0);
  testing::internal::CaptureStderr();
  auto taken = std::async(std::launch::async, [] {
    lock_shm();
    void* p = shm_brk(64);  // the lock is recursive
    unlock_shm();
    return p;
  });
  if (taken.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "lock_shm blocked after its holder was killed";
    std::_Exit(1);
  }
  EXPECT_NE(taken.get(), nullptr);
  // Whoever took the lock first (the manager, or this process) reported
  // the dead holder.
  testing::internal::GetCapturedStderr();
  // Others get the lock too, and the manager drops the dead process.
  std::string out;
  EXPECT_EQ(run({ksetest::peer_path("shm_testprog"), "write", "after"}, &out), 0);
  EXPECT_TRUE(inst_.wait_attached(1));
}

TEST_F(ShmManaged, RemoveWaitsUntilNobodyElseIsAttached) {
  {
    Child holder({ksetest::peer_path("shm_testprog"), "hold"});
    ASSERT_EQ(holder.read_line(), "attached");
    EXPECT_NE(run({bin("shmmgr"), "remove"}), 0);
    EXPECT_TRUE(object_exists(inst_.area()));
    holder.close_input();
    EXPECT_EQ(holder.wait(), 0);
  }
  EXPECT_TRUE(inst_.wait_attached(0));
  EXPECT_EQ(run({bin("shmmgr"), "remove"}), 0);
  EXPECT_FALSE(object_exists(inst_.area()));
  EXPECT_FALSE(object_exists(inst_.control()));
  EXPECT_EQ(inst_.manager()->wait(), 0);  // the manager ends with its area
}

TEST_F(ShmManaged, NestedLinksCountAndTheLastUnlinkDetaches) {
  EXPECT_EQ(link_shm(), 0);
  EXPECT_EQ(link_shm(), 0);
  EXPECT_EQ(shm_linked(), 2);
  EXPECT_EQ(unlink_shm(), 1);
  EXPECT_EQ(shm_linked(), 1);
  EXPECT_NE(ShmGetNode(), nullptr);
  EXPECT_EQ(unlink_shm(), 0);
  EXPECT_EQ(shm_linked(), 0);
  EXPECT_EQ(ShmGetNode(), nullptr);
  EXPECT_EQ(ShmGetDirectory(), nullptr);
  // The area stays for the others: attaching again finds it.
  EXPECT_EQ(link_shm(), 0);
  EXPECT_EQ(shm_linked(), 1);
}

TEST_F(ShmManaged, ResetEmptiesTheAreaAndDetaches) {
  ASSERT_EQ(link_shm(), 0);
  auto* first = static_cast<unsigned char*>(shm_brk(100000));
  ASSERT_NE(first, nullptr);
  std::memset(first, 0x5A, 100000);
  ShmGetDirectory()->slot[SHM_SLOT_COMPNRS] = 0x12345678;
  EXPECT_EQ(reset_shm(), 0);
  EXPECT_EQ(shm_linked(), 0);
  ASSERT_EQ(link_shm(), 0);
  EXPECT_EQ(header_word(SHM_H_BREAK), kAddress + 144);
  EXPECT_EQ(header_word(SHM_H_LEFT), static_cast<uint32_t>(4194304 - 144));
  for (int slot = 0; slot < SHM_SLOTS; ++slot) EXPECT_EQ(ShmGetDirectory()->slot[slot], 0u) << slot;
  auto* again = static_cast<unsigned char*>(shm_brk(100000));
  EXPECT_EQ(again, first);
  for (int i = 0; i < 100000; i += 997) ASSERT_EQ(again[i], 0);
}

// The clock record of slot 15: al_time answers its time while the valid
// word is set and the record lies in the area; a cleared word, an empty
// slot, a slot pointing outside the area, and a process that detached, see
// the system clock. The record is looked up at the first al_time after an
// attach.
TEST_F(ShmManaged, ClockSlotOverridesAlTime) {
  constexpr int32_t kFrozen = 1000000000;  // 2001-09-09
  const auto system_clock = [] {
    const int32_t now = al_time(nullptr);
    return std::abs(now - static_cast<int32_t>(time(nullptr))) <= 2;
  };
  ASSERT_EQ(link_shm(), 0);
  auto* record = static_cast<int32_t*>(shm_brk(8));
  ASSERT_NE(record, nullptr);
  record[0] = kFrozen;
  record[1] = 1;
  struct {
    uint32_t slot;
    bool frozen;
  } cases[] = {
      {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record)), true},
      {0, false},
      {0x10, false},  // below the area
      {header_word(SHM_H_BASE) + header_word(SHM_H_SEGSIZE) - 4, false},  // runs past its end
  };
  for (const auto& c : cases) {
    ShmGetDirectory()->slot[SHM_SLOT_TIMER] = c.slot;
    ASSERT_EQ(unlink_shm(), 0);
    ASSERT_EQ(link_shm(), 0);
    if (c.frozen) {
      int32_t out = 0;
      EXPECT_EQ(al_time(&out), kFrozen);
      EXPECT_EQ(out, kFrozen);
      record[0] = kFrozen + 60;  // the manager moves it on
      EXPECT_EQ(al_time(nullptr), kFrozen + 60);
      record[1] = 0;
      EXPECT_TRUE(system_clock());
      record[1] = 1;
      record[0] = kFrozen;
    } else {
      EXPECT_TRUE(system_clock()) << std::hex << c.slot;
    }
  }
  ShmGetDirectory()->slot[SHM_SLOT_TIMER] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
  ASSERT_EQ(unlink_shm(), 0);
  EXPECT_TRUE(system_clock());
}

// What the manager's loader stores: a 32-bit length and the file's bytes.
std::string stored(const void* object) {
  if (!object) return "(none)";
  uint32_t length;
  std::memcpy(&length, object, 4);
  return std::string(static_cast<const char*>(object) + 4, length);
}

TEST_F(ShmManaged, LoadFillsTheStoreThatShmtypeChooses) {
  const std::string a = inst_.root() + "/odata", b = inst_.root() + "/dab.pd";
  ksetest::write_file(a, "compiled object");
  ksetest::write_file(b, std::string("domains\0\1\2", 10));
  struct stat sa, sb;
  ASSERT_EQ(stat(a.c_str(), &sa), 0);
  ASSERT_EQ(stat(b.c_str(), &sb), 0);
  std::string out;
  ASSERT_EQ(run({bin("shmmgr"), "load", a, b}, &out), 0);
  EXPECT_EQ(out, "2 loaded\n");
  ASSERT_EQ(link_shm(), 0);
  shm_store_forget();
  sds_set_base(ShmGetDirectory()->slot[SHM_SLOT_OBJECTS]);
  EXPECT_EQ(stored(sds_search(a.c_str(), &sa)), "compiled object");
  EXPECT_EQ(stored(sds_search(b.c_str(), &sb)), std::string("domains\0\1\2", 10));
  EXPECT_EQ(run({bin("shmmgr"), "load", inst_.root() + "/missing"}, &out), 1);
  // The static store, filled under a package combination.
  reset_shm();
  ASSERT_EQ(link_shm(), 0);
  setenv("SHMTYPE", "static", 1);
  shm_store_forget();
  ASSERT_EQ(run({bin("shmmgr"), "load", "package=ab", a, b}, &out), 0);
  shmSetShmContents(&ShmGetDirectory()->slot[SHM_SLOT_OBJECTS]);
  EXPECT_EQ(stored(shmGetObjectByFN(a.c_str())), "compiled object");
  EXPECT_EQ(shmObjectIsLoaded("ab", "odata"), 1);
  EXPECT_EQ(shmObjectIsLoaded("ab", "dab.pd"), 1);
  EXPECT_EQ(shmObjectIsLoaded("zz", "odata"), 0);
  unsetenv("SHMTYPE");
  shm_store_forget();
}

TEST_F(ShmManaged, AnotherUserCannotAttach) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child under another user";
  EXPECT_EQ(object_mode(inst_.area()), 0600u);
  EXPECT_EQ(object_mode(inst_.control()), 0600u);
  std::string out;
  EXPECT_EQ(run({ksetest::peer_path("shm_testprog"), "link_as", "65534", "65534"}, &out), 0);
  EXPECT_EQ(out, "-1\n");
}

TEST(ShmGroup, TheInstallationGroupMayAttachOthersMayNot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run children under other users";
  Installation inst;
  // The group's programs reach the installation's files, its token file
  // among them.
  ASSERT_EQ(chmod(inst.root().c_str(), 0711), 0);
  ASSERT_TRUE(inst.start_manager({"-g", "65534"}));
  gid_t group = 0;
  EXPECT_EQ(object_mode(inst.area(), &group), 0660u);
  EXPECT_EQ(group, 65534u);
  EXPECT_EQ(object_mode(inst.control(), &group), 0660u);
  EXPECT_EQ(group, 65534u);
  struct stat token {};
  ASSERT_EQ(stat((inst.root() + "/lib/shm_param").c_str(), &token), 0);
  EXPECT_EQ(token.st_mode & 07777, 0640u);
  EXPECT_EQ(token.st_gid, 65534u);
  std::string out;
  EXPECT_EQ(run({ksetest::peer_path("shm_testprog"), "link_as", "65533", "65534"}, &out), 0);
  EXPECT_EQ(out, "0\n");
  EXPECT_EQ(run({ksetest::peer_path("shm_testprog"), "link_as", "65533", "65533"}, &out), 0);
  EXPECT_EQ(out, "-1\n");
}

// Another local user who makes objects under the installation's names
// before the manager starts (the names seen while its area existed, and the
// bare names of its key and lock), with the right size and a copied header:
// the manager neither adopts nor removes them and makes the area at once
// under new names, which the installation's programs attach to. A process
// pointed at the planted objects refuses them, naming the object and its
// owner.
TEST(ShmOwner, ObjectsMadeFirstByAnotherUserDelayNothingAndStayRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  Installation inst;
  ASSERT_TRUE(inst.start_manager());
  const std::string token_file = inst.root() + "/lib/shm_param";
  const std::string seen_token = ksetest::read_file(token_file);
  const std::string seen_area = inst.area(), seen_control = inst.control();
  const std::string area_bytes = ksetest::read_file("/dev/shm" + seen_area);
  const std::string control_bytes = ksetest::read_file("/dev/shm" + seen_control);
  ASSERT_EQ(run({bin("shmmgr"), "remove"}), 0);
  EXPECT_EQ(inst.manager()->wait(), 0);
  ASSERT_FALSE(object_exists(seen_area));

  struct Plant {
    std::string name;
    const std::string* bytes;
    mode_t mode;
  };
  std::vector<Plant> plants;
  for (const Plant& p : {Plant{seen_area, &area_bytes, 0600}, Plant{seen_control, &control_bytes, 0666},
                         Plant{bare_area_name(), &area_bytes, 0600}, Plant{bare_control_name(), &control_bytes, 0666}})
    if (std::none_of(plants.begin(), plants.end(), [&p](const Plant& q) { return q.name == p.name; }))
      plants.push_back(p);
  struct Removal {
    const std::vector<Plant>& plants;
    ~Removal() {
      for (const Plant& p : plants) shm_unlink(p.name.c_str());
    }
  } removal{plants};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    for (const Plant& p : plants) {
      const int fd = shm_open(p.name.c_str(), O_RDWR | O_CREAT | O_EXCL, p.mode);
      if (fd < 0 || fchmod(fd, p.mode) != 0 ||
          write(fd, p.bytes->data(), p.bytes->size()) != static_cast<ssize_t>(p.bytes->size()))
        _exit(4);
      close(fd);
    }
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot take another user's identity here";
  ASSERT_EQ(WEXITSTATUS(status), 0);

  ASSERT_TRUE(inst.start_manager());
  EXPECT_NE(ksetest::read_file(token_file), seen_token);
  EXPECT_NE(inst.area(), seen_area);
  EXPECT_NE(inst.control(), seen_control);
  for (const std::string& file : {"/dev/shm" + inst.area(), "/dev/shm" + inst.control(), token_file}) {
    SCOPED_TRACE(file);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // Two processes of the installation use the one area.
  ASSERT_EQ(link_shm(), 0);
  char* mine = shm_strsave("made despite the objects of another user");
  ASSERT_NE(mine, nullptr);
  char hex[32];
  std::snprintf(hex, sizeof hex, "%p", static_cast<void*>(mine));
  std::string out;
  ASSERT_EQ(run({ksetest::peer_path("shm_testprog"), "read", hex}, &out), 0);
  EXPECT_EQ(out, "made despite the objects of another user\n");
  ASSERT_EQ(unlink_shm(), 0);
  // The planted objects are neither used nor removed.
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.name);
    struct stat st;
    ASSERT_EQ(stat(("/dev/shm" + p.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(ksetest::read_file("/dev/shm" + p.name), *p.bytes);
  }

  // Pointed at the planted objects, a process refuses them.
  const std::string fresh_token = ksetest::read_file(token_file);
  ASSERT_TRUE(ksetest::write_file(token_file, seen_token, 0600));
  testing::internal::CaptureStderr();
  EXPECT_NE(link_shm(), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("shared memory object '" + seen_control + "' is owned by uid 65534"), std::string::npos) << log;
  EXPECT_EQ(shm_linked(), 0);
  // Owned by root but open to others: refused as well.
  const std::string area_path = "/dev/shm" + seen_area, control_path = "/dev/shm" + seen_control;
  ASSERT_EQ(chown(control_path.c_str(), 0, 0), 0);
  ASSERT_EQ(chown(area_path.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(control_path.c_str(), 0600), 0);
  ASSERT_EQ(chmod(area_path.c_str(), 0666), 0);
  testing::internal::CaptureStderr();
  EXPECT_NE(link_shm(), 0);
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("shared memory object '" + seen_area + "' is owned by uid 0 with mode 0666"), std::string::npos)
      << log;
  EXPECT_EQ(shm_linked(), 0);
  ASSERT_TRUE(ksetest::write_file(token_file, fresh_token, 0600));
}

}  // namespace
