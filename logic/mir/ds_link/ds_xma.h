// The display object bridge: a display object of class DsCxmaClient asks
// the virtual machine, through extended events of type 36, to act as a
// client of an object system. The requests go to a registered bridge of
// seven operations; the answers go back as XmaReply requests. Without a
// bridge every request is answered with "DS Bridge is not running".
#pragma once

#include <cstdint>

struct DsEventElement;

// The bridge's operations, in the order of the request kinds 0 to 6.
struct DsXmaBridge {
  void (*open_connection)(int32_t context);
  void (*create_object)(int32_t target, int32_t object, int32_t context, const char* text);
  void (*get_object_ref)(int32_t target, int32_t object, int32_t context);
  void (*bind_to_object_ref)(int32_t target, int32_t object, int32_t context, const char* text, const void* data);
  void (*invoke)(int32_t target, int32_t object, int32_t context, const char* text, const void* data,
                 int32_t size);
  void (*release)(int32_t target, int32_t object, int32_t context);
  void (*close_connection)(int32_t target, int32_t context);
};

// Request kinds (DsNmode; a request without it is an invoke).
enum : int32_t {
  DS_XMA_OPEN = 0,
  DS_XMA_CREATE = 1,
  DS_XMA_GET_REF = 2,
  DS_XMA_BIND = 3,
  DS_XMA_INVOKE = 4,
  DS_XMA_RELEASE = 5,
  DS_XMA_CLOSE = 6,
};

// Registers a private copy of the vector; the reset frees it.
void SetDsXMABridgeFunctionVector(const DsXmaBridge* bridge);
void ResetDsXMABridgeFunctionVector();

// Reads kind, context and arguments of a type-36 event and calls the
// matching operation. The caller frees the element.
void DsXMADispatchRequest(DsEventElement* element);

void DsXMAOpenConnection(int32_t context);
void DsXMACreateObject(int32_t target, int32_t object, int32_t context, const char* text);
void DsXMAGetObjectRef(int32_t target, int32_t object, int32_t context);
void DsXMABindToObjectRef(int32_t target, int32_t object, int32_t context, const char* text, const void* data);
void DsXMAInvoke(int32_t target, int32_t object, int32_t context, const char* text, const void* data,
                 int32_t size);
void DsXMARelease(int32_t target, int32_t object, int32_t context);
void DsXMACloseConnection(int32_t target, int32_t context);

// One XmaReply: DsNcontext when not 0, DsNmode unless an invoke, DsNerror
// when `error` is not 0, DsNstring with a text, DsNdata with data.
void DsXMASendReply(int32_t process, int32_t object, int32_t context, int32_t kind, int32_t error,
                    const char* text, const void* data, int32_t size);

void DsXMASendOpenConnectionError(int32_t context, int32_t error, const char* text);
void DsXMASendCreateObjectError(int32_t process, int32_t object, int32_t context, int32_t error, const char* text);
void DsXMASendGetObjectRefError(int32_t process, int32_t object, int32_t context, int32_t error, const char* text);
void DsXMASendBindToObjectRefError(int32_t process, int32_t object, int32_t context, int32_t error,
                                   const char* text);
void DsXMASendInvokeError(int32_t process, int32_t object, int32_t context, int32_t error, const char* text);
void DsXMASendReleaseError(int32_t process, int32_t object, int32_t context, int32_t error, const char* text);
void DsXMASendCloseConnectionError(int32_t process, int32_t context, int32_t error, const char* text);

void DsXMASendOpenConnectionResult(int32_t process, int32_t context);
void DsXMASendCreateObjectResult(int32_t process, int32_t object, int32_t context);
void DsXMASendGetObjectRefResult(int32_t process, int32_t object, int32_t context, const void* data, int32_t size);
void DsXMASendBindToObjectRefResult(int32_t process, int32_t object, int32_t context);
void DsXMASendInvokeResult(int32_t process, int32_t object, int32_t context, const void* data, int32_t size);
void DsXMASendReleaseResult(int32_t process, int32_t object, int32_t context);
void DsXMASendCloseConnectionResult(int32_t process, int32_t context);
