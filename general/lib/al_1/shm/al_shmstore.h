// Shared object store: compiled objects, dictionary files and character-set
// data kept in the shared area, so that a process finds them there instead
// of reading and decoding the file again. Two stores, chosen by SHMTYPE:
// the static store ("static": two hash tables of named entries) and the
// dynamic store (default: per device, a sorted paged table of files keyed
// by inode number and validated by modification time). Directory slot 4
// holds the root of the store in use. Only the manager's loader installs an
// allocator and adds; every other process only reads.
//
// All records live in the shared area; addresses are 32-bit absolute.
//
// ShmObjectStore (24 bytes)         ShmObjectEntry (36 bytes)
//   0 reserved                        0 key: full file name
//   4 nbuckets (prime; 0 = no tables) 4 description: name programs ask by
//   8 multiplier (prime)              8 package combination, 12 bytes inline
//  12 reserved                       20 object: the loaded data
//  16 name table (nbuckets heads)    24 type
//  20 package table (nbuckets heads) 28 reserved
//                                    32 next entry of the chain
//
// SdsDeviceNode (44 bytes)  SdsPage (11280 bytes)   SdsEntry (44 bytes)
//   0 first page              0 next page             0 name: base name, 32 bytes
//   4 next node               4 previous page        32 object
//   8 device number           8 highest key          36 key: inode number (low 16
//  12 host, 32 bytes         12 count                   bits; the high 16 bits of
//                            16 256 SdsEntry            the inode follow them)
//                                                    40 modification time
#pragma once

#include <sys/stat.h>

#include <cstdint>

// Object types of the static store.
enum : int {
  SHM_OBJ_NONE = 0,
  SHM_OBJ_PACKAGE = 1,     // "package=..." line of the loader's list
  SHM_OBJ_DOMAINS = 2,     // a package's domain list "d%s.pd"
  SHM_OBJ_DICTIONARY = 3,  // another dictionary file
  SHM_OBJ_OBJECT = 4,      // compiled object
  SHM_OBJ_REPORT = 5,      // compiled report object
  SHM_OBJ_CHARSET = 6,     // character-set or locale data (by file name only)
};

// Store types of shmGetShmType.
enum : int {
  SHM_STORE_DYNAMIC = 1,
  SHM_STORE_STATIC = 2,
};

// The loader's allocator: a zero-filled block of the shared area, or null.
using ShmStoreAlloc = void* (*)(int32_t size);
using SshmLoopFunc = void (*)(void* user, const char* key, const char* description, const char* package, void* object,
                              int type);
using SdsLoopFunc = void (*)(const char* name, const struct stat* status, void* object);

// ---- Selection and set-up -------------------------------------------------

int shmGetShmType();
void shmSetShmContents(uint32_t* slot);
void shmInitGlobals(ShmStoreAlloc allocator, uint32_t* slot);
int shmIamSrddInit();
// 0, or -1 when no store is set or its tables cannot be allocated.
int srddInitNodeArrays(int32_t expected_objects);
uint32_t* shmClearShmContents(uint32_t* slot);
int shmNewPackage(const char* line, char* buffer, int size);
const char* shmGetPacComb();
int shmDetermineObjectType(const char* line);
// The smallest prime strictly greater than x (2 below 2).
int32_t shm_next_prime(int32_t x);

// ---- Static store ---------------------------------------------------------

int shmAddObjectToShm(const char* package, const char* description, const char* key, int type, void* object);
void* shmGetObject(const char* description);
int shmObjectIsLoaded(const char* package, const char* description);
void* shmGetObjectByFN(const char* key);
void* shmGetVssObject(const char* relative_name);
void* shmGetObjectByType(const char* name, int type);
void* shmGetObjectByDesc(const char* logical_name);
int shmHideObjectInShm(const char* package, const char* description, const char* key);
void SshmLoop(SshmLoopFunc function, void* user);

// ---- Dynamic store --------------------------------------------------------

void sds_set_alloc(ShmStoreAlloc allocator);
int sds_load_possible();
void sds_set_base(uint32_t root);
void sds_get_base(uint32_t* root);
void* sds_search(const char* path, const struct stat* status);
int sds_add(const char* path, const struct stat* status, void* object);
int sds_change(const char* path, const struct stat* status, void* object);
void sds_loop(SdsLoopFunc function);

// Forgets the cached store type, the stores and the allocators (tests).
void shm_store_forget();
