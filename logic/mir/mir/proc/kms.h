// KMS messages and buckets between the processes of one virtual machine:
// the queue primitive, masks, the system messages of process start and
// end, the mask file that names programs serving a mask.
#pragma once

#include <cstdint>

#include "logic/mir/mir/vm/vm_process.h"

// A queued bucket or message: one block holding the record, the data and
// the mask text, from the receiver's pool.
struct ProcBucket {
  ProcBucket* next;
  char* data;  // `length` bytes and a NUL
  char* mask;  // null when none
  int32_t sender;
  int32_t type;
  int32_t length;
};

// A mask held by a process.
struct KmsMask {
  KmsMask* next;
  char text[32];
};

inline constexpr int32_t KMS_DATA_MAX = 0x20000;  // longer data is cut
inline constexpr int KMS_MASK_MAX = 31;

// Appends a record to the queue {first, last}: the data (length -1: up to
// the NUL; cut at KMS_DATA_MAX), the mask or null, sender, type, from
// `pool` (0: the current process's pool). 0, or -1 when memory runs out.
int put_bucket(ProcBucket** first, ProcBucket** last, const char* data, const char* mask, int32_t sender,
               int32_t pool, int32_t type, int32_t length);
// Takes the first record the filter accepts (0 any; n > 0 exactly type n;
// n < 0 a type of at most -n): its sender, its data into buffer (at most
// size - 1 bytes and a NUL; *length the bytes copied), its mask into
// mask_buf (empty when none). 0, or -1 when no record matches.
int get_bucket(ProcBucket** first, ProcBucket** last, int32_t* sender, char* buffer, int32_t size, char* mask_buf,
               int32_t mask_size, int32_t filter, int32_t* length);

// Masks of a process.
int kms_add_mask(proces_header* proc, const char* mask);
int kms_delete_mask(proces_header* proc, const char* mask);
bool kms_holds_mask(const proces_header* proc, const char* mask);

// Sends text 1, ":" and text 2 as one message (at most 2047 characters) to
// every process holding the mask; the sender may be null. The number of
// receivers.
int kms_send_message_with_mask(proces_header* sender, const char* mask, const char* text1, const char* text2);

// The display link's DLL texts: delivered with the mask "kms.exec.dll" and
// the type KMS_DLL_TYPE to every holder, starting the mask file's program
// for the mask when none holds it. The last receiver's id, 0 when none.
inline constexpr int32_t KMS_DLL_TYPE = 0;
int32_t kms_send_dll(const char* data, int32_t length);

// A message that carries a display event (the type-18 event of the system
// messages and of kms.send with event values) has it queued for its
// receiver by the sink first: the sender, up to 12 values. False when the
// receiver's queue did not take it (the message is then not delivered
// either). Without a sink (no display link) messages go without events.
using KmsEventSink = bool (*)(int32_t pid, int32_t sender, const int32_t* values, int count);
void kms_set_event_sink(KmsEventSink sink);

// Start-up: loads the mask file and starts its boot programs. Stop: frees
// the mask file's table (it is read again on the next need).
void kms_init();
void stop_kms();
