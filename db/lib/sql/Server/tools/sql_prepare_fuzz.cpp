// Random and mutated Prepare bodies through the driver's statement agent
// for a number of seconds (default 60); meant for a sanitizer build and run
// by hand: build/test-bin/sql_prepare_fuzz 600 [seed]. The agent is the
// in-process build, so a body it refuses stops only the agent, which is
// cleared for the next run. The leaves are the executor's in-memory fetch
// (alone, or as a driver that absorbs filters and merges joins) and its
// in-memory delete and update, as memdbms has them. Bodies come from a
// generator that knows the columns and types of what it writes, so most
// run through the optimiser, preparation and execution; in a third of them
// a few choices are hostile on purpose (a column past its row source, a
// level outside the tree, a missing operand, a wrong type, extreme
// numbers), and a third of the bodies are also cut, spliced or overwritten
// byte by byte.
//
// A sanitizer report names the seed and run ("sql_prepare_fuzz replay S R"
// shows that body item by item and runs it again, with the agent's own
// messages on standard error); so does a run that takes longer than 30
// seconds.
// At the end it prints the runs and how they ended: stopped by the agent
// (a wire violation or an internal error), answered with an error, or
// answered with rows or counts.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/Server/sql_netagent_server.h"

namespace {

using sqlrs_test::Column;
using sqlrs_test::DriverMode;
using sqlrs_test::MemFetch;
using sqlrs_test::MemWrite;
using sqlrs_test::Table;

constexpr int16_t Company = 100;
// Padded to the eight bytes in which a body carries a table name. The leaves look up the same
// padded text.
const char* const TableNames[] = {"tab1    ", "tab2    "};

// KArr must stay last: Bindings casts a number from 0 to 3 to a Kind and may only hit the scalar
// ones.
enum Kind { KInt, KStr, KReal, KDate, KArr };
using Cols = std::vector<Kind>;

// The tables of one run: tab1 (k, s, r, d), tab2 (a, b, an array of three
// integers); any other name has no dictionary (513, MissingDDs).
std::map<std::string, std::shared_ptr<Table>> MakeTables(std::mt19937& rng) {
  // The columns must agree in order and kind with TableCols, from which the generator works. tab1
  // gets 1 to 7 rows and tab2 1 to 5, so neither is ever empty.
  std::map<std::string, std::shared_ptr<Table>> t;
  t[TableNames[0]] = sqlrs_test::RandomTable(
      "tab1", {{"k", SQL_INTEGER}, {"s", SQL_STRING, 8}, {"r", SQL_REAL}, {"d", SQL_DATE}}, 1 + rng() % 7, 15, rng);
  t[TableNames[1]] =
      sqlrs_test::RandomTable("tab2", {{"a", SQL_INTEGER}, {"b", SQL_STRING, 4}, {"arr", SQL_INTEGER, 0, 3}},
                              1 + rng() % 5, 15, rng);
  return t;
}

const Cols& TableCols(int table) {
  static const Cols tab1{KInt, KStr, KReal, KDate}, tab2{KInt, KStr, KArr};
  return table == 0 ? tab1 : tab2;
}

class Leaves : public SQLServerLeaves {
 public:
  std::map<std::string, std::shared_ptr<Table>> tables;
  // Set at random for each run, so the same kind of tree is sometimes absorbed by the fetch and
  // sometimes left to the executor.
  DriverMode mode;
  std::shared_ptr<Table> Find(const char* name) {
    auto it = tables.find(name);
    if (it == tables.end()) throw SQLExKDBError(513);
    return it->second;
  }
  std::unique_ptr<SQLRSFetch> MakeFetch(const char* name, int, const SQLIndexHints*) override {
    return std::make_unique<MemFetch>(Find(name), mode);
  }
  std::unique_ptr<SQLExecTree> MakeDelete(const char* name, int, SQLRSSCCondPtr condition) override {
    return std::make_unique<MemWrite>(Find(name), std::move(condition));
  }
  std::unique_ptr<SQLExecTree> MakeUpdate(const char* name, int, std::unique_ptr<intList> columns,
                                          SQLRSSCExprList values, SQLRSSCCondPtr condition) override {
    return std::make_unique<MemWrite>(Find(name), std::move(condition), std::move(columns), std::move(values));
  }
};

// Writes bodies in prefix order; every row source is written into a string
// of its own first, so that its node knows its columns before it writes
// the condition that reads them.
class Gen {
 public:
  // A third of the bodies are hostile: there a choice is bad now and then.
  explicit Gen(std::mt19937& rng) : _rng(rng) { _hostile = Chance(33); }

  // n must be positive. Each draw advances the generator shared with the rest of the run, so
  // adding or moving one changes what a given seed and run produce.
  int Pick(int n) { return static_cast<int>(_rng() % static_cast<unsigned>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }
  // In a body that is not hostile this draws no random number; in a hostile one about one choice
  // in 25 turns bad.
  bool Bad() { return _hostile && Chance(4); }

  void Body(SQLTokenString& out) {
    if (Chance(15)) return Change(out);
    SQLTokenString t(64);
    Query(t, 0);
    out.AppendTokenString(t);
  }

  // Filled in the order in which the references are written and read by Bindings. An id can occur
  // more than once, also with different kinds.
  std::vector<std::pair<int32_t, Kind>> parameters;

 private:
  // n is the number of columns, so good values run from 0 to n - 1. With four columns a bad choice
  // writes 4, 5, -1, 7 or one of the 16-bit limits. Callers go on with the good column, so the
  // kinds they track are not affected.
  int16_t Number(int16_t good, int n) {
    if (!Bad()) return good;
    const int16_t odd[] = {static_cast<int16_t>(n), static_cast<int16_t>(n + 1), -1, 32767, -32768, 7};
    return odd[Pick(6)];
  }
  // Picks evenly among the columns of the wanted kind and returns -1 when there is none, which
  // callers have to test.
  int Column(const Cols& cols, Kind want) {
    std::vector<int> fit;
    for (size_t i = 0; i < cols.size(); ++i)
      if (cols[i] == want) fit.push_back(static_cast<int>(i));
    return fit.empty() ? -1 : fit[static_cast<size_t>(Pick(static_cast<int>(fit.size())))];
  }
  static int16_t TypeToken(Kind k) {
    switch (k) {
      case KStr: return SQLNWTTypeString;
      case KReal: return SQLNWTTypeReal;
      case KDate: return SQLNWTTypeDate;
      default: return SQLNWTTypeInteger;
    }
  }

  // A delete or update of one table.
  void Change(SQLTokenString& out) {
    const int table = Pick(2);
    const bool update = Chance(60);
    out.AppendToken(update ? SQLNWTETUpdate : SQLNWTETDelete);
    out.AppendMemory(TableNames[table], 8);
    out.AppendBs2(Company);
    const Cols& cols = TableCols(table);
    // Opens the table's columns to the expressions and the condition; without it they could only
    // be constants, parameters and subqueries. The matching pop at the end keeps the scopes
    // balanced.
    _scope.push_back(cols);
    if (update) {
      // Sets 0 to 2 columns, so an update that sets nothing occurs as well, and so does one that
      // sets the same column twice.
      const int n = Pick(3);
      out.AppendBs2(static_cast<int16_t>(n));
      for (int i = 0; i < n; ++i) {
        int c = Pick(static_cast<int>(cols.size()));
        // Expr makes no array values, so an array column gives way to column 0, which is an
        // integer in both tables.
        if (cols[static_cast<size_t>(c)] == KArr) c = 0;
        // The column number of an update is four bytes wide, while those in row sources and
        // references take two.
        out.AppendBs4(Number(static_cast<int16_t>(c), static_cast<int>(cols.size())));
        Expr(out, cols[static_cast<size_t>(c)], 1);
      }
    }
    // Without a condition the statement applies to the whole table.
    if (Chance(30)) out.AppendToken(SQLNWTNull);
    else Cond(out, 1);
    _scope.pop_back();
  }

  // A row source with its hints block (the top, and every subquery).
  Cols Query(SQLTokenString& out, int depth) {
    // The columns pass through unchanged, since hints do not alter what a source returns.
    // Subqueries use them to type the expression they are compared with.
    Cols cols = Source(out, depth);
    if (Chance(80)) {
      out.AppendToken(SQLNWTNoHints);
      return cols;
    }
    out.AppendToken(SQLNWTHints);
    const int16_t hints[] = {SQLNWTHintsArrayFetchingEnabled, SQLNWTHintsArrayFetchingDisabled,
                             SQLNWTHintsArrayFetchingSize,    SQLNWTHintsOrdered,
                             SQLNWTHintsStringHint,           SQLNWTHintsRowModeAllRows,
                             SQLNWTHintsRowModeFirstRows,     SQLNWTHintsNoHints};
    // Counts down to and including 0, so there are one to three hints, possibly the same one
    // twice.
    for (int i = Pick(3); i >= 0; --i) {
      const int16_t h = hints[Pick(8)];
      out.AppendToken(h);
      if (h == SQLNWTHintsArrayFetchingSize) out.AppendBs4(Bad() ? -1 : Pick(100));
      // The usual length 11 is the ten characters and the closing zero byte; the bad one cuts the
      // text after three.
      if (h == SQLNWTHintsStringHint) out.AppendMemory("FIRST ROWS", Bad() ? 3 : 11);
    }
    out.AppendToken(SQLNWTTerminator);
    return cols;
  }

  Cols Leaf(SQLTokenString& out) {
    ++_leaves;
    const int table = Pick(2);
    out.AppendToken(SQLNWTRSTable);
    // The two bad choices are drawn separately: an unknown name of full length, a known name one
    // byte short, or both.
    out.AppendMemory(Bad() ? "nosuch  " : TableNames[table], Bad() ? 7 : 8);
    out.AppendBs2(Company);
    if (Chance(80)) {
      out.AppendToken(SQLNWTNoIndexHints);
    } else {
      out.AppendToken(SQLNWTIndexHints);
      // Good hints name up to four columns and the bad count is one more. As many entries as
      // announced follow either way.
      const int n = Bad() ? 5 : Pick(5);
      out.AppendBs1(static_cast<int8_t>(n));
      for (int i = 0; i < n; ++i) out.AppendBs1(static_cast<int8_t>(Bad() ? -1 : Pick(4)));
      const int16_t order[] = {SQLNWTNull, SQLNWTAscending, SQLNWTDescending};
      out.AppendToken(Bad() ? static_cast<int16_t>(SQLNWTTerminator) : order[Pick(3)]);
    }
    return TableCols(table);
  }

  Cols Source(SQLTokenString& out, int depth) {
    // Depth and leaf count end the recursion, but four leaves is no hard limit: once it is
    // reached, each source still due, such as the right side of a join, becomes one more leaf.
    if (depth > 5 || _leaves >= 4 || Chance(30)) return Leaf(out);
    SQLTokenString child(64);
    switch (Pick(8)) {
      case 0: {
        const Cols in = Source(child, depth + 1);
        const int n = 1 + Pick(3);
        Cols cols;
        out.AppendToken(SQLNWTRSProject);
        // A bad count of 0 is still followed by the n column numbers, so the reader then meets
        // them where the child should start.
        out.AppendBs2(static_cast<int16_t>(Bad() ? 0 : n));
        for (int i = 0; i < n; ++i) {
          const int c = Pick(static_cast<int>(in.size()));
          out.AppendBs2(Number(static_cast<int16_t>(c), static_cast<int>(in.size())));
          // The result takes the kinds in projected order: from (KInt, KStr, KReal), picking 2 and
          // 0 gives (KReal, KInt).
          cols.push_back(in[static_cast<size_t>(c)]);
        }
        out.AppendTokenString(child);
        return cols;
      }
      case 1: {
        const Cols in = Source(child, depth + 1);
        out.AppendToken(SQLNWTRSPrepare);
        out.AppendTokenString(child);
        return in;
      }
      case 2: {
        const Cols in = Source(child, depth + 1);
        const int n = 1 + Pick(2);
        out.AppendToken(SQLNWTRSSort);
        out.AppendBs2(static_cast<int16_t>(n));
        for (int i = 0; i < n; ++i) {
          out.AppendBs2(Number(static_cast<int16_t>(Pick(static_cast<int>(in.size()))), static_cast<int>(in.size())));
          out.AppendToken(Chance(50) ? SQLNWTDescending : SQLNWTAscending);
        }
        out.AppendTokenString(child);
        return in;
      }
      case 3: return Group(out, child, depth);
      case 4:
      case 5: {
        // Both nodes are a condition over one child and return its columns. Only the outer join
        // may leave its condition out by choice; a filter loses it only through a bad choice in
        // Cond.
        const bool filter = Chance(70);
        const Cols in = Source(child, depth + 1);
        out.AppendToken(filter ? SQLNWTRSFilter : SQLNWTRSConstLeftOuterJoin);
        _scope.push_back(in);
        if (!filter && Chance(20)) out.AppendToken(SQLNWTNull);
        else Cond(out, depth + 1);
        _scope.pop_back();
        out.AppendTokenString(child);
        return in;
      }
      default: {
        const bool outer = Chance(50);
        SQLTokenString right(64);
        // Left is generated before right, each in a statement of its own, so the order of the
        // random draws is fixed and a replay gives the same tree.
        Cols cols = Source(child, depth + 1);
        const Cols r = Source(right, depth + 1);
        // The columns of the right side follow those of the left: tab1 joined with tab2 has seven,
        // and a of tab2 is number 4. The join condition sees them all.
        cols.insert(cols.end(), r.begin(), r.end());
        out.AppendToken(outer ? SQLNWTRSLeftOuterJoin : SQLNWTRSCrossJoin);
        if (outer) {
          _scope.push_back(cols);
          if (Chance(20)) out.AppendToken(SQLNWTNull);
          else Cond(out, depth + 1);
          _scope.pop_back();
        }
        out.AppendTokenString(child);
        out.AppendTokenString(right);
        return cols;
      }
    }
  }

  Cols Group(SQLTokenString& out, SQLTokenString& child, int depth) {
    const Cols in = Source(child, depth + 1);
    const int n = static_cast<int>(in.size());
    std::vector<int> by;
    // Up to two group columns, with arrays passed over. None at all makes one group of the whole
    // input.
    for (int i = Pick(3); i > 0; --i) {
      const int c = Pick(n);
      if (in[static_cast<size_t>(c)] != KArr) by.push_back(c);
    }
    out.AppendToken(SQLNWTRSGroup);
    out.AppendBs2(static_cast<int16_t>(by.size()));
    for (int c : by) out.AppendBs2(Number(static_cast<int16_t>(c), n));
    Cols cols;
    struct Spec {
      int16_t token;
      int column;
    };
    std::vector<Spec> specs;
    for (int c : by) specs.push_back({SQLNWTColumnId, c});
    // Adds up to two set functions after the group columns. If there are neither, the loop still
    // runs once, so the list of specifications is never empty.
    for (int i = Pick(3); i > 0 || specs.empty(); --i) {
      const int16_t functions[] = {SQLNWTCountStar, SQLNWTCount, SQLNWTMin, SQLNWTMax, SQLNWTSum, SQLNWTAvg};
      const int16_t f = functions[Pick(6)];
      int c = Pick(n);
      if (f == SQLNWTSum || f == SQLNWTAvg) {
        // SUM and AVG normally get a numeric column. If the input has none of the kind drawn, or
        // on a bad choice, the random column stays and may be of a type they cannot add up.
        const int numeric = Column(in, Chance(50) ? KInt : KReal);
        if (numeric >= 0 && !Bad()) c = numeric;
      }
      if (in[static_cast<size_t>(c)] == KArr) c = 0;
      specs.push_back({f, c});
      if (i <= 0) break;
    }
    out.AppendBs2(static_cast<int16_t>(specs.size()));
    for (const Spec& s : specs) {
      out.AppendToken(s.token);
      if (s.token != SQLNWTCountStar) out.AppendBs2(Number(static_cast<int16_t>(s.column), n));
      // COUNT gives an integer and AVG a real; the group columns, MIN, MAX and SUM keep the kind
      // of their column. Outer nodes choose their references by these kinds.
      const Kind k = in[static_cast<size_t>(s.column)];
      switch (s.token) {
        case SQLNWTCountStar:
        case SQLNWTCount: cols.push_back(KInt); break;
        case SQLNWTAvg: cols.push_back(KReal); break;
        default: cols.push_back(k);
      }
    }
    out.AppendTokenString(child);
    return cols;
  }

  // A search condition over the innermost scope (and the enclosing ones).
  void Cond(SQLTokenString& out, int depth) {
    if (Bad()) {
      out.AppendToken(SQLNWTNull);
      return;
    }
    // Deep down only comparisons are left, so conditions stop nesting. Expr has its own limit for
    // the operands.
    const int choice = depth > 6 ? 3 : Pick(10);
    switch (choice) {
      case 0:
      case 1: {
        const int n = Bad() ? 0 : 1 + Pick(3);
        out.AppendToken(choice == 0 ? SQLNWTSCAnd : SQLNWTSCOr);
        out.AppendBs2(static_cast<int16_t>(n));
        for (int i = 0; i < n; ++i) Cond(out, depth + 1);
        return;
      }
      case 2: {
        out.AppendToken(SQLNWTSCNot);
        Cond(out, depth + 1);
        return;
      }
      case 3:
      case 4: {
        const int n = Bad() ? 0 : 1 + Pick(2);
        // Both sides draw on the same list of kinds, so a row value comparison normally matches
        // item by item.
        Cols kinds;
        for (int i = 0; i < n; ++i) kinds.push_back(Scalar());
        // Relies on the six comparison tokens being numbered one after another from
        // SQLNWTSCEquals.
        out.AppendToken(static_cast<int16_t>(SQLNWTSCEquals + Pick(6)));
        out.AppendBs2(static_cast<int16_t>(n));
        for (int side = 0; side < 2; ++side)
          for (Kind k : kinds) Expr(out, k, depth + 1);
        return;
      }
      case 5: {
        const int n = 1 + Pick(2);
        Cols kinds;
        for (int i = 0; i < n; ++i) kinds.push_back(Scalar());
        out.AppendToken(SQLNWTSCBetween);
        out.AppendBs2(static_cast<int16_t>(n));
        // Three lists of the same kinds follow each other: the tested values and the two bounds.
        for (int list = 0; list < 3; ++list)
          for (Kind k : kinds) Expr(out, k, depth + 1);
        return;
      }
      case 6: {
        const Kind k = Scalar();
        const int n = 1 + Pick(3);
        out.AppendToken(SQLNWTSCInSet);
        Expr(out, k, depth + 1);
        out.AppendBs2(static_cast<int16_t>(n));
        for (int i = 0; i < n; ++i) Expr(out, k, depth + 1);
        return;
      }
      case 7: {
        out.AppendToken(SQLNWTSCLike);
        Expr(out, KStr, depth + 1);
        // Some patterns are not well formed, such as the open parenthesis and the lone backslash,
        // so the error path of the pattern code is reached even in bodies that are not hostile.
        const char* patterns[] = {"a.*", ".*b", "[ab]c?", "(", "x*y*z*", "\\"};
        const char* p = patterns[Pick(6)];
        out.AppendToken(SQLNWTVEStringConst);
        out.AppendMemory(p, static_cast<int32_t>(std::strlen(p)));
        return;
      }
      case 8: {
        // The subquery is generated first, although it is written last, because the kind of its
        // first column decides the expression on the left.
        SQLTokenString sub(64);
        const Cols cols = Query(sub, depth + 1);
        out.AppendToken(SQLNWTSCInSubquery);
        Expr(out, cols.empty() || cols[0] == KArr ? KInt : cols[0], depth + 1);
        out.AppendTokenString(sub);
        return;
      }
      default: {
        SQLTokenString sub(64);
        Query(sub, depth + 1);
        out.AppendToken(SQLNWTSCExists);
        out.AppendTokenString(sub);
        return;
      }
    }
  }

  Kind Scalar() {
    // KInt is listed twice and so comes up in two draws of five. Arrays are left out, since only
    // indexing reads them.
    const Kind kinds[] = {KInt, KInt, KStr, KReal, KDate};
    return kinds[Pick(5)];
  }

  // A column reference of the wanted kind in one of the scopes, or none.
  bool Ref(SQLTokenString& out, Kind want) {
    if (_scope.empty()) return false;
    // Mostly the innermost scope; otherwise any level, the innermost again included. A level
    // counts back from 0, so up = 1 is written as -1.
    const int up = Chance(80) ? 0 : Pick(static_cast<int>(_scope.size()));
    const Cols& cols = _scope[_scope.size() - 1 - static_cast<size_t>(up)];
    int c = Column(cols, want);
    // Nothing has been written yet at this point, so the caller can put another expression in its
    // place.
    if (c < 0) return false;
    int16_t level = static_cast<int16_t>(-up);
    // With two scopes, 0 and -1 exist; the bad levels are -2, one beyond the outermost, and 1.
    if (Bad()) level = Chance(50) ? static_cast<int16_t>(-static_cast<int>(_scope.size())) : 1;
    out.AppendToken(SQLNWTVEColRef);
    out.AppendBs2(level);
    out.AppendBs2(Number(static_cast<int16_t>(c), static_cast<int>(cols.size())));
    return true;
  }

  void Constant(SQLTokenString& out, Kind want) {
    switch (want) {
      case KStr: {
        const char* texts[] = {"a", "ab", "abc     ", "", "zz"};
        const char* s = texts[Pick(5)];
        out.AppendToken(SQLNWTVEStringConst);
        out.AppendMemory(s, static_cast<int32_t>(std::strlen(s)));
        return;
      }
      case KReal: {
        const double reals[] = {0.5, -2.0, 0.0, 1e300, -1e-300};
        out.AppendToken(SQLNWTVERealConst);
        out.AppendDouble(reals[Pick(5)]);
        return;
      }
      case KDate:
        out.AppendToken(SQLNWTDateConst);
        out.AppendBs4(Pick(10));
        return;
      default: {
        const int32_t ints[] = {0, 1, 2, 3, -1, 7, INT32_MAX, INT32_MIN, 65536};
        out.AppendToken(SQLNWTVEIntegerConst);
        // The first six values are harmless; the 32-bit limits and 65536 come only with a bad
        // choice.
        out.AppendBs4(ints[Pick(Bad() ? 9 : 6)]);
      }
    }
  }

  void Parameter(SQLTokenString& out, Kind want) {
    // Four ids for the whole body make repeated references to one parameter likely. The declared
    // length 8 for strings is shorter than one of the texts that Bindings sends.
    const int32_t id = 1 + Pick(4);
    out.AppendToken(SQLNWTVEParameterRef);
    out.AppendBs4(id);
    out.AppendToken(TypeToken(want));
    out.AppendBs4(want == KStr ? (Bad() ? -1 : 8) : 0);
    parameters.push_back({id, want});
  }

  void Expr(SQLTokenString& out, Kind want, int depth) {
    if (Bad()) {
      if (Chance(50)) out.AppendToken(SQLNWTNull);
      else Constant(out, Scalar());
      return;
    }
    // Beyond depth 7 only references, constants and parameters remain, which ends the recursion.
    // When no column of the wanted kind is in reach, choice 0 falls through to a constant.
    const int choice = depth > 7 ? Pick(3) : Pick(10);
    if (choice == 0 && Ref(out, want)) return;
    if (choice <= 1) return Constant(out, want);
    if (choice == 2) return Parameter(out, want);
    // The subquery is not fitted to the wanted kind or to a single column, so mismatches reach the
    // agent from ordinary bodies too. From depth 5 on this choice becomes an operator instead.
    if (choice == 3 && depth < 5) {
      SQLTokenString sub(64);
      Query(sub, depth + 1);
      out.AppendToken(SQLNWTVEScalarSubquery);
      out.AppendTokenString(sub);
      return;
    }
    switch (want) {
      case KInt:
        if (Chance(30)) {
          out.AppendToken(SQLNWTVEIndexing);
          // If no array column is in reach, an integer constant is indexed instead.
          if (!Ref(out, KArr)) Constant(out, KInt);
          Expr(out, KInt, depth + 1);
          return;
        }
        // Relies on the arithmetic tokens following SQLNWTVEAdd without gaps. Integers use five of
        // them and reals only the first four.
        out.AppendToken(static_cast<int16_t>(SQLNWTVEAdd + Pick(5)));
        Expr(out, KInt, depth + 1);
        Expr(out, KInt, depth + 1);
        return;
      case KReal:
        out.AppendToken(static_cast<int16_t>(SQLNWTVEAdd + Pick(4)));
        Expr(out, Chance(50) ? KReal : KInt, depth + 1);
        Expr(out, KReal, depth + 1);
        return;
      case KStr:
        if (Chance(50)) {
          out.AppendToken(SQLNWTVEConcatenate);
          Expr(out, KStr, depth + 1);
          Expr(out, KStr, depth + 1);
          return;
        }
        out.AppendToken(SQLNWTVESubstr);
        Expr(out, KStr, depth + 1);
        Expr(out, KInt, depth + 1);
        if (Chance(40)) out.AppendToken(SQLNWTNull);
        else Expr(out, KInt, depth + 1);
        return;
      default:
        // A date that is neither column, constant nor parameter is an integer expression read as a
        // date.
        out.AppendToken(SQLNWTVEReinterpretCast);
        out.AppendToken(SQLNWTTypeDate);
        Expr(out, KInt, depth + 1);
        return;
    }
  }

  std::mt19937& _rng;
  bool _hostile = false;
  std::vector<Cols> _scope;  // the columns of the enclosing levels, innermost last
  // Counts over the whole body, subqueries included, so all of them share the bound in Source.
  int _leaves = 0;
};

// Cuts, splices and overwrites a body's bytes.
void Mutate(std::string& body, std::mt19937& rng) {
  auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
  // One to four changes, fewer if a cut leaves the body empty.
  for (int k = 1 + static_cast<int>(rng() % 4); k > 0 && !body.empty(); --k) {
    const size_t at = pick(body.size());
    switch (rng() % 6) {
      case 0: body[at] = static_cast<char>(rng()); break;
      case 1: body.resize(at); break;
      // Removes 1 to 8 bytes; near the end std::string takes only what is there. The copy in the
      // next case is limited the same way.
      case 2: body.erase(at, 1 + pick(8)); break;
      case 3: {
        const size_t from = pick(body.size());
        body.insert(at, body.substr(from, 1 + pick(24)));
        break;
      }
      case 4: {
        // An extreme 16-bit value over a count, column or level.
        const int16_t odd[] = {-1, 0, 32767, -32768, 9, 200};
        const int16_t v = odd[pick(6)];
        // Skips one byte, so that a hit on the start of an item keeps its type byte and changes
        // only the value. A position too close to the end changes nothing.
        if (at + 3 <= body.size()) std::memcpy(&body[at + 1], &v, 2);
        break;
      }
      default: {
        const int16_t tokens[] = {SQLNWTNull, SQLNWTRSTable, SQLNWTRSGroup, SQLNWTVEColRef, SQLNWTSCExists,
                                  SQLNWTVEScalarSubquery, SQLNWTTerminator, SQLNWTHints};
        const int16_t t = tokens[pick(8)];
        // A token item is one type byte and the two bytes of its code, put in at any position and
        // not only between items.
        char item[3] = {SQLNWTtoken, 0, 0};
        std::memcpy(item + 1, &t, 2);
        body.insert(at, item, 3);
      }
    }
  }
}

std::string Bytes(const SQLTokenString& t) {
  const char* b;
  int32_t n;
  t.GetString(&b, &n);
  return std::string(b, static_cast<size_t>(n));
}

// The packets of a request: a bs4 length and the items of each.
class Request {
 public:
  SQLTokenString s{256};
  // The length is written as 0 and filled in once the body is there. It leaves out its own item of
  // five bytes: with an empty body the packet is 5 + 3 + 5 + 3 = 16 bytes long and the length says
  // 11.
  void Stmt(int16_t op, const std::string& body = std::string()) {
    const int32_t at = s.Length();
    s.AppendBs4(0);
    s.AppendToken(SQLNWTPacketForStmt);
    s.AppendBs4(1);
    s.AppendToken(op);
    SQLTokenString b(body.data(), static_cast<int32_t>(body.size()));
    s.AppendTokenString(b);
    s.PutBs4(s.Length() - at - 5, at);
  }
  void Int(int16_t op, int32_t v) {
    SQLTokenString b(8);
    b.AppendBs4(v);
    Stmt(op, Bytes(b));
  }
  // Addressed to the driver, so no statement number follows the first token.
  void Pending() {
    const int32_t at = s.Length();
    s.AppendBs4(0);
    s.AppendToken(SQLNWTPacketForDriver);
    s.AppendToken(SQLNWTHandlePendingPackets);
    s.PutBs4(s.Length() - at - 5, at);
  }
};

// Values for the parameters a body declared, mostly of their own type.
std::string Bindings(const std::vector<std::pair<int32_t, Kind>>& parameters, std::mt19937& rng) {
  SQLTokenString b(64);
  b.AppendBs4(static_cast<int32_t>(parameters.size()));
  for (const auto& [id, kind] : parameters) {
    b.AppendBs4(id);
    // One binding in twenty draws its kind anew, which may contradict the type declared in the
    // body. The draw comes before the one for null, so a null uses it up as well.
    const Kind k = rng() % 20 == 0 ? static_cast<Kind>(rng() % 4) : kind;
    if (rng() % 8 == 0) {
      b.AppendToken(SQLNWTNull);
      continue;
    }
    switch (k) {
      case KStr: {
        const char* texts[] = {"a", "abcdefghijk", "b  "};
        const char* t = texts[rng() % 3];
        b.AppendToken(SQLNWTTypeString);
        b.AppendMemory(t, static_cast<int32_t>(std::strlen(t)));
        break;
      }
      case KReal:
        b.AppendToken(SQLNWTTypeReal);
        b.AppendDouble(rng() % 2 ? 1.5 : -1e200);
        break;
      case KDate:
        b.AppendToken(SQLNWTTypeDate);
        b.AppendBs4(static_cast<int32_t>(rng() % 10));
        break;
      default: {
        // The 32-bit limits are ordinary choices here, so arithmetic on parameters can overflow in
        // any run.
        const int32_t ints[] = {1, 0, INT32_MAX, INT32_MIN, 5};
        b.AppendToken(SQLNWTTypeInteger);
        b.AppendBs4(ints[rng() % 5]);
      }
    }
  }
  return Bytes(b);
}

// The items of a body, one a line, for a run shown again.
void Dump(const std::string& body) {
  SQLTokenString t(body.data(), static_cast<int32_t>(body.size()));
  int indent = 0;
  while (!t.AtEnd()) {
    // Only looks at the type byte. The getter in the matching case then moves past the item, which
    // is what brings the loop forward.
    const int type = t.TypeCurrent();
    try {
      switch (type) {
        case SQLNWTbs1: std::printf("%*sbs1 %d\n", indent, "", t.GetBs1()); break;
        case SQLNWTbs2: std::printf("%*sbs2 %d\n", indent, "", t.GetBs2()); break;
        case SQLNWTbs4: std::printf("%*sbs4 %d\n", indent, "", t.GetBs4()); break;
        case SQLNWTbs8: std::printf("%*sbs8 %lld\n", indent, "", static_cast<long long>(t.GetBs8())); break;
        case SQLNWTdouble: std::printf("%*sdouble %g\n", indent, "", t.GetDouble()); break;
        case SQLNWTmemory: {
          const char* b;
          int16_t n;
          t.GetMemory(&b, &n);
          std::printf("%*smemory '%.*s'\n", indent, "", n, b);
          break;
        }
        case SQLNWTtoken: {
          const int16_t code = t.GetToken();
          const char* name = SQLNWTokenName(code);
          std::printf("%*s%d %s\n", indent, "", code, name ? name : "");
          break;
        }
        default:
          // A mutated body can hold a byte that is no item type; without a known length there is
          // no way to find the next item.
          std::printf("item type %d: the rest is not items\n", type);
          return;
      }
    } catch (const SQLException& e) {
      // An item cut off at the end raises this. Only the listing stops; the run itself still
      // follows.
      std::printf("%s\n", e.GetMessageText());
      return;
    }
  }
}

struct Outcome {
  // A run adds to exactly one of the three, so together they give the number of runs.
  long stopped = 0, errors = 0, answered = 0;
};

// Whether a reply holds a DiagRec.
bool HasDiagRec(const char* bytes, int32_t n) {
  SQLTokenString t(bytes, n);
  while (!t.AtEnd()) {
    const int32_t length = t.GetBs4();
    // Taken after the length item has been read, because the length does not count that item. Each
    // packet is judged by its first token and the rest is skipped.
    const int32_t next = t.GetReadOffset() + length;
    if (t.GetToken() == SQLNWTDiagRec) return true;
    t.SetReadOffset(next);
  }
  return false;
}

// Global because the sanitizer's death callback and the signal handler get no argument that could
// tell them the run.
unsigned g_seed = 0;
long g_run = 0;
// main replaces this with a copy of the original descriptor before it points descriptor 2 at
// /dev/null.
int g_stderr = 2;

void OnDeath() {
  char text[160];
  const int n = std::snprintf(text, sizeof text, "sql_prepare_fuzz: seed %u run %ld (again: sql_prepare_fuzz replay %u %ld)\n",
                              g_seed, g_run, g_seed, g_run);
  if (n > 0) (void)!write(g_stderr, text, static_cast<size_t>(n));
}

// One run: a body made from the run's own random numbers, prepared,
// attached, bound, executed and fetched; then fetched, broken off, closed
// and destroyed in a second request.
void Run(SQLNetAgentServer& agent, unsigned seed, long run, Outcome* outcome, bool show = false) {
  // Seed and run alone fix the whole run, so a replay does not need the runs before it: seed 2,
  // run 5 starts from 2000011. The product wraps around for large seeds, in the same way each
  // time.
  std::mt19937 rng(seed * 1000003u + static_cast<unsigned>(run));
  Leaves leaves;
  leaves.tables = MakeTables(rng);
  leaves.mode.driver = rng() % 2;
  leaves.mode.filtersInJoins = rng() % 2;
  leaves.mode.refuseLike = rng() % 4 == 0;
  // Drops what the last run left behind, also after a stop halfway, before the agent gets the
  // address of this run's leaves.
  agent.Clear();
  agent.SetLeaves(&leaves);
  SQLServerEnvironment env;
  env.serverId = 1;
  // Asks the same map as Find, so the agent's check and the 513 of the leaves agree on which
  // tables exist.
  env.hasDictionary = [&leaves](const char* name, int) { return leaves.tables.count(name) > 0; };
  agent.SetEnvironment(env);

  Gen gen(rng);
  SQLTokenString body(256);
  gen.Body(body);
  std::string bytes = Bytes(body);
  // Drawn apart from the generator's hostile flag, so a body can be both. The bindings still
  // follow the parameters as generated, even if the mutation has removed them.
  if (rng() % 3 == 0) Mutate(bytes, rng);
  if (show) Dump(bytes);

  Request first;
  first.Stmt(SQLNWTPacketPrepare, bytes);
  first.Int(SQLNWTPacketAttach, 1);
  // A body without parameters gets an empty list of bindings one time in four.
  if (!gen.parameters.empty() || rng() % 4 == 0) first.Stmt(SQLNWTPacketBindParams, Bindings(gen.parameters, rng));
  // A second's deadline bounds what a large join or subquery could cost.
  first.Int(SQLNWTPacketSetTimeOut, 1);
  if (rng() % 4 == 0) first.Int(SQLNWTPacketSetMaxRows, static_cast<int32_t>(rng() % 5));
  first.Stmt(SQLNWTPacketExec);
  first.Int(SQLNWTPacketFetch, static_cast<int32_t>(rng() % 30));
  Request second;
  if (rng() % 8 == 0) second.Pending();
  second.Int(SQLNWTPacketFetch, 100);
  // A second execution of the same statement, after fetches and possibly after an error, tests
  // that its state can be used again.
  second.Stmt(SQLNWTPacketExec);
  second.Stmt(SQLNWTPacketBreak);
  second.Stmt(SQLNWTPacketClose);
  second.Stmt(SQLNWTPacketDestroy);

  bool error = false;
  for (const Request* r : {&first, &second}) {
    const char* b;
    int32_t n;
    r->s.GetString(&b, &n);
    const char* reply;
    int32_t length;
    // A stopped agent gets no second request; the next run's Clear starts it afresh.
    if (agent.HandleRequest(b, n, &reply, &length) != 0) {
      ++outcome->stopped;
      return;
    }
    error = error || HasDiagRec(reply, length);
  }
  ++(error ? outcome->errors : outcome->answered);
}

}  // namespace

void OnAlarm(int) {
  static const char text[] = "sql_prepare_fuzz: a run took longer than 30 seconds\n";
  (void)!write(g_stderr, text, sizeof text - 1);
  OnDeath();
  // Leaves at once with status 3, without destructors or exit handlers, because the interrupted
  // run may be anywhere in its work.
  _exit(3);
}

int main(int argc, char** argv) {
  SQLNetAgentServer agent;
  if (argc == 4 && std::strcmp(argv[1], "replay") == 0) {
    // One run again, with the agent's messages.
    g_seed = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    // Descriptor 2 is left alone on this path and no alarm is set, so the agent's messages stay
    // visible and a slow run may be watched in a debugger.
    g_run = std::strtol(argv[3], nullptr, 10);
    Outcome o;
    Run(agent, g_seed, g_run, &o, true);
    std::printf("%s\n", o.stopped ? "stopped" : o.errors ? "error reply" : "answered");
    return 0;
  }
  // Text that is no number gives 0 seconds and thus no runs.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  g_seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10))
                    : static_cast<unsigned>(std::random_device{}());
  // The agent's stop messages go nowhere; sanitizer reports and the run
  // that caused them to standard error.
  g_stderr = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  // Runs only after the copy of descriptor 2 has been made, since dup2 closes the original. Any of
  // the three failing ends the program with 1.
  if (g_stderr < 0 || null < 0 || dup2(null, 2) < 0) return 1;
#if defined(__SANITIZE_ADDRESS__)
  // Sends the reports to the saved descriptor as well, or they would vanish with the agent's
  // messages.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(g_stderr)));
  __sanitizer_set_death_callback(OnDeath);
#endif
  Outcome o;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::signal(SIGALRM, OnAlarm);
  // g_run itself is the loop counter, so the callbacks see the current run. The time is checked
  // between runs only, and the last one may end after the limit.
  for (g_run = 0; std::chrono::steady_clock::now() < end; ++g_run) {
    // Each call replaces the alarm of the run before, so the 30 seconds count per run.
    alarm(30);
    Run(agent, g_seed, g_run, &o);
  }
  alarm(0);
  std::printf("seed %u: %ld runs: %ld stopped by the agent, %ld error replies, %ld answered\n", g_seed, g_run,
              o.stopped, o.errors, o.answered);
  return 0;
}
