// Shared types and helpers of the SQL engine: the truth type, the value
// types, the owned text SQLString, the CRC-32 hash, number and pointer
// texts, the execution-tree cache key ShortArray, and SQLProcessor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "general/lib/al_1/crypt/al_crc32.h"

// The engine's truth type.
enum Bool : int { False = 0, True = 1 };

// Value types; single bits so that sets of types are masks.
enum SQLType : int {
  SQL_UNDEFINED = 0,
  SQL_INTEGER = 1,
  SQL_STRING = 2,
  SQL_REAL = 4,
  SQL_DATE = 8,
  SQL_TIMESTAMP = 16,
  SQL_INTERVAL_DAYS = 32,
  SQL_INTERVAL_SECONDS = 64,
  SQL_ARRAY = 128,
};

// Owned, NUL-terminated byte text. Invariant: length + 1 <= capacity; a
// buffer made for a text of length n has capacity n + 10.
class SQLString {
 public:
  // The character set of a text handed in or asked for; every conversion is
  // the identity in this build.
  enum CharSet { Internal = 0, External = 1 };

  SQLString();
  SQLString(const char* text, CharSet set = Internal);
  SQLString(const char* bytes, int length, CharSet set);
  explicit SQLString(int n);
  SQLString(const SQLString& other);
  ~SQLString();

  SQLString operator+(const SQLString& other) const;
  SQLString& operator+=(const SQLString& other);
  SQLString& operator=(const SQLString& other);
  Bool operator==(const SQLString& other) const;

  // Copies at most size - 1 bytes and always terminates (size >= 1).
  void Print(char* destination, int size, CharSet set = Internal) const;
  const char* GetString(CharSet set = Internal) const { return _text.get(); }
  int Length() const { return _length; }
  int Capacity() const { return _capacity; }
  uint32_t Hash() const;

 private:
  std::unique_ptr<char[]> _text;
  int32_t _capacity;
  int32_t _length;
};

// Standard reflected CRC-32 (IEEE 802.3) of count bytes, continuing from
// start (0 for a fresh CRC): the base library's.
inline uint32_t calc_crc(uint32_t start, const void* bytes, size_t count) { return al_crc32(start, bytes, count); }

// Decimal text of a value in one static buffer, valid until the next call.
const char* bs8_to_ascii(int64_t value);
const char* long_to_ascii(int32_t value);
// The address as hexadecimal, two digits a byte in ascending memory order
// (least significant byte first); one static buffer.
const char* ptr_to_ascii(const void* address);
// "INTEGER" ... "INTERVAL SECONDS"; any other type is a fatal stop.
const char* SQLGetTypeName(SQLType type);

// Key of cached execution trees: a count and owned 16-bit elements.
class ShortArray {
 public:
  ShortArray(int16_t count, const int16_t* elements);
  ShortArray(const ShortArray& other);
  ShortArray& operator=(const ShortArray&) = delete;
  ~ShortArray();
  Bool Equal(const ShortArray& other) const;
  int16_t Count() const { return _count; }
  const int16_t* Elements() const { return _elements.get(); }
  // calc_crc over the elements' bytes, 2 per element, in memory order.
  uint32_t Hash() const;

 private:
  int16_t _count;
  std::unique_ptr<int16_t[]> _elements;
};

// Process-wide start and stop: installs the engine's out-of-memory handler
// at static construction and runs the exit steps in a fixed order at exit.
class SQLProcessor {
 public:
  // The steps at exit, run in this order; later layers register theirs.
  enum ExitStep { SchemaCache = 0, StatementCache = 1, WireClient = 2, Roles = 3, NrExitSteps = 4 };
  static void SetExitStep(ExitStep step, void (*function)());
  // The "No more memory" text of every "QP501" record.
  static const SQLString& NoMoreMemory();

  SQLProcessor();
  ~SQLProcessor();
  SQLProcessor(const SQLProcessor&) = delete;
  SQLProcessor& operator=(const SQLProcessor&) = delete;
};
