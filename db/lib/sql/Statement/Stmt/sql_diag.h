// The diagnostics area of a statement: every error of an operation becomes
// a record, the newest first. When no record can be made for lack of
// memory, a reserve record kept inside the area takes the SQLSTATE, native
// number and line (without the text) and stops further recording until the
// area is emptied.
#pragma once

#include <memory>
#include <vector>

#include "db/lib/sql/Common/sql_common.h"

struct SQLDiagRec {
  char sqlstate[6] = {};
  long native = 0;
  SQLString message;
  int line = 0;
};

class SQLDiagArea {
 public:
  SQLDiagArea() = default;
  SQLDiagArea(const SQLDiagArea&) = delete;
  SQLDiagArea& operator=(const SQLDiagArea&) = delete;
  ~SQLDiagArea() { Empty(); }

  void CreateDiagRec(const char* sqlstate, long native, const char* message, int line);
  // Record r (1 the newest): 0; r below 1: -1 and "35000"; r past the end:
  // 100 and "00000"; a buffer length below 1: -1 and "HY090". The message is
  // cut to n - 1 bytes and terminated; *length is its full length. Every
  // out argument may be null.
  short GetDiagRec(short r, char* sqlstate, long* native, char* buffer, short n, short* length, int* line) const;
  // Drops every record (inline: an area with none, the usual case before
  // each fetched row, costs a test).
  void Empty() {
    if (!_records.empty() || _reserveInUse) Clear();
  }
  int Count() const { return static_cast<int>(_records.size()) + (_reserveInUse ? 1 : 0); }

 private:
  void Clear();
  std::vector<std::unique_ptr<SQLDiagRec>> _records;  // oldest first: record 1 is the back
  SQLDiagRec _reserve;
  Bool _reserveInUse = False;
};
