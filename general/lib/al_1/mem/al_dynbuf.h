// DynBuf: a growing byte buffer, used to collect lines and texts of unknown
// length byte by byte.
#pragma once

#include <cstdint>

struct AlStream;

struct DynBuf {
  int32_t capacity;
  int32_t length;
  unsigned char* bytes;
};

// Null for a capacity below 1 or when memory runs out.
DynBuf* dynbuf_create(int32_t capacity);
// 0, or -1 when the buffer cannot grow.
int dynbuf_add(DynBuf* buffer, int byte);
void dynbuf_reset(DynBuf* buffer);
int32_t dynbuf_get_size(const DynBuf* buffer);
unsigned char* dynbuf_get_buf(const DynBuf* buffer);
void dynbuf_destroy(DynBuf* buffer);
// Appends one line of the stream (without its newline or CR-LF) and a NUL.
// 0, or -1 on a stream error or at the end of input with nothing read.
int dynbuf_sgets(DynBuf* buffer, AlStream* stream);
// The capacity a full buffer of n bytes grows to.
int32_t dynbuf_next_capacity(int32_t n);
