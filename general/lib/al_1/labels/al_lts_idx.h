// Label index files: an index file (".idx") per version/release/customer
// combination (VRC) of a package maps label lookup keys through a
// multi-level hash index to the label's size variants; the chosen variant's
// text is read from the dump file ("<label directory>/<VRC name>.lab") of the
// VRC that holds it. The resolution driver opens the file and runs these
// steps for a batch of labels.
//
// An index file is a structured file (al_structfile.h), numbers big-endian.
// File header (IdxFileHeader): the five base bytes with magic "I0", header
// size at least 34, at least 8 sections, section header size at least 14;
// then 29 bytes: one byte, a 14-character text, two bytes, a 12-character
// text (not used by the lookup). Sections, all required:
//   tag     kind                      items
//   "vrch"  VRCHeaderSection          per VRC: 12-character name, 4 + 1 unused bytes
//   "vrcd"  VRCDataSection            not interpreted
//   "idxh"  IndexHeaderSection        index nodes of 24 bytes, item 0 the root
//   "idxd"  IndexDataSection          the nodes' slot arrays
//   "lkph"  LookupkeyHeaderSection    per label, 10 bytes
//   "lkpd"  LookupkeyDataSection      compact keys
//   "llbh"  LowLabelheaderSection     one-line variants, at least 8 bytes
//   "hlbh"  HighLabelheaderSection    multi-line variants, at least 10 bytes
// Index node:
//   0  4  offset of the slot array in idxd     12  2  internal limit
//   4  1  key bits                             14  4  first label (lkph item)
//   5  4  slot count                           18  4  leaf count
//   9  1  slot width in bits (1..32)           22  2  multi-line limit
//   10 2  first child (idxh item of child 1)
// Slot array: slot-count entries of slot-width bits, least significant bit
// first (bit k is bit k mod 8 of byte k div 8). 0 empty, 1..internal limit
// child node (first child + value - 1), above: leaf (value - 1 - limit);
// leaves below the multi-line limit have their variants in hlbh.
// Label item (lkph): 0 compact key offset in lkpd (4), 4 its length (1),
// 5 first variant item (4), 9 number of variants (1).
// One-line variant (llbh), ascending by length: 0 length (1), 1 VRC index
// (1), 2 position in the dump file (4), 6 text length (2).
// Multi-line variant (hlbh): 0 height (1), 1 length (1), 2 preference (1),
// 3 VRC index (1), 4 position (4), 8 text length (2).
#pragma once

#include <cstdint>

#include "general/lib/al_1/labels/al_structfile.h"

struct AlStream;
struct LtsIndexState;

struct IdxFileHeader {
  FileHeader base;
  uint8_t extension_byte;
  char extension_text1[15];
  uint8_t extension_bytes[2];
  char extension_text2[13];
};

extern Class* IdxFileHeaderClass;

void IdxFileHeader_Initialize();
int32_t IdxFileHeader_ReadFromStream(Object* header, AlStream* stream);  // 34, 5 or -1
// The header with all eight sections located (or loaded), or null; "Section
// not found: %s (\"%.4s\")\n" on the standard error for a missing one. Free
// the result with IdxFileHeader_Free.
IdxFileHeader* IdxFileHeader_ReadHeadersFromStream(AlStream* stream);
IdxFileHeader* IdxFileHeader_ReadStructuredFileFromStream(AlStream* stream);
void IdxFileHeader_Free(IdxFileHeader* header);

bool al_lts_idx_read_headers(LtsIndexState* state);
bool al_lts_idx_search_label(LtsIndexState* state);
bool al_lts_idx_read_labels_from_dump(LtsIndexState* state);
void al_lts_idx_free_all(LtsIndexState* state);
