// A second process for the company-number tests, linked to the shared area
// of $KSE:
//   compnr_probe map TABLE LOGICAL  prints the physical number, and the maps
//                                   (compnrPrintData) on standard error
//   compnr_probe hold               takes the shared map's lock, prints
//                                   "holding" and waits to be killed
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/lib/dbc/kdb_compnr.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/shm/al_shm.h"

int main(int argc, char** argv) {
  BaseInit(argv[0]);
  if (link_shm() != 0) {
    std::fprintf(stderr, "compnr_probe: no shared area\n");
    return 2;
  }
  if (argc == 4 && std::strcmp(argv[1], "map") == 0) {
    const CompnrMapping* m = compnrGetCompnrData(argv[2]);
    if (!m) {
      std::printf("refused %d\n", kdb_errno);
      return 1;
    }
    std::printf("%d\n", compnrLogicToPhysic(m, std::atoi(argv[3])));
    std::fflush(stdout);
    compnrPrintData();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "hold") == 0) {
    if (compnr_hold_shared_lock() != 0) return 1;
    std::printf("holding\n");
    std::fflush(stdout);
    for (;;) pause();
  }
  std::fprintf(stderr, "usage: compnr_probe map TABLE LOGICAL | hold\n");
  return 2;
}
