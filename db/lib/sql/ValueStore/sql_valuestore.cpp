// SQLValueStore: setters, copy, three-valued comparison, addition, trace;
// truth-value connectives.
#include "db/lib/sql/ValueStore/sql_valuestore.h"

#include <cstdio>
#include <cstring>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/text/al_intchar.h"
#include "logic/lib/mb/vss_charset.h"
#include "logic/lib/mb/vss_text.h"

// Holds typed SQL values in one cell and computes on them under SQL's three-valued logic. A cell
// keeps its type beside a 32-bit word, a second word that is either a capacity or the upper half
// of a 64-bit value, and a pointer that only strings and arrays use, so the type decides how the
// rest is read and storage is released before the type changes. Compare reduces two scalars to a
// sign and applies the operator, or folds array elements with TVAnd. String comparisons other than
// equality go through SQLStringOrder, whose character keys SQLStringOrderPrefix shares, so the two
// have to change together.
SQLTruthValue TVAnd(SQLTruthValue a, SQLTruthValue b) {
  if (a == TV_FALSE || b == TV_FALSE) return TV_FALSE;
  if (a == TV_UNKNOWN || b == TV_UNKNOWN) return TV_UNKNOWN;
  return TV_TRUE;
}

SQLTruthValue TVOr(SQLTruthValue a, SQLTruthValue b) {
  // One true operand decides the result even beside an unknown one, so this test has to come
  // before the unknown test.
  if (a == TV_TRUE || b == TV_TRUE) return TV_TRUE;
  if (a == TV_UNKNOWN || b == TV_UNKNOWN) return TV_UNKNOWN;
  return TV_FALSE;
}

SQLTruthValue TVNot(SQLTruthValue a) {
  if (a == TV_TRUE) return TV_FALSE;
  if (a == TV_FALSE) return TV_TRUE;
  // Unknown negates to itself; a value outside the three also comes back unchanged.
  return a;
}

SQLValueStore::~SQLValueStore() { FreeStorage(); }

// The storage is a tagged union: its type says what the pointer owns. This
// is the one place that releases it.
void SQLValueStore::FreeStorage() {
  // Reads the old type, so callers change _type only after this call. Deleting an array runs the
  // destructor of each element, which releases nested strings and arrays in turn.
  if (_type == SQL_STRING) delete[] static_cast<char*>(_storage);
  else if (_type == SQL_ARRAY) delete[] static_cast<SQLValueStore*>(_storage);
  _storage = nullptr;
}

// SetString for a string that does not fit the store's buffer, or a store
// that held no string.
void SQLValueStore::SetStringGrowing(const char* bytes, uint32_t length) {
  _null = False;
  // In a store of another type _capacity may be the upper half of a 64-bit value, so it counts as
  // a buffer size only for a string.
  int32_t capacity = _type == SQL_STRING ? _capacity : 0;
  char* buffer = _type == SQL_STRING ? static_cast<char*>(_storage) : nullptr;
  char* fresh = nullptr;
  // Equality also needs a new buffer, because the NUL takes one more byte: 12 bytes need a
  // capacity of 13. With capacity 0 even an empty string allocates, so a string store has a buffer
  // to terminate.
  if (static_cast<int64_t>(length) >= capacity) {
    // A new buffer first: on failure the store keeps its value, and the
    // source may lie inside the old buffer.
    fresh = new char[static_cast<size_t>(length) + 1];
    if (length) std::memcpy(fresh, bytes, length);
  } else if (length) {
    std::memmove(buffer, bytes, length);
  }
  if (fresh) {
    // The bytes are already in the new buffer, and _type still names the old storage that has to
    // be deleted.
    FreeStorage();
    buffer = fresh;
    _capacity = static_cast<int32_t>(length) + 1;
  }
  _type = SQL_STRING;
  _storage = buffer;
  buffer[length] = '\0';
  _value = static_cast<int32_t>(length);
}

// Sets the element count, with a negative n taken as 0. Shrinking keeps the allocation and the
// leading elements; growing past the capacity replaces the array with undefined elements and
// carries nothing over.
void SQLValueStore::SetDimension(int32_t n) {
  if (n < 0) n = 0;
  if (_type != SQL_ARRAY) {
    FreeStorage();
    _type = SQL_ARRAY;
    // The old value may have left a string's buffer size or half of a 64-bit number here; read as
    // an element count, it would suppress the allocation below.
    _capacity = 0;
    _value = 0;
  }
  if (n > _capacity) {
    // Allocated before the old array is freed, so a failed allocation leaves the existing elements
    // in place.
    auto* elements = new SQLValueStore[static_cast<size_t>(n)];
    FreeStorage();
    _storage = elements;
    _capacity = n;
  }
  _value = n;
}

void SQLValueStore::CopyStorage(const SQLValueStore* source) {
  switch (source->_type) {
    case SQL_STRING: SetString(source->GetString(), static_cast<uint32_t>(source->_value)); break;
    case SQL_ARRAY:
      // Copying an array onto itself has nothing to do.
      if (source == this) return;
      SetDimension(source->_value);
      // Copy recurses into nested arrays. A null source element only sets the flag of the target
      // element, which keeps its own type and value.
      for (int32_t i = 0; i < source->_value; ++i) GetElement(i)->Copy(source->GetElement(i));
      break;
    default: SQLAbort(__FILE__, __LINE__, "Unexpected type %d", static_cast<int>(source->_type));
  }
}

namespace {

template <class T>
int three_way(T a, T b) {
  return a < b ? -1 : (a == b ? 0 : 1);
}

// The character at p, of at most `left` bytes: its length, its value in
// *wc. A lead byte without its three bytes is a character of its own.
size_t take_character(const unsigned char* p, size_t left, uint32_t* wc) {
  if (al_char_bytes(p, left) == 4) {
    *wc = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    return 4;
  }
  *wc = p[0];
  return 1;
}

// Sort key of a character: the bytes of its external code, the first in the
// highest byte, so that keys compare as the stored bytes do.
uint32_t stored_key(uint32_t wc) {
  // Aligning to the top byte makes numeric order equal byte order: 0xE9 becomes 0xE9000000 and
  // sorts above 0x9B414243, while unshifted it would sort below.
  const uint32_t e = VSSvsswc2extwc(wc);
  if (e < 0x100) return e << 24;
  if (e < 0x10000) return e << 16;
  if (e < 0x1000000) return e << 8;
  return e;
}

}  // namespace

// Walks both strings a character at a time until the keys differ. Negative lengths count as empty.
// Each round advances at least one side, so the loop ends after the longer string.
int SQLStringOrder(const char* a, int32_t la, const char* b, int32_t lb) {
  const auto* pa = reinterpret_cast<const unsigned char*>(a);
  const auto* pb = reinterpret_cast<const unsigned char*>(b);
  size_t na = la < 0 ? 0 : static_cast<size_t>(la), nb = lb < 0 ? 0 : static_cast<size_t>(lb);
  size_t ia = 0, ib = 0;
  while (ia < na || ib < nb) {
    // The side that has run out keeps this blank, which is how "a" and "a  " come out equal.
    uint32_t ca = ' ', cb = ' ';
    if (ia < na) ia += take_character(pa + ia, na - ia, &ca);
    if (ib < nb) ib += take_character(pb + ib, nb - ib, &cb);
    // Equal characters have equal keys, so the conversion to the external code is skipped for
    // them.
    if (ca == cb) continue;
    const uint32_t ka = stored_key(ca), kb = stored_key(cb);
    if (ka != kb) return ka < kb ? -1 : 1;
  }
  return 0;
}

uint64_t SQLStringOrderPrefix(const char* a, int32_t la) {
  const auto* p = reinterpret_cast<const unsigned char*>(a);
  size_t n = la < 0 ? 0 : static_cast<size_t>(la), i = 0;
  uint64_t prefix = 0;
  // Takes one byte per character, the first in the highest position, so that comparing the numbers
  // compares the leading characters first.
  for (int k = 0; k < 8; ++k) {
    uint32_t c = ' ';
    if (i < n) i += take_character(p + i, n - i, &c);
    const uint32_t key = stored_key(c);
    prefix = (prefix << 8) | (key >> 24);
    // A nonzero lower part means the key has more than its first byte. For a key of 0x9B414243 in
    // first place the result is 0x9BFFFFFFFFFFFFFF.
    if ((key & 0xFFFFFFu) != 0) {
      // Strings that go on with a longer key here than another one sort
      // after it whatever follows; ones with the same first byte and a
      // longer key tie with each other, left to the full comparison.
      const int rest = 7 - k;
      return rest == 0 ? prefix : (prefix << (8 * rest)) | ((uint64_t{1} << (8 * rest)) - 1);
    }
  }
  return prefix;
}

SQLTruthValue SQLValueStore::Compare(const SQLValueStore* a, const SQLValueStore* b, SQLCompOperator op) const {
  // A null scalar on either side makes the result unknown before types or operator are looked at.
  // Arrays pass, since their own flag is ignored.
  if ((a->_type != SQL_ARRAY && a->_null) || (b->_type != SQL_ARRAY && b->_null)) return TV_UNKNOWN;
  if (a->_type == SQL_ARRAY) {
    // Only a false element ends the loop early. An unknown one does not, because a later unequal
    // pair still turns the result false: [1, null] against [2, null] is false.
    SQLTruthValue running = TV_TRUE;
    int32_t n = a->_value;
    // Elements b lacks count as unknown, never as memory past b's array.
    for (int32_t i = 0; i < n && running != TV_FALSE; ++i) {
      if (b->_type != SQL_ARRAY || i >= b->_value) {
        running = TVAnd(running, TV_UNKNOWN);
        continue;
      }
      running = TVAnd(running, Compare(a->GetElement(i), b->GetElement(i), SQLCompEQ));
    }
    // Elements are compared for equality whatever op is; only <> negates the result, and an
    // unknown result stays unknown.
    return op == SQLCompNE ? TVNot(running) : running;
  }
  SQLType domain = a->_type;
  if (a->_type != b->_type) {
    // Integer and real are the one mixed pair allowed. For other pairs the abort names the operand
    // that is not a number, or b's type when a is one.
    if ((a->_type == SQL_INTEGER && b->_type == SQL_REAL) || (a->_type == SQL_REAL && b->_type == SQL_INTEGER))
      domain = SQL_REAL;
    else
      SQLAbort(__FILE__, __LINE__, "Unexpected type %d",
               static_cast<int>(a->_type == SQL_INTEGER || a->_type == SQL_REAL ? b->_type : a->_type));
  }
  int c = 0;
  switch (domain) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS: c = three_way(a->_value, b->_value); break;
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS: c = three_way(a->Wide(), b->Wide()); break;
    case SQL_REAL: {
      double x = a->_type == SQL_REAL ? a->GetReal() : static_cast<double>(a->_value);
      double y = b->_type == SQL_REAL ? b->GetReal() : static_cast<double>(b->_value);
      c = x < y ? -1 : (x == y ? 0 : 1);
      break;
    }
    case SQL_STRING:
      // Equality needs only a yes or no, so c is 0 or 1 here and its sign carries no order; the
      // other operators need the real order.
      if (op == SQLCompEQ)
        c = VSSmbs_strequal_with_padding(a->GetString(), a->_value, b->GetString(), b->_value) ? 0 : 1;
      else
        c = SQLStringOrder(a->GetString(), a->_value, b->GetString(), b->_value);
      break;
    default: SQLAbort(__FILE__, __LINE__, "Unexpected type %d", static_cast<int>(domain));
  }
  bool r = false;
  switch (op) {
    case SQLCompEQ: r = c == 0; break;
    case SQLCompNE: r = c != 0; break;
    case SQLCompLT: r = c < 0; break;
    case SQLCompGT: r = c > 0; break;
    case SQLCompLE: r = c <= 0; break;
    case SQLCompGE: r = c >= 0; break;
    default: SQLAbort(__FILE__, __LINE__, "Unexpected compOper %d", static_cast<int>(op));
  }
  return r ? TV_TRUE : TV_FALSE;
}

// The caller passes a sum already computed in 64 bits: 2147483647 + 1 arrives as 2147483648 and
// throws. The message buffer cuts an overlong text instead of overrunning.
int32_t SQLIntegerResult(int64_t value, const char* what) {
  if (value < INT32_MIN || value > INT32_MAX) {
    char text[128];
    std::snprintf(text, sizeof text, "%s is outside the range of an integer", what);
    throw SQLExDENumericValueOutOfRange(SQLString(text));
  }
  return static_cast<int32_t>(value);
}

namespace {

// Adds as unsigned because signed overflow is undefined in C++; the result wraps around. Used for
// day counts, while integer sums go through SQLIntegerResult.
int32_t add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The 64-bit counterpart for seconds: INT64_MAX + 1 becomes INT64_MIN.
int64_t add64(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace

// The operands are read before the setter runs, so this store may itself be a or b. A null operand
// only sets the flag, and the store keeps its former type and value.
void SQLValueStore::Add(const SQLValueStore* a, const SQLValueStore* b) {
  if ((a->_type != SQL_ARRAY && a->_null) || (b->_type != SQL_ARRAY && b->_null)) {
    SetNull();
    return;
  }
  // Holds the type to report. Supported pairs return from inside the switch, so the code after it
  // is reached only on an unsupported one.
  SQLType bad = SQL_UNDEFINED;
  switch (a->_type) {
    case SQL_INTEGER:
      if (b->_type == SQL_INTEGER)
        return SetInteger(SQLIntegerResult(static_cast<int64_t>(a->_value) + b->_value, "An integer sum"));
      if (b->_type == SQL_REAL) return SetReal(static_cast<double>(a->_value) + b->GetReal());
      bad = b->_type;
      break;
    case SQL_REAL:
      if (b->_type == SQL_REAL) return SetReal(a->GetReal() + b->GetReal());
      return SetReal(a->GetReal() + static_cast<double>(b->_value));
    case SQL_DATE: return SetDate(add32(a->_value, b->_value));
    case SQL_INTERVAL_DAYS:
      // An interval plus a date is a date, the same result as with the operands the other way
      // round.
      if (b->_type == SQL_DATE) return SetDate(add32(a->_value, b->_value));
      if (b->_type == SQL_INTERVAL_DAYS) return SetIntervalDays(add32(a->_value, b->_value));
      bad = b->_type;
      break;
    case SQL_TIMESTAMP: return SetTimestamp(add64(a->Wide(), b->Wide()));
    case SQL_INTERVAL_SECONDS:
      if (b->_type == SQL_TIMESTAMP) return SetTimestamp(add64(a->Wide(), b->Wide()));
      if (b->_type == SQL_INTERVAL_SECONDS) return SetIntervalSeconds(add64(a->Wide(), b->Wide()));
      bad = b->_type;
      break;
    default: bad = a->_type; break;
  }
  SQLAbort(__FILE__, __LINE__, "Unexpected type %d", static_cast<int>(bad));
}

void SQLValueStore::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  // Without the flag nothing is formatted. Array elements pass through this test again when Log
  // recurses.
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  if (_type != SQL_ARRAY && _null) {
    log << "NULL";
    return;
  }
  char text[64];
  switch (_type) {
    case SQL_UNDEFINED: log << "<Undefined>"; break;
    case SQL_INTEGER: log << "Int:" << _value; break;
    case SQL_STRING:
      log << "Str:'";
      // Writes at most 4096 bytes of the string, going by the stored length and not by a NUL.
      log.LogBytes(GetString(), _value < 4096 ? _value : 4096);
      log << "'";
      break;
    case SQL_REAL: log << "Real:" << GetReal(); break;
    case SQL_DATE: {
      int y, m, d;
      // A result of 0 means the day number is a calendar date; otherwise the trace shows Invalid
      // beside the raw number.
      if (num_to_date(_value, &y, &m, &d) == 0) std::snprintf(text, sizeof text, "%04d/%02d/%02d", y, m, d);
      else std::snprintf(text, sizeof text, "Invalid");
      log << "Date:" << _value << "<" << text << ">";
      break;
    }
    case SQL_TIMESTAMP: {
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
      al_unpack_utc(static_cast<int32_t>(static_cast<uint32_t>(Wide())), &y, &mo, &d, &h, &mi, &s);
      std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
      log << "Time:" << Wide() << "<" << text << ">";
      break;
    }
    case SQL_INTERVAL_DAYS: log << "IntD:" << _value; break;
    case SQL_INTERVAL_SECONDS: log << "IntH:" << Wide(); break;
    case SQL_ARRAY:
      log << "Arr:[";
      // Each element is written with its index, so [5, null] reads Arr:[0:Int:5,1:NULL].
      for (int32_t i = 0; i < _value; ++i) {
        if (i) log << ",";
        log << i << ":";
        GetElement(i)->Log();
      }
      log << "]";
      break;
    default: log << "?:???"; break;
  }
}
