// SQLRSGroup: GROUP BY with COUNT(*), COUNT, MIN, MAX, SUM and AVG (as SUM
// and COUNT), and SELECT DISTINCT. Groups are folded in an ordered in-memory
// index; when it holds a batch's worth of groups it is written out as one
// sorted run and emptied, and the runs are merged at the end, combining the
// accumulators of equal keys. Groups come out in key order, nulls last.
#include "db/lib/sql/RowSource/RSGroup/sql_rsgroup.h"

#include <cstdio>
#include <map>
#include <set>
#include <algorithm>
#include <vector>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/RSFilter/sql_rsfilter.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

namespace {

// value + acc into acc; integers must stay within 32 bits.
void add_into(SQLValueStore* acc, const SQLValueStore* value) {
  // Two integers are added in 64 bits and then checked by SQLIntegerResult: 2000000000 +
  // 2000000000 gives 4000000000 here, where a 32-bit addition would already have overflowed.
  if (acc->GetType() == SQL_INTEGER && value->GetType() == SQL_INTEGER) {
    acc->SetInteger(SQLIntegerResult(static_cast<int64_t>(acc->GetInteger()) + value->GetInteger(), "The sum of a group"));
    return;
  }
  SQLValueStore sum;
  // Other types go through a temporary, because acc is itself an operand of the addition.
  sum.Add(value, acc);
  acc->Copy(&sum);
}

int spec_count(const SQLGroupSpecList* specs) { return specs->NrElements(); }

}  // namespace

// The comparison of group keys in the in-memory index: row indices, -1 for
// the probe row (the child's current key).
struct SQLRSGroupIndexLess {
  // Points at the vector itself, not at its elements, so it stays valid while Build adds rows and
  // the vector reallocates.
  const std::vector<std::unique_ptr<SQLValueStore[]>>* rows;
  // The child's live key stores: what row -1 compares as changes with each row fetched.
  const SQLValueStore* const* probe;
  int keyCount;
  const SQLSortDir* directions;
  const SQLValueStore* Key(int row, int i) const { return row < 0 ? probe[i] : &(*rows)[static_cast<size_t>(row)][i]; }
  // Strict ordering, key by key in the direction of each; equal keys give false both ways, which
  // std::set and std::sort require.
  bool operator()(int a, int b) const {
    for (int i = 0; i < keyCount; ++i) {
      int c = SQLKeyCompare(Key(a, i), Key(b, i), directions[i]);
      if (c != 0) return c < 0;
    }
    return false;
  }
  // Whether two rows (or a row and the probe, -1) have equal keys.
  bool Same(int a, int b) const {
    // Direction cannot change whether two values are equal, so ascending serves for every key.
    for (int i = 0; i < keyCount; ++i)
      if (SQLKeyCompare(Key(a, i), Key(b, i), SQLSortAscending) != 0) return false;
    return true;
  }
};

// A hash of key values that agrees with SQLKeyCompare: equal keys hash
// alike (strings without their trailing blanks, which never count). False
// for a value of a type without a hash (reals, timestamps, arrays ...).
bool hash_keys(const SQLValueStore* const* keys, int count, uint64_t* hash) {
  uint64_t h = 0xcbf29ce484222325u;
  for (int i = 0; i < count; ++i) {
    const SQLValueStore* v = keys[i];
    uint64_t x = 0x9e3779b97f4a7c15u;  // null
    // A null is hashed without looking at its type, so a null real does not make the function
    // return false; the first real that is not null does.
    if (!v->IsNull()) switch (v->GetType()) {
        case SQL_INTEGER:
        case SQL_DATE:
        // Goes through 32 bits unsigned, so -1 contributes 4294967295 and is not sign-extended to
        // 64 bits.
        case SQL_INTERVAL_DAYS: x = static_cast<uint32_t>(v->GetInteger()); break;
        case SQL_STRING: {
          const auto* p = reinterpret_cast<const unsigned char*>(v->GetString());
          int32_t n = v->GetLength();
          while (n > 0 && p[n - 1] == ' ') --n;
          x = 0x100000001b3u;
          for (int32_t j = 0; j < n; ++j) x = (x ^ p[j]) * 0x100000001b3u;
          break;
        }
        // *hash is left unwritten here; the caller must not use it after False.
        default: return false;
      }
    // Multiplying after each key makes the position count, so (1, 2) and (2, 1) are mixed
    // differently. The shift then brings high bits down into the low ones, which Build uses to
    // pick a slot.
    h = (h ^ x) * 0x9e3779b97f4a7c15u;
    h ^= h >> 29;
  }
  *hash = h;
  return true;
}

// The descriptors are built at once, so that a parent can ask for the column types before Prepare.
SQLRSGroup::SQLRSGroup(SQLRSPtr child, std::unique_ptr<intList> groupColumns, std::unique_ptr<SQLGroupSpecList> specs)
    : SQLRSUnary(std::move(child), nullptr), _groupColumns(std::move(groupColumns)), _specs(std::move(specs)) {
  BuildDescriptors();
}

SQLRSGroup::~SQLRSGroup() = default;

// Fills one descriptor per output column: a group column borrows the child's, a set function gets
// one owned here. It must run again whenever _child or _specs changes, or the borrowed pointers
// and the column count would belong to the old ones.
void SQLRSGroup::BuildDescriptors() {
  _ownDescriptors.clear();
  _outDescriptors.clear();
  _outCount = spec_count(_specs.get());
  for (const auto* e = _specs->Head(); e; e = e->next) {
    const SQLGroupSpec& s = e->element;
    if (s.kind == SQLGroupSpec::GroupColumn) {
      _outDescriptors.push_back(_child->GetColumnDescriptor(s.columnId));
      continue;
    }
    // The output types are fixed by the function: counts are integers and averages are real even
    // over integers, while MIN, MAX and SUM keep the type of their child column.
    if (s.kind == SQLGroupSpec::CountStar || s.setFunc == SQLSetFuncCount) {
      _ownDescriptors.push_back(std::make_unique<SQLColumnDescriptor>("", SQL_INTEGER, 0, 1));
    } else if (s.setFunc == SQLSetFuncAvg) {
      _ownDescriptors.push_back(std::make_unique<SQLColumnDescriptor>("", SQL_REAL, 0, 1));
    } else {
      const SQLColumnDescriptor* c = _child->GetColumnDescriptor(s.columnId);
      _ownDescriptors.push_back(std::make_unique<SQLColumnDescriptor>("", c->GetType(), c->GetLength(), c->GetDepth()));
    }
    _outDescriptors.push_back(_ownDescriptors.back().get());
  }
}

// Drops what DoPrepare builds. The runs go first because they were constructed with pointers into
// _rowDescriptors and _directions. DoPrepare appends to these vectors, so without the clearing a
// second Prepare would double the keys and accumulators.
void SQLRSGroup::FreePrepared() {
  _runs.reset();
  _outputs.reset();
  _accs.clear();
  _keyStores.clear();
  _accInputs.clear();
  _rowDescriptors.clear();
  _directions.clear();
  _current.reset();
}

// Optimizes the child first and then offers it the whole grouping. If the child takes it, this
// node is no longer needed and the child is returned in its place; otherwise the descriptors are
// rebuilt, as the child may have been replaced.
SQLRSPtr SQLRSGroup::DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) {
  _child = OptimizeTree(std::move(_child), hints);
  Bool pushed = False;
  _child = PushGroup(std::move(_child), _groupColumns.get(), _specs.get(), &pushed);
  if (pushed) return std::move(_child);
  BuildDescriptors();
  return self;
}

// Moves below the grouping those conjuncts that read group columns only: such a condition has one
// answer for a whole group, so dropping the rows early equals dropping the group. With specs
// {column 3, SUM(5)}, childOf is {3, -1}: a test of output 0 becomes a test of child column 3 and
// is pushed, a test of output 1 goes back in *rest.
SQLRSPtr SQLRSGroup::DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) {
  std::vector<int> childOf;
  for (const auto* e = _specs->Head(); e; e = e->next)
    childOf.push_back(e->element.kind == SQLGroupSpec::GroupColumn ? e->element.columnId : -1);
  SQLRSSCCondList pushable, staying;
  for (SQLRSSCCondPtr& c : SQLRSSCConjuncts(std::move(condition))) {
    std::vector<SQLRSSCColumnRef*> refs = SQLRSSCLocalRefs(c.get());
    bool ok = true;
    // All references are checked before one is rewritten, so a conjunct that stays keeps its
    // output numbering.
    for (size_t i = 0; i < refs.size() && ok; ++i) {
      int column = refs[i]->GetColumnId();
      ok = column >= 0 && column < static_cast<int>(childOf.size()) && childOf[static_cast<size_t>(column)] >= 0;
    }
    if (ok) {
      for (SQLRSSCColumnRef* r : refs) r->SetColumnId(childOf[static_cast<size_t>(r->GetColumnId())]);
      pushable.push_back(std::move(c));
    } else {
      staying.push_back(std::move(c));
    }
  }
  *rest = SQLRSSCMakeAnd(std::move(staying));
  if (SQLRSSCCondPtr p = SQLRSSCMakeAnd(std::move(pushable))) _child = SQLRSPushInto(std::move(_child), std::move(p));
  return self;
}

// This rewrite and the three after it are not supported on a grouping; calling one is reported as
// an internal error.
SQLRSPtr SQLRSGroup::DoPullFilter(SQLRSPtr, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSGroup::PullFilter");
}
SQLRSPtr SQLRSGroup::DoPullNullify(SQLRSPtr, std::unique_ptr<intList>*, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSGroup::PullNullify");
}
SQLRSPtr SQLRSGroup::DoPushGroup(SQLRSPtr, intList*, SQLGroupSpecList*, Bool*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSGroup::PushGroup");
}
SQLRSPtr SQLRSGroup::DoCombineJoin(SQLRSPtr, std::unique_ptr<SQLDatabaseInstance>*, int*, Bool*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSGroup::CombineJoin");
}

// Takes over a requested order by moving the sorted columns to the front of the group key, since
// groups come out in key order. With group columns {2, 5, 7} and a descending sort on the output
// of column 7, the key becomes {7, 2, 5}, with 7 descending and the rest ascending.
Bool SQLRSGroup::PushSort(const SQLSortSpecList* specs) {
  std::vector<SQLGroupSpec> v;
  for (const auto* e = _specs->Head(); e; e = e->next) v.push_back(e->element);
  // Every position is checked before anything is changed, so False leaves the node as it was. A
  // sort on a set function's result is refused, because the key order says nothing about it.
  for (const auto* e = specs->Head(); e; e = e->next) {
    int p = e->element.position;
    if (p < 0 || p >= static_cast<int>(v.size()) || v[static_cast<size_t>(p)].kind != SQLGroupSpec::GroupColumn)
      return False;
  }
  auto columns = std::make_unique<intList>();
  auto sorts = std::make_unique<SQLSortSpecList>();
  for (const auto* e = specs->Head(); e; e = e->next) {
    int child = v[static_cast<size_t>(e->element.position)].columnId;
    // A column already sorted on cannot break further ties, so a repeat is dropped.
    if (SQLRSIndexOf(columns.get(), child) >= 0) continue;
    columns->Append(child);
    // From here on position holds a child column id, no longer an output position.
    sorts->Append(SQLSortSpec{child, e->element.direction});
  }
  for (const auto* e = _groupColumns->Head(); e; e = e->next)
    if (SQLRSIndexOf(columns.get(), e->element) < 0) columns->Append(e->element);
  _groupColumns = std::move(columns);
  _sortSpecs = std::move(sorts);
  return True;
}

// Narrows the output to the given columns and the child to what these and the keys need, then
// renumbers every stored column id. With specs {column 4, COUNT(*), SUM(6)}, group columns {4, 2}
// and columns {2, 0}, the child list is {6, 4, 2}, the specs become {SUM(0), column 1} and the
// group columns {1, 2}.
SQLRSPtr SQLRSGroup::DoPushProject(SQLRSPtr self, intList* columns) {
  std::vector<SQLGroupSpec> v;
  for (const auto* e = _specs->Head(); e; e = e->next) {
    if (e->element.kind < 0 || e->element.kind > 2) SQLAbort(__FILE__, __LINE__, "Unexpected type %d", e->element.kind);
    v.push_back(e->element);
  }
  intList childList;
  for (const auto* e = columns->Head(); e; e = e->next) {
    const SQLGroupSpec& s = v[static_cast<size_t>(e->element)];
    if (s.kind != SQLGroupSpec::CountStar && SQLRSIndexOf(&childList, s.columnId) < 0) childList.Append(s.columnId);
  }
  // A key that is not projected must still be fetched, or groups that differ only in it would fall
  // together.
  for (const auto* e = _groupColumns->Head(); e; e = e->next)
    if (SQLRSIndexOf(&childList, e->element) < 0) childList.Append(e->element);
  _child = PushProject(std::move(_child), &childList);
  auto specs = std::make_unique<SQLGroupSpecList>();
  for (const auto* e = columns->Head(); e; e = e->next) {
    SQLGroupSpec s = v[static_cast<size_t>(e->element)];
    if (s.kind != SQLGroupSpec::CountStar) s.columnId = SQLRSIndexOf(&childList, s.columnId);
    specs->Append(s);
  }
  // The ids are changed in place, which keeps the key order set by PushSort.
  for (auto* e = const_cast<intList::Element*>(_groupColumns->Head()); e; e = e->next)
    e->element = SQLRSIndexOf(&childList, e->element);
  if (_sortSpecs)
    for (auto* e = const_cast<SQLSortSpecList::Element*>(_sortSpecs->Head()); e; e = e->next)
      e->element.position = SQLRSIndexOf(&childList, e->element.position);
  _specs = std::move(specs);
  BuildDescriptors();
  return self;
}

// Lays out the working row, the key columns followed by the accumulators in spec order, and
// creates the runs for it. The child is prepared first because its descriptors and value store
// addresses are taken here.
void SQLRSGroup::DoPrepare(SQLRSPrepareContext* ctx) {
  _child->Prepare(ctx);
  FreePrepared();
  BuildDescriptors();
  _outputs = std::make_unique<SQLValueStore[]>(static_cast<size_t>(_outCount > 0 ? _outCount : 1));
  std::vector<Accumulator> accs;
  std::vector<const SQLColumnDescriptor*> accDescriptors;
  static const SQLColumnDescriptor integerDescriptor("", SQL_INTEGER, 0, 1);
  for (const auto* e = _specs->Head(); e; e = e->next) {
    const SQLGroupSpec& s = e->element;
    if (s.kind == SQLGroupSpec::GroupColumn) continue;
    // COUNT(*) has no child column; -1 leads to a null input pointer, which Fold does not read.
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
      // AVG takes two neighbouring accumulators, the sum and then the count, and Deliver relies on
      // that order. For {column, AVG, COUNT(*)} the row is key, sum, count, count of rows: one key
      // and three accumulators.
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
  _accs = std::move(accs);
  for (const Accumulator& a : _accs) _accInputs.push_back(a.column >= 0 ? _child->GetValueStoreAddr(a.column) : nullptr);
  _keyCount = _groupColumns->NrElements();
  int width = _keyCount + _accCount;
  for (const auto* e = _groupColumns->Head(); e; e = e->next) {
    _keyStores.push_back(_child->GetValueStoreAddr(e->element));
    _rowDescriptors.push_back(_child->GetColumnDescriptor(e->element));
    _directions.push_back(SQLSortAscending);
  }
  // PushSort put the sorted columns first in the key, so the i-th sort spec belongs to the i-th
  // key. Keys beyond them stay ascending.
  if (_sortSpecs) {
    size_t i = 0;
    for (const auto* e = _sortSpecs->Head(); e && i < _directions.size(); e = e->next, ++i)
      _directions[i] = e->element.direction;
  }
  _rowDescriptors.insert(_rowDescriptors.end(), accDescriptors.begin(), accDescriptors.end());
  // Never empty: the runs read the first element of each.
  _directions.resize(_directions.size() > 0 ? _directions.size() : 1);
  _rowDescriptors.resize(_rowDescriptors.size() > 0 ? _rowDescriptors.size() : 1);
  // The runs receive the data pointers of both vectors, so neither may grow after this point.
  _runs = std::make_unique<SQLSortedRuns>(width, _rowDescriptors.data(), _keyCount, _directions.data(),
                                          SQLSortedRuns::RunRowsFor(-1));
  _current = std::make_unique<SQLValueStore[]>(static_cast<size_t>(width > 0 ? width : 1));
}

// Takes one child row into an accumulator. Nulls are skipped by all but COUNT(*), so over the
// values null, 4, 3 COUNT gives 2, SUM gives 7 and COUNT(*) gives 3.
void SQLRSGroup::Fold(SQLValueStore* acc, const Accumulator& a, const SQLValueStore* value) {
  // Must come before the null test, as value is a null pointer for COUNT(*).
  if (a.kind == SQLGroupSpec::CountStar) {
    acc->SetInteger(acc->GetInteger() + 1);
    return;
  }
  if (value->IsNull()) return;
  switch (a.func) {
    case SQLSetFuncCount: acc->SetInteger(acc->GetInteger() + 1); return;
    // DoPrepare has split AVG into SUM and COUNT, so it cannot arrive here from Build.
    case SQLSetFuncAvg: SQLAbort(__FILE__, __LINE__, "Unexpected set funcion (AVG) in group buffer");
    default: break;
  }
  // The first value that is not null becomes the accumulator; a group without one keeps its null.
  if (acc->IsNull() || acc->GetType() == SQL_UNDEFINED) {
    acc->Copy(value);
    return;
  }
  switch (a.func) {
    case SQLSetFuncMin:
      // Only a definite TV_TRUE replaces the value, so on a tie the earlier one is kept.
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
  // Partial counts are added, not incremented: 3 in one run and 4 in another make 7.
  if (a.kind == SQLGroupSpec::CountStar || a.func == SQLSetFuncCount) {
    int64_t n = static_cast<int64_t>(acc->GetInteger()) + other->GetInteger();
    acc->SetInteger(static_cast<int32_t>(n));
    return;
  }
  // The other run saw only nulls for this group and has nothing to contribute.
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

// Reads the whole child and leaves the groups in _runs, with the first one in _pending. Without
// keys there is one running row; with keys each child row is looked up by hash or in the ordered
// index, gets a new row if its group is not in memory, and is folded into it.
void SQLRSGroup::Build() {
  int width = _keyCount + _accCount;
  auto init = [&](SQLValueStore* row) {
    for (int a = 0; a < _accCount; ++a) {
      SQLValueStore* acc = &row[_keyCount + a];
      // Counts start at zero, not null, so a group without values reports 0.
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
  std::vector<std::unique_ptr<SQLValueStore[]>> rows;
  // Each row is its own allocation, so a pointer to it stays good while the vector grows, until
  // flush clears the vector.
  auto newRow = [&]() {
    rows.push_back(std::make_unique<SQLValueStore[]>(static_cast<size_t>(width > 0 ? width : 1)));
    return rows.back().get();
  };
  // Without group columns the result is one row even when the child has none: COUNT is then 0 and
  // SUM null. With keys, an empty child gives no groups.
  if (_keyCount == 0) {
    SQLValueStore* row = newRow();
    init(row);
    while (_child->Fetch())
      for (int a = 0; a < _accCount; ++a) Fold(&row[a], _accs[a], _accInputs[a]);
    std::vector<const SQLValueStore*> ptrs(static_cast<size_t>(width > 0 ? width : 1));
    for (int j = 0; j < width; ++j) ptrs[static_cast<size_t>(j)] = &row[j];
    _runs->Add(ptrs.data());
  } else {
    // The index stores row numbers only; the comparison looks the keys up in rows, so a row must
    // have its keys before its number is inserted.
    SQLRSGroupIndexLess less{&rows, _keyStores.data(), _keyCount, _directions.data()};
    std::set<int, SQLRSGroupIndexLess> index(less);
    // Groups are found through a hash of their keys while every key value
    // is an integer, a date, a day interval, a string or null; the first
    // value of another type moves the groups into the ordered index, which
    // finds them by comparison. Hashed groups are put in order when they
    // go to the runs.
    bool hashed = true;
    // Open addressing: {hash, row} slots, row -1 when free, at most half
    // full; a probe reaches a row's stores only when the whole hash matches.
    std::vector<std::pair<uint64_t, int>> slots(1024, {0, -1});
    // Number of occupied slots, compared with the table size to decide when to double it.
    size_t used = 0;
    auto clearSlots = [&]() {
      std::fill(slots.begin(), slots.end(), std::pair<uint64_t, int>{0, -1});
      used = 0;
    };
    // Linear probing from the low bits of the hash. The mask works because the size starts at 1024
    // and only doubles, so it stays a power of two. The caller must know that the group is not in
    // the table yet.
    auto place = [&](uint64_t hash, int row) {
      size_t mask = slots.size() - 1, i = hash & mask;
      while (slots[i].second >= 0) i = (i + 1) & mask;
      slots[i] = {hash, row};
    };
    // The most groups held in memory before they are written out as a run.
    int limit = _runs->RunRows();
    bool flushed = false;
    // Returns the row numbers in key order. The index already has that order; hashed rows have
    // none and are sorted here.
    auto ordered = [&]() {
      std::vector<int> order;
      if (!hashed) {
        order.assign(index.begin(), index.end());
        return order;
      }
      // Sorts on a 64-bit prefix of the first key, and compares full keys only where two prefixes
      // are equal.
      std::vector<std::pair<uint64_t, int>> keyed(rows.size());
      for (size_t r = 0; r < rows.size(); ++r) {
        uint64_t p = 0;
        SQLKeyPrefix(&rows[r][0], &p);
        keyed[r] = {_directions[0] == SQLSortDescending ? ~p : p, static_cast<int>(r)};
      }
      std::sort(keyed.begin(), keyed.end(), [&](const std::pair<uint64_t, int>& x, const std::pair<uint64_t, int>& y) {
        if (x.first != y.first) return x.first < y.first;
        return less(x.second, y.second);
      });
      for (const auto& k : keyed) order.push_back(k.second);
      return order;
    };
    // Writes the groups in memory as one ordered run. The pointers in run lead into rows, so the
    // rows are freed only afterwards. A key written here can turn up again in a later run; DoFetch
    // combines the two.
    auto flush = [&]() {
      flushed = true;
      std::vector<const SQLValueStore*> run;
      for (int r : ordered()) run.push_back(rows[static_cast<size_t>(r)].get());
      _runs->AddOrderedRun(run);
      index.clear();
      clearSlots();
      rows.clear();
    };
    while (_child->Fetch()) {
      SQLValueStore* row = nullptr;
      uint64_t hash = 0;
      // The switch is one way: once a key cannot be hashed, the rest of this build uses the index.
      if (hashed && !hash_keys(_keyStores.data(), _keyCount, &hash)) {
        hashed = false;
        clearSlots();
        // The hashed rows already have distinct keys, so each insert succeeds and no group is
        // lost.
        for (size_t r = 0; r < rows.size(); ++r) index.insert(static_cast<int>(r));
      }
      if (hashed) {
        // The search ends at the first free slot, which exists because the table is kept at most
        // half full.
        size_t mask = slots.size() - 1;
        for (size_t i = hash & mask; slots[i].second >= 0; i = (i + 1) & mask)
          if (slots[i].first == hash && less.Same(slots[i].second, -1)) {
            row = rows[static_cast<size_t>(slots[i].second)].get();
            break;
          }
      } else {
        // -1 stands for the child's current key, so nothing is copied just to search.
        auto it = index.find(-1);
        if (it != index.end()) row = rows[static_cast<size_t>(*it)].get();
      }
      if (!row) {
        // Only a new group can cause a flush; rows of groups in memory are folded without limit.
        // The flush precedes newRow, since it would otherwise write and free the row being
        // started.
        if (static_cast<int>(rows.size()) >= limit) flush();
        row = newRow();
        // The keys are copied because the child's stores change with its next row.
        for (int k = 0; k < _keyCount; ++k) row[k].Copy(_keyStores[k]);
        init(row);
        // Taken after a possible flush, so numbering restarts at 0 for each batch.
        int added = static_cast<int>(rows.size()) - 1;
        if (hashed) {
          // With 1024 slots the 512th group still fits, as 2 * 512 is not above 1024; the 513th
          // doubles the table to 2048.
          if (2 * (used + 1) > slots.size()) {
            std::vector<std::pair<uint64_t, int>> old(slots.size() * 2, {0, -1});
            // After the swap slots is the larger empty table and old holds the entries, which are
            // placed again by their stored hashes without touching the keys.
            old.swap(slots);
            for (const auto& slot : old)
              if (slot.second >= 0) place(slot.first, slot.second);
          }
          place(hash, added);
          ++used;
        } else {
          index.insert(added);
        }
      }
      for (int a = 0; a < _accCount; ++a) Fold(&row[_keyCount + a], _accs[a], _accInputs[a]);
    }
    // Once a run has been written, the remaining groups must follow as a run too.
    if (flushed) {
      if (!rows.empty()) flush();
    } else {
      // Everything fitted in memory: the groups go to the runs' batch, which
      // sorts them, and never to a file.
      std::vector<const SQLValueStore*> ptrs(static_cast<size_t>(width > 0 ? width : 1));
      for (const auto& r : rows) {
        for (int j = 0; j < width; ++j) ptrs[static_cast<size_t>(j)] = &r[j];
        _runs->Add(ptrs.data());
      }
    }
  }
  rows.clear();
  _runs->Finish();
  // Reads one row ahead: DoFetch expects _pending to hold the next group, or null at the end.
  _pending = _runs->Next();
}

// Spreads a finished working row over the output columns: first the keys, then the accumulators.
void SQLRSGroup::Deliver(const SQLValueStore* row) {
  int k = 0;
  for (const auto* e = _groupColumns->Head(); e; e = e->next, ++k) {
    int o = 0;
    // A group column may be selected several times or not at all, so every matching output gets
    // the key.
    for (const auto* s = _specs->Head(); s; s = s->next, ++o)
      if (s->element.kind == SQLGroupSpec::GroupColumn && s->element.columnId == e->element) _outputs[o].Copy(&row[k]);
  }
  // Walks the accumulators in the order DoPrepare made them, two steps for AVG and one for the
  // others; the two methods must agree.
  int a = 0, o = 0;
  for (const auto* s = _specs->Head(); s; s = s->next, ++o) {
    const SQLGroupSpec& spec = s->element;
    if (spec.kind == SQLGroupSpec::GroupColumn) continue;
    const SQLValueStore* acc = &row[_keyCount + a];
    if (spec.kind == SQLGroupSpec::SetFunction && spec.setFunc == SQLSetFuncAvg) {
      const SQLValueStore* count = &row[_keyCount + a + 1];
      // An average over no values is null, which also avoids dividing by zero. Otherwise the
      // division is real: a sum of 7 over 2 values gives 3.5.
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

// The first call after Exec builds all groups; each call then delivers one.
int SQLRSGroup::DoFetch() {
  if (_build) {
    _runs->Empty();
    Build();
    _build = False;
  }
  if (!_pending) return 0;
  int width = _keyCount + _accCount;
  // Copied before the runs move on, because the accumulators of further runs are merged into this
  // copy.
  for (int j = 0; j < width; ++j) _current[j].Copy(&_pending[j]);
  // Equal keys from other runs are the same group.
  for (;;) {
    // Equal keys come next to each other in the merged order, so looking one row ahead suffices.
    // If the runs yield (A, 2), (A, 3), (B, 1) for a count, A is delivered with 5 and B waits in
    // _pending for the next call. Without keys there is just one row and nothing to compare.
    _pending = _runs->Next();
    if (!_pending || _keyCount == 0 || _runs->Compare(_pending, _current.get()) != 0) break;
    for (int a = 0; a < _accCount; ++a) Merge(&_current[_keyCount + a], _accs[a], &_pending[_keyCount + a]);
  }
  Deliver(_current.get());
  return 1;
}

int SQLRSGroup::DoGetNumCols() { return _outCount; }
const SQLColumnDescriptor* SQLRSGroup::DoGetColumnDescriptor(int column) { return _outDescriptors[column]; }
const SQLValueStore* SQLRSGroup::DoGetValueStoreAddr(int column) { return &_outputs[column]; }
// The limit is not passed down: a number of groups does not tell how many child rows they need.
void SQLRSGroup::DoSetMaxRows(int) {}

// Only marks the build as due; the child's rows are read at the first fetch. Clearing _pending
// drops a group left from an earlier execution.
void SQLRSGroup::DoExec() {
  _build = True;
  _pending = nullptr;
  _child->Exec();
}

void SQLRSGroup::DoBreak() {
  // Break may come before Prepare, when there are no runs yet.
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
  // Indexed by the value of the set function, so the order must follow SQLSetFuncSpec; values
  // outside 0 to 4 print as "?(".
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
