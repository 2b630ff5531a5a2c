// The actions of the SQL grammar and the entry that parses one statement.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "db/lib/sql/Parser/sql_parse_int.h"
#include "general/lib/al_1/num/al_date.h"

namespace sql_parse {

namespace {

// Drops what a parse leaves behind: objects first (they may point into the
// builders' tables), then the subqueries' builders, innermost first.
void Clear(ParserState& s) {
  while (!s.objects.empty()) s.objects.pop_back();
  while (!s.nested.empty()) s.nested.pop_back();
  // An exception left here would be thrown by the next parse, since Fail keeps the first one it
  // finds. The top builder is not touched; SQLParse replaces or moves it itself.
  s.error = nullptr;
}

// Returned by value: callers pass its c_str() inside the call to SQLVTSyntaxError, and the
// temporary lives until that call ends.
std::string Number(long long v) { return std::to_string(v); }

std::unique_ptr<SQLVTSCStringConst> MakeString(const char* bytes, size_t length, bool lower) {
  return std::make_unique<SQLVTSCStringConst>(reinterpret_cast<const unsigned char*>(bytes),
                                              static_cast<int32_t>(length),
                                              lower ? SQLVTSCStringConst::ToLower : SQLVTSCStringConst::NoConversion);
}

// Goes through Stmt(), so a hint inside a subquery lands on the subquery's own builder.
SQLHints* Hints() { return Stmt()->GetHints(); }

constexpr long long kMaxStringHint = 1024;

}  // namespace

// One state for the whole process. The actions find their operands here instead of in arguments,
// so a second parse must not start while one is running.
ParserState& State() {
  static ParserState state;
  return state;
}

SQLParseStmt* Stmt() {
  // The innermost open subquery receives the actions; without one, the outermost statement does.
  ParserState& s = State();
  return s.nested.empty() ? s.top.get() : s.nested.back().get();
}

int Line() { return sql_yyGetLineNumber(); }

// To be called from a catch handler, where current_exception has a value. The first error is kept,
// because later ones may merely follow from it; SQLParse throws it again once the parser has
// returned.
void Fail() {
  if (!State().error) State().error = std::current_exception();
}

// Actions hand their results to each other on this stack. Operands come off in reverse order, so
// an action pops its last operand first.
void Push(std::unique_ptr<SQLVTObject> o) { State().objects.push_back(std::move(o)); }
// Stands for an optional part that was left out, such as an alias. It keeps the number of entries
// fixed, and the action that pops it tests for null.
void PushNull() { State().objects.push_back(nullptr); }
void PushAt(std::unique_ptr<SQLVTObject> o) {
  o->SetPosition(Line());
  Push(std::move(o));
}

SQLVTSCRowValueConstrPtr PopRow() { return Pop<SQLVTSCRowValueConstr>(); }

SQLRSSCCompOperator Op(int code) { return static_cast<SQLRSSCCompOperator>(code); }

// ---- literals and names ----------------------------------------------------------

void PushText(const char* text, bool lower) { PushAt(MakeString(text, std::strlen(text), lower)); }

// Takes the literal with its quotes and rebuilds the text without them. A doubled quote becomes
// one: 'it''s' gives it's. The loop starts behind the opening quote and stops before the closing
// one.
void StringLiteral(const char* text) {
  size_t n = std::strlen(text);
  std::string out;
  char quote = text[0];
  for (size_t i = 1; i + 1 < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The byte was made unsigned first: where char is signed, a comparison with 0x9B would fail.
    // The bytes after the marker are copied unseen, so one that equals the quote is not taken for
    // a quote.
    if (c == 0x9B) {
      // A multi-byte character: the marker and its three bytes, unexamined.
      for (size_t k = 0; k < 4 && i + 1 < n; ++k, ++i) out += text[i];
      // The inner loop stops one past the last copied byte and the outer loop adds one more;
      // without this step a byte would be lost.
      --i;
      continue;
    }
    // Steps onto the second quote of a pair, which the next line copies.
    if (text[i] == quote) ++i;
    if (i + 1 < n) out += text[i];
  }
  PushAt(MakeString(out.data(), out.size(), false));
}

void IntegerLiteral(const char* text) {
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  // The range is checked before a sign is applied: 2147483648 is refused here even if Negate would
  // follow.
  if (errno == ERANGE || v > INT32_MAX)
    SQLVTSyntaxError("42I05", Line(), {"The value of the numeric literal '", text, "' is out of range"});
  PushAt(std::make_unique<SQLVTSCIntegerConst>(static_cast<int32_t>(v)));
}

void RealLiteral(const char* text, bool negative) {
  errno = 0;
  double v = std::strtod(text, nullptr);
  if (errno == ERANGE)
    SQLVTSyntaxError("42I05", Line(), {"The value of the numeric literal '", text, "' is out of range"});
  // The sign comes in as a flag, so the message above shows the literal as it was scanned.
  PushAt(std::make_unique<SQLVTSCRealConst>(negative ? -v : v));
}

// An unsigned literal from IntegerLiteral is at most INT32_MAX, so its negation fits. The result
// keeps the position of the number.
void Negate() {
  auto i = Pop<SQLVTSCIntegerConst>();
  auto n = std::make_unique<SQLVTSCIntegerConst>(-i->GetValue());
  n->SetPosition(i->GetPosition());
  Push(std::move(n));
}

// ---- statements ------------------------------------------------------------------

void TableDone(int kind) {
  Stmt()->SetStatementKind(kind);
  // The alias was pushed last and is popped first; it is null when none was given.
  auto alias = Pop<SQLVTSCStringConst>();
  auto name = Pop<SQLVTSCStringConst>();
  Stmt()->AddTable(name->GetText(), alias ? alias->GetText().c_str() : nullptr, False, False, name->GetPosition());
}

// Like TableDone, but leaves the statement kind alone and passes on whether the table is read for
// update.
void TableReference(int forUpdate) {
  auto alias = Pop<SQLVTSCStringConst>();
  auto name = Pop<SQLVTSCStringConst>();
  Stmt()->AddTable(name->GetText(), alias ? alias->GetText().c_str() : nullptr, forUpdate ? True : False, False,
                   name->GetPosition());
}

void MaxRowsConstant() {
  auto i = Pop<SQLVTSCIntegerConst>();
  if (i->GetValue() == 0)
    SQLVTSyntaxError("QP050", i->GetPosition(), {"Invalid maximum rows value: ", Number(i->GetValue()).c_str()});
  Stmt()->SetMaxRows(i->GetValue());
}

void MaxRowsParameter() {
  auto h = Pop<SQLVTSCStringConst>();
  // The host variable becomes a parameter of the statement, so the limit is a slot read later and
  // not a number fixed at parse time. It is declared INTEGER because it counts rows.
  SQLParameter* p = Stmt()->GetImplementationParameter(h->GetText());
  p->SetType(SQL_INTEGER, 0);
  Stmt()->SetMaxRows(p);
}

void SetListStart() {
  auto c = Pop<SQLVTSetClause>();
  auto list = std::make_unique<SetList>();
  list->list.push_back(std::move(c));
  Push(std::move(list));
}

void SetListAppend() {
  auto c = Pop<SQLVTSetClause>();
  // Pop takes the clause off first, which makes the list the top entry. Top leaves it there for
  // the next clause.
  Top<SetList>()->list.push_back(std::move(c));
}

void SetAssignment() {
  auto value = Pop<SQLVTSCValueExpr>();
  auto name = Pop<SQLVTSCStringConst>();
  SQLColumnLookup found;
  // The name is resolved at once, so an unknown column is reported at its own position and the
  // clause carries just the column id.
  if (!Stmt()->GetColumnId(name->GetText(), &found))
    SQLVTSyntaxError("42I03", name->GetPosition(), {"Unknown column '", name->GetText().c_str(), "'"});
  // A SET clause holds a single column id, which a combined column with its several members cannot
  // supply.
  if (found.combined)
    SQLVTSyntaxError("42I63", name->GetPosition(),
                     {"Combined column '", name->GetText().c_str(), "' used in SET clause"});
  auto clause = std::make_unique<SQLVTSetClause>(found.columnId, std::move(value));
  clause->SetPosition(name->GetPosition());
  Push(std::move(clause));
}

// ---- hints --------------------------------------------------------------------------

void IndexHint(int order) {
  auto name = Pop<SQLVTSCStringConst>();
  SQLTableReference* t = Stmt()->GetTableReference(name->GetText());
  if (!t)
    SQLVTSyntaxError("42I07", name->GetPosition(),
                     {"Table '", name->GetText().c_str(), "' does not appear in the FROM clause"});
  // One index hint per table: a second one is refused rather than merged with the first.
  if (t->GetLeaf()->GetIndexHints())
    SQLVTSyntaxError("42I45", Line(), {"Multiple index hints specified on table '", t->GetLabel(), "'"});
  ParserState& s = State();
  int n = SQLGetNrIndexes(t->GetLeaf()->GetName());
  // Zero-filled, so entries beyond indexCount have a defined value.
  char bytes[SQLIndexHints::MaxIndexes] = {};
  for (int i = 0; i < s.indexCount; ++i) {
    // IndexNumber collects the numbers without checking them. The upper limit depends on the
    // table, which is known here: with 3 indexes, number 4 is refused.
    if (s.indexes[i] > n)
      SQLVTSyntaxError("42I44", name->GetPosition(),
                       {"Invalid index number ", Number(s.indexes[i]).c_str(), " for table '", t->GetLabel(), "'"});
    bytes[i] = static_cast<char>(s.indexes[i]);
  }
  t->GetLeaf()->SetIndexHints(s.indexCount, bytes, static_cast<SQLIndexHintMode>(order));
}

void IndexNumber() {
  auto i = Pop<SQLVTSCIntegerConst>();
  ParserState& s = State();
  // Tested before the store below, since the array has room for MaxIndexes numbers.
  if (s.indexCount == SQLIndexHints::MaxIndexes)
    SQLVTSyntaxError("42I43", Line(), {"Maximum number of index hints per table (4) exceeded"});
  s.indexes[s.indexCount++] = i->GetValue();
}

void RowModeHint(SQLHintsRowMode mode) {
  // Receives a value that is not used; the getter's result tells whether a mode was set before.
  SQLHintsRowMode m;
  if (Hints()->GetRowMode(&m)) SQLVTSyntaxError("42I34", Line(), {"Multiple row mode hints specified"});
  Hints()->SetRowMode(mode);
}

void ArrayFetchingHint(Bool enabled) {
  Bool e;
  if (Hints()->GetArrayFetchingEnabled(&e))
    SQLVTSyntaxError("42I35", Line(), {"Multiple array fetching hints specified"});
  Hints()->SetArrayFetchingEnabled(enabled);
}

namespace {

// ARRAY SIZE n and BUFFER n ROWS: given once, n at least 1.
void SizeHint(Bool (SQLHints::*given)(uint32_t*) const, void (SQLHints::*set)(uint32_t), const char* multiple,
              const char* multipleMessage, const char* invalid, const char* what) {
  // Shared by two hints: the member pointers choose the getter and setter, the texts the matching
  // errors. A repeated hint is reported before a bad value.
  auto i = Pop<SQLVTSCIntegerConst>();
  uint32_t v;
  if ((Hints()->*given)(&v)) SQLVTSyntaxError(multiple, Line(), {multipleMessage});
  // Must come before the cast to unsigned, which would turn -1 into 4294967295.
  if (i->GetValue() < 1)
    SQLVTSyntaxError(
        invalid, i->GetPosition(),
        {"Invalid ", what, " size ", Number(i->GetValue()).c_str(), ". Size must be greater than or equal to 1"});
  (Hints()->*set)(static_cast<uint32_t>(i->GetValue()));
}

}  // namespace

void ArraySizeHint() {
  SizeHint(&SQLHints::GetArrayFetchingSize, &SQLHints::SetArrayFetchingSize, "42I36",
           "Multiple array size hints specified", "42I37", "array");
}

void BufferHint() {
  SizeHint(&SQLHints::GetBufferSize, &SQLHints::SetBufferSize, "42I38", "Multiple buffer size hints specified", "42I39",
           "buffer");
}

void StringHint() {
  auto s = Pop<SQLVTSCStringConst>();
  // The text goes to the driver as it is: kept short, never interpreted here.
  if (s->GetText().size() > kMaxStringHint)
    SQLVTSyntaxError("42I75", s->GetPosition(), {"String hint longer than ", Number(kMaxStringHint).c_str(), " bytes"});
  const char* old;
  // The length was checked first, so a second hint that is also too long is reported as too long.
  // A text of exactly 1024 bytes passes.
  if (Hints()->GetString(&old)) SQLVTSyntaxError("42I40", Line(), {"Multiple string hints specified"});
  Hints()->SetString(s->GetText().c_str());
}

void OrderedHint() {
  // This hint has no value, so the flag itself shows that it was given before.
  if (Hints()->GetOrdered()) SQLVTSyntaxError("42I41", Line(), {"Multiple ordered hints specified"});
  Hints()->SetOrdered();
}

void NoHintsHint() {
  if (Hints()->GetNoHints()) SQLVTSyntaxError("42I42", Line(), {"Multiple 'no hints' hints specified"});
  Hints()->SetNoHints();
}

// ---- select list ------------------------------------------------------------------

void SelectColumn() {
  // The host variable lies above the column name and is null when the item has none.
  auto host = Pop<SQLVTSCStringConst>();
  auto name = Pop<SQLVTSCStringConst>();
  Stmt()->AddSelectItemColumnRef(name->GetText(), host ? host->GetText().c_str() : nullptr, name->GetPosition());
}

void SelectCountStar() {
  auto host = Pop<SQLVTSCStringConst>();
  // count(*) names no column, so null is passed for it and the current line serves as the
  // position.
  Stmt()->AddSelectItemSetFuncSpec(SQLSetFuncCount, nullptr, host ? host->GetText().c_str() : nullptr, Line());
}

void SelectSetFunction(SQLSetFuncSpec f) {
  auto host = Pop<SQLVTSCStringConst>();
  auto name = Pop<SQLVTSCStringConst>();
  Stmt()->AddSelectItemSetFuncSpec(f, name->GetText().c_str(), host ? host->GetText().c_str() : nullptr,
                                   name->GetPosition());
}

void SelectCompnr() {
  auto host = Pop<SQLVTSCStringConst>();
  auto name = Pop<SQLVTSCStringConst>();
  Stmt()->AddSelectItemCompnr(name->GetText(), host ? host->GetText().c_str() : nullptr, name->GetPosition());
}

// ---- conditions --------------------------------------------------------------------

void Boolean(bool conjunction) {
  auto r = Pop<SQLVTSCSearchCond>();
  auto l = Pop<SQLVTSCSearchCond>();
  // Read before the operands are moved into the new node; afterwards l is null. The condition
  // takes the position of its left side.
  int p = l->GetPosition();
  SQLVTSCCondPtr c;
  if (conjunction)
    c = std::make_unique<SQLVTSCAnd>(std::move(l), std::move(r));
  else
    c = std::make_unique<SQLVTSCOr>(std::move(l), std::move(r));
  c->SetPosition(p);
  Push(std::move(c));
}

void Negation() {
  auto o = Pop<SQLVTSCSearchCond>();
  int p = o->GetPosition();
  auto n = std::make_unique<SQLVTSCNot>(std::move(o));
  n->SetPosition(p);
  Push(std::move(n));
}

void Reference(int mode) {
  // Popped in reverse of the written order: path, target, from, operand. The path may be null, and
  // the builder then gets a null list.
  auto path = Pop<PathList>();
  auto target = Pop<SQLVTSCStringConst>();
  auto from = Pop<SQLVTSCStringConst>();
  auto operand = PopRow();
  Push(SQLParseBuildReference(std::move(operand), std::move(from), std::move(target), path ? &path->list : nullptr,
                              static_cast<SQLUnrefMode>(mode), Stmt()));
}

void CompnrSpec(bool hostVariable) {
  std::unique_ptr<SQLVTSCStringConst> host;
  std::unique_ptr<SQLVTSCIntegerConst> constant;
  // One of the two pointers is filled and the other stays null, which tells the builder which form
  // was written. The flag must match what was pushed, as it selects the type to pop.
  if (hostVariable)
    host = Pop<SQLVTSCStringConst>();
  else
    constant = Pop<SQLVTSCIntegerConst>();
  auto name = Pop<SQLVTSCStringConst>();
  Push(SQLParseBuildCompnrSpec(std::move(name), std::move(host), std::move(constant), Stmt(), Line()));
}

void SubqueryStart() {
  // The level counts the outermost statement as well, so 10 means that nine subqueries are already
  // open.
  if (Stmt()->NestingLevel() == 10)
    SQLVTSyntaxError("42I58", Line(), {"Statement exceeds maximum number of subqueries: 9"});
  ParserState& s = State();
  // Stmt() is evaluated before the push and gives the enclosing builder as parent. After the push
  // it returns the new one, which takes the actions up to SubqueryEnd.
  s.nested.push_back(std::make_unique<SQLParseStmt>(Stmt()));
}

void SubqueryEnd() {
  ParserState& s = State();
  int line = Line();
  // The tree has to be taken out before pop_back destroys its builder. From then on Stmt() is the
  // enclosing statement again, and the tree is an operand on the stack.
  SQLVTNodePtr tree = Stmt()->ExtractValidatedTree();
  s.nested.pop_back();
  if (!tree->GetPosition()) tree->SetPosition(line);
  Push(std::move(tree));
}

void BracedRow() {
  // A check that leaves the row on the stack. Combined columns may not be members of a braced
  // combination.
  SQLVTSCRowValueConstr* row = Top<SQLVTSCRowValueConstr>();
  for (int i = 0; i < row->NrElements(); ++i)
    if (row->GetElement(i)->IsPseudoColumnRef())
      SQLVTSyntaxError("42I11", Line(),
                       {"Combined column '", static_cast<SQLVTSCPseudoColumnRef*>(row->GetElement(i))->GetName(),
                        "' used in combined"});
}

// ---- expressions ---------------------------------------------------------------------

void Dyadic(SQLDyadicOperator op) {
  // Right operand first. For operators such as minus, swapping the two pops would reverse the
  // calculation.
  auto r = Pop<SQLVTSCValueExpr>();
  auto l = Pop<SQLVTSCValueExpr>();
  Push(SQLParseBuildDyadicOperator(std::move(l), op, std::move(r)));
}

void Parenthesised() {
  // Inspects the expression without removing it. A combined column on its own can be a row, but
  // not part of a calculation.
  SQLVTSCValueExpr* e = Top<SQLVTSCValueExpr>();
  if (e->IsPseudoColumnRef())
    SQLVTSyntaxError("42I10", e->GetPosition(),
                     {"Combined column '", static_cast<SQLVTSCPseudoColumnRef*>(e)->GetName(), "' used in expression"});
}

void Substring() {
  auto length = Pop<SQLVTSCValueExpr>();
  auto start = Pop<SQLVTSCValueExpr>();
  auto string = Pop<SQLVTSCValueExpr>();
  // Taken before the string is moved into the node.
  int p = string->GetPosition();
  auto s = std::make_unique<SQLVTSCSubstr>(std::move(string), std::move(start), std::move(length));
  s->SetPosition(p);
  Push(std::move(s));
}

void Indexing() {
  // Four entries come off, with the column name at the bottom. The name is resolved here, and a
  // combined column is refused because the index applies to a single column.
  auto third = Pop<SQLVTSCValueExpr>();
  auto second = Pop<SQLVTSCValueExpr>();
  auto first = Pop<SQLVTSCValueExpr>();
  auto name = Pop<SQLVTSCStringConst>();
  SQLColumnLookup found;
  if (!Stmt()->GetColumnId(name->GetText(), &found))
    SQLVTSyntaxError("42I03", name->GetPosition(), {"Unknown column '", name->GetText().c_str(), "'"});
  if (found.combined)
    SQLVTSyntaxError("42I09", name->GetPosition(),
                     {"Combined column '", name->GetText().c_str(), "' in indexing or substring expression"});
  auto column = std::make_unique<SQLVTSCColumnRef>(found.level, found.columnId);
  column->SetPosition(name->GetPosition());
  Push(SQLParseBuildIndexing(std::move(column), std::move(first), std::move(second), std::move(third)));
}

void NameExpression() {
  auto name = Pop<SQLVTSCStringConst>();
  SQLColumnLookup found;
  SQLVTSCExprPtr e;
  // A column is tried first and an enum value second, so a column hides an enum value of the same
  // name.
  if (Stmt()->GetColumnId(name->GetText(), &found)) {
    // A combined column stands for its members. Its node gets their list and the name without the
    // table prefix.
    if (found.combined)
      e = std::make_unique<SQLVTSCPseudoColumnRef>(SQLStripTableName(name->GetText(), found.table->GetLabel()).c_str(),
                                                   found.level, found.members);
    else
      e = std::make_unique<SQLVTSCColumnRef>(found.level, found.columnId);
  } else {
    long value = 0;
    if (!SQLGetEnumValue(name->GetText().c_str(), &value))
      SQLVTSyntaxError("42I03", name->GetPosition(), {"Unknown column '", name->GetText().c_str(), "'"});
    e = std::make_unique<SQLVTSCIntegerConst>(static_cast<int32_t>(value));
  }
  e->SetPosition(name->GetPosition());
  Push(std::move(e));
}

void DateToNum() {
  // Day, month and year come off in reverse of the written order.
  auto d = Pop<SQLVTSCIntegerConst>();
  auto m = Pop<SQLVTSCIntegerConst>();
  auto y = Pop<SQLVTSCIntegerConst>();
  int32_t day = date_to_num(y->GetValue(), m->GetValue(), d->GetValue());
  // A negative day number is how date_to_num reports an invalid date, so it must not become a
  // constant.
  if (day < 0)
    SQLVTSyntaxError("42I24", Line(),
                     {"DATE.TO.NUM(", Number(y->GetValue()).c_str(), ",", Number(m->GetValue()).c_str(), ",",
                      Number(d->GetValue()).c_str(), ") does not represent a valid date"});
  PushAt(std::make_unique<SQLVTSCDateConst>(day));
}

void Aggregate(SQLSetFuncSpec f) {
  auto name = Pop<SQLVTSCStringConst>();
  int level = 0, position = 0;
  // The statement supplies a level and position for the aggregate, so the condition refers to it
  // like a column instead of holding a function node.
  Stmt()->GetAggregateColumnId(name->GetText(), f, &level, &position);
  auto c = std::make_unique<SQLVTSCColumnRef>(level, position);
  c->SetPosition(name->GetPosition());
  Push(std::move(c));
}

void EnumConstant() {
  // Looks among the enum values alone, unlike NameExpression, so a column of the same name does
  // not interfere.
  auto name = Pop<SQLVTSCStringConst>();
  long value = 0;
  if (!SQLGetEnumValue(name->GetText().c_str(), &value))
    SQLVTSyntaxError("42I28", Line(), {"Unknown enum value '", name->GetText().c_str(), "'"});
  PushAt(std::make_unique<SQLVTSCIntegerConst>(static_cast<int32_t>(value)));
}

}  // namespace sql_parse

std::unique_ptr<SQLParseStmt> SQLParse(const char* text, int prepareMode) {
  using namespace sql_parse;
  ParserState& s = State();
  // Removes what an earlier parse may have left behind before the new builder replaces the old
  // one.
  Clear(s);
  sqlPrepareMode = prepareMode;
  // A null parent marks the outermost statement.
  s.top = std::make_unique<SQLParseStmt>(nullptr);
  sql_yySetLexBuffer(text);
  int rc = sql_yyparse();
  // Copied out before Clear resets the field.
  std::exception_ptr error = s.error;
  // Runs while s.top still owns the builder, since objects left on the stack may point into its
  // tables.
  Clear(s);
  std::unique_ptr<SQLParseStmt> top = std::move(s.top);
  // A recorded exception goes first, as it says more than the parser's return code. If it is
  // thrown, top is destroyed on the way out and the caller gets no half-built statement.
  if (error) std::rethrow_exception(error);
  // Reached when the parser failed without an action having recorded an error.
  if (rc != 0) SQLVTSyntaxError("42I46", sql_yyGetLineNumber(), {"Unexpected end of statement"});
  return top;
}
