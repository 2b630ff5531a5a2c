// Byte store and load built-ins: numbers written into and read from the
// first bytes of a text variable used as a byte buffer. Integers are
// big-endian (the order of stored rows), reals little-endian; the loads read
// the other order on request.
#pragma once

#include <cstdint>

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

// The byte forms, on a buffer of at least the value's size.
void bytes_store_short(uint8_t* buffer, int32_t value);
void bytes_store_long(uint8_t* buffer, int32_t value);
void bytes_store_float(uint8_t* buffer, double value);
void bytes_store_double(uint8_t* buffer, double value);
int32_t bytes_load_short(const uint8_t* buffer, bool swap);
int32_t bytes_load_long(const uint8_t* buffer, bool swap);
double bytes_load_float(const uint8_t* buffer, bool swap);
double bytes_load_double(const uint8_t* buffer, bool swap);

// The built-ins: store.byte, store.short, store.long, store.float,
// store.double (value, buffer) and load.byte (buffer), load.short,
// load.long, load.float, load.double (buffer [, swap]).
extern const ExecBuiltinTable bytes_builtins;
