// kdbreorg: the road of a table's rows through the dump (dump, drop,
// create, reload, indexes) with its undo.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "db/kdb_tools/kdb_dumpq.h"
#include "db/kdb_tools/kdb_reorg_int.h"
#include "db/lib/dbc/kdb_row.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"

namespace kdb_reorg {

namespace {

// Switches the client's reference checks and counting off while it lives
// (when `on`), and on again at end().
struct RefsOff {
  bool on;
  explicit RefsOff(bool off) : on(off) {
    if (on) kdb_set_refs_off(1);
  }
  void end() {
    if (on) kdb_set_refs_off(0);
    on = false;
  }
  ~RefsOff() { end(); }
};

// The tables that the rows of `dd` refer to, other than itself, each once.
std::vector<std::string> parents_of(const dd_table& dd) {
  std::vector<std::string> out;
  for (int k = 0; k < dd.nfrom; ++k) {
    char name[9];
    std::snprintf(name, sizeof name, "%.8s", dd.from_refs[k].to_name);
    if (std::strcmp(name, dd.name) == 0 || std::find(out.begin(), out.end(), name) != out.end()) continue;
    out.push_back(name);
  }
  return out;
}

// Whether a table that the rows of `dd` refer to has a new dictionary while
// its rows of the physical company that `company` maps to are in the layout
// of the current one.
bool a_parent_misread(const dd_table& dd, int company) {
  for (const std::string& name : parents_of(dd)) {
    if (!has_new_dictionary(name.c_str())) continue;
    const int physical = kdb_get_physical_compnr(name.c_str(), company);
    if (layout_of(name.c_str(), physical >= 0 ? physical : company) == 1) return true;
  }
  return false;
}

// Reloads the dump into the open cursor: converted to the new layout when
// `convert`. The rows inserted; -1 on a failure that ends the reload.
// *kept_back counts rows that could not go in (conversion failures, rows
// skipped under -i).
//
// With `in_sets` the rows go to the drivers in sets, one request a set up
// to the next progress count or commit, which the drivers insert as
// arrays. A set that fails, for any row or as a whole, is rolled back with
// every row since the last commit, and those rows go in again one at a
// time: the first failing row is then found and handled (its message, -i,
// the undo) as in a reload of single rows, and progress already shown is
// not shown again. The rows then go one at a time up to the next commit.
// A reload that accepts duplicates keeps to single rows when references
// are on: a row accepted as a duplicate leaves its parents' counters.
long reload(Table& tab, int company, kdb_cursor* c, std::vector<unsigned char>& row, bool convert, int32_t flags,
            const std::string& dump_name, long* kept_back, bool in_sets) {
  const dd_table* old_dd = tab.t.old_dd;
  const int old_len = old_dd->int_len;
  if (dump_open(dump_name.c_str(), "r", g_opt.max_size, 5) != 0) {
    g_report.line(32, "Can't open dump %s : errno %d", dump_name.c_str(), errno);
    return -1;
  }
  std::vector<unsigned char> old_row(static_cast<size_t>(old_len));
  long rows = 0;
  g_current.rows = 0;
  const bool sets_allowed = in_sets && (!(flags & KDB_ACCEPT_DUPLICATE) || g_opt.refs_off);
  bool sets = sets_allowed;
  bool replaying = false;
  const size_t width = row.size();
  std::vector<unsigned char> given;  // the rows since the last commit (sets only)
  size_t verified = 0;               // of those, the rows of sets that went in
  long pending = 0;                  // rows buffered since the last set
  long committed = 0;                // rows at the last commit
  auto end_reload = [&] {
    kdb_exec_db(TRANS_ABORT, g_active);
    dump_close();
  };
  // One row on its own: 1 inserted, 0 skipped under -i, -1 the end.
  auto insert_one = [&]() -> int {
    if (kdb_exec_row(c, DB_INSERT, flags, company) == 0) {
      ++rows;
      return 1;
    }
    const int e = kdb_errno;
    if (g_opt.ignore && e != 523) {
      ++*kept_back;
      return 0;
    }
    g_report.line(32, "Insert error %d (%ld)", e, rows);
    log_mesg(kReconfig, __LINE__, "insert", 0, "%s%03d: Insert error %d (%ld)", tab.t.name, company, e, rows);
    end_reload();
    kdb_errno = e;
    return -1;
  };
  // The progress and the commit after a row; false at the end.
  auto after_row = [&](bool show) {
    g_current.rows = rows;
    if (rows % g_opt.progress == 0 && show) g_report.progress(rows);
    if (rows % g_opt.rows_per_trans == 0) {
      if (!commit()) {
        end_reload();
        return false;
      }
      committed = rows;
      given.clear();
      verified = 0;
      sets = sets_allowed && !replaying;
    }
    return true;
  };
  // The rows since the last commit again, one at a time: 0, or -1 at the end.
  auto replay = [&]() -> int {
    kdb_exec_db(TRANS_ABORT, g_active);
    rows = committed;
    pending = 0;
    sets = false;
    replaying = true;
    const std::vector<unsigned char> list = std::move(given);
    const size_t shown = verified;
    given.clear();
    verified = 0;
    for (size_t i = 0; i * width < list.size(); ++i) {
      std::memcpy(row.data(), list.data() + i * width, width);
      const int inserted = insert_one();
      if (inserted < 0 || (inserted > 0 && !after_row(i >= shown))) return -1;
    }
    replaying = false;
    return 0;
  };
  // Sends the rows buffered: 1 sent, 0 a failure replayed, -1 the end.
  auto send_set = [&]() -> int {
    if (pending == 0) return 1;
    if (kdb_flush_row_writes(c, company) != 0) return replay();
    pending = 0;
    verified = given.size() / width;
    return 1;
  };
  for (;;) {
    if (sets && g_signal && send_set() < 0) return -1;
    check_stop();
    const int got = dump_read(old_row.data(), old_len);
    const int read_errno = errno;
    if (got <= 0 && sets && send_set() < 0) return -1;
    if (got == 0) break;
    if (got < 0) {
      g_report.line(32, "Read dump error %d", read_errno);
      dump_close();
      return -1;
    }
    if (convert) {
      if (convert_row(&tab.t, old_row.data(), row.data()) != 0) {
        // The rows before it go first, with their errors.
        if (sets && send_set() < 0) return -1;
        g_report.line(32, "Error during conversion");
        g_report.at(0, "%s%03d", tab.t.name, company);
        log_mesg(kOutput, __LINE__, "convert_row", 0, "Error during conversion");
        ++*kept_back;
        // The row's old values stay in the dump, which is kept.
        continue;
      }
    } else {
      std::memcpy(row.data(), old_row.data(), static_cast<size_t>(old_len));
    }
    if (sets) {
      given.insert(given.end(), row.begin(), row.end());
      if (kdb_exec_row(c, DB_INSERT_BUFFERED, flags & ~KDB_ACCEPT_DUPLICATE, company) != 0) {
        if (replay() < 0) return -1;
        continue;
      }
      ++pending;
      ++rows;
      g_current.rows = rows;
      if (rows % g_opt.progress == 0 || rows % g_opt.rows_per_trans == 0) {
        const int sent = send_set();
        if (sent < 0) return -1;
        if (sent == 0) continue;  // the replay took the rows' progress and commit
      }
    } else {
      // A row skipped under -i moves neither the progress nor the commit.
      const int inserted = insert_one();
      if (inserted < 0) return -1;
      if (inserted == 0) continue;
    }
    if (!after_row(true)) return -1;
  }
  dump_close();
  if (!commit()) {
    kdb_exec_db(TRANS_ABORT, g_active);
    return -1;
  }
  return rows;
}

// The undo's reload of the dump into the original table `back`, which it
// closes: the parents' counters are counted again, and the dump goes only
// when every row went back (rows skipped under -i exist only in it).
void undo_reload(Table& tab, int company, kdb_cursor* back, std::vector<unsigned char>& row, int32_t flags,
                 const std::string& dump_name, bool in_sets, bool* keep_dump) {
  long kept = 0;
  const long n = reload(tab, company, back, row, false, flags, dump_name, &kept, in_sets);
  if (n >= 0) recount(tab, company, back, row);
  kdb_close(back);
  if (n >= 0 && kept == 0) {
    *keep_dump = false;
    g_report.end();
  } else if (kept > 0) {
    g_report.line(32, "%ld rows not reloaded, dump %s kept", kept, dump_name.c_str());
  }
}

}  // namespace

bool dump_in_the_way(const std::string& dump_name) {
  const std::string present = dump_file_present(dump_name.c_str());
  if (present.empty()) return false;
  g_report.line(32, "dump file already exists (%s), not allowed to overwite", present.c_str());
  log_mesg(kReconfig, __LINE__, "dump", 0, "dump file already exists (%s), not allowed to overwite", present.c_str());
  return true;
}

bool through_dump(Table& tab, Pair& pair, const std::string& dump_name, bool* keep_dump) {
  const int company = pair.company;
  std::vector<unsigned char> row;
  *keep_dump = false;
  kdb_cursor* c = pair.cursor;
  if (!tab.plus) {
    if (dump_in_the_way(dump_name)) {
      *keep_dump = true;  // not ours
      return false;
    }
    const long written = write_dump(tab.t.name, company, c->table, dump_name, g_opt.max_size, g_trans,
                                    [](long rows) {
                                      g_current.rows = rows;
                                      check_stop();
                                      if (rows == 1) g_report.at(12, "*         ");
                                      if (rows % g_opt.progress == 0) g_report.progress(rows);
                                    },
                                    [](const char* text) { g_report.line(32, "%s", text); });
    if (written < 0) {
      kdb_exec_db(TRANS_ABORT, g_trans);
      return false;
    }
    if (written == 0) g_report.at(12, "*         ");
  }
  // From here on the rows may live only in the dump.
  *keep_dump = true;
  bool dropped = true;
  if (c) {
    if (!commit()) return false;
    int32_t arg = g_opt.drop_argument;
    if (kdb_exec_table(c, TBL_DROP, &arg, company) != 0) {
      const int e = kdb_errno;
      g_report.line(32, "Drop %s table error %d", "original", e);
      log_mesg(kReconfig, __LINE__, "drop", 0, "%s%03d: Drop %s table error %d", tab.t.name, company, "original", e);
      dropped = false;
    }
    kdb_close(c);
    pair.cursor = nullptr;
  }
  const bool key_change = tab.t.mode & RCF_KEY_MODIFICATION;
  if (!dropped) {
    if (g_opt.reorganise) return false;
    // Undo: the rows back into the table that is still there.
    g_report.at(32, "Undo ....");
    kdb_cursor* back = nullptr;
    if (open_table(&back, tab, company, 1, true, 1, false, &row) != 0) return false;
    undo_reload(tab, company, back, row, KDB_ACCEPT_DUPLICATE, dump_name, false, keep_dump);
    return false;
  }
  // The new table.
  const int dd_mode = g_opt.reorganise ? 1 : 3;
  if (dd_mode == 3) announce(tab);
  // A parent whose rows the client would check and count with its new
  // dictionary while its rows are in the layout of the current one: the
  // new table's rows go in without the client's reference work, for every
  // parent, so every parent's counters are counted again afterwards, as
  // the inserts would have counted them (the drop gave their counts back).
  const bool refs_skipped = dd_mode == 3 && !g_opt.refs_off && a_parent_misread(*tab.t.new_dd, company);
  RefsOff refs_off(refs_skipped);
  auto work = std::make_unique<Work>();
  kdb_cursor* nc = nullptr;
  bool created = false;
  bool ok = false;
  long kept_back = 0;
  if (open_table(&nc, tab, company, dd_mode, false, 1, false, &row) == 0) {
    if (tab.plus) {
      int32_t arg = g_opt.drop_argument;
      if (kdb_exec_table(nc, TBL_DROP, &arg, company) != 0 && kdb_errno != 506) {
        g_report.line(32, "Drop %s table error %d", "new", kdb_errno);
      }
    }
    const bool without_indexes = g_opt.fast && (g_opt.reorganise || !key_change);
    int32_t arg = without_indexes ? 1 : 0;
    if (kdb_exec_table(nc, TBL_CREATE, &arg, company) != 0) {
      const int e = kdb_errno;
      const char* which = g_opt.reorganise ? "original" : "new";
      g_report.line(32, "Can't create %s table (error %d)", which, e);
      log_mesg(kReconfig, __LINE__, "create", 0, "%s%03d: Can't create %s table (error %d)", tab.t.name, company,
               which, e);
    } else {
      created = true;
      const int32_t flags = (!key_change || g_opt.reorganise) ? KDB_ACCEPT_DUPLICATE : 0;
      const long n = reload(tab, company, nc, row, !g_opt.reorganise, flags, dump_name, &kept_back, true);
      if (n >= 0 && tab.plus && n == 0 && kept_back == 0) g_report.at(32, "No rows in table");
      if (n >= 0) {
        ok = true;
        if (without_indexes) {
          g_report.at(32, "Adding indexes ... ");
          int32_t all = 9999;
          if (kdb_exec_table(nc, TBL_CREATE_INDEX, &all, company) != 0) {
            const int e = kdb_errno;
            g_report.line(0, "Error %d for create index %d.", e, all);
            log_mesg(kReconfig, __LINE__, "create_index", 0, "Error %d for create all indexes (index %d).", e, all);
            ok = false;
          } else {
            g_report.at(0, "done.");
          }
        }
        if (ok) recount(tab, company, nc, row);
        if (ok && refs_skipped) {
          g_new_layout.insert({tab.t.name, company});
          for (const std::string& parent : parents_of(*tab.t.new_dd)) recount_parent(parent.c_str(), company);
        }
      }
    }
  }
  if (ok && kept_back == 0) {
    kdb_close(nc);
    *keep_dump = false;
    return true;
  }
  if (ok) {
    // Rows that did not go in exist only in the dump: it stays.
    kdb_close(nc);
    g_report.line(32, "%ld rows not reloaded, dump %s kept", kept_back, dump_name.c_str());
    *keep_dump = true;
    return false;
  }
  if (g_opt.reorganise) {
    if (nc) kdb_close(nc);
    return false;
  }
  // Undo: drop the new table, create the original again and reload it.
  g_report.at(32, "Undo ....");
  if (nc && created) {
    int32_t arg = g_opt.drop_argument;
    if (kdb_exec_table(nc, TBL_DROP, &arg, company) != 0) {
      g_report.line(32, "Drop %s table error %d", "new", kdb_errno);
      log_mesg(kReconfig, __LINE__, "drop", 0, "%s%03d: Drop %s table error %d", tab.t.name, company, "new",
               kdb_errno);
      kdb_close(nc);
      return false;
    }
  }
  if (nc) kdb_close(nc);
  // The original's rows go back as they went out, with the references on.
  refs_off.end();
  commit();
  announce(tab);
  work = std::make_unique<Work>();
  kdb_cursor* back = nullptr;
  if (open_table(&back, tab, company, 1, false, 1, false, &row) != 0) return false;
  int32_t arg = 0;
  if (kdb_exec_table(back, TBL_CREATE, &arg, company) != 0) {
    g_report.line(32, "Can't create %s table (error %d)", "original", kdb_errno);
    kdb_close(back);
    return false;
  }
  undo_reload(tab, company, back, row, key_change ? 0 : KDB_ACCEPT_DUPLICATE, dump_name, true, keep_dump);
  return false;
}

}  // namespace kdb_reorg
