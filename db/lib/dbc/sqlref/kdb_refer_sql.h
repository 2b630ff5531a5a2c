// The client's statements through the SQL engine: refer_func's runner
// (kdb_set_refer_runner) and the calls of the single-table selects.
#pragma once

void kdb_refer_sql_install();
// The statement calls of the single-table selects (kdb_set_sql_ops).
void kdb_sql_reads_install();
// Those calls (a test may wrap them).
const struct KdbSqlOps* kdb_sql_reads_ops();
