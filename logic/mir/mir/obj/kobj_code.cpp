// The instruction table of compiled code, instruction lengths for code
// walkers and the reader of a function's trailer.
#include "logic/mir/mir/obj/kobj_code.h"

#include "logic/mir/mir/obj/kobj_format.h"

namespace {
constexpr uint8_t N = 0xFF;  // no related or short form
}  // namespace

// ORDER OP: one row per opcode, 0x00 to 0x7B.
const KobjInstruction kobj_itab[KOBJ_OPCODES] = {
    {1, "NOP", N, N, 0},
    {3, "PUSH", N, N, 1},
    {2, "PUSH_B", N, N, 2},
    {1, "RESETBUF", N, N, 0},
    {2, "PUSHBYTE", N, N, 21},
    {3, "PUSHINT", N, N, 22},
    {5, "PUSHLONG", N, N, 23},
    {2, "PUSHNEGB", N, N, 21},
    {3, "PUSHNEGI", N, N, 22},
    {5, "PUSHNEGL", N, N, 23},
    {2, "PUSHFP_B", N, N, 24},
    {3, "PUSHFP", N, N, 25},
    {2, "PUSHS_B", N, N, 26},
    {3, "PUSHS", N, N, 27},
    {4, "PUSHS_3B", N, N, 28},
    {1, "MOVE", N, N, 0},
    {5, "XY_MOVE", N, 0x11, 15},
    {3, "XY_MOV_B", N, N, 16},
    {3, "POFF", N, N, 1},
    {3, "POES", N, N, 1},
    {1, "POP", N, N, 0},
    {1, "ADD", N, N, 0},
    {1, "SUB", N, N, 0},
    {1, "MUL", N, N, 0},
    {1, "DIV", N, N, 0},
    {1, "MOD", N, N, 0},
    {1, "CAT", N, N, 0},
    {1, "NEG", N, N, 0},
    {1, "INCR", 0x34, N, 0},
    {1, "DECR", 0x35, N, 0},
    // 0x1E
    {3, "TTX_ADD", N, N, 1},
    {3, "TTX_SUB", N, N, 1},
    {3, "TTX_MUL", N, N, 1},
    {3, "TTX_DIV", N, N, 1},
    {3, "TTX_MOD", N, N, 1},
    {3, "TTX_CAT", N, N, 1},
    // 0x24
    {5, "TXY_ADD", 0x2D, N, 15},
    {5, "TXY_SUB", 0x2E, N, 15},
    {5, "TXY_MUL", 0x2F, N, 15},
    {5, "TXY_DIV", 0x30, N, 15},
    {5, "TXY_MOD", 0x31, N, 15},
    {5, "TXY_CAT", 0x32, N, 15},
    // 0x2A
    {3, "TX_NEG", 0x33, N, 1},
    {3, "TX_INCR", 0x34, N, 1},
    {3, "TX_DECR", 0x35, N, 1},
    // 0x2D
    {5, "XXY_ADD", N, N, 15},
    {5, "XXY_SUB", N, N, 15},
    {5, "XXY_MUL", N, N, 15},
    {5, "XXY_DIV", N, N, 15},
    {5, "XXY_MOD", N, N, 15},
    {5, "XXY_CAT", N, N, 15},
    // 0x33
    {3, "X_NEG", N, N, 1},
    {3, "X_INCR", N, N, 1},
    {3, "X_DECR", N, N, 1},
    // 0x36
    {3, "TBGT", 0x37, 0x42, 3},
    {3, "TBLE", 0x36, 0x43, 3},
    {3, "TBEQ", 0x39, 0x44, 3},
    {3, "TBNE", 0x38, 0x45, 3},
    {3, "EQ21", N, 0x46, 3},
    // 0x3B
    {3, "CBGT", 0x3E, 0x47, 3},
    {3, "CBGE", 0x3D, 0x48, 3},
    {3, "CBLT", 0x3C, 0x49, 3},
    {3, "CBLE", 0x3B, 0x4A, 3},
    {3, "CBEQ", 0x40, 0x4B, 3},
    {3, "CBNE", 0x3F, 0x4C, 3},
    {3, "BRA", N, 0x4D, 3},
    // 0x42
    {2, "F_TBGT", N, 0x4E, 4},
    {2, "F_TBLE", N, 0x4F, 4},
    {2, "F_TBEQ", N, 0x50, 4},
    {2, "F_TBNE", N, 0x51, 4},
    {2, "F_EQ21", N, 0x52, 4},
    {2, "F_CBGT", N, 0x53, 4},
    {2, "F_CBGE", N, 0x54, 4},
    {2, "F_CBLT", N, 0x55, 4},
    {2, "F_CBLE", N, 0x56, 4},
    {2, "F_CBEQ", N, 0x57, 4},
    {2, "F_CBNE", N, 0x58, 4},
    {2, "F_BRA", N, 0x59, 4},
    // 0x4E
    {2, "B_TBGT", N, 0x42, 5},
    {2, "B_TBLE", N, 0x43, 5},
    {2, "B_TBEQ", N, 0x44, 5},
    {2, "B_TBNE", N, 0x45, 5},
    {2, "B_EQ21", N, 0x46, 5},
    {2, "B_CBGT", N, 0x47, 5},
    {2, "B_CBGE", N, 0x48, 5},
    {2, "B_CBLT", N, 0x49, 5},
    {2, "B_CBLE", N, 0x4A, 5},
    {2, "B_CBEQ", N, 0x4B, 5},
    {2, "B_CBNE", N, 0x4C, 5},
    {2, "B_BRA", N, 0x4D, 5},
    // 0x5A
    {1, "BASE", N, N, 0},
    {6, "LINE", N, N, 29},
    {1, "TO_LONG", N, N, 0},
    // 0x5D
    {4, "F_JSR", N, 0x61, 8},
    {3, "F_JSR_0", N, 0x62, 6},
    {4, "F_JSR_P", N, 0x63, 8},
    {3, "F_JSR_0P", N, 0x64, 6},
    {4, "B_JSR", N, 0x5D, 9},
    {3, "B_JSR_0", N, 0x5E, 7},
    {4, "B_JSR_P", N, 0x5F, 9},
    {3, "B_JSR_0P", N, 0x60, 7},
    {4, "I_JSR", N, N, 18},
    {3, "I_JSR_0", N, N, 1},
    {4, "I_JSR_P", N, N, 18},
    {3, "I_JSR_0P", N, N, 1},
    {4, "S_JSR", N, 0x5D, 18},
    {3, "S_JSR_0", N, 0x5E, 1},
    {4, "S_JSR_P", N, 0x5F, 18},
    {3, "S_JSR_0P", N, 0x60, 1},
    {4, "JSR", N, 0x71, 14},
    {3, "JSR_0", N, 0x72, 12},
    {4, "JSR_P", N, 0x73, 14},
    {3, "JSR_0P", N, 0x74, 12},
    {3, "JSR_B", N, N, 13},
    {2, "JSR_0_B", N, N, 11},
    {3, "JSR_P_B", N, N, 13},
    {2, "JSR_0P_B", N, N, 11},
    // 0x75
    {0, "SUB_LINK", N, N, 20},
    {1, "RET", N, N, 0},
    {0, "CAT_N", N, N, 30},
    {0, "SWITCH_T", N, N, 31},
    {7, "SUB_TEXT", N, N, 19},
    {0, "LAST", N, N, 0},
    {3, "PUSH_PR", N, N, 1},
};

int kobj_operand_size(int kind) {
  static constexpr int kSizes[13] = {0, 0, 1, 2, 1, 2, 3, 1, 2, 3, 4, 1, 2};
  return kind >= 0 && kind < 13 ? kSizes[kind] : 0;
}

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
      if (n > avail - at) return -1;
      if (pair == 1) {
        for (size_t i = 0; i < n; ++i) count = count << 8 | code[at + i];
      }
      at += n;
    }
    if (avail - at < 2) return -1;
    const uint64_t entry =
        static_cast<uint64_t>(kobj_operand_size(code[at])) + static_cast<uint64_t>(kobj_operand_size(code[at + 1]));
    length = static_cast<int64_t>(at + 2 + entry * count);
  } else if (length <= 0) {
    return -1;  // LAST: no length of its own
  }
  if (static_cast<uint64_t>(length) > avail) return -1;
  return length;
}

int kobj_read_trailer(const uint8_t* code, size_t code_size, uint32_t offset, KobjTrailer* out) {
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
  if (out->link_length != KOBJ_TRAILER_HEAD + 2 * refs) return -1;
  if (out->link_length > left - out->length) return -1;
  out->refs = t + KOBJ_TRAILER_HEAD;
  return 0;
}
