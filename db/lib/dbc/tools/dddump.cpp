// dddump: loads tables of the installation's data dictionary and prints the
// dictionary dump; with -i it first installs the fixture dictionary below
// $KSE (the sample installation of scripts/demo). Without a table there is
// nothing to dump: the usage, status 2.
#include <cstdio>
#include <cstring>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"

namespace {

void print(const char* text) { std::fputs(text, stdout); }

int usage(bool help) {
  return arg_usage(help, 2,
                   "usage: dddump [-i] [-3] table...\n"
                   "Loads the tables named from the data dictionary of the installation $KSE\n"
                   "and prints the dictionary dump.\n"
                   "  -i  first install the fixture dictionary below $KSE\n"
                   "  -3  read the new dictionary (mode 3: the \".new\" files where there are any)\n"
                   "Exit status: 0 dumped, 1 a table not loaded, 2 a wrong command line.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (arg_help_asked(argc, argv, ARG_HELP_SHORT)) return usage(true);
  bool install = false, new_dictionary = false;
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "-i") == 0)
      install = true;
    else if (std::strcmp(argv[first], "-3") == 0)
      new_dictionary = true;
    else
      return usage(false);
  }
  if (first == argc) {
    std::fprintf(stderr, "dddump: no table given\n");
    return usage(false);
  }
  BaseInit(argv[0]);
  if (install && !dbc_fixture::install(get_kse())) {
    std::fprintf(stderr, "dddump: cannot install the fixture dictionary below %s\n", get_kse());
    return 1;
  }
  init_local_dd();
  if (new_dictionary) init_dd_mode(3);
  int status = 0;
  for (int k = first; k < argc; ++k) {
    kdb_errno = 0;
    if (!ddtable(argv[k])) {
      std::fprintf(stderr, "dddump: table %s: %s\n", argv[k], kdb_errno ? kdberrorstr(kdb_errno) : "not loaded");
      status = 1;
    }
  }
  dict_debug(print);
  return status;
}
