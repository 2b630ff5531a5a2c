// Performance counters without a publishing service: null references.
#include "general/lib/al_1/env/al_perf.h"

#include "general/lib/al_1/env/al_log.h"

namespace {
constexpr const char* kSource = "al_perf.cpp";
bool g_told = false;
}  // namespace

PerfCounterRef* InitPerformanceCounter(int32_t, int32_t) {
  if (!g_told) {
    log_mesg(kSource, __LINE__, "kperfdll", 0, "could not link to Kelo Performance Data structure");
    g_told = true;
  }
  return nullptr;
}

void WritePerfCounterData(PerfCounterRef*, int32_t) {}
void ClosePerformanceCounter(PerfCounterRef*) {}
void perf_counter_reset() { g_told = false; }
