// The edit protocol of the information files: a maintenance tool locks the
// file, writes a changed copy beside it ("<file>-", owner-only), and moves
// the copy over the file at commit, or removes it at rollback. Lines of any
// length are copied whole. The committed file keeps its own mode where that
// is no wider than owner read and write, else it becomes 0600: these files
// hold stored passwords.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/qdb/qdb_info.h"
#include "db/lib/qdb/qdb_info_int.h"
#include "general/lib/hal/hal.h"

using qdbinfo::fail;
using qdbinfo::fmt;

namespace {

FILE* g_lock = nullptr;  // the stream that holds the lock of the edited file
std::string g_lock_path;
mode_t g_mode = 0600;    // the edited file's mode, taken at prepare

std::string work_path(const char* path) { return std::string(path) + "-"; }

int remove_work_copy(const char* path) {
  std::string work = work_path(path);
  if (access(work.c_str(), F_OK) == 0 && unlink(work.c_str()) != 0)
    return fail("Unlink", fmt("Error %d removing file '%s'.", errno, work.c_str()));
  return 0;
}

}  // namespace

int qdb_lock_file(const char* path, int mode) {
  if (mode == 0) {
    if (!g_lock) return 0;
    int r = fclose(g_lock);  // closing releases the lock
    g_lock = nullptr;
    if (r != 0) return fail("Close error", fmt("Cannot close file '%s' : error %d.", g_lock_path.c_str(), errno));
    return 0;
  }
  if (g_lock) return 0;
  g_lock = fopen(path, "r+");
  if (!g_lock) return fail("Open error", fmt("Cannot open file '%s' : error %d.", path, errno));
  g_lock_path = path;
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(fileno(g_lock), F_OFD_SETLK, &fl) != 0) {
    int e = errno;
    fclose(g_lock);
    g_lock = nullptr;
    if (e == EAGAIN || e == EACCES)
      return fail("Lock file", fmt("File '%s' is locked by another process.", path) + "\nMaintenance already in progress.");
    std::string text = fmt("Errno %d when locking file '%s'", e, path);
    errno = e;
    perror(text.c_str());
    return fail("Lock file", text);
  }
  return 0;
}

int qdb_prepare_file(const char* path) {
  errno = 0;
  if (access(path, W_OK) != 0) return fail("File access", fmt("File '%s' not accessible for write: error %d", path, errno));
  if (qdb_lock_file(path, 4) != 0) return -1;
  struct stat st;
  g_mode = stat(path, &st) == 0 ? (st.st_mode & 0777) : 0600;
  return remove_work_copy(path);
}

int qdb_manipulate_line(const char* path, int mode, const char* key, const char* line) {
  // the second and later changes of one edit build on the earlier ones: the
  // work copy is read (whole) when this edit has written it already
  std::string work = work_path(path);
  bool again = g_lock && access(work.c_str(), F_OK) == 0;
  const char* source = again ? work.c_str() : path;
  FILE* in = fopen(source, "r");
  if (!in) return fail("Open read", fmt("Error %d opening file '%s' read.", errno, source));
  std::string text;
  {
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, got);
  }
  bool read_error = ferror(in) != 0;
  int rin = fclose(in);
  if (rin != 0 || read_error) return fail("Close", fmt("Error %d closing file '%s'.", errno, source));
  int fd = open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  FILE* out = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!out) {
    int e = errno;
    if (fd >= 0) close(fd);
    return fail("Open write", fmt("Error %d opening file '%s' write.", e, work.c_str()));
  }
  const char* k = key ? key : "";
  size_t key_len = strlen(k);
  int changed = 0;
  bool write_error = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    bool hit = mode != QDB_ADD_LINE && text.compare(pos, key_len, k, key_len) == 0 && end - pos >= key_len;
    if (!hit) {
      if (fwrite(text.data() + pos, 1, end - pos, out) != end - pos) write_error = true;
    } else {
      changed = 1;
      if (mode == QDB_REPLACE_LINE && fputs(line, out) < 0) write_error = true;
    }
    pos = end;
  }
  if (mode == QDB_ADD_LINE) {
    if (fputs(line, out) < 0) write_error = true;
    changed = 1;
  }
  int rout = fclose(out);
  if (rout != 0 || write_error) return fail("Close", fmt("Error %d closing file '%s'.", errno, work.c_str()));
  qdbinfo::drop_user_caches();
  return changed;
}

int qdb_commit_file(const char* path) {
  std::string work = work_path(path);
  mode_t mode = (g_mode & ~static_cast<mode_t>(0600)) == 0 ? g_mode : 0600;
  if (chmod(work.c_str(), mode) != 0) return fail("Chmod", fmt("Error %d chmod file '%s'.", errno, work.c_str()));
  if (HAL_mv(work.c_str(), path) != 0) return fail("HAL_mv", fmt("\nError %d HAL_mv file '%s'.\n", errno, path));
  return qdb_lock_file(path, 0);
}

int qdb_rollback_file(const char* path) {
  int r = remove_work_copy(path);
  int l = qdb_lock_file(path, 0);
  return r != 0 || l != 0 ? -1 : 0;
}
