// The display object bridge (see ds_xma.h).
#include "logic/mir/ds_link/ds_xma.h"

#include <memory>

#include "logic/mir/ds_link/ds_link.h"
#include "ui/lib/ds_1/ds.h"

namespace {

// Hands requests of a display object to the function pointers of one registered bridge and sends
// the answers back as XmaReply requests. DsXMADispatchRequest unpacks an event and picks a wrapper
// by request kind; the wrapper calls the bridge's operation, or the matching error sender when
// there is none. After a call the wrapper sends nothing itself, so the answer is left to the
// operation, through the result and error senders. All of those end in DsXMASendReply, which alone
// talks to the display library.
constexpr const char* kNotRunning = "DS Bridge is not running";
// Null while no bridge is registered. It is looked up again for each request, so registering or
// resetting takes effect with the next one.
std::unique_ptr<DsXmaBridge> bridge;

// The operation of a registered bridge, or null.
template <typename Fn>
Fn op(Fn DsXmaBridge::*member) {
  // Null has two causes: no bridge at all, or a bridge that left this member null. The wrappers
  // treat both alike, so a bridge may fill in only some operations and the rest are answered with
  // an error.
  return bridge ? bridge.get()->*member : nullptr;
}

// The fallback stands in for a null block and for a missing attribute, but not for a stored 0:
// DsNmode present as 0 is an open, while an absent DsNmode becomes the invoke, 4.
int32_t event_long(DsEventAttributes* block, int id, int32_t fallback) {
  int32_t value = 0;
  void* data = nullptr;
  return block && DsGetAttrFromEventAttr(block, id, &value, &data) ? value : fallback;
}

// Null with size 0 when the block or the attribute is missing. Otherwise the pointer is the one
// the lookup gave, with nothing copied here, so it must not be used after the element is freed.
const void* event_data(DsEventAttributes* block, int id, int32_t* size) {
  int32_t value = 0;
  void* data = nullptr;
  *size = 0;
  if (!block || !DsGetAttrFromEventAttr(block, id, &value, &data)) return nullptr;
  *size = DsGetAttrSizeFromEventAttr(block, id);
  return data;
}

}  // namespace

void SetDsXMABridgeFunctionVector(const DsXmaBridge* vector) {
  // A null vector unregisters, just as the reset does. The struct is copied, so the caller's may
  // go away, but the functions it points to must stay callable.
  bridge = vector ? std::make_unique<DsXmaBridge>(*vector) : nullptr;
}
void ResetDsXMABridgeFunctionVector() { bridge.reset(); }

void DsXMASendReply(int32_t process, int32_t object, int32_t context, int32_t kind, int32_t error,
                    const char* text, const void* data, int32_t size) {
  // Starts the request that the following DsSetAttribute calls add to; no other request may be
  // started before DsSendRequest.
  DsSetRequest(XmaReply, process, object);
  // An omitted context reads as 0, the same default that DsXMADispatchRequest uses for requests.
  if (context != 0) DsSetAttribute(DsNcontext, context);
  // An open reply does carry its kind, as DsNmode=0; only the invoke, the default kind, is left
  // out.
  if (kind != DS_XMA_INVOKE) DsSetAttribute(DsNmode, kind);
  if (error != 0) DsSetAttribute(DsNerror, error);
  if (text) DsSetAttribute(DsNstring, text);
  // The pointer decides, not the size: non-null data of size 0 still sets the attribute, while
  // null data drops it whatever the size.
  if (data) DsSetAttribute(DsNdata, data, size);
  DsSendRequest();
  DsFlush();
}

// An open request is passed on with its context alone, so its error goes to process 0 and object
// 0, and the context is what ties it to the request.
void DsXMASendOpenConnectionError(int32_t context, int32_t error, const char* text) {
  DsXMASendReply(0, 0, context, DS_XMA_OPEN, error, text, nullptr, 0);
}
void DsXMASendCreateObjectError(int32_t process, int32_t object, int32_t context, int32_t error, const char* text) {
  DsXMASendReply(process, object, context, DS_XMA_CREATE, error, text, nullptr, 0);
}
void DsXMASendGetObjectRefError(int32_t process, int32_t object, int32_t context, int32_t error, const char* text) {
  DsXMASendReply(process, object, context, DS_XMA_GET_REF, error, text, nullptr, 0);
}
void DsXMASendBindToObjectRefError(int32_t process, int32_t object, int32_t context, int32_t error,
                                   const char* text) {
  DsXMASendReply(process, object, context, DS_XMA_BIND, error, text, nullptr, 0);
}
void DsXMASendInvokeError(int32_t process, int32_t object, int32_t context, int32_t error, const char* text) {
  DsXMASendReply(process, object, context, DS_XMA_INVOKE, error, text, nullptr, 0);
}
void DsXMASendReleaseError(int32_t process, int32_t object, int32_t context, int32_t error, const char* text) {
  DsXMASendReply(process, object, context, DS_XMA_RELEASE, error, text, nullptr, 0);
}
// A connection is closed as a whole, so the object is sent as 0.
void DsXMASendCloseConnectionError(int32_t process, int32_t context, int32_t error, const char* text) {
  DsXMASendReply(process, 0, context, DS_XMA_CLOSE, error, text, nullptr, 0);
}

// Unlike the open error, the success names a process, which the bridge has to supply.
void DsXMASendOpenConnectionResult(int32_t process, int32_t context) {
  DsXMASendReply(process, 0, context, DS_XMA_OPEN, 0, nullptr, nullptr, 0);
}
void DsXMASendCreateObjectResult(int32_t process, int32_t object, int32_t context) {
  DsXMASendReply(process, object, context, DS_XMA_CREATE, 0, nullptr, nullptr, 0);
}
void DsXMASendGetObjectRefResult(int32_t process, int32_t object, int32_t context, const void* data, int32_t size) {
  DsXMASendReply(process, object, context, DS_XMA_GET_REF, 0, nullptr, data, size);
}
void DsXMASendBindToObjectRefResult(int32_t process, int32_t object, int32_t context) {
  DsXMASendReply(process, object, context, DS_XMA_BIND, 0, nullptr, nullptr, 0);
}
// The leanest reply: with context 9 and four bytes of data it carries just DsNcontext and DsNdata,
// since neither the kind nor an error of 0 is written.
void DsXMASendInvokeResult(int32_t process, int32_t object, int32_t context, const void* data, int32_t size) {
  DsXMASendReply(process, object, context, DS_XMA_INVOKE, 0, nullptr, data, size);
}
void DsXMASendReleaseResult(int32_t process, int32_t object, int32_t context) {
  DsXMASendReply(process, object, context, DS_XMA_RELEASE, 0, nullptr, nullptr, 0);
}
void DsXMASendCloseConnectionResult(int32_t process, int32_t context) {
  DsXMASendReply(process, 0, context, DS_XMA_CLOSE, 0, nullptr, nullptr, 0);
}

void DsXMAOpenConnection(int32_t context) {
  // Returning the void call ends the function here, so the error below is sent only when the
  // operation is missing.
  if (auto f = op(&DsXmaBridge::open_connection)) return f(context);
  DsXMASendOpenConnectionError(context, 1, kNotRunning);
}
void DsXMACreateObject(int32_t target, int32_t object, int32_t context, const char* text) {
  if (auto f = op(&DsXmaBridge::create_object)) return f(target, object, context, text);
  DsXMASendCreateObjectError(target, object, context, 1, kNotRunning);
}
void DsXMAGetObjectRef(int32_t target, int32_t object, int32_t context) {
  if (auto f = op(&DsXmaBridge::get_object_ref)) return f(target, object, context);
  DsXMASendGetObjectRefError(target, object, context, 1, kNotRunning);
}
void DsXMABindToObjectRef(int32_t target, int32_t object, int32_t context, const char* text, const void* data) {
  if (auto f = op(&DsXmaBridge::bind_to_object_ref)) return f(target, object, context, text, data);
  // The error number depends on the request: open, create and get-ref answer 1, bind and invoke 2,
  // release and close 3. The text is the same for all.
  DsXMASendBindToObjectRefError(target, object, context, 2, kNotRunning);
}
void DsXMAInvoke(int32_t target, int32_t object, int32_t context, const char* text, const void* data,
                 int32_t size) {
  if (auto f = op(&DsXmaBridge::invoke)) return f(target, object, context, text, data, size);
  DsXMASendInvokeError(target, object, context, 2, kNotRunning);
}
void DsXMARelease(int32_t target, int32_t object, int32_t context) {
  if (auto f = op(&DsXmaBridge::release)) return f(target, object, context);
  DsXMASendReleaseError(target, object, context, 3, kNotRunning);
}
void DsXMACloseConnection(int32_t target, int32_t context) {
  if (auto f = op(&DsXmaBridge::close_connection)) return f(target, context);
  DsXMASendCloseConnectionError(target, context, 3, kNotRunning);
}

void DsXMADispatchRequest(DsEventElement* element) {
  if (!element) return;
  DsEventAttributes* block = element->attributes;
  const int32_t target = element->event.target;
  const int32_t object = element->event.value[0];
  // A request without DsNmode must count as an invoke, matching DsXMASendReply, which leaves the
  // kind out for the same case.
  const int32_t kind = event_long(block, DsNmode, DS_XMA_INVOKE);
  const int32_t context = event_long(block, DsNcontext, 0);
  int32_t text_size = 0, data_size = 0;
  // Text and data are both optional: an absent one goes on to the operation as null, so create,
  // bind and invoke operations must expect that.
  const char* text = static_cast<const char*>(event_data(block, DsNstring, &text_size));
  const void* data = event_data(block, DsNdata, &data_size);
  switch (kind) {
    // The event's target and object are not passed on for an open; the operation gets only the
    // context.
    case DS_XMA_OPEN: DsXMAOpenConnection(context); break;
    case DS_XMA_CREATE: DsXMACreateObject(target, object, context, text); break;
    case DS_XMA_GET_REF: DsXMAGetObjectRef(target, object, context); break;
    case DS_XMA_BIND: DsXMABindToObjectRef(target, object, context, text, data); break;
    case DS_XMA_INVOKE: DsXMAInvoke(target, object, context, text, data, data_size); break;
    case DS_XMA_RELEASE: DsXMARelease(target, object, context); break;
    case DS_XMA_CLOSE: DsXMACloseConnection(target, context); break;
    default: break;  // an unknown kind does nothing
  }
}
