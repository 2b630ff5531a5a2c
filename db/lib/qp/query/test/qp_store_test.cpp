// The query processor's store kinds: sorted index inserts, grouping, the
// byte space and its limits, buffered-update streams and saved blocks, and
// change records checked against the peer written from the record table.
#include <cmath>
#include <map>
#include <random>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qp/rds/qp_rds_query.h"
#include "db/lib/qp/query/test/qp_fixture.h"
#include "general/lib/al_1/num/al_number.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "test/support/kse_test.h"

using qptest::g_log;
using qptest::QpTest;

namespace {

// Drives the row stores and the duplicate-key check through their public calls and compares the
// outcome with hand-worked values or a model kept beside the store. This base fixture opens stores
// from the pool and converts integers to and from the high-byte-first form used in rows; the
// fixtures derived from it add aggregates, request streams and an index in a row buffer. A typical
// test puts rows, mirrors them in a vector or map, then resets the store and reads it back in
// index order. Several tests go past 64 KB on purpose, so that memory and spill file both take
// part. g_log is shared state: it is cleared just before the call whose message is checked.
class Store : public QpTest {
 public:
  rds* long_store(int flags) {
    RdsColumn c{RDS_LONG, RDS_VALUE, RDS_VALUE, 4, 0, 1};
    return qp_rds_open(4, 4, 1, &c, pool_, flags);
  }
  // The cast to unsigned keeps the shifts well defined for negative values: -2 becomes FF FF FF
  // FE.
  static std::vector<unsigned char> be32(int32_t v) {
    auto u = static_cast<uint32_t>(v);
    return {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 8),
            static_cast<unsigned char>(u)};
  }
  // Widening before the shift matters: an unsigned char promotes to int, and a first byte of 0x80
  // or more shifted by 24 would run into its sign bit.
  static int32_t get32(const unsigned char* p) {
    return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
  }
  // Decodes just the first four bytes of a row, so it suits stores whose first column is a long
  // and whose rows fit in 64 bytes. The reset makes the result independent of any earlier reading
  // position.
  std::vector<int32_t> rows_of(rds* store) {
    std::vector<int32_t> out;
    unsigned char row[64];
    qp_rds_reset(store);
    while (qp_rds_next_row(store, row) == 0) out.push_back(get32(row));
    return out;
  }
};

TEST_F(Store, InsertAtZeroShiftsTheIndexNotTheRows) {
  rds* store = long_store(RDS_ROWS | RDS_SORTED);
  ASSERT_NE(store, nullptr);
  // An insert position equal to the row count appends to the index, so these three land in the
  // order given.
  for (int32_t v : {10, 20, 30}) ASSERT_EQ(qp_rds_insert_at(store, be32(v).data(), rds_row_count(store), 0), 0);
  ASSERT_EQ(qp_rds_insert_at(store, be32(5).data(), 0, 0), 0);
  EXPECT_EQ(rows_of(store), (std::vector<int32_t>{5, 10, 20, 30}));
  // storage order is arrival order
  unsigned char raw[16];
  // Reads the byte space, not the index: 16 bytes are four rows of 4, stored as 10, 20, 30, 5. The
  // row inserted last sits at offset 12 although the index names it first.
  ASSERT_EQ(qp_rds_read(store, 0, raw, 16), 0);
  EXPECT_EQ(get32(raw), 10);
  EXPECT_EQ(get32(raw + 12), 5);
  // replace at index position 0 rewrites the row it names
  ASSERT_EQ(qp_rds_insert_at(store, be32(6).data(), 0, 1), 0);
  ASSERT_EQ(qp_rds_read(store, 12, raw, 4), 0);
  EXPECT_EQ(get32(raw), 6);
  g_log.clear();
  // With four entries, position 4 would still append; 5 would leave a hole in the index, so the
  // insert fails and the count stays 4.
  EXPECT_EQ(qp_rds_insert_at(store, be32(1).data(), 5, 0), -1);
  EXPECT_EQ(g_log, "InsIdx too large (rds->tot_entry 4 ins_idx 5)\n");
  EXPECT_EQ(rds_row_count(store), 4);
  // appending to a sorted store is refused
  EXPECT_EQ(qp_rds_put(store, be32(1).data()), -1);
  rds_close(store);
}

TEST_F(Store, SortedAndUniquePutsFollowTheKey) {
  rds* store = long_store(RDS_ROWS | RDS_SORTED);
  // A sort key is a list of column numbers counted from 1, negative for descending, ended by 0.
  const int16_t descending[] = {-1, 0};
  ASSERT_EQ(qp_rds_set_sort_key(store, descending), 0);
  for (int32_t v : {3, 9, -2, 9, 0}) ASSERT_EQ(qp_rds_put_sorted(store, be32(v).data()), 0);
  EXPECT_EQ(rows_of(store), (std::vector<int32_t>{9, 9, 3, 0, -2}));
  rds* set = qp_rds_open_value_set(QpLong, 4, pool_);
  // A repeated value is no error: the put returns 0 and adds no row, so five puts leave three
  // rows. The sorted store above keeps both of its nines.
  for (int32_t v : {4, 1, 4, 7, 1}) ASSERT_EQ(qp_rds_put_unique(set, be32(v).data()), 0);
  EXPECT_EQ(rows_of(set), (std::vector<int32_t>{1, 4, 7}));
  const int16_t bad[] = {2, 0};
  g_log.clear();
  EXPECT_EQ(qp_rds_set_sort_key(store, bad), -1);
  EXPECT_EQ(g_log, "RdsId out of range: 2 (nr_cols 1)\n");
  rds_close(store);
  rds_close(set);
}

TEST_F(Store, SortedPutsMatchAStableSortAcrossTheSpillFile) {
  // key (few distinct values, descending) and arrival number: 160 KB of rows
  RdsColumn cols[] = {{RDS_LONG, RDS_VALUE, RDS_VALUE, 4, 0, 1}, {RDS_LONG, RDS_VALUE, RDS_VALUE, 4, 4, 1}};
  rds* store = qp_rds_open(8, 8, 2, cols, pool_, RDS_ROWS | RDS_SORTED);
  const int16_t key[] = {-1, 0};
  ASSERT_EQ(qp_rds_set_sort_key(store, key), 0);
  std::vector<std::pair<int32_t, int32_t>> expect;
  uint32_t x = 7;
  unsigned char row[16];
  for (int32_t i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    // Gives keys from -25 to 24, about 400 rows for each, so the order among equal keys is tested
    // heavily.
    int32_t k = static_cast<int32_t>((x >> 16) % 50) - 25;
    auto kb = be32(k), ib = be32(i);
    std::copy(kb.begin(), kb.end(), row);
    std::copy(ib.begin(), ib.end(), row + 4);
    ASSERT_EQ(qp_rds_put_sorted(store, row), 0);
    expect.emplace_back(k, i);
    // Falls due after 5000, 10000, 15000 and 20000 rows. Sorting the model here does not disturb
    // the final comparison: rows with equal keys keep their arrival order, and later ones are
    // appended behind them.
    if (i % 5000 == 4999) {  // a read in between orders what came so far
      std::stable_sort(expect.begin(), expect.end(), [](auto& a, auto& b) { return a.first > b.first; });
      ASSERT_EQ(qp_rds_row_at(store, 0, row), 0);
      EXPECT_EQ(get32(row), expect[0].first);
      EXPECT_EQ(get32(row + 4), expect[0].second);
    }
  }
  std::stable_sort(expect.begin(), expect.end(), [](auto& a, auto& b) { return a.first > b.first; });
  ASSERT_NE(rds_spill_name(store), nullptr);
  qp_rds_reset(store);
  size_t n = 0;
  while (qp_rds_next_row(store, row) == 0) {
    // Stops before expect[n] is read out of bounds if the store returns too many rows; the count
    // after the loop catches too few.
    ASSERT_LT(n, expect.size());
    EXPECT_EQ(get32(row), expect[n].first) << n;
    EXPECT_EQ(get32(row + 4), expect[n].second) << n;
    ++n;
  }
  EXPECT_EQ(n, expect.size());
  rds_close(store);
}

// Integer first keys of every width, ascending and descending, with the
// 32-bit extremes and many ties decided by a second key or by arrival:
// the store's order against a stable sort of the same rows, across the
// spill file and with reads in between.
TEST_F(Store, SortedPutsOnIntegerKeysMatchAStableSort) {
  // short, byte, long, arrival number
  RdsColumn cols[] = {{RDS_SHORT, RDS_VALUE, RDS_VALUE, 2, 0, 1},
                      {RDS_BYTE, RDS_VALUE, RDS_VALUE, 1, 2, 1},
                      {RDS_LONG, RDS_VALUE, RDS_VALUE, 4, 4, 1},
                      {RDS_LONG, RDS_VALUE, RDS_VALUE, 4, 8, 1}};
  struct Row {
    int32_t s, b, l, i;
  };
  // Maps the column numbers used in the keys, counted from 1, to the members, so that the model
  // reads the same key lists as the store.
  auto field = [](const Row& r, int column) { return column == 1 ? r.s : column == 2 ? r.b : column == 3 ? r.l : r.i; };
  // In turn: short ascending then byte descending, long descending, long then short ascending, and
  // byte descending alone.
  const std::vector<std::vector<int16_t>> keys = {{1, -2, 0}, {-3, 0}, {3, 1, 0}, {-2, 0}};
  for (const auto& key : keys) {
    SCOPED_TRACE(key[0]);
    rds* store = qp_rds_open(12, 12, 4, cols, pool_, RDS_ROWS | RDS_SORTED);
    ASSERT_EQ(qp_rds_set_sort_key(store, key.data()), 0);
    std::mt19937 rng(static_cast<uint32_t>(key[0] + 100));
    // Comparing these by subtraction would overflow, as in INT32_MIN - 1, and give the wrong
    // order.
    const int32_t longs[] = {INT32_MIN, INT32_MAX, -1, 0, 1, INT32_MIN + 1};
    std::vector<Row> expect;
    // Walks the key to its closing 0 and returns false when all parts are equal, which leaves ties
    // to the stable sort and so to arrival order.
    auto before = [&](const Row& a, const Row& b) {
      for (size_t k = 0; key[k]; ++k) {
        int c = key[k] < 0 ? -key[k] : key[k];
        int32_t x = field(a, c), y = field(b, c);
        if (x != y) return key[k] < 0 ? x > y : x < y;
      }
      return false;
    };
    for (int32_t n = 0; n < 12000; ++n) {
      // Shorts run from -300 to 300 and bytes from 0 to 255, while two longs in three come from
      // the extremes. Braces evaluate left to right, so a seed gives the same rows on each run.
      Row r{static_cast<int32_t>(rng() % 601) - 300, static_cast<int32_t>(rng() % 256),
            rng() % 3 ? longs[rng() % 6] : static_cast<int32_t>(rng()), n};
      unsigned char row[12];
      // The 16-bit cast comes first so that a negative short yields its two's complement bytes:
      // -300 is FED4, stored as FE then D4.
      row[0] = static_cast<unsigned char>(static_cast<uint16_t>(r.s) >> 8);
      row[1] = static_cast<unsigned char>(r.s);
      row[2] = static_cast<unsigned char>(r.b);
      // Lies between the byte column at offset 2 and the long at offset 4 and belongs to no
      // column.
      row[3] = 0;
      auto lb = be32(r.l), ib = be32(r.i);
      std::copy(lb.begin(), lb.end(), row + 4);
      std::copy(ib.begin(), ib.end(), row + 8);
      ASSERT_EQ(qp_rds_put_sorted(store, row), 0);
      expect.push_back(r);
      // At this point 4001 rows of 12 bytes make 48,012 bytes, still under 64 KB; the remaining
      // rows take the store past it to 144,000.
      if (n == 4000) {  // what came so far is ordered, the rest merges in
        std::stable_sort(expect.begin(), expect.end(), before);
        ASSERT_EQ(qp_rds_row_at(store, 0, row), 0);
        EXPECT_EQ(get32(row + 8), expect[0].i);
      }
    }
    std::stable_sort(expect.begin(), expect.end(), before);
    EXPECT_NE(rds_spill_name(store), nullptr);
    qp_rds_reset(store);
    unsigned char row[16];
    size_t n = 0;
    while (qp_rds_next_row(store, row) == 0 && n < expect.size()) {
      // The arrival number is unique, so comparing it alone proves that the right row stands in
      // this place.
      ASSERT_EQ(get32(row + 8), expect[n].i) << n;
      ++n;
    }
    EXPECT_EQ(n, expect.size());
    rds_close(store);
  }
}

TEST_F(Store, ByteSpaceAcrossTheMemoryPages) {
  rds* store = long_store(RDS_ROWS);
  std::vector<unsigned char> data(70000);
  // With i * 7 alone the pattern would repeat every 256 bytes and a mixed-up page would go
  // unnoticed; the slowly growing i / 251 makes such blocks differ.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 251);
  // Each write starts exactly at the current end, which extends the space. The one at 63000 runs
  // across the 64 KB border, and the last one, at 69000, is cut to 1000 bytes.
  for (int32_t at = 0; at < 70000; at += 3000)
    ASSERT_EQ(qp_rds_write(store, at, data.data() + at, std::min<int32_t>(3000, 70000 - at)), 0);
  std::vector<unsigned char> back(2000);
  // Covers 65000 to 66999, so the result is joined from both sides of the border at 65536.
  ASSERT_EQ(qp_rds_read(store, 65000, back.data(), 2000), 0);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 65000));
  ASSERT_NE(rds_spill_name(store), nullptr);
  g_log.clear();
  // The end is at 70000. Writing there would extend the space, but one byte further would leave a
  // gap, so the call is refused.
  EXPECT_EQ(qp_rds_write(store, 70001, data.data(), 1), -1);
  EXPECT_NE(g_log.find("W: Part of overflow skipped (tot 70000 offset 70001)\n"), std::string::npos);
  g_log.clear();
  EXPECT_EQ(qp_rds_read(store, 70001, back.data(), 1), -1);
  EXPECT_EQ(g_log, "R: Part of overflow skipped (tot 70000 offset 70001)\n");
  // A length of 0 is an error even at an offset that exists.
  EXPECT_EQ(qp_rds_write(store, 10, data.data(), 0), -1);
  rds_close(store);
}

// Bytes past the memory pages rewritten in place are read back at once,
// and reach the spill file when the read cache of the file stops (past
// 64 MB): the file then holds every byte as last written.
TEST_F(Store, RewritesPastTheMemoryPagesReachTheFile) {
  rds* store = long_store(RDS_ROWS);
  std::string data = ksetest::random_bytes(70000, 11);
  ASSERT_EQ(qp_rds_write(store, 0, data.data(), 70000), 0);
  // These include the first byte past the memory pages, 65536, and the last ten bytes of the data,
  // 69990 to 69999.
  for (int32_t at : {66000, 69990, 65536, 67000}) {
    std::string patch = ksetest::random_bytes(10, static_cast<uint32_t>(at));
    ASSERT_EQ(qp_rds_write(store, at, patch.data(), 10), 0);
    data.replace(static_cast<size_t>(at), 10, patch);
    std::vector<char> back(10);
    ASSERT_EQ(qp_rds_read(store, at, back.data(), 10), 0);
    EXPECT_EQ(std::string(back.data(), 10), patch);
  }
  const std::string name = rds_spill_name(store);
  std::string chunk(1 << 20, 'q');
  // Starts from 70,000 bytes and ends after 65 chunks of 1 MiB, at 68,227,440 bytes, which passes
  // the 64 MB mark.
  while (data.size() < (size_t{65} << 20)) {
    ASSERT_EQ(qp_rds_write(store, static_cast<int32_t>(data.size()), chunk.data(), static_cast<int32_t>(chunk.size())), 0);
    data += chunk;
  }
  std::vector<char> back(70000);
  ASSERT_EQ(qp_rds_read(store, 0, back.data(), 70000), 0);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
  // The file starts with store byte 65536, so the patch at 66000 is found at file offset 464. The
  // file is read while the store is still open, so closing cannot be what wrote the bytes.
  // EXPECT_TRUE keeps a failure from printing both 65 MB strings.
  EXPECT_TRUE(ksetest::read_file(name) == data.substr(65536));
  rds_close(store);
}

TEST_F(Store, RowLimit) {
  RdsColumn c{RDS_TEXT, RDS_VALUE, RDS_VALUE, 30960, 0, 1};
  // The limit is inclusive: a row of exactly 30960 bytes opens, and one byte more gives a null
  // store and a message.
  rds* ok = qp_rds_open(30960, 30960, 1, &c, pool_, RDS_ROWS);
  EXPECT_NE(ok, nullptr);
  rds_close(ok);
  c.width = 30961;
  g_log.clear();
  EXPECT_EQ(qp_rds_open(30961, 30961, 1, &c, pool_, RDS_ROWS), nullptr);
  EXPECT_EQ(g_log, "Rds size (30961,30961) exceeds internal limit (30960)\n");
}

// Group rows: a text key, MIN and MAX of a text, COUNT and SUM of a long.
class Groups : public Store {
 public:
  // Without keys the list holds just its closing 0, so all rows fall into one group. The
  // aggregates name columns 2, 3 and 4 and leave column 1 for the key.
  rds* open(bool keyed) {
    RdsColumn cols[] = {{RDS_TEXT, RDS_VALUE, RDS_VALUE, 4, 0, 1},
                        {RDS_TEXT, RDS_VALUE, RDS_VALUE, 4, 4, 1},
                        {RDS_LONG, RDS_VALUE, RDS_VALUE, 4, 8, 1},
                        {RDS_LONG, RDS_VALUE, RDS_VALUE, 4, 12, 1}};
    rds* store = qp_rds_open(16, 16, 4, cols, pool_, RDS_ROWS | RDS_SORTED);
    const int16_t keys[] = {1, 0};
    const int16_t none[] = {0};
    const RdsAggregate aggs[] = {{2, RDS_AGG_MIN}, {3, RDS_AGG_COUNT}, {4, RDS_AGG_SUM_INT}};
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a store.
    EXPECT_EQ(rds_set_group(store, keyed ? keys : none, aggs, 3), 0);
    return store;
  }
  // The texts are copied without their closing zero over a row of blanks, so "cc" is stored as "cc
  // ". They must not exceed 4 characters, or they would run into the next column.
  static std::vector<unsigned char> row(const char* key, const char* text, int32_t sum) {
    std::vector<unsigned char> r(16, ' ');
    memcpy(r.data(), key, strlen(key));
    memcpy(r.data() + 4, text, strlen(text));
    auto s = be32(sum);
    // The incoming count is left at 0; the store counts the rows itself, so four puts into one
    // group give 4.
    std::fill(r.begin() + 8, r.begin() + 12, 0);
    std::copy(s.begin(), s.end(), r.begin() + 12);
    return r;
  }
};

TEST_F(Groups, WithoutGroupColumnsOneRow) {
  rds* store = open(false);
  for (const char* text : {"mm", "cc", "zz", "cc"}) ASSERT_EQ(qp_rds_put_group(store, row("k", text, 5).data()), 0);
  ASSERT_EQ(rds_row_count(store), 1);
  unsigned char r[16];
  // The smallest of mm, cc, zz and cc is cc, the count is 4 and the sum is 4 x 5 = 20.
  ASSERT_EQ(qp_rds_row_at(store, 0, r), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 4), 4), "cc  ");
  EXPECT_EQ(get32(r + 8), 4);
  EXPECT_EQ(get32(r + 12), 20);
  rds_close(store);
}

// Thousands of groups past the memory pages, updated in random order:
// counts and sums as a map of the same rows has them, keys in order.
TEST_F(Groups, ManyGroupsPastTheMemoryPagesMatchAMap) {
  rds* store = open(true);
  std::map<std::string, std::pair<int32_t, int32_t>> expect;
  std::mt19937 rng(5);
  for (int n = 0; n < 60000; ++n) {
    uint32_t g = rng() % 6000;
    // Writes g in base 26 with the lowest digit first, so different numbers get different keys:
    // 1000 gives 12, 12 and 1, or "mmbk". The third digit reaches 8 at most, and the fixed k fills
    // the column.
    std::string key = {static_cast<char>('a' + g % 26), static_cast<char>('a' + g / 26 % 26),
                       static_cast<char>('a' + g / 676), 'k'};
    int32_t v = static_cast<int32_t>(rng() % 100);
    ASSERT_EQ(qp_rds_put_group(store, row(key.c_str(), "x", v).data()), 0);
    auto& e = expect[key];
    e.first += 1;
    e.second += v;
  }
  // Up to 6000 groups of 16 bytes take 96,000 bytes, so later updates must also find and rewrite
  // rows that lie past the memory pages.
  EXPECT_NE(rds_spill_name(store), nullptr);
  // Has to stop the test on a mismatch, since the loop below advances the map iterator once per
  // stored row.
  ASSERT_EQ(rds_row_count(store), static_cast<int32_t>(expect.size()));
  unsigned char r[16];
  // The map orders its keys by byte value, which for these lowercase keys is the ascending order
  // expected of the store's index.
  auto it = expect.begin();
  for (int32_t i = 0; i < rds_row_count(store); ++i, ++it) {
    ASSERT_EQ(qp_rds_row_at(store, i, r), 0);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(r), 4), it->first) << i;
    EXPECT_EQ(get32(r + 8), it->second.first) << it->first;
    EXPECT_EQ(get32(r + 12), it->second.second) << it->first;
  }
  rds_close(store);
}

TEST_F(Groups, KeyedGroupsAndUnchangedRows) {
  rds* store = open(true);
  for (auto [key, text] : {std::pair{"b", "x"}, {"a", "y"}, {"b", "w"}, {"a", "z"}, {"b", "x"}})
    ASSERT_EQ(qp_rds_put_group(store, row(key, text, 1).data()), 0);
  ASSERT_EQ(rds_row_count(store), 2);
  unsigned char r[16];
  // Index order, not arrival: a comes first with y, the smaller of y and z; b follows with w, its
  // count and sum both 3.
  ASSERT_EQ(qp_rds_row_at(store, 0, r), 0);
  EXPECT_EQ(r[0], 'a');
  EXPECT_EQ(r[4], 'y');
  EXPECT_EQ(get32(r + 8), 2);
  ASSERT_EQ(qp_rds_row_at(store, 1, r), 0);
  EXPECT_EQ(r[4], 'w');
  EXPECT_EQ(get32(r + 8), 3);
  EXPECT_EQ(get32(r + 12), 3);
  // SUM ignores 0, MIN keeps the smaller: nothing changes but the count
  rds* no_count = open(true);
  const RdsAggregate aggs[] = {{2, RDS_AGG_MIN}, {4, RDS_AGG_SUM_INT}};
  const int16_t keys[] = {1, 0};
  // Replaces the aggregates set by open and leaves out the count, which would otherwise change the
  // row on each update and hide the result looked for here.
  ASSERT_EQ(rds_set_group(no_count, keys, aggs, 2), 0);
  std::vector<unsigned char> stored = row("a", "b", 7), fresh = row("a", "c", 0);
  // The result is 0 for an unchanged row, 1 for a changed one and -1 for an error. Here b is
  // already smaller than c and adding 0 leaves 7.
  EXPECT_EQ(upd_group(no_count, stored.data(), fresh.data()), 0);
  EXPECT_EQ(get32(stored.data() + 12), 7);
  fresh = row("a", "a", 0);
  EXPECT_EQ(upd_group(no_count, stored.data(), fresh.data()), 1);
  // a sum that leaves 32 bits is an error, not a wrapped total
  stored = row("a", "b", INT32_MAX);
  fresh = row("a", "c", 1);
  EXPECT_EQ(upd_group(no_count, stored.data(), fresh.data()), -1);
  // The failed update must leave the stored sum as it was.
  EXPECT_EQ(get32(stored.data() + 12), INT32_MAX);
  rds_close(store);
  rds_close(no_count);
}

TEST_F(Groups, CompareColumnsWithStates) {
  rds* store = open(true);
  std::vector<unsigned char> a = row("a", "x", 1), b = row("b", "x", -1);
  EXPECT_EQ(rds_compare_col(store, 1, a.data(), b.data(), nullptr, nullptr), -1);
  // A negative column number reverses the result, just as it reverses the order in a sort key.
  EXPECT_EQ(rds_compare_col(store, -1, a.data(), b.data(), nullptr, nullptr), 1);
  EXPECT_EQ(rds_compare_col(store, 4, a.data(), b.data(), nullptr, nullptr), 1);
  unsigned char value_state[1] = {0}, null_state[1] = {0x03}, null2[1] = {0x03};
  // Here the first row has a value and the second is null, and the value sorts first. When both
  // are null, as in the next call, the rows are equal although their bytes are a and b.
  EXPECT_EQ(rds_compare_col(store, 1, a.data(), b.data(), value_state, null_state), -1);
  EXPECT_EQ(rds_compare_col(store, 1, a.data(), b.data(), null2, null_state), 0);
  g_log.clear();
  EXPECT_EQ(rds_compare_col(store, 5, a.data(), b.data(), nullptr, nullptr), 0);
  EXPECT_EQ(g_log, "RdsId out of range: 5 (nr_cols 4)\n");
  rds_close(store);
}

// A request stream of one table's data.
std::string table_data(int32_t size, int32_t count, const std::string& data) {
  std::string out;
  // Size and count are passed separately from the data, so a test can announce more than it
  // delivers or a negative number.
  for (int32_t v : {size, count}) {
    auto u = static_cast<uint32_t>(v);
    out += {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
  }
  return out + data;
}

class Streams : public Store {
 public:
  // Takes a reference that is not const, so a temporary string cannot be passed; the callers keep
  // theirs in a local variable until the stream is closed.
  AlStream* stream_of(std::string& bytes) {
    return sopenFixedByteArray(bytes.data(), static_cast<int32_t>(bytes.size()), "r");
  }
};

// The dump of a store of change records says how much the records save:
// the bytes used against the longest record (4 + 5 x 2 + 4 = 18 bytes) and
// against the plain 4-byte row, for every row; an empty store shows 0.
TEST_F(Store, DumpOfChangeRecordsShowsTheirReduction) {
  rds* store = long_store(RDS_CHANGES);
  g_log.clear();
  qp_rds_dump(store);
  EXPECT_NE(g_log.find("Reduction at entry 0, total used 0 (row size 4, reduce size 18)\nTotal unreduced: 0.00\n"
                       "Without reduction: 0.00\n[ 0] type "),
            std::string::npos)
      << g_log;
  for (int32_t v : {1, 2, 3}) ASSERT_EQ(qp_rds_put(store, be32(v).data()), 0);
  g_log.clear();
  qp_rds_dump(store);
  const std::string head = g_log.substr(0, g_log.find("[ 0]"));
  // Three records take 33 bytes. Against three of the longest that is 33 / 54 = 0.61, and against
  // three plain rows 33 / 12 = 2.75, so such short rows grow.
  EXPECT_EQ(head.substr(head.find("Reduction")), "Reduction at entry 3, total used 33 (row size 4, reduce size 18)\n"
                                                 "Total unreduced: 0.61\nWithout reduction: 2.75\n")
      << g_log;
  rds_close(store);
}

TEST_F(Streams, PiecesOf3096) {
  rds* store = long_store(RDS_CHANGES);
  std::string data(7000, 'q');
  std::string bytes = table_data(7000, 3, data);
  AlStream* s = stream_of(bytes);
  // Must be set before the read, because the log is compared with the trace of the pieces: 7000 =
  // 3096 + 3096 + 808.
  XQ_SQL_TRACE = 0x4000;
  g_log.clear();
  ASSERT_EQ(qp_rds_read_stream(store, s), 0);
  EXPECT_EQ(g_log, "(Bu4)7000 (Bu4)3 (M3096)" + std::string(3096, 'q') + " (M3096)" + std::string(3096, 'q') +
                       " (M808)" + std::string(808, 'q') + " ");
  // Both figures come from the stream's header; the data is a run of q and is not decoded into
  // records here.
  EXPECT_EQ(rds_total_bytes(store), 7000);
  EXPECT_EQ(rds_row_count(store), 3);
  sclose(s);
  rds_close(store);
}

TEST_F(Streams, EmptyNegativeAndShortData) {
  rds* store = long_store(RDS_CHANGES);
  std::string filled = table_data(100, 1, std::string(100, 'x'));
  AlStream* s = stream_of(filled);
  ASSERT_EQ(qp_rds_read_stream(store, s), 0);
  sclose(s);
  // Size 0 stands alone, as no row count follows it. The last case ends two bytes into the count,
  // and the one before it promises 5000 bytes but brings 4000.
  struct Case {
    const char* name;
    std::string bytes;
    int want;
  } cases[] = {
      {"size 0", table_data(0, 0, "").substr(0, 4), 0},
      {"negative size", table_data(-5, 1, ""), -1},
      {"negative count", table_data(5, -1, "abcde"), -1},
      {"data cut short", table_data(5000, 1, std::string(4000, 'y')), -1},
      {"no row count", table_data(5, 0, "").substr(0, 6), -1},
  };
  for (Case& c : cases) {
    // Fills the store again before each case, so that a total of 0 afterwards is the work of that
    // case and not left from the one before.
    ASSERT_EQ(qp_rds_read_stream(store, s = stream_of(filled)), 0);
    sclose(s);
    s = stream_of(c.bytes);
    EXPECT_EQ(qp_rds_read_stream(store, s), c.want) << c.name;
    sclose(s);
    if (c.want == 0 || std::string(c.name) == "data cut short") {
      EXPECT_EQ(rds_total_bytes(store), 0) << c.name;
      EXPECT_EQ(rds_row_count(store), 0) << c.name;
    }
  }
  rds_close(store);
}

TEST_F(Streams, SavedBlocks) {
  // Four tables in one stream. Each call has to consume exactly its own bytes, or the next would
  // take data for a size.
  std::string bytes = table_data(7000, 2, std::string(7000, 'r')) + table_data(3, 1, "abc") +
                      table_data(0, 0, "").substr(0, 4) + table_data(2000000000, 1, "tiny");
  AlStream* s = stream_of(bytes);
  int error = 0;
  unsigned char* block = qp_rds_read_saved(&error, s, pool_, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(get32(block), 7000);
  EXPECT_EQ(get32(block + 4), 2);
  // A skipped table returns null too, but its three bytes are still consumed. A null block is
  // therefore a failure only when error is set as well.
  EXPECT_EQ(qp_rds_read_saved(&error, s, pool_, 1), nullptr);  // skipped
  EXPECT_EQ(error, 0);
  EXPECT_EQ(qp_rds_read_saved(&error, s, pool_, 0), nullptr);  // no data
  EXPECT_EQ(error, 0);
  // a size the stream does not hold: refused after the bytes that came
  EXPECT_EQ(qp_rds_read_saved(&error, s, pool_, 0), nullptr);
  EXPECT_EQ(error, -1);
  sclose(s);
  rds* store = long_store(RDS_CHANGES);
  // The block carries its own size and count in its first 8 bytes, so it can be loaded after the
  // stream is closed.
  ASSERT_EQ(qp_rds_load_saved(store, block), 0);
  EXPECT_EQ(rds_total_bytes(store), 7000);
  EXPECT_EQ(rds_row_count(store), 2);
  // Size 0 and count 0: loading this empties a store that held 7000 bytes.
  const unsigned char empty[8] = {0};
  ASSERT_EQ(qp_rds_load_saved(store, empty), 0);
  EXPECT_EQ(rds_total_bytes(store), 0);
  rds_close(store);
}

}  // namespace

namespace {

// A table whose first index is (number, code) in its row buffer.
class DupKeys : public Store {
 public:
  void SetUp() override {
    Store::SetUp();
    number_ = dbs_column{};
    number_.type = 3;
    number_.size = 4;
    number_.offset = 0;
    code_ = dbs_column{};
    code_.type = 6;
    code_.size = 3;
    code_.offset = 4;
    index_[0] = &number_;
    index_[1] = &code_;
    strcpy(table_.name, "tab");
    table_.row = row_;
    table_.tflags = 0x20;
    // The lambda captures nothing and reaches the fixture through this static. It is set anew in
    // each SetUp, because each test runs in its own fixture object and the old pointer would
    // dangle.
    static DupKeys* self;
    self = this;
    // The table argument is ignored, so any table in these tests, joined ones included, has the
    // same index and needs a row buffer laid out like row_.
    qp_replace_first_index_for_test([](qs_table*) -> const dbs_column* const* { return self->index_; });
  }
  // Copies exactly three characters of the code, without a closing zero, so a shorter code must
  // not be passed.
  void set_row(int32_t number, const char* code) {
    auto b = be32(number);
    memcpy(row_, b.data(), 4);
    memcpy(row_ + 4, code, 3);
  }
  dbs_column number_{}, code_{};
  // The list ends at the first null. With 40 slots, even the 33 entries of the longest test leave
  // one.
  const dbs_column* index_[40] = {};
  unsigned char row_[16] = {};
  qs_table table_{};
};

TEST_F(DupKeys, SecondSightingIsADuplicate) {
  set_row(1, "abc");
  // The caller asks first and records afterwards: 0 means the key is new, 1 that it was recorded
  // before.
  EXPECT_EQ(qp_dup_seen(&table_), 0);
  ASSERT_EQ(qp_dup_record(&table_), 0);
  EXPECT_EQ(qp_dup_seen(&table_), 1);
  set_row(1, "abd");
  EXPECT_EQ(qp_dup_seen(&table_), 0);
  // per company: the same key in another company is new
  qs_table other{};
  strcpy(other.name, "oth");
  other.row = row_;
  other.tflags = 0x20 | 0x4000;
  other.dd.lcompnr = 1;
  EXPECT_EQ(qp_dup_seen(&other), 0);
  ASSERT_EQ(qp_dup_record(&other), 0);
  EXPECT_EQ(qp_dup_seen(&other), 1);
  qp_dup_reset(&other);  // the store becomes free and takes the next company
  other.dd.lcompnr = 2;
  EXPECT_EQ(qp_dup_seen(&other), 0);
  // One store for company 2 with no successor shows that the freed store was reused and not a
  // second one chained on.
  EXPECT_EQ(other.dup_stores->company, 2);
  EXPECT_EQ(other.dup_stores->next, nullptr);
}

// The rows of a statement of several tables: the key joins the other
// table's company and key, and the company of a table read later.
TEST_F(DupKeys, JoinedTablesAndSwitchedCompaniesAreInTheKey) {
  unsigned char joined_row[16] = {};
  qs_table joined{}, later{};
  strcpy(joined.name, "job");
  joined.row = joined_row;
  qs_table* joined_list[] = {&joined, nullptr};
  qs_table* later_list[] = {&later, nullptr};
  table_.dup_joined = joined_list;
  table_.dup_switched = later_list;
  set_row(1, "abc");
  // The number 7 followed by the code xyz. It takes memcpy with a length, as a string copy would
  // stop at the first zero byte.
  memcpy(joined_row, "\0\0\0\7xyz", 7);
  ASSERT_EQ(qp_dup_seen(&table_), 0);
  ASSERT_EQ(qp_dup_record(&table_), 0);
  EXPECT_EQ(qp_dup_seen(&table_), 1);
  joined_row[3] = 8;  // the same row of the first table with another row
  EXPECT_EQ(qp_dup_seen(&table_), 0);
  joined_row[3] = 7;
  // Each company is changed alone and put back, so each must make the key new by itself. The table
  // read later has no row set; its company is all it can add.
  for (auto* company : {&joined.dd.lcompnr, &later.dd.lcompnr}) {
    *company = 2;
    EXPECT_EQ(qp_dup_seen(&table_), 0);
    *company = 0;
  }
  // With everything restored the first key is found again, so the misses above came from the
  // changed parts.
  EXPECT_EQ(qp_dup_seen(&table_), 1);
}

// A joined key past the limits is refused as well (it would not fit the
// key buffer).
TEST_F(DupKeys, JoinedKeyBeyondTheLimitsIsAClearError) {
  // The table's own 20 parts of 4 bytes would fit. The joined table adds 20 more and its company,
  // one part of 2 bytes, which makes 41 parts and 162 bytes: the part limit is passed, the byte
  // limit is not.
  for (int i = 0; i < 20; ++i) index_[i] = &number_;
  qs_table joined{};
  strcpy(joined.name, "job");
  joined.row = row_;
  qs_table* joined_list[] = {&joined, nullptr};
  table_.dup_joined = joined_list;
  EXPECT_EQ(qp_dup_seen(&table_), -1);
  EXPECT_NE(std::string(query_.q_errtext)
                .find("The first index of tab with the tables of its OR branches (41 parts, 162 bytes) passes the "
                      "duplicate key limit of 32 parts and 256 bytes"),
            std::string::npos)
      << query_.q_errtext;
}

TEST_F(DupKeys, IndexBeyondTheLimitsIsAClearError) {
  // 33 parts of 4 bytes are 132 bytes, so here too it is the number of parts that is refused.
  for (int i = 0; i < 33; ++i) index_[i] = &number_;
  EXPECT_EQ(qp_dup_seen(&table_), -1);
  EXPECT_NE(std::string(query_.q_errtext).find("passes the duplicate key limit of 32 parts and 256 bytes"),
            std::string::npos);
  qs_table none{};
  EXPECT_EQ(qp_dup_record(&none), -1);
}

}  // namespace

namespace {

TEST_F(Store, FixedStoreOfDictionaryColumnsAndValueOperands) {
  dd_column number{}, name{}, rate{};
  number.type = 3;
  number.size = 4;
  name.type = 6;
  name.size = 12;
  name.depth = 1;
  rate.type = 5;
  rate.size = 8;
  const dd_column* cols[] = {&number, &name, &rate};
  rds* store = qp_rds_open_fixed(cols, 3, 1, pool_);
  ASSERT_NE(store, nullptr);
  int n = 0;
  RdsColumn* c = rds_columns(store, &n);
  // The store puts a short column of its own in front, so a dictionary column is found one number
  // higher. The offsets are 0, 2, 6 and 18, and a row takes 26 bytes.
  ASSERT_EQ(n, 4);
  EXPECT_EQ(c[0].kind, RDS_SHORT);
  EXPECT_EQ(c[1].kind, RDS_LONG);
  EXPECT_EQ(c[1].offset, 2);
  EXPECT_EQ(c[2].kind, RDS_LONGTEXT);
  EXPECT_EQ(c[3].kind, RDS_DOUBLE);
  EXPECT_EQ(c[3].offset, 18);
  EXPECT_EQ(rds_mode(store) & (RDS_ROWS | RDS_SORTED), RDS_ROWS | RDS_SORTED);
  // The leading short is 1, and FF FF FF F0 is -16 in the long column at offset 2.
  unsigned char row[26] = {0, 1, 0xFF, 0xFF, 0xFF, 0xF0};
  memcpy(row + 6, "name        ", 12);
  double_in(2.5, row + 18);
  _qp_operand out{};
  ASSERT_NE(qp_rds_value_operand(store, row, 2, &out), nullptr);
  EXPECT_EQ(out.kind, QpLong);
  EXPECT_EQ(out.value.lval, -16);
  ASSERT_NE(qp_rds_value_operand(store, row, 3, &out), nullptr);
  // The row has no zero byte after the blanks, as the double follows directly; the operand's text
  // must be closed by one all the same.
  EXPECT_STREQ(static_cast<char*>(out.value.ptr), "name        ");
  ASSERT_NE(qp_rds_value_operand(store, row, 4, &out), nullptr);
  EXPECT_EQ(static_cast<qp_real*>(out.value.ptr)->value, 2.5);
  // Columns count from 1 to 4, so 5 gives null instead of an operand.
  EXPECT_EQ(qp_rds_value_operand(store, row, 5, &out), nullptr);
  rds_close(store);
}

}  // namespace
