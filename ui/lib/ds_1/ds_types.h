// Records of the display protocol library: one attribute value (DsTdata),
// the string pool of a received message, the event record, the attribute
// block of an extended event and a process's reply slot; and the limits
// that every size received from the display server is checked against.
#pragma once

#include <cstdint>

// Data types of attributes: what follows the attribute id on the wire.
//
//   type  name        wire form
//   1     int         i32
//   2     long        i32
//   3     string      byte mode: bytes and a zero byte; UTF-8 mode: u16 count, UTF-8 bytes
//   4     data block  i32 count (negative sent as 0), bytes; special forms in UTF-8 mode
//   5     short array i32 count (negative sent as 0), count x i16
//   6     long array  i32 count, count x i32
//   8     point array as 6
//   7, 9  (undefined, argument list): not transferable
enum : int {
  DS_TYPE_NONE = 0,
  DS_TYPE_INT = 1,
  DS_TYPE_LONG = 2,
  DS_TYPE_STRING = 3,
  DS_TYPE_BLOCK = 4,
  DS_TYPE_SHORTS = 5,
  DS_TYPE_LONGS = 6,
  DS_TYPE_UNDEFINED = 7,
  DS_TYPE_POINTS = 8,
  DS_TYPE_ARGLIST = 9,
};

// Limits of what is received. Every text, block and array length read from
// the display server is checked against DS_MAX_RECEIVE_BYTES before anything
// is allocated; a length above it ends its message (the reader goes on at
// the next marker).
enum : int32_t {
  DS_MAX_ATTRIBUTES = 32,              // attributes of one message
  DS_MAX_RECEIVE_BYTES = 16 << 20,     // text, block or array bytes of one attribute
  DS_TEXT_BUFFER = 4096,               // a received text keeps at most 4095 bytes
  DS_POOL_BUFFER = 128,                // a string-pool buffer
};

// One attribute value. Types 1 and 2 keep the value in `value` (size 4);
// texts, blocks and arrays point `data` at their bytes, with `size` the text
// length without its zero byte, the block's bytes or the element count.
struct DsTdata {
  int32_t id;     // attribute id, 0 when the slot is empty
  int32_t owned;  // 1: `data` is this slot's allocation, freed when it is cleaned
  int32_t size;
  int32_t value;  // types 1 and 2
  void* data;     // types 3 to 6 and 8
};

// Two 128-byte buffers that hold the short texts and blocks of one received
// message; longer ones, and any once both are used, get an allocation.
struct DsStringPool {
  int32_t used;
  char buffers[2][DS_POOL_BUFFER];
};

// The event record: type, target, nine values and two 16-bit fields.
struct DsEvent {
  int32_t type;      // word 0
  int32_t target;    // word 1: process group, or process for types 16, 18, 19, 28, 34, 37
  int32_t value[9];  // words 2 to 10
  int16_t field[2];  // the two 16-bit fields
};
inline int32_t& ds_event_word(DsEvent& event, int word) {
  return word == 0 ? event.type : word == 1 ? event.target : event.value[word - 2];
}

// The attributes of an extended event.
struct DsEventAttributes {
  int32_t count;
  DsTdata slots[DS_MAX_ATTRIBUTES];
  DsStringPool pool;
};

// Reply states.
enum : int32_t {
  DS_REPLY_NONE = 0,
  DS_REPLY_ARRIVED = 1,  // a reply or a DLL message
  DS_REPLY_ERROR = -1,
};

// A process's reply slot.
struct DsReply {
  int32_t type;   // message type of the last reply
  int32_t state;  // DS_REPLY_*
  int32_t count;  // attributes in the slots
  int32_t object;
  DsTdata slots[DS_MAX_ATTRIBUTES];
  DsStringPool pool;
};
