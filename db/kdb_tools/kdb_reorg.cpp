// kdbreorg: options, table list, test mode, the two passes, the dump road
// with its undo, the in-place road with its safety dump and undo, result
// lists and the stop on a signal.
#include "db/kdb_tools/kdb_reorg.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/kdb_tools/kdb_column.h"
#include "db/kdb_tools/kdb_dump.h"
#include "db/kdb_tools/kdb_rcf.h"
#include "db/kdb_tools/kdb_dumpq.h"
#include "db/kdb_tools/kdb_refcount.h"
#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_cursor.h"
#include "db/lib/dbc/kdb_row.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_version.h"
#include "logic/kic/kic_getopt.h"

namespace {

const char kReconfig[] = "kdb_reconfig";
const char kUtil[] = "kdb_util";
const char kOutput[] = "kdb_output";
const char kSignal[] = "kdb_signal";

const char kOptions[] = "uUscinmfp:Te:o:N:E:I:O:C:d:t:r:RZBS:M:";

const char* const kFullUsage[] = {
    " -s : Suppress messages\n",
    " -d : Database Driver type \n",
    "      O(racle) I(nformix)\n",
    "      S(ybase) D(B2) M(SQL-Server) N(onStop SQL)\n",
    "      <host>  - remote system (name is <host>)\n",
    "      <driver>[<spec>]  - driver name [ specification ]\n",
    " -r <rows/transaction>: The number of inserted rows per transaction\n",
    " -t : Specify directory for dump files\n",
    " -o : File with succesfully reconfigured tables\n",
    " -e : File with unsuccesfully reconfigured tables\n",
    " -i : Ignore errors during reconfiguration (e.g. duplicates)\n",
    " -N : table list (ex: xqadv200)\n",
    " -I : File with table names\n",
    " -O <file>: Redirects output to output-file <file>\n",
    " -E <file>: Redirects errors to error-file <file>\n",
    " -p <pack. comb.>: define package combination\n",
    " -m : Disable domain constraints\n",
    " -n : Ignore referential integrity constraints\n",
    " -f : fast rebuild of table (first rows, then indexes)\n",
    " -C : Company number for given table, format:\n",
    "      1. Specific company number (ex: 001 001 ...)\n",
    "      2. Range of company number (ex: 001-999)\n",
    " -c : Test if reconfiguration is required\n",
    " -M <number>: <number> is the maximum size per sequence\n",
    "      <number> can be specified as any number or a number\n",
    "      followed by 'K', 'M' or 'G', for Kilo, Mega, Giga bytes\n",
    "      Default size is 2Gbytes per sequence\n",
    " -T : In case of domain change only, table is not reconfigured\n",
    " -u : Short usage\n",
    " -U : Usage\n",
    " -Z : Reorganize\n",
    " -V/-v : Version information\n",
};

void short_usage(FILE* out, const char* program) {
  std::fprintf(out,
               "Usage: %s [-uUvVpscinmfTZ][-r rows/trans][-t dir][-o file][-e file][-d driver type][-N table [table "
               "[..]] [-I file][-O file][-E file][-M size][-C company number(s)] \n",
               program);
}

void full_usage(FILE* out, const char* program) {
  short_usage(out, program);
  for (const char* line : kFullUsage) std::fputs(line, out);
}

// ---- The stop on a signal -----------------------------------------------------

// The handler only notes the signal: the stop itself (message, log record,
// logoff, exit) runs at the next row or table, outside the handler.
volatile sig_atomic_t g_signal = 0;

void on_signal(int number) { g_signal = number; }

struct Current {
  bool active = false;
  char table[9] = {};
  int company = 0;
  long rows = 0;
};
Current g_current;
bool g_quiet = false;
bool g_logged_on = false;

[[noreturn]] void stop_now() {
  const char* name = g_signal == SIGINT ? "SIGINT" : g_signal == SIGTERM ? "SIGTERM" : "Signal";
  if (g_current.active) {
    log_mesg(kSignal, __LINE__, "kdbreorg", 0, "Stopped during %s%03d (after %ld rows)", g_current.table,
             g_current.company, g_current.rows);
    if (!g_quiet)
      std::fprintf(stderr, "\n%s - process stopped (table %s%03d, after %ld rows)\n", name, g_current.table,
                   g_current.company, g_current.rows);
  } else if (!g_quiet) {
    std::fprintf(stderr, "\n%s - process stopped\n", name);
  }
  std::fflush(stderr);
  // The rows of the dump being written are on disk before the sessions end.
  dump_flush();
  if (g_logged_on) kdb_logoff();
  std::exit(2);
}

void check_stop() {
  if (g_signal) stop_now();
}

void install_stop_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// ---- The report -------------------------------------------------------------

// Texts at columns of standard error: blanks from the current column to the
// wanted one; a text that ends its line starts the next at column 0.
struct Report : ColumnOut {
  bool progress_shown = false;
  void line(int wanted, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    if (g_quiet) return;
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    at(wanted, "%s\n", text);
    progress_shown = false;
  }
  void end() {
    if (column != 0) at(0, "\n");
    progress_shown = false;
  }
  void progress(long count) {
    if (g_quiet) return;
    if (!progress_shown) {
      at(32, "%8ld", count);
      progress_shown = true;
    } else {
      at(0, "\b\b\b\b\b\b\b\b%8ld", count);
    }
    std::fflush(stderr);
  }
};
Report g_report;

char g_program[64] = "kdbreorg";


[[noreturn]] void fatal(const std::string& text) {
  if (!g_quiet) {
    std::string t = text;
    if (!t.empty() && t.back() == '\n') t.pop_back();
    std::fprintf(stderr, "%s: %s: '%s'\n", g_program, "FATAL ERROR", t.c_str());
  }
  if (g_logged_on) kdb_logoff();
  std::exit(1);
}

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
  char text[2048];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(text, sizeof text, f, ap);
  va_end(ap);
  return text;
}

// ---- Options and tables --------------------------------------------------------

struct Pair {
  int company;
  kdb_cursor* cursor;  // null in the "+" form
  std::shared_ptr<std::vector<unsigned char>> row;  // the cursor's row buffer
};

struct Table {
  RcfTable t;
  bool plus = false;
  std::vector<Pair> pairs;
};

struct Options {
  bool test = false, reorganise = false, fast = false, refs_off = false, ignore = false, force_dump = false;
  bool domain_skip = false, no_domains = false;
  int32_t drop_argument = 0;
  int rows_per_trans = 100;
  int progress = 100;
  std::string dump_dir = ".";
  int32_t max_size = DUMP_MAX_SIZE;
  std::string driver;
  std::string ok_file, err_file;
  std::vector<std::string> names;  // from -I, then -N
  std::vector<int> companies;
  bool companies_given = false;
};

Options g_opt;
int g_status = 0;
int g_trans = 0;   // the run's transaction: first pass, dumps, drops
int g_active = 0;  // the transaction of the table being worked on
bool g_switching = false;  // the second pass: opens switch dictionaries
FILE* g_ok = nullptr;
FILE* g_err = nullptr;
bool g_ok_failed = false, g_err_failed = false;

void list_line(FILE** file, bool* failed, const std::string& name, const char* table, int company) {
  if (name.empty() || *failed) return;
  if (!*file) {
    *file = std::fopen(name.c_str(), "wt+");
    if (!*file) {
      std::fprintf(stderr, "1Can't open %s (error %d)\n", name.c_str(), errno);
      *failed = true;
      return;
    }
  }
  if (company >= 0)
    std::fprintf(*file, "%s%03d\n", table, company);
  else
    std::fprintf(*file, "%s\n", table);
  std::fflush(*file);
}

void success(const char* table, int company) { list_line(&g_ok, &g_ok_failed, g_opt.ok_file, table, company); }
void failure(const char* table, int company) {
  g_status = 1;
  list_line(&g_err, &g_err_failed, g_opt.err_file, table, company);
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The company list of -C: numbers, or a range "a-b" or "a - b".
bool parse_companies(const std::vector<std::string>& words) {
  std::vector<std::string> w = words;
  if (w.size() == 1 && w[0].find('-') != std::string::npos) {
    const size_t d = w[0].find('-');
    w = {w[0].substr(0, d), "-", w[0].substr(d + 1)};
  }
  if (w.size() == 3 && w[1] == "-") {
    if (!all_digits(w[0]) || !all_digits(w[2])) return false;
    const int a = std::atoi(w[0].c_str()), b = std::atoi(w[2].c_str());
    if (a < 0 || b > 999 || a > 999 || b < 0) return false;
    for (int c = a; c <= b; ++c) g_opt.companies.push_back(c);
    return true;
  }
  for (const std::string& s : w) {
    if (!all_digits(s)) return false;
    const int c = std::atoi(s.c_str());
    // Numbers outside the range are skipped.
    if (c >= 0 && c <= 999) g_opt.companies.push_back(c);
  }
  return true;
}

bool letters_and_digits(const std::string& s) {
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return !s.empty();
}

// One name of the list into a table entry; false when it is refused.
bool add_table(const std::string& given, std::vector<Table>* tables, bool* plus_failed) {
  std::string name = given;
  Table t;
  if (!name.empty() && name.back() == '+') {
    t.plus = true;
    name.pop_back();
  }
  // Table names become file names (the dump): letters and digits only.
  if (!letters_and_digits(name) || name.size() < 8 || (name.size() > 8 && name.size() < 10) ||
      (name.size() >= 10 && !all_digits(name.substr(8)))) {
    std::fprintf(stderr, "Invalid table name '%s'\n", given.c_str());
    failure(name.substr(0, 8).c_str(), -1);
    return false;
  }
  std::snprintf(t.t.name, sizeof t.t.name, "%.8s", name.c_str());
  if (name.size() >= 10) {
    t.t.company = std::atoi(name.c_str() + 8);
    if (t.t.company > 999) {
      std::fprintf(stderr, "Invalid table name '%s'\n", given.c_str());
      failure(t.t.name, -1);
      return false;
    }
  }
  if (t.plus && t.t.company < 0) {
    std::fprintf(stderr, "%s+: using '+' construction requires tablename including compnr (ex: xqadv100123+)\n",
                 name.c_str());
    failure(t.t.name, -1);
    *plus_failed = true;
    return false;
  }
  tables->push_back(std::move(t));
  return true;
}

// ---- Table open -------------------------------------------------------------------

// Opens the table for a company with the current (mode 1) or the new (3)
// dictionary, which stays the process's mode, locks it and sets the
// reading index. `quiet_missing`: 506
// and 512 go back to the caller without a message.
// The drivers forget the dictionary they hold of a table: the next action
// sends them the one of the cursor.
void announce(const Table& tab) {
  kdb_exec_server(8, tab.t.name, static_cast<int>(std::strlen(tab.t.name)) + 1, g_trans);
}

int open_table(kdb_cursor** out, Table& tab, int company, int dd_mode, bool lock, int index, bool quiet_missing,
               std::vector<unsigned char>* row) {
  // The cursor takes the table's dictionary of the mode set at its open.
  init_dd_mode(dd_mode);
  dd_table* dd = ddtable(tab.t.name);
  *out = nullptr;
  const char* which = dd_mode == 3 ? "new" : "old";
  if (!dd) {
    g_report.line(32, "Can't open cursor on %s table (error %d)", which, kdb_errno);
    log_mesg(kReconfig, __LINE__, "open", 0, "%s%03d: Can't open cursor on %s table (error %d)", tab.t.name, company,
             which, kdb_errno);
    return -1;
  }
  row->assign(static_cast<size_t>(dd->int_len) + 16, 0);
  kdb_cursor* c = nullptr;
  // The mode stays for the actions on the cursor: the client names a table
  // of the new dictionary to its drivers apart from the current one.
  const int opened = kdb_open_row(&c, tab.t.name, company, row->data(), g_active);
  if (opened != 0) {
    const int e = kdb_errno;
    if (!(quiet_missing && (e == 506 || e == 512))) {
      g_report.line(32, "Can't open cursor on %s table (error %d)", which, e);
      log_mesg(kReconfig, __LINE__, "open", 0, "%s%03d: Can't open cursor on %s table (error %d)", tab.t.name,
               company, which, e);
    }
    kdb_errno = e;
    return -1;
  }
  if (g_switching) {
    // The drivers may still hold the table's other dictionary: the
    // cursor's goes to every driver of the cursor before its first action,
    // under the table's plain name, which the drivers' actions use.
    init_dd_mode(1);
    kdb_send_cursor_dd(c, company);
    init_dd_mode(dd_mode);
  }
  if (lock) {
    int32_t arg = 0;
    if (kdb_exec_table(c, TBL_LOCK, &arg, company) != 0) {
      const int e = kdb_errno;
      if (e != 506 && !(quiet_missing && e == 512)) {
        g_report.line(32, "Can't access/lock table (errno %d)", e);
        log_mesg(kReconfig, __LINE__, "lock", 0, "%s%03d: Can't access/lock table (errno %d)", tab.t.name, company, e);
      }
      kdb_close(c);
      kdb_errno = e;
      return -1;
    }
  }
  if (index > 1) {
    int32_t arg = index;
    if (kdb_exec_table(c, TBL_CHANGE_ORDER, &arg, company) != 0) {
      const int e = kdb_errno;
      g_report.line(32, "Error %d for change order (key %d)", e, index);
      log_mesg(kReconfig, __LINE__, "change_order", 0, "%s%03d: Error %d for change order (key %d)", tab.t.name,
               company, e, index);
      kdb_close(c);
      kdb_errno = e;
      return -1;
    }
  }
  *out = c;
  return 0;
}

bool commit(bool newline = false) {
  if (kdb_exec_db(TRANS_COMMIT, g_active) != 0) {
    g_report.line(32, newline ? "Commit error %d\n" : "Commit error %d", kdb_errno);
    log_mesg(kReconfig, __LINE__, "commit", 0, "Commit error %d", kdb_errno);
    return false;
  }
  return true;
}

// ---- Reference counters ---------------------------------------------------------

// Set when the counters of the table last reloaded could not be set.
bool g_counters_failed = false;

// The tables and physical companies whose rows this run has put into the
// layout of their new dictionaries (or found there already).
std::set<std::pair<std::string, int>> g_new_layout;

// The dictionary mode that describes the rows of a table now.
int layout_of(const char* table, int company) { return g_new_layout.count({table, company}) ? 3 : 1; }

// After the rows of a table went in again (reloaded, changed in place or
// put back by an undo): the rows of the tables that refer to it with a
// counted rule are counted into its counters, which a reload leaves 0. A
// failure is reported in the table's line and fails the company; the rows
// stay as they are.
void recount(Table& tab, int company, kdb_cursor* c, std::vector<unsigned char>& row) {
  std::string error;
  long orphans = 0;
  if (recount_references(c, row, company, g_active, layout_of, &error, &orphans) == 0) {
    if (orphans > 0)
      log_mesg(kReconfig, __LINE__, "refcnt", 0, "%s%03d: %ld referred keys without a row", tab.t.name, company,
               orphans);
    if (commit()) return;
  } else {
    kdb_exec_db(TRANS_ABORT, g_active);
    g_report.line(32, "Reference counters not set (%s)", error.c_str());
    log_mesg(kReconfig, __LINE__, "refcnt", 0, "%s%03d: Reference counters not set (%s)", tab.t.name, company,
             error.c_str());
  }
  g_counters_failed = true;
}

// ---- The dump road -------------------------------------------------------------------

// A table whose dictionary changes is worked on in a transaction of its
// own: its drivers' sessions then know the table only by the dictionary of
// the cursors opened there (the new one, or the original for an undo).
struct Work {
  int id = 0;
  Work() {
    id = kdb_start_session("kdbreorg");
    g_active = id > 0 ? id : g_trans;
  }
  ~Work() {
    if (id > 0) kdb_stop_session(id);
    g_active = g_trans;
  }
};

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
      if (insert_one() < 0 || !after_row(i >= shown)) return -1;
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
    } else if (insert_one() < 0) {
      return -1;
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

// The steps of one company through the dump; true on success. *dump_needed
// tells whether the dump is the only copy of rows (then kept).
bool through_dump(Table& tab, Pair& pair, const std::string& dump_name, bool* keep_dump) {
  const int company = pair.company;
  std::vector<unsigned char> row;
  *keep_dump = false;
  kdb_cursor* c = pair.cursor;
  if (!tab.plus) {
    struct stat st;
    if (stat(dump_name.c_str(), &st) == 0) {
      g_report.line(32, "dump file already exists (%s), not allowed to overwite", dump_name.c_str());
      log_mesg(kReconfig, __LINE__, "dump", 0, "dump file already exists (%s), not allowed to overwite",
               dump_name.c_str());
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
    long kept = 0;
    const long n = reload(tab, company, back, row, false, KDB_ACCEPT_DUPLICATE, dump_name, &kept, false);
    if (n >= 0) recount(tab, company, back, row);
    kdb_close(back);
    if (n >= 0 && kept == 0) {
      *keep_dump = false;
      g_report.end();
    } else if (kept > 0) {
      g_report.line(32, "%ld rows not reloaded, dump %s kept", kept, dump_name.c_str());
    }
    return false;
  }
  // The new table.
  const int dd_mode = g_opt.reorganise ? 1 : 3;
  if (dd_mode == 3) announce(tab);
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
  long kept = 0;
  const long n =
      reload(tab, company, back, row, false, key_change ? 0 : KDB_ACCEPT_DUPLICATE, dump_name, &kept, true);
  if (n >= 0) recount(tab, company, back, row);
  kdb_close(back);
  if (n >= 0 && kept == 0) {
    *keep_dump = false;
    g_report.end();
  } else if (kept > 0) {
    // Rows the undo skipped under -i exist only in the dump.
    g_report.line(32, "%ld rows not reloaded, dump %s kept", kept, dump_name.c_str());
  }
  return false;
}

// ---- The in-place road ---------------------------------------------------------------

// The steps of one company changed in place; true on success. *keep_dump
// tells whether the safety dump holds old values of rows that the undo
// could not put back (then kept).
bool in_place(Table& tab, Pair& pair, const std::string& dump_name, bool* keep_dump) {
  const int company = pair.company;
  *keep_dump = false;
  std::vector<unsigned char> row;
  kdb_cursor* c = pair.cursor;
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
    dump_remove(dump_name.c_str());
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
    dump_remove(dump_name.c_str());
    g_report.end();
  } else {
    *keep_dump = true;
  }
  work.reset();
  kdb_errno = cause;
  return false;
}

// ---- Test mode ------------------------------------------------------------------------

bool domain_change(uint32_t mode) { return mode & (RCF_DOMAIN_CHANGE | RCF_PRECISION_CHANGE); }
bool precision_only(uint32_t mode) {
  return (mode & RCF_PRECISION_CHANGE) && !(mode & (RCF_KEY_MODIFICATION | RCF_PRE_POST_DUMP | RCF_DOMAIN_CHANGE));
}

void test_mode(std::vector<Table>& tables) {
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
    if (precision_only(m)) {
      g_report.line(10, "Reconfiguration depending on db driver");
      g_report.line(10, "Precision domain change");
    }
    if (m & RCF_KEY_MODIFICATION) g_report.line(10, "Key modification necessary");
    success(t.t.name, t.t.company);
  }
}

// ---- The passes -------------------------------------------------------------------------

std::vector<int> companies_of(const Table& t) {
  if (t.t.company >= 0) return {t.t.company};
  return g_opt.companies;
}

bool first_byte_no(int code, const Table& t) {
  const char* data = t.t.name;
  int length = static_cast<int>(std::strlen(t.t.name)) + 1;
  // Without an answer data still points at the table's name.
  if (kdb_exec_server_reply(code, &data, &length, g_trans) != 0 || data == t.t.name) return false;
  return length > 0 && data && data[0] == 0;
}

void first_pass(std::vector<Table>& tables) {
  int opens = 0;
  for (Table& tab : tables) {
    check_stop();
    const std::vector<int> companies = companies_of(tab);
    for (int company : companies) kdb_start_drivers_for_table(tab.t.old_dd, company, g_trans);
    announce(tab);
    if (tab.t.mode == 0) {
      for (int company : companies) success(tab.t.name, company);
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
      if (tab.plus) {
        tab.pairs.push_back({company, nullptr, nullptr});
        continue;
      }
      auto row = std::make_shared<std::vector<unsigned char>>();
      kdb_cursor* c = nullptr;
      if (open_table(&c, tab, company, 1, true, tab.t.read_index, true, row.get()) == 0) {
        tab.pairs.push_back({company, c, row});
        if (++opens % 10 == 0 && kdb_exec_db(TRANS_COMMIT, g_trans) != 0) fatal(format("Commit error %d", kdb_errno));
        continue;
      }
      const int e = kdb_errno;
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

// Whether rows of `child` refer to `parent` and are counted in its
// counters (by either of its dictionaries).
bool counted_in(const Table& parent, const Table& child) {
  if (std::strcmp(parent.t.name, child.t.name) == 0) return false;
  for (const dd_table* dd : {parent.t.old_dd, parent.t.new_dd}) {
    if (!dd || !(dd->refcntd || dd->refcntu)) continue;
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

void second_pass(std::vector<Table>& tables) {
  g_switching = true;
  parents_first(tables);
  for (Table& tab : tables) {
    if (tab.pairs.empty()) continue;
    check_stop();
    uint32_t& mode = tab.t.mode;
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
      const std::string dump_name = format("%s/R.%s%03d", g_opt.dump_dir.c_str(), tab.t.name, p.company);
      g_current.active = true;
      std::snprintf(g_current.table, sizeof g_current.table, "%s", tab.t.name);
      g_current.company = p.company;
      g_current.rows = 0;
      g_report.at(0, "%s%03d", tab.t.name, p.company);
      if (tab.plus) {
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
      g_counters_failed = false;
      const bool ok = (mode & RCF_PRE_POST_DUMP) ? through_dump(tab, p, dump_name, &keep)
                                                 : in_place(tab, p, dump_name, &keep);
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
        dump_remove(dump_name.c_str());
      } else if (kdb_errno == 512) {
        g_report.at(32, "....");
        g_report.line(32, "Probably already reconfigured");
        success(tab.t.name, p.company);
        if (!keep) dump_remove(dump_name.c_str());
      } else {
        failure(tab.t.name, p.company);
        if (!keep && (mode & RCF_PRE_POST_DUMP)) dump_remove(dump_name.c_str());
      }
      g_current.active = false;
    }
  }
}

void read_list_file(const std::string& file, std::vector<std::string>* names) {
  FILE* f = std::fopen(file.c_str(), "rt");
  if (!f) fatal(format("Can't open %s (error %d)\n", file.c_str(), errno));
  char line[65];
  while (std::fgets(line, sizeof line, f)) {
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    if (!s.empty()) names->push_back(s);
  }
  std::fclose(f);
}

}  // namespace

int kdbreorg_main(int argc, char** argv) {
  const char* program = argv[0];
  BasePrognameOf(program, g_program, sizeof g_program);
  if (argc == 2 && (std::strcmp(argv[1], "-v") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    print_version(0);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    full_usage(stdout, program);
    return 0;
  }
  if (argc < 2) {
    short_usage(stdout, program);
    return 0;
  }
  // The rows of the dump query come in sets as large as the driver gives.
  if (!std::getenv("SSTS_SET_ROWS")) putenv(const_cast<char*>("SSTS_SET_ROWS=9999999"));

  std::vector<std::string> n_names;
  std::string list_file;
  kic::getopt_reset();
  kic::opterr = 0;
  int opt;
  while ((opt = kic::getopt(argc, argv, kOptions)) != -1) {
    switch (opt) {
      case 'u': short_usage(stdout, program); return 0;
      case 'U': full_usage(stdout, program); return 0;
      case 's': g_quiet = g_report.quiet = true; break;
      case 'c': g_opt.test = true; break;
      case 'i': g_opt.ignore = true; break;
      case 'n': g_opt.refs_off = true; break;
      case 'm': g_opt.no_domains = true; break;
      case 'f': g_opt.fast = true; break;
      case 'p': setenv("PACKAGE_COMB", std::string(kic::optarg).substr(0, 9).c_str(), 1); break;
      case 'T': g_opt.domain_skip = true; break;
      case 'e': g_opt.err_file = kic::optarg; break;
      case 'o': g_opt.ok_file = kic::optarg; break;
      case 'N':
        n_names.push_back(kic::optarg);
        while (kic::optind < argc && argv[kic::optind][0] != '-') n_names.push_back(argv[kic::optind++]);
        break;
      case 'E':
        if (!std::freopen(kic::optarg, "w", stderr)) return 1;
        break;
      case 'I': list_file = kic::optarg; break;
      case 'O':
        if (!std::freopen(kic::optarg, "w", stdout)) return 1;
        break;
      case 'C': {
        std::vector<std::string> words{kic::optarg};
        while (kic::optind < argc && (argv[kic::optind][0] != '-' || std::strcmp(argv[kic::optind], "-") == 0))
          words.push_back(argv[kic::optind++]);
        if (kic::optind < argc) fatal("-C option should be given at the end\n");
        if (!parse_companies(words)) fatal("Customer number should be in the range 000-999\n");
        g_opt.companies_given = true;
        break;
      }
      case 'd': {
        const std::string d = kic::optarg;
        if (d.size() == 1) {
          const char* names[] = {"oracle7", "informix", "sybase", "db2", "msql", "nssql"};
          const char* letters = "OISDMN";
          const char* at = std::strchr(letters, d[0]);
          if (!at || d[0] == '\0') {
            std::fprintf(stderr, "Illegal driver type defined ('%s')\n", d.c_str());
            return 1;
          }
          g_opt.driver = names[at - letters];
        } else {
          g_opt.driver = d;
        }
        break;
      }
      case 't': g_opt.dump_dir = kic::optarg; break;
      case 'r': {
        const int r = std::atoi(kic::optarg);
        if (r > 100) g_opt.rows_per_trans = r;
        break;
      }
      case 'R': g_opt.force_dump = true; break;
      case 'Z': g_opt.reorganise = true, g_opt.refs_off = true; break;
      case 'B': g_opt.drop_argument = 1; break;
      case 'M':
      case 'S': g_opt.max_size = parse_dump_size(kic::optarg); break;
      default:
        short_usage(stderr, program);
        return 1;
    }
  }
  if (kic::optind < argc) {
    short_usage(stderr, program);
    return 1;
  }
  g_opt.progress = g_opt.rows_per_trans / 20 >= 100 ? g_opt.rows_per_trans / 20 : 100;

  install_stop_handler();
  if (kdb_init_tool(program, 0) != 0) fatal("You have no permission according to dd");
  dump_set_report([](const char* text) { g_report.line(25, "%s", text); });

  if (!list_file.empty()) read_list_file(list_file, &g_opt.names);
  for (const std::string& n : n_names) g_opt.names.push_back(n);
  std::vector<Table> tables;
  bool plus_failed = false;
  for (const std::string& n : g_opt.names) {
    if (!add_table(n, &tables, &plus_failed)) continue;
    Table& t = tables.back();
    bool keep = true;
    if (g_opt.reorganise) {
      init_dd_mode(1);
      t.t.old_dd = ddtable(t.t.name);
      t.t.new_dd = t.t.old_dd;
      if (!t.t.old_dd) {
        std::fprintf(stderr, "Warning: No valid DD for %s found\n", t.t.name);
        failure(t.t.name, t.t.company);
        keep = false;
      }
    } else {
      init_dd_mode(3);
      t.t.new_dd = ddtable(t.t.name);
      init_dd_mode(1);
      if (!t.t.new_dd) {
        std::fprintf(stderr, "Warning: No valid new DD for %s found (probably corrupt)\n", t.t.name);
        failure(t.t.name, t.t.company);
        keep = false;
      } else if (!(t.t.old_dd = ddtable(t.t.name))) {
        std::fprintf(stderr, "Warning: No valid DD for %s found\n", t.t.name);
        success(t.t.name, t.t.company);
        keep = false;
      }
    }
    if (!keep) tables.pop_back();
  }
  if (plus_failed) {
    if (g_ok) std::fclose(g_ok);
    if (g_err) std::fclose(g_err);
    return 1;
  }

  for (Table& t : tables) {
    if (g_opt.reorganise) {
      t.t.mode = RCF_PRE_POST_DUMP;
      t.t.read_index = 1;
    } else if (build_old_to_new(&t.t, g_opt.test, g_quiet ? nullptr : stderr) != 0) {
      fatal("Malloc error in build_old_to_new()\n");
    }
  }

  if (g_opt.test) {
    test_mode(tables);
  } else {
    if (kdb_logon("kelo") != 0) fatal(format("Logon: to server failed errno %d", kdb_errno));
    g_logged_on = true;
    if (g_opt.refs_off) kdb_disable_references();
    g_trans = kdb_start_session("kdbreorg");
    if (g_trans <= 0) fatal(format("Logon: to server failed errno %d", kdb_errno));
    g_active = g_trans;
    if (!g_opt.driver.empty() && specify_server(g_opt.driver.c_str()) != 0) {
      kdb_logoff();
      return 1;
    }
    g_report.line(0, "Table       D Old      New      Messages");
    g_report.line(0, "----------- - -------- -------- ----------------------");
    first_pass(tables);
    second_pass(tables);
  }
  if (g_ok) std::fclose(g_ok);
  if (g_err) std::fclose(g_err);
  if (g_logged_on) kdb_logoff();
  return g_status;
}
