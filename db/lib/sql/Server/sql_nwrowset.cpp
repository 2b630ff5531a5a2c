#include "db/lib/sql/Server/sql_nwrowset.h"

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
      _previous(new SQLValueStore[static_cast<size_t>(columns > 0 ? columns : 0)]) {}

SQLNetWorkRowSet::~SQLNetWorkRowSet() = default;

void SQLNetWorkRowSet::Reset() {
  _rows.Reset();
  _firstRow = true;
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

// The scalar types a row carries in one item, by the value type.
enum class Scalar : unsigned char { Other, Word, Wide, String };

struct ScalarKinds {
  Scalar kind[256] = {};
  constexpr ScalarKinds() {
    kind[SQL_INTEGER] = kind[SQL_DATE] = kind[SQL_INTERVAL_DAYS] = Scalar::Word;
    kind[SQL_REAL] = kind[SQL_TIMESTAMP] = kind[SQL_INTERVAL_SECONDS] = Scalar::Wide;
    kind[SQL_STRING] = Scalar::String;
  }
};
constexpr ScalarKinds kScalarKinds;

inline Scalar ScalarKind(SQLType type) {
  const auto t = static_cast<unsigned>(type);
  return t < 256 ? kScalarKinds.kind[t] : Scalar::Other;
}

// Byte equality of two short strings without a call.
inline bool SameBytes(const char* a, const char* b, int32_t n) {
  for (; n >= 8; n -= 8, a += 8, b += 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  for (; n > 0; --n)
    if (*a++ != *b++) return false;
  return true;
}

}  // namespace

void SQLNetWorkRowSet::AddRow(const SQLValueStore* const* values) {
  // The row is written straight into the row string's buffer through local
  // variables; at, the end of what is written, becomes the string's length
  // before anything else appends to it, and at the end of the row.
  const int columns = _columns;
  const bool firstRow = _firstRow;
  SQLValueStore* const previousRow = _previous.get();
  const int32_t codeBytes = _codeBytes;
  const int32_t reserve = 3 + codeBytes + 9 * columns;
  int32_t at = _rows.Length();
  char* buffer = _rows.Reserve(reserve);
  int32_t limit = at + reserve;
  auto room = [&](int32_t k) {
    if (k > limit - at) {
      _rows.Truncate(at);
      buffer = _rows.Reserve(k + reserve);
      limit = at + k + reserve;
    }
  };
  // One item: its type byte and n payload bytes.
  auto item = [&](char itemType, const void* payload, int32_t n) {
    room(1 + n);
    buffer[at] = itemType;
    std::memcpy(buffer + at + 1, payload, static_cast<size_t>(n));
    at += 1 + n;
  };
  // The code item goes first (memory item: type byte, bs2 length, bytes);
  // its bytes are written once the row is coded.
  const int32_t codesAt = at;
  {
    buffer[at] = SQLNWTmemory;
    const auto n = static_cast<int16_t>(codeBytes);
    std::memcpy(buffer + at + 1, &n, 2);
    at += 3 + codeBytes;
  }
  unsigned codes = 0;  // the codes of the current byte, the latest lowest
  for (int i = 0; i < columns; ++i) {
    const SQLValueStore* v = values[i];
    SQLValueStore* previous = previousRow + i;
    const SQLType type = v->GetType();
    const Scalar kind = ScalarKind(type);
    unsigned char code;
    if (kind == Scalar::Other) {
      // Arrays and anything unexpected, by the general rules.
      _rows.Truncate(at);
      if (NullOnWire(v)) {
        code = CodeNull;
      } else if (firstRow || !SameValue(v, previous)) {
        code = CodeValue;
        AppendValue(&_rows, v);
      } else {
        code = CodeSame;
      }
      if (code != CodeSame) previous->Copy(v);
      at = _rows.Length();
      buffer = _rows.Reserve(reserve);
      limit = at + reserve;
    } else if (v->NullFlag() == True) {
      code = CodeNull;
      previous->SetNull();
    } else {
      const bool mayRepeat = !firstRow && previous->GetType() == type && previous->NullFlag() == False;
      code = CodeValue;
      switch (kind) {
        case Scalar::Word: {
          const int32_t x = v->GetInteger();
          if (mayRepeat && x == previous->GetInteger()) {
            code = CodeSame;
            break;
          }
          item(SQLNWTbs4, &x, 4);
          previous->Copy(v);
          break;
        }
        case Scalar::Wide: {
          // A real's bits are its double's bytes.
          const int64_t x = v->GetTimestamp();
          if (mayRepeat && x == previous->GetTimestamp()) {
            code = CodeSame;
            break;
          }
          item(type == SQL_REAL ? SQLNWTdouble : SQLNWTbs8, &x, 8);
          previous->Copy(v);
          break;
        }
        default: {
          const int32_t length = v->GetLength();
          const char* bytes = v->GetString();
          if (mayRepeat && length == previous->GetLength() && SameBytes(bytes, previous->GetString(), length)) {
            code = CodeSame;
            break;
          }
          if (length < 0 || length > SQLTokenString::MaxMemoryLength) {
            _rows.Truncate(at);
            _rows.AppendMemory(bytes, length);  // refuses it
          }
          room(3 + length);
          buffer[at] = SQLNWTmemory;
          const auto n = static_cast<int16_t>(length);
          std::memcpy(buffer + at + 1, &n, 2);
          SQLTokenString::CopyBytes(buffer + at + 3, bytes, length);
          at += 3 + length;
          previous->SetString(bytes, static_cast<uint32_t>(length));
          break;
        }
      }
    }
    codes = (codes << 2) | code;
    if ((i & 3) == 3) {
      buffer[codesAt + 3 + i / 4] = static_cast<char>(codes);
      codes = 0;
    }
  }
  if (columns & 3)  // the last byte's first columns in its highest bits
    buffer[codesAt + 3 + columns / 4] = static_cast<char>(codes << (2 * (4 - (columns & 3))));
  _rows.Truncate(at);
  _firstRow = false;
}
