// kdbreorg: reconfiguration and reorganisation of tables (kdb_reorg.h).
#include "db/kdb_tools/kdb_reorg.h"
#include "db/lib/dbc/sqlref/kdb_refer_sql.h"

int main(int argc, char** argv) {
  // Reads along an index and the referencing side run through the SQL
  // engine linked into the program.
  kdb_refer_sql_install();
  kdb_sql_reads_install();
  return kdbreorg_main(argc, argv);
}
