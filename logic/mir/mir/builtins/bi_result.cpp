// Leaving text results of built-ins on the string stack.
#include "logic/mir/mir/builtins/bi_result.h"

#include "general/lib/al_1/env/al_resource.h"

#include <cstring>

#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_value.h"

char* bi_result_room(int64_t need, const char* builtin) {
  if (need < 0 || need + 1 > vm_str_left()) {
    mul_kvs_error("%s: the result of %lld bytes does not fit the string stack (%d bytes left)", builtin,
                  static_cast<long long>(need), static_cast<int>(vm_str_left()));
    return nullptr;
  }
  return cpu.str_top;
}

int bi_result_finish(char* p, int32_t n, int multibyte) {
  p[n] = '\0';
  cpu.str_top = p + n + 1;
  mbs_assign_top(p, n, multibyte);
  return RET_STRING;
}

int bi_text_result(const char* text, int32_t n, const char* builtin) {
  char* p = bi_result_room(n, builtin);
  if (p == nullptr) {
    n = 0;
    p = cpu.str_top;
    if (vm_str_left() < 1) {  // not even a terminator left
      static char empty[1] = "";
      mbs_assign_top(empty, 0, 0);
      return RET_STRING;
    }
  }
  // memmove also copes with a source that overlaps the target.
  std::memmove(p, text, static_cast<size_t>(n));
  return bi_result_finish(p, n, 0);
}

int bi_language() {
  char text[16];
  if (al_getres_by_name("language", text, sizeof text) == 1 && text[0] >= '0' && text[0] <= '9') return text[0];
  return '2';
}

std::string bi_arg_text(int k) {
  const BiText t = bi_arg_view(k, true);
  return std::string(t.p, strnlen(t.p, static_cast<size_t>(t.n)));
}
