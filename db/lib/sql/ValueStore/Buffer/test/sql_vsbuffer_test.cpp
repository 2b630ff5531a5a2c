// Row buffers: the cache and its spill file (records read back as written,
// mode 0600 below KSE_TMP, removed when emptied), the sorted id array, and
// sorted runs against std::sort.
#include "db/lib/sql/ValueStore/Buffer/sql_vsbuffer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "general/lib/al_1/env/al_env.h"
#include "test/support/kse_test.h"

namespace {

// Drives row buffers with caches of two rows, so that a third write already forces a spill into a
// temporary directory belonging to the test. Rows are written from caller-owned stores, pushed out
// by later accesses and compared after being read back, while the directory is counted to see
// files come and go. The id array is checked for order, duplicates and growth, and sorted runs
// against a plain sort of the same keys. Resource settings are shared between tests, so each one
// starts with a reset.
class VSBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sql_dbc_fixture::reset();
    al_env_forget();
  }
  void TearDown() override { al_env_forget(); }
  size_t FilesInTmp() const {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp.path())) n += e.is_regular_file();
    return n;
  }
  // Must stay declared before env, whose initializer calls tmp.path(); destruction runs in
  // reverse, so the directory outlives the setting that names it.
  ksetest::TempDir tmp{"vsbuffer"};
  ksetest::ScopedEnv env{"KSE_TMP", tmp.path()};
  SQLColumnDescriptor integer{"i", SQL_INTEGER, 0, 1};
  SQLColumnDescriptor text{"s", SQL_STRING, 6, 1};
  SQLColumnDescriptor real{"r", SQL_REAL, 0, 1};
  SQLColumnDescriptor array{"a", SQL_INTEGER, 0, 3};
  SQLColumnDescriptor stamp{"t", SQL_TIMESTAMP, 0, 1};
};

// p points into this object's own v, so a copied Row would still point at the stores of its
// source.
struct Row {
  SQLValueStore v[5];
  const SQLValueStore* p[5] = {&v[0], &v[1], &v[2], &v[3], &v[4]};
  void Set(int i, bool nullFirst) {
    v[0].SetInteger(i * 7 - 1000);
    // Lengths run from 0 to 6, so the empty string and one that fills the six-character column
    // both occur.
    v[1].SetString("abcdef", static_cast<uint32_t>(i % 7));
    v[2].SetReal(i / 3.0);
    v[3].SetDimension(3);
    for (int e = 0; e < 3; ++e) v[3].GetElement(e)->SetInteger(i + e);
    if (nullFirst) v[3].GetElement(0)->SetNull();
    if (i % 5 == 0) v[3].GetElement(2)->SetNull();
    // The shift binds tighter than the or: the value is 2^40 + i, which needs more than 32 bits
    // and would show a truncated field.
    v[4].SetTimestamp(int64_t{1} << 40 | i);
    if (i % 4 == 0) v[0].SetNull();
  }
};

TEST_F(VSBufferTest, SpilledRowsReadBackAsWrittenAndTheFileGoes) {
  const SQLColumnDescriptor* d[] = {&integer, &text, &real, &array, &stamp};
  SQLVSBuffer buffer(5, d, 2);
  Row row;
  for (int i = 0; i < 40; ++i) {
    row.Set(i, i % 3 == 0);
    EXPECT_EQ(buffer.Write(row.p).row, i);
  }
  ASSERT_TRUE(buffer.HasFile());
  struct stat st;
  ASSERT_EQ(::stat(buffer.FilePath(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::string(buffer.FilePath()).rfind(tmp.path() + "/sql", 0), 0u);
  // Bitmap of 7 element bits (1 byte), 4 + 6 + 8 + 3 x 4 + 8 bytes.
  EXPECT_EQ(buffer.RecordSize(), 1u + 4 + 6 + 8 + 12 + 8);
  // Jumping between distant rows in a cache of two forces reads from the file; the repeated 5 is a
  // cache hit. The second pass reads again rows that the first has evicted.
  for (int pass = 0; pass < 2; ++pass)
    for (int i : {0, 39, 1, 17, 2, 38, 5, 5}) {
      row.Set(i, i % 3 == 0);
      const SQLValueStore* r = buffer.GetForRead(SQLVSBufferId(i));
      for (int c = 0; c < 5; ++c) {
        if (c == 3) continue;  // arrays below, element by element
        // Two nulls count as equal here whatever Compare answers for them.
        bool same = r[c].Compare(&r[c], &row.v[c], SQLCompEQ) == TV_TRUE || (r[c].IsNull() && row.v[c].IsNull());
        EXPECT_TRUE(same) << i << " " << c;
      }
      // Every array element keeps its own null flag.
      for (int e = 0; e < 3; ++e)
        EXPECT_EQ(r[3].GetElement(e)->IsNull(), row.v[3].GetElement(e)->IsNull()) << i << " " << e;
      EXPECT_EQ(r[1].GetLength(), i % 7) << "blank padding is not part of the value";
    }
  EXPECT_EQ(FilesInTmp(), 1u);
  buffer.Empty();
  EXPECT_EQ(FilesInTmp(), 0u);
}

TEST_F(VSBufferTest, UpdatedRowIsWrittenBackOnEviction) {
  const SQLColumnDescriptor* d[] = {&integer};
  SQLVSBuffer buffer(1, d, 2);
  SQLValueStore v;
  const SQLValueStore* p[] = {&v};
  for (int i = 0; i < 5; ++i) v.SetInteger(i), buffer.Write(p);
  // Row 0 was spilled during the writes, so it is read back from the file and changed in the
  // cache. Reading row 1 then evicts row 4, and reading row 2 evicts row 0, which must be written
  // back for the 100 to survive.
  buffer.GetForUpdate(SQLVSBufferId(0))[0].SetInteger(100);
  for (int i = 1; i < 5; ++i) buffer.GetForRead(SQLVSBufferId(i));
  EXPECT_EQ(buffer.GetForRead(SQLVSBufferId(0))[0].GetInteger(), 100);
  EXPECT_EQ(buffer.GetForRead(SQLVSBufferId(4))[0].GetInteger(), 4);
}

TEST_F(VSBufferTest, StringLongerThanItsColumnIsRefused) {
  const SQLColumnDescriptor* d[] = {&text};
  SQLVSBuffer buffer(1, d, 2);
  SQLValueStore v;
  const SQLValueStore* p[] = {&v};
  v.SetString("abcdefg", 7);
  // The cache has room for two rows, so these writes succeed despite the seven characters; the
  // length is checked when a row is encoded for the file.
  buffer.Write(p);
  buffer.Write(p);
  try {
    buffer.Write(p);  // spills row 0
    FAIL() << "no error";
  } catch (const SQLException& e) {
    EXPECT_STREQ(e.GetSQLState(), "22001");
  }
}

TEST_F(VSBufferTest, TwoBuffersUseTwoFiles) {
  const SQLColumnDescriptor* d[] = {&integer};
  SQLVSBuffer a(1, d, 2), b(1, d, 2);
  SQLValueStore v;
  const SQLValueStore* p[] = {&v};
  v.SetInteger(1);
  for (int i = 0; i < 3; ++i) a.Write(p), b.Write(p);
  ASSERT_TRUE(a.HasFile() && b.HasFile());
  EXPECT_STRNE(a.FilePath(), b.FilePath());
  EXPECT_EQ(FilesInTmp(), 2u);
}

TEST_F(VSBufferTest, CacheSizeComesFromTheResource) {
  const SQLColumnDescriptor* d[] = {&integer};
  EXPECT_EQ(SQLVSBuffer(1, d, -1).CacheCapacity(), 71);
  sql_dbc_fixture::set_resource("kelo_sql_cacherows", "5");
  EXPECT_EQ(SQLVSBuffer(1, d, -1).CacheCapacity(), 5);
  // A setting below 2 is ignored and the default of 71 applies.
  sql_dbc_fixture::set_resource("kelo_sql_cacherows", "1");
  EXPECT_EQ(SQLVSBuffer(1, d, -1).CacheCapacity(), 71);
}

// The subtraction cannot overflow for the small row numbers used here; keys far apart with
// opposite signs could.
int by_row(const SQLVSBufferId& a, const SQLVSBufferId& b, void*) { return a.row - b.row; }

TEST_F(VSBufferTest, SortedIdArray) {
  SQLVSBufferIdKeySQLVSBufferIdArray array(by_row, nullptr);
  // The stepper keeps a pointer to the array, so it sees entries inserted after it was made.
  SQLVSBufferIdKeySQLVSBufferIdArraystepper stepper(&array);
  EXPECT_FALSE(stepper.First());
  for (int k : {5, 1, 3}) array.Insert(SQLVSBufferId(k), SQLVSBufferId(k * 10));
  std::vector<int> keys;
  for (Bool more = stepper.First(); more; more = stepper.Next()) keys.push_back(stepper.GetCurrentKey().row);
  EXPECT_EQ(keys, (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(array.Lookup(SQLVSBufferId(3)).row, 30);
  EXPECT_THROW(array.Lookup(SQLVSBufferId(4)), SLExNotExists);
  EXPECT_THROW(array.Insert(SQLVSBufferId(3), SQLVSBufferId(0)), SLExDuplicate);
  array.SetAllowDuplicates(True);
  array.Insert(SQLVSBufferId(3), SQLVSBufferId(0));
  // Three entries plus the duplicate make 4, and 996 more fill the initial capacity of 1000
  // exactly. The next insert has to grow the array; the count of 1001 also shows that the refused
  // duplicate added nothing.
  for (int k = 0; k < 996; ++k) array.Insert(SQLVSBufferId(1000 + k), SQLVSBufferId(0));
  EXPECT_EQ(array.Capacity(), 1000);
  array.Insert(SQLVSBufferId(5000), SQLVSBufferId(0));
  EXPECT_EQ(array.Count(), 1001);
  EXPECT_EQ(array.Capacity(), 1300);
  // An external id keeps the whole pointer.
  SQLValueStore v;
  const SQLValueStore* p[] = {&v};
  EXPECT_EQ(SQLVSBufferId(p).GetExternal(), p);
}

// Sorted runs against std::sort on the same keys: nulls last ascending,
// first descending; spilled (tiny batches) and in memory.
TEST_F(VSBufferTest, SortedRunsMatchStdSort) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> value(-20, 20);
  const SQLColumnDescriptor* d[] = {&integer, &integer};
  // 200 rows in batches of 2 give 100 runs, and in batches of 3 give 67. Both exceed the fan-in of
  // 64 and so need a merge pass, while a batch of 1000 stays in memory.
  for (int batch : {2, 3, 1000}) {
    for (SQLSortDir dir : {SQLSortAscending, SQLSortDescending}) {
      // One key column: the second column carries the row's id and takes no part in the ordering.
      SQLSortedRuns runs(2, d, 1, &dir, batch);
      std::vector<std::pair<int, int>> expected;  // (key or 99 for null, id)
      SQLValueStore v[2];
      const SQLValueStore* p[] = {&v[0], &v[1]};
      for (int i = 0; i < 200; ++i) {
        int k = value(rng);
        v[0].SetInteger(k);
        if (k > 15) v[0].SetNull();
        v[1].SetInteger(i);
        runs.Add(p);
        // 99 lies above the largest key of 15, so nulls sort last ascending and, once the list is
        // reversed, first descending.
        expected.push_back({k > 15 ? 99 : k, i});
      }
      runs.Finish();
      EXPECT_EQ(runs.Spilled(), batch < 1000 ? True : False);
      std::vector<int> keys, want;
      std::vector<int> ids;
      while (const SQLValueStore* r = runs.Next()) {
        keys.push_back(r[0].IsNull() ? 99 : r[0].GetInteger());
        ids.push_back(r[1].GetInteger());
      }
      for (auto& e : expected) want.push_back(e.first);
      std::sort(want.begin(), want.end());
      if (dir == SQLSortDescending) std::reverse(want.begin(), want.end());
      EXPECT_EQ(keys, want) << batch;
      // Rows with equal keys may come in any order, so the ids are sorted before checking that 0
      // to 199 each occur once.
      std::sort(ids.begin(), ids.end());
      for (int i = 0; i < 200; ++i) ASSERT_EQ(ids[static_cast<size_t>(i)], i) << "every row once";
      runs.Empty();
      EXPECT_EQ(FilesInTmp(), 0u);
    }
  }
}

}  // namespace
