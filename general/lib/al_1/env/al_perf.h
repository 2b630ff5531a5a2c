// Performance counters: the writer side of the numbers the programs publish
// to a performance monitor. The numbers live in the performance data area
// (platform/perfdata/layout/kperf_layout.h), which the performance library
// (kperfdll.so, found along the shared-library search path or named by
// KSE_PERFDLL) creates when a program finds none; kperfdump reads it.
// Every failure gives a null reference and a log record (keyword
// "kperfdll"); writers ignore null references.
#pragma once

#include <cstdint>

struct PerfCounterRef;

// The counter of an object: object 0 (counters 0 to 10, no instances) or
// object 1 (counters 11 to 14, one instance per environment name,
// GetKseName). Null in user-interface-client mode and on every failure.
PerfCounterRef* InitPerformanceCounter(int32_t object, int32_t counter);
// By the counter's kind: a plain value is stored, a delta added, a time
// stamp set to the current time in seconds by 1 and to 0 by 0 (other values
// are ignored). One aligned 32-bit atomic store or addition, so writers of
// several processes need no lock; a delta write is safe in a signal handler.
void WritePerfCounterData(PerfCounterRef* reference, int32_t value);
// Sets plain and time-stamp counters back to 0 and counts a close of the
// instance; when the closes reach the opens the instance goes back to the
// free chain. Frees the reference.
void ClosePerformanceCounter(PerfCounterRef* reference);
// Whether the area exists and may be used, without creating it or logging.
bool perf_area_present();
// Detaches and forgets that the "could not link" record was written (tests).
void perf_counter_reset();
