/* Grammar of the application language. The parser compiles while it
   parses: every production runs its action when it is reduced, and the
   empty productions (markers) run actions in the middle of longer ones
   (remember a code position, emit a forward jump, switch a scanner mode).
   The actions live in kic_parse_act.cpp and kic_parse_{decl,expr,stmt,sql}.cpp. */

%define api.prefix {kicyy}
%define api.value.type {kicparse::Cell}
%define parse.error simple
%define api.token.prefix {KT_}
%locations

/* Measured on this grammar: two shift/reduce conflicts, both resolved by
   shifting: "{" after a function head opens its body (not a block after a
   prototype), and a name after INPUT is its first variable. %expect also
   makes any reduce/reduce conflict an error; a FUNCTION_NAME at the start
   of a statement can only reach call_stmt_mark (the call statement). */
%expect 2

%code requires {
#include "logic/kic/kic_parse_int.h"
}

%code {
#include "logic/kic/kic_symbol.h"
#include "logic/kic/kic_stmt.h"

/* The state stack holds 400 entries; a deeper nesting is reported like a
   syntax error and ends the parse. */
#define YYINITDEPTH 400
#define YYMAXDEPTH 400

/* Diagnostics of an action name the line of the last token of its rule
   (for an empty rule, of the token before it), not the line of a lookahead
   read ahead on the next line. */
#define YYLLOC_DEFAULT(Cur, Rhs, N)                                          \
  do {                                                                       \
    if (N) {                                                                 \
      (Cur).first_line = YYRHSLOC(Rhs, 1).first_line;                        \
      (Cur).last_line = YYRHSLOC(Rhs, N).last_line;                          \
    } else {                                                                 \
      (Cur).first_line = (Cur).last_line = YYRHSLOC(Rhs, 0).last_line;       \
    }                                                                        \
    (Cur).first_column = (Cur).last_column = 0;                              \
    kicparse::set_diagnostic_line((Cur).last_line);                          \
  } while (0)

using namespace kicparse;

namespace {
int kicyylex() {
  int line = 0;
  const int kind = next_token(&kicyylval, &line);
  kicyylloc.first_line = kicyylloc.last_line = line;
  return kind;
}
void kicyyerror(const char*) { syntax_error(); }
}  // namespace
}

%token IDENTIFIER 258 ELSE 259 QUESTION 260 COLON 261 LBRACE 262 RBRACE 263
%token LPAREN 264 RPAREN 265 LBRACKET 266 RBRACKET 267 SEMICOLON 268 COMMA 269
%token OR 270 AND 271 NOT 272 EQ 273 RELOP 274 IN 275 ADDOP 276 CONCAT 277
%token MULOP 278 END_OF_LINE 281 ENDIF 282 FOR 283 GOTO 284 IF 285 LABEL 286
%token LINE_DIRECTIVE 287 ENDFOR 288 PRINT 289 STEP 290 THEN 291 LONG_CONST 292
%token DOUBLE_CONST 293 TO 294 STOP 295 STRING_CONST 296 STRING 297 GLOBAL 298
%token LONG 299 DOUBLE 300 TABLE 301 DOMAIN 302 DOMAIN_NAME 303 DOMAINOF 304
%token ON 305 DIM 306 BASED 307 FIXED 308 EXTERN 309 FUNCTION_NAME 310 AT 311
%token BASE 312 RETURN 314 CALL 315 PROMPT 316 INPUT 317 COMMON 318
%token WHILE 319 ENDWHILE 320 CASE 321 ENDCASE 322 REPEAT 323 UNTIL 324
%token DEFAULT 325 BREAK 326 CONTINUE 327 ILLEGAL_CHAR 328 ENUM_CONSTANT 331
%token EMPTY 332 FUNCTION 333 REFERENCE 334 VOID 335 ETOL 336 LTOE 337 BSET 338
%token IDENT_DIRECTIVE 339 ELLIPSIS 340 STATIC 341 WHEREUSED 342 CONST 344
%token MULTIBYTE 345 SELECTID 346 DLLUSAGE 347 ENDDLLUSAGE 348 FUNCTIONUSAGE 349
%token ENDFUNCTIONUSAGE 350 SELECT 351 WHEREBIND 352 SELECTBIND 353 SELECTDO 354
%token SELECTEMPTY 355 SELECTERROR 356 SELECTEOS 357 ENDSELECT 358 UPDATE 359
%token DELETE 360 BINDINPUT 361 UPDATEERROR 362 UPDATEEMPTY 363 DELETEERROR 364
%token DELETEEMPTY 365 ENDUPDATE 366 ENDDELETE 367 T_FILE 368 T_LINE 369
%token T_DATE 370 T_TIME 371 T_FUNCTION 372 T_OBJECT 373 ENABLE_DEBUG 374
%token DISABLE_DEBUG 375 EXTENDED_SYMBOL 376

/* From the loosest to the tightest binding. */
%right QUESTION COLON
%left OR
%left AND
%precedence NOT
%nonassoc EQ RELOP
%left IN
%left ADDOP
%left CONCAT
%left MULOP
%precedence SIGN

%start program

%%

program: top_item
       | program top_item
       ;

top_item: var_decl
        | func_def
        | line_directive
        | ident_directive
        | common_decl
        | dll_usage
        | function_usage
        | debug_on
        | debug_off
        | error
          {
            const int how = skip_line_after_error(true);
            if (how > 0) yyerrok;
            if (how > 1) yyclearin;
          }
        ;

code_pos: %empty { $$ = at_code(); } ;
skip_jump: %empty { $$ = skip_jump(); } ;
op_mark: %empty { $$ = op_mark($0); if ($0.token == KT_COLON) $-1 = value($-1); } ;

stmt_list: %empty { $$ = Cell{}; $$.pos = at_code().pos; }
         | stmt_list code_pos statement { $$ = stmt_list_add($1, $2, $3); }
         ;

statement: stmt_start simple_stmt { $$ = $2; }
         | var_decl { $$ = Cell{}; }
         | func_def { $$ = Cell{}; }
         | line_directive { $$ = Cell{}; }
         | label_def { $$ = Cell{}; }
         | dll_usage { $$ = Cell{}; }
         | function_usage { $$ = Cell{}; }
         | compound_mark compound_stmt { $$ = $2; }
         | LBRACE stmt_list RBRACE { $$ = $2; }
         | debug_on { $$ = Cell{}; }
         | debug_off { $$ = Cell{}; }
         | error
           {
             const int how = skip_line_after_error(false);
             if (how > 0) yyerrok;
             if (how > 1) yyclearin;
             $$ = Cell{};
           }
         ;

compound_mark: %empty { $$ = Cell{}; } ;

simple_stmt: plain_stmt
           | loop_jump
           | case_stmt
           ;

compound_stmt: while_stmt
             | repeat_stmt
             | sql_stmt
             | for_stmt
             | stmt_start if_stmt { $$ = $2; }
             ;

plain_stmt: base_stmt
          | assign_stmt
          | print_stmt
          | input_stmt
          | stop_stmt
          | return_stmt
          | goto_or_call
          | ident_directive { $$ = Cell{}; }
          ;

/* ---- Declarations ---- */

var_decl: storage_class type_spec declarator_list ;

type_spec: VOID { add_type(KT_VOID, nullptr); }
         | DIM { add_type(KT_DIM, nullptr); }
         | DOUBLE { add_type(KT_DOUBLE, nullptr); }
         | LONG { add_type(KT_LONG, nullptr); }
         | STRING { add_type(KT_STRING, nullptr); }
         | BSET { add_type(KT_BSET, nullptr); }
         | DOMAIN domain_name { add_type(KT_DOMAIN, $2.sym); }
         | TABLE { add_type(KT_TABLE, nullptr); }
         | EXTENDED_SYMBOL extended_name { add_type(KT_EXTENDED_SYMBOL, $2.sym); }
         ;

extended_name: IDENTIFIER ;

domain_name: IDENTIFIER
           | DOMAIN_NAME
           ;

storage_class: %empty { set_storage(0); }
             | EXTERN { set_storage(KT_EXTERN); }
             | STATIC { set_storage(KT_STATIC); }
             | GLOBAL { set_storage(KT_GLOBAL); }
             ;

decl_start: %empty { decl_start(); } ;

declarator_list: decl_start declarator
               | declarator_list COMMA decl_next declarator
               ;

decl_next: %empty { decl_start(); } ;

declarator: declared_name dimensions string_attrs { declarator_end(); } ;

declared_name: IDENTIFIER { declared_name($1.sym); } ;

dimensions: %empty { dims_end(false); }
          | LPAREN dim_list RPAREN { dims_end(true); }
          ;

dim_list: dim
        | dim_list COMMA dim
        ;

dim: %empty { dim_value(nullptr); }
   | code_pos value { $2.pos = $1.pos; dim_value(&$2); }
   ;

string_attrs: %empty
            | FIXED { string_attrs(1); }
            | BASED { string_attrs(2); }
            | MULTIBYTE { string_attrs(3); }
            | MULTIBYTE BASED { string_attrs(4); }
            | BASED MULTIBYTE { string_attrs(5); }
            | MULTIBYTE FIXED { string_attrs(6); }
            | FIXED MULTIBYTE { string_attrs(7); }
            ;

/* ---- Functions ---- */

func_def: function_kw func_storage return_type func_name param_open param_close func_body ;

param_spec: %empty { $$ = Cell{}; $$.num = 0; $$.pos = 0; }
          | ELLIPSIS { $$ = Cell{}; $$.num = 0; $$.pos = 255; }
          | param_list COMMA ELLIPSIS { $$ = Cell{}; $$.num = $1.num; $$.pos = 255; }
          | param_list { $$ = Cell{}; $$.num = $1.num; $$.pos = $1.num; }
          | LBRACKET param_list RBRACKET { $$ = Cell{}; $$.num = 0; $$.pos = $2.num; }
          | param_list COMMA LBRACKET param_list RBRACKET { $$ = Cell{}; $$.num = $1.num; $$.pos = $1.num + $4.num; }
          ;

function_kw: FUNCTION { function_kw(); } ;

func_storage: %empty { func_storage(0); }
            | EXTERN { func_storage(KT_EXTERN); }
            | STATIC { func_storage(KT_STATIC); }
            | GLOBAL { func_storage(KT_GLOBAL); }
            ;

return_type: type_spec { return_type(1); }
           | LBRACKET type_spec RBRACKET { return_type(2); }
           | %empty { return_type(0); }
           ;

func_name: IDENTIFIER { func_name($1.sym); }
         | FUNCTION_NAME { func_name($1.sym); }
         ;

param_open: LPAREN { param_open(); } ;

param_close: param_spec RPAREN { param_close($1.num, $1.pos); } ;

param_list: param { $$ = Cell{}; $$.num = 1; }
          | param_list COMMA param { $$ = $1; ++$$.num; }
          ;

param: pass_mode type_spec param_name dimensions param_attrs { param_end(); } ;

param_name: IDENTIFIER { param_name($1.sym); } ;

param_attrs: where_used
           | FIXED where_used { param_attrs(1); }
           | MULTIBYTE where_used { param_attrs(3); }
           | MULTIBYTE FIXED where_used { param_attrs(6); }
           | FIXED MULTIBYTE where_used { param_attrs(7); }
           ;

where_used: %empty
          | WHEREUSED LONG_CONST { where_used($2.sym, false); }
          | WHEREUSED STRING_CONST { where_used($2.sym, true); }
          ;

pass_mode: %empty { pass_mode(0); }
         | REFERENCE { pass_mode(KT_REFERENCE); }
         | CONST { pass_mode(KT_CONST); }
         ;

func_body: %empty { prototype_end(); }
         | LBRACE body_open line_mark block_end stmt_list body_close block_end RBRACE { body_end(); }
         ;

body_open: %empty { body_open(); } ;
body_close: %empty { body_close($0); } ;

label_def: LABEL op_mark COLON { label_def($2.sym); } ;

dll_usage: DLLUSAGE { usage_block(0); } ;
function_usage: FUNCTIONUSAGE { usage_block(1); } ;

line_directive: LINE_DIRECTIVE line_sign LONG_CONST op_mark STRING_CONST
                { line_directive($2.num != 0, $3.sym, $5.sym); }
              ;

line_sign: %empty { $$ = Cell{}; }
         | ADDOP { $$ = Cell{}; $$.num = $1.sym && $1.sym->name[0] == '-'; }
         ;

ident_directive: IDENT_DIRECTIVE STRING_CONST { ident_directive($2.sym); } ;

base_stmt: BASE var_target AT var_name subscripts { $$ = base_stmt($2, $4, $5); } ;

var_target: var_name { $$ = var_target($1); } ;

common_decl: COMMON common_list ;
common_list: common_item
           | common_list COMMA common_item
           ;
common_item: var_name { common_item($1); } ;

assign_stmt: code_pos var_name subscripts EQ op_mark value { $$ = assign($1, $2, $3, $5.sym, $6); } ;

/* ---- Loops ---- */

while_stmt: stmt_start while_kw condition code_pos stmt_list ENDWHILE block_end
            { $$ = while_end($2, $3, $4, $5); }
          ;

while_kw: WHILE { $$ = while_head(); } ;

repeat_stmt: REPEAT stmt_start stmt_list stmt_start until_kw condition
             { $$ = repeat_end($2, $3, $5, $6); }
           ;

until_kw: UNTIL { $$ = repeat_until(); } ;

/* ---- SQL blocks ---- */

sql_stmt: select_kw stmt_start select_text select_binds code_pos select_exec skip_jump select_sections ENDSELECT block_end
          { $$ = sql_end($7); }
        | update_kw stmt_start update_text input_binds code_pos change_exec skip_jump update_sections ENDUPDATE block_end
          { $$ = sql_end($7); }
        | delete_kw stmt_start delete_text input_binds code_pos change_exec skip_jump delete_sections ENDDELETE block_end
          { $$ = sql_end($7); }
        ;

select_kw: SELECT { sql_begin(KT_SELECT); } ;
update_kw: UPDATE { sql_begin(KT_UPDATE); } ;
delete_kw: DELETE { sql_begin(KT_DELETE); } ;

select_text: %empty { sql_text(); } ;
update_text: %empty { sql_text(); } ;
delete_text: %empty { sql_text(); } ;

select_binds: %empty
            | select_binds select_bind
            ;

select_bind: SELECTBIND bind_open num_expr COMMA var_ref RPAREN { sql_bind(KT_SELECTBIND, $3, $5); }
           | WHEREBIND bind_open num_expr COMMA value RPAREN { sql_bind(KT_WHEREBIND, $3, $5); }
           ;

bind_open: LPAREN { sql_bind_open(); } ;

input_binds: %empty
           | input_binds BINDINPUT bind_open num_expr COMMA value RPAREN { sql_bind(KT_BINDINPUT, $4, $6); }
           ;

select_exec: %empty { sql_exec(); } ;
change_exec: %empty { sql_exec(); } ;

select_sections: select_section_list ;

select_section_list: %empty
                   | select_section_list SELECTDO selectdo_mark code_pos stmt_list { sql_section_end($5); }
                   | select_section_list SELECTEOS selecteos_mark code_pos stmt_list { sql_section_end($5); }
                   | select_section_list SELECTEMPTY selectempty_mark code_pos stmt_list { sql_section_end($5); }
                   | select_section_list SELECTERROR selecterror_mark code_pos stmt_list { sql_section_end($5); }
                   ;

selectdo_mark: %empty { sql_section(KT_SELECTDO); } ;
selecteos_mark: %empty { sql_section(KT_SELECTEOS); } ;
selectempty_mark: %empty { sql_section(KT_SELECTEMPTY); } ;
selecterror_mark: %empty { sql_section(KT_SELECTERROR); } ;

update_sections: update_section_list ;

update_section_list: %empty
                   | update_section_list UPDATEEMPTY updateempty_mark code_pos stmt_list { sql_section_end($5); }
                   | update_section_list UPDATEERROR updateerror_mark code_pos stmt_list { sql_section_end($5); }
                   ;

updateempty_mark: %empty { sql_section(KT_UPDATEEMPTY); } ;
updateerror_mark: %empty { sql_section(KT_UPDATEERROR); } ;

delete_sections: delete_section_list ;

delete_section_list: %empty
                   | delete_section_list DELETEEMPTY deleteempty_mark code_pos stmt_list { sql_section_end($5); }
                   | delete_section_list DELETEERROR deleteerror_mark code_pos stmt_list { sql_section_end($5); }
                   ;

deleteempty_mark: %empty { sql_section(KT_DELETEEMPTY); } ;
deleteerror_mark: %empty { sql_section(KT_DELETEERROR); } ;

stmt_start: %empty { $$ = stmt_start(true, $0); } ;
line_mark: %empty { $$ = stmt_start(false, Cell{}); } ;
block_end: %empty { $$ = stmt_start(false, Cell{}); } ;

for_stmt: FOR stmt_start var_target EQ num_expr for_limit skip_jump for_step line_mark stmt_list ENDFOR
          { $$ = for_end($3, $6, $7, $8, $9, $10); }
        ;

for_limit: to_kw num_expr { $$ = for_limit($-2, $0, $2); } ;

to_kw: TO ;

for_step: %empty { $$ = for_step(nullptr); }
        | step_kw num_expr { $$ = for_step(&$2); }
        ;

step_kw: STEP ;

/* ---- IF and ON CASE ---- */

if_stmt: if_kw condition THEN code_pos stmt_list else_part ENDIF
         { $$ = if_end($2, $4, $5, $6); }
       ;

if_kw: IF { control_structure(KIC_CS_IF); } ;

else_part: %empty { $$ = Cell{}; $$.num = 0; }
         | skip_jump else_kw code_pos stmt_list { $$ = else_part($1, $3, $4); }
         ;

else_kw: ELSE { if_else($-1); } ;

case_stmt: on_case_kw case_selector skip_jump case_list skip_jump ENDCASE
           { $$ = case_end($2, $3, $4, $5); }
         ;

case_selector: code_pos value { $$ = case_selector($1, $2); } ;

on_case_kw: ON CASE ;

case_list: %empty { $$ = Cell{}; }
         | case_list case_item { $$ = case_item($1, $2); }
         ;

case_mark: %empty ;

case_item: CASE case_value case_mark COLON stmt_list { $$ = $5; }
         | DEFAULT default_colon stmt_list { $$ = $3; }
         ;

case_value: code_pos value { case_value($1, $2); } ;

default_colon: COLON { case_default(); } ;

loop_jump: BREAK { $$ = loop_jump(true); }
         | CONTINUE { $$ = loop_jump(false); }
         ;

goto_mark: %empty { goto_mark(); } ;

goto_or_call: GOTO goto_mark LABEL { goto_label($3.sym); $$ = Cell{}; $$.ended = true; }
            | call_stmt_mark func_call { $$ = call_stmt($2); }
            ;

call_stmt_mark: %empty { $$ = call_mark(false); } ;
call_expr_mark: %empty { $$ = call_mark(true); } ;

print_stmt: PRINT expr_list { $$ = print_values($2.num); } ;

expr_list: value { $$ = Cell{}; $$.num = 1; }
         | expr_list COMMA value { $$ = $1; ++$$.num; }
         ;

input_stmt: INPUT prompt_clause input_vars { $$ = input_vars($3.num); }
          | INPUT prompt_clause { $$ = input_vars(0); }
          ;

prompt_clause: %empty
             | LPAREN PROMPT EQ expr_list RPAREN { input_prompt($4.num); }
             ;

input_vars: var_target { $$ = Cell{}; $$.num = 1; }
          | input_vars COMMA var_target { $$ = $1; ++$$.num; }
          ;

return_stmt: return_kw { $$ = return_stmt(nullptr); }
           | return_kw LPAREN value RPAREN { $$ = return_stmt(&$3); }
           ;

return_kw: RETURN ;

stop_stmt: STOP LPAREN RPAREN { $$ = stop_stmt(); } ;

/* ---- Expressions ---- */

value: expr { $$ = value($1); } ;
index_expr: expr { $$ = num_expr($1, true); } ;
num_expr: expr { $$ = num_expr($1, false); } ;
condition: expr { $$ = condition($1, true); } ;

expr: expr IN op_mark expr { $$ = set_in($1, $4); }
    | expr ADDOP arith_mark expr { $$ = binary($3, $4); }
    | expr CONCAT op_mark expr { $$ = concat($1, $4); }
    | expr MULOP arith_mark expr { $$ = binary($3, $4); }
    | expr EQ arith_mark expr { $$ = binary($3, $4); }
    | expr RELOP arith_mark expr { $$ = binary($3, $4); }
    | expr OR logic_mark expr { $$ = logical($3, $4, true); }
    | expr AND logic_mark expr { $$ = logical($3, $4, false); }
    | NOT op_mark expr { $$ = logical_not($2, $3); }
    | ADDOP op_mark expr %prec SIGN { $$ = prefix_sign($2, $3); }
    | var_ref
    | call_expr_mark func_call { $$ = $2; }
    | T_FILE { $$ = special(KT_T_FILE); }
    | T_LINE { $$ = special(KT_T_LINE); }
    | T_DATE { $$ = special(KT_T_DATE); }
    | T_TIME { $$ = special(KT_T_TIME); }
    | T_FUNCTION { $$ = special(KT_T_FUNCTION); }
    | T_OBJECT { $$ = special(KT_T_OBJECT); }
    | LONG_CONST { $$ = long_const($1.sym); }
    | DOUBLE_CONST { $$ = double_const($1.sym); }
    | STRING_CONST { $$ = string_const($1.sym); }
    | DOMAINOF LPAREN IDENTIFIER op_mark RPAREN { $$ = domain_of($4.sym); }
    | ENUM_CONSTANT { $$ = enum_const($1.sym); }
    | SELECTID { $$ = selectid(); }
    | EMPTY { $$ = empty_set(); }
    | ETOL LPAREN expr RPAREN { $$ = etol($3); }
    | LTOE LPAREN index_expr RPAREN { $$ = ltoe($3); }
    | expr QUESTION logic_mark expr COLON op_mark skip_jump code_pos expr
      { $$ = conditional($3, $4, $7, $8, $9); }
    | LPAREN expr RPAREN { $$ = paren($2); }
    ;

arith_mark: %empty { $$ = arith_mark($-1, $0.sym); } ;
logic_mark: %empty { $$ = logic_mark($-1, $0.sym); } ;

var_ref: var_name subscripts { $$ = var_ref($1, $2); } ;

var_name: IDENTIFIER { $$ = var_name($1.sym); } ;

subscripts: %empty { $$ = subscripts_end($0, 0, false); }
          | subscript_open index_list string_part RPAREN { $$ = subscripts_end($0, $2.num, $3.num != 0); }
          ;

subscript_open: LPAREN ;

index_list: index_expr { $$ = Cell{}; $$.num = 1; }
          | index_list COMMA index_expr { $$ = $1; ++$$.num; }
          ;

string_part: %empty { $$ = Cell{}; }
           | SEMICOLON index_expr { $$ = Cell{}; $$.num = 1; }
           ;

func_call: call_name empty_args { $$ = call_end($0, $2.num != 0); }
         | call_name LPAREN arg_list RPAREN { $$ = call_end($0, true); }
         ;

empty_args: %empty { $$ = Cell{}; }
          | LPAREN RPAREN { $$ = Cell{}; $$.num = 1; }
          ;

call_name: FUNCTION_NAME { $$ = call_name($1.sym); } ;

arg_list: value { call_argument($1); }
        | ELLIPSIS { call_ellipsis(); }
        | arg_list COMMA ELLIPSIS { call_ellipsis(); }
        | arg_list COMMA value { call_argument($3); }
        ;

debug_on: ENABLE_DEBUG ;
debug_off: DISABLE_DEBUG ;

%%

/* The token list and this grammar agree: every row of kic_tokens.h is a
   %token of the same name and number, and the grammar has no terminal
   beyond them besides its end, error and undefined tokens and the
   precedence name SIGN. */
#define KIC_TOKEN_CHECK(name, code) \
  static_assert(KT_##name == code, "kic_tokens.h and kic_parse.y differ on " #name);
KIC_TOKENS(KIC_TOKEN_CHECK)
#undef KIC_TOKEN_CHECK
#define KIC_TOKEN_COUNT(name, code) +1
static_assert(0 KIC_TOKENS(KIC_TOKEN_COUNT) + 4 == YYNTOKENS,
              "the grammar's terminals and the rows of kic_tokens.h differ");
#undef KIC_TOKEN_COUNT

int kicparse::run_grammar() { return kicyyparse(); }
