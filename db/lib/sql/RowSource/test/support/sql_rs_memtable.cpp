// Test leaves of the executor (see sql_rs_memtable.h).
#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

namespace sqlrs_test {

namespace {

// Sets a flag when the visited tree holds a LIKE. The flag is not cleared by the class, so
// DoPushFilter makes a new finder for each conjunct; a shared one would refuse everything after
// the first LIKE.
class LikeFinder : public SQLVisitor {
 public:
  void VisitSQLRSSCLike(SQLRSSCLike*) override { found = true; }
  bool found = false;
};

// Writes one test value into a store, recursing once per array element. An array needs no full
// element list: with depth 3 and two elements given, the third is written as null.
void set_value(SQLValueStore* store, const Column& c, const Value& v) {
  if (c.depth >= 2) {
    store->SetDimension(c.depth);
    for (int i = 0; i < c.depth; ++i) {
      const Value& e = i < static_cast<int>(v.elements.size()) ? v.elements[static_cast<size_t>(i)] : Value();
      // Depth 1 makes the element a scalar, which ends the recursion.
      Column scalar{c.name, c.type, c.length, 1};
      set_value(store->GetElement(i), scalar, e);
    }
    return;
  }
  switch (c.type) {
    case SQL_INTEGER: store->SetInteger(static_cast<int32_t>(v.i)); break;
    case SQL_DATE: store->SetDate(static_cast<int32_t>(v.i)); break;
    case SQL_REAL: store->SetReal(v.r); break;
    case SQL_STRING: store->SetString(v.s.data(), static_cast<uint32_t>(v.s.size())); break;
    default: store->SetInteger(static_cast<int32_t>(v.i)); break;
  }
  // A null value has first gone through the typed setter with whatever i, r or s it holds, by
  // default 0 or empty text; the null mark has to come after that.
  if (v.null) store->SetNull();
}

}  // namespace

// The loop reads the member columns, since the parameter c has been moved from. Descriptors are
// built here only, one per column in the same order, so a column added to the table later would
// have none.
Table::Table(std::string n, std::vector<Column> c) : name(std::move(n)), columns(std::move(c)) {
  for (const Column& col : columns)
    descriptors.push_back(std::make_unique<SQLColumnDescriptor>(col.name.c_str(), col.type, col.length, col.depth));
}

// Fills only i, which suits integer and date columns. A real column is read from r, so Int(5)
// placed there would be served as 0; use Real for those.
Value Int(int64_t v) {
  Value x;
  x.null = false;
  x.i = v;
  return x;
}
Value Real(double v) {
  Value x;
  x.null = false;
  x.r = v;
  return x;
}
Value Str(const std::string& v) {
  Value x;
  x.null = false;
  x.s = v;
  return x;
}
Value Null() { return Value(); }

// ---- MemFetch --------------------------------------------------------------------

MemFetch::MemFetch(std::shared_ptr<Table> table, DriverMode mode)
    : _table(std::move(table)), _name(_table->name), _mode(mode) {
  // The map starts as the identity, for example 0,1,2 for three columns, and is narrowed by
  // DoPushProject.
  for (int i = 0; i < static_cast<int>(_table->columns.size()); ++i) _map.push_back(i);
}

// A merged fetch leaves _table null, so the other methods test _joined before they touch the table
// or _stores.
MemFetch::MemFetch(SQLRSPtr joined, std::string name, int tables, DriverMode mode)
    : _joined(std::move(joined)), _name(std::move(name)), _tables(tables), _mode(mode) {
  for (int i = 0; i < _joined->GetNumCols(); ++i) _map.push_back(i);
}

MemFetch::~MemFetch() = default;

// Counts the columns before projection, the numbering that _condition uses; DoGetNumCols gives the
// count after it.
int MemFetch::SourceCols() { return _joined ? _joined->GetNumCols() : static_cast<int>(_table->columns.size()); }

void MemFetch::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  if (_joined) _joined->GetColumnRefs(level, type, out);
  // The absorbed condition counts only for references out of this leaf.
  if (_condition && type == SQLRSSCOuterColumnRefs) _condition->GetColumnRefs(level, type, out);
}

void MemFetch::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  if (_joined) _joined->GetVariableStores(level, out);
  if (_condition) _condition->GetVariableStores(level, out);
}

Bool MemFetch::RejectsAllOnNullifiedCols(int, intList*) { return False; }

// Level 0 is left alone: those references of the absorbed condition name this leaf's own columns,
// and DoPrepare binds them to its row.
void MemFetch::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  if (level > 0 && _condition) _condition->CRefs2ParameterRefs(level, columns, parameters);
}

void MemFetch::OptimizeNode() {
  // Optimize takes ownership of the condition and returns the one to keep, so the result must be
  // stored back.
  if (_condition) _condition = SQLRSSCSearchCond::Optimize(std::move(_condition));
}

// Outside driver mode the whole condition goes back through rest. In driver mode it is split into
// conjuncts; each is either absorbed into _condition or, if it holds a LIKE and refuseLike is set,
// returned in rest for the caller to evaluate.
SQLRSPtr MemFetch::DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) {
  if (!_mode.driver) {
    *rest = std::move(condition);
    return self;
  }
  SQLRSSCCondList refused;
  for (SQLRSSCCondPtr& c : SQLRSSCConjuncts(std::move(condition))) {
    LikeFinder finder;
    c->AcceptVisit(finder);
    if (_mode.refuseLike && finder.found) {
      refused.push_back(std::move(c));
      continue;
    }
    // The condition arrives in output numbering and is kept in source numbering. With _map {2,0},
    // a reference to column 1 becomes source column 0. Translating now keeps it valid when a later
    // projection changes _map.
    for (SQLRSSCColumnRef* r : SQLRSSCLocalRefs(c.get())) r->SetColumnId(_map[static_cast<size_t>(r->GetColumnId())]);
    // Filters from several pushes accumulate under one AND; an earlier one is not replaced.
    _condition = SQLRSSCAndOf(std::move(_condition), std::move(c));
  }
  *rest = SQLRSSCMakeAnd(std::move(refused));
  return self;
}

// Nothing is given back: the output is cleared, and a condition absorbed earlier stays in the leaf
// and is still applied by DoFetch.
SQLRSPtr MemFetch::DoPullFilter(SQLRSPtr self, SQLRSSCCondPtr* condition) {
  condition->reset();
  return self;
}

SQLRSPtr MemFetch::DoPullNullify(SQLRSPtr self, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) {
  columns->reset();
  condition->reset();
  return self;
}

SQLRSPtr MemFetch::DoPushGroup(SQLRSPtr self, intList*, SQLGroupSpecList*, Bool* pushed) {
  *pushed = False;
  return self;
}

// Composes the new projection with the one in force, in either mode. With _map {2,0,1} and columns
// (1,2) the result is {0,1}. The new map is built apart because each step still reads the old one.
SQLRSPtr MemFetch::DoPushProject(SQLRSPtr self, intList* columns) {
  std::vector<int> map;
  for (const auto* e = columns->Head(); e; e = e->next) map.push_back(_map[static_cast<size_t>(e->element)]);
  _map = map;
  return self;
}

SQLRSPtr MemFetch::DoCombineJoin(SQLRSPtr self, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                                 Bool* combined) {
  if (!_mode.driver) {
    *combined = False;
    instance->reset();
    return self;
  }
  // The instance is named after the leftmost table of the label. "((a x b) <x c)" is cut at the
  // first blank, x, < or >, leaving "((a", and removing the brackets gives "a".
  std::string first = _name.substr(0, _name.find_first_of(" x<>"));
  first.erase(std::remove(first.begin(), first.end(), '('), first.end());
  *instance = std::make_unique<SQLDatabaseInstance>(first.c_str(), 0, _mode.filtersInJoins ? True : False);
  *tables = _tables;
  *combined = True;
  return self;
}

// Uses new because the joining constructor is private, out of reach of make_unique. The mode is
// passed on, so a merged fetch can absorb filters and join again.
std::unique_ptr<SQLRSFetch> MemFetch::Merged(SQLRSPtr join, std::string name, int tables) {
  return std::unique_ptr<SQLRSFetch>(new MemFetch(std::move(join), std::move(name), tables, _mode));
}

// In this overload self is the inner side. It is turned into a fetch and handed on with outer in
// first place, so the join keeps its sides.
std::unique_ptr<SQLRSFetch> MemFetch::DoCreateCrossJoin(SQLRSPtr self, SQLRSPtr outer) {
  return CreateCrossJoin(std::move(outer), SQLRSAsFetch(std::move(self)));
}
std::unique_ptr<SQLRSFetch> MemFetch::DoCreateCrossJoin(SQLRSPtr self, std::unique_ptr<SQLRSFetch> inner) {
  // The cast is unchecked, so inner must be a MemFetch. Label and table count are taken before
  // self and inner are moved into the join: a and b give "(a x b)" and 2.
  auto* in = static_cast<MemFetch*>(inner.get());
  std::string name = "(" + _name + " x " + in->_name + ")";
  int tables = _tables + in->_tables;
  return Merged(std::make_unique<SQLRSCrossJoin>(std::move(self), std::move(inner)), name, tables);
}
std::unique_ptr<SQLRSFetch> MemFetch::DoCreateLeftOuterJoin(SQLRSPtr self, SQLRSPtr outer,
                                                            SQLRSSCCondPtr joinCondition) {
  return CreateLeftOuterJoin(std::move(outer), SQLRSAsFetch(std::move(self)), std::move(joinCondition));
}
// The join condition goes into the join itself, not into _condition. A filter pushed to the merged
// fetch later is tested on the joined rows, after unmatched outer rows have been filled with
// nulls, so the two must not be mixed.
std::unique_ptr<SQLRSFetch> MemFetch::DoCreateLeftOuterJoin(SQLRSPtr self, std::unique_ptr<SQLRSFetch> inner,
                                                            SQLRSSCCondPtr joinCondition) {
  auto* in = static_cast<MemFetch*>(inner.get());
  std::string name = "(" + _name + " <x " + in->_name + ")";
  int tables = _tables + in->_tables;
  return Merged(std::make_unique<SQLRSLeftOuterJoin>(std::move(self), std::move(inner), std::move(joinCondition)),
                name, tables);
}
std::unique_ptr<SQLRSFetch> MemFetch::DoCreateConstLeftOuterJoin(SQLRSPtr self, SQLRSSCCondPtr joinCondition) {
  std::string name = "(" + _name + " c<x)";
  // The other side has no fetch to ask for its count, so it is counted as one table.
  int tables = _tables + 1;
  return Merged(std::make_unique<SQLRSConstLeftOuterJoin>(std::move(self), std::move(joinCondition)), name, tables);
}

// The stores, or the joined tree, must be ready before the condition, which is bound to their
// addresses. Preparing again replaces _stores, so addresses obtained earlier from a table fetch no
// longer hold.
void MemFetch::DoPrepare(SQLRSPrepareContext* ctx) {
  if (_joined) _joined->Prepare(ctx);
  else _stores = std::vector<SQLValueStore>(_table->columns.size());
  if (_condition) {
    int n = SourceCols();
    auto map = std::make_unique<const SQLValueStore*[]>(static_cast<size_t>(n > 0 ? n : 1));
    // Maps by source column, bypassing _map, because the absorbed condition is in source numbering
    // and may use columns that were projected away.
    for (int i = 0; i < n; ++i) map[i] = _joined ? _joined->GetValueStoreAddr(i) : &_stores[static_cast<size_t>(i)];
    SQLRSScopeGuard guard(ctx, n, std::move(map), this);
    _condition->Prepare(ctx);
  }
}

const SQLColumnDescriptor* MemFetch::DoGetColumnDescriptor(int column) {
  int c = _map[static_cast<size_t>(column)];
  return _joined ? _joined->GetColumnDescriptor(c) : _table->Descriptor(c);
}

// The address stays the same from one row to the next: DoFetch overwrites the stores in place, so
// a caller can fetch it once after Prepare and read each row through it.
const SQLValueStore* MemFetch::DoGetValueStoreAddr(int column) {
  int c = _map[static_cast<size_t>(column)];
  return _joined ? _joined->GetValueStoreAddr(c) : &_stores[static_cast<size_t>(c)];
}

// Rewinds to the first row, so the same prepared fetch can run repeatedly. rowsServed is not reset
// and adds up over all executions.
void MemFetch::DoExec() {
  ++executions;
  _next = 0;
  if (_joined) _joined->Exec();
}

// Reads on until a row passes the condition or the source ends. If only the third of three rows
// passes, one call reads all three and raises rowsServed by 1. An unknown result, as from a
// comparison with null, rejects the row just as false does.
int MemFetch::DoFetch() {
  for (;;) {
    if (_joined) {
      if (!_joined->Fetch()) return 0;
    } else {
      if (_next >= _table->rows.size()) return 0;
      const std::vector<Value>& row = _table->rows[_next++];
      // Fills every source column, projected or not, since the condition may need it. Each table
      // row must therefore hold at least as many values as there are columns.
      for (size_t i = 0; i < _stores.size(); ++i) set_value(&_stores[i], _table->columns[i], row[i]);
    }
    if (!_condition || _condition->Evaluate() == TV_TRUE) {
      ++rowsServed;
      return 1;
    }
  }
}

// Lists source column numbers in output order: table a projected to its third and first columns,
// with a filter, gives "a[2,0]{filtered}".
std::string MemFetch::Shape() const {
  std::string s = _name + "[";
  for (size_t i = 0; i < _map.size(); ++i) s += (i ? "," : "") + std::to_string(_map[i]);
  s += "]";
  if (_condition) s += "{filtered}";
  return s;
}

void MemFetch::DoLog() {
  SQLLogger& log = SQLLogger::Instance();
  log << "MemFetch(" << Shape().c_str() << ")" << endl;
}

void MemFetch::DoAcceptVisit(SQLVisitor& visitor) {
  // The absorbed condition is visited before the fetch itself. The join inside a merged fetch is
  // not visited, so to a visitor the fetch is a single leaf.
  if (_condition) _condition->AcceptVisit(visitor);
  visitor.VisitSQLRSFetch(this);
}

// ---- Random tables and SQLite ------------------------------------------------------

std::shared_ptr<Table> RandomTable(const std::string& name, const std::vector<Column>& columns, int rows,
                                   int nullPercent, std::mt19937& rng) {
  // Values are drawn row by row and column by column from the caller's generator, so a change in
  // the order or number of draws changes the table that a given seed produces.
  auto t = std::make_shared<Table>(name, columns);
  std::uniform_int_distribution<int> pct(0, 99), small(0, 9), letter(0, 3), len(0, 3), frac(-8, 8);
  auto scalar = [&](const Column& c) {
    // The draw is 0 to 99, so a nullPercent of 0 gives no nulls and 100 gives only nulls.
    if (pct(rng) < nullPercent) return Null();
    switch (c.type) {
      case SQL_STRING: {
        std::string s;
        // Keeps the text within the column's length and within four letters: a draw of 3 with
        // length 2 gives 1 + 3 % 2 = 2 letters. Length 0 is treated as 1.
        int n = 1 + len(rng) % static_cast<int>(c.length > 0 ? c.length : 1);
        for (int i = 0; i < n; ++i) s += static_cast<char>('a' + letter(rng));
        return Str(s);
      }
      // Gives -2 to 2 in steps of a quarter, which binary floating point holds exactly, so equal
      // keys compare equal.
      case SQL_REAL: return Real(frac(rng) / 4.0);
      default: return Int(small(rng));
    }
  };
  for (int r = 0; r < rows; ++r) {
    std::vector<Value> row;
    for (const Column& c : columns) {
      if (c.depth >= 2) {
        Value v;
        v.null = false;
        // Nulls are drawn per element; the array value itself is not null.
        for (int i = 0; i < c.depth; ++i) v.elements.push_back(scalar(Column{c.name, c.type, c.length, 1}));
        row.push_back(v);
      } else {
        row.push_back(scalar(c));
      }
    }
    t->rows.push_back(std::move(row));
  }
  return t;
}

SQLite::SQLite() {
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
}

SQLite::~SQLite() { sqlite3_close(db); }

void SQLite::Exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // Copies the message before sqlite3_free releases its buffer.
    std::string text = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error("SQLite: " + text + " in " + sql);
  }
}

// Array columns are left out of the SQLite table, and loaded keeps the indexes of the rest.
// Columns k, an array and s give loaded {0,2} and two placeholders, so queries must not name the
// array. At least one scalar column is needed for a valid CREATE TABLE.
void SQLite::Load(const Table& table) {
  std::string create = "CREATE TABLE " + table.name + " (", insert = "INSERT INTO " + table.name + " VALUES (";
  std::vector<size_t> loaded;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const Column& c = table.columns[i];
    if (c.depth >= 2) continue;
    if (!loaded.empty()) create += ", ", insert += ", ";
    create += c.name + (c.type == SQL_STRING ? " TEXT" : c.type == SQL_REAL ? " REAL" : " INTEGER");
    insert += "?";
    loaded.push_back(i);
  }
  Exec(create + ")");
  // One transaction spans the inserts, so that SQLite does not commit after each row.
  Exec("BEGIN");
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &stmt, nullptr);
  for (const auto& row : table.rows) {
    // A statement that has been stepped must be reset before it is bound again. Old bindings
    // survive the reset, but the loop below sets every parameter anew.
    sqlite3_reset(stmt);
    // SQLite numbers parameters from 1, so p runs apart from the column index i.
    int p = 1;
    for (size_t i : loaded) {
      const Value& v = row[i];
      const Column& c = table.columns[i];
      if (v.null) sqlite3_bind_null(stmt, p);
      else if (c.type == SQL_STRING) sqlite3_bind_text(stmt, p, v.s.c_str(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
      else if (c.type == SQL_REAL) sqlite3_bind_double(stmt, p, v.r);
      else sqlite3_bind_int64(stmt, p, v.i);
      ++p;
    }
    if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error("SQLite insert");
  }
  sqlite3_finalize(stmt);
  Exec("COMMIT");
}

// Writes each row in the form FetchAll uses, with "|" between columns and NULL spelled out, so the
// two lists can be compared as strings.
std::vector<std::string> SQLite::Query(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db) + " in " + sql);
  std::vector<std::string> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i) row += "|";
      char text[64];
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL: row += "NULL"; break;
        case SQLITE_INTEGER:
          std::snprintf(text, sizeof text, "%lld", static_cast<long long>(sqlite3_column_int64(stmt, i)));
          row += text;
          break;
        case SQLITE_FLOAT:
          // The same format as in Text. It prints the real 1.0 as "1", so an integer and a real of
          // equal value give the same text.
          std::snprintf(text, sizeof text, "%.10g", sqlite3_column_double(stmt, i));
          row += text;
          break;
        default: row += reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)); break;
      }
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  return rows;
}

// ---- Results ------------------------------------------------------------------------

std::string Text(const SQLValueStore* v) {
  char text[64];
  switch (v->GetType()) {
    // Arrays are handled before the null test below, so nulls show per element, as in
    // "[1,NULL,3]".
    case SQL_ARRAY: {
      std::string s = "[";
      for (int32_t i = 0; i < v->GetDimension(); ++i) s += (i ? "," : "") + Text(v->GetElement(i));
      return s + "]";
    }
    default: break;
  }
  if (v->IsNull()) return "NULL";
  switch (v->GetType()) {
    case SQL_INTEGER: std::snprintf(text, sizeof text, "%d", v->GetInteger()); return text;
    // The prefix tells date 5 from integer 5. SQLite holds dates as plain integers, so Query gives
    // "5" where this gives "D5".
    case SQL_DATE: std::snprintf(text, sizeof text, "D%d", v->GetDate()); return text;
    case SQL_REAL: std::snprintf(text, sizeof text, "%.10g", v->GetReal()); return text;
    case SQL_STRING: return std::string(v->GetString(), static_cast<size_t>(v->GetLength()));
    case SQL_INTERVAL_DAYS: std::snprintf(text, sizeof text, "ID%d", v->GetIntervalDays()); return text;
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS:
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v->GetTimestamp()));
      return text;
    default: return "?";
  }
}

std::vector<std::string> FetchAll(SQLRowSource* root) {
  std::vector<std::string> rows;
  root->Exec();
  while (root->Fetch()) {
    std::string row;
    // Each row is turned into text at once, because the next Fetch may overwrite the stores behind
    // these addresses.
    for (int i = 0; i < root->GetNumCols(); ++i) row += (i ? "|" : "") + Text(root->GetValueStoreAddr(i));
    rows.push_back(row);
  }
  root->Break();
  return rows;
}

std::vector<std::string> Rows(SQLRowSource* root) {
  SQLRSPrepareContext ctx;
  root->Prepare(&ctx);
  return FetchAll(root);
}

std::vector<std::string> Rows(const SQLRSPtr& root) { return Rows(root.get()); }

// Makes a comparison independent of row order while keeping duplicates. The order is that of text,
// "10" before "2", so both sides must be sorted this way.
std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::unique_ptr<SQLRSSCColumnRef> Ref(int column, const SQLColumnDescriptor* descriptor, int level) {
  // The constructor takes the level before the column, the reverse of this function. The
  // descriptor is dereferenced and must not be null.
  return std::make_unique<SQLRSSCColumnRef>(level, column, *descriptor);
}

// ---- MemWrite --------------------------------------------------------------------

MemWrite::MemWrite(std::shared_ptr<Table> table, SQLRSSCCondPtr condition, std::unique_ptr<intList> columns,
                   SQLRSSCExprList values)
    : _table(std::move(table)), _fetch(Leaf(_table)), _condition(std::move(condition)), _columns(std::move(columns)),
      _values(std::move(values)) {}

// The fetch goes first because its value stores are bound into the scope, through which the
// condition and the SET values then read the current row. _results is cleared so that preparing
// again does not leave old entries ahead of the new ones.
void MemWrite::Prepare(SQLRSPrepareContext* ctx) {
  _fetch->Prepare(ctx);
  const int n = _fetch->GetNumCols();
  std::unique_ptr<const SQLValueStore*[]> map(new const SQLValueStore*[static_cast<size_t>(n)]);
  for (int i = 0; i < n; ++i) map[static_cast<size_t>(i)] = _fetch->GetValueStoreAddr(i);
  SQLRSScopeGuard scope(ctx, n, std::move(map), _fetch.get());
  if (_condition) _condition->Prepare(ctx);
  _results.clear();
  for (auto& v : _values) _results.push_back(v->Prepare(ctx));
}

// Must run before Exec for an update, which pairs _targets[i] with _values[i]: columns (2,0) send
// the first value to column 2 and the second to column 0.
void MemWrite::Attach(unsigned long session) {
  _fetch->Attach(session);
  _targets.clear();
  if (_columns && _columns->First())
    do _targets.push_back(_columns->GetCurrent());
    while (_columns->Next());
}

// Works in two phases: all rows are read and the new values gathered, and only then does Apply
// change the table. The scan thus never meets its own changes, and its position in the rows stays
// valid.
int MemWrite::Exec() {
  std::vector<size_t> hit;
  std::vector<std::vector<Value>> updated;
  _fetch->Exec();
  // The counter equals the index in _table->rows because _fetch is a plain leaf that has absorbed
  // no filter. It also advances for rows the condition rejects.
  for (size_t row = 0; _fetch->Fetch(); ++row) {
    if (_condition && _condition->Evaluate() != TV_TRUE) continue;
    hit.push_back(row);
    if (!_columns) continue;
    // Changes go to a copy while the values are computed from the stores, which still hold the old
    // row. Setting a = b and b = a on (1,2) therefore gives (2,1).
    std::vector<Value> r = _table->rows[row];
    for (size_t i = 0; i < _values.size(); ++i) {
      _values[i]->Evaluate();
      const int c = _targets[i];
      const SQLValueStore* v = _results[i];
      Value& cell = r[static_cast<size_t>(c)];
      // The value as the store holds it, numbers in both forms, so that
      // an integer set into a real column (or the reverse) keeps its value.
      if (v->IsNull()) cell = Null();
      else if (v->GetType() == SQL_STRING) cell = Str(std::string(v->GetString(), v->GetLength()));
      else if (v->GetType() == SQL_REAL) {
        cell = Real(v->GetReal());
        // The cast drops the fraction: 2.75 is kept as r = 2.75 and i = 2.
        cell.i = static_cast<int64_t>(v->GetReal());
      } else {
        cell = Int(v->GetInteger());
        cell.r = v->GetInteger();
      }
    }
    updated.push_back(std::move(r));
  }
  Apply(hit, updated);
  return static_cast<int>(hit.size());
}

void MemWrite::Apply(const std::vector<size_t>& hit, std::vector<std::vector<Value>>& updated) {
  // Runs from the last hit to the first, since erasing a row shifts those after it. With hits
  // {1,3}, row 3 goes first and row 1 is still in place; the other way round, old row 3 would have
  // moved to 2.
  for (size_t k = hit.size(); k-- > 0;) {
    if (_columns) _table->rows[hit[k]] = std::move(updated[k]);
    else _table->rows.erase(_table->rows.begin() + static_cast<std::ptrdiff_t>(hit[k]));
  }
}

std::unique_ptr<MemFetch> Leaf(std::shared_ptr<Table> table) { return std::make_unique<MemFetch>(std::move(table)); }

// Keeps order and duplicates, and the order matters: DoPushProject reads it as the output order,
// and MemWrite matches it with the SET values.
std::unique_ptr<intList> Ints(std::initializer_list<int> columns) {
  auto list = std::make_unique<intList>();
  for (int c : columns) list->Append(c);
  return list;
}

}  // namespace sqlrs_test
