// Command-line options of every program (parse_arguments against a table of
// option rows), the usage answer every program gives (arg_help_asked,
// arg_usage) and argument vectors (splitting texts into fields).
#pragma once

#include <cstdint>

// Option types.
enum : int {
  ARG_CHAR = 1,         // first character of the value into a char
  ARG_SHORT = 2,        // strtol into int16_t (value may begin with "-")
  ARG_USHORT = 3,       // strtoul into uint16_t
  ARG_INT = 4,          // strtol into int32_t (value may begin with "-")
  ARG_UINT = 5,         // strtoul into uint32_t
  ARG_LONG = 6,         // as ARG_INT (the application's long is 32 bits)
  ARG_ULONG = 7,        // as ARG_UINT
  ARG_STRING = 8,       // value copied into a char buffer of `extra` bytes
  ARG_POINTER = 9,      // pointer to the value stored into a const char*
  ARG_FLAG = 10,        // extra or-ed into a uint32_t, no value
  ARG_CALL = 11,        // void fn(), no value; exit(0) after it when extra != 0
  ARG_CALL_VALUE = 12,  // void fn(const char*); exit(0) after it when extra != 0
  ARG_SETENV = 13,      // VAR=VALUE into the environment
};

// One row of an option table; a table ends with a row whose name is null.
struct ArgOption {
  const char* name;  // without the leading "-"
  int type;
  void* target;   // variable address, or function (see arg_function)
  int32_t extra;  // bit mask (10), exit flag (11, 12), buffer size (8)
};

template <typename F>
inline void* arg_function(F* fn) {
  return reinterpret_cast<void*>(fn);
}

// Index of the first argument that is not an option (argc when all are),
// or -1 after a log record. Options begin with "-" but not with "--".
int parse_arguments(int argc, char** argv, const ArgOption* options);

// The usage answer of every program a user runs: asked for its help, it
// prints its usage on standard output and ends with status 0; given a
// command line it cannot take, it prints the usage on standard error and
// ends with a status other than 0.
enum : int {
  ARG_HELP_SHORT = 0x1,  // "-h" asks for the help too
  ARG_HELP_ALONE = 0x2,  // only as the one argument: the program passes
                         // its arguments on, or a client starts it with
                         // arguments of its own
};

// Whether the arguments ask for the usage: "--help" (and with
// ARG_HELP_SHORT "-h") as an argument before "--", or with ARG_HELP_ALONE
// as the only argument.
bool arg_help_asked(int argc, char* const* argv, int flags = 0);

// Prints a usage text (a printf format and its values) on standard output
// when it answers a request for help, and returns 0; otherwise on standard
// error, returning `status`.
int arg_usage(bool help, int status, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Argument vectors: field pointers, a null pointer, and (make_arglist) the
// copy of the text the fields point into, in one block.
using ArgList = char**;

ArgList make_arglist(const char* text, const char* separators, const char* trim, int merge);
ArgList fill_arglist(char** vector, int capacity, char* buffer, int buffer_size, char* text, const char* separators,
                     const char* trim, int merge);
ArgList modify_arglist(char** vector, int capacity, char* text, const char* separators, const char* trim, int merge);
ArgList split_string(const char* text);
void destroy_arglist(ArgList vector);
// Appends the blank-separated fields of text (cut in place) to vector from
// *count on; 0, or -1 when the vector reached the maximum.
int string2argv(char* text, int maximum, char** vector, int* count);

// Field count of a text (as make_arglist splits it).
int arglist_count(const char* text, const char* separators, int merge, bool quotes);
