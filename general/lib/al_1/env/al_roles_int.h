// Private to the role modules: the trace of role operations (bit 0x20000000
// of the debug word) through the role print function.
#pragma once

#include <cstdint>

inline constexpr int32_t RPL_TRACE_BIT = 0x20000000;

bool rpl_tracing();
void rpl_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Closes the open role file and forgets its state.
void role_file_reset();
