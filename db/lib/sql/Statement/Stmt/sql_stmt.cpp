/*
 * Takes an SQL text through its life: compile it or find it in the cache, bind, execute, fetch, go
 * back to a saved row, close. _state orders the calls: 1 is nothing prepared, 2 prepared, 3
 * executed; a call in the wrong state records HY010 and gives -1. Guard turns exceptions into
 * records in _diag. A compiled statement moves between the process-wide cache and the SQLStatement
 * using it, and carries a small cache of execution trees of its own. A pool of plain pointers,
 * grouped by session, lets the client close what a session left open.
 */
#include "db/lib/sql/Statement/Stmt/sql_stmt.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_sql.h"
#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/NetClient/sql_etnet.h"
#include "db/lib/sql/NetClient/sql_rsnetfetch.h"
#include "db/lib/sql/Resource/sql_resource.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/hal/hal.h"

// ---- The statement cache, the pool and the id counter ------------------------

namespace {


// The hash covers the bytes up to the terminator, the same bytes TextEqual compares, so equal keys
// hash alike. A change to one of the two must be matched in the other.
uint32_t TextHash(const char* key) { return calc_crc(0, key, std::strlen(key)); }
Bool TextEqual(const char* a, const char* b) { return std::strcmp(a, b) == 0 ? True : False; }
uint32_t TreeKeyHash(const ShortArray* key) { return key->Hash(); }
Bool KeyEqual(const ShortArray* a, const ShortArray* b) { return a->Equal(*b); }
uint32_t IdHash(const bu4& id) { return id; }
Bool IdEqual(const bu4& a, const bu4& b) { return a == b ? True : False; }

// A plain pointer, so that the cache outlives static destruction until the
// exit step DeleteStmtRecycler takes it back and frees it.
SQLRecycleStmtKeycharRecycler*& StmtCache() {
  static SQLRecycleStmtKeycharRecycler* cache = nullptr;
  return cache;
}

pSQLStatementPoolKeybu4Hash& Pool() {
  static pSQLStatementPoolKeybu4Hash pool(5, IdHash, IdEqual);
  return pool;
}

// Counts up before returning, so the first statement gets id 1. The id is the statement's key in
// its session's table and the number in brackets on its trace lines.
unsigned long NextStatementId() {
  static unsigned long counter = 0;
  return ++counter;
}

// Returns null for a session without a table, turning the hash's exception into a plain test for
// the callers. The pool keeps ownership; the pointer is good until CloseSessionStatements deletes
// the table.
pSQLStatementKeybu4Hash* SessionTable(unsigned long session) {
  try {
    return Pool().Lookup(static_cast<bu4>(session)).get();
  } catch (const HashExNotExists&) {
    return nullptr;
  }
}

SQLLogger& Log() { return SQLLogger::Instance(); }

std::unique_ptr<SQLRSFetch> NetFetch(const char* table, int compnr, const SQLIndexHints* hints) {
  return std::make_unique<SQLRSNetFetch>(table, compnr, hints);
}
std::unique_ptr<SQLExecTree> NetDelete(const char* table, int compnr, SQLRSSCCondPtr condition) {
  return std::make_unique<SQLETNetDelete>(table, compnr, std::move(condition));
}
std::unique_ptr<SQLExecTree> NetUpdate(const char* table, int compnr, std::unique_ptr<intList> columns,
                                       SQLRSSCExprList values, SQLRSSCCondPtr condition) {
  return std::make_unique<SQLETNetUpdate>(table, compnr, std::move(columns), std::move(values), std::move(condition));
}

}  // namespace

// ---- SQLRecycleStmt ---------------------------------------------------------

SQLRecycleStmt::SQLRecycleStmt(std::unique_ptr<SQLParseStmt> stmt, unsigned long statementId)
    : _statementId(statementId), _stmt(std::move(stmt)) {}

SQLRecycleStmt::~SQLRecycleStmt() {
  // The trees borrow descriptors and hints from the virtual tree: they go
  // first.
  _trees.reset();
}

// Hands the tree over to the caller, who gives it back through RecycleExecTree. Null means that no
// tree for this key is at hand and one has to be built.
std::unique_ptr<SQLExecTree> SQLRecycleStmt::GetExecTree(const ShortArray* key) {
  if (!_trees) return nullptr;
  try {
    return _trees->Extract(key);
  } catch (const RecyclerExNotExists&) {
    return nullptr;
  }
}

// Takes ownership of key and tree. The cache of trees is made at the first return, so a compiled
// statement that was never executed carries none.
void SQLRecycleStmt::RecycleExecTree(std::unique_ptr<ShortArray> key, std::unique_ptr<SQLExecTree> tree) {
  if (!_trees) {
    // Without memory for the cache the key and the tree are let go.
    _trees.reset(new (std::nothrow) SQLExecTreeKeyShortArrayRecycler(5, TreeKeyHash, KeyEqual));
    if (!_trees) return;
  }
  _trees->Insert(std::move(key), std::move(tree));
}

// ---- Static operations --------------------------------------------------------

Bool SQLStatement::SessionHasStatements(unsigned long sessionId) {
  pSQLStatementKeybu4Hash* table = SessionTable(sessionId);
  // A table stays in the pool after its last statement has left, so its mere presence proves
  // nothing; First tells whether an entry remains.
  return table && table->First() ? True : False;
}

void SQLStatement::CloseSessionStatements(unsigned long sessionId) {
  pSQLStatementKeybu4Hash* table = SessionTable(sessionId);
  if (!table) return;
  // Starts again from First after each statement, because a successful Close takes the statement
  // out of this very table through reset and RemoveFromStatementPool. A position kept across Close
  // would point at a removed entry.
  while (table->First()) {
    SQLStatement* stmt = table->GetCurrent();
    stmt->Close();
    // A statement that could not be closed still leaves the table.
    if (stmt->_sessionId == sessionId) stmt->RemoveFromStatementPool();
  }
  Pool().Delete(static_cast<bu4>(sessionId));  // frees the table
}

void SQLStatement::DeleteStmtRecycler() {
  // The shared pointer is set to null before the cache is freed. A statement that is reset later
  // then finds no cache and frees its compiled statement itself.
  std::unique_ptr<SQLRecycleStmtKeycharRecycler> cache(std::exchange(StmtCache(), nullptr));
  if (!cache) return;
  if (Log().LogFlagIsSet(SQLLogger::StmtCacheStats))
    Log() << "SQL Statement cache efficiency: " << cache->Efficiency() << endl;
}

int SQLStatement::CachedStatements() { return StmtCache() ? StmtCache()->NrEntries() : 0; }

void SQLStatement::InstallNetworkLeaves() {
  // The fetch creator stands for all three: if one is set, whoever set it, none of the creators is
  // replaced. Calling this for every new statement therefore costs one test after the first.
  if (SQLVTTable::GetFetchCreator()) return;
  SQLVTTable::SetFetchCreator(NetFetch);
  SQLVTDelete::SetETCreator(NetDelete);
  SQLVTUpdate::SetETCreator(NetUpdate);
}

namespace {
int SessionUsedCall(unsigned long session) { return SQLStatement::SessionHasStatements(session) == True ? 1 : 0; }
void SessionCloseCall(unsigned long session) { SQLStatement::CloseSessionStatements(session); }

// The logon call of the last registration that gave one.
using LogonCall = void (*)();
LogonCall& RegisteredLogon() {
  static LogonCall call = nullptr;
  return call;
}
// The engine's part of the client's logon: the settings as they are now.
void EngineLogon() {
  if (LogonCall call = RegisteredLogon()) call();
  SQLLoggerInitLogFlags();
}
}  // namespace

// A null logon keeps the call registered before. Prepare relies on this when it registers again
// without an argument.
void SQLStatement::RegisterWithClient(void (*logon)()) {
  if (logon) RegisteredLogon() = logon;
  kdb_set_sql_statement_handlers(SessionUsedCall, SessionCloseCall, EngineLogon);
}

// The table is created with the session's first statement. The raw pointer is taken before the
// move; it stays good because the move passes on ownership of the table without relocating it. The
// id must be new to the table, and _sessionId must not be 0.
void SQLStatement::AddToStatementPool() {
  pSQLStatementKeybu4Hash* table = SessionTable(_sessionId);
  if (!table) {
    auto fresh = std::make_unique<pSQLStatementKeybu4Hash>(200, IdHash, IdEqual);
    table = fresh.get();
    Pool().Insert(static_cast<bu4>(_sessionId), std::move(fresh));
  }
  table->Insert(static_cast<bu4>(_id), this);
}

// Session id 0 marks a statement that is not in the pool. Setting it at the end makes a second
// call do nothing, and it is how CloseSessionStatements sees that Close has already removed the
// statement. An entry that is already gone is accepted.
void SQLStatement::RemoveFromStatementPool() {
  if (_sessionId == 0) return;
  if (pSQLStatementKeybu4Hash* table = SessionTable(_sessionId)) {
    try {
      table->Delete(static_cast<bu4>(_id));
    } catch (const HashExNotExists&) {
    }
  }
  _sessionId = 0;
}

// ---- Construction, traces, the common handler ---------------------------------

SQLStatement::SQLStatement() : _id(NextStatementId()) {
  InstallNetworkLeaves();
  TraceEntry("SQLStatement::Constructor");
}

// The reset takes the statement out of the pool, which holds plain pointers and would otherwise
// keep one to a destroyed object. It also returns the compiled statement to the cache for the next
// user of the same text.
SQLStatement::~SQLStatement() {
  TraceEntry("SQLStatement::Destructor");
  reset();
}

Bool SQLStatement::Tracing(Bool detailed) const {
  return Log().LogFlagIsSet(detailed ? SQLLogger::InterfaceDetailed : SQLLogger::Interface);
}

void SQLStatement::TraceEntry(const char* text, Bool detailed) {
  if (Tracing(detailed)) Log() << "[" << static_cast<int64_t>(_id) << "] " << text << endl;
}

void SQLStatement::TraceExit(const char* name, int result, Bool detailed) {
  if (Tracing(detailed))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::" << name << "() returns "
          << static_cast<int32_t>(result) << endl;
}

// Writes the values an operation handed out, at the detailed level. The callback runs only for
// result 0: callers dereference their out arguments in it, and after a failure these may not have
// been set.
void SQLStatement::TraceHandedOut(const char* name, int result, const std::function<void(SQLLogger&)>& handed) {
  if (!Tracing(True)) return;
  if (result != 0) {
    TraceExit(name, result, True);
    return;
  }
  Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::" << name << "( ";
  handed(Log());
  Log() << " ) returns " << static_cast<int32_t>(result) << endl;
}

void SQLStatement::Record(const char* sqlstate, const char* message) { _diag.CreateDiagRec(sqlstate, 0, message, 0); }

// True means the call is refused and its record is already made, so the caller just returns -1.
// With {2, 3} and _state 1, Bind for instance ends here with HY010.
Bool SQLStatement::OutOfSequence(std::initializer_list<int> states, const char* name) {
  for (int s : states)
    if (s == _state) return False;
  std::string m = std::string("Function sequence error - ") + name + " called out of sequence";
  Record("HY010", m.c_str());
  return True;
}

// Runs the work of an operation and returns its result, or -1 after an exception. The work may
// also return -1 itself once it has made a record. With catchMemory False a std::bad_alloc goes on
// to the caller instead of becoming a QP501 record; SQLFatalCondition is passed on in both cases.
// An exception of a type not named here gives -1 without a record.
template <class F>
int SQLStatement::Guard(F work, Bool catchMemory) {
  try {
    return work();
  } catch (const SQLExSyntaxError& e) {
    _diag.CreateDiagRec(e.GetSQLState(), e.GetKDBError(), e.GetMessageText(), e.GetPosition());
  } catch (const SQLException& e) {
    _diag.CreateDiagRec(e.GetSQLState(), e.GetKDBError(), e.GetMessageText(), 0);
  } catch (const std::bad_alloc&) {
    if (!catchMemory) throw;
    _diag.CreateDiagRec("QP501", 501, SQLProcessor::NoMoreMemory().GetString(), 0);
  } catch (const SQLFatalCondition&) {
    throw;
  } catch (...) {
  }
  return -1;
}

// ---- Prepare -------------------------------------------------------------------

void SQLStatement::Compile(const char* text, int mode) {
  // The where-used handler is global and must be set for just this one parse and validation.
  // Restore clears it when the function is left, also by an exception, so a syntax error does not
  // leave it in place for the next statement.
  sqlWhereUsedHandler = _whereUsed;
  struct Restore {
    ~Restore() { sqlWhereUsedHandler = nullptr; }
  } restore;
  std::unique_ptr<SQLParseStmt> stmt = SQLParse(text, mode);
  stmt->Validate();
  // Reached only when parsing and validation succeeded. A faulty text therefore leaves _cached
  // null and does not get into the cache.
  _cached = std::make_unique<SQLRecycleStmt>(std::move(stmt), _id);
}

// Brings the statement to state 2 or leaves it in state 1. An open cursor is refused, not closed
// silently; the caller has to call Break or Close first.
int SQLStatement::Prepare(const char* text, unsigned long sessionId, int mode) {
  if (Tracing(False))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::Prepare( SessionId=" << static_cast<int64_t>(sessionId)
          << " Mode=" << static_cast<int32_t>(mode) << " )" << endl
          << "StatementText:" << endl
          << (text ? text : "") << endl;
  // Operations empty the area first, so the records describe the latest call. The caller must read
  // them before making another one.
  _diag.Empty();
  if (_cursorOpen) {
    Record("24000", "An open cursor is associated with the current statement");
    TraceExit("Prepare", -1);
    return -1;
  }
  // A statement prepared earlier is let go here: its compiled form goes back to the cache, where
  // the lookup below can find it again if the text is the same.
  if (_state != 1) reset();
  int rc = Guard([&] {
    if (!text) throw SQLException("HY009", 304, SQLString("Invalid use of null pointer"));
    // The cache key: the text, and for a statement compiled under the new
    // dictionaries (mode 3) a mark after it, since the same text then
    // names other columns than under the current ones.
    std::string key = text;
    // The literal is in two pieces because a hex escape takes in as many hex digits as follow:
    // "\x013" would be one character, not two. In mode 3 a text of 8 bytes gives a key of 10.
    if (get_dd_mode() == 3) key += "\x01" "3";
    SQLRecycleStmtKeycharRecycler*& cache = StmtCache();
    if (cache) {
      // Extract passes the compiled statement to this object until reset inserts it again. Two
      // statements with the same text open at once thus do not share parameters or trees; the
      // second one compiles its own.
      try {
        _cached = cache->Extract(key.c_str());
      } catch (const RecyclerExNotExists&) {
      }
    } else {
      // A new cache is empty, so this branch skips the lookup. A configured size below 1 becomes
      // 330. After DeleteStmtRecycler has set the pointer to null, a later Prepare comes through
      // here again and registers the exit step anew.
      int size = SQLResource::kelo_sql_stmt_cache_size();
      if (size < 1) size = 330;
      cache = new SQLRecycleStmtKeycharRecycler(size, TextHash, TextEqual);
      SQLProcessor::SetExitStep(SQLProcessor::StatementCache, SQLStatement::DeleteStmtRecycler);
      if (Log().LogFlagIsSet(SQLLogger::StmtCacheStats))
        Log() << "SQL Statement cache size: " << static_cast<int32_t>(size) << endl;
    }
    if (!_cached) Compile(text, mode);
    _stmt = _cached->GetStmt();
    const size_t n = key.size();
    // This copy is handed to the cache as the key when reset puts the compiled statement back. It
    // holds the key with its mark, not the bare text, or a mode 3 statement would be found under
    // the current dictionaries.
    _text = std::make_unique_for_overwrite<char[]>(n + 1);
    std::memcpy(_text.get(), key.c_str(), n + 1);
    if (Log().LogFlagIsSet(SQLLogger::Tree::Vt)) _stmt->GetRoot()->Log();
    _defaultCompnr = _stmt->GetDefaultCompnrParameter();
    _compnrSpecs = &_stmt->GetCompnrSpecs();
    _resultColumns = &_stmt->GetResultColumns();
    _nResultColumns = static_cast<int>(_resultColumns->size());
    _stmt->GetRetrySpecs(&_retryFilter, &_retrySpecs, &_retryType);
    _parameters.clear();
    // The pointers lead into the compiled statement and hold as long as _cached does. Their order
    // gives the parameter numbers, counted from 0.
    for (SQLNamedParameter& p : _stmt->GetNamedParameters()) _parameters.push_back(&p);
    // Session id 0 names no session: the statement stays out of the pool
    // (it could not be taken out again).
    _sessionId = sessionId;
    // If the pool cannot take the statement, the session id goes back to 0, so that the reset
    // below does not look for an entry that was not made.
    try {
      if (_sessionId != 0) AddToStatementPool();
    } catch (...) {
      _sessionId = 0;
      throw;
    }
    _state = 2;
    RegisterWithClient();
    return 0;
  });
  if (rc != 0 && _cached) {
    // The compiled statement goes back to the cache; the statement stays
    // in state 1.
    _state = 2;
    reset();
  }
  TraceExit("Prepare", rc);
  return rc;
}

// ---- Binds -----------------------------------------------------------------------

int SQLStatement::Bind(int number, const char* name, void (*bind)(SQLParameter*, const void*), const void* value) {
  // The common path of the Bind calls. The type-specific part comes in as a plain function with a
  // pointer to the value, which is used before this returns, so the callers may pass the address
  // of a local variable.
  _diag.Empty();
  int rc = Guard([&] {
    if (OutOfSequence({2, 3}, name)) return -1;
    if (number < 0 || number >= static_cast<int>(_parameters.size())) {
      Record("HYS02", (std::string("Invalid parameter number ") + long_to_ascii(number)).c_str());
      return -1;
    }
    SQLNamedParameter* p = _parameters[static_cast<size_t>(number)];
    // A value that does not suit the parameter's type gets a fixed text and QP010 here, before
    // Guard could record the exception in its own words. The bound flag is set only after the bind
    // went through.
    try {
      bind(p->caller.get(), value);
    } catch (const SQLExInvalidParameterType&) {
      Record("QP010", "Invalid parameter type");
      return -1;
    }
    p->bound = 1;
    return 0;
  });
  TraceExit(name, rc);
  return rc;
}

int SQLStatement::BindInteger(int number, long value) {
  if (Tracing(False))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::BindInteger( ParameterNumber=" << static_cast<int32_t>(number)
          << " Integer=" << static_cast<int64_t>(value) << ")" << endl;
  // The function without captures converts to the plain pointer Bind expects. The value travels by
  // address as a long and is narrowed to 32 bits there.
  return Bind(number, "BindInteger",
              [](SQLParameter* p, const void* v) { p->BindInteger(static_cast<int32_t>(*static_cast<const long*>(v))); },
              &value);
}

int SQLStatement::BindReal(int number, double value) {
  if (Tracing(False))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::BindReal( ParameterNumber=" << static_cast<int32_t>(number)
          << " Real=" << value << ")" << endl;
  return Bind(number, "BindReal", [](SQLParameter* p, const void* v) { p->BindReal(*static_cast<const double*>(v)); },
              &value);
}

int SQLStatement::BindDate(int number, long day) {
  if (Tracing(False))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::BindDate( ParameterNumber=" << static_cast<int32_t>(number)
          << " Date=" << static_cast<int64_t>(day) << ")" << endl;
  return Bind(number, "BindDate",
              [](SQLParameter* p, const void* v) { p->BindDate(static_cast<int32_t>(*static_cast<const long*>(v))); },
              &day);
}

int SQLStatement::BindTimestamp(int number, int64_t seconds) {
  if (Tracing(False))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::BindTimestamp( ParameterNumber="
          << static_cast<int32_t>(number) << " Timestamp=" << seconds << ")" << endl;
  return Bind(number, "BindTimestamp",
              [](SQLParameter* p, const void* v) { p->BindTimestamp(*static_cast<const int64_t*>(v)); }, &seconds);
}

int SQLStatement::BindString(int number, const char* bytes, unsigned long length) {
  if (Tracing(False)) {
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::BindString( ParameterNumber=" << static_cast<int32_t>(number)
          << " Str='";
    Log().LogBytes(bytes ? bytes : "", static_cast<int>(length));
    Log() << "' Length=" << static_cast<int64_t>(length) << ")" << endl;
  }
  // Bind passes a single pointer, so bytes and length are packed together. The length is given
  // separately because the bytes need not end at the first zero.
  struct Text {
    const char* bytes;
    unsigned long length;
  } text{bytes ? bytes : "", length};
  return Bind(number, "BindString",
              [](SQLParameter* p, const void* v) {
                const Text* t = static_cast<const Text*>(v);
                p->BindString(t->bytes, static_cast<uint32_t>(t->length));
              },
              &text);
}

// ---- Settings ----------------------------------------------------------------------

int SQLStatement::SetBufferSize(int rows) {
  if (Tracing(False))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::SetBufferSize( BufferSize = " << static_cast<int32_t>(rows)
          << " )" << endl;
  _diag.Empty();
  int rc = Guard([&] {
    // State 2 alone is accepted: after Exec the size can be changed only once Break has taken the
    // statement back. ExecOrRetry passes the value to the tree, so it has no effect before the
    // next execution.
    if (OutOfSequence({2}, "SetBufferSize")) return -1;
    if (_stmt->GetStatementKind() != SQLStmtSelect) {
      Record("07005", "Prepared statement is not a cursor specification - invalid call to SetBufferSize");
      return -1;
    }
    if (rows < 0) {
      Record("HYS04", (std::string("Invalid buffer size ") + long_to_ascii(rows)).c_str());
      return -1;
    }
    _bufferRows = rows;
    return 0;
  });
  TraceExit("SetBufferSize", rc);
  return rc;
}

// Needs no prepared statement, so it runs without a state check. reset leaves _timeOut alone: the
// value outlives Close and also applies to the next text prepared on this object.
int SQLStatement::SetTimeOut(int seconds) {
  if (Tracing(False))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::SetTimeOut( TimeOut = " << static_cast<int32_t>(seconds)
          << " )" << endl;
  _diag.Empty();
  int rc = 0;
  if (seconds < 0) {
    Record("HYS04", (std::string("Invalid time out value ") + long_to_ascii(seconds)).c_str());
    rc = -1;
  } else {
    _timeOut = seconds;
  }
  TraceExit("SetTimeOut", rc);
  return rc;
}

// ---- Exec, the execution key and the tree ----------------------------------------

std::unique_ptr<ShortArray> SQLStatement::createExecTreeId(Form form) const {
  // Builds the key that tells execution trees of one compiled statement apart: the form, the
  // default company, then one company for each spec. A plain execution with default company 100
  // and specs 200 and 300 gives {0, 100, 200, 300}; the retry form begins with 1. Without a
  // default company the second element is 0. Values up to 999 fit the 16 bits.
  const size_t n = _compnrSpecs->size() + 2;
  std::vector<int16_t> e(n);
  e[0] = form == RetryForm ? 1 : 0;
  e[1] = _defaultCompnr ? static_cast<int16_t>(_defaultCompnr->GetInteger()) : 0;
  for (size_t i = 0; i < _compnrSpecs->size(); ++i)
    e[i + 2] = static_cast<int16_t>((*_compnrSpecs)[i]->GetCompnrValue());
  return std::make_unique<ShortArray>(static_cast<int16_t>(n), e.data());
}

int SQLStatement::Exec(long compnr, int* rowsProcessed) {
  if (Tracing(False))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::Exec( Compnr=" << static_cast<int64_t>(compnr) << " )" << endl;
  _diag.Empty();
  int rows = 0;
  int rc = Guard([&] {
    if (OutOfSequence({2, 3}, "Exec")) return -1;
    if (_cursorOpen) {
      Record("24000", "An open cursor is associated with the current statement");
      return -1;
    }
    bool unbound = false;
    // The loop goes on after the first unbound parameter, so the caller learns of all of them in
    // one call. Being the newest, the last one found is record 1.
    for (SQLNamedParameter* p : _parameters)
      if (!p->bound) {
        Record("HYS05", ("Parameter '" + p->name + "' not bound before exec").c_str());
        unbound = true;
      }
    if (unbound) return -1;
    if (Tracing(True))
      for (size_t i = 0; i < _parameters.size(); ++i) {
        Log() << "   Parameter[" << static_cast<int32_t>(i) << "]: ";
        _parameters[i]->caller->GetValueStore()->Log();
        Log() << endl;
      }
    // The caller's value stores are passed to the parameters of the implementation only now that
    // every parameter is known to be bound.
    for (SQLNamedParameter* p : _parameters) p->implementation->BindVS(p->caller->GetValueStore());
    auto invalid = [&](long value) {
      Record("HYS00", (std::string("Invalid company number ") + long_to_ascii(static_cast<int32_t>(value))).c_str());
      return -1;
    };
    // Company numbers run from 0 to 999. They are checked before the default company is bound, so
    // a refused number does not get into the tree key.
    if (compnr < 0 || compnr > 999) return invalid(compnr);
    for (auto& spec : *_compnrSpecs) {
      const int v = spec->GetCompnrValue();
      if (v < 0 || v > 999) return invalid(v);
    }
    // Must precede ExecOrRetry, whose key reads the company back from this parameter. Otherwise a
    // tree of the previous company could be chosen.
    if (_defaultCompnr) _defaultCompnr->BindInteger(static_cast<int32_t>(compnr));
    for (auto& spec : *_compnrSpecs) spec->SetCompnr();
    // The date is bound here and not in ExecOrRetry, so a Retry after midnight still works with
    // the date of the Exec it belongs to. The same holds for the company.
    if (SQLParameter* today = _stmt->GetCurrentDateParameter()) today->BindDate(date_num());
    // Both use 1 for before the first row and 3 for after the last. In between, _retryPosition 2
    // means on a row, and _savedRetryPoint 2 that values of a row are saved. A new Exec forgets an
    // earlier saved point.
    _retryPosition = 1;
    _savedRetryPoint = 1;
    return ExecOrRetry(Plain, &rows);
  });
  // Set on failure too: the count is 0 unless the tree was executed.
  if (rowsProcessed) *rowsProcessed = rows;
  if (Tracing(False))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::Exec() returns " << static_cast<int32_t>(rc) << " nrows "
          << static_cast<int32_t>(rows) << endl;
  return rc;
}

// Executes the statement in the plain or the retry form, for Exec and Retry alike. It settles
// which tree fits, attaches it to the session if needed, sets row limit, buffer size and deadline,
// and then runs it. If the key has not changed, the current tree stays attached and is simply
// executed again. Gives 100 for an update or delete that touched no rows.
int SQLStatement::ExecOrRetry(Form form, int* rowsProcessed) {
  std::unique_ptr<ShortArray> key = createExecTreeId(form);
  // _key belongs to _tree and is compared only when there is one. Trees lie in the cache closed,
  // so an attached tree is closed before it goes in; this is why a tree taken out below counts as
  // not attached.
  if (_tree && !_key->Equal(*key)) {
    if (_attached) _tree->Close();
    _attached = False;
    _cached->RecycleExecTree(std::move(_key), std::move(_tree));
  }
  if (!_tree) {
    _tree = _cached->GetExecTree(key.get());
    _attached = False;
    if (!_tree) {
      // The filter has to be set before CreateET, which builds the execution tree from the
      // compiled one. A tree from the cache needs no such step, because the first element of its
      // key already tells the two forms apart.
      if (_retryType != SQLRetryNone && _retryFilter) _retryFilter->SetActive(form == RetryForm ? True : False);
      std::unique_ptr<SQLExecTree> tree = _stmt->GetRoot()->CreateET();
      if (Log().LogFlagIsSet(SQLLogger::Tree::Rs)) {
        Log() << "SQL execution tree before optimization:" << endl;
        tree->Log();
      }
      tree = SQLExecTree::Optimize(std::move(tree));
      SQLRSPrepareContext ctx;
      tree->Prepare(&ctx);
      if (Log().LogFlagIsSet(SQLLogger::Tree::Rs)) {
        Log() << "SQL execution tree after optimization:" << endl;
        tree->Log();
      }
      // The member is set only after Optimize and Prepare went through. If one of them throws,
      // _tree stays null and the next execution builds a tree from the start.
      _tree = std::move(tree);
    }
    _key = std::move(key);
  }
  // The count store and the stores of the reference keys are addresses inside the tree. They are
  // fetched again whenever a tree is attached, since those of the previous tree no longer apply.
  if (!_attached) {
    _tree->Attach(_sessionId);
    if (_stmt->GetHiddenCountFlag()) _countStore = _tree->GetValueStoreAddr(_stmt->GetCountStarColumnId());
    for (const auto& k : _stmt->GetRefKeys()) k->SetColumnValueStores(_tree.get());
    _attached = True;
  }
  const bool select = _stmt->GetStatementKind() == SQLStmtSelect;
  if (select) {
    if (const SQLSetSize* max = _stmt->GetMaxRows()) {
      int value;
      if (max->kind == SQLSetSize::Constant) value = max->constant;
      else if (max->kind == SQLSetSize::Parameter) value = max->parameter->GetInteger();
      else SQLAbort(__FILE__, __LINE__, "Unexpected set size type: %d", max->kind);
      // The limit may come from a parameter, so it can be checked only now and not in Prepare. The
      // tree stays attached, and the caller may bind another value and execute again.
      if (value < 1) {
        Record("QP050", (std::string("Invalid maximum rows value ") + long_to_ascii(value)).c_str());
        return -1;
      }
      _tree->SetMaxRows(value);
    }
    // A negative _bufferRows means that SetBufferSize was not called since the last reset; the
    // tree then keeps its own size.
    if (_bufferRows >= 0) _tree->SetBufferSize(_bufferRows);
  }
  // A negative _timeOut asks the client for the session's default; a failing call or an answer
  // below 1 means no limit. SetTimeOut(0) also gives no limit, but without asking. The tree takes
  // a moment, not a duration: with the clock at 1000 and a time-out of 30 the deadline is 1030. If
  // the clock cannot be read, it stays 0.
  int32_t t = _timeOut;
  if (t < 0) {
    int32_t seconds = 0;
    t = kdb_get_default_query_timeout(static_cast<int>(_sessionId), &seconds) != 0 || seconds < 1 ? -1 : seconds;
  }
  int32_t deadline = 0;
  if (t > 0) {
    HalClock now;
    if (HAL_getclock(&now) == 0) deadline = static_cast<int32_t>(now.seconds) + t;
  }
  // Without a time-out the deadline is cleared too: a tree from the cache
  // may still carry the deadline of an earlier execution.
  _tree->SetTimeOut(deadline);
  const int rows = _tree->Exec();
  if (rowsProcessed) *rowsProcessed = rows;
  int rc = 0;
  if (select) {
    _cursorOpen = True;
    // The addresses of the retry columns are taken anew after each execution, as the tree may have
    // changed since the last one. SaveRetryValues copies from them.
    for (const auto& c : *_resultColumns) c->Evaluate();
    if (_retryType != SQLRetryNone)
      for (SQLRetrySpec& spec : *_retrySpecs) spec.treeStore = _tree->GetValueStoreAddr(spec.position);
  } else if (rows == 0) {
    rc = 100;
  }
  _state = 3;
  // After a Retry to a point behind the last row the position stays 3, so the next Fetch reports
  // the end at once. Otherwise the cursor stands before its first row.
  if (_savedRetryPoint != 3) _retryPosition = 1;
  return rc;
}

// ---- Fetch, Break, Close, reset ----------------------------------------------------

int SQLStatement::Fetch() {
  // Read once for the row: the entry, the values and the exit.
  const Bool tracing = Tracing(False);
  if (tracing) TraceEntry("SQLStatement::Fetch()");
  _diag.Empty();
  int rc = Guard([&] {
    // The state is compared here first, so the usual fetch does not even enter OutOfSequence.
    if (_state != 3 && OutOfSequence({3}, "Fetch")) return -1;
    if (!_cursorOpen) {
      Record("24000", "There is no open cursor associated with the current statement");
      return -1;
    }
    // Once the end is reached, further calls give 100 without asking the tree again.
    if (_retryPosition == 3) return 100;
    // A row whose hidden count is 0 also ends the result: it stands for no rows at all and must
    // not reach the caller. A count that is null is not taken as 0.
    if (!_tree->Fetch() || (_stmt->GetHiddenCountFlag() && _countStore && !_countStore->IsNull() &&
                            _countStore->GetInteger() == 0)) {
      _retryPosition = 3;
      return 100;
    }
    _retryPosition = 2;
    if (tracing) {
      Log() << incind;
      for (int i = 0; i < _nResultColumns; ++i) {
        const SQLResultColumn* c = (*_resultColumns)[static_cast<size_t>(i)].get();
        Log() << "[" << static_cast<int32_t>(i) << "] ";
        (c->IsOrdinary() ? _tree->GetValueStoreAddr(c->GetColumn()) : c->GetValueStoreAddr())->Log();
        Log() << endl;
      }
      Log() << decind;
    }
    // Reference keys are worked out first and the null indications of the columns after them, for
    // the row just fetched. Statements without reference keys skip both.
    if (!_stmt->GetRefKeys().empty()) {
      for (const auto& k : _stmt->GetRefKeys()) k->CalcIsEmpty();
      for (const auto& c : *_resultColumns) c->CalcNullSpec();
    }
    return 0;
  });
  if (tracing) TraceExit("Fetch", rc);
  return rc;
}

// Ends the cursor but keeps the statement prepared: back in state 2 it can be bound and executed
// again, and the tree stays attached for that. Guard is told to let a lack of memory through to
// the caller.
int SQLStatement::Break() {
  TraceEntry("SQLStatement::Break()");
  _diag.Empty();
  int rc = Guard(
      [&] {
        if (OutOfSequence({3}, "Break")) return -1;
        if (!_cursorOpen) {
          Record("24000", "There is no open cursor associated with the current statement");
          return -1;
        }
        // Flag and state change before the driver is called. If the tree's Break throws, the
        // cursor still counts as closed and the statement can be executed or closed.
        _cursorOpen = False;
        _state = 2;
        _tree->Break();
        return 0;
      },
      False);
  TraceExit("Break", rc);
  return rc;
}

// Lets the prepared statement go and returns to state 1; the object can then be prepared again. A
// second Close is out of sequence and gives -1.
int SQLStatement::Close() {
  TraceEntry("SQLStatement::Close()");
  _diag.Empty();
  int rc = Guard(
      [&] {
        if (_state == 3) {
          if (_cursorOpen) {
            // Set before Break for the case that it throws: the reset is then not reached, but a
            // second Close finds state 2 and carries it out.
            _cursorOpen = False;
            _state = 2;
            _tree->Break();
          }
          _state = 2;
        }
        if (_state == 2) {
          reset();
          return 0;
        }
        // Called for its HY010 record; at this point the state is known to be 1.
        OutOfSequence({2, 3}, "Close");
        return -1;
      },
      False);
  TraceExit("Close", rc);
  return rc;
}

// Gives back what the statement holds and returns to state 1, from whatever state it is in.
// Prepare, Close and the destructor rely on it. The order counts: first the tree goes into the
// compiled statement, then the compiled statement into the cache, and last the pointers into it
// are cleared. _timeOut is left as it is.
void SQLStatement::reset() {
  RemoveFromStatementPool();
  if (_cached) {
    // Failures of the driver while letting go of the tree leave it out of
    // the cache; the statement is reset all the same.
    try {
      // An open cursor is ended before the tree is closed, and the tree is closed before it is
      // recycled, since the next user attaches it to a session of its own.
      if (_tree && _state == 3 && _cursorOpen) _tree->Break();
      if (_tree && _attached) _tree->Close();
      if (_tree) _cached->RecycleExecTree(std::move(_key), std::move(_tree));
    } catch (const SQLFatalCondition&) {
      throw;
    } catch (...) {
      _tree.reset();
    }
    _cursorOpen = False;
    // Without a cache, as after the exit step, or without a key, as when Prepare failed before
    // making the copy, the compiled statement is freed by the next line instead.
    if (StmtCache() && _text) StmtCache()->Insert(std::move(_text), std::move(_cached));
    _cached.reset();
  }
  _tree.reset();
  _key.reset();
  _text.reset();
  _stmt = nullptr;
  _parameters.clear();
  _resultColumns = nullptr;
  _nResultColumns = 0;
  _compnrSpecs = nullptr;
  _defaultCompnr = nullptr;
  _retrySpecs = nullptr;
  _retryFilter = nullptr;
  _retryType = SQLRetryNone;
  _countStore = nullptr;
  _attached = False;
  _cursorOpen = False;
  _bufferRows = -1;
  _state = 1;
}

// ---- Retry ---------------------------------------------------------------------------

int SQLStatement::SaveRetryValues() {
  TraceEntry("SQLStatement::SaveRetryValues()");
  _diag.Empty();
  int rc = Guard([&] {
    if (OutOfSequence({3}, "SaveRetryValues")) return -1;
    if (!_cursorOpen) {
      Record("24000", "There is no open cursor associated with the current statement");
      return -1;
    }
    if (_retryType == SQLRetryNone) {
      Record("HYS03", "SaveRetryValues called on a statement without retry clause");
      return -1;
    }
    // On a row the values are copied out of the tree, because Retry may switch to another tree and
    // treeStore points into the current one. Before the first row nothing changes: a point saved
    // earlier stays, which is the case right after a Retry.
    if (_retryPosition == 2) {
      for (SQLRetrySpec& spec : *_retrySpecs) {
        spec.store->Copy(spec.treeStore);
        if (Tracing(False)) {
          Log() << "Parameter " << static_cast<uint32_t>(spec.parameter->GetId()) << " = ";
          spec.store->Log();
          Log() << endl;
        }
      }
      _savedRetryPoint = 2;
    } else if (_retryPosition == 3) {
      _savedRetryPoint = 3;
      if (Tracing(False)) Log() << "RetryPoint set after last row" << endl;
    } else if (Tracing(False)) {
      Log() << (_savedRetryPoint == 2 ? "Retry values unchanged since last SaveRetryValues"
                                      : "RetryPoint set before first row")
            << endl;
    }
    return 0;
  });
  TraceExit("SaveRetryValues", rc);
  return rc;
}

// Executes the statement again from the last saved point, or from the start if none was saved. It
// returns like Exec, with the cursor open before its first row, but keeps the company and date
// bound by Exec.
int SQLStatement::Retry() {
  TraceEntry("SQLStatement::Retry()");
  _diag.Empty();
  int rc = Guard([&] {
    if (_retryType == SQLRetryNone) {
      Record("HYS03", "Retry called on a statement without retry clause");
      return -1;
    }
    if (OutOfSequence({3}, "Retry")) return -1;
    // Nothing was fetched since the last execution, so the cursor already stands at the saved
    // point and a new execution would change nothing.
    if (_retryPosition == 1) return 0;
    if (_cursorOpen) {
      _cursorOpen = False;
      _state = 2;
      _tree->Break();
    }
    // The state falls back to 2 until ExecOrRetry sets it to 3 again. If the execution fails, the
    // statement is left prepared and needs a new Exec.
    _state = 2;
    int rows = 0;
    if (_savedRetryPoint == 2) {
      // The retry parameters read the saved copies. The retry form has a key of its own, so the
      // first such Retry gives up the plain tree, and a following one can use the retry tree
      // again.
      for (SQLRetrySpec& spec : *_retrySpecs) spec.parameter->BindVS(spec.store.get());
      return ExecOrRetry(RetryForm, &rows);
    }
    // Used for a point before the first row and for one after the last; in the second case
    // ExecOrRetry leaves the position at 3, and Fetch gives 100.
    return ExecOrRetry(Plain, &rows);
  });
  TraceExit("Retry", rc);
  return rc;
}

// ---- Describe operations ---------------------------------------------------------------

const SQLResultColumn* SQLStatement::ResultColumn(int column, const char* operation, const char* invalid) {
  // The check shared by the describe operations. Null means that the record has been made and the
  // caller returns -1. Columns count from 0, so with three columns 0 to 2 are accepted.
  if (_stmt->GetStatementKind() != SQLStmtSelect) {
    Record("07005",
           (std::string("Prepared statement is not a cursor specification - invalid call to ") + operation).c_str());
    return nullptr;
  }
  if (column < 0 || column >= _nResultColumns) {
    Record("HYS01", (std::string(invalid) + long_to_ascii(column)).c_str());
    return nullptr;
  }
  return (*_resultColumns)[static_cast<size_t>(column)].get();
}

// Works from state 2 on, because descriptors of ordinary columns come from the compiled tree and
// need no execution. The other columns bring a descriptor of their own.
int SQLStatement::GetColumnDescriptor(int column, const SQLColumnDescriptor** descriptor) {
  if (Tracing(True))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::GetColumnDescriptor( ColumnNumber="
          << static_cast<int32_t>(column) << " pColumnDesc=" << static_cast<const void*>(descriptor) << " )" << endl;
  _diag.Empty();
  int rc = Guard(
      [&] {
        if (OutOfSequence({2, 3}, "GetColumnDescriptor")) return -1;
        const SQLResultColumn* c = ResultColumn(column, "GetColumnDescriptor", "Invalid column numnber ");
        if (!c) return -1;
        *descriptor = c->IsOrdinary() ? _stmt->GetRoot()->GetColumnDescriptor(c->GetColumn()) : c->GetColumnDescriptor();
        return 0;
      },
      False);
  TraceHandedOut("GetColumnDescriptor", rc,
                 [&](SQLLogger& log) { log << "ColumnDesc=" << static_cast<const void*>(*descriptor); });
  return rc;
}

int SQLStatement::DescribeResultCol(int column, const char** name, Bool* bound, const SQLNullSpec** nullSpec) {
  if (Tracing(True))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::GetResultColParameterName( ColumnNumber="
          << static_cast<int32_t>(column) << " pParameterName=" << static_cast<const void*>(name)
          << " pBound=" << static_cast<const void*>(bound) << " pNullSpec=" << static_cast<const void*>(nullSpec)
          << " )" << endl;
  // The values are kept in locals as well, since the out arguments may be null and the trace at
  // the end still has to show what was found.
  const char* handedName = nullptr;
  Bool handedBound = False;
  const SQLNullSpec* handedNullSpec = nullptr;
  _diag.Empty();
  int rc = Guard(
      [&] {
        if (OutOfSequence({2, 3}, "GetResultColParameterName")) return -1;
        const SQLResultColumn* c = ResultColumn(column, "DescribeResultCol", "Invalid column number ");
        if (!c) return -1;
        handedName = c->GetName();
        handedBound = c->IsBound();
        handedNullSpec = c->GetNullSpecAddr();
        if (name) *name = handedName;
        if (bound) *bound = handedBound;
        if (nullSpec) *nullSpec = handedNullSpec;
        return 0;
      },
      False);
  TraceHandedOut("GetResultColParameterName", rc, [&](SQLLogger& log) {
    log << "ParameterName=" << (handedName ? handedName : "") << " Bound=" << handedBound
        << " NullSpec=" << static_cast<const void*>(handedNullSpec);
  });
  return rc;
}

// Unlike the descriptor, the value of an ordinary column lies in the execution tree, so state 3 is
// required. The address belongs to the current tree: after an Exec for another company or a Retry,
// which may switch trees, it has to be asked for again.
int SQLStatement::GetValueStoreAddr(int column, const SQLValueStore** store) {
  if (Tracing(True))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::GetValueStoreAddr( ColumnNumber="
          << static_cast<int32_t>(column) << " pValueStore=" << static_cast<const void*>(store) << " )" << endl;
  _diag.Empty();
  int rc = Guard(
      [&] {
        if (OutOfSequence({3}, "GetValueStoreAddr")) return -1;
        const SQLResultColumn* c = ResultColumn(column, "GetValueStoreAddr", "Invalid column numnber ");
        if (!c) return -1;
        *store = c->IsOrdinary() ? _tree->GetValueStoreAddr(c->GetColumn()) : c->GetValueStoreAddr();
        return 0;
      },
      False);
  TraceHandedOut("GetValueStoreAddr", rc,
                 [&](SQLLogger& log) { log << "ValueStore=" << static_cast<const void*>(*store); });
  return rc;
}

// The name is not copied: the pointer leads into the compiled statement, which this object gives
// up at Close or at the next Prepare. Parameters count from 0.
int SQLStatement::GetParameterName(int number, const char** name) {
  if (Tracing(True))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::GetParameterName( ParameterNumber="
          << static_cast<int32_t>(number) << " pParameterName=" << static_cast<const void*>(name) << " )" << endl;
  _diag.Empty();
  int rc = Guard(
      [&] {
        if (OutOfSequence({2, 3}, "GetParameterName")) return -1;
        if (number < 0 || number >= static_cast<int>(_parameters.size())) {
          Record("HYS02", (std::string("Invalid parameter number ") + long_to_ascii(number)).c_str());
          return -1;
        }
        *name = _parameters[static_cast<size_t>(number)]->name.c_str();
        return 0;
      },
      False);
  TraceHandedOut("GetParameterName", rc, [&](SQLLogger& log) { log << "ParameterName=" << *name; });
  return rc;
}

int SQLStatement::GetStatementType(SQLStmtType* type) {
  if (Tracing(True))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::GetStatementType( pStmtType="
          << static_cast<const void*>(type) << " )" << endl;
  _diag.Empty();
  int rc = 0;
  SQLStmtType kind = SQLStmtSelect;
  if (OutOfSequence({2, 3}, "GetStatementType")) {
    rc = -1;
  } else {
    // _stmt may be touched only in this branch, as it is null in state 1.
    kind = _stmt->GetStatementKind();
    if (type) *type = kind;
  }
  TraceHandedOut("GetStatementType", rc, [&](SQLLogger& log) {
    log << "StmtType=" << (kind == SQLStmtSelect ? "Select" : kind == SQLStmtUpdate ? "Update" : "Delete");
  });
  return rc;
}

int SQLStatement::GetSelectStarTables(const std::vector<SQLSelectStarTable>** tables) {
  if (Tracing(True))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::GetSelectStarTables( pSelectStarTableList="
          << static_cast<const void*>(tables) << " )" << endl;
  _diag.Empty();
  int rc = 0;
  const std::vector<SQLSelectStarTable>* list = nullptr;
  if (OutOfSequence({2, 3}, "GetSelectStarTables ")) {
    rc = -1;
  } else {
    // The caller gets the address of the list inside the compiled statement, not a copy, and must
    // not use it after Close.
    list = &_stmt->GetSelectStarTables();
    if (tables) *tables = list;
  }
  TraceHandedOut("GetSelectStarTables", rc,
                 [&](SQLLogger& log) { log << "SelectStarTableList=" << static_cast<const void*>(list); });
  return rc;
}

int SQLStatement::NumParameters(int* count) {
  if (Tracing(True))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::NumParameters( pParameterCount="
          << static_cast<const void*>(count) << " )" << endl;
  _diag.Empty();
  int rc = 0;
  // Can be read before the state check, because reset empties the list and the count is simply 0
  // in state 1.
  const int n = static_cast<int>(_parameters.size());
  if (OutOfSequence({2, 3}, "NumParameters")) rc = -1;
  else if (count) *count = n;
  TraceHandedOut("NumParameters", rc, [&](SQLLogger& log) { log << "ParameterCount=" << static_cast<int32_t>(n); });
  return rc;
}

int SQLStatement::NumResultCols(int* count) {
  if (Tracing(True))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::NumResultCols( pColumnCount="
          << static_cast<const void*>(count) << " )" << endl;
  _diag.Empty();
  int rc = 0;
  if (OutOfSequence({2, 3}, "NumResultCols")) rc = -1;
  else if (count) *count = _nResultColumns;
  TraceHandedOut("NumResultCols", rc,
                 [&](SQLLogger& log) { log << "ColumnCount=" << static_cast<int32_t>(_nResultColumns); });
  return rc;
}

// Unlike the other operations it does not empty the area first, or there would be nothing left to
// read. A caller goes through the records with r = 1, 2 and so on until it gets 100, and can
// repeat this until the next operation.
short SQLStatement::GetDiagRec(short r, char* sqlstate, long* native, char* buffer, short n, short* length, int* line) {
  if (Tracing(False))
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::GetDiagRec( RecordNumber=" << static_cast<int32_t>(r)
          << " BufferLength=" << static_cast<int32_t>(n) << " )" << endl;
  short rc;
  try {
    rc = _diag.GetDiagRec(r, sqlstate, native, buffer, n, length, line);
  } catch (...) {
    rc = -1;
  }
  // Out arguments may be null, so each is tested before it is shown. The buffer is printed only
  // for n above 0, since with a smaller n nothing was written to it.
  if (Tracing(False)) {
    Log() << "[" << static_cast<int64_t>(_id) << "] SQLStatement::GetDiagRec( SQLState=" << (sqlstate ? sqlstate : "")
          << " NativeError=" << static_cast<int64_t>(native ? *native : 0) << " MessageText=\""
          << (buffer && n > 0 ? buffer : "") << "\" TextLength=" << static_cast<int32_t>(length ? *length : 0)
          << " LineNumber=" << static_cast<int32_t>(line ? *line : 0) << " ) returns " << static_cast<int32_t>(rc) << endl;
  }
  return rc;
}
