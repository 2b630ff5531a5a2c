// The SQLite peer of the driver's point reads: an in-memory table
// t(k primary key, name, rd, ru) of `rows` rows ("row <k>") and its
// prepared point select, each answer laid out as the driver's 72-byte row
// (big-endian k, the name blank-padded to 60 bytes, the two counters).
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

namespace dbsbench {

class SqlitePeer {
 public:
  explicit SqlitePeer(int rows) {
    sqlite3_open(":memory:", &db_);
    sqlite3_exec(db_, "CREATE TABLE t(k INTEGER PRIMARY KEY, name TEXT, rd INTEGER, ru INTEGER)", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?, ?, 0, 0)", -1, &insert, nullptr);
    for (int k = 0; k < rows; ++k) {
      char name[64];
      std::snprintf(name, sizeof name, "row %d", k);
      sqlite3_bind_int(insert, 1, k);
      sqlite3_bind_text(insert, 2, name, -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "SELECT k, name, rd, ru FROM t WHERE k = ?", -1, &select_, nullptr);
  }
  ~SqlitePeer() {
    sqlite3_finalize(select_);
    sqlite3_close(db_);
  }
  SqlitePeer(const SqlitePeer&) = delete;
  SqlitePeer& operator=(const SqlitePeer&) = delete;

  // The row of key k into row (72 bytes); false when there is none.
  bool read(int k, unsigned char* row) {
    sqlite3_bind_int(select_, 1, k);
    if (sqlite3_step(select_) != SQLITE_ROW) {
      sqlite3_reset(select_);
      return false;
    }
    put(row, sqlite3_column_int(select_, 0));
    std::memset(row + 4, ' ', 60);
    const unsigned char* name = sqlite3_column_text(select_, 1);
    std::memcpy(row + 4, name, std::strlen(reinterpret_cast<const char*>(name)));
    put(row + 64, sqlite3_column_int(select_, 2));
    put(row + 68, sqlite3_column_int(select_, 3));
    sqlite3_reset(select_);
    return true;
  }

 private:
  static void put(unsigned char* p, int32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (24 - 8 * i));
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

}  // namespace dbsbench
