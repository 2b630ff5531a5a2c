/*
 * Gives the SQL engine the table operations of a driver built on the query layer: the factory
 * methods create its fetch, delete and update objects, and the install function passes them on to
 * the general driver installation.
 */
#include "db/lib/sql/Server/QDB/Install/sql_qdb_install.h"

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
  // Static because only its address is passed on: a local object would be gone when a later
  // statement asks for a leaf.
  static SQLServerQDBLeaves leaves;
  SQLServerInstall(&leaves);
}
