// Private to the object loader: the parse of a file image and the helpers
// that report and trace.
#pragma once

#include "logic/mir/mir/obj/obj_loader.h"

namespace kobj_int {

// Checks and decodes o->image (o->name and o->path set): header, layout,
// checksum, prototypes and, unless private, every table, function trailer
// and domain reference; then patches domain lengths. 0, -1 or -2 (not an
// object file), with *error filled on failure.
int parse_image(oic* o, int private_load, int quiet, KobjError* error);

// Checks the code of o (its tables read): every instruction decodes, every
// operand names an entry of its table that the code may use, every branch
// lands on an instruction of its own function. 0, or -1 with *error filled
// ("Illegal object '%s' (error type 3)").
int verify_code(oic* o, KobjError* error);
// Whether verify_code walks neighbouring functions two at a time (the
// default); off, one after the other. For tests that compare the two.
void verify_in_pairs(bool on);
// Whether verify_code checks the symbol stack's depths (kobj_check_stack_depths_for_test).
bool checking_depths();

// Images seen before (obj_seen.cpp): those whose checksum, tables and code
// passed, kept whole with their decoded tables.
struct SeenImage;
// The kept image with all the bytes of o->image, or null.
const SeenImage* seen_image(const oic* o);
// Its byte sum.
uint32_t seen_total(const SeenImage* seen);
// Gives o the tables and SUB_LINK entries that read_tables and verify_code
// made for the seen image. 0, or -1 with *error filled (memory).
int restore_seen(oic* o, const SeenImage* seen, KobjError* error);
// Keeps o's image with its tables (read, its code verified, nothing
// patched yet).
void remember_image(const oic* o);
// How many bytes of images are kept; 0 keeps none. 32 MB at first.
void remember_verdicts(size_t budget);

// A symbol record that instantiation makes: an external that is neither a
// dictionary field nor a table. Every other record is made at the first call
// of a function that names it in its trailer.
inline bool plain_external(uint32_t flags) { return (flags & SYM_EXTERN) && !(flags & (SYM_DD_NAME | SYM_TABLE)); }

// Pool memory of the object, zero-filled; null when it runs out.
void* alloc(oic* o, size_t size);
// The same without zero-filling.
void* alloc_raw(oic* o, size_t size);

// Fills *error and reports it (unless suppressed).
void fail(KobjError* error, int code, bool report, const char* format, ...) __attribute__((format(printf, 4, 5)));
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
int trace_flags();
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

int multibyte_locale();
KobjDomainLookup domain_lookup();

}  // namespace kobj_int
