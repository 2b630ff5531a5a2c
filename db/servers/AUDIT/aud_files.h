// Audit files: the info file of a table and company (its audit state and a
// copy of every sequence's header) and its numbered sequence files (the
// committed transactions, each a transaction header and its audit rows).
// Readers outside the audit server read these files, so every field is
// fixed. All integers are big-endian and unaligned; texts are fixed-width
// fields padded with NUL bytes unless the table says blanks; date-times are
// 14 digits "%04d%02d%02d%02d%02d%02d" in UTC.
//
// AuditInfoHeader, 41 bytes at offset 0 of the info file:
//   0  4  version "2" and three blanks      19  2  end (-1 before the first)
//   4  8  table name                        21  4  maximum sequence size
//  12  2  company number                    25  2  security (4..48)
//  14  1  status (0 when created)           27  2  current sequence
//  15  2  from (lowest sequence in use)     29  4  offset behind the last
//  17  2  to (TOSEQ, 2..999)                       committed transaction
//                                           33  8  reserved, eight blanks
// The info file holds the AuditSeqHeader of every sequence opened so far
// behind it, back to back, each 2 + its length field bytes.
//
// AuditSeqHeader, 65 + 12 x columns bytes (in the info file, and at offset
// 10 of the sequence file):
//   0  2  length: 63 + 12 x columns        38 16  application fields 1-4
//   2  2  sequence number                   54  2  columns
//   4 14  start date-time                   56  1  primary columns
//  18 14  end date-time (blanks while open) 57  4  version "5" + 3 blanks
//  32  2  status (AUD_SEQ_*)                       (with status 0x40)
//  34  4  committed transactions            61  4  reserved, four blanks
//  65 12n AuditColumn: 8 name, 1 type, 1 depth (1 for a plain column),
//         2 size of the whole column
//
// Sequence file: 8 table name, 2 company, the AuditSeqHeader, then the
// transactions. AuditTranHeader (the long form, status 0x08), 78 bytes:
//   0  4  OS user id (0)                    44  4  transaction id 1
//   4  8  user ("kelo")                     48  4  transaction id 2
//  12 14  date-time                         52 14  commit time
//  26 15  session                           66  8  reserved, eight blanks
//  41  1  status (AUD_TRAN_*)               74  4  bytes of the rows
//  42  2  rows
// AuditRow: 2 length of what follows, 4 SNAT, 4 application info (0),
// 1 action (C R L I D U), then the data: none for C, R and L; every audited
// column's value for I and D; for U entries of 2 field number, flag "Y"
// (old and new value follow) or "N" (one value follows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : int {
  AUD_INFO_HDR_SIZE = 41,
  AUD_SEQ_HDR_FIXED = 65,  // the sequence header without its columns
  AUD_COLUMN_SIZE = 12,
  AUD_SEQ_FILE_HEAD = 10,  // table name and company ahead of the header
  AUD_TRAN_HDR_SIZE = 78,
  AUD_SHORT_TRAN_HDR_SIZE = 48,
  AUD_ROW_HEAD = 11,  // length, SNAT, application info, action
  AUD_MAX_SEQNR = 999,
  AUD_E_CORRUPT = 252,  // "An audit file is corrupt"
};

// Sequence header status bits.
enum : uint16_t {
  AUD_SEQ_FULL = 0x01,
  AUD_SEQ_DD_CHANGED = 0x02,
  AUD_SEQ_TERMINATED = 0x04,
  AUD_SEQ_REMOVED = 0x10,
  AUD_SEQ_OLD_VERSION = 0x20,
  AUD_SEQ_HAS_VERSION = 0x40,
};

// Transaction header status bits.
enum : uint8_t {
  AUD_TRAN_COMMITTED = 0x01,
  AUD_TRAN_ROLLED_BACK = 0x02,
  AUD_TRAN_LONG = 0x08,
};

// In memory the texts carry a terminating NUL.
struct AuditInfoHeader {
  char version[5];
  char table[9];
  int16_t company;
  uint8_t status;
  int16_t from, to, end;
  int32_t max_seq_size;
  int16_t security;
  int16_t current;
  uint32_t current_offset;
  char reserved[9];
};

struct AuditColumn {
  char name[9];
  uint8_t type;
  uint8_t depth;
  uint16_t size;
};

struct AuditSeqHeader {
  uint16_t length;  // 63 + 12 x columns
  int16_t seqnr;
  char start[15];
  char end[15];
  uint16_t status;
  uint32_t transactions;
  uint32_t appl[4];
  uint8_t primary;
  char version[5];
  char reserved[5];
  std::vector<AuditColumn> columns;
};

struct AuditTranHeader {
  uint32_t os_user;
  char user[9];
  char datetime[15];
  char session[16];
  uint8_t status;
  uint16_t rows;
  uint32_t id1, id2;
  char commit_time[15];
  char reserved[9];
  uint32_t bytes;
};

// The header and data of one audit row.
struct AuditRow {
  uint16_t length;  // bytes behind the length field
  uint32_t snat;
  uint32_t appl;
  char action;
  std::string data;
};

// ---- Encoding and decoding --------------------------------------------------
// Encoders append the field bytes to out. Decoders take the bytes of one
// record (at least its size) and return 0, or -1 when the bytes are too
// few or a length field does not match; a short-form transaction header is
// refused with -2.

void put_info_hdr(const AuditInfoHeader& header, std::string* out);
int get_info_hdr(const unsigned char* bytes, size_t size, AuditInfoHeader* header);
// The header's length field is written as 63 + 12 x its columns.
void put_seq_hdr(const AuditSeqHeader& header, std::string* out);
// size: the bytes available; the header takes 2 + its length field.
int get_seq_hdr(const unsigned char* bytes, size_t size, AuditSeqHeader* header);
void put_tran_hdr(const AuditTranHeader& header, std::string* out);
int get_tran_hdr(const unsigned char* bytes, size_t size, AuditTranHeader* header);
// The row's length field is written as 9 + its data.
void put_audit_row(const AuditRow& row, std::string* out);
// Fills the head of the row that starts at `start` of *row (AUD_ROW_HEAD
// bytes held for it, its data behind them): the length of what follows the
// length field, the SNAT, the application word 0 and the action.
void audit_set_row_head(std::string* row, size_t start, uint32_t snat, char action);
// 0 with the row and *used its bytes (2 + length), or -1.
int get_audit_row(const unsigned char* bytes, size_t size, AuditRow* row, size_t* used);

// A new info header of a table: version "2   ", status 0, from 0, to 999,
// end -1, current 0, offset 0, security 4, size 2097152, blanks reserved.
void audit_new_info_hdr(const char* table, int company, AuditInfoHeader* header);
// A new sequence header of the columns: the length from their count, the
// start date-time given, the end blank, status 0x40, version "5   ".
void audit_new_seq_hdr(int seqnr, const char* start, const std::vector<AuditColumn>& columns, int primary,
                       AuditSeqHeader* header);
// The 10 bytes ahead of a sequence file's header: table name, company.
void put_seq_file_head(const char* table, int company, std::string* out);
// Size of a new sequence file: 75 + 12 x columns.
inline uint32_t audit_seq_data_start(size_t columns) {
  return static_cast<uint32_t>(AUD_SEQ_FILE_HEAD + AUD_SEQ_HDR_FIXED + AUD_COLUMN_SIZE * columns);
}

// A 2-byte or 4-byte big-endian field at p (values of audit rows).
uint16_t audit_get16(const unsigned char* p);
uint32_t audit_get32(const unsigned char* p);
// Appends a 2-byte big-endian field (the field numbers of update rows).
void audit_put16(std::string* out, unsigned value);

// ---- File names -------------------------------------------------------------

// The info file of a table and company: the first candidate of the logical
// name F_AUD ("a<table from its 3rd character><company>.inf"). 1, or 0.
int audit_info_path(const char* table, int company, char* out, size_t out_size);
// A sequence file's path: the info path with ".inf" replaced by ".%03d".
// 1, or 0 when the info path does not end in ".inf" or out is too small.
int mk_seq_filename(const char* info_path, int seqnr, char* out, size_t out_size);

// ---- Positioning ------------------------------------------------------------

// The offset in an open info file of the header of sequence n: the header
// that holds n, the slot n takes after its predecessor where the series
// wraps, or the end of the file for a new one. 0, or 1 on failure with
// dbs_errno: 252 when the headers are out of order (logged with keyword
// "INFO_FILE_CORRUPT"), the error number of a failed read.
int audit_seek_mgmt(int fd, int seqnr, int32_t* position);
// The offset of transaction k (from 1) of an open sequence file, walking
// the transactions from the header on; 0, or 1 (a short read or a length
// field pointing behind the end).
int audit_seek_tran(int fd, int k, uint32_t* position);
// The offset of row r (from 1) of the transaction whose header is at
// tran_position; 0, or 1.
int audit_seek_row(int fd, uint32_t tran_position, int r, uint32_t* position);
