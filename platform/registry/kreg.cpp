// Registry stand-in: the key tree file, its atomic replacement and the
// operations on keys and values.
//
// File "<root>/registry" (all numbers big-endian):
//   OFFSET SIZE  MEANING
//   0      8     magic "KSEREG\0\1"
//   8      4     key count
//   12     ...   keys, each:
//                  2  path length, then the path (names joined by '\')
//                  4  value count, then each value:
//                       2  name length, then the name
//                       4  type
//                       4  data length, then the data
//   end-4  4     magic "END!"
// Every length is checked against the bytes left before use.
#include "platform/registry/kreg.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kreg {
namespace {

// Keeps a tree of keys and values in one file that is read whole and replaced whole. Changes go
// through update, which holds the lock while it reads the tree, applies the callback and renames a
// new file into place. Readers take no lock, since the rename leaves them either the old file or
// the new one. load builds a Tree, while get_value searches the raw bytes with find_value; both
// rely on walk to check the format. Paths are cleaned and compared in lower case, and Tree's
// binary search depends on the keys staying sorted by that folded path.
constexpr char kMagic[8] = {'K', 'S', 'E', 'R', 'E', 'G', '\0', '\1'};
constexpr char kEnd[4] = {'E', 'N', 'D', '!'};
constexpr size_t kMaxFile = 64u << 20;

// Folds byte by byte, so the length stays the same; children and find_value depend on that. The
// cast is needed because tolower is undefined for negative char values.
std::string fold(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

// A key path without doubled, leading or trailing separators.
std::string clean(const std::string& path) {
  // Both slashes count as separators and come out as '\'. "/Software//Kse/" becomes
  // "Software\Kse", and a path of separators alone becomes empty.
  std::string out;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!out.empty() && out.back() != '\\') out += '\\';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// A top-level key gives "", which create takes as the end of its recursion.
std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Only the key's side is folded here; the searched path must already be folded.
bool less_folded(const Key& a, const std::string& folded) { return fold(a.path) < folded; }

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xff);
  out += static_cast<char>(v & 0xff);
}
void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// Sticky checked reader over the file's bytes.
struct Reader {
  // Held by reference, and view returns pieces of it without copying, so the bytes must outlive
  // both the reader and its views.
  const std::string& data;
  size_t at = 0;
  bool ok = true;
  uint32_t number(int size) {
    // Compares with the bytes left instead of adding to `at`, so a huge length can't overflow.
    // `at` never passes the end, which keeps the subtraction from wrapping.
    if (!ok || data.size() - at < static_cast<size_t>(size)) return ok = false, 0;
    uint32_t v = 0;
    // Most significant byte first: 00 00 01 02 gives 258.
    for (int i = 0; i < size; ++i) v = (v << 8) | static_cast<unsigned char>(data[at++]);
    return v;
  }
  std::string_view view(size_t n) {
    if (!ok || data.size() - at < n) return ok = false, std::string_view();
    std::string_view out(data.data() + at, n);
    at += n;
    return out;
  }
};

// Writes the keys in vector order, so a sorted tree gives a sorted file, and parse can take the
// order over without sorting.
std::string serialize(const Tree& tree) {
  std::string out(kMagic, sizeof kMagic);
  put32(out, static_cast<uint32_t>(tree.keys.size()));
  for (const Key& key : tree.keys) {
    put16(out, static_cast<uint32_t>(key.path.size()));
    out += key.path;
    put32(out, static_cast<uint32_t>(key.values.size()));
    for (const Value& v : key.values) {
      put16(out, static_cast<uint32_t>(v.name.size()));
      out += v.name;
      put32(out, v.type);
      put32(out, static_cast<uint32_t>(v.data.size()));
      out += v.data;
    }
  }
  out.append(kEnd, sizeof kEnd);
  return out;
}

// Walks the tree file's layout, checked whole: on_key(path) for each key,
// then on_value(name, type, data) for each of its values. False when the
// bytes are not one whole tree file (the callbacks may have seen a part).
template <class OnKey, class OnValue>
bool walk(const std::string& data, OnKey on_key, OnValue on_value) {
  Reader in{data};
  if (in.view(sizeof kMagic) != std::string_view(kMagic, sizeof kMagic)) return false;
  uint32_t count = in.number(4);
  // Testing in.ok on each round ends the loop at the first short read, however large a count a
  // damaged file claims.
  for (uint32_t k = 0; in.ok && k < count; ++k) {
    // If the length can't be read, number has already cleared ok, so view fails too and on_key is
    // not called.
    std::string_view path = in.view(in.number(2));
    if (in.ok) on_key(path);
    uint32_t values = in.number(4);
    for (uint32_t i = 0; in.ok && i < values; ++i) {
      std::string_view name = in.view(in.number(2));
      uint32_t type = in.number(4);
      std::string_view value = in.view(in.number(4));
      if (in.ok) on_value(name, type, value);
    }
  }
  // The end magic must also be the last bytes: anything after it makes the file invalid.
  return in.ok && in.view(sizeof kEnd) == std::string_view(kEnd, sizeof kEnd) && in.at == data.size();
}

// Collects into a local vector, so the caller's tree is unchanged when the bytes turn out not to
// be whole.
int parse(const std::string& data, Tree* tree) {
  std::vector<Key> keys;
  const bool whole = walk(
      data, [&](std::string_view path) { keys.push_back(Key{std::string(path), {}}); },
      [&](std::string_view name, uint32_t type, std::string_view value) {
        // back() is valid because walk reports a key before its values.
        keys.back().values.push_back(Value{std::string(name), type, std::string(value)});
      });
  if (!whole) return ERROR_INVALID_DATA;
  tree->keys = std::move(keys);
  return ERROR_SUCCESS;
}

// The folder, made owner-only when missing; refused when it belongs to
// another user or others may write it.
int open_root(std::string* dir) {
  *dir = root_dir();
  struct stat st {};
  // Its missing parents are made too (a folder that is there needs none).
  if (stat(dir->c_str(), &st) != 0) {
    std::string partial;
    // Starting at 1 skips the leading slash. "/a/b" makes "/a" at index 2, then "/a/b" at the end.
    // EEXIST is accepted because a parent may be there already or another process may have just
    // made it.
    for (size_t at = 1; at <= dir->size(); ++at) {
      if (at == dir->size() || (*dir)[at] == '/') {
        partial = dir->substr(0, at);
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_ACCESS_DENIED;
      }
    }
    // EEXIST doesn't say what is there, so type, owner and mode are taken from a fresh stat.
    if (stat(dir->c_str(), &st) != 0) return ERROR_ACCESS_DENIED;
  }
  if (!S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  // 022 are the write bits of group and others: mode 0750 passes, 0770 is refused.
  if (st.st_uid != geteuid() || (st.st_mode & 022) != 0) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// The tree file's bytes; *exists false (and no bytes) when there is no file
// yet.
int read_file(const std::string& dir, std::string* data, bool* exists) {
  data->clear();
  *exists = false;
  std::string path = dir + "/registry";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // A missing file counts as success, because a registry not yet written is an empty one. Other
  // failures, such as a symbolic link stopped by O_NOFOLLOW, are reported as access denied.
  if (fd < 0) return errno == ENOENT ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  *exists = true;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || static_cast<size_t>(st.st_size) > kMaxFile) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  data->assign(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < data->size()) {
    ssize_t n = read(fd, data->data() + got, data->size() - got);
    // Ends on an error and on an early end of file; the length comparison below turns both into an
    // I/O error.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got == data->size() ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

int read_tree(const std::string& dir, Tree* tree) {
  tree->keys.clear();
  std::string data;
  bool exists = false;
  if (int rc = read_file(dir, &data, &exists)) return rc;
  return exists ? parse(data, tree) : ERROR_SUCCESS;
}

// Text up to its first NUL (what a C-string comparison sees).
std::string_view c_text(std::string_view text) { return text.substr(0, text.find('\0')); }

// One value straight from the file's bytes, without building the tree:
// the file is checked whole as parse checks it, the key is the first whose
// folded path is `folded_key` (the tree's keys are stored sorted, so the
// one the tree's search finds), the value its first named `name` without
// regard to case.
int find_value(const std::string& data, const std::string& folded_key, const std::string& name, Value* out) {
  // Cut at the first NUL so that names match as they do in Tree::value, which compares C strings.
  const std::string_view wanted = c_text(name);
  bool key_seen = false, this_key = false, found = false;
  Value value_found;
  const bool whole = walk(
      data,
      [&](std::string_view path) {
        // The lengths are compared first, which also keeps the loop within folded_key. After the
        // first match key_seen stops later keys from matching.
        this_key = !key_seen && path.size() == folded_key.size();
        for (size_t i = 0; i < path.size() && this_key; ++i)
          this_key = static_cast<char>(tolower(static_cast<unsigned char>(path[i]))) == folded_key[i];
        key_seen = key_seen || this_key;
      },
      [&](std::string_view value_name, uint32_t type, std::string_view value) {
        // The walk goes on after a hit, because damage further on must still make the whole call
        // fail.
        if (!this_key || found) return;
        std::string_view text = c_text(value_name);
        // Views have no terminator, hence the bounded comparison; the equal sizes keep "Path" from
        // matching "PathExt".
        if (text.size() == wanted.size() && strncasecmp(text.data(), wanted.data(), text.size()) == 0) {
          found = true;
          value_found = Value{std::string(value_name), type, std::string(value)};
        }
      });
  // Tested before `found`, so a value read from a damaged file is not handed out.
  if (!whole) return ERROR_INVALID_DATA;
  if (!found) return ERROR_FILE_NOT_FOUND;
  *out = std::move(value_found);
  return ERROR_SUCCESS;
}

// Must run under the lock, since all writers use the same temporary name.
int write_tree(const std::string& dir, const Tree& tree) {
  std::string data = serialize(tree);
  std::string temp = dir + "/registry.tmp";
  // The temporary file is in the same folder because rename can't cross file systems. O_TRUNC
  // discards what an interrupted writer left.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ERROR_REGISTRY_IO_FAILED;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the name pointing at an
  // incomplete file.
  bool ok = done == data.size() && fsync(fd) == 0;
  close(fd);
  // Tests stop a writer here, with the new tree complete but not in place.
  if (const char* stall = getenv("KSE_REGISTRY_STALL"); stall != nullptr && ok) {
    // The marker file shows that the pause has begun; the variable gives its length in
    // milliseconds.
    int marker = open((dir + "/stalled").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (marker >= 0) close(marker);
    usleep(static_cast<useconds_t>(atoi(stall)) * 1000u);
  }
  if (!ok || rename(temp.c_str(), (dir + "/registry").c_str()) != 0) {
    unlink(temp.c_str());
    return ERROR_REGISTRY_IO_FAILED;
  }
  // Syncing the folder makes the rename itself durable. A failure here is not reported, as the new
  // tree is already in place.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return ERROR_SUCCESS;
}

// The writers' lock: an open-file-description lock on "<root>/lock".
int lock_root(const std::string& dir) {
  // A separate file, because "registry" is replaced by every write: a lock on it would stay with
  // the old file while the next writer locked the new one.
  int fd = open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // Waits for the current holder and starts again after a signal. The lock belongs to this open
  // descriptor and not to the process, so two threads calling update also exclude each other.
  while (fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) {
      close(fd);
      return -1;
    }
  }
  // The caller holds the lock until it closes this descriptor.
  return fd;
}

}  // namespace

std::string root_dir() {
  const char* dir = getenv("KSE_REGISTRY");
  std::string out = dir != nullptr && dir[0] != '\0' ? dir : "/var/lib/kse/registry";
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The result points into the keys vector, so a later create or remove may invalidate it.
Key* Tree::find(const std::string& path) {
  std::string folded = fold(clean(path));
  auto it = std::lower_bound(keys.begin(), keys.end(), folded, less_folded);
  // lower_bound gives the first key not less than the path, which may be a different key, hence
  // the comparison.
  return it != keys.end() && fold(it->path) == folded ? &*it : nullptr;
}

const Key* Tree::find(const std::string& path) const { return const_cast<Tree*>(this)->find(path); }

// Returns the existing key, with its stored spelling, or inserts a new one after its missing
// parents. "A\B\C" in an empty tree adds "A", "A\B" and "A\B\C". An empty path gives null.
Key* Tree::create(const std::string& raw) {
  std::string path = clean(raw);
  if (path.empty()) return nullptr;
  if (Key* key = find(path)) return key;
  std::string parent = parent_of(path);
  if (!parent.empty() && create(parent) == nullptr) return nullptr;
  std::string folded = fold(path);
  // Searched only now, because creating the parents may have moved the vector's elements.
  // Inserting at this place keeps the keys sorted.
  auto it = std::lower_bound(keys.begin(), keys.end(), folded, less_folded);
  Key key;
  key.path = path;
  return &*keys.insert(it, std::move(key));
}

std::vector<std::string> Tree::children(const std::string& raw) const {
  std::string prefix = fold(clean(raw));
  // The separator keeps "Software" from matching "SoftwareX\Kse". An empty path gets none, so its
  // children are the top-level keys.
  if (!prefix.empty()) prefix += '\\';
  std::vector<std::string> out;
  for (const Key& key : keys) {
    std::string folded = fold(key.path);
    if (folded.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = key.path.substr(prefix.size());
    // A further separator means a deeper level: under "A", the key "A\B" gives "B" and "A\B\C" is
    // left out.
    if (!rest.empty() && rest.find('\\') == std::string::npos) out.push_back(rest);
  }
  return out;
}

int Tree::remove(const std::string& path) {
  Key* key = find(path);
  if (key == nullptr) return ERROR_FILE_NOT_FOUND;
  // Removing a key with children would leave them without a parent; remove_tree takes the whole
  // branch.
  if (!children(path).empty()) return ERROR_KEY_HAS_CHILDREN;
  keys.erase(keys.begin() + (key - keys.data()));
  return ERROR_SUCCESS;
}

void Tree::remove_tree(const std::string& raw) {
  std::string folded = fold(clean(raw));
  std::erase_if(keys, [&](const Key& key) {
    std::string k = fold(key.path);
    // Matches the key itself or its path followed by a separator, so removing "A\B" leaves "A\BC"
    // alone.
    return k == folded || k.compare(0, folded.size() + 1, folded + "\\") == 0;
  });
}

Value* Tree::value(Key* key, const std::string& name) {
  for (Value& v : key->values)
    if (strcasecmp(v.name.c_str(), name.c_str()) == 0) return &v;
  return nullptr;
}

void Tree::set(Key* key, const Value& value) {
  if (Value* old = Tree::value(key, value.name)) {
    // An existing value keeps its place and the spelling of its name, so its index for enum_value
    // doesn't change.
    old->type = value.type;
    old->data = value.data;
  } else {
    key->values.push_back(value);
  }
}

bool Tree::unset(Key* key, const std::string& name) {
  auto it = std::find_if(key->values.begin(), key->values.end(),
                         [&](const Value& v) { return strcasecmp(v.name.c_str(), name.c_str()) == 0; });
  if (it == key->values.end()) return false;
  key->values.erase(it);
  return true;
}

int load(Tree* tree) {
  std::string dir;
  if (int rc = open_root(&dir)) return rc;
  return read_tree(dir, tree);
}

// Runs one read, change and write under the lock. A code other than ERROR_SUCCESS from the
// callback is returned and nothing is written.
int update(const std::function<int(Tree&)>& change) {
  std::string dir;
  if (int rc = open_root(&dir)) return rc;
  int lock = lock_root(dir);
  if (lock < 0) return ERROR_ACCESS_DENIED;
  Tree tree;
  // Read after locking, so that the change builds on the last writer's tree and doesn't undo it.
  int rc = read_tree(dir, &tree);
  if (rc == ERROR_SUCCESS) rc = change(tree);
  if (rc == ERROR_SUCCESS) rc = write_tree(dir, tree);
  // Closing releases the lock, and so has to come after write_tree.
  close(lock);
  return rc;
}

int key_exists(const std::string& key) {
  Tree tree;
  if (int rc = load(&tree)) return rc;
  return tree.find(key) != nullptr ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

int create_key(const std::string& key) {
  // create gives null for a path that is empty once cleaned; an existing key counts as success.
  return update([&](Tree& t) { return t.create(key) != nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER; });
}

int delete_key(const std::string& key) {
  return update([&](Tree& t) { return t.remove(key); });
}

int delete_tree(const std::string& key) {
  return update([&](Tree& t) {
    // remove_tree doesn't tell whether it removed anything, so a missing key is caught first.
    if (t.find(key) == nullptr) return static_cast<int>(ERROR_FILE_NOT_FOUND);
    t.remove_tree(key);
    return static_cast<int>(ERROR_SUCCESS);
  });
}

int set_value(const std::string& key, const Value& value) {
  return update([&](Tree& t) {
    // Creates the key and its parents when missing, so a value can be set without a create_key
    // before it.
    Key* k = t.create(key);
    if (k == nullptr) return static_cast<int>(ERROR_INVALID_PARAMETER);
    Tree::set(k, value);
    return static_cast<int>(ERROR_SUCCESS);
  });
}

int get_value(const std::string& key, const std::string& name, Value* out) {
  std::string dir;
  if (int rc = open_root(&dir)) return rc;
  std::string data;
  bool exists = false;
  if (int rc = read_file(dir, &data, &exists)) return rc;
  if (!exists) return ERROR_FILE_NOT_FOUND;
  return find_value(data, fold(clean(key)), name, out);
}

int delete_value(const std::string& key, const std::string& name) {
  return update([&](Tree& t) {
    Key* k = t.find(key);
    return k != nullptr && Tree::unset(k, name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

// Loads the tree anew on each call, so an index may mean another child if a writer came in
// between. Callers count up from 0 until ERROR_NO_MORE_ITEMS.
int enum_key(const std::string& key, uint32_t index, std::string* name) {
  Tree tree;
  if (int rc = load(&tree)) return rc;
  if (tree.find(key) == nullptr) return ERROR_FILE_NOT_FOUND;
  std::vector<std::string> names = tree.children(key);
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  *name = names[index];
  return ERROR_SUCCESS;
}

int enum_value(const std::string& key, uint32_t index, Value* out) {
  Tree tree;
  if (int rc = load(&tree)) return rc;
  Key* k = tree.find(key);
  if (k == nullptr) return ERROR_FILE_NOT_FOUND;
  if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
  *out = k->values[index];
  return ERROR_SUCCESS;
}

Value string_value(const std::string& name, const std::string& text, uint32_t type) {
  Value v;
  v.name = name;
  v.type = type;
  v.data = text;
  // The terminator is part of the stored data: "ab" takes three bytes.
  v.data += '\0';
  return v;
}

Value dword_value(const std::string& name, uint32_t number) {
  Value v;
  v.name = name;
  v.type = REG_DWORD;
  // Lowest byte first, unlike the file's own numbers: 258 is stored as 02 01 00 00.
  for (int i = 0; i < 4; ++i) v.data += static_cast<char>((number >> (8 * i)) & 0xff);
  return v;
}

std::string value_text(const Value& value) {
  size_t end = value.data.find('\0');
  // Data without a NUL is returned whole.
  return end == std::string::npos ? value.data : value.data.substr(0, end);
}

uint32_t value_dword(const Value& value) {
  uint32_t n = 0;
  // Missing bytes count as zero and those after the fourth are ignored: the single byte 05 gives
  // 5. The type is not checked.
  for (size_t i = 0; i < 4 && i < value.data.size(); ++i)
    n |= static_cast<uint32_t>(static_cast<unsigned char>(value.data[i])) << (8 * i);
  return n;
}

}  // namespace kreg
