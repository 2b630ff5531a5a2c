// The audit server's record of one audited table and company: its audited
// columns, its files' headers in memory, the handler holding its open
// files, and the column logging decision.
#pragma once

#include <cstdint>
#include <vector>

#include "db/servers/AUDIT/aud_files.h"

struct dbs_dd;
struct AuditHandler;

// Column logging level of a table.
enum : int {
  AUD_LOG_UNDECIDED = 0,
  AUD_LOG_ALWAYS = 1,        // every audited column always logged
  AUD_LOG_WHEN_CHANGED = 2,  // unchanged columns only when primary
  AUD_LOG_PER_COLUMN = 3,    // by the always bits
};

// What this process has counted of a sequence's data: the transactions up
// to an offset (sequence number and start time name the sequence; the last
// transaction counted, by its offset and identifier, tells the sequence
// from one made again under its number within the same second).
struct AuditCounted {
  int16_t seqnr = -1;
  char start[15] = {};
  uint32_t offset = 0;
  uint32_t transactions = 0;
  uint32_t last = 0;  // offset of the last transaction counted
  uint32_t id1 = 0, id2 = 0;
};

struct AuditDD {
  dbs_dd* dd = nullptr;  // the framework's dictionary, when there is one
  char table[9] = {};
  int16_t company = 0;
  uint8_t primary = 0;        // audited columns of the primary index
  int16_t row_length = 0;     // sum of size x depth of the audited columns
  std::vector<int16_t> list;  // their indexes in the dictionary's columns
  // The audited columns in list order, as the sequence header names them,
  // and where each lies in the driver's row buffer.
  std::vector<AuditColumn> columns;
  std::vector<uint16_t> offsets;
  int32_t dd_row_length = 0;  // the whole row of the table
  int16_t sessions = 0;
  AuditInfoHeader info{};
  AuditSeqHeader seq{};
  AuditHandler* handler = nullptr;
  int level = AUD_LOG_UNDECIDED;
  std::vector<bool> always;  // per audited column with level 3
  AuditCounted counted;
};
