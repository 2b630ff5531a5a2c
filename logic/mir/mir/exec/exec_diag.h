// Diagnostic output of the virtual machine: one line format for every
// trace and debugging line on standard error (which is the program's log
// file), the built-in "kvs.mesg$", the fatal-error exit kvs_error, and the
// signal handlers (SIGINT, SIGTERM, and SIGFPE, which returns to the loop).
//
// Line: "%s:%07d:%s%s:%s:(%05d):%s"
//   kind letter     B kvs_mesg/_ctx, S kvs_mesg_3gl, A kvs_mesg_rpl,
//                   M kvs_m_help, X kvs_mesg_xml, J the Java bridge
//   line number     of the program, from 0
//   time stamp      "%04d-%02d-%02d[%02d:%02d:%02d.%03d]:" with -logtime
//   tag             -logtag, else empty
//   OS process id   "%05d" when the tag is not empty, else empty
//   process id      the current application process (-1 without one)
//   text
#pragma once

#include <cstdint>

// Writes one line (kind "J" neither locks stderr nor echoes).
void kvs_mesg_to_stderr(const char* kind, const char* tag, const char* text);
int kvs_mesg(const char* format, ...) __attribute__((format(printf, 1, 2)));
int kvs_mesg_ctx(void* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
int kvs_mesg_rpl(void* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
int kvs_mesg_xml(void* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
void kvs_m_help(const char* text);
// The built-in "kvs.mesg$": its text as an "S" line; "tracelevel N",
// "symdebug N" and "kill N" in it change the trace level, DEBUG_LEVEL bit
// 0x200000, or raise signal N. Returns 5.
int kvs_mesg_3gl(int argc);

// Settings of the line: the tag (-logtag), time stamps (-logtime), the echo
// of each line to the display server as a message of kind 1 (through the
// given function; null: no echo), and lock callbacks around every line.
void kvs_set_tagname(const char* tag);
void kvs_set_logtime(int on);
void kvs_set_ds_echo(void (*echo)(const char* text));
void kvs_mesg_set_lock_unlock(void (*lock)(), void (*unlock)());
// The next line number (tests).
int32_t kvs_line_number();

// Fatal error of the program: logged as "kvs_error %s", shown as an error
// message, every process is logged, then the program stops
// (MirHooks::stop) with -1.
void kvs_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "delay ready\n" on standard error: the place to stop a debugger at
// after the start-up delay (-delay).
void delay_ready();

// SIGINT and SIGTERM to the program's stop (MirHooks::stop), SIGFPE to
// on_sigfpe; and back to ignored.
void set_signalhandlers();
void unset_signalhandlers();
// The floating-point signal: a run-time error of the current process and a
// return to the start of the running loop; without a process (or outside
// the loop) the program stops.
void on_sigfpe(int signal);
