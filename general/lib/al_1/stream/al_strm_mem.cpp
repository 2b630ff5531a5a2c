// Memory streams: unbuffered streams over a ByteArray, either the caller's
// fixed bytes or storage of its own that grows as it is written.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

// Puts a byte array behind the stream interface: the open functions build a ByteArray, and
// open_array gives its address to the stream as the handle that the read, write, seek and close
// callbacks get back. Position, end of data and end of storage point into one block; in a fixed
// array the two ends are equal. A variable array has no block until a write or a seek past zero
// calls grow, which may later move it.
constexpr int32_t kDefaultSize = 4096;

ByteArray* array_of(intptr_t handle) { return reinterpret_cast<ByteArray*>(handle); }

// Null for a stream without the memory flag, so the property functions below never take another
// stream's handle for an array.
ByteArray* array_of(AlStream* s) { return s && (s->flags & AL_S_MEMORY) ? array_of(s->handle) : nullptr; }

// The next multiple of step above n; a whole step more when n is one.
int64_t raise_to_step(int64_t n, int64_t step) { return (n / step + 1) * step; }

// Makes the storage of a variable array hold at least `need` bytes.
int grow(ByteArray* a, int64_t need) {
  if (!(a->flags & BA_VARIABLE)) return -1;
  int64_t have = a->end_storage - a->start;
  int64_t size;
  if (!a->start) {
    size = need <= a->initial_size ? a->initial_size : raise_to_step(need, a->step ? a->step : kDefaultSize);
  } else if (a->step > 0) {
    size = raise_to_step(need, a->step);
  } else {
    // With 4096 bytes held and no step, a need of 5000 gives 8192; a need of 10000 is more than
    // the double and gives 12288, the next multiple of 4096.
    size = have * 2;
    if (size < need) size = raise_to_step(need, kDefaultSize);
  }
  if (size > INT32_MAX) {
    errno = ENOMEM;
    return -1;
  }
  // Offsets are taken first because the block may move; the pointers are rebuilt from them, and on
  // failure the array's fields stay as they were.
  int64_t at = a->position - a->start;
  int64_t used = a->end_data - a->start;
  auto* storage = static_cast<unsigned char*>(al_realloc(a->start, static_cast<size_t>(size)));
  if (!storage) {
    errno = ENOMEM;
    return -1;
  }
  // New bytes are zeroed, so a gap left by a seek past the data and a later write reads as zeros.
  memset(storage + have, 0, static_cast<size_t>(size - have));
  a->start = storage;
  a->position = storage + at;
  a->end_data = storage + used;
  a->end_storage = storage + size;
  return 0;
}

int mem_read(intptr_t handle, void* destination, int count) {
  ByteArray* a = array_of(handle);
  if (!(a->flags & BA_READ)) {
    errno = EBADF;
    return -1;
  }
  // The end of the data is the end of input.
  if (a->position >= a->end_data || count <= 0) return 0;
  int64_t left = a->end_data - a->position;
  int n = left < count ? static_cast<int>(left) : count;
  memcpy(destination, a->position, static_cast<size_t>(n));
  a->position += n;
  return n;
}

int mem_write(intptr_t handle, const void* source, int count) {
  ByteArray* a = array_of(handle);
  if (!(a->flags & BA_WRITE)) {
    errno = EBADF;
    return -1;
  }
  if (count <= 0) return 0;
  if (!a->start) grow(a, count);
  int64_t need = (a->position - a->start) + static_cast<int64_t>(count);
  if (need > a->end_storage - a->start && grow(a, need) < 0) {
    // A fixed array takes what fits between the position and its end.
    int64_t fits = a->end_data - a->position;
    if (fits <= 0) {
      if (!(a->flags & BA_VARIABLE)) errno = ENOSPC;  // a failed growth keeps its ENOMEM
      return -1;
    }
    // In a fixed array of 10 bytes at position 8, a write of 5 stores 2 and returns 2; the next
    // one finds no room and fails with ENOSPC.
    if (fits < count) count = static_cast<int>(fits);
  }
  memcpy(a->position, source, static_cast<size_t>(count));
  a->position += count;
  if (a->position > a->end_data) a->end_data = a->position;
  return count;
}

int32_t mem_seek(intptr_t handle, int32_t offset, int whence) {
  ByteArray* a = array_of(handle);
  if (!a->start && offset == 0) return 0;
  int64_t base;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = a->position - a->start; break;
    case SEEK_END: base = a->end_data - a->start; break;
    default: errno = EINVAL; return -1;
  }
  int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) {
    errno = EINVAL;
    return -1;
  }
  // A writable variable array grows to reach a target past its storage, but the end of its data
  // moves only when something is written. A fixed array cannot grow, so the seek fails.
  if (target > a->end_storage - a->start) {
    if (!(a->flags & BA_WRITE) || grow(a, target) < 0) {
      errno = EINVAL;
      return -1;
    }
  }
  a->position = a->start + target;
  return static_cast<int32_t>(target);
}

int mem_close(intptr_t handle) {
  ByteArray* a = array_of(handle);
  if (a->flags & BA_VARIABLE) al_free(a->start);
  al_free(a);
  return 0;
}

AlStream* open_array(ByteArray* a, const char* mode) {
  AlStream* s = screate_remote(reinterpret_cast<intptr_t>(a), mode, AL_S_MEMORY, 0, mem_read, mem_write, mem_seek,
                               mem_close, nullptr);
  // Only the ByteArray itself is freed: a fixed array's bytes are the caller's, and a variable one
  // has no storage yet.
  if (!s) {
    al_free(a);
    return nullptr;
  }
  if (s->flags & AL_S_READ) a->flags |= BA_READ;
  if (s->flags & AL_S_WRITE) a->flags |= BA_WRITE;
  return s;
}

}  // namespace

AlStream* sopenFixedByteArray(void* data, int32_t length, const char* mode) {
  if (length < 0 || (!data && length > 0)) {
    errno = EINVAL;
    return nullptr;
  }
  auto* a = static_cast<ByteArray*>(al_malloc(sizeof(ByteArray)));
  if (!a) {
    errno = ENOMEM;
    return nullptr;
  }
  *a = ByteArray{};
  a->start = static_cast<unsigned char*>(data);
  a->position = a->start;
  a->end_data = a->end_storage = a->start ? a->start + length : nullptr;
  return open_array(a, mode);
}

AlStream* sopenVariableByteArray(const char* mode, int32_t initial_size, int32_t step) {
  if (initial_size < 0 || step < 0) {
    errno = EINVAL;
    return nullptr;
  }
  auto* a = static_cast<ByteArray*>(al_malloc(sizeof(ByteArray)));
  if (!a) {
    errno = ENOMEM;
    return nullptr;
  }
  *a = ByteArray{};
  a->flags = BA_VARIABLE;
  a->initial_size = initial_size ? initial_size : kDefaultSize;
  a->step = step;
  return open_array(a, mode);
}

int isFixedByteArray(AlStream* s) {
  ByteArray* a = array_of(s);
  return a && !(a->flags & BA_VARIABLE) ? 1 : 0;
}

// The length runs to the end of the data, not of the storage. A variable array without storage
// gives -1, and a pointer taken from one holds only until the next growth or the close.
int getByteArrayProperties(AlStream* s, void** data, int32_t* length) {
  ByteArray* a = array_of(s);
  if (!a || !a->start) return -1;
  if (data) *data = a->start;
  if (length) *length = static_cast<int32_t>(a->end_data - a->start);
  return 0;
}

// The new step counts from the next growth on; 0 makes existing storage grow by doubling.
int setVariableByteArrayProperties(AlStream* s, int32_t step) {
  ByteArray* a = array_of(s);
  if (!a || !(a->flags & BA_VARIABLE) || step < 0) return -1;
  a->step = step;
  return 0;
}
