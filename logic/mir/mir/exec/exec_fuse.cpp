// The fusing pass: walks an object's code, finds its jump targets and marks
// the hot sequences of exec_fuse.h in a dispatch copy of the code, which the
// ordinary loop dispatches on.
#include "logic/mir/mir/exec/exec_fuse.h"
#include "logic/mir/mir/exec/exec_fuse_call.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/exec/exec_int.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/obj_loader.h"

namespace {

int g_fusing = 1;

// oic::loop_code of an object whose code could not be walked: no copy.
const uint8_t kNoCopy[1] = {OP_LAST};

struct Ins {
  uint32_t at;
  uint8_t op;
};

// ---- Pattern classes ----------------------------------------------------------

namespace cls {
// The instruction classes of EXEC_FUSE_FORMS' patterns (exec_fuse.h).
enum Cls : uint8_t { V, IX, K, KD, S, A, CB, TTX, TXY, STEP, NEG, TB, POFF, MOVE, BRA, SW, JSR, JSRN, JSR0, RET };
}  // namespace cls

bool in_class(cls::Cls c, uint8_t op) {
  switch (c) {
    case cls::V: return op == OP_PUSH_B || op == OP_PUSH;
    case cls::IX: return op == OP_PUSH_B || op == OP_PUSH || op == OP_TX_INCR || op == OP_TX_DECR;
    case cls::K: return op == OP_PUSHBYTE || op == OP_PUSHINT || op == OP_PUSHLONG;
    case cls::S: return op == OP_PUSHS_B || op == OP_PUSHS || op == OP_PUSHS_3B;
    case cls::KD: return op == OP_PUSHFP_B || op == OP_PUSHFP;
    case cls::A: return op >= OP_ADD && op <= OP_MOD;
    case cls::CB:
      return (op >= OP_CBGT && op <= OP_CBNE) || (op >= OP_F_CBGT && op <= OP_F_CBNE) ||
             (op >= OP_B_CBGT && op <= OP_B_CBNE);
    case cls::TTX: return op >= OP_TTX_ADD && op <= OP_TTX_MOD;
    case cls::TXY: return op >= OP_TXY_ADD && op <= OP_TXY_MOD;
    case cls::STEP: return op == OP_X_INCR || op == OP_X_DECR;
    case cls::NEG: return op == OP_NEG;
    case cls::TB:
      return (op >= OP_TBGT && op <= OP_TBNE) || (op >= OP_F_TBGT && op <= OP_F_TBNE) ||
             (op >= OP_B_TBGT && op <= OP_B_TBNE);
    case cls::POFF: return op == OP_POFF;
    case cls::MOVE: return op == OP_MOVE;
    case cls::BRA: return op == OP_BRA || op == OP_F_BRA || op == OP_B_BRA;
    case cls::SW: return op == OP_SWITCH_T;
    case cls::JSR: return op >= OP_F_JSR && op <= OP_B_JSR_0P;
    case cls::JSRN: return op == OP_F_JSR || op == OP_F_JSR_P || op == OP_B_JSR || op == OP_B_JSR_P;
    case cls::JSR0: return op == OP_F_JSR_0 || op == OP_F_JSR_0P || op == OP_B_JSR_0 || op == OP_B_JSR_0P;
    case cls::RET: return op == OP_RET;
  }
  return false;
}

// The fewest bytes an instruction of the class takes.
constexpr uint32_t min_bytes(cls::Cls c) {
  switch (c) {
    case cls::V: return kobj_fixed_size(OP_PUSH_B);
    case cls::IX: return kobj_fixed_size(OP_PUSH_B);
    case cls::K: return kobj_fixed_size(OP_PUSHBYTE);
    case cls::S: return kobj_fixed_size(OP_PUSHS_B);
    case cls::KD: return kobj_fixed_size(OP_PUSHFP_B);
    case cls::A: return kobj_fixed_size(OP_ADD);
    case cls::CB: return kobj_fixed_size(OP_F_CBGT);
    case cls::TTX: return kobj_fixed_size(OP_TTX_ADD);
    case cls::TXY: return kobj_fixed_size(OP_TXY_ADD);
    case cls::STEP: return kobj_fixed_size(OP_X_INCR);
    case cls::NEG: return kobj_fixed_size(OP_NEG);
    case cls::TB: return kobj_fixed_size(OP_F_TBGT);
    case cls::POFF: return kobj_fixed_size(OP_POFF);
    case cls::MOVE: return kobj_fixed_size(OP_MOVE);
    case cls::BRA: return kobj_fixed_size(OP_F_BRA);
    case cls::SW: return 12;  // the shortest SWITCH_T: its selector the top
    case cls::JSR: return kobj_fixed_size(OP_F_JSR_0);
    case cls::JSRN: return kobj_fixed_size(OP_F_JSR);
    case cls::JSR0: return kobj_fixed_size(OP_F_JSR_0);
    case cls::RET: return kobj_fixed_size(OP_RET);
  }
  return 0;
}

template <size_t N>
constexpr uint32_t min_bytes(const cls::Cls (&pattern)[N], size_t count = N) {
  uint32_t n = 0;
  for (size_t k = 0; k < count && k < N; ++k) n += min_bytes(pattern[k]);
  return n;
}

template <typename T>
constexpr size_t record_size() {
  if constexpr (std::is_void_v<T>)
    return 0;
  else
    return sizeof(T);
}

// ---- Operands ----------------------------------------------------------------

// The variable number of a PUSH_B or PUSH, the value a PUSHBYTE, PUSHINT or
// PUSHLONG pushes, the u16 symbol operand of TTX_op, POFF and the steps.
uint16_t var_operand(const uint8_t* code, const Ins& in) {
  return static_cast<uint16_t>(in.op == OP_PUSH_B ? code[in.at + 1] : exi::u16(code + in.at + 1));
}
int32_t const_operand(const uint8_t* code, const Ins& in) {
  const uint8_t* p = code + in.at + 1;
  return static_cast<int32_t>(in.op == OP_PUSHBYTE ? p[0] : in.op == OP_PUSHINT ? exi::u16(p) : exi::u32(p));
}
uint16_t u16_operand(const uint8_t* code, const Ins& in, uint32_t offset = 1) {
  return static_cast<uint16_t>(exi::u16(code + in.at + offset));
}
// The operation of ADD..MOD, TTX_op or TXY_op as OP_ADD..OP_MOD.
uint8_t arith_of(uint8_t op) {
  if (op >= OP_TTX_ADD && op <= OP_TTX_MOD) return static_cast<uint8_t>(op - OP_TTX_ADD + OP_ADD);
  if (op >= OP_TXY_ADD && op <= OP_TXY_MOD) return static_cast<uint8_t>(op - OP_TXY_ADD + OP_ADD);
  return op;
}

// The jump target of the instruction at `at` (a branch, a relative call or
// a case table's default), or -1 when it has none.
int64_t target_of(const uint8_t* code, uint32_t at) {
  const int64_t distance = kobj_branch_target(code + at, 0);
  return distance == KOBJ_NO_TARGET ? -1 : static_cast<int64_t>(at) + distance;
}

// Compare-and-branch: the comparison results (-1, 0, 1 at bits 0, 1, 2)
// that branch, for GT, GE, LT, LE, EQ, NE of every form.
uint8_t branches_of(uint8_t cb) {
  static constexpr uint8_t kBranches[6] = {4, 6, 1, 3, 2, 5};
  const uint8_t first = cb >= OP_B_CBGT ? OP_B_CBGT : cb >= OP_F_CBGT ? OP_F_CBGT : OP_CBGT;
  return kBranches[cb - first];
}
// The same for a test of the top's sign against 0 (TBGT, TBLE, TBEQ, TBNE of
// every form).
uint8_t sign_branches_of(uint8_t tb) {
  static constexpr uint8_t kBranches[4] = {4, 3, 2, 5};
  const uint8_t first = tb >= OP_B_TBGT ? OP_B_TBGT : tb >= OP_F_TBGT ? OP_F_TBGT : OP_TBGT;
  return kBranches[tb - first];
}

// ---- Builders ----------------------------------------------------------------

// One place the matcher tries a form: the instructions from ins[0] (n of
// them), the copy and the record area, and what the pass has done so far.
struct Site {
  const uint8_t* code;
  uint32_t size;
  const Ins* ins;
  size_t n;
  uint8_t* out;
  uint8_t* records;
  const std::vector<uint8_t>* target;
  uint32_t* records_end;
  int* fused;

  // Whether ins[from + 1] .. ins[from + count - 1] may join ins[from]: none
  // is a jump target.
  bool joinable(size_t from, size_t count) const {
    for (size_t k = 1; k < count; ++k)
      if ((*target)[ins[from + k].at]) return false;
    return true;
  }
  // The record of the sequence at ins[k].
  template <typename T>
  void put(size_t k, const T& record) const {
    std::memcpy(records + 2 * static_cast<size_t>(ins[k].at), &record, sizeof record);
  }
  // ins[k] marked with op, its record (size bytes) written.
  void mark(size_t k, uint8_t op, size_t record) const {
    out[ins[k].at] = op;
    ++*fused;
    *records_end = std::max<uint32_t>(*records_end, ins[k].at + static_cast<uint32_t>((record + 1) / 2));
  }
  uint32_t end_of(size_t k) const { return ins[k].at + kobj_fixed_size(ins[k].op); }
  uint8_t length(size_t first, size_t last) const { return static_cast<uint8_t>(end_of(last) - ins[first].at); }
};

// The record of the test at ins[k]: CB (v k CBxx, ExecFusedTestK) or VCB
// (v v CBxx, ExecFusedTest); false when its branch is too far for the
// record.
// The branch of a test's record (taken, branches, length) for the sequence
// from ins[first] to its compare-and-branch ins[cb]; false when the branch
// is too far for the record.
template <typename T>
bool branch_fields(const Site& s, size_t first, size_t cb, T* e) {
  const int64_t taken = target_of(s.code, s.ins[cb].at) - s.ins[first].at;
  if (taken < INT16_MIN || taken > INT16_MAX) return false;
  e->taken = static_cast<int16_t>(taken);
  e->branches = branches_of(s.ins[cb].op);
  e->length = s.length(first, cb);
  return true;
}

template <typename T>
bool test_record(const Site& s, size_t k) {
  T e{};
  if (!branch_fields(s, k, k + 2, &e)) return false;
  if constexpr (std::is_same_v<T, ExecFusedTestK>) {
    e.v = var_operand(s.code, s.ins[k]);
    e.k = const_operand(s.code, s.ins[k + 1]);
  } else {
    e.a = var_operand(s.code, s.ins[k]);
    e.b = var_operand(s.code, s.ins[k + 1]);
  }
  s.put(k, e);
  return true;
}

// The step's record at ins[k], its test `test` bytes from it.
void step_record(const Site& s, size_t k, int16_t test = 0) {
  ExecFusedStep e{};
  e.x = u16_operand(s.code, s.ins[k]);
  e.step = s.ins[k].op == OP_X_INCR ? 1 : -1;
  e.test = test;
  s.put(k, e);
}

// A step with its test (CB with a constant, VCB with a variable) right
// behind it at ins[k]: both records; the test keeps its own fused opcode
// unless a jump target splits it (which refuses a test against a variable).
bool step_and_test(const Site& s, size_t k, bool against_variable) {
  if (against_variable && !s.joinable(k + 1, 3)) return false;
  if (!(against_variable ? test_record<ExecFusedTest>(s, k + 1) : test_record<ExecFusedTestK>(s, k + 1))) return false;
  step_record(s, k, static_cast<int16_t>(s.ins[k + 1].at - s.ins[k].at));
  if (s.joinable(k + 1, 3))
    s.mark(k + 1, against_variable ? FZ_VCB : FZ_CB, against_variable ? sizeof(ExecFusedTest) : sizeof(ExecFusedTestK));
  return true;
}

// The record of the SWITCH_T at insn; false when it is not fused (a
// selector that is no variable nor the top, keys that are no LONG, numbers
// out of the record's range).
bool switch_record(const uint8_t* insn, ExecFusedSwitch* out) {
  // The selector: a variable, or the top of the stack (as the compiler
  // leaves an ON CASE's expression).
  const uint8_t kind = insn[1];
  if (kind != KIND_VAR8 && kind != KIND_VAR16 && kind != KIND_TOP) return false;
  KobjSwitchTable t;
  kobj_switch_table(insn, &t);
  const bool long_keys = t.key_kind == 0 || (t.key_kind >= KIND_LONG8 && t.key_kind <= KIND_LONG32);
  if (!t.numbers_valid || !long_keys || t.count > INT32_MAX || t.fallback < INT32_MIN || t.fallback > INT32_MAX ||
      t.base < INT32_MIN || t.base > INT32_MAX || t.step < INT32_MIN || t.step > INT32_MAX || t.entries > 0xFF)
    return false;
  ExecFusedSwitch& e = *out;
  e = ExecFusedSwitch{};
  e.base = static_cast<int32_t>(t.base);
  e.step = static_cast<int32_t>(t.step);
  e.count = static_cast<int32_t>(t.count);
  e.fallback = static_cast<int32_t>(t.fallback);
  e.from_top = kind == KIND_TOP;
  e.selector = static_cast<uint16_t>(kind == KIND_TOP ? 0 : kind == KIND_VAR8 ? insn[2] : exi::u16(insn + 2));
  e.entries = static_cast<uint8_t>(t.entries);
  e.key_size = static_cast<uint8_t>(t.key_size);
  e.target_size = static_cast<uint8_t>(t.target_size);
  e.dense = t.key_kind == 0 && t.step == 0 && t.target_size == 1 && t.count >= 0 &&
            2 * static_cast<size_t>(t.entries) >= kSwitchTargetsAt &&
            t.fallback >= INT16_MIN && t.fallback <= INT16_MAX;
  return true;
}

// The record of the SWITCH_T at code + at (false as switch_record) into the
// record area; a dense table's targets behind it.
bool put_switch(const uint8_t* code, uint8_t* records, uint32_t at, ExecFusedSwitch* out) {
  const uint8_t* insn = code + at;
  if (!switch_record(insn, out)) return false;
  uint8_t* rec = records + 2 * static_cast<size_t>(at);
  std::memcpy(rec, out, sizeof *out);
  if (out->dense) {
    KobjSwitchTable t;
    kobj_switch_table(insn, &t);
    for (int64_t i = 0; i < t.count; ++i) {
      // 1 less a byte's distance, or the default's (checked above).
      const auto target = static_cast<int16_t>(kobj_switch_entry(insn, t, i));
      std::memcpy(rec + kSwitchTargetsAt + 2 * i, &target, sizeof target);
    }
  }
  return true;
}

int fuse_SWITCH(const Site& s) {
  ExecFusedSwitch e;
  return put_switch(s.code, s.records, s.ins[0].at, &e) ? 1 : 0;
}

// The branch at ins[k] goes forward to a SWITCH_T that is fused (with a
// selector on the top, if top): the table's offset less the branch's, its
// record written now (the pass marks the table when it gets there, with the
// same record); 0 for any other target.
int32_t branch_to_switch(const Site& s, size_t k, bool top) {
  const int64_t to = target_of(s.code, s.ins[k].at);
  if (to <= static_cast<int64_t>(s.ins[k].at)) return 0;
  // The target is an instruction start still to come.
  const Ins* end = s.ins + s.n;
  const Ins* t = std::lower_bound(s.ins + k, end, to, [](const Ins& in, int64_t at) { return in.at < at; });
  ExecFusedSwitch e;
  if (t == end || t->at != to || t->op != OP_SWITCH_T || !switch_record(s.code + to, &e) || (top && !e.from_top))
    return 0;
  put_switch(s.code, s.records, static_cast<uint32_t>(to), &e);
  return static_cast<int32_t>(to - s.ins[k].at);
}
int fuse_PVKSW(const Site& s) {
  ExecFusedVarKSwitch e{};
  e.table = branch_to_switch(s, 3, true);
  if (e.table == 0) return 0;
  e.table += static_cast<int32_t>(s.ins[3].at - s.ins[0].at);
  e.v = var_operand(s.code, s.ins[0]);
  e.k = const_operand(s.code, s.ins[1]);
  e.op = exi::fused_const_op_of(s.ins[2].op, e.k);
  s.put(0, e);
  return 4;
}
int fuse_BSW(const Site& s) {
  ExecFusedToSwitch e{};
  e.table = branch_to_switch(s, 0, false);
  if (e.table == 0) return 0;
  s.put(0, e);
  return 1;
}

ExecFusedExpr expr_record(const Site& s) {
  ExecFusedExpr e{};
  e.v1 = var_operand(s.code, s.ins[0]);
  e.v2 = var_operand(s.code, s.ins[1]);
  e.k1 = const_operand(s.code, s.ins[2]);
  e.op1 = exi::fused_const_op_of(s.ins[3].op, e.k1);
  e.op2 = arith_of(s.ins[4].op);
  e.x = u16_operand(s.code, s.ins[4]);
  e.op3 = OP_ADD;  // VKXM: the last step adds 0
  return e;
}
int fuse_VKXK(const Site& s) {
  ExecFusedExpr e = expr_record(s);
  e.k2 = const_operand(s.code, s.ins[5]);
  e.op3 = exi::fused_const_op_of(s.ins[6].op, e.k2);
  e.length = s.length(0, 7);
  s.put(0, e);
  return 8;
}
int fuse_VKXM(const Site& s) {
  ExecFusedExpr e = expr_record(s);
  e.length = s.length(0, 5);
  s.put(0, e);
  return 6;
}
// Where the unconditional branch at ins[k] goes, from the sequence's start;
// false when that is too far for a record.
bool branch_next(const Site& s, size_t k, int16_t* next) {
  const int64_t d = target_of(s.code, s.ins[k].at) - s.ins[0].at;
  if (d < INT16_MIN || d > INT16_MAX) return false;
  *next = static_cast<int16_t>(d);
  return true;
}
int fuse_VKMB(const Site& s) {
  ExecFusedSetK e{};
  int16_t next;
  if (!branch_next(s, 3, &next)) return 0;
  e.next = next;
  e.v = var_operand(s.code, s.ins[0]);
  e.k = const_operand(s.code, s.ins[1]);
  s.put(0, e);
  return 3;
}

// Whether the test at ins[1..3] compares the variable the step at ins[0]
// steps, pushed first, with the comparison results `branches` (3: LE).
bool tests_stepped(const Site& s, uint8_t branches) {
  return branches_of(s.ins[3].op) == branches && var_operand(s.code, s.ins[1]) == u16_operand(s.code, s.ins[0]);
}
int fuse_FCB(const Site& s) { return tests_stepped(s, 3) && step_and_test(s, 0, false) ? 4 : 0; }
int fuse_FVCB(const Site& s) { return tests_stepped(s, 3) && step_and_test(s, 0, true) ? 4 : 0; }
int fuse_XCB(const Site& s) { return step_and_test(s, 0, false) ? 4 : 0; }
// A FOR loop whose body is v1 = (v2 op k) op X, its step and test x <= the
// bound behind it and the test's branch back to the body: the body's record
// (VKXM's, the form it falls back to), the step's and the test's as FCB or
// FVCB and CB or VCB mark them.
int vkx_loop(const Site& s, bool bound_variable) {
  Site step = s;
  step.ins = s.ins + 6;
  step.n = s.n - 6;
  if (target_of(s.code, s.ins[9].at) != s.ins[0].at || !tests_stepped(step, 3) ||
      !step_and_test(step, 0, bound_variable))
    return 0;
  fuse_VKXM(s);
  s.mark(6, bound_variable ? FZ_FVCB : FZ_FCB, sizeof(ExecFusedStep));
  return 10;
}
int fuse_LVKXM(const Site& s) { return vkx_loop(s, false); }
int fuse_LVKXV(const Site& s) { return vkx_loop(s, true); }
int fuse_XVCB(const Site& s) { return step_and_test(s, 0, true) ? 4 : 0; }
// A step and a branch back to a test fused as `test` (CB or VCB), whose
// record is already written.
int step_back_to_test(const Site& s, uint8_t test) {
  const int64_t to = target_of(s.code, s.ins[1].at);
  if (to < 0 || to >= s.ins[0].at || s.out[to] != test || to - s.ins[0].at < INT16_MIN) return 0;
  step_record(s, 0, static_cast<int16_t>(to - s.ins[0].at));
  return 2;
}
// The same where the test (its record written) is x >= its bound, x the
// variable stepped: its first variable and its branches (GE: 2 and 4).
template <typename T>
int step_back_to_exit(const Site& s, uint8_t test) {
  const int64_t to = target_of(s.code, s.ins[1].at);
  if (to < 0 || to >= s.ins[0].at || s.out[to] != test) return 0;
  T e;
  std::memcpy(&e, s.records + 2 * to, sizeof e);
  uint16_t tested;
  if constexpr (std::is_same_v<T, ExecFusedTestK>)
    tested = e.v;
  else
    tested = e.a;
  if (e.branches != 6 || tested != u16_operand(s.code, s.ins[0])) return 0;
  return step_back_to_test(s, test);
}
int fuse_WBCB(const Site& s) { return step_back_to_exit<ExecFusedTestK>(s, FZ_CB); }
int fuse_WBVCB(const Site& s) { return step_back_to_exit<ExecFusedTest>(s, FZ_VCB); }
int fuse_XBCB(const Site& s) { return step_back_to_test(s, FZ_CB); }
int fuse_XBVCB(const Site& s) { return step_back_to_test(s, FZ_VCB); }
// A branch back to a test fused as `test` (CB or VCB), whose record is
// already written: a top-tested WHILE loop's branch from its end.
int back_to_test(const Site& s, uint8_t test) {
  const int64_t to = target_of(s.code, s.ins[0].at);
  if (to < 0 || to >= s.ins[0].at || s.out[to] != test || to - s.ins[0].at < INT16_MIN) return 0;
  ExecFusedToTest e{};
  e.test = static_cast<int16_t>(to - s.ins[0].at);
  s.put(0, e);
  return 1;
}
int fuse_BCB(const Site& s) { return back_to_test(s, FZ_CB); }
int fuse_BVCB(const Site& s) { return back_to_test(s, FZ_VCB); }
// A FOR loop's test with a negative constant step: (v op1 k1 or w) op2 -k2
// against 0, the TB's branch in the record.
int for_test(const Site& s, bool bound_variable) {
  ExecFusedForTest e{};
  const int64_t taken = target_of(s.code, s.ins[6].at) - s.ins[0].at;
  if (taken < INT16_MIN || taken > INT16_MAX) return 0;
  e.taken = static_cast<int16_t>(taken);
  e.branches = sign_branches_of(s.ins[6].op);
  e.length = s.length(0, 6);
  e.v = var_operand(s.code, s.ins[0]);
  if (bound_variable) {
    e.w = var_operand(s.code, s.ins[1]);
    e.op1 = s.ins[2].op;
  } else {
    e.k1 = const_operand(s.code, s.ins[1]);
    e.op1 = exi::fused_const_op_of(s.ins[2].op, e.k1);
  }
  e.k2 = exi::wrap_sub(0, const_operand(s.code, s.ins[3]));
  e.op2 = exi::fused_const_op_of(s.ins[5].op, e.k2);
  s.put(0, e);
  return 7;
}
int fuse_FTK(const Site& s) { return for_test(s, false); }
int fuse_FTV(const Site& s) { return for_test(s, true); }
// v1 = v2 op k, the constant negated by a NEG behind it (NSTEP) or not.
int var_op_constant(const Site& s, bool negated) {
  const size_t op = negated ? 4 : 3;
  ExecFusedNegStep e{};
  e.v1 = var_operand(s.code, s.ins[0]);
  e.v2 = var_operand(s.code, s.ins[1]);
  e.k = const_operand(s.code, s.ins[2]);
  if (negated) e.k = exi::wrap_sub(0, e.k);
  e.op = exi::fused_const_op_of(s.ins[op].op, e.k);
  e.length = s.length(0, op + 1);
  s.put(0, e);
  return static_cast<int>(op) + 2;
}
int fuse_NSTEP(const Site& s) { return var_op_constant(s, true); }
// Whether the pushes at the instructions `at` all push one variable (a
// loop's variable, stepped and tested).
bool one_variable(const Site& s, std::initializer_list<size_t> at) {
  for (size_t k : at)
    if (var_operand(s.code, s.ins[k]) != var_operand(s.code, s.ins[*at.begin()])) return false;
  return true;
}
// A FOR loop's negative step with its test right behind it (to a constant
// or a variable bound), as the compiler writes them: v = v + -k, then
// (v - end) * -k <= 0 (TBLE), one variable v. The step's record and the test's, which keeps
// its own fused opcode for the jump into the loop; nothing but the test
// itself may be a jump target. Other operations keep NSTEP and FTK or FTV.
int neg_step_and_test(const Site& s, bool bound_variable) {
  const uint8_t tb = s.ins[12].op;
  if (s.ins[4].op != OP_ADD || s.ins[8].op != OP_SUB || s.ins[11].op != OP_MUL ||
      (tb != OP_TBLE && tb != OP_F_TBLE && tb != OP_B_TBLE) || !one_variable(s, {0, 1, 6}) || !s.joinable(6, 7))
    return 0;
  Site test = s;
  test.ins = s.ins + 6;
  test.n = s.n - 6;
  if (for_test(test, bound_variable) == 0) return 0;
  var_op_constant(s, true);
  s.mark(6, bound_variable ? FZ_FTV : FZ_FTK, sizeof(ExecFusedForTest));
  return 13;
}
int fuse_NFK(const Site& s) { return neg_step_and_test(s, false); }
int fuse_NFV(const Site& s) { return neg_step_and_test(s, true); }
// A FOR loop's constant step v = v + k with its test right behind it (the
// same v <= a constant or a variable, CBLE as a CB or VCB): the step's record and
// the test's, which keeps its own fused opcode for the jump into the loop.
int up_step_and_test(const Site& s, bool bound_variable) {
  const uint8_t cb = s.ins[7].op;
  if (s.ins[3].op != OP_ADD || (cb != OP_CBLE && cb != OP_F_CBLE && cb != OP_B_CBLE) || !one_variable(s, {0, 1, 5}) ||
      !s.joinable(5, 3))
    return 0;
  if (!(bound_variable ? test_record<ExecFusedTest>(s, 5) : test_record<ExecFusedTestK>(s, 5))) return 0;
  var_op_constant(s, false);
  s.mark(5, bound_variable ? FZ_VCB : FZ_CB, bound_variable ? sizeof(ExecFusedTest) : sizeof(ExecFusedTestK));
  return 8;
}
int fuse_PFK(const Site& s) { return up_step_and_test(s, false); }
int fuse_PFV(const Site& s) { return up_step_and_test(s, true); }
int fuse_VKM(const Site& s) { return var_op_constant(s, false); }
int fuse_VCB(const Site& s) { return test_record<ExecFusedTest>(s, 0) ? 3 : 0; }

// TPEM's (tpem) or AXYZ's record at ins[0].
ExecFusedLoop body_record(const Site& s, bool tpem) {
  ExecFusedLoop e{};
  const Ins* q = tpem ? s.ins + 1 : s.ins;  // the first index
  e.i = var_operand(s.code, q[0]);
  e.j = var_operand(s.code, q[1]);
  e.a = u16_operand(s.code, q[2]);
  if (tpem) {
    e.x = var_operand(s.code, s.ins[0]);
    e.y = u16_operand(s.code, s.ins[4]);
  } else {
    e.x = u16_operand(s.code, s.ins[3]);
    e.y = u16_operand(s.code, s.ins[3], 3);
    e.z = u16_operand(s.code, s.ins[4]);
    e.op1 = arith_of(s.ins[3].op);
  }
  e.op2 = arith_of(s.ins[4].op);
  e.length = s.length(0, 5);
  return e;
}
int fuse_TPEM(const Site& s) {
  s.put(0, body_record(s, true));
  return 6;
}
int fuse_AXYZ(const Site& s) {
  s.put(0, body_record(s, false));
  return 6;
}
// A body and an XCB behind it whose branch goes back to the body.
int fuse_loop(const Site& s, bool tpem) {
  if (target_of(s.code, s.ins[9].at) != s.ins[0].at || !test_record<ExecFusedTestK>(s, 7)) return 0;
  step_record(s, 6, static_cast<int16_t>(s.ins[7].at - s.ins[6].at));
  s.put(0, body_record(s, tpem));
  s.mark(6, FZ_XCB, sizeof(ExecFusedStep));
  if (s.joinable(7, 3)) s.mark(7, FZ_CB, sizeof(ExecFusedTestK));
  return 10;
}
int fuse_LTPEM(const Site& s) { return fuse_loop(s, true); }
int fuse_LAXYZ(const Site& s) { return fuse_loop(s, false); }

int fuse_PEM(const Site& s) {
  ExecFusedElementOp e{};
  e.i = var_operand(s.code, s.ins[0]);
  e.j = var_operand(s.code, s.ins[1]);
  e.a = u16_operand(s.code, s.ins[2]);
  e.x = u16_operand(s.code, s.ins[3]);
  e.op = arith_of(s.ins[3].op);
  e.length = s.length(0, 4);
  s.put(0, e);
  return 5;
}
int fuse_P2VK(const Site& s) {
  ExecFusedPair e{};
  e.a = var_operand(s.code, s.ins[0]);
  e.b = var_operand(s.code, s.ins[1]);
  e.k = const_operand(s.code, s.ins[2]);
  e.op1 = exi::fused_const_op_of(s.ins[3].op, e.k);
  e.length = s.length(0, 3);
  s.put(0, e);
  return 4;
}
int fuse_TKM(const Site& s) {
  ExecFusedPair e{};
  e.a = u16_operand(s.code, s.ins[0]);
  e.op1 = arith_of(s.ins[0].op);
  e.k = const_operand(s.code, s.ins[1]);
  e.op2 = exi::fused_const_op_of(s.ins[2].op, e.k);
  e.length = s.length(0, 3);
  s.put(0, e);
  return 4;
}
int fuse_XYZM(const Site& s) {
  ExecFusedXyz e{};
  e.x = u16_operand(s.code, s.ins[0]);
  e.y = u16_operand(s.code, s.ins[0], 3);
  e.op1 = arith_of(s.ins[0].op);
  e.z = u16_operand(s.code, s.ins[1]);
  e.op2 = arith_of(s.ins[1].op);
  s.put(0, e);
  return 3;
}
int fuse_STEP(const Site& s) {
  step_record(s, 0);
  return 1;
}
int fuse_CB(const Site& s) { return test_record<ExecFusedTestK>(s, 0) ? 3 : 0; }
int fuse_VSCB(const Site& s) {
  ExecFusedTestS e{};
  if (!branch_fields(s, 0, 2, &e)) return 0;
  e.v = var_operand(s.code, s.ins[0]);
  const uint8_t* p = s.code + s.ins[1].at + 1;
  e.offset = s.ins[1].op == OP_PUSHS_B ? p[0] : s.ins[1].op == OP_PUSHS ? exi::u16(p) : exi::u24(p);
  s.put(0, e);
  return 3;
}
int fuse_PVK(const Site& s) {
  ExecFusedVarK e{};
  e.v = var_operand(s.code, s.ins[0]);
  e.k = const_operand(s.code, s.ins[1]);
  e.op = exi::fused_const_op_of(s.ins[2].op, e.k);
  e.length = s.length(0, 2);
  s.put(0, e);
  return 3;
}
// How many instructions on from the element pushed by the POFF at
// ins[poff] the code is sure to read it as a value, counting the POFF as 1
// (0 when it may take it as a place). The reader is one of the next four
// instructions and nothing before it changes a variable: an operation, a
// TTX_op or a test right behind the POFF takes the top; behind a pushed
// variable or constant, an operation or a test takes both; behind a further
// element (i POFF b), that POFF takes it as an index or the operation or
// test as an operand. Behind a further element of two pushed indices
// (i j POFF b) that holds only where b takes both as indices (an array of
// two or more dimensions: the operation or test takes the element, or b's
// POFF takes it as an index); b of one dimension would leave it below for a
// later reader, the target of a MOVE among them. Which b is known only as
// the code runs (its shape may come with its link), so such a reach carries
// in its high four bits the distance in bytes from the end of the element's
// sequence to b's POFF, whose array the loop tests (exec_fuse.h).
uint8_t element_reach(const Site& s, size_t poff) {
  using namespace cls;
  auto is = [&](size_t k, std::initializer_list<Cls> classes) {
    if (poff + k >= s.n) return false;
    for (Cls c : classes)
      if (in_class(c, s.ins[poff + k].op)) return true;
    return false;
  };
  if (is(1, {A, TTX, CB})) return 2;
  if (is(1, {V, K}) && is(2, {A, CB})) return 3;
  if (is(1, {V}) && is(2, {POFF}) && is(3, {A, CB})) return 4;
  if (is(1, {V}) && is(2, {V}) && is(3, {POFF}) && is(4, {A, CB})) {
    // The distance has the four bits above the ticks: a sequence too long
    // for them keeps the element a place.
    const uint32_t further = s.ins[poff + 3].at - s.ins[poff + 1].at;
    if (further > 0xFFu >> 4) return 0;
    return static_cast<uint8_t>(5 | further << 4);
  }
  return 0;
}
// The reach byte of a sequence of `count` instructions whose last is the
// POFF (0 when the element is pushed as its pointer): the ticks up to the
// reader, the sequence's own included, with element_reach's distance.
uint8_t sequence_reach(const Site& s, size_t poff, size_t count) {
  const uint8_t reach = element_reach(s, poff);
  if (reach == 0) return 0;
  // Ticks past the low four bits would change the distance above them.
  const size_t ticks = (reach & exi::kReachTicks) + count - 1;
  if (ticks > exi::kReachTicks) return 0;
  return static_cast<uint8_t>(ticks | (reach & ~exi::kReachTicks));
}

// PVVP's record fields of i j POFF a at ins[0].
template <typename T>
void element_fields(const Site& s, T* e) {
  e->i = var_operand(s.code, s.ins[0]);
  e->j = var_operand(s.code, s.ins[1]);
  e->a = u16_operand(s.code, s.ins[2]);
  e->length = s.length(0, 2);
  e->reach = sequence_reach(s, 2, 3);
}
int fuse_PVVP(const Site& s) {
  ExecFusedElement e{};
  element_fields(s, &e);
  s.put(0, e);
  return 3;
}
// The variable of an index pushed by PUSH_B, PUSH, TX_INCR or TX_DECR, and
// the step the latter two add to it.
uint16_t index_operand(const uint8_t* code, const Ins& in, int8_t* step) {
  *step = in.op == OP_TX_INCR ? 1 : in.op == OP_TX_DECR ? -1 : 0;
  return *step != 0 ? u16_operand(code, in) : var_operand(code, in);
}
int fuse_P3(const Site& s) {
  ExecFusedElement3 e{};
  e.h = index_operand(s.code, s.ins[0], &e.dh);
  e.i = index_operand(s.code, s.ins[1], &e.di);
  e.j = index_operand(s.code, s.ins[2], &e.dj);
  e.stepped = (e.dh | e.di | e.dj) != 0;
  e.a = u16_operand(s.code, s.ins[3]);
  e.length = s.length(0, 3);
  e.reach = sequence_reach(s, 3, 4);
  if (e.reach > exi::kReachTicks) e.b = u16_operand(s.code, s.ins[6]);
  s.put(0, e);
  return 4;
}
// P3AM keeps P3's record of its first four instructions and reads the rest
// from the PEAM record of the read behind them, which the pass marks next:
// any other case runs as P3 and that PEAM.
int fuse_P3AM(const Site& s) { return fuse_P3(s); }
int fuse_VEM(const Site& s) {
  ExecFusedElementMove e{};
  element_fields(s, &e);
  e.move_length = s.length(0, 3);
  s.put(0, e);
  return 4;
}
// PEA's record fields of i j POFF a; op at ins[0].
template <typename T>
void element_op_fields(const Site& s, T* e) {
  element_fields(s, e);
  e->op = s.ins[3].op;
  e->op_length = s.length(0, 3);
}
int fuse_PEA(const Site& s) {
  ExecFusedElementA e{};
  element_op_fields(s, &e);
  s.put(0, e);
  return 4;
}
int fuse_PEAM(const Site& s) {
  ExecFusedElementAM e{};
  element_op_fields(s, &e);
  e.x = u16_operand(s.code, s.ins[4]);
  e.op2 = arith_of(s.ins[4].op);
  e.move_length = s.length(0, 5);
  s.put(0, e);
  return 6;
}
int fuse_ECB(const Site& s) {
  ExecFusedElementTest e{};
  if (!branch_fields(s, 0, 4, &e)) return 0;
  e.i = var_operand(s.code, s.ins[0]);
  e.a = u16_operand(s.code, s.ins[1]);
  e.j = var_operand(s.code, s.ins[2]);
  e.b = u16_operand(s.code, s.ins[3]);
  s.put(0, e);
  return 5;
}
// PVP's record fields of i POFF a at ins[0].
template <typename T>
void element1_fields(const Site& s, T* e) {
  e->i = var_operand(s.code, s.ins[0]);
  e->a = u16_operand(s.code, s.ins[1]);
  e->length = s.length(0, 1);
  e->reach = sequence_reach(s, 1, 2);
}
int fuse_PVP(const Site& s) {
  ExecFusedElement1 e{};
  element1_fields(s, &e);
  s.put(0, e);
  return 2;
}
int fuse_PXP(const Site& s) {
  const uint8_t op = s.ins[0].op;
  if (op != OP_TX_INCR && op != OP_TX_DECR) return 0;
  ExecFusedElementStep e{};
  element1_fields(s, &e);
  e.step = op == OP_TX_INCR ? 1 : -1;
  s.put(0, e);
  return 2;
}
int fuse_EVCB(const Site& s) {
  ExecFusedElementVarTest e{};
  const int64_t taken = target_of(s.code, s.ins[3].at) - s.ins[0].at;
  if (taken < INT16_MIN || taken > INT16_MAX) return 0;
  element1_fields(s, &e);
  e.taken = static_cast<int16_t>(taken);
  e.branches = branches_of(s.ins[3].op);
  e.test_length = s.length(0, 3);
  e.b = var_operand(s.code, s.ins[2]);
  s.put(0, e);
  return 4;
}
int fuse_k(const Site& s, int count) {
  ExecFusedK e{};
  e.k = const_operand(s.code, s.ins[0]);
  e.op = exi::fused_const_op_of(s.ins[1].op, e.k);
  e.length = s.length(0, static_cast<size_t>(count - 1));
  s.put(0, e);
  return count;
}
int fuse_KOPM(const Site& s) { return fuse_k(s, 3); }
int fuse_KOP(const Site& s) { return fuse_k(s, 2); }
// FKX's record fields of PUSHFP n; TTX_op x at ins[0].
template <typename T>
void double_x_fields(const Site& s, T* e) {
  const uint8_t* p = s.code + s.ins[0].at + 1;
  e->n = static_cast<uint16_t>(s.ins[0].op == OP_PUSHFP_B ? p[0] : exi::u16(p));
  e->x = u16_operand(s.code, s.ins[1]);
  e->op = arith_of(s.ins[1].op);
  e->length = s.length(0, 1);
}
int fuse_FKX(const Site& s) {
  ExecFusedDoubleX e{};
  double_x_fields(s, &e);
  s.put(0, e);
  return 2;
}
// FK2's record of the five instructions at ins[0].
void double_x2_fields(const Site& s, ExecFusedDoubleX2* e) {
  double_x_fields(s, &e->first);
  Site second = s;
  second.ins = s.ins + 2;
  second.n = s.n - 2;
  double_x_fields(second, &e->second);
  e->op3 = s.ins[4].op;
  e->op_length = s.length(0, 4);
}
int fuse_FK2(const Site& s) {
  ExecFusedDoubleX2 e{};
  double_x2_fields(s, &e);
  s.put(0, e);
  return 5;
}
int fuse_FK2M(const Site& s) {
  ExecFusedDoubleX2M e{};
  double_x2_fields(s, &e.sum);
  e.z = u16_operand(s.code, s.ins[5]);
  e.op4 = arith_of(s.ins[5].op);
  e.length = s.length(0, 6);
  s.put(0, e);
  return 7;
}
int fuse_FKXA(const Site& s) {
  ExecFusedDoubleXA e{};
  double_x_fields(s, &e);
  e.op2 = s.ins[2].op;
  e.op_length = s.length(0, 2);
  s.put(0, e);
  return 3;
}
int fuse_XYKM(const Site& s) {
  ExecFusedXyk e{};
  e.v = var_operand(s.code, s.ins[0]);
  e.x = u16_operand(s.code, s.ins[1]);
  e.y = u16_operand(s.code, s.ins[1], 3);
  e.op1 = arith_of(s.ins[1].op);
  e.k = const_operand(s.code, s.ins[2]);
  e.op2 = exi::fused_const_op_of(s.ins[3].op, e.k);
  e.length = s.length(0, 4);
  s.put(0, e);
  return 5;
}
int fuse_KNEG(const Site& s) {
  ExecFusedK e{};
  e.k = exi::wrap_sub(0, const_operand(s.code, s.ins[0]));
  e.length = s.length(0, 1);
  s.put(0, e);
  return 2;
}
int fuse_TTXM(const Site& s) {
  ExecFusedX e{};
  e.x = u16_operand(s.code, s.ins[0]);
  e.op = arith_of(s.ins[0].op);
  s.put(0, e);
  return 2;
}
int fuse_CALLN(const Site& s) {
  const uint32_t at = s.ins[0].at;
  if (!exec_fuse_call_site(s.code, s.size, at)) return 0;
  // The u16 distance behind the count, from its own address.
  const uint32_t d = exi::u16(s.code + at + 2);
  const bool back = s.ins[0].op == OP_B_JSR || s.ins[0].op == OP_B_JSR_P;
  const int64_t target = back ? static_cast<int64_t>(at) + 2 - d : static_cast<int64_t>(at) + 2 + d;
  ExecFusedCall e{};
  e.target = static_cast<int32_t>(target - at);
  e.number = static_cast<uint16_t>(exi::u16(s.code + target + 5));
  e.argc = s.code[at + 1];
  // The successor, 4 bytes on, lies inside the code (exec_fuse_call_site).
  e.result = exec_call_result(s.ins[0].op == OP_F_JSR_P || s.ins[0].op == OP_B_JSR_P, s.code[at + 4]);
  s.put(0, e);
  return 1;
}
int fuse_CALL0(const Site& s) {
  const uint32_t at = s.ins[0].at;
  if (!exec_fuse_call_site(s.code, s.size, at)) return 0;
  // The u16 distance right behind the opcode, from its own address.
  const uint32_t d = exi::u16(s.code + at + 1);
  const bool back = s.ins[0].op == OP_B_JSR_0 || s.ins[0].op == OP_B_JSR_0P;
  const int64_t target = back ? static_cast<int64_t>(at) + 1 - d : static_cast<int64_t>(at) + 1 + d;
  ExecFusedCall0 e{};
  e.target = static_cast<int32_t>(target - at);
  e.number = static_cast<uint16_t>(exi::u16(s.code + target + 5));
  s.put(0, e);
  return 1;
}
int fuse_CALL(const Site& s) { return exec_fuse_call_site(s.code, s.size, s.ins[0].at) ? 1 : 0; }
int fuse_RET(const Site&) { return 1; }
// TXY_op is 5 bytes long; the RET right behind it may be a jump target.
int fuse_TXY_RET(const Site& s) {
  const uint32_t at = s.ins[0].at + kobj_fixed_size(OP_TXY_ADD);
  return at < s.size && s.code[at] == OP_RET ? 1 : 0;
}

// ---- The table -----------------------------------------------------------------

struct Form {
  uint8_t op;
  size_t record;  // bytes; 0 for the forms without a record
  size_t join;
  const cls::Cls* pattern;
  size_t length;  // instructions
  int (*build)(const Site&);
};

#define EXEC_FUSE_PATTERN(...) {__VA_ARGS__}
#define EXEC_FUSE_CHECK(name, record, join, pattern, effect)                                                \
  constexpr cls::Cls kPattern_##name[] = EXEC_FUSE_PATTERN pattern;                                         \
  static_assert(record_size<record>() <= 2 * min_bytes(kPattern_##name, join),                              \
                #name "'s record fits in twice the shortest bytes it joins");                                \
  static_assert((join) >= 1 && (join) <= std::size(kPattern_##name), #name "'s unit lies within its pattern");
using namespace cls;
EXEC_FUSE_FORMS(EXEC_FUSE_CHECK)
#undef EXEC_FUSE_CHECK

#define EXEC_FUSE_ROW(name, record, join, pattern, effect) \
  {FZ_##name, record_size<record>(), join, kPattern_##name, std::size(kPattern_##name), fuse_##name},
constexpr Form kForms[] = {EXEC_FUSE_FORMS(EXEC_FUSE_ROW)};
#undef EXEC_FUSE_ROW
#undef EXEC_FUSE_PATTERN

bool matches(const Form& f, const Ins* ins, size_t n) {
  if (n < f.length) return false;
  for (size_t k = 0; k < f.length; ++k)
    if (!in_class(f.pattern[k], ins[k].op)) return false;
  return true;
}
}  // namespace

void exec_set_fusing(int on) { g_fusing = on != 0; }
const uint8_t* exec_dispatch_copy(const oic* object) {
  return object == nullptr || object->loop_code == kNoCopy ? nullptr : object->loop_code;
}
int exec_fusing() { return g_fusing; }

int exec_fuse_code(const uint8_t* code, uint32_t size, uint8_t* out, uint8_t* records) {
  // Bytes from LAST up all end the slice: in the copy they are LAST, so that
  // none is taken for a fused opcode.
  for (uint32_t at = 0; at < size; ++at) out[at] = code[at] < OP_LAST ? code[at] : uint8_t{OP_LAST};
  // Every instruction start, and the jump targets.
  std::vector<Ins> ins;
  std::vector<uint8_t> target(size + 1, 0);
  for (uint32_t at = 0; at < size;) {
    // LAST ends the slice and execution resumes behind its opcode byte.
    const int64_t length = code[at] == OP_LAST ? 1 : sizeof_instruction(code + at, size - at);
    // PUSH_PR also resumes behind its opcode byte, inside its operands:
    // such code is not fused.
    if (length <= 0 || code[at] == OP_PUSH_PR) return -1;
    ins.push_back({at, code[at]});
    // A branch's or call's target; a case table's default and entries.
    for (uint32_t k = 0;; ++k) {
      const int64_t distance = kobj_branch_target(code + at, k);
      if (distance == KOBJ_NO_TARGET) break;
      const int64_t t = static_cast<int64_t>(at) + distance;
      if (t < 0 || t > static_cast<int64_t>(size)) return -1;
      target[static_cast<size_t>(t)] = 1;
    }
    at += static_cast<uint32_t>(length);
  }
  if (records != nullptr) std::memset(records, 0, 2 * static_cast<size_t>(size));
  // Records in use up to this code offset: a sequence whose record would
  // overlap one before it is not fused.
  uint32_t records_end = 0;
  int fused = 0;
  for (size_t i = 0; i < ins.size();) {
    const Site site{code, size, &ins[i], ins.size() - i, out, records, &target, &records_end, &fused};
    int used = 0;
    for (const Form& f : kForms) {
      if (!matches(f, &ins[i], ins.size() - i) || !site.joinable(0, f.join)) continue;
      if (f.record != 0 && (records == nullptr || ins[i].at < records_end)) continue;
      used = f.build(site);
      if (used == 0) continue;
      site.mark(0, f.op, f.record);
      break;
    }
    i += used != 0 ? static_cast<size_t>(used) : 1;
  }
  return fused;
}

namespace exi {

namespace {

// The dispatch copy of the running object's code, made once per loaded
// object for the code all its processes share (kNoCopy when none can be
// made). Out of line, so that the look-up after every call out of the loop
// stays a short function.
__attribute__((noinline)) void make_copy(const oip* o, oic* object) {
  const uint8_t* code = oic_section(object, KOBJ_SEC_CODE);
  const uint32_t size = oic_section_size(object, KOBJ_SEC_CODE);
  // One byte more than the code: pc may reach the code's end (a branch to
  // it, or a last function without RET), and the dispatch there must read
  // inside the copy; LAST ends the slice as any byte from LAST up does.
  // The records of the pre-decoded sequences follow in the same block.
  const uint64_t block = static_cast<uint64_t>(exec_fuse_records_at(size)) + 2 * static_cast<uint64_t>(size);
  auto* copy = size != 0 && block < INT32_MAX
                   ? static_cast<uint8_t*>(mal_allocater(static_cast<int32_t>(block), MAL_ID_POOL, object->pool,
                                                         nullptr))
                   : nullptr;
  if (copy == nullptr || code != o->code || size != o->code_size ||
      exec_fuse_code(code, size, copy, copy + exec_fuse_records_at(size)) < 0) {
    object->loop_code = kNoCopy;
  } else {
    copy[size] = OP_LAST;
    object->loop_code = copy;
  }
}

}  // namespace

intptr_t fuse_delta(const uint8_t* pc, intptr_t* records) {
  const oip* o = kobj_current();
  if (!g_fusing || o == nullptr || o->object == nullptr || pc < o->code || pc >= o->code + o->code_size) return 0;
  oic* object = o->object;
  if (object->loop_code == nullptr) make_copy(o, object);
  if (object->loop_code == kNoCopy) return 0;
  // The record of the sequence at code + at is at records_area + 2 * at.
  *records = static_cast<intptr_t>(
      reinterpret_cast<uintptr_t>(object->loop_code + exec_fuse_records_at(o->code_size)) -
      2 * reinterpret_cast<uintptr_t>(o->code));
  return static_cast<intptr_t>(reinterpret_cast<uintptr_t>(object->loop_code) - reinterpret_cast<uintptr_t>(o->code));
}

}  // namespace exi
