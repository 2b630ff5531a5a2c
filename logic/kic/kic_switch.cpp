// ON CASE dispatch. SWITCH_T operand layout (behind the opcode; a coded
// number is a size code and the value: 7 + 1 byte below 256, 8 + 16 bits up
// to 0xffff, 10 + 32 bits above):
//   selector    1 (value on the stack), 2 + u8 or 3 + u16 variable number
//   count       coded: entries of the table
//   default     coded: distance back to the default's body, 0 none
//   base        coded: smallest value (long selector), 7 0 (string)
//   step        coded: 0 for a step of 1 (long selector), 7 0 (string)
//   key width   0 (dense: one entry per step from the base), 7/8/10 for
//               scaled long values, 4/5/6 for 1/2/3-byte string offsets
//   dist width  7/8/10 for 1/2/4-byte distances
//   entries     count x (key, distance); a distance is counted back from
//               the byte behind the opcode to the body, 0 for none
#include "logic/kic/kic_switch.h"

#include <algorithm>

#include "logic/kic/kic_codegen_int.h"
#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_symbol.h"
#include "logic/mir/mir/obj/kobj_code.h"

using namespace kicgen;

namespace {

// Ends an ON CASE by emitting the code that picks a body, placed behind the bodies so that its
// branches go backwards. If all case values are constants of the selector's kind it builds a
// SWITCH_T table, otherwise a chain of compares in source order. Long values are sorted and scaled
// to a dense or a keyed table, while strings are keyed by their constant's offset. The jumps in
// to_dispatch are patched first, and the cases are cleared at the end because the table code
// points into them until then.
int width_code(uint64_t largest) { return largest < 256 ? 7 : largest <= 0xffff ? 8 : 10; }
int width_bytes(int code) { return kobj_operand_size(code); }

// Writes the low bytes of the value, high byte first; the code must be wide enough, or the upper
// part is lost.
void emit_sized(int code, uint32_t value) {
  const int n = width_bytes(code);
  for (int i = n - 1; i >= 0; --i) emit_byte(static_cast<uint8_t>(value >> (8 * i)));
}

// 300 needs two bytes and comes out as 8, 1, 44.
void emit_coded(uint32_t value) {
  const int code = width_code(value);
  emit_byte(code);
  emit_sized(code, value);
}

// Steps over NOPs so that branches and distances lead to the first real instruction of a body.
int32_t body_position(int32_t body) {
  while (body < code_length() && function_code()[body] == OP_NOP) ++body;
  return body;
}

// The selector stays on the stack while the values are tried in turn, and is popped once none has
// matched. Without a default, control then simply runs on behind the chain.
void emit_compare_chain(KicCaseSwitch& sw, int32_t default_body) {
  for (KicCase& c : sw.cases) {
    if (c.kind == KicCase::kDefault) continue;
    bool string_value = c.kind == KicCase::kString;
    if (c.kind == KicCase::kLong) {
      push_long_constant(static_cast<uint32_t>(c.value));
    } else if (c.kind == KicCase::kString) {
      push_string_offset(static_cast<uint32_t>(c.value));
    } else {
      for (uint8_t b : c.code) emit_byte(b);
      string_value = (c.type & KIC_STRING) != 0;
    }
    // With a string selector a numeric case value is turned into a string first, so that both
    // sides of the compare have the same kind.
    if (sw.string_selector && !string_value) emit_op_16_8(OP_JSR, builtin_function("chr$")->number, 1);
    emit_branch_to(OP_EQ21, body_position(c.body));
  }
  emit_op(OP_POP);
  emit_op(OP_RESETBUF);
  if (default_body >= 0) emit_branch_to(OP_BRA, default_body);
}

}  // namespace

int32_t emit_case_switch(KicCaseSwitch& sw) {
  patch_jumps(sw.to_dispatch, code_length());
  sw.to_dispatch = KIC_NO_JUMPS;
  int32_t default_body = -1;
  bool table = false, valued = false;
  for (const KicCase& c : sw.cases) {
    if (c.kind == KicCase::kDefault) {
      default_body = body_position(c.body);
      continue;
    }
    // The first case with a value makes a table possible, and one value of another kind rules it
    // out for good. With nothing but a default, the compare chain is used.
    if (!valued) table = true;
    valued = true;
    if (c.kind != (sw.string_selector ? KicCase::kString : KicCase::kLong)) table = false;
  }
  if (!table) {
    emit_compare_chain(sw, default_body);
    sw.cases.clear();
    return default_body < 0 ? 0 : default_body;
  }

  std::vector<KicCase*> valued_cases;
  for (KicCase& c : sw.cases)
    if (c.kind != KicCase::kDefault) valued_cases.push_back(&c);
  // Ascending order gives the base, the steps and the duplicate test below; strings need none of
  // these and keep their source order.
  if (!sw.string_selector)
    std::stable_sort(valued_cases.begin(), valued_cases.end(),
                     [](const KicCase* a, const KicCase* b) { return a->value < b->value; });

  const int32_t at_switch = code_length();
  // With the opcode at 100, start is 101 and a body at 40 has distance 61. Bodies lie before the
  // opcode, so 0 is free to mean none.
  const int32_t start = at_switch + 1;  // distances count back from here
  uint64_t largest_distance = default_body >= 0 ? static_cast<uint64_t>(start - default_body) : 0;
  for (KicCase* c : valued_cases) {
    c->body = body_position(c->body);
    largest_distance = std::max<uint64_t>(largest_distance, static_cast<uint64_t>(start - c->body));
  }
  const int distance_code = width_code(largest_distance);

  emit_op(OP_SWITCH_T);
  const uint8_t* sel = function_code() + sw.selector_start;
  // A selector that is just one PUSH of a variable is named in the operand instead of being
  // pushed. Its three bytes become NOPs, not removed, so no position already recorded shifts.
  if (sw.selector_end - sw.selector_start == 3 && sel[0] == OP_PUSH) {
    const uint32_t number = static_cast<uint32_t>(sel[1]) << 8 | sel[2];
    if (number < 256) {
      emit_byte(KIND_VAR8);
      emit_byte(static_cast<uint8_t>(number));
    } else {
      emit_byte(KIND_VAR16);
      emit_16(number);
    }
    for (int i = 0; i < 3; ++i) at(sw.selector_start + i)[0] = OP_NOP;
  } else {
    emit_byte(KIND_TOP);
  }

  const auto distance_to = [&](int32_t body) { return static_cast<uint32_t>(start - body); };
  const uint32_t default_distance = default_body >= 0 ? distance_to(default_body) : 0;
  // Targets of the table have to be counted like those of branches, since checks such as
  // check_returns ask whether anything jumps to a position.
  if (default_body >= 0) count_jump_target(default_body);

  if (sw.string_selector) {
    uint32_t largest_offset = 0;
    for (KicCase* c : valued_cases) largest_offset = std::max(largest_offset, static_cast<uint32_t>(c->value));
    const int key_code = largest_offset < 256 ? KIND_STR8 : largest_offset <= 0xffff ? KIND_STR16 : KIND_STR24;
    emit_coded(static_cast<uint32_t>(valued_cases.size()));
    emit_coded(default_distance);
    emit_coded(0);
    emit_coded(0);
    emit_byte(key_code);
    emit_byte(distance_code);
    for (KicCase* c : valued_cases) {
      const int n = kobj_operand_size(key_code);
      for (int i = n - 1; i >= 0; --i) emit_byte(static_cast<uint8_t>(static_cast<uint32_t>(c->value) >> (8 * i)));
      emit_sized(distance_code, distance_to(c->body));
      count_jump_target(c->body);
    }
    sw.cases.clear();
    return default_body < 0 ? 0 : default_body;
  }

  // 64-bit arithmetic keeps the span from overflowing when the values lie far apart on both sides
  // of zero.
  const int64_t base = valued_cases.front()->value, top = valued_cases.back()->value;
  int64_t step = 0;
  for (size_t i = 1; i < valued_cases.size(); ++i) {
    const int64_t d = static_cast<int64_t>(valued_cases[i]->value) - valued_cases[i - 1]->value;
    if (d == 0) report_fatal("Duplicate value in case.");
    // Starts from the smallest gap; if a value does not fit that grid, the step falls back to 1.
    // 10, 20, 40 give 10, but 10, 14, 20 give 4 and then 1.
    if (step == 0 || d < step) step = d;
  }
  if (step == 0) step = 1;
  for (KicCase* c : valued_cases)
    if ((c->value - base) % step != 0) step = 1;
  const int64_t n = static_cast<int64_t>(valued_cases.size());
  // Dense as long as the span in steps is below three times the number of cases. 10, 20, 40 make 4
  // dense entries with a hole at 30; 1, 2, 100 make 3 keyed entries.
  const bool sparse = (top - base) / step / n > 2;
  const int64_t entries = sparse ? n : (top - base) / step + 1;
  emit_coded(static_cast<uint32_t>(entries));
  emit_coded(default_distance);
  // A negative base is stored as its 32-bit pattern and so takes the widest code.
  emit_coded(static_cast<uint32_t>(base));
  emit_coded(step == 1 ? 0 : static_cast<uint32_t>(step));
  if (sparse) {
    const int key_code = width_code(static_cast<uint64_t>((top - base) / step));
    emit_byte(key_code);
    emit_byte(distance_code);
    for (KicCase* c : valued_cases) {
      // Keys are counted in steps from the base, so 1, 2, 100 are stored as 0, 1, 99.
      emit_sized(key_code, static_cast<uint32_t>((c->value - base) / step));
      emit_sized(distance_code, distance_to(c->body));
      count_jump_target(c->body);
    }
  } else {
    emit_byte(0);
    emit_byte(distance_code);
    size_t next = 0;
    for (int64_t i = 0; i < entries; ++i) {
      const int64_t value = base + i * step;
      if (next < valued_cases.size() && valued_cases[next]->value == value) {
        emit_sized(distance_code, distance_to(valued_cases[next]->body));
        count_jump_target(valued_cases[next]->body);
        ++next;
      } else {
        // A hole in the grid still needs its entry, because the position in the table stands for
        // the value.
        emit_sized(distance_code, 0);
      }
    }
  }
  sw.cases.clear();
  return default_body < 0 ? 0 : default_body;
}
