// Replies, reply errors and DLL messages into the reply slot of their
// process; the getters on replies and event blocks; the key conversion.
#include "ui/lib/ds_1/ds_reply.h"

#include <cstdio>
#include <cstring>

#include "logic/lib/mb/vss_convert.h"
#include "ui/lib/ds_1/ds_attr.h"
#include "ui/lib/ds_1/ds_error.h"
#include "ui/lib/ds_1/ds_frame.h"
#include "ui/lib/ds_1/ds_hooks.h"
#include "ui/lib/ds_1/ds_request.h"
#include "ui/lib/ds_1/ds_vocab.h"

namespace {
const char* const ds_source_file = "ui/lib/ds_1/ds_reply.cpp";

// A process is known only when the hook finds it and it has a reply slot. Callers pass report as
// false where a missing process is an ordinary outcome.
bool fields_of(int32_t process, DsProcessFields* out, bool report) {
  if (ds_process_fields(process, out) && out->reply) return true;
  if (report) DS_REPORT(DS_SEVERITY_ERROR, DS_NOPROC, process);
  return false;
}

// Reads the attributes of a reply or DLL message into the process's slot;
// a message for no known process, or with more than 32 attributes, is read
// through and dropped (false).
bool read_into_slot(int type, int32_t process, int32_t object, int32_t count) {
  DsProcessFields f{};
  DsReply* reply = fields_of(process, &f, true) ? f.reply : nullptr;
  ds_mask_clear(ds_attr_read_mask);
  // A refused message must still be read to its end, or the next read would start inside its
  // attributes. A count of 40 reads 40 attributes into the scratch slots, a negative one reads
  // none. The unknown process was reported by fields_of already, so only a known one gets the
  // warning.
  if (!reply || count < 0 || count > DS_MAX_ATTRIBUTES) {
    if (reply) DS_REPORT(DS_SEVERITY_WARNING, "Too many attributes received ");
    DsTdata scratch[DS_MAX_ATTRIBUTES] = {};
    DsStringPool pool{};
    int32_t stored = 0;
    // More than 32 are read through one by one whatever the slots.
    ds_read_attributes(scratch, &pool, count > DS_MAX_ATTRIBUTES ? count : (count < 0 ? 0 : count), &stored);
    DsCleanMessage(scratch);
    return false;
  }
  // The slot is reused in place: a new message replaces the former one's header, pool and slots,
  // whether or not its state was taken.
  reply->state = DS_REPLY_ARRIVED;
  reply->object = object;
  reply->type = type;
  reply->pool.used = 0;
  DsCleanMessage(reply->slots);
  ds_read_attributes(reply->slots, &reply->pool, count, &reply->count);
  return true;
}
}  // namespace

DsReply* DsGetReply(int32_t process) {
  DsProcessFields f{};
  return fields_of(process, &f, true) ? f.reply : nullptr;
}

int32_t DsReadReply() {
  int type;
  int32_t process, object, count;
  DsReadMessageHeader(&type, &process, &object, &count);
  if (ds_input_failed()) return 0;
  if (ds_print_message) DsMessage("** reply type %s, object %ld **\n", DsMessageName(type), static_cast<long>(object));
  return read_into_slot(type, process, object, count) ? process : 0;
}

// Only the state changes; the slot keeps the object, type and attributes of the message before.
void DsSetReplyError(int32_t process) {
  DsProcessFields f{};
  if (fields_of(process, &f, true)) f.reply->state = DS_REPLY_ERROR;
}

int32_t DsReadReplyError() {
  int type;
  int32_t process, object, count;
  DsReadMessageHeader(&type, &process, &object, &count);
  if (ds_input_failed()) return 0;
  DsSetReplyError(process);
  return process;
}

// The message goes through the same slot as a reply and marks it arrived, so it replaces a reply
// not yet taken and DsNextReply sees it like one.
int32_t DsReadDLL(char* buffer, size_t size) {
  int type;
  int32_t process, object, count;
  DsReadMessageHeader(&type, &process, &object, &count);
  if (ds_input_failed()) return 0;
  if (ds_print_message) DsMessage("** DLL type %s, object %ld **\n", DsMessageName(type), static_cast<long>(object));
  if (!read_into_slot(type, process, object, count)) return 0;
  // No null test is needed: read_into_slot gives true only after finding this process's slot.
  DsReply* reply = DsGetReply(process);
  int n = reply->count;
  int name = DsOffsetInMessage(reply->slots, DsNdllName, n);
  int call = DsOffsetInMessage(reply->slots, DsNfunctionCall, n);
  int mode = DsOffsetInMessage(reply->slots, DsNmode, n);
  // All three attributes are required; without one of them the buffer stays untouched.
  if (name < 0 || call < 0 || mode < 0) return 0;
  // A text too long for the buffer is cut and still terminated; without a buffer the mode is
  // returned all the same.
  if (buffer && size > 0)
    snprintf(buffer, size, "%s %s", static_cast<const char*>(reply->slots[name].data),
             static_cast<const char*>(reply->slots[call].data));
  return reply->slots[mode].value;
}

int DsNextReply(int32_t process) {
  DsProcessFields f{};
  if (!fields_of(process, &f, true)) return -1;
  if (f.reply->state == DS_REPLY_NONE) {
    DsReadInput();
    // Reading input runs the installed hook, so the fields are fetched again rather than used from
    // before the read.
    if (!fields_of(process, &f, false)) return -1;  // the process may have ended meanwhile
  }
  int state = f.reply->state;
  // Taking the state makes each arrival count once: a second call finds none and reads the input
  // again. The wait bit is cleared even when the result is 0.
  f.reply->state = DS_REPLY_NONE;
  if (f.flags) *f.flags &= ~DS_PROC_WAIT_EVENT;
  return state;
}

int DsWaitReply(int32_t process) {
  for (;;) {
    int r = DsNextReply(process);
    if (r != 0) return r;
    // A failed input is given up only once its buffer is empty, since a reply may still be among
    // the bytes already read.
    if (!ds_instream || (ds_input_failed() && !DsSomeThingInStreamBuffer())) return -1;
    // The wait also flushes the output first, so a request still buffered reaches the display
    // before its reply is awaited. Its result is not needed, as the loop looks at the slot again
    // anyway.
    DsSomeThingPending(-1);
  }
}

namespace {
// Both outputs are set even when the id is absent, and the return value tells a stored 0 (1) from
// a missing attribute (0). Either pointer may be null.
int get_from(DsTdata* slots, int32_t count, int id, int32_t* value, void** data) {
  int at = DsOffsetInMessage(slots, id, count);
  if (at < 0) {
    if (value) *value = 0;
    if (data) *data = nullptr;
    return 0;
  }
  DsGetMessageAttribute(&slots[at], value, data, false);
  return 1;
}
// An absent attribute and an empty one both give 0.
int32_t size_from(DsTdata* slots, int32_t count, int id) {
  int at = DsOffsetInMessage(slots, id, count);
  return at < 0 ? 0 : slots[at].size;
}
}  // namespace

int DsGetAttribute(int32_t process, int id, int32_t* value, void** data) {
  DsProcessFields f{};
  if (!fields_of(process, &f, false)) {
    if (value) *value = 0;
    if (data) *data = nullptr;
    return 0;
  }
  return get_from(f.reply->slots, f.reply->count, id, value, data);
}

int32_t DsGetAttributeSize(int32_t process, int id) {
  DsProcessFields f{};
  return fields_of(process, &f, false) ? size_from(f.reply->slots, f.reply->count, id) : 0;
}

DsEventAttributes* DsGetProcEventAttributes(int32_t process) {
  DsProcessFields f{};
  if (!fields_of(process, &f, true)) return nullptr;
  // Null both when the process record has no place for a block and when that place holds none.
  return f.attributes ? *f.attributes : nullptr;
}

int DsGetAttrFromEventAttr(DsEventAttributes* block, int id, int32_t* value, void** data) {
  if (!block) {
    if (value) *value = 0;
    if (data) *data = nullptr;
    return 0;
  }
  return get_from(block->slots, block->count, id, value, data);
}

int32_t DsGetAttrSizeFromEventAttr(DsEventAttributes* block, int id) {
  return block ? size_from(block->slots, block->count, id) : 0;
}

// Unlike DsGetAttribute, an unknown process is reported here, by DsGetProcEventAttributes.
int DsGetEventAttribute(int32_t process, int id, int32_t* value, void** data) {
  return DsGetAttrFromEventAttr(DsGetProcEventAttributes(process), id, value, data);
}

int32_t DsGetEventAttributeSize(int32_t process, int id) {
  return DsGetAttrSizeFromEventAttr(DsGetProcEventAttributes(process), id);
}

DsEvent* DsGetCurrentEvent(int32_t process) {
  DsProcessFields f{};
  return fields_of(process, &f, false) ? f.event : nullptr;
}

void DsConvertUnicodeKey(DsEvent* event) {
  uint32_t code = static_cast<uint32_t>(event->value[1]);  // word 3
  // One of the mask's bits is enough: 0x800000E9 is converted, with 0x00E9 as the character, while
  // 0x040000E9 has none of them and stays as it is.
  if (!DsIsUTF8Mode() || !(code & 0x9A000000u)) return;
  char16_t unit = static_cast<char16_t>(code & 0xFFFF);
  char out[8] = {};
  int n = VSSunicode_n2vssmbs_n(0, out, &unit, 4, 2, VSS_ORDER_NATIVE);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(out);
  // Only results of 1 or 4 bytes are accepted. Four bytes are packed with the first one highest,
  // so 01 02 03 04 becomes 0x01020304; any other length clears the code and is reported.
  if (n == 1) {
    event->value[1] = b[0];
  } else if (n == 4) {
    event->value[1] = static_cast<int32_t>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
  } else {
    event->value[1] = 0;
    DS_REPORT(DS_SEVERITY_ERROR, "VSSunicode_n2vssmbs_n failed");
  }
}
