// SQLNetWorkRowSet: the rows of one Fetch packet encoded for the reply.
//
// Every row is one memory item holding a 2-bit code per column (four codes
// a byte, the first column in the highest two bits of the first byte),
// followed by the items of the values that were sent, in column order:
//   code 1  null (nothing follows)
//   code 2  the value follows (bs4, memory, double or bs8 by its type; an
//           array: all its elements, each by the same rule)
//   code 3  the same value as the previous row of this Fetch
// Code 0 is never written. The first row of a Fetch (after Reset) sends
// every non-null value. "Same" is byte-exact: a string padded with blanks
// differs from the unpadded one, so the client never reuses a value that
// only compares equal. After a null the next value is sent again (the
// client holds a null).
#pragma once

#include <cstdint>
#include <memory>

#include "db/lib/sql/NetWork/sql_tokenstring.h"
#include "db/lib/sql/ValueStore/sql_valuestore.h"

class SQLNetWorkRowSet {
 public:
  explicit SQLNetWorkRowSet(int columns);
  SQLNetWorkRowSet(const SQLNetWorkRowSet&) = delete;
  SQLNetWorkRowSet& operator=(const SQLNetWorkRowSet&) = delete;
  ~SQLNetWorkRowSet();

  // Starts a new Fetch: no rows, the next row sends every value.
  void Reset();
  // Encodes one row from the given value stores, one per column.
  void AddRow(const SQLValueStore* const* values);
  const SQLTokenString& Rows() const { return _rows; }
  int Columns() const { return _columns; }

  // Whether two stores hold the same value, byte for byte (null flags,
  // types, payloads, array elements).
  static bool SameValue(const SQLValueStore* a, const SQLValueStore* b);
  // Appends one non-null value (an array: every element).
  static void AppendValue(SQLTokenString* out, const SQLValueStore* value);

 private:
  // What the client holds of a column from the previous row of this Fetch.
  struct Held {
    // The type of the last value sent (SQL_UNDEFINED before any), with
    // NotHeld added when the client holds nothing to repeat (at the start
    // of a Fetch, after a null). SQL_ARRAY: the array is in _arrays.
    SQLType type = SQL_UNDEFINED;
    int32_t length = 0;              // a string's
    uint64_t bits = 0;               // a 4-byte or 8-byte value's
    int32_t capacity = 0;            // of bytes
    std::unique_ptr<char[]> bytes;   // a string's
  };
  static constexpr int NotHeld = 0x100;  // above every type
  // The code of a value of no scalar type (an array, or a type the wire
  // does not carry, which stops the program); appends the value to _rows.
  unsigned EncodeOther(int column, const SQLValueStore* value);
  // Room for k bytes past at, which becomes the length; the buffer.
  [[gnu::noinline]] char* Grow(int32_t at, int32_t k);
  // Room for a string of the given length in a column's held bytes (their
  // old bytes are lost).
  [[gnu::noinline]] static void Widen(Held* held, int32_t length);

  int _columns;
  SQLTokenString _rows;
  int32_t _codeBytes;  // of a row's code item
  std::unique_ptr<Held[]> _held;
  std::unique_ptr<SQLValueStore[]> _arrays;  // an array column's previous value
};
