/* Grammar of the expression language. The evaluator parses a compiled token
   program with the parser generated from it and computes every value as its
   rule is reduced; no tree is built. */

%define api.pure full
%define api.prefix {lib_yy}
%define api.token.prefix {T_}
%define api.value.type {YyValue}
%parse-param {yy::EvalState* ev}
%lex-param {yy::EvalState* ev}
%expect 0

%code requires {
#include "general/lib/yy_1/yy_int.h"
}

%code {
/* The parse stacks start with room for 32 entries and grow up to 10000;
   beyond that the parse ends as on a syntax error, so that a deeply nested
   expression can never exhaust the machine stack. */
#define YYINITDEPTH 32
#define YYMAXDEPTH 10000

using namespace yy;
}

%token STRING NAME INTEGER REAL REGEX TIME ASSIGN
%token VAL ABS ACOS ASC ASIN ATAN CHR COS COSH DATE UTC EDIT EXP INT LEN LOG
%token LOG10 MAX MIN POS POW ROUND RPOS STR STRIP TAN TANH SIN SINH SQRT FMIN FMAX
%token COMMA LPAREN RPAREN LBRACKET RBRACKET SEMICOLON

/* From the lowest precedence to the highest. */
%right QUESTION COLON
%left OR
%left AND
%precedence NOT
%nonassoc EQ NE LT LE GT GE
%left PLUS MINUS CONCAT
%left MUL DIV REM
%left POWER
%precedence UNARY
%precedence IN

%%

program
  : expression_list                { ev->ret = $1; }
  ;

expression_list
  : statement
  | expression_list COMMA statement { $$ = $3; }
  ;

statement
  : expression
  | assignment
  ;

assignment
  : target ASSIGN expression       { assign_variable(&$1, &$3); $$ = $3; }
  ;

expression
  : value
  ;

target
  : name_ref
  ;

value
  : value PLUS value               { op_binary(ev, YY_TOK_PLUS, &$$, &$1, &$3); }
  | value MINUS value              { op_binary(ev, YY_TOK_MINUS, &$$, &$1, &$3); }
  | value MUL value                { op_binary(ev, YY_TOK_MUL, &$$, &$1, &$3); }
  | value REM value                { op_binary(ev, YY_TOK_REM, &$$, &$1, &$3); }
  | value DIV value                { op_binary(ev, YY_TOK_DIV, &$$, &$1, &$3); }
  | value POWER value              { op_binary(ev, YY_TOK_POWER, &$$, &$1, &$3); }
  | value CONCAT value             { op_binary(ev, YY_TOK_CONCAT, &$$, &$1, &$3); }
  | value OR value                 { op_binary(ev, YY_TOK_OR, &$$, &$1, &$3); }
  | value AND value                { op_binary(ev, YY_TOK_AND, &$$, &$1, &$3); }
  | value EQ value                 { op_binary(ev, YY_TOK_EQ, &$$, &$1, &$3); }
  | value NE value                 { op_binary(ev, YY_TOK_NE, &$$, &$1, &$3); }
  | value GT value                 { op_binary(ev, YY_TOK_GT, &$$, &$1, &$3); }
  | value GE value                 { op_binary(ev, YY_TOK_GE, &$$, &$1, &$3); }
  | value LT value                 { op_binary(ev, YY_TOK_LT, &$$, &$1, &$3); }
  | value LE value                 { op_binary(ev, YY_TOK_LE, &$$, &$1, &$3); }
  | POW LPAREN value COMMA value RPAREN
                                   { op_binary(ev, YY_TOK_POW, &$$, &$3, &$5); }
  | MINUS value %prec UNARY        { op_unary(ev, YY_TOK_MINUS, &$$, &$2); }
  | PLUS value %prec UNARY         { op_unary(ev, YY_TOK_PLUS, &$$, &$2); }
  | NOT value                      { op_unary(ev, YY_TOK_NOT, &$$, &$2); }
  | value IN pattern_list          { in_finish(&$$, &$3, false); }
  | value IN range_list            { in_finish(&$$, &$3, true); }
  | name_ref                       { get_variable(&$$, &$1); }
  | INTEGER
  | REAL
  | STRING
  | TIME                           { $$ = $1; }
  | TIME LPAREN RPAREN             { $$ = $1; }
  | DATE                           { fn_date(&$$); }
  | DATE LPAREN RPAREN             { fn_date(&$$); }
  | DATE LPAREN value COMMA value COMMA value RPAREN
                                   { fn_date3(&$$, &$3, &$5, &$7); }
  | UTC                            { fn_utc(&$$); }
  | UTC LPAREN RPAREN              { fn_utc(&$$); }
  | UTC LPAREN value COMMA value COMMA value COMMA value COMMA value COMMA value RPAREN
                                   {
                                     const YyValue* args[6] = {&$3, &$5, &$7, &$9, &$11, &$13};
                                     fn_utc6(&$$, args);
                                   }
  | function1 LPAREN value RPAREN  { fn_one(ev, $1.integer, &$$, &$3); }
  | function2 LPAREN value COMMA value RPAREN
                                   { fn_two(ev, $1.integer, &$$, &$3, &$5); }
  | ROUND LPAREN value COMMA value COMMA value RPAREN
                                   { fn_round(&$$, &$3, &$5, &$7); }
  | FMIN LPAREN NAME RPAREN        { get_fmin(&$$, &$3); }
  | FMAX LPAREN NAME RPAREN        { get_fmax(&$$, &$3); }
  | value QUESTION value COLON value
                                   { op_cond(&$$, &$1, &$3, &$5); }
  | LPAREN value RPAREN            { $$ = $2; }
  ;

/* The keyword's code travels in the integer field. */
function1
  : SIN | COS | TAN | SINH | COSH | TANH | ASIN | ACOS | ATAN | EXP | LOG
  | LOG10 | SQRT | ABS | INT | VAL | STR | LEN | STRIP | ASC | CHR
  ;

function2
  : EDIT | MIN | MAX | POS | RPOS
  ;

/* A list of patterns or ranges is only ever preceded by a value and `in`:
   $-1 is that value. Each member is tried as it is reduced. */
pattern_list
  : REGEX                          { in_pattern(&$$, &$-1, &$1, true); }
  | pattern_list REGEX             { $$ = $1; in_pattern(&$$, &$-1, &$2, false); }
  ;

range_list
  : LBRACKET value COMMA value RBRACKET
                                   { in_range(&$$, &$-1, &$2, &$4, true); }
  | range_list LBRACKET value COMMA value RBRACKET
                                   { $$ = $1; in_range(&$$, &$-1, &$3, &$5, false); }
  ;

name_ref
  : NAME                           { $$ = $1; $$.nr_subscripts = 0; }
  | NAME LPAREN argument_list length_part RPAREN
                                   {
                                     if (!subs_close(&$$, &$1, &$3, &$4)) {
                                       lib_yyerror(ev, "too many subscripts");
                                       YYABORT;
                                     }
                                   }
  ;

argument_list
  : argument                       { subs_first(&$$, &$1); }
  | argument_list COMMA argument   { $$ = $1; subs_append(&$$, &$3); }
  ;

length_part
  : %empty                         { set_int(&$$, -1); }
  | SEMICOLON argument             { $$ = $2; }
  ;

argument
  : value
  ;

%%

/* The token table and this grammar agree: each YY_PASS row is a case of the
   scanner below, each YY_VALUE row a grammar token of the same name, and the
   grammar has no terminal beyond them besides its end, error and undefined
   tokens and the precedence name UNARY. */
#define YY_PASS_CASE(name, code, keyword, text, kind) YY_PASS_CASE_##kind(name)
#define YY_PASS_CASE_YY_PASS(name) case YY_TOK_##name: return T_##name;
#define YY_PASS_CASE_YY_VALUE(name)
#define YY_PASS_CASE_YY_CONST(name)
#define YY_VALUE_TOKEN(name, code, keyword, text, kind) YY_VALUE_TOKEN_##kind(name)
#define YY_VALUE_TOKEN_YY_PASS(name)
#define YY_VALUE_TOKEN_YY_VALUE(name) T_##name,
#define YY_VALUE_TOKEN_YY_CONST(name)
#define YY_IN_GRAMMAR(name, code, keyword, text, kind) +YY_IN_GRAMMAR_##kind
#define YY_IN_GRAMMAR_YY_PASS 1
#define YY_IN_GRAMMAR_YY_VALUE 1
#define YY_IN_GRAMMAR_YY_CONST 0
[[maybe_unused]] constexpr int kValueTokens[] = {YY_TOKENS(YY_VALUE_TOKEN)};
static_assert(0 YY_TOKENS(YY_IN_GRAMMAR) + 4 == YYNTOKENS,
              "the grammar's terminals and the YY_PASS and YY_VALUE rows of yy_tokens.h differ");

/* The scanner over the token program: the code of the next record, with its
   value. $$, true, false and pi become constants here; time carries the
   current hour x 100 + minute. */
int lib_yylex(YyValue* lval, yy::EvalState* ev) {
  const YyToken* t = ev->tok;
  *lval = YyValue{};
  lval->type = YY_INTEGER;
  lval->integer = t->code;
  if (t->code == YY_TOK_END)
    return T_YYEOF;
  ev->tok++;
  switch (t->code) {
    case YY_TOK_STRING: set_string(lval, t->value.text); return T_STRING;
    case YY_TOK_REGEX: set_string(lval, t->value.text); return T_REGEX;
    case YY_TOK_NAME: set_string(lval, t->value.text); return T_NAME;
    case YY_TOK_INTEGER: set_int(lval, t->value.integer); return T_INTEGER;
    case YY_TOK_REAL: set_real(lval, t->value.real); return T_REAL;
    case YY_TOK_TRUE: set_int(lval, 1); return T_INTEGER;
    case YY_TOK_FALSE: set_int(lval, 0); return T_INTEGER;
    case YY_TOK_PI: set_real(lval, 3.141592653589793); return T_REAL;
    case YY_TOK_DOLLAR:
      switch (ev->dollar_kind) {
        case YY_INTEGER: set_int(lval, ev->dollar_l); return T_INTEGER;
        case YY_REAL: set_real(lval, ev->dollar_d); return T_REAL;
        case YY_STRING:
          set_string(lval, const_cast<char*>(ev->dollar_s ? ev->dollar_s : ""));
          return T_STRING;
        default:
          yy_message("Illegal use of '$$' in expression: value 0 assumed");
          expr_err = -1;
          set_int(lval, 0);
          return T_INTEGER;
      }
    case YY_TOK_TIME: fn_time(lval); return T_TIME;
    /* Every other token of the grammar passes as it is (yy_tokens.h). */
    YY_TOKENS(YY_PASS_CASE)
    default:
      /* A character that stands for itself: no rule takes it. */
      return T_LIB_YYUNDEF;
  }
}

/* Every parse error, and a parse stack that cannot grow any more. */
void lib_yyerror(yy::EvalState* ev, const char* text) {
  (void)text;
  yy_message("Syntax error in expression: value 0 assumed");
  set_int(&ev->ret, 0);
  expr_err = -1;
  ev->nerrs++;
}
