// Base64 texts and byte arrays in memory of the allocator.
#include <cstring>

#include "general/lib/al_1/crypt/al_base64.h"
#include "general/lib/al_1/mem/al_alloc.h"

char* al_Base64StringFromByteArray(const void* bytes, int32_t count) {
  if (bytes == nullptr || count < 0) return nullptr;
  int64_t text = (int64_t{count} + 2) / 3 * 4;
  if (text + 1 > INT32_MAX) return nullptr;
  char* out =
      static_cast<char*>(mal_allocater(static_cast<int32_t>(text + 1), MAL_DEFAULT_POOL | MAL_TRACKED, 0, nullptr));
  if (out == nullptr) return nullptr;
  Base64Encode(bytes, count, out, static_cast<int32_t>(text));
  out[text] = '\0';
  return out;
}

int al_ByteArrayFromBase64String(const char* text, uint8_t** bytes, int32_t* length) {
  *bytes = nullptr;
  *length = 0;
  if (text == nullptr) return -1;
  size_t n = std::strlen(text);
  if (n > INT32_MAX) return -1;
  // The decoder counts exactly what it will write; characters outside the
  // alphabet are skipped rather than decoded into undefined bytes.
  int32_t need = Base64Decode(text, static_cast<int32_t>(n), nullptr, 0);
  uint8_t* out = static_cast<uint8_t*>(mal_allocater(need, MAL_DEFAULT_POOL | MAL_TRACKED, 0, nullptr));
  if (out == nullptr) return -1;
  Base64Decode(text, static_cast<int32_t>(n), out, need);
  *bytes = out;
  *length = need;
  return 0;
}
