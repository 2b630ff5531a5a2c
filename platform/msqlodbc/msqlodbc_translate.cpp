// Statement texts of the SQL Server layer rewritten for PostgreSQL: table
// hints, query options and join hints dropped (an update lock becomes FOR
// UPDATE OF the locked tables), the lock-table select made LOCK TABLE,
// SQL Server's column types, filegroups, clustered indexes and fill factors
// written as PostgreSQL has them, and string "+" written "||". The text is
// scanned into tokens first, so that literals and quoted names are never
// touched.
#include "platform/msqlodbc/msqlodbc.h"

#include "platform/odbcbridge/pg_reads.h"
#include "platform/odbcbridge/sql_scan.h"

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace msqlodbc {
namespace {

using namespace odbcbridge;

// The index of the ")" that closes the "(" at k, or t.size().
size_t closing(Text& t, size_t k) {
  int depth = 0;
  for (; k < t.size(); ++k) {
    if (t.punct(k, "(")) ++depth;
    if (t.punct(k, ")") && --depth == 0) return k;
  }
  return t.size();
}

// The "(" that the ")" at k closes, or t.size().
size_t opening(Text& t, size_t k) {
  int depth = 0;
  for (size_t i = k + 1; i-- > 0;) {
    if (t.punct(i, ")")) ++depth;
    if (t.punct(i, "(") && --depth == 0) return i;
  }
  return t.size();
}

bool is_join_hint(Text& t, size_t k) { return t.word(k, "HASH") || t.word(k, "LOOP") || t.word(k, "MERGE"); }

// "SELECT count(*) from <table> (TABLOCKX|TABLOCK) where 1=2": the table
// lock SQL Server takes by a select that reads nothing.
bool lock_table(Text& t, std::string* out) {
  if (!(t.word(0, "SELECT") && t.word(1, "count") && t.punct(2, "(") && t.punct(3, "*") && t.punct(4, ")") &&
        t.word(5, "from")))
    return false;
  size_t k = 6;
  std::string table;
  if (!t.is_name(k)) return false;
  table = t.at(k).text;
  while (t.punct(k + 1, ".") && t.is_name(k + 2)) {
    table += "." + t.at(k + 2).text;
    k += 2;
  }
  ++k;
  if (!t.punct(k, "(") || !t.punct(k + 2, ")")) return false;
  const char* mode = nullptr;
  if (t.word(k + 1, "TABLOCKX")) mode = "EXCLUSIVE";
  else if (t.word(k + 1, "TABLOCK")) mode = "SHARE";
  else return false;
  k += 3;
  if (!(t.word(k, "where") && t.at(k + 1).text == "1" && t.punct(k + 2, "=") && t.at(k + 3).text == "2" &&
        k + 4 == t.size()))
    return false;
  *out = "LOCK TABLE " + table + " IN " + mode + " MODE";
  return true;
}

// Table hints "WITH ( ... )" and "(NOLOCK)" dropped, " OPTION (...)" and the
// join hint of a join dropped; the tables whose hint held UPDLOCK are locked
// by FOR UPDATE OF them (not with an aggregate, and on the preserved side
// of outer joins only).
std::vector<std::string> drop_hints(Text& t) {
  std::vector<std::string> locked;
  bool has_for_update = false;
  for (size_t k = 0; k < t.size(); ++k) {
    if (t.word(k, "WITH") && t.punct(k + 1, "(")) {
      size_t end = closing(t, k + 1);
      bool updlock = false;
      for (size_t i = k + 2; i < end; ++i)
        if (t.word(i, "UPDLOCK")) updlock = true;
      if (updlock && k > 0 && t.is_name(k - 1)) locked.push_back(t.at(k - 1).text);
      t.drop(k, end + 1);
      k = end;
      continue;
    }
    if (t.punct(k, "(") && t.word(k + 1, "NOLOCK") && t.punct(k + 2, ")")) {
      t.drop(k, k + 3);
      k += 2;
      continue;
    }
    if (t.word(k, "OPTION") && t.punct(k + 1, "(")) {
      size_t end = closing(t, k + 1);
      t.drop(k, end + 1);
      k = end;
      continue;
    }
    if (is_join_hint(t, k) && t.word(k + 1, "JOIN") && k > 0 &&
        (t.word(k - 1, "LEFT") || t.word(k - 1, "RIGHT") || t.word(k - 1, "FULL") || t.word(k - 1, "OUTER") ||
         t.word(k - 1, "INNER"))) {
      t.drop(k, k + 1);
      continue;
    }
    if (t.word(k, "FOR") && t.word(k + 1, "UPDATE")) has_for_update = true;
  }
  if (has_for_update || !t.word(0, "SELECT")) locked.clear();
  return locked;
}

// FOR UPDATE OF the tables whose hint held UPDLOCK, on the text without its
// hints: not with an aggregate, and on the preserved side of outer joins only.
std::string lock_clause(const std::string& text, const std::vector<std::string>& locked) {
  Text t(text);
  size_t from_at = t.size();
  bool aggregate = false;
  int depth = 0;
  for (size_t k = 0; k < t.size() && from_at == t.size(); ++k) {
    if (t.punct(k, "(")) ++depth;
    if (t.punct(k, ")")) --depth;
    if (depth != 0) continue;
    if (t.word(k, "FROM")) from_at = k;
    else if (t.at(k).kind == Kind::Word && is_aggregate(t.at(k).text) && t.punct(k + 1, "(")) aggregate = true;
  }
  if (aggregate || from_at == t.size()) return std::string();
  FromTables from(t, from_at);
  if (!from.ok) return std::string();
  std::string names;
  for (const std::string& name : locked) {
    bool nullable = false;
    for (const FromTables::Table& table : from.tables)
      if (table.name == name && table.nullable) nullable = true;
    if (!nullable) names += (names.empty() ? "" : ", ") + name;
  }
  return names.empty() ? std::string() : " FOR UPDATE OF " + names;
}

// Column types, filegroups, clustered indexes and fill factors of CREATE
// TABLE and CREATE INDEX.
void rewrite_create(Text& t) {
  size_t first_group_end = t.size();
  for (size_t k = 0; k < t.size(); ++k) {
    if (t.at(k).dropped) continue;
    if (first_group_end == t.size() && t.punct(k, "(")) first_group_end = closing(t, k);
    if ((t.word(k, "CLUSTERED") || t.word(k, "NONCLUSTERED")) && t.word(k + 1, "INDEX")) {
      t.drop(k, k + 1);
      continue;
    }
    if (t.word(k, "TINYINT") && k > 0 && t.is_name(k - 1)) {
      t.at(k).text = "smallint CHECK (" + t.at(k - 1).text + " BETWEEN 0 AND 255)";
      continue;
    }
    if (t.word(k, "DATETIME")) {
      t.at(k).text = "timestamp(3)";
      continue;
    }
    if (t.word(k, "FLOAT") && !t.punct(k + 1, "(")) {
      t.at(k).text = "float8";
      continue;
    }
    if ((t.word(k, "BINARY") || t.word(k, "VARBINARY")) && k > 0 && t.is_name(k - 1)) {
      t.at(k).text = "bytea";
      if (t.punct(k + 1, "(")) {
        size_t end = closing(t, k + 1);
        t.drop(k + 1, end + 1, false);
        k = end;
      }
      continue;
    }
    if (t.word(k, "WITH") && t.word(k + 1, "FILLFACTOR") && t.punct(k + 2, "=") && k + 3 < t.size()) {
      t.at(k).text = "WITH (fillfactor=" + t.at(k + 3).text + ")";
      t.drop(k + 1, k + 4, false);
      k += 3;
      continue;
    }
    if (t.word(k, "ON") && first_group_end != t.size() && k > first_group_end) {
      // the filegroup of the table or index
      if (t.punct(k + 1, "[") && t.punct(k + 3, "]")) {
        if (t.word(k + 2, "PRIMARY") || t.word(k + 2, "DEFAULT")) {
          t.drop(k, k + 4);
        } else {
          t.at(k).text = "TABLESPACE";
          t.drop(k + 1, k + 2, false);
          t.drop(k + 3, k + 4, false);
        }
        k += 3;
      } else if (t.is_name(k + 1)) {
        if (t.word(k + 1, "PRIMARY") || t.word(k + 1, "DEFAULT")) t.drop(k, k + 2);
        else t.at(k).text = "TABLESPACE";
        k += 1;
      }
    }
  }
}

// Function names whose result is a text.
bool string_function(const std::string& w) {
  static const char* const names[] = {"substring", "rtrim", "ltrim", "upper", "lower", "char", "replicate",
                                      "space", "left", "right", "convert", "str"};
  for (const char* n : names)
    if (ieq(w, n)) return true;
  return false;
}

struct Operand {
  size_t first, last;  // significant token range
  ColumnType type;
};

// The operand ending at token k (walking left) or starting at k (walking right).
// A parameter marker's name for the lookup: "?" and its number from 1.
std::string marker_name(Text& t, size_t k) {
  int n = 0;
  for (size_t i = 0; i <= k; ++i)
    if (t.punct(i, "?")) ++n;
  return "?" + std::to_string(n);
}

Operand operand_left(Text& t, size_t k, ColumnLookup lookup, void* context) {
  Operand o{k, k, {}};
  if (t.punct(k, "?")) {
    if (lookup) o.type = lookup(context, marker_name(t, k));
  } else if (t.at(k).kind == Kind::String) {
    o.type = {true, true, 0};
  } else if (t.punct(k, ")")) {
    size_t open = opening(t, k);
    if (open != t.size()) {
      o.first = open;
      if (open > 0 && t.at(open - 1).kind == Kind::Word) {
        o.first = open - 1;
        if (string_function(t.at(open - 1).text)) o.type = {true, true, 0};
      }
    }
  } else if (t.is_name(k)) {
    std::string name = t.at(k).text;
    while (o.first >= 2 && t.punct(o.first - 1, ".") && t.is_name(o.first - 2)) {
      o.first -= 2;
      name = t.at(o.first).text + "." + name;
    }
    if (lookup) o.type = lookup(context, name);
  } else if (t.at(k).kind == Kind::Number) {
    o.type = {true, false, 0};
  }
  return o;
}

Operand operand_right(Text& t, size_t k, ColumnLookup lookup, void* context) {
  Operand o{k, k, {}};
  if (t.punct(k, "?")) {
    if (lookup) o.type = lookup(context, marker_name(t, k));
  } else if (t.at(k).kind == Kind::String) {
    o.type = {true, true, 0};
  } else if (t.punct(k, "(")) {
    size_t end = closing(t, k);
    if (end != t.size()) o.last = end;
  } else if (t.at(k).kind == Kind::Word && t.punct(k + 1, "(")) {
    size_t end = closing(t, k + 1);
    if (end != t.size()) o.last = end;
    if (string_function(t.at(k).text)) o.type = {true, true, 0};
  } else if (t.is_name(k)) {
    std::string name = t.at(k).text;
    while (t.punct(o.last + 1, ".") && t.is_name(o.last + 2)) {
      o.last += 2;
      name += "." + t.at(o.last).text;
    }
    if (lookup) o.type = lookup(context, name);
  } else if (t.at(k).kind == Kind::Number) {
    o.type = {true, false, 0};
  }
  return o;
}

// A CHAR column keeps its trailing blanks in a concatenation, as SQL
// Server's does (PostgreSQL drops them when CHAR becomes text).
void keep_blanks(Text& t, const Operand& o, std::vector<bool>& wrapped) {
  if (!(o.type.known && o.type.character && o.type.char_length > 0) || wrapped[o.first]) return;
  wrapped[o.first] = true;
  t.at(o.first).text = "rpad(" + t.at(o.first).text;
  t.at(o.last).text += ", " + std::to_string(o.type.char_length) + ")";
}

// String "+" becomes "||": an operand is a text literal, a text function or a
// column of a character type. Numeric "+" stays.
void string_plus(Text& t, ColumnLookup lookup, void* context) {
  std::vector<bool> wrapped(t.size());
  for (size_t k = 1; k + 1 < t.size(); ++k) {
    if (!t.punct(k, "+") || (t.at(k - 1).kind == Kind::Punct && !t.punct(k - 1, ")") && !t.punct(k - 1, "?")))
      continue;
    Operand l = operand_left(t, k - 1, lookup, context);
    Operand r = operand_right(t, k + 1, lookup, context);
    bool text = (l.type.known && l.type.character) || (r.type.known && r.type.character);
    if (!text) continue;
    t.at(k).text = "||";
    keep_blanks(t, l, wrapped);
    keep_blanks(t, r, wrapped);
  }
}

// The tables a statement names after FROM and JOIN, by correlation name.
struct Tables {
  std::map<std::string, std::string> by_name;  // correlation (or table) name -> table name
  std::vector<std::string> all;
  explicit Tables(Text& t) {
    for (size_t k = 0; k + 1 < t.size(); ++k) {
      if (t.at(k).dropped || !(t.word(k, "FROM") || t.word(k, "JOIN") || t.word(k, "UPDATE") || t.word(k, "INTO")))
        continue;
      size_t at = k + 1;
      for (;;) {
        if (!t.is_name(at) || (t.at(at).kind == Kind::Word && is_clause_word(t.at(at).text))) break;
        size_t last = at;
        while (t.punct(last + 1, ".") && t.is_name(last + 2)) last += 2;
        std::string table = t.at(last).text;
        std::string alias = table_ref_name(t, at);
        by_name[alias] = table;
        by_name[table] = table;
        all.push_back(table);
        size_t next = last + 1;
        if (t.word(next, "AS")) ++next;
        if (t.is_name(next) && !(t.at(next).kind == Kind::Word && is_clause_word(t.at(next).text))) ++next;
        if (!t.punct(next, ",") || !t.word(k, "FROM")) break;
        at = next + 1;
      }
    }
  }
};

// A column as written ("alias.column" or "column") as "table.column" when
// its table is known, for the caller's lookup.
struct Resolver {
  ColumnLookup lookup;
  void* context;
  Tables* tables;
};
ColumnType resolve(void* context, const std::string& written) {
  auto* r = static_cast<Resolver*>(context);
  if (!written.empty() && written[0] == '?') return r->lookup(r->context, written);  // a parameter marker
  size_t dot = written.rfind('.');
  if (dot != std::string::npos) {
    size_t prev = written.rfind('.', dot - 1);
    std::string qualifier = written.substr(prev == std::string::npos ? 0 : prev + 1, dot - (prev == std::string::npos ? 0 : prev + 1));
    auto it = r->tables->by_name.find(qualifier);
    if (it != r->tables->by_name.end()) return r->lookup(r->context, it->second + written.substr(dot));
    return r->lookup(r->context, written.substr(dot + 1));
  }
  if (r->tables->all.size() == 1) return r->lookup(r->context, r->tables->all[0] + "." + written);
  return r->lookup(r->context, written);
}

}  // namespace

std::string translate_sql(const std::string& text, ColumnLookup lookup, void* context) {
  Text t(text);
  if (t.size() == 0) return text;
  std::string out;
  if (lock_table(t, &out)) return out;
  if (t.word(0, "CREATE") || t.word(0, "ALTER")) {
    rewrite_create(t);
    out = t.str();
  } else if (t.word(0, "SELECT") || t.word(0, "UPDATE") || t.word(0, "DELETE") || t.word(0, "INSERT")) {
    std::vector<std::string> locked = drop_hints(t);
    Tables tables(t);
    Resolver r{lookup, context, &tables};
    string_plus(t, r.lookup ? resolve : nullptr, &r);
    out = t.str();
    if (!locked.empty()) {
      while (!out.empty() && isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
      // a "--" comment at the end would swallow the lock clause
      out = odbcbridge::with_line_comment_closed(out);
      out += lock_clause(out, locked);
    }
  } else {
    return text;
  }
  while (!out.empty() && isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return odbcbridge::with_line_comment_closed(out);
}

}  // namespace msqlodbc
