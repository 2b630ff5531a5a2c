// Finishing the object's code: unreachable functions dropped, compact
// numbers for variables, functions and strings written into the code, and
// calls of the object's own functions made relative.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_finish.h"
#include "logic/kic/kic_stmt.h"
#include "logic/kic/test/kic_test_util.h"
#include "logic/mir/mir/obj/kobj_code.h"

namespace {

using kictest::hex;

kic_symbol* global(const char* name, uint32_t flags = KIC_LONG) {
  kic_symbol* v = new_symbol(nullptr, name, flags, KIC_IDENTIFIER, 0, 0, 0, 1);
  number_variable(v);
  return v;
}

kic_symbol* text(const char* value) {
  kic_symbol* s = find_or_add_constant(value, KIC_STRING_CONST);
  number_string(s);
  return s;
}

// main calls g; h is never called. Variables a (only in h), b, e (extern)
// and c; strings "xx" (unused) and "yyy".
TEST(FinishObject, RenumbersAndDropsWhatIsUnused) {
  kictest::Compiler compiler;
  kic_state.options = KIC_OPT_OBJECT;
  declare_predefined_functions();
  allocate_code_buffer();
  reset_statements();
  emit_program_frame();  // S_JSR_0P 1, S_JSR_0P 0, JSR_0P_B exit
  kic_symbol* a = global("a");
  kic_symbol* b = global("b");
  kic_symbol* e = global("e", uint32_t{KIC_LONG} | KIC_EXTERN);
  kic_symbol* c = global("c");
  kic_symbol* xx = text("xx");
  kic_symbol* yyy = text("yyy");
  ASSERT_EQ(yyy->offset, 5);
  kic_symbol* main_fn = kic_main_function();
  kic_symbol* g = new_symbol(nullptr, "g", KIC_FUNCTION, KIC_FUNCTION_NAME, 0, 0, 0, 1);
  kic_symbol* h = new_symbol(nullptr, "h", KIC_FUNCTION, KIC_FUNCTION_NAME, 0, 0, 0, 1);
  number_function(g);  // 2
  number_function(h);  // 3
  add_call(main_fn, g);

  kic_state.current_scope = h;  // h first in the code: its removal moves g
  begin_function_body(h);
  push_symbol(a);
  emit_op(OP_POP);
  end_function_body(h);
  kic_state.current_scope = main_fn;
  begin_function_body(main_fn);
  push_symbol(b);
  push_string_offset(static_cast<uint32_t>(yyy->offset));
  emit_op(OP_MOVE);
  emit_op_16(OP_S_JSR_0P, g->number);
  end_function_body(main_fn);
  kic_state.current_scope = g;
  begin_function_body(g);
  push_symbol(c);
  emit_op(OP_POP);
  end_function_body(g);
  kic_state.current_scope = nullptr;
  const int32_t before = code_section_length();

  finish_object_code();
  EXPECT_EQ(compiler.diagnostics(), "");
  EXPECT_EQ(b->number, 0);
  EXPECT_EQ(e->number, 1);  // external: kept although unused
  EXPECT_EQ(c->number, 2);
  EXPECT_EQ(a->number, 0);
  EXPECT_EQ(xx->offset, 0);
  EXPECT_EQ(yyy->offset, 0);  // "xx" (2 + 3 bytes) dropped before it
  EXPECT_EQ(main_fn->number, 0);
  EXPECT_EQ(g->number, 2);
  EXPECT_EQ(h->number, 0);
  EXPECT_EQ(h->coded, 0);

  // h's 21 bytes (SUB_TEXT, PUSH_B, POP, RET: 11; SUB_LINK: 10) are gone.
  const uint8_t* code = code_section();
  const int32_t length = code_section_length();
  EXPECT_EQ(before - length, 21);
  ASSERT_EQ(main_fn->offset, 8);
  // The frame: the initialiser has no code here and keeps its number (1);
  // main is called relatively (from the operand at 4 to 8).
  EXPECT_EQ(hex(code, 8), "6C 00 01 60 00 04 74 00");
  EXPECT_TRUE(object_uses_numbered_calls());
  // main: PUSH_B b(0), PUSHS_B 0, MOVE, F_JSR_0P to g, RET.
  KobjTrailer t{};
  ASSERT_EQ(kobj_read_trailer(code, static_cast<size_t>(length), 8, &t), 0);
  EXPECT_EQ(t.number, 0);
  const uint32_t g_at = 8 + t.length + t.link_length;
  EXPECT_EQ(g->offset, static_cast<int32_t>(g_at));
  const uint32_t call_operand = 8 + 7 + 2 + 2 + 1 + 1;
  char expected[64];
  std::snprintf(expected, sizeof expected, "02 00 0C 00 0F 60 %02X %02X 76", (g_at - call_operand) >> 8,
                (g_at - call_operand) & 0xff);
  EXPECT_EQ(hex(code + 15, 9), expected);
  ASSERT_EQ(kobj_read_trailer(code, static_cast<size_t>(length), g_at, &t), 0);
  EXPECT_EQ(t.number, 2);
  EXPECT_EQ(hex(code + g_at + 7, 3), "02 02 14");  // PUSH_B c(2), POP
  release_code_buffer();
}

}  // namespace
