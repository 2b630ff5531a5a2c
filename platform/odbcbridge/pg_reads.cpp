#include "platform/odbcbridge/pg_reads.h"

namespace odbcbridge {

PgReads pg_reads_of(SQLHDBC dbc) {
  PgReads r;
  SQLINTEGER cursor = -1, block = 0, server = -1;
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
    if (value != *now && SQL_SUCCEEDED(::SQLSetConnectAttr(dbc, attribute, reinterpret_cast<SQLPOINTER>(value), 0)))
      *now = value;
  };
  if (r->dsn_cursor >= 0) {
    set(kPgUseDeclareFetch, cursor, &r->cur_cursor);
    set(kPgFetchRows, block, &r->cur_block);
  }
  if (r->dsn_prepare >= 0) set(kPgServerSidePrepare, prepare, &r->cur_prepare);
}

}  // namespace odbcbridge
