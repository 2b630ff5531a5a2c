// SQLValueStore: the typed value cell of the SQL engine (integer, string,
// real, date, timestamp, intervals, arrays of stores), with its setters,
// copy, three-valued comparison, addition and trace; and the three-valued
// truth values with their connectives.
#pragma once

#include <cstdint>

#include "db/lib/sql/Common/sql_common.h"

enum SQLTruthValue : int { TV_FALSE = 1, TV_TRUE = 2, TV_UNKNOWN = 4 };

SQLTruthValue TVAnd(SQLTruthValue a, SQLTruthValue b);
SQLTruthValue TVOr(SQLTruthValue a, SQLTruthValue b);
SQLTruthValue TVNot(SQLTruthValue a);

// 0 =, 1 <>, 2 <, 3 >, 4 <=, 5 >=.
enum SQLCompOperator : int {
  SQLCompEQ = 0,
  SQLCompNE = 1,
  SQLCompLT = 2,
  SQLCompGT = 3,
  SQLCompLE = 4,
  SQLCompGE = 5,
};

// The order of two strings as the database keeps them: the database runs
// with the identity collating sequence over the external code the drivers
// store, so characters compare by the bytes of their external code, and a
// string that has run out supplies blanks (trailing blanks never count).
// -1, 0 or 1. Sorts, MIN, MAX and ranges on the client use it, so that a
// query orders its rows the same whether the driver or the client does it.
int SQLStringOrder(const char* a, int32_t la, const char* b, int32_t lb);

// A 64-bit prefix of a string's place in that order, for sorts that compare
// prefixes before whole strings: SQLStringOrder(a, b) < 0 implies
// prefix(a) <= prefix(b), so unequal prefixes decide and equal ones leave
// it to the full comparison. It holds the first byte of the external code
// of each of the first eight characters (blanks past the end); after a
// character of more than one external byte it holds only 0xFF bytes.
uint64_t SQLStringOrderPrefix(const char* a, int32_t la);

class SQLValueStore {
 public:
  SQLValueStore() = default;
  SQLValueStore(const SQLValueStore&) = delete;
  SQLValueStore& operator=(const SQLValueStore&) = delete;
  virtual ~SQLValueStore();

  void SetInteger(int32_t value) { SetWord(SQL_INTEGER, value); }
  void SetDate(int32_t day) { SetWord(SQL_DATE, day); }
  void SetIntervalDays(int32_t days) { SetWord(SQL_INTERVAL_DAYS, days); }
  void SetReal(double value);
  void SetTimestamp(int64_t seconds) { SetWide(SQL_TIMESTAMP, seconds); }
  void SetIntervalSeconds(int64_t seconds) { SetWide(SQL_INTERVAL_SECONDS, seconds); }
  // Copies length bytes (overlap-safe) and a terminating NUL.
  void SetString(const char* bytes, uint32_t length);
  void SetNull() { _null = True; }
  // Makes the store an array of n elements.
  void SetDimension(int32_t n);

  SQLType GetType() const { return _type; }
  // The null flag; an array is never null as a whole.
  Bool IsNull() const { return (_type != SQL_ARRAY && _null) ? True : False; }
  Bool NullFlag() const { return _null; }
  int32_t GetInteger() const { return _value; }
  int32_t GetDate() const { return _value; }
  int32_t GetIntervalDays() const { return _value; }
  double GetReal() const;
  int64_t GetTimestamp() const { return Wide(); }
  int64_t GetIntervalSeconds() const { return Wide(); }
  const char* GetString() const { return _type == SQL_STRING && _storage ? static_cast<const char*>(_storage) : ""; }
  int32_t GetLength() const { return _type == SQL_STRING ? _value : 0; }
  int32_t GetDimension() const { return _type == SQL_ARRAY ? _value : 0; }
  int32_t GetCapacity() const { return _capacity; }
  SQLValueStore* GetElement(int32_t i) const { return static_cast<SQLValueStore*>(_storage) + i; }

  // This store takes the source's value (a null source only sets the null
  // flag, keeping this store's type and value).
  void Copy(const SQLValueStore* source);
  // a compared with b under op; the store it is called on plays no part.
  SQLTruthValue Compare(const SQLValueStore* a, const SQLValueStore* b, SQLCompOperator op) const;
  // This store := a + b.
  void Add(const SQLValueStore* a, const SQLValueStore* b);
  void Log() const;

 private:
  void FreeStorage();
  void SetWord(SQLType type, int32_t value);
  void SetWide(SQLType type, int64_t value);
  int64_t Wide() const;

  Bool _null = False;
  SQLType _type = SQL_UNDEFINED;
  int32_t _value = 0;
  int32_t _capacity = 0;
  void* _storage = nullptr;
};
