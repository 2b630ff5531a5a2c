// Synchronisation objects in IpcWait: a semaphore of the base library joins
// the wait as an event, so that a release from another thread wakes the
// main thread, which then runs the object's handler. Kept here rather than
// with the objects, so that a program using only the objects does not pull
// in the interprocess layer.
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/shm/al_semaphore.h"
#include "general/lib/nw_1/nw_wait.h"

namespace {

const char kSource[] = "\\general\\lib\\al_1\\al_semaphore";

// The wait has taken one signal from the eventfd: that signal is gone from
// the semaphore's count too.
void woken(IpcHandle handle, void* argument) {
  auto* o = static_cast<SyncObject*>(argument);
  o->count.fetch_sub(1);
  if (o->handler) o->handler(handle, o->handler_argument);
}

}  // namespace

int al_so_add_to_ipcwait(SyncObject* object, SyncHandler handler, void* argument) {
  if (!object) return -2;
  if (object->kind != AL_SO_SEMAPHORE) {
    log_mesg(kSource, __LINE__, "al_so_add_to_ipcwait", 0, "al_so_add_to_ipcwait: a %s cannot be waited for",
             object->kind == AL_SO_MUTEX ? "Mutex" : "destroyed object");
    return -1;
  }
  object->handler = handler;
  object->handler_argument = argument;
  IpcAddEvent(object->descriptor, woken, object);
  return 0;
}

int al_so_remove_from_ipcwait(SyncObject* object) {
  if (!object) return -2;
  if (object->kind == AL_SO_SEMAPHORE) IpcRemoveEventFromList(object->descriptor);
  return 0;
}
