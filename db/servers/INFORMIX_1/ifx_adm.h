// The Informix back end of the administration tool ifx_setup: the db_*
// entry points of db/lib/adm/dbadm_main.h over the Informix server
// administration library (platform/onw).
#pragma once

#include "db/lib/adm/dbadm_main.h"
#include "db/servers/INFORMIX_1/ifx_names.h"

// Parameter keys of the document.
inline constexpr const char* IFX_PORT = "xqksi.inf.port";
inline constexpr const char* IFX_DB_LOCALE = "xqksi.inf.dbloc";
inline constexpr const char* IFX_CLIENT_LOCALE = "xqksi.inf.clloc";
inline constexpr const char* IFX_SYSADM = "xqksi.inf.sysadm";
inline constexpr const char* IFX_CURRENT_USER = "xqksi.inf.cur_user";
inline constexpr const char* IFX_GROUP = "xqksi.inf.dbgrp";
inline constexpr const char* IFX_HOST = "xqksi.inf.host";
inline constexpr const char* IFX_SERVER = "xqksi.inf.infsvr";
inline constexpr const char* IFX_DIR = "xqksi.inf.infdir";

// The database resource that bounds the wait for the server to come
// on-line after the installation's reconfiguration, in seconds (default
// 300); the server is asked once a second.
inline constexpr const char* IFX_ONLINE_WAIT = "inf_online_wait";
inline constexpr int IFX_ONLINE_WAIT_DEFAULT = 300;

// Empty trace function and the fixed user of the library code linked into
// the tool.
int dbs_printf(const char* format, ...);
const char* user_name();
