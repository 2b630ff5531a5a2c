// Fused instructions of the ordinary loop: internal opcodes (above the
// object format's) that do the work of a short hot sequence in one dispatch.
// They live only in a dispatch copy of an object's code, never in a file.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "logic/mir/mir/exec/exec_int.h"
#include "logic/mir/mir/obj/kobj_opcodes.h"
#include "logic/mir/mir/obj/obj_process.h"

// The dispatch copy of an object's code (oic::loop_code) has the code's size
// and offsets; every byte equals the code's, except that the first opcode
// byte of a fused sequence holds the fused opcode. The ordinary loop reads
// the opcode it dispatches on from the copy (at the same offset as pc) and
// the operands from a pre-decoded record beside the copy (the call forms
// but CALLN, which have none, from the code itself); a jump or a resumed slice landing
// inside a sequence runs the original instructions from there. Made once
// per loaded object (shared by every process that runs it), at the first
// run of its code by the ordinary loop; the debug loop, the listings and
// every other reader see only the code.
//
// The fused forms: one row each, in matching order (at each instruction the
// first row whose pattern, jump targets and builder all accept it wins).
// The rows give the internal opcodes (FZ_<name>, from EXEC_FUSE_FIRST up in
// row order), the fusing pass's matcher (the pattern, then the builder
// fuse_<name> of exec_fuse.cpp, which decodes the operands into the record)
// and the ordinary loop's labels (fz_<name> in exec_loop.inc, which reads
// the record). Every form with a record reads its operands only from it, so
// one handler serves every operand width and operator.
//
// Pattern classes: V PUSH_B or PUSH of a variable; IX the same or TX_INCR,
// TX_DECR of a variable (an index one on or back); K PUSHBYTE, PUSHINT or
// PUSHLONG; KD PUSHFP_B or PUSHFP; S PUSHS_B, PUSHS or PUSHS_3B; A ADD..MOD; CB a compare-and-branch (long, F_ or B_ form); TTX
// TTX_ADD..TTX_MOD; TXY TXY_ADD..TXY_MOD; STEP X_INCR or X_DECR; NEG; TB a
// test of the top against 0 (TBxx, F_ or B_ form); POFF, MOVE,
// BRA BRA, F_BRA or B_BRA; SW SWITCH_T, JSR a relative call (F_JSR, B_JSR,
// every form), JSRN one with an argument count (F_JSR, F_JSR_P, B_JSR,
// B_JSR_P), JSR0 one without (F_JSR_0, F_JSR_0P, B_JSR_0, B_JSR_0P), RET.
// JOIN: how many of the leading instructions form one unit that no jump
// target may split (a builder checks what follows it itself).
//
// X(name, record, JOIN, pattern, effect)
#define EXEC_FUSE_FORMS(X)                                                                                  \
  X(SWITCH, ExecFusedSwitch, 1, (SW), "case table on a variable or the top: one lookup or a search of the keys")      \
  X(PVKSW, ExecFusedVarKSwitch, 4, (V, K, A, BRA), "push v op k, branch to a case table on the top: its lookup")  \
  X(BSW, ExecFusedToSwitch, 1, (BRA), "branch to a case table: its lookup")                                       \
  X(VKMB, ExecFusedSetK, 3, (V, K, MOVE, BRA), "v = k, then on at its branch's target (a FOR loop's start)")  \
  X(LVKXM, ExecFusedExpr, 6, (V, V, K, A, TTX, MOVE, STEP, V, K, CB),                                    \
    "a whole FOR loop of v1 = (v2 op k) op X, to a constant: x <= k")                                       \
  X(LVKXV, ExecFusedExpr, 6, (V, V, K, A, TTX, MOVE, STEP, V, V, CB), "the same to a variable: x <= w")   \
  X(VKXK, ExecFusedExpr, 8, (V, V, K, A, TTX, K, A, MOVE), "v1 = ((v2 op k) op X) op k")                 \
  X(VKXM, ExecFusedExpr, 6, (V, V, K, A, TTX, MOVE), "v1 = (v2 op k) op X")                             \
  X(FCB, ExecFusedStep, 1, (STEP, V, K, CB), "a FOR loop's step and its test of the stepped variable: x <= k") \
  X(FVCB, ExecFusedStep, 1, (STEP, V, V, CB), "the same against a variable: x <= w")                        \
  X(XCB, ExecFusedStep, 1, (STEP, V, K, CB), "a counting loop's step and its test against a constant")   \
  X(XVCB, ExecFusedStep, 1, (STEP, V, V, CB), "a counting loop's step and its test against a variable")  \
  X(WBCB, ExecFusedStep, 2, (STEP, BRA), "a WHILE loop's step of its tested variable, back to its exit x >= k") \
  X(WBVCB, ExecFusedStep, 2, (STEP, BRA), "the same to its exit x >= w")                                    \
  X(XBCB, ExecFusedStep, 2, (STEP, BRA), "a WHILE loop's last step, its branch back and its test (a CB)")   \
  X(XBVCB, ExecFusedStep, 2, (STEP, BRA), "the same with a test against a variable (a VCB)")              \
  X(BCB, ExecFusedToTest, 1, (BRA), "a branch back to a test (a CB): a WHILE loop's end and its test")     \
  X(BVCB, ExecFusedToTest, 1, (BRA), "the same with a test against a variable (a VCB)")                    \
  X(FTK, ExecFusedForTest, 7, (V, K, A, K, NEG, A, TB), "(v op k1) op -k2 tested against 0: a FOR loop's test") \
  X(FTV, ExecFusedForTest, 7, (V, V, A, K, NEG, A, TB), "(v op w) op -k tested against 0: the same to a variable") \
  X(NFK, ExecFusedNegStep, 6, (V, V, K, NEG, A, MOVE, V, K, A, K, NEG, A, TB),                              \
    "v = v + -k, then (v - end) * -k <= 0: a FOR loop's negative step and test")                                        \
  X(NFV, ExecFusedNegStep, 6, (V, V, K, NEG, A, MOVE, V, V, A, K, NEG, A, TB),                              \
    "the same to a variable bound")                                        \
  X(NSTEP, ExecFusedNegStep, 6, (V, V, K, NEG, A, MOVE), "v1 = v2 op -k: a FOR loop's negative step")   \
  X(VCB, ExecFusedTest, 3, (V, V, CB), "compare two variables and branch")                                \
  X(LTPEM, ExecFusedLoop, 6, (V, V, V, POFF, TTX, MOVE, STEP, V, K, CB), "a whole loop of t = a(i, j) op X") \
  X(TPEM, ExecFusedLoop, 6, (V, V, V, POFF, TTX, MOVE), "t = a(i, j) op X, or a(t, i, j) op X into the target below") \
  X(LAXYZ, ExecFusedLoop, 6, (V, V, POFF, TXY, TTX, MOVE, STEP, V, K, CB),                                  \
    "a whole loop of a(i, j) = (X op Y) op Z")                                                              \
  X(AXYZ, ExecFusedLoop, 6, (V, V, POFF, TXY, TTX, MOVE), "a(i, j) = (X op Y) op Z")                    \
  X(PEM, ExecFusedElementOp, 5, (V, V, POFF, TTX, MOVE), "target = a(i, j) op X")                        \
  X(PFK, ExecFusedNegStep, 5, (V, V, K, A, MOVE, V, K, CB),                                              \
    "v = v + k, then v <= a constant: a FOR loop's constant step and test")                             \
  X(PFV, ExecFusedNegStep, 5, (V, V, K, A, MOVE, V, V, CB), "the same against a variable")                   \
  X(VKM, ExecFusedNegStep, 5, (V, V, K, A, MOVE), "v1 = v2 op k")                                       \
  X(P2VK, ExecFusedPair, 4, (V, V, K, A), "push v1, push v2 op k")                                       \
  X(TKM, ExecFusedPair, 4, (TTX, K, A, MOVE), "target = (top op X) op k")                                \
  X(XYKM, ExecFusedXyk, 5, (V, TXY, K, A, MOVE), "v = (X op Y) op k")                                      \
  X(XYZM, ExecFusedXyz, 3, (TXY, TTX, MOVE), "target = (X op Y) op Z")                                   \
  X(STEP, ExecFusedStep, 1, (STEP), "X_INCR, X_DECR of a LONG")                                          \
  X(CB, ExecFusedTestK, 3, (V, K, CB), "compare a variable and a constant and branch")                   \
  X(VSCB, ExecFusedTestS, 3, (V, S, CB), "compare a string variable and a string constant and branch")   \
  X(PVK, ExecFusedVarK, 3, (V, K, A), "push v op k")                                                     \
  X(P3AM, ExecFusedElement3, 10, (V, V, V, POFF, V, V, POFF, A, TTX, MOVE),                                 \
    "h = (a(i, j) op b(k, l)) op X of DOUBLEs, as P3 then PEAM")                                           \
  X(P3, ExecFusedElement3, 4, (IX, IX, IX, POFF), "push the element a(h, i, j), or h and a(i, j)")          \
  X(VEM, ExecFusedElementMove, 4, (V, V, POFF, MOVE), "v = a(i), a LONG element of one dimension")         \
  X(PEAM, ExecFusedElementAM, 6, (V, V, POFF, A, TTX, MOVE), "target = (top op a(i, j)) op X")         \
  X(PEA, ExecFusedElementA, 4, (V, V, POFF, A), "the top op the element a(i, j)")                       \
  X(PVVP, ExecFusedElement, 3, (V, V, POFF), "push the element a(i, j)")                                 \
  X(ECB, ExecFusedElementTest, 5, (V, POFF, V, POFF, CB), "compare the elements a(i) and b(j) and branch")    \
  X(EVCB, ExecFusedElementVarTest, 4, (V, POFF, V, CB), "compare the element a(i) and a variable and branch") \
  X(PVP, ExecFusedElement1, 2, (V, POFF), "push the element a(i)")                                         \
  X(PXP, ExecFusedElementStep, 2, (IX, POFF), "push the element a(i + 1) or a(i - 1), a of one dimension")     \
  X(KOPM, ExecFusedK, 3, (K, A, MOVE), "target = top op k")                                              \
  X(KOP, ExecFusedK, 2, (K, A), "top = top op k")                                                        \
  X(KNEG, ExecFusedK, 2, (K, NEG), "push -k")                                                            \
  X(TTXM, ExecFusedX, 2, (TTX, MOVE), "target = top op X")                                               \
  X(FK2M, ExecFusedDoubleX2M, 7, (KD, TTX, KD, TTX, A, TTX, MOVE),                                         \
    "target = ((a DOUBLE constant op X) op (a DOUBLE constant op Y)) op Z, a DOUBLE target")               \
  X(FK2, ExecFusedDoubleX2, 5, (KD, TTX, KD, TTX, A), "(a DOUBLE constant op X) op (a DOUBLE constant op Y)") \
  X(FKXA, ExecFusedDoubleXA, 3, (KD, TTX, A), "the top op (a DOUBLE constant op X)")                      \
  X(FKX, ExecFusedDoubleX, 2, (KD, TTX), "push a DOUBLE constant op X")                                    \
  X(CALLN, ExecFusedCall, 1, (JSRN), "a relative call with a count: target and callee pre-decoded")   \
  X(CALL0, ExecFusedCall0, 1, (JSR0), "a relative call without a count: target and callee pre-decoded") \
  X(CALL, void, 1, (JSR), "a relative call with the callee's SUB_TEXT")                                  \
  X(RET, void, 1, (RET), "RET with the caller's MOVE")                                                   \
  X(TXY_RET, void, 1, (TXY), "TXY_op, then RET with the caller's MOVE")
//
// A sequence never spans a jump target, a LINE, a call or a function
// boundary (the call forms each mark one instruction and read their partner
// across the call when they run), with these exceptions: the step of XCB and
// XVCB may be followed by a jump target (the loop's test, entered from the
// loop's start), and a whole loop (LTPEM, LAXYZ, LVKXM, LVKXV) by one at
// its step; the test keeps its own dispatch byte and record (CB, VCB), which
// the step's form reads, and the whole loop falls back to its body's form
// (TPEM, AXYZ, VKXM), whose record it shares. XBCB and XBVCB, BCB and BVCB read the record of
// the test their branch goes back to (fused before them, as CB or VCB); NFK
// and NFV, a FOR loop's negative step, and PFK and PFV, its constant step
// otherwise, may be followed by a jump target as well (the test, FTK, FTV,
// CB or VCB, keeps its own dispatch byte and record, which they read
// behind the step's); PVKSW and BSW that
// of the case table their branch goes forward to (fused after them, as
// SWITCH). VKMB takes its branch too, which keeps its own dispatch byte
// (for a jump to it) and may be a jump target itself; the branch's tick is
// counted with the form's, so that a slice ends where it did.

inline constexpr uint8_t EXEC_FUSE_FIRST = KOBJ_OPCODES;

enum ExecFusedOp : uint8_t {
  FZ_BEFORE_FIRST = EXEC_FUSE_FIRST - 1,
#define EXEC_FUSE_ENUM(name, record, join, pattern, effect) FZ_##name,
  EXEC_FUSE_FORMS(EXEC_FUSE_ENUM)
#undef EXEC_FUSE_ENUM
  FZ_END
};
static_assert(EXEC_FUSE_FIRST >= KOBJ_OPCODES, "fused opcodes lie above the object format's");
static_assert(FZ_END <= 0x100, "fused opcodes fit in a byte");

// Pre-decoded operands. Beside the dispatch copy (in the same block, at
// exec_fuse_records_at(size)) lies a record area of twice the code's size:
// a sequence starting at code offset `at` keeps its record at 2 * at,
// inside the twice-as-long span of its own bytes, so that records never
// overlap and the loop finds one from pc alone (exec_fuse.cpp checks each
// record against the shortest sequence its pattern matches). Records hold
// numbers only (variable numbers, constants, lengths, branch distances),
// the same for every process; operations are OP_ADD..OP_MOD (an operation
// by a constant kFusedNoOp where the fused form must not divide), lengths
// the bytes of the sequence.

// VKXK: v1 v2 k1 op1 TTX_op2 X k2 op3 MOVE; VKXM: v1 v2 k1 op1 TTX_op2 X MOVE.
struct ExecFusedExpr {
  int32_t k1, k2;       // the constants as PUSHBYTE/PUSHINT/PUSHLONG push them
  uint16_t v1, v2, x;   // variable numbers
  uint8_t op1, op2, op3;
  uint8_t length;
};

// STEP: X_INCR/X_DECR x. XCB and XVCB: the same followed by a test (CB or
// VCB), whose own record lies 3 bytes on (at 2 * at + 6). XBCB and XBVCB:
// the same followed by a branch back to such a test. FCB and FVCB are XCB
// and XVCB whose test is x <= its bound (CBLE of x first: a FOR loop's),
// WBCB and WBVCB XBCB and XBVCB whose test is x >= its bound (CBGE of x
// first: the exit of WHILE x < bound), so that their handlers test x's kind
// once and make the one compare the test needs.
struct __attribute__((packed)) ExecFusedStep {
  uint16_t x;    // variable number
  int8_t step;   // 1 X_INCR, -1 X_DECR
  int16_t test;  // the test's offset less the sequence's (0 for STEP)
};

// CB: PUSH_B/PUSH v; k; CBxx.
struct __attribute__((packed)) ExecFusedTestK {
  int32_t k;
  int16_t taken;     // the branch target less the sequence's offset
  uint16_t v;
  uint8_t branches;  // bit r + 1 set when the comparison result r (-1, 0, 1) branches
  uint8_t length;
};

// VSCB: PUSH_B/PUSH v; PUSHS_B/PUSHS/PUSHS_3B s; CBxx: a string variable
// against a constant of the string pool (its offset; the pool is read when
// the test runs).
struct __attribute__((packed)) ExecFusedTestS {
  uint32_t offset;   // the constant's offset in the running object's string pool
  int16_t taken;     // the branch target less the sequence's offset
  uint16_t v;
  uint8_t branches;  // as ExecFusedTestK's
  uint8_t length;
};

// VCB: PUSH_B/PUSH a; PUSH_B/PUSH b; CBxx. Both variables are read when the
// test runs, so a bound that changes inside the loop is seen.
struct __attribute__((packed)) ExecFusedTest {
  int16_t taken;     // the branch target less the sequence's offset
  uint16_t a, b;
  uint8_t branches;  // as ExecFusedTestK's
  uint8_t length;
};

// AXYZ: i j POFF a; TXY_op1 X Y; TTX_op2 Z; MOVE. TPEM: x i j POFF a;
// TTX_op2 y; MOVE (x the target, op1 and z unused; of a 3-D array x is the
// first index and the target lies below). LAXYZ and LTPEM: the
// body's record, with an XCB right behind the body whose branch goes back
// to the body's start (its record at 2 * length on).
struct __attribute__((packed)) ExecFusedLoop {
  uint16_t i, j, a;  // the element's index variables and the array
  uint16_t x, y, z;
  uint8_t op1, op2;
  uint8_t length;  // of the body
};

// PEM: i j POFF a; TTX_op x; MOVE.
struct __attribute__((packed)) ExecFusedElementOp {
  uint16_t i, j, a, x;
  uint8_t op;
  uint8_t length;
};

// PVVP: i j POFF a. reach: 0 when the element is pushed as its pointer;
// otherwise the code reads it as a value (an operand of an operation, a
// test or an index) within the next instructions, and it is pushed as its
// value when the slice has `reach & kReachTicks` ticks left, this
// sequence's and those up to its reader's included (so that it is read in
// the slice it was pushed in), and, where the high four bits are not 0,
// the POFF that many bytes behind the sequence reads an array of two or
// more dimensions (exi::element_by_value).
struct __attribute__((packed)) ExecFusedElement {
  uint16_t i, j, a;
  uint8_t length;
  uint8_t reach;
};

// P3: h i j POFF a: the element of a 3-D array, of a 2-D one behind h, or
// of any other rank behind the indices before it (reach as for PVVP). Each
// of the three may be TX_INCR or TX_DECR of a variable in place of its
// push (an index one on or back, as a(i, j, k + 1)): its step in dh, di or
// dj, and stepped set when any is not 0.
struct __attribute__((packed)) ExecFusedElement3 {
  uint16_t h, i, j, a;
  uint8_t length;
  uint8_t reach;
  uint8_t stepped;
  int8_t dh, di, dj;  // the steps of h, i and j: 1, -1 or 0
  uint16_t b;         // the further POFF's array, where the reach names one
};

// VEM: PUSH_B/PUSH v; i POFF a; MOVE, a of one dimension. It begins as
// PVVP's record of its first three instructions (v and i as that form's
// two indices), so that any other case runs as PVVP.
struct __attribute__((packed)) ExecFusedElementMove {
  uint16_t i, j, a;  // v, i, a
  uint8_t length;    // of v i POFF a
  uint8_t reach;
  uint8_t move_length;  // of the whole sequence
};
static_assert(offsetof(ExecFusedElementMove, i) == offsetof(ExecFusedElement, i) &&
                  offsetof(ExecFusedElementMove, j) == offsetof(ExecFusedElement, j) &&
                  offsetof(ExecFusedElementMove, a) == offsetof(ExecFusedElement, a) &&
                  offsetof(ExecFusedElementMove, length) == offsetof(ExecFusedElement, length) &&
                  offsetof(ExecFusedElementMove, reach) == offsetof(ExecFusedElement, reach),
              "VEM's record begins as PVVP's");

// PEA: i j POFF a; op, a of two dimensions: the top op the element. It
// begins as PVVP's record of its first three instructions, so that any
// other case runs as PVVP.
struct __attribute__((packed)) ExecFusedElementA {
  uint16_t i, j, a;
  uint8_t length;  // of i j POFF a
  uint8_t reach;
  uint8_t op;         // OP_ADD..OP_MOD
  uint8_t op_length;  // of the whole sequence
};
static_assert(offsetof(ExecFusedElementA, i) == offsetof(ExecFusedElement, i) &&
                  offsetof(ExecFusedElementA, j) == offsetof(ExecFusedElement, j) &&
                  offsetof(ExecFusedElementA, a) == offsetof(ExecFusedElement, a) &&
                  offsetof(ExecFusedElementA, length) == offsetof(ExecFusedElement, length) &&
                  offsetof(ExecFusedElementA, reach) == offsetof(ExecFusedElement, reach),
              "PEA's record begins as PVVP's");

// PEAM: i j POFF a; op; TTX_op2 x; MOVE. It begins as PEA's record of its
// first four instructions, so that any other case runs as PEA.
struct __attribute__((packed)) ExecFusedElementAM {
  uint16_t i, j, a;
  uint8_t length;  // of i j POFF a
  uint8_t reach;
  uint8_t op;         // OP_ADD..OP_MOD
  uint8_t op_length;  // of i j POFF a; op
  uint16_t x;
  uint8_t op2;          // OP_ADD..OP_MOD
  uint8_t move_length;  // of the whole sequence
};
static_assert(offsetof(ExecFusedElementAM, i) == offsetof(ExecFusedElementA, i) &&
                  offsetof(ExecFusedElementAM, j) == offsetof(ExecFusedElementA, j) &&
                  offsetof(ExecFusedElementAM, a) == offsetof(ExecFusedElementA, a) &&
                  offsetof(ExecFusedElementAM, length) == offsetof(ExecFusedElementA, length) &&
                  offsetof(ExecFusedElementAM, reach) == offsetof(ExecFusedElementA, reach) &&
                  offsetof(ExecFusedElementAM, op) == offsetof(ExecFusedElementA, op) &&
                  offsetof(ExecFusedElementAM, op_length) == offsetof(ExecFusedElementA, op_length),
              "PEAM's record begins as PEA's");

// ECB: i POFF a; j POFF b; CBxx, both arrays of one dimension.
struct __attribute__((packed)) ExecFusedElementTest {
  int16_t taken;  // as ExecFusedTest's
  uint16_t i, a, j, b;
  uint8_t branches;
  uint8_t length;
};

// PVP: i POFF a (reach as for PVVP).
struct __attribute__((packed)) ExecFusedElement1 {
  uint16_t i, a;
  uint8_t length;
  uint8_t reach;
};

// PXP: TX_INCR or TX_DECR i, POFF a (PVP takes the pushes of i).
struct __attribute__((packed)) ExecFusedElementStep {
  uint16_t i, a;
  uint8_t length;
  uint8_t reach;
  int8_t step;  // 1 or -1
};

// EVCB: i POFF a; PUSH_B/PUSH b; CBxx, a of one dimension. It begins as
// PVP's record of its first two instructions, so that any other case runs
// as PVP.
struct __attribute__((packed)) ExecFusedElementVarTest {
  uint16_t i, a;
  uint8_t length;  // of i POFF a
  uint8_t reach;
  int16_t taken;   // as ExecFusedTest's
  uint16_t b;
  uint8_t branches;
  uint8_t test_length;  // of the whole sequence
};
static_assert(offsetof(ExecFusedElementVarTest, i) == offsetof(ExecFusedElement1, i) &&
                  offsetof(ExecFusedElementVarTest, a) == offsetof(ExecFusedElement1, a) &&
                  offsetof(ExecFusedElementVarTest, length) == offsetof(ExecFusedElement1, length) &&
                  offsetof(ExecFusedElementVarTest, reach) == offsetof(ExecFusedElement1, reach),
              "EVCB's record begins as PVP's");

// P2VK: v1 v2 k op1 (a v1, b v2, op2 unused). TKM: TTX_op1 a; k; op2; MOVE
// (b unused).
struct __attribute__((packed)) ExecFusedPair {
  int32_t k;
  uint16_t a, b;
  uint8_t op1, op2;
  uint8_t length;
};

// XYKM: PUSH_B/PUSH v; TXY_op1 x y; k; op2; MOVE.
struct __attribute__((packed)) ExecFusedXyk {
  int32_t k;
  uint16_t v, x, y;
  uint8_t op1;  // OP_ADD..OP_MOD
  uint8_t op2;  // as fused_const_op_of gives it
  uint8_t length;
};

// XYZM: TXY_op1 x y; TTX_op2 z; MOVE.
struct __attribute__((packed)) ExecFusedXyz {
  uint16_t x, y, z;
  uint8_t op1, op2;
};

// PVK: v k op.
struct __attribute__((packed)) ExecFusedVarK {
  int32_t k;
  uint16_t v;
  uint8_t op;
  uint8_t length;
};

// KOP: k op; KOPM: k op MOVE; KNEG: k NEG (k negated, op unused).
struct __attribute__((packed)) ExecFusedK {
  int32_t k;
  uint8_t op;
  uint8_t length;
};

// BCB, BVCB: BRA back to a test fused as CB or VCB, whose record these
// forms read.
struct __attribute__((packed)) ExecFusedToTest {
  int16_t test;  // the test's offset less the branch's
};

// FTK: PUSH_B/PUSH v; k1; op1; k2; NEG; op2; TBxx. FTV: the same with a
// variable w in place of k1. The compiler tests a FOR loop with a
// negative constant step as (v - end) * step against 0: the step's
// constant is kept negated, as NEG leaves it.
struct __attribute__((packed)) ExecFusedForTest {
  int32_t k1;        // FTK's first constant (FTV: 0)
  int32_t k2;        // the second constant, negated
  int16_t taken;     // the branch target less the sequence's offset
  uint16_t v, w;     // variable numbers (w FTV's only)
  uint8_t op1, op2;  // OP_ADD..OP_MOD; by a constant as fused_const_op_of gives it
  uint8_t branches;  // as ExecFusedTestK's, for the sign against 0
  uint8_t length;
};

// NSTEP: PUSH_B/PUSH v1; PUSH_B/PUSH v2; k; NEG; op; MOVE. VKM: the same
// without NEG. NFK, NFV: NSTEP's record, the test's (FTK's or FTV's) at the
// test's own place, `length` bytes on; PFK, PFV: VKM's, the test's (CB's or
// VCB's) there.
struct __attribute__((packed)) ExecFusedNegStep {
  int32_t k;  // the constant (NSTEP: negated)
  uint16_t v1, v2;
  uint8_t op;  // as fused_const_op_of gives it
  uint8_t length;
};

// FKX: PUSHFP_B/PUSHFP n; TTX_op x (n the object's DOUBLE constant).
struct __attribute__((packed)) ExecFusedDoubleX {
  uint16_t n, x;
  uint8_t op;  // OP_ADD..OP_MOD
  uint8_t length;
};

// FKXA: PUSHFP_B/PUSHFP n; TTX_op x; op2. It begins as FKX's record of its
// first two instructions, so that any other case runs as FKX.
struct __attribute__((packed)) ExecFusedDoubleXA {
  uint16_t n, x;
  uint8_t op;
  uint8_t length;     // of PUSHFP n; TTX_op x
  uint8_t op2;        // OP_ADD..OP_MOD
  uint8_t op_length;  // of the whole sequence
};
static_assert(offsetof(ExecFusedDoubleXA, n) == offsetof(ExecFusedDoubleX, n) &&
                  offsetof(ExecFusedDoubleXA, x) == offsetof(ExecFusedDoubleX, x) &&
                  offsetof(ExecFusedDoubleXA, op) == offsetof(ExecFusedDoubleX, op) &&
                  offsetof(ExecFusedDoubleXA, length) == offsetof(ExecFusedDoubleX, length),
              "FKXA's record begins as FKX's");

// FK2: PUSHFP_B/PUSHFP n; TTX_op x; PUSHFP_B/PUSHFP n2; TTX_op2 y; op3:
// an FKX record of each pair, the first at the record's start, so that any
// other case runs as FKX.
struct __attribute__((packed)) ExecFusedDoubleX2 {
  ExecFusedDoubleX first, second;
  uint8_t op3;        // OP_ADD..OP_MOD
  uint8_t op_length;  // of the whole sequence
};
static_assert(offsetof(ExecFusedDoubleX2, first) == 0, "FK2's record begins as FKX's");

// FK2M: FK2's sequence; TTX_op4 z; MOVE. It begins as FK2's record, so that
// any other case runs as FK2.
struct __attribute__((packed)) ExecFusedDoubleX2M {
  ExecFusedDoubleX2 sum;
  uint16_t z;
  uint8_t op4;     // OP_ADD..OP_MOD
  uint8_t length;  // of the whole sequence
};
static_assert(offsetof(ExecFusedDoubleX2M, sum) == 0, "FK2M's record begins as FK2's");

// TTXM: TTX_op x; MOVE.
struct __attribute__((packed)) ExecFusedX {
  uint16_t x;
  uint8_t op;
};

// VKMB: PUSH_B/PUSH v; k; MOVE; BRA (a FOR loop's first value, then its
// branch to the loop's test).
struct __attribute__((packed)) ExecFusedSetK {
  int32_t k;
  uint16_t v;
  int16_t next;  // the branch's target less the sequence's offset
};

// SWITCH: SWITCH_T whose selector is a variable or the top of the stack
// (popped) and whose keys are
// implied (indices) or LONG constants, the table's numbers decoded; the
// keys and targets are read from the code, but for a dense table: right
// behind the record (within the table's own span of the record area: its
// entries start at least half the record's size from its opcode), each entry's target as
// a 16-bit distance from the instruction, the default's for an entry of 0,
// so that a lookup is a bounds test, then compares for the first four
// entries and one load for the others.
struct ExecFusedSwitch {
  int32_t base, step;  // the table's base and step
  int32_t count;       // entries
  int32_t fallback;    // the default less the instruction's offset
  uint16_t selector;   // variable number (0 with from_top)
  uint8_t from_top;    // 1: the selector is the top of the stack, popped
  uint8_t entries;     // the first entry less the instruction's offset
  uint8_t key_size;    // key bytes: 0 implied, 1 to 4 a LONG constant
  uint8_t target_size;
  uint8_t dense;       // 1: implied keys, no step, 8-bit distances (the compiler's tables), decoded
};
// A dense table's decoded targets (int16_t) from this offset of its record.
inline constexpr size_t kSwitchTargetsAt = sizeof(ExecFusedSwitch);

// PVKSW: PUSH_B/PUSH v; k; op; BRA forward to a SWITCH_T on the top. BSW:
// BRA forward to a SWITCH_T (any selector). The table keeps its own
// dispatch byte and record (SWITCH), which these forms read, written when
// the branch was fused: the compiler's ON CASE computes its selector, then
// branches over the cases to the table behind them.
struct __attribute__((packed)) ExecFusedVarKSwitch {
  int32_t k;
  uint16_t v;
  uint8_t op;
  int32_t table;  // the SWITCH_T's offset less the sequence's
};
struct __attribute__((packed)) ExecFusedToSwitch {
  int32_t table;  // the SWITCH_T's offset less the branch's
};

// How the caller of a call takes its result: drops it (the P forms),
// assigns it with the MOVE right behind the call, or goes on with any other
// instruction. The whole call of a one-operation callee (exi::call_leaf)
// runs only for the first two.
enum ExecCallResult : uint8_t { EXEC_RESULT_USED = 0, EXEC_RESULT_DROPPED = 1, EXEC_RESULT_MOVED = 2 };
inline uint8_t exec_call_result(bool dropped, uint8_t successor) {
  return dropped ? EXEC_RESULT_DROPPED : successor == OP_MOVE ? EXEC_RESULT_MOVED : EXEC_RESULT_USED;
}

// CALLN: F_JSR, F_JSR_P, B_JSR or B_JSR_P of a SUB_TEXT (whose successor
// lies inside the code, exec_fuse_call_site): what the call's bytes, the
// callee's SUB_TEXT and the call's successor say, so that the call reads no
// operand of either.
struct __attribute__((packed)) ExecFusedCall {
  int32_t target;   // the callee's SUB_TEXT less the call's offset
  uint16_t number;  // the callee's function number (its SUB_TEXT's)
  uint8_t argc;
  uint8_t result;   // how the caller takes the result (ExecCallResult)
};
// CALL0: F_JSR_0, F_JSR_0P, B_JSR_0 or B_JSR_0P of a SUB_TEXT, likewise, in
// the 6 bytes the 3-byte call has room for; whether the caller drops the
// result is the call's opcode (the P forms).
struct __attribute__((packed)) ExecFusedCall0 {
  int32_t target;   // the callee's SUB_TEXT less the call's offset
  uint16_t number;  // the callee's function number (its SUB_TEXT's)
};

// Offset of the record area behind a dispatch copy of a code of size bytes
// (the copy has one byte more, see exi::fuse_delta), 8-aligned; the block
// holds exec_fuse_records_at(size) + 2 * size bytes.
inline uint32_t exec_fuse_records_at(uint32_t size) { return (size + 1 + 7) & ~7u; }

// Fusing on (the default) or off: with it off, the ordinary loop dispatches
// on the code itself (copies made before are kept, but not used).
void exec_set_fusing(int on);
int exec_fusing();
// The object's dispatch copy, or null when none was made (not run yet, or
// its code could not be walked).
const uint8_t* exec_dispatch_copy(const oic* object);

// Builds the dispatch copy of code (size bytes) into out (size bytes) and
// the records of its sequences into records (2 * size bytes; without it
// only the calls and returns, which have none, are fused): the number of fused
// sequences, or -1 when the code cannot be walked (out then holds a plain
// copy). Exposed for tests.
int exec_fuse_code(const uint8_t* code, uint32_t size, uint8_t* out, uint8_t* records = nullptr);

namespace exi {

// The ticks of an element read's reach (ExecFusedElement); the bits above
// are the distance to a further POFF whose array decides.
inline constexpr uint8_t kReachTicks = 0x0F;

// An array that takes an element read ahead of it as its first index.
inline bool takes_two_indices(const Symbol* b) { return (b->flags & symflags::ARRAY) != 0 && b->ndims >= 2; }

// Whether an element read with the record's `reach` pushes the element's
// value: the code reads it as one within the ticks the slice has left
// (slice), and, where the reach names a further POFF (its distance in
// bytes from `next`, the end of the read's sequence), that POFF's array
// has two or more dimensions, so that it takes the element as an index or
// leaves it for the operation behind it. The second form takes that array
// from the record (P3's) instead of the POFF's operand. Two bodies: one
// taking the array through a callable changed the loop's code and cost
// grid_double 0.3% more instructions.
inline bool element_by_value(uint8_t reach, int32_t slice, const uint8_t* next, Symbol* const* symtab) {
  if (__builtin_expect(reach <= kReachTicks, 1)) return reach != 0 && slice >= reach;
  return slice >= (reach & kReachTicks) && takes_two_indices(symtab[u16(next + (reach >> 4) + 1)]);
}
inline bool element_by_value(uint8_t reach, int32_t slice, const Symbol* further) {
  if (__builtin_expect(reach <= kReachTicks, 1)) return reach != 0 && slice >= reach;
  return slice >= (reach & kReachTicks) && takes_two_indices(further);
}

// A long ADD..MOD (op is the opcode) into r; false for a division by zero
// or by -1, which the instruction's own handler does.
inline bool fused_long_op(int op, int32_t x, int32_t y, int32_t* r) {
  switch (op) {
    case OP_ADD: *r = wrap_add(x, y); return true;
    case OP_SUB: *r = wrap_sub(x, y); return true;
    case OP_MUL: *r = wrap_mul(x, y); return true;
    case OP_DIV:
      if (y == 0 || y == -1) return false;
      *r = x / y;
      return true;
    default:
      if (y == 0 || y == -1) return false;
      *r = x % y;
      return true;
  }
}

// A DOUBLE ADD, SUB, MUL or DIV (op ADD..MOD) of x and y into r, as the
// instructions compute it; false for MOD, a division by 0.0 and a result
// that overflowed (infinite from finite operands), which the instruction's
// own handler does or reports.
inline bool fused_double_op(int op, double x, double y, double* r) {
  switch (op) {
    case OP_ADD: *r = x + y; break;
    case OP_SUB: *r = x - y; break;
    case OP_MUL: *r = x * y; break;
    case OP_DIV:
      if (y == 0.0) return false;
      *r = x / y;
      break;
    default: return false;
  }
  // A finite result, the common case, is told by its exponent bits alone
  // (all ones only for an infinity or a NaN).
  uint64_t bits;
  std::memcpy(&bits, r, 8);
  constexpr uint64_t kExponent = 0x7FF0000000000000u;
  if (__builtin_expect((bits & kExponent) != kExponent, 1)) return true;
  return !(std::isinf(*r) && std::isfinite(x) && std::isfinite(y));
}

// The operation a record keeps for ADD..MOD by a constant the fused form
// must never do (a division by 0 or by -1): none, so that the instruction's
// own handler runs and reports it.
inline constexpr uint8_t kFusedNoOp = 0;
inline uint8_t fused_const_op_of(uint8_t op, int32_t k) {
  return (op == OP_DIV || op == OP_MOD) && (k == 0 || k == -1) ? kFusedNoOp : op;
}

// fused_long_op with a constant k as its second operand, the operation
// from fused_const_op_of (ADD..MOD or kFusedNoOp, nothing else): the
// division needs no test of its divisor at run time; kFusedNoOp is false.
static_assert(OP_ADD < OP_SUB && OP_SUB < OP_MUL && OP_MUL < OP_DIV && OP_DIV < OP_MOD && kFusedNoOp < OP_ADD,
              "fused_const_op splits the operations at MUL");
inline bool fused_const_op(int op, int32_t x, int32_t k, int32_t* r) {
  // One compare splits the operations at MUL (OP_ADD < OP_SUB < OP_MUL <
  // OP_DIV < OP_MOD): multiplication and remainder are the commonest by a
  // constant in compiled code, and one division serves both DIV and MOD.
  if (op == OP_MUL) {
    *r = wrap_mul(x, k);
    return true;
  }
  if (op > OP_MUL) {  // DIV or MOD: no other operation lies above MUL
    const int32_t quotient = x / k, remainder = x % k;
    *r = op == OP_MOD ? remainder : quotient;
    return true;
  }
  if (op == OP_ADD) {
    *r = wrap_add(x, k);
    return true;
  }
  if (op != OP_SUB) return false;
  *r = wrap_sub(x, k);
  return true;
}

// fused_long_op for the outer operation of an assignment (TTX_op: the top
// op a variable), which is most often the addition of a running sum: that
// one is tested first and takes one compare.
inline bool fused_outer_op(int op, int32_t x, int32_t y, int32_t* r) {
  if (__builtin_expect(op == OP_ADD, 1)) {
    *r = wrap_add(x, y);
    return true;
  }
  return fused_long_op(op, x, y, r);
}

// Whether a test whose record has `branches` (bit r + 1 for the comparison
// result r: -1, 0, 1) branches for a against b: one compare and a test of
// the one bit, with no result number made.
inline bool test_branches(uint8_t branches, int32_t a, int32_t b) {
  if (a < b) return (branches & 1) != 0;
  if (a == b) return (branches & 2) != 0;
  return (branches & 4) != 0;
}

// A field of a record that may lie at any even address.
template <typename T>
inline T record_field(const uint8_t* field) {
  T value;
  std::memcpy(&value, field, sizeof value);
  return value;
}

// Where SWITCH_T at insn with record rec (an ExecFusedSwitch) sends a
// selector of LONG value `value`, as exi::switch_t sends it.
inline const uint8_t* switch_fused(const uint8_t* insn, const uint8_t* rec, int32_t value) {
  const int64_t base = record_field<int32_t>(rec + offsetof(ExecFusedSwitch, base));
  const int32_t count = record_field<int32_t>(rec + offsetof(ExecFusedSwitch, count));
  const uint8_t* fallback = insn + record_field<int32_t>(rec + offsetof(ExecFusedSwitch, fallback));
  if (rec[offsetof(ExecFusedSwitch, dense)] != 0) {
    // The targets decoded behind the record. The first four are chosen by
    // compares: their branches are predicted (a selector mostly
    // repeats a pattern), so the case's first instruction is fetched and its
    // record read without waiting for the selector, which often comes from a
    // division or from a variable just written. An indexed read would hold
    // the next instruction's every load until the selector is known. Each of
    // those entries is read at its fixed place and passed through an empty
    // asm of its own, so that the compiler cannot fold the compares back
    // into the indexed read.
    const uint64_t x = static_cast<uint64_t>(value - base);
    if (x >= static_cast<uint64_t>(count)) return fallback;
    const uint8_t* targets = rec + kSwitchTargetsAt;
#define SWITCH_COMPARED_ENTRY(n)                                \
  if (x == n) {                                                 \
    int16_t distance = record_field<int16_t>(targets + 2 * n); \
    asm volatile("" : "+r"(distance));                          \
    return insn + distance;                                     \
  }
    SWITCH_COMPARED_ENTRY(0)
    SWITCH_COMPARED_ENTRY(1)
    SWITCH_COMPARED_ENTRY(2)
    SWITCH_COMPARED_ENTRY(3)
#undef SWITCH_COMPARED_ENTRY
    return insn + record_field<int16_t>(targets + 2 * x);
  }
  const uint8_t* entries = insn + rec[offsetof(ExecFusedSwitch, entries)];
  ExecFusedSwitch e;
  std::memcpy(&e, rec, sizeof e);
  int64_t x = static_cast<int64_t>(value) - base;
  if (e.step != 0) {
    if (x % e.step != 0) return fallback;
    x /= e.step;
  }
  // The compiler's dense tables: implied keys, 8- or 16-bit distances.
  if (e.key_size == 0 && (e.target_size == 1 || e.target_size == 2)) {
    if (x < 0 || x >= e.count) return fallback;
    const uint8_t* p = entries + e.target_size * x;
    const uint32_t d = e.target_size == 1 ? p[0] : static_cast<uint32_t>(p[0]) << 8 | p[1];
    return d == 0 ? fallback : insn + 1 - static_cast<int64_t>(d);
  }
  const int width = e.key_size + e.target_size;
  auto target = [&](int64_t i) {
    const uint8_t* p = entries + i * width + e.key_size;
    uint32_t d = 0;
    for (int k = 0; k < e.target_size; ++k) d = d << 8 | p[k];
    return d == 0 ? fallback : insn + 1 - static_cast<int64_t>(d);
  };
  if (e.key_size == 0) return x >= 0 && x < e.count ? target(x) : fallback;
  // The keys are sorted: a binary search.
  int64_t low = 0, high = static_cast<int64_t>(e.count) - 1;
  while (low <= high) {
    const int64_t mid = (low + high) / 2;
    const uint8_t* p = entries + mid * width;
    uint32_t raw = 0;
    for (int k = 0; k < e.key_size; ++k) raw = raw << 8 | p[k];
    const int64_t key = e.key_size == 4 ? static_cast<int32_t>(raw) : static_cast<int64_t>(raw);
    if (key == x) return target(mid);
    if (key < x)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return fallback;
}

// The values of v that a test against the constant k with the comparison
// results `branches` (ExecFusedTestK) sends to its target: v in [lo, lo +
// span] (32-bit unsigned arithmetic), or v outside it with invert set.
inline void test_interval(int32_t k, uint8_t branches, int32_t* lo, uint32_t* span, bool* invert) {
  int64_t low = INT32_MIN, high = INT32_MAX;
  *invert = false;
  switch (branches) {
    case 4: low = static_cast<int64_t>(k) + 1; break;   // GT
    case 6: low = k; break;                             // GE
    case 1: high = static_cast<int64_t>(k) - 1; break;  // LT
    case 3: high = k; break;                            // LE
    case 2: low = high = k; break;                      // EQ
    default:                                            // NE
      low = high = k;
      *invert = true;
  }
  if (low > high) {  // never: not within the whole range
    low = INT32_MIN;
    high = INT32_MAX;
    *invert = true;
  }
  *lo = static_cast<int32_t>(low);
  *span = static_cast<uint32_t>(high - low);
}

// The distance from pc to its dispatch byte in the running object's copy
// (made on first use), or 0 when pc lies outside the running object's code,
// fusing is off or the object has no copy. With a copy, *records is set so
// that the record of a sequence whose opcode is at p lies at 2 * p + *records.
intptr_t fuse_delta(const uint8_t* pc, intptr_t* records);

// Whether the distance fz that the loop dispatched with before a call out of
// it (to a built-in) still holds at pc after it, so that fuse_delta need
// not be asked again: the running object is still `loader` (kobj_current()
// before the call), pc lies inside its code, its dispatch copy is the one
// fz leads to (so the record bias is unchanged too), and no trace of
// entries and returns was switched on. Fusing switched off during the call
// takes effect at the next look-up (the fused forms do what the
// instructions do).
inline bool fuse_kept(const void* loader, const uint8_t* pc, intptr_t fz) {
  const oip* o = kobj_current();
  return fz != 0 && o == loader && o != nullptr && o->object != nullptr &&
         (DEBUG_LEVEL & EXEC_ENTRY_TRACE_BITS) == 0 && pc >= o->code && pc < o->code + o->code_size &&
         reinterpret_cast<uintptr_t>(o->object->loop_code) - reinterpret_cast<uintptr_t>(o->code) ==
             static_cast<uintptr_t>(fz);
}

// Whether the distance fz that the loop dispatched with before a built-in's
// call still holds behind it, the running object before the call being
// `running` (kobj_current() then). A nonzero fz always belongs to the
// running object's copy: it is found at each look-up (op_FUSE_RESYNC) and
// every call out of the loop looks again or keeps it only for the same
// object. An object's copy, once made, is never replaced while the object
// is loaded, and its code never moves; a built-in call's end lies inside
// the code (the loader refuses code whose last instruction goes on behind
// it, and a function's trailer follows its body). So only the running
// object and the trace bits need a test here.
inline bool copy_kept_behind_builtin(const void* running, intptr_t fz) {
  return fz != 0 && cpu.loader[0] == running && (DEBUG_LEVEL & EXEC_ENTRY_TRACE_BITS) == 0;
}

}  // namespace exi
