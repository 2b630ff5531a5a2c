// The layer start of the audit server program: the audit layer's slots and
// the SQL agent, which answers the statements clients send with no tables
// of its own (the audit server keeps no rows a statement could read): a
// statement fails at its prepare with the error of a missing table.
#include <memory>

#include "db/lib/dbs/dbs.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Server/Driver/sql_server_install.h"
#include "db/lib/sql/Server/sql_netagent_server.h"
#include "db/servers/AUDIT/aud_server.h"

namespace {

class AuditNoTables : public SQLServerLeaves {
 public:
  std::unique_ptr<SQLRSFetch> MakeFetch(const char*, int, const SQLIndexHints*) override { refuse(); }
  std::unique_ptr<SQLExecTree> MakeDelete(const char*, int, SQLRSSCCondPtr) override { refuse(); }
  std::unique_ptr<SQLExecTree> MakeUpdate(const char*, int, std::unique_ptr<intList>, SQLRSSCExprList,
                                          SQLRSSCCondPtr) override {
    refuse();
  }

 private:
  [[noreturn]] static void refuse() {
    throw SQLException("42S02", 506, SQLString("The audit server holds no tables for SQL statements"));
  }
};

}  // namespace

extern "C" uint32_t dbs_layer_init(DbsServer* server) {
  const uint32_t kind = audit_driver_init(server);
  static AuditNoTables no_tables;
  SQLServerInstall(&no_tables);
  return kind;
}
