// kdbcheck: validation of tables against their domains (kdb_check.h).
#include "db/kdb_tools/kdb_check.h"
#include "db/lib/dbc/sqlref/kdb_refer_sql.h"

int main(int argc, char** argv) {
  kdb_refer_sql_install();
  kdb_sql_reads_install();
  return kdbcheck_main(argc, argv);
}
