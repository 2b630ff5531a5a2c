// kdbreorg: the road of a table's rows in place (indexes dropped and
// created, every row converted and updated under the table's lock, its old
// values kept in a safety dump) with its undo.
#include <cerrno>
#include <cstring>

#include "db/kdb_tools/kdb_reorg_int.h"
#include "db/lib/dbc/kdb_row.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"

namespace kdb_reorg {

bool in_place(Table& tab, Pair& pair, const std::string& dump_name, bool* keep_dump) {
  const int company = pair.company;
  *keep_dump = false;
  std::vector<unsigned char> row;
  kdb_cursor* c = pair.cursor;
  // The safety dump goes where a dump of this name may hold rows of an
  // earlier run: nothing is changed then. A change of indexes only writes
  // no dump: one of this name is not its own and stays.
  const bool own_dump = tab.t.mode != RCF_KEY_MODIFICATION;
  if (!own_dump) {
    *keep_dump = true;
  } else if (dump_in_the_way(dump_name)) {
    *keep_dump = true;  // not ours
    kdb_errno = 0;
    return false;
  }
  if (!commit()) return false;
  std::vector<int> dropped, created;
  bool failed = false;
  // The error that failed the company, whatever the undo meets after it
  // (none for a failure of the dump file or of a conversion).
  int cause = 0;
  auto fail = [&](bool database = true) {
    failed = true;
    cause = database ? kdb_errno : 0;
  };
  for (const RcfIndexMap& m : tab.t.index_map) {
    if (!(m.action & RCF_DROP_OLD_INDEX)) continue;
    int32_t arg = m.old_index;
    g_report.at(14, "%8d", m.old_index);
    if (kdb_exec_table(c, TBL_DROP_INDEX, &arg, company) != 0) {
      if (g_opt.ignore && kdb_errno == 103) {
        g_report.line(32, "Index %d not found for drop index (ignored)", m.old_index);
        continue;
      }
      g_report.line(32, "Error %d for drop index %d", kdb_errno, m.old_index);
      log_mesg(kReconfig, __LINE__, "drop_index", 0, "%s%03d: Error %d for drop index %d", tab.t.name, company,
               kdb_errno, m.old_index);
      fail();
      break;
    }
    dropped.push_back(m.old_index);
  }
  kdb_close(c);
  pair.cursor = nullptr;
  if (!tab.t.index_map.empty())
    for (int i = 0; i < 9; ++i) kdb_schedule();
  kdb_cursor* nc = nullptr;
  bool safety_open = false;
  long updated = 0;
  long not_updated = 0;  // update errors ignored under -i: rows left as they were
  // Rows are committed only once their old values are on disk in the safety
  // dump: the records flushed before the last commit are those the undo
  // puts back (the rows after them are undone by the abort).
  long written = 0;
  long flushed = 0;
  // A write of the safety dump that failed (errno `e`) fails the company.
  auto dump_failed = [&](int e) {
    g_report.line(32, "Write dump error %d", e);
    log_mesg(kReconfig, __LINE__, "dump", 0, "%s%03d: Write to dump %s failed (error %d)", tab.t.name, company,
             dump_name.c_str(), e);
    fail(false);
  };
  auto flush_dump = [&]() {
    if (dump_flush() == 0) {
      flushed = written;
      return true;
    }
    const int e = errno;
    safety_open = false;
    dump_failed(e);
    return false;
  };
  announce(tab);
  auto work = std::make_unique<Work>();
  if (!failed && open_table(&nc, tab, company, 3, false, 1, false, &row) != 0) fail();
  if (!failed) {
    for (const RcfIndexMap& m : tab.t.index_map) {
      if (!(m.action & RCF_CREATE_NEW_INDEX)) continue;
      int32_t arg = m.new_index;
      g_report.at(23, "%8d", m.new_index);
      if (kdb_exec_table(nc, TBL_CREATE_INDEX, &arg, company) != 0) {
        if (g_opt.ignore && kdb_errno == 108) {
          g_report.line(32, "Index %d already exists (ignored)", m.new_index);
          continue;
        }
        g_report.line(32, "Error %d for create index %d", kdb_errno, m.new_index);
        log_mesg(kReconfig, __LINE__, "create_index", 0, "%s%03d: Error %d for create index %d", tab.t.name,
                 company, kdb_errno, m.new_index);
        fail();
        break;
      }
      created.push_back(m.new_index);
    }
  }
  if (!failed && tab.t.mode != RCF_KEY_MODIFICATION) {
    kdb_close(nc);
    nc = nullptr;
    g_report.at(12, "%d         ", tab.t.read_index);
    const int saved_rows = ssts_set_rows(1);
    // The rows are read with the current layout, converted and written back;
    // the table is locked, which lets the client update rows read without
    // a lock of their own.
    kdb_cursor* rc = nullptr;
    if (open_table(&rc, tab, company, 3, true, tab.t.read_index, false, &row) != 0) {
      fail();
    } else if (dump_open(dump_name.c_str(), "w", DUMP_MAX_SIZE, 1) != 0) {
      g_report.line(32, "Can't create dump %s : error %d", dump_name.c_str(), errno);
      log_mesg(kReconfig, __LINE__, "dump", 0, "Can't create dump %s (error %d)", dump_name.c_str(), errno);
      fail(false);
    } else {
      safety_open = true;
      std::vector<unsigned char> new_row(static_cast<size_t>(tab.t.new_dd->int_len) + 16);
      const int old_len = tab.t.old_dd->int_len;
      int code = DB_FIRST;
      for (;;) {
        check_stop();
        if (kdb_exec_row(rc, code, 0, company) != 0) {
          if (kdb_errno == 110) {
            if (code == DB_FIRST) g_report.at(32, "No rows in table");
            break;
          }
          g_report.line(32, code == DB_FIRST ? "Read first error %d" : "Read next error %d", kdb_errno);
          log_mesg(kReconfig, __LINE__, "read", 0, "%s%03d: Read error %d", tab.t.name, company, kdb_errno);
          fail();
          break;
        }
        code = DB_NEXT;
        if (dump_write(row.data(), old_len) != 0) {
          g_report.line(32, "Write dump error %d", errno);
          safety_open = false;
          fail(false);
          break;
        }
        ++written;
        if (convert_row(&tab.t, row.data(), new_row.data()) != 0) {
          g_report.line(32, "Error during conversion");
          g_report.at(0, "%s%03d", tab.t.name, company);
          log_mesg(kOutput, __LINE__, "convert_row", 0, "Error during conversion");
          fail(false);
          break;
        }
        std::memcpy(row.data(), new_row.data(), static_cast<size_t>(tab.t.new_dd->int_len));
        if (kdb_exec_row(rc, DB_UPDATE, 0, company) != 0) {
          if (g_opt.ignore) {
            // The row keeps its stored values: it is not an updated row.
            ++not_updated;
            continue;
          }
          g_report.line(32, "Update error %d", kdb_errno);
          fail();
          break;
        }
        ++updated;
        g_current.rows = updated;
        if (updated % g_opt.progress == 0) g_report.progress(updated);
        if (updated % g_opt.rows_per_trans == 0) {
          if (!flush_dump()) break;
          if (!commit()) {
            fail();
            break;
          }
          // The commit ends the table's lock, under which the next rows
          // are updated.
          int32_t arg = 0;
          if (kdb_exec_table(rc, TBL_LOCK, &arg, company) != 0) {
            g_report.line(32, "Can't access/lock table (errno %d)", kdb_errno);
            log_mesg(kReconfig, __LINE__, "lock", 0, "%s%03d: Can't access/lock table (errno %d)", tab.t.name,
                     company, kdb_errno);
            fail();
            break;
          }
        }
      }
      if (!failed && flush_dump()) {
        safety_open = false;
        if (dump_close() != 0) dump_failed(errno);
      }
      if (safety_open) dump_close();
      if (!failed && !commit(true)) fail();
    }
    kdb_close(rc);
    ssts_set_rows(saved_rows);
  }
  if (nc) kdb_close(nc);
  // The counters of the rows, as the rows that refer to them count.
  auto recount_in = [&](int dd_mode) {
    kdb_cursor* cc = nullptr;
    if (!(tab.t.new_dd->refcntd || tab.t.new_dd->refcntu) && !(tab.t.old_dd->refcntd || tab.t.old_dd->refcntu))
      return;
    if (open_table(&cc, tab, company, dd_mode, false, 1, false, &row) != 0) {
      g_counters_failed = true;
      return;
    }
    recount(tab, company, cc, row);
    kdb_close(cc);
  };
  if (!failed) {
    recount_in(3);
    if (not_updated > 0) g_report.line(32, "%ld rows not updated (errors ignored)", not_updated);
    if (own_dump) dump_remove(dump_name.c_str());
    return true;
  }
  // Undo in the reverse order: the saved rows, the created indexes, the
  // dropped ones. The company's result follows the error that failed it,
  // not those of the undo.
  kdb_exec_db(TRANS_ABORT, g_active);
  g_report.at(32, "Undo ....");
  bool undo_ok = true;
  long not_restored = 0;  // rows skipped under -i: their old values are only in the dump
  if (flushed > 0) {
    kdb_cursor* uc = nullptr;
    if (open_table(&uc, tab, company, 3, false, 1, false, &row) != 0) {
      undo_ok = false;
    } else if (dump_open(dump_name.c_str(), "r", DUMP_MAX_SIZE, 1) != 0) {
      g_report.line(32, "Can't open dump %s : error %d", dump_name.c_str(), errno);
      undo_ok = false;
    } else {
      const int old_len = tab.t.old_dd->int_len;
      std::vector<unsigned char> saved(static_cast<size_t>(old_len));
      long n = 0;
      int got = 0;
      for (; undo_ok && n < flushed && (got = dump_read(saved.data(), old_len)) > 0; ++n) {
        std::memcpy(row.data(), saved.data(), static_cast<size_t>(old_len));
        if (kdb_exec_row(uc, DB_EQ_LOCKED, 0, company) != 0) {
          g_report.line(32, "Read equal error %d (%ld)", kdb_errno, n);
          if (!g_opt.ignore) undo_ok = false;
          ++not_restored;
          continue;
        }
        // The saved values under the lock the read gave the row (the saved
        // one is that of the row's read before its update).
        const int32_t lock = get_dlock_from_row(uc->table, row.data());
        std::memcpy(row.data(), saved.data(), static_cast<size_t>(old_len));
        put_dlock_in_row(uc->table, row.data(), lock);
        if (kdb_exec_row(uc, DB_UPDATE, 0, company) != 0) {
          g_report.line(32, "Insert error %d (%ld)", kdb_errno, n);
          if (!g_opt.ignore) undo_ok = false;
          ++not_restored;
        }
      }
      if (got < 0) {
        g_report.line(32, "Read dump error %d", errno);
        undo_ok = false;
      } else if (undo_ok && n < flushed) {
        // Fewer records than were flushed: rows committed have no copy.
        g_report.line(32, "Read dump error %d", EIO);
        undo_ok = false;
      }
      dump_close();
      if (undo_ok && !commit()) undo_ok = false;
    }
    if (uc) kdb_close(uc);
  }
  if (undo_ok && !created.empty()) {
    kdb_cursor* dc = nullptr;
    if (open_table(&dc, tab, company, 3, false, 1, false, &row) != 0) {
      undo_ok = false;
    } else {
      for (int index : created) {
        int32_t arg = index;
        if (kdb_exec_table(dc, TBL_DROP_INDEX, &arg, company) != 0) {
          g_report.line(32, "Error %d for drop index %d", kdb_errno, index);
          undo_ok = false;
          break;
        }
      }
      kdb_close(dc);
    }
  }
  if (undo_ok && !dropped.empty()) {
    announce(tab);
    work = std::make_unique<Work>();
    kdb_cursor* oc = nullptr;
    if (open_table(&oc, tab, company, 1, false, 1, false, &row) != 0) {
      undo_ok = false;
    } else {
      for (int index : dropped) {
        int32_t arg = index;
        if (kdb_exec_table(oc, TBL_CREATE_INDEX, &arg, company) != 0) {
          g_report.line(32, "Error %d for create index %d", kdb_errno, index);
          undo_ok = false;
          break;
        }
      }
      kdb_close(oc);
    }
  }
  if (undo_ok && not_restored > 0) {
    g_report.line(32, "%ld rows not restored, dump %s kept", not_restored, dump_name.c_str());
    *keep_dump = true;
  } else if (undo_ok) {
    recount_in(dropped.empty() ? 3 : 1);
    if (own_dump) dump_remove(dump_name.c_str());
    g_report.end();
  } else {
    *keep_dump = true;
  }
  work.reset();
  kdb_errno = cause;
  return false;
}

}  // namespace kdb_reorg
