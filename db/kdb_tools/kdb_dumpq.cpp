// The dump query and the dump writer.
#include "db/kdb_tools/kdb_dumpq.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "db/kdb_tools/kdb_dump.h"
#include "db/kdb_tools/kdb_sqlrow.h"
#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/sql/Legacy/sql_flat.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"

namespace {

const char kSource[] = "kdb_util";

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
  long rows = 0;
  long result = -1;
  {
    SqlRow callbacks(dd, row.data());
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
          // Only the fetch's no-data answers end the rows. A failure that
          // names no error is a failure all the same: taken as the end, it
          // would mark a dump of part of the rows complete, and the table
          // would be dropped and reloaded without the others.
          const int e = kdb_errno;
          if (e != 110 && e != 111) {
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
      // The rows still in the stream's buffer are written before the mark:
      // a failure there is a write of rows like the ones before.
      if (!failed && dump_flush() != 0) {
        say(message, "Write dump error %d", errno);
        log_mesg(kSource, __LINE__, "dump", 0, "Write to dump %s failed : error %d", dump_name.c_str(), errno);
        failed = true;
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
  // A dump whose last bytes could not be written is no copy of the table.
  if (dump_close() != 0 && result >= 0) {
    const int e = errno;
    say(message, "Write dump error %d", e);
    log_mesg(kSource, __LINE__, "dump", 0, "Write to dump %s failed : error %d", dump_name.c_str(), e);
    result = -1;
  }
  return result;
}
