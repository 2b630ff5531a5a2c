// The SQL Server module of the maintenance tool sqs7_care: users and groups
// of a SQL Server installation as logins, databases and their roles, through
// the SQL-DMO operations library (db/servers/MSQL/adm).
#pragma once

#include "db/lib/dba/dba_comm.h"

// Fills the module slots and the information file paths of the request.
void msql_dba_module_init(DbaRequest* req);
