// Object loader and shared object cache of the virtual machine: an object
// file (found by logical name F_OBJ, or as a path) is read once, checked
// whole, its domain lengths patched from the dictionary, and kept in a
// table shared by every process that uses it, with a use count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "logic/mir/mir/obj/kobj_format.h"

struct oic;

// Flags of an oic.
enum : int {
  OIC_SHM_IMAGE = 0x20,  // read from an image of the shared-memory object store
};

// Error codes of a load (KobjError::code).
enum : int {
  KOBJ_E_NONE = 0,
  KOBJ_E_OPEN,         // "Can't read session or object (%s)"
  KOBJ_E_READ,         // the file could not be read whole
  KOBJ_E_HEADER,       // "Corrupted Object header %s\n"
  KOBJ_E_NOT_OBJECT,   // no "[_kic_" magic (result -2)
  KOBJ_E_RELEASE,      // "(%s) Object release %d.%d, expected %d.%d."
  KOBJ_E_BYTES,        // "Illegal number of bytes in Object header."
  KOBJ_E_NOT_ALLOWED,  // "Not allowed to run %s"
  KOBJ_E_PATH,         // "Illegal object '%s' (error type 1)": renamed or moved
  KOBJ_E_LAYOUT,       // "Illegal object '%s' (error type 2)": a section outside the file
  KOBJ_E_RECORDS,      // "Illegal object '%s' (error type 3)": a record or reference out of bounds
  KOBJ_E_CHECKSUM,     // "(%s) corrupted tot_bytes: %d check_sum: %d"
  KOBJ_E_DOMAIN,       // "Unknown program domain '%s'"
  KOBJ_E_MEMORY,
};

struct KobjError {
  int code;
  char text[512];    // the message as reported
  char detail[256];  // what exactly was wrong (layout and record errors)
};

// A prototype of a DLL object: one record per distinct name, further
// signatures of the same name chained behind it.
struct OicPrototypeArg {
  uint32_t flags;      // run-time flags
  uint32_t raw_flags;  // the compiler word (KIC_REF_ARG, KIC_CONST_ARG, ...)
  const char* domain;  // null without
  int ndims;
};
struct OicPrototype {
  const char* name;
  uint32_t flags;
  const char* domain;  // null without
  int mandatory;
  int total;              // 255: variable
  OicPrototypeArg* args;  // max(total or mandatory, 0) places
  int nargs;
  oic* owner;
  int position;        // function position in section 6
  OicPrototype* next;  // further signature of the same name
};

struct oic {
  oic* hash_next;  // link of the shared object table
  char* name;      // as asked for
  ObjectHeader header;
  char path[256];  // the path it was read from
  uint8_t* image;  // the file's bytes; a file offset added to it gives its place
  uint32_t image_size;
  uint32_t image_total;  // the byte sum of the whole image, taken by the checksum check
  int flags;             // OIC_*
  int use_count;         // process records referring to it
  int32_t pool;          // allocator id of all its memory
  time_t mtime;          // the file's modification time (dynamic store)
  // Decoded once at load, for every process that instantiates it.
  uint32_t* symbol_offsets;       // per section-4 record: its offset in section 4
  const char** symbol_names;      // per record: its name, or null
  KobjFunctionRecord* functions;  // section 6
  const char** function_names;    // per function: its name, or null
  const char** builtins;          // section 7
  const char** doubles;           // section 10
  const double* double_values;    // section 10's constants as numbers (kelo_atof)
  const char** used_dlls;         // section 1
  OicPrototype** prototypes;      // first record of each name, in file order
  int prototype_count;
  // The SUB_LINK entries outside the functions (code offsets, ascending):
  // with the functions' SUB_TEXT the only places a call may go.
  const uint32_t* link_entries;
  int32_t nlink_entries;
  // Kept by the instruction loop: its dispatch copy of the code, made in the
  // object's pool at the first run; null until then.
  const uint8_t* loop_code;
};

// Where a section lies in memory.
inline const uint8_t* oic_section(const oic* o, int section) { return o->image + o->header.sections[section].start; }
inline uint32_t oic_section_size(const oic* o, int section) { return o->header.sections[section].size; }
inline uint16_t oic_count(const oic* o, int section) { return o->header.sections[section].count; }

// The dictionary's answer for a domain: 0 with its length and type, or -1
// when it is unknown. Until a dictionary is installed every domain is unknown.
using KobjDomainLookup = int (*)(const char* name, int32_t* length, int* type);
void kobj_set_domain_lookup(KobjDomainLookup lookup);
// Multibyte strings (domain type 14) are marked only under a multibyte locale.
void kobj_set_multibyte_locale(int multibyte);

// Failures that end a load are reported here (fatal: 1) and warnings (0);
// the default writes a log record.
using KobjReportHook = void (*)(int fatal, const char* text);
void kobj_set_report_hook(KobjReportHook hook);
// Trace flags: 2 loading and headers, 0x8000 where an object came from.
void kobj_set_trace(int flags);

// Creates the shared object table (31 buckets); later calls do nothing.
void init_dll__hash_tables();
oic* search_object_in_core(const char* name);

// Loads an object. quiet: no message for a missing file or an unknown
// domain; no_fd_log: open with "{nofdlog}"; private_load: header and
// prototypes only, not entered in the shared table (the caller frees it
// with kobj_free_private). Null on failure with *error filled.
oic* object_in_core(const char* name, KobjError* error, int quiet, int no_fd_log, int private_load);
// The same, from the bytes of a file already in memory (path: where it was
// read from, compared with the header's path sum). The bytes are copied.
oic* object_from_bytes(const char* name, const char* path, const uint8_t* bytes, size_t size, KobjError* error,
                       int quiet, int private_load);
void kobj_free_private(oic* object);
// Tests of the instruction loop's own stack guards load programs that
// empty or overflow the symbol stack on purpose, which the code check
// refuses: with 0 the check of the stack's depths is skipped (and no image
// is remembered as passed), with 1 (the default) it is made again.
void kobj_check_stack_depths_for_test(int on);

// Drops one use; at 0 the object leaves the table and is freed, unless it is
// STICKY or an image of the shared store.
void update_oic(oic* object);
// Every loaded object; the lines "%6s %4s %4d %5d  %-20.20s;".
int get_objects_in_core(std::string* text);
void print_header(const oic* object);
// Frees every object of the table (tests, shut-down).
void kobj_forget_all();
