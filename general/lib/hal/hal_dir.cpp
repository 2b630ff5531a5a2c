// Host layer directory listings: 64 process-wide slots, each a list of
// HalDirEntry records with a cursor, filled by HAL_opendir (one directory)
// or HAL_opentree (a whole tree) and walked with HAL_readdir.
#include "general/lib/hal/hal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/hal/hal_int.h"

namespace {

struct DirSlot {
  bool used;
  HalAllocFunc alloc;  // null: records come from the installed allocator
  HalDirEntry* first;
  HalDirEntry* last;
  HalDirEntry* cursor;  // next record to look at
};

DirSlot slots[HAL_MAX_DIRS];

// One entry as read from the system, before it becomes a record.
struct Item {
  std::string name;
  int16_t kind;
  int32_t mode;
  uint32_t size;
  bool enter;  // a real subdirectory (not a symbolic link) that a tree may enter
};

// The names that are runnable programs by their ending: the part of the name
// from its first '.' on, compared without regard to case.
bool executable_by_name(const char* name) {
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr) return false;
  static const char* const kEndings[] = {".exe", ".cmd", ".bat", ".com"};
  for (const char* ending : kEndings)
    if (strcasecmp(dot, ending) == 0) return true;
  return false;
}

// Reads one directory into items, without "." and "..". A file is read-only
// when none of its write permission bits is set (what HAL_chmod without write
// bits makes of it), whoever asks. It is executable by its name ending, and
// also when it is a regular file with an execute permission bit set, since
// that is how this system marks programs and scripts. False with errno when
// the directory cannot be read.
bool read_items(const char* path, std::vector<Item>* items) {
  DIR* dir = opendir(path);
  if (dir == nullptr) return false;
  int dfd = dirfd(dir);
  for (;;) {
    errno = 0;
    dirent* d = readdir(dir);
    if (d == nullptr) {
      if (errno != 0) {
        int saved = errno;
        closedir(dir);
        errno = saved;
        return false;
      }
      break;
    }
    const char* name = d->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      // A directory that may be read but not searched: the listing still
      // names its entries; their kind comes from the listing itself.
      if (d->d_type == DT_UNKNOWN) continue;
      st = {};
      st.st_mode = d->d_type == DT_DIR ? S_IFDIR : S_IFREG;
    }
    bool link = S_ISLNK(st.st_mode);
    if (link) {
      struct stat target;
      if (fstatat(dfd, name, &target, 0) == 0) st = target;  // else a dangling link: a file
    }
    Item item;
    item.name = name;
    if (S_ISDIR(st.st_mode)) {
      item.kind = HAL_DIR_KIND;
      item.mode = HAL_MODE_READ | HAL_MODE_WRITE;
      item.size = 0;
      item.enter = !link;
    } else {
      item.kind = HAL_FILE_KIND;
      item.mode = HAL_MODE_READ;
      if ((st.st_mode & 0222) != 0) item.mode |= HAL_MODE_WRITE;
      if (executable_by_name(name) || (S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0)) item.mode |= HAL_MODE_EXECUTE;
      item.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
      item.enter = false;
    }
    items->push_back(std::move(item));
  }
  closedir(dir);
  return true;
}

void free_records(DirSlot* slot) {
  if (slot->alloc == nullptr) {
    for (HalDirEntry* e = slot->first; e != nullptr;) {
      HalDirEntry* next = e->next;
      hal_allocator().free(e);
      e = next;
    }
  }
  *slot = DirSlot{};
}

// Appends a record for name to the slot; false with ENOMEM when the
// allocation fails.
bool add_record(DirSlot* slot, void* context, const std::string& name, int16_t kind, int32_t mode, uint32_t size) {
  size_t bytes = sizeof(HalDirEntry) + name.size() + 1;
  void* block = slot->alloc != nullptr ? slot->alloc(bytes, context) : hal_allocator().alloc(0, bytes);
  if (block == nullptr) {
    errno = ENOMEM;
    return false;
  }
  auto* e = static_cast<HalDirEntry*>(block);
  char* text = reinterpret_cast<char*>(e + 1);
  std::memcpy(text, name.c_str(), name.size() + 1);
  e->kind = kind;
  e->name_length = static_cast<int32_t>(name.size());
  e->mode = mode;
  e->size = size;
  e->name = text;
  e->next = nullptr;
  if (slot->last != nullptr)
    slot->last->next = e;
  else
    slot->first = e;
  slot->last = e;
  return true;
}

// Takes the first free slot; -1 with EMFILE when all are used.
int take_slot(HalAllocFunc alloc) {
  for (int i = 0; i < HAL_MAX_DIRS; i++) {
    if (!slots[i].used) {
      slots[i] = DirSlot{};
      slots[i].used = true;
      slots[i].alloc = alloc;
      return i;
    }
  }
  errno = EMFILE;
  return -1;
}

// Gives a slot up after a failure, keeping errno.
int fail_slot(int n, int result) {
  int saved = errno;
  free_records(&slots[n]);
  errno = saved;
  return result;
}

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir + name;
  return dir + "/" + name;
}

// Appends the entries of dir (already read into items) under their full
// names, each subdirectory followed by its own entries while level < depth.
// False only when a record cannot be allocated.
bool add_tree(DirSlot* slot, void* context, const std::string& dir, const std::vector<Item>& items, int level,
              int depth) {
  for (const Item& item : items) {
    std::string full = join(dir, item.name);
    if (!add_record(slot, context, full, item.kind, item.mode, item.size)) return false;
    if (item.enter && level < depth) {
      std::vector<Item> below;
      if (read_items(full.c_str(), &below) && !add_tree(slot, context, full, below, level + 1, depth)) return false;
    }
  }
  return true;
}

bool valid_open(int slot) { return slot >= 0 && slot < HAL_MAX_DIRS && slots[slot].used; }

}  // namespace

int HAL_opendir(const char* path, HalAllocFunc alloc, void* context) {
  int n = take_slot(alloc);
  if (n < 0) return -1;
  DirSlot* slot = &slots[n];
  if (path != nullptr && std::strcmp(path, "\\\\.") == 0) {
    // The drive roots: this system has one, the root of the file tree.
    if (!add_record(slot, context, "/", HAL_DIR_KIND, HAL_MODE_READ | HAL_MODE_WRITE, 0)) return fail_slot(n, -1);
  } else {
    std::vector<Item> items;
    if (path == nullptr) {
      errno = EINVAL;
      return fail_slot(n, -2);
    }
    if (!read_items(path, &items)) return fail_slot(n, -2);
    for (const Item& item : items)
      if (!add_record(slot, context, item.name, item.kind, item.mode, item.size)) return fail_slot(n, -2);
  }
  slot->cursor = slot->first;
  return n;
}

int HAL_opentree(const char* path, HalAllocFunc alloc, int depth, void* context) {
  if (depth < 0 || depth > 256) {
    errno = EINVAL;
    return -1;
  }
  if (depth == 0) depth = 256;
  int n = take_slot(alloc);
  if (n < 0) return -1;
  if (path == nullptr) {
    errno = EINVAL;
    return fail_slot(n, -2);
  }
  std::vector<Item> items;
  if (!read_items(path, &items)) return fail_slot(n, -2);
  if (!add_tree(&slots[n], context, path, items, 1, depth)) return fail_slot(n, -2);
  slots[n].cursor = slots[n].first;
  return n;
}

const HalDirEntry* HAL_readdir(int slot, int mask) {
  if (mask < 0 || mask > 7) {
    errno = EINVAL;
    return nullptr;
  }
  if (!valid_open(slot)) return nullptr;
  DirSlot* s = &slots[slot];
  while (s->cursor != nullptr) {
    HalDirEntry* e = s->cursor;
    s->cursor = e->next;
    if (mask == 0 || (e->kind & mask) != 0) return e;
  }
  return nullptr;
}

int HAL_rewinddir(int slot) {
  if (!valid_open(slot)) return -3;
  slots[slot].cursor = slots[slot].first;
  return 0;
}

int HAL_closedir(int slot) {
  if (!valid_open(slot)) return -3;
  free_records(&slots[slot]);
  return 0;
}
