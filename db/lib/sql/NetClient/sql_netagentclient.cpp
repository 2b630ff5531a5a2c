// The client side of the statement wire protocol (see the header).
#include "db/lib/sql/NetClient/sql_netagentclient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "db/lib/dbc/kdb_sql.h"
#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/Resource/sql_resource.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/hal/hal.h"

// Keeps one record per statement and turns calls on it into packets that gather in a buffer per
// driver connection. Prepare, Attach and the Bind and Set calls fill in the record, and Exec or
// Fetch then queue the packets that the statement's state still calls for and send the whole
// buffer. While that request runs, the C handler passes the driver's reply to HandlePackets, which
// checks it, supplies missing dictionaries and queues the packets by statement id.
// HandleReturnPacket later takes them off that queue and moves the state on. Break, Close and
// Destroy queue packets that travel with the connection's next request.
struct SQLNetAgentClientStatementData {
  uint32_t id = 0;
  SQLPacketBuffer* buffer = nullptr;  // of the connection last attached to
  _kdb_session* session = nullptr;
  // The complete packet, kept after it was sent so that the statement can be prepared again on
  // another connection.
  SQLTokenString prepare{20};
  SQLTokenString attach{20};
  // Pairs of parameter id and value without a packet header. The header and paramCount are put in
  // front when an execution is queued.
  SQLTokenString params{20};
  int32_t paramCount = 0;
  // False for a delete or update, which Exec runs; otherwise the first Fetch runs the statement.
  Bool returnsRows = True;
  Bool maxRowsSet = False;
  int32_t maxRows = 0;
  Bool timeOutSet = False;
  // A moment on the HAL clock in seconds, not a duration. 0 is sent to the driver as 0 seconds
  // remaining.
  int32_t deadline = 0;
  // 0 means the default from SQLResource, looked up at each fetch request.
  uint32_t rowsPerFetch = 0;
  std::unique_ptr<SQLNetWorkRowSetRowExtractor> extractor;
  // Checked replies in order of arrival, not yet looked at by HandleReturnPacket.
  std::deque<std::unique_ptr<SQLTokenString>> replies;
  int32_t rowsProcessed = 0;
  int32_t state = 0;  // 0 not created, 1 prepared, 2 attached, 3 executed
  // Serial of the connection that state refers to. Attach compares it to see whether the statement
  // has moved.
  uint32_t serial = 0;
};

namespace {

// The most levels of dictionary exchanges inside one another: a driver that
// keeps asking for dictionaries while it handles the pending packets is out
// of step.
constexpr int kMaxNesting = 4;
// A MissingDDs packet names at most this many tables.
constexpr int kMaxMissingDDs = 4096;

// Created by the first call of Instance. The C entries for the end of a session or server test it
// directly, so they do not create a client just to end something.
SQLNetAgentClient* instance = nullptr;

SQLLogger& trace() { return SQLLogger::Instance(); }
bool tracing() { return trace().LogFlagIsSet(SQLLogger::CommunicationPackets) == True; }

// Fits the texts of CheckReply: the arguments are long, so formats use %ld, and a text beyond 159
// characters is cut off.
std::string format(const char* f, long a, long b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, f, a, b);
  return text;
}

void delete_instance() { SQLNetAgentClient::DeleteInstance(); }

// Gives the numbers used in the record's state field. CheckReply refuses a diagnostic that yields
// -1, so HandleReturnPacket does not store -1.
int32_t state_of_token(int16_t token) {
  switch (token) {
    case SQLNWTStmtNotCreated: return 0;
    case SQLNWTStmtPrepared: return 1;
    case SQLNWTStmtAttached: return 2;
    case SQLNWTStmtExecuted: return 3;
    default: return -1;
  }
}

}  // namespace

// ---- Values ----------------------------------------------------------------------

void SQLNWAppendValue(SQLTokenString* ts, const SQLValueStore* value) {
  // An array skips the null test here because its nulls are written element by element; the
  // receiver gets the dimension and then that many values.
  const SQLType type = value->GetType();
  if (type != SQL_ARRAY && value->IsNull()) {
    ts->AppendToken(SQLNWTNull);
    return;
  }
  switch (type) {
    case SQL_INTEGER:
      ts->AppendToken(SQLNWTTypeInteger);
      ts->AppendBs4(value->GetInteger());
      return;
    case SQL_STRING:
      ts->AppendToken(SQLNWTTypeString);
      ts->AppendMemory(value->GetString(), value->GetLength());
      return;
    case SQL_REAL:
      ts->AppendToken(SQLNWTTypeReal);
      ts->AppendDouble(value->GetReal());
      return;
    case SQL_DATE:
      ts->AppendToken(SQLNWTTypeDate);
      ts->AppendBs4(value->GetDate());
      return;
    case SQL_TIMESTAMP:
      ts->AppendToken(SQLNWTTypeTimeStamp);
      ts->AppendBs8(value->GetTimestamp());
      return;
    case SQL_INTERVAL_DAYS:
      ts->AppendToken(SQLNWTTypeIntervalDays);
      ts->AppendBs4(value->GetIntervalDays());
      return;
    case SQL_INTERVAL_SECONDS:
      ts->AppendToken(SQLNWTTypeIntervalSeconds);
      ts->AppendBs8(value->GetIntervalSeconds());
      return;
    case SQL_ARRAY: {
      const int32_t n = value->GetDimension();
      ts->AppendToken(SQLNWTArrayValue);
      ts->AppendBs2(static_cast<int16_t>(n));
      // Each element carries its own type token or null token, exactly as a single value would.
      for (int32_t i = 0; i < n; ++i) SQLNWAppendValue(ts, value->GetElement(i));
      return;
    }
    default:
      SQLAbort(__FILE__, __LINE__, "Unexpected type %d", static_cast<int>(type));
  }
}

// ---- Packet buffers --------------------------------------------------------------

SQLPacketBuffer::SQLPacketBuffer(_kdb_server* server) : _server(server), _serial(kdb_sql_server_serial(server)) {}

void SQLPacketBuffer::AddPacket(const SQLTokenString& packet) {
  // The length counts the packet without this length item itself. A statement packet of 11 bytes
  // (token 3, id 5, token 3) therefore adds 5 + 11 = 16 bytes. Replies are framed the same way.
  _string.AppendBs4(packet.Length());
  _string.AppendTokenString(packet);
}

void SQLPacketBuffer::Log() const {
  trace() << "SQLPacketBuffer(" << "packets: ";
  _string.Log();
  trace() << ")";
}

// ---- Row extractor ---------------------------------------------------------------

SQLNetWorkRowSetRowExtractor::SQLNetWorkRowSetRowExtractor(int columns, SQLValueStore* const* stores,
                                                           const SQLColumnDescriptor* const* descriptors)
    : _columns(columns), _stores(stores), _descriptors(descriptors), _codeBytes((columns + 3) / 4) {
  // Array stores need their elements before the first row, since Fetch writes through GetElement.
  // The row codes take two bits per column, so 5 columns need (5 + 3) / 4 = 2 code bytes.
  for (int i = 0; i < columns; ++i)
    if (descriptors[i]->GetDepth() > 1) stores[i]->SetDimension(descriptors[i]->GetDepth());
  // Holds the column types when no column is an array. One array column empties the list, and
  // FetchScalarRow then declines rows of this result.
  for (int i = 0; i < columns; ++i) {
    if (descriptors[i]->GetDepth() > 1) {
      _scalarTypes.clear();
      break;
    }
    _scalarTypes.push_back(descriptors[i]->GetType());
  }
}

// Leaves the read offset at the first row's codes, past the token, the statement id and the row
// count. The bytes are copied into _set, so the reply can go back to the spares while its rows are
// still being fetched.
int32_t SQLNetWorkRowSetRowExtractor::DefineRowSet(const SQLTokenString& packet) {
  const char* bytes = nullptr;
  int32_t length = 0;
  packet.GetString(&bytes, &length);
  _set.SetString(bytes, length);
  _set.SetReadOffset(0);
  _set.GetToken();
  _set.GetBs4();
  _rows = _set.GetBs4();
  _delivered = 0;
  return _rows;
}

void SQLNetWorkRowSetRowExtractor::EmptyRowSet() {
  // With both counters at 0 the next Fetch reports no row, whatever was left unread.
  _set.Reset();
  _rows = _delivered = 0;
}

void SQLNetWorkRowSetRowExtractor::ReadValue(SQLValueStore* store, SQLType type) {
  switch (type) {
    case SQL_INTEGER: store->SetInteger(_set.GetBs4()); return;
    case SQL_DATE: store->SetDate(_set.GetBs4()); return;
    case SQL_INTERVAL_DAYS: store->SetIntervalDays(_set.GetBs4()); return;
    case SQL_REAL: store->SetReal(_set.GetDouble()); return;
    case SQL_TIMESTAMP: store->SetTimestamp(_set.GetBs8()); return;
    case SQL_INTERVAL_SECONDS: store->SetIntervalSeconds(_set.GetBs8()); return;
    case SQL_STRING: {
      const char* p = nullptr;
      int16_t n = 0;
      _set.GetMemory(&p, &n);
      // Checked before the cast, which would turn -1 into a length of 4294967295.
      if (n < 0) throw SQLException("08S01", 215, SQLString("negative string length"));
      store->SetString(p, static_cast<uint32_t>(n));
      return;
    }
    default:
      SQLAbort(__FILE__, __LINE__, "Unexpected type %d", static_cast<int>(type));
  }
}

bool SQLNetWorkRowSetRowExtractor::FetchScalarRow() {
  // Columns without a complete type list (an array among them) and results without columns take
  // the checked path.
  if (static_cast<int>(_scalarTypes.size()) != _columns || _columns == 0) return false;
  const char* bytes = nullptr;
  int32_t length = 0;
  _set.GetString(&bytes, &length);
  // Works on a local pointer and moves the read offset only after a whole row. On false the offset
  // is still at the row's start, which Fetch relies on to read it again.
  const char* p = bytes + _set.GetReadOffset();
  const char* const end = bytes + length;
  // An item of the given type with n payload bytes is whole before end.
  auto whole = [&](char type, int32_t n) { return end - p >= 1 + n && p[0] == type; };
  int16_t n;
  if (!whole(SQLNWTmemory, 2)) return false;
  // Copied rather than cast, because items follow each other without alignment.
  std::memcpy(&n, p + 1, 2);
  // A memory item is a type byte, a two-byte length and the bytes, so 3 bytes of header precede
  // the codes.
  if (n != _codeBytes || end - p - 3 < n) return false;
  const auto* codes = reinterpret_cast<const unsigned char*>(p + 3);
  p += 3 + n;
  const SQLType* types = _scalarTypes.data();
  unsigned byte = 0;  // the current code byte, the next column's code in its highest bits
  for (int i = 0; i < _columns; ++i, byte <<= 2) {
    // Four columns share a byte, the first in the highest bits. 0x9B is 10 01 10 11: a value, a
    // null, a value, and a column whose store stays as it is.
    if ((i & 3) == 0) byte = codes[i >> 2];
    // The mask is needed because byte is wider than 8 bits: the codes already used stay above bit
    // 7 after the shift.
    const unsigned code = (byte >> 6) & 3u;
    // The store keeps what the previous row put there, and no item for the column is in the row.
    if (code == 3 || code == 0) continue;  // 0 is never written: the checked reads leave the store too
    SQLValueStore* store = _stores[i];
    if (code == 1) {
      store->SetNull();
      continue;
    }
    const SQLType type = types[i];
    if (type == SQL_INTEGER || type == SQL_DATE || type == SQL_INTERVAL_DAYS) {
      if (!whole(SQLNWTbs4, 4)) return false;
      int32_t x;
      std::memcpy(&x, p + 1, 4);
      if (type == SQL_INTEGER) store->SetInteger(x);
      else if (type == SQL_DATE) store->SetDate(x);
      else store->SetIntervalDays(x);
      p += 5;
    } else if (type == SQL_STRING) {
      if (!whole(SQLNWTmemory, 2)) return false;
      int16_t k;
      std::memcpy(&k, p + 1, 2);
      // Compares with what remains after the 3 header bytes, so a length reaching past the row set
      // is refused before the store reads it.
      if (k < 0 || end - p - 3 < k) return false;
      store->SetString(p + 3, static_cast<uint32_t>(k));
      p += 3 + k;
    } else if (type == SQL_REAL) {
      if (!whole(SQLNWTdouble, 8)) return false;
      double x;
      std::memcpy(&x, p + 1, 8);
      store->SetReal(x);
      p += 9;
    } else if (type == SQL_TIMESTAMP || type == SQL_INTERVAL_SECONDS) {
      if (!whole(SQLNWTbs8, 8)) return false;
      int64_t x;
      std::memcpy(&x, p + 1, 8);
      if (type == SQL_TIMESTAMP) store->SetTimestamp(x);
      else store->SetIntervalSeconds(x);
      p += 9;
    } else {
      // A type without a fast form goes to ReadValue, which aborts on a type it does not know
      // either.
      return false;
    }
  }
  // The one place where the fast path consumes the row.
  _set.SetReadOffset(static_cast<int32_t>(p - bytes));
  return true;
}

// Returns False when the current row set is used up, and HandleReturnPacket then turns to the next
// queued reply. A bad row throws.
Bool SQLNetWorkRowSetRowExtractor::Fetch() {
  if (_delivered >= _rows) return False;
  // A row the fast reads refuse is read again from its start by the checked
  // reads, which name what is wrong; the stores the fast reads set on the
  // way get the same values again.
  if (FetchScalarRow()) {
    ++_delivered;
    return True;
  }
  // Still the start of the row, since the fast path did not move it. It is reported if the row
  // turns out bad.
  const int32_t start = _set.GetReadOffset();
  try {
    const char* codes = nullptr;
    int16_t n = 0;
    _set.GetMemory(&codes, &n);
    // Must hold before the loop indexes codes by column.
    if (n != _codeBytes) throw SQLException("08S01", 215, SQLString("row codes of the wrong length"));
    for (int i = 0; i < _columns; ++i) {
      // Column 5, for instance, has its code in codes[1], shifted down by 6 - 2 * 1 = 4 bits.
      const int code = (static_cast<unsigned char>(codes[i >> 2]) >> (6 - 2 * (i & 3))) & 3;
      SQLValueStore* store = _stores[i];
      const int depth = _descriptors[i]->GetDepth();
      // One code covers a whole array column: either its elements are all null here or all of them
      // follow as items.
      if (code == 1) {
        if (depth > 1)
          for (int e = 0; e < depth; ++e) store->GetElement(e)->SetNull();
        else store->SetNull();
      } else if (code == 2) {
        const SQLType type = _descriptors[i]->GetType();
        if (depth > 1)
          for (int e = 0; e < depth; ++e) ReadValue(store->GetElement(e), type);
        else ReadValue(store, type);
      }
    }
  } catch (const SQLException& e) {
    const int32_t row = _delivered + 1;  // counted from 1
    // The place where the next row starts is unknown after a bad one, so the rest of the set is
    // given up and later calls return False. If the third row is bad, two were delivered and the
    // text says row 3.
    _delivered = _rows;
    char text[200];
    std::snprintf(text, sizeof text, "Bad row %d of a row set at offset %d: %s", static_cast<int>(row),
                  static_cast<int>(start), e.GetMessageText());
    throw SQLException("08S01", 215, SQLString(text));
  }
  ++_delivered;
  return True;
}

// ---- The client ------------------------------------------------------------------

SQLNetAgentClient* SQLNetAgentClient::Instance() {
  // The handlers are registered together with the creation, so replies can reach the client before
  // its first request goes out. The exit step removes both again.
  if (!instance) {
    instance = new SQLNetAgentClient();
    kdb_set_sql_packet_handler(SQLNetAgentClientPacketsHandler);
    kdb_set_sql_end_handlers(SQLNetAgentClientEndSession, SQLNetAgentClientEndServer);
    SQLProcessor::SetExitStep(SQLProcessor::WireClient, delete_instance);
  }
  return instance;
}

// Null when no client exists; unlike Instance it does not create one.
SQLNetAgentClient* SQLNetAgentClient::Current() { return instance; }

void SQLNetAgentClient::DeleteInstance() {
  if (!instance) return;
  // Handlers go first, and instance is null before the destructor runs at the end of the scope. A
  // call that arrives in between finds no half-destroyed client.
  kdb_set_sql_packet_handler(nullptr);
  kdb_set_sql_end_handlers(nullptr, nullptr);
  std::unique_ptr<SQLNetAgentClient> gone(instance);
  instance = nullptr;
}

SQLNetAgentClient::SQLNetAgentClient() {
  // These three packets differ between statements only in the id, so they are built once with id 0
  // and patched when used.
  StatementPacket(&_break, 0, SQLNWTPacketBreak);
  StatementPacket(&_close, 0, SQLNWTPacketClose);
  StatementPacket(&_destroy, 0, SQLNWTPacketDestroy);
}

SQLNetAgentClient::~SQLNetAgentClient() = default;

void SQLNetAgentClient::StatementPacket(SQLTokenString* packet, uint32_t id, int16_t token) {
  // The id item starts at offset 3, right after the 3 bytes of the first token. The PutBs4 calls
  // with offset 3 depend on this layout.
  packet->Reset();
  packet->AppendToken(SQLNWTPacketForStmt);
  packet->AppendBs4(static_cast<int32_t>(id));
  packet->AppendToken(token);
}

SQLNetAgentClientStatementData* SQLNetAgentClient::Record(uint32_t id) {
  auto it = _statements.find(id);
  // An unknown id is a caller's mistake and aborts; Destroy is the exception and accepts it. The
  // record stays at its address until it is destroyed, because the map holds it by pointer.
  if (it == _statements.end()) SQLAbort(__FILE__, __LINE__, "Unexpected SQLId: %d", static_cast<int>(id));
  return it->second.get();
}

int32_t SQLNetAgentClient::GetState(uint32_t id) { return Record(id)->state; }
int32_t SQLNetAgentClient::PendingParameterCount(uint32_t id) { return Record(id)->paramCount; }

void SQLNetAgentClient::ProtocolError(const SQLNetAgentClientStatementData* s, const char* what) {
  // Names the statement and its connection and throws. Its callers have no path of their own after
  // it.
  char text[200];
  std::snprintf(text, sizeof text, "Statement %u on driver connection %u: %s", static_cast<unsigned>(s->id),
                static_cast<unsigned>(s->serial), what);
  throw SQLException("08S01", 215, SQLString(text));
}

uint32_t SQLNetAgentClient::Prepare(const SQLTokenString& body) {
  // Sends nothing. The body is copied behind a packet header and goes out with the first
  // execution, after Attach has chosen a connection.
  auto s = std::make_unique<SQLNetAgentClientStatementData>();
  s->id = _nextId;
  body.SetReadOffset(0);
  // A body that does not start with a token counts as a query.
  const int16_t first = body.TypeCurrent() == SQLNWTtoken ? body.PeekToken() : 0;
  s->returnsRows = (first == SQLNWTETDelete || first == SQLNWTETUpdate) ? False : True;
  StatementPacket(&s->prepare, s->id, SQLNWTPacketPrepare);
  s->prepare.AppendTokenString(body);
  _statements.emplace(s->id, std::move(s));
  // The id moves on after the record is stored, so an exception before that point leaves it
  // unused.
  return _nextId++;
}

void SQLNetAgentClient::Attach(uint32_t id, unsigned long sqlSessionId, const SQLDatabaseInstance* instance) {
  SQLNetAgentClientStatementData* s = Record(id);
  // Built afresh at each call; the session id is appended at the end, once the session is known.
  StatementPacket(&s->attach, id, SQLNWTPacketAttach);
  _kdb_session* session = nullptr;
  _kdb_server* server = nullptr;
  if (kdb_sql_get_server(instance->GetServerSpec(), static_cast<int>(sqlSessionId), &session, &server) < 0)
    throw SQLExKDBError(kdb_errno);
  s->session = session;
  const uint32_t serial = kdb_sql_server_serial(server);
  // On the same connection the state is kept. A statement in state 2 sends no attach packet, so
  // attaching it to another session takes a Close first, which brings it back to state 1.
  if (s->state != 0 && s->serial != serial) {
    // Known on the old connection only: destroyed there with that
    // connection's next request, prepared again here.
    if (s->buffer) {
      _destroy.PutBs4(static_cast<int32_t>(id), 3);
      s->buffer->AddPacket(_destroy);
    }
    s->buffer = nullptr;
    s->state = 0;
  }
  s->serial = serial;
  // For a connection seen for the first time this already sends a request and can throw.
  s->buffer = GetPacketBuffer(server);
  s->attach.AppendBs4(kdb_sql_session_id(session));
}

SQLPacketBuffer* SQLNetAgentClient::GetPacketBuffer(_kdb_server* server) {
  const uint32_t serial = kdb_sql_server_serial(server);
  // Searches from the newest buffer back, matching by serial.
  for (auto it = _buffers.rbegin(); it != _buffers.rend(); ++it)
    if ((*it)->GetSerial() == serial) return it->get();
  _buffers.push_back(std::make_unique<SQLPacketBuffer>(server));
  SQLPacketBuffer* buffer = _buffers.back().get();
  // The language level has to be the first packet on a new connection, so it is sent by itself
  // before a caller can add statement packets.
  _scratch.Reset();
  _scratch.AppendToken(SQLNWTPacketForDriver);
  _scratch.AppendToken(SQLNWTLanguageLevel);
  _scratch.AppendBs4(1);
  buffer->AddPacket(_scratch);
  FlushPacketBuffer(buffer);
  return buffer;
}

void SQLNetAgentClient::FlushPacketBuffer(SQLPacketBuffer* buffer) {
  if (tracing()) {
    trace() << "Client sending packet buffer to server " << buffer->GetSerial() << ": ";
    buffer->Log();
    trace() << endl;
  }
  const char* bytes = nullptr;
  int32_t length = 0;
  buffer->GetString(&bytes, &length);
  // Saved because a flush can run while another is waiting for its reply. The outer one must again
  // see its own serial in error texts.
  const uint32_t outer = _replySerial;
  _replySerial = buffer->GetSerial();
  // Texts left by an earlier request must not be reported for a failure of this one.
  _replyError.clear();
  _ddError.clear();
  // The reply is handled inside this call, through the packet handler. On return the replies are
  // already queued with their statements.
  const int rc = kdb_sql_commu_packets(buffer->GetKDBServer(), reinterpret_cast<const unsigned char*>(bytes), length);
  _replySerial = outer;
  // Emptied on failure too, so that packets the driver may have received are not sent a second
  // time.
  buffer->Empty();
  if (rc < 0) {
    // The handler's own texts say more than kdb_errno and go first: a malformed reply, then a
    // failed dictionary transfer. The swap leaves the member empty while the local text feeds the
    // exception.
    if (!_replyError.empty()) {
      std::string why;
      why.swap(_replyError);
      throw SQLException("08S01", 215, SQLString(why.c_str()));
    }
    if (!_ddError.empty()) {
      std::string why;
      why.swap(_ddError);
      throw SQLExKDBError(_ddErrno, SQLString(why.c_str()));
    }
    throw SQLExKDBError(kdb_errno);
  }
}

void SQLNetAgentClient::PrepareToFlushExecPacket(SQLNetAgentClientStatementData* s, SQLPacketBuffer* buffer) {
  // The handler has no statement at hand when the driver asks for dictionaries, so the session to
  // supply them from is left here.
  _ddSession = s->session;
  // The transaction's buffered row updates reach the driver before a
  // statement that could read or change the same rows runs there.
  if (s->state <= 2 && flush_updates(s->session) < 0) throw SQLExKDBError(kdb_errno);
  // Queues what the driver lacks: prepare and attach in state 0, attach in state 1, neither in
  // state 2. The state itself changes later, when the reply is read.
  switch (s->state) {
    case 0:
      buffer->AddPacket(s->prepare);
      buffer->AddPacket(s->attach);
      break;
    case 1:
      buffer->AddPacket(s->attach);
      break;
    case 2:
      break;
    default:
      // Already executed: the caller wants more rows, and binding or executing again would restart
      // the statement.
      return;
  }
  if (s->paramCount != 0) {
    // Count first, then the id and value pairs gathered by BindParam.
    StatementPacket(&_scratch, s->id, SQLNWTPacketBindParams);
    _scratch.AppendBs4(s->paramCount);
    _scratch.AppendTokenString(s->params);
    buffer->AddPacket(_scratch);
    // Sent: the next execution binds afresh instead of resending these.
    s->params.Reset();
    s->paramCount = 0;
  }
  // Unlike the parameters, the limit and the time-out are sent again with each new execution until
  // Break clears them.
  if (s->maxRowsSet) {
    StatementPacket(&_scratch, s->id, SQLNWTPacketSetMaxRows);
    _scratch.AppendBs4(s->maxRows);
    buffer->AddPacket(_scratch);
  }
  if (s->timeOutSet) {
    int32_t remaining = 0;
    HalClock now{};
    // A deadline of 1000 with the clock at 940 sends 60. Without a deadline or a readable clock 0
    // is sent, and a deadline already passed gives a negative number.
    if (s->deadline != 0 && HAL_getclock(&now) >= 0) remaining = s->deadline - now.seconds;
    StatementPacket(&_scratch, s->id, SQLNWTPacketSetTimeOut);
    _scratch.AppendBs4(remaining);
    buffer->AddPacket(_scratch);
  }
  StatementPacket(&_scratch, s->id, SQLNWTPacketExec);
  buffer->AddPacket(_scratch);
}

void SQLNetAgentClient::BindOutput(uint32_t id, int columns, SQLValueStore* const* stores,
                                   const SQLColumnDescriptor* const* descriptors) {
  // Has to precede the first Fetch: CheckReply refuses rows for a statement without an extractor.
  // A new binding drops the old extractor with its unread rows.
  Record(id)->extractor = std::make_unique<SQLNetWorkRowSetRowExtractor>(columns, stores, descriptors);
}

void SQLNetAgentClient::SetBufferSize(uint32_t id, uint32_t rows) { Record(id)->rowsPerFetch = rows; }

void SQLNetAgentClient::BindParam(uint32_t id, const SQLParameter* parameter) {
  SQLNetAgentClientStatementData* s = Record(id);
  s->params.AppendBs4(static_cast<int32_t>(parameter->GetId()));
  // The value is encoded now, so changing the store afterwards does not affect the execution.
  // Binding the same id twice puts two pairs in the packet.
  SQLNWAppendValue(&s->params, parameter->GetValueStore());
  ++s->paramCount;
}

void SQLNetAgentClient::BindParams(uint32_t id, const pconstSQLParameterList* parameters) {
  for (const auto* e = parameters->Head(); e; e = e->next) BindParam(id, e->element);
}

void SQLNetAgentClient::SetTimeOut(uint32_t id, int32_t deadline) {
  SQLNetAgentClientStatementData* s = Record(id);
  s->timeOutSet = True;
  s->deadline = deadline;
}

void SQLNetAgentClient::SetMaxRows(uint32_t id, int32_t rows) {
  SQLNetAgentClientStatementData* s = Record(id);
  s->maxRowsSet = True;
  s->maxRows = rows;
}

int SQLNetAgentClient::Exec(uint32_t id) {
  SQLNetAgentClientStatementData* s = Record(id);
  // A query is executed together with its first Fetch, which saves a request; here nothing is sent
  // for it.
  if (s->returnsRows) return 0;
  if (!s->buffer) ProtocolError(s, "executed without a session");
  PrepareToFlushExecPacket(s, s->buffer);
  FlushPacketBuffer(s->buffer);
  // A diagnostic from the driver throws out of this call, with the state already set to the one it
  // reported.
  if (HandleReturnPacket(s) != RowsProcessed) ProtocolError(s, "the driver did not report the rows processed");
  // Back to attached, so the next Exec binds new parameters and runs again without preparing.
  s->state = 2;
  return s->rowsProcessed;
}

int SQLNetAgentClient::Fetch(uint32_t id) {
  SQLNetAgentClientStatementData* s = Record(id);
  // Rows and replies already received are used up before the driver is asked again.
  switch (HandleReturnPacket(s)) {
    case RowReady: return 1;
    case EndOfSet: return 0;
    case NothingBuffered: break;
    default: ProtocolError(s, "a rows-processed count for a query");
  }
  if (!s->buffer) ProtocolError(s, "fetched without a session");
  PrepareToFlushExecPacket(s, s->buffer);
  // _scratch is free again here, as AddPacket copied the exec packet out of it. Exec and fetch
  // travel in one request on the first call.
  StatementPacket(&_scratch, id, SQLNWTPacketFetch);
  const uint32_t rows = s->rowsPerFetch != 0 ? s->rowsPerFetch : static_cast<uint32_t>(SQLResource::kelo_sql_commu_buffer_rows());
  _scratch.AppendBs4(static_cast<int32_t>(rows));
  s->buffer->AddPacket(_scratch);
  FlushPacketBuffer(s->buffer);
  switch (HandleReturnPacket(s)) {
    case RowReady: return 1;
    case EndOfSet: return 0;
    // After a request an empty queue is an error; returning it as no row would look like the end
    // of the result.
    case NothingBuffered: ProtocolError(s, "no rows and no end of the result in the driver's reply");
    default: ProtocolError(s, "a rows-processed count for a query");
  }
}

SQLNetAgentClient::Status SQLNetAgentClient::HandleReturnPacket(SQLNetAgentClientStatementData* s) {
  // The rest of the current row set comes before the queue, since a queued result set would
  // overwrite it.
  if (s->returnsRows && s->extractor && s->extractor->Fetch()) return RowReady;
  if (s->replies.empty()) return NothingBuffered;
  // Back to the spares however this reply ends (a diagnostic throws).
  const SQLTokenStringSpares::Held reply(&_spares, std::move(s->replies.front()));
  s->replies.pop_front();
  reply->SetReadOffset(0);
  switch (reply->GetToken()) {
    case SQLNWTDiagRec: {
      // Skips the statement id, which already served to find this statement. The other replies
      // begin the same way.
      reply->GetBs4();
      // The driver says what is left of the statement after the error. It is recorded before the
      // throw so that the next execution, Close or Destroy sends the packets that fit.
      s->state = state_of_token(reply->GetToken());
      const char* state = nullptr;
      int16_t n = 0;
      reply->GetMemory(&state, &n);
      // Five characters and the terminating zero; CheckReply has made sure that the item has
      // exactly five.
      char sqlstate[6] = {};
      std::memcpy(sqlstate, state, 5);
      const int32_t native = reply->GetBs4();
      const char* text = nullptr;
      int16_t m = 0;
      reply->GetMemory(&text, &m);
      throw SQLException(sqlstate, native, SQLString(text, m, SQLString::External));
    }
    case SQLNWTResultSet:
      s->extractor->DefineRowSet(*reply);
      s->state = 3;
      // CheckReply demands at least one row in a set, so the first row is normally delivered at
      // once.
      return s->extractor->Fetch() ? RowReady : NothingBuffered;
    case SQLNWTEndOfSet:
      s->state = 3;
      return EndOfSet;
    default:  // NrRowsProcessed (the reply was checked on arrival)
      reply->GetBs4();
      s->rowsProcessed = reply->GetBs4();
      return RowsProcessed;
  }
}

void SQLNetAgentClient::Break(uint32_t id) {
  SQLNetAgentClientStatementData* s = Record(id);
  // Forgets what was meant for the broken-off execution, including replies that already arrived,
  // so that the next one starts clean.
  s->maxRowsSet = s->timeOutSet = False;
  s->params.Reset();
  s->paramCount = 0;
  if (s->extractor) s->extractor->EmptyRowSet();
  s->replies.clear();
  // The driver has to be told only of a statement it is still executing. The packet waits for the
  // connection's next request.
  if (s->state == 3) {
    if (s->buffer) {
      _break.PutBs4(static_cast<int32_t>(id), 3);
      s->buffer->AddPacket(_break);
    }
    s->state = 2;
  }
}

void SQLNetAgentClient::Close(uint32_t id) {
  SQLNetAgentClientStatementData* s = Record(id);
  // Acts in state 2 alone. After a fetch the state is 3 and Break has to come first.
  if (s->state != 2) return;
  if (s->buffer) {
    _close.PutBs4(static_cast<int32_t>(id), 3);
    s->buffer->AddPacket(_close);
  }
  s->state = 1;
  // The prepared statement stays with the driver, but the session may end now without leaving a
  // pointer here.
  s->session = nullptr;
}

void SQLNetAgentClient::Destroy(uint32_t id) {
  auto it = _statements.find(id);
  if (it == _statements.end()) return;
  // Out of the map before the packet is queued, so a reply still to come for this id finds no
  // statement and is dropped.
  std::unique_ptr<SQLNetAgentClientStatementData> s = std::move(it->second);
  _statements.erase(it);
  // In state 0 the driver does not know the statement and needs no packet.
  if (s->state != 0 && s->buffer) {
    _destroy.PutBs4(static_cast<int32_t>(id), 3);
    s->buffer->AddPacket(_destroy);
  }
}

int SQLNetAgentClient::EndSession(_kdb_session* session) {
  try {
    const uint32_t serial = kdb_sql_server_serial(kdb_sql_session_server(session));
    for (auto& b : _buffers)
      if (b->GetSerial() == serial) {
        const char* bytes = nullptr;
        int32_t length = 0;
        b->GetString(&bytes, &length);
        // Waiting break, close and destroy packets have to reach the driver before the session
        // goes.
        if (length > 0) FlushPacketBuffer(b.get());
        break;
      }
    // The session pointers are compared and cleared because they would dangle once the caller
    // frees the session.
    if (_ddSession == session) _ddSession = nullptr;
    for (auto& [id, s] : _statements)
      if (s->session == session) s->session = nullptr;
    return 0;
  } catch (const std::bad_alloc&) {
    // The caller is C code: exceptions stop here and become -1.
    kdb_errno = KDB_E_MEMORY;
    return -1;
  } catch (const SQLException&) {
    SQL_log("SQLNetAgentClient::EndSession catch SQLException tbi\n");
    return -1;
  }
}

int SQLNetAgentClient::EndServer(_kdb_server* server) {
  try {
    const uint32_t serial = kdb_sql_server_serial(server);
    // Taken off the list before the last flush, so GetPacketBuffer cannot hand it out again. It is
    // freed when this function returns.
    std::unique_ptr<SQLPacketBuffer> taken;
    for (auto it = _buffers.begin(); it != _buffers.end(); ++it)
      if ((*it)->GetSerial() == serial) {
        taken = std::move(*it);
        _buffers.erase(it);
        break;
      }
    // In id order, so the driver destroys them in the order they were made.
    std::vector<uint32_t> ids;
    for (auto& [id, s] : _statements)
      if (taken && s->buffer == taken.get()) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (uint32_t id : ids) {
      SQLNetAgentClientStatementData* s = _statements[id].get();
      // A statement not yet prepared there needs no destroy packet, but loses its pointers to the
      // connection like the others.
      if (s->state != 0) {
        StatementPacket(&_scratch, id, SQLNWTPacketDestroy);
        taken->AddPacket(_scratch);
      }
      // The record and its prepare packet survive, so a later Attach to another connection can
      // prepare the statement anew.
      s->state = 0;
      s->buffer = nullptr;
      s->session = nullptr;
    }
    if (taken) {
      const char* bytes = nullptr;
      int32_t length = 0;
      taken->GetString(&bytes, &length);
      if (length > 0) FlushPacketBuffer(taken.get());
    }
    return 0;
  } catch (const std::bad_alloc&) {
    kdb_errno = KDB_E_MEMORY;
    return -1;
  } catch (const SQLException&) {
    SQL_log("SQLNetAgentClient::EndServer catch SQLException tbi\n");
    return -1;
  }
}

// ---- Replies -----------------------------------------------------------------------

std::string SQLNetAgentClient::CheckReply(const SQLTokenString& reply) {
  // Goes through the whole reply before HandlePackets acts on it, so a reply with one bad packet
  // delivers nothing. Returns an empty text when the reply is in order.
  const int32_t length = reply.Length();
  int32_t offset = 0;
  try {
    while (offset < length) {
      reply.SetReadOffset(offset);
      const int32_t n = reply.GetBs4();
      const int32_t p = reply.GetReadOffset();
      // 3 bytes hold a token, the least a packet can consist of. With 20 bytes in the reply and
      // the first length item ending at 5, a packet may have up to 15.
      if (n < 3 || n > length - p) return format("packet length %ld at offset %ld", n, offset);
      // Items of this packet must end inside it.
      const char* bytes = nullptr;
      int32_t all = 0;
      reply.GetString(&bytes, &all);
      // A copy bounded by the packet: its items cannot be read past its end.
      _checked.SetString(bytes + p, n);
      _checked.SetReadOffset(0);
      const SQLTokenString& packet = _checked;
      const int16_t type = packet.GetToken();
      // From here on a malformed item is reported at the packet's contents instead of at its
      // length item.
      offset = p;
      switch (type) {
        case SQLNWTLanguageLevel:
          break;
        case SQLNWTMissingDDs: {
          // Refused here, before another exchange starts, which bounds the recursion through
          // SupplyMissingDDs.
          if (_nesting >= kMaxNesting) return format("dictionaries asked for at nesting level %ld, offset %ld", _nesting, p);
          const int16_t count = packet.GetBs2();
          if (count < 1 || count > kMaxMissingDDs) return format("%ld missing dictionaries at offset %ld", count, p);
          for (int k = 0; k < count; ++k) {
            const char* name = nullptr;
            int16_t len = 0;
            packet.GetMemory(&name, &len);
            // The record built in SupplyMissingDDs has 8 bytes for the name, and the copy there
            // relies on this check.
            if (len < 1 || len > 8) return format("table name of %ld bytes at offset %ld", len, p);
            packet.GetBs2();
          }
          break;
        }
        case SQLNWTDiagRec: {
          packet.GetBs4();
          if (state_of_token(packet.GetToken()) < 0) return format("unknown statement state at offset %ld", p);
          const char* text = nullptr;
          int16_t len = 0;
          packet.GetMemory(&text, &len);
          // HandleReturnPacket copies five bytes without looking at the length again.
          if (len != 5) return format("SQLSTATE of %ld bytes at offset %ld", len, p);
          packet.GetBs4();
          packet.GetMemory(&text, &len);
          if (len < 0) return format("message of %ld bytes at offset %ld", len, p);
          break;
        }
        case SQLNWTResultSet: {
          const uint32_t id = static_cast<uint32_t>(packet.GetBs4());
          const int32_t rows = packet.GetBs4();
          // Every row has at least its memory item of codes.
          if (rows < 1 || rows > (n - packet.GetReadOffset()) / 3) return format("%ld rows at offset %ld", rows, p);
          // An id without a statement passes, because the statement may have been destroyed
          // meanwhile; HandlePackets drops its rows.
          auto it = _statements.find(id);
          if (it != _statements.end() && !(it->second->returnsRows && it->second->extractor))
            return format("rows for statement %ld, which returns none, at offset %ld", static_cast<long>(id), p);
          break;
        }
        case SQLNWTEndOfSet:
          packet.GetBs4();
          break;
        case SQLNWTNrRowsProcessed:
          packet.GetBs4();
          if (packet.GetBs4() < 0) return format("negative row count at offset %ld", p);
          break;
        default:
          return format("unknown packet type %ld at offset %ld", type, p);
      }
      // A result set's rows are checked as they are fetched, and the items of a language level are
      // not read here, so neither has to be at its end.
      if (type != SQLNWTResultSet && type != SQLNWTLanguageLevel && !packet.AtEnd())
        return format("packet at offset %ld longer than its items (%ld bytes)", p, n);
      offset = p + n;
    }
  } catch (const SQLException& e) {
    return format("malformed item in the packet at offset %ld", offset) + ": " + e.GetMessageText();
  }
  return "";
}

int SQLNetAgentClient::SupplyMissingDDs(const SQLTokenString& reply, int32_t offset) {
  // The offset is that of the packet's contents, past its length item. Counts and names were
  // checked by CheckReply.
  reply.SetReadOffset(offset);
  reply.GetToken();
  const int16_t count = reply.GetBs2();
  // Set when an execution is queued and cleared when that session ends; without it there is no
  // session to send dictionaries from.
  if (!_ddSession) {
    _replyError = format("dictionaries asked for outside an execution, at offset %ld", offset);
    return -1;
  }
  // Ten bytes per table: the name in 8, padded with zeros by this fill, and the company in 2. A
  // name of 3 bytes is followed by 5 zeros.
  _ddRecords.assign(static_cast<size_t>(count) * 10, 0);
  for (int k = 0; k < count; ++k) {
    const char* name = nullptr;
    int16_t len = 0;
    reply.GetMemory(&name, &len);
    const int16_t company = reply.GetBs2();
    unsigned char* r = _ddRecords.data() + 10 * k;
    std::memcpy(r, name, static_cast<size_t>(len));
    // High byte first: company 300 (0x012C) is stored as 01 2C.
    r[8] = static_cast<unsigned char>((static_cast<uint16_t>(company) >> 8) & 0xff);
    r[9] = static_cast<unsigned char>(static_cast<uint16_t>(company) & 0xff);
  }
  _kdb_session* session = _ddSession;
  if (kdb_send_dd_to_server(session, count, _ddRecords.data(), -1) < 0) {
    // The statement fails with the tables the driver could not be given.
    std::string names;
    for (int k = 0; k < count; ++k)
      names += (k ? ", " : "") + std::string(reinterpret_cast<const char*>(_ddRecords.data() + 10 * k),
                                             strnlen(reinterpret_cast<const char*>(_ddRecords.data() + 10 * k), 8));
    // The error needs a number other than 0, so 215 stands in when kdb_errno was not set.
    _ddErrno = kdb_errno ? kdb_errno : 215;
    _ddError = "Sending the dictionaries of " + names + " to the driver failed (error " + std::to_string(_ddErrno) + ")";
    return -1;
  }
  // A buffer of its own, because the connection's buffer is still being sent further up the call
  // chain and is emptied only after that call returns.
  SQLPacketBuffer pending(kdb_sql_session_server(session));
  _scratch.Reset();
  _scratch.AppendToken(SQLNWTPacketForDriver);
  // Has the driver go on with the packets it held back for want of the dictionaries. Their reply
  // arrives through a nested HandlePackets.
  _scratch.AppendToken(SQLNWTHandlePendingPackets);
  pending.AddPacket(_scratch);
  const char* bytes = nullptr;
  int32_t length = 0;
  pending.GetString(&bytes, &length);
  // Counts the exchanges in progress for the limit in CheckReply.
  ++_nesting;
  const int rc = kdb_sql_commu_packets(pending.GetKDBServer(), reinterpret_cast<const unsigned char*>(bytes), length);
  --_nesting;
  return rc < 0 ? -1 : 0;
}

int SQLNetAgentClient::HandlePackets(const unsigned char* bytes, int32_t length) {
  const SQLTokenStringSpares::Held copy = _spares.Hold(reinterpret_cast<const char*>(bytes), length);
  SQLTokenString& reply = *copy;
  if (tracing()) {
    if (length > 0) {
      trace() << "Client receiving packets: ";
      reply.Log();
    } else {
      trace() << "Client receives no packets." << endl;
    }
  }
  std::string bad = CheckReply(reply);
  if (!bad.empty()) {
    // Kept for FlushPacketBuffer, which throws it once the failing request returns; an exception
    // cannot pass through the C layer between them.
    _replyError = "Bad reply from driver connection " + std::to_string(_replySerial) + ": " + bad;
    return -1;
  }
  // The reply's own copy: a dictionary exchange below makes a request of
  // its own, whose reply takes the place of these bytes.
  const char* own = nullptr;
  reply.GetString(&own, &length);
  int32_t offset = 0;
  while (offset < length) {
    reply.SetReadOffset(offset);
    const int32_t n = reply.GetBs4();
    const int32_t p = reply.GetReadOffset();
    // Peeked, so that SupplyMissingDDs can start at the token itself.
    const int16_t type = reply.PeekToken();
    if (type == SQLNWTMissingDDs) {
      // Handled at its place in the reply: what the nested exchange brings in is queued before the
      // packets that follow here, which keeps replies in order.
      if (SupplyMissingDDs(reply, p) < 0) return -1;
    } else if (type != SQLNWTLanguageLevel) {
      reply.GetToken();
      const uint32_t id = static_cast<uint32_t>(reply.GetBs4());
      auto it = _statements.find(id);
      // A reply for a statement destroyed since its request was sent has
      // nobody waiting for it.
      if (it != _statements.end())
        it->second->replies.push_back(_spares.Take(own + p, n));
      else if (tracing())
        trace() << "Client drops a reply for unknown statement " << id << endl;
    }
    offset = p + n;
  }
  return 0;
}

// ---- C entries -----------------------------------------------------------------------

extern "C" int SQLNetAgentClientPacketsHandler(const unsigned char* bytes, int32_t length) {
  try {
    return SQLNetAgentClient::Instance()->HandlePackets(bytes, length);
  } catch (const std::bad_alloc&) {
    kdb_errno = KDB_E_MEMORY;
    return -1;
  } catch (const SQLException&) {
    return -1;
  }
}

extern "C" int SQLNetAgentClientEndSession(_kdb_session* session) {
  // Reads instance instead of calling Instance, so ending a session without a client does nothing
  // and returns 0.
  return instance ? instance->EndSession(session) : 0;
}

extern "C" int SQLNetAgentClientEndServer(_kdb_server* server) { return instance ? instance->EndServer(server) : 0; }
