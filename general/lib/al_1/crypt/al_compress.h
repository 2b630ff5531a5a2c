// LZW compression in the ".Z" format of the Unix compress program (4.0):
// the option parser and the per-file procedure shared by the `compress`
// program and the virtual machine's in-process compress command.
//
// .Z file format:
//   offset  size  meaning
//   0       1     0x1F
//   1       1     0x9D
//   2       1     flags: bits 0-4 maximum code width (9..16), bit 7 block mode
//   3       ...   codes, least significant bit first, starting 9 bits wide
// Codes travel in groups of eight; when the width changes (growth, or the
// clear code 256 in block mode) the current group is padded to the full
// group size of the old width (width bytes). The largest code of a width
// is 2^width - 1, at the maximum width 2^maxbits; a clear returns to 9.
#pragma once

#include <cstdint>

// Compression flags word.
enum : int {
  COMPRESS_MAXBITS_MASK = 0x3F,  // maximum code width, 9..16 (0: 16)
  COMPRESS_FORCE = 0x40,
  COMPRESS_BLOCK = 0x80,
  COMPRESS_VERBOSE = 0x100,
  COMPRESS_NO_HEADER = 0x200,
  COMPRESS_STDOUT = 0x400,
  COMPRESS_DEBUG = 0x800,
  COMPRESS_DEFAULT_FLAGS = 16 | COMPRESS_BLOCK,
};

// Mode word.
enum : int {
  COMPRESS_MODE_DECOMPRESS = 1,
  COMPRESS_MODE_VERSION = 2,
  COMPRESS_MODE_HELP = 4,
};

// Result codes of process_compress_filelist.
enum : int {
  COMPRESS_OK = 0,
  COMPRESS_NO_SAVING = 2,       // output larger than input
  COMPRESS_HAS_SUFFIX = 3,      // compressing a name that ends in ".Z"
  COMPRESS_NO_SUFFIX = 4,       // decompressing a name without ".Z"
  COMPRESS_OPEN_FAILED = 5,     // name not expandable, input or stdin/stdout not opened
  COMPRESS_WRITE_FAILED = 7,    // output not opened or a write error (output removed)
  COMPRESS_BAD_FORMAT = 8,      // not a .Z file, or a read error
  COMPRESS_BAD_BITS = 9,        // header width outside 9..16
  COMPRESS_NOT_CONFIRMED = 10,  // the confirmation callback said no
  COMPRESS_NOT_REGULAR = 12,    // input not a regular file, or no status
  COMPRESS_LINKED = 13,         // input has other links
  COMPRESS_CORRUPT = 14,        // corrupt or truncated code stream (output removed)
};

constexpr int COMPRESS_MESSAGE_SIZE = 128;  // size of the parser's message buffer

// Answers "y" or "Y" for the output file to be written.
using CompressConfirm = int (*)(const char* output_name);

// Parses options and file names (argv[0] is the program). `files` needs
// room for argc entries; it is null-terminated. `flags` and `mode` are
// updated in place (start with COMPRESS_DEFAULT_FLAGS and 0). Returns 1 on
// a usage error, with the message in `message` (COMPRESS_MESSAGE_SIZE
// bytes), else 0.
int parse_compress_arguments(int argc, char** argv, char** files, int* flags, int* mode, char* message);

// Compresses or decompresses each file of the null-terminated list in
// order, stopping at the first failure, whose result it returns; a null or
// empty list works from standard input to standard output.
int process_compress_filelist(char** files, int flags, int mode, CompressConfirm confirm);

// The output file of the last file processed, or null when there is none.
const char* get_ofile();

// The output file being written at this moment, or null. Safe to call from
// a signal handler: an interrupted run removes this file, and only this.
const char* compress_ofile_in_progress();
