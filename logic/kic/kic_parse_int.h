// Private to the parser: the value cell of the parse stack and the actions
// the grammar's productions run (declarations, functions, expressions,
// statements, SQL blocks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logic/kic/kic_codegen.h"

struct kic_symbol;
struct KicDomain;

namespace kicparse {

// One cell per parse-stack entry; fixed size, copied by value.
struct Cell {
  uint32_t type = 0;  // expression kind (LONG, DOUBLE, STRING, ENUM, BITSET, CONSTANT, BOOL); 0 unknown
  int dims = 0;       // dimensions (a string counts its length)
  const KicDomain* domain = nullptr;
  kic_symbol* sym = nullptr;  // variable, constant, function, operator or marker symbol
  int32_t pos = 0;            // code position where the construct's code begins
  int32_t num = 0;            // constant value, count, kept-code index, flag
  KicJumpList t = KIC_NO_JUMPS;  // expressions: jumps when true; statements: end list
  KicJumpList f = KIC_NO_JUMPS;  // expressions: jumps when false; statements: break list
  KicJumpList c = KIC_NO_JUMPS;  // statements: continue list
  kic_symbol* op = nullptr;      // operator symbol kept by a marker
  int32_t token = 0;             // token cells: the token kind
  bool strbuf = false;           // the string buffer is used (a string-result call)
  bool ended = false;            // statements: ends in an unconditional jump
};

// The token reader of the grammar (scanner plus the parser's name rules).
int next_token(Cell* value, int* line);
// The line diagnostics name while an action runs.
void set_diagnostic_line(int line);
void syntax_error();
// The grammar's entry (generated).
int run_grammar();

// ---- Markers and helpers ---------------------------------------------------------
Cell at_code();
Cell skip_jump();
Cell op_mark(const Cell& before);
Cell stmt_start(bool warn, const Cell& before);
// After a syntax error: 0 at the end of input, 1 the lookahead starts the
// next line and is kept, 2 the rest of the line was skipped (lookahead gone).
int skip_line_after_error(bool top_level);

// ---- Declarations ------------------------------------------------------------------
void set_storage(int kind);
void add_type(int kind, kic_symbol* name);
void decl_start();
void declared_name(kic_symbol* name);
void dim_value(const Cell* value);  // null: an empty size
void dims_end(bool present);
void string_attrs(int which);
void declarator_end();

// ---- Functions ----------------------------------------------------------------------
void function_kw();
void func_storage(int kind);
void return_type(int which);
void func_name(kic_symbol* name);
void param_open();
void param_close(int minimum, int maximum);
void pass_mode(int kind);
void param_name(kic_symbol* name);
void param_end();
void param_attrs(int which);
void where_used(kic_symbol* constant, bool is_string);
void prototype_end();
void body_open();
void body_close(const Cell& list);
void body_end();

// ---- Directives and labels --------------------------------------------------------------
void line_directive(bool negative, kic_symbol* number, kic_symbol* file);
void ident_directive(kic_symbol* text);
void usage_block(int which);
void label_def(kic_symbol* label);
void goto_mark();
void goto_label(kic_symbol* label);

// ---- Expressions -------------------------------------------------------------------------
Cell var_name(kic_symbol* name);
Cell subscripts_end(const Cell& var, int count, bool string_part);
Cell var_ref(const Cell& var, const Cell& subs);
Cell value(Cell e);
Cell num_expr(Cell e, bool index);
Cell condition(Cell e, bool strict);
Cell arith_mark(Cell left, kic_symbol* op);
Cell logic_mark(Cell left, kic_symbol* op);
Cell binary(const Cell& left, Cell right);
Cell logical(const Cell& left, Cell right, bool is_or);
Cell logical_not(const Cell& mark, Cell operand);
Cell prefix_sign(const Cell& mark, Cell operand);
Cell concat(const Cell& left, Cell right);
Cell set_in(const Cell& left, Cell right);
Cell conditional(const Cell& cond, Cell first, const Cell& skip, const Cell& second_start, Cell second);
Cell long_const(kic_symbol* constant);
Cell double_const(kic_symbol* constant);
Cell string_const(kic_symbol* constant);
Cell special(int kind);
Cell domain_of(kic_symbol* name);
Cell enum_const(kic_symbol* constant);
Cell selectid();
Cell empty_set();
Cell etol(Cell e);
Cell ltoe(Cell e);
Cell paren(Cell e);

// ---- Calls -------------------------------------------------------------------------------
Cell call_mark(bool used);
Cell call_name(kic_symbol* function);
void call_argument(const Cell& argument);
void call_ellipsis();
Cell call_end(const Cell& mark, bool parentheses);
Cell call_stmt(const Cell& call);

// ---- Statements ----------------------------------------------------------------------------
Cell stmt_list_add(Cell list, const Cell& at, const Cell& statement);
Cell assign(const Cell& at, const Cell& target, const Cell& subs, kic_symbol* op, Cell v);
Cell base_stmt(const Cell& target, const Cell& at_var, const Cell& subs);
void common_item(const Cell& var);
Cell var_target(const Cell& var);
Cell print_values(int count);
void input_prompt(int count);
Cell input_vars(int count);
Cell return_stmt(const Cell* v);
Cell stop_stmt();
Cell loop_jump(bool is_break);
void if_else(const Cell& skip);
Cell else_part(const Cell& skip, const Cell& else_at, Cell list);
Cell if_end(const Cell& cond, const Cell& then_at, Cell then_list, const Cell& else_cell);
Cell while_head();
Cell while_end(const Cell& head, const Cell& cond, const Cell& body_at, Cell body);
Cell repeat_until();
Cell repeat_end(const Cell& body_at, Cell body, const Cell& until, Cell cond);
Cell for_limit(const Cell& var, const Cell& from, Cell limit);
Cell for_step(const Cell* step);
Cell for_end(const Cell& var, const Cell& limit, const Cell& skip, const Cell& step, const Cell& body_at, Cell body);
Cell case_selector(const Cell& at, Cell v);
void case_value(const Cell& at, Cell v);
void case_default();
Cell case_item(Cell list, const Cell& body);
Cell case_end(const Cell& selector, const Cell& dispatch, Cell items, const Cell& leave);

// ---- SQL blocks -------------------------------------------------------------------------------
void sql_begin(int kind);
void sql_text();
void sql_bind_open();
void sql_bind(int which, const Cell& position, const Cell& v);
void sql_exec();
void sql_section(int which);
void sql_section_end(const Cell& list);
Cell sql_end(const Cell& skip);

// Parser state of one compilation (reset by kic_install_parser).
void reset_parser();

}  // namespace kicparse
