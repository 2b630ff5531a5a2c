// Transaction identifiers and commit times of the audit servers: one block
// in the installation's shared area (found through the area's audit slot)
// counts the identifiers of the current second under the robust,
// process-shared mutex "SeqnrSHM" beside it, so that every audit server
// process of the machine draws unique ones.
//
// Identifier: word 1 a time in seconds; word 2 the count within that
// second shifted left by 16, or'ed with the low 16 bits of the host
// checksum (fsum16 of the host name).
#pragma once

#include <cstdint>

enum : uint32_t { AUD_SEQNR_VERSION = 602 };

// The block: version 602, identifiers of the current second less one, the
// time word of the last identifier, reserved, the host checksum; then the
// mutex.
struct AuditSeqnrBlock {
  uint32_t version;
  uint32_t counter;
  int32_t last_time;
  uint32_t reserved;
  uint32_t host_checksum;
};

// Attaches the block (making it when the slot is empty) and its mutex; 1, or
// 0 (logged with keyword "Init seqnrSHM"): already attached, no shared area,
// a block of another version ("Audit server version mismatch"), no room.
int audit_init_seqnr_shm();
// 1 when this process now holds the mutex; a second lock without an unlock
// between is refused ("GetSemaphore already called"). A holder that died
// with it leaves it taken by the next locker, which logs so.
int lock_seqnr_shm();
void unlock_seqnr_shm();
// A new identifier in id[0], id[1]: 1, or 0 with both 0.
int audit_get_transaction_id(int32_t id[2]);
// The time word as "%04d%02d%02d%02d%02d%02d" (UTC) in the 14 bytes of
// field, without a terminating NUL.
void fill_commit_time_str(char* field, int32_t time);
// This process forgets its attachment (tests of several areas in one
// process; the block stays in the area).
void audit_seqnr_forget();
