// Helpers of the engine: number and pointer texts, type names.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Common/sql_common.h"

// Turns numbers, addresses and type codes into text that the caller reads at once or copies.
// long_to_ascii goes through bs8_to_ascii and so overwrites the same buffer, while ptr_to_ascii
// has a buffer of its own and SQLGetTypeName returns string literals, which stay valid.
const char* bs8_to_ascii(int64_t value) {
  static char text[24];  // 20 digits, a sign and the terminator
  std::snprintf(text, sizeof text, "%" PRId64, value);
  return text;
}

const char* long_to_ascii(int32_t value) { return bs8_to_ascii(value); }

const char* ptr_to_ascii(const void* address) {
  static char text[2 * sizeof(void*) + 1];
  static const char digits[] = "0123456789abcdef";
  unsigned char bytes[sizeof(void*)];
  std::memcpy(bytes, &address, sizeof bytes);
  for (size_t k = 0; k < sizeof bytes; ++k) {
    // The high half of a byte comes first: 0x78 gives "78", so on a little-endian machine
    // 0x12345678 starts with "78563412".
    text[2 * k] = digits[bytes[k] >> 4];
    text[2 * k + 1] = digits[bytes[k] & 0xF];
  }
  text[2 * sizeof bytes] = '\0';
  return text;
}

const char* SQLGetTypeName(SQLType type) {
  switch (type) {
    case SQL_INTEGER: return "INTEGER";
    case SQL_STRING: return "STRING";
    case SQL_REAL: return "REAL";
    case SQL_DATE: return "DATE";
    case SQL_TIMESTAMP: return "TIMESTAMP";
    case SQL_INTERVAL_DAYS: return "INTERVAL DAYS";
    case SQL_INTERVAL_SECONDS: return "INTERVAL SECONDS";
    default: break;
  }
  SQLAbort(__FILE__, __LINE__, "Unexpected type %d", static_cast<int>(type));
}
