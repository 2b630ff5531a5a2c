// The times of a DBMS layer's calls in the framework's request profiling
// and statistics. Request profiling: the time of one DBMS call (a prepare,
// an execute, a fetch) goes with the statement's text to the profile log
// when it reaches the profiling threshold. Statistics: each call of the
// DBMS interface counts as its event with its time. The clock is read only
// while a request is being profiled or statistics are being taken, the
// only times anything reads it.
#pragma once

// Starts the timer of one call: its index, or -1 when no request is being
// profiled (nothing is measured).
int dbms_profile_begin();
// Stops the timer of dbms_profile_begin and reports the call as `name`
// ("parse", "multi_exec", ...) with its statement; nothing for -1.
void dbms_profile_end(int timer, const char* sql, const char* name);

// Starts the timer of one call of the DBMS interface for the statistics:
// its index, or -1 when no statistics are being taken.
int dbms_stat_begin();
// Stops the timer of dbms_stat_begin and counts the call as the
// framework's statistics event `event` (1 statement allocated, 2 prepare,
// ...) with its time; nothing for -1.
void dbms_stat_end(int timer, int event);

// One call of the DBMS interface counted as statistics event `event`, timed
// from here to the end of the scope.
class DbmsStatCall {
 public:
  explicit DbmsStatCall(int event) : timer_(dbms_stat_begin()), event_(event) {}
  ~DbmsStatCall() { dbms_stat_end(timer_, event_); }
  DbmsStatCall(const DbmsStatCall&) = delete;
  DbmsStatCall& operator=(const DbmsStatCall&) = delete;

 private:
  int timer_;
  int event_;
};
