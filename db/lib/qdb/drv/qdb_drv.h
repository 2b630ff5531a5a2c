// The driver query layer on the driver framework. A DBMS layer that uses the
// query layer calls qdb_layer_init from its initialisation (dbs_layer_init):
// the query layer's messages, debug texts and error code then go to the
// driver's own, a dictionary copied for another company number is completed
// by qdb_dd_copy_complete, and an empty storage-parameter slot gets the
// table storage lookup.
#pragma once

#include <cstdint>

struct DbsServer;
struct DbsSession;
struct DbsDdMessage;
struct dbs_dd;

// Fills the query layer's hooks from the framework (driver_set_hooks), sets
// the server record's dictionary copy completion and, when the layer left
// slot 35 empty, the default storage-parameter operation. Call it after the
// layer has filled its slots.
void qdb_layer_init(DbsServer* server);
// The SQL side of the same: the driver log hook under its mode bits and the
// query processor's deadline operation (the cursor's deadline field).
void qdb_sql_layer_init();

// The default storage-parameter operation (slot 35): the 67-word record of
// the table named in the message for its company from the driver
// parameters: word 1 the table's index option, word 1 + n index n's option
// (the table's when no line names the index), word 66 the refresh time.
// 0, or -1 when a parameter file cannot be read.
int qdb_storage_params(DbsSession* session, const DbsDdMessage* message, int32_t* record);

// Completes a dictionary copied for another company number: its own index
// array in the dictionary's pool, the table's and every index's option and
// the refresh time of the new company (the storage-parameter operation), a
// check that the extra key sizes of the new options add up to those of the
// dictionary it was copied from (else dbs_errno 512), then the DBMS layer's
// dictionary operation (slot 22) with the copy and the record. 0, or -1
// with dbs_errno.
int qdb_dd_copy_complete(dbs_dd* copy, DbsSession* session);

// The extra key size that the indexes' options of a dictionary carry: the
// sum over its indexes of dbms_idxopt(3, option) where dbms_idxopt(0,
// option) says the option carries one.
int32_t qdb_dd_extra_key_size(const dbs_dd* dd);

// The index-option query that every DBMS layer using the query layer
// defines: the answer to question `query` about an index option word
// (0: does it carry an extra key size, 3: that size, 4-6, 8-11: the plans
// the option asks for).
int dbms_idxopt(int query, int32_t option);
