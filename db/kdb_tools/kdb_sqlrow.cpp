// The variable callbacks of the table tools' statements.
#include "db/kdb_tools/kdb_sqlrow.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "db/lib/dbc/kdb_dd.h"
#include "general/lib/al_1/num/al_number.h"

namespace {

// Connects the SQL engine's variable callbacks to one row buffer. The engine asks lookup for a
// variable by name and gets an opaque handle: a dictionary column, a place in the input marker or
// the count marker. It hands that handle back to get_input for a value or to store for a result,
// and these tell the kinds apart by address. All of them work on g_target, which an SqlRow sets
// and its destructor puts back, so rows can be nested but must end in reverse order.
struct Target {
  const dd_table* table = nullptr;
  unsigned char* row = nullptr;
  std::vector<SqlInput> inputs;
  size_t next_input = 0;
  long* count = nullptr;
};
Target* g_target = nullptr;

// Input variables are handed out as 1-based numbers behind this marker.
char g_input_marker[64];
// The row count's variable.
char g_count_marker;

// The order of the tests matters: the row count's name first, then a column of the table, and any
// other name takes the next input. Inputs are therefore matched by order and not by name, and one
// named like a column would be taken for that column. No more than 64 inputs can be handed out.
void* lookup(const char* name, unsigned char* kind, void** second, int, int) {
  if (!g_target || !name) return nullptr;
  if (*kind == SQL_EXTVAR_TABLE) {
    if (second) *second = nullptr;
    return const_cast<dd_table*>(g_target->table);
  }
  if (g_target->count && std::strcmp(name, kSqlRowCount) == 0) return &g_count_marker;
  if (dd_column* c = ddcolumn_by_ddtable(g_target->table, column_part(name))) return c;
  if (g_target->next_input < g_target->inputs.size() && g_target->next_input < sizeof g_input_marker)
    return &g_input_marker[g_target->next_input++];
  return nullptr;
}

int get_input(void* handle, void* value, int* type, int* length) {
  if (!g_target) return -1;
  const auto* p = static_cast<const char*>(handle);
  if (p < g_input_marker || p >= g_input_marker + sizeof g_input_marker) return -1;
  // The distance from the start of the marker is the index, so a handle two bytes in stands for
  // inputs[2].
  const size_t i = static_cast<size_t>(p - g_input_marker);
  if (i >= g_target->inputs.size()) return -1;
  const SqlInput& in = g_target->inputs[i];
  *type = in.type;
  if (in.type == 3) {
    *static_cast<long*>(value) = in.integer;
  } else if (in.type == 5) {
    *static_cast<double*>(value) = in.real;
  } else {
    *static_cast<const char**>(value) = in.text.c_str();
    if (length) *length = static_cast<int>(in.text.size());
  }
  return 0;
}

// One fetched element into the row, in the column's storage form.
inline void store_element(const dd_column* c, int type, const unsigned char* in, int host_size, unsigned char* to,
                          int col_size) {
  switch (type) {
    // Integers arrive as four bytes, high byte first, so narrow columns take the last ones: 300
    // comes as 0, 0, 1, 44 and a two-byte column gets 1, 44.
    case 3: case 7: case 8: case 9: case 10: case 12:
      if (c->type == DD_TYPE_B || c->type == DD_TYPE_E)
        to[0] = in[3];
      else if (c->type == DD_TYPE_I)
        to[0] = in[2], to[1] = in[3];
      else if (col_size >= 4)
        std::memcpy(to, in, 4);
      break;
    // A float column needs a real conversion, since the first half of a double's bytes is not the
    // same number as a float.
    case 5:
      if (c->type == DD_TYPE_F)
        float_in(double_out(in), to);
      else if (col_size == 8)
        std::memcpy(to, in, 8);
      break;
    default: {
      // Text is cut to the column or filled up with blanks: three characters in a column of five
      // get two blanks, so nothing of an earlier row is left behind them.
      const int n = std::min(host_size, col_size);
      std::memcpy(to, in, static_cast<size_t>(n));
      if (n < col_size) std::memset(to + n, ' ', static_cast<size_t>(col_size - n));
    }
  }
}

// A fetched value into the row at its column, element by element, in the
// column's storage form.
void store(void* handle, void* data, int type, int count, int* ints) {
  // A value of type 0 or without data leaves the column's bytes as they were, so a buffer used
  // again still shows the earlier content there.
  if (!g_target || !g_target->row || !handle || type == 0 || !data) return;
  const auto* marker = static_cast<const char*>(handle);
  if (marker >= g_input_marker && marker < g_input_marker + sizeof g_input_marker) return;
  if (marker == &g_count_marker) {
    // An integer comes big-endian, a real in its storage form.
    const auto* in = static_cast<const unsigned char*>(data);
    if (type == 5) {
      *g_target->count = static_cast<long>(double_out(in));
    } else {
      // Put together byte by byte to be independent of the machine's byte order; the cast to
      // int32_t keeps the sign.
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v = (v << 8) | in[i];
      *g_target->count = static_cast<int32_t>(v);
    }
    return;
  }
  const dd_column* c = static_cast<const dd_column*>(handle);
  if (c->type == DD_TYPE_C) return;
  const auto* from = static_cast<const unsigned char*>(data);
  unsigned char* at = g_target->row + c->offset;
  // A scalar column (the most of them) is one element of the whole size.
  if (c->depth <= 1) {
    store_element(c, type, from, count, at, c->size);
    return;
  }
  const int elements = c->depth;
  // The number of elements comes from ints[0], limited to the column's depth, and is 1 without it.
  // With depth 3, size 12, 8 bytes and ints[0] of 2, both element sizes are 4 and the third
  // element is not written.
  const int given = ints && ints[0] > 0 ? std::min(ints[0], elements) : 1;
  const int host_size = count / given;
  const int col_size = c->size / elements;
  for (int e = 0; e < given; ++e) store_element(c, type, from + e * host_size, host_size, at + e * col_size, col_size);
}

void report_sql_error(int line, const char* text) { std::fprintf(stderr, "[%d] %s\n", line, text ? text : ""); }

// The innermost living SqlErrorHeld; the engine's callback carries no object, so keep() finds its
// text through this.
SqlErrorHeld* g_held = nullptr;

std::vector<Target*>& stack() {
  static std::vector<Target*> s;
  return s;
}

}  // namespace

const char* column_part(const char* name) {
  const char* dot = std::strchr(name, '.');
  return dot ? dot + 1 : name;
}

void sql_errors_to_stderr() { sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SQLCallback>(report_sql_error)); }

SqlErrorHeld::SqlErrorHeld()
    : old_(sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SQLCallback>(keep))), outer_(g_held) {
  g_held = this;
}

// Reports that were not said are dropped with the object.
SqlErrorHeld::~SqlErrorHeld() {
  g_held = outer_;
  sql_init_func(SQL_FUNC_ERROR, old_);
}

void SqlErrorHeld::keep(int line, const char* text) {
  if (!g_held) return;
  g_held->kept_ += "[" + std::to_string(line) + "] " + (text ? text : "") + "\n";
}

void SqlErrorHeld::say() {
  std::fputs(kept_.c_str(), stderr);
  // Cleared so that a second call does not print the same reports again.
  kept_.clear();
}

// Also replaces the error callback, so an SqlErrorHeld catches a statement's errors only if it is
// made after the SqlRow.
SqlRow::SqlRow(const dd_table* table, unsigned char* row, std::vector<SqlInput> inputs, long* count)
    : lookup_old_(sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<SQLCallback>(lookup))),
      store_old_(sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<SQLCallback>(store))),
      get_old_(sql_init_func(SQL_FUNC_GET_EXTVAR, reinterpret_cast<SQLCallback>(get_input))),
      error_old_(sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SQLCallback>(report_sql_error))) {
  // The outer target, null for the outermost row, is kept for the destructor to put back.
  stack().push_back(g_target);
  g_target = new Target{table, row, std::move(inputs), 0, count};
}

SqlRow::~SqlRow() {
  delete g_target;
  g_target = stack().back();
  stack().pop_back();
  sql_init_func(SQL_FUNC_CRT_EXTVAR, lookup_old_);
  sql_init_func(SQL_FUNC_PUT_EXTVAR, store_old_);
  sql_init_func(SQL_FUNC_GET_EXTVAR, get_old_);
  sql_init_func(SQL_FUNC_ERROR, error_old_);
}
