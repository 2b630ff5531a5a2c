// The server-side SQL of a driver whose DBMS layer uses the query layer:
// its leaves (the DBMS fetch, delete and update) and the SQL_MESSAGE
// handler registered with the framework. A DBMS layer calls
// SQLServerQDBInstall at the end of its dbs_layer_init.
#pragma once

#include "db/lib/sql/Server/sql_netagent_server.h"

class SQLServerQDBLeaves : public SQLServerLeaves {
 public:
  std::unique_ptr<SQLRSFetch> MakeFetch(const char* name, int company, const SQLIndexHints* hints) override;
  std::unique_ptr<SQLExecTree> MakeDelete(const char* name, int company, SQLRSSCCondPtr condition) override;
  std::unique_ptr<SQLExecTree> MakeUpdate(const char* name, int company, std::unique_ptr<intList> columns,
                                          SQLRSSCExprList values, SQLRSSCCondPtr condition) override;
};

void SQLServerQDBInstall();
