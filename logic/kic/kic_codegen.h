// Code generator of the application compiler: emits the byte code of the
// instruction set (the one opcode list, kobj_opcodes.h) into one growing code
// buffer, keeps forward jumps pending until their targets are known, folds
// constant arithmetic and picks compact operand forms while emitting, and
// optimises the jumps of a function when it is closed.
//
// Positions are relative to the start of the function being compiled (the
// code cursor); code of finished functions lies below it. Every multi-byte
// operand is big-endian.
#pragma once

#include <cstdint>
#include <vector>

struct kic_symbol;
struct KicDomain;

// A list of pending jumps (16-bit offset fields still to be filled): the
// index of its newest node, or KIC_NO_JUMPS.
using KicJumpList = int32_t;
inline constexpr KicJumpList KIC_NO_JUMPS = -1;

// ---- Buffer ------------------------------------------------------------------

// Sizes the buffer by the debug option (191488 or 112640 bytes) and clears
// the generator: code, pending jumps, operand slots.
void allocate_code_buffer();
// Lets the buffer go (end of a compilation, tests).
void release_code_buffer();
int32_t code_length();            // bytes of the current function
int32_t code_cursor();            // start of the current function in the section
int32_t code_capacity();          // bytes the buffer holds now
const uint8_t* function_code();   // the current function's first byte
const uint8_t* code_section();    // the whole code section
int32_t code_section_length();    // finished code (up to the cursor)
// Moves the cursor behind the current function's code.
void advance_code_cursor();
// Jumps that target a position of the current function.
int jump_target_count(int32_t position);
void count_jump_target(int32_t position);

// ---- Emission (appends at the end of the current function) ------------------

void emit_byte(int value);
void emit_16(uint32_t value);
void emit_24(uint32_t value);
void emit_32(uint32_t value);
void emit_op(uint8_t op);
void emit_op_16(uint8_t op, uint32_t value);
void emit_op_8(uint8_t op, uint32_t value);
int32_t emit_op_8_8(uint8_t op, uint32_t a, uint32_t b);  // position of the second byte
void emit_op_16_16(uint8_t op, uint32_t a, uint32_t b);
void emit_op_16_8(uint8_t op, uint32_t a, uint32_t b);
void emit_op_16_24(uint8_t op, uint32_t a, uint32_t b);  // nothing when a > 0xffff
void emit_op_8_16(uint8_t op, uint32_t a, uint32_t b);
void emit_op_24(uint8_t op, uint32_t value);
void emit_op_32(uint8_t op, uint32_t value);
// A call into the standard frame: JSR_P 1, 0 with the flag, else JSR_0P 0.
void emit_standard_frame_call(bool with_flag);
// Writes a 16-bit value at a position of the current function.
void put_16(int32_t position, uint32_t value);

// PUSH of a variable, recorded in the next last-operand slot.
void push_symbol(const kic_symbol* variable);
void push_number(int number);
// A long constant: PUSHBYTE (below 256), PUSHINT (up to 0xffff), PUSHLONG.
void push_long_constant(uint32_t value);
// A string constant by its pool offset: PUSHS_B, PUSHS or PUSHS_3B.
void push_string_offset(uint32_t offset);
// Empties the last-operand slots.
void reset_last_operands();

// ---- Pending jumps ------------------------------------------------------------

KicJumpList new_pending_jump(int32_t field);
KicJumpList append_jump_list(KicJumpList first, KicJumpList second);
// Emits a three-byte branch with an empty offset: its pending jump.
KicJumpList emit_branch(uint8_t op);
// Emits a three-byte branch to a known position and counts the target.
void emit_branch_to(uint8_t op, int32_t target);
// Fills every field of the list with (target - field), counts the target.
KicJumpList patch_jumps(KicJumpList list, int32_t target);
// The newest node must be the branch whose field is at `field` (else the
// fatal "Can't recover from earlier errors, good bye."); its operation is
// inverted. Returns the list with that node as its only entry.
KicJumpList close_branch(KicJumpList list, int32_t field);
// The inverse branch in place of the operation at `position`.
void invert_branch(int32_t position);
// Takes the newest node out of *list and returns it as a list of its own
// (KIC_NO_JUMPS when *list is empty).
KicJumpList take_newest_jump(KicJumpList* list);
// Frees the nodes of a list without filling its fields (jumps to a label
// that was never defined: the function is in error).
void discard_jumps(KicJumpList list);
// The fields of a list, newest first (tests, listings).
std::vector<int32_t> pending_fields(KicJumpList list);

// Cuts the current function's code from `start` to its end and returns it
// (code that is kept and emitted again elsewhere, or dropped). The code must
// hold no pending jump; the last-operand slots are emptied.
std::vector<uint8_t> take_code(int32_t start);
// Appends code taken before.
void emit_code(const std::vector<uint8_t>& code);

// A condition used as a value: for type BOOL the true jumps land on PUSHBYTE
// 1 and a BRA over the false value, the false jumps on PUSHBYTE 0; returns 1.
// Other types are returned unchanged.
uint32_t materialise_condition(KicJumpList when_true, KicJumpList when_false, uint32_t type);

// The length of the instruction at `position` of the current function.
int instruction_length(int32_t position);

// ---- Operators ----------------------------------------------------------------

// ADD, SUB, MUL, DIV or MOD (OP_ADD .. OP_MOD) of the operand whose code
// starts at a_start and the one starting at b_start (up to the end).
void fold_arithmetic(uint8_t op, int32_t a_start, int32_t b_start);
// A binary operator with one- and two-variable forms (CAT, TTX_CAT, TXY_CAT).
void emit_operand_operator(uint8_t plain, uint8_t one_variable, uint8_t two_variables);
void emit_negate();
// Assignment of the code from start (PUSH target, expression) up to end: an
// in-place form (1) or MOVE appended (0).
int optimise_assignment(int32_t start, int32_t end);
// Operators on enumerate and set values: calls of the bit.* built-ins.
void emit_set_operator(const KicDomain* left, const char* op, const KicDomain* right);

// ---- Functions ------------------------------------------------------------------

// Closes the current function's code: size limit, buffer growth, label
// check, jump optimisation (object or listing asked for). Returns the final
// length.
int32_t end_function_code(int32_t extra);
// Optimises the jumps of the current function's code; the new length.
int32_t optimise_jumps();
// The frame run first: S_JSR_0P 1 (object initialiser, with the standard
// library), S_JSR_0P 0 (main), JSR_0P exit.
void emit_program_frame();
// Called when a function's code is closed (the statements' label check).
void set_label_check(void (*check)());
