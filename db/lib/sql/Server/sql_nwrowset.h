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

#include <cstddef>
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
  void AddRow(const SQLValueStore* const* values) { _add(this, values); }
  const SQLTokenString& Rows() const { return _rows; }
  // Starts a Fetch whose first rows are already encoded (rows cut from
  // another Fetch, their first row sending every non-null value): the
  // next row added sends its values again, none taken as repeated.
  void Restart(const char* bytes, int32_t length) {
    _rows.SetString(bytes, length);
    Forget();
  }
  // Keeps the first `length` bytes, whole rows, and adds no row after them
  // as repeating one of theirs.
  void Cut(int32_t length) {
    _rows.Truncate(length);
    Forget();
  }
  int Columns() const { return _columns; }

  // Whether two stores hold the same value, byte for byte (null flags,
  // types, payloads, array elements).
  static bool SameValue(const SQLValueStore* a, const SQLValueStore* b);
  // Appends one non-null value (an array: every element).
  static void AppendValue(SQLTokenString* out, const SQLValueStore* value);

 private:
  // How a held value is compared and sent again, so that a column of the
  // type it held takes the path of that type at once: a scalar (4 or 8
  // bytes), a string of 8 to 16 bytes, of fewer, or of more, or None
  // (nothing to repeat, an array).
  enum Kind : uint8_t { Scalar, Short, Tiny, Long, None };
  // What the client holds of a column from the previous row of this Fetch.
  struct Held {
    // The store's NullAndType word for a non-null value of the scalar or
    // string type last sent, while the client holds that value: a store
    // showing this word takes the compact path. Never (no store shows it)
    // while the client holds nothing to repeat, and for arrays.
    uint64_t key = Never;
    // The bits that count of a scalar's value word last sent (see
    // ValueWord: a real's bits), and mask, which tells them (all of an
    // 8-byte value, the low half of a 4-byte one): one test whatever the
    // scalar's type. A string of 8 to 16 bytes: its length and the low
    // half; other strings: mask 0 and bits 1, which no word passes.
    uint64_t bits = 0, mask = 0;
    // A string of up to 16 bytes: two words of its bytes (see StringWords);
    // a longer one: in tail, the offset of its bytes in the row string,
    // where the row that sent it wrote them. Apart, so that they are
    // stored as two words, not packed into a vector first.
    uint64_t head = 0;
    int32_t length = 0;  // a string's
    uint64_t tail = 0;
    // The type of the last value sent (SQL_UNDEFINED before any), with
    // NotHeld added when the client holds nothing to repeat (at the start
    // of a Fetch, after a null). SQL_ARRAY: the array is in _arrays.
    SQLType type = SQL_UNDEFINED;
    char token = 0;  // a scalar's item type
    uint8_t size = 0;  // and item size
    Kind kind = None;
  };
  static constexpr uint64_t Never = ~uint64_t{0};
  static constexpr int NotHeld = 0x100;  // above every type
  // The code of a value that the compact path does not take (the client
  // holds nothing to repeat or another type, an array, a type the wire
  // does not carry, which stops the program); appends the value to _rows.
  [[gnu::noinline]] unsigned EncodeFresh(Held* held, const SQLValueStore* value);
  // Arrays and types the wire does not carry, by the general rules.
  unsigned EncodeOther(int column, const SQLValueStore* value);

  // Row encoders: one for each width up to 16 columns (AddRowOf), one for
  // any width (AddRowAny), chosen when the row set is made.
  using AddFunction = void (*)(SQLNetWorkRowSet*, const SQLValueStore* const*);
  static AddFunction ChooseAdd(int columns);
  template <int N>
  static void AddRowOf(SQLNetWorkRowSet* set, const SQLValueStore* const* values);
  static void AddRowAny(SQLNetWorkRowSet* set, const SQLValueStore* const* values);
  void EncodeAnyRow(const SQLValueStore* const* values);
  // The rest of a row of at most 16 columns from column first, written up
  // to end (the codes of the columns before first in place).
  [[gnu::noinline]] void FinishRow(const SQLValueStore* const* values, int first, int32_t end);
  // The code bytes of a row of at most 16 columns (delta: how the codes
  // of the columns encoded since they were written differ), and its end.
  void EndRow(char* base, int32_t start, const char* out, uint32_t delta, int columns, int32_t codeBytes);
  // Room for the code item with a word past its head (which a row's
  // start writes whole) and every column's largest fixed item.
  static constexpr int32_t FixedRoom(int columns) { return 8 + (columns + 3) / 4 + 9 * columns; }

  // The pieces of a row: where it is written, one column's value.
  struct Cursor;
  void Begin(Cursor& c, int32_t codeBytes, int32_t fixedRoom);
  static constexpr unsigned NeedsMore = 4;  // see Compact
  template <class Turn>
  static unsigned Compact(char*& out, char* base, const char* stringEnd, const SQLValueStore* v, Held& h, Turn turn);
  // Holds a scalar sent as an item of the given type.
  [[gnu::always_inline]] static inline void HoldScalar(Held& h, char token, uint64_t word);
  // Holds a string sent at offset at of the row string.
  [[gnu::always_inline]] static inline void HoldString(Held& h, const char* bytes, int32_t length, int32_t at);
  // A string of another length than the one held, or of different bytes.
  // False, with nothing changed, when it does not fit or is too long.
  static bool NewString(char*& out, char* base, const char* stringEnd, const char* bytes, int32_t length, Held& h);
  unsigned Encode(Cursor& c, const SQLValueStore* v, Held& h);
  // A row that failed: none of it stays, nothing is held.
  [[gnu::noinline]] void Refused(int32_t start);
  // Room for k bytes past at, which becomes the length; the buffer.
  [[gnu::noinline]] char* Grow(int32_t at, int32_t k);
  // Nothing held in any column (a new Fetch, a refused row).
  void Forget();

  int _columns;
  SQLTokenString _rows;
  int32_t _codeBytes;  // of a row's code item
  int32_t _fixedRoom;  // FixedRoom(_columns)
  char _codeHead[8];  // the start of a row of up to 20 columns, see Begin
  std::unique_ptr<Held[]> _held;
  std::unique_ptr<SQLValueStore[]> _arrays;  // an array column's previous value
  AddFunction _add;
};
