// Mailslots over Unix datagram sockets in the user's owner-only folder.
//
// Box name: "\\.\mailslot\" + the caller's name ('/' and '\' become '_',
// ':' dropped) + the box number in decimal. Its id is a global atom: the
// file "<private dir>/atoms/<id>" holds the name, so that a sender in
// another process finds the box again from the id; the box's socket is
// "<private dir>/mslot<id>".
//
// Message (one datagram):
//   OFFSET SIZE  MEANING
//   0      4     message type + 1, native byte order
//   4      n     text (at most 4099 characters)
//   4+n    1     NUL
// The reader takes the sender's credentials with every datagram and drops
// those of another user.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_sysinfo.h"
#include "general/lib/al_1/env/al_winutil.h"
#include "general/lib/hal/hal.h"

namespace {

constexpr const char* kSource = "al_mailslot.cpp";
constexpr int32_t kAtomFirst = 0xC000;  // string atoms live in 0xC000..0xFFFF
constexpr int32_t kAtomCount = 0x4000;
constexpr int32_t kSendWait = 5000;  // ms a sender waits for room in a full box

struct HeldMessage {
  int32_t type = 0;
  std::string text;
  bool empty = false;  // a write of no bytes at all
};

struct Box {
  int32_t id = 0;  // 0: free entry
  int fd = -1;
  int32_t timeout = -1;  // current read time-out (-1: none)
  std::deque<HeldMessage> held;
};

std::vector<Box> g_boxes;

std::string box_name(int32_t number, const char* name) {
  std::string out = "\\\\.\\mailslot\\";
  for (const char* p = name != nullptr ? name : ""; *p; ++p) {
    if (*p == ':') continue;
    out += (*p == '/' || *p == '\\') ? '_' : *p;
  }
  return out + std::to_string(number);
}

bool private_dir(std::string* out) {
  char dir[256];
  if (al_private_dir(dir, sizeof dir) != 0) return false;
  *out = dir;
  return true;
}

std::string atom_dir(const std::string& dir) { return dir + "/atoms"; }
std::string atom_file(const std::string& dir, int32_t id) { return atom_dir(dir) + "/" + std::to_string(id); }

bool socket_address(int32_t id, sockaddr_un* address) {
  std::string dir;
  if (!private_dir(&dir)) return false;
  std::string path = dir + "/mslot" + std::to_string(id);
  if (path.size() >= sizeof address->sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

uint32_t name_hash(const std::string& name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) {
    h ^= static_cast<unsigned char>(tolower(c));
    h *= 16777619u;
  }
  return h;
}

// The atom's name, or false when the atom does not exist.
bool atom_name(int32_t id, std::string* name) {
  std::string dir;
  if (id < kAtomFirst || id >= kAtomFirst + kAtomCount || !private_dir(&dir)) return false;
  int fd = open(atom_file(dir, id).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buffer[512];
  ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n <= 0) return false;
  name->assign(buffer, static_cast<size_t>(n));
  return true;
}

// Finds the atom of a name (probing from its hash), adding it when asked;
// *added tells whether this call made it. 0 when missing or on failure.
int32_t atom_find(const std::string& name, bool add, bool* added) {
  if (added != nullptr) *added = false;
  std::string dir;
  if (!private_dir(&dir)) return 0;
  if (add && mkdir(atom_dir(dir).c_str(), 0700) != 0 && errno != EEXIST) return 0;
  uint32_t start = name_hash(name) % kAtomCount;
  for (uint32_t i = 0; i < static_cast<uint32_t>(kAtomCount); ++i) {
    int32_t id = kAtomFirst + static_cast<int32_t>((start + i) % kAtomCount);
    std::string held;
    if (atom_name(id, &held)) {
      if (strcasecmp(held.c_str(), name.c_str()) == 0) return id;
      continue;
    }
    if (!add) return 0;  // probing stops at the first gap
    // Made complete under a temporary name, then linked in: another process
    // never sees a half-written atom, and two adders cannot both win.
    std::string temp = atom_dir(dir) + "/.new" + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    bool written = write(fd, name.data(), name.size()) == static_cast<ssize_t>(name.size());
    close(fd);
    int linked = written ? link(temp.c_str(), atom_file(dir, id).c_str()) : -1;
    int link_errno = errno;
    unlink(temp.c_str());
    if (linked == 0) {
      if (added != nullptr) *added = true;
      return id;
    }
    if (link_errno != EEXIST) return 0;
    if (atom_name(id, &held) && strcasecmp(held.c_str(), name.c_str()) == 0) return id;  // lost the race
  }
  return 0;
}

void atom_delete(int32_t id) {
  std::string dir;
  if (private_dir(&dir)) unlink(atom_file(dir, id).c_str());
}

Box* find_box(int32_t id) {
  for (Box& box : g_boxes)
    if (box.id != 0 && box.id == id) return &box;
  return nullptr;
}

// True when a reader is bound at the address.
bool reader_alive(const sockaddr_un& address) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool alive = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return alive;
}

// Creates the reader's socket; errno EEXIST when a live reader holds it.
int make_reader(int32_t id) {
  sockaddr_un address;
  if (!socket_address(id, &address)) return -1;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  int size = 64 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (errno == EADDRINUSE) {
    if (reader_alive(address)) {
      close(fd);
      errno = EEXIST;
      return -1;
    }
    unlink(address.sun_path);  // left behind by a reader that died
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  }
  int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

enum ReadResult { READ_OK, READ_TIMEOUT, READ_ERROR };

// Reads one message of this user within timeout milliseconds (-1: none).
ReadResult read_message(Box* box, int32_t timeout, HeldMessage* out) {
  for (;;) {
    pollfd p{box->fd, POLLIN, 0};
    int32_t started = HAL_mtime();
    int ready = poll(&p, 1, timeout < 0 ? -1 : timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      log_mesg(kSource, __LINE__, "mslot", 0, "ReadFile failed (error %d)", errno);
      return READ_ERROR;
    }
    if (ready == 0) return READ_TIMEOUT;
    char data[MSLT_MAX_MESSAGE + 1];
    iovec io{data, sizeof data};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = recvmsg(box->fd, &message, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      log_mesg(kSource, __LINE__, "mslot", 0, "ReadFile failed (error %d)", errno);
      return READ_ERROR;
    }
    const ucred* sender = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) sender = reinterpret_cast<const ucred*>(CMSG_DATA(c));
    bool refused = sender == nullptr || sender->uid != geteuid();
    if (refused || (message.msg_flags & MSG_TRUNC) != 0 || n > MSLT_MAX_MESSAGE) {
      log_mesg(kSource, __LINE__, "mslot", LOG_WARNING, "message to mailslot %d from %s%u dropped", box->id,
               refused ? "another user, uid " : "an oversized write, uid ", sender ? static_cast<unsigned>(sender->uid) : 0u);
    } else if (n < 5) {
      out->empty = true;
      return READ_OK;
    } else {
      uint32_t raw;
      memcpy(&raw, data, 4);
      out->type = static_cast<int32_t>(raw - 1u);
      out->text.assign(data + 4, strnlen(data + 4, static_cast<size_t>(n - 4)));
      return READ_OK;
    }
    // A dropped message uses up its share of the wait.
    if (timeout > 0) {
      int32_t spent = HAL_mtime() - started;
      timeout = spent >= timeout ? 0 : timeout - spent;
    }
  }
}

int32_t deliver(const HeldMessage& message, char* buffer, int32_t* length) {
  int32_t room = *length > 0 ? *length - 1 : 0;
  int32_t n = static_cast<int32_t>(message.text.size()) < room ? static_cast<int32_t>(message.text.size()) : room;
  if (buffer != nullptr && *length > 0) {
    memcpy(buffer, message.text.data(), static_cast<size_t>(n));
    buffer[n] = '\0';
  }
  *length = static_cast<int32_t>(message.text.size());
  return message.type;
}

bool more_waiting(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

}  // namespace

int32_t MSltOpen(int32_t number, const char* name, int create) {
  std::string full = box_name(number, name);
  if (!create) {
    int32_t id = atom_find(full, false, nullptr);
    return id != 0 ? id : -1;
  }
  bool added = false;
  int32_t id = atom_find(full, true, &added);
  if (id == 0) {
    log_mesg(kSource, __LINE__, "mslot", 0, "Failed to create GlobalAtom named '%s' (error %d)", full.c_str(), errno);
    return -1;
  }
  int fd = find_box(id) != nullptr ? (errno = EEXIST, -1) : make_reader(id);
  if (fd < 0) {
    int saved = errno;
    if (added) atom_delete(id);
    if (saved != EEXIST)
      log_mesg(kSource, __LINE__, "mslot", 0, "Failed to create Mailslot named '%s' (error %d)", full.c_str(), saved);
    errno = saved;
    return -1;
  }
  Box* slot = nullptr;
  for (Box& box : g_boxes)
    if (box.id == 0) slot = &box;
  if (slot == nullptr) slot = &g_boxes.emplace_back();
  slot->id = id;
  slot->fd = fd;
  slot->timeout = -1;
  slot->held.clear();
  return id;
}

bool MSltSend(int32_t box, int32_t type, const char* data, int32_t length) {
  std::string name;
  if (!atom_name(box, &name)) {
    log_mesg(kSource, __LINE__, "mslot", 0, "GlobalGetAtomName for key %d failed (error %d)", box, ENOENT);
    errno = ENOENT;
    return false;
  }
  sockaddr_un address;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !socket_address(box, &address)) {
    log_mesg(kSource, __LINE__, "mslot", 0, "CreateFile for mailslot '%s' failed (error %d)", name.c_str(), errno);
    if (fd >= 0) close(fd);
    errno = ENOENT;
    return false;
  }
  size_t n = data != nullptr && length > 0 ? strnlen(data, static_cast<size_t>(length)) : 0;
  if (n > static_cast<size_t>(MSLT_MAX_TEXT)) {
    log_mesg(kSource, __LINE__, "mslot", 0, "WriteFile failed (error %d)", EMSGSIZE);
    close(fd);
    errno = EIO;
    return false;
  }
  char message[MSLT_MAX_MESSAGE];
  uint32_t raw = static_cast<uint32_t>(type) + 1u;
  memcpy(message, &raw, 4);
  if (n > 0) memcpy(message + 4, data, n);
  message[4 + n] = '\0';
  // A reader that does not read fills its queue; the sender then waits at
  // most kSendWait milliseconds for room instead of stopping for ever.
  ssize_t sent = -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    int32_t started = HAL_mtime();
    for (;;) {
      sent = send(fd, message, 5 + n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0 || (errno != EAGAIN && errno != EINTR)) break;
      int32_t left = kSendWait - (HAL_mtime() - started);
      pollfd p{fd, POLLOUT, 0};
      if (left <= 0 || poll(&p, 1, left) < 0) {
        errno = EAGAIN;
        break;
      }
    }
  }
  int saved = errno;
  close(fd);
  if (sent == static_cast<ssize_t>(5 + n)) return true;
  if (saved == ECONNREFUSED || saved == ENOENT || saved == ENOTCONN) {
    log_mesg(kSource, __LINE__, "mslot", 0, "WriteFile to mailslot failed (Server stopped)");
    errno = ENOENT;
  } else {
    log_mesg(kSource, __LINE__, "mslot", 0, "WriteFile failed (error %d)", saved);
    errno = EIO;
  }
  return false;
}

int32_t MSltRecv(int32_t id, int32_t wanted, int32_t timeout, char* buffer, int32_t* length) {
  Box* box = find_box(id);
  if (box == nullptr || length == nullptr) return -1;
  int32_t deadline = wanted != 0 && timeout > 0 ? HAL_mtime() + timeout : 0;
  for (auto it = box->held.begin(); it != box->held.end(); ++it) {
    if (wanted == 0 || it->type == wanted) {
      HeldMessage message = std::move(*it);
      box->held.erase(it);
      return deliver(message, buffer, length);
    }
  }
  for (;;) {
    box->timeout = timeout;
    HeldMessage message;
    ReadResult result = read_message(box, timeout, &message);
    if (result == READ_ERROR) return -1;
    if (result == READ_TIMEOUT) {
      errno = EINTR;
      return -1;
    }
    if (message.empty) {
      *length = 0;
      return -1;
    }
    if (wanted == 0 || message.type == wanted) return deliver(message, buffer, length);
    box->held.push_back(std::move(message));
    if (timeout < 0 || more_waiting(box->fd)) continue;
    if (timeout == 0) {
      errno = EINTR;
      return -1;
    }
    int32_t left = deadline - HAL_mtime();
    if (left <= 0) {
      errno = EINTR;
      return -1;
    }
    timeout = left;
  }
}

void MSltClose(int32_t id) {
  Box* box = find_box(id);
  if (box == nullptr) return;
  sockaddr_un address;
  if (socket_address(id, &address)) unlink(address.sun_path);
  close(box->fd);
  atom_delete(id);
  box->id = 0;
  box->fd = -1;
  box->held.clear();
}
