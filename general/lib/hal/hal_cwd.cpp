// Host layer remembered current directory: read from the process once and
// afterwards changed only by HAL_putcwd, never by the process's chdir.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "general/lib/hal/hal.h"
#include "general/lib/hal/hal_int.h"

namespace {

// HAL_getcwd answers from this flag and string, filling them from the process while the flag is
// false; HAL_putcwd replaces them, or clears the flag so that the next get asks again.
bool remembered = false;
std::string current;

}  // namespace

char* HAL_getcwd(int32_t pool_id, char* buffer, size_t size) {
  if (buffer != nullptr && size == 0) {
    errno = EINVAL;
    return nullptr;
  }
  if (!remembered) {
    char* dir = getcwd(nullptr, 0);
    if (dir == nullptr) return nullptr;
    try {
      current = dir;
    } catch (const std::bad_alloc&) {
      std::free(dir);
      errno = ENOMEM;
      return nullptr;
    }
    std::free(dir);
    remembered = true;
  }
  if (buffer == nullptr) {
    // Overrides the caller's size, which is ignored when no buffer is given.
    size = 1025;
    buffer = static_cast<char*>(hal_allocator().alloc(pool_id, size));
    if (buffer == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
  }
  // size is at least 1 here, so size - 1 cannot wrap. A longer path is cut without an error:
  // "/home" with size 4 gives "/ho".
  size_t n = current.size() < size - 1 ? current.size() : size - 1;
  std::memcpy(buffer, current.data(), n);
  buffer[n] = '\0';
  return buffer;
}

int HAL_putcwd(const char* directory) {
  if (directory == nullptr || directory[0] == '\0') {
    remembered = false;
    current.clear();
    return 0;
  }
  try {
    current = directory;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
  // Set only after the copy succeeded; a failed one leaves the earlier state in force.
  remembered = true;
  return 0;
}
