// Private state and helpers of the VSS text layer, shared by its sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "general/lib/al_1/text/al_intchar.h"
#include "logic/lib/mb/vss_charset.h"
#include "logic/lib/mb/vss_text.h"

namespace vssi {

// Tables in force. While the built-in default locale is selected, `table`
// is the built-in table with its one set 0; otherwise the loaded table.
extern VssSetTable builtin_table;
extern VssSetTable* loaded_table;
extern VssSetTable* table;
extern VssCharSet* curset;
extern VssLocale locale;
extern const VssLocale builtin_locale;  // the locale before any is set
extern bool locale_set;                 // `locale` holds a selected locale
extern bool is_iso88591;                // ISO mode
extern bool default_in_force;
extern const uint16_t* pUni2Nat;
extern const uint16_t* pNat2Uni;
extern int is_shared;              // bit 0 sets, bit 1 locales from the shared area
extern int vss_find_vss_searches;  // sets searched by vss_find_vss beyond the first two
extern bool old_bidi;              // OLD_BIDI: the old bidi classification
extern bool initialized;           // VSSinitialize has loaded the tables
// Counts every change of the tables in force (set table, current set,
// locale, Unicode tables), so that the conversions can keep lookup caches.
extern unsigned generation;
inline void tables_changed() { ++generation; }

// Seams to the rest of the system.
bool trace();    // VSS trace switch
bool kw_mode();  // user-interface-client mode (BaseIsKW)
void set_kw_mode(bool on);
const char* progname();
const char* release();            // release suffix of the data files ("6.2")
const char* error_locale_name();  // name shown by vss_error, or null
void set_error_locale_name(const char* name);
void set_locale_resource(const char* value);  // the resource "locale"

// Files below the installation root. `name` may hold ${VAR} references and
// ';'-separated alternatives; an absolute name is taken as it is. Reads the
// whole file of the first alternative that opens. 0, or -1 (errno set).
int read_kse_file(const char* name, std::string* data, std::string* opened);
// The same for the first `size` bytes of the file (all of a shorter one)
// into `buffer`; *got the bytes read.
int read_kse_file_prefix(const char* name, void* buffer, size_t size, size_t* got, std::string* opened);
std::string kse_path(const char* name);
// Writes a whole file (created or truncated). 0, or -1 (errno set).
int write_file(const std::string& path, const std::string& data);

// True while this process is attached to the installation's shared area
// (the tables' images there: vss_shm_int.h).
bool shm_linked();

// Set table.
VssCharSet* set_by_number(const VssSetTable* t, int set);
void build_indexes(VssCharSet* set);
// The range of a set that holds an external code or a VSS value, or null.
VssRange* range_of_ext(const VssCharSet* set, uint32_t ext);
VssRange* range_of_vss(const VssCharSet* set, uint32_t v);
void free_set_table(VssSetTable* t);
uint8_t win_charset_of(const char* name, const char* description);

// Locale table.
void forget_locales();
VssLocale* locale_table_find(const char* name);
void forget_fonts();
int font_count();
// Conversion of the current set's characters to and from external codes
// without reports (used where a failure is an answer, not an error).
uint32_t vsswc2extwc_quiet(const VssCharSet* set, uint32_t vss);
uint32_t extwc2vsswc_quiet(const VssCharSet* set, uint32_t ext);
// Decodes the external character at p by `set` from at most `avail` bytes
// (never over a 0 byte): the first 1 to max-external-bytes prefix whose code
// lies in an input range of that length. Its byte count with its code and
// range, or 0 with *last holding the last code tried.
int decode_ext(const VssCharSet* set, const unsigned char* p, size_t avail, uint32_t* code, const VssRange** range,
               uint32_t* last);
// A value that may stand in VSS text: a byte other than 0 and the lead byte,
// or 0x9B and three non-zero bytes.
inline bool valid_vss(uint32_t v) {
  if (v < 256) return v != 0 && v != 0x9B;
  return (v >> 24) == 0x9B && (v & 0xff) && ((v >> 8) & 0xff) && ((v >> 16) & 0xff);
}

// Reads the character at p with `avail` bytes left where a 0 byte is a
// character of its own (length-counted text): its length (1 or 4), 0 when
// nothing is left, -1 for a four-byte character cut by a 0 byte or by the
// limit (then *wc is 0). The rule is the base library's (al_intchar.h).
inline int take_char_raw(const unsigned char* p, size_t avail, uint32_t* wc) {
  *wc = 0;
  if (avail == 0) return 0;
  if (al_char_bytes(p, avail) == 4) {
    *wc = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    return 4;
  }
  if (p[0] == AL_LEAD_BYTE) return -1;
  *wc = p[0];
  return 1;
}

// The same for NUL-terminated text: its length (1 or 4), 0
// at a terminator or when nothing is left, -1 for a four-byte character cut
// by a 0 byte or by the limit (then *wc is 0).
inline int take_char(const unsigned char* p, size_t avail, uint32_t* wc) {
  *wc = 0;
  if (avail == 0 || p[0] == 0) return 0;
  return take_char_raw(p, avail, wc);
}

// A limit argument as a byte count (VSS_NOLIMIT and negative values handled).
inline size_t limit_of(int n) {
  if (n == static_cast<int>(VSS_NOLIMIT)) return SIZE_MAX;
  return n < 0 ? 0 : static_cast<size_t>(n);
}

inline const unsigned char* ub(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
inline unsigned char* ub(char* p) { return reinterpret_cast<unsigned char*>(p); }

inline bool is_ldc_or_cf(uint32_t wc) { return wc >= VSS_LDC_FIRST && wc <= VSS_CF_LAST; }

// The single-byte-set flag of the current locale.
inline bool single_byte() { return (locale.flags & VSS_LOC_SINGLEBYTE) != 0; }

}  // namespace vssi
