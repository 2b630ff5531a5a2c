// Registry stand-in: a file-backed key tree below KSE_REGISTRY (default
// /var/lib/kse/registry), in place of the local machine's registry. Keys are
// paths of names joined by '\' ("SOFTWARE\Kelo\prod"), compared without
// regard to case; each key holds typed values. The whole tree is one file,
// replaced atomically on every change (temporary file, fsync, rename) under
// a lock, so a writer killed at any point leaves the old or the new tree.
// The folder and the file are owner-only; a tree owned by another user is
// refused (ERROR_ACCESS_DENIED).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kreg {

// Value types.
enum : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
};

// Results (the platform's error numbers).
enum : int {
  ERROR_SUCCESS = 0,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_DATA = 13,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_NO_MORE_ITEMS = 259,
  ERROR_KEY_HAS_CHILDREN = 1020,
  ERROR_REGISTRY_IO_FAILED = 1016,
};

struct Value {
  std::string name;
  uint32_t type = REG_NONE;
  std::string data;  // REG_SZ with its NUL, REG_DWORD 4 bytes little-endian
};

struct Key {
  std::string path;  // as first written
  std::vector<Value> values;
};

// The tree in memory, for changes made in one atomic step.
class Tree {
 public:
  Key* find(const std::string& path);
  const Key* find(const std::string& path) const;
  // Creates the key and its missing parents.
  Key* create(const std::string& path);
  // ERROR_KEY_HAS_CHILDREN when it has subkeys.
  int remove(const std::string& path);
  // Removes the key with everything below it.
  void remove_tree(const std::string& path);
  // Direct subkey names, sorted without regard to case.
  std::vector<std::string> children(const std::string& path) const;
  static Value* value(Key* key, const std::string& name);
  static void set(Key* key, const Value& value);
  static bool unset(Key* key, const std::string& name);

  std::vector<Key> keys;  // sorted by folded path
};

// The folder of the tree.
std::string root_dir();

// Reads the tree (an empty tree when there is no file yet).
int load(Tree* tree);
// Runs change on the current tree under the writers' lock and stores the
// result when change returns ERROR_SUCCESS; the change's result otherwise.
int update(const std::function<int(Tree&)>& change);

// Single operations, each one atomic step.
int key_exists(const std::string& key);
int create_key(const std::string& key);
int delete_key(const std::string& key);  // not when it has subkeys
int delete_tree(const std::string& key);
int set_value(const std::string& key, const Value& value);  // creates the key
int get_value(const std::string& key, const std::string& name, Value* out);
int delete_value(const std::string& key, const std::string& name);
int enum_key(const std::string& key, uint32_t index, std::string* name);
int enum_value(const std::string& key, uint32_t index, Value* out);

// Value helpers.
Value string_value(const std::string& name, const std::string& text, uint32_t type = REG_SZ);
Value dword_value(const std::string& name, uint32_t number);
// The text of a REG_SZ/REG_EXPAND_SZ value without its NUL.
std::string value_text(const Value& value);
uint32_t value_dword(const Value& value);

}  // namespace kreg
