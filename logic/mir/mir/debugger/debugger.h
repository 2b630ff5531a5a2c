// The debugger of application processes without its screens: its members
// of the machine's hook record (the line hook that decides at each source
// line whether a process stops, the hand-over of a process, the name lookup
// of debugger expressions, the resolution of pending entries after an
// object load), line breakpoints, stop-in, stop-if and trace entries, the
// run state, and the lookups of line instructions.
//
// A process is debugged once it has a debugger record: made by a stop
// request (MirHooks::to_debugger: the "debug" key, a signal, a run-time
// error handed over) or, under the debugging loop (DEBUG_LEVEL DBG_CPU), at
// its first line. The line hook returns at once for every other process.
// Where the process stops, the command interpreter takes over
// (dbg_set_interpreter); the messages go to the output (dbg_set_output).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/vm/vm_hooks.h"

struct DbgRecord;

// Fills the debugger's members of the record (to_debugger, line,
// debug_symbol, object_loaded) and registers clear_debug as a process end
// hook; start-up calls it before installing the record.
void dbg_install(MirHooks* hooks);
// The resource disable_debugger (and -nodebug): no record is made and the
// line hook does nothing.
void dbg_set_disabled(int disabled);

// The command interpreter, called where a process stops with its line and
// source file; it sets the run state before it returns. Without one no
// process is handed over (to_debugger answers 0) and a stop goes on at once.
using DbgInterpreter = void (*)(proces_header* proc, int32_t line, const char* source);
void dbg_set_interpreter(DbgInterpreter interpreter);
// Where the numbered messages go ("\n\r " and the message); default: the
// diagnostic lines (kvs_mesg) without the leading "\n\r " and bells.
using DbgOutput = void (*)(const char* text);
void dbg_set_output(DbgOutput output);

// Starts an application program with one argument as a child of the
// current process ("oxqstpdbgspool" on an output file, "oxqstpdebughelp",
// "oxqstpxmlshow"): 0, or -1 when it cannot start. By default through
// exec_process; tests put a recorder in its place (null: the default).
using DbgStartProgram = int (*)(const char* name, const char* argument);
void dbg_set_program_starter(DbgStartProgram start);
int dbg_start_program(const char* name, const char* argument);

// Ends the process ("q", the debugger's window closed): through the
// profiler when the process is profiled, else at once. Tests put a
// recorder in its place (null: the default).
using DbgEndProcess = void (*)(proces_header* proc);
void dbg_set_process_ender(DbgEndProcess end);
void dbg_end_process(proces_header* proc);

// The message of that number with the text and the number filled in, in the
// order the message names them ("\aMessage not found" for an unknown one).
std::string dbg_message_text(int code, const char* text, long number);

// The process's record, or null; the record made for it (null when the
// debugger is disabled).
DbgRecord* dbg_record(proces_header* proc);
DbgRecord* init_debug(proces_header* proc);
// Ends the record of a process (its end hook); the user's settings file is
// written when the settings or the history changed.
void clear_debug(proces_header* proc);
// The record's settings and command history (the interpreter's commands
// change them).
struct DbgSettings;
DbgSettings* dbg_settings(DbgRecord* d);
std::vector<std::string>* dbg_history(DbgRecord* d);

// The path of a source file: the first that opens of the candidates of
// "F_SRC:<name>", the name itself and the name in the temporary
// directory; else the name.
std::string explode_sourcename(const std::string& name);

// The two texts the built-in ptrace stored for the process ("" without a
// record or before any).
void dbg_ptrace_texts(proces_header* proc, std::string* first, std::string* second);

// Clears the run count and the step-over marker: the process stops at its
// next line.
void control_to_debugger(proces_header* proc);

// The run state as the interpreter's commands set it (tests use it until
// the interpreter lands): steps of `count` lines into calls, over calls
// (count lines at this depth), continue until the count-th breakpoint hit,
// or until the current function has returned. -1 without a record.
enum class DbgRun { step, step_over, cont, ret };
int dbg_set_run_for_test(proces_header* proc, DbgRun how, int count);
// Whether the process would stop at this line of its current source (the
// run state moves on as at a line).
int is_interpreter_active(DbgRecord* d, int32_t line);

// ---- Line breakpoints (by source file name)
// The "b" command: sets the breakpoint at the line of a loaded source
// (message 11; 10 beyond its lines, 8 without code there, 14 when set), or,
// for a file not loaded, keeps it unresolved (message 47): when the file's
// object runs, it is set, or reported as "pending break" (message 8). 0 set
// or kept, -1 refused.
int dbg_toggle_break(proces_header* proc, const char* file, int32_t line);
int put_bp(proces_header* proc, const char* file, int32_t line);
int del_bp(proces_header* proc, const char* file, int32_t line);
// 1 set, 0 not, -1 beyond the last line or no such source.
int is_bp_set(proces_header* proc, const char* file, int32_t line);
// Messages 48 for each unresolved breakpoint of the file (null: all).
void print_unres_bp(proces_header* proc, const char* file);

// ---- Numbered entries
// stop in: the entry's number (message 42, or 46 while unresolved).
int put_breakpoint(proces_header* proc, const char* function);
// stop if: the number (message 31), or -1 (message 36) when it does not
// compile.
int put_express(proces_header* proc, const char* expression);
// t (halt 1) and T (halt 0): the number (message 32, "(unresolved)" for a
// variable not known yet), -1 when traced already (message 37), -2 when its
// change check cannot be made (message 27).
int put_trace(proces_header* proc, const char* variable, int halt, const char* value);
// Deletes entry n (message 33; 38 when unknown): 0 or -1.
int del_bet(proces_header* proc, int number);
// Writes the entries (kind 0 all, 1 stop in, 2 stop if, 3 trace).
void list_all_bet(proces_header* proc, int kind);
// Writes entry n (message 38 when unknown).
void list_bet(proces_header* proc, int number);
// Resolves pending traces and stop-ins (after an object load).
void check_unresolved_traces();

// ---- Line instructions
// -2 without a source (file null), -1 when the object has no line
// instruction of that line and file, else 0.
int check_statement(const oip* object, const char* file, int32_t line);
// The process goes on at that line's line instruction: 0, or -1 (no object
// or no such line).
int debug_goto(const char* file, int32_t line, const oip* object);
// The last line instruction from start before the first function end (or
// end), or null.
const uint8_t* get_line_position(const uint8_t* start, const uint8_t* end);
// The first line instruction at or after position in the object's code
// (null: the current object), or null.
const uint8_t* get_first_line_statement(const uint8_t* position, const oip* object);
// The offset of a code address from the start of the current object's code.
long start_line_statement(const uint8_t* address);
