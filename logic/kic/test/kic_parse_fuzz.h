// Random source programs through the whole compiler front to back: a
// generator that follows the grammar (declarations, functions, every
// statement and expression form, SQL blocks, labels, nesting), then now and
// then a few token-level mutations (dropped, doubled, swapped or stray
// tokens, a cut-off end) so that the error recovery runs too. A program
// compiled without errors has its code walked and its branches checked.
// Shared by the short test run and the long manual run
// (build/test-bin/kic_parse_fuzz <seconds>).
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_parse.h"
#include "logic/kic/kic_stmt.h"
#include "logic/kic/kic_symbol.h"
#include "logic/kic/kic_typecheck.h"
#include "logic/kic/test/kic_gen_fuzz.h"
#include "logic/kic/test/kic_test_util.h"
#include "test/support/kse_test.h"

namespace kicparsefuzz {

// Builds random source text and compiles it, reporting whether the run ended early, how many
// errors it had and any fault in the resulting code. program() settles the function signatures
// before it writes bodies, so a body may call a function that stands later in the text. Statements
// append to out_ while expressions return strings, and both carry a depth count that narrows the
// choice to simple forms. compile_file does not depend on the generator: it resets the compiler's
// global state, sets it up again and compiles one file, so calls must not overlap.
class Source {
 public:
  explicit Source(std::mt19937& rng) : rng_(rng) {}

  std::string program() {
    out_.clear();
    functions_.clear();
    out_ += "long g0, g1, g2\ndouble d0\nstring s0(20), s1(8)\nlong a0(10), a1(4, 3)\n";
    const int n = 1 + any(4);
    for (int i = 0; i < n; ++i) {
      // The first function has a long result in any case, because expr() calls functions_[0] as a
      // value; the others have one half the time.
      Fn f{"f" + std::to_string(i), any(3), i == 0 || pick(2), {}};
      for (int a = 0; a < f.args; ++a) f.by_reference.push_back(pick(3));
      functions_.push_back(f);
    }
    for (const Fn& f : functions_) function(f);
    returns_ = false;
    out_ += "function main() {\nlong i, j\n";
    block(0, 1 + any(6), false, true);
    out_ += "}\n";
    return pick(3) ? mutate(out_) : out_;
  }

 private:
  struct Fn {
    std::string name;
    int args;
    bool returns;
    std::vector<bool> by_reference;
  };
  std::mt19937& rng_;
  std::string out_;
  std::vector<Fn> functions_;
  // Numbers labels and block variables alike and is not reset by program(), so names such as l0,
  // k1, l2 do not repeat within one Source.
  int labels_ = 0;
  bool returns_ = false;  // the function being written has a result

  // True about once in n draws. Here and in any(), which gives 0 to n - 1, n is the divisor and
  // must be above zero.
  bool pick(int n) { return rng_() % static_cast<unsigned>(n) == 0; }
  int any(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  void head(const Fn& f) {
    out_ += "function ";
    if (f.returns) out_ += "long ";
    out_ += f.name + "(";
    for (int a = 0; a < f.args; ++a)
      out_ += std::string(a ? ", " : "") + (f.by_reference[static_cast<size_t>(a)] ? "reference " : "") + "long p" +
              std::to_string(a);
    out_ += ")";
  }

  void function(const Fn& f) {
    returns_ = f.returns;
    head(f);
    if (pick(6)) {
      out_ += "\n";  // a prototype first
      head(f);
    }
    out_ += " {\nlong i, j\nstring t(10)\n";
    block(0, any(5), false, false);
    // The random body may hold no return, so a function with a result gets one as its last
    // statement.
    if (f.returns) out_ += "return(" + expr(0) + ")\n";
    out_ += "}\n";
  }

  std::string variable() {
    static const char* const kLongs[] = {"g0", "g1", "g2", "i", "j"};
    // Subscripts start again at depth 3 even when the caller is deeper, so nested subscripts end
    // by chance and not by the depth limit.
    if (pick(6)) return "a0(" + expr(3) + ")";
    if (pick(10)) return "a1(" + expr(3) + ", " + expr(3) + ")";
    return kLongs[any(5)];
  }

  std::string call(const Fn& f, int depth) {
    static const char* const kScalars[] = {"g0", "g1", "g2", "i", "j"};
    std::string s = f.name + "(";
    // A reference parameter gets a plain long name; a value parameter may also get an array
    // element or a whole expression.
    for (int a = 0; a < f.args; ++a)
      s += std::string(a ? ", " : "") +
           (f.by_reference[static_cast<size_t>(a)] ? kScalars[any(5)] : pick(2) ? variable() : expr(depth + 1));
    return s + ")";
  }

  std::string expr(int depth) {
    // Past depth 3 only kinds 0 to 2 are drawn, a number or a variable, which cuts off the
    // operators and calls that would recurse.
    const int kind = depth > 3 ? any(3) : any(12);
    switch (kind) {
      case 0: return std::to_string(pick(4) ? rng_() % 2147483647u : static_cast<unsigned>(any(300)));
      case 1:
      case 2: return variable();
      case 3: {
        static const char* const kOps[] = {" + ", " - ", " * ", " / ", " \\ "};
        return expr(depth + 1) + kOps[any(5)] + expr(depth + 1);
      }
      case 4: return "-" + expr(depth + 1);
      case 5: return "(" + expr(depth + 1) + ")";
      case 6: return "(" + condition(depth + 1) + " ? " + expr(depth + 1) + " : " + expr(depth + 1) + ")";
      case 7: return call(functions_[0], depth);
      case 8: return "(" + condition(depth + 1) + ")";
      case 9: return "__line__";
      default: return std::to_string(any(10));
    }
  }

  std::string condition(int depth) {
    static const char* const kRel[] = {" = ", " <> ", " < ", " > ", " <= ", " >= ", " eq ", " ne "};
    // Past depth 3 only the comparison is left; its sides are then at depth 5 or more, where
    // expr() gives numbers or variables.
    switch (depth > 3 ? 0 : any(6)) {
      case 0: return expr(depth + 1) + kRel[any(8)] + expr(depth + 1);
      case 1: return "not " + condition(depth + 1);
      case 2: return condition(depth + 1) + " and " + condition(depth + 1);
      case 3: return condition(depth + 1) + " or " + condition(depth + 1);
      case 4: return "s0" + std::string(kRel[any(2)]) + "\"x\" & s1";
      default: return expr(depth + 1);
    }
  }

  void block(int depth, int statements, bool in_loop, bool in_main) {
    for (int i = 0; i < statements; ++i) statement(depth, in_loop, in_main);
  }

  void statement(int depth, bool in_loop, bool in_main) {
    // Kinds 0 to 3 open no block, so nesting stops at depth 5.
    const int kind = depth > 4 ? any(4) : any(18);
    switch (kind) {
      case 0:
      case 1: out_ += variable() + " = " + expr(0) + "\n"; break;
      case 2: out_ += "s0 = s1 & \"" + std::to_string(any(100)) + "\"\n"; break;
      case 3: out_ += "print " + expr(0) + (pick(2) ? ", s0" : "") + "\n"; break;
      case 4:
        out_ += "if " + condition(0) + " then\n";
        block(depth + 1, any(3), in_loop, in_main);
        if (pick(2)) {
          out_ += "else\n";
          block(depth + 1, any(3), in_loop, in_main);
        }
        out_ += "endif\n";
        break;
      case 5:
        out_ += "while " + condition(0) + "\n";
        block(depth + 1, any(3), true, in_main);
        out_ += "endwhile\n";
        break;
      case 6:
        out_ += "repeat\n";
        block(depth + 1, any(3), true, in_main);
        out_ += "until " + condition(0) + "\n";
        break;
      case 7:
        out_ += "for i = " + expr(2) + " to " + expr(2);
        if (pick(2)) out_ += " step " + (pick(2) ? std::to_string(any(4)) : expr(2));
        out_ += "\n";
        block(depth + 1, any(3), true, in_main);
        out_ += "endfor\n";
        break;
      case 8: {
        out_ += "on case " + expr(1) + "\n";
        const int items = any(5);
        int value = any(20);
        for (int c = 0; c < items; ++c) {
          // Only the last item can become the default, since the parser reports a second one as an
          // error.
          if (c == items - 1 && pick(3)) {
            out_ += "default:\n";
          } else {
            // Mixes dense runs with wide gaps. About one step in twelve is 0 and repeats the
            // value: from 5, steps of 1, 1 and 0 give cases 6, 7 and 7, which is a duplicate the
            // parser must report.
            value += pick(3) ? 1 + any(1000) : pick(8) ? 0 : 1;
            out_ += "case " + std::to_string(value) + ":\n";
          }
          block(depth + 1, any(2), in_loop, in_main);
          if (pick(2)) out_ += "break\n";
        }
        out_ += "endcase\n";
        break;
      }
      case 9:
        // Outside a loop nothing is written, because the parser refuses a BREAK there.
        if (in_loop) out_ += pick(2) ? "break\n" : "continue\n";
        break;
      case 10: {
        const std::string label = "l" + std::to_string(labels_++);
        // The label directly follows its jump, so it is always defined. Inside a select block the
        // GOTO itself is an error, so even an unmutated program can fail.
        out_ += "goto " + label + "\n" + label + ":\n";
        break;
      }
      case 11:
        // Both forms of RETURN are errors in main, and elsewhere the form has to match the
        // function's result.
        if (!in_main) out_ += returns_ ? "return(" + expr(0) + ")\n" : "return\n";
        break;
      case 12: {
        const Fn& f = functions_[static_cast<size_t>(any(static_cast<int>(functions_.size())))];
        // If the draw hits a function with a result, no statement is written.
        if (!f.returns) out_ += call(f, 0) + "\n";
        break;
      }
      case 13: {
        const std::string k = "k" + std::to_string(labels_++);
        out_ += "{\n" + (pick(2) ? "long " + k + "\n" + k + " = 1\n" : std::string()) + "}\n";
        break;
      }
      case 14:
        out_ += "input" + std::string(pick(2) ? " (prompt = \"?\")" : "") + (pick(2) ? " g0, i" : "") + "\n";
        break;
      case 15:
        out_ += "select a from t where b = :g0\n";
        if (pick(2)) out_ += "selectdo\n";
        block(depth + 1, any(2), true, in_main);
        if (pick(2)) out_ += "selecteos\n";
        // CONTINUE is accepted in the error section but not in SELECTEOS, which is therefore left
        // empty.
        if (pick(3)) out_ += "selecterror\ncontinue\n";
        out_ += "endselect\n";
        break;
      case 16: out_ += "d0 = d0 * 2.5 + " + expr(1) + "\n"; break;
      default: out_ += "a0(" + expr(2) + ") = a0(" + expr(2) + ") + 1\n"; break;
    }
  }

  // Splits at blanks and newlines but keeps each separator as a token, so joining the list
  // restores the text. The pieces are coarser than the compiler's tokens: "g0," is one piece.
  std::string mutate(const std::string& text) {
    std::vector<std::string> tokens;
    std::string t;
    for (char c : text) {
      if (c == ' ' || c == '\n') {
        if (!t.empty()) tokens.push_back(t);
        t.clear();
        tokens.push_back(std::string(1, c));
      } else {
        t += c;
      }
    }
    if (!t.empty()) tokens.push_back(t);
    static const char* const kStray[] = {"(", ")", "endif", "else", "then", "=", "function", "{", "}", ",",
                                         "...", "case", ":", "endwhile", "\"", "#line", "[", "]", ";", "?"};
    const int n = 1 + any(3);
    // Each mutation works on the result of the one before. A cut at position 0 empties the list,
    // and any() could not draw from it.
    for (int m = 0; m < n && !tokens.empty(); ++m) {
      const size_t at = static_cast<size_t>(any(static_cast<int>(tokens.size())));
      switch (any(5)) {
        case 0: tokens.erase(tokens.begin() + static_cast<long>(at)); break;
        // The copy gets no separator, so a doubled "endif" reads "endifendif".
        case 1: tokens.insert(tokens.begin() + static_cast<long>(at), tokens[at]); break;
        case 2:
          // Words and separators mostly alternate, so a distance of two usually swaps two words:
          // "if g0" becomes "g0 if".
          if (at + 2 < tokens.size()) std::swap(tokens[at], tokens[at + 2]);
          break;
        // The blank keeps the stray token from merging with what follows. The 20 is the number of
        // entries in kStray and must change with it.
        case 3: tokens.insert(tokens.begin() + static_cast<long>(at), std::string(kStray[any(20)]) + " "); break;
        default: tokens.resize(at); break;
      }
    }
    std::string out;
    for (const std::string& s : tokens) out += s;
    return out;
  }
};

// The SQL check the blocks go through: every statement parses, one host
// variable per statement.
inline int session_ok() { return 0; }

// An empty fault also stands for code that was not checked, so look at ended and errors first.
struct Outcome {
  bool ended = false;  // by a fatal error or the error limit
  int errors = 0;
  std::string fault;  // of the code of a clean compilation
};

// Compiles one source file through the parser and the back half.
inline Outcome compile_file(const std::string& path) {
  // Static because the compiler is handed its address and nothing here withdraws it on return.
  static const KicSqlCheck check{session_ok, kicgenfuzz::statement_of, kicgenfuzz::no_columns,
                                 kicgenfuzz::column_name, nullptr, nullptr, kicgenfuzz::close_statement};
  Outcome o;
  // The resets come before the options, include folder and built-ins are set, as they could wipe
  // them if run later.
  reset_symbol_table();
  init_compiler_state();
  kic_state.options = KIC_OPT_OBJECT;
  // A system header that declares nothing the sources use, beside the
  // source: the built-ins they call are declared below.
  const size_t slash = path.find_last_of('/');
  // The folder of "out/fuzz.kic" is "out". A kic_global already in that folder is overwritten.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  if (FILE* header = std::fopen((folder + "/kic_global").c_str(), "w")) {
    std::fputs(kictest::kNeutralHeader, header);
    std::fclose(header);
  }
  kic_state.include_dirs = {folder};
  kic_install_parser();
  kic_set_sql_check(&check);
  for (const char* b : {"sql.parse", "sql.select.bind", "sql.where.bind", "sql.exec", "sql.fetch", "sql.break",
                        "bit.and", "bit.or", "bit.exor", "bit.in", "bit.inv", "chr$"}) {
    kic_symbol* f = new_symbol(nullptr, b, uint32_t{KIC_LONG} | KIC_FUNCTION | KIC_GLOBAL, KIC_FUNCTION_NAME, 0, 0, 0, 1);
    f->dims[1] = 255;
  }
  // No exit hook is installed here; the caller does that beforehand, as the short test does with
  // kicgenfuzz::exit_hook.
  try {
    compile_source(path.c_str());
  } catch (const kicgenfuzz::Ended&) {
    o.ended = true;
  }
  o.errors = kic_state.error_count;
  // After an error the code may be incomplete, so only an error-free compilation is checked.
  if (!o.ended && o.errors == 0) {
    std::vector<uint32_t> offsets;
    for (kic_symbol* f = kic_list(KIC_FUNCTIONS)->head; f; f = f->next_in_section)
      if (f->coded) offsets.push_back(static_cast<uint32_t>(f->offset));
    o.fault = kicgenfuzz::check_code(offsets);
  }
  return o;
}

}  // namespace kicparsefuzz
