// A client transaction in the audit server: per session and table the
// pending audit rows (in memory up to five 10240-byte pool segments, then
// in 51200-byte chunks of the session's overflow file) and the transaction
// header being built; per session the overflow file, the two-phase list of
// the running commit and the list of tables written, which the commit
// reply carries back to the client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/servers/AUDIT/aud_dd.h"
#include "db/servers/AUDIT/aud_files.h"

enum : int {
  AUD_SEGMENT = 10240,
  AUD_SEGMENTS = 5,
  AUD_CHUNK = AUD_SEGMENT * AUD_SEGMENTS,  // 51200
  AUD_MAX_ROWS = 32767,
  // What a session's overflow file keeps between its transactions.
  AUD_OVERFLOW_KEPT = 32 * AUD_CHUNK,  // 1,638,400
  AUD_E_COMMIT = 254,  // "Commit transaction has failed in the audit server"
  AUD_E_MEMORY = 501,
};

struct AuditDiskSeg {
  int count = 0;
  int64_t offsets[AUD_SEGMENTS] = {};
  AuditDiskSeg* next = nullptr;
};

struct AuditMemBuf {
  int32_t bytes = 0;
  unsigned char* segments[AUD_SEGMENTS] = {};
  AuditDiskSeg* disk = nullptr;
};

// A table written by the session's transaction, as the commit reply names
// it: sequence and offset of its first transaction header (0 until written).
struct AuditTiNode {
  std::string table;
  int16_t company = 0;
  int16_t seqnr = 0;
  int32_t offset = 0;
};

struct AuditTwoPhase {
  std::string table;
  int16_t company = 0;
  int16_t seqnr = 0;
  uint32_t offset = 0;
};

struct AuditSessionRec {
  int32_t id = 0;
  char name[16] = {};
  int32_t snat = 0;            // of the last table request
  int32_t tid[2] = {0, 0};     // transaction identifier
  int32_t commit_time = 0;     // seconds
  int overflow_fd = -1;
  int64_t overflow_next = 0;
  int64_t overflow_size = 0;  // the file's length
  std::vector<AuditTwoPhase> two_phase;
  std::vector<AuditTiNode> ti_list;  // head first
};

struct AuditTable {
  int16_t cursors = 0;
  AuditDD* dd = nullptr;
  AuditSessionRec* session = nullptr;
  AuditMemBuf* mem = nullptr;
  AuditTranHeader tran{};
  int node = -1;  // index of the table's entry in the session's ti_list
};

// ---- Rows and buffering -----------------------------------------------------

// A row action on the table: 21 delete (row = the deleted row), 22 insert
// (the inserted row), 23 update (the old row image, then the new one); snat
// the action's number in the client's transaction. 0, or -1 with dbs_errno.
int audit_exec_row(AuditTable* table, int32_t action, const unsigned char* row, int32_t snat);
// A table action: 4 create, 5 clear, 6 drop. 0, or -1.
int audit_exec_table(AuditTable* table, int32_t action);
// Buffers one built row; 0, or 1 with dbs_errno.
int flush_to_buffer(int32_t length, const unsigned char* row, AuditTable* table);
// The path of the session's overflow file.
std::string audit_overflow_path(const AuditSessionRec& session);
// Rows, status and bytes back to 0; the spilled chunks forgotten (the pool
// segments stay with the table).
void cleanup_table(AuditTable* table);
// The end of a transaction for the session's overflow file: the next
// transaction spills into the same file from its start, and the file is
// cut to AUD_OVERFLOW_KEPT bytes when it is longer.
void audit_end_overflow(AuditSessionRec* session);
// Closes and removes the session's overflow file (the session's end).
void audit_remove_overflow(AuditSessionRec* session);
// Gives the table's pool segments back to the free list.
void audit_release_segments(AuditTable* table);
// Pool segments on the free and used lists (tests).
void audit_pool_counts(int* free_segments, int* used_segments);
