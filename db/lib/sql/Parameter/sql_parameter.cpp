// SQLParameter: typed binds with type adaptation on the first bind.
#include "db/lib/sql/Parameter/sql_parameter.h"

#include <cmath>

#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"

namespace {

// Implements a typed value slot: the declared type selects which setter of the value store a bind
// uses, and a type that does not fit is refused before the stored value changes. SetType comes
// before the binds, since an undefined type refuses the typed ones. While the adaptable flag is
// set, an integer, string or store bind may still change the declared type or length, and then
// clears the flag. This counter is shared by all parameters of the process and supplies their ids.
uint32_t id_counter = 0;

[[noreturn]] void refuse() { throw SQLExInvalidParameterType(SQLString("Invalid parameter type")); }

// A real as the integer it truncates to, kept within the target's range.
int64_t truncate64(double d) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(d)) return 0;
  // As a double this constant is 2^63, the first value that no longer fits, hence >= and not >.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Goes through 64 bits and then clamps: 1e12 gives INT32_MAX, and -2.9 gives -2 because the cast
// drops the fraction.
int32_t truncate32(double d) {
  int64_t v = truncate64(d);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

uint32_t SQLParameter::NextId() { return id_counter; }

SQLParameter::SQLParameter() : _id(id_counter++) {}

void SQLParameter::SetType(SQLType type, uint32_t length) {
  _type = type;
  _length = length ? length : 254;
}

// An array counts as not null whatever its null flag says.
Bool SQLParameter::IsNull() const { return _value.GetType() == SQL_ARRAY ? False : _value.NullFlag(); }

void SQLParameter::BindInteger(int32_t v) {
  // A REAL parameter whose first bind is the integer 7 becomes INTEGER and stores 7. Once the flag
  // is cleared, the same call stores 7.0 and the type stays REAL.
  if (_adaptable && _type == SQL_REAL) {
    _type = SQL_INTEGER;
    _adaptable = False;
  }
  switch (_type) {
    case SQL_INTEGER: _value.SetInteger(v); break;
    case SQL_REAL: _value.SetReal(static_cast<double>(v)); break;
    case SQL_DATE: _value.SetDate(v); break;
    case SQL_TIMESTAMP: _value.SetTimestamp(v); break;
    case SQL_INTERVAL_DAYS: _value.SetIntervalDays(v); break;
    case SQL_INTERVAL_SECONDS: _value.SetIntervalSeconds(v); break;
    default: refuse();
  }
}

// INTEGER is missing on purpose from the accepted types: a real is truncated for dates and times,
// but refused for an integer parameter.
void SQLParameter::BindReal(double d) {
  switch (_type) {
    case SQL_REAL: _value.SetReal(d); break;
    case SQL_DATE: _value.SetDate(truncate32(d)); break;
    case SQL_TIMESTAMP: _value.SetTimestamp(truncate64(d)); break;
    case SQL_INTERVAL_DAYS: _value.SetIntervalDays(truncate32(d)); break;
    case SQL_INTERVAL_SECONDS: _value.SetIntervalSeconds(truncate64(d)); break;
    default: refuse();
  }
}

void SQLParameter::BindString(const char* text, uint32_t n) {
  if (_type != SQL_STRING) refuse();
  if (_adaptable) {
    // The first text widens the length: declared 5, bound with 8 bytes, the length becomes 8, and
    // a later text of 9 bytes is refused.
    if (n > _length) _length = n;
    _adaptable = False;
  }
  // Checked before the store is touched, so a refused text leaves the old value in place.
  if (n > _length) throw SQLExDEStringDataRightTruncation(SQLString("String data, right truncation"));
  _value.SetString(text, n);
}

void SQLParameter::BindDate(int32_t day) {
  if (_type != SQL_DATE) refuse();
  _value.SetDate(day);
}

void SQLParameter::BindTimestamp(int64_t seconds) {
  if (_type != SQL_TIMESTAMP) refuse();
  _value.SetTimestamp(seconds);
}

void SQLParameter::BindIntervalDays(int32_t days) {
  if (_type != SQL_INTERVAL_DAYS) refuse();
  _value.SetIntervalDays(days);
}

void SQLParameter::BindIntervalSeconds(int64_t seconds) {
  if (_type != SQL_INTERVAL_SECONDS) refuse();
  _value.SetIntervalSeconds(seconds);
}

void SQLParameter::BindVS(const SQLValueStore* store) {
  bool has_value = store->GetType() == SQL_ARRAY || !store->NullFlag();
  // A null store passes whatever its type. An INTEGER store is also accepted by a REAL parameter.
  if (has_value && store->GetType() != _type && !(store->GetType() == SQL_INTEGER && _type == SQL_REAL)) refuse();
  if (_adaptable && has_value) {
    _type = store->GetType();
    if (_type == SQL_STRING && static_cast<uint32_t>(store->GetLength()) > _length)
      _length = static_cast<uint32_t>(store->GetLength());
  }
  // Cleared for a null store too: it uses up the first bind without changing type or length.
  _adaptable = False;
  _value.Copy(store);
}

double SQLParameter::GetReal() const {
  // The store can hold an integer under a REAL declaration, because BindVS copies the source with
  // its own type.
  return _value.GetType() == SQL_REAL ? _value.GetReal() : static_cast<double>(_value.GetInteger());
}

void SQLParameter::GetString(const char** text, uint32_t* length) const {
  *text = _value.GetString();
  *length = static_cast<uint32_t>(_value.GetLength());
}

void SQLParameter::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << "Parameter(" << "id=" << _id << ",";
  _value.Log();
  log << ",";
  // Other types, such as undefined or array, print no name after the comma.
  if (_type == SQL_INTEGER || _type == SQL_STRING || _type == SQL_REAL || _type == SQL_DATE ||
      _type == SQL_TIMESTAMP || _type == SQL_INTERVAL_DAYS || _type == SQL_INTERVAL_SECONDS)
    log << SQLGetTypeName(_type);
  if (_type == SQL_STRING) log << ",strLength=" << _length;
  log << ")";
}
