#include "db/lib/sql/Server/QDB/Install/sql_qdb_install.h"

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_sql.h"
#include "db/lib/sql/Server/Driver/sql_server_install.h"
#include "db/lib/sql/Server/QDB/sql_etqdb.h"
#include "db/lib/sql/Server/QDB/sql_rsqdbfetch.h"

std::unique_ptr<SQLRSFetch> SQLServerQDBLeaves::MakeFetch(const char* name, int company, const SQLIndexHints* hints) {
  return std::make_unique<SQLRSQDBFetch>(name, company, hints);
}

std::unique_ptr<SQLExecTree> SQLServerQDBLeaves::MakeDelete(const char* name, int company, SQLRSSCCondPtr condition) {
  return std::make_unique<SQLETQDBDelete>(name, company, std::move(condition));
}

std::unique_ptr<SQLExecTree> SQLServerQDBLeaves::MakeUpdate(const char* name, int company,
                                                            std::unique_ptr<intList> columns, SQLRSSCExprList values,
                                                            SQLRSSCCondPtr condition) {
  return std::make_unique<SQLETQDBUpdate>(name, company, std::move(columns), std::move(values), std::move(condition));
}

void SQLServerQDBInstall() {
  static SQLServerQDBLeaves leaves;
  SQLServerInstall(&leaves);
}

// The driver's answers to the engine's questions about drivers: every
// table is its own. Weak, so that a test program that links a driver layer
// next to the client's stand-in keeps the stand-in's answers.
__attribute__((weak)) kdb_entry* read_driver_for_table(const char*, int) {
  static kdb_entry self{};
  return &self;
}

__attribute__((weak)) int compare_single_spec(const kdb_entry*, const kdb_entry*) { return 0; }
