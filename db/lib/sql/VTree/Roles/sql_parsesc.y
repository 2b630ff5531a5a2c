/* The grammar of the role condition language: comparisons between
   arithmetic expressions over one table's columns and constants, joined
   with AND and OR. Every object an action makes waits on the parse's
   stacks until an enclosing action takes it, so that a failure deletes
   what was not joined into the result. Errors never unwind through the
   parser: they are recorded and the parse aborts, so that the parser frees
   its own stacks; SQLParseSC then raises the error. */
%code requires {
struct SQLScValue {
  const char* text;
  int number;
};
}
%code top {
/* The parser's stacks: 500 entries at first, grown up to 10000. */
#define YYINITDEPTH 500
#define YYMAXDEPTH 10000
}
%code {
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "db/lib/sql/VTree/Roles/sql_parsesc_int.h"

int sql_scyylex();
void sql_scyyerror(const char* message);
}

%define api.prefix {sql_scyy}
%define api.value.type {SQLScValue}
/* Reductions wait for their lookahead, so that a stray word is reported
   where it stands before any name in front of it is looked up. */
%define lr.default-reduction accepting

%token AND 257 OR 258 CONCAT 259 STAR 260 MODULO 261 EQ 262 GT 263 GE 264
%token IDENTIFIER 265 LPAREN 266 LT 267 LE 268 MINUS 269 NE 270 PLUS 271
%token RPAREN 272 SLASH 273 STRING_LITERAL 274 INTEGER_LITERAL 275 REAL_LITERAL 276

%left OR
%left AND
%left PLUS MINUS CONCAT
%left STAR SLASH MODULO

%%

role_condition: condition_start condition { sql_sc::Finish(); }
  ;
condition_start: %empty { sql_sc::Start(); }
  ;
condition: condition AND condition { sql_sc::Boolean(true); }
  | condition OR condition { sql_sc::Boolean(false); }
  | LPAREN condition RPAREN
  | comparison
  ;
comparison: expression comparison_operator expression { sql_sc::Comparison($2.number); }
  ;
comparison_operator: EQ { $$.number = 0; }
  | NE { $$.number = 1; }
  | LT { $$.number = 2; }
  | GT { $$.number = 3; }
  | LE { $$.number = 4; }
  | GE { $$.number = 5; }
  ;
expression: expression PLUS expression { sql_sc::Dyadic('+'); }
  | expression MINUS expression { sql_sc::Dyadic('-'); }
  | expression STAR expression { sql_sc::Dyadic('*'); }
  | expression SLASH expression { sql_sc::Dyadic('/'); }
  | expression MODULO expression { sql_sc::Dyadic('\\'); }
  | expression CONCAT expression { sql_sc::Dyadic('&'); }
  | LPAREN expression RPAREN
  | IDENTIFIER { if (!sql_sc::Column($1.text)) YYABORT; }
  | sign INTEGER_LITERAL { if (!sql_sc::Integer($2.text, $1.number)) YYABORT; }
  | sign REAL_LITERAL { if (!sql_sc::Real($2.text, $1.number)) YYABORT; }
  | STRING_LITERAL { sql_sc::String($1.text); }
  ;
sign: MINUS { $$.number = 1; }
  | %empty { $$.number = 0; }
  ;

%%
