// AlStream: the buffered byte stream of the whole system, over local files,
// remote files, pipes, sockets and byte arrays in memory, with the
// big-endian field forms every protocol and binary file is framed in.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct FileServerLink;

using AlReadOp = int (*)(intptr_t handle, void* destination, int count);
using AlWriteOp = int (*)(intptr_t handle, const void* source, int count);
using AlSeekOp = int32_t (*)(intptr_t handle, int32_t offset, int whence);
using AlCloseOp = int (*)(intptr_t handle);

// Stream flags.
enum : uint16_t {
  AL_S_READ = 0x0001,
  AL_S_WRITE = 0x0002,
  AL_S_FLUSH_EACH = 0x0004,   // flush after every sputc
  AL_S_READAHEAD = 0x0008,    // the buffer holds read-ahead
  AL_S_EOF = 0x0010,
  AL_S_ERROR = 0x0020,
  AL_S_FLUSH_NL = 0x0040,     // flush after a newline written with sputc
  AL_S_PENDING = 0x0080,      // the buffer holds output not yet written
  AL_S_TEXT = 0x0100,
  AL_S_IPC = 0x0200,          // interprocess connection stream
  AL_S_REMOTE = 0x0400,
  AL_S_IPC_KIND1 = 0x0800,
  AL_S_IPC_KIND2 = 0x4000,
  AL_S_MEMORY = 0x8000,       // memory stream over a ByteArray
};

// Portable open flags of the mode table.
enum : int {
  AL_O_WRONLY = 0x001,
  AL_O_RDWR = 0x002,
  AL_O_RDONLY = 0x004,
  AL_O_APPEND = 0x008,
  AL_O_EXCL = 0x010,
  AL_O_CREAT = 0x100,
  AL_O_TRUNC = 0x200,
  AL_O_BINARY = 0x400,
  AL_O_TEXT = 0x800,
};

struct AlStream {
  int32_t read_count;         // bytes of read-ahead left in the buffer
  int32_t write_room;         // bytes that may still be put into the buffer
  int32_t buffer_size;        // 0: unbuffered
  unsigned char* position;    // current position in the buffer
  unsigned char* buffer;      // buffer start, null until first needed
  FileServerLink* remote;     // link of a remote file, else null
  AlReadOp read_op;
  AlWriteOp write_op;
  AlSeekOp seek_op;
  AlCloseOp close_op;
  intptr_t handle;            // descriptor (-1 none), connection, stream or ByteArray
  int32_t device_position;    // result of the last seek, advanced by reads
  AlStream* next_open;        // list of all open streams, newest first
  uint16_t flags;
  uint16_t remote_id;         // server's number of an open remote file
};

// Creation.
AlStream* screate_remote(intptr_t handle, const char* mode, int extra_flags, int buffer_size,
                         AlReadOp read, AlWriteOp write, AlSeekOp seek, AlCloseOp close,
                         int* open_flags);
AlStream* screate_local(int descriptor, const char* mode, int extra_flags, int buffer_size,
                        int* sys_open_flags);
AlStream* sdopen(int descriptor, const char* mode);
AlStream* kelo_sopen(const char* name, const char* mode);
AlStream* sopen_ex(const char* name, const char* mode, int buffer_size);
AlStream* sreopen(const char* name, const char* mode, AlStream* stream);
AlStream* sopenFixedByteArray(void* data, int32_t length, const char* mode);
AlStream* sopenVariableByteArray(const char* mode, int32_t initial_size, int32_t step);
int isFixedByteArray(AlStream* stream);
int getByteArrayProperties(AlStream* stream, void** data, int32_t* length);
int setVariableByteArrayProperties(AlStream* stream, int32_t step);
int sysflag(int portable_flags);

// Transfer.
int _sfilbuf(AlStream* stream);
int _sflsbuf(int byte, AlStream* stream);
int sungetc(int byte, AlStream* stream);
int sread_blok(void* destination, int count, AlStream* stream);
int swrite_blok(const void* source, int count, AlStream* stream);
int sputs(const char* text, AlStream* stream);
int stream_printf(AlStream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int stream_vprintf(AlStream* stream, const char* format, va_list args);
char* sgets(char* buffer, int size, AlStream* stream);
char* sbgets(char* buffer, int size, AlStream* stream);
int sskip(AlStream* stream, int32_t count);
int32_t sseek(AlStream* stream, int32_t offset, int whence);
int32_t stream_stell(AlStream* stream, int raw);
int sflush(AlStream* stream);
int sclose(AlStream* stream);
int sfileno(AlStream* stream);
int stream_isBinModeCompatible(AlStream* stream);
const char* get_last_exploded_fname();

// Per-byte operations: the common case touches only the counters.
inline int sgetc(AlStream* s) {
  if (s->read_count > 0) {
    --s->read_count;
    return *s->position++;
  }
  return _sfilbuf(s);
}

int sputc_slow(int byte, AlStream* s);
inline int sputc(int byte, AlStream* s) {
  if (s->write_room > 0 && !(s->flags & (AL_S_FLUSH_EACH | AL_S_FLUSH_NL))) {
    --s->write_room;
    *s->position++ = static_cast<unsigned char>(byte);
    s->flags |= AL_S_PENDING;
    return byte & 0xff;
  }
  return sputc_slow(byte, s);
}

// Field forms, big-endian whatever the host.
void w_short(AlStream* stream, int value);
void w_long(AlStream* stream, int32_t value);
int r_short(AlStream* stream);        // 0..65535
int32_t r_long(AlStream* stream);
// Reads up to the next NUL (or end of input) into a buffer of `size` bytes.
// Returns 0, or -1 when the string did not fit: the buffer then holds the
// first size-1 bytes and the rest of the string is consumed up to its NUL.
int r_string(AlStream* stream, char* buffer, size_t size);
// Stores at most size-1 bytes; the rest of the string is read and dropped.
int r_string_n(AlStream* stream, char* buffer, int size);
