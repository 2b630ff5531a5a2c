// The fusing pass: walks an object's code, finds its jump targets and marks
// the hot sequences of exec_fuse.h in a dispatch copy of the code, which the
// ordinary loop dispatches on.
#include "logic/mir/mir/exec/exec_fuse.h"
#include "logic/mir/mir/exec/exec_fuse_call.h"

#include <cstdint>
#include <cstring>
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

// Variable push: 0 PUSH_B, 1 PUSH; -1 otherwise.
int var_width(uint8_t op) { return op == OP_PUSH_B ? 0 : op == OP_PUSH ? 1 : -1; }
// Constant push: 0 PUSHBYTE, 1 PUSHINT, 2 PUSHLONG; -1 otherwise.
int const_width(uint8_t op) { return op == OP_PUSHBYTE ? 0 : op == OP_PUSHINT ? 1 : op == OP_PUSHLONG ? 2 : -1; }
// ADD..MOD: 0..4; -1 otherwise.
int arith_index(uint8_t op) { return op >= OP_ADD && op <= OP_MOD ? op - OP_ADD : -1; }
// Compare-and-branch: form 0 long, 1 F_, 2 B_; -1 otherwise.
int cb_form(uint8_t op) {
  if (op >= OP_CBGT && op <= OP_CBNE) return 0;
  if (op >= OP_F_CBGT && op <= OP_F_CBNE) return 1;
  if (op >= OP_B_CBGT && op <= OP_B_CBNE) return 2;
  return -1;
}

// The fused opcode for the sequence starting at ins[0] (n instructions
// available) and its length in instructions; 0 when none starts there.
uint8_t match(const Ins* ins, size_t n, int* count) {
  const uint8_t a = ins[0].op;
  const uint8_t b = n > 1 ? ins[1].op : uint8_t{OP_LAST};
  const uint8_t c = n > 2 ? ins[2].op : uint8_t{OP_LAST};
  const uint8_t d = n > 3 ? ins[3].op : uint8_t{OP_LAST};
  const uint8_t e = n > 4 ? ins[4].op : uint8_t{OP_LAST};
  const int vw = var_width(a);
  const bool ttx_b = b >= OP_TTX_ADD && b <= OP_TTX_MOD;
  const uint8_t f = n > 5 ? ins[5].op : uint8_t{OP_LAST};
  if (vw >= 0 && var_width(b) >= 0 && var_width(c) >= 0 && d == OP_POFF && e >= OP_TTX_ADD && e <= OP_TTX_MOD &&
      f == OP_MOVE) {
    *count = 6;
    return static_cast<uint8_t>(FZ_TPEM_BBB + vw * 4 + var_width(b) * 2 + var_width(c));
  }
  if (vw >= 0 && var_width(b) >= 0 && c == OP_POFF && d >= OP_TXY_ADD && d <= OP_TXY_MOD && e >= OP_TTX_ADD &&
      e <= OP_TTX_MOD && f == OP_MOVE) {
    *count = 6;
    return static_cast<uint8_t>(FZ_AXYZ_BB + vw * 2 + var_width(b));
  }
  if (vw >= 0 && var_width(b) >= 0 && c == OP_POFF && d >= OP_TTX_ADD && d <= OP_TTX_MOD && e == OP_MOVE) {
    *count = 5;
    return static_cast<uint8_t>(FZ_PEM_BB + vw * 2 + var_width(b));
  }
  if (vw >= 0 && var_width(b) >= 0 && const_width(c) >= 0 && arith_index(d) >= 0) {
    *count = 4;
    return static_cast<uint8_t>(FZ_P2VK_B_BB + vw * 6 + var_width(b) * 3 + const_width(c));
  }
  if (a >= OP_TTX_ADD && a <= OP_TTX_MOD && const_width(b) >= 0 && arith_index(c) >= 0 && d == OP_MOVE) {
    *count = 4;
    return static_cast<uint8_t>(FZ_TKM_B + const_width(b));
  }
  if (a >= OP_TXY_ADD && a <= OP_TXY_MOD && ttx_b && c == OP_MOVE) {
    *count = 3;
    return FZ_XYZM;
  }
  if (a == OP_X_INCR || a == OP_X_DECR) {
    *count = 1;
    return a == OP_X_INCR ? FZ_X_INCR : FZ_X_DECR;
  }
  if (vw >= 0 && n > 2) {
    const int kw = const_width(b);
    if (kw >= 0) {
      *count = 3;
      if (cb_form(c) >= 0) return static_cast<uint8_t>(FZ_CB_L_BB + cb_form(c) * 6 + vw * 3 + kw);
      if (arith_index(c) >= 0) return static_cast<uint8_t>(FZ_PVK_BB_ADD + (vw * 3 + kw) * 5 + arith_index(c));
    }
    if (var_width(b) >= 0 && c == OP_POFF) {
      *count = 3;
      return static_cast<uint8_t>(FZ_PVVP_BB + vw * 2 + var_width(b));
    }
  }
  const int kw = const_width(a);
  if (kw >= 0 && n > 1 && arith_index(b) >= 0) {
    if (c == OP_MOVE) {
      *count = 3;
      return static_cast<uint8_t>(FZ_KOPM_B_ADD + kw * 5 + arith_index(b));
    }
    *count = 2;
    return static_cast<uint8_t>(FZ_KOP_B_ADD + kw * 5 + arith_index(b));
  }
  if (a >= OP_TTX_ADD && a <= OP_TTX_MOD && b == OP_MOVE) {
    *count = 2;
    return static_cast<uint8_t>(FZ_TTXM_ADD + (a - OP_TTX_ADD));
  }
  return 0;
}

static_assert(FZ_PVVP_BB == FZ_CB_B_WL + 1 && FZ_PVK_BB_ADD == FZ_PVVP_WW + 1, "fused opcode layout");
static_assert(FZ_KOPM_B_ADD == FZ_PVK_WL_MOD + 1 && FZ_KOP_B_ADD == FZ_KOPM_L_MOD + 1, "fused opcode layout");
static_assert(FZ_TTXM_ADD == FZ_KOP_L_MOD + 1 && FZ_P2VK_B_BB == FZ_TTXM_MOD + 1, "fused opcode layout");
static_assert(FZ_P2VK_W_BB == FZ_P2VK_B_WL + 1 && FZ_TKM_B == FZ_P2VK_W_WL + 1, "fused opcode layout");
static_assert(FZ_XYZM == FZ_TKM_L + 1 && FZ_PEM_BB == FZ_XYZM + 1 && FZ_X_INCR == FZ_PEM_WW + 1, "fused opcode layout");
static_assert(FZ_AXYZ_BB == FZ_X_DECR + 1 && FZ_TPEM_BBB == FZ_AXYZ_WW + 1, "fused opcode layout");

static_assert(FZ_VKXK == FZ_TPEM_WWW + 1 && FZ_XCB == FZ_VKXK + 1, "fused opcode layout");
static_assert(FZ_LAXYZ == FZ_XCB + 1 && FZ_LTPEM == FZ_LAXYZ + 1, "fused opcode layout");

bool is_arith(uint8_t op) { return arith_index(op) >= 0; }

// v1 v2 k op TTX_op X k op MOVE starting at ins[0] (n available).
bool match_vkxk(const Ins* ins, size_t n) {
  return n >= 8 && var_width(ins[0].op) >= 0 && var_width(ins[1].op) >= 0 && const_width(ins[2].op) >= 0 &&
         is_arith(ins[3].op) && ins[4].op >= OP_TTX_ADD && ins[4].op <= OP_TTX_MOD && const_width(ins[5].op) >= 0 &&
         is_arith(ins[6].op) && ins[7].op == OP_MOVE;
}

// v1 v2 k op TTX_op X MOVE starting at ins[0] (n available).
bool match_vkxm(const Ins* ins, size_t n) {
  return n >= 6 && var_width(ins[0].op) >= 0 && var_width(ins[1].op) >= 0 && const_width(ins[2].op) >= 0 &&
         is_arith(ins[3].op) && ins[4].op >= OP_TTX_ADD && ins[4].op <= OP_TTX_MOD && ins[5].op == OP_MOVE;
}

// The variable number of a PUSH_B or PUSH, the value a PUSHBYTE, PUSHINT or
// PUSHLONG pushes.
uint16_t var_operand(const uint8_t* code, const Ins& in) {
  return static_cast<uint16_t>(in.op == OP_PUSH_B ? code[in.at + 1] : exi::u16(code + in.at + 1));
}
int32_t const_operand(const uint8_t* code, const Ins& in) {
  const uint8_t* p = code + in.at + 1;
  return static_cast<int32_t>(in.op == OP_PUSHBYTE ? p[0] : in.op == OP_PUSHINT ? exi::u16(p) : exi::u32(p));
}

// The record of the VKXK (or, with vkxm, VKXM) sequence at ins[0] (its end
// at `end`), at 2 * at.
void record_vkxk(const uint8_t* code, const Ins* ins, uint32_t end, uint8_t* records, bool vkxm = false) {
  ExecFusedExpr e{};
  e.v1 = var_operand(code, ins[0]);
  e.v2 = var_operand(code, ins[1]);
  e.k1 = const_operand(code, ins[2]);
  e.op1 = ins[3].op;
  e.op2 = static_cast<uint8_t>(ins[4].op - OP_TTX_ADD + OP_ADD);
  e.x = static_cast<uint16_t>(exi::u16(code + ins[4].at + 1));
  e.k2 = vkxm ? 0 : const_operand(code, ins[5]);
  e.op3 = vkxm ? uint8_t{OP_ADD} : ins[6].op;
  e.length = static_cast<uint8_t>(end - ins[0].at);
  std::memcpy(records + 2 * static_cast<size_t>(ins[0].at), &e, sizeof e);
}

// X_INCR/X_DECR x; v k CBxx starting at ins[0] (n available).
bool match_xcb(const Ins* ins, size_t n) {
  return n >= 4 && (ins[0].op == OP_X_INCR || ins[0].op == OP_X_DECR) && var_width(ins[1].op) >= 0 &&
         const_width(ins[2].op) >= 0 && cb_form(ins[3].op) >= 0;
}

int64_t target_of(const uint8_t* code, uint32_t at);

// The record of the XCB sequence at ins[0], at 2 * at; false when its
// branch is too far for the record.
bool record_xcb(const uint8_t* code, const Ins* ins, uint8_t* records) {
  ExecFusedStep e{};
  const int64_t taken = target_of(code, ins[3].at) - ins[0].at;
  if (taken < INT16_MIN || taken > INT16_MAX) return false;
  e.taken = static_cast<int16_t>(taken);
  e.x = static_cast<uint16_t>(exi::u16(code + ins[0].at + 1));
  e.step = ins[0].op == OP_X_INCR ? 1 : -1;
  e.v = var_operand(code, ins[1]);
  const int64_t k = const_operand(code, ins[2]);
  const uint8_t cb = ins[3].op;
  const int form = cb_form(cb);
  // The values of v that branch: [lo, hi], or all but those with invert.
  int64_t lo = INT32_MIN, hi = INT32_MAX;
  switch (cb - (form == 0 ? OP_CBGT : form == 1 ? OP_F_CBGT : OP_B_CBGT)) {
    case 0: lo = k + 1; break;  // GT
    case 1: lo = k; break;      // GE
    case 2: hi = k - 1; break;  // LT
    case 3: hi = k; break;      // LE
    case 4: lo = hi = k; break; // EQ
    default:                    // NE
      lo = hi = k;
      e.invert = 1;
  }
  if (lo > hi) {  // never: not within the whole range
    lo = INT32_MIN;
    hi = INT32_MAX;
    e.invert = 1;
  }
  e.lo = static_cast<int32_t>(lo);
  e.span = static_cast<uint32_t>(hi - lo);
  e.length = static_cast<uint8_t>(ins[3].at + kobj_fixed_size(cb) - ins[0].at);
  std::memcpy(records + 2 * static_cast<size_t>(ins[0].at), &e, sizeof e);
  return true;
}

// The jump target of the instruction at `at` (a branch, a relative call or
// a case table's default), or -1 when it has none.
int64_t target_of(const uint8_t* code, uint32_t at) {
  const int64_t distance = kobj_branch_target(code + at, 0);
  return distance == KOBJ_NO_TARGET ? -1 : static_cast<int64_t>(at) + distance;
}

// v v CBxx starting at ins[0] (n available).
bool match_vcb(const Ins* ins, size_t n) {
  return n >= 3 && var_width(ins[0].op) >= 0 && var_width(ins[1].op) >= 0 && cb_form(ins[2].op) >= 0;
}

// The record of the VCB sequence at ins[0], at 2 * at; false when its
// branch is too far for the record.
bool record_vcb(const uint8_t* code, const Ins* ins, uint8_t* records) {
  ExecFusedTest e{};
  const int64_t taken = target_of(code, ins[2].at) - ins[0].at;
  if (taken < INT16_MIN || taken > INT16_MAX) return false;
  e.taken = static_cast<int16_t>(taken);
  e.a = var_operand(code, ins[0]);
  e.b = var_operand(code, ins[1]);
  const uint8_t cb = ins[2].op;
  const int form = cb_form(cb);
  // GT, GE, LT, LE, EQ, NE: the results (-1, 0, 1 at bits 0, 1, 2) that branch.
  static constexpr uint8_t kBranches[6] = {4, 6, 1, 3, 2, 5};
  e.branches = kBranches[cb - (form == 0 ? OP_CBGT : form == 1 ? OP_F_CBGT : OP_B_CBGT)];
  e.length = static_cast<uint8_t>(ins[2].at + kobj_fixed_size(cb) - ins[0].at);
  std::memcpy(records + 2 * static_cast<size_t>(ins[0].at), &e, sizeof e);
  return true;
}

// A loop body (AXYZ or TPEM, fused opcode body, at ins[0]) followed by an
// XCB (at ins[6]) whose branch goes back to the body: its record at 2 * at.
bool record_loop(const uint8_t* code, const Ins* ins, size_t n, uint8_t body, uint8_t* records) {
  if (n < 10 || !match_xcb(&ins[6], n - 6) || target_of(code, ins[9].at) != ins[0].at) return false;
  ExecFusedLoop e{};
  const bool tpem = body >= FZ_TPEM_BBB && body <= FZ_TPEM_WWW;
  const Ins* q = tpem ? ins + 1 : ins;  // the first index
  e.i = var_operand(code, q[0]);
  e.j = var_operand(code, q[1]);
  e.a = static_cast<uint16_t>(exi::u16(code + q[2].at + 1));
  if (tpem) {
    e.x = var_operand(code, ins[0]);
    e.y = static_cast<uint16_t>(exi::u16(code + ins[4].at + 1));
    e.op2 = static_cast<uint8_t>(ins[4].op - OP_TTX_ADD + OP_ADD);
  } else {
    e.x = static_cast<uint16_t>(exi::u16(code + ins[3].at + 1));
    e.y = static_cast<uint16_t>(exi::u16(code + ins[3].at + 3));
    e.z = static_cast<uint16_t>(exi::u16(code + ins[4].at + 1));
    e.op1 = static_cast<uint8_t>(ins[3].op - OP_TXY_ADD + OP_ADD);
    e.op2 = static_cast<uint8_t>(ins[4].op - OP_TTX_ADD + OP_ADD);
  }
  e.body = body;
  e.length = static_cast<uint8_t>(ins[6].at - ins[0].at);
  if (!record_xcb(code, &ins[6], records)) return false;
  std::memcpy(records + 2 * static_cast<size_t>(ins[0].at), &e, sizeof e);
  return true;
}

// The record of a SWITCH_T at `at` (length bytes) whose selector is a
// variable and whose keys are implied or LONG constants, at 2 * at; false
// for every other table, which runs unfused.
bool record_switch(const uint8_t* code, uint32_t at, uint8_t* records) {
  const uint8_t* insn = code + at;
  const uint8_t kind = insn[1];
  if (kind != KIND_VAR8 && kind != KIND_VAR16) return false;
  KobjSwitchTable t;
  kobj_switch_table(insn, &t);
  const bool long_keys = t.key_kind == 0 || (t.key_kind >= KIND_LONG8 && t.key_kind <= KIND_LONG32);
  if (!t.numbers_valid || !long_keys || t.count > INT32_MAX || t.fallback < INT32_MIN || t.fallback > INT32_MAX ||
      t.base < INT32_MIN || t.base > INT32_MAX || t.step < INT32_MIN || t.step > INT32_MAX || t.entries > 0xFF)
    return false;
  ExecFusedSwitch e{};
  e.base = static_cast<int32_t>(t.base);
  e.step = static_cast<int32_t>(t.step);
  e.count = static_cast<int32_t>(t.count);
  e.fallback = static_cast<int32_t>(t.fallback);
  e.selector = static_cast<uint16_t>(kind == KIND_VAR8 ? insn[2] : exi::u16(insn + 2));
  e.entries = static_cast<uint8_t>(t.entries);
  e.key_size = static_cast<uint8_t>(t.key_size);
  e.target_size = static_cast<uint8_t>(t.target_size);
  std::memcpy(records + 2 * static_cast<size_t>(at), &e, sizeof e);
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
  // Whether the instructions ins[i + 1] .. ins[i + count - 1] may join the
  // one at ins[i]: none is a jump target.
  auto joinable = [&](size_t i, int count) {
    for (int k = 1; k < count; ++k)
      if (target[ins[i + k].at]) return false;
    return true;
  };
  // Records in use up to this code offset: a sequence whose record would
  // overlap one before it is not fused.
  uint32_t records_end = 0;
  auto record_free = [&](size_t i) { return records != nullptr && ins[i].at >= records_end; };
  int fused = 0;
  for (size_t i = 0; i < ins.size();) {
    if (ins[i].op == OP_SWITCH_T && record_free(i) && record_switch(code, ins[i].at, records)) {
      records_end = ins[i].at + (sizeof(ExecFusedSwitch) + 1) / 2;
      out[ins[i].at] = FZ_SWITCH;
      ++fused;
      ++i;
      continue;
    }
    if (record_free(i) && match_vkxk(&ins[i], ins.size() - i) && joinable(i, 8)) {
      const uint32_t end = ins[i + 7].at + 1;
      record_vkxk(code, &ins[i], end, records);
      records_end = ins[i].at + (sizeof(ExecFusedExpr) + 1) / 2;
      out[ins[i].at] = FZ_VKXK;
      ++fused;
      i += 8;
      continue;
    }
    if (record_free(i) && match_vkxm(&ins[i], ins.size() - i) && joinable(i, 6)) {
      record_vkxk(code, &ins[i], ins[i + 5].at + 1, records, true);
      records_end = ins[i].at + (sizeof(ExecFusedExpr) + 1) / 2;
      out[ins[i].at] = FZ_VKXM;
      ++fused;
      i += 6;
      continue;
    }
    // The loop's test after the step may be a jump target: it keeps its own
    // dispatch byte and is matched on its own as well.
    if (record_free(i) && match_xcb(&ins[i], ins.size() - i) && record_xcb(code, &ins[i], records)) {
      records_end = ins[i].at + (sizeof(ExecFusedStep) + 1) / 2;
      out[ins[i].at] = FZ_XCB;
      ++fused;
      ++i;
      continue;
    }
    // The same against a variable: the step, then the test with its record.
    // The test may be a jump target (the loop's entry); it keeps its own
    // fused opcode, which the step's relies on.
    if ((ins[i].op == OP_X_INCR || ins[i].op == OP_X_DECR) && i + 1 < ins.size() && record_free(i + 1) &&
        match_vcb(&ins[i + 1], ins.size() - i - 1) && joinable(i + 1, 3) &&
        record_vcb(code, &ins[i + 1], records)) {
      records_end = ins[i + 1].at + (sizeof(ExecFusedTest) + 1) / 2;
      out[ins[i].at] = FZ_XVCB;
      out[ins[i + 1].at] = FZ_VCB;
      fused += 2;
      i += 4;
      continue;
    }
    if (record_free(i) && match_vcb(&ins[i], ins.size() - i) && joinable(i, 3) &&
        record_vcb(code, &ins[i], records)) {
      records_end = ins[i].at + (sizeof(ExecFusedTest) + 1) / 2;
      out[ins[i].at] = FZ_VCB;
      ++fused;
      i += 3;
      continue;
    }
    int count = 0;
    uint8_t op = match(&ins[i], ins.size() - i, &count);
    // A counting loop whose whole body is an AXYZ or TPEM: the body and the
    // step and test behind it (which keeps its own fused XCB).
    if ((op >= FZ_AXYZ_BB && op <= FZ_TPEM_WWW) && record_free(i) && joinable(i, count) &&
        ins.size() - i >= 10 &&
        record_loop(code, &ins[i], ins.size() - i, op, records)) {
      out[ins[i].at] = op >= FZ_TPEM_BBB ? FZ_LTPEM : FZ_LAXYZ;
      out[ins[i + 6].at] = FZ_XCB;
      records_end = ins[i + 6].at + (sizeof(ExecFusedStep) + 1) / 2;
      fused += 2;
      i += 7;
      continue;
    }
    if (op == 0) op = exec_fuse_call_match(code, size, ins[i].at, &count);
    if (op == 0 || !joinable(i, count)) {
      ++i;
      continue;
    }
    out[ins[i].at] = op;
    ++fused;
    i += static_cast<size_t>(count);
  }
  return fused;
}

namespace exi {

intptr_t fuse_delta(const uint8_t* pc, intptr_t* records) {
  const oip* o = kobj_current();
  if (!g_fusing || o == nullptr || o->object == nullptr || pc < o->code || pc >= o->code + o->code_size) return 0;
  oic* object = o->object;
  if (object->loop_code == nullptr) {
    // Once per loaded object, for the code all its processes share.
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
  if (object->loop_code == kNoCopy) return 0;
  // The record of the sequence at code + at is at records_area + 2 * at.
  *records = static_cast<intptr_t>(
      reinterpret_cast<uintptr_t>(object->loop_code + exec_fuse_records_at(o->code_size)) -
      2 * reinterpret_cast<uintptr_t>(o->code));
  return static_cast<intptr_t>(reinterpret_cast<uintptr_t>(object->loop_code) - reinterpret_cast<uintptr_t>(o->code));
}

}  // namespace exi
