// Buffered-update streams: one table's data of an EXE_UPDATE request
// poured into a store, kept as a saved block, or skipped.
//
// Per table, in the request stream (big-endian):
//   OFFSET  SIZE  MEANING
//   0       4     size: number of data bytes; 0: no data, nothing follows
//   4       4     row count
//   8       size  the store's bytes (packed rows), read in pieces of at
//                 most 3096 bytes
// Saved block: the same three fields in memory.
#include <cstring>

#include "db/lib/qp/rds/qp_rds_query.h"
#include "db/lib/qp/rds/qp_rds_int.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {
constexpr int32_t kPiece = 3096;

bool stream_failed(AlStream* stream) { return (stream->flags & (AL_S_EOF | AL_S_ERROR)) != 0; }

// A number of the stream: 0, or -1 at its end or for a negative value.
int read_number(AlStream* stream, int32_t* value, const char* what) {
  *value = r_long(stream);
  if (stream_failed(stream)) {
    qprds::q_error("Buffered updates: the stream ended in the %s", what);
    return -1;
  }
  if (qprds::q_traced(0x4000)) qprds::q_trace("(Bu4)%d ", *value);
  if (*value < 0) {
    qprds::q_error("Buffered updates: negative %s %d", what, *value);
    return -1;
  }
  return 0;
}

int read_piece(AlStream* stream, unsigned char* buffer, int32_t length) {
  if (sread_blok(buffer, length, stream) != length || stream_failed(stream)) {
    qprds::q_error("Buffered updates: the stream ended inside the data");
    return -1;
  }
  if (qprds::q_traced(0x4000)) qprds::q_trace("(M%d)%.*s ", length, length, reinterpret_cast<const char*>(buffer));
  return 0;
}

void empty_store(rds* store) {
  rds_reset(store, 1);
  store->used = 0;
  store->nrows = 0;
}

// Pours `size` bytes from `next` (a piece source) into the store.
template <typename Source>
int pour(rds* store, int32_t size, int32_t count, Source next) {
  empty_store(store);
  unsigned char piece[kPiece];
  for (int32_t offset = 0; offset < size;) {
    int32_t n = size - offset < kPiece ? size - offset : kPiece;
    if (next(piece, n) != 0 || qp_rds_write(store, offset, piece, n) != 0) {
      empty_store(store);  // nothing half-loaded stays behind
      return -1;
    }
    offset += n;
  }
  store->nrows = count;
  rds_rewind(store);
  return 0;
}
}  // namespace

int qp_rds_read_stream(rds* store, AlStream* stream) {
  int32_t size, count;
  if (read_number(stream, &size, "size") != 0) return -1;
  if (size == 0) {
    empty_store(store);
    return 0;
  }
  if (read_number(stream, &count, "row count") != 0) return -1;
  return pour(store, size, count, [stream](unsigned char* p, int32_t n) { return read_piece(stream, p, n); });
}

unsigned char* qp_rds_read_saved(int* error, AlStream* stream, int32_t pool, int skip) {
  *error = 0;
  int32_t size, count;
  if (read_number(stream, &size, "size") != 0) {
    *error = -1;
    return nullptr;
  }
  if (size == 0) return nullptr;
  unsigned char piece[kPiece];
  if (skip) {
    // the row count and the data
    for (int64_t left = int64_t{size} + 4; left > 0;) {
      int32_t n = left < kPiece ? static_cast<int32_t>(left) : kPiece;
      if (read_piece(stream, piece, n) != 0) {
        *error = -1;
        return nullptr;
      }
      left -= n;
    }
    return nullptr;
  }
  if (read_number(stream, &count, "row count") != 0 || size > INT32_MAX - 8) {
    *error = -1;
    return nullptr;
  }
  // The block grows with the bytes that arrive, never by the size the peer
  // announced alone.
  int flags = MAL_ID_POOL | MAL_TRACKED;
  int32_t room = size < 65536 ? size : 65536;
  auto* block = static_cast<unsigned char*>(mal_allocater(room + 8, flags, pool, nullptr));
  if (!block) {
    qprds::q_error("Buffered updates: no memory for %d bytes", room + 8);
    *error = -1;
    return nullptr;
  }
  for (int32_t offset = 0; offset < size;) {
    int32_t n = size - offset < kPiece ? size - offset : kPiece;
    if (offset + n > room) {
      room = room > size / 2 ? size : room * 2;
      void* grown = mal_realloc(block, room + 8);
      if (!grown) {
        mal_free(block);
        qprds::q_error("Buffered updates: no memory for %d bytes", room + 8);
        *error = -1;
        return nullptr;
      }
      block = static_cast<unsigned char*>(grown);
    }
    if (sread_blok(block + 8 + offset, n, stream) != n || stream_failed(stream)) {
      mal_free(block);
      qprds::q_error("Buffered updates: the stream ended inside the data");
      *error = -1;
      return nullptr;
    }
    offset += n;
  }
  if (qprds::q_traced(0x4000)) qprds::q_trace("(M%d)%.*s ", size, size, reinterpret_cast<const char*>(block + 8));
  qprds::put_i32(block, size);
  qprds::put_i32(block + 4, count);
  return block;
}

int qp_rds_load_saved(rds* store, const unsigned char* block) {
  int32_t size = qprds::get_i32(block);
  if (size <= 0) {
    empty_store(store);
    return 0;
  }
  int32_t count = qprds::get_i32(block + 4);
  const unsigned char* data = block + 8;
  int32_t offset = 0;
  return pour(store, size, count < 0 ? 0 : count, [&](unsigned char* p, int32_t n) {
    memcpy(p, data + offset, static_cast<size_t>(n));
    offset += n;
    return 0;
  });
}
