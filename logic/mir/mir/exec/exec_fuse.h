// Fused instructions of the ordinary loop: internal opcodes (above the
// object format's) that do the work of a short hot sequence in one dispatch.
// They live only in a dispatch copy of an object's code, never in a file.
#pragma once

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
// the operands from the code itself, or, for the forms marked below, from
// a pre-decoded record beside the copy; a jump or a resumed slice landing
// inside a sequence runs the original instructions from there. Made once
// per loaded object (shared by every process that runs it), at the first
// run of its code by the ordinary loop; the debug loop, the listings and
// every other reader see only the code.
//
// Sequences (v: PUSH or PUSH_B of a variable, k: PUSHBYTE, PUSHINT or
// PUSHLONG, op: ADD, SUB, MUL, DIV or MOD):
//   CB   v k CBxx (long, F_ or B_ form)   compare a variable and branch
//   PVVP v v POFF                          element of a 2-D array
//   PVK  v k op                            push variable op constant
//   KOPM k op MOVE                         target = top op constant
//   KOP  k op                              top = top op constant
//   TTXM TTX_op MOVE                       target = top op variable
//   P2VK v v k op                          push variable, push variable op constant
//   TKM  TTX_op k op MOVE                  target = (top op variable) op constant
//   XYZM TXY_op TTX_op MOVE                target = (variable op variable) op variable
//   PEM  v v POFF TTX_op MOVE              target = element op variable
//   AXYZ v v POFF TXY_op TTX_op MOVE       element = (variable op variable) op variable
//   TPEM v v v POFF TTX_op MOVE            variable = element op variable
//   X_INCR, X_DECR                         alone, without the shared decoding
//   VKXK v1 v2 k op TTX_op X k op MOVE    v1 = ((v2 op k) op X) op k, from
//                                          its pre-decoded record
//   VKXM v1 v2 k op TTX_op X MOVE         v1 = (v2 op k) op X, from a record
//                                          of the same kind (k2, op3 unused)
//   XCB  X_INCR/X_DECR x; v k CBxx         a counting loop's step and test,
//                                          from its record
//   LAXYZ AXYZ; XCB back to the AXYZ       a whole counting loop over a 2-D
//   LTPEM TPEM; XCB back to the TPEM       element, from its record (the XCB
//                                          keeps its own fused opcode)
//   SWITCH SWITCH_T on a variable with a      the case table's numbers and
//          table of LONG keys or indices      sizes from its record
//   VCB  v v CBxx (long, F_ or B_ form)    compare two variables and branch
//                                          (a loop to a variable bound), from
//                                          its record
//   XVCB X_INCR/X_DECR x; VCB              a counting loop's step and its test
//                                          against a variable, the test from
//                                          the VCB's record (which keeps its
//                                          own fused opcode)
// A sequence never spans a jump target, a LINE, a call or a function
// boundary (the call forms of exec_fuse_call.h each mark one instruction
// and read their partner across the call when they run), with one exception: XCB may be followed by a jump target (the
// loop's test, entered from the loop's start), since its later instructions
// keep their own dispatch bytes (the test its own fused CB).

// Operand-width suffixes: the variable's (B u8, W u16), then the constant's
// (B u8, I u16, L u32).
#define EXEC_FUSE_VK(X, P) X(P##_BB) X(P##_BI) X(P##_BL) X(P##_WB) X(P##_WI) X(P##_WL)
#define EXEC_FUSE_OPS(X, P) X(P##_ADD) X(P##_SUB) X(P##_MUL) X(P##_DIV) X(P##_MOD)
#define EXEC_FUSE_K_OPS(X, P) EXEC_FUSE_OPS(X, P##_B) EXEC_FUSE_OPS(X, P##_I) EXEC_FUSE_OPS(X, P##_L)

// In opcode order from EXEC_FUSE_FIRST.
#define EXEC_FUSE_LIST(X)                                                                          \
  EXEC_FUSE_VK(X, CB_L) EXEC_FUSE_VK(X, CB_F) EXEC_FUSE_VK(X, CB_B)                                \
  X(PVVP_BB) X(PVVP_BW) X(PVVP_WB) X(PVVP_WW)                                                      \
  EXEC_FUSE_OPS(X, PVK_BB) EXEC_FUSE_OPS(X, PVK_BI) EXEC_FUSE_OPS(X, PVK_BL)                      \
  EXEC_FUSE_OPS(X, PVK_WB) EXEC_FUSE_OPS(X, PVK_WI) EXEC_FUSE_OPS(X, PVK_WL)                      \
  EXEC_FUSE_K_OPS(X, KOPM) EXEC_FUSE_K_OPS(X, KOP) EXEC_FUSE_OPS(X, TTXM)                          \
  EXEC_FUSE_VK(X, P2VK_B) EXEC_FUSE_VK(X, P2VK_W) X(TKM_B) X(TKM_I) X(TKM_L) X(XYZM)              \
  X(PEM_BB) X(PEM_BW) X(PEM_WB) X(PEM_WW) X(X_INCR) X(X_DECR)                                     \
  X(AXYZ_BB) X(AXYZ_BW) X(AXYZ_WB) X(AXYZ_WW)                                                      \
  X(TPEM_BBB) X(TPEM_BBW) X(TPEM_BWB) X(TPEM_BWW) X(TPEM_WBB) X(TPEM_WBW) X(TPEM_WWB) X(TPEM_WWW)   \
  X(VKXK) X(XCB) X(LAXYZ) X(LTPEM)

inline constexpr uint8_t EXEC_FUSE_FIRST = 0x80;

enum ExecFusedOp : uint8_t {
  FZ_BEFORE_FIRST = EXEC_FUSE_FIRST - 1,
#define EXEC_FUSE_ENUM(name) FZ_##name,
  EXEC_FUSE_LIST(EXEC_FUSE_ENUM)
#undef EXEC_FUSE_ENUM
  FZ_END
};
static_assert(EXEC_FUSE_FIRST > KOBJ_OPCODES, "fused opcodes lie above the object format's");
static_assert(FZ_END <= 0xFF, "fused opcodes fit in a byte");
// SWITCH_T with a record takes a byte below the fused range that the copy
// otherwise never holds (bytes from LAST up are LAST there): the range
// above is full.
inline constexpr uint8_t FZ_SWITCH = 0x7C;
static_assert(FZ_SWITCH >= KOBJ_OPCODES && FZ_SWITCH < EXEC_FUSE_FIRST, "SWITCH lies between the two ranges");
// The two tests against a variable and VKXM take the rest of that gap.
inline constexpr uint8_t FZ_VCB = FZ_SWITCH + 1;
inline constexpr uint8_t FZ_XVCB = FZ_SWITCH + 2;
inline constexpr uint8_t FZ_VKXM = FZ_SWITCH + 3;
static_assert(FZ_VKXM + 1 == EXEC_FUSE_FIRST, "the tests against a variable and VKXM fill the gap below the fused range");

// Pre-decoded operands. Beside the dispatch copy (in the same block, at
// exec_fuse_records_at(size)) lies a record area of twice the code's size:
// a sequence starting at code offset `at` that has a record keeps it at
// 2 * at, inside the twice-as-long span of its own bytes, so that records
// never overlap and the loop finds one from pc alone. Records hold numbers
// only (variable numbers, constants, lengths), the same for every process.
//
// VKXK: v1 v2 k1 op1 TTX_op2 X k2 op3 MOVE; VKXM: v1 v2 k1 op1 TTX_op2 X MOVE.
struct ExecFusedExpr {
  int32_t k1, k2;       // the constants as PUSHBYTE/PUSHINT/PUSHLONG push them
  uint16_t v1, v2, x;   // variable numbers
  uint8_t op1, op2, op3;  // OP_ADD..OP_MOD
  uint8_t length;       // bytes of the sequence
};
static_assert(sizeof(ExecFusedExpr) <= 2 * 14, "a record fits in twice its shortest sequence");

// XCB: X_INCR/X_DECR x; PUSH_B/PUSH v; k; CBxx (long, F_ or B_ form).
// The test branches when v lies in [lo, lo + span] (32-bit unsigned
// arithmetic), or when it does not with invert set.
struct __attribute__((packed)) ExecFusedStep {
  int32_t lo;
  uint32_t span;
  int16_t taken;       // the branch target less the sequence's offset
  uint16_t x, v;       // variable numbers
  int8_t step;         // 1 X_INCR, -1 X_DECR
  uint8_t invert;      // 0 or 1
  uint8_t length;      // bytes of the sequence
};
static_assert(sizeof(ExecFusedStep) <= 2 * 9, "a record fits in twice its shortest sequence");

// VCB: PUSH_B/PUSH a; PUSH_B/PUSH b; CBxx (long, F_ or B_ form). Both
// variables are read when the test runs, so a bound that changes inside the
// loop is seen. An XVCB before it (3 bytes: X_INCR/X_DECR and its u16) reads
// this record at its own offset + 3.
struct __attribute__((packed)) ExecFusedTest {
  int16_t taken;     // the branch target less the sequence's offset
  uint16_t a, b;     // variable numbers
  uint8_t branches;  // bit r + 1 set when the comparison result r (-1, 0, 1) branches
  uint8_t length;    // bytes of the sequence
};
static_assert(sizeof(ExecFusedTest) <= 2 * 6, "a record fits in twice its shortest sequence");

// LAXYZ, LTPEM: a loop body (AXYZ or TPEM) and an XCB right behind it
// whose branch goes back to the body's start. The XCB's record lies at its
// own offset (length bytes on).
struct __attribute__((packed)) ExecFusedLoop {
  uint16_t i, j, a;  // the element's index variables and the array
  uint16_t x, y, z;  // AXYZ: X, Y, Z; TPEM: the target, X, unused
  uint8_t op1, op2;  // OP_ADD..OP_MOD: AXYZ the TXY_ and TTX_ operations; TPEM op2 only
  uint8_t body;      // the fused opcode of the body alone
  uint8_t length;    // bytes of the body
};
static_assert(sizeof(ExecFusedLoop) <= 2 * 13, "a record fits in twice its shortest body");

// SWITCH: SWITCH_T whose selector is a variable and whose keys are
// implied (indices) or LONG constants, the table's numbers decoded; the
// keys and targets are read from the code.
struct ExecFusedSwitch {
  int32_t base, step;  // the table's base and step
  int32_t count;       // entries
  int32_t fallback;    // the default less the instruction's offset
  uint16_t selector;   // variable number
  uint8_t entries;     // the first entry less the instruction's offset
  uint8_t key_size;    // key bytes: 0 implied, 1 to 4 a LONG constant
  uint8_t target_size;
};
static_assert(sizeof(ExecFusedSwitch) <= 2 * 13, "a record fits in twice the shortest SWITCH_T");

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
// the records of its pre-decoded sequences into records (2 * size bytes;
// without it those sequences are not fused): the number of fused
// sequences, or -1 when the code cannot be walked (out then holds a plain
// copy). Exposed for tests.
int exec_fuse_code(const uint8_t* code, uint32_t size, uint8_t* out, uint8_t* records = nullptr);

namespace exi {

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

// The element (i, j) of a 2-D LONG array x with LONG indices within its
// bounds: its address; null for everything else (POFF then decides).
inline char* long_element2(const Symbol* x, const Symbol* i, const Symbol* j) {
  using namespace symflags;
  if ((x->flags & (STRING | ARRAY | DOUBLE)) != ARRAY || x->v.p == nullptr || x->ndims != 2 ||
      x->dim_end == nullptr || !is_long(i) || !is_long(j))
    return nullptr;
  const DimPair* pairs = x->dim_end - 2;
  const int32_t a = i->v.l, b = j->v.l;
  if (a < 1 || a > pairs[0].size || b < 1 || b > pairs[1].size) return nullptr;
  return x->v.p + (static_cast<int64_t>(a - 1) * pairs[0].stride + static_cast<int64_t>(b - 1) * pairs[1].stride) * 4;
}

// Where SWITCH_T at insn with record e sends a selector of LONG value
// `value`, as exi::switch_t sends it.
inline const uint8_t* switch_fused(const uint8_t* insn, const ExecFusedSwitch& e, int32_t value) {
  int64_t x = static_cast<int64_t>(value) - e.base;
  const uint8_t* fallback = insn + e.fallback;
  if (e.step != 0) {
    if (x % e.step != 0) return fallback;
    x /= e.step;
  }
  const int width = e.key_size + e.target_size;
  const uint8_t* entries = insn + e.entries;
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

// A field of a record that may lie at any even address.
template <typename T>
inline T record_field(const uint8_t* field) {
  T value;
  std::memcpy(&value, field, sizeof value);
  return value;
}

// The distance from pc to its dispatch byte in the running object's copy
// (made on first use), or 0 when pc lies outside the running object's code,
// fusing is off or the object has no copy. With a copy, *records is set so
// that the record of a sequence whose opcode is at p lies at 2 * p + *records.
intptr_t fuse_delta(const uint8_t* pc, intptr_t* records);

}  // namespace exi
