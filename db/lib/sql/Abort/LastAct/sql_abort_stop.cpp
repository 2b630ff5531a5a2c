// The last act of SQLAbort in programs: the process ends abnormally, without
// unwinding (library sql_abort_stop; see Fatal/sql_fatal.h).
#include <cstdlib>

#include "db/lib/sql/Abort/Fatal/sql_fatal.h"

void SQLAbortLastAct(const char*, int, const char*) { std::abort(); }
