// refer_func's statements through the flat interface: the statement on
// the referencing table is parsed for the transaction, its host variables
// bound from the referenced key, and each fetched row lands in the row
// buffer of an internal cursor on the referencing table (the engine's
// column lookup and fetch callbacks are ours for the duration and restored
// afterwards). Kind 1 stops at the first row (605); kind 2 deletes each row
// (row action 61), kind 3 writes the new key into its referencing columns
// (row action 63), both with a delayed-lock image of the fetched row.
#include "db/lib/dbc/sqlref/kdb_refer_sql.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_cursor.h"
#include "db/lib/dbc/kdb_refer.h"
#include "db/lib/dbc/kdb_row.h"
#include "db/lib/sql/Legacy/sql_flat.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"

namespace {

constexpr const char* kSource = "kdb_refer_sql";

struct Target {
  kdb_int_cursor* cursor;
  dd_table* table;
  unsigned char* row = nullptr;  // the cursor's row during one fetch (else looked up per value)
  // Per result column, the offset in the row where the fetch puts its host
  // bytes itself (store would copy them unchanged), or -1; made at the
  // first fetch, once the columns' variables are known.
  std::vector<int> offsets;
  bool planned = false;
};

Target* active = nullptr;

// Column names resolve in the referencing table; a select-star table is
// the table itself.
void* lookup(const char* name, unsigned char* kind, void** second, int, int) {
  if (!active || !name) return nullptr;
  if (*kind == SQL_EXTVAR_TABLE) {
    if (second) *second = active;
    return active->table;
  }
  const char* dot = std::strchr(name, '.');
  return ddcolumn_by_ddtable(active->table, dot ? dot + 1 : name);
}

// A fetched value into the row at the column's offset, in the column's
// type and byte order (host values: integers four bytes big-endian, texts
// blank-padded).
void store(void* handle, void* data, int type, int length, int*) {
  if (!active || !handle || type == 0) return;
  const dd_column* c = static_cast<const dd_column*>(handle);
  unsigned char* to = (active->row ? active->row : kdb_int_cursor_row(active->cursor)) + c->offset;
  const auto* from = static_cast<const unsigned char*>(data);
  switch (type) {
    case 3: case 7: case 8: case 9: case 10: case 12:
      if (c->type == DD_TYPE_B || c->type == DD_TYPE_E) {
        to[0] = from[3];
      } else if (c->type == DD_TYPE_I) {
        to[0] = from[2];
        to[1] = from[3];
      } else if (c->size >= 4) {
        std::memcpy(to, from, 4);
      }
      break;
    case 6: case 14: {
      const size_t n = static_cast<size_t>(length) < c->size ? static_cast<size_t>(length) : c->size;
      std::memcpy(to, from, n);
      if (n < c->size) std::memset(to + n, ' ', c->size - n);
      break;
    }
    default:
      if (static_cast<size_t>(length) == c->size) std::memcpy(to, from, c->size);
      break;
  }
}

// Where store would copy a column's host bytes unchanged: four-byte
// integers into a column of four bytes or more other than a byte, an
// enumeration or a short integer; texts into a text column of their size;
// doubles into a double column.
void plan_offsets(QPCStatement* h, Target& t) {
  t.planned = true;
  const int n = sql_get_num_resultcols(h);
  t.offsets.assign(static_cast<size_t>(n > 0 ? n : 0), -1);
  for (int i = 0; i < n; ++i) {
    void* handle = nullptr;
    int type = 0, size = 0, count = 0;
    if (sql_get_resultcol_host(h, i, &handle, &type, &size, &count) != 0 || !handle || count != 1) continue;
    const dd_column* c = static_cast<const dd_column*>(handle);
    const bool integer =
        type == 3 && c->type != DD_TYPE_B && c->type != DD_TYPE_E && c->type != DD_TYPE_I && c->size >= 4;
    const bool text = (type == 6 || type == 14) && static_cast<int>(c->size) == size;
    const bool real = type == 5 && c->type == DD_TYPE_D && c->size == 8;
    if (integer || text || real) t.offsets[static_cast<size_t>(i)] = static_cast<int>(c->offset);
  }
}

// The referencing columns of a reference (a combined column by its parts).
std::vector<dd_column*> referencing_columns(const dd_ref_from* ref) {
  std::vector<dd_column*> out;
  dd_column* c = ref->column;
  if (c->type == DD_TYPE_C && c->children) {
    for (dd_column** p = c->children; *p; ++p) out.push_back(*p);
  } else {
    out.push_back(c);
  }
  return out;
}

int32_t be_value(const unsigned char* p, int size) {
  uint32_t v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | p[i];
  if (size == 2) return static_cast<int16_t>(v);
  return static_cast<int32_t>(v);
}

// Binds the packed key values to :1, :2, ...: 0 or the failing number.
int bind_key(QPCStatement* h, const std::vector<dd_column*>& columns, const unsigned char* key) {
  for (size_t i = 0; i < columns.size(); ++i) {
    const dd_column* c = columns[i];
    const std::string name = std::to_string(i + 1);
    int rc;
    if (c->type == DD_TYPE_S || c->type == DD_TYPE_M) {
      std::string text(reinterpret_cast<const char*>(key), c->size);
      const char* s = text.c_str();
      rc = sql_wh_bind(h, name.c_str(), 6, c->size, &s);
    } else if (c->type == DD_TYPE_F || c->type == DD_TYPE_D) {
      double d = 0;
      if (c->type == DD_TYPE_D) std::memcpy(&d, key, 8);
      if (c->type == DD_TYPE_F) {
        float f;
        std::memcpy(&f, key, 4);
        d = f;
      }
      rc = sql_wh_bind(h, name.c_str(), 5, 8, &d);
    } else {
      long l = c->type == DD_TYPE_B || c->type == DD_TYPE_E ? key[0] : be_value(key, c->size < 4 ? c->size : 4);
      rc = sql_wh_bind(h, name.c_str(), 3, 4, &l);
    }
    if (rc != 0) return static_cast<int>(i + 1);
    key += c->size;
  }
  return 0;
}

// The rows of the statement: kind 1 stops at the first (605), 2 and 3
// change each. The number of changed rows, or -1.
int each_row(QPCStatement* h, const KdbReferCall& call, Target& t, const std::vector<dd_column*>& columns) {
  int changed = 0;
  for (;;) {
    if (sql_fetch(h) != 0) {
      if (kdb_errno == KDB_E_END_OF_FILE || kdb_errno == KDB_E_NOT_FOUND) {
        kdb_errno = 0;
        return changed;
      }
      return -1;
    }
    if (call.kind == 1) {
      kdb_errno = KDB_E_REFERENCE_EXISTS;
      return -1;
    }
    unsigned char* row = kdb_int_cursor_row(t.cursor);
    const int32_t id = put_dlock_row(t.cursor, row);
    if (id < 0) return -1;
    put_dlock_in_row(t.table, row, id);
    int code = DB_DELETE_BUFFERED;
    if (call.kind == 3) {
      const unsigned char* v = call.new_key;
      for (const dd_column* c : columns) {
        std::memcpy(row + c->offset, v, c->size);
        v += c->size;
      }
      code = DB_UPDATE_BUFFERED;
    }
    if (kdb_exec_row_internal(t.cursor, code, call.flags) != 0) return -1;
    ++changed;
  }
}

int run(const KdbReferCall& call) {
  const std::vector<dd_column*> columns = referencing_columns(call.reference);
  std::vector<dd_column*> list = columns;
  list.push_back(nullptr);
  const std::string text = refer_statement_text(call.referencing, list.data(), call.kind);
  kdb_int_cursor* cursor = nullptr;
  if (kdb_open_internal(&cursor, call.referencing, call.compnr, nullptr, 0, call.trans) != 0) return -1;
  kdb_ref_set_working(cursor, call.reference);
  Target target{cursor, call.referencing};
  Target* outer = active;
  active = &target;
  SQLCallback old_lookup = sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<SQLCallback>(lookup));
  SQLCallback old_store = sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<SQLCallback>(store));
  int result = -1;
  QPCStatement* h = sql_parse(text.c_str(), static_cast<unsigned long>(call.trans->id), SQL_PARSE_NO_ERROR_CALLBACK);
  if (!h) {
    log_mesg(kSource, __LINE__, "refer_func", 0, "Sql_parse returns error: %d", kdb_errno);
  } else if (const int bad = bind_key(h, columns, call.old_key); bad != 0) {
    log_mesg(kSource, __LINE__, "refer_func", 0, "Binding of variable %d failed", bad);
  } else if (sql_exec(h, static_cast<int16_t>(call.compnr)) != 0) {
    if (kdb_errno == KDB_E_END_OF_FILE || kdb_errno == KDB_E_NOT_FOUND) {
      kdb_errno = 0;
      result = 0;
    } else if (kdb_errno != KDB_E_BUFFERED_UPDATE) {
      log_mesg(kSource, __LINE__, "refer_func", 0, "Sql_exec returns error: %d", kdb_errno);
    }
  } else {
    result = each_row(h, call, target, columns);
  }
  const int error = kdb_errno;
  if (h) sql_close(h);
  sql_init_func(SQL_FUNC_CRT_EXTVAR, old_lookup);
  sql_init_func(SQL_FUNC_PUT_EXTVAR, old_store);
  active = outer;
  kdb_close_internal(cursor);
  kdb_errno = error;
  return result;
}

}  // namespace

namespace {

// ---- The single-table selects' statement calls ------------------------------------

std::map<void*, Target>& targets() {
  static std::map<void*, Target> m;
  return m;
}

// The statement fetched last and its entry in targets().
struct {
  void* statement = nullptr;
  Target* target = nullptr;
} fetched;

// Runs an engine call with our callbacks on the statement's target.
template <typename F>
int with_target(void* h, F call) {
  auto found = targets().find(h);
  if (found == targets().end()) return call();
  Target* outer = active;
  active = &found->second;
  SQLCallback old_lookup = sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<SQLCallback>(lookup));
  SQLCallback old_store = sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<SQLCallback>(store));
  const int rc = call();
  const int error = kdb_errno;
  sql_init_func(SQL_FUNC_CRT_EXTVAR, old_lookup);
  sql_init_func(SQL_FUNC_PUT_EXTVAR, old_store);
  active = outer;
  kdb_errno = error;
  return rc;
}

void* ops_parse(const char* text, int trans_id, kdb_int_cursor* target) {
  QPCStatement* h = sql_parse(text, static_cast<unsigned long>(trans_id), SQL_PARSE_NO_ERROR_CALLBACK);
  if (!h) {
    log_mesg(kSource, __LINE__, "ssts", 0, "Sql_parse returns error: %d", kdb_errno);
    return nullptr;
  }
  targets()[h] = Target{target, const_cast<dd_table*>(kdb_int_cursor_table(target))};
  return h;
}

int ops_bind(void* h, int number, int type, long integer, double real, const char* text, int length) {
  const std::string name = std::to_string(number);
  auto* s = static_cast<QPCStatement*>(h);
  int rc;
  if (type == 3) {
    rc = sql_wh_bind(s, name.c_str(), 3, 4, &integer);
  } else if (type == 5) {
    rc = sql_wh_bind(s, name.c_str(), 5, 8, &real);
  } else {
    rc = sql_wh_bind(s, name.c_str(), 6, length, &text);
  }
  if (rc != 0) log_mesg(kSource, __LINE__, "ssts", 0, "Binding of variable %d failed", number);
  return rc == 0 ? 0 : -1;
}

int ops_exec(void* h, int compnr) {
  return with_target(h, [&] { return sql_exec(static_cast<QPCStatement*>(h), static_cast<int16_t>(compnr)); });
}
// A fetch only delivers values: its column lookups were made by the exec,
// and its values go to our store directly, with no callback swapped on
// every fetched row; those store would copy unchanged go straight into the
// cursor's row.
int ops_fetch(void* h) {
  auto* s = static_cast<QPCStatement*>(h);
  // A set's rows come from one statement: its target is looked up once
  // (a map's entry stays where it is until ops_close erases it).
  if (h != fetched.statement) {
    auto found = targets().find(h);
    if (found == targets().end()) return sql_fetch(s);
    fetched = {h, &found->second};
  }
  Target& t = *fetched.target;
  if (!t.planned) plan_offsets(s, t);
  Target* outer = active;
  active = &t;
  t.row = kdb_int_cursor_row(t.cursor);
  const int rc = sql_fetch_into(s, store, t.row, t.offsets.data(), static_cast<int>(t.offsets.size()));
  const int error = kdb_errno;
  t.row = nullptr;
  active = outer;
  kdb_errno = error;
  return rc;
}
int ops_break(void* h) { return sql_break(static_cast<QPCStatement*>(h)); }
int ops_close(void* h) {
  if (h == fetched.statement) fetched = {};
  targets().erase(h);
  return sql_close(static_cast<QPCStatement*>(h));
}

int ops_buffer(void* h, int rows) { return sql_set_rds_full(static_cast<QPCStatement*>(h), rows); }

const KdbSqlOps kOps = {ops_parse, ops_bind, ops_exec, ops_fetch, ops_break, ops_close, ops_buffer};

}  // namespace

void kdb_refer_sql_install() { kdb_set_refer_runner(run); }
void kdb_sql_reads_install() { kdb_set_sql_ops(&kOps); }
const KdbSqlOps* kdb_sql_reads_ops() { return &kOps; }
