// The development table reader: the table xqadv999 opened on first use in
// the session "kshell(main)" and kept open on its row buffer; a read by key
// or the next row through the database's row actions, the row's text after
// the key handed to the caller.
#include "logic/mir/mir/builtins/bi_tadv999.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "db/lib/dbc/kdb_cursor.h"
#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_row.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"
#include "logic/mir/mir/vm/vm_error.h"

namespace {

constexpr const char* kTable = "xqadv999";
constexpr const char* kSession = "kshell(main)";
constexpr int kKeyLength = 30;
// Behind the row: the delayed-lock id and the company number that the
// client keeps in the caller's row buffer, then a NUL.
constexpr int kRowTail = 6 + 1;
constexpr int kNoRowAction = 505;  // nothing can carry out the row action
constexpr int kNoRow = 111;

int client_row_length(const char* table) {
  const dd_table* t = ddtable(table);
  return t != nullptr ? t->real_len : -1;
}

void* client_open(const char* table, unsigned char* row, int trans_id) {
  kdb_cursor* cursor = nullptr;
  // Development tables live in company 000.
  return kdb_open_row(&cursor, table, 0, row, trans_id) == 0 ? cursor : nullptr;
}

void client_close(void* handle) { kdb_close(static_cast<kdb_cursor*>(handle)); }

Adv999Db db{client_row_length, kdb_start_session, client_open, nullptr, client_close};

// The reader's state, one per virtual machine.
struct Reader {
  int trans_id = 0;  // the session, started once
  void* handle = nullptr;
  int row_length = 0;
  std::vector<unsigned char> row;
  int text_length = 0;
} reader;

void close_table() {
  if (reader.handle != nullptr && db.close != nullptr) db.close(reader.handle);
  reader.handle = nullptr;
  reader.row.clear();
  reader.row.shrink_to_fit();
  reader.text_length = 0;
}

int report(int error) {
  vm_display(3, "kdb_errno %d on xqadv999\n\r", error);
  return error;
}

// The table's row length; -1 after the message when it has no dictionary
// entry.
int dictionary_row_length() {
  const int length = db.row_length != nullptr ? db.row_length(kTable) : -1;
  if (length < 0) vm_display(3, "Can't open dd_table of xqadv999\n\r");
  return length;
}

// Opens the table on first use: 0 or the error (reported).
int open_table() {
  if (reader.handle != nullptr) return 0;
  const int length = dictionary_row_length();
  if (length < 0) return 513;
  kdb_errno = 0;
  if (reader.trans_id == 0 && db.start_session != nullptr) reader.trans_id = db.start_session(kSession);
  if (reader.trans_id == 0) return report(kdb_errno != 0 ? kdb_errno : 508);
  reader.row.assign(static_cast<size_t>(std::max(length, kKeyLength) + kRowTail), 0);
  reader.row_length = length;
  reader.handle = db.open != nullptr ? db.open(kTable, reader.row.data(), reader.trans_id) : nullptr;
  if (reader.handle == nullptr) {
    const int error = kdb_errno != 0 ? kdb_errno : 505;
    close_table();
    return report(error);
  }
  return 0;
}

}  // namespace

Adv999Db tadv999_set_db(const Adv999Db& next) {
  close_table();
  Adv999Db previous = db;
  db = next;
  reader.trans_id = 0;
  return previous;
}

void tadv999_set_row_action(int (*exec_row)(void* handle, int code)) { db.exec_row = exec_row; }

int tadv999_text_length() { return reader.text_length; }

int tadv999_io(char** data, int mode, const char* format, ...) {
  if (data != nullptr) *data = nullptr;
  if (mode == TADV999_CLOSE) {
    close_table();
    return 0;
  }
  if (mode != TADV999_READ_KEY && mode != TADV999_READ_NEXT) return 0;
  char key[kKeyLength + 1] = "";
  if (mode == TADV999_READ_KEY && format != nullptr) {
    char formatted[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(formatted, sizeof formatted, format, args);
    va_end(args);
    std::snprintf(key, sizeof key, "%-30.30s", formatted);
  }
  if (db.exec_row == nullptr) {
    // No session is started for actions that cannot be carried out.
    if (reader.handle == nullptr && dictionary_row_length() < 0) return 513;
    log_mesg(__FILE__, __LINE__, "tadv999_io", 0,
             "xqadv999: no database row actions (kdb_exec_row) installed; the row of key '%s' is not read",
             mode == TADV999_READ_KEY ? key : "(next)");
    return report(kNoRowAction);
  }
  if (int rc = open_table(); rc != 0) return rc;
  if (mode == TADV999_READ_KEY) std::memcpy(reader.row.data(), key, kKeyLength);
  reader.text_length = 0;
  kdb_errno = 0;
  if (db.exec_row(reader.handle, mode == TADV999_READ_KEY ? DB_EQ : DB_NEXT) != 0) {
    const int error = kdb_errno != 0 ? kdb_errno : kNoRow;
    return error == kNoRow ? error : report(error);
  }
  reader.text_length = std::max(reader.row_length - kKeyLength, 0);
  if (data != nullptr) *data = reinterpret_cast<char*>(reader.row.data()) + kKeyLength;
  return 0;
}

int tadv999_record(const char* key, std::string* text) {
  char* data = nullptr;
  if (tadv999_io(&data, TADV999_READ_KEY, "%s", key) != 0 || data == nullptr) return -1;
  const int n = tadv999_text_length();
  text->assign(data, strnlen(data, static_cast<size_t>(n)));
  return 0;
}
