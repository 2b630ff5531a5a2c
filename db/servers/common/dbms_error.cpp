// The pending error message of the DBMS layers and their dump files.
#include "db/servers/common/dbms_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "db/lib/qdb/qdb_hooks.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/num/al_date.h"

namespace {

bool g_pending = false;  // an error message is open

// The folder of `path` may hold the dump: a real folder of ours (or root's)
// that no one else may write into.
int check_folder(const std::string& path) {
  // A path without a slash means the current folder, "/x" means the root, and "/a/log/f" gives
  // "/a/log".
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
  struct stat st;
  // lstat does not follow a link, so a link in place of the folder fails the next test with
  // ENOTDIR.
  if (lstat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (st.st_uid != geteuid() && st.st_uid != 0) return EPERM;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return EPERM;
  return 0;
}

}  // namespace

void dbms_begin_error(const char* file, int line, const char* keyword) {
  // The first keyword wins: while a message is pending, a further call changes nothing and the
  // caller's text joins the open message.
  if (g_pending) return;
  drvhook::new_message(file, line, keyword);
  g_pending = true;
}

void dbms_end_error(const char* file, int line) {
  if (!g_pending) return;
  drvhook::flush_message(file, line);
  g_pending = false;
}

bool dbms_error_pending() { return g_pending; }

// Settles the name once, then opens the file once. decided_ keeps the name and failed_ stops
// further attempts until close() resets both. With neither a variable nor a root there is no name,
// and the result is null without a report.
FILE* DbmsDump::file() {
  if (file_) return file_;
  if (failed_) return nullptr;
  if (!decided_) {
    decided_ = true;
    path_.clear();
    const char* env = getvar(spec_.env_var);
    if (env && *env) {
      path_ = env;
    } else {
      const char* root = get_kse();
      if (root && *root) path_ = std::string(root) + "/log/" + spec_.file_name;
    }
  }
  if (path_.empty()) return nullptr;
  int err = check_folder(path_);
  int fd = -1;
  if (err == 0) {
    fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) err = errno;
  }
  struct stat st;
  // Checks the descriptor and not the path, so the file examined is the very one that will be
  // written. O_NOFOLLOW refuses a link but not a special file or one owned by another user.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
    err = EPERM;
    ::close(fd);
    fd = -1;
  }
  if (fd >= 0) {
    // an older file keeps no wider mode than the new one gets
    if ((st.st_mode & 077) != 0) fchmod(fd, st.st_mode & 0600);
    // From here the stream owns the descriptor and fclose closes it; only when fdopen fails must
    // it be closed by hand.
    file_ = fdopen(fd, "a");
    if (!file_) {
      err = errno;
      ::close(fd);
    }
  }
  if (!file_) {
    dbms_begin_error(__FILE__, __LINE__, "Open File Error");
    if (spec_.one_failure_message) {
      dbms_begin_error(__FILE__, __LINE__, spec_.error_keyword);
      drvhook::mesg("\nError %d during open file '%s'.", err, path_.c_str());
      drvhook::mesg("\nCould not dump Messages/Sql Statement.");
      dbms_end_error(__FILE__, __LINE__);
    } else {
      // Two messages: the error number goes out first, then the second line under the layer's own
      // keyword. If the caller already had a message pending, the first line joins that one and is
      // flushed with it.
      drvhook::mesg("\nError %d during open file '%s'.", err, path_.c_str());
      dbms_end_error(__FILE__, __LINE__);
      dbms_begin_error(__FILE__, __LINE__, spec_.error_keyword);
      drvhook::mesg("\nCould not dump Messages/Sql Statement.");
      dbms_end_error(__FILE__, __LINE__);
    }
    // path() now reports no file, and since decided_ stays true the name is not worked out again.
    path_.clear();
    failed_ = true;
    return nullptr;
  }
  return file_;
}

void DbmsDump::head(FILE* f, const char* title) {
  const char* user = drvhook::user_name();
  struct tm* t = al_getdate();  // month counted from 1
  fprintf(f, "%s", title);
  fprintf(f, "\nUser\t: %s (pid %d)", user ? user : "", static_cast<int>(getpid()));
  // The year counts from 1900, so 124 prints as 2024, while the month is printed as it is. Without
  // a date all fields are 0.
  fprintf(f, "\nDate\t: %04d-%02d-%02d[%02d:%02d:%02d]", t ? t->tm_year + 1900 : 0, t ? t->tm_mon : 0,
          t ? t->tm_mday : 0, t ? t->tm_hour : 0, t ? t->tm_min : 0, t ? t->tm_sec : 0);
}

void DbmsDump::fatal_sql(const char* statement) {
  FILE* f = file();
  if (!f) return;
  head(f, "\n------ Log Fatal SQL Statement -----");
  fprintf(f, "\nSQL\t:\n%s", statement ? statement : "");
  fprintf(f, "\n------ End of Log Message -----");
  // The file stays open between records, so each one is flushed to be readable at once and to
  // survive a later crash.
  fflush(f);
  if (spec_.see_line_opens) dbms_begin_error(__FILE__, __LINE__, spec_.error_keyword);
  // The message is left pending here; the caller ends it with dbms_end_error.
  drvhook::mesg("\nSee fatal SQL statement in '%s'.", path_.c_str());
}

void DbmsDump::exception_rows(const char* statement, const std::vector<std::string>& rows) {
  FILE* f = file();
  if (!f) return;
  head(f, "\n------ Log Exception Rows -----");
  fprintf(f, "\nSQL\t:\n%s", statement ? statement : "");
  fprintf(f, "\nROWS\t:");
  for (size_t i = 0; i < rows.size(); ++i) fprintf(f, "\n<%d>. \"%s\"", static_cast<int>(i + 1), rows[i].c_str());
  fprintf(f, "\n------ End of Rows -----");
  fflush(f);
  drvhook::mesg("\nSee fatal SQL statement in '%s'.", path_.c_str());
}

void DbmsDump::warning(int length, const char* text) {
  FILE* f = file();
  if (!f) return;
  head(f, "\n------ Warning Message -----");
  // The text need not end in a zero byte within length. A negative precision would count as none
  // and print without a limit, so it becomes 0.
  fprintf(f, "\n%s\t:\n%.*s", spec_.warning_label, length < 0 ? 0 : length, text ? text : "");
  fprintf(f, "\n------ End of Warning Message -----");
  fflush(f);
}

void DbmsDump::close() {
  if (file_) fclose(file_);
  file_ = nullptr;
  decided_ = false;
  failed_ = false;
}
