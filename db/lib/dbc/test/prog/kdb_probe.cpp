// A plain client program for the tests: logs on, starts a transaction,
// attaches the drivers of a table of $KSE's tabledef, prints "attached"
// and the log file's name, then for each line of standard input sends one
// driver-information request and prints the answer.
//   kdb_probe TABLE
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "db/lib/dbc/kdb.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"

int main(int argc, char** argv) {
  BaseInit(argv[0]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: kdb_probe TABLE\n");
    return 2;
  }
  init_local_dd();
  if (kdb_logon("probe") != 0) return 3;
  const int id = kdb_start_session("probe");
  const dd_table* table = ddtable(argv[1]);
  if (!table || kdb_start_drivers_for_table(table, 0, id) != 0) {
    std::printf("failed %d\n", kdb_errno);
    return 4;
  }
  std::printf("attached %s\n", log_get_filename());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    char answer[64];
    if (kdb_get_db_system_info(1, 9, answer, sizeof answer) != 0) {
      std::printf("error %d\n", kdb_errno);
    } else {
      std::printf("%s\n", answer);
    }
    std::fflush(stdout);
  }
  kdb_logoff();
  return 0;
}
