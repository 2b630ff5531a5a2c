// The grammar's state and the helpers its actions call (sql_parse.y,
// sql_parse.cpp); internal to the parser.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/sql/Lex/sql_lex.h"
#include "db/lib/sql/Parser/sql_parsestmt.h"

// Follows the yacc convention of returning 0 when the input was accepted and a nonzero value
// otherwise.
int sql_yyparse();

namespace sql_parse {

// Owning lists that live on the object stack while the grammar collects.
struct SetList : SQLVTObject {
  SQLVTSetClauseList list;
};
struct PathList : SQLVTObject {
  std::vector<std::unique_ptr<SQLVTSCStringConst>> list;
};

struct ParserState {
  std::unique_ptr<SQLParseStmt> top;
  // The builders of the subqueries being parsed, innermost last.
  std::vector<std::unique_ptr<SQLParseStmt>> nested;
  // Holds each operand under the common base class, so one stack can carry rows, expressions,
  // lists and strings; the real type is known only to the code that pops it.
  std::vector<std::unique_ptr<SQLVTObject>> objects;
  std::exception_ptr error;
  int indexCount = 0;
  // Has a fixed size and does not grow, so code that adds a number must first check indexCount
  // against MaxIndexes.
  int indexes[SQLIndexHints::MaxIndexes] = {};
};
ParserState& State();

SQLParseStmt* Stmt();
int Line();
void Fail();

void Push(std::unique_ptr<SQLVTObject> o);
void PushNull();
// Pushes o positioned at the current line.
void PushAt(std::unique_ptr<SQLVTObject> o);
// Hands ownership of the top object to the caller. The cast is unchecked and an empty stack is not
// tested for, so T must match what was last pushed. Operands come off in reverse: after pushing a
// and then b, the first Pop yields b.
template <typename T>
std::unique_ptr<T> Pop() {
  auto& objects = State().objects;
  std::unique_ptr<SQLVTObject> o = std::move(objects.back());
  objects.pop_back();
  return std::unique_ptr<T>(static_cast<T*>(o.release()));
}
// Lends the top object under the same unchecked cast as Pop; the stack still owns it, so the
// pointer must not be used once the object has been popped and destroyed.
template <typename T>
T* Top() {
  return static_cast<T*>(State().objects.back().get());
}
SQLVTSCRowValueConstrPtr PopRow();
SQLRSSCCompOperator Op(int code);

void PushText(const char* text, bool lower);
void StringLiteral(const char* text);
void IntegerLiteral(const char* text);
void RealLiteral(const char* text, bool negative);
void Negate();

void TableDone(int kind);
void TableReference(int forUpdate);
void MaxRowsConstant();
void MaxRowsParameter();
void SetListStart();
void SetListAppend();
void SetAssignment();

void IndexHint(int order);
void IndexNumber();
void RowModeHint(SQLHintsRowMode mode);
void ArrayFetchingHint(Bool enabled);
void ArraySizeHint();
void BufferHint();
void StringHint();
void OrderedHint();
void NoHintsHint();

void SelectColumn();
void SelectCountStar();
void SelectSetFunction(SQLSetFuncSpec f);
void SelectCompnr();

void Boolean(bool conjunction);
void Negation();
void Reference(int mode);
void CompnrSpec(bool hostVariable);
void SubqueryStart();
void SubqueryEnd();
void BracedRow();

void Dyadic(SQLDyadicOperator op);
void Parenthesised();
void Substring();
void Indexing();
void NameExpression();
void DateToNum();
void Aggregate(SQLSetFuncSpec f);
void EnumConstant();

}  // namespace sql_parse
