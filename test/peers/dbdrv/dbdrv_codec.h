// The fake driver's reading of what a client sends: the change records of a
// buffered-update store, decoded from the record layout alone (big-endian
// fields), independent of the client's own store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbdrv {

// One column of the records: kind (1 byte, 2 short, 3 long, 4 float,
// 5 double, 6 text, 7 long text), width of an element, element count.
struct CodecColumn {
  int kind;
  int width;
  int count;
};

// One decoded row: every column's bytes packed in column order, and its
// state flags (0x01 value, 0x02 clear, 0x04 null, 0x40 unreferenced).
struct CodecRow {
  uint32_t number;  // row number + 1 as sent
  std::string data;
  std::vector<uint8_t> states;
};

// Decodes `size` bytes of change records. Returns the rows, or an empty
// vector with `error` set when a record is damaged (column number, length
// or value past the data).
std::vector<CodecRow> decode_changes(const std::vector<CodecColumn>& columns, const unsigned char* data, size_t size,
                                     std::string* error, size_t expected_rows = 0);

}  // namespace dbdrv
