// SQLTokenString: the growable byte string of typed items that carries
// everything between the client SQL engine and a database driver, written
// by appending and read sequentially through a read offset.
//
// Item format (no padding, multi-byte payloads in the writer's byte order:
// little endian on the client; a 64-bit value is its low half first):
//   TYPE  NAME           PAYLOAD                               SIZE
//   1     SQLNWTbs1      signed byte                           2
//   2     SQLNWTbs2      signed 16-bit                         3
//   3     SQLNWTbs4      signed 32-bit                         5
//   4     SQLNWTbs8      signed 64-bit                         9
//   5     SQLNWTdouble   8-byte real (the writer's format)     9
//   6     SQLNWTmemory   signed 16-bit length n, n bytes       3 + n
//   7     SQLNWTtoken    16-bit token code (SQLNWToken)        3
// A type token is a token item with a code 101-107 (SQL_STRING, INTEGER,
// REAL, DATE, TIMESTAMP, INTERVAL DAYS, INTERVAL SECONDS).
//
// Every read checks the item's type byte and the bytes left and throws
// SQLException "QP999" (native 304) naming what it expected where, so a
// malformed string from a peer never makes a reader go past its length.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "db/lib/sql/Common/sql_common.h"
#include "db/lib/sql/NetWork/sql_nwtoken.h"

enum SQLNWTokenType : int8_t {
  SQLNWTbs1 = 1,
  SQLNWTbs2 = 2,
  SQLNWTbs4 = 3,
  SQLNWTbs8 = 4,
  SQLNWTdouble = 5,
  SQLNWTmemory = 6,
  SQLNWTtoken = 7,
};

class SQLTokenString {
 public:
  // Direction of ConvertDataFormat: 0 a string just received, 1 a reply
  // about to be sent.
  enum Direction { Received = 0, ToSend = 1 };
  // The most bytes a memory item carries.
  static constexpr int32_t MaxMemoryLength = 32767;

  explicit SQLTokenString(int32_t capacity);
  // A copy of a received block: capacity = length = its length.
  SQLTokenString(const char* bytes, int32_t length);
  SQLTokenString(const SQLTokenString&) = delete;
  SQLTokenString& operator=(const SQLTokenString&) = delete;
  ~SQLTokenString();

  void Reset() { _length = _readOffset = 0; }
  int32_t Length() const { return _length; }
  int32_t Capacity() const { return _capacity; }
  void GetString(const char** bytes, int32_t* length) const {
    *bytes = _buffer.get();
    *length = _length;
  }
  void SetString(const char* bytes, int32_t length);
  int32_t GetReadOffset() const { return _readOffset; }
  void SetReadOffset(int32_t offset) const { _readOffset = offset; }
  // Sets the length; one outside 0..capacity stops the program.
  void Truncate(int32_t length) {
    if (length < 0 || length > _capacity) TruncateOutside(length);
    _length = length;
  }
  // For encoders that write their items straight into the buffer: room for
  // k bytes past the length, and the buffer (valid until it grows again).
  // What is written there counts once Truncate sets the new length.
  char* Reserve(int32_t k) {
    if (_length > _capacity - k) IncreaseBuffer(k);
    return _buffer.get();
  }
  // The buffer, for such encoders that checked the room themselves.
  char* Buffer() { return _buffer.get(); }
  Bool AtEnd() const { return _readOffset >= _length ? True : False; }
  // The type byte at the read offset (not consumed); 0 at the end.
  int TypeCurrent() const;

  void AppendTokenString(const SQLTokenString& other);
  void PrependTokenString(const SQLTokenString& other);

  void AppendBs1(int8_t v) {
    char* p = Room(2);
    p[0] = SQLNWTbs1;
    p[1] = static_cast<char>(v);
  }
  void AppendBs2(int16_t v) { Put(SQLNWTbs2, &v, 2); }
  void AppendBs4(int32_t v) { Put(SQLNWTbs4, &v, 4); }
  void AppendBs8(int64_t v) { Put(SQLNWTbs8, &v, 8); }
  void AppendDouble(double v) { Put(SQLNWTdouble, &v, 8); }
  void AppendToken(int16_t code) { Put(SQLNWTtoken, &code, 2); }
  // A memory item; a length outside 0..32767 throws "22001" (string data,
  // right truncation) and writes nothing.
  void AppendMemory(const void* bytes, int32_t length) {
    if (length < 0 || length > MaxMemoryLength) MemoryTooLong(length);
    // The item reserves one byte more than it writes.
    if (_length > _capacity - (length + 4)) IncreaseBuffer(length + 4);
    char* p = _buffer.get() + _length;
    auto n = static_cast<int16_t>(length);
    p[0] = SQLNWTmemory;
    std::memcpy(p + 1, &n, 2);
    CopyBytes(p + 3, bytes, length);
    _length += 3 + length;
  }
  // memcpy of n bytes, short ones without a call (item payloads are short).
  static void CopyBytes(void* to, const void* from, int32_t n) {
    auto* t = static_cast<char*>(to);
    const auto* f = static_cast<const char*>(from);
    if (n >= 8 && n <= 16) {
      std::memcpy(t, f, 8);
      std::memcpy(t + n - 8, f + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(t, f, 4);
      std::memcpy(t + n - 4, f + n - 4, 4);
    } else if (n > 0 && n < 4) {
      t[0] = f[0];
      t[n / 2] = f[n / 2];
      t[n - 1] = f[n - 1];
    } else if (n > 16) {
      std::memcpy(t, f, static_cast<size_t>(n));
    }
  }
  void AppendType(SQLType type);

  // Write a whole bs2 / bs4 item at a byte offset inside the string.
  void PutBs2(int16_t v, int32_t offset);
  void PutBs4(int32_t v, int32_t offset);

  int8_t GetBs1() const { return static_cast<int8_t>(Take(SQLNWTbs1, 2)[1]); }
  int16_t GetBs2() const { return Read<int16_t>(SQLNWTbs2); }
  int32_t GetBs4() const { return Read<int32_t>(SQLNWTbs4); }
  int64_t GetBs8() const { return Read<int64_t>(SQLNWTbs8); }
  double GetDouble() const { return Read<double>(SQLNWTdouble); }
  int16_t GetToken() const { return Read<int16_t>(SQLNWTtoken); }
  int16_t PeekToken() const {
    int16_t code = GetToken();
    _readOffset -= 3;
    return code;
  }
  // A pointer into the string (not a copy) and the length.
  void GetMemory(const char** bytes, int16_t* length) const;
  SQLType GetType() const;

  // Converts every item in place for a peer of another byte order or real
  // format (the real-format codes of al_convert_double).
  void ConvertDataFormat(Bool swapBytes, int senderRealFormat, int readerRealFormat, Direction direction);
  void Log() const;

  // The capacity the growth rule gives a buffer of the given capacity that
  // must take needed more bytes.
  static int32_t GrownCapacity(int32_t capacity, int32_t needed);

 private:
  void IncreaseBuffer(int32_t needed);
  char* Room(int32_t k) {
    if (_length > _capacity - k) IncreaseBuffer(k);
    char* p = _buffer.get() + _length;
    _length += k;
    return p;
  }
  void Put(char type, const void* payload, int32_t n) {
    char* p = Room(n + 1);
    p[0] = type;
    std::memcpy(p + 1, payload, static_cast<size_t>(n));
  }
  const char* Take(char type, int32_t k) const {
    if (_readOffset < 0 || _length - _readOffset < k || _buffer[_readOffset] != type) Malformed(type, k);
    const char* p = _buffer.get() + _readOffset;
    _readOffset += k;
    return p;
  }
  template <class T>
  T Read(char type) const {
    const char* p = Take(type, 1 + static_cast<int32_t>(sizeof(T)));
    T v;
    std::memcpy(&v, p + 1, sizeof v);
    return v;
  }
  [[noreturn]] void Malformed(char type, int32_t k) const;
  [[noreturn]] void TruncateOutside(int32_t length) const;
  [[noreturn]] static void MemoryTooLong(int32_t length);

  std::unique_ptr<char[]> _buffer;
  int32_t _capacity;
  int32_t _length = 0;
  mutable int32_t _readOffset = 0;
};

// Spare strings for copies of received bytes. Every request a driver takes
// and every reply a client gets is copied once or more; taking a spare
// string instead of allocating one spares an allocation and a free per
// exchange. Not for use from more than one thread.
class SQLTokenStringSpares {
 public:
  // A copy of the bytes (read offset 0) that goes back to the spares when
  // it leaves scope.
  class Held {
   public:
    Held(SQLTokenStringSpares* spares, std::unique_ptr<SQLTokenString> string)
        : _spares(spares), _string(std::move(string)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { _spares->GiveBack(std::move(_string)); }
    SQLTokenString& operator*() const { return *_string; }
    SQLTokenString* operator->() const { return _string.get(); }

   private:
    SQLTokenStringSpares* _spares;
    std::unique_ptr<SQLTokenString> _string;
  };

  // A copy of the bytes (read offset 0), a spare one when there is one.
  std::unique_ptr<SQLTokenString> Take(const char* bytes, int32_t length);
  Held Hold(const char* bytes, int32_t length) { return Held(this, Take(bytes, length)); }
  // Keeps a few ordinary strings; a large one's buffer is let go.
  void GiveBack(std::unique_ptr<SQLTokenString> string);

 private:
  static constexpr size_t kKept = 16;
  static constexpr int32_t kKeptCapacity = 64 * 1024;
  std::unique_ptr<SQLTokenString> _kept[kKept];
  size_t _count = 0;
};
