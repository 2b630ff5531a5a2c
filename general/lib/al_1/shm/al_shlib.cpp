// Shared libraries: search path, loading by name or variable, symbols and
// unloading, with the failures logged under keyword "shl".
#include "general/lib/al_1/shm/al_shlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"

namespace {

const char kSource[] = "\\general\\lib\\al_1\\AL_SHLIB";
const char kKeyword[] = "shl";

struct ShlibState {
  std::string first;               // sli_1st_libpath
  std::vector<std::string> added;  // sli_addlibpath
  std::string path_text;           // last sli_search_path
  int32_t debug = 0;
};
ShlibState& sl() {
  static ShlibState* s = new ShlibState();
  return *s;
}

// Absolute directories of a variable's value. Empty and relative entries
// would name the current directory (or one below it) and are left out.
void add_entries(std::vector<std::string>& out, const char* value, const char* separators) {
  if (!value) return;
  std::string entry;
  for (const char* p = value;; ++p) {
    if (*p == '\0' || std::strchr(separators, *p)) {
      if (!entry.empty() && entry[0] == '/') out.push_back(entry);
      entry.clear();
      if (*p == '\0') break;
    } else {
      entry += *p;
    }
  }
}

std::vector<std::string> search_directories() {
  std::vector<std::string> dirs;
  ShlibState& s = sl();
  if (!s.first.empty()) dirs.push_back(s.first);
  dirs.push_back("/usr/lib");
  add_entries(dirs, getvar("PATH"), ":");
  add_entries(dirs, getvar("KSE_LIB_PATH"), ":;");
  const char* root = get_kse();
  if (root && *root) dirs.push_back(std::string(root) + "/shlib");
  for (const std::string& d : s.added) dirs.push_back(d);
  return dirs;
}

bool loadable(const std::string& path) { return access(path.c_str(), R_OK | X_OK) == 0; }

void* load(const std::string& candidate) {
  ShlibState& s = sl();
  if (s.debug & 0x400) errno = 0;
  void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (s.debug & 0x400)
    std::fprintf(stderr, "sli_open(%s) (errno=%d) with path '%s'\n", candidate.c_str(), errno, sli_search_path());
  if (handle && (s.debug & 0x80000)) std::fprintf(stderr, "sli_open(%s) OK\n", candidate.c_str());
  return handle;
}

// The first candidate along the search path that passes the access test is
// loaded; when none does, the system loader searches for the bare name.
void* search_open(const std::string& name) {
  for (const std::string& dir : search_directories()) {
    std::string candidate = dir + "/" + name;
    if (loadable(candidate)) return load(candidate);
  }
  return load(name);
}

// The part before '!' with the library suffix of this platform.
std::string library_name(const char* text) {
  std::string name(text);
  if (size_t bang = name.find('!'); bang != std::string::npos) name.erase(bang);
  return name + ".so";
}

const char* load_error() {
  const char* e = dlerror();
  return e ? e : "";
}

}  // namespace

const char* sli_search_path() {
  std::string text;
  for (const std::string& d : search_directories()) {
    if (!text.empty()) text += ';';
    text += d;
  }
  sl().path_text = text;
  return sl().path_text.c_str();
}

void* sli_open(const char* path, const char* variable) {
  const char* value = variable ? getvar(variable) : nullptr;
  const bool by_variable = value && *value;
  const char* shown = by_variable ? value : (variable ? variable : "");
  void* handle = nullptr;
  if (by_variable) {
    // A value with a slash is the library's own path: the search ends with
    // the value itself.
    handle = search_open(std::strpbrk(value, "/\\") ? std::string(value) : library_name(value));
  } else if (path) {
    // A name without a slash is never tested in the current directory.
    if (std::strchr(path, '/') && loadable(path)) {
      handle = load(path);
      if (!handle)
        log_mesg(kSource, __LINE__, kKeyword, 0, "Load of shared library failed '%s','%s'; %s\n", path, shown,
                 load_error());
    }
    if (!handle) handle = search_open(library_name(path));
  }
  if (!handle)
    log_mesg(kSource, __LINE__, kKeyword, 0, "Load of shared library failed '%s','%s'; %s\n", path ? path : "NULL",
             shown, load_error());
  return handle;
}

void* sli_access(const char* path, const char* variable) {
  al_disable_log_mesg();
  void* handle = sli_open(path, variable);
  al_enable_log_mesg();
  return handle;
}

void* sli_sym(void* handle, const char* name) {
  void* symbol = sli_trysym(handle, name);
  if (!symbol) log_mesg(kSource, __LINE__, kKeyword, 0, "Load of symbol failed '%s'\n", name ? name : "NULL");
  return symbol;
}

void* sli_trysym(void* handle, const char* name) {
  // A null handle would ask the global scope.
  if (!handle || !name) return nullptr;
  return dlsym(handle, name);
}

int sli_close(void* handle) { return handle ? dlclose(handle) : 0; }

void sli_1st_libpath(const char* directory) { sl().first = directory ? directory : ""; }

void sli_addlibpath(const char* directory) {
  if (directory) sl().added.emplace_back(directory);
}

void sli_addenvpath(const char* directory) {
  if (!directory || !*directory) return;
  const char* old = getvar("PATH");
  std::string value = directory;
  if (old && *old) value += std::string(":") + old;
  al_setenv("PATH", value.c_str(), 1);
}

void sli_set_debug(int32_t bits) { sl().debug = bits; }
