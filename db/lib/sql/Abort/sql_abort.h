// The fatal stop of the SQL engine: for states that cannot occur in a
// consistent engine (an unknown enumeration value, an unexpected return
// code, a message the optimiser never sends to that class). Writes one log
// record and the stop text on standard error, then takes its last act: a
// program ends abnormally without unwinding; the in-process library build
// of a driver fails the statement and its session instead
// (Fatal/sql_fatal.h).
#pragma once

#include "db/lib/sql/Abort/Fatal/sql_fatal.h"

[[noreturn]] void SQLAbort(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
