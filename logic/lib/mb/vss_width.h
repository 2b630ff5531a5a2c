// Display widths of VSS text in the cells of a character grid, conversion
// between string positions (character indexes from 0) and screen columns
// (from 0), and the copy of text into a field of a given width for display.
//
//   value                                             width
//   32-126, 160-255, line-drawing characters 128-138    1
//   0-31, 127, 139-159                                  0
//   a value of an output range of the current set       the width of the
//       range's font (in user-interface-client mode: its external bytes)
//   a placeholder 0x9B9C9D00-0x9B9C9DFF                 1
//   any other value                                     0, after VSS error 30
//
// Escape sequences have width 0 and are skipped by every function here.
#pragma once

#include <cstdint>

int VSSwc_width(uint32_t wc);
int VSSmb_width(const char* p);
// Sums; in ISO mode every character but 0-31, 127 and 139-159 counts 1.
int VSSwcs_width(const uint32_t* wcs);
int VSSmbs_width(const char* s);
int VSSmbs_width_n(const char* s, int nbytes);

// Flags of VSSwcs_scrpos.
enum : int {
  VSS_SCRPOS_RTL = 1,   // right-to-left computation whatever the locale and text
  VSS_SCRPOS_PAST = 2,  // a position past the text counts a column a character
};
// The column at which character `pos` starts, or -1; `widths` (optional)
// receives the width of each character examined, by character index.
int VSSwcs_scrpos(const uint32_t* wcs, int pos, uint16_t* widths, int flags);
// The index of the character that covers `column`, or -1.
int VSSwcs_strpos(const uint32_t* wcs, int column);
int VSSmbs_scrpos(const char* s, int nbytes, int pos);
// Beyond the text but within the byte limit a column maps to the number of
// characters plus the columns beyond the text, while that is less than the
// bytes left after the text.
int VSSmbs_strpos(const char* s, int nbytes, int column);

// Flags of VSSdisplay (0x20, 0x40, 0x80 drop escape sequences, format codes
// and line-drawing characters, as VSSmbsfilter does).
enum : int {
  VSS_DISPLAY_PAD = 0x1,      // fill the rest of the width with blanks
  VSS_DISPLAY_BIDI = 0x2,     // visual order when the locale is bidirectional
  VSS_DISPLAY_RTL = 0x4,      // right-to-left order in any locale
  VSS_DISPLAY_REVERSE = 0x8,  // reverse the whole field
};
// Copies `src` into `dst` (`size` bytes with the terminator) so that it takes
// at most `width` columns; returns the number of characters copied, and in
// *end (optional) where the copy stopped in the source. A newline ends the
// copy; a character too wide for the columns left is replaced by `fill`.
int VSSdisplay(char* dst, const char* src, int nbytes, int size, int width, const char** end, int fill, int flags);

// The display option byte: flags of VSSdisplay (the filter bits 0x20, 0x40,
// 0x80) that callers building display forms for programs add to their own;
// 0 until set.
void VSSset_display_options(int flags);
int VSSdisplay_options();

// The resource unicode_l2d (a number, 0 by default or when no table
// declares it): the display reorders right-to-left text by the
// bidirectional algorithm instead of the field reversal.
// VSSset_unicode_l2d fixes the value; -1 hands it back to the resource.
void VSSset_unicode_l2d(int value);
int VSSunicode_l2d();
