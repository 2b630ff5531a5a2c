// Error reporting and table allocation of the VSS text layer: every text
// function reports through vss_error, and the loaders allocate their tables
// through one replaceable hook (process memory now, the shared area later).
#pragma once

#include <cstddef>
#include <cstdint>

// Error levels of vss_error.
enum : int {
  VSS_FATAL = 1,
  VSS_WARNING = 2,
};

// Message numbers used by the text layer itself (the table has 54 entries).
enum : int {
  VSS_E_BADSET = 15,          // "%d : bad set number; must be between 0 and %d"
  VSS_E_SETUSED = 16,         // "set %d already used by %s"
  VSS_E_EXPR = 17,            // "Expression error"
  VSS_E_OVERLAP = 18,         // "Range ... overlaps ..."
  VSS_E_OVERLAP_OUT = 19,     // "Range ... overlaps ... after conversion"
  VSS_E_OPEN = 23,            // "Can't open %s"
  VSS_E_OPENREAD = 24,        // "Can't open or read %s"
  VSS_E_NOSET = 25,           // "Can't find VSS characterset '%s' for locale '%s'"
  VSS_E_NLS = 26,             // "Can't set NLS locale '%s'"
  VSS_E_BADLINE = 27,         // "Bad line in %s (%s)"
  VSS_E_NOLOCALE = 28,        // "Can't find locale '%s' in %s"
  VSS_E_EXTCONV = 29,         // "Can't convert EXT character 0x%x"
  VSS_E_VSSCONV = 30,         // "Can't convert VSS character 0x%x"
  VSS_E_INTRCONV = 31,        // "Can't convert intrinsic character 0x%x (set %d)"
  VSS_E_FONTFILE = 33,        // "Can't open or read %s"
  VSS_E_LINE = 34,            // "Error at line %d of %s"
  VSS_E_SEEK = 35,            // "Seek error"
  VSS_E_FONTNR = 36,          // "Set number %d referenced in %s not available in %s"
  VSS_E_SETNR = 37,           // "Bad set number: %d"
  VSS_E_SWITCH = 38,          // "Illegal switch value: %d"
  VSS_E_PARTIAL = 39,         // "Partial multibyte character at end of string"
  VSS_E_INCOMPLETE = 40,      // "Incomplete multibyte character"
  VSS_E_TOOSMALL = 41,        // "Target string (%d) not big enough (source %d)"
  VSS_E_INCOMPLETE_STR = 42,  // "Incomplete multibyte string detected"
  VSS_E_CODES = 45,           // "Too many code features (>%d)"
  VSS_E_BADRANGE = 46,        // "Bad range"
  VSS_E_EOS = 47,             // "Unexpected end of string detected during conversion"
  VSS_E_IFACTOR = 48,         // "Invalid internal factor: %d"
  VSS_E_DFACTOR = 49,         // "Invalid external factor: %d"
  VSS_E_EMPTYSET = 50,        // "Characterset '%s' defined but empty (locale = '%s')"
  VSS_E_NOSHM = 51,           // "Couldn't link shared memory"
  VSS_E_IMPL = 52,            // "IMPLEMENTATION ERROR (%s[%d])"
  VSS_N_ERRORS = 54,
};

// A handler decides what a report does; it gets the level and the whole text
// and its result is what vss_error returns.
using VssErrorHandler = int (*)(int level, const char* text);

extern const char* const vss_errors[VSS_N_ERRORS];
extern int vss_errno;

void vss_set_error_handler(VssErrorHandler handler);
VssErrorHandler vss_get_error_handler();
void vss_save_error_handler();
void vss_restore_error_handler();
void vss_set_default_error_locale_name(const char* name);

// Reports error `code` (printf arguments follow) on behalf of `function`.
// Without a handler the text goes to the error output and a level 1 error
// ends the process with exit code 1.
int vss_error(const char* function, int level, int code, ...);
const char* VSSerrorstr(int code);

// Allocation hook of the VSS tables.
using VssAllocFn = void* (*)(size_t size);
void VSSset_alloc(VssAllocFn function);
VssAllocFn VSSget_alloc();
void* VSSmalloc(size_t size);
char* VSSstrsave(const char* text);

void* vss_malloc(size_t size);      // the default hook: a block of the base allocator
void* vss_pool_alloc(size_t size);  // a block of the layer's private pool
void* vss_pool_realloc(void* data, size_t size);
void vss_free_pool();
char* vss_strsave(const char* text);
