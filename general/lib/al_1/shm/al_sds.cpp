// Shared object store, dynamic form: a list of devices (per host), each with
// a doubly linked list of pages of up to 256 entries sorted by the file's
// inode number; an entry counts only while the file's name and
// modification time still match.
//
// The key is the whole 32-bit inode number: its low 16 bits fill the key
// field and the high 16 bits the reserved half-word after it. With only 16
// bits, two files of one device whose inode numbers differ by a multiple of
// 65,536 and that share a name and a modification time would be taken for
// each other.
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/shm/al_shmstore.h"
#include "general/lib/al_1/shm/al_shmstore_int.h"

using namespace al_store;

namespace {

struct SdsState {
  uint32_t root = 0;                  // first device node
  ShmStoreAlloc allocator = nullptr;  // installed by the loader only
};
SdsState& ds() {
  static SdsState s;
  return s;
}

// The parts of a path the store keys on.
struct FileKey {
  char host[kNameBytes];
  char name[kNameBytes];
  uint32_t device;
  uint32_t key;
  int32_t mtime;
};

// Host (the part before '!') and base name (after the last slash behind
// it); false when either does not fit its 31 characters.
bool split(const char* path, const struct stat* status, FileKey* k) {
  if (!path || !status) return false;
  const char* bang = std::strchr(path, '!');
  const char* local = bang ? bang + 1 : path;
  const size_t host_length = bang ? static_cast<size_t>(bang - path) : 0;
  const char* base = local;
  for (const char* p = local; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  const size_t name_length = std::strlen(base);
  if (host_length >= kNameBytes || name_length >= kNameBytes) return false;
  std::memset(k, 0, sizeof *k);
  std::memcpy(k->host, path, host_length);
  std::memcpy(k->name, base, name_length);
  k->device = static_cast<uint32_t>(status->st_dev);
  k->key = static_cast<uint32_t>(status->st_ino);
  k->mtime = static_cast<int32_t>(status->st_mtime);
  return true;
}

bool same_host(const SdsDeviceNode* n, const char* host) { return std::strncmp(n->host, host, kNameBytes) == 0; }

// The node of (host, device), or null; *insert_after gets the node after
// which a new one belongs (null: at the head).
SdsDeviceNode* find_node(const FileKey& k, uint32_t* insert_after) {
  uint32_t last = 0;
  for (uint32_t a = ds().root; a; a = at<SdsDeviceNode>(a)->next) {
    SdsDeviceNode* n = at<SdsDeviceNode>(a);
    if (same_host(n, k.host) && n->device >= k.device) {
      if (n->device == k.device) return n;
      break;
    }
    last = a;
  }
  if (insert_after) *insert_after = last;
  return nullptr;
}

// The first page whose highest key is at least key, or null.
SdsPage* find_page(const SdsDeviceNode* n, uint32_t key) {
  for (uint32_t a = n->first_page; a; a = at<SdsPage>(a)->next)
    if (at<SdsPage>(a)->highest >= key) return at<SdsPage>(a);
  return nullptr;
}

// Binary search of a page: the entry index, or -1.
int find_entry(const SdsPage* p, uint32_t key) {
  int low = 0, high = p->count - 1;
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    const uint32_t k = p->entry[mid].key;
    if (k == key) return mid;
    if (k < key)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return -1;
}

SdsEntry* find(const FileKey& k) {
  SdsDeviceNode* n = find_node(k, nullptr);
  SdsPage* p = n ? find_page(n, k.key) : nullptr;
  const int i = p ? find_entry(p, k.key) : -1;
  return i >= 0 ? &p->entry[i] : nullptr;
}

uint32_t allocate(int32_t size) {
  void* p = ds().allocator ? ds().allocator(size) : nullptr;
  uint32_t a = address_of(p);
  if (a) std::memset(p, 0, static_cast<size_t>(size));
  return a;
}

uint32_t new_page(uint32_t highest) {
  uint32_t a = allocate(sizeof(SdsPage));
  if (a) at<SdsPage>(a)->highest = highest;
  return a;
}

void set_highest(SdsPage* p) {
  if (p->count > 0) p->highest = p->entry[p->count - 1].key;
}

// Makes room in a full page by moving entries to a neighbour with room, or
// by linking a new page next to it; returns the page to insert into, or
// null when a page cannot be allocated.
SdsPage* make_room(SdsDeviceNode* n, SdsPage* page, uint32_t key) {
  while (page->count >= kPageEntries) {
    SdsPage* prev = at<SdsPage>(page->prev);
    SdsPage* next = at<SdsPage>(page->next);
    if (prev && prev->count < kPageEntries - 1) {
      if (key < page->entry[0].key) return prev;
      const int d = kPageEntries - (prev->count + kPageEntries) / 2;
      std::memcpy(&prev->entry[prev->count], &page->entry[0], sizeof(SdsEntry) * d);
      prev->count += d;
      std::memmove(&page->entry[0], &page->entry[d], sizeof(SdsEntry) * (page->count - d));
      page->count -= d;
      set_highest(prev);
      return prev->highest >= key ? prev : page;
    }
    if (next && next->count < kPageEntries - 1) {
      if (key > page->highest) return next;
      const int d = kPageEntries - (next->count + kPageEntries) / 2;
      std::memmove(&next->entry[d], &next->entry[0], sizeof(SdsEntry) * next->count);
      std::memcpy(&next->entry[0], &page->entry[page->count - d], sizeof(SdsEntry) * d);
      next->count += d;
      page->count -= d;
      set_highest(page);
      return page->highest < key ? next : page;
    }
    const uint32_t fresh = new_page(key);
    if (!fresh) return nullptr;
    SdsPage* f = at<SdsPage>(fresh);
    const uint32_t self = address_of(page);
    if (key > page->highest) {
      f->prev = self;
      f->next = page->next;
      if (next) next->prev = fresh;
      page->next = fresh;
    } else {
      f->next = self;
      f->prev = page->prev;
      if (prev)
        prev->next = fresh;
      else
        n->first_page = fresh;
      page->prev = fresh;
    }
  }
  return page;
}

}  // namespace

namespace al_store {
void sds_forget() { ds() = SdsState{}; }
}  // namespace al_store

void sds_set_alloc(ShmStoreAlloc allocator) { ds().allocator = allocator; }
int sds_load_possible() { return ds().allocator ? 1 : 0; }
void sds_set_base(uint32_t root) { ds().root = root; }
void sds_get_base(uint32_t* root) {
  if (root) *root = ds().root;
}

void* sds_search(const char* path, const struct stat* status) {
  FileKey k;
  if (!split(path, status, &k) || update_shm_link() != 0) return nullptr;
  SdsEntry* e = find(k);
  if (!e || e->mtime != k.mtime || std::strncmp(e->name, k.name, kNameBytes) != 0) return nullptr;
  return at<void>(e->object);
}

int sds_add(const char* path, const struct stat* status, void* object) {
  if (!ds().allocator || update_shm_link() != 0) return 0;
  FileKey k;
  const uint32_t object_address = object ? address_of(object) : 0;
  if (!split(path, status, &k) || (object && !object_address)) return 0;
  uint32_t after = 0;
  SdsDeviceNode* n = find_node(k, &after);
  if (!n) {
    const uint32_t node = allocate(sizeof(SdsDeviceNode));
    const uint32_t page = node ? new_page(k.key) : 0;
    if (!page) return 0;
    n = at<SdsDeviceNode>(node);
    n->first_page = page;
    n->device = k.device;
    std::memcpy(n->host, k.host, kNameBytes);
    if (after) {
      n->next = at<SdsDeviceNode>(after)->next;
      at<SdsDeviceNode>(after)->next = node;
    } else {
      n->next = ds().root;
      ds().root = node;
    }
  }
  SdsPage* page = find_page(n, k.key);
  if (page && find_entry(page, k.key) >= 0) return -1;
  if (!page) {
    page = at<SdsPage>(n->first_page);
    while (page->next) page = at<SdsPage>(page->next);
  }
  page = make_room(n, page, k.key);
  if (!page) return 0;
  int i = 0;
  while (i < page->count && page->entry[i].key < k.key) ++i;
  std::memmove(&page->entry[i + 1], &page->entry[i], sizeof(SdsEntry) * (page->count - i));
  SdsEntry& e = page->entry[i];
  std::memset(&e, 0, sizeof e);
  std::memcpy(e.name, k.name, kNameBytes);
  e.object = object_address;
  e.key = k.key;
  e.mtime = k.mtime;
  ++page->count;
  set_highest(page);
  return 1;
}

int sds_change(const char* path, const struct stat* status, void* object) {
  if (!ds().allocator || update_shm_link() != 0) return 0;
  FileKey k;
  const uint32_t object_address = object ? address_of(object) : 0;
  if (!split(path, status, &k) || (object && !object_address)) return -1;
  SdsEntry* e = find(k);
  if (!e || std::strncmp(e->name, k.name, kNameBytes) != 0) return -1;
  e->mtime = k.mtime;
  e->object = object_address;
  return 0;
}

void sds_loop(SdsLoopFunc function) {
  if (!function) return;
  for (uint32_t a = ds().root; a; a = at<SdsDeviceNode>(a)->next) {
    SdsDeviceNode* n = at<SdsDeviceNode>(a);
    for (uint32_t pa = n->first_page; pa; pa = at<SdsPage>(pa)->next) {
      SdsPage* p = at<SdsPage>(pa);
      for (int i = 0; i < p->count; ++i) {
        const SdsEntry& e = p->entry[i];
        char name[2 * kNameBytes + 2];
        if (n->host[0])
          std::snprintf(name, sizeof name, "%.*s!%.*s", kNameBytes, n->host, kNameBytes, e.name);
        else
          std::snprintf(name, sizeof name, "%.*s", kNameBytes, e.name);
        struct stat status {};
        status.st_dev = n->device;
        status.st_ino = e.key;
        status.st_mtime = e.mtime;
        function(name, &status, at<void>(e.object));
      }
    }
  }
}
