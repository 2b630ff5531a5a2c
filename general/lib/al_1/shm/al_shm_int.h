// Shared memory, private part: the per-process state, the lock object that
// stands in for the manager's named mutex and semaphores, and the helpers
// that attach, detach and the manager-side operations share.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "general/lib/al_1/env/al_perf.h"
#include "general/lib/al_1/shm/al_shm.h"

static_assert(std::endian::native == std::endian::little,
              "the header of the shared area is read as native little-endian words");

namespace al_shm {

inline constexpr char kSource[] = "\\general\\lib\\al_1\\AL_SHM";
inline constexpr char kKeyword[] = "shared memory";
inline constexpr char kMapKeyword[] = "shm";
inline constexpr uint32_t kControlMagic = 0x4b534d31;  // "KSM1"
inline constexpr uint32_t kMaxSegments = 3;            // entries that fit before the directory

// The lock object N(0): the manager's mutex and the two semaphores of the
// command mailbox, shared by every process of the installation. Memory of
// this machine only, never a file: a plain struct.
struct ShmControl {
  uint32_t magic;        // kControlMagic once the members below are ready
  uint32_t size;         // sizeof(ShmControl) of the creator
  pthread_mutex_t lock;  // N(0): robust, process-shared, recursive
  sem_t slot;            // N(1): the one command slot (1 = free)
  sem_t doorbell;        // N(2): a command waits (0 = none)
  pid_t manager;         // the manager process serving the mailbox
  int32_t stop;          // set when the area was removed: the manager ends
};

struct ShmState {
  unsigned char* header = nullptr;    // null while detached
  ShmDirectory* directory = nullptr;  // header + 48
  int links = 0;                      // nested link_shm calls
  int mapped_segments = 0;
  ShmControl* control = nullptr;  // the lock object (N(0), N(1), N(2))
  ShmBrkErrHandler handler = nullptr;
  bool forwarding = false;
  ShmHostFunctions host{};
  // Counters 11 to 14 of performance object 1 (total size, bytes used,
  // attached processes, manager present); null while not open.
  PerfCounterRef* counters[4] = {};
  gid_t group = static_cast<gid_t>(-1);
};
ShmState& state();

// A 32-bit word of the header.
inline uint32_t& word(unsigned char* header, uint32_t offset) { return *reinterpret_cast<uint32_t*>(header + offset); }
inline void* address_of(uint32_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }
inline uint32_t address_value(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Check value of the installation kept in the header's reserved word: two
// installations whose paths give the same key do not share an area.
uint32_t installation_check();

// Whether a file or object of this owner may be trusted: the installation's
// owner (the owner of the installation root), this process's user or root.
bool owner_trusted(uid_t uid);
// Whether an existing object (area or lock object) may be used: of a
// trusted owner, and open to no more than owner and group (0660). Logs the
// refusal, naming the object and its owner.
bool object_trusted(int fd, const char* name);

// The installation's name token (lib/shm_param), made there when there is
// none and this process may write it; "" when there is none.
std::string shm_token();
// The creator's writing of the token file with the area's access (0600, or
// 0640 with the group): the token given, or a new one drawn into *token
// (with renew, or when *token is empty). 0, or the error.
int shm_keep_token(std::string* token, bool renew);
// The POSIX names of the area and of the lock object for a token (without
// a token the bare names of the key and of N(0), which no area has); the
// lock object's is null when it does not fit.
char* area_name_of(const std::string& token, char* buffer, size_t size);
char* control_name_of(const std::string& token, char* buffer, size_t size);

// Step 4 of attach: maps the existing area of that name at its fixed
// address; the header, or null after logging.
unsigned char* map_area(const char* name);
void unmap_area(unsigned char* header);
// Opens (maps) the lock object of that name (null: a name that does not
// fit); null after logging the "OpenMutex" text when log_failure is set.
ShmControl* open_control(const char* name, bool log_failure);
void close_control();
// Sends a command to the manager's mailbox: 0, or -1 after logging.
int send_command(int32_t command, int32_t argument);
// Counters 11 and 12 of the area (no-ops while the counters are closed).
// The area is the attached one; when none is, they are written as 0.
void write_size_counters();
void zero_size_counters();
// Points al_time at the clock record of directory slot 15 while the area is
// attached (the record is looked up again at the next al_time), and back at
// the system clock once it is not.
void follow_clock_slot();

}  // namespace al_shm
