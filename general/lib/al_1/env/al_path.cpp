// Path helpers (slashes, base and directory names, absolute paths) and the
// directory maker that creates missing parents one by one.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/hal/hal.h"

namespace {

bool is_slash(char c) { return c == '/' || c == '\\'; }

// Length of the root of an absolute path: "/" or "X:/"; 0 for a relative one.
size_t root_length(const char* p) {
  if (is_slash(p[0])) return 1;
  // A drive letter counts only with a slash behind the colon, so "C:/x" has a root of 3 while
  // "C:x" is relative. The tests run left to right and stop at the terminator, so short strings
  // are not read past their end.
  if (std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && is_slash(p[2])) return 3;
  return 0;
}

}  // namespace

int PathIsAbsolute(const char* path) { return path && root_length(path) > 0 ? 1 : 0; }

const char* FindFirstSlash(const char* path) {
  if (!path) return nullptr;
  const char* p = std::strpbrk(path, "/\\");
  return p;
}

const char* FindLastSlash(const char* path) {
  if (!path) return nullptr;
  const char* last = nullptr;
  for (const char* p = path; *p; ++p)
    if (is_slash(*p)) last = p;
  return last;
}

const char* al_basename(const char* name) {
  if (!name) return nullptr;
  // Everything up to the first '!' is dropped before slashes are looked at: "h!a/b" and "h!b" both
  // give "b". A trailing slash gives an empty string.
  const char* bang = std::strchr(name, '!');
  const char* local = bang ? bang + 1 : name;
  const char* slash = FindLastSlash(local);
  return slash ? slash + 1 : local;
}

namespace al {

// Gives "a" for "a/b", "." for "b" and "/" for "/b". Without out, the result lives in one shared
// string that the next such call overwrites. With out, the caller must provide room, at least two
// bytes even for an empty name.
char* path(const char* name, char* out) {
  static std::string shared;
  if (!name) return nullptr;
  const char* slash = FindLastSlash(name);
  size_t n;
  const char* text = name;
  if (!slash) {
    text = ".";
    n = 1;
  } else if (slash == name) {
    text = "/";
    n = 1;
  } else {
    n = static_cast<size_t>(slash - name);
  }
  if (!out) {
    shared.assign(text, n);
    return shared.data();
  }
  // The regions may overlap, as when a caller shortens a name in its own buffer.
  std::memmove(out, text, n);
  out[n] = '\0';
  return out;
}

}  // namespace al

// Works on the text alone, so symbolic links are not resolved: "/a/./b//../c" becomes "/a/c".
int make_absolute_path(const char* path, char* out, size_t out_size) {
  if (!path || !out || out_size == 0) {
    errno = EINVAL;
    return -1;
  }
  std::string full;
  if (!PathIsAbsolute(path)) {
    char cwd[4096];
    if (!HAL_getcwd(0, cwd, sizeof cwd)) return -1;
    // A directory name that fills the buffer may have been cut off, so it is refused.
    if (std::strlen(cwd) >= sizeof cwd - 1) {
      errno = ENAMETOOLONG;
      return -1;
    }
    full = cwd;
    full += '/';
  }
  full += path;
  size_t root = root_length(full.c_str());
  std::vector<std::string> components;
  size_t i = root;
  while (i < full.size()) {
    size_t end = i;
    while (end < full.size() && !is_slash(full[end])) ++end;
    std::string component = full.substr(i, end - i);
    if (component == "..") {
      // Climbing above the root is an error here, whereas the kernel would stay at the root.
      if (components.empty()) {
        errno = EINVAL;
        return -1;
      }
      components.pop_back();
    } else if (!component.empty() && component != ".") {
      // Doubled slashes and "." disappear.
      components.push_back(component);
    }
    i = end + 1;
  }
  std::string result = full.substr(0, root);
  if (root == 3) result[2] = '/';
  for (size_t c = 0; c < components.size(); ++c) {
    if (c > 0) result += '/';
    result += components[c];
  }
  if (result.size() >= out_size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(out, result.c_str(), result.size() + 1);
  return 0;
}

int os_mkdir(const char* path, int) { return ::mkdir(path, 0777); }

// Returns 0 when the directory already exists, 1 when it was made and -1 with errno set on
// failure.
int make_dir(const char* path) {
  if (!path || !*path) {
    errno = EINVAL;
    return -1;
  }
  if (std::strchr(path, '!')) {
    // Directories on other hosts need the remote-file server.
    errno = EREMOTE;
    return -1;
  }
  struct stat st;
  if (stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    errno = ENOTDIR;
    return -1;
  }
  // The "./" guarantees a slash to cut at, so shortening "a" ends at ".".
  std::string p = PathIsAbsolute(path) ? path : std::string("./") + path;
  size_t root = root_length(p.c_str());
  while (p.size() > root + 1 && is_slash(p.back())) p.pop_back();
  // Shorten from the end until a prefix exists; it must be usable.
  std::vector<std::string> missing;
  std::string prefix = p;
  for (;;) {
    if (stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
      }
      if (access(prefix.c_str(), R_OK | W_OK) != 0) return -1;
      break;
    }
    if (errno != ENOENT) return -1;
    if (prefix.size() <= root) return -1;  // not even the root exists
    missing.push_back(prefix);
    size_t slash = prefix.find_last_of("/\\");
    if (slash == std::string::npos) return -1;
    // For "/a" the cut would leave an empty string, so the root itself is tried next.
    prefix = slash < root ? p.substr(0, root) : prefix.substr(0, slash);
  }
  // The list runs deepest first, so it is walked backwards to make parents before children.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (os_mkdir(it->c_str(), 0777) != 0) {
      // Another process may have made the directory meanwhile. Doubled slashes also land here:
      // "/a//b" lists "/a/" after "/a".
      if (errno == EEXIST && stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return -1;
    }
  }
  return 1;
}
