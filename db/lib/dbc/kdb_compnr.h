// Company numbers: the map from the logical company numbers of the
// applications (0..999) to the physical ones per table, module or package,
// read from "lib/compnr<release>" below the root and shared by the processes
// of one installation, host and file version through the shared area. The
// database client and the drivers link this module alone (library
// dbc_compnr); it needs nothing of the rest of the client.
//
// Body of the company-number message (the client sends it, a driver reads
// it; the shared area keeps each map in the same form):
//
//   FIELD                         FORM
//   map environment               NUL-terminated text
//   number of entries             i32 big-endian
//   per entry:
//     name (table 8, module 5,    NUL-terminated text
//       package 2 characters)
//     number of physical numbers  i32
//     per physical number:
//       physical number           i16
//       count                     i16
//       logical numbers           count x i16
#pragma once

#include <cstddef>
#include <cstdint>

struct AlStream;

// One name's mapping; opaque to callers.
struct CompnrMapping;

// The map environment "%s@%s %s" (root, host name, modification time of the
// file as "yymmdd HH:MM:SS" UTC, or "no-time"); computed once, and the map
// is loaded with it. Empty when the host name cannot be read.
const char* compnrGetEnv();
// Attaches this process to the map of that environment in the shared area:
// 0, or -1 when the area holds none (a driver then asks the client for it).
int compnrInit(const char* environment);
// The mapping of the first entry named by the table's first 8, 5 or 2
// characters; an empty mapping when none matches. Null with kdb_errno 401
// when the company file of this process was inconsistent: such a process
// refuses every mapping rather than send rows to the wrong company.
const CompnrMapping* compnrGetCompnrData(const char* table);
// The physical number of a logical one (the number itself when unmapped).
int compnrLogicToPhysic(const CompnrMapping* mapping, int logical);
// The count of logical numbers mapped to a physical one and their array
// (valid as long as the map); 0 and null when none.
int compnrGetLogicCompnrs(const CompnrMapping* mapping, int physical, const int16_t** logicals);
// 0 when the number is mapped as a logical number to another physical one,
// else 1.
int compnrIsPhysic(const CompnrMapping* mapping, int number);
// The maps on standard error.
void compnrPrintData();

// The mappings this process uses, in map order, for dumps: the count, each
// one's name and mapping (null past the end); a mapping's {logical,
// physical} pairs (the logical number returned, the physical through the
// argument) and its physical numbers (returned, with their logical numbers).
int compnr_mapping_count();
const char* compnr_mapping_name(int index);
const CompnrMapping* compnr_mapping_at(int index);
int compnr_pair_count(const CompnrMapping* mapping);
int compnr_pair(const CompnrMapping* mapping, int index, int* physical);
int compnr_physical_count(const CompnrMapping* mapping);
int compnr_physical(const CompnrMapping* mapping, int index, const int16_t** logicals, int* count);

// Writes the body of the company-number message for this process's map;
// -1 (kdb_errno 401) when the map was refused.
int dbc_send_compnrs(AlStream* stream);
// Driver side: reads such a body, checks every count and number, makes it
// this process's map and offers it to the shared area. 0, or -1 with
// kdb_errno 215 (log record naming the peer) for a malformed body. With
// install false the body is read and checked only: a process whose map is
// already in use keeps it.
int compnr_receive(AlStream* stream, const char* peer, bool install = true);

// Forgets the environment and the map of this process (tests).
void compnr_forget();
// Bound of the wait for the shared map's lock, in milliseconds.
inline constexpr int COMPNR_LOCK_WAIT_MS = 2000;
// For tests of a holder that dies or hangs: takes the shared map's lock
// (creating the shared header when needed) and keeps it. 0, or -1 when
// there is no shared area or the wait ran out.
int compnr_hold_shared_lock();
