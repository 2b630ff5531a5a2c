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

// ---- Display connection -----------------------------------------------------
// The display link's fatal-error handler: logs the text and stops.
void shell_fatal_display_error(const char* text);
// What the link calls of the shell (messages for processes, the stop when
// the display server hangs up).
void shell_install_link();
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
// The form table of a session's process from its session record's form
// list (the zoom digit presets each form's position index, the flag digit
// its map flag); an empty list leaves the process without one.
struct MirSessionRecord;
struct proces_header;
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
