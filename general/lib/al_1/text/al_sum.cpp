// Checksums of file names: Fletcher-16 over the object part of the name.
#include "general/lib/al_1/text/al_sum.h"

#include <cstring>

// Checksums a file name with 16-bit Fletcher sums, an object path counting by its object part
// alone. fname_objectpart finds that part; fname_sum passes it, or the whole name when there is no
// slash, to fsum16; fname_getobjectname splits it into a static record. In fsum16 one subtraction
// keeps the first sum within 0..254, as 254 + 255 = 509 is the most it reaches, while the second
// is reduced only at the end.
uint16_t fsum16(const void* bytes, int32_t length) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  uint32_t s1 = 0, s2 = 0;
  for (int32_t i = 0; i < length; ++i) {
    s1 += p[i];
    if (s1 > 254) s1 -= 255;
    s2 += s1;  // 32 bits: wraps past about 16 MB of input
  }
  return static_cast<uint16_t>(s1 + 256 * (s2 % 255));
}

bool fname_objectpart(const char* name, const char** part, int32_t* length) {
  if (!name) return false;
  const char* slash = std::strrchr(name, '/');
  if (!slash) return false;
  const char* file = slash + 1;
  const char* dir = name;
  // Without an earlier separator the directory starts at the beginning of the name.
  for (const char* p = slash; p > name; --p) {
    if (p[-1] == '/' || p[-1] == '\\') {
      dir = p;
      break;
    }
  }
  size_t dir_length = static_cast<size_t>(slash - dir);
  size_t file_length = std::strlen(file);
  // Directory characters 4..6 against file characters 2..4 (1-based).
  if ((dir_length == 6 || dir_length == 7) && file_length >= 4 && dir[0] == file[0] &&
      std::memcmp(dir + 3, file + 1, 3) == 0) {
    *part = dir;
    *length = static_cast<int32_t>(dir_length);
  } else {
    *part = file;
    *length = static_cast<int32_t>(file_length);
  }
  return true;
}

uint16_t fname_sum(const char* name) {
  if (!name) return 0;
  const char* part;
  int32_t length;
  if (fname_objectpart(name, &part, &length)) return fsum16(part, length);
  return fsum16(name, static_cast<int32_t>(std::strlen(name)));
}

const FnameObject* fname_getobjectname(const char* path) {
  static FnameObject record;
  const char* part;
  int32_t length;
  if (!fname_objectpart(path, &part, &length) || part[0] != 'o') return nullptr;
  const char* file = std::strrchr(path, '/') + 1;
  // True only for a six-character directory and its slash; a seventh character, or a part that is
  // the file itself, fails here.
  if (file != part + 7) return nullptr;
  size_t file_length = std::strlen(file);
  if (file_length < 4) return nullptr;
  std::memcpy(record.code, part + 1, 4);
  record.code[4] = '\0';
  record.kind = part[5];
  size_t n = file_length - 4;
  if (n > 44) n = 44;
  std::memcpy(record.name, file + 4, n);
  record.name[n] = '\0';
  return &record;
}
