// Timers: the pending-timer list behind IpcWait's time-outs (display-server
// and session time-outs, the event and signal timers of application
// processes) and the profiling run timers.
#include "general/lib/al_1/env/al_timer.h"

#include <cstdio>
#include <ctime>

#include "general/lib/al_1/mem/al_alloc.h"

namespace {

struct TimerList {
  AlTimer* first;   // earliest expiry first
  int64_t base_ms;  // clock reading when the list was created
  bool handling;    // set while expired timers are being handled
};

TimerList* timer_list = nullptr;
int32_t timer_counter = 10;  // the first timer gets 11
bool trace = false;
int64_t (*clock_hook)() = nullptr;
int64_t (*coarse_hook)() = nullptr;
AlRunTimer* run_timers = nullptr;

// Milliseconds of the monotonic clock: never goes back with the wall clock.
int64_t clock_ms() {
  if (clock_hook) return clock_hook();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t now_ms() { return clock_ms() - timer_list->base_ms; }

// The same clock as of the kernel's last tick: never ahead of clock_ms() and
// behind it by about one tick (4 ms at 250 Hz), but read in a few
// nanoseconds where the precise clock may take a hundred. A clock given by
// timers_set_clock is its own coarse clock unless one is given too.
int64_t coarse_ms() {
  if (coarse_hook) return coarse_hook();
  if (clock_hook) return clock_hook();
#ifdef CLOCK_MONOTONIC_COARSE
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#else
  return clock_ms();
#endif
}

// How far the coarse clock is taken to lag at most: far more than a tick, so
// that a timer is never found due later than by the precise clock.
constexpr int64_t kCoarseLagMs = 1000;

const char* kind_text(int32_t kind) {
  switch (kind) {
    case AL_TIMER_REPEATING: return "Repeating Timer";
    case AL_TIMER_ALARM: return "Alarm Timer";
    case AL_SIGNAL_REPEATING: return "Repeating Signal";
    case AL_SIGNAL_ALARM: return "Alarm Signal";
    default: return "Unknown";
  }
}

void trace_timer(const char* what, const AlTimer* t) {
  if (trace)
    std::fprintf(stderr, "Timer %d: %s (type: %s, interval: %d, process %d)\n", t->id, what, kind_text(t->kind),
                 t->interval, t->process);
}

// Links the timer behind every timer of the same or an earlier expiry.
void link_in_order(AlTimer* t) {
  AlTimer** link = &timer_list->first;
  while (*link && (*link)->expiry <= t->expiry) link = &(*link)->next;
  t->next = *link;
  *link = t;
}

AlTimer* unlink_timer(int32_t id) {
  for (AlTimer** link = &timer_list->first; *link; link = &(*link)->next) {
    if ((*link)->id == id) {
      AlTimer* t = *link;
      *link = t->next;
      t->next = nullptr;
      return t;
    }
  }
  return nullptr;
}

AlTimer* find_timer(int32_t id) {
  for (AlTimer* t = timer_list->first; t; t = t->next)
    if (t->id == id) return t;
  return nullptr;
}

void kill_matching(bool (*match)(const AlTimer*, int32_t), int32_t process) {
  if (!timer_list) return;
  AlTimer** link = &timer_list->first;
  while (*link) {
    AlTimer* t = *link;
    if (match(t, process)) {
      *link = t->next;
      trace_timer("killed", t);
      al_free(t);
    } else {
      link = &t->next;
    }
  }
}

}  // namespace

void timers_set_trace(int on) { trace = on != 0; }
void timers_set_clock(int64_t (*now)()) { clock_hook = now; }
void timers_set_coarse_clock(int64_t (*now)()) { coarse_hook = now; }

void timers_create() {
  if (timer_list) return;
  timer_list = static_cast<TimerList*>(al_malloc(sizeof(TimerList)));
  if (!timer_list) return;
  timer_list->first = nullptr;
  timer_list->handling = false;
  timer_list->base_ms = clock_ms();
}

void timers_destroy() {
  if (!timer_list) return;
  while (AlTimer* t = timer_list->first) {
    timer_list->first = t->next;
    al_free(t);
  }
  al_free(timer_list);
  timer_list = nullptr;
}

int32_t timers_add_timer(int32_t process, int32_t interval, int32_t kind, AlTimerCallback callback) {
  timers_create();
  if (!timer_list) return -1;
  auto* t = static_cast<AlTimer*>(al_malloc(sizeof(AlTimer)));
  if (!t) return -1;
  t->process = process;
  t->id = ++timer_counter;
  t->interval = interval;
  t->expiry = now_ms() + interval;
  t->kind = kind;
  t->callback = callback;
  link_in_order(t);
  trace_timer("created", t);
  return t->id;
}

void timers_kill_timer(int32_t id) {
  if (!timer_list) return;
  if (AlTimer* t = unlink_timer(id)) {
    trace_timer("killed", t);
    al_free(t);
  }
}

void timers_kill_timers_process(int32_t process) {
  kill_matching([](const AlTimer* t, int32_t p) { return t->process == p; }, process);
}

int timers_kill_signal_timers_process(int32_t process) {
  kill_matching(
      [](const AlTimer* t, int32_t p) {
        return t->process == p && (t->kind == AL_SIGNAL_REPEATING || t->kind == AL_SIGNAL_ALARM);
      },
      process);
  return 0;
}

void timers_handle_timers() {
  if (!timer_list || timer_list->handling) return;
  TimerList* const list = timer_list;
  list->handling = true;
  const int64_t now = now_ms();  // taken once: a late repeating timer catches up here
  while (list->first && list->first->expiry <= now) {
    AlTimer* t = timer_list->first;
    const int32_t id = t->id;
    trace_timer("expired, handle it", t);
    if (t->callback) {
      trace_timer("executing callback", t);
      t->callback(t);
      // The callback may have killed this timer or destroyed the list.
      if (timer_list != list) return;
      t = find_timer(id);
      if (!t) continue;
    }
    if (t->kind == AL_TIMER_REPEATING || t->kind == AL_SIGNAL_REPEATING) {
      unlink_timer(id);
      // An interval below 1 would keep the timer due for ever: such a timer
      // runs once per call.
      t->expiry = t->interval > 0 ? t->expiry + t->interval : now + 1;
      link_in_order(t);
    } else {
      timers_kill_timer(id);
    }
  }
  list->handling = false;
}

int timers_any_timer_set() { return timer_list && !timer_list->handling && timer_list->first ? 1 : 0; }

int64_t timers_alarm_time() { return timer_list && timer_list->first ? timer_list->first->expiry : 0; }

int64_t timers_current_time() { return timer_list ? now_ms() : 0; }

int timers_timer_due() {
  if (!timer_list || timer_list->handling || !timer_list->first) return 0;
  const int64_t expiry = timer_list->first->expiry;
  // Not yet by the coarse clock, even were it a whole lag behind: the
  // precise clock is not read.
  if (coarse_ms() - timer_list->base_ms + kCoarseLagMs < expiry) return 0;
  return now_ms() >= expiry ? 1 : 0;
}

int64_t timers_wait_time() {
  if (!timer_list || !timer_list->first) return 0;
  int64_t wait = timer_list->first->expiry - now_ms();
  return wait > 0 ? wait : 0;
}

// Run timers.

void al_rtimer_add_to_list(AlRunTimer* timer) {
  timer->next = run_timers;
  run_timers = timer;
}

int al_rtimer_stop(AlRunTimer* timer) {
  HalClock now;
  int r = HAL_getUnrelatedClock(&now);
  if (r != 0) return r;
  int32_t seconds = now.seconds - timer->start.seconds;
  int32_t nanoseconds = now.nanoseconds - timer->start.nanoseconds;
  if (nanoseconds < 0) {
    nanoseconds += 1000000000;
    --seconds;
  }
  timer->seconds += seconds;
  timer->nanoseconds += nanoseconds;
  if (timer->nanoseconds >= 1000000000) {
    timer->nanoseconds -= 1000000000;
    ++timer->seconds;
  }
  ++timer->intervals;
  return 0;
}

void al_rtimer_print(AlRunTimer* timer, AlPrintFunction print) {
  print("%25s: sample %3d: %d.%09d s (%3d intervals, %3d events)\n", timer->name, timer->samples, timer->seconds,
        timer->nanoseconds, timer->intervals, timer->events);
  ++timer->samples;
  timer->intervals = 0;
  timer->events = 0;
}

void al_rtimer_reset(AlRunTimer* timer) {
  timer->seconds = 0;
  timer->nanoseconds = 0;
}

void al_rtimer_print_list(AlPrintFunction print) {
  print("-----------------------------------------------------------------\n");
  for (AlRunTimer* t = run_timers; t; t = t->next) {
    al_rtimer_print(t, print);
    al_rtimer_reset(t);
  }
}
