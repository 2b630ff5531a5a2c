// What a built-in handler returns to the instruction loop (the kind of its
// result), and how a handler leaves a text result on the string stack.
#pragma once

#include <cstdint>
#include <string>

#include "logic/mir/mir/vm/vm_value.h"

inline constexpr int RET_LONG = 1;    // a long or double result in the result slot
inline constexpr int RET_STRING = 3;  // a text result at the string-stack top
inline constexpr int RET_NONE = 5;    // no result

// Room for `need` bytes and a terminator at the string-stack top, or null
// after the run-time error naming the built-in.
char* bi_result_room(int64_t need, const char* builtin);
// Leaves the `n` bytes at `p` (the string-stack top) as the text result.
int bi_result_finish(char* p, int32_t n, int multibyte);
// Copies `n` bytes of `text` to the string stack as the text result; the
// empty text after the run-time error when they do not fit.
int bi_text_result(const char* text, int32_t n, const char* builtin);

// Argument k of the calling built-in as text up to its first NUL.
std::string bi_arg_text(int k);

// Argument k of the calling built-in as text with its full length. With copy
// set a NUL-terminated copy on the string stack, which the handler may change
// and a later argument cannot overwrite; otherwise it may be the variable's
// own storage. The empty text after get_sval's run-time error.
struct BiText {
  char* p;
  int32_t n;
};
// Inline, so that a string's own text is taken without a call.
inline BiText bi_arg_view(int k, bool copy) {
  BiText t{nullptr, 0};
  if (get_sval(vm_arg(k), &t.p, &t.n, copy ? 1 : 0) < 0 || t.p == nullptr || t.n < 0) {
    static char empty[1] = "";
    t.p = empty;
    t.n = 0;
  }
  return t;
}

// The user's language for the base library's formats and tables, as the
// character the base library takes: the first digit of the resource
// "language", '2' when it is not set.
int bi_language();  // a character: '2' by default
