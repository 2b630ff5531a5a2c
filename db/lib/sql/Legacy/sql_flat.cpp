/*
 * Offers SQL statements to C-style callers as handles, each wrapping one SQLStatement. A caller
 * parses a text into a handle, may bind variables by name, executes, fetches row by row and
 * closes; variables left unbound are found, read and written through callbacks that the whole
 * process shares. The handle functions check the handle against the table of live ones before
 * using it. Failures are returned as -1 or a null handle, with kdb_errno set, and statement errors
 * also leave number and text in the handle for sql_get_error. Column layout is fixed at parse,
 * while the value stores are looked up again after an execution.
 */
#include "db/lib/sql/Legacy/sql_flat.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/lib/dbc/kdb_sql.h"
#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/NetClient/sql_etnet.h"
#include "db/lib/sql/Resource/sql_resource.h"
#include "db/lib/sql/Statement/Stmt/sql_stmt.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/klat/klat.h"

namespace {

// Set in a new handle and zeroed by destroy; valid compares it once the address was found alive.
constexpr uint32_t kStamp = 0x1A2B3C4D;

// Serves input parameters and result columns alike. For an input, bound means that the statement
// already has its value; for a column, that sql_sel_bind supplied the handle. The name is a
// pointer obtained from the statement, not a copy.
struct QPCParameter {
  const char* name = nullptr;
  int bound = 0;
  void* handle = nullptr;
};

// How one result column is converted and delivered. Type, size, count and offset are settled at
// parse; the store pointer is filled in by refresh_stores and must be current before a fetch reads
// it.
struct OutputDescriptor {
  unsigned char type = 0;
  int size = 0;
  int count = 0;
  const SQLNullSpec* nullSpec = nullptr;
  const SQLValueStore* store = nullptr;
  int offset = 0;  // of the column's bytes in the row buffer
};

}  // namespace

// The result columns sql_fetch_into may place in a caller's row (the
// later ones go through the put callback).
constexpr int kMaxPlaced = 64;

// The vectors out and descriptors run parallel, both indexed by the column number from 0, and stay
// empty unless the action is a select. Names, stars and stores point to data obtained from stmt,
// so they are of use only while stmt lives.
struct QPCStatement {
  std::unique_ptr<SQLStatement> stmt;
  int action = 0;
  const std::vector<SQLSelectStarTable>* stars = nullptr;
  std::vector<void*> starHandles;  // two per select-star table
  int nIn = 0;
  std::vector<QPCParameter> in;
  std::vector<QPCParameter> out;
  int nOut = 0;
  std::vector<OutputDescriptor> descriptors;
  std::vector<unsigned char> rowBuffer;
  Bool cursorOpen = False;
  // Tells an empty result from the end of one: a fetch without a row gives 111 while this is set
  // and 110 afterwards.
  Bool firstFetch = False;
  int error = 0;
  std::unique_ptr<char[]> errorText;
  uint32_t stamp = kStamp;
};

namespace {

// ---- Callbacks and their defaults -------------------------------------------------

void default_callback_error(int, const char*) { std::fputs("Function SQL_FUNC_ERROR not defined\n", stderr); }
// The null result makes find_variable raise HYL04, so a missing create callback ends sql_exec with
// an error.
void* default_callback_crt_extvar(const char*, unsigned char*, void**, int, int) {
  std::fputs("Function SQL_FUNC_CRT_EXTVAR not defined\n", stderr);
  return nullptr;
}
// Reports success but leaves the type at the 0 sql_exec set, which bind_value does not know; the
// execution then fails with HYL01.
int default_callback_get_extvar(void*, void*, int*, int*) {
  std::fputs("Function SQL_FUNC_GET_EXTVAR not defined\n", stderr);
  return 0;
}
void default_callback_put_extvar(void*, void*, int, int, int*) {
  std::fputs("Function SQL_FUNC_PUT_EXTVAR not defined\n", stderr);
}
void default_callback_where_used(const char*, int) { std::fputs("Function SQL_WHERE_USED not defined\n", stderr); }

// The slots start with the defaults above and sql_init_func never stores a null, so they are
// called without a null check.
struct Callbacks {
  SQLErrorFunc error = default_callback_error;
  SQLCrtExtvarFunc crt = default_callback_crt_extvar;
  SQLGetExtvarFunc get = default_callback_get_extvar;
  SQLPutExtvarFunc put = default_callback_put_extvar;
  SQLWhereUsedFunc whereUsed = default_callback_where_used;
};
// Built at the first call, so it can be used whatever the order in which static objects are
// initialised.
Callbacks& cb() {
  static Callbacks c;
  return c;
}

int& debug_flags() {
  static int flags = 0;
  return flags;
}

// The handles alive, owned here: a handle is looked up before any of its
// memory is read, so a closed or forged one is refused without being
// touched. The table itself is never destroyed: a handle still open at exit
// must not close its statement after the statement pool and caches are gone.
using LiveHandles = std::unordered_map<const QPCStatement*, std::unique_ptr<QPCStatement>>;
LiveHandles& live() {
  static LiveHandles* handles = new LiveHandles;
  return *handles;
}

// Looks the callback up at each call, so a handler installed after the parse is the one that gets
// called.
void forward_where_used(const char* text, int kind) { cb().whereUsed(text, kind); }

SQLLogger& Log() { return SQLLogger::Instance(); }
bool tracing() { return Log().LogFlagIsSet(SQLLogger::Interface) == True; }

// The handle found alive last: a fetch loop checks one handle a row, so
// the table is searched once for it (destroy forgets it).
const QPCStatement* last_valid = nullptr;

bool valid(const QPCStatement* h) {
  if (h && (h == last_valid || live().count(h)) && h->stamp == kStamp) {
    last_valid = h;
    return true;
  }
  kdb_errno = KDB_E_SQL_HANDLE;
  const std::string text = std::string("SQLState HYL00: Invalid Sql id: ") + ptr_to_ascii(h);
  cb().error(0, text.c_str());
  return false;
}

void set_text(QPCStatement* h, const std::string* text) {
  h->errorText.reset();
  if (!text) return;
  // Without memory the handle keeps no text.
  h->errorText.reset(new (std::nothrow) char[text->size() + 1]);
  if (h->errorText) std::memcpy(h->errorText.get(), text->c_str(), text->size() + 1);
}

// The statement's diagnostics record 1 becomes the handle's error.
void statement_error(QPCStatement* h, bool report) {
  // Five characters of SQLSTATE and the terminator.
  char state[6] = {};
  long native = 0;
  char message[1024] = {};
  short length = 0;
  int line = 0;
  const short rc = h->stmt->GetDiagRec(1, state, &native, message, sizeof message, &length, &line);
  set_text(h, nullptr);
  if (rc == -1) SQLAbort(__FILE__, __LINE__, "Unexpected SQL_ERROR returned by GetDiagRec");
  // Without a diagnostics record both error numbers become 0, so a caller that goes by kdb_errno
  // must supply a number itself, as sql_parse does with KDB_E_QUERY.
  if (rc == 100) {
    h->error = 0;
    kdb_errno = 0;
    return;
  }
  if (rc != 0) SQLAbort(__FILE__, __LINE__, "Unexpected return code %d", rc);
  h->error = static_cast<int>(native);
  // A record without a message takes the database layer's text of its number. With state 22012,
  // native 306 and no message the result is "SQLState 22012: SQL: Division by zero (error 306)".
  const char* body = message[0] ? message : (native ? kdberrorstr(static_cast<int32_t>(native)) : "");
  const std::string text =
      std::string("SQLState ") + state + ": " + (body ? body : "") + " (error " + std::to_string(native) + ")";
  set_text(h, &text);
  kdb_errno = h->error;
  // With report off the text is still kept in the handle; only the callback is left out.
  if (report && h->errorText) cb().error(line, h->errorText.get());
}

// An error raised inside this interface becomes the handle's error.
void exception_error(QPCStatement* h, const SQLException& e, int native, bool report, const char* function) {
  // The number is passed apart from the exception because sql_parse records 302 whatever number
  // was thrown, while sql_exec and sql_bind_input pass the exception's own.
  h->error = native;
  kdb_errno = native;
  const std::string text = std::string("SQLState ") + e.GetSQLState() + ": " + e.GetMessageText() + " (" +
                           std::to_string(native) + ")";
  set_text(h, &text);
  if (report && h->errorText) cb().error(0, h->errorText.get());
  if (tracing() && function)
    Log() << "[" << static_cast<int64_t>(h->stmt->GetId()) << "] " << function << "() returns "
          << (std::strcmp(function, "sql_parse") == 0 ? "NULL" : "-1") << endl
          << (h->errorText ? h->errorText.get() : "") << endl;
}

// Finding no row is not reported to the error callback: the old text is dropped, and the caller
// learns of it from the return value and the number.
void no_data(QPCStatement* h, int error) {
  set_text(h, nullptr);
  h->error = error;
  kdb_errno = error;
}

// One action of a statement in the SQL trace: started when made, ended
// when it goes out of scope, while the trace category is on. A close is
// always reported: it frees the statement's trace record.
class TraceAction {
 public:
  // The category is asked once, here. The answer is kept in on_, so an action that was started is
  // also ended when tracing is switched off in between.
  TraceAction(int32_t id, int type, bool always = false)
      : id_(id), type_(type), on_(always || klat_category_on(KLAT_SQL)) {
    if (on_) klat_sql_action_start(id_, type_);
  }
  ~TraceAction() { end(); }
  // Clearing on_ makes a second call do nothing; sql_parse ends its action early and the
  // destructor then finds it ended.
  void end() {
    if (on_) klat_sql_action_end(nullptr, id_, type_);
    on_ = false;
  }
  bool on() const { return on_; }
  // A copy would end the same action a second time.
  TraceAction(const TraceAction&) = delete;
  TraceAction& operator=(const TraceAction&) = delete;

 private:
  // Kept as a number, not read from the handle at the end, because a close ends after the
  // statement is gone.
  int32_t id_;
  int type_;
  bool on_;
};

// A handle whose statement could not be allocated is traced as 0.
int32_t trace_id(const QPCStatement* h) { return h->stmt ? static_cast<int32_t>(h->stmt->GetId()) : 0; }

void destroy(QPCStatement* h) {
  // Declared before the extracted entry, so it is destroyed after it: the close action covers the
  // freeing of the statement.
  TraceAction close(trace_id(h), KLAT_SQL_CLOSE, true);
  h->stamp = 0;
  if (last_valid == h) last_valid = nullptr;
  // Out of the table first, then freed with its statement and text.
  auto owned = live().extract(h);
}

// The host type code and element size of a result column's type; a type
// the application cannot store is refused.
void host_type(const SQLColumnDescriptor* d, int column, OutputDescriptor* out) {
  // Fills type and size of one element; only a string's size depends on the column. An integer
  // column of depth 3 gets type 3, size 4 and count 3, and so takes 12 bytes of the row buffer.
  switch (d->GetType()) {
    case SQL_INTEGER: out->type = 3, out->size = 4; break;
    case SQL_STRING: out->type = 6, out->size = static_cast<int>(d->GetLength()); break;
    case SQL_REAL: out->type = 5, out->size = 8; break;
    case SQL_DATE: out->type = 7, out->size = 4; break;
    case SQL_TIMESTAMP: out->type = 8, out->size = 4; break;
    default: {
      const std::string m = "select item " + std::to_string(column + 1) + " of type " +
                            (d->GetType() == SQL_ARRAY ? "ARRAY" : SQLGetTypeName(d->GetType())) +
                            " cannot be stored in a host variable";
      throw SQLException("HYL07", 302, SQLString(m.c_str()));
    }
  }
  out->count = d->GetDepth();
}

// Gives the index of the first input of exactly this name, or -1 for an unknown or null name.
int parameter_number(QPCStatement* h, const char* name) {
  for (int i = 0; i < h->nIn; ++i)
    if (name && std::strcmp(h->in[static_cast<size_t>(i)].name, name) == 0) return i;
  return -1;
}

// Reads the statement's result value stores after an execution.
void refresh_stores(QPCStatement* h) {
  // sql_fetch_into reads the values through these pointers, so this has to run after an execution
  // and before the next fetch.
  for (int i = 0; i < h->nOut; ++i)
    h->stmt->GetValueStoreAddr(i, &h->descriptors[static_cast<size_t>(i)].store);
}

// Only the low byte of the type counts: 0x106 binds as 6, a string. The result -2 marks a type
// with no binding here; other results come from the statement, which then has the diagnostics.
int bind_value(QPCStatement* h, int number, int type, const void* value, int length) {
  switch (type & 0xff) {
    // The value must point to a long, although an integer result column is delivered in 4 bytes.
    case 3: return h->stmt->BindInteger(number, *static_cast<const long*>(value));
    case 5: return h->stmt->BindReal(number, *static_cast<const double*>(value));
    case 6: {
      // For a string, value points to the character pointer, not to the characters. A null string
      // is bound as "" and a negative length as 0.
      const char* s = *static_cast<const char* const*>(value);
      return h->stmt->BindString(number, s ? s : "", static_cast<unsigned long>(length < 0 ? 0 : length));
    }
  }
  return -2;
}

// The external variable of a parameter or result column not bound
// explicitly: a pseudo variable (a name starting with a digit) must be;
// another is asked of the create callback once and kept.
void find_variable(QPCParameter* p) {
  const std::string name = p->name;
  // The cast keeps a character with a negative value out of isdigit, which is undefined for it.
  if (std::isdigit(static_cast<unsigned char>(name[0])))
    throw SQLException("HYL03", 301, SQLString(("Pseudo variable '" + name + "' not bound before sql_exec").c_str()));
  // A handle found by an earlier execution is used again without asking the callback.
  if (p->handle) return;
  unsigned char kind = SQL_EXTVAR_VARIABLE;
  p->handle = cb().crt(p->name, &kind, nullptr, 0, 0);
  if (!p->handle) throw SQLException("HYL04", 301, SQLString(("External variable '" + name + "' not found").c_str()));
}

// Registers the engine's statement calls with the database client.
const bool registered = [] {
  // Runs while static objects are initialised, before any statement function has to be called.
  SQLStatement::RegisterWithClient(init_qpc_debug);
  return true;
}();

}  // namespace

// ---- Callbacks, debug flags ------------------------------------------------------------

namespace {
// Puts the handler into a slot (a null handler leaves it); the previous one.
template <class F>
SQLCallback Swap(F* slot, SQLCallback handler) {
  // The handlers travel as the common SQLCallback type and are cast back to the slot's own type
  // before they are called. Passing a null handler is thus a way to read the current one.
  SQLCallback previous = reinterpret_cast<SQLCallback>(*slot);
  if (handler) *slot = reinterpret_cast<F>(handler);
  return previous;
}
}  // namespace

// The result can be passed back later to restore the earlier handler. An unknown kind returns null
// and changes nothing.
SQLCallback sql_init_func(int kind, SQLCallback handler) {
  (void)registered;
  Callbacks& c = cb();
  SQLCallback previous;
  switch (kind) {
    case SQL_FUNC_ERROR: previous = Swap(&c.error, handler); break;
    case SQL_FUNC_CRT_EXTVAR: previous = Swap(&c.crt, handler); break;
    case SQL_FUNC_GET_EXTVAR: previous = Swap(&c.get, handler); break;
    case SQL_FUNC_PUT_EXTVAR: previous = Swap(&c.put, handler); break;
    case SQL_WHERE_USED: previous = Swap(&c.whereUsed, handler); break;
    default: return nullptr;
  }
  init_qpc_debug();
  return previous;
}

void init_qpc_debug() {
  // Nonzero flags are final. While they are 0 the resource is looked at again on each call, so
  // tracing can still come on later.
  if (debug_flags() != 0) return;
  // read whenever callbacks change, that is several times a fetched row
  thread_local SQLResourceRef trace{"xq_sql_trace"};
  const int32_t xq = sql_resource_int(trace, 0);
  if (xq <= 0) return;
  // Bit 0400 (octal) is masked out: 0401 leaves 1, while 0400 alone leaves 0 and tracing stays
  // off.
  debug_flags() = xq & ~0400;
  if (debug_flags() != 0) std::fprintf(stderr, "Tracing on: XQ_SQL_TRACE = %#o\n", static_cast<unsigned>(debug_flags()));
}

int qpc_debug_flags() { return debug_flags(); }

// ---- Parse, exec, fetch -------------------------------------------------------------------

QPCStatement* sql_parse(const char* text, unsigned long session, int flags) {
  // Must start at 0: the steps below signal failure through kdb_errno, and the test near the end
  // decides by it alone whether the handle is returned or destroyed.
  kdb_errno = 0;
  std::unique_ptr<QPCStatement> owned(new (std::nothrow) QPCStatement);
  QPCStatement* h = owned.get();
  if (h) {
    try {
      // From here the table owns the handle and h is only its address, so later failures must go
      // through destroy.
      live().emplace(h, std::move(owned));
    } catch (const std::bad_alloc&) {
      h = nullptr;  // freed with the failed entry or with owned
    }
  }
  if (!h) {
    kdb_errno = KDB_E_MEMORY;
    return nullptr;
  }
  const bool report = (flags & SQL_PARSE_NO_ERROR_CALLBACK) == 0;
  try {
    h->stmt = std::make_unique<SQLStatement>();
  } catch (const std::bad_alloc&) {
    // 501 below
  }
  // Made after the statement, because the action needs its id.
  TraceAction action(trace_id(h), KLAT_SQL_PARSE);
  try {
    if (!h->stmt) throw std::bad_alloc();
    if (flags & SQL_PARSE_WHERE_USED) h->stmt->SetWhereUsedHandler(forward_where_used);
    // Passes on bits 1 and 2 of the flags, moved down by one: flags 4 gives 2, flags 6 gives 3,
    // and bit 0 is dropped.
    if (h->stmt->Prepare(text, session, (flags / 2) & 3) != 0) {
      statement_error(h, report);
      // The diagnostics may hold no record or the number 0; without this the failed parse would
      // pass for a good one.
      if (kdb_errno == 0) kdb_errno = KDB_E_QUERY;
    } else {
      try {
        SQLStmtType type = 0;
        h->stmt->GetStatementType(&type);
        switch (type) {
          case SQLStmtSelect: h->action = SQL_ACTION_SELECT; break;
          case SQLStmtUpdate: h->action = SQL_ACTION_UPDATE; break;
          case SQLStmtDelete: h->action = SQL_ACTION_DELETE; break;
          default: SQLAbort(__FILE__, __LINE__, "Unexpected statement type %d", type);
        }
        h->stmt->GetSelectStarTables(&h->stars);
        // An empty list is turned into null, so that exec and fetch need a single test.
        if (h->stars && h->stars->empty()) h->stars = nullptr;
        if (h->stars) h->starHandles.assign(h->stars->size() * 2, nullptr);
        h->stmt->NumParameters(&h->nIn);
        h->in.resize(static_cast<size_t>(h->nIn));
        for (int i = 0; i < h->nIn; ++i) h->stmt->GetParameterName(i, &h->in[static_cast<size_t>(i)].name);
        if (h->action == SQL_ACTION_SELECT) {
          h->stmt->NumResultCols(&h->nOut);
          h->out.resize(static_cast<size_t>(h->nOut));
          h->descriptors.resize(static_cast<size_t>(h->nOut));
          int offset = 0;
          // Stops as well when a call on the way has set kdb_errno.
          for (int i = 0; i < h->nOut && kdb_errno == 0; ++i) {
            OutputDescriptor& d = h->descriptors[static_cast<size_t>(i)];
            const char* name = nullptr;
            h->stmt->DescribeResultCol(i, &name, nullptr, &d.nullSpec);
            if (!name)
              throw SQLException("HYL06", 302,
                                 SQLString(("select item " + std::to_string(i + 1) + " must be bound explicitly").c_str()));
            h->out[static_cast<size_t>(i)].name = name;
            const SQLColumnDescriptor* cd = nullptr;
            if (h->stmt->GetColumnDescriptor(i, &cd) != 0) throw SQLException("HY000", 302);
            host_type(cd, i, &d);
            // Columns are packed in order without padding. An integer, a string of 10 and a real,
            // each of depth 1, get offsets 0, 4 and 14 and a buffer of 22 bytes, so a number may
            // lie at an unaligned address.
            d.offset = offset;
            offset += d.size * d.count;
          }
          h->rowBuffer.assign(static_cast<size_t>(offset > 0 ? offset : 1), 0);
        }
      } catch (const SQLException& e) {
        exception_error(h, e, 302, report, nullptr);
        kdb_errno = KDB_E_SQL_SYNTAX;
      }
    }
  } catch (const std::bad_alloc&) {
    kdb_errno = KDB_E_MEMORY;
  }
  // The parse ends before a failed statement is closed.
  if (action.on()) klat_sql_info(nullptr, trace_id(h), static_cast<int32_t>(session), text);
  action.end();
  if (kdb_errno != 0) {
    if (tracing())
      Log() << "[" << static_cast<int64_t>(h->stmt ? h->stmt->GetId() : 0) << "] sql_parse() returns NULL" << endl
            << (h->errorText ? h->errorText.get() : "") << endl;
    destroy(h);
    return nullptr;
  }
  return h;
}

int sql_exec(QPCStatement* h, int16_t compnr) {
  if (!valid(h)) return -1;
  // A cursor left open by the previous execution is closed first. This comes before the exec
  // action and the reset of kdb_errno, since sql_break has its own of both.
  if (h->cursorOpen) sql_break(h);
  TraceAction action(trace_id(h), KLAT_SQL_EXEC);
  kdb_errno = 0;
  try {
    for (int i = 0; i < h->nIn; ++i) {
      QPCParameter& p = h->in[static_cast<size_t>(i)];
      // The statement received this value at sql_bind_input, so the get callback is not asked for
      // it.
      if (p.bound) continue;
      find_variable(&p);
      const std::string name = p.name;
      // The callback writes the member that belongs to the type it reports, and bind_value reads
      // the same address by that type.
      union {
        long l;
        double d;
        const char* s;
        unsigned char bytes[8];
      } value{};
      int type = 0, length = 0;
      if (cb().get(p.handle, &value, &type, &length) != 0)
        throw SQLException("HYL05", 301,
                           SQLString(("Get value of external variable '" + name + "' failed").c_str()));
      const int rc = bind_value(h, i, type, &value, length);
      if (rc == -2) throw SQLException("HYL01", 301, SQLString("Invalid bind type"));
      if (rc != 0) {
        statement_error(h, true);
        return -1;
      }
    }
    // Result variables are looked up before the statement runs, so a missing one fails the call
    // with nothing executed.
    for (QPCParameter& p : h->out)
      if (!p.bound) find_variable(&p);
    if (h->stars)
      for (size_t t = 0; t < h->stars->size(); ++t)
        if (!h->starHandles[2 * t]) {
          // A table without a handle is asked for again at the next execution; unlike a missing
          // variable, it is no error here. The callback also gets the address of the pair's second
          // slot.
          unsigned char kind = SQL_EXTVAR_TABLE;
          h->starHandles[2 * t] = cb().crt((*h->stars)[t].tableName, &kind, &h->starHandles[2 * t + 1], 0, 0);
        }
  } catch (const SQLException& e) {
    exception_error(h, e, e.GetKDBError(), true, "sql_exec");
    return -1;
  }
  int rows = 0;
  const int rc = h->stmt->Exec(compnr, &rows);
  if (rc == 100) {
    // Nothing to process counts as 111, and the cursor stays marked closed.
    no_data(h, 111);
    return -1;
  }
  if (rc != 0) {
    statement_error(h, true);
    return -1;
  }
  refresh_stores(h);
  h->cursorOpen = True;
  h->firstFetch = True;
  return 0;
}

int sql_fetch(QPCStatement* h) { return sql_fetch_into(h, cb().put, nullptr, nullptr, 0); }

int sql_fetch_to(QPCStatement* h, SQLPutExtvarFunc put) { return sql_fetch_into(h, put, nullptr, nullptr, 0); }

// Delivers one row: a column with an offset of 0 or more among the first n may be copied straight
// into row, the others go through put. A null row sends all of them through put, which is how
// sql_fetch and sql_fetch_to use it.
int sql_fetch_into(QPCStatement* h, SQLPutExtvarFunc put, unsigned char* row, const int* offsets, int n) {
  if (!valid(h)) return -1;
  TraceAction action(trace_id(h), KLAT_SQL_FETCH);
  kdb_errno = 0;
  const int rc = h->stmt->Fetch();
  if (rc == -1) {
    statement_error(h, true);
    return -1;
  }
  if (rc == 100) {
    no_data(h, h->firstFetch ? 111 : 110);
    return -1;
  }
  if (rc != 0) SQLAbort(__FILE__, __LINE__, "Unexpected return code %d", rc);
  // Every column is converted before any is delivered: a value that does
  // not fit its host field fails the fetch with its own text, and the
  // application sees none of the row. A column placed in the caller's row
  // goes there only with a value whose copy cannot fail, after the others
  // converted.
  if (!row) n = 0;
  // The mask below has 64 bits, one for a column; a larger n would shift past its width.
  if (n > kMaxPlaced) n = kMaxPlaced;
  uint64_t placed = 0;  // bit i: column i goes to the caller's row
  for (int i = 0; i < h->nOut; ++i) {
    const OutputDescriptor& d = h->descriptors[static_cast<size_t>(i)];
    if (i < n && offsets[i] >= 0 && copyValueStoreToRowBufferFits(d.type, d.size, d.count, d.store)) {
      // The 1 must be 64 bits wide, or column 40 could not be marked.
      placed |= uint64_t{1} << i;
      continue;
    }
    // The quick conversion is tried first; when it declines, the general one below does the work
    // or throws.
    if (copyValueStoreToRowBufferFast(d.type, d.size, d.count, d.store, h->rowBuffer.data() + d.offset)) continue;
    char fill = ' ';
    // A null string is filled with the configured noref_ch, or with '*' if that is 0. Other
    // columns that get here use a blank.
    if (d.type == 6 && d.nullSpec && *d.nullSpec == SQLNullSpecNull) {
      fill = al_base_res().noref_ch;
      if (fill == 0) fill = '*';
    }
    try {
      copyValueStoreToRowBuffer(d.type, d.size, d.count, d.store, h->rowBuffer.data(), d.offset, fill);
    } catch (const SQLException& e) {
      h->error = e.GetKDBError();
      kdb_errno = h->error;
      const std::string text = std::string("SQLState ") + e.GetSQLState() + ": Value of select item " +
                               std::to_string(i + 1) + " (" + h->out[static_cast<size_t>(i)].name +
                               ") does not fit its host variable (error " + std::to_string(h->error) + ")";
      set_text(h, &text);
      if (h->errorText) cb().error(0, h->errorText.get());
      return -1;
    }
  }
  // Second pass, reached only when no conversion failed. Placed columns were not written to the
  // row buffer, so they must be taken from their store.
  for (int i = 0; i < h->nOut; ++i) {
    const OutputDescriptor& d = h->descriptors[static_cast<size_t>(i)];
    if (i < n && (placed >> i & 1)) {
      copyFittingValueStore(d.type, d.size, d.store, row + offsets[i]);
      continue;
    }
    int ints[3] = {d.count, 0, 0};
    // The length covers all elements: a string of 10 with depth 3 is passed as 30 bytes, with the
    // depth in ints[0].
    put(h->out[static_cast<size_t>(i)].handle, h->rowBuffer.data() + d.offset, d.type, d.count * d.size, ints);
  }
  if (h->stars)
    for (size_t t = 0; t < h->stars->size(); ++t) {
      // Mode 0 is a table not selected for update, 1 one that is, and 2 one that is when the retry
      // clause repeats the last row.
      const int mode = !(*h->stars)[t].forUpdate ? 0 : h->stmt->RetryClauseType() == SQLRetryRepeatLastRow ? 2 : 1;
      put(h->starHandles[2 * t], h->starHandles[2 * t + 1], 0, mode, nullptr);
    }
  // Cleared only after delivery, so running out of rows from now on gives 110.
  h->firstFetch = False;
  return 0;
}

int sql_break(QPCStatement* h) {
  if (!valid(h)) return -1;
  TraceAction action(trace_id(h), KLAT_SQL_BREAK);
  kdb_errno = 0;
  int rc = 0;
  // The statement is asked to break only for a select with an open cursor; otherwise the call
  // succeeds without doing anything to it. The cursor counts as closed even if the break fails.
  if (h->cursorOpen && h->action == SQL_ACTION_SELECT && h->stmt->Break() != 0) {
    statement_error(h, true);
    rc = -1;
  }
  h->cursorOpen = False;
  return rc;
}

int sql_close(QPCStatement* h) {
  if (!valid(h)) return -1;
  // Frees the handle together with its error text, so a text obtained from sql_get_error must be
  // copied before.
  destroy(h);
  return 0;
}

int sql_retry(QPCStatement* h) {
  if (!valid(h)) return -1;
  TraceAction action(trace_id(h), KLAT_SQL_RETRY);
  if (h->stmt->Retry() != 0) {
    statement_error(h, true);
    return -1;
  }
  // In this state the stores are read again, as after sql_exec, because the next fetch goes
  // through the pointers kept in the descriptors.
  if (h->stmt->GetState() == 3) refresh_stores(h);
  return 0;
}

int sql_save_rpoint(QPCStatement* h) {
  if (!valid(h)) return -1;
  if (h->stmt->SaveRetryValues() != 0) {
    statement_error(h, true);
    return -1;
  }
  return 0;
}

int sql_query_with_rpoint(QPCStatement* h) {
  if (!valid(h)) return -1;
  // Three results are possible: 1 with a retry clause, 0 without one and -1 for an invalid handle,
  // so a caller should not test for nonzero alone.
  return h->stmt->RetryClauseType() != SQLRetryNone ? 1 : 0;
}

// Does not itself reset kdb_errno, unlike exec, fetch and break, so success is told by the return
// value.
int sql_set_timeout(QPCStatement* h, int seconds) {
  if (!valid(h)) return -1;
  if (h->stmt->SetTimeOut(seconds) != 0) {
    statement_error(h, true);
    return -1;
  }
  return 0;
}

int sql_set_rds_full(QPCStatement* h, int rows) {
  if (!valid(h)) return -1;
  if (h->stmt->SetBufferSize(rows) != 0) {
    statement_error(h, true);
    return -1;
  }
  return 0;
}

// ---- Binds --------------------------------------------------------------------------------

int sql_bind_input(QPCStatement* h, const char* name, int type, int length, const void* value) {
  if (!valid(h)) return -1;
  try {
    const int i = parameter_number(h, name);
    if (i < 0)
      throw SQLException("HYL02", 301,
                         SQLString((std::string("Unknown input parameter '") + (name ? name : "") + "'").c_str()));
    // Compares the whole type, before bind_value masks it: 0x103 is refused here.
    if (type != 3 && type != 5 && type != 6)
      throw SQLException("HYL01", 301, SQLString("Unsupported type for sql_bind_input"));
    const int rc = bind_value(h, i, type, value, length);
    // From now on sql_exec skips this parameter and keeps the value given here.
    h->in[static_cast<size_t>(i)].bound = 1;
    if (rc != 0) {
      statement_error(h, true);
      return -1;
    }
  } catch (const SQLException& e) {
    exception_error(h, e, e.GetKDBError(), true, "sql_bind_input");
    return -1;
  }
  return 0;
}

int sql_wh_bind(QPCStatement* h, const char* name, int type, int length, const void* value) {
  return sql_bind_input(h, name, type, length, value);
}

int sql_sel_bind(QPCStatement* h, const char* name, void* handle) {
  if (!valid(h)) return -1;
  for (QPCParameter& p : h->out)
    if (name && std::strcmp(p.name, name) == 0) {
      // Applies to all result columns of that name, and replaces a handle found by the create
      // callback. No match still returns 0. A column whose name starts with a digit needs this
      // before sql_exec.
      p.bound = 1;
      p.handle = handle;
    }
  return 0;
}

// ---- Describe ---------------------------------------------------------------------------

int sql_get_error(QPCStatement* h, int* error, const char** text) {
  if (!valid(h)) return -1;
  if (error) *error = h->error;
  // The text belongs to the handle and lasts until its next error or the close; without a text the
  // caller gets "", not null.
  if (text) *text = h->errorText ? h->errorText.get() : "";
  return 0;
}

int sql_get_num_parameters(QPCStatement* h) {
  if (!valid(h)) return -1;
  int n = 0;
  if (h->stmt->NumParameters(&n) != 0) {
    statement_error(h, true);
    return -1;
  }
  return n;
}

int sql_get_parameter_name(QPCStatement* h, int number, const char** name) {
  if (!valid(h)) return -1;
  if (h->stmt->GetParameterName(number, name) != 0) {
    statement_error(h, true);
    return -1;
  }
  return 0;
}

int sql_get_num_resultcols(QPCStatement* h) {
  if (!valid(h)) return -1;
  // Stays 0 for an update or delete, since parse counts columns only for a select.
  return h->nOut;
}

int sql_get_resultcol_host(QPCStatement* h, int column, void** handle, int* type, int* size, int* count) {
  if (!valid(h)) return -1;
  // Columns count from 0. A column has no handle until sql_sel_bind or sql_exec gives it one;
  // until then the result is -1, with no error recorded.
  if (column < 0 || column >= h->nOut || !h->out[static_cast<size_t>(column)].handle) return -1;
  const OutputDescriptor& d = h->descriptors[static_cast<size_t>(column)];
  if (handle) *handle = h->out[static_cast<size_t>(column)].handle;
  if (type) *type = d.type;
  if (size) *size = d.size;
  if (count) *count = d.count;
  return 0;
}

int sql_get_resultcol_parameter_name(QPCStatement* h, int column, const char** name, int* isHostVariable) {
  if (!valid(h)) return -1;
  Bool bound = False;
  if (h->stmt->DescribeResultCol(column, name, &bound, nullptr) != 0) {
    statement_error(h, true);
    return -1;
  }
  if (isHostVariable) *isHostVariable = bound == True ? 1 : 0;
  return 0;
}

int sql_get_stmt_id(QPCStatement* h, unsigned long* id, unsigned long* originalId) {
  if (!valid(h)) return -1;
  if (id) *id = h->stmt->GetId();
  if (originalId) *originalId = h->stmt->GetOriginalId();
  return 0;
}

int sql_action_type(QPCStatement* h) {
  if (!valid(h)) return -1;
  return h->action;
}

const char* sql_action(int type) {
  // One buffer for all calls: the next call overwrites the text, so a caller that keeps it must
  // copy it. The longest text has 21 characters and fits.
  static char buffer[25];
  const char* text = type == SQL_ACTION_SELECT   ? "select"
                     : type == SQL_ACTION_UPDATE ? "update"
                     : type == SQL_ACTION_DELETE ? "delete"
                                                 : "unknown sql statement";
  std::snprintf(buffer, sizeof buffer, "%s", text);
  return buffer;
}

// ---- The database client's calls -------------------------------------------------------

int qpc_session_used(unsigned long session) { return SQLStatement::SessionHasStatements(session) == True ? 1 : 0; }

// Acts on the session's statements only; the handles stay in the table until sql_close.
void SQLOnCloseSession(unsigned long session) { SQLStatement::CloseSessionStatements(session); }
