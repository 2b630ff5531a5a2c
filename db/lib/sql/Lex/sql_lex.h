// The scanner of the SQL dialect: cuts one statement text into the tokens
// of sql_lextokens.h, the longest match winning and, at equal length, the
// earlier rule (operators, keywords, company-number column, identifier,
// table-all-columns, host variable, string, integer, real). Keywords match
// without regard to case; the scanner converts nothing (the grammar's
// actions unquote and evaluate). One scanner per process, not re-entrant.
#pragma once

#include "db/lib/sql/Lex/sql_lextokens.h"

// The text of the last text-carrying token (identifier, host variable,
// company-number column, table-all-columns, literals); untouched by others.
// Valid until the next token is scanned.
extern char* sql_yylval;
// The current token's text and length.
extern char* sql_yytext;
extern int sql_yyleng;

// Sets the statement text (copied) and starts at its first token on line 1;
// whatever was left of an earlier text is dropped.
void sql_yySetLexBuffer(const char* text);
// The next token's code, 0 at the end of the text.
int sql_yylex();
// The current token's text ("" at the end).
char* sql_yyGetToken();
// The line of the current token: 1 plus the newlines consumed so far.
int sql_yyGetLineNumber();
// A text is scanned once: always 1.
int sql_yywrap();
