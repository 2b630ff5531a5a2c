// Private helpers of the values library: room on the string stack, the
// display-message seam and the quick-access names.
#pragma once

#include <cstdint>

#include "logic/mir/mir/vm/vm_cpu.h"

namespace vmi {

// Room for `bytes` bytes at the string-stack top: the address, or null after
// the run-time error "String stack overflow" was raised.
char* str_room(int32_t bytes);

// A message to the display server for the current process (kind 1 message,
// 2 warning, 3 error, 4 fatal error), through the installed hook.
void display(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A diagnostic line of the virtual machine (standard error, which is the
// program's log file).
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The symbol's name for messages: "<noname>" when it has none.
const char* name_of(const Symbol* sym);

// The empty text handed out for zero pointers.
extern char empty_text[1];

}  // namespace vmi
