// Host layer file operations by name: remove, rename, copy, type and
// permission tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/hal/hal.h"

namespace {

// Copies everything from in to out in blocks of 4096 bytes, writing each
// block completely (a partial write is continued). False with errno on a
// read error or a write that fails.
bool copy_data(int in, int out) {
  char block[4096];
  for (;;) {
    ssize_t got = read(in, block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    ssize_t done = 0;
    while (done < got) {
      ssize_t put = write(out, block + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (put == 0) {
        errno = EIO;
        return false;
      }
      done += put;
    }
  }
}

// Closes a descriptor, keeping errno.
void close_keep(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// Moves a regular file to another filesystem: copies it to a temporary name
// beside to (keeping its permissions and times), renames that over to, and
// only then removes from. A failure before the rename leaves to untouched.
int move_across(const char* from, const char* to, const struct stat& st) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  std::string temp = std::string(to) + ".halXXXXXX";
  int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    close_keep(in);
    return -1;
  }
  timespec times[2] = {st.st_atim, st.st_mtim};
  bool ok = copy_data(in, out) && fchmod(out, st.st_mode & 07777) == 0 && futimens(out, times) == 0 && fsync(out) == 0;
  close_keep(in);
  if (close(out) != 0) ok = false;
  if (!ok || rename(temp.c_str(), to) != 0) {
    int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return -1;
  }
  return unlink(from);
}

}  // namespace

int HAL_rmdir(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return rmdir(path);
}

int HAL_rm(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return unlink(path);
}

// A file at to is replaced by rename in one step rather than removed first,
// so that a failing rename never leaves the caller with neither file, and
// two names of the same file never lose it.
int HAL_mv(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (access(from, W_OK) != 0) return -1;
  if (std::strcmp(from, to) == 0) {
    errno = EINVAL;
    return -1;
  }
  struct stat target;
  if (lstat(to, &target) == 0 && S_ISDIR(target.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (rename(from, to) == 0) return 0;
  if (errno != EXDEV) return -1;
  struct stat st;
  if (lstat(from, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EXDEV;
    return -1;
  }
  return move_across(from, to, st);
}

int HAL_cp(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (std::strcmp(from, to) == 0) {
    errno = EPERM;
    return 0;
  }
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  struct stat in_st;
  if (fstat(in, &in_st) != 0) {
    close_keep(in);
    return -1;
  }
  if (S_ISDIR(in_st.st_mode)) {
    close(in);
    errno = EISDIR;
    return -1;
  }
  // Opened without truncating, so that another name of the same file is
  // recognised before anything is lost.
  // A new copy is readable by no more users than the original, and
  // writable by its owner only: 0644 at most, less what the original denies.
  int out = open(to, O_WRONLY | O_CREAT | O_CLOEXEC, 0600 | (in_st.st_mode & 0044));
  if (out < 0) {
    close_keep(in);
    return -1;
  }
  struct stat out_st;
  if (fstat(out, &out_st) != 0) {
    close_keep(out);
    close_keep(in);
    return -1;
  }
  if (out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino) {
    close(out);
    close(in);
    errno = EPERM;
    return 0;
  }
  bool regular = S_ISREG(out_st.st_mode);
  bool ok = (!regular || ftruncate(out, 0) == 0) && copy_data(in, out);
  close_keep(in);
  if (close(out) != 0) ok = false;
  if (!ok) {
    // Only a regular file is removed: a device or pipe named as target stays.
    int saved = errno;
    if (regular) unlink(to);
    errno = saved;
    return -1;
  }
  return 0;
}

int HAL_isDirectory(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int HAL_chmod(const char* path, int mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return chmod(path, static_cast<mode_t>(mode) & 07777);
}

// Owners are not changed by the system's programs: accepted and ignored.
int HAL_chown(const char* path, const char* user, const char* group) { return 0; }

int HAL_access(const char* path, int mode) {
  if (path == nullptr || mode < 0 || mode > 7) {
    errno = EINVAL;
    return -1;
  }
  return access(path, mode);
}
