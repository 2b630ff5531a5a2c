// The fatal stop of the SQL engine: for states that cannot occur in a
// consistent engine (an unknown enumeration value, an unexpected return
// code). Logs, prints and ends the process abnormally without unwinding.
#pragma once

[[noreturn]] void SQLAbort(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
