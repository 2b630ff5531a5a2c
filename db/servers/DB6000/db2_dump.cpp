// The DB2 driver's dump file: statements that failed fatally and DB2
// warnings, in blocks appended to "log/log.db2.mesg" below the root (or the
// file DB2_DUMP_MESG names). The file holds statements and their values, so
// it is created owner-only (0600) in a log folder that must belong to this
// user (or root) and be writable by nobody else; the process's umask is
// never changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "db/servers/DB6000/db2_cli_int.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/num/al_date.h"

namespace {

FILE* g_file = nullptr;
std::string g_path;
bool g_decided = false;  // the path is determined at the first use
bool g_failed = false;   // an open failed: reported once, no more blocks

// The folder of `path` may hold the dump: a real folder of ours (or root's)
// that no one else may write into.
int check_folder(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (st.st_uid != geteuid() && st.st_uid != 0) return EPERM;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return EPERM;
  return 0;
}

// Opens the dump file at its first use; null when there is none.
FILE* dump_file() {
  if (g_file) return g_file;
  if (g_failed) return nullptr;
  if (!g_decided) {
    g_decided = true;
    g_path.clear();
    const char* env = getvar("DB2_DUMP_MESG");
    if (env && *env) {
      g_path = env;
    } else {
      const char* root = get_kse();
      if (root && *root) g_path = std::string(root) + "/log/log.db2.mesg";
    }
  }
  if (g_path.empty()) return nullptr;
  int err = check_folder(g_path);
  int fd = -1;
  if (err == 0) {
    fd = open(g_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) err = errno;
  }
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
    err = EPERM;
    close(fd);
    fd = -1;
  }
  if (fd >= 0) {
    // an older file keeps no wider mode than the new one gets
    if ((st.st_mode & 077) != 0) fchmod(fd, st.st_mode & 0600);
    g_file = fdopen(fd, "a");
    if (!g_file) {
      err = errno;
      close(fd);
    }
  }
  if (!g_file) {
    dbms_begin_error(__FILE__, __LINE__, "Open File Error");
    db2::mesg("\nError %d during open file '%s'.", err, g_path.c_str());
    dbms_end_error(__FILE__, __LINE__);
    dbms_begin_error(__FILE__, __LINE__, "DB2 Error");
    db2::mesg("\nCould not dump Messages/Sql Statement.");
    dbms_end_error(__FILE__, __LINE__);
    g_path.clear();
    g_failed = true;
    return nullptr;
  }
  return g_file;
}

void write_head(FILE* f, const char* title) {
  const char* user = drvhook::user_name();
  struct tm* t = al_getdate();  // month counted from 1
  fprintf(f, "%s", title);
  fprintf(f, "\nUser\t: %s (pid %d)", user ? user : "", static_cast<int>(getpid()));
  fprintf(f, "\nDate\t: %04d-%02d-%02d[%02d:%02d:%02d]", t ? t->tm_year + 1900 : 0, t ? t->tm_mon : 0,
          t ? t->tm_mday : 0, t ? t->tm_hour : 0, t ? t->tm_min : 0, t ? t->tm_sec : 0);
}

}  // namespace

void dbms_log_fatal_sql(const char* statement) {
  FILE* f = dump_file();
  if (!f) return;
  write_head(f, "\n------ Log Fatal SQL Statement -----");
  fprintf(f, "\nSQL\t:\n%s", statement ? statement : "");
  fprintf(f, "\n------ End of Log Message -----");
  fflush(f);
  db2::mesg("\nSee fatal SQL statement in '%s'.", g_path.c_str());
}

void dbms_log_exception_rows(const char* statement, const std::vector<std::string>& rows) {
  FILE* f = dump_file();
  if (!f) return;
  write_head(f, "\n------ Log Exception Rows -----");
  fprintf(f, "\nSQL\t:\n%s", statement ? statement : "");
  fprintf(f, "\nROWS\t:");
  for (size_t i = 0; i < rows.size(); ++i) fprintf(f, "\n<%d>. \"%s\"", static_cast<int>(i + 1), rows[i].c_str());
  fprintf(f, "\n------ End of Rows -----");
  fflush(f);
  db2::mesg("\nSee fatal SQL statement in '%s'.", g_path.c_str());
}

void dbms_log_warning(int length, const char* text) {
  FILE* f = dump_file();
  if (!f) return;
  write_head(f, "\n------ Warning Message -----");
  fprintf(f, "\nDB2 Warning\t:\n%.*s", length < 0 ? 0 : length, text ? text : "");
  fprintf(f, "\n------ End of Warning Message -----");
  fflush(f);
}

void dbms_close_dump_file() {
  // The file belongs to one attachment of the server: the next one decides
  // its path again at its first use (its root or DB2_DUMP_MESG may have
  // changed) and reports a failed open again. The last path stays readable.
  if (g_file) fclose(g_file);
  g_file = nullptr;
  g_decided = false;
  g_failed = false;
}

const char* dbms_dump_path() { return g_path.c_str(); }
