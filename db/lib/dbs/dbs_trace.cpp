// Tracing of the DBMS cursor operations (category "sql") and of session
// events (category "sess") into the installation's trace file. The call
// wrappers take the place of the layer's slots 16-20 while the category is
// on; tracing never changes a result.
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/dbs/dbs_update.h"
#include "general/lib/hal/hal.h"
#include "general/lib/klat/klat.h"

namespace {

// The value doubles as index and offset: it selects the slot in start, end and pending, is added
// to kFirstType for the record type, and less one selects the counter in calls. A fetch (2) is
// thus type 103 and calls[1].
enum : int { kOpen = 0, kExec = 1, kFetch = 2, kBreak = 3, kClose = 4 };
constexpr int16_t kFirstType = 101;  // open; exec 102 .. close 105
constexpr int16_t kStatementType = 100;
constexpr int16_t kSummaryType = 108;
// Starts a record that was held against a threshold: marker, duration at byte 4, then the ordinary
// record from byte 8.
constexpr uint16_t kMarker = 0x7fff;

struct Counter {
  int32_t count = 0, total = 0, first = 0, largest = 0;
};

// State of one traced cursor, keyed by trace id rather than by handle, because an open is timed
// before its handle exists. It lives until end() has handled the close.
struct Entry {
  int32_t id = 0;
  void* cursor = nullptr;
  int32_t statement = 0, session = 0;
  HalClock start[5] = {}, end[5] = {};
  std::vector<unsigned char> pending[5];
  bool statement_written = false;
  int32_t open_time = 0, close_time = 0;
  Counter calls[3];  // exec, fetch, break
};

int (*clock_fn)(HalClock*) = HAL_getclock;
// Shared by trace_open and id_of and not reset by dbs_trace_forget, so cursors met after a forget
// do not take over earlier ids.
int32_t next_id = 1;
int32_t client_statement = 0;  // the client statement being handled (server-side SQL)
std::unordered_map<int32_t, Entry> entries;
std::unordered_map<void*, int32_t> ids;  // the trace id of each traced cursor
// The layer's operations as they stood at installation; the wrappers call through this copy.
DbsSlots saved{};
bool installed = false;
KlatHook previous_settings_hook = nullptr;
const char* (*statement_text)(void* cursor) = nullptr;

// Hooks, bound on their first call from the state of that moment.
enum class Hooks { Unbound, None, Immediate, Deferred };
// Once bound, the mode stays until dbs_trace_forget, even if the settings change, while start()
// and end() read the state bits and the threshold anew on each call.
Hooks call_hooks = Hooks::Unbound;
enum class EventHook { Unbound, None, Write };
EventHook event_hook = EventHook::Unbound;

// A failing clock gives an all-zero time, so the traced call goes on regardless.
HalClock now() {
  HalClock c{};
  if (clock_fn(&c) != 0) c = HalClock{};
  return c;
}

void put16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(unsigned char* p, int32_t v) { std::memcpy(p, &v, 4); }

// A negative threshold means none is set; 0 already counts as one. Bit 0x40 asks for times too,
// for the summary written at close.
bool timing(int32_t state, int32_t threshold) { return (state & 0x40) || threshold >= 0; }

void write_statement(Entry& e) {
  std::string text;
  // Without bit 0x200, a known cursor or a text provider the record still goes out with an empty
  // text: 21 bytes, against 24 for a text of three characters.
  if (e.cursor && (klat_get_state(KLAT_SQL) & 0x200) && statement_text)
    if (const char* t = statement_text(e.cursor)) text = t;
  // type, client statement id, trace id, session id, a 16-bit 0, the text
  // and its NUL; the length counts two (zero) bytes beyond the NUL.
  std::vector<unsigned char> body(18 + text.size() + 1 + 2, 0);
  put16(body.data(), kStatementType);
  put32(body.data() + 4, e.statement);
  put32(body.data() + 8, e.id);
  put32(body.data() + 12, e.session);
  std::memcpy(body.data() + 18, text.c_str(), text.size() + 1);
  klat_write(KLAT_SQL, body.data(), static_cast<int>(body.size()));
  e.statement_written = true;
}

void call_record(unsigned char* out, int op, const HalClock& at, int32_t id) {
  std::memset(out, 0, 16);
  put16(out, static_cast<uint16_t>(kFirstType + op));
  put32(out + 4, at.seconds);
  put32(out + 8, at.nanoseconds);
  put32(out + 12, id);
}

void bind_call_hooks() {
  if (call_hooks != Hooks::Unbound) return;
  const int32_t state = klat_get_state(KLAT_SQL);
  if (!(state & 0x80))
    call_hooks = Hooks::None;
  else
    call_hooks = klat_get_threshold(KLAT_SQL) < 0 ? Hooks::Immediate : Hooks::Deferred;
}

// Creates the entry when the id is new, which trace_open relies on. Must be paired with end() for
// the same id and operation.
Entry* start(int32_t id, int op) {
  Entry& e = entries[id];
  e.id = id;
  const int32_t state = klat_get_state(KLAT_SQL), threshold = klat_get_threshold(KLAT_SQL);
  if (timing(state, threshold)) e.start[op] = now();
  bind_call_hooks();
  if (call_hooks == Hooks::Immediate) {
    unsigned char record[16];
    // Reads the clock itself, since start[op] is filled only when timing is on.
    call_record(record, op, now(), id);
    klat_write(KLAT_SQL, record, 16);
  } else if (call_hooks == Hooks::Deferred) {
    // The first 8 of the 24 bytes stay free for the marker and the duration, which end() fills in
    // once the call has returned.
    e.pending[op].assign(24, 0);
    call_record(e.pending[op].data() + 8, op, e.start[op], id);
  }
  return &e;
}

void end(int32_t id, int op) {
  auto it = entries.find(id);
  if (it == entries.end()) return;
  Entry& e = it->second;
  const int32_t state = klat_get_state(KLAT_SQL), threshold = klat_get_threshold(KLAT_SQL);
  // Stays 0 when no times are taken.
  int32_t d = 0;
  if (timing(state, threshold)) {
    e.end[op] = now();
    d = klat_time_diff(&e.start[op], &e.end[op]);
  }
  if (state & 0x40) {
    if (op == kOpen) {
      e.open_time = d;
    } else if (op == kClose) {
      e.close_time = d;
    } else {
      // Durations 5, 9 and 3 leave count 3, total 17, first 5 and largest 9.
      Counter& c = e.calls[op - 1];
      if (++c.count == 1) c.first = d;
      if (d > c.largest) c.largest = d;
      c.total += d;
    }
  }
  if (call_hooks == Hooks::Immediate) {
    // The statement record follows the open record because cursor, session and client statement
    // are known only after the open has returned.
    if (op == kOpen && (state & 0x80)) write_statement(e);
  } else if (call_hooks == Hooks::Deferred && !e.pending[op].empty()) {
    // A call that takes exactly the threshold is written. The statement record goes ahead of the
    // cursor's first written call, so a cursor with only fast calls leaves neither.
    if (d >= threshold) {
      if (!e.statement_written) write_statement(e);
      put16(e.pending[op].data(), kMarker);
      put32(e.pending[op].data() + 4, d);
      klat_write(KLAT_SQL, e.pending[op].data(), 24);
    }
    e.pending[op].clear();
  }
  if (op != kClose) return;
  if (state & 0x40) {
    // The summary is judged by the slowest single call, not by the sum. With threshold 50, an open
    // of 10 and a slowest fetch of 60 give 60 and it is written; had that fetch taken 40, it would
    // be dropped.
    int32_t m = e.open_time > e.close_time ? e.open_time : e.close_time;
    for (const Counter& c : e.calls)
      if (c.largest > m) m = c.largest;
    if (!(threshold > 0 && m < threshold)) {
      if (!e.statement_written) write_statement(e);
      unsigned char body[72] = {};
      // Under a positive threshold the summary moves up 8 bytes to make room for marker and
      // duration, hence 72 bytes instead of 64.
      unsigned char* s = threshold > 0 ? body + 8 : body;
      put16(s, kSummaryType);
      put32(s + 4, e.id);
      put32(s + 8, e.open_time);
      // Three counters of four 4-byte values fill bytes 12 to 59: exec from 12, fetch from 28,
      // break from 44. The close time follows at 60.
      int at = 12;
      for (const Counter& c : e.calls)
        for (int32_t v : {c.count, c.total, c.first, c.largest}) {
          put32(s + at, v);
          at += 4;
        }
      put32(s + 60, e.close_time);
      if (threshold > 0) {
        put16(body, kMarker);
        put32(body + 4, m);
        klat_write(KLAT_SQL, body, 72);
      } else {
        klat_write(KLAT_SQL, body, 64);
      }
    }
  }
  // The handle's address may be used again by a later cursor, which must not inherit this id.
  if (e.cursor) ids.erase(e.cursor);
  entries.erase(it);
}

// A cursor opened while tracing was off gets its id at its first traced call; its statement record
// then shows 0 for session and client statement.
int32_t id_of(void* cursor) {
  auto it = ids.find(cursor);
  if (it != ids.end()) return it->second;
  const int32_t id = next_id++;
  ids[cursor] = id;
  entries[id].cursor = cursor;
  return id;
}

// The owning session sits in a different place for each statement kind; a missing link on the way
// gives 0.
int32_t session_of(int32_t kind, void* record) {
  if (!record) return 0;
  switch (kind) {
    case DBS_STMT_SELECT: {
      auto* s = static_cast<DbsSession*>(static_cast<DbsSelectRecord*>(record)->words[DBS_SEL_SESSION]);
      return s ? s->id : 0;
    }
    case DBS_STMT_INSERT: {
      DbsTable* t = static_cast<DbsInsertRecord*>(record)->table;
      return t && t->session ? t->session->id : 0;
    }
    case DBS_STMT_UPDATE: {
      DbsSession* s = static_cast<DbsUpdateRecord*>(record)->session;
      return s ? s->id : 0;
    }
    case DBS_STMT_DELETE: {
      DbsSession* s = static_cast<DbsDeleteRecord*>(record)->session;
      return s ? s->id : 0;
    }
    default: return 0;
  }
}

int trace_open(int32_t kind, void** cursor, void* record) {
  // The id is drawn before the open, as start() needs one and the handle comes only with the
  // result.
  const int32_t id = next_id++;
  start(id, kOpen);
  const int result = saved.open_cursor(kind, cursor, record);
  Entry& e = entries[id];
  if (result >= 0 && cursor && *cursor) {
    ids[*cursor] = id;
    e.cursor = *cursor;
  }
  // Session and statement must be set before end(), which may write the statement record from
  // them.
  e.session = session_of(kind, record);
  e.statement = dbs_trace_statement();
  end(id, kOpen);
  return result;
}

int trace_exec(void* cursor, int32_t mode, int32_t* rows) {
  const int32_t id = id_of(cursor);
  start(id, kExec);
  const int result = saved.exec_cursor(cursor, mode, rows);
  end(id, kExec);
  return result;
}

template <int Op>
int trace_handle(void* cursor) {
  const int32_t id = id_of(cursor);
  start(id, Op);
  const int result = Op == kFetch ? saved.fetch_cursor(cursor) : Op == kBreak ? saved.break_cursor(cursor)
                                                                               : saved.close_cursor(cursor);
  end(id, Op);
  return result;
}

void session_event(int16_t event, int32_t session) {
  // Leaving here while the category is off also keeps the hook unbound, so it is bound by the
  // first event after switching on.
  if (klat_get_state(KLAT_SESS) == 0) return;
  if (event_hook == EventHook::Unbound) {
    const int32_t bit = (dbs_level_word() & DBS_LEVEL_AUDIT) ? 8 : 2;
    event_hook = (klat_get_state(KLAT_SESS) & bit) ? EventHook::Write : EventHook::None;
  }
  if (event_hook != EventHook::Write) return;
  unsigned char body[16] = {};
  const HalClock c = now();
  put16(body, static_cast<uint16_t>(event));
  put32(body + 4, c.seconds);
  put32(body + 8, c.nanoseconds);
  put32(body + 12, session);
  klat_write(KLAT_SESS, body, 16);
}

}  // namespace

void dbs_sql_trace_switch() {
  if (!dbs_server) return;
  DbsSlots& slot = dbs_server->slot;
  const bool on = klat_get_state(KLAT_SQL) != 0;
  // A layer attached again has put its own operations back.
  if (installed && slot.open_cursor != trace_open && slot.exec_cursor != trace_exec) installed = false;
  if (on && !installed) {
    // Must be taken before the slots are replaced, and only when not installed; otherwise the
    // wrappers would be saved as the originals and call themselves.
    saved = slot;
    // An empty slot stays empty, so no wrapper calls through a null saved pointer.
    if (slot.open_cursor) slot.open_cursor = trace_open;
    if (slot.exec_cursor) slot.exec_cursor = trace_exec;
    if (slot.fetch_cursor) slot.fetch_cursor = trace_handle<kFetch>;
    if (slot.break_cursor) slot.break_cursor = trace_handle<kBreak>;
    if (slot.close_cursor) slot.close_cursor = trace_handle<kClose>;
    installed = true;
  } else if (!on && installed) {
    // Puts back just the five replaced slots, leaving the others as they are now.
    slot.open_cursor = saved.open_cursor;
    slot.exec_cursor = saved.exec_cursor;
    slot.fetch_cursor = saved.fetch_cursor;
    slot.break_cursor = saved.break_cursor;
    slot.close_cursor = saved.close_cursor;
    installed = false;
  }
}

// Also compares the slot itself, since a layer attached again replaces the wrappers while the flag
// is still set.
bool dbs_sql_trace_on() { return installed && dbs_server && dbs_server->slot.exec_cursor == trace_exec; }

void dbs_sql_trace_attach() {
  static bool hooked = false;
  // The settings hook is registered once; a second time, the lambda would become its own
  // predecessor and recurse without end.
  if (!hooked) {
    hooked = true;
    previous_settings_hook = klat_set_settings_hook([](const char* text) {
      if (previous_settings_hook) previous_settings_hook(text);
      dbs_sql_trace_switch();
    });
  }
  dbs_sql_trace_switch();
}

void dbs_trace_set_statement(int32_t id) { client_statement = id; }
void dbs_trace_clear_statement() { client_statement = 0; }
int32_t dbs_trace_statement() { return client_statement; }
void dbs_trace_set_statement_text(const char* (*text)(void* cursor)) { statement_text = text; }
// A null clock restores the default.
void dbs_trace_set_clock(int (*clock)(HalClock*)) { clock_fn = clock ? clock : HAL_getclock; }

// Transaction events (category "trans"): 5 commit, 6 abort, with the
// session id. The event function is bound on the first event.
namespace {
EventHook trans_hook = EventHook::Unbound;
// Kept outside trans_event because dbs_trace_trans_done writes it only after the action has ended.
unsigned char trans_record[16];
bool trans_pending = false;

void trans_event(int16_t event, int32_t session) {
  trans_pending = false;
  if (trans_hook == EventHook::Unbound) {
    trans_hook = EventHook::None;
    const int32_t bit = (dbs_level_word() & DBS_LEVEL_AUDIT) ? 8 : 2;
    if (klat_get_state(KLAT_TRANS) & bit) trans_hook = EventHook::Write;
  }
  if (trans_hook != EventHook::Write) return;
  const HalClock c = now();
  std::memset(trans_record, 0, sizeof trans_record);
  put16(trans_record, static_cast<uint16_t>(event));
  put32(trans_record + 4, c.seconds);
  put32(trans_record + 8, c.nanoseconds);
  put32(trans_record + 12, session);
  // With a threshold the record waits for the end of the action, which
  // writes it only when the action took at least that long.
  if (klat_get_threshold(KLAT_TRANS) >= 0)
    klat_threshold_save(KLAT_TRANS, event, &c, trans_record, 16);
  else
    trans_pending = true;
}
}  // namespace

void dbs_trace_commit(int32_t session) { trans_event(5, session); }
void dbs_trace_abort(int32_t session) { trans_event(6, session); }
// Called after the action with the event number given at its start (5 or 6). A failed action
// writes nothing, and its pending record is dropped so that it cannot go out with a later one.
void dbs_trace_trans_done(int event, bool succeeded) {
  if (trans_pending && succeeded) klat_write(KLAT_TRANS, trans_record, 16);
  trans_pending = false;
  if (trans_hook == EventHook::Write && succeeded) klat_threshold_check(KLAT_TRANS, event);
}

void dbs_trace_session_attach(int32_t session) { session_event(5, session); }
void dbs_trace_session_rename(int32_t session) { session_event(6, session); }
void dbs_trace_session_detach(int32_t session) { session_event(7, session); }

// Lets each hook bind again from the current settings. The wrappers stay installed, and a cursor
// still open gets a new id at its next call.
void dbs_trace_forget() {
  trans_hook = EventHook::Unbound;
  entries.clear();
  ids.clear();
  call_hooks = Hooks::Unbound;
  event_hook = EventHook::Unbound;
}
