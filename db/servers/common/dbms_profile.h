// Request profiling of the statements a DBMS layer runs: the time of one
// DBMS call (a prepare, an execute, a fetch) goes with the statement's text
// to the framework's profile log when it reaches the profiling threshold.
// The clock is read only while a request is being profiled, the one time
// anything reads it.
#pragma once

// Starts the timer of one call: its index, or -1 when no request is being
// profiled (nothing is measured).
int dbms_profile_begin();
// Stops the timer of dbms_profile_begin and reports the call as `name`
// ("parse", "multi_exec", ...) with its statement; nothing for -1.
void dbms_profile_end(int timer, const char* sql, const char* name);
