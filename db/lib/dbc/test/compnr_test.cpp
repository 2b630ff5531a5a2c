// Company numbers: the file's mappings, inheritance and refusals, the map
// environment against date(1), the message body, and the map shared by the
// processes of an installation (a second process, a holder that dies or
// hangs).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_compnr.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/al_1/test/free_area.h"
#include "test/support/kse_test.h"

namespace {

// Tests the company map from its file through the lookups to the message body. A test writes the
// mapping file of its installation, asks for a table's mapping and checks the numbers, kdb_errno
// or the captured log text. A loaded map stays in the process, so compnr_forget() has to come
// between a changed file and a lookup that should see it. The second fixture works on a shared
// memory area, with a separate probe program as the other process. The constant exists for its
// initialiser, which runs BaseInit before the tests.
const bool initialised = [] {
  setenv("CORE", "1", 0);
  BaseInit("/bin/dbc_test");
  return true;
}();

// Static because the hook lambda captures nothing and so cannot reach a fixture member. Both
// fixtures clear it in SetUp, since the text outlives a test.
std::string& captured() {
  static std::string text;
  return text;
}

class Compnr : public testing::Test {
 protected:
  void SetUp() override {
    al_env_forget();
    compnr_forget();
    captured().clear();
    log_set_hook([](const char* text) { captured() += text; });
    old_dest_ = log_set_dest(LOG_HOOK);
    kdb_errno = 0;
  }
  void TearDown() override {
    compnr_forget();
    log_set_dest(old_dest_);
    log_set_hook(nullptr);
  }
  std::string file_path() const { return inst_.path("lib/compnr" + std::string(get_release())); }
  // A failing ASSERT_TRUE returns from this helper, not from the calling test, which then runs on
  // with the failure recorded.
  void file(const std::string& text) { ASSERT_TRUE(ksetest::write_file(file_path(), text)); }
  // Gives -1 when the lookup returns no mapping, so a refused file cannot pass for a number that
  // maps to itself.
  int map(const char* table, int logical) {
    const CompnrMapping* m = compnrGetCompnrData(table);
    return m ? compnrLogicToPhysic(m, logical) : -1;
  }
  std::string log() const { return captured(); }

  ksetest::Installation inst_;
  int old_dest_ = 0;
};

// Runs the writer on a memory stream. The flush comes before the length is asked for, and the
// bytes are copied out before the stream is closed.
std::string body_of(int (*writer)(AlStream*)) {
  AlStream* out = sopenVariableByteArray("w+", 0, 0);
  EXPECT_EQ(writer(out), 0);
  sflush(out);
  void* data = nullptr;
  int32_t length = 0;
  getByteArrayProperties(out, &data, &length);
  std::string bytes(static_cast<const char*>(data), static_cast<size_t>(length));
  sclose(out);
  return bytes;
}

TEST_F(Compnr, MappingsOfTheFile) {
  // A line reads name:physical:logicals, so td:100:101,102 sends logical 101 and 102 to company
  // 100. For tdsls400 the table's own lines win over tdsls, and those over td: 101 gives 300 from
  // the table, 201 gives 200 from the module, 102 gives 100 from the package. The carriage return
  // must not spoil the 101 before it.
  file(
      "# packages, modules, tables\n"
      "\n"
      "td:100:101,102\n"
      "tdsls:200:201\n"
      "tdsls400:300:301,101\r\n"
      "tdsls400:300:300\n"
      "tcibd:500:500\n");
  struct Case {
    const char* table;
    int logical, physical;
  } cases[] = {
      {"tdsls400", 101, 300},                                                  // own pair before the package's
      {"tdsls400", 102, 100},                                                  // from the package through the module
      {"tdsls400", 201, 200},                                                  // from the module
      {"tdsls400", 301, 300}, {"tdsls400", 300, 300},                          // identity pair
      {"tdsls401", 201, 200},                                                  // the module's entry
      {"tdsls401", 101, 100}, {"tdsls401", 301, 301}, {"tdpur100", 102, 100},  // the package's entry
      {"ttrow066", 101, 101},                                                  // no entry: every number maps to itself
      {"tcibd001", 500, 500},
  };
  for (const Case& c : cases) EXPECT_EQ(map(c.table, c.logical), c.physical) << c.table << " " << c.logical;
  const CompnrMapping* t = compnrGetCompnrData("tdsls400");
  const int16_t* logicals = nullptr;
  ASSERT_EQ(compnrGetLogicCompnrs(t, 300, &logicals), 2);
  EXPECT_EQ(logicals[0], 301);
  EXPECT_EQ(logicals[1], 101);
  EXPECT_EQ(compnrIsPhysic(t, 101), 0);
  EXPECT_EQ(compnrIsPhysic(t, 300), 1);
  // The identity line stores no physical-to-logical element.
  EXPECT_EQ(compnrGetLogicCompnrs(compnrGetCompnrData("tcibd001"), 500, &logicals), 0);
  // The earlier call left the pointer set, so this shows that an empty result resets it.
  EXPECT_EQ(logicals, nullptr);
  EXPECT_EQ(log(), "");
}

TEST_F(Compnr, AnInconsistentFileRefusesEveryMapping) {
  // Logical 100 goes to 200 in the first line and to 300 in the second, which is the conflict. The
  // third line is consistent by itself and is refused with the rest.
  file("tdsls400:200:100\ntdsls400:300:100\ntdsls401:400:401\n");
  EXPECT_EQ(compnrGetCompnrData("tdsls400"), nullptr);
  EXPECT_EQ(kdb_errno, 401);
  // Reset so that the 401 below must come from the second lookup.
  kdb_errno = 0;
  // Not the rows of another table either: silently using no map would send
  // them to the logical company.
  EXPECT_EQ(compnrGetCompnrData("tdsls401"), nullptr);
  EXPECT_EQ(kdb_errno, 401);
  EXPECT_NE(log().find("Inconsistent company mapping"), std::string::npos) << log();
  EXPECT_NE(log().find("Company mapping $KSE/lib/compnr" + std::string(get_release()) + " will be ignored."),
            std::string::npos);
  EXPECT_NE(log().find("tdsls400:300:100 (phys = 300, log = 100):"), std::string::npos) << log();
  EXPECT_NE(log().find("logical company number already mapped to another physical company."), std::string::npos);
  AlStream* out = sopenVariableByteArray("w+", 0, 0);
  EXPECT_EQ(dbc_send_compnrs(out), -1);
  sclose(out);
}

TEST_F(Compnr, ViolationsOfEachRule) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"tdsls400:200:100\ntdsls400:300:200\n", "logical company number already used as a physical company"},
      {"tdsls400:200:100\ntdsls400:100:300\n", "physical company number already used as a logical company"},
  };
  // In the first case 200 is physical in line one and logical in line two; in the second, 100 is
  // logical first and physical next.
  for (const Case& c : cases) {
    compnr_forget();
    captured().clear();
    file(c.text);
    EXPECT_EQ(compnrGetCompnrData("tdsls400"), nullptr) << c.text;
    EXPECT_NE(log().find(c.message), std::string::npos) << log();
  }
}

TEST_F(Compnr, LinesThatMakeNoSenseAreLoggedAndSkipped) {
  file("garbage\ntdsls400:abc:1\ntdsls400:200:1x\nabc:1:2\ntdsls400:1000:1\ntdsls400:200:100\n");
  EXPECT_EQ(map("tdsls400", 100), 200);
  // Getting 1 back shows that 200:1x was not read as 200:1 and that the line with company 1000 was
  // not stored.
  EXPECT_EQ(map("tdsls400", 1), 1);
  for (int line = 1; line <= 5; ++line) {
    EXPECT_NE(log().find(file_path() + " line " + std::to_string(line) + ":"), std::string::npos) << line << log();
  }
  EXPECT_EQ(log().find(" line 6:"), std::string::npos);
}

TEST_F(Compnr, TheEnvironmentNamesRootHostAndFileTime) {
  file("tdsls400:200:100\n");
  // The date is printed in UTC and tr removes its newline, so the text can be compared directly
  // with the environment string.
  const std::string when =
      ksetest::shell_output("date -u -r " + ksetest::shell_quote(file_path()) + " +'%y%m%d %H:%M:%S' | tr -d '\\n'");
  EXPECT_EQ(std::string(compnrGetEnv()), inst_.root() + "@" + getsyshostname() + " " + when);
}

TEST_F(Compnr, WithoutAFileTheTimeIsNoTime) {
  EXPECT_EQ(std::string(compnrGetEnv()), inst_.root() + "@" + getsyshostname() + " no-time");
  EXPECT_EQ(map("tdsls400", 7), 7);
}

TEST_F(Compnr, TheBodyCarriesThePhysicalToLogicalLists) {
  file("tdsls400:300:301,302\ntdsls400:300:300\ntd:100:101\n");
  const std::string body = body_of(dbc_send_compnrs);
  // The body holds the environment with its NUL, a four-byte table count, then per table the name
  // with its NUL, a four-byte count of physical companies, and per company its number, the length
  // of its list and the logical numbers, two bytes each, high byte first. Company 300 is 0x012c
  // and its list is 0x012d, 0x012e. The 300:300 line adds nothing. Lengths are passed to
  // std::string because the literals contain NULs.
  std::string expected = std::string(compnrGetEnv()) + '\0';
  expected += std::string("\0\0\0\2", 4);
  expected +=
      std::string("tdsls400\0", 9) + std::string("\0\0\0\1", 4) + std::string("\x01\x2c\x00\x02\x01\x2d\x01\x2e", 8);
  expected += std::string("td\0", 3) + std::string("\0\0\0\1", 4) + std::string("\x00\x64\x00\x01\x00\x65", 6);
  EXPECT_EQ(ksetest::hex(body.data(), body.size()), ksetest::hex(expected.data(), expected.size()));

  // A driver reads it back into the same map.
  compnr_forget();
  std::string copy = body;
  AlStream* in = sopenFixedByteArray(copy.data(), static_cast<int32_t>(copy.size()), "r");
  // The map was forgotten first, so the lookups below use the received body and not the map loaded
  // from the file.
  ASSERT_EQ(compnr_receive(in, "client 1"), 0);
  sclose(in);
  EXPECT_EQ(map("tdsls400", 302), 300);
  EXPECT_EQ(map("tdsls401", 101), 100);
  EXPECT_EQ(body_of(dbc_send_compnrs), body);

  // A later body for a process whose map is in use is read to its end and
  // checked, and the map in use stays.
  std::string other = std::string("other@host no-time\0", 19) + std::string("\0\0\0\1", 4) + std::string("td\0", 3) +
                      std::string("\0\0\0\1", 4) + std::string("\x00\x07\x00\x01\x00\x08", 6) + "NEXT";
  in = sopenFixedByteArray(other.data(), static_cast<int32_t>(other.size()), "r");
  ASSERT_EQ(compnr_receive(in, "client 2", false), 0);
  char rest[5] = {};
  EXPECT_EQ(sread_blok(rest, 4, in), 4);
  EXPECT_STREQ(rest, "NEXT");
  sclose(in);
  EXPECT_EQ(map("tdsls401", 101), 100);
  // The later body maps logical 8 to company 7 for td; getting 8 shows that it was not taken over.
  EXPECT_EQ(map("td", 8), 8);
  EXPECT_EQ(body_of(dbc_send_compnrs), body);
}

TEST_F(Compnr, MalformedBodiesAreRefused) {
  std::string env("root@host no-time\0", 18);
  auto entry = [](const std::string& name, const std::string& rest) { return name + '\0' + rest; };
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"cut count", env + std::string("\0\0", 2)},
      {"negative count", env + std::string("\xff\xff\xff\xff", 4)},
      {"name of 3", env + std::string("\0\0\0\1", 4) + entry("abc", std::string("\0\0\0\0", 4))},
      {"physical 1000", env + std::string("\0\0\0\1", 4) + entry("td", std::string("\0\0\0\1\x03\xe8\0\1\0\1", 10))},
      {"negative list", env + std::string("\0\0\0\1", 4) + entry("td", std::string("\0\0\0\1\0\1\xff\xff", 8))},
      {"cut list", env + std::string("\0\0\0\1", 4) + entry("td", std::string("\0\0\0\1\0\1\0\5\0\2", 10))},
      {"no NUL", std::string("root@host", 9)},
  };
  // The cut list announces five logical numbers and holds one, and the negative list has length
  // -1. Without a NUL the data ends inside the environment string.
  for (Case& c : cases) {
    compnr_forget();
    captured().clear();
    kdb_errno = 0;
    AlStream* in = sopenFixedByteArray(c.body.data(), static_cast<int32_t>(c.body.size()), "r");
    EXPECT_EQ(compnr_receive(in, "client 42"), -1) << c.what;
    sclose(in);
    EXPECT_EQ(kdb_errno, 215) << c.what;
    EXPECT_NE(log().find("company map from client 42 refused"), std::string::npos) << c.what << log();
  }
}

// ---- The shared map ------------------------------------------------------------

// An installation whose shared area the manager (shmmgr create) made, under
// a name no other test's area has.
class SharedCompnr : public testing::Test {
 protected:
  void SetUp() override {
    // The member initialiser has already made inst_, so state kept from an earlier installation is
    // dropped before the area names are formed.
    al_env_forget();
    compnr_forget();
    char name[600];
    area_ = shm_area_name(name, sizeof name) ? name : "";
    control_ = shm_control_name(name, sizeof name) ? name : "";
    manager_ = std::make_unique<ksetest::Child>(
        std::vector<std::string>{ksetest::bin_path("shmmgr"), "create", "-f", "-s", "4194304"});
    ASSERT_EQ(manager_->read_line(), "created");
    ASSERT_EQ(link_shm(), 0);
    captured().clear();
    log_set_hook([](const char* text) { captured() += text; });
    old_dest_ = log_set_dest(LOG_HOOK);
  }
  void TearDown() override {
    // The map goes first because it may lie in the area that is unlinked below.
    compnr_forget();
    log_set_dest(old_dest_);
    log_set_hook(nullptr);
    while (shm_linked() > 0) unlink_shm();
    manager_.reset();
    // A POSIX shared memory object keeps its name until it is unlinked, even when the processes
    // using it have ended.
    if (!area_.empty()) shm_unlink(area_.c_str());
    if (!control_.empty()) shm_unlink(control_.c_str());
  }
  std::string file_path() const { return inst_->root() + "/lib/compnr" + get_release(); }
  ksetest::RunResult probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ksetest::peer_path("compnr_probe")};
    argv.insert(argv.end(), args.begin(), args.end());
    return ksetest::run_program(argv);
  }

  std::unique_ptr<shm_test::FreshInstallation> inst_ = shm_test::free_area_installation();
  std::string area_, control_;
  std::unique_ptr<ksetest::Child> manager_;
  int old_dest_ = 0;
};

TEST_F(SharedCompnr, ASecondProcessUsesTheSharedMap) {
  ASSERT_TRUE(ksetest::write_file(file_path(), "tdsls400:200:100\n"));
  struct stat st {};
  ASSERT_EQ(stat(file_path().c_str(), &st), 0);
  EXPECT_EQ(compnrLogicToPhysic(compnrGetCompnrData("tdsls400"), 100), 200);
  // Same name, host and time, other content: a process that finds the
  // shared map never reads the file.
  ASSERT_TRUE(ksetest::write_file(file_path(), "tdsls400:300:100\n"));
  // The file time is part of the environment string that identifies the map, so restoring it makes
  // the changed file look like the old one. The probe then answers 200 from the shared map;
  // reading the file would give 300.
  utimbuf times{st.st_atime, st.st_mtime};
  ASSERT_EQ(utime(file_path().c_str(), &times), 0);
  ksetest::RunResult r = probe({"map", "tdsls400", "100"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "200\n");
  EXPECT_NE(r.err.find("** SHARED MEMORY **"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::string(compnrGetEnv()) + "\n\t<<< USED BY THIS PROCESS >>>"), std::string::npos) << r.err;
  // A driver that is told the environment attaches to the same map.
  const std::string env = compnrGetEnv();
  compnr_forget();
  ASSERT_EQ(compnrInit(env.c_str()), 0);
  EXPECT_EQ(compnrLogicToPhysic(compnrGetCompnrData("tdsls400"), 100), 200);
  EXPECT_EQ(compnrInit("elsewhere@host no-time"), -1);
}

TEST_F(SharedCompnr, AKilledHolderBlocksNobody) {
  ASSERT_TRUE(ksetest::write_file(file_path(), "tdsls400:200:100\n"));
  ksetest::Child holder({ksetest::peer_path("compnr_probe"), "hold"});
  ASSERT_EQ(holder.read_line(), "holding");
  // SIGKILL leaves the holder no chance to release anything, and wait() makes sure it is gone
  // before the clock starts.
  holder.signal(SIGKILL);
  holder.wait();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(compnrLogicToPhysic(compnrGetCompnrData("tdsls400"), 100), 200);
  // Staying below half the lock wait shows that the lookup did not sit out the time limit for a
  // dead holder.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(COMPNR_LOCK_WAIT_MS / 2));
  ksetest::RunResult r = probe({"map", "tdsls400", "100"});
  EXPECT_EQ(r.out, "200\n");
  EXPECT_NE(r.err.find("<<< USED BY THIS PROCESS >>>"), std::string::npos) << r.err;
}

TEST_F(SharedCompnr, AHangingHolderCostsABoundedWait) {
  ASSERT_TRUE(ksetest::write_file(file_path(), "tdsls400:200:100\n"));
  ksetest::Child holder({ksetest::peer_path("compnr_probe"), "hold"});
  ASSERT_EQ(holder.read_line(), "holding");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(compnrLogicToPhysic(compnrGetCompnrData("tdsls400"), 100), 200);
  const auto waited = std::chrono::steady_clock::now() - start;
  // This holder is still alive, so the lookup waits out the limit before it answers. The margins
  // leave room for timer rounding and a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(COMPNR_LOCK_WAIT_MS - 50));
  EXPECT_LT(waited, std::chrono::milliseconds(COMPNR_LOCK_WAIT_MS + 1500));
  EXPECT_NE(captured().find("was not free within"), std::string::npos) << captured();
  holder.signal(SIGKILL);
  holder.wait();
}

}  // namespace
