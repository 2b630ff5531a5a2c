// The stream table and the sequential-stream built-ins. Handles are plain
// numbers: any process may use any handle in use, and a process's entries
// are closed when it ends. Failures set the process's error variable e to
// the system's error number (9 for a handle of no accepted entry).
#include "logic/mir/mir/builtins/bi_stream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/stream/al_rfile.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/hal/hal.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/builtins/bi_stream_int.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

using namespace symflags;

SioEntry table[SIO_TABLE_SIZE];
int (*socket_closer)(SioEntry*) = nullptr;

// Accepted type masks.
enum : int {
  M_FILE_ARRAY = 33,
  M_FILE_PIPE_ARRAY = 37,
  M_STREAMS = 53,  // files, pipes, sockets, arrays
  M_FILE_PIPE_SOCKET = 21,
  M_FILE_PIPE = 5,
  M_FILE = 1,
  M_ARRAY = 32,
};

constexpr int kPathSize = 512;
constexpr int kModeSize = 128;

void set_e(int value) { qput_lval(0, value); }

// The handle argument k as an entry of an accepted type, else null and e 9.
SioEntry* entry_arg(int k, int mask) {
  SioEntry* e = get_sio(vm_arg(k));
  if (e == nullptr || (e->type & mask) == 0) {
    set_e(EBADF);
    return nullptr;
  }
  return e;
}

AlStream* stream_arg(int k, int side, int mask) {
  int error = 0;
  AlStream* s = sioStreamPointerFromSymbol(vm_arg(k), side, mask, &error);
  if (s == nullptr) set_e(error);
  return s;
}

// The storage of a string (or other) variable argument and its size.
bool buffer_arg(int k, char** data, int32_t* size) {
  Symbol* sym = vm_arg(k);
  if (sym_zero_pointer(sym) || get_adrs_and_size(sym, data, size) < 0 || *data == nullptr) {
    zero_error_handler(sym, "seq");
    return false;
  }
  return true;
}

int ret_long(int32_t v) {
  ret_lval(v);
  return RET_LONG;
}

int ret_text(const char* text, int32_t n) { return bi_text_result(text, n, "seq"); }

// ---- Opening ------------------------------------------------------------------

// Opens a stream into a new entry: the handle, -11 when the table is
// full, -errno when the open fails.
int32_t open_stream(int type) {
  char path[kPathSize], mode[kModeSize];
  bi_text_arg(vm_arg(0), path, sizeof path);
  bi_text_arg(vm_arg(1), mode, sizeof mode);
  errno = 0;
  int handle = sio_tbl_find_free();
  if (handle < 0) return handle;
  AlStream* s = kelo_sopen(path, mode);
  if (s == nullptr) {
    if (errno == 0) errno = EINVAL;
    if (bi_remote_name(path)) bi_remote_failed("seq.open", path);
    int err = errno;
    sio_tbl_give_up_free(handle);
    set_e(err);
    return -err;
  }
  sio_tbl_fill_free(handle, s, nullptr, type, -1);
  return handle;
}

int seq_open(int argc) {
  int32_t handle = open_stream(SIO_FILE);
  if (argc > 2 && handle > 0) put_sval(vm_arg(2), get_last_exploded_fname_ptr(), -1);
  return ret_long(handle);
}

int pipe_open(int) { return ret_long(-1); }

int ims_openfba(int) {
  char* data = nullptr;
  int32_t storage = 0;
  if (!buffer_arg(0, &data, &storage)) return ret_long(-1);
  int32_t size = get_lval(vm_arg(1));
  char mode[kModeSize];
  bi_text_arg(vm_arg(2), mode, sizeof mode);
  if (size > storage) size = storage;
  int handle = sio_tbl_find_free();
  if (handle < 0) return ret_long(handle);
  AlStream* s = size >= 0 ? sopenFixedByteArray(data, size, mode) : nullptr;
  if (s == nullptr) {
    sio_tbl_give_up_free(handle);
    return ret_long(-1);
  }
  sio_tbl_fill_free(handle, s, nullptr, SIO_ARRAY, -1);
  return ret_long(handle);
}

int ims_openvba(int argc) {
  char mode[kModeSize];
  bi_text_arg(vm_arg(0), mode, sizeof mode);
  int32_t initial = argc > 1 ? get_lval(vm_arg(1)) : 0;
  int32_t step = argc > 2 ? get_lval(vm_arg(2)) : 0;
  int handle = sio_tbl_find_free();
  if (handle < 0) return ret_long(handle);
  AlStream* s = initial >= 0 && step >= 0 ? sopenVariableByteArray(mode, initial, step) : nullptr;
  if (s == nullptr) {
    sio_tbl_give_up_free(handle);
    return ret_long(-1);
  }
  sio_tbl_fill_free(handle, s, nullptr, SIO_ARRAY, -1);
  return ret_long(handle);
}

int ims_setvbaproperties(int) {
  AlStream* s = stream_arg(0, 0, M_ARRAY);
  return ret_long(s != nullptr ? setVariableByteArrayProperties(s, get_lval(vm_arg(1))) : -1);
}

// The buffer variable (based, not numeric) is pointed at the array's bytes,
// its length the array's data size (also into the optional third argument).
int ims_getproperties(int argc) {
  AlStream* s = stream_arg(0, 0, M_ARRAY);
  Symbol* buffer = vm_arg(1);
  if (s == nullptr) return ret_long(-1);
  if (!(buffer->flags & (POINTER | BASED)) || (buffer->flags & (LONG | DOUBLE))) {
    mul_kvs_error("Variable Byte Array Get Properties type violation of buffer argument");
    return ret_long(-1);
  }
  void* data = nullptr;
  int32_t length = 0;
  if (sio_lend_array(s, &data, &length) != 0) return ret_long(-1);
  // The variable is pointed at the array's memory, so that the program sees
  // its bytes without a copy; that memory stays valid for the process even
  // when the array later grows or closes.
  // The memory is the stream's, not alloc.mem's: free.mem and alloc.mem
  // through the variable must not free or reallocate it. A parameter by
  // reference and its actual see the new place at once.
  buffer->v.p = static_cast<char*>(data);
  sym_reshaped(buffer);
  buffer->length = length;
  buffer->end = static_cast<char*>(data) + length;
  buffer->flags &= ~TABLE;
  exec_shared_data_changed(buffer);
  if (argc > 2) put_lval(vm_arg(2), length);
  return ret_long(0);
}

int dir_open_common(int depth, bool tree) {
  char path[kPathSize];
  bi_text_arg(vm_arg(0), path, sizeof path);
  errno = 0;
  int handle = sio_tbl_find_free();
  if (handle < 0) return ret_long(handle);
  // A listing on another machine comes from its remote file server.
  const bool remote = bi_remote_name(path);
  StreamDir* listing = nullptr;
  int slot = -1;
  if (remote)
    listing = tree ? stream_opentree(path, depth) : stream_opendir(path);
  else
    slot = tree ? HAL_opentree(path, nullptr, depth) : HAL_opendir(path);
  if (slot < 0 && listing == nullptr) {
    if (errno == 0) errno = ENOENT;
    if (remote) bi_remote_failed(tree ? "dir.open.tree" : "dir.open", path);
    int err = errno;
    sio_tbl_give_up_free(handle);
    set_e(err);
    return ret_long(-err);
  }
  SioEntry* e = sio_tbl_fill_free(handle, nullptr, nullptr, SIO_DIR, -1);
  e->dir = slot;
  e->listing = listing;
  return ret_long(handle);
}
int dir_open(int) { return dir_open_common(0, false); }
int dir_open_tree(int argc) { return dir_open_common(argc > 1 ? get_lval(vm_arg(1)) : 1, true); }

int dir_entry(int argc) {
  SioEntry* e = entry_arg(0, SIO_DIR);
  int32_t mask = get_lval(vm_arg(1));
  Symbol* kind = argc > 2 ? vm_arg(2) : nullptr;
  Symbol* first = argc > 3 ? vm_arg(3) : nullptr;
  Symbol* second = argc > 4 ? vm_arg(4) : nullptr;
  if (e == nullptr) return ret_text("", 0);
  if (e->listing != nullptr) {
    int k = 0;
    int32_t v1 = 0, v2 = 0;
    const char* name = stream_readdir(e->listing, mask, &k, &v1, &v2);
    if (name == nullptr) return ret_text("", 0);
    if (kind != nullptr) put_lval(kind, static_cast<int16_t>(k));
    if (first != nullptr) put_lval(first, v1);
    if (second != nullptr) put_lval(second, v2);
    return ret_text(name, static_cast<int32_t>(std::strlen(name)));
  }
  const HalDirEntry* d = HAL_readdir(e->dir, mask);
  if (d == nullptr) return ret_text("", 0);
  if (kind != nullptr) put_lval(kind, static_cast<int16_t>(d->kind));
  if (first != nullptr) put_lval(first, d->mode);
  if (second != nullptr) put_lval(second, static_cast<int32_t>(d->size));
  return ret_text(d->name, d->name_length);
}

int dir_rewind(int) {
  SioEntry* e = entry_arg(0, SIO_DIR);
  if (e == nullptr) return ret_long(-1);
  return ret_long((e->listing != nullptr ? stream_rewinddir(e->listing) : HAL_rewinddir(e->dir)) == 0 ? 0 : -1);
}

// ---- Closing and status -----------------------------------------------------------

int any_close(int) {
  SioEntry* e = entry_arg(0, 0xFF);
  if (e == nullptr) return ret_long(-1);
  errno = 0;
  int rc = close_sio(e);
  if (rc < 0 && errno != 0) set_e(errno);
  return ret_long(rc);
}

int any_flush(int) {
  AlStream* s = stream_arg(0, 1, M_STREAMS);
  if (s == nullptr) return ret_long(-1);
  errno = 0;
  int rc = sflush(s);
  if (rc < 0) set_e(errno);
  return ret_long(rc);
}

// sock.flush with its line in the socket trace (bit 0x4000000 of the
// debug level).
int sock_flush(int argc) {
  if (DEBUG_LEVEL & 0x4000000) kvs_mesg("sock.flush( %d )\n", get_lval(vm_arg(0)));
  return any_flush(argc);
}

int any_clearerr(int) {
  SioEntry* e = get_sio(vm_arg(0));
  if (e == nullptr || (e->type & M_FILE_PIPE_ARRAY) == 0) return ret_long(-1);
  for (AlStream* s : {e->stream, e->write})
    if (s != nullptr) s->flags &= static_cast<uint16_t>(~(AL_S_EOF | AL_S_ERROR));
  return ret_long(0);
}

int any_eof(int) {
  AlStream* s = stream_arg(0, 0, M_STREAMS);
  return ret_long(s == nullptr ? -1 : (s->flags & AL_S_EOF));
}

int any_error(int) {
  SioEntry* e = entry_arg(0, M_STREAMS);
  if (e == nullptr) return ret_long(0);
  int bits = e->stream != nullptr ? e->stream->flags : 0;
  if ((e->type & (SIO_PIPE | SIO_SOCKET)) && e->write != nullptr) bits |= e->write->flags;
  return ret_long(bits & AL_S_ERROR);
}

// ---- Blocks, lines and bytes ------------------------------------------------------------

// The byte count of a read or write: min(length, the buffer's storage).
int32_t block_count(int32_t length, int32_t storage) { return length < storage ? length : storage; }

int any_read(int) {
  char* data = nullptr;
  int32_t storage = 0;
  if (!buffer_arg(0, &data, &storage)) return ret_long(-1);
  int32_t n = block_count(get_lval(vm_arg(1)), storage);
  AlStream* s = stream_arg(2, 0, M_FILE_PIPE_ARRAY);
  if (s == nullptr) return ret_long(-1);
  if (n <= 0) return ret_long(0);
  errno = 0;
  int got = sread_blok(data, n, s);
  if (got < 0) set_e(errno);
  return ret_long(got);
}

int any_write(int) {
  char* data = nullptr;
  int32_t storage = 0;
  if (!buffer_arg(0, &data, &storage)) return ret_long(-1);
  int32_t n = block_count(get_lval(vm_arg(1)), storage);
  AlStream* s = stream_arg(2, 1, M_FILE_PIPE_ARRAY);
  if (s == nullptr) return ret_long(-1);
  if (n <= 0) return ret_long(0);
  errno = 0;
  int put = swrite_blok(data, n, s);
  if (put != n) {
    set_e(errno);
    return ret_long(-1);
  }
  return ret_long(put);
}

// One line into a string variable: modes 0 (the rest of a long line is
// dropped), 1 (the rest comes with the next call) and 2 (as 0, but a last
// line without a line feed is refused).
int any_gets(int argc) {
  Symbol* var = vm_arg(0);
  char* data = nullptr;
  int32_t storage = 0;
  if (!buffer_arg(0, &data, &storage)) return ret_long(-1);
  const int32_t room = block_count(get_lval(vm_arg(1)), storage);
  AlStream* s = stream_arg(2, 0, M_FILE_PIPE_ARRAY);
  const int mode = argc > 3 ? get_lval(vm_arg(3)) : 0;
  Symbol* truncated_out = argc > 4 ? vm_arg(4) : nullptr;
  if (s == nullptr) return ret_long(-1);
  if (room > 0) handle_front_before_copy(var);
  int32_t used = 0;
  bool truncated = false, line_end = false, any = false;
  if (!(s->flags & AL_S_EOF)) {
    for (;;) {
      if (mode == 1 && used == room && room > 0) {
        // The room is used up: a line end right here is consumed, anything
        // else is left for the next call.
        int c = sgetc(s);
        if (c == '\r') c = sgetc(s);
        if (c == '\n') {
          line_end = true;
        } else if (c >= 0) {
          sungetc(c, s);
          truncated = true;
        }
        break;
      }
      int c = sgetc(s);
      if (c < 0) break;
      any = true;
      if (c == '\r') continue;
      if (c == '\n') {
        line_end = true;
        break;
      }
      if (used < room)
        data[used++] = static_cast<char>(c);
      else
        truncated = true;
    }
  }
  int32_t result = -1;
  if (line_end || (any && mode != 2) || (mode == 1 && truncated)) {
    result = 0;
    // A string without padding still ends where the line ends.
    if (used < storage) data[used] = '\0';
    handle_end_after_copy(var, used);
  } else if (any && mode == 2) {
    truncated = true;
  }
  if (truncated_out != nullptr) put_lval(truncated_out, truncated ? 1 : 0);
  return ret_long(result);
}

// The text of argument k up to its NUL or declared length.
std::string text_of(int k) {
  char* p = nullptr;
  int32_t n = 0;
  if (get_sval(vm_arg(k), &p, &n, 0) < 0 || p == nullptr) return {};
  return std::string(p, strnlen(p, static_cast<size_t>(n)));
}

int put_line(const std::string& text, AlStream* s) {
  swrite_blok(text.data(), static_cast<int>(text.size()), s);
  sputc('\n', s);
  return ret_long(s->flags & AL_S_ERROR);
}

int any_puts(int) {
  std::string text = text_of(0);
  AlStream* s = stream_arg(1, 1, M_FILE_PIPE_ARRAY);
  if (s == nullptr) return ret_long(-1);
  return put_line(text, s);
}

int any_spool_line(int) {
  Symbol* var = vm_arg(0);
  std::string text = text_of(0);
  AlStream* s = stream_arg(1, 1, M_FILE_PIPE_ARRAY);
  if (s == nullptr) return ret_long(-1);
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  int rc = put_line(text.substr(0, n), s);
  char* data = nullptr;
  int32_t storage = 0;
  if ((var->flags & STRING) && !sym_zero_pointer(var) && get_adrs_and_size(var, &data, &storage) == 0 && data)
    std::memset(data, 0, text.size() < static_cast<size_t>(storage) ? text.size() : static_cast<size_t>(storage));
  return rc;
}

int any_getc(int) {
  AlStream* s = stream_arg(0, 0, M_FILE_PIPE_ARRAY);
  if (s == nullptr) return ret_text("", 0);
  int c = sgetc(s);
  if (c < 0) return ret_text("", 0);
  char b = static_cast<char>(c);
  return ret_text(&b, 1);
}

int any_putc(int) {
  std::string text = text_of(0);
  AlStream* s = stream_arg(1, 1, M_FILE_PIPE_ARRAY);
  if (s == nullptr || text.empty()) return ret_text("", 0);
  errno = 0;
  if (sputc(static_cast<unsigned char>(text[0]), s) < 0) {
    set_e(errno);
    return ret_text("", 0);
  }
  return ret_text(text.data(), 1);
}

int seq_ungetc(int) {
  std::string text = text_of(0);
  AlStream* s = stream_arg(1, 0, M_FILE_PIPE);
  if (s == nullptr || text.size() != 1 || sungetc(static_cast<unsigned char>(text[0]), s) < 0)
    return ret_text("", 0);
  return ret_text(text.data(), 1);
}

// The big-endian integers: read from the handle (argument 0), or written
// (value argument 0, handle argument 1).
int read_field(int32_t (*read)(AlStream*)) {
  AlStream* s = stream_arg(0, 0, M_FILE_PIPE_ARRAY);
  return ret_long(s != nullptr ? read(s) : -1);
}
int write_field(void (*write)(AlStream*, int32_t)) {
  int32_t v = get_lval(vm_arg(0));
  AlStream* s = stream_arg(1, 1, M_FILE_PIPE_ARRAY);
  if (s == nullptr) return ret_long(-1);
  write(s, v);
  return ret_long(0);
}
int any_r_long(int) { return read_field(r_long); }
int any_w_long(int) { return write_field(w_long); }
int any_r_short(int) { return read_field([](AlStream* s) { return static_cast<int32_t>(r_short(s)); }); }
int any_w_short(int) { return write_field([](AlStream* s, int32_t v) { w_short(s, v); }); }

// ---- Positions ------------------------------------------------------------------------

int any_rewind(int) {
  AlStream* s = stream_arg(0, 0, M_FILE_ARRAY);
  if (s == nullptr) return ret_long(-1);
  return ret_long(sseek(s, 0, 0) < 0 ? -1 : 0);
}
int any_tell(int) {
  AlStream* s = stream_arg(0, 0, M_FILE_ARRAY);
  return ret_long(s != nullptr ? stream_stell(s, 0) : -1);
}
int any_skip(int) {
  int32_t count = get_lval(vm_arg(0));
  AlStream* s = stream_arg(1, 0, M_FILE_ARRAY);
  return ret_long(s != nullptr ? sseek(s, count, 1) : -1);
}
int any_seek(int) {
  int32_t offset = get_lval(vm_arg(0));
  int32_t whence = get_lval(vm_arg(1));
  AlStream* s = stream_arg(2, 0, M_FILE_ARRAY);
  if (s == nullptr) return ret_long(-1);
  if (whence < 0 || whence > 2) {
    set_e(EINVAL);
    return ret_long(-1);
  }
  return ret_long(sseek(s, offset, whence));
}

int seq_unlink(int) {
  char path[kPathSize];
  bi_text_arg(vm_arg(0), path, sizeof path);
  // A name on another machine is removed by its remote file server.
  const bool remote = bi_remote_name(path);
  errno = 0;
  if ((remote ? stream_unlink(path) : HAL_rm(path)) != 0) {
    if (errno == 0) errno = ENOENT;
    if (remote) bi_remote_failed("seq.unlink", path);
    const int err = errno;
    set_e(err);
    return ret_long(-err);
  }
  return ret_long(0);
}

// ---- Locks ----------------------------------------------------------------------------

// The three longs (type, offset, length) go unchanged to the stream layer,
// which locks a local file's descriptor and asks a remote file's server.
// Lock types: 1 read lock of a range, 2 write lock of a range, 3 read lock
// of the whole file, 4 write lock of the whole file. A failure with an
// error number answers it negated (a local file cannot be asked whether a
// range is locked: -22).
using StreamLockCall = int (*)(AlStream*, int, int32_t, int32_t);
int lock_common(StreamLockCall call) {
  const int32_t type = get_lval(vm_arg(0));
  const int32_t offset = get_lval(vm_arg(1));
  const int32_t length = get_lval(vm_arg(2));
  AlStream* s = stream_arg(3, 0, M_FILE);
  if (s == nullptr) return ret_long(-1);
  sflush(s);
  errno = 0;
  const int result = call(s, type, offset, length);
  if (result == -1 && errno != 0) {
    const int err = errno;
    set_e(err);
    return ret_long(-err);
  }
  return ret_long(result);
}
int seq_lock(int) { return lock_common(stream_lock); }
int seq_unlock(int) { return lock_common(stream_unlock); }
int seq_islocked(int) { return lock_common(stream_islocked); }

int fstat_info(int argc) {
  SioEntry* e = get_sio(vm_arg(0));
  AlStream* s = e != nullptr && (e->type & M_FILE_PIPE_SOCKET) ? e->stream : nullptr;
  if (s == nullptr) {
    set_e(EBADF);
    return ret_long(ENOENT);  // the historical result of a bad handle here
  }
  struct stat st {};
  int fd = (s->flags & (AL_S_MEMORY | AL_S_IPC)) ? -1 : sfileno(s);
  if (fd < 0 || fstat(fd, &st) != 0) {
    int err = fd < 0 ? EBADF : errno;
    set_e(err);
    return ret_long(err);
  }
  bi_store_stat(st, 1, argc);
  return ret_long(0);
}

}  // namespace

// ---- Shared with the file-system built-ins -----------------------------------------------

void bi_text_arg(Symbol* sym, char* buf, int32_t size) {
  if (_get_sval(sym, buf, size, SVAL_STRIP | SVAL_NOWARN) < 0) buf[0] = '\0';
}

bool bi_remote_name(const char* name) { return std::strchr(name, '!') != nullptr; }

void bi_remote_failed(const char* builtin, const char* name) {
  const int err = errno;
  log_mesg(__FILE__, __LINE__, "file", 0, "%s: remote file '%s' failed: %s (errno %d)", builtin, name,
           std::strerror(err), err);
  errno = err;
}

void bi_store_stat(const struct stat& st, int first, int argc) {
  const int32_t values[] = {
      static_cast<int32_t>(st.st_size),
      static_cast<int32_t>(st.st_mode & 0xFFFF),
      static_cast<int32_t>(st.st_ino & 0xFFFF),
      static_cast<int32_t>(st.st_dev & 0xFFFF),
      static_cast<int32_t>(st.st_uid & 0xFFFF),
      static_cast<int32_t>(st.st_gid & 0xFFFF),
      static_cast<int32_t>(st.st_nlink),
      static_cast<int32_t>(st.st_ctime),
      static_cast<int32_t>(st.st_mtime),
      static_cast<int32_t>(st.st_atime),
  };
  for (int i = 0; i < 10 && first + i < argc; ++i) put_lval(vm_arg(first + i), values[i]);
}

// ---- The table ------------------------------------------------------------------------

SioEntry* get_sio(Symbol* handle) { return get_sio_entry(get_lval(handle)); }

SioEntry* get_sio_entry(int32_t h) {
  if (h < 1 || h > SIO_TABLE_SIZE) return nullptr;
  SioEntry* e = &table[h - 1];
  return e->owner != nullptr ? e : nullptr;
}

int sio_get_fd(const SioEntry* entry) { return static_cast<int>(entry - table) + 1; }

AlStream* sioStreamPointerFromSymbol(Symbol* handle, int side, int mask, int* error) {
  SioEntry* e = get_sio(handle);
  AlStream* s = nullptr;
  if (e != nullptr && (e->type & mask) != 0) s = (side == 1 && e->write != nullptr) ? e->write : e->stream;
  if (s == nullptr && error != nullptr) *error = EBADF;
  return s;
}

int sio_tbl_find_free() {
  for (int i = 0; i < SIO_TABLE_SIZE; ++i) {
    if (table[i].owner == nullptr) {
      table[i] = SioEntry{};
      table[i].dir = -1;
      // An entry is taken when it has an owner; outside a process (native
      // callers) the table itself stands for one.
      table[i].owner = cpu.proc != nullptr ? cpu.proc : reinterpret_cast<proces_header*>(table);
      return i + 1;
    }
  }
  log_mesg(__FILE__, __LINE__, "sio", 0, "Internal file table is full (%d)", SIO_TABLE_SIZE);
  return SIO_TABLE_FULL;
}

SioEntry* sio_tbl_fill_free(int handle, AlStream* stream, AlStream* write, int type, int32_t extra) {
  SioEntry* e = &table[handle - 1];
  e->stream = stream;
  e->write = write;
  e->type = type;
  e->extra = extra;
  return e;
}

void sio_tbl_give_up_free(int handle) {
  if (handle >= 1 && handle <= SIO_TABLE_SIZE) table[handle - 1] = SioEntry{};
}

void sio_set_socket_closer(int (*closer)(SioEntry*)) { socket_closer = closer; }

int close_sio(SioEntry* e) {
  int rc = -1;
  switch (e->type) {
    case SIO_FILE:
    case SIO_ARRAY:
      if (e->stream != nullptr) rc = sclose(e->stream);
      break;
    case SIO_DIR:
      if (e->listing != nullptr)
        rc = stream_closedir(e->listing) == 0 ? 0 : -1;
      else if (e->dir >= 0)
        rc = HAL_closedir(e->dir) == 0 ? 0 : -1;
      break;
    case SIO_PIPE:
    case SIO_SOCKET:
    case SIO_LISTEN: {
      if (e->type != SIO_PIPE && socket_closer != nullptr) rc = socket_closer(e);
      int a = e->stream != nullptr ? sclose(e->stream) : 0;
      int b = e->write != nullptr && e->write != e->stream ? sclose(e->write) : 0;
      if (e->type == SIO_PIPE || socket_closer == nullptr) rc = (e->stream || e->write) ? (a < 0 || b < 0 ? -1 : 0) : rc;
      break;
    }
    default:
      break;
  }
  *e = SioEntry{};
  return rc;
}

void close_sio_tbl(proces_header* proc) {
  if (proc == nullptr) return;
  for (SioEntry& e : table)
    if (e.owner == proc) close_sio(&e);
  sio_release_kept(proc);
}

const ExecBuiltin stream_builtins_rows[] = {
    {"seq.open", seq_open},
    {"pipe.open", pipe_open},
    {"ims.openfba", ims_openfba},
    {"ims.openvba", ims_openvba},
    {"ims.getproperties", ims_getproperties},
    {"ims.setvbaproperties", ims_setvbaproperties},
    {"dir.open", dir_open},
    {"dir.open.tree", dir_open_tree},
    {"dir.entry", dir_entry},
    {"dir.rewind", dir_rewind},
    {"seq.close", any_close},
    {"pipe.close", any_close},
    {"ims.close", any_close},
    {"dir.close", any_close},
    {"seq.flush", any_flush},
    {"pipe.flush", any_flush},
    {"sock.flush", sock_flush},
    {"ims.flush", any_flush},
    {"seq.clearerr", any_clearerr},
    {"pipe.clearerr", any_clearerr},
    {"sock.clearerr", any_clearerr},
    {"ims.clearerr", any_clearerr},
    {"seq.eof", any_eof},
    {"pipe.eof", any_eof},
    {"sock.eof", any_eof},
    {"ims.eof", any_eof},
    {"seq.error", any_error},
    {"pipe.error", any_error},
    {"sock.error", any_error},
    {"ims.error", any_error},
    {"seq.read", any_read},
    {"pipe.read", any_read},
    {"ims.read", any_read},
    {"seq.write", any_write},
    {"pipe.write", any_write},
    {"ims.write", any_write},
    {"seq.gets", any_gets},
    {"pipe.gets", any_gets},
    {"ims.gets", any_gets},
    {"seq.puts", any_puts},
    {"pipe.puts", any_puts},
    {"ims.puts", any_puts},
    {"seq.spool.line", any_spool_line},
    {"ims.spool.line", any_spool_line},
    {"seq.getc$", any_getc},
    {"ims.getc$", any_getc},
    {"seq.putc$", any_putc},
    {"ims.putc$", any_putc},
    {"seq.ungetc$", seq_ungetc},
    {"seq.r.long", any_r_long},
    {"ims.r.long", any_r_long},
    {"seq.w.long", any_w_long},
    {"ims.w.long", any_w_long},
    {"seq.r.short", any_r_short},
    {"ims.r.short", any_r_short},
    {"seq.w.short", any_w_short},
    {"ims.w.short", any_w_short},
    {"seq.rewind", any_rewind},
    {"ims.rewind", any_rewind},
    {"seq.tell", any_tell},
    {"ims.tell", any_tell},
    {"seq.skip", any_skip},
    {"ims.skip", any_skip},
    {"seq.seek", any_seek},
    {"ims.seek", any_seek},
    {"seq.unlink", seq_unlink},
    {"seq.lock", seq_lock},
    {"seq.unlock", seq_unlock},
    {"seq.islocked", seq_islocked},
    {"fstat.info", fstat_info},
};
const ExecBuiltinTable stream_builtins = stream_builtins_rows;
