// The stream table: the small integer handles (1..352) through which
// application programs reach files, byte arrays in memory, directory
// listings, pipes and sockets, shared by every process of the virtual
// machine, and the sequential-stream built-ins over it (seq.*, ims.*,
// dir.*, pipe.*, fstat.info and the generic socket stream built-ins).
#pragma once

#include <cstdint>

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

struct AlStream;
struct StreamDir;
struct proces_header;

enum : int {
  SIO_TABLE_SIZE = 352,  // handles 1..352
  SIO_TABLE_FULL = -11,  // what an open returns when every entry is taken
};

// Entry types, and the masks of types a built-in accepts.
enum : int {
  SIO_FILE = 1,
  SIO_DIR = 2,
  SIO_PIPE = 4,
  SIO_LISTEN = 8,
  SIO_SOCKET = 16,
  SIO_ARRAY = 32,
};

// One entry. Free exactly when owner is null.
struct SioEntry {
  AlStream* stream;       // types 1, 32; the read side of types 4 and 16
  AlStream* write;        // write side of types 4 and 16; null otherwise
  int dir;                // type 2: the host layer's directory slot
  StreamDir* listing;     // type 2 on another machine: the stream layer's listing
  void* object;           // type 8: the listening socket of the socket family
  proces_header* owner;   // the process that claimed the entry
  int type;               // SIO_*, 0 when free
  int32_t extra;          // -1 files, directories, arrays; 0 sockets
};

// The entry of a handle value 1..352 in use, else null.
SioEntry* get_sio(Symbol* handle);
// The same by the handle's number.
SioEntry* get_sio_entry(int32_t handle);
// The handle of an entry.
int sio_get_fd(const SioEntry* entry);
// The stream of side 0 (read) or 1 (write) of the handle's entry when its
// type is in mask and the stream is set; else null and *error = 9.
AlStream* sioStreamPointerFromSymbol(Symbol* handle, int side, int mask, int* error);
// Claims the lowest free entry for the current process: its handle, or -11
// after the log record "Internal file table is full (352)".
int sio_tbl_find_free();
// Fills a claimed entry and returns it.
SioEntry* sio_tbl_fill_free(int handle, AlStream* stream, AlStream* write, int type, int32_t extra);
// Releases a claimed entry whose open failed.
void sio_tbl_give_up_free(int handle);
// Closes the entry by its type and frees it: the close result, -1 when
// there was nothing to close.
int close_sio(SioEntry* entry);
// At the end of a process: closes every entry it owns.
void close_sio_tbl(proces_header* proc);

// What the socket family does when one of its entries (types 8 and 16) is
// closed (removing its pending events, closing the listening socket); null
// closes the streams only.
void sio_set_socket_closer(int (*closer)(SioEntry* entry));

extern const ExecBuiltinTable stream_builtins;
