// The driver's end of the SQL wire: SQLNetAgentServerPacketsHandler runs the
// packets of one SQL_MESSAGE request against the process-wide table of the
// client's statements and leaves one reply token string.
//
// Request: packets of  bs4 length, then `length` bytes of items:
//   bs4 len, token 1 (statement), bs4 id, token op (11..20), body
//   bs4 len, token 3 (driver), token 7 (language level) bs4 level
//   bs4 len, token 3 (driver), token 28 (run the pending packets)
// Reply packets: bs4 length, then
//   210 NrRowsProcessed bs4 id, bs4 rows
//   200 ResultSet bs4 id, bs4 rows, the encoded rows (sql_nwrowset.h)
//   201 EndOfSet bs4 id
//   29 DiagRec bs4 id, state token (30 none, 32, 33, 34), memory SQLSTATE
//      (5 bytes), bs4 native error, memory message
//   27 MissingDDs bs2 n, n x (memory 8-byte table name, bs2 company)
//   7 LanguageLevel bs4 server id, bs4 1
//
// Statement states and the packets that move them (a packet that is not
// allowed in a state is ignored without a reply):
//   0 prepared   Attach -> 1
//   1 attached   BindParams -> 1 (2 on failure); Exec -> 3 for a query, stays
//                1 with NrRowsProcessed for a delete or update; Close -> 0
//   2 bind failed  BindParams -> 1 (2 on failure)
//   3 executed   Fetch -> rows and/or EndOfSet; Break -> 1
//   Destroy removes the statement in every state; SetMaxRows and SetTimeOut
//   act in every state.
//
// Read-ahead: once a Fetch has been answered with all the rows it asked
// for, ReadAhead (the driver calls it after the reply has gone out and
// before it waits for the next request) reads as many rows again into the
// statement's row set, so that the DBMS is read while the client works on
// the rows it got. The next Fetch of that statement is answered from them
// first: the same rows, the same end of set (sent with the rows that reach
// it, as a Fetch reading live sends it) and the same error (on the Fetch
// that would have met it, with no rows). A Fetch asking fewer rows takes
// the first ones and leaves the rest. Break, Close, Exec and Destroy drop
// what was read ahead. A statement that was given a row limit or a time-out
// is never read ahead; one given while rows are held applies to them as to
// rows not yet read: the rows past the limit are dropped and the set ends
// where the limit ends it, and a Fetch past the deadline fails with the
// time-out. Off unless SetReadAhead(true): the DBMS is then read only while
// a request is served.
//
// A packet that breaks the wire format (unknown scope, operation, token,
// value or parameter type, parameter id, a length or count beyond the bytes
// left) is an internal error: SQLAbort, which ends a driver program. In the
// in-process build of a driver, where the process is the client's, the
// handler answers -1 instead and the registered stop hook stops the driver
// only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/NetWork/sql_tokenstring.h"
#include "db/lib/sql/Parameter/sql_parameter.h"
#include "db/lib/sql/RowSource/sql_indexhints.h"
#include "db/lib/sql/RowSource/sql_rsops.h"
#include "db/lib/sql/Server/sql_nwrowset.h"
#include "db/lib/sql/Statement/sql_plan.h"

// The leaves of a rebuilt tree: the driver's table fetch and its delete and
// update trees. The driver gives its own; tests give in-memory ones. A
// leaf for a table without a dictionary throws SQLExKDBError(513).
class SQLServerLeaves {
 public:
  virtual ~SQLServerLeaves() = default;
  // name: 8 characters and a NUL; hints: none or the table's index hints
  // (the client's own type, so that one program can hold both ends).
  virtual std::unique_ptr<SQLRSFetch> MakeFetch(const char* name, int company, const SQLIndexHints* hints) = 0;
  virtual std::unique_ptr<SQLExecTree> MakeDelete(const char* name, int company, SQLRSSCCondPtr condition) = 0;
  virtual std::unique_ptr<SQLExecTree> MakeUpdate(const char* name, int company, std::unique_ptr<intList> columns,
                                                  SQLRSSCExprList values, SQLRSSCCondPtr condition) = 0;
};

// What the agent needs of the driver around it.
struct SQLServerEnvironment {
  int32_t serverId = 0;      // the server id the client gave at attach
  int byteOrder = 2;         // the client's codes; 2 is the driver's own
  int floatFormat = 2;
  // Whether the driver holds the dictionary of a table (SQLServerGetDD).
  std::function<bool(const char* name, int company)> hasDictionary;
  // The statement id that call traces show while its packet runs, and
  // whether that tracing is on.
  std::function<bool()> traceOn;
  std::function<void(int32_t)> traceSet;
  std::function<void()> traceClear;
  // In-process build: stops the driver after an internal error.
  std::function<void()> stop;
};

class SQLNetAgentStatement {
 public:
  // Rebuilds the tree from the Prepare body at the read offset.
  SQLNetAgentStatement(const SQLTokenString& packets, SQLServerLeaves* leaves);
  ~SQLNetAgentStatement();
  SQLNetAgentStatement(const SQLNetAgentStatement&) = delete;
  SQLNetAgentStatement& operator=(const SQLNetAgentStatement&) = delete;

  SQLExecTree* Tree() { return _tree.get(); }
  void SetTree(std::unique_ptr<SQLExecTree> tree) { _tree = std::move(tree); }
  std::unique_ptr<SQLExecTree> ReleaseTree() { return std::move(_tree); }
  // Binds a value to the parameter of an id; a string longer than the
  // parameter's declared length fails with "22001", native 205.
  void BindParam(int32_t id, const SQLValueStore* value);
  const SQLParameter* Parameter(int32_t id) const;
  int NumParameters() const { return static_cast<int>(_parameters.size()); }
  int NumHints() const { return static_cast<int>(_hints.size()); }

  // The builders of the tree (sql_rstree.cpp).
  std::unique_ptr<SQLExecTree> CreateExecTree(const SQLTokenString& p);
  SQLRSPtr CreateRSWithHints(const SQLTokenString& p, int depth);
  SQLRSPtr CreateRS(const SQLTokenString& p, int depth);
  SQLRSSCCondPtr CreateSC(const SQLTokenString& p, int depth);
  SQLRSSCExprPtr CreateVE(const SQLTokenString& p, int depth);
  // A condition or expression, or none where the body has 40 (SQLNWTNull).
  SQLRSSCCondPtr CreateOptionalSC(const SQLTokenString& p, int depth);
  SQLRSSCExprPtr CreateOptionalVE(const SQLTokenString& p, int depth);
  SQLRSSCCondList CreateSCList(int count, const SQLTokenString& p, int depth);
  SQLRSSCExprList CreateVEList(int count, const SQLTokenString& p, int depth);
  SQLHints* CreateHints(const SQLTokenString& p);
  // Nesting of row sources, conditions and expressions past this depth is
  // a wire violation, not a stack overrun.
  static constexpr int MaxDepth = 200;

 private:
  SQLServerLeaves* _leaves;
  std::vector<std::unique_ptr<SQLHints>> _hints;
  std::unordered_map<int32_t, std::unique_ptr<SQLParameter>> _parameters;
  std::unique_ptr<SQLExecTree> _tree;
};

class SQLNetAgentServer {
 public:
  enum State { Prepared = 0, Attached = 1, BindFailed = 2, Executed = 3 };

  static SQLNetAgentServer& Instance();
  SQLNetAgentServer();
  ~SQLNetAgentServer();

  void SetEnvironment(SQLServerEnvironment environment) { _env = std::move(environment); }
  SQLServerEnvironment& Environment() { return _env; }
  void SetLeaves(SQLServerLeaves* leaves) { _leaves = leaves; }

  // Runs one request; *reply and *replyLength give the reply bytes, valid
  // until the next request. 0, or -1 after an internal error in the
  // in-process build: the driver has stopped, and every later request
  // answers -1 as well.
  int HandleRequest(const char* bytes, int32_t length, const char** reply, int32_t* replyLength);
  // Forgets every statement and the pending packets (and a stop).
  void Clear();
  // The state of a statement, -1 when there is none.
  int StatementState(int32_t id) const;
  SQLNetAgentStatement* Statement(int32_t id);
  bool HasPending() const { return _pending.Length() > 0; }
  // Reads ahead the rows of the statement whose Fetch was answered last
  // (see above), when it may; nothing otherwise. Off: never.
  void ReadAhead();
  void SetReadAhead(bool on) { _readAheadOn = on; }
  // The rows of a statement read ahead and not yet sent (tests).
  int RowsReadAhead(int32_t id) const;

 private:
  struct StatementData;

  void HandlePackets(const SQLTokenString& packets, SQLTokenString* reply);
  void HandlePacket(int32_t id, int16_t op, const SQLTokenString& packet, SQLTokenString* reply);
  void HandlePrepare(int32_t id, const SQLTokenString& p);
  void HandleAttach(int32_t id, const SQLTokenString& p);
  void HandleBindParams(int32_t id, const SQLTokenString& p);
  void HandleSetTimeOut(int32_t id, const SQLTokenString& p);
  void HandleSetMaxRows(int32_t id, const SQLTokenString& p);
  void HandleExec(int32_t id, SQLTokenString* reply);
  void HandleFetch(int32_t id, const SQLTokenString& p, SQLTokenString* reply);
  void HandleBreak(int32_t id);
  void HandleClose(int32_t id);
  void HandleDestroy(int32_t id);
  void HandleLanguageLevel(const SQLTokenString& p, SQLTokenString* reply);
  void HandleStmtError(int32_t id, const SQLException& e, SQLTokenString* reply);
  void WriteMissingDDs(const SQLTokenString& packets, int32_t from, SQLTokenString* reply);
  StatementData* LookupStmt(int32_t id);
  // Answers a Fetch from the rows read ahead; true when the reply is
  // complete (the Fetch took fewer rows than were read ahead).
  bool TakeAhead(StatementData* d, int32_t id, int32_t wanted, int32_t* produced, bool* end, SQLTokenString* reply);
  // Keeps the rows read ahead after the first `sent` as the start of the
  // next Fetch.
  void KeepRest(StatementData* d, int32_t sent);
  // Applies a row limit given while rows are held to them.
  void LimitAhead(StatementData* d, int32_t limit);
  void StopInProcess();

  SQLServerEnvironment _env;
  SQLServerLeaves* _leaves = nullptr;
  std::unordered_map<int32_t, std::unique_ptr<StatementData>> _statements;
  bool _stopped = false;  // an internal error stopped the in-process driver
  bool _readAheadOn = false;
  // The statement whose answered Fetch may be read ahead, if any.
  bool _aheadDue = false;
  int32_t _aheadId = 0;
  SQLTokenString _reply{20};
  SQLTokenString _pending{20};
  SQLTokenStringSpares _spares;  // for the copies of requests and their packets
  SQLException _outOfMemory{"QP501", 501, SQLString("Out of memory")};
};

// Reads one parameter value (type token, then its items) into a store.
void SQLReadParameterValue(const SQLTokenString& p, SQLValueStore* value);

// The SQL_MESSAGE handler of the driver framework: the message bytes in
// *data / *length are replaced by the reply (the buffer may be reallocated
// with al_realloc). 0, or -1 after an internal error in the in-process
// build.
int SQLNetAgentServerPacketsHandler(unsigned char** data, int32_t* length, int32_t* capacity);
