// SQLRSGroup: GROUP BY with COUNT(*), COUNT, MIN, MAX, SUM and AVG (as SUM
// and COUNT), and SELECT DISTINCT. Groups are folded in an ordered in-memory
// index; when it holds a batch's worth of groups it is written out as one
// sorted run and emptied, and the runs are merged at the end, combining the
// accumulators of equal keys. Groups come out in key order, nulls last.
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/sql_rsops.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

namespace {

[[noreturn]] void sum_overflow() {
  throw SQLException("22003", 215, SQLString("The sum of a group is outside the range of an integer"));
}

// value + acc into acc; integers must stay within 32 bits.
void add_into(SQLValueStore* acc, const SQLValueStore* value) {
  if (acc->GetType() == SQL_INTEGER && value->GetType() == SQL_INTEGER) {
    int64_t s = static_cast<int64_t>(acc->GetInteger()) + value->GetInteger();
    if (s < INT32_MIN || s > INT32_MAX) sum_overflow();
    acc->SetInteger(static_cast<int32_t>(s));
    return;
  }
  SQLValueStore sum;
  sum.Add(value, acc);
  acc->Copy(&sum);
}

int spec_count(const SQLGroupSpecList* specs) { return specs->NrElements(); }

}  // namespace

// The comparison of group keys in the in-memory index: row indices, -1 for
// the probe row (the child's current key).
struct SQLRSGroupIndexLess {
  const std::vector<SQLValueStore*>* rows;
  const SQLValueStore* const* probe;
  int keyCount;
  const SQLSortDir* directions;
  const SQLValueStore* Key(int row, int i) const { return row < 0 ? probe[i] : &(*rows)[static_cast<size_t>(row)][i]; }
  bool operator()(int a, int b) const {
    for (int i = 0; i < keyCount; ++i) {
      int c = SQLKeyCompare(Key(a, i), Key(b, i), directions[i]);
      if (c != 0) return c < 0;
    }
    return false;
  }
};

SQLRSGroup::SQLRSGroup(SQLRowSource* child, intList* groupColumns, SQLGroupSpecList* specs)
    : _child(child), _groupColumns(groupColumns), _specs(specs) {
  BuildDescriptors();
}

SQLRSGroup::~SQLRSGroup() {
  FreePrepared();
  delete _child;
  delete _groupColumns;
  delete _specs;
  delete _sortSpecs;
  delete[] _outDescriptors;
  for (int i = 0; i < _ownCount; ++i) delete _ownDescriptors[i];
  delete[] _ownDescriptors;
}

void SQLRSGroup::BuildDescriptors() {
  for (int i = 0; i < _ownCount; ++i) delete _ownDescriptors[i];
  delete[] _ownDescriptors;
  delete[] _outDescriptors;
  _outCount = spec_count(_specs);
  _outDescriptors = new const SQLColumnDescriptor*[static_cast<size_t>(_outCount > 0 ? _outCount : 1)];
  _ownDescriptors = new SQLColumnDescriptor*[static_cast<size_t>(_outCount > 0 ? _outCount : 1)];
  _ownCount = 0;
  int i = 0;
  for (const auto* e = _specs->Head(); e; e = e->next, ++i) {
    const SQLGroupSpec& s = e->element;
    if (s.kind == SQLGroupSpec::GroupColumn) {
      _outDescriptors[i] = _child->GetColumnDescriptor(s.columnId);
      continue;
    }
    SQLColumnDescriptor* d;
    if (s.kind == SQLGroupSpec::CountStar || s.setFunc == SQLSetFuncCount) {
      d = new SQLColumnDescriptor("", SQL_INTEGER, 0, 1);
    } else if (s.setFunc == SQLSetFuncAvg) {
      d = new SQLColumnDescriptor("", SQL_REAL, 0, 1);
    } else {
      const SQLColumnDescriptor* c = _child->GetColumnDescriptor(s.columnId);
      d = new SQLColumnDescriptor("", c->GetType(), c->GetLength(), c->GetDepth());
    }
    _ownDescriptors[_ownCount++] = d;
    _outDescriptors[i] = d;
  }
}

void SQLRSGroup::FreePrepared() {
  delete _runs;
  _runs = nullptr;
  delete[] _outputs;
  _outputs = nullptr;
  delete[] _accs;
  _accs = nullptr;
  delete[] _keyStores;
  _keyStores = nullptr;
  delete[] _accInputs;
  _accInputs = nullptr;
  delete[] _rowDescriptors;
  _rowDescriptors = nullptr;
  delete[] _directions;
  _directions = nullptr;
  delete[] _current;
  _current = nullptr;
}

void SQLRSGroup::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  _child->GetColumnRefs(level, type, out);
}
void SQLRSGroup::GetVariableStores(int level, pconstSQLValueStoreList* out) { _child->GetVariableStores(level, out); }
Bool SQLRSGroup::RejectsAllOnNullifiedCols(int level, intList* columns) {
  return _child->RejectsAllOnNullifiedCols(level, columns);
}
void SQLRSGroup::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  _child->CRefs2ParameterRefs(level, columns, parameters);
}

SQLRowSource* SQLRSGroup::OptimizeTree(const SQLHints* hints) {
  _child = _child->OptimizeTree(hints);
  Bool pushed = False;
  _child = _child->PushGroup(_groupColumns, _specs, &pushed);
  if (pushed) {
    SQLRowSource* child = _child;
    _child = nullptr;
    _groupColumns = nullptr;
    _specs = nullptr;
    delete this;
    return child;
  }
  BuildDescriptors();
  return this;
}

void SQLRSGroup::OptimizeNode() { _child->OptimizeNode(); }

SQLRowSource* SQLRSGroup::PushFilter(SQLRSSCSearchCond* condition, SQLRSSCSearchCond** rest) {
  std::vector<int> childOf;
  for (const auto* e = _specs->Head(); e; e = e->next)
    childOf.push_back(e->element.kind == SQLGroupSpec::GroupColumn ? e->element.columnId : -1);
  pSQLRSSCSearchCondList conjuncts;
  condition->CollapseAnd(&conjuncts);
  std::vector<SQLRSSCSearchCond*> pushable, staying;
  for (const auto* e = conjuncts.Head(); e; e = e->next) {
    pSQLRSSCColumnRefList refs;
    e->element->GetColumnRefs(0, SQLRSSCLocalColumnRefs, &refs);
    bool ok = true;
    for (const auto* r = refs.Head(); r && ok; r = r->next) {
      int c = r->element->GetColumnId();
      ok = c >= 0 && c < static_cast<int>(childOf.size()) && childOf[static_cast<size_t>(c)] >= 0;
    }
    if (ok) {
      for (const auto* r = refs.Head(); r; r = r->next)
        r->element->SetColumnId(childOf[static_cast<size_t>(r->element->GetColumnId())]);
      pushable.push_back(e->element);
    } else {
      staying.push_back(e->element);
    }
  }
  auto make = [](const std::vector<SQLRSSCSearchCond*>& v) -> SQLRSSCSearchCond* {
    if (v.empty()) return nullptr;
    if (v.size() == 1) return v[0];
    auto* list = new pSQLRSSCSearchCondList;
    for (auto* c : v) list->Append(c);
    return new SQLRSSCAnd(list);
  };
  *rest = make(staying);
  if (SQLRSSCSearchCond* p = make(pushable)) {
    SQLRSSCSearchCond* r = nullptr;
    _child = _child->PushFilter(p, &r);
    if (r) _child = new SQLRSFilter(_child, r);
  }
  return this;
}

SQLRowSource* SQLRSGroup::PullFilter(SQLRSSCSearchCond**) { SQLRSUnexpected(__FILE__, __LINE__, "SQLRSGroup::PullFilter"); }
SQLRowSource* SQLRSGroup::PullNullify(intList**, SQLRSSCSearchCond**) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSGroup::PullNullify");
}
SQLRowSource* SQLRSGroup::PushGroup(intList*, SQLGroupSpecList*, Bool*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSGroup::PushGroup");
}
SQLRowSource* SQLRSGroup::CombineJoin(SQLDatabaseInstance**, int*, Bool*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSGroup::CombineJoin");
}

Bool SQLRSGroup::PushSort(SQLSortSpecList* specs) {
  std::vector<SQLGroupSpec> v;
  for (const auto* e = _specs->Head(); e; e = e->next) v.push_back(e->element);
  for (const auto* e = specs->Head(); e; e = e->next) {
    int p = e->element.position;
    if (p < 0 || p >= static_cast<int>(v.size()) || v[static_cast<size_t>(p)].kind != SQLGroupSpec::GroupColumn)
      return False;
  }
  auto* columns = new intList;
  auto* sorts = new SQLSortSpecList;
  for (const auto* e = specs->Head(); e; e = e->next) {
    int child = v[static_cast<size_t>(e->element.position)].columnId;
    if (SQLRSIndexOf(columns, child) >= 0) continue;
    columns->Append(child);
    sorts->Append(SQLSortSpec{child, e->element.direction});
  }
  for (const auto* e = _groupColumns->Head(); e; e = e->next)
    if (SQLRSIndexOf(columns, e->element) < 0) columns->Append(e->element);
  delete _groupColumns;
  _groupColumns = columns;
  delete _sortSpecs;
  _sortSpecs = sorts;
  delete specs;
  return True;
}

SQLRowSource* SQLRSGroup::PushProject(intList* columns) {
  std::vector<SQLGroupSpec> v;
  for (const auto* e = _specs->Head(); e; e = e->next) {
    if (e->element.kind < 0 || e->element.kind > 2) SQLAbort(__FILE__, __LINE__, "Unexpected type %d", e->element.kind);
    v.push_back(e->element);
  }
  auto* childList = new intList;
  for (const auto* e = columns->Head(); e; e = e->next) {
    const SQLGroupSpec& s = v[static_cast<size_t>(e->element)];
    if (s.kind != SQLGroupSpec::CountStar && SQLRSIndexOf(childList, s.columnId) < 0) childList->Append(s.columnId);
  }
  for (const auto* e = _groupColumns->Head(); e; e = e->next)
    if (SQLRSIndexOf(childList, e->element) < 0) childList->Append(e->element);
  _child = _child->PushProject(childList);
  auto* specs = new SQLGroupSpecList;
  for (const auto* e = columns->Head(); e; e = e->next) {
    SQLGroupSpec s = v[static_cast<size_t>(e->element)];
    if (s.kind != SQLGroupSpec::CountStar) s.columnId = SQLRSIndexOf(childList, s.columnId);
    specs->Append(s);
  }
  for (auto* e = const_cast<intList::Element*>(_groupColumns->Head()); e; e = e->next)
    e->element = SQLRSIndexOf(childList, e->element);
  if (_sortSpecs)
    for (auto* e = const_cast<SQLSortSpecList::Element*>(_sortSpecs->Head()); e; e = e->next)
      e->element.position = SQLRSIndexOf(childList, e->element.position);
  delete childList;
  delete _specs;
  _specs = specs;
  BuildDescriptors();
  return this;
}

Bool SQLRSGroup::RowSetIsPrepared() { return True; }

void SQLRSGroup::DoPrepare(SQLRSPrepareContext* ctx) {
  _child->Prepare(ctx);
  FreePrepared();
  BuildDescriptors();
  _outputs = new SQLValueStore[static_cast<size_t>(_outCount > 0 ? _outCount : 1)];
  std::vector<Accumulator> accs;
  std::vector<const SQLColumnDescriptor*> accDescriptors;
  static const SQLColumnDescriptor integerDescriptor("", SQL_INTEGER, 0, 1);
  for (const auto* e = _specs->Head(); e; e = e->next) {
    const SQLGroupSpec& s = e->element;
    if (s.kind == SQLGroupSpec::GroupColumn) continue;
    if (s.kind == SQLGroupSpec::CountStar) {
      accs.push_back({-1, s.kind, SQLSetFuncCount});
      accDescriptors.push_back(&integerDescriptor);
      continue;
    }
    if (s.kind != SQLGroupSpec::SetFunction) SQLAbort(__FILE__, __LINE__, "Unexpected type %d", s.kind);
    switch (s.setFunc) {
      case SQLSetFuncMin:
      case SQLSetFuncMax:
      case SQLSetFuncSum:
        accs.push_back({s.columnId, s.kind, s.setFunc});
        accDescriptors.push_back(_child->GetColumnDescriptor(s.columnId));
        break;
      case SQLSetFuncAvg:
        accs.push_back({s.columnId, s.kind, SQLSetFuncSum});
        accDescriptors.push_back(_child->GetColumnDescriptor(s.columnId));
        accs.push_back({s.columnId, s.kind, SQLSetFuncCount});
        accDescriptors.push_back(&integerDescriptor);
        break;
      case SQLSetFuncCount:
        accs.push_back({s.columnId, s.kind, SQLSetFuncCount});
        accDescriptors.push_back(&integerDescriptor);
        break;
      default: SQLAbort(__FILE__, __LINE__, "Unexpected type");
    }
  }
  _accCount = static_cast<int>(accs.size());
  _accs = new Accumulator[static_cast<size_t>(_accCount > 0 ? _accCount : 1)];
  _accInputs = new const SQLValueStore*[static_cast<size_t>(_accCount > 0 ? _accCount : 1)];
  for (int i = 0; i < _accCount; ++i) {
    _accs[i] = accs[static_cast<size_t>(i)];
    _accInputs[i] = _accs[i].column >= 0 ? _child->GetValueStoreAddr(_accs[i].column) : nullptr;
  }
  _keyCount = _groupColumns->NrElements();
  _keyStores = new const SQLValueStore*[static_cast<size_t>(_keyCount > 0 ? _keyCount : 1)];
  _directions = new SQLSortDir[static_cast<size_t>(_keyCount > 0 ? _keyCount : 1)];
  int width = _keyCount + _accCount;
  _rowDescriptors = new const SQLColumnDescriptor*[static_cast<size_t>(width > 0 ? width : 1)];
  int i = 0;
  for (const auto* e = _groupColumns->Head(); e; e = e->next, ++i) {
    _keyStores[i] = _child->GetValueStoreAddr(e->element);
    _rowDescriptors[i] = _child->GetColumnDescriptor(e->element);
    _directions[i] = SQLSortAscending;
  }
  if (_sortSpecs) {
    i = 0;
    for (const auto* e = _sortSpecs->Head(); e && i < _keyCount; e = e->next, ++i) _directions[i] = e->element.direction;
  }
  for (int a = 0; a < _accCount; ++a) _rowDescriptors[_keyCount + a] = accDescriptors[static_cast<size_t>(a)];
  _runs = new SQLSortedRuns(width, _rowDescriptors, _keyCount, _directions, SQLSortedRuns::RunRowsFor(-1));
  _current = new SQLValueStore[static_cast<size_t>(width > 0 ? width : 1)];
}

void SQLRSGroup::Fold(SQLValueStore* acc, const Accumulator& a, const SQLValueStore* value) {
  if (a.kind == SQLGroupSpec::CountStar) {
    acc->SetInteger(acc->GetInteger() + 1);
    return;
  }
  if (value->IsNull()) return;
  switch (a.func) {
    case SQLSetFuncCount: acc->SetInteger(acc->GetInteger() + 1); return;
    case SQLSetFuncAvg: SQLAbort(__FILE__, __LINE__, "Unexpected set funcion (AVG) in group buffer");
    default: break;
  }
  if (acc->IsNull() || acc->GetType() == SQL_UNDEFINED) {
    acc->Copy(value);
    return;
  }
  switch (a.func) {
    case SQLSetFuncMin:
      if (acc->Compare(value, acc, SQLCompLT) == TV_TRUE) acc->Copy(value);
      break;
    case SQLSetFuncMax:
      if (acc->Compare(value, acc, SQLCompGT) == TV_TRUE) acc->Copy(value);
      break;
    case SQLSetFuncSum: add_into(acc, value); break;
    default: SQLAbort(__FILE__, __LINE__, "Unexpected type");
  }
}

// Combines the accumulator of the same group from another run.
void SQLRSGroup::Merge(SQLValueStore* acc, const Accumulator& a, const SQLValueStore* other) {
  if (a.kind == SQLGroupSpec::CountStar || a.func == SQLSetFuncCount) {
    int64_t n = static_cast<int64_t>(acc->GetInteger()) + other->GetInteger();
    acc->SetInteger(static_cast<int32_t>(n));
    return;
  }
  if (other->IsNull() || other->GetType() == SQL_UNDEFINED) return;
  if (acc->IsNull() || acc->GetType() == SQL_UNDEFINED) {
    acc->Copy(other);
    return;
  }
  switch (a.func) {
    case SQLSetFuncMin:
      if (acc->Compare(other, acc, SQLCompLT) == TV_TRUE) acc->Copy(other);
      break;
    case SQLSetFuncMax:
      if (acc->Compare(other, acc, SQLCompGT) == TV_TRUE) acc->Copy(other);
      break;
    case SQLSetFuncSum: add_into(acc, other); break;
    default: SQLAbort(__FILE__, __LINE__, "Unexpected type");
  }
}

void SQLRSGroup::Build() {
  int width = _keyCount + _accCount;
  auto init = [&](SQLValueStore* row) {
    for (int a = 0; a < _accCount; ++a) {
      SQLValueStore* acc = &row[_keyCount + a];
      if (_accs[a].kind == SQLGroupSpec::CountStar || _accs[a].func == SQLSetFuncCount) {
        acc->SetInteger(0);
      } else {
        // Null of the accumulator's own type, so that a spilled row keeps it.
        if (acc->GetType() == SQL_UNDEFINED || acc->GetType() == SQL_ARRAY) {
          const SQLColumnDescriptor* d = _rowDescriptors[_keyCount + a];
          if (d->GetType() == SQL_STRING) acc->SetString("", 0);
          else if (d->GetType() == SQL_REAL) acc->SetReal(0);
          else acc->SetInteger(0);
        }
        acc->SetNull();
      }
    }
  };
  std::vector<SQLValueStore*> rows;
  auto newRow = [&]() {
    auto* row = new SQLValueStore[static_cast<size_t>(width > 0 ? width : 1)];
    rows.push_back(row);
    return row;
  };
  try {
    if (_keyCount == 0) {
      SQLValueStore* row = newRow();
      init(row);
      while (_child->Fetch())
        for (int a = 0; a < _accCount; ++a) Fold(&row[a], _accs[a], _accInputs[a]);
      std::vector<const SQLValueStore*> ptrs(static_cast<size_t>(width > 0 ? width : 1));
      for (int j = 0; j < width; ++j) ptrs[static_cast<size_t>(j)] = &row[j];
      _runs->Add(ptrs.data());
    } else {
      SQLRSGroupIndexLess less{&rows, _keyStores, _keyCount, _directions};
      std::set<int, SQLRSGroupIndexLess> index(less);
      int limit = _runs->RunRows();
      bool flushed = false;
      auto flush = [&]() {
        flushed = true;
        std::vector<const SQLValueStore*> run;
        for (int r : index) run.push_back(rows[static_cast<size_t>(r)]);
        _runs->AddOrderedRun(run);
        index.clear();
        for (auto* row : rows) delete[] row;
        rows.clear();
      };
      while (_child->Fetch()) {
        auto it = index.find(-1);
        SQLValueStore* row;
        if (it != index.end()) {
          row = rows[static_cast<size_t>(*it)];
        } else {
          if (static_cast<int>(index.size()) >= limit) flush();
          row = newRow();
          for (int k = 0; k < _keyCount; ++k) row[k].Copy(_keyStores[k]);
          init(row);
          index.insert(static_cast<int>(rows.size()) - 1);
        }
        for (int a = 0; a < _accCount; ++a) Fold(&row[_keyCount + a], _accs[a], _accInputs[a]);
      }
      if (flushed) {
        if (!index.empty()) flush();
      } else {
        // Everything fitted in memory: the groups go to the runs' batch,
        // already in order, and never to a file.
        std::vector<const SQLValueStore*> ptrs(static_cast<size_t>(width > 0 ? width : 1));
        for (int r : index) {
          for (int j = 0; j < width; ++j) ptrs[static_cast<size_t>(j)] = &rows[static_cast<size_t>(r)][j];
          _runs->Add(ptrs.data());
        }
      }
    }
  } catch (...) {
    for (auto* row : rows) delete[] row;
    throw;
  }
  for (auto* row : rows) delete[] row;
  _runs->Finish();
  _pending = _runs->Next();
}

void SQLRSGroup::Deliver(const SQLValueStore* row) {
  int k = 0;
  for (const auto* e = _groupColumns->Head(); e; e = e->next, ++k) {
    int o = 0;
    for (const auto* s = _specs->Head(); s; s = s->next, ++o)
      if (s->element.kind == SQLGroupSpec::GroupColumn && s->element.columnId == e->element) _outputs[o].Copy(&row[k]);
  }
  int a = 0, o = 0;
  for (const auto* s = _specs->Head(); s; s = s->next, ++o) {
    const SQLGroupSpec& spec = s->element;
    if (spec.kind == SQLGroupSpec::GroupColumn) continue;
    const SQLValueStore* acc = &row[_keyCount + a];
    if (spec.kind == SQLGroupSpec::SetFunction && spec.setFunc == SQLSetFuncAvg) {
      const SQLValueStore* count = &row[_keyCount + a + 1];
      if (count->GetInteger() == 0 || acc->IsNull()) _outputs[o].SetNull();
      else {
        double sum = acc->GetType() == SQL_REAL ? acc->GetReal() : static_cast<double>(acc->GetInteger());
        _outputs[o].SetReal(sum / count->GetInteger());
      }
      a += 2;
    } else {
      _outputs[o].Copy(acc);
      ++a;
    }
  }
}

int SQLRSGroup::DoFetch() {
  if (_build) {
    _runs->Empty();
    Build();
    _build = False;
  }
  if (!_pending) return 0;
  int width = _keyCount + _accCount;
  for (int j = 0; j < width; ++j) _current[j].Copy(&_pending[j]);
  // Equal keys from other runs are the same group.
  for (;;) {
    _pending = _runs->Next();
    if (!_pending || _keyCount == 0 || _runs->Compare(_pending, _current) != 0) break;
    for (int a = 0; a < _accCount; ++a) Merge(&_current[_keyCount + a], _accs[a], &_pending[_keyCount + a]);
  }
  Deliver(_current);
  return 1;
}

int SQLRSGroup::DoGetNumCols() { return _outCount; }
const SQLColumnDescriptor* SQLRSGroup::DoGetColumnDescriptor(int column) { return _outDescriptors[column]; }
const SQLValueStore* SQLRSGroup::DoGetValueStoreAddr(int column) { return &_outputs[column]; }
void SQLRSGroup::DoSetMaxRows(int) {}

void SQLRSGroup::DoExec() {
  _build = True;
  _pending = nullptr;
  _child->Exec();
}

void SQLRSGroup::DoBreak() {
  if (_runs) _runs->Empty();
  _pending = nullptr;
  _child->Break();
}

void SQLRSGroup::DoLog() {
  SQLLogger& log = SQLLogger::Instance();
  log << "SQLRSGroup(" << endl << incind << "Group Column Ids:" << endl << incind;
  for (const auto* e = _groupColumns->Head(); e; e = e->next) log << static_cast<int32_t>(e->element) << endl;
  if (_sortSpecs) {
    log << decind << "Sort Column Ids:" << endl << incind;
    for (const auto* e = _sortSpecs->Head(); e; e = e->next)
      log << "SortSpec(" << static_cast<int32_t>(e->element.position) << ","
          << (e->element.direction == SQLSortDescending ? "DESCENDING" : "ASCENDING") << ")" << endl;
  }
  log << decind << "Group Specifications:" << endl << incind;
  static const char* const names[] = {"MIN(", "MAX(", "SUM(", "AVG(", "COUNT("};
  for (const auto* e = _specs->Head(); e; e = e->next) {
    const SQLGroupSpec& s = e->element;
    log << "GroupSpec(";
    if (s.kind == SQLGroupSpec::GroupColumn) log << static_cast<int32_t>(s.columnId);
    else if (s.kind == SQLGroupSpec::SetFunction)
      log << (s.setFunc >= 0 && s.setFunc <= 4 ? names[s.setFunc] : "?(") << static_cast<int32_t>(s.columnId) << ")";
    else log << "COUNT(*)";
    log << ")" << endl;
  }
  log << decind << "Child: ";
  _child->Log();
  log << decind << ")" << endl;
}

void SQLRSGroup::DoAcceptVisit(SQLVisitor& visitor) {
  _child->AcceptVisit(visitor);
  visitor.VisitSQLRSGroup(this);
}
