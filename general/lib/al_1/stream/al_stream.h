// AlStream: the buffered byte stream of the whole system, over local files,
// remote files, pipes, sockets and byte arrays in memory, with the
// big-endian field forms every protocol and binary file is framed in.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct FileServerLink;

// The four operations behind a stream. The handle is a descriptor for local
// files, the connection for interprocess streams, the stream itself for
// remote files and the ByteArray for memory streams.
using AlReadOp = int (*)(intptr_t handle, void* destination, int count);    // bytes, 0 at end, -1
using AlWriteOp = int (*)(intptr_t handle, const void* source, int count);  // bytes or -1
using AlSeekOp = int32_t (*)(intptr_t handle, int32_t offset, int whence);  // new position or -1
using AlCloseOp = int (*)(intptr_t handle);                                 // 0 or -1

// Stream flags.
enum : uint16_t {
  AL_S_READ = 0x0001,
  AL_S_WRITE = 0x0002,
  AL_S_FLUSH_EACH = 0x0004,  // flush after every sputc
  AL_S_READAHEAD = 0x0008,   // the buffer holds read-ahead
  AL_S_EOF = 0x0010,
  AL_S_ERROR = 0x0020,
  AL_S_FLUSH_NL = 0x0040,  // flush after a newline written with sputc
  AL_S_PENDING = 0x0080,   // the buffer holds output not yet written
  AL_S_TEXT = 0x0100,
  AL_S_IPC = 0x0200,  // interprocess connection stream (no seek, no position)
  AL_S_REMOTE = 0x0400,
  AL_S_IPC_KIND1 = 0x0800,  // connection kinds, set by the interprocess layer
  AL_S_IPC_KIND2 = 0x4000,
  AL_S_MEMORY = 0x8000,  // memory stream over a ByteArray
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

// Default buffer size; -1 as a buffer size asks for it.
inline constexpr int AL_STREAM_BUFSIZE = 4096;
// The buffer a stream over a regular local file takes instead of the
// default one from its second block transfer of at least a default
// buffer's size and less than this one's on: a copy in blocks of 10,000
// bytes then makes one call for 128 KiB as cat does, instead of one for
// each block. A file read or written in one block keeps the default.
inline constexpr int AL_STREAM_BLOCK_BUFSIZE = 128 << 10;

struct AlStream {
  int32_t read_count;       // bytes of read-ahead left in the buffer
  int32_t write_room;       // bytes that may still be put into the buffer
  int32_t buffer_size;      // 0: unbuffered
  unsigned char* position;  // current position in the buffer
  unsigned char* buffer;    // buffer start, null until first needed
  FileServerLink* remote;   // link of a remote file, else null
  AlReadOp read_op;
  AlWriteOp write_op;
  AlSeekOp seek_op;
  AlCloseOp close_op;
  intptr_t handle;          // descriptor (-1 none), connection, stream or ByteArray
  int32_t device_position;  // result of the last seek, advanced by reads
  AlStream* next_open;      // list of all open streams, newest first
  uint16_t flags;
  uint16_t remote_id;  // server's number of an open remote file
  // Set when the write operation moved the device since device_position was
  // last known; the next read asks the seek operation where the device is.
  bool device_position_stale;
  // How far the stream's default buffer is from giving way to the wide
  // one: 0 no block moved yet, 1 one block moved, 3 a later block moved
  // while the buffer held data, 2 decided (the descriptor was looked at,
  // once a stream). See AL_STREAM_BLOCK_BUFSIZE.
  uint8_t block_buffer_state;
};

// The record behind a memory stream.
enum : int {
  BA_READ = 1,
  BA_WRITE = 2,
  BA_VARIABLE = 4,  // storage grows and is owned by the array
};
struct ByteArray {
  unsigned char* start;        // data start
  unsigned char* position;     // current position
  unsigned char* end_data;     // end of data
  unsigned char* end_storage;  // end of storage
  int flags;                   // BA_*
  int32_t initial_size;        // first storage size (default 4,096)
  int32_t step;                // growth step; 0 doubles
};

// Creation. A mode is one of the texts of the mode table ("r", "wb+", "at",
// ...); an unknown mode gives null.
AlStream* screate_remote(intptr_t handle, const char* mode, int extra_flags, int buffer_size, AlReadOp read,
                         AlWriteOp write, AlSeekOp seek, AlCloseOp close, int* open_flags);
AlStream* screate_local(int descriptor, const char* mode, int extra_flags, int buffer_size, int* sys_open_flags);
AlStream* sdopen(int descriptor, const char* mode);
AlStream* kelo_sopen(const char* name, const char* mode);
AlStream* sopen_ex(const char* name, const char* mode, int buffer_size);
AlStream* sreopen(const char* name, const char* mode, AlStream* stream);
int sysflag(int portable_flags);  // portable open flags to open(2) flags

// Memory streams.
AlStream* sopenFixedByteArray(void* data, int32_t length, const char* mode);
AlStream* sopenVariableByteArray(const char* mode, int32_t initial_size, int32_t step);
int isFixedByteArray(AlStream* stream);
int getByteArrayProperties(AlStream* stream, void** data, int32_t* length);
int setVariableByteArrayProperties(AlStream* stream, int32_t step);
// The next count bytes of a memory stream open for reading, in place: the
// stream moves past them as reading them would. Null, with nothing moved,
// for any other stream, or when fewer bytes are left (a read then tells
// the end as usual). The bytes stay valid until the stream is written or
// closed. Inline: a reader of small fields takes them without a call.
inline const unsigned char* smemory_take(AlStream* s, int32_t count) {
  if ((s->flags & (AL_S_MEMORY | AL_S_READ)) != (AL_S_MEMORY | AL_S_READ) || s->device_position_stale) return nullptr;
  ByteArray* a = reinterpret_cast<ByteArray*>(s->handle);
  if (!(a->flags & BA_READ) || count < 0 || a->end_data - a->position < count) return nullptr;
  const unsigned char* at = a->position;
  a->position += count;
  s->device_position = static_cast<int32_t>(static_cast<uint32_t>(s->device_position) + static_cast<uint32_t>(count));
  return at;
}

// Transfer. Failures set the stream's error flag.
int _sfilbuf(AlStream* stream);
int _sflsbuf(int byte, AlStream* stream);
int sungetc(int byte, AlStream* stream);
int sread_blok(void* destination, int count, AlStream* stream);
int swrite_blok(const void* source, int count, AlStream* stream);
int sputs(const char* text, AlStream* stream);
int stream_printf(AlStream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int stream_vprintf(AlStream* stream, const char* format, va_list args);
char* sgets(char* buffer, int size, AlStream* stream);   // a CR LF ends a line too
char* sbgets(char* buffer, int size, AlStream* stream);  // CR is an ordinary byte
int sskip(AlStream* stream, int32_t count);
int32_t sseek(AlStream* stream, int32_t offset, int whence);
int32_t stream_stell(AlStream* stream, int raw);
int sflush(AlStream* stream);
int sclose(AlStream* stream);
int sfileno(AlStream* stream);
int stream_isBinModeCompatible(AlStream* stream);

// The path that the last open by name tried last (at most 255 characters,
// slashes only): the candidate refused for writing, else the one that
// opened, else the name as given. Copies at most size-1 characters.
char* get_last_exploded_fname(char* buffer, int size);
const char* get_last_exploded_fname_ptr();

// Candidate paths of a name opened by sopen_ex and sreopen. The expander
// writes the next candidate into out (out_size bytes) and returns 1, or 0
// when no candidate is left; index counts the calls of one open from 0 and
// previous_found says whether the previous candidate opened. Without an
// expander (the default) a name is its own single candidate.
using AlExpandHook = int (*)(const char* operation, const char* name, char* out, size_t out_size, int previous_found,
                             int index);
void al_set_fname_expander(AlExpandHook hook);

// Per-byte operations: the common case touches only the counters.
inline int sgetc(AlStream* s) {
  // Both counters are read before either is written, so that a loop of
  // sgetc keeps them in registers instead of reloading what it just stored.
  int32_t left = s->read_count;
  unsigned char* at = s->position;
  if (left > 0) {
    s->read_count = left - 1;
    s->position = at + 1;
    return *at;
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

// Field forms, big-endian whatever the host. A field that does not fit in
// the write room starts a new buffer, so it is never split between flushes.
void w_short(AlStream* stream, int value);  // the low 16 bits
void w_long(AlStream* stream, int32_t value);
// End of input inside a number reads the missing bytes as 0xFF and sets the
// end flag: callers test the flags, not the value.
int r_short(AlStream* stream);  // 0..65535, no sign extension
int32_t r_long(AlStream* stream);
// Reads up to the next NUL (or end of input) into a buffer of `size` bytes.
// Returns 0, or -1 when the string did not fit: the buffer then holds the
// first size-1 bytes, NUL-terminated, and the rest of the string is
// consumed up to its NUL.
int r_string(AlStream* stream, char* buffer, size_t size);
// Stores at most size-1 bytes; the rest of the string is read and dropped.
// Returns 0 (also when the string was cut), -1 for a size below 1.
int r_string_n(AlStream* stream, char* buffer, int size);
