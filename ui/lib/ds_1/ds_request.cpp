// The pending request, sending, flushing, the sync round trip, the switches
// and the wait for display input.
#include "ui/lib/ds_1/ds_request.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/nw_wait.h"
#include "ui/lib/ds_1/ds_attr.h"
#include "ui/lib/ds_1/ds_error.h"
#include "ui/lib/ds_1/ds_frame.h"
#include "ui/lib/ds_1/ds_hooks.h"
#include "ui/lib/ds_1/ds_vocab.h"

// Aligned to a cache line, which the head fields share with the first slots.
alignas(64) DsRequest ds_request = {-1, 0, 0, DS_CLASS_REQUEST, 0, 0, {}, 0, DS_REQUEST_BYTES, false, -1, 0, nullptr, {}};
alignas(64) unsigned char ds_request_bytes[DS_REQUEST_ATTRIBUTES_AT + DS_REQUEST_BYTES + 15];
unsigned char* __restrict ds_request_at = ds_request_bytes + DS_REQUEST_ATTRIBUTES_AT;
int ds_print_message = 0;
int ds_print_event = 0;
int ds_auto_flush = 0;
int ds_synchronize = 0;

namespace {
const char* const ds_source_file = "ui/lib/ds_1/ds_request.cpp";
bool output_short = false;
bool old_kshell = false;
bool input_check = true;
bool encoding_on = true;
}  // namespace

void ds_set_output_short() { output_short = true; }
void ds_clear_output_short() { output_short = false; }
bool DsWriteHasFlushed() { return output_short; }

void ds_request_keep() {
  unsigned char* const home = ds_request_bytes + DS_REQUEST_ATTRIBUTES_AT;
  unsigned char* const at = ds_request_at;
  if (at == home) return;
  ds_request_at = home;
  ds_request.room = DS_REQUEST_BYTES;
  // A request no longer pending is not sent again (DsSendRequest), so its
  // bytes, perhaps in a buffer since flushed or freed, are not read.
  if (ds_request.type < 0) return;
  AlStream* const s = ds_outstream;
  if (!s || !s->position || at != s->position + DS_REQUEST_HEAD_BYTES) {
    // The output was written, flushed or replaced other than through this
    // library while the request was pending: its bytes may be gone, and
    // the request is dropped rather than sent with others.
    ds_request.type = -1;
    DS_REPORT(DS_SEVERITY_ERROR, DS_INTERR);
    return;
  }
  const int32_t e = ds_request.encoded;
  // With a tail, its id and count may have been put after the bytes.
  const int32_t used = e == DS_REQUEST_CLOSED ? ds_request.tail_at + 6 : e;
  if (used > 0) std::memcpy(home, at, static_cast<size_t>(used));
}

void DsFlush() {
  ds_request_keep();
  output_short = false;
  if (ds_outstream) sflush(ds_outstream);
}

void ds_set_request_encoding(bool on) { encoding_on = on; }
void ds_note_text_mode(bool utf8) {
  if (utf8 != ds_request.utf8_text) ds_request_to_slots();
  ds_request.utf8_text = utf8;
}

void ds_trace_request(int type, int32_t process, int32_t object) {
  DsMessage("** Request %s send to process %d,object %d\n", DsMessageName(type), process, object);
}

namespace {
// The slot for the next attribute, or null (reported) when none may be added.
DsTdata* next_slot(int id) {
  if (ds_request.type < 0) {
    DS_REPORT(DS_SEVERITY_ERROR, DS_REQNOTSET);
    return nullptr;
  }
  if (ds_request.count >= DS_MAX_ATTRIBUTES) {
    DS_REPORT(DS_SEVERITY_ERROR, DS_INTERR);
    return nullptr;
  }
  if (ds_mask_test(ds_attr_write_mask, id)) DS_REPORT(DS_SEVERITY_WARNING, DS_DUPLICATEATTR, DsAttributeName(id));
  return &ds_request.slots[ds_request.count];
}

// Whether a long or point array may become the tail of the request: the
// request is encoded so far and has room for the array's id and count.
bool takes_tail(int type) {
  return (type == DS_TYPE_LONGS || type == DS_TYPE_POINTS) &&
         static_cast<uint32_t>(ds_request.encoded) <= uint32_t(ds_request.room - 6);
}
// The slot just taken becomes the tail.
void make_tail(const int16_t* narrow) {
  ds_request.tail = ds_request.count - 1;
  ds_request.tail_at = ds_request.encoded;
  ds_request.tail_narrow = narrow;
  ds_request.encoded = DS_REQUEST_CLOSED;
}

// The encoded form of a block or array attribute just taken, when it needs
// no conversion and has room; a long or point array without the room
// becomes the tail.
void encode_data(const DsTdata& slot) {
  const int32_t e = ds_request.encoded;
  if (e < 0) return;
  unsigned char* const start = ds_request_attribute_bytes();
  unsigned char* done = ds_put_plain_attributes(start + e, start + ds_request.room, &slot, 1);
  if (done)
    ds_request.encoded = static_cast<int32_t>(done - start);
  else if (takes_tail(ds_attribute_type(slot.id)))
    make_tail(nullptr);
  else
    ds_request_to_slots();
}

// The 32-bit copies of 16-bit values, one for each slot, kept until the
// slot is used again. Null for null values (sent as no values), and for a
// slot past the last (the attribute is refused and its data never read).
int32_t* widened_copy(int32_t slot, const int16_t* values, int32_t count) {
  static std::vector<int32_t> copies[DS_MAX_ATTRIBUTES];
  if (!values || slot < 0 || slot >= DS_MAX_ATTRIBUTES) return nullptr;
  std::vector<int32_t>& copy = copies[slot];
  copy.resize(count > 0 ? static_cast<size_t>(count) : 1);
  for (int32_t k = 0; k < count; ++k) copy[static_cast<size_t>(k)] = values[k];
  return copy.data();
}
}  // namespace

// The checked way of each form, out of line so that the common case needs
// no stack frame. An attribute added this way (a duplicate) is not encoded.
int ds_set_attribute_checked(int id, int32_t value) {
  ds_request_to_slots();
  if (DsTdata* slot = next_slot(id))
    if (ds_fill_slot(slot, id, value) || DsSetMessageAttribute(slot, id, value)) ++ds_request.count;
  return ds_request.count;
}
int ds_set_attribute_checked(int id, const char* text) {
  ds_request_to_slots();
  if (DsTdata* slot = next_slot(id))
    if (ds_fill_slot(slot, id, text) || DsSetMessageAttribute(slot, id, text)) ++ds_request.count;
  return ds_request.count;
}

namespace {
[[gnu::noinline]] int checked_set(int id, const void* data, int32_t size) {
  ds_request_to_slots();
  if (DsTdata* slot = next_slot(id))
    if (ds_fill_slot(slot, id, data, size) || DsSetMessageAttribute(slot, id, data, size)) ++ds_request.count;
  return ds_request.count;
}
uint16_t be16_at(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
int32_t be32_at(const unsigned char* p) {
  return static_cast<int32_t>(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}
}  // namespace

void ds_request_to_slots() {
  // Slots of texts point into the bytes: they are taken where they stay.
  ds_request_keep();
  const int32_t e = ds_request.encoded;
  if (e < 0) return;
  ds_request.encoded = -1;
  if (ds_request.type < 0) return;  // nothing pending: no slot is read
  // The attributes in the bytes in order, up to the tail if there is one;
  // a slot that holds its attribute already is only stepped over.
  const unsigned char* const start = ds_request_attribute_bytes();
  const int32_t end = e == DS_REQUEST_CLOSED ? ds_request.tail_at : e;
  int64_t at = 0;
  for (int32_t k = 0; k < ds_request.count && at < end; ++k) {
    DsTdata& slot = ds_request.slots[k];
    if (ds_request.filled & (1u << k)) {
      at += ds_plain_attribute_bytes(&slot);
      continue;
    }
    const int id = static_cast<int16_t>(be16_at(start + at));
    if (ds_attribute_type(id) == DS_TYPE_STRING) {
      char* const text = reinterpret_cast<char*>(const_cast<unsigned char*>(start + at + 2));
      const int32_t length = static_cast<int32_t>(std::strlen(text));
      slot = DsTdata{id, 0, length, 0, text};
      at += 3 + length;
    } else {
      slot = DsTdata{id, 0, 4, be32_at(start + at + 2), nullptr};
      at += 6;
    }
  }
  ds_request.filled = ~0u;
  if (e == DS_REQUEST_CLOSED && ds_request.tail_narrow) {
    // The tail's values given as 16 bits get their 32-bit copy now.
    DsTdata& tail = ds_request.slots[ds_request.tail];
    tail.data = widened_copy(ds_request.tail, ds_request.tail_narrow, tail.size);
    ds_request.tail_narrow = nullptr;
  }
}

int DsSetWidenedAttribute(int id, const int16_t* values, int32_t count) {
  if (takes_tail(ds_attribute_type(id)) && ds_request_takes(id)) {
    ds_request_take(DsTdata{id, 0, count, 0, nullptr});
    make_tail(values);
    return ds_request.count;
  }
  return DsSetAttribute(id, widened_copy(ds_request.count, values, count), count);
}

int DsSetAttribute(int id, const void* data, int32_t size) {
  const int type = ds_attribute_type(id);
  if ((type == DS_TYPE_BLOCK || type == DS_TYPE_SHORTS || type == DS_TYPE_LONGS || type == DS_TYPE_POINTS) &&
      ds_request_takes(id)) {
    ds_request_take(DsTdata{id, 0, size, 0, const_cast<void*>(data)});
    encode_data(ds_request.slots[ds_request.count - 1]);
    return ds_request.count;
  }
  return checked_set(id, data, size);
}

namespace {
// Adds the ids of a bit set to those of the request unless one is there
// already (false, nothing added). A word at a time; the last word overlaps
// the one before. Out of line: a request with attributes before a list's is
// the rarer case, and its registers would cost the common one a frame.
[[gnu::noinline]] bool add_ids(const uint8_t* add) {
  constexpr int words = (ds_attr_mask_size + 7) / 8;
  auto at = [](int k) { return k * 8 < ds_attr_mask_size - 8 ? k * 8 : ds_attr_mask_size - 8; };
  uint64_t clash = 0;
  for (int k = 0; k < words; ++k) {
    uint64_t set, ids;
    std::memcpy(&set, ds_attr_write_mask + at(k), 8);
    std::memcpy(&ids, add + at(k), 8);
    clash |= set & ids;
  }
  if (clash) return false;
  for (int k = 0; k < words; ++k) {
    uint64_t set, ids;
    std::memcpy(&set, ds_attr_write_mask + at(k), 8);
    std::memcpy(&ids, add + at(k), 8);
    set |= ids;
    std::memcpy(ds_attr_write_mask + at(k), &set, 8);
  }
  return true;
}
}  // namespace

// The general form of ds_request_append: after other attributes, or long
// ones.
bool ds_request_append_checked(const DsPreparedAttributes& p) {
  const int32_t e = ds_request.encoded;
  const int32_t padded = (p.size + 7) & ~7;
  if (ds_request.type < 0 || e < 0 || p.count > DS_MAX_ATTRIBUTES - ds_request.count || padded > ds_request.room - e)
    return false;
  if (p.count == 0) return true;
  if (ds_request.count == 0) {
    // The bit set is empty while the request has no attribute.
    std::memcpy(ds_attr_write_mask, p.ids, ds_attr_mask_size);
  } else if (!add_ids(p.ids)) {
    return false;
  }
  // Only the slots that the bytes do not give; the others stay unfilled,
  // as for ints, longs and texts set one by one.
  DsTdata* const slots = ds_request.slots + ds_request.count;
  for (uint32_t m = p.filled; m; m &= m - 1) {
    const int k = __builtin_ctz(m);
    slots[k] = p.slots[k];
  }
  ds_request.filled |= p.filled << ds_request.count;
  // Short ones as one fixed copy, which needs no loop; longer ones in whole
  // words. The zero bytes after the attributes go too: the request's bytes
  // after them are free room.
  unsigned char* const at = ds_request_attribute_bytes() + e;
  const unsigned char* const from = p.bytes;
  if (padded <= DS_PREPARED_MIN_BYTES && e <= ds_request.room + 15 - DS_PREPARED_MIN_BYTES)
    std::memcpy(at, from, DS_PREPARED_MIN_BYTES);
  else
    for (int32_t k = 0; k < padded; k += 8) std::memcpy(at + k, from + k, 8);
  ds_request.count += p.count;
  ds_request.encoded = e + p.size;
  return true;
}

int DsGetRequestType() { return ds_request.type; }

namespace {
constexpr int head_bytes = DS_REQUEST_HEAD_BYTES;

// Whether the output takes a request as bytes made beforehand: not while
// tracing (the trace goes field by field), nor without a stream or with
// read-ahead in it.
bool output_takes_bytes(const AlStream* s) {
  return s && !ds_print_message && (s->flags & AL_S_WRITE) && !(s->flags & AL_S_READAHEAD);
}

// The output buffer's next `bytes` bytes, or null when the stream does not
// take bytes made beforehand or its buffer has no room for them.
unsigned char* output_room(int64_t bytes) {
  AlStream* s = ds_outstream;
  if (!output_takes_bytes(s)) return nullptr;
  return s->write_room >= bytes ? s->position : nullptr;
}

// The output buffer has taken the bytes up to `done`.
void output_taken(unsigned char* done) {
  AlStream* s = ds_outstream;
  output_short = false;
  s->write_room -= static_cast<int32_t>(done - s->position);
  s->position = done;
  s->flags |= AL_S_PENDING;
}

enum class Sent { no, yes, failed };

// The head and the first `bytes` of the encoded attributes through the
// stream when the buffer has too little room for all `total` bytes of the
// request: the marker and class, then the rest, so that a stream that takes
// no bytes reports as the field-by-field writing does.
[[gnu::noinline]] Sent send_encoded_short(int32_t bytes, int64_t total) {
  ds_request_keep();  // the head goes before the bytes, and the stream may flush
  output_short = false;
  ds_note_output_room(static_cast<int32_t>(total < INT32_MAX ? total : INT32_MAX));
  unsigned char* const head = ds_request_attribute_bytes() - head_bytes;
  ds_request_put_head(head);
  if (swrite_blok(head, 2, ds_outstream) != 2) {
    DS_REPORT(DS_SEVERITY_ERROR, DS_NOWRITEMESS);
    return Sent::failed;
  }
  swrite_blok(head + 2, head_bytes - 2 + bytes, ds_outstream);
  return Sent::yes;
}

// The head and the first `bytes` of the encoded attributes into the output
// buffer, which has room for them: where they end.
unsigned char* put_encoded(unsigned char* to, int32_t bytes) {
  ds_request_put_head(to);
  // Bytes encoded in place are where they go already.
  if (to + head_bytes != ds_request_attribute_bytes())
    std::memcpy(to + head_bytes, ds_request_attribute_bytes(), static_cast<size_t>(bytes));
  return to + head_bytes + bytes;
}

// The encoded bytes, then the tail's id, count and values: straight into
// the output buffer when it has room for all, else through the stream.
[[gnu::noinline]] Sent send_with_tail() {
  AlStream* s = ds_outstream;
  const DsTdata& tail = ds_request.slots[ds_request.tail];
  const int16_t* narrow = ds_request.tail_narrow;
  const int32_t* wide = static_cast<const int32_t*>(tail.data);
  // No values (a null array, a negative count) go as a count of 0.
  const int32_t n = (narrow || wide) && tail.size > 0 ? tail.size : 0;
  unsigned char* const at = ds_request_attribute_bytes() + ds_request.tail_at;
  ds_request_put_be16(at, tail.id);
  ds_request_put_be32(at + 2, n);
  const int32_t front = ds_request.tail_at + 6;
  const int64_t total = head_bytes + front + 4 * int64_t{n};
  if (s->write_room >= total && s->position) {
    unsigned char* const values = put_encoded(s->position, front);
    if (narrow)
      ds_put_longs(values, narrow, n);
    else
      ds_put_longs(values, wide, n);
    output_taken(values + 4 * n);
    return Sent::yes;
  }
  if (s->position && ds_request_attribute_bytes() == s->position + head_bytes) {
    // Encoded in place: the head and the bytes before the values are where
    // they go, and are taken as they are; the values go through the stream
    // (the output ran short). The bytes are no longer the pending ones.
    ds_request_put_head(s->position);
    output_taken(ds_request_attribute_bytes() + front);
    ds_set_output_short();
    ds_request_at = ds_request_bytes + DS_REQUEST_ATTRIBUTES_AT;
    ds_request.room = DS_REQUEST_BYTES;
  } else {
    const Sent sent = send_encoded_short(front, total);
    if (sent != Sent::yes) return sent;
  }
  if (narrow)
    ds_write_longs(narrow, n);
  else
    ds_write_longs(wide, n);
  return Sent::yes;
}

// The head and the attributes encoded as they were set, when every one was:
// straight into the output buffer when it has room; otherwise through the
// stream, which flushes as it fills, and the request is flushed after it
// (the output ran short), as when written field by field. `failed` when
// not even the marker went out (reported).
Sent send_encoded() {
  const int32_t encoded = ds_request.encoded;
  AlStream* s = ds_outstream;
  if (encoded < 0 || !encoding_on || !output_takes_bytes(s)) return Sent::no;
  if (encoded == DS_REQUEST_CLOSED) return send_with_tail();
  const int32_t total = head_bytes + encoded;
  if (s->write_room >= total && s->position) {
    output_taken(put_encoded(s->position, encoded));
    return Sent::yes;
  }
  return send_encoded_short(encoded, total);
}

// The whole request written straight into the output buffer when every
// attribute needs no conversion and the buffer has room for all of it: the
// same bytes as field by field, where then no field would start a new
// buffer. False (nothing written) otherwise.
bool send_in_one_piece() {
  unsigned char* at = output_room(head_bytes);
  if (!at) return false;
  const unsigned char* end = at + ds_outstream->write_room;
  ds_request_put_head(at);
  unsigned char* done = ds_put_plain_attributes(at + head_bytes, end, ds_request.slots, ds_request.count);
  if (!done) return false;
  output_taken(done);
  return true;
}
}  // namespace

namespace {
// The request written from its slots: false when no message could be begun
// (reported).
[[gnu::noinline]] bool send_from_slots() {
  ds_request_to_slots();
  if (send_in_one_piece()) return true;
  const int type = ds_request.type;
  if (!DsWriteMessageNumber()) {
    DS_REPORT(DS_SEVERITY_ERROR, DS_NOWRITEMESS);
    return false;
  }
  DsWriteMessageClass(DS_CLASS_REQUEST);
  DsWriteMessageHeader(type, ds_request.process, ds_request.object, ds_request.count);
  for (int k = 0; k < ds_request.count; ++k) {
    DsWriteAttribute(&ds_request.slots[k], ds_print_message != 0, type);
    if (ds_aborted) break;  // a value that could not be converted: nothing more goes out
  }
  return true;
}
}  // namespace

namespace {
[[gnu::noinline]] void send_request() {
  if (ds_aborted) return;
  if (ds_request.type < 0) {
    // Sent already (or never begun): nothing is pending to send.
    DS_REPORT(DS_SEVERITY_ERROR, DS_REQNOTSET);
    return;
  }
  // Bytes placed in the buffer are sent from there while nothing was
  // written after them; otherwise they are taken out first.
  AlStream* const s = ds_outstream;
  if (!s || !s->position || ds_request_at != s->position + head_bytes) {
    ds_request_keep();
    if (ds_request.type < 0) return;  // dropped: its bytes were gone
  }
  switch (send_encoded()) {
    case Sent::yes:
      break;
    case Sent::failed:
      return;
    case Sent::no:
      if (!send_from_slots()) return;
  }
  ds_request.type = -1;
  if (ds_auto_flush || output_short) DsFlush();
  if (ds_synchronize) DsSendSync(-1);
}
}  // namespace

// On the path of every request: marked hot and at the start of a cache
// line, so that the alignment of its branches and of its code in the
// processor's decoded-code cache does not change with the code around it.
[[gnu::hot, gnu::aligned(64)]] void DsSendRequest() {
  const int32_t e = ds_request.encoded;
  AlStream* const s = ds_outstream;
  if (!s || (ds_aborted | ds_print_message | ds_auto_flush | ds_synchronize) || !encoding_on ||
      static_cast<uint32_t>(e) > uint32_t{DS_REQUEST_BYTES}) {
    send_request();
    return;
  }
  unsigned char* const to = s->position;
  const int32_t room = s->write_room;
  const int32_t total = head_bytes + e;
  if (to && ds_request_at == to + head_bytes) {
    // The usual case: encoded whole in place (only a pending request is,
    // since sending moves the position past it and every other write
    // takes the bytes out first), where the stream took bytes when the
    // request began: only the head is written.
    ds_request_put_head(to);
  } else {
    // Encoded whole in ds_request_bytes, with no switch on and room in
    // the output buffer for it in whole 16-byte pieces, at least 64 bytes
    // (what they write after the request is in the buffer's free room,
    // written over later): the head from the fields, then the attributes,
    // short ones as one copy of a fixed 64 or 128 bytes, which needs no
    // loop. Each 16-byte piece read is one that the attributes stored,
    // when they were prepared beforehand, so that the read takes it from
    // the store.
    if (ds_request.type < 0 || to == nullptr || (s->flags & (AL_S_WRITE | AL_S_READAHEAD)) != AL_S_WRITE ||
        ds_request_attribute_bytes() != ds_request_bytes + DS_REQUEST_ATTRIBUTES_AT) {
      // Nothing pending, no buffer in hand, or bytes placed in the buffer
      // with output after them: the general path.
      send_request();
      return;
    }
    unsigned char* const at = to + head_bytes;
    if (e <= 64 && room >= head_bytes + 64) {
      ds_request_put_head(to);
      std::memcpy(at, ds_request_attribute_bytes(), 64);
    } else if (e <= 128 && room >= head_bytes + 128) {
      ds_request_put_head(to);
      std::memcpy(at, ds_request_attribute_bytes(), 128);
    } else if (room >= head_bytes + ((e + 15) & ~15)) {
      ds_request_put_head(to);
      for (int32_t k = 0; k < e; k += 16) std::memcpy(at + k, ds_request_attribute_bytes() + k, 16);
    } else {
      send_request();
      return;
    }
  }
  output_short = false;
  s->write_room = room - total;
  s->position = to + total;
  s->flags |= AL_S_PENDING;
  ds_request.type = -1;
}

bool DsSendSync(int64_t timeout) {
  if (!DsWriteMessageNumber()) {
    DS_REPORT(DS_SEVERITY_ERROR, DS_NOWRITEMESS);
    return false;
  }
  DsWriteMessageClass(DS_CLASS_SYNC);
  DsFlush();
  bool fatal_seen = false;
  for (;;) {
    if (!DsSomeThingPending(timeout)) {
      if (timeout == -1 && ds_instream && !ds_input_failed()) continue;
      break;
    }
    int cls = DsReadInput();
    if (cls == DS_CLASS_SYNC) {
      if (ds_print_message) DsMessage("DsSendSync receives %d\n", fatal_seen ? 1 : 0);
      return true;
    }
    if (cls == DS_CLASS_FATAL) {
      fatal_seen = true;
      ds_run_time_error(DS_REQERRMESS);
      if (ds_print_message) DsMessage("%s", DS_REQERR);
    }
    if (ds_input_failed() && !DsSomeThingInStreamBuffer()) break;
  }
  if (ds_print_message) DsMessage("DsSendSync receives %d\n", fatal_seen ? 1 : 0);
  return false;
}

void DsCloseUiConnections() {
  ds_request_keep();
  if (ds_instream) {
    if (ipc_connection_of(ds_instream))
      IpcDelInputStream(ds_instream);
    else
      IpcDelInputFd(sfileno(ds_instream));
    sclose(ds_instream);
  }
  if (ds_outstream) sclose(ds_outstream);
  ds_instream = ds_outstream = nullptr;
  input_check = true;  // the next connection's input is checked again
}

bool DsSomeThingInStreamBuffer() { return ds_instream && ds_instream->read_count > 0; }

bool DsSomeThingPending(int64_t timeout) {
  if (!input_check || !ds_instream) return false;
  DsFlush();
  // Bytes already buffered are input without any wait.
  if (DsSomeThingInStreamBuffer()) return true;
  int r = IpcWait(timeout);
  if (r <= 0) return false;
  // A connection stream is registered as a stream; a display input on a
  // plain descriptor (debug files) by its descriptor.
  return ipc_connection_of(ds_instream) ? IpcInputStreamIsset(ds_instream) != 0
                                        : IpcInputFdIsset(sfileno(ds_instream)) != 0;
}

void DsNoInputStreamCheck() { input_check = false; }
int DsInputFileNo() { return ds_instream ? sfileno(ds_instream) : -1; }
int DsOutputFileNo() { return ds_outstream ? sfileno(ds_outstream) : -1; }

bool DsIsMessagePrintOn() { return ds_print_message != 0; }
void DsMessagePrint() { ds_print_message = 1; }
void DsMessagePrintSwitch() { ds_print_message = !ds_print_message; }
bool DsIsEventPrintOn() { return ds_print_event != 0; }
void DsEventPrint() { ds_print_event = 1; }
void DsEventPrintSwitch() { ds_print_event = !ds_print_event; }
void DsAutoFlushSwitch() { ds_auto_flush = !ds_auto_flush; }
void DsSynchronize(int on) {
  ds_synchronize = on;
  if (ds_print_message) DsMessage(on ? "Synchronize on\n" : "Synchronize off\n");
}
bool DsIsServerSynchronized() { return ds_synchronize != 0; }
void DsSetOldKshell() { old_kshell = true; }
bool DsIsOldKshell() { return old_kshell; }
