// The hooks of the modules outside the machine's core. The core (values,
// objects, the loop, processes) calls itself directly; what it asks of the
// display link, the debugger, the profiler, the XML log, the table buffers
// of the database and the program around it goes through this one record.
// Start-up fills it from what each module gives and installs it once; a
// null member does the default given with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "logic/mir/mir/vm/vm_cpu.h"

struct oip;
struct AdresEntry;
struct Symbol;

// The kinds of MirHooks::failed.
enum : int { MIR_FAILED_PROCESS = 1, MIR_FAILED_MACHINE = 2, MIR_FAILED_DATABASE = 3 };

struct MirHooks {
  // ---- The display link
  // A message to the display server: kind 1 message, 2 warning, 3 error,
  // 4 fatal error. Default: nothing.
  void (*display)(proces_header* proc, int kind, const char* text);
  // 1 when display input is present for the process (a process with
  // WANTS_INPUT and none pending goes to the blocking list). Default 0.
  int (*input_pending)(proces_header* proc);
  // The wait when no process can run: returns when input or a timer has
  // been served. Default: IpcWait with no limit (timers bound it).
  void (*idle_wait)();
  // A process was created (after its object is linked): display server,
  // status bar. Its end is a process end hook (proc_add_end_hook).
  void (*created)(proces_header* proc);
  // The scheduler made the process running or blocking (the status bar is
  // shown again). Default: nothing.
  void (*state_entered)(proces_header* proc);
  // The session's terminal type (the predefined variable term$). Default "".
  const char* (*terminal)(proces_header* proc);
  // The kind of the connected display server (get.kw.username and
  // get.kw.hostname answer only for a user-interface client). Default: none
  // answers.
  int (*server_type)();
  // mb.kb.lang: asks the display server to switch the keyboard language of
  // the process's display (1 right to left, 0 left to right). Default:
  // nothing.
  void (*kb_lang)(proces_header* proc, int32_t language);
  // mb.isbidi.language: 1 when the language of the code is written right
  // to left, 0 when not or unknown, -1 when the language table cannot be
  // read. Default 0.
  int (*islang_bidi)(const char* language);
  // The name of the current form's current field into name (size bytes)
  // for the expression links' fmin/fmax; 0, or -1 without a current form
  // or field (the default).
  int (*current_field)(char* name, size_t size);
  // Shows (state 1) or hides (state 2) the window of the process's current
  // form: zoom.to$ hides it while the started session runs, the session's
  // end shows it again. Default: nothing.
  void (*form_window)(proces_header* proc, int state);
  // The forms the process has read, in the order of its form table: each
  // is called with the form's name, its description ("" without one) and
  // whether it is the process's current form (process dumps, the
  // operator's process list). Default: none.
  using FormReadFn = void (*)(const char* name, const char* text, bool current, void* data);
  void (*forms_read)(proces_header* proc, FormReadFn each, void* data);
  // The reports text of the process's session record (process dumps); null
  // or "" when none. Default: none.
  const char* (*session_reports)(proces_header* proc);
  // The outside-call process's report of a DLL call to the display server:
  // the call text with the arguments' values after the call ("" for a
  // failed call or one by name or number), the result or error text and
  // the error code. Default: nothing.
  void (*dll_report)(const char* arguments, const char* result, int32_t code);
  // The display process group whose input the process reads: its own, or,
  // while its debugger is active (stopped at a line), the group of its
  // debugger's own windows. A child joins its parent's. Default: its own.
  int32_t (*input_group)(proces_header* proc);
  // The group of the debugger's own windows of the process, whether its
  // debugger is active or not; 0 when it has none (no debugger, or one
  // that draws in the process's own window). Default 0.
  int32_t (*debugger_group)(proces_header* proc);

  // ---- The debugger
  // Hands the process to its debugger: 1 when a debugger took it (it then
  // holds the registers and stops it at its next instruction), else 0.
  int (*to_debugger)(proces_header* proc);
  // A run-time error of a process its debugger took: loads the registers
  // saved at the process's last line (program counter at that line's
  // instruction, stacks, object), so that it stops there and nothing more
  // of the failed statement runs; 0 when the debugger holds none (the
  // process then ends as without a debugger). Default (null): the
  // registers stay.
  int (*debug_resume)(proces_header* proc);
  // Called at every LINE while set: it may set cpu.pc to jump, or set
  // run_flags REPEAT to have the LINE run again. Installing it sends LINE
  // down its slower path (exec_line_checks); the loop tests only that flag.
  void (*line)(int32_t line, const char* source);
  // The symbol of a name as the debugger sees it, or null (expressions in
  // debugger mode). Default: "Debugger name lookup not available for '%s'"
  // and the error flag.
  Symbol* (*debug_symbol)(const char* name);
  // An object was loaded into a process and its symbols made (pending
  // traces and stop-ins may now be found). Default: nothing.
  void (*object_loaded)(oip* object);
  // Writes the current program's variables with their values as diagnostic
  // lines (process dumps). Default: none.
  void (*dump_variables)(proces_header* proc);
  // The two texts of the built-in ptrace (at most 31 and 127 bytes) for a
  // process with debugger data. Default: nothing kept.
  void (*ptrace)(proces_header* proc, const char* first, const char* second);

  // ---- The profiler (called only while the running process has PROFILED
  // in its cpu flags: an unprofiled process pays one flag test)
  // A 4GL function of `object` (its function-table position) was entered
  // through `frame`; the hook sets frame->profiled when it counted it.
  void (*prof_enter)(oip* object, int32_t number, AdresEntry* frame);
  // The call of a counted frame ends (RET, retry-point unwinding).
  void (*prof_leave)(AdresEntry* frame);
  // The scheduler takes the processor from / gives it to a profiled process.
  void (*prof_switch_out)(proces_header* proc);
  void (*prof_switch_in)(proces_header* proc);

  // ---- The XML log: appends a run-time error to the process's XML log.
  void (*xml_log)(proces_header* proc, const char* text);

  // ---- The table buffers of the database
  // Combined fields in the assignment rule: true with the record image of a
  // COMBINED symbol backed by one (the row image of a table buffer); fill
  // makes the image current from the column variables before reading,
  // extract spreads it back after writing. Default: no combined field is
  // backed by a record; its own bytes are copied.
  bool (*comb_record)(Symbol* sym, char** image, int32_t* size);
  void (*comb_fill)(Symbol* sym);
  void (*comb_extract)(Symbol* sym);
  // Binds a DD_NAME symbol to the dictionary field of that name: the
  // variable the object's slot is to hold (the symbol itself, or the
  // process's variable already linked to that field), or null when the name
  // is no field (the default: no field is found).
  Symbol* (*file_field_link)(proces_header* proc, Symbol* sym, const char* name);
  // The session's main table (the predefined variable maintable$). Default "".
  const char* (*main_table)(proces_header* proc);
  // The variable linked to the table field of that name in the current
  // process's table buffers, or null (the default: no field is found).
  Symbol* (*field_symbol)(const char* name);
  // compnr.check switched the process to the company: its table buffers
  // follow (their cursors' default company, their company variables).
  // Default: the process has none.
  void (*company_switched)(proces_header* proc, int company);
  // Writes a log line for each table buffer of the process (process dumps).
  // Default: none.
  void (*dump_tables)(proces_header* proc);

  // ---- The program (ntkshell)
  // Ends the program (signals, floating-point error outside a process,
  // fatal errors of the loop). Default: nothing.
  void (*stop)(int code);
  // What failed, for the program's exit status and the line it leaves on
  // its caller's standard error: a run-time error that ended a process
  // (MIR_FAILED_PROCESS: neither its debugger nor its creation took it), a
  // fatal error of the machine (MIR_FAILED_MACHINE), the database
  // connection lost (MIR_FAILED_DATABASE). The text is the message logged.
  // Called before `stop` where the machine stops. Default: nothing.
  void (*failed)(int kind, const char* text);
  // The session permission for a plain object name; 1 allowed (default).
  int (*check_perm)(proces_header* proc, const char* name);
  // The library permission of a DLL object; 1 allowed (default).
  int (*lib_permission)(const char* name);
  // Bytes per character of the current locale under a multibyte one
  // (default 1).
  int (*max_char_bytes)();
  // compnr.check: 1 when the program may start a session in the company now
  // (session permissions). Default: every change is refused.
  int (*company_allowed)(const char* program, int company);
};

// The record in force (every member null until installed).
extern MirHooks mir_hooks_in_force;
inline const MirHooks& mir_hooks() { return mir_hooks_in_force; }

// Installs the record at start-up, once: -1 (and a log record naming the
// reason) when a record was installed before, or when a member the program
// needs is missing (display, stop, check_perm, lib_permission,
// company_allowed, xml_log and the four profiler hooks); else 0.
int mir_install_hooks(const MirHooks& hooks);

// Tests only: puts a record in force without the checks and returns the one
// before.
MirHooks mir_replace_hooks_for_test(const MirHooks& hooks);
