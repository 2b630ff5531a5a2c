// Attribute values: writing and reading by data type in byte and UTF-8
// mode, the string pool, and the slot operations.
#include "ui/lib/ds_1/ds_attr.h"

#include <cstring>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/lib/mb/vss_convert.h"
#include "ui/lib/ds_1/ds_error.h"
#include "ui/lib/ds_1/ds_frame.h"
#include "ui/lib/ds_1/ds_request.h"
#include "ui/lib/ds_1/ds_vocab.h"

namespace {
const char* const ds_source_file = "ui/lib/ds_1/ds_attr.cpp";
// One switch for writing and reading. It changes the wire form of strings and blocks; numbers and
// arrays have the same bytes in both modes.
bool utf8_mode = false;

enum : int {
  VSS_LEAD = 0x9B,     // first byte of a four-byte character of the internal code
  U16_LIMIT = 0xFFFF,  // a u16 byte count
};

// Attributes whose block is a run of zero-terminated texts. In UTF-8 mode they travel as a counted
// list, so the writer and the reader both ask here.
bool is_string_array(int id) {
  return id == DsNlabelText || id == DsNyLabelText || id == DsNzLabelText || id == DsNlegendText ||
         id == DsNstringArray || id == DsNenumArray;
}

// Works at any alignment, and shifts unsigned values so that a high first byte cannot overflow a
// signed int. The bytes 00 00 01 02 give 258.
int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}

// Output being built before it is written, so that a value that fails to
// convert writes nothing.
struct Out {
  std::string bytes;
  // Writes the low 16 bits, high byte first: 0x1234 becomes 12 34. Callers keep text lengths
  // within U16_LIMIT through utf8_of.
  void u16(unsigned v) {
    bytes += static_cast<char>((v >> 8) & 0xFF);
    bytes += static_cast<char>(v & 0xFF);
  }
  void raw(const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); }
  void i32(int32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((static_cast<uint32_t>(v) >> shift) & 0xFF);
  }
};

// The UTF-8 form of n bytes of internal text, cut at a whole character when
// it is longer than a u16 count can say. False when it cannot be converted.
bool utf8_of(const char* text, int32_t n, std::string* out) {
  out->clear();
  // An empty text succeeds without a look at the pointer, so a slot with null data and length 0
  // may be passed.
  if (n <= 0) return true;
  // A character of the internal code takes at most 3 UTF-8 bytes.
  std::string buffer(static_cast<size_t>(n) * 3 + 4, '\0');
  int r = VSSvssmbs_n2utf8_n(buffer.data(), text, static_cast<int>(buffer.size()), n, 0);
  if (r < 0) return false;
  size_t len = static_cast<size_t>(r);
  if (len > U16_LIMIT) {
    // The byte at len is the first one dropped. While it is a continuation byte (10xxxxxx), the
    // cut would split a character, so it moves back to that character's first byte and the whole
    // character is left out.
    len = U16_LIMIT;
    while (len > 0 && (static_cast<unsigned char>(buffer[len]) & 0xC0) == 0x80) --len;
  }
  out->assign(buffer.data(), len);
  return true;
}

void append_utf8_item(Out& o, const std::string& utf8) {
  o.u16(static_cast<unsigned>(utf8.size()));
  o.raw(utf8.data(), utf8.size());
}

// Length of the zero-terminated text at p within end, or -1 when it runs
// to the end of the block without its zero byte.
int32_t text_in_block(const unsigned char* p, const unsigned char* end) {
  // Needs p <= end, since the difference becomes an unsigned length; at p == end the search covers
  // nothing and the result is -1.
  const void* z = std::memchr(p, 0, static_cast<size_t>(end - p));
  return z ? static_cast<int32_t>(static_cast<const unsigned char*>(z) - p) : -1;
}

// Returns false so that a builder can report and give up in one return statement.
bool fatal(const char* text) {
  DsFatalError(text);
  return false;
}

// Turns zero-terminated texts into counted ones. The five bytes "AB", 0, "C", 0 give items of 4
// and 3 bytes, so the output is the i32 9, the u16 2, then 00 02 "AB" and 00 01 "C". An empty slot
// gives a total of 2 and a count of 0.
bool build_string_array(const DsTdata* slot, Out& o) {
  const unsigned char* p = static_cast<const unsigned char*>(slot->data);
  int32_t n = p ? slot->size : 0;
  std::string items;
  unsigned count = 0;
  int32_t at = 0;
  std::string utf8;
  while (at < n) {
    const unsigned char* z = static_cast<const unsigned char*>(std::memchr(p + at, 0, static_cast<size_t>(n - at)));
    // The last text may lack its zero byte; it then runs to the end of the block.
    int32_t len = z ? static_cast<int32_t>(z - (p + at)) : n - at;
    if (!utf8_of(reinterpret_cast<const char*>(p + at), len, &utf8))
      return fatal("DsWriteUTF8StringArray: VSSvssmbs_n2utf8_n failed");
    items += static_cast<char>((utf8.size() >> 8) & 0xFF);
    items += static_cast<char>(utf8.size() & 0xFF);
    items += utf8;
    ++count;
    at += len + 1;
  }
  // The i32 counts every byte after it: the u16 count and the items.
  int32_t total = 2 + static_cast<int32_t>(items.size());
  o.i32(total);
  o.u16(count);
  o.bytes += items;
  return true;
}

// The wire form is an i32 byte count and 16-bit units, low byte first. The count is the
// converter's result, so it is known only after the conversion; an empty slot sends a count of 0
// and nothing more.
bool build_ucs2(const DsTdata* slot, Out& o) {
  // A negative size goes as no text, as a block's count does.
  int32_t n = slot->data && slot->size > 0 ? slot->size : 0;
  std::string units(static_cast<size_t>(n) * 2 + 2, '\0');
  int r = 0;
  if (n > 0) {
    r = VSSvssmbs_n2unicode_n(0, reinterpret_cast<char16_t*>(units.data()), static_cast<const char*>(slot->data), n * 2,
                              n, VSS_ORDER_LOW_FIRST);
    if (r < 0) return fatal("DsWriteUnicode: VSSvssmbs_n2unicode_n failed");
  }
  o.i32(r);
  o.raw(units.data(), static_cast<size_t>(r));
  return true;
}

// Menu data, command strings and tree data: the head and the fixed parts as
// they are, each text as a u16 count and its UTF-8 bytes.
bool build_menu_data(const DsTdata* slot, Out& body) {
  const unsigned char* p = static_cast<const unsigned char*>(slot->data);
  int32_t n = p ? slot->size : 0;
  if (n < 8) return fatal("DsWriteUTF8MenuData: Illegal DsNmenuData version");
  int32_t version = be32(p), count = be32(p + 4);
  // Fixed bytes before and after each entry's text: 8 and 4 in version 1, 3 and 1 in version 2, 3
  // and 5 in version 3. An illegal version gets widths here too, but is refused on the next line
  // before they are used.
  int prefix = version == 1 ? 8 : 3, suffix = version == 1 ? 4 : version == 2 ? 1 : 5;
  if (version < 1 || version > 3) return fatal("DsWriteUTF8MenuData: Illegal DsNmenuData version");
  body.raw(p, 8);
  const unsigned char* at = p + 8;
  const unsigned char* end = p + n;
  std::string utf8;
  for (int32_t k = 0; k < count; ++k) {
    // This test must come before the text search, which needs its start to lie within the block.
    // An entry that does not fit whole ends the loop.
    if (end - at < prefix) break;
    int32_t len = text_in_block(at + prefix, end);
    if (len < 0 || end - (at + prefix + len + 1) < suffix) break;
    if (!utf8_of(reinterpret_cast<const char*>(at + prefix), len, &utf8))
      return fatal("DsWriteUTF8MenuData: VSSvssmbs_n2utf8_n failed");
    body.raw(at, static_cast<size_t>(prefix));
    append_utf8_item(body, utf8);
    body.raw(at + prefix + len + 1, static_cast<size_t>(suffix));
    // Steps by the size in the source, not the size written. A version 2 entry with the text "Cut"
    // takes 3 + 3 + 1 + 1 = 8 bytes here and 3 + 2 + 3 + 1 = 9 in the output, where a u16 count
    // replaces the zero byte.
    at += prefix + len + 1 + suffix;
  }
  return true;
}

bool build_command_strings(const DsTdata* slot, Out& body) {
  const unsigned char* p = static_cast<const unsigned char*>(slot->data);
  int32_t n = p ? slot->size : 0;
  if (n < 8 || be32(p) != 1) return fatal("DsWriteUTF8CommandStrings: Illegal DsNcommandStrings version");
  int32_t count = be32(p + 4);
  body.raw(p, 8);
  const unsigned char* at = p + 8;
  const unsigned char* end = p + n;
  std::string utf8;
  // Each entry is four fixed bytes and two zero-terminated texts. Both texts are located before
  // the first byte is copied, so an entry cut short adds nothing to the body.
  for (int32_t k = 0; k < count && end - at >= 4; ++k) {
    int32_t first = text_in_block(at + 4, end);
    if (first < 0) break;
    int32_t second = text_in_block(at + 4 + first + 1, end);
    if (second < 0) break;
    body.raw(at, 4);
    if (!utf8_of(reinterpret_cast<const char*>(at + 4), first, &utf8))
      return fatal("DsWriteUTF8CommandStrings: VSSvssmbs_n2utf8_n failed");
    append_utf8_item(body, utf8);
    if (!utf8_of(reinterpret_cast<const char*>(at + 4 + first + 1), second, &utf8))
      return fatal("DsWriteUTF8CommandStrings: VSSvssmbs_n2utf8_n failed");
    append_utf8_item(body, utf8);
    at += 4 + first + 1 + second + 1;
  }
  return true;
}

bool build_tree_data(const DsTdata* slot, Out& body) {
  const unsigned char* p = static_cast<const unsigned char*>(slot->data);
  int32_t n = p ? slot->size : 0;
  // A block shorter than its 12-byte head gets version 0, which the next line refuses, so the two
  // counts are read only from a full head.
  int32_t version = n >= 12 ? be32(p) : 0;
  if (version != 1 && version != 2) return fatal("DsWriteUTF8TreeData: Illegal DsNTreeData version");
  int32_t nodes = be32(p + 4), texts = be32(p + 8);
  // Computed in 64 bits because the node count comes from the data: 200,000,000 nodes of 22 bytes
  // are 4,400,000,000, which would wrap in 32 bits and could pass the size test.
  int64_t node_bytes = int64_t(nodes) * (version == 1 ? 18 : 22);
  if (nodes < 0 || node_bytes > n - 12) return fatal("DsWriteUTF8TreeData: Illegal DsNTreeData size");
  body.raw(p, 12 + static_cast<size_t>(node_bytes));
  const unsigned char* at = p + 12 + node_bytes;
  const unsigned char* end = p + n;
  std::string utf8;
  for (int32_t k = 0; k < texts && end - at >= 1; ++k) {
    // An entry is one byte, the text with its zero byte, and six more bytes. The node records
    // before the entries hold no text and were copied unchanged.
    int32_t len = text_in_block(at + 1, end);
    if (len < 0 || end - (at + 1 + len + 1) < 6) break;
    if (!utf8_of(reinterpret_cast<const char*>(at + 1), len, &utf8))
      return fatal("DsWriteUTF8TreeData: VSSvssmbs_n2utf8_n failed");
    body.raw(at, 1);
    append_utf8_item(body, utf8);
    body.raw(at + 1 + len + 1, 6);
    at += 1 + len + 1 + 6;
  }
  return true;
}

// A block in its UTF-8 form: false after a fatal error (nothing written).
bool build_utf8_block(const DsTdata* slot, int message_type, Out& o) {
  int id = slot->id;
  // The string array and 16-bit builders put their own i32 count in front. The other forms are
  // built in a separate body, because their count is the converted length, known only at the end.
  if (is_string_array(id)) return build_string_array(slot, o);
  // DsNdata is text only in a PrintPrimitive message; in other messages it falls through to the
  // unconverted copy below.
  if (id == DsNfieldData || id == DsNfunctionCallVoid || (id == DsNdata && message_type == PrintPrimitive))
    return build_ucs2(slot, o);
  Out body;
  // The last branch copies the block unchanged and yields true through the comma operator. Its
  // size test also keeps a negative size from turning into a huge unsigned length.
  bool ok = id == DsNmenuData         ? build_menu_data(slot, body)
            : id == DsNcommandStrings ? build_command_strings(slot, body)
            : id == DsNtreeData       ? build_tree_data(slot, body)
                                      : (body.raw(slot->data, slot->data && slot->size > 0 ? slot->size : 0), true);
  if (!ok) return false;
  int32_t total = static_cast<int32_t>(body.bytes.size());
  o.i32(total);
  o.bytes += body.bytes;
  return true;
}

void write_out(const Out& o) { DsWriteBlock(o.bytes.data(), static_cast<int32_t>(o.bytes.size())); }

}  // namespace

void DsSetUTF8Mode(bool on) {
  utf8_mode = on;
  ds_note_text_mode(on);
}
bool DsIsUTF8Mode() { return utf8_mode; }

// Asks for at least one byte, so an empty array or block goes through the same path as a filled
// one. DsCleanDsTdata gives the memory back with mal_free.
void* ds_alloc(int32_t size) { return mal_allocater(size > 0 ? size : 1, MAL_DEFAULT_POOL | MAL_TRACKED, 0, nullptr); }

// Hands out the pool's two buffers in order, then null. A buffer is not returned singly; setting
// used to 0 frees both for reuse, as ds_read_attributes does with its scratch pool.
char* DsStringMalloc(DsStringPool* pool) {
  if (!pool || pool->used < 0 || pool->used >= 2) return nullptr;
  return pool->buffers[pool->used++];
}

namespace {

// n 32-bit values big-endian at `to`, and n 16-bit values widened to 32
// bits with their sign in the same pass: eight to a vector, with a byte
// shuffle in an AVX2 form where the processor has it (chosen once), the
// rest one by one.
template <typename Value>
void put_be32_rest(unsigned char* to, const Value* v, int32_t k, int32_t n) {
  for (; k < n; ++k) {
    // The cast to int32_t first extends the sign of a 16-bit value: -2 becomes 0xFFFFFFFE and is
    // stored as FF FF FF FE. The memcpy allows a target at any alignment.
    const uint32_t big = __builtin_bswap32(static_cast<uint32_t>(static_cast<int32_t>(v[k])));
    std::memcpy(to + 4 * k, &big, 4);
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) __m256i swap32_mask() {
  // Reverses the bytes of each 32-bit value. The 16-byte pattern appears twice because the AVX2
  // shuffle works within each 128-bit half.
  return _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8,
                          15, 14, 13, 12);
}
__attribute__((target("avx2"))) void put_be32_avx2(unsigned char* to, const int32_t* v, int32_t n) {
  const __m256i swap = swap32_mask();
  int32_t k = 0;
  // Takes whole groups of eight: for n = 19 two rounds handle 16 values and put_be32_rest the last
  // 3.
  for (; k + 8 <= n; k += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4 * k), _mm256_shuffle_epi8(x, swap));
  }
  put_be32_rest(to, v, k, n);
}
__attribute__((target("avx2"))) void put_be32_avx2(unsigned char* to, const int16_t* v, int32_t n) {
  const __m256i swap = swap32_mask();
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    // Loads eight 16-bit values, 16 bytes, and widens them with their sign to 32 bytes, so the
    // output advances twice as fast as the input.
    const __m256i x = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + k)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4 * k), _mm256_shuffle_epi8(x, swap));
  }
  put_be32_rest(to, v, k, n);
}
bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}
#endif

void put_be32(unsigned char* to, const int32_t* v, int32_t n) {
#if defined(__x86_64__)
  if (has_avx2()) return put_be32_avx2(to, v, n);
#endif
  // Shifts and masks, which need no byte shuffle instruction.
  typedef uint32_t Four __attribute__((vector_size(16)));
  int32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    Four x;
    std::memcpy(&x, v + k, sizeof x);
    // Moves each byte to its mirrored place. 0x11223344 gives 0x44000000, 0x00330000, 0x00002200
    // and 0x00000011, together 0x44332211.
    x = (x << 24) | ((x & 0xFF00) << 8) | ((x >> 8) & 0xFF00) | (x >> 24);
    std::memcpy(to + 4 * k, &x, sizeof x);
  }
  put_be32_rest(to, v, k, n);
}

void put_be32(unsigned char* to, const int16_t* v, int32_t n) {
#if defined(__x86_64__)
  if (has_avx2()) return put_be32_avx2(to, v, n);
#endif
  // Each value's bytes swapped and its sign's 16 bits before it: in memory
  // the sign bytes and then the value's high and low byte.
  typedef int16_t Eight __attribute__((vector_size(16)));
  typedef uint16_t Unsigned8 __attribute__((vector_size(16)));
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    Eight x;
    std::memcpy(&x, v + k, sizeof x);
    const Unsigned8 u = reinterpret_cast<Unsigned8>(x);
    const Eight swapped = reinterpret_cast<Eight>(static_cast<Unsigned8>((u << 8) | (u >> 8)));
    // The arithmetic shift leaves 0 for a value that is not negative and -1 for a negative one:
    // the upper half of the widened value.
    const Eight sign = x >> 15;
    // Indices from 8 up select from swapped, so sign and value alternate. For -2 the sign gives FF
    // FF and the swapped value FF FE in memory, together FF FF FF FE. This vector holds values 0
    // to 3, the next one 4 to 7.
    const Eight low = __builtin_shufflevector(sign, swapped, 0, 8, 1, 9, 2, 10, 3, 11);
    const Eight high = __builtin_shufflevector(sign, swapped, 4, 12, 5, 13, 6, 14, 7, 15);
    std::memcpy(to + 4 * k, &low, sizeof low);
    std::memcpy(to + 4 * k + 16, &high, sizeof high);
  }
  put_be32_rest(to, v, k, n);
}

// The values of a long array, big-endian: as many as the output buffer has
// room for straight into it, the rest in blocks of 256 through the stream
// (which flushes the full buffer, and records that the output ran short).
template <typename Value>
void write_longs(const Value* v, int32_t n) {
  int32_t k = 0;
  AlStream* s = ds_outstream;
  // The direct path needs a stream in a plain writing state with room for at least one whole
  // value; otherwise k stays 0 and everything goes through the blocks below.
  if (s && n > 0 && (s->flags & AL_S_WRITE) && !(s->flags & AL_S_READAHEAD) && s->write_room >= 4) {
    // Whole values only: with 250 bytes of room and 100 values, 62 go straight in (248 bytes) and
    // 38 follow in blocks.
    k = s->write_room / 4 < n ? s->write_room / 4 : n;
    put_be32(s->position, v, k);
    // These bytes bypass the stream's own calls, so its position, room and pending flag must be
    // brought up to date here, or the next write would overwrite them.
    s->position += 4 * k;
    s->write_room -= 4 * k;
    s->flags |= AL_S_PENDING;
    if (k < n) ds_set_output_short();
  }
  unsigned char block[1024];
  while (k < n) {
    const int32_t m = n - k < 256 ? n - k : 256;
    put_be32(block, v + k, m);
    DsWriteBlock(block, m * 4);
    k += m;
  }
}

}  // namespace

// The caller provides 4 * n bytes at `at` in both forms, because 16-bit values are widened too.
void ds_put_longs(unsigned char* at, const int32_t* values, int32_t n) { put_be32(at, values, n); }
void ds_put_longs(unsigned char* at, const int16_t* values, int32_t n) { put_be32(at, values, n); }
void ds_write_longs(const int32_t* values, int32_t n) { write_longs(values, n); }
void ds_write_longs(const int16_t* values, int32_t n) { write_longs(values, n); }

namespace {

// The field writers of the output stream: each field whole in one buffer.
struct StreamSink {
  void i16(int v) { DsWriteShort(v); }
  void i32(int32_t v) { DsWriteLong(v); }
  void bytes(const void* p, int32_t n) { DsWriteBlock(p, n); }
  void shorts(const int16_t* v, int32_t n) {
    for (int32_t k = 0; k < n; ++k) DsWriteShort(v[k]);
  }
  void longs(const int32_t* v, int32_t n) { write_longs(v, n); }
};

// The same fields written straight into memory that has room for them.
struct MemorySink {
  // The next free byte. The members move it on without testing for room; ds_put_plain_attributes
  // compares the size with the end of the buffer first.
  unsigned char* at;
  void i16(int v) {
    const uint16_t big = __builtin_bswap16(static_cast<uint16_t>(v));
    std::memcpy(at, &big, 2);
    at += 2;
  }
  void i32(int32_t v) {
    const uint32_t big = __builtin_bswap32(static_cast<uint32_t>(v));
    std::memcpy(at, &big, 4);
    at += 4;
  }
  void bytes(const void* p, int32_t n) {
    // Skips an empty or negative length, which may come with a null pointer.
    if (n <= 0) return;
    std::memcpy(at, p, static_cast<size_t>(n));
    at += n;
  }
  void shorts(const int16_t* v, int32_t n) {
    for (int32_t k = 0; k < n; ++k) i16(v[k]);
  }
  void longs(const int32_t* v, int32_t n) {
    put_be32(at, v, n);
    at += 4 * n;
  }
};

int32_t text_length(const DsTdata* slot) { return slot->data ? slot->size : 0; }
int32_t data_count(const DsTdata* slot) { return slot->data && slot->size > 0 ? slot->size : 0; }

// The forms that need no conversion: ints and longs, arrays, and texts and
// blocks in byte mode.
template <class Sink>
void put_plain(Sink& o, const DsTdata* slot, int type) {
  // The id comes first in each form. Both sinks have the same members, so this one body gives the
  // same bytes in the stream and in memory.
  o.i16(slot->id);
  switch (type) {
    case DS_TYPE_INT:
    case DS_TYPE_LONG: o.i32(slot->value); return;
    case DS_TYPE_STRING: {
      static const char zero = 0;
      o.bytes(slot->data, text_length(slot));
      o.bytes(&zero, 1);
      return;
    }
    case DS_TYPE_BLOCK:
      o.i32(data_count(slot));
      o.bytes(slot->data, data_count(slot));
      return;
    case DS_TYPE_SHORTS:
      o.i32(data_count(slot));
      o.shorts(static_cast<const int16_t*>(slot->data), data_count(slot));
      return;
    default:  // long and point arrays
      // The count is of 32-bit values for point arrays as well, four bytes each.
      o.i32(data_count(slot));
      o.longs(static_cast<const int32_t*>(slot->data), data_count(slot));
      return;
  }
}

}  // namespace

// Must agree with put_plain byte for byte, since the memory path relies on it for room. A text of
// 4 bytes takes 2 + 4 + 1 = 7; an array of 3 shorts takes 2 + 4 + 6 = 12. A type without a plain
// form gives -1.
int64_t ds_plain_attribute_bytes(const DsTdata* slot) {
  switch (ds_attribute_type(slot->id)) {
    case DS_TYPE_INT:
    case DS_TYPE_LONG: return 6;
    case DS_TYPE_STRING: return 3 + int64_t(text_length(slot) > 0 ? text_length(slot) : 0);
    case DS_TYPE_BLOCK: return 6 + int64_t(data_count(slot));
    case DS_TYPE_SHORTS: return 6 + 2 * int64_t(data_count(slot));
    case DS_TYPE_LONGS:
    case DS_TYPE_POINTS: return 6 + 4 * int64_t(data_count(slot));
    default: return -1;
  }
}

// Returns the byte after the last attribute, or null when one does not fit or has no plain form.
// Attributes before that one are already in the buffer by then, so after null its content must be
// discarded.
unsigned char* ds_put_plain_attributes(unsigned char* at, const unsigned char* end, const DsTdata* slots,
                                       int32_t count) {
  MemorySink o{at};
  for (int32_t k = 0; k < count; ++k) {
    const DsTdata* slot = &slots[k];
    const int type = ds_attribute_type(slot->id);
    if (type == DS_TYPE_INT || type == DS_TYPE_LONG) {
      // The common case first: id and value.
      if (end - o.at < 6) return nullptr;
      o.i16(slot->id);
      o.i32(slot->value);
      continue;
    }
    // Converted text has a length that is known only after the conversion, so these types are left
    // to DsWriteAttribute.
    if (utf8_mode && (type == DS_TYPE_STRING || type == DS_TYPE_BLOCK)) return nullptr;
    const int64_t bytes = ds_plain_attribute_bytes(slot);
    if (bytes < 0 || bytes > end - o.at) return nullptr;
    put_plain(o, slot, type);
  }
  return o.at;
}

void DsWriteAttribute(const DsTdata* slot, bool print, int message_type) {
  int type = ds_attribute_type(slot->id);
  if (print) DsPrintSelectorArgument(slot);
  StreamSink plain;
  switch (type) {
    case DS_TYPE_INT:
    case DS_TYPE_LONG:
    case DS_TYPE_SHORTS:
    case DS_TYPE_LONGS:
    case DS_TYPE_POINTS: put_plain(plain, slot, type); return;
    case DS_TYPE_STRING: {
      if (!utf8_mode) {
        put_plain(plain, slot, type);
        return;
      }
      std::string utf8;
      if (!utf8_of(static_cast<const char*>(slot->data), text_length(slot), &utf8)) {
        DsFatalError("DsWriteUTF8Text: VSSvssmbs_n2utf8_n failed");
        return;
      }
      // The id waits until the conversion has succeeded, so a failure leaves no half attribute in
      // the stream. In this mode a text is a u16 count and its bytes, with no zero byte: "Print"
      // goes as 00 05 and five letters.
      DsWriteShort(slot->id);
      DsWriteShort(static_cast<int>(utf8.size()));
      DsWriteBlock(utf8.data(), static_cast<int32_t>(utf8.size()));
      return;
    }
    case DS_TYPE_BLOCK: {
      if (!utf8_mode) {
        put_plain(plain, slot, type);
        return;
      }
      Out o;
      // After a fatal error not even the id has been written.
      if (!build_utf8_block(slot, message_type, o)) return;
      DsWriteShort(slot->id);
      write_out(o);
      return;
    }
    default:
      DsWriteShort(slot->id);
      DS_REPORT(DS_SEVERITY_ERROR, DS_UNKNOWNDATA, type);
      return;
  }
}

namespace {

// Places n received bytes (and a zero byte after them) in a pool buffer
// when shorter than 128 bytes and one is free, else in an allocation.
void* place(DsTdata* slot, DsStringPool* pool, int32_t n) {
  // Strictly less, so the zero byte after the data fits the buffer too. Pool memory is marked as
  // not owned, which keeps DsCleanDsTdata from freeing it; its content lasts until the pool is
  // used again.
  if (n < DS_POOL_BUFFER) {
    if (char* buffer = DsStringMalloc(pool)) {
      slot->owned = 0;
      return buffer;
    }
  }
  slot->owned = 1;
  return ds_alloc(n + 1);
}

// Called with the size before memory is taken for it, so a huge count on the wire causes a report
// and not an allocation.
bool over_cap(int64_t bytes) {
  if (bytes <= DS_MAX_RECEIVE_BYTES) return false;
  DS_REPORT(DS_SEVERITY_ERROR, DS_TOOLONGSTR);
  return true;
}

// Reads n bytes; false at the end of the input.
bool read_exact(void* buffer, int32_t n) { return n <= 0 || sread_blok(buffer, n, ds_instream) == n; }

// Converted UTF-8 text of at most `capacity` - 1 bytes, cut at a whole
// character of the internal code; -1 when it cannot be converted.
int32_t utf8_to_internal(const char* utf8, int32_t n, char* out, int32_t capacity) {
  if (n <= 0) {
    out[0] = 0;
    return 0;
  }
  // A UTF-8 byte gives at most two bytes of internal code (a four-byte
  // character comes from at least two UTF-8 bytes).
  std::string wide(static_cast<size_t>(n) * 2 + 4, '\0');
  int r = VSSutf8_n2vssmbs_n(wide.data(), utf8, static_cast<int>(wide.size()), n, 0);
  if (r < 0) return -1;
  int32_t keep = 0;
  while (keep < r) {
    // A character is four bytes after VSS_LEAD and one byte otherwise. With capacity 10 and eight
    // one-byte characters before a four-byte one, keep stops at 8, because 8 + 4 exceeds the 9
    // bytes left beside the zero.
    int32_t len = static_cast<unsigned char>(wide[static_cast<size_t>(keep)]) == VSS_LEAD ? 4 : 1;
    if (keep + len > capacity - 1 || keep + len > r) break;
    keep += len;
  }
  std::memcpy(out, wide.data(), static_cast<size_t>(keep));
  out[keep] = 0;
  return keep;
}

int read_text(DsTdata* slot, DsStringPool* pool) {
  char text[DS_TEXT_BUFFER];
  int32_t len;
  if (utf8_mode) {
    // The count is unsigned: 0xFFF0 must mean 65,520 bytes, not -16.
    int32_t n = static_cast<uint16_t>(r_short(ds_instream));
    std::string utf8(static_cast<size_t>(n), '\0');
    if (ds_input_failed() || !read_exact(utf8.data(), n)) return DS_READ_BROKEN;
    // The whole text has been taken from the stream by now, so one too long for the buffer is cut
    // without putting the stream out of step.
    len = utf8_to_internal(utf8.data(), n, text, sizeof text);
    if (len < 0) {
      DsFatalError("DsReadUTF8Text: VSSutf82vssmbs_n failed");
      return DS_READ_FATAL;
    }
  } else {
    r_string_n(ds_instream, text, sizeof text);
    if (ds_input_failed()) return DS_READ_BROKEN;
    len = static_cast<int32_t>(std::strlen(text));
  }
  char* data = static_cast<char*>(place(slot, pool, len));
  // The extra byte copies the terminating zero, which slot->size does not count.
  std::memcpy(data, text, static_cast<size_t>(len) + 1);
  slot->data = data;
  slot->size = len;
  return DS_READ_OK;
}

int read_string_array(DsTdata* slot, int32_t n) {
  // The length includes the u16 item count, so even an empty list has 2 bytes.
  if (n < 2) {
    DsFatalError("DsReadUTF8StringArray: illegal data length");
    return DS_READ_FATAL;
  }
  std::string wire(static_cast<size_t>(n), '\0');
  if (!read_exact(wire.data(), n)) return DS_READ_BROKEN;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(wire.data());
  unsigned count = (p[0] << 8) | p[1];
  // Each text: at most twice its UTF-8 bytes, and its zero byte.
  int32_t capacity = 2 * n + static_cast<int32_t>(count) + 1;
  // The slot owns the memory before the items are parsed, so after an error halfway DsCleanDsTdata
  // still frees it.
  char* out = static_cast<char*>(ds_alloc(capacity));
  slot->owned = 1;
  slot->data = out;
  slot->size = 0;
  int32_t at = 2, used = 0;
  for (unsigned k = 0; k < count; ++k) {
    // First makes sure that the two count bytes are there, then that the text they announce lies
    // within the n bytes. The order matters, as the second test reads those bytes.
    if (n - at < 2 || n - at - 2 < ((p[at] << 8) | p[at + 1])) {
      DsFatalError("DsReadUTF8StringArray: illegal data length");
      return DS_READ_FATAL;
    }
    int32_t len = (p[at] << 8) | p[at + 1];
    int32_t r = utf8_to_internal(wire.data() + at + 2, len, out + used, capacity - used);
    if (r < 0) {
      DsFatalError("DsReadUTF8Text: VSSutf82vssmbs_n failed");
      return DS_READ_FATAL;
    }
    // Counts the zero byte that utf8_to_internal put after the text, so the result is again a run
    // of zero-terminated texts: the 9-byte "AB", "C" list comes back as 5 bytes.
    used += r + 1;
    at += 2 + len;
  }
  slot->size = used;
  return DS_READ_OK;
}

int read_unicode(DsTdata* slot, int32_t m) {
  slot->owned = 1;
  if (m < 1) {
    slot->data = ds_alloc(1);
    static_cast<char*>(slot->data)[0] = 0;
    slot->size = 0;
    return DS_READ_OK;
  }
  std::string units(static_cast<size_t>(m) + 2, '\0');
  if (!read_exact(units.data(), m)) {
    // Nothing has been allocated yet, so the ownership set at the top is withdrawn.
    slot->data = nullptr;
    slot->owned = 0;
    return DS_READ_BROKEN;
  }
  char* out = static_cast<char*>(ds_alloc(2 * m + 1));
  slot->data = out;
  // m counts bytes, not 16-bit units. The converter may fill 2 * m bytes, and the one byte more in
  // the allocation is for the zero set below.
  int r = VSSunicode_n2vssmbs_n(0, out, reinterpret_cast<const char16_t*>(units.data()), 2 * m, m, VSS_ORDER_LOW_FIRST);
  if (r < 0) {
    slot->size = 0;
    DsFatalError("DsReadUnicodeData: VSSunicode_n2vssmbs_n failed");
    return DS_READ_FATAL;
  }
  out[r] = 0;
  slot->size = r;
  return DS_READ_OK;
}

int read_block(DsTdata* slot, DsStringPool* pool) {
  int32_t n = r_long(ds_instream);
  if (ds_input_failed()) return DS_READ_BROKEN;
  if (over_cap(n)) return DS_READ_BROKEN;
  int id = slot->id;
  if (utf8_mode) {
    const char* refused = id == DsNmenuData         ? "DsReadAttribute: no get on DsNmenuData supported"
                          : id == DsNcommandStrings ? "DsReadAttribute: no get on DsNcommandStrings supported"
                          : id == DsNtreeData       ? "DsReadAttribute: no get on DsNtreeData supported"
                                                    : nullptr;
    if (refused) {
      // Takes the refused value off the stream before reporting, so that reading would continue at
      // the next field.
      if (n > 0) sskip(ds_instream, n);
      DsFatalError(refused);
      return DS_READ_FATAL;
    }
    if (is_string_array(id)) return read_string_array(slot, n);
    if (id == DsNfieldData || id == DsNfunctionCallVoid) return read_unicode(slot, n);
  }
  if (n < 0) n = 0;
  char* data = static_cast<char*>(place(slot, pool, n));
  // Stored before the read, so that a buffer allocated for a block that breaks off can still be
  // freed through the slot.
  slot->data = data;
  slot->size = n;
  if (!read_exact(data, n)) return DS_READ_BROKEN;
  // Place left one byte more than n for this; the size does not include it.
  data[n] = 0;
  return DS_READ_OK;
}

int read_array(DsTdata* slot, int element) {
  int32_t n = r_long(ds_instream);
  if (ds_input_failed()) return DS_READ_BROKEN;
  if (n < 0) n = 0;
  // Multiplied in 64 bits: 1,073,741,824 longs would be 4,294,967,296 bytes, which wraps to 0 in
  // 32 bits and would pass the cap.
  if (over_cap(int64_t(n) * element)) return DS_READ_BROKEN;
  slot->owned = 1;
  slot->data = ds_alloc(n * element);
  slot->size = n;
  if (element == 2) {
    int16_t* v = static_cast<int16_t*>(slot->data);
    for (int32_t k = 0; k < n; ++k) v[k] = static_cast<int16_t>(r_short(ds_instream));
  } else {
    int32_t* v = static_cast<int32_t*>(slot->data);
    for (int32_t k = 0; k < n; ++k) v[k] = r_long(ds_instream);
  }
  // The input is checked once after all the elements, so with DS_READ_BROKEN the array's values
  // must not be used, though the slot still owns the memory.
  return ds_input_failed() ? DS_READ_BROKEN : DS_READ_OK;
}

}  // namespace

// Reads the id, then a value whose form follows from the id's type. Unless the result is
// DS_READ_OK the stream may stand in the middle of a value, so the caller stops reading the
// message.
int DsReadAttribute(DsTdata* slot, DsStringPool* pool) {
  // A slot still owning memory is reported and cleaned first; otherwise the resets below would
  // lose the pointer.
  if (slot->owned) {
    DS_REPORT(DS_SEVERITY_ERROR, DS_ATTRNOFREE);
    DsCleanDsTdata(slot);
  }
  slot->id = static_cast<int16_t>(r_short(ds_instream));
  slot->owned = 0;
  slot->data = nullptr;
  slot->size = 0;
  slot->value = 0;
  if (ds_input_failed()) return DS_READ_BROKEN;
  int type = ds_attribute_type(slot->id);
  if (type == DS_TYPE_NONE) {
    // Its value's length is unknown: the message ends here.
    DS_REPORT(DS_SEVERITY_ERROR, DS_UNKNOWNATTR, static_cast<int>(slot->id));
    // Id 0 marks the slot as unused, and ds_read_attributes leaves such a slot out of its count.
    slot->id = 0;
    return DS_READ_BROKEN;
  }
  // A repeated id brings a warning, but its value is still read into its own slot. The mask is not
  // cleared here, so it carries over from one call to the next.
  if (ds_mask_test(ds_attr_read_mask, slot->id))
    DS_REPORT(DS_SEVERITY_WARNING, DS_DUPLICATEATTR, DsAttributeName(slot->id));
  else
    ds_mask_set(ds_attr_read_mask, slot->id);
  int r;
  switch (type) {
    case DS_TYPE_INT:
    case DS_TYPE_LONG:
      slot->value = r_long(ds_instream);
      slot->size = 4;
      r = ds_input_failed() ? DS_READ_BROKEN : DS_READ_OK;
      break;
    case DS_TYPE_STRING: r = read_text(slot, pool); break;
    case DS_TYPE_BLOCK: r = read_block(slot, pool); break;
    case DS_TYPE_SHORTS: r = read_array(slot, 2); break;
    case DS_TYPE_LONGS:
    case DS_TYPE_POINTS: r = read_array(slot, 4); break;
    default: DS_REPORT(DS_SEVERITY_ERROR, DS_UNKNOWNDATA, type); return DS_READ_BROKEN;
  }
  if (r == DS_READ_OK && ds_print_message) DsPrintSelectorArgument(slot);
  return r;
}

int ds_read_attributes(DsTdata* slots, DsStringPool* pool, int32_t count, int32_t* stored) {
  *stored = 0;
  if (count <= DS_MAX_ATTRIBUTES) {
    // After a failure, stored includes the slot that broke off if its id was set, as it may own
    // memory that has to be cleaned.
    for (int32_t k = 0; k < count; ++k) {
      int r = DsReadAttribute(&slots[k], pool);
      *stored = slots[k].id ? k + 1 : k;
      if (r != DS_READ_OK) return r;
    }
    return DS_READ_OK;
  }
  // Too many for the slots: read each through by its type and drop it, so
  // that the stream stays in step.
  DsStringPool scratch_pool{};
  // Each value is freed before the next is read and the scratch pool starts afresh, so memory does
  // not grow with the count. The call can still return DS_READ_OK, with stored left at 0.
  for (int32_t k = 0; k < count; ++k) {
    DsTdata scratch{};
    scratch_pool.used = 0;
    int r = DsReadAttribute(&scratch, &scratch_pool);
    DsCleanDsTdata(&scratch);
    if (r != DS_READ_OK) return r;
  }
  return DS_READ_OK;
}

bool DsSetMessageAttribute(DsTdata* slot, int id, int32_t value) {
  if (ds_fill_slot(slot, id, value)) return true;
  DS_REPORT(DS_SEVERITY_ERROR, DS_UNKNOWNDATA, ds_attribute_type(id));
  return false;
}

bool DsSetMessageAttribute(DsTdata* slot, int id, const char* text) {
  if (ds_fill_slot(slot, id, text)) return true;
  DS_REPORT(DS_SEVERITY_ERROR, DS_UNKNOWNDATA, ds_attribute_type(id));
  return false;
}

bool DsSetMessageAttribute(DsTdata* slot, int id, const void* data, int32_t size) {
  if (ds_fill_slot(slot, id, data, size)) return true;
  DS_REPORT(DS_SEVERITY_ERROR, DS_UNKNOWNDATA, ds_attribute_type(id));
  return false;
}

// False for a null slot or one with id 0. The output that does not suit the type is set to 0 or
// null: a number gives no data pointer, and text or an array gives value 0.
bool DsGetMessageAttribute(DsTdata* slot, int32_t* value, void** data, bool take) {
  if (!slot || slot->id == 0) return false;
  int type = ds_attribute_type(slot->id);
  if (value) *value = type == DS_TYPE_INT || type == DS_TYPE_LONG ? slot->value : 0;
  if (data) *data = type == DS_TYPE_INT || type == DS_TYPE_LONG ? nullptr : slot->data;
  // Taking clears the ownership mark, so DsCleanDsTdata will no longer free the data. A string
  // stays with its slot even when take is set.
  if (take && type != DS_TYPE_INT && type != DS_TYPE_LONG && type != DS_TYPE_STRING) slot->owned = 0;
  return true;
}

// Frees only what the slot owns and then clears the pointer, so a second call does nothing more.
// Size and value are left as they were.
void DsCleanDsTdata(DsTdata* slot) {
  if (slot->owned && slot->data) mal_free(slot->data);
  slot->owned = 0;
  slot->data = nullptr;
  slot->id = 0;
}

void DsCopyDsTdata(DsTdata* dst, const DsTdata* src) {
  *dst = *src;
  // Cleared before the early returns: the copied mark would make both slots owners of the same
  // memory, and it would be freed twice.
  dst->owned = 0;
  int type = ds_attribute_type(src->id);
  if (!src->data) return;
  int64_t bytes = 0;
  switch (type) {
    // One byte more than the size, for the zero after the text.
    case DS_TYPE_STRING: bytes = int64_t(src->size) + 1; break;
    case DS_TYPE_BLOCK: bytes = src->size; break;
    case DS_TYPE_SHORTS: bytes = int64_t(src->size) * 2; break;
    case DS_TYPE_LONGS:
    case DS_TYPE_POINTS: bytes = int64_t(src->size) * 4; break;
    default: return;
  }
  if (bytes < 0 || bytes > DS_MAX_RECEIVE_BYTES + 1) bytes = 0;
  void* copy = ds_alloc(static_cast<int32_t>(bytes));
  if (!copy) {
    // Without memory the copy keeps its id and size but has no data and owns nothing; the plain
    // writers here send such a slot as empty.
    dst->data = nullptr;
    return;
  }
  std::memcpy(copy, src->data, static_cast<size_t>(bytes));
  if (type == DS_TYPE_STRING) static_cast<char*>(copy)[bytes - 1] = 0;
  dst->data = copy;
  dst->owned = 1;
}

void DsCleanMessage(DsTdata* slots) {
  // Visits all DS_MAX_ATTRIBUTES slots, so the array must have that length, and slots not in use
  // must at least have their ownership mark and pointer initialised.
  for (int k = 0; k < DS_MAX_ATTRIBUTES; ++k) DsCleanDsTdata(&slots[k]);
}
