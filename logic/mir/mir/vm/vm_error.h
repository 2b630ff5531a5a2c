// Run-time errors of application processes: mul_kvs_error shows the message,
// writes the log record with the process's state and ends the process or
// hands it to its debugger. It finds the frame with the loop, names the
// built-in with the loop's registry, dumps the process and ends it with the
// scheduler; the display, the XML log and the debugger are outside hooks
// (vm_hooks.h).
#pragma once

#include <cstdint>

#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_texts.h"  // MR_ARRY_ERR, MR_INDEXOUT, ... used by value access

// Raises a run-time error of the current process (printf format, the text
// limited to 1024 bytes). A call made while one is being reported is
// dropped. In state Init the creation is marked failed (CREATE_FAILED);
// else the debugger takes the process or it is ended. The display gets the
// message and "Can not continue in <object>[ in DLL: <dll>] (<function>)
// [<built-in>]"; the log record holds the message, the same line without
// the built-in, and the process information.
void mul_kvs_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A message of the current process to the display server (kind as for
// MirHooks::display), the text limited to 1024 bytes; nothing without
// a display hook.
void vm_display(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Ends the current time slice: the ticks left are charged to the process,
// the running built-in becomes the last built-in.
void vm_end_slice();
