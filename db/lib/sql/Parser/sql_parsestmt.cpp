// SQLParseStmt: collecting the parts of a query and resolving its names.
#include "db/lib/sql/Parser/sql_parsestmt.h"

#include <cstring>

// Gathers the pieces of a query, such as select items, tables, grouping and sort keys, and
// resolves names to column ids for the tree building. Statements form a chain through _parent: a
// column lookup that fails locally continues outward, while parameters are kept at the top so that
// the whole query shares them. Tables get consecutive ranges of column ids, and a name resolves
// against the ranges in force at that moment. In a grouped query names become positions in
// _groupSpecs instead. Sort keys are checked against the project list, so they can be added only
// after it has been built.
int sqlPrepareMode = 0;
// While this is null, GetColumnIdFromTableList skips collecting the names it would report.
SQLWhereUsedHandler sqlWhereUsedHandler = nullptr;

namespace {

// Keeps the order of the list, which BuildVTProjectList relies on when it pairs members with their
// names. A null list gives an empty vector.
std::vector<int> ToVector(const intList* list) {
  std::vector<int> out;
  if (list)
    for (auto* e = list->Head(); e; e = e->next) out.push_back(e->element);
  return out;
}

}  // namespace

// A null parent marks the outermost statement, which alone has result columns and a retry filter.
SQLParseStmt::SQLParseStmt(SQLParseStmt* parent) : _parent(parent) {}

SQLParseStmt::~SQLParseStmt() {
  // The tree may point at table leaves the references still own, and at
  // parameters: the tree goes first.
  _root.reset();
  // These are still set only if no build step has moved them into the tree.
  _where.reset();
  _having.reset();
  _compnrSpecs.clear();
  _resultColumns.clear();
  _tables.clear();
}

// The types are copied after the tree is validated, so that a type set on an implementation
// parameter during validation reaches the caller's parameter too.
void SQLParseStmt::Validate() {
  if (_root) _root->Validate();
  for (SQLNamedParameter& p : _namedParameters) p.caller->SetType(p.implementation->GetType(), 0);
}

// ---- parameters ----------------------------------------------------------------

SQLParameter* SQLParseStmt::GetImplementationParameter(const std::string& name) {
  // Named parameters live in the top statement, so the same name in a subquery and in the outer
  // query yields one parameter.
  SQLParseStmt* top = Top();
  for (SQLNamedParameter& p : top->_namedParameters)
    if (p.name == name) return p.implementation.get();
  SQLNamedParameter p;
  p.name = name;
  p.caller = std::make_unique<SQLParameter>();
  p.implementation = std::make_unique<SQLParameter>();
  top->_namedParameters.push_back(std::move(p));
  // The parameter is a heap object of its own, so this pointer stays valid when the vector grows.
  return top->_namedParameters.back().implementation.get();
}

// Created on first use and then shared by the whole query, subqueries included.
SQLParameter* SQLParseStmt::GetOrCreateCurrentDateParameter() {
  SQLParseStmt* top = Top();
  if (!top->_currentDate) {
    top->_currentDate = std::make_unique<SQLParameter>();
    top->_currentDate->SetType(SQL_DATE, 0);
  }
  return top->_currentDate.get();
}

SQLParameter* SQLParseStmt::GetOrCreateDefaultCompnrParameter() {
  // Each request counts as a use for this statement and all those around it, even if the parameter
  // exists already. AddTable takes the count back when it fails on an unknown table.
  for (SQLParseStmt* s = this; s; s = s->_parent) ++s->_compnrUseCount;
  SQLParseStmt* top = Top();
  if (!top->_defaultCompnr) {
    top->_defaultCompnr = std::make_unique<SQLParameter>();
    top->_defaultCompnr->SetType(SQL_INTEGER, 0);
  }
  return top->_defaultCompnr.get();
}

// ---- select list -----------------------------------------------------------------

void SQLParseStmt::AddSelectItemAllColumns(int position) {
  // SQLSetFuncMin is only a filler here; setFunc is read for SetFunction items alone.
  _selectItems.push_back({SQLSelectItem::AllColumns, "", SQLSetFuncMin, "", false, position});
}

void SQLParseStmt::AddSelectItemAllTableColumns(const std::string& table, int position) {
  _selectItems.push_back({SQLSelectItem::AllTableColumns, table, SQLSetFuncMin, "", false, position});
}

// The flag stored beside the host variable tells a missing one from an empty name. Subqueries
// cannot bind one, as they have no result columns.
void SQLParseStmt::AddSelectItemColumnRef(const std::string& column, const char* hostVariable, int position) {
  if (hostVariable && _parent)
    SQLVTSyntaxError("42I54", position, {"Select item bound in subquery: '", hostVariable, "'"});
  _selectItems.push_back({SQLSelectItem::Column, column, SQLSetFuncMin, hostVariable ? hostVariable : "",
                          hostVariable != nullptr, position});
}

// A null column means COUNT(*) and is stored as an empty name, which BuildVTProjectList tests for.
void SQLParseStmt::AddSelectItemSetFuncSpec(SQLSetFuncSpec f, const char* column, const char* hostVariable,
                                            int position) {
  if (hostVariable && _parent)
    SQLVTSyntaxError("42I54", position, {"Select item bound in subquery: '", hostVariable, "'"});
  _selectItems.push_back({SQLSelectItem::SetFunction, column ? column : "", f, hostVariable ? hostVariable : "",
                          hostVariable != nullptr, position});
}

// Refused in subqueries because _compnr exists only as a result column and never enters the
// project list.
void SQLParseStmt::AddSelectItemCompnr(const std::string& name, const char* hostVariable, int position) {
  if (_parent) SQLVTSyntaxError("42I55", position, {"_compnr in SELECT clause of subquery"});
  _selectItems.push_back({SQLSelectItem::Compnr, name, SQLSetFuncMin, hostVariable ? hostVariable : "",
                          hostVariable != nullptr, position});
}

// ---- clauses -------------------------------------------------------------------------

SQLTableReference* SQLParseStmt::AddTable(const std::string& table, const char* alias, Bool forUpdate, Bool hidden,
                                          int position) {
  std::string label = alias ? alias : table;
  Bool update = (_forUpdate || forUpdate) ? True : False;
  if (update && _parent)
    SQLVTSyntaxError("42I56", position, {"Subquery table '", label.c_str(), "' selected for update"});
  // Hidden tables skip the duplicate check, and GetTableReference does not find them by label, so
  // they cannot clash with visible names.
  if (!hidden)
    if (SQLTableReference* same = GetTableReference(label)) {
      // In this mode the existing reference is returned as it is; the new call's update flag has
      // no effect on it.
      if (sqlPrepareMode & SQLPrepareReuseDuplicateTable) return same;
      SQLVTSyntaxError("42I01", position, {"Duplicate table name or alias name '", label.c_str(), "'"});
    }
  std::unique_ptr<SQLVTTable> leaf;
  SQLParameter* compnr = GetOrCreateDefaultCompnrParameter();
  try {
    leaf = std::make_unique<SQLVTTable>(table.c_str(), compnr);
  } catch (const SQLSchemaExNotExists&) {
    // Undoes the counting done by GetOrCreateDefaultCompnrParameter. AddTablesFromSelectClause
    // ignores this error and carries on, so the count must be right again.
    for (SQLParseStmt* s = this; s; s = s->_parent) --s->_compnrUseCount;
    SQLVTSyntaxError("42I04", position, {"Unknown table '", table.c_str(), "'"});
  }
  leaf->SetPosition(position);
  int columns = leaf->GetNumCols();
  auto ref = std::make_unique<SQLTableReference>(std::move(leaf), alias, update, hidden);
  // Ranges follow each other without gaps: a table with three columns gets 0-2 and the next one
  // starts at 3. BuildVTJoin may move them later.
  ref->SetFirstColumnId(_nextColumnId);
  _nextColumnId += columns;
  _tables.push_back(std::move(ref));
  SQLWhereUsedTable(table.c_str());
  return _tables.back().get();
}

// Uses the same pruning as WHERE, but only to detect what is not allowed in HAVING: anything taken
// out is an error.
void SQLParseStmt::AddHavingClause(SQLVTSCCondPtr condition) {
  SQLVTSCCompnrSpecList compnrs;
  condition = SQLVTSCSearchCond::PruneCompnrSpec(std::move(condition), &compnrs);
  if (!compnrs.empty())
    SQLVTSyntaxError("42I32", compnrs.front()->GetPosition(), {"Compnr specification in HAVING clause"});
  SQLVTSCReferenceList refs;
  if (condition) condition = SQLVTSCSearchCond::PruneReferences(std::move(condition), &refs);
  if (!refs.empty()) SQLVTSyntaxError("42I33", refs.front()->GetPosition(), {"REFERS TO predicate in HAVING clause"});
  _having = std::move(condition);
}

// A null _grouping means not grouped, while an empty vector means grouped with the whole input as
// one group.
void SQLParseStmt::CreateEmptyGroupByClause() {
  if (!_grouping) _grouping = std::make_unique<std::vector<int>>();
}

// Looks only in this statement's own tables. GetColumnId would not do, since it demands that the
// column be grouped already. The ids are not remapped by BuildVTJoin, so they must be resolved
// after it.
void SQLParseStmt::AddGroupingColumn(const std::string& name, int position) {
  SQLColumnLookup found;
  if (!GetColumnIdFromTableList(name, &found))
    SQLVTSyntaxError("42I03", position, {"Unknown column '", name.c_str(), "'"});
  CreateEmptyGroupByClause();
  // Members are still offsets within the table here, and columnId is the table's first id: with
  // first id 3, members 0 and 2 become 3 and 5.
  if (found.combined)
    for (int m : found.members) _grouping->push_back(found.columnId + m);
  else
    _grouping->push_back(found.columnId);
}

void SQLParseStmt::SetMaxRows(int rows) {
  _maxRows = std::make_unique<SQLSetSize>(SQLSetSize{SQLSetSize::Constant, nullptr, rows});
}

// The parameter is kept as a raw pointer and must outlive its use. Either overload replaces an
// earlier limit.
void SQLParseStmt::SetMaxRows(SQLParameter* parameter) {
  _maxRows = std::make_unique<SQLSetSize>(SQLSetSize{SQLSetSize::Parameter, parameter, 0});
}

// Hands the hints to the node that is the root now, so call it when the tree has the intended top.
// Without a root they are dropped.
void SQLParseStmt::SetHints() {
  if (_root && _hints) _root->SetHints(std::move(_hints));
  _hints.reset();
}

void SQLParseStmt::DeleteRefKey(const SQLRefKey* key) {
  for (auto it = _refKeys.begin(); it != _refKeys.end(); ++it)
    if ((*it)->GetId() == key->GetId()) {
      // Erasing invalidates the iterator, so the loop must not continue.
      _refKeys.erase(it);
      return;
    }
}

// Takes a 1-based number of a result column, so it needs the result columns and _projectList to be
// complete.
void SQLParseStmt::AddSortSpec(int number, SQLSortDir direction, int position) {
  int count = static_cast<int>(_resultColumns.size());
  if (number < 1 || number > count) {
    std::string n = std::to_string(number), c = std::to_string(count);
    SQLVTSyntaxError("42I22", position,
                     {"The ORDER BY number ", n.c_str(),
                      " is an invalid number. It must be greater than 0 and less than ", c.c_str()});
  }
  const SQLResultColumn* column = _resultColumns[static_cast<size_t>(number - 1)].get();
  // _compnr columns are numbered too but have no output position to sort by. After SELECT * from a
  // table with three columns, number 4 is its _compnr.
  if (!column->IsOrdinary()) SQLVTSyntaxError("42I53", position, {"ORDER BY on _compnr column"});
  int out = column->GetColumn();
  // The sort key is a position in the projected output, while the retry key keeps the id that was
  // projected there.
  _sortSpecs.push_back({out, direction});
  SQLRetrySpec r{out, _projectList[static_cast<size_t>(out)], direction};
  _retrySpecs.push_back(std::move(r));
}

void SQLParseStmt::AddSortSpec(const std::string& name, SQLSortDir direction, int position) {
  SQLColumnLookup found;
  if (!GetColumnId(name, &found) || found.level != 0)
    SQLVTSyntaxError("42I03", position, {"Unknown column '", name.c_str(), "'"});
  // A combined column becomes one sort key for each member, in member order and all in the same
  // direction.
  std::vector<int> ids = found.combined ? found.members : std::vector<int>{found.columnId};
  for (int id : ids) {
    int out = -1;
    // In a grouped query id is a group position, and so are the entries of _projectList, so the
    // comparison holds in both cases. The first match wins.
    for (size_t i = 0; i < _projectList.size(); ++i)
      if (_projectList[i] == id) {
        out = static_cast<int>(i);
        break;
      }
    if (out < 0) SQLVTSyntaxError("42I23", position, {"ORDER BY column '", name.c_str(), "' is not in SELECT clause"});
    _sortSpecs.push_back({out, direction});
    SQLRetrySpec r{out, id, direction};
    _retrySpecs.push_back(std::move(r));
  }
}

// ---- name resolution -------------------------------------------------------------------

SQLTableReference* SQLParseStmt::GetTableReference(const std::string& label) const {
  for (const auto& t : _tables)
    if (!t->IsHidden() && label == t->GetLabel()) return t.get();
  return nullptr;
}

// Hidden tables count here as well, so one beside a visible table gives null, as does having no
// table.
SQLTableReference* SQLParseStmt::GetTableReference() const {
  return _tables.size() == 1 ? _tables.front().get() : nullptr;
}

// Uses the current ranges, with the end excluded, so a table without columns never matches.
SQLTableReference* SQLParseStmt::GetTableReferenceByColumnId(int columnId) const {
  for (const auto& t : _tables)
    if (t->GetFirstColumnId() <= columnId && columnId < t->GetFirstColumnId() + t->GetLeaf()->GetNumCols())
      return t.get();
  return nullptr;
}

// Resolves a name within this statement only. For a combined column the members stay relative to
// the table and columnId is the table's first id; callers have to add the two.
Bool SQLParseStmt::GetColumnIdFromTableList(const std::string& name, SQLColumnLookup* out) {
  auto lookIn = [&](SQLTableReference* t, const char* column) -> Bool {
    const SQLSchema* schema = t->GetLeaf()->GetSchema();
    int id = schema->GetColumnId(column);
    if (id >= 0) {
      out->combined = False;
      out->columnId = t->GetFirstColumnId() + id;
      out->members.clear();
      out->table = t;
      return True;
    }
    if (const intList* members = schema->GetPseudoColByName(column)) {
      out->combined = True;
      out->columnId = t->GetFirstColumnId();
      out->members = ToVector(members);
      out->table = t;
      return True;
    }
    return False;
  };
  Bool found = False;
  size_t dot = name.find('.');
  if (dot != std::string::npos) {
    std::string qualifier = name.substr(0, dot);
    if (SQLTableReference* t = GetTableReference(qualifier)) found = lookIn(t, name.c_str() + dot + 1);
  }
  // A dotted name also gets here if its qualifier or column was not found, and is then looked up
  // in full, dot included.
  if (!found) {
    for (const auto& t : _tables) {
      if (t->IsHidden()) continue;
      SQLColumnLookup hit;
      SQLColumnLookup* keep = out;
      // lookIn captures the variable out by reference, so redirecting it sends the result to hit.
      // The caller's struct is not overwritten before the ambiguity check.
      out = &hit;
      Bool here = lookIn(t.get(), name.c_str());
      out = keep;
      if (!here) continue;
      if (found) SQLVTSyntaxError("42I02", 0, {"Ambiguous column reference '", name.c_str(), "'"});
      *out = hit;
      found = True;
    }
  }
  if (!found) return False;
  if (sqlWhereUsedHandler) {
    const SQLSchema* schema = out->table->GetLeaf()->GetSchema();
    if (out->combined) {
      std::vector<int> ids;
      for (int m : out->members) ids.push_back(m);
      size_t d = name.find('.');
      SQLWhereUsedPseudoCol(d == std::string::npos ? name.c_str() : name.c_str() + d + 1, out->table, ids);
    } else {
      // Subtracting the table's first id gives the index in the schema: id 4 in a table starting
      // at 3 is column 1.
      SQLWhereUsedColumn(out->table->GetLeaf()->GetName(),
                         schema->GetColumnDescriptor(out->columnId - out->table->GetFirstColumnId())->GetName());
    }
  }
  return True;
}

// Returns the output position of a group entry, adding it only if no equal one exists. COUNT(*)
// matches on kind alone, and a grouping column matches without regard to setFunc. Entries are only
// appended, so positions given out earlier stay valid.
int SQLParseStmt::GroupPosition(const SQLGroupSpec& spec) {
  for (size_t i = 0; i < _groupSpecs.size(); ++i) {
    const SQLGroupSpec& g = _groupSpecs[i];
    if (g.kind != spec.kind) continue;
    if (g.kind == SQLGroupSpec::CountStar ||
        (g.columnId == spec.columnId && (g.kind == SQLGroupSpec::GroupColumn || g.setFunc == spec.setFunc)))
      return static_cast<int>(i);
  }
  _groupSpecs.push_back(spec);
  return static_cast<int>(_groupSpecs.size() - 1);
}

// Resolves a name here first and then in the enclosing statements. The result is an id in the
// joined tables or, when the statement that owns the column is grouped, a position in its group
// output.
Bool SQLParseStmt::GetColumnId(const std::string& name, SQLColumnLookup* out) {
  if (GetColumnIdFromTableList(name, out)) {
    if (out->combined)
      for (int& m : out->members) m += out->columnId;
    out->level = 0;
    if (_grouping) {
      std::vector<int> ids = out->combined ? out->members : std::vector<int>{out->columnId};
      std::vector<int> positions;
      for (int id : ids) {
        bool grouped = false;
        for (int g : *_grouping) grouped = grouped || g == id;
        if (!grouped) SQLVTSyntaxError("42I19", 0, {"Column '", name.c_str(), "' is not a grouping column"});
        positions.push_back(GroupPosition({id, SQLGroupSpec::GroupColumn, SQLSetFuncMin}));
      }
      if (out->combined)
        out->members = positions;
      else
        out->columnId = positions.front();
    }
    return True;
  }
  if (!_parent) return False;
  if (!_parent->GetColumnId(name, out)) return False;
  // Each step outward lowers the level by one: 0 is this statement, -1 its parent and -2 the one
  // beyond.
  out->level -= 1;
  return True;
}

// Finds the statement that owns the column, so an aggregate in a subquery can belong to an outer
// query. That statement must be grouped already, if only by CreateEmptyGroupByClause.
void SQLParseStmt::GetAggregateColumnId(const std::string& name, SQLSetFuncSpec f, int* level, int* position) {
  SQLColumnLookup found;
  if (GetColumnIdFromTableList(name, &found)) {
    if (found.combined) SQLVTSyntaxError("42I20", 0, {"Aggregate function on combined column '", name.c_str(), "'"});
    if (!_grouping)
      SQLVTSyntaxError(
          "42I21", 0,
          {"Aggregate function applied to column '", name.c_str(), "', which is not a column of a grouped table."});
    *level = 0;
    *position = GroupPosition({found.columnId, SQLGroupSpec::SetFunction, f});
    return;
  }
  if (!_parent) SQLVTSyntaxError("42I03", 0, {"Unknown column '", name.c_str(), "'"});
  _parent->GetAggregateColumnId(name, f, level, position);
  *level -= 1;
}

// COUNT(*) names no column to search for, so it belongs to this statement and never goes to the
// parent.
void SQLParseStmt::GetCountStarColumnId(int* position) {
  if (!_grouping) SQLVTSyntaxError("42I21", 0, {"COUNT(*) cannot be applied to a non grouped query'"});
  *position = GroupPosition({0, SQLGroupSpec::CountStar, SQLSetFuncCount});
}
