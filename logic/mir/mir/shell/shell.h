// The program ntkshell: one operating-system process as one virtual-machine
// session. Start-up in a fixed order (root, process-set name, options,
// resources, log file, display connection, user, roles, shared memory,
// dictionary, signals, the init process, database logon, the first
// application process), then the instruction loop until `stop`.
#pragma once

#include <cstdint>

// startup_flags bits.
enum : uint32_t {
  SF_KA = 0x01,
  SF_KX = 0x02,
  SF_MDEBUG = 0x04,
  SF_KEEPLOG = 0x08,
  SF_APPENDLOG = 0x10,
  SF_NOLOG = 0x20,
  SF_LOGTIME = 0x80,
};
extern uint32_t startup_flags;

// The whole program (main calls it).
int kshell_main(int argc, char** argv);

// The orderly end: a signal number (SIGINT, SIGTERM, ...) or -1. Closes
// everything, removes an empty log file unless it is kept, and exits with
// the status of why the program ends: 0 when its processes ended and none
// by a run-time error, 128 + N after signal N, else the code of the failure
// recorded (shell_int.h), whose reason goes to the caller's standard error.
[[noreturn]] void stop(int signal);
// The emergency end (an emergency handler: runs once).
void exit_kshell(int argument);

// The log file: its name ("" before start-up names it), and keeping it at
// the end whatever its size.
const char* get_logfile();
void set_keeplog(int on);
int keeplog();

// The built-in "toggle.cpu": run-time switches (loop, traces, log, operator
// commands of the machine to itself). Returns 5.
int toggle_cpu(int argc);
// Display-link switches kept until the display link is built: the dump of
// outgoing display messages, and the echo of diagnostic lines.
int ds_message_dump();
int diag_echo_to_ds();

// Whether the machine runs with a user interface (a display connection).
extern int has_ui;
// The display-server type of the connection (5: none, the null device).
extern int ds_server_type;
