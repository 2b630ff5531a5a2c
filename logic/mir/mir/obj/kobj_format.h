// Compiled object files: the one description of their bytes, shared by the
// virtual machine's loader and the application compiler (writer, reader and
// dump). It knows nothing of the virtual machine's run-time state: records
// decode into plain structures, every length and offset checked against the
// bytes it lies in.
//
// All integers are big-endian and unsigned unless stated; strings are
// NUL-terminated single-byte text.
//
// ObjectHeader (182 bytes, at offset 0)
//   OFFSET SIZE MEANING
//      0    12  Magic "[_kic_obj_]" (program) or "[_kic_dll_]" (DLL), NUL-terminated;
//               the loader compares the first six characters "[_kic_"
//     12     4  relno: 61 ('=') or 72 ('H'); others are refused
//     16     4  bytesheader: 182
//     20     4  reserved
//     24     4  reserved
//     28     4  options (relno 72: low 16 bits); 0x0002 refuses the object
//     32     4  object_flags (relno 72: low 16 bits): KOBJ_NOTRANSACTIONS ...
//     36     4  count_extern: external symbols the object may create in a process
//     40     4  obj_revision: non-zero adds the where-used kind to prototype arguments
//     44     4  fsm: fname_sum of the object's path
//     48   130  13 section descriptors of 10 bytes: start 4 (absolute), size 4, count 2
//    178     4  checksum: byte sum of the header's other bytes and of the sections
//
// Release 72 only, right behind the header and outside the checksum:
//      0     4  a word (the writer puts 1)
//      4     4  length n
//      8     n  bytes stepped over unread
//
// Sections (KOBJ_SEC_*). Sections 1 to 10 lie back to back and are read as
// one load block from the start of section 1 to the start of section 11.
//   no. name        count      content
//    0  prototypes  records    signatures a DLL object offers (KobjPrototype)
//    1  used DLL's  names      NUL-terminated names of the DLL objects called
//    2  object      -          the code (function layout in kobj_code.h)
//    3  -           -          reserved
//    4  symtab      records    symbol records, each with its name where kept
//    5  -           -          reserved
//    6  funtab      records    function records, each with its name where kept
//    7  glob fun    names      NUL-terminated built-in names, called by position
//    8  strings     strings    per string: 16-bit length n, n bytes, NUL; the
//                              code names a string by its offset in the section
//    9  -           -          reserved
//   10  doubles     constants  NUL-terminated decimal texts
//   11  domains     domains    per domain: NUL-terminated name, 16-bit count k,
//                              k 32-bit offsets of symbol records in section 4
//                              (the writer ends the section with one NUL byte)
//   12  idents      names      NUL-terminated identifier texts
//
// Checksum: the 32-bit sum of every byte of the header except the checksum
// field, of sections 0 and 12, of the load block and of section 11. A file
// passes when that sum equals the checksum field.
//
// Symbol record (section 4, and the records section 11 points at):
//   flag word: relno 61 one byte, an index into the ObjectFlagTable;
//              relno 72 a 32-bit compiler word, decoded by map_kic_flags
//   EXT_SYM:   32-bit length L and L bytes (not supported: stepped over)
//   DD_NAME:   nothing more
//   ARRAY:     one byte n, then n size values, dimension n first
//   STRING:    one size value, the string length
//   size values are 4 bytes with 0x1000, 2 bytes with 0x2000, else 1 byte
//   name:      NUL-terminated, present when the symbol is EXTERN or the
//              object flags hold DEBUG (kobj_symbol_has_name)
//
// Function record (section 6):
//   flag word as above; EXT_SYM: 32-bit length L and L bytes, record ends;
//   else 4 bytes: EXTERN: bytes 0-1 unused, 2-3 the 16-bit hint (position in
//   the used-DLL list); otherwise the 32-bit code offset in section 2;
//   name: present for relno 72 always, for relno 61 when the function is
//   EXTERN or the object flags hold DEBUG or PROFILE (kobj_function_has_name)
//
// Prototype record (section 0), in ascending name order:
//   16-bit n, n bytes name (NUL within); 16-bit function position in section 6;
//   16-bit d, d bytes domain name (d = 0: none); 32-bit flag word (relno 61:
//   run-time flags & 0xFCFCFFFF, relno 72: compiler flags); EXT_SYM: 32-bit
//   length and bytes (ignored); one byte r (mandatory), one byte t (arguments,
//   255 variable: then r are described); per argument: 16-bit length and name,
//   16-bit length and domain, 32-bit compiler flag word (EXT_SYM as above),
//   16-bit u and u bytes of text, 2 bytes where-used kind when the word holds
//   KIC_WHERE_USED and obj_revision is not 0, one byte k, k 32-bit sizes.
#pragma once

#include <cstddef>
#include <cstdint>

struct AlStream;

// ---- Header ---------------------------------------------------------------

inline constexpr int KOBJ_HEADER_SIZE = 182;
inline constexpr int KOBJ_SECTIONS = 13;
inline constexpr int KOBJ_RELNO_61 = 61;
inline constexpr int KOBJ_RELNO_72 = 72;
inline constexpr char KOBJ_MAGIC_OBJ[] = "[_kic_obj_]";
inline constexpr char KOBJ_MAGIC_DLL[] = "[_kic_dll_]";
inline constexpr int KOBJ_MAGIC_COMPARED = 6;  // "[_kic_"
inline constexpr int KOBJ_OFFSET_SECTIONS = 48;
inline constexpr int KOBJ_OFFSET_CHECKSUM = 178;

enum : int {
  KOBJ_SEC_PROTOTYPES = 0,
  KOBJ_SEC_USED_DLLS = 1,
  KOBJ_SEC_CODE = 2,
  KOBJ_SEC_SYMTAB = 4,
  KOBJ_SEC_FUNTAB = 6,
  KOBJ_SEC_GLOBFUN = 7,
  KOBJ_SEC_STRINGS = 8,
  KOBJ_SEC_DOUBLES = 10,
  KOBJ_SEC_DOMAINS = 11,
  KOBJ_SEC_IDENTS = 12,
};

// Options and object flags.
enum : uint32_t {
  KOBJ_OPT_NOT_ALLOWED = 0x0002,
  KOBJ_NOTRANSACTIONS = 0x01,
  KOBJ_DEBUG = 0x02,
  KOBJ_PROFILE = 0x04,
  KOBJ_DLL = 0x08,
  KOBJ_STICKY = 0x10,
};

struct KobjSection {
  uint32_t start;  // absolute file offset
  uint32_t size;   // bytes
  uint16_t count;  // records
};

struct ObjectHeader {
  char magic[12];  // as stored; magic[11] forced to NUL
  uint32_t relno;
  uint32_t bytesheader;
  uint32_t reserved1;
  uint32_t reserved2;
  uint32_t options;       // relno 72: low 16 bits
  uint32_t object_flags;  // relno 72: low 16 bits
  uint32_t options_word;  // the 32-bit words as stored
  uint32_t object_flags_word;
  uint32_t count_extern;
  uint32_t obj_revision;
  uint32_t fsm;
  KobjSection sections[KOBJ_SECTIONS];
  uint32_t checksum;        // the field as stored
  uint32_t expected_total;  // checksum plus its own four bytes
  uint32_t ext_word;        // relno 72 extension: its two words
  uint32_t ext_length;
  uint32_t data_start;  // first byte behind header and extension
};

// Decodes the 182 bytes at `bytes`. Takes every field as stored; checks
// nothing but fills the derived fields (expected_total; data_start is
// KOBJ_HEADER_SIZE until kobj_read_extension sets it).
void kobj_decode_header(const uint8_t* bytes, ObjectHeader* header);
// Writes the header's fields (magic, the words from relno to fsm, the
// sections and the checksum field) as 182 bytes.
void kobj_encode_header(const ObjectHeader& header, uint8_t* bytes);
// 1 when the magic begins with "[_kic_".
int kobj_magic_ok(const ObjectHeader& header);
// Release 72: reads the extension's two words behind the header within
// `size` bytes of file and sets data_start behind it; 0, or -1 when the
// extension does not fit. Release 61: data_start = 182, 0.
int kobj_read_extension(const uint8_t* file, uint64_t size, ObjectHeader* header);

// Layout checks against a file of `size` bytes: every section lies inside
// the file behind the header (and extension), sections 1 to 10 back to back,
// section 11 not before the end of section 10. 0, or -1 with a text naming
// the section in `why` (at least 128 bytes).
int kobj_check_layout(const ObjectHeader& header, uint64_t size, char* why, size_t why_size);

// The byte sum of the counted parts of a file whose layout passed.
uint32_t kobj_file_sum(const uint8_t* file, const ObjectHeader& header);
uint32_t kobj_byte_sum(const uint8_t* bytes, size_t length);

// ---- Symbol flag words -----------------------------------------------------

// Run-time flag bits.
enum : uint32_t {
  SYM_LONG = 0x00001,
  SYM_DOUBLE = 0x00002,
  SYM_STRING = 0x00004,
  SYM_POINTER = 0x00008,
  SYM_ARRAY = 0x00010,
  SYM_FIXED = 0x00020,
  SYM_DD_NAME = 0x00040,
  SYM_FUNCTION = 0x00080,
  SYM_EXTERN = 0x00100,
  SYM_BASED = 0x00200,
  SYM_COMMON = 0x00400,
  SYM_COMBINED = 0x00800,
  SYM_EXPR = 0x01000,
  SYM_NOT_FIXED = 0x02000,
  SYM_VSS_STRING = 0x04000,
  SYM_TABLE = 0x08000,
  SYM_EXT_SYM = 0x20000,
  SYM_STRIP_SYM = 0x40000,
  // Within a record: width of the size values.
  SYM_WIDTH_FOUR = 0x1000,
  SYM_WIDTH_TWO = 0x2000,
};

// Compiler flag bits (relno 72 records, prototype arguments).
enum : uint32_t {
  KIC_EXTERN = 0x00008,
  KIC_BASED = 0x00040,
  KIC_VSS_STRING = 0x00080,
  KIC_COMMON = 0x00100,
  KIC_FUNCTION = 0x00200,
  KIC_DD_NAME = 0x00400,
  KIC_TWO_BYTE = 0x00800,
  KIC_FOUR_BYTE = 0x01000,
  KIC_TABLE = 0x40000,
  KIC_WHERE_USED = 0x4000000,
  KIC_REF_ARG = 0x8000000,
  KIC_CONST_ARG = 0x40000000,
};

// Compiler word to run-time word.
uint32_t map_kic_flags(uint32_t kic_flags);

// The flag table of relno-61 objects: the words indexed by a record's flag
// byte. 256 slots, 238 filled by the flag rules (unused slots
// hold 0).
struct ObjectFlagTable {
  uint32_t words[256];
  int count;
};
// The tables are built when the program is compiled (a rule that
// overflowed would not compile): 0.
int init_object_flags();
const ObjectFlagTable& object_flag_table();
// The same rules in compiler words, as the compiler's writer indexes them
// (map_kic_flags of entry i is entry i of object_flag_table()).
const ObjectFlagTable& kic_flag_table();
// The first index whose entry equals the word, or -1.
int kobj_flag_index(const ObjectFlagTable& table, uint32_t flags);

// The names of the set bits joined by '|' ("LONG|STRING|ARRAY|TABLE|ALLOCATED"
// for 0x8015; empty for 0), in one buffer that the next call overwrites.
const char* print_flags(uint32_t flags);
const char* print_flags_kic(uint32_t kic_flags);

// ---- Records ---------------------------------------------------------------

// Where names follow records.
int kobj_symbol_has_name(const ObjectHeader& header, uint32_t runtime_flags);
int kobj_function_has_name(const ObjectHeader& header, uint32_t runtime_flags);

inline constexpr int KOBJ_MAX_DIMS = 255;

// A decoded symbol record.
struct KobjSymbolRecord {
  uint32_t flags;                    // run-time flags with the width bit cleared
  uint32_t width;                    // size-value width in bytes: 1, 2 or 4
  int ndims;                         // ARRAY: n; STRING: 1; else 0
  uint32_t dims[KOBJ_MAX_DIMS + 1];  // dims[1..ndims]; a string's length is dims[1]
  int64_t ext_length;                // EXT_SYM: the L stepped over; else -1
  uint32_t size_offset;              // offset of the first size value in the record (0: none)
  uint32_t length;                   // bytes of the record, its name not included
};

// The run-time flag word of the record at p (relno 61: the table entry of its
// first byte, 0 beyond the built entries; relno 72: map_kic_flags of its
// first four bytes). -1 when the flag word does not fit in `avail` bytes.
int64_t read_symbol_flag_from_core(const uint8_t* p, size_t avail, int relno);
// Decodes one record; its length in bytes, or -1 when it does not fit.
int64_t kobj_decode_symbol(const uint8_t* p, size_t avail, int relno, KobjSymbolRecord* out);
// The length of a NUL-terminated name at p including its NUL, or -1 when no
// NUL lies within `avail` bytes.
int64_t kobj_name_length(const uint8_t* p, size_t avail);

// Writes a domain length into the record at p (`avail` bytes to its end):
// the record's first size value, cut to its width. With `multibyte` (domain
// type 14 under a multibyte locale) the record is marked VSS_STRING: relno 61
// by the flag index of the word with VSS_STRING, relno 72 by the compiler bit
// 0x80. 0, or -1 when the record does not fit or its new flag word has no
// table index.
int patch_symbol_in_core(uint8_t* p, size_t avail, int32_t length, int multibyte, int relno);

struct KobjFunctionRecord {
  uint32_t flags;      // run-time flags
  uint32_t offset;     // code offset in section 2 (not EXTERN)
  uint16_t hint;       // EXTERN: position in the used-DLL list
  int64_t ext_length;  // EXT_SYM: the L stepped over; else -1
  uint32_t length;     // bytes of the record, its name not included
  uint32_t max_depth;  // the most symbol-stack slots its body holds above its frame (the code check's; UINT32_MAX unchecked)
};
int64_t read_function_from_core(const uint8_t* p, size_t avail, int relno, KobjFunctionRecord* out);

// ---- Prototypes --------------------------------------------------------------

struct KobjPrototype {
  const char* name;
  uint16_t position;   // function position in section 6
  const char* domain;  // null without
  uint32_t raw_flags;  // as stored
  uint32_t flags;      // run-time flags
  int mandatory;
  int total;           // 255: variable
  int described;       // argument records that follow
  int64_t ext_length;  // EXT_SYM: the bytes ignored; else -1
};
struct KobjPrototypeArg {
  const char* name;
  const char* domain;   // null without
  uint32_t raw_flags;   // the compiler word (KIC_REF_ARG, KIC_CONST_ARG ...)
  uint32_t flags;       // run-time flags
  const uint8_t* text;  // null when u = 0
  uint16_t text_length;
  int where_used;  // -1 when absent
  int ndims;
  const uint8_t* dims;  // ndims 32-bit big-endian sizes
  int64_t ext_length;
};
struct KobjPrototypeCallbacks {
  // Non-zero from either stops the walk with that result.
  int (*prototype)(void* user, int index, const KobjPrototype& prototype);
  int (*argument)(void* user, int index, int arg, const KobjPrototypeArg& argument);
};
// Walks `count` prototypes in the section's bytes. 0, a callback's non-zero
// result, or -1 with a text in `why` when a record does not fit or a name or
// domain lacks its NUL within its length.
int kobj_read_prototypes(const uint8_t* bytes, size_t size, int count, int relno, uint32_t obj_revision,
                         const KobjPrototypeCallbacks& callbacks, void* user, char* why, size_t why_size);

// ---- Checksummed stream reads -------------------------------------------------

// The running object checksum: every byte read through read_obj_* adds to it.
uint32_t& obj_check_sum();
int read_obj_char(AlStream* stream);      // 0..255, -1 at end
int read_obj_short(AlStream* stream);     // 0..65535, -1 at end
int64_t read_obj_long(AlStream* stream);  // 0..2^32-1, -1 at end
// Copies up to and including the NUL into buffer (size bytes); 0, or -1 at
// end of input or when the string does not fit (the rest is not read).
int read_obj_string(AlStream* stream, char* buffer, size_t size);
int read_obj_block(void* buffer, int length, AlStream* stream);  // bytes read

// Plain big-endian reads of other stream files, without the checksum.
int read_string(AlStream* stream, char* buffer, size_t size);
int read_short(AlStream* stream);
int32_t read_long(AlStream* stream);
int read_nshorts(AlStream* stream, int n, int* out);  // values read
int read_blok(void* buffer, int length, AlStream* stream);

// ---- Big-endian helpers -------------------------------------------------------
inline uint16_t kobj_be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t kobj_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
// The unsigned big-endian value of n bytes (0 to 4: the operands of the
// operand kinds of CAT_N and SWITCH_T, the u24 string offsets).
inline uint32_t kobj_be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}
inline void kobj_put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void kobj_put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
