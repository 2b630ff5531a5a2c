// The SQL Server back end of the administration tool sqs7_adm: the db_*
// entry points of db/lib/adm/dbadm_main.h over the SQL-DMO operations
// library (db/servers/MSQL/adm).
#pragma once

#include "db/lib/adm/dbadm_main.h"

// Parameter keys of the document.
inline constexpr const char* MSQL_SA = "xqksi.msql.sa";
inline constexpr const char* MSQL_GROUP = "xqksi.msql.grp";
inline constexpr const char* MSQL_USER = "xqksi.msql.user";
inline constexpr const char* MSQL_SERVER = "xqksi.msql.server";
inline constexpr const char* MSQL_TLOGCHK = "xqksi.msql.tlogchk";
inline constexpr const char* MSQL_AUTOGROW = "xqksi.msql.autogrow";
inline constexpr const char* MSQL_DATA = "xqksi.dba.data";
inline constexpr const char* MSQL_LOG = "xqksi.dba.log";
