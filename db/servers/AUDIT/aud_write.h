// Writing the committed transactions of a session's tables, and the abort.
#pragma once

#include <vector>

#include "db/servers/AUDIT/aud_trans.h"

// Writes one table's transaction with the status bits given (1 at commit);
// 0, or 1 / -1 with dbs_errno.
int flush_to_file(int status, AuditTable* table);
// Rewrites the status of the table's transaction this commit wrote; 0, or 1.
int set_tbl_status(AuditTable* table, int status);
// The commit of a session: draws its transaction identifier when it has
// none (the client's when sent), writes every table with pending rows in
// the order of table name and company, and on a failure rewrites the
// tables written before it with status 2 and fails with 254; releases the
// locks, cleans the tables and leaves the overflow file to the session's
// next transaction. The session's ti_list then holds the tables written
// and its identifier the one written (for the commit reply; the caller
// forgets both). 0, or -1.
int audit_commit(AuditSessionRec* session, std::vector<AuditTable*>& tables);
void audit_abort(AuditSessionRec* session, std::vector<AuditTable*>& tables);
