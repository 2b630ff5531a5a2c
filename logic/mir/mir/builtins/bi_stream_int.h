// What the stream and file-system built-in families share: path and mode
// arguments as texts, and the status outputs of fstat.info and stat.info.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "logic/mir/mir/vm/vm_symbol.h"

// The text of a symbol into buf (size bytes, trailing blanks cut); empty
// after a run-time error.
void bi_text_arg(Symbol* sym, char* buf, int32_t size);
// A name on another machine: "machine!path" (also behind a logical kind,
// "{...}" options or the ":user:passwd:kse@machine!path" form).
bool bi_remote_name(const char* name);
// Logs that a request of the built-in on a remote name failed, with errno's
// text (errno 2 when no remote file server answers for the machine); errno
// is kept.
void bi_remote_failed(const char* builtin, const char* name);
// Stores size, mode, inode, device, user, group, links, change, modify and
// access time into the arguments first.. that the call has (argc).
void bi_store_stat(const struct stat& st, int first, int argc);

struct AlStream;
struct proces_header;
// ims.getproperties: the byte array's storage and data length for a
// variable of the current process to point at. A growing array's block is
// never freed under such a variable: before the array grows past it or
// closes, the array moves into a copy and the block is kept until every
// process it was lent to has ended (sio_release_kept, at process end).
// 0, or -1 when the array has no storage.
int sio_lend_array(AlStream* stream, void** data, int32_t* length);
// At the end of a process: it borrows no more from the arrays still open,
// and the blocks kept for it alone are freed.
void sio_release_kept(proces_header* proc);
// Rows of kept blocks (one per block and borrower), for the tests.
size_t sio_kept_blocks();
