// Performance counters: the writer side of the numbers the programs publish
// to a performance monitor. This host has no publishing service, so no
// counter area can be linked: InitPerformanceCounter logs that once and
// gives a null reference, which the writers ignore.
#pragma once

#include <cstdint>

struct PerfCounterRef;

PerfCounterRef* InitPerformanceCounter(int32_t object, int32_t counter);
void WritePerfCounterData(PerfCounterRef* reference, int32_t value);
void ClosePerformanceCounter(PerfCounterRef* reference);
// Forgets that the "could not link" record was written (tests).
void perf_counter_reset();
