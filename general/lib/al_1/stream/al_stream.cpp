// Stream core: the mode table, creation over descriptors, names and caller
// operations, buffering with lending between idle streams, refill, flush
// and store, block transfers, skip, seek, position, lines, close, reopen.
#include "general/lib/al_1/stream/al_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_rfile_int.h"

namespace {

// Name of this source in log records.
constexpr const char* kSourceName = "\\general\\lib\\al_1\\AL_STRM";

struct ModeRow {
  const char* mode;
  int open_flags;         // portable open flags (AL_O_*)
  uint16_t stream_flags;  // AL_S_*
};

// Searched by exact comparison; the empty row last matches the empty mode.
// Named flags: the open flags of each mode (read, write or both; create,
// truncate, exclusive, append; binary or text) and the stream's direction.
constexpr int kRead = AL_O_RDONLY, kWrite = AL_O_WRONLY, kBoth = AL_O_RDWR;
constexpr int kCreate = AL_O_CREAT | AL_O_TRUNC, kExclusive = AL_O_EXCL | AL_O_CREAT | AL_O_TRUNC;
constexpr int kAppend = AL_O_APPEND | AL_O_CREAT;
constexpr int kBin = AL_O_BINARY, kText = AL_O_TEXT;
constexpr uint16_t kIn = AL_S_READ, kOut = AL_S_WRITE, kInOut = AL_S_READ | AL_S_WRITE;
constexpr uint16_t kTextIn = AL_S_READ | AL_S_TEXT, kTextOut = AL_S_WRITE | AL_S_TEXT;
constexpr uint16_t kTextInOut = AL_S_READ | AL_S_WRITE | AL_S_TEXT;

const ModeRow kModes[] = {
    {"r", kRead | kBin, kIn},
    {"w", kWrite | kCreate | kBin, kOut},
    {"x", kWrite | kExclusive | kBin, kOut},
    {"a", kWrite | kAppend | kBin, kOut},
    {"r+", kBoth | kBin, kInOut},
    {"w+", kBoth | kCreate | kBin, kInOut},
    {"x+", kBoth | kExclusive | kBin, kInOut},
    {"a+", kBoth | kAppend | kBin, kInOut},
    {"rb", kRead | kBin, kIn},
    {"wb", kWrite | kCreate | kBin, kOut},
    {"xb", kWrite | kExclusive | kBin, kOut},
    {"ab", kWrite | kAppend | kBin, kOut},
    {"rt", kRead | kText, kTextIn},
    {"wt", kWrite | kCreate | kText, kTextOut},
    {"xt", kWrite | kExclusive | kText, kTextOut},
    {"at", kWrite | kAppend | kText, kTextOut},
    {"rt+", kBoth | kText, kTextInOut},
    {"wt+", kBoth | kCreate | kText, kTextInOut},
    {"xt+", kBoth | kExclusive | kText, kTextInOut},
    {"at+", kBoth | kAppend | kText, kTextInOut},
    {"rb+", kBoth | kBin, kInOut},
    {"wb+", kBoth | kCreate | kBin, kInOut},
    {"xb+", kBoth | kExclusive | kBin, kInOut},
    {"ab+", kBoth | kAppend | kBin, kInOut},
    {"", 0, 0},
};

const ModeRow* find_mode(const char* mode) {
  if (!mode) return nullptr;
  for (const ModeRow& row : kModes)
    if (strcmp(row.mode, mode) == 0) return &row;
  return nullptr;
}

constexpr int kTableBufferSize = 4096;   // slot size of the buffer table
constexpr int kRemoteBufferSize = 4088;  // remote files' buffers share the table
constexpr size_t kMaxCandidate = 4096;   // longest candidate path
constexpr size_t kLastNameSize = 256;    // the recorded name keeps 255 characters

MalEntryTable* stream_table;  // 16 stream records, more from the default pool
MalEntryTable* buffer_table;  // four 4,096-byte buffers
AlStream* open_streams;       // newest first
AlExpandHook expander;
char last_exploded[kLastNameSize];

// What a failure message names for a stream: the file behind its descriptor
// (as the system knows it), else the kind of stream.
void describe_stream(const AlStream* s, char* out, size_t size) {
  if (s->flags & AL_S_MEMORY) {
    snprintf(out, size, "memory stream");
  } else if (s->flags & AL_S_IPC) {
    snprintf(out, size, "connection stream");
  } else if (s->flags & AL_S_REMOTE) {
    snprintf(out, size, "remote file %u", static_cast<unsigned>(s->remote_id));
  } else {
    char link[32];
    char path[kLastNameSize];
    snprintf(link, sizeof link, "/proc/self/fd/%d", static_cast<int>(s->handle));
    ssize_t n = s->handle >= 0 ? readlink(link, path, sizeof path - 1) : -1;
    if (n > 0) {
      path[n] = '\0';
      snprintf(out, size, "file %s", path);
    } else {
      snprintf(out, size, "descriptor %d", static_cast<int>(s->handle));
    }
  }
}

// Operations of streams over local descriptors. Interrupted calls are
// repeated; results beyond 32 bits are refused.
int local_read(intptr_t handle, void* destination, int count) {
  ssize_t n;
  do n = ::read(static_cast<int>(handle), destination, static_cast<size_t>(count));
  while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

int local_write(intptr_t handle, const void* source, int count) {
  ssize_t n;
  do n = ::write(static_cast<int>(handle), source, static_cast<size_t>(count));
  while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

int32_t local_seek(intptr_t handle, int32_t offset, int whence) {
  off_t r = ::lseek(static_cast<int>(handle), offset, whence);
  if (r < 0) return -1;
  if (r > INT32_MAX) {
    errno = EOVERFLOW;
    return -1;
  }
  return static_cast<int32_t>(r);
}

int local_close(intptr_t handle) { return ::close(static_cast<int>(handle)); }

void add_position(AlStream* s, int n) {
  s->device_position = static_cast<int32_t>(static_cast<uint32_t>(s->device_position) + static_cast<uint32_t>(n));
}

int32_t logical_position(const AlStream* s) {
  return static_cast<int32_t>(static_cast<uint32_t>(s->device_position) - static_cast<uint32_t>(s->read_count));
}

int fail_direction(AlStream* s) {
  errno = EBADF;
  s->flags |= AL_S_ERROR;
  return -1;
}

int fail(AlStream* s) {
  s->flags |= AL_S_ERROR;
  return -1;
}

// Buffers of 4,096 and 4,088 bytes come from the buffer table, others from
// the default pool.
unsigned char* new_buffer(int size) {
  if (size == kTableBufferSize || size == kRemoteBufferSize) {
    if (!buffer_table) buffer_table = mal_create_entry(4, kTableBufferSize, 0);
    if (!buffer_table) return nullptr;
    return static_cast<unsigned char*>(mal_new_entry(buffer_table));
  }
  return static_cast<unsigned char*>(al_malloc(static_cast<size_t>(size)));
}

void release_buffer(int size, unsigned char* buffer) {
  if (size == kTableBufferSize || size == kRemoteBufferSize)
    mal_free_entry(buffer_table, buffer);
  else
    al_free(buffer);
}

// Gives the stream a buffer: first one borrowed from another open stream of
// the same size that holds nothing (no read-ahead, no unwritten output),
// else a new one.
int stream_get_buffer(AlStream* s) {
  for (AlStream* o = open_streams; o; o = o->next_open) {
    if (o != s && o->buffer && o->buffer_size == s->buffer_size && !(o->flags & (AL_S_READAHEAD | AL_S_PENDING))) {
      s->buffer = o->buffer;
      o->buffer = nullptr;
      o->position = nullptr;
      o->read_count = 0;
      o->write_room = 0;
      s->position = s->buffer;
      return 0;
    }
  }
  s->buffer = new_buffer(s->buffer_size);
  if (!s->buffer) {
    errno = ENOMEM;
    return -1;
  }
  s->position = s->buffer;
  return 0;
}

void stream_free_buffer(AlStream* s) {
  if (s->buffer) release_buffer(s->buffer_size, s->buffer);
  s->buffer = nullptr;
  s->position = nullptr;
  s->read_count = 0;
  s->write_room = 0;
}

// A block transfer of count bytes (new_block: a transfer's first look; a
// block write looks again once its whole buffers went out). A stream with
// the default buffer size over a regular local file takes the wide buffer
// from its second block of at least a default buffer's and less than the
// wide buffer's size on, once its buffer holds nothing (no read-ahead
// left, no unwritten output). A file read or written in one block (an
// object read whole) keeps the default buffer; blocks of the wide buffer's
// size or more already go in one call each; and only regular files, so
// that output to a pipe or a socket reaches its peer as soon as it did.
void widen_for_blocks(AlStream* s, int count, bool new_block) {
  if (s->block_buffer_state == 2 || count < AL_STREAM_BUFSIZE || count >= AL_STREAM_BLOCK_BUFSIZE ||
      s->buffer_size != AL_STREAM_BUFSIZE || s->read_op != local_read || s->write_op != local_write ||
      s->handle < 0 || (s->flags & (AL_S_IPC | AL_S_REMOTE | AL_S_MEMORY)))
    return;
  if (s->block_buffer_state == 0) {
    if (new_block) s->block_buffer_state = 1;
    return;
  }
  // The first block's own second look.
  if (s->block_buffer_state == 1 && !new_block) return;
  if ((s->flags & AL_S_PENDING) || ((s->flags & AL_S_READAHEAD) && s->read_count > 0)) {
    s->block_buffer_state = 3;  // a later block came: widen once the buffer is empty
    return;
  }
  s->block_buffer_state = 2;
  struct stat st;
  if (fstat(static_cast<int>(s->handle), &st) != 0 || !S_ISREG(st.st_mode)) return;
  stream_free_buffer(s);
  s->flags &= ~AL_S_READAHEAD;
  s->buffer_size = AL_STREAM_BLOCK_BUFSIZE;
}

// One call of the read operation; a result beyond the count asked for is an
// error of the operation.
int call_read(AlStream* s, unsigned char* destination, int count) {
  if (!s->read_op) {
    errno = EBADF;
    return -1;
  }
  int n = s->read_op(s->handle, destination, count);
  if (n > count) {
    errno = EIO;
    return -1;
  }
  if (n > 0) add_position(s, n);
  return n;
}

// Reads until count bytes arrived, the end (end flag) or an error (error
// flag); returns the bytes obtained.
int read_fully(AlStream* s, unsigned char* destination, int count) {
  int got = 0;
  while (got < count) {
    int n = call_read(s, destination + got, count - got);
    if (n <= 0) {
      s->flags |= n == 0 ? AL_S_EOF : AL_S_ERROR;
      break;
    }
    got += n;
  }
  return got;
}

// Gives count bytes to the write operation until all are written; a write
// that fails or makes no progress is an error. *written receives the bytes
// that did go out.
int write_all(AlStream* s, const unsigned char* source, int count, int* written) {
  int done = 0;
  int result = 0;
  if (!s->write_op) {
    errno = EBADF;
    result = -1;
  }
  while (result == 0 && done < count) {
    int n = s->write_op(s->handle, source + done, count - done);
    if (n <= 0 || n > count - done) {
      if (n >= 0) errno = EIO;
      result = -1;
      break;
    }
    done += n;
  }
  if (done > 0) s->device_position_stale = true;
  *written = done;
  return result;
}

// Over a local descriptor, two pieces (first, then second) go out in as
// few calls as the descriptor takes, the way write_all would give them one
// after the other: a block transfer so costs one call where the buffer and
// the block behind it would cost two. *written receives the bytes that did
// go out; a call that fails or makes no progress is an error.
int write_all_pair(AlStream* s, const unsigned char* first, int first_count, const unsigned char* second,
                   int second_count, int* written) {
  const int count = first_count + second_count;
  int done = 0;
  int result = 0;
  while (done < count) {
    iovec parts[2];
    int n_parts = 0;
    if (done < first_count) {
      parts[n_parts++] = iovec{const_cast<unsigned char*>(first) + done, static_cast<size_t>(first_count - done)};
      parts[n_parts++] = iovec{const_cast<unsigned char*>(second), static_cast<size_t>(second_count)};
    } else {
      parts[n_parts++] =
          iovec{const_cast<unsigned char*>(second) + (done - first_count), static_cast<size_t>(count - done)};
    }
    ssize_t n;
    do n = ::writev(static_cast<int>(s->handle), parts, n_parts);
    while (n < 0 && errno == EINTR);
    if (n <= 0 || n > count - done) {
      if (n >= 0) errno = EIO;
      result = -1;
      break;
    }
    done += static_cast<int>(n);
  }
  if (done > 0) s->device_position_stale = true;
  *written = done;
  return result;
}

// Over a local descriptor, reads into the destination and, once it is full,
// on into the buffer's room in the same call; the bytes obtained of each.
// Stops at the end (end flag) or an error (error flag) before the
// destination is full; the buffer takes what the call that filled the
// destination brought beyond it.
void read_pair(AlStream* s, unsigned char* destination, int count, int* got, int* buffered) {
  *got = 0;
  *buffered = 0;
  while (*got < count) {
    iovec parts[2] = {{destination + *got, static_cast<size_t>(count - *got)},
                      {s->buffer, static_cast<size_t>(s->buffer_size)}};
    ssize_t n;
    do n = ::readv(static_cast<int>(s->handle), parts, 2);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      s->flags |= n == 0 ? AL_S_EOF : AL_S_ERROR;
      return;
    }
    if (n > count - *got + s->buffer_size) {
      errno = EIO;
      s->flags |= AL_S_ERROR;
      return;
    }
    add_position(s, static_cast<int>(n));
    if (n <= count - *got) {
      *got += static_cast<int>(n);
    } else {
      *buffered = static_cast<int>(n) - (count - *got);
      *got = count;
    }
  }
}

// After writes the device has moved on from device_position; reading asks
// the seek operation where it is.
void sync_device_position(AlStream* s) {
  if (!s->device_position_stale) return;
  s->device_position_stale = false;
  if ((s->flags & AL_S_IPC) || !s->seek_op) return;
  int saved = errno;
  int32_t r = s->seek_op(s->handle, 0, SEEK_CUR);
  if (r >= 0) s->device_position = r;
  errno = saved;
}

// Before writing, a stream that holds read-ahead goes back to its logical
// position and forgets the read-ahead.
int drop_readahead(AlStream* s) {
  if (!(s->flags & AL_S_READAHEAD)) return 0;
  if (s->read_count > 0) {
    if (!s->seek_op || (s->flags & AL_S_IPC)) {
      errno = ESPIPE;
      return fail(s);
    }
    int32_t r = s->seek_op(s->handle, logical_position(s), SEEK_SET);
    if (r < 0) return fail(s);
    s->device_position = r;
  }
  s->flags &= ~AL_S_READAHEAD;
  s->read_count = 0;
  s->write_room = 0;
  s->position = s->buffer;
  return 0;
}

// A buffered stream that is not writing yet starts with an empty buffer.
int begin_writing(AlStream* s) {
  if (!(s->flags & AL_S_PENDING) && s->write_room == 0) {
    if (!s->buffer && stream_get_buffer(s) < 0) return fail(s);
    s->position = s->buffer;
    s->write_room = s->buffer_size;
  }
  return 0;
}

void record_name(const char* name) {
  size_t i = 0;
  for (; name[i] && i < kLastNameSize - 1; ++i) last_exploded[i] = name[i] == '\\' ? '/' : name[i];
  last_exploded[i] = '\0';
}

// The next candidate path of a name: from the expander when one is set,
// else the name itself once.
int next_candidate(const char* operation, const char* name, char* out, size_t out_size, int previous_found, int index) {
  if (expander) return expander(operation, name, out, out_size, previous_found, index);
  if (index > 0) return 0;
  size_t len = strlen(name);
  if (len >= out_size) {
    errno = ENAMETOOLONG;
    return 0;
  }
  memcpy(out, name, len + 1);
  return 1;
}

// Puts a byte that a line reader looked at back into the stream.
void push_back(AlStream* s, int c) {
  if (s->buffer_size > 0 && (s->flags & AL_S_READAHEAD) && sungetc(c, s) == c) return;
  if (sseek(s, -1, SEEK_CUR) < 0) s->flags |= AL_S_ERROR;
}

char* stream_read_line(char* buffer, int size, AlStream* s, bool crlf) {
  if (!buffer || size <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  if (s->flags & (AL_S_EOF | AL_S_ERROR)) return nullptr;
  int n = 0;
  int held = -1;  // byte read behind a carriage return, still to be looked at
  while (n < size - 1) {
    int c = held >= 0 ? held : sgetc(s);
    held = -1;
    if (c < 0 || c == '\n') break;
    if (crlf && c == '\r') {
      int next = sgetc(s);
      if (next == '\n') break;
      buffer[n++] = '\r';
      if (next < 0) break;
      held = next;
      continue;
    }
    buffer[n++] = static_cast<char>(c);
  }
  if (held >= 0) push_back(s, held);
  if (n == 0 && (s->flags & (AL_S_EOF | AL_S_ERROR))) return nullptr;
  buffer[n] = '\0';
  return buffer;
}

}  // namespace

// ---------------------------------------------------------------- creation

int sysflag(int portable_flags) {
  int flags = O_RDONLY;
  if (portable_flags & AL_O_WRONLY) flags |= O_WRONLY;
  if (portable_flags & AL_O_RDWR) flags |= O_RDWR;
  if (portable_flags & AL_O_APPEND) flags |= O_APPEND;
  if (portable_flags & AL_O_CREAT) flags |= O_CREAT;
  if (portable_flags & AL_O_TRUNC) flags |= O_TRUNC;
  if (portable_flags & AL_O_EXCL) flags |= O_EXCL;
  // Binary and text mode are the same on this system.
  return flags;
}

AlStream* screate_remote(intptr_t handle, const char* mode, int extra_flags, int buffer_size, AlReadOp read,
                         AlWriteOp write, AlSeekOp seek, AlCloseOp close, int* open_flags) {
  const ModeRow* row = find_mode(mode);
  if (!row || buffer_size < -1) {
    errno = EINVAL;
    return nullptr;
  }
  if (!stream_table) stream_table = mal_create_entry(16, sizeof(AlStream), 0);
  AlStream* s = stream_table ? static_cast<AlStream*>(mal_new_entry(stream_table)) : nullptr;
  if (!s) {
    errno = ENOMEM;
    return nullptr;
  }
  *s = AlStream{};
  s->flags = static_cast<uint16_t>(row->stream_flags | extra_flags);
  s->buffer_size = buffer_size == -1 ? AL_STREAM_BUFSIZE : buffer_size;
  s->handle = handle;
  s->read_op = read;
  s->write_op = write;
  s->seek_op = seek;
  s->close_op = close;
  s->next_open = open_streams;
  open_streams = s;
  if (open_flags) *open_flags = row->open_flags;
  return s;
}

AlStream* screate_local(int descriptor, const char* mode, int extra_flags, int buffer_size, int* sys_open_flags) {
  int portable = 0;
  AlStream* s = screate_remote(descriptor, mode, extra_flags, buffer_size, local_read, local_write, local_seek,
                               local_close, &portable);
  if (!s) return nullptr;
  if (sys_open_flags) *sys_open_flags = sysflag(portable);
  if (descriptor >= 0) {
    // A descriptor handed over part-way through a file starts there.
    int saved = errno;
    off_t at = ::lseek(descriptor, 0, SEEK_CUR);
    if (at > 0 && at <= INT32_MAX) s->device_position = static_cast<int32_t>(at);
    errno = saved;
  }
  return s;
}

AlStream* sdopen(int descriptor, const char* mode) { return screate_local(descriptor, mode, 0, -1, nullptr); }

AlStream* kelo_sopen(const char* name, const char* mode) { return sopen_ex(name, mode, -1); }

AlStream* sopen_ex(const char* name, const char* mode, int buffer_size) {
  if (!name || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  if (name[0] == ':') {
    // ":user:passwd:kse@machine!file_path": the path starts behind the last "@".
    const char* at = strrchr(name, '@');
    if (!at) {
      errno = EINVAL;
      return nullptr;
    }
    name = at + 1;
  }
  char candidate[kMaxCandidate];
  AlStream* opened = nullptr;
  bool refused = false;
  for (int index = 0; next_candidate("sopen", name, candidate, sizeof candidate, 0, index); ++index) {
    if (strchr(candidate, '!')) {
      // A file on another host, through its remote file server.
      char remote_name[kMaxCandidate];
      AlStream* s = r_open(candidate, mode, buffer_size, remote_name, sizeof remote_name);
      if (s) {
        opened = s;
        record_name(remote_name);
        break;
      }
      continue;
    }
    int sys_flags = 0;
    AlStream* s = screate_local(-1, mode, 0, buffer_size, &sys_flags);
    if (!s) continue;
    // New files are 0644 (less the umask): never writable by others.
    int fd = ::open(candidate, sys_flags | O_CLOEXEC, 0644);
    if (fd >= 0) {
      s->handle = fd;
      opened = s;
      record_name(candidate);
      break;
    }
    int saved = errno;
    sclose(s);
    errno = saved;
    if (saved == EACCES && strchr(mode, 'w')) {
      refused = true;
      record_name(candidate);
      break;
    }
  }
  if (!opened && !refused) record_name(name);
  return opened;
}

AlStream* sreopen(const char* name, const char* mode, AlStream* s) {
  if (!name || !s) {
    errno = EINVAL;
    return nullptr;
  }
  const ModeRow* row = find_mode(mode);
  if (!row || (s->flags & (AL_S_IPC | AL_S_REMOTE | AL_S_MEMORY)) || s->close_op != local_close) {
    errno = EINVAL;
    return nullptr;
  }
  char candidate[kMaxCandidate];
  if (!next_candidate("sreopen", name, candidate, sizeof candidate, 0, 0)) return nullptr;
  // Output still buffered for the old file goes to it before it is closed;
  // read-ahead of the old file is dropped.
  if ((s->flags & AL_S_PENDING) && sflush(s) < 0) return nullptr;
  if (s->block_buffer_state != 0) {
    // The new file may be no regular file: the default buffer again.
    if (s->block_buffer_state == 2 && s->buffer_size == AL_STREAM_BLOCK_BUFSIZE) {
      stream_free_buffer(s);
      s->buffer_size = AL_STREAM_BUFSIZE;
    }
    s->block_buffer_state = 0;
  }
  if (s->handle != -1) local_close(s->handle);
  s->handle = -1;
  s->flags &= ~(AL_S_READAHEAD | AL_S_PENDING);
  s->read_count = 0;
  s->write_room = 0;
  s->position = s->buffer;
  s->device_position = 0;
  s->device_position_stale = false;
  // A file created here is read-only, as the permission bits 0 of the
  // original call make it.
  int fd = ::open(candidate, sysflag(row->open_flags) | O_CLOEXEC, 0444);
  if (fd < 0) return nullptr;
  s->handle = fd;
  s->flags = row->stream_flags;
  return s;
}

char* get_last_exploded_fname(char* buffer, int size) {
  if (!buffer || size <= 0) return buffer;
  size_t n = strnlen(last_exploded, static_cast<size_t>(size) - 1);
  memcpy(buffer, last_exploded, n);
  buffer[n] = '\0';
  return buffer;
}

const char* get_last_exploded_fname_ptr() { return last_exploded; }

int stream_next_candidate(const char* operation, const char* name, char* out, size_t out_size, int previous_found,
                          int index) {
  return next_candidate(operation, name, out, out_size, previous_found, index);
}

void stream_record_name(const char* name) { record_name(name); }

void al_set_fname_expander(AlExpandHook hook) { expander = hook; }

// ---------------------------------------------------------------- transfer

int _sfilbuf(AlStream* s) {
  if (!(s->flags & AL_S_READ)) return fail_direction(s);
  if ((s->flags & AL_S_PENDING) && sflush(s) < 0) return -1;
  s->write_room = 0;
  sync_device_position(s);
  int n;
  if (s->buffer_size > 0) {
    if (!s->buffer && stream_get_buffer(s) < 0) return fail(s);
    n = call_read(s, s->buffer, s->buffer_size);
    if (n > 0) {
      s->flags |= AL_S_READAHEAD;
      s->position = s->buffer + 1;
      s->read_count = n - 1;
      return s->buffer[0];
    }
  } else {
    unsigned char c;
    n = call_read(s, &c, 1);
    if (n == 1) {
      s->read_count = 0;
      return c;
    }
  }
  s->read_count = 0;
  if (n < 0) {
    // The buffer may hold anything now.
    s->flags = static_cast<uint16_t>((s->flags | AL_S_EOF | AL_S_ERROR) & ~AL_S_READAHEAD);
    s->position = s->buffer;
  } else {
    s->flags |= AL_S_EOF;
  }
  return -1;
}

namespace {

// A flush whose write failed after `written` of the `pending` bytes: logged,
// the unwritten rest stays pending at the buffer start; -1.
int flush_failed(AlStream* s, int pending, int written) {
  int error = errno;
  char what[kLastNameSize + 32];
  describe_stream(s, what, sizeof what);
  log_mesg(kSourceName, __LINE__, "strm", 0, "sflush(): write error\n%s: %s\n", what, strerror(error));
  errno = error;
  int rest = pending - written;
  if (written > 0) memmove(s->buffer, s->buffer + written, static_cast<size_t>(rest));
  s->position = s->buffer + rest;
  s->write_room = s->buffer_size - rest;
  return fail(s);
}

// A flush that wrote everything: the buffer is empty again.
void flushed(AlStream* s) {
  s->flags &= ~(AL_S_PENDING | AL_S_READAHEAD);
  s->position = s->buffer;
  s->write_room = s->buffer_size;
}

}  // namespace

int sflush(AlStream* s) {
  if (!(s->flags & AL_S_WRITE)) return fail_direction(s);
  if (!(s->flags & AL_S_PENDING)) {
    // Nothing to write. Read-ahead stays: a later write first goes back to
    // the logical position, which dropping it here would lose.
    if (!(s->flags & AL_S_READAHEAD)) s->read_count = 0;
    s->write_room = 0;
    return 0;
  }
  s->read_count = 0;
  int pending = static_cast<int>(s->position - s->buffer);
  int written = 0;
  if (write_all(s, s->buffer, pending, &written) < 0) return flush_failed(s, pending, written);
  flushed(s);
  return 0;
}

int _sflsbuf(int byte, AlStream* s) {
  if (!(s->flags & AL_S_WRITE)) return fail_direction(s);
  unsigned char c = static_cast<unsigned char>(byte);
  if (s->buffer_size == 0) {
    int written;
    if (write_all(s, &c, 1, &written) < 0) return fail(s);
    s->read_count = 0;
    return c;
  }
  if (drop_readahead(s) < 0 || sflush(s) < 0) return -1;
  if (!s->buffer && stream_get_buffer(s) < 0) return fail(s);
  s->buffer[0] = c;
  s->position = s->buffer + 1;
  s->write_room = s->buffer_size - 1;
  s->flags |= AL_S_PENDING;
  return c;
}

int sputc_slow(int byte, AlStream* s) {
  unsigned char c = static_cast<unsigned char>(byte);
  if (s->write_room > 0) {
    --s->write_room;
    *s->position++ = c;
    s->flags |= AL_S_PENDING;
  } else if (_sflsbuf(c, s) < 0) {
    return -1;
  }
  if ((s->flags & AL_S_FLUSH_EACH) || (c == '\n' && (s->flags & AL_S_FLUSH_NL))) {
    if (sflush(s) < 0) return -1;
  }
  return c;
}

int sungetc(int byte, AlStream* s) {
  if (s->buffer_size == 0) return -1;
  if (byte == -1 || !(s->flags & AL_S_READAHEAD)) return byte;
  if (s->read_count >= s->buffer_size || s->position <= s->buffer) return -1;
  *--s->position = static_cast<unsigned char>(byte);
  ++s->read_count;
  s->flags &= ~AL_S_EOF;
  return byte & 0xff;
}

int sread_blok(void* destination, int count, AlStream* s) {
  if (!(s->flags & AL_S_READ)) return fail_direction(s);
  if (count <= 0) {
    if (count == 0) return 0;
    errno = EINVAL;
    return -1;
  }
  unsigned char* d = static_cast<unsigned char*>(destination);
  if (s->buffer_size == 0) {
    sync_device_position(s);
    int got = read_fully(s, d, count);
    s->read_count = 0;
    s->write_room = 0;
    return got;
  }
  if ((s->flags & AL_S_PENDING) && sflush(s) < 0) return -1;
  s->write_room = 0;
  int got = 0;
  if (s->read_count > 0) {
    got = s->read_count < count ? s->read_count : count;
    memcpy(d, s->position, static_cast<size_t>(got));
    s->position += got;
    s->read_count -= got;
    if (got == count) return got;
  }
  sync_device_position(s);
  // The buffer's data is behind the device from here on.
  s->flags &= ~AL_S_READAHEAD;
  s->position = s->buffer;
  int remaining = count - got;
  widen_for_blocks(s, remaining, true);
  int direct = remaining - remaining % s->buffer_size;
  int rest = remaining - direct;
  int fill = 0;
  if (direct > 0 && rest > 0 && s->read_op == local_read && (s->buffer || stream_get_buffer(s) == 0)) {
    // The whole multiples and the buffer's fill in one call, as far as the
    // descriptor has the bytes.
    int n = 0;
    read_pair(s, d + got, direct, &n, &fill);
    got += n;
    if (n < direct) return got;
  } else if (direct > 0) {
    int n = read_fully(s, d + got, direct);
    got += n;
    if (n < direct) return got;
  }
  if (rest > 0) {
    if (!s->buffer && stream_get_buffer(s) < 0) {
      fail(s);
      return got;
    }
    while (fill < rest) {
      int n = call_read(s, s->buffer + fill, s->buffer_size - fill);
      if (n <= 0) {
        s->flags |= n == 0 ? AL_S_EOF : AL_S_ERROR;
        break;
      }
      fill += n;
    }
    int take = fill < rest ? fill : rest;
    memcpy(d + got, s->buffer, static_cast<size_t>(take));
    got += take;
    if (fill > 0) s->flags |= AL_S_READAHEAD;
    s->position = s->buffer + take;
    s->read_count = fill - take;
    if (fill < rest) s->flags |= AL_S_EOF;
  }
  return got;
}

int swrite_blok(const void* source, int count, AlStream* s) {
  if (!(s->flags & AL_S_WRITE)) return fail_direction(s);
  if (count <= 0) {
    if (count == 0) return 0;
    errno = EINVAL;
    return -1;
  }
  const unsigned char* p = static_cast<const unsigned char*>(source);
  int written;
  if (s->buffer_size == 0) {
    if (write_all(s, p, count, &written) < 0) return fail(s);
    s->read_count = 0;
    return count;
  }
  if (drop_readahead(s) < 0) return -1;
  widen_for_blocks(s, count, true);
  if (begin_writing(s) < 0) return -1;
  int room = s->write_room;
  if (count <= room) {
    memcpy(s->position, p, static_cast<size_t>(count));
    s->position += count;
    s->write_room -= count;
    s->flags |= AL_S_PENDING;
    return count;
  }
  memcpy(s->position, p, static_cast<size_t>(room));
  s->position += room;
  s->write_room = 0;
  s->flags |= AL_S_PENDING;
  int remaining = count - room;
  int direct = remaining - remaining % s->buffer_size;
  if (direct > 0 && s->write_op == local_write) {
    // The full buffer and the whole multiples behind it in one call: the
    // bytes and the failures are those of the flush and the write.
    s->read_count = 0;
    int pending = static_cast<int>(s->position - s->buffer);
    if (write_all_pair(s, s->buffer, pending, p + room, direct, &written) < 0) {
      if (written < pending) return flush_failed(s, pending, written);
      flushed(s);
      return fail(s);
    }
    flushed(s);
  } else {
    if (sflush(s) < 0) return -1;
    if (direct > 0 && write_all(s, p + room, direct, &written) < 0) return fail(s);
  }
  int rest = remaining - direct;
  // The buffer is empty here: a stream that writes blocks may take the
  // wide buffer for the rest and what follows.
  widen_for_blocks(s, count, false);
  if (rest > 0 && !s->buffer && stream_get_buffer(s) < 0) return fail(s);
  if (rest > 0) {
    memcpy(s->buffer, p + room + direct, static_cast<size_t>(rest));
    s->position = s->buffer + rest;
    s->write_room = s->buffer_size - rest;
    s->flags |= AL_S_PENDING;
  }
  return count;
}

int sputs(const char* text, AlStream* s) {
  size_t len = strlen(text);
  if (len > INT_MAX) {
    errno = EINVAL;
    return -1;
  }
  return swrite_blok(text, static_cast<int>(len), s);
}

int stream_vprintf(AlStream* s, const char* format, va_list args) {
  char text[1024];
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(text, sizeof text, format, args);
  int r;
  if (n < 0) {
    r = -1;
  } else if (static_cast<size_t>(n) < sizeof text) {
    r = swrite_blok(text, n, s);
  } else {
    // Longer texts are written in full.
    char* big = static_cast<char*>(al_malloc(static_cast<size_t>(n) + 1));
    if (!big) {
      errno = ENOMEM;
      r = -1;
    } else {
      vsnprintf(big, static_cast<size_t>(n) + 1, format, again);
      r = swrite_blok(big, n, s);
      al_free(big);
    }
  }
  va_end(again);
  return r < 0 ? -1 : n;
}

int stream_printf(AlStream* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = stream_vprintf(s, format, args);
  va_end(args);
  return r;
}

char* sgets(char* buffer, int size, AlStream* s) { return stream_read_line(buffer, size, s, true); }

char* sbgets(char* buffer, int size, AlStream* s) { return stream_read_line(buffer, size, s, false); }

int sskip(AlStream* s, int32_t count) {
  if (!(s->flags & AL_S_READ)) return fail_direction(s);
  if (count <= 0) {
    if (count == 0) return 0;
    errno = EINVAL;
    return -1;
  }
  if (s->buffer_size == 0) {
    int32_t r = s->seek_op ? s->seek_op(s->handle, count, SEEK_CUR) : -1;
    if (r < 0) return fail(s);
    s->device_position = r;
    s->device_position_stale = false;
    return 0;
  }
  if ((s->flags & AL_S_PENDING) && sflush(s) < 0) return -1;
  s->write_room = 0;
  int32_t n = s->read_count < count ? s->read_count : count;
  s->position += n;
  s->read_count -= n;
  count -= n;
  if (count == 0) return 0;
  sync_device_position(s);
  int32_t whole = count - count % s->buffer_size;
  if (whole > 0 && s->seek_op && !(s->flags & AL_S_IPC)) {
    // Whole buffers are passed over by seeking from the end of the data read.
    int32_t r = s->seek_op(s->handle, whole, SEEK_CUR);
    if (r < 0) return fail(s);
    s->flags &= ~AL_S_READAHEAD;
    s->position = s->buffer;
    s->device_position = r;
    count -= whole;
  }
  // The rest (everything on streams that cannot seek) is read and stepped over.
  while (count > 0) {
    if (_sfilbuf(s) < 0) return -1;
    --count;
    n = s->read_count < count ? s->read_count : count;
    s->position += n;
    s->read_count -= n;
    count -= n;
  }
  return 0;
}

int32_t sseek(AlStream* s, int32_t offset, int whence) {
  if (s->flags & AL_S_IPC) {
    errno = ESPIPE;
    return -1;
  }
  if (!s->seek_op || whence < SEEK_SET || whence > SEEK_END) {
    errno = !s->seek_op ? ESPIPE : EINVAL;
    return fail(s);
  }
  if (s->buffer_size == 0) {
    int32_t r = s->seek_op(s->handle, offset, whence);
    if (r < 0) return fail(s);
    s->flags &= ~(AL_S_EOF | AL_S_ERROR);
    s->read_count = 0;
    s->write_room = 0;
    s->device_position = r;
    s->device_position_stale = false;
    return r;
  }
  if ((s->flags & AL_S_PENDING) && sflush(s) < 0) return -1;
  int64_t target = offset;
  int op_whence = whence;
  if (s->flags & AL_S_READAHEAD) {
    int64_t logical = logical_position(s);
    int64_t before = s->position - s->buffer;  // data of the buffer before the position
    bool known = true;
    if (whence == SEEK_CUR) {
      target = logical + offset;
    } else if (whence == SEEK_END) {
      // The end is known when the last read did not fill the buffer.
      known = offset == 0 && before + s->read_count < s->buffer_size;
      target = s->device_position;
    }
    if (known && target >= logical - before && target <= logical + s->read_count) {
      int32_t delta = static_cast<int32_t>(target - logical);
      s->position += delta;
      s->read_count -= delta;
      s->flags &= ~AL_S_EOF;
      return static_cast<int32_t>(target);
    }
    if (known) {
      op_whence = SEEK_SET;
    } else {
      target = offset;
    }
  } else if (whence == SEEK_CUR) {
    int32_t at = stream_stell(s, 0);
    if (at < 0) return fail(s);
    target = static_cast<int64_t>(at) + offset;
    op_whence = SEEK_SET;
  }
  if (target < INT32_MIN || target > INT32_MAX) {
    errno = EOVERFLOW;
    return fail(s);
  }
  int32_t r = s->seek_op(s->handle, static_cast<int32_t>(target), op_whence);
  if (r < 0) return fail(s);
  s->flags &= ~(AL_S_READAHEAD | AL_S_EOF | AL_S_ERROR | AL_S_PENDING);
  s->read_count = 0;
  s->write_room = 0;
  s->position = s->buffer;
  s->device_position = r;
  s->device_position_stale = false;
  return r;
}

int32_t stream_stell(AlStream* s, int raw) {
  if (s->flags & AL_S_IPC) {
    errno = ESPIPE;
    return -1;
  }
  if (!s->seek_op) {
    errno = ESPIPE;
    return -1;
  }
  if (s->buffer_size == 0) return s->seek_op(s->handle, 0, SEEK_CUR);
  if ((!raw && (s->flags & AL_S_READAHEAD)) || (s->flags & (AL_S_READ | AL_S_WRITE)) == AL_S_READ)
    return logical_position(s);
  int32_t r = s->seek_op(s->handle, 0, SEEK_CUR);
  if (r < 0) return -1;
  if (!raw && (s->flags & AL_S_PENDING)) {
    int64_t at = int64_t{r} + (s->position - s->buffer);
    if (at > INT32_MAX) {
      errno = EOVERFLOW;
      return -1;
    }
    r = static_cast<int32_t>(at);
  }
  return r;
}

int sclose(AlStream* s) {
  AlStream** link = &open_streams;
  while (*link && *link != s) link = &(*link)->next_open;
  if (!s || !*link) {
    errno = EBADF;
    return -1;
  }
  *link = s->next_open;
  int result = 0;
  if ((s->flags & AL_S_PENDING) && (s->flags & AL_S_WRITE) && sflush(s) < 0) result = -1;
  stream_free_buffer(s);
  if (s->close_op) {
    bool has_handle = s->close_op == local_close ? s->handle != -1 : s->handle != 0;
    if (has_handle && s->close_op(s->handle) < 0) result = -1;
  }
  mal_free_entry(stream_table, s);
  return result;
}

int sfileno(AlStream* s) {
  // Interprocess streams name their connection, whose descriptor belongs
  // to the interprocess layer.
  if (s->flags & (AL_S_REMOTE | AL_S_MEMORY | AL_S_IPC)) return -1;
  return static_cast<int>(s->handle);
}

int stream_isBinModeCompatible(AlStream* s) {
  if (s->flags & AL_S_MEMORY) return 1;
  if (s->flags & AL_S_REMOTE) return rfile_bin_mode_compatible(s);
  if (s->flags & (AL_S_IPC | AL_S_TEXT | AL_S_REMOTE)) return 0;
  return 1;
}
