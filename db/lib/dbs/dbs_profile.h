// Timing of DBMS calls: a stack of ten clock samples, request profiling
// (one line per row action whose time reaches a threshold) and statistics
// (counts and times of cursor operations, row, table and transaction
// actions and sessions, reported to a file at an interval and at detach).
#pragma once

#include <cstdint>

struct DbsCursor;

// Timer stack. dbs_timer_on returns the timer's index through the argument
// (10 when ten already run: nothing is measured, and dbs_timer_off ignores
// that index).
inline constexpr int DBS_TIMERS = 10;
void dbs_timer_on(int* index);
void dbs_timer_off(int index);
int dbs_timer_depth();
void dbs_timer_reset();
int32_t dbs_timer_elapsed(int index);  // microseconds
// The timer of one DBMS call: a place on the stack as dbs_timer_on gives,
// its clock sampled only while profiling or statistics are configured (the
// only readers of a call's time), so that a call costs no clock reads when
// nothing measures.
void dbs_call_timer_on(int* index);
void dbs_call_timer_off(int index);
// Tests: the clock the timers read (null: the system clock).
struct HalClock;
void dbs_timer_set_clock(int (*clock)(HalClock*));

// Request profiling, configured by the layer's profile resource (threshold
// in seconds; below 0 off) and its "<name>_name" resource (the log).
int dbs_profile_open();
void dbs_profile_close();
void dbs_profile_start(DbsCursor* cursor, int action);
void dbs_profile_value(int kind, int timer);  // kind 1, 2, 4, 8, 16 or 32
void dbs_profile_stop();
void dbs_profile_report(int timer, const char* sql, const char* name);

// Statistics, configured by the layer's statistics resource (interval in
// seconds; below 0 off) and its "<name>_name" resource (the report file).
int dbs_stat_open();
void dbs_stat_close();
void dbs_stat_start(int action);
void dbs_stat_end();
void dbs_stat_event(int event, int timer);
// One DBMS call measured by the framework's wrappers: dbs_measure_begin
// opens a statistics operation for the action (and, for a row action with
// `row` set, a profiled row action) and starts a timer; dbs_measure_end
// stops it, counts it as the statistics event (0: none) and closes both.
// Nothing is measured, at the cost of two tests, while both are off.
int dbs_measure_begin(DbsCursor* cursor, int action, bool row);
void dbs_measure_end(int timer, int event, bool row);

// The statistics word (tests); 0 when statistics are off.
int32_t dbs_stat_word(int word);
