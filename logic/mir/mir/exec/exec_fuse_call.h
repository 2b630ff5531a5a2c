// Fused calls and returns of the ordinary loop: the internal opcodes that
// mark a call instruction or a RET in an object's dispatch copy
// (exec_fuse.h), so that the call runs together with the callee's entry and
// the return together with the assignment of its result.
#pragma once

#include <cstdint>

#include "logic/mir/mir/exec/exec_fuse.h"

// Rows CALLN, CALL, RET and TXY_RET of EXEC_FUSE_FORMS:
//   CALLN F_JSR, F_JSR_P, B_JSR, B_JSR_P (those with a count): CALL, with
//         the callee's distance and number, the count and how the caller
//         takes the result (the P form, a MOVE behind the call) read from
//         the call's record (ExecFusedCall) instead of the instructions'
//         bytes; fused as CALL where there is no record area
//   CALL0 F_JSR_0, F_JSR_0P, B_JSR_0, B_JSR_0P (those without): CALL, with
//         the callee's distance and number read from the call's record
//         (ExecFusedCall0); fused as CALL where there is no record area
//   CALL  F_JSR, B_JSR (every form) whose target is a SUB_TEXT: the call and
//         the callee's SUB_TEXT (2 ticks); a callee whose body is one
//         TXY_op (the call followed by MOVE) or XXY_op (the result
//         dropped) and RET runs whole, without a frame (5 or 4 ticks)
//   RET   RET and, when the caller goes on with MOVE, that MOVE (2 ticks);
//         RET alone when the caller drops the result
//   TXY_RET  TXY_op followed by RET, that RET and the caller's MOVE (3 ticks)
// Each marks a single instruction; its partner is found when it runs, read
// from the code itself, so it may be a jump target or lie in another
// function. Without the partner, or with a hook watching entries or
// returns, the marked instruction runs unfused.

// Whether the relative call at `at` of code (size bytes) may be fused: its
// target is a SUB_TEXT and its successor, where the call returns, lies
// inside the code.
bool exec_fuse_call_site(const uint8_t* code, uint32_t size, uint32_t at);
