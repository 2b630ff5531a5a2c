// The VSS text model: the internal multibyte code of every string (one byte,
// or 0x9B and three non-zero bytes) and its wide form (one 32-bit value per
// character), with stepping, counting, conversion between the forms, search,
// case, classes, comparison, collation keys, filtering and formatting.
//
//   byte      meaning                               wide value
//   0         terminator                            0
//   1-31,127  control characters (27 starts an escape sequence)
//   32-126    ASCII
//   128-138   line-drawing characters LDC 0-10
//   139-154   format codes CF 0-15 (invisible)
//   155       lead byte of a four-byte character    0x9B000000 + b1<<16 + b2<<8 + b3
//   156-159   control characters
//   160-255   ISO 8859-1, except 164 = euro sign
#pragma once

#include <cstdint>

enum : uint32_t {
  VSS_LEAD = 0x9B,
  VSS_LDC_FIRST = 128,
  VSS_LDC_LAST = 138,
  VSS_CF_FIRST = 139,
  VSS_CF_LAST = 154,
  VSS_PLACEHOLDER_LOW = 0x9B9C9D00u,
  VSS_PLACEHOLDER_HIGH = 0x9B9C9DFFu,
  VSS_NOLIMIT = 0x7FFF,  // "no limit" for every optional limit
};

inline bool VSSis_placeholder(uint32_t wc) { return wc >= VSS_PLACEHOLDER_LOW && wc <= VSS_PLACEHOLDER_HIGH; }

// Escape-sequence recogniser: 0 ordinary byte, 1 ESC starting a sequence,
// 2 any other byte of a sequence. State and count start at 0.
int esc_seq(int byte, int* state, int* count);

// Stepping and counting.
uint32_t VSSmbs2wc(const char* p);
const char* VSSmbnext(const char* p);
int VSSmblen(const char* s);
int VSSmblen_n(const char* s, int n);
uint32_t VSSmbs_index_wc(const char* s, int limit, int i);
const char* VSSmbs_index_mb(const char* s, int limit, int i);
int VSSmbs_index_off(const char* s, int length, int i);

// Multibyte <-> wide.
int VSSmbs2wcs(uint32_t* dst, const char* src);
int VSSmbs2wcs_n(uint32_t* dst, const char* src, int n);
int VSSmbs_n2wcs_n(uint32_t* dst, const char* src, int nbytes, int nvalues);
int VSSwc2mbs(char* buffer, uint32_t wc);
int VSSwcs2mbs(char* dst, const uint32_t* wcs);
int VSSwcs_n2mbs(char* dst, const uint32_t* wcs, int n);
int VSSwcs2mbs_n(char* dst, const uint32_t* wcs, int nbytes);
int VSSwcs_n2mbs_n(char* dst, const uint32_t* wcs, int n, int nbytes);
int VSSwcs_bytes(const uint32_t* wcs);

// Wide strings.
int VSSwclen(const uint32_t* wcs);
int VSSwcseq(const uint32_t* a, const uint32_t* b);
const uint32_t* VSSstrchr_wc(const uint32_t* wcs, uint32_t wc);
const char* VSSstrchr_mb(const char* mbs, const char* character);
const char* VSSstrchr_ch(const char* mbs, uint32_t wc);
uint32_t* VSSwcscpy(uint32_t* dst, const uint32_t* src);
uint32_t* VSSwcscpy_n(uint32_t* dst, const uint32_t* src, int n);
uint32_t* VSSwcsset(uint32_t* p, uint32_t wc, int n);
uint32_t* VSSwcsstrip(uint32_t* p);

// Case and classes.
uint32_t VSSwc_tolower(uint32_t wc);
uint32_t VSSwc_toupper(uint32_t wc);
int VSSwc_islower(uint32_t wc);
int VSSwc_isupper(uint32_t wc);
int VSSwc_isspace(uint32_t wc);
int VSSisvalidwc(uint32_t wc);
char* VSSstr_tolower(char* s, int n);
char* VSSstr_toupper(char* s, int n);
int VSSisASCII(const char* s, int n);
int old_VSSisASCII(const char* s, int n);

// Comparison and collation.
uint32_t VSSwc_weight(uint32_t wc);
int VSSwc_charcmp(uint32_t a, uint32_t b);
int VSSmbseq(const char* a, const char* b);
int VSSmbseq_n(const char* a, const char* b, int n);
int VSSmbsncmp(const char* a, const char* b, int n);
int VSSmbs_strcmp(const char* a, const char* b);
int VSSmbs_strncmp(const char* a, const char* b, int n);
int VSSmbs_Strcmp(const char* a, const char* b, int la, int lb);
int VSSmbs_strcmp_len(const char* a, const char* b, int la, int lb);
int VSSmbs_strcmp_with_padding(const char* a, int la, const char* b, int lb);
int VSSmbs_strequal_with_padding(const char* a, int la, const char* b, int lb);
int VSSvss_xfrm(const char* s, int n, uint32_t* out, int max);
int VSSmbs_n2weights_n_nonull(const char* s, int slen, char* key, int klen);

// Filtering, filling and formatting.
enum : int {
  VSS_FILTER_ESC = 0x20,
  VSS_FILTER_CF = 0x40,
  VSS_FILTER_LDC = 0x80,
};
int VSSmbsfilter(char* dst, const char* src, int n, int max, int flags);
int VSSmbs_replicate(char* buffer, uint32_t wc, int nbytes);
int VSSprep_fmt(char* dst, const char* src, int n, int protect);
int VSSprintf(int mode, const char* format, ...);
int VSSmirror(char* s, int n);
void VSSset_mirror_characters(const char* table);

// Values of the current locale.
uint32_t VSSmin();
uint32_t VSSmax();
uint32_t VSSfmin();
uint32_t VSSfmax();
uint32_t VSS_1B_min();
uint32_t VSS_1B_max();
uint32_t VSS_1B_fmin();
uint32_t VSS_1B_fmax();
int VSSbidi_locale();
// 1 while the ISO 8859-1 locale is in force (external code = VSS code).
int VSSis_iso88591();
// The VSS trace switch (bit 0x100000 of the program's debug word).
void VSSset_trace(int on);
