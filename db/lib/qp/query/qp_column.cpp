// Query columns (the records through which conditions, select lists and
// aggregates name table columns), company-number switching of a query's
// tables, and the current query's error state: the first error number
// wins, every message is appended.
#include <cstdio>
#include <cstring>

#include "db/lib/qp/query/qp_query_int.h"

// Each table entry is even, so bit 0 is free to mark a named column: selector 8 gives 40 unnamed
// and 41 named. A selector outside 0 to 10 has no entry and yields just the mark, 1 or 0.
int32_t qp_column_code(int selector, bool named) {
  static const int32_t codes[] = {8, 74, 138, 210, 218, 274, 282, 338, 40, 16, 402};
  if (selector < 0 || selector > 10) return named ? 1 : 0;
  if (selector == 9) return 16;  // RowNr is never named
  return codes[selector] + (named ? 1 : 0);
}

// Finds or creates the table's record for a column, so that repeated uses share one record and one
// binding. Returns null, with a query error when the record itself can't be allocated.
qp_column* qp_column_get(qs_table* table, const char* name, int selector, const dbs_column* column) {
  bool has_dd = table->dd.dd != nullptr;
  if (selector != 9) {
    // "_compnr" skips the dictionary lookup, so its record has no dictionary column and keeps its
    // name instead.
    if (has_dd && !column && name && *name && strcmp(name, "_compnr") != 0)
      column = dbs_dict_find_column(static_cast<const dbs_dd*>(table->dd.dd), name);
    bool named = column || (name && *name);
    int32_t code = qp_column_code(selector, named);
    for (qp_column* c = table->used_cols; c; c = c->next) {
      if (c->code != code) continue;
      if (has_dd ? c->column == column
                 : strcmp(c->name ? c->name : "", name ? name : "") == 0)
        return c;
    }
    auto* fresh = static_cast<qp_column*>(qp_alloc(sizeof(qp_column)));
    if (!fresh) {
      qp_error("Out of memory for a column of %s", table->name);
      return nullptr;
    }
    fresh->table = table;
    fresh->column = column;
    fresh->code = code;
    // The name is copied into the pool only when no dictionary column can supply it.
    if (!has_dd || (!column && name)) {
      fresh->name = mal_strsave(name ? name : "", MAL_ID_POOL, qp_pool());
      if (!fresh->name) return nullptr;
    }
    fresh->id = qp_current_query ? qp_current_query->col_counter++ : 0;
    // New records go to the front, so the list runs from newest to oldest.
    fresh->next = table->used_cols;
    table->used_cols = fresh;
    return fresh;
  }
  // Selector 9 bypasses the search above: each call makes another record, even for the same table.
  auto* rownr = static_cast<qp_column*>(qp_alloc(sizeof(qp_column)));
  if (!rownr) return nullptr;
  rownr->table = table;
  rownr->code = 16;
  if (!has_dd) rownr->name = "";
  rownr->id = qp_current_query ? qp_current_query->col_counter++ : 0;
  rownr->next = table->used_cols;
  table->used_cols = rownr;
  return rownr;
}

int qp_column_is_rownr(const qp_column* column) { return column->code == 16 ? 1 : 0; }

// Columns match by address, except that a COUNT column matches the first COUNT entry it meets,
// whatever that one counts. Null entries are skipped, and -1 means not found.
int qp_column_position(const qp_column* column, qp_column* const* array, int count) {
  bool is_count = (column->code & QPC_FUNC_MASK) == QPC_COUNT;
  for (int i = 0; i < count; ++i) {
    if (array[i] == column) return i;
    if (is_count && array[i] && (array[i]->code & QPC_FUNC_MASK) == QPC_COUNT) return i;
  }
  return -1;
}

qp_column* qp_column_compnr(qs_table* table) { return qp_column_get(table, "_compnr", 8, nullptr); }

// Picks one column to stand for a row: "Refcntu" without a dictionary, otherwise the leading key
// column of index 1.
qp_column* qp_column_row_ref(qs_table* table, int selector) {
  if (!table->dd.dd) return qp_column_get(table, "Refcntu", selector, nullptr);
  // the first key column of the first index (its parts may be combined
  // columns)
  const dbs_index* index = dbs_dict_get_index(static_cast<const dbs_dd*>(table->dd.dd), 1);
  dbs_column* keys[DBS_MAX_KEY_COLUMNS + 1] = {};
  // The part count is checked before the key columns are written, because the array holds a fixed
  // number of them.
  if (!index || index->nparts < 1 || index->nparts > DBS_MAX_KEY_COLUMNS ||
      dbs_dict_key_columns(keys, index->parts, index->nparts) < 1 || !keys[0]) {
    qp_error("No first index for a row of %s", table->name);
    return nullptr;
  }
  return qp_column_get(table, nullptr, selector, keys[0]);
}

// An empty list allows every company; otherwise the number must be in it.
int qp_company_allowed(const qs_table* table, int company) {
  int allowed = table->n_allowed == 0;
  for (int i = 0; !allowed && i < table->n_allowed; ++i) allowed = table->allowed[i] == company;
  if (qp_traced(XQ_DETAIL))
    qp_trace(0, allowed ? "AllowedCompnr %d for %s\n" : "NonAllowedCompnr %d for %s\n", company, table->name);
  return allowed;
}

// Moves the query's tables to another company's dictionaries. Flag 0x8000 records that this switch
// changed a table's physical company, so a call with the current company only clears it.
void qp_query_set_company(QsQuery* query, int company) {
  bool same = company == query->compnr;
  for (int i = 0; i < query->n_tables; ++i) {
    qs_table* table = query->all_tables[i];
    if (same) {
      table->tflags &= ~0x8000u;
      continue;
    }
    // Tables with flag 0x80000 or 0x40, or without a dictionary, stay as they are.
    if ((table->tflags & 0x80040u) || !table->dd.dd) continue;
    qp_table_dd found{};
    if (qp_table_dd_for_company(query->session_id, table->name, company, &found) != 0) {
      qp_error("No DD for '%s%03d' found.", table->name, company);
      query->state = 20;
      return;
    }
    // The physical companies must be compared before the assignment below overwrites the old one.
    if (found.pcompnr != table->dd.pcompnr)
      table->tflags |= 0x8000u;
    else
      table->tflags &= ~0x8000u;
    table->dd = found;
  }
  query->compnr = static_cast<int16_t>(company);
}

// Switches one table and leaves the query's own company number alone. On failure the table is
// unchanged and -1 is returned.
int qp_table_set_company(qs_table* table, int company) {
  qp_table_dd found{};
  int32_t session = qp_current_query ? qp_current_query->session_id : 0;
  if (qp_table_dd_for_company(session, table->name, company, &found) != 0) {
    qp_error("No dd for '%s%03d' found.", table->name, company);
    return -1;
  }
  if (found.pcompnr != table->dd.pcompnr) {
    table->tflags |= 0x8000u;
    // the attached framework cursor reads the old physical table
    if (table->cursor_id) srch_detach_cursor(table);
    table->cursor_id = 0;
  }
  table->dd = found;
  // The table's company buffer holds the number in big-endian form and has to follow the switch.
  if ((table->tflags & 0x40000u) && table->compnr_buf) qp_put_be16(table->compnr_buf, company);
  return 0;
}

// Zero means no error yet, so only the first nonzero code is kept. Without a current query the
// code is at most traced.
void qp_set_errno(int32_t code) {
  QsQuery* query = qp_current_query;
  if (!query) {
    if (qp_traced(XQ_DETAIL)) qp_trace(0, "Errno %d while no current query\n", code);
    return;
  }
  if (qp_traced(XQ_DETAIL)) qp_trace(0, "Errno %d for query %d (original %d)\n", code, query->mem_id, query->q_errno);
  if (query->q_errno == 0) query->q_errno = code;
}

namespace {
// Formats into a fixed buffer, cutting messages after 3095 characters, then appends to the query's
// text.
void add_errmsg_v(const char* format, va_list ap) {
  char message[3096];
  vsnprintf(message, sizeof message, format, ap);
  QsQuery* query = qp_current_query;
  if (!query) {
    QP_ILLEGAL();
    if (qp_traced(XQ_DETAIL)) qp_trace(0, "Errmsg '%s' while no current query\n", message);
    return;
  }
  int32_t old_len = query->q_errtext ? static_cast<int32_t>(strlen(query->q_errtext)) : 0;
  int32_t add_len = static_cast<int32_t>(strlen(message));
  // The buffer grows to the exact need: 10 old and 5 new characters take 16 bytes with the
  // terminator.
  if (old_len + add_len + 1 > query->q_errsize) {
    int32_t size = old_len + add_len + 1;
    auto* text = static_cast<char*>(mal_allocater(size, MAL_ID_POOL | MAL_ZERO | MAL_TRACKED, query->mem_id, nullptr));
    if (!text) return;  // the message stays as it was
    if (query->q_errtext) {
      memcpy(text, query->q_errtext, static_cast<size_t>(old_len));
      mal_free(query->q_errtext);
    }
    query->q_errtext = text;
    query->q_errsize = size;
  }
  memcpy(query->q_errtext + old_len, message, static_cast<size_t>(add_len) + 1);
  if (qp_traced(XQ_DETAIL)) qp_trace(0, "Errmsg '%s' for query %d\n", query->q_errtext, query->mem_id);
}
}  // namespace

void qp_add_errmsg(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  add_errmsg_v(format, ap);
  va_end(ap);
}

void qp_error(const char* format, ...) {
  char message[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  // The driver's error number is preferred; 304 is used when it has none.
  int32_t code = drvhook::get_errno();
  qp_set_errno(code != 0 ? code : 304);
  // The formatted text is passed as an argument, since a percent sign in it would otherwise be
  // read as a format.
  qp_add_errmsg("%s", message);
}
