// The blocks a long read asks PostgreSQL's ODBC driver for.
#include "platform/odbcbridge/pg_reads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace pg_blocks_test {
namespace {

using odbcbridge::PgBlocks;
using odbcbridge::PgReads;

// The block each exchange of a read of `total` rows in fetches of `rowset`
// rows asks for: the first at the execution, each other in the fetch that
// passes the rows the driver has, the block set on the connection then;
// the fetches from row `cut_from` on answer with information (a value cut).
std::vector<SQLLEN> exchanges(const PgBlocks& start, SQLULEN rowset, SQLULEN total,
                              const std::vector<odbcbridge::Binding>& cols, SQLULEN cut_from = ~SQLULEN{0}) {
  PgReads reads;  // no driver settings: nothing is set on a connection
  std::vector<SQLLEN> asked{start.block};
  PgBlocks b = start;
  SQLULEN cached = static_cast<SQLULEN>(start.block);
  for (SQLULEN read = 0; read < total;) {
    odbcbridge::before_fetch(nullptr, &reads, &b, rowset, cols);
    const SQLULEN n = std::min(rowset, total - read);
    while (read + n > cached) {
      asked.push_back(b.block);
      cached += static_cast<SQLULEN>(b.block);
    }
    odbcbridge::after_fetch(&b, n, read >= cut_from ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
    read += n;
  }
  return asked;
}

TEST(PgReadsBlocks, ALongReadDoublesItsBlocksUpToItsLimitAndALimitedOneKeepsIt) {
  PgReads cursor;
  cursor.dsn_cursor = cursor.cur_cursor = 1;
  cursor.dsn_block = cursor.cur_block = 1000;
  PgReads limited = cursor;
  limited.cur_block = 50;  // MAX_ROWS 50
  PgReads whole = cursor;
  whole.cur_cursor = 0;
  struct Case {
    const char* what;
    PgReads reads;
    SQLULEN max_rows, rowset, total;
    std::vector<SQLLEN> want;
    SQLLEN width = 8;  // of the one bound column's element
    SQLULEN cut_from = ~SQLULEN{0};
  } cases[] = {
      {"one block", cursor, 0, 100, 1000, {1000}},
      {"a row past it", cursor, 0, 100, 1001, {1000, 2000}},
      {"long, fetches dividing the block", cursor, 0, 100, 39000, {1000, 2000, 4000, 8000, 8000, 8000, 8000}},
      {"fetches of 1 row", cursor, 0, 1, 16000, {1000, 2000, 4000, 8000, 8000}},
      {"fetches of 7 rows", cursor, 0, 7, 16000, {1000, 2000, 4000, 8000, 8000}},
      // a rowset past the block: the driver asks for several blocks in one fetch
      {"fetches of 5,000 rows", cursor, 0, 5000, 40000, {1000, 2000, 2000, 4000, 4000, 8000, 8000, 8000, 8000}},
      {"fetches of 2,500 rows", cursor, 0, 2500, 12000, {1000, 2000, 4000, 8000}},
      {"wide rows in fetches of 5,000", cursor, 0, 5000, 15000, {1000, 2000, 2000, 2097, 2097, 2097, 2097, 2097}, 4000 - 8},
      {"limited by MAX_ROWS", limited, 50, 7, 200, {50, 50, 50, 50}},
      // 8 MB of elements hold 2,097 rows of 4,000 bytes (an element and its length), 4,194 of 2,000
      {"rows of 4,000 bytes", cursor, 0, 100, 10000, {1000, 2000, 2097, 2097, 2097, 2097}, 4000 - 8},
      {"rows of 2,000 bytes", cursor, 0, 100, 20000, {1000, 2000, 4000, 4194, 4194, 4194, 4194}, 2000 - 8},
      {"rows wider than 8 MB a block", cursor, 0, 100, 3000, {1000, 1000, 1000}, 20000},
      // values wider than their buffers: the buffers' widths say nothing
      {"values cut from the first fetch", cursor, 0, 100, 5000, {1000, 1000, 1000, 1000, 1000}, 8, 0},
      {"values cut from the third block", cursor, 0, 100, 15000, {1000, 2000, 4000, 4000, 4000}, 8, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<odbcbridge::Binding> cols(2);
    cols[0].bound = true;
    cols[0].odbc_width = c.width;  // the second column is not bound
    cols[1].odbc_width = 1 << 20;
    EXPECT_EQ(exchanges(odbcbridge::pg_blocks_of(c.reads, c.max_rows), c.rowset, c.total, cols, c.cut_from), c.want);
  }
  // a result read whole, or a driver without cursor settings: no block to set
  EXPECT_EQ(odbcbridge::pg_blocks_of(whole, 0).block, 0);
  EXPECT_EQ(odbcbridge::pg_blocks_of(PgReads{}, 0).block, 0);
  PgBlocks none;
  PgReads reads;
  odbcbridge::before_fetch(nullptr, &reads, &none, 5000, {});
  odbcbridge::after_fetch(&none, 5000, SQL_SUCCESS);
  EXPECT_EQ(none.block, 0);
  EXPECT_EQ(none.read, 0u);
}

}  // namespace
}  // namespace pg_blocks_test
