// kdbreorg's own declarations, shared by its sources: the run's options
// and tables, the report on standard error, the result lists, the stop on a
// signal, the open of a table and its commit, and the roads a table's rows
// take (through the dump, in place).
#pragma once

#include <signal.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/kdb_tools/kdb_column.h"
#include "db/kdb_tools/kdb_dump.h"
#include "db/kdb_tools/kdb_rcf.h"
#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_cursor.h"

namespace kdb_reorg {

// The log sources of the program's records.
inline constexpr char kReconfig[] = "kdb_reconfig";
inline constexpr char kUtil[] = "kdb_util";
inline constexpr char kOutput[] = "kdb_output";
inline constexpr char kSignal[] = "kdb_signal";

// ---- The stop on a signal

// The signal noted by the handler; the stop runs at the next row or table.
extern volatile sig_atomic_t g_signal;

// The table and company being worked on, for the stop's message.
struct Current {
  bool active = false;
  char table[9] = {};
  int company = 0;
  long rows = 0;
};
extern Current g_current;
extern bool g_quiet;      // -s
extern bool g_logged_on;  // the stop and a fatal error log off

[[noreturn]] void stop_now();
// Stops the run (message, log record, logoff, exit 2) when a signal came.
void check_stop();
void install_stop_handler();

// ---- The report

// Texts at columns of standard error: blanks from the current column to the
// wanted one; a text that ends its line starts the next at column 0.
struct Report : ColumnOut {
  bool progress_shown = false;
  // A text at column `wanted`; one after the progress count (a message)
  // starts a line of its own instead of running into the count.
  void at(int wanted, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (progress_shown && wanted > 0) {
      ColumnOut::at(0, "\n");
      progress_shown = false;
    }
    ColumnOut::at(wanted, "%s", text);
  }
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
extern Report g_report;

extern char g_program[64];

// "<program>: FATAL ERROR: '<text>'", logoff, exit 1.
[[noreturn]] void fatal(const std::string& text);
std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));

// ---- Options and tables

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

extern Options g_opt;
extern int g_status;
extern int g_trans;   // the run's transaction: first pass, dumps, drops
extern int g_active;  // the transaction of the table being worked on
extern bool g_switching;  // the second pass: opens switch dictionaries
extern FILE* g_ok;
extern FILE* g_err;
extern bool g_ok_failed, g_err_failed;

// A line "<table><company>" (or "<table>" for a company below 0) of the
// list file `name`, opened at its first line.
void list_line(FILE** file, bool* failed, const std::string& name, const char* table, int company);
void success(const char* table, int company);  // the -o list
void failure(const char* table, int company);  // the -e list, status 1

// ---- Table open

// Opens the table for a company with the current (mode 1) or the new (3)
// dictionary, which stays the process's mode, locks it and sets the
// reading index. `quiet_missing`: 506
// and 512 go back to the caller without a message.
// The drivers forget the dictionary they hold of a table: the next action
// sends them the one of the cursor.
void announce(const Table& tab);
int open_table(kdb_cursor** out, Table& tab, int company, int dd_mode, bool lock, int index, bool quiet_missing,
               std::vector<unsigned char>* row);
bool commit(bool newline = false);

// ---- Reference counters

// Set when the counters of the table last reloaded could not be set.
extern bool g_counters_failed;

// The tables and physical companies whose rows this run has put into the
// layout of their new dictionaries (or found there already).
extern std::set<std::pair<std::string, int>> g_new_layout;

// The dictionary mode that describes the rows of a table of a physical
// company now.
int layout_of(const char* table, int company);
// Whether the table has a new dictionary that differs from its current one.
bool has_new_dictionary(const char* table);

// After the rows of a table went in again (reloaded, changed in place or
// put back by an undo): the rows of the tables that refer to it with a
// counted rule are counted into its counters, which a reload leaves 0. A
// failure is reported in the table's line and fails the company; the rows
// stay as they are.
void recount(Table& tab, int company, kdb_cursor* c, std::vector<unsigned char>& row);
// The same for the table `parent` of the physical company `company` maps
// to, opened with the dictionary its rows have.
void recount_parent(const char* parent, int company);

// ---- The roads of a table's rows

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

// A dump of this name already on disk (a dump kept by an earlier run may
// be the only copy of rows; a sequence left behind would be read as part
// of a new dump): reported, not overwritten. True when there is one.
bool dump_in_the_way(const std::string& dump_name);

// The steps of one company through the dump; true on success. *keep_dump
// tells whether the dump is the only copy of rows (then kept).
bool through_dump(Table& tab, Pair& pair, const std::string& dump_name, bool* keep_dump);

// The steps of one company changed in place; true on success. *keep_dump
// tells whether a dump of that name is to stay: the safety dump holding
// old values of rows that the undo could not put back, or a dump this
// run did not write (a change of indexes only writes none).
bool in_place(Table& tab, Pair& pair, const std::string& dump_name, bool* keep_dump);

// ---- Test mode and the passes

// A change of the domains (or their precision) only.
bool domain_change(uint32_t mode);
bool precision_only(uint32_t mode);
// -c: what each table needs, as a report or in the -e and -o lists.
void test_mode(std::vector<Table>& tables);
// Every table and company opened and locked; those already done listed.
void first_pass(std::vector<Table>& tables);
// The rows of every table and company moved, through the dump or in place.
void second_pass(std::vector<Table>& tables);

}  // namespace kdb_reorg
