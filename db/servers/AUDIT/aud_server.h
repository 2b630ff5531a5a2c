// The audit server's DBMS layer: the operations it puts into the driver
// framework's slots. Every change of an audited table that a client sends
// becomes an audit row of the session's transaction; its commit writes the
// rows into the tables' audit files and answers the transaction identifier
// and the tables written.
#pragma once

#include <cstdint>

struct DbsServer;
struct dbs_dd;

// Driver kind word of the audit server: bit 2 marks an audit-mode driver.
enum : uint32_t { AUD_DRIVER_KIND = 10 };

// Fills the slots and the framework values; returns the kind word.
uint32_t audit_driver_init(DbsServer* server);

// Dictionary handling: gives an audited table its audit record (none for a
// table without audited columns); 0, or -1 with dbs_errno.
int audit_handle_ddinfo(dbs_dd* dd);

// Removes the overflow files that audit server processes no longer alive
// left in the temporary folder; the count removed.
int audit_remove_dead_overflow_files();
