// Code generator: the code buffer, emission, pending jumps, the last-operand
// slots and the operator forms chosen while emitting (constant folding,
// one- and two-variable forms, in-place assignments).
#include "logic/kic/kic_codegen.h"

#include <cstring>

#include "logic/kic/kic_codegen_int.h"
#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_symbol.h"
#include "logic/mir/mir/obj/kobj_code.h"

namespace kicgen {

// Holds the generated code in one growable byte array, with a parallel array counting the jumps to
// each position. Finished functions lie below the cursor; the current one follows it, and
// positions count from its start. Emitters append bytes, while the operator functions look back at
// the operand code and let splice swap in shorter forms. Forward branches wait in linked lists
// until patch_jumps writes their displacements. The state is one shared static object:
// allocate_code_buffer discards what it held, and a function is closed with end_function_code,
// then advance_code_cursor.
CodeBuffer& buffer() {
  static CodeBuffer b;
  return b;
}

namespace {

constexpr int32_t kDebugSize = 191488;
constexpr int32_t kPlainSize = 112640;
// A function keeps growing the buffer up to this while it is emitted; the
// size limit proper is checked when it is closed.
constexpr int64_t kHardLimit = 64 * 1024 * 1024;

// Doubles the size until need fits: 112641 bytes take a buffer of 112640 to 225280. Both arrays
// grow together because they share positions, and both may move, so pointers taken from at() or
// counter() earlier are void afterwards.
void grow_to(size_t need) {
  CodeBuffer& b = buffer();
  size_t size = b.bytes.empty() ? static_cast<size_t>(kPlainSize) : b.bytes.size();
  while (size < need) size *= 2;
  b.bytes.resize(size, 0);
  b.counters.resize(size, 0);
}

// Fills from the last byte backwards, so the high byte comes first: 0x1234 in two bytes becomes 12
// 34. The bytes must already exist, as nothing is reserved here.
void put(int32_t position, int n, uint32_t value) {
  uint8_t* p = at(position);
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

// Replaces the code [start, end) of the current function by n bytes; the
// code behind moves with its jump counters and pending fields.
void splice(int32_t start, int32_t end, const uint8_t* insert, int32_t n) {
  CodeBuffer& b = buffer();
  const int32_t delta = n - (end - start);
  // This has to come before the base pointers are taken, because growing may move both arrays.
  if (delta > 0) reserve(delta);
  const int32_t tail = b.length - end;
  uint8_t* base = at(0);
  uint16_t* counters = &counter(0);
  // Jumps to the start of the replaced code keep their target; jumps to its
  // end follow the code behind it.
  const uint16_t at_start = counters[start];
  std::memmove(base + end + delta, base + end, static_cast<size_t>(tail));
  // One counter more than there are bytes is moved, since jumps may aim at the position just
  // behind the last byte.
  std::memmove(counters + end + delta, counters + end, static_cast<size_t>(tail + 1) * sizeof(uint16_t));
  for (int32_t i = start; i < start + n; ++i) counters[i] = 0;
  // After a deletion start and end are one position, so their counts add up: 2 and 1 give 3. A
  // pure insertion leaves start at zero, its old count having moved behind the new bytes.
  if (end > start) {
    if (n > 0)
      counters[start] = at_start;
    else
      counters[start] = static_cast<uint16_t>(counters[start] + at_start);
  }
  // Clears old values behind the new end: length 20 shrunk by 3 ends at 17, so 18 to 20 are
  // zeroed.
  if (delta < 0)
    for (int32_t i = b.length + delta + 1; i <= b.length; ++i) counters[i] = 0;
  if (n > 0) std::memcpy(base + start, insert, static_cast<size_t>(n));
  b.length += delta;
  // Pending fields are moved, but displacements already written are not recomputed; they stay
  // right when branch and target lie on the same side of the splice.
  for (JumpNode& j : b.jumps)
    if (j.field >= end) j.field += delta;
  for (Slot& s : b.slots)
    if (s.position >= start) s.position = kEmptySlot;
}

void replace(int32_t start, int32_t end, std::initializer_list<uint8_t> bytes) {
  splice(start, end, bytes.begin(), static_cast<int32_t>(bytes.size()));
}

uint8_t hi(uint32_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t lo(uint32_t v) { return static_cast<uint8_t>(v); }

// Reuses a freed node before growing the vector. Lists link nodes by index, so they survive the
// vector moving; -1 ends a list.
int32_t new_node(int32_t field) {
  CodeBuffer& b = buffer();
  int32_t i;
  if (b.free_jump >= 0) {
    i = b.free_jump;
    b.free_jump = b.jumps[i].next;
  } else {
    i = static_cast<int32_t>(b.jumps.size());
    b.jumps.emplace_back();
  }
  b.jumps[i] = JumpNode{field, -1};
  return i;
}

// Overwrites next, so a caller walking a list must read it first. The field of -1 keeps splice
// from shifting a freed node.
void free_node(int32_t i) {
  CodeBuffer& b = buffer();
  b.jumps[i].field = -1;
  b.jumps[i].next = b.free_jump;
  b.free_jump = i;
}

// Operand classes of the folding table.
enum Class { kOne, kConstant, kVariable, kExpression };

// An operand counts as a constant or variable if its code is exactly one push; value is left alone
// for an expression. PUSHINT 01 00 gives 256 as kConstant, while a pushed 1 is kOne whatever its
// width.
Class classify(int32_t start, int32_t end, uint32_t* value) {
  const int32_t n = end - start;
  if (n <= 0) return kExpression;
  const uint8_t op = at(start)[0];
  const uint8_t* p = at(start) + 1;
  bool constant = true;
  if (n == 2 && op == OP_PUSHBYTE)
    *value = p[0];
  else if (n == 3 && op == OP_PUSHINT)
    *value = static_cast<uint32_t>(p[0]) << 8 | p[1];
  else if (n == 5 && op == OP_PUSHLONG)
    *value = kobj_be32(p);
  else
    constant = false;
  if (constant) return *value == 1 ? kOne : kConstant;
  if (n == 3 && op == OP_PUSH) {
    *value = static_cast<uint32_t>(p[0]) << 8 | p[1];
    return kVariable;
  }
  return kExpression;
}

void emit_plain(uint8_t op) { emit_op(op); }

}  // namespace

// The extra 1 keeps room for the counter just behind the code. With 112640 bytes, cursor 112000
// and length 600, 39 more bytes fit and 40 make the buffer grow. The hard limit applies to the
// current function alone.
void reserve(int32_t n) {
  CodeBuffer& b = buffer();
  const int64_t need = static_cast<int64_t>(b.cursor) + b.length + n + 1;
  if (b.length + static_cast<int64_t>(n) > kHardLimit) report_fatal("Function '%s' too large", current_function_name());
  if (static_cast<size_t>(need) > b.bytes.size()) grow_to(static_cast<size_t>(need));
}

const char* current_function_name() {
  const kic_symbol* f = kic_state.current_scope;
  return f && f->name ? f->name : "main";
}

}  // namespace kicgen

using namespace kicgen;

// ---- Buffer ------------------------------------------------------------------

void allocate_code_buffer() {
  CodeBuffer& b = buffer();
  // The label check is saved across the reset, so set_label_check may be called before the buffer
  // is allocated.
  void (*check)() = b.label_check;
  b = CodeBuffer{};
  b.label_check = check;
  const size_t size = (kic_state.options & KIC_OPT_DEBUG) ? kDebugSize : kPlainSize;
  b.bytes.assign(size, 0);
  b.counters.assign(size, 0);
}

void release_code_buffer() {
  CodeBuffer& b = buffer();
  void (*check)() = b.label_check;
  b = CodeBuffer{};
  b.label_check = check;
}

int32_t code_length() { return buffer().length; }
int32_t code_cursor() { return buffer().cursor; }
int32_t code_capacity() { return static_cast<int32_t>(buffer().bytes.size()); }
const uint8_t* function_code() { return at(0); }
const uint8_t* code_section() { return buffer().bytes.data(); }
int32_t code_section_length() { return buffer().cursor; }

void advance_code_cursor() {
  CodeBuffer& b = buffer();
  b.cursor += b.length;
  b.length = 0;
}

int jump_target_count(int32_t position) { return counter(position); }
void count_jump_target(int32_t position) {
  // A forward target may lie beyond the code emitted so far, so room is made for its counter; for
  // an earlier position the argument is zero or negative.
  reserve(position - buffer().length + 1);
  ++counter(position);
}

// ---- Emission -------------------------------------------------------------------

void emit_byte(int value) {
  reserve(1);
  CodeBuffer& b = buffer();
  *at(b.length) = static_cast<uint8_t>(value);
  ++b.length;
}
void emit_16(uint32_t v) {
  emit_byte(hi(v));
  emit_byte(lo(v));
}
void emit_24(uint32_t v) {
  emit_byte(static_cast<uint8_t>(v >> 16));
  emit_16(v & 0xffff);
}
void emit_32(uint32_t v) {
  emit_16(v >> 16);
  emit_16(v & 0xffff);
}
void emit_op(uint8_t op) { emit_byte(op); }
void emit_op_16(uint8_t op, uint32_t v) {
  emit_byte(op);
  emit_16(v);
}
void emit_op_8(uint8_t op, uint32_t v) {
  emit_byte(op);
  emit_byte(static_cast<uint8_t>(v));
}
int32_t emit_op_8_8(uint8_t op, uint32_t a, uint32_t b) {
  emit_byte(op);
  emit_byte(static_cast<uint8_t>(a));
  const int32_t second = buffer().length;
  emit_byte(static_cast<uint8_t>(b));
  return second;
}
void emit_op_16_16(uint8_t op, uint32_t a, uint32_t b) {
  emit_op_16(op, a);
  emit_16(b);
}
void emit_op_16_8(uint8_t op, uint32_t a, uint32_t b) {
  emit_op_16(op, a);
  emit_byte(static_cast<uint8_t>(b));
}
void emit_op_16_24(uint8_t op, uint32_t a, uint32_t b) {
  if (a > 0xffff) return;
  emit_op_16(op, a);
  emit_24(b);
}
void emit_op_8_16(uint8_t op, uint32_t a, uint32_t b) {
  emit_op_8(op, a);
  emit_16(b);
}
void emit_op_24(uint8_t op, uint32_t v) {
  emit_byte(op);
  emit_24(v);
}
void emit_op_32(uint8_t op, uint32_t v) {
  emit_byte(op);
  emit_32(v);
}
void emit_standard_frame_call(bool with_flag) {
  if (with_flag)
    emit_op_16_8(OP_JSR_P, 1, 0);
  else
    emit_op_16(OP_JSR_0P, 0);
}
void put_16(int32_t position, uint32_t value) { put(position, 2, value); }

// The two slots take turns remembering the last two variable pushes. The slot is filled before the
// emission, so its position is that of the opcode, as emit_operand_operator and emit_negate
// expect.
void push_number(int number) {
  CodeBuffer& b = buffer();
  b.newest ^= 1;
  b.slots[b.newest] = Slot{b.length, number, nullptr};
  emit_op_16(OP_PUSH, static_cast<uint32_t>(number));
}

void push_symbol(const kic_symbol* variable) {
  push_number(variable->number);
  CodeBuffer& b = buffer();
  b.slots[b.newest].symbol = variable;
}

// Picks the shortest push: 255 takes two bytes, 256 takes three and 65536 takes five.
void push_long_constant(uint32_t value) {
  if (value < 256)
    emit_op_8(OP_PUSHBYTE, value);
  else if (value <= 0xffff)
    emit_op_16(OP_PUSHINT, value);
  else
    emit_op_32(OP_PUSHLONG, value);
}

void push_string_offset(uint32_t offset) {
  if (offset < 256)
    emit_op_8(OP_PUSHS_B, offset);
  else if (offset <= 0xffff)
    emit_op_16(OP_PUSHS, offset);
  else
    emit_op_24(OP_PUSHS_3B, offset);
}

void reset_last_operands() {
  CodeBuffer& b = buffer();
  b.slots[0] = b.slots[1] = Slot{};
}

// ---- Pending jumps ----------------------------------------------------------------

KicJumpList new_pending_jump(int32_t field) { return new_node(field); }

// The lists must not share nodes, or the link could close a ring and later walks would not end.
KicJumpList append_jump_list(KicJumpList first, KicJumpList second) {
  if (first < 0) return second;
  CodeBuffer& b = buffer();
  int32_t last = first;
  while (b.jumps[last].next >= 0) last = b.jumps[last].next;
  b.jumps[last].next = second;
  return first;
}

KicJumpList emit_branch(uint8_t op) {
  emit_op_16(op, 0);
  return new_pending_jump(buffer().length - 2);
}

// The displacement counts from its own field, not from the opcode: a branch at 10 has its field at
// 11, so target 4 gives -7, stored as fff9.
void emit_branch_to(uint8_t op, int32_t target) {
  emit_op_16(op, 0);
  const int32_t field = code_length() - 2;
  put(field, 2, static_cast<uint32_t>(target - field) & 0xffff);
  count_jump_target(target);
}

// Frees the nodes as it goes; assigning the returned empty list back keeps the caller from using
// them again.
KicJumpList patch_jumps(KicJumpList list, int32_t target) {
  CodeBuffer& b = buffer();
  while (list >= 0) {
    const int32_t field = b.jumps[list].field;
    const int32_t next = b.jumps[list].next;
    count_jump_target(target);
    put(field, 2, static_cast<uint32_t>(target - field) & 0xffff);
    free_node(list);
    list = next;
  }
  return KIC_NO_JUMPS;
}

// The branch at field must be the head of the list; otherwise the lists no longer match the code,
// which is fatal. Its opcode sits one byte before the field.
KicJumpList close_branch(KicJumpList list, int32_t field) {
  if (list < 0 || buffer().jumps[list].field != field) report_fatal("Can't recover from earlier errors, good bye.");
  invert_branch(field - 1);
  return list;
}

void invert_branch(int32_t position) {
  uint8_t* p = at(position);
  const uint8_t related = *p < KOBJ_OPCODES ? kobj_itab[*p].related : KOBJ_OP_NONE;
  if (*p < OP_TBGT || *p > OP_CBNE || related == KOBJ_OP_NONE) report_fatal("Bad branch inversion.");
  *p = related;
}

// Clears the link of the head it cuts off, so the result is a list of one and the rest stays with
// the caller.
KicJumpList take_newest_jump(KicJumpList* list) {
  const KicJumpList newest = *list;
  if (newest < 0) return KIC_NO_JUMPS;
  *list = buffer().jumps[newest].next;
  buffer().jumps[newest].next = -1;
  return newest;
}

// Cuts the code from start to the end out of the function, in a form emit_code can append again.
// The jump counts its branches added are taken back, as those branches are gone. A start outside
// the function changes nothing.
std::vector<uint8_t> take_code(int32_t start) {
  CodeBuffer& b = buffer();
  if (start < 0 || start > b.length) return {};
  std::vector<uint8_t> code(at(start), at(b.length));
  // the branches inside the code counted their targets there
  for (int32_t p = start; p < b.length;) {
    const int n = instruction_length(p);
    if (n <= 0) break;
    const uint8_t op = at(p)[0];
    if (op >= OP_TBGT && op <= OP_BRA) {
      const int32_t target = p + 1 + static_cast<int16_t>(get_16(p + 1));
      if (target >= 0 && target <= b.length && counter(target) > 0) --counter(target);
    }
    p += n;
  }
  b.length = start;
  reset_last_operands();
  return code;
}

// Displacements are relative, so the bytes can move unchanged together with their targets.
// Counting waits until the bytes are in place, because instruction_length reads up to the current
// end.
void emit_code(const std::vector<uint8_t>& code) {
  const int32_t start = code_length();
  for (uint8_t byte : code) emit_byte(byte);
  // the branches inside count their targets at the new place
  for (int32_t p = start; p < code_length();) {
    const int n = instruction_length(p);
    if (n <= 0) break;
    const uint8_t op = at(p)[0];
    if (op >= OP_TBGT && op <= OP_BRA) count_jump_target(p + 1 + static_cast<int16_t>(get_16(p + 1)));
    p += n;
  }
}

// Pending branches have not been counted at a target yet, so freeing the nodes is enough; the
// placeholder bytes stay in the code.
void discard_jumps(KicJumpList list) {
  while (list >= 0) {
    const int32_t next = buffer().jumps[list].next;
    free_node(list);
    list = next;
  }
}

std::vector<int32_t> pending_fields(KicJumpList list) {
  std::vector<int32_t> out;
  for (; list >= 0; list = buffer().jumps[list].next) out.push_back(buffer().jumps[list].field);
  return out;
}

uint32_t materialise_condition(KicJumpList when_true, KicJumpList when_false, uint32_t type) {
  if ((type & ~static_cast<uint32_t>(KIC_CONSTANT)) != KIC_BOOL) return type;
  patch_jumps(when_true, code_length());
  emit_op_8(OP_PUSHBYTE, 1);
  // The 4 leads from the branch's field over the false part: with the true part at 100, the field
  // is at 103, the false part at 105 and the end at 107.
  emit_op_16(OP_BRA, 4);
  patch_jumps(when_false, code_length());
  emit_op_8(OP_PUSHBYTE, 0);
  count_jump_target(code_length());
  return 1;
}

int instruction_length(int32_t position) {
  const int64_t n = sizeof_instruction(at(position), static_cast<size_t>(buffer().length - position));
  return n < 0 ? -1 : static_cast<int>(n);
}

// ---- Operators ----------------------------------------------------------------------

void fold_arithmetic(uint8_t op, int32_t a_start, int32_t b_start) {
  const int k = op - OP_ADD;  // 0 ADD, 1 SUB, 2 MUL, 3 DIV, 4 MOD
  // This relies on the three opcode groups listing the operations in the same order.
  const uint8_t ttx = static_cast<uint8_t>(OP_TTX_ADD + k), txy = static_cast<uint8_t>(OP_TXY_ADD + k);
  const int32_t end = code_length();
  uint32_t a = 0, b = 0;
  const Class ca = classify(a_start, b_start, &a), cb = classify(b_start, end, &b);
  const bool is_add = op == OP_ADD, is_sub = op == OP_SUB, is_mul = op == OP_MUL, is_div = op == OP_DIV;
  if ((ca == kOne || ca == kConstant) && (cb == kOne || cb == kConstant)) {
    uint32_t r = 0;
    switch (op) {
      case OP_ADD: r = a + b; break;
      case OP_SUB:
        // The values are unsigned, so 3 - 5 would wrap; the subtraction is left to run time.
        if (a < b) return emit_plain(op);
        r = a - b;
        break;
      case OP_MUL: r = a * b; break;
      case OP_DIV:
      case OP_MOD:
        if (b == 0) report_fatal("Division by zero.");
        r = op == OP_DIV ? a / b : a % b;
        break;
      default: return emit_plain(op);
    }
    splice(a_start, end, nullptr, 0);
    push_long_constant(r);
    return;
  }
  if (ca == kOne && cb == kExpression) {
    if (is_add) {
      splice(a_start, b_start, nullptr, 0);
      return emit_op(OP_INCR);
    }
    if (is_mul) return splice(a_start, b_start, nullptr, 0);
    return emit_plain(op);
  }
  if (ca == kVariable && cb == kExpression) {
    // Dropping the left push turns the variable into the right operand, which add and multiply
    // allow but subtract, divide and modulo do not.
    if (is_add || is_mul) {
      splice(a_start, b_start, nullptr, 0);
      return emit_op_16(ttx, a);
    }
    return emit_plain(op);
  }
  if (ca == kExpression && cb == kOne) {
    if (op == OP_MOD) return emit_plain(op);
    splice(b_start, end, nullptr, 0);
    if (is_add) emit_op(OP_INCR);
    if (is_sub) emit_op(OP_DECR);
    return;
  }
  if (ca == kVariable && cb == kOne) {
    if (op == OP_MOD) return emit_plain(op);
    if (is_add || is_sub) return replace(a_start, end, {is_add ? OP_TX_INCR : OP_TX_DECR, hi(a), lo(a)});
    return splice(b_start, end, nullptr, 0);  // times or divided by 1
  }
  if (ca == kExpression && cb == kVariable) return replace(b_start, end, {ttx, hi(b), lo(b)});
  if (ca == kOne && cb == kVariable) {
    if (is_add) return replace(a_start, end, {OP_TX_INCR, hi(b), lo(b)});
    if (is_mul) return replace(a_start, end, {OP_PUSH, hi(b), lo(b)});
    return emit_plain(op);
  }
  if (ca == kVariable && cb == kVariable) return replace(a_start, end, {txy, hi(a), lo(a), hi(b), lo(b)});
  (void)is_div;
  emit_plain(op);
}

// Goes by the remembered pushes instead of given start positions. The newer push must be the last
// three bytes; if the older one stands right before it, both merge. With pushes at 10 and 13 and
// length 16, six bytes become five.
void emit_operand_operator(uint8_t plain, uint8_t one_variable, uint8_t two_variables) {
  CodeBuffer& b = buffer();
  const Slot newer = b.slots[b.newest], older = b.slots[b.newest ^ 1];
  // The bytes are compared again because the code at a remembered position may have changed since.
  const auto is_push_of = [](const Slot& s) {
    return s.position >= 0 && at(s.position)[0] == OP_PUSH && get_16(s.position + 1) == static_cast<uint32_t>(s.number);
  };
  if (newer.position < 0 || newer.position != b.length - 3 || !is_push_of(newer) || older.position == kEmptySlot)
    return emit_op(plain);
  const uint32_t y = static_cast<uint32_t>(newer.number);
  if (older.position == newer.position - 3 && is_push_of(older)) {
    const uint32_t x = static_cast<uint32_t>(older.number);
    return replace(older.position, b.length, {two_variables, hi(x), lo(x), hi(y), lo(y)});
  }
  replace(newer.position, b.length, {one_variable, hi(y), lo(y)});
}

void emit_negate() {
  CodeBuffer& b = buffer();
  const Slot newer = b.slots[b.newest];
  if (newer.position >= 0 && newer.position == b.length - 3 && at(newer.position)[0] == OP_PUSH) {
    const uint32_t x = get_16(newer.position + 1);
    return replace(newer.position, b.length, {OP_TX_NEG, hi(x), lo(x)});
  }
  emit_op(OP_NEG);
}

// Expects the target's push at start and the value's code up to end. With 8 bytes, x = x - y
// becomes one in-place instruction; with 6, x = y becomes a move and x = -x an in-place negation.
// Returns 1 for those and 0 after a plain OP_MOVE.
int optimise_assignment(int32_t start, int32_t end) {
  const int32_t n = end - start;
  if (n >= 3 && end == code_length() && at(start)[0] == OP_PUSH) {
    const uint32_t t = get_16(start + 1);
    const uint8_t op = at(start + 3)[0];
    if (n == 8 && op >= OP_TXY_ADD && op <= OP_TXY_CAT) {
      const uint32_t a = get_16(start + 4), b = get_16(start + 6);
      const uint8_t in_place = kobj_itab[op].related;
      if (a == t) {
        replace(start, end, {in_place, hi(t), lo(t), hi(b), lo(b)});
        return 1;
      }
      // With the target on the right, x = y + x may be turned round, but x = y - x may not.
      if (b == t && (op == OP_TXY_ADD || op == OP_TXY_MUL)) {
        replace(start, end, {in_place, hi(t), lo(t), hi(a), lo(a)});
        return 1;
      }
    } else if (n == 6 && op == OP_PUSH) {
      const uint32_t y = get_16(start + 4);
      replace(start, end, {OP_XY_MOVE, hi(t), lo(t), hi(y), lo(y)});
      return 1;
    } else if (n == 6 && (op == OP_TX_NEG || op == OP_TX_INCR || op == OP_TX_DECR) && get_16(start + 4) == t) {
      replace(start, end, {kobj_itab[op].related, hi(t), lo(t)});
      return 1;
    }
  }
  emit_op(OP_MOVE);
  return 0;
}

void emit_set_operator(const KicDomain* left, const char* op, const KicDomain* right) {
  if (left && right && left != right && std::strcmp(left->name, right->name) != 0) {
    report_error("Illegal domain combination: '%s %s %s'", left->name, op, right->name);
    return;
  }
  static const struct {
    const char* op;
    const char* builtin;
  } kCalls[] = {{"*", "bit.and"}, {"+", "bit.or"}, {"/", "bit.exor"}, {"i", "bit.in"}};
  // A difference takes two calls, inverting the right operand and then combining: 12 - 4 is 1100
  // and not 0100, giving 1000, which is 8.
  if (std::strcmp(op, "-") == 0) {
    emit_op_16_8(OP_JSR, builtin_function("bit.inv")->number, 1);
    emit_op_16_8(OP_JSR, builtin_function("bit.and")->number, 2);
    return;
  }
  for (const auto& c : kCalls) {
    if (std::strcmp(op, c.op) == 0) {
      emit_op_16_8(OP_JSR, builtin_function(c.builtin)->number, 2);
      return;
    }
  }
  report_error("Badd operation '%s' on set", op);
}

// ---- Functions ------------------------------------------------------------------------

void set_label_check(void (*check)()) { buffer().label_check = check; }

int32_t end_function_code(int32_t extra) {
  CodeBuffer& b = buffer();
  if (b.length > kMaxFunction) report_fatal("Function '%s' too large", current_function_name());
  const int64_t left = static_cast<int64_t>(b.bytes.size()) - b.cursor - b.length;
  // Grows unless kMaxFunction bytes plus this function's length and extra are still free behind
  // the code.
  if (left - kMaxFunction < static_cast<int64_t>(b.length) + extra) grow_to(b.bytes.size() * 2);
  // Runs before optimise_jumps, while the code still has the length it was emitted with.
  if (b.label_check) b.label_check();
  if (kic_state.options & (KIC_OPT_OBJECT | KIC_OPT_LISTING)) b.length = optimise_jumps();
  return b.length;
}

namespace {
int32_t input_number = -1, output_number = -1;

kic_symbol* numbered_builtin(const char* name, uint32_t flags) {
  kic_symbol* f = find_symbol_by_kind(nullptr, name, KIC_FUNCTION_NAME);
  if (!f) {
    f = new_symbol(nullptr, name, flags, KIC_FUNCTION_NAME);
    f->dims[0] = 0;
    f->dims[1] = 255;
  }
  if (!f->used) number_builtin(f);
  return f;
}
}  // namespace

// Writes the start-up code as a function of its own and steps the cursor past it. The builtins are
// looked up first because the number of exit goes into the last call.
void emit_program_frame() {
  kic_symbol* exit_fn = numbered_builtin("exit", 0x10000200);
  input_number = numbered_builtin("#input", 0x20000200)->number;
  output_number = numbered_builtin("#output", 0x20000200)->number;
  if (kic_state.use_stdlib) emit_op_16(OP_S_JSR_0P, 1);
  emit_op_16(OP_S_JSR_0P, 0);
  emit_op_16(OP_JSR_0P, exit_fn->number);
  end_function_code(0);
  advance_code_cursor();
}
