// Growing byte buffer: small buffers grow fast, large ones by about 1.3.
#include "general/lib/al_1/mem/al_dynbuf.h"

#include <cmath>
#include <cstring>

#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {
// Collects bytes one at a time in a block that is swapped for a larger one when full, and reads
// stream lines on top of that. The header and the bytes are separate allocations, both owned by
// the DynBuf and released by dynbuf_destroy. Text gets a NUL only from dynbuf_sgets, which counts
// it in length.
constexpr int kBlock = MAL_DEFAULT_POOL | MAL_TRACKED | MAL_ZERO;
}

// For n = 10 the exponent is 1 / 0.2 + 1 = 6, giving 48; for n = 90 it is 2, giving 152.
int32_t dynbuf_next_capacity(int32_t n) {
  // n * 1.3 ^ (1 / ((n + 10) * 0.01) + 1), truncated.
  double grown = n * std::pow(1.3, 1.0 / ((n + 10.0) * 0.01) + 1.0);
  if (!(grown < static_cast<double>(INT32_MAX))) return -1;
  auto next = static_cast<int32_t>(grown);
  return next > n ? next : -1;
}

DynBuf* dynbuf_create(int32_t capacity) {
  if (capacity < 1) return nullptr;
  auto* b = static_cast<DynBuf*>(mal_allocater(sizeof(DynBuf), kBlock, 0, nullptr));
  if (!b) return nullptr;
  b->bytes = static_cast<unsigned char*>(mal_allocater(capacity, kBlock, 0, nullptr));
  if (!b->bytes) {
    mal_free(b);
    return nullptr;
  }
  b->capacity = capacity;
  return b;
}

int dynbuf_add(DynBuf* b, int byte) {
  if (!b) return -1;
  if (b->length >= b->capacity) {
    int32_t next = dynbuf_next_capacity(b->capacity);
    if (next < 0) return -1;
    auto* bytes = static_cast<unsigned char*>(mal_allocater(next, kBlock, 0, nullptr));
    if (!bytes) return -1;
    // The old block is freed only once the new one is filled, so a failed allocation leaves the
    // contents intact. Pointers taken earlier from dynbuf_get_buf end here.
    std::memcpy(bytes, b->bytes, b->length);
    mal_free(b->bytes);
    b->bytes = bytes;
    b->capacity = next;
  }
  b->bytes[b->length++] = static_cast<unsigned char>(byte);
  return 0;
}

void dynbuf_reset(DynBuf* b) {
  if (b) b->length = 0;
}

int32_t dynbuf_get_size(const DynBuf* b) { return b ? b->length : 0; }
unsigned char* dynbuf_get_buf(const DynBuf* b) { return b ? b->bytes : nullptr; }

void dynbuf_destroy(DynBuf* b) {
  if (!b) return;
  mal_free(b->bytes);
  mal_free(b);
}

int dynbuf_sgets(DynBuf* b, AlStream* s) {
  if (!b || !s || (s->flags & (AL_S_EOF | AL_S_ERROR))) return -1;
  int c = sgetc(s);
  for (;;) {
    if (c < 0 || c == '\n') break;
    if (c == '\r') {
      int d = sgetc(s);
      if (d == '\n') break;
      // A CR not followed by a newline belongs to the line: "a\r\r\n" yields "a\r".
      if (dynbuf_add(b, '\r') < 0) return -1;
      // The byte after a lone CR is taken as the next byte of the line here
      // rather than pushed back: not every stream can take a byte back.
      c = d;
      continue;
    }
    if (dynbuf_add(b, c) < 0) return -1;
    c = sgetc(s);
  }
  if (dynbuf_add(b, '\0') < 0) return -1;
  if (s->flags & AL_S_ERROR) return -1;
  // Length 1 is the NUL alone, which relies on the buffer having been empty on entry. A last line
  // without a newline still returns 0.
  if ((s->flags & AL_S_EOF) && b->length == 1) return -1;
  return 0;
}
