// The object dump program: reads one compiled object (a logical object name
// or a path) whole through the object reader and prints the parts that the
// -p word selects (default all), or tests its flags with -t. --help and -h
// print the usage on standard output.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_version.h"
#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_dump.h"
#include "logic/kic/kic_getopt.h"
#include "logic/kic/kic_objread.h"
#include "logic/kic/objtools/kic_objtools.h"

namespace {

void usage(const char* program, bool help = false) {
  arg_usage(help, 1,
            "Dump a compiled object\n"
            "\nUsage: %s [-V] [-p parts] [-t flags] object\n\n"
            "   -V: Show version\n"
            "   -p: parts to print (default -1, all): 0x10 header, 0x100 flags only,\n"
            "       0x4 DLL prototypes, 0x200 descriptions, 0x2 used DLL's, 0x8 tables\n"
            "       and constants, 0x20 identifiers, 0x1 code, 0x40 quiet checksum test\n"
            "   -t: with -p 0x100, exit 0 when all these object flags are set, else 1\n",
            program);
}

// A number of the command line (decimal, 0x hexadecimal or 0 octal; -1 is
// every bit); false when it is not one.
bool number(const char* text, uint32_t* out) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &end, 0);
  if (errno || end == text || *end || v < -1 || v > 0xffffffffLL) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int kic_dump_main(int argc, char** argv) {
  if (arg_help_asked(argc, argv, ARG_HELP_SHORT)) {
    usage(argv[0], true);
    return 0;
  }
  BaseInit(argv[0]);
  init_compiler_state();
  uint32_t parts = KIC_DUMP_ALL, flags = 0;
  kic::getopt_reset();
  int c;
  while ((c = kic::getopt(argc, argv, "Vvp:t:")) != -1) {
    switch (c) {
      case 'V':
      case 'v': print_version(1); return 0;
      case 'p':
        if (!number(kic::optarg, &parts) || parts == 0) {
          usage(argv[0]);
          return 1;
        }
        break;
      case 't':
        if (!number(kic::optarg, &flags)) {
          usage(argv[0]);
          return 1;
        }
        break;
      default: usage(argv[0]); return 1;
    }
  }
  if (kic::optind != argc - 1) {
    usage(argv[0]);
    return 1;
  }
  kic_state.dump_options = parts;
  kic_set_dump_flag_test(flags);
  kic_set_dump_hook(dump_object);
  load_object_for_dump(argv[kic::optind]);
  kic_exit(0);
}
