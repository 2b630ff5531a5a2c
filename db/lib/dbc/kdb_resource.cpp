// The database client's resources ("lib/defaults/db_resource", then the
// file named by USR_DBC_RES; an environment variable named like a key in
// upper case overrides it) and the trace printing of table rows.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_int.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"

namespace {

// Holds the client's settings in file-local variables and turns packed rows into text for traces.
// dbc_set_resources fills the variables through the table below, and other code reads them by key
// through dbc_resource_int and dbc_resource_text. The printing half takes columns from a whole
// table or from a list, decodes them with column_values and one_value, which share one advancing
// row pointer, and collects a string. That string is then copied out, appended to a bounded buffer
// or written to stderr.
int32_t ssts_set_rows, kdb_max_server_schedule, rds_full, xq_sql_trace, use_shm_info, kdb_debug, dbcinit,
    audit_per_compnr, kelo_sql_trace, kelo_sql_stmt_cache_size, kelo_sql_cacherows;
char* kdb_driver = nullptr;

// The type bits in an entry's flags decide whether its value pointer is read back as int32_t or
// char*, so they must agree with the variable it points to. The entry with a null name ends every
// loop over the table and must stay last.
AlResource table[] = {
    {"ssts_set_rows", &ssts_set_rows, 0x2004, 0, "-1", nullptr, nullptr, nullptr},
    {"kdb_max_server_schedule", &kdb_max_server_schedule, 0x2004, 0, "-1", nullptr, nullptr, nullptr},
    {"rds_full", &rds_full, 0x2004, 0, "5", nullptr, nullptr, nullptr},
    {"xq_sql_trace", &xq_sql_trace, 0xA408, 0, "0", nullptr, nullptr, nullptr},
    {"use_shm_info", &use_shm_info, 0x2004, 0, "1", nullptr, nullptr, nullptr},
    {"kdb_debug", &kdb_debug, 0xA408, 0, "0", nullptr, nullptr, nullptr},
    {"kdb_driver", &kdb_driver, 0x2080, 0, "", nullptr, nullptr, nullptr},
    {"dbcinit", &dbcinit, 0x2404, 0, "-1", nullptr, nullptr, nullptr},
    {"audit_per_compnr", &audit_per_compnr, 0x2004, 0, "0", nullptr, nullptr, nullptr},
    {"kelo_sql_trace", &kelo_sql_trace, 0xA404, 0, "0", nullptr, nullptr, nullptr},
    {"kelo_sql_stmt_cache_size", &kelo_sql_stmt_cache_size, 0x2004, 0, "-1", nullptr, nullptr, nullptr},
    {"kelo_sql_cacherows", &kelo_sql_cacherows, 0x2004, 0, "-1", nullptr, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

AlResource* row(const char* key) {
  for (AlResource* r = table; r->name; ++r) {
    if (std::strcmp(r->name, key) == 0) return r;
  }
  return nullptr;
}

int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One call adds at most 511 characters; vsnprintf cuts off the rest.
void append(std::string& out, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  out += buffer;
}

// One value of a column, then the row pointer moves past it.
void one_value(std::string& out, const dd_column* c, const unsigned char*& p) {
  // The domain's length is the width of one element, which is the step the array loop in
  // column_values relies on.
  const int length = c->domain ? c->domain->length : c->size;
  switch (c->type) {
    case DD_TYPE_B:
    case DD_TYPE_E: append(out, "%d ", p[0]); break;
    // The cast to int16_t restores the sign: bytes FF FE print as -2, not 65534.
    case DD_TYPE_I: append(out, "%d ", static_cast<int16_t>((p[0] << 8) | p[1])); break;
    case DD_TYPE_F: append(out, "%f ", float_out(p)); break;
    case DD_TYPE_D: append(out, "%f ", double_out(p)); break;
    case DD_TYPE_S:
    // The precision bounds the read, since a text value that fills its column has no terminating
    // null.
    case DD_TYPE_M: append(out, "'%.*s' ", length, reinterpret_cast<const char*>(p)); break;
    case DD_TYPE_T: {
      char date[16];
      format_date(be32(p), "MMDDYYYY", date);
      append(out, "%s ", date);
      break;
    }
    case DD_TYPE_C: return;
    default: append(out, "%d ", be32(p)); break;
  }
  p += length;
}

// A whole column at p: a combined column its parts in turn, an array every
// element; p moves past the column.
void column_values(std::string& out, const dd_column* c, const unsigned char*& p) {
  // The parts are read one after another from the same pointer, so a combined column's parts must
  // lie next to each other, in the order of its children.
  if (c->type == DD_TYPE_C) {
    for (dd_column* const* part = c->children; part && *part; ++part) column_values(out, *part, p);
    return;
  }
  // A depth of 0 means a single value. With depth 3 and a length of 4, p ends 12 bytes further on.
  for (int k = 0; k < (c->depth ? c->depth : 1); ++k) one_value(out, c, p);
}

// Returns the full length of the text, not the length copied: 25 characters into a size of 10
// store 9 and a null but return 25. A result of size or more therefore means the text was cut.
int copy_out(const std::string& out, char* text, int size) {
  if (size < 1) return -1;
  std::snprintf(text, static_cast<size_t>(size), "%s", out.c_str());
  return static_cast<int>(out.size());
}

// Leaves *text on the terminating null, so the next call continues there. With 10 bytes left at
// most 9 characters go in; once *text reaches end, nothing is written.
void append_bounded(const std::string& out, char** text, char* end) {
  if (*text >= end) return;
  const size_t room = static_cast<size_t>(end - *text);
  const size_t n = std::min(out.size(), room - 1);
  std::memcpy(*text, out.data(), n);
  (*text)[n] = 0;
  *text += n;
}

void print_line(const char* label, const std::string& values) {
  std::fprintf(stderr, "%s %s\n", label ? label : "", values.c_str());
}

std::string table_values(const dd_table* t, const unsigned char* row_data) {
  std::vector<const dd_column*> columns;
  for (int i = 0; i < t->ncolumns; ++i) {
    const dd_column& c = t->columns[i];
    // The bounds test keeps out columns that run past the row: offset 96 with size 8 is skipped
    // when int_len is 100.
    if (c.type != DD_TYPE_C && !(c.flags & DD_COL_NOT_STORED) && c.offset + c.size <= t->int_len) columns.push_back(&c);
  }
  // Values come out in row order rather than dictionary order; columns at the same offset keep
  // their dictionary order.
  std::stable_sort(columns.begin(), columns.end(),
                   [](const dd_column* a, const dd_column* b) { return a->offset < b->offset; });
  std::string out;
  for (const dd_column* c : columns) {
    const unsigned char* p = row_data + c->offset;
    column_values(out, c, p);
  }
  return out;
}

// Keeps the order of the null-terminated list and applies none of the filters of table_values, so
// each column must lie within row_data. A null list gives an empty text.
std::string list_values(dd_column* const* columns, const unsigned char* row_data) {
  std::string out;
  for (dd_column* const* c = columns; c && *c; ++c) {
    const unsigned char* p = row_data + (*c)->offset;
    column_values(out, *c, p);
  }
  return out;
}

}  // namespace

int dbc_set_resources() {
  al_add_resources(table);
  al_load_specified_res("lib/defaults/db_resource", table);
  const char* user = getvar("USR_DBC_RES");
  if (user && *user) al_load_specified_res((std::string("@") + user).c_str(), table);
  // Defaults come last and only fill entries that no earlier step marked as set, so they can't
  // overwrite a loaded value.
  for (AlResource* r = table; r->name; ++r) {
    if (!(r->flags & AL_RES_SET) && r->default_text) al_setres(r, r->default_text, 1);
  }
  // The table's default for dbcinit is -1, which ends up as 0 here.
  if (dbcinit < 0) dbcinit = 0;
  return 0;
}

// Clears only the marks; the values stay in use until dbc_set_resources runs again and can then
// apply defaults anew.
void dbc_forget_resources() {
  for (AlResource* r = table; r->name; ++r) r->flags &= ~AL_RES_SET;
}

int dbc_update_resources(const char* command) { return al_updreses_by_comstring(command, table); }

int dbc_set_resource_mutfun(const char* key, int (*function)()) {
  if (!row(key)) {
    kdb_errno = KDB_E_ILLEGAL_STATE;
    return -1;
  }
  return al_setres_mutfun(key, function, table);
}

// Gives 0 for an unknown or text key too, which a caller can't tell from a stored 0.
int32_t dbc_resource_int(const char* key) {
  AlResource* r = row(key);
  return r && (r->flags & AL_RES_TYPE_MASK) != AL_RES_STRING ? *static_cast<int32_t*>(r->value) : 0;
}

// Returns the stored pointer itself, not a copy, so the caller must not free it.
const char* dbc_resource_text(const char* key) {
  AlResource* r = row(key);
  return r && (r->flags & AL_RES_TYPE_MASK) == AL_RES_STRING ? *static_cast<char**>(r->value) : nullptr;
}

int row_to_text(const dd_table* t, const unsigned char* row_data, char* text, int size) {
  return copy_out(table_values(t, row_data), text, size);
}

int row_from_column(dd_column* const* columns, const unsigned char* row_data, char* text, int size) {
  return copy_out(list_values(columns, row_data), text, size);
}

void print_row_from_table(const dd_table* t, const unsigned char* row_data, const char* label) {
  print_line(label, table_values(t, row_data));
}

void print_row_from_column(dd_column* const* columns, const unsigned char* row_data, const char* label) {
  print_line(label, list_values(columns, row_data));
}

// Moves *row_data past the whole column even when the text no longer fits, so successive calls
// stay in step with the row.
void print_one_col(const dd_column* column, const unsigned char** row_data, char** text, char* end) {
  std::string out;
  column_values(out, column, *row_data);
  append_bounded(out, text, end);
}

// Here row_data points to the column's element 0, not to the start of the row: index 2 with a
// length of 4 reads at byte 8. An index out of range writes nothing.
void print_one_col_index(const dd_column* column, int index, const unsigned char* row_data, char** text, char* end) {
  if (column->type == DD_TYPE_C) {
    append_bounded("Combined & Array not allowed\n", text, end);
    return;
  }
  const int length = column->domain ? column->domain->length : column->size;
  if (index < 0 || index >= (column->depth ? column->depth : 1)) return;
  const unsigned char* p = row_data + static_cast<ptrdiff_t>(index) * length;
  std::string out;
  one_value(out, column, p);
  append_bounded(out, text, end);
}
