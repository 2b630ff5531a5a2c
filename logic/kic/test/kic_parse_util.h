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

// Compiles `text` as the main source (behind kNeutralHeader as "kic_global"); the
// compiler state stays for inspection until the next compilation.
// `before` runs just before the compilation (declarations of built-ins, a
// system header of the test's own).
inline Compiled compile(const std::string& text, uint32_t options = KIC_OPT_OBJECT,
                        const std::function<void()>& before = nullptr) {
  static kictest::Compiler* compiler = nullptr;
  delete compiler;
  compiler = new kictest::Compiler();
  static ksetest::TempDir dir;
  ksetest::write_file(dir.file("prog.kic"), text);
  ksetest::write_file(dir.file("kic_global"), kictest::kNeutralHeader);
  kic_state.options = options;
  kic_state.include_dirs = {dir.path()};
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

// ---- Code shapes -------------------------------------------------------------------------
// Statements of main and main's code as the parser and the generator make
// it, "MNEMONIC operand-bytes; ...": the golden sequences of the parser
// tests, which the listing round trip reads too.
struct Shape {
  const char* body;   // statements of main, behind "long a, b, c" and "string s, t, u"
  const char* code;   // main's code
};
// Variables: a 0, b 1, c 2, s 3, t 4, u 5 (numbered at first use, in this order).
inline const std::vector<Shape>& code_shapes() {
  static const std::vector<Shape> shapes = {
    // NOT applies to the whole comparison: the false branch is inverted
    {"a = 0\nb = 0\nif not a = b then\nc = 1\nendif",
     "PUSH_B 00; PUSHBYTE 00; MOVE; PUSH_B 01; PUSHBYTE 00; MOVE; PUSH_B 00; PUSH_B 01; F_CBEQ 06; "
     "PUSH_B 02; PUSHBYTE 01; MOVE; RET"},
    // a prefix minus binds tighter than "*"; "*" tighter than "+"
    {"a = 0\nb = 0\nc = -a * b + 1",
     "PUSH_B 00; PUSHBYTE 00; MOVE; PUSH_B 01; PUSHBYTE 00; MOVE; PUSH_B 02; TX_NEG 00 00; TTX_MUL 00 01; INCR; "
     "MOVE; RET"},
    // OR: the left comparison's branch is inverted to jump to the then-part
    {"a = 0\nb = 0\nif a = 1 or b = 2 then\nc = 3\nendif",
     "PUSH_B 00; PUSHBYTE 00; MOVE; PUSH_B 01; PUSHBYTE 00; MOVE; PUSH_B 00; PUSHBYTE 01; F_CBEQ 07; PUSH_B 01; "
     "PUSHBYTE 02; F_CBNE 06; PUSH_B 02; PUSHBYTE 03; MOVE; RET"},
    // a constant true condition has no test; the loop head is behind the NOP
    {"a = 0\nwhile 1\na = a + 1\nif a > 5 then\nbreak\nendif\nendwhile",
     "PUSH_B 00; PUSHBYTE 00; MOVE; X_INCR 00 00; PUSH_B 00; PUSHBYTE 05; B_CBLE 08; RET"},
    // a condition calling a string function resets the string buffer each round
    {"s = \"\"\nwhile s <> \"xxx\" & \"\"\ns = s & \"x\"\nendwhile",
     "PUSH_B 03; PUSHS_B 00; MOVE; RESETBUF; PUSH_B 03; PUSHS_B 03; PUSHS_B 00; CAT; F_CBEQ 0B; PUSH_B 03; PUSH_B 03; "
     "PUSHS_B 09; CAT; MOVE; B_BRA 13; RET"},
    // an IF comparing a concatenation leaves its texts: the round resets the
    // string buffer before the increment
    {"for a = 1 to 3\nif s & \"x\" = t then\nb = 1\nendif\nendfor",
     "PUSH_B 00; PUSHBYTE 01; MOVE; F_BRA 13; PUSH_B 03; PUSHS_B 00; CAT; PUSH_B 04; F_CBNE 06; PUSH_B 01; PUSHBYTE 01; "
     "MOVE; RESETBUF; X_INCR 00 00; PUSH_B 00; PUSHBYTE 03; B_CBLE 17; RET"},
    // ... and at the head of a WHILE, whose rounds go back to it
    {"a = 0\nwhile a < 3\na = a + 1\nif s & \"x\" = t then\ncontinue\nendif\nb = 1\nendwhile",
     "PUSH_B 00; PUSHBYTE 00; MOVE; RESETBUF; PUSH_B 00; PUSHBYTE 03; F_CBGE 16; X_INCR 00 00; PUSH_B 03; PUSHS_B 00; "
     "CAT; PUSH_B 04; F_CBNE 03; B_BRA 14; PUSH_B 01; PUSHBYTE 01; MOVE; B_BRA 1B; RET"},
    // ... and at the UNTIL of a REPEAT with an ON CASE on a concatenation
    {"a = 0\nrepeat\na = a + 1\non case s & \"x\"\ncase \"ax\":\nb = 1\nendcase\nuntil a > 3",
     "PUSH_B 00; PUSHBYTE 00; MOVE; X_INCR 00 00; PUSH_B 03; PUSHS_B 00; CAT; F_BRA 08; PUSH_B 01; PUSHBYTE 01; MOVE; "
     "F_BRA 0F; SWITCH_T 01 07 01 07 00 07 00 07 00 04 07 04 08; RESETBUF; PUSH_B 00; PUSHBYTE 03; B_CBLE 25; RET"},
    // an assignment resets the buffer itself: the loop needs no reset
    {"for a = 1 to 3\ns = t & \"x\"\nendfor",
     "PUSH_B 00; PUSHBYTE 01; MOVE; F_BRA 0C; PUSH_B 03; PUSH_B 04; PUSHS_B 00; CAT; MOVE; X_INCR 00 00; PUSH_B 00; "
     "PUSHBYTE 03; B_CBLE 10; RET"},
    // STEP 2 is a constant: added, then CBLE back to the body
    {"for a = 1 to 3 step 2\nb = a\nendfor",
     "PUSH_B 00; PUSHBYTE 01; MOVE; F_BRA 0C; XY_MOV_B 01 00; PUSH_B 00; PUSH_B 00; PUSHBYTE 02; ADD; MOVE; "
     "PUSH_B 00; PUSHBYTE 03; B_CBLE 10; RET"},
    // PRINT and INPUT call the output and input built-ins with their counts
    {"print 1, \"x\"\ninput\ninput (prompt = \"?\") a, b",
     "PUSHBYTE 01; PUSHS_B 00; JSR_P_B 02 02; JSR_0P_B 01; PUSHS_B 04; JSR_P_B 02 01; PUSH_B 00; PUSH_B 01; "
     "JSR_P_B 01 02; RET"},
    // "&" binds tighter than "+"
    {"s = \"a\"\nt = \"b\"\nu = s & t", "PUSH_B 03; PUSHS_B 00; MOVE; PUSH_B 04; PUSHS_B 04; MOVE; PUSH_B 05; "
                                       "TXY_CAT 00 03 00 04; MOVE; RET"},
};
  return shapes;
}

// The source of a shape: the declarations and six self-assignments that
// fix the numbering, then the shape's statements.
inline std::string shape_source(const Shape& s) {
  return std::string("function main() {\nlong a, b, c\nstring s(8), t(8), u(8)\n") +
         "a = a\nb = b\nc = c\ns = s\nt = t\nu = u\n" + s.body + "\n}\n";
}
// main's code of the six self-assignments.
inline constexpr char kShapePrefix[] =
    "XY_MOV_B 00 00; XY_MOV_B 01 01; XY_MOV_B 02 02; XY_MOV_B 03 03; XY_MOV_B 04 04; XY_MOV_B 05 05; ";

}  // namespace kicparsetest
