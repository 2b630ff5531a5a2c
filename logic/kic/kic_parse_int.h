// Private to the parser: the value cell of the parse stack, the parser's
// state and the helpers the action files share, and the actions the
// grammar's productions run (declarations, functions, expressions,
// statements, SQL blocks).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_switch.h"
#include "logic/kic/kic_symbol.h"
#include "logic/kic/kic_typecheck.h"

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

// ---- State and helpers shared by the action files --------------------------------

// The actions are told about keywords by their token kinds, K_<name>
// (kic_tokens.h).

constexpr uint32_t kTypes = KIC_LONG | KIC_DOUBLE | KIC_STRING | KIC_ENUM | KIC_BITSET | KIC_EXT_SYM;
constexpr uint32_t kDeclType = KIC_IDENT_NAME;  // every declared type carries it

struct Accumulator {
  uint32_t flags = 0;
  const KicDomain* domain = nullptr;
  int32_t domain_length = 0;
  int optional = 0;
  const char* extended = nullptr;
};

struct CallFrame {
  kic_symbol* function;
  int count = 0;
  bool strbuf = false;  // an argument used the string buffer
};

struct CaseFrame {
  KicCaseSwitch sw;
  bool has_default = false;
};

struct SqlSection {
  bool present = false;
  int32_t start = -1;
  bool ended = false;
  KicJumpList end = KIC_NO_JUMPS, breaks = KIC_NO_JUMPS, continues = KIC_NO_JUMPS;
};

struct SqlBlock {
  int kind = 0;
  kic_symbol* id = nullptr;
  void* statement = nullptr;
  KicJumpList failures = KIC_NO_JUMPS;  // to the error section
  KicJumpList to_eos = KIC_NO_JUMPS, to_empty = KIC_NO_JUMPS, to_do = KIC_NO_JUMPS, success = KIC_NO_JUMPS;
  int32_t fetch = -1;
  int current = -1;  // section being compiled (0 do, 1 eos, 2 empty, 3 error)
  SqlSection sections[4];
};

struct Loop {
  bool loop;  // false: ON CASE
  int sql = -1;
  int leftovers_at = 0;  // ParserState::string_leftovers when the loop opened
};

struct ParserState {
  Accumulator acc;
  Accumulator function_acc;
  bool declaring = false;
  bool head = false;  // function head: no calls ahead, names are new
  kic_symbol* decl = nullptr;
  kic_symbol* earlier_declaration = nullptr;
  std::vector<int32_t> dims;
  bool dims_error = false;
  kic_symbol* function = nullptr;  // function whose head or body is compiled
  bool in_body = false;
  // IF conditions and ON CASE selectors compiled so far whose texts stay on
  // the string buffer after the statement (nothing resets it behind them).
  int string_leftovers = 0;
  bool known_function = false;  // its arguments are compared, not created
  kic_symbol* previous_argument = nullptr;
  kic_symbol* earlier_argument = nullptr;
  std::set<kic_symbol*> referenced;
  std::vector<CallFrame> calls;
  std::vector<std::vector<uint8_t>> kept;
  std::vector<CaseFrame> cases;
  std::vector<SqlBlock> sql;
  std::vector<Loop> loops;
  bool main_next = false;
  int true_line = 0;        // the scanner's line after the last token read
  bool first_on_line = false;
  long token_serial = 0;    // tokens read
  long kept_serial = -1;    // a token kept after an error
};

ParserState& ps();
// The function whose scope is open, null at the global level.
kic_symbol* scope_function();
// The function whose body is compiled, or null.
kic_symbol* body_function();
inline uint32_t base_type(uint32_t t) { return t & ~static_cast<uint32_t>(KIC_CONSTANT); }
inline bool is_array(const Cell& c) { return (c.type & KIC_STRING) ? c.dims > 1 : c.dims > 0; }
// A long constant pushed from `start` to the end of the code.
bool constant_at(int32_t start, uint32_t* value);
inline KicOperand operand(const Cell& c) { return KicOperand{c.type, c.dims, c.domain, c.sym}; }
void push_text_constant(const char* text);
Cell text_cell(const char* text);
// A global the body uses: on the function's list of referenced globals once.
void reference_global(kic_symbol* global);
// An unprototyped function's result used where `type` is expected.
void expect_result(const Cell& c, uint32_t type, const KicDomain* domain, int dims);
// The current source is one of the system headers ("kic_...").
bool kic_file();
// A LINE instruction before the statement in debug code.
void line_in_debug();
// The jump taken when a condition in jump form holds (it falls through when
// true): its last branch inverted, or a BRA behind it.
KicJumpList jump_when_true(KicJumpList* when_false);
// An expression as a condition in jump form (its false list).
Cell to_jump(Cell e, bool strict);
uint8_t arithmetic_op(const char* text);
// The branch taken when the comparison is false.
uint8_t comparison_branch(const char* text);
void open_loop(bool loop);
void close_loop();
// The innermost loop's body holds an IF condition or ON CASE selector that
// leaves texts on the string buffer: each round must reset it.
bool loop_leaves_texts();
// Jumps back to a loop head with the string buffer reset when needed: the
// NOP at `head` becomes RESETBUF.
void reset_buffer_at(int32_t head);
// A call of a built-in whose result is dropped.
void call_builtin_dropped(const char* name, int count);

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
