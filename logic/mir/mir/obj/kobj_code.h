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

// Operand formats, the format column of kobj_itab: what the bytes behind
// the opcode are (numbers as in the opcode list's last column).
enum KobjFormat : uint8_t {
  KOBJ_FMT_NONE = 0,
  KOBJ_FMT_VAR16 = 1,                // u16 symbol; S_JSR_0 forms: u16 function; PUSH_PR: a machine variable
  KOBJ_FMT_VAR8 = 2,                 // u8 symbol
  KOBJ_FMT_BRANCH = 3,               // s16 displacement
  KOBJ_FMT_FORWARD = 4,              // u8 forward displacement
  KOBJ_FMT_BACKWARD = 5,             // u8 backward displacement
  KOBJ_FMT_CALL_FORWARD = 6,         // u16 forward function displacement
  KOBJ_FMT_CALL_BACKWARD = 7,        // u16 backward function displacement
  KOBJ_FMT_ARGC_CALL_FORWARD = 8,    // u8 argc, u16 forward function displacement
  KOBJ_FMT_ARGC_CALL_BACKWARD = 9,   // u8 argc, u16 backward function displacement
  KOBJ_FMT_BUILTIN8 = 11,            // u8 built-in
  KOBJ_FMT_BUILTIN16 = 12,           // u16 built-in
  KOBJ_FMT_BUILTIN8_ARGC = 13,       // u8 built-in, u8 argc
  KOBJ_FMT_BUILTIN16_ARGC = 14,      // u16 built-in, u8 argc
  KOBJ_FMT_VAR16_VAR16 = 15,         // u16 symbol X, u16 symbol Y
  KOBJ_FMT_VAR8_VAR8 = 16,           // u8 symbol X, u8 symbol Y
  KOBJ_FMT_ARGC_INDEX = 18,          // u8 argc, u16 symbol (I_JSR forms) or function (S_JSR forms)
  KOBJ_FMT_SUB_TEXT = 19,            // u32 L, u16 function number
  KOBJ_FMT_SUB_LINK = 20,            // the SUB_LINK record
  KOBJ_FMT_VALUE8 = 21,              // u8 value
  KOBJ_FMT_VALUE16 = 22,             // u16 value
  KOBJ_FMT_VALUE32 = 23,             // u32 value
  KOBJ_FMT_DOUBLE8 = 24,             // u8 real constant
  KOBJ_FMT_DOUBLE16 = 25,            // u16 real constant
  KOBJ_FMT_STRING8 = 26,             // u8 string-pool offset
  KOBJ_FMT_STRING16 = 27,            // u16 string-pool offset
  KOBJ_FMT_STRING24 = 28,            // u24 string-pool offset
  KOBJ_FMT_LINE = 29,                // u16 line number, u24 string-pool offset
  KOBJ_FMT_CAT_N = 30,               // CAT_N descriptors
  KOBJ_FMT_SWITCH_T = 31,            // SWITCH_T operands
};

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

// Where the instruction at insn (whole: sizeof_instruction gave its length)
// sends control, as a distance from its opcode byte. Target 0 is the branch
// target of a branch (KOBJ_FMT_BRANCH, _FORWARD, _BACKWARD), the called
// SUB_TEXT of a relative call (F_JSR and B_JSR forms) or the default of
// SWITCH_T; targets 1 .. count are SWITCH_T's entries. KOBJ_NO_TARGET when
// the instruction has no target k. The target may lie outside the code: the
// caller checks.
inline constexpr int64_t KOBJ_NO_TARGET = INT64_MIN;
int64_t kobj_branch_target(const uint8_t* insn, uint32_t k);

// SWITCH_T's table as its operands give it: opcode, selector (kind byte and
// operand), four numbers (kind byte and constant: the count, the default's
// distance back from the byte after the opcode or 0 for the byte behind the
// table, the base and the step), the key and target kinds, then count
// entries of key and target (0: the default, else the distance back from
// the byte after the opcode). Keys of kind 0 are implied: entry i is for
// index i.
struct KobjSwitchTable {
  int64_t count;     // entries (a negative count: none)
  int64_t base;      // subtracted from the selector's value
  int64_t step;      // the value less the base divided by it (0: none)
  int64_t fallback;  // the default's distance from the opcode
  int key_kind, target_kind;
  int key_size, target_size;  // operand bytes of the two kinds
  uint32_t entries;           // the first entry's distance from the opcode
  bool numbers_valid;         // each number's kind is a LONG constant kind
};
// Decodes the table of the whole SWITCH_T at insn.
void kobj_switch_table(const uint8_t* insn, KobjSwitchTable* t);
// The distance from the opcode of entry i (0 .. count - 1) of the table.
inline int64_t kobj_switch_entry(const uint8_t* insn, const KobjSwitchTable& t, int64_t i) {
  const uint8_t* p = insn + t.entries + i * (t.key_size + t.target_size) + t.key_size;
  uint32_t d = 0;
  for (int k = 0; k < t.target_size; ++k) d = d << 8 | p[k];
  return d == 0 ? t.fallback : 1 - static_cast<int64_t>(d);
}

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
