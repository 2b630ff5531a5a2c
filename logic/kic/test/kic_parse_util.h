// Helpers of the parser tests: a source compiled in the test process through
// the parser and the back half, and its functions' code read back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_parse.h"
#include "logic/kic/kic_stmt.h"
#include "logic/kic/kic_symbol.h"
#include "logic/kic/test/kic_test_util.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "test/support/kse_test.h"

namespace kicparsetest {

struct Compiled {
  std::string diagnostics;
  int status = -1;  // -1: the compilation ran to its end
};

// Compiles `text` as the main source (no "kic_global"); the compiler state
// stays for inspection until the next compilation.
// `before` runs just before the compilation (declarations of built-ins).
inline Compiled compile(const std::string& text, uint32_t options = KIC_OPT_OBJECT,
                        const std::function<void()>& before = nullptr) {
  static kictest::Compiler* compiler = nullptr;
  delete compiler;
  compiler = new kictest::Compiler();
  static ksetest::TempDir dir;
  ksetest::write_file(dir.file("prog.kic"), text);
  kic_state.options = options;
  kic_install_parser();
  if (before) before();
  Compiled c;
  const std::string path = dir.file("prog.kic");
  c.diagnostics = compiler->run([&] { compile_source(path.c_str()); });
  const std::string ended = "ENDED";
  if (c.diagnostics.size() >= ended.size() &&
      c.diagnostics.compare(c.diagnostics.size() - ended.size(), ended.size(), ended) == 0)
    c.status = 1;
  return c;
}

// The function's body (behind SUB_TEXT, up to and with its RET), or empty.
inline std::vector<uint8_t> body_of(const char* name) {
  kic_symbol* f = find_symbol_by_kind(nullptr, name, KIC_FUNCTION_NAME);
  if (!f || !f->coded) return {};
  KobjTrailer t{};
  const uint8_t* code = code_section();
  if (kobj_read_trailer(code, static_cast<size_t>(code_section_length()), static_cast<uint32_t>(f->offset), &t) != 0)
    return {};
  return std::vector<uint8_t>(code + f->offset + 7, code + f->offset + t.length);
}

// Instructions as "MNEMONIC operand-bytes" joined by "; ".
inline std::string listing(const std::vector<uint8_t>& code) {
  std::string out;
  for (size_t p = 0; p < code.size();) {
    const int64_t n = sizeof_instruction(code.data() + p, code.size() - p);
    if (n <= 0) return out + "?";
    if (!out.empty()) out += "; ";
    out += kobj_itab[code[p]].mnemonic;
    if (n > 1) out += " " + kictest::hex(code.data() + p + 1, static_cast<size_t>(n - 1));
    p += static_cast<size_t>(n);
  }
  return out;
}

inline std::string listing(const char* function) { return listing(body_of(function)); }

}  // namespace kicparsetest
