// Event-log stand-in: syslog datagrams and the event file of KSE_EVENTLOG.
#include "platform/eventlog/kevlog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kevlog {
namespace {

// Writes an event as a single text record to two places, a syslog datagram socket and an
// append-only file. The entry point escapes the text once and hands it to both writers, and the
// event counts as reported if either succeeds. Both targets are looked up in the environment on
// each call, and no socket, file or other state is kept between calls.
const char* type_name(uint16_t type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return "Error";
    case EVENTLOG_WARNING_TYPE: return "Warning";
    default: return "Information";
  }
}

// Combines facility and severity in one number: an error gives 8 | 3 = 11, a warning 12 and any
// other type 14.
int syslog_priority(uint16_t type) {
  constexpr int kUser = 1 << 3;  // facility user
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return kUser | 3;
    case EVENTLOG_WARNING_TYPE: return kUser | 4;
    default: return kUser | 6;
  }
}

bool to_syslog(const char* source, uint16_t type, uint16_t category, uint32_t event_id, const std::string& text) {
  const char* path = getenv("KSE_SYSLOG_SOCKET");
  // An empty variable counts as unset.
  if (path == nullptr || path[0] == '\0') path = "/dev/log";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, because strcpy also needs room for the terminating
  // zero.
  if (strlen(path) >= sizeof address.sun_path) return false;
  strcpy(address.sun_path, path);
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  std::string message = "<" + std::to_string(syslog_priority(type)) + ">" + stamp + " " + source + "[" +
                        std::to_string(getpid()) + "]: " + type_name(type) + " " + std::to_string(category) + "/" +
                        std::to_string(event_id) + ": " + text;
  // The cut falls on the end of the message, so the priority and time at its front survive. The
  // file record is not shortened.
  if (message.size() > 8192) message.resize(8192);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool sent = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                     sizeof address) == static_cast<ssize_t>(message.size());
  close(fd);
  return sent;
}

// Appends one record of eight tab-separated fields. The text must already be escaped, or a tab or
// newline in it would break the record; a null user_sid leaves its field empty, so later fields
// keep their places.
bool to_file(const char* source, uint16_t type, uint16_t category, uint32_t event_id, const char* user_sid,
             const std::string& text) {
  const char* path = getenv("KSE_EVENTLOG");
  if (path == nullptr || path[0] == '\0') return false;
  time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string line = std::string(stamp) + "\t" + source + "\t" + type_name(type) + "\t" + std::to_string(category) +
                     "\t" + std::to_string(event_id) + "\t" + (user_sid != nullptr ? user_sid : "") + "\t" +
                     std::to_string(getpid()) + "\t" + text + "\n";
  // O_APPEND puts each write at the current end of the file, O_NOFOLLOW refuses a symbolic link as
  // the last path component, and the mode counts only when the file is created.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // One write per record under a lock, so that records of several processes
  // never interleave.
  struct flock lock {};
  // The zeroed start and length make the lock cover the whole file.
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // The lock belongs to this open file description, so it also holds off other threads, which open
  // their own. A signal can interrupt the wait, hence the retry.
  while (fcntl(fd, F_OFD_SETLKW, &lock) != 0 && errno == EINTR) {
  }
  bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // Closing the descriptor also releases the lock.
  close(fd);
  return written;
}

}  // namespace

// The backslash is escaped as well, so a real tab and a backslash followed by t stay distinct in
// the output.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

bool report(const char* source, uint16_t type, uint16_t category, uint32_t event_id, const char* user_sid,
            const char* text) {
  if (source == nullptr) source = "";
  std::string escaped = escape(text != nullptr ? text : "");
  // Both results are stored before they are combined; calling the writers inside the || would skip
  // the file whenever syslog succeeded.
  bool logged = to_syslog(source, type, category, event_id, escaped);
  bool filed = to_file(source, type, category, event_id, user_sid, escaped);
  return logged || filed;
}

}  // namespace kevlog
