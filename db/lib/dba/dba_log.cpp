// The DBA log of the maintenance tools: one file shared by every tool run of
// an installation, opened only when DBALOG is set. Writers of several
// processes are kept apart by a whole-file lock on the log itself, taken at
// the outermost of nested writes and released after the file is flushed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "db/lib/dba/dba_comm.h"
#include "general/lib/al_1/env/al_log.h"

namespace {

FILE* g_log = nullptr;
int g_nesting = 0;

}  // namespace

void dba_log_open() {
  if (g_log || !std::getenv("DBALOG")) return;
  const char* name = std::getenv("DBALOG_NAME");
  if (!name || !*name) name = "dba.log";
  // Lines written to the users and groups files pass through here: the log
  // is the owner's alone.
  int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    log_mesg(__FILE__, __LINE__, "dbs", LOG_ERRNO, "Cannot open the DBA log %s", name);
    return;
  }
  g_log = fdopen(fd, "a");
  if (!g_log) {
    close(fd);
    return;
  }
  setvbuf(g_log, nullptr, _IONBF, 0);
}

void dba_log_close() {
  if (!g_log) return;
  fclose(g_log);
  g_log = nullptr;
  g_nesting = 0;
}

void dba_log_lock() {
  if (!g_log) return;
  if (g_nesting++ == 0 && lock_handling(1, fileno(g_log), 0) != 0)
    log_mesg(__FILE__, __LINE__, "dbs", 0, "Lock error for the DBA log: %d", errno);
}

void dba_log_unlock() {
  if (!g_log || g_nesting == 0) return;
  fflush(g_log);
  if (--g_nesting == 0 && lock_handling(0, fileno(g_log), 0) != 0)
    log_mesg(__FILE__, __LINE__, "dbs", 0, "Unlock error for the DBA log: %d", errno);
}

void dba_log(const char* format, ...) {
  if (!g_log) return;
  dba_log_lock();
  va_list ap;
  va_start(ap, format);
  vfprintf(g_log, format, ap);
  va_end(ap);
  dba_log_unlock();
}
