#include "db/lib/sql/Server/sql_nwrowset.h"

#include <algorithm>
#include <cstring>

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

}  // namespace

SQLNetWorkRowSet::SQLNetWorkRowSet(int columns)
    : _columns(columns),
      _rows(20),
      _codeBytes(columns > 0 ? (columns + 3) / 4 : 0),
      _held(new Held[static_cast<size_t>(columns > 0 ? columns : 0)]) {}

SQLNetWorkRowSet::~SQLNetWorkRowSet() = default;

void SQLNetWorkRowSet::Reset() {
  _rows.Reset();
  for (int i = 0; i < _columns; ++i) _held[i].type = static_cast<SQLType>(_held[i].type | NotHeld);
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

// Byte equality of two strings, short ones without a call (row values are
// mostly short): overlapping words cover the lengths between their widths.
inline bool SameBytes(const char* a, const char* b, int32_t n) {
  auto word8 = [](const char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
  };
  auto word4 = [](const char* p) {
    uint32_t x;
    std::memcpy(&x, p, 4);
    return x;
  };
  if (n >= 8 && n <= 16) return word8(a) == word8(b) && word8(a + n - 8) == word8(b + n - 8);
  if (n >= 4 && n < 8) return word4(a) == word4(b) && word4(a + n - 4) == word4(b + n - 4);
  if (n < 4) return n <= 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
  return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
}

}  // namespace

void SQLNetWorkRowSet::Widen(Held* held, int32_t length) {
  const int32_t capacity = std::max({length, 2 * held->capacity, 16});
  held->bytes = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(capacity));
  held->capacity = capacity;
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

char* SQLNetWorkRowSet::Grow(int32_t at, int32_t k) {
  _rows.Truncate(at);
  return _rows.Reserve(k);
}

void SQLNetWorkRowSet::AddRow(const SQLValueStore* const* values) {
  // The row is written straight into the row string's buffer through local
  // pointers: out is the end of what is written, and before every column at
  // least 9 bytes a column are free (the largest fixed item), so only a
  // string checks the room: that it leaves as much. The string's length
  // becomes out's offset before anything else appends to it, and at the
  // end of the row.
  const int columns = _columns;
  Held* const held = _held.get();
  const int32_t start = _rows.Length();
  const int32_t fixedRoom = 3 + 9 * columns;
  char* base = _rows.Reserve(fixedRoom + _codeBytes);
  char* out = base + start;
  // A string of length n fits when out + n stays at or below this.
  const char* stringEnd = base + _rows.Capacity() - fixedRoom;
  // One column's value, its code returned. The locals stay in registers:
  // nothing out of line gets their addresses.
  auto encode = [&](const SQLValueStore* v, Held& h) __attribute__((always_inline)) -> unsigned {
    const SQLType type = v->GetType();
    const bool null = v->NullFlag() == True;
    // A store's type is one of the single-bit types, so one bit test
    // tells its kind.
    const auto bit = static_cast<unsigned>(type);
    if (bit & (SQL_INTEGER | SQL_DATE | SQL_INTERVAL_DAYS)) {
      if (!null) {
        const auto x = static_cast<uint32_t>(v->GetInteger());
        if (h.type == type && h.bits == x) return CodeSame;
        h.type = type;
        h.bits = x;
        out[0] = SQLNWTbs4;
        std::memcpy(out + 1, &x, 4);
        out += 5;
        return CodeValue;
      }
    } else if (bit & (SQL_REAL | SQL_TIMESTAMP | SQL_INTERVAL_SECONDS)) {
      // A real's bits are its double's bytes.
      if (!null) {
        const auto x = static_cast<uint64_t>(v->GetTimestamp());
        if (h.type == type && h.bits == x) return CodeSame;
        h.type = type;
        h.bits = x;
        out[0] = type == SQL_REAL ? SQLNWTdouble : SQLNWTbs8;
        std::memcpy(out + 1, &x, 8);
        out += 9;
        return CodeValue;
      }
    } else if (type == SQL_STRING) {
      if (!null) {
        const int32_t length = v->GetLength();
        const char* bytes = v->GetString();
        if (h.type == SQL_STRING && h.length == length && SameBytes(bytes, h.bytes.get(), length)) return CodeSame;
        if (static_cast<uint32_t>(length) > SQLTokenString::MaxMemoryLength)
          _rows.AppendMemory(bytes, length);  // refuses it
        if (out + length > stringEnd) {
          const auto at = static_cast<int32_t>(out - base);
          base = Grow(at, fixedRoom + length);
          out = base + at;
          stringEnd = base + _rows.Capacity() - fixedRoom;
        }
        out[0] = SQLNWTmemory;
        const auto n = static_cast<int16_t>(length);
        std::memcpy(out + 1, &n, 2);
        SQLTokenString::CopyBytes(out + 3, bytes, length);
        out += 3 + length;
        if (length > h.capacity) Widen(&h, length);
        SQLTokenString::CopyBytes(h.bytes.get(), bytes, length);
        h.length = length;
        h.type = SQL_STRING;
        return CodeValue;
      }
    } else {
      // Arrays and anything unexpected, by the general rules.
      _rows.Truncate(static_cast<int32_t>(out - base));
      const unsigned code = EncodeOther(static_cast<int>(&h - held), v);
      const int32_t at = _rows.Length();
      base = Grow(at, fixedRoom);
      out = base + at;
      stringEnd = base + _rows.Capacity() - fixedRoom;
      return code;
    }
    h.type = static_cast<SQLType>(h.type | NotHeld);
    return CodeNull;
  };
  // The code item goes first (memory item: type byte, bs2 length, bytes);
  // each of its bytes is written once its four columns are coded, the
  // first column in the highest bits.
  out[0] = SQLNWTmemory;
  const auto codeBytes = static_cast<int16_t>(_codeBytes);
  std::memcpy(out + 1, &codeBytes, 2);
  const int32_t codesAt = start + 3;
  out += 3 + _codeBytes;
  try {
    const SQLValueStore* const* v = values;
    Held* h = held;
    int32_t at = codesAt;
    for (const SQLValueStore* const* end = values + (columns & ~3); v != end; v += 4, h += 4) {
      unsigned codes = encode(v[0], h[0]) << 6;
      codes |= encode(v[1], h[1]) << 4;
      codes |= encode(v[2], h[2]) << 2;
      codes |= encode(v[3], h[3]);
      base[at++] = static_cast<char>(codes);
    }
    if (columns & 3) {
      unsigned codes = 0;
      for (int shift = 6; v != values + columns; ++v, ++h, shift -= 2) codes |= encode(*v, *h) << shift;
      base[at] = static_cast<char>(codes);
    }
  } catch (...) {
    // A failed row leaves no part of it, and the next row sends every
    // value (the client got none of this row's).
    _rows.Truncate(start);
    for (int i = 0; i < columns; ++i) held[i].type = static_cast<SQLType>(held[i].type | NotHeld);
    throw;
  }
  _rows.Truncate(static_cast<int32_t>(out - base));
}
