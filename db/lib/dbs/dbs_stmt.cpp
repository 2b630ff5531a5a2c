// Statements on the layer's query-layer cursors, and the wrappers of the
// cursor slots 16-20.
#include "db/lib/dbs/dbs_stmt.h"

#include <algorithm>
#include <cstring>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_profile.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace {

const char kFile[] = "dbs_stmt";

// The session an open record belongs to.
DbsSession* record_session(int32_t kind, void* record) {
  // Only an insert record carries no session of its own, so it is reached through the table. An
  // unknown kind gives null, which dbms_open_cursor turns into an illegal-argument exception.
  switch (kind) {
    case DBS_STMT_SELECT: return static_cast<DbsSession*>(static_cast<DbsSelectRecord*>(record)->words[0]);
    case DBS_STMT_INSERT: return static_cast<DbsInsertRecord*>(record)->table->session;
    case DBS_STMT_UPDATE: return static_cast<DbsUpdateRecord*>(record)->session;
    case DBS_STMT_DELETE: return static_cast<DbsDeleteRecord*>(record)->session;
    default: return nullptr;
  }
}

// Reports a call made in the wrong state. The exception goes out without DBS_EXC_FLUSH, so that
// the text can be added before dbs_flush_message is called. The result of that flush is what the
// public functions return to their caller.
int report_state(int line, const DbsStmt* stmt, const char* text) {
  dbs_exception(kFile, line, DBS_EXC_ILLEGAL, 1, DBS_ARG_OCT, static_cast<unsigned>(stmt->state));
  dbs_mesg("%s", text);
  return dbs_flush_message(kFile, line);
}

dbs_bind_list* new_list(int32_t count, size_t entry_size) {
  auto* list = static_cast<dbs_bind_list*>(al_calloc(1, sizeof(dbs_bind_list)));
  if (!list) return nullptr;
  // A count of zero still allocates one zeroed entry, so a null pointer here can only mean that
  // memory ran out. The list keeps the real count, and loops over it then do nothing.
  list->entries = al_calloc(count > 0 ? static_cast<size_t>(count) : 1, entry_size);
  if (!list->entries) {
    al_free(list);
    return nullptr;
  }
  list->count = count;
  return list;
}

}  // namespace

// Copies the arrays of column pointers, not the columns, so the caller may drop its arrays but the
// columns must outlive the statement. Output columns are not taken here; they start out null with
// the rest of the zeroed block.
DbsStmt* dbs_stmt_new(int32_t kind, int32_t flags, dbs_column* const* keys, int32_t nkeys, dbs_column* const* values,
                      int32_t nvalues) {
  auto* stmt = static_cast<DbsStmt*>(al_calloc(1, sizeof(DbsStmt)));
  if (!stmt) return nullptr;
  stmt->kind = kind;
  stmt->stmt_flags = flags;
  auto copy = [](dbs_column* const* list, int32_t n) {
    auto* out = static_cast<dbs_column**>(al_calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(dbs_column*)));
    if (out && n > 0) std::memcpy(out, list, sizeof(dbs_column*) * static_cast<size_t>(n));
    return out;
  };
  stmt->key_columns = keys ? copy(keys, nkeys) : nullptr;
  stmt->value_columns = values ? copy(values, nvalues) : nullptr;
  // A count is kept only when its array was given, so a count passed with a null array becomes
  // zero.
  stmt->nkeys = keys ? nkeys : 0;
  stmt->nvalues = values ? nvalues : 0;
  // A null copy is a failure only where the caller passed an array. Freeing the half-built
  // statement works because al_calloc left its unset pointers null.
  if ((keys && !stmt->key_columns) || (values && !stmt->value_columns)) {
    dbs_stmt_free(stmt);
    return nullptr;
  }
  return stmt;
}

// Releases memory only and makes no cursor call, so an opened statement has to go through
// dbs_stmt_close first. The three column arrays, output_columns included, belong to the statement
// and must come from the al_ allocator.
void dbs_stmt_free(DbsStmt* stmt) {
  if (!stmt) return;
  dbs_stmt_free_binds(stmt->key_binds);
  dbs_stmt_free_binds(stmt->value_binds);
  dbs_stmt_free_binds(stmt->output_binds);
  al_free(stmt->key_columns);
  al_free(stmt->value_columns);
  al_free(stmt->output_columns);
  al_free(stmt);
}

void dbs_stmt_free_binds(dbs_bind_list* list) {
  if (!list) return;
  al_free(list->entries);
  al_free(list);
}

// Builds the bind list for keys or for values. With DBS_SF_VALUES or DBS_SF_KEYS it binds the
// given columns in their order, otherwise every column of the table. The entries hold no data
// address yet; dbs_stmt_point_inputs sets it at each execute. The caller owns the list, and
// *result stays null on failure.
int dbs_stmt_bind_inputs(DbsTable* table, dbs_column** list, int32_t count, int32_t mode, dbs_bind_list** result) {
  *result = nullptr;
  const bool listed = (mode & (DBS_SF_VALUES | DBS_SF_KEYS)) != 0;
  if (!listed && !(mode & (DBS_SF_ALL_VALUES | DBS_SF_ALL_KEYS)))
    return dbs_exception(kFile, 362, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_OCT, static_cast<unsigned>(mode));
  const dbs_dd* dd = table->dd;
  const int32_t n = listed ? count : dd->ntotal;
  dbs_bind_list* binds = new_list(n, sizeof(dbs_in_bind));
  if (!binds) {
    dbs_errno = DBS_E_NOMEM;
    return -1;
  }
  auto* entries = static_cast<dbs_in_bind*>(binds->entries);
  for (int32_t i = 0; i < n; ++i) {
    entries[i].range = 0;
    entries[i].bind_flags = (mode & DBS_SF_INCREMENT) ? DBS_BIND_COLUMN | DBS_BIND_INCREMENT : DBS_BIND_COLUMN;
    entries[i].column = listed ? list[i] : dd->columns + i;
  }
  *result = binds;
  return 0;
}

// DBS_SF_OUTPUTS wins over DBS_SF_FIRST_OUTPUT, and with neither flag every table column is bound.
// Unlike the input side, no mode is refused here. The target addresses are filled in later, at
// fetch.
int dbs_stmt_bind_outputs(DbsTable* table, dbs_column** list, int32_t count, int32_t mode, dbs_bind_list** result) {
  *result = nullptr;
  const dbs_dd* dd = table->dd;
  const int32_t n = (mode & DBS_SF_OUTPUTS) ? count : (mode & DBS_SF_FIRST_OUTPUT) ? 1 : dd->ntotal;
  dbs_bind_list* binds = new_list(n, sizeof(dbs_out_bind));
  if (!binds) {
    dbs_errno = DBS_E_NOMEM;
    return -1;
  }
  auto* entries = static_cast<dbs_out_bind*>(binds->entries);
  for (int32_t i = 0; i < n; ++i) {
    entries[i].column = (mode & DBS_SF_OUTPUTS) ? list[i] : dd->columns + i;
    entries[i].kind = 9;
  }
  *result = binds;
  return 0;
}

// Each entry points behind the one before it, by its column's size; nothing
// changes when the list already points at this buffer.
void dbs_stmt_point_inputs(dbs_bind_list* list, void* buffer) {
  // The values lie packed in list order, without padding. With column sizes 4, 8 and 2 the entries
  // point at offsets 0, 4 and 12. Comparing the first entry is enough to detect an unchanged
  // buffer, since the others follow from it.
  auto* entries = static_cast<dbs_in_bind*>(list->entries);
  if (list->count == 0 || entries[0].value == buffer) return;
  auto* at = static_cast<unsigned char*>(buffer);
  // Without a buffer every entry points nowhere (no arithmetic on null).
  for (int32_t i = 0; i < list->count; ++i) {
    entries[i].value = at;
    if (at != nullptr) at += entries[i].column->size;
  }
}

void dbs_stmt_point_outputs(dbs_bind_list* list, void* buffer) {
  auto* entries = static_cast<dbs_out_bind*>(list->entries);
  // Same packed layout as for the inputs, so the row buffer must hold the sum of the bound
  // columns' sizes. Fetching repeatedly into one buffer skips the loop after the first time.
  if (list->count == 0 || entries[0].target == buffer) return;
  auto* at = static_cast<unsigned char*>(buffer);
  for (int32_t i = 0; i < list->count; ++i) {
    entries[i].target = at;
    if (at != nullptr) at += entries[i].column->size;
  }
}

int32_t dbs_insert_block_rows(int32_t ncolumns) {
  constexpr int32_t kRows = 200, kValues = 30000;  // PostgreSQL takes 65,535 parameters a statement
  // Rows times columns stays within 30,000 values, with at most 200 rows. 10 columns would allow
  // 3,000 rows and get 200; 300 columns get 100. The outer maximum keeps one row for a table wider
  // than 30,000 columns, and the inner one avoids dividing by zero.
  return std::max<int32_t>(1, std::min<int32_t>(kRows, kValues / std::max<int32_t>(1, ncolumns)));
}

// Checks the statement, builds its bind lists and opens the cursor with a record for its kind. The
// statement is changed only after the cursor has opened, so a failed open leaves it as it was.
int dbs_stmt_open(DbsTable* table, DbsStmt* stmt) {
  const DbsSlots& slot = dbs_server->slot;
  if (!slot.open_cursor || !slot.exec_cursor || !slot.fetch_cursor || !slot.close_cursor)
    return dbs_exception(kFile, 65, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 4, DBS_ARG_PTR,
                         reinterpret_cast<void*>(slot.open_cursor), DBS_ARG_PTR,
                         reinterpret_cast<void*>(slot.exec_cursor), DBS_ARG_PTR,
                         reinterpret_cast<void*>(slot.fetch_cursor), DBS_ARG_PTR,
                         reinterpret_cast<void*>(slot.close_cursor));
  if (stmt->state & DBS_ST_OPENED) return report_state(72, stmt, "\nStatement already opened.");
  const int32_t f = stmt->stmt_flags;
  const bool writes_values = stmt->kind == DBS_STMT_INSERT || stmt->kind == DBS_STMT_UPDATE;
  // A flag that asks for a listed set needs both the array and a positive count, and an insert or
  // update must name some source of values.
  if (((f & DBS_SF_KEYS) && (!stmt->key_columns || stmt->nkeys <= 0)) ||
      ((f & DBS_SF_VALUES) && (!stmt->value_columns || stmt->nvalues <= 0)) ||
      ((f & DBS_SF_OUTPUTS) && (!stmt->output_columns || stmt->noutputs <= 0)) ||
      (writes_values && !(f & (DBS_SF_VALUES | DBS_SF_ALL_VALUES | DBS_SF_INCREMENT))))
    return dbs_exception(kFile, 94, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 8, DBS_ARG_DEC, stmt->kind, DBS_ARG_OCT,
                         static_cast<unsigned>(f), DBS_ARG_DEC, stmt->nkeys, DBS_ARG_PTR,
                         static_cast<void*>(stmt->key_columns), DBS_ARG_DEC, stmt->nvalues, DBS_ARG_PTR,
                         static_cast<void*>(stmt->value_columns), DBS_ARG_DEC, stmt->noutputs, DBS_ARG_PTR,
                         static_cast<void*>(stmt->output_columns));
  if (stmt->kind < DBS_STMT_SELECT || stmt->kind > DBS_STMT_DELETE)
    return dbs_exception(kFile, 208, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_DEC, stmt->kind);

  // The lists stay in locals until the cursor is open. Each failure after this point leaves
  // through release, which frees whatever was built, null lists included, and supplies the -1.
  dbs_bind_list *outputs = nullptr, *values = nullptr, *keys = nullptr;
  auto release = [&] {
    dbs_stmt_free_binds(outputs);
    dbs_stmt_free_binds(values);
    dbs_stmt_free_binds(keys);
    return -1;
  };
  if (stmt->kind == DBS_STMT_SELECT) {
    if (dbs_stmt_bind_outputs(table, stmt->output_columns, stmt->noutputs,
                              f & (DBS_SF_OUTPUTS | DBS_SF_ALL_OUTPUTS | DBS_SF_FIRST_OUTPUT | DBS_SF_ONE_ROW),
                              &outputs) != 0)
      return release();
    // One row at a time is marked by 1; a select without DBS_SF_ONE_ROW leaves the array size at
    // 0.
    outputs->array_size = (f & DBS_SF_ONE_ROW) ? 1 : 0;
  } else if (f & (DBS_SF_VALUES | DBS_SF_ALL_VALUES | DBS_SF_INCREMENT)) {
    if (dbs_stmt_bind_inputs(table, stmt->value_columns, stmt->nvalues,
                             f & (DBS_SF_VALUES | DBS_SF_ALL_VALUES | DBS_SF_INCREMENT), &values) != 0)
      return release();
    // An update carries one set of values. A block insert gets its row count from the number of
    // bound columns, at most 200 and so well within int16_t; a plain insert gets 0.
    values->array_size = stmt->kind != DBS_STMT_INSERT ? 1
                         : (f & DBS_SF_BLOCK)       ? static_cast<int16_t>(dbs_insert_block_rows(values->count))
                                                    : 0;
  }
  if (f & (DBS_SF_KEYS | DBS_SF_ALL_KEYS)) {
    if (dbs_stmt_bind_inputs(table, stmt->key_columns, stmt->nkeys, f & (DBS_SF_KEYS | DBS_SF_ALL_KEYS), &keys) != 0)
      return release();
    keys->array_size = 1;
  }

  void* handle = nullptr;
  int result;
  switch (stmt->kind) {
    case DBS_STMT_SELECT: {
      // The record lives only for the duration of the open call, while the bind lists it points at
      // are kept by the statement until close.
      DbsSelectRecord r{};
      // This word has to hold the session, because record_session reads it from here.
      r.words[0] = table->session;
      r.words[1] = outputs;
      r.words[2] = table->dd;
      r.words[3] = table->session;
      r.words[4] = keys;
      // Either lock flag gives the same value 2. The words are pointers, so plain integers such as
      // this and the pool are widened to pointer size first.
      r.words[14] = reinterpret_cast<void*>(static_cast<intptr_t>((f & (DBS_SF_LOCK | DBS_SF_LOCK2)) ? 2 : 0));
      r.words[20] = reinterpret_cast<void*>(static_cast<intptr_t>(stmt->pool));
      result = dbms_open_cursor(stmt->kind, &handle, &r);
      break;
    }
    case DBS_STMT_INSERT: {
      DbsInsertRecord r{table, values, nullptr, stmt->pool};
      result = dbms_open_cursor(stmt->kind, &handle, &r);
      break;
    }
    case DBS_STMT_UPDATE: {
      DbsUpdateRecord r{table->dd, table->session, table, values, keys, 0, nullptr, stmt->pool};
      result = dbms_open_cursor(stmt->kind, &handle, &r);
      break;
    }
    // The range check on the kind above keeps foreign values out of this branch, which builds the
    // delete record.
    default: {
      DbsDeleteRecord r{table->dd, table->session, table, keys, 0, nullptr, stmt->pool};
      result = dbms_open_cursor(stmt->kind, &handle, &r);
      break;
    }
  }
  if (result != 0) return release();
  // From here the statement owns the lists. The open cursor was given these same lists, so they
  // must stay in place until it is closed.
  stmt->output_binds = outputs;
  stmt->value_binds = values;
  stmt->key_binds = keys;
  stmt->cursor = handle;
  stmt->session = table->session;
  stmt->state |= DBS_ST_OPENED;
  return 0;
}

int dbs_stmt_exec(DbsStmt* stmt, void* keys, void* values, int32_t mode) {
  if (!(stmt->state & DBS_ST_OPENED)) return report_state(229, stmt, "\nStatement not opened before execute.");
  // The execute call passes no data addresses, so the bind lists must point at the caller's
  // buffers before it. Those buffers have to be packed in the order of the bound columns.
  if (stmt->key_binds) dbs_stmt_point_inputs(stmt->key_binds, keys);
  if (stmt->value_binds) dbs_stmt_point_inputs(stmt->value_binds, values);
  int32_t rows = 0;
  if (dbms_exec_cursor(stmt->cursor, stmt->kind, stmt->session, mode, &rows) != 0) return -1;
  // A new execution starts a new result, so the marks of an earlier fetch or break are dropped. If
  // the call failed, the state is left untouched.
  stmt->state = (stmt->state & ~(DBS_ST_FETCHED | DBS_ST_BROKEN)) | DBS_ST_EXECUTED;
  // An update or delete that hit no row is reported as DBS_E_NOT_FOUND, although the statement did
  // run and is already marked executed. A select or insert with zero rows counts as success here.
  if ((stmt->kind == DBS_STMT_UPDATE || stmt->kind == DBS_STMT_DELETE) && rows == 0) {
    dbs_errno = DBS_E_NOT_FOUND;
    return -1;
  }
  return 0;
}

int dbs_stmt_fetch(DbsStmt* stmt, void* row) {
  if (!(stmt->state & DBS_ST_EXECUTED)) return report_state(265, stmt, "\nStatement not executed before fetch.");
  // The targets must be set before the fetch, as the cursor call gets no row address. Each fetch
  // may use a different buffer.
  if (stmt->output_binds) dbs_stmt_point_outputs(stmt->output_binds, row);
  if (dbms_fetch_cursor(stmt->cursor) != 0) return -1;
  stmt->state |= DBS_ST_FETCHED;
  return 0;
}

int dbs_stmt_break(DbsStmt* stmt) {
  if (!(stmt->state & DBS_ST_OPENED)) return report_state(284, stmt, "\nStatement not opened before break.");
  // Breaking twice is harmless: the second call returns 0 without reaching the cursor. The next
  // successful execute clears the mark, so that a later result can be broken again.
  if (stmt->state & DBS_ST_BROKEN) return 0;
  if (dbms_break_cursor(stmt->cursor) != 0) return -1;
  stmt->state |= DBS_ST_BROKEN;
  return 0;
}

int dbs_stmt_close(DbsStmt* stmt) {
  if (!(stmt->state & DBS_ST_OPENED)) return report_state(304, stmt, "\nStatement not opened before close.");
  // The cursor is closed before the lists it was opened with are freed. If closing fails, the
  // lists and the opened state stay, and the statement can be closed again.
  if (dbms_close_cursor(stmt->cursor) != 0) return -1;
  dbs_stmt_free_binds(stmt->key_binds);
  dbs_stmt_free_binds(stmt->value_binds);
  dbs_stmt_free_binds(stmt->output_binds);
  // Nulling the pointers keeps dbs_stmt_free from freeing the lists a second time. The column
  // arrays remain, so the statement can be opened again.
  stmt->key_binds = stmt->value_binds = stmt->output_binds = nullptr;
  stmt->state &= ~(DBS_ST_OPENED | DBS_ST_EXECUTED | DBS_ST_FETCHED);
  return 0;
}

// ---- slots 16-20 ------------------------------------------------------------

namespace {
int empty_slot() {
  // The callers have just reset dbs_errno, so an unset slot shows up as DBS_E_INTERNAL.
  if (dbs_errno == 0) dbs_errno = DBS_E_INTERNAL;
  return -1;
}
// Each cursor call runs on a timer of the stack, so that the layer's
// statistics events inside it measure the call.
template <typename Call>
int slot_result(Call call) {
  int timer = 0;
  dbs_call_timer_on(&timer);
  const int result = call();
  dbs_call_timer_off(timer);
  // A slot that fails without giving a reason still leaves an error number. A result of -3 with
  // dbs_errno 0 becomes -1 with DBS_E_INTERNAL, while a positive result becomes 0.
  if (result < 0 && dbs_errno == 0) dbs_errno = DBS_E_INTERNAL;
  return result < 0 ? -1 : 0;
}
}  // namespace

int dbms_open_cursor(int32_t kind, void** cursor, void* record) {
  // Cleared first, so that an error number found after the call stems from this call and not from
  // an earlier one.
  dbs_errno = 0;
  if (!dbs_server->slot.open_cursor) return empty_slot();
  DbsSession* session = record_session(kind, record);
  if (!session)
    return dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_DEC, kind);
  // Writes on a read-only session are turned away before a transaction is started or the slot is
  // called; selects pass.
  if (kind != DBS_STMT_SELECT && (session->state & DBS_SES_READONLY)) {
    dbs_errno = DBS_E_READONLY;
    return -1;
  }
  // Every kind, selects included, needs a transaction before its cursor is opened.
  if (dbs_start_transaction(session, 0) != 0) return -1;
  return slot_result([&] { return dbs_server->slot.open_cursor(kind, cursor, record); });
}

int dbms_exec_cursor(void* cursor, int32_t kind, DbsSession* session, int32_t mode, int32_t* rows) {
  dbs_errno = 0;
  if (!dbs_server->slot.exec_cursor) return empty_slot();
  // A null session skips the transaction step. The second argument is true for updates and deletes
  // but not for inserts.
  if (session && dbs_start_transaction(session, kind == DBS_STMT_UPDATE || kind == DBS_STMT_DELETE) != 0) return -1;
  return slot_result([&] { return dbs_server->slot.exec_cursor(cursor, mode, rows); });
}

int dbms_fetch_cursor(void* cursor) {
  dbs_errno = 0;
  if (!dbs_server->slot.fetch_cursor) return empty_slot();
  return slot_result([&] { return dbs_server->slot.fetch_cursor(cursor); });
}

int dbms_break_cursor(void* cursor) {
  dbs_errno = 0;
  // dbs_stmt_open does not require this slot, so a statement can be open while breaking it ends
  // here with an error.
  if (!dbs_server->slot.break_cursor) return empty_slot();
  return slot_result([&] { return dbs_server->slot.break_cursor(cursor); });
}

int dbms_close_cursor(void* cursor) {
  dbs_errno = 0;
  if (!dbs_server->slot.close_cursor) return empty_slot();
  return slot_result([&] { return dbs_server->slot.close_cursor(cursor); });
}
