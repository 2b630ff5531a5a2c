// memdbms: the in-memory DBMS layer of the tests (see memdbms.h).
#include "test/peers/memdbms/memdbms.h"
#include "test/peers/memdbms/memdbms_int.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_profile.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/qdb/drv/qdb_cursor.h"
#include "db/lib/qdb/drv/qdb_drv.h"
#include "db/lib/qdb/qdb_hooks.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/num/al_number.h"

namespace {

struct Config {
  bool sqs = false;
  uint32_t level = 1;
  int32_t sessions = 64;
  std::string journal;
  std::string fail_slot;
  int32_t fail_code = 999;
  char user_type = 0;
  std::string ddfetch_table;  // a dictionary the table actions fetch first
  int ddfetch_company = 0;
  bool sql = false;  // the query-layer cursor slots 16-20
  bool qdb = false;  // ... through the query layer's cursors (sql=qdb)
  std::string rows_file;  // rows served per statement text (served=<path>)
  // Row operations other than reads by the primary key succeed without
  // reading or writing anything, as on a layer whose row slot is empty
  // (the SQL layers that run their row actions as statements).
  bool key_reads_only = false;
  bool agent = false;  // the server-side SQL engine serves SQL_MESSAGE (agent=1)
  std::string seed;    // rows a table starts with when its dictionary arrives
};
Config config;

void journal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void journal(const char* format, ...) {
  if (config.journal.empty()) return;
  char line[8192];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
  line[n++] = '\n';
  const int fd = open(config.journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line, static_cast<size_t>(n));
  (void)ignored;
  close(fd);
}

// 0, or -1 with dbs_errno when the slot is to fail.
int outcome(const char* slot) {
  if (config.fail_slot.empty() || config.fail_slot != slot) return 0;
  dbs_errno = config.fail_code;
  return -1;
}

int attach_server(DbsServer* s) {
  journal("attach_server");
  if (config.sqs) {
    s->driver_properties |= 0xac;
    s->max_column_length = s->max_raw_length = 8000;
    s->tables_joined = s->max_tables_joined > 0 ? s->max_tables_joined : 256;
  } else {
    s->driver_properties |= config.qdb ? 0x6c : 0x2c;
    if (config.qdb) s->state |= 0xa0700;
    s->tables_joined = s->max_tables_joined > 0 ? s->max_tables_joined : 999;
  }
  return outcome("attach_server");
}

void forget_tables();
void release_locks(int32_t session);

int detach_server(DbsServer*) {
  journal("detach_server");
  forget_tables();
  return outcome("detach_server");
}

int exec_server(DbsServer* s, int32_t code, unsigned char** data, int32_t* length) {
  journal("exec_server %d", code);
  if (outcome("exec_server") != 0) return -1;
  if (code == 100) {
    std::memcpy(*data, "memdbms", 7);
    *length = 7;
    return 0;
  }
  return dbs_exec_server_common(s, code, data, length);
}

#define SESSION_SLOT(name)                     \
  int mem_##name(DbsSession* session) {       \
    journal(#name " %d", session->id);         \
    return outcome(#name);                     \
  }
SESSION_SLOT(detach_session_hook)
SESSION_SLOT(attach_session_hook)
SESSION_SLOT(create_single_row_table)
#undef SESSION_SLOT

// A logon and a logoff, as the framework's statistics count them.
int mem_open_session(DbsSession* session) {
  journal("open_session %d", session->id);
  int timer = 0;
  dbs_timer_on(&timer);
  dbs_timer_off(timer);
  dbs_stat_event(15, timer);
  return outcome("open_session");
}

int mem_close_session(DbsSession* session) {
  journal("close_session %d", session->id);
  release_locks(session->id);
  int timer = 0;
  dbs_timer_on(&timer);
  dbs_timer_off(timer);
  dbs_stat_event(16, timer);
  return outcome("close_session");
}

int exec_session(DbsSession* session, int32_t action) {
  journal("exec_session %d %d", session->id, action);
  const int code = action & 0xff;
  if (code == DBS_D_COMMIT || code == DBS_D_ABORT) release_locks(session->id);
  return outcome("exec_session");
}


// ---- the row engine ----
//
// Tables by DBMS name ("%s%03d" of the lower-case table name and the
// physical company); rows ordered by their primary key; row locks held by
// sessions until their transaction ends. Changes are not undone by an
// abort: the engine keeps no before images.

constexpr int32_t kDuplicate = 100;
constexpr int32_t kLocked = 107;
constexpr int32_t kEndOfFile = 110;
constexpr int32_t kNotFound = 111;

struct KeyOrder {
  const dbs_index* primary;
  bool operator()(const std::string& a, const std::string& b) const {
    return dbs_dict_compare_key(reinterpret_cast<const unsigned char*>(a.data()),
                                reinterpret_cast<const unsigned char*>(b.data()), primary) < 0;
  }
};

using Row = std::pair<const std::string, std::string>;

// The rows in the order of one index, with their keys; rebuilt when the
// table has changed since.
struct Ordered {
  uint64_t version = ~uint64_t{0};
  std::vector<const Row*> list;
  std::vector<std::string> keys;
};

struct MemTable {
  explicit MemTable(const dbs_index* primary) : rows(KeyOrder{primary}), locks(KeyOrder{primary}) {}
  std::map<std::string, std::string, KeyOrder> rows;   // primary key -> row
  std::map<std::string, int32_t, KeyOrder> locks;       // primary key -> session id
  uint64_t version = 0;                                 // grows with every change of the rows
  std::map<const dbs_index*, Ordered> orders;
};

// Looked up on every row action: by name without making a string of it.
using Tables = std::map<std::string, std::unique_ptr<MemTable>, std::less<>>;
Tables& tables() {
  static Tables t;
  return t;
}

// Counts the changes of tables(): a cursor's table found before the last
// change is looked up again.
uint64_t tables_changes = 0;

// The dictionaries go with the driver's detach: so do the tables.
void forget_tables() {
  tables().clear();
  ++tables_changes;
}

struct MemCursor {
  std::string position;  // primary key of the current row
  bool positioned = false;
  long at = -1;          // its place in the order of `at_index` at `at_version`
  uint64_t at_version = 0;
  const dbs_index* at_index = nullptr;
  // The table last found for the cursor, under its dictionary and name, at
  // the count of table changes then.
  MemTable* table = nullptr;
  const dbs_dd* table_dd = nullptr;
  const char* table_name = nullptr;
  uint64_t table_changes = ~uint64_t{0};
};

const dbs_dd* dd_of(DbsCursor* c) { return c->table->dd; }
const dbs_index* primary_of(const dbs_dd* dd) { return dbs_dict_index_by_number(dd, 1); }

MemTable* table_named(const dbs_dd* dd) {
  Tables& all = tables();
  auto it = all.find(std::string_view(dd->phys_name ? dd->phys_name : dd->dd_key));
  return it == all.end() ? nullptr : it->second.get();
}

MemCursor* state_of(DbsCursor* c) {
  if (!c->dbms_private) c->dbms_private = new MemCursor;
  return static_cast<MemCursor*>(c->dbms_private);
}

// Asked on every row action: the cursor keeps what it found.
MemTable* table_of(DbsCursor* c) {
  const dbs_dd* dd = dd_of(c);
  const char* name = dd->phys_name ? dd->phys_name : dd->dd_key;
  MemCursor* state = state_of(c);
  if (state->table_changes != tables_changes || state->table_dd != dd || state->table_name != name) {
    state->table = table_named(dd);
    state->table_dd = dd;
    state->table_name = name;
    state->table_changes = tables_changes;
  }
  return state->table;
}

std::string key_of(const dbs_index* index, const unsigned char* row) {
  std::string key(static_cast<size_t>(dbs_dict_key_length(index)), '\0');
  dbs_dict_get_key(reinterpret_cast<unsigned char*>(key.data()), row, index);
  return key;
}

int fail_with(int32_t code) {
  dbs_errno = code;
  return -1;
}

int32_t session_of(DbsCursor* c) { return c->table->session->id; }

// A lock of another session on the row answers 107; otherwise the lock is
// taken when wanted.
int check_lock(MemTable* t, const std::string& pk, int32_t session, bool take) {
  auto it = t->locks.find(pk);
  if (it != t->locks.end() && it->second != session) return fail_with(kLocked);
  if (take) t->locks[pk] = session;
  return 0;
}

void release_locks(int32_t session) {
  for (auto& entry : tables()) {
    auto& locks = entry.second->locks;
    for (auto it = locks.begin(); it != locks.end();) it = it->second == session ? locks.erase(it) : std::next(it);
  }
}

// The rows in the order of the cursor's index (stable: rows of equal index
// keys in primary-key order), cached until the table changes.
const Ordered& ordered(MemTable* t, const dbs_index* index, const dbs_index* primary) {
  Ordered& o = t->orders[index];
  if (o.version == t->version) return o;
  o.list.clear();
  o.list.reserve(t->rows.size());
  for (const auto& row : t->rows) o.list.push_back(&row);
  if (index != primary) {
    std::vector<std::pair<std::string, const Row*>> keyed;
    keyed.reserve(o.list.size());
    for (const Row* r : o.list) keyed.emplace_back(key_of(index, reinterpret_cast<const unsigned char*>(r->second.data())), r);
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      return dbs_dict_compare_key(reinterpret_cast<const unsigned char*>(a.first.data()),
                                  reinterpret_cast<const unsigned char*>(b.first.data()), index) < 0;
    });
    o.keys.clear();
    o.keys.reserve(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i) {
      o.list[i] = keyed[i].second;
      o.keys.push_back(std::move(keyed[i].first));
    }
  } else {
    o.keys.clear();
    o.keys.reserve(o.list.size());
    for (const Row* r : o.list) o.keys.push_back(r->first);
  }
  o.version = t->version;
  return o;
}

int mem_exec_row(DbsCursor* c, int32_t action_word, int32_t) {
  const int action = action_word & 0xff;
  if (!config.journal.empty()) journal("exec_row %d %d", c->id, action);
  if (outcome("exec_row") != 0) return -1;
  MemTable* t = table_of(c);
  if (!t) return fail_with(DBS_E_NO_TABLE);
  const dbs_dd* dd = dd_of(c);
  const dbs_index* primary = primary_of(dd);
  const dbs_index* index = c->index ? c->index : primary;
  if (config.key_reads_only && !(action == 13 || action == 14 || action == 24)) return 0;
  MemCursor* state = state_of(c);
  const int32_t session = session_of(c);
  const bool locking = (action <= 20 && action % 2 == 0) || action == 24;
  const size_t length = dd->row_length;
  auto answer = [&](const std::string& pk, const std::string& row, long at = -1) {
    if (locking && check_lock(t, pk, session, true) != 0) return -1;
    std::memcpy(c->row, row.data(), std::min(length, row.size()));
    state->position = pk;
    state->positioned = true;
    state->at = at;
    state->at_version = t->version;
    state->at_index = index;
    return 0;
  };
  if (action == 13 || action == 14 || action == 24 || ((action == 15 || action == 16) && index == primary)) {
    // Equal along the primary key: a direct lookup.
    if (index == primary || action == 24) {
      const std::string pk = key_of(primary, c->row);
      auto it = t->rows.find(pk);
      if (it == t->rows.end()) return fail_with(kNotFound);
      return answer(it->first, it->second);
    }
  }
  if (action >= 21 && action <= 23) {
    const std::string pk = key_of(primary, c->row);
    if (check_lock(t, pk, session, false) != 0) return -1;
    auto it = t->rows.find(pk);
    // An audit-level update brings the before image and then the after
    // image.
    const unsigned char* image = action == 23 && (config.level & DBS_LEVEL_AUDIT) ? c->row + length : c->row;
    std::string row(reinterpret_cast<const char*>(image), length);
    if (action == 22) {
      if (it != t->rows.end()) return fail_with(kDuplicate);
      t->rows.emplace(pk, row);
    } else if (it == t->rows.end() && action == 23 && state->positioned && t->rows.count(state->position) &&
               !(config.level & DBS_LEVEL_AUDIT)) {
      // A new primary key: the row the cursor stands on (read with its
      // lock) moves to it.
      if (check_lock(t, state->position, session, false) != 0) return -1;
      t->locks.erase(state->position);
      t->rows.erase(state->position);
      t->rows.emplace(pk, row);
    } else if (it == t->rows.end()) {
      return fail_with(kNotFound);
    } else if (action == 21) {
      t->locks.erase(pk);
      t->rows.erase(it);
    } else {
      it->second = row;
    }
    ++t->version;
    state->position = pk;
    state->positioned = action != 21;
    return 0;
  }
  const Ordered& order = ordered(t, index, primary);
  const auto& list = order.list;
  auto less = [&](const std::string& a, const std::string& b) {
    return dbs_dict_compare_key(reinterpret_cast<const unsigned char*>(a.data()),
                                reinterpret_cast<const unsigned char*>(b.data()), index) < 0;
  };
  // the first place whose key is not below (lower) or is above (upper) the
  // key in the cursor's row
  auto lower = [&] {
    const std::string row_key = key_of(index, c->row);
    return static_cast<long>(std::lower_bound(order.keys.begin(), order.keys.end(), row_key, less) - order.keys.begin());
  };
  auto upper = [&] {
    const std::string row_key = key_of(index, c->row);
    return static_cast<long>(std::upper_bound(order.keys.begin(), order.keys.end(), row_key, less) - order.keys.begin());
  };
  // Position of the current row in the list.
  auto current = [&]() -> long {
    if (!state->positioned) return -1;
    if (state->at >= 0 && state->at_version == t->version && state->at_index == index &&
        state->at < static_cast<long>(list.size()) && list[static_cast<size_t>(state->at)]->first == state->position)
      return state->at;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i]->first == state->position) return static_cast<long>(i);
    return -1;
  };
  long found = -1;
  const int group = (action + 1) / 2;  // 1 first .. 10 eqle
  switch (group) {
    case 1: found = list.empty() ? -1 : 0; break;
    case 2: found = static_cast<long>(list.size()) - 1; break;
    case 3:
    case 4: {
      const long at = current();
      if (at < 0)
        found = group == 3 ? upper() : lower() - 1;  // the current row is gone: go on from the cursor's row key
      else
        found = group == 3 ? at + 1 : at - 1;
      if (found >= static_cast<long>(list.size())) found = -1;
      if (found < 0) return fail_with(kEndOfFile);
      break;
    }
    case 8: found = current(); break;
    case 5: found = upper(); break;
    case 6: found = lower(); break;
    case 7: {
      const long at = lower();
      found = at < upper() ? at : -1;
      break;
    }
    case 9: found = lower() - 1; break;
    case 10: found = upper() - 1; break;
    default: break;
  }
  if (found >= static_cast<long>(list.size())) found = -1;
  if (found < 0) return fail_with(group <= 4 ? kEndOfFile : kNotFound);
  return answer(list[static_cast<size_t>(found)]->first, list[static_cast<size_t>(found)]->second, found);
}

int mem_exec_table(DbsCursor* c, int32_t action_word, int32_t* argument) {
  const int action = action_word & 0xff;
  journal("exec_table %d %d %d", c->id, action, *argument);
  if (outcome("exec_table") != 0) return -1;
  if (!config.ddfetch_table.empty()) {
    // A dictionary the action needs in the middle of the request.
    const dbs_dd* fetched = dbs_dd_get_immediate(c->table->session, config.ddfetch_table.c_str(),
                                                 config.ddfetch_company);
    journal("ddfetch %s %s", config.ddfetch_table.c_str(),
            fetched ? (fetched->phys_name ? fetched->phys_name : fetched->dd_key) : "none");
  }
  const dbs_dd* dd = dd_of(c);
  const std::string name = dd->phys_name ? dd->phys_name : dd->dd_key;
  MemTable* t = table_of(c);
  switch (action) {
    case DBS_T_CREATE_TABLE:
      if (!t) {
        tables()[name] = std::make_unique<MemTable>(primary_of(dd));
        ++tables_changes;
      }
      return 0;
    case DBS_T_DROP_TABLE:
      if (!t) return fail_with(DBS_E_NO_TABLE);
      tables().erase(name);
      ++tables_changes;
      return 0;
    case DBS_T_CLEAR_TABLE:
      if (!t) return fail_with(DBS_E_NO_TABLE);
      t->rows.clear();
      t->locks.clear();
      ++t->version;
      return 0;
    case DBS_T_NR_ROWS:
      if (!t) return fail_with(DBS_E_NO_TABLE);
      *argument = static_cast<int32_t>(t->rows.size());
      return 0;
    case DBS_T_CLR_REF_CNT:
      if (!t) return fail_with(DBS_E_NO_TABLE);
      for (auto& row : t->rows)
        for (const dbs_column* counter : {dd->refcntd_column, dd->refcntu_column})
          if (counter) std::memset(row.second.data() + counter->offset, 0, counter->size);
      ++t->version;
      return 0;
    default: return t ? 0 : fail_with(DBS_E_NO_TABLE);
  }
}

int mem_open_table(DbsCursor* c) {
  journal("open_table %d", c->id);
  if (outcome("open_table") != 0) return -1;
  return table_of(c) ? 0 : fail_with(DBS_E_NO_TABLE);
}

int mem_close_table(DbsCursor* c) {
  journal("close_table %d", c->id);
  return 0;
}

int mem_attach_cursor(DbsCursor* c) {
  journal("attach_cursor %d", c->id);
  return outcome("attach_cursor");
}

int mem_detach_cursor(DbsCursor* c) {
  journal("detach_cursor %d", c->id);
  delete static_cast<MemCursor*>(c->dbms_private);
  c->dbms_private = nullptr;
  return outcome("detach_cursor");
}

// The column operation records what it is shown.
int mem_column(const DbsDdColumnEntry*, dbs_column* c) {
  c->dbms_length = static_cast<int16_t>(c->size);
  c->dbms_sql_type = c->type;
  return outcome("column");
}

// Storage parameters: word 1, the table's option word, carries the company.
int mem_storage(DbsSession*, const DbsDdMessage* m, int32_t* record) {
  record[1] = m->company;
  return outcome("storage");
}

// ---- seeded tables ----
//
// The seed file (seed=<path>) gives tables their first rows: a line per
// row, fields separated by tabs: the table name, the company, then
// "<column>=<value>" for the columns that are not zeros or blanks
// (integers and dates as numbers, reals in decimal, texts as they are, an
// array's elements separated by ","). The table is made with its rows when
// its dictionary for that company arrives and the table does not exist.

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t end; (end = text.find(separator, at)) != std::string::npos; at = end + 1) out.push_back(text.substr(at, end - at));
  out.push_back(text.substr(at));
  return out;
}

// The head entry of the dictionary column of that name.
const dbs_column* column_named(const dbs_dd* dd, const std::string& name) {
  for (int i = 0; i < dd->ntotal; ++i) {
    const dbs_column* c = dd->columns + i;
    if ((c->flags & DBS_COL_HEAD) && name == c->name) return c;
  }
  return nullptr;
}

int seed_table(const dbs_dd* dd) {
  FILE* f = std::fopen(config.seed.c_str(), "r");
  if (!f) {
    log_mesg("memdbms", __LINE__, "memdbms", 0, "memdbms: cannot read the seed file %s.", config.seed.c_str());
    return fail_with(DBS_E_INTERNAL);
  }
  auto table = std::make_unique<MemTable>(primary_of(dd));
  int rc = 0;
  char line[8192];
  while (rc == 0 && std::fgets(line, sizeof line, f)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const std::vector<std::string> fields = split(text, '\t');
    if (fields.size() < 2 || fields[0] != dd->table_name || std::atoi(fields[1].c_str()) != dd->phys_company) continue;
    std::string row(dd->row_length, '\0');
    for (int i = 0; i < dd->ntotal; ++i) {
      const dbs_column* c = dd->columns + i;
      if (c->type == DBS_T_STRING || c->type == DBS_T_TSTRING) std::memset(row.data() + c->offset, ' ', c->size);
    }
    for (size_t k = 2; k < fields.size(); ++k) {
      const size_t eq = fields[k].find('=');
      const dbs_column* c = column_named(dd, fields[k].substr(0, eq));
      if (eq == std::string::npos || !c) {
        log_mesg("memdbms", __LINE__, "memdbms", 0, "memdbms: seed field '%s' names no column of %s.", fields[k].c_str(),
                 dd->table_name);
        rc = fail_with(DBS_E_INTERNAL);
        break;
      }
      const std::string value = fields[k].substr(eq + 1);
      const bool array = (c->flags & DBS_COL_ARRAY) && !(c->flags & DBS_COL_COMPRESSED);
      const std::vector<std::string> elements = array ? split(value, ',') : std::vector<std::string>{value};
      const int size = dbs_dict_value_size(c);
      for (size_t e = 0; e < elements.size() && e < (array ? c->depth : 1u); ++e) {
        const std::string& v = elements[e];
        memdbms_put_value(c->type, reinterpret_cast<unsigned char*>(row.data()) + c->offset + e * static_cast<size_t>(size), size,
                          std::strtoll(v.c_str(), nullptr, 10), std::strtod(v.c_str(), nullptr), v);
      }
    }
    if (rc == 0) table->rows.emplace(key_of(primary_of(dd), reinterpret_cast<const unsigned char*>(row.data())), row);
  }
  std::fclose(f);
  if (rc == 0) {
    tables()[dd->phys_name] = std::move(table);
    ++tables_changes;
  }
  return rc;
}

int mem_dict(DbsSession*, dbs_dd* dd, const int32_t*) {
  char name[16];
  std::snprintf(name, sizeof name, "%.8s%03d", dd->table_name, dd->phys_company);
  name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  auto* text = static_cast<char*>(dbs_dict_alloc(dd->pool, std::strlen(name) + 1));
  if (!text) return fail_with(DBS_E_NOMEM);
  std::strcpy(text, name);
  dd->phys_name = text;
  journal("dict %s %s", dd->dd_key, text);
  if (!config.seed.empty() && !tables().count(text) && seed_table(dd) != 0) return -1;
  return outcome("dict");
}

// ---- SQL mode: the query-layer cursors (slots 16-20) ----
//
// Statements of the framework's shapes on the row engine: a select of one
// table by key columns equal to bound values (or all rows) with its output
// columns, inserts (deferred into an array insert and flushed on request),
// updates and deletes by bound key columns. Values lie in the bound buffers
// as the columns lie in a row, each as long as its column.

struct SqlCursor {
  int32_t kind = 0;
  DbsSession* session = nullptr;
  const dbs_dd* dd = nullptr;
  dbs_bind_list* keys = nullptr;
  dbs_bind_list* values = nullptr;
  dbs_bind_list* outputs = nullptr;
  bool lock = false;
  std::vector<std::string> result;  // primary keys of the selected rows
  size_t next = 0;
  std::vector<std::string> deferred;  // rows of the pending array insert
};

// The bound key values match the row.
bool keys_match(const dbs_bind_list* keys, const std::string& row) {
  if (!keys) return true;
  const auto* e = static_cast<const dbs_in_bind*>(keys->entries);
  for (int32_t i = 0; i < keys->count; ++i) {
    const dbs_column* c = e[i].column;
    if (c->offset + c->size > row.size() || !e[i].value) return false;
    if (std::memcmp(row.data() + c->offset, e[i].value, c->size) != 0) return false;
  }
  return true;
}

std::vector<std::string> matching(MemTable* t, const dbs_bind_list* keys) {
  std::vector<std::string> out;
  for (const auto& row : t->rows)
    if (keys_match(keys, row.second)) out.push_back(row.first);
  return out;
}

int32_t be32_of(const unsigned char* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

// The bound values written into a row; an increment adds to a long column.
void apply_values(const dbs_bind_list* values, std::string& row) {
  const auto* e = static_cast<const dbs_in_bind*>(values->entries);
  for (int32_t i = 0; i < values->count; ++i) {
    const dbs_column* c = e[i].column;
    if (c->offset + c->size > row.size() || !e[i].value) continue;
    auto* at = reinterpret_cast<unsigned char*>(row.data() + c->offset);
    const auto* v = static_cast<const unsigned char*>(e[i].value);
    if ((e[i].bind_flags & DBS_BIND_INCREMENT) && c->type == DBS_T_LONG && c->size == 4) {
      const uint32_t sum = static_cast<uint32_t>(be32_of(at)) + static_cast<uint32_t>(be32_of(v));
      for (int k = 0; k < 4; ++k) at[k] = static_cast<unsigned char>(sum >> (24 - 8 * k));
    } else {
      std::memcpy(at, v, c->size);
    }
  }
}

// Inserts rows in order: the first `deferred` ones are the array insert's,
// whose duplicates are passed over; a duplicate of another row ends with
// 100 (the rows before it stay).
int insert_rows(SqlCursor* k, MemTable* t, const std::vector<std::string>& rows, size_t deferred, int32_t* done) {
  const dbs_index* primary = primary_of(k->dd);
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& row = rows[i];
    const std::string pk = key_of(primary, reinterpret_cast<const unsigned char*>(row.data()));
    if (check_lock(t, pk, k->session->id, false) != 0) return -1;
    if (!t->rows.emplace(pk, row).second) {
      if (i < deferred) continue;
      return fail_with(kDuplicate);
    }
    ++t->version;
    ++*done;
  }
  return 0;
}

const char* kind_name(int32_t kind) {
  switch (kind) {
    case 1: return "select";
    case 2: return "insert";
    case 3: return "update";
    case 4: return "delete";
    default: return "?";
  }
}

int refuse(const char* what) {
  log_mesg("memdbms", __LINE__, "memdbms", 0, "memdbms: %s is not supported in SQL mode.", what);
  return fail_with(DBS_E_INTERNAL);
}

const char* name_of(const dbs_dd* dd) { return dd->phys_name ? dd->phys_name : dd->dd_key; }
int32_t count_of(const dbs_bind_list* list) { return list ? list->count : 0; }
int32_t array_of(const dbs_bind_list* list) { return list ? list->array_size : 0; }

int sql_open(int32_t kind, void** cursor, void* record) {
  if (outcome("open_cursor") != 0) {
    journal("open_cursor %s", kind_name(kind));
    return -1;
  }
  auto k = std::make_unique<SqlCursor>();
  k->kind = kind;
  switch (kind) {
    case DBS_STMT_SELECT: {
      auto* r = static_cast<DbsSelectRecord*>(record);
      const auto options = reinterpret_cast<intptr_t>(r->words[DBS_SEL_OPTIONS]);
      if (options & 1) return refuse("a select plan with a query tree");
      for (int i = 5; i < 21; ++i)
        if (i != DBS_SEL_OPTIONS && i != 20 && r->words[i]) return refuse("a select plan with joins, conditions or hints");
      k->session = static_cast<DbsSession*>(r->words[DBS_SEL_SESSION]);
      k->dd = static_cast<const dbs_dd*>(r->words[DBS_SEL_DD]);
      k->outputs = static_cast<dbs_bind_list*>(r->words[DBS_SEL_OUTPUTS]);
      k->keys = static_cast<dbs_bind_list*>(r->words[DBS_SEL_KEYS]);
      k->lock = (options & 2) != 0;
      if (!k->outputs) return refuse("a select without output columns");
      break;
    }
    case DBS_STMT_INSERT: {
      auto* r = static_cast<DbsInsertRecord*>(record);
      k->session = r->table->session;
      k->dd = r->table->dd;
      k->values = r->values;
      break;
    }
    case DBS_STMT_UPDATE: {
      auto* r = static_cast<DbsUpdateRecord*>(record);
      k->session = r->session;
      k->dd = r->dd;
      k->values = r->values;
      k->keys = r->keys;
      break;
    }
    case DBS_STMT_DELETE: {
      auto* r = static_cast<DbsDeleteRecord*>(record);
      k->session = r->session;
      k->dd = r->dd;
      k->keys = r->keys;
      break;
    }
    default: return refuse("a statement kind outside 1-4");
  }
  if ((kind == DBS_STMT_INSERT || kind == DBS_STMT_UPDATE) && !k->values) return refuse("a statement without values");
  const dbs_bind_list* shown = kind == DBS_STMT_SELECT ? k->outputs : k->values;
  journal("open_cursor %s %s keys %d %s %d array %d%s%s", kind_name(kind), name_of(k->dd), count_of(k->keys),
          kind == DBS_STMT_SELECT ? "outputs" : "values", count_of(shown), array_of(shown), k->lock ? " lock" : "",
          k->values && count_of(k->values) && (static_cast<dbs_in_bind*>(k->values->entries)[0].bind_flags & DBS_BIND_INCREMENT)
              ? " increment" : "");
  *cursor = k.release();
  return 0;
}

int sql_exec(void* cursor, int32_t mode, int32_t* rows) {
  auto* k = static_cast<SqlCursor*>(cursor);
  *rows = 0;
  journal("exec_cursor %s %s %d", kind_name(k->kind), name_of(k->dd), mode);
  if (outcome("exec_cursor") != 0) return -1;
  MemTable* t = table_named(k->dd);
  if (!t) return fail_with(DBS_E_NO_TABLE);
  const int32_t session = k->session->id;
  switch (k->kind) {
    case DBS_STMT_SELECT:
      k->result = matching(t, k->keys);
      k->next = 0;
      return 0;
    case DBS_STMT_INSERT: {
      // Mode 1 defers the row into the array insert, 4 flushes it with the
      // rows deferred before, 8 flushes only; a row sent at once goes after
      // the rows deferred before it, so that the order holds.
      std::vector<std::string> now;
      if (!(mode & 8)) {
        std::string row(k->dd->row_length, '\0');
        apply_values(k->values, row);
        if (mode & 1)
          k->deferred.push_back(std::move(row));
        else
          now.push_back(std::move(row));
      }
      size_t deferred = 0;
      if ((mode & (4 | 8)) || !(mode & 1)) {
        deferred = k->deferred.size();
        now.insert(now.begin(), std::make_move_iterator(k->deferred.begin()), std::make_move_iterator(k->deferred.end()));
        k->deferred.clear();
      }
      return insert_rows(k, t, now, deferred, rows);
    }
    default: {
      const std::vector<std::string> keys = matching(t, k->keys);
      for (const std::string& pk : keys)
        if (check_lock(t, pk, session, false) != 0) return -1;
      for (const std::string& pk : keys) {
        if (k->kind == DBS_STMT_DELETE) {
          t->locks.erase(pk);
          t->rows.erase(pk);
        } else {
          std::string& row = t->rows.find(pk)->second;
          std::string changed = row;
          apply_values(k->values, changed);
          const std::string new_pk = key_of(primary_of(k->dd), reinterpret_cast<const unsigned char*>(changed.data()));
          if (new_pk != pk) {
            if (t->rows.count(new_pk)) return fail_with(kDuplicate);
            t->rows.erase(pk);
            t->rows.emplace(new_pk, changed);
          } else {
            row = changed;
          }
        }
        ++t->version;
        ++*rows;
      }
      return 0;
    }
  }
}

// The next selected row into the output targets; a locking select takes the
// row's lock (107 when another session holds it, the row stays next).
int sql_fetch(void* cursor) {
  auto* k = static_cast<SqlCursor*>(cursor);
  journal("fetch_cursor %s %s", kind_name(k->kind), name_of(k->dd));
  if (outcome("fetch_cursor") != 0) return -1;
  MemTable* t = table_named(k->dd);
  if (!t) return fail_with(DBS_E_NO_TABLE);
  for (; k->next < k->result.size(); ++k->next) {
    const std::string& pk = k->result[k->next];
    auto it = t->rows.find(pk);
    if (it == t->rows.end()) continue;
    if (k->lock && check_lock(t, pk, k->session->id, true) != 0) return -1;
    auto* e = static_cast<dbs_out_bind*>(k->outputs->entries);
    for (int32_t i = 0; i < k->outputs->count; ++i) {
      const dbs_column* c = e[i].column;
      if (!e[i].target || c->offset + c->size > it->second.size()) continue;
      std::memcpy(e[i].target, it->second.data() + c->offset, c->size);
      e[i].state = 0;
    }
    ++k->next;
    return 0;
  }
  return fail_with(kEndOfFile);
}

int sql_break(void* cursor) {
  auto* k = static_cast<SqlCursor*>(cursor);
  journal("break_cursor %s %s", kind_name(k->kind), name_of(k->dd));
  k->result.clear();
  k->next = 0;
  return outcome("break_cursor");
}

// Rows still deferred are dropped: the framework flushes before it closes.
int sql_close(void* cursor) {
  auto* k = static_cast<SqlCursor*>(cursor);
  journal("close_cursor %s %s", kind_name(k->kind), name_of(k->dd));
  if (outcome("close_cursor") != 0) return -1;
  delete k;
  return 0;
}

// ---- Query-layer mode (sql=qdb): the cursors of the DB2-like set ----
//
// The slots open the query layer's cursors, so that every statement is the
// text the query layer generates for a DBMS with the DB2 set's dialect:
// marker "?", "||", first property word 0xa0740, second 0x6c, values on 4
// bytes for types 1-5, 7 and 12. Rows are not computed: each text is served
// the rows a test gives for it (memdbms_serve or the rows file), then the
// end of data (110) or the error code given with it. Rows processed by an
// insert, update or delete are the rows given for its text.

struct Served {
  int32_t rows = 0;
  int32_t end = kEndOfFile;
};
std::map<std::string, Served>& served() {
  static std::map<std::string, Served> m;
  return m;
}

// The DBMS side of a query-layer cursor.
struct QdbSide {
  std::string text;
  int32_t left = 0;
};

QdbSide* side_of(QdbCursor* c) { return static_cast<QdbSide*>(c->dbms_cursor); }

int qdb_align(int type, int32_t offset) {
  switch (type) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 12: return (4 - offset % 4) % 4;
    default: return 0;
  }
}

// Value types of binds and select items without a dictionary column: the
// dictionary types 1-12.
int qdb_in_type(QdbBind* entry, _qp_operand*) {
  if (entry->word4 >= 1 && entry->word4 <= 12) return 0;
  drvhook::set_errno(DBS_E_INTERNAL);
  return -1;
}
int qdb_out_type(dbs_out_bind* entry) {
  if (entry->type >= 1 && entry->type <= 12) return 0;
  drvhook::set_errno(DBS_E_INTERNAL);
  return -1;
}

void qdb_set_db2_dialect() {
  QdbDialect d;
  d.marker = "?";
  d.concat = "||";
  d.prop1 = 0xa0740;
  d.prop2 = 0x6c;
  d.align = qdb_align;
  d.in_value_type = qdb_in_type;
  d.out_value_type = qdb_out_type;
  d.indicator_width = 4;
  qdb_set_dialect(d);
}

int qdb_open(int32_t kind, void** cursor, void* record) {
  if (outcome("open_cursor") != 0) {
    journal("open_cursor %s", kind_name(kind));
    return -1;
  }
  char buffer[8192];
  QdbOpenRequest r{};
  r.buffer = buffer;
  r.buffer_size = sizeof buffer;
  QdbCursor* c = nullptr;
  int result = -1;
  switch (kind) {
    case 1: result = qdb_open_select_cursor(static_cast<qp_db_plan*>(record), &c, &r); break;
    case 2: result = qdb_open_insert_cursor(static_cast<QdbInsertRequest*>(record), &c, &r); break;
    case 3: result = qdb_open_update_cursor(static_cast<QdbUpdateRequest*>(record), &c, &r); break;
    case 4: result = qdb_open_delete_cursor(static_cast<QdbDeleteRequest*>(record), &c, &r); break;
    default: return refuse("a statement kind outside 1-4");
  }
  if (result != 0 || !c) {
    journal("open_cursor %s failed %d", kind_name(kind), drvhook::get_errno());
    return -1;
  }
  auto* side = new QdbSide{buffer, 0};
  c->dbms_cursor = side;
  c->text = side->text.data();
  c->state |= QDB_CS_OPENED;
  journal("open_cursor %s %s", kind_name(kind), c->text);
  *cursor = c;
  return 0;
}

int qdb_exec(void* cursor, int32_t mode, int32_t* rows) {
  auto* c = static_cast<QdbCursor*>(cursor);
  *rows = 0;
  journal("exec_cursor %s %d", c->text, mode);
  if (outcome("exec_cursor") != 0) return -1;
  const auto it = served().find(side_of(c)->text);
  side_of(c)->left = it == served().end() ? 0 : it->second.rows;
  c->state = (c->state | QDB_CS_EXECUTED) & ~(QDB_CS_EXHAUSTED | QDB_CS_BROKEN);
  if (c->kind == 1)
    qdb_exec_iter_cursors(c);
  else
    *rows = side_of(c)->left;
  return 0;
}

// A row of the cursor (nothing is written into the buffers), or the end of
// its text's rows; a parent goes on with the next step of its iteration.
int qdb_fetch(void* cursor) {
  auto* c = static_cast<QdbCursor*>(cursor);
  const int step = qdb_iter_step(c, 1);
  if (step < 1) return step;
  if (outcome("fetch_cursor") != 0) return -1;
  QdbSide* side = side_of(c);
  if (side->left > 0) {
    --side->left;
    journal("fetch_cursor %s row", c->text);
    return 0;
  }
  const auto it = served().find(side->text);
  const int32_t end = it == served().end() ? kEndOfFile : it->second.end;
  journal("fetch_cursor %s %d", c->text, end);
  c->state |= QDB_CS_EXHAUSTED;
  if (end == kEndOfFile && (c->plan & QDB_PLAN_PARENT)) return qdb_iter_step(c, 2);
  drvhook::set_errno(end);
  return -1;
}

int qdb_break(void* cursor) {
  auto* c = static_cast<QdbCursor*>(cursor);
  journal("break_cursor %s", c->text);
  side_of(c)->left = 0;
  c->state = (c->state | QDB_CS_BROKEN) & ~QDB_CS_EXECUTED;
  const int r = qdb_break_iter_cursors(c);
  return outcome("break_cursor") != 0 ? -1 : r;
}

// Closes the cursor and every child of its family; its memory stays with
// the request's pool.
int qdb_close(void* cursor) {
  auto* c = static_cast<QdbCursor*>(cursor);
  journal("close_cursor %s", c->text);
  if (outcome("close_cursor") != 0) return -1;
  const int r = qdb_close_iter_cursors(c);
  c->state &= ~QDB_CS_OPENED;
  c->text = nullptr;
  delete side_of(c);
  c->dbms_cursor = nullptr;
  return r;
}

// The rows file: a line per text, "<rows>\t<end code>\t<text>".
void read_rows_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    log_mesg("memdbms", __LINE__, "memdbms", 0, "memdbms: cannot read the rows file %s.", path.c_str());
    return;
  }
  char line[8192];
  while (std::fgets(line, sizeof line, f)) {
    char* nl = std::strchr(line, '\n');
    if (nl) *nl = '\0';
    char* end = nullptr;
    const long rows = std::strtol(line, &end, 10);
    if (end == line || *end != '\t') continue;
    char* text = nullptr;
    const long code = std::strtol(end + 1, &text, 10);
    if (text == end + 1 || *text != '\t') continue;
    memdbms_serve(text + 1, static_cast<int32_t>(rows), static_cast<int32_t>(code));
  }
  std::fclose(f);
}

// Read at every start of the layer (an in-process driver starts again in
// the same process): what the setting leaves out has its default.
void configure() {
  config = Config{};
  const char* text = std::getenv("MEMDBMS");
  if (!text) return;
  std::string all(text);
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find(',', at);
    if (end == std::string::npos) end = all.size();
    const std::string item = all.substr(at, end - at);
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
    if (key == "set") config.sqs = value == "sqs";
    if (key == "level") config.level = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    if (key == "sessions") config.sessions = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 0));
    if (key == "journal") config.journal = value;
    if (key == "usertype" && !value.empty()) config.user_type = value[0];
    if (key == "sql") config.sql = value != "0";
    if (key == "sql" && value == "qdb") config.qdb = true;
    if (key == "served") config.rows_file = value;
    if (key == "agent") config.agent = value != "0";
    if (key == "seed") config.seed = value;
    if (key == "rows" && value == "keys") config.key_reads_only = true;
    if (key == "ddfetch") {
      const size_t colon = value.find(':');
      config.ddfetch_table = value.substr(0, colon);
      if (colon != std::string::npos) config.ddfetch_company = static_cast<int>(std::strtol(value.c_str() + colon + 1, nullptr, 10));
    }
    if (key == "fail") {
      const size_t colon = value.find(':');
      config.fail_slot = value.substr(0, colon);
      if (colon != std::string::npos) config.fail_code = static_cast<int32_t>(std::strtol(value.c_str() + colon + 1, nullptr, 0));
    }
    at = end + 1;
  }
}

}  // namespace

void memdbms_serve(const char* text, int32_t rows, int32_t end) { served()[text] = Served{rows, end}; }

// ---- the row engine as the SQL engine's leaves see it (memdbms_int.h) ----

void memdbms_put_value(int type, unsigned char* at, int size, int64_t integer, double real, const std::string& text) {
  switch (type) {
    case DBS_T_FLOAT: float_in(real, at); return;
    case DBS_T_DOUBLE: double_in(real, at); return;
    case DBS_T_STRING:
    case DBS_T_RAW:
    case DBS_T_TSTRING:
      std::memset(at, ' ', static_cast<size_t>(size));
      std::memcpy(at, text.data(), std::min(text.size(), static_cast<size_t>(size)));
      return;
    default: {
      const auto u = static_cast<uint64_t>(integer);
      for (int k = 0; k < size; ++k) at[k] = static_cast<unsigned char>(u >> (8 * (size - 1 - k)));
    }
  }
}

bool memdbms_engine_rows(const dbs_dd* dd, std::vector<std::pair<std::string, std::string>>* rows) {
  MemTable* t = table_named(dd);
  if (!t) return false;
  rows->assign(t->rows.begin(), t->rows.end());
  return true;
}

int memdbms_engine_delete(const dbs_dd* dd, const std::string& key) {
  MemTable* t = table_named(dd);
  if (!t) return fail_with(DBS_E_NO_TABLE);
  t->locks.erase(key);
  if (t->rows.erase(key)) ++t->version;
  return 0;
}

int memdbms_engine_replace(const dbs_dd* dd, const std::string& key, const std::string& row) {
  MemTable* t = table_named(dd);
  if (!t) return fail_with(DBS_E_NO_TABLE);
  auto it = t->rows.find(key);
  if (it == t->rows.end() || row.size() != it->second.size()) return fail_with(kNotFound);
  const std::string new_key = key_of(primary_of(dd), reinterpret_cast<const unsigned char*>(row.data()));
  if (new_key == key) {
    it->second = row;
  } else {
    if (t->rows.count(new_key)) return fail_with(kDuplicate);
    t->rows.erase(it);
    t->rows.emplace(new_key, row);
    t->locks.erase(key);
  }
  ++t->version;
  return 0;
}
void memdbms_serve_clear() { served().clear(); }

int dbms_idxopt(int query, int32_t option) {
  switch (query) {
    case 0: return (option & 0x1000) != 0;
    case 3: return (option >> 16) & 0xff;
    case 4: return (option & 0x100) != 0;  // the index asks for iteration
    case 5: return (option & 0x200) != 0;  // the filter plan
    case 6: return (option & 0x80) != 0;   // the nested plan
    default: return 0;
  }
}

extern "C" uint32_t dbs_layer_init(DbsServer* s) {
  configure();
  journal("init");
  s->slot.attach_server = attach_server;
  s->slot.detach_server = detach_server;
  s->slot.exec_server = exec_server;
  s->slot.open_session = mem_open_session;
  s->slot.detach_session_hook = mem_detach_session_hook;
  s->slot.attach_session_hook = mem_attach_session_hook;
  s->slot.close_session = mem_close_session;
  s->slot.exec_session = exec_session;
  s->slot.create_single_row_table = mem_create_single_row_table;
  s->slot.exec_table = mem_exec_table;
  s->slot.open_table = mem_open_table;
  s->slot.detach_cursor_hook = mem_detach_cursor;
  s->slot.attach_cursor_hook = mem_attach_cursor;
  s->slot.close_table = mem_close_table;
  s->slot.exec_row = mem_exec_row;
  s->slot.column_op = mem_column;
  s->slot.storage_params = mem_storage;
  s->slot.dict_op = mem_dict;
  if (config.qdb) {
    s->slot.open_cursor = qdb_open;
    s->slot.close_cursor = qdb_close;
    s->slot.exec_cursor = qdb_exec;
    s->slot.fetch_cursor = qdb_fetch;
    s->slot.break_cursor = qdb_break;
    s->slot.slots25_34[25 - 25] = reinterpret_cast<DbsAnySlot>(qdb_out_type);
    s->slot.slots25_34[34 - 25] = reinterpret_cast<DbsAnySlot>(qdb_align);
    s->second_operator = "?";
    served().clear();
    if (!config.rows_file.empty()) read_rows_file(config.rows_file);
  } else if (config.sql) {
    s->slot.open_cursor = sql_open;
    s->slot.close_cursor = sql_close;
    s->slot.exec_cursor = sql_exec;
    s->slot.fetch_cursor = sql_fetch;
    s->slot.break_cursor = sql_break;
  }
  dbs_install_key_conversions(s);
  if (config.user_type) dbs_set_user_type(config.user_type);
  if (s->max_sessions == 0) s->max_sessions = config.sessions;
  s->array_mode = 2;
  s->name_bytes[0] = 0;
  s->name_bytes[1] = 1;
  s->elem_separator = s->dot_replacement = s->part_separator = '_';
  s->column_prefix = "t_";
  s->hash_prefix = "hash";
  s->dbms_properties = 6;
  s->dict_properties = 0x40;
  if (config.sqs) {
    s->max_columns = 1024;
    s->concat_operator = "+";
    s->profile_name = "msqlprof";
    s->statistics_name = "msqlstat";
  } else {
    s->max_columns = 500;
    s->max_column_length = s->max_raw_length = 254;
    s->concat_operator = "||";
    s->profile_name = "db2prof";
    s->statistics_name = "db2stat";
  }
  qdb_layer_init(s);
  if (config.qdb) qdb_set_db2_dialect();
  if (config.agent) {
    if (memdbms_agent_install)
      memdbms_agent_install();
    else
      log_mesg("memdbms", __LINE__, "memdbms", 0, "memdbms: this program has no SQL agent.");
  }
  return config.level;
}
