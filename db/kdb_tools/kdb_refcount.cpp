// Counting the rows that refer to a table again and setting its counters.
#include "db/kdb_tools/kdb_refcount.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "db/kdb_tools/kdb_ddmode.h"
#include "db/kdb_tools/kdb_sqlrow.h"
#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_refer.h"
#include "db/lib/dbc/kdb_row.h"
#include "db/lib/sql/Legacy/sql_flat.h"
#include "general/lib/al_1/env/al_dberr.h"

namespace {

std::string text(const char* format, int a, const char* b) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

// The counts per referred parent row, by its packed key 1: delete and
// update counter.
using Counts = std::map<std::string, std::pair<int32_t, int32_t>>;

// The parent's key 1 and its length.
struct ParentKey {
  const dd_table* table;
  const struct key_desc* key;
  size_t size;
};

// The referring table's own reference of the column named `from_name`.
const dd_ref_from* reference_of(const dd_table* referring, const char* from_name) {
  for (int i = 0; i < referring->nfrom; ++i)
    if (std::strcmp(referring->from_refs[i].from_name, from_name) == 0) return &referring->from_refs[i];
  return nullptr;
}

// The companies whose rows of table `referring` an insert counts in the
// parent's physical company `physical`: a row inserted through logical
// company L (stored in the referring table's physical company R of L)
// counts in the parent's physical company of L, or of R when the
// reference works in physical companies. Each R once, with an L that
// reaches it: {L, R}.
std::vector<std::pair<int, int>> referring_companies(const char* referring, const char* parent, int physical,
                                                     bool in_physical) {
  // A number the map cannot take stays as it is (the open then says why).
  auto mapped = [](const char* table, int number) {
    const int p = kdb_get_physical_compnr(table, number);
    return p < 0 ? number : p;
  };
  std::vector<std::pair<int, int>> out;
  for (int logical = 0; logical <= 999; ++logical) {
    const int stored = mapped(referring, logical);
    if (mapped(parent, in_physical ? stored : logical) != physical) continue;
    bool seen = false;
    for (const auto& [l, r] : out) seen = seen || r == stored;
    if (!seen) out.emplace_back(logical, stored);
  }
  return out;
}

// The rows of the referring table `dd` (through logical company
// `logical`) counted per value of its referring column `from` by one
// grouped statement of the SQL engine, which hands the grouping to the
// database where it can: each value is put into `row` at the column's
// place, and `count` takes its number of rows. 1 when the engine cannot
// run the statement (nothing counted), else 0, or -1 with *error.
int count_grouped(const dd_table* dd, const dd_column* from, int logical, int trans, unsigned char* row,
                  const std::function<int(long)>& count, std::string* error) {
  std::string columns;
  for (const dd_column* p : kdb_ref_parts(from))
    columns += std::string(columns.empty() ? "a." : ", a.") + column_part(p->name);
  const std::string statement = std::string("select count(*):") + kSqlRowCount + ", " + columns + "\nfrom " +
                                dd->name + " a\ngroup by " + columns + "\n";
  long n = 0;
  SqlRow callbacks(dd, row, {}, &n);
  QPCStatement* h = sql_parse(statement.c_str(), static_cast<unsigned long>(trans), SQL_PARSE_NO_ERROR_CALLBACK);
  if (!h) return 1;
  // No rows is told by the execution's own 111, not one left from before.
  kdb_errno = 0;
  if (sql_exec(h, static_cast<int16_t>(logical)) != 0 && kdb_errno != KDB_E_NOT_FOUND) {
    sql_close(h);
    return 1;
  }
  const int rc = count_groups(
      dd->name, [h] { return sql_fetch(h); }, [&count, &n] { return count(n); }, error);
  sql_close(h);
  return rc;
}

// Counts the rows of the referring table `name`, opened through logical
// company `logical`, with the dictionary of mode `dd_mode`, which
// describes its rows now: each row's value of the reference to the
// referred column `to` adds to `counts`, grouped by the SQL engine, or
// read row by row where the engine cannot group them. 0, or -1 with
// *error. The mode stays set for the whole read: the client names the
// table to its drivers by the mode that is set at each action, and the
// drivers would read the rows with the other dictionary.
int count_rows(const char* name, const char* ref_name, int logical, int dd_mode, const dd_column* to,
               const ParentKey& parent, int trans, bool deletes, bool updates, Counts* counts, std::string* error) {
  const DdModeScope read_mode(dd_mode);
  const dd_table* dd = ddtable(name);
  if (!dd) return 0;
  std::vector<unsigned char> row(static_cast<size_t>(dd->int_len) + 16, 0);
  kdb_cursor* c = nullptr;
  const int opened = kdb_open_row(&c, name, logical, row.data(), trans);
  // The drivers may hold the table's other dictionary: they take the
  // cursor's.
  if (opened == 0) send_cursor_dd(c, logical);
  if (opened != 0) {
    if (kdb_errno == KDB_E_NO_TABLE) return 0;
    *error = text("error %d opening %s", kdb_errno, name);
    return -1;
  }
  const dd_ref_from* ref = reference_of(c->table, ref_name);
  if (!ref || !ref->column) {
    kdb_close(c);
    return 0;
  }
  const dd_column* from = ref->column;
  if (kdb_ref_parts(from).size() != kdb_ref_parts(to).size()) {
    kdb_close(c);
    *error = std::string("reference ") + ref->from_name + " -> " + ref->to_name + " does not match";
    return -1;
  }
  dd_column* parts[2] = {const_cast<dd_column*>(from), nullptr};
  const bool empty_counts_nothing = ref_check_code(ref->mode) == 2;
  // The parent's row as a counter record of the referring row would name
  // it: the value moved into the referred columns, the rest zeros.
  std::vector<unsigned char> image(static_cast<size_t>(parent.table->int_len) + 16, 0);
  std::string key(parent.size, '\0');
  // Counts `times` rows referring through the value in `row`.
  auto count = [&](long times) {
    if (empty_counts_nothing) {
      const int filled = dbc_chk_key_filled(parts, row.data() + from->offset);
      if (filled < 0) {
        *error = text("error %d in the key of %s", kdb_errno, name);
        return -1;
      }
      if (filled == 0) return 0;
    }
    kdb_ref_move_value(from, row.data(), to, image.data());
    kdb_extract_key(reinterpret_cast<unsigned char*>(key.data()), image.data(), parent.key);
    std::pair<int32_t, int32_t>& n = (*counts)[key];
    if (deletes) n.first += static_cast<int32_t>(times);
    if (updates) n.second += static_cast<int32_t>(times);
    return 0;
  };
  // The first row read tells a table that is not there or is empty
  // (nothing to count) from one whose rows the engine counts by value.
  int rc = 0;
  {
    SqlErrorHeld held;
    if (kdb_exec_row(c, DB_FIRST, 0, logical) != 0) {
      if (kdb_errno != KDB_E_END_OF_FILE && kdb_errno != KDB_E_NO_TABLE) {
        held.say();
        *error = text("error %d reading %s", kdb_errno, name);
        rc = -1;
      }
      kdb_close(c);
      return rc;
    }
  }
  rc = count_grouped(c->table, from, logical, trans, row.data(), count, error);
  if (rc <= 0) {
    kdb_close(c);
    return rc;
  }
  // The engine could not group them: the rows are read whole.
  rc = 0;
  for (int code = DB_FIRST;; code = DB_NEXT) {
    if (kdb_exec_row(c, code, 0, logical) != 0) {
      if (kdb_errno == KDB_E_END_OF_FILE) break;
      *error = text("error %d reading %s", kdb_errno, name);
      rc = -1;
      break;
    }
    if ((rc = count(1)) != 0) break;
  }
  kdb_close(c);
  return rc;
}

// The dictionary mode of the parent's own dictionary `t` (a table that
// refers to itself is read as the parent's rows are now).
int mode_of(const dd_table* t) {
  const DdModeScope fresh(3);
  return ddtable(t->name) == t ? 3 : 1;
}

}  // namespace

int count_groups(const char* table, const std::function<int()>& fetch, const std::function<int()>& take,
                 std::string* error) {
  bool any = false;
  while (kdb_errno != KDB_E_NOT_FOUND) {
    if (fetch() != 0) {
      // The end of the groups is the fetch's own no-data answer; a failure
      // that names no error is a failure all the same, not an end.
      const int e = kdb_errno;
      if (e == KDB_E_END_OF_FILE || e == KDB_E_NOT_FOUND) return 0;
      // Before the first group the rows can still be read whole.
      if (!any) return 1;
      *error = text("error %d counting %s", e, table);
      return -1;
    }
    any = true;
    if (const int rc = take(); rc != 0) return rc;
  }
  return 0;
}

int recount_references(kdb_cursor* cursor, std::vector<unsigned char>& row, int company, int trans,
                       const std::function<int(const char*, int)>& layout, std::string* error, long* orphans) {
  *orphans = 0;
  const dd_table* t = cursor->table;
  if (!t->refcntd && !t->refcntu) return 0;
  // The counts of every reference by the parent row they land on (named
  // by its key 1, whichever columns a reference names), summed: a row
  // referred to through two references is set once, to both counts.
  const struct key_desc* key1 = key_desc(t, 1);
  if (!key1 || !key1->parts) {
    *error = std::string("table ") + t->name + " has no key 1";
    return -1;
  }
  const ParentKey parent{t, key1, static_cast<size_t>(_kdb_key_size(key1->parts))};
  Counts counted;
  int rc = 0;
  for (int k = 0; k < t->nto && rc == 0; ++k) {
    const dd_ref_to* to_ref = &t->to_refs[k];
    char name[9];
    std::snprintf(name, sizeof name, "%.8s", to_ref->name);
    // The rules of the reference, from the referring table's current
    // dictionary; its rows are read below with the one they have now.
    const dd_table* referring = [&name] {
      const DdModeScope current(1);
      return ddtable(name);
    }();
    // A table without a dictionary has no rows that were counted.
    if (!referring) continue;
    const dd_ref_from* ref = reference_of(referring, to_ref->name);
    if (!ref || !ref->column) continue;
    // As an insert of the referring row counts: not a reference that is
    // never checked, nor one held back for actions that ask for it.
    if (ref_check_code(ref->mode) == 3 || (ref->mode & 0x100)) continue;
    const bool deletes = ref_delete_rule(ref->mode) == 1 && t->refcntd;
    const bool updates = ref_update_rule(ref->mode) == 1 && t->refcntu;
    if (!deletes && !updates) continue;
    const dd_column* to = ddcolumn_by_ddtable(t, column_part(ref->to_name));
    if (!to) {
      *error = std::string("column ") + ref->to_name + " not found";
      rc = -1;
      break;
    }
    const bool in_physical = (ref->mode & 0x1000) != 0;
    for (const auto& [logical, stored] : referring_companies(name, t->name, company, in_physical)) {
      const bool itself = std::strcmp(name, t->name) == 0 && stored == company;
      const int mode = itself ? mode_of(t) : layout(name, stored);
      rc = count_rows(name, to_ref->name, logical, mode, to, parent, trans, deletes, updates, &counted, error);
      if (rc != 0) break;
    }
  }
  if (rc != 0) return -1;
  // The counter records go to the drivers in sets, one request a set. A
  // set that meets a key without a row goes again one record at a time:
  // the codes set the counters to their counts, so a record of the set
  // that went in already changes nothing the second time, and every key
  // without a row is told. Any other failure is the recount's.
  constexpr size_t kRecordsPerSet = 250;
  std::vector<Counts::const_iterator> set;
  auto fill = [&](Counts::const_iterator it) {
    std::memset(row.data(), 0, static_cast<size_t>(t->int_len));
    kdb_fill_key(row.data(), reinterpret_cast<const unsigned char*>(it->first.data()), key1);
    // Absolute codes: the counter is set to the count (rows with none are
    // 0 already).
    if (t->refcntd) kdb_put_counter(row.data() + t->refcntd->offset, 2 * it->second.first + 1);
    if (t->refcntu) kdb_put_counter(row.data() + t->refcntu->offset, 2 * it->second.second + 1);
  };
  auto one = [&](Counts::const_iterator it) {
    fill(it);
    if (kdb_exec_refcnt(cursor, company) == 0) return 0;
    if (kdb_errno == KDB_E_REFERENCE_MISSING) {
      // Rows that refer to a row the table does not have: nothing to set.
      ++*orphans;
      return 0;
    }
    *error = text("error %d setting the counters of %s", kdb_errno, t->name);
    return -1;
  };
  auto send = [&] {
    if (set.empty()) return 0;
    if (kdb_flush_row_writes(cursor, company) != 0) {
      if (kdb_errno != KDB_E_REFERENCE_MISSING && kdb_errno != KDB_E_NOT_FOUND) {
        *error = text("error %d setting the counters of %s", kdb_errno, t->name);
        return -1;
      }
      for (Counts::const_iterator it : set)
        if (one(it) != 0) return -1;
    }
    set.clear();
    return 0;
  };
  // Writes still buffered go first: a set that fails is then made of
  // these records alone.
  if (kdb_flush_row_writes(cursor, company) != 0) {
    *error = text("error %d setting the counters of %s", kdb_errno, t->name);
    return -1;
  }
  for (auto it = counted.cbegin(); it != counted.cend(); ++it) {
    fill(it);
    if (kdb_exec_refcnt(cursor, company, false) != 0) {
      // Not kept: the set so far and this record go on their own.
      if (send() != 0 || one(it) != 0) return -1;
      continue;
    }
    set.push_back(it);
    if (set.size() == kRecordsPerSet && send() != 0) return -1;
  }
  if (send() != 0) return -1;
  return 0;
}
