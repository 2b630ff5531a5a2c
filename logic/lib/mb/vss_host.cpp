// Seams of the text layer to the rest of the system: the trace switch, the
// user-interface-client flag, the program name, the release suffix, the
// "locale" resource and files below the installation root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/env/al_env.h"
#include "logic/lib/mb/vss_int.h"

namespace {
int trace_state = -1;  // -1: not read yet
bool kw = false;
const char* err_locale = nullptr;
std::string locale_resource;
}  // namespace

void VSSset_trace(int on) { trace_state = on ? 1 : 0; }

namespace vssi {

bool trace() {
  if (trace_state < 0) {
    // DEBUG_LEVEL is the program's octal debug word; bit 0x100000 is dbgvss.
    const char* v = getvar("DEBUG_LEVEL");
    trace_state = (v && (strtoul(v, nullptr, 8) & 0x100000u)) ? 1 : 0;
  }
  return trace_state == 1;
}

// No program of this system sets the user-interface-client flag; it stays
// here so that the client's file names and lookups can be selected.
bool kw_mode() { return kw; }
void set_kw_mode(bool on) { kw = on; }

const char* progname() { return program_invocation_short_name; }

// The release number 62 shown as "%1d.%1d".
const char* release() { return "6.2"; }

const char* error_locale_name() { return err_locale; }
void set_error_locale_name(const char* name) { err_locale = name; }

void set_locale_resource(const char* value) { locale_resource = value ? value : ""; }

namespace {

// Expands ${VAR} references from the environment (unset: empty).
std::string expand_vars(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      size_t close = text.find('}', i + 2);
      if (close != std::string::npos) {
        std::string name = text.substr(i + 2, close - i - 2);
        const char* v = getvar(name.c_str());
        if (v) out += v;
        i = close;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Reads from fd into buffer until it holds size bytes or the file ends;
// *got the bytes read. 0, or -1 (errno set).
int read_fd(int fd, char* buffer, size_t size, size_t* got) {
  *got = 0;
  while (*got < size) {
    ssize_t n = read(fd, buffer + *got, size - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return 0;
}

// Opens a file and reads it with read(fd), closing it on every path.
template <class Read>
int with_file(const std::string& path, Read read) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = read(fd);
  int e = errno;
  close(fd);
  errno = e;
  return rc;
}

int read_whole(const std::string& path, std::string* data) {
  return with_file(path, [&](int fd) {
    // Read straight into the result, sized by the file (one byte more, so
    // that the end shows without a second pass); grown when it grew.
    struct stat st {};
    const size_t expected =
        fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    std::string buf(expected + 1 < 4096 ? 4096 : expected + 1, '\0');
    size_t got = 0;
    for (;;) {
      size_t part = 0;
      if (read_fd(fd, buf.data() + got, buf.size() - got, &part) != 0) return -1;
      got += part;
      if (got < buf.size()) break;
      buf.resize(2 * buf.size());
    }
    buf.resize(got);
    *data = std::move(buf);
    return 0;
  });
}

// Reads at most size bytes of a file into buffer; *got the bytes read.
int read_prefix(const std::string& path, char* buffer, size_t size, size_t* got) {
  return with_file(path, [&](int fd) { return read_fd(fd, buffer, size, got); });
}

}  // namespace

std::string kse_path(const char* name) {
  std::string n = expand_vars(name);
  if (!n.empty() && n[0] == '/') return n;
  std::string root = get_kse();
  if (root.empty()) return n;
  return root + "/" + n;
}

namespace {

// Tries the ';'-separated alternatives of a name in turn with read(path);
// 0 at the first that reads (its path in *opened), else -1 (errno set).
template <class Read>
int first_alternative(const char* name, std::string* opened, Read read) {
  std::string all = name;
  size_t start = 0;
  errno = ENOENT;
  for (;;) {
    size_t semi = all.find(';', start);
    std::string alt = all.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    if (!alt.empty()) {
      std::string path = kse_path(alt.c_str());
      // A directory opens but is no table file.
      if (read(path) == 0) {
        if (opened) *opened = path;
        return 0;
      }
    }
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return -1;
}

}  // namespace

int read_kse_file(const char* name, std::string* data, std::string* opened) {
  return first_alternative(name, opened, [&](const std::string& path) { return read_whole(path, data); });
}

int read_kse_file_prefix(const char* name, void* buffer, size_t size, size_t* got, std::string* opened) {
  return first_alternative(name, opened, [&](const std::string& path) {
    return read_prefix(path, static_cast<char*>(buffer), size, got);
  });
}

int write_file(const std::string& path, const std::string& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      errno = e;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) return -1;
  return 0;
}

}  // namespace vssi
