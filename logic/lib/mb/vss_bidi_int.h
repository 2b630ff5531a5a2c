// Private parts of the bidirectional algorithm, shared by its sources and
// its tests: the class table and the two halves of the reordering.
#pragma once

#include <cstdint>
#include <vector>

namespace vssi {

struct BidiRange {
  uint32_t low, high;
  int cls;
};

// The class table in force (the default table until VSSbidi_init builds
// another), ascending.
const std::vector<BidiRange>& bidi_table();

// Steps 2 to 5 and the paragraph-separator levels of step 6 on `n`
// characters: values, their table classes (resolved in place) and whether
// each is a byte of an escape sequence; `levels` receives the embedding
// levels. With `trace` the arrays are printed after each step.
void bidi_levels(const uint32_t* values, int* classes, int* levels, const bool* escape, int n, bool trace);
// The weak-type step alone (separators, terminators, then ES, ET, CS to ON).
void bidi_weak_types(int* classes, int n);
// Step 6: from the highest level down to the lowest odd level, every run at
// or above the level is reversed and its brackets mirrored; `index` (when
// given) moves with the values, so that it ends as the source index of each
// visual position.
void bidi_reorder(uint32_t* values, int* classes, int* levels, int* index, int n);

// Walks escape sequences the way the filters do: each byte at a character
// start goes through esc_seq; 0 means an ordinary character.
struct EscWalk {
  int state = 0, count = 0;
  // The result of esc_seq: 0 ordinary, 1 ESC starting a sequence, 2 a
  // further byte of one. Values of 256 and more count as the byte 0xFF.
  int step(uint32_t value);
  bool escape(uint32_t value) { return step(value) != 0; }
};

}  // namespace vssi
