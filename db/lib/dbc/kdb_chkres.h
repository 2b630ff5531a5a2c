// Reference restriction checks (may the current row of a cursor be deleted
// or updated, given the references other tables make to it?) and the
// transaction notifications written into xqaud110 after an audited commit.
#pragma once

#include <cstdint>

#include "db/lib/dbc/kdb_cursor.h"

struct kdbchkres;

// A new check (null when out of memory: the caller sets 501).
kdbchkres* kdbchkres_Construct();
// action 1 delete, 2 update; company -1 the cursor's default; mode 1 every
// reference of the referencing tables, 2 those that restrict. 0 prepared,
// 102 bad arguments (not to be executed), -1 failure (kdb_errno).
int kdbchkres_Initialize(kdbchkres* check, kdb_cursor* cursor, int action, int compnr, int mode);
// 0 not restricted (empty text), 1 restricted (the table's restriction
// message), -1 error (empty text).
int kdbchkres_Execute(kdbchkres* check, const char** text);
void kdbchkres_Destruct(kdbchkres* check);

// The restriction check of the cursor's current row: 0, 1 (text set) or -1.
int kdb_get_refcount(kdb_cursor* cursor, int action, const char** text, int compnr);

// Writes the notification rows of the transaction's audited entries into
// xqaud110 (only with the newer development tools) and empties the list:
// 0 no entries, 1 written or not needed, -1 failure (kdb_errno 254).
int audit_write_tnr(kdb_trans* trans);

// For tests: how often the check computed a table's reference summary
// (cache misses); an empty cache.
int kdbchkres_computations();
void kdbchkres_forget();
