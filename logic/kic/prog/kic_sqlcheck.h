// The compile-time check of embedded SQL over the flat statement interface:
// a database session "kic" opened before the first SQL block (logon,
// session, the SQL debug flags, statement errors reported as "Error SQL:"
// at the line of the faulty token, where-used reports noted), each block's
// statement compiled by sql_parse (no driver is contacted), the session
// stopped when the compilation ends.
#pragma once

#include "logic/kic/kic_stmt.h"

const KicSqlCheck* kic_sql_check();
