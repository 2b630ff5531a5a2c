// The sending side of the display protocol: the one pending request, its
// attributes, sending and flushing, the synchronised mode with its sync
// round trip, the trace switches and the input wait.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "general/lib/al_1/stream/al_stream.h"
#include "ui/lib/ds_1/ds_frame.h"
#include "ui/lib/ds_1/ds_types.h"
#include "ui/lib/ds_1/ds_vocab.h"

// Room for the attributes of a request encoded as they are set, the bytes
// of the head before them (marker, class, type, process, object and
// attribute count), and the attributes' offset in the request's bytes
// (ds_request_bytes).
enum : int32_t { DS_REQUEST_BYTES = 1024, DS_REQUEST_HEAD_BYTES = 2 + 2 + 14, DS_REQUEST_ATTRIBUTES_AT = 64 };
// The least room for encoded attributes with which a request is encoded in
// place in the output buffer (ds_request_at); the buffer's free room must
// hold the head and 15 bytes more as well, which sending in 16-byte pieces
// may touch.
enum : int32_t { DS_REQUEST_PLACE_MIN = 128 };

// The pending request (one instance). While every attribute so far took a
// form that needs no conversion (ints and longs; texts, blocks and arrays in
// byte mode) and the bytes fit its `room`, each is encoded at once where
// `ds_request_at` points, in the output buffer or in `ds_request_bytes`:
// sending is then the head written from the fields before them, or the
// head and one copy of them. Ints, longs
// and texts set one by one are kept only as those bytes (a text's bytes are
// its copy); blocks, arrays and attributes made beforehand also fill their
// slots (`filled`). Before the request is written from its slots, or goes
// on without encoding, the slots of the others are made from the bytes
// (ds_request_to_slots). A long or point array with too little
// room left for it, while the request is encoded so far, becomes the
// request's tail: sent after the encoded bytes, its values put into the
// output buffer as they are sent; `encoded` is then DS_REQUEST_CLOSED,
// above the room, so that no attribute is encoded after it. An attribute
// that is not encoded (a UTF-8 form, more bytes than the room, a
// duplicate, any after a tail) or a text-mode switch sets `encoded` to -1,
// and the request is written from its slots, with the same bytes. The data
// of texts, blocks and arrays must stay as it is until the request is sent:
// it is read when set, or when sent.
enum : int32_t { DS_REQUEST_CLOSED = DS_REQUEST_BYTES + 1 };
struct DsRequest {
  int32_t type;  // -1 while no request is pending
  int32_t process;
  int32_t object;
  int32_t message_class;  // 1
  int32_t count;          // 0 to 32
  uint32_t filled;        // bit k: slot k holds attribute k (always, while `encoded` is -1)
  DsTdata slots[DS_MAX_ATTRIBUTES];
  int32_t encoded;  // bytes of the attributes in `bytes` after the head, DS_REQUEST_CLOSED or -1
  int32_t room;     // bytes the encoded attributes may take: DS_REQUEST_BYTES, or less in place
  bool utf8_text;   // the text mode (DsSetUTF8Mode): texts are encoded in byte mode only
  int32_t tail;     // the slot of the tail, while `encoded` is DS_REQUEST_CLOSED
  int32_t tail_at;  // the encoded bytes before the tail
  // The tail's values when they were given as 16 bits (DsSetWidenedAttribute):
  // its slot gets their 32-bit copy only when the request is written from
  // its slots.
  const int16_t* tail_narrow;
  // The first 16 bytes of the head as two words in memory order (marker,
  // class, type, process, object and two zero bytes), made when the request
  // begins, where type and object are mostly constants; the count follows
  // when it is sent. Stored and read as one 16-byte piece, so that the read
  // takes it from the store.
  using Head = uint64_t __attribute__((vector_size(16)));
  Head head;
};
extern DsRequest ds_request;
// The request's bytes when they are not in the output buffer: the encoded
// attributes from offset 64, the start of a cache line, with 15 bytes more,
// for sending in 16-byte pieces; before them room for the head. An object
// of its own, apart from ds_request: the
// compiler then knows that writing them leaves the request's fields as they
// were, and keeps those in registers across the inline forms below. The
// usual send writes the head from the fields where the request goes, so
// that it reads back only what the attributes stored (each 16-byte piece
// it reads of attributes prepared beforehand is one piece they stored);
// only a request that goes through the stream puts its head here, just
// before the attributes, so that head and attributes go in one write.
extern unsigned char ds_request_bytes[DS_REQUEST_ATTRIBUTES_AT + DS_REQUEST_BYTES + 15];
// Where the encoded attributes of the pending request are: in the output
// buffer's free room, just after room for the head, when the buffer had
// room for at least DS_REQUEST_PLACE_MIN bytes of them as the request began
// (up to DS_REQUEST_BYTES: `room`), so that sending
// it writes only the head and moves the buffer's position past it (nothing
// is copied, and nothing just stored is read back); otherwise in
// ds_request_bytes. Every write, flush or close of the output through this
// library moves the bytes of a pending request placed in the buffer to
// ds_request_bytes first (ds_request_keep), as does every path but the
// plain send; while a request is pending, ds_outstream is to be written,
// flushed, closed or replaced only through this library. Restrict: the
// compiler may then keep the request's fields in registers across the
// stores of the inline forms below.
extern unsigned char* __restrict ds_request_at;
inline unsigned char* ds_request_attribute_bytes() { return ds_request_at; }
// Moves the encoded attributes of a pending request placed in the output
// buffer to ds_request_bytes (a request that is no longer pending only
// stops pointing there).
void ds_request_keep();
// The head of the pending request (marker, class, type, process, object and
// attribute count) into the DS_REQUEST_HEAD_BYTES at `to`.
inline void ds_request_put_head(unsigned char* to);
// On by default; off, every request is written from its slots (the tests
// compare the two ways).
void ds_set_request_encoding(bool on);
// The text mode from DsSetUTF8Mode; a change drops the encoded bytes of
// the pending request (it is written from its slots).
void ds_note_text_mode(bool utf8);
// Makes the slots of the pending request's attributes that are only in its
// bytes, and the 32-bit copy of a tail given as 16 bits; from then on the
// request is written from its slots (`encoded` -1).
void ds_request_to_slots();

// Switches, all off at start.
extern int ds_print_message;  // trace every message and attribute
extern int ds_print_event;    // trace events
extern int ds_auto_flush;     // flush after every request
extern int ds_synchronize;    // sync round trip after every request

// Begins a request with no attributes (an unsent one is replaced). Inline
// below: it is the fixed cost of every request.
inline void DsSetRequest(int type, int32_t process, int32_t object);
void ds_trace_request(int type, int32_t process, int32_t object);
// Adds an attribute: the new attribute count. Without a pending request,
// past 32 attributes or for a value its type does not take, nothing is
// added and the count stays (each reported). The common case (a pending
// request with a free slot, an id that takes the form and is not set yet)
// is inline below; the rest goes the checked way.
inline int DsSetAttribute(int id, int32_t value);
inline int DsSetAttribute(int id, const char* text);
int DsSetAttribute(int id, const void* data, int32_t size);
// A long or point array given as `count` 16-bit values, each sent widened
// to 32 bits with its sign; otherwise as DsSetAttribute with their 32-bit
// copy. The values must stay as they are until the request is sent.
int DsSetWidenedAttribute(int id, const int16_t* values, int32_t count);
int ds_set_attribute_checked(int id, int32_t value);
int ds_set_attribute_checked(int id, const char* text);
// Attributes made beforehand (an argument list's): distinct ids of forms
// that need no conversion, their slots, the bit set of their ids and their
// encoded bytes, followed by zero bytes up to a multiple of 8 and to at
// least DS_PREPARED_MIN_BYTES in all. Only the slots in `filled` are
// copied: the others (ints, longs and texts) are made from the bytes when
// the request is written from its slots, as for those set one by one.
enum : int32_t { DS_PREPARED_MIN_BYTES = 64 };
struct DsPreparedAttributes {
  const DsTdata* slots;
  int32_t count;
  const uint8_t* ids;  // ds_attr_mask_size bytes
  const unsigned char* bytes;
  int32_t size;     // without the zero bytes after them
  uint32_t filled;  // bit k: slots[k] holds what the bytes do not give (a block or an array)
};
// Adds them: true when the request takes them as setting them one by one
// would, without a report (a request pending and encoded so far, free
// slots, room for the bytes, none of the ids set yet); false, with nothing
// added, otherwise.
inline bool ds_request_append(const DsPreparedAttributes& prepared);
// Its usual case alone, inline below: short attributes that are the first
// of a pending, encoded request; false, with nothing added, otherwise.
inline bool ds_request_append_first(const DsPreparedAttributes& prepared);
bool ds_request_append_checked(const DsPreparedAttributes& prepared);
void DsSendRequest();
// Sync round trip; the timeout in the units of IpcWait (microseconds), -1
// without limit. True when the server's sync arrived.
bool DsSendSync(int64_t timeout);
int DsGetRequestType();
void DsFlush();
bool DsWriteHasFlushed();
void ds_set_output_short();
void ds_clear_output_short();
// Closes both streams; the input-stream check is on again afterwards.
void DsCloseUiConnections();

// Flushes, waits for input (IpcWait) and tells whether the display input
// has some; buffered input counts without a wait.
bool DsSomeThingPending(int64_t timeout);
void DsNoInputStreamCheck();
int DsInputFileNo();
int DsOutputFileNo();
bool DsSomeThingInStreamBuffer();

bool DsIsMessagePrintOn();
void DsMessagePrint();
void DsMessagePrintSwitch();
bool DsIsEventPrintOn();
void DsEventPrint();
void DsEventPrintSwitch();
void DsAutoFlushSwitch();
void DsSynchronize(int on);
bool DsIsServerSynchronized();
void DsSetOldKshell();
bool DsIsOldKshell();

// The inline forms of DsSetAttribute.
inline bool ds_request_takes(int id) {
  return ds_request.type >= 0 && ds_request.count < DS_MAX_ATTRIBUTES &&
         !(ds_attr_write_mask[id >> 3] & (1u << (id & 7)));
}
// An attribute added in its bytes only, or in its slot as well.
inline void ds_request_note(int id) {
  ds_attr_write_mask[id >> 3] |= uint8_t(1u << (id & 7));
  ++ds_request.count;
}
inline void ds_request_take(const DsTdata& slot) {
  ds_request.filled |= 1u << ds_request.count;
  ds_request.slots[ds_request.count] = slot;
  ds_request_note(slot.id);
}
inline void ds_request_put_be16(unsigned char* at, int v) {
  const uint16_t big = __builtin_bswap16(static_cast<uint16_t>(v));
  std::memcpy(at, &big, 2);
}
inline void ds_request_put_be32(unsigned char* at, int32_t v) {
  const uint32_t big = __builtin_bswap32(static_cast<uint32_t>(v));
  std::memcpy(at, &big, 4);
}

inline int DsSetAttribute(int id, int32_t value) {
  const int type = ds_attribute_type(id);
  // Its id and value into the bytes; -1 (not encoded) and the closed mark
  // compare above the room.
  const int32_t e = ds_request.encoded;
  if ((type == DS_TYPE_INT || type == DS_TYPE_LONG) && static_cast<uint32_t>(e) <= uint32_t(ds_request.room - 6) &&
      ds_request_takes(id)) {
    // Id and value as one 8-byte store (the two bytes after them are free
    // room): one store to forward, and of a type that the compiler knows
    // leaves the request's int fields as they were.
    struct __attribute__((packed)) Unaligned64 {
      uint64_t word;
    };
    const uint64_t bytes = uint64_t{__builtin_bswap16(static_cast<uint16_t>(id))} |
                           uint64_t{__builtin_bswap32(static_cast<uint32_t>(value))} << 16;
    reinterpret_cast<Unaligned64*>(ds_request_attribute_bytes() + e)->word = bytes;
    ds_request.encoded = e + 6;
    ds_request_note(id);
    return ds_request.count;
  }
  return ds_set_attribute_checked(id, value);
}

inline int DsSetAttribute(int id, const char* text) {
  // In byte mode its id, the text and its zero byte into the bytes.
  if (ds_attribute_type(id) == DS_TYPE_STRING && !ds_request.utf8_text && ds_request_takes(id)) {
    const int32_t e = ds_request.encoded;
    const int32_t length = text ? static_cast<int32_t>(std::strlen(text)) : 0;
    if (e >= 0 && length <= ds_request.room - 3 - e) {
      // The fields first: the copy of the text may write anywhere as far as
      // the compiler knows, and they need not be read again after it.
      unsigned char* const at = ds_request_attribute_bytes() + e;
      ds_request.encoded = e + 3 + length;
      ds_request_note(id);
      const int count = ds_request.count;
      ds_request_put_be16(at, id);
      if (text)
        std::memcpy(at + 2, text, static_cast<size_t>(length) + 1);
      else
        at[2] = 0;
      return count;
    }
  }
  return ds_set_attribute_checked(id, text);
}

inline void DsSetRequest(int type, int32_t process, int32_t object) {
  // The trace first: after the stores below nothing is called, and the
  // inline forms that follow know every field they check. The head is
  // written when the request is sent (ds_request_put_head).
  if (ds_print_message) ds_trace_request(type, process, object);
  ds_request.type = type;
  ds_request.process = process;
  ds_request.object = object;
  ds_request.message_class = DS_CLASS_REQUEST;
  // Only slots below the count are ever read; each is filled whole.
  ds_request.count = 0;
  ds_request.filled = 0;
  ds_request.encoded = 0;
  static_assert(std::endian::native == std::endian::little, "the head words are put together in little-endian order");
  // In memory order: 9A EA 00 01, the type and the first half of the
  // process; the second half, the object and two zero bytes.
  const uint64_t type_be = __builtin_bswap16(static_cast<uint16_t>(type));
  const uint64_t process_be = __builtin_bswap32(static_cast<uint32_t>(process));
  const uint64_t object_be = __builtin_bswap32(static_cast<uint32_t>(object));
  ds_request.head =
      DsRequest::Head{uint64_t{DS_MARKER_FIRST} | uint64_t{DS_MARKER_SECOND} << 8 | uint64_t{DS_CLASS_REQUEST} << 24 |
                          type_be << 32 | (process_be & 0xFFFF) << 48,
                      process_be >> 16 | object_be << 16};
  std::memset(ds_attr_write_mask, 0, sizeof ds_attr_write_mask);
  // In place in the output buffer when it has the room (an unsent request
  // placed there is simply written over).
  AlStream* const s = ds_outstream;
  unsigned char* at = ds_request_bytes + DS_REQUEST_ATTRIBUTES_AT;
  int32_t room = DS_REQUEST_BYTES;
  if (s && s->position && (s->flags & (AL_S_WRITE | AL_S_READAHEAD)) == AL_S_WRITE) {
    const int32_t free = s->write_room - (DS_REQUEST_HEAD_BYTES + 15);
    if (free >= DS_REQUEST_PLACE_MIN) {
      at = s->position + DS_REQUEST_HEAD_BYTES;
      room = free < DS_REQUEST_BYTES ? free : DS_REQUEST_BYTES;
    }
  }
  ds_request_at = at;
  ds_request.room = room;
}

inline void ds_request_put_head(unsigned char* to) {
  const DsRequest::Head head = ds_request.head;
  std::memcpy(to, &head, 16);
  ds_request_put_be16(to + 16, ds_request.count);
}

inline bool ds_request_append_first(const DsPreparedAttributes& p) {
  // Their bit set becomes the request's (which is empty), their bytes the
  // first 64 (the zero bytes after them are free room), and only the slots
  // that the bytes do not give are copied.
  if (ds_request.count == 0 && ds_request.encoded == 0 && ds_request.type >= 0 &&
      static_cast<uint32_t>(p.size) <= uint32_t{DS_PREPARED_MIN_BYTES} &&
      static_cast<uint32_t>(p.count) <= uint32_t{DS_MAX_ATTRIBUTES}) {
    std::memcpy(ds_attr_write_mask, p.ids, ds_attr_mask_size);
    for (uint32_t m = p.filled; m; m &= m - 1) {
      const int k = __builtin_ctz(m);
      ds_request.slots[k] = p.slots[k];
    }
    ds_request.filled = p.filled;
    std::memcpy(ds_request_attribute_bytes(), p.bytes, DS_PREPARED_MIN_BYTES);
    ds_request.count = p.count;
    ds_request.encoded = p.size;
    return true;
  }
  return false;
}

inline bool ds_request_append(const DsPreparedAttributes& p) {
  return ds_request_append_first(p) || ds_request_append_checked(p);
}
