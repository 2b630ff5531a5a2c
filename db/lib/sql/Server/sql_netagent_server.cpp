#include "db/lib/sql/Server/sql_netagent_server.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/sql_rowsource.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/hal/hal.h"

struct SQLNetAgentServer::StatementData {
  int state = Prepared;
  bool returnsRows = true;
  std::unique_ptr<SQLNetAgentStatement> statement;
  std::unique_ptr<SQLNetWorkRowSet> rowSet;
  std::unique_ptr<const SQLValueStore*[]> values;

  // What the rows read ahead ended with: the rows asked for, the end of the
  // set, an error, or a row left in the value stores unencoded (one with an
  // array, which KeepRest could not cut from the others).
  enum Stop { Full, End, Error, Unencoded };
  // The rows read ahead, encoded in rowSet as the start of the next Fetch:
  // ends[i] is where the bytes of row i end.
  struct Ahead {
    bool held = false;
    Stop stop = Full;
    int32_t first = 0;  // the execution's fetch that gave the first row held
    std::vector<int32_t> ends;
    std::unique_ptr<SQLException> error;
  } ahead;
  int32_t lastWanted = 0;  // the rows the last answered Fetch asked for
  bool limited = false;    // a row limit or time-out was given
  int32_t deadline = 0;    // the time-out's clock time, 0 none
  int32_t fetches = 0;     // the tree's fetches since the execution
  // One fetch of the tree, counted as the tree counts it for a row limit
  // (one that fails or ends the set too).
  int Fetch() {
    ++fetches;
    return statement->Tree()->Fetch();
  }
  void DropAhead() {
    ahead.held = false;
    ahead.ends.clear();
    ahead.error.reset();
  }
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

// The 2-bit code of a column in a row's code bytes.
unsigned CodeOf(const char* codes, int column) {
  return (static_cast<unsigned char>(codes[column / 4]) >> (6 - 2 * (column % 4))) & 3u;
}

// Appends bytes that are whole items already.
void AppendItems(SQLTokenString* to, const char* bytes, int32_t n) {
  char* out = to->Reserve(n);
  std::memcpy(out + to->Length(), bytes, static_cast<size_t>(n));
  to->Truncate(to->Length() + n);
}

bool HasArray(const SQLValueStore* const* values, int columns) {
  for (int i = 0; i < columns; ++i)
    if (values[i]->GetType() == SQL_ARRAY) return true;
  return false;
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
  _aheadDue = false;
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
      // Only the request that answered a Fetch leaves it to be read ahead.
      _aheadDue = false;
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
    StopInProcess();
    return -1;
  }
  return 0;
}

void SQLNetAgentServer::StopInProcess() {
  _stopped = true;
  _aheadDue = false;
  if (_env.stop) _env.stop();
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
  if (deadline != 0) d->limited = true;
  d->deadline = deadline;
  d->statement->Tree()->SetTimeOut(deadline);
}

void SQLNetAgentServer::HandleSetMaxRows(int32_t id, const SQLTokenString& p) {
  StatementData* d = LookupStmt(id);
  if (!d) return;
  const int32_t rows = p.GetBs4();
  if (rows >= 0) d->limited = true;  // -1 is no limit; 0 is a limit of no rows
  d->statement->Tree()->SetMaxRows(rows);
  if (d->ahead.held && rows >= 0) LimitAhead(d, rows);
}

void SQLNetAgentServer::LimitAhead(StatementData* d, int32_t limit) {
  // The tree gives a row while its fetches since the execution are fewer
  // than the limit: the rows held past it would not have come, and the
  // fetch at the limit ends the set instead of giving what it gave.
  StatementData::Ahead& a = d->ahead;
  const int64_t allowed = static_cast<int64_t>(limit) - a.first;
  const auto held = static_cast<int64_t>(a.ends.size());
  if (allowed > held) return;
  if (allowed < held) {
    const int32_t keep = allowed > 0 ? static_cast<int32_t>(allowed) : 0;
    a.ends.resize(static_cast<size_t>(keep));
    SQLNetWorkRowSet* rows = d->rowSet.get();
    if (keep == 0) {
      rows->Reset();
    } else {
      rows->Cut(a.ends.back());
    }
  }
  a.stop = StatementData::End;
  a.error.reset();
}

void SQLNetAgentServer::HandleExec(int32_t id, SQLTokenString* reply) {
  StatementData* d = LookupStmt(id);
  if (!d || d->state != Attached) return;
  d->DropAhead();
  if (_aheadId == id) _aheadDue = false;
  const int rows = d->statement->Tree()->Exec();
  d->fetches = 0;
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
  if (_aheadDue && _aheadId == id) _aheadDue = false;
  SQLNetWorkRowSet* rows = d->rowSet.get();
  int32_t produced = 0;
  bool end = false;
  if (d->ahead.held) {
    if (TakeAhead(d, id, wanted, &produced, &end, reply)) return;
  } else {
    rows->Reset();
  }
  while (produced < wanted && !end) {
    if (!d->Fetch()) {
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
  // All the rows asked for came, and the set may go on: the next ones can
  // be read while the client takes these.
  if (!end && wanted > 0 && produced == wanted && !d->limited && !d->ahead.held) {
    d->lastWanted = wanted;
    _aheadId = id;
    _aheadDue = true;
  }
}

bool SQLNetAgentServer::TakeAhead(StatementData* d, int32_t id, int32_t wanted, int32_t* produced, bool* end,
                                  SQLTokenString* reply) {
  StatementData::Ahead& a = d->ahead;
  SQLNetWorkRowSet* rows = d->rowSet.get();
  if (d->deadline != 0 && wanted > 0) {
    // A time-out given while rows were held ends this Fetch as the tree's
    // next fetch would have ended it (a Fetch of no rows fetches nothing);
    // the rows stay for one after a new time-out.
    SQLCheckDeadline(d->deadline);
  }
  const auto held = static_cast<int32_t>(a.ends.size());
  if (wanted < held) {
    if (wanted > 0) {
      const char* bytes;
      int32_t n;
      rows->Rows().GetString(&bytes, &n);
      const int32_t length = a.ends[static_cast<size_t>(wanted) - 1];
      const int32_t at = BeginPacket(reply);
      reply->AppendToken(SQLNWTResultSet);
      reply->AppendBs4(id);
      reply->AppendBs4(wanted);
      AppendItems(reply, bytes, length);
      EndPacket(reply, at);
      KeepRest(d, wanted);
    }
    return true;
  }
  // Every row read ahead goes with this Fetch; what ended the reading
  // ahead comes next, as it came then.
  *produced = held;
  a.ends.clear();
  a.first += held;
  if (held == 0) rows->Reset();  // it holds the rows sent before
  switch (a.stop) {
    case StatementData::Full:
      a.held = false;
      return false;
    case StatementData::End:
      if (wanted > held) {
        a.held = false;
        *end = true;
      }
      return false;
    case StatementData::Error:
      if (wanted > held) {
        // As a Fetch reading live: the error, and none of the rows before
        // it in this Fetch.
        const SQLException error = *a.error;
        d->DropAhead();
        rows->Reset();
        throw error;
      }
      return false;
    case StatementData::Unencoded:
      if (wanted > held) {
        a.held = false;
        rows->AddRow(d->values.get());
        ++*produced;
      }
      return false;
  }
  return false;
}

void SQLNetAgentServer::KeepRest(StatementData* d, int32_t sent) {
  StatementData::Ahead& a = d->ahead;
  SQLNetWorkRowSet* rows = d->rowSet.get();
  const int columns = rows->Columns();
  const char* bytes;
  int32_t n;
  rows->Rows().GetString(&bytes, &n);
  const SQLTokenString view(bytes, n);
  // Where each column's value was last sent before the first row kept:
  // that row repeats it, and now sends it itself.
  std::vector<std::pair<int32_t, int32_t>> last(static_cast<size_t>(columns), {0, 0});
  std::vector<std::pair<int32_t, int32_t>> own(static_cast<size_t>(columns), {0, 0});
  std::vector<char> codes;
  for (int32_t r = 0; r <= sent; ++r) {
    const char* c;
    int16_t k;
    view.GetMemory(&c, &k);
    codes.assign(c, c + k);
    for (int i = 0; i < columns; ++i) {
      const unsigned code = CodeOf(codes.data(), i);
      auto& slot = r < sent ? last[static_cast<size_t>(i)] : own[static_cast<size_t>(i)];
      if (code == 2) {
        const int32_t from = view.GetReadOffset();
        SkipItem(view);
        slot = {from, view.GetReadOffset()};
      } else if (code == 1 && r < sent) {
        slot = {0, 0};
      }
    }
  }
  const int32_t restEnd = view.GetReadOffset();  // the end of the first row kept
  SQLTokenString rest(n + 64);
  for (int i = 0; i < columns; ++i) {
    if (CodeOf(codes.data(), i) != 3) continue;
    const int shift = 6 - 2 * (i % 4);
    codes[static_cast<size_t>(i / 4)] =
        static_cast<char>((static_cast<unsigned char>(codes[static_cast<size_t>(i / 4)]) & ~(3u << shift)) | (2u << shift));
  }
  rest.AppendMemory(codes.data(), static_cast<int32_t>(codes.size()));
  for (int i = 0; i < columns; ++i) {
    const unsigned code = CodeOf(codes.data(), i);
    if (code != 2) continue;
    const auto& item = own[static_cast<size_t>(i)].second > 0 ? own[static_cast<size_t>(i)] : last[static_cast<size_t>(i)];
    AppendItems(&rest, bytes + item.first, item.second - item.first);
  }
  const int32_t shift = rest.Length() - restEnd;
  AppendItems(&rest, bytes + restEnd, n - restEnd);
  std::vector<int32_t> ends(a.ends.begin() + sent, a.ends.end());
  for (int32_t& e : ends) e += shift;
  const char* kept;
  int32_t length;
  rest.GetString(&kept, &length);
  rows->Restart(kept, length);
  a.ends = std::move(ends);
  a.first += sent;
}

void SQLNetAgentServer::ReadAhead() {
  if (!_aheadDue || _stopped) return;
  _aheadDue = false;
  if (!_readAheadOn) return;
  const int32_t id = _aheadId;
  StatementData* d = LookupStmt(id);
  if (!d || d->state != Executed || d->ahead.held || d->limited || d->lastWanted <= 0) return;
  StatementData::Ahead& a = d->ahead;
  SQLNetWorkRowSet* rows = d->rowSet.get();
  rows->Reset();
  a.held = true;
  a.stop = StatementData::Full;
  a.first = d->fetches;
  a.ends.clear();
  a.error.reset();
  const bool trace = _env.traceOn && _env.traceOn();
  if (trace && _env.traceSet) _env.traceSet(id);
  try {
    try {
      const int columns = rows->Columns();
      while (static_cast<int32_t>(a.ends.size()) < d->lastWanted) {
        if (!d->Fetch()) {
          a.stop = StatementData::End;
          break;
        }
        if (HasArray(d->values.get(), columns)) {
          a.stop = StatementData::Unencoded;
          break;
        }
        rows->AddRow(d->values.get());
        a.ends.push_back(rows->Rows().Length());
      }
    } catch (const SQLException& e) {
      a.stop = StatementData::Error;
      a.error = std::make_unique<SQLException>(e);
    } catch (const std::bad_alloc&) {
      a.stop = StatementData::Error;
      a.error = std::make_unique<SQLException>(_outOfMemory);
    } catch (const std::exception&) {
      SQLAbort(__FILE__, __LINE__, "Unexpected exception");
    }
  } catch (const SQLFatalCondition&) {
    if (trace && _env.traceClear) _env.traceClear();
    StopInProcess();
    return;
  }
  if (trace && _env.traceClear) _env.traceClear();
}

int SQLNetAgentServer::RowsReadAhead(int32_t id) const {
  auto it = _statements.find(id);
  if (it == _statements.end() || !it->second->ahead.held) return 0;
  return static_cast<int>(it->second->ahead.ends.size());
}

void SQLNetAgentServer::HandleBreak(int32_t id) {
  StatementData* d = LookupStmt(id);
  if (!d || d->state != Executed) return;
  d->DropAhead();
  if (_aheadId == id) _aheadDue = false;
  d->statement->Tree()->Break();
  d->state = Attached;
}

void SQLNetAgentServer::HandleClose(int32_t id) {
  StatementData* d = LookupStmt(id);
  if (!d || d->state != Attached) return;
  d->DropAhead();
  if (_aheadId == id) _aheadDue = false;
  d->statement->Tree()->Close();
  d->state = Prepared;
}

void SQLNetAgentServer::HandleDestroy(int32_t id) {
  if (_aheadId == id) _aheadDue = false;
  _statements.erase(id);
}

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
