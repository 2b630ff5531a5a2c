// The client side of the statement wire protocol: SQLNetAgentClient keeps a
// record per driver-side statement (a pushed-down tree, a set-oriented
// delete or update), collects outgoing packets per driver connection and
// sends them as one SQL message request, and queues the driver's reply
// packets on the statements they name; row sets are unpacked into the
// caller's value stores by SQLNetWorkRowSetRowExtractor.
//
// Framing: a request and a reply are sequences of packets [bs4 n] + n bytes
// of items. Statement packets start [token 1][bs4 statement id]:
//   Prepare [11] body, Attach [12][bs4 session id], BindParams [13][bs4 n]
//   n x ([bs4 parameter id] value), SetTimeOut [14][bs4 seconds left],
//   SetMaxRows [15][bs4 n], Exec [16], Fetch [17][bs4 rows], Break [18],
//   Close [19], Destroy [20].
// Driver packets: language level [3][7][bs4 1] (the first of a connection),
// handle pending packets [3][28].
// Replies: [7] language level, [27][bs2 n] n x ([memory 8-byte table]
// [bs2 company]) missing dictionaries, [29][bs4 id][state token][memory
// SQLSTATE][bs4 native][memory text] DiagRec, [200][bs4 id][bs4 rows] rows
// ResultSet, [201][bs4 id] EndOfSet, [210][bs4 id][bs4 n] NrRowsProcessed.
// A row: [memory ceil(columns / 4) bytes of 2-bit codes, first column in
// the high bits] then the value of every column coded 2 (1 null, 2 value,
// 0 and 3 unchanged since the previous row).
//
// Replies come from another process: every reply is checked before any of
// it is used (framing, item types, counts, statement ids, DiagRec fields,
// dictionary lists and their nesting) and a bad one fails the request with
// an error naming the connection and the offset; a row that does not match
// its statement's columns fails the statement's Fetch the same way.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/lib/sql/NetWork/sql_tokenstring.h"
#include "db/lib/sql/Parameter/sql_parameter.h"
#include "db/lib/sql/Schema/sql_schema.h"

struct _kdb_server;
struct _kdb_session;

// The packets queued for one driver connection.
class SQLPacketBuffer {
 public:
  explicit SQLPacketBuffer(_kdb_server* server);
  // Appends [bs4 length] and the packet's bytes.
  void AddPacket(const SQLTokenString& packet);
  void GetString(const char** bytes, int32_t* length) const { _string.GetString(bytes, length); }
  void Empty() { _string.Reset(); }
  _kdb_server* GetKDBServer() const { return _server; }
  uint32_t GetSerial() const { return _serial; }
  void Log() const;

 private:
  SQLTokenString _string{20};
  _kdb_server* _server;
  uint32_t _serial;
};

// Unpacks the rows of a ResultSet packet into a statement's value stores.
class SQLNetWorkRowSetRowExtractor {
 public:
  // Array columns (depth > 1) get stores of that many elements.
  SQLNetWorkRowSetRowExtractor(int columns, SQLValueStore* const* stores, const SQLColumnDescriptor* const* descriptors);
  // Copies the packet; returns its row count.
  int32_t DefineRowSet(const SQLTokenString& packet);
  void EmptyRowSet();
  // The next row into the stores; False when the set is used up. A row that
  // does not match the columns throws "08S01" naming the offset in the set.
  Bool Fetch();

 private:
  void ReadValue(SQLValueStore* store, SQLType type);
  // The row at the read offset of a well-formed set of scalar columns
  // into the stores, by pointers over the set's bytes; false (the offset
  // unmoved) for anything else, which the checked reads then handle.
  bool FetchScalarRow();
  int _columns;
  SQLValueStore* const* _stores;
  const SQLColumnDescriptor* const* _descriptors;
  int _codeBytes;
  // The columns' types, read once; empty when a column is an array.
  std::vector<SQLType> _scalarTypes;
  SQLTokenString _set{20};
  int32_t _rows = 0;
  int32_t _delivered = 0;
};

struct SQLNetAgentClientStatementData;

class SQLNetAgentClient {
 public:
  // What a look at a statement's replies found.
  enum Status { RowReady = 0, EndOfSet = 1, RowsProcessed = 2, NothingBuffered = 3 };

  // The process's client, made on first use (it installs the client's
  // packet and end handlers); DeleteInstance destroys it.
  static SQLNetAgentClient* Instance();
  // The client when one exists (null after DeleteInstance).
  static SQLNetAgentClient* Current();
  static void DeleteInstance();
  ~SQLNetAgentClient();
  SQLNetAgentClient(const SQLNetAgentClient&) = delete;
  SQLNetAgentClient& operator=(const SQLNetAgentClient&) = delete;

  // Registers a statement with its body (nothing is sent); a body starting
  // with ETDelete or ETUpdate returns no rows.
  uint32_t Prepare(const SQLTokenString& body);
  // Takes a session on the instance's driver for the SQL session; a
  // statement known on another connection is destroyed there and prepared
  // again here.
  void Attach(uint32_t id, unsigned long sqlSessionId, const SQLDatabaseInstance* instance);
  void BindOutput(uint32_t id, int columns, SQLValueStore* const* stores, const SQLColumnDescriptor* const* descriptors);
  void SetBufferSize(uint32_t id, uint32_t rows);
  void BindParam(uint32_t id, const SQLParameter* parameter);
  void BindParams(uint32_t id, const pconstSQLParameterList* parameters);
  void SetTimeOut(uint32_t id, int32_t deadline);
  void SetMaxRows(uint32_t id, int32_t rows);
  // Rows processed for a statement without rows (0 for one with rows,
  // whose execution rides with its first Fetch).
  int Exec(uint32_t id);
  // 1 a row is in the stores, 0 the end of the result.
  int Fetch(uint32_t id);
  void Break(uint32_t id);
  void Close(uint32_t id);
  void Destroy(uint32_t id);
  // Flushes what is queued for the session's connection / sends the
  // Destroy packets of the connection's statements. 0, or -1 with kdb_errno.
  int EndSession(_kdb_session* session);
  int EndServer(_kdb_server* server);

  // The reply of an SQL message request: 0, or -1 when it is refused (bad
  // reply, or the missing dictionaries could not be supplied).
  int HandlePackets(const unsigned char* bytes, int32_t length);

  // For tests: the driver state of a statement (0 not created .. 3 executed)
  // and the bytes of its bound parameters not yet sent.
  int32_t GetState(uint32_t id);
  int32_t PendingParameterCount(uint32_t id);

 private:
  SQLNetAgentClient();
  SQLNetAgentClientStatementData* Record(uint32_t id);
  SQLPacketBuffer* GetPacketBuffer(_kdb_server* server);
  void FlushPacketBuffer(SQLPacketBuffer* buffer);
  void PrepareToFlushExecPacket(SQLNetAgentClientStatementData* s, SQLPacketBuffer* buffer);
  Status HandleReturnPacket(SQLNetAgentClientStatementData* s);
  // A statement packet with just its prefix and token.
  void StatementPacket(SQLTokenString* packet, uint32_t id, int16_t token);
  [[noreturn]] void ProtocolError(const SQLNetAgentClientStatementData* s, const char* what);
  // The first pass over a reply: checks it whole; "" when it is good.
  std::string CheckReply(const SQLTokenString& reply);
  int SupplyMissingDDs(const SQLTokenString& reply, int32_t offset);

  uint32_t _nextId = 1;
  std::vector<std::unique_ptr<SQLPacketBuffer>> _buffers;
  std::unordered_map<uint32_t, std::unique_ptr<SQLNetAgentClientStatementData>> _statements;
  SQLTokenString _break{20};
  SQLTokenString _close{20};
  SQLTokenString _destroy{20};
  SQLTokenString _scratch{20};
  SQLTokenString _checked{20};  // the packet CheckReply looks at
  SQLTokenStringSpares _spares;  // for the copies of replies
  _kdb_session* _ddSession = nullptr;
  std::vector<unsigned char> _ddRecords;
  int _nesting = 0;
  uint32_t _replySerial = 0;  // the connection of the request in flight
  std::string _replyError;    // why the last reply was refused
  std::string _ddError;       // the dictionaries the driver did not take
  int32_t _ddErrno = 0;       // and the error of their exchange
};

// The C entries the database client calls.
extern "C" {
int SQLNetAgentClientPacketsHandler(const unsigned char* bytes, int32_t length);
int SQLNetAgentClientEndSession(_kdb_session* session);
int SQLNetAgentClientEndServer(_kdb_server* server);
}

// A value store as a parameter value: [40] null, [102][bs4] integer,
// [101][memory] string, [103][double] real, [104][bs4] date, [105][bs8]
// timestamp, [106][bs4] interval days, [107][bs8] interval seconds,
// [110][bs2 n] n values of an array.
void SQLNWAppendValue(SQLTokenString* ts, const SQLValueStore* value);
