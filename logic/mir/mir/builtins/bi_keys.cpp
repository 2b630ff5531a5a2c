// key.compare, set.fields.default and table.round.
#include "logic/mir/mir/builtins/bi_keys.h"

#include <cstdint>
#include <cstring>

#include "logic/lib/mb/vss_text.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

namespace {

int32_t load_be32(const uint8_t* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}
int16_t load_be16(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

template <typename T>
int three_way(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// Reals: less unless greater or equal, so that a part that is not a number
// on either side compares less.
template <typename T>
int real_order(const uint8_t* a, const uint8_t* b) {
  T x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  if (!(x >= y)) return -1;
  return x > y ? 1 : 0;
}

// A row image argument: its bytes (NUL bytes included) and their number.
bool image(Symbol* sym, const uint8_t** data, int32_t* size) {
  char* text = nullptr;
  int32_t length = 0;
  if (get_sval(sym, &text, &length, 0) < 0 || text == nullptr) return false;
  *data = reinterpret_cast<const uint8_t*>(text);
  *size = length;
  return true;
}

// key.compare (image 1, image 2, keys, parts): the walk over the key parts,
// three longs each (1-based offset, length, type), stops at the first
// difference. A part of type 13 or outside 1..14 ends it, and so does a
// part that does not lie inside both images: its bytes are not there to
// compare.
int key_compare(int) {
  const uint8_t *a = nullptr, *b = nullptr;
  int32_t size_a = 0, size_b = 0;
  int32_t result = 0;
  Symbol* keys = vm_arg(2);
  char* kaddress = nullptr;
  int32_t kbytes = 0;
  int64_t parts = get_lval(vm_arg(3));
  if (image(vm_arg(0), &a, &size_a) && image(vm_arg(1), &b, &size_b) && (keys->flags & (LONG | ARRAY)) == (LONG | ARRAY) &&
      (keys->flags & (DOUBLE | STRING)) == 0 && get_adrs_and_size(keys, &kaddress, &kbytes) >= 0 && kaddress != nullptr) {
    if (parts > kbytes / 12) parts = kbytes / 12;
    const auto* key = reinterpret_cast<const int32_t*>(kaddress);
    for (int64_t i = 0; i < parts && result == 0; ++i, key += 3) {
      const int64_t start = int64_t{key[0]} - 1;
      int64_t length = key[1];
      const int32_t type = key[2];
      switch (type) {
        case 2: length = 2; break;
        case 3: case 7: case 8: case 9: case 10: case 12: length = 4; break;
        case 4: length = 4; break;
        case 5: length = 8; break;
        default: break;
      }
      if (type < 1 || type > 14 || type == 13) break;
      if (start < 0 || length < 0 || start + length > size_a || start + length > size_b) break;
      const uint8_t* pa = a + start;
      const uint8_t* pb = b + start;
      switch (type) {
        case 1: case 6: case 11: case 14:
          result = VSSmbs_strncmp(reinterpret_cast<const char*>(pa), reinterpret_cast<const char*>(pb),
                                  static_cast<int>(length));
          break;
        case 2: result = three_way(load_be16(pa), load_be16(pb)); break;
        case 4: result = real_order<float>(pa, pb); break;
        case 5: result = real_order<double>(pa, pb); break;
        default: result = three_way(load_be32(pa), load_be32(pb)); break;
      }
    }
  }
  ret_lval(result);
  return RET_LONG;
}

}  // namespace

const ExecBuiltin keys_builtins_rows[] = {
    {"key.compare", key_compare},
};
const ExecBuiltinTable keys_builtins = keys_builtins_rows;
