// Private to the label modules: the index state of one resolution batch,
// the request records of found labels, the run timers, and the default text
// of a label.
#pragma once

#include <cstdint>

#include "general/lib/al_1/env/al_timer.h"
#include "general/lib/al_1/labels/al_lts.h"

struct AlStream;
struct IdxFileHeader;

// A label found in an index file, waiting for its text.
struct LtsRequestRecord {
  LtsRequestRecord* next;  // next record of the same VRC
  uint32_t position;       // of the text in the dump file
  uint16_t text_length;
  char* output;
  uint8_t line_mode;
  int32_t line_limit;
  int32_t* output_length;
  int32_t label;  // the label's number in the batch
};

struct LtsNode {
  uint32_t offset;  // of the slot array in idxd
  uint8_t key_bits;
  uint32_t slot_count;
  uint8_t slot_width;
  uint16_t first_child;
  uint16_t internal_limit;
  uint32_t first_label;
  uint32_t leaf_count;
  uint16_t multi_line_limit;
};

struct LtsIndexState {
  LabelRequest request;  // the batch, defaults applied
  int32_t label;         // the current label
  const char* key;       // its lookup key
  char directory[512];   // the label directory
  AlStream* stream;      // the open index file
  IdxFileHeader* header;
  LtsNode root;
  unsigned char* root_slots;
  uint32_t first_variant;
  uint8_t variant_count;
  bool multi_line;
  LtsRequestRecord* records;  // one per label, zero-filled
  LtsRequestRecord** lists;   // one head per vrch item
  uint32_t list_count;
};

// Run timers of the label phases, listed on first use while timing is on.
struct LtsTimer {
  AlRunTimer timer;
  bool listed;
};
void lts_timer_start(LtsTimer* t);
void lts_timer_stop(LtsTimer* t, int events);

// The default text of label i: the default element copied into the output
// field, the rest filled with spaces, height and length measured, "F" first
// under the label debug switch.
void lts_default_text(const LabelRequest* request, int32_t i);
// Pointers to label i's fields.
inline char* lts_output(const LabelRequest* r, int32_t i) {
  return r->output_texts + static_cast<int64_t>(i) * r->output_width;
}

// Buffer of the index and dump streams: the lookups jump around in them, and
// a jump inside the buffer costs no read; most label files fit whole.
inline constexpr int LTS_FILE_BUFFER = 256 * 1024;

// Number of dump files opened so far (tests).
int64_t al_lts_idx_dump_opens();
