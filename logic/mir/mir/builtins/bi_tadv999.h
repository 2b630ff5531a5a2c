// The reader of the development table xqadv999 (session and module records
// for the session permission check): a key read or the next row into a row
// buffer kept open in the session "kshell(main)".
#pragma once

#include <string>

// What the reader asks of the database: the dictionary, a session, the
// table opened on the row buffer, a row action, the close. The defaults are
// the database client's (kdb_start_session, kdb_open_row, kdb_close), but
// for the row action: the client fills it in with tadv999_set_row_action
// when it has row actions; until then every read fails with 505 and the
// log record "xqadv999: no database row actions (kdb_exec_row) installed;
// the row of key '<key>' is not read". Failures set kdb_errno.
struct Adv999Db {
  // The table's dictionary row length; -1 when it has no dictionary entry.
  int (*row_length)(const char* table);
  // Starts the named database session: its transaction id, 0 on failure.
  int (*start_session)(const char* name);
  // Opens the table on the row buffer (the row, then the delayed-lock id
  // and the company number) in the session: a handle, null on failure.
  void* (*open)(const char* table, unsigned char* row, int trans_id);
  // One row action (5 the next row, 13 the row equal to the key in the
  // buffer) on the handle: 0, or -1.
  int (*exec_row)(void* handle, int code);
  void (*close)(void* handle);
};

// Installs the database calls (all of them: tests put a fixture behind the
// seam); returns those in force before. The table is closed first.
Adv999Db tadv999_set_db(const Adv999Db& db);
// Installs the row action alone (the database client, once it has one).
void tadv999_set_row_action(int (*exec_row)(void* handle, int code));

enum : int {
  TADV999_READ_KEY = 2,   // the row of the key (format and arguments, cut to 30 characters)
  TADV999_READ_NEXT = 5,  // the next row
  TADV999_CLOSE = 6,      // closes the table; the next call opens it again
};
// One access: *data (when given) is set to null, and after a read to the
// row's text after its 30 key characters (tadv999_text_length() bytes).
// 0, or the database error: 513 without a dictionary entry (message "Can't
// open dd_table of xqadv999\n\r"), 111 without a row (silently), any other
// after the message "kdb_errno %d on xqadv999\n\r". Other modes do nothing.
int tadv999_io(char** data, int mode, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Bytes of text after the key in the row of the last read (0 before one).
int tadv999_text_length();
// A session or module record of the key as text (the session permission
// check's record reader): 0, or -1 when there is none.
int tadv999_record(const char* key, std::string* text);
