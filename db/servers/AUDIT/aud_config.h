// The audit server's configuration and trace.
//
// "lib/audit_spec" below the installation root gives per table and company
// the limits of its audit files, as entries "tables:companies:options":
// tables are "*", full names or 2- or 5-character prefixes (a "{user}"
// qualifier is ignored with a warning), companies "*" or three digits (an
// empty list is every company), options the words TOSEQ n (2..999, 999),
// SECURITY n (4..48, 4) and MAXSEQSIZE n[K|M] (1M..20M, 2M). The first
// entry matching both decides. Values are read whole: one that does not
// fit its field is out of range, never taken cut.
//
// "lib/audit_set" decides per table, company and column whether an
// unchanged column is still logged in an update: "table:companies:Y|N" or
// "table:companies:Y|N:columns" (columns only with a full table name).
//
// AUDITLOG (octal) switches the trace log "<log folder>/audit.log.<pid>"
// (owner-only, never through a link): bit 1 trace lines, 2 row dumps, 4 the
// audit dictionary, 010 headers, 020 two-phase entries. AUDIT_NEAR_TOSEQ
// (3) sets the near-end warning; AUD_NO_MINSEQSIZE accepts MAXSEQSIZE
// below 1M.
#pragma once

#include <cstdint>

#include "db/servers/AUDIT/aud_dd.h"

enum : int {
  AUD_E_SETUP = 251,  // "The audit server setup is not correct"
  AUD_SPEC_OPTIONS_MAX = 511,
  AUD_SET_LINE_MAX = 4094,
};

enum : int {
  AUD_TRACE_LINES = 01,
  AUD_TRACE_ROWS = 02,
  AUD_TRACE_DD = 04,
  AUD_TRACE_HEADERS = 010,
  AUD_TRACE_2PHASE = 020,
};

// The table's info header made anew (table, company, version "2   ",
// blank reserved field) with the limits of its audit specification; 0, or
// 1 when a value is out of range (dbs_errno 251).
int mk_info_hdr(AuditDD* table);
int audit_get_spec(AuditDD* table);
// Reads the column logging file once per process.
void audit_read_auditset();
// For an unchanged, non-primary audited column at `position` of the
// table's list: 1 when it is always logged, 0 when only when changed.
int audit_is_column_always_logged(AuditDD* table, int position);

// The trace log of the process, when AUDITLOG is set; closed by
// audit_close_log, which also clears the bits.
void audit_init_log(int pid);
void audit_close_log();
int audit_trace_bits();
// A trace line (bit 1).
void audit_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The warning when the table's sequences near their end.
void audit_near_end_warning(const AuditDD& table);
// Dumps: an audit row built by `builder` (bit 2), the table's audit
// dictionary (bit 4), headers (bit 010), a two-phase entry (bit 020).
void audit_dump_row(const char* builder, const AuditDD& table, const AuditRow& row);
void audit_dump_dd(const char* where, const AuditDD& table);
void audit_dump_info_hdr(const char* where, const AuditInfoHeader& header);
void audit_dump_seq_hdr(const char* where, const AuditSeqHeader& header);
void audit_dump_tran_hdr(const char* where, const AuditTranHeader& header);
void audit_dump_2phase(const char* where, const char* table, int seqnr, uint32_t offset, const void* next);

// Forgets both files and closes the trace log (tests).
void audit_config_forget();
