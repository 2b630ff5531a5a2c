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
      _codes(static_cast<size_t>((columns + 3) / 4)),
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
  // The code item goes first; its bytes are patched once the row is coded.
  const int32_t codesAt = _rows.Length();
  const auto codeBytes = static_cast<int32_t>(_codes.size());
  _rows.AppendMemory(_codes.data(), codeBytes);
  unsigned codes = 0;  // the codes of the current byte, the latest lowest
  for (int i = 0; i < _columns; ++i) {
    const SQLValueStore* v = values[i];
    SQLValueStore* previous = &_previous[static_cast<size_t>(i)];
    const SQLType type = v->GetType();
    const Scalar kind = ScalarKind(type);
    unsigned char code;
    if (kind == Scalar::Other) {
      // Arrays and anything unexpected, by the general rules.
      if (NullOnWire(v)) {
        code = CodeNull;
      } else if (_firstRow || !SameValue(v, previous)) {
        code = CodeValue;
        AppendValue(&_rows, v);
      } else {
        code = CodeSame;
      }
      if (code != CodeSame) previous->Copy(v);
    } else if (v->NullFlag() == True) {
      code = CodeNull;
      previous->SetNull();
    } else if (!_firstRow && previous->GetType() == type && previous->NullFlag() == False &&
               (kind == Scalar::Word     ? v->GetInteger() == previous->GetInteger()
                : kind == Scalar::Wide ? v->GetTimestamp() == previous->GetTimestamp()
                                         : v->GetLength() == previous->GetLength() &&
                                               SameBytes(v->GetString(), previous->GetString(), v->GetLength()))) {
      code = CodeSame;
    } else {
      code = CodeValue;
      switch (kind) {
        case Scalar::Word: _rows.AppendBs4(v->GetInteger()); break;
        case Scalar::Wide:
          if (type == SQL_REAL) _rows.AppendDouble(v->GetReal());
          else _rows.AppendBs8(v->GetTimestamp());
          break;
        default:
          _rows.AppendMemory(v->GetString(), v->GetLength());
          break;
      }
      if (kind == Scalar::String) previous->SetString(v->GetString(), static_cast<uint32_t>(v->GetLength()));
      else previous->Copy(v);
    }
    codes = (codes << 2) | code;
    if ((i & 3) == 3) {
      _codes[static_cast<size_t>(i / 4)] = static_cast<unsigned char>(codes);
      codes = 0;
    }
  }
  if (_columns & 3)  // the last byte's first columns in its highest bits
    _codes[static_cast<size_t>(_columns / 4)] = static_cast<unsigned char>(codes << (2 * (4 - (_columns & 3))));
  // Memory item: type byte, bs2 length, then the bytes. The buffer is the
  // row set's own (GetString only hands it out read-only).
  const char* bytes;
  int32_t length;
  _rows.GetString(&bytes, &length);
  SQLTokenString::CopyBytes(const_cast<char*>(bytes) + codesAt + 3, _codes.data(), codeBytes);
  _firstRow = false;
}
