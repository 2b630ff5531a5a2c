// The rows SQLite gives for a statement, each row as its values joined by
// '|': the oracle the query-tree tests compare with.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace qstest {

inline std::vector<std::string> sqlite_rows(sqlite3* db, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) row += "|";
      row += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  return rows;
}

}  // namespace qstest
