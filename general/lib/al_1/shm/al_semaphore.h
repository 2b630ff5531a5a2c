// Synchronisation objects: process-local semaphores and mutexes behind one
// small interface (take, give back, test, destroy), and the means by which
// threads that a loaded library starts hand work to the main thread: they
// take a mutex around their queues and release a semaphore that IpcWait
// waits on. Any thread may take and release; only the main thread creates,
// destroys and registers them.
//
// A semaphore is an eventfd in semaphore mode (counting up to 100,000), so
// IpcWait waits on it like any descriptor; a mutex is a robust recursive
// mutex of this process (a holder thread that ends makes the next take
// report an abandoned mutex).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

// Kinds and creation flags.
enum : int {
  AL_SO_INVALID = 0,
  AL_SO_SEMAPHORE = 1,
  AL_SO_MUTEX = 2,
  AL_SO_KIND_MASK = 0x3,
  AL_SO_LOCKED = 0x200,  // semaphore count 0, mutex owned by the creating thread
  AL_SO_MAX_COUNT = 100000,
};

// The handler that IpcWait runs on the main thread (IpcObjectHandler).
using SyncHandler = void (*)(int handle, void* argument);

struct SyncObject {
  int32_t kind;                        // AL_SO_*
  int (*take)(SyncObject* object);     // used by al_so_get
  int (*release)(SyncObject* object);  // used by al_so_release
  int descriptor;                      // semaphore: the eventfd
  pthread_mutex_t* mutex;              // mutex: the system object
  std::atomic<int32_t> count;          // semaphore: signals not yet taken
  SyncHandler handler;                 // registered with IpcWait
  void* handler_argument;
};

// 0 and the object; -2 when the record cannot be allocated; -1 when the
// system object cannot be made (logged). The third argument is not used.
int al_so_create(SyncObject** object, int flags, void* unused);
// 0 taken, -1 failed or abandoned (logged), -2 for a null object.
int al_so_get(SyncObject* object);
// 0 released, -1 failed (logged; also a semaphore at its maximum or a mutex
// this thread does not own), -2 for a null object.
int al_so_release(SyncObject* object);
int al_so_valid(SyncObject* object);
// 0, -1 when the system object cannot be closed (the record stays), -2 for
// a null object.
int al_so_destroy(SyncObject* object);

// Registration with IpcWait (defined in the interprocess library): the
// handler runs on the main thread after the wait took one signal of the
// semaphore. 0; -1 for a mutex, which is not waitable here; -2 for null.
int al_so_add_to_ipcwait(SyncObject* object, SyncHandler handler, void* argument);
int al_so_remove_from_ipcwait(SyncObject* object);
