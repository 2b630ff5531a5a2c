// Character sets, locales and Unicode tables in the installation's shared
// area: the layout of their images, and the checked access that the
// loaders (vss_setfile.cpp, vss_locale.cpp, vss_unicode.cpp) share.
//
// The shared-memory manager builds each table once (VSSload_in_shared_memory)
// and registers its image in the shared object store under the table's file
// name; every other process finds it there instead of reading the file. An
// image is one block of the area: 32-bit native little-endian words, links
// as absolute 32-bit addresses (the area lies at one fixed address below
// 4 GiB in every process), texts NUL-terminated. A reader checks that the
// block lies inside the area, and every link and text inside the block,
// before it follows them; an image that fails a check counts as absent.
//
// Every image begins with:
//   OFFSET  SIZE  MEANING
//        0     4  magic (kVssShmSets, kVssShmLocales, kVssShmUnicode)
//        4     4  bytes of the whole image
//
// Set table (kVssShmSets):
//        8     4  number of sets
//       12     4  link to the set records (24 bytes each, by set number)
//       16   832  the reserved bytes of the compiled file's header
//   set record:
//        0     2  set number            2   2  number of ranges
//        4     2  maximum external bytes
//        8     4  name                 12   4  description
//       16     4  link to the range records (56 bytes each, file order)
//   range record:
//        0     4  external low          4   4  external high
//        8     4  VSS low              12   4  VSS high
//       16     4  intrinsic low        20   4  intrinsic high
//       24     2  external bytes       26   2  font number
//       28     4  base
//       32     1  input kind           33   1  output kind
//       36     4  input operand        40   4  output operand
//       44     4  input formula        48   4  output formula
//
// Locale table (kVssShmLocales):
//        8     4  number of locales
//       12     4  link to the locale records (76 bytes each)
//   locale record:
//        0     4  set number
//        4     4  locale name           8   4  NLS locale
//       12     4  set name
//       16     4  internal factor      20   4  database factor
//       24     4  flags
//       28    32  the eight VSS limits (4 bytes each)
//       60    16  the eight external limits (2 bytes each)
//
// Unicode table (kVssShmUnicode):
//        8     4  entries (65535)
//       16 131070  the values, 16-bit native order
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vssi {

inline constexpr uint32_t kVssShmSets = 0x43535356;     // "VSSC"
inline constexpr uint32_t kVssShmLocales = 0x4C535356;  // "VSSL"
inline constexpr uint32_t kVssShmUnicode = 0x55535356;  // "VSSU"

enum : uint32_t {
  IMG_MAGIC = 0,
  IMG_BYTES = 4,
  IMG_COUNT = 8,
  IMG_RECORDS = 12,
  IMG_RESERVED = 16,
  SETS_HEADER = 16 + 832,
  SET_NUMBER = 0,
  SET_NRANGES = 2,
  SET_MAX_EXT = 4,
  SET_NAME = 8,
  SET_DESCRIPTION = 12,
  SET_RANGES = 16,
  SET_RECORD = 24,
  RANGE_EXT_LOW = 0,
  RANGE_EXT_HIGH = 4,
  RANGE_VSS_LOW = 8,
  RANGE_VSS_HIGH = 12,
  RANGE_INTR_LOW = 16,
  RANGE_INTR_HIGH = 20,
  RANGE_EXT_BYTES = 24,
  RANGE_FONT = 26,
  RANGE_BASE = 28,
  RANGE_IN_KIND = 32,
  RANGE_OUT_KIND = 33,
  RANGE_IN_OPERAND = 36,
  RANGE_OUT_OPERAND = 40,
  RANGE_IN_FORMULA = 44,
  RANGE_OUT_FORMULA = 48,
  RANGE_RECORD = 56,
  LOCALES_HEADER = 16,
  LOC_SET = 0,
  LOC_NAME = 4,
  LOC_NLS = 8,
  LOC_SET_NAME = 12,
  LOC_IFACTOR = 16,
  LOC_DFACTOR = 20,
  LOC_FLAGS = 24,
  LOC_VSS_LIMITS = 28,
  LOC_EXT_LIMITS = 60,
  LOC_RECORD = 76,
  UNI_VALUES = 16,
};

// The file of a table, found without opening it: the path of the first
// alternative of `name` (see read_kse_file) that is a regular file, and its
// status. False when there is none.
bool shm_locate(const char* name, std::string* path, struct stat* status);
// The image registered for the file (path and status as shm_locate gives
// them) with the magic given, checked to lie inside the area; null when the
// area holds none.
const unsigned char* shm_find(const std::string& path, const struct stat& status, uint32_t magic);
// Registers an image placed by ImageBuilder under the file's name. 0, or -1.
int shm_register(const char* name, const std::string& path, const struct stat& status, const unsigned char* image);
// Makes the object store of the linked area usable for lookups.
void shm_open_store();

// Builds an image in process memory (offsets from its start), then places
// it in the area in one block, turning the links into absolute addresses.
class ImageBuilder {
 public:
  explicit ImageBuilder(uint32_t magic, size_t header);
  // A zeroed piece of n bytes, 4-aligned: its offset.
  uint32_t reserve(size_t n);
  void put8(uint32_t at, uint8_t v) { bytes_[at] = static_cast<char>(v); }
  void put16(uint32_t at, uint16_t v);
  void put32(uint32_t at, uint32_t v);
  void link(uint32_t at, uint32_t target);
  // Stores a text (null as empty) and links the word at `at` to it.
  void text(uint32_t at, const char* s);
  void copy(uint32_t at, const void* data, size_t n);
  // The image in the area (allocated with shm_brk), or null when it has no
  // room, the image is too large or this process is not the store's loader.
  unsigned char* place();

 private:
  std::string bytes_;
  std::vector<uint32_t> links_;
};

// Checked reads of an image found by shm_find. The first failed check
// sticks: ok() is false and every later read gives 0 or "".
class ImageView {
 public:
  explicit ImageView(const unsigned char* image);
  bool ok() const { return ok_; }
  uint8_t u8(uint32_t at);
  uint16_t u16(uint32_t at);
  uint32_t u32(uint32_t at);
  // The offset in the image of the link stored at `at`, whose target must
  // hold `need` bytes inside the image.
  uint32_t link(uint32_t at, uint64_t need);
  // The text that the word at `at` links to.
  std::string text(uint32_t at);
  // n bytes at `at` into out (zeroes when they are not inside the image).
  void bytes(uint32_t at, void* out, size_t n);
  const unsigned char* data() const { return p_; }
  // Marks the image bad (a value a reader cannot use).
  void fail() { ok_ = false; }

 private:
  bool need(uint32_t at, uint64_t n);
  const unsigned char* p_;
  uint32_t base_, size_;
  bool ok_ = true;
};

}  // namespace vssi
