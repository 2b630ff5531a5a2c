// The index hints of a table: the index numbers a statement names for it
// (at most four) and the ordering token (SQLNWTNull none, SQLNWTAscending,
// SQLNWTDescending), as the network fetch sends them to the driver. The
// virtual tree's table leaf fills them; the fetch encodes them.
#pragma once

#include <cstdint>
#include <vector>

#include "db/lib/sql/NetWork/sql_nwtoken.h"

struct SQLIndexHints {
  static constexpr int MaxIndexes = 4;
  std::vector<int8_t> indexes;
  int16_t ordering = SQLNWTNull;
};
