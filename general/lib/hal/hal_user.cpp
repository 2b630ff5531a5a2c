// Host layer users: account and group tests, the administrator test, the
// current user's name, and the (absent) local password store.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/hal/hal.h"

namespace {

constexpr size_t kMaxName = 31;

// Runs a reentrant account lookup, growing its work buffer while the system
// asks for more room. True when an entry was found.
template <typename Entry, typename Lookup>
bool lookup(Lookup call, Entry* entry, std::vector<char>* work) {
  work->resize(1024);
  for (;;) {
    Entry* found = nullptr;
    int rc = call(entry, work->data(), work->size(), &found);
    if (rc == ERANGE && work->size() < (1u << 22)) {
      work->resize(work->size() * 2);
      continue;
    }
    if (rc != 0) errno = rc;
    return rc == 0 && found != nullptr;
  }
}

bool usable_name(const char* name) { return name != nullptr && name[0] != '\0' && std::strlen(name) <= kMaxName; }

// The effective user's account name; false with errno ENOENT when the user
// has no account entry.
bool effective_user(std::string* name) {
  passwd pw;
  std::vector<char> work;
  uid_t uid = geteuid();
  auto call = [uid](passwd* e, char* b, size_t n, passwd** r) { return getpwuid_r(uid, e, b, n, r); };
  if (!lookup(call, &pw, &work)) {
    errno = ENOENT;
    return false;
  }
  *name = pw.pw_name;
  return true;
}

}  // namespace

int HAL_user_exists(const char* name) {
  if (!usable_name(name)) return 0;
  passwd pw;
  std::vector<char> work;
  auto call = [name](passwd* e, char* b, size_t n, passwd** r) { return getpwnam_r(name, e, b, n, r); };
  return lookup(call, &pw, &work) ? 1 : 0;
}

int HAL_group_exists(const char* name) {
  if (!usable_name(name)) return 0;
  group gr;
  std::vector<char> work;
  auto call = [name](group* e, char* b, size_t n, group** r) { return getgrnam_r(name, e, b, n, r); };
  return lookup(call, &gr, &work) ? 1 : 0;
}

int HAL_is_administrator() { return geteuid() == 0 ? 1 : 0; }

int HAL_get_password(const char* user, char* buffer, size_t size) { return 0; }

int HAL_cmp_password(const char* password, const char* stored, const char* user) { return 1; }

char* HAL_CurUserName(char* buffer, uint32_t* size) {
  static char own[64];
  uint32_t room;
  if (buffer == nullptr) {
    buffer = own;
    room = sizeof own;
  } else if (size == nullptr) {
    errno = EINVAL;
    return nullptr;
  } else {
    room = *size;
  }
  std::string name;
  if (!effective_user(&name)) return nullptr;
  uint32_t need = static_cast<uint32_t>(name.size() + 1);
  if (size != nullptr) *size = need;
  if (need > room) {
    errno = ERANGE;
    return nullptr;
  }
  std::memcpy(buffer, name.c_str(), need);
  return buffer;
}

// The host name stands where a domain account would name its domain; like a
// machine's local accounts, the user is qualified by the machine's short name.
int HAL_CurDomainUsername(char* buffer, uint32_t* size) {
  if (buffer == nullptr || size == nullptr) {
    errno = EINVAL;
    return 0;
  }
  uint32_t room = *size;
  if (room > 0) buffer[0] = '\0';
  char host[256];
  if (gethostname(host, sizeof host) != 0) return 0;
  host[sizeof host - 1] = '\0';
  host[std::strcspn(host, ".")] = '\0';
  std::string user;
  if (host[0] == '\0' || !effective_user(&user)) return 0;
  std::string full = std::string(host) + "\\" + user;
  if (full.size() + 1 > room) {
    *size = static_cast<uint32_t>(full.size() + 1);
    errno = ERANGE;
    return 0;
  }
  std::memcpy(buffer, full.c_str(), full.size() + 1);
  *size = static_cast<uint32_t>(full.size());
  return 1;
}
