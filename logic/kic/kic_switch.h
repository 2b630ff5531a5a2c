// Dispatch code of ON CASE: a SWITCH_T table (dense, stepped or a list of
// pairs) when every value is a constant of the selector's type, else a chain
// of compares.
#pragma once

#include <cstdint>
#include <vector>

#include "logic/kic/kic_codegen.h"

struct KicCase {
  enum Kind { kDefault, kLong, kString, kCode };
  Kind kind = kDefault;
  int32_t value = 0;          // long value, or the string's pool offset
  int32_t body = 0;           // position of the body in the current function
  std::vector<uint8_t> code;  // kCode: the code that pushes the value
  uint32_t type = 0;          // kCode: the value's type flags
};

struct KicCaseSwitch {
  bool string_selector = false;
  int32_t selector_start = 0;  // the selector's code in front of the bodies
  int32_t selector_end = 0;
  KicJumpList to_dispatch = KIC_NO_JUMPS;  // jumps from there to the dispatch
  std::vector<KicCase> cases;              // sorted by value
};

// Emits the dispatch at the end of the current function's code; the
// position of the default's body, or 0 without one.
int32_t emit_case_switch(KicCaseSwitch& sw);
