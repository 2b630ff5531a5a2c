// Statement texts of the DB2 layer rewritten for the data source behind the
// stand-in: DB2 words that PostgreSQL or SQLite lack are replaced or dropped.
// The text is split into tokens first, so that literals and quoted names are
// never touched.
#include "platform/db2cli/db2cli.h"

#include <cctype>
#include <string>
#include <vector>

namespace db2cli {
namespace {

enum class Kind { Space, Word, Number, String, Quoted, Punct };

struct Tok {
  Kind kind;
  std::string text;
  bool dropped = false;
};

std::vector<Tok> tokenize(const std::string& s) {
  std::vector<Tok> out;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t j = i + 1;
    Kind k;
    if (std::isspace(c)) {
      while (j < n && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
      k = Kind::Space;
    } else if (c == '\'' || c == '"') {
      // a doubled quote stays inside the literal; an open literal runs to the end
      while (j < n) {
        if (s[j] == static_cast<char>(c)) {
          if (j + 1 < n && s[j + 1] == static_cast<char>(c)) {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      k = c == '\'' ? Kind::String : Kind::Quoted;
    } else if (std::isalpha(c) || c == '_' || c == '$' || c == '#' || c >= 0x80) {
      while (j < n) {
        unsigned char d = static_cast<unsigned char>(s[j]);
        if (!(std::isalnum(d) || d == '_' || d == '$' || d == '#' || d >= 0x80)) break;
        ++j;
      }
      k = Kind::Word;
    } else if (std::isdigit(c)) {
      while (j < n && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      k = Kind::Number;
    } else {
      k = Kind::Punct;
    }
    out.push_back(Tok{k, s.substr(i, j - i)});
    i = j;
  }
  return out;
}

bool ieq(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && b[i] == 0;
}

// Index-based view of the significant (non-space) tokens.
struct Text {
  std::vector<Tok> toks;
  std::vector<size_t> sig;  // indexes of non-space tokens

  explicit Text(const std::string& s) : toks(tokenize(s)) {
    for (size_t i = 0; i < toks.size(); ++i)
      if (toks[i].kind != Kind::Space) sig.push_back(i);
  }
  size_t size() const { return sig.size(); }
  Tok& at(size_t k) { return toks[sig[k]]; }
  bool word(size_t k, const char* w) { return k < sig.size() && at(k).kind == Kind::Word && ieq(at(k).text, w); }
  bool punct(size_t k, const char* p) { return k < sig.size() && at(k).kind == Kind::Punct && at(k).text == p; }
  bool is_name(size_t k) { return k < sig.size() && (at(k).kind == Kind::Word || at(k).kind == Kind::Quoted); }
  // significant tokens [from, to), with the blanks before each unless asked not to
  void drop(size_t from, size_t to, bool blanks = true) {
    for (size_t k = from; k < to && k < sig.size(); ++k) {
      size_t i = sig[k];
      toks[i].dropped = true;
      if (blanks && i > 0 && toks[i - 1].kind == Kind::Space) toks[i - 1].dropped = true;
    }
  }
  std::string str() const {
    std::string out;
    for (const Tok& t : toks)
      if (!t.dropped) out += t.text;
    // a drop at the very start leaves no leading blank
    size_t b = out.find_first_not_of(" \t\n");
    return b == std::string::npos ? std::string() : out.substr(b);
  }
};

bool is_aggregate(const std::string& w) {
  return ieq(w, "COUNT") || ieq(w, "SUM") || ieq(w, "MIN") || ieq(w, "MAX") || ieq(w, "AVG");
}

// Words a table may be followed by that are not its correlation name.
bool is_clause_word(const std::string& w) {
  static const char* const words[] = {"WHERE", "LEFT", "RIGHT", "FULL", "INNER", "JOIN", "ON", "ORDER", "GROUP",
                                      "FOR", "FETCH", "OPTIMIZE", "SET", "UNION", "HAVING", "OUTER", "CROSS", "WITH",
                                      "AS", "LIMIT"};
  for (const char* c : words)
    if (ieq(w, c)) return true;
  return false;
}

// The correlation name (or table name) of the table whose name starts at k.
std::string table_ref_name(Text& t, size_t k) {
  size_t last = k;
  while (t.punct(last + 1, ".") && t.is_name(last + 2)) last += 2;
  size_t a = last + 1;
  if (t.word(a, "AS")) ++a;
  if (t.is_name(a) && !(t.at(a).kind == Kind::Word && is_clause_word(t.at(a).text))) return t.at(a).text;
  return t.at(last).text;
}

// Words that end a FROM clause.
bool ends_from(Text& t, size_t k) {
  static const char* const words[] = {"WHERE", "GROUP", "HAVING", "ORDER", "FOR", "FETCH",
                                      "OPTIMIZE", "UNION", "LIMIT", "EXCEPT", "INTERSECT"};
  for (const char* w : words)
    if (t.word(k, w)) return true;
  return false;
}

// The tables of a FROM clause, at any depth of parentheses, and which of
// them an outer join may leave without a row (the side PostgreSQL does not
// lock).
class FromTables {
 public:
  struct Table {
    std::string name;       // correlation name, else table name
    bool nullable = false;  // on the side of an outer join that may be missing
    bool lockable = true;   // a table, not a subquery
  };
  std::vector<Table> tables;
  bool outer_join = false;
  bool ok = true;

  FromTables(Text& t, size_t from) : t_(t) {
    size_t k = join(from + 1);
    while (ok && t_.punct(k, ",")) k = join(k + 1);
  }

 private:
  Text& t_;

  enum class Join { None, Inner, Left, Right, Full };

  // The join word at k: its kind and the token after JOIN.
  Join join_at(size_t k, size_t* next) {
    Join kind = Join::Inner;
    if (t_.word(k, "LEFT")) kind = Join::Left;
    else if (t_.word(k, "RIGHT")) kind = Join::Right;
    else if (t_.word(k, "FULL")) kind = Join::Full;
    else if (!t_.word(k, "INNER") && !t_.word(k, "CROSS") && !t_.word(k, "JOIN")) return Join::None;
    if (!t_.word(k, "JOIN")) ++k;
    if (t_.word(k, "OUTER")) ++k;
    if (!t_.word(k, "JOIN")) return Join::None;
    *next = k + 1;
    return kind;
  }

  void mark(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) tables[i].nullable = true;
  }

  // One table, subquery or parenthesised join at k; the token after it.
  size_t primary(size_t k) {
    if (t_.punct(k, "(")) {
      if (t_.word(k + 1, "SELECT") || t_.word(k + 1, "VALUES")) {
        int depth = 0;
        for (; k < t_.size(); ++k) {
          if (t_.punct(k, "(")) ++depth;
          if (t_.punct(k, ")") && --depth == 0) break;
        }
        ++k;
        if (t_.word(k, "AS")) ++k;
        if (!t_.is_name(k)) {
          ok = false;
          return k;
        }
        tables.push_back(Table{t_.at(k).text, false, false});
        return k + 1;
      }
      k = join(k + 1);
      if (!t_.punct(k, ")")) {
        ok = false;
        return k;
      }
      return k + 1;
    }
    if (!t_.is_name(k)) {
      ok = false;
      return k;
    }
    tables.push_back(Table{table_ref_name(t_, k)});
    while (t_.punct(k + 1, ".") && t_.is_name(k + 2)) k += 2;
    ++k;
    if (t_.word(k, "AS")) ++k;
    if (t_.is_name(k) && !(t_.at(k).kind == Kind::Word && is_clause_word(t_.at(k).text))) ++k;
    return k;
  }

  // A chain of joins at k; the token after it.
  size_t join(size_t k) {
    const size_t first = tables.size();
    k = primary(k);
    size_t next = 0;
    Join kind;
    while (ok && (kind = join_at(k, &next)) != Join::None) {
      const size_t right = tables.size();
      k = primary(next);
      if (kind == Join::Left || kind == Join::Full) mark(right, tables.size());
      if (kind == Join::Right || kind == Join::Full) mark(first, right);
      if (kind != Join::Inner) outer_join = true;
      if (t_.word(k, "ON")) k = condition_end(k + 1);
    }
    return k;
  }

  // The end of an ON condition: the next join, ")" or "," outside its own
  // parentheses, or the end of the FROM clause.
  size_t condition_end(size_t k) {
    int depth = 0;
    size_t next = 0;
    for (; k < t_.size(); ++k) {
      if (t_.punct(k, "(")) ++depth;
      if (t_.punct(k, ")") && depth-- == 0) break;
      if (depth > 0) continue;
      if (t_.punct(k, ",") || ends_from(t_, k) || join_at(k, &next) != Join::None) break;
    }
    return k;
  }
};

// FOR UPDATE [OF columns] at the top level: DB2 names columns, PostgreSQL
// names tables and refuses the clause with aggregates or on the nullable side
// of an outer join (at any depth of parentheses): with an outer join it
// names the tables on the preserved side. SQLite has no such clause.
void rewrite_for_update(Text& t, Profile profile) {
  int depth = 0;
  size_t select_at = t.size(), from_at = t.size(), for_at = t.size();
  bool aggregate = false;
  for (size_t k = 0; k < t.size(); ++k) {
    if (t.punct(k, "(")) ++depth;
    if (t.punct(k, ")")) --depth;
    if (depth != 0) {
      continue;
    }
    if (select_at == t.size() && t.word(k, "SELECT")) select_at = k;
    if (select_at != t.size() && from_at == t.size() && t.word(k, "FROM")) from_at = k;
    if (select_at != t.size() && from_at == t.size() && t.at(k).kind == Kind::Word && is_aggregate(t.at(k).text) &&
        t.punct(k + 1, "("))
      aggregate = true;
    if (t.word(k, "FOR") && t.word(k + 1, "UPDATE")) for_at = k;
  }
  if (for_at == t.size()) return;
  size_t end = for_at + 2;
  if (t.word(end, "OF")) {
    ++end;
    while (t.is_name(end)) {
      ++end;
      while (t.punct(end, ".") && t.is_name(end + 1)) end += 2;
      if (!t.punct(end, ",")) break;
      ++end;
    }
  }
  if (profile == Profile::SQLite || aggregate || select_at == t.size()) {
    t.drop(for_at, end);
    return;
  }
  t.drop(for_at + 2, end);  // DB2's column list
  if (from_at == t.size()) return;
  FromTables from(t, from_at);
  if (!from.ok || !from.outer_join) return;
  std::string preserved;
  for (const FromTables::Table& table : from.tables)
    if (!table.nullable && table.lockable) preserved += (preserved.empty() ? "" : ", ") + table.name;
  if (!preserved.empty()) t.at(for_at + 1).text += " OF " + preserved;
}

// The comparison operator that stands right before significant token k
// (one or two punctuation tokens): its first token's index and its text.
bool operator_before(Text& t, size_t k, size_t* at, std::string* op) {
  if (k == 0 || t.at(k - 1).kind != Kind::Punct) return false;
  const std::string& last = t.at(k - 1).text;
  if (k >= 2 && t.at(k - 2).kind == Kind::Punct) {
    std::string two = t.at(k - 2).text + last;
    if (two == ">=" || two == "<=" || two == "<>" || two == "!=") {
      *at = k - 2;
      *op = two;
      return true;
    }
  }
  if (last == ">" || last == "<" || last == "=") {
    *at = k - 1;
    *op = last;
    return true;
  }
  return false;
}

bool operator_after(Text& t, size_t k, size_t* at, std::string* op) {
  if (k + 1 >= t.size() || t.at(k + 1).kind != Kind::Punct) return false;
  const std::string& first = t.at(k + 1).text;
  if (k + 2 < t.size() && t.at(k + 2).kind == Kind::Punct) {
    std::string two = first + t.at(k + 2).text;
    if (two == ">=" || two == "<=" || two == "<>" || two == "!=") {
      *at = k + 1;
      *op = two;
      return true;
    }
  }
  if (first == ">" || first == "<" || first == "=") {
    *at = k + 1;
    *op = first;
    return true;
  }
  return false;
}

// Writes `op` over the one or two tokens of the operator at `at`.
void replace_operator(Text& t, size_t at, const std::string& old_op, const std::string& op) {
  t.at(at).text = op;
  if (old_op.size() == 2) t.drop(at + 1, at + 2, false);
}

}  // namespace

std::string below_every_value(const std::string& text, const std::vector<bool>& low) {
  Text t(text);
  size_t marker = 0;
  bool in_set = false;  // an UPDATE's SET list assigns, it does not compare
  int depth = 0;
  for (size_t k = 0; k < t.size(); ++k) {
    if (t.punct(k, "(")) ++depth;
    if (t.punct(k, ")")) --depth;
    if (depth == 0 && t.word(k, "SET")) in_set = true;
    if (depth == 0 && t.word(k, "WHERE")) in_set = false;
    if (!t.punct(k, "?")) continue;
    const size_t number = marker++;
    if (in_set || number >= low.size() || !low[number]) continue;
    // The value is sent as '', which a blank-padded column compares equal
    // to an all-blank value; the operator is turned so that the result is
    // that of a value below every value: x > L and x <> L hold for every
    // x, x = L and x <= L for none (and the same with the sides swapped).
    size_t at = 0;
    std::string op;
    if (operator_before(t, k, &at, &op)) {
      if (op == ">" || op == "<>" || op == "!=") replace_operator(t, at, op, ">=");
      else if (op == "=" || op == "<=") replace_operator(t, at, op, "<");
    } else if (operator_after(t, k, &at, &op)) {
      if (op == "<" || op == "<>" || op == "!=") replace_operator(t, at, op, "<=");
      else if (op == "=" || op == ">=") replace_operator(t, at, op, ">");
    }
  }
  return t.str();
}

std::string limited_select(const std::string& text, unsigned long rows, bool ordered_only) {
  Text t(text);
  if (!t.word(0, "SELECT")) return std::string();
  int depth = 0;
  bool ordered = false;
  for (size_t k = 0; k < t.size(); ++k) {
    if (t.punct(k, "(")) ++depth;
    if (t.punct(k, ")")) --depth;
    if (depth == 0 && t.word(k, "ORDER") && t.word(k + 1, "BY")) ordered = true;
    if (t.punct(k, ";")) return std::string();
    // a comment ("--", "/*") might swallow the limit: such a text is left alone
    if ((t.punct(k, "-") && t.punct(k + 1, "-")) || (t.punct(k, "/") && t.punct(k + 1, "*"))) return std::string();
    if (depth == 0 && (t.word(k, "LIMIT") || t.word(k, "OFFSET") || t.word(k, "FETCH") || t.word(k, "FOR")))
      return std::string();
  }
  if (depth != 0 || (ordered_only && !ordered)) return std::string();
  return t.str() + " LIMIT " + std::to_string(rows);
}

std::string translate_sql(Profile profile, const std::string& alias, const std::string& text, bool* answered) {
  *answered = false;
  Text t(text);
  const bool sqlite = profile == Profile::SQLite;
  if (t.word(0, "SET") && t.word(1, "CURRENT") && t.word(2, "QUERY") && t.word(3, "OPTIMIZATION")) {
    *answered = true;
    return std::string();
  }
  if (sqlite && t.word(0, "GRANT")) {
    *answered = true;
    return std::string();
  }
  // LOCK TABLE in SQLite: a write that changes nothing takes the database's
  // write lock, which the open transaction keeps until commit or rollback.
  if (sqlite && t.word(0, "LOCK") && t.word(1, "TABLE") && t.is_name(2)) {
    std::string name = t.at(2).text;
    size_t k = 3;
    while (t.punct(k, ".") && t.is_name(k + 1)) {
      name += "." + t.at(k + 1).text;
      k += 2;
    }
    if (!alias.empty() && name.size() > alias.size() && name[alias.size()] == '.' &&
        ieq(name.substr(0, alias.size()), alias.c_str()))
      name = name.substr(alias.size() + 1);
    return "DELETE FROM " + name + " WHERE 0=1";
  }
  const bool ddl = t.word(0, "CREATE") || t.word(0, "ALTER");
  // CREATE [UNIQUE] INDEX q.name: an index lives in its table's schema and
  // takes no qualifier of its own
  {
    size_t k = t.word(1, "UNIQUE") ? 2 : 1;
    if (t.word(0, "CREATE") && t.word(k, "INDEX") && t.is_name(k + 1) && t.punct(k + 2, ".") && t.is_name(k + 3))
      t.drop(k + 1, k + 3, false);
  }

  for (size_t k = 0; k < t.size(); ++k) {
    if (t.at(k).dropped || t.at(k).kind != Kind::Word) continue;
    // DOUBLE -> DOUBLE PRECISION
    if (!sqlite && t.word(k, "DOUBLE") && !t.word(k + 1, "PRECISION")) {
      t.at(k).text += " PRECISION";
      continue;
    }
    // CHAR(n) FOR BIT DATA -> BYTEA / BLOB
    if ((t.word(k, "CHAR") || t.word(k, "CHARACTER") || t.word(k, "VARCHAR")) && t.punct(k + 1, "(") &&
        t.at(k + 2).kind == Kind::Number && t.punct(k + 3, ")") && t.word(k + 4, "FOR") && t.word(k + 5, "BIT") &&
        t.word(k + 6, "DATA")) {
      t.at(k).text = sqlite ? "BLOB" : "BYTEA";
      t.drop(k + 1, k + 7);
      k += 6;
      continue;
    }
    // OPTIMIZE FOR n ROWS
    if (t.word(k, "OPTIMIZE") && t.word(k + 1, "FOR") && t.at(k + 2).kind == Kind::Number &&
        (t.word(k + 3, "ROWS") || t.word(k + 3, "ROW"))) {
      t.drop(k, k + 4);
      k += 3;
      continue;
    }
    if (t.word(k, "ALLOW") && t.word(k + 1, "REVERSE") && t.word(k + 2, "SCANS")) {
      t.drop(k, k + 3);
      k += 2;
      continue;
    }
    // FROM SYSCAT.TABLES WHERE 0=1: a probe that needs no table
    if (t.word(k, "FROM") && t.word(k + 1, "SYSCAT") && t.punct(k + 2, ".") && t.word(k + 3, "TABLES") &&
        t.word(k + 4, "WHERE") && t.at(k + 5).text == "0" && t.punct(k + 6, "=") && t.at(k + 7).text == "1") {
      t.drop(k, k + 4);
      k += 3;
      continue;
    }
    if (ddl) {
      // host storage words and their values
      static const char* const mvs[] = {"STOGROUP", "PRIQTY", "SECQTY", "BUFFERPOOL",
                                        "DEFINE", "FREEPAGE", "PCTFREE", "DEFER"};
      bool dropped = false;
      for (const char* w : mvs)
        if (t.word(k, w) && k + 1 < t.size() && (t.at(k + 1).kind == Kind::Word || t.at(k + 1).kind == Kind::Number)) {
          t.drop(k, k + 2);
          ++k;
          dropped = true;
          break;
        }
      if (dropped) continue;
      // INDEX IN ts, LONG IN ts: dropped; IN ts: the table's tablespace
      if ((t.word(k, "INDEX") || t.word(k, "LONG")) && t.word(k + 1, "IN") && t.is_name(k + 2)) {
        size_t e = k + 3;
        while (t.punct(e, ".") && t.is_name(e + 1)) e += 2;
        t.drop(k, e);
        k = e - 1;
        continue;
      }
      if (t.word(k, "IN") && t.is_name(k + 1) && !t.punct(k + 1, "(") && k > 0 && t.punct(k - 1, ")")) {
        size_t e = k + 2;
        if (sqlite || t.punct(e, ".")) {  // SQLite has no tablespaces; "db.ts" is a host database
          while (t.punct(e, ".") && t.is_name(e + 1)) e += 2;
          t.drop(k, e);
        } else {
          t.at(k).text = "TABLESPACE";
        }
        k = e - 1;
        continue;
      }
    }
    if (sqlite && t.word(k, "FETCH") && t.word(k + 1, "FIRST")) {
      size_t e = k + 2;
      std::string n = "1";
      if (e < t.size() && t.at(e).kind == Kind::Number) n = t.at(e++).text;
      if ((t.word(e, "ROWS") || t.word(e, "ROW")) && t.word(e + 1, "ONLY")) {
        t.at(k).text = "LIMIT " + n;
        t.drop(k + 1, e + 2);
        k = e + 1;
      }
      continue;
    }
  }

  // SQLite: the tables live in the data source itself, without the qualifier
  // that names the database alias
  if (sqlite && !alias.empty())
    for (size_t k = 0; k + 2 < t.size(); ++k)
      if (!t.at(k).dropped && t.at(k).kind == Kind::Word && ieq(t.at(k).text, alias.c_str()) && t.punct(k + 1, ".") &&
          t.is_name(k + 2) && !(k > 0 && t.punct(k - 1, ".")))
        t.drop(k, k + 2, false);

  // DELETE FROM t a / UPDATE t a: SQLite wants AS before the correlation
  // name; neither takes a qualified SET target.
  size_t tk = t.size();
  if (t.word(0, "DELETE") && t.word(1, "FROM")) tk = 2;
  if (t.word(0, "UPDATE")) tk = 1;
  while (tk < t.size() && t.at(tk).dropped) ++tk;  // a removed qualifier
  if (tk < t.size() && t.is_name(tk)) {
    size_t a = tk + 1;
    while (t.punct(a, ".") && t.is_name(a + 1)) a += 2;
    bool has_as = t.word(a, "AS");
    size_t an = has_as ? a + 1 : a;
    if (t.is_name(an) && !(t.at(an).kind == Kind::Word && is_clause_word(t.at(an).text))) {
      std::string alias = t.at(an).text;
      if (sqlite && !has_as) t.at(an).text = "AS " + alias;
      for (size_t k = an + 1; k + 2 < t.size() + 1; ++k) {
        if (t.at(k).kind != Kind::Word || !ieq(t.at(k).text, alias.c_str()) || !t.punct(k + 1, ".")) continue;
        bool set_target = t.is_name(k + 2) && t.punct(k + 3, "=") && k > 0 && (t.word(k - 1, "SET") || t.punct(k - 1, ","));
        if (set_target) t.drop(k, k + 2, false);
      }
    }
  }
  rewrite_for_update(t, profile);
  return t.str();
}

}  // namespace db2cli
