// Host layer: clocks, platform version, directory listings, files and
// directories, and users, over the operating system. Every HAL_ function
// returns as listed and leaves errno as the system set it; none logs.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Allocation ----------------------------------------------------------

// The allocator of the records HAL_opendir and HAL_opentree list without a
// caller's function, and of HAL_getcwd's own buffers: alloc gives a
// zero-filled block of the pool with that allocator id (0: the default pool),
// or null; free returns one. The base library installs its tracked allocator
// (al_alloc.h) before main wherever it is linked, so that callers free those
// blocks with al_free; without it malloc and free serve and pools are ignored.
struct HalAllocator {
  void* (*alloc)(int32_t pool_id, size_t size);
  void (*free)(void* block);
};
// Installs an allocator; null restores malloc and free.
void HAL_set_allocator(const HalAllocator* allocator);

// ---- Clocks and platform -------------------------------------------------

struct HalClock {
  int32_t seconds;      // seconds (since 1970 for the wall clock)
  int32_t nanoseconds;  // 0 .. 999,999,999
};

// Wall clock: seconds since 1970, nanoseconds in whole milliseconds.
// 0, or -1 when the clock cannot be read.
int HAL_getclock(HalClock* clock);
// Clock from an arbitrary origin (the monotonic clock, full resolution).
int HAL_getUnrelatedClock(HalClock* clock);
// Milliseconds since the first call, which returns 0. Measured on the
// monotonic clock, so setting the system time does not disturb it; the
// 32-bit result wraps after about 24.8 days.
int32_t HAL_mtime();

// Platform kinds of HAL_os.
inline constexpr int HAL_OS_UNKNOWN = 0;
inline constexpr int HAL_OS_NT = 1;  // the modern family
inline constexpr int HAL_OS_WIN95 = 2;
inline constexpr int HAL_OS_WIN32S = 4;
int HAL_os();
// 1 when the running system meets the level, else 0. Levels: 1 and 2 the
// old family (never met here), 3 and 4 the modern family (always met).
int HAL_IsOSVersionOK(int level);

// ---- Directory listings --------------------------------------------------

inline constexpr int HAL_MAX_DIRS = 64;  // directory slots
inline constexpr int HAL_DIR_KIND = 1;   // entry kinds (HalDirEntry::kind, readdir masks)
inline constexpr int HAL_FILE_KIND = 4;
inline constexpr int HAL_MODE_READ = 1;  // entry mode bits
inline constexpr int HAL_MODE_WRITE = 2;
inline constexpr int HAL_MODE_EXECUTE = 4;

// The caller's allocation function for directory records: (size, context).
// Records it returns belong to the caller (typically a pool it frees as a
// whole); HAL_closedir frees only records taken from the installed allocator.
using HalAllocFunc = void* (*)(size_t size, void* context);

// One listed entry; record and name are one block.
struct HalDirEntry {
  int16_t kind;         // 1 directory, 4 file
  int32_t name_length;  // bytes of name, without the NUL
  int32_t mode;         // 1 read, 2 write, 4 execute
  uint32_t size;        // bytes (0 for directories); 0xFFFFFFFF for 4 GiB and more
  const char* name;     // NUL-terminated; the entry name, or the full name in a tree
  HalDirEntry* next;    // next entry of the slot
};

// Lists a directory into the first free slot, in the order the system gives,
// without "." and "..". The path "\\." lists the drive roots: here "/" only.
// The slot number; -1 with EMFILE when all slots are taken; -2 when the
// directory cannot be listed (errno from the system).
int HAL_opendir(const char* path, HalAllocFunc alloc = nullptr, void* context = nullptr);
// Lists the whole tree below path into one slot: every entry under its full
// name, each subdirectory's entries right after its own entry, down to depth
// levels (0 means 256; outside 0..256: EINVAL, -1). Subdirectories that
// cannot be listed, and symbolic links to directories, are listed but not
// entered. The slot, or the negative result of listing path itself.
int HAL_opentree(const char* path, HalAllocFunc alloc, int depth, void* context = nullptr);
// The next entry whose kind shares a bit with mask (0: any); null at the end
// and for a closed or invalid slot; null with EINVAL for a mask outside 0..7.
const HalDirEntry* HAL_readdir(int slot, int mask);
// 0, or -3 for a closed or invalid slot.
int HAL_rewinddir(int slot);
int HAL_closedir(int slot);

// Drive types of HAL_diskinfo.
inline constexpr int HAL_DRIVE_UNKNOWN = 0;
inline constexpr int HAL_DRIVE_NO_ROOT = 1;
inline constexpr int HAL_DRIVE_REMOVABLE = 2;
inline constexpr int HAL_DRIVE_FIXED = 3;
inline constexpr int HAL_DRIVE_REMOTE = 4;
inline constexpr int HAL_DRIVE_CDROM = 5;
inline constexpr int HAL_DRIVE_RAMDISK = 6;
// The drive type of the filesystem holding path, its volume name (always
// empty here) and serial number (from the filesystem id). 0 with errno 0;
// -1 with ENOENT when the path does not exist (type 1) or its filesystem
// cannot be asked (type 0). Null out-arguments are skipped.
int HAL_diskinfo(const char* path, int* drive_type, char* volume_name, size_t volume_size, uint32_t* serial);

// ---- Current directory ---------------------------------------------------

// Copies the remembered current directory (taken from the process when none
// is remembered) into buffer, at most size - 1 characters. With a null buffer
// a block of 1025 bytes of the installed allocator (HAL_set_allocator: a
// tracked block of the pool of allocator id pool_id, 0 the default pool)
// holds at most 1024; the caller frees it with that allocator (al_free).
// The buffer, or null with errno.
char* HAL_getcwd(int32_t pool_id, char* buffer, size_t size);
// Remembers a copy of directory; null or empty forgets it. The process's own
// current directory is not changed. 0, or -1 with ENOMEM.
int HAL_putcwd(const char* directory);

// ---- Files ---------------------------------------------------------------

int HAL_rmdir(const char* path);
int HAL_rm(const char* path);
// Renames from to to, replacing a file at to in one step. -1 when from does
// not exist or is not writable, when the names are equal, or when to is a
// directory (EISDIR). Across filesystems a regular file is copied beside to
// and renamed over it before from is removed.
int HAL_mv(const char* from, const char* to);
// Copies from to to (created 0600, plus the read bits for group and others
// that from has, less the umask; or truncated). The
// same file under equal or different names: errno EPERM, 0, nothing touched.
// A read error or a failed write closes both, removes to and returns -1.
int HAL_cp(const char* from, const char* to);
// 1 for a directory, else 0 (also when path does not exist).
int HAL_isDirectory(const char* path);
// Sets the permission bits (mode & 07777).
int HAL_chmod(const char* path, int mode);
// Does nothing; 0.
int HAL_chown(const char* path, const char* user, const char* group);
// The system's access test: 0 existence, 2 write, 4 read, 6 both (1 execute);
// other modes EINVAL. 0 or -1.
int HAL_access(const char* path, int mode);

// ---- Users ---------------------------------------------------------------

// 1 when a user account (group) of that name exists, else 0 (also for null
// and for names longer than 31 characters).
int HAL_user_exists(const char* name);
int HAL_group_exists(const char* name);
// 1 when the process runs with effective user id 0, else 0. Membership in an
// administrative group ("sudo", "wheel") grants nothing without asking for a
// password, so it does not count.
int HAL_is_administrator();
// No local password store is offered: 0 (nothing found).
int HAL_get_password(const char* user, char* buffer, size_t size);
// Never reports a match: 1.
int HAL_cmp_password(const char* password, const char* stored, const char* user);
// The name of the effective user (from its account entry) in buffer, whose
// size *size gives; on success *size becomes the bytes written including the
// NUL. With a null buffer a static 64-byte buffer is used (size may then be
// null). The buffer, or null: ERANGE (and *size the bytes needed) when it is
// too small, ENOENT when the user has no account entry.
char* HAL_CurUserName(char* buffer, uint32_t* size);
// "host\user": the host name up to its first '.', a backslash and the name of
// HAL_CurUserName. On success non-zero, *size the length without the NUL;
// otherwise the buffer is emptied (when it has room) and 0 returned, with
// *size the bytes needed when the buffer was too small (ERANGE).
int HAL_CurDomainUsername(char* buffer, uint32_t* size);
