// Shared memory, process side: names of the installation's objects, attach
// and detach at the fixed address, the lock, the allocator, the manager's
// command mailbox and the forwarding mode of in-process drivers.
#include "general/lib/al_1/shm/al_shm.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_port.h"
#include "general/lib/al_1/shm/al_shm_int.h"
#include "general/lib/hal/hal.h"

using namespace al_shm;

namespace al_shm {

ShmState& state() {
  static ShmState s;
  return s;
}

uint32_t installation_check() {
  // FNV-1a of the path of "lib/shm_param"; never 0, which marks an area
  // made before the check existed.
  char path[1024];
  shm_path(path, sizeof path);
  uint32_t h = 2166136261u;
  for (const char* p = path; *p; ++p) {
    h ^= static_cast<unsigned char>(*p);
    h *= 16777619u;
  }
  return h ? h : 1;
}

namespace {

long page_size() {
  static const long size = sysconf(_SC_PAGESIZE);
  return size;
}

}  // namespace

bool owner_trusted(uid_t uid) {
  // The installation's owner owns its root folder.
  struct stat root;
  return uid == 0 || uid == geteuid() || (stat(get_kse(), &root) == 0 && uid == root.st_uid);
}

bool object_trusted(int fd, const char* name) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    log_mesg(kSource, __LINE__, kKeyword, 0, "shared memory object '%s': no status (error %d)", name, errno);
    return false;
  }
  struct stat root;
  const bool have_owner = stat(get_kse(), &root) == 0;
  const uid_t uid = st.st_uid;
  const bool owner_ok = owner_trusted(uid);
  // Owner and group only; the group is the one the manager gave it.
  const bool mode_ok = (st.st_mode & 07777 & ~mode_t{0660}) == 0;
  if (owner_ok && mode_ok) return true;
  log_mesg(kSource, __LINE__, kKeyword, 0,
           "shared memory object '%s' is owned by uid %u with mode %04o, not by the installation's owner (uid %u) "
           "with mode 0600 or 0660: refused",
           name, static_cast<unsigned>(uid), static_cast<unsigned>(st.st_mode & 07777),
           static_cast<unsigned>(have_owner ? root.st_uid : geteuid()));
  return false;
}

unsigned char* map_area(const char* name) {
  int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    log_mesg(kSource, __LINE__, kMapKeyword, 0, "link_frstseg: shmget failed");
    return nullptr;
  }
  // Another local user may have made an object of this name first: its
  // contents would be served as the installation's.
  if (!object_trusted(fd, name)) {
    close(fd);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < page_size()) {
    log_mesg(kSource, __LINE__, kMapKeyword, 0, "shmat: No shared memory segment has been created so far");
    close(fd);
    return nullptr;
  }
  // A first view anywhere, for the size and the address the header asks for.
  void* view = mmap(nullptr, static_cast<size_t>(page_size()), PROT_READ, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    log_mesg(kSource, __LINE__, kMapKeyword, 0, "MapViewOfFileEx failed: error %d", errno);
    close(fd);
    return nullptr;
  }
  auto* first = static_cast<unsigned char*>(view);
  const uint32_t segsize = word(first, SHM_H_SEGSIZE);
  const uint32_t address = word(first, SHM_H_ADDRESS);
  const uint32_t check = word(first, SHM_H_CHECK);
  munmap(view, static_cast<size_t>(page_size()));
  // The header comes from another process: its size and address are
  // checked before they are used.
  const uint64_t end = static_cast<uint64_t>(address) + segsize;
  if (segsize < static_cast<uint64_t>(page_size()) || address == 0 ||
      address % static_cast<uint32_t>(page_size()) != 0 || end > (uint64_t{1} << 32) ||
      static_cast<uint64_t>(st.st_size) < segsize) {
    log_mesg(kSource, __LINE__, kMapKeyword, 0,
             "shmat: header of '%s' is not valid (address 0x%x, size %u, object %lld bytes)", name, address, segsize,
             static_cast<long long>(st.st_size));
    close(fd);
    return nullptr;
  }
  if (check != installation_check()) {
    char path[1024];
    log_mesg(kSource, __LINE__, kMapKeyword, 0, "shmat: shared memory '%s' belongs to another installation than '%s'",
             name, shm_path(path, sizeof path));
    close(fd);
    return nullptr;
  }
  void* want = address_of(address);
  void* got = mmap(want, segsize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
  int error = errno;
  close(fd);
  if (got == MAP_FAILED) {
    log_mesg(kSource, __LINE__, kMapKeyword, 0, "MapViewOfFileEx failed: error %d", error);
    return nullptr;
  }
  if (got != want) {
    // A kernel without MAP_FIXED_NOREPLACE maps elsewhere instead.
    log_mesg(kSource, __LINE__, kMapKeyword, 0,
             "shmat: Shared memory mapped to wrong address (0x%p requested, 0x%p assigned)", want, got);
    munmap(got, segsize);
    return nullptr;
  }
  return static_cast<unsigned char*>(got);
}

void unmap_area(unsigned char* header) {
  if (header) munmap(header, word(header, SHM_H_SEGSIZE));
}

ShmControl* open_control(const char* name, bool log_failure) {
  ShmState& s = state();
  if (s.control) return s.control;
  char mutex_name[600];
  shm_object_name(0, mutex_name, sizeof mutex_name);
  errno = 0;
  int fd = name ? shm_open(name, O_RDWR | O_CLOEXEC, 0) : -1;
  int error = fd < 0 ? (errno ? errno : ENAMETOOLONG) : 0;
  struct stat st;
  if (fd >= 0 && !object_trusted(fd, name)) {
    error = EPERM;
    close(fd);
    fd = -1;
  }
  if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(ShmControl)))) {
    error = ENOENT;
    close(fd);
    fd = -1;
  }
  ShmControl* control = nullptr;
  if (fd >= 0) {
    void* p = mmap(nullptr, sizeof(ShmControl), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    error = errno;
    close(fd);
    if (p != MAP_FAILED) {
      control = static_cast<ShmControl*>(p);
      if (__atomic_load_n(&control->magic, __ATOMIC_ACQUIRE) != kControlMagic || control->size != sizeof(ShmControl)) {
        munmap(p, sizeof(ShmControl));
        control = nullptr;
        error = ENOENT;
      }
    }
  }
  if (!control) {
    if (log_failure)
      log_mesg(kSource, __LINE__, kKeyword, 0,
               "OpenMutex( '%s' ) failed (error %d). Check whether Shared Memory Manager is running.\n", mutex_name,
               error);
    return nullptr;
  }
  s.control = control;
  return control;
}

void close_control() {
  ShmState& s = state();
  if (s.control) munmap(s.control, sizeof(ShmControl));
  s.control = nullptr;
}

namespace {

bool manager_alive(const ShmControl* c) {
  pid_t pid = c->manager;
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// Takes the command slot. The manager frees it when it has read the command
// before; a manager that is gone never will, so the wait gives up then (the
// named objects of the original platform vanish with their creator, ours do
// not).
bool take_slot(ShmControl* c) {
  for (int rounds = 0; rounds < 100; ++rounds) {
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 100 * 1000 * 1000;
    if (until.tv_nsec >= 1000 * 1000 * 1000) {
      until.tv_nsec -= 1000 * 1000 * 1000;
      ++until.tv_sec;
    }
    if (sem_timedwait(&c->slot, &until) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != ETIMEDOUT) {
      log_mesg(kSource, __LINE__, kKeyword, 0, "get semid %d failed, error %d", 1, errno);
      return false;
    }
    if (!manager_alive(c)) return false;
  }
  return false;
}

}  // namespace

int send_command(int32_t command, int32_t argument) {
  ShmState& s = state();
  ShmControl* c = s.control;
  if (!c || !s.header) {
    char name[600];
    shm_object_name(!c ? 1 : 2, name, sizeof name);
    log_mesg(kSource, __LINE__, kKeyword, 0, "OpenSemaphore( '%s' ) failed (error %d)\n", name, !c ? ENOENT : ENXIO);
    log_mesg(kSource, __LINE__, kKeyword, 0, "Failed to send command %d, arg %d to MEMWARDEN", command, argument);
    return -1;
  }
  if (!take_slot(c)) {
    log_mesg(kSource, __LINE__, kKeyword, 0, "Failed to send command %d, arg %d to MEMWARDEN", command, argument);
    return -1;
  }
  word(s.header, SHM_H_COMMAND) = static_cast<uint32_t>(command);
  word(s.header, SHM_H_ARGUMENT) = static_cast<uint32_t>(argument);
  if (sem_post(&c->doorbell) != 0)
    log_mesg(kSource, __LINE__, kKeyword, 0, "ReleaseSemaphore( %d ) failed, error %d", 2, errno);
  return 0;
}

}  // namespace al_shm

// ---- Names ----------------------------------------------------------------

char* shm_path(char* buffer, size_t size) {
  std::snprintf(buffer, size, "%s/lib/shm_param", get_kse());
  return buffer;
}

// The names of the area and of its lock object end in the two halves of a
// random token that the installation keeps in lib/shm_param (one line of 32
// hexadecimal digits), owner-only (0640 with the installation group). A
// fixed name could be taken first by another local user, who could then
// keep the installation from ever making its area. A token cannot be
// guessed, and the name of one object tells nothing of the other's; when
// the objects of a token are taken after all (names are visible while the
// area exists), the creator draws a new token.
namespace {

constexpr size_t kTokenLength = 32;

// The token of an open token file, or "": a regular file of a trusted owner
// that nobody else may write, holding the token and at most a line end.
std::string token_of(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !owner_trusted(st.st_uid) || (st.st_mode & 022) != 0) return "";
  // One read of a few bytes from a regular file gets them all.
  char text[kTokenLength + 2];
  ssize_t n;
  do n = read(fd, text, sizeof text);
  while (n < 0 && errno == EINTR);
  const auto whole = static_cast<ssize_t>(kTokenLength);
  if (n != whole && !(n == whole + 1 && text[kTokenLength] == '\n')) return "";
  for (size_t i = 0; i < kTokenLength; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) || std::isupper(static_cast<unsigned char>(text[i])))
      return "";
  return std::string(text, kTokenLength);
}

std::string read_token() {
  char path[1024];
  const int fd = open(shm_path(path, sizeof path), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "";
  std::string token = token_of(fd);
  close(fd);
  return token;
}

bool random_token(std::string* token) {
  unsigned char bytes[kTokenLength / 2];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  token->clear();
  for (unsigned char b : bytes) {
    *token += digits[b >> 4];
    *token += digits[b & 15];
  }
  return true;
}

// Writes the token through a temporary file beside the token file: over it
// (replace), or only where there is none yet. 0, or the error.
int write_token(const std::string& token, bool replace, mode_t mode, gid_t group) {
  char path[1024];
  shm_path(path, sizeof path);
  std::string temporary = std::string(path) + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return errno;
  const std::string line = token + "\n";
  int error = 0;
  if (fchmod(fd, mode) != 0 || (group != static_cast<gid_t>(-1) && fchown(fd, static_cast<uid_t>(-1), group) != 0) ||
      write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    error = errno ? errno : EIO;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0) {
    if (replace) {
      if (rename(temporary.c_str(), path) != 0) error = errno;
    } else if (link(temporary.c_str(), path) != 0) {
      error = errno;
    }
  }
  unlink(temporary.c_str());
  return error;
}

}  // namespace

std::string al_shm::shm_token() {
  std::string token = read_token();
  if (!token.empty()) return token;
  // None yet: the first program of the installation that may write its lib
  // folder makes one; two at once agree on the first written.
  std::string fresh;
  if (random_token(&fresh) && write_token(fresh, false, 0600, static_cast<gid_t>(-1)) == 0) return fresh;
  return read_token();
}

int al_shm::shm_keep_token(std::string* token, bool renew) {
  if (renew || token->empty()) {
    std::string fresh;
    if (!random_token(&fresh)) return errno ? errno : EIO;
    *token = fresh;
  }
  const gid_t group = state().group;
  return write_token(*token, true, group == static_cast<gid_t>(-1) ? 0600 : 0640, group);
}

char* al_shm::area_name_of(const std::string& token, char* buffer, size_t size) {
  char path[1024];
  const int key = static_cast<int>(un_ftok(shm_path(path, sizeof path), 1));
  if (token.size() != kTokenLength)
    std::snprintf(buffer, size, "/%d", key);
  else
    std::snprintf(buffer, size, "/%d.%.*s", key, static_cast<int>(kTokenLength / 2), token.c_str());
  return buffer;
}

char* al_shm::control_name_of(const std::string& token, char* buffer, size_t size) {
  char name[1100];
  shm_object_name(0, name, sizeof name);
  for (char* p = name; *p; ++p)
    if (*p == '\\') *p = '_';
  std::string full = std::string("/") + name;
  if (token.size() == kTokenLength) full += "." + token.substr(kTokenLength / 2);
  // A POSIX name is one path component below the shared-memory folder.
  if (full.size() > NAME_MAX || full.size() + 1 > size) return nullptr;
  std::snprintf(buffer, size, "%s", full.c_str());
  return buffer;
}

int32_t un_ftok(const char* path, int id) {
  if (id == 0) return -1;
  int16_t running = 0;  // R
  uint32_t total = 0;   // S, wrapping
  for (const char* p = path; *p; ++p) {
    int c = static_cast<signed char>(*p);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    running = static_cast<int16_t>(running + c);
    if (running >= 255) running = static_cast<int16_t>(running - 255);
    total += static_cast<uint32_t>(static_cast<int32_t>(running));
  }
  const int32_t s = static_cast<int32_t>(total);
  return static_cast<int32_t>((static_cast<uint32_t>(s % 255) << 8) |
                              static_cast<uint32_t>(static_cast<int32_t>(running)));
}

char* shm_object_name(int n, char* buffer, size_t size) {
  char path[1024];
  shm_path(path, sizeof path);
  std::string name = HAL_IsOSVersionOK(4) ? "Global\\" : "";
  for (const char* p = path; *p; ++p) {
    char c = *p;
    name += (c == '\\' || c == '/') ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::snprintf(buffer, size, "%s.%d", name.c_str(), n);
  return buffer;
}

char* shm_area_name(char* buffer, size_t size) { return area_name_of(shm_token(), buffer, size); }

char* shm_control_name(char* buffer, size_t size) { return control_name_of(shm_token(), buffer, size); }

const char* shm_slot_label(int slot) {
  static const char* const labels[SHM_SLOTS] = {"Reserved\t",    "not used\t", "File Addr.\t", "Domain Addr.",
                                                "Objects\t",     "not used\t", "Compnrs\t",    "Db driver DD\t",
                                                "Ref. Addr\t",   "not used\t", "not used\t",   "Kshell Cmd",
                                                "Audit SeqNr\t", "Options\t",  "not used\t",   "Shm Timer"};
  return slot >= 0 && slot < SHM_SLOTS ? labels[slot] : "";
}

// ---- Clock record -----------------------------------------------------------

namespace {

// The clock record {seconds, valid} that slot 15 points at: none when the
// slot is empty or the record does not lie wholly inside the area.
const volatile int32_t* clock_record() {
  ShmState& s = state();
  auto* node = static_cast<unsigned char*>(ShmGetNode());
  if (!s.directory || !node) return nullptr;
  const uint32_t at = s.directory->slot[SHM_SLOT_TIMER];
  const uint64_t base = al_shm::word(node, SHM_H_BASE);
  const uint64_t size = uint64_t{al_shm::word(node, SHM_H_SEGSIZE)} * al_shm::word(node, SHM_H_NSEGS);
  if (at == 0 || at < base + SHM_HEADER_SIZE || uint64_t{at} + 8 > base + size || at % 4 != 0) return nullptr;
  return static_cast<const volatile int32_t*>(al_shm::address_of(at));
}

}  // namespace

void al_shm::follow_clock_slot() { al_set_time_override_lookup(state().directory ? clock_record : nullptr); }

// ---- Attachment -----------------------------------------------------------

int link_shm() {
  ShmState& s = state();
  if (s.forwarding) {
    int r = s.host.link_shm();
    auto* node = static_cast<unsigned char*>(s.host.ShmGetNode());
    if (node) s.directory = reinterpret_cast<ShmDirectory*>(node + SHM_H_DIRECTORY);
    al_shm::follow_clock_slot();
    return r;
  }
  if (s.header) {
    ++s.links;
    return 0;
  }
  if (s.mapped_segments != 0)
    log_mesg(kSource, __LINE__, kKeyword, 0x81, "sNumSegs %d in link_shm\n", s.mapped_segments);
  // Both names from one reading of the token.
  const std::string token = shm_token();
  char area[64], control[600];
  area_name_of(token, area, sizeof area);
  if (!open_control(control_name_of(token, control, sizeof control), true)) return -1;
  unsigned char* header = map_area(area);
  if (!header) {
    log_mesg(kSource, __LINE__, kKeyword, 0,
             "link_shm: Cannot link to shared memory (errno %d). Check whether shared memory is loaded.\n", errno);
    close_control();
    return 1;
  }
  s.header = header;
  s.directory = reinterpret_cast<ShmDirectory*>(header + SHM_H_DIRECTORY);
  al_shm::follow_clock_slot();
  ++s.mapped_segments;
  (void)send_command(SHM_CMD_ATTACH, static_cast<int32_t>(getpid()));
  ++s.links;
  return 0;
}

int link_shm_nolog() {
  al_disable_log_mesg();
  int r = link_shm();
  al_enable_log_mesg();
  return r;
}

int unlink_shm() {
  ShmState& s = state();
  if (s.forwarding) return s.host.unlink_shm();
  if (!s.header) {
    log_mesg(kSource, __LINE__, kKeyword, 0, "unlink_shm: Shared memory not attached\n");
    return 1;
  }
  if (--s.links > 0) return 1;
  (void)send_command(SHM_CMD_DETACH, static_cast<int32_t>(getpid()));
  // Only entry 0 of the segment table is ever mapped by this library.
  unmap_area(s.header);
  s.mapped_segments = 0;
  s.links = 0;
  s.header = nullptr;
  s.directory = nullptr;
  al_shm::follow_clock_slot();
  close_control();
  return 0;
}

int shm_linked() {
  ShmState& s = state();
  if (s.forwarding) return s.host.shm_linked();
  return s.header ? s.links : 0;
}

void* ShmGetNode() {
  ShmState& s = state();
  if (s.forwarding) return s.host.ShmGetNode();
  return s.header;
}

ShmDirectory* ShmGetDirectory() { return state().directory; }

int update_shm_link() { return 0; }

void lock_shm() {
  ShmState& s = state();
  if (s.forwarding) {
    s.host.lock_shm();
    return;
  }
  if (!s.control) {
    log_mesg(kSource, __LINE__, kKeyword, 0, "get semid %d failed, error %d", -1, EBADF);
    return;
  }
  int r = pthread_mutex_lock(&s.control->lock);
  if (r == EOWNERDEAD) {
    // The holder died inside its work: take over, and make the allocator's
    // words agree again (it may have died between moving the break and
    // lowering what is left).
    pthread_mutex_consistent(&s.control->lock);
    if (s.header) {
      const uint32_t base = word(s.header, SHM_H_BASE);
      const uint64_t end = static_cast<uint64_t>(base) + word(s.header, SHM_H_SEGSIZE);
      const uint32_t brk = word(s.header, SHM_H_BREAK);
      if (brk >= base + SHM_HEADER_SIZE && brk <= end) word(s.header, SHM_H_LEFT) = static_cast<uint32_t>(end - brk);
    }
    log_mesg(kSource, __LINE__, kKeyword, 0x81,
             "lock_shm: the previous holder of the shared-memory lock ended without releasing it");
  } else if (r != 0) {
    log_mesg(kSource, __LINE__, kKeyword, 0, "get semid %d failed, error %d", 0, r);
  }
}

void unlock_shm() {
  ShmState& s = state();
  if (s.forwarding) {
    s.host.unlock_shm();
    return;
  }
  int r = s.control ? pthread_mutex_unlock(&s.control->lock) : EBADF;
  if (r != 0) log_mesg(kSource, __LINE__, kKeyword, 0, "ReleaseMutex( %d ) failed, error %d", 0, r);
}

// ---- Allocation -----------------------------------------------------------

void* shm_brk(int32_t size) {
  ShmState& s = state();
  if (s.forwarding) return s.host.shm_brk(size);
  if (!s.header && link_shm() != 0) return nullptr;
  if (size < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const uint32_t want = (static_cast<uint32_t>(size) + 7u) & ~7u;
  const uint32_t segsize = word(s.header, SHM_H_SEGSIZE);
  if (want > segsize) {
    errno = EDOM;
    log_mesg(kSource, __LINE__, kKeyword, 0, "Requested size > buffersize: %d > %d\n", static_cast<int>(want),
             static_cast<int>(segsize));
    return nullptr;
  }
  lock_shm();
  // The break is a word of the shared header: a block is handed out only
  // when it lies inside the mapping, behind the header.
  const uint64_t first = address_value(s.header) + uint64_t{SHM_HEADER_SIZE};
  const uint64_t end = address_value(s.header) + uint64_t{segsize};
  const uint32_t brk = word(s.header, SHM_H_BREAK);
  const bool fits = word(s.header, SHM_H_LEFT) >= want;
  if (brk < first || brk > end || (fits && want > end - brk)) {
    unlock_shm();
    log_mesg(kSource, __LINE__, kKeyword, 0, "shm_brk: break 0x%x of the shared area is not valid (size %u)", brk,
             segsize);
    errno = EFAULT;
    return nullptr;
  }
  if (fits) {
    uint32_t block = brk;
    word(s.header, SHM_H_BREAK) = block + want;
    word(s.header, SHM_H_LEFT) -= want;
    write_size_counters();
    unlock_shm();
    if (update_shm_link() != 0) return nullptr;
    void* p = address_of(block);
    std::memset(p, 0, want);
    return p;
  }
  unlock_shm();
  if (s.handler && s.handler() != 0) return nullptr;
  log_mesg(kSource, __LINE__, kKeyword, 0, "shm_brk errno: most possible no more shared memory space\r\n");
  std::abort();
}

char* shm_strsave(const char* text) {
  const size_t length = std::strlen(text) + 1;
  if (length > INT32_MAX) return nullptr;
  auto* copy = static_cast<char*>(shm_brk(static_cast<int32_t>(length)));
  if (copy) std::memcpy(copy, text, length);
  return copy;
}

void SetShmBrkErrHandler(ShmBrkErrHandler handler) {
  ShmState& s = state();
  if (s.forwarding) {
    s.host.SetShmBrkErrHandler(handler);
    return;
  }
  s.handler = handler;
}

// ---- Forwarding mode ------------------------------------------------------

extern "C" void AlSetCombo(void* (*brk)(int32_t), int (*alloc)(int32_t, int32_t, uint32_t, int32_t),
                           int (*print)(ShmPrintFunc, void*), int (*clean)(), int (*unlink)(), int (*linked)(),
                           int (*link)(), void (*lock)(), void (*unlock)(), int (*reset)(), int (*stat)(int32_t*),
                           void (*set_handler)(ShmBrkErrHandler), void* (*node)()) {
  ShmState& s = state();
  s.host =
      ShmHostFunctions{brk, alloc, print, clean, unlink, linked, link, lock, unlock, reset, stat, set_handler, node};
  s.forwarding = true;
}

ShmHostFunctions shm_host_functions() {
  return ShmHostFunctions{shm_brk,  alloc_m_seg, print_m_seg, clean_shm,  unlink_shm,          shm_linked, link_shm,
                          lock_shm, unlock_shm,  reset_shm,   ShmStatGet, SetShmBrkErrHandler, ShmGetNode};
}

int shm_forwarding() { return state().forwarding ? 1 : 0; }
