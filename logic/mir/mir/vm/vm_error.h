// Run-time errors of application processes: mul_kvs_error shows the message,
// writes the log record with the process's state and ends the process or
// hands it to its debugger. The neighbours it reports through are hooks that
// the modules above install.
#pragma once

#include <cstdint>

#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_texts.h"  // MR_ARRY_ERR, MR_INDEXOUT, ... used by value access

// What run-time errors need of the modules above this one. A null member
// does nothing (a frame lookup then finds no frame).
struct VmErrorHooks {
  // A message to the display server: kind 1 message, 2 warning, 3 error,
  // 4 fatal error.
  void (*display)(proces_header* proc, int kind, const char* text);
  // Append to the process's XML log.
  void (*xml_log)(proces_header* proc, const char* text);
  // The process's current call frame: 1 with the name of the function that
  // holds its return position ("unknown" when none) and the name of the DLL
  // object when the running code is not the process's main object (else
  // ""); 0 without a frame.
  int (*frame)(proces_header* proc, char* function, int fsize, char* dll, int dsize);
  // The name of a built-in handler ("" when unknown).
  const char* (*builtin_name)(BuiltinFn fn);
  // Writes the full process information into the open log record.
  void (*log_proces)(proces_header* proc);
  // Hands the process to its debugger when one holds a resume context: 1
  // when it did (the registers are then the debugger's), else 0.
  int (*to_debugger)(proces_header* proc);
  // Ends the process.
  void (*terminate)(proces_header* proc);
};

// Installs the hooks (copied); returns the previous set.
VmErrorHooks vm_set_error_hooks(const VmErrorHooks& hooks);

// Raises a run-time error of the current process (printf format, the text
// limited to 1024 bytes). A call made while one is being reported is
// dropped. In state Init the creation is marked failed (CREATE_FAILED);
// else the debugger takes the process or it is ended.
void mul_kvs_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A message of the current process to the display server (kind as for
// VmErrorHooks::display), the text limited to 1024 bytes; nothing without
// a display hook.
void vm_display(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Ends the current time slice: the ticks left are charged to the process,
// the running built-in becomes the last built-in.
void vm_end_slice();
