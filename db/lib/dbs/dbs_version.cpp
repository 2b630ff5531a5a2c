// Version banner of a driver program and the system information texts of
// the EXE_SYSTEM information request.
#include <cstdio>
#include <cstring>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_int.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"

void dbs_print_banner(const char* program) {
  const char* base = std::strrchr(program, '/');
  std::printf("%s\n", base ? base + 1 : program);
  std::fflush(stdout);
}

void dbs_system_info(int32_t code, char* out, size_t size) {
  out[0] = '\0';
  switch (code) {
    case 102: std::snprintf(out, size, "-.-"); break;
    case 107: std::snprintf(out, size, "%s", getsyshostname()); break;
    default: break;
  }
}
