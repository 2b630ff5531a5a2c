// SQLValueStore: the typed value cell of the SQL engine (integer, string,
// real, date, timestamp, intervals, arrays of stores), with its setters,
// copy, three-valued comparison, addition and trace; and the three-valued
// truth values with their connectives.
#pragma once

#include <cstdint>
#include <cstring>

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

// The integer result of SQL arithmetic or of a group's sum, exact in 64
// bits: outside 32 bits it raises "22003" (SQLExDENumericValueOutOfRange,
// "<what> is outside the range of an integer") instead of wrapping, as
// the database does when the same expression is pushed down.
int32_t SQLIntegerResult(int64_t value, const char* what);

class SQLValueStore {
 public:
  SQLValueStore() = default;
  SQLValueStore(const SQLValueStore&) = delete;
  SQLValueStore& operator=(const SQLValueStore&) = delete;
  virtual ~SQLValueStore();

  void SetInteger(int32_t value) { SetWord(SQL_INTEGER, value); }
  void SetDate(int32_t day) { SetWord(SQL_DATE, day); }
  void SetIntervalDays(int32_t days) { SetWord(SQL_INTERVAL_DAYS, days); }
  void SetReal(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    SetWide(SQL_REAL, static_cast<int64_t>(bits));
  }
  void SetTimestamp(int64_t seconds) { SetWide(SQL_TIMESTAMP, seconds); }
  void SetIntervalSeconds(int64_t seconds) { SetWide(SQL_INTERVAL_SECONDS, seconds); }
  // Copies length bytes (overlap-safe) and a terminating NUL.
  void SetString(const char* bytes, uint32_t length) {
    if (_type == SQL_STRING && static_cast<int64_t>(length) < _capacity) {
      // Fits the store's own buffer.
      _null = False;
      char* buffer = static_cast<char*>(_storage);
      if (length) std::memmove(buffer, bytes, length);
      buffer[length] = '\0';
      _value = static_cast<int32_t>(length);
      return;
    }
    SetStringGrowing(bytes, length);
  }
  void SetNull() { _null = True; }
  // Makes the store an array of n elements.
  void SetDimension(int32_t n);

  SQLType GetType() const { return _type; }
  // The null flag; an array is never null as a whole.
  Bool IsNull() const { return (_type != SQL_ARRAY && _null) ? True : False; }
  Bool NullFlag() const { return _null; }
  // The null flag and the type in one word, so that an encoder tells in
  // one comparison whether a store is a non-null value of the type it
  // expects: equal to NullAndTypeOf(False, type) exactly then.
  uint64_t NullAndType() const { return NullAndTypeOf(_null, _type); }
  static constexpr uint64_t NullAndTypeOf(Bool null, SQLType type) {
    return static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32 | static_cast<uint32_t>(null);
  }
  int32_t GetInteger() const { return _value; }
  int32_t GetDate() const { return _value; }
  int32_t GetIntervalDays() const { return _value; }
  double GetReal() const {
    auto bits = static_cast<uint64_t>(Wide());
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  int64_t GetTimestamp() const { return Wide(); }
  int64_t GetIntervalSeconds() const { return Wide(); }
  const char* GetString() const { return _type == SQL_STRING && _storage ? static_cast<const char*>(_storage) : ""; }
  int32_t GetLength() const { return _type == SQL_STRING ? _value : 0; }
  // A string store's length and bytes, for callers that know its type is
  // SQL_STRING (its bytes are never null then).
  int32_t StringLength() const { return _value; }
  const char* StringBytes() const { return static_cast<const char*>(_storage); }
  int32_t GetDimension() const { return _type == SQL_ARRAY ? _value : 0; }
  int32_t GetCapacity() const { return _capacity; }
  SQLValueStore* GetElement(int32_t i) const { return static_cast<SQLValueStore*>(_storage) + i; }

  // This store takes the source's value (a null source only sets the null
  // flag, keeping this store's type and value).
  void Copy(const SQLValueStore* source) {
    if (source->_type != SQL_ARRAY && source->_null) {
      SetNull();
      return;
    }
    switch (source->_type) {
      case SQL_INTEGER:
      case SQL_DATE:
      case SQL_INTERVAL_DAYS: SetWord(source->_type, source->_value); return;
      case SQL_REAL:
      case SQL_TIMESTAMP:
      case SQL_INTERVAL_SECONDS: SetWide(source->_type, source->Wide()); return;
      default: CopyStorage(source); return;
    }
  }
  // a compared with b under op; the store it is called on plays no part.
  SQLTruthValue Compare(const SQLValueStore* a, const SQLValueStore* b, SQLCompOperator op) const;
  // This store := a + b; an integer sum outside 32 bits raises "22003".
  void Add(const SQLValueStore* a, const SQLValueStore* b);
  void Log() const;

 private:
  void FreeStorage();
  void SetStringGrowing(const char* bytes, uint32_t length);
  // Copy of a non-null string or an array.
  void CopyStorage(const SQLValueStore* source);
  void SetWord(SQLType type, int32_t value) {
    _null = False;
    if (_type != type) {
      FreeStorage();
      _type = type;
    }
    _value = value;
  }
  void SetWide(SQLType type, int64_t value) {
    _null = False;
    if (_type != type) {
      FreeStorage();
      _type = type;
    }
    auto u = static_cast<uint64_t>(value);
    _value = static_cast<int32_t>(static_cast<uint32_t>(u));
    _capacity = static_cast<int32_t>(static_cast<uint32_t>(u >> 32));
  }
  int64_t Wide() const {
    uint64_t u = (static_cast<uint64_t>(static_cast<uint32_t>(_capacity)) << 32) | static_cast<uint32_t>(_value);
    return static_cast<int64_t>(u);
  }

  Bool _null = False;
  SQLType _type = SQL_UNDEFINED;
  int32_t _value = 0;
  int32_t _capacity = 0;
  void* _storage = nullptr;
};
