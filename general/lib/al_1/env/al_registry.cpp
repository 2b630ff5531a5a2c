// Registry environments over the registry stand-in: root and environment
// name, values below "SOFTWARE\Kelo", key copy and delete, and environment
// blocks.
#include "general/lib/al_1/env/al_registry.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/kreg.h"

// Maps environments to registry keys below "SOFTWARE\Kelo" and builds the environment block for
// starting a program in one of them. The short calls such as RegStringGet pass the cached name
// from GetKseName to their Ex forms, which build a path with kelo_path and hand it to kreg. GetKse
// and GetKseName keep their first non-empty answer in shared static buffers without a lock, so
// EnableKseFromPath has to run before either is asked. CreateKseEnvBlock starts from the process
// environment and lets EnumKseEnvironment add the registered variables through add_to_block and
// lookup_block.
extern char** environ;

namespace {

constexpr const char* kKelo = "SOFTWARE\\Kelo";
// Limit in bytes for a whole multi-string value, counting the zero after each text and the closing
// one: "ab" and "c" take 3 + 2 + 1 = 6.
constexpr size_t kMultiMax = 2047;

// An empty buffer means "not determined yet". GetKse and GetKseName return pointers to these
// buffers, so a later SetKse or SetKseName also changes what earlier callers see.
char g_root[256];
char g_name[256];
bool g_root_from_path = false;

// Null and empty parts are skipped, so ("A", null) gives "SOFTWARE\Kelo\A". With both empty the
// result is "SOFTWARE\Kelo" itself, the parent of the environments; this matters to callers that
// delete.
std::string kelo_path(const char* key, const char* subkey) {
  std::string path = kKelo;
  if (key != nullptr && key[0] != '\0') path += std::string("\\") + key;
  if (subkey != nullptr && subkey[0] != '\0') path += std::string("\\") + subkey;
  return path;
}

// The stand-in holds only the local machine.
bool local_machine(uint32_t root) { return root == REG_HKEY_LOCAL_MACHINE; }

// All or nothing: a text of 5 characters needs a buffer of 6, and a smaller one is left untouched
// rather than filled with a cut text.
bool copy_out(const std::string& text, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0 || text.size() >= size) return false;
  memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

const char* process_lookup(void*, const char* name) { return getenv(name); }

// %NAME% references replaced from the process environment; unknown ones
// stay as written.
std::string expand_process(const std::string& text) {
  std::vector<char> out(text.size() * 4 + 4096);
  // With with_root 0, %KSE% and %KSE_NAME% get no special treatment and come from the process
  // environment like other names.
  ExpandEnvString(text.c_str(), out.data(), out.size(), 0, nullptr, nullptr, process_lookup, nullptr);
  return out.data();
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// An empty entry marks the end of a block, so reading stops there; a null block gives no entries.
std::vector<std::string> block_entries(const char* block) {
  std::vector<std::string> out;
  for (const char* p = block; p != nullptr && *p; p += strlen(p) + 1) out.emplace_back(p);
  return out;
}

char* make_block(const std::vector<std::string>& entries) {
  // The 1 is for the empty string that closes the block: "A=1" and "B=2" need 4 + 4 + 1 = 9 bytes,
  // no entries just one. The memory comes from malloc because AddVarToKseEnvBlock and
  // FreeKseEnvBlock release it with free.
  size_t size = 1;
  for (const auto& e : entries) size += e.size() + 1;
  char* block = static_cast<char*>(malloc(size));
  if (block == nullptr) return nullptr;
  char* at = block;
  for (const auto& e : entries) {
    memcpy(at, e.c_str(), e.size() + 1);
    at += e.size() + 1;
  }
  *at = '\0';
  return block;
}

// The name part of an entry (its first 63 characters up to '=').
std::string entry_name(const std::string& entry) {
  std::string name = entry.substr(0, entry.find('='));
  // Names that agree in their first 63 characters therefore count as the same variable when an
  // entry is added.
  if (name.size() > 63) name.resize(63);
  return name;
}

// The user argument is the address of the block pointer, since adding replaces the block. On
// failure the old block is still valid and stays in place for CreateKseEnvBlock to free; the 1
// stops the enumeration.
int add_to_block(void* user, const char* name, const char* value) {
  auto** block = static_cast<char**>(user);
  char* grown = AddVarToKseEnvBlock(*block, name, value);
  if (grown == nullptr) return 1;
  *block = grown;
  return 0;
}

// Reads the block as it stands at this moment, so a registered variable can refer to one added
// before it. The result points into the block and is valid only until the next addition.
const char* lookup_block(void* user, const char* name) {
  return GetVarFromKseEnvBlock(*static_cast<char**>(user), name);
}

}  // namespace

void EnableKseFromPath() { g_root_from_path = true; }

void al_registry_forget() {
  g_root[0] = '\0';
  g_name[0] = '\0';
  g_root_from_path = false;
}

// A non-empty root is kept for later calls; an empty one is not, so the next call searches again.
const char* GetKse() {
  if (g_root[0] != '\0') return g_root;
  std::string root;
  if (g_root_from_path) {
    char self[1024];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink does not terminate its result, so the string is built from the returned length. A
    // failed read gives an empty path, which leads to the current directory below.
    std::string path = n > 0 ? lower(std::string(self, static_cast<size_t>(n))) : "";
    size_t bin = path.find("/bin/");
    if (bin != std::string::npos) {
      // Everything before the first "/bin/" is the root: "/opt/kse/bin/tool" gives "/opt/kse".
      root = path.substr(0, bin);
    } else {
      char cwd[1024];
      root = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    }
  } else if (const char* kse = getenv("KSE")) {
    root = kse;
  }
  snprintf(g_root, sizeof g_root, "%s", root.c_str());
  return g_root;
}

void SetKse(const char* path) {
  // A null or empty path leaves the current root unchanged.
  if (path != nullptr && path[0] != '\0') snprintf(g_root, sizeof g_root, "%s", path);
}

const char* GetKseName() {
  if (g_name[0] != '\0') return g_name;
  char found[256] = "";
  if (g_root_from_path) {
    GetKseNameForKse(GetKse(), found, sizeof found);
  } else if (const char* name = getenv("KSE_NAME")) {
    snprintf(found, sizeof found, "%s", name);
  }
  // The default "Kse" is cached too, so a KSE_NAME set afterwards is not noticed until SetKseName
  // or al_registry_forget changes the buffer.
  snprintf(g_name, sizeof g_name, "%s", found[0] != '\0' ? found : "Kse");
  return g_name;
}

void SetKseName(const char* name) {
  // Unlike SetKse, this accepts an empty name, which clears the cache and makes the next
  // GetKseName search again.
  if (name != nullptr) snprintf(g_name, sizeof g_name, "%s", name);
}

// Null can mean that the environment is not registered, that it has no "KSE" value, or that the
// buffer is too small for the root and its terminator.
char* GetKseForKseName(const char* name, char* buffer, size_t size) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  kreg::Value v;
  if (kreg::get_value(kelo_path(name, nullptr), "KSE", &v) != kreg::ERROR_SUCCESS) return nullptr;
  return copy_out(kreg::value_text(v), buffer, size) ? buffer : nullptr;
}

char* GetKseNameForKse(const char* root, char* buffer, size_t size) {
  // Emptied first so that a failed search leaves an empty string, which GetKseName relies on to
  // choose its default.
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  kreg::Tree tree;
  if (root == nullptr || kreg::load(&tree) != kreg::ERROR_SUCCESS || tree.find(kKelo) == nullptr) return nullptr;
  std::string wanted = root;
  // Both sides are brought to backslashes and compared without case, so "/opt/kse" finds an
  // environment registered as "\Opt\Kse". The first match decides, even if its name does not fit
  // the buffer.
  windowsname(wanted.data());
  for (const std::string& name : tree.children(kKelo)) {
    kreg::Key* key = tree.find(kelo_path(name.c_str(), nullptr));
    kreg::Value* v = key != nullptr ? kreg::Tree::value(key, "KSE") : nullptr;
    if (v == nullptr) continue;
    std::string value = kreg::value_text(*v);
    windowsname(value.data());
    if (strcasecmp(value.c_str(), wanted.c_str()) == 0) return copy_out(name, buffer, size) ? buffer : nullptr;
  }
  return nullptr;
}

char* unixname(char* text) {
  for (char* p = text; p != nullptr && *p; ++p)
    if (*p == '\\') *p = '/';
  return text;
}

char* windowsname(char* text) {
  for (char* p = text; p != nullptr && *p; ++p)
    if (*p == '/') *p = '\\';
  return text;
}

char* win32name(char* text) { return windowsname(text); }

int RegStringGetEx(const char* key, const char* subkey, const char* name, char* buffer, size_t size) {
  kreg::Value v;
  if (name == nullptr || kreg::get_value(kelo_path(key, subkey), name, &v) != kreg::ERROR_SUCCESS) return 0;
  std::string text;
  switch (v.type) {
    case kreg::REG_SZ:
    case kreg::REG_EXPAND_SZ: text = expand_process(kreg::value_text(v)); break;
    // Shown as a signed number: 0xFFFFFFFF reads as "-1".
    case kreg::REG_DWORD: text = std::to_string(static_cast<int32_t>(kreg::value_dword(v))); break;
    default: text = v.data;
  }
  if (v.type == kreg::REG_SZ || v.type == kreg::REG_EXPAND_SZ || v.type == kreg::REG_DWORD)
    return copy_out(text, buffer, size) ? 1 : 0;
  // Other types are copied as raw bytes, without a terminator and without telling the caller their
  // length, so exactly size bytes may be filled.
  if (buffer == nullptr || text.size() > size) return 0;
  memcpy(buffer, text.data(), text.size());
  return 1;
}

// Null arguments select the operation: a null name deletes the key, a name with null data deletes
// that value, and otherwise the bytes are stored unchanged under the given type.
int RegStringSetExEx2(uint32_t root, const char* path, const char* name, const void* data, size_t length,
                      uint32_t type) {
  if (!local_machine(root) || path == nullptr) return 0;
  std::string key = path;
  int rc;
  if (name == nullptr) {
    rc = kreg::delete_key(key);
  } else if (data == nullptr) {
    rc = kreg::delete_value(key, name);
  } else {
    kreg::Value v;
    v.name = name;
    v.type = type;
    v.data.assign(static_cast<const char*>(data), length);
    rc = kreg::set_value(key, v);
  }
  return rc == kreg::ERROR_SUCCESS ? 1 : 0;
}

int RegStringSetExEx(uint32_t root, const char* path, const char* name, const char* text) {
  // The stored length includes the terminator, 4 for "abc". A null text arrives as null data and
  // so deletes the value.
  return RegStringSetExEx2(root, path, name, text, text != nullptr ? strlen(text) + 1 : 0, kreg::REG_SZ);
}

int RegStringSetEx(const char* key, const char* subkey, const char* name, const char* text) {
  return RegStringSetExEx(REG_HKEY_LOCAL_MACHINE, kelo_path(key, subkey).c_str(), name, text);
}

int RegIntSetEx(const char* key, const char* subkey, const char* name, int32_t number) {
  // A null name fails here; it does not delete the key as it does in the string setters.
  if (name == nullptr) return 0;
  return kreg::set_value(kelo_path(key, subkey), kreg::dword_value(name, static_cast<uint32_t>(number))) ==
                 kreg::ERROR_SUCCESS
             ? 1
             : 0;
}

int RegIntGetEx(const char* key, const char* subkey, const char* name, int32_t* number) {
  kreg::Value v;
  // Only a REG_DWORD is accepted, with no conversion from text, and number stays untouched on
  // failure, so callers can preset a default.
  if (name == nullptr || number == nullptr ||
      kreg::get_value(kelo_path(key, subkey), name, &v) != kreg::ERROR_SUCCESS || v.type != kreg::REG_DWORD)
    return 0;
  *number = static_cast<int32_t>(kreg::value_dword(v));
  return 1;
}

int RegMultiStringSetEx(const char* key, const char* subkey, const char* name, int count, const char* const* texts) {
  if (name == nullptr || count < 0 || (count > 0 && texts == nullptr)) return 0;
  std::string data;
  for (int i = 0; i < count; ++i) {
    data += texts[i] != nullptr ? texts[i] : "";
    data += '\0';
  }
  // This extra zero ends the list; with count 0 it is the whole value.
  data += '\0';
  if (data.size() > kMultiMax) return 0;
  kreg::Value v;
  v.name = name;
  v.type = kreg::REG_MULTI_SZ;
  v.data = data;
  return kreg::set_value(kelo_path(key, subkey), v) == kreg::ERROR_SUCCESS ? 1 : 0;
}

// On entry *count is the number of texts allowed, and texts needs one slot more for the closing
// null. The pointers lead into buffer, which must outlive them: "ab\0c\0\0" gives buffer, buffer +
// 3 and null.
int RegMultiStringGetEx(const char* key, const char* subkey, const char* name, int* count, char** texts,
                        char* buffer, size_t size) {
  kreg::Value v;
  if (name == nullptr || count == nullptr || texts == nullptr || buffer == nullptr ||
      kreg::get_value(kelo_path(key, subkey), name, &v) != kreg::ERROR_SUCCESS || v.type != kreg::REG_MULTI_SZ)
    return 0;
  if (v.data.size() > size) return 0;
  memcpy(buffer, v.data.data(), v.data.size());
  int allowed = *count;
  int n = 0;
  size_t at = 0;
  while (at < v.data.size() && v.data[at] != '\0') {
    // With room for one text and two stored, the first is kept, texts[1] becomes null and *count
    // 1, yet the result is 0 to show that the list is incomplete.
    if (n >= allowed) {
      *count = n;
      texts[n] = nullptr;
      return 0;
    }
    texts[n++] = buffer + at;
    at = v.data.find('\0', at);
    if (at == std::string::npos) return 0;  // a last text without its end
    ++at;
  }
  texts[n] = nullptr;
  *count = n;
  return 1;
}

int RegStringGet(const char* subkey, const char* name, char* buffer, size_t size) {
  return RegStringGetEx(GetKseName(), subkey, name, buffer, size);
}
int RegStringSet(const char* subkey, const char* name, const char* text) {
  return RegStringSetEx(GetKseName(), subkey, name, text);
}
int RegIntGet(const char* subkey, const char* name, int32_t* number) {
  return RegIntGetEx(GetKseName(), subkey, name, number);
}
int RegIntSet(const char* subkey, const char* name, int32_t number) {
  return RegIntSetEx(GetKseName(), subkey, name, number);
}
int RegMultiStringGet(const char* subkey, const char* name, int* count, char** texts, char* buffer, size_t size) {
  return RegMultiStringGetEx(GetKseName(), subkey, name, count, texts, buffer, size);
}
int RegMultiStringSet(const char* subkey, const char* name, int count, const char* const* texts) {
  return RegMultiStringSetEx(GetKseName(), subkey, name, count, texts);
}
int RegDelKeloKey(const char* subkey) { return RegDelKeloKeyEx(GetKseName(), subkey); }

// Removes the key through delete_tree, whereas a null name in RegStringSetExEx2 goes through
// delete_key.
int RegDelKey(uint32_t root, const char* path) {
  if (!local_machine(root) || path == nullptr) return 0;
  return kreg::delete_tree(path) == kreg::ERROR_SUCCESS ? 1 : 0;
}

int RegDelKeloKeyEx(const char* key, const char* subkey) {
  return RegDelKey(REG_HKEY_LOCAL_MACHINE, kelo_path(key, subkey).c_str());
}

int RegCopyKey(uint32_t root, const char* source, uint32_t root2, const char* target) {
  if (!local_machine(root) || !local_machine(root2) || source == nullptr || target == nullptr) return 0;
  // Search and copy run inside a single kreg::update, on the one tree it passes in.
  int rc = kreg::update([&](kreg::Tree& tree) {
    if (tree.find(source) == nullptr) return static_cast<int>(kreg::ERROR_FILE_NOT_FOUND);
    std::string from = source, to = target;
    std::vector<kreg::Key> copies;
    // The trailing backslash keeps a sibling such as "A\BC" out of a copy of "A\B".
    std::string prefix = lower(from) + "\\";
    for (const kreg::Key& key : tree.keys) {
      std::string folded = lower(key.path);
      if (folded == lower(from) || folded.compare(0, prefix.size(), prefix) == 0) {
        kreg::Key copy = key;
        // Only the leading source part is exchanged: copying "K\A" to "K\B" turns
        // "K\A\Environment" into "K\B\Environment".
        copy.path = to + key.path.substr(from.size());
        copies.push_back(copy);
      }
    }
    // Created only after the walk above, because adding keys while walking tree.keys could disturb
    // the loop, or pick up new keys when the target lies below the source.
    for (const kreg::Key& copy : copies) {
      kreg::Key* made = tree.create(copy.path);
      if (made == nullptr) return static_cast<int>(kreg::ERROR_INVALID_PARAMETER);
      for (const kreg::Value& v : copy.values) {
        if (v.name.size() > 256 || v.data.size() > 2048) return static_cast<int>(kreg::ERROR_INVALID_DATA);
        kreg::Tree::set(made, v);
      }
    }
    return static_cast<int>(kreg::ERROR_SUCCESS);
  });
  return rc == kreg::ERROR_SUCCESS ? 1 : 0;
}

int ExpandEnvString(const char* text, char* out, size_t size, int with_root, const char* name, const char* root,
                    KseEnvLookup lookup, void* user) {
  if (out == nullptr || size == 0) return -1;
  std::string result;
  std::string in = text != nullptr ? text : "";
  for (size_t i = 0; i < in.size();) {
    // A percent sign without a partner is copied as an ordinary character.
    size_t end = in[i] == '%' ? in.find('%', i + 1) : std::string::npos;
    if (end == std::string::npos) {
      result += in[i++];
      continue;
    }
    std::string ref = in.substr(i + 1, end - i - 1);
    const char* value = nullptr;
    if (with_root && strcasecmp(ref.c_str(), "KSE_NAME") == 0)
      value = name;
    else if (with_root && strcasecmp(ref.c_str(), "KSE") == 0)
      value = root;
    else if (lookup != nullptr && !ref.empty())
      value = lookup(user, ref.c_str());
    // An unresolved reference is kept with both its signs, and the scan resumes behind it: in
    // "%A%B%" with A unknown, B is never looked up. Inserted values are not scanned again.
    result += value != nullptr ? std::string(value) : in.substr(i, end - i + 1);
    i = end + 1;
  }
  // The size includes the terminator: a result of 4 characters needs 5, and with 4 the caller gets
  // 3 characters and -1.
  bool cut = result.size() >= size;
  size_t n = cut ? size - 1 : result.size();
  memcpy(out, result.data(), n);
  out[n] = '\0';
  return cut ? -1 : 0;
}

int EnumKseEnvironment(int with_root, const char* name, const char* root, KseEnvCallback callback,
                       KseEnvLookup lookup, void* user) {
  if (with_root) {
    // The name and root are reported before the registered values, so in CreateKseEnvBlock they
    // are already in the block when those values are expanded.
    if (callback(user, "KSE_NAME", name != nullptr ? name : "") != 0) return 1;
    if (callback(user, "KSE", root != nullptr ? root : "") != 0) return 1;
  }
  kreg::Tree tree;
  if (kreg::load(&tree) != kreg::ERROR_SUCCESS) return 3;
  kreg::Key* key = tree.find(kelo_path(name, "Environment"));
  if (key == nullptr) return 2;
  for (const kreg::Value& v : key->values) {
    std::string text;
    if (v.type == kreg::REG_SZ || v.type == kreg::REG_EXPAND_SZ) {
      text = kreg::value_text(v);
      // A registered Path that does not mention %Path% gets it appended, so it extends the
      // inherited one instead of replacing it: "C:\x" becomes "C:\x;%Path%".
      if (strcasecmp(v.name.c_str(), "Path") == 0 && lower(text).find("%path%") == std::string::npos) {
        if (!text.empty() && text.back() != ';') text += ';';
        text += "%Path%";
      }
      if (lookup != nullptr) {
        char expanded[4096];
        // A value that expands to 4096 characters or more ends the enumeration with 3 rather than
        // being passed on cut.
        if (ExpandEnvString(text.c_str(), expanded, sizeof expanded, with_root, name, root, lookup, user) != 0)
          return 3;
        text = expanded;
      }
    } else if (v.type == kreg::REG_DWORD) {
      text = std::to_string(static_cast<int32_t>(kreg::value_dword(v)));
    } else {
      continue;
    }
    if (callback(user, v.name.c_str(), text.c_str()) != 0) return 1;
  }
  return 0;
}

// Takes over the block on success: the old one is freed and only the returned pointer may be used.
// On null the old block still belongs to the caller. A null block starts a new one.
char* AddVarToKseEnvBlock(char* block, const char* name, const char* value) {
  if (name == nullptr) return nullptr;
  std::vector<std::string> entries = block_entries(block);
  std::string entry = std::string(name) + "=" + (value != nullptr ? value : "");
  std::string key = entry_name(entry);
  size_t at = 0;
  while (at < entries.size() && strcasecmp(entry_name(entries[at]).c_str(), key.c_str()) < 0) ++at;
  // The search stops at the first name not below the new one, so an equal name is replaced and
  // otherwise the insertion keeps the order: "B" goes between "A" and "C".
  if (at < entries.size() && strcasecmp(entry_name(entries[at]).c_str(), key.c_str()) == 0)
    entries[at] = entry;
  else
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), entry);
  char* grown = make_block(entries);
  if (grown == nullptr) return nullptr;
  // Freed last, since value may point into the old block and a failed allocation must leave that
  // block intact.
  free(block);
  return grown;
}

const char* GetVarFromKseEnvBlock(const char* block, const char* name) {
  if (name == nullptr) return nullptr;
  size_t n = strlen(name);
  // The check for '=' right after the name keeps "PA" from matching "PATH=...". The result points
  // into the block and must not be freed.
  for (const char* p = block; p != nullptr && *p; p += strlen(p) + 1)
    if (strncasecmp(p, name, n) == 0 && p[n] == '=') return p + n + 1;
  return nullptr;
}

void FreeKseEnvBlock(char* block) { free(block); }

char* CreateKseEnvBlock(const char* name, const char* root) {
  char* block = make_block({});
  for (char** e = environ; block != nullptr && e != nullptr && *e != nullptr; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    // Adding one by one sorts the entries and merges names that differ only in case; of "Path" and
    // "PATH" the later one stays.
    block = AddVarToKseEnvBlock(block, entry.substr(0, eq).c_str(), entry.c_str() + eq + 1);
  }
  if (block == nullptr) return nullptr;
  int rc = EnumKseEnvironment(1, name, root, add_to_block, lookup_block, &block);
  // A missing "Environment" key (2) is accepted: the block then holds the process environment with
  // KSE_NAME and KSE set.
  if (rc == 3 || rc == 1) {
    FreeKseEnvBlock(block);
    return nullptr;
  }
  return block;
}

int QuoteString(const char* text, char* out, size_t size) {
  size_t n = text != nullptr ? strlen(text) : 0;
  // Room for two quotes and the terminator is required even when the text already begins with a
  // quote and is copied unchanged: "ab" needs 5 bytes. Null text gives an empty pair of quotes.
  if (out == nullptr || size < n + 3) return 0;
  if (n > 0 && text[0] == '"') {
    memcpy(out, text, n + 1);
  } else {
    out[0] = '"';
    memcpy(out + 1, text != nullptr ? text : "", n);
    out[n + 1] = '"';
    out[n + 2] = '\0';
  }
  return 1;
}
