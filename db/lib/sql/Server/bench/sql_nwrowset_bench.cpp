// Encoding one million rows of eight columns (four of them unchanged from
// row to row) with SQLNetWorkRowSet, against writing the same values with
// memcpy into a byte vector, in the same run.
//
// Both sides read values made before the clock starts, 16 rows of them
// used in turn (consecutive rows differ in the changing columns): the row
// set their value stores, the byte vector the same values as plain
// arrays. Filling the stores is the row source's work, not the encoder's,
// and costs about what the whole byte vector does, so it stays out of the
// time; a few rows keep the stores as close at hand as the one row of
// stores a fetch fills again before each row is encoded.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "db/lib/sql/Server/sql_nwrowset.h"
#include "test/bench/kse_bench.h"

namespace {

constexpr int kRows = 1'000'000;
constexpr int kCols = 8;
constexpr int kFetch = 1000;  // rows of one Fetch
constexpr int kDistinct = 16;  // rows of values made, used in turn

// The values of row r. Columns 0-3 change every row (integer,
// integer, real, 8-byte string); 4-7 stay (integer, real, two 8-byte
// strings).
struct Plain {
  int32_t a[kDistinct], b[kDistinct];
  double d[kDistinct];
  char text[kDistinct][8];
  Plain() {
    for (int r = 0; r < kDistinct; ++r) {
      a[r] = r;
      b[r] = r * 3;
      d[r] = r * 0.5;
      std::memcpy(text[r], "row00000", 8);
      text[r][7] = static_cast<char>('0' + r % 10);
      text[r][6] = static_cast<char>('0' + r / 10 % 10);
      text[r][5] = static_cast<char>('0' + r / 100 % 10);
    }
  }
};
constexpr int32_t kConstant = 42;
constexpr double kConstantReal = 3.25;

// The rows of Plain in value stores, kCols a row, as a fetch fills them.
struct Stores {
  std::unique_ptr<SQLValueStore[]> stores;
  std::vector<const SQLValueStore*> rows;
  explicit Stores(const Plain& plain)
      : stores(std::make_unique<SQLValueStore[]>(static_cast<size_t>(kDistinct) * kCols)),
        rows(static_cast<size_t>(kDistinct) * kCols) {
    for (int r = 0; r < kDistinct; ++r) {
      SQLValueStore* v = &stores[static_cast<size_t>(r) * kCols];
      v[0].SetInteger(plain.a[r]);
      v[1].SetInteger(plain.b[r]);
      v[2].SetReal(plain.d[r]);
      v[3].SetString(plain.text[r], 8);
      v[4].SetInteger(kConstant);
      v[5].SetReal(kConstantReal);
      v[6].SetString("constant", 8);
      v[7].SetString("unchangd", 8);
      for (int c = 0; c < kCols; ++c) rows[static_cast<size_t>(r) * kCols + c] = &v[c];
    }
  }
  const SQLValueStore* const* Row(int r) const { return &rows[static_cast<size_t>(r % kDistinct) * kCols]; }
};

void RowSet(benchmark::State& state) {
  const auto plain = std::make_unique<Plain>();
  const Stores stores(*plain);
  for (auto _ : state) {
    SQLNetWorkRowSet set(kCols);
    int64_t bytes = 0;
    for (int f = 0; f < kRows / kFetch; ++f) {
      set.Reset();
      for (int r = 0; r < kFetch; ++r) set.AddRow(stores.Row(r));
      bytes += set.Rows().Length();
    }
    benchmark::DoNotOptimize(bytes);
  }
}

// Fetches of rows into a byte vector, reused per Fetch as the row set's
// string is: row(out, len, r) appends row r of a Fetch at len.
template <class Row>
void ByteVectorFetches(benchmark::State& state, Row row) {
  for (auto _ : state) {
    std::vector<char> out;
    size_t len = 0;
    int64_t bytes = 0;
    for (int f = 0; f < kRows / kFetch; ++f) {
      len = 0;
      for (int r = 0; r < kFetch; ++r) row(out, len, r);
      bytes += static_cast<int64_t>(len);
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(bytes);
  }
}

// The eight values of every row copied into a byte vector.
void ByteVector(benchmark::State& state) {
  const auto plain = std::make_unique<Plain>();
  ByteVectorFetches(state, [&](std::vector<char>& out, size_t& len, int r) {
    auto put = [&](const void* p, size_t n) {
      if (len + n > out.size()) out.resize(out.empty() ? 20 : out.size() * 2 + n);
      std::memcpy(out.data() + len, p, n);
      len += n;
    };
    const int k = r % kDistinct;
    put(&plain->a[k], 4);
    put(&plain->b[k], 4);
    put(&plain->d[k], 8);
    put(plain->text[k], 8);
    put(&kConstant, 4);
    put(&kConstantReal, 8);
    put("constant", 8);
    put("unchangd", 8);
  });
}

// The least the encoder's rows need, for comparison: the same values as
// plain arrays with their types and widths known in advance (no nulls, no
// type changes), each compared with the copy of the previous row's value
// and copied with its item head only when it differs, a 2-bit code per
// column, the row's code bytes first.
void ByteVectorChanged(benchmark::State& state) {
  const auto plain = std::make_unique<Plain>();
  char previous[kCols][8];
  ByteVectorFetches(state, [&](std::vector<char>& out, size_t& len, int r) {
    const int k = r % kDistinct;
    if (len + 5 + 9 * kCols > out.size()) out.resize(out.size() * 2 + 5 + 9 * kCols);
    char* const codes = out.data() + len;
    char* p = codes + 5;
    std::memcpy(codes, "\x06\x02\x00", 3);
    uint32_t code = 0;
    // Column c of width n (4 or 8, known here).
    auto column = [&](int c, const void* value, auto n) {
      if (r > 0 && std::memcmp(previous[c], value, n) == 0) {
        code |= 3u << (14 - 2 * c);
        return;
      }
      code |= 2u << (14 - 2 * c);
      std::memcpy(previous[c], value, n);
      *p = 3;
      std::memcpy(p + 1, value, n);
      p += 1 + n;
    };
    using Four = std::integral_constant<size_t, 4>;
    using Eight = std::integral_constant<size_t, 8>;
    column(0, &plain->a[k], Four{});
    column(1, &plain->b[k], Four{});
    column(2, &plain->d[k], Eight{});
    column(3, plain->text[k], Eight{});
    column(4, &kConstant, Four{});
    column(5, &kConstantReal, Eight{});
    column(6, "constant", Eight{});
    column(7, "unchangd", Eight{});
    codes[3] = static_cast<char>(code >> 8);
    codes[4] = static_cast<char>(code);
    len = static_cast<size_t>(p - out.data());
  });
}

// The least the encoder must do when its column types are known in
// advance: ByteVectorChanged's rows, read from the same value stores as
// RowSet, each checked to be a non-null value of its column's type (which
// the stores always are here) and its value, or a string's length and
// bytes, compared with the previous row's.
void ByteVectorChangedStores(benchmark::State& state) {
  const auto plain = std::make_unique<Plain>();
  const Stores stores(*plain);
  uint64_t previous[kCols] = {};
  char previousText[kCols][16];
  int32_t previousLength[kCols] = {};
  int64_t otherwise = 0;  // values that are not of their column's type
  ByteVectorFetches(state, [&](std::vector<char>& out, size_t& len, int r) {
    const SQLValueStore* const* v = stores.Row(r);
    if (len + 5 + 19 * kCols > out.size()) out.resize(out.size() * 2 + 5 + 19 * kCols);
    char* const codes = out.data() + len;
    char* p = codes + 5;
    std::memcpy(codes, "\x06\x02\x00", 3);
    uint32_t code = 0;
    // Column c, a scalar of type t, its item token and width n.
    auto scalar = [&](int c, SQLType t, char token, auto n) {
      const SQLValueStore* s = v[c];
      if (s->NullAndType() != SQLValueStore::NullAndTypeOf(False, t)) [[unlikely]] {
        ++otherwise;
        return;
      }
      uint64_t word = static_cast<uint64_t>(s->GetTimestamp());
      if constexpr (n == 4) word &= 0xFFFFFFFF;
      if (r > 0 && word == previous[c]) {
        code |= 3u << (14 - 2 * c);
        return;
      }
      code |= 2u << (14 - 2 * c);
      previous[c] = word;
      *p = token;
      std::memcpy(p + 1, &word, n);
      p += 1 + n;
    };
    // Column c, a string of up to 16 bytes.
    auto text = [&](int c) {
      const SQLValueStore* s = v[c];
      if (s->NullAndType() != SQLValueStore::NullAndTypeOf(False, SQL_STRING) || s->StringLength() > 16) [[unlikely]] {
        ++otherwise;
        return;
      }
      const int32_t n = s->StringLength();
      const char* bytes = s->StringBytes();
      // Strings of 8 to 16 bytes compare as two words.
      auto same = [&] {
        if (n < 8) return std::memcmp(previousText[c], bytes, static_cast<size_t>(n)) == 0;
        uint64_t a[2], b[2];
        std::memcpy(&a[0], bytes, 8);
        std::memcpy(&a[1], bytes + n - 8, 8);
        std::memcpy(&b[0], previousText[c], 8);
        std::memcpy(&b[1], previousText[c] + n - 8, 8);
        return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
      };
      if (r > 0 && n == previousLength[c] && same()) {
        code |= 3u << (14 - 2 * c);
        return;
      }
      code |= 2u << (14 - 2 * c);
      previousLength[c] = n;
      *p = SQLNWTmemory;
      const auto n16 = static_cast<int16_t>(n);
      std::memcpy(p + 1, &n16, 2);
      if (n >= 8) {
        std::memcpy(previousText[c], bytes, 8);
        std::memcpy(previousText[c] + n - 8, bytes + n - 8, 8);
        std::memcpy(p + 3, bytes, 8);
        std::memcpy(p + 3 + n - 8, bytes + n - 8, 8);
      } else {
        std::memcpy(previousText[c], bytes, static_cast<size_t>(n));
        std::memcpy(p + 3, bytes, static_cast<size_t>(n));
      }
      p += 3 + n;
    };
    using Four = std::integral_constant<size_t, 4>;
    using Eight = std::integral_constant<size_t, 8>;
    scalar(0, SQL_INTEGER, SQLNWTbs4, Four{});
    scalar(1, SQL_INTEGER, SQLNWTbs4, Four{});
    scalar(2, SQL_REAL, SQLNWTdouble, Eight{});
    text(3);
    scalar(4, SQL_INTEGER, SQLNWTbs4, Four{});
    scalar(5, SQL_REAL, SQLNWTdouble, Eight{});
    text(6);
    text(7);
    codes[3] = static_cast<char>(code >> 8);
    codes[4] = static_cast<char>(code);
    len = static_cast<size_t>(p - out.data());
  });
  benchmark::DoNotOptimize(otherwise);
}

BENCHMARK(RowSet)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ByteVector)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ByteVectorChanged)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ByteVectorChangedStores)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  ksebench::run_pairs(argc, argv,
                      {{"SQLNetWorkRowSet / memcpy byte vector", "RowSet/iterations:1", "ByteVector/iterations:1", 1.5},
                       {"SQLNetWorkRowSet / changed values only", "RowSet/iterations:1",
                        "ByteVectorChanged/iterations:1", 0},
                       {"SQLNetWorkRowSet / changed values only, read from the stores", "RowSet/iterations:1",
                        "ByteVectorChangedStores/iterations:1", 0}});
  return 0;
}
