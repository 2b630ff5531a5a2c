// Byte code as it lies in section 2 of a compiled object: the instruction
// table (sizes, mnemonics and the columns the compiler uses), instruction
// lengths for code walkers, and the layout of a function with its trailer.
// Shared by the loader, the instruction loop and the compiler.
//
// Function layout (A = address of the function's SUB_TEXT opcode):
//   OFFSET      SIZE   MEANING
//   A + 0        1     SUB_TEXT opcode 0x79
//   A + 1        4     L: distance from A to the trailer's SUB_LINK opcode
//   A + 5        2     function number (position in section 6)
//   A + 7        ...   body, ending with RET
//   A + L        1     SUB_LINK opcode 0x75 (the trailer; never executed)
//   A + L + 1    4     R: length of the whole SUB_LINK record, opcode included
//   A + L + 5    1     P: number of arguments
//   A + L + 6    2     C2: number of locals
//   A + L + 8    2     C3: number of externals (referenced globals)
//   A + L + 10   2*(P+C2+C3)  symbol references: arguments, locals, externals;
//                      bits 0-14 the symbol record number in section 4, bit 15
//                      of an argument's reference: passed by reference
//   R = 10 + 2*(P+C2+C3); the next function starts at A + L + R.
//
// Variable-length instructions:
//   SUB_LINK  opcode, 32-bit record length (the whole length), the rest above
//   CAT_N     opcode, u8 n, descriptors (kind byte + operand bytes of the
//             kind), ended by a kind byte outside 1 to 13 (included)
//   SWITCH_T  opcode, selector (kind, operand), count (kind 7/8/9/10, value),
//             three more (kind, operand) pairs, key kind K, target kind T,
//             count entries of size(K) + size(T) bytes
#pragma once

#include <cstddef>
#include <cstdint>

#include "logic/mir/mir/obj/kobj_opcodes.h"

// One row per opcode 0x00 to 0x7B, made from KOBJ_OPCODE_LIST; "none"
// columns hold KOBJ_OP_NONE.
struct KobjInstruction {
  int8_t size;         // bytes; 0 = variable length
  char mnemonic[10];   // 9 characters at most
  uint8_t related;     // inverse branch or in-place form
  uint8_t short_form;  // shorter or opposite-direction form
  uint8_t format;      // operand format for listings
};
extern const KobjInstruction kobj_itab[KOBJ_OPCODES];
// Operand bytes of operand kinds 0 to 12 (0 above).
int kobj_operand_size(int kind);

// The length of the instruction at code (avail bytes to the end of the code),
// or -1 for an unknown opcode, LAST, or an instruction that does not fit.
int64_t sizeof_instruction(const uint8_t* code, size_t avail);

// A function's trailer as read from the code.
struct KobjTrailer {
  uint32_t length;       // L
  uint16_t number;       // function number
  uint32_t link_length;  // R
  int arguments;         // P
  int locals;            // C2
  int externals;         // C3
  const uint8_t* refs;   // P + C2 + C3 big-endian 16-bit references
};
inline constexpr uint16_t KOBJ_REF_BY_REFERENCE = 0x8000;
inline constexpr int KOBJ_TRAILER_HEAD = 10;  // SUB_LINK bytes before the references

// Reads the function at `offset` of code (code_size bytes). 0, or -1 when no
// SUB_TEXT is there, the trailer lies outside the code, it is no SUB_LINK, or
// its length disagrees with its counts.
int kobj_read_trailer(const uint8_t* code, size_t code_size, uint32_t offset, KobjTrailer* out);
