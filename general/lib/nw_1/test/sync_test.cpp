// Synchronisation objects: semaphores and mutexes between threads, their
// failures, and a semaphore released by other threads waking IpcWait on the
// main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "general/lib/al_1/shm/al_semaphore.h"
#include "general/lib/nw_1/nw_wait.h"

namespace {

using namespace std::chrono_literals;

// Exactly one of the kind bits 1 and 2 must be set: 1 and 0x201 give kind 1, 2 and 0x202 give kind
// 2, while 3, 0 and 0x200 alone are refused with -1.
TEST(SyncObjects, CreationFlags) {
  struct Case {
    int flags;
    int result;
    int kind;
  } cases[] = {{1, 0, 1}, {0x201, 0, 1}, {2, 0, 2}, {0x202, 0, 2}, {3, -1, 0}, {0, -1, 0}, {0x200, -1, 0}};
  for (const Case& c : cases) {
    // A non-null junk pointer, so that the null check after a refused creation proves that the
    // call cleared it.
    SyncObject* o = reinterpret_cast<SyncObject*>(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(al_so_create(&o, c.flags, nullptr), c.result) << c.flags;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(al_so_valid(o), c.kind) << c.flags;
    if (c.result == 0) {
      // A mutex created locked already belongs to this thread and is given up before it is
      // destroyed; a semaphore has no owner and skips this.
      if (c.kind == AL_SO_MUTEX && (c.flags & AL_SO_LOCKED)) {
        EXPECT_EQ(al_so_release(o), 0);
      }
      EXPECT_EQ(al_so_destroy(o), 0);
    } else {
      EXPECT_EQ(o, nullptr);
      const std::string locked = (c.flags & AL_SO_LOCKED) ? "1" : "0";
      EXPECT_NE(log.find("Error in al_so_create(Wrong type) locked? " + locked + " error "), std::string::npos) << log;
    }
  }
  // A null object gives -2, apart from the -1 of an operation that failed on a real one.
  EXPECT_EQ(al_so_get(nullptr), -2);
  EXPECT_EQ(al_so_release(nullptr), -2);
  EXPECT_EQ(al_so_destroy(nullptr), -2);
  EXPECT_EQ(al_so_valid(nullptr), 0);
  EXPECT_EQ(al_so_add_to_ipcwait(nullptr, nullptr, nullptr), -2);
}

TEST(SyncObjects, LockedSemaphoreBlocksUntilReleased) {
  SyncObject* s;
  ASSERT_EQ(al_so_create(&s, 0x201, nullptr), 0);
  std::atomic<bool> taken{false};
  std::thread taker([&] {
    EXPECT_EQ(al_so_get(s), 0);
    taken = true;
  });
  // Gives the taker time to block in al_so_get. On a slow machine it may not have got there yet,
  // and the check below then passes without proving anything.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(taken);
  EXPECT_EQ(al_so_release(s), 0);
  taker.join();
  EXPECT_TRUE(taken);
  // An unlocked one can be taken once at once.
  SyncObject* u;
  ASSERT_EQ(al_so_create(&u, 1, nullptr), 0);
  EXPECT_EQ(al_so_get(u), 0);
  EXPECT_EQ(al_so_destroy(u), 0);
  EXPECT_EQ(al_so_destroy(s), 0);
}

TEST(SyncObjects, SemaphoreCountsUpToItsMaximum) {
  SyncObject* s;
  ASSERT_EQ(al_so_create(&s, 1, nullptr), 0);  // count 1
  // The count starts at 1, so AL_SO_MAX_COUNT - 1 releases fill it: a maximum of 3 would take i =
  // 1 and 2.
  for (int i = 1; i < AL_SO_MAX_COUNT; ++i) ASSERT_EQ(al_so_release(s), 0) << i;
  testing::internal::CaptureStderr();
  EXPECT_EQ(al_so_release(s), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Error in releaseSync() "), std::string::npos) << log;
  // The refused release did no lasting harm: one get makes room for one more release.
  EXPECT_EQ(al_so_get(s), 0);
  EXPECT_EQ(al_so_release(s), 0);
  EXPECT_EQ(al_so_destroy(s), 0);
}

TEST(SyncObjects, MutexBelongsToItsThread) {
  SyncObject* m;
  ASSERT_EQ(al_so_create(&m, 0x202, nullptr), 0);  // owned by this thread
  std::atomic<bool> taken{false};
  std::thread other([&] {
    // Not the owner: releasing fails.
    testing::internal::CaptureStderr();
    // The capture takes the stderr of the whole process and cannot be nested, so the main thread
    // captures nothing in this test.
    EXPECT_EQ(al_so_release(m), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Error in releaseSync() "), std::string::npos) << log;
    EXPECT_EQ(al_so_get(m), 0);
    taken = true;
    EXPECT_EQ(al_so_release(m), 0);
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(taken);
  EXPECT_EQ(al_so_get(m), 0);  // taken again by its owner: two releases due
  EXPECT_EQ(al_so_release(m), 0);
  // The first release only undid the second get; the ownership from creation still keeps the other
  // thread out.
  EXPECT_FALSE(taken);
  EXPECT_EQ(al_so_release(m), 0);
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(al_so_destroy(m), 0);
}

TEST(SyncObjects, MutexOfAnEndedThreadIsReportedAbandoned) {
  SyncObject* m;
  ASSERT_EQ(al_so_create(&m, AL_SO_MUTEX, nullptr), 0);
  // The thread ends while it owns the mutex, and the join makes sure that it has ended before the
  // next get.
  std::thread([&] { EXPECT_EQ(al_so_get(m), 0); }).join();
  testing::internal::CaptureStderr();
  EXPECT_EQ(al_so_get(m), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Error in getSync() "), std::string::npos) << log;
  // The taker owns it all the same.
  EXPECT_EQ(al_so_release(m), 0);
  // Abandonment is reported once: after a proper release the next get succeeds normally.
  EXPECT_EQ(al_so_get(m), 0);
  EXPECT_EQ(al_so_release(m), 0);
  EXPECT_EQ(al_so_destroy(m), 0);
}

TEST(SyncObjects, MutexCannotBeWaitedFor) {
  SyncObject* m;
  ASSERT_EQ(al_so_create(&m, AL_SO_MUTEX, nullptr), 0);
  testing::internal::CaptureStderr();
  // The handler is null too, so the message is checked to show that the kind of object caused the
  // refusal.
  EXPECT_EQ(al_so_add_to_ipcwait(m, nullptr, nullptr), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be waited for"), std::string::npos);
  EXPECT_EQ(al_so_destroy(m), 0);
}

// Shared by the two tests below, each of which sets it back to 0 before its first release.
std::atomic<int> woken{0};
// Not atomic: it relies on the handler running on the thread that calls IpcWait and later reads
// it.
std::thread::id woken_on;
void on_wake(int, void* argument) {
  ++woken;
  woken_on = std::this_thread::get_id();
  EXPECT_EQ(argument, &woken);
}

TEST(SyncObjects, AReleaseOnAnotherThreadWakesIpcWait) {
  SyncObject* s;
  ASSERT_EQ(al_so_create(&s, 0x201, nullptr), 0);
  ASSERT_EQ(al_so_add_to_ipcwait(s, on_wake, &woken), 0);
  woken = 0;
  std::chrono::steady_clock::time_point released;
  std::thread releaser([&] {
    std::this_thread::sleep_for(30ms);
    // Stored before the release, so a wait ended by that release cannot return earlier than this
    // time; the join makes it readable below.
    released = std::chrono::steady_clock::now();
    EXPECT_EQ(al_so_release(s), 0);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(IpcWait(10 * 1000 * 1000), 1);  // 10 s: far beyond the release
  const auto returned = std::chrono::steady_clock::now();
  releaser.join();
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(woken_on, std::this_thread::get_id());
  EXPECT_LT(returned - start, 5s);
  EXPECT_GE(returned, released);
  // The wait took the signal: the count is empty again.
  EXPECT_EQ(s->count.load(), 0);
  // A wait of zero only polls: one release must not leave a second wake behind.
  EXPECT_EQ(IpcWait(0), 0);
  // Unregistered before it is destroyed, so that no later IpcWait meets a dead object.
  EXPECT_EQ(al_so_remove_from_ipcwait(s), 0);
  EXPECT_EQ(al_so_destroy(s), 0);
}

TEST(SyncObjects, NoReleaseIsLostBetweenThreads) {
  SyncObject* s;
  ASSERT_EQ(al_so_create(&s, 0x201, nullptr), 0);
  ASSERT_EQ(al_so_add_to_ipcwait(s, on_wake, &woken), 0);
  woken = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([s] {
      // All 4 * 250 = 1000 releases may pile up before the first wait, so they succeed only if
      // AL_SO_MAX_COUNT is at least 1000.
      for (int i = 0; i < 250; ++i) EXPECT_EQ(al_so_release(s), 0);
    });
  // A lost wake ends in a failed count after the deadline, not in an endless loop.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (woken < 1000 && std::chrono::steady_clock::now() < until) IpcWait(1000 * 1000);
  for (std::thread& t : threads) t.join();
  // Releases that arrive together must not be merged: the handler runs once for each.
  EXPECT_EQ(woken, 1000);
  EXPECT_EQ(s->count.load(), 0);
  EXPECT_EQ(al_so_remove_from_ipcwait(s), 0);
  EXPECT_EQ(al_so_destroy(s), 0);
}

}  // namespace
