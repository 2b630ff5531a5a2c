// Fused calls and returns of the ordinary loop: the internal opcodes that
// mark a call instruction or a RET in an object's dispatch copy
// (exec_fuse.h), so that the call runs together with the callee's entry and
// the return together with the assignment of its result.
#pragma once

#include <cstdint>

#include "logic/mir/mir/exec/exec_fuse.h"

// Taken from the top of the internal opcode space downward.
//   CALL  F_JSR, B_JSR (every form) whose target is a SUB_TEXT: the call and
//         the callee's SUB_TEXT (2 ticks)
//   RET   RET and, when the caller goes on with MOVE, that MOVE (2 ticks)
//   TXY_RET  TXY_op followed by RET, that RET and the caller's MOVE (3 ticks)
// Each marks a single instruction; its partner is found when it runs, read
// from the code itself, so it may be a jump target or lie in another
// function. Without the partner, or with a hook watching entries or
// returns, the marked instruction runs unfused.
inline constexpr uint8_t FZ_CALL = 0xFF;
inline constexpr uint8_t FZ_RET = 0xFE;
inline constexpr uint8_t FZ_TXY_RET = 0xFD;
inline constexpr uint8_t EXEC_FUSE_CALL_FIRST = FZ_TXY_RET;
static_assert(FZ_END <= EXEC_FUSE_CALL_FIRST, "the call opcodes lie above the other fused opcodes");

// The call opcode for the instruction at `at` of code (size bytes), with
// the number of instructions it marks (1) in *count; 0 when none applies.
uint8_t exec_fuse_call_match(const uint8_t* code, uint32_t size, uint32_t at, int* count);
