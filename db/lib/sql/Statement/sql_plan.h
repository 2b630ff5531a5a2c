// Plan records: set functions, sort directions, group and sort
// specifications, unreference modes of REFERS TO targets, and the hints of
// a statement or table. They store and return their values only.
#pragma once

#include <cstdint>
#include <string>

#include "db/lib/sql/Common/sql_common.h"

enum SQLSetFuncSpec : int { SQLSetFuncMin = 0, SQLSetFuncMax = 1, SQLSetFuncSum = 2, SQLSetFuncAvg = 3, SQLSetFuncCount = 4 };
enum SQLSortDir : int { SQLSortAscending = 0, SQLSortDescending = 1 };
enum SQLUnrefMode : int {
  SQLUnrefNone = 0,
  SQLUnrefSkip = 1,
  SQLUnrefClear = 2,
  SQLUnrefClearUnref = 3,
  SQLUnrefSetUnref = 4,
  SQLUnrefFromDD = 5,
};
enum SQLHintsRowMode : int { SQLHintsAllRows = 0, SQLHintsFirstRows = 1 };

struct SQLGroupSpec {
  // kind: 0 grouping column, 1 set function on a column, 2 COUNT(*).
  enum Kind : int { GroupColumn = 0, SetFunction = 1, CountStar = 2 };
  int columnId;
  int kind;
  SQLSetFuncSpec setFunc;
};

struct SQLSortSpec {
  int position;
  SQLSortDir direction;
};

class SQLHints {
 public:
  enum Flag : int {
    ArrayFetchingEnabledSet = 1,
    ArrayFetchingSizeSet = 2,
    BufferSizeSet = 4,
    Ordered = 8,
    StringSet = 16,
    RowModeSet = 32,
    NoHints = 64,
  };

  SQLHints() = default;
  SQLHints(const SQLHints&) = delete;
  SQLHints& operator=(const SQLHints&) = delete;

  void SetArrayFetchingEnabled(Bool enabled);
  void SetArrayFetchingSize(uint32_t size);
  void SetBufferSize(uint32_t rows);
  void SetOrdered() { _flags |= Ordered; }
  void SetString(const char* text);
  void SetRowMode(SQLHintsRowMode mode);
  void SetNoHints() { _flags |= NoHints; }

  // False (the out value untouched) when the hint was not given.
  Bool GetArrayFetchingEnabled(Bool* enabled) const;
  Bool GetArrayFetchingSize(uint32_t* size) const;
  Bool GetBufferSize(uint32_t* rows) const;
  Bool GetString(const char** text) const;
  Bool GetRowMode(SQLHintsRowMode* mode) const;
  Bool GetOrdered() const { return (_flags & Ordered) ? True : False; }
  Bool GetNoHints() const { return (_flags & NoHints) ? True : False; }
  int GetFlags() const { return _flags; }

 private:
  int _flags = 0;
  uint32_t _bufferSize = 0;
  uint32_t _arrayFetchingSize = 0;
  Bool _arrayFetchingEnabled = False;
  SQLHintsRowMode _rowMode = SQLHintsAllRows;
  std::string _string;
};
