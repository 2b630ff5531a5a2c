// Rebuilding a statement's execution tree from the prefix-order token string
// of a Prepare body: row sources, conditions, expressions, hints, index
// hints, shared parameters, delete and update bodies. The leaves come from
// the driver's SQLServerLeaves.
#include <cstring>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Server/sql_netagent_server.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

namespace {

// Rebuilds a statement by recursive descent: one reader each for row sources, conditions and
// expressions, each taking its leading token, then its own data, then its operands or children.
// Column lists arrive before the child they refer to, so they are checked once that child is
// built, and column references inside expressions wait for a scope walk over the finished tree.
// Malformed input ends in SQLAbort, while a string value too long for its parameter throws an
// SQLException. The statement owns the hints and parameters that tree nodes point to, and the
// leaves make the table fetches, deletes and updates.
[[noreturn]] void UnexpectedToken(int token) { SQLAbort(__FILE__, __LINE__, "Unexpected token %d", token); }

// Bounds the recursion of the readers, and so the stack a nested token string can use. CreateRS,
// CreateSC and CreateVE call it before they read their token; a depth equal to MaxDepth still
// passes.
void CheckDepth(int depth) {
  if (depth > SQLNetAgentStatement::MaxDepth)
    SQLAbort(__FILE__, __LINE__, "Execution tree nested deeper than %d", SQLNetAgentStatement::MaxDepth);
}

// A count read from the wire: negative or more than the bytes left could
// hold (each element takes at least `least` bytes) is a violation.
int Count(const SQLTokenString& p, int least) {
  // The count is read first, so that the bytes left are measured after it.
  const int16_t n = p.GetBs2();
  const char* bytes;
  int32_t total;
  // GetString gives the length of the whole string, from which the read offset is taken below.
  // With 10 bytes left and elements of at least 3 bytes, a count of 3 passes and 4 stops.
  p.GetString(&bytes, &total);
  if (n < 0 || n > (total - p.GetReadOffset()) / least)
    SQLAbort(__FILE__, __LINE__, "Count %d exceeds the bytes left", n);
  return n;
}

// The 8-character table name (blank-padded by the client) as a text.
void ReadTableName(const SQLTokenString& p, char name[9], int* company) {
  const char* bytes;
  int16_t n;
  p.GetMemory(&bytes, &n);
  // The copy below takes exactly 8 bytes, so a shorter item would be read past its end and a
  // longer one cut.
  if (n != 8) SQLAbort(__FILE__, __LINE__, "Table name of %d bytes", n);
  std::memcpy(name, bytes, 8);
  name[8] = '\0';
  *company = p.GetBs2();
}

// Reads either the single token for no hints, which leaves hints untouched, or a count, that many
// index numbers and an ordering token. The caller must look at present before it uses hints.
void ReadIndexHints(const SQLTokenString& p, SQLIndexHints* hints, bool* present) {
  const int16_t token = p.GetToken();
  if (token == SQLNWTNoIndexHints) {
    *present = false;
    return;
  }
  if (token != SQLNWTIndexHints) UnexpectedToken(token);
  const int count = p.GetBs1();
  if (count < 0 || count > SQLIndexHints::MaxIndexes)
    SQLAbort(__FILE__, __LINE__, "Index hint count %d above %d", count, SQLIndexHints::MaxIndexes);
  hints->indexes.clear();
  for (int i = 0; i < count; ++i) hints->indexes.push_back(p.GetBs1());
  const int16_t ordering = p.GetToken();
  // SQLNWTNull here means hints without an ordering; the ordering token is there even when the
  // count is 0.
  if (ordering != SQLNWTNull && ordering != SQLNWTAscending && ordering != SQLNWTDescending) UnexpectedToken(ordering);
  hints->ordering = ordering;
  *present = true;
}

// A column number read from the wire must name a column of the row source
// it reads from: the row sources index their arrays with it unchecked.
void CheckColumn(int column, SQLRowSource* from, const char* what) {
  const int n = from->GetNumCols();
  if (column < 0 || column >= n)
    SQLAbort(__FILE__, __LINE__, "Column %d of %s outside the %d columns of its row source", column, what, n);
}

// Stops at the first column outside the row source; an empty list passes.
void CheckColumns(const intList& columns, SQLRowSource* from, const char* what) {
  for (const auto* e = columns.Head(); e; e = e->next) CheckColumn(e->element, from, what);
}

// The scope walk over the rebuilt tree, which also holds every column
// reference against the row source its level names: a level outside the
// tree or a column past that row source's columns is a wire violation.
class SQLRebuiltScopeVisitor : public SQLRowSourceScopeVisitor {
 public:
  void VisitSQLRSSCColumnRef(SQLRSSCColumnRef* ref) override {
    // The row source is null for a level that names none, so it is tested before its columns are
    // counted.
    SQLRowSource* rs = GetRowSource(ref->GetLevel());
    const int column = ref->GetColumnId();
    if (!rs || column < 0 || column >= rs->GetNumCols())
      SQLAbort(__FILE__, __LINE__, "Column reference %d of level %d outside its scope", column, ref->GetLevel());
  }
};

// The types that a cast or a parameter declaration can name. Another token, an array type
// included, is a wire violation.
SQLType TypeOfToken(int token) {
  switch (token) {
    case SQLNWTTypeString: return SQL_STRING;
    case SQLNWTTypeInteger: return SQL_INTEGER;
    case SQLNWTTypeReal: return SQL_REAL;
    case SQLNWTTypeDate: return SQL_DATE;
    case SQLNWTTypeTimeStamp: return SQL_TIMESTAMP;
    case SQLNWTTypeIntervalDays: return SQL_INTERVAL_DAYS;
    case SQLNWTTypeIntervalSeconds: return SQL_INTERVAL_SECONDS;
    default: UnexpectedToken(token);
  }
}

}  // namespace

SQLNetAgentStatement::SQLNetAgentStatement(const SQLTokenString& packets, SQLServerLeaves* leaves)
    : _leaves(leaves) {
  // Checked before the tree is read, because CreateExecTree calls the leaves for each table,
  // delete and update it meets.
  if (!_leaves) SQLAbort(__FILE__, __LINE__, "No leaves for the execution tree");
  _tree = CreateExecTree(packets);
}

SQLNetAgentStatement::~SQLNetAgentStatement() {
  // The tree points to the hints and parameters: it goes first.
  _tree.reset();
}

// Null for an id that no parameter reference of this statement names.
const SQLParameter* SQLNetAgentStatement::Parameter(int32_t id) const {
  auto it = _parameters.find(id);
  return it == _parameters.end() ? nullptr : it->second.get();
}

// Parameters come into being while the tree is read, so an id unknown here is a wire violation and
// not a new parameter. The value goes to the one object that the references with this id share.
void SQLNetAgentStatement::BindParam(int32_t id, const SQLValueStore* value) {
  auto it = _parameters.find(id);
  if (it == _parameters.end())
    SQLAbort(__FILE__, __LINE__, "Unexpected ParamId %d in SQLNetAgentStatement::BindParam", id);
  SQLParameter* parameter = it->second.get();
  if (parameter->GetType() == SQL_UNDEFINED) parameter->SetType(value->GetType(), 0);
  // The driver's bind buffer of a string parameter holds its declared
  // length: a longer value fails the statement instead of overrunning it.
  if (parameter->GetType() == SQL_STRING && parameter->GetLength() > 0 && value->GetType() == SQL_STRING &&
      value->IsNull() == False && static_cast<uint32_t>(value->GetLength()) > parameter->GetLength()) {
    // The fixed text is 53 characters and the three numbers take at most 32, so the message fits.
    char text[128];
    std::snprintf(text, sizeof text, "String parameter %d of %d bytes longer than its declared %u", id,
                  value->GetLength(), parameter->GetLength());
    // Thrown before BindVS, so the parameter keeps what it had. With a declared length of 8, a
    // value of 8 bytes is bound and one of 9 ends here.
    throw SQLException("22001", 205, SQLString(text));
  }
  parameter->BindVS(value);
}

// Tells the three kinds of body apart by the first token: a delete, an update, or otherwise a
// query. A failure on the way leaves no half-built tree, as the parts are held by owning pointers.
std::unique_ptr<SQLExecTree> SQLNetAgentStatement::CreateExecTree(const SQLTokenString& p) {
  // Only peeked at: for a query the token belongs to CreateRS, which reads it itself.
  const int16_t first = p.PeekToken();
  if (first == SQLNWTETDelete || first == SQLNWTETUpdate) {
    p.GetToken();
    char name[9];
    int company;
    ReadTableName(p, name, &company);
    std::unique_ptr<intList> columns;
    SQLRSSCExprList values;
    if (first == SQLNWTETUpdate) {
      // A pair takes at least 8 bytes: 5 for the column number and 3 for the token that starts its
      // value.
      const int n = Count(p, 8);
      columns = std::make_unique<intList>();
      for (int i = 0; i < n; ++i) {
        // Column and value alternate on the wire but go into two lists, which must stay in step:
        // entry i of one belongs to entry i of the other.
        columns->Append(p.GetBs4());
        values.push_back(CreateVE(p, 1));
      }
    }
    SQLRSSCCondPtr condition = CreateOptionalSC(p, 1);
    // A delete without a condition refers to no column, so no fetch is made just to check it.
    if (condition || !values.empty()) {
      // The condition's column references, the SET values' and the
      // columns set resolve against the table.
      std::unique_ptr<SQLRSFetch> scope = _leaves->MakeFetch(name, company, nullptr);
      // The columns being set are plain numbers outside the expressions, so the visitor below does
      // not meet them and they need this check of their own.
      if (columns) CheckColumns(*columns, scope.get(), "an update");
      SQLRebuiltScopeVisitor visitor;
      // The expressions hang on no row source yet, so the table is pushed by hand as the scope
      // they are resolved in. The fetch serves only this check and goes at the end of the block.
      visitor.PushRowSource(scope.get());
      if (condition) condition->AcceptVisit(visitor);
      for (const SQLRSSCExprPtr& v : values) v->AcceptVisit(visitor);
      visitor.PopRowSource();
    }
    // For a delete, columns and values stayed empty, and only the condition is handed on.
    if (first == SQLNWTETDelete) return _leaves->MakeDelete(name, company, std::move(condition));
    return _leaves->MakeUpdate(name, company, std::move(columns), std::move(values), std::move(condition));
  }
  SQLRSPtr root = CreateRSWithHints(p, 0);
  SQLRebuiltScopeVisitor visitor;
  // Possible only now: a filter's or join's condition is read before its row sources, so its
  // references have nothing to be checked against until the tree is complete.
  root->AcceptVisit(visitor);
  return root;
}

// Reads hints up to the terminator, after the caller has taken the SQLNWTHints token. The
// statement keeps the object and the row source gets a plain pointer; since _hints holds owning
// pointers, growing it does not move the objects.
SQLHints* SQLNetAgentStatement::CreateHints(const SQLTokenString& p) {
  auto hints = std::make_unique<SQLHints>();
  for (;;) {
    const int16_t token = p.GetToken();
    switch (token) {
      case SQLNWTTerminator: {
        _hints.push_back(std::move(hints));
        return _hints.back().get();
      }
      case SQLNWTHintsArrayFetchingEnabled: hints->SetArrayFetchingEnabled(True); break;
      case SQLNWTHintsArrayFetchingDisabled: hints->SetArrayFetchingEnabled(False); break;
      case SQLNWTHintsArrayFetchingSize: hints->SetArrayFetchingSize(static_cast<uint32_t>(p.GetBs4())); break;
      case SQLNWTHintsOrdered: hints->SetOrdered(); break;
      case SQLNWTHintsStringHint: {
        const char* bytes;
        int16_t n;
        p.GetMemory(&bytes, &n);
        // The text comes with its NUL; a text without one is cut at its end.
        std::string text(bytes, static_cast<size_t>(n));
        hints->SetString(text.c_str());
        break;
      }
      case SQLNWTHintsRowModeAllRows: hints->SetRowMode(SQLHintsAllRows); break;
      case SQLNWTHintsRowModeFirstRows: hints->SetRowMode(SQLHintsFirstRows); break;
      case SQLNWTHintsNoHints: hints->SetNoHints(); break;
      default: UnexpectedToken(token);
    }
  }
}

// Reads a whole query, the root or a subquery: its row source, then one token saying whether hints
// follow. Row sources below the top carry no such token, so they are read by CreateRS directly. It
// adds a level of its own: EXISTS at depth 4 calls it with 5, and the subquery's row source is
// checked at 6.
SQLRSPtr SQLNetAgentStatement::CreateRSWithHints(const SQLTokenString& p, int depth) {
  SQLRSPtr rs = CreateRS(p, depth + 1);
  const int16_t token = p.GetToken();
  if (token == SQLNWTHints) {
    rs->SetHints(CreateHints(p));
  } else if (token != SQLNWTNoHints) {
    UnexpectedToken(token);
  }
  return rs;
}

// Reads one row source and, through itself, those below it. Each case must take its items in the
// order the client wrote them: first the node's own lists or condition, then its children from
// left to right.
SQLRSPtr SQLNetAgentStatement::CreateRS(const SQLTokenString& p, int depth) {
  CheckDepth(depth);
  const int16_t token = p.GetToken();
  switch (token) {
    case SQLNWTRSProject: {
      // At least 3 bytes a column: a type byte and two bytes of number.
      const int n = Count(p, 3);
      auto columns = std::make_unique<intList>();
      for (int i = 0; i < n; ++i) columns->Append(p.GetBs2());
      SQLRSPtr child = CreateRS(p, depth + 1);
      // Must come before the moves in the next line, which empty both columns and child.
      CheckColumns(*columns, child.get(), "a projection");
      return std::make_unique<SQLRSProject>(std::move(child), std::move(columns));
    }
    case SQLNWTRSPrepare: return std::make_unique<SQLRSPrepare>(CreateRS(p, depth + 1));
    case SQLNWTRSSort: {
      // Two items of 3 bytes for each sort column: its number and its direction.
      const int n = Count(p, 6);
      auto specs = std::make_unique<SQLSortSpecList>();
      for (int i = 0; i < n; ++i) {
        const int column = p.GetBs2();
        // Any token but SQLNWTDescending gives an ascending sort.
        const bool descending = p.GetToken() == SQLNWTDescending;
        specs->Append(SQLSortSpec{column, descending ? SQLSortDescending : SQLSortAscending});
      }
      SQLRSPtr child = CreateRS(p, depth + 1);
      for (const auto* e = specs->Head(); e; e = e->next) CheckColumn(e->element.position, child.get(), "a sort");
      return std::make_unique<SQLRSSort>(std::move(child), std::move(specs));
    }
    // Two counted lists come before the child: the columns to group by, then what each output
    // column holds, either a grouping column or a set function.
    case SQLNWTRSGroup: {
      const int n = Count(p, 3);
      auto columns = std::make_unique<intList>();
      for (int i = 0; i < n; ++i) columns->Append(p.GetBs2());
      // The smallest entry is COUNT(*), a lone token of 3 bytes; the others add a column number.
      const int m = Count(p, 3);
      auto specs = std::make_unique<SQLGroupSpecList>();
      for (int i = 0; i < m; ++i) {
        const int16_t kind = p.GetToken();
        // Starts as a COUNT over column 0, so that each case below sets only what differs.
        SQLGroupSpec spec{0, SQLGroupSpec::SetFunction, SQLSetFuncCount};
        switch (kind) {
          // A grouping column has one value within a group, and its minimum is that value.
          case SQLNWTColumnId: spec.kind = SQLGroupSpec::GroupColumn; spec.setFunc = SQLSetFuncMin; break;
          case SQLNWTCountStar: spec.kind = SQLGroupSpec::CountStar; break;
          case SQLNWTCount: spec.setFunc = SQLSetFuncCount; break;
          case SQLNWTMin: spec.setFunc = SQLSetFuncMin; break;
          case SQLNWTMax: spec.setFunc = SQLSetFuncMax; break;
          case SQLNWTSum: spec.setFunc = SQLSetFuncSum; break;
          case SQLNWTAvg: spec.setFunc = SQLSetFuncAvg; break;
          default: UnexpectedToken(kind);
        }
        // COUNT(*) has no column number on the wire; reading one would take the next entry's
        // token.
        if (kind != SQLNWTCountStar) spec.columnId = p.GetBs2();
        specs->Append(spec);
      }
      SQLRSPtr child = CreateRS(p, depth + 1);
      CheckColumns(*columns, child.get(), "a grouping");
      // COUNT(*) is left out because its column 0 is just the starting value, not a reference.
      for (const auto* e = specs->Head(); e; e = e->next)
        if (e->element.kind != SQLGroupSpec::CountStar) CheckColumn(e->element.columnId, child.get(), "a grouping");
      return std::make_unique<SQLRSGroup>(std::move(child), std::move(columns), std::move(specs));
    }
    case SQLNWTRSFilter: {
      // A filter's condition is required, so CreateSC reads it and a null token is a violation.
      SQLRSSCCondPtr condition = CreateSC(p, depth + 1);
      SQLRSPtr child = CreateRS(p, depth + 1);
      return std::make_unique<SQLRSFilter>(std::move(child), std::move(condition));
    }
    case SQLNWTRSConstLeftOuterJoin: {
      // Null when the client left the condition out; the node then gets a null pointer.
      SQLRSSCCondPtr condition = CreateOptionalSC(p, depth + 1);
      SQLRSPtr child = CreateRS(p, depth + 1);
      return std::make_unique<SQLRSConstLeftOuterJoin>(std::move(child), std::move(condition));
    }
    case SQLNWTRSLeftOuterJoin: {
      SQLRSSCCondPtr condition = CreateOptionalSC(p, depth + 1);
      // The two sides are read in statements of their own. As arguments of one call they could be
      // evaluated in either order, and the right side might then take the left side's tokens.
      SQLRSPtr left = CreateRS(p, depth + 1);
      SQLRSPtr right = CreateRS(p, depth + 1);
      return std::make_unique<SQLRSLeftOuterJoin>(std::move(left), std::move(right), std::move(condition));
    }
    case SQLNWTRSCrossJoin: {
      SQLRSPtr left = CreateRS(p, depth + 1);
      SQLRSPtr right = CreateRS(p, depth + 1);
      return std::make_unique<SQLRSCrossJoin>(std::move(left), std::move(right));
    }
    case SQLNWTRSTable: {
      char name[9];
      int company;
      ReadTableName(p, name, &company);
      SQLIndexHints hints;
      bool present = false;
      ReadIndexHints(p, &hints, &present);
      // Absent hints are passed as null, not as an empty set. The set is a local of this case, so
      // its address is good only during the call.
      return _leaves->MakeFetch(name, company, present ? &hints : nullptr);
    }
    default: UnexpectedToken(token);
  }
}

// The conditions of a list are siblings, so they share one depth: a long AND list does not use up
// the nesting limit. The count must have come through Count.
SQLRSSCCondList SQLNetAgentStatement::CreateSCList(int count, const SQLTokenString& p, int depth) {
  SQLRSSCCondList list;
  for (int i = 0; i < count; ++i) list.push_back(CreateSC(p, depth));
  return list;
}

SQLRSSCExprList SQLNetAgentStatement::CreateVEList(int count, const SQLTokenString& p, int depth) {
  SQLRSSCExprList list;
  for (int i = 0; i < count; ++i) list.push_back(CreateVE(p, depth));
  return list;
}

// The condition of a join, a delete or an update, which the client leaves
// out with 40; everywhere else a condition is required, and 40 is an
// unexpected token.
SQLRSSCCondPtr SQLNetAgentStatement::CreateOptionalSC(const SQLTokenString& p, int depth) {
  if (p.TypeCurrent() == SQLNWTtoken && p.PeekToken() == SQLNWTNull) {
    p.GetToken();
    return nullptr;
  }
  return CreateSC(p, depth);
}

// An operand that may be left out, the length of a substring. A null token is consumed and
// answered with a null pointer, which the caller passes on.
SQLRSSCExprPtr SQLNetAgentStatement::CreateOptionalVE(const SQLTokenString& p, int depth) {
  if (p.TypeCurrent() == SQLNWTtoken && p.PeekToken() == SQLNWTNull) {
    p.GetToken();
    return nullptr;
  }
  return CreateVE(p, depth);
}

// Reads one condition. AND and OR take a counted list, NOT a single condition, and the rest
// expressions or a subquery, each a level deeper than the node itself.
SQLRSSCCondPtr SQLNetAgentStatement::CreateSC(const SQLTokenString& p, int depth) {
  CheckDepth(depth);
  const int16_t token = p.GetToken();
  switch (token) {
    // Count is an argument of the call, so it is read before CreateSCList reads the first
    // condition.
    case SQLNWTSCAnd: return std::make_unique<SQLRSSCAnd>(CreateSCList(Count(p, 3), p, depth + 1));
    case SQLNWTSCOr: return std::make_unique<SQLRSSCOr>(CreateSCList(Count(p, 3), p, depth + 1));
    case SQLNWTSCNot: return std::make_unique<SQLRSSCNot>(CreateSC(p, depth + 1));
    case SQLNWTSCEquals:
    case SQLNWTSCNotEquals:
    case SQLNWTSCLessThan:
    case SQLNWTSCLessThanOrEquals:
    case SQLNWTSCGreaterThan:
    case SQLNWTSCGreaterThanOrEquals: {
      // Indexed by the token's distance from SQLNWTSCEquals, so the six tokens must be
      // consecutive. The operators are numbered differently from the tokens: distance 3 gives
      // operator 4 and distance 4 gives operator 3.
      static constexpr SQLRSSCCompOperator ops[] = {SQLRSSCCompOperator(0), SQLRSSCCompOperator(1),
                                                    SQLRSSCCompOperator(2), SQLRSSCCompOperator(4),
                                                    SQLRSSCCompOperator(3), SQLRSSCCompOperator(5)};
      // One count serves both sides, and all left expressions come before the right ones: (a, b) =
      // (c, d) arrives as 2, a, b, c, d. Each pair takes at least two tokens, 6 bytes.
      const int n = Count(p, 6);
      SQLRSSCExprList left = CreateVEList(n, p, depth + 1);
      SQLRSSCExprList right = CreateVEList(n, p, depth + 1);
      return std::make_unique<SQLRSSCComparison>(std::move(left), ops[token - SQLNWTSCEquals], std::move(right));
    }
    case SQLNWTSCBetween: {
      // Three expressions for each element, so at least 9 bytes: first all values, then all low
      // bounds, then all high bounds.
      const int n = Count(p, 9);
      SQLRSSCExprList value = CreateVEList(n, p, depth + 1);
      SQLRSSCExprList low = CreateVEList(n, p, depth + 1);
      SQLRSSCExprList high = CreateVEList(n, p, depth + 1);
      return std::make_unique<SQLRSSCBetween>(std::move(value), std::move(low), std::move(high));
    }
    case SQLNWTSCInSet: {
      SQLRSSCExprPtr value = CreateVE(p, depth + 1);
      // Only the set is counted; the value before it is a single expression.
      SQLRSSCExprList set = CreateVEList(Count(p, 3), p, depth + 1);
      return std::make_unique<SQLRSSCInSet>(std::move(value), std::move(set));
    }
    case SQLNWTSCLike: {
      SQLRSSCExprPtr value = CreateVE(p, depth + 1);
      SQLRSSCExprPtr pattern = CreateVE(p, depth + 1);
      return std::make_unique<SQLRSSCLike>(std::move(value), std::move(pattern));
    }
    case SQLNWTSCInSubquery: {
      SQLRSSCExprPtr value = CreateVE(p, depth + 1);
      SQLRSPtr subquery = CreateRSWithHints(p, depth + 1);
      return std::make_unique<SQLRSSCInSubquery>(std::move(value), std::move(subquery));
    }
    case SQLNWTSCExists: return std::make_unique<SQLRSSCExists>(CreateRSWithHints(p, depth + 1));
    default: UnexpectedToken(token);
  }
}

// Reads one expression, recursing for its operands. A scalar subquery leads back to
// CreateRSWithHints with the depth carried on, so nesting through subqueries counts towards the
// same limit.
SQLRSSCExprPtr SQLNetAgentStatement::CreateVE(const SQLTokenString& p, int depth) {
  CheckDepth(depth);
  const int16_t token = p.GetToken();
  switch (token) {
    case SQLNWTVEAdd:
    case SQLNWTVESubtract:
    case SQLNWTVEMultiply:
    case SQLNWTVEDivide:
    case SQLNWTVEModulo:
    case SQLNWTVEConcatenate:
    case SQLNWTVEIndexing: {
      // The seven binary operators have the same layout, so both operands are read here, left
      // first, and the inner switch only picks the node's class. Its default is SQLNWTVEIndexing,
      // the one token not named there.
      SQLRSSCExprPtr left = CreateVE(p, depth + 1);
      SQLRSSCExprPtr right = CreateVE(p, depth + 1);
      switch (token) {
        case SQLNWTVEAdd: return std::make_unique<SQLRSSCAdd>(std::move(left), std::move(right));
        case SQLNWTVESubtract: return std::make_unique<SQLRSSCSubtract>(std::move(left), std::move(right));
        case SQLNWTVEMultiply: return std::make_unique<SQLRSSCMultiply>(std::move(left), std::move(right));
        case SQLNWTVEDivide: return std::make_unique<SQLRSSCDivide>(std::move(left), std::move(right));
        case SQLNWTVEModulo: return std::make_unique<SQLRSSCModulo>(std::move(left), std::move(right));
        case SQLNWTVEConcatenate: return std::make_unique<SQLRSSCConcatenate>(std::move(left), std::move(right));
        default: return std::make_unique<SQLRSSCIndexing>(std::move(left), std::move(right));
      }
    }
    case SQLNWTVESubstr: {
      SQLRSSCExprPtr string = CreateVE(p, depth + 1);
      SQLRSSCExprPtr start = CreateVE(p, depth + 1);
      SQLRSSCExprPtr length = CreateOptionalVE(p, depth + 1);
      return std::make_unique<SQLRSSCSubstr>(std::move(string), std::move(start), std::move(length));
    }
    case SQLNWTVEReinterpretCast: {
      // The target type comes before the operand and must be read in a statement of its own, ahead
      // of CreateVE.
      const SQLType type = TypeOfToken(p.GetToken());
      return std::make_unique<SQLRSSCReinterpretCast>(CreateVE(p, depth + 1), type);
    }
    case SQLNWTVEColRef: {
      // The client writes the relative level first, then the column.
      const int level = p.GetBs2();
      const int column = p.GetBs2();
      // The wire gives neither name nor type for the column, so the descriptor starts with an
      // undefined type.
      return std::make_unique<SQLRSSCColumnRef>(level, column, SQLColumnDescriptor("", SQL_UNDEFINED, 0, 1));
    }
    case SQLNWTVEParameterRef: {
      const int32_t id = p.GetBs4();
      const SQLType type = TypeOfToken(p.GetToken());
      const int32_t length = p.GetBs4();
      // The driver sizes the parameter's bind buffer by its declared length.
      if (length < 0) SQLAbort(__FILE__, __LINE__, "Parameter %d declared with a length of %d", id, length);
      // References with the same id share one parameter, typed by the first of them. If id 1 comes
      // with length 8 and later with 20, the second declaration is read but the length stays 8.
      auto it = _parameters.find(id);
      if (it == _parameters.end()) {
        auto parameter = std::make_unique<SQLParameter>();
        parameter->SetType(type, static_cast<uint32_t>(length));
        // The map holds owning pointers, so the address given to the reference below stays good as
        // more parameters are added.
        it = _parameters.emplace(id, std::move(parameter)).first;
      }
      return std::make_unique<SQLRSSCParameterRef>(it->second.get());
    }
    case SQLNWTVEScalarSubquery: return std::make_unique<SQLRSSCScalarSubquery>(CreateRSWithHints(p, depth + 1));
    case SQLNWTVEStringConst: {
      const char* bytes;
      int16_t n;
      p.GetMemory(&bytes, &n);
      return std::make_unique<SQLRSSCStringConst>(bytes, static_cast<uint32_t>(n));
    }
    case SQLNWTVEIntegerConst: return std::make_unique<SQLRSSCIntegerConst>(p.GetBs4());
    case SQLNWTVERealConst: return std::make_unique<SQLRSSCRealConst>(p.GetDouble());
    // A date has the same 4-byte item as an integer constant; the token alone tells them apart.
    case SQLNWTDateConst: return std::make_unique<SQLRSSCDateConst>(p.GetBs4());
    default: UnexpectedToken(token);
  }
}
