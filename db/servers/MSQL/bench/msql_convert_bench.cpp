// msql_convert_bench (scripts/bench): the SQL Server layer's conversions of
// 1M rows of 8 columns (char, short, long, float, double, string, date,
// time) from the stored row form into ODBC buffers and back, against the
// stream layer's big-endian readers and writers over the same values in
// the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "db/lib/dbs/dbs_dict.h"
#include "db/servers/MSQL/msql_drv.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "test/bench/kse_bench.h"

namespace {

// Bounds the 32-bit arithmetic below: the largest r * 7 is 6,999,993, 1700000000 + r stays under
// 2^31, and the 37,000,000 bytes of stored rows still fit the int32_t length that
// sopenFixedByteArray takes.
constexpr int kRows = 1000000;
constexpr int kCols = 8;

struct Table {
  std::vector<dbs_column> cols;
  std::vector<int> offsets;  // in the stored row
  std::vector<int> buffers;  // in the ODBC row
  int row_size = 0, buffer_size = 0;
  std::vector<unsigned char> rows;
};

// Built once, on the first call, and shared by the benchmarks through the reference, so filling
// the rows falls outside the timed loops. The benchmarks only read it.
Table& table() {
  static Table t = [] {
    Table t;
    // The setting and the decision drawn from it come before the first map_db_type call, which
    // fills in each column's SQL type and length.
    msql_settings().msql_init = MSQL_CHAR_TYPES;
    msql_decide_char_types();
    const int types[kCols] = {DBS_T_CHAR, DBS_T_SHORT, DBS_T_LONG, DBS_T_FLOAT,
                              DBS_T_DOUBLE, DBS_T_STRING, DBS_T_DATE, DBS_T_TIME};
    const int sizes[kCols] = {1, 2, 4, 4, 8, 10, 4, 4};
    for (int i = 0; i < kCols; ++i) {
      dbs_column c{};
      c.name[0] = 'c', c.name[1] = static_cast<char>('0' + i);
      c.type = static_cast<uint8_t>(types[i]);
      c.size = static_cast<uint16_t>(sizes[i]);
      map_db_type(c.type, c.size, &c.dbms_sql_type, &c.dbms_length);
      t.cols.push_back(c);
      // Each offset is the running total before the column's own size is added: 0, 1, 3, 7, 11,
      // 19, 29, 33, which leaves row_size at 37. Stored fields are packed without alignment.
      t.offsets.push_back(t.row_size);
      t.row_size += sizes[i];
      t.buffers.push_back(t.buffer_size);
      // Rounds each ODBC slot up to a multiple of 8, so every buffer offset is 8-aligned: a length
      // of 10 takes 16 bytes, a length of 4 takes 8.
      t.buffer_size += (c.dbms_length + 7) / 8 * 8;
    }
    t.rows.resize(static_cast<size_t>(t.row_size) * kRows);
    const int32_t day = date_to_num(2024, 1, 1);
    for (int r = 0; r < kRows; ++r) {
      unsigned char* p = &t.rows[static_cast<size_t>(r) * t.row_size];
      const auto put32 = [](unsigned char* q, int32_t v) {
        const auto u = static_cast<uint32_t>(v);
        // Most significant byte first, shifted as unsigned. For r = 100 the long field holds 700,
        // stored as 00 00 02 BC.
        q[0] = u >> 24, q[1] = u >> 16, q[2] = u >> 8, q[3] = u;
      };
      // The narrow fields keep only the low bits of r: row 300 stores 44 in the char and the bytes
      // 1, 44 in the short.
      p[0] = static_cast<unsigned char>(r);
      p[1] = static_cast<unsigned char>(r >> 8), p[2] = static_cast<unsigned char>(r);
      put32(p + 3, r * 7);
      float_in(r * 0.5, p + 7);
      double_in(r * 1.25, p + 11);
      // Exactly the column's 10 bytes, blank padded; the literal's terminating zero is not stored.
      std::memcpy(p + 19, "row text  ", 10);
      put32(p + 29, day + r % 1000);
      put32(p + 33, 1700000000 + r);
    }
    return t;
  }();
  return t;
}

void BM_msql_input(benchmark::State& state) {
  Table& t = table();
  // One ODBC row is overwritten for every stored row, so memory traffic on the output side stays
  // small.
  std::vector<unsigned char> out(static_cast<size_t>(t.buffer_size));
  for (auto _ : state) {
    for (int r = 0; r < kRows; ++r) {
      const unsigned char* row = &t.rows[static_cast<size_t>(r) * t.row_size];
      for (int i = 0; i < kCols; ++i)
        msql_convert_input_value(&t.cols[i], out.data() + t.buffers[i], row + t.offsets[i], MSQL_VALUE, 0);
    }
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_msql_output(benchmark::State& state) {
  Table& t = table();
  // the ODBC forms of one row, converted back into every row
  std::vector<unsigned char> in(static_cast<size_t>(t.buffer_size));
  // Only the column offset is used, with no row term, so the source is row 0 of the table.
  for (int i = 0; i < kCols; ++i)
    msql_convert_input_value(&t.cols[i], in.data() + t.buffers[i], &t.rows[static_cast<size_t>(t.offsets[i])],
                             MSQL_VALUE, 0);
  std::vector<unsigned char> rows(t.rows.size());
  for (auto _ : state) {
    for (int r = 0; r < kRows; ++r) {
      unsigned char* row = &rows[static_cast<size_t>(r) * t.row_size];
      for (int i = 0; i < kCols; ++i)
        msql_convert_output_value(&t.cols[i], row + t.offsets[i], in.data() + t.buffers[i], -1, nullptr);
    }
    benchmark::DoNotOptimize(rows.data());
  }
}

// The stream layer's readers over the same stored rows: every field read
// as its big-endian width.
void BM_stream_read(benchmark::State& state) {
  Table& t = table();
  for (auto _ : state) {
    AlStream* s = sopenFixedByteArray(t.rows.data(), static_cast<int32_t>(t.rows.size()), "rb");
    int64_t sum = 0;
    char text[10];
    for (int r = 0; r < kRows; ++r) {
      sum += sgetc(s);
      sum += r_short(s);
      // Four longs cover the long, the float and both halves of the double, so a row consumes 1 +
      // 2 + 16 + 10 + 8 = 37 bytes and the next one starts in step.
      for (int k = 0; k < 4; ++k) sum += r_long(s);
      sread_blok(text, 10, s);
      sum += r_long(s);
      sum += r_long(s);
    }
    sclose(s);
    benchmark::DoNotOptimize(sum);
  }
}

// Writes the same field widths as the stored row, 37 bytes in all, so the stream exactly fills the
// buffer sized from the table.
void BM_stream_write(benchmark::State& state) {
  Table& t = table();
  std::vector<unsigned char> rows(t.rows.size());
  for (auto _ : state) {
    AlStream* s = sopenFixedByteArray(rows.data(), static_cast<int32_t>(rows.size()), "wb");
    for (int r = 0; r < kRows; ++r) {
      sputc(r, s);
      w_short(s, r);
      w_long(s, r * 7);
      w_long(s, r);
      w_long(s, r);
      w_long(s, r);
      swrite_blok("row text  ", 10, s);
      w_long(s, r);
      w_long(s, r);
    }
    sclose(s);
    benchmark::DoNotOptimize(rows.data());
  }
}

BENCHMARK(BM_msql_input)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_msql_output)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stream_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stream_write)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The names must match the registered benchmarks exactly. They carry no "/real_time" suffix
  // because these are registered without UseRealTime.
  ksebench::run_pairs(argc, argv,
                      {{"msql input conversion 1M rows x 8 columns / stream big-endian readers", "BM_msql_input",
                        "BM_stream_read", 2.0},
                       {"msql output conversion 1M rows x 8 columns / stream big-endian writers", "BM_msql_output",
                        "BM_stream_write", 2.0}});
  return 0;
}
