// The sending side of the display protocol: the one pending request, its
// attributes, sending and flushing, the synchronised mode with its sync
// round trip, the trace switches and the input wait.
#pragma once

#include <cstdint>

#include "ui/lib/ds_1/ds_types.h"

// Room for the attributes of a request encoded as they are set.
enum : int32_t { DS_REQUEST_BYTES = 1024 };

// The pending request (one instance). Each attribute is kept in its slot
// and, while every attribute so far took a form that needs no conversion
// (ints and longs; texts, blocks and arrays in byte mode) and the bytes fit,
// also encoded into `bytes` at once: sending is then the head and one copy
// of `bytes`. An attribute that is not encoded (a UTF-8 form, more bytes
// than the room, a duplicate) or a text-mode switch sets `encoded` to -1,
// and the request is written from its slots, with the same bytes. The data
// of texts, blocks and arrays must stay as it is until the request is sent:
// it is read when set, or when sent.
struct DsRequest {
  int32_t type;  // -1 while no request is pending
  int32_t process;
  int32_t object;
  int32_t message_class;  // 1
  int32_t count;          // 0 to 32
  DsTdata slots[DS_MAX_ATTRIBUTES];
  int32_t encoded;  // bytes of the attributes in `bytes`, or -1
  unsigned char bytes[DS_REQUEST_BYTES];
};
extern DsRequest ds_request;
// On by default; off, every request is written from its slots (the tests
// compare the two ways).
void ds_set_request_encoding(bool on);
// The text mode from DsSetUTF8Mode; a change drops the encoded bytes of
// the pending request (it is written from its slots).
void ds_note_text_mode(bool utf8);

// Switches, all off at start.
extern int ds_print_message;  // trace every message and attribute
extern int ds_print_event;    // trace events
extern int ds_auto_flush;     // flush after every request
extern int ds_synchronize;    // sync round trip after every request

// Begins a request with no attributes (an unsent one is replaced).
void DsSetRequest(int type, int32_t process, int32_t object);
// Adds an attribute: the new attribute count. Without a pending request,
// past 32 attributes or for a value its type does not take, nothing is
// added and the count stays.
int DsSetAttribute(int id, int32_t value);
int DsSetAttribute(int id, const char* text);
int DsSetAttribute(int id, const void* data, int32_t size);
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
