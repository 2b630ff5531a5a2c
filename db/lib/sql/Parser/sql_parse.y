/* The grammar of the SQL dialect: SELECT, DELETE and UPDATE. The actions
   build the statement while it is recognised: every object they make
   waits on the parse's object stack until an enclosing action hands it to
   a larger object or to the query builder, so that a failure deletes
   whatever was not yet handed over. Errors never unwind through the
   parser: the first one is kept and the parse aborts (the parser frees its
   own stacks); SQLParse then raises it. */
%code requires {
struct SQLYYValue {
  const char* text;
  int code;
};
}
%code top {
/* The parser's stacks: 500 entries at first, grown up to 10000. */
#define YYINITDEPTH 500
#define YYMAXDEPTH 10000
}
%code {
#include "db/lib/sql/Parser/sql_parse_int.h"

int sql_yyglex();
void sql_yygerror(const char* message);
#define ACT(...)           \
  try {                    \
    __VA_ARGS__            \
  } catch (...) {          \
    sql_parse::Fail();     \
    YYABORT;               \
  }
using namespace sql_parse;
}

%define api.prefix {sql_yyg}
%define api.value.type {SQLYYValue}

%token ALL 257 AND 258 ARRAY 259 AS 260 ASC 261 AVG 262 BETWEEN 263 BUFFER 264 BY 265 CAST 266
%token CLEAR 267 CLEARUNREF 268 COUNT 269 CURRENT_DATE 270 CURRENT_TIMESTAMP 271 DATE 272
%token DATE_NUM 273 DATE_TO_NUM 274 DELETE 275 DESC 276 EMPTY 277 EXISTS 278 FETCHING 279
%token FIRST 280 FOR 281 FROM 282 GROUP 283 HAVING 284 HINT 285 HINTS 286 IN 287 INDEX 288
%token INRANGE 289 INTEGER 290 LAST 291 LIKE 292 MAX 293 MIN 294 NO 295 NOT 296 ON 297 OR 298
%token ORDER 299 ORDERED 300 PATH 301 PREPARED 302 REAL 303 REFERS 304 REPEAT 305 RETRY 306
%token ROW 307 ROWS 308 SELECT 309 SET 310 SETUNREF 311 SKIP 312 SIZE 313 STRING 314 SUM 315
%token TIMESTAMP 316 TO 317 UNREF 318 UPDATE 319 USE 320 WHERE 321 WITH 322
%token CONCAT 323 STAR 324 MODULO 325 COLON 326 ARR_GT 327 ARR_GE 328 ARR_LT 329 ARR_LE 330
%token COMMA 331 COMPNR_COLUMN 332 DOLLAR 333 EQ 334 GT 335 GE 336 HOST_VARIABLE 337
%token IDENTIFIER 338 LBRACE 339 LPAREN 340 LT 341 LE 342 MINUS 343 NE 344 DOT 345 PLUS 346
%token RBRACE 347 RPAREN 348 SEMICOLON 349 TABLE_ALL_COLUMNS 350 SLASH 351
%token STRING_LITERAL 352 INTEGER_LITERAL 353 REAL_LITERAL 354

%left OR
%left AND
%precedence NOT
%left PLUS MINUS CONCAT
%left STAR SLASH MODULO

%%

statement: select_statement
  | delete_statement
  | update_statement
  ;
after_order_by: %empty { ACT(Stmt()->BuildVTSort();) }
  ;
select_statement: query_specification order_by_clause after_order_by as_set_clause hint_clause
  ;
delete_table_done: %empty { ACT(TableDone(SQLStmtDelete);) }
  ;
delete_statement: DELETE FROM name alias delete_table_done where_clause { ACT(Stmt()->BuildVTDelete();) }
  ;
update_table_done: %empty { ACT(TableDone(SQLStmtUpdate);) }
  ;
update_statement: UPDATE name alias update_table_done SET set_assignment_list where_clause
    { ACT(auto list = Pop<SetList>(); Stmt()->BuildVTUpdate(std::move(list->list));) }
  ;

order_by_clause: ORDER BY sort_spec_list retry_clause
  | %empty
  ;
sort_spec_list: sort_spec
  | sort_spec_list COMMA sort_spec
  ;
sort_spec: name sort_direction
    { ACT(auto n = Pop<SQLVTSCStringConst>(); Stmt()->AddSortSpec(n->GetText(), static_cast<SQLSortDir>($2.code), n->GetPosition());) }
  | integer_constant sort_direction
    { ACT(auto i = Pop<SQLVTSCIntegerConst>(); Stmt()->AddSortSpec(i->GetValue(), static_cast<SQLSortDir>($2.code), i->GetPosition());) }
  ;
sort_direction: ASC { $$.code = 0; }
  | DESC { $$.code = 1; }
  | %empty { $$.code = 0; }
  ;
retry_clause: WITH RETRY repeat_last_row { ACT(Stmt()->SetRetryClauseType($3.code ? SQLRetryRepeatLastRow : SQLRetryWith);) }
  | %empty { ACT(Stmt()->SetRetryClauseType(SQLRetryNone);) }
  ;
repeat_last_row: REPEAT LAST ROW { $$.code = 1; }
  | %empty { $$.code = 0; }
  ;
as_set_clause: AS SET WITH max_rows_value ROWS
  | AS PREPARED SET prepared_rows { ACT(Stmt()->BuildVTPrepare();) }
  | %empty
  ;
prepared_rows: WITH max_rows_value ROWS
  | %empty
  ;
max_rows_value: integer_constant { ACT(MaxRowsConstant();) }
  | host_variable { ACT(MaxRowsParameter();) }
  ;

set_assignment_list: set_assignment { ACT(SetListStart();) }
  | set_assignment_list COMMA set_assignment { ACT(SetListAppend();) }
  ;
set_assignment: name EQ set_value { ACT(SetAssignment();) }
  ;
set_value: host_variable_reference
  | date_function
  | signed_integer
  | signed_real
  | string_constant
  | empty_constant
  | enum_constant
  ;

hints_start: %empty { ACT(Stmt()->CreateHints();) }
  ;
hint_clause: HINT hints_start hint_list { ACT(Stmt()->SetHints();) }
  | %empty
  ;
hint_list: hint
  | hint AND hint_list
  ;
index_hint_start: %empty { State().indexCount = 0; }
  ;
hint: USE INDEX index_hint_start index_number_list ON name index_order { ACT(IndexHint($7.code);) }
  | ALL ROWS { ACT(RowModeHint(SQLHintsAllRows);) }
  | FIRST ROWS { ACT(RowModeHint(SQLHintsFirstRows);) }
  | ARRAY FETCHING { ACT(ArrayFetchingHint(True);) }
  | NO ARRAY FETCHING { ACT(ArrayFetchingHint(False);) }
  | ARRAY SIZE integer_constant { ACT(ArraySizeHint();) }
  | BUFFER integer_constant ROWS { ACT(BufferHint();) }
  | string_constant { ACT(StringHint();) }
  | ORDERED { ACT(OrderedHint();) }
  | NO HINTS { ACT(NoHintsHint();) }
  ;
index_number_list: index_number
  | index_number COMMA index_number_list
  ;
index_number: integer_constant { ACT(IndexNumber();) }
  ;
index_order: ASC { $$.code = 1; }
  | DESC { $$.code = 2; }
  | %empty { $$.code = 0; }
  ;

select_list_done: %empty { ACT(Stmt()->SetStatementKind(SQLStmtSelect); Stmt()->SetSelectedForUpdate($-1.code ? True : False);) }
  ;
from_clause_done: %empty { ACT(if (sqlPrepareMode & SQLPrepareTablesFromSelect) Stmt()->AddTablesFromSelectClause();) }
  ;
where_clause_done: %empty { ACT(Stmt()->BuildVTJoin(); Stmt()->BuildVTWhere();) }
  ;
query_specification: SELECT for_update select_list select_list_done from_clause from_clause_done
                     where_clause where_clause_done group_by_clause having_clause
    { ACT(Stmt()->BuildVTGroupHavingAndProject();) }
  ;
for_update: FOR UPDATE { $$.code = 1; }
  | %empty { $$.code = 0; }
  ;
select_list: select_item
  | select_list COMMA select_item
  ;
select_item: STAR { ACT(Stmt()->AddSelectItemAllColumns(Line());) }
  | TABLE_ALL_COLUMNS { ACT(std::string t($1.text); t.resize(t.size() - 2); Stmt()->AddSelectItemAllTableColumns(t, Line());) }
  | name result_parameter { ACT(SelectColumn();) }
  | COUNT LPAREN STAR RPAREN result_parameter { ACT(SelectCountStar();) }
  | COUNT LPAREN name RPAREN result_parameter { ACT(SelectSetFunction(SQLSetFuncCount);) }
  | set_function LPAREN name RPAREN result_parameter { ACT(SelectSetFunction(static_cast<SQLSetFuncSpec>($1.code));) }
  | compnr_column result_parameter { ACT(SelectCompnr();) }
  ;
result_parameter: host_variable
  | %empty { ACT(PushNull();) }
  ;
set_function: AVG { $$.code = SQLSetFuncAvg; }
  | MAX { $$.code = SQLSetFuncMax; }
  | MIN { $$.code = SQLSetFuncMin; }
  | SUM { $$.code = SQLSetFuncSum; }
  ;
from_clause: FROM table_reference_list
  | %empty { ACT(if (!(sqlPrepareMode & SQLPrepareTablesFromSelect)) SQLVTSyntaxError("42I60", Line(), {"FROM clause is missing"});) }
  ;
table_reference_list: table_reference
  | table_reference_list COMMA table_reference
  ;
table_reference: name alias for_update { ACT(TableReference($3.code);) }
  ;
alias: name
  | %empty { ACT(PushNull();) }
  ;
where_clause: WHERE search_condition { ACT(Stmt()->AddWhereClause(Pop<SQLVTSCSearchCond>());) }
  | %empty
  ;
group_by_clause: GROUP BY grouping_column_list
    { ACT(if (Stmt()->GetParent()) SQLVTSyntaxError("42I69", Line(), {"GROUP BY clause in subquery"});) }
  | %empty
  ;
grouping_column_list: grouping_column
  | grouping_column_list COMMA grouping_column
  ;
grouping_column: name { ACT(auto n = Pop<SQLVTSCStringConst>(); Stmt()->AddGroupingColumn(n->GetText(), Line());) }
  ;
having_start: %empty { ACT(if (!Stmt()->HasGrouping()) Stmt()->CreateEmptyGroupByClause();) }
  ;
having_clause: HAVING having_start search_condition { ACT(Stmt()->AddHavingClause(Pop<SQLVTSCSearchCond>());) }
  | %empty
  ;

search_condition: search_condition AND search_condition { ACT(Boolean(true);) }
  | search_condition OR search_condition { ACT(Boolean(false);) }
  | NOT search_condition { ACT(Negation();) }
  | LPAREN search_condition RPAREN
  | predicate
  ;
predicate: row_value comparison_operator row_value
    { ACT(auto r = PopRow(); auto l = PopRow(); Push(SQLParseBuildComparison(std::move(l), Op($2.code), std::move(r)));) }
  | row_value comparison_operator LPAREN subquery RPAREN
    { ACT(auto s = Pop<SQLVTNode>(); auto l = PopRow(); Push(SQLParseBuildSubqueryComparison(std::move(l), Op($2.code), std::move(s)));) }
  | row_value combined_comparison_operator row_value
    { ACT(auto r = PopRow(); auto l = PopRow(); Push(SQLParseBuildCombComparison(std::move(l), Op($2.code), std::move(r)));) }
  | row_value not_option BETWEEN row_value AND row_value
    { ACT(auto h = PopRow(); auto lo = PopRow(); auto x = PopRow(); Push(SQLParseBuildBetween(std::move(x), std::move(lo), std::move(h), $2.code ? True : False));) }
  | row_value not_option INRANGE row_value AND row_value
    { ACT(auto h = PopRow(); auto lo = PopRow(); auto x = PopRow(); Push(SQLParseBuildInRange(std::move(x), std::move(lo), std::move(h), $2.code ? True : False));) }
  | row_value not_option LIKE string_constant
    { ACT(auto p = Pop<SQLVTSCStringConst>(); auto x = PopRow(); Push(SQLParseBuildLike(std::move(x), std::move(p), $2.code ? True : False));) }
  | row_value referring_table REFERS TO name path_clause unref_clause { ACT(Reference($7.code);) }
  | EXISTS LPAREN subquery RPAREN
    { ACT(auto s = Pop<SQLVTNode>(); int p = s->GetPosition(); auto e = std::make_unique<SQLVTSCExists>(std::move(s)); e->SetPosition(p); Push(std::move(e));) }
  | row_value not_option IN LPAREN subquery RPAREN
    { ACT(auto s = Pop<SQLVTNode>(); auto x = PopRow(); Push(SQLParseBuildInSubquery(std::move(x), std::move(s), $2.code ? True : False));) }
  | row_value not_option IN LPAREN in_value_list RPAREN
    { ACT(auto v = PopRow(); auto x = PopRow(); Push(SQLParseBuildInSet(std::move(x), std::move(v), $2.code ? True : False));) }
  | compnr_column EQ host_variable { ACT(CompnrSpec(true);) }
  | compnr_column EQ integer_constant { ACT(CompnrSpec(false);) }
  ;
subquery_start: %empty { ACT(SubqueryStart();) }
  ;
subquery: subquery_start query_specification hint_clause { ACT(SubqueryEnd();) }
  ;
comparison_operator: EQ { $$.code = 0; }
  | NE { $$.code = 1; }
  | LT { $$.code = 2; }
  | GT { $$.code = 3; }
  | LE { $$.code = 4; }
  | GE { $$.code = 5; }
  ;
combined_comparison_operator: ARR_LT { $$.code = 2; }
  | ARR_GT { $$.code = 3; }
  | ARR_LE { $$.code = 4; }
  | ARR_GE { $$.code = 5; }
  ;
not_option: NOT { $$.code = 1; }
  | %empty { $$.code = 0; }
  ;
referring_table: FROM name
  | %empty { ACT(PushNull();) }
  ;
path_clause: PATH path_list
  | %empty { ACT(PushNull();) }
  ;
path_list: name { ACT(auto n = Pop<SQLVTSCStringConst>(); auto l = std::make_unique<PathList>(); l->list.push_back(std::move(n)); Push(std::move(l));) }
  | path_list COMMA name { ACT(auto n = Pop<SQLVTSCStringConst>(); Top<PathList>()->list.push_back(std::move(n));) }
  ;
unref_clause: UNREF CLEAR { $$.code = SQLUnrefClear; }
  | UNREF CLEARUNREF { $$.code = SQLUnrefClearUnref; }
  | UNREF SETUNREF { $$.code = SQLUnrefSetUnref; }
  | UNREF SKIP { $$.code = SQLUnrefSkip; }
  | %empty { $$.code = SQLUnrefFromDD; }
  ;
in_value_list: in_value
    { ACT(auto v = Pop<SQLVTSCValueExpr>(); auto r = std::make_unique<SQLVTSCGenericRowValueConstr>(std::move(v)); r->SetPosition(Line()); Push(std::move(r));) }
  | in_value_list COMMA in_value { ACT(auto v = Pop<SQLVTSCValueExpr>(); Top<SQLVTSCRowValueConstr>()->Append(std::move(v));) }
  ;
in_value: signed_integer
  | signed_real
  | string_constant
  | empty_constant
  | enum_constant
  ;

row_value: value_expression { ACT(Push(SQLParseBuildRowValueConstr(Pop<SQLVTSCValueExpr>()));) }
  | LBRACE row_value_list RBRACE { ACT(BracedRow();) }
  ;
row_value_list: value_expression
    { ACT(auto v = Pop<SQLVTSCValueExpr>(); int p = v->GetPosition(); auto r = std::make_unique<SQLVTSCGenericRowValueConstr>(std::move(v)); r->SetPosition(p); Push(std::move(r));) }
  | row_value_list COMMA value_expression { ACT(auto v = Pop<SQLVTSCValueExpr>(); Top<SQLVTSCRowValueConstr>()->Append(std::move(v));) }
  ;
value_expression: value_expression PLUS value_expression { ACT(Dyadic(SQLDyadicAdd);) }
  | value_expression MINUS value_expression { ACT(Dyadic(SQLDyadicSubtract);) }
  | value_expression STAR value_expression { ACT(Dyadic(SQLDyadicMultiply);) }
  | value_expression SLASH value_expression { ACT(Dyadic(SQLDyadicDivide);) }
  | value_expression MODULO value_expression { ACT(Dyadic(SQLDyadicModulo);) }
  | value_expression CONCAT value_expression { ACT(Dyadic(SQLDyadicConcatenate);) }
  | LPAREN value_expression RPAREN { ACT(Parenthesised();) }
  | CAST LPAREN host_variable_reference AS cast_type RPAREN
    { ACT(auto o = Pop<SQLVTSCValueExpr>(); int p = o->GetPosition(); auto c = std::make_unique<SQLVTSCCast>(std::move(o), static_cast<SQLType>($5.code)); c->SetPosition(p); Push(std::move(c));) }
  | string_constant LPAREN first_argument third_argument RPAREN { ACT(Substring();) }
  | host_variable_reference LPAREN first_argument third_argument RPAREN { ACT(Substring();) }
  | name LPAREN first_argument second_argument third_argument RPAREN { ACT(Indexing();) }
  | name { ACT(NameExpression();) }
  | date_function
  | aggregate_reference
  | host_variable_reference
  | signed_integer
  | signed_real
  | string_constant
  | empty_constant
  ;
first_argument: value_expression
  ;
second_argument: COMMA value_expression
  | %empty { ACT(PushNull();) }
  ;
third_argument: SEMICOLON value_expression
  | %empty { ACT(PushNull();) }
  ;
date_function: DATE_TO_NUM LPAREN integer_constant COMMA integer_constant COMMA integer_constant RPAREN { ACT(DateToNum();) }
  | DATE_NUM LPAREN RPAREN { ACT(PushAt(std::make_unique<SQLVTSCParameterRef>(Stmt()->GetOrCreateCurrentDateParameter()));) }
  ;
aggregate_reference: COUNT LPAREN STAR RPAREN { ACT(int n = 0; Stmt()->GetCountStarColumnId(&n); PushAt(std::make_unique<SQLVTSCColumnRef>(0, n));) }
  | COUNT LPAREN name RPAREN { ACT(Aggregate(SQLSetFuncCount);) }
  | set_function LPAREN name RPAREN { ACT(Aggregate(static_cast<SQLSetFuncSpec>($1.code));) }
  ;
host_variable_reference: host_variable
    { ACT(auto h = Pop<SQLVTSCStringConst>(); PushAt(std::make_unique<SQLVTSCParameterRef>(Stmt()->GetImplementationParameter(h->GetText())));) }
  ;
enum_constant: name { ACT(EnumConstant();) }
  ;
empty_constant: EMPTY { ACT(PushAt(std::make_unique<SQLVTSCIntegerConst>(0));) }
  ;
cast_type: DATE { $$.code = SQL_DATE; }
  | INTEGER { $$.code = SQL_INTEGER; }
  | REAL { $$.code = SQL_REAL; }
  | STRING { $$.code = SQL_STRING; }
  | TIMESTAMP { $$.code = SQL_TIMESTAMP; }
  ;
host_variable: HOST_VARIABLE { ACT(PushText($1.text + 1, false);) }
  ;
name: IDENTIFIER { ACT(PushText($1.text, true);) }
  ;
string_constant: STRING_LITERAL { ACT(StringLiteral($1.text);) }
  ;
compnr_column: COMPNR_COLUMN { ACT(PushText($1.text, false);) }
  ;
sign: MINUS { $$.code = 1; }
  | %empty { $$.code = 0; }
  ;
signed_integer: sign integer_constant { ACT(if ($1.code) Negate();) }
  ;
integer_constant: INTEGER_LITERAL { ACT(IntegerLiteral($1.text);) }
  ;
signed_real: sign REAL_LITERAL { ACT(RealLiteral($2.text, $1.code != 0);) }
  ;

%%

int sql_yyglex() {
  int token = sql_yylex();
  if (token < 0) token = 0;
  sql_yyglval.text = sql_yylval;
  sql_yyglval.code = 0;
  return token;
}

void sql_yygerror(const char*) {
  const char* token = sql_yyGetToken();
  try {
    if (token && *token)
      SQLVTSyntaxError("42I00", sql_yyGetLineNumber(), {"Unexpected token '", token, "'"});
    SQLVTSyntaxError("42I46", sql_yyGetLineNumber(), {"Unexpected end of statement"});
  } catch (...) {
    sql_parse::Fail();
  }
}

int sql_yyparse() { return sql_yygparse(); }
