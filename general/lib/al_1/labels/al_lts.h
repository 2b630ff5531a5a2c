// Label resolution: fills a batch of output fields with label texts of one
// language, package and version, from the label index and dump files below
// the root, from the label table of the database, or from the caller's
// default texts, choosing among a label's size variants the one that fits
// the caller's space; and the layout functions that measure label texts and
// cut single lines out of them.
//
// A label text is internal multibyte text with line feeds between lines; a
// byte 0x9B starts a 4-byte character; escape sequences have no width.
#pragma once

#include <cstdint>

// Request flags (LabelRequest::flags): the source.
enum : int32_t {
  LTS_SOURCE_MASK = 0x3,
  LTS_SOURCE_DATABASE = 1,
  LTS_SOURCE_DEFAULTS = 2,  // 0 and 3: the index files
};

// Label flags, one per label.
enum : int32_t {
  LTS_ALLOW_LONGER = 0x1,
  LTS_ALLOW_HIGHER = 0x2,
  LTS_SKIP = 0x4,          // outputs untouched
  LTS_LINE_MODE = 0x18,    // 0 whole text, 1..3 only that line
  LTS_LINE_SHIFT = 3,
};

// One batch. All arrays have one element per label and are walked in step.
struct LabelRequest {
  char language[2];  // "?" means "2"
  char package[3];
  char version[5];   // "?" means the package's current version, release, customer
  char release[3];
  char customer[5];
  int32_t flags;
  int32_t count;
  int32_t output_width;  // element width of the output texts
  char* output_texts;
  int32_t* output_heights;
  int32_t* output_lengths;
  int32_t default_width;  // element width of the default texts
  const char* default_texts;
  const int32_t* requested_heights;
  const int32_t* requested_lengths;
  const int32_t* label_flags;
  int32_t key_width;  // lookup keys; 0 when codes are given
  const char* keys;
  int32_t code_width;  // label codes and context codes; 0 when keys are given
  const char* codes;
  const int32_t* context_codes;
};

inline constexpr int LTS_FAILED = 255;

// 0, or 255 when the batch could not use its source (every label not skipped
// then has its default text).
int resolve_labels(LabelRequest* request);

// The length when the height is 1, else the display width of the text.
int32_t ComputeLabelWeight(const char* text, int32_t height, int32_t length);
// Number of lines (at least 1) and the widest line of at most `bytes` bytes
// of text; the last line's trailing spaces do not count. Returns false (0).
int ComputeLabelHeightAndLength(const char* text, int32_t bytes, int32_t* height, int32_t* length);
// Copies line `line` (from 1) of the text into output, filled with spaces up
// to output_width, and gives its width without trailing spaces in *width
// (0, and only spaces, when the text has fewer lines or line is above
// `lines`).
void SelectLineFromLabel(const char* text, int32_t bytes, int32_t line, char* output, int32_t output_width,
                         int32_t lines, int32_t* width);

// Switches of the label modules, filled by the program from its options
// (ntkshell: -dbglts, bit 0x10000000 of the debug word, and -dbgltstime);
// both off without it. The label debug switch marks texts by their source
// ("X" index files, "B" database, "F" defaults) and checks every new key;
// the run timers measure the phases of a resolution.
struct AlLabelSwitches {
  bool (*label_debug)();
  bool (*run_timers)();
};
void al_lts_set_switches(const AlLabelSwitches* switches);
bool al_lts_debug();
bool al_lts_timers();
