// Small portability services: floating-point traps, sleeping, the time in
// seconds (with the installation's time override), and no-op leftovers.
#pragma once

#include <cstdint>

// Clears pending floating-point exceptions and traps division by zero and
// overflow; invalid operation, denormal, underflow and inexact stay masked.
void enable_FPE_traps();
void al_msleep(int32_t milliseconds);
void al_usleep(int32_t microseconds);

// Seconds since 1970, also stored through out when it is not null. While the
// installation's shared area holds a time override (a time and a nonzero
// flag), that time instead.
int32_t al_time(int32_t* out);
// The shared-memory layer installs the lookup of the override record (two
// 32-bit words: time, flag); it is asked once, at the first al_time after
// installation, and a null answer means no override.
using AlTimeOverrideLookup = const volatile int32_t* (*)();
void al_set_time_override_lookup(AlTimeOverrideLookup lookup);

void set_max_files(int count);
void setSystemVars();
