// Statements and declarations of the application compiler beyond
// expressions: a function's code with its SUB_TEXT header and SUB_LINK
// record, the stack of open control structures with the break and continue
// rules, labels and GOTO, the missing-RETURN checks, the SQL block variables
// and the code that parses a block's SQL statement (through the SQL-check
// seam), and undeclared names.
#pragma once

#include <cstdint>
#include <string>

#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_tokens.h"

struct kic_symbol;

// Control-structure kinds (the parser's tokens).
enum : int {
  KIC_CS_END = 0,
  KIC_CS_ENDIF = K_ENDIF,
  KIC_CS_FOR = K_FOR,
  KIC_CS_IF = K_IF,
  KIC_CS_ENDFOR = K_ENDFOR,
  KIC_CS_WHILE = K_WHILE,
  KIC_CS_ENDWHILE = K_ENDWHILE,
  KIC_CS_ON_CASE = K_CASE,
  KIC_CS_ENDCASE = K_ENDCASE,
  KIC_CS_REPEAT = K_REPEAT,
  KIC_CS_UNTIL = K_UNTIL,
  KIC_CS_BREAK = K_BREAK,
  KIC_CS_CONTINUE = K_CONTINUE,
  KIC_CS_SELECT = K_SELECT,
  KIC_CS_ENDSELECT = K_ENDSELECT,
  KIC_CS_UPDATE = K_UPDATE,
  KIC_CS_DELETE = K_DELETE,
  KIC_CS_ENDUPDATE = K_ENDUPDATE,
  KIC_CS_ENDDELETE = K_ENDDELETE,
};
// Open control structures and open SQL blocks at most; deeper nesting is an
// error and the structures beyond are counted, never stored.
inline constexpr int KIC_MAX_STRUCTURES = 51;
inline constexpr int KIC_MAX_SQL_BLOCKS = 50;

// Resets the statement state of a compilation (structures, SQL variables
// and their numbering, labels, reachability).
void reset_statements();
// The "no check of the end of a function" option (RETURN at the end).
void set_no_end_check(bool on);

void begin_function_body(kic_symbol* function);
void end_function_body(kic_symbol* function);
// A RETURN with a value was emitted (behind its RET).
void note_value_return();

// 0; 1 for a refused BREAK or CONTINUE; the depth for other kinds; for
// KIC_CS_END 1 when structures were open (each reported), else 0.
int control_structure(int kind);
int structure_depth();

// 0 reset (null), -1 a new variable "sql_id__%d" pushed and returned, -2
// pop (the popped one), -3 the innermost (null when none), -4 the breaks of
// all open blocks emitted (null).
kic_symbol* sql_id_stack(int operation);

// Reachability of the next statement: cleared by an unconditional jump,
// reported once as "Statement not reached" when a statement follows.
void mark_unreachable();
void statement_start();
// Whether the code behind the last statement is unreachable; set_reachable
// clears that (control arrives there through a jump).
bool statement_unreachable();
void set_reachable();

void emit_goto(kic_symbol* label);
void define_label(kic_symbol* label);
void check_labels();
void check_returns(kic_symbol* function, bool no_end_check);

// The compile-time SQL check a block's statement goes through. Without it,
// or when its session cannot be opened, a SQL block ends the compilation
// with "Failed to initialize SQL".
struct KicSqlCheck {
  int (*open_session)();  // 0, or -1 when no session can be opened
  // The parsed statement (reported and null on a syntax error).
  void* (*parse)(const char* text, int line, int flags);
  int (*result_columns)(void* statement);
  const char* (*result_column_name)(void* statement, int index);  // host variable name or null
  int (*parameters)(void* statement);
  const char* (*parameter_name)(void* statement, int index);
  void (*close)(void* statement);
  // Ends the session at the end of the compilation (may be null).
  void (*close_session)() = nullptr;
};
void kic_set_sql_check(const KicSqlCheck* check);
// The check's close_session, when a check is installed.
void close_sql_check_session();
// The parse code of a block's statement text; *statement the parsed
// statement (null after an error). Returns the failure jump.
KicJumpList emit_sql_parse(kic_symbol* sql_variable, const char* text, void** statement);
// The binds of the statement's host variables; closes the statement.
// Returns the failure jumps appended to `failures`.
KicJumpList bind_host_variables(void* statement, kic_symbol* sql_variable, KicJumpList failures);
KicJumpList bind_host_variable(kic_symbol* sql_variable, const char* name, const char* bind_function,
                               KicJumpList failures);
kic_symbol* lookup_host_variable(const char* name);

// An undeclared name as a dictionary column (its table declared), a table
// record "rcd.<table>" or an enumerate constant of a dictionary domain: 0
// when resolved, -1 after the error.
int resolve_undeclared(kic_symbol* symbol);
// A name followed by "(" (next_char, the next non-blank input character)
// that is neither a dictionary column nor a table record: a call of a
// function not declared yet.
bool is_call_ahead(const kic_symbol* symbol, int next_char);
// The name of the symbol's domain (or of its dictionary column's); "" after
// the error "'%s' has no domain.".
const char* domain_name_of(const kic_symbol* symbol);
void declare_external(kic_symbol* local);
void set_description(const char* text, bool quiet);
// The description of the whole DLL object (empty when none was given).
const std::string& global_description();
