// XML SQL requests: a <constructor> element carrying a query is run on the
// machine's shared database session and its rows come back as <tuple>
// elements of the same document, in pages; parsed queries and open cursors
// stay in a cache between requests (xmlexecutesql, xmlinitsql,
// xmlrefreshsqlcache, xmlstatisticssqlcache).
#pragma once

#include <cstdint>

#include "logic/mir/mir/exec/exec_builtins.h"

extern const ExecBuiltinTable xmlsql_builtins;

// The cache sizes and sweep intervals of the resources xml_numCursors,
// xml_numQueries, xml_intervalCursors and xml_intervalQueries, taken when
// the cache is made (values below 1 take 1000, 1000, 3600 and 1800).
void xml_sql_resources(int32_t num_cursors, int32_t num_queries, int32_t interval_cursors,
                       int32_t interval_queries);
// Frees the whole cache: parked cursors broken off, parsed statements
// closed. Nothing without a cache; the next request makes a new one. The
// machine's orderly stop calls it before the database connection goes.
void xmlSqlDestroyCache();
// The clock of the cache in seconds (the time of day when none is set):
// tests set their own to age parked cursors and idle queries.
void xml_sql_set_clock(int64_t (*clock)());

// Data types of XML values (the "dt" attribute) and the database value
// types of the dictionary, one to the other.
int xsKdbToDt(int32_t type);
int xsDtToKdb(int dt);
// The name of an XML data type as metadata writes it ("null", "string",
// "i1", ..., "xml.node"); "" outside 0 to 20.
const char* xs_dt_name(int dt);
