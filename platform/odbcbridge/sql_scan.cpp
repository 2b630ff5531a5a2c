// The statement-text scanner of the unixODBC stand-ins and the rewrites they share.
#include "platform/odbcbridge/sql_scan.h"

namespace odbcbridge {

// Splits a statement into tokens and edits them for PostgreSQL. The tokens cover the input without
// gaps, so Text::str can put the text together again, less the dropped tokens and leading blanks.
// The other functions work on indexes of the non-space tokens. Edits overwrite a token's text or
// mark it dropped and never erase it, so indexes found earlier stay valid, though a dropped token
// still answers to word and punct. The operator finders deliver the index and text that
// replace_operator needs.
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
          // In 'it''s' the pair in the middle is stepped over as one, so the literal ends at the
          // last quote and stays a single token.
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
        // Bytes from 0x80 up count as letters, which keeps a UTF-8 name in one word. The cast is
        // needed because isalnum is undefined for negative values.
        unsigned char d = static_cast<unsigned char>(s[j]);
        if (!(std::isalnum(d) || d == '_' || d == '$' || d == '#' || d >= 0x80)) break;
        ++j;
      }
      k = Kind::Word;
    } else if (std::isdigit(c)) {
      while (j < n && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      k = Kind::Number;
    } else {
      // Punctuation goes one character to a token, so ">=" arrives as two tokens, which the
      // operator finders join again.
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
  // Both must end together, or "COUNTER" would match COUNT.
  return i == a.size() && b[i] == 0;
}

bool is_aggregate(const std::string& w) {
  return ieq(w, "COUNT") || ieq(w, "SUM") || ieq(w, "MIN") || ieq(w, "MAX") || ieq(w, "AVG");
}

bool is_clause_word(const std::string& w) {
  static const char* const words[] = {"WHERE", "LEFT", "RIGHT", "FULL", "INNER", "JOIN", "ON", "ORDER", "GROUP",
                                      "FOR", "FETCH", "OPTIMIZE", "SET", "UNION", "HAVING", "OUTER", "CROSS", "WITH",
                                      "AS", "LIMIT"};
  for (const char* c : words)
    if (ieq(w, c)) return true;
  return false;
}

std::string table_ref_name(Text& t, size_t k) {
  size_t last = k;
  while (t.punct(last + 1, ".") && t.is_name(last + 2)) last += 2;
  size_t a = last + 1;
  if (t.word(a, "AS")) ++a;
  // "s.t x" and "s.t AS x" give x, while "s.t WHERE" gives t. A quoted name is taken as the
  // correlation name even if it spells a clause word.
  if (t.is_name(a) && !(t.at(a).kind == Kind::Word && is_clause_word(t.at(a).text))) return t.at(a).text;
  return t.at(last).text;
}

bool ends_from(Text& t, size_t k) {
  static const char* const words[] = {"WHERE", "GROUP", "HAVING", "ORDER", "FOR", "FETCH",
                                      "OPTIMIZE", "UNION", "LIMIT", "EXCEPT", "INTERSECT"};
  for (const char* w : words)
    if (t.word(k, w)) return true;
  return false;
}

void rewrite_for_update(Text& t, bool lock_clause) {
  int depth = 0;
  // The value t.size() means not found.
  size_t select_at = t.size(), from_at = t.size(), for_at = t.size();
  bool aggregate = false;
  for (size_t k = 0; k < t.size(); ++k) {
    if (t.punct(k, "(")) ++depth;
    if (t.punct(k, ")")) --depth;
    // Tokens inside parentheses are passed over, so a subquery's SELECT, FROM or aggregate is not
    // taken for the statement's own.
    if (depth != 0) {
      continue;
    }
    if (select_at == t.size() && t.word(k, "SELECT")) select_at = k;
    if (select_at != t.size() && from_at == t.size() && t.word(k, "FROM")) from_at = k;
    // Only the select list counts, between SELECT and FROM, and the "(" tells a call from a column
    // that is merely named like an aggregate.
    if (select_at != t.size() && from_at == t.size() && t.at(k).kind == Kind::Word && is_aggregate(t.at(k).text) &&
        t.punct(k + 1, "("))
      aggregate = true;
    if (t.word(k, "FOR") && t.word(k + 1, "UPDATE")) for_at = k;
  }
  if (for_at == t.size()) return;
  // From here on, end is one past the clause. For "FOR UPDATE OF a.x, b" the loop takes a, .x, the
  // comma and b.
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
  // With an aggregate the whole clause goes, column list included, because PostgreSQL refuses it
  // there.
  if (!lock_clause || aggregate || select_at == t.size()) {
    t.drop(for_at, end);
    return;
  }
  t.drop(for_at + 2, end);  // DB2's column list
  if (from_at == t.size()) return;
  FromTables from(t, from_at);
  // A FROM clause that could not be followed, or one without an outer join, keeps the plain FOR
  // UPDATE, which names no table.
  if (!from.ok || !from.outer_join) return;
  std::string preserved;
  // "FROM a LEFT JOIN b ON a.id = b.id" marks b as nullable, so the clause becomes "FOR UPDATE OF
  // a". Subqueries are left out as well. The list is added to the UPDATE token's text, which saves
  // inserting tokens and shifting the indexes.
  for (const FromTables::Table& table : from.tables)
    if (!table.nullable && table.lockable) preserved += (preserved.empty() ? "" : ", ") + table.name;
  if (!preserved.empty()) t.at(for_at + 1).text += " OF " + preserved;
}

bool operator_before(Text& t, size_t k, size_t* at, std::string* op) {
  if (k == 0 || t.at(k - 1).kind != Kind::Punct) return false;
  const std::string& last = t.at(k - 1).text;
  // The pair is tried first, since the "=" that ends ">=" would otherwise match alone and leave
  // the ">" behind.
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
    // Here too the pair goes first: the "<" of "<>" would match by itself.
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

void replace_operator(Text& t, size_t at, const std::string& old_op, const std::string& op) {
  // The first token takes the whole new operator, whatever its length. Turning ">=" into "<"
  // writes "<" over ">" and drops the "=".
  t.at(at).text = op;
  if (old_op.size() == 2) t.drop(at + 1, at + 2, false);
}

}  // namespace odbcbridge
