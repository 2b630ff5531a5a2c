// One SQL statement of one database session, driven like an ODBC statement
// handle: Prepare a text, bind the parameters, Exec, Fetch rows, Break off
// the result set, Retry from a saved position, read the diagnostics.
//
// Every public operation traces its call, empties the diagnostics area,
// checks the state and its arguments and does its work inside a handler
// that turns every SQLException into a diagnostics record; it returns 0,
// -1 on error (GetDiagRec tells why), and Exec and Fetch 100 for no data.
// No exception leaves a public operation.
//
// States: 1 allocated or reset, 2 prepared, 3 executed.
//
// Caches: compiled statements are kept by their text in a process-wide
// statement cache (kelo_sql_stmt_cache_size entries, 330 by default, the
// oldest evicted), and each compiled statement keeps its execution trees
// by execution key (retry form, default company, the company each
// company-number predicate selects). A process-wide pool records the
// statements of each database session so that a closing session can close
// them all (they stay allocated, in state 1).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "db/lib/sql/Parser/sql_parsestmt.h"
#include "db/lib/sql/Statement/Stmt/sql_diag.h"
#include "db/lib/sql/Templates/Instances/sql_instances.h"

// One compiled statement in the statement cache, with the execution trees
// built for it.
class SQLLogger;

class SQLRecycleStmt {
 public:
  SQLRecycleStmt(std::unique_ptr<SQLParseStmt> stmt, unsigned long statementId);
  ~SQLRecycleStmt();
  SQLRecycleStmt(const SQLRecycleStmt&) = delete;
  SQLRecycleStmt& operator=(const SQLRecycleStmt&) = delete;

  SQLParseStmt* GetStmt() const { return _stmt.get(); }
  unsigned long GetStatementId() const { return _statementId; }
  // The tree kept under an equal key, taken out; null when none.
  std::unique_ptr<SQLExecTree> GetExecTree(const ShortArray* key);
  // Keeps the tree under the key; both belong to the cache now.
  void RecycleExecTree(std::unique_ptr<ShortArray> key, std::unique_ptr<SQLExecTree> tree);

 private:
  unsigned long _statementId;
  std::unique_ptr<SQLParseStmt> _stmt;
  std::unique_ptr<SQLExecTreeKeyShortArrayRecycler> _trees;
};

using SQLStmtType = int;  // SQLStmtSelect, SQLStmtUpdate, SQLStmtDelete
using SQLStatementWhereUsedHandler = void (*)(const char* text, int kind);

class SQLStatement {
 public:
  SQLStatement();
  ~SQLStatement();
  SQLStatement(const SQLStatement&) = delete;
  SQLStatement& operator=(const SQLStatement&) = delete;

  int Prepare(const char* text, unsigned long sessionId, int mode);
  int BindInteger(int number, long value);
  int BindReal(int number, double value);
  int BindDate(int number, long day);
  int BindTimestamp(int number, int64_t seconds);
  int BindString(int number, const char* bytes, unsigned long length);
  int SetBufferSize(int rows);
  int SetTimeOut(int seconds);
  int Exec(long compnr, int* rowsProcessed);
  int Fetch();
  int Break();
  int Retry();
  int SaveRetryValues();
  int GetColumnDescriptor(int column, const SQLColumnDescriptor** descriptor);
  int DescribeResultCol(int column, const char** name, Bool* bound, const SQLNullSpec** nullSpec);
  int GetValueStoreAddr(int column, const SQLValueStore** store);
  int GetParameterName(int number, const char** name);
  int GetStatementType(SQLStmtType* type);
  int GetSelectStarTables(const std::vector<SQLSelectStarTable>** tables);
  int NumParameters(int* count);
  int NumResultCols(int* count);
  short GetDiagRec(short r, char* sqlstate, long* native, char* buffer, short n, short* length, int* line);

  unsigned long GetId() const { return _id; }
  unsigned long GetOriginalId() const { return _cached ? _cached->GetStatementId() : 0; }
  SQLRetryClauseType RetryClauseType() const { return _retryType; }
  void SetWhereUsedHandler(SQLStatementWhereUsedHandler handler) { _whereUsed = handler; }
  int GetState() const { return _state; }
  // The execution tree the statement holds (null when none).
  const SQLExecTree* GetExecTree() const { return _tree.get(); }

  static Bool SessionHasStatements(unsigned long sessionId);
  static void CloseSessionStatements(unsigned long sessionId);
  static void DeleteStmtRecycler();
  // Entries of the statement cache (0 before the first Prepare).
  static int CachedStatements();
  // The network fetch, delete and update as the virtual tree's leaves,
  // unless leaves of another kind were installed first (tests).
  static void InstallNetworkLeaves();
  // Registers the statement calls of the database client: whether a
  // session has statements, the close of a session's statements, and the
  // engine's part of the logon, which runs `logon` (kept from the last
  // registration that gave one: the flat interface's debug flags) and then
  // reads the logger's flags again (SQLLoggerInitLogFlags). Each Prepare
  // registers them again, so a client that forgot them gets them back.
  static void RegisterWithClient(void (*logon)() = nullptr);

 private:
  enum Form : int { Plain = 1, RetryForm = 2 };
  int Close();
  void reset();
  int ExecOrRetry(Form form, int* rowsProcessed);
  std::unique_ptr<ShortArray> createExecTreeId(Form form) const;
  void Compile(const char* text, int mode);
  // Records the state's sequence error and returns True when the state is
  // not one of the allowed ones.
  Bool OutOfSequence(std::initializer_list<int> states, const char* name);
  void Record(const char* sqlstate, const char* message);
  // The result column of a describe operation; null after recording why not.
  const SQLResultColumn* ResultColumn(int column, const char* operation, const char* invalid);
  template <class F>
  int Guard(F work, Bool catchMemory = True);
  void TraceEntry(const char* text, Bool detailed = False);
  void TraceExit(const char* name, int result, Bool detailed = False);
  // The exit line of a describe operation: what it handed out, written by
  // handed between "( " and " )"; a failure hands out nothing and gets the
  // plain exit line.
  void TraceHandedOut(const char* name, int result, const std::function<void(SQLLogger&)>& handed);
  Bool Tracing(Bool detailed) const;
  int Bind(int number, const char* name, void (*bind)(SQLParameter*, const void*), const void* value);
  void AddToStatementPool();
  void RemoveFromStatementPool();

  int _retryPosition = 1;
  unsigned long _id;
  int _state = 1;
  std::unique_ptr<char[]> _text;
  std::unique_ptr<SQLRecycleStmt> _cached;
  SQLParseStmt* _stmt = nullptr;
  Bool _cursorOpen = False;
  unsigned long _sessionId = 0;
  SQLDiagArea _diag;
  std::vector<SQLNamedParameter*> _parameters;
  SQLParameter* _defaultCompnr = nullptr;
  const std::vector<std::unique_ptr<SQLResultColumn>>* _resultColumns = nullptr;
  int _nResultColumns = 0;
  SQLVTSCCompnrSpecList* _compnrSpecs = nullptr;
  std::unique_ptr<ShortArray> _key;
  int _bufferRows = -1;
  int _timeOut = -1;
  const SQLValueStore* _countStore = nullptr;
  std::unique_ptr<SQLExecTree> _tree;
  Bool _attached = False;
  SQLStatementWhereUsedHandler _whereUsed = nullptr;
  int _savedRetryPoint = 1;
  std::vector<SQLRetrySpec>* _retrySpecs = nullptr;
  SQLRetryClauseType _retryType = SQLRetryNone;
  SQLVTRetryFilter* _retryFilter = nullptr;
};
