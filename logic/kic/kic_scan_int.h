// Character level of the source scanner, shared with the macro table.
#pragma once

#include <string>

inline constexpr int KIC_END = -1;          // end of the current input
inline constexpr int KIC_TEXT_MAX = 4094;   // token text and directive lines
inline constexpr int KIC_MB_ESCAPE = 0x9B;  // multibyte introducer: 3 more bytes follow

// The next byte of the current input; the end of a macro expansion pops it
// and gives one blank; the end of a file gives KIC_END. A newline read from
// a file counts a source line.
int scan_raw_getc();
// Puts back the byte just read (a newline uncounts its line).
void scan_raw_ungetc(int c);
// The next byte with continued lines joined and comments dropped: a newline
// followed by "^" becomes one blank (nothing inside a string).
int scan_getc(bool in_string);
// Reads a name that starts with c (folded to lower case, "$" ends it).
std::string scan_name(int c);
// The rest of the logical line (directive lines and macro texts): continued
// lines, comment lines and "|" comments, strings with their quotes, multibyte
// characters with their three bytes. The ending newline stays unread.
std::string scan_logical_line();
// Blanks and tabs skipped; the first other byte (left unread).
int scan_peek_nonblank();
// Name of the macro whose expansion is being read (null in a file).
const char* scan_current_macro();
