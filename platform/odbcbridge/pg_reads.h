// How PostgreSQL's ODBC driver reads a statement's result, set on its
// connection: through a server cursor in blocks (UseDeclareFetch, Fetch) or
// whole, and prepared on the server (UseServerSidePrepare) or with its
// values written into the text. The driver reads these settings at each
// prepare and execution, so a stand-in sets them before each, for the
// statement at hand.
//
// This header sees unixODBC: a stand-in's sources include it after their
// own interface header (whose names unixODBC's macros would replace).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "platform/odbcbridge/odbc_arrays.h"

namespace odbcbridge {

// The driver's own connection attributes.
inline constexpr SQLINTEGER kPgUseDeclareFetch = 65539;
inline constexpr SQLINTEGER kPgServerSidePrepare = 65540;
inline constexpr SQLINTEGER kPgFetchRows = 65541;

// The data source's settings and the ones set now on the connection.
// dsn_cursor is -1 when the driver has no cursor settings, dsn_prepare -1
// when it has no server-side prepare setting.
struct PgReads {
  SQLLEN dsn_cursor = -1, dsn_block = 0, dsn_prepare = -1;
  SQLLEN cur_cursor = -1, cur_block = 0, cur_prepare = -1;
  // statements the stand-in prepared on the server by name whose handles
  // are gone: dropped in the exchange of the next such prepare
  std::vector<std::string> unprepared;
};

// The settings of a connection just made.
PgReads pg_reads_of(SQLHDBC dbc);

// Sets the cursor (0: results read whole), the block and the server-side
// prepare (0: values written into the text) where they differ from what
// is set now; a setting the driver does not have is left alone.
void set_pg_reads(SQLHDBC dbc, PgReads* reads, SQLLEN cursor, SQLLEN block, SQLLEN prepare);

// What a statement does, by its first word, for the choice of its road.
enum class PgVerb { Select, Change, Other };  // Change: UPDATE or DELETE
PgVerb pg_verb_of(const std::string& text);

// Whether the driver writes a value of SQL type `sql_type` into a text so
// that PostgreSQL reads it as it reads the same value prepared: texts and
// decimals go quoted, of no type until the statement gives them one, as a
// prepared parameter is; integers and dates go bare or typed, which reads
// the same value wherever a number or a date is taken. A floating value
// goes bare with fewer digits, as a numeric constant (an integer column
// minus 0.1 is rounded instead of refused), and a time stamp as a time
// stamp (a date column never equals one with a time): either keeps its
// statement prepared.
bool pg_reads_alike_in_text(SQLSMALLINT sql_type);

// The road of a statement through PostgreSQL's driver.
struct PgRoad {
  bool in_text = false;  // its values written into the text, its savepoint in the same exchange
  bool whole = false;    // its result read whole, without a cursor
};

// The road of one statement, decided alike for every stand-in and every
// data source: a select whose result the caller knows to have no more rows
// than one block of the data source's cursor (ROWS_AT_MOST `rows_at_most`,
// 0 unknown; any number when the data source has no cursor) is read whole;
// an update or delete known to change so few rows (by a unique key), or
// such a select, goes with its values in its text when every value reads
// alike there. Either only for one parameter row (`param_rows`). Any other
// statement takes the data source's road.
PgRoad pg_road(const PgReads& reads, PgVerb verb, SQLULEN rows_at_most, SQLULEN param_rows,
               const std::vector<Binding>& params);

// The text with a newline after it when it holds a "--": PostgreSQL's
// driver writes words after the text when it reads through a cursor, which
// a "--" comment running to the end would swallow. The newline ends such a
// comment and is blank space anywhere else; nothing of the text is taken
// out, so no "--" that only looks like a comment (in a literal, a quoted
// name, a dollar-quoted text, or after a comment ended by a carriage
// return) can cut the statement short.
std::string with_line_comment_closed(const std::string& text);

// The blocks in which one open result comes through the driver's cursor.
// A read without a row limit that goes on past its blocks asks for blocks
// twice as large each time, up to kGrownBlocks times the data source's
// block: a long read takes a few exchanges with the DBMS instead of one a
// block (at a block of 1,000 rows, 1M rows take about 130 exchanges instead of
// 1,000), while its first block, and so a short read, stays as it was. The
// block is a setting of the connection, which the driver reads when it
// asks for the next block: each fetch sets its own statement's block, as
// another statement's execution or fetch may have set another.
inline constexpr SQLLEN kGrownBlocks = 8;
struct PgBlocks {
  SQLLEN block = 0;   // the block of the next exchange; 0: not read through a cursor
  SQLLEN limit = 0;   // the largest block it grows to
  SQLULEN asked = 0;  // rows of the blocks asked for so far
  SQLULEN read = 0;   // rows fetched so far
};

// The blocks of a result just opened with the settings now on the
// connection; `max_rows` the rows the driver hands out at most (0 all), a
// read so limited keeps its block.
PgBlocks pg_blocks_of(const PgReads& reads, SQLULEN max_rows);

// Before a fetch of `rowset` rows into the bound columns `cols`: the
// statement's block on the connection, twice the last one when the fetch
// passes the rows of the blocks asked for so far (the driver then asks for
// the next block), but no more rows than kGrownBlockBytes holds of the
// columns' elements: the driver keeps a whole block in memory, so a read
// of wide rows grows less, or keeps its first block.
inline constexpr SQLLEN kGrownBlockBytes = SQLLEN{8} << 20;
void before_fetch(SQLHDBC dbc, PgReads* reads, PgBlocks* blocks, SQLULEN rowset, const std::vector<Binding>& cols);

// After a fetch that got `rows` rows and answered `r`. A fetch answered
// with information (a value cut to its buffer) stops the blocks growing:
// the columns' buffers then say nothing of the width of the values the
// driver holds, which a block of wide values cut short would multiply.
void after_fetch(PgBlocks* blocks, SQLULEN rows, SQLRETURN r);

}  // namespace odbcbridge
