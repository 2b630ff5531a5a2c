// How a statement reads through PostgreSQL's ODBC driver: the connection
// settings that choose a server cursor or a whole result, the road a
// statement takes, and the blocks a long read grows to.
#include "platform/odbcbridge/pg_reads.h"

#include <algorithm>

#include "platform/odbcbridge/sql_scan.h"

namespace odbcbridge {

// Reads and sets the PostgreSQL driver's cursor, block and prepare settings on a connection, and
// decides from them how a statement is run and read. The dsn_ values stay as first read, while
// set_pg_reads keeps the cur_ values in step with the connection. For an open result, pg_blocks_of
// starts the counts; before_fetch then grows the block and sets it, and after_fetch adds the rows
// that came, so both belong around each fetch.
PgReads pg_reads_of(SQLHDBC dbc) {
  PgReads r;
  SQLINTEGER cursor = -1, block = 0, server = -1;
  // Cursor and block are taken together: if either cannot be read or is out of range, dsn_cursor
  // stays -1 and set_pg_reads touches neither.
  if (SQL_SUCCEEDED(::SQLGetConnectAttr(dbc, kPgUseDeclareFetch, &cursor, sizeof cursor, nullptr)) &&
      SQL_SUCCEEDED(::SQLGetConnectAttr(dbc, kPgFetchRows, &block, sizeof block, nullptr)) && cursor >= 0 &&
      block > 0) {
    r.dsn_cursor = r.cur_cursor = cursor;
    r.dsn_block = r.cur_block = block;
  }
  if (SQL_SUCCEEDED(::SQLGetConnectAttr(dbc, kPgServerSidePrepare, &server, sizeof server, nullptr)) && server >= 0)
    r.dsn_prepare = r.cur_prepare = server;
  return r;
}

void set_pg_reads(SQLHDBC dbc, PgReads* r, SQLLEN cursor, SQLLEN block, SQLLEN prepare) {
  auto set = [dbc](SQLINTEGER attribute, SQLLEN value, SQLLEN* now) {
    // The noted value moves only when the driver accepts the new one, so a refused setting is
    // tried again on the next call.
    if (value != *now && SQL_SUCCEEDED(::SQLSetConnectAttr(dbc, attribute, reinterpret_cast<SQLPOINTER>(value), 0)))
      *now = value;
  };
  if (r->dsn_cursor >= 0) {
    set(kPgUseDeclareFetch, cursor, &r->cur_cursor);
    set(kPgFetchRows, block, &r->cur_block);
  }
  if (r->dsn_prepare >= 0) set(kPgServerSidePrepare, prepare, &r->cur_prepare);
}

PgVerb pg_verb_of(const std::string& text) {
  Text t(text);
  if (t.word(0, "SELECT")) return PgVerb::Select;
  if (t.word(0, "UPDATE") || t.word(0, "DELETE")) return PgVerb::Change;
  return PgVerb::Other;
}

bool pg_reads_alike_in_text(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_DECIMAL:
    case SQL_NUMERIC:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return true;
    default:
      return false;
  }
}

PgRoad pg_road(const PgReads& r, PgVerb verb, SQLULEN rows_at_most, SQLULEN param_rows,
               const std::vector<Binding>& params) {
  PgRoad road;
  if (rows_at_most == 0 || param_rows > 1 || verb == PgVerb::Other) return road;
  // With a cursor and a block of 100, a select of at most 100 rows is read whole, and one of 101
  // keeps the cursor.
  if (verb == PgVerb::Select && r.dsn_cursor > 0 && static_cast<SQLLEN>(rows_at_most) > r.dsn_block) return road;
  road.whole = verb == PgVerb::Select;
  road.in_text = true;
  for (const Binding& b : params)
    if (b.bound && !pg_reads_alike_in_text(b.sql_type)) road.in_text = false;
  return road;
}

std::string with_line_comment_closed(const std::string& text) {
  // An empty text holds no "--", so back() is not reached for it.
  if (text.find("--") == std::string::npos || text.back() == '\n') return text;
  return text + '\n';
}

PgBlocks pg_blocks_of(const PgReads& r, SQLULEN max_rows) {
  PgBlocks b;
  if (r.dsn_cursor < 0 || r.cur_cursor <= 0 || r.cur_block <= 0) return b;
  b.block = r.cur_block;
  // The limit comes from the data source's own block, as cur_block may be one that another
  // statement's read has grown.
  b.limit = max_rows == 0 ? std::max(b.block, r.dsn_block * kGrownBlocks) : b.block;
  b.asked = static_cast<SQLULEN>(b.block);
  return b;
}

void before_fetch(SQLHDBC dbc, PgReads* r, PgBlocks* b, SQLULEN rowset, const std::vector<Binding>& cols) {
  if (b->block <= 0) return;
  // With block 1000, limit 8000 and narrow rows fetched 100 at a time, ten fetches stay within
  // asked = 1000. The eleventh needs 1100, so the block becomes 2000 and asked 3000.
  if (b->read + rowset > b->asked) {
    // the driver asks for the next block in this fetch, and for as many
    // more of the same block as the rowset reaches past it
    if (b->block < b->limit) {
      SQLLEN row = 0;
      for (const Binding& c : cols)
        if (c.bound) row += c.odbc_width + static_cast<SQLLEN>(sizeof(SQLLEN));
      const SQLLEN fits = row > 0 ? kGrownBlockBytes / row : b->limit;
      // Rows of 4096 bytes give fits = 2048, so a block of 1000 grows to 2000, then 2048, and
      // stops. The outer max keeps the block from shrinking when fits is below it.
      b->block = std::max(b->block, std::min({b->block * 2, b->limit, fits}));
    }
    while (b->read + rowset > b->asked) b->asked += static_cast<SQLULEN>(b->block);
  }
  // Set even when nothing grew, since another statement may have left its own block on the
  // connection.
  set_pg_reads(dbc, r, r->cur_cursor, b->block, r->cur_prepare);
}

void after_fetch(PgBlocks* b, SQLULEN rows, SQLRETURN r) {
  if (b->block <= 0) return;
  b->read += rows;
  if (r == SQL_SUCCESS_WITH_INFO) b->limit = b->block;
}

}  // namespace odbcbridge
