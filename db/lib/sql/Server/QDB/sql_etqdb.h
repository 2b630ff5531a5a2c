// The driver's delete and update trees: a searched DELETE or UPDATE that
// the client pushed down runs as one statement of the DBMS. The condition
// and the assigned values are translated once, at construction; the whole
// condition must be one the DBMS evaluates ("QP060" otherwise). The
// statement's cursor is opened at attach and executed with each packet's
// parameter values; it answers the number of rows processed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/qdb/drv/qdb_sql.h"
#include "db/lib/sql/RowSource/sql_rowsource.h"
#include "db/lib/sql/Server/Driver/sql_fetchparams.h"
#include "db/lib/sql/Server/QDB/sql_rsqdbfetch.h"

class SQLETQDB : public SQLExecTree {
 public:
  ~SQLETQDB() override;
  void Prepare(SQLRSPrepareContext* ctx) override;
  void Attach(unsigned long sessionId) override;
  int GetNumCols() override { Unexpected("GetNumCols"); }
  const SQLColumnDescriptor* GetColumnDescriptor(int) override { Unexpected("GetColumnDescriptor"); }
  const SQLValueStore* GetValueStoreAddr(int) override { Unexpected("GetValueStoreAddr"); }
  void SetMaxRows(int) override { Unexpected("SetMaxRows"); }
  void SetTimeOut(int32_t deadline) override;
  void SetBufferSize(int) override { Unexpected("SetBufferSize"); }
  void SetHints(const SQLHints*) override { Unexpected("SetHints"); }
  int Exec() override;
  int Fetch() override { Unexpected("Fetch"); }
  void Break() override { Unexpected("Break"); }
  void Close() override;
  void Log() override;

  _qp_expr_node* Where() const { return _where; }

 protected:
  // kind: 4 delete, 3 update
  SQLETQDB(const char* className, int kind, const char* name, int company);
  std::unique_ptr<SQLExecTree> DoOptimize(std::unique_ptr<SQLExecTree> self) override { return self; }
  [[noreturn]] void Unexpected(const char* operation) const;
  void TranslateCondition(SQLRSSCCondPtr condition);

  const char* _class;
  int _kind;
  std::string _name;
  int _company;
  dbs_dd* _dd = nullptr;
  std::unique_ptr<SQLSchemaServer> _schema;
  SQLQDBPool _pool;
  SQLRSFetchParameters _params;
  SQLColumnRef2QDBColumnIdMap _stack;
  std::vector<std::unique_ptr<SQLQDBPool>> _adopted;
  qs_table* _table = nullptr;
  _qp_expr_node* _where = nullptr;
  // the SET list of an update: one entry per assignment, and its values
  std::vector<QdbBind> _set;
  std::vector<qp_bindvar*> _setValues;
  QdbBindList _setList{};
  void* _cursor = nullptr;
  DbsSession* _session = nullptr;
  int32_t _deadline = 0;
};

class SQLETQDBDelete : public SQLETQDB {
 public:
  SQLETQDBDelete(const char* name, int company, SQLRSSCCondPtr condition);
};

class SQLETQDBUpdate : public SQLETQDB {
 public:
  SQLETQDBUpdate(const char* name, int company, std::unique_ptr<intList> columns, SQLRSSCExprList values,
                 SQLRSSCCondPtr condition);
};
