// Start-up of the database client in a tool program (the table tools, the
// maintenance tools): the base library under the program's name, the user
// environment, the shared area when the tool asks for it, the local
// dictionary and the character set.
#include <cstdio>

#include "db/lib/dbc/kdb.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "logic/lib/mb/vss_charset.h"

namespace {

const char kSource[] = "kdb_tool";

// The character-set layer's complaints go to the log of the tool.
int vss_report(int, const char* text) {
  log_mesg(kSource, __LINE__, "VSSsetlocale", 0, "%s", text ? text : "");
  return 0;
}

}  // namespace

int kdb_init_tool(const char* program, int flags) {
  if (!program || !*program) return -1;
  // A program that started the base library itself keeps its name and its
  // log destinations; else its records go to "<program>.log".
  if (!*BasePrognameGet()) {
    BaseInit(program);
    log_set_progname(BasePrognameGet(), LOG_FILE);
  }
  const int user = init_user();
  if (user != AL_USER_READY) {
    log_mesg(kSource, __LINE__, "kdb_init_tool", 0, "%s: user environment not valid (%d)", program, user);
    return -1;
  }
  if ((flags & KDB_TOOL_SHARED_MEMORY) && link_shm() != 0) {
    log_mesg(kSource, __LINE__, "kdb_init_tool", 0, "%s: shared memory not loaded or not accessible", program);
    return -1;
  }
  init_local_dd();
  // Without the character-set data the text layer keeps its built-in
  // default set and says so through vss_report: a tool can still work.
  VSSsetlocale("ISO-8859-1", vss_report);
  return 0;
}
