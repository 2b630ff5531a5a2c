// The transaction-number block of the audit servers in the shared area.
//
// The block is made whole (values and mutex) before its address goes into
// the area's audit slot, and the slot is set under the area's lock only
// while it is still empty: a process killed while making it leaves the slot
// empty (its share of the area is lost) instead of a marker that would
// keep every other audit server waiting. A process that finds the slot
// holding the old "being made" marker (-8) waits for it in 10 ms steps.
#include "db/servers/AUDIT/aud_seqnr.h"

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "db/servers/AUDIT/aud_config.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_port.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/text/al_sum.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/tz/kelo_tz.h"

namespace {

const char kFile[] = "aud_seqnr.cpp";
constexpr uint32_t kBeingMade = static_cast<uint32_t>(-8);

struct SharedBlock {
  AuditSeqnrBlock block;
  pthread_mutex_t mutex;  // "SeqnrSHM"
};

struct State {
  SharedBlock* shared = nullptr;
  bool held = false;
};

State& state() {
  static State s;
  return s;
}

uint32_t host_checksum() {
  char name[256];
  int size = sizeof name;
  if (GetHostName(name, &size) != 0) name[0] = '\0';
  name[sizeof name - 1] = '\0';
  int32_t n = 0;
  while (n < static_cast<int32_t>(sizeof name) && name[n] != '\0') ++n;
  return fsum16(name, n);
}

SharedBlock* block_at(uint32_t address) {
  return reinterpret_cast<SharedBlock*>(static_cast<uintptr_t>(address));
}

// A new block with its mutex; null when the area has no room or the mutex
// cannot be made.
SharedBlock* make_block() {
  auto* b = static_cast<SharedBlock*>(shm_brk(static_cast<int32_t>(sizeof(SharedBlock))));
  if (b == nullptr) return nullptr;
  b->block.version = AUD_SEQNR_VERSION;
  b->block.counter = 0;
  b->block.last_time = 0;
  b->block.host_checksum = host_checksum();
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  const int r = pthread_mutex_init(&b->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (r != 0) {
    log_mesg(kFile, __LINE__, "SeqnrSHM", 0, "Could not create semaphore; errno = %d", r);
    return nullptr;
  }
  return b;
}

bool init_block() {
  State& s = state();
  if (s.shared != nullptr) {
    log_mesg(kFile, __LINE__, "Init seqnrSHM", 0, "Audit sequence number shm already initialized");
    return false;
  }
  ShmDirectory* directory = shm_linked() > 0 ? ShmGetDirectory() : nullptr;
  if (directory == nullptr) return false;
  uint32_t* slot = &directory->slot[SHM_SLOT_AUDIT_SEQNR];
  for (;;) {
    uint32_t value = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    while (value == kBeingMade) {
      al_msleep(10);
      value = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    }
    if (value != 0) {
      SharedBlock* b = block_at(value);
      if (b->block.version != AUD_SEQNR_VERSION) {
        log_mesg(kFile, __LINE__, "Init seqnrSHM", 0, "Audit server version mismatch");
        return false;
      }
      s.shared = b;
      return true;
    }
    SharedBlock* made = make_block();
    if (made == nullptr) return false;
    lock_shm();
    if (*slot == 0) __atomic_store_n(slot, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(made)), __ATOMIC_RELEASE);
    unlock_shm();
    // Another process may have set its block first: take whatever the slot
    // names now (this one's block then stays unused in the area).
  }
}

}  // namespace

int audit_init_seqnr_shm() {
  const bool ok = init_block();
  if (!ok) log_mesg(kFile, __LINE__, "Init seqnrSHM", 0, "Could not initialize shared memory");
  audit_trace("Out audit_init_seqnr_shm: Init %s\n", ok ? "passed" : "failed");
  return ok ? 1 : 0;
}

int lock_seqnr_shm() {
  State& s = state();
  if (s.shared == nullptr) return 0;
  if (s.held) {
    log_mesg(kFile, __LINE__, "SeqnrSHM", 0, "GetSemaphore already called");
    return 0;
  }
  int r = pthread_mutex_lock(&s.shared->mutex);
  if (r == EOWNERDEAD) {
    // Its holder died between reading and writing the counter at worst:
    // the counter and time are each written whole, so the block stands.
    log_mesg(kFile, __LINE__, "SeqnrSHM", 0, "The holder of SeqnrSHM ended without releasing it; taken over");
    pthread_mutex_consistent(&s.shared->mutex);
    r = 0;
  }
  if (r != 0) return 0;
  s.held = true;
  return 1;
}

void unlock_seqnr_shm() {
  State& s = state();
  if (!s.held) {
    log_mesg(kFile, __LINE__, "SeqnrSHM", 0, "RelSemaphore already called");
    return;
  }
  s.held = false;
  pthread_mutex_unlock(&s.shared->mutex);
}

int audit_get_transaction_id(int32_t id[2]) {
  id[0] = id[1] = 0;
  State& s = state();
  if (s.shared == nullptr) {
    log_mesg(kFile, __LINE__, "GetTransactionID", 0, "Audit sequence number shm not initialized");
    return 0;
  }
  // The clock is read before the mutex is taken, keeping the time other
  // processes wait for short: a time older than the block's last one is
  // taken as the last one below, so the identifiers stay in order.
  int32_t now = al_time(nullptr);
  if (!lock_seqnr_shm()) return 0;
  AuditSeqnrBlock& b = s.shared->block;
  if (now > b.last_time) {
    b.counter = 0;
    b.last_time = now;
  } else {
    b.counter = b.counter + 1;
    now = b.last_time;  // a clock that went back keeps the last time
  }
  if (b.counter > 65535) {
    b.last_time = b.last_time + 1;
    b.counter = 0;
    now = b.last_time;
  }
  id[0] = now;
  id[1] = static_cast<int32_t>((b.counter << 16) | (b.host_checksum & 0xffff));
  unlock_seqnr_shm();
  if (id[0] < 0) {
    log_mesg(kFile, __LINE__, "GetTransactionID", 0, "mktime() failed. errno = %d\n", errno);
    id[0] = 0;
    return 0;
  }
  return 1;
}

void fill_commit_time_str(char* field, int32_t time) {
  const struct tm* t = kelo_gmtime(&time);
  char text[32];
  if (t == nullptr) {
    std::snprintf(text, sizeof text, "%014d", 0);
  } else {
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday,
                  t->tm_hour, t->tm_min, t->tm_sec);
  }
  for (int i = 0; i < 14; ++i) field[i] = text[i];
  audit_trace("Out fill_commit_time_str; [%.14s]\n", text);
}

void audit_seqnr_forget() {
  State& s = state();
  if (s.held) unlock_seqnr_shm();
  s.shared = nullptr;
}
