// The fake driver's tables in SQLite (dbdrv_store.h).
#include "test/peers/dbdrv/dbdrv_store.h"

#include "test/peers/dbdrv/dbdrv_store_int.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>

namespace dbdrv {

namespace {

// Keeps tables in a SQLite file and applies packed change records to them on behalf of several
// sessions over one connection. A table is registered by define, made in SQL by ensure on first
// use, changed by take and made permanent by commit. The member applied_ names the session whose
// changes sit in the open transaction, negative for none; pending_ holds the records of each
// session, so that a rolled back transaction can be replayed. Whatever needs the database without
// another session's changes calls unapply first, and open has to succeed before SQL can run.
#define DBDRV_COLUMNS "dbdrv_columns"

}  // namespace

Store::~Store() {
  unapply();
  // sqlite3_close refuses a connection that still has prepared statements, so they go first.
  forget_statements();
  if (db_) sqlite3_close(db_);
}

void Store::forget_statements() {
  for (auto& [key, st] : statements_) sqlite3_finalize(st);
  statements_.clear();
}

// Returns the cached statement for the key and calls sql only on a miss. The key must therefore
// determine the SQL text, which is why callers join a prefix for the operation with the table's
// name. A failed prepare gives null and is not cached, so the next call tries again.
sqlite3_stmt* Store::statement(const std::string& key, const std::function<std::string()>& sql) {
  auto found = statements_.find(key);
  if (found != statements_.end()) {
    // A reset keeps the old bindings; clearing them makes a parameter that is not bound this time
    // NULL instead of a value from the last use.
    sqlite3_clear_bindings(found->second);
    return found->second;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql().c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return nullptr;
  }
  statements_[key] = st;
  return st;
}

// Takes the path from the environment and puts the driver's name in place of the first %n:
// "/tmp/%n.db" with driver "abc" opens "/tmp/abc.db". An unset or empty variable gives false and
// leaves db_ as it was.
bool Store::open(const std::string& driver) {
  const char* variable = std::getenv("DBDRV_DB");
  if (!variable || !*variable) return false;
  std::string path = variable;
  if (size_t at = path.find("%n"); at != std::string::npos) path.replace(at, 2, driver);
  // One thread uses the store: SQLite's own locking is not needed.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed as well.
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  path_ = path;
  driver_ = driver;
  // The journal in memory still allows rollbacks, but together with synchronous=OFF it gives up
  // protection of the file against a crash in exchange for speed.
  exec("PRAGMA journal_mode=MEMORY");
  exec("PRAGMA synchronous=OFF");
  // The statement-wire peer works on the same file between requests.
  sqlite3_busy_timeout(db_, 5000);
  // The column list: this driver knows no dictionary yet.
  exec("CREATE TABLE IF NOT EXISTS " DBDRV_COLUMNS " (driver TEXT, tab TEXT, pos INTEGER, name TEXT, kind INTEGER, "
       "size INTEGER, count INTEGER, kept INTEGER, keypart INTEGER)");
  // Only this driver's rows go; other drivers sharing the file keep their column lists.
  if (sqlite3_stmt* del = statement("Xforget", [] { return "DELETE FROM " DBDRV_COLUMNS " WHERE driver = ?"; })) {
    sqlite3_bind_text(del, 1, driver_.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(del);
    sqlite3_reset(del);
  }
  // Tables of an earlier run of this database are there already.
  sqlite3_stmt* st = nullptr;
  // The names put in created_ let ensure skip the CREATE. The column list is left out, which also
  // keeps it out of dump.
  if (sqlite3_prepare_v2(db_, "SELECT name FROM sqlite_master WHERE type='table' AND name <> '" DBDRV_COLUMNS "'", -1,
                         &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) created_.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  sqlite3_finalize(st);
  return true;
}

// Registers or replaces a definition. It is kept in memory even without a database; with one, the
// column list is rewritten in a single transaction, the old rows deleted before the new ones are
// added.
void Store::define(const std::string& table, const StoreTable& def) {
  StoreTable& kept = tables_[table] = def;
  // The starts are the columns' positions in a packed record, worked out once here because apply
  // and read use them for each record or row.
  kept.starts = column_starts(kept);
  if (!db_) return;
  unapply();  // the list is written outside the kept changes
  exec("BEGIN");
  sqlite3_stmt* del = statement("Xdrop", [] { return "DELETE FROM " DBDRV_COLUMNS " WHERE driver = ? AND tab = ?"; });
  sqlite3_stmt* add = statement("Xadd", [] { return "INSERT INTO " DBDRV_COLUMNS " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"; });
  if (del && add) {
    sqlite3_bind_text(del, 1, driver_.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(del, 2, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(del);
    sqlite3_reset(del);
    for (size_t i = 0; i < def.columns.size(); ++i) {
      const StoreColumn& c = def.columns[i];
      const auto part = std::find(def.key.begin(), def.key.end(), static_cast<int>(i));
      sqlite3_clear_bindings(add);
      sqlite3_bind_text(add, 1, driver_.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(add, 2, table.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(add, 3, static_cast<int>(i));
      sqlite3_bind_text(add, 4, c.name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(add, 5, c.kind);
      sqlite3_bind_int(add, 6, c.size);
      sqlite3_bind_int(add, 7, c.count);
      sqlite3_bind_int(add, 8, c.kept ? 1 : 0);
      // The place in the key counted from 1, or 0 for a column outside it. With key {2, 0}, column
      // 2 gets 1, column 0 gets 2 and column 1 gets 0.
      sqlite3_bind_int(add, 9, part == def.key.end() ? 0 : static_cast<int>(part - def.key.begin()) + 1);
      sqlite3_step(add);
      sqlite3_reset(add);
    }
  }
  exec("COMMIT");
}

bool Store::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Builds the SQL name once for each table and number: "tab" with 7 becomes "tab007". The plain
// form goes into statement keys, the quoted one into SQL text.
const Store::Names& Store::names(const std::string& table, int compnr) {
  auto [at, added] = names_.try_emplace(std::make_pair(table, compnr));
  if (added) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", compnr);
    at->second.plain = table + number;
    at->second.quoted = quoted(at->second.plain);
  }
  return at->second;
}

// Makes the SQL table on first use and returns false for a table that was not defined or could not
// be created.
bool Store::ensure(const std::string& table, int compnr) {
  auto t = tables_.find(table);
  if (t == tables_.end()) return false;
  const std::string name = sql_name(table, compnr);
  if (created_.count(name)) return true;
  // Made inside the open transaction, the table would vanish with the next rollback while created_
  // still listed it, and nothing would create it again.
  unapply();  // a table is made outside the kept changes
  std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted(name) + " (";
  bool first = true;
  // The SQL columns follow the definition's order without those not kept. The INSERT in apply
  // names no columns and select_row reads by index, so both rely on this order.
  for (const StoreColumn& c : t->second.columns) {
    if (!c.kept) continue;
    sql += (first ? "" : ", ") + quoted(c.name) + (integer(c) ? " INTEGER" : text(c) ? " TEXT" : " BLOB");
    first = false;
  }
  // The primary key is what turns a duplicate insert into the constraint error that apply reports
  // as 100.
  if (!t->second.key.empty()) {
    sql += ", PRIMARY KEY (";
    for (size_t i = 0; i < t->second.key.size(); ++i)
      sql += (i ? ", " : "") + quoted(t->second.columns[static_cast<size_t>(t->second.key[i])].name);
    sql += ")";
  }
  sql += ")";
  if (!exec(sql.c_str())) return false;
  created_.insert(name);
  return true;
}

// Reads one row by key and rebuilds it in the layout of a packed record. The key holds the key
// columns' bytes one after another, in key order and each at its full size. A table without key
// columns yields an incomplete WHERE, so the prepare fails and the result is false.
bool Store::select_row(const std::string& table, int compnr, const std::string& key, std::string* packed) {
  const StoreTable& t = tables_[table];
  const std::string name = sql_name(table, compnr);
  sqlite3_stmt* st = statement("S" + name, [&] {
    std::string sql = "SELECT ";
    bool first = true;
    for (const StoreColumn& c : t.columns) {
      if (!c.kept) continue;
      sql += (first ? "" : ", ") + quoted(c.name);
      first = false;
    }
    sql += " FROM " + quoted(name) + " WHERE ";
    for (size_t i = 0; i < t.key.size(); ++i)
      sql += (i ? " AND " : "") + quoted(t.columns[static_cast<size_t>(t.key[i])].name) + " = ?";
    return sql;
  });
  if (!st) return false;
  size_t at = 0;
  for (size_t i = 0; i < t.key.size(); ++i) {
    const StoreColumn& c = t.columns[static_cast<size_t>(t.key[i])];
    // With a key that is too short the remaining parameters stay NULL, and a comparison with NULL
    // matches no row.
    if (at + static_cast<size_t>(c.size) > key.size()) break;
    bind_value(st, static_cast<int>(i + 1), c, key.data() + at);
    at += static_cast<size_t>(c.size);
  }
  bool found = false;
  if (sqlite3_step(st) == SQLITE_ROW) {
    found = true;
    // The zero header and the zero filling of columns not kept hold each later column at its place
    // in t.starts, which read depends on.
    packed->assign(kHeader, '\0');
    int index = 0;
    for (const StoreColumn& c : t.columns) {
      if (c.kept) {
        *packed += column_value(st, index++, c);
      } else {
        *packed += std::string(static_cast<size_t>(c.size), '\0');
      }
    }
  }
  // The reset ends the read; a statement left on its row would go on holding its read lock.
  sqlite3_reset(st);
  return found;
}

// Applies one record to whatever transaction is open. The header has the sequence at 0, the kind
// at 4 and the flags at 8, and the columns follow at kHeader. The result is 0 when done; the code
// here gives 100 for a violated constraint, 111 for a missing row and 215 for other failures. Kind
// 3 only stores its image in old_image for a following kind 4 or 7, so callers pass the same
// string through a whole run of records, in order.
int32_t Store::apply(const StoreRecord& r, std::string* old_image) {
  auto found = tables_.find(r.table);
  if (found == tables_.end() || r.packed.size() < kHeader) return 215;
  const StoreTable& t = found->second;
  const int32_t kind = be32(r.packed, 4), flags = be32(r.packed, 8);
  const Names& names_of = names(r.table, r.compnr);
  const std::string& name = names_of.quoted;
  const std::vector<size_t>& at = t.starts;
  auto bind_all = [&](sqlite3_stmt* st, int first) {
    int index = first;
    for (size_t i = 0; i < t.columns.size(); ++i)
      if (t.columns[i].kept) bind_value(st, index++, t.columns[i], r.packed.data() + at[i]);
    return index;
  };
  auto where_key = [&]() {
    std::string w;
    for (size_t i = 0; i < t.key.size(); ++i)
      w += (i ? " AND " : "") + quoted(t.columns[static_cast<size_t>(t.key[i])].name) + " = ?";
    return w;
  };
  auto bind_key = [&](sqlite3_stmt* st, int first, const std::string& key) {
    size_t k = 0;
    for (size_t i = 0; i < t.key.size(); ++i) {
      const StoreColumn& c = t.columns[static_cast<size_t>(t.key[i])];
      bind_value(st, first + static_cast<int>(i), c, key.data() + k);
      k += static_cast<size_t>(c.size);
    }
  };
  const std::string& plain = names_of.plain;
  // Runs one cached statement to its end. The reset comes before the result is judged, so a failed
  // statement is ready for reuse too.
  auto run = [&](const char* kind_key, auto sql, auto binder) -> int {
    sqlite3_stmt* st = statement(kind_key + plain, sql);
    if (!st) return 215;
    binder(st);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc == SQLITE_DONE) return 0;
    // The low byte drops SQLite's extended detail: a primary key violation, 1555, becomes 19,
    // which is SQLITE_CONSTRAINT.
    return (rc & 0xff) == SQLITE_CONSTRAINT ? 100 : 215;
  };
  switch (kind) {
    case 1: {
      auto sql = [&] {
        std::string text = "INSERT INTO " + name + " VALUES (";
        int n = 0;
        for (const StoreColumn& c : t.columns) n += c.kept ? 1 : 0;
        // Three kept columns give "VALUES (?, ?, ?)".
        for (int i = 0; i < n; ++i) text += i ? ", ?" : "?";
        return text + ")";
      };
      const int rc = run("I", sql, [&](sqlite3_stmt* st) { bind_all(st, 1); });
      // The parents after the row: a row that did not go in counts nowhere.
      if (rc != 0 || !(flags & kMaintainParents)) return rc;
      Change c{r.compnr};
      return insert_refs(c, r.table, r.packed, flags);
    }
    case 2:
    case 6: {
      Change c{r.compnr};
      return remove_row(c, r.table, r.packed, flags, kind == 6, nullptr);
    }
    case 3: *old_image = r.packed; return 0;
    case 4:
    case 7: {
      // Without an old image there is nothing to compare the row with.
      const bool compared = !old_image->empty();
      const std::string before = compared ? *old_image : r.packed;
      // An image serves one update only; left in place, it would be compared with the row of the
      // next update that brings none.
      old_image->clear();
      Change c{r.compnr};
      return change_row(c, r.table, before, r.packed, compared ? flags : flags | kSkipCompare, kind == 7 ? 1 : 0,
                        nullptr);
    }
    case 5: {
      // Reference counters of the row the key names: the row must exist;
      // an even code changes its counter by half of it, an odd one sets it
      // to half of it.
      const std::string key = key_of(t, r.packed);
      std::string stored;
      if (!select_row(r.table, r.compnr, key, &stored)) return 111;
      for (size_t i = 0; i < t.columns.size(); ++i) {
        const StoreColumn& c = t.columns[i];
        const std::string& n = c.name;
        const bool counter = n.size() >= 7 && (n.compare(n.size() - 7, 7, "Refcntu") == 0 ||
                                               n.compare(n.size() - 7, 7, "Refcntd") == 0);
        if (!counter || c.size != 4) continue;
        const int32_t code = be32(r.packed, at[i]);
        if (code == 0) continue;
        // Code 6 adds 3, code 7 sets the counter to 3 and code -4 takes 2 away.
        const bool absolute = code & 1;
        const std::string set = "UPDATE " + name + " SET " + quoted(n) + " = " + (absolute ? "" : quoted(n) + " + ") +
                                "? WHERE " + where_key();
        // The column's name and the V or C are part of the statement key, because each counter and
        // each mode has its own SQL text.
        const int rc = run(((absolute ? "V" : "C") + n).c_str(), [&] { return set; }, [&](sqlite3_stmt* st) {
          sqlite3_bind_int(st, 1, code / 2);
          bind_key(st, 2, key);
        });
        if (rc != 0) return rc;
      }
      return 0;
    }
    case 9:
    case 10: {
      // The table emptied by one record; the commit that flag 1 asks for is
      // the client's next one, and a dropped table stays, empty.
      Change c{r.compnr};
      return clear_rows(c, r.table, flags);
    }
    default: return 0;  // refresh and the rest: nothing kept here
  }
}

// The changes of one session at a time stay applied in an open SQLite
// transaction, so that its commit needs no second pass; any other
// session's access first rolls them back (they are kept as records and
// applied again when their session comes back).
void Store::unapply() {
  // The records in pending_ are untouched, so the rollback loses nothing that make_applied cannot
  // rebuild.
  if (applied_ < 0) return;
  exec("ROLLBACK");
  applied_ = -1;
}

// Brings the session's changes into the open transaction. When they are there already nothing is
// replayed, which is the usual path for one session working alone.
bool Store::make_applied(int32_t session) {
  if (applied_ == session) return true;
  unapply();
  // SQLite does not nest BEGIN, so the other session's transaction had to be rolled back first.
  if (!exec("BEGIN")) return false;
  applied_ = session;
  std::string old;
  // Replayed in the order they were taken, with one shared image string, so that a kind 3 record
  // reaches the update after it.
  for (const StoreRecord& r : pending_[session]) apply(r, &old);
  return true;
}

void Store::take(int32_t session, std::vector<StoreRecord> records, StoreError* error) {
  // Tables are made before make_applied, since ensure may roll back the open transaction.
  // Comparing with the previous record saves the lookup for runs of records on the same table.
  for (size_t i = 0; i < records.size(); ++i)
    if (i == 0 || records[i].compnr != records[i - 1].compnr || records[i].table != records[i - 1].table)
      ensure(records[i].table, records[i].compnr);
  if (!make_applied(session)) {
    error->code = 215;
    return;
  }
  std::vector<StoreRecord>& mine = pending_[session];
  mine.reserve(mine.size() + records.size());
  // Each record applies or not as a whole; the first failing one stops. A
  // record whose references change other rows (cascades, parents'
  // counters) runs inside a savepoint, so that its failure leaves none of
  // them behind.
  std::string old;
  session_ = session;
  for (StoreRecord& r : records) {
    const int32_t kind = be32(r.packed, 4), flags = be32(r.packed, 8);
    auto t = tables_.find(r.table);
    const bool parents = (flags & kMaintainParents) && t != tables_.end() && !t->second.out.empty();
    const bool several = kind == 6 || kind == 7 || kind == 9 || kind == 10 || parents;
    error_text_.clear();
    if (several) exec("SAVEPOINT record");
    const int32_t code = apply(r, &old);
    if (several) {
      // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE after it is
      // needed on success and failure alike.
      if (code != 0) exec("ROLLBACK TO record");
      exec("RELEASE record");
    }
    if (code == 0) {
      // Only records that went in are kept, so a later replay does not repeat the failed ones.
      mine.push_back(std::move(r));
      continue;
    }
    // A failure that the record's flags allow drops this record and goes on with the next. Any
    // other ends the loop, with the records before it still applied and pending.
    if (accepted(code, flags)) continue;
    error->code = code;
    error->table = r.table;
    error->compnr = r.compnr;
    error->sequence = be32(r.packed, 0);
    error->text = error_text_;
    break;
  }
  session_ = -1;
}

// Uses find, since indexing would add an empty entry for a session that has no changes.
bool Store::pending(int32_t session) const {
  auto p = pending_.find(session);
  return p != pending_.end() && !p->second.empty();
}

// Makes the session's changes permanent. Its pending records and locks are given up at the start,
// whatever the outcome, so a failed commit cannot be repeated from here.
int32_t Store::commit(int32_t session) {
  std::vector<StoreRecord> mine = std::move(pending_[session]);
  pending_.erase(session);
  for (auto l = locks_.begin(); l != locks_.end();) l = l->second == session ? locks_.erase(l) : std::next(l);
  // The usual case: the changes are already in the open transaction and only need the COMMIT.
  if (applied_ == session) {
    applied_ = -1;
    return exec("COMMIT") ? 0 : 215;
  }
  if (mine.empty()) return 0;
  // Another session's changes may be in the open transaction; they must neither be committed with
  // these nor block the BEGIN.
  unapply();
  exec("BEGIN");
  std::string old;
  for (const StoreRecord& r : mine) {
    const int32_t code = apply(r, &old);
    // The rows may have changed since take accepted the records, so a replay can fail now. Such a
    // failure undoes the whole set, not just the one record.
    if (code != 0 && !accepted(code, be32(r.packed, 8))) {
      exec("ROLLBACK");
      return code;
    }
  }
  return exec("COMMIT") ? 0 : 215;
}

void Store::abort(int32_t session) {
  // When the session's changes are not applied, the database holds nothing of them, and dropping
  // the records is enough.
  if (applied_ == session) unapply();
  pending_.erase(session);
  for (auto l = locks_.begin(); l != locks_.end();) l = l->second == session ? locks_.erase(l) : std::next(l);
}

// Reads the first four-byte column whose name ends in the suffix. The row is in the layout that
// read produces, at the columns' offsets and not at the packed starts. An unknown table, no such
// column or a row that is too short gives 0.
int32_t Store::counter_value(const std::string& table, const std::string& row, const char* suffix) const {
  auto found = tables_.find(table);
  if (found == tables_.end()) return 0;
  const std::string end = suffix;
  for (const StoreColumn& c : found->second.columns) {
    if (c.size != 4 || c.name.size() < end.size() || c.name.compare(c.name.size() - end.size(), end.size(), end) != 0)
      continue;
    if (static_cast<size_t>(c.offset) + 4 > row.size()) return 0;
    return be32(row, static_cast<size_t>(c.offset));
  }
  return 0;
}

// Finds a row as the session sees it, with its own uncommitted changes and without those of
// others.
bool Store::read(int32_t session, const std::string& table, int compnr, const std::string& key, std::string* row) {
  if (!ensure(table, compnr)) return false;
  if (applied_ >= 0 && applied_ != session) unapply();
  // Tested after ensure and unapply, as both can end the applied state. If the session's changes
  // are not in the transaction but exist, they are applied just for this read.
  const bool overlay = applied_ != session && pending(session);
  if (overlay) {
    // Outside a transaction a SAVEPOINT opens one, and its RELEASE ends it. The ROLLBACK TO before
    // that discards the replayed changes.
    exec("SAVEPOINT read_row");
    std::string old;
    for (const StoreRecord& r : pending_[session]) apply(r, &old);
  }
  std::string packed;
  const bool found = select_row(table, compnr, key, &packed);
  if (overlay) {
    exec("ROLLBACK TO read_row");
    exec("RELEASE read_row");
  }
  if (!found) return false;
  // The row at the columns' offsets, up to the last kept column.
  const StoreTable& t = tables_[table];
  const std::vector<size_t>& at = t.starts;
  int length = 0;
  // Kept columns at offset 0 with size 4 and at offset 8 with size 6 give a length of 14; bytes 4
  // to 7 stay zero.
  for (const StoreColumn& c : t.columns)
    if (c.kept) length = std::max(length, c.offset + c.size);
  row->assign(static_cast<size_t>(length), '\0');
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const StoreColumn& c = t.columns[i];
    if (c.kept) row->replace(static_cast<size_t>(c.offset), static_cast<size_t>(c.size), packed, at[i], static_cast<size_t>(c.size));
  }
  return true;
}

// Locks live in memory only and last until the session's commit or abort. Taking one's own lock
// again succeeds; a lock of another session gives 107 at once, without waiting.
int32_t Store::lock(int32_t session, const std::string& table, int compnr, const std::string& key) {
  const std::string id = sql_name(table, compnr) + "/" + key;
  auto held = locks_.find(id);
  if (held != locks_.end() && held->second != session) return 107;
  locks_[id] = session;
  return 0;
}

int32_t Store::table_action(int32_t session, const std::string& table, int compnr, int code, int32_t* argument) {
  unapply();  // clear and drop act at once, outside the kept changes
  // For a table that is unknown or cannot be made the action counts as done, and the argument
  // stays unchanged.
  if (!ensure(table, compnr)) return 0;
  const std::string name = quoted(sql_name(table, compnr));
  switch (code) {
    case 5: return exec(("DELETE FROM " + name).c_str()) ? 0 : 215;
    case 6:
      // The cached statements were prepared for the old table. Finalising them leaves none active
      // during the DROP, and a table made later under this name gets fresh ones.
      forget_statements();
      if (!exec(("DROP TABLE IF EXISTS " + name).c_str())) return 215;
      // Without this, ensure would take the table as present and not create it again.
      created_.erase(sql_name(table, compnr));
      return 0;
    case 8: {
      sqlite3_stmt* st = nullptr;
      // After unapply the session's own changes are no longer in the database, so they are
      // replayed in a savepoint to be counted and then discarded.
      const bool overlay = pending(session);
      if (overlay) {
        exec("SAVEPOINT count_rows");
        std::string old;
        for (const StoreRecord& r : pending_[session]) apply(r, &old);
      }
      if (sqlite3_prepare_v2(db_, ("SELECT count(*) FROM " + name).c_str(), -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        *argument = sqlite3_column_int(st, 0);
      sqlite3_finalize(st);
      if (overlay) {
        exec("ROLLBACK TO count_rows");
        exec("RELEASE count_rows");
      }
      return 0;
    }
    default: return 0;
  }
}

// Writes one line for each row, the table's name followed by column=value pairs. The unapply
// leaves only committed rows to be seen.
std::string Store::dump() {
  unapply();
  std::string out;
  for (const std::string& name : created_) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, ("SELECT * FROM " + quoted(name)).c_str(), -1, &st, nullptr) != SQLITE_OK) continue;
    while (sqlite3_step(st) == SQLITE_ROW) {
      out += name;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        // NULL prints like an empty text, and a blob ends at its first zero byte, since the value
        // is read as a C string.
        out += std::string(" ") + sqlite3_column_name(st, i) + "=" + (v ? v : "");
      }
      out += "\n";
    }
    sqlite3_finalize(st);
  }
  return out;
}

}  // namespace dbdrv
