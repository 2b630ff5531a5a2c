// The pending request, sending, flushing, the sync round trip, the switches
// and the wait for display input.
#include "ui/lib/ds_1/ds_request.h"

#include <cstring>

#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/nw_wait.h"
#include "ui/lib/ds_1/ds_attr.h"
#include "ui/lib/ds_1/ds_error.h"
#include "ui/lib/ds_1/ds_frame.h"
#include "ui/lib/ds_1/ds_hooks.h"
#include "ui/lib/ds_1/ds_vocab.h"

DsRequest ds_request = {-1, 0, 0, DS_CLASS_REQUEST, 0, {}};
int ds_print_message = 0;
int ds_print_event = 0;
int ds_auto_flush = 0;
int ds_synchronize = 0;

namespace {
const char* const ds_source_file = "ui/lib/ds_1/ds_request.cpp";
bool output_short = false;
bool old_kshell = false;
bool input_check = true;
}  // namespace

void ds_set_output_short() { output_short = true; }
void ds_clear_output_short() { output_short = false; }
bool DsWriteHasFlushed() { return output_short; }

void DsFlush() {
  output_short = false;
  if (ds_outstream) sflush(ds_outstream);
}

void DsSetRequest(int type, int32_t process, int32_t object) {
  ds_request.type = type;
  ds_request.process = process;
  ds_request.object = object;
  ds_request.message_class = DS_CLASS_REQUEST;
  // Slots past the count are empty: only those of the last request need
  // clearing.
  for (int32_t k = 0; k < ds_request.count; ++k) ds_request.slots[k] = DsTdata{};
  ds_request.count = 0;
  std::memset(ds_attr_write_mask, 0, sizeof ds_attr_write_mask);
  if (ds_print_message) DsMessage("** Request %s send to process %d,object %d\n", DsMessageName(type), process, object);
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
}  // namespace

namespace {
// The common case of every form: a request is pending, a slot is free, the
// id's type takes the form and the id is not in the request yet. The slot
// is then filled at once; anything else goes the checked way, which
// reports it.
bool plain_slot(int id, int type) {
  return ds_request.type >= 0 && ds_request.count < DS_MAX_ATTRIBUTES && type != 0 &&
         !(ds_attr_write_mask[id >> 3] & (1u << (id & 7)));
}
void take_slot(const DsTdata& slot) {
  ds_request.slots[ds_request.count++] = slot;
  ds_attr_write_mask[slot.id >> 3] |= uint8_t(1u << (slot.id & 7));
}
}  // namespace

namespace {
// The checked way of each form, out of line so that the common case needs
// no stack frame.
[[gnu::noinline]] int checked_set(int id, int32_t value) {
  if (DsTdata* slot = next_slot(id))
    if (ds_fill_slot(slot, id, value) || DsSetMessageAttribute(slot, id, value)) ++ds_request.count;
  return ds_request.count;
}
[[gnu::noinline]] int checked_set(int id, const char* text) {
  if (DsTdata* slot = next_slot(id))
    if (ds_fill_slot(slot, id, text) || DsSetMessageAttribute(slot, id, text)) ++ds_request.count;
  return ds_request.count;
}
[[gnu::noinline]] int checked_set(int id, const void* data, int32_t size) {
  if (DsTdata* slot = next_slot(id))
    if (ds_fill_slot(slot, id, data, size) || DsSetMessageAttribute(slot, id, data, size)) ++ds_request.count;
  return ds_request.count;
}
}  // namespace

int DsSetAttribute(int id, int32_t value) {
  const int type = ds_attribute_type(id);
  if ((type == DS_TYPE_INT || type == DS_TYPE_LONG) && plain_slot(id, type)) {
    take_slot(DsTdata{id, 0, 4, value, nullptr});
    return ds_request.count;
  }
  return checked_set(id, value);
}

int DsSetAttribute(int id, const char* text) {
  const int type = ds_attribute_type(id);
  if (type == DS_TYPE_STRING && plain_slot(id, type)) {
    take_slot(DsTdata{id, 0, text ? static_cast<int32_t>(std::strlen(text)) : 0, 0, const_cast<char*>(text)});
    return ds_request.count;
  }
  return checked_set(id, text);
}

int DsSetAttribute(int id, const void* data, int32_t size) {
  const int type = ds_attribute_type(id);
  if ((type == DS_TYPE_BLOCK || type == DS_TYPE_SHORTS || type == DS_TYPE_LONGS || type == DS_TYPE_POINTS) &&
      plain_slot(id, type)) {
    take_slot(DsTdata{id, 0, size, 0, const_cast<void*>(data)});
    return ds_request.count;
  }
  return checked_set(id, data, size);
}

int DsGetRequestType() { return ds_request.type; }

namespace {
// The whole request written straight into the output buffer when every
// attribute needs no conversion and the buffer has room for all of it: the
// same bytes as field by field, where then no field would start a new
// buffer. False (nothing written) otherwise.
bool send_in_one_piece() {
  AlStream* s = ds_outstream;
  if (!s || ds_print_message || !(s->flags & AL_S_WRITE) || (s->flags & AL_S_READAHEAD)) return false;
  constexpr int head_bytes = 2 + 2 + 14;  // marker, class, header
  if (s->write_room < head_bytes) return false;
  unsigned char* at = s->position;
  const unsigned char* end = at + s->write_room;
  const int32_t count = ds_request.count;
  const uint32_t head[4] = {
      __builtin_bswap32(uint32_t(DS_MARKER_FIRST) << 24 | uint32_t(DS_MARKER_SECOND) << 16 | DS_CLASS_REQUEST),
      __builtin_bswap32(uint32_t(ds_request.type) << 16 | (uint32_t(ds_request.process) >> 16)),
      __builtin_bswap32(uint32_t(ds_request.process) << 16 | (uint32_t(ds_request.object) >> 16)),
      __builtin_bswap32(uint32_t(ds_request.object) << 16 | (uint32_t(count) >> 16))};
  std::memcpy(at, head, sizeof head);
  const uint16_t count_low = __builtin_bswap16(static_cast<uint16_t>(count));
  std::memcpy(at + sizeof head, &count_low, 2);
  unsigned char* done = ds_put_plain_attributes(at + head_bytes, end, ds_request.slots, count);
  if (!done) return false;
  ds_clear_output_short();
  s->write_room -= static_cast<int32_t>(done - at);
  s->position = done;
  s->flags |= AL_S_PENDING;
  return true;
}
}  // namespace

void DsSendRequest() {
  if (ds_aborted) return;
  int type = ds_request.type;
  if (!send_in_one_piece()) {
    if (!DsWriteMessageNumber()) {
      DS_REPORT(DS_SEVERITY_ERROR, DS_NOWRITEMESS);
      return;
    }
    DsWriteMessageClass(DS_CLASS_REQUEST);
    DsWriteMessageHeader(type, ds_request.process, ds_request.object, ds_request.count);
    for (int k = 0; k < ds_request.count; ++k) {
      DsWriteAttribute(&ds_request.slots[k], ds_print_message != 0, type);
      if (ds_aborted) break;  // a value that could not be converted: nothing more goes out
    }
  }
  ds_request.type = -1;
  if (ds_auto_flush || output_short) DsFlush();
  if (ds_synchronize) DsSendSync(-1);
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
