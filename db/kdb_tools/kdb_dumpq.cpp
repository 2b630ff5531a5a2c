// The dump query and the dump writer.
#include "db/kdb_tools/kdb_dumpq.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "db/kdb_tools/kdb_dump.h"
#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/sql/Legacy/sql_flat.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/num/al_number.h"

namespace {

const char kSource[] = "kdb_util";

// The table and row buffer of the query being fetched.
struct Target {
  const dd_table* table = nullptr;
  unsigned char* row = nullptr;
};
Target g_target;

void* lookup(const char* name, unsigned char* kind, void** second, int, int) {
  if (!g_target.table || !name) return nullptr;
  if (*kind == SQL_EXTVAR_TABLE) {
    if (second) *second = nullptr;
    return const_cast<dd_table*>(g_target.table);
  }
  const char* dot = std::strchr(name, '.');
  return ddcolumn_by_ddtable(g_target.table, dot ? dot + 1 : name);
}

// A fetched value into the row at its column, element by element, in the
// column's storage form.
void store(void* handle, void* data, int type, int count, int* ints) {
  if (!g_target.row || !handle || type == 0 || !data) return;
  const dd_column* c = static_cast<const dd_column*>(handle);
  const int elements = std::max<int>(c->depth, 1);
  const int given = ints && ints[0] > 0 ? std::min(ints[0], elements) : 1;
  const int host_size = count / std::max(given, 1);
  const int col_size = c->size / elements;
  const auto* from = static_cast<const unsigned char*>(data);
  for (int e = 0; e < given; ++e) {
    const unsigned char* in = from + e * host_size;
    unsigned char* to = g_target.row + c->offset + e * col_size;
    switch (type) {
      case 3: case 7: case 8: case 9: case 10: case 12:
        if (c->type == DD_TYPE_B || c->type == DD_TYPE_E)
          to[0] = in[3];
        else if (c->type == DD_TYPE_I)
          to[0] = in[2], to[1] = in[3];
        else if (col_size >= 4)
          std::memcpy(to, in, 4);
        break;
      case 5:
        if (c->type == DD_TYPE_F)
          float_in(double_out(in), to);
        else if (col_size == 8)
          std::memcpy(to, in, 8);
        break;
      default: {
        const int n = std::min(host_size, col_size);
        std::memcpy(to, in, static_cast<size_t>(n));
        if (n < col_size) std::memset(to + n, ' ', static_cast<size_t>(col_size - n));
      }
    }
  }
}

void report_sql_error(int line, const char* text) { std::fprintf(stderr, "[%d] %s\n", line, text ? text : ""); }

// The program's callbacks for the time of one call.
struct Callbacks {
  SQLCallback lookup_old, store_old, error_old;
  Callbacks()
      : lookup_old(sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<SQLCallback>(lookup))),
        store_old(sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<SQLCallback>(store))),
        error_old(sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SQLCallback>(report_sql_error))) {}
  ~Callbacks() {
    sql_init_func(SQL_FUNC_CRT_EXTVAR, lookup_old);
    sql_init_func(SQL_FUNC_PUT_EXTVAR, store_old);
    sql_init_func(SQL_FUNC_ERROR, error_old);
  }
};

void say(DumpMessage message, const char* format, int value) {
  char text[256];
  std::snprintf(text, sizeof text, format, value);
  if (message) message(text);
}

}  // namespace

std::string dump_query_text(const char* table) {
  char text[256];
  std::snprintf(text, sizeof text,
                "select * from %s hint array fetching  and array size 200  and buffer 100 rows  and all rows ", table);
  return text;
}

long write_dump(const char* table, int company, const dd_table* dd, const std::string& dump_name, int32_t max_size,
                int trans, DumpProgress progress, DumpMessage message) {
  if (dump_open(dump_name.c_str(), "w+", max_size, 5) != 0) {
    char text[1200];
    std::snprintf(text, sizeof text, "Can't create dump %s : error %d", dump_name.c_str(), errno);
    if (message) message(text);
    log_mesg(kSource, __LINE__, "dump", 0, "Can't create dump %s (error %d)", dump_name.c_str(), errno);
    return -1;
  }
  std::vector<unsigned char> row(static_cast<size_t>(dd->int_len), 0);
  g_target = {dd, row.data()};
  long rows = 0;
  long result = -1;
  {
    Callbacks callbacks;
    const std::string text = dump_query_text(table);
    QPCStatement* h = sql_parse(text.c_str(), static_cast<unsigned long>(trans), 0);
    if (!h) {
      say(message, "Open: error %d", kdb_errno);
      log_mesg(kSource, __LINE__, "dump", 0, "%s%03d: Open failed (error %d)", table, company, kdb_errno);
    } else if (sql_exec(h, static_cast<int16_t>(company)) != 0 && kdb_errno != 111) {
      if (kdb_errno == 506) {
        if (message) message("Table doesn't exist");
      } else {
        say(message, "Exec: error %d", kdb_errno);
        log_mesg(kSource, __LINE__, "dump", 0, "%s%03d: Exec failed (error %d)", table, company, kdb_errno);
      }
    } else {
      bool ok = kdb_errno != 111;
      bool failed = false;
      while (ok) {
        std::memcpy(row.data(), dd->default_row, static_cast<size_t>(dd->int_len));
        put_compnr_in_row(dd, row.data(), company);
        if (sql_fetch(h) != 0) {
          const int e = kdb_errno;
          if (e != 110 && e != 111 && e != 0) {
            if (rows == 0 && e == 506) {
              if (message) message("Table doesn't exist");
            } else {
              say(message, "Read error %d", e);
              log_mesg(kSource, __LINE__, "dump", 0, "creating dump table %s%03d failed error %d", table, company, e);
            }
            failed = true;
          }
          break;
        }
        if (dump_write(row.data(), dd->int_len) != 0) {
          say(message, "Write dump error %d", errno);
          log_mesg(kSource, __LINE__, "dump", 0, "Write to dump %s failed : error %d", dump_name.c_str(), errno);
          failed = true;
          break;
        }
        ++rows;
        if (progress) progress(rows);
      }
      if (!failed) {
        if (rows == 0 && message) message("No rows in table");
        if (dump_mark_complete() != 0) {
          say(message, "Mark dump OKE error %d", errno);
          log_mesg(kSource, __LINE__, "dump", 0, "Mark dump %s failed error %d", dump_name.c_str(), errno);
        } else {
          result = rows;
        }
      }
    }
    if (h) sql_close(h);
  }
  g_target = {};
  dump_close();
  return result;
}
