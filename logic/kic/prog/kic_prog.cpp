// The compiler program: reads the command line with the tools' option
// scanner, sets the compiler's options, folders and macros, compiles one
// source (the system header "kic_global" first) and writes its object, the
// listing and the where-used file that were asked for.
#include "logic/kic/prog/kic_prog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_init.h"
#include "db/lib/dbc/kdb_dd.h"
#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_dump.h"
#include "logic/kic/kic_getopt.h"
#include "logic/kic/kic_macro.h"
#include "logic/kic/kic_objwrite.h"
#include "logic/kic/kic_parse.h"
#include "logic/kic/kic_symbol.h"
#include "logic/kic/prog/kic_sqlcheck.h"

namespace {

const char kUsage[] =
    "usage: kic [options] source\n"
    "  -o object        the object: a name (written where F_OBJ:<name> leads) or a\n"
    "                   path (a name with a '/'); default the source without \".kic\"\n"
    "  -I folder        include folder, searched in the order given, before\n"
    "                   $KSE/include (where the system header kic_global lies)\n"
    "  -D name[=value]  define a macro (value 1 when none is given)\n"
    "  -w number        do not report warning number (1 to 32); -w all: none\n"
    "  -W               go on reporting warnings after the first error\n"
    "  -g               debug: line instructions and variable names in the object\n"
    "  -p               profile: the object is marked for profiling\n"
    "  -r release       the object's release: 72 (default) or 61\n"
    "  -n               check only: no object is written\n"
    "  -l file          write the instruction listing of the code to file\n"
    "  -s               print the symbol table on standard output\n"
    "  -u file          write the where-used list to file\n"
    "  -v               verbose: name what was generated\n"
    "Sources and include files are regular files of at most 16 MB.\n"
    "SOURCE_DATE_EPOCH (seconds), when set, is the time in the object's identifier.\n"
    "  --help, -h       this text\n"
    "Exit status: 0 compiled, 1 after errors, 2 for a wrong command line.\n";

constexpr uint32_t KIC_OPT_PROFILE = 0x4;

// SOURCE_DATE_EPOCH, when set to a number of seconds, is the time written
// into the object's identifier (reproducible objects).
std::time_t source_date = 0;
std::time_t fixed_source_date() { return source_date; }

int usage(const char* complaint) {
  if (complaint) std::fprintf(stderr, "kic: %s\n", complaint);
  std::fputs(kUsage, stderr);
  return 2;
}

// The object of a source given without -o: its path less ".kic".
std::string default_object(const std::string& source) {
  const size_t n = source.size();
  if (n > 4 && source.compare(n - 4, 4, ".kic") == 0) return source.substr(0, n - 4);
  return "";
}

// The listing file of -l: the finished code, one line per instruction, as
// the object dump lists an object's code.
std::string listing_path;

void write_listing() {
  FILE* out = open_listing(listing_path.c_str(), kic_state.main_source_path.c_str());
  list_code(out, code_section(), static_cast<size_t>(code_section_length()));
  if (std::fclose(out) != 0) {
    std::perror(listing_path.c_str());
    report_fatal("Can't write output file '%s'.", listing_path.c_str());
  }
}

// The compiler's window on the installation's data dictionary: domains
// (loaded per package on demand), columns of the tables, enumerate constants
// and the check that a declared TABLE has a readable dictionary entry. The
// compiler sees each dictionary record through one view made at its first
// lookup; a domain's view carries its full name (package code first), the
// name the object's domain section gives the loader.
struct DomainView {
  KicDomain view;
  char name[16];
};
struct ColumnView {
  KicColumn view;
};
std::map<const dd_domain*, std::unique_ptr<DomainView>> domain_views;
std::map<const dd_column*, std::unique_ptr<ColumnView>> column_views;

const KicDomain* domain_view(const dd_domain* domain) {
  if (!domain) return nullptr;
  std::unique_ptr<DomainView>& v = domain_views[domain];
  if (!v) {
    v = std::make_unique<DomainView>();
    dddomainname_from_domain(domain, v->name);
    v->view = KicDomain{v->name, domain->type, domain->length, domain};
  }
  return &v->view;
}

const KicDomain* dict_domain(const char* name) { return domain_view(dddomain(name)); }

int dict_domain_list(const char* package) { return read_domain_list(package) ? 0 : -1; }

const KicColumn* dict_column(const char* name) {
  const dd_column* column = ddcolumn(name);
  if (!column) return nullptr;
  std::unique_ptr<ColumnView>& v = column_views[column];
  if (!v) {
    v = std::make_unique<ColumnView>();
    v->view = KicColumn{column->name, column->type, column->size, column->depth, domain_view(column->domain)};
  }
  return &v->view;
}

const KicDomain* dict_enum_constant(const char* name, int32_t* value) {
  uint32_t raw = 0;
  const dd_domain* domain = dddomain_from_enum_keyw(name, &raw);
  if (domain && value) *value = static_cast<int32_t>(raw);
  return domain_view(domain);
}

int read_table(const char* table_name) { return ddtable(table_name) ? 0 : -1; }
const KicDictionary kDictionary{dict_domain, dict_domain_list, dict_column, dict_enum_constant, read_table};

struct Settings {
  uint32_t options = KIC_OPT_OBJECT;
  uint32_t suppress = 0;
  bool warnings_after_errors = false;
  bool symbols = false;
  int release = 72;
  std::string object;
  std::string where_used;
  std::vector<std::string> folders;
  std::vector<std::string> macros;
};

}  // namespace

int kic_main(int argc, char** argv) {
  if (arg_help_asked(argc, argv, ARG_HELP_SHORT)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Settings set;
  listing_path.clear();
  kic::getopt_reset();
  for (int c; (c = kic::getopt(argc, argv, "o:I:D:w:Wgpr:nl:su:v")) != -1;) {
    const char* arg = kic::optarg;
    switch (c) {
      case 'o': set.object = arg; break;
      case 'I': set.folders.push_back(arg); break;
      case 'D': set.macros.push_back(arg); break;
      case 'w': {
        if (std::strcmp(arg, "all") == 0) {
          set.suppress = 0xffffffffu;
          break;
        }
        char* end = nullptr;
        const long n = std::strtol(arg, &end, 10);
        if (*end || n < 1 || n > 32) return usage("-w takes a warning number from 1 to 32, or all");
        set.suppress |= 1u << (n - 1);
        break;
      }
      case 'W': set.warnings_after_errors = true; break;
      case 'g': set.options |= KIC_OPT_DEBUG; break;
      case 'p': set.options |= KIC_OPT_PROFILE; break;
      case 'r':
        if (std::strcmp(arg, "72") == 0)
          set.release = 72;
        else if (std::strcmp(arg, "61") == 0)
          set.release = 61;
        else
          return usage("-r takes 72 or 61");
        break;
      case 'n': set.options &= ~static_cast<uint32_t>(KIC_OPT_OBJECT); break;
      case 'l':
        listing_path = arg;
        set.options |= KIC_OPT_LISTING;
        break;
      case 's': set.symbols = true; break;
      case 'u':
        set.where_used = arg;
        set.options |= KIC_OPT_WHERE_USED | KIC_OPT_WHERE_USED_FILE;
        break;
      case 'v': set.options |= KIC_OPT_VERBOSE; break;
      default: return usage(nullptr);
    }
  }
  if (kic::optind != argc - 1) return usage(kic::optind >= argc ? "no source given" : "one source only");
  const std::string source = argv[kic::optind];
  if (set.object.empty()) set.object = default_object(source);
  if (set.object.empty() && (set.options & KIC_OPT_OBJECT))
    return usage("the source does not end in \".kic\": give the object with -o");

  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    char* end = nullptr;
    const long long seconds = std::strtoll(epoch, &end, 10);
    if (*end || seconds < 0) return usage("SOURCE_DATE_EPOCH is not a number of seconds");
    source_date = static_cast<std::time_t>(seconds);
    kic_objwrite_set_clock(fixed_source_date);
  }
  BaseInit(argv[0]);
  init_compiler_state();
  kic_state.options = set.options;
  kic_state.release = set.release;
  kic_state.suppression_mask = set.suppress;
  kic_state.warnings_off_after_errors = set.warnings_after_errors ? 0 : 1;
  kic_state.include_dirs = set.folders;
  if (const char* kse = std::getenv("KSE"); kse && *kse) kic_state.include_dirs.push_back(std::string(kse) + "/include");
  if (!set.where_used.empty()) {
    kic_state.where_used_file = set.where_used;
    kic_state.where_used_kinds = 0xffffffffu;
  }
  // A name with a slash is the object file itself; another is an object
  // name that the logical name F_OBJ places.
  if (set.object.find('/') != std::string::npos && set.object.find('!') == std::string::npos) {
    kic_state.object_path = set.object;
    kic_state.object_name = al_basename(set.object.c_str());
  } else {
    kic_state.object_name = set.object;
  }
  char absolute[4096];
  kic_state.main_source_path = make_absolute_path(source.c_str(), absolute, sizeof absolute) == 0 ? absolute : source;
  for (const std::string& m : set.macros) define_option_macro(m.c_str());
  init_local_dd();
  kic_set_dictionary(&kDictionary);
  kic_install_object_writer(listing_path.empty() ? nullptr : write_listing);
  kic_install_parser();
  kic_set_sql_check(kic_sql_check());

  compile_source(source.c_str());
  generate_object();
  if (set.options & KIC_OPT_WHERE_USED) write_where_used();
  if (set.symbols) print_symbol_table();
  std::fflush(stdout);
  end_compilation();
}
