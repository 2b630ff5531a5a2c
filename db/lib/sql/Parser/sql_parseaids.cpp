// The parse aids: predicates and expressions as the grammar hands them
// over, normalised into virtual-tree objects; the data-dictionary questions
// of the grammar; the where-used reports; REFERS TO, company-number
// predicates and the ordering of REFERS TO targets.
#include <cstring>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Parser/sql_parsestmt.h"

namespace {

// Wraps a single expression in a one-element row, the form that comparison and range nodes take.
// The position is read first because the move leaves e empty.
SQLVTSCRowValueConstrPtr One(SQLVTSCExprPtr e) {
  int position = e->GetPosition();
  auto row = std::make_unique<SQLVTSCGenericRowValueConstr>(std::move(e));
  row->SetPosition(position);
  return row;
}

// The first n elements of row, moved into a new constructor.
SQLVTSCRowValueConstrPtr Front(SQLVTSCRowValueConstr* row, int n) {
  auto out = std::make_unique<SQLVTSCGenericRowValueConstr>();
  out->SetPosition(row->GetPosition());
  // Rest is called on the same row afterwards and starts at index n, so taking an element must
  // leave the others at their old indexes.
  for (int i = 0; i < n; ++i) out->Append(row->TakeElement(i));
  return out;
}

// row without its first n elements.
SQLVTSCRowValueConstrPtr Rest(SQLVTSCRowValueConstrPtr row, int n) {
  auto out = std::make_unique<SQLVTSCGenericRowValueConstr>();
  out->SetPosition(row->GetPosition());
  // With three elements and n = 1, elements 1 and 2 become elements 0 and 1 of the new row; n
  // equal to the length gives an empty row.
  for (int i = n; i < row->NrElements(); ++i) out->Append(row->TakeElement(i));
  return out;
}

// Lets a builder end with one call for both the plain and the NOT form. Without negation c comes
// back as it is; with it, c must not be null because its position is read.
SQLVTSCCondPtr Negate(SQLVTSCCondPtr c, Bool negated) {
  if (!negated) return c;
  int position = c->GetPosition();
  auto n = std::make_unique<SQLVTSCNot>(std::move(c));
  n->SetPosition(position);
  return n;
}

// Callers read the position into a local variable before they move the operands into the new node,
// since a moved-from pointer can no longer be asked for it.
template <typename T>
SQLVTSCCondPtr Positioned(std::unique_ptr<T> c, int position) {
  c->SetPosition(position);
  return c;
}

}  // namespace

// Compares only as many elements as the shorter row has and drops the rest without an error: (a,
// b, c) against (1, 2) becomes (a, b) against (1, 2). The result stays one row comparison and is
// not split by element.
SQLVTSCCondPtr SQLParseBuildComparison(SQLVTSCRowValueConstrPtr left, SQLRSSCCompOperator op,
                                       SQLVTSCRowValueConstrPtr right) {
  int n = std::min(left->NrElements(), right->NrElements());
  left->Truncate(n);
  right->Truncate(n);
  int position = left->GetPosition();
  return Positioned(std::make_unique<SQLVTSCComparison>(std::move(left), op, std::move(right)), position);
}

// Accepts one expression on the left and one column from the subquery. The subquery is then
// wrapped as a scalar expression, so that SQLParseBuildComparison can treat it like any other
// one-element row.
SQLVTSCCondPtr SQLParseBuildSubqueryComparison(SQLVTSCRowValueConstrPtr left, SQLRSSCCompOperator op,
                                               SQLVTNodePtr subquery) {
  if (left->NrElements() != 1)
    SQLVTSyntaxError("42I27", left->GetPosition(), {"Combined expression compared to subquery result"});
  if (subquery->GetNumCols() != 1)
    SQLVTSyntaxError("42I25", subquery->GetPosition(),
                     {"SELECT clause of subquery in comparison predicate contains more than 1 item"});
  int position = subquery->GetPosition();
  auto scalar = std::make_unique<SQLVTSCScalarSubquery>(std::move(subquery));
  scalar->SetPosition(position);
  return SQLParseBuildComparison(std::move(left), op, One(std::move(scalar)));
}

// Applies op to each pair of elements on its own and joins the results with AND, where
// SQLParseBuildComparison keeps the rows whole. With less-than, (a, b) against (1, 2) becomes a <
// 1 AND b < 2. Surplus elements are ignored, and an empty row on either side gives a null result.
SQLVTSCCondPtr SQLParseBuildCombComparison(SQLVTSCRowValueConstrPtr left, SQLRSSCCompOperator op,
                                           SQLVTSCRowValueConstrPtr right) {
  int n = std::min(left->NrElements(), right->NrElements());
  SQLVTSCCondPtr result;
  for (int i = 0; i < n; ++i) {
    auto l = One(left->TakeElement(i));
    int position = l->GetPosition();
    auto c = Positioned(std::make_unique<SQLVTSCComparison>(std::move(l), op, One(right->TakeElement(i))), position);
    if (!result) {
      result = std::move(c);
    } else {
      int p = c->GetPosition();
      // The chain grows to the left, so three pairs give (c1 AND c2) AND c3, and each AND takes
      // the position of the pair just added.
      result = Positioned(std::make_unique<SQLVTSCAnd>(std::move(result), std::move(c)), p);
    }
  }
  return result;
}

// Splits off the leading elements where both bounds hold the same constant, since there the range
// is a plain equality. For example, (a, b) BETWEEN (1, 5) AND (1, 9) has k = 1 and becomes a = 1
// AND b BETWEEN 5 AND 9. What remains is built as a BETWEEN, as two comparisons or as one,
// depending on the lengths of the bounds.
SQLVTSCCondPtr SQLParseBuildBetween(SQLVTSCRowValueConstrPtr x, SQLVTSCRowValueConstrPtr lo,
                                    SQLVTSCRowValueConstrPtr hi, Bool negated) {
  // The bounds may be shorter or longer than x and differ from each other, so each gets its own
  // count of usable elements.
  int nl = std::min(x->NrElements(), lo->NrElements());
  int nh = std::min(x->NrElements(), hi->NrElements());
  int k = 0;
  while (k < nl && k < nh && lo->GetElement(k)->IsSameConstant(hi->GetElement(k))) ++k;
  SQLVTSCCondPtr equality;
  if (k > 0) {
    // Only lo supplies the constants for the equality; the first k elements of hi repeat them and
    // are dropped by Rest below. The counts must shrink along with the rows.
    equality = SQLParseBuildComparison(Front(x.get(), k), SQLRSSC_EQUAL, Front(lo.get(), k));
    x = Rest(std::move(x), k);
    lo = Rest(std::move(lo), k);
    hi = Rest(std::move(hi), k);
    nl -= k;
    nh -= k;
  }
  SQLVTSCCondPtr rest;
  // Both bounds were used up by the equality, so it states the whole range: a BETWEEN 1 AND 1 is
  // just a = 1.
  if (nl == 0 && nh == 0) {
  } else if (nl == nh) {
    // x may be longer than the bounds, and the bounds longer than x; cutting all three to nl gives
    // the BETWEEN node rows of equal length.
    x->Truncate(nl);
    lo->Truncate(nl);
    hi->Truncate(nl);
    int position = x->GetPosition();
    rest = Positioned(std::make_unique<SQLVTSCBetween>(std::move(x), std::move(lo), std::move(hi)), position);
  } else {
    SQLVTSCCondPtr ge, le;
    if (nl > 0 && nh > 0) {
      // x is needed on both sides, so the first comparison gets a copy and the second the
      // original. Each is cut to its own bound: (a, b) with lo (1) and hi (2, 5) becomes (a) >=
      // (1) AND (a, b) <= (2, 5).
      ge = SQLParseBuildComparison(x->Copy(), SQLRSSC_GREATER_THAN_OR_EQUAL, std::move(lo));
      le = SQLParseBuildComparison(std::move(x), SQLRSSC_LESS_THAN_OR_EQUAL, std::move(hi));
      int position = ge->GetPosition();
      rest = Positioned(std::make_unique<SQLVTSCAnd>(std::move(ge), std::move(le)), position);
    } else if (nl > 0) {
      // The upper bound ended within the equal part, which leaves only a lower limit: (a, b)
      // BETWEEN (1, 5) AND (1) becomes a = 1 AND b >= 5.
      rest = SQLParseBuildComparison(std::move(x), SQLRSSC_GREATER_THAN_OR_EQUAL, std::move(lo));
    } else {
      // The mirror case, where the lower bound ended first and only the upper limit is left.
      rest = SQLParseBuildComparison(std::move(x), SQLRSSC_LESS_THAN_OR_EQUAL, std::move(hi));
    }
  }
  SQLVTSCCondPtr result;
  if (equality && rest)
    result = Positioned(std::make_unique<SQLVTSCAnd>(std::move(equality), std::move(rest)), 0);
  else
    result = equality ? std::move(equality) : std::move(rest);
  return Negate(std::move(result), negated);
}

// Tests every element against its own pair of limits, unlike SQLParseBuildBetween, which compares
// rows as a whole: (a, b) with the limits (1, 5) and (3, 9) becomes a BETWEEN 1 AND 3 AND b
// BETWEEN 5 AND 9.
SQLVTSCCondPtr SQLParseBuildInRange(SQLVTSCRowValueConstrPtr x, SQLVTSCRowValueConstrPtr lo,
                                    SQLVTSCRowValueConstrPtr hi, Bool negated) {
  SQLVTSCCondList parts;
  int nx = x->NrElements(), nl = lo->NrElements(), nh = hi->NrElements();
  int i = 0;
  for (; i < nx && i < nl && i < nh; ++i) {
    auto xi = One(x->TakeElement(i));
    int position = xi->GetPosition();
    parts.push_back(Positioned(
        std::make_unique<SQLVTSCBetween>(std::move(xi), One(lo->TakeElement(i)), One(hi->TakeElement(i))), position));
  }
  // At least one bound has run out here, so an element gets one limit at most. With lo (1) and hi
  // (3, 9), the second element of (a, b) becomes b <= 9.
  for (; i < nx; ++i) {
    if (i < nl) {
      auto xi = One(x->TakeElement(i));
      int position = xi->GetPosition();
      parts.push_back(Positioned(
          std::make_unique<SQLVTSCComparison>(std::move(xi), SQLRSSC_GREATER_THAN_OR_EQUAL, One(lo->TakeElement(i))),
          position));
    } else if (i < nh) {
      auto xi = One(x->TakeElement(i));
      int position = xi->GetPosition();
      parts.push_back(Positioned(
          std::make_unique<SQLVTSCComparison>(std::move(xi), SQLRSSC_LESS_THAN_OR_EQUAL, One(hi->TakeElement(i))),
          position));
    } else {
      // Elements of x beyond both bounds are left unrestricted.
      break;
    }
  }
  SQLVTSCCondPtr result;
  // A single part needs no AND around it. No part at all means that x or both bounds were empty,
  // which is reported as a syntax error. x itself was never moved, only its elements, so its
  // position can still be read.
  if (parts.size() == 1)
    result = std::move(parts.front());
  else if (!parts.empty())
    result = Positioned(std::make_unique<SQLVTSCAnd>(std::move(parts)), x->GetPosition());
  else
    SQLVTSyntaxError("42I00", x->GetPosition(), {"Unexpected token 'INRANGE'"});
  return Negate(std::move(result), negated);
}

// Both sides must be single: one expression before IN and one column in the subquery. The checks
// come before x gives up its element, and the new node takes the position of that expression.
SQLVTSCCondPtr SQLParseBuildInSubquery(SQLVTSCRowValueConstrPtr x, SQLVTNodePtr subquery, Bool negated) {
  if (x->NrElements() != 1) SQLVTSyntaxError("42I26", x->GetPosition(), {"Combined expression in IN predicate"});
  if (subquery->GetNumCols() != 1)
    SQLVTSyntaxError("42I25", subquery->GetPosition(),
                     {"Select clause of subquery in IN predicate contains more than 1 item"});
  SQLVTSCExprPtr e = x->TakeElement(0);
  int position = e->GetPosition();
  return Negate(Positioned(std::make_unique<SQLVTSCInSubquery>(std::move(e), std::move(subquery)), position), negated);
}

// Only the left side must be a single expression; set may have any number of elements and is
// handed to the node whole, without a check here.
SQLVTSCCondPtr SQLParseBuildInSet(SQLVTSCRowValueConstrPtr x, SQLVTSCRowValueConstrPtr set, Bool negated) {
  if (x->NrElements() != 1) SQLVTSyntaxError("42I26", x->GetPosition(), {"Combined expression in IN predicate"});
  SQLVTSCExprPtr e = x->TakeElement(0);
  int position = e->GetPosition();
  return Negate(Positioned(std::make_unique<SQLVTSCInSet>(std::move(e), std::move(set)), position), negated);
}

// Takes the pattern as a string constant and passes it on unexamined; only the left operand is
// checked, as it must be a single expression.
SQLVTSCCondPtr SQLParseBuildLike(SQLVTSCRowValueConstrPtr x, std::unique_ptr<SQLVTSCStringConst> pattern,
                                 Bool negated) {
  if (x->NrElements() != 1) SQLVTSyntaxError("42I08", x->GetPosition(), {"Combined expression in LIKE predicate"});
  SQLVTSCExprPtr e = x->TakeElement(0);
  int position = e->GetPosition();
  return Negate(Positioned(std::make_unique<SQLVTSCLike>(std::move(e), std::move(pattern)), position), negated);
}

// Expands a combined column into a row with one column reference per member, each at the level and
// position of the original reference. The row also keeps the combined name, which
// SQLParseBuildReference later uses for its dictionary lookup. Other expressions become a row of
// one.
SQLVTSCRowValueConstrPtr SQLParseBuildRowValueConstr(SQLVTSCExprPtr e) {
  int position = e->GetPosition();
  if (e->IsPseudoColumnRef()) {
    auto* pseudo = static_cast<SQLVTSCPseudoColumnRef*>(e.get());
    auto row = std::make_unique<SQLVTSCPseudoColRowValueConstr>(pseudo->GetName());
    for (int id : pseudo->GetColumnIds()) {
      auto c = std::make_unique<SQLVTSCColumnRef>(pseudo->GetLevel(), id);
      c->SetPosition(position);
      row->Append(std::move(c));
    }
    row->SetPosition(position);
    return row;
  }
  return One(std::move(e));
}

// Expects a column number that already counts from the start of the statement's columns, as KeyOf
// computes it. No position is set on the row or its column.
SQLVTSCRowValueConstrPtr SQLParseBuildRowValueConstr(int columnId) {
  return std::make_unique<SQLVTSCGenericRowValueConstr>(std::make_unique<SQLVTSCColumnRef>(0, columnId));
}

// The members are offsets within one table, and firstColumnId shifts them to the numbering of the
// statement: with firstColumnId 10, the members 0 and 2 become columns 10 and 12.
SQLVTSCRowValueConstrPtr SQLParseBuildRowValueConstr(const char* name, const std::vector<int>& members,
                                                     int firstColumnId) {
  auto row = std::make_unique<SQLVTSCPseudoColRowValueConstr>(name);
  for (int m : members) row->Append(std::make_unique<SQLVTSCColumnRef>(0, firstColumnId + m));
  return row;
}

// Refuses a combined column on either side, because it stands for several columns while an
// operator needs one value. The result takes the position of the left operand, which must be read
// before the switch moves it away.
SQLVTSCExprPtr SQLParseBuildDyadicOperator(SQLVTSCExprPtr left, SQLDyadicOperator op, SQLVTSCExprPtr right) {
  for (const SQLVTSCExprPtr* e : {&left, &right})
    if ((*e)->IsPseudoColumnRef())
      SQLVTSyntaxError("42I10", (*e)->GetPosition(),
                       {"Combined column '", static_cast<const SQLVTSCPseudoColumnRef*>(e->get())->GetName(),
                        "' used in expression"});
  int position = left->GetPosition();
  SQLVTSCExprPtr r;
  switch (op) {
    case SQLDyadicAdd: r = std::make_unique<SQLVTSCAdd>(std::move(left), std::move(right)); break;
    case SQLDyadicSubtract: r = std::make_unique<SQLVTSCSubtract>(std::move(left), std::move(right)); break;
    case SQLDyadicMultiply: r = std::make_unique<SQLVTSCMultiply>(std::move(left), std::move(right)); break;
    case SQLDyadicDivide: r = std::make_unique<SQLVTSCDivide>(std::move(left), std::move(right)); break;
    case SQLDyadicModulo: r = std::make_unique<SQLVTSCModulo>(std::move(left), std::move(right)); break;
    case SQLDyadicConcatenate: r = std::make_unique<SQLVTSCConcatenate>(std::move(left), std::move(right)); break;
    default: SQLAbort(__FILE__, __LINE__, "Unexpected dyadic operator: %d", static_cast<int>(op));
  }
  r->SetPosition(position);
  return r;
}

// The role of first depends on second. If second is given, it is the index and first belongs to
// the substring taken from the indexed element; third may then be null. With first and third only,
// the substring is taken from the column itself.
SQLVTSCExprPtr SQLParseBuildIndexing(SQLVTSCColumnRefPtr column, SQLVTSCExprPtr first, SQLVTSCExprPtr second,
                                     SQLVTSCExprPtr third) {
  int position = column->GetPosition();
  SQLVTSCExprPtr r;
  if (second) {
    auto indexing = std::make_unique<SQLVTSCIndexing>(std::move(column), std::move(second));
    indexing->SetPosition(position);
    r = std::make_unique<SQLVTSCSubstr>(std::move(indexing), std::move(first), std::move(third));
  } else if (third) {
    r = std::make_unique<SQLVTSCSubstr>(std::move(column), std::move(first), std::move(third));
  } else {
    // A single number does not tell an index from the start of a substring, so the node leaves the
    // choice open.
    r = std::make_unique<SQLVTSCSubstrOrIndexing>(std::move(column), std::move(first));
  }
  r->SetPosition(position);
  return r;
}

// On an unknown name *value is left untouched, so callers must look at the result before they use
// it.
Bool SQLGetEnumValue(const char* name, long* value) {
  uint32_t v = 0;
  if (!dddomain_from_enum_keyw(name, &v)) return False;
  *value = static_cast<long>(v);
  return True;
}

// A table that the data dictionary does not know gives 0, the same answer as a table without keys.
int SQLGetNrIndexes(const char* table) {
  const dd_table* t = ddtable(table);
  return t ? t->nkeys : 0;
}

// Removes the qualifier only if it equals label in full: "t1.col" with label "t1" gives "col", but
// with label "t" it stays as it is. Only the first dot counts, so "t1.a.b" gives "a.b".
std::string SQLStripTableName(const std::string& name, const char* label) {
  size_t dot = name.find('.');
  if (dot != std::string::npos && name.compare(0, dot, label) == 0 && std::strlen(label) == dot)
    return name.substr(dot + 1);
  return name;
}

// Does nothing unless a handler is installed. The second argument tells the handler what the text
// names: 2 for a table here, 3 for a column in SQLWhereUsedColumn.
void SQLWhereUsedTable(const char* table) {
  if (sqlWhereUsedHandler) sqlWhereUsedHandler(table, 2);
}

void SQLWhereUsedColumn(const char* table, const char* column) {
  if (!sqlWhereUsedHandler) return;
  // Any length: the text is built to size rather than in a fixed buffer.
  std::string text = std::string(table) + "." + column;
  // The text lives only for the duration of this call, so a handler that wants to keep it must
  // copy it.
  sqlWhereUsedHandler(text.c_str(), 3);
}

// Reports the combined column under its own name first and then each column it consists of, taking
// the members from the table's schema. If the schema has no combined column of that name, only the
// first report is made.
void SQLWhereUsedPseudoCol(const char* name, const SQLTableReference* table, const std::vector<int>& members) {
  if (!sqlWhereUsedHandler) return;
  const char* tableName = table->GetLeaf()->GetName();
  SQLWhereUsedColumn(tableName, name);
  const SQLSchema* schema = table->GetLeaf()->GetSchema();
  if (const intList* ids = schema->GetPseudoColByName(name))
    for (auto* e = ids->Head(); e; e = e->next)
      SQLWhereUsedColumn(tableName, schema->GetColumnDescriptor(e->element)->GetName());
  (void)members;
}

// ---- REFERS TO ------------------------------------------------------------------

SQLUnrefMode SQLGetUnrefModeFromDD(const char* table, const char* column, const char* referenced) {
  // An unknown table is no error here; it counts as having no mode, for which
  // SQLParseBuildReference puts in its own default.
  const dd_table* t = ddtable(referenced);
  if (!t) return SQLUnrefNone;
  // The entry names the referring column as "table.column"; built to size.
  std::string name = std::string(table) + "." + column;
  for (int i = 0; i < t->nto; ++i) {
    const dd_ref_to& r = t->to_refs[i];
    // The name may fill its array without a terminating zero, so the length is limited to the
    // array size. Trailing blanks are cut, as they would make the comparison with the built name
    // fail.
    std::string entry(r.name, strnlen(r.name, sizeof r.name));
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (entry != name) continue;
    // Only the two lowest bits choose the mode, so 6 counts as 2 and gives SQLUnrefClearUnref. A
    // matching entry with both bits zero aborts.
    switch (r.mode & 3) {
      case 1: return SQLUnrefSetUnref;
      case 2: return SQLUnrefClearUnref;
      case 3: return SQLUnrefClear;
      default: SQLAbort(__FILE__, __LINE__, "Unexpected reference mode %d", static_cast<int>(r.mode & 3));
    }
  }
  return SQLUnrefNone;
}

namespace {

// One link of a reference chain, which becomes the equality of operand and key. The table pointers
// are borrowed from the statement, and from is null if no table at the current query level
// supplies the operand. fromTable and fromColumn serve the dictionary lookup; an empty fromColumn
// means that it cannot be made.
struct Step {
  SQLVTSCRowValueConstrPtr operand;
  SQLTableReference* from = nullptr;
  std::string fromTable;
  std::string fromColumn;
  SQLTableReference* to = nullptr;
  SQLVTSCRowValueConstrPtr key;
};

// The key of a referenced table: the named column or combined column, or
// its first index.
SQLVTSCRowValueConstrPtr KeyOf(SQLTableReference* t, const std::string& column, std::string* nameFound) {
  const SQLSchema* schema = t->GetLeaf()->GetSchema();
  std::string name = column.empty() ? "_index1" : column;
  int id = schema->GetColumnId(name.c_str());
  *nameFound = name;
  // A plain column is tried before a combined one. The schema numbers columns within the table, so
  // the table's first column number is added. A name that is neither gives null, which leaves the
  // error and its position to the caller.
  if (id >= 0) return SQLParseBuildRowValueConstr(t->GetFirstColumnId() + id);
  if (const intList* members = schema->GetPseudoColByName(name.c_str())) {
    std::vector<int> m;
    for (auto* e = members->Head(); e; e = e->next) m.push_back(e->element);
    return SQLParseBuildRowValueConstr(name.c_str(), m, t->GetFirstColumnId());
  }
  return nullptr;
}

}  // namespace

// Works in two passes: operand, path and target are first turned into steps, and then each step
// becomes an equality, joined to the others with AND. For operand a.x, path "b.y" and target "c",
// the result is a.x = first index of b AND b.y = first index of c.
SQLVTSCCondPtr SQLParseBuildReference(SQLVTSCRowValueConstrPtr operand, std::unique_ptr<SQLVTSCStringConst> from,
                                      std::unique_ptr<SQLVTSCStringConst> target,
                                      std::vector<std::unique_ptr<SQLVTSCStringConst>>* path, SQLUnrefMode mode,
                                      SQLParseStmt* stmt) {
  // Kept for errors and nodes built further down, after operand has been moved into the first
  // step.
  int opPosition = operand->GetPosition();
  Step first;
  SQLVTSCValueExpr* e0 = operand->GetElement(0);
  // The first element decides which kind the whole operand must be: if it is not a column, all
  // elements must be constants, otherwise all must be columns of one table.
  if (!e0->IsColumnRef()) {
    for (int i = 0; i < operand->NrElements(); ++i)
      if (!operand->GetElement(i)->IsConstant())
        SQLVTSyntaxError("42I12", opPosition,
                         {"Combined reference operand must contain only constants or only columns"});
    // Constants do not show which column they stand for, so the from clause may name one. It must
    // be written as table.column and exist in the data dictionary, where the reference mode is
    // looked up later.
    if (from) {
      const std::string& text = from->GetText();
      size_t dot = text.find('.');
      if (dot == std::string::npos)
        SQLVTSyntaxError("42I70", from->GetPosition(), {"Invalid reference from clause element '", text.c_str(), "'"});
      std::string table = text.substr(0, dot), column = text.substr(dot + 1);
      // A name longer than eight characters is reported as unknown without asking the dictionary.
      const dd_table* t = table.size() <= 8 ? ddtable(table.c_str()) : nullptr;
      if (!t)
        SQLVTSyntaxError("42I04", from->GetPosition(),
                         {"Unknown table '", table.c_str(), "' in reference from clause"});
      if (!ddcolumn_by_ddtable(t, column.c_str()))
        SQLVTSyntaxError("42I03", from->GetPosition(),
                         {"Unknown column '", column.c_str(), "' in reference from clause"});
      first.fromTable = table;
      first.fromColumn = column;
    }
  } else {
    // Columns already tell where the reference starts, so a from clause is accepted only with
    // constants.
    if (from)
      SQLVTSyntaxError("42I70", from->GetPosition(), {"Reference from clause used with non-constant reference"});
    auto* c0 = static_cast<SQLVTSCColumnRef*>(e0);
    SQLTableReference* t = stmt->GetTableReferenceByColumnId(c0->GetColumnId());
    for (int i = 1; i < operand->NrElements(); ++i) {
      SQLVTSCValueExpr* e = operand->GetElement(i);
      if (!e->IsColumnRef())
        SQLVTSyntaxError("42I12", opPosition,
                         {"Combined reference operand must contain only constants or only columns"});
      if (stmt->GetTableReferenceByColumnId(static_cast<SQLVTSCColumnRef*>(e)->GetColumnId()) != t)
        SQLVTSyntaxError("42I13", opPosition, {"Columns in combined reference operand cannot be of different tables."});
    }
    // A column of another query level leaves from null, yet its table name is still recorded for
    // the dictionary lookup.
    first.from = (c0->GetLevel() == 0) ? t : nullptr;
    if (t) {
      first.fromTable = t->GetLeaf()->GetName();
      // A combined column is looked up under its own name and a single column under its schema
      // name, found by subtracting the table's first column number: column 12 of a table starting
      // at 10 has descriptor 2. Several separate columns have no common name, so fromColumn stays
      // empty.
      if (operand->GetType() == SQLVTSCPseudoColRVC)
        first.fromColumn = static_cast<SQLVTSCPseudoColRowValueConstr*>(operand.get())->GetName();
      else if (operand->NrElements() == 1)
        first.fromColumn =
            t->GetLeaf()->GetSchema()->GetColumnDescriptor(c0->GetColumnId() - t->GetFirstColumnId())->GetName();
    }
  }
  first.operand = std::move(operand);

  std::vector<Step> steps;
  Step current = std::move(first);
  std::vector<std::unique_ptr<SQLVTSCStringConst>> none;
  // A null path is walked as an empty list, so the target becomes the only step.
  for (auto& element : path ? *path : none) {
    const std::string& text = element->GetText();
    size_t dot = text.find('.');
    if (dot == std::string::npos)
      SQLVTSyntaxError("42I14", element->GetPosition(), {"Invalid reference path element '", text.c_str(), "'"});
    std::string table = text.substr(0, dot), column = text.substr(dot + 1);
    SQLTableReference* t = stmt->AddTable(table, nullptr, False, True, 0);
    std::string keyName;
    current.to = t;
    current.key = KeyOf(t, "", &keyName);
    std::string found;
    // An element such as "b." must not reach KeyOf with an empty column, which would quietly
    // choose the first index; it ends in the error below instead.
    SQLVTSCRowValueConstrPtr next = column.empty() ? nullptr : KeyOf(t, column, &found);
    if (!next || !current.key)
      SQLVTSyntaxError("42I03", element->GetPosition(), {"Unknown column '", column.c_str(), "'"});
    // The step is complete once its key in the path table is known. That same table then supplies
    // the operand of the next step, through the column named in this path element.
    steps.push_back(std::move(current));
    current = Step();
    current.operand = std::move(next);
    current.from = t;
    current.fromTable = table;
    current.fromColumn = column;
  }
  {
    const std::string& text = target->GetText();
    size_t dot = text.find('.');
    // Without a dot the whole text is the table label and column stays empty, so KeyOf takes the
    // first index: "c" joins on _index1, "c.k" on k.
    std::string label = dot == std::string::npos ? text : text.substr(0, dot);
    std::string column = dot == std::string::npos ? "" : text.substr(dot + 1);
    SQLTableReference* t = stmt->GetTableReference(label);
    if (!t) {
      // The target must already be among the statement's tables, unless the prepare mode allows
      // tables to be added from the select itself.
      if (!(sqlPrepareMode & SQLPrepareTablesFromSelect))
        SQLVTSyntaxError("42I07", target->GetPosition(),
                         {"Table '", label.c_str(), "' does not appear in the FROM clause"});
      t = stmt->AddTable(label, nullptr, False, False, target->GetPosition());
    }
    std::string found;
    current.to = t;
    current.key = KeyOf(t, column, &found);
    if (!current.key) SQLVTSyntaxError("42I03", target->GetPosition(), {"Unknown column '", text.c_str(), "'"});
    steps.push_back(std::move(current));
  }

  SQLVTSCCondPtr result;
  for (Step& s : steps) {
    SQLUnrefMode f = mode;
    // The mode is worked out for each step, because in one chain the dictionary can answer
    // differently per table. A missing column name or dictionary entry ends up as
    // SQLUnrefSetUnref.
    if (mode == SQLUnrefFromDD) {
      f = s.fromColumn.empty()
              ? SQLUnrefNone
              : SQLGetUnrefModeFromDD(s.fromTable.c_str(), s.fromColumn.c_str(), s.to->GetLeaf()->GetName());
      if (f == SQLUnrefNone) f = SQLUnrefSetUnref;
    }
    if (stmt->IsTopLevel() && !s.to->IsHidden() && f != SQLUnrefSkip) {
      // The table is already the target of an earlier reference, so its mode falls back to
      // SQLUnrefClear. A key stored for the earlier reference is deleted first, while the table
      // still holds the pointer to it.
      if (s.to->GetUnrefMode() != SQLUnrefNone) {
        if (s.to->GetUnrefMode() == SQLUnrefClearUnref && s.to->GetRefKey()) stmt->DeleteRefKey(s.to->GetRefKey());
        s.to->SetUnrefMode(SQLUnrefClear, nullptr);
      } else if (f == SQLUnrefClearUnref) {
        // The key is made from the operand, so this must happen before the operand is cut and
        // moved into the comparison below. The statement takes ownership and the table keeps only
        // the plain pointer, which is why k is fetched before the move.
        std::unique_ptr<SQLRefKey> key = s.operand->CreateRefKey();
        SQLRefKey* k = key.get();
        stmt->AddRefKey(std::move(key));
        s.to->SetUnrefMode(SQLUnrefClearUnref, k);
      } else {
        s.to->SetUnrefMode(f, nullptr);
      }
    }
    // As in SQLParseBuildComparison, only the length of the shorter row counts, so two values can
    // refer to a key of three columns by its first two.
    int n = std::min(s.operand->NrElements(), s.key->NrElements());
    s.operand->Truncate(n);
    s.key->Truncate(n);
    // Position 0 counts as not set, in which case the position of the whole reference is used.
    int position = s.operand->GetPosition() ? s.operand->GetPosition() : opPosition;
    SQLVTSCCondPtr cmp = Positioned(
        std::make_unique<SQLVTSCComparison>(std::move(s.operand), SQLRSSC_EQUAL, std::move(s.key)), position);
    // With SQLUnrefSkip the bare equality is enough. Otherwise it is wrapped in a node naming both
    // tables by leaf number, with -1 when from is null. The mode chosen above was stored on the
    // table, not in this node.
    SQLVTSCCondPtr predicate =
        mode == SQLUnrefSkip
            ? std::move(cmp)
            : Positioned(std::make_unique<SQLVTSCReference>(s.from ? s.from->GetLeaf()->GetId() : -1,
                                                            s.to->GetLeaf()->GetId(), std::move(cmp), SQLUnrefClear),
                         opPosition);
    result = result ? Positioned(std::make_unique<SQLVTSCAnd>(std::move(result), std::move(predicate)), opPosition)
                    : std::move(predicate);
  }
  return result;
}

// Ties a company number, from a host variable or a constant, to one table. Either hostVariable or
// constant must be given; if both are, the host variable wins.
std::unique_ptr<SQLVTSCCompnrSpec> SQLParseBuildCompnrSpec(std::unique_ptr<SQLVTSCStringConst> name,
                                                           std::unique_ptr<SQLVTSCStringConst> hostVariable,
                                                           std::unique_ptr<SQLVTSCIntegerConst> constant,
                                                           SQLParseStmt* stmt, int position) {
  const std::string& text = name->GetText();
  size_t dot = text.find('.');
  SQLTableReference* t;
  // Only the part before the dot is used, to find the table; the part after it is not checked
  // here.
  if (dot != std::string::npos) {
    std::string label = text.substr(0, dot);
    t = stmt->GetTableReference(label);
    if (!t)
      SQLVTSyntaxError("42I07", name->GetPosition(),
                       {"Table '", label.c_str(), "' does not appear in the FROM clause"});
  } else {
    // Without a qualifier the statement itself must be able to name the table; if it returns null,
    // the reference is reported as ambiguous.
    t = stmt->GetTableReference();
    if (!t) SQLVTSyntaxError("42I02", position, {"Ambiguous column reference '_compnr'"});
  }
  stmt->ReleaseDefaultCompnrParameter();
  std::unique_ptr<SQLVTSCCompnrSpec> spec;
  if (hostVariable) {
    SQLParameter* p = stmt->GetImplementationParameter(hostVariable->GetText());
    // The parameter is typed here as an integer, in line with the constant form, which is an
    // integer too.
    p->SetType(SQL_INTEGER, 0);
    spec = std::make_unique<SQLVTSCCompnrSpec>(t->GetLeaf(), p);
  } else {
    spec = std::make_unique<SQLVTSCCompnrSpec>(t->GetLeaf(), constant->GetValue());
  }
  spec->SetPosition(position);
  SQLWhereUsedColumn(t->GetLeaf()->GetName(), "_compnr");
  return spec;
}

// ---- Graph ------------------------------------------------------------------------------

std::vector<int> Graph::TopSort() {
  // The marks mean 0 for not visited, 1 for on the current path and 2 for finished. Clearing them
  // lets the sort be run again.
  std::fill(_marks.begin(), _marks.end(), 0);
  std::vector<int> out;
  // Nodes are put at the front of the list, so starting with the highest keeps unrelated nodes in
  // rising order: three nodes without edges give 0, 1, 2.
  for (int i = _n - 1; i >= 0; --i)
    if (_marks[static_cast<size_t>(i)] == 0) Visit(i, &out);
  return out;
}

// Goes depth first and places a node only after everything its edges lead to, which puts it ahead
// of them all. With three nodes and one edge from 2 to 0, the order is 1, 2, 0.
void Graph::Visit(int node, std::vector<int>* out) {
  _marks[static_cast<size_t>(node)] = 1;
  for (int i = 0; i < _n; ++i) {
    // The edges form a square table stored row by row, with the source as the row: for three
    // nodes, the edge from 2 to 0 is entry 6.
    if (!_edges[static_cast<size_t>(node * _n + i)]) continue;
    // A node marked 1 is still being visited, so the path has come back to itself; an edge from a
    // node to itself counts too. The exception discards the partial order.
    if (_marks[static_cast<size_t>(i)] == 1) throw GraphExCycle();
    if (_marks[static_cast<size_t>(i)] == 0) Visit(i, out);
  }
  out->insert(out->begin(), node);
  _marks[static_cast<size_t>(node)] = 2;
}
