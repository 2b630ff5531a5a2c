// Statement texts of the DB2 layer rewritten for the data source behind the
// stand-in: DB2 words that PostgreSQL or SQLite lack are replaced or dropped.
// The text is split into tokens first, so that literals and quoted names are
// never touched.
#include "platform/db2cli/db2cli.h"

#include <sys/stat.h>

#include "platform/odbcbridge/sql_scan.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace db2cli {

using namespace odbcbridge;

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

namespace {

AdminHandler g_admin_handler = nullptr;

std::string literal_text(const std::string& quoted) {
  std::string out;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    out += quoted[i];
    if (quoted[i] == '\'' && quoted[i + 1] == '\'') ++i;
  }
  return out;
}

// GRANT / REVOKE of database authorities: CONNECT stays, CREATETAB is the
// data source's CREATE, BINDADD (packages) has no counterpart and goes.
// Empty when the text is no such statement; *none when nothing is left.
std::string database_grant(Text& t, const std::string& alias, bool* none, std::string* role) {
  const bool grant = t.word(0, "GRANT");
  if (!grant && !t.word(0, "REVOKE")) return std::string();
  size_t k = 1;
  std::vector<std::string> privileges;
  for (; k < t.size() && !t.word(k, "ON"); ++k) {
    if (t.punct(k, ",")) continue;
    if (t.word(k, "CONNECT")) privileges.push_back("CONNECT");
    else if (t.word(k, "CREATETAB")) privileges.push_back("CREATE");
    else if (!t.word(k, "BINDADD")) return std::string();
  }
  if (!t.word(k, "ON") || !t.word(k + 1, "DATABASE")) return std::string();
  k += 2;
  if (!t.word(k, grant ? "TO" : "FROM")) return std::string();
  ++k;
  const bool group = t.word(k, "GROUP");
  if (group || t.word(k, "USER")) ++k;
  if (!t.is_name(k) || k + 1 != t.size()) return std::string();
  if (group && t.at(k).kind == Kind::Word) *role = t.at(k).text;
  *none = privileges.empty();
  std::string out = grant ? "GRANT " : "REVOKE ";
  for (size_t i = 0; i < privileges.size(); ++i) out += (i ? ", " : "") + privileges[i];
  return out + " ON DATABASE " + alias + (grant ? " TO " : " FROM ") + t.at(k).text;
}

}  // namespace

void set_admin_handler(AdminHandler handler) { g_admin_handler = handler; }

std::string sql_literal(const std::string& text) {
  std::string out = "'";
  for (char ch : text) out += ch == '\'' ? std::string("''") : std::string(1, ch);
  return out + "'";
}

std::string container_directory(const Container& c) {
  struct stat st {};
  if (c.kind == 'P' || (stat(c.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return c.path;
  size_t slash = c.path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : c.path.substr(0, slash);
}

AdminStatement admin_statement(const std::string& text) {
  AdminStatement a;
  Text t(text);
  if (t.word(0, "ALTER") && t.word(1, "BUFFERPOOL") && t.is_name(2) && t.word(3, "SIZE") &&
      t.at(4).kind == Kind::Number && t.size() == 5) {
    a.kind = AdminKind::Bufferpool;
    a.name = t.at(2).text;
    a.size = std::atoi(t.at(4).text.c_str());
    return a;
  }
  if (t.word(0, "GRANT")) {
    bool none = false;
    std::string role;
    if (!database_grant(t, "x", &none, &role).empty() && !role.empty()) {
      a.kind = AdminKind::GroupRole;
      a.name = role;
    }
    return a;
  }
  if (!(t.word(0, "CREATE") && t.word(1, "TABLESPACE") && t.is_name(2) && t.word(3, "MANAGED") && t.word(4, "BY")))
    return a;
  a.name = t.at(2).text;
  a.database_managed = t.word(5, "DATABASE");
  if (!a.database_managed && !t.word(5, "SYSTEM")) return a;
  if (!t.word(6, "USING") || !t.punct(7, "(")) return a;
  size_t k = 8;
  for (;;) {
    Container c;
    if (t.word(k, "FILE")) c.kind = 'F', ++k;
    else if (t.word(k, "DEVICE")) c.kind = 'D', ++k;
    if (t.at(k).kind != Kind::String) return a;
    c.path = literal_text(t.at(k).text);
    ++k;
    if (c.kind != 'P') {
      if (t.at(k).kind != Kind::Number) return a;
      c.size = std::atoi(t.at(k).text.c_str());
      ++k;
      if (t.word(k, "K") || t.word(k, "M") || t.word(k, "G")) c.unit = t.at(k++).text[0] & ~0x20;
    }
    a.containers.push_back(c);
    if (t.punct(k, ",")) {
      ++k;
      continue;
    }
    if (!t.punct(k, ")")) return a;
    ++k;
    break;
  }
  if (t.word(k, "EXTENTSIZE") && t.at(k + 1).kind == Kind::Number) {
    a.extent = std::atoi(t.at(k + 1).text.c_str());
    k += 2;
  }
  if (k != t.size()) return a;
  a.kind = AdminKind::Tablespace;
  return a;
}

AdminHandler admin_handler() { return g_admin_handler; }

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
  // The administration tools' statements: a tablespace of containers is a
  // tablespace at the first container's folder; database authorities go to
  // the connection's database; a buffer pool has no counterpart.
  {
    AdminStatement a = admin_statement(text);
    if (a.kind == AdminKind::Tablespace && !a.containers.empty())
      return "CREATE TABLESPACE " + a.name + " LOCATION " + sql_literal(container_directory(a.containers[0]));
    if (a.kind == AdminKind::Bufferpool) {
      *answered = true;
      return std::string();
    }
    bool none = false;
    std::string role;
    std::string g = database_grant(t, alias, &none, &role);
    if (!g.empty()) {
      *answered = none;
      // A group deleted since took its privileges with it: revoking from it
      // is done, as DB2 answers it.
      if (!none && !sqlite && !role.empty() && t.word(0, "REVOKE")) {
        std::string name = role;
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return "DO " + sql_literal("BEGIN IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = " + sql_literal(name) +
                                   ") THEN " + g + "; END IF; END");
      }
      return none ? std::string() : g;
    }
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
  rewrite_for_update(t, profile != Profile::SQLite);
  return t.str();
}

}  // namespace db2cli
