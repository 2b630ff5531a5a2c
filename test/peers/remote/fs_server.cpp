// Test remote file server, written from the request table of remote files:
// takes its connection from its command line (started by the boot program)
// and serves open, close, read, write, seek, status, removal, directories,
// locks, copy and move on the local file system, one request at a time.
// Names are this host's to expand: "${NAME}" becomes the value of the
// variable in the server's environment (so "${KSE}" is this host's root).
// KSE_TEST_FS_FAULT makes it answer wrongly: "read-oversize" (more bytes
// than asked for), "read-negative", "write-oversize", "long-name" (an
// expanded name of 5,000 characters).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "general/lib/nw_1/nw_ipc.h"

namespace {

AlStream* in;
AlStream* out;
std::string fault;
// Ids for files and directories both come from next_id, so an id is a key in files or in dirs but
// never in both.
std::map<int, int> files;  // id -> descriptor
// Each directory is a snapshot of names and status records taken when it was opened; dir_position
// holds the index of the next entry to hand out.
std::map<int, std::vector<std::pair<std::string, struct stat>>> dirs;
std::map<int, size_t> dir_position;
int next_id = 1;

// Does not return, so callers can use their buffer as fully read. End of input between requests
// also arrives here and ends the server with exit code 0.
void fail_input() { _exit(0); }

// Big-endian and sign-extended: the bytes FF FE give -2.
int get_short() {
  unsigned char b[2];
  if (sread_blok(b, 2, in) != 2) fail_input();
  return static_cast<int16_t>((b[0] << 8) | b[1]);
}

int32_t get_long() {
  unsigned char b[4];
  if (sread_blok(b, 4, in) != 4) fail_input();
  return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
}

std::string get_text() {
  std::string text;
  for (;;) {
    char c;
    if (sread_blok(&c, 1, in) != 1) fail_input();
    if (c == '\0') return text;
    text += c;
  }
}

// A name of a request with the variables of this host expanded; an unknown
// variable stays as it is written.
std::string get_name() {
  // In "${KSE}/a" the brace closes at 5, substr(2, 3) gives "KSE", and scanning resumes at 6. The
  // inserted value is not expanded again.
  std::string name = get_text(), out;
  for (size_t i = 0; i < name.size();) {
    size_t close = name.compare(i, 2, "${") == 0 ? name.find('}', i + 2) : std::string::npos;
    const char* value = close != std::string::npos ? std::getenv(name.substr(i + 2, close - i - 2).c_str()) : nullptr;
    // With no closing brace or no such variable only one character is copied, so a "${" further on
    // is still found.
    if (!value) {
      out += name[i++];
      continue;
    }
    out += value;
    i = close + 1;
  }
  return out;
}

void put_short(int v) {
  unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  swrite_blok(b, 2, out);
}

void put_long(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                        static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  swrite_blok(b, 4, out);
}

void put_text(const std::string& text) { swrite_blok(text.c_str(), static_cast<int>(text.size()) + 1, out); }

// The argument is evaluated before the call, so errno here is the one left by the operation just
// tried. Zero means success.
void status(bool ok) { put_short(ok ? 0 : errno); }

// Bit 0x002 wins over 0x001, and neither means read only. For example 0x301 becomes O_WRONLY |
// O_CREAT | O_TRUNC.
int open_flags(int portable) {
  int flags = (portable & 0x002) ? O_RDWR : (portable & 0x001) ? O_WRONLY : O_RDONLY;
  if (portable & 0x008) flags |= O_APPEND;
  if (portable & 0x010) flags |= O_EXCL;
  if (portable & 0x100) flags |= O_CREAT;
  if (portable & 0x200) flags |= O_TRUNC;
  return flags;
}

// The record has a fixed layout of 40 bytes: two shorts and nine longs, in this order. Wider host
// values keep their low bits only.
void status_record(const struct stat& st) {
  put_short(static_cast<int>(st.st_mode));
  put_long(static_cast<int32_t>(st.st_ino));
  put_long(static_cast<int32_t>(st.st_dev));
  put_long(0);
  put_short(static_cast<int>(st.st_nlink));
  put_long(static_cast<int32_t>(st.st_uid));
  put_long(static_cast<int32_t>(st.st_gid));
  put_long(static_cast<int32_t>(st.st_size));
  put_long(static_cast<int32_t>(st.st_atime));
  put_long(static_cast<int32_t>(st.st_mtime));
  put_long(static_cast<int32_t>(st.st_ctime));
}

// An unknown id gives -1 with EBADF; callers test for it before making the system call, so that
// status reports that code.
int fd_of(int id) {
  auto it = files.find(id);
  if (it == files.end()) {
    errno = EBADF;
    return -1;
  }
  return it->second;
}

bool copy_file(const std::string& from, const std::string& to) {
  int a = open(from.c_str(), O_RDONLY);
  if (a < 0) return false;
  int b = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (b < 0) {
    close(a);
    return false;
  }
  char block[8192];
  ssize_t n;
  bool ok = true;
  while ((n = read(a, block, sizeof block)) > 0)
    if (write(b, block, static_cast<size_t>(n)) != n) ok = false;
  close(a);
  close(b);
  // read returns 0 at the end of the file and -1 on an error, so n tells a complete copy from one
  // broken off.
  return ok && n == 0;
}

bool list(const std::string& path, int id) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  auto& entries = dirs[id];
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    // Follows symbolic links. When it fails, as for a dangling link, st stays zeroed and the entry
    // is listed as a non-directory of size 0.
    stat((path + "/" + name).c_str(), &st);
    entries.emplace_back(name, st);
  }
  closedir(d);
  dir_position[id] = 0;
  return true;
}

// Handles one request: the code, its operands in wire order, then the answer. Operands are read
// even when the id proves unknown, since leftover bytes would be taken for the next request code.
void serve_one() {
  int code = get_short();
  switch (code) {
    case 100: {
      std::string name = get_name();
      int flags = get_short();
      // The mode is on the wire only when the create bit is set; reading it otherwise would
      // swallow part of the next request.
      int mode = (flags & 0x100) ? get_short() : 0;
      int fd = open(name.c_str(), open_flags(flags) | O_CLOEXEC, mode);
      // The expanded name precedes the status and is sent even when the open failed.
      put_text(fault == "long-name" ? std::string(5000, 'n') : name);
      status(fd >= 0);
      if (fd >= 0) {
        files[next_id] = fd;
        put_short(next_id++);
      }
      break;
    }
    case 101: {
      int fd = fd_of(get_short());
      bool ok = fd >= 0 && close(fd) == 0;
      // The id is already consumed, so the entry is found by its descriptor. It goes even if close
      // failed, as the system may give the same number to a later open.
      for (auto it = files.begin(); it != files.end(); ++it)
        if (it->second == fd) {
          files.erase(it);
          break;
        }
      status(ok);
      break;
    }
    case 102: {
      int fd = fd_of(get_short());
      int32_t count = get_long();
      // The 100 spare bytes back the read-oversize fault: a request for 10 bytes has a buffer of
      // 110, and all 110 are announced and sent.
      std::vector<char> data(count > 0 ? static_cast<size_t>(count) + 100 : 100);
      ssize_t n = fd >= 0 && count >= 0 ? read(fd, data.data(), static_cast<size_t>(count)) : -1;
      status(n >= 0);
      if (n < 0) break;
      if (fault == "read-oversize") n = count + 100;
      if (fault == "read-negative") {
        put_long(-1);
        break;
      }
      put_long(static_cast<int32_t>(n));
      swrite_blok(data.data(), static_cast<int>(n), out);
      break;
    }
    case 103: {
      int fd = fd_of(get_short());
      int32_t count = get_long();
      std::vector<char> data(count > 0 ? static_cast<size_t>(count) : 0);
      // The data is taken off the stream before the descriptor is tested, to stay in step with the
      // client.
      if (count > 0 && sread_blok(data.data(), count, in) != count) fail_input();
      ssize_t n = fd >= 0 ? write(fd, data.data(), data.size()) : -1;
      status(n >= 0);
      if (n >= 0) put_long(static_cast<int32_t>(fault == "write-oversize" ? n + 1 : n));
      break;
    }
    case 104: {
      int fd = fd_of(get_short());
      int32_t offset = get_long();
      int whence = get_short();
      off_t at = fd >= 0 ? lseek(fd, offset, whence) : -1;
      status(at >= 0);
      if (at >= 0) put_long(static_cast<int32_t>(at));
      break;
    }
    case 105: {
      std::string name = get_name();
      int mode = get_short();
      // Mode 6 asks for both write and read access, mode 0 only whether the name exists.
      status(access(name.c_str(), (mode & 2 ? W_OK : 0) | (mode & 4 ? R_OK : 0) | (mode == 0 ? F_OK : 0)) == 0);
      break;
    }
    case 106: status(mkdir(get_name().c_str(), 0755) == 0); break;
    case 107:
    case 108: {
      struct stat st{};
      bool ok;
      if (code == 107) {
        ok = stat(get_name().c_str(), &st) == 0;
      } else {
        int fd = fd_of(get_short());
        ok = fd >= 0 && fstat(fd, &st) == 0;
      }
      status(ok);
      if (ok) status_record(st);
      break;
    }
    case 109: status(unlink(get_name().c_str()) == 0); break;
    case 111:
    case 112:
    case 113: {
      int fd = fd_of(get_short());
      int type = get_short();
      int32_t offset = get_long(), length = get_long();
      struct flock lock{};
      // Request 112 unlocks whatever the type says. l_whence stays 0, so offsets count from the
      // start of the file, and a length of 0 reaches to its end.
      lock.l_type = code == 112 ? F_UNLCK : (type == 1 || type == 3) ? F_RDLCK : F_WRLCK;
      lock.l_start = offset;
      lock.l_len = length;
      if (code == 113) {
        // These locks belong to the open file description, so two opens within this one process
        // can conflict; ordinary process locks would not. They require l_pid to be 0, which the
        // initializer provides.
        bool ok = fd >= 0 && fcntl(fd, F_OFD_GETLK, &lock) == 0;
        status(ok);
        // The second short is sent even after a failure. The query sets l_type to F_UNLCK when
        // nothing stands in the way.
        put_short(ok && lock.l_type != F_UNLCK ? 1 : 0);
      } else {
        status(fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0);
      }
      break;
    }
    case 115: {
      std::string name = get_name();
      status(chmod(name.c_str(), static_cast<mode_t>(get_short() & 07777)) == 0);
      break;
    }
    case 116:
    case 126: {
      // Declarators are evaluated left to right, so the source name is read first; as two
      // arguments of one call their order would be unspecified.
      std::string from = get_name(), to = get_name();
      status(code == 116 ? rename(from.c_str(), to.c_str()) == 0 : copy_file(from, to));
      break;
    }
    case 117: status(rmdir(get_name().c_str()) == 0); break;
    case 119: {
      get_text();
      get_text();
      get_text();
      status(true);
      break;
    }
    case 120:
    case 121: {
      std::string name = get_name();
      // Request 121 carries one more long, which is read only to clear it from the stream.
      if (code == 121) get_long();
      int id = next_id++;
      bool ok = list(name, id);
      status(ok);
      if (ok) put_short(id);
      break;
    }
    case 122: {
      int id = get_short();
      int filter = get_short();
      auto& entries = dirs[id];
      size_t& at = dir_position[id];
      while (at < entries.size()) {
        // Filter bit 1 selects directories and bit 4 everything else, so filter 4 skips
        // directories and 0 or 5 skips nothing.
        int kind = S_ISDIR(entries[at].second.st_mode) ? 1 : 4;
        if (filter == 0 || (filter & kind)) break;
        ++at;
      }
      // The end is an empty name followed by zeros, with no status before it. An unknown id looks
      // like an empty directory.
      if (at >= entries.size()) {
        put_text("");
        put_short(0);
        put_long(0);
        put_long(0);
        break;
      }
      const auto& e = entries[at++];
      put_text(e.first);
      put_short(S_ISDIR(e.second.st_mode) ? 1 : 4);
      put_long(static_cast<int32_t>(e.second.st_mode & 0777));
      put_long(static_cast<int32_t>(e.second.st_size));
      break;
    }
    // Rewinds within the snapshot; the directory itself is not read again.
    case 123: dir_position[get_short()] = 0; status(true); break;
    case 124: {
      int id = get_short();
      // Erasing from a map sets no errno, so the code for an unknown id is put there beforehand.
      errno = EBADF;
      status(dirs.erase(id) == 1);
      break;
    }
    case 125: {
      get_text();
      status(true);
      put_text("TESTVOL");
      put_short(3);
      put_long(0x1234);
      break;
    }
    case 127: _exit(0);
    case 128: {
      errno = EBADF;
      bool ok = fd_of(get_short()) >= 0;
      status(ok);
      if (ok) put_short(1);
      break;
    }
    // The operands of an unknown code have no known length, so the next request could not be found
    // in the stream.
    default: std::fprintf(stderr, "fs_server: unknown request %d\n", code); _exit(2);
  }
  // Pushes out the complete answer before the next read blocks, as the client may be waiting for
  // it.
  sflush(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* f = std::getenv("KSE_TEST_FS_FAULT")) fault = f;
  AlStream* streams[2];
  if (init_server(argc, argv, nullptr, streams) != 0) return 2;
  in = streams[0];
  out = streams[1];
  // The loop ends only through _exit: at end of input, on request 127 or on an unknown code.
  for (;;) serve_one();
}
