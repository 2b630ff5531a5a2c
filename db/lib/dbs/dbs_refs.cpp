// References between tables as the row actions keep them: the parents of
// a new or changed row exist (locked) and count it, a parent still counted
// or still referred to at run time is neither deleted nor re-keyed, and a
// deleted or re-keyed parent cascades into its referring rows (delete,
// new key, or empty key). The other table of a reference is looked up per
// company as it is needed: dictionaries copied for another company share
// their reference lists with the original.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_int.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/dbs/dbs_update.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/num/al_date.h"

namespace {

const char kFile[] = "dbs_refs.cpp";
constexpr int32_t kLocked = 107;
constexpr int32_t kEndOfFile = 110;
constexpr int32_t kRefLocked = 601;
constexpr int32_t kRefMissing = 606;
constexpr int32_t kNoDictionary = 850;
constexpr int kMaxCascadeDepth = 32;
constexpr uint32_t kOptionalRefs = 0x10000;
enum : int32_t { kFirst = 1, kGreater = 9, kEqLocked = 14, kLockRef = 24 };

int cascade_depth = 0;
char first_error_text[160];

// The referring row a key change cascades into and the reference it comes
// through: the parent keeps its counters with its new key, so the row's
// own counter work leaves that reference out.
struct Through {
  const DbsCursor* cursor = nullptr;
  const char* referencing = nullptr;  // "table.column" of the reference
};
Through cascade_through;

bool cascaded_through(const DbsCursor* c, const dbs_ref& ref) {
  return cascade_through.cursor == c && cascade_through.referencing &&
         std::strncmp(cascade_through.referencing, ref.referencing.text, sizeof ref.referencing.text) == 0;
}

bool ref_ignored(uint16_t mode, uint32_t flags) {
  return (mode & 3) == 3 || ((mode & 0x100) && !(flags & kOptionalRefs));
}
int update_mode(uint16_t mode) { return (mode >> 2) & 7; }
int delete_mode(uint16_t mode) { return (mode >> 5) & 7; }

void put_be32(unsigned char* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(u >> (24 - 8 * k));
}
int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

using Columns = std::vector<dbs_column*>;

Columns side_columns(const dbs_ref_side& side) {
  if (side.kind == 1 && side.column) return {side.column};
  if (side.kind == 2 && side.combined) return Columns(side.combined->parts, side.combined->parts + side.combined->nparts);
  return {};
}

// The columns "table.column" names in dd (a column or a combined column).
Columns named_columns(const dbs_dd* dd, const char* text) {
  const char* point = std::strchr(text, '.');
  const char* name = point ? point + 1 : text;
  if (dbs_column* c = dbs_dict_find_column(dd, name)) return {c};
  if (dbs_combined* c = dbs_dict_find_combined(dd, name)) return Columns(c->parts, c->parts + c->nparts);
  return {};
}

std::string table_of(const char* text) {
  size_t n = 0;
  while (text[n] && text[n] != '.' && n < 8) ++n;
  return std::string(text, n);
}

// The key as the messages show it: each value by its column type, without
// separator.
std::string key_text(const Columns& list, const unsigned char* row) {
  std::string out;
  char buffer[160];
  for (const dbs_column* c : list) {
    const unsigned char* p = row + c->offset;
    buffer[0] = '\0';
    switch (c->type) {
      case DBS_T_CHAR: std::snprintf(buffer, sizeof buffer, "%d", p[0]); break;
      case DBS_T_SHORT: std::snprintf(buffer, sizeof buffer, "%d", static_cast<int16_t>((p[0] << 8) | p[1])); break;
      case DBS_T_LONG: std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(be32(p))); break;
      case DBS_T_FLOAT: {
        uint32_t u = static_cast<uint32_t>(be32(p));
        float f;
        std::memcpy(&f, &u, 4);
        std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(f));
        break;
      }
      case DBS_T_DOUBLE: {
        uint64_t u = (uint64_t{static_cast<uint32_t>(be32(p))} << 32) | static_cast<uint32_t>(be32(p + 4));
        double d;
        std::memcpy(&d, &u, 8);
        std::snprintf(buffer, sizeof buffer, "%lf", d);
        break;
      }
      case DBS_T_STRING:
      case DBS_T_RAW:
      case DBS_T_TSTRING:
        out.append(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), c->size));
        continue;
      case DBS_T_DATE: {
        const int32_t day = be32(p);
        int n = std::snprintf(buffer, sizeof buffer, "%ld : ", static_cast<long>(day));
        int y, m, d;
        if (day > 3652059)
          std::snprintf(buffer + n, sizeof buffer - n, " > MAX_DATE (%d)", 3652059);
        else if (day < 1)
          std::snprintf(buffer + n, sizeof buffer - n, "< MIN_DATE (%d)", 1);
        else if (num_to_date(day, &y, &m, &d) != 0)
          std::snprintf(buffer + n, sizeof buffer - n, "Conversion Error");
        else
          std::snprintf(buffer + n, sizeof buffer - n, "'%d/%d/%d'", d, m, y);
        break;
      }
      case DBS_T_TIME: {
        const int32_t t = be32(p);
        int n = std::snprintf(buffer, sizeof buffer, "%d : ", t);
        int y, mo, d, h, mi, s;
        if (t < 0)
          std::snprintf(buffer + n, sizeof buffer - n, "< MIN_TIME (%d)", 0);
        else if (al_unpack_utc(t, &y, &mo, &d, &h, &mi, &s) != 0)
          std::snprintf(buffer + n, sizeof buffer - n, "UTC conversion Error");
        else
          std::snprintf(buffer + n, sizeof buffer - n, "[%.2d:%.2d:%.2d %d/%d/%d]", h, mi, s, d, mo, y);
        break;
      }
      default: break;
    }
    out += buffer;
  }
  return out;
}

// The referring columns hold a key (the check takes them packed).
bool filled(const Columns& list, const unsigned char* row) {
  std::vector<unsigned char> packed;
  for (const dbs_column* c : list) packed.insert(packed.end(), row + c->offset, row + c->offset + c->size);
  return dbs_data_columns_filled(const_cast<dbs_column* const*>(list.data()), packed.data(),
                                 static_cast<int>(list.size())) != 0;
}

// Key columns of one table into the matching columns of another: a shorter
// column is cut, a longer one padded (blanks for texts, zeros otherwise).
void move_key(const unsigned char* from, const Columns& source, unsigned char* to, const Columns& target) {
  for (size_t i = 0; i < source.size() && i < target.size(); ++i) {
    const dbs_column* s = source[i];
    const dbs_column* t = target[i];
    const size_t n = s->size < t->size ? s->size : t->size;
    std::memcpy(to + t->offset, from + s->offset, n);
    const bool text = t->type == DBS_T_STRING || t->type == DBS_T_TSTRING;
    if (t->size > n) std::memset(to + t->offset + n, text ? ' ' : 0, t->size - n);
  }
}

bool same_key(const Columns& list, const unsigned char* a, const unsigned char* b) {
  for (const dbs_column* c : list)
    if (std::memcmp(a + c->offset, b + c->offset, c->size) != 0) return false;
  return true;
}

// The other table's dictionary in a company: from the cache, else asked of
// the client in the middle of the request; else the table is named among
// the missing dictionaries and the action fails with 850.
dbs_dd* other_dictionary(DbsSession* s, const std::string& table, int company) {
  const int32_t saved = dbs_errno;
  dbs_dd* dd = dbs_dict_get_dd(s, table.c_str(), company);
  if (!dd) dd = dbs_dd_get_immediate(s, table.c_str(), company);
  if (!dd) {
    dbs_missing_add_entry(table.c_str(), company);
    log_mesg(kFile, __LINE__, "Reference", 0, "No dictionary of %s%03d for a reference.", table.c_str(), company);
    dbs_errno = kNoDictionary;
    return nullptr;
  }
  dbs_errno = saved;
  return dd;
}

// The other table's update cursor, ordered by its first index, with the
// transaction started. Its row buffer is restored when the guard ends: the
// other table may be the acting one.
struct OtherCursor {
  DbsCursor* c = nullptr;
  std::vector<unsigned char> saved;
  ~OtherCursor() {
    if (c && !saved.empty()) std::memcpy(c->row, saved.data(), saved.size());
  }
  int take(DbsSession* s, const dbs_dd* dd, int company) {
    c = dbs_get_cursor(s, dd->table_name, company, 2);
    if (!c) return -1;
    saved.assign(c->row, c->row + c->table->dd->row_length);
    if (!c->index || c->index->number != 1) {
      int32_t one = 1;
      if (dbs_exec_table_cursor(c, DBS_T_CHANGE_ORDER, &one) < 0) return -1;
    }
    return dbs_cursor_prepare(c, 1);
  }
};

void set_first_error_text(const char* referring, const char* parent, const std::string& key) {
  std::snprintf(first_error_text, sizeof first_error_text, "Reference does not exist: %s->%s [%s]", referring, parent,
                key.c_str());
  if (dbs_first_error.error == 0) dbs_first_error.text = first_error_text;
}

// One outgoing reference resolved for this row's company.
struct Parent {
  dbs_dd* dd = nullptr;
  int company = 0;
  Columns mine, theirs;
};

int resolve_parent(DbsSession* s, const dbs_dd* dd, const dbs_ref& ref, Parent* p) {
  p->company = (ref.ref_flags & 0x1000) ? dd->phys_company : dd->company;
  p->dd = other_dictionary(s, table_of(ref.referenced.text), p->company);
  if (!p->dd) return -1;
  p->mine = side_columns(ref.referencing);
  p->theirs = named_columns(p->dd, ref.referenced.text);
  if (p->mine.empty() || p->mine.size() != p->theirs.size()) {
    log_mesg(kFile, __LINE__, "Corrupt DD", 0, "Reference %s -> %s does not match.", ref.referencing.text,
             ref.referenced.text);
    dbs_errno = DBS_E_BAD_DD;
    return -1;
  }
  return 0;
}

// The counter change of the parent a row refers to: a row with the parent's
// key and the two codes in its counter columns.
int parent_counter(DbsSession* s, const dbs_dd* dd, const dbs_ref& ref, const Parent& p, const unsigned char* row,
                   int32_t code_d, int32_t code_u, uint32_t flags) {
  const std::string key = key_text(p.mine, row);
  OtherCursor oc;
  if (oc.take(s, p.dd, p.company) < 0) {
    if (dbs_errno == DBS_E_NO_TABLE) {
      if (code_d <= 0 && code_u <= 0) {
        dbs_errno = 0;
        return 0;
      }
      log_mesg(kFile, __LINE__, "No table", 0, "Reference table %s[%03d] does not exist", p.dd->table_name, p.company);
      set_first_error_text(ref.referencing.text, ref.referenced.text, key);
      dbs_errno = kRefMissing;
    }
    return -1;
  }
  std::vector<unsigned char> prow(p.dd->row_length + 1u, 0);
  move_key(row, p.mine, prow.data(), p.theirs);
  if (p.dd->refcntd_column) put_be32(prow.data() + p.dd->refcntd_column->offset, code_d);
  if (p.dd->refcntu_column) put_be32(prow.data() + p.dd->refcntu_column->offset, code_u);
  dbs_log_printf(DBS_LOG_DEBUG, "function : update_p_refcnt\n");
  if (do_act_refcnt(oc.c, prow.data(), flags) < 0) {
    if (dbs_errno == kRefMissing) set_first_error_text(ref.referencing.text, ref.referenced.text, key);
    return -1;
  }
  (void)dd;
  return 0;
}

// Codes of a reference: +2 (or -2) for the counter each counted mode keeps.
void codes_of(uint16_t mode, int32_t sign, int32_t* code_d, int32_t* code_u) {
  *code_d = delete_mode(mode) == 1 ? 2 * sign : 0;
  *code_u = update_mode(mode) == 1 ? 2 * sign : 0;
}

// Companies in which rows may refer to this table's rows: this one, then
// each logical company sharing its data from the last to the first.
std::vector<int> sharing_companies(const dbs_dd* dd) {
  std::vector<int> out{dd->company};
  for (int i = dd->ncompanies - 1; i >= 0; --i)
    if (dd->companies && dd->companies[i] != dd->company) out.push_back(dd->companies[i]);
  return out;
}

// The referring rows as statements run them: a select by the referring
// columns, each row fetched in turn until the end of the rows or `limit`.
int referring_keys_by_statement(DbsCursor* sc, const dbs_index* primary, const Columns& theirs,
                                const unsigned char* values, size_t limit, std::vector<unsigned char>* key,
                                std::vector<std::vector<unsigned char>>* keys) {
  DbsTable* t = sc->table;
  DbsStmt* stmt = dbs_stmt_get(t, theirs.data(), static_cast<int32_t>(theirs.size()), nullptr, 0, DBS_STMT_SELECT,
                               DBS_SF_KEYS | DBS_SF_ALL_OUTPUTS);
  if (!stmt || dbs_flush_array_insert(t) < 0) return -1;
  if (dbs_retry_exec_stmt(t, stmt, const_cast<unsigned char*>(values), nullptr, 0) < 0) return -1;
  while (keys->size() < limit) {
    if (dbs_retry_fetch_stmt(t, stmt, sc->row) < 0) {
      if (dbs_errno != kEndOfFile && dbs_errno != DBS_E_NOT_FOUND) return -1;
      dbs_errno = 0;
      return 0;
    }
    dbs_dict_get_key(key->data(), sc->row, primary);
    keys->push_back(*key);
  }
  // Enough rows: the rest of the result is given up.
  if (dbs_server->slot.break_cursor && dbs_stmt_break(stmt) < 0) return -1;
  return 0;
}

// The primary keys of the rows of the referring table (in a company) whose
// referring columns hold the values (packed in their layout), at most
// `limit`. SQL drivers select them; row-level drivers walk the first index
// on a cursor of their own, so that the update cursor keeps its place and
// row. A walk step that does not move past the key before it (a layer whose
// row operation reads nothing) ends the walk with an error rather than
// reading the same row for ever.
int referring_keys(DbsSession* s, const dbs_dd* other, int company, const Columns& theirs,
                   const unsigned char* values, size_t limit, std::vector<std::vector<unsigned char>>* keys) {
  DbsCursor* sc = dbs_get_cursor(s, other->table_name, company, 1);
  if (!sc) return -1;
  const dbs_index* primary = dbs_dict_index_by_number(other, 1);
  const bool sql = dbs_statement_path();
  int result = 0;
  if (!primary) {
    dbs_errno = DBS_E_BAD_DD;
    result = -1;
  } else if (!sql && (!sc->index || sc->index->number != 1)) {
    int32_t one = 1;
    if (dbs_exec_table_cursor(sc, DBS_T_CHANGE_ORDER, &one) < 0) result = -1;
  }
  if (result == 0 && dbs_cursor_prepare(sc, 1) < 0) result = -1;
  std::vector<unsigned char> key(primary ? static_cast<size_t>(dbs_dict_key_length(primary)) + 1 : 1);
  if (result == 0 && sql) {
    result = referring_keys_by_statement(sc, primary, theirs, values, limit, &key, keys);
  } else {
    std::vector<unsigned char> previous;
    for (int32_t step = kFirst; result == 0 && keys->size() < limit; step = kGreater) {
      if (step == kGreater) {
        std::memset(sc->row, 0, other->row_length);
        dbs_dict_put_key(sc->row, key.data(), primary);
      }
      if (dbms_exec_row(sc, step, 0) < 0) {
        if (dbs_errno == kEndOfFile || dbs_errno == DBS_E_NOT_FOUND)
          dbs_errno = 0;
        else
          result = -1;
        break;
      }
      dbs_dict_get_key(key.data(), sc->row, primary);
      if (step == kGreater && key == previous) {
        log_mesg(kFile, __LINE__, "Reference", 0, "The walk of %s%03d does not move past key [%s].", other->table_name,
                 company, dbs_key_text(other, sc->row).c_str());
        dbs_errno = DBS_E_INTERNAL;
        result = -1;
        break;
      }
      previous = key;
      size_t at = 0;
      bool match = true;
      for (const dbs_column* c : theirs) {
        match = match && std::memcmp(sc->row + c->offset, values + at, c->size) == 0;
        at += c->size;
      }
      if (match) keys->emplace_back(key.begin(), key.end());
    }
  }
  const int32_t kept = dbs_errno;
  dbs_detach_cursor(sc->id);
  dbs_errno = kept;
  return result;
}

// The referring columns' values of a parent row in the referring table's
// layout, packed one after another.
std::vector<unsigned char> referring_values(const unsigned char* row, const Columns& mine, const Columns& theirs) {
  size_t length = 0;
  for (const dbs_column* c : theirs) length += c->size;
  std::vector<unsigned char> out(length + 1, 0);
  size_t at = 0;
  for (size_t i = 0; i < mine.size() && i < theirs.size(); ++i) {
    const size_t n = mine[i]->size < theirs[i]->size ? mine[i]->size : theirs[i]->size;
    std::memcpy(out.data() + at, row + mine[i]->offset, n);
    const bool text = theirs[i]->type == DBS_T_STRING || theirs[i]->type == DBS_T_TSTRING;
    if (theirs[i]->size > n) std::memset(out.data() + at + n, text ? ' ' : 0, theirs[i]->size - n);
    at += theirs[i]->size;
  }
  return out;
}

using Keys = std::vector<std::vector<unsigned char>>;

void log_no_table(const std::string& table, int company) {
  log_mesg(kFile, __LINE__, "No table", 0, "Table %s%03d does not exist", table.c_str(), company);
  dbs_errno = 0;
}

// The rows referring to a parent row through one incoming reference, in
// each company that shares the parent's data (each physical company once):
// `fn` gets the referring dictionary, the company, its referring columns
// and the primary keys of the rows found (at most `limit`). A missing
// referring table is logged and passed over; any other failure of the
// search fails, as a referring row it could not see may exist.
template <typename Fn>
int each_referring_company(DbsSession* s, const dbs_dd* dd, const dbs_ref& ref, const unsigned char* row,
                           size_t limit, Fn fn) {
  const std::string table = table_of(ref.referencing.text);
  const Columns mine = side_columns(ref.referenced);
  std::vector<int16_t> searched;
  for (int company : sharing_companies(dd)) {
    dbs_dd* other = other_dictionary(s, table, company);
    if (!other) return -1;
    bool seen = false;
    for (int16_t done : searched) seen = seen || done == other->phys_company;
    if (seen) continue;
    searched.push_back(other->phys_company);
    const Columns theirs = named_columns(other, ref.referencing.text);
    if (theirs.empty() || theirs.size() != mine.size()) {
      dbs_errno = DBS_E_BAD_DD;
      return -1;
    }
    Keys keys;
    const std::vector<unsigned char> values = referring_values(row, mine, theirs);
    if (referring_keys(s, other, company, theirs, values.data(), limit, &keys) < 0) {
      if (dbs_errno != DBS_E_NO_TABLE) return -1;
      log_no_table(table, company);
      continue;
    }
    if (fn(other, company, theirs, keys) < 0) return -1;
  }
  return 0;
}

}  // namespace

std::string dbs_key_text(const dbs_dd* dd, const unsigned char* row) {
  const dbs_index* primary = dbs_dict_index_by_number(dd, 1);
  if (!primary) return "";
  dbs_column* list[DBS_MAX_KEY_COLUMNS + 1];
  const int n = dbs_dict_key_columns(list, primary->parts, primary->nparts);
  return key_text(Columns(list, list + n), row);
}

void nullify_key(dbs_column* const* list, int n, unsigned char* row) {
  for (int i = 0; i < n; ++i) {
    const dbs_column* c = list[i];
    unsigned char* p = row + c->offset;
    switch (c->type) {
      case DBS_T_CHAR: p[0] = 0; break;
      case DBS_T_SHORT: std::memset(p, 0, 2); break;
      case DBS_T_LONG:
      case DBS_T_FLOAT: std::memset(p, 0, 4); break;
      case DBS_T_DOUBLE: std::memset(p, 0, 8); break;
      case DBS_T_STRING:
      case DBS_T_TSTRING: std::memset(p, ' ', c->size); break;
      default: log_mesg(kFile, __LINE__, "nullify_key", 0, "unknown type in nullify_key 0%o\n", c->type); break;
    }
  }
}

int check_and_update_reference(DbsCursor* c, const unsigned char* before, const unsigned char* after, int kind,
                               uint32_t flags) {
  dbs_log_printf(DBS_LOG_DEBUG, "function : check_and_update_reference\n");
  DbsSession* s = c->table->session;
  const dbs_dd* dd = c->table->dd;
  // Counter changes made for the references before a failing one are
  // taken back: the row does not go in (or change), so nothing counts it.
  struct Done {
    const dbs_ref* ref;
    Parent parent;
    const unsigned char* row;
    int32_t code_d, code_u;
  };
  std::vector<Done> done;
  auto fail = [&]() {
    const int32_t kept = dbs_errno;
    for (auto it = done.rbegin(); it != done.rend(); ++it)
      if (parent_counter(s, dd, *it->ref, it->parent, it->row, -it->code_d, -it->code_u, flags) < 0)
        log_mesg(kFile, __LINE__, "Reference", 0, "Counter of %s could not be taken back (e=%d).",
                 it->parent.dd->table_name, dbs_errno);
    dbs_errno = kept;
    return -1;
  };
  for (int k = 0; k < dd->nrefs_out; ++k) {
    const dbs_ref& ref = dd->refs_out[k];
    if (ref_ignored(ref.ref_flags, flags) || cascaded_through(c, ref)) continue;
    Parent p;
    if (resolve_parent(s, dd, ref, &p) < 0) return fail();
    int32_t inc_d, inc_u;
    codes_of(ref.ref_flags, 1, &inc_d, &inc_u);
    const bool optional = (ref.ref_flags & 3) == 2;
    const bool new_applies = !optional || filled(p.mine, after);
    const bool old_applies = before && kind == 4 && (!optional || filled(p.mine, before));
    if (before && kind == 4 && same_key(p.mine, before, after)) continue;
    if (new_applies) {
      const std::string key = key_text(p.mine, after);
      if (inc_d == 0 && inc_u == 0) {
        OtherCursor oc;
        int read = oc.take(s, p.dd, p.company);
        std::vector<unsigned char> prow(p.dd->row_length + 1u, 0), packed;
        if (read == 0) {
          move_key(after, p.mine, prow.data(), p.theirs);
          const dbs_index* primary = dbs_dict_index_by_number(p.dd, 1);
          packed.assign(primary ? static_cast<size_t>(dbs_dict_key_length(primary)) + 1 : 1, 0);
          if (primary) dbs_dict_get_key(packed.data(), prow.data(), primary);
          read = dbs_read_by_primary_key(oc.c, kLockRef, packed.data());
        }
        if (read < 0) {
          if (dbs_errno == kLocked) {
            log_mesg(kFile, __LINE__, "Reference", 0, "Reference locked: table %s key [%s]", p.dd->table_name,
                     key.c_str());
            dbs_errno = kRefLocked;
          } else if (dbs_errno == DBS_E_NOT_FOUND || dbs_errno == kEndOfFile) {
            log_mesg(kFile, __LINE__, "Reference", 0, "Reference does not exist:\n   FROM %s[%03d] TO %s[%03d] [%s]",
                     dd->table_name, dd->company, p.dd->table_name, p.company, key.c_str());
            set_first_error_text(ref.referencing.text, ref.referenced.text, key);
            dbs_errno = kRefMissing;
          } else if (dbs_errno == DBS_E_NO_TABLE) {
            log_mesg(kFile, __LINE__, "Reference", 0, "Reference table %s does not exist", p.dd->table_name);
            set_first_error_text(ref.referencing.text, ref.referenced.text, key);
            dbs_errno = kRefMissing;
          }
          return fail();
        }
      } else if (parent_counter(s, dd, ref, p, after, inc_d, inc_u, flags) < 0) {
        return fail();
      } else {
        done.push_back({&ref, p, after, inc_d, inc_u});
      }
    }
    if (old_applies && (inc_d != 0 || inc_u != 0)) {
      if (parent_counter(s, dd, ref, p, before, -inc_d, -inc_u, flags) < 0) {
        if (dbs_errno != kRefMissing) return fail();
        dbs_errno = 0;
      } else {
        done.push_back({&ref, p, before, -inc_d, -inc_u});
      }
    }
  }
  return 0;
}

int update_p_refcnt(DbsCursor* c, const unsigned char* removed, const unsigned char* added, uint32_t flags) {
  DbsSession* s = c->table->session;
  const dbs_dd* dd = c->table->dd;
  for (int k = 0; k < dd->nrefs_out; ++k) {
    const dbs_ref& ref = dd->refs_out[k];
    if ((ref.ref_flags & 3) == 3 || cascaded_through(c, ref)) continue;
    int32_t inc_d, inc_u;
    codes_of(ref.ref_flags, 1, &inc_d, &inc_u);
    if (inc_d == 0 && inc_u == 0) continue;
    Parent p;
    if (resolve_parent(s, dd, ref, &p) < 0) return -1;
    for (int pass = 0; pass < 2; ++pass) {
      const unsigned char* row = pass == 0 ? removed : added;
      if (!row) continue;
      if ((ref.ref_flags & 3) == 2 && !filled(p.mine, row)) continue;
      const int32_t sign = pass == 0 ? -1 : 1;
      if (parent_counter(s, dd, ref, p, row, sign * inc_d, sign * inc_u, flags) < 0) return -1;
    }
  }
  return 0;
}

int check_runtime_references(DbsCursor* c, const unsigned char* row, int kind, uint32_t flags, int all) {
  dbs_log_printf(DBS_LOG_DEBUG, "function : check_runtime_references\n");
  DbsSession* s = c->table->session;
  const dbs_dd* dd = c->table->dd;
  for (int k = 0; k < dd->nrefs_in; ++k) {
    const dbs_ref& ref = dd->refs_in[k];
    if (ref_ignored(ref.ref_flags, flags)) continue;
    const int mode = kind == 3 ? delete_mode(ref.ref_flags) : update_mode(ref.ref_flags);
    if (mode != 4 && !all) continue;
    const std::string table = table_of(ref.referencing.text);
    const Columns mine = side_columns(ref.referenced);
    auto refuse = [&](dbs_dd*, int, const Columns&, const Keys& keys) {
      if (keys.empty()) return 0;
      if (dbs_server->enable_refmsg)
        log_mesg(kFile, __LINE__, "Reference", 0, "Reference exists: TO %s  FROM %s [%s]", dd->table_name,
                 table.c_str(), key_text(mine, row).c_str());
      dbs_errno = DBS_E_REFCOUNT;
      return -1;
    };
    if (each_referring_company(s, dd, ref, row, 1, refuse) < 0) return -1;
  }
  return 0;
}

int complex_internal(DbsCursor* c, const unsigned char* row, const unsigned char* new_row, uint32_t flags, int mode,
                     int self_cascades) {
  DbsSession* s = c->table->session;
  const dbs_dd* dd = c->table->dd;
  int32_t nullified_counted = 0;
  for (int k = 0; k < dd->nrefs_in; ++k) {
    const dbs_ref& ref = dd->refs_in[k];
    if (ref_ignored(ref.ref_flags, flags)) continue;
    const std::string table = table_of(ref.referencing.text);
    int action;  // 0 delete, 1 new key, 2 empty key
    if (mode == 5) {
      if (delete_mode(ref.ref_flags) != 1 || table != std::string(dd->table_name, strnlen(dd->table_name, 8)))
        continue;
      action = 0;
    } else if (mode == 0) {
      const int m = delete_mode(ref.ref_flags);
      if (m != 2 && m != 3) continue;
      action = m == 2 ? 0 : 2;
    } else {
      const int m = update_mode(ref.ref_flags);
      if (m != 2 && m != 3) continue;
      action = m == 2 ? 1 : 2;
    }
    const Columns mine = side_columns(ref.referenced);
    if (mine.empty()) continue;
    if (mode == 1 && new_row && same_key(mine, row, new_row)) continue;
    dbs_log_printf(DBS_LOG_DEBUG, "function : complex_internal (mode=%d)\n", mode);
    if (cascade_depth >= kMaxCascadeDepth) {
      log_mesg(kFile, __LINE__, "Reference", 0, "Cascade from %s into %s deeper than %d levels.", dd->table_name,
               table.c_str(), kMaxCascadeDepth);
      dbs_errno = DBS_E_INTERNAL;
      return -1;
    }
    // The keys are collected first: the changes below must not move the
    // search under its feet.
    auto change = [&](dbs_dd* other, int company, const Columns& theirs, const Keys& keys) {
      if (keys.empty()) return 0;
      OtherCursor oc;
      if (oc.take(s, other, company) < 0) {
        if (dbs_errno != DBS_E_NO_TABLE) return -1;
        log_no_table(table, company);
        return 0;
      }
      const int32_t length = other->row_length;
      for (const std::vector<unsigned char>& key : keys) {
        if (dbs_read_by_primary_key(oc.c, kEqLocked, key.data()) < 0) {
          // Gone already (an earlier cascade of this change took it).
          if (dbs_errno == DBS_E_NOT_FOUND || dbs_errno == kEndOfFile) {
            dbs_errno = 0;
            continue;
          }
          return -1;
        }
        std::vector<unsigned char> before(oc.c->row, oc.c->row + length);
        ++cascade_depth;
        const Through outer = cascade_through;
        // A re-keyed parent keeps its counters: the new key of a referring
        // row must not count in it again (deletes and the self-cascade of
        // a clear do count the referring rows down).
        if (mode == 1) cascade_through = Through{oc.c, ref.referencing.text};
        int result;
        if (action == 0) {
          result = do_act_complex_delete(oc.c, before.data(), flags, self_cascades);
        } else {
          std::vector<unsigned char> after(before);
          if (action == 1)
            move_key(new_row, mine, after.data(), theirs);
          else
            nullify_key(theirs.data(), static_cast<int>(theirs.size()), after.data());
          result = do_act_complex_update(oc.c, before.data(), after.data(), flags, action == 1 ? 1 : 2);
        }
        cascade_through = outer;
        --cascade_depth;
        if (result < 0) return -1;
        if (mode == 1 && action == 2 && delete_mode(ref.ref_flags) == 1) ++nullified_counted;
      }
      return 0;
    };
    if (each_referring_company(s, dd, ref, row, SIZE_MAX, change) < 0) return -1;
  }
  // Referring rows emptied by a key change no longer count in the row's
  // delete counter (at its new key).
  if (nullified_counted > 0 && new_row && dd->refcntd_column) {
    std::vector<unsigned char> counts(new_row, new_row + dd->row_length);
    put_be32(counts.data() + dd->refcntd_column->offset, -2 * nullified_counted);
    if (dd->refcntu_column) put_be32(counts.data() + dd->refcntu_column->offset, 0);
    if (do_act_refcnt(c, counts.data(), flags) < 0) return -1;
  }
  return 0;
}
