// Character sets and locales of the VSS text layer: the ranges that map the
// codes of an external code page to VSS values and back, the locale table,
// the font list of the current locale and the Unicode mapping tables.
//
// Compiled character-set file ("lib/vss_c" + release), all fields big-endian:
//
//   OFFSET  SIZE  MEANING
//   header
//     0       2   version, must be 10
//     2       2   number of sets
//     4     832   reserved (written as 256, 256, 256, 32 and 32 zero bytes)
//   per set, in set-number order
//             2   set number
//             2   number of ranges
//             2   maximum external bytes (1 to 4)
//             n   name, NUL-terminated
//             n   description, NUL-terminated
//   per range of the set, ascending by external low code
//             4   external low         4   external high
//             4   VSS low              4   VSS high
//             4   intrinsic low        4   intrinsic high
//             2   external bytes (1-4) 2   font number (1-based)
//             4   base
//             2   input kind (low byte kept)
//             2   output kind (low byte kept)
//             4   input operand        4   output operand
//             n   input formula, NUL-terminated
//             n   output formula, NUL-terminated
//
// Unicode tables ("lib/unicode/<set>.U2N" and ".N2U"): 65535 16-bit values,
// high byte first. U2N: UCS-2 code -> external code (0 none, >= 256 two
// bytes). N2U: one-byte external code -> UCS-2, 0xFFFF for a lead byte whose
// characters sit at lead * 256 + second byte.
#pragma once

#include <cstdint>

#include "logic/lib/mb/vss_error.h"

struct AlStream;

enum : int {
  VSS_MAX_SETS = 256,
  VSS_SET_FILE_VERSION = 10,
  VSS_UNI_ENTRIES = 65535,
};

// Conversion kinds of a range (the input and output kind fields): how the
// intrinsic value follows from the external code x on input, and the
// external code from the intrinsic value i on output, with the range's
// operand p.
enum VssConvKind : uint8_t {
  VSS_KIND_SAME = 0,     // x                 i
  VSS_KIND_MINUS = 1,    // x - p             i - p
  VSS_KIND_PLUS = 2,     // p + x             p + i
  VSS_KIND_AND = 3,      // x & p             i & p
  VSS_KIND_OR = 4,       // x | p             i | p
  VSS_KIND_FORMULA = 5,  // the range's input and output formulas
};

// One contiguous block of characters of a set.
struct VssRange {
  uint32_t ext_low, ext_high;    // external code interval
  uint32_t vss_low, vss_high;    // VSS value interval
  uint32_t intr_low, intr_high;  // number of the character inside its font
  uint16_t ext_bytes;            // 1 to 4: length of every external character
  uint16_t font;                 // 1-based entry of the locale's font list
  uint32_t base;                 // VSS value = base + intrinsic value
  uint8_t in_kind, out_kind;     // conversion kinds (VssConvKind)
  uint32_t in_operand, out_operand;
  char* in_formula;  // expressions of kind 5 ("" when none)
  char* out_formula;
  void* in_compiled;  // compiled formulas (null: not compiled)
  void* out_compiled;
};

struct VssCharSet {
  uint16_t number;
  char* name;
  char* description;
  uint8_t win_charset;    // GDI character set derived from the code page
  VssRange* ranges;       // file order, ascending by external low code
  VssRange** out_index;   // ascending by VSS low value
  VssRange** intr_index;  // ascending by (font, intrinsic low)
  uint16_t nranges;
  uint16_t max_ext_bytes;
  uint8_t bidi;  // a locale that uses the set is bidirectional
};

struct VssSetTable {
  VssCharSet* sets[VSS_MAX_SETS];
  int nsets;
  unsigned char reserved[832];  // the header's reserved bytes, written back as read
};

// Indexes of the two groups of four limits (multibyte, then single-byte).
enum : int {
  VSS_LIM_DBMIN = 0,
  VSS_LIM_DBMAX = 1,
  VSS_LIM_FMIN = 2,
  VSS_LIM_FMAX = 3,
  VSS_LIM_1B = 4,  // offset of the single-byte group
};

enum : int {
  VSS_LOC_BIDI = 0x1,        // bidirectional locale
  VSS_LOC_SINGLEBYTE = 0x2,  // the current set has only one-byte ranges
};

struct VssLocale {
  VssLocale* next;  // chain of the locale table
  int set_number;
  char* name;
  char* nls_locale;  // "NULL": the run-time library's default
  char* set_name;
  int internal_factor;     // 1 to 4
  int database_factor;     // 1 to 4
  uint32_t vss_limits[8];  // VSS values: db min, db max, form min, form max; then single-byte
  int flags;
  uint16_t ext_limits[8];  // the same as external codes
};

struct VssFont {
  char* name;
  int width;  // cells, at least 1
  int bidi;   // 1 right to left, -1 from the default bidi table
};

struct VssCharInfo {
  uint16_t font;
  uint16_t size;  // 1: intrinsic value below 256, else 2
  uint32_t intrinsic;
  uint32_t ext;
};

// Loading and locale selection.
int VSSinitialize(VssErrorHandler handler);
int VSSsetlocale(const char* name, VssErrorHandler handler);
int VSSset_default_locale();
int VSSreset_default_locale();
int VSSread_compiled_data(const char* file, int shared, int verbose);
int VSSwrite_compiled_data(const char* file);
int VSSread_locales(int shared, int verbose);
int read_fonts(const char* locale_name);
int UNIread_mapping_table(const char* path, int shared, int verbose, int kind);
int VSSload_in_shared_memory(int verbose);
VssLocale* VSSfind_locale(const char* name);
int VSSenumerate_locales(int (*callback)(VssLocale* locale, void* user), void* user);
int VSSloop_locales(int (*handler)(VssLocale* locale));
void VSSdontreadunicode();
void VSSenablewarnings(int on);
void VSSsilent(int on);
int VSSis_shared();
void VSSset_shared(int bits);
void VSSset_binary_open_mode(AlStream* stream);
const char* GetVssOFilename();
const char* GetVssLocFilename();
// Builds the bidirectional class table of the current locale.
void VSSbidi_init();
// The current locale record (a copy of the table's record).
const VssLocale* VSSget_locale();
// 1 when the machine stores the high byte first, 2 when the low byte.
int VSSbyte_order();
// The glibc name for an NLS locale name of the locale file ("" for "NULL").
const char* VSSnls_glibc_name(const char* nls, char* buffer, int size);

// Lookups on the current set, or on a given set.
int vss_find_set(const char* name);
VssRange* vss_find_in_range(uint32_t ext);
VssRange* vss_find_in_range_id(int set, uint32_t ext);
VssRange* vss_find_out_range(uint32_t vss);
VssRange* vss_find_out_range_id(int set, uint32_t vss);
VssRange* vss_find_i_range(uint32_t intrinsic, int font);
int vss_find_vss(uint32_t vss, VssCharSet** set, VssRange** range);
uint32_t calc_in(const VssRange* range, uint32_t ext);
uint32_t calc_out(const VssRange* range, uint32_t vss);
uint32_t calc_ext_intrinsic(const VssRange* range, uint32_t ext);
uint32_t calc_vss_intrinsic(const VssRange* range, uint32_t vss);
uint32_t calc_vss_from_intrinsic(const VssRange* range, uint32_t intrinsic);
int vss_codepage2charset(unsigned codepage);
int vss_locale2charset(const char* name);
int vss_get_win32charset();

// Information.
int VSSget_nsets();
VssCharSet* VSSget_setinfo(int set);
int VSSget_charinfo(uint32_t vss);
VssFont* VSSsetinfo(int font);
int VSSvsswc_charinfo(VssCharInfo* info, uint32_t vss);
int VSSvssmb_charinfo(VssCharInfo* info, const char* p);
int VSSextwc_charinfo(VssCharInfo* info, uint32_t ext);
int VSSextmb_charinfo(VssCharInfo* info, const char* p);
// The VSS value of a character number of a font, or 0xFFFFFFFF (-1).
uint32_t VSSchval2vsswc(uint32_t intrinsic, int font);
int VSSchval2vssmb(uint32_t intrinsic, int font, char* buffer);
int VSSenum_charset(int (*callback)(uint16_t ext_low, uint16_t ext_high, uint32_t vss_low, uint32_t vss_high));
int VSSenum_charset_n(int set,
                      int (*callback)(uint16_t ext_low, uint16_t ext_high, uint32_t vss_low, uint32_t vss_high));

// Single characters between the external code and VSS (the string
// conversions build on these).
uint32_t VSSextwc2vsswc(uint32_t ext);
uint32_t VSSextwc2vsswc_id(uint32_t ext, int set);
uint32_t VSSvsswc2extwc(uint32_t vss);
int VSSvsswc2extmbs_id(char* buffer, uint32_t vss, int set);
int VSSvsswc2extmbs(char* buffer, uint32_t vss);
// Decodes the external character at p (at most `limit` bytes, never over a
// 0 byte): its code and byte count, or 0 when no range holds it.
int VSSdecode_extmb(int set, const char* p, int limit, uint32_t* code);
int VSSvssmbs_n2extmbs_n(char* dst, const char* src, int nbytes, int size);
int VSSvssmbs_n2extmbs_n_id(char* dst, const char* src, int nbytes, int size, int set);
int VSSvsswcs2extmbs(char* dst, const uint32_t* src);
int VSSvssmbs2extmbs(char* dst, const char* src);

// Unicode: the fixed meanings of VSS 128-138 and 164, and the current set's
// tables. Both return 0xFFFF (no mapping) or 0 (no VSS value) when none.
uint16_t VSSldc2unicode(uint32_t vss);
uint32_t VSSunicode2ldc(uint16_t ucs);
uint16_t VSSvsswc2ucs2(uint32_t vss);
uint32_t VSSucs22vsswc(uint16_t ucs);
// Table lookups with the index checked (0 when outside or no table).
uint16_t VSSnat2uni(uint32_t ext);
uint16_t VSSuni2nat(uint16_t ucs);
