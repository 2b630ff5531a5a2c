// Performance counters, writer side: attach to the performance data area
// (asking the performance library to create it when there is none), find
// the counter of an object and of this environment's instance, and write
// values with atomic 32-bit operations.
#include "general/lib/al_1/env/al_perf.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_registry.h"
#include "general/lib/al_1/shm/al_shlib.h"
#include "platform/perfdata/layout/kperf_layout.h"

using namespace kperf;

struct PerfCounterRef {
  uint32_t* value;   // the counter's word in the area
  uint32_t kind;     // kPerfPlain, kPerfDelta or kPerfTimeStamp
  int32_t object;
  int32_t counter;
  uint32_t instance;  // identifier of the instance, 0 for object 0
  void* area;         // the mapping the reference was made in
};

namespace {

constexpr const char* kSource = "\\general\\lib\\al_1\\al_perf";
constexpr const char* kKeyword = "kperfdll";
constexpr uint32_t kNone = static_cast<uint32_t>(-1);

void* g_area = nullptr;  // the mapped area, null while detached
uint32_t g_version = 0;
bool g_told = false;  // "could not link" was written

// The counters each object takes.
bool counter_of_object(int32_t object, int32_t counter) {
  if (object == 0) return counter >= 0 && counter <= 10;
  if (object == 1) return counter >= 11 && counter <= 14;
  return false;
}

// Whether an opened area may be used: of this user (or root), open to no
// more than owner and group, of this layout and complete. Waits a little
// for a creator that has not written the magic yet.
void* map_checked(int fd, const char* name, bool quiet) {
  struct stat st;
  if (fstat(fd, &st) != 0) return nullptr;
  if (!access_sound(st)) {
    if (!quiet)
      log_mesg(kSource, __LINE__, kKeyword, 0,
               "performance data '%s' is owned by uid %u with mode %04o, not by uid %u with mode 0600 or 0660: "
               "refused",
               name, static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777),
               static_cast<unsigned>(geteuid()));
    return nullptr;
  }
  void* area = st.st_size >= kPerfHeaderSize
                   ? mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                   : MAP_FAILED;
  if (area == MAP_FAILED) {
    if (!quiet) log_mesg(kSource, __LINE__, kKeyword, 0, "unable to map Kelo Performance Data in process space");
    return nullptr;
  }
  for (int i = 0; i < 100 && load(area, H_MAGIC) != kPerfMagic; ++i) usleep(1000);
  if (!layout_sound(area, static_cast<uint64_t>(st.st_size))) {
    munmap(area, static_cast<size_t>(st.st_size));
    if (!quiet) log_mesg(kSource, __LINE__, kKeyword, 0, "unable to map Kelo Performance Data in process space");
    return nullptr;
  }
  return area;
}

// Opens and maps the area; with create, asks the library to make it when
// it does not exist.
bool attach(bool create, bool quiet) {
  if (g_area != nullptr) return true;
  char name[256];
  area_name(name, sizeof name);
  int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
  if (fd < 0 && errno == ENOENT && create) {
    void* library = sli_access("kperfdll.so", "KSE_PERFDLL");
    if (library == nullptr) {
      log_mesg(kSource, __LINE__, kKeyword, 0, "Could not load Kelo Performance DLL!");
      return false;
    }
    auto make = reinterpret_cast<int (*)()>(sli_trysym(library, "CreateKeloPerformanceData"));
    if (make == nullptr) {
      log_mesg(kSource, __LINE__, kKeyword, 0, "Could not refer to Kelo Performance Data creation function!");
      sli_close(library);
      return false;
    }
    if (make() == 0) {
      log_mesg(kSource, __LINE__, kKeyword, 0, "Could not create Kelo Performance Data structure!");
      return false;
    }
    return attach(false, quiet);
  }
  if (fd < 0) return false;
  g_area = map_checked(fd, name, quiet);
  close(fd);
  if (g_area != nullptr) g_version = load(g_area, H_VERSION);
  return g_area != nullptr;
}

// The definitions of the area, found by number; 0 when there is none.
uint32_t object_def(int32_t object) {
  const uint32_t at = load(g_area, H_OBJECT_DEFS), count = load(g_area, H_OBJECT_COUNT);
  for (uint32_t i = 0; i < count; ++i)
    if (load(g_area, at + i * kPerfObjectDefSize + O_NUMBER) == static_cast<uint32_t>(object))
      return at + i * kPerfObjectDefSize;
  return 0;
}

uint32_t counter_def(int32_t object, int32_t counter) {
  const uint32_t at = load(g_area, H_COUNTER_DEFS), count = load(g_area, H_COUNTER_COUNT);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t def = at + i * kPerfCounterDefSize;
    if (load(g_area, def + C_NUMBER) == static_cast<uint32_t>(counter) &&
        load(g_area, def + C_OBJECT) == static_cast<uint32_t>(object) && load(g_area, def + C_KIND) != 0)
      return def;
  }
  return 0;
}

// The chain lock of the instance chains: the holder's process id in the
// header; a holder that has ended is replaced.
void chain_lock() {
  const uint32_t self = static_cast<uint32_t>(getpid());
  uint32_t* lock = word(g_area, H_LOCK);
  for (int spins = 0;; ++spins) {
    uint32_t holder = 0;
    if (__atomic_compare_exchange_n(lock, &holder, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    if (spins > 1000 && holder != 0 && kill(static_cast<pid_t>(holder), 0) != 0 && errno == ESRCH &&
        __atomic_compare_exchange_n(lock, &holder, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return;
    if (spins < 100)
      sched_yield();
    else
      usleep(100);
  }
}
void chain_unlock() { __atomic_store_n(word(g_area, H_LOCK), 0u, __ATOMIC_RELEASE); }

uint32_t instance_at(uint32_t object, uint32_t index) {
  return load(g_area, object + O_DATA) + index * load(g_area, object + O_INSTANCE_SIZE);
}

// Walks the in-use chain; calls visit(index, previous index) until it
// returns true. False when the chain runs into a free or impossible index
// ("Chain of in-use instances not correct").
template <typename Visit>
bool walk_in_use(uint32_t object, Visit visit) {
  const uint32_t max = load(g_area, object + O_MAX_INSTANCES);
  uint32_t previous = kNone;
  uint32_t steps = 0;
  for (uint32_t index = load(g_area, object + O_USED_HEAD); index != kNone; ++steps) {
    if (index >= max || steps >= max || load(g_area, instance_at(object, index) + I_ID) == 0) {
      log_mesg(kSource, __LINE__, kKeyword, 0, "Chain of in-use instances not correct");
      return false;
    }
    if (visit(index, previous)) return true;
    previous = index;
    index = load(g_area, instance_at(object, index) + I_NEXT);
  }
  return true;
}

// The instance of this environment (made from the head of the free chain
// when there is none), with one more open; its offset, or 0. Under the
// chain lock.
uint32_t open_instance(uint32_t object, int32_t number, uint32_t* id) {
  if (number != 1) {
    log_mesg(kSource, __LINE__, kKeyword, 0, "unknown object type");
    return 0;
  }
  char name[kPerfNameSize] = {};
  const char* environment = GetKseName();
  snprintf(name, sizeof name, "%s", environment != nullptr ? environment : "");
  uint32_t found = 0, last = kNone;
  bool sound = walk_in_use(object, [&](uint32_t index, uint32_t) {
    last = index;
    const uint32_t at = instance_at(object, index);
    if (strncmp(reinterpret_cast<const char*>(word(g_area, at + I_NAME)), name, kPerfNameSize) != 0) return false;
    found = at;
    return true;
  });
  if (!sound) return 0;
  if (found == 0) {
    const uint32_t index = load(g_area, object + O_FREE_HEAD);
    if (load(g_area, object + O_IN_USE) >= load(g_area, object + O_MAX_INSTANCES))
      log_mesg(kSource, __LINE__, kKeyword, LOG_WARNING, "no more instances available");
    if (index == kNone || index >= load(g_area, object + O_MAX_INSTANCES)) {
      log_mesg(kSource, __LINE__, kKeyword, 0, "Out of instances for object %d", number);
      return 0;
    }
    found = instance_at(object, index);
    store(g_area, object + O_FREE_HEAD, load(g_area, found + I_NEXT));
    memcpy(word(g_area, found + I_NAME), name, kPerfNameSize);
    store(g_area, found + I_NEXT, kNone);
    store(g_area, found + I_OPENS, 0);
    store(g_area, found + I_CLOSES, 0);
    for (uint32_t c = 0; c < load(g_area, object + O_BLOCK_SIZE); c += 4) store(g_area, found + I_COUNTERS + c, 0);
    store(g_area, found + I_ID, __atomic_add_fetch(word(g_area, H_LAST_ID), 1, __ATOMIC_ACQ_REL) | 1u << 31);
    if (last == kNone)
      store(g_area, object + O_USED_HEAD, index);
    else
      store(g_area, instance_at(object, last) + I_NEXT, index);
    store(g_area, object + O_IN_USE, load(g_area, object + O_IN_USE) + 1);
  }
  store(g_area, found + I_OPENS, load(g_area, found + I_OPENS) + 1);
  *id = load(g_area, found + I_ID);
  return found;
}

// One close of the instance of that identifier; the last one puts it back
// at the head of the free chain. Under the chain lock.
void close_instance(uint32_t object, uint32_t id) {
  walk_in_use(object, [&](uint32_t index, uint32_t previous) {
    const uint32_t at = instance_at(object, index);
    if (load(g_area, at + I_ID) != id) return false;
    store(g_area, at + I_CLOSES, load(g_area, at + I_CLOSES) + 1);
    if (load(g_area, at + I_CLOSES) < load(g_area, at + I_OPENS)) return true;
    const uint32_t next = load(g_area, at + I_NEXT);
    if (previous == kNone)
      store(g_area, object + O_USED_HEAD, next);
    else
      store(g_area, instance_at(object, previous) + I_NEXT, next);
    memset(word(g_area, at + I_NAME), 0, kPerfNameSize);
    store(g_area, at + I_ID, 0);
    store(g_area, at + I_OPENS, 0);
    store(g_area, at + I_CLOSES, 0);
    store(g_area, at + I_NEXT, load(g_area, object + O_FREE_HEAD));
    store(g_area, object + O_FREE_HEAD, index);
    store(g_area, object + O_IN_USE, load(g_area, object + O_IN_USE) - 1);
    return true;
  });
}

}  // namespace

PerfCounterRef* InitPerformanceCounter(int32_t object, int32_t counter) {
  if (BaseIsKW()) return nullptr;
  if (!attach(true, false)) {
    if (!g_told) {
      log_mesg(kSource, __LINE__, kKeyword, 0, "could not link to Kelo Performance Data structure");
      g_told = true;
    }
    return nullptr;
  }
  uint32_t def = counter_of_object(object, counter) ? counter_def(object, counter) : 0;
  if (counter_of_object(object, counter) && def == 0 && g_version <= 1)
    log_mesg(kSource, __LINE__, kKeyword, LOG_WARNING, "Counter type not supported, old version of the performance DLL");
  if (!counter_of_object(object, counter) || (def == 0 && g_version <= 1)) {
    log_mesg(kSource, __LINE__, kKeyword, 0, "Unable to initialize counter %d in object %d\n", counter, object);
    return nullptr;
  }
  const uint32_t odef = object_def(object);
  uint32_t block = 0, id = 0;
  if (odef != 0 && def != 0) {
    if (load(g_area, odef + O_MAX_INSTANCES) == 0) {
      block = load(g_area, odef + O_DATA);
    } else {
      chain_lock();
      uint32_t instance = open_instance(odef, object, &id);
      chain_unlock();
      if (instance == 0) return nullptr;
      block = instance + I_COUNTERS;
    }
  }
  const uint32_t offset = def != 0 ? load(g_area, def + C_OFFSET) : 0;
  if (def == 0 || block == 0 || offset + 4 > load(g_area, odef + O_BLOCK_SIZE) || block + offset + 4 > load(g_area, H_SIZE)) {
    log_mesg(kSource, __LINE__, kKeyword, 0, "Counter reference not initialized properly!");
    return nullptr;
  }
  auto* reference = static_cast<PerfCounterRef*>(malloc(sizeof(PerfCounterRef)));
  if (reference == nullptr) return nullptr;
  *reference = {word(g_area, block + offset), load(g_area, def + C_KIND), object, counter, id, g_area};
  return reference;
}

void WritePerfCounterData(PerfCounterRef* reference, int32_t value) {
  if (reference == nullptr) return;
  const auto v = static_cast<uint32_t>(value);
  switch (reference->kind) {
    case kPerfPlain:
      __atomic_store_n(reference->value, v, __ATOMIC_RELAXED);
      break;
    case kPerfDelta:
      __atomic_fetch_add(reference->value, v, __ATOMIC_RELAXED);
      break;
    case kPerfTimeStamp:
      if (value == 0 || value == 1) {
        timespec now{};
        if (value == 1) clock_gettime(CLOCK_REALTIME, &now);  // async-signal-safe
        __atomic_store_n(reference->value, static_cast<uint32_t>(now.tv_sec), __ATOMIC_RELAXED);
      }
      break;
    default:
      log_mesg(kSource, __LINE__, kKeyword, 0, "Unknown counter type %ld for counter %ld\n",
               static_cast<long>(reference->kind), static_cast<long>(reference->counter));
  }
}

void ClosePerformanceCounter(PerfCounterRef* reference) {
  if (reference == nullptr) return;
  if (reference->kind == kPerfPlain || reference->kind == kPerfTimeStamp)
    __atomic_store_n(reference->value, 0u, __ATOMIC_RELAXED);
  if (reference->instance != 0) {
    // The instance chains of the area the reference was made in, which
    // stays mapped (perf_counter_reset never unmaps).
    void* current = g_area;
    g_area = reference->area;
    if (uint32_t odef = object_def(reference->object); odef != 0) {
      chain_lock();
      close_instance(odef, reference->instance);
      chain_unlock();
    }
    g_area = current;
  }
  free(reference);
}

bool perf_area_present() { return attach(false, true); }

void perf_counter_reset() {
  // References made before stay valid: the mapping is kept; the next
  // attach maps the area of the name then in force.
  g_area = nullptr;
  g_told = false;
}
