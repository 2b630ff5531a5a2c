// Helpers of the stream tests: in-memory operations for screate_remote that
// record their calls and inject short reads, short writes and failures, and
// the shared test support's folders and files at hand.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/stream/al_stream.h"
#include "test/support/kse_test.h"

namespace stream_test {

using ksetest::read_file;
using ksetest::shell_quote;
using ksetest::TempDir;
using ksetest::write_file;

// Bytes to read, handed out at most max_read at a time.
struct Source {
  std::string data;
  size_t pos = 0;
  int max_read = 1 << 30;
  std::vector<int> asked;  // count of every read call
};

inline int source_read(intptr_t handle, void* destination, int count) {
  auto* src = reinterpret_cast<Source*>(handle);
  src->asked.push_back(count);
  if (src->pos >= src->data.size()) return 0;
  size_t n =
      std::min<size_t>({static_cast<size_t>(count), static_cast<size_t>(src->max_read), src->data.size() - src->pos});
  memcpy(destination, src->data.data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

inline int32_t source_seek(intptr_t handle, int32_t offset, int whence) {
  auto* src = reinterpret_cast<Source*>(handle);
  int64_t base = whence == SEEK_SET   ? 0
                 : whence == SEEK_CUR ? static_cast<int64_t>(src->pos)
                                      : static_cast<int64_t>(src->data.size());
  int64_t target = base + offset;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  src->pos = static_cast<size_t>(target);
  return static_cast<int32_t>(target);
}

// A write operation into a string or a descriptor that takes at most
// max_write bytes a call, and fails (-1, or 0 with no_progress) once
// fail_after bytes went through.
struct Sink {
  std::string data;
  int fd = -1;  // when >= 0 the bytes go to this descriptor
  int max_write = 1 << 30;
  int64_t fail_after = -1;  // -1: never
  bool no_progress = false;
  std::vector<int> sizes;  // bytes taken by every successful call
  int closed = 0;

  int64_t total() const { return total_; }
  int64_t total_ = 0;
};

inline int sink_write(intptr_t handle, const void* source, int count) {
  auto* sink = reinterpret_cast<Sink*>(handle);
  int64_t n = std::min<int64_t>(count, sink->max_write);
  if (sink->fail_after >= 0) {
    int64_t left = sink->fail_after - sink->total_;
    if (left <= 0) {
      if (sink->no_progress) return 0;
      errno = ENOSPC;
      return -1;
    }
    n = std::min(n, left);
  }
  if (sink->fd >= 0) {
    ssize_t w = ::write(sink->fd, source, static_cast<size_t>(n));
    if (w < 0) return -1;
    n = w;
  } else {
    sink->data.append(static_cast<const char*>(source), static_cast<size_t>(n));
  }
  sink->total_ += n;
  sink->sizes.push_back(static_cast<int>(n));
  return static_cast<int>(n);
}

inline int sink_close(intptr_t handle) {
  auto* sink = reinterpret_cast<Sink*>(handle);
  ++sink->closed;
  if (sink->fd >= 0) {
    int r = ::close(sink->fd);
    sink->fd = -1;
    return r;
  }
  return 0;
}

inline AlStream* open_source(Source* src, int buffer_size, const char* mode = "r") {
  return screate_remote(reinterpret_cast<intptr_t>(src), mode, 0, buffer_size, source_read, nullptr, source_seek,
                        nullptr, nullptr);
}

inline AlStream* open_sink(Sink* sink, int buffer_size) {
  return screate_remote(reinterpret_cast<intptr_t>(sink), "w", 0, buffer_size, nullptr, sink_write, nullptr, sink_close,
                        nullptr);
}

// Deterministic bytes for fixtures.
inline std::string pattern_bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace stream_test
