// ORDER BY and GROUP BY of the executor over random rows against a plain
// reference written from the ordering rules: nulls after every value
// ascending and before them descending, strings in the database's string
// order (bytes above 0x80 whose order differs from their byte values,
// trailing blanks that count for nothing), rows of equal keys in any order.
// Keys are short and few so that ties are many; the tables are larger than
// one in-memory batch, and again with kelo_sql_cacherows 2, so that sorted
// runs are spilled and merged.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/ValueStore/sql_valuestore.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "general/lib/al_1/env/al_env.h"
#include "test/support/kse_test.h"

namespace sql_rssortref_test {

using namespace sqlrs_test;

namespace {

// Columns: 0 row number, 1 string of up to 4 characters, 2 small integer, 3
// string of up to 30 characters (lengths in bytes: a character may take 4).
constexpr int kTag = 0;

std::string RandomText(std::mt19937& rng, int longest) {
  // Letters, blanks, accented letters, the signs 215 and 247, bytes from
  // 0x80 and characters of four bytes.
  static const unsigned char alphabet[] = {'a', 'b', 'B', ' ', 0xE9, 0xC0, 0x80, 0xD7, 0xF7, 0xFD, 0xE0};
  std::string s;
  int n = static_cast<int>(rng() % static_cast<uint32_t>(longest + 1));
  for (int i = 0; i < n; ++i) {
    int pick = static_cast<int>(rng() % (i < 2 ? 4 : sizeof alphabet + 1));  // few distinct heads
    if (pick == 3 || pick == static_cast<int>(sizeof alphabet)) {
      // a character of four bytes (lead byte 0x9B), sometimes cut short
      s += '\x9B';
      for (int j = 0; j < 3 && (i + 1 < longest || rng() % 2); ++j) s += static_cast<char>(0xA0 + rng() % 3);
      continue;
    }
    s += static_cast<char>(alphabet[pick]);
  }
  return s;
}

std::shared_ptr<Table> MakeTable(int rows, uint32_t seed) {
  auto t = std::make_shared<Table>("r", std::vector<Column>{{"tag", SQL_INTEGER},
                                                            {"a", SQL_STRING, 16},
                                                            {"n", SQL_INTEGER},
                                                            {"b", SQL_STRING, 120}});
  std::mt19937 rng(seed);
  for (int i = 0; i < rows; ++i) {
    auto maybe = [&](Value v) { return rng() % 10 == 0 ? Null() : v; };
    t->rows.push_back({Int(i), maybe(Str(RandomText(rng, 4))), maybe(Int(static_cast<int>(rng() % 5))),
                       maybe(Str(RandomText(rng, 30)))});
  }
  return t;
}

// The reference order of two values of one column, ascending.
int Order(const Value& x, const Value& y, SQLType type) {
  if (x.null || y.null) return x.null == y.null ? 0 : (x.null ? 1 : -1);
  if (type == SQL_STRING)
    return SQLStringOrder(x.s.data(), static_cast<int32_t>(x.s.size()), y.s.data(), static_cast<int32_t>(y.s.size()));
  return x.i < y.i ? -1 : (x.i > y.i ? 1 : 0);
}

struct Key {
  int column;
  bool descending;
};

int OrderBy(const Table& t, const std::vector<Value>& x, const std::vector<Value>& y, const std::vector<Key>& keys) {
  for (const Key& k : keys) {
    int c = Order(x[static_cast<size_t>(k.column)], y[static_cast<size_t>(k.column)],
                  t.columns[static_cast<size_t>(k.column)].type);
    if (c) return k.descending ? -c : c;
  }
  return 0;
}

std::vector<std::string> Split(const std::string& row) {
  std::vector<std::string> fields;
  std::stringstream in(row);
  std::string f;
  while (std::getline(in, f, '|')) fields.push_back(f);
  if (!row.empty() && row.back() == '|') fields.emplace_back();
  return fields;
}

// A row's text without the trailing blanks of its fields: a row that went
// through the spill file comes back without them (they count for nothing).
std::string Unpadded(const std::string& row) {
  std::string out;
  bool first = true;
  for (std::string f : Split(row)) {
    while (!f.empty() && f.back() == ' ') f.pop_back();
    out += (first ? "" : "|") + f;
    first = false;
  }
  return out;
}

// A value back from its text in a result row.
Value Parse(const std::string& text, SQLType type) {
  if (text == "NULL") return Null();
  return type == SQL_STRING ? Str(text) : Int(std::stoll(text));
}

class SortReference : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    sql_dbc_fixture::reset();
    al_env_forget();
    if (GetParam()) sql_dbc_fixture::set_resource("kelo_sql_cacherows", "2");
    // More rows than one in-memory batch, fewer where every two rows are a run.
    table = MakeTable(GetParam() ? 9000 : 70000, 20261219);
  }
  void TearDown() override { al_env_forget(); }
  ksetest::TempDir tmp{"sqlsortref"};
  ksetest::ScopedEnv env{"KSE_TMP", tmp.path()};
  std::shared_ptr<Table> table;
};

TEST_P(SortReference, OrderByGivesTheReferenceOrderTiesAndNullsIncluded) {
  const std::vector<std::vector<Key>> cases = {
      {{1, false}}, {{1, true}, {2, false}}, {{2, true}, {3, false}}, {{3, false}, {1, true}}, {{2, false}}};
  const auto rows = Rows(Leaf(table));  // each row's text, by row number
  for (const auto& keys : cases) {
    SCOPED_TRACE(::testing::Message() << "first key " << keys[0].column << (keys[0].descending ? " desc" : ""));
    auto specs = std::make_unique<SQLSortSpecList>();
    for (const Key& k : keys) specs->Append(SQLSortSpec{k.column, k.descending ? SQLSortDescending : SQLSortAscending});
    auto mine = Rows(SQLRowSource::OptimizeRS(std::make_unique<SQLRSSort>(Leaf(table), std::move(specs))));
    std::vector<int> expect(table->rows.size());
    for (size_t i = 0; i < expect.size(); ++i) expect[i] = static_cast<int>(i);
    std::stable_sort(expect.begin(), expect.end(), [&](int x, int y) {
      return OrderBy(*table, table->rows[static_cast<size_t>(x)], table->rows[static_cast<size_t>(y)], keys) < 0;
    });
    ASSERT_EQ(mine.size(), expect.size());
    std::vector<bool> seen(expect.size());
    for (size_t i = 0; i < mine.size(); ++i) {
      const int tag = std::stoi(Split(mine[i])[kTag]);
      ASSERT_TRUE(tag >= 0 && static_cast<size_t>(tag) < seen.size() && !seen[static_cast<size_t>(tag)]) << mine[i];
      seen[static_cast<size_t>(tag)] = true;
      // Every row comes whole, at a place whose key is the reference's there.
      ASSERT_EQ(Unpadded(mine[i]), Unpadded(rows[static_cast<size_t>(tag)]));
      ASSERT_EQ(OrderBy(*table, table->rows[static_cast<size_t>(tag)], table->rows[static_cast<size_t>(expect[i])], keys),
                0)
          << "row " << i << ": " << mine[i] << " where the reference has " << rows[static_cast<size_t>(expect[i])];
    }
  }
}

TEST_P(SortReference, GroupByGivesTheReferenceGroupsInKeyOrder) {
  // group by the keys: the key, count(*), count(n), sum(n)
  const std::vector<std::vector<int>> cases = {{1}, {3}, {2, 1}};
  for (const auto& columns : cases) {
    SCOPED_TRACE(::testing::Message() << "first group column " << columns[0]);
    std::vector<Key> keys;
    for (int c : columns) keys.push_back({c, false});
    auto specs = std::make_unique<SQLGroupSpecList>();
    for (int c : columns) specs->Append(SQLGroupSpec{c, 0, SQLSetFuncMin});
    specs->Append(SQLGroupSpec{0, 2, SQLSetFuncCount});
    specs->Append(SQLGroupSpec{2, 1, SQLSetFuncCount});
    specs->Append(SQLGroupSpec{2, 1, SQLSetFuncSum});
    auto list = std::make_unique<intList>();
    for (int c : columns) list->Append(c);
    auto mine = Rows(SQLRowSource::OptimizeRS(std::make_unique<SQLRSGroup>(Leaf(table), std::move(list), std::move(specs))));
    // The reference: rows in key order, each run of equal keys one group.
    std::vector<const std::vector<Value>*> sorted;
    for (const auto& r : table->rows) sorted.push_back(&r);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const auto* x, const auto* y) { return OrderBy(*table, *x, *y, keys) < 0; });
    struct Group {
      const std::vector<Value>* first;
      int64_t count = 0, counted = 0, sum = 0;
    };
    std::vector<Group> groups;
    for (const auto* r : sorted) {
      if (groups.empty() || OrderBy(*table, *groups.back().first, *r, keys) != 0) groups.push_back({r});
      Group& g = groups.back();
      ++g.count;
      if (!(*r)[2].null) {
        ++g.counted;
        g.sum += (*r)[2].i;
      }
    }
    ASSERT_EQ(mine.size(), groups.size());
    EXPECT_GT(groups.size(), 20u);
    for (size_t i = 0; i < groups.size(); ++i) {
      const auto fields = Split(mine[i]);
      ASSERT_EQ(fields.size(), columns.size() + 3) << mine[i];
      std::vector<Value> key(4, Null());
      for (size_t j = 0; j < columns.size(); ++j)
        key[static_cast<size_t>(columns[j])] =
            Parse(fields[j], table->columns[static_cast<size_t>(columns[j])].type);
      EXPECT_EQ(OrderBy(*table, key, *groups[i].first, keys), 0) << "group " << i << ": " << mine[i];
      const Group& g = groups[i];
      const size_t at = columns.size();
      EXPECT_EQ(fields[at], std::to_string(g.count)) << mine[i];
      EXPECT_EQ(fields[at + 1], std::to_string(g.counted)) << mine[i];
      EXPECT_EQ(fields[at + 2], g.counted ? std::to_string(g.sum) : "NULL") << mine[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cache, SortReference, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ForcedSpill" : "Default"; });

}  // namespace

}  // namespace sql_rssortref_test
