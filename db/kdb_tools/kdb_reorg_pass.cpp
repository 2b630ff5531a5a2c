// kdbreorg: the test mode's report and the two passes over the tables.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "db/kdb_tools/kdb_reorg_int.h"
#include "db/lib/dbc/kdb_row.h"
#include "general/lib/al_1/env/al_dberr.h"

namespace kdb_reorg {

// Reads the bits of a table's mode to tell what reconfiguration it needs, then either reports that
// or carries it out in two passes. The first pass opens a cursor for a table and company with work
// to do and stores both as a pair in the table. The second pass goes through those pairs, takes
// the rows through a dump or in place, and puts the outcome on the success or error list. The
// pairs are what links the passes, so a table left without any is skipped by the second one, and
// the first must have run before it.
bool domain_change(uint32_t mode) { return mode & (RCF_DOMAIN_CHANGE | RCF_PRECISION_CHANGE); }
// True only when the precision bit stands without the key, dump or domain bits.
// RCF_PRECISION_CHANGE together with RCF_KEY_MODIFICATION gives false, and such a table is then
// treated as an ordinary reconfiguration.
bool precision_only(uint32_t mode) {
  return (mode & RCF_PRECISION_CHANGE) && !(mode & (RCF_KEY_MODIFICATION | RCF_PRE_POST_DUMP | RCF_DOMAIN_CHANGE));
}

void test_mode(std::vector<Table>& tables) {
  // With an error list named, the answer goes to the lists and no report is printed. list_line is
  // called directly because failure() would also set g_status to 1, and finding work in a test run
  // does not change the exit status kept there.
  if (!g_opt.err_file.empty()) {
    for (Table& t : tables) {
      const uint32_t m = t.t.mode;
      if (g_opt.domain_skip) {
        if (!domain_change(m)) list_line(&g_err, &g_err_failed, g_opt.err_file, t.t.name, t.t.company);
      } else if (m != 0) {
        list_line(&g_err, &g_err_failed, g_opt.err_file, t.t.name, t.t.company);
      } else {
        success(t.t.name, t.t.company);
      }
    }
    return;
  }
  g_report.line(0, "Table     Reconfiguration mode");
  g_report.line(0, "--------  --------------------------------------------");
  for (Table& t : tables) {
    const uint32_t m = t.t.mode;
    g_report.at(0, "%s", t.t.name);
    if (m == 0) g_report.line(10, "No reconfiguration necessary");
    if (m != 0 && !precision_only(m)) {
      g_report.line(10, (m & RCF_PRE_POST_DUMP) ? "Reconfiguration with use of pre/post dump"
                                                 : "Reconfiguration without use of pre/post dump");
      if (m & RCF_DOMAIN_CHANGE) g_report.line(10, "Domain change");
    }
    // Whether such a table needs any work is known only once the driver has answered in
    // second_pass, so neither of the dump lines above is printed for it.
    if (precision_only(m)) {
      g_report.line(10, "Reconfiguration depending on db driver");
      g_report.line(10, "Precision domain change");
    }
    if (m & RCF_KEY_MODIFICATION) g_report.line(10, "Key modification necessary");
    // The success list holds what needs nothing: a test run changes nothing.
    if (m == 0) success(t.t.name, t.t.company);
  }
}

namespace {

// A company number in the table entry itself wins over the companies of the options. The result is
// empty when neither gives one, a case first_pass handles apart.
std::vector<int> companies_of(const Table& t) {
  if (t.t.company >= 0) return {t.t.company};
  return g_opt.companies;
}

// data and length go in holding the table's name with its terminator and come back changed if the
// driver answers. Only an answer of at least one byte whose first byte is zero counts as no; an
// error or silence gives false, so the caller goes on with the work.
bool first_byte_no(int code, const Table& t) {
  const char* data = t.t.name;
  int length = static_cast<int>(std::strlen(t.t.name)) + 1;
  // Without an answer data still points at the table's name.
  if (kdb_exec_server_reply(code, &data, &length, g_trans) != 0 || data == t.t.name) return false;
  return length > 0 && data && data[0] == 0;
}

}  // namespace

void first_pass(std::vector<Table>& tables) {
  int opens = 0;
  for (Table& tab : tables) {
    check_stop();
    const std::vector<int> companies = companies_of(tab);
    for (int company : companies) kdb_start_drivers_for_table(tab.t.old_dd, company, g_trans);
    announce(tab);
    if (tab.t.mode == 0) {
      for (int company : companies) success(tab.t.name, company);
      // Company -1 makes list_line write the bare table name without a number.
      if (companies.empty()) success(tab.t.name, -1);
      continue;
    }
    if (g_opt.domain_skip && domain_change(tab.t.mode)) {
      g_report.at(0, "%s", tab.t.name);
      g_report.line(32, "Not reconfigured because of domain change");
      continue;
    }
    if (companies.empty()) {
      g_report.at(0, "%s", tab.t.name);
      g_report.line(32, "No company number specified");
      continue;
    }
    for (int company : companies) {
      // A plus table gets its pair without a cursor or row buffer: second_pass checks for an
      // existing dump of it instead of having the old table opened here.
      if (tab.plus) {
        tab.pairs.push_back({company, nullptr, nullptr});
        continue;
      }
      // The row buffer is shared with the pair, so it outlives this iteration together with the
      // cursor that was opened on it.
      auto row = std::make_shared<std::vector<unsigned char>>();
      kdb_cursor* c = nullptr;
      if (open_table(&c, tab, company, 1, true, tab.t.read_index, true, row.get()) == 0) {
        tab.pairs.push_back({company, c, row});
        // Commits after every tenth opened cursor, with the remainder committed after the loops:
        // 23 opens commit at 10, at 20 and once more at the end, while 20 opens need no last
        // commit.
        if (++opens % 10 == 0 && kdb_exec_db(TRANS_COMMIT, g_trans) != 0) fatal(format("Commit error %d", kdb_errno));
        continue;
      }
      // Saved at once, since the second open_table below can change kdb_errno.
      const int e = kdb_errno;
      // The old layout was refused, so the table is tried once more with dictionary mode 3, the
      // new layout. If that opens, the table is noted in g_new_layout and reported. Either way the
      // mode goes back to 1 and the company counts as a success without a pair.
      if (e == 512) {
        kdb_cursor* n = nullptr;
        std::vector<unsigned char> nrow;
        if (open_table(&n, tab, company, 3, true, 1, true, &nrow) == 0) {
          g_new_layout.insert({tab.t.name, company});
          g_report.at(0, "%s%03d", tab.t.name, company);
          g_report.at(32, "....");
          g_report.line(32, "Probably already reconfigured");
          kdb_close(n);
        }
        init_dd_mode(1);
        success(tab.t.name, company);
      } else if (e == 506) {
        success(tab.t.name, company);
      } else {
        g_report.at(0, "%s%03d", tab.t.name, company);
        g_report.line(32, "Can't open cursor on %s table (error %d)", "old", e);
        failure(tab.t.name, company);
      }
    }
  }
  if (opens % 10 != 0 && kdb_exec_db(TRANS_COMMIT, g_trans) != 0) fatal(format("Commit error %d", kdb_errno));
}

namespace {

// Whether rows of `child` refer to `parent` and are counted in its
// counters (by either of its dictionaries).
bool counted_in(const Table& parent, const Table& child) {
  if (std::strcmp(parent.t.name, child.t.name) == 0) return false;
  for (const dd_table* dd : {parent.t.old_dd, parent.t.new_dd}) {
    if (!dd || !(dd->refcntd || dd->refcntu)) continue;
    // A reference is named by table and column with a point between them, so eight equal
    // characters and a point at index 8 mean the whole table name matched.
    for (int k = 0; k < dd->nto; ++k)
      if (std::strncmp(dd->to_refs[k].name, child.t.name, 8) == 0 && dd->to_refs[k].name[8] == '.') return true;
  }
  return false;
}

// A table whose counters count the rows of other tables of the run goes
// before them: its count reads their rows as they are before their
// reorganisation, in the layout their current dictionaries describe. A
// cycle of such tables keeps the order it was given in.
void parents_first(std::vector<Table>& tables) {
  // Each move lifts a counting table to just before the first table it counts and keeps the rest
  // in order: if C counts A, then A B C becomes C A B. The search then starts again. Two tables
  // that count each other are not moved for it, but a longer cycle would rotate for ever without
  // the limit of n * n moves, 9 for three tables.
  const size_t n = tables.size();
  for (size_t moves = 0; moves < n * n;) {
    bool moved = false;
    for (size_t i = 0; i < n && !moved; ++i)
      for (size_t j = i + 1; j < n && !moved; ++j)
        if (counted_in(tables[j], tables[i]) && !counted_in(tables[i], tables[j])) {
          std::rotate(tables.begin() + static_cast<std::ptrdiff_t>(i), tables.begin() + static_cast<std::ptrdiff_t>(j),
                      tables.begin() + static_cast<std::ptrdiff_t>(j + 1));
          moved = true;
        }
    if (!moved) break;
    ++moves;
  }
}

}  // namespace

void second_pass(std::vector<Table>& tables) {
  g_switching = true;
  parents_first(tables);
  for (Table& tab : tables) {
    if (tab.pairs.empty()) continue;
    check_stop();
    // A reference, so a dump bit added below stays in the table and also decides the route and the
    // clean-up for each of its companies.
    uint32_t& mode = tab.t.mode;
    // A driver that answers zero to code 7 needs no rewrite for a mere precision change. The
    // cursors from first_pass are closed and the companies listed as done, unless a reorganisation
    // was asked for anyway.
    if (precision_only(mode) && !g_opt.reorganise && first_byte_no(7, tab)) {
      for (Pair& p : tab.pairs) {
        if (p.cursor) kdb_close(p.cursor);
        success(tab.t.name, p.company);
      }
      continue;
    }
    if (!(mode & RCF_PRE_POST_DUMP)) {
      const char* data = tab.t.name;
      int length = static_cast<int>(std::strlen(tab.t.name)) + 1;
      // A driver that does not answer leaves data at the table's name: only
      // an answer of its own asks for the dump.
      const bool asked = kdb_exec_server_reply(4, &data, &length, g_trans) == 0 && data != tab.t.name &&
                         length > 0 && data && data[0] != 0;
      if (g_opt.force_dump || asked) mode |= RCF_PRE_POST_DUMP;
      if (mode & RCF_PRE_POST_DUMP) tab.t.read_index = 1;
    }
    for (Pair& p : tab.pairs) {
      check_stop();
      // Table xqadv200 and company 1 give the file name R.xqadv200001 in the dump directory.
      const std::string dump_name = format("%s/R.%s%03d", g_opt.dump_dir.c_str(), tab.t.name, p.company);
      // stop_now reads g_current to tell where the run was stopped. Every way out of this loop
      // body must set active back to false, or a later stop would name a table that is already
      // finished.
      g_current.active = true;
      std::snprintf(g_current.table, sizeof g_current.table, "%s", tab.t.name);
      g_current.company = p.company;
      g_current.rows = 0;
      g_report.at(0, "%s%03d", tab.t.name, p.company);
      if (tab.plus) {
        // The check gives 1 for a complete dump, 0 for an incomplete one and a negative value when
        // it cannot be checked; errno is worth printing only in the last case. The dump is left on
        // disk for all failures here.
        const int complete = dump_check(dump_name.c_str(), 5);
        if (complete != 1) {
          if (complete < 0)
            g_report.line(32, "Can't open dump %s : errno %d", dump_name.c_str(), errno);
          else
            g_report.line(32, "Invalid dump file '%s'", dump_name.c_str());
          failure(tab.t.name, p.company);
          g_current.active = false;
          continue;
        }
      }
      // When the company's table is kept under another physical company, its rows are not touched
      // under this number. It is reported, its cursor closed, and it is listed as a success. A
      // negative answer does not stop the work.
      const int physical = kdb_get_physical_compnr(tab.t.name, p.company);
      if (physical >= 0 && physical != p.company) {
        g_report.at(32, "Unallowed (logical) compnr %03d (physical %03d) for reconfig\n", p.company, physical);
        if (p.cursor) kdb_close(p.cursor);
        p.cursor = nullptr;
        success(tab.t.name, p.company);
        g_current.active = false;
        continue;
      }
      bool keep = false;
      // This flag is global, so it is cleared for each company; otherwise one company's counter
      // failure would put the next one on the error list.
      g_counters_failed = false;
      const bool ok = (mode & RCF_PRE_POST_DUMP) ? through_dump(tab, p, dump_name, &keep)
                                                 : in_place(tab, p, dump_name, &keep);
      // Back to the current dictionaries whichever route was taken and whether or not it worked,
      // before the next table is looked at.
      init_dd_mode(1);
      if (ok) g_new_layout.insert({tab.t.name, p.company});
      if (p.cursor) {
        kdb_close(p.cursor);
        p.cursor = nullptr;
      }
      g_report.end();
      if (ok && g_counters_failed) {
        // Every row is in the table, but its counters are not right.
        failure(tab.t.name, p.company);
        dump_remove(dump_name.c_str());
      } else if (ok) {
        success(tab.t.name, p.company);
        if (!keep) dump_remove(dump_name.c_str());
      } else if (kdb_errno == 512) {
        // A failure with error 512 is taken, as in first_pass, to mean that the work was done
        // earlier, so the company is a success.
        g_report.at(32, "....");
        g_report.line(32, "Probably already reconfigured");
        success(tab.t.name, p.company);
        if (!keep) dump_remove(dump_name.c_str());
      } else {
        // On a real failure the dump is removed only if this run went through one and did not ask
        // to keep it.
        failure(tab.t.name, p.company);
        if (!keep && (mode & RCF_PRE_POST_DUMP)) dump_remove(dump_name.c_str());
      }
      g_current.active = false;
    }
  }
}

}  // namespace kdb_reorg
