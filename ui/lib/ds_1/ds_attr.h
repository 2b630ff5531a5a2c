// Attribute values of the display protocol and their wire forms in the two
// text modes (ds_types.h gives the table of data types).
//
// UTF-8 mode (the link's UTF-8 switch) changes texts and some blocks:
//   string           u16 byte count, UTF-8 bytes (no zero byte)
//   string arrays    i32 n = every byte after it, u16 texts, per text u16
//     (DsNlabelText, DsNyLabelText, DsNzLabelText, DsNlegendText,
//      DsNstringArray, DsNenumArray)         byte count and UTF-8 bytes
//   UCS-2 text       i32 byte count, UCS-2 code units, low byte first
//     (DsNfieldData, DsNfunctionCallVoid, DsNdata of PrintPrimitive)
//   menu data, command strings, tree data    written only (reading them is
//                                            a fatal protocol error)
//   other blocks     i32 byte count, bytes
#pragma once

#include <cstdint>
#include <cstring>

#include "ui/lib/ds_1/ds_types.h"
#include "ui/lib/ds_1/ds_vocab.h"

// Text mode: UTF-8 when the link was connected with the UTF-8 switch (the
// link leaves it off under a registered environment); decided for each
// attribute as it is written or read.
void DsSetUTF8Mode(bool on);
bool DsIsUTF8Mode();

// Results of reading an attribute or the attributes of a message.
enum : int {
  DS_READ_OK = 0,
  DS_READ_BROKEN = -1,  // the message ends here; reading goes on at the next marker
  DS_READ_FATAL = -2,   // a fatal protocol error was reported
};

// Writes the id and the value; the message type being written decides the
// form of DsNdata. Prints the attribute when `print` is set.
void DsWriteAttribute(const DsTdata* slot, bool print, int message_type);
// The bytes DsWriteAttribute writes for the slots, written at `at` when
// every form needs no conversion (ints, longs, arrays; texts and blocks in
// byte mode) and all fit before `end`: the end of what was written. Null
// otherwise (the bytes from `at` on are then undefined).
unsigned char* ds_put_plain_attributes(unsigned char* at, const unsigned char* end, const DsTdata* slots,
                                       int32_t count);
// The bytes of a slot in the form that needs no conversion (texts and
// blocks as in byte mode); -1 for a type that is not transferable.
int64_t ds_plain_attribute_bytes(const DsTdata* slot);
// n values of a long array big-endian at `at` (16-bit values widened with
// their sign), and the same through the output stream: as many as its
// buffer has room for straight into it, the rest through the stream (the
// output ran short then).
void ds_put_longs(unsigned char* at, const int32_t* values, int32_t n);
void ds_put_longs(unsigned char* at, const int16_t* values, int32_t n);
void ds_write_longs(const int32_t* values, int32_t n);
void ds_write_longs(const int16_t* values, int32_t n);
// Reads one attribute into an empty slot.
int DsReadAttribute(DsTdata* slot, DsStringPool* pool);
// Reads a message's attributes: up to 32 into the slots (the count stored
// in *stored); more than 32 are read through by their types and dropped.
int ds_read_attributes(DsTdata* slots, DsStringPool* pool, int32_t count, int32_t* stored);

// The next free 128-byte buffer of the pool, or null.
char* DsStringMalloc(DsStringPool* pool);

// Fills a slot of a message to be sent (the slot does not own the data):
// int and long attributes take a value, texts a text, blocks and arrays the
// data with its byte size or element count. False (reported as "Unknown
// data type : %d\n") when the attribute's type does not take that form.
bool DsSetMessageAttribute(DsTdata* slot, int id, int32_t value);
bool DsSetMessageAttribute(DsTdata* slot, int id, const char* text);
bool DsSetMessageAttribute(DsTdata* slot, int id, const void* data, int32_t size);
// The same without the report: false (the slot untouched) when the type
// does not take that form.
inline bool ds_fill_slot(DsTdata* slot, int id, int32_t value) {
  const int type = ds_attribute_type(id);
  if (type != DS_TYPE_INT && type != DS_TYPE_LONG) return false;
  *slot = DsTdata{id, 0, 4, value, nullptr};
  ds_mask_set(ds_attr_write_mask, id);
  return true;
}
inline bool ds_fill_slot(DsTdata* slot, int id, const char* text) {
  if (ds_attribute_type(id) != DS_TYPE_STRING) return false;
  *slot = DsTdata{id, 0, text ? static_cast<int32_t>(std::strlen(text)) : 0, 0, const_cast<char*>(text)};
  ds_mask_set(ds_attr_write_mask, id);
  return true;
}
inline bool ds_fill_slot(DsTdata* slot, int id, const void* data, int32_t size) {
  const int type = ds_attribute_type(id);
  if (type != DS_TYPE_BLOCK && type != DS_TYPE_SHORTS && type != DS_TYPE_LONGS && type != DS_TYPE_POINTS) return false;
  *slot = DsTdata{id, 0, size, 0, const_cast<void*>(data)};
  ds_mask_set(ds_attr_write_mask, id);
  return true;
}
// A received value: ints and longs in *value, texts, blocks and arrays in
// *data; with `take` the slot stops owning the data (the caller frees it
// with mal_free). False for an empty slot.
bool DsGetMessageAttribute(DsTdata* slot, int32_t* value, void** data, bool take);

void DsCleanDsTdata(DsTdata* slot);
void DsCopyDsTdata(DsTdata* dst, const DsTdata* src);
void DsCleanMessage(DsTdata* slots);  // all 32
// "  attribute %20s : " and the value by type, through DsMessage.
void DsPrintSelectorArgument(const DsTdata* slot);

// Allocation of received data (the default pool, freeable alone).
void* ds_alloc(int32_t size);
