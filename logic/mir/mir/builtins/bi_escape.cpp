// Escape built-ins: each builds its control string and leaves it as the
// string result.
#include "logic/mir/mir/builtins/bi_escape.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "general/lib/al_1/crypt/al_base64.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

// Turns built-in calls into short control strings for printed text. Each handler reads its
// arguments through lng and text, assembles the bytes in a std::string and ends in result, which
// leaves them as the string result and returns the string kind code. A missing argument counts as
// 0 or as empty text, except in repeat, where it means one copy. Handlers share no state, so the
// order of calls does not matter here.
constexpr char kEsc = 0x1B;
constexpr int kString = 3;
// Texts of this length or longer do not fit the one-byte length (+ 0x20).
constexpr int32_t kTextLimit = 224;

// The size travels with the pointer because a control string may hold zero bytes: delch$ without
// argument gives 0x1B 0x1A 0x00.
int result(const std::string& bytes) {
  s_assign_top(bytes.data(), static_cast<int32_t>(bytes.size()));
  return kString;
}

// Keeps the low 8 bits, going through unsigned so that negative values wrap predictably: 300
// becomes 44 and -1 becomes 255.
char byte(int32_t v) { return static_cast<char>(static_cast<uint32_t>(v) & 0xFF); }

int32_t lng(int k) { return get_lval(vm_arg(k)); }

// Argument k as text: a variable's storage holds its text up to a zero byte.
std::string text(int k) {
  char* t = nullptr;
  int32_t n = 0;
  if (get_sval(vm_arg(k), &t, &n, 0) != 0 || t == nullptr || n < 0) return "";
  return std::string(t, strnlen(t, static_cast<size_t>(n)));
}

// n copies of one byte (1 without argument, none for a negative count).
int repeat(int argc, char c) {
  int32_t n = argc > 0 ? lng(0) : 1;
  if (n < 0) n = 0;
  return result(std::string(static_cast<size_t>(n), c));
}

int bi_bs(int argc) { return repeat(argc, 0x08); }
int bi_fs(int argc) { return repeat(argc, 0x0C); }
int bi_lf(int argc) { return repeat(argc, 0x0A); }

int esc_plus(int argc, int32_t offset) {
  const int32_t n = argc > 0 ? lng(0) : 0;
  return result({kEsc, byte(n + offset)});
}

int bi_cs(int argc) { return esc_plus(argc, 2); }
int bi_fg(int argc) { return esc_plus(argc, 0x30); }
int bi_bg(int argc) { return esc_plus(argc, 0x38); }
int bi_sf(int argc) { return esc_plus(argc, 0x20); }

// No escape byte goes in front, and small arguments wrap below zero: cf$(0) gives 256 - 117 = 139,
// cf$(117) gives 0.
int bi_cf(int argc) { return result({byte((argc > 0 ? lng(0) : 0) - 117)}); }

int bi_cp(int argc) {
  const int32_t a = argc > 0 ? lng(0) : 0, b = argc > 1 ? lng(1) : 0;
  return result({kEsc, 0x09, byte(a), kEsc, 0x0B, byte(b)});
}

// Splits n into two base-64 digits, each raised by 33: tab$(100) sends 1 + 33 = 34 and 36 + 33 =
// 69. For n from 0 to 4095 both bytes stay within 33 to 96.
int bi_tab(int argc) {
  const int32_t n = argc > 0 ? lng(0) : 0;
  return result({kEsc, 0x14, byte(n / 64 + 33), byte(n % 64 + 33)});
}

int bi_pc(int argc) { return result({kEsc, 0x13, byte((argc > 0 ? lng(0) : 0) + 0x20)}); }
int bi_pf(int argc) { return result({kEsc, 0x15, byte((argc > 0 ? lng(0) : 0) + 0x20)}); }
int bi_delch(int argc) { return result({kEsc, 0x1A, byte(argc > 0 ? lng(0) : 0)}); }
int bi_deleteln(int argc) { return result({kEsc, 0x17, byte(argc > 0 ? lng(0) : 0)}); }

// The text has no length byte, so the closing 0x1B 0x1C marks its end. The braces matter:
// std::string(kEsc, 0x1C) in parentheses would mean 27 copies of one byte.
int bi_insch(int argc) { return result(std::string{kEsc, kEsc} + (argc > 0 ? text(0) : "") + std::string{kEsc, 0x1C}); }
int bi_insertln(int argc) { return result(std::string{kEsc, 0x18} + (argc > 0 ? text(0) : "")); }

int bi_pp(int argc) {
  const std::string t = argc > 0 ? text(0) : "";
  const auto len = static_cast<int32_t>(t.size());
  // 223 bytes still encode as 255, while 224 would wrap to 0. Longer text yields an empty result,
  // not a truncated one.
  if (len >= kTextLimit) return result("");
  return result(std::string{kEsc, 0x22, byte(len + 0x20)} + t);
}

void put_be32(unsigned char* at, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  at[0] = static_cast<unsigned char>(u >> 24);
  at[1] = static_cast<unsigned char>(u >> 16);
  at[2] = static_cast<unsigned char>(u >> 8);
  at[3] = static_cast<unsigned char>(u);
}

int bi_bc(int argc) {
  const int32_t a = argc > 0 ? lng(0) : 0, b = argc > 1 ? lng(1) : 0;
  const std::string t = argc > 2 ? text(2) : "";
  const auto len = static_cast<int32_t>(t.size());
  // With exactly four arguments the numbers and the text length travel as 32-bit values, so this
  // branch comes before the length limit. The 16 bytes encode to exactly 24 base64 characters,
  // which leaves no room for a terminator; hence the explicit size.
  if (argc == 4) {
    unsigned char block[16];
    put_be32(block, a);
    put_be32(block + 4, b);
    put_be32(block + 8, len);
    put_be32(block + 12, lng(3));
    char base64[24];
    Base64Encode(block, 16, base64, sizeof base64);
    return result(std::string{kEsc, 0x19} + std::string(base64, sizeof base64) + t);
  }
  if (len >= kTextLimit) return result("");
  if (argc >= 5) {
    const int32_t d = lng(3), e = lng(4);
    return result(std::string{kEsc, 0x17, byte(a + 0x20), byte(b + 0x20), byte(len + 0x20), byte(d + 0x20),
                              byte(e + 0x20)} +
                  t);
  }
  // The first number is spread over two bytes, its low six bits first and its top two bits last:
  // 200 (0xC8) gives 0x28 and 0xE0.
  return result(std::string{kEsc, 0x18, byte((a & 0x3F) + 0x20), byte(b + 0x20), byte(len + 0x20),
                            byte((a & 0xC0) + 0x20)} +
                t);
}

// The handlers are local to this file, so a new one can be called by name only after it gets a row
// here.
const ExecBuiltin rows[] = {
    {"bs$", bi_bs},       {"fs$", bi_fs},           {"lf$", bi_lf},       {"cs$", bi_cs},
    {"cf$", bi_cf},       {"cp$", bi_cp},           {"fg$", bi_fg},       {"bg$", bi_bg},
    {"sf$", bi_sf},       {"tab$", bi_tab},         {"pc$", bi_pc},       {"pf$", bi_pf},
    {"delch$", bi_delch}, {"deleteln$", bi_deleteln}, {"insch$", bi_insch}, {"insertln$", bi_insertln},
    {"pp$", bi_pp},       {"bc$", bi_bc},
};

}  // namespace

const ExecBuiltinTable escape_builtins = rows;
