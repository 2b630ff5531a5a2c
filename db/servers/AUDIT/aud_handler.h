// File handlers of the audit server: the open info and current sequence
// file of every table written, kept open between transactions on a list in
// order of use; a shortage of descriptors closes the least recently used.
// While a commit writes a table, exclusive byte-range locks on its info
// header, its current sequence's header in the info file and the head of
// its sequence file keep the audit server processes of the installation
// apart; every process takes them in that order.
#pragma once

#include <cstdint>

struct AuditDD;

// Handler flags.
enum : uint32_t {
  AUD_H_INFO_CREATED = 0x01,
  AUD_H_SEQ_CREATED = 0x02,
  AUD_H_INFO_EXISTED = 0x04,
  AUD_H_SEQ_EXISTED = 0x08,
  AUD_H_SEQ_CHANGED = 0x10,  // the sequence file's header differs from its copy
  AUD_H_INFO_LOCKED = 0x20,
  AUD_H_INFO_SEQ_LOCKED = 0x40,
  AUD_H_SEQ_LOCKED = 0x80,
  AUD_H_LOCKS = 0xe0,
};

// aud_open_file modes.
enum : int {
  AUD_OPEN_RDWR = 2,
  AUD_OPEN_CREATE = 4,
  AUD_OPEN_TRUNCATE = 8,
};

enum : int {
  AUD_LOCK = 1,
  AUD_UNLOCK = 2,
  AUD_IN_INFO_FILE = 1,
  AUD_IN_SEQ_FILE = 2,
  AUD_E_LOCKED = 253,  // "Audit file is locked by another user"
};

struct AuditHandler {
  int seq_fd = -1;
  int info_fd = -1;
  uint32_t flags = 0;
  AuditDD* table = nullptr;
  AuditHandler* next = nullptr;  // towards the less recently used
  AuditHandler* prev = nullptr;  // towards the more recently used
  // The range the lock of the current sequence's header in the info file
  // holds, so that its release drops exactly that range.
  int32_t info_seq_start = 0, info_seq_length = 0;
};

// Seconds a refused lock is tried again (the driver's resource
// aud_lock_retry, default 600); 0 or less waits without limit.
void audit_set_lock_retry(int seconds);

// The table's handler at the head of the used list (taken from the free
// list or allocated); 0, or 1 with dbs_errno 501.
int attach_handler(AuditDD* table);
// Moves the table's handler to the least recently used end.
void audit_handler_to_lru(AuditDD* table);
// Closes and frees the least recently used handler other than the head;
// 0, or 1 when there is none.
int close_lru_handler();
// Opens the info file (seqnr -1) or sequence seqnr of the table into its
// handler; 0, or 1 with dbs_errno.
int aud_open_file(int seqnr, int mode, AuditDD* table);
// open(2) of an audit, overflow or temporary file, closing the least
// recently used handler once when the process has no descriptor left; the
// descriptor, or -1 with dbs_errno. With O_CREAT a file that is there is
// opened, unless O_EXCL asks for a new file only. A file it creates gets
// the audit files' mode (*created true): 0600, or 0660 when its folder
// belongs to another group of this user (an installation group).
int aud_lru_open(const char* path, int flags, bool* created = nullptr);
// A byte-range lock request (type 0 release, 2 exclusive) with the retry
// rule; 0, or 1 with dbs_errno (253 for a lock still refused).
int audit_lock_mgmt(int fd, int type, int whence, int32_t start, int32_t length);
int lock_info_hdr(AuditDD* table, int operation);
int lock_seq_hdr(int place, int operation, AuditDD* table);
// Releases every header lock the table holds; 0, or -1 when one failed.
int unlock_tbl_files(AuditDD* table);
// Closes the table's open files and clears its handler's flags.
void audit_close_tbl_files(AuditDD* table);
// Handlers on the used list (tests and dumps).
int audit_used_handlers();
// Closes every handler's files, unlinks them from their tables and frees
// them (tests).
void audit_handlers_forget();
