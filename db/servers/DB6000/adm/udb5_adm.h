// The DB2 back end of the administration tool udb5_setup: the db_* entry
// points of db/lib/adm/dbadm_main.h over the DB2 administration API
// (platform/db2adm) and the call-level interface (platform/db2cli).
#pragma once

#include "db/lib/adm/dbadm_main.h"

// Parameter keys of the document.
inline constexpr const char* UDB5_GROUP = "xqksi.db2.grp";
inline constexpr const char* UDB5_INSTANCE = "xqksi.db2.db2insta";
inline constexpr const char* UDB5_NODE = "xqksi.db2.db2node";
inline constexpr const char* UDB5_CURRENT_USER = "xqksi.db2.cur_user";
inline constexpr const char* UDB5_GROUP_USER = "xqksi.db2.grp_user";

// Empty trace function and the fixed user of the query-layer code linked
// into the tool.
int dbs_printf(const char* format, ...);
const char* user_name();
