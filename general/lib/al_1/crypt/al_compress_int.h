// Private interface between the .Z per-file procedure (al_compress.cpp)
// and the LZW coder (al_lzw.cpp).
#pragma once

#include <cstdint>

struct AlStream;

constexpr int32_t LZW_HSIZE = 69001;  // entries of the hash and code tables
constexpr int LZW_INIT_BITS = 9;
constexpr int LZW_MAX_BITS = 16;
constexpr int32_t LZW_CLEAR = 256;        // clear code in block mode
constexpr int32_t LZW_CHECK_GAP = 10000;  // input bytes between ratio checks

// Tables of one process_compress_filelist call.
struct LzwTables {
  int32_t* htab;      // LZW_HSIZE entries: key (c << maxbits) + prefix, -1 free
  uint16_t* codetab;  // LZW_HSIZE entries: the code of a key; prefix codes when decoding
  int32_t* reverse;   // 65536 entries, debug dumps only (else null)
};

struct LzwJob {
  AlStream* in;
  AlStream* out;
  int maxbits;  // 9..16
  bool block;   // block mode (clear code)
  bool header;  // write the 3 header bytes (compression)
  bool debug;
  bool report;    // "Compression: " report to standard error
  int32_t hsize;  // hash table size for this input
  // Filled by the coder.
  int64_t in_count;
  int64_t bytes_out;
};

// Result 0, 2 (output larger), 7 (write error) or 8 (read error).
int lzw_compress(LzwJob& job, LzwTables& tables);
// Result 0, 7 (write error), 8 (read error) or 14 (corrupt or truncated).
int lzw_decompress(LzwJob& job, LzwTables& tables);
// Lists the codes on standard error instead of decoding (debug). Result as
// lzw_decompress.
int lzw_print_codes(LzwJob& job, LzwTables& tables);
// Hash table size for an input of `size` bytes (-1: unknown, standard input).
int32_t lzw_hash_size(int64_t size);
// Writes a/b as a percentage with hundredths ("%d.%02d%%") to standard error.
void lzw_print_ratio(int64_t a, int64_t b);
