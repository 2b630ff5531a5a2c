// kdbreorg: the usage texts, the option scan, the table names and the
// start-up; the work on the tables is in the other kdb_reorg_*.cpp.
#include "db/kdb_tools/kdb_reorg.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/kdb_tools/kdb_reorg_int.h"
#include "db/kdb_tools/kdb_sqlrow.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_version.h"
#include "logic/kic/kic_getopt.h"

namespace kdb_reorg {
namespace {

// A colon after a letter means the option takes a value. -N and -C take just their first word this
// way and collect the words after it themselves. The letters v and V are absent, because version
// output is handled before the scan.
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

// Prints the synopsis first, then the option texts in array order. The texts go through fputs, so
// a percent sign added to one would print as it stands.
void full_usage(FILE* out, const char* program) {
  short_usage(out, program);
  for (const char* line : kFullUsage) std::fputs(line, out);
}

// False for an empty string, which is how a range with a missing end, such as "5-", is refused.
// The cast keeps isdigit defined for bytes above 127 where char is signed.
bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The company list of -C: numbers, or a range "a-b" or "a - b".
bool parse_companies(const std::vector<std::string>& words) {
  std::vector<std::string> w = words;
  // A range typed as one word is brought into the three-word form, so both spellings share the
  // check below: "001-010" becomes "001", "-", "010" and adds the companies 1 to 10.
  if (w.size() == 1 && w[0].find('-') != std::string::npos) {
    const size_t d = w[0].find('-');
    w = {w[0].substr(0, d), "-", w[0].substr(d + 1)};
  }
  if (w.size() == 3 && w[1] == "-") {
    if (!all_digits(w[0]) || !all_digits(w[2])) return false;
    const int a = std::atoi(w[0].c_str()), b = std::atoi(w[2].c_str());
    // Unlike a single number, which is skipped when out of range, a range with an end above 999 is
    // refused as a whole. A range that runs backwards, such as 5-3, passes and adds no company.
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
  // The plus sign is taken off before the checks, so the length and digit rules see just the name.
  // The messages still show the name as it was given where it matters.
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
  // The first 8 characters are the table, the digits after them the company: "xqadv200" keeps the
  // company the entry starts with, "xqadv100123" becomes xqadv100 with company 123. A name of 9
  // characters was refused above, so a company has at least two digits.
  std::snprintf(t.t.name, sizeof t.t.name, "%.8s", name.c_str());
  if (name.size() >= 10) {
    t.t.company = std::atoi(name.c_str() + 8);
    if (t.t.company > 999) {
      std::fprintf(stderr, "Invalid table name '%s'\n", given.c_str());
      failure(t.t.name, -1);
      return false;
    }
  }
  // A company below 0 means that none was given. The flag set here makes the caller end the run,
  // whereas the other refusals lose just the one name.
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

void read_list_file(const std::string& file, std::vector<std::string>* names) {
  FILE* f = std::fopen(file.c_str(), "rt");
  // The reading below relies on fatal not returning, since f is null here.
  if (!f) fatal(format("Can't open %s (error %d)\n", file.c_str(), errno));
  char line[65];
  while (std::fgets(line, sizeof line, f)) {
    // Trailing blanks and line ends of either style are cut, and a line left empty is passed over,
    // because add_table would refuse an empty name and record a failure.
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    if (!s.empty()) names->push_back(s);
  }
  std::fclose(f);
}

}  // namespace
}  // namespace kdb_reorg

int kdbreorg_main(int argc, char** argv) {
  using namespace kdb_reorg;
  const char* program = argv[0];
  BasePrognameOf(program, g_program, sizeof g_program);
  // Recognized as the sole argument, before any dictionary or database work.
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
  sql_errors_to_stderr();

  // Kept apart from the names of the list file, so that those of -I come first in the work
  // whatever the order of the options.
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
      // Cut to 9 characters and put into the environment during the scan, so it is set before
      // kdb_init_tool runs.
      case 'p': setenv("PACKAGE_COMB", std::string(kic::optarg).substr(0, 9).c_str(), 1); break;
      case 'T': g_opt.domain_skip = true; break;
      case 'e': g_opt.err_file = kic::optarg; break;
      case 'o': g_opt.ok_file = kic::optarg; break;
      case 'N':
        n_names.push_back(kic::optarg);
        while (kic::optind < argc && argv[kic::optind][0] != '-') n_names.push_back(argv[kic::optind++]);
        break;
      // Takes effect at once: messages written while later options are scanned already go to the
      // new file.
      case 'E':
        if (!std::freopen(kic::optarg, "w", stderr)) return 1;
        break;
      case 'I': list_file = kic::optarg; break;
      case 'O':
        if (!std::freopen(kic::optarg, "w", stdout)) return 1;
        break;
      // A lone "-" is taken as a word of the list, so "001 - 999" arrives complete. This option
      // takes the words up to the next one that starts with a dash, and anything left after that
      // is an error.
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
          // The position in letters picks the entry in names, so the two must keep the same order:
          // 'M' is at 4 and gives "msql". A value longer than one character is used unchanged as
          // the driver.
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
        // A value of 100 or less, or text that is no number, leaves the default in place.
        if (r > 100) g_opt.rows_per_trans = r;
        break;
      }
      case 'R': g_opt.force_dump = true; break;
      // Rebuilding also turns references off, as -n does, so kdb_disable_references is called
      // after the logon.
      case 'Z': g_opt.reorganise = true, g_opt.refs_off = true; break;
      case 'B': g_opt.drop_argument = 1; break;
      case 'M':
      // Both letters set the same limit, so the last one given counts.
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
  // Progress is shown about twenty times a transaction, but not more often than every 100 rows:
  // 4000 rows per transaction give 200, and 1000 give 100 instead of 50.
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
    // This refers to the entry add_table just appended. It stays valid for this round because
    // nothing else is appended before the next name.
    Table& t = tables.back();
    bool keep = true;
    if (g_opt.reorganise) {
      init_dd_mode(1);
      // A rebuild has one layout, so both dictionary pointers name the current one.
      t.t.old_dd = ddtable(t.t.name);
      t.t.new_dd = t.t.old_dd;
      if (!t.t.old_dd) {
        std::fprintf(stderr, "Warning: No valid DD for %s found\n", t.t.name);
        failure(t.t.name, t.t.company);
        keep = false;
      }
    } else {
      // Mode 3 reads the new dictionary and mode 1 the current one. The mode is set back before
      // the result is tested, so it is 1 again even when the new dictionary is absent.
      init_dd_mode(3);
      t.t.new_dd = ddtable(t.t.name);
      init_dd_mode(1);
      if (!t.t.new_dd) {
        std::fprintf(stderr, "Warning: No valid new DD for %s found (probably corrupt)\n", t.t.name);
        failure(t.t.name, t.t.company);
        keep = false;
      } else if (!(t.t.old_dd = ddtable(t.t.name))) {
        std::fprintf(stderr, "Warning: No valid DD for %s found\n", t.t.name);
        // With a new dictionary but no current one, the table is recorded as a success and leaves
        // the list, while an absent new dictionary counts as a failure.
        success(t.t.name, t.t.company);
        keep = false;
      }
    }
    if (!keep) tables.pop_back();
  }
  // Checked after the whole list, so every refused name has been reported, and before the logon,
  // so no table has been changed.
  if (plus_failed) {
    if (g_ok) std::fclose(g_ok);
    if (g_err) std::fclose(g_err);
    return 1;
  }

  for (Table& t : tables) {
    if (g_opt.reorganise) {
      // No field mapping is built for a rebuild: the mode that sends the rows through a dump is
      // set directly. For the other tables build_old_to_new compares the two dictionaries.
      t.t.mode = RCF_PRE_POST_DUMP;
      t.t.read_index = 1;
    } else if (build_old_to_new(&t.t, g_opt.test, g_quiet ? nullptr : stderr) != 0) {
      fatal("Malloc error in build_old_to_new()\n");
    }
  }

  // The test needs the mappings built above but not the logon and session below.
  if (g_opt.test) {
    test_mode(tables);
  } else {
    if (kdb_logon("kelo") != 0) fatal(format("Logon: to server failed errno %d", kdb_errno));
    g_logged_on = true;
    if (g_opt.refs_off) kdb_disable_references();
    g_trans = kdb_start_session("kdbreorg");
    if (g_trans <= 0) fatal(format("Logon: to server failed errno %d", kdb_errno));
    // Reloads roll back g_active while the dump is read in g_trans; both start as the same
    // transaction.
    g_active = g_trans;
    if (!g_opt.driver.empty() && specify_server(g_opt.driver.c_str()) != 0) {
      kdb_logoff();
      return 1;
    }
    g_report.line(0, "Table       D Old      New      Messages");
    g_report.line(0, "----------- - -------- -------- ----------------------");
    // The first pass goes through the whole list before the second one begins.
    first_pass(tables);
    second_pass(tables);
  }
  if (g_ok) std::fclose(g_ok);
  if (g_err) std::fclose(g_err);
  if (g_logged_on) kdb_logoff();
  return g_status;
}
