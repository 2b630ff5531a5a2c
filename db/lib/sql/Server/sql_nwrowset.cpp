#include "db/lib/sql/Server/sql_nwrowset.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "db/lib/sql/Abort/sql_abort.h"

namespace {

constexpr unsigned char CodeNull = 1;
constexpr unsigned char CodeValue = 2;
constexpr unsigned char CodeSame = 3;

// Null for the wire: a scalar's null flag; an array counts as null when its
// first element is a null scalar.
bool NullOnWire(const SQLValueStore* v) {
  if (v->GetType() != SQL_ARRAY) return v->NullFlag() == True;
  if (v->GetDimension() <= 0) return false;
  const SQLValueStore* first = v->GetElement(0);
  return first->GetType() != SQL_ARRAY && first->NullFlag() == True;
}

// On a little-endian host, the start of a row of up to 20 columns as one
// word: the code item's head (type byte, bs2 count of code bytes) and its
// bytes with every code CodeSame.
constexpr uint64_t CodeHeadWord(int codeBytes) {
  return ~uint64_t{0} << 24 | uint64_t{static_cast<uint16_t>(codeBytes)} << 8 | static_cast<uint8_t>(SQLNWTmemory);
}

}  // namespace

SQLNetWorkRowSet::SQLNetWorkRowSet(int columns)
    : _columns(columns),
      _rows(20),
      _codeBytes(columns > 0 ? (columns + 3) / 4 : 0),
      _fixedRoom(FixedRoom(columns > 0 ? columns : 0)),
      _held(new Held[static_cast<size_t>(columns > 0 ? columns : 0)]),
      _add(ChooseAdd(columns)) {
  // The code item's head and, for up to 20 columns, its bytes with every
  // code CodeSame, which a row starts with.
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t head = CodeHeadWord(_codeBytes);
    std::memcpy(_codeHead, &head, 8);
  } else {
    std::memset(_codeHead, 0xFF, sizeof _codeHead);
    _codeHead[0] = SQLNWTmemory;
    const auto n = static_cast<int16_t>(_codeBytes);
    std::memcpy(_codeHead + 1, &n, 2);
  }
}

SQLNetWorkRowSet::~SQLNetWorkRowSet() = default;

void SQLNetWorkRowSet::Reset() {
  _rows.Reset();
  Forget();
}

void SQLNetWorkRowSet::Forget() {
  for (int i = 0; i < _columns; ++i) {
    _held[i].key = Never;
    _held[i].type = static_cast<SQLType>(_held[i].type | NotHeld);
  }
}

bool SQLNetWorkRowSet::SameValue(const SQLValueStore* a, const SQLValueStore* b) {
  if (a->GetType() != b->GetType()) return false;
  if (a->GetType() != SQL_ARRAY && a->NullFlag() != b->NullFlag()) return false;
  if (a->GetType() != SQL_ARRAY && a->NullFlag() == True) return true;
  switch (a->GetType()) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS:
      return a->GetInteger() == b->GetInteger();
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS:
      return a->GetTimestamp() == b->GetTimestamp();
    case SQL_REAL: {
      const double x = a->GetReal(), y = b->GetReal();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case SQL_STRING:
      return a->GetLength() == b->GetLength() &&
             std::memcmp(a->GetString(), b->GetString(), static_cast<size_t>(a->GetLength())) == 0;
    case SQL_ARRAY: {
      if (a->GetDimension() != b->GetDimension()) return false;
      for (int32_t i = 0; i < a->GetDimension(); ++i)
        if (!SameValue(a->GetElement(i), b->GetElement(i))) return false;
      return true;
    }
    default:
      return false;
  }
}

void SQLNetWorkRowSet::AppendValue(SQLTokenString* out, const SQLValueStore* value) {
  switch (value->GetType()) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS:
      out->AppendBs4(value->GetInteger());
      return;
    case SQL_STRING:
      out->AppendMemory(value->GetString(), value->GetLength());
      return;
    case SQL_REAL:
      out->AppendDouble(value->GetReal());
      return;
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS:
      out->AppendBs8(value->GetTimestamp());
      return;
    case SQL_ARRAY:
      for (int32_t i = 0; i < value->GetDimension(); ++i) AppendValue(out, value->GetElement(i));
      return;
    default:
      SQLAbort(__FILE__, __LINE__, "Unexpected type %d", static_cast<int>(value->GetType()));
  }
}

namespace {

inline uint64_t Word8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

inline uint32_t Word4(const char* p) {
  uint32_t x;
  std::memcpy(&x, p, 4);
  return x;
}

// Byte equality of two strings without a call, so that the row encoders
// call nothing: words, the last one overlapping the one before (row
// values are mostly short, and a long one is rare enough for a loop).
[[gnu::always_inline]] inline bool SameBytes(const char* a, const char* b, int32_t n) {
  if (n >= 8) {
    if (n <= 16) return ((Word8(a) ^ Word8(b)) | (Word8(a + n - 8) ^ Word8(b + n - 8))) == 0;
    for (int32_t i = 0; i < n - 8; i += 8)
      if (Word8(a + i) != Word8(b + i)) return false;
    return Word8(a + n - 8) == Word8(b + n - 8);
  }
  if (n >= 4) return ((Word4(a) ^ Word4(b)) | (Word4(a + n - 4) ^ Word4(b + n - 4))) == 0;
  return n <= 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

// n bytes copied without a call, the same way.
[[gnu::always_inline]] inline void CopyBytes(char* to, const char* from, int32_t n) {
  if (n >= 8) {
    for (int32_t i = 0; i < n - 8; i += 8) std::memcpy(to + i, from + i, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// An item's type byte and a value of T (bs4's, or a memory item's bs2
// length) at out, with room for a word there: on a little-endian host one
// store (the bytes past the item are free room that the next item, a
// memory item's bytes or the row's end overwrite or drop).
template <class T>
inline void PutItem(char* out, char token, T x) {
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t item = uint64_t{x} << 8 | static_cast<uint8_t>(token);
    std::memcpy(out, &item, 8);
  } else {
    out[0] = token;
    std::memcpy(out + 1, &x, sizeof x);
  }
}

// A scalar store's value word: a 4-byte value in the low half, an 8-byte
// value (a real's bits) whole; the store keeps both in one word, which the
// timestamp accessor reads.
inline uint64_t ValueWord(const SQLValueStore* v) { return static_cast<uint64_t>(v->GetTimestamp()); }

// A scalar item of size bytes (5 or 9): its type byte and the value
// word's first size - 1 bytes, with room for 9 bytes at out (on a
// little-endian host the word is stored whole; the bytes past a 4-byte
// item are free room).
inline void PutScalar(char* out, char token, uint8_t size, uint64_t word) {
  out[0] = token;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out + 1, &word, 8);
  } else if (size == 5) {
    const auto x = static_cast<uint32_t>(word);
    std::memcpy(out + 1, &x, 4);
  } else {
    std::memcpy(out + 1, &word, 8);
  }
}

// Strings up to this length are held as two words of their bytes.
constexpr int32_t ShortString = 16;

// Two words that tell a string of n bytes (0 to ShortString) from every
// other string of n bytes: words at both ends that together cover it.
inline void StringWords(const char* p, int32_t n, uint64_t& head, uint64_t& tail) {
  if (n >= 8) {
    head = Word8(p);
    tail = Word8(p + n - 8);
  } else if (n >= 4) {
    head = Word4(p);
    tail = Word4(p + n - 4);
  } else {
    head = n > 0 ? static_cast<uint8_t>(p[0]) | static_cast<uint64_t>(static_cast<uint8_t>(p[n / 2])) << 8 |
                       static_cast<uint64_t>(static_cast<uint8_t>(p[n - 1])) << 16
                 : 0;
    tail = 0;
  }
}

}  // namespace

// A scalar sent as an item of the given type, as the client holds it.
void SQLNetWorkRowSet::HoldScalar(Held& h, char token, uint64_t word) {
  h.token = token;
  h.size = token == SQLNWTbs4 ? 5 : 9;
  h.mask = token == SQLNWTbs4 ? 0xFFFFFFFF : ~uint64_t{0};
  h.bits = word & h.mask;
  h.kind = Scalar;
}

// A string sent at offset at of the row string, as the client holds it.
void SQLNetWorkRowSet::HoldString(Held& h, const char* bytes, int32_t length, int32_t at) {
  h.length = length;
  h.key = SQLValueStore::NullAndTypeOf(False, SQL_STRING);
  // The value word test of Compact: a string of 8 to 16 bytes passes it
  // with the held length, no other string ever.
  h.mask = 0;
  h.bits = 1;
  if (length > ShortString) {
    h.tail = static_cast<uint64_t>(at);
    h.kind = Long;
  } else {
    StringWords(bytes, length, h.head, h.tail);
    h.kind = length >= 8 ? Short : Tiny;
    if (h.kind == Short) {
      h.mask = 0xFFFFFFFF;
      h.bits = static_cast<uint32_t>(length);
    }
  }
}

unsigned SQLNetWorkRowSet::EncodeOther(int column, const SQLValueStore* value) {
  Held& held = _held[column];
  if (!_arrays) _arrays.reset(new SQLValueStore[static_cast<size_t>(_columns)]);
  // The column's previous value as a whole store: it takes every value
  // that is not repeated. A scalar sent since the last array replaced the
  // array (what the array copies into then starts afresh).
  SQLValueStore* previous = &_arrays[column];
  const auto last = static_cast<SQLType>(held.type & ~NotHeld);
  if (last != SQL_UNDEFINED && last != SQL_ARRAY) previous->SetInteger(0);
  const bool null = NullOnWire(value);
  if (!null && held.type == SQL_ARRAY && SameValue(value, previous)) return CodeSame;
  if (!null) AppendValue(&_rows, value);
  previous->Copy(value);
  const SQLType type = value->GetType() == SQL_ARRAY ? SQL_ARRAY : SQL_UNDEFINED;
  held.type = null ? static_cast<SQLType>(type | NotHeld) : type;
  return null ? CodeNull : CodeValue;
}

unsigned SQLNetWorkRowSet::EncodeFresh(Held* h, const SQLValueStore* value) {
  Held& held = *h;
  const auto column = static_cast<int>(h - _held.get());
  const SQLType type = value->GetType();
  held.key = Never;
  if (type != SQL_ARRAY && value->NullFlag() == True) {
    held.type = static_cast<SQLType>(held.type | NotHeld);
    return CodeNull;
  }
  switch (type) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS:
      _rows.AppendBs4(value->GetInteger());
      HoldScalar(held, SQLNWTbs4, ValueWord(value));
      break;
    case SQL_REAL:
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS:
      if (type == SQL_REAL) _rows.AppendDouble(value->GetReal());
      else _rows.AppendBs8(value->GetTimestamp());
      HoldScalar(held, type == SQL_REAL ? SQLNWTdouble : SQLNWTbs8, ValueWord(value));
      break;
    case SQL_STRING: {
      const int32_t at = _rows.Length() + 3;
      const int32_t length = value->GetLength();
      _rows.AppendMemory(value->GetString(), length);
      HoldString(held, value->StringBytes(), length, at);  // its key too
      held.type = type;
      return CodeValue;
    }
    default:
      // Arrays and anything unexpected, by the general rules.
      held.kind = None;
      return EncodeOther(column, value);
  }
  held.key = SQLValueStore::NullAndTypeOf(False, type);
  held.type = type;
  return CodeValue;
}

char* SQLNetWorkRowSet::Grow(int32_t at, int32_t k) {
  _rows.Truncate(at);
  return _rows.Reserve(k);
}

// The row is written straight into the row string's buffer through the
// cursor's pointers: out is the end of what is written, and before every
// column at least 9 bytes a column are free (the largest fixed item), so
// only a string checks the room: that it leaves as much. The string's
// length becomes out's offset before anything else appends to it, and at
// the end of the row. The cursor stays in registers: nothing out of line
// gets its address.
struct SQLNetWorkRowSet::Cursor {
  char* base;
  char* out;
  const char* stringEnd;  // a string of length n fits when out + n stays at or below
  int32_t fixedRoom;
  int32_t start;  // of the row
};

inline void SQLNetWorkRowSet::Begin(Cursor& c, int32_t codeBytes, int32_t fixedRoom) {
  c.start = _rows.Length();
  c.fixedRoom = fixedRoom;
  c.base = _rows.Reserve(fixedRoom);
  c.out = c.base + c.start;
  c.stringEnd = c.base + _rows.Capacity() - fixedRoom;
  // The code item goes first (memory item: type byte, bs2 length, bytes,
  // the first column in the highest bits), every code CodeSame.
  if (codeBytes <= 5) {
    std::memcpy(c.out, _codeHead, 8);
  } else {
    PutItem(c.out, SQLNWTmemory, static_cast<uint16_t>(codeBytes));
    std::memset(c.out + 3, 0xFF, static_cast<size_t>(codeBytes));
  }
  c.out += 3 + codeBytes;
}

// A column whose value is a null or one of the type the client holds, and
// a string that fits before stringEnd, calling nothing: 0, after turn has
// been told how its code differs from CodeSame when it does (a column with
// the value the client holds writes nothing at all), or NeedsMore, with
// nothing changed, for every other case.
//
// The null flag and type are one word, compared with the key of the value
// the client holds (never matched while it holds nothing to repeat); then
// the store's value word, masked, with the held bits: a scalar's value (the
// mask its width), or a string's length while the client holds one of 8 to
// 16 bytes, whose two words then decide; other strings are held with bits
// that never match. A repeated scalar so costs these two tests and a look
// at the column's kind.
template <class Turn>
[[gnu::always_inline]] inline unsigned SQLNetWorkRowSet::Compact(char*& out, char* base, const char* stringEnd,
                                                                  const SQLValueStore* v, Held& h, Turn turn) {
  const uint64_t key = v->NullAndType();
  if (key == h.key) [[likely]] {
    const uint64_t word = ValueWord(v);
    if ((word & h.mask) == h.bits) {
      if (h.kind == Scalar) [[likely]]
        return 0;
      // A string of the held length, 8 to 16 bytes: two words cover it.
      const auto length = static_cast<int32_t>(word);
      const char* bytes = v->StringBytes();
      const uint64_t head = Word8(bytes), tail = Word8(bytes + length - 8);
      if (((head ^ h.head) | (tail ^ h.tail)) == 0) return 0;
      if (out + length > stringEnd) return NeedsMore;
      PutItem(out, SQLNWTmemory, static_cast<uint16_t>(length));
      std::memcpy(out + 3, &head, 8);
      std::memcpy(out + 3 + length - 8, &tail, 8);
      h.head = head;
      h.tail = tail;
      out += 3 + static_cast<ptrdiff_t>(length);
      turn(CodeSame ^ CodeValue);
      return 0;
    }
    if (h.kind == Scalar) [[likely]] {
      h.bits = word & h.mask;
      PutScalar(out, h.token, h.size, word);
      out += h.size;
      turn(CodeSame ^ CodeValue);
      return 0;
    }
    // A string of another length than a held one of 8 to 16 bytes, or one
    // held of fewer or more.
    const auto length = static_cast<int32_t>(word);  // a string store's length
    const char* bytes = v->StringBytes();
    if (length == h.length && h.kind != Short) {
      if (h.kind == Long) {
        // The client's copy is where this Fetch's rows sent it.
        if (SameBytes(bytes, base + h.tail, length)) return 0;
      } else {
        uint64_t head, tail;
        StringWords(bytes, length, head, tail);
        if (((head ^ h.head) | (tail ^ h.tail)) == 0) return 0;
      }
    }
    if (!NewString(out, base, stringEnd, bytes, length, h)) return NeedsMore;
    turn(CodeSame ^ CodeValue);
    return 0;
  }
  if (key >> 32 != SQL_ARRAY && static_cast<uint32_t>(key) == True) {
    h.key = Never;
    h.type = static_cast<SQLType>(h.type | NotHeld);
    turn(CodeSame ^ CodeNull);
    return 0;
  }
  return NeedsMore;
}

[[gnu::always_inline]] inline bool SQLNetWorkRowSet::NewString(char*& out, char* base, const char* stringEnd,
                                                                const char* bytes, int32_t length, Held& h) {
  if (static_cast<uint32_t>(length) > SQLTokenString::MaxMemoryLength || out + length > stringEnd) return false;
  PutItem(out, SQLNWTmemory, static_cast<uint16_t>(length));
  CopyBytes(out + 3, bytes, length);
  HoldString(h, bytes, length, static_cast<int32_t>(out + 3 - base));
  out += 3 + length;
  return true;
}

// One column's value; how its code differs from CodeSame.
[[gnu::always_inline]] inline unsigned SQLNetWorkRowSet::Encode(Cursor& c, const SQLValueStore* v, Held& h) {
  unsigned delta = 0;
  if (Compact(c.out, c.base, c.stringEnd, v, h, [&](unsigned d) __attribute__((always_inline)) { delta = d; }) !=
      NeedsMore) [[likely]]
    return delta;
  // A value the client holds nothing of, another type, an array, a string
  // past the room (or too long, which is refused).
  _rows.Truncate(static_cast<int32_t>(c.out - c.base));
  const unsigned code = EncodeFresh(&h, v);
  const int32_t to = _rows.Length();
  c.base = Grow(to, c.fixedRoom);
  c.out = c.base + to;
  c.stringEnd = c.base + _rows.Capacity() - c.fixedRoom;
  return CodeSame ^ code;
}

void SQLNetWorkRowSet::Refused(int32_t start) {
  // A failed row leaves no part of it, and the next row sends every value
  // (the client got none of this row's).
  _rows.Truncate(start);
  Forget();
}

// The code bytes of a row of at most 16 columns, and its end.
[[gnu::always_inline]] inline void SQLNetWorkRowSet::EndRow(char* base, int32_t start, const char* out, uint32_t delta,
                                                             int columns, int32_t codeBytes) {
  char* at = base + start + 3;
  for (int k = 0; k < codeBytes; ++k) at[k] = static_cast<char>(at[k] ^ (delta >> (8 * (codeBytes - 1 - k))));
  // The bits past the last column stay 0.
  if (columns % 4) at[codeBytes - 1] = static_cast<char>(at[codeBytes - 1] & (0xFF << (8 - 2 * (columns % 4))));
  _rows.Truncate(static_cast<int32_t>(out - base));
}

void SQLNetWorkRowSet::AddRowAny(SQLNetWorkRowSet* set, const SQLValueStore* const* values) {
  set->EncodeAnyRow(values);
}

// A row of N columns (at most 16, so that the codes fit a word) calls
// nothing while every value is a null or one of the type the client holds
// and a string fits the room: such rows are the rule, and a function that
// calls nothing keeps the row in registers. The first column that needs
// more (a value the client holds nothing of, another type, an array, a
// string past the room or too long) hands the rest of the row to
// FinishRow, which takes every case.
template <int N>
void SQLNetWorkRowSet::AddRowOf(SQLNetWorkRowSet* set, const SQLValueStore* const* values) {
  constexpr int32_t codeBytes = (N + 3) / 4;
  constexpr int32_t fixedRoom = FixedRoom(N);
  static_assert(codeBytes <= 4);
  SQLTokenString& rows = set->_rows;
  const int32_t start = rows.Length();
  if (rows.Capacity() - start < fixedRoom) return set->EncodeAnyRow(values);
  char* const base = rows.Buffer();
  char* const codes = base + start + 3;
  char* out = codes + codeBytes;
  const char* const stringEnd = base + rows.Capacity() - fixedRoom;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t head = CodeHeadWord(codeBytes);
    std::memcpy(codes - 3, &head, 8);
  } else {
    std::memcpy(codes - 3, set->_codeHead, 8);
  }
  Held* const held = set->_held.get();
  // One column, its code turned from CodeSame in place; false, with
  // nothing changed, when it needs FinishRow.
  auto fast = [&](const SQLValueStore* v, Held& h, int column) __attribute__((always_inline)) -> bool {
    return Compact(out, base, stringEnd, v, h, [&](unsigned d) __attribute__((always_inline)) {
             codes[column / 4] = static_cast<char>(codes[column / 4] ^ (d << (6 - 2 * (column % 4))));
           }) != NeedsMore;
  };
  int first = N;  // the column FinishRow starts with
  [&]<size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
    ((fast(values[I], held[I], static_cast<int>(I)) || (first = static_cast<int>(I), false)) && ...);
  }(std::make_index_sequence<N>{});
  if (first < N) [[unlikely]]
    return set->FinishRow(values, first, static_cast<int32_t>(out - base));
  // The bits past the last column stay 0.
  if constexpr (N % 4 != 0) codes[codeBytes - 1] = static_cast<char>(codes[codeBytes - 1] & (0xFF << (8 - 2 * (N % 4))));
  // Every item stayed within the room checked above (a string within
  // stringEnd), so the row ends inside the buffer; Truncate checks it.
  rows.Truncate(static_cast<int32_t>(out - base));
}

void SQLNetWorkRowSet::FinishRow(const SQLValueStore* const* values, int first, int32_t end) {
  uint32_t delta = 0;
  Cursor c;
  c.start = _rows.Length();
  c.fixedRoom = _fixedRoom;
  c.base = _rows.Buffer();
  c.out = c.base + end;
  c.stringEnd = c.base + _rows.Capacity() - c.fixedRoom;
  Held* const held = _held.get();
  const int columns = _columns;
  try {
    for (int i = first; i < columns; ++i)
      delta |= Encode(c, values[i], held[i]) << (2 * (4 * _codeBytes - 1 - i));
  } catch (...) {
    Refused(c.start);
    throw;
  }
  EndRow(c.base, c.start, c.out, delta, columns, _codeBytes);
}

void SQLNetWorkRowSet::EncodeAnyRow(const SQLValueStore* const* values) {
  Cursor c;
  Begin(c, _codeBytes, _fixedRoom);
  const int columns = _columns;
  char* at;  // the code byte of the columns being encoded
  // Every code starts as CodeSame (Begin), and each column turns its two
  // bits into its code by an xor.
  auto encode = [&](const SQLValueStore* v, Held& h, ptrdiff_t byte, unsigned shift) __attribute__((always_inline)) {
    const unsigned delta = Encode(c, v, h);
    if (delta) {
      at = c.base + byte;
      *at = static_cast<char>(*at ^ (delta << shift));
    }
  };
  ptrdiff_t byte = c.start + 3;
  try {
    const SQLValueStore* const* v = values;
    Held* h = _held.get();
    for (const SQLValueStore* const* end = values + (columns & ~3); v != end; v += 4, h += 4, ++byte) {
      encode(v[0], h[0], byte, 6);
      encode(v[1], h[1], byte, 4);
      encode(v[2], h[2], byte, 2);
      encode(v[3], h[3], byte, 0);
    }
    if (columns & 3) {
      for (unsigned shift = 6; v != values + columns; ++v, ++h, shift -= 2) encode(*v, *h, byte, shift);
      // The bits past the last column stay 0.
      at = c.base + byte;
      *at = static_cast<char>(*at & (0xFF << (8 - 2 * (columns & 3))));
    }
  } catch (...) {
    Refused(c.start);
    throw;
  }
  _rows.Truncate(static_cast<int32_t>(c.out - c.base));
}

// Row encoders for each width up to kUnrolled columns, every column's
// place in the row and its code fixed at compile time; wider rows loop.
namespace {
constexpr int kUnrolled = 16;
}

SQLNetWorkRowSet::AddFunction SQLNetWorkRowSet::ChooseAdd(int columns) {
  static constexpr auto table = []<size_t... I>(std::index_sequence<I...>) {
    return std::array<AddFunction, sizeof...(I)>{&SQLNetWorkRowSet::AddRowOf<static_cast<int>(I) + 1>...};
  }(std::make_index_sequence<kUnrolled>{});
  if (columns >= 1 && columns <= kUnrolled) return table[static_cast<size_t>(columns - 1)];
  return &SQLNetWorkRowSet::AddRowAny;
}
