// Bidirectional text: VSS text is stored in logical order and put into
// visual order for display, either by the field reversal (the default) or by
// the classic steps of the Unicode bidirectional algorithm (explicit levels,
// weak types, neutrals, implicit levels, reordering) over the class table of
// the current locale. Also the tests for right-to-left characters and the
// switch that makes the position functions treat all text as left to right.
#pragma once

#include <cstdint>

// Bidi classes (number and trace name).
enum : int {
  VSS_BIDI_L = 0,    // left to right
  VSS_BIDI_R = 1,    // right to left
  VSS_BIDI_EN = 2,   // European number
  VSS_BIDI_ES = 3,   // European separator
  VSS_BIDI_ET = 4,   // European terminator
  VSS_BIDI_AN = 5,   // Arabic number
  VSS_BIDI_CS = 6,   // common separator
  VSS_BIDI_B = 7,    // paragraph separator
  VSS_BIDI_SS = 8,   // segment separator
  VSS_BIDI_WS = 9,   // white space
  VSS_BIDI_ON = 10,  // other neutral
};

// The class of a VSS value in the current class table (ON when no range
// holds it). VSSbidi_init (declared with the locales) builds the table.
int VSSbidi_class(uint32_t wc);

// Visual order of `nbytes` bytes of VSS text (up to a terminator) into dst,
// terminated; the working arrays come from allocator pool `pool`. Returns
// the bytes written, or -1 (the source is then copied unchanged).
int VSSbidi_reverse_vssmbs(int32_t pool, char* dst, const char* src, int nbytes);
// The characters in reverse order; four-byte characters and escape
// sequences keep their inner order, format codes their order among
// themselves. Returns the end (the terminator) of dst.
char* VSSreverse_vssmbs(char* dst, const char* src, int nbytes);
// The field reversal of `count` values (fewer when a 0 value comes first);
// map, when given, receives for each target position its source index.
// Writes no terminator; returns the number of values written.
int VSSfield_reverse_vsswcs(uint32_t* dst, const uint32_t* src, int count, int* map);
// The same on multibyte text (terminated); returns the bytes written.
int VSSfield_reverse_vssmbs(char* dst, const char* src, int nbytes);

// Right-to-left characters: 1 or 0.
int VSSisBIDI_wc(uint32_t wc);
int VSSisBIDI_wcs(const uint32_t* wcs, int count);
int VSSisBIDI(const char* s, int nbytes);
// The old classification (environment variable OLD_BIDI): 224 to 250.
int old_VSSisBIDI_wc(uint32_t wc);
int old_VSSisBIDI_wcs(const uint32_t* wcs, int count);
int old_VSSisBIDI(const char* s, int nbytes);

// While bidi is ignored the position functions treat all text as left to
// right.
void VSSbidi_ignore_on();
void VSSbidi_ignore_off();
int VSSbidi_ignored();
