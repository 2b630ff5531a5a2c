// Internals of the expression library shared by the compiler, the generated
// evaluator parser and the operators: the evaluation state and the helpers
// every semantic action calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "general/lib/yy_1/yy_expr.h"

namespace yy {

// Size of the string area of one evaluation; every string result lives in it.
constexpr size_t kStringAreaSize = 128 * 1024;

// The state of the one evaluation that runs at a time.
struct EvalState {
  const YyToken* tok;  // next token record
  char* strbuf;        // string area
  char* tmptr;         // next free byte of the string area
  int dollar_kind;     // kind of $$ (1, 2, 3; other: not available)
  int32_t dollar_l;
  double dollar_d;
  const char* dollar_s;
  bool reals_for_ints;  // yy_d_express: + - * of integers give reals
  YyValue ret;          // value of the program (of its last statement)
  int nerrs;            // syntax errors of this evaluation
};

// Debug word bit that traces the compiler.
constexpr uint32_t kDebugExpr = 0x8;

// ---- Values -------------------------------------------------------------------
void set_int(YyValue* v, int32_t i);
void set_real(YyValue* v, double d);
void set_string(YyValue* v, char* s);
bool is_numeric(const YyValue* v);
double as_real(const YyValue* v);   // integer or real
int32_t real_to_int(double d);      // truncation toward zero, saturating; NaN 0
int32_t yy_atol(const char* text);  // atol with 32-bit saturation

// Room in the string area: a copy of text (and of text2 behind it), or null
// after the overflow message.
char* area_strdup(EvalState* ev, const char* text, const char* text2 = nullptr);
char* area_alloc(EvalState* ev, size_t bytes);

// ---- Text -------------------------------------------------------------------
// Strings are internal multibyte text. The character rule is the base
// library's (al_intchar.h) and case goes through its text functions, which
// the text layer installs (al_set_text_functions); this library cannot link
// the text layer, which is built on it.
// Bytes of the character at p: 4 for a complete 4-byte character, else 1.
int char_len(const unsigned char* p);
// Lower-cases a name in place.
void name_tolower(char* text);
// Removes trailing blanks in place.
void strip_trailing_blanks(char* text);

// ---- Semantic actions of the grammar ------------------------------------------
// Binary operators by token code (YY_TOK_PLUS ... YY_TOK_POWER, YY_TOK_AND,
// YY_TOK_OR, YY_TOK_EQ ... YY_TOK_GT, YY_TOK_POW for pow()).
void op_binary(EvalState* ev, int op, YyValue* out, const YyValue* a, const YyValue* b);
void op_unary(EvalState* ev, int op, YyValue* out, const YyValue* a);  // MINUS PLUS NOT
void op_cond(YyValue* out, const YyValue* c, const YyValue* a, const YyValue* b);
// Functions of one argument (by keyword code) and of two (EDIT MIN MAX POS RPOS).
void fn_one(EvalState* ev, int fn, YyValue* out, const YyValue* a);
void fn_two(EvalState* ev, int fn, YyValue* out, const YyValue* a, const YyValue* b);
void fn_round(YyValue* out, const YyValue* x, const YyValue* n, const YyValue* m);
void fn_time(YyValue* out);
void fn_date(YyValue* out);
void fn_date3(YyValue* out, const YyValue* y, const YyValue* m, const YyValue* d);
void fn_utc(YyValue* out);
void fn_utc6(YyValue* out, const YyValue* const args[6]);
// Membership: one pattern or one range tried for the left value; acc carries
// the result of the earlier patterns or ranges of the same list.
void in_pattern(YyValue* acc, const YyValue* left, const YyValue* pattern, bool first);
void in_range(YyValue* acc, const YyValue* left, const YyValue* lo, const YyValue* hi, bool first);
void in_finish(YyValue* out, const YyValue* acc, bool ranges);
// Variables through the callbacks.
void get_variable(YyValue* out, const YyValue* name);
void assign_variable(const YyValue* target, const YyValue* value);
void get_fmin(YyValue* out, const YyValue* name);
void get_fmax(YyValue* out, const YyValue* name);
// Subscripts: start a list with one argument, append one, close the name.
void subs_first(YyValue* list, const YyValue* arg);
void subs_append(YyValue* list, const YyValue* arg);
// Returns false when the name got more subscripts than the record holds.
bool subs_close(YyValue* out, const YyValue* name, const YyValue* list, const YyValue* length);

}  // namespace yy

// The generated parser and its scanner and error function.
int lib_yyparse(yy::EvalState* ev);
int lib_yylex(YyValue* lval, yy::EvalState* ev);
void lib_yyerror(yy::EvalState* ev, const char* text);
