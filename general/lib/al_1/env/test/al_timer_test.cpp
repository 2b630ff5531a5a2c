// Timer list and run timers, on a clock the tests move by hand.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_timer.h"

namespace {

int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }

std::vector<int32_t> fired;  // ids in the order their callbacks ran
int record(AlTimer* t) {
  fired.push_back(t->id);
  return 0;
}

class Timers : public ::testing::Test {
 protected:
  void SetUp() override {
    timers_destroy();
    timers_set_clock(fake_clock);
    fake_now = 50000;
    timers_create();
    fired.clear();
  }
  void TearDown() override {
    timers_destroy();
    timers_set_clock(nullptr);
    timers_set_coarse_clock(nullptr);
    timers_set_trace(0);
  }
};

TEST(TimerIds, FirstTimerOfAProgramIs11ThenTwelve) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the counter starts over
  EXPECT_EXIT(
      {
        int32_t a = timers_add_timer(1, 10, AL_TIMER_ALARM, nullptr);
        int32_t b = timers_add_timer(1, 10, AL_TIMER_ALARM, nullptr);
        std::exit(a == 11 && b == 12 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Timers, TimesAreMillisecondsSinceTheListWasMade) {
  fake_now += 25;
  EXPECT_EQ(timers_current_time(), 25);
  timers_add_timer(1, 100, AL_TIMER_ALARM, nullptr);
  EXPECT_EQ(timers_alarm_time(), 125);
  EXPECT_EQ(timers_wait_time(), 100);
  fake_now += 150;
  EXPECT_EQ(timers_wait_time(), 0);  // overdue: no negative wait
}

TEST_F(Timers, AlarmRunsOnceAndIsGoneThenTheNextTimerIsReported) {
  int32_t alarm = timers_add_timer(1, 10, AL_TIMER_ALARM, record);
  int32_t later = timers_add_timer(1, 500, AL_SIGNAL_ALARM, record);
  fake_now += 20;
  timers_handle_timers();
  timers_handle_timers();
  EXPECT_EQ(fired, std::vector<int32_t>{alarm});
  EXPECT_EQ(timers_wait_time(), 480);
  fake_now += 480;
  timers_handle_timers();
  EXPECT_EQ(fired, (std::vector<int32_t>{alarm, later}));
  EXPECT_EQ(timers_any_timer_set(), 0);
  EXPECT_EQ(timers_wait_time(), 0);
  EXPECT_EQ(timers_alarm_time(), 0);
}

TEST_F(Timers, LateRepeatingTimerCatchesUpInOneCall) {
  // 100 ms timer handled 350 ms after its first expiry: due at 100, 200,
  // 300 and 400 of its own time, so four runs, and the next is in the future.
  int32_t id = timers_add_timer(1, 100, AL_TIMER_REPEATING, record);
  fake_now += 100 + 350;
  timers_handle_timers();
  EXPECT_EQ(fired.size(), 4u);
  for (int32_t f : fired) EXPECT_EQ(f, id);
  EXPECT_EQ(timers_alarm_time(), 500);
  EXPECT_EQ(timers_wait_time(), 50);
}

TEST_F(Timers, DueTimersRunEarliestFirstAndEqualExpiriesInOrderOfCreation) {
  int32_t c = timers_add_timer(1, 30, AL_TIMER_ALARM, record);
  int32_t a = timers_add_timer(1, 10, AL_TIMER_ALARM, record);
  int32_t b1 = timers_add_timer(1, 20, AL_TIMER_ALARM, record);
  int32_t b2 = timers_add_timer(1, 20, AL_TIMER_ALARM, record);
  fake_now += 30;
  timers_handle_timers();
  EXPECT_EQ(fired, (std::vector<int32_t>{a, b1, b2, c}));
}

TEST_F(Timers, KillingByProcessAndByKind) {
  int32_t keep_repeating = timers_add_timer(7, 100, AL_TIMER_REPEATING, record);
  int32_t keep_alarm = timers_add_timer(7, 100, AL_TIMER_ALARM, record);
  timers_add_timer(7, 100, AL_SIGNAL_REPEATING, record);
  timers_add_timer(7, 100, AL_SIGNAL_ALARM, record);
  int32_t other = timers_add_timer(8, 100, AL_SIGNAL_ALARM, record);
  EXPECT_EQ(timers_kill_signal_timers_process(7), 0);
  fake_now += 100;
  timers_handle_timers();
  EXPECT_EQ(fired, (std::vector<int32_t>{keep_repeating, keep_alarm, other}));

  fired.clear();
  timers_kill_timers_process(7);
  timers_kill_timer(9999);  // unknown id: nothing happens
  fake_now += 1000;
  timers_handle_timers();
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(timers_any_timer_set(), 0);
}

// Callbacks that look at and change the list while it is being handled.
int any_set_seen = -1;
int32_t self_killing_id = 0;
int32_t added_id = 0;
int inspect(AlTimer*) {
  any_set_seen = timers_any_timer_set();
  timers_handle_timers();  // re-entered: returns at once
  return 0;
}
int kill_self(AlTimer* t) {
  fired.push_back(t->id);
  timers_kill_timer(t->id);
  return 0;
}
int add_another(AlTimer* t) {
  fired.push_back(t->id);
  added_id = timers_add_timer(2, 0, AL_TIMER_ALARM, record);
  return 0;
}

TEST_F(Timers, CallbacksSeeNoTimerSetAndMayKillOrAddTimers) {
  timers_add_timer(1, 10, AL_TIMER_ALARM, inspect);
  self_killing_id = timers_add_timer(1, 10, AL_TIMER_REPEATING, kill_self);
  timers_add_timer(1, 10, AL_TIMER_ALARM, add_another);
  timers_add_timer(1, 500, AL_TIMER_ALARM, record);
  fake_now += 10;
  timers_handle_timers();
  EXPECT_EQ(any_set_seen, 0);
  // The killed repeating timer ran once; the timer added with interval 0 is
  // due at "now" and runs in the same call.
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[0], self_killing_id);
  EXPECT_EQ(fired[2], added_id);
  EXPECT_EQ(timers_any_timer_set(), 1);
  EXPECT_EQ(timers_wait_time(), 490);
}

// The due test of the instruction loop's slice end: the coarse clock (the
// time of the last tick, never ahead, here behind by as much as a second)
// answers alone while the expiry lies more than a second ahead of it; the
// precise clock decides from there, so that a timer is due exactly when
// the precise clock reaches its expiry.
int precise_reads = 0;
int64_t fake_coarse = 0;
int64_t counted_clock() {
  ++precise_reads;
  return fake_now;
}
int64_t coarse_clock() { return fake_coarse; }

TEST_F(Timers, DueReadsThePreciseClockOnlyWithinASecondOfTheExpiry) {
  timers_set_clock(counted_clock);
  timers_set_coarse_clock(coarse_clock);
  fake_coarse = fake_now;
  EXPECT_EQ(timers_timer_due(), 0);  // no timer: neither clock read
  EXPECT_EQ(precise_reads, 0);
  timers_add_timer(1, 5000, AL_TIMER_ALARM, record);  // due at 55000
  struct Row {
    int64_t coarse, precise;
    int due, reads;
  };
  const Row rows[] = {{50000, 50000, 0, 0}, {53999, 54990, 0, 0}, {54000, 54999, 0, 1},
                      {54000, 55000, 1, 1}, {55000, 55000, 1, 1}, {56000, 56000, 1, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.coarse) + " " + std::to_string(r.precise));
    fake_coarse = r.coarse;
    fake_now = r.precise;
    precise_reads = 0;
    EXPECT_EQ(timers_timer_due(), r.due);
    EXPECT_EQ(precise_reads, r.reads);
    // The same answer as the precise clock's wait.
    EXPECT_EQ(r.due, timers_wait_time() == 0 ? 1 : 0);
  }
  timers_handle_timers();
  EXPECT_EQ(fired.size(), 1u);
  EXPECT_EQ(timers_timer_due(), 0);
}

int due_seen = -1;
int ask_due(AlTimer*) {
  due_seen = timers_timer_due();
  return 0;
}

TEST_F(Timers, DueWithTheTestClockAloneAndNotWhileHandling) {
  // A clock of timers_set_clock is its own coarse clock: due at the expiry.
  timers_add_timer(1, 10, AL_TIMER_ALARM, ask_due);
  timers_add_timer(1, 10, AL_TIMER_ALARM, record);
  fake_now += 9;
  EXPECT_EQ(timers_timer_due(), 0);
  fake_now += 1;
  EXPECT_EQ(timers_timer_due(), 1);
  // Inside a callback the list is being handled: nothing is due.
  timers_handle_timers();
  EXPECT_EQ(due_seen, 0);
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(Timers, RepeatingTimerWithoutIntervalRunsOncePerCall) {
  int32_t id = timers_add_timer(1, 0, AL_TIMER_REPEATING, record);
  timers_handle_timers();
  timers_handle_timers();
  EXPECT_EQ(fired, (std::vector<int32_t>{id}));  // the second call is in the same millisecond
  fake_now += 1;
  timers_handle_timers();
  EXPECT_EQ(fired.size(), 2u);
}

TEST_F(Timers, TraceLinesNameKindIntervalAndProcess) {
  timers_set_trace(1);
  ::testing::internal::CaptureStderr();
  int32_t id = timers_add_timer(42, 5, AL_SIGNAL_ALARM, record);
  fake_now += 5;
  timers_handle_timers();
  std::string err = ::testing::internal::GetCapturedStderr();
  const std::string tail = " (type: Alarm Signal, interval: 5, process 42)\n";
  std::string expected = "Timer " + std::to_string(id) + ": created" + tail + "Timer " + std::to_string(id) +
                         ": expired, handle it" + tail + "Timer " + std::to_string(id) + ": executing callback" + tail +
                         "Timer " + std::to_string(id) + ": killed" + tail;
  EXPECT_EQ(err, expected);
}

// Run timers.

std::string printed;
int print_to_string(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  printed += line;
  return n;
}

int64_t ns_of(const HalClock& c) { return int64_t{c.seconds} * 1000000000 + c.nanoseconds; }

TEST(RunTimers, StopAddsTheIntervalBorrowingAndCarryingSeconds) {
  AlRunTimer t{};
  t.name = "label";
  HalClock before;
  ASSERT_EQ(HAL_getUnrelatedClock(&before), 0);
  // Started just below a second boundary: the stop nearly always borrows.
  t.start = {before.seconds - 1, 999999999};
  t.nanoseconds = 900000000;  // and the sum nearly always carries
  ASSERT_EQ(al_rtimer_stop(&t), 0);
  HalClock after;
  ASSERT_EQ(HAL_getUnrelatedClock(&after), 0);
  const int64_t total = int64_t{t.seconds} * 1000000000 + t.nanoseconds;
  EXPECT_GE(total, 900000000 + ns_of(before) - ns_of(t.start));
  EXPECT_LE(total, 900000000 + ns_of(after) - ns_of(t.start));
  EXPECT_GE(t.nanoseconds, 0);
  EXPECT_LT(t.nanoseconds, 1000000000);
  EXPECT_EQ(t.intervals, 1);
}

TEST(RunTimers, PrintFormsSamplesAndTheListPrintsNewestFirst) {
  printed.clear();
  static AlRunTimer first{}, second{};
  first.name = "forms";
  first.seconds = 1;
  first.nanoseconds = 200000000;
  first.intervals = 3;
  first.events = 2;
  second.name = "labels";
  al_rtimer_add_to_list(&first);
  al_rtimer_add_to_list(&second);
  al_rtimer_print_list(print_to_string);
  // The list is the process's: the timers that other code of this process
  // registered before (the label layer's) come after these two.
  const std::string expected = std::string(65, '-') + "\n" +
                               "                   labels: sample   0: 0.000000000 s (  0 intervals,   0 events)\n"
                               "                    forms: sample   0: 1.200000000 s (  3 intervals,   2 events)\n";
  EXPECT_EQ(printed.substr(0, expected.size()), expected) << printed;
  // Printing counts the sample, clears the counters; the list also resets the time.
  EXPECT_EQ(first.samples, 1);
  EXPECT_EQ(first.intervals, 0);
  EXPECT_EQ(first.events, 0);
  EXPECT_EQ(first.seconds, 0);
  EXPECT_EQ(first.nanoseconds, 0);
}

}  // namespace
