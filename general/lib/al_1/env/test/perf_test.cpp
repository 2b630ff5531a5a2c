// Performance counters: the area the library stand-in makes, the writer's
// kinds, instances and refusals, several writing processes, the emergency
// count, the shared-memory manager's counters, and the reader kperfdump.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_perf.h"
#include "general/lib/al_1/env/al_registry.h"
#include "general/lib/al_1/test/shm_test_util.h"
#include "platform/perfdata/layout/kperf_layout.h"
#include "test/support/kse_test.h"

namespace {

using namespace kperf;

// A performance data area of a name of its own, made through the library
// of the build; the environment is this test's and its children's.
class PerfArea : public ::testing::Test {
 protected:
  // The process number and a serial keep the area's name apart from those of other runs and tests.
  // Both variables are set before the reset, after which the next InitPerformanceCounter links
  // anew and finds them.
  void SetUp() override {
    static int serial = 0;
    name_ = "/kse_perf_test." + std::to_string(getpid()) + "." + std::to_string(++serial);
    area_env_ = std::make_unique<ksetest::ScopedEnv>("KSE_PERFDATA", name_);
    dll_env_ = std::make_unique<ksetest::ScopedEnv>("KSE_PERFDLL", ksetest::binary_dir() + "/lib/kperfdll.so");
    // Tests switch environments with SetKseName, so the name found here is kept for TearDown to
    // put back.
    environment_ = GetKseName();
    perf_counter_reset();
  }
  void TearDown() override {
    SetKseName(environment_.c_str());
    perf_counter_reset();
    // This removes only the name. Mappings still held in mapped_ stay valid until the fixture is
    // destroyed.
    shm_unlink(name_.c_str());
  }

  // The area mapped by the test itself, for a look at the words or to
  // spoil them.
  void* map() {
    // Without O_CREAT the area must exist already, so a test calls this after a first
    // InitPerformanceCounter has made it.
    int fd = shm_open(name_.c_str(), O_RDWR, 0);
    if (fd < 0) return nullptr;
    void* area = mmap(nullptr, kAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid without its descriptor.
    close(fd);
    // The fixture owns the mapping from here on, and a caller must not unmap it.
    mapped_.emplace_back(area);
    return area;
  }

  // kperfdump's table: value by "object/instance/counter".
  std::map<std::string, long> dump(std::string* text = nullptr) {
    // The reader runs as a child that inherits KSE_PERFDATA, so it looks at this test's area and
    // sees what another process would see.
    ksetest::RunResult r = ksetest::run_program({ksetest::bin_path("kperfdump")});
    EXPECT_EQ(r.status, 0) << r.err;
    if (text != nullptr) *text = r.out;
    std::map<std::string, long> values;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, 6), "object");
    while (std::getline(lines, line)) {
      // Lines with "#" are summaries such as the count of instances in use. They are left out of
      // the map, and tests look for them in the text.
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string object, instance, counter, kind;
      long value = 0;
      // Fields are split at white space, so an instance name to be looked up must not contain any.
      // The kind is read only to get past it. A row with object 0, instance "-", counter 9 and
      // value 12 gives "0/-/9" = 12.
      fields >> object >> instance >> counter >> kind >> value;
      values[object + "/" + instance + "/" + counter] = value;
    }
    return values;
  }

  std::string name_;
  std::string environment_;
  std::unique_ptr<ksetest::ScopedEnv> area_env_, dll_env_;
  struct Unmap {
    // The deleter knows the size munmap needs, and it leaves alone the MAP_FAILED that mmap
    // returns on failure.
    void operator()(void* area) const {
      if (area != nullptr && area != MAP_FAILED) munmap(area, kAreaSize);
    }
  };
  std::vector<std::unique_ptr<void, Unmap>> mapped_;
};

TEST_F(PerfArea, MadeOwnerOnlyAndWrittenByTheCountersKind) {
  PerfCounterRef* plain = InitPerformanceCounter(0, 0);
  ASSERT_NE(plain, nullptr);
  struct stat st {};
  // Linux shows shared memory objects as files under /dev/shm, and name_ brings its own leading
  // slash.
  ASSERT_EQ(stat(("/dev/shm" + name_).c_str(), &st), 0);
  // The mask takes in the set-id and sticky bits as well, so none of them may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  PerfCounterRef* delta = InitPerformanceCounter(0, 9);
  PerfCounterRef* stamp = InitPerformanceCounter(0, 8);
  ASSERT_NE(delta, nullptr);
  ASSERT_NE(stamp, nullptr);

  // The same two writes go to both counters: the plain one ends at the last value, 7, and the
  // delta at the sum, 5 + 7 = 12.
  WritePerfCounterData(plain, 5);
  WritePerfCounterData(plain, 7);
  WritePerfCounterData(delta, 5);
  WritePerfCounterData(delta, 7);
  // Taken before the write, this is the lower bound for the stamp, and the time after the dump is
  // the upper one.
  const long before = time(nullptr);
  WritePerfCounterData(stamp, 1);
  auto values = dump();
  EXPECT_EQ(values["0/-/0"], 7);   // stored
  EXPECT_EQ(values["0/-/9"], 12);  // added
  EXPECT_GE(values["0/-/8"], before);
  EXPECT_LE(values["0/-/8"], time(nullptr));
  const long stamped = values["0/-/8"];
  WritePerfCounterData(stamp, 5);  // neither 0 nor 1: ignored
  EXPECT_EQ(dump()["0/-/8"], stamped);
  // For a time stamp the value is a command: 1 stores the current time and 0 clears it.
  WritePerfCounterData(stamp, 0);
  EXPECT_EQ(dump()["0/-/8"], 0);

  // The stamp is set again so that closing has something to clear.
  WritePerfCounterData(stamp, 1);
  ClosePerformanceCounter(plain);
  ClosePerformanceCounter(delta);
  ClosePerformanceCounter(stamp);
  values = dump();
  EXPECT_EQ(values["0/-/0"], 0);  // closing clears plain and time-stamp counters
  EXPECT_EQ(values["0/-/8"], 0);
  EXPECT_EQ(values["0/-/9"], 12);  // a delta keeps its count
  // A null reference is accepted and ignored, so a caller whose InitPerformanceCounter failed can
  // go on without checks.
  WritePerfCounterData(nullptr, 3);
  ClosePerformanceCounter(nullptr);
}

TEST_F(PerfArea, PairsOutsideTheTableAreRefused) {
  struct Case {
    int object, counter;
  };
  // A counter is valid only within its own object: 11 opens in object 1 and 8 in object 0, but not
  // the other way round. Objects 2 and -1 do not exist at all.
  const Case cases[] = {{0, 11}, {1, 8}, {0, 15}, {2, 11}, {-1, 0}, {1, 10}};
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(InitPerformanceCounter(c.object, c.counter), nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string expected = "Unable to initialize counter " + std::to_string(c.counter) + " in object " +
                           std::to_string(c.object) + "\n";
    EXPECT_NE(err.find(expected), std::string::npos) << err;
  }
}

// The test spoils single words of a good area through its own mapping and checks which message
// each one brings. The steps build on each other, since nothing is repaired in between.
TEST_F(PerfArea, OldLayoutsAndSpoiledDefinitionsAreReported) {
  PerfCounterRef* first = InitPerformanceCounter(0, 0);
  ASSERT_NE(first, nullptr);
  void* area = map();
  ASSERT_NE(area, nullptr);
  // Counter definitions lie one after another in the order of their numbers, so counter 3 starts
  // three definition sizes after the first.
  auto def_of = [](uint32_t counter) { return kCounterDefsAt + counter * kPerfCounterDefSize; };
  store(area, def_of(3) + C_KIND, 0);  // counter 3 without a definition
  store(area, def_of(4) + C_KIND, 8);  // counter 4 of a kind not known

  // A current layout: the missing definition leaves no reference.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(InitPerformanceCounter(0, 3), nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Counter reference not initialized properly!"), std::string::npos) << err;

  // Unlike a missing definition, an unknown kind still yields a reference. The trouble is reported
  // only when a value is written.
  PerfCounterRef* odd = InitPerformanceCounter(0, 4);
  ASSERT_NE(odd, nullptr);
  ::testing::internal::CaptureStderr();
  WritePerfCounterData(odd, 1);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unknown counter type 8 for counter 4\n"), std::string::npos) << err;
  ClosePerformanceCounter(odd);

  // Layout version 1: the counter is not supported.
  store(area, H_VERSION, 1);
  // After the reset the next call links to the area again and meets the changed version.
  perf_counter_reset();
  ::testing::internal::CaptureStderr();
  // Counter 3 still lacks its definition, but under the older layout this is reported as an
  // unsupported type and not as a bad reference.
  EXPECT_EQ(InitPerformanceCounter(0, 3), nullptr);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Counter type not supported, old version of the performance DLL"), std::string::npos) << err;
  EXPECT_NE(err.find("Unable to initialize counter 3 in object 0\n"), std::string::npos) << err;

  // An in-use chain that runs into a free instance.
  const uint32_t object1 = kObjectDefsAt + kPerfObjectDefSize;
  // No instance of object 1 has been opened, so instance 5 is free and must not be the head of the
  // in-use chain.
  store(area, object1 + O_USED_HEAD, 5);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(InitPerformanceCounter(1, 11), nullptr);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Chain of in-use instances not correct"), std::string::npos) << err;
  ClosePerformanceCounter(first);
}

// The environment name in force at InitPerformanceCounter picks the instance. Counters opened
// under one name share it, each open reference holds it, and the last close frees it.
TEST_F(PerfArea, OneInstancePerEnvironmentBackToTheFreeChainAtTheLastClose) {
  SetKseName("envA");
  PerfCounterRef* a_total = InitPerformanceCounter(1, 11);
  PerfCounterRef* a_used = InitPerformanceCounter(1, 12);
  SetKseName("envB");
  PerfCounterRef* b_total = InitPerformanceCounter(1, 11);
  ASSERT_TRUE(a_total && a_used && b_total);
  WritePerfCounterData(a_total, 100);
  WritePerfCounterData(a_used, 40);
  WritePerfCounterData(b_total, 200);
  std::string text;
  auto values = dump(&text);
  EXPECT_EQ(values["1/envA/11"], 100) << text;
  EXPECT_EQ(values["1/envA/12"], 40);
  EXPECT_EQ(values["1/envB/11"], 200);
  // Instances 0 and 1 are taken by envA and envB, so the next free one is 2.
  EXPECT_NE(text.find("# object 1: 2 of 16 instances in use, free chain head 2"), std::string::npos) << text;

  // Another process of environment envA shares its instance; one of envC
  // gets a third, which goes when that process closes its counter.
  ksetest::RunOptions c_env;
  // Each child gets its environment through KSE_NAME, while this process switches its own with
  // SetKseName.
  c_env.env = {"KSE_NAME=envC"};
  ksetest::Child c({ksetest::peer_path("perf_testprog"), "open", "300"}, c_env);
  // The line tells that the child has its counter open. A dump before it could miss the instance.
  ASSERT_EQ(c.read_line(), "open") << c.err();
  ksetest::RunOptions a_env;
  a_env.env = {"KSE_NAME=envA"};
  ksetest::Child a({ksetest::peer_path("perf_testprog"), "open", "111"}, a_env);
  ASSERT_EQ(a.read_line(), "open") << a.err();
  values = dump(&text);
  // The child wrote into the same instance, so its 111 has replaced the 100 written here.
  EXPECT_EQ(values["1/envA/11"], 111) << text;
  EXPECT_EQ(values["1/envC/11"], 300);
  EXPECT_NE(text.find("3 of 16 instances in use"), std::string::npos) << text;
  // The end of its input lets the child close its counter and finish. Waiting for the exit makes
  // sure that this has happened before the next dump.
  c.close_input();
  EXPECT_EQ(c.wait(), 0);
  a.close_input();
  EXPECT_EQ(a.wait(), 0);
  values = dump(&text);
  EXPECT_EQ(values.count("1/envC/11"), 0u) << text;
  EXPECT_EQ(values["1/envA/11"], 0);  // closing the shared counter cleared it
  // The instance of envC went back to the front of the free chain. That of envA stays, because two
  // references in this process still hold it.
  EXPECT_NE(text.find("2 of 16 instances in use, free chain head 2"), std::string::npos) << text;

  ClosePerformanceCounter(a_total);
  values = dump(&text);
  EXPECT_EQ(values.count("1/envA/12"), 1u) << "one open of envA left";
  ClosePerformanceCounter(a_used);
  values = dump(&text);
  EXPECT_EQ(values.count("1/envA/12"), 0u) << text;
  // The instance freed last is handed out first, so the head is now 0, where envA had been.
  EXPECT_NE(text.find("1 of 16 instances in use, free chain head 0"), std::string::npos) << text;

  // Sixteen environments fill the object; a seventeenth gets nothing.
  std::vector<PerfCounterRef*> opened;
  // Fifteen new environments and the still open envB make 16, the object's full number.
  for (int i = 0; i < 15; ++i) {
    SetKseName(("full" + std::to_string(i)).c_str());
    opened.push_back(InitPerformanceCounter(1, 13));
    EXPECT_NE(opened.back(), nullptr) << i;
  }
  SetKseName("one too many");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(InitPerformanceCounter(1, 13), nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no more instances available"), std::string::npos) << err;
  EXPECT_NE(err.find("Out of instances for object 1"), std::string::npos) << err;
  for (PerfCounterRef* r : opened) ClosePerformanceCounter(r);
  ClosePerformanceCounter(b_total);
  // With object 1 empty the dump still has rows, those of object 0.
  EXPECT_NE(dump(&text).size(), 0u);
  EXPECT_NE(text.find("0 of 16 instances in use"), std::string::npos) << text;
}

TEST_F(PerfArea, WithoutTheLibraryOneRecordAndNullReferences) {
  // The first library cannot be loaded. The second loads but lacks the creation function, so each
  // case reaches a message of its own.
  struct Case {
    std::string library;
    const char* message;
  };
  const Case cases[] = {
      {"/no/such/folder/kperfdll.so", "Could not load Kelo Performance DLL!"},
      {ksetest::binary_dir() + "/lib/shprobe_a.so", "Could not refer to Kelo Performance Data creation function!"},
  };
  for (const Case& c : cases) {
    // This replaces the fixture's setting for one round and gives it back at the end of the loop
    // body.
    ksetest::ScopedEnv library{"KSE_PERFDLL", c.library};
    // The failure is remembered and told once, so each case needs a reset to try the library, and
    // report, afresh.
    perf_counter_reset();
    ::testing::internal::CaptureStderr();
    // Both calls fall within one capture, so a second record from the second call would show up in
    // the search below.
    EXPECT_EQ(InitPerformanceCounter(0, 9), nullptr);
    EXPECT_EQ(InitPerformanceCounter(1, 11), nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    size_t at = err.find("could not link to Kelo Performance Data structure");
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("could not link", at + 1), std::string::npos) << "told once: " << err;
    EXPECT_FALSE(perf_area_present());
  }
}

TEST_F(PerfArea, AnAreaOthersMayWriteIsRefused) {
  int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // The mode given to shm_open is cut by the umask, while fchmod sets exactly 0666.
  ASSERT_EQ(fchmod(fd, 0666), 0);
  // The area gets its full size, so that its mode and not its length is the reason for the
  // refusal.
  ASSERT_EQ(ftruncate(fd, kAreaSize), 0);
  close(fd);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(InitPerformanceCounter(0, 9), nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("with mode 0666"), std::string::npos) << err;
  EXPECT_NE(err.find("could not link to Kelo Performance Data structure"), std::string::npos) << err;
  // The reader refuses the same area by itself, with status 1.
  ksetest::RunResult r = ksetest::run_program({ksetest::bin_path("kperfdump")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
}

TEST_F(PerfArea, EightWritersAtOnceLoseNoCount) {
  // Opening a counter here makes the area before a writer starts, so the test is about concurrent
  // adding and not about who creates the area.
  PerfCounterRef* made = InitPerformanceCounter(0, 9);
  ASSERT_NE(made, nullptr);
  constexpr int kWriters = 8, kEach = 20000;
  std::vector<std::unique_ptr<ksetest::Child>> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.push_back(std::make_unique<ksetest::Child>(
        std::vector<std::string>{ksetest::peer_path("perf_testprog"), "count", std::to_string(kEach)}));
  // The writers are waited for only after all have been started, so that their runs can overlap.
  for (auto& w : writers) EXPECT_EQ(w->wait(), 0) << w->err();
  // The sum must be exactly 8 * 20000 = 160000. Additions that overwrote each other would leave it
  // lower.
  EXPECT_EQ(dump()["0/-/9"], kWriters * kEach);
  ClosePerformanceCounter(made);
}

TEST_F(PerfArea, AFatalSignalCountsOneEmergency) {
  PerfCounterRef* made = InitPerformanceCounter(0, 9);
  ASSERT_NE(made, nullptr);
  struct Case {
    int signal;
    int status;  // 255: the exception path's exit; 128 + SIGABRT: the fatal-signal path's abort
  };
  const Case cases[] = {{SIGSEGV, 255}, {SIGTERM, 128 + SIGABRT}};
  long expected = 0;
  for (const Case& c : cases) {
    ksetest::RunOptions options;
    // The tester's own CORE setting must not decide how the child ends.
    options.unset = {"CORE"};
    ksetest::Child program({ksetest::peer_path("perf_testprog"), "crash"}, options);
    // The signal is sent only after the child reports ready, so that it does not arrive during
    // start-up.
    ASSERT_EQ(program.read_line(), "ready") << program.err();
    program.signal(c.signal);
    EXPECT_EQ(program.wait(), c.status) << program.err();
    // The area lives on between the rounds, so the delta counter reads 1 after SIGSEGV and 2 after
    // SIGTERM. A signal counted twice would break the match.
    EXPECT_EQ(dump()["0/-/9"], ++expected) << c.signal;
  }
  ClosePerformanceCounter(made);
}

TEST_F(PerfArea, TheManagerPublishesItsAreaWhileItServes) {
  // The name is set before the manager starts, since the manager's counters appear under the
  // environment it is started in.
  ksetest::ScopedEnv environment{"KSE_NAME", "perfenv"};
  shm_test::Installation installation;
  ASSERT_TRUE(installation.start_manager()) << installation.manager()->err();
  ASSERT_EQ(link_shm(), 0);
  ASSERT_TRUE(installation.wait_attached(1));
  std::string status = installation.status();
  long used = 0;
  size_t at = status.find(" used ");
  ASSERT_NE(at, std::string::npos) << status;
  // The text " used " has six characters, so the number starts at + 6, and atol stops at the first
  // character that is no digit.
  used = std::atol(status.c_str() + at + 6);
  std::string text;
  std::map<std::string, long> values;
  // Counter 13 follows the manager's count, which status has just shown.
  ASSERT_TRUE(ksetest::eventually([&] { return (values = dump(&text))["1/perfenv/13"] == 1; })) << text;
  EXPECT_EQ(values["1/perfenv/11"], 4194304) << text;
  EXPECT_EQ(values["1/perfenv/12"], used) << text;
  EXPECT_EQ(values["1/perfenv/14"], 1) << text;
  EXPECT_NE(shm_brk(1000), nullptr);  // this process has no counters open: 12 stays
  EXPECT_EQ(dump()["1/perfenv/12"], used);

  // A second environment gets a second instance.
  SetKseName("otherenv");
  PerfCounterRef* other = InitPerformanceCounter(1, 14);
  WritePerfCounterData(other, 1);
  values = dump(&text);
  EXPECT_EQ(values["1/otherenv/14"], 1) << text;
  EXPECT_EQ(values["1/perfenv/14"], 1) << text;
  // Closed before the end, or the last check would find one instance in use instead of none.
  ClosePerformanceCounter(other);

  // This process detaches first, and then the remove command makes the manager end. The manager's
  // exit is awaited because its instance is free only after that.
  unlink_shm();
  ksetest::RunResult removed = ksetest::run_program({ksetest::bin_path("shmmgr"), "remove"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(installation.manager()->wait(20), 0) << installation.manager()->err();
  values = dump(&text);
  EXPECT_EQ(values.count("1/perfenv/11"), 0u) << "the ended manager's instance is free again: " << text;
  EXPECT_NE(text.find("0 of 16 instances in use"), std::string::npos) << text;
}

TEST_F(PerfArea, ReaderAnswersHelpAndRepeats) {
  ksetest::RunResult help = ksetest::run_program({ksetest::bin_path("kperfdump"), "--help"});
  EXPECT_EQ(help.status, 0);
  // A result of 0 from rfind with position 0 means that the text starts with the usage line.
  EXPECT_EQ(help.out.rfind("usage: kperfdump [-n seconds]\n", 0), 0u) << help.out;
  // The cases are an unknown option, a missing number, a zero, a word for a number and a stray
  // argument. Each must send the usage to the error output and leave the normal output empty.
  const std::vector<std::vector<std::string>> wrong = {{"--bogus"}, {"-n"}, {"-n", "0"}, {"-n", "x"}, {"extra"}};
  for (const auto& args : wrong) {
    std::vector<std::string> argv = {ksetest::bin_path("kperfdump")};
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunResult r = ksetest::run_program(argv);
    EXPECT_NE(r.status, 0) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: kperfdump", 0), 0u) << r.err;
  }
  // No counter has been opened in this test yet, so there is no area, and the reader does not make
  // one. This check has to stay ahead of the InitPerformanceCounter below.
  ksetest::RunResult none = ksetest::run_program({ksetest::bin_path("kperfdump")});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no performance data '" + name_ + "'"), std::string::npos) << none.err;

  PerfCounterRef* made = InitPerformanceCounter(0, 9);
  ASSERT_NE(made, nullptr);
  ksetest::Child reader({ksetest::bin_path("kperfdump"), "-n", "1"});
  // The header shows that the reader is running before the value is written.
  ASSERT_EQ(reader.read_line().substr(0, 6), "object");
  WritePerfCounterData(made, 42);
  // The next table, a second later, shows the new value.
  std::string line;
  // The kind and the value stand next to each other in a row, hence "delta 42". At most 100 lines
  // are read, so a reader that never shows the value ends in a failure and not in an endless loop.
  for (int i = 0; i < 100 && line.find("delta 42") == std::string::npos; ++i) line = reader.read_line(3000);
  EXPECT_NE(line.find("delta 42"), std::string::npos) << reader.out();
  ClosePerformanceCounter(made);
}

}  // namespace
