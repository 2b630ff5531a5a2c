// The instruction set of compiled code: one row per opcode with its mnemonic,
// length, operand format and the related and short forms. The instruction
// loop, the code generator, the object dump and the code walkers all take
// their opcode numbers and instruction lengths from this one list.
//
// Encoding: one opcode byte, then operand bytes; every multi-byte operand is
// big-endian. Operand formats (the last column; named KOBJ_FMT_* in
// kobj_code.h):
//   0 none                      15 u16 X, u16 Y (symbol indices)
//   1 u16 symbol index          16 u8 X, u8 Y
//   2 u8 symbol index           18 u8 argc, u16 index (symbol: I_JSR, function: S_JSR)
//   3 s16 branch displacement   19 u32 L, u16 function number (SUB_TEXT)
//   4 u8 forward displacement   20 SUB_LINK record (kobj_code.h)
//   5 u8 backward displacement  21/22/23 u8/u16/u32 value
//   6 u16 forward function      24/25 u8/u16 double-constant index
//   7 u16 backward function     26/27/28 u8/u16/u24 string-pool offset
//   8 u8 argc, u16 forward fn   29 u16 line number, u24 string-pool offset
//   9 u8 argc, u16 backward fn  30 CAT_N operands, 31 SWITCH_T operands
//  11 u8 built-in index         12 u16 built-in index
//  13 u8 built-in, u8 argc      14 u16 built-in, u8 argc
// Branch targets: the address of the first operand byte plus the s16 (long
// forms), plus the u8 (F_ forms), minus the u8 (B_ forms). F_JSR/B_JSR add
// to / subtract from the address of their u16 operand. A call's return
// address is the address of its u16 operand; RET continues 2 bytes behind it.
//
// Family names: T the top of the symbol stack, X and Y variables by index.
// TTX_op: top op X into the top; TXY_op: push X op Y; XXY_op: X = X op Y;
// TX_op: push op(X); X_op: X changed in place. TB tests one popped value
// against zero, CB compares two popped values, EQ21 compares the two top
// values and pops the selector only when equal. Calls: JSR built-ins by
// index, F_/B_JSR relative, I_JSR through a variable holding a code offset,
// S_JSR by function-table index; suffix 0 no arguments, P result unused, B
// byte-sized operands. Opcodes from LAST (0x7A) up end the time slice.
#pragma once

#include <cstdint>

// ORDER OP: X(opcode, NAME, size (0 variable), format, related, short form);
// 0xFF = none.
#define KOBJ_OPCODE_LIST(X)                   \
  X(0x00, NOP, 1, 0, 0xFF, 0xFF)              \
  X(0x01, PUSH, 3, 1, 0xFF, 0xFF)             \
  X(0x02, PUSH_B, 2, 2, 0xFF, 0xFF)           \
  X(0x03, RESETBUF, 1, 0, 0xFF, 0xFF)         \
  X(0x04, PUSHBYTE, 2, 21, 0xFF, 0xFF)        \
  X(0x05, PUSHINT, 3, 22, 0xFF, 0xFF)         \
  X(0x06, PUSHLONG, 5, 23, 0xFF, 0xFF)        \
  X(0x07, PUSHNEGB, 2, 21, 0xFF, 0xFF)        \
  X(0x08, PUSHNEGI, 3, 22, 0xFF, 0xFF)        \
  X(0x09, PUSHNEGL, 5, 23, 0xFF, 0xFF)        \
  X(0x0A, PUSHFP_B, 2, 24, 0xFF, 0xFF)        \
  X(0x0B, PUSHFP, 3, 25, 0xFF, 0xFF)          \
  X(0x0C, PUSHS_B, 2, 26, 0xFF, 0xFF)         \
  X(0x0D, PUSHS, 3, 27, 0xFF, 0xFF)           \
  X(0x0E, PUSHS_3B, 4, 28, 0xFF, 0xFF)        \
  X(0x0F, MOVE, 1, 0, 0xFF, 0xFF)             \
  X(0x10, XY_MOVE, 5, 15, 0xFF, 0x11)         \
  X(0x11, XY_MOV_B, 3, 16, 0xFF, 0xFF)        \
  X(0x12, POFF, 3, 1, 0xFF, 0xFF)             \
  X(0x13, POES, 3, 1, 0xFF, 0xFF)             \
  X(0x14, POP, 1, 0, 0xFF, 0xFF)              \
  X(0x15, ADD, 1, 0, 0xFF, 0xFF)              \
  X(0x16, SUB, 1, 0, 0xFF, 0xFF)              \
  X(0x17, MUL, 1, 0, 0xFF, 0xFF)              \
  X(0x18, DIV, 1, 0, 0xFF, 0xFF)              \
  X(0x19, MOD, 1, 0, 0xFF, 0xFF)              \
  X(0x1A, CAT, 1, 0, 0xFF, 0xFF)              \
  X(0x1B, NEG, 1, 0, 0xFF, 0xFF)              \
  X(0x1C, INCR, 1, 0, 0x34, 0xFF)             \
  X(0x1D, DECR, 1, 0, 0x35, 0xFF)             \
  X(0x1E, TTX_ADD, 3, 1, 0xFF, 0xFF)          \
  X(0x1F, TTX_SUB, 3, 1, 0xFF, 0xFF)          \
  X(0x20, TTX_MUL, 3, 1, 0xFF, 0xFF)          \
  X(0x21, TTX_DIV, 3, 1, 0xFF, 0xFF)          \
  X(0x22, TTX_MOD, 3, 1, 0xFF, 0xFF)          \
  X(0x23, TTX_CAT, 3, 1, 0xFF, 0xFF)          \
  X(0x24, TXY_ADD, 5, 15, 0x2D, 0xFF)         \
  X(0x25, TXY_SUB, 5, 15, 0x2E, 0xFF)         \
  X(0x26, TXY_MUL, 5, 15, 0x2F, 0xFF)         \
  X(0x27, TXY_DIV, 5, 15, 0x30, 0xFF)         \
  X(0x28, TXY_MOD, 5, 15, 0x31, 0xFF)         \
  X(0x29, TXY_CAT, 5, 15, 0x32, 0xFF)         \
  X(0x2A, TX_NEG, 3, 1, 0x33, 0xFF)           \
  X(0x2B, TX_INCR, 3, 1, 0x34, 0xFF)          \
  X(0x2C, TX_DECR, 3, 1, 0x35, 0xFF)          \
  X(0x2D, XXY_ADD, 5, 15, 0xFF, 0xFF)         \
  X(0x2E, XXY_SUB, 5, 15, 0xFF, 0xFF)         \
  X(0x2F, XXY_MUL, 5, 15, 0xFF, 0xFF)         \
  X(0x30, XXY_DIV, 5, 15, 0xFF, 0xFF)         \
  X(0x31, XXY_MOD, 5, 15, 0xFF, 0xFF)         \
  X(0x32, XXY_CAT, 5, 15, 0xFF, 0xFF)         \
  X(0x33, X_NEG, 3, 1, 0xFF, 0xFF)            \
  X(0x34, X_INCR, 3, 1, 0xFF, 0xFF)           \
  X(0x35, X_DECR, 3, 1, 0xFF, 0xFF)           \
  X(0x36, TBGT, 3, 3, 0x37, 0x42)             \
  X(0x37, TBLE, 3, 3, 0x36, 0x43)             \
  X(0x38, TBEQ, 3, 3, 0x39, 0x44)             \
  X(0x39, TBNE, 3, 3, 0x38, 0x45)             \
  X(0x3A, EQ21, 3, 3, 0xFF, 0x46)             \
  X(0x3B, CBGT, 3, 3, 0x3E, 0x47)             \
  X(0x3C, CBGE, 3, 3, 0x3D, 0x48)             \
  X(0x3D, CBLT, 3, 3, 0x3C, 0x49)             \
  X(0x3E, CBLE, 3, 3, 0x3B, 0x4A)             \
  X(0x3F, CBEQ, 3, 3, 0x40, 0x4B)             \
  X(0x40, CBNE, 3, 3, 0x3F, 0x4C)             \
  X(0x41, BRA, 3, 3, 0xFF, 0x4D)              \
  X(0x42, F_TBGT, 2, 4, 0xFF, 0x4E)           \
  X(0x43, F_TBLE, 2, 4, 0xFF, 0x4F)           \
  X(0x44, F_TBEQ, 2, 4, 0xFF, 0x50)           \
  X(0x45, F_TBNE, 2, 4, 0xFF, 0x51)           \
  X(0x46, F_EQ21, 2, 4, 0xFF, 0x52)           \
  X(0x47, F_CBGT, 2, 4, 0xFF, 0x53)           \
  X(0x48, F_CBGE, 2, 4, 0xFF, 0x54)           \
  X(0x49, F_CBLT, 2, 4, 0xFF, 0x55)           \
  X(0x4A, F_CBLE, 2, 4, 0xFF, 0x56)           \
  X(0x4B, F_CBEQ, 2, 4, 0xFF, 0x57)           \
  X(0x4C, F_CBNE, 2, 4, 0xFF, 0x58)           \
  X(0x4D, F_BRA, 2, 4, 0xFF, 0x59)            \
  X(0x4E, B_TBGT, 2, 5, 0xFF, 0x42)           \
  X(0x4F, B_TBLE, 2, 5, 0xFF, 0x43)           \
  X(0x50, B_TBEQ, 2, 5, 0xFF, 0x44)           \
  X(0x51, B_TBNE, 2, 5, 0xFF, 0x45)           \
  X(0x52, B_EQ21, 2, 5, 0xFF, 0x46)           \
  X(0x53, B_CBGT, 2, 5, 0xFF, 0x47)           \
  X(0x54, B_CBGE, 2, 5, 0xFF, 0x48)           \
  X(0x55, B_CBLT, 2, 5, 0xFF, 0x49)           \
  X(0x56, B_CBLE, 2, 5, 0xFF, 0x4A)           \
  X(0x57, B_CBEQ, 2, 5, 0xFF, 0x4B)           \
  X(0x58, B_CBNE, 2, 5, 0xFF, 0x4C)           \
  X(0x59, B_BRA, 2, 5, 0xFF, 0x4D)            \
  X(0x5A, BASE, 1, 0, 0xFF, 0xFF)             \
  X(0x5B, LINE, 6, 29, 0xFF, 0xFF)            \
  X(0x5C, TO_LONG, 1, 0, 0xFF, 0xFF)          \
  X(0x5D, F_JSR, 4, 8, 0xFF, 0x61)            \
  X(0x5E, F_JSR_0, 3, 6, 0xFF, 0x62)          \
  X(0x5F, F_JSR_P, 4, 8, 0xFF, 0x63)          \
  X(0x60, F_JSR_0P, 3, 6, 0xFF, 0x64)         \
  X(0x61, B_JSR, 4, 9, 0xFF, 0x5D)            \
  X(0x62, B_JSR_0, 3, 7, 0xFF, 0x5E)          \
  X(0x63, B_JSR_P, 4, 9, 0xFF, 0x5F)          \
  X(0x64, B_JSR_0P, 3, 7, 0xFF, 0x60)         \
  X(0x65, I_JSR, 4, 18, 0xFF, 0xFF)           \
  X(0x66, I_JSR_0, 3, 1, 0xFF, 0xFF)          \
  X(0x67, I_JSR_P, 4, 18, 0xFF, 0xFF)         \
  X(0x68, I_JSR_0P, 3, 1, 0xFF, 0xFF)         \
  X(0x69, S_JSR, 4, 18, 0xFF, 0x5D)           \
  X(0x6A, S_JSR_0, 3, 1, 0xFF, 0x5E)          \
  X(0x6B, S_JSR_P, 4, 18, 0xFF, 0x5F)         \
  X(0x6C, S_JSR_0P, 3, 1, 0xFF, 0x60)         \
  X(0x6D, JSR, 4, 14, 0xFF, 0x71)             \
  X(0x6E, JSR_0, 3, 12, 0xFF, 0x72)           \
  X(0x6F, JSR_P, 4, 14, 0xFF, 0x73)           \
  X(0x70, JSR_0P, 3, 12, 0xFF, 0x74)          \
  X(0x71, JSR_B, 3, 13, 0xFF, 0xFF)           \
  X(0x72, JSR_0_B, 2, 11, 0xFF, 0xFF)         \
  X(0x73, JSR_P_B, 3, 13, 0xFF, 0xFF)         \
  X(0x74, JSR_0P_B, 2, 11, 0xFF, 0xFF)        \
  X(0x75, SUB_LINK, 0, 20, 0xFF, 0xFF)        \
  X(0x76, RET, 1, 0, 0xFF, 0xFF)              \
  X(0x77, CAT_N, 0, 30, 0xFF, 0xFF)           \
  X(0x78, SWITCH_T, 0, 31, 0xFF, 0xFF)        \
  X(0x79, SUB_TEXT, 7, 19, 0xFF, 0xFF)        \
  X(0x7A, LAST, 0, 0, 0xFF, 0xFF)             \
  X(0x7B, PUSH_PR, 3, 1, 0xFF, 0xFF)

// The opcodes by name: OP_NOP ... OP_PUSH_PR.
enum KobjOpcode : uint8_t {
#define KOBJ_OPCODE_ENUM(op, name, size, format, related, short_form) OP_##name = op,
  KOBJ_OPCODE_LIST(KOBJ_OPCODE_ENUM)
#undef KOBJ_OPCODE_ENUM
};

inline constexpr int KOBJ_OPCODES = 124;      // rows 0x00 to 0x7B
inline constexpr uint8_t KOBJ_OP_NONE = 0xFF;  // no related or short form

// Operand kinds of CAT_N and SWITCH_T descriptors (a kind byte, then the
// operand bytes kobj_operand_size gives).
enum : uint8_t {
  KIND_TOP = 1,       // the top of the symbol stack, popped
  KIND_VAR8 = 2,      // variable by u8 index
  KIND_VAR16 = 3,     // variable by u16 index
  KIND_STR8 = 4,      // string constant by u8 pool offset
  KIND_STR16 = 5,     // by u16 offset
  KIND_STR24 = 6,     // by u24 offset
  KIND_LONG8 = 7,     // long constant u8
  KIND_LONG16 = 8,    // u16
  KIND_LONG24 = 9,    // u24
  KIND_LONG32 = 10,   // u32
  KIND_DOUBLE8 = 11,  // double constant by u8 index
  KIND_DOUBLE16 = 12, // by u16 index
  KIND_NEXT = 13,     // the next slot upwards on the symbol stack
};

// Length of an opcode with fixed length (0 for the variable ones and for
// opcodes outside the table), known at compile time for the code generator.
constexpr int kobj_fixed_size(uint8_t op) {
  switch (op) {
#define KOBJ_OPCODE_SIZE(op, name, size, format, related, short_form) \
  case op:                                                            \
    return size;
    KOBJ_OPCODE_LIST(KOBJ_OPCODE_SIZE)
#undef KOBJ_OPCODE_SIZE
    default:
      return 0;
  }
}
