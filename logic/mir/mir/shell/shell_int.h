// Private to the shell: the display connection as far as start-up needs it
// (the null device of a server without user interface), and the seam to the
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
// Opens the connection of a kind: 5 the null device (no user interface);
// the connections to a user interface (0 through the connection arguments,
// 1 and 2 through debug files) are not built here and fail. 1, or 0 after a
// log record.
int ds_connect_server(int argc, char** argv, int kind, int mode);
void ds_close_server();
// Acknowledgements of start-up: a refusal is logged and sent as a negative
// one; the display server's answer is read.
void ds_send_ack(const char* text);
void ds_send_nack(const char* text);
void ds_read_ack();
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
