// Application processes and their scheduler: creating a process from an
// object with its arguments, the process table, the run loop that switches
// processes at the end of each time slice until none is left, and the end
// of a process in its two destruction phases.
#pragma once

#include <cstdint>

#include "logic/mir/mir/vm/vm_process.h"

// An entry of a process's argument table (argv$): its number (1 first) and
// its text.
struct ProcArg {
  int16_t number;
  char text[1];  // NUL-terminated, allocated to its length
};

// Mode bits of exec_process.
enum : int {
  PROC_RUNNING = 0x1,     // the new process runs at once; clear: it sleeps until reactivate
  PROC_NO_PROFILE = 0x2,  // never profiled (the profile print program)
};

// Destroy phases (proces_header::destroy_phase).
enum : uint8_t {
  PROC_ALIVE = 0,
  PROC_PHASE1_DONE = 1,
  PROC_ZOMBIE = 2,
  PROC_REMOVABLE = 3,
};

// Signal and wake flags (sig_flags, wake_flags).
enum : uint32_t {
  PROC_SIG_ALARM_WAIT = 0x10,   // waits for its signal alarm
  PROC_SIG_CHILD_WAKE = 0x20,   // wakes at every child end (signal type 5)
  PROC_SIG_CHILD_EVENT = 0x400, // wants child-exit display events
  PROC_WAKE_ALARM = 0x10,       // the signal alarm fired
  PROC_WAKE_CHILD = 0x20,       // a child has ended (ended_child, exit value)
};

// Cleanup run by the first destruction phase for what another module holds
// for the process (streams: close_sio_tbl; table buffers; SQL statements),
// in the order registered; registering a function twice keeps one. 0, or
// -1 when the list (32) is full.
int proc_add_end_hook(void (*hook)(proces_header* proc));

// Sets up the scheduler: the four lists and the process table; from then on
// the loop's slice end is schedule() and a run-time error ends its process.
// Once, before init_process.
int init_schedule();
// 1 between init_schedule and stop_schedule, else 0.
int proc_scheduling();
// Creates the init process (the virtual machine's own: session code
// "init", object "INIT") and makes it current; never scheduled. Null when
// memory runs out. The flag is accepted for the dictionary option table.
proces_header* init_process(int no_dictionary);
// The init process (null before init_process).
proces_header* proc_init_process();
// Ends every process, the init process, the lists and the table (program
// stop, tests). init_schedule may follow again.
void stop_schedule();

// A new process id (never reused within a run).
int32_t alloc_pid();

// Starts the object or session `name` as a child of the current process:
// the record, or null when it cannot start (the creation is undone).
// exec_process_ext's quiet flag suppresses the loader's messages.
// A process is profiled when its object was compiled with the PROFILE
// option or the setting profile_all (environment PROFILE_ALL) is non-zero.
proces_header* exec_process(const char* name, int mode);
proces_header* exec_process_ext(const char* name, int mode, int quiet);
// Builds the process's argument table from a null-terminated vector of
// texts (entries 1, 2, ...), allocated from `pool` (0: the process's pool);
// the count. An empty vector leaves no table.
int gen_arg_tbl_ptr(int32_t pool, proces_header* proc, const char* const* argv);
// Stores an argument entry in slot `slot` of an argument table; 0 or -1.
int mul_set_arg(proces_header* proc, int32_t pool, ProcArg** table, int slot, int number, const char* text);

// The process table (every process but the init process).
proces_header* get_process(int32_t pid);
// The record when it exists and is in that state (PS_*), else null.
proces_header* search_process(int state, int32_t pid);
proces_header* find_first_process();
proces_header* find_next_process(proces_header* proc);
int32_t get_pgrp(proces_header* proc);
// The first process of the running list, then of the blocking list, whose
// group is `pgrp` or whose debugger's windows have it; with
// `debugger_only`, only a process that has a debugger record. Null when
// none (key bindings act on it).
proces_header* find_active_process_by_group(int32_t pgrp, int debugger_only);
// Calls fn for every process of the running, then sleeping, then blocking
// list (it may move the process).
void loop_proc_list(void (*fn)(proces_header* proc, void* data), void* data);

// Runs the processes: each gets its time slice in turn, waiting for input
// or timers when none can run, until no process is left (the init process
// is then current again). 0; -1 when init_process has not run.
int proc_run();
// Picks the next process at the end of a slice (the loop calls it while the
// scheduler is set up): 0 to go on with the registers in cpu, 1 when the
// loop must return.
int schedule();

// State transitions (they trace and report illegal ones).
void make_running(proces_header* proc);
void make_blocking(proces_header* proc);
void make_sleeping(proces_header* proc);
void activate_blocking_list(int32_t pgrp);
void activate_blocking_process(int32_t pid);

// Ending a process: the exit messages, the first destruction phase, the
// parent's wake-up; the record is freed at the next schedule.
// Response timing (-dbgltstime): when p is the process being timed, its
// timer stops and the run timers are printed (its first wait for an event,
// the return of a zoom.to$ it made, or its end). Nothing for any other
// process.
void proc_response_timing_end(const proces_header* p);
void terminate_process(proces_header* proc);
void terminate_process_id(int32_t pid);
void terminate_process_group_id(int32_t pgrp);
void terminate_thru_profiler(proces_header* proc);
// Ends the current process unless it is the init process.
void exit_proces();
// Both destruction phases for every process in the table (program stop).
void clean_proces_tbl();

// The exit value: get ("" when none), set (a copy, at most 1024
// characters; null clears), free (0 when there was none, else 1).
const char* get_exit_val(proces_header* proc);
void set_exit_val(proces_header* proc, const char* text);
int free_exit_val(proces_header* proc);

// Ends the current slice early (a waiting built-in) and puts the current
// process to sleep with the cpu flags given (REPEAT, REENTERED, ...).
void proc_sleep_current(uint32_t run_flags);

// Process information dumps for the log: every process of the running,
// sleeping and blocking lists (and the screen dump, when there is a
// screen), and the information block of one process (null: the current).
void log_all_processes();
// The screen dump of log_all_processes (the display link's; null: none).
void proc_set_screen_dump(void (*dump)());
void log_proces(proces_header* proc);

// Tests only: `observer` sees every process the scheduler switches to (null:
// none).
void proc_observe_switches_for_test(void (*observer)(proces_header* to));

// "Init", "Run", "Block", "Sleep", "Term" ("?" for another value).
const char* proc_state_name(int state);

// CPU boost around a database action.
void add_bonus_ticks();
void del_bonus_ticks();

// The accounting setting (TIME.HIS lines): -1 follows the user's setting
// (the user file's "history"), 0 off, 1 on.
void proc_set_accounting(int mode);
