// A maintenance tool for the tests of the driver: a module that succeeds.
// With DBA_TEST_HOLD naming a fifo, the log-on writes "held\n" to standard
// output and waits until a line can be read from that fifo, so that a test
// can look at the running process.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/lib/dba/dba_comm.h"

namespace {

int ok(DbaRequest*) { return 0; }

int hold(DbaRequest*) {
  const char* fifo = std::getenv("DBA_TEST_HOLD");
  if (!fifo) return 0;
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  FILE* f = std::fopen(fifo, "r");
  if (!f) return 1;
  char line[16];
  (void)!std::fgets(line, sizeof line, f);
  std::fclose(f);
  return 0;
}

void init(DbaRequest* req) {
  const char* dir = std::getenv("DBA_TEST_FILES");
  std::string d = dir ? dir : ".";
  req->info.users_path = d + "/db2_users";
  req->info.groups_path = d + "/db2_groups";
  req->module.logon = hold;
  req->module.add_user = req->module.drop_user = req->module.change_user_password = ok;
  req->module.add_group = req->module.drop_group = req->module.change_group_password = ok;
  req->module.check_password = ok;
}

}  // namespace

int main(int argc, char** argv) { return dba_main(argc, argv, init); }
