// Small helpers of the interprocess layer and its seams to modules built
// elsewhere: the user's name, the process-set text, the emergency handlers
// and the password descrambler.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/crypt/al_decrypt.h"
#include "general/lib/al_1/env/al_emergency.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/nw_1/nw_int.h"
#include "general/lib/nw_1/nw_ipc.h"

// Supplies the interprocess layer with names, limits and log texts, mostly from the environment or
// from a socket's peer. The helpers stand alone, except that the reply limit is read through the
// strict number parser. Missing or unusable settings lead to a default instead of an error. The
// user name lies in one static buffer that each call rewrites, so the pointer stays valid but its
// text may change.
const char* ipc_user_name() {
  // The user environment's rule: KSE_USER wins over USER; at most 20
  // characters. Before either is known the process's login name serves.
  static char name[21];
  const char* v = getvar("KSE_USER");
  if (!v || !*v) v = getvar("USER");
  if (!v || !*v) {
    passwd* pw = getpwuid(geteuid());
    v = pw && pw->pw_name ? pw->pw_name : "kelo";
  }
  std::snprintf(name, sizeof name, "%s", v);
  return name;
}

const char* ipc_process_set() {
  const char* set = log_get_process_set();
  return set ? set : "";
}

// The handlers must run first, because std::exit does not return.
void ipc_emergency_exit(int code) {
  do_emergency();
  std::exit(code);
}

// Stores the value only on success, so the caller's variable keeps its content after a false.
bool ipc_parse_int(const char* text, long long minimum, long long maximum, long long* value) {
  if (!text || !*text) return false;
  // strtoll sets errno on overflow but does not clear it, so an old error would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < minimum || v > maximum) return false;
  *value = v;
  return true;
}

int ipc_reply_timeout() {
  long long seconds = 0;
  // Accepts 1 to 86400 seconds; an unset variable, "0" or "5x" gives the default of 300.
  if (ipc_parse_int(getvar(IPC_REPLY_TIMEOUT_VARIABLE), 1, 24 * 3600, &seconds)) return static_cast<int>(seconds);
  return IPC_DEFAULT_REPLY_TIMEOUT;
}

// `out` must have room for 33 bytes; a longer result is cut to 32 characters.
void ipc_descramble(const char* scrambled, char* out) {
  char work[KELO_WORK_LENGTH + 1];
  descramble_info_text(scrambled, work);
  std::snprintf(out, 33, "%s", work);
}

void ipc_describe_peer(const IpcConnection* c, char* out, size_t size) {
  if (c->peer_host != nullptr) {
    std::snprintf(out, size, "host %s", c->peer_host);
    return;
  }
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(c->read_handle, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    if (address.ss_family == AF_UNIX) {
      const auto* un = reinterpret_cast<const sockaddr_un*>(&address);
      // An unnamed peer reports no path bytes, which gives n = 0. The path need not end in a zero
      // byte, hence the bounded strnlen below.
      size_t n = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
      if (n > 0 && un->sun_path[0] != '\0') {
        std::snprintf(out, size, "pipe %.*s", static_cast<int>(strnlen(un->sun_path, n)), un->sun_path);
        return;
      }
    } else if (address.ss_family == AF_INET || address.ss_family == AF_INET6) {
      char text[INET6_ADDRSTRLEN] = "";
      int port;
      if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
      } else {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
      }
      std::snprintf(out, size, "address %s port %d", text, port);
      return;
    }
  }
  // Reached when the peer has no usable address, such as an unnamed Unix socket; the kernel may
  // still know its process.
  ucred credentials{};
  socklen_t credentials_length = sizeof credentials;
  if (getsockopt(c->read_handle, SOL_SOCKET, SO_PEERCRED, &credentials, &credentials_length) == 0 &&
      credentials.pid > 0) {
    std::snprintf(out, size, "process %d", static_cast<int>(credentials.pid));
    return;
  }
  std::snprintf(out, size, "descriptor %d", c->read_handle);
}

std::string ipc_masked_name(const char* name) {
  if (!name || name[0] != ':') return name ? name : "";
  // ":user:" followed by the 32 scrambled characters and their separator.
  const char* second = std::strchr(name + 1, ':');
  // Without a second colon the password's place is unknown, so the whole name is hidden.
  if (!second) return ":********";
  std::string masked(name, static_cast<size_t>(second - name) + 1);
  masked += "********";
  // 32 characters and one separator: ":user:", 32 characters, "!" and "root@host!srv" become
  // ":user:********root@host!srv". A shorter rest is dropped entirely.
  const size_t field = 33;
  if (std::strlen(second + 1) > field) masked += second + 1 + field;
  return masked;
}
