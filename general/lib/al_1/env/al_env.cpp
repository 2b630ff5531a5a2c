// Environment and installation root. Every read of an environment variable
// in the system goes through getvar.
#include "general/lib/al_1/env/al_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

const char kSource[] = "\\general\\lib\\al_1\\AL_ENV";

struct Cached {
  std::string text;
  bool known = false;
};

// The cached texts, built on first use (they may be asked for by static
// initialisers of other modules).
struct Caches {
  Cached root_raw, root_slash, tmp_raw, tmp_slash;
  Cached private_tmp;  // the private folder below the system's, once made
};
Caches& caches() {
  static Caches* c = new Caches();
  return *c;
}
int release = 62;
char release_text[16];
char host_name[256];

std::string slash_form(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// The root as the environment gives it (the registered-environment layer
// keeps it in the variable KSE on this platform).
std::string root_from_environment() {
  const char* v = getvar("KSE");
  return v ? v : "";
}

bool readable_writable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK | W_OK) == 0; }

std::string system_temp() {
  const char* t = getvar("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

// Whether path is a folder of this user that no one else may enter.
bool private_folder(const std::string& path, struct stat* st) {
  return lstat(path.c_str(), st) == 0 && S_ISDIR(st->st_mode) && st->st_uid == geteuid() && (st->st_mode & 077) == 0;
}

// The system's temporary folder is shared by every user, and the names of
// this system's files there can be foreseen: they go into a folder of this
// user only below it, "<TMPDIR or /tmp>/kse.<uid>" (made when missing).
// When another user holds that name, or it is open to others, a new folder
// of a random name is made instead. Logged once, naming the folder.
const std::string& private_system_temp() {
  Cached& cache = caches().private_tmp;
  if (cache.known) return cache.text;
  const std::string base = system_temp();
  std::string path = base + "/kse." + std::to_string(geteuid());
  struct stat st;
  if ((mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) || !private_folder(path, &st)) {
    log_mesg(kSource, __LINE__, "try_kse_tmp", 0x81, "%s: not a folder of this user only; making another",
             path.c_str());
    std::string pattern = path + ".XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
      path = pattern;
    } else {
      log_mesg(kSource, __LINE__, "try_kse_tmp", 0, "cannot make a private temporary folder below '%s' (error %d)",
               base.c_str(), errno);
    }
  }
  log_mesg(kSource, __LINE__, "try_kse_tmp", 0x81, "temporary files go to the private folder '%s'", path.c_str());
  cache.text = path;
  cache.known = true;
  return cache.text;
}

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

const char* getvar(const char* name) { return name ? std::getenv(name) : nullptr; }

int al_setenv(const char* name, const char* value, int overwrite) {
  if (!name || !*name || std::strchr(name, '=')) {
    errno = EINVAL;
    return -1;
  }
  if (!overwrite && std::getenv(name)) return 0;
  return ::setenv(name, value ? value : "", 1) == 0 ? 0 : -1;
}

const char* get_kse_ex(int raw) {
  if (!caches().root_raw.known) {
    caches().root_raw.text = root_from_environment();
    caches().root_raw.known = true;
  }
  if (raw) return caches().root_raw.text.c_str();
  if (!caches().root_slash.known) {
    caches().root_slash.text = slash_form(root_from_environment());
    caches().root_slash.known = true;
  }
  return caches().root_slash.text.c_str();
}

const char* get_kse() { return get_kse_ex(0); }

void set_kse(const char* path) {
  if (!path || !*path) return;
  caches().root_slash.known = false;
  al_setenv("KSE", path, 1);
}

const char* get_kse_tmp_ex(int raw) {
  Cached& cache = raw ? caches().tmp_raw : caches().tmp_slash;
  if (cache.known) return cache.text.c_str();
  auto form = [raw](std::string s) { return raw ? s : slash_form(std::move(s)); };
  std::string chosen;
  const char* env = getvar("KSE_TMP");
  if (env) {
    std::string t = form(env);
    if (readable_writable(t))
      chosen = t;
    else
      log_mesg(kSource, __LINE__, "try_kse_tmp", 0x81, "%s: not accessable; defaulting to $KSE/tmp", t.c_str());
  }
  // Without a root there is no "$KSE/tmp": "/tmp" would be the system's own.
  if (chosen.empty() && *get_kse_ex(raw)) {
    std::string t = std::string(get_kse_ex(raw)) + "/tmp";
    if (readable_writable(t))
      chosen = t;
    else
      log_mesg(kSource, __LINE__, "try_kse_tmp", 0x81, "%s: not accessable; defaulting to TEMP directory", t.c_str());
  }
  if (chosen.empty()) chosen = form(private_system_temp());
  cache.text = chosen;
  cache.known = true;
  return cache.text.c_str();
}

const char* get_kse_tmp() { return get_kse_tmp_ex(0); }

void al_env_forget() { caches() = Caches{}; }

int kse_file_search_list(const char* relative, char* out, size_t size) {
  if (!relative || !out || size == 0) return -1;
  std::string list;
  const char* p = relative;
  bool first = true;
  for (;;) {
    const char* end = std::strchr(p, ';');
    std::string alternative(p, end ? static_cast<size_t>(end - p) : std::strlen(p));
    if (!first) list += ';';
    list += "${KSE}/" + alternative;
    list += ";${KSE_REM}!${KSE}/" + alternative;
    first = false;
    if (!end) break;
    p = end + 1;
  }
  if (list.size() + 1 > size) return -1;
  std::memcpy(out, list.c_str(), list.size() + 1);
  return 0;
}

namespace {

AlStream* open_below_root(const char* format, const char* mode, va_list args) {
  char relative[1024];
  int n = std::vsnprintf(relative, sizeof relative, format, args);
  if (n < 0 || static_cast<size_t>(n) >= sizeof relative) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  char list[4096];
  if (kse_file_search_list(relative, list, sizeof list) < 0) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  return kelo_sopen(list, mode);
}

}  // namespace

AlStream* open_kse_file(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AlStream* s = open_below_root(format, "rt", args);
  va_end(args);
  return s;
}

AlStream* open_kse_file_ext(const char* format, const char* mode, ...) {
  va_list args;
  va_start(args, mode);
  AlStream* s = open_below_root(format, mode, args);
  va_end(args);
  return s;
}

int expand_kelo_prog(const char* name, char* buffer, size_t size) {
  if (!name || !buffer || size == 0) return 0;
  const char* bin = getvar("KSE_BIN");
  if (bin && *bin) {
    int n = std::snprintf(buffer, size, "%s/%s%s", bin, name, get_release());
    if (n >= 0 && static_cast<size_t>(n) < size && exists(buffer)) return 1;
  }
  int n = std::snprintf(buffer, size, "%s/bin/%s%s", get_kse(), name, get_release());
  return n >= 0 && static_cast<size_t>(n) < size && exists(buffer) ? 1 : 0;
}

void set_release(int number) { release = number; }

const char* get_release() {
  std::snprintf(release_text, sizeof release_text, "%1d.%1d", release / 10, release % 10);
  return release_text;
}

const char* getsyshostname() {
  const char* v = getvar("KSE_HOSTNAME");
  char resource[256];
  if (v && *v) {
    std::snprintf(host_name, sizeof host_name, "%s", v);
  } else if (al_getres_by_name("hostname", resource, sizeof resource) == 1 && resource[0]) {
    std::snprintf(host_name, sizeof host_name, "%s", resource);
  } else if (gethostname(host_name, sizeof host_name) != 0) {
    host_name[0] = '\0';
  }
  host_name[sizeof host_name - 1] = '\0';
  return host_name;
}
