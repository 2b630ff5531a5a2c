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
};

// The settings of a connection just made.
PgReads pg_reads_of(SQLHDBC dbc);

// Sets the cursor (0: results read whole), the block and the server-side
// prepare (0: values written into the text) where they differ from what
// is set now; a setting the driver does not have is left alone.
void set_pg_reads(SQLHDBC dbc, PgReads* reads, SQLLEN cursor, SQLLEN block, SQLLEN prepare);

}  // namespace odbcbridge
