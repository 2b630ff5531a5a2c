// SQLTokenString: growth, whole-string operations, patching, type tokens,
// byte-order conversion and the trace. The item layout is in the header.
#include "db/lib/sql/NetWork/sql_tokenstring.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "general/lib/al_1/num/al_number.h"

namespace {

// Gives null for an unknown type, so callers that read the type from the data check it with
// payload_size first.
const char* type_name(int type) {
  switch (type) {
    case SQLNWTbs1: return "SQLNWTbs1";
    case SQLNWTbs2: return "SQLNWTbs2";
    case SQLNWTbs4: return "SQLNWTbs4";
    case SQLNWTbs8: return "SQLNWTbs8";
    case SQLNWTdouble: return "SQLNWTdouble";
    case SQLNWTmemory: return "SQLNWTmemory";
    case SQLNWTtoken: return "SQLNWTtoken";
    default: return nullptr;
  }
}

// Payload bytes of the fixed-size items (memory items: the length word).
int32_t payload_size(int type) {
  // -1 marks a byte that is no item type. For a memory item only the length word is counted, and
  // the caller adds the content after reading that length.
  switch (type) {
    case SQLNWTbs1: return 1;
    case SQLNWTbs2:
    case SQLNWTtoken:
    case SQLNWTmemory: return 2;
    case SQLNWTbs4: return 4;
    case SQLNWTbs8:
    case SQLNWTdouble: return 8;
    default: return -1;
  }
}

[[noreturn]] void malformed(const char* what, int32_t offset, int32_t length) {
  char text[160];
  std::snprintf(text, sizeof text, "Malformed token string: %s at offset %d of %d bytes", what,
                static_cast<int>(offset), static_cast<int>(length));
  throw SQLExKDBError(304, SQLString(text));
}

void reverse(char* p, int n) { std::reverse(p, p + n); }

// One row pairs an SQL type with its wire code. AppendType searches by type and GetType by code,
// so a new type needs just one row to work both ways.
struct TypeToken {
  SQLType type;
  int16_t code;
};
const TypeToken kTypeTokens[] = {
    {SQL_STRING, SQLNWTTypeString},         {SQL_INTEGER, SQLNWTTypeInteger},
    {SQL_REAL, SQLNWTTypeReal},             {SQL_DATE, SQLNWTTypeDate},
    {SQL_TIMESTAMP, SQLNWTTypeTimeStamp},   {SQL_INTERVAL_DAYS, SQLNWTTypeIntervalDays},
    {SQL_INTERVAL_SECONDS, SQLNWTTypeIntervalSeconds},
};

}  // namespace

// The buffer is left uninitialised; only the bytes below _length have meaning. A negative capacity
// counts as 0.
SQLTokenString::SQLTokenString(int32_t capacity)
    : _buffer(std::make_unique_for_overwrite<char[]>(static_cast<size_t>(capacity > 0 ? capacity : 0))),
      _capacity(capacity > 0 ? capacity : 0) {}

SQLTokenString::SQLTokenString(const char* bytes, int32_t length)
    : _buffer(std::make_unique_for_overwrite<char[]>(static_cast<size_t>(length > 0 ? length : 0))),
      _capacity(length > 0 ? length : 0) {
  if (_capacity) std::memcpy(_buffer.get(), bytes, static_cast<size_t>(_capacity));
  _length = _capacity;
}

SQLTokenString::~SQLTokenString() = default;

// Multiplies the capacity until it is larger than capacity + needed. The factor is big for small
// buffers and approaches 1.3 for large ones: 0 bytes with 5 needed gives 14, and 20 bytes with 3
// needed gives 62.
int32_t SQLTokenString::GrownCapacity(int32_t capacity, int32_t needed) {
  // The rule multiplies: a buffer of 0 bytes starts from 1, which grows.
  int64_t target = static_cast<int64_t>(capacity) + needed;
  // The sum is formed in 64 bits so that it cannot wrap. A target of INT32_MAX or more is refused,
  // as no 32-bit capacity could exceed it.
  if (needed < 0 || target >= INT32_MAX) throw std::bad_alloc();
  double c = capacity > 0 ? capacity : 1;
  do {
    c = std::trunc(c * std::pow(1.3, 1.0 + 1.0 / ((c + 10.0) * 0.01)));
  } while (c <= static_cast<double>(target));
  // The last multiplication can overshoot the 32-bit range, so the result is capped; it still
  // exceeds the target.
  return c >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(c);
}

// needed is added to the capacity, not to the length, so the new buffer has at least that much
// room past the length.
void SQLTokenString::IncreaseBuffer(int32_t needed) {
  int32_t c = GrownCapacity(_capacity, needed);
  // On failure the old buffer stays.
  auto bigger = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(c));
  // Copies only the bytes below _length. What an encoder wrote past it after Reserve is lost here
  // unless Truncate has already counted it.
  if (_length) std::memcpy(bigger.get(), _buffer.get(), static_cast<size_t>(_length));
  _buffer = std::move(bigger);
  _capacity = c;
}

// Replaces the content but leaves the read offset where it was, so a caller that reuses a string
// has to set that too.
void SQLTokenString::SetString(const char* bytes, int32_t length) {
  if (length < 0) length = 0;
  if (length > _capacity) IncreaseBuffer(length);
  if (length) std::memmove(_buffer.get(), bytes, static_cast<size_t>(length));
  _length = length;
}

void SQLTokenString::TruncateOutside(int32_t length) const {
  SQLAbort(__FILE__, __LINE__, "Truncate to %d outside the capacity %d", static_cast<int>(length),
           static_cast<int>(_capacity));
}

// 0 is not an item type, so it can stand for the end. The cast keeps bytes above 127 from turning
// negative.
int SQLTokenString::TypeCurrent() const {
  if (_readOffset < 0 || _readOffset >= _length) return 0;
  return static_cast<unsigned char>(_buffer[_readOffset]);
}

void SQLTokenString::AppendTokenString(const SQLTokenString& other) {
  // Read before anything changes, so a string can be appended to itself: the buffer is looked up
  // again after growth, and n is still the old length.
  int32_t n = other._length;
  // Written as a subtraction because _length + n could overflow 32 bits.
  if (_length > _capacity - n) IncreaseBuffer(n);
  if (n) std::memmove(_buffer.get() + _length, other._buffer.get(), static_cast<size_t>(n));
  _length += n;
}

void SQLTokenString::PrependTokenString(const SQLTokenString& other) {
  int32_t n = other._length;
  if (_length > _capacity - n) IncreaseBuffer(n);
  // Source and target overlap, hence memmove. Putting 3 bytes before 10 shifts the old ones to
  // offsets 3 to 12.
  std::memmove(_buffer.get() + n, _buffer.get(), static_cast<size_t>(_length));
  // The front n bytes are untouched by the move, so other may be this string.
  if (n) std::memmove(_buffer.get(), other._buffer.get(), static_cast<size_t>(n));
  _length += n;
}

void SQLTokenString::MemoryTooLong(int32_t length) {
  char text[96];
  std::snprintf(text, sizeof text, "Value of %d bytes does not fit a memory item (at most %d)", static_cast<int>(length),
                static_cast<int>(MaxMemoryLength));
  throw SQLExDEStringDataRightTruncation(SQLString(text));
}

void SQLTokenString::AppendType(SQLType type) {
  for (const TypeToken& t : kTypeTokens)
    if (t.type == type) return AppendToken(t.code);
  // Reached only when the table has no row for the type, as a match returns from the loop.
  SQLAbort(__FILE__, __LINE__, "Unexpected type %d", static_cast<int>(type));
}

// Overwrites three bytes that are already counted in the length, which stays the same; in a string
// of 10 bytes the last valid offset is 7. The offset should be the start of an item of the same
// size, or the items after it can no longer be read.
void SQLTokenString::PutBs2(int16_t v, int32_t offset) {
  if (offset < 0 || offset > _length - 3) SQLAbort(__FILE__, __LINE__, "PutBs2 at offset %d", static_cast<int>(offset));
  _buffer[offset] = SQLNWTbs2;
  std::memcpy(_buffer.get() + offset + 1, &v, 2);
}

// Works like PutBs2 with a five-byte item, so a string of 10 bytes allows offsets 0 to 5.
void SQLTokenString::PutBs4(int32_t v, int32_t offset) {
  if (offset < 0 || offset > _length - 5) SQLAbort(__FILE__, __LINE__, "PutBs4 at offset %d", static_cast<int>(offset));
  _buffer[offset] = SQLNWTbs4;
  std::memcpy(_buffer.get() + offset + 1, &v, 4);
}

// Take moves past the type byte and the length word, and the content is skipped only after its
// length is checked. The pointer handed out refers to the buffer and is lost when the string grows
// or is destroyed.
void SQLTokenString::GetMemory(const char** bytes, int16_t* length) const {
  const char* p = Take(SQLNWTmemory, 3);
  int16_t n;
  std::memcpy(&n, p + 1, 2);
  if (n < 0 || _length - _readOffset < n) {
    // Steps back to the start of the item, so that the message names its offset and a caller that
    // catches the error finds the read offset unmoved.
    _readOffset -= 3;
    malformed(n < 0 ? "negative SQLNWTmemory length" : "SQLNWTmemory longer than the bytes left", _readOffset, _length);
  }
  *bytes = p + 3;
  *length = n;
  _readOffset += n;
}

SQLType SQLTokenString::GetType() const {
  int16_t code = GetToken();
  for (const TypeToken& t : kTypeTokens)
    if (t.code == code) return t.type;
  // Undoes the read of the token for the same reason as in GetMemory.
  _readOffset -= 3;
  char what[64];
  std::snprintf(what, sizeof what, "unexpected type token %d", static_cast<int>(code));
  malformed(what, _readOffset, _length);
}

// Repeats the checks of Take in the same order to find which one failed. If bytes are left and the
// type matches, the item must be too short; k is its full size with the type byte, so a bs4 item
// is reported as 5 bytes.
void SQLTokenString::Malformed(char type, int32_t k) const {
  char what[96];
  if (_readOffset < 0 || _length - _readOffset < 1)
    std::snprintf(what, sizeof what, "%s expected past the end", type_name(type));
  else if (_buffer[_readOffset] != type)
    std::snprintf(what, sizeof what, "%s expected, type %d found", type_name(type),
                  static_cast<int>(static_cast<unsigned char>(_buffer[_readOffset])));
  else
    std::snprintf(what, sizeof what, "%s of %d bytes cut short", type_name(type), static_cast<int>(k));
  malformed(what, _readOffset, _length);
}

// Walks the items from the front and ignores the read offset. An error can come after earlier
// items have been converted, so the string is then part old, part new and must not be used or
// converted again.
void SQLTokenString::ConvertDataFormat(Bool swapBytes, int senderRealFormat, int readerRealFormat,
                                       Direction direction) {
  int32_t k = 0;
  while (k < _length) {
    int type = static_cast<unsigned char>(_buffer[k]);
    int32_t size = payload_size(type);
    if (size < 0) {
      char what[64];
      std::snprintf(what, sizeof what, "unexpected SQLNWTokenType %d", type);
      malformed(what, k, _length);
    }
    if (_length - (k + 1) < size) malformed("item cut short", k, _length);
    char* p = _buffer.get() + k + 1;
    switch (type) {
      case SQLNWTbs2:
      case SQLNWTtoken:
      case SQLNWTbs4:
      case SQLNWTbs8:
        if (swapBytes) reverse(p, size);
        break;
      case SQLNWTdouble:
        // Doubles depend on the two real formats alone; swapBytes does not touch them.
        if (senderRealFormat != readerRealFormat)
          al_convert_double(reinterpret_cast<unsigned char*>(p), senderRealFormat, readerRealFormat);
        break;
      case SQLNWTmemory: {
        // The length must be read in this machine's byte order: a received one is swapped before
        // the read, one to be sent after it. Read the wrong way round, a length of 8 would appear
        // as 2048. The content bytes are never swapped.
        if (swapBytes && direction == Received) reverse(p, 2);
        int16_t n;
        std::memcpy(&n, p, 2);
        if (swapBytes && direction == ToSend) reverse(p, 2);
        if (n < 0 || _length - (k + 3) < n) malformed("SQLNWTmemory longer than the bytes left", k, _length);
        // Adds the content, so that the step below lands on the next type byte: with n = 8 it
        // moves on by 11 bytes.
        size += n;
        break;
      }
      default: break;
    }
    k += 1 + size;
  }
}

// Prints damaged strings as well, so it reports what it cannot read instead of throwing, and it
// leaves the read offset alone.
void SQLTokenString::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  int32_t k = 0;
  while (k < _length) {
    int type = static_cast<unsigned char>(_buffer[k]);
    int32_t size = payload_size(type);
    if (size < 0) {
      log << "Unimplemented Log(SQLNWTTokenType) " << static_cast<int32_t>(type) << endl;
      // The size of an unknown item cannot be known, so the walk tries again one byte further;
      // what it prints from there on may not be real items.
      ++k;
      continue;
    }
    const char* p = _buffer.get() + k + 1;
    if (_length - (k + 1) < size) {
      log << "(cut short)";
      break;
    }
    log << type_name(type) << " ";
    switch (type) {
      // The detour through int8_t gives the signed value whether or not plain char is signed: a
      // byte of 255 prints as -1.
      case SQLNWTbs1: log << static_cast<int32_t>(static_cast<int8_t>(p[0])) << " "; break;
      case SQLNWTbs2: {
        int16_t v;
        std::memcpy(&v, p, 2);
        log << static_cast<int32_t>(v) << " ";
        break;
      }
      case SQLNWTbs4: {
        int32_t v;
        std::memcpy(&v, p, 4);
        log << v << " ";
        break;
      }
      case SQLNWTbs8: {
        int64_t v;
        std::memcpy(&v, p, 8);
        log << v << " ";
        break;
      }
      case SQLNWTdouble: {
        double v;
        std::memcpy(&v, p, 8);
        log << v << " ";
        break;
      }
      case SQLNWTmemory: {
        int16_t n;
        std::memcpy(&n, p, 2);
        if (n < 0 || _length - (k + 3) < n) {
          log << "(cut short)";
          // A break would only leave the switch, so the loop is ended by moving k to the end.
          k = _length;
          continue;
        }
        log << static_cast<int32_t>(n) << " ";
        for (int i = 0; i < n; ++i) log << static_cast<int32_t>(static_cast<unsigned char>(p[2 + i])) << " ";
        size += n;
        break;
      }
      case SQLNWTtoken: {
        int16_t code;
        std::memcpy(&code, p, 2);
        if (const char* name = SQLNWTokenName(code)) log << name << " ";
        else log << "Unimplemented Log(SQLNWTToken) " << static_cast<int32_t>(code) << endl;
        break;
      }
      default: break;
    }
    k += 1 + size;
  }
  log << endl;
}

// Hands out the spare that came back last and allocates only when none is left. SetString grows
// the spare if the bytes do not fit.
std::unique_ptr<SQLTokenString> SQLTokenStringSpares::Take(const char* bytes, int32_t length) {
  if (_count == 0) return std::make_unique<SQLTokenString>(bytes, length);
  std::unique_ptr<SQLTokenString> string = std::move(_kept[--_count]);
  string->SetString(bytes, length);
  // The spare still has the read offset of its last use, which SetString does not reset.
  string->SetReadOffset(0);
  return string;
}

void SQLTokenStringSpares::GiveBack(std::unique_ptr<SQLTokenString> string) {
  // A string that is not kept is freed when the parameter goes out of scope. With 16 places of at
  // most 64 KB each, the spares hold no more than 1 MB of buffers.
  if (string && _count < kKept && string->Capacity() <= kKeptCapacity) _kept[_count++] = std::move(string);
}
