// Test peer of the performance counters: a process that writes counters
// of the performance data area named by KSE_PERFDATA.
//   perf_testprog count <n>      adds 1 to counter 9 of object 0, n times
//   perf_testprog crash          installs the emergency handlers, prints
//                                "ready" and waits for a fatal signal
//   perf_testprog open <value>   opens counter 11 of object 1 (the instance
//                                of KSE_NAME), writes value, prints "open",
//                                and closes it when standard input ends
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "general/lib/al_1/env/al_emergency.h"
#include "general/lib/al_1/env/al_perf.h"

int main(int argc, char** argv) {
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (mode == "count" && argc == 3) {
    PerfCounterRef* counter = InitPerformanceCounter(0, 9);
    if (counter == nullptr) return 1;
    for (int i = atoi(argv[2]); i > 0; --i) WritePerfCounterData(counter, 1);
    ClosePerformanceCounter(counter);
    return 0;
  }
  if (mode == "crash") {
    init_emergency();
    add_init_emergency(SIGTERM);
    printf("ready\n");
    fflush(stdout);
    for (;;) pause();
  }
  if (mode == "open" && argc == 3) {
    PerfCounterRef* counter = InitPerformanceCounter(1, 11);
    if (counter == nullptr) return 1;
    WritePerfCounterData(counter, atoi(argv[2]));
    printf("open\n");
    fflush(stdout);
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    ClosePerformanceCounter(counter);
    return 0;
  }
  return 2;
}
