// Expression library: a small expression language compiled once into a token
// program and evaluated many times with a value bound to $$. Domain checks,
// derived field values, conditions and the conversion formulas of character
// sets use it. Evaluation is not re-entrant: one evaluation at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "general/lib/yy_1/yy_tokens.h"

// A compiled program. 0 is no expression (never freed or evaluated); the two
// constants stand for a program that is always false (value 0: an empty text
// or the single integer 0) and always true (the single integer 1); any other
// value points to a block of token records ended by a record of code 0.
using YyHandle = uintptr_t;
enum : uintptr_t {
  YY_NO_EXPRESSION = 0,
  YY_ALWAYS_FALSE = 1,
  YY_ALWAYS_TRUE = 2,
};

// Token codes of the compiled form. Codes below 256 that appear in a program
// are characters that stand for themselves (a syntax error when evaluated).
enum YyTokenCode : int32_t {
  YY_TOK_END = 0,
#define YY_TOKEN_CODE(name, code, keyword, text, kind) YY_TOK_##name = code,
  YY_TOKENS(YY_TOKEN_CODE)
#undef YY_TOKEN_CODE
};

// One record of a compiled program (16 bytes). Strings, names and compiled
// regular expressions point into the string area of the same block.
struct YyToken {
  int32_t code;
  int32_t unused;
  union {
    int32_t integer;
    double real;
    char* text;
  } value;
};
static_assert(sizeof(YyToken) == 16, "token records are 16 bytes");

// Value types.
enum : int {
  YY_INTEGER = 1,  // also truth values
  YY_REAL = 2,
  YY_STRING = 3,
};

// A value of the evaluator, and the record of a name handed to the variable
// callbacks: string is the lower-case name; after name(a1, ..., ak; l) the
// subscripts hold a1..ak followed by l (-1 when no length is given) and
// nr_subscripts is k; a name without parentheses has 0.
struct YyValue {
  int type;
  char* string;
  int32_t integer;
  double real;
  int32_t subscripts[5];
  int16_t nr_subscripts;
};

// Set to -1 by every error the library reports; never cleared by it.
extern int expr_err;

// ---- Compiling -----------------------------------------------------------

using YyAllocFunc = void* (*)(size_t size);
using YyFreeFunc = void (*)(void* block);

// Compiles a text (null counts as empty). The block of the program comes
// from alloc (null: the C library's malloc). Never fails as a whole: errors
// show when the program is evaluated. With bit 0x8 of the debug word the
// compilation is traced on the error output.
YyHandle yy_expr_compile(const char* text, YyAllocFunc alloc);
// Resets the binary length and frees the block (not the handles 0, 1, 2)
// with the function set by yy_set_free_func (initially the C library's free).
void yy_free_express(YyHandle handle);
// The free function matching the allocation functions given to
// yy_expr_compile; returns the previous one.
YyFreeFunc yy_set_free_func(YyFreeFunc func);

// The debug word read by the library (initially DEBUG_LEVEL from the
// environment, octal). Bit 0x8 traces compilation.
void yy_set_debug_level(uint32_t level);
uint32_t yy_get_debug_level();

// ---- Regular expressions --------------------------------------------------
// Syntax: ^ at the start and $ at the end anchor; . any character; * after an
// element zero or more; [...] a class of ASCII characters (^ negates, a-z
// ranges, ] first and - first or last are members, \n newline); ( ) groups
// (at most 9); \1..\9 the text of a closed group; {m\} {m,\} {m,n\} after an
// element repeats (m, n at most 255); \c the character c (\n newline). A
// 4-byte internal character is one character.

// Compiles the pattern text (up to the delimiter character or the end of the
// text) into [buffer, end). Returns the end of the compiled form, or null
// after the message "Regular expression error nr %d\n" (the number is also
// left in yy_regex_error).
char* yy_expr_compile_low_level(const char* text, char* buffer, const char* end, int delimiter);
// Matches a compiled pattern against a subject. On success sets yy::loc1 and
// yy::loc2 to the start and the end of the match and returns 1; else 0.
int yy_expr_step(const char* subject, const char* compiled);
// Number of the last pattern error (0 after a successful compile).
extern int yy_regex_error;

// Match bounds (in a namespace: the C library exports loc1 and loc2).
namespace yy {
extern const char* loc1;
extern const char* loc2;
}  // namespace yy

// ---- Evaluating -------------------------------------------------------------
// Every evaluation function takes the handle, the kind of $$ (1 integer,
// 2 real, 3 string; any other kind: $$ not available) and then the value of
// $$ as int32_t, double or const char* (nothing for other kinds).

// The result as an integer: a real truncated toward zero, a string by atol.
int32_t yy_l_express(YyHandle handle, int kind, ...);
// As yy_l_express, then 1 for any value other than 0.
int yy_b_express(YyHandle handle, int kind, ...);
// The result as a real; the sum, difference and product of two integers are
// computed as reals during this evaluation.
double yy_d_express(YyHandle handle, int kind, ...);
// The result as text into buffer (at most size - 1 bytes and a terminator;
// with a binary length set, that many bytes of a string result, also bounded
// by size). Returns the result's type (1, 2, 3), 0 for none.
int yy_s_express(YyHandle handle, char* buffer, size_t size, int kind, ...);

// Binary length of string results (yy_s_express copies that many bytes).
void yy_set_binary_length(int32_t length);
void yy_reset_binary_length();

// The bounds allowed by a program of the form $$ in [lo, hi][lo, hi]...
// (integer constants for the l form, real constants for the d form), within
// the given bounds and the given number of digits; any other program leaves
// the bounds. Returns the lower bound when minimum is non-zero, else the upper.
int32_t yy_get_l_extreme(YyHandle handle, int minimum, int32_t lower, int32_t upper, int digits);
double yy_get_d_extreme(YyHandle handle, int minimum, double lower, double upper, int digits, int decimals);

// ---- Callbacks and messages ---------------------------------------------------

// assign: stores value into the variable named by target; the other three
// fill result for the variable named by name.
using YyAssignFunc = void (*)(const YyValue* target, const YyValue* value);
using YyGetFunc = void (*)(YyValue* result, const YyValue* name);

// Installs the callbacks given; a null argument keeps the one installed.
void yy_set_setid_getid(YyAssignFunc assign, YyGetFunc get, YyGetFunc fmin, YyGetFunc fmax);
// Reads the assign and get callbacks (either pointer may be null).
void yy_get_setid_getid(YyAssignFunc* assign, YyGetFunc* get);
// For the callbacks: a copy of n bytes (and a terminator) in the string area
// of the running evaluation, valid until it ends; null after the overflow
// message (expr_err -1) when it has no room or no evaluation runs. The
// bytes left in that area (0 when none runs).
char* yy_string_area_copy(const char* bytes, size_t n);
size_t yy_string_area_left();

// Messages go to the function set here (null: the error output, with a
// newline). Returns the previous function.
using YyMessageFunc = void (*)(const char* text);
YyMessageFunc yy_set_message_func(YyMessageFunc func);
void yy_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reports a type error of an operator: the message, result integer 0,
// expr_err -1.
void e_error(const char* op, YyValue* result);

// ---- Formulas of one integer --------------------------------------------------
// The conversion formulas of character-set ranges: compiled once when the
// range is loaded, then evaluated with $$ bound to one integer code.

// Compiles a formula (0 for a null text). The block comes from alloc (null:
// malloc) and is freed with yy_free_express.
YyHandle yy_formula_compile(const char* text, YyAllocFunc alloc);
// Evaluates with $$ = x into *result. Returns 0, or -1 when the evaluation
// reported an error (the result is then what the evaluation gave, usually 0).
// expr_err keeps its earlier value unless this evaluation failed.
int yy_formula_eval(YyHandle handle, int32_t x, int32_t* result);
