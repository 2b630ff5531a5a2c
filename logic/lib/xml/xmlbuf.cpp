// XmlStream over a caller's memory buffer, and the counting variant that
// goes on counting past the buffer's end so that a writer learns the size a
// document needs.
#include <cstring>

#include "logic/lib/xml/xml.h"

namespace {

const XmlStreamOps kBufferOps = {
    .Read = XmlBufferStream_Read,
    .Write = XmlBufferStream_Write,
    .Tell = XmlBufferStream_Tell,
    .Seek = XmlBufferStream_Seek,
    .IsBinaryModeCompatible = XmlBufferStream_IsBinaryModeCompatible,
};
// Shares the binary-mode answer with the plain table, because that function reads no stream state.
const XmlStreamOps kSmartOps = {
    .Read = XmlSmartBufferStream_Read,
    .Write = XmlSmartBufferStream_Write,
    .Tell = XmlSmartBufferStream_Tell,
    .Seek = XmlSmartBufferStream_Seek,
    .IsBinaryModeCompatible = XmlBufferStream_IsBinaryModeCompatible,
};

// Both casts need the embedded stream to be the first member of the larger struct, so that one
// address serves as XmlStream, XmlBufferStream and XmlSmartBufferStream.
XmlBufferStream* buffer_of(XmlStream* stream) { return reinterpret_cast<XmlBufferStream*>(stream); }
XmlSmartBufferStream* smart_of(XmlStream* stream) { return reinterpret_cast<XmlSmartBufferStream*>(stream); }

// Cursor and left move by the same n, so cursor - start + left stays equal to size. With 10 bytes
// left, a request for 16 copies 10 and the next one returns 0.
int32_t copy_out(XmlBufferStream* b, void* buffer, int32_t count) {
  if (count <= 0) return 0;
  int32_t n = count < b->left ? count : b->left;
  if (n > 0) std::memcpy(buffer, b->cursor, static_cast<size_t>(n));
  b->cursor += n;
  b->left -= n;
  return n;
}

int32_t copy_in(XmlBufferStream* b, const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  int32_t n = count < b->left ? count : b->left;
  if (n > 0) std::memcpy(b->cursor, buffer, static_cast<size_t>(n));
  b->cursor += n;
  b->left -= n;
  return n;
}

}  // namespace

void XmlBufferStream_Init(XmlBufferStream* stream, void* buffer, int32_t size) {
  // A null buffer or a negative size gives an empty stream: left is 0, so reads and writes copy
  // nothing.
  if (!buffer || size < 0) size = 0;
  stream->stream.ops = &kBufferOps;
  stream->start = stream->cursor = static_cast<char*>(buffer);
  stream->left = stream->size = size;
}

void XmlSmartBufferStream_Init(XmlSmartBufferStream* stream, void* buffer, int32_t size) {
  XmlBufferStream_Init(&stream->buffer, buffer, size);
  // Must come after XmlBufferStream_Init, which installs the plain table.
  stream->buffer.stream.ops = &kSmartOps;
  stream->position = 0;
}

int32_t XmlBufferStream_Read(XmlStream* stream, void* buffer, int32_t count) {
  return copy_out(buffer_of(stream), buffer, count);
}

int32_t XmlBufferStream_Write(XmlStream* stream, const void* buffer, int32_t count) {
  return copy_in(buffer_of(stream), buffer, count);
}

int32_t XmlBufferStream_Tell(XmlStream* stream) {
  XmlBufferStream* b = buffer_of(stream);
  return static_cast<int32_t>(b->cursor - b->start);
}

// The offset is taken as unsigned and clamped, so the cursor stays between start and start + size.
// With whence 2 it counts back from the end: size 100 and offset 30 give position 70. An unknown
// whence rewinds to 0.
int32_t XmlBufferStream_Seek(XmlStream* stream, int32_t offset, int whence) {
  XmlBufferStream* b = buffer_of(stream);
  auto off = static_cast<uint32_t>(offset);
  auto size = static_cast<uint32_t>(b->size);
  auto left = static_cast<uint32_t>(b->left);
  uint32_t position;
  switch (whence) {
    case 0: position = off < size ? off : size; break;
    case 1: position = static_cast<uint32_t>(b->cursor - b->start) + (off < left ? off : left); break;
    case 2: position = size - (off < size ? off : size); break;
    default: position = 0; break;
  }
  b->cursor = b->start + position;
  b->left = static_cast<int32_t>(size - position);
  return static_cast<int32_t>(position);
}

int XmlBufferStream_IsBinaryModeCompatible(XmlStream*) { return 1; }

int32_t XmlSmartBufferStream_Read(XmlStream* stream, void* buffer, int32_t count) {
  XmlSmartBufferStream* s = smart_of(stream);
  int32_t n = copy_out(&s->buffer, buffer, count);
  // Added as unsigned, so that a very large total wraps instead of being a signed overflow.
  s->position = static_cast<int32_t>(static_cast<uint32_t>(s->position) + static_cast<uint32_t>(n));
  return n;
}

// Reports the full count even when the buffer took less. With 4 bytes left, a write of 10 stores
// 4, returns 10 and advances position by 10.
int32_t XmlSmartBufferStream_Write(XmlStream* stream, const void* buffer, int32_t count) {
  XmlSmartBufferStream* s = smart_of(stream);
  if (count <= 0) return 0;
  copy_in(&s->buffer, buffer, count);
  s->position = static_cast<int32_t>(static_cast<uint32_t>(s->position) + static_cast<uint32_t>(count));
  return count;
}

int32_t XmlSmartBufferStream_Tell(XmlStream* stream) { return smart_of(stream)->position; }

int32_t XmlSmartBufferStream_Seek(XmlStream* stream, int32_t offset, int whence) {
  XmlSmartBufferStream* s = smart_of(stream);
  // The seek is clamped to the buffer, so a position that had run past the end comes back within
  // size.
  s->position = XmlBufferStream_Seek(stream, offset, whence);
  return s->position;
}
