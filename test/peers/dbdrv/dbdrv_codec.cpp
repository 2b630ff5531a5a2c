// Decoding of change records as the fake driver reads them: each record is
// the row number + 1 (u32), then per changed column its number (u16, from
// 1), its state byte and, for a value, the value (a long text as u16 length
// and the text without trailing blanks); 0x10 marks the last column, 0x20
// a record without changes; a row number 0 ends the data.
#include "test/peers/dbdrv/dbdrv_codec.h"

namespace dbdrv {

std::vector<CodecRow> decode_changes(const std::vector<CodecColumn>& columns, const unsigned char* data, size_t size,
                                     std::string* error, size_t expected_rows) {
  std::vector<CodecRow> rows;
  rows.reserve(expected_rows);
  std::vector<size_t> starts;
  size_t total = 0;
  for (const CodecColumn& c : columns) {
    starts.push_back(total);
    total += static_cast<size_t>(c.width) * static_cast<size_t>(c.count);
  }
  std::string current(total, '\0');
  std::vector<uint8_t> states(columns.size(), 0x01);
  size_t at = 0;
  auto fail = [&](const std::string& what) {
    if (error) *error = what + " at byte " + std::to_string(at);
    return std::vector<CodecRow>{};
  };
  while (at < size) {
    if (size - at < 4) return fail("cut row number");
    uint32_t number = uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 | data[at + 3];
    at += 4;
    if (number == 0) break;
    for (;;) {
      if (size - at < 3) return fail("cut column entry");
      unsigned column = unsigned{data[at]} << 8 | data[at + 1];
      uint8_t state = data[at + 2];
      at += 3;
      if (column < 1 || column > columns.size()) return fail("column number " + std::to_string(column));
      if (state & 0x20) {
        if (state & 0x10) break;
        continue;
      }
      const CodecColumn& c = columns[column - 1];
      size_t width = static_cast<size_t>(c.width) * static_cast<size_t>(c.count);
      states[column - 1] = state & 0x47;
      if (state & 0x01) {
        if (c.kind == 7) {
          if (size - at < 2) return fail("cut text length");
          size_t length = size_t{data[at]} << 8 | data[at + 1];
          at += 2;
          if (length > width) return fail("text length " + std::to_string(length));
          if (size - at < length) return fail("cut text");
          current.replace(starts[column - 1], width, std::string(reinterpret_cast<const char*>(data + at), length) +
                                                         std::string(width - length, ' '));
          at += length;
        } else {
          if (size - at < width) return fail("cut value");
          current.replace(starts[column - 1], width, reinterpret_cast<const char*>(data + at), width);
          at += width;
        }
      }
      if (state & 0x10) break;
    }
    rows.push_back(CodecRow{number, current, states});
  }
  return rows;
}

}  // namespace dbdrv
