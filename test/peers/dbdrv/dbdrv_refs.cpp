// The fake driver's reference work on the change records: parents that
// must exist and count their referring rows (flag 0x200000), rule-4
// references that refuse a delete or key change while referring rows exist
// (flag 0x100000), the driver's refusal to delete or re-key a row that
// referring rows still count, and the cascades of a complex delete (kind 6)
// or complex update (kind 7) into the referring rows: deleted (rule 2 of a
// delete), given the new key (rule 2 of a key change) or emptied (rule 3),
// depth first, each referring row changed with the same checks in turn.
// Every table of a change is taken in the record's company.
#include <cstdio>
#include <set>

#include "test/peers/dbdrv/dbdrv_store.h"
#include "test/peers/dbdrv/dbdrv_store_int.h"

namespace dbdrv {

namespace {

int update_rule(int mode) { return (mode >> 2) & 7; }
int delete_rule(int mode) { return (mode >> 5) & 7; }

// Check code 3 leaves the reference to the client; a reference marked 0x100
// counts only for actions that carry 0x10000.
bool ignored(int mode, int32_t flags) { return (mode & 3) == 3 || ((mode & 0x100) && !(flags & kOnlyWithFlag)); }

// The positions of a stored or combined column in a table's columns.
std::vector<int> parts_of(const StoreTable& t, const std::string& name) {
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (t.columns[i].name == name) return {static_cast<int>(i)};
  auto combined = t.combined.find(name);
  return combined == t.combined.end() ? std::vector<int>{} : combined->second;
}

int64_t int_value(const StoreColumn& c, const char* bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  if (c.kind == 1) return p[0];
  if (c.kind == 2) return static_cast<int16_t>((p[0] << 8) | p[1]);
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

// A value of column `from` in the layout of column `to`.
std::string convert(const StoreColumn& from, const char* bytes, const StoreColumn& to) {
  std::string out(static_cast<size_t>(to.size), text(to) ? ' ' : '\0');
  if (integer(from) && integer(to)) {
    const int64_t v = int_value(from, bytes);
    for (int i = 0; i < to.size; ++i) out[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * (to.size - 1 - i)));
  } else {
    out.replace(0, static_cast<size_t>(std::min(from.size, to.size)), bytes,
                static_cast<size_t>(std::min(from.size, to.size)));
  }
  return out;
}

bool empty_value(const StoreColumn& c, const char* bytes) {
  for (int i = 0; i < c.size; ++i)
    if (bytes[i] != (text(c) ? ' ' : '\0') && bytes[i] != '\0') return false;
  return true;
}

// The referring columns of a row are all empty (no reference, check code 2).
bool all_empty(const StoreTable& t, const std::vector<int>& parts, const std::string& row) {
  for (int p : parts)
    if (!empty_value(t.columns[static_cast<size_t>(p)], row.data() + t.starts[static_cast<size_t>(p)])) return false;
  return true;
}

std::string value_of(const StoreTable& t, const std::vector<int>& parts, const std::string& row) {
  std::string out;
  for (int p : parts)
    out += row.substr(t.starts[static_cast<size_t>(p)], static_cast<size_t>(t.columns[static_cast<size_t>(p)].size));
  return out;
}

// The value of the parts `from` of row a written into the parts `to` of b.
void move_value(const StoreTable& ta, const std::vector<int>& from, const std::string& a, const StoreTable& tb,
                const std::vector<int>& to, std::string* b) {
  for (size_t i = 0; i < from.size() && i < to.size(); ++i) {
    const StoreColumn& source = ta.columns[static_cast<size_t>(from[i])];
    const StoreColumn& target = tb.columns[static_cast<size_t>(to[i])];
    b->replace(tb.starts[static_cast<size_t>(to[i])], static_cast<size_t>(target.size),
               convert(source, a.data() + ta.starts[static_cast<size_t>(from[i])], target));
  }
}

// The value as the reference messages show it: the parts one after the
// other, integers in decimal, texts without trailing blanks.
std::string value_text(const StoreTable& t, const std::vector<int>& parts, const std::string& row) {
  std::string out;
  for (int p : parts) {
    const StoreColumn& c = t.columns[static_cast<size_t>(p)];
    const char* bytes = row.data() + t.starts[static_cast<size_t>(p)];
    if (integer(c)) {
      out += std::to_string(int_value(c, bytes));
    } else {
      std::string s(bytes, static_cast<size_t>(c.size));
      out += s.erase(s.find_last_not_of(std::string(" \0", 2)) + 1);
    }
  }
  return out;
}

int32_t counter(const StoreTable& t, const std::string& row, const char* which) {
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (counter_column(t.columns[i], which)) return be32(row, t.starts[i]);
  return 0;
}

std::string where_key(const StoreTable& t) {
  std::string w;
  for (size_t i = 0; i < t.key.size(); ++i)
    w += (i ? " AND " : "") + quoted(t.columns[static_cast<size_t>(t.key[i])].name) + " = ?";
  return w;
}

void bind_key(sqlite3_stmt* st, int first, const StoreTable& t, const std::string& key) {
  size_t at = 0;
  for (size_t i = 0; i < t.key.size(); ++i) {
    const StoreColumn& c = t.columns[static_cast<size_t>(t.key[i])];
    if (at + static_cast<size_t>(c.size) > key.size()) break;
    bind_value(st, first + static_cast<int>(i), c, key.data() + at);
    at += static_cast<size_t>(c.size);
  }
}

int32_t step_done(sqlite3_stmt* st) {
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  if (rc == SQLITE_DONE) return 0;
  return (rc & 0xff) == SQLITE_CONSTRAINT ? 100 : 215;
}

}  // namespace

bool Store::table_exists(const std::string& table, int compnr) { return created_.count(sql_name(table, compnr)) != 0; }

std::vector<std::string> Store::missing_related(const std::vector<std::string>& tables) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::vector<std::string> todo(tables);
  while (!todo.empty()) {
    const std::string name = todo.back();
    todo.pop_back();
    if (!seen.insert(name).second) continue;
    auto t = tables_.find(name);
    if (t == tables_.end()) {
      // The answer names at most 256 tables; the others come next time.
      if (out.size() < 256 && asked_.insert(name).second) out.push_back(name);
      continue;
    }
    for (const StoreRef& ref : t->second.in) todo.push_back(ref.table);
    for (const StoreRef& ref : t->second.out) todo.push_back(ref.table);
  }
  return out;
}

int32_t Store::plain_delete(Change& c, const std::string& table, const std::string& key) {
  const StoreTable& t = tables_.find(table)->second;
  const Names& n = names(table, c.compnr);
  sqlite3_stmt* st = statement("D" + n.plain, [&] { return "DELETE FROM " + n.quoted + " WHERE " + where_key(t); });
  if (!st) return 215;
  bind_key(st, 1, t, key);
  return step_done(st);
}

int32_t Store::plain_update(Change& c, const std::string& table, const std::string& key, const std::string& after) {
  const StoreTable& t = tables_.find(table)->second;
  const Names& n = names(table, c.compnr);
  sqlite3_stmt* st = statement("U" + n.plain, [&] {
    std::string sql = "UPDATE " + n.quoted + " SET ";
    bool first = true;
    for (const StoreColumn& col : t.columns) {
      if (!col.kept) continue;
      sql += (first ? "" : ", ") + quoted(col.name) + " = ?";
      first = false;
    }
    return sql + " WHERE " + where_key(t);
  });
  if (!st) return 215;
  int index = 1;
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (t.columns[i].kept) bind_value(st, index++, t.columns[i], after.data() + t.starts[i]);
  bind_key(st, index, t, key);
  return step_done(st);
}

int32_t Store::add_counters(Change& c, const std::string& table, const std::string& key, int32_t delta_d,
                            int32_t delta_u, bool must_exist) {
  std::string stored;
  if (!table_exists(table, c.compnr) || !select_row(table, c.compnr, key, &stored)) return must_exist ? 111 : 0;
  if (delta_d == 0 && delta_u == 0) return 0;
  const StoreTable& t = tables_.find(table)->second;
  std::string after = stored;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const int32_t delta = counter_column(t.columns[i], "Refcntd") ? delta_d
                          : counter_column(t.columns[i], "Refcntu") ? delta_u
                                                                     : 0;
    if (delta == 0) continue;
    // A counter never goes below 0.
    const int32_t v = std::max<int32_t>(0, be32(stored, t.starts[i]) + delta);
    for (int b = 0; b < 4; ++b) after[t.starts[i] + static_cast<size_t>(b)] = static_cast<char>(static_cast<uint32_t>(v) >> (24 - 8 * b));
  }
  return plain_update(c, table, key, after);
}

int32_t Store::parents(Change& c, const std::string& table, const std::string* removed, const std::string* added,
                       int32_t flags, const std::string* through) {
  const StoreTable& t = tables_.find(table)->second;
  for (const StoreRef& ref : t.out) {
    if (ignored(ref.mode, flags)) continue;
    // The reference a cascade runs through is its parent's business.
    if (through && ref.column == *through) continue;
    const std::vector<int> mine = parts_of(t, ref.column);
    if (mine.empty()) continue;
    const bool optional = (ref.mode & 3) == 2;
    const bool old_applies = removed && !(optional && all_empty(t, mine, *removed));
    const bool new_applies = added && !(optional && all_empty(t, mine, *added));
    if (removed && added && value_of(t, mine, *removed) == value_of(t, mine, *added)) continue;
    const int32_t dd = delete_rule(ref.mode) == 1 ? 1 : 0, du = update_rule(ref.mode) == 1 ? 1 : 0;
    auto found = tables_.find(ref.table);
    std::vector<int> theirs;
    if (found != tables_.end()) theirs = parts_of(found->second, ref.target);
    if (found == tables_.end() || theirs != found->second.key || theirs.size() != mine.size()) {
      // No dictionary of the parent here (it is not this driver's table),
      // or it refers to something other than the parent's key 1.
      if (new_applies) return found == tables_.end() ? 850 : 215;
      continue;
    }
    const StoreTable& parent = found->second;
    // The parent's key: the referring value in the parent's key columns.
    auto parent_key = [&](const std::string& row) {
      std::string image(parent.starts.back() + static_cast<size_t>(parent.columns.back().size), '\0');
      move_value(t, mine, row, parent, theirs, &image);
      return key_of(parent, image);
    };
    if (new_applies) {
      if (const int32_t rc = add_counters(c, ref.table, parent_key(*added), dd, du, true); rc != 0) {
        if (rc != 111) return rc;
        error_text_ = "Reference does not exist: " + table + "." + ref.column + "->" + ref.table + "." + ref.target +
                      " [" + value_text(t, mine, *added) + "]";
        return 606;
      }
    }
    if (old_applies && (dd || du))
      if (const int32_t rc = add_counters(c, ref.table, parent_key(*removed), -dd, -du, false); rc != 0) return rc;
  }
  return 0;
}

int32_t Store::insert_refs(Change& c, const std::string& table, const std::string& row, int32_t flags) {
  return parents(c, table, nullptr, &row, flags, nullptr);
}

int32_t Store::referring(Change& c, const std::string& parent, const StoreRef& ref, const std::string& row,
                         std::vector<std::string>* keys, std::string* child_table) {
  keys->clear();
  *child_table = ref.table;
  auto found = tables_.find(ref.table);
  // A referring table without a dictionary here is not this driver's, and
  // one without a table in the database has no rows.
  if (found == tables_.end() || !table_exists(ref.table, c.compnr)) return 0;
  const StoreTable& child = found->second;
  const StoreTable& p = tables_.find(parent)->second;
  const std::vector<int> theirs = parts_of(child, ref.column);
  if (theirs.empty() || theirs.size() != p.key.size()) return 215;
  const Names& n = names(ref.table, c.compnr);
  sqlite3_stmt* st = statement("R" + n.plain + "." + ref.column, [&] {
    std::string sql = "SELECT ";
    for (size_t k = 0; k < child.key.size(); ++k)
      sql += (k ? ", " : "") + quoted(child.columns[static_cast<size_t>(child.key[k])].name);
    sql += " FROM " + n.quoted + " WHERE ";
    for (size_t i = 0; i < theirs.size(); ++i)
      sql += (i ? " AND " : "") + quoted(child.columns[static_cast<size_t>(theirs[i])].name) + " = ?";
    return sql;
  });
  if (!st) return 215;
  for (size_t i = 0; i < theirs.size(); ++i) {
    const StoreColumn& to = child.columns[static_cast<size_t>(theirs[i])];
    const std::string v = convert(p.columns[static_cast<size_t>(p.key[i])], row.data() + p.starts[static_cast<size_t>(p.key[i])], to);
    bind_value(st, static_cast<int>(i + 1), to, v.data());
  }
  // The keys are collected first: the changes must not move the search.
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::string key;
    for (size_t k = 0; k < child.key.size(); ++k)
      key += column_value(st, static_cast<int>(k), child.columns[static_cast<size_t>(child.key[k])]);
    keys->push_back(std::move(key));
  }
  sqlite3_reset(st);
  return rc == SQLITE_DONE ? 0 : 215;
}

int32_t Store::runtime_check(Change& c, const std::string& table, const std::string& row, const std::string* after,
                             int32_t flags) {
  const StoreTable& t = tables_.find(table)->second;
  for (const StoreRef& ref : t.in) {
    if (ignored(ref.mode, flags) || (after ? update_rule(ref.mode) : delete_rule(ref.mode)) != 4) continue;
    // A table being cleared does not refuse itself.
    if (!after && clearing_ == table && ref.table == table) continue;
    std::vector<std::string> keys;
    std::string child;
    if (const int32_t rc = referring(c, table, ref, row, &keys, &child); rc != 0) return rc;
    if (!keys.empty()) return 605;
  }
  return 0;
}

int32_t Store::cascade(Change& c, const std::string& table, const std::string& row, const std::string* after,
                       int32_t flags) {
  if (c.depth >= kMaxCascadeDepth) return 215;
  const StoreTable& t = tables_.find(table)->second;
  int32_t nullified_counted = 0;
  for (const StoreRef& ref : t.in) {
    if (ignored(ref.mode, flags)) continue;
    const int rule = after ? update_rule(ref.mode) : delete_rule(ref.mode);
    if (rule != 2 && rule != 3) continue;
    std::vector<std::string> keys;
    std::string child_name;
    if (const int32_t rc = referring(c, table, ref, row, &keys, &child_name); rc != 0) return rc;
    if (keys.empty()) continue;
    const StoreTable& child = tables_.find(child_name)->second;
    const std::vector<int> theirs = parts_of(child, ref.column);
    for (const std::string& key : keys) {
      // A referring row that another session holds locked stops the change.
      if (session_ >= 0) {
        auto held = locks_.find(sql_name(child_name, c.compnr) + "/" + key);
        if (held != locks_.end() && held->second != session_) return 107;
      }
      std::string before;
      // Gone already: an earlier cascade of this change took it.
      if (!select_row(child_name, c.compnr, key, &before)) continue;
      ++c.depth;
      int32_t rc;
      if (!after && rule == 2) {
        rc = remove_row(c, child_name, before, flags, true, &ref.column);
      } else {
        std::string changed = before;
        if (rule == 2) {
          move_value(t, t.key, *after, child, theirs, &changed);
        } else {
          for (int p : theirs) {
            const StoreColumn& col = child.columns[static_cast<size_t>(p)];
            changed.replace(child.starts[static_cast<size_t>(p)], static_cast<size_t>(col.size),
                            static_cast<size_t>(col.size), text(col) ? ' ' : '\0');
          }
        }
        // An emptied reference counts no parent: its rows keep their
        // parents' counters as they are and cascade no further.
        rc = change_row(c, child_name, before, changed, rule == 3 ? flags & ~kMaintainParents : flags,
                        rule == 3 ? 2 : 1, &ref.column);
        if (rc == 0 && rule == 3 && after && delete_rule(ref.mode) == 1) ++nullified_counted;
      }
      --c.depth;
      if (rc != 0) return rc;
    }
  }
  // Referring rows emptied by a key change no longer count in this row's
  // delete counter.
  if (nullified_counted > 0) return add_counters(c, table, key_of(t, *after), -nullified_counted, 0, false);
  return 0;
}

int32_t Store::database_row(Change& c, const std::string& table, const std::string& row, const StoreTable** t,
                            std::string* key, std::string* stored) {
  auto found = tables_.find(table);
  if (found == tables_.end()) return 215;
  *t = &found->second;
  *key = key_of(found->second, row);
  return select_row(table, c.compnr, *key, stored) ? 0 : 111;
}

int32_t Store::remove_row(Change& c, const std::string& table, const std::string& row, int32_t flags, bool cascade,
                          const std::string* through) {
  const StoreTable* found = nullptr;
  std::string key, stored;
  if (const int32_t rc = database_row(c, table, row, &found, &key, &stored); rc != 0) return rc;
  const StoreTable& t = *found;
  if (cascade && !t.in.empty()) {
    if (const int32_t rc = this->cascade(c, table, stored, nullptr, flags | kCascadeFlags); rc != 0) return rc;
    // The cascade may have changed the row's counters (or taken the row).
    if (!select_row(table, c.compnr, key, &stored)) return 111;
  }
  if (flags & kRuntimeCheck)
    if (const int32_t rc = runtime_check(c, table, stored, nullptr, flags); rc != 0) return rc;
  // Referring rows still counted in the row refuse its delete; while the
  // table is cleared, its own rows that count in this one go first.
  if ((t.refflags & 2) && counter(t, stored, "Refcntd") != 0 && clearing_ == table) {
    for (const StoreRef& self : t.out) {
      if (self.table != table || delete_rule(self.mode) != 1 || ignored(self.mode, flags)) continue;
      std::vector<std::string> keys;
      std::string same;
      const StoreRef referring_rows{table, self.column, "", self.mode};
      if (const int32_t rc = referring(c, table, referring_rows, stored, &keys, &same); rc != 0) return rc;
      for (const std::string& k : keys) {
        std::string other;
        if (k == key || !select_row(table, c.compnr, k, &other)) continue;
        ++c.depth;
        const int32_t rc = c.depth > kMaxCascadeDepth ? 215 : remove_row(c, table, other, flags | kSkipCompare, true, nullptr);
        --c.depth;
        if (rc != 0) return rc;
      }
    }
    if (!select_row(table, c.compnr, key, &stored)) return 111;
  }
  if ((t.refflags & 2) && counter(t, stored, "Refcntd") != 0) return 605;
  if (!(flags & kSkipCompare) && !same_values(t, stored, row)) return 201;
  if (const int32_t rc = plain_delete(c, table, key); rc != 0) return rc;
  return (flags & kMaintainParents) ? parents(c, table, &stored, nullptr, flags, through) : 0;
}

int32_t Store::change_row(Change& c, const std::string& table, const std::string& before, const std::string& after_in,
                          int32_t flags, int cascade, const std::string* through) {
  const StoreTable* found = nullptr;
  std::string key, stored;
  if (const int32_t rc = database_row(c, table, before, &found, &key, &stored); rc != 0) return rc;
  const StoreTable& t = *found;
  // The counters stay the database's unless the change sets them.
  std::string after = after_in;
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (counter_column(t.columns[i]) && before.compare(t.starts[i], 4, after, t.starts[i], 4) == 0)
      after.replace(t.starts[i], 4, stored, t.starts[i], 4);
  const bool rekeyed = key_of(t, stored) != key_of(t, after);
  const bool changes = !(flags & kCheckOnly);
  if (changes && (flags & kMaintainParents))
    if (const int32_t rc = parents(c, table, &stored, &after, flags, through); rc != 0) return rc;
  if (changes && rekeyed && (flags & kRuntimeCheck))
    if (const int32_t rc = runtime_check(c, table, stored, &after, flags); rc != 0) return rc;
  // Referring rows still counted in the row refuse a change of its key.
  if (changes && rekeyed && (t.refflags & 1) && counter(t, stored, "Refcntu") != 0) return 605;
  if (!(flags & kSkipCompare) && !same_values(t, stored, before)) return 201;
  if (!changes) return 0;
  if (const int32_t rc = plain_update(c, table, key, after); rc != 0) return rc;
  if (cascade == 1 && rekeyed && !t.in.empty()) return this->cascade(c, table, stored, &after, flags | kCascadeFlags);
  return 0;
}

int32_t Store::clear_rows(Change& c, const std::string& table, int32_t flags) {
  auto found = tables_.find(table);
  if (found == tables_.end()) return 215;
  if (!table_exists(table, c.compnr)) return 0;
  const StoreTable& t = found->second;
  const Names& n = names(table, c.compnr);
  sqlite3_stmt* st = statement("K" + n.plain, [&] {
    std::string sql = "SELECT ";
    for (size_t k = 0; k < t.key.size(); ++k)
      sql += (k ? ", " : "") + quoted(t.columns[static_cast<size_t>(t.key[k])].name);
    return sql + " FROM " + n.quoted;
  });
  if (!st) return 215;
  std::vector<std::string> keys;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string key;
    for (size_t k = 0; k < t.key.size(); ++k)
      key += column_value(st, static_cast<int>(k), t.columns[static_cast<size_t>(t.key[k])]);
    keys.push_back(std::move(key));
  }
  sqlite3_reset(st);
  // Every row as a complex delete (its cascades, checks and counters).
  clearing_ = table;
  int32_t rc = 0;
  for (const std::string& key : keys) {
    std::string row;
    if (!select_row(table, c.compnr, key, &row)) continue;  // a cascade took it
    if ((rc = remove_row(c, table, row, flags | kSkipCompare, true, nullptr)) != 0) break;
  }
  clearing_.clear();
  return rc;
}

}  // namespace dbdrv
