// The Java bridge queues: the built-ins' results on queues made through the
// queue operations, limited queues (a full queue fails the virtual
// machine's put at once and holds a Java thread only for a bounded wait),
// listener events delivered through IpcWait in bucket order, ownership at a
// process's end, id wrap-around, many Java threads at once, and the Java
// side's start, which fails with -2 when the Java runtime library is not
// found (this test program's processes do not set KSE_LIB_PATH).
#include "logic/mir/mir/builtins/bi_java.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "general/lib/nw_1/nw_wait.h"
#include "logic/mir/mir/builtins/bi_java_int.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

namespace {

std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> g_events;

void record_event(int32_t pid, int32_t type, int32_t queue, int32_t length) {
  g_events.emplace_back(pid, type, queue, length);
}

class BiJava : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : java_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
    g_events.clear();
    java_set_event_sink(record_event);
    m.proc()->pid = 11;
  }
  void TearDown() override {
    java_destroy_all_queues();
    java_set_event_sink(nullptr);
    java_set_put_wait(-1);
  }
  int32_t call(const char* name, std::initializer_list<kvmtest::Arg> args) { return m.lval(m.call(name, args)); }
  int32_t new_queue() { return java_queue_id(java_create_queue(m.proc())); }
  kvmtest::Machine m;
};

TEST_F(BiJava, PutGetAndLookupResults) {
  ksetest::ScopedEnv unlimited("JAVA_QUEUE_SIZE", nullptr);
  const int32_t q = new_queue();
  ASSERT_GT(q, 0);
  EXPECT_EQ(call("java.put.bucket", {q, "", 0}), -6);
  EXPECT_EQ(call("java.put.bucket", {q, "x", 1, std::string(1024, 'h')}), -7);
  EXPECT_EQ(call("java.put.bucket", {q + 1000, "x", 1}), -4);
  EXPECT_EQ(call("java.put.bucket", {q, "abcdefghijklmnopqrst", 20, "head"}), 0);
  EXPECT_EQ(call("java.put.bucket", {q, "second bucket", 6}), 0);  // the first 6 bytes only
  Symbol* header = m.string_var("header", 20, "unchanged");
  EXPECT_EQ(call("java.lookup.queue", {q, header}), 20);
  EXPECT_EQ(m.sval(header).substr(0, 4), "head");
  // Ten characters of a 20-byte bucket; the bucket is gone.
  Symbol* v = m.string_var("v", 10);
  EXPECT_EQ(call("java.get.bucket", {q, v, 100}), 10);
  EXPECT_EQ(m.sval(v), "abcdefghij");
  Symbol* big = m.string_var("big", 20, "....................");
  EXPECT_EQ(call("java.get.bucket", {q, big, 3}), 3);  // at most the maximum; the rest unchanged
  EXPECT_EQ(m.sval(big), "sec.................");
  Symbol* h2 = m.string_var("h2", 20, "unchanged");
  EXPECT_EQ(call("java.lookup.queue", {q, h2}), -4);
  EXPECT_EQ(m.sval(h2).substr(0, 9), "unchanged");
  EXPECT_EQ(call("java.get.bucket", {q, v, 10}), -4);
  EXPECT_EQ(call("java.get.bucket", {q + 1000, v, 10}), -1);
  EXPECT_EQ(call("java.get.bucket", {q, 5, 10}), -2);
  EXPECT_EQ(call("java.destroy.queue", {q}), 0);
  EXPECT_EQ(call("java.destroy.queue", {q}), -4);
}

TEST_F(BiJava, FullQueueNeverBlocksTheMachine) {
  ksetest::ScopedEnv size("JAVA_QUEUE_SIZE", "200");  // lowered to 128
  const int32_t q = new_queue();
  for (int i = 0; i < 128; ++i) ASSERT_EQ(call("java.put.bucket", {q, "x", 1}), 0) << i;
  EXPECT_EQ(call("java.put.bucket", {q, "x", 1}), -11);
  // A Java thread waits until the machine takes a bucket ...
  std::atomic<int> put_result{1};
  std::thread putter([&] { put_result = jvmPutBucketIntoQueue(q, "late", 4, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(put_result.load(), 1);
  char buf[8];
  EXPECT_EQ(jvmGetBucketFromQueue(q, buf, sizeof buf, nullptr), 1);
  putter.join();
  EXPECT_EQ(put_result.load(), 0);
  // ... or, when a bound is set, only for that long.
  java_set_put_wait(30);
  EXPECT_EQ(jvmPutBucketIntoQueue(q, "x", 1, nullptr), JAVA_PUT_FULL - 2);
  // A Java listener lifts the limit.
  EXPECT_EQ(jvmInstallListener(q), 0);
  EXPECT_EQ(jvmPutBucketIntoQueue(q, "x", 1, nullptr), 0);
  EXPECT_EQ(call("java.install.listener", {q}), -5);
  EXPECT_EQ(call("java.uninstall.listener", {q}), -5);
}

// A Java thread held by a full queue (no bound: it waits until there is
// room) is let go when the queue is destroyed.
TEST_F(BiJava, DestroyingAFullQueueReleasesItsWaitingJavaThread) {
  ksetest::ScopedEnv size("JAVA_QUEUE_SIZE", "1");
  const int32_t q = new_queue();
  ASSERT_EQ(jvmPutBucketIntoQueue(q, "x", 1, nullptr), 0);
  std::atomic<int> put_result{1};
  std::thread putter([&] { put_result = jvmPutBucketIntoQueue(q, "y", 1, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(put_result.load(), 1);
  EXPECT_EQ(destroyJavaQueue(java_find_queue(q)), 0);
  putter.join();
  EXPECT_EQ(put_result.load(), JAVA_PUT_FULL - 2);
}

TEST_F(BiJava, ListenerGetsOneEventPerBucketInOrder) {
  const int32_t q = new_queue();
  for (const char* d : {"a", "bb", "ccc"}) ASSERT_EQ(jvmPutBucketIntoQueue(q, d, static_cast<int32_t>(strlen(d)), nullptr), 0);
  ASSERT_EQ(call("java.install.listener", {q}), 0);
  std::thread java([q] { jvmPutBucketIntoQueue(q, "dddd", 4, "h"); });
  java.join();
  for (int i = 0; i < 10 && g_events.size() < 4; ++i) IpcWait(100000);
  using E = std::tuple<int32_t, int32_t, int32_t, int32_t>;
  EXPECT_EQ(g_events, (std::vector<E>{{11, 37, q, 1}, {11, 37, q, 2}, {11, 37, q, 3}, {11, 37, q, 4}}));
  EXPECT_EQ(jvmInstallListener(q), -3);
  // Only the installing process may remove the listener.
  m.proc()->pid = 12;
  EXPECT_EQ(call("java.uninstall.listener", {q}), -5);
  m.proc()->pid = 11;
  EXPECT_EQ(call("java.uninstall.listener", {q}), 0);
  EXPECT_EQ(call("java.uninstall.listener", {q}), -5);
}

TEST_F(BiJava, QueuesEndWithTheirOwner) {
  proces_header creator{}, listener{};
  creator.pid = 21;
  listener.pid = 22;
  const int32_t plain = java_queue_id(java_create_queue(&creator));
  const int32_t owned = java_queue_id(java_create_queue(&creator));
  const int32_t kept = java_queue_id(java_create_queue(&creator));
  m.proc()->pid = 22;
  ASSERT_EQ(call("java.install.listener", {owned, 1}), 0);
  ASSERT_EQ(call("java.install.listener", {kept, 0}), 0);
  destroyJavaStructsOfProces(&creator);
  EXPECT_EQ(java_find_queue(plain), nullptr);
  EXPECT_EQ(java_find_queue(kept), nullptr);  // the listener did not take it over
  EXPECT_NE(java_find_queue(owned), nullptr);
  destroyJavaStructsOfProces(&listener);
  EXPECT_EQ(java_find_queue(owned), nullptr);
}

TEST_F(BiJava, IdsWrapAndSkipIdsInUse) {
  java_set_last_queue_id(0);
  const int32_t one = new_queue(), two = new_queue();
  EXPECT_EQ(one, 1);
  EXPECT_EQ(two, 2);
  java_set_last_queue_id(INT32_MAX - 1);
  EXPECT_EQ(new_queue(), INT32_MAX);
  EXPECT_EQ(new_queue(), 3);
}

TEST_F(BiJava, ManyJavaThreadsKeepEachThreadsOrder) {
  const int32_t q = new_queue();
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([q, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string data = std::to_string(t) + ":" + std::to_string(i);
        jvmPutBucketIntoQueue(q, data.data(), static_cast<int32_t>(data.size()), nullptr);
      }
    });
  std::vector<int> next(kThreads, 0);
  int taken = 0;
  char buf[32];
  while (taken < kThreads * kEach) {
    const int n = jvmGetBucketFromQueue(q, buf, sizeof buf - 1, nullptr);
    if (n < 0) continue;
    buf[n] = '\0';
    const int t = buf[0] - '0';
    EXPECT_EQ(std::atoi(buf + 2), next[static_cast<size_t>(t)]++);
    ++taken;
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(jvmLookupQueue(q, nullptr), -4);
}

std::vector<int32_t> g_woken;
void record_wake(int32_t pid) { g_woken.push_back(pid); }

// On the return queue each answer's header ":<pid>" names the process to
// wake. An answer naming none is dropped with its message, so the answers
// queued behind it still reach their processes.
TEST_F(BiJava, AnAnswerNamingNoProcessDoesNotHoldTheOnesBehindIt) {
  const int32_t q = new_queue();
  g_woken.clear();
  ASSERT_EQ(java_install_return_listener(java_find_queue(q), record_wake), 0);
  for (const char* header : {"7", ":", ":x9", ":0", ":8"})
    ASSERT_EQ(jvmPutBucketIntoQueue(q, "r", 1, header), 0) << header;
  for (int i = 0; i < 10 && g_woken.empty(); ++i) IpcWait(100000);
  ASSERT_FALSE(g_woken.empty());
  for (int32_t pid : g_woken) EXPECT_EQ(pid, 8);  // once per answer put: the head stays :8
  char header[64];
  EXPECT_EQ(lookupJavaQueue(java_find_queue(q), header), 1);
  EXPECT_STREQ(header, ":8");
}

// The start is attempted once per process, and another test of this
// program may have started (and stopped) a Java VM: the calls run in a
// fresh process of this program (a death test's own), where no start was
// attempted yet. Both answer -2 on every try, and the stop has nothing to do.
TEST_F(BiJava, JavaSideCannotStartHere) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string answers;
        for (int i = 0; i < 2; ++i) {
          answers += std::to_string(call("java.new.queue", {})) + " ";
          answers += std::to_string(call("java.execute.static.method.sync", {"cls", "m"})) + " ";
        }
        answers += "stop " + std::to_string(javaStopVm());
        std::fprintf(stderr, "\nanswers: %s\n", answers.c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "answers: -2 -2 -2 -2 stop 0\n");
  GTEST_FLAG_SET(death_test_style, style.c_str());
}

}  // namespace
