// Shared memory: the one shared area of an installation, mapped at the same
// fixed address (below 4 GiB) in every process so that the 32-bit absolute
// addresses stored inside it are valid everywhere. Attach and detach, the
// allocator that hands out pieces of the area, the lock, the command mailbox
// of the shared-memory manager, and the forwarding mode in which a driver
// loaded into the client's process uses the client's attachment.
//
// Header of the area (all fields 32-bit little-endian words, addresses
// absolute at the fixed base):
//
//   OFFSET  SIZE  MEANING
//        0     4  base: address of the segment (the header's own address)
//        4     4  break: first byte not yet handed out
//        8     4  left: bytes still free behind the break
//       12     4  id of the segment (1)
//    16-47    32  room for two further segment entries {base, break, left, id}
//   48-111    64  directory: 16 slots of one word (ShmSlot)
//      112     4  reserved (here: check value of the installation, see below)
//      116     4  segsize: size of the segment in bytes
//      120     4  nsegs: segment entries in use
//      124     4  creator value (fourth argument of alloc_m_seg)
//      128     4  address: the fixed base address of the mapping
//      132     4  nattach: attached processes, kept by the manager
//      136     4  command: last command written to the manager's mailbox
//      140     4  argument of that command
//
// On this platform the area is the POSIX shared-memory object "/<K>.<T1>" (K
// the decimal key of un_ftok), and the manager's lock mutex and its two
// command semaphores live in a second small object named after N(0) (the
// lock's kernel-object name) and ".<T2>": a robust process-shared mutex that
// survives the death of a holder, and two process-shared semaphores. T1 and
// T2 are the halves of a random token of 32 hexadecimal digits that the
// installation keeps in its file lib/shm_param (owner-only, 0640 with the
// group), so that no other local user can take the names first; the creator
// draws a new token when the objects of the old one belong to someone else.
// Both objects are created with mode 0600, or 0660 and the group set by
// ShmSetAccessGroup.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Byte offsets in the header.
enum : uint32_t {
  SHM_H_BASE = 0,
  SHM_H_BREAK = 4,
  SHM_H_LEFT = 8,
  SHM_H_ID = 12,
  SHM_H_DIRECTORY = 48,
  SHM_H_CHECK = 112,
  SHM_H_SEGSIZE = 116,
  SHM_H_NSEGS = 120,
  SHM_H_CREATOR = 124,
  SHM_H_ADDRESS = 128,
  SHM_H_NATTACH = 132,
  SHM_H_COMMAND = 136,
  SHM_H_ARGUMENT = 140,
  SHM_HEADER_SIZE = 144,
  SHM_SEGMENT_ENTRY = 16,
};

// Directory slots.
enum : int {
  SHM_SLOT_RESERVED = 0,
  SHM_SLOT_FILE = 2,       // dictionary file data of the database client
  SHM_SLOT_DOMAIN = 3,     // dictionary domain data
  SHM_SLOT_OBJECTS = 4,    // root of the shared object store
  SHM_SLOT_COMPNRS = 6,    // company-number table (changed under lock_shm)
  SHM_SLOT_DRIVER_DD = 7,  // the drivers' dictionary cache
  SHM_SLOT_REF = 8,        // dictionary reference data
  SHM_SLOT_KSHELL_CMD = 11,
  SHM_SLOT_AUDIT_SEQNR = 12,
  SHM_SLOT_OPTIONS = 13,
  SHM_SLOT_TIMER = 15,  // clock record {seconds, valid}
  SHM_SLOTS = 16,
};

// Commands of the manager's mailbox.
enum : int32_t {
  SHM_CMD_ATTACH = 1,
  SHM_CMD_DETACH = 2,
  SHM_CMD_LOAD = 3,
};

// The directory: 16 words at header + 48.
struct ShmDirectory {
  uint32_t slot[SHM_SLOTS];
};

// Print function of print_m_seg (like fprintf with its first argument).
using ShmPrintFunc = int (*)(void* argument, const char* format, ...);
using ShmBrkErrHandler = int (*)();

// ---- Attachment -----------------------------------------------------------

// 0 attached (also when already attached: the link count grows), -1 the
// manager's lock cannot be opened, 1 the area cannot be mapped.
int link_shm();
int link_shm_nolog();
// 1 when not attached (logged) or still linked after the decrement; 0 when
// detached.
int unlink_shm();
int shm_linked();
void* ShmGetNode();
// The directory of the attached area (null while detached).
ShmDirectory* ShmGetDirectory();
// Always 0: the area never moves.
int update_shm_link();
void lock_shm();
void unlock_shm();

// ---- Allocation -----------------------------------------------------------

// A zero-filled block of the area (size rounded up to 8), or null.
void* shm_brk(int32_t size);
char* shm_strsave(const char* text);
void SetShmBrkErrHandler(ShmBrkErrHandler handler);

// ---- Manager side and maintenance -----------------------------------------

// 1 when the area exists afterwards, else 0.
int alloc_m_seg(int32_t segsize, int32_t nsegs, uint32_t address, int32_t creator_value);
int clean_shm();
int reset_shm();
int print_m_seg(ShmPrintFunc print, void* argument);
// {fixed base address, nsegs * segsize, bytes left, nattach}; -1 when not
// attached (the record is zeroed).
int ShmStatGet(int32_t record[4]);
int MemwardenDoLoad(int32_t argument);
// The command-indication semaphore (process-shared; null when not open).
void* MemwardenGetIndSem();
int MemwardenGetCmd(int32_t* command, int32_t* argument);
int32_t MemwardenNattach();
void MemwardenNattachInc();
void MemwardenNattachDec();
// For the manager stand-in of this platform: 1 once the area was removed
// (the manager then ends), and 1 while no command waits in the mailbox.
int MemwardenStopRequested();
int MemwardenIdle();
void ShmInitPerfCounters();
void ShmClosePerfCounters();

// Group of the objects alloc_m_seg creates: -1 (the default) for mode 0600
// owned by the creator alone, else mode 0660 with that group.
void ShmSetAccessGroup(gid_t group);

// ---- Names ----------------------------------------------------------------

// "%s/lib/shm_param" with the installation root, into buffer.
char* shm_path(char* buffer, size_t size);
// -1 for id 0, else the key of the path (see al_shm.cpp).
int32_t un_ftok(const char* path, int id);
// N(n): the kernel-object name of the lock (0) and the command semaphores
// (1 slot, 2 doorbell) of the installation.
char* shm_object_name(int n, char* buffer, size_t size);
// The POSIX names of the area ("/<K>.<T1>") and of the lock object (N(0)
// with '\' made '_' after a leading '/', and ".<T2>"); the lock object's is
// null when the name does not fit. The token is read from lib/shm_param,
// which the first program that asks makes when there is none and it may
// write the folder; without a token the names lack the parts ".<T...>" and
// no area has them.
char* shm_area_name(char* buffer, size_t size);
char* shm_control_name(char* buffer, size_t size);
// The label of a directory slot as print_m_seg prints it.
const char* shm_slot_label(int slot);

// ---- Forwarding mode ------------------------------------------------------

struct ShmHostFunctions {
  void* (*shm_brk)(int32_t);
  int (*alloc_m_seg)(int32_t, int32_t, uint32_t, int32_t);
  int (*print_m_seg)(ShmPrintFunc, void*);
  int (*clean_shm)();
  int (*unlink_shm)();
  int (*shm_linked)();
  int (*link_shm)();
  void (*lock_shm)();
  void (*unlock_shm)();
  int (*reset_shm)();
  int (*ShmStatGet)(int32_t*);
  void (*SetShmBrkErrHandler)(ShmBrkErrHandler);
  void* (*ShmGetNode)();
};

// Stores the host's 13 functions (in this order) and switches this copy of
// the library into forwarding mode. Exported under this name by driver
// libraries.
extern "C" void AlSetCombo(void* (*brk)(int32_t), int (*alloc)(int32_t, int32_t, uint32_t, int32_t),
                           int (*print)(ShmPrintFunc, void*), int (*clean)(), int (*unlink)(), int (*linked)(),
                           int (*link)(), void (*lock)(), void (*unlock)(), int (*reset)(), int (*stat)(int32_t*),
                           void (*set_handler)(ShmBrkErrHandler), void* (*node)());
// This copy's own 13 functions, as a host hands them to AlSetCombo.
ShmHostFunctions shm_host_functions();
int shm_forwarding();
