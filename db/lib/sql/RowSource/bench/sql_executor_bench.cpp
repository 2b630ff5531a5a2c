// The client executor against SQLite in memory on the same 1M rows, in the
// same run: ORDER BY, GROUP BY with COUNT and SUM, and a three-conjunct
// filter counted; the sort and grouping again with a small row cache
// (forced spilling) against SQLite with a small page cache and temp_store
// FILE. String-key sorts (8 and 30 bytes, ASCII letters and bytes above
// 0x80) and GROUP BY with 10^3 to n/2 groups, each on a table of its own
// (key, value) loaded into SQLite as well.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <iterator>
#include <random>
#include <string>

#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "general/lib/al_1/env/al_env.h"
#include "test/bench/kse_bench.h"

using namespace sqlrs_test;

namespace {

// Row count of Data() and of every KeyTable(), and the base of the group count of "ghalf"
// (500,000), so a change here moves that case as well.
constexpr int kRows = 1'000'000;

// Builds the shared table once, on the first call, and hands out the same pointer afterwards. The
// fixed seed gives both engines and repeated runs the same rows.
std::shared_ptr<Table>& Data() {
  static std::shared_ptr<Table> t = [] {
    auto table = std::make_shared<Table>(
        "t", std::vector<Column>{{"k", SQL_INTEGER}, {"g", SQL_INTEGER}, {"v", SQL_INTEGER}, {"s", SQL_STRING, 8}});
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> key(0, 1 << 30), group(0, 999), value(0, 1000);
    table->rows.reserve(kRows);
    // Braced initialisers are evaluated left to right, so the generator is drawn for k, then g,
    // then v; reordering the columns changes the data. s cycles through "s0" to "s976", at most 4
    // bytes, within the declared width of 8.
    for (int i = 0; i < kRows; ++i)
      table->rows.push_back({Int(key(rng)), Int(group(rng)), Int(value(rng)), Str("s" + std::to_string(i % 977))});
    return table;
  }();
  return t;
}

// A (key, value) table: keys of `width` random bytes (letters, or bytes from
// 0x80 up as well), or integer group numbers below `groups`.
std::shared_ptr<Table> KeyTable(const char* name, int width, bool high, int groups) {
  // A non-zero `groups` selects the integer key and then `width` and `high` are not used for the
  // values; zero selects string keys of exactly `width` bytes.
  auto table = std::make_shared<Table>(
      name, std::vector<Column>{{"k", groups ? SQL_INTEGER : SQL_STRING, static_cast<uint32_t>(width)},
                                {"v", SQL_INTEGER}});
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> letter('a', 'z'), high_byte(0x80, 0xfe), value(0, 1000), coin(0, 1);
  // The distribution is constructed for string tables too, and its upper bound must not be below
  // its lower one, so zero groups gives the range 0 to 0 instead of 0 to -1.
  std::uniform_int_distribution<int> group(0, groups > 0 ? groups - 1 : 0);
  table->rows.reserve(kRows);
  std::string key;
  for (int i = 0; i < kRows; ++i) {
    if (groups) {
      table->rows.push_back({Int(group(rng)), Int(value(rng))});
      continue;
    }
    key.clear();
    for (int j = 0; j < width; ++j) {
      // The coin is only tossed when `high` is set, so roughly half the bytes of such a key are
      // 0x80 or above and the rest are letters.
      int b = high && coin(rng) ? high_byte(rng) : letter(rng);
      if (b == 0xfe) b = 0xfd;  // never the lead byte of a 4-byte character
      key += static_cast<char>(b);
    }
    table->rows.push_back({Str(key), Int(value(rng))});
  }
  return table;
}

// One key-table case: the arguments for KeyTable() and the two copies of the result, one for the
// client executor and one inside SQLite. `name` is also the table name in the SQL text, so it must
// be usable there unquoted.
struct Keyed {
  const char* name;
  int width;
  bool high;
  int groups;
  std::shared_ptr<Table> table;
  SQLite lite;
};

// The position in this array is the template argument of the key benchmarks: 0 to 3 are sorted, 4
// to 6 are grouped. Reordering or inserting rows means changing the registrations too. With 1M
// draws from 500,000 numbers, "ghalf" gets about 432,000 distinct groups, since some numbers are
// never drawn.
Keyed kKeyed[] = {
    {"a8", 8, false, 0, {}, {}},          {"a30", 30, false, 0, {}, {}},       {"h8", 8, true, 0, {}, {}},
    {"h30", 30, true, 0, {}, {}},         {"g1k", 0, false, 1000, {}, {}},     {"g100k", 0, false, 100000, {}, {}},
    {"ghalf", 0, false, kRows / 2, {}, {}},
};

// Fills a case on first use; a non-null `table` marks it as built, so later calls only return the
// reference.
Keyed& Keyed_(int i) {
  Keyed& k = kKeyed[i];
  if (!k.table) {
    k.table = KeyTable(k.name, k.width, k.high, k.groups);
    k.lite.Load(*k.table);
  }
  return k;
}

// Returns one of two databases holding the same rows, loading each on its first use. `small` picks
// the one with the reduced page cache and also indexes `loaded`.
SQLite& Lite(bool small) {
  static SQLite memory, file;
  static bool loaded[2] = {false, false};
  SQLite& db = small ? file : memory;
  if (!loaded[small]) {
    if (small) db.Exec("PRAGMA cache_size = 100; PRAGMA temp_store = FILE");
    db.Load(*Data());
    loaded[small] = true;
  }
  return db;
}

// Runs a prepared tree once, from Exec to Break, fetching until no row is left. Column 0 of each
// row is added up and passed to DoNotOptimize so that the reads have a visible use.
void Drain(SQLRowSource* rs) {
  rs->Exec();
  int64_t n = 0;
  while (rs->Fetch()) n += rs->GetValueStoreAddr(0)->GetInteger();
  rs->Break();
  benchmark::DoNotOptimize(n);
}

// SQLite's counterpart of Drain(). It reads every column of every row, adding the byte length for
// text and the integer value otherwise. The statement is prepared and finalised here, so that cost
// falls inside the timed loops that call it.
void Query(SQLite& db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db.db, sql, -1, &stmt, nullptr);
  int64_t n = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW)
    for (int i = 0; i < sqlite3_column_count(stmt); ++i)
      n += sqlite3_column_type(stmt, i) == SQLITE_TEXT ? sqlite3_column_bytes(stmt, i) : sqlite3_column_int64(stmt, i);
  sqlite3_finalize(stmt);
  benchmark::DoNotOptimize(n);
}

// Resets the fixture before each benchmark, then sets the row cache if one is given; null means no
// setting beyond the reset.
void SetCache(const char* rows) {
  sql_dbc_fixture::reset();
  if (rows) sql_dbc_fixture::set_resource("kelo_sql_cacherows", rows);
}

SQLRSPtr SortTree() {
  auto specs = std::make_unique<SQLSortSpecList>();
  specs->Append(SQLSortSpec{0, SQLSortAscending});
  return std::make_unique<SQLRSSort>(Leaf(Data()), std::move(specs));
}

// Groups by column 1 (g). All rows of a group share g, so its minimum is the group number itself,
// which matches the plain g in the SQL of LiteGroup.
SQLRSPtr GroupTree() {
  auto specs = std::make_unique<SQLGroupSpecList>();
  specs->Append(SQLGroupSpec{1, 0, SQLSetFuncMin});
  specs->Append(SQLGroupSpec{0, 2, SQLSetFuncCount});
  specs->Append(SQLGroupSpec{2, 1, SQLSetFuncSum});
  return std::make_unique<SQLRSGroup>(Leaf(Data()), Ints({1}), std::move(specs));
}

// Builds g > 100 AND (v < 900 AND g <> 500) under a count. g passes for 898 of its 1,000 values
// and v for 900 of 1,001, so about 807,000 rows are counted.
SQLRSPtr FilterTree() {
  const Table& t = *Data();
  auto cmp = [&](int c, SQLRSSCCompOperator op, int v) -> SQLRSSCCondPtr {
    return std::make_unique<SQLRSSCComparison>(Ref(c, t.Descriptor(c)), op, std::make_unique<SQLRSSCIntegerConst>(v));
  };
  auto where = std::make_unique<SQLRSSCAnd>(
      cmp(1, SQLRSSC_GREATER_THAN, 100),
      std::make_unique<SQLRSSCAnd>(cmp(2, SQLRSSC_LESS_THAN, 900), cmp(1, SQLRSSC_NOT_EQUAL, 500)));
  auto specs = std::make_unique<SQLGroupSpecList>();
  specs->Append(SQLGroupSpec{0, 2, SQLSetFuncCount});
  // The empty list of group columns puts all rows that pass into a single group, like count(*)
  // without GROUP BY.
  return std::make_unique<SQLRSGroup>(std::make_unique<SQLRSFilter>(Leaf(Data()), std::move(where)), Ints({}),
                                      std::move(specs));
}

// Declared ahead because the key templates below call it before its definition.
void Ours(benchmark::State& state, SQLRSPtr (*make)(), const char* cache);

// The case index is a template argument, not a parameter, so that each instance is a plain
// function without arguments, as Ours() expects.
template <int I>
SQLRSPtr KeySortTree() {
  auto specs = std::make_unique<SQLSortSpecList>();
  specs->Append(SQLSortSpec{0, SQLSortAscending});
  return std::make_unique<SQLRSSort>(Leaf(Keyed_(I).table), std::move(specs));
}

template <int I>
SQLRSPtr KeyGroupTree() {
  // As in GroupTree(), the minimum of the key column stands for the key itself; v is column 1 in
  // these tables.
  auto specs = std::make_unique<SQLGroupSpecList>();
  specs->Append(SQLGroupSpec{0, 0, SQLSetFuncMin});
  specs->Append(SQLGroupSpec{0, 1, SQLSetFuncCount});
  specs->Append(SQLGroupSpec{1, 1, SQLSetFuncSum});
  return std::make_unique<SQLRSGroup>(Leaf(Keyed_(I).table), Ints({0}), std::move(specs));
}

template <int I>
void KeySort(benchmark::State& s) {
  Ours(s, KeySortTree<I>, nullptr);
}
template <int I>
void KeyGroup(benchmark::State& s) {
  Ours(s, KeyGroupTree<I>, nullptr);
}
template <int I>
void LiteKeySort(benchmark::State& s) {
  // The temporary string lives until the end of the full expression, so the c_str() pointer stays
  // valid throughout Query().
  for (auto _ : s) Query(Keyed_(I).lite, (std::string("SELECT k, v FROM ") + Keyed_(I).name + " ORDER BY k").c_str());
}
template <int I>
void LiteKeyGroup(benchmark::State& s) {
  for (auto _ : s)
    Query(Keyed_(I).lite, (std::string("SELECT k, count(*), sum(v) FROM ") + Keyed_(I).name + " GROUP BY k").c_str());
}

// The cache is set before the tree is built and prepared. All of that happens ahead of the loop
// and is not timed; each iteration executes the same prepared tree again through Drain().
void Ours(benchmark::State& state, SQLRSPtr (*make)(), const char* cache) {
  SetCache(cache);
  SQLRSPtr tree = SQLRowSource::OptimizeRS(make());
  SQLRSPrepareContext ctx;
  tree->Prepare(&ctx);
  for (auto _ : state) Drain(tree.get());
}

void Sort(benchmark::State& s) { Ours(s, SortTree, nullptr); }
void Group(benchmark::State& s) { Ours(s, GroupTree, nullptr); }
void Filter(benchmark::State& s) { Ours(s, FilterTree, nullptr); }
void SortSpill(benchmark::State& s) { Ours(s, SortTree, "1000"); }
// The cache is smaller than in SortSpill because grouping has far fewer results: 100 rows is a
// tenth of the 1,000 values of g.
void GroupSpill(benchmark::State& s) { Ours(s, GroupTree, "100"); }

void LiteSort(benchmark::State& s) {
  for (auto _ : s) Query(Lite(false), "SELECT k, g, v, s FROM t ORDER BY k");
}
void LiteGroup(benchmark::State& s) {
  for (auto _ : s) Query(Lite(false), "SELECT g, count(*), sum(v) FROM t GROUP BY g");
}
void LiteFilter(benchmark::State& s) {
  // Must keep the same conditions as FilterTree(), or the two sides count different rows.
  for (auto _ : s) Query(Lite(false), "SELECT count(*) FROM t WHERE g > 100 AND v < 900 AND g <> 500");
}
void LiteSortFile(benchmark::State& s) {
  for (auto _ : s) Query(Lite(true), "SELECT k, g, v, s FROM t ORDER BY k");
}
void LiteGroupFile(benchmark::State& s) {
  for (auto _ : s) Query(Lite(true), "SELECT g, count(*), sum(v) FROM t GROUP BY g");
}

// Iterations(1) makes the library append "/iterations:1" to the registered name, and main() looks
// the results up under that full name.
BENCHMARK(Sort)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LiteSort)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Group)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LiteGroup)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Filter)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LiteFilter)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SortSpill)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LiteSortFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(GroupSpill)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LiteGroupFile)->Unit(benchmark::kMillisecond)->Iterations(1);
// Name() replaces the default "KeySort<0>", so the pairs in main() use the short name. The index
// must match the row of kKeyed that the name describes.
BENCHMARK(KeySort<0>)->Name("SortA8")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LiteKeySort<0>)->Name("LiteSortA8")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(KeySort<1>)->Name("SortA30")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LiteKeySort<1>)->Name("LiteSortA30")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(KeySort<2>)->Name("SortH8")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LiteKeySort<2>)->Name("LiteSortH8")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(KeySort<3>)->Name("SortH30")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LiteKeySort<3>)->Name("LiteSortH30")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(KeyGroup<4>)->Name("Group1k")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LiteKeyGroup<4>)->Name("LiteGroup1k")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(KeyGroup<5>)->Name("Group100k")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LiteKeyGroup<5>)->Name("LiteGroup100k")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(KeyGroup<6>)->Name("GroupHalf")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LiteKeyGroup<6>)->Name("LiteGroupHalf")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// Sets up the spill folder, builds all data, runs the pairs and then deletes the folder.
int main(int argc, char** argv) {
  // Spill files go to a private folder, removed at the end.
  char dir[] = "/tmp/sqlexec_benchXXXXXX";
  // mkdtemp writes the unique suffix into `dir` itself, so it has to be a writable array. On
  // failure nothing has been created yet, and the program ends with 1.
  if (!mkdtemp(dir)) return 1;
  setenv("KSE_TMP", dir, 1);
  al_env_forget();
  // Builds every table and loads every SQLite copy up front. The SQLite benchmarks call Lite() and
  // Keyed_() inside their timed loops, so without this the first one to use a table would also be
  // timed for generating and loading it.
  Data();
  Lite(false);
  Lite(true);
  for (int i = 0; i < static_cast<int>(std::size(kKeyed)); ++i) Keyed_(i);
  // Each row names a client benchmark and its SQLite counterpart; both names must match the
  // registrations above exactly, suffix included.
  ksebench::run_pairs(argc, argv,
                      {{"client sort of 1M rows / SQLite ORDER BY", "Sort/iterations:1", "LiteSort/iterations:1", 1.5},
                       {"client GROUP BY (COUNT, SUM) / SQLite", "Group/iterations:1", "LiteGroup/iterations:1", 1.5},
                       {"client 3-conjunct filter / SQLite count(*)", "Filter/iterations:1", "LiteFilter/iterations:1", 1.5},
                       {"spilling sort (1,000 cache rows) / SQLite temp_store FILE", "SortSpill/iterations:1",
                        "LiteSortFile/iterations:1", 3},
                       {"spilling GROUP BY (100 cache rows) / SQLite temp_store FILE", "GroupSpill/iterations:1",
                        "LiteGroupFile/iterations:1", 3},
                       {"sort on 8-byte letter keys / SQLite", "SortA8/iterations:1", "LiteSortA8/iterations:1", 1.5},
                       {"sort on 30-byte letter keys / SQLite", "SortA30/iterations:1", "LiteSortA30/iterations:1", 1.5},
                       {"sort on 8-byte keys with bytes from 0x80 / SQLite", "SortH8/iterations:1",
                        "LiteSortH8/iterations:1", 1.5},
                       {"sort on 30-byte keys with bytes from 0x80 / SQLite", "SortH30/iterations:1",
                        "LiteSortH30/iterations:1", 1.5},
                       {"GROUP BY into 1,000 groups / SQLite", "Group1k/iterations:1", "LiteGroup1k/iterations:1", 1.5},
                       {"GROUP BY into 100,000 groups / SQLite", "Group100k/iterations:1", "LiteGroup100k/iterations:1",
                        1.5},
                       {"GROUP BY into n/2 groups / SQLite", "GroupHalf/iterations:1", "LiteGroupHalf/iterations:1",
                        1.5}});
  std::filesystem::remove_all(dir);
  return 0;
}
