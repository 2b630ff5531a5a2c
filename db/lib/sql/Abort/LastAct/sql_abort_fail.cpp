// The last act of SQLAbort where the engine runs inside the client's
// process: the condition is thrown to the driver's statement entry, which
// fails the statement and its session (library sql_abort_fail; see
// Fatal/sql_fatal.h).
#include "db/lib/sql/Abort/Fatal/sql_fatal.h"

void SQLAbortLastAct(const char* file, int line, const char* message) { throw SQLFatalCondition(file, line, message); }
