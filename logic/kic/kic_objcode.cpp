// Object entry coding: big-endian writing primitives with byte sums, flag
// words by release, and symbol and function entries.
#include "logic/kic/kic_objcode.h"

#include <cstdio>
#include <cstring>

#include "general/lib/al_1/stream/al_stream.h"
#include "logic/kic/kic_symbol.h"
#include "logic/mir/mir/obj/kobj_format.h"

// Returns the byte as written, 0 to 255; the other writers add these up to the byte sum of their
// output.
int32_t write_obj_char(AlStream* stream, int value) {
  sputc(value & 0xff, stream);
  return value & 0xff;
}

// The result is the sum of the bytes, not the value: 0x1234 gives 18 + 52 = 70.
int32_t write_obj_short(AlStream* stream, int value) {
  return write_obj_char(stream, value >> 8) + write_obj_char(stream, value);
}

int32_t write_obj_long(AlStream* stream, uint32_t value) {
  return write_obj_short(stream, static_cast<int>(value >> 16)) +
         write_obj_short(stream, static_cast<int>(value & 0xffff));
}

// The closing zero is written too but adds nothing to the sum.
int32_t write_obj_string(AlStream* stream, const char* text) {
  int32_t sum = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    sum += write_obj_char(stream, *p);
  write_obj_char(stream, 0);
  return sum;
}

// Writes the same bytes as write_obj_string but sums them as signed: 0xE4 counts as -28 here and
// as 228 there.
int32_t write_obj_string_signed(AlStream* stream, const char* text) {
  int32_t sum = 0;
  for (const char* p = text; *p; ++p) {
    write_obj_char(stream, static_cast<unsigned char>(*p));
    sum += static_cast<signed char>(*p);
  }
  write_obj_char(stream, 0);
  return sum;
}

int32_t write_obj_block(AlStream* stream, const void* block, int length) {
  int written = swrite_blok(block, length, stream);
  int32_t sum = 0;
  const unsigned char* p = static_cast<const unsigned char*>(block);
  // Only bytes reported as written enter the sum.
  for (int i = 0; i < written; ++i) sum += p[i];
  return sum;
}

// For release 61 the flag word shrinks to one byte, its index in the flag table. A word not in the
// table writes nothing and gives -1, which no byte sum can equal.
int32_t write_obj_flags(AlStream* stream, uint32_t flags, int relno) {
  if (relno != 61) return write_obj_long(stream, flags);
  int index = kobj_flag_index(kic_flag_table(), flags);
  if (index < 0) {
    std::fprintf(stderr, "flag %011o\n", flags);
    return -1;
  }
  return write_obj_char(stream, index);
}

// One width serves all values, set by the largest: {10, 20} gives 0, {10, 300} gives 0x800 and
// {10, 70000} gives 0x1000. A negative value becomes a large unsigned one and also gives 0x1000.
uint32_t dimension_width(const int32_t* values, int count) {
  uint32_t width = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t v = static_cast<uint32_t>(values[i]);
    if (v > 0xffff) return 0x1000;
    if (v >= 256) width = 0x800;
  }
  return width;
}

namespace {

// The width bits select four, two or one byte and must be those put into the flag word, which
// announces the size.
int32_t write_sized(AlStream* stream, uint32_t width, int32_t value) {
  if (width == 0x1000) return write_obj_long(stream, static_cast<uint32_t>(value));
  if (width == 0x800) return write_obj_short(stream, value);
  return write_obj_char(stream, value);
}

}  // namespace

// Returns the byte sum, or -1 when the flag word cannot be coded; as that word comes first,
// nothing of the entry is written then.
int32_t write_symbol_entry(AlStream* stream, const kic_symbol* s, int relno) {
  uint32_t flags = s->flags;
  int32_t sum = 0;
  auto flag_word = [&](uint32_t word) {
    int32_t r = write_obj_flags(stream, word, relno);
    if (r < 0) return false;
    sum += r;
    return true;
  };
  if (flags & KIC_FUNCTION) {
    if (!flag_word(flags)) return -1;
    // An own function is given by its code offset, an external one by its DLL's number, or 0
    // without a DLL.
    uint32_t value = (flags & KIC_EXTERN) ? (s->dll ? s->dll->number : 0) : static_cast<uint32_t>(s->offset);
    return sum + write_obj_long(stream, value);
  }
  if (flags & KIC_DD_NAME) return flag_word(flags) ? sum : -1;
  // Tested before KIC_STRING because an array of strings carries both flags.
  if (flags & KIC_ARRAY) {
    int count = s->dim_count > 4 ? 4 : s->dim_count;
    int32_t values[4];
    for (int i = 0; i < count; ++i) values[i] = s->dims[i];
    uint32_t width = dimension_width(values, count);
    // A string array with a domain uses at least two bytes per value, even for small ones.
    if (width == 0 && (flags & KIC_STRING) && s->domain) width = 0x800;
    if (!flag_word(flags | width)) return -1;
    sum += write_obj_char(stream, count);
    if (flags & KIC_STRING) {
      // The string length first, then the other dimensions last first.
      if (count > 0) sum += write_sized(stream, width, values[0]);
      // With dims 20, 3, 5 the values go out as 20, 5, 3.
      for (int i = count - 1; i >= 1; --i) sum += write_sized(stream, width, values[i]);
    } else {
      for (int i = count - 1; i >= 0; --i) sum += write_sized(stream, width, values[i]);
    }
    return sum;
  }
  if (flags & KIC_STRING) {
    uint32_t length = static_cast<uint32_t>(s->dims[0]);
    uint32_t width;
    // One byte is used only without a domain and below 256.
    if (!s->domain && length < 256)
      width = 0;
    else if (length > 0xffff)
      width = 0x1000;
    else
      width = 0x800;
    if (!flag_word(flags | width)) return -1;
    return sum + write_sized(stream, width, static_cast<int32_t>(length));
  }
  if (flags & KIC_EXT_SYM) {
    if (!flag_word(flags)) return -1;
    // The length includes the closing zero, which is written with the name: "abc" counts 4.
    uint32_t n = static_cast<uint32_t>(std::strlen(s->name)) + 1;
    sum += write_obj_long(stream, n);
    return sum + write_obj_block(stream, s->name, static_cast<int>(n));
  }
  return flag_word(flags) ? sum : -1;
}
