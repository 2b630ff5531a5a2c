// Timers: the program's list of pending timers, which IpcWait consults to
// bound its wait and to run what has expired, and the run timers that
// accumulate the time spent in a piece of code when profiling.
#pragma once

#include <cstdint>

#include "general/lib/hal/hal.h"

struct AlTimer;

// Called with the expired timer; may add or kill timers (its own included).
// The result is not used.
using AlTimerCallback = int (*)(AlTimer* timer);

// Timer kinds.
enum : int32_t {
  AL_TIMER_REPEATING = 1,   // "Repeating Timer"
  AL_TIMER_ALARM = 2,       // "Alarm Timer"
  AL_SIGNAL_REPEATING = 3,  // "Repeating Signal"
  AL_SIGNAL_ALARM = 4,      // "Alarm Signal"
};

// One pending timer. Times are milliseconds on the monotonic clock since the
// list was created, held in 64 bits so that a program may run for years
// without the expiry wrapping.
struct AlTimer {
  int32_t process;           // the application process that owns the timer
  int32_t id;                // program-wide counter from 11 on
  int32_t interval;          // milliseconds
  int64_t expiry;            // milliseconds since the list was created
  int32_t kind;              // AL_TIMER_* / AL_SIGNAL_*
  AlTimerCallback callback;  // may be null
  AlTimer* next;             // list order: earliest expiry first
};

// The timer list. All calls come from the main thread.
void timers_create();
void timers_destroy();
// Expiry = now + interval; returns the new timer's id (-1 when no memory).
int32_t timers_add_timer(int32_t process, int32_t interval, int32_t kind, AlTimerCallback callback);
void timers_kill_timer(int32_t id);
void timers_kill_timers_process(int32_t process);
int timers_kill_signal_timers_process(int32_t process);
void timers_handle_timers();
int timers_any_timer_set();
int64_t timers_alarm_time();
int64_t timers_current_time();
int64_t timers_wait_time();
// Whether a timer is set (and none being handled) and the earliest has
// expired: timers_any_timer_set() && timers_wait_time() == 0, for callers
// that ask often (the instruction loop's slice end). It reads the precise
// clock only when the earliest expiry lies within a second of the coarse
// clock (the time of the kernel's last tick).
int timers_timer_due();

// Trace of creation, expiry and removal on standard error (bit 0x80 of the
// virtual machine's run-time debug word; the machine sets it here).
void timers_set_trace(int on);
// Replaces the clock that gives "now" in milliseconds (tests); null
// restores the monotonic clock.
void timers_set_clock(int64_t (*now_ms)());
// Replaces the coarse clock timers_timer_due reads first (tests); null
// restores it (the clock of timers_set_clock when one is set).
void timers_set_coarse_clock(int64_t (*now_ms)());

// Run timers: named stopwatches owned by their users.
struct AlRunTimer {
  const char* name;
  HalClock start;       // HAL_getUnrelatedClock at the start of an interval
  int32_t seconds;      // accumulated
  int32_t nanoseconds;  // accumulated, always below 1,000,000,000
  int32_t intervals;
  int32_t events;  // kept by the user
  int32_t samples;
  AlRunTimer* next;  // registered run timers, newest first
};

using AlPrintFunction = int (*)(const char* format, ...);

void al_rtimer_add_to_list(AlRunTimer* timer);
int al_rtimer_stop(AlRunTimer* timer);
void al_rtimer_print(AlRunTimer* timer, AlPrintFunction print);
void al_rtimer_reset(AlRunTimer* timer);
void al_rtimer_print_list(AlPrintFunction print);
