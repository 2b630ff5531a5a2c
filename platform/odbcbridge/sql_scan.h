// The statement-text scanner of the unixODBC stand-ins: a text split into
// tokens (blanks, words, numbers, literals, quoted names, punctuation), so
// that a rewrite never touches a literal or a quoted name, and the analyses
// the rewrites share (the tables of a FROM clause, FOR UPDATE for PostgreSQL).
#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace odbcbridge {

enum class Kind { Space, Word, Number, String, Quoted, Punct };

struct Tok {
  Kind kind;
  std::string text;
  bool dropped = false;
};

std::vector<Tok> tokenize(const std::string& s);

// Compares a word with an upper-case keyword without regard to case.
bool ieq(const std::string& a, const char* b);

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

bool is_aggregate(const std::string& w);
// Words a table may be followed by that are not its correlation name.
bool is_clause_word(const std::string& w);
// The correlation name (or table name) of the table whose name starts at k.
std::string table_ref_name(Text& t, size_t k);
// Words that end a FROM clause.
bool ends_from(Text& t, size_t k);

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

// FOR UPDATE [OF columns] at the top level: the caller's list names columns,
// PostgreSQL names tables and refuses the clause with aggregates or on the
// nullable side of an outer join (at any depth of parentheses): with an
// outer join it names the tables on the preserved side. Without
// `lock_clause` (a data source without row locks) the clause is dropped.
void rewrite_for_update(Text& t, bool lock_clause);

// The comparison operator that stands right before significant token k
// (one or two punctuation tokens): its first token's index and its text.
bool operator_before(Text& t, size_t k, size_t* at, std::string* op);
// The same right after significant token k.
bool operator_after(Text& t, size_t k, size_t* at, std::string* op);
// Writes `op` over the one or two tokens of the operator at `at`.
void replace_operator(Text& t, size_t at, const std::string& old_op, const std::string& op);

}  // namespace odbcbridge
