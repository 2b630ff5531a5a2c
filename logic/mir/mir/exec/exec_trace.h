// Traces of the running process for the log: the call stack, the flow of
// 4GL calls and returns, the built-in call trace of the debug loop, and the
// text of one symbol with its value. Everything is written as "B" lines
// (kvs_mesg).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/vm/vm_cpu.h"

// DEBUG_LEVEL bits of the traces.
inline constexpr uint32_t DBG_FUN = 0x10;         // -dbgfun: built-in calls (debug loop)
inline constexpr uint32_t DBG_SYM = 0x200000;     // symdebug
inline constexpr uint32_t DBG_STACK = 0x800000;   // -dbgstack: call stack at every function entry
inline constexpr uint32_t DBG_FLOW = 0x2000000;   // -dbgflow: "Flow: -->> " and "Flow: <<-- "
// All three: "Build Stack" at function entry and "Call Point for" at S_JSR.
inline constexpr uint32_t DBG_BUILD_STACK = 0x2 | DBG_SYM | DBG_FLOW;

// "Stack trace:\n", one line per frame of the current process from the
// innermost call out (at most depth frames, -1 all), "End Stack trace\n".
// mode: 0 no arguments, 1 their values, 2 name=value pairs. A frame whose
// function cannot be named ends the dump without the end line.
void stacktrace_dump(int depth, int mode);
// The innermost `depth` frames (-1 all), each line headed by
// "<text> (depth NN): " and the call depth plus one blanks. `function`, when
// given, names the innermost frame.
void flowtrace_dump(int depth, int mode, const char* text, const FunctionEntry* function);
// The built-in call trace around the call of the running built-in
// (cpu.builtin_fn, its arguments from cpu.sym_sp up): after 0 before the
// call, 1 after it; used: the caller uses the result.
void kshelltrace_dump(int argc, int mode, int after, int used);

// For other dumps of the call stack: the function a frame runs (null when
// it cannot be named) and the text of its arguments (mode 1 the values, 2
// name=value pairs, cut with "..." as in the dumps above).
const FunctionEntry* exec_frame_function(const AdresEntry* frame);
std::string exec_frame_arguments(const AdresEntry* frame, int mode);

// Escaped text of the debugger into buffer (size bytes, NUL-terminated;
// output stops 12 bytes before its end): `length` bytes of text (0: up to
// the NUL). The mode's low 5 bits are the radix of escapes (8 "\0%o", 16
// "\0x%x", 10 decimal). STRCONV_CONTROLS writes control characters as
// "\0x0%x"; STRCONV_ALL (without it) escapes every byte. Otherwise a
// multibyte character (0x9B and three non-zero bytes) is copied whole,
// backspace, newline, vertical tab, form feed, carriage return and escape
// become "\b" "\n" "\v" "\f" "\r" "\e", a backslash or caret gets a
// backslash, the printable bytes (0x20-0x7E, 0x80-0x8A, from 0xA0) are
// copied, other bytes from 0x20 are escaped and bytes below 0x20 become "^"
// and the byte plus 64. Returns the bytes written.
inline constexpr int STRCONV_OCTAL = 8;
inline constexpr int STRCONV_DECIMAL = 10;
inline constexpr int STRCONV_HEX = 16;
inline constexpr int STRCONV_CONTROLS = 0x20;
inline constexpr int STRCONV_ALL = 0x40;
int strconvert(const char* text, char* buffer, int size, int mode, int length);

// "0x<address> name '<name>' flags <flag names> value: <value>" in one of
// three buffers (selector 1 to 3), so that one message can hold three.
const char* print_sym(int selector, Symbol* sym);
// The value text of a symbol into buf (at least 260 bytes): "[null sym]",
// "^%08x" for an array, "[based and null]" without storage, a string
// escaped in double quotes (cut at 127 characters with ">" behind), else
// the value. Returns buf.
char* print_sym_contents(Symbol* sym, const char* name, char* buf);
// The name of the function of the innermost call into buf (cut to size):
// 0, or -1 and " No Function " without a call.
int get_curr_3gl_func_name(char* buf, size_t size);
// Appends " (<function>() in object <object>)" for the innermost call of
// the current object to buf (NUL-terminated, `size` bytes in all); nothing
// without a current object or outside a call.
void get_curr_3gl_location(char* buf, size_t size);
