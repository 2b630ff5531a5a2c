// Version texts of the base library, the build's configuration lines and
// the development tools level of the installed application packages.
#include "general/lib/al_1/env/al_version.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"

namespace {

constexpr const char* kSource = "al_version.cpp";
constexpr const char* kCopyright = "(c) Kelo Software. All rights reserved.";
constexpr const char* kDashes = "-------------------------------------------------------";

// The build's configuration lines, each behind its ten-character marker.
const char* const kConfigSpec[] = {
    "@(#)cfg  :# build configuration of the base library",
    "@(#)cfg  :platform linux-x86_64",
    "@(#)cfg  :compiler g++ c++20",
    "@(#)cfg  :release 6.2",
    nullptr,
};

char g_formatted[64];  // texts made with a format; the next call overwrites
// determine_DT_version sets this and is_GTEQ_release reads it. It is false at the start, and a
// failed determination leaves the earlier value in place.
bool g_dt_new = false;

// The text behind a record's marker; a shorter line is printed whole.
const char* behind_marker(const char* line) {
  // "@(#)cfg  :release 6.2" gives "release 6.2". A line of exactly ten characters gives an empty
  // text, since the pointer then stands on the terminating null.
  return strlen(line) >= static_cast<size_t>(VERSION_MARKER_LEN) ? line + VERSION_MARKER_LEN : line;
}

bool configspec_wanted() {
  const char* value = std::getenv("CONFIGSPEC");  // the process's own, not getvar's sources
  return value != nullptr && strcmp(value, "PRINT") == 0;
}

void print_short_version() {
  fprintf(stderr, "Copyright       %s\n", get_version(VERSION_COPYRIGHT));
  fprintf(stderr, "Product version %s\n", get_version(VERSION_PRODUCT));
  fprintf(stderr, "Port number     %s\n", get_version(VERSION_PORT));
}

// The version note that the build writes into programs and shared
// libraries (cmake/kse_version_note.c.in): an ELF note of owner "KSE", type
// 1, whose description holds four 16-bit version numbers and the
// file-version text. The file is read field by field in its own byte order
// and class; anything out of bounds means "no version".
struct VersionNote {
  unsigned number[4];
  std::string text;
};

// Reads an ELF file through one descriptor held for the object's lifetime. The first failed read
// clears ok_ for good: later reads fail too and word yields 0, so note can fetch several fields
// and test ok_ once afterwards.
class ElfFile {
 public:
  // A null path leaves the descriptor at -1, which read_at treats like any failed read.
  explicit ElfFile(const char* path) : fd_(path ? open(path, O_RDONLY | O_CLOEXEC) : -1) {}
  ~ElfFile() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time, so copying is ruled out.
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  bool note(VersionNote& found) {
    unsigned char ident[16];
    if (!read_at(0, ident, sizeof ident) || memcmp(ident, "\177ELF", 4) != 0) return false;
    // Class and byte order come from single bytes and must be set before the first call of word,
    // whose offsets, sizes and decoding depend on them.
    wide_ = ident[4] == 2;
    big_ = ident[5] == 2;
    // Position, entry size and entry count of the section header table; the 32-bit and the 64-bit
    // header keep them at different offsets.
    uint64_t table = word(wide_ ? 0x28 : 0x20, wide_ ? 8 : 4);
    uint64_t entry = word(wide_ ? 0x3A : 0x2E, 2);
    uint64_t count = word(wide_ ? 0x3C : 0x30, 2);
    // With an entry size of 0 every round of the loop would look at the same header again.
    if (!ok_ || entry == 0) return false;
    for (uint64_t n = 0; n < count && ok_; ++n) {
      uint64_t header = table + n * entry;
      if (word(header + 4, 4) != 7) continue;  // SHT_NOTE
      uint64_t offset = word(header + (wide_ ? 0x18 : 0x10), wide_ ? 8 : 4);
      uint64_t size = word(header + (wide_ ? 0x20 : 0x14), wide_ ? 8 : 4);
      // The limit of 1 MiB bounds the buffer that notes allocates. A larger section is passed over
      // and the search goes on, as it does after a section without a matching note.
      if (ok_ && size < (1u << 20) && notes(offset, size, found)) return true;
    }
    return false;
  }

 private:
  static uint64_t pad4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

  bool read_at(uint64_t offset, void* out, size_t size) {
    // A short read, such as one past the end of the file, counts as a failure. pread takes its own
    // offset, so the order of reads does not matter.
    ok_ = ok_ && fd_ >= 0 && pread(fd_, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
    return ok_;
  }
  uint64_t decode(const unsigned char* bytes, size_t size) const {
    uint64_t value = 0;
    // Byte i of the little-endian order gets weight 8 * i; big-endian bytes are taken from the end
    // instead. The bytes 01 02 become 513 in little-endian and 258 in big-endian files.
    for (size_t i = 0; i < size; ++i) value |= uint64_t{bytes[big_ ? size - 1 - i : i]} << (8 * i);
    return value;
  }
  uint64_t word(uint64_t offset, size_t size) {
    unsigned char bytes[8] = {};
    return read_at(offset, bytes, size) ? decode(bytes, size) : 0;
  }

  // Walks the records of one note section: three 4-byte words (name size, description size, type),
  // then the name and the description, each padded to a multiple of four.
  bool notes(uint64_t offset, uint64_t size, VersionNote& found) {
    std::string data(size, '\0');
    if (!read_at(offset, data.data(), size)) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (uint64_t at = 0; at + 12 <= size;) {
      uint64_t name_size = decode(bytes + at, 4);
      uint64_t desc_size = decode(bytes + at + 4, 4);
      uint64_t type = decode(bytes + at + 8, 4);
      uint64_t desc = at + 12 + pad4(name_size);
      // The sizes come from 4-byte fields and are held in 64 bits, so the sum cannot wrap. Passing
      // this test also covers the name, which lies before desc, so the reads below stay inside
      // data.
      if (name_size > size || desc_size > size || desc + desc_size > size) return false;
      // The name size of 4 counts the terminating null of "KSE". More than 8 bytes are required
      // because the four numbers take 8 and the text needs at least one.
      if (type == 1 && name_size == 4 && memcmp(bytes + at + 12, "KSE", 4) == 0 && desc_size > 8) {
        for (int i = 0; i < 4; ++i) found.number[i] = static_cast<unsigned>(decode(bytes + desc + 2 * i, 2));
        const char* text = data.data() + desc + 8;
        // The text may fill its description without a terminating null, so the length is bounded
        // by the bytes left after the numbers.
        found.text.assign(text, strnlen(text, desc_size - 8));
        return true;
      }
      at = desc + pad4(desc_size);
    }
    return false;
  }

  int fd_;
  bool ok_ = true;
  bool wide_ = false;
  bool big_ = false;
};

// The version of a file into out (at most size - 1 characters); 0, or -1
// with an empty out when the file has no version note.
int file_version(const char* file, char* out, size_t size, bool fixed) {
  // Cleared before anything can fail, so each error return leaves an empty text.
  if (out != nullptr && size > 0) out[0] = '\0';
  VersionNote found{};
  ElfFile elf(file);
  if (out == nullptr || size == 0 || !elf.note(found)) return -1;
  if (fixed) {
    snprintf(out, size, "%u.%u.%u.%u", found.number[0], found.number[1], found.number[2], found.number[3]);
  } else {
    snprintf(out, size, "%s", found.text.c_str());
  }
  return 0;
}

}  // namespace

// The release kind and the two file kinds share g_formatted, so a caller that needs both texts
// must copy the first before asking for the second. The other kinds return constants that stay
// valid.
const char* get_version(int kind) {
  switch (kind) {
    case VERSION_PORT:
      return "PA.2407";
    case VERSION_MACHINE:
      return "Intel";
    case VERSION_OS:
      return "Win32";
    case VERSION_PRODUCT:
      return "7.3a.05";
    case VERSION_RELEASE:
      snprintf(g_formatted, sizeof g_formatted, "%1d.%1d", 6, 2);
      return g_formatted;
    case VERSION_COPYRIGHT:
      return kCopyright;
    case VERSION_PRODUCT_NAME:
      return "KeloERP basekit";
    case VERSION_FILE:
    case VERSION_FILE_PRODUCT:
      snprintf(g_formatted, sizeof g_formatted, "%d.%d.%d.%d", 7, 3, 1, 5);
      return g_formatted;
    default:
      return "unknown";
  }
}

const char* const* al_configspec() { return kConfigSpec; }

void print_configspec_ex(FILE* stream, const char* const* lines) {
  // The variable is read again on each call, so a change in the environment takes effect at once.
  if (!configspec_wanted() || stream == nullptr) return;
  fprintf(stream, "Config spec: \n");
  for (; lines != nullptr && *lines != nullptr; ++lines) {
    const char* text = behind_marker(*lines);
    // The '#' is looked for behind the marker: the first line of kConfigSpec begins with '@' but
    // its text with '#', so it is left out.
    if (text[0] != '#') fprintf(stream, "%s\n", text);
  }
  fprintf(stream, "%s\n", kDashes);
}

void print_configspec(const char* const* lines) { print_configspec_ex(stderr, lines); }
void print_lib_configspec(const char* const* lines) { print_configspec_ex(stderr, lines); }

void print_version(int /*flag*/) {
  print_short_version();
  print_configspec(kConfigSpec);
}

void print_version_ex(int flags, const char* const* records) {
  if (records == nullptr) {
    if (flags & 1) print_short_version();
    return;
  }
  // Counting first keeps the accesses below inside the list. With five records, flag 1 prints five
  // lines and flag 2 prints none.
  int count = 0;
  while (records[count] != nullptr) ++count;
  fprintf(stderr, "%s\n", kDashes);
  if (flags & 1) {
    fprintf(stderr, "Product ver.: %s\n", get_version(VERSION_PRODUCT));
    for (int i = 0; i < count && i < 7; ++i) fprintf(stderr, "%s\n", behind_marker(records[i]));
  }
  if ((flags & 2) && count > 7) fprintf(stderr, "%s\n", behind_marker(records[7]));
  fprintf(stderr, "%s\n", kDashes);
  fprintf(stderr, "Copyright       %s\n", get_version(VERSION_COPYRIGHT));
}

void print_lib_version(const char* const* records) { print_version_ex(3, records); }

bool determine_DT_version() {
  const char* pacc = alGetPacComb();
  // The package combination "Install" counts as the newer level without a look at any path.
  if (pacc != nullptr && strcmp(pacc, "Install") == 0) {
    g_dt_new = true;
    return true;
  }
  char path[1024];
  if (al_full_object_name("oxqiex1287", path, sizeof path) == 1) {
    // Separators and case are made uniform so that the search for "/OXQIEX" and the package
    // comparisons work on one spelling.
    for (char* p = path; *p; ++p) *p = *p == '\\' ? '/' : static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    // The package is the folder that holds the object: "/a/xqb50/oxqiex1287" is cut to "/A/XQB50",
    // and the part after the last slash is "XQB50".
    char* tools = strstr(path, "/OXQIEX");
    if (tools != nullptr) {
      *tools = '\0';
      const char* slash = strrchr(path, '/');
      const char* package = slash != nullptr ? slash + 1 : path;
      if (strncmp(package, "XQ", 2) == 0) {
        // The order is plain strcmp order, in which 'B' sorts after '7'. "XQB50" would therefore
        // pass as newer and is excluded by name; "XQ7.0" is older, "XQ7.1_A" itself already newer.
        g_dt_new = strcmp(package, "XQB50") != 0 && strcmp(package, "XQ7.1_A") >= 0;
        return true;
      }
    }
  }
  log_mesg(kSource, __LINE__, "determine_DT_version", 0,
           "Failed to determine Development Tools version (could not explode 'F_OBJ:oxqiex1287')");
  return false;
}

bool is_GTEQ_release() { return g_dt_new; }

int get_DLL_version(const char* file, char* out, size_t size) { return file_version(file, out, size, false); }

int get_bin_version(const char* file, char* out, size_t size) { return file_version(file, out, size, true); }
