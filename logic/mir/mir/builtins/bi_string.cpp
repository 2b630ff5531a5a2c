// String built-ins. Texts are read through the value-access layer; results
// are built on the string stack, whose remaining room is checked before a
// joined or repeated result is written (a result that does not fit is a
// run-time error and gives the empty text).
#include "logic/mir/mir/builtins/bi_string.h"

#include <cstdint>
#include <cstring>

#include "general/lib/al_1/num/al_number.h"
#include "general/lib/al_1/text/al_textutil.h"
#include "logic/lib/mb/vss_text.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

using symflags::DOUBLE;
using symflags::LONG;
using symflags::STRING;
using symflags::VSS_STRING;

constexpr unsigned char MB_LEAD = 0x9B;  // first byte of a 4-byte character

// Handler return codes.

// Argument k as text up to its first NUL. With copy set the text is a
// NUL-terminated copy on the string stack that the handler may change;
// otherwise it may be the variable's own storage.
using Text = BiText;
// Inlined into every handler, as a string's own text is its commonest argument.
[[gnu::always_inline]] inline Text arg_text(int k, bool copy) {
  Text t = bi_arg_view(k, copy);
  t.n = static_cast<int32_t>(strnlen(t.p, static_cast<size_t>(t.n)));
  return t;
}

bool is_multibyte(int k) { return (vm_arg(k)->flags & VSS_STRING) != 0; }

int kis_lshift(int) {
  Text s = arg_text(0, true);
  int32_t k = 0;
  while (k < s.n && s.p[k] == ' ') ++k;
  mbs_assign_top(s.p + k, s.n - k, is_multibyte(0));
  return RET_STRING;
}

// shiftr$ and shiftc$: the justification into a result of the same length.
int justify(int (*shift)(char*, int, char*, int), const char* builtin) {
  int multibyte = is_multibyte(0);
  Text s = arg_text(0, true);
  char* out = bi_result_room(s.n, builtin);
  if (out == nullptr) {
    s_assign_top("", 0);
    return RET_STRING;
  }
  int n = shift(s.p, s.n, out, s.n + 1);
  return bi_result_finish(out, n, multibyte);
}
int kis_rshift(int) { return justify(str_rshift, "shiftr$"); }
int kis_cshift(int) { return justify(str_cshift, "shiftc$"); }

// The length of p[0, n) without its trailing blanks, most often the blanks
// that pad a string to its declared length: dropped eight at a time, then
// four, then one by one.
inline int32_t without_trailing_blanks(const char* p, int32_t n) {
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  uint64_t tail;
  while (n >= 8 && (std::memcpy(&tail, p + n - 8, 8), tail == kBlanks)) n -= 8;
  uint32_t tail4;
  if (n >= 4 && (std::memcpy(&tail4, p + n - 4, 4), tail4 == static_cast<uint32_t>(kBlanks))) n -= 4;
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

// A string's own text is read in place (get_sval's own case, tested here so
// that the text stays in registers), any other argument's through arg_text.
int kis_strip(int) {
  Symbol* sym = vm_arg(0);
  const bool multibyte = (sym->flags & VSS_STRING) != 0;
  Text s;
  if (has_own_text(sym))
    s = {sym->v.p, static_cast<int32_t>(strnlen(sym->v.p, static_cast<size_t>(sym->length)))};
  else
    s = arg_text(0, !(sym->flags & STRING));
  mbs_assign_top(s.p, without_trailing_blanks(s.p, s.n), multibyte);
  return RET_STRING;
}

int change_case(char* (*change)(char*)) {
  int multibyte = is_multibyte(0);
  Text s = arg_text(0, true);
  change(s.p);
  mbs_assign_top(s.p, s.n, multibyte);
  return RET_STRING;
}
int kis_tolower(int) { return change_case(str_tolower); }
int kis_toupper(int) { return change_case(str_toupper); }

int kis_isdigit(int) {
  Text s = arg_text(0, false);
  int32_t result = 0, k = 0;
  if (s.n > 0 && s.p[0] == '-') k = 1;
  for (; k < s.n; ++k) {
    if (s.p[k] < '0' || s.p[k] > '9') {
      result = 0;
      break;
    }
    result = 1;
  }
  ret_lval(result);
  return RET_LONG;
}

int kis_isspace(int) {
  Text s = arg_text(0, false);
  int32_t k = 0;
  while (k < s.n && s.p[k] == ' ') ++k;
  ret_lval(k == s.n ? 1 : 0);
  return RET_LONG;
}

int kis_asc(int) {
  int multibyte = is_multibyte(0);
  char* p = nullptr;
  int32_t n = 0;
  get_sval(vm_arg(0), &p, &n, 0);
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  uint32_t sum = 0;
  if (!multibyte) {
    for (int32_t k = 0; k < n; ++k) sum += b[k];
  } else {
    for (int32_t k = 0; k < n && b[k] != 0;) {
      if (b[k] == MB_LEAD) {
        if (n - k < 4) break;
        sum += 0x9B000000u + b[k + 1] * 65536u + b[k + 2] * 256u + b[k + 3];
        k += 4;
      } else {
        sum += b[k++];
      }
    }
  }
  ret_lval(static_cast<int32_t>(sum));
  return RET_LONG;
}

int kis_chr(int) {
  uint32_t n = static_cast<uint32_t>(get_lval(vm_arg(0)));
  if (n <= 256) {
    char c = static_cast<char>(n & 0xFF);
    s_assign_top(&c, 1);
  } else {
    char b[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                 static_cast<char>(n)};
    mbs_assign_top(b, 4, 1);
  }
  return RET_STRING;
}

int kis_len(int) {
  int multibyte = is_multibyte(0);
  Text s = arg_text(0, false);
  ret_lval(multibyte ? VSSmblen_n(s.p, s.n) : s.n);
  return RET_LONG;
}

int kis_len_in_bytes(int) {
  ret_lval(arg_text(0, false).n);
  return RET_LONG;
}

// Byte offset of the character after the one at offset k.
int32_t next_char(const char* p, int32_t k) { return static_cast<unsigned char>(p[k]) == MB_LEAD ? k + 4 : k + 1; }

// pos and rpos on multibyte text: character positions, the pattern compared
// character by character.
int32_t mb_search(const Text& s, const Text& pat, bool last) {
  int32_t n = VSSmblen_n(s.p, s.n), m = VSSmblen_n(pat.p, pat.n);
  if (m == 0 || n < m) return 0;
  if (!last) {
    int32_t k = 0;
    for (int32_t c = 1; c <= n - m + 1; ++c, k = next_char(s.p, k))
      if (VSSmbseq_n(s.p + k, pat.p, m)) return c;
    return 0;
  }
  int32_t k = 0;
  for (int32_t c = 1; c < n - m + 1; ++c) k = next_char(s.p, k);
  for (int32_t c = n - m + 1; c >= 1; --c) {
    if (VSSmbseq_n(s.p + k, pat.p, m)) return c;
    if (c == 1) break;
    k = (k >= 4 && static_cast<unsigned char>(s.p[k - 4]) == MB_LEAD) ? k - 4 : k - 1;
  }
  return 0;
}

// The first or last place (1-based) of a pattern in a text, 0 when it does
// not occur or is empty; a later place may overlap an earlier one.
int32_t byte_search(const Text& s, const Text& pat, bool last) {
  if (pat.n == 0 || pat.n > s.n) return 0;
  // One byte (a separator, as pos(line, ",") looks for): one scan.
  if (pat.n == 1) {
    const void* at = last ? memrchr(s.p, pat.p[0], static_cast<size_t>(s.n))
                          : std::memchr(s.p, pat.p[0], static_cast<size_t>(s.n));
    return at == nullptr ? 0 : static_cast<int32_t>(static_cast<const char*>(at) - s.p) + 1;
  }
  int32_t found = 0;
  const char* end = s.p + s.n;
  for (const char* p = s.p; p + pat.n <= end; ++p) {
    p = static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), pat.p, static_cast<size_t>(pat.n)));
    if (p == nullptr) break;
    found = static_cast<int32_t>(p - s.p) + 1;
    if (!last) break;
  }
  return found;
}

int search(bool last) {
  bool multibyte = is_multibyte(0) || is_multibyte(1);
  int32_t result;
  if (multibyte) {
    Text s = arg_text(0, true), pat = arg_text(1, true);
    result = mb_search(s, pat, last);
  } else {
    // Strings are searched where they are (up to their first NUL, as a
    // copy would end there); numbers are put on the string stack.
    Text s = arg_text(0, !(vm_arg(0)->flags & STRING)), pat = arg_text(1, !(vm_arg(1)->flags & STRING));
    result = byte_search(s, pat, last);
  }
  ret_lval(result);
  return RET_LONG;
}
int kis_pos(int) { return search(false); }
int kis_rpos(int) { return search(true); }

int kis_concat(int argc) {
  if (argc <= 1) return RET_STRING;
  Text sep_text = arg_text(0, false);
  char sep = sep_text.n > 0 ? sep_text.p[0] : '\0';
  // The values are measured first, so that the result is written only when
  // it fits; numbers are formatted into a local buffer each time.
  int64_t need = 0;
  char num[AL_NUMTEXT_SIZE];
  auto value = [&](int k, const char** p, int32_t* n) {
    Symbol* sym = vm_arg(k);
    uint32_t kind = sym->flags & (LONG | DOUBLE | STRING);
    if (kind == LONG) {
      ltos(get_lval(sym), num);
      *p = num;
      *n = static_cast<int32_t>(std::strlen(num));
    } else if (kind == DOUBLE) {
      f_format(get_dval(sym), num, sizeof num, 14);
      *p = num;
      *n = static_cast<int32_t>(std::strlen(num));
    } else {
      Text t = arg_text(k, false);
      *p = t.p;
      *n = t.n;
    }
  };
  for (int k = 1; k < argc; ++k) {
    const char* p;
    int32_t n;
    value(k, &p, &n);
    need += n + (k + 1 < argc ? 1 : 0);
  }
  char* out = bi_result_room(need, "concat$");
  if (out == nullptr) {
    s_assign_top("", 0);
    return RET_STRING;
  }
  int32_t used = 0;
  for (int k = 1; k < argc; ++k) {
    const char* p;
    int32_t n;
    value(k, &p, &n);
    std::memmove(out + used, p, static_cast<size_t>(n));
    used += n;
    if (k + 1 < argc) out[used++] = sep;
  }
  return bi_result_finish(out, used, 0);
}

int kis_str_set(int) {
  int multibyte = is_multibyte(0);
  int32_t times = get_lval(vm_arg(1));
  char* p = nullptr;
  int32_t len = 0;
  get_sval(vm_arg(0), &p, &len, 0);
  if (times < 1 || len <= 0) {
    mbs_assign_top("", 0, multibyte);
    return RET_STRING;
  }
  char* out = bi_result_room(static_cast<int64_t>(times) * len, "string.set$");
  if (out == nullptr) {
    s_assign_top("", 0);
    return RET_STRING;
  }
  // The source may lie on the string stack just below the result.
  for (int32_t k = 0; k < times; ++k) std::memmove(out + k * len, p, static_cast<size_t>(len));
  return bi_result_finish(out, times * len, multibyte);
}

// string.scan: fields of s taken under the control of the format and
// assigned to the output arguments in order; the result is their count.
int kis_scan(int argc) {
  int multibyte = is_multibyte(0);
  Text s = arg_text(0, true), format = arg_text(1, true);
  int out = 2, assigned = 0;
  int32_t j = 0;
  for (int32_t i = 0; i < format.n;) {
    char c = format.p[i++];
    if (c != '%') {  // a literal skips its consecutive occurrences
      while (j < s.n && s.p[j] == c) ++j;
      continue;
    }
    if (i >= format.n) break;
    char conv = format.p[i++];
    bool has_delim = i < format.n;
    char delim = ' ';
    if (has_delim && format.p[i] != '%') delim = format.p[i++];
    int32_t start = j, end = j;
    bool minus = false, point = false;
    while (j < s.n) {
      unsigned char b = static_cast<unsigned char>(s.p[j]);
      if (multibyte && b == MB_LEAD) {  // a 4-byte character belongs whole
        j = j + 4 < s.n ? j + 4 : s.n;
        end = j;
        continue;
      }
      if (has_delim && s.p[j] == delim) {
        ++j;
        break;
      }
      if (conv == 'd' || conv == 'f') {
        bool digit = b >= '0' && b <= '9';
        if (!digit && b == '-' && !minus) {
          minus = true;
        } else if (!digit && b == '.' && conv == 'f' && !point) {
          point = true;
        } else if (!digit) {
          if (b == '-' || (b == '.' && conv == 'f')) ++j;  // a second sign or point is consumed
          break;
        }
      }
      end = ++j;
    }
    if (out >= argc || j == start) break;
    put_sval(vm_arg(out++), s.p + start, end - start);
    ++assigned;
    if (!has_delim) break;
  }
  ret_lval(assigned);
  return RET_LONG;
}

}  // namespace

const ExecBuiltin string_builtins_rows[] = {
    {"shiftl$", kis_lshift},   {"shiftr$", kis_rshift},   {"shiftc$", kis_cshift},  {"strip$", kis_strip},
    {"tolower$", kis_tolower}, {"toupper$", kis_toupper}, {"isdigit", kis_isdigit}, {"isspace", kis_isspace},
    {"asc", kis_asc},          {"chr$", kis_chr},         {"len", kis_len},         {"len.in.bytes", kis_len_in_bytes},
    {"pos", kis_pos},          {"rpos", kis_rpos},        {"concat$", kis_concat},  {"string.set$", kis_str_set},
    {"string.scan", kis_scan},
};
const ExecBuiltinTable string_builtins = string_builtins_rows;
