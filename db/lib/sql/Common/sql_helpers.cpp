// Helpers of the engine: the CRC-32 hash, number and pointer texts, type
// names.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Common/sql_common.h"

namespace {

struct CrcTable {
  uint32_t entry[256];
  CrcTable() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entry[n] = c;
    }
  }
};

const CrcTable& crc_table() {
  static const CrcTable table;
  return table;
}

}  // namespace

uint32_t calc_crc(uint32_t start, const void* bytes, size_t count) {
  const uint32_t* table = crc_table().entry;
  const auto* p = static_cast<const unsigned char*>(bytes);
  uint32_t c = ~start;
  for (size_t k = 0; k < count; ++k) c = table[(c ^ p[k]) & 0xFF] ^ (c >> 8);
  return ~c;
}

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
