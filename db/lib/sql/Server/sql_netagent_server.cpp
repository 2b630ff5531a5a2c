#include "db/lib/sql/Server/sql_netagent_server.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/hal/hal.h"

struct SQLNetAgentServer::StatementData {
  int state = Prepared;
  bool returnsRows = true;
  std::unique_ptr<SQLNetAgentStatement> statement;
  std::unique_ptr<SQLNetWorkRowSet> rowSet;
  std::unique_ptr<const SQLValueStore*[]> values;
};

namespace {

constexpr int OwnFormat = 2;
constexpr int32_t NoDictionary = 513;

// A read past a packet's bytes or of an item of another type than the wire
// puts there: the token string's own error.
bool WireViolation(const SQLException& e) {
  return e.GetKDBError() == 304 && std::strncmp(e.GetMessageText(), "Malformed token string", 22) == 0;
}

// Starts a reply packet: a bs4 length placeholder; returns its offset.
int32_t BeginPacket(SQLTokenString* reply) {
  const int32_t at = reply->Length();
  reply->AppendBs4(0);
  return at;
}

// Patches the length of a packet begun at `at` (the items after the bs4).
void EndPacket(SQLTokenString* reply, int32_t at) { reply->PutBs4(reply->Length() - at - 5, at); }

// Skips one item of any type; another type byte is a wire violation.
void SkipItem(const SQLTokenString& p) {
  switch (p.TypeCurrent()) {
    case SQLNWTbs1: p.GetBs1(); return;
    case SQLNWTbs2: p.GetBs2(); return;
    case SQLNWTbs4: p.GetBs4(); return;
    case SQLNWTbs8: p.GetBs8(); return;
    case SQLNWTdouble: p.GetDouble(); return;
    case SQLNWTmemory: {
      const char* bytes;
      int16_t n;
      p.GetMemory(&bytes, &n);
      return;
    }
    case SQLNWTtoken: p.GetToken(); return;
    default:
      SQLAbort(__FILE__, __LINE__, "Unexpected SQLNWTokenType %d", p.TypeCurrent());
  }
}

}  // namespace

SQLNetAgentServer& SQLNetAgentServer::Instance() {
  static SQLNetAgentServer server;
  return server;
}

SQLNetAgentServer::SQLNetAgentServer() { _statements.reserve(300); }

SQLNetAgentServer::~SQLNetAgentServer() = default;

void SQLNetAgentServer::Clear() {
  _stopped = false;
  _statements.clear();
  _pending.Reset();
}

SQLNetAgentServer::StatementData* SQLNetAgentServer::LookupStmt(int32_t id) {
  auto it = _statements.find(id);
  return it == _statements.end() ? nullptr : it->second.get();
}

int SQLNetAgentServer::StatementState(int32_t id) const {
  auto it = _statements.find(id);
  return it == _statements.end() ? -1 : it->second->state;
}

SQLNetAgentStatement* SQLNetAgentServer::Statement(int32_t id) {
  StatementData* d = LookupStmt(id);
  return d ? d->statement.get() : nullptr;
}

int SQLNetAgentServer::HandleRequest(const char* bytes, int32_t length, const char** reply, int32_t* replyLength) {
  if (_stopped) {
    *reply = nullptr;
    *replyLength = 0;
    return -1;
  }
  try {
    try {
      const SQLTokenStringSpares::Held held = _spares.Hold(bytes, length);
      SQLTokenString& packets = *held;
      const Bool swap = _env.byteOrder != OwnFormat ? True : False;
      const bool convert = swap == True || _env.floatFormat != OwnFormat;
      if (convert) packets.ConvertDataFormat(swap, _env.floatFormat, OwnFormat, SQLTokenString::Received);
      SQLLogger& log = SQLLogger::Instance();
      if (log.LogFlagIsSet(SQLLogger::CommunicationPackets)) {
        log << "Incoming packet: " << endl;
        packets.Log();
      }
      _reply.Reset();
      HandlePackets(packets, &_reply);
      if (log.LogFlagIsSet(SQLLogger::CommunicationPackets)) {
        log << "Return packet: " << endl;
        _reply.Log();
      }
      if (convert) _reply.ConvertDataFormat(swap, OwnFormat, _env.floatFormat, SQLTokenString::ToSend);
      _reply.GetString(reply, replyLength);
    } catch (const SQLException& e) {
      if (WireViolation(e)) SQLAbort(__FILE__, __LINE__, "%s", e.GetMessageText());
      SQLAbort(__FILE__, __LINE__, "SQLNetAgentServerPacketsHandler: Unexpected SQL exception");
    } catch (const std::bad_alloc&) {
      SQLAbort(__FILE__, __LINE__, "SQLNetAgentServerPacketsHandler: Unexpected bad_alloc");
    } catch (const std::exception&) {
      SQLAbort(__FILE__, __LINE__, "SQLNetAgentServerPacketsHandler: Unexpected exception");
    }
  } catch (const SQLFatalCondition&) {
    // In-process build only (a program has ended in SQLAbort): the driver
    // stops, the client's process goes on.
    _reply.Reset();
    *reply = nullptr;
    *replyLength = 0;
    _stopped = true;
    if (_env.stop) _env.stop();
    return -1;
  }
  return 0;
}

void SQLNetAgentServer::HandlePackets(const SQLTokenString& packets, SQLTokenString* reply) {
  const char* all;
  int32_t total;
  packets.GetString(&all, &total);
  // Each packet is read from a copy of its own bytes, so no handler reads
  // past its packet, whatever the packet claims. One string serves all the
  // packets of this request.
  const SQLTokenStringSpares::Held copy = _spares.Hold(nullptr, 0);
  while (!packets.AtEnd()) {
    const int32_t start = packets.GetReadOffset();
    const int32_t length = packets.GetBs4();
    const int32_t body = packets.GetReadOffset();
    if (length < 0 || length > total - body)
      SQLAbort(__FILE__, __LINE__, "Packet length %d exceeds the %d bytes left", length, total - body);
    packets.SetReadOffset(body + length);
    copy->SetString(all + body, length);
    copy->SetReadOffset(0);
    const SQLTokenString& packet = *copy;
    const int16_t scope = packet.GetToken();
    if (scope == SQLNWTPacketForStmt) {
      const int32_t id = packet.GetBs4();
      const int16_t op = packet.GetToken();
      const bool trace = _env.traceOn && _env.traceOn();
      if (trace && _env.traceSet) _env.traceSet(id);
      try {
        HandlePacket(id, op, packet, reply);
      } catch (const SQLException& e) {
        if (WireViolation(e)) SQLAbort(__FILE__, __LINE__, "%s", e.GetMessageText());
        if (op == SQLNWTPacketPrepare && e.GetKDBError() == NoDictionary) {
          if (trace && _env.traceClear) _env.traceClear();
          // The rest of the request waits for the dictionaries.
          WriteMissingDDs(packets, start, reply);
          _pending.SetString(all + start, total - start);
          packets.SetReadOffset(total);
          return;
        }
        HandleStmtError(id, e, reply);
      } catch (const std::bad_alloc&) {
        HandleStmtError(id, _outOfMemory, reply);
      } catch (const std::exception&) {
        SQLAbort(__FILE__, __LINE__, "Unexpected exception");
      }
      if (trace && _env.traceClear) _env.traceClear();
    } else if (scope == SQLNWTPacketForDriver) {
      const int16_t op = packet.GetToken();
      if (op == SQLNWTLanguageLevel) {
        HandleLanguageLevel(packet, reply);
      } else if (op == SQLNWTHandlePendingPackets) {
        // The pending packets move out first: a second 513 among them
        // stores the new rest.
        const char* bytes;
        int32_t n;
        _pending.GetString(&bytes, &n);
        SQLTokenString pending(bytes, n);
        _pending.Reset();
        HandlePackets(pending, reply);
      } else {
        SQLAbort(__FILE__, __LINE__, "Unknown packet type %d", op);
      }
    } else if (scope == SQLNWTPacketForSession) {
      SQLAbort(__FILE__, __LINE__, "Unknown packet type %d", packet.GetToken());
    } else {
      SQLAbort(__FILE__, __LINE__, "Unknown packet scope %d", scope);
    }
  }
}

void SQLNetAgentServer::HandlePacket(int32_t id, int16_t op, const SQLTokenString& p, SQLTokenString* reply) {
  switch (op) {
    case SQLNWTPacketPrepare: HandlePrepare(id, p); return;
    case SQLNWTPacketAttach: HandleAttach(id, p); return;
    case SQLNWTPacketBindParams: HandleBindParams(id, p); return;
    case SQLNWTPacketSetTimeOut: HandleSetTimeOut(id, p); return;
    case SQLNWTPacketSetMaxRows: HandleSetMaxRows(id, p); return;
    case SQLNWTPacketExec: HandleExec(id, reply); return;
    case SQLNWTPacketFetch: HandleFetch(id, p, reply); return;
    case SQLNWTPacketBreak: HandleBreak(id); return;
    case SQLNWTPacketClose: HandleClose(id); return;
    case SQLNWTPacketDestroy: HandleDestroy(id); return;
    default:
      SQLAbort(__FILE__, __LINE__, "Unknown packet type %d", op);
  }
}

void SQLNetAgentServer::HandleLanguageLevel(const SQLTokenString& p, SQLTokenString* reply) {
  p.GetBs4();  // the client's level
  const int32_t at = BeginPacket(reply);
  reply->AppendToken(SQLNWTLanguageLevel);
  reply->AppendBs4(_env.serverId);
  reply->AppendBs4(1);
  EndPacket(reply, at);
}

void SQLNetAgentServer::WriteMissingDDs(const SQLTokenString& packets, int32_t from, SQLTokenString* reply) {
  const int32_t at = BeginPacket(reply);
  reply->AppendToken(SQLNWTMissingDDs);
  const int32_t countAt = reply->Length();
  reply->AppendBs2(0);
  std::vector<std::string> listed;
  packets.SetReadOffset(from);
  while (!packets.AtEnd()) {
    if (packets.TypeCurrent() != SQLNWTtoken) {
      SkipItem(packets);
      continue;
    }
    const int16_t token = packets.GetToken();
    if (token != SQLNWTRSTable && token != SQLNWTETDelete && token != SQLNWTETUpdate) continue;
    const char* name;
    int16_t n;
    packets.GetMemory(&name, &n);
    const int16_t company = packets.GetBs2();
    if (n != 8) SQLAbort(__FILE__, __LINE__, "Table name of %d bytes", n);
    char text[9];
    std::memcpy(text, name, 8);
    text[8] = '\0';
    if (_env.hasDictionary && _env.hasDictionary(text, company)) continue;
    bool seen = false;
    for (const std::string& s : listed) seen = seen || s == text;
    if (seen) continue;
    listed.emplace_back(text);
    reply->AppendMemory(text, 8);
    reply->AppendBs2(company);
  }
  packets.SetReadOffset(0);
  if (listed.empty()) {
    reply->Truncate(at);
    return;
  }
  reply->PutBs2(static_cast<int16_t>(listed.size()), countAt);
  EndPacket(reply, at);
}

void SQLNetAgentServer::HandlePrepare(int32_t id, const SQLTokenString& p) {
  const int16_t first = p.PeekToken();
  auto data = std::make_unique<StatementData>();
  data->returnsRows = first != SQLNWTETDelete && first != SQLNWTETUpdate;
  data->statement = std::make_unique<SQLNetAgentStatement>(p, _leaves);
  SQLLogger& log = SQLLogger::Instance();
  const bool logTree = log.LogFlagIsSet(SQLLogger::Tree::Rs) == True;
  if (logTree) {
    log << "Execution tree before optimization:" << endl;
    data->statement->Tree()->Log();
  }
  data->statement->SetTree(SQLExecTree::Optimize(data->statement->ReleaseTree()));
  if (logTree) {
    log << "Execution tree after optimization:" << endl;
    data->statement->Tree()->Log();
  }
  SQLRSPrepareContext context;
  data->statement->Tree()->Prepare(&context);
  if (data->returnsRows) {
    SQLExecTree* tree = data->statement->Tree();
    const int n = tree->GetNumCols();
    data->values.reset(new const SQLValueStore*[static_cast<size_t>(n > 0 ? n : 1)]);
    for (int i = 0; i < n; ++i) data->values[static_cast<size_t>(i)] = tree->GetValueStoreAddr(i);
    data->rowSet = std::make_unique<SQLNetWorkRowSet>(n);
  }
  _statements[id] = std::move(data);
}

void SQLNetAgentServer::HandleAttach(int32_t id, const SQLTokenString& p) {
  StatementData* d = LookupStmt(id);
  if (!d || d->state != Prepared) return;
  const int32_t session = p.GetBs4();
  d->statement->Tree()->Attach(static_cast<unsigned long>(static_cast<uint32_t>(session)));
  d->state = Attached;
}

void SQLNetAgentServer::HandleBindParams(int32_t id, const SQLTokenString& p) {
  StatementData* d = LookupStmt(id);
  if (!d || (d->state != Attached && d->state != BindFailed)) return;
  const int32_t count = p.GetBs4();
  // Every parameter takes at least a bs4 id and a token.
  const char* bytes;
  int32_t total;
  p.GetString(&bytes, &total);
  if (count < 0 || count > (total - p.GetReadOffset()) / 8)
    SQLAbort(__FILE__, __LINE__, "Parameter count %d exceeds the bytes left", count);
  for (int32_t i = 0; i < count; ++i) {
    try {
      const int32_t parameterId = p.GetBs4();
      SQLValueStore value;
      SQLReadParameterValue(p, &value);
      d->statement->BindParam(parameterId, &value);
    } catch (...) {
      d->state = BindFailed;
      throw;
    }
  }
  d->state = Attached;
}

void SQLNetAgentServer::HandleSetTimeOut(int32_t id, const SQLTokenString& p) {
  StatementData* d = LookupStmt(id);
  if (!d) return;
  const int32_t seconds = p.GetBs4();
  int32_t deadline = 0;
  HalClock now;
  if (seconds != 0 && HAL_getclock(&now) == 0) {
    // The deadline is a time of the 32-bit clock: one past its range
    // would wrap into the past and end the statement at once.
    const int64_t at = static_cast<int64_t>(now.seconds) + seconds;
    if (at > INT32_MAX) SQLAbort(__FILE__, __LINE__, "Time-out of %d seconds past the clock's range", seconds);
    deadline = static_cast<int32_t>(at);
  }
  d->statement->Tree()->SetTimeOut(deadline);
}

void SQLNetAgentServer::HandleSetMaxRows(int32_t id, const SQLTokenString& p) {
  StatementData* d = LookupStmt(id);
  if (!d) return;
  d->statement->Tree()->SetMaxRows(p.GetBs4());
}

void SQLNetAgentServer::HandleExec(int32_t id, SQLTokenString* reply) {
  StatementData* d = LookupStmt(id);
  if (!d || d->state != Attached) return;
  const int rows = d->statement->Tree()->Exec();
  if (d->returnsRows) {
    d->state = Executed;
    return;
  }
  const int32_t at = BeginPacket(reply);
  reply->AppendToken(SQLNWTNrRowsProcessed);
  reply->AppendBs4(id);
  reply->AppendBs4(rows);
  EndPacket(reply, at);
}

void SQLNetAgentServer::HandleFetch(int32_t id, const SQLTokenString& p, SQLTokenString* reply) {
  StatementData* d = LookupStmt(id);
  if (!d || d->state != Executed) return;
  const int32_t wanted = p.GetBs4();
  SQLNetWorkRowSet* rows = d->rowSet.get();
  rows->Reset();
  int32_t produced = 0;
  bool end = false;
  while (produced < wanted) {
    if (!d->statement->Tree()->Fetch()) {
      end = true;
      break;
    }
    rows->AddRow(d->values.get());
    ++produced;
  }
  if (produced > 0) {
    const int32_t at = BeginPacket(reply);
    reply->AppendToken(SQLNWTResultSet);
    reply->AppendBs4(id);
    reply->AppendBs4(produced);
    reply->AppendTokenString(rows->Rows());
    EndPacket(reply, at);
  }
  if (end) {
    const int32_t at = BeginPacket(reply);
    reply->AppendToken(SQLNWTEndOfSet);
    reply->AppendBs4(id);
    EndPacket(reply, at);
  }
}

void SQLNetAgentServer::HandleBreak(int32_t id) {
  StatementData* d = LookupStmt(id);
  if (!d || d->state != Executed) return;
  d->statement->Tree()->Break();
  d->state = Attached;
}

void SQLNetAgentServer::HandleClose(int32_t id) {
  StatementData* d = LookupStmt(id);
  if (!d || d->state != Attached) return;
  d->statement->Tree()->Close();
  d->state = Prepared;
}

void SQLNetAgentServer::HandleDestroy(int32_t id) { _statements.erase(id); }

void SQLNetAgentServer::HandleStmtError(int32_t id, const SQLException& e, SQLTokenString* reply) {
  const int32_t at = reply->Length();
  try {
    StatementData* d = LookupStmt(id);
    int16_t stateToken = SQLNWTStmtNotCreated;
    if (d) {
      switch (d->state) {
        case Prepared: stateToken = SQLNWTStmtPrepared; break;
        case Attached: stateToken = SQLNWTStmtAttached; break;
        case BindFailed:
        case Executed: stateToken = SQLNWTStmtExecuted; break;
        default: SQLAbort(__FILE__, __LINE__, "Unexpected State %d\n", d->state);
      }
    }
    BeginPacket(reply);
    reply->AppendToken(SQLNWTDiagRec);
    reply->AppendBs4(id);
    reply->AppendToken(stateToken);
    reply->AppendMemory(e.GetSQLState(), 5);
    reply->AppendBs4(e.GetKDBError());
    const char* text = e.GetMessageText();
    const size_t n = std::strlen(text);
    reply->AppendMemory(text, static_cast<int32_t>(n > SQLTokenString::MaxMemoryLength ? SQLTokenString::MaxMemoryLength : n));
    EndPacket(reply, at);
  } catch (const std::bad_alloc&) {
    // The unfinished packet goes; the request goes on.
    reply->Truncate(at);
    SQLLogger::Instance() << "HandleStmtError: no memory for the diagnostic of statement " << id << endl;
  } catch (const SQLException& other) {
    reply->Truncate(at);
    SQLLogger::Instance() << "HandleStmtError: diagnostic of statement " << id << " not written: "
                          << other.GetSQLState() << endl;
  }
}

void SQLReadParameterValue(const SQLTokenString& p, SQLValueStore* value) {
  const int16_t type = p.GetToken();
  switch (type) {
    case SQLNWTNull: value->SetNull(); return;
    case SQLNWTTypeString: {
      const char* bytes;
      int16_t n;
      p.GetMemory(&bytes, &n);
      value->SetString(bytes, static_cast<uint32_t>(n));
      return;
    }
    case SQLNWTTypeInteger: value->SetInteger(p.GetBs4()); return;
    case SQLNWTTypeReal: value->SetReal(p.GetDouble()); return;
    case SQLNWTTypeDate: value->SetDate(p.GetBs4()); return;
    case SQLNWTTypeTimeStamp: value->SetTimestamp(p.GetBs8()); return;
    case SQLNWTTypeIntervalDays: value->SetIntervalDays(p.GetBs4()); return;
    case SQLNWTTypeIntervalSeconds: value->SetIntervalSeconds(p.GetBs8()); return;
    case SQLNWTArrayValue: {
      const int16_t n = p.GetBs2();
      const char* bytes;
      int32_t total;
      p.GetString(&bytes, &total);
      // Every element takes at least one token item.
      if (n < 0 || n > (total - p.GetReadOffset()) / 3)
        SQLAbort(__FILE__, __LINE__, "Array of %d elements exceeds the bytes left", n);
      value->SetDimension(n);
      for (int16_t i = 0; i < n; ++i) SQLReadParameterValue(p, value->GetElement(i));
      return;
    }
    default:
      SQLAbort(__FILE__, __LINE__, "Unexpected parameter type %d", type);
  }
}

int SQLNetAgentServerPacketsHandler(unsigned char** data, int32_t* length, int32_t* capacity) {
  const char* reply;
  int32_t n;
  if (SQLNetAgentServer::Instance().HandleRequest(reinterpret_cast<const char*>(*data), *length, &reply, &n) != 0) {
    *length = 0;
    return -1;
  }
  if (n > *capacity) {
    auto* grown = static_cast<unsigned char*>(al_realloc(*data, static_cast<size_t>(n)));
    if (!grown) {
      // No room for the reply: the client gets an empty one.
      *length = 0;
      return 0;
    }
    *data = grown;
    *capacity = n;
  }
  if (n > 0) std::memcpy(*data, reply, static_cast<size_t>(n));
  *length = n;
  return 0;
}
