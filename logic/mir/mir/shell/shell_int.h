// Private to the shell: what it gives the display link, and the seam to the
// process layer (init process, first process, process list, process end).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/mir/shell/shell_opcmd.h"

// A printf text of a variable argument list (at most 2 KB).
std::string shell_vtext(const char* format, va_list args);

// ---- Why the program ends ------------------------------------------------------
// The exit status of each kind of end (signal N gives 128 + N).
enum : int {
  SHELL_EXIT_NORMAL = 0,      // the processes ended, none by a run-time error
  SHELL_EXIT_START = 1,       // start-up refused (options, user, roles, shared memory, logon)
  SHELL_EXIT_DISPLAY = 2,     // display connection failed, broke or timed out
  SHELL_EXIT_RUN_ERROR = 3,   // a run-time error ended a process, or a fatal machine error
  SHELL_EXIT_NO_OBJECT = 4,   // the first process's object cannot be found or loaded
  SHELL_EXIT_DATABASE = 5,    // the database driver died or lost its database
  SHELL_EXIT_SIGNAL = 128,    // plus the signal's number
};
// Keeps the caller's standard error before it goes to the log file.
void shell_keep_caller_stderr();
// Records why the program ends (a printf text, its first line kept): a
// run-time error only while nothing else was recorded; any other reason
// replaces a run-time error, never another reason.
void shell_fail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// MirHooks::failed: the machine's failures into the record above.
void shell_failed_hook(int kind, const char* text);
// The status recorded (SHELL_EXIT_NORMAL when nothing failed).
int shell_exit_status();
// Writes "ntkshell: <reason>" (and the log file's name while it holds
// something) on the caller's standard error, once; nothing after a normal
// end.
void shell_tell_caller();

// ---- Display connection -----------------------------------------------------
// The display link's fatal-error handler: logs the text and stops.
void shell_fatal_display_error(const char* text);
// User messages (ds_send_message) are the display link's.

// ---- The process layer --------------------------------------------------------
// Registers the built-ins of the modules above the built-in folder (the
// run-time switches, the permissions, the process built-ins).
void shell_register_builtins();
// The machine's one hook record (display, XML log, permissions, profiler,
// the program's stop) and the process end hooks of the modules above the
// core; installed once, before the signal handlers. A refused record stops
// the program.
void shell_install_hooks(void (*stop)(int code));
struct MirSessionRecord;
struct proces_header;
// What a process takes from the session record check_perm read: its object
// name, main table, status flags, form table, and the record kept for the
// session questions.
void shell_session_from_record(proces_header* proc, const MirSessionRecord& record);
// The form table of a session's process from its session record's form
// list (the zoom digit presets each form's position index, the flag digit
// its map flag); an empty list leaves the process without one.
void shell_forms_from_record(proces_header* proc, const MirSessionRecord& record);
// The scheduler and the init process (install: no shared memory); 0 or -1.
int shell_init_process(int install);
// Starts the first application process: the object named by the first
// program argument (the rest are its arguments), or the start object, or
// the sleeping object of a server without user interface. 0, or -1 after
// "Cannot execute process %s\n".
int shell_start_first(const std::string& start_object, bool workflow, int argc, char** argv);
// Runs the processes until none is left (then start-up stops the machine).
int shell_run();
// The first process's id (the special-server record keeps it).
void shell_first_process_started(int32_t pid);
// The first process leaves the init process's group and leads a group of
// its own (whose events the display server addresses to its id).
void shell_lead_own_group(int32_t pid);
// Ends every process (stop).
void shell_end_processes();
// The process information of the emergency end.
void shell_log_emergency();
// The current process's session name ("" without one).
const char* shell_session_name();
// What the operator commands ask of the process layer: the process list
// rows, the end of one process (0, or -1 when there is no such process) or
// of all.
void shell_process_list(ShmPrintFn out, void* context);
int shell_kill_process(int32_t pid);
void shell_kill_all();
// What they ask of the program: the keep-log setting read again, the log
// file's name ("" when none).
void shell_reread_keeplog();
const char* shell_logfile_name();
