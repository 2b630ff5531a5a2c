// In-process driver link: the block chain on its own, then the test driver
// loaded as a library against the same driver run as a child process
// (1,000 request/reply cycles, byte for byte), requests and replies too
// large for the chain, the shared-memory forwarding, refused libraries,
// unloading, and the library's exported and imported symbols (nm).
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/test/free_area.h"
#include "general/lib/nw_1/ipc_dir.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/test/nw_test_util.h"
#include "test/peers/driver/driver_proto.h"

namespace {

std::string library(const char* name) { return std::string(KSE_BINARY_DIR) + "/lib/" + name + ".so"; }

// The driver as a library ("drv") and as a program over a named pipe
// ("drv_p") and a local socket ("drv_s").
void driver_table() {
  nwtest::server_table("drv D " + library("test_driver") + "\n" + "drv_p P ${KSE_BIN}/test_driver_prog\n" +
                       "drv_s S ${KSE_BIN}/test_driver_prog\n" + "noshm D " + library("test_driver_noshm") + "\n" +
                       "nolib D " + nwtest::root() + "/lib/none.so\n");
}

struct Driver {
  AlStream* in = nullptr;
  AlStream* out = nullptr;
  IpcConnection* connection() const { return ipc_connection_of(in); }
  // Sends what was written and lets the driver answer: an in-process
  // driver runs now, on this thread.
  void turn() {
    if (dir_call_driver(out) == 0) sflush(out);
  }
  void close() {
    if (in) sclose(in);
    if (out) sclose(out);
    in = out = nullptr;
  }
};

Driver attach(const char* name) {
  Driver d;
  AlStream* streams[2] = {nullptr, nullptr};
  EXPECT_EQ(attach_process(name, streams, 1, 0, nullptr), 0) << name;
  d.in = streams[0];
  d.out = streams[1];
  return d;
}

void put_be(std::string& s, int32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((static_cast<uint32_t>(v) >> shift) & 0xff);
}

// One request of a fixed random sequence; its reply as raw bytes.
std::string cycle(Driver& d, std::mt19937& random, int i) {
  const int kind = static_cast<int>(random() % 3);
  std::string reply;
  if (kind == 0) {
    const int32_t n =
        i % 97 == 0 ? 60000 + static_cast<int32_t>(random() % 200000) : static_cast<int32_t>(random() % 9000);
    std::vector<unsigned char> data(static_cast<size_t>(n));
    for (auto& b : data) b = static_cast<unsigned char>(random());
    sputc(DRV_ECHO, d.out);
    w_long(d.out, n);
    swrite_blok(data.data(), n, d.out);
    d.turn();
    const int32_t status = r_long(d.in), length = r_long(d.in);
    put_be(reply, status);
    put_be(reply, length);
    EXPECT_EQ(status, DRV_OK);
    EXPECT_EQ(length, n);
    if (status != DRV_OK || length != n) return reply;
    std::vector<unsigned char> back(static_cast<size_t>(n));
    EXPECT_EQ(sread_blok(back.data(), n, d.in), n);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.rbegin())) << "cycle " << i;
    reply.append(back.begin(), back.end());
  } else if (kind == 1) {
    const int32_t n = static_cast<int32_t>(random() % 3000);
    uint32_t sum = 0, exclusive = 0;
    sputc(DRV_SUM, d.out);
    w_long(d.out, n);
    for (int32_t k = 0; k < n; ++k) {
      const uint32_t v = random();
      sum += v;
      exclusive ^= v;
      w_long(d.out, static_cast<int32_t>(v));
    }
    d.turn();
    for (int k = 0; k < 3; ++k) put_be(reply, r_long(d.in));
    std::string expected;
    put_be(expected, DRV_OK);
    put_be(expected, static_cast<int32_t>(sum));
    put_be(expected, static_cast<int32_t>(exclusive));
    EXPECT_EQ(reply, expected) << "cycle " << i;
  } else {
    const int32_t n = static_cast<int32_t>(random() % (i % 50 == 0 ? 300000 : 5000));
    sputc(DRV_BIG, d.out);
    w_long(d.out, n);
    d.turn();
    const int32_t status = r_long(d.in), length = r_long(d.in);
    put_be(reply, status);
    put_be(reply, length);
    EXPECT_EQ(length, n);
    if (status != DRV_OK || length != n) return reply;
    std::string data(static_cast<size_t>(n), '\0');
    EXPECT_EQ(sread_blok(data.data(), n, d.in), n);
    for (int32_t k = 0; k < n; k += 509) EXPECT_EQ(static_cast<unsigned char>(data[k]), (k * 7 + n) & 0xff);
    reply += data;
  }
  return reply;
}

std::string thousand_cycles(const char* name) {
  Driver d = attach(name);
  if (!d.in) return "";
  std::mt19937 random(20240611);
  std::string transcript;
  for (int i = 0; i < 1000; ++i) {
    transcript += cycle(d, random, i);
    if (testing::Test::HasFailure()) break;
  }
  d.close();
  return transcript;
}

// ---- The chain on its own ---------------------------------------------------

TEST(BlockChain, WritesAndReadsInPieces) {
  nwtest::root();  // fixed before anything logs
  std::vector<unsigned char> data(20000), back(20000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 13 + 1);
  unsigned char byte;
  EXPECT_EQ(dir_fd_read(nullptr, &byte, 1), 0);  // nothing pending
  struct Step {
    int write;
    std::vector<int> reads;  // asked; the last takes the rest
  } steps[] = {{4096, {4096}}, {4096, {100, 4096}},         {4097, {4097}},
               {1, {1}},       {10000, {3000, 3000, 5000}}, {20000, {4095, 1, 4096, 12000}}};
  for (const Step& s : steps) {
    EXPECT_EQ(dir_fd_write(nullptr, data.data(), s.write), s.write);
    int got = 0;
    for (int ask : s.reads) got += dir_fd_read(nullptr, back.data() + got, ask);
    EXPECT_EQ(got, s.write);
    EXPECT_EQ(std::memcmp(back.data(), data.data(), static_cast<size_t>(s.write)), 0) << s.write;
    EXPECT_EQ(dir_fd_read(nullptr, &byte, 1), 0);  // and empty again
  }
  // Written twice before one read.
  EXPECT_EQ(dir_fd_write(nullptr, data.data(), 5000), 5000);
  EXPECT_EQ(dir_fd_read(nullptr, back.data(), 1000), 1000);
  EXPECT_EQ(dir_fd_write(nullptr, data.data() + 5000, 7000), 7000);
  EXPECT_EQ(dir_fd_read(nullptr, back.data() + 1000, 20000), 11000);
  EXPECT_EQ(std::memcmp(back.data(), data.data(), 12000), 0);
  EXPECT_EQ(dir_fd_write(nullptr, data.data(), 0), 0);
  EXPECT_EQ(dir_chain_overflowed(nullptr), 0);
}

TEST(BlockChain, MoreThanItsCapacityIsDroppedAndReported) {
  nwtest::root();
  std::vector<unsigned char> data(DIR_CAPACITY + 1, 0x42);
  EXPECT_EQ(dir_fd_write(nullptr, data.data(), DIR_CAPACITY), DIR_CAPACITY);
  EXPECT_EQ(dir_chain_overflowed(nullptr), 0);  // exactly full
  testing::internal::CaptureStderr();
  EXPECT_EQ(dir_fd_write(nullptr, data.data(), 1), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Buffer overflow in combined Kshell/driver."),
            std::string::npos);
  EXPECT_EQ(dir_chain_overflowed(nullptr), 1);
  unsigned char byte;
  EXPECT_EQ(dir_fd_read(nullptr, &byte, 1), 0);  // emptied
  EXPECT_EQ(dir_chain_overflowed(nullptr), 0);
  // One write beyond the capacity keeps what fits, until emptied.
  testing::internal::CaptureStderr();
  EXPECT_EQ(dir_fd_write(nullptr, data.data(), DIR_CAPACITY + 1), DIR_CAPACITY + 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(dir_fd_read(nullptr, &byte, 1), 1);
  EXPECT_EQ(dir_chain_overflowed(nullptr), 1);
  EXPECT_EQ(dir_fd_write(nullptr, data.data(), 10), 10);
  EXPECT_EQ(dir_fd_read(nullptr, data.data(), 10), 10);
}

// ---- The driver as a library ------------------------------------------------

TEST(InProcessDriver, ThousandCyclesMatchTheDriverProcess) {
  driver_table();
  const std::string in_process = thousand_cycles("drv");
  ASSERT_FALSE(HasFailure());
  const std::string over_pipe = thousand_cycles("drv_p");
  ASSERT_FALSE(HasFailure());
  const std::string over_socket = thousand_cycles("drv_s");
  ASSERT_FALSE(HasFailure());
  EXPECT_GT(in_process.size(), 1000000u);
  EXPECT_TRUE(in_process == over_pipe) << "in-process and pipe transcripts differ";
  EXPECT_TRUE(in_process == over_socket) << "in-process and socket transcripts differ";
}

TEST(InProcessDriver, TheConnectionAndItsTurns) {
  driver_table();
  Driver d = attach("drv");
  ASSERT_NE(d.in, nullptr);
  IpcConnection* c = d.connection();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->flags & (IPC_CLIENT | IPC_LOCAL | IPC_DIRECT), IPC_CLIENT | IPC_LOCAL | IPC_DIRECT);
  EXPECT_NE(c->library, nullptr);
  EXPECT_NE(c->driver_init, nullptr);
  EXPECT_NE(c->driver_main_loop, nullptr);
  EXPECT_EQ(ipc_fileno(c), -1);
  // An unknown request gets its status; the driver is ready for the next.
  sputc(99, d.out);
  d.turn();
  EXPECT_EQ(r_long(d.in), DRV_UNKNOWN);
  sputc(DRV_SUM, d.out);
  w_long(d.out, 2);
  w_long(d.out, 40);
  w_long(d.out, 2);
  EXPECT_EQ(dir_call_driver(d.out), 1);
  EXPECT_EQ(r_long(d.in), DRV_OK);
  EXPECT_EQ(r_long(d.in), 42);
  EXPECT_EQ(r_long(d.in), 40 ^ 2);
  // A stream of another kind of connection runs nothing.
  Driver p = attach("drv_p");
  EXPECT_EQ(dir_call_driver(p.out), 0);
  p.close();
  d.close();
}

TEST(InProcessDriver, TooLargeRequestsAndRepliesGetAnErrorReply) {
  driver_table();
  Driver d = attach("drv");
  ASSERT_NE(d.in, nullptr);
  struct Case {
    int type;
    int32_t length;
    int32_t status;
  } cases[] = {
      {DRV_ECHO, DIR_CAPACITY + 100, DRV_CUT},  // the request does not fit
      {DRV_BIG, DIR_CAPACITY, DRV_CUT},         // the reply does not fit
      {DRV_ECHO, 1000000, DRV_OK},              // and the link goes on
      {DRV_ECHO, 2 * DIR_CAPACITY, DRV_CUT},
      {DRV_BIG, DIR_CAPACITY - 8, DRV_OK},  // status and length fill the chain exactly
      {DRV_BIG, DIR_CAPACITY - 7, DRV_CUT},
  };
  std::vector<unsigned char> data(2 * DIR_CAPACITY, 0x17);
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    sputc(c.type, d.out);
    w_long(d.out, c.length);
    if (c.type == DRV_ECHO) swrite_blok(data.data(), c.length, d.out);
    d.turn();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r_long(d.in), c.status) << c.type << " " << c.length;
    if (c.status == DRV_CUT) {
      EXPECT_NE(log.find("Buffer overflow in combined Kshell/driver."), std::string::npos) << log;
    } else {
      EXPECT_EQ(r_long(d.in), c.length);
      EXPECT_EQ(sskip(d.in, c.length), 0);
    }
  }
  d.close();
}

TEST(InProcessDriver, TheDriverUsesTheClientsSharedMemory) {
  driver_table();
  // The manager serves an installation with the same server table, whose
  // area name no other test's area has.
  const auto installation = shm_test::free_area_installation();
  ksetest::make_dirs(installation->path("lib/user"));
  installation->write("lib/ipc_info", ksetest::read_file(nwtest::root() + "/lib/ipc_info"));
  ipc_info_forget();
  ksetest::Child manager({ksetest::bin_path("shmmgr"), "create", "-f", "-s", "1048576"});
  ASSERT_TRUE(nwtest::eventually([] { return link_shm_nolog() == 0; }));
  ShmGetDirectory()->slot[SHM_SLOT_OBJECTS] = 0x50001000;
  Driver d = attach("drv");
  ASSERT_NE(d.in, nullptr);
  sputc(DRV_SHM, d.out);
  d.turn();
  EXPECT_EQ(r_long(d.in), DRV_OK);
  EXPECT_EQ(r_long(d.in), 2);  // the driver's link counted in this process
  EXPECT_EQ(static_cast<uint32_t>(r_long(d.in)), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ShmGetNode())));
  EXPECT_EQ(static_cast<uint32_t>(r_long(d.in)), 0x50001000u);
  EXPECT_EQ(shm_linked(), 1);
  // The library switched its own copy into forwarding, not this one.
  EXPECT_EQ(shm_forwarding(), 0);
  d.close();
  // A driver process attaches on its own.
  Driver p = attach("drv_p");
  sputc(DRV_SHM, p.out);
  p.turn();
  EXPECT_EQ(r_long(p.in), DRV_OK);
  EXPECT_EQ(r_long(p.in), 1);
  EXPECT_EQ(static_cast<uint32_t>(r_long(p.in)), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ShmGetNode())));
  EXPECT_EQ(static_cast<uint32_t>(r_long(p.in)), 0x50001000u);
  p.close();
  ShmGetDirectory()->slot[SHM_SLOT_OBJECTS] = 0;
  EXPECT_EQ(unlink_shm(), 0);
  manager.signal(SIGTERM);
  EXPECT_EQ(manager.wait(), 0);
  char name[600];
  shm_unlink(shm_area_name(name, sizeof name));
  if (shm_control_name(name, sizeof name)) shm_unlink(name);
}

TEST(InProcessDriver, RefusedLibraries) {
  driver_table();
  struct Case {
    const char* name;
    std::string message;
  } cases[] = {
      {"noshm", "cannot find 'AlSetCombo' in '" + library("test_driver_noshm") + "'"},
      {"nolib", "cannot link library '" + nwtest::root() + "/lib/none.so'"},
  };
  for (const Case& c : cases) {
    AlStream* streams[2] = {nullptr, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(attach_process(c.name, streams, 1, 0, nullptr), -1) << c.name;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_EQ(log.find("cannot find 'driver_init'"), std::string::npos) << log;
    driver_table();  // a refused library still counts as the one of this process
  }
  // Refused: not left loaded.
  EXPECT_EQ(dlopen(library("test_driver_noshm").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(InProcessDriver, TheLibraryGoesWithTheSecondClose) {
  driver_table();
  Driver d = attach("drv");
  ASSERT_NE(d.in, nullptr);
  const std::string path = library("test_driver");
  void* probe = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(probe, nullptr);
  dlclose(probe);
  // The input goes first while a request still waits in the output buffer:
  // the output's close writes it through the library.
  sputc(DRV_SUM, d.out);
  w_long(d.out, 0);
  EXPECT_EQ(sclose(d.in), 0);
  probe = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(probe, nullptr);
  if (probe) dlclose(probe);
  EXPECT_EQ(sclose(d.out), 0);
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  // And a new attach loads it afresh.
  driver_table();
  Driver again = attach("drv");
  sputc(99, again.out);
  again.turn();
  EXPECT_EQ(r_long(again.in), DRV_UNKNOWN);
  again.close();
}

// ---- The library's symbols --------------------------------------------------

std::set<std::string> symbols(const std::string& options, const std::string& file) {
  int status = -1;
  std::istringstream lines(ksetest::shell_output("nm -D " + options + " " + ksetest::shell_quote(file), &status));
  EXPECT_EQ(status, 0);
  std::set<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    std::string name = line.substr(line.rfind(' ') + 1);
    names.insert(name.substr(0, name.find('@')));
  }
  return names;
}

TEST(DriverLibrary, ExportsOnlyItsEntryPoints) {
  EXPECT_EQ(symbols("--defined-only", library("test_driver")),
            (std::set<std::string>{"AlSetCombo", "dir_fd_read", "dir_fd_write", "driver_init", "driver_main_loop"}));
  // Its own copies of the base and interprocess libraries are inside it:
  // none of their functions is looked up outside.
  std::set<std::string> undefined = symbols("--undefined-only", library("test_driver"));
  for (const char* own :
       {"log_mesg", "mal_allocater", "al_malloc", "shm_brk", "link_shm", "sopen_ex", "creat_ipc_connect", "init_server",
        "get_kse", "_Z8log_mesgPKciS0_iS0_z", "_Z9al_mallocm", "_Z8link_shmv", "_Z11init_serveriPPcPvPP8AlStream"})
    EXPECT_EQ(undefined.count(own), 0u) << own;
}

}  // namespace
