// Shared object store: choice of the store, and the static store's two hash
// tables (by file name, and by package combination and description) that
// the manager's loader fills and every process reads.
#include "general/lib/al_1/shm/al_shmstore.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/shm/al_shmstore_int.h"
#include "general/lib/al_1/stream/al_stream.h"

using namespace al_store;

namespace {

// Kept per process, not in the shared area: the function pointer in it means something only to the
// process that installed it. The shared side is reached through the 32-bit address in store, where
// 0 stands for no store.
struct StoreState {
  uint32_t store = 0;                 // static store header
  char package[kPackageBytes] = "";   // the loader's package combination
  int type = 0;                       // cached store type, 0 = not read yet
  ShmStoreAlloc allocator = nullptr;  // installed by the loader only
};
StoreState& st() {
  static StoreState s;
  return s;
}

// Null until srddInitNodeArrays has made the tables. Callers rely on this before hashing, since
// fold divides by nbuckets and a header without tables has 0 there.
ShmObjectStore* store() {
  ShmObjectStore* s = at<ShmObjectStore>(st().store);
  return s && s->nbuckets != 0 ? s : nullptr;
}

uint32_t* name_heads(ShmObjectStore* s) { return at<uint32_t>(s->name_table); }
uint32_t* package_heads(ShmObjectStore* s) { return at<uint32_t>(s->package_table); }

// One fold step over a text: h = (h + c * i * m) mod n for the characters c
// (signed 8-bit, optionally lower-cased) at positions i from 1, every
// partial sum an unsigned 32-bit value.
uint32_t fold(uint32_t h, const char* text, bool lower, uint32_t n, uint32_t m) {
  // Weighting by position makes the order of characters count. With h = 0, n = 11 and m = 3, "ab"
  // gives 97 * 1 * 3 % 11 = 5, then (5 + 98 * 2 * 3) % 11 = 10, while "ba" ends at 7.
  uint32_t i = 1;
  for (const char* p = text; *p; ++p, ++i) {
    // The explicit signed type keeps bytes above 127 negative whatever the platform's plain char
    // is, so the processes sharing the tables compute the same bucket.
    int c = static_cast<signed char>(*p);
    if (lower && c >= 'A' && c <= 'Z') c += 'a' - 'A';
    h = (h + static_cast<uint32_t>(c) * i * m) % n;
  }
  return h;
}

// Lower-casing here goes with strcasecmp in find_by_name: names that differ only in ASCII case
// must land in the same chain to be found.
uint32_t name_hash(ShmObjectStore* s, const char* key) { return fold(0, key, true, s->nbuckets, s->multiplier); }

// Descriptions of the tools package are shared by every package
// combination ("xqadv111", "oxqstpstdlib").
bool tools_package(const char* description) {
  // The test of description[0] keeps the second comparison from starting beyond the terminator of
  // an empty description.
  return std::strncmp(description, "xq", 2) == 0 || (description[0] && std::strncmp(description + 1, "xq", 2) == 0);
}

uint32_t package_hash(ShmObjectStore* s, const char* package, const char* description) {
  const uint32_t n = s->nbuckets, m = s->multiplier;
  // The description takes the place of the package as the first text, so the bucket does not
  // depend on the package and every combination searches the same chain.
  if (tools_package(description)) return fold(fold(0, description, false, n, m), description, false, n, m);
  return fold(fold(0, package ? package : "", false, n, m), description, false, n, m);
}

bool same_package(const ShmObjectEntry* e, const char* package) {
  return std::strncmp(e->package, package ? package : "", kPackageBytes) == 0;
}

const char* text(uint32_t address) { return address ? at<const char>(address) : ""; }

// The package is compared only outside the tools package. Entries are added at the head of a
// chain, so among several matches the latest added is returned.
ShmObjectEntry* find_by_package(ShmObjectStore* s, const char* package, const char* description) {
  const bool tools = tools_package(description);
  for (uint32_t a = package_heads(s)[package_hash(s, package, description)]; a; a = at<ShmObjectEntry>(a)->next) {
    ShmObjectEntry* e = at<ShmObjectEntry>(a);
    if (std::strcmp(text(e->description), description) == 0 && (tools || same_package(e, package))) return e;
  }
  return nullptr;
}

ShmObjectEntry* find_by_name(ShmObjectStore* s, const char* key) {
  for (uint32_t a = name_heads(s)[name_hash(s, key)]; a; a = at<ShmObjectEntry>(a)->next) {
    ShmObjectEntry* e = at<ShmObjectEntry>(a);
    if (strcasecmp(text(e->key), key) == 0) return e;
  }
  return nullptr;
}

// A block of the loader's allocator that lies below 4 GiB, or 0.
uint32_t allocate(int32_t size) {
  void* p = st().allocator ? st().allocator(size) : nullptr;
  uint32_t a = address_of(p);
  // Callers count on the zero fill: shmAddObjectToShm copies a package without its terminator, and
  // a charset entry may have no package at all.
  if (a) std::memset(p, 0, static_cast<size_t>(size));
  return a;
}

uint32_t save_text(const char* s) {
  const size_t length = std::strlen(s) + 1;
  uint32_t a = allocate(static_cast<int32_t>(length));
  if (a) std::memcpy(at<char>(a), s, length);
  return a;
}

}  // namespace

namespace al_store {
void store_forget() { st() = StoreState{}; }
}  // namespace al_store

int shmGetShmType() {
  StoreState& s = st();
  // The variable is read once; a later change of SHMTYPE has no effect until store_forget. Only
  // the exact text "static" selects the static store, and an unset variable means dynamic.
  if (s.type == 0) {
    const char* v = getvar("SHMTYPE");
    s.type = v && std::strcmp(v, "static") == 0 ? SHM_STORE_STATIC : SHM_STORE_DYNAMIC;
  }
  return s.type;
}

void shmSetShmContents(uint32_t* slot) {
  if (update_shm_link() != 0) return;
  StoreState& s = st();
  if (!slot) {
    s.store = 0;
    return;
  }
  // An existing root is taken over as it is. A process without an allocator also takes over a 0,
  // which leaves it without a store; only the loader goes on to create a header.
  if (*slot != 0 || !s.allocator) {
    s.store = *slot;
    return;
  }
  uint32_t header = allocate(sizeof(ShmObjectStore));
  // On failure both the directory slot and the store known so far stay unchanged.
  if (!header) return;
  ShmObjectStore* h = at<ShmObjectStore>(header);
  h->nbuckets = 0;  // shmSetToZero: no tables yet
  h->name_table = 0;
  h->package_table = 0;
  *slot = header;
  s.store = header;
}

void shmInitGlobals(ShmStoreAlloc allocator, uint32_t* slot) {
  // The allocator has to be in place first, otherwise an empty slot would be taken over as 0
  // instead of getting a new header.
  st().allocator = allocator;
  shmSetShmContents(slot);
}

int shmIamSrddInit() { return st().allocator ? 1 : 0; }

int32_t shm_next_prime(int32_t x) {
  if (x < 2) return 2;
  // Counting in 64 bits lets x + 1 pass INT32_MAX without overflow; a prime beyond that range is
  // returned as INT32_MAX. Examples: 7 gives 11, 100 gives 101.
  for (int64_t candidate = int64_t{x} + 1;; ++candidate) {
    bool prime = true;
    for (int64_t d = 2; d * d <= candidate; ++d) {
      if (candidate % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime) return candidate > INT32_MAX ? INT32_MAX : static_cast<int32_t>(candidate);
  }
}

int srddInitNodeArrays(int32_t expected_objects) {
  ShmObjectStore* s = at<ShmObjectStore>(st().store);
  if (!s) return -1;
  // Existing tables are kept, whatever size is asked for now: the place of each entry depends on
  // the bucket count and multiplier it was added with.
  if (s->nbuckets != 0) return 0;
  // Sized for about three objects per bucket. For 300 expected objects, n is the prime after 100,
  // 101, each table takes 404 bytes, and the multiplier is the prime after 50, 53.
  const int32_t n = shm_next_prime(expected_objects < 0 ? 0 : expected_objects / 3);
  // Keeps n * 4, the table size in bytes, within the allocator's signed 32-bit argument.
  if (n > INT32_MAX / 4) return -1;
  const uint32_t names = allocate(n * 4);
  const uint32_t packages = names ? allocate(n * 4) : 0;
  if (!packages) return -1;
  s->name_table = names;
  s->package_table = packages;
  s->multiplier = static_cast<uint32_t>(shm_next_prime(n / 2));
  // Set last, because a non-zero count is what store() takes as the sign that the tables exist.
  s->nbuckets = static_cast<uint32_t>(n);
  return 0;
}

uint32_t* shmClearShmContents(uint32_t* slot) {
  if (slot) *slot = 0;
  return slot;
}

// Takes what follows the first '=', so "package=abc" yields "abc", both in the caller's buffer and
// as the loader's current combination. A refused line changes neither.
int shmNewPackage(const char* line, char* buffer, int size) {
  const char* equals = line ? std::strchr(line, '=') : nullptr;
  if (!equals || size < 1) return -1;
  const char* value = equals + 1;
  const size_t length = std::strlen(value);
  // The combination is kept inline in 12 bytes: longer ones are refused.
  if (length >= static_cast<size_t>(size) || length >= static_cast<size_t>(kPackageBytes)) return -1;
  std::memcpy(buffer, value, length + 1);
  std::memcpy(st().package, value, length + 1);
  return 3;
}

// The loader works through combinations named in its list, so it answers with the one last set by
// shmNewPackage; other processes use their own environment's.
const char* shmGetPacComb() { return st().allocator ? st().package : alGetPacComb(); }

int shmDetermineObjectType(const char* line) {
  if (!line) return -1;
  if (std::strncmp(line, "pack", 4) == 0) return SHM_OBJ_PACKAGE;
  if (line[0] == 'd') {
    // Matches exactly two characters between 'd' and ".pd": "dab.pd" is a domain list, "dabc.pd" a
    // dictionary file. Testing both characters first keeps line + 3 inside the string.
    if (line[1] && line[2] && std::strcmp(line + 3, ".pd") == 0) return SHM_OBJ_DOMAINS;
    return SHM_OBJ_DICTIONARY;
  }
  if (line[0] == 'o') return SHM_OBJ_OBJECT;
  if (line[0] == 'r') return SHM_OBJ_REPORT;
  return SHM_OBJ_NONE;
}

// Returns 0 for a new key, 1 when the key was found under another package and is added for this
// one too, 2 when it is already there and nothing is added, and -1 when refused or out of memory.
int shmAddObjectToShm(const char* package, const char* description, const char* key, int type, void* object) {
  if (type < 0 || (!package && type != SHM_OBJ_CHARSET) || !key || !description) return -1;
  if (update_shm_link() != 0) return -1;
  ShmObjectStore* s = store();
  if (!s || !st().allocator) return -1;
  // Keys and combinations that do not fit the fixed fields are refused.
  if (std::strlen(key) > kMaxKey || (package && std::strlen(package) >= static_cast<size_t>(kPackageBytes))) return -1;
  const uint32_t object_address = object ? address_of(object) : 0;
  // Entries hold 32-bit addresses, so an object that has none cannot be recorded. A null object is
  // accepted and stored as 0.
  if (object && !object_address) return -1;
  int result = 0;
  if (ShmObjectEntry* old = find_by_name(s, key)) {
    if (type == SHM_OBJ_CHARSET || same_package(old, package)) return 2;
    result = 1;
  }
  // Everything is allocated before either chain is touched, so running out of memory leaves both
  // tables as they were.
  const uint32_t key_copy = save_text(key);
  const uint32_t description_copy = key_copy ? save_text(description) : 0;
  const uint32_t entry = description_copy ? allocate(sizeof(ShmObjectEntry)) : 0;
  // An entry has a single next link and can be in one chain only, so the package table gets a
  // second record sharing the same key and description texts. Character-set data is found by file
  // name alone and needs none.
  const uint32_t twin = entry && type != SHM_OBJ_CHARSET ? allocate(sizeof(ShmObjectEntry)) : 0;
  if (!entry || (type != SHM_OBJ_CHARSET && !twin)) return -1;
  for (uint32_t a : {entry, twin}) {
    if (!a) continue;
    ShmObjectEntry* e = at<ShmObjectEntry>(a);
    e->key = key_copy;
    e->description = description_copy;
    if (package) std::memcpy(e->package, package, std::strlen(package));
    e->object = object_address;
    e->type = type;
  }
  uint32_t& name_head = name_heads(s)[name_hash(s, key)];
  // The old head becomes the new entry's successor before the head is replaced; the other way
  // round the rest of the chain would be lost.
  at<ShmObjectEntry>(entry)->next = name_head;
  name_head = entry;
  if (twin) {
    uint32_t& package_head = package_heads(s)[package_hash(s, package, description)];
    at<ShmObjectEntry>(twin)->next = package_head;
    package_head = twin;
  }
  return result;
}

void* shmGetObject(const char* description) {
  if (!description || update_shm_link() != 0) return nullptr;
  ShmObjectStore* s = store();
  if (!s) return nullptr;
  ShmObjectEntry* e = find_by_package(s, shmGetPacComb(), description);
  return e ? at<void>(e->object) : nullptr;
}

// Looks for the entry alone, whatever its object address, and under the caller's package rather
// than the current combination.
int shmObjectIsLoaded(const char* package, const char* description) {
  if (!description || update_shm_link() != 0) return 0;
  ShmObjectStore* s = store();
  return s && find_by_package(s, package, description) ? 1 : 0;
}

void* shmGetObjectByFN(const char* key) {
  if (!key || update_shm_link() != 0) return nullptr;
  ShmObjectStore* s = store();
  if (!s) return nullptr;
  ShmObjectEntry* e = find_by_name(s, key);
  return e ? at<void>(e->object) : nullptr;
}

void* shmGetVssObject(const char* relative_name) {
  if (!relative_name) return nullptr;
  char name[1024];
  // snprintf returns the length the full text needs, so a result of sizeof name or more means it
  // was cut; a cut name could match the wrong key.
  if (std::snprintf(name, sizeof name, "%s/%s", get_kse(), relative_name) >= static_cast<int>(sizeof name))
    return nullptr;
  return shmGetObjectByFN(name);
}

void* shmGetObjectByType(const char* name, int type) {
  if (!name || !store()) return nullptr;
  char logical[512];
  int n;
  // For package "X" and name "ab" this gives "{package=X}F_BRDD:dab.pd", which shmGetObjectByDesc
  // resolves to a file name.
  if (type == SHM_OBJ_DOMAINS)
    n = std::snprintf(logical, sizeof logical, "{package=%s}%s:d%s.pd", shmGetPacComb(), "F_BRDD", name);
  else if (type == SHM_OBJ_OBJECT || type == SHM_OBJ_REPORT)
    n = std::snprintf(logical, sizeof logical, "{package=%s}%s:%s", shmGetPacComb(), "F_OBJ", name);
  else
    return nullptr;
  if (n >= static_cast<int>(sizeof logical)) return nullptr;
  return shmGetObjectByDesc(logical);
}

void* shmGetObjectByDesc(const char* logical_name) {
  // The file is opened only to learn the name it resolves to, which is the key of the name table;
  // nothing is read from it. If it cannot be opened the result is null, even when its object is in
  // the store.
  AlStream* stream = logical_name ? kelo_sopen(logical_name, "r") : nullptr;
  if (!stream) return nullptr;
  char name[256];
  get_last_exploded_fname(name, sizeof name);
  sclose(stream);
  return shmGetObjectByFN(name);
}

// Unlinks the records without freeing or clearing them or the object. The package and description
// must be those given when adding, since they choose the chain in which the second record is
// sought.
int shmHideObjectInShm(const char* package, const char* description, const char* key) {
  if (!package || !description || !key || update_shm_link() != 0) return -1;
  ShmObjectStore* s = store();
  if (!s) return -1;
  ShmObjectEntry* hidden = nullptr;
  // link points at the field that leads to the current entry, either the table head or the
  // previous entry's next, so removing the first entry needs no special case.
  for (uint32_t* link = &name_heads(s)[name_hash(s, key)]; *link; link = &at<ShmObjectEntry>(*link)->next) {
    ShmObjectEntry* e = at<ShmObjectEntry>(*link);
    if (std::strcmp(text(e->key), key) == 0) {
      *link = e->next;
      hidden = e;
      break;
    }
  }
  if (!hidden) return -1;
  if (hidden->type != SHM_OBJ_CHARSET) {
    for (uint32_t* link = &package_heads(s)[package_hash(s, package, description)]; *link;
         link = &at<ShmObjectEntry>(*link)->next) {
      ShmObjectEntry* e = at<ShmObjectEntry>(*link);
      if (std::strcmp(text(e->key), key) == 0) {
        *link = e->next;
        break;
      }
    }
  }
  return 0;
}

// Walks the name table only: every added object has a record there, and going through the package
// table as well would report most of them twice.
void SshmLoop(SshmLoopFunc function, void* user) {
  ShmObjectStore* s = store();
  if (!s || !function) return;
  for (uint32_t b = 0; b < s->nbuckets; ++b) {
    for (uint32_t a = name_heads(s)[b]; a; a = at<ShmObjectEntry>(a)->next) {
      ShmObjectEntry* e = at<ShmObjectEntry>(a);
      // The extra byte ends the text even if the inline field is full. The copy lives only during
      // the call, so the function must not keep the pointer.
      char package[kPackageBytes + 1] = {};
      std::memcpy(package, e->package, kPackageBytes);
      function(user, text(e->key), text(e->description), package, at<void>(e->object), e->type);
    }
  }
}

void shm_store_forget() {
  al_store::store_forget();
  al_store::sds_forget();
}
