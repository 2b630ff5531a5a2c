// Record sort and search, and the bit built-ins. A record array is prepared
// into a record size, a record count and a list of decoded keys; every key
// is checked to lie inside the record and the records inside the array's
// storage before a byte is touched.
#include "logic/mir/mir/builtins/bi_sort.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "logic/mir/mir/vm/vm_value.h"

namespace {

using namespace symflags;

// How a key field compares.
enum class KeyKind { U8, S16BE, S32BE, F32, F64, TEXT, TEXTZ, NATIVE_LONG, NATIVE_DOUBLE };

// One decoded key row. decode_key fills it only with a field that lies wholly inside the record,
// so compare_field reads without checking again.
struct Key {
  int32_t offset;  // 0-based byte offset in the record
  int32_t size;    // bytes of the field
  KeyKind kind;
  bool descending;
};

// The prepared view of the program's array. base points into the array's own storage, so permute
// reorders the program's data in place.
struct Records {
  char* base = nullptr;
  int64_t count = 0;
  int32_t size = 0;   // bytes per record
  uint32_t kind = 0;  // LONG, DOUBLE or STRING
  std::vector<Key> keys;
};

constexpr int kMaxKeys = 32;

int32_t load_be32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not
  // shift into a sign bit.
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

template <typename T>
int three_way(T a, T b) {
  // The result is exactly -1, 0 or 1, which lets compare_records negate it for a descending key.
  return a < b ? -1 : b < a ? 1 : 0;
}

int compare_field(const Key& k, const char* ra, const char* rb) {
  const auto* a = reinterpret_cast<const uint8_t*>(ra + k.offset);
  const auto* b = reinterpret_cast<const uint8_t*>(rb + k.offset);
  switch (k.kind) {
    case KeyKind::U8: return three_way(a[0], b[0]);
    case KeyKind::S16BE:
      // The cast to int16_t restores the sign: the bytes FF FE give 65534 as an int and -2 after
      // the cast, which sorts below 0.
      return three_way(static_cast<int16_t>((a[0] << 8) | a[1]), static_cast<int16_t>((b[0] << 8) | b[1]));
    case KeyKind::S32BE: return three_way(load_be32(a), load_be32(b));
    case KeyKind::F32: {
      float x, y;
      // memcpy is used because a field may start at any byte offset, where reading through a float
      // pointer could be misaligned.
      std::memcpy(&x, a, 4);
      std::memcpy(&y, b, 4);
      return three_way(x, y);
    }
    case KeyKind::F64:
    case KeyKind::NATIVE_DOUBLE: {
      double x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      return three_way(x, y);
    }
    case KeyKind::NATIVE_LONG: {
      int32_t x, y;
      std::memcpy(&x, a, 4);
      std::memcpy(&y, b, 4);
      return three_way(x, y);
    }
    // memcmp promises only the sign of its result, so three_way brings it down to -1, 0 or 1.
    case KeyKind::TEXT: return three_way(std::memcmp(a, b, static_cast<size_t>(k.size)), 0);
    case KeyKind::TEXTZ:
      for (int32_t i = 0; i < k.size; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        // Both bytes are equal here, so a NUL ends both texts and whatever follows it is ignored.
        // "ab", NUL, "x" equals "ab", NUL, "y" as TEXTZ, while TEXT tells them apart.
        if (a[i] == 0) break;
      }
      return 0;
  }
  return 0;
}

int compare_records(const std::vector<Key>& keys, const char* a, const char* b) {
  for (const Key& k : keys) {
    int c = compare_field(k, a, b);
    // The first key that differs decides; later keys only break ties.
    if (c != 0) return k.descending ? -c : c;
  }
  return 0;
}

// Decodes one key row for the data kind; 0 or the preparation code.
int decode_key(const int32_t* row, const Records& r, Key* key) {
  // The offset is 1-based and counts elements for long and double data, bytes for string data.
  // Type and length matter only for string data.
  const int32_t offset = row[0], flags = row[1], type = row[2], length = row[3];
  int64_t start = 0;
  key->descending = (flags & 1) != 0;
  if (r.kind == LONG) {
    // The sum is done in 64 bits so that a huge offset cannot wrap into the valid range. Offset 2
    // in a long array gives byte 4, and the field ends at byte 8.
    start = (int64_t{offset} - 1) * 4;
    key->size = 4;
    key->kind = KeyKind::NATIVE_LONG;
  } else if (r.kind == DOUBLE) {
    start = (int64_t{offset} - 1) * 8;
    key->size = 8;
    key->kind = KeyKind::NATIVE_DOUBLE;
  } else {
    start = int64_t{offset} - 1;
    switch (type) {
      case 1:
      case 11:
        key->size = 1;
        key->kind = KeyKind::U8;
        break;
      case 2:
        key->size = 2;
        key->kind = KeyKind::S16BE;
        break;
      case 3:
      case 7:
      case 8:
      case 9:
      case 10:
      case 12:
        key->size = 4;
        key->kind = KeyKind::S32BE;
        break;
      case 4:
        key->size = 4;
        key->kind = KeyKind::F32;
        break;
      case 5:
        key->size = 8;
        key->kind = KeyKind::F64;
        break;
      case 6:
      case 14:
        if (length <= 0) return -5;
        key->size = length;
        key->kind = (flags & 2) ? KeyKind::TEXTZ : KeyKind::TEXT;
        break;
      default: return -6;  // 13 and anything outside 1..14
    }
  }
  // This check covers every kind. In a 12-byte record a 4-byte field may start at byte 8 at the
  // latest; offset 0 or less gives a negative start and is refused.
  if (start < 0 || start + key->size > r.size) return -5;
  key->offset = static_cast<int32_t>(start);
  return 0;
}

// Prepares data (argument di), keys (ki) and the optional count (ci, -1 for
// none): 0, -1 after a zero pointer (already reported) as -100, or the
// preparation code.
int prepare(int argc, int di, int ki, int ci, const char* builtin, Records* r) {
  Symbol* data = vm_arg(di);
  Symbol* keys = vm_arg(ki);
  // The keys must be an array of longs and nothing else, because their storage is read below as
  // int32_t rows.
  if (!(data->flags & ARRAY) || (keys->flags & (ARRAY | LONG | DOUBLE | STRING)) != (ARRAY | LONG)) return -1;
  if (sym_zero_pointer(data) || sym_zero_pointer(keys)) {
    zero_error_handler(sym_zero_pointer(data) ? data : keys, builtin);
    return -100;
  }
  r->kind = data->flags & (LONG | DOUBLE | STRING);
  if (r->kind != LONG && r->kind != DOUBLE && r->kind != STRING) return -1;
  int32_t sizes[64];
  if (data->ndims < 1 || data->ndims > 64) return -7;
  int n = get_dims(data, sizes);
  const int32_t unit = r->kind == LONG ? 4 : r->kind == DOUBLE ? 8 : 1;
  int64_t count = 1, size = unit;
  // In a one-dimensional numeric array each element is a record. A one-dimensional string has no
  // dimension left to count records by and is refused.
  if (n == 1) {
    if (r->kind == STRING) return -2;
    count = sizes[0];
  } else {
    // The last dimension is the record and the others multiply to the count: a long array with
    // sizes 10 and 3 has 10 records of 12 bytes. Capping the count at INT32_MAX in each step keeps
    // the 64-bit product from overflowing.
    size = int64_t{sizes[n - 1]} * unit;
    for (int i = 0; i < n - 1; ++i) count = std::min<int64_t>(count * std::max(sizes[i], 0), INT32_MAX);
  }
  if (ci >= 0 && argc > ci) {
    int32_t given = get_lval(vm_arg(ci));
    // A count of -1 means the whole array, as if it were left out. 0 is valid and gives an empty
    // range.
    if (given != -1) {
      if (given < 0) return -3;
      if (given > count) return -4;
      count = given;
    }
  }
  char* address = nullptr;
  int32_t storage = 0;
  if (get_adrs_and_size(data, &address, &storage) < 0 || address == nullptr) return -1;
  // Both factors are at most INT32_MAX here, so the product fits 64 bits. The storage size has the
  // last word over the declared dimensions.
  if (size <= 0 || size > INT32_MAX || count * size > storage) return -4;
  r->base = address;
  r->count = count;
  r->size = static_cast<int32_t>(size);
  // The key description: rows of four longs.
  int kn = get_dims(keys, sizes);
  char* kaddress = nullptr;
  int32_t kstorage = 0;
  // sizes is used again for the key array. Its last dimension must be 4, so that a row is 16 bytes
  // and row can advance by four longs.
  if (kn < 1 || kn > 64 || sizes[kn - 1] != 4 || get_adrs_and_size(keys, &kaddress, &kstorage) < 0 ||
      kaddress == nullptr)
    return -4;
  const int64_t rows = kstorage / 16;
  const auto* row = reinterpret_cast<const int32_t*>(kaddress);
  r->keys.clear();
  for (int64_t i = 0; i < rows; ++i, row += 4) {
    // A row with offset 0 ends the list early, so a program may declare more rows than it fills.
    // If the very first row is 0 there is no key and the result is -8.
    if (row[0] == 0) break;
    // Tested before the push, so 32 keys pass and a 33rd row in use is refused.
    if (r->keys.size() == kMaxKeys) return -4;
    Key key;
    if (int code = decode_key(row, *r, &key); code != 0) return code;
    r->keys.push_back(key);
  }
  return r->keys.empty() ? -8 : 0;
}

// Puts records into the order of `order` (record pointers) by following the
// cycles of the permutation with one spare record.
void permute(Records& r, std::vector<char*>& order) {
  std::vector<char> spare(static_cast<size_t>(r.size));
  const size_t size = static_cast<size_t>(r.size);
  auto index_of = [&](const char* p) { return static_cast<size_t>((p - r.base) / r.size); };
  for (size_t i = 0; i < order.size(); ++i) {
    // A record already in place is skipped. That includes the places settled by an earlier cycle,
    // whose order entries were rewritten to point at themselves.
    if (index_of(order[i]) == i) continue;
    char* hole = r.base + i * size;
    std::memcpy(spare.data(), hole, size);
    size_t j = i;
    for (;;) {
      size_t from = index_of(order[j]);
      // Marks place j as settled, after its source was read and before j moves on.
      order[j] = r.base + j * size;
      // The cycle is back at its start, whose record was overwritten first and now survives only
      // in spare. With sources 2, 0, 1, record 0 is saved, 2 goes to place 0, 1 to place 2, and
      // the saved one to place 1.
      if (from == i) {
        std::memcpy(r.base + j * size, spare.data(), size);
        break;
      }
      std::memcpy(r.base + j * size, r.base + from * size, size);
      j = from;
    }
  }
}

int qss_sort(int argc) {
  Records r;
  int code = prepare(argc, 0, 1, 2, "qss.sort", &r);
  // Preparation codes -1 to -8 come out as -11 to -18, which leaves -1 for a zero pointer.
  if (code == -100)
    code = -1;
  else if (code != 0)
    code -= 10;
  if (code == 0 && r.count > 1) {
    // Only pointers are sorted, while the records stay still so that the comparisons read intact
    // data. permute then moves them. std::sort is not stable, so records equal in all keys may
    // change their relative order.
    std::vector<char*> order(static_cast<size_t>(r.count));
    for (int64_t i = 0; i < r.count; ++i) order[static_cast<size_t>(i)] = r.base + i * r.size;
    std::sort(order.begin(), order.end(),
              [&](const char* a, const char* b) { return compare_records(r.keys, a, b) < 0; });
    permute(r, order);
  }
  ret_lval(code);
  return 1;
}

// Builds the search image from the value: 0 or the packing code.
int pack_value(Symbol* value, int mode, const Records& r, std::vector<char>* image) {
  // The image is a record filled with zeros in which only the key fields matter, so the searches
  // can compare it with real records through compare_records.
  image->assign(static_cast<size_t>(r.size), 0);
  char* address = nullptr;
  int32_t size = 0;
  const uint32_t vkind = value->flags & (LONG | DOUBLE | STRING);
  // With this bit the value is laid out like a record itself. It may be shorter than one, as long
  // as each key field lies inside it.
  if (mode & 0x80) {
    if (vkind != STRING || (value->flags & ARRAY)) return -1;
    if (get_adrs_and_size(value, &address, &size) < 0 || address == nullptr) return -1;
    for (const Key& k : r.keys)
      if (k.offset + k.size > size) return -2;
    std::memcpy(image->data(), address, static_cast<size_t>(std::min(size, r.size)));
    return 0;
  }
  if (vkind != r.kind || (r.kind == STRING && (value->flags & ARRAY))) return -3;
  if (get_adrs_and_size(value, &address, &size) < 0 || address == nullptr) return -3;
  int64_t at = 0;
  // Without the bit the value holds just the key fields, packed in key order. With keys at offset
  // 8 (4 bytes) and offset 0 (2 bytes), value bytes 0 to 3 go to image bytes 8 to 11, and bytes 4
  // and 5 to the start.
  for (const Key& k : r.keys) {
    if (at + k.size > size) return -2;
    std::memcpy(image->data() + k.offset, address + at, static_cast<size_t>(k.size));
    at += k.size;
  }
  return 0;
}

// Linear scan: 0-based position or -1.
int64_t search_linear(const Records& r, int kind, const char* v) {
  auto rec = [&](int64_t i) { return r.base + i * r.size; };
  auto cmp = [&](const char* a, const char* b) { return compare_records(r.keys, a, b); };
  int64_t best = -1;
  switch (kind) {
    case 1:
    case 2:
      for (int64_t i = 0; i < r.count; ++i) {
        // Kinds 1 and 2 find the first and the last record in key order without using v. The
        // strict comparison keeps the earliest of several equal records.
        int c = best < 0 ? 0 : cmp(rec(i), rec(best));
        if (best < 0 || (kind == 1 ? c < 0 : c > 0)) best = i;
      }
      return best;
    case 5:
    case 8:
      for (int64_t i = 0; i < r.count; ++i) {
        int cv = cmp(rec(i), v);
        // Kind 5 wants the nearest record after v in key order, kind 8 the nearest before it.
        // Records on the wrong side and equal ones are passed over, and best then closes in on v.
        // A descending key turns both directions round.
        if (kind == 5 ? cv <= 0 : cv >= 0) continue;
        if (best < 0 || (kind == 5 ? cmp(rec(i), rec(best)) < 0 : cmp(rec(i), rec(best)) > 0)) best = i;
      }
      return best;
    case 6:
    case 7:
    case 9:
      for (int64_t i = 0; i < r.count; ++i)
        if (cmp(rec(i), v) == 0) return i;
      // Kinds 6 and 9 prefer an equal record and fall back on kinds 5 and 8, so the recursion is
      // one level deep.
      return kind == 7 ? -1 : search_linear(r, kind == 6 ? 5 : 8, v);
    case 10:
      for (int64_t i = 0; i < r.count; ++i)
        if (cmp(rec(i), v) != 0) return i;
      return -1;
    default: return -1;
  }
}

// Halving over sorted records: 0-based position or -1.
int64_t search_halving(const Records& r, int kind, bool runs, const char* v) {
  auto rec = [&](int64_t i) { return r.base + i * r.size; };
  auto cmp = [&](const char* a, const char* b) { return compare_records(r.keys, a, b); };
  // Must come first, as kinds 1 and 2 answer below without looking at a record.
  if (r.count == 0) return -1;
  if (kind == 1) return 0;
  if (kind == 2) return r.count - 1;
  if (kind == 10) return search_linear(r, 10, v);
  if (kind != 5 && kind != 6 && kind != 7 && kind != 8 && kind != 9) return -1;
  // The records must already be in the order of these same keys; nothing here checks it.
  int64_t low = 0, high = r.count - 1, d = 0;
  int c = 0;
  while (low <= high) {
    d = (low + high) / 2;
    c = cmp(v, rec(d));
    if (c < 0)
      high = d - 1;
    else if (c > 0)
      low = d + 1;
    else
      break;
  }
  // Without a hit, d is the last record probed and the sign of c tells on which side of it v
  // falls, so the wanted neighbour is d or the record next to it. With keys 10, 20, 20, 30 and
  // value 25 the probes are 1, 2 and 3; c ends negative at d = 3, and kind 5 takes 30 there.
  int step = 0;  // -1: d - 1, 0: d, +1: d + 1
  switch (kind) {
    case 5: step = c < 0 ? 0 : 1; break;
    case 6: step = c <= 0 ? 0 : 1; break;
    case 7:
      if (c != 0) return -1;
      step = 0;
      break;
    case 8: step = c > 0 ? 0 : -1; break;
    case 9: step = c < 0 ? -1 : 0; break;
  }
  int64_t pos = d + step;
  // The halving may land anywhere in a run of equal records. With keys 10, 20, 20, 30, value 20
  // and kind 5, d is 1 and the plain step gives position 2, another 20; with runs set the loop
  // goes on to 30 at position 3. A step of 0 goes back to the first record of the run.
  if (runs) {
    const char* probe = rec(d);
    if (step > 0) {
      pos = d + 1;
      while (pos < r.count && cmp(rec(pos), probe) == 0) ++pos;
    } else if (step < 0) {
      pos = d - 1;
      while (pos >= 0 && cmp(rec(pos), probe) == 0) --pos;
    } else {
      pos = d;
      while (pos > 0 && cmp(rec(pos - 1), probe) == 0) --pos;
    }
  }
  // A step may lead off either end, for example kind 5 with a value above all records; that counts
  // as not found.
  return pos >= 0 && pos < r.count ? pos : -1;
}

int qss_search(int argc) {
  // The mode packs several choices: the low four bits are the kind, 0x40 selects halving, 0x80 the
  // record layout of the value, and 0x100 the handling of runs.
  const int mode = get_lval(vm_arg(0));
  Records r;
  int code = prepare(argc, 2, 3, 4, "qss.search", &r);
  int32_t result = -1;
  if (code == -100) {
    result = -1;
  } else if (code != 0) {
    result = code - 10;
  } else {
    std::vector<char> image;
    // The value is packed for every kind, so it must be valid even for kinds 1 and 2, which ignore
    // it. Packing codes come out as -21 to -23, clear of the preparation codes.
    if (int pack = pack_value(vm_arg(1), mode, r, &image); pack != 0) {
      result = pack - 20;
    } else {
      const int kind = mode & 0xF;
      int64_t pos = (mode & 0x40) ? search_halving(r, kind, (mode & 0x100) != 0, image.data())
                                  : search_linear(r, kind, image.data());
      // Programs count records from 1. The count is at most INT32_MAX, so the cast loses nothing.
      result = pos < 0 ? -1 : static_cast<int32_t>(pos + 1);
    }
  }
  ret_lval(result);
  return 1;
}

// The bits are handled as unsigned so that shifts and complements do not depend on the sign;
// ret_bits turns them back into a program long.
uint32_t arg_bits(int k) { return static_cast<uint32_t>(get_lval(vm_arg(k))); }
int ret_bits(uint32_t bits) {
  ret_lval(static_cast<int32_t>(bits));
  return 1;
}

int bit_and(int) { return ret_bits(arg_bits(0) & arg_bits(1)); }
int bit_or(int) { return ret_bits(arg_bits(0) | arg_bits(1)); }
int bit_exor(int) { return ret_bits(arg_bits(0) ^ arg_bits(1)); }
int bit_inv(int) { return ret_bits(~arg_bits(0)); }
int bit_in(int) {
  const uint32_t a = arg_bits(0);
  // 1 when each bit of the first argument is also set in the second: 5 in 7 gives 1, 5 in 6 gives
  // 0, and 0 is in any value.
  return ret_bits((a & arg_bits(1)) == a ? 1 : 0);
}
// Masking keeps the count within 0 to 31, as a shift by 32 or more is undefined in C++. A count of
// 33 shifts by 1.
int bit_shiftl(int) { return ret_bits(arg_bits(0) << (arg_bits(1) & 31)); }
int bit_shiftr(int) {
  // Arithmetic shift: the sign bit copied in (defined for negative values
  // since C++20).
  const int32_t a = get_lval(vm_arg(0));
  // The operand stays signed, unlike in bit_shiftl: -8 shifted by 1 gives -4.
  ret_lval(a >> (arg_bits(1) & 31));
  return 1;
}

}  // namespace

const ExecBuiltin sort_builtins_rows[] = {
    {"qss.sort", qss_sort}, {"qss.search", qss_search}, {"bit.and", bit_and},
    {"bit.or", bit_or},     {"bit.exor", bit_exor},     {"bit.inv", bit_inv},
    {"bit.in", bit_in},     {"bit.shiftl", bit_shiftl}, {"bit.shiftr", bit_shiftr},
};
const ExecBuiltinTable sort_builtins = sort_builtins_rows;
