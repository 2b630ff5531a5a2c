// The receiving side for one process: its reply slot, reply errors, DLL
// messages, the attributes of replies and of the current extended event,
// and the conversion of key codes that arrive as UCS-2 characters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/lib/ds_1/ds_types.h"

// Process id 0 names the virtual machine's first process throughout.
DsReply* DsGetReply(int32_t process);
// Class-3, class-5 and class-9 bodies: the process id (0 when the message's
// process is unknown and the message was dropped).
int32_t DsReadReply();
int32_t DsReadReplyError();
void DsSetReplyError(int32_t process);
// A DLL message into the process's reply slot; when it carries DsNdllName,
// DsNfunctionCall and DsNmode, writes "%s %s" (name, call) into the buffer
// of `size` bytes and returns the mode, else 0.
int32_t DsReadDLL(char* buffer, size_t size);
// The reply state, taken (reset to 0); reads the input once first when no
// reply has come. -1 for an unknown process.
int DsNextReply(int32_t process);
// Blocking wait: DsNextReply until it gives a result, waiting for input
// without limit in between (the whole machine waits).
int DsWaitReply(int32_t process);

int DsGetAttribute(int32_t process, int id, int32_t* value, void** data);
int32_t DsGetAttributeSize(int32_t process, int id);
DsEventAttributes* DsGetProcEventAttributes(int32_t process);
int DsGetAttrFromEventAttr(DsEventAttributes* block, int id, int32_t* value, void** data);
int32_t DsGetAttrSizeFromEventAttr(DsEventAttributes* block, int id);
int DsGetEventAttribute(int32_t process, int id, int32_t* value, void** data);
int32_t DsGetEventAttributeSize(int32_t process, int id);
DsEvent* DsGetCurrentEvent(int32_t process);

// In UTF-8 mode, a key press whose code has any of the bits 0x9A000000
// carries a UCS-2 character in its low 16 bits: it becomes the internal
// code of that character.
void DsConvertUnicodeKey(DsEvent* event);
