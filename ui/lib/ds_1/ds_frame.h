// Framing of the byte stream between the virtual machine and its display
// server: the marker, the message classes, headers, signals and the event
// records. All integers are big-endian.
//
//   framed message   marker 9A EA, i16 class, body by class
//   class 1 (to server)   request: header, attributes
//   class 3 (from server) reply: header, attributes
//   class 4 (from server) event: i16 type, i32 target, the type's fields
//   class 5 (from server) reply error: header only
//   class 6 (from server) signal: i16 kind, i32 first, i32 second
//   class 7 (both)        sync: no body
//   class 8 (from server) fatal error of a process: i32 process, i32 object
//   class 9 (from server) DLL message: header, attributes
//   class 10 (from server) extended event: i16 type, i32 target, i32 object,
//                         i32 count, attributes
//   header           i16 message type, i32 process, i32 object, i32 count
//   attribute        i16 id, value by the id's data type (ds_attr.h)
#pragma once

#include <cstdint>

#include "general/lib/al_1/stream/al_stream.h"
#include "ui/lib/ds_1/ds_types.h"

enum : int {
  DS_CLASS_REQUEST = 1,
  DS_CLASS_REPLY = 3,
  DS_CLASS_EVENT = 4,
  DS_CLASS_REPLY_ERROR = 5,
  DS_CLASS_SIGNAL = 6,
  DS_CLASS_SYNC = 7,
  DS_CLASS_FATAL = 8,
  DS_CLASS_DLL = 9,
  DS_CLASS_EXT_EVENT = 10,
};
inline constexpr unsigned char DS_MARKER_FIRST = 0x9A;
inline constexpr unsigned char DS_MARKER_SECOND = 0xEA;

// The two streams of the link: to the server and from it.
extern AlStream* ds_outstream;
extern AlStream* ds_instream;

// Writers. Each notes when the output buffer had less room than it needed
// (DsWriteHasFlushed, ds_request.h).
bool DsWriteMessageNumber();
void DsWriteMessageClass(int message_class);
void DsWriteMessageErrorStatus(int status);
void DsWriteMessageHeader(int type, int32_t process, int32_t object, int32_t count);
void DsWriteShort(int value);
void DsWriteLong(int32_t value);
void DsWriteBlock(const void* data, int32_t length);
void ds_note_output_room(int32_t needed);

// Readers. The marker is the two bytes 9A EA together; bytes before it are
// skipped. False at the end of the input.
bool DsReadMessageNumber();
int DsReadMessageClass();
void DsReadMessageErrorStatus(int* status);
void DsReadMessageHeader(int* type, int32_t* process, int32_t* object, int32_t* count);
void DsReadSignal(int* kind, int32_t* first, int32_t* second);
int32_t DsReadMulFatalError();
// A class-4 body into an event record; false for an event type that class 4
// does not carry (the record then holds only type and target).
bool DsReadEvent(DsEvent* event);
// A class-10 body into a record and an attribute block; false when the
// message broke off (its rest is skipped by the next marker search).
bool DsReadExtEvent(DsEvent* event, DsEventAttributes* block);
// Copies the attributes of a grid event into its record.
void DsMapGridEvent(DsEvent* event, const DsEventAttributes* block);

// True when the input stream ended or failed during the last reads.
inline bool ds_input_failed() { return !ds_instream || (ds_instream->flags & (AL_S_EOF | AL_S_ERROR)); }
