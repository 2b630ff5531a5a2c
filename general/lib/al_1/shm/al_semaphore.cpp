// Synchronisation objects: semaphores on eventfd and robust recursive
// mutexes, created, taken, released and destroyed through one record.
#include "general/lib/al_1/shm/al_semaphore.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace {

// Puts an eventfd semaphore and a pthread mutex behind one record whose take and release pointers
// are set at creation, so al_so_get and al_so_release need no test of the kind. A semaphore keeps
// its state twice: the eventfd counter wakes waiters, while count, which is raised before the
// write and lowered after the read, enforces the maximum. The kind stays AL_SO_INVALID until the
// system object exists, and destruction clears it again before closing that object.
const char kSource[] = "\\general\\lib\\al_1\\al_semaphore";

const char* kind_text(int kind) {
  return kind == AL_SO_SEMAPHORE ? "Semaphore" : kind == AL_SO_MUTEX ? "Mutex" : "Wrong type";
}

// Waits without time limit for one signal of the eventfd. The descriptor
// does not block, so that IpcWait, which also takes signals from it, never
// hangs in its read when another thread took the signal first.
int take_semaphore(SyncObject* o) {
  for (;;) {
    // In semaphore mode a read takes exactly one signal: it lowers the eventfd counter by one and
    // yields the value 1, which is not needed here.
    uint64_t value;
    if (read(o->descriptor, &value, sizeof value) == sizeof value) {
      o->count.fetch_sub(1);
      return 0;
    }
    if (errno == EAGAIN) {
      pollfd p{o->descriptor, POLLIN, 0};
      if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    } else if (errno == EINTR) {
      continue;
    }
    log_mesg(kSource, __LINE__, "getSyncSemaphore", 0, "Error in getSync() %d", errno);
    return -1;
  }
}

int release_semaphore(SyncObject* o) {
  int32_t count = o->count.load();
  // A failed exchange reloads count, so the limit is tested afresh each round: 99,999 may become
  // 100,000, but the next release fails.
  do {
    if (count >= AL_SO_MAX_COUNT) {
      log_mesg(kSource, __LINE__, "releaseSyncSemaphore", 0, "Error in releaseSync() %d", EOVERFLOW);
      return -1;
    }
  } while (!o->count.compare_exchange_weak(count, count + 1));
  // The count is already raised here, so a thread that reads this signal at once lowers it from 1
  // to 0, not from 0 to -1. A failed write takes the raise back.
  const uint64_t one = 1;
  if (write(o->descriptor, &one, sizeof one) != sizeof one) {
    o->count.fetch_sub(1);
    log_mesg(kSource, __LINE__, "releaseSyncSemaphore", 0, "Error in releaseSync() %d", errno);
    return -1;
  }
  return 0;
}

int take_mutex(SyncObject* o) {
  int r = pthread_mutex_lock(o->mutex);
  if (r == 0) return 0;
  // Abandoned by a thread that ended holding it: this thread owns it now,
  // but the take is not a normal one.
  if (r == EOWNERDEAD) pthread_mutex_consistent(o->mutex);
  // The -1 covers two states: after EOWNERDEAD the caller holds the mutex and has to release it,
  // after other errors it does not.
  log_mesg(kSource, __LINE__, "getSyncMutex", 0, "Error in getSync() %d", r);
  return -1;
}

int release_mutex(SyncObject* o) {
  int r = pthread_mutex_unlock(o->mutex);
  if (r == 0) return 0;
  log_mesg(kSource, __LINE__, "releaseSyncMutex", 0, "Error in releaseSync() %d", r);
  return -1;
}

int do_nothing(SyncObject*) { return 0; }

// Pthread calls return their error instead of setting errno, so it is copied there for
// al_so_create to log. With locked set, the calling thread becomes the owner.
pthread_mutex_t* make_mutex(bool locked) {
  auto* m = static_cast<pthread_mutex_t*>(al_malloc(sizeof(pthread_mutex_t)));
  if (!m) {
    errno = ENOMEM;
    return nullptr;
  }
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  int r = pthread_mutex_init(m, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (r == 0 && locked) r = pthread_mutex_lock(m);
  if (r != 0) {
    al_free(m);
    errno = r;
    return nullptr;
  }
  return m;
}

}  // namespace

int al_so_create(SyncObject** object, int flags, void*) {
  void* block = al_malloc(sizeof(SyncObject));
  if (!block) {
    *object = nullptr;
    return -2;
  }
  auto* o = new (block) SyncObject{};
  // Zero is a valid descriptor, so -1 marks that there is none.
  o->descriptor = -1;
  // Flags 0x201 give kind 1 and locked, hence an eventfd starting at 0; kind bits 0 or 3 match
  // neither branch and fail with EINVAL.
  const int kind = flags & AL_SO_KIND_MASK;
  const bool locked = (flags & AL_SO_LOCKED) != 0;
  int error = EINVAL;
  if (kind == AL_SO_SEMAPHORE) {
    o->descriptor = eventfd(locked ? 0 : 1, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    error = errno;
    o->count.store(locked ? 0 : 1);
    o->take = take_semaphore;
    o->release = release_semaphore;
    if (o->descriptor >= 0) o->kind = AL_SO_SEMAPHORE;
  } else if (kind == AL_SO_MUTEX) {
    o->mutex = make_mutex(locked);
    error = errno;
    o->take = take_mutex;
    o->release = release_mutex;
    if (o->mutex) o->kind = AL_SO_MUTEX;
  }
  if (o->kind == AL_SO_INVALID) {
    log_mesg(kSource, __LINE__, "al_so_create", 0, "Error in al_so_create(%s) locked? %d error %d", kind_text(kind),
             locked ? 1 : 0, error);
    o->~SyncObject();
    al_free(o);
    *object = nullptr;
    return -1;
  }
  *object = o;
  return 0;
}

int al_so_get(SyncObject* object) {
  if (!object) return -2;
  return (object->take ? object->take : do_nothing)(object);
}

int al_so_release(SyncObject* object) {
  if (!object) return -2;
  return (object->release ? object->release : do_nothing)(object);
}

int al_so_valid(SyncObject* object) { return object ? object->kind : 0; }

int al_so_destroy(SyncObject* object) {
  if (!object) return -2;
  const int kind = object->kind;
  if (kind == AL_SO_SEMAPHORE || kind == AL_SO_MUTEX) {
    // If closing fails below, the record stays allocated but al_so_valid reports 0, and get and
    // release answer 0 through do_nothing.
    object->kind = AL_SO_INVALID;
    object->take = nullptr;
    object->release = nullptr;
    int r = 0;
    if (kind == AL_SO_SEMAPHORE) {
      r = close(object->descriptor) == 0 ? 0 : errno;
      object->descriptor = -1;
    } else {
      r = pthread_mutex_destroy(object->mutex);
      if (r == 0) {
        al_free(object->mutex);
        object->mutex = nullptr;
      }
    }
    if (r != 0) {
      log_mesg(kSource, __LINE__, "al_so_destroy", 0, "Error in al_so_destroy(%s) %d", kind_text(kind), r);
      return -1;
    }
  }
  // The record was built by placement new in al_malloc memory, so it needs an explicit destructor
  // call and al_free, not delete.
  object->~SyncObject();
  al_free(object);
  return 0;
}
