// Audit file handlers on their list in order of use, the opening of audit
// files with the retry after closing the least recently used handler, and
// the header locks.
#include "db/servers/AUDIT/aud_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/servers/AUDIT/aud_config.h"
#include "db/servers/AUDIT/aud_dd.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_port.h"
#include "general/lib/al_1/stream/al_fcntl.h"

namespace {

// Keeps the audit tables' file handlers on a ring in order of use, with given-up handlers on a
// free list for reuse. aud_open_file attaches a handler, builds the path and opens it through
// aud_lru_open, which on a shortage of descriptors closes the handler at the ring's tail and tries
// once more. The lock calls work on descriptors already stored in the handler and record success
// in its flags, so a repeated lock or release returns at once. Both lists and the lock retry limit
// sit in one process-wide object without a mutex.
const char kFile[] = "aud_handler.cpp";
constexpr int kNoMemory = 501;

struct Lists {
  AuditHandler* used = nullptr;  // the most recently used; used->prev the least
  // Singly linked through next: close_lru_handler pushes here, and attach_handler pops from here
  // before it allocates.
  AuditHandler* free = nullptr;
  int lock_retry = 600;
};

Lists& lists() {
  static Lists l;
  return l;
}

// The new head goes between the old head and the tail, so used->prev stays the least recently
// used. With head A and tail B, inserting C gives C->next = A, C->prev = B and B->next = C.
void insert_head(AuditHandler* h) {
  Lists& l = lists();
  if (l.used == nullptr) {
    h->next = h->prev = h;
  } else {
    h->next = l.used;
    h->prev = l.used->prev;
    l.used->prev->next = h;
    l.used->prev = h;
  }
  l.used = h;
}

// h must be on the used ring, because its neighbours are followed without a test. A handler that
// is its own neighbour is the last one, and the ring becomes empty; when the head leaves, the next
// in order takes its place.
void unlink_used(AuditHandler* h) {
  Lists& l = lists();
  if (h->next == h) {
    l.used = nullptr;
  } else {
    h->prev->next = h->next;
    h->next->prev = h->prev;
    if (l.used == h) l.used = h->next;
  }
  h->next = h->prev = nullptr;
}

// Leaves -1 behind, so a second call on the same field does nothing and cannot close a number the
// system has since given to another file.
void close_fd(int* fd) {
  if (*fd >= 0) win_close(*fd);
  *fd = -1;
}

// The mode of a new audit file: 0660 with the folder's group when the
// folder belongs to another group of this user (an installation group),
// else 0600.
void set_new_file_mode(int fd, const char* path) {
  std::string folder = path;
  const size_t slash = folder.rfind('/');
  // "/a/b/x.inf" gives "/a/b", "/x.inf" gives "/", and a bare "x.inf" gives ".".
  folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
  struct stat st {};
  mode_t mode = 0600;
  if (stat(folder.c_str(), &st) == 0 && st.st_gid != getegid()) {
    std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr) > 0 ? getgroups(0, nullptr) : 0));
    if (!groups.empty()) groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    // The owner argument of -1 leaves the owner as it is. Group access is granted once the group
    // change has succeeded; otherwise 0660 would open the file to the process's own group instead
    // of the folder's.
    for (gid_t g : groups)
      if (g == st.st_gid && fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0) mode = 0660;
  }
  // fchmod is not subject to the umask, unlike the mode passed to open, so the group bits arrive
  // as chosen.
  fchmod(fd, mode);
}

// One open: the new file made exclusively (so that "created" is what this
// open did, not what a test before it saw), else the one that is there
// unless the caller asked for a new file only (O_EXCL).
int open_once(const char* path, int flags, bool* created) {
  if (created != nullptr) *created = false;
  if (flags & O_CREAT) {
    const int fd = open(path, flags | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (created != nullptr) *created = true;
      set_new_file_mode(fd, path);
      return fd;
    }
    // An existing file is an error just for a caller who passed O_EXCL. Otherwise both creation
    // flags are dropped and the file is opened as it stands; O_TRUNC, if given, stays in flags and
    // empties it.
    if (errno != EEXIST || (flags & O_EXCL)) return -1;
    flags &= ~(O_CREAT | O_EXCL);
  }
  return open(path, flags | O_CLOEXEC);
}

}  // namespace

void audit_set_lock_retry(int seconds) { lists().lock_retry = seconds; }

// A table that already has a handler keeps its descriptors and flags and just moves to the head.
// Otherwise the handler is set up with no open files, and table and handler point at each other.
int attach_handler(AuditDD* table) {
  Lists& l = lists();
  AuditHandler* h = table->handler;
  if (h != nullptr) {
    if (l.used != h) {
      unlink_used(h);
      insert_head(h);
    }
    audit_trace("handler %#lx already attached, info %d seq %d\n", reinterpret_cast<unsigned long>(h), h->info_fd,
                h->seq_fd);
    return 0;
  }
  if (l.free != nullptr) {
    h = l.free;
    l.free = h->next;
    audit_trace("Got free handler %#lx\n", reinterpret_cast<unsigned long>(h));
  } else {
    h = new (std::nothrow) AuditHandler;
    if (h == nullptr) {
      dbs_errno = kNoMemory;
      log_mesg(kFile, __LINE__, "attach_handler", 0, "CALLOC failed\n");
      return 1;
    }
    audit_trace("Allocated handler %#lx\n", reinterpret_cast<unsigned long>(h));
  }
  // A handler from the free list still carries its old next link, which insert_head overwrites.
  h->seq_fd = h->info_fd = -1;
  h->flags = 0;
  h->table = table;
  table->handler = h;
  insert_head(h);
  return 0;
}

// Linking h before the head without moving l.used makes it the tail. For the order A, B, C, moving
// A first makes B the head and then gives B, C, A, so A is the next candidate for
// close_lru_handler.
void audit_handler_to_lru(AuditDD* table) {
  Lists& l = lists();
  AuditHandler* h = table->handler;
  if (h == nullptr) return;
  unlink_used(h);
  if (l.used == nullptr) {
    insert_head(h);
    return;
  }
  h->next = l.used;
  h->prev = l.used->prev;
  l.used->prev->next = h;
  l.used->prev = h;
}

int close_lru_handler() {
  Lists& l = lists();
  if (l.used == nullptr) {
    log_mesg(kFile, __LINE__, "close_lru_handler", 0, "Error !! No used handlers !!!\n");
    return 1;
  }
  AuditHandler* lru = l.used->prev;
  // With one handler on the ring, head and tail are the same. It is refused because the head is
  // the handler in current use.
  if (lru == l.used) {
    log_mesg(kFile, __LINE__, "close_lru_handler", 0, "Error !! Current is Also LRU !!!\n");
    return 1;
  }
  // Held locks cause a warning but do not stop the close; the flags are cleared below with the
  // descriptors they belonged to.
  if (lru->flags & AUD_H_LOCKS)
    log_mesg(kFile, __LINE__, "LRU_HAS_LOCKS", 0, "A handler with locks was chosen as LRU. Table %s%03d. WARNING !!!\n",
             lru->table != nullptr ? lru->table->table : "", lru->table != nullptr ? lru->table->company : 0);
  close_fd(&lru->info_fd);
  close_fd(&lru->seq_fd);
  lru->flags = 0;
  // The table's pointer must be cleared, since the handler may next serve another table. A null
  // pointer also makes the next aud_open_file attach a new one.
  if (lru->table != nullptr) lru->table->handler = nullptr;
  lru->table = nullptr;
  unlink_used(lru);
  lru->next = l.free;
  l.free = lru;
  return 0;
}

// Errors other than a full descriptor table (EMFILE for the process, ENFILE for the system) are
// final at once. errno is copied first because the logging and closing that follow may change it.
int aud_lru_open(const char* path, int flags, bool* created) {
  int fd = open_once(path, flags, created);
  if (fd >= 0) return fd;
  int error = errno;
  if (error != ENFILE && error != EMFILE) {
    dbs_errno = error;
    log_mesg(kFile, __LINE__, "AUD_LRU_OPEN", 0, "Open failed for %s Error %d.\n", path, error);
    return -1;
  }
  audit_trace("Open failed for %s. Error %d. Going to LRU_RETRY ...\n", path, error);
  if (close_lru_handler() != 0) {
    // No other handler to give up its descriptors: out of descriptors.
    dbs_errno = error;
    return -1;
  }
  // There is one retry, after one handler has given up at most two descriptors. A second failure
  // is reported with its own error, not the first one.
  fd = open_once(path, flags, created);
  if (fd < 0) {
    error = errno;
    log_mesg(kFile, __LINE__, "LRU_RETRY_FAIL", 0, "Retry Open failed for %s. Error %d.\n", path, error);
    dbs_errno = error;
    return -1;
  }
  // Clears what the calls since the failed first attempt may have left in dbs_errno, as the open
  // has succeeded after all.
  dbs_errno = 0;
  return fd;
}

int aud_open_file(int seqnr, int mode, AuditDD* table) {
  if (table->handler == nullptr && attach_handler(table) != 0) return 1;
  char info[1024], path[1024];
  if (audit_info_path(table->table, table->company, info, sizeof info) != 1) {
    dbs_errno = errno != 0 ? errno : ENOENT;
    log_mesg(kFile, __LINE__, "open_aud_file", 0, "No path found for %s%03d\n", table->table, table->company);
    return 1;
  }
  if (seqnr >= 0) {
    if (mk_seq_filename(info, seqnr, path, sizeof path) != 1) {
      dbs_errno = ENOENT;
      log_mesg(kFile, __LINE__, "open_aud_file", 0, "No path found for %s%03d\n", table->table, table->company);
      return 1;
    }
  } else {
    // Both buffers have the same size, so the info path fits.
    std::strcpy(path, info);
  }
  // The mode is a bit set: 6, which is AUD_OPEN_RDWR with AUD_OPEN_CREATE, becomes O_RDWR |
  // O_CREAT. Without the RDWR bit the file is opened for reading.
  int flags = (mode & AUD_OPEN_RDWR) ? O_RDWR : O_RDONLY;
  if (mode & AUD_OPEN_CREATE) flags |= O_CREAT;
  if (mode & AUD_OPEN_TRUNCATE) flags |= O_TRUNC;
  bool created = false;
  const int fd = aud_lru_open(path, flags, &created);
  if (fd < 0) return 1;
  // The open may have closed handlers, but never this table's: it is at
  // the head of the used list.
  AuditHandler* h = table->handler;
  if (seqnr < 0) {
    // The earlier descriptor is closed just now, after the new open has succeeded, so a failed
    // open leaves it in place.
    close_fd(&h->info_fd);
    h->info_fd = fd;
    h->flags |= created ? AUD_H_INFO_CREATED : AUD_H_INFO_EXISTED;
  } else {
    close_fd(&h->seq_fd);
    h->seq_fd = fd;
    h->flags |= created ? AUD_H_SEQ_CREATED : AUD_H_SEQ_EXISTED;
  }
  audit_trace("aud_open_file():\n Path = <%s>, fd = <%d>\n", path, fd);
  return 0;
}

int audit_lock_mgmt(int fd, int type, int whence, int32_t start, int32_t length) {
  audit_trace("In audit_lock_mgmt fd %d type %d whence %d start %d len %d\n", fd, type, whence, start, length);
  const AlFlock lock{static_cast<int16_t>(type), static_cast<int16_t>(whence), start, length};
  int r;
  const int retries = lists().lock_retry;
  // Without a limit the kernel does the waiting, and a signal that interrupts the wait merely
  // starts it again.
  if (retries <= 0) {
    do {
      r = win_fcntl(fd, AL_F_SETLKW, &lock);
    } while (r != 0 && errno == EINTR);
  } else {
    r = win_fcntl(fd, AL_F_SETLK, &lock);
    // A refused exclusive lock is tried again once a second; a release or another error ends at
    // once. With the default of 600 that makes up to 601 attempts in about ten minutes.
    for (int left = retries; r != 0 && type == AL_F_WRLCK && errno == EACCES && left > 0; --left) {
      al_msleep(1000);
      r = win_fcntl(fd, AL_F_SETLK, &lock);
    }
  }
  if (r == 0) return 0;
  const int error = errno;
  audit_trace("Operation failed errno %d\n", error);
  // A refusal gets its own code so that callers can tell a busy file from a real error.
  dbs_errno = error == EACCES ? AUD_E_LOCKED : error;
  return 1;
}

int lock_info_hdr(AuditDD* table, int operation) {
  AuditHandler* h = table->handler;
  if (h == nullptr) return 1;
  const bool lock = operation == AUD_LOCK;
  // A lock already held, or a release of one not held, succeeds without a system call. This lets
  // unlock_tbl_files run without knowing which locks were taken.
  if (lock == ((h->flags & AUD_H_INFO_LOCKED) != 0)) return 0;
  if (audit_lock_mgmt(h->info_fd, lock ? AL_F_WRLCK : AL_F_UNLCK, 0, 0, AUD_INFO_HDR_SIZE) != 0) {
    log_mesg(kFile, __LINE__, "LOCK_INFO_HDR", 0, "%s failed for %s%03d.inf, errno %d\n", lock ? "Lock" : "Unlock",
             table->table, table->company, errno);
    return 1;
  }
  if (lock)
    h->flags |= AUD_H_INFO_LOCKED;
  else
    h->flags &= ~AUD_H_INFO_LOCKED;
  return 0;
}

// The place selects the file, the byte range and the flag. In the sequence file the range starts
// at 0 and its length is computed from the column count on release too, so that count must not
// change while the lock is held.
int lock_seq_hdr(int place, int operation, AuditDD* table) {
  AuditHandler* h = table->handler;
  if (h == nullptr) return 1;
  const bool lock = operation == AUD_LOCK;
  const uint32_t flag = place == AUD_IN_SEQ_FILE ? AUD_H_SEQ_LOCKED : AUD_H_INFO_SEQ_LOCKED;
  if (lock == ((h->flags & flag) != 0)) return 0;
  const int32_t n = static_cast<int32_t>(table->columns.size());
  const char* what = lock ? "SET LOCK" : "RELEASE LOCK";
  audit_trace("%s\n", lock ? "LOCK" : "UNLOCK");
  if (place == AUD_IN_SEQ_FILE) {
    if (audit_lock_mgmt(h->seq_fd, lock ? AL_F_WRLCK : AL_F_UNLCK, 0, 0,
                        AUD_SEQ_FILE_HEAD + AUD_SEQ_HDR_FIXED + AUD_COLUMN_SIZE * n) != 0) {
      log_mesg(kFile, __LINE__, "LOCK_SEQ_SEQ_HDR", 0, "%s failed for %s%03d.%03d in Seq file. errno %d\n", what,
               table->table, table->company, table->info.current, errno);
      return 1;
    }
  } else {
    // The position is looked up when locking and kept in the handler. The release reuses it, so it
    // still hits the same bytes if table->info.current has moved on in between.
    if (lock) {
      int32_t position = 0;
      if (audit_seek_mgmt(h->info_fd, table->info.current, &position) != 0) {
        log_mesg(kFile, __LINE__, "LOCK_INFO_SEQ_HDR", 0, "Seek failed for %s%03d.%03d\n", table->table,
                 table->company, table->info.current);
        return 1;
      }
      h->info_seq_start = position;
      h->info_seq_length = AUD_SEQ_HDR_FIXED + AUD_COLUMN_SIZE * n;
    }
    if (audit_lock_mgmt(h->info_fd, lock ? AL_F_WRLCK : AL_F_UNLCK, 0, h->info_seq_start, h->info_seq_length) != 0) {
      log_mesg(kFile, __LINE__, "LOCK_INFO_SEQ_HDR", 0, "%s failed for %s%03d.%03d in Info file. errno %d\n", what,
               table->table, table->company, table->info.current, errno);
      return 1;
    }
  }
  // The flag changes after the lock call has succeeded, so a failed release stays marked as held.
  if (lock)
    h->flags |= flag;
  else
    h->flags &= ~flag;
  return 0;
}

// A failed release does not stop the others, so as many locks as possible are given back.
int unlock_tbl_files(AuditDD* table) {
  if (table == nullptr || table->handler == nullptr) return 0;
  int result = 0;
  if (lock_info_hdr(table, AUD_UNLOCK) != 0) result = -1;
  if (lock_seq_hdr(AUD_IN_INFO_FILE, AUD_UNLOCK, table) != 0) result = -1;
  if (lock_seq_hdr(AUD_IN_SEQ_FILE, AUD_UNLOCK, table) != 0) result = -1;
  return result;
}

// Unlike close_lru_handler, this leaves the handler on the ring and attached to its table, ready
// for the next aud_open_file.
void audit_close_tbl_files(AuditDD* table) {
  AuditHandler* h = table->handler;
  if (h == nullptr) return;
  close_fd(&h->seq_fd);
  close_fd(&h->info_fd);
  h->flags = 0;
}

int audit_used_handlers() {
  const Lists& l = lists();
  if (l.used == nullptr) return 0;
  // The head is counted up front, because the walk round the ring stops on reaching it again.
  int n = 1;
  for (const AuditHandler* h = l.used->next; h != l.used; h = h->next) ++n;
  return n;
}

void audit_handlers_forget() {
  Lists& l = lists();
  while (l.used != nullptr) {
    AuditHandler* h = l.used;
    close_fd(&h->info_fd);
    close_fd(&h->seq_fd);
    if (h->table != nullptr) h->table->handler = nullptr;
    // Unlinking moves l.used to the next handler before this one is deleted, which is what ends
    // the loop.
    unlink_used(h);
    delete h;
  }
  while (l.free != nullptr) {
    AuditHandler* h = l.free;
    l.free = h->next;
    delete h;
  }
}
