// Source scanner of the application-language compiler: the stack of inputs
// (sources, include files, macro expansions), continued lines, comments,
// names, numbers, strings and operators, and the preprocessor directives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct kic_symbol;

// Scanner modes: the symbol flags a name lookup accepts.
uint32_t kic_normal_mode();
uint32_t kic_label_mode();

// Empties the input and conditional stacks (start of a compilation).
void scanner_reset();
// The next token kind; its symbol becomes the current symbol.
int32_t scan_token();
kic_symbol* current_symbol();
// The text of the current token (names, numbers, strings, operators).
const std::string& current_token_text();
// Label mode on (after GOTO) or back to normal.
void set_label_mode(bool on);

// Reads a whole source file and pushes it as input (line 0, line
// information on). mark: the file came from one of the last two include
// directories. A source or include file must be a regular file of at most
// KIC_MAX_SOURCE bytes; another ends the compilation with "Can't read input
// file". A file that cannot be opened ends it with "Can't open input file",
// at the line that includes it, or at no line for a source of its own.
inline constexpr long KIC_MAX_SOURCE = 16L * 1024 * 1024;
void push_source(const char* name, int mark);
// Pushes a text (a macro expansion) as input; macro names it for diagnostics.
void push_text(const std::string& text, const char* macro);
// Number of inputs on the stack (the current one included).
int input_depth();
// End-of-input checks: each open conditional level is an error.
void scanner_end_checks();
// "#line": the current file reads as `name` from `line` on (the next line
// being line + 1).
void set_source_position(const char* name, int line);
// Line information of the current file ("#pragma debug" / "nodebug").
bool line_information();

// Raw-text capture for SQL blocks: copies source text into buffer (room
// bytes) until a keyword whose kind lies in [first_end, last_end]; returns
// that kind, 0 at end of input, -1 when the room is used up.
int capture_sql_text(std::string* buffer, size_t room, int32_t first_end, int32_t last_end);
// Description capture after "dllusage" (which 0) or "functionusage" (1):
// the raw lines up to the end keyword; false (and an error) without it.
bool capture_description(int which, std::string* text);

// Character classes (0 when the byte is not a member, else the byte with
// capitals folded to lower case).
int kic_name_start(int c);
int kic_name_char(int c);
