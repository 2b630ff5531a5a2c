// Shared memory, manager side: creating the area and its lock object,
// removing and emptying it, the directory listing and status, and the
// manager's end of the command mailbox. Used by the shared-memory manager
// and by maintenance tools.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/shm/al_shm_int.h"

using namespace al_shm;

namespace {

long page_size() {
  static const long size = sysconf(_SC_PAGESIZE);
  return size;
}

mode_t object_mode() { return state().group == static_cast<gid_t>(-1) ? 0600 : 0660; }

// Mode and group of a new object, whatever the umask says.
bool set_access(int fd) {
  if (fchmod(fd, object_mode()) != 0) return false;
  gid_t group = state().group;
  return group == static_cast<gid_t>(-1) || fchown(fd, static_cast<uid_t>(-1), group) == 0;
}

bool object_exists(const char* name) {
  int fd = shm_open(name, O_RDONLY | O_CLOEXEC, 0);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  return errno != ENOENT;
}

// An object of that name exists and is not the installation's (made first
// by another user, or open to others): it is never used nor removed, and
// the installation takes new names instead. The refusal is logged.
bool object_taken(const char* name) {
  int fd = shm_open(name, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    log_mesg(kSource, __LINE__, kKeyword, 0, "shared memory object '%s' cannot be opened (error %d): refused", name,
             errno);
    return true;
  }
  const bool trusted = object_trusted(fd, name);
  close(fd);
  return !trusted;
}

bool manager_alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// Creates the lock object N(0) of that name with its mutex and semaphores.
// Called only when no area exists, so a lock object of ours left behind by
// an ended manager has no users and is replaced; one of another user is
// left alone (*taken is set, and nothing is made).
ShmControl* create_control(const char* name, bool* taken) {
  char mutex_name[600];
  shm_object_name(0, mutex_name, sizeof mutex_name);
  *taken = false;
  if (!name) {
    log_mesg(kSource, __LINE__, kKeyword, 0, "CreateMutex( '%s' ) failed (error %d)", mutex_name, ENAMETOOLONG);
    return nullptr;
  }
  if (object_taken(name)) {
    *taken = true;
    return nullptr;
  }
  shm_unlink(name);
  int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, object_mode());
  if (fd < 0 && errno == EEXIST) {
    // Made by someone else since the look above.
    *taken = true;
    return nullptr;
  }
  if (fd < 0 || !set_access(fd) || ftruncate(fd, sizeof(ShmControl)) != 0) {
    log_mesg(kSource, __LINE__, kKeyword, 0, "CreateMutex( '%s' ) failed (error %d)", mutex_name, errno);
    if (fd >= 0) {
      close(fd);
      shm_unlink(name);
    }
    return nullptr;
  }
  void* p = mmap(nullptr, sizeof(ShmControl), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int error = errno;
  close(fd);
  if (p == MAP_FAILED) {
    log_mesg(kSource, __LINE__, kKeyword, 0, "CreateMutex( '%s' ) failed (error %d)", mutex_name, error);
    shm_unlink(name);
    return nullptr;
  }
  auto* c = static_cast<ShmControl*>(p);
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  int r = pthread_mutex_init(&c->lock, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (r != 0) {
    log_mesg(kSource, __LINE__, kKeyword, 0, "CreateMutex( '%s' ) failed (error %d)", mutex_name, r);
  } else if (sem_init(&c->slot, 1, 1) != 0 || sem_init(&c->doorbell, 1, 0) != 0) {
    char semaphore_name[600];
    log_mesg(kSource, __LINE__, kKeyword, 0, "CreateSemaphore '%s' failed (error %d)",
             shm_object_name(1, semaphore_name, sizeof semaphore_name), errno);
    r = -1;
  }
  if (r != 0) {
    munmap(p, sizeof(ShmControl));
    shm_unlink(name);
    return nullptr;
  }
  c->manager = getpid();
  c->stop = 0;
  c->size = sizeof(ShmControl);
  __atomic_store_n(&c->magic, kControlMagic, __ATOMIC_RELEASE);
  state().control = c;
  return c;
}

void forget_attachment() {
  ShmState& s = state();
  s.header = nullptr;
  s.directory = nullptr;
  follow_clock_slot();
  s.links = 0;
  s.mapped_segments = 0;
}

// Removes the segments from the last entry down to entry `lowest`, under
// the lock. Entry 0 is the area itself: removing it unmaps it and removes
// the names of the area and its lock object, so that nobody attaches any
// more, and tells the manager to end.
int remove_segments(uint32_t lowest) {
  ShmState& s = state();
  unsigned char* h = s.header;
  uint32_t nsegs = word(h, SHM_H_NSEGS);
  if (nsegs > kMaxSegments) nsegs = kMaxSegments;
  for (uint32_t i = nsegs; i-- > lowest;) {
    const uint32_t entry = i * SHM_SEGMENT_ENTRY;
    if (word(h, entry + SHM_H_BASE) == 0) continue;
    const int32_t nattach =
        word(h, entry + SHM_H_ID) == word(h, SHM_H_ID) ? static_cast<int32_t>(word(h, SHM_H_NATTACH)) : 0;
    std::fprintf(stderr, "# of attaches = %d\n", nattach - 1);
    if (nattach > 1) {
      std::fprintf(stderr, "Cannot remove ..# of attaches not eq 0\n ");
      return -1;
    }
    zero_size_counters();
    if (i == 0) {
      const std::string token = shm_token();
      char name[600];
      shm_unlink(area_name_of(token, name, sizeof name));
      if (control_name_of(token, name, sizeof name)) shm_unlink(name);
      unmap_area(h);
      forget_attachment();
      if (s.control) __atomic_store_n(&s.control->stop, 1, __ATOMIC_RELEASE);
    } else {
      // Further segments are never mapped by this library: only the entry
      // is cleared.
      std::memset(h + entry, 0, SHM_SEGMENT_ENTRY);
    }
  }
  return 0;
}

}  // namespace

namespace al_shm {

void write_size_counters() {
  unsigned char* h = state().header;
  const uint32_t total = h ? word(h, SHM_H_NSEGS) * word(h, SHM_H_SEGSIZE) : 0;
  const uint32_t left = h ? word(h, SHM_H_LEFT) : 0;
  WritePerfCounterData(state().counters[0], static_cast<int32_t>(total));
  WritePerfCounterData(state().counters[1], static_cast<int32_t>(total - left));
}

void zero_size_counters() {
  WritePerfCounterData(state().counters[0], 0);
  WritePerfCounterData(state().counters[1], 0);
}

}  // namespace al_shm

namespace {

// Tries of new names when the names of a token are taken: each token is
// drawn at random, so only a name that was seen can be taken first.
constexpr int kNameTries = 8;

// Writes the token file (a new token with renew): true, or false after
// logging.
bool keep_token(std::string* token, bool renew, const char* path) {
  const int e = shm_keep_token(token, renew);
  if (e != 0)
    log_mesg(kSource, __LINE__, kKeyword, 0, "cannot keep the shared memory's names in '%s' (error %d)", path, e);
  return e == 0;
}

// Creates the area and its lock object under these names: 1, or 0 after
// logging, with *taken set when a name belongs to someone else (nothing is
// left behind then).
int create_area(const char* area, const char* control, int32_t segsize, int32_t nsegs, uint32_t address,
                int32_t creator_value, bool* taken) {
  ShmState& s = state();
  if (!create_control(control, taken)) return 0;
  int fd = shm_open(area, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, object_mode());
  if (fd < 0 && errno == EEXIST) {
    *taken = true;
    shm_unlink(control);
    close_control();
    return 0;
  }
  if (fd < 0 || !set_access(fd) || ftruncate(fd, segsize) != 0) {
    log_mesg(kSource, __LINE__, kMapKeyword, 0, "CreateFileMapping for piece \"%s\" failed: error %d", area, errno);
    log_mesg(kSource, __LINE__, kMapKeyword, 0, "shmget failed");
    if (fd >= 0) {
      close(fd);
      shm_unlink(area);
    }
    shm_unlink(control);
    close_control();
    return 0;
  }
  void* want = address_of(address);
  void* got = mmap(want, static_cast<size_t>(segsize), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
  int error = errno;
  close(fd);
  if (got != want) {
    if (got != MAP_FAILED) {
      munmap(got, static_cast<size_t>(segsize));
      error = EADDRNOTAVAIL;
    }
    log_mesg(kSource, __LINE__, kMapKeyword, 0, "MapViewOfFileEx failed: error %d", error);
    if (shm_unlink(area) != 0) log_mesg(kSource, __LINE__, kMapKeyword, 0, "shmctl failed");
    zero_size_counters();
    shm_unlink(control);
    close_control();
    return 0;
  }
  auto* h = static_cast<unsigned char*>(got);
  word(h, SHM_H_SEGSIZE) = static_cast<uint32_t>(segsize);
  word(h, SHM_H_NSEGS) = static_cast<uint32_t>(nsegs);
  word(h, SHM_H_ADDRESS) = address;
  word(h, SHM_H_CREATOR) = static_cast<uint32_t>(creator_value);
  word(h, SHM_H_CHECK) = installation_check();
  word(h, SHM_H_BASE) = address;
  word(h, SHM_H_BREAK) = address + SHM_HEADER_SIZE;
  word(h, SHM_H_LEFT) = static_cast<uint32_t>(segsize) - SHM_HEADER_SIZE;
  word(h, SHM_H_ID) = 1;
  s.header = h;
  write_size_counters();
  return 1;
}

// Attaches the manager to the existing area of these names: 1, or 0 after
// logging, with *taken set when its lock object belongs to someone else
// (the area, which nobody can attach without it, is removed then).
int adopt_area(const char* area, const char* control, bool* taken) {
  ShmState& s = state();
  *taken = false;
  unsigned char* header = map_area(area);
  if (!header) return 0;
  if (!open_control(control, false) && !create_control(control, taken)) {
    unmap_area(header);
    if (*taken) shm_unlink(area);
    return 0;
  }
  s.header = header;
  if (!manager_alive(s.control->manager)) s.control->manager = getpid();
  return 1;
}

}  // namespace

int alloc_m_seg(int32_t segsize, int32_t nsegs, uint32_t address, int32_t creator_value) {
  ShmState& s = state();
  if (s.forwarding) {
    int r = s.host.alloc_m_seg(segsize, nsegs, address, creator_value);
    if (auto* node = static_cast<unsigned char*>(s.host.ShmGetNode()))
      s.directory = reinterpret_cast<ShmDirectory*>(node + SHM_H_DIRECTORY);
    follow_clock_slot();
    return r;
  }
  bool created = false;
  if (!s.header) {
    char path[1024];
    if (un_ftok(shm_path(path, sizeof path), 1) == -1) {
      log_mesg(kSource, __LINE__, kKeyword, 0, "ftok failed");
      return 0;
    }
    std::string token = shm_token();
    // Names that someone else's objects hold are never used nor removed:
    // the installation draws new ones and keeps them in its token file.
    bool renew = token.empty();
    for (int tries = 0; !s.header; ++tries) {
      if (renew && tries > kNameTries) {
        log_mesg(kSource, __LINE__, kKeyword, 0, "shared memory of '%s': every name tried is taken", path);
        return 0;
      }
      if (renew && !keep_token(&token, true, path)) return 0;
      renew = false;
      char area[64], control_buffer[600];
      area_name_of(token, area, sizeof area);
      const char* control = control_name_of(token, control_buffer, sizeof control_buffer);
      bool taken = false;
      if (object_taken(area)) {
        renew = true;
        continue;
      }
      if (object_exists(area)) {
        if (adopt_area(area, control, &taken)) break;
        if (!taken) return 0;
        renew = true;
        continue;
      }
      // Sizes come from the caller's settings: a segment holds at least its
      // header page and lies wholly below 4 GiB at a page boundary.
      const uint64_t end = static_cast<uint64_t>(address) + static_cast<uint64_t>(segsize);
      if (segsize < page_size() || nsegs < 1 || nsegs > static_cast<int32_t>(kMaxSegments) || address == 0 ||
          address % static_cast<uint32_t>(page_size()) != 0 || end > (uint64_t{1} << 32)) {
        log_mesg(kSource, __LINE__, kMapKeyword, 0,
                 "CreateFileMapping for piece \"%s\" failed: error %d (size %d, %d segments at 0x%x)", area, EINVAL,
                 segsize, nsegs, address);
        return 0;
      }
      // The token file gets the area's access before the objects exist.
      if (!keep_token(&token, false, path)) return 0;
      if (create_area(area, control, segsize, nsegs, address, creator_value, &taken)) {
        created = true;
        break;
      }
      if (!taken) return 0;
      renew = true;
    }
  }
  if (!created) std::fputs("Note: Shared memory already created.\n", stderr);
  s.directory = reinterpret_cast<ShmDirectory*>(s.header + SHM_H_DIRECTORY);
  follow_clock_slot();
  ++s.links;
  ++s.mapped_segments;
  return 1;
}

int clean_shm() {
  ShmState& s = state();
  if (s.forwarding) return s.host.clean_shm();
  if (!s.header && link_shm() != 0) return 0;
  lock_shm();
  ShmControl* control = s.control;
  int r = remove_segments(0);
  if (control) pthread_mutex_unlock(&control->lock);
  if (r == 0) close_control();
  return r;
}

int reset_shm() {
  ShmState& s = state();
  if (s.forwarding) return s.host.reset_shm();
  if (!s.header && link_shm() != 0) return -1;
  lock_shm();
  (void)remove_segments(1);
  unsigned char* h = s.header;
  const uint32_t segsize = word(h, SHM_H_SEGSIZE);
  word(h, SHM_H_BREAK) = word(h, SHM_H_BASE) + SHM_HEADER_SIZE;
  word(h, SHM_H_LEFT) = segsize - SHM_HEADER_SIZE;
  write_size_counters();
  // Give the pages back and keep the header.
  const auto page = static_cast<uint32_t>(page_size());
  std::memset(h + SHM_HEADER_SIZE, 0, page - SHM_HEADER_SIZE);
  if (segsize > page) (void)madvise(h + page, segsize - page, MADV_REMOVE);
  std::memset(h + SHM_H_DIRECTORY, 0, sizeof(ShmDirectory));
  unlock_shm();
  unlink_shm();
  return 0;
}

int print_m_seg(ShmPrintFunc print, void* argument) {
  ShmState& s = state();
  if (s.forwarding) return s.host.print_m_seg(print, argument);
  bool linked_here = false;
  if (!s.header) {
    if (link_shm() != 0) return 1;
    linked_here = true;
  }
  for (int slot = 0; slot < SHM_SLOTS; ++slot) {
    const char* label = shm_slot_label(slot);
    const unsigned value = s.directory->slot[slot];
    if (print)
      print(argument, "%2d  %s\t%08x\n", slot, label, value);
    else
      std::fprintf(stderr, "%2d  %s\t%08x\n", slot, label, value);
  }
  if (linked_here) unlink_shm();
  return 0;
}

int ShmStatGet(int32_t record[4]) {
  ShmState& s = state();
  if (s.forwarding) return s.host.ShmStatGet(record);
  if (!s.header) {
    std::memset(record, 0, 4 * sizeof(int32_t));
    return -1;
  }
  unsigned char* h = s.header;
  record[0] = static_cast<int32_t>(word(h, SHM_H_ADDRESS));
  record[1] = static_cast<int32_t>(word(h, SHM_H_NSEGS) * word(h, SHM_H_SEGSIZE));
  record[2] = static_cast<int32_t>(word(h, SHM_H_LEFT));
  // Entry 0's id is the header's own id.
  record[3] = static_cast<int32_t>(word(h, SHM_H_NATTACH));
  return 0;
}

int MemwardenDoLoad(int32_t argument) { return send_command(SHM_CMD_LOAD, argument); }

void* MemwardenGetIndSem() {
  ShmControl* c = state().control;
  return c ? &c->doorbell : nullptr;
}

int MemwardenGetCmd(int32_t* command, int32_t* argument) {
  ShmState& s = state();
  if (!s.control || !s.header) {
    log_mesg(kSource, __LINE__, kKeyword, 0, "Failed to get command for MEMWARDEN");
    return -1;
  }
  *command = static_cast<int32_t>(word(s.header, SHM_H_COMMAND));
  *argument = static_cast<int32_t>(word(s.header, SHM_H_ARGUMENT));
  sem_post(&s.control->slot);
  return 0;
}

int32_t MemwardenNattach() {
  unsigned char* h = state().header;
  return h ? static_cast<int32_t>(word(h, SHM_H_NATTACH)) : 0;
}

namespace {
// The attaches counter follows nattach.
void write_attach_counter() { WritePerfCounterData(state().counters[2], MemwardenNattach()); }
}  // namespace

void MemwardenNattachInc() {
  if (unsigned char* h = state().header) word(h, SHM_H_NATTACH) += 1;
  write_attach_counter();
}

void MemwardenNattachDec() {
  if (unsigned char* h = state().header) word(h, SHM_H_NATTACH) -= 1;
  write_attach_counter();
}

int MemwardenStopRequested() {
  ShmControl* c = state().control;
  return !c || __atomic_load_n(&c->stop, __ATOMIC_ACQUIRE) ? 1 : 0;
}

int MemwardenIdle() {
  ShmControl* c = state().control;
  int value = 0;
  return c && sem_getvalue(&c->slot, &value) == 0 && value > 0 ? 1 : 0;
}

void ShmInitPerfCounters() {
  PerfCounterRef** counters = state().counters;
  for (int i = 0; i < 4; ++i)
    if (counters[i] == nullptr) counters[i] = InitPerformanceCounter(1, 11 + i);
  WritePerfCounterData(counters[3], 1);
  write_size_counters();
  write_attach_counter();
}

void ShmClosePerfCounters() {
  PerfCounterRef** counters = state().counters;
  WritePerfCounterData(counters[3], 0);
  for (int i = 0; i < 4; ++i) {
    ClosePerformanceCounter(counters[i]);
    counters[i] = nullptr;
  }
}

void ShmSetAccessGroup(gid_t group) { state().group = group; }
