// Client permissions and roles: role files read at logon into the base
// library's role registry (type 1), merged per key, answered per table and
// column by key level (company, all companies, name prefixes, all tables)
// with conditions evaluated on the row, and sent to the drivers.
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/lib/dbc/kdb_cursor_int.h"
#include "db/lib/dbc/kdb_int.h"
#include "db/lib/dbc/kdb_perm.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_roles.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

constexpr const char* kSource = "c_roles";
constexpr const char* kLoadKeyword = "Load DB Role";

// The registry is asked for entries by key, so the keys kept here let dbc_send_roles walk a role's
// entries in file order. The map is keyed by role address, so a role's list must go when the role
// does.
struct PermState {
  bool super = true;  // until roles are loaded
  // The keys of each role in the order their first line came.
  std::unordered_map<const RplRole*, std::vector<std::string>> keys;
};
PermState& ps() {
  static PermState s;
  return s;
}

bool trace_perm() { return (KDB_DEBUG & 0x40) != 0; }

// Turns null into an empty text. The caller owns the copy and gives it back with al_free, as
// free_entry does.
char* copy_text(const char* text) { return new_char_string(text ? text : ""); }

// An entry owns its compiled condition, its key and its condition text. The column belongs to the
// data dictionary and is left alone.
void free_entry(perm_entry* e) {
  if (e->condition) yy_free_express(e->condition);
  if (e->key) al_free(e->key);
  if (e->condition_text) al_free(e->condition_text);
  al_free(e);
}

// Handed to rpl_destroy_role to free what a key holds, which may be a chain. The next pointer is
// read before its entry is freed.
void free_chain(void* data) {
  for (perm_entry *e = static_cast<perm_entry*>(data), *next; e; e = next) {
    next = e->next;
    free_entry(e);
  }
}

// The key list is erased while the address still belongs to this role, so that a later role at the
// same address can't inherit it.
void destroy_role(RplRole* role) {
  ps().keys.erase(role);
  rpl_destroy_role(role, free_chain);
}

int level_of(const char* letter) {
  switch (letter[0]) {
    case 'D':
      return KDB_PERM_D;
    case 'W':
      return KDB_PERM_W;
    case 'M':
      return KDB_PERM_M;
    case 'R':
      return KDB_PERM_R;
    default:
      return KDB_PERM_NONE;
  }
}

// ---- Conditions ------------------------------------------------------------------

struct ConditionScope {
  const char* table = nullptr;
  const unsigned char* row = nullptr;
};
// The evaluator's column callback gets only a name, so the table and row under check reach it
// through this variable. check_perm_condition sets and restores it, which keeps the outer scope
// intact if checks nest.
ConditionScope scope;
// A string result of column_value points in here, so its text lasts only until the next string
// column is read.
char string_space[4096];

void quiet_message(const char*) {}

// A column value of the row as an evaluator value.
void column_value(YyValue* out, const dd_column* c, const unsigned char* row, bool signed_byte) {
  const unsigned char* p = row + c->offset;
  // Integer 0 is the answer for column types the switch doesn't handle.
  out->type = YY_INTEGER;
  out->integer = 0;
  switch (c->type) {
    case DD_TYPE_B:
    case DD_TYPE_E:
      // A stored byte of 200 reads as -56 when signed_byte is set and as 200 otherwise. The
      // entry's own column is read signed, columns named inside a condition unsigned.
      out->integer = signed_byte ? static_cast<int8_t>(p[0]) : p[0];
      break;
    case DD_TYPE_I:
      out->integer = dd_stored_int(p, 2);
      break;
    case DD_TYPE_L:
    case DD_TYPE_T:
    case DD_TYPE_K:
    case DD_TYPE_U:
    case DD_TYPE_V:
    case DD_TYPE_P:
      out->integer = dd_stored_int(p, 4);
      break;
    case DD_TYPE_F: {
      float f;
      // Copied bytewise because a column's offset in the row need not be aligned for a float; the
      // double below is handled the same way.
      memcpy(&f, p, 4);
      out->type = YY_REAL;
      out->real = f;
      break;
    }
    case DD_TYPE_D:
      out->type = YY_REAL;
      memcpy(&out->real, p, 8);
      break;
    case DD_TYPE_S:
    case DD_TYPE_M: {
      // The domain's length goes before the column's size, and 4095 bytes is the limit so that the
      // NUL still fits. Trailing blanks are then stripped: "AB  " becomes "AB", and an all-blank
      // field becomes an empty text.
      int n = c->domain ? c->domain->length : c->size;
      if (n > static_cast<int>(sizeof string_space) - 1) n = sizeof string_space - 1;
      memcpy(string_space, p, static_cast<size_t>(n));
      string_space[n] = '\0';
      while (n > 0 && string_space[n - 1] == ' ') string_space[--n] = '\0';
      out->type = YY_STRING;
      out->string = string_space;
      break;
    }
    default:
      break;
  }
}

// Called by the evaluator for each column name met in a condition. The result is set to integer 0
// first, so an unknown column, or a scope without a row, still leaves a defined value.
void perm_condition_column(YyValue* result, const YyValue* name) {
  result->type = YY_INTEGER;
  result->integer = 0;
  if (!scope.table || !name || !name->string) return;
  char full[64];
  snprintf(full, sizeof full, "%s.%s", scope.table, name->string);
  dd_column* c = ddcolumn(full);
  if (!c) {
    log_mesg(kSource, __LINE__, "Check condition", 0, "Unknown column %s (table %s)", name->string, scope.table);
    return;
  }
  if (scope.row) column_value(result, c, scope.row, false);
}

bool check_perm_condition(const perm_entry* e, const char* table, const unsigned char* row);

// A condition must compile and, when its table is known, evaluate on the
// table's default row without an error.
bool condition_compiles(const char* text, const dd_table* table, dd_column* column, YyHandle* out) {
  // Messages are silenced because a bad condition is reported by check_perm_line with its role
  // line. Every path below passes the call that restores the old message function.
  YyMessageFunc saved_message = yy_set_message_func(quiet_message);
  // expr_err is global and may hold an earlier failure, so it is cleared before it can serve as
  // this condition's verdict.
  expr_err = 0;
  YyHandle h = yy_expr_compile(text, nullptr);
  bool ok = expr_err == 0 && h != YY_NO_EXPRESSION;
  if (ok && table && table->default_row) {
    // A throwaway entry with just the fields check_perm_condition reads. It borrows the handle and
    // is never passed to free_entry. Whether the condition holds doesn't matter here, only whether
    // evaluating it raised expr_err.
    perm_entry probe{};
    probe.condition = h;
    probe.column = column;
    check_perm_condition(&probe, table->name, table->default_row);
    ok = expr_err == 0;
  }
  yy_set_message_func(saved_message);
  if (!ok) {
    // Compilation may have succeeded and only the trial run failed, so there can still be a handle
    // to free.
    if (h != YY_NO_EXPRESSION) yy_free_express(h);
    return false;
  }
  *out = h;
  return true;
}

// Evaluates one entry's condition on a row. For a column entry the column's value is passed in as
// the expression's argument; other columns are fetched by name through perm_condition_column while
// it is installed as the getter.
bool check_perm_condition(const perm_entry* e, const char* table, const unsigned char* row) {
  YyAssignFunc saved_assign = nullptr;
  YyGetFunc saved_get = nullptr;
  yy_get_setid_getid(&saved_assign, &saved_get);
  ConditionScope saved = scope;
  scope.table = table;
  scope.row = row;
  yy_set_setid_getid(nullptr, perm_condition_column, nullptr, nullptr);
  int holds;
  if (e->column) {
    YyValue v{};
    column_value(&v, e->column, row, true);
    char text[4096];
    // The number before the value tells the evaluator the type that follows: 3 text, 2 real, 1
    // integer. It must match the variadic argument. Text is copied afresh from the row at the
    // column's full size, so its trailing blanks stay.
    if (v.type == YY_STRING) {
      int n = e->column->size < static_cast<int>(sizeof text) - 1 ? e->column->size : static_cast<int>(sizeof text) - 1;
      memcpy(text, row + e->column->offset, static_cast<size_t>(n));
      text[n] = '\0';
      holds = yy_b_express(e->condition, 3, text);
    } else if (v.type == YY_REAL) {
      holds = yy_b_express(e->condition, 2, v.real);
    } else {
      holds = yy_b_express(e->condition, 1, v.integer);
    }
  } else {
    // A table entry has no value of its own, so an integer 0 fills the argument.
    holds = yy_b_express(e->condition, 1, int32_t{0});
  }
  scope = saved;
  if (saved_get) yy_set_setid_getid(nullptr, saved_get, nullptr, nullptr);
  return holds != 0;
}

// ---- Levels ---------------------------------------------------------------------

perm_entry* find_key(RplRole* role, const char* name, int compnr, int level) {
  char key[64];
  convert_name_for_level(name, compnr, level, key);
  return static_cast<perm_entry*>(rpl_get_perm_from_role(role, key));
}

// Takes the highest level among the conditions that hold on the row. 0 means that none held, which
// lets the callers go on to the next, more general key. Without a row a conditional chain can't be
// decided and gives KDB_PERM_DEPENDS.
int perm_chain_level(const perm_entry* head, const char* table, const unsigned char* row) {
  if (head->condition && !row) return KDB_PERM_DEPENDS;
  int best = 0;
  const perm_entry* e = head;
  for (; e && e->condition; e = e->next) {
    // The level is compared first, so a condition that couldn't raise the result is not evaluated.
    if (e->level > best && check_perm_condition(e, table, row)) {
      best = e->level;
      if (best == KDB_PERM_D) return best;
    }
  }
  if (best) return best;
  for (; e; e = e->next)
    if (!e->condition) return e->level;
  return 0;
}

bool is_table_action(int action) { return action >= 4 && action <= 7; }

// Looks from the most specific key to the most general and lets the first key found decide, even
// if a more general one would grant more.
int perm_level_for_table(RplRole* role, const char* table, int compnr, int action) {
  for (int level = 5; level <= 14; ++level) {
    perm_entry* e = find_key(role, table, compnr, level);
    if (!e) continue;
    if (!e->condition) return e->level;
    // An action on the whole table has no row to test a condition on, so it is refused; for other
    // actions the answer is left open until a row is known.
    return is_table_action(action) ? KDB_PERM_NONE : KDB_PERM_DEPENDS;
  }
  return KDB_PERM_NONE;
}

// Unlike perm_level_for_table, a key that is found but yields 0 doesn't end the search. If the
// conditions under "ttabc001:100c" all fail, "ttabc001:*c" is tried next, then the plain keys.
int perm_level_for_row(RplRole* role, const char* table, int compnr, const unsigned char* row) {
  for (int level = 5; level <= 14; ++level) {
    perm_entry* e = find_key(role, table, compnr, level);
    if (!e) continue;
    int r = perm_chain_level(e, table, row);
    if (r) return r;
  }
  return KDB_PERM_NONE;
}

// Tries the four column keys only and never falls back to the table's keys; KDB_PERM_NO_COLUMN
// tells the caller that no column entry applied.
int perm_level_for_field(RplRole* role, const dd_column* column, int compnr, const unsigned char* row) {
  char table[9];
  ddtablename_from_column(column, table);
  for (int level = 1; level <= 4; ++level) {
    perm_entry* e = find_key(role, column->name, compnr, level);
    if (!e) continue;
    int r = perm_chain_level(e, table, row);
    if (r) return r;
  }
  return KDB_PERM_NO_COLUMN;
}

const char* action_name(int action) {
  switch (action) {
    case 4:
      return "create_table";
    case 5:
      return "clear_table";
    case 6:
      return "drop_table";
    case 7:
      return "lock_table";
    case 101:
      return "insert(bfrd)";
    case 102:
      return "delete(bfrd)";
    case 103:
      return "update(bfrd)";
    default:
      return "unknown";
  }
}

// ---- Loading ----------------------------------------------------------------------

// 0 valid; else the line's failure has been logged.
int check_perm_line(const RoleEntry& line, YyHandle* condition, dd_column** column) {
  *condition = YY_NO_EXPRESSION;
  *column = nullptr;
  // Splits a key such as "ttabc001.item:100" into name and company; a point in the name makes it a
  // column key.
  const char* colon = strchr(line.name, ':');
  if (!colon) return -1;
  std::string name(line.name, static_cast<size_t>(colon - line.name));
  const char* company = colon + 1;
  size_t point = name.find('.');
  const dd_table* known = nullptr;  // the table of the key, when it names one
  if (point != std::string::npos) {
    std::string table = name.substr(0, point);
    // A column key must name a table of exactly 8 characters and a column that exists in it, or
    // the whole line is refused.
    dd_table* t = table.size() == 8 ? ddtable(table.c_str()) : nullptr;
    known = t;
    dd_column* c = t ? ddcolumn_by_ddtable(t, name.c_str() + point + 1) : nullptr;
    if (!c) {
      log_mesg(kSource, __LINE__, kLoadKeyword, 0, "Permission for unknown column %s in table %s",
               name.c_str() + point + 1, table.c_str());
      return -1;
    }
    *column = c;
  } else if (name.size() == 8 && check_syntax_column_name((name + ".x_").c_str())) {
    // An unknown table is no error here: known stays null, and a condition is then compiled but
    // not tried on a default row.
    known = ddtable(name.c_str());
  }
  // The company is "*" or exactly three digits, the form convert_name_for_level writes. "7" would
  // never match a lookup for company 7, which asks for "007".
  bool star = strcmp(company, "*") == 0;
  bool digits = strlen(company) == 3 && isdigit(static_cast<unsigned char>(company[0])) &&
                isdigit(static_cast<unsigned char>(company[1])) && isdigit(static_cast<unsigned char>(company[2]));
  if (!star && !digits) return -1;
  if (!line.bits || strlen(line.bits) != 1 || !strchr("-DMRW", line.bits[0])) return -1;
  // The condition comes last so that no later check can fail while a compiled handle is held. On
  // success the handle passes to the caller.
  if (line.condition && !condition_compiles(line.condition, known, *column, condition)) {
    log_mesg(kSource, __LINE__, kLoadKeyword, 0, "Syntax error in condition : %s:%s:%s", line.name, line.bits,
             line.condition);
    return -1;
  }
  return 0;
}

// Takes over e, which has the same key as the head, so either both have conditions or neither
// does. Conditional entries are all kept in a chain, the newest first, as each may hold on
// different rows.
void merge_perm_entry(void** slot, perm_entry* e) {
  perm_entry* head = static_cast<perm_entry*>(*slot);
  if (head->condition) {
    e->next = head;
    *slot = e;
    return;
  }
  // Of two unconditional entries one survives: for a column the lower level, for a table the
  // higher. On a tie the earlier one stays.
  bool keep_new = e->column ? e->level < head->level : e->level > head->level;
  if (keep_new) {
    e->next = head->next;
    *slot = e;
    free_entry(head);
  } else {
    free_entry(e);
  }
}

// 0 read, -1 a corrupt line or file (the role is dropped), -2 out of memory.
int read_role_perm_lines(RplRole* role, const char* file) {
  RoleEntry line{};
  // Mode 1 asks for the first line of the open role file, mode 2 for each one after it.
  for (int mode = 1;; mode = 2) {
    int r = role_read_perm_line(mode, &line);
    if (r < 0) return 0;  // the end
    if (r == 0) {
      log_mesg(kSource, __LINE__, kLoadKeyword, 0, "Corrupt rolefile '%s'", file);
      return -1;
    }
    YyHandle condition = YY_NO_EXPRESSION;
    dd_column* column = nullptr;
    if (check_perm_line(line, &condition, &column) != 0) {
      kdb_errno = KDB_E_ROLE_FILE;
      log_mesg(kSource, __LINE__, kLoadKeyword, 0, "Error in permission line\n'%s:%s%s%s'", line.name,
               line.bits ? line.bits : "", line.condition ? ":" : "", line.condition ? line.condition : "");
      log_mesg(kSource, __LINE__, kLoadKeyword, 0, "Corrupt rolefile '%s'", file);
      role_free_entry(&line);
      return -1;
    }
    auto* e = static_cast<perm_entry*>(al_calloc(1, sizeof(perm_entry)));
    // A line with a condition is filed under its name plus "c", so "ttabc001:100" becomes
    // "ttabc001:100c". Conditional and plain entries for one name thus live under separate keys,
    // and the lookup can try the conditional ones first.
    std::string key = std::string(line.name) + (line.condition ? "c" : "");
    if (e) {
      e->key = copy_text(key.c_str());
      e->condition_text = line.condition ? copy_text(line.condition) : nullptr;
    }
    if (!e || !e->key || (line.condition && !e->condition_text)) {
      if (e) free_entry(e);
      // The handle has not been stored in the entry yet, so free_entry doesn't cover it and it is
      // freed separately.
      if (condition) yy_free_express(condition);
      role_free_entry(&line);
      kdb_errno = KDB_E_MEMORY;
      return -2;
    }
    e->level = static_cast<uint8_t>(level_of(line.bits));
    e->column = column;
    e->condition = condition;
    role_free_entry(&line);
    // The slot gives access to the registry's own pointer, so a merge can put a new head in place
    // without adding the key again.
    void** slot = rpl_get_perm_slot(role, e->key);
    if (slot && *slot) {
      merge_perm_entry(slot, e);
      continue;
    }
    int added = rpl_add_perm(role, e->key, e);
    if (added != 1) {
      free_entry(e);
      kdb_errno = KDB_E_MEMORY;
      return -2;
    }
    // Recorded only when the key is new. Merged lines join the existing chain, and a second record
    // would send that chain to the drivers twice.
    ps().keys[role].push_back(key);
  }
}

int load_role_list(const char* list);

// Loads one role and then its subroles. 0 lets the rest of the list go on, also after a role file
// that can't be opened or has a corrupt permission line; -1 stops the whole load.
int load_role(const char* name) {
  if (!role_open(ROLE_TYPE_DB, name)) {
    log_mesg(kSource, __LINE__, kLoadKeyword, 0, "Error in opening rolefile '%s'; error %d", name, errno);
    return 0;
  }
  RplRole* role = nullptr;
  // The registry keeps the name pointer: give it a copy that lives on.
  char* kept = copy_text(name);
  int made = kept ? rpl_new_role(ROLE_TYPE_DB, kept, &role) : 0;
  if (made != 1) {
    role_close();
    if (kept) al_free(kept);
    // A result of -1 from the registry counts as nothing to load. Any other failure, a failed name
    // copy included, ends the load.
    return made == -1 ? 0 : -1;
  }
  char* subroles = nullptr;
  if (!role_read_subroles(name, &subroles)) {
    log_mesg(kSource, __LINE__, kLoadKeyword, 0, "Corrupt rolefile '%s'", name);
    destroy_role(role);
    role_close();
    return -1;
  }
  int lines = read_role_perm_lines(role, name);
  if (lines != 0) {
    destroy_role(role);
    role_close();
    if (subroles) mal_free(subroles);
    // Running out of memory stops everything, while a corrupt line costs only this role: it is
    // dropped, its subroles are not loaded, and the list continues.
    return lines == -2 ? -1 : 0;
  }
  // The role reader takes no file handle, so this file is closed before load_role_list opens the
  // subroles' files.
  if (!role_close()) log_mesg(kSource, __LINE__, kLoadKeyword, 0, "Error in closing rolefile '%s'; error %d", name, errno);
  int rc = subroles ? load_role_list(subroles) : 0;
  if (subroles) mal_free(subroles);
  return rc;
}

// Names are separated by colons, with blanks around them trimmed and empty ones skipped: " a::b "
// loads a, then b. A failure stops at that name, and roles loaded before it stay registered.
int load_role_list(const char* list) {
  std::string text(list);
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(':', at);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(at, end - at);
    size_t b = name.find_first_not_of(" \t"), e = name.find_last_not_of(" \t");
    name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
    if (!name.empty() && load_role(name.c_str()) != 0) return -1;
    at = end + 1;
  }
  return 0;
}

// Calls f on each role until it returns false. The registry itself holds the position (1 starts, 2
// continues), so f must not start another walk or destroy roles.
template <typename F>
void for_each_role(F f) {
  for (RplRole* r = rpl_get_role(ROLE_TYPE_DB, 1); r; r = rpl_get_role(ROLE_TYPE_DB, 2))
    if (!f(r)) break;
}

// The company pair of a cursor: logical a and physical b.
int cursor_companies(kdb_cursor* cursor, int compnr, int* a, int* b) {
  if (!cursor) return -1;
  // Company -1 stands for the cursor's own. The internal cursor must be attached before its two
  // company numbers are read.
  if (compnr == -1) compnr = cursor->compnr;
  kdb_int_cursor* c = nullptr;
  if (kdb_get_internal_cursor(&c, cursor, compnr) != 0 || kdb_attach_cursor(c) != 0) return -1;
  *a = kdb_cursor_logical_compnr(c);
  *b = kdb_cursor_physical_compnr(c);
  return 0;
}

}  // namespace

// Writes the key for one search level into key, which must hold 64 bytes. For table "ttabc001" and
// company 100, levels 5 to 14 give "ttabc001:100c", "ttabc001:*c", "ttabc001:100", "ttabc001:*",
// "ttabc:100", "ttabc:*", "tt:100", "tt:*", "*:100" and "*:*". Levels 1 to 4 have the form of 5 to
// 8 and are used with column names.
const char* convert_name_for_level(const char* name, int compnr, int level, char* key) {
  switch (level) {
    case 1:
    case 5:
      snprintf(key, 64, "%s:%03dc", name, compnr);
      break;
    case 2:
    case 6:
      snprintf(key, 64, "%s:*c", name);
      break;
    case 3:
    case 7:
      snprintf(key, 64, "%s:%03d", name, compnr);
      break;
    case 4:
    case 8:
      snprintf(key, 64, "%s:*", name);
      break;
    case 9:
      snprintf(key, 64, "%.*s:%03d", 5, name, compnr);
      break;
    case 10:
      snprintf(key, 64, "%.*s:*", 5, name);
      break;
    case 11:
      snprintf(key, 64, "%.*s:%03d", 2, name, compnr);
      break;
    case 12:
      snprintf(key, 64, "%.*s:*", 2, name);
      break;
    case 13:
      snprintf(key, 64, "*:%03d", compnr);
      break;
    case 14:
      snprintf(key, 64, "*:*");
      break;
    default:
      log_mesg(kSource, __LINE__, "convert_name_for_level", 0, "Wrong level ('%d') specified", level);
      snprintf(key, 64, "%s", name);
  }
  return key;
}

int kdb_load_roles() {
  PermState& s = ps();
  rpl_init_role_type(ROLE_TYPE_DB);  // 0 when the type exists already
  // A program that never loaded the user's settings has the setting's
  // default, "S".
  char type = al_base_res().usertype;
  // Super is settled before any role is read, so when a load fails for an ordinary user the checks
  // stay on and grant only what the loaded roles give.
  s.super = type == 'S' || type == '\0';
  if (s.super) return 0;
  const char* roles = al_base_res().roles;
  if (!roles || !*roles) {
    log_mesg(kSource, __LINE__, "Load DB roles", 0, "Error: There are no roles specified in your userfile\n");
    return -1;
  }
  return load_role_list(roles);
}

int kdb_is_super_user() { return ps().super ? 1 : 0; }

// Roles are gathered first and destroyed afterwards, because the walk's position lies in the
// registry. Afterwards the client is back in its starting state, with super set.
void kdb_forget_roles() {
  PermState& s = ps();
  std::vector<RplRole*> roles;
  std::vector<char*> names;
  for_each_role([&](RplRole* r) {
    roles.push_back(r);
    return true;
  });
  for (RplRole* r : roles) {
    // The name is noted before the role that points to it is destroyed, and freed only after
    // rpl_reset.
    names.push_back(const_cast<char*>(r->name));
    destroy_role(r);
  }
  // The registry keeps the names of destroyed roles: forget it whole first.
  rpl_reset();
  for (char* name : names) al_free(name);
  s.keys.clear();
  s.super = true;
}

// Per role this writes the name's length and the name, then a group of entries for each key, each
// entry being key, level, condition length and condition. Lengths count the NUL, so role "ab"
// starts with 3. A super user sends only the closing mark.
void dbc_send_roles(AlStream* out) {
  PermState& s = ps();
  if (!s.super) {
    for_each_role([&](RplRole* role) {
      if (trace_perm()) fprintf(stderr, "Sending permissions of role '%s'\n", role->name);
      w_short(out, static_cast<int>(strlen(role->name)) + 1);
      swrite_blok(role->name, static_cast<int>(strlen(role->name)) + 1, out);
      auto it = s.keys.find(role);
      if (it != s.keys.end()) {
        for (const std::string& key : it->second) {
          auto* head = static_cast<perm_entry*>(rpl_get_perm_from_role(role, key.c_str()));
          // Entries in a chain share one key and so one column, which is why looking at the head
          // is enough.
          if (!head || head->column) continue;  // column entries stay on the client
          for (perm_entry* e = head; e; e = e->next) {
            if (trace_perm())
              fprintf(stderr, "Sending entry '%s : %d : %s'\n", e->key, e->level,
                      e->condition_text ? e->condition_text : "");
            swrite_blok(e->key, static_cast<int>(strlen(e->key)) + 1, out);
            w_short(out, e->level);
            // A condition's length counts its NUL, as a role name's does.
            int length = e->condition_text ? static_cast<int>(strlen(e->condition_text)) + 1 : 0;
            w_short(out, length);
            if (length) swrite_blok(e->condition_text, length, out);
          }
          // A key is never empty, as it contains a colon, so a 0 byte where a key could start can
          // only be an end mark.
          sputc(0, out);  // end of the key group
        }
      }
      sputc(0, out);  // end of the role
      return true;
    });
  }
  // A role name of length 1, just its NUL, ends the list of roles.
  w_short(out, 1);
  sputc(0, out);
}

perm_entry* dbc_get_perm_from_role(RplRole* role, const char* name, int compnr, int level) {
  return role ? find_key(role, name, compnr, level) : nullptr;
}

int srch_permission() { return KDB_PERM_SUPER; }

// Finds the best level over the roles separately for companies a and b, then answers with the
// lower of the two, so access needs both. One role may supply a's level and another b's.
int kdb_table_permission(const char* table, const unsigned char* row, int a, int b) {
  int high_b = 0, high_a = 0;
  bool any = false;
  for_each_role([&](RplRole* role) {
    any = true;
    // Without a row, action 102 is passed because it isn't a table action: a conditional key then
    // answers KDB_PERM_DEPENDS instead of a refusal.
    int lb = row ? perm_level_for_row(role, table, b, row) : perm_level_for_table(role, table, b, 102);
    if (lb > high_b) high_b = lb;
    if (a != b) {
      int la = row ? perm_level_for_row(role, table, a, row) : perm_level_for_table(role, table, a, 102);
      if (la > high_a) high_a = la;
    }
    // The walk ends early once nothing can improve, with level D reached for each company that
    // counts.
    return !(high_b == KDB_PERM_D && (a == b || high_a == KDB_PERM_D));
  });
  int level;
  if (!any)
    level = KDB_PERM_NONE;
  else if (a == b)
    level = high_b;
  else
    level = (high_a == 0 || high_b == 0) ? KDB_PERM_NONE : (high_a < high_b ? high_a : high_b);
  if (trace_perm()) fprintf(stderr, "Permission for table '%s' : %d\n", table, level);
  return level;
}

int kdb_field_permission(const dd_column* column, const unsigned char* row, int compnr) {
  int answer = KDB_PERM_NO_COLUMN;
  for_each_role([&](RplRole* role) {
    int r = perm_level_for_field(role, column, compnr, row);
    if (r == KDB_PERM_W) {
      answer = r;
      return false;
    }
    // KDB_PERM_NO_COLUMN is not ranked by its number: an answer from a role with a column entry
    // replaces it, and a role without one leaves an earlier answer alone. Otherwise the higher
    // level wins, and W ends the walk at once.
    if (answer == KDB_PERM_NO_COLUMN || (r != KDB_PERM_NO_COLUMN && r > answer)) answer = r;
    return true;
  });
  if (trace_perm()) {
    fprintf(stderr, "Permission for field '%s': %d\n", column->name, answer);
    if (row) {
      fprintf(stderr, "Row:");
      char table[9];
      print_row_from_table(ddtable(ddtablename_from_column(column, table)), row, "");
    }
  }
  return answer;
}

// Returns -1 when the cursor's companies can't be found. A column is judged for the logical
// company only, a table for the logical and the physical one.
int kdb_permission(kdb_cursor* cursor, int compnr, dd_column* column, const unsigned char* row) {
  if (ps().super) return KDB_PERM_SUPER;
  int a = 0, b = 0;
  if (cursor_companies(cursor, compnr, &a, &b) != 0) return -1;
  if (column) return kdb_field_permission(column, row, a);
  return kdb_table_permission(cursor->table->name, row, a, b);
}

// Returns 0 when allowed, or -1 with kdb_errno set. The row is optional; without it only
// unconditional entries can grant.
int check_action_allowed(const char* table, const unsigned char* row, int action, int a, int b) {
  if (ps().super) return 0;
  int needed;
  if (is_table_action(action) || action == 102) {
    // A level must be greater than this number, so a level of exactly 15 is not enough here.
    needed = 15;
  } else if (action == 101) {
    needed = 7;
  } else if (action == 103) {
    needed = 3;
  } else {
    log_mesg(kSource, __LINE__, "kdb_action_allowed", 0, "Wrong com_code (%d)", action);
    // Entry levels are stored in a uint8_t and reach 255 at most, so 1000 refuses an unknown
    // action for every role entry.
    needed = 1000;
  }
  // The two grants build up across roles, so one role may cover company a and another company b.
  // The walk stops once both are there.
  bool granted_a = false, granted_b = false, allowed = false;
  for_each_role([&](RplRole* role) {
    if (!granted_b) {
      int l = row ? perm_level_for_row(role, table, b, row) : perm_level_for_table(role, table, b, action);
      // KDB_PERM_DEPENDS means undecided, so it is ruled out explicitly and not left to the
      // numeric comparison.
      granted_b = l > needed && l != KDB_PERM_DEPENDS;
    }
    if (a != b && !granted_a) {
      int l = row ? perm_level_for_row(role, table, a, row) : perm_level_for_table(role, table, a, action);
      granted_a = l > needed && l != KDB_PERM_DEPENDS;
    }
    allowed = granted_b && (a == b || granted_a);
    return !allowed;
  });
  if (allowed) return 0;
  kdb_errno = KDB_E_PERMISSION;
  if (KDB_DEBUG & 2)
    fprintf(stderr, "<-> PERM_READ no permission for (%s%03d) action %s\n", table, a, action_name(action));
  return -1;
}

int kdb_action_allowed(kdb_cursor* cursor, int action, const unsigned char* row) {
  if (ps().super) return 0;
  int a = 0, b = 0;
  if (cursor_companies(cursor, -1, &a, &b) != 0) return -1;
  return check_action_allowed(cursor->table->name, row, action, a, b);
}

void dump_kdb_permission(kdb_cursor* cursor) {
  fprintf(stderr, "Permissions for table: %s\n", get_table_name_from_maincursor(cursor));
}
