// SQLParseStmt: building the virtual tree from what the query collected.
#include <cstring>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Parser/sql_parsestmt.h"

namespace {

// Turns the clauses a SQLParseStmt has collected into a tree of SQLVT nodes, growing _root from
// the bottom up. BuildVTJoin joins the tables and renumbers their columns, BuildVTWhere puts
// filters above that, BuildVTGroupHavingAndProject adds grouping and projection, and BuildVTSort
// and BuildVTPrepare wrap the result. The order matters: a step wraps the _root left by the one
// before and relies on column ids, the project list or _retryFilter set earlier. BuildVTDelete and
// BuildVTUpdate instead make the root directly from the first table.
std::string Concat(const char* table, const char* column) { return std::string(table) + "." + column; }

// Compares a level 0 column with a parameter. The parameter goes in as a raw pointer, so its owner
// must keep it alive as long as the condition.
SQLVTSCCondPtr KeyComparison(int columnId, SQLRSSCCompOperator op, SQLParameter* parameter) {
  return std::make_unique<SQLVTSCComparison>(
      std::make_unique<SQLVTSCGenericRowValueConstr>(std::make_unique<SQLVTSCColumnRef>(0, columnId)), op,
      std::make_unique<SQLVTSCGenericRowValueConstr>(std::make_unique<SQLVTSCParameterRef>(parameter)));
}

}  // namespace

// Derives tables from the qualifiers in the select list. Items without a usable qualifier are
// passed over, and unknown tables are left for BuildVTProjectList to report.
void SQLParseStmt::AddTablesFromSelectClause() {
  for (size_t i = 0; i < _selectItems.size(); ++i) {
    SQLSelectItem item = _selectItems[i];
    std::string table;
    switch (item.kind) {
      case SQLSelectItem::AllColumns: continue;
      case SQLSelectItem::AllTableColumns: table = item.name; break;
      case SQLSelectItem::Column:
      case SQLSelectItem::SetFunction:
      case SQLSelectItem::Compnr:
        // Only a dot at index 8 marks a qualifier: ABCDEFGH.COL gives table ABCDEFGH, while
        // ABC.COL leaves the table empty and is skipped below.
        if (item.name.size() > 8 && item.name[8] == '.') table = item.name.substr(0, 8);
        break;
      default: SQLAbort(__FILE__, __LINE__, "Unexpected select item type: %d", item.kind);
    }
    if (table.empty()) continue;
    try {
      AddTable(table, nullptr, False, False, item.position);
    } catch (const SQLExSyntaxError& e) {
      // 42I04 is an unknown table and 42I01 a duplicate, which is normal when two items name the
      // same table. Other states go on to the caller.
      if (std::strcmp(e.GetSQLState(), "42I04") != 0 && std::strcmp(e.GetSQLState(), "42I01") != 0) throw;
    }
  }
}

// Chains the tables into a left-deep join tree. A REFERS TO predicate taken out of _where becomes
// the outer join condition of the table it points to; tables without one are cross joined. The
// join order can differ from the FROM order, so column ids in conditions, reference keys and table
// references are shifted to match the tree.
void SQLParseStmt::BuildVTJoin() {
  if ((sqlPrepareMode & SQLPrepareTablesFromSelect) && _tables.empty())
    SQLVTSyntaxError("42I60", 0, {"FROM clause is missing"});
  SQLVTSCReferenceList refs;
  // Pruning can leave no condition at all, hence the second test of _where. Compnr specifications
  // of subqueries are gathered in the list of the top statement.
  if (_where) _where = SQLVTSCSearchCond::PruneCompnrSpec(std::move(_where), &Top()->_compnrSpecs);
  if (_where) _where = SQLVTSCSearchCond::PruneReferences(std::move(_where), &refs);

  size_t n = _tables.size();
  std::vector<std::unique_ptr<SQLVTSCReference>> slots(n);
  Graph graph(static_cast<int>(n));
  // Table ids are not indexes into _tables, so they are searched for. The result -1 means that the
  // id belongs to no table of this statement.
  auto slotOf = [&](int tableId) -> int {
    for (size_t i = 0; i < n; ++i)
      if (_tables[i]->GetLeaf()->GetId() == tableId) return static_cast<int>(i);
    return -1;
  };
  for (auto& ref : refs) {
    int to = slotOf(ref->GetToTableId());
    if (to < 0) continue;
    auto& slot = slots[static_cast<size_t>(to)];
    // A table may be referred to from one source table only. Further predicates with the same
    // source are combined with AND and keep the position of the first.
    if (slot) {
      if (slot->GetFromTableId() != ref->GetFromTableId())
        SQLVTSyntaxError(
            "42I18", ref->GetPosition(),
            {"Table '", _tables[static_cast<size_t>(to)]->GetLabel(), "' is referred to by different tables"});
      int position = slot->GetPosition();
      auto merged = std::make_unique<SQLVTSCReference>(
          ref->GetFromTableId(), ref->GetToTableId(),
          std::make_unique<SQLVTSCAnd>(slot->ExtractJoinCond(), ref->ExtractJoinCond()), SQLUnrefClear);
      merged->SetPosition(position);
      slot = std::move(merged);
    } else {
      slot = std::move(ref);
    }
    // A from id of -1 means there is no source table and so no demand on the order. Otherwise the
    // edge puts the source before the target, because the outer join condition needs the source
    // columns in the tree already.
    if (slot->GetFromTableId() != -1) {
      int from = slotOf(slot->GetFromTableId());
      if (from >= 0) graph.AddEdge(from, to);
    }
  }
  std::vector<int> order;
  try {
    order = graph.TopSort();
  } catch (const GraphExCycle&) {
    SQLVTSyntaxError("42I17", 0, {"Cycle in REFERS TO predicates"});
  }

  SQLColumnIdMappingList mappings;
  SQLVTNodePtr tree;
  int running = 0;
  for (int s : order) {
    SQLTableReference* t = _tables[static_cast<size_t>(s)].get();
    int first = t->GetFirstColumnId();
    int cols = t->GetLeaf()->GetNumCols();
    // running is where this table's columns start in the tree. Say A has ids 0-2, B has ids 3-4
    // and the order is B, A: B moves by 0 - 3 = -3 to 0-1, and A by 2 - 0 = 2 to 2-4. Tables that
    // stay in place or have no columns need no entry.
    if (first != running && cols > 0) mappings.Append({first, first + cols - 1, running - first});
    auto& slot = slots[static_cast<size_t>(s)];
    SQLVTNodePtr leaf = t->TakeLeaf();
    if (slot && slot->GetFromTableId() == -1) {
      SQLVTSCCondPtr join = slot->ExtractJoinCond();
      // This join is made over the single leaf before it is cross joined, so its condition must
      // count columns from 0 and not from the table's place in the whole tree.
      SQLColumnIdMappingList alone;
      if (cols > 0) alone.Append({first, first + cols - 1, -first});
      join->MapColumnIds(0, &alone);
      SQLVTNodePtr node = std::make_unique<SQLVTConstLeftOuterJoin>(std::move(leaf), std::move(join));
      tree = tree ? std::make_unique<SQLVTCrossJoin>(std::move(tree), std::move(node)) : std::move(node);
    } else if (!tree) {
      tree = std::move(leaf);
    } else if (slot) {
      SQLVTSCCondPtr join = slot->ExtractJoinCond();
      // The mappings already cover this table and those joined before it, which thanks to the sort
      // include a source table of this statement.
      join->MapColumnIds(0, &mappings);
      tree = std::make_unique<SQLVTLeftOuterJoin>(std::move(tree), std::move(leaf), std::move(join));
    } else {
      tree = std::make_unique<SQLVTCrossJoin>(std::move(tree), std::move(leaf));
    }
    if (t->GetRefKey()) t->GetRefKey()->MapColumnIds(&mappings);
    // From here on, name lookups yield positions in the joined tree. The old start had to stay in
    // first until the mapping entry was made.
    t->SetFirstColumnId(running);
    running += cols;
  }
  // WHERE can mention any of the tables, so it is mapped only once the list is complete.
  if (_where) _where->MapColumnIds(0, &mappings);
  _root = std::move(tree);
}

// Puts WHERE above the joins. The outermost statement also gets a retry filter without a
// condition, which BuildVTSort can fill once the sort keys are known. _retryFilter is a plain
// pointer to a node that the tree owns.
void SQLParseStmt::BuildVTWhere() {
  if (_where) _root = std::make_unique<SQLVTFilter>(std::move(_root), std::move(_where));
  if (!_parent) {
    auto retry = std::make_unique<SQLVTRetryFilter>(std::move(_root));
    _retryFilter = retry.get();
    _root = std::move(retry);
  }
}

// Subqueries keep no result columns, though their _projectList is still filled.
void SQLParseStmt::AddResultColumn(std::unique_ptr<SQLResultColumn> column) {
  if (!_parent) _resultColumns.push_back(std::move(column));
}

// Expands a table to all its columns, starting at output position *p and moving it past them. The
// entry in _selectStarTables lets BuildVTProjectList see that the table has been expanded.
void SQLParseStmt::BuildTableProjectList(SQLTableReference* t, int* p) {
  const char* name = t->GetLeaf()->GetName();
  _selectStarTables.push_back({t->GetLeaf()->GetId(), name, t->IsSelectedForUpdate()});
  const SQLSchema* schema = t->GetLeaf()->GetSchema();
  for (int i = 0; i < schema->GetNumCols(); ++i) {
    int id = t->GetFirstColumnId() + i;
    const char* column = schema->GetColumnDescriptor(i)->GetName();
    // A star in a grouped query is legal only if each column is a grouping column. The id is then
    // replaced by the column's position in the group output.
    if (_grouping) {
      bool grouped = false;
      for (int g : *_grouping) grouped = grouped || g == id;
      if (!grouped) SQLVTSyntaxError("42I19", 0, {"Column '", column, "' is not a grouping column"});
      id = GroupPosition({id, SQLGroupSpec::GroupColumn, SQLSetFuncMin});
    }
    _projectList.push_back(id);
    AddResultColumn(std::make_unique<SQLResultColumn>(*p + i, Concat(name, column).c_str(), False, t->GetUnrefMode(),
                                                      t->GetRefKey()));
    SQLWhereUsedColumn(name, column);
  }
  *p += schema->GetNumCols();
  // The _compnr column is tied to the leaf and takes no slot in _projectList, so *p does not count
  // it.
  if (!_parent) {
    AddResultColumn(std::make_unique<SQLResultColumn>(t->GetLeaf(), Concat(name, "_compnr").c_str(), False,
                                                      SQLUnrefClear, nullptr));
    SQLWhereUsedColumn(name, "_compnr");
  }
}

// Resolves the select items in order into _projectList and, for the outermost statement,
// _resultColumns. There p stays equal to the size of _projectList, so it is the output position of
// the next column.
void SQLParseStmt::BuildVTProjectList() {
  int p = 0;
  auto isStar = [&](const SQLTableReference* t) {
    for (const SQLSelectStarTable& s : _selectStarTables)
      if (s.tableId == t->GetLeaf()->GetId()) return true;
    return false;
  };
  for (const SQLSelectItem& item : _selectItems) {
    const char* host = item.hasHostVariable ? item.hostVariable.c_str() : nullptr;
    switch (item.kind) {
      case SQLSelectItem::AllColumns:
        for (const auto& t : _tables)
          if (!t->IsHidden()) BuildTableProjectList(t.get(), &p);
        break;
      case SQLSelectItem::AllTableColumns: {
        SQLTableReference* t = GetTableReference(item.name);
        if (!t)
          SQLVTSyntaxError("42I07", item.position,
                           {"Table '", item.name.c_str(), "' does not appear in the FROM clause"});
        BuildTableProjectList(t, &p);
        break;
      }
      case SQLSelectItem::Column: {
        SQLColumnLookup found;
        // A column found in an outer query has a negative level and is refused here.
        if (!GetColumnId(item.name, &found) || found.level != 0)
          SQLVTSyntaxError("42I03", item.position, {"Unknown column '", item.name.c_str(), "'"});
        SQLTableReference* t = found.table;
        const SQLSchema* schema = t->GetLeaf()->GetSchema();
        if (found.combined) {
          // One host variable can receive only one value, so it cannot be bound to a combined
          // column with several members.
          if (host && found.members.size() > 1)
            SQLVTSyntaxError("42I52", item.position,
                             {"Result parameter defined on multi part combined column '", item.name.c_str(), "'"});
          const intList* ids = nullptr;
          size_t d = item.name.find('.');
          // found.members holds ids or group positions, not names. The schema's list has the same
          // members in the same order, so e advances with the loop to supply the names.
          ids = schema->GetPseudoColByName(d == std::string::npos ? item.name.c_str() : item.name.c_str() + d + 1);
          auto* e = ids ? ids->Head() : nullptr;
          for (int m : found.members) {
            _projectList.push_back(m);
            std::string name =
                host ? host
                     : Concat(t->GetLeaf()->GetName(), e ? schema->GetColumnDescriptor(e->element)->GetName() : "");
            AddResultColumn(std::make_unique<SQLResultColumn>(p, name.c_str(), host ? True : False, t->GetUnrefMode(),
                                                              t->GetRefKey()));
            if (!_parent) ++p;
            if (e) e = e->next;
          }
        } else {
          _projectList.push_back(found.columnId);
          std::string name =
              host ? host : Concat(t->GetLeaf()->GetName(), SQLStripTableName(item.name, t->GetLabel()).c_str());
          AddResultColumn(std::make_unique<SQLResultColumn>(p, name.c_str(), host ? True : False, t->GetUnrefMode(),
                                                            t->GetRefKey()));
          if (!_parent) ++p;
        }
        // A table selected for update is also projected in full, but not again for its later
        // columns. If it has columns X, Y and Z, selecting X and Y gives X at 0, the whole table
        // at 1-3 and Y at 4.
        if (t->IsSelectedForUpdate() && !isStar(t)) BuildTableProjectList(t, &p);
        break;
      }
      case SQLSelectItem::SetFunction: {
        int level = 0, position = 0;
        if (item.name.empty()) {
          // An empty name stands for COUNT(*). Remembering its output position keeps
          // BuildVTGroupHavingAndProject from adding a hidden count.
          GetCountStarColumnId(&position);
          _countStarColumnId = p;
        } else {
          GetAggregateColumnId(item.name, item.setFunc, &level, &position);
          if (level != 0) SQLVTSyntaxError("42I03", item.position, {"Unknown column '", item.name.c_str(), "'"});
        }
        _projectList.push_back(position);
        AddResultColumn(std::make_unique<SQLResultColumn>(p, host, host ? True : False, SQLUnrefClear, nullptr));
        if (!_parent) ++p;
        break;
      }
      case SQLSelectItem::Compnr: {
        SQLTableReference* t;
        size_t d = item.name.find('.');
        if (d != std::string::npos) {
          std::string label = item.name.substr(0, d);
          t = GetTableReference(label);
          if (!t)
            SQLVTSyntaxError("42I07", item.position,
                             {"Table '", label.c_str(), "' does not appear in the FROM clause"});
        } else {
          // Without a qualifier the table is clear only if the statement has exactly one.
          t = GetTableReference();
          if (!t) SQLVTSyntaxError("42I02", item.position, {"Ambiguous column reference '_compnr'"});
        }
        std::string name = host ? host : Concat(t->GetLeaf()->GetName(), "_compnr");
        AddResultColumn(
            std::make_unique<SQLResultColumn>(t->GetLeaf(), name.c_str(), host ? True : False, SQLUnrefClear, nullptr));
        SQLWhereUsedColumn(t->GetLeaf()->GetName(), "_compnr");
        break;
      }
      default: SQLAbort(__FILE__, __LINE__, "Unexpected select item type: %d", item.kind);
    }
  }
  for (auto& c : _resultColumns) c->Prepare();
}

// Adds grouping, HAVING and projection. The project list comes first because resolving its items
// can add entries to _groupSpecs, which the group node is given afterwards.
void SQLParseStmt::BuildVTGroupHavingAndProject() {
  // An aggregate without GROUP BY makes the whole input one group. This must happen before the
  // project list is built, since aggregate lookups fail on an ungrouped statement.
  if (!_grouping)
    for (const SQLSelectItem& item : _selectItems)
      if (item.kind == SQLSelectItem::SetFunction) CreateEmptyGroupByClause();
  if (_grouping) {
    for (const auto& t : _tables)
      if (t->IsSelectedForUpdate())
        SQLVTSyntaxError("42I57", 0, {"Table '", t->GetLabel(), "' selected for update in grouped query"});
    if (!_refKeys.empty()) SQLVTSyntaxError("42I59", 0, {"CLEARUNREF used in grouped query"});
    if (!_parent && _grouping->empty())
      for (const SQLSelectItem& item : _selectItems)
        if (item.kind == SQLSelectItem::SetFunction && item.setFunc != SQLSetFuncCount) _hiddenCount = True;
  }
  BuildVTProjectList();
  // Selecting only _compnr leaves the list empty, so column 0 is projected to give the node at
  // least one column.
  if (_projectList.empty()) _projectList.push_back(0);
  // No COUNT(*) was selected, so one is appended without a result column. For a lone MIN(A), MIN
  // has group position 0 and the count 1, which gives _projectList {0, 1} and _countStarColumnId
  // 1.
  if (_hiddenCount && _countStarColumnId == -1) {
    int position = 0;
    GetCountStarColumnId(&position);
    _projectList.push_back(position);
    _countStarColumnId = static_cast<int>(_projectList.size()) - 1;
  }
  for (auto& key : _refKeys) {
    intList ids;
    for (int id : _projectList) ids.Append(id);
    key->AddColumnIds(&ids);
    _projectList.clear();
    for (auto* e = ids.Head(); e; e = e->next) _projectList.push_back(e->element);
  }
  if (_grouping) {
    _root = std::make_unique<SQLVTGroup>(std::move(_root), *_grouping, _groupSpecs);
    // HAVING refers to group positions, so its filter belongs above the group node and below the
    // projection, which can reorder or drop them.
    if (_having) _root = std::make_unique<SQLVTFilter>(std::move(_root), std::move(_having));
  }
  _root = std::make_unique<SQLVTProject>(std::move(_root), _projectList);
}

// Builds the condition for continuing at a saved sort position, comparing keys k and up in
// lexicographic order. For A ascending and B descending under SQLRetryWith it gives A > a OR (A =
// a AND B < b); with other retry types the last comparison is B <= b. k must be a valid index, and
// the parameters must exist already.
SQLVTSCCondPtr SQLParseStmt::RetryCondition(size_t k) {
  SQLRetrySpec& spec = _retrySpecs[k];
  bool asc = spec.direction == SQLSortAscending;
  SQLParameter* p = spec.parameter.get();
  if (k + 1 == _retrySpecs.size()) {
    SQLRSSCCompOperator op = _retryType == SQLRetryWith
                                 ? (asc ? SQLRSSC_GREATER_THAN : SQLRSSC_LESS_THAN)
                                 : (asc ? SQLRSSC_GREATER_THAN_OR_EQUAL : SQLRSSC_LESS_THAN_OR_EQUAL);
    return KeyComparison(spec.columnId, op, p);
  }
  auto strict = KeyComparison(spec.columnId, asc ? SQLRSSC_GREATER_THAN : SQLRSSC_LESS_THAN, p);
  auto equal = KeyComparison(spec.columnId, SQLRSSC_EQUAL, p);
  auto rest = std::make_unique<SQLVTSCAnd>(std::move(equal), RetryCondition(k + 1));
  return std::make_unique<SQLVTSCOr>(std::move(strict), std::move(rest));
}

// Sorts the projected rows by output position. The retry filter sits below the projection, so its
// condition uses the ids in _retrySpecs instead.
void SQLParseStmt::BuildVTSort() {
  if (_sortSpecs.empty()) return;
  _root = std::make_unique<SQLVTSort>(std::move(_root), std::move(_sortSpecs));
  _sortSpecs.clear();
  if (_retryType == SQLRetryNone || !_retryFilter) return;
  // All parameters are created before RetryCondition runs, because it recurses through the specs
  // and stores their raw pointers.
  for (SQLRetrySpec& spec : _retrySpecs) {
    spec.parameter = std::make_unique<SQLParameter>();
    spec.store = std::make_unique<SQLValueStore>();
  }
  _retryFilter->SetFilter(RetryCondition(0));
}

void SQLParseStmt::BuildVTPrepare() { _root = std::make_unique<SQLVTPrepare>(std::move(_root)); }

namespace {

// Moves compnr specifications from the condition to the caller's list and raises the given error
// at the first REFERS TO predicate. *where may end up null.
void TakeOutReferences(SQLVTSCCondPtr* where, SQLVTSCCompnrSpecList* compnrs, const char* state, const char* message) {
  if (*where) *where = SQLVTSCSearchCond::PruneCompnrSpec(std::move(*where), compnrs);
  SQLVTSCReferenceList refs;
  if (*where) *where = SQLVTSCSearchCond::PruneReferences(std::move(*where), &refs);
  if (!refs.empty()) SQLVTSyntaxError(state, refs.front()->GetPosition(), {message});
}

}  // namespace

// Needs a table in _tables already. No join is built, so the condition keeps the ids given by
// AddTable, which start at 0 for the first table.
void SQLParseStmt::BuildVTDelete() {
  TakeOutReferences(&_where, &_compnrSpecs, "42I61", "REFERS TO predicate in WHERE clause of DELETE statement");
  SQLTableReference* t = _tables.front().get();
  _root = std::make_unique<SQLVTDelete>(t->TakeLeaf(), GetOrCreateDefaultCompnrParameter(), std::move(_where));
}

// Works like BuildVTDelete, with the SET clauses handed on to the node.
void SQLParseStmt::BuildVTUpdate(SQLVTSetClauseList clauses) {
  TakeOutReferences(&_where, &_compnrSpecs, "42I62", "REFERS TO predicate in WHERE clause of UPDATE statement");
  SQLTableReference* t = _tables.front().get();
  _root = std::make_unique<SQLVTUpdate>(t->TakeLeaf(), GetOrCreateDefaultCompnrParameter(), std::move(_where),
                                        std::move(clauses));
}
