/*
 * Builds one DBMS query out of the row-source operations pushed into it, then runs that query
 * through a cursor. Filters, sorts, groupings, projections and joins change an output list,
 * condition chains and sort and group lists that the methods share; the column map must be rebuilt
 * whenever the outputs change, since later conditions are translated through it. Preparing turns
 * this state into select items, a row buffer and a plan. Attaching opens a cursor on the plan, so
 * it has to follow preparing, and execution and fetching need that cursor. Records are raw
 * pointers into pools, so whoever takes over records takes over their pools as well.
 */
#include "db/lib/sql/Server/QDB/sql_rsqdbfetch.h"

#include <cstring>
#include <new>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/qdb/drv/qdb_cursor.h"
#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/Server/Driver/sql_server_install.h"
#include "db/lib/sql/Server/QDB/sql_qpexpr.h"
#include "db/lib/sql/Visitors/sql_visitor.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace {

// Replaceable through SQLQDBSetDictionaryLookup; setting null brings SQLServerGetDD back, so the
// pointer can be called without a check.
SQLQDBDictionaryLookup g_lookup = SQLServerGetDD;

bool Logging() { return SQLLogger::Instance().LogFlagIsSet(4) == True; }

// Throws with the current dbs_errno, or 215 when that is zero, so the exception never carries code
// 0. The code is copied before anything is logged. Attach, exec and fetch clear dbs_errno before
// their DBMS call, which keeps an older error from being reported there.
[[noreturn]] void Fail(const char* what) {
  const int32_t code = dbs_errno ? dbs_errno : 215;
  if (Logging()) SQLLogger::Instance() << what << " (dbs_errno=" << code << ")" << endl;
  char text[96];
  std::snprintf(text, sizeof text, "%s (dbs_errno=%d)", what, code);
  throw SQLExKDBError(code, SQLString(text));
}

SQLType TypeClass(const dbs_column* c) { return SQLServerTypeClass(c->type); }

// Elements of a dictionary column in the row (arrays and compressed
// columns several, one for the rest).
int Elements(const dbs_column* c) {
  // Depth counts only for flagged columns: an array of depth 3 gives 3, an unflagged column of
  // depth 3 gives 1, and a depth of 0 or 1 gives 1.
  return (c->flags & (DBS_COL_ARRAY | DBS_COL_COMPRESSED)) && c->depth > 1 ? c->depth : 1;
}

}  // namespace

void SQLQDBSetDictionaryLookup(SQLQDBDictionaryLookup lookup) { g_lookup = lookup ? lookup : SQLServerGetDD; }
dbs_dd* SQLQDBGetDD(const char* name, int company) { return g_lookup(name, company); }

SQLQDBPool::SQLQDBPool() : _id(mal_reserve_id(0, 4096)) {
  if (_id <= 0) throw std::bad_alloc();
}
// Frees every block of the pool at once. Table records, condition nodes and hints are plain
// pointers into it, so the pool object must live as long as any of them is used.
SQLQDBPool::~SQLQDBPool() { mal_free_id(_id); }

// ---------------------------------------------------------------------------
// Construction and the column map.

SQLRSQDBFetch::SQLRSQDBFetch(const char* name, int company, const SQLIndexHints* hints) : _indexHints(hints) {
  // The first pool has to exist before anything else, because the table record, the hints and
  // later the conditions and select items are allocated in _pools[0].
  _pools.push_back(std::make_unique<SQLQDBPool>());
  // Cleared so that a code found after a failed lookup comes from that lookup; if it is still
  // zero, 215 is reported.
  dbs_errno = 0;
  dbs_dd* dd = SQLQDBGetDD(name, company);
  if (!dd) {
    const int32_t code = dbs_errno ? dbs_errno : 215;
    char text[96];
    std::snprintf(text, sizeof text, "No dictionary for table %.8s, company %d", name, company);
    throw SQLExKDBError(code, SQLString(text));
  }
  const int32_t pool = _pools[0]->Id();
  auto* record = static_cast<qs_table*>(SQLQPAlloc(sizeof(qs_table), pool));
  // The record takes at most the first eight characters of the name, as does the error text above.
  std::snprintf(record->name, sizeof record->name, "%.8s", name);
  record->dd.dd = dd;
  record->dd.lcompnr = record->dd.pcompnr = static_cast<int16_t>(company);
  _tables.push_back(Table{name, company, dd, std::make_unique<SQLSchemaServer>(dd), record});
  _hints = qp_attr_new(pool);
  if (!_hints) throw std::bad_alloc();
  // Needs both the hint record and the table record, so it comes after the two have been
  // allocated.
  AddIndexHints(hints, record);
  _params.AddTable(record);
  _params.Refresh();
  AllColumnsOfAllTables();
}

// The cursor is closed in the body, while the plan, the row buffer and the pools still exist; the
// members are destroyed after it. A failing close is logged and not thrown, since an exception
// must not leave a destructor.
SQLRSQDBFetch::~SQLRSQDBFetch() {
  if (Logging()) SQLLogger::Instance() << "RSFetch destructor" << endl;
  if (_cursor && dbms_close_cursor(_cursor) != 0) {
    log_mesg(__FILE__, __LINE__, "dbs_sql_close_cursor", 0, "dbs_sql_close_cursor() failed (dbs_errno=%d)", dbs_errno);
  }
}

// Uses at most the first four index numbers, each narrowed to a byte: of six hinted indexes the
// last two are dropped. The mode is 1 for ascending, 2 for descending and 0 for any other
// ordering. A null or empty hint list adds nothing.
void SQLRSQDBFetch::AddIndexHints(const SQLIndexHints* hints, qs_table* record) {
  if (!hints || hints->indexes.empty()) return;
  uint8_t parts[SQLIndexHints::MaxIndexes];
  const int n = static_cast<int>(hints->indexes.size() > 4 ? 4 : hints->indexes.size());
  for (int i = 0; i < n; ++i) parts[i] = static_cast<uint8_t>(hints->indexes[static_cast<size_t>(i)]);
  const int mode = hints->ordering == SQLNWTAscending ? 1 : hints->ordering == SQLNWTDescending ? 2 : 0;
  if (qp_attr_add_value(_hints, record, parts, n, mode, _pools[0]->Id()) != 0) throw std::bad_alloc();
}

SQLRSQDBFetch::Out SQLRSQDBFetch::MakeOut(int table, int column, int kind, int func) {
  return Out{table, column, kind, func, std::make_unique<SQLOutputCol>(table, column, kind, func)};
}

// Sets the outputs back to each column of each table, tables in list order. With tables of 3 and 2
// columns, column 1 of the second table becomes output 4.
void SQLRSQDBFetch::AllColumnsOfAllTables() {
  _out.clear();
  for (size_t t = 0; t < _tables.size(); ++t)
    for (int c = 0; c < _tables[t].schema->GetNumCols(); ++c)
      _out.push_back(MakeOut(static_cast<int>(t), c, SQLOutputCol::Plain, 0));
  RebuildStack();
}

// Entry i of the map describes output i, which is how a column number in a condition finds its
// table and dictionary column. It must run after each change of _out, or conditions pushed later
// would resolve to the wrong columns.
void SQLRSQDBFetch::RebuildStack() {
  auto entries = std::make_unique<FetchParamEntry[]>(_out.size() ? _out.size() : 1);
  for (size_t i = 0; i < _out.size(); ++i) {
    const Out& o = _out[i];
    // Handled before the table lookup because COUNT(*) has no dictionary column; it is attached to
    // the first table's record.
    if (o.kind == SQLOutputCol::CountRows) {
      entries[i] = FetchParamEntry{_tables[0].record, 0, QPC_COUNT | QPC_AGGREGATE, nullptr};
      continue;
    }
    const Table& t = _tables[static_cast<size_t>(o.table)];
    const dbs_column* base = t.schema->GetDBSBaseColumn(o.column);
    const int kind = o.kind == SQLOutputCol::Aggregate ? SQLQPAggregateCode(o.func, TypeClass(base), true) : SQLQP_NAMED;
    entries[i] = FetchParamEntry{t.record, o.column, kind, base};
  }
  // The previous map is popped before the new one is pushed, so rebuilding replaces this fetch's
  // level and does not add another. On the first call, from the constructor, there is nothing to
  // pop.
  if (_stack.Top() >= 0) _stack.Pop();
  _stack.Push(static_cast<int>(_out.size()), std::move(entries));
}

// ---------------------------------------------------------------------------
// Push-downs.

SQLRSPtr SQLRSQDBFetch::DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) {
  // Only hints that are actually set are carried over, so those left out keep what _hints already
  // holds. The fetch itself stays the node of the tree in each case.
  if (!hints) return self;
  Bool enabled;
  uint32_t size;
  const char* text;
  SQLHintsRowMode mode;
  if (hints->GetArrayFetchingEnabled(&enabled) == True) qp_attr_set2(_hints, enabled == True ? 1 : 0);
  if (hints->GetArrayFetchingSize(&size) == True) qp_attr_set3(_hints, static_cast<int32_t>(size));
  if (hints->GetOrdered() == True) qp_attr_set6(_hints);
  if (hints->GetString(&text) == True && qp_attr_set5(_hints, text, _pools[0]->Id()) != 0) throw std::bad_alloc();
  if (hints->GetRowMode(&mode) == True) qp_attr_set4(_hints, mode == SQLHintsAllRows ? 2 : 1);
  if (hints->GetNoHints() == True) qp_attr_set7(_hints);
  return self;
}

// Splits the condition at its ANDs and tries each term by itself, so one untranslatable term does
// not hold back the others. Of three terms with the second untranslatable, the first and third go
// to the DBMS and the second comes back in rest for the executor.
SQLRSPtr SQLRSQDBFetch::DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) {
  SQLRSSCCondList terms, kept;
  SQLRSSCSearchCond::CollapseAnd(std::move(condition), &terms);
  std::vector<SQLRSQDBFetch*> taken;
  SQLQPContext ctx{&_stack, &_params, _pools[0]->Id(), &taken};
  for (auto& term : terms) {
    _params.Refresh();
    _qp_expr_node* n = createQPexprnode(term.get(), &ctx);
    if (!n) {
      _params.Skip();
      // The attempt may have listed sub-query fetches before it failed. Forgetting them here
      // leaves their pools and parameters with them, as the executor still needs those fetches for
      // the kept term.
      taken.clear();
      kept.push_back(std::move(term));
      continue;
    }
    // Done only once the whole term is translated: the new nodes point into the sub-query fetches'
    // pools, which from here on live as long as this fetch.
    TakeOver(&taken, &_params, &_adopted);
    // An OR chain gets a node of its own first; linked in directly, its members would be marked as
    // AND members below and the meaning would change.
    n = SQLQPAsAndMembers(n, ctx.pool);
    // Once a grouping has been pushed, column numbers refer to the grouped outputs, so the term
    // belongs in HAVING and no longer in WHERE.
    _qp_expr_node*& list = _grouped ? _having : _where;
    // Terms are prepended: pushing A and then B gives the chain B, A. The new term may itself be a
    // chain, hence the link from its last node.
    SQLQPLast(n)->next = list;
    list = n;
    SQLQPLink(list, QP_NODE_AND);
  }
  _params.Refresh();
  // Rest is null when everything was pushed, the bare term when one is left, and a new AND over
  // the kept terms when there are more.
  rest->reset();
  if (kept.size() == 1) *rest = std::move(kept[0]);
  else if (kept.size() > 1) *rest = std::make_unique<SQLRSSCAnd>(std::move(kept));
  return self;
}

// Hands nothing back: conditions already translated stay in the query, and the caller gets a null
// condition.
SQLRSPtr SQLRSQDBFetch::DoPullFilter(SQLRSPtr self, SQLRSSCCondPtr* condition) {
  condition->reset();
  return self;
}

SQLRSPtr SQLRSQDBFetch::DoPullNullify(SQLRSPtr self, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) {
  columns->reset();
  condition->reset();
  return self;
}

// Replaces any earlier sort with a copy of the list; null specs leave an empty one, which gives no
// ORDER array. Positions are output column numbers, so a later projection has to renumber them.
Bool SQLRSQDBFetch::PushSort(const SQLSortSpecList* specs) {
  _sort = std::make_unique<SQLSortSpecList>();
  for (const auto* e = specs ? specs->Head() : nullptr; e; e = e->next) _sort->Append(e->element);
  return True;
}

// Builds the grouped outputs on the side and changes the fetch only after every check has passed.
// Each early return therefore leaves it untouched, with pushed still False, and the grouping stays
// with the executor. A null spec list or null grouping list counts as empty.
SQLRSPtr SQLRSQDBFetch::DoPushGroup(SQLRSPtr self, intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) {
  *pushed = False;
  std::vector<Out> fresh;
  std::vector<int> plainColumns;  // output column of each kind-0 spec, -1 for others
  for (const auto* e = specs ? specs->Head() : nullptr; e; e = e->next) {
    const SQLGroupSpec& s = e->element;
    if (s.kind == SQLGroupSpec::CountStar) {
      fresh.push_back(MakeOut(0, 0, SQLOutputCol::CountRows, 0));
      plainColumns.push_back(-1);
      continue;
    }
    if (s.columnId < 0 || s.columnId >= static_cast<int>(_out.size())) return self;
    const Out& src = _out[static_cast<size_t>(s.columnId)];
    // The source has to be a plain column, so an aggregate over an output that is already an
    // aggregate is refused.
    if (src.kind != SQLOutputCol::Plain) return self;
    const dbs_column* base = _tables[static_cast<size_t>(src.table)].schema->GetDBSBaseColumn(src.column);
    if (s.kind == SQLGroupSpec::GroupColumn) {
      fresh.push_back(MakeOut(src.table, src.column, SQLOutputCol::Plain, 0));
      // Keeps the old column number, because the grouping columns arrive in the old numbering and
      // are looked up here to find their new positions.
      plainColumns.push_back(s.columnId);
    } else if (s.kind == SQLGroupSpec::SetFunction) {
      if (Elements(base) > 1 || (base->flags & DBS_COL_ARRAY)) return self;  // an array column stays with the executor
      if (s.setFunc < SQLSetFuncMin || s.setFunc > SQLSetFuncCount)
        SQLAbort(__FILE__, __LINE__, "Unexpected type %d", static_cast<int>(s.setFunc));
      // Sums and averages are pushed for integer and real columns only; min, max and count have no
      // such limit on the type.
      if ((s.setFunc == SQLSetFuncSum || s.setFunc == SQLSetFuncAvg) && TypeClass(base) != SQL_INTEGER &&
          TypeClass(base) != SQL_REAL)
        return self;
      fresh.push_back(MakeOut(src.table, src.column, SQLOutputCol::Aggregate, s.setFunc));
      plainColumns.push_back(-1);
    } else {
      SQLAbort(__FILE__, __LINE__, "Unexpected type %d", s.kind);
    }
  }
  auto group = std::make_unique<intList>();
  // Translates grouping columns from old to new numbers. With the specs COUNT(*) and plain column
  // 4, plainColumns is {-1, 4}, so grouping column 4 becomes position 1.
  for (const auto* g = groupColumns ? groupColumns->Head() : nullptr; g; g = g->next) {
    int position = -1;
    for (size_t j = 0; j < plainColumns.size() && position < 0; ++j)
      if (plainColumns[j] == g->element) position = static_cast<int>(j);
    if (position < 0) return self;  // a grouping column that is no plain spec
    group->Append(position);
  }
  // From here nothing is refused any more. The cached descriptors describe the old outputs and are
  // dropped, and the map is rebuilt so that later filters see the grouped columns.
  _out = std::move(fresh);
  _group = std::move(group);
  _grouped = true;
  _descriptors.clear();
  RebuildStack();
  *pushed = True;
  return self;
}

// Reorders the outputs; order[new position] is the old column number. Grouping, sort and column
// map all use output numbers and have to follow. Missing grouping columns are appended to the
// caller's list too, so the caller sees the real width: columns {2} with grouping on 0 becomes {2,
// 0}, and the grouping is renumbered to 1.
SQLRSPtr SQLRSQDBFetch::DoPushProject(SQLRSPtr self, intList* columns) {
  std::vector<int> order;
  for (const auto* e = columns->Head(); e; e = e->next) order.push_back(e->element);
  // pushed grouping columns the list lacks stay in the output
  if (_group) {
    for (const auto* g = _group->Head(); g; g = g->next)
      if (SQLRSIndexOf(columns, g->element) < 0) {
        columns->Append(g->element);
        order.push_back(g->element);
      }
  }
  std::vector<Out> fresh;
  for (int c : order) {
    if (c < 0 || c >= static_cast<int>(_out.size())) SQLAbort(__FILE__, __LINE__, "ColumnId %d not found", c);
    const Out& o = _out[static_cast<size_t>(c)];
    // A new output is made instead of moving the old one, because the list may name the same
    // column twice.
    fresh.push_back(MakeOut(o.table, o.column, o.kind, o.func));
  }
  if (_group) {
    auto renumbered = std::make_unique<intList>();
    for (const auto* g = _group->Head(); g; g = g->next) {
      // The search needs no bound: the step above has put each grouping column into order.
      int position = 0;
      while (order[static_cast<size_t>(position)] != g->element) ++position;
      renumbered->Append(position);
    }
    _group = std::move(renumbered);
  }
  if (_sort) {
    auto renumbered = std::make_unique<SQLSortSpecList>();
    for (const auto* s = _sort->Head(); s; s = s->next) {
      SQLSortSpec spec = s->element;
      int position = -1;
      // The first match wins when a column is projected twice. A sort column that the projection
      // leaves out finds no position and is not carried into the new list.
      for (size_t j = 0; j < order.size() && position < 0; ++j)
        if (order[j] == spec.position) position = static_cast<int>(j);
      if (position >= 0) {
        spec.position = position;
        renumbered->Append(spec);
      }
    }
    _sort = std::move(renumbered);
  }
  _out = std::move(fresh);
  _descriptors.clear();
  RebuildStack();
  return self;
}

// Describes this fetch to the join logic: name and company of its first table and the number of
// tables it already covers. It always answers that it can be combined.
SQLRSPtr SQLRSQDBFetch::DoCombineJoin(SQLRSPtr self, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                                      Bool* combined) {
  *instance = std::make_unique<SQLDatabaseInstance>(_tables[0].name.c_str(), _tables[0].company, True);
  *tables = static_cast<int>(_tables.size());
  *combined = True;
  return self;
}

// Absorbs the other fetch, leaving it without pools, tables or WHERE conditions. The result is
// ungrouped and unsorted and outputs the columns of all tables, so column numbers are those of the
// joined row: 3 own columns keep 0 to 2, and 2 absorbed ones become 3 and 4.
void SQLRSQDBFetch::MergeFrom(SQLRSQDBFetch* other) {
  // The other's records and nodes are used from here on, so its pools move along; left behind,
  // they would be freed with the other fetch while this one still points into them.
  for (auto* list : {&other->_pools, &other->_adopted})
    for (auto& p : *list) _adopted.push_back(std::move(p));
  other->_pools.clear();
  other->_adopted.clear();
  // Tables are appended, so the indexes of the existing ones stay valid and _tables.back() is
  // afterwards the last absorbed table, which the left outer join relies on.
  for (auto& t : other->_tables) {
    _params.AddTable(t.record);
    _tables.push_back(std::move(t));
  }
  other->_tables.clear();
  // the other's conditions join this WHERE list
  if (other->_where) {
    // The other's chain is hung behind this one: A, B and C, D become A, B, C, D, and the whole
    // chain is marked as one AND list.
    _qp_expr_node* list = other->_where;
    if (_where) SQLQPLast(_where)->next = list;
    else _where = list;
    SQLQPLink(_where, QP_NODE_AND);
    other->_where = nullptr;
  }
  _having = nullptr;
  _sort.reset();
  _group.reset();
  _grouped = false;
  if (other->_indexHints) AddIndexHints(other->_indexHints, _tables.back().record);
  _params.MoveAll(&other->_params);
  _params.Refresh();
  _descriptors.clear();
  AllColumnsOfAllTables();
}

// Called on the inner side. It turns the call round, handing itself as a fetch to the outer row
// source, whose overload for a ready inner fetch does the merging.
std::unique_ptr<SQLRSFetch> SQLRSQDBFetch::DoCreateCrossJoin(SQLRSPtr self, SQLRSPtr outer) {
  return CreateCrossJoin(std::move(outer), SQLRSAsFetch(std::move(self)));
}

// Called on the outer side. The inner fetch must be of this class, as its tables and nodes are
// taken over directly; it is destroyed on return, after MergeFrom has emptied it.
std::unique_ptr<SQLRSFetch> SQLRSQDBFetch::DoCreateCrossJoin(SQLRSPtr self, std::unique_ptr<SQLRSFetch> inner) {
  auto* other = dynamic_cast<SQLRSQDBFetch*>(inner.get());
  if (!other) SQLRSUnexpected(__FILE__, __LINE__, "SQLRSQDBFetch::CreateCrossJoin");
  MergeFrom(other);
  return SQLRSAsFetch(std::move(self));
}

std::unique_ptr<SQLRSFetch> SQLRSQDBFetch::DoCreateLeftOuterJoin(SQLRSPtr self, SQLRSPtr outer,
                                                                SQLRSSCCondPtr joinCondition) {
  return CreateLeftOuterJoin(std::move(outer), SQLRSAsFetch(std::move(self)), std::move(joinCondition));
}

// Merges first and translates the join condition afterwards, because that condition is numbered
// over the joined row and needs the map MergeFrom rebuilds.
std::unique_ptr<SQLRSFetch> SQLRSQDBFetch::DoCreateLeftOuterJoin(SQLRSPtr self, std::unique_ptr<SQLRSFetch> inner,
                                                                SQLRSSCCondPtr joinCondition) {
  auto* other = dynamic_cast<SQLRSQDBFetch*>(inner.get());
  if (!other) SQLRSUnexpected(__FILE__, __LINE__, "SQLRSQDBFetch::CreateLeftOuterJoin");
  MergeFrom(other);
  if (joinCondition) AddOuterJoin(std::move(joinCondition), _tables.back().record);
  return SQLRSAsFetch(std::move(self));
}

// There is no second fetch to merge here, so the condition is oriented against this fetch's own
// first table.
std::unique_ptr<SQLRSFetch> SQLRSQDBFetch::DoCreateConstLeftOuterJoin(SQLRSPtr self, SQLRSSCCondPtr joinCondition) {
  if (joinCondition) AddOuterJoin(std::move(joinCondition), _tables[0].record);
  return SQLRSAsFetch(std::move(self));
}

// Adds the join condition to WHERE, term by term. The context has no list for taken fetches, so a
// sub-query of a fetch is not translated. Nothing can be handed back as in DoPushFilter: a term
// that is not a single comparison throws QP060.
void SQLRSQDBFetch::AddOuterJoin(SQLRSSCCondPtr condition, const qs_table* against) {
  SQLQPContext ctx{&_stack, &_params, _pools[0]->Id()};
  SQLRSSCCondList terms;
  SQLRSSCSearchCond::CollapseAnd(std::move(condition), &terms);
  for (auto& term : terms) {
    _qp_expr_node* n = createQPexprnode(term.get(), &ctx);
    if (!n || !(n->flags & QP_NODE_LEAF) || n->next)
      throw SQLException("QP060", 0, SQLString("Search condition contains expression that is not supported by the RDBMS"));
    auto* e = static_cast<qp_expr*>(n->child);
    // The operand's kind is tested before its value is read as a column, since other kinds hold
    // something else there. A column of the table in question goes to the left: with a.x on the
    // left and b.y on the right, joined against b, the operands are swapped.
    const bool oriented = e->operand1 && e->operand1->kind == QpColumn &&
                          static_cast<qp_column*>(e->operand1->value.ptr)->table == against;
    if (!oriented) std::swap(e->operand1, e->operand2);
    e->oper = QP_REF_CLEAR;
    n->next = _where;
    _where = n;
    SQLQPLink(_where, QP_NODE_AND);
  }
  _params.Refresh();
}

// Describes this fetch as a sub-query of another one. Empty pools mean it has already been taken
// over or merged, and it then answers null. The new records go to the caller's pool, but the table
// records and the WHERE chain stay in this fetch's pools, so it registers itself in taken and the
// caller must adopt those pools.
_qps_query* SQLRSQDBFetch::createQPsubquery(SQLQPContext* ctx) {
  // outer references would be bound at this fetch's own levels; a grouped
  // or HAVING sub-query is not written by the query layer here
  if (!ctx->taken || _pools.empty() || _params.NumOuterReferences() > 0 || (_group && _group->Head()) || _having)
    return nullptr;
  auto* q = static_cast<_qps_query*>(SQLQPAlloc(sizeof(_qps_query), ctx->pool));
  for (size_t t = 0; t < _tables.size(); ++t) {
    qs_table* record = _tables[t].record;
    // The sub-query's tables are chained through their own records, the last one ending in null.
    record->next = t + 1 < _tables.size() ? _tables[t + 1].record : nullptr;
    ctx->params->AddTable(record);
  }
  q->tables = _tables[0].record;
  // One entry more than there are outputs; the block is zeroed, so the array ends in a null
  // pointer.
  q->out_cols = static_cast<qp_column**>(SQLQPAlloc(sizeof(qp_column*) * (_out.size() + 1), ctx->pool));
  for (size_t i = 0; i < _out.size(); ++i) {
    const Out& o = _out[i];
    auto* col = static_cast<qp_column*>(SQLQPAlloc(sizeof(qp_column), ctx->pool));
    col->table = _tables[static_cast<size_t>(o.kind == SQLOutputCol::CountRows ? 0 : o.table)].record;
    if (o.kind != SQLOutputCol::CountRows) {
      col->column = _tables[static_cast<size_t>(o.table)].schema->GetDBSBaseColumn(o.column);
      col->code = o.kind == SQLOutputCol::Aggregate ? SQLQPAggregateCode(o.func, TypeClass(col->column), true) : SQLQP_NAMED;
    } else {
      col->code = QPC_COUNT | QPC_AGGREGATE;
    }
    q->out_cols[i] = col;
  }
  q->n_out = static_cast<int16_t>(_out.size());
  q->where = _where;
  q->hints = CopyHints(ctx->pool);
  // Registered last, so a fetch appears in the list only when its record is complete.
  ctx->taken->push_back(this);
  return q;
}

// Makes a copy of the hints in the given pool, or answers null when there are none.
qp_attr* SQLRSQDBFetch::CopyHints(int32_t pool) const {
  if (!_hints) return nullptr;
  qp_attr* copy = qp_attr_new(pool);
  if (!copy) throw std::bad_alloc();
  // Bits 0x20 and 0x01 are masked out because the string hint and the index hints are added again
  // below, through calls that allocate in the new pool.
  copy->present = _hints->present & ~0x21u;
  copy->buffer_rows = _hints->buffer_rows;
  copy->array_size = _hints->array_size;
  copy->array_fetch = _hints->array_fetch;
  copy->first_rows = _hints->first_rows;
  if ((_hints->present & 0x20) && qp_attr_set5(copy, _hints->string_hint, pool) != 0) throw std::bad_alloc();
  if ((_hints->present & 0x01) && _hints->index_hints) {
    for (void* e = qp_list_first(_hints->index_hints); e; e = qp_list_next(_hints->index_hints)) {
      const auto* h = static_cast<const qp_index_hint*>(e);
      // each hint goes to the sub-query's record of its table
      qs_table* record = nullptr;
      // Tables are matched by record address; a hint whose record is not among this fetch's tables
      // is left out.
      for (const Table& t : _tables)
        if (t.record == h->table) record = t.record;
      if (record && qp_attr_add_value(copy, record, h->parts, h->part_count, h->mode, pool) != 0)
        throw std::bad_alloc();
    }
  }
  return copy;
}

// Moves parameters and pools of the used sub-query fetches to their new owner, including pools
// those fetches had adopted themselves. The list is emptied at the end so that it can serve the
// next term.
void SQLRSQDBFetch::TakeOver(std::vector<SQLRSQDBFetch*>* taken, SQLRSFetchParameters* params,
                             std::vector<std::unique_ptr<SQLQDBPool>>* pools) {
  for (SQLRSQDBFetch* f : *taken) {
    params->MoveAll(&f->_params);
    for (auto* list : {&f->_pools, &f->_adopted})
      for (auto& p : *list) pools->push_back(std::move(p));
    f->_pools.clear();
    f->_adopted.clear();
    // These pointed into pools the fetch no longer owns. With its pool list empty as well,
    // createQPsubquery refuses to use it a second time.
    f->_where = f->_having = nullptr;
    f->_hints = nullptr;
  }
  taken->clear();
}

void SQLRSQDBFetch::createTokenString(SQLTokenString*, int, SQLRSNetFetchParams*) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSQDBFetch::createTokenString");
}

void SQLRSQDBFetch::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  std::vector<const SQLValueStore*> stores;
  _params.GetVariableStores(level, &stores);
  for (const SQLValueStore* s : stores) out->Append(s);
}

// ---------------------------------------------------------------------------
// Prepare: select items, row buffer, GROUP and ORDER arrays, descriptors.

void SQLRSQDBFetch::BuildSelect() {
  const int32_t pool = _pools[0]->Id();
  std::vector<const SQLSchemaServer*> schemas;
  for (const Table& t : _tables) schemas.push_back(t.schema.get());
  struct Item {
    qp_column* column;
    int elements, length, type;
  };
  std::vector<Item> items;
  _firstItem.clear();
  size_t bytes = 0;
  for (const Out& o : _out) {
    int elements = 1, length = 4, type = 3;
    o.col->GetLayout(schemas, &elements, &length, &type);
    _firstItem.push_back(static_cast<int>(_items.size()));
    const Table& t = _tables[static_cast<size_t>(o.kind == SQLOutputCol::CountRows ? 0 : o.table)];
    const dbs_column* base = o.kind == SQLOutputCol::CountRows ? nullptr : t.schema->GetDBSBaseColumn(o.column);
    for (int k = 0; k < elements; ++k) {
      auto* col = static_cast<qp_column*>(SQLQPAlloc(sizeof(qp_column), pool));
      col->table = t.record;
      // The elements of an array column are dictionary columns in a row, so element k is base + k.
      // A compressed column stays the same column and is told apart by an index counted from 1.
      col->column = base && (base->flags & DBS_COL_ARRAY) ? base + k : base;
      if (base && (base->flags & DBS_COL_COMPRESSED)) col->index = k + 1;
      if (o.kind == SQLOutputCol::CountRows) col->code = SQLQP_COUNT_ROWS;
      else if (o.kind == SQLOutputCol::Aggregate) col->code = SQLQPAggregateCode(o.func, TypeClass(base), false);
      else col->code = SQLQP_PLAIN;
      _items.push_back(col);
      items.push_back(Item{col, 1, length, type});
      bytes += static_cast<size_t>(length);
    }
  }
  // The three buffers get their final size before any address is taken. Resizing one later would
  // leave the bound columns and the output columns pointing at freed memory.
  _row.assign(bytes ? bytes : 1, 0);
  _bound.assign(_items.size(), qp_bound_col{});
  _nulls.assign(_out.size(), 0);
  size_t offset = 0;
  for (size_t i = 0; i < _items.size(); ++i) {
    qp_bound_col& b = _bound[i];
    b.column = _items[i]->column;
    // Values are packed without gaps: lengths 4, 8 and 2 give offsets 0, 4 and 12 in a row of 14
    // bytes.
    b.value = _row.data() + offset;
    b.type = static_cast<int16_t>(items[i].type);
    b.size = static_cast<int16_t>(items[i].length);
    b.flags = _items[i]->code;
    b.state = 1;
    _items[i]->bind = &b;
    offset += static_cast<size_t>(items[i].length);
  }
  for (size_t i = 0; i < _out.size(); ++i) {
    const int first = _firstItem[i];
    // The item count is the distance to the next output's first item; the last output counts up to
    // the end of the item list.
    const int count = (i + 1 < _out.size() ? _firstItem[i + 1] : static_cast<int>(_items.size())) - first;
    // The output column gets the address of its first element only. That is enough, as its
    // elements lie next to each other with the same size and type.
    _out[i].col->Bind(&_nulls[i], count, _bound[static_cast<size_t>(first)].value, _bound[static_cast<size_t>(first)].size,
                      _bound[static_cast<size_t>(first)].type);
  }
}

// A plain column uses the schema's own descriptor. Descriptors made here are kept in
// _ownDescriptors, so the returned pointer stays valid while that list grows. An average is
// described as real and a count as integer, both with length 0; min, max and sum keep the column's
// type and length.
const SQLColumnDescriptor* SQLRSQDBFetch::Descriptor(int i) {
  const Out& o = _out[static_cast<size_t>(i)];
  if (o.kind == SQLOutputCol::CountRows) {
    _ownDescriptors.push_back(std::make_unique<SQLColumnDescriptor>("", SQL_INTEGER, 0, 1));
    return _ownDescriptors.back().get();
  }
  const SQLSchemaServer* schema = _tables[static_cast<size_t>(o.table)].schema.get();
  const SQLColumnDescriptor* d = schema->GetColumnDescriptor(o.column);
  if (o.kind == SQLOutputCol::Plain) return d;
  SQLType type = d->GetType();
  uint32_t length = d->GetLength();
  if (o.func == SQLSetFuncAvg) type = SQL_REAL, length = 0;
  if (o.func == SQLSetFuncCount) type = SQL_INTEGER, length = 0;
  _ownDescriptors.push_back(std::make_unique<SQLColumnDescriptor>(d->GetName(), type, length, 1));
  return _ownDescriptors.back().get();
}

// Can run again: items, maps and descriptors are built only while they are empty, whereas
// parameters and plan are done anew each time. Push-downs must be finished before the first call,
// because later changes to the outputs would not reach the items.
void SQLRSQDBFetch::DoPrepare(SQLRSPrepareContext* ctx) {
  {
    // The scope lasts just for the parameters' preparation; the closing brace ends it before the
    // select is built.
    SQLRSScopeGuard guard(ctx, 0, std::make_unique<const SQLValueStore*[]>(1), this);
    _params.Prepare(ctx);
  }
  if (_items.empty()) BuildSelect();
  if (_group && _group->Head() && _groupMap.empty()) {
    for (const auto* g = _group->Head(); g; g = g->next) {
      const size_t c = static_cast<size_t>(g->element);
      const int last = c + 1 < _out.size() ? _firstItem[c + 1] : static_cast<int>(_items.size());
      // The map holds select item numbers, not output numbers, so a grouping column of several
      // elements adds each of them: with _firstItem {0, 1, 4}, output 1 adds items 1, 2 and 3. The
      // ORDER map below is built the same way.
      for (int p = _firstItem[c]; p < last; ++p) _groupMap.push_back(static_cast<int16_t>(p));
    }
  }
  if (_sort && _sort->Head() && _orderMap.empty()) {
    for (const auto* s = _sort->Head(); s; s = s->next) {
      const size_t c = static_cast<size_t>(s->element.position);
      if (c >= _out.size()) continue;
      const int last = c + 1 < _out.size() ? _firstItem[c + 1] : static_cast<int>(_items.size());
      for (int p = _firstItem[c]; p < last; ++p)
        _orderMap.push_back(qp_db_order{static_cast<int16_t>(p), static_cast<uint8_t>(s->element.direction == SQLSortDescending)});
    }
  }
  if (_descriptors.empty())
    for (int i = 0; i < static_cast<int>(_out.size()); ++i) _descriptors.push_back(Descriptor(i));
  _tableArray.clear();
  for (const Table& t : _tables) _tableArray.push_back(t.record);
  // The array ends in a null pointer, which table_count does not include.
  _tableArray.push_back(nullptr);
  // Starting from an empty plan also clears its session, which AttachToSession fills in. The plan
  // points into this object's vectors, so a change to them calls for preparing again.
  _plan = qp_db_plan{};
  _plan.columns = _items.data();
  _plan.column_count = static_cast<intptr_t>(_items.size());
  _plan.tables = _tableArray.data();
  _plan.subquery_tables = _tableArray.data();
  _plan.table_count = static_cast<intptr_t>(_tables.size());
  _plan.conditions = _where;
  _plan.having = _having;
  _plan.group_map = _groupMap.empty() ? nullptr : _groupMap.data();
  _plan.group_count = static_cast<intptr_t>(_groupMap.size());
  _plan.order_map = _orderMap.empty() ? nullptr : _orderMap.data();
  _plan.order_count = static_cast<intptr_t>(_orderMap.size());
  _plan.hints = _hints;
  _plan.flags = QP_PLAN_TREE;
  _plan.result_pool = _pools[0]->Id();
}

// Works before preparing too. Ungrouped outputs are plain columns, so the schema can answer
// directly; grouped ones may be aggregates, and then the descriptors are built for all outputs and
// cached.
const SQLColumnDescriptor* SQLRSQDBFetch::DoGetColumnDescriptor(int column) {
  if (column < 0 || column >= static_cast<int>(_out.size())) SQLAbort(__FILE__, __LINE__, "ColumnId %d not found", column);
  if (!_descriptors.empty()) return _descriptors[static_cast<size_t>(column)];
  if (_grouped) {
    for (int i = 0; i < static_cast<int>(_out.size()); ++i) _descriptors.push_back(Descriptor(i));
    return _descriptors[static_cast<size_t>(column)];
  }
  const Out& o = _out[static_cast<size_t>(column)];
  return _tables[static_cast<size_t>(o.table)].schema->GetColumnDescriptor(o.column);
}

// The store belongs to the output column, and each fetch decodes into it. Grouping, projecting and
// merging replace the output columns, so an address obtained before them must not be kept.
const SQLValueStore* SQLRSQDBFetch::DoGetValueStoreAddr(int column) {
  if (column < 0 || column >= static_cast<int>(_out.size())) SQLAbort(__FILE__, __LINE__, "ColumnId %d not found", column);
  return _out[static_cast<size_t>(column)].col->Value();
}

// ---------------------------------------------------------------------------
// Attach, execution, fetch, break, detach.

void SQLRSQDBFetch::AttachToSession(unsigned long sessionId) {
  // The session found must carry the requested id itself. An unknown id throws before the detach,
  // so an existing cursor is then left as it was.
  auto* session = static_cast<DbsSession*>(dbs_id_to_ptr(static_cast<int32_t>(sessionId)));
  if (!session || session->id != static_cast<int32_t>(sessionId)) {
    if (Logging()) SQLLogger::Instance() << "RSFetch::Attach() failed (SessionId=" << static_cast<int32_t>(sessionId) << ")" << endl;
    char text[64];
    std::snprintf(text, sizeof text, "Unknown session id %lu", sessionId);
    throw SQLExKDBError(505, SQLString(text));
  }
  DetachFromSession();  // a second attach replaces the cursor
  _session = session;
  _plan.session = session;
  dbs_errno = 0;
  void* cursor = nullptr;
  if (dbms_open_cursor(1, &cursor, &_plan) != 0) Fail("RSFetch::Attach() failed");
  // Stored only after a successful open; a failed one leaves _cursor null, as the detach set it.
  _cursor = cursor;
}

// Runs the open cursor and can be repeated on it: bind values are set again and the end and row
// marks cleared each time. Deadline and row limit are passed on only when positive, and before
// execution.
void SQLRSQDBFetch::DoExec() {
  if (Logging()) {
    SQLLogger::Instance() << "Parameters: ";
    _params.Log();
  }
  if (!_cursor) Fail("RSFetch::Exec() failed");
  if (_deadline > 0) qdb_set_cursor_deadline(static_cast<QdbCursor*>(_cursor), _deadline);
  if (_maxRows > 0) qdb_set_cursor_row_limit(static_cast<QdbCursor*>(_cursor), _maxRows);
  _params.SetValues();
  int32_t rows = 0;
  dbs_errno = 0;
  _ended = _rowSeen = false;
  if (dbms_exec_cursor(_cursor, 1, _session, 0, &rows) != 0) Fail("RSFetch::Exec() failed");
}

// Answers True with the row decoded into the output columns, False at the end of the set, and
// throws on any other failure.
int SQLRSQDBFetch::DoFetch() {
  if (Logging()) SQLLogger::Instance() << "RSFetch::Fetch()" << endl;
  dbs_errno = 0;
  if (!_cursor) Fail("RSFetch::Fetch() failed");
  // past the end the DBMS is not asked again: a layer may have given its
  // statement handle up with the last row
  if (_ended) return False;
  // Reset before each row: state 3 means that a value has arrived, so a column the DBMS does not
  // fill counts as null and not as the previous row's value.
  for (qp_bound_col& b : _bound) b.state = 1;
  if (dbms_fetch_cursor(_cursor) != 0) {
    // Code 110 is the end of the set here, not an error, so it is cleared again.
    if (dbs_errno == 110) {
      dbs_errno = 0;
      _ended = true;
      // aggregates without grouping columns always have their one row: a
      // DBMS layer that ends the set at a null aggregate (DB2) answers none
      if (_grouped && (!_group || !_group->Head()) && !_rowSeen) {
        // COUNT(*) and MIN over no rows give one row here: the count is zeroed and marked as
        // present, the minimum is null. As _ended is already set, the next call answers False.
        _rowSeen = true;
        for (size_t i = 0; i < _out.size(); ++i) {
          qp_bound_col& b = _bound[static_cast<size_t>(_firstItem[i])];
          const bool count = _out[i].kind == SQLOutputCol::CountRows ||
                             (_out[i].kind == SQLOutputCol::Aggregate && _out[i].func == SQLSetFuncCount);
          if (count) std::memset(b.value, 0, static_cast<size_t>(b.size));
          b.state = count ? 3 : 1;
          _nulls[i] = count ? 0 : 1;
          _out[i].col->Decode();
        }
        return True;
      }
      if (Logging()) SQLLogger::Instance() << "RSFetch::Fetch() end of set" << endl;
      return False;
    }
    Fail("RSFetch::Fetch() failed");
  }
  _rowSeen = true;
  for (size_t i = 0; i < _out.size(); ++i) {
    // The first element decides whether the whole output is null. The flag has to be set before
    // Decode, since the output column was bound to it.
    _nulls[i] = _bound[static_cast<size_t>(_firstItem[i])].state == 3 ? 0 : 1;
    _out[i].col->Decode();
  }
  return True;
}

// Does nothing without a cursor; a failed break is logged and not thrown.
void SQLRSQDBFetch::DoBreak() {
  if (_cursor && dbms_break_cursor(_cursor) != 0) {
    if (Logging()) SQLLogger::Instance() << "RSFetch::dbs_sql_break_cursor() failed (dbs_errno=" << dbs_errno << ")" << endl;
    log_mesg(__FILE__, __LINE__, "dbs_sql_break_cursor", 0, "dbs_sql_break_cursor() failed (dbs_errno=%d)", dbs_errno);
  }
}

// The cursor is forgotten even when closing it fails, so neither the destructor nor a second
// detach closes it again. The plan is kept, and the fetch can be attached once more without
// preparing.
void SQLRSQDBFetch::DetachFromSession() {
  if (_cursor && dbms_close_cursor(_cursor) != 0) {
    if (Logging()) SQLLogger::Instance() << "RSFetch::dbs_sql_close_cursor() failed (dbs_errno=" << dbs_errno << ")" << endl;
    log_mesg(__FILE__, __LINE__, "dbs_sql_close_cursor", 0, "dbs_sql_close_cursor() failed (dbs_errno=%d)", dbs_errno);
  }
  _cursor = nullptr;
  _session = nullptr;
}

void SQLRSQDBFetch::DoLog() {
  SQLLogger& log = SQLLogger::Instance();
  log << "SQLRSQDBFetch(" << endl << incind << "Parameters: ";
  _params.Log();
  log << decind << ")";
}

void SQLRSQDBFetch::DoAcceptVisit(SQLVisitor& visitor) { visitor.VisitSQLRSFetch(this); }
