// The DB2 module of the maintenance tool udb5_care: users and groups of a
// DB2 installation are operating-system accounts, and each group is also
// the database alias of the same name; every change is checked by a login
// to the group's database through the DB2 layer's own call wrappers.
#pragma once

#include "db/lib/dba/dba_comm.h"

// Fills the module slots and the information file paths of the request.
void db2_maint_init(DbaRequest* req);

// A login to `database` as `user`: 0, or -1 with the DB2 layer's report
// flushed.
int db2_maint_check_login(const char* database, const char* user, const char* password);
