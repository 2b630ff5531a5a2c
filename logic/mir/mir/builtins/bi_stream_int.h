// What the stream and file-system built-in families share: path and mode
// arguments as texts, and the status outputs of fstat.info and stat.info.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "logic/mir/mir/vm/vm_symbol.h"

// The text of a symbol into buf (size bytes, trailing blanks cut); empty
// after a run-time error.
void bi_text_arg(Symbol* sym, char* buf, int32_t size);
// Stores size, mode, inode, device, user, group, links, change, modify and
// access time into the arguments first.. that the call has (argc).
void bi_store_stat(const struct stat& st, int first, int argc);
