// Compiled object files: header and layout checks, the checksum, the flag
// tables and flag texts, and the decoders of symbol, function and prototype
// records. Every decoder is told how many bytes it may look at.
#include "logic/mir/mir/obj/kobj_format.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "general/lib/al_1/stream/al_stream.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Turns the bytes of a compiled object into plain structures and back, and checks them on the way.
// A header is decoded first, then its extension, which fixes where the data starts; the layout
// check needs that start, and the byte sum in turn relies on a layout that passed. Record decoders
// take a pointer and the bytes left, look up or map the flag word, and let its bits decide which
// fields follow. The flag tables behind that lookup are built at compile time from two parallel
// rule lists. The stream readers at the end share one running checksum.
struct FlagRule {
  uint32_t a, b, c;
};

// The 25 rules of the relno-61 flag table, in run-time words and in
// compiler words; the order of the entries they make is part of the format.
constexpr FlagRule kRuntimeRules[25] = {
    {0, 0, 0x1},      {0, 0, 0x101}, {0, 0, 0x141},          {0x1, 0, 0x10},        {0, 0, 0x2},
    {0, 0, 0x102},    {0, 0, 0x142}, {0x2, 0, 0x10},         {0x10, 0, 0x200},      {0x10, 0, 0x2000},
    {0x10, 0, 0x400}, {0, 0, 0x4},   {0x4, 0, 0x400},        {0x4, 0, 0x100},       {0x4, 0, 0x20},
    {0x4, 0, 0x200},  {0, 0, 0x164}, {0x4, 0, 0x30},         {0x4, 0, 0x2000},      {0x4, 0, 0x4000},
    {0, 0, 0x80},     {0, 0, 0x180}, {0x10, 0x2010, 0x1000}, {0x4, 0x2004, 0x1000}, {0, 0, 0x8101},
};
// Rule i here is rule i of kRuntimeRules with its bits in compiler words, so both lists must
// change together and keep their order. For example 0x409 in the third rule maps through
// map_kic_flags to 0x141, the third run-time rule.
constexpr FlagRule kCompilerRules[25] = {
    {0, 0, 0x1},      {0, 0, 0x9},   {0, 0, 0x409},         {0x1, 0, 0x10},       {0, 0, 0x2},
    {0, 0, 0xa},      {0, 0, 0x40a}, {0x2, 0, 0x10},        {0x10, 0, 0x40},      {0x10, 0, 0x800},
    {0x10, 0, 0x100}, {0, 0, 0x4},   {0x4, 0, 0x100},       {0x4, 0, 0x8},        {0x4, 0, 0x20},
    {0x4, 0, 0x40},   {0, 0, 0x42c}, {0x4, 0, 0x30},        {0x4, 0, 0x800},      {0x4, 0, 0x80},
    {0, 0, 0x200},    {0, 0, 0x208}, {0x10, 0x810, 0x1000}, {0x4, 0x804, 0x1000}, {0, 0, 0x40009},
};

// Applies the rules in order. An append into a full table reports and ends
// that rule; the following rules still run. The rules are constants, so
// the tables are built by the compiler (below): one that overflowed would
// not compile.
constexpr int build_flag_table(const FlagRule (&rules)[25], ObjectFlagTable* table, const char* overflow) {
  // A rule with a = 0 adds the word c itself. Any other rule goes over the entries present so far
  // and adds a copy with c set for those holding all bits of a, except those that also hold all
  // bits of b when b is not 0.
  int result = 0;
  auto append = [&](uint32_t word) {
    if (table->count >= 256) {
      std::fprintf(stderr, overflow, table->count);
      result = -1;
      return false;
    }
    table->words[table->count++] = word;
    return true;
  };
  for (const FlagRule& r : rules) {
    if (r.a == 0) {
      append(r.c);
      continue;
    }
    // The count is taken before the rule adds anything. Rule {0x1, 0, 0x10} meets 0x1, 0x101 and
    // 0x141 and adds 0x11, 0x111 and 0x151; without the snapshot it would meet 0x11 again and go
    // on until the table is full.
    const int present = table->count;
    bool stop = false;
    for (int i = 0; i < present && !stop; ++i) {
      uint32_t d = table->words[i];
      if ((d & r.a) != r.a) continue;
      if (r.b != 0 && (d & r.b) == r.b) continue;
      uint32_t word = d | r.c;
      // For rules with b, a word that already exists ends the whole rule, not just this entry. In
      // the last string rule 0x34 would give 0x1034, which the array rule before it has made, so
      // the rule stops there. Skipping the one word instead would add more entries and shift the
      // indexes behind them.
      if (r.b != 0) {
        for (int j = 0; j + 1 < table->count; ++j) {
          if (table->words[j] == word) {
            stop = true;
            break;
          }
        }
        if (stop) break;
      }
      if (!append(word)) stop = true;
    }
  }
  return result;
}

// Pairs the table with the build result so that one constant expression yields both and the
// assertions below can test the result.
struct BuiltFlagTable {
  ObjectFlagTable table;
  int result;
};

constexpr BuiltFlagTable built_flag_table(const FlagRule (&rules)[25], const char* overflow) {
  BuiltFlagTable built{};
  built.result = build_flag_table(rules, &built.table, overflow);
  return built;
}

constexpr BuiltFlagTable kRuntimeTable = built_flag_table(kRuntimeRules, "_flags overflow %d\n");
constexpr BuiltFlagTable kKicTable = built_flag_table(kCompilerRules, "b_flags overflow %d\n");
static_assert(kRuntimeTable.result == 0 && kKicTable.result == 0, "a flag rule overflowed its table");
// An index found in one table is used as a flag byte for the other, so equal counts are the least
// the two must share.
static_assert(kRuntimeTable.table.count == kKicTable.table.count, "the two tables index the same entries");

// The first conversion of the format receives an int, the next two receive long long; surplus
// values are ignored by snprintf. A null or zero-sized buffer simply drops the text.
void format_why(char* why, size_t why_size, const char* format, int a, long long b = 0, long long c = 0) {
  if (why && why_size) std::snprintf(why, why_size, format, a, b, c);
}

struct FlagName {
  uint32_t bit;
  const char* name;
};

// Each name is written with a leading bar and the first bar is skipped on return: 0x5 builds
// "|LONG|STRING" and returns "LONG|STRING". Names appear in table order, and a bit listed twice
// prints both names.
const char* join_flag_names(uint32_t flags, const FlagName* names, size_t n, char* buffer, size_t size) {
  size_t used = 0;
  buffer[0] = '\0';
  for (size_t i = 0; i < n; ++i) {
    if (!(flags & names[i].bit)) continue;
    int w = std::snprintf(buffer + used, size - used, "|%s", names[i].name);
    // snprintf returns the length it wanted, so a value that reaches the space left means the name
    // was cut. The text stays NUL-terminated and the loop ends.
    if (w < 0 || static_cast<size_t>(w) >= size - used) break;
    used += static_cast<size_t>(w);
  }
  return buffer[0] == '|' ? buffer + 1 : buffer;
}

// Reads a size value of the record's width.
uint32_t read_width(const uint8_t* p, uint32_t width) {
  if (width == 4) return kobj_be32(p);
  if (width == 2) return kobj_be16(p);
  return p[0];
}

// Four bytes win when both width bits are set; with neither, a size value is one byte.
uint32_t width_of(uint32_t runtime_flags) {
  if (runtime_flags & SYM_WIDTH_FOUR) return 4;
  if (runtime_flags & SYM_WIDTH_TWO) return 2;
  return 1;
}

// A relno-61 record starts with a one-byte table index, others with a 32-bit word; decoders start
// reading behind that many bytes.
int flag_word_size(int relno) { return relno == KOBJ_RELNO_61 ? 1 : 4; }

}  // namespace

// ---- Header ---------------------------------------------------------------

void kobj_decode_header(const uint8_t* b, ObjectHeader* h) {
  *h = ObjectHeader{};
  std::memcpy(h->magic, b, 12);
  h->magic[11] = '\0';
  h->relno = kobj_be32(b + 12);
  h->bytesheader = kobj_be32(b + 16);
  h->reserved1 = kobj_be32(b + 20);
  h->reserved2 = kobj_be32(b + 24);
  h->options_word = kobj_be32(b + 28);
  h->object_flags_word = kobj_be32(b + 32);
  // Release 72 gives meaning to the low halves alone. The full words are kept beside them, so
  // encoding a decoded header writes back what was stored.
  const bool low_half = h->relno == KOBJ_RELNO_72;
  h->options = low_half ? (h->options_word & 0xFFFF) : h->options_word;
  h->object_flags = low_half ? (h->object_flags_word & 0xFFFF) : h->object_flags_word;
  h->count_extern = kobj_be32(b + 36);
  h->obj_revision = kobj_be32(b + 40);
  h->fsm = kobj_be32(b + 44);
  for (int i = 0; i < KOBJ_SECTIONS; ++i) {
    // Descriptors are 10 bytes apart, so they are read bytewise and not as an array of structures:
    // section 4 has its descriptor at 48 + 40 = 88.
    const uint8_t* d = b + KOBJ_OFFSET_SECTIONS + 10 * i;
    h->sections[i] = KobjSection{kobj_be32(d), kobj_be32(d + 4), kobj_be16(d + 8)};
  }
  h->checksum = kobj_be32(b + KOBJ_OFFSET_CHECKSUM);
  // kobj_file_sum also counts the four checksum bytes, so the stored value is raised by their sum
  // before the two are compared. A field of 0x00000102 has the byte sum 3 and gives 0x105.
  h->expected_total = h->checksum + kobj_byte_sum(b + KOBJ_OFFSET_CHECKSUM, 4);
  h->data_start = KOBJ_HEADER_SIZE;
}

// The full option and flag words are written, not the masked ones. The checksum is written as
// given: a caller that changes fields has to compute it and set it first.
void kobj_encode_header(const ObjectHeader& h, uint8_t* b) {
  std::memcpy(b, h.magic, 12);
  kobj_put32(b + 12, h.relno);
  kobj_put32(b + 16, h.bytesheader);
  kobj_put32(b + 20, h.reserved1);
  kobj_put32(b + 24, h.reserved2);
  kobj_put32(b + 28, h.options_word);
  kobj_put32(b + 32, h.object_flags_word);
  kobj_put32(b + 36, h.count_extern);
  kobj_put32(b + 40, h.obj_revision);
  kobj_put32(b + 44, h.fsm);
  for (int i = 0; i < KOBJ_SECTIONS; ++i) {
    uint8_t* d = b + KOBJ_OFFSET_SECTIONS + 10 * i;
    kobj_put32(d, h.sections[i].start);
    kobj_put32(d + 4, h.sections[i].size);
    kobj_put16(d + 8, h.sections[i].count);
  }
  kobj_put32(b + KOBJ_OFFSET_CHECKSUM, h.checksum);
}

int kobj_magic_ok(const ObjectHeader& h) { return std::memcmp(h.magic, KOBJ_MAGIC_OBJ, KOBJ_MAGIC_COMPARED) == 0; }

int kobj_read_extension(const uint8_t* file, uint64_t size, ObjectHeader* h) {
  h->data_start = KOBJ_HEADER_SIZE;
  if (h->relno != KOBJ_RELNO_72) return 0;
  // The two extension words need 182 + 8 = 190 bytes before either can be read.
  if (size < KOBJ_HEADER_SIZE + 8u) return -1;
  h->ext_word = kobj_be32(file + KOBJ_HEADER_SIZE);
  h->ext_length = kobj_be32(file + KOBJ_HEADER_SIZE + 4);
  // Added in 64 bits, since a length near 2^32 would wrap in 32 bits and pass the size test. A
  // length of 10 puts the data start at 200.
  const uint64_t end = KOBJ_HEADER_SIZE + 8u + static_cast<uint64_t>(h->ext_length);
  if (end > size) return -1;
  h->data_start = static_cast<uint32_t>(end);
  return 0;
}

int kobj_check_layout(const ObjectHeader& h, uint64_t size, char* why, size_t why_size) {
  for (int i = 0; i < KOBJ_SECTIONS; ++i) {
    const KobjSection& s = h.sections[i];
    // Start and size are each full 32-bit values, so their sum needs 64 bits. The lower bound is
    // data_start, which is why kobj_read_extension has to run before this check.
    const uint64_t end = static_cast<uint64_t>(s.start) + s.size;
    if (s.start < h.data_start || end > size) {
      format_why(why, why_size, "section %d (start %lld, size %lld) outside the file", i,
                 static_cast<long long>(s.start), static_cast<long long>(s.size));
      return -1;
    }
  }
  // Compares the pairs 1-2 up to 9-10. Empty and reserved sections take part too: their start must
  // equal the end of the section before, because the whole run is read as one block.
  for (int i = KOBJ_SEC_USED_DLLS; i < KOBJ_SEC_DOMAINS - 1; ++i) {
    if (static_cast<uint64_t>(h.sections[i].start) + h.sections[i].size != h.sections[i + 1].start) {
      format_why(why, why_size, "section %d does not follow section %lld", i + 1, i);
      return -1;
    }
  }
  // Section 11 may start later than section 10 ends, but not earlier. Bytes in such a gap belong
  // to the load block and count in the checksum.
  const KobjSection& s10 = h.sections[KOBJ_SEC_DOUBLES];
  if (static_cast<uint64_t>(s10.start) + s10.size > h.sections[KOBJ_SEC_DOMAINS].start) {
    format_why(why, why_size, "section %d starts inside the load block", KOBJ_SEC_DOMAINS);
    return -1;
  }
  return 0;
}

uint32_t kobj_byte_sum(const uint8_t* bytes, size_t length) {
  uint32_t total = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // psadbw against zero adds each half of 16 bytes into a 64-bit lane.
  __m128i lanes = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= length; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    lanes = _mm_add_epi64(lanes, _mm_sad_epu8(block, zero));
  }
  // Adds the two lanes and keeps the low 32 bits, which is the same sum modulo 2^32 that adding
  // byte by byte gives.
  total = static_cast<uint32_t>(_mm_cvtsi128_si64(lanes) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes)));
#else
  // Eight bytes at a time: each word adds two bytes into each of four 16-bit
  // lanes, which cannot overflow within 128 words; then the lanes are folded.
  while (length - i >= 8) {
    size_t words = (length - i) / 8;
    // Each word adds at most 2 * 255 = 510 to a lane, so 128 words reach 65280 and still fit 16
    // bits; 129 could reach 65790 and carry into the next lane.
    if (words > 128) words = 128;
    uint64_t lanes = 0;
    for (size_t w = 0; w < words; ++w, i += 8) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      lanes += (word & 0x00FF00FF00FF00FFull) + ((word >> 8) & 0x00FF00FF00FF00FFull);
    }
    total +=
        static_cast<uint32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48));
  }
#endif
  // Adds the bytes that did not fill a whole block, and all of them when the input is shorter than
  // one.
  for (; i < length; ++i) total += bytes[i];
  return total;
}

uint32_t kobj_file_sum(const uint8_t* file, const ObjectHeader& h) {
  // Offsets are used here without bounds checks, so kobj_check_layout must have accepted the
  // header. The result is to be compared with expected_total, as the checksum field's own bytes
  // are included.
  uint32_t total = kobj_byte_sum(file, KOBJ_OFFSET_CHECKSUM);
  total += kobj_byte_sum(file + KOBJ_OFFSET_CHECKSUM, 4);
  const KobjSection* s = h.sections;
  total += kobj_byte_sum(file + s[KOBJ_SEC_PROTOTYPES].start, s[KOBJ_SEC_PROTOTYPES].size);
  // Runs to the start of section 11 rather than adding up ten sizes, so it covers the load block
  // exactly as it is read.
  total += kobj_byte_sum(file + s[KOBJ_SEC_USED_DLLS].start, s[KOBJ_SEC_DOMAINS].start - s[KOBJ_SEC_USED_DLLS].start);
  total += kobj_byte_sum(file + s[KOBJ_SEC_DOMAINS].start, s[KOBJ_SEC_DOMAINS].size);
  total += kobj_byte_sum(file + s[KOBJ_SEC_IDENTS].start, s[KOBJ_SEC_IDENTS].size);
  return total;
}

// ---- Flags -------------------------------------------------------------------

uint32_t map_kic_flags(uint32_t k) {
  static constexpr uint32_t kMap[8][2] = {
      {KIC_EXTERN, SYM_EXTERN},      {KIC_BASED, SYM_BASED},       {KIC_VSS_STRING, SYM_VSS_STRING},
      {KIC_COMMON, SYM_COMMON},      {KIC_FUNCTION, SYM_FUNCTION}, {KIC_DD_NAME, SYM_DD_NAME},
      {KIC_TWO_BYTE, SYM_WIDTH_TWO}, {KIC_TABLE, SYM_TABLE},
  };
  // Source bits are all cleared first and the new ones set from the untouched k, because the two
  // bit sets overlap. With k = 0x108, EXTERN becomes 0x100 and COMMON becomes 0x400, giving 0x500;
  // mapping in place would take the new 0x100 for the compiler's COMMON. Bits outside the map pass
  // through unchanged.
  uint32_t out = k;
  for (const auto& m : kMap) out &= ~m[0];
  for (const auto& m : kMap)
    if (k & m[0]) out |= m[1];
  return out;
}

int init_object_flags() { return 0; }

const ObjectFlagTable& object_flag_table() { return kRuntimeTable.table; }

const ObjectFlagTable& kic_flag_table() { return kKicTable.table; }

// The search ends at count, so the zero slots behind it do not match and a word of 0 gives -1.
// Some words occur twice, such as 0x34, and the lowest index is returned.
int kobj_flag_index(const ObjectFlagTable& table, uint32_t flags) {
  for (int i = 0; i < table.count; ++i)
    if (table.words[i] == flags) return i;
  return -1;
}

const char* print_flags(uint32_t flags) {
  static constexpr FlagName kNames[] = {
      {0x1, "LONG"},        {0x2, "DOUBLE"},       {0x4, "STRING"},       {0x8, "POINTER"},       {0x10, "ARRAY"},
      {0x20000, "EXT_SYM"}, {0x20, "FIXED"},       {0x40, "DD_NAME"},     {0x80, "FUNCTION"},     {0x100, "EXTERN"},
      {0x200, "BASED"},     {0x400, "COMMON"},     {0x800, "COMBINED"},   {0x4000, "VSS_STRING"}, {0x8000, "TABLE"},
      {0x1000, "EXPR"},     {0x2000, "NOT_FIXED"}, {0x8000, "ALLOCATED"}, {0x40000, "STRIP_SYM"},
  };
  static char buffer[256];
  return join_flag_names(flags, kNames, std::size(kNames), buffer, sizeof buffer);
}

// Has its own buffer, so its text and one from print_flags can be used in the same statement.
const char* print_flags_kic(uint32_t flags) {
  static constexpr FlagName kNames[] = {
      {0x1, "LONG"},
      {0x2, "DOUBLE"},
      {0x4, "STRING"},
      {0x20000, "EXT_SYM"},
      {0x10, "ARRAY"},
      {0x20, "FIXED"},
      {0x400, "DD_NAME"},
      {0x200, "FUNCTION"},
      {0x8, "EXTERN"},
      {0x40, "BASED"},
      {0x100, "COMMON"},
      {0x1000, "COMBINED"},
      {0x80, "VSS_STRING"},
      {0x40000, "KIC_TABLE"},
      {0x1000, "KIC_FOUR_BYTE"},
      {0x800, "KIC_TWO_BYTE"},
      {0x800, "KIC_KEYWORD"},
      {0x1000, "KIC_COMBINED"},
      {0x2000, "KIC_CONSTANT"},
      {0x4000, "KIC_BOOL"},
      {0x4000000, "KIC_WHERE_USED"},
      {0x8000000, "KIC_REF_ARG"},
      {0x10000000, "KIC_IDENT_NAME"},
      {0x20000000, "KIC_GLOBAL"},
      {0x80000, "KIC_DOMA"},
      {0x10000, "KIC_USED_61"},
      {0x20000, "KIC_DECLARED_61"},
      {0x1000000, "KIC_OPTIONAL_61"},
      {0x2000000, "KIC_REF_TO_DLL_61"},
  };
  static char buffer[512];
  return join_flag_names(flags, kNames, std::size(kNames), buffer, sizeof buffer);
}

// ---- Records -------------------------------------------------------------------

int kobj_symbol_has_name(const ObjectHeader& h, uint32_t flags) {
  // A reader that walks section 4 has to step over a name behind the record exactly when this says
  // so; a wrong answer misplaces every record that follows.
  return (flags & SYM_EXTERN) || (h.object_flags & KOBJ_DEBUG) ? 1 : 0;
}

int kobj_function_has_name(const ObjectHeader& h, uint32_t flags) {
  if (h.relno == KOBJ_RELNO_72) return 1;
  return (flags & SYM_EXTERN) || (h.object_flags & (KOBJ_DEBUG | KOBJ_PROFILE)) ? 1 : 0;
}

// The result is 64 bits wide so that -1 stays distinct from every 32-bit flag word.
int64_t read_symbol_flag_from_core(const uint8_t* p, size_t avail, int relno) {
  if (relno == KOBJ_RELNO_61) {
    if (avail < 1) return -1;
    // Slots beyond the built entries hold 0.
    return object_flag_table().words[p[0]];
  }
  if (avail < 4) return -1;
  return map_kic_flags(kobj_be32(p));
}

int64_t kobj_name_length(const uint8_t* p, size_t avail) {
  if (avail == 0) return -1;  // an empty section holds no name (and may have no bytes at all)
  const void* nul = std::memchr(p, 0, avail);
  if (!nul) return -1;
  // The NUL is counted, so an empty name has length 1 and the result can be added directly to
  // reach the next record.
  return static_cast<const uint8_t*>(nul) - p + 1;
}

int64_t kobj_decode_symbol(const uint8_t* p, size_t avail, int relno, KobjSymbolRecord* out) {
  int64_t flags = read_symbol_flag_from_core(p, avail, relno);
  if (flags < 0) return -1;
  size_t at = static_cast<size_t>(flag_word_size(relno));
  uint32_t f = static_cast<uint32_t>(flags);
  out->flags = f;
  out->ndims = 0;
  out->ext_length = -1;
  out->size_offset = 0;
  out->width = width_of(f);
  if (f & SYM_EXT_SYM) {
    // Each read is preceded by a test against avail - at. As at advances past tested bytes alone,
    // the subtraction cannot go below zero.
    if (avail - at < 4) return -1;
    uint32_t length = kobj_be32(p + at);
    at += 4;
    if (length > avail - at) return -1;
    out->ext_length = length;
    out->length = static_cast<uint32_t>(at + length);
    return out->length;
  }
  if (f & SYM_DD_NAME) {
    out->length = static_cast<uint32_t>(at);
    return at;
  }
  // ARRAY is tested before STRING, so an array of strings is read as a list of n size values and
  // not as a single length.
  if (f & SYM_ARRAY) {
    if (avail - at < 1) return -1;
    int n = p[at++];
    if (static_cast<size_t>(n) * out->width > avail - at) return -1;
    out->size_offset = static_cast<uint32_t>(at);
    out->ndims = n;
    // Dimension n is stored first. With one-byte sizes the bytes 2, 5, 3 mean n = 2, dims[2] = 5
    // and dims[1] = 3.
    for (int i = n; i >= 1; --i) {
      out->dims[i] = read_width(p + at, out->width);
      at += out->width;
    }
    // Outside a record these two bits mean EXPR and NOT_FIXED, so they must not leave the decoder.
    // The width itself stays available in out->width.
    out->flags &= ~(SYM_WIDTH_FOUR | SYM_WIDTH_TWO);
  } else if (f & SYM_STRING) {
    if (out->width > avail - at) return -1;
    out->size_offset = static_cast<uint32_t>(at);
    out->ndims = 1;
    // Example for relno 72: the word 0x804 maps to 0x2004, a string with a two-byte size. Bytes 01
    // 00 behind it give dims[1] = 256, size_offset 4 and length 6, and the flags end as 0x4.
    out->dims[1] = read_width(p + at, out->width);
    at += out->width;
    out->flags &= ~(SYM_WIDTH_FOUR | SYM_WIDTH_TWO);
  }
  out->length = static_cast<uint32_t>(at);
  return at;
}

int patch_symbol_in_core(uint8_t* p, size_t avail, int32_t length, int multibyte, int relno) {
  KobjSymbolRecord record;
  // Decoding first proves that the flag word and size values lie within avail, so the writes below
  // need no tests of their own.
  if (kobj_decode_symbol(p, avail, relno, &record) < 0) return -1;
  if (multibyte) {
    if (relno == KOBJ_RELNO_61) {
      uint32_t word = object_flag_table().words[p[0]];
      if (!(word & SYM_VSS_STRING)) {
        // The new index names the same word plus VSS_STRING. The width bits are unchanged, so the
        // size offset and width decoded above still hold. A missing index returns before anything
        // is written.
        int index = kobj_flag_index(object_flag_table(), word | SYM_VSS_STRING);
        if (index < 0) return -1;
        p[0] = static_cast<uint8_t>(index);
      }
    } else {
      // The stored word is in compiler bits, so the compiler's mark is set here and not
      // SYM_VSS_STRING.
      kobj_put32(p, kobj_be32(p) | KIC_VSS_STRING);
    }
  }
  if (record.flags & (SYM_DD_NAME | SYM_EXT_SYM)) return 0;
  if (!(record.flags & (SYM_ARRAY | SYM_STRING))) return 0;
  uint8_t* value = p + record.size_offset;
  // An array with n = 0 has no size value; size_offset then points just behind the record.
  if (record.flags & SYM_ARRAY && record.ndims == 0) return 0;
  // The value is cut to the low bytes of the stored width: a length of 300 in a one-byte field
  // becomes 44. For an array the value written is dims[n], the first one stored.
  const auto v = static_cast<uint32_t>(length);
  if (record.width == 4)
    kobj_put32(value, v);
  else if (record.width == 2)
    kobj_put16(value, v);
  else
    value[0] = static_cast<uint8_t>(v);
  return 0;
}

int64_t read_function_from_core(const uint8_t* p, size_t avail, int relno, KobjFunctionRecord* out) {
  int64_t flags = read_symbol_flag_from_core(p, avail, relno);
  if (flags < 0) return -1;
  size_t at = static_cast<size_t>(flag_word_size(relno));
  *out = KobjFunctionRecord{};
  out->flags = static_cast<uint32_t>(flags);
  out->ext_length = -1;
  out->max_depth = UINT32_MAX;  // not known until the code check walks the body
  if (avail - at < 4) return -1;
  // One 32-bit word follows the flags in each case, and the flags decide its meaning: a byte count
  // to step over, a hint in its low half, or a code offset. EXT_SYM is tested first and wins over
  // EXTERN.
  uint32_t word = kobj_be32(p + at);
  at += 4;
  if (out->flags & SYM_EXT_SYM) {
    if (word > avail - at) return -1;
    out->ext_length = word;
    at += word;
  } else if (out->flags & SYM_EXTERN) {
    out->hint = static_cast<uint16_t>(word & 0xFFFF);
  } else {
    out->offset = word;
  }
  out->length = static_cast<uint32_t>(at);
  return at;
}

// ---- Prototypes -------------------------------------------------------------------

namespace {

// A sticky bounded cursor over one section's bytes.
struct Cursor {
  // After the first read that does not fit, the cursor stops moving and every later read yields 0
  // or null. A caller can thus read a whole record in order and test failed once before it uses
  // the values.
  const uint8_t* p;
  size_t left;
  bool failed = false;

  bool need(size_t n) {
    if (failed || n > left) failed = true;
    return !failed;
  }
  uint32_t u8() {
    if (!need(1)) return 0;
    --left;
    return *p++;
  }
  uint32_t u16() {
    if (!need(2)) return 0;
    uint32_t v = kobj_be16(p);
    p += 2, left -= 2;
    return v;
  }
  uint32_t u32() {
    if (!need(4)) return 0;
    uint32_t v = kobj_be32(p);
    p += 4, left -= 4;
    return v;
  }
  // Hands out a pointer into the section itself, so the result lives as long as those bytes do.
  const uint8_t* bytes(size_t n) {
    if (!need(n)) return nullptr;
    const uint8_t* at = p;
    p += n, left -= n;
    return at;
  }
  // A 16-bit length and that many bytes holding a NUL-terminated text;
  // null for length 0 (none).
  const char* counted_text(bool* bad) {
    uint32_t n = u16();
    if (failed || n == 0) return nullptr;
    const uint8_t* text = bytes(n);
    if (!text) return nullptr;
    // A missing NUL is reported apart from failed, because the bytes did fit and the cursor has
    // moved past them.
    if (!std::memchr(text, 0, n)) *bad = true;
    return reinterpret_cast<const char*>(text);
  }
  // A flag word and its run-time form (relno 61: the word without the
  // compiler's marks, relno 72: mapped); an extended record, told by the
  // run-time form, follows as a 32-bit length and that many bytes.
  void flag_word(int relno, uint32_t* raw, uint32_t* flags, int64_t* ext) {
    *raw = u32();
    *flags = relno == KOBJ_RELNO_61 ? (*raw & 0xFCFCFFFFu) : map_kic_flags(*raw);
    *ext = -1;
    // The length is stored once its bytes have been stepped over; if they do not fit, ext stays -1
    // and the cursor has failed.
    if (!failed && (*flags & SYM_EXT_SYM)) {
      uint32_t n = u32();
      if (bytes(n)) *ext = n;
    }
  }
};

}  // namespace

int kobj_read_prototypes(const uint8_t* data, size_t size, int count, int relno, uint32_t obj_revision,
                         const KobjPrototypeCallbacks& cb, void* user, char* why, size_t why_size) {
  Cursor c{data, size};
  bool bad_text = false;
  for (int i = 0; i < count; ++i) {
    KobjPrototype proto{};
    proto.name = c.counted_text(&bad_text);
    proto.position = static_cast<uint16_t>(c.u16());
    proto.domain = c.counted_text(&bad_text);
    c.flag_word(relno, &proto.raw_flags, &proto.flags, &proto.ext_length);
    proto.mandatory = static_cast<int>(c.u8());
    proto.total = static_cast<int>(c.u8());
    // 255 marks a variable argument count, for which the mandatory arguments alone are described:
    // r = 2, t = 255 means two argument records follow, while r = 2, t = 5 means five.
    proto.described = proto.total == 255 ? proto.mandatory : proto.total;
    // The domain may be absent, but a name of length 0 is refused.
    if (c.failed || bad_text || !proto.name) {
      format_why(why, why_size, "prototype %d does not fit in section 0 (%lld bytes)", i, static_cast<long long>(size));
      return -1;
    }
    // A prototype is reported before its arguments are read. When a later record does not fit,
    // callbacks have already run for the earlier ones, so the receiver must cope with a partial
    // walk.
    if (cb.prototype) {
      int r = cb.prototype(user, i, proto);
      if (r) return r;
    }
    for (int a = 0; a < proto.described; ++a) {
      KobjPrototypeArg arg{};
      arg.name = c.counted_text(&bad_text);
      arg.domain = c.counted_text(&bad_text);
      c.flag_word(relno, &arg.raw_flags, &arg.flags, &arg.ext_length);
      arg.text_length = static_cast<uint16_t>(c.u16());
      arg.text = arg.text_length ? c.bytes(arg.text_length) : nullptr;
      arg.where_used = -1;
      // These two bytes exist when both conditions hold. Testing the flag alone would consume the
      // dimension count of older objects and shift all that follows.
      if ((arg.raw_flags & KIC_WHERE_USED) && obj_revision != 0) arg.where_used = static_cast<int>(c.u16());
      arg.ndims = static_cast<int>(c.u8());
      // The sizes stay big-endian and may be unaligned, so they are to be read with kobj_be32. At
      // most 255 * 4 = 1020 bytes are taken.
      arg.dims = c.bytes(static_cast<size_t>(arg.ndims) * 4);
      if (c.failed || bad_text) {
        format_why(why, why_size, "argument %lld of prototype %d does not fit in section 0", i, a);
        return -1;
      }
      if (cb.argument) {
        int r = cb.argument(user, i, a, arg);
        if (r) return r;
      }
    }
  }
  return 0;
}

// ---- Checksummed stream reads ---------------------------------------------------------

uint32_t& obj_check_sum() {
  // One total for the whole process. A caller starts a new sum by assigning to the returned
  // reference.
  static uint32_t total = 0;
  return total;
}

int read_obj_char(AlStream* stream) {
  int c = sgetc(stream);
  if (c < 0) return -1;
  obj_check_sum() += static_cast<uint32_t>(c);
  return c;
}

int read_obj_short(AlStream* stream) {
  int hi = read_obj_char(stream);
  int lo = read_obj_char(stream);
  // Any negative half gives -1, which cannot be mistaken for a value in 0 to 65535. A first byte
  // that was read has still been added to the checksum.
  if (hi < 0 || lo < 0) return -1;
  return hi << 8 | lo;
}

int64_t read_obj_long(AlStream* stream) {
  uint8_t b[4];
  // A short read gives -1, yet the bytes that did arrive are already in the checksum.
  if (read_obj_block(b, 4, stream) != 4) return -1;
  return kobj_be32(b);
}

int read_obj_string(AlStream* stream, char* buffer, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    int c = read_obj_char(stream);
    if (c < 0) return -1;
    buffer[i] = static_cast<char>(c);
    if (c == 0) return 0;
  }
  // The text filled the buffer without a NUL, so its last character is replaced by one. At end of
  // input, by contrast, the buffer is left without a terminator.
  if (size) buffer[size - 1] = '\0';
  return -1;
}

int read_obj_block(void* buffer, int length, AlStream* stream) {
  int n = sread_blok(buffer, length, stream);
  // Sums the bytes actually read, not the length asked for; a zero or negative result adds
  // nothing.
  if (n > 0) obj_check_sum() += kobj_byte_sum(static_cast<const uint8_t*>(buffer), static_cast<size_t>(n));
  return n;
}

int read_string(AlStream* stream, char* buffer, size_t size) { return r_string(stream, buffer, size); }
int read_short(AlStream* stream) { return r_short(stream); }
int32_t read_long(AlStream* stream) { return r_long(stream); }

int read_nshorts(AlStream* stream, int n, int* out) {
  int i = 0;
  for (; i < n; ++i) {
    out[i] = r_short(stream);
    // The stream's flags tell the end, since r_short's value alone may not. The value that raised
    // a flag is left in out[i] but not counted.
    if (stream->flags & (AL_S_EOF | AL_S_ERROR)) break;
  }
  return i;
}

int read_blok(void* buffer, int length, AlStream* stream) { return sread_blok(buffer, length, stream); }
