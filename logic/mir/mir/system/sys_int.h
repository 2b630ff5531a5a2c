// What the host-system built-in families share: leaving a long result,
// the process's error variable e, and text arguments.
#pragma once

#include <cstdint>
#include <string>

#include "logic/mir/mir/vm/vm_value.h"

namespace sysbi {

enum : int { RET_LONG = 1, RET_SLEEPS = 4, RET_NONE = 5 };

inline int ret_long(int32_t value) {
  ret_lval(value);
  return RET_LONG;
}

// The error variable e.
inline void set_e(int32_t value) { qput_lval(0, value); }

// Argument k as a text of at most size characters (options of _get_sval:
// SVAL_STRIP cuts trailing blanks).
inline std::string text_arg(int k, int32_t size, int options = SVAL_STRIP) {
  std::string buffer(static_cast<size_t>(size) + 1, '\0');
  _get_sval(vm_arg(k), buffer.data(), size + 1, options);
  return buffer.c_str();
}

}  // namespace sysbi
