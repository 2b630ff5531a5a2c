// The code generator: constant folding and the compact operator forms as
// byte sequences of the instruction set, jump optimisation, the function
// size limit, the program frame and the ON CASE tables.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "logic/kic/kic_codegen.h"
#include "logic/kic/kic_switch.h"
#include "logic/kic/test/kic_test_util.h"
#include "logic/mir/mir/obj/kobj_code.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const Bytes& b) { return kictest::hex(b.data(), b.size()); }

// Copies everything emitted since the buffer was last allocated, so an expected string covers the
// whole function and leftover bytes show up as well.
Bytes current() { return Bytes(function_code(), function_code() + code_length()); }

// The generator works on one code buffer and on kic_state, both shared by the whole process. Each
// test therefore starts with a fresh buffer and with KIC_OPT_OBJECT set, which the jump
// optimisation tests rely on.
class CodeGen : public ::testing::Test {
 protected:
  void SetUp() override {
    kic_state.options = KIC_OPT_OBJECT;
    allocate_code_buffer();
  }
  void TearDown() override { release_code_buffer(); }
  // Returns the diagnostics f caused. When f ended the compilation, the text carries the word
  // ENDED, which the fatal error tests look for.
  std::string run(const std::function<void()>& f) { return compiler_.run(f); }
  kictest::Compiler compiler_;
};

// A call whose value is an expression of the folding table (4 bytes).
void call_expr() { emit_op_16_8(OP_S_JSR, 5, 0); }
// A variable is pushed as 01 with a 16-bit number, so var(7) gives 01 00 07. The short form 02 07
// appears only after end_function_code has run.
void var(int n) { push_number(n); }
// The size of the constant picks the instruction: 5 becomes 04 05, 700 becomes 05 02 BC, and
// larger values take 06 with four bytes.
void num(uint32_t v) { push_long_constant(v); }

// One row of the table. a and b emit the two operands in source order, and bytes is the complete
// buffer expected after folding.
struct FoldCase {
  const char* name;
  uint8_t op;
  std::function<void()> a, b;
  const char* bytes;
};

TEST_F(CodeGen, FoldingTable) {
  // Constants fold in 32 bits: 70000*70000 is 4900000000, which wraps to 605032704, or 24 10 11
  // 00. A difference that would be negative, as in 3-5, keeps both pushes. Adding or subtracting 1
  // has a compact form and multiplying by 1 or dividing by 1 vanishes, but %1 stays. A left
  // operand may move behind the right one only for + and *, so 1-expr and v-expr keep their order.
  const FoldCase cases[] = {
      {"2+3", OP_ADD, [] { num(2); }, [] { num(3); }, "04 05"},
      {"3-5 not folded", OP_SUB, [] { num(3); }, [] { num(5); }, "04 03 04 05 16"},
      {"5-3", OP_SUB, [] { num(5); }, [] { num(3); }, "04 02"},
      {"300+400", OP_ADD, [] { num(300); }, [] { num(400); }, "05 02 BC"},
      {"70000*70000 wraps", OP_MUL, [] { num(70000); }, [] { num(70000); }, "06 24 10 11 00"},
      {"0xffffffff+1 wraps", OP_ADD, [] { num(0xffffffffu); }, [] { num(1); }, "04 00"},
      {"7/2", OP_DIV, [] { num(7); }, [] { num(2); }, "04 03"},
      {"7%2", OP_MOD, [] { num(7); }, [] { num(2); }, "04 01"},
      {"1+expr", OP_ADD, [] { num(1); }, call_expr, "69 00 05 00 1C"},
      {"1*expr", OP_MUL, [] { num(1); }, call_expr, "69 00 05 00"},
      {"1-expr", OP_SUB, [] { num(1); }, call_expr, "04 01 69 00 05 00 16"},
      {"v+expr", OP_ADD, [] { var(7); }, call_expr, "69 00 05 00 1E 00 07"},
      {"v*expr", OP_MUL, [] { var(7); }, call_expr, "69 00 05 00 20 00 07"},
      {"v-expr", OP_SUB, [] { var(7); }, call_expr, "01 00 07 69 00 05 00 16"},
      {"expr+1", OP_ADD, call_expr, [] { num(1); }, "69 00 05 00 1C"},
      {"expr-1", OP_SUB, call_expr, [] { num(1); }, "69 00 05 00 1D"},
      {"expr*1", OP_MUL, call_expr, [] { num(1); }, "69 00 05 00"},
      {"expr/1", OP_DIV, call_expr, [] { num(1); }, "69 00 05 00"},
      {"expr%1", OP_MOD, call_expr, [] { num(1); }, "69 00 05 00 04 01 19"},
      {"v+1", OP_ADD, [] { var(7); }, [] { num(1); }, "2B 00 07"},
      {"v-1", OP_SUB, [] { var(7); }, [] { num(1); }, "2C 00 07"},
      {"v*1", OP_MUL, [] { var(7); }, [] { num(1); }, "01 00 07"},
      {"v%1", OP_MOD, [] { var(7); }, [] { num(1); }, "01 00 07 04 01 19"},
      {"expr-v", OP_SUB, call_expr, [] { var(8); }, "69 00 05 00 1F 00 08"},
      {"expr%v", OP_MOD, call_expr, [] { var(8); }, "69 00 05 00 22 00 08"},
      {"1+v", OP_ADD, [] { num(1); }, [] { var(8); }, "2B 00 08"},
      {"1*v", OP_MUL, [] { num(1); }, [] { var(8); }, "01 00 08"},
      {"1-v", OP_SUB, [] { num(1); }, [] { var(8); }, "04 01 01 00 08 16"},
      {"v*w", OP_MUL, [] { var(7); }, [] { var(8); }, "26 00 07 00 08"},
      {"v/w", OP_DIV, [] { var(7); }, [] { var(0x1234); }, "27 00 07 12 34"},
      {"2+v", OP_ADD, [] { num(2); }, [] { var(8); }, "04 02 01 00 08 15"},
      {"v+2", OP_ADD, [] { var(7); }, [] { num(2); }, "01 00 07 04 02 15"},
  };
  for (const FoldCase& c : cases) {
    // Empties the buffer, so that neither code nor recorded operands of the previous row can
    // affect this one.
    allocate_code_buffer();
    // fold_arithmetic finds its operands by position: a is the start of the first, b the start of
    // the second and so also the end of the first. Both must be taken before the operand in
    // question is emitted.
    const int32_t a = code_length();
    c.a();
    const int32_t b = code_length();
    c.b();
    fold_arithmetic(c.op, a, b);
    EXPECT_EQ(hex(current()), c.bytes) << c.name;
  }
}

// (2 + 3) * 4 folds twice; the folded value is an operand again.
TEST_F(CodeGen, FoldedResultFoldsAgain) {
  // This start serves both folds, because the folded value is written back to where its first
  // operand began.
  const int32_t a = code_length();
  num(2);
  const int32_t b = code_length();
  num(3);
  fold_arithmetic(OP_ADD, a, b);
  const int32_t c = code_length();
  num(4);
  // The buffer holds 04 05 04 04 here, with a at the folded 5 and c at the 4. The product 20 is
  // 0x14 and replaces both pushes.
  fold_arithmetic(OP_MUL, a, c);
  EXPECT_EQ(hex(current()), "04 14");
}

// A loop that starts with a folded expression keeps its jump target (a
// random program found the count lost, and the loop's exit removed as dead
// code).
TEST_F(CodeGen, JumpTargetsSurviveFolding) {
  // Only the count is raised, no branch is emitted. It stands for a loop's backward jump to the
  // start of the expression.
  count_jump_target(0);
  num(2);
  const int32_t b = code_length();
  num(3);
  fold_arithmetic(OP_ADD, 0, b);
  // Folding rewrote the four bytes from 0 on, but whatever jumps to 0 still wants the start of the
  // value, so the count has to stay.
  EXPECT_EQ(jump_target_count(0), 1);
  allocate_code_buffer();
  call_expr();
  count_jump_target(4);  // a target right behind the call
  const int32_t one = code_length();
  num(1);
  fold_arithmetic(OP_ADD, 0, one);  // the 1 dropped, INCR in its place
  EXPECT_EQ(hex(current()), "69 00 05 00 1C");
  // The constant that began at 4 is gone and the INCR now begins there, so the target remains
  // valid. Position 5, behind the INCR, must not have gained one.
  EXPECT_EQ(jump_target_count(4), 1);
  EXPECT_EQ(jump_target_count(5), 0);
}

TEST_F(CodeGen, ConstantDivisionByZeroEndsTheCompilation) {
  for (uint8_t op : {OP_DIV, OP_MOD}) {
    allocate_code_buffer();
    // The first operand starts at 0 because the buffer was just allocated. The fatal error leaves
    // the lambda early, which is why each operator gets a new buffer.
    const std::string d = run([op] {
      num(7);
      const int32_t b = code_length();
      num(0);
      fold_arithmetic(op, 0, b);
    });
    EXPECT_NE(d.find("Fatal Error: Division by zero.\n"), std::string::npos) << d;
    EXPECT_NE(d.find("ENDED"), std::string::npos);
  }
}

// One assignment to variable 7. in_place is the result expected from optimise_assignment: 1 when a
// single instruction replaces target and expression, 0 when the general form remains.
struct AssignCase {
  const char* name;
  std::function<void()> expression;  // behind PUSH 7 (the target)
  int in_place;
  const char* bytes;
};

TEST_F(CodeGen, AssignmentForms) {
  // Builds the expression for two variables. The offsets are measured when the inner lambda runs,
  // since the push of the target comes first and moves the operands to 3 and 6. The captures are
  // by value because the parameters are gone by then.
  const auto op_of = [](uint8_t op, int x, int y) {
    return [=] {
      const int32_t a = code_length();
      var(x);
      const int32_t b = code_length();
      var(y);
      fold_arithmetic(op, a, b);
    };
  };
  // The target is named first in the in-place forms, so j + i and i + j give the same bytes.
  // Subtraction cannot swap its operands: i = i - j works in place, while i = j - i keeps the
  // target's push, computes 25 00 08 00 07 and ends in the general assignment 0F. The same happens
  // when the target is no operand at all, as in j + k, or the value is a constant.
  const AssignCase cases[] = {
      {"i = i + 1", [] {
         const int32_t a = code_length();
         var(7);
         const int32_t b = code_length();
         num(1);
         fold_arithmetic(OP_ADD, a, b);
       }, 1, "34 00 07"},
      {"i = i - 1", [] {
         const int32_t a = code_length();
         var(7);
         const int32_t b = code_length();
         num(1);
         fold_arithmetic(OP_SUB, a, b);
       }, 1, "35 00 07"},
      {"i = -i", [] {
         var(7);
         emit_negate();
       }, 1, "33 00 07"},
      {"i = j", [] { var(8); }, 1, "10 00 07 00 08"},
      {"i = i + j", op_of(OP_ADD, 7, 8), 1, "2D 00 07 00 08"},
      {"i = j + i", op_of(OP_ADD, 8, 7), 1, "2D 00 07 00 08"},
      {"i = j * i", op_of(OP_MUL, 8, 7), 1, "2F 00 07 00 08"},
      {"i = i - j", op_of(OP_SUB, 7, 8), 1, "2E 00 07 00 08"},
      {"i = j - i", op_of(OP_SUB, 8, 7), 0, "01 00 07 25 00 08 00 07 0F"},
      {"i = j + k", op_of(OP_ADD, 8, 9), 0, "01 00 07 24 00 08 00 09 0F"},
      {"i = 5", [] { num(5); }, 0, "01 00 07 04 05 0F"},
  };
  for (const AssignCase& c : cases) {
    allocate_code_buffer();
    // optimise_assignment needs the position of the target's push, not that of the expression
    // behind it.
    const int32_t start = code_length();
    var(7);
    c.expression();
    EXPECT_EQ(optimise_assignment(start, code_length()), c.in_place) << c.name;
    EXPECT_EQ(hex(current()), c.bytes) << c.name;
  }
}

TEST_F(CodeGen, ConcatenationAndNegateForms) {
  var(7);
  var(8);
  // The three opcodes are the choices from general to compact: both operands on the stack, the
  // newer one a variable, or both variables. Two adjacent pushes allow the last, so both disappear
  // into 29 00 07 00 08.
  emit_operand_operator(OP_CAT, OP_TTX_CAT, OP_TXY_CAT);
  EXPECT_EQ(hex(current()), "29 00 07 00 08");
  allocate_code_buffer();
  var(3);  // the target of an assignment: the older operand, not adjacent
  call_expr();
  var(8);
  // The call's value lies between the two recorded variables. Only variable 8 may be absorbed,
  // giving 23 00 08, and the push of 3 has to stay for the assignment.
  emit_operand_operator(OP_CAT, OP_TTX_CAT, OP_TXY_CAT);
  EXPECT_EQ(hex(current()), "01 00 03 69 00 05 00 23 00 08");
  allocate_code_buffer();
  var(8);  // only one operand recorded: the plain operation
  emit_operand_operator(OP_CAT, OP_TTX_CAT, OP_TXY_CAT);
  EXPECT_EQ(hex(current()), "01 00 08 1A");
  allocate_code_buffer();
  call_expr();
  // With a value on the stack the plain 1B is appended. The form 33 that negates a variable in
  // place arises only in an assignment.
  emit_negate();
  EXPECT_EQ(hex(current()), "69 00 05 00 1B");
}

TEST_F(CodeGen, ConditionAsValue) {
  var(7);
  // Both branches are emitted without a target. The returned lists remember their fields until
  // materialise_condition points them at the two values.
  KicJumpList t = emit_branch(OP_TBNE);
  KicJumpList f = emit_branch(OP_BRA);
  EXPECT_EQ(materialise_condition(t, f, KIC_BOOL), 1u);
  // TBNE to PUSHBYTE 1 (+5 from its field), BRA to PUSHBYTE 0 (+7), the
  // true value's BRA over the false one (+4).
  EXPECT_EQ(hex(current()), "01 00 07 39 00 05 41 00 07 04 01 41 00 04 04 00");
  // The pushed 1 starts at 9, where the TBNE lands, and 16 is the first position behind the pushed
  // 0, where both paths meet.
  EXPECT_EQ(jump_target_count(9), 1);
  EXPECT_EQ(jump_target_count(16), 1);
  // With no jump on either list there is no condition to turn into a value, and the type passed in
  // comes back.
  EXPECT_EQ(materialise_condition(KIC_NO_JUMPS, KIC_NO_JUMPS, KIC_LONG), uint32_t{KIC_LONG});
}

TEST_F(CodeGen, CodeTakenAndEmittedAgainMovesItsJumpTargets) {
  // a jump from before the code to its start stays counted there
  KicJumpList before = emit_branch(OP_BRA);
  // The BRA takes three bytes, so start is 3 and the code to be moved has its own counted target
  // there.
  const int32_t start = code_length();
  patch_jumps(before, start);
  var(7);
  KicJumpList t = emit_branch(OP_TBNE);
  KicJumpList f = emit_branch(OP_BRA);
  materialise_condition(t, f, KIC_BOOL);
  // take_code cuts the buffer back to start and hands over the removed bytes. It also withdraws
  // the targets counted for the branches among them, while the jump from before start stays
  // counted.
  const std::vector<uint8_t> kept = take_code(start);
  EXPECT_EQ(code_length(), start);
  EXPECT_EQ(jump_target_count(start), 1);
  // The removed code is 16 bytes long, so this range covers all its inner positions and the one
  // right behind it, where its last BRA led.
  for (int32_t p = start + 1; p < start + 20; ++p) EXPECT_EQ(jump_target_count(p), 0) << p;
  // Shifts the place of insertion by one byte, so that targets put back at their old positions
  // would be noticed.
  emit_op(OP_NOP);
  emit_code(kept);
  // the same shape one byte further on: the targets of its branches move along
  EXPECT_EQ(jump_target_count(start + 1 + 9), 1);
  EXPECT_EQ(jump_target_count(start + 1 + 16), 1);
  // Branch fields hold distances from themselves, so code moved as a whole keeps identical bytes
  // and only the target counts have to be adjusted.
  EXPECT_EQ(std::vector<uint8_t>(function_code() + start + 1, function_code() + code_length()), kept);
}

TEST_F(CodeGen, NewestJumpTakenOutOfItsList) {
  // A branch is an opcode and a two-byte field, so the two fields lie at 1 and 4. pending_fields
  // reports these field positions, not those of the opcodes.
  KicJumpList a = emit_branch(OP_TBEQ);
  KicJumpList b = emit_branch(OP_TBEQ);
  KicJumpList list = append_jump_list(b, a);
  // The list loses the jump with the highest position, b with its field at 4, and a alone is left
  // behind.
  const KicJumpList newest = take_newest_jump(&list);
  EXPECT_EQ(pending_fields(newest), std::vector<int32_t>{4});
  EXPECT_EQ(pending_fields(list), std::vector<int32_t>{1});
  KicJumpList none = KIC_NO_JUMPS;
  EXPECT_EQ(take_newest_jump(&none), KIC_NO_JUMPS);
  // Joins the two lists again and resolves them, so no field stays open at the end of the test.
  patch_jumps(append_jump_list(newest, list), code_length());
}

TEST_F(CodeGen, BranchInversionAndClose) {
  KicJumpList j = emit_branch(OP_CBGT);
  // Closing with 1 turns the test around in the buffer, CBGT to CBLE. The field at 1 is still
  // unresolved and stays on the returned list.
  j = close_branch(j, 1);
  EXPECT_EQ(function_code()[0], OP_CBLE);
  EXPECT_EQ(pending_fields(j), std::vector<int32_t>{1});
  emit_op(OP_ADD);
  // Position 3 holds the ADD behind the three-byte branch. An opcode that is no conditional branch
  // has no inverse and ends the compilation.
  EXPECT_NE(run([] { invert_branch(3); }).find("Fatal Error: Bad branch inversion."), std::string::npos);
  EXPECT_NE(run([&] { close_branch(j, 7); }).find("Can't recover from earlier errors, good bye."),
            std::string::npos);
}

// Targets are given as positions in the code before optimisation, where pushes of variables and
// branches take three bytes each. They may lie ahead of anything emitted so far, and the trailing
// numbers in the tests are these positions.
void branch_to(uint8_t op, int32_t target) { emit_branch_to(op, target); }

// The BRA at 6 leads over the one at 12 to the RET at 15, so it becomes a RET itself, as does the
// one at 12. The sixteen bytes shrink to ten, and the TBEQ in short form, 44 02, reaches from its
// field at 4 to the X_INCR now at 6.
TEST_F(CodeGen, BranchToBranchToReturnBecomesReturn) {
  push_number(300);             // 0
  branch_to(OP_TBEQ, 9);        // 3
  branch_to(OP_BRA, 12);        // 6
  emit_op_16(OP_X_INCR, 300);   // 9
  branch_to(OP_BRA, 15);        // 12
  emit_op(OP_RET);              // 15
  EXPECT_EQ(hex(Bytes(function_code(), function_code() + end_function_code(0))),
            "01 01 2C 44 02 76 34 01 2C 76");
}

// The TBEQ skips the BRA at 9 and goes straight to the RET. After removal of the X_DECR that RET
// lies at 9, hence the distance 5 from the field at 4. Two RETs remain, because the first ends the
// fall-through path and the second is the branch's target.
TEST_F(CodeGen, ConditionalBranchRetargetedAndDeadCodeRemoved) {
  push_number(300);              // 0
  branch_to(OP_TBEQ, 9);         // 3: to a BRA to the end
  emit_op_16(OP_X_INCR, 300);    // 6
  branch_to(OP_BRA, 15);         // 9
  emit_op_16(OP_X_DECR, 300);    // 12: nothing jumps here
  emit_op(OP_RET);               // 15
  EXPECT_EQ(hex(Bytes(function_code(), function_code() + end_function_code(0))),
            "01 01 2C 44 05 34 01 2C 76 76");
}

// Operands shrink to one byte only if all of them fit: the move of 7 and 8 becomes 11 07 08, but 7
// and 300 keep the wide form. The backward branch 51 stores a positive distance, 6 from its field
// at 6 back to the loop at 0.
TEST_F(CodeGen, ShortFormsBackwardsMovesAndCalls) {
  emit_op_16(OP_X_INCR, 300);              // 0: loop
  push_number(7);                          // 3
  branch_to(OP_TBNE, 0);                   // 6
  emit_op_16_16(OP_XY_MOVE, 7, 8);         // 9
  emit_op_16_16(OP_XY_MOVE, 7, 300);       // 14
  emit_op_16_8(OP_JSR, 5, 2);              // 19
  emit_op_16(OP_JSR_0P, 300);              // 23
  emit_op(OP_RET);
  EXPECT_EQ(hex(Bytes(function_code(), function_code() + end_function_code(0))),
            "34 01 2C 02 07 51 06 11 07 08 10 00 07 01 2C 71 05 02 70 01 2C 76");
}

TEST_F(CodeGen, FarBranchKeepsItsLongForm) {
  branch_to(OP_TBEQ, 303);
  // The operand 300 does not fit a byte, so these 300 bytes keep their length. The distance 302,
  // or 01 2E, is thus still too large for a short branch after optimisation.
  for (int i = 0; i < 100; ++i) emit_op_16(OP_X_INCR, 300);
  emit_op(OP_RET);
  const Bytes code(function_code(), function_code() + end_function_code(0));
  ASSERT_EQ(code.size(), 304u);
  EXPECT_EQ(hex(Bytes(code.begin(), code.begin() + 3)), "38 01 2E");  // 303 from its field at 1
}

TEST_F(CodeGen, FunctionSizeLimit) {
  kic_state.options = 0;  // no optimisation: the size as emitted
  // Exactly 32768 bytes are accepted and one more is refused, so the two rounds pin the limit from
  // both sides.
  for (int extra : {0, 1}) {
    allocate_code_buffer();
    for (int i = 0; i < 32768 + extra; ++i) emit_byte(OP_NOP);
    const std::string d = run([] { end_function_code(0); });
    if (extra)
      EXPECT_NE(d.find("Fatal Error: Function 'main' too large"), std::string::npos) << d;
    else
      EXPECT_EQ(d.find("too large"), std::string::npos) << d;
  }
}

TEST_F(CodeGen, BufferGrowsPastItsFirstSize) {
  const int32_t first = code_capacity();
  for (int f = 0; f < 4; ++f) {
    // Each function has 10000 instructions of three bytes and a RET, 30001 in all, which is below
    // the size limit. Operands from 300 up prevent shortening, and they differ from function to
    // function so that the section can be checked for mix-ups.
    for (int i = 0; i < 10000; ++i) emit_op_16(OP_X_INCR, 300 + f);
    emit_op(OP_RET);
    EXPECT_EQ(end_function_code(0), 30001);
    // Leaves the finished function in the code section and starts the next one behind it. Without
    // this step the next function would not be appended.
    advance_code_cursor();
  }
  EXPECT_GT(code_capacity(), first);
  ASSERT_EQ(code_section_length(), 4 * 30001);
  for (int f = 0; f < 4; ++f) {
    const uint8_t* p = code_section() + f * 30001;
    // 300 is 01 2C, so the last byte of the first instruction tells which function lies here.
    EXPECT_EQ(hex(Bytes(p, p + 3)), f == 0 ? "34 01 2C" : f == 1 ? "34 01 2D" : f == 2 ? "34 01 2E" : "34 01 2F");
    EXPECT_EQ(p[30000], OP_RET);
  }
}

TEST_F(CodeGen, ProgramFrame) {
  emit_program_frame();
  // The frame goes directly to the code section; the function under construction stays empty.
  EXPECT_EQ(code_length(), 0);
  // The frame calls function 1, the initialisation, and then function 0, which is main, before it
  // ends with 74 00. Without the standard library the first call is left out.
  EXPECT_EQ(hex(Bytes(code_section(), code_section() + code_section_length())), "6C 00 01 6C 00 00 74 00");
  allocate_code_buffer();
  kic_state.use_stdlib = 0;
  emit_program_frame();
  EXPECT_EQ(hex(Bytes(code_section(), code_section() + code_section_length())), "6C 00 00 74 00");
}

TEST_F(CodeGen, SetOperatorsCallTheBitBuiltins) {
  for (const char* b : {"bit.and", "bit.or", "bit.exor", "bit.in", "bit.inv"})
    new_symbol(nullptr, b, uint32_t{KIC_BITSET} | KIC_FUNCTION, KIC_FUNCTION_NAME, 0, 0, 0, 1);
  // Both domains carry the same figures and differ in name, so the combination refused below
  // cannot be told apart by size.
  const KicDomain colour{"colour", 12, 0, nullptr}, size{"size", 12, 0, nullptr};
  for (const char* op : {"*", "+", "/", "i", "-"}) emit_set_operator(&colour, op, &colour);
  // JSR built-in, argument count: bit.and 0, bit.or 1, bit.exor 2, bit.in 3;
  // "-" is bit.inv 4 with one argument, then bit.and.
  EXPECT_EQ(hex(current()), "6D 00 00 02 6D 00 01 02 6D 00 02 02 6D 00 03 02 6D 00 04 01 6D 00 00 02");
  // Neither error ends the compilation: the second call still reports, and the expected text has
  // no ENDED.
  EXPECT_EQ(run([&] {
              emit_set_operator(&colour, "+", &size);
              emit_set_operator(&colour, "%", &colour);
            }),
            ": Error: Illegal domain combination: 'colour + size'\n: Error: Badd operation '%' on set\n");
}

// ---- ON CASE -------------------------------------------------------------------

// Selector PUSH 7, a BRA to the dispatch, then one body per value: X_INCR 7
// and a BRA to the end. Returns the switch description.
KicCaseSwitch case_bodies(const std::vector<int32_t>& values, bool with_default, KicJumpList* ends) {
  KicCaseSwitch sw;
  sw.selector_start = code_length();
  push_number(7);
  sw.selector_end = code_length();
  // The dispatch is emitted behind the bodies, so this jump stays open until emit_case_switch
  // resolves it. It takes 3 to 5, and the bodies start at 6, 12, 18 and so on.
  sw.to_dispatch = emit_branch(OP_BRA);
  for (int32_t v : values) {
    KicCase c;
    c.kind = KicCase::kLong;
    c.value = v;
    c.body = code_length();
    emit_op_16(OP_X_INCR, 7);
    *ends = append_jump_list(*ends, emit_branch(OP_BRA));
    sw.cases.push_back(c);
  }
  if (with_default) {
    // kind and value keep their initial settings, which is how the default is told from the cases
    // with a value.
    KicCase c;
    c.body = code_length();
    emit_op_16(OP_X_DECR, 7);
    *ends = append_jump_list(*ends, emit_branch(OP_BRA));
    sw.cases.push_back(c);
  }
  return sw;
}

Bytes tail_from(int32_t from) { return Bytes(function_code() + from, function_code() + code_length()); }

TEST_F(CodeGen, CaseTableSteppedDense) {
  KicJumpList ends = KIC_NO_JUMPS;
  KicCaseSwitch sw = case_bodies({10, 20, 30}, false, &ends);
  const int32_t at_switch = code_length();  // 24
  // The return value is the position of the default's body, and 0 if there is none.
  EXPECT_EQ(emit_case_switch(sw), 0);
  // Selector variable 7 as a byte; 3 entries, no default, base 10, step 10,
  // dense (key width 0), 1-byte distances back from 25 to 6, 12 and 18.
  EXPECT_EQ(hex(tail_from(at_switch)), "78 02 07 07 03 07 00 07 0A 07 0A 00 07 13 0D 07");
  // The push is overwritten with zeros rather than cut out, so the bodies keep the positions that
  // the distances were computed from.
  EXPECT_EQ(hex(Bytes(function_code(), function_code() + 3)), "00 00 00");  // the selector PUSH is gone
  // The table counts as a jump to each body. They stand behind a BRA, so without a count the
  // optimiser would take them for dead code.
  for (int32_t body : {6, 12, 18}) EXPECT_EQ(jump_target_count(body), 1);
}

TEST_F(CodeGen, CaseTableSparseListAndDefault) {
  KicJumpList ends = KIC_NO_JUMPS;
  // A dense table from 1 to 1000 would need 1000 entries for three values, so pairs of key and
  // distance are written instead.
  KicCaseSwitch sw = case_bodies({1, 2, 1000}, true, &ends);
  const int32_t at_switch = code_length();  // 30
  EXPECT_EQ(emit_case_switch(sw), 24);
  // 3 pairs, default 31-24=7, base 1, step 1 (written 0), keys 16 bits
  // (scaled 0, 1, 999), distances 25, 19, 13.
  EXPECT_EQ(hex(tail_from(at_switch)), "78 02 07 07 03 07 07 07 01 07 00 08 07 00 00 19 00 01 13 03 E7 0D");
}

TEST_F(CodeGen, CaseTableGapsAndOddStep) {
  KicJumpList ends = KIC_NO_JUMPS;
  // Scaled by the step, the values become 0, 1 and 3. The entry for the missing 7 holds distance
  // 0, the same value that says there is no default.
  KicCaseSwitch sw = case_bodies({3, 5, 9}, false, &ends);  // step 2, 4 entries, 7 missing
  const int32_t at_switch = code_length();
  emit_case_switch(sw);
  EXPECT_EQ(hex(tail_from(at_switch)), "78 02 07 07 04 07 00 07 03 07 02 00 07 13 0D 00 07");
  allocate_code_buffer();
  ends = KIC_NO_JUMPS;
  // The keys are 0, 2 and 5, so six entries are written and three of them are 0.
  sw = case_bodies({2, 4, 7}, false, &ends);  // 7 is no multiple of 2 from 2: step 1
  const int32_t again = code_length();
  emit_case_switch(sw);
  EXPECT_EQ(hex(tail_from(again)), "78 02 07 07 06 07 00 07 02 07 00 00 07 13 00 0D 00 00 07");
}

TEST_F(CodeGen, DuplicateCaseValueEndsTheCompilation) {
  KicJumpList ends = KIC_NO_JUMPS;
  KicCaseSwitch sw = case_bodies({4, 4}, false, &ends);
  // case_bodies takes equal values without complaint; the check is part of emit_case_switch.
  EXPECT_NE(run([&] { emit_case_switch(sw); }).find("Fatal Error: Duplicate value in case."), std::string::npos);
}

TEST_F(CodeGen, CaseCompareChainForValuesThatAreNoConstants) {
  KicJumpList ends = KIC_NO_JUMPS;
  KicCaseSwitch sw = case_bodies({10}, true, &ends);
  // One value that has to be computed is enough to make the whole switch a chain of comparisons,
  // including the constant 10. This case shares the body of the first, as two values on one ON
  // CASE branch would.
  KicCase computed;
  computed.kind = KicCase::kCode;
  computed.code = {OP_PUSH, 0x00, 0x09};
  computed.type = KIC_LONG;
  computed.body = sw.cases[0].body;
  sw.cases.push_back(computed);
  const int32_t at = code_length();  // 18
  // Comparisons follow the order of the list, but the default's branch comes last although the
  // default was added before the computed case.
  EXPECT_EQ(emit_case_switch(sw), 12);
  // PUSHBYTE 10, EQ21 back to 6; PUSH 9, EQ21 back to 6; POP, RESETBUF, BRA to 12.
  EXPECT_EQ(hex(tail_from(at)), "04 0A 3A FF F1 01 00 09 3A FF EB 14 03 41 FF EC");
  // The chain compares against the value on the stack, so the push must survive here and the
  // default path pops it.
  EXPECT_EQ(hex(Bytes(function_code(), function_code() + 3)), "01 00 07");  // the selector stays
}

TEST_F(CodeGen, CaseStringTable) {
  KicCaseSwitch sw;
  sw.string_selector = true;
  sw.selector_start = 0;
  call_expr();  // the selector is a call: on the stack
  sw.selector_end = code_length();
  sw.to_dispatch = emit_branch(OP_BRA);
  for (int32_t offset : {0, 300}) {
    KicCase c;
    // The value of a string case is an offset of its text. 300 needs 16 bits, so both keys are
    // written with two bytes.
    c.kind = KicCase::kString;
    c.value = offset;
    c.body = code_length();
    emit_op_16(OP_X_INCR, 7);
    sw.cases.push_back(c);
  }
  const int32_t at = code_length();  // 13
  emit_case_switch(sw);
  // The selector is marked 01 for the stack instead of 02 with a variable. The distances count
  // back from 14, so 7 and 4 lead to the bodies at 7 and 10.
  EXPECT_EQ(hex(tail_from(at)), "78 01 07 02 07 00 07 00 07 00 05 07 00 00 07 01 2C 04");
}

}  // namespace
