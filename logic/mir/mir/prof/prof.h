// The application profiler: per-call accounting of user, system and real
// time, memory and ticks for every 4GL function, built-in and special wait
// of a profiled process, the 200 manual timers of the times.* built-ins,
// the exit built-in that writes the HTML profile report, and set.profprint.
#pragma once

#include <cstdint>
#include <string>

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_process.h"

// Fills the profiler's members of the machine's hook record (the loop's and
// the scheduler's hooks) and registers the end-of-process hook that frees a
// process's profile. Once, before processes run; prof_register_builtins
// adds the built-ins (exit, times.*, set.profprint) to the loop's registry.
void prof_install(MirHooks* hooks);
void prof_register_builtins();

// Hooks of the built-ins that measure themselves: the running built-in of
// the current object becomes the current node; at the end the label (its
// first 8 characters choose the arc) is formatted from the format. SQL
// built-ins start it with the query id ("%8d"); transactions pass
// "commit  " or "abort   ".
void sys_b_auto_on();
void sys_b_auto_off(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Special waits: index 0 the wait for user-interface events, 1 a database
// flush (2..4 unused). The arc label is text (8 characters) then text2;
// name is kept as the node's object name on first use. sys_s_auto_on is
// true when it started the wait now (false when it was running already or
// the process is not profiled).
bool sys_s_auto_on(int index);
void sys_s_auto_off(int index, const char* name, const char* text, const char* text2);

// Closes the process's profile (ends every call still active, sorts the
// nodes, stores the totals) and stops its running timers. 0, or -1 when it
// has no profile.
int prof_close(proces_header* proc);
// Writes the closed profile as HTML; 0, -1 when there is no closed profile
// or writing failed, -2 when the file cannot be opened: the run-time error
// "Cannot open file '%s' for profile\n" is raised, which may end the
// process and free its profile, so the caller touches neither again.
int prof_write_report(proces_header* proc, const char* path);
// The report path of the process: "<dir>/profile.<os pid>.<object>.<pid>.html".
std::string prof_report_path(proces_header* proc);

// The built-ins of the family.
extern const ExecBuiltinTable prof_builtins;
