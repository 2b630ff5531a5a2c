// What the DBMS layers of the drivers (DB2, SQL Server) share for their
// reports: the pending error message opened once with a keyword and flushed
// once, and the dump file where failed statements and DBMS warnings are
// written for the administrator.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Opens a driver message with source file, line and keyword unless one is
// already pending, and marks it pending.
void dbms_begin_error(const char* file, int line, const char* keyword);
// Flushes the pending message, if any, and clears the mark.
void dbms_end_error(const char* file, int line);
// Whether a message is pending.
bool dbms_error_pending();

// A layer's dump file: its name is read once, at the first use, from the
// environment variable `env_var`, or when that is unset or empty
// "<root>/log/<file_name>". The file holds statements and their values, so
// it is created owner-only (0600), never through a link, in a log folder
// that belongs to this user (or root) and that no one else may write into;
// the process's umask is never changed. An open that fails is reported once
// ("Open File Error") and the process dumps nothing more until the file is
// closed; a failing dump never changes the result of what was reported.
class DbmsDump {
 public:
  struct Spec {
    const char* env_var;        // "DB2_DUMP_MESG"
    const char* file_name;      // "log.db2.mesg"
    const char* error_keyword;  // "DB2 Error"
    const char* warning_label;  // "DB2 Warning"
    // the open failure's two lines in one message (else each line flushed
    // in a message of its own)
    bool one_failure_message;
    // the "See fatal SQL statement" line opens a message with error_keyword
    // when none is pending (else it goes to the pending one only)
    bool see_line_opens;
  };
  explicit DbmsDump(const Spec& spec) : spec_(spec) {}

  // The open file, opened at the first use; null when there is none.
  FILE* file();
  // "\n------ Log Fatal SQL Statement -----" ... "\n------ End of Log Message -----",
  // then "\nSee fatal SQL statement in '%s'." in the pending message.
  void fatal_sql(const char* statement);
  // The rows of a failed array insert, each its values as SQL literals.
  void exception_rows(const char* statement, const std::vector<std::string>& rows);
  // "\n------ Warning Message -----" ... with the text.
  void warning(int length, const char* text);
  // Closes the file (at detach): the next use decides its name again and
  // reports a failed open again.
  void close();
  // The file's name; empty when there is none (or it could not be opened).
  const char* path() const { return path_.c_str(); }

 private:
  void head(FILE* f, const char* title);
  Spec spec_;
  FILE* file_ = nullptr;
  std::string path_;
  bool decided_ = false;
  bool failed_ = false;
};
