// Request profiling and statistics of a DBMS layer's calls on the
// framework's timer stack.
#include "db/servers/common/dbms_profile.h"

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_profile.h"

int dbms_profile_begin() {
  if (!dbs_server || !dbs_server->profiling_active) return -1;
  int timer = DBS_TIMERS;
  dbs_timer_on(&timer);
  return timer;
}

void dbms_profile_end(int timer, const char* sql, const char* name) {
  // A call that began while profiling was off carries -1 and stays unreported, even if profiling
  // is on by now.
  if (timer < 0) return;
  dbs_timer_off(timer);
  dbs_profile_report(timer, sql, name);
}

// Independent of dbms_profile_begin: with both switches on, one call holds two timers.
int dbms_stat_begin() {
  if (!dbs_server || !dbs_server->statistics_active) return -1;
  int timer = DBS_TIMERS;
  dbs_timer_on(&timer);
  return timer;
}

void dbms_stat_end(int timer, int event) {
  if (timer < 0) return;
  dbs_timer_off(timer);
  dbs_stat_event(event, timer);
}
