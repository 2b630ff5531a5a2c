// The fusing pass on hand-written code: which sequences it marks, the
// records it writes for them, and the bytes it leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_fuse.h"
#include "logic/mir/mir/exec/exec_fuse_call.h"
#include "logic/mir/mir/exec/test/exec_asm.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/exec/test/exec_fuse_run.h"

namespace exec_fuse_pass_test {

using exectest::Asm;
using exectest::Machine;
using exectest::Program;

namespace {

using exectest::u;
using namespace exec_fuse_run;

// ---- The pass on hand-written code ----------------------------------------

struct PassCase {
  const char* what;
  std::vector<uint8_t> code;
  std::vector<std::pair<uint32_t, uint8_t>> fused;  // offset, fused opcode
};

const PassCase kPassCases[] = {
    {"FOR test with a negative constant step",
     {OP_PUSH_B, 1, OP_PUSHBYTE, 1, OP_SUB, OP_PUSHBYTE, 1, OP_NEG, OP_MUL, OP_F_TBLE, 1, OP_NOP},
     {{0, FZ_FTK}}},
    {"the same to a variable bound, long test",
     {OP_PUSH, 0, 1, OP_PUSH_B, 2, OP_SUB, OP_PUSHINT, 1, 0, OP_NEG, OP_MUL, OP_TBGT, 0, 0},
     {{0, FZ_FTV}}},
    {"string variable against a string constant",
     {OP_PUSH_B, 1, OP_PUSHS_B, 4, OP_F_CBNE, 1, OP_NOP, OP_PUSH, 0, 2, OP_PUSHS_3B, 0, 1, 0, OP_CBEQ, 0xFF, 0xF8},
     {{0, FZ_VSCB}, {7, FZ_VSCB}}},
    {"DOUBLE constant op X", {OP_PUSHFP_B, 3, OP_TTX_MUL, 0, 2, OP_PUSHFP, 1, 0, OP_TTX_ADD, 0, 2, OP_POP}, {{0, FZ_FKX}, {5, FZ_FKX}}},
    {"two DOUBLE constants op X and their sum",
     {OP_PUSHFP_B, 3, OP_TTX_MUL, 0, 2, OP_PUSHFP, 1, 0, OP_TTX_MUL, 0, 3, OP_ADD, OP_POP}, {{0, FZ_FK2}}},
    {"the same with a jump target at the second constant",
     {OP_PUSHFP_B, 3, OP_TTX_MUL, 0, 2, OP_PUSHFP, 1, 0, OP_TTX_MUL, 0, 3, OP_ADD, OP_B_BRA, 8},
     {{0, FZ_FKX}, {5, FZ_FKXA}}},
    {"a whole FOR loop of v1 = (v2 op k) op X",
     {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_PUSHBYTE, 7, OP_MOD, OP_TTX_ADD, 0, 1, OP_MOVE, OP_X_INCR, 0, 2, OP_PUSH_B, 2,
      OP_PUSHBYTE, 20, OP_B_CBLE, 19},
     {{0, FZ_LVKXM}, {11, FZ_FCB}, {14, FZ_CB}}},
    {"the same to a variable bound",
     {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_PUSHBYTE, 7, OP_MOD, OP_TTX_ADD, 0, 1, OP_MOVE, OP_X_INCR, 0, 2, OP_PUSH_B, 2,
      OP_PUSH_B, 3, OP_B_CBLE, 19},
     {{0, FZ_LVKXV}, {11, FZ_FVCB}, {14, FZ_VCB}}},
    {"the same testing another variable than the stepped one",
     {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_PUSHBYTE, 7, OP_MOD, OP_TTX_ADD, 0, 1, OP_MOVE, OP_X_INCR, 0, 2, OP_PUSH_B, 3,
      OP_PUSHBYTE, 20, OP_B_CBLE, 19},
     {{0, FZ_VKXM}, {11, FZ_XCB}, {14, FZ_CB}}},
    {"the same branching back elsewhere than to the body",
     {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_PUSHBYTE, 7, OP_MOD, OP_TTX_ADD, 0, 1, OP_MOVE, OP_X_INCR, 0, 2, OP_PUSH_B, 2,
      OP_PUSHBYTE, 20, OP_B_CBLE, 8},
     {{0, FZ_VKXM}, {11, FZ_FCB}, {14, FZ_CB}}},
    {"that sum op Z into the target below",
     {OP_PUSH_B, 4, OP_PUSHFP_B, 3, OP_TTX_MUL, 0, 2, OP_PUSHFP, 1, 0, OP_TTX_MUL, 0, 3, OP_ADD, OP_TTX_ADD, 0, 1,
      OP_MOVE},
     {{2, FZ_FK2M}}},
    {"the same with a jump target at its last operation",
     {OP_PUSH_B, 4, OP_PUSHFP_B, 3, OP_TTX_MUL, 0, 2, OP_PUSHFP, 1, 0, OP_TTX_MUL, 0, 3, OP_ADD, OP_TTX_ADD, 0, 1,
      OP_MOVE, OP_B_BRA, 5},
     {{2, FZ_FK2}, {14, FZ_TTXM}}},
    {"element against a variable", {OP_PUSH_B, 1, OP_POFF, 0, 2, OP_PUSH, 0, 3, OP_F_CBLT, 1, OP_NOP}, {{0, FZ_EVCB}}},
    {"element into a variable", {OP_PUSH_B, 1, OP_PUSH, 0, 2, OP_POFF, 0, 3, OP_MOVE}, {{0, FZ_VEM}}},
    {"v = (X op Y) op k", {OP_PUSH_B, 1, OP_TXY_ADD, 0, 1, 0, 2, OP_PUSHLONG, 0, 0, 0, 9, OP_MOD, OP_MOVE}, {{0, FZ_XYKM}}},
    {"three variables and an element", {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_PUSH, 0, 3, OP_POFF, 0, 4, OP_POP}, {{0, FZ_P3}}},
    // h = (a(i, j) * b(j, i)) + x: one form over both reads, with the PEAM
    // of the second read behind it (it reads that record); a jump target at
    // the MUL leaves the first read to P3, the second to PVVP and the rest
    // to TTXM.
    {"h = (a(i, j) op b(j, i)) op x",
     {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_PUSH_B, 3, OP_POFF, 0, 4, OP_PUSH_B, 3, OP_PUSH_B, 2, OP_POFF, 0, 5, OP_MUL,
      OP_TTX_ADD, 0, 1, OP_MOVE},
     {{0, FZ_P3AM}, {9, FZ_PEAM}}},
    {"the same with a jump target at its operation",
     {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_PUSH_B, 3, OP_POFF, 0, 4, OP_PUSH_B, 3, OP_PUSH_B, 2, OP_POFF, 0, 5, OP_MUL,
      OP_TTX_ADD, 0, 1, OP_MOVE, OP_B_BRA, 6},
     {{0, FZ_P3}, {9, FZ_PVVP}, {17, FZ_TTXM}}},
    {"negative step", {OP_PUSH_B, 1, OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_NEG, OP_ADD, OP_MOVE}, {{0, FZ_NSTEP}}},
    {"negated constant into a variable", {OP_PUSH_B, 1, OP_PUSHBYTE, 7, OP_NEG, OP_MOVE}, {{2, FZ_KNEG}}},
    // A FOR loop's negative step with its test behind it: one form, the test
    // keeping its own for the jump into the loop; with a jump target inside
    // the test (the branch at 0 lands on SUB), the step alone.
    {"negative step and its test",
     {OP_PUSH_B, 1, OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_NEG, OP_ADD, OP_MOVE, OP_PUSH_B, 1, OP_PUSHBYTE, 1, OP_SUB,
      OP_PUSHBYTE, 3, OP_NEG, OP_MUL, OP_B_TBLE, 19},
     {{0, FZ_NFK}, {9, FZ_FTK}}},
    {"the same to a variable bound",
     {OP_PUSH, 0, 1, OP_PUSH, 0, 1, OP_PUSHINT, 0, 1, OP_NEG, OP_ADD, OP_MOVE, OP_PUSH, 0, 1, OP_PUSH_B, 2, OP_SUB,
      OP_PUSHINT, 0, 1, OP_NEG, OP_MUL, OP_TBLE, 0xFF, 0xE8},
     {{0, FZ_NFV}, {12, FZ_FTV}}},
    // A constant step v = v + k with its test behind it, against a constant
    // and a variable; with another operation, the step alone.
    {"constant step and its test",
     {OP_PUSH_B, 1, OP_PUSH_B, 1, OP_PUSHBYTE, 2, OP_ADD, OP_MOVE, OP_PUSH_B, 1, OP_PUSHINT, 3, 0xE8, OP_B_CBLE, 14},
     {{0, FZ_PFK}, {8, FZ_CB}}},
    {"the same against a variable",
     {OP_PUSH, 0, 1, OP_PUSH, 0, 1, OP_PUSHLONG, 0, 0, 1, 0, OP_ADD, OP_MOVE, OP_PUSH_B, 1, OP_PUSH, 0, 2, OP_CBLE,
      0xFF, 0xED},
     {{0, FZ_PFV}, {13, FZ_VCB}}},
    {"constant step before a test of another order",
     {OP_PUSH_B, 1, OP_PUSH_B, 1, OP_PUSHBYTE, 2, OP_ADD, OP_MOVE, OP_PUSH_B, 1, OP_PUSHBYTE, 9, OP_B_CBGT, 13},
     {{0, FZ_VKM}, {8, FZ_CB}}},
    {"constant step by another operation before its test",
     {OP_PUSH_B, 1, OP_PUSH_B, 1, OP_PUSHBYTE, 2, OP_MUL, OP_MOVE, OP_PUSH_B, 1, OP_PUSHBYTE, 9, OP_B_CBLE, 13},
     {{0, FZ_VKM}, {8, FZ_CB}}},
    {"negative step before a test of another sign",
     {OP_PUSH_B, 1, OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_NEG, OP_ADD, OP_MOVE, OP_PUSH_B, 1, OP_PUSHBYTE, 1, OP_SUB,
      OP_PUSHBYTE, 3, OP_NEG, OP_MUL, OP_B_TBGT, 19},
     {{0, FZ_NSTEP}, {9, FZ_FTK}}},
    {"negative step of one variable before the test of another",
     {OP_PUSH_B, 1, OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_NEG, OP_ADD, OP_MOVE, OP_PUSH_B, 2, OP_PUSHBYTE, 1, OP_SUB,
      OP_PUSHBYTE, 3, OP_NEG, OP_MUL, OP_B_TBLE, 19},
     {{0, FZ_NSTEP}, {9, FZ_FTK}}},
    {"constant step into another variable before its test",
     {OP_PUSH_B, 2, OP_PUSH_B, 1, OP_PUSHBYTE, 2, OP_ADD, OP_MOVE, OP_PUSH_B, 2, OP_PUSHBYTE, 9, OP_B_CBLE, 13},
     {{0, FZ_VKM}, {8, FZ_CB}}},
    {"negative step before a split test",
     {OP_F_BRA, 14, OP_PUSH_B, 1, OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_NEG, OP_ADD, OP_MOVE, OP_PUSH_B, 1, OP_PUSHBYTE, 1,
      OP_SUB, OP_PUSHBYTE, 3, OP_NEG, OP_MUL, OP_B_TBLE, 19},
     {{2, FZ_NSTEP}, {16, FZ_KNEG}}},
    {"WHILE loop's branch back to its test",
     {OP_NOP, OP_PUSH_B, 1, OP_PUSHBYTE, 5, OP_F_CBGE, 4, OP_NOP, OP_B_BRA, 8},
     {{1, FZ_CB}, {8, FZ_BCB}}},
    {"the same against a variable",
     {OP_NOP, OP_PUSH_B, 1, OP_PUSH_B, 2, OP_F_CBGE, 4, OP_NOP, OP_B_BRA, 8},
     {{1, FZ_VCB}, {8, FZ_BVCB}}},
    {"a branch back to no test, and forward", {OP_NOP, OP_NOP, OP_B_BRA, 2, OP_F_BRA, 1, OP_NOP}, {}},
    {"push, constant, operation", {OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_MUL, OP_POP}, {{0, FZ_PVK}}},
    {"16-bit variable, 32-bit constant",
     {OP_PUSH, 0, 1, OP_PUSHLONG, 0, 1, 0, 0, OP_MOD, OP_POP},
     {{0, FZ_PVK}}},
    {"loop test with a B_ branch",
     {OP_NOP, OP_PUSH_B, 2, OP_PUSHINT, 1, 0, OP_B_CBLE, 6},
     {{1, FZ_CB}}},
    {"loop test with a long branch", {OP_PUSH, 0, 2, OP_PUSHBYTE, 9, OP_CBNE, 0xFF, 0xFA}, {{0, FZ_CB}}},
    {"2-D element, then the top op X into the target",
     {OP_PUSH_B, 1, OP_PUSH, 0, 2, OP_POFF, 0, 3, OP_POP, OP_TTX_ADD, 0, 4, OP_MOVE},
     {{0, FZ_PVVP}, {9, FZ_TTXM}}},
    {"2-D element op X into the target",
     {OP_PUSH_B, 1, OP_PUSH, 0, 2, OP_POFF, 0, 3, OP_TTX_ADD, 0, 4, OP_MOVE},
     {{0, FZ_PEM}}},
    {"2-D element = X op Y op Z",
     {OP_PUSH, 0, 1, OP_PUSH, 0, 2, OP_POFF, 0, 3, OP_TXY_MUL, 0, 1, 0, 2, OP_TTX_ADD, 0, 4, OP_MOVE},
     {{0, FZ_AXYZ}}},
    {"variable = 2-D element op X",
     {OP_PUSH_B, 5, OP_PUSH_B, 1, OP_PUSH, 0, 2, OP_POFF, 0, 3, OP_TTX_ADD, 0, 4, OP_MOVE},
     {{0, FZ_TPEM}}},
    {"two variables, constant, operation",
     {OP_PUSH, 0, 1, OP_PUSH_B, 2, OP_PUSHLONG, 0, 0, 0, 9, OP_SUB, OP_POP},
     {{0, FZ_P2VK}}},
    {"top op X, op constant, into the target",
     {OP_TTX_MUL, 0, 1, OP_PUSHINT, 1, 0, OP_MOD, OP_MOVE, OP_X_DECR, 0, 1},
     {{0, FZ_TKM}, {8, FZ_STEP}}},
    {"X op Y op Z into the target",
     {OP_TXY_MUL, 0, 1, 0, 2, OP_TTX_ADD, 0, 3, OP_MOVE, OP_X_INCR, 0, 1},
     {{0, FZ_XYZM}, {9, FZ_STEP}}},
    {"constant op into the target, and alone",
     {OP_PUSHINT, 1, 0, OP_SUB, OP_MOVE, OP_PUSHBYTE, 7, OP_DIV},
     {{0, FZ_KOPM}, {5, FZ_KOP}}},
    // The branch lands on PUSHBYTE 3: PUSH_B 1 is not fused with it, the
    // sequence starting at the target is.
    {"a jump target inside a sequence",
     {OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_ADD, OP_MOVE, OP_B_BRA, 5},
     {{2, FZ_KOPM}}},
    // The same with a case table at 6 instead of the branch (itself fused):
    // an entry (back 5 from the byte after SWITCH_T) lands on PUSHBYTE 3,
    // then the default does (count 0), then both land on the sequence's
    // start.
    {"a case table's entry inside a sequence",
     {OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_ADD, OP_MOVE, OP_SWITCH_T, KIND_VAR8, 1, KIND_LONG8, 1, KIND_LONG8, 0, KIND_LONG8,
      0, KIND_LONG8, 0, 0, KIND_LONG8, 5},
     {{2, FZ_KOPM}, {6, FZ_SWITCH}}},
    {"a case table's default inside a sequence",
     {OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_ADD, OP_MOVE, OP_SWITCH_T, KIND_VAR8, 1, KIND_LONG8, 0, KIND_LONG8, 5, KIND_LONG8,
      0, KIND_LONG8, 0, 0, KIND_LONG8},
     {{2, FZ_KOPM}, {6, FZ_SWITCH}}},
    {"a case table's targets before a sequence",
     {OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_ADD, OP_MOVE, OP_SWITCH_T, KIND_VAR8, 1, KIND_LONG8, 1, KIND_LONG8, 7, KIND_LONG8,
      0, KIND_LONG8, 0, 0, KIND_LONG8, 7},
     {{0, FZ_PVK}, {6, FZ_SWITCH}}},
    // The compiler's ON CASE: the selector on the stack, the table popping
    // it, an entry back on the selector's computation.
    {"a case table on the top",
     {OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_MOD, OP_SWITCH_T, KIND_TOP, KIND_LONG8, 1, KIND_LONG8, 0, KIND_LONG8, 0, KIND_LONG8,
      0, 0, KIND_LONG8, 6},
     {{0, FZ_PVK}, {5, FZ_SWITCH}}},
    // The compiler's ON CASE on an expression: v op k, a forward branch over
    // the cases (a NOP here) to the table on the top; on a variable: the
    // branch alone. The table keeps its own mark.
    {"ON CASE on v op k",
     {OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_MOD, OP_F_BRA, 2, OP_NOP, OP_SWITCH_T, KIND_TOP, KIND_LONG8, 1, KIND_LONG8, 0,
      KIND_LONG8, 0, KIND_LONG8, 0, 0, KIND_LONG8, 2},
     {{0, FZ_PVKSW}, {8, FZ_SWITCH}}},
    {"ON CASE on a variable",
     {OP_F_BRA, 2, OP_NOP, OP_SWITCH_T, KIND_VAR8, 1, KIND_LONG8, 1, KIND_LONG8, 0, KIND_LONG8, 0, KIND_LONG8, 0, 0,
      KIND_LONG8, 2},
     {{0, FZ_BSW}, {3, FZ_SWITCH}}},
    // An entry on the branch: v op k and the branch each on their own.
    {"ON CASE with an entry on its branch",
     {OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_MOD, OP_F_BRA, 2, OP_NOP, OP_SWITCH_T, KIND_TOP, KIND_LONG8, 1, KIND_LONG8, 0,
      KIND_LONG8, 0, KIND_LONG8, 0, 0, KIND_LONG8, 4},
     {{0, FZ_PVK}, {5, FZ_BSW}, {8, FZ_SWITCH}}},
    // v op k before a table on a variable: the selector is not the top.
    {"v op k, then a branch to a table on a variable",
     {OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_MOD, OP_F_BRA, 2, OP_NOP, OP_SWITCH_T, KIND_VAR8, 2, KIND_LONG8, 1, KIND_LONG8,
      0, KIND_LONG8, 0, KIND_LONG8, 0, 0, KIND_LONG8, 2},
     {{0, FZ_PVK}, {5, FZ_BSW}, {8, FZ_SWITCH}}},
    // A table of DOUBLE keys is not fused, nor the branch to it.
    {"a branch to a table of DOUBLE keys",
     {OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_MOD, OP_F_BRA, 2, OP_NOP, OP_SWITCH_T, KIND_TOP, KIND_LONG8, 1, KIND_LONG8, 0,
      KIND_LONG8, 0, KIND_LONG8, 0, KIND_DOUBLE8, KIND_LONG8, 0, 2},
     {{0, FZ_PVK}}},
    // The branch lands on a PUSHBYTE's operand that holds SWITCH_T's opcode:
    // no instruction starts there.
    {"a branch into an operand that looks like a table",
     {OP_F_BRA, 2, OP_PUSHBYTE, OP_SWITCH_T, OP_RET},
     {{4, FZ_RET}}},
    // An assignment of these forms and the branch behind it (a case's
    // break): the branch stays an instruction of its own.
    {"v1 = (v2 op k) op X, then a forward branch",
     {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_PUSHBYTE, 3, OP_MUL, OP_TTX_ADD, 0, 1, OP_MOVE, OP_F_BRA, 1, OP_NOP, OP_RET},
     {{0, FZ_VKXM}, {14, FZ_RET}}},
    // A FOR loop's start: v = k, then the branch to its test.
    {"v = k, then a branch", {OP_PUSH, 0, 1, OP_PUSHLONG, 0, 0, 0, 1, OP_MOVE, OP_F_BRA, 1, OP_NOP, OP_RET},
     {{0, FZ_VKMB}, {12, FZ_RET}}},
    {"v = k, then a branch onto itself", {OP_PUSH_B, 1, OP_PUSHBYTE, 0, OP_MOVE, OP_B_BRA, 6}, {{0, FZ_VKMB}}},
    {"v = k, a jump target on the MOVE", {OP_PUSH_B, 1, OP_PUSHBYTE, 0, OP_MOVE, OP_B_BRA, 2}, {}},
    {"a branch onto the MOVE before a branch",
     {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_PUSHBYTE, 3, OP_MUL, OP_TTX_ADD, 0, 1, OP_MOVE, OP_B_BRA, 2, OP_RET},
     {{0, FZ_P2VK}, {13, FZ_RET}}},
    {"a LINE between", {OP_PUSH_B, 1, OP_LINE, 0, 1, 0, 0, 0, OP_PUSHBYTE, 3, OP_ADD}, {{8, FZ_KOP}}},
    // Every RET is marked: it may return together with the caller's MOVE.
    {"no sequence", {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_ADD, OP_RET}, {{5, FZ_RET}}},
    // A function add(a, b) = a + b and a call of it behind: the call with
    // the entry, the sum with the return.
    {"call of a function, and its return",
     {OP_SUB_TEXT, 0, 0, 0, 14, 0, 0, OP_TXY_ADD, 0, 1, 0, 2, OP_RET, OP_PUSHBYTE, 1, OP_PUSHBYTE, 2, OP_B_JSR, 2,
      0, 19, OP_MOVE},
     {{7, FZ_TXY_RET}, {12, FZ_RET}, {17, FZ_CALLN}}},
    {"forward calls without arguments, result unused",
     {OP_F_JSR_0P, 0, 4, OP_NOP, OP_NOP, OP_SUB_TEXT, 0, 0, 0, 8, 0, 1, OP_PUSHBYTE, 1, OP_RET},
     {{0, FZ_CALL0}, {14, FZ_RET}}},
    // Calls whose targets are no SUB_TEXT stay unfused.
    {"calls to no function", {OP_PUSHBYTE, 1, OP_B_JSR_0, 0, 3, OP_F_JSR, 1, 0, 1, OP_RET}, {{9, FZ_RET}}},
    // A call that would return behind the code stays unfused.
    {"a call as the code's last instruction", {OP_SUB_TEXT, 0, 0, 0, 0, 0, 0, OP_B_JSR_0, 0, 8}, {}},
    {"LAST between", {OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_LAST, OP_PUSHBYTE, 3, OP_ADD}, {{5, FZ_KOP}}},
    // A WHILE loop's last step and its branch back to the test (F_CBGE to the
    // code's end), against a variable and, with a long BRA, a constant. The
    // step of the variable tested first by x >= its bound (WHILE x < bound)
    // is a WBVCB or WBCB; any other step or relation an XBVCB or XBCB.
    {"step and branch back to a test of two variables",
     {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_F_CBGE, 6, OP_X_INCR, 0, 1, OP_B_BRA, 10},
     {{0, FZ_VCB}, {6, FZ_WBVCB}}},
    {"step of the bound and branch back to a test of two variables",
     {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_F_CBGE, 6, OP_X_INCR, 0, 2, OP_B_BRA, 10},
     {{0, FZ_VCB}, {6, FZ_XBVCB}}},
    {"step and branch back to a test of two variables by another relation",
     {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_F_CBGT, 6, OP_X_INCR, 0, 1, OP_B_BRA, 10},
     {{0, FZ_VCB}, {6, FZ_XBVCB}}},
    {"step and branch back to a test against a constant",
     {OP_PUSH_B, 1, OP_PUSHBYTE, 9, OP_F_CBGT, 7, OP_X_DECR, 0, 1, OP_BRA, 0xFF, 0xF6},
     {{0, FZ_CB}, {6, FZ_XBCB}}},
    {"step and branch back to the exit test against a constant",
     {OP_PUSH_B, 1, OP_PUSHBYTE, 9, OP_CBGE, 0, 8, OP_X_INCR, 0, 1, OP_BRA, 0xFF, 0xF5},
     {{0, FZ_CB}, {7, FZ_WBCB}}},
    {"step of another variable and branch back to the exit test against a constant",
     {OP_PUSH_B, 1, OP_PUSHBYTE, 9, OP_F_CBGE, 7, OP_X_INCR, 0, 3, OP_BRA, 0xFF, 0xF6},
     {{0, FZ_CB}, {6, FZ_XBCB}}},
    // A branch back to anything but a fused test's start, or forward: the
    // step alone.
    {"step and branch back into a test",
     {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_F_CBGE, 6, OP_X_INCR, 0, 1, OP_B_BRA, 8},
     {{6, FZ_STEP}}},
    {"step and branch forward", {OP_X_INCR, 0, 1, OP_F_BRA, 1, OP_NOP}, {{0, FZ_STEP}}},
};

// Whether an element is pushed as its value: only where the next
// instructions are sure to read it as one (an operation, TTX_op or test on
// it, or an index of a further element read that way), with the ticks up to
// that reader; a MOVE, a call or a store in between keeps the pointer.
TEST(FusePass, ElementsReadAsValuesOrPlaces) {
  const struct {
    const char* what;
    std::vector<uint8_t> code;
    uint8_t op;
    uint8_t reach;
  } cases[] = {
      {"a(i) op on the top", {OP_PUSH_B, 1, OP_POFF, 0, 9, OP_TTX_ADD, 0, 2}, FZ_PVP, 3},
      {"a(i) compared with the element below", {OP_NOP, OP_NOP, OP_PUSH_B, 1, OP_POFF, 0, 9, OP_F_CBGE, 1}, FZ_PVP, 3},
      {"a(i) op constant", {OP_PUSH_B, 1, OP_POFF, 0, 9, OP_PUSHBYTE, 3, OP_MUL}, FZ_PVP, 4},
      {"a(i) plus b(j)", {OP_PUSH_B, 1, OP_POFF, 0, 9, OP_PUSH_B, 2, OP_POFF, 0, 9, OP_ADD}, FZ_PVP, 5},
      {"a(i) compared with b(j)", {OP_PUSH_B, 1, OP_POFF, 0, 9, OP_PUSH_B, 2, OP_POFF, 0, 9, OP_F_CBGE, 1}, FZ_ECB, 0},
      {"a(i) as the target", {OP_PUSH_B, 1, OP_POFF, 0, 9, OP_PUSH_B, 2, OP_MOVE}, FZ_PVP, 0},
      {"a(i) as the source", {OP_PUSH_B, 1, OP_POFF, 0, 9, OP_MOVE}, FZ_PVP, 0},
      {"a(i) before a store", {OP_PUSH_B, 1, OP_POFF, 0, 9, OP_X_INCR, 0, 9, OP_ADD}, FZ_PVP, 0},
      {"a(i) as an argument", {OP_PUSH_B, 1, OP_POFF, 0, 9, OP_JSR_B, 3, 1}, FZ_PVP, 0},
      // The top op a(i, j) in one (PEA, whose record begins as PVVP's).
      {"a(i, j) op on the top", {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_POFF, 0, 9, OP_SUB}, FZ_PEA, 4},
      {"a(i, j) then a variable and a test",
       {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_POFF, 0, 9, OP_PUSH_B, 3, OP_F_CBLT, 1},
       FZ_PVVP, 5},
      {"a(i, j) as the target", {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_POFF, 0, 9, OP_PUSHBYTE, 1, OP_MOVE}, FZ_PVVP, 0},
      // Behind b(j, i) the reach names b's POFF (4 bytes on, in the high
      // bits): the loop reads a value only where b has two or more
      // dimensions.
      {"a(i, j) times b(j, i)",
       {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_POFF, 0, 9, OP_PUSH_B, 2, OP_PUSH_B, 1, OP_POFF, 0, 8, OP_MUL},
       FZ_PVVP, 0x47},
      {"a(i, j) compared with b(j, i) (a word-wide push)",
       {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_POFF, 0, 9, OP_PUSH, 0, 2, OP_PUSH_B, 1, OP_POFF, 0, 8, OP_F_CBLT, 1},
       FZ_PVVP, 0x57},
      {"a(i, j) below x b(j) and a MOVE",
       {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_POFF, 0, 9, OP_PUSH_B, 3, OP_PUSH_B, 2, OP_POFF, 0, 8, OP_ADD, OP_MOVE},
       FZ_PVVP, 0x47},
      {"a(i, j) behind b(j, i) and a store",
       {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_POFF, 0, 9, OP_PUSH_B, 2, OP_PUSH_B, 1, OP_POFF, 0, 8, OP_MOVE}, FZ_PVVP, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out(c.code.size()), records(2 * c.code.size());
    ASSERT_GE(exec_fuse_code(c.code.data(), static_cast<uint32_t>(c.code.size()), out.data(), records.data()), 1);
    const size_t at = c.code[0] == OP_NOP ? 2 : 0;
    ASSERT_EQ(out[at], c.op);
    if (c.op == FZ_ECB) {
      ExecFusedElementTest e;
      std::memcpy(&e, records.data() + 2 * at, sizeof e);
      EXPECT_EQ(+e.i, 1);
      EXPECT_EQ(+e.a, 9);
      EXPECT_EQ(+e.j, 2);
      EXPECT_EQ(+e.b, 9);
      EXPECT_EQ(+e.taken, 12);
      EXPECT_EQ(+e.branches, 6);
      EXPECT_EQ(+e.length, 12);
    } else if (c.op == FZ_PVP) {
      ExecFusedElement1 e;
      std::memcpy(&e, records.data() + 2 * at, sizeof e);
      EXPECT_EQ(+e.reach, c.reach);
      EXPECT_EQ(+e.i, 1);
      EXPECT_EQ(+e.a, 9);
    } else {
      ExecFusedElement e;
      std::memcpy(&e, records.data() + 2 * at, sizeof e);
      EXPECT_EQ(+e.reach, c.reach);
    }
  }
}

// Three indices and an element read, each index pushed or one on or back
// (TX_INCR, TX_DECR of a variable): one dispatch, the steps in the record;
// any other TX_op is no index of the form, and the element read behind it
// takes the two pushes alone (with its operation: PEA).
TEST(FusePass, IndicesOneOnOrBackOfAThreeIndexRead) {
  const struct {
    const char* what;
    std::vector<uint8_t> code;
    uint8_t op;  // at the first instruction, or at 3 when 0 there
    int dh, di, dj;
  } cases[] = {
      {"a(h, i, j + 1)", {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_TX_INCR, 0, 3, OP_POFF, 0, 9, OP_ADD}, FZ_P3, 0, 0, 1},
      {"a(h, i + 1, j)", {OP_PUSH_B, 1, OP_TX_INCR, 0, 2, OP_PUSH, 0, 3, OP_POFF, 0, 9, OP_ADD}, FZ_P3, 0, 1, 0},
      {"a(h - 1, i, j - 1)", {OP_TX_DECR, 0, 1, OP_PUSH_B, 2, OP_TX_DECR, 0, 3, OP_POFF, 0, 9}, FZ_P3, -1, 0, -1},
      {"a(h, i, j)", {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_PUSH_B, 3, OP_POFF, 0, 9, OP_ADD}, FZ_P3, 0, 0, 0},
      {"-h and a(i, j)", {OP_TX_NEG, 0, 1, OP_PUSH_B, 2, OP_PUSH_B, 3, OP_POFF, 0, 9, OP_ADD}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out(c.code.size()), records(2 * c.code.size());
    ASSERT_GE(exec_fuse_code(c.code.data(), static_cast<uint32_t>(c.code.size()), out.data(), records.data()), 1);
    if (c.op == 0) {
      EXPECT_EQ(out[0], OP_TX_NEG);
      EXPECT_EQ(out[3], FZ_PEA);
      continue;
    }
    ASSERT_EQ(out[0], c.op);
    ExecFusedElement3 e;
    std::memcpy(&e, records.data(), sizeof e);
    EXPECT_EQ(+e.h, 1);
    EXPECT_EQ(+e.i, 2);
    EXPECT_EQ(+e.j, 3);
    EXPECT_EQ(+e.a, 9);
    EXPECT_EQ(+e.dh, c.dh);
    EXPECT_EQ(+e.di, c.di);
    EXPECT_EQ(+e.dj, c.dj);
    EXPECT_EQ(e.stepped != 0, c.dh != 0 || c.di != 0 || c.dj != 0);
    EXPECT_EQ(+e.length, c.code.size() - (c.code.back() == OP_ADD ? 1 : 0));
  }
}

// One index one on or back and an element read (a(i + 1), a(i - 1)): one
// dispatch, the step in the record; a pushed index is PVP's, and any other
// TX_op no index of the form.
TEST(FusePass, IndexOneOnOrBackOfAnElementRead) {
  const struct {
    const char* what;
    std::vector<uint8_t> code;
    uint8_t op;
    int step;
  } cases[] = {
      {"a(i + 1)", {OP_TX_INCR, 0, 2, OP_POFF, 0, 9, OP_ADD}, FZ_PXP, 1},
      {"a(i - 1)", {OP_TX_DECR, 0, 2, OP_POFF, 0, 9, OP_MOVE}, FZ_PXP, -1},
      {"a(i)", {OP_PUSH, 0, 2, OP_POFF, 0, 9, OP_ADD}, FZ_PVP, 0},
      {"a(-i)", {OP_TX_NEG, 0, 2, OP_POFF, 0, 9, OP_ADD}, OP_TX_NEG, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out(c.code.size()), records(2 * c.code.size());
    exec_fuse_code(c.code.data(), static_cast<uint32_t>(c.code.size()), out.data(), records.data());
    ASSERT_EQ(out[0], c.op);
    EXPECT_EQ(out[3], OP_POFF);  // the read keeps its own byte
    if (c.op != FZ_PXP) continue;
    ExecFusedElementStep e;
    std::memcpy(&e, records.data(), sizeof e);
    EXPECT_EQ(+e.i, 2);
    EXPECT_EQ(+e.a, 9);
    EXPECT_EQ(+e.step, c.step);
    EXPECT_EQ(+e.length, 6);
  }
}

// The records are packed: their fields are compared as values (unary +),
// never bound to a reference, which a field at an odd address cannot take.
// The step's record holds its test's distance: 3 on for XCB and XVCB (see
// StepAndTestRecords), back to the test for XBCB and XBVCB.
TEST(FusePass, StepBackToATestRecord) {
  const std::vector<uint8_t> code = {OP_NOP, OP_PUSH_B, 1, OP_PUSH_B, 2, OP_F_CBGE, 6, OP_X_DECR, 0x01, 0x02, OP_B_BRA, 10};
  std::vector<uint8_t> out(code.size()), records(2 * code.size());
  ASSERT_EQ(exec_fuse_code(code.data(), static_cast<uint32_t>(code.size()), out.data(), records.data()), 2);
  EXPECT_EQ(out[7], FZ_XBVCB);
  ExecFusedStep e;
  std::memcpy(&e, records.data() + 14, sizeof e);
  EXPECT_EQ(+e.x, 0x102);
  EXPECT_EQ(+e.step, -1);
  EXPECT_EQ(+e.test, -6);
}

// A call with a count keeps its callee's distance and number, its count
// and how its caller takes the result (CALLN: dropped, by the MOVE behind
// it, by another instruction), backward and forward; without
// a record area it is fused as CALL, which reads its bytes.
TEST(FusePass, CallWithACountRecords) {
  const std::vector<uint8_t> code = {OP_SUB_TEXT, 0, 0, 0, 8, 0x01, 0x02, OP_PUSHBYTE, 1, OP_RET,
                                     OP_B_JSR_P, 3, 0, 12, OP_F_JSR, 0, 0, 8, OP_MOVE,
                                     OP_B_JSR, 1, 0, 21, OP_NOP,
                                     OP_SUB_TEXT, 0, 0, 0, 8, 0, 7, OP_PUSHBYTE, 2, OP_RET};
  const auto size = static_cast<uint32_t>(code.size());
  std::vector<uint8_t> out(size), records(2 * size);
  ASSERT_EQ(exec_fuse_code(code.data(), size, out.data(), records.data()), 5);
  // {call's offset, target, number, count, how the result is taken}
  const int kExpected[3][5] = {{10, -10, 0x102, 3, EXEC_RESULT_DROPPED},
                               {14, 10, 7, 0, EXEC_RESULT_MOVED},
                               {19, -19, 0x102, 1, EXEC_RESULT_USED}};
  for (const auto& x : kExpected) {
    EXPECT_EQ(out[x[0]], FZ_CALLN) << x[0];
    ExecFusedCall e;
    std::memcpy(&e, records.data() + 2 * x[0], sizeof e);
    EXPECT_EQ((std::vector<int>{e.target, e.number, e.argc, e.result}), (std::vector<int>{x[1], x[2], x[3], x[4]}))
        << x[0];
  }
  std::vector<uint8_t> plain(size);
  exec_fuse_code(code.data(), size, plain.data());
  EXPECT_EQ(plain[10], FZ_CALL);
  EXPECT_EQ(plain[14], FZ_CALL);
}

// A call without a count keeps its callee's distance and number, backward
// and forward, the result used or dropped (its opcode says which); without
// a record area it is fused as CALL.
TEST(FusePass, CallWithoutACountRecords) {
  const std::vector<uint8_t> code = {OP_SUB_TEXT, 0, 0, 0, 8, 0x01, 0x02, OP_RET,
                                     OP_B_JSR_0P, 0, 9, OP_F_JSR_0, 0, 11, OP_MOVE,
                                     OP_B_JSR_0, 0, 16, OP_F_JSR_0P, 0, 4, OP_NOP, OP_NOP,
                                     OP_SUB_TEXT, 0, 0, 0, 8, 0, 7, OP_RET};
  const auto size = static_cast<uint32_t>(code.size());
  std::vector<uint8_t> out(size), records(2 * size);
  ASSERT_EQ(exec_fuse_code(code.data(), size, out.data(), records.data()), 6);
  // {call's offset, target, number}
  const int kExpected[4][3] = {{8, -8, 0x102}, {11, 12, 7}, {15, -15, 0x102}, {18, 5, 7}};
  for (const auto& x : kExpected) {
    EXPECT_EQ(out[x[0]], FZ_CALL0) << x[0];
    ExecFusedCall0 e;
    std::memcpy(&e, records.data() + 2 * x[0], sizeof e);
    EXPECT_EQ((std::vector<int>{e.target, e.number}), (std::vector<int>{x[1], x[2]})) << x[0];
  }
  std::vector<uint8_t> plain(size);
  exec_fuse_code(code.data(), size, plain.data());
  for (const auto& x : kExpected) EXPECT_EQ(plain[x[0]], FZ_CALL) << x[0];
}

// An ON CASE's selector and branch read the table's record, written with
// the branch's: PVKSW the table 8 bytes on, BSW at its own distance; the
// compiler's table (implied keys, 8-bit distances) is marked dense.
TEST(FusePass, BranchToACaseTableRecords) {
  const std::vector<uint8_t> code = {OP_PUSH, 0x01, 0x02, OP_PUSHBYTE, 3, OP_MOD, OP_F_BRA, 3, OP_NOP, OP_NOP,
                                     OP_SWITCH_T, KIND_TOP, KIND_LONG8, 2, KIND_LONG8, 0, KIND_LONG8, 1, KIND_LONG8, 0,
                                     0, KIND_LONG8, 3, 2,
                                     OP_F_BRA, 1, OP_SWITCH_T, KIND_VAR16, 0x01, 0x02, KIND_LONG8, 1, KIND_LONG8, 0,
                                     KIND_LONG8, 0, KIND_LONG8, 0, 0, KIND_LONG16, 0, 3};
  const auto size = static_cast<uint32_t>(code.size());
  std::vector<uint8_t> out(size), records(2 * size);
  ASSERT_EQ(exec_fuse_code(code.data(), size, out.data(), records.data()), 4);
  EXPECT_EQ(out[0], FZ_PVKSW);
  EXPECT_EQ(out[10], FZ_SWITCH);
  EXPECT_EQ(out[24], FZ_BSW);
  EXPECT_EQ(out[26], FZ_SWITCH);
  ExecFusedVarKSwitch e;
  std::memcpy(&e, records.data(), sizeof e);
  EXPECT_EQ(+e.v, 0x102);
  EXPECT_EQ(+e.k, 3);
  EXPECT_EQ(+e.op, OP_MOD);
  EXPECT_EQ(+e.table, 10);
  ExecFusedSwitch t;
  std::memcpy(&t, records.data() + 20, sizeof t);
  EXPECT_EQ(+t.from_top, 1);
  EXPECT_EQ(+t.base, 1);
  EXPECT_EQ(+t.count, 2);
  EXPECT_EQ(+t.dense, 1);
  // Its targets decoded behind the record, from the table's opcode: an entry
  // of 0 is the default's (behind the table here).
  auto decoded = [&](std::vector<uint8_t> bytes) {
    std::vector<uint8_t> dout(bytes.size()), drec(2 * bytes.size());
    exec_fuse_code(bytes.data(), static_cast<uint32_t>(bytes.size()), dout.data(), drec.data());
    int16_t targets[2];
    std::memcpy(targets, drec.data() + 20 + kSwitchTargetsAt, sizeof targets);
    return std::vector<int>{targets[0], targets[1]};
  };
  EXPECT_EQ(decoded(code), (std::vector<int>{-2, -1}));
  std::vector<uint8_t> with_zero = code;
  with_zero[22] = 0;
  EXPECT_EQ(decoded(with_zero), (std::vector<int>{14, -1}));
  ExecFusedToSwitch b;
  std::memcpy(&b, records.data() + 48, sizeof b);
  EXPECT_EQ(+b.table, 2);
  std::memcpy(&t, records.data() + 52, sizeof t);
  EXPECT_EQ(+t.from_top, 0);
  EXPECT_EQ(+t.selector, 0x102);
  EXPECT_EQ(+t.dense, 0);  // 16-bit distances
  // The second table's entry is its own branch (fused all the same).
  // Without records neither branch is fused.
  ASSERT_EQ(exec_fuse_code(code.data(), size, out.data()), 0);
}

TEST(FusePass, MarksSequencesAndKeepsTheOtherBytes) {
  for (const PassCase& c : kPassCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out(c.code.size()), records(2 * c.code.size());
    EXPECT_EQ(exec_fuse_code(c.code.data(), static_cast<uint32_t>(c.code.size()), out.data(), records.data()),
              static_cast<int>(c.fused.size()));
    std::vector<uint8_t> expected = c.code;
    for (uint8_t& b : expected) b = std::min(b, uint8_t{OP_LAST});
    for (auto [at, op] : c.fused) expected[at] = op;
    EXPECT_EQ(out, expected);
  }
}

// A counting loop whose body is one 2-D element statement: the body marked
// as the whole loop with its record, the step and test behind it as XCB
// with theirs, the test itself as it always is. Without records nothing is
// fused.
TEST(FusePass, WholeLoopOverAnElement) {
  const std::vector<uint8_t> code = {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_POFF, 0, 3, OP_TXY_MUL, 0, 1, 0, 2, OP_TTX_ADD, 0, 4,
                                     OP_MOVE, OP_X_INCR, 0, 2, OP_PUSH_B, 2, OP_PUSHBYTE, 100, OP_B_CBLE, 24};
  const auto size = static_cast<uint32_t>(code.size());
  std::vector<uint8_t> out(size), records(2 * size);
  EXPECT_EQ(exec_fuse_code(code.data(), size, out.data(), records.data()), 3);
  EXPECT_EQ(out[0], FZ_LAXYZ);
  EXPECT_EQ(out[16], FZ_XCB);
  EXPECT_EQ(out[19], FZ_CB);
  ExecFusedLoop e;
  std::memcpy(&e, records.data(), sizeof e);
  EXPECT_EQ(+e.i, 1);
  EXPECT_EQ(+e.j, 2);
  EXPECT_EQ(+e.a, 3);
  EXPECT_EQ(+e.x, 1);
  EXPECT_EQ(+e.y, 2);
  EXPECT_EQ(+e.z, 4);
  EXPECT_EQ(+e.op1, OP_MUL);
  EXPECT_EQ(+e.op2, OP_ADD);
  EXPECT_EQ(+e.length, 16);
  ExecFusedStep step;
  std::memcpy(&step, records.data() + 32, sizeof step);
  EXPECT_EQ(step.x, 2);
  EXPECT_EQ(step.step, 1);
  // The test's own record, which the step's and the whole loop's read.
  ExecFusedTestK test;
  std::memcpy(&test, records.data() + 38, sizeof test);
  EXPECT_EQ(test.v, 2);
  EXPECT_EQ(test.k, 100);
  EXPECT_EQ(test.branches, 3);  // LE: below or equal
  EXPECT_EQ(test.taken, -19);
  EXPECT_EQ(test.length, 6);
  // The load form, t = arr(i, j) - X, with a 16-bit target.
  const std::vector<uint8_t> load = {OP_PUSH, 1, 5, OP_PUSH_B, 1, OP_PUSH_B, 2, OP_POFF, 0, 3, OP_TTX_SUB, 0, 4,
                                     OP_MOVE, OP_X_INCR, 0, 2, OP_PUSH_B, 2, OP_PUSHBYTE, 100, OP_B_CBLE, 22};
  std::vector<uint8_t> lout(load.size()), lrec(2 * load.size());
  EXPECT_EQ(exec_fuse_code(load.data(), static_cast<uint32_t>(load.size()), lout.data(), lrec.data()), 3);
  EXPECT_EQ(lout[0], FZ_LTPEM);
  std::memcpy(&e, lrec.data(), sizeof e);
  EXPECT_EQ(+e.x, 0x105);
  EXPECT_EQ(+e.y, 4);
  EXPECT_EQ(+e.op2, OP_SUB);
  EXPECT_EQ(+e.length, 14);
  // A branch back to somewhere else, and no records: no whole loop.
  std::vector<uint8_t> other = code;
  other[24] = 23;
  EXPECT_EQ(exec_fuse_code(other.data(), size, out.data(), records.data()), 3);
  EXPECT_EQ(out[0], FZ_AXYZ);
  EXPECT_EQ(out[16], FZ_FCB);  // the step of the variable tested j <= 100
  EXPECT_EQ(exec_fuse_code(code.data(), size, out.data()), 0);
  EXPECT_EQ(out, code);
}

// A sequence's record holds the decoded operands at twice its offset;
// without a record area only the RET is marked.
TEST(FusePass, PreDecodedSequenceAndItsRecord) {
  const std::vector<uint8_t> code = {OP_NOP,        OP_PUSH, 0x01, 0x2C,  // v1 = 300
                                     OP_PUSH_B,     7,                    // v2
                                     OP_PUSHINT,    0xFF, 0xFE,           // k1 = 65534
                                     OP_MUL,        OP_TTX_SUB, 0x01, 0x00,  // X = 256
                                     OP_PUSHLONG,   0xFF, 0xFF, 0xFF, 0xF0,  // k2 = -16
                                     OP_DIV,        OP_MOVE, OP_RET};
  const uint32_t size = static_cast<uint32_t>(code.size());
  std::vector<uint8_t> out(size), records(2 * size, 0xAA);
  // The sequence and the closing RET, which is marked for the fused return.
  ASSERT_EQ(exec_fuse_code(code.data(), size, out.data(), records.data()), 2);
  EXPECT_EQ(out[1], FZ_VKXK);
  EXPECT_EQ(out[size - 1], FZ_RET);
  for (uint32_t at = 0; at + 1 < size; ++at) {
    if (at == 1) continue;
    EXPECT_EQ(out[at], std::min(code[at], uint8_t{OP_LAST})) << at;
  }
  ExecFusedExpr e;
  std::memcpy(&e, records.data() + 2, sizeof e);
  EXPECT_EQ(+e.v1, 300);
  EXPECT_EQ(+e.v2, 7);
  EXPECT_EQ(+e.k1, 65534);
  EXPECT_EQ(+e.op1, OP_MUL);
  EXPECT_EQ(+e.x, 256);
  EXPECT_EQ(+e.op2, OP_SUB);
  EXPECT_EQ(+e.k2, -16);
  EXPECT_EQ(+e.op3, OP_DIV);
  EXPECT_EQ(+e.length, 19);
  ASSERT_EQ(exec_fuse_code(code.data(), size, out.data()), 1);
  EXPECT_EQ(out[1], OP_PUSH);
  // Without the second constant and operation: VKXM, its record of the same
  // kind with the last step an addition of 0.
  std::vector<uint8_t> short_code(code.begin(), code.begin() + 13);
  short_code.push_back(OP_MOVE);
  short_code.push_back(OP_RET);
  ASSERT_EQ(exec_fuse_code(short_code.data(), 15, out.data(), records.data()), 2);
  EXPECT_EQ(out[1], FZ_VKXM);
  std::memcpy(&e, records.data() + 2, sizeof e);
  EXPECT_EQ(+e.v1, 300);
  EXPECT_EQ(+e.x, 256);
  EXPECT_EQ(+e.op2, OP_SUB);
  EXPECT_EQ(+e.k2, 0);
  EXPECT_EQ(+e.op3, OP_ADD);
  EXPECT_EQ(+e.length, 13);
  ASSERT_EQ(exec_fuse_code(short_code.data(), 15, out.data()), 1);
  EXPECT_EQ(out[1], OP_PUSH);
}

// v = k with the branch behind (a FOR loop's start): where the branch goes
// from the sequence's start (forward and back, short and long forms), the
// branch keeping its own byte; a branch too far for the record leaves the
// assignment without it.
TEST(FusePass, SetAndBranchRecordsWhereTheBranchGoes) {
  const std::vector<uint8_t> set = {OP_NOP, OP_PUSH_B, 7, OP_PUSHINT, 0xFF, 0xFE, OP_MOVE};
  const struct {
    std::vector<uint8_t> branch;
    int next;  // -1: too far
  } branches[] = {{{OP_F_BRA, 200}, 207}, {{OP_B_BRA, 7}, 0}, {{OP_BRA, 0x7F, 0xF8}, 0x7FFF},
                  {{OP_BRA, 0x7F, 0xF9}, -1}, {{OP_BRA, 0xFF, 0xF9}, 0}};
  for (const auto& b : branches) {
    SCOPED_TRACE(b.next);
    std::vector<uint8_t> code = set;
    code.insert(code.end(), b.branch.begin(), b.branch.end());
    code.resize(code.size() + 0x8000, OP_NOP);  // the targets lie inside the code
    code.push_back(OP_RET);
    const uint32_t n = static_cast<uint32_t>(code.size());
    std::vector<uint8_t> out(n), records(2 * n);
    exec_fuse_code(code.data(), n, out.data(), records.data());
    EXPECT_EQ(out[7], b.branch[0]);
    if (b.next < 0) {
      EXPECT_NE(out[1], FZ_VKMB);
      continue;
    }
    ASSERT_EQ(out[1], FZ_VKMB);
    ExecFusedSetK e;
    std::memcpy(&e, records.data() + 2, sizeof e);
    EXPECT_EQ(+e.v, 7);
    EXPECT_EQ(+e.k, 65534);
    EXPECT_EQ(+e.next, b.next);
  }
}

// A loop's step and test: fused at the step, the test keeping its own fused
// opcode and record (even when it is a jump target), with the branch target,
// the fall-through and the relation decoded for each form. A FOR loop's
// step, of the variable its test then finds at most its bound, is an FCB.
TEST(FusePass, StepAndTestRecords) {
  const struct {
    std::vector<uint8_t> code;
    uint32_t at;  // the step's offset; the test follows 3 bytes on
    int8_t step;
    uint16_t x, v;
    int32_t k;
    uint8_t branches;
    int16_t taken;   // from the test
    uint8_t length;  // of the test
    uint8_t form;    // the step's
  } cases[] = {
      // back with B_CBLE over a NOP; the test is the target of the F_BRA
      {{OP_F_BRA, 6, OP_NOP, OP_NOP, OP_X_INCR, 0, 3, OP_PUSH_B, 3, OP_PUSHBYTE, 100, OP_B_CBLE, 10, OP_RET},
       4, 1, 3, 3, 100, 3, -5, 6, FZ_FCB},
      // the same with another variable tested
      {{OP_F_BRA, 6, OP_NOP, OP_NOP, OP_X_INCR, 0, 3, OP_PUSH_B, 2, OP_PUSHBYTE, 100, OP_B_CBLE, 10, OP_RET},
       4, 1, 3, 2, 100, 3, -5, 6, FZ_XCB},
      // long CBLE back to the step down, the least long
      {{OP_X_DECR, 0, 1, OP_PUSH_B, 1, OP_PUSHLONG, 0x80, 0, 0, 0, OP_CBLE, 0xFF, 0xF5, OP_RET},
       0, -1, 1, 1, INT32_MIN, 3, -3, 10, FZ_FCB},
      // forward F_CBGT to the code's end, 16-bit variable and constant
      {{OP_X_DECR, 0x01, 0x02, OP_PUSH, 0x01, 0x02, OP_PUSHINT, 0x80, 0x00, OP_F_CBGT, 3, OP_NOP, OP_RET},
       0, -1, 258, 258, 32768, 4, 10, 8, FZ_XCB},
      // long CBNE backward, a 32-bit constant, another variable tested
      {{OP_NOP, OP_X_INCR, 0, 9, OP_PUSH_B, 4, OP_PUSHLONG, 0xFF, 0xFF, 0xFF, 0xFE, OP_CBNE, 0xFF, 0xF4, OP_RET},
       1, 1, 9, 4, -2, 5, -4, 10, FZ_XCB},
      // greater than the largest long
      {{OP_X_INCR, 0, 1, OP_PUSH_B, 1, OP_PUSHLONG, 0x7F, 0xFF, 0xFF, 0xFF, OP_F_CBGT, 1, OP_RET},
       0, 1, 1, 1, INT32_MAX, 4, 9, 9, FZ_XCB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    const uint32_t size = static_cast<uint32_t>(c.code.size());
    std::vector<uint8_t> out(size), records(2 * size);
    // The step, the test and the closing RET.
    ASSERT_EQ(exec_fuse_code(c.code.data(), size, out.data(), records.data()), 3);
    EXPECT_EQ(out[c.at], c.form);
    EXPECT_EQ(out[size - 1], FZ_RET);
    EXPECT_EQ(out[c.at + 3], FZ_CB);
    ExecFusedStep e;
    std::memcpy(&e, records.data() + 2 * c.at, sizeof e);
    EXPECT_EQ(+e.step, c.step);
    EXPECT_EQ(+e.x, c.x);
    EXPECT_EQ(+e.test, 3);
    ExecFusedTestK t;
    std::memcpy(&t, records.data() + 2 * (c.at + 3), sizeof t);
    EXPECT_EQ(+t.v, c.v);
    EXPECT_EQ(+t.k, c.k);
    EXPECT_EQ(+t.branches, c.branches);
    EXPECT_EQ(+t.taken, c.taken);
    EXPECT_EQ(+t.length, c.length);
  }
}

// The whole loop tests its bound as an interval: the values that branch for
// each relation, the empty one as "outside everything".
TEST(FusePass, TestIntervals) {
  const struct {
    int32_t k;
    uint8_t branches;
    int32_t lo;
    uint32_t span;
    bool invert;
  } cases[] = {
      {100, 3, INT32_MIN, 0x80000064u, false},       // LE 100
      {32768, 4, 32769, 0x7FFF7FFEu, false},          // GT 32768
      {-2, 5, -2, 0, true},                           // NE -2
      {7, 2, 7, 0, false},                            // EQ 7
      {INT32_MAX, 4, INT32_MIN, 0xFFFFFFFFu, true},   // GT the largest: never
      {INT32_MIN, 1, INT32_MIN, 0xFFFFFFFFu, true},   // LT the smallest: never
      {INT32_MIN, 6, INT32_MIN, 0xFFFFFFFFu, false},  // GE the smallest: always
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    int32_t lo;
    uint32_t span;
    bool invert;
    exi::test_interval(c.k, c.branches, &lo, &span, &invert);
    EXPECT_EQ(lo, c.lo);
    EXPECT_EQ(span, c.span);
    EXPECT_EQ(invert, c.invert);
  }
}

TEST(FusePass, CodeThatCannotBeWalkedIsNotFused) {
  // A branch outside the code, an unknown opcode, a cut instruction,
  // PUSH_PR (resumed inside its operands).
  const std::vector<std::vector<uint8_t>> bad = {
      {OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_ADD, OP_F_BRA, 9},
      {OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_ADD, 0xC0},
      {OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_ADD, OP_PUSHLONG, 0},
      {OP_PUSH_B, 1, OP_PUSHBYTE, 3, OP_ADD, OP_PUSH_PR, 0, 1},
  };
  for (const auto& code : bad) {
    std::vector<uint8_t> out(code.size());
    EXPECT_EQ(exec_fuse_code(code.data(), static_cast<uint32_t>(code.size()), out.data()), -1);
  }
}

TEST(FusePass, BytesFromLastUpEndTheSliceInTheCopy) {
  // Operand bytes that look like fused opcodes stay slice ends in the copy.
  const std::vector<uint8_t> code = {OP_PUSHBYTE, 0x90, OP_PUSHLONG, 0xC0, 0x7B, 0xFF, 0x80, OP_POP, OP_POP};
  std::vector<uint8_t> out(code.size());
  ASSERT_EQ(exec_fuse_code(code.data(), static_cast<uint32_t>(code.size()), out.data()), 0);
  for (size_t i = 0; i < code.size(); ++i) EXPECT_EQ(out[i], std::min(code[i], uint8_t{OP_LAST})) << i;
}

// Tests of two variables: fused with a record (the target, the fall-through
// and the relation decoded for each form and width), a step right before
// one as XVCB with the test keeping its own VCB; a jump target inside the
// test, or no record area, leaves it unfused.
// A division or remainder by a constant 0 or -1 keeps no operation in its
// record (the instruction's own handler runs it and reports or wraps);
// every other constant keeps its operation, which then divides with no
// test of the divisor. In each form with a constant: PVK, KOP, P2VK, TKM,
// VKM.
TEST(FusePass, ConstantDivisorsTheFusedFormNeverDivides) {
  const struct {
    uint8_t op;
    uint32_t k;
    uint8_t kept;
  } cases[] = {
      {OP_DIV, 0, exi::kFusedNoOp},          {OP_MOD, 0, exi::kFusedNoOp},    {OP_DIV, 0xFFFFFFFF, exi::kFusedNoOp},
      {OP_MOD, 0xFFFFFFFF, exi::kFusedNoOp}, {OP_DIV, 1, OP_DIV},             {OP_MOD, 2, OP_MOD},
      {OP_DIV, 0x80000000, OP_DIV},          {OP_MOD, 0xFFFFFFFE, OP_MOD},    {OP_ADD, 0, OP_ADD},
      {OP_SUB, 0xFFFFFFFF, OP_SUB},          {OP_MUL, 0, OP_MUL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.op) + " by " + std::to_string(static_cast<int32_t>(c.k)));
    const uint8_t k0 = static_cast<uint8_t>(c.k >> 24), k1 = static_cast<uint8_t>(c.k >> 16),
                  k2 = static_cast<uint8_t>(c.k >> 8), k3 = static_cast<uint8_t>(c.k);
    // PVK at 0, then KOP at 8 (PUSHLONG k; op); P2VK at 15; TKM at 28; VKM
    // at 38.
    const std::vector<uint8_t> code = {OP_PUSH_B, 1, OP_PUSHLONG, k0, k1, k2, k3, c.op,
                                       OP_PUSHLONG, k0, k1, k2, k3, c.op, OP_POP,
                                       OP_PUSH_B, 2, OP_PUSH_B, 3, OP_PUSHLONG, k0, k1, k2, k3, c.op, OP_POP,
                                       OP_PUSH_B, 4, OP_TTX_ADD, 5, 0, OP_PUSHLONG, k0, k1, k2, k3, c.op, OP_MOVE,
                                       OP_PUSH_B, 6, OP_PUSH_B, 7, OP_PUSHLONG, k0, k1, k2, k3, c.op, OP_MOVE,
                                       OP_RET};
    const auto size = static_cast<uint32_t>(code.size());
    std::vector<uint8_t> out(size), records(2 * size);
    ASSERT_EQ(exec_fuse_code(code.data(), size, out.data(), records.data()), 6);
    ASSERT_EQ(out[0], FZ_PVK);
    ASSERT_EQ(out[8], FZ_KOP);
    ASSERT_EQ(out[15], FZ_P2VK);
    ASSERT_EQ(out[28], FZ_TKM);
    ASSERT_EQ(out[38], FZ_VKM);
    ExecFusedVarK pvk;
    std::memcpy(&pvk, records.data(), sizeof pvk);
    EXPECT_EQ(+pvk.k, static_cast<int32_t>(c.k));
    EXPECT_EQ(+pvk.op, c.kept);
    ExecFusedK kop;
    std::memcpy(&kop, records.data() + 2 * 8, sizeof kop);
    EXPECT_EQ(+kop.op, c.kept);
    ExecFusedPair pair;
    std::memcpy(&pair, records.data() + 2 * 15, sizeof pair);
    EXPECT_EQ(+pair.op1, c.kept);
    std::memcpy(&pair, records.data() + 2 * 28, sizeof pair);
    EXPECT_EQ(+pair.op1, OP_ADD);
    EXPECT_EQ(+pair.op2, c.kept);
    ExecFusedNegStep vkm;
    std::memcpy(&vkm, records.data() + 2 * 38, sizeof vkm);
    EXPECT_EQ(+vkm.k, static_cast<int32_t>(c.k));
    EXPECT_EQ(+vkm.op, c.kept);
  }
}

TEST(FusePass, TestsAgainstAVariable) {
  const struct {
    const char* what;
    std::vector<uint8_t> code;
    std::vector<std::pair<uint32_t, uint8_t>> fused;  // with records
    uint32_t test;                                   // the test's offset
    uint16_t a, b;
    uint8_t branches;
    int16_t taken;
    uint8_t length;
  } cases[] = {
      {"while's F_CBGE to the end",
       {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_F_CBGE, 2, OP_NOP, OP_RET},
       {{0, FZ_VCB}, {7, FZ_RET}}, 0, 1, 2, 6, 7, 6},
      {"for's step and B_CBLE back, a 16-bit variable, the test a jump target",
       {OP_F_BRA, 6, OP_NOP, OP_NOP, OP_X_INCR, 0, 3, OP_PUSH, 0, 3, OP_PUSH_B, 9, OP_B_CBLE, 11, OP_RET},
       {{4, FZ_FVCB}, {7, FZ_VCB}, {14, FZ_RET}}, 7, 3, 9, 3, -5, 7},
      {"the same with the bound stepped",
       {OP_F_BRA, 6, OP_NOP, OP_NOP, OP_X_INCR, 0, 9, OP_PUSH, 0, 3, OP_PUSH_B, 9, OP_B_CBLE, 11, OP_RET},
       {{4, FZ_XVCB}, {7, FZ_VCB}, {14, FZ_RET}}, 7, 3, 9, 3, -5, 7},
      {"a step down and a long CBNE back",
       {OP_NOP, OP_X_DECR, 1, 2, OP_PUSH_B, 4, OP_PUSH, 1, 2, OP_CBNE, 0xFF, 0xF6, OP_RET},
       {{1, FZ_XVCB}, {4, FZ_VCB}, {12, FZ_RET}}, 4, 4, 0x102, 5, -4, 8},
      {"long CBGT and CBLT forward",
       {OP_PUSH, 1, 2, OP_PUSH, 0, 7, OP_CBGT, 0, 2, OP_PUSH_B, 7, OP_PUSH_B, 8, OP_CBLT, 0, 2, OP_RET},
       {{0, FZ_VCB}, {9, FZ_VCB}, {16, FZ_RET}}, 0, 0x102, 7, 4, 9, 9},
      {"the test's second push a jump target",
       {OP_PUSH_B, 1, OP_PUSH_B, 2, OP_F_CBLT, 2, OP_NOP, OP_B_BRA, 6, OP_RET},
       {{9, FZ_RET}}, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto size = static_cast<uint32_t>(c.code.size());
    std::vector<uint8_t> out(size), records(2 * size);
    EXPECT_EQ(exec_fuse_code(c.code.data(), size, out.data(), records.data()), static_cast<int>(c.fused.size()));
    std::vector<uint8_t> expected = c.code;
    for (uint8_t& b : expected) b = std::min(b, uint8_t{OP_LAST});
    for (auto [at, op] : c.fused) expected[at] = op;
    EXPECT_EQ(out, expected);
    if (c.length != 0) {
      ExecFusedTest e;
      std::memcpy(&e, records.data() + 2 * c.test, sizeof e);
      EXPECT_EQ(+e.a, c.a);
      EXPECT_EQ(+e.b, c.b);
      EXPECT_EQ(+e.branches, c.branches);
      EXPECT_EQ(+e.taken, c.taken);
      EXPECT_EQ(+e.length, c.length);
    }
    // Without records only the returns are fused.
    exec_fuse_code(c.code.data(), size, out.data());
    for (auto [at, op] : c.fused)
      if (op != FZ_RET) {
        EXPECT_EQ(out[at], c.code[at]);
      }
  }
}

}  // namespace

}  // namespace exec_fuse_pass_test
