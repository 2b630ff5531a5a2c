// The fusing pass's check of a relative call (exec_fuse_call.h): whether it
// may be marked for the fused call of a SUB_TEXT function.
#include "logic/mir/mir/exec/exec_fuse_call.h"

#include "logic/mir/mir/exec/exec_int.h"
#include "logic/mir/mir/obj/kobj_opcodes.h"

static_assert(OP_F_JSR_0 == OP_F_JSR + 1 && OP_F_JSR_P == OP_F_JSR + 2 && OP_F_JSR_0P == OP_F_JSR + 3 &&
                  OP_B_JSR == OP_F_JSR + 4 && OP_B_JSR_0 == OP_F_JSR + 5 && OP_B_JSR_P == OP_F_JSR + 6 &&
                  OP_B_JSR_0P == OP_F_JSR + 7,
              "relative call opcodes in form order");

bool exec_fuse_call_site(const uint8_t* code, uint32_t size, uint32_t at) {
  const uint8_t op = code[at];
  if (op < OP_F_JSR || op > OP_B_JSR_0P) return false;
  // F_JSR, F_JSR_0, F_JSR_P, F_JSR_0P, then the same B_ forms: the
  // arguments' count (not in _0 forms), then the u16 distance from the
  // u16's address.
  const uint32_t form = op - OP_F_JSR;
  const uint32_t u16_at = at + 1 + ((form & 1) == 0 ? 1 : 0);
  // Its successor, where the call returns, lies inside the code too.
  if (u16_at + 2 >= size) return false;
  const uint32_t d = exi::u16(code + u16_at);
  const int64_t target = (form & 4) == 0 ? static_cast<int64_t>(u16_at) + d : static_cast<int64_t>(u16_at) - d;
  // The fused call reads the SUB_TEXT's function number (its last u16);
  // whether it is that function's entry is checked when it runs.
  return target >= 0 && target + kobj_fixed_size(OP_SUB_TEXT) <= static_cast<int64_t>(size) &&
         code[target] == OP_SUB_TEXT;
}
