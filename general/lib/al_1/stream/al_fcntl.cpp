// Byte-range locks over open-file-description locks: they belong to the
// open of the file, so closing another descriptor of the same file in the
// process keeps them, and the kernel merges, splits and converts ranges of
// one owner exactly as a request of this interface replaces what is held.
// The kernel applies a request as a whole or not at all, and serialises the
// requests of all processes on a file.
#include "general/lib/al_1/stream/al_fcntl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/hal/hal.h"

namespace {

const char kSource[] = "\\general\\lib\\al_1\\al_fcntl";

// One per descriptor that ever held a lock: the file it held it on.
struct FcntlRecord {
  bool used;
  dev_t device;
  ino_t inode;
};
std::vector<FcntlRecord> records;

int os_kind() {
  static const int kind = HAL_os();
  return kind;
}

}  // namespace

int win_fcntl(int descriptor, int command, const AlFlock* lock) {
  if ((command != AL_F_SETLK && command != AL_F_SETLKW) || !lock) {
    errno = EINVAL;
    return -1;
  }
  if (lock->l_type < AL_F_UNLCK || lock->l_type > AL_F_WRLCK) {
    log_mesg(kSource, __LINE__, "win_fcntl", 0, "Unsupported action %d", lock->l_type);
    errno = EINVAL;
    return -1;
  }
  // The old platform family had no byte-range locks.
  if (os_kind() == HAL_OS_WIN95 || os_kind() == HAL_OS_WIN32S) return 0;
  struct stat st;
  if (descriptor < 0 || fstat(descriptor, &st) != 0) {
    errno = EBADF;
    return -1;
  }
  if (static_cast<size_t>(descriptor) >= records.size()) records.resize(static_cast<size_t>(descriptor) + 1);
  FcntlRecord& record = records[static_cast<size_t>(descriptor)];
  if (!record.used) {
    record = {true, st.st_dev, st.st_ino};
  } else if (record.device != st.st_dev || record.inode != st.st_ino) {
    log_mesg(kSource, __LINE__, "win_fcntl", 0, "WinSetlk( ): File Handle has changed");
    errno = EBADF;
    return -1;
  }
  int64_t start = lock->l_start;
  int64_t length = lock->l_len;
  switch (lock->l_whence) {
    case SEEK_SET: break;
    case SEEK_CUR: {
      off_t at = lseek(descriptor, 0, SEEK_CUR);
      if (at < 0) return -1;
      start += at;
      break;
    }
    case SEEK_END: start += st.st_size; break;
    default: errno = EINVAL; return -1;
  }
  if (length < 0) {
    start += length;
    length = -length;
  }
  if (start < 0) {
    errno = EINVAL;
    return -1;
  }
  struct flock request {};
  request.l_type = lock->l_type == AL_F_UNLCK ? F_UNLCK : lock->l_type == AL_F_RDLCK ? F_RDLCK : F_WRLCK;
  request.l_whence = SEEK_SET;
  request.l_start = start;
  request.l_len = length;
  int r;
  do r = fcntl(descriptor, command == AL_F_SETLKW ? F_OFD_SETLKW : F_OFD_SETLK, &request);
  while (r < 0 && errno == EINTR);
  if (r == 0) return 0;
  int error = errno;
  if (error == EAGAIN || error == EACCES) {
    errno = EACCES;  // held through another open of the file
    return -1;
  }
  if (lock->l_type == AL_F_UNLCK)
    log_mesg(kSource, __LINE__, "win_fcntl", 0, "UnlockFile: error %d", error);
  else
    log_mesg(kSource, __LINE__, "win_fcntl", 0, "LockFileEx failed: error %d", error);
  errno = error;
  return -1;
}

int win_close(int descriptor) {
  if (descriptor >= 0 && static_cast<size_t>(descriptor) < records.size() &&
      records[static_cast<size_t>(descriptor)].used) {
    struct flock all {};
    all.l_type = F_UNLCK;
    all.l_whence = SEEK_SET;
    int saved = errno;
    if (fcntl(descriptor, F_OFD_SETLK, &all) != 0 && errno != EBADF)
      log_mesg(kSource, __LINE__, "win_close", 0, "UnlockFile: error %d", errno);
    errno = saved;
    records[static_cast<size_t>(descriptor)] = FcntlRecord{};
  }
  return close(descriptor);
}
