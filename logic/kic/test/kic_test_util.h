// Helpers of the compiler tests: a compilation run in the test process with
// its diagnostics captured and its end caught instead of exiting.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_scan.h"
#include "logic/kic/kic_stmt.h"
#include "logic/kic/kic_symbol.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "test/support/kse_test.h"

namespace kictest {

// Thrown by the exit hook: the compilation ended with this status.
struct Ended {
  int status;
};

struct Scan {
  std::vector<std::string> tokens;  // token texts; strings in double quotes
  std::vector<int> kinds;
  std::string diagnostics;
  int status = -1;  // -1: ran to the end of input
};

inline void exit_hook(int status) { throw Ended{status}; }

// A system header ("kic_global", which every compilation reads first) for
// sources that declare what they use: the grammar wants one item, here the
// prototype of a built-in that no test calls.
inline constexpr char kNeutralHeader[] = "function global long test.header.unused()\n";

// A fresh compiler: symbol table, state, scanner; diagnostics into a file.
class Compiler {
 public:
  Compiler() {
    reset_symbol_table();
    init_compiler_state();
    kic_set_exit_hook(exit_hook);
    out_ = std::tmpfile();
    kic_set_diag_output(out_);
  }
  ~Compiler() {
    kic_set_diag_output(nullptr);
    kic_set_exit_hook(nullptr);
    std::fclose(out_);
  }
  // Runs f; the diagnostics, with "ENDED" behind them when the compilation
  // ended.
  std::string run(const std::function<void()>& f) {
    try {
      f();
    } catch (const Ended&) {
      return diagnostics() + "ENDED";
    }
    return diagnostics();
  }
  std::string diagnostics() {
    std::fflush(out_);
    std::string text;
    std::rewind(out_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out_)) > 0) text.append(buffer, n);
    return text;
  }
  // Scans a file to its end (or to the end of the compilation).
  Scan scan_file(const std::string& path, bool run_end_checks = true) {
    Scan s;
    try {
      push_source(path.c_str(), 0);
      for (;;) {
        int k = scan_token();
        if (k == KIC_EOF) break;
        s.kinds.push_back(k);
        std::string text = current_token_text();
        s.tokens.push_back(k == KIC_STRING_CONST ? "\"" + text + "\"" : text);
      }
      if (run_end_checks) scanner_end_checks();
    } catch (const Ended& e) {
      s.status = e.status;
    }
    s.diagnostics = diagnostics();
    return s;
  }
  Scan scan_text(const ksetest::TempDir& dir, const std::string& name, const std::string& text) {
    ksetest::write_file(dir.file(name), text);
    return scan_file(dir.file(name));
  }

 private:
  FILE* out_;
};

// Bytes as "0A 1B ..." (code in messages).
inline std::string hex(const uint8_t* p, size_t n) {
  std::string out;
  char t[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, "%02X ", p[i]);
    out += t;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// The body of f(long a, string &b) { l = l + 1; g = a; } (l local, g
// global) through the generator and the statements, as the parser drives
// them: f is numbered and the current scope.
struct SampleFunction {
  kic_symbol *a, *b, *l, *g;
};
inline SampleFunction compile_sample_body(kic_symbol* f) {
  SampleFunction s{};
  s.a = new_symbol(f, "a", KIC_LONG, KIC_IDENTIFIER, 0, 0, 0, 1);
  s.b = new_symbol(f, "b", uint32_t{KIC_STRING} | KIC_REF_ARG, KIC_IDENTIFIER, 0, 0, 0, 1);
  chain_argument(f, f, s.a);
  chain_argument(f, s.a, s.b);
  f->dims[0] = f->dims[1] = 2;
  begin_function_body(f);
  s.l = new_symbol(f, "l", KIC_LONG, KIC_IDENTIFIER, 0, 0, 0, 1);
  number_variable(s.l);
  add_used_symbol2(f, s.l);
  s.g = new_symbol(nullptr, "g", KIC_LONG, KIC_IDENTIFIER, 0, 0, 0, 1);
  number_variable(s.g);
  add_used_symbol(f, s.g);
  int32_t start = code_length();
  push_symbol(s.l);
  const int32_t left = code_length();
  push_symbol(s.l);
  const int32_t right = code_length();
  push_long_constant(1);
  fold_arithmetic(OP_ADD, left, right);
  optimise_assignment(start, code_length());
  start = code_length();
  push_symbol(s.g);
  push_symbol(s.a);
  optimise_assignment(start, code_length());
  end_function_body(f);
  return s;
}

inline std::string join(const std::vector<std::string>& tokens) {
  std::string out;
  for (const std::string& t : tokens) out += (out.empty() ? "" : " ") + t;
  return out;
}

}  // namespace kictest
