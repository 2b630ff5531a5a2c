// Reconfiguration of one table: the entry kdbreorg keeps per table name, the
// map from the columns and indexes of the current dictionary to those of the
// new one with the change flags that decide how the rows are moved, and the
// conversion of one stored row from the old layout to the new one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"

// Change flags of one column map entry.
enum : uint32_t {
  RCF_COL_LOSS = 0x01,       // possible loss of data
  RCF_COL_CONVERT = 0x02,    // the value must be converted (type or length)
  RCF_COL_ATTRS = 0x04,      // only the domain's alignment, case or constraints differ
  RCF_COL_OFFSET = 0x08,     // the column lies at another offset
  RCF_COL_DEPTH = 0x10,      // the column has another number of elements
  RCF_COL_NEW = 0x20,        // no old column of that name
  RCF_COL_PRECISION = 0x40,  // digits or decimals of a real domain changed
};

// Reconfiguration mode of a table.
enum : uint32_t {
  RCF_KEY_MODIFICATION = 0x01,
  RCF_CONSTRAINTS_ONLY = 0x02,
  RCF_PRE_POST_DUMP = 0x04,
  RCF_DUMP_PRESENT = 0x08,  // the "+" form: continue from an existing dump
  RCF_DOMAIN_CHANGE = 0x10,
  RCF_PRECISION_CHANGE = 0x20,
};

// Actions of an index map entry.
enum : int {
  RCF_DROP_OLD_INDEX = 1,
  RCF_CREATE_NEW_INDEX = 2,
  RCF_DROP_AND_CREATE = 3,
};

struct RcfColumnMap {
  dd_column* old_col;  // null for a new column
  dd_column* new_col;
  uint32_t flags;
};

struct RcfIndexMap {
  int old_index;  // 0 for none
  int new_index;  // 0 for none
  int action;
};

// One table of a run.
struct RcfTable {
  char name[9] = {};
  int company = -1;      // given with the name, -1 when none
  dd_table* old_dd = nullptr;
  dd_table* new_dd = nullptr;
  std::vector<dd_column*> old_cols;  // stored columns sorted by offset
  std::vector<dd_column*> new_cols;
  std::vector<RcfColumnMap> map;  // one entry per new column, empty when nothing is converted
  std::vector<RcfIndexMap> index_map;
  uint32_t mode = 0;
  int read_index = 1;  // index by which the in-place road reads the rows
};

// Builds the column lists, the column map, the index map, the mode and the
// reading index of a table whose old_dd and new_dd are set. In test mode
// (and for a table without change) no column map is kept and the reading
// index is not chosen. Warnings go to `messages` (none when null).
// Non-zero on an allocation failure.
int build_old_to_new(RcfTable* table, bool test_mode, FILE* messages);

// Fills new_row (the new dictionary's row length) from old_row by the column
// map (new_row holds the new dictionary's int_len bytes). Non-zero when a
// value could not be converted; the row is filled all the same.
int convert_row(const RcfTable* table, const unsigned char* old_row, unsigned char* new_row);

// The text of a real value in at most width characters: 6 significant digits
// for a float, 15 for a double, trailing zeros removed; a value below 1 as
// 0.000ddd when that fits, else the general form with as many digits as
// fit. False (and no text) when no form fits.
bool rcf_real_text(double value, int digits, int width, char* out, int out_size);
