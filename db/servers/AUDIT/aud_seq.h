// Sequence management of a table's audit files: the audit folder when the
// dictionary is built, the info file and current sequence at a commit's
// first write, the checks that the files on disk agree with the info file,
// and the switch to a new sequence (size, changed columns, old version,
// terminated by the audit tools).
#pragma once

#include <cstdint>

struct AuditDD;
struct AuditTable;

// Switch causes, or'ed into the status of the sequence being closed.
enum : int {
  AUD_CAUSE_SIZE = 0x01,
  AUD_CAUSE_DD = 0x02,
  AUD_CAUSE_TERMINATED = 0x04,
  AUD_CAUSE_VERSION = 0x20,
};

int check_audit_setup(AuditDD* table);
// -1 failure; 0 a new sequence file was made; 1 an existing one is current.
// The header locks stay held (the commit releases them).
int open_files(AuditTable* table);
int check_curr_seq(AuditTable* table);
int open_next_seq(int cause, AuditDD* table);
int close_sequence(AuditDD* table);
int tran_too_big(AuditTable* table);
int chk_curr_cleanup(AuditDD* table, int seqnr);
int chk_next_cleanup(AuditDD* table, int seqnr);
// Writes the table's info header (0, or 1 with dbs_errno); `sync` makes it
// durable first (the commit point of a transaction).
int audit_write_info_hdr(AuditDD* table, bool sync);
// Writes the current sequence header into the sequence file and into its
// slot in the info file; 0, or 1.
int audit_write_seq_hdrs(AuditDD* table);
// Reads the info header from the info file into memory; 0, or 1.
int audit_read_info_hdr(AuditDD* table);
