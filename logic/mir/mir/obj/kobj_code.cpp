// The instruction table of compiled code, instruction lengths for code
// walkers and the reader of a function's trailer.
#include "logic/mir/mir/obj/kobj_code.h"

#include "logic/mir/mir/obj/kobj_format.h"

// ORDER OP: one row per opcode, 0x00 to 0x7B, from the one opcode list.
const KobjInstruction kobj_itab[KOBJ_OPCODES] = {
#define KOBJ_ITAB_ROW(op, name, size, format, related, short_form) {size, #name, related, short_form, format},
    KOBJ_OPCODE_LIST(KOBJ_ITAB_ROW)
#undef KOBJ_ITAB_ROW
};
static_assert(sizeof kobj_itab / sizeof kobj_itab[0] == KOBJ_OPCODES, "one row per opcode 0x00 to 0x7B");

// Number of operand bytes that follow a kind byte; a kind outside the table counts as having none.
int kobj_operand_size(int kind) {
  static constexpr int kSizes[13] = {0, 0, 1, 2, 1, 2, 3, 1, 2, 3, 4, 1, 2};
  return kind >= 0 && kind < 13 ? kSizes[kind] : 0;
}

// Returns the whole length including the opcode, or -1 when the instruction is unknown, malformed
// or longer than avail. Most lengths come from the table; three opcodes carry theirs in their own
// bytes, which are read only after a check against avail.
int64_t sizeof_instruction(const uint8_t* code, size_t avail) {
  if (avail < 1 || code[0] >= KOBJ_OPCODES) return -1;
  const uint8_t op = code[0];
  int64_t length = kobj_itab[op].size;
  if (op == OP_SUB_LINK) {
    if (avail < 5) return -1;
    length = kobj_be32(code + 1);
    if (length < KOBJ_TRAILER_HEAD) return -1;
  } else if (op == OP_CAT_N) {
    // opcode, count, descriptors up to a kind outside 1..13 (included)
    size_t at = 2;
    // The count byte is not consulted. After opcode and count, the bytes 2, x, 0 give a length of
    // 5: kind 2 takes one operand byte and kind 0 ends the list. A step beyond avail is caught at
    // the top of the next round.
    for (;;) {
      if (at >= avail) return -1;
      int kind = code[at++];
      if (kind < 1 || kind > 13) break;
      at += static_cast<size_t>(kobj_operand_size(kind));
    }
    length = static_cast<int64_t>(at);
  } else if (op == OP_SWITCH_T) {
    // selector, count, three more pairs, then the key and target kinds
    size_t at = 1;
    uint32_t count = 0;
    for (int pair = 0; pair < 5; ++pair) {
      if (at >= avail) return -1;
      int kind = code[at++];
      size_t n = static_cast<size_t>(kobj_operand_size(kind));
      // Compared by subtraction, which can't wrap because at is never above avail here.
      if (n > avail - at) return -1;
      if (pair == 1) {
        // Big-endian: the bytes 01 02 make a count of 258.
        for (size_t i = 0; i < n; ++i) count = count << 8 | code[at + i];
      }
      at += n;
    }
    if (avail - at < 2) return -1;
    const uint64_t entry =
        static_cast<uint64_t>(kobj_operand_size(code[at])) + static_cast<uint64_t>(kobj_operand_size(code[at + 1]));
    // Computed in 64 bits, as a large count times the entry size can exceed 32. Three entries with
    // a one-byte key and a two-byte target add 9 bytes.
    length = static_cast<int64_t>(at + 2 + entry * count);
  } else if (length <= 0) {
    return -1;  // LAST: no length of its own
  }
  if (static_cast<uint64_t>(length) > avail) return -1;
  return length;
}

// Reads without any bound, so the instruction must already have been accepted by
// sizeof_instruction.
void kobj_switch_table(const uint8_t* insn, KobjSwitchTable* t) {
  const uint8_t* p = insn + 1;
  p += 1 + kobj_operand_size(p[0]);  // the selector
  int64_t numbers[4];                 // the count, the default's distance, the base, the step
  t->numbers_valid = true;
  for (int64_t& v : numbers) {
    // A number of another kind clears the flag but the walk goes on, so the kinds, sizes and table
    // offset still come out right.
    if (p[0] < KIND_LONG8 || p[0] > KIND_LONG32) t->numbers_valid = false;
    const int n = kobj_operand_size(p[0]);
    const uint32_t raw = kobj_be(p + 1, n);
    // Only four-byte numbers are signed: FF FF FF FF is -1, while a single FF is 255.
    v = n == 4 ? static_cast<int32_t>(raw) : static_cast<int64_t>(raw);
    p += 1 + n;
  }
  t->key_kind = p[0];
  t->target_kind = p[1];
  t->key_size = kobj_operand_size(p[0]);
  t->target_size = kobj_operand_size(p[1]);
  p += 2;
  t->count = numbers[0] < 0 ? 0 : numbers[0];
  t->base = numbers[2];
  t->step = numbers[3];
  t->entries = static_cast<uint32_t>(p - insn);
  // The default: behind the table without a distance, else back from the
  // byte after the opcode; so is every entry's target.
  t->fallback = numbers[1] == 0 ? (p - insn) + t->count * (t->key_size + t->target_size) : 1 - numbers[1];
}

// The result is a distance from the opcode byte. For a switch, k 0 is the default and 1 to count
// are the entries; other branches have only k 0.
int64_t kobj_branch_target(const uint8_t* insn, uint32_t k) {
  const uint8_t op = insn[0];
  if (op >= KOBJ_OPCODES) return KOBJ_NO_TARGET;
  if (op == OP_SWITCH_T) {
    KobjSwitchTable t;
    kobj_switch_table(insn, &t);
    if (k == 0) return t.fallback;
    return k > t.count ? KOBJ_NO_TARGET : kobj_switch_entry(insn, t, k - 1);
  }
  if (k != 0) return KOBJ_NO_TARGET;
  const uint8_t* p = insn + 1;
  switch (kobj_itab[op].format) {
    // Distances count from the byte after the opcode, hence the 1: a signed FF FD gives 1 - 3 =
    // -2.
    case KOBJ_FMT_BRANCH: return 1 + static_cast<int16_t>(kobj_be16(p));
    case KOBJ_FMT_FORWARD: return 1 + p[0];
    case KOBJ_FMT_BACKWARD: return 1 - p[0];
    case KOBJ_FMT_CALL_FORWARD: return 1 + kobj_be16(p);
    case KOBJ_FMT_CALL_BACKWARD: return 1 - kobj_be16(p);
    // The argument count byte comes before the distance, so the origin is one byte further on: a
    // distance of 16 gives 18.
    case KOBJ_FMT_ARGC_CALL_FORWARD: return 2 + kobj_be16(p + 1);
    case KOBJ_FMT_ARGC_CALL_BACKWARD: return 2 - kobj_be16(p + 1);
    default: return KOBJ_NO_TARGET;
  }
}

// Returns 0, or -1 with out possibly half filled. The function's own length leads to the trailer,
// which must start right behind it.
int kobj_read_trailer(const uint8_t* code, size_t code_size, uint32_t offset, KobjTrailer* out) {
  // The offset is tested first so that the subtraction can't wrap.
  if (offset > code_size || code_size - offset < 7 || code[offset] != OP_SUB_TEXT) return -1;
  const uint8_t* f = code + offset;
  const size_t left = code_size - offset;
  out->length = kobj_be32(f + 1);
  out->number = kobj_be16(f + 5);
  if (out->length < 7 || out->length > left || left - out->length < KOBJ_TRAILER_HEAD) return -1;
  const uint8_t* t = f + out->length;
  if (t[0] != OP_SUB_LINK) return -1;
  out->link_length = kobj_be32(t + 1);
  out->arguments = t[5];
  out->locals = kobj_be16(t + 6);
  out->externals = kobj_be16(t + 8);
  const uint64_t refs = static_cast<uint64_t>(out->arguments) + out->locals + out->externals;
  // Each reference takes two bytes: 1 argument, 2 locals and 3 externals need exactly 12 bytes
  // after the head.
  if (out->link_length != KOBJ_TRAILER_HEAD + 2 * refs) return -1;
  if (out->link_length > left - out->length) return -1;
  // Points into the caller's code bytes, so it is valid only as long as they are.
  out->refs = t + KOBJ_TRAILER_HEAD;
  return 0;
}
