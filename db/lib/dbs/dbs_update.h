// The buffered updates request (EXE_UPDATE) and the single changes it runs.
#pragma once

#include <cstdint>

struct AlStream;
struct DbsCursor;
struct DbsRequest;
struct DbsSession;

// Reader, executor and writer of the request.
void dbs_read_update_tables(DbsRequest* request, AlStream* input);
int dbs_exec_update(DbsRequest* request);
void dbs_write_update_reply(DbsRequest* request, AlStream* output);
// One change record (sequence number, action, flags, row) on the table's
// update cursor: 0, or -1 with dbs_errno (520 for a recorded failure).
int dbs_exec_buffered_action(DbsSession* session, DbsCursor* cursor, const unsigned char* record, int32_t sequence);
// The DBMS row operation, retried on a locked row by the lock_retry
// schedule (pairs of count and pause in ms; empty: 5 x 100, 5 x 500), read
// again when the resource changes.
int dbs_retry_exec_row(DbsCursor* cursor, int32_t action, int32_t argument);
// The end of a transaction drops the changes still kept for a missing
// dictionary: they belong to that transaction.
void dbs_update_discard(DbsSession* session);
// Held-back rows and update stores of a session that closes.
void dbs_update_session_free(DbsSession* session);
