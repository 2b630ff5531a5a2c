// SQLString: the engine's owned text, with the capacity rule length + 10.
#include <cstring>
#include <memory>
#include <new>

#include "db/lib/sql/Common/sql_common.h"

namespace {

// Implements the owned text and the tree-cache key, both of which copy the caller's data into heap
// memory of their own. A text's length is stored apart from its terminator, so zero bytes inside
// it count when it is compared, hashed or appended. Constructors allocate 10 bytes more than the
// length asked for, and += and = keep the buffer until the new length reaches the capacity. The
// CharSet arguments are ignored.
std::unique_ptr<char[]> new_buffer(int32_t capacity) {
  auto p = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(capacity));
  p[0] = '\0';
  return p;
}

// A null pointer counts as an empty text.
int32_t text_length(const char* text) { return text ? static_cast<int32_t>(std::strlen(text)) : 0; }

}  // namespace

SQLString::SQLString() : _text(new_buffer(10)), _capacity(10), _length(0) {}

SQLString::SQLString(const char* text, CharSet)
    : _capacity(text_length(text) + 10), _length(text_length(text)) {
  _text = new_buffer(_capacity);
  // The length test also keeps a null text away from memcpy.
  if (_length) std::memcpy(_text.get(), text, static_cast<size_t>(_length));
  _text[_length] = '\0';
}

// Takes exactly length bytes, zero bytes included; a length of zero or less gives an empty text
// and bytes is not read.
SQLString::SQLString(const char* bytes, int length, CharSet)
    : _capacity((length > 0 ? length : 0) + 10), _length(length > 0 ? length : 0) {
  _text = new_buffer(_capacity);
  if (_length) std::memcpy(_text.get(), bytes, static_cast<size_t>(_length));
  _text[_length] = '\0';
}

SQLString::SQLString(int n) : _capacity((n > 0 ? n : 0) + 10), _length(0) {
  _text = new_buffer(_capacity);
}

// Capacity follows the other text's length, not its capacity: copying a 1-byte text that sits in a
// 28-byte buffer allocates 11.
SQLString::SQLString(const SQLString& other)
    : _text(new_buffer(other._length + 10)), _capacity(other._length + 10), _length(other._length) {
  std::memcpy(_text.get(), other._text.get(), static_cast<size_t>(_length) + 1);
}

SQLString::~SQLString() = default;

SQLString SQLString::operator+(const SQLString& other) const {
  SQLString sum(_length + other._length);
  std::memcpy(sum._text.get(), _text.get(), static_cast<size_t>(_length));
  std::memcpy(sum._text.get() + _length, other._text.get(), static_cast<size_t>(other._length) + 1);
  // The int constructor only reserves room and leaves the length at 0, so it is set here.
  sum._length = _length + other._length;
  return sum;
}

SQLString& SQLString::operator+=(const SQLString& other) {
  int32_t n = _length + other._length;
  // Equality must grow too, because the terminator needs a byte: 9 bytes fit a capacity of 10, 10
  // bytes do not.
  if (n >= _capacity) {
    auto bigger = new_buffer(n + 10);  // may throw: this text stays as it was
    std::memcpy(bigger.get(), _text.get(), static_cast<size_t>(_length));
    // In x += x this replaces other._text as well; the old bytes are already in the new buffer, so
    // the memmove below still finds them.
    _text = std::move(bigger);
    _capacity = n + 10;
  }
  // other may be this text itself: copy its bytes before the length changes.
  std::memmove(_text.get() + _length, other._text.get(), static_cast<size_t>(other._length));
  _length = n;
  _text[_length] = '\0';
  return *this;
}

SQLString& SQLString::operator=(const SQLString& other) {
  if (this == &other) return *this;
  // The buffer never shrinks here: a shorter text keeps the present capacity.
  if (other._length >= _capacity) {
    _text = new_buffer(other._length + 10);
    _capacity = other._length + 10;
  }
  std::memcpy(_text.get(), other._text.get(), static_cast<size_t>(other._length) + 1);
  _length = other._length;
  return *this;
}

Bool SQLString::operator==(const SQLString& other) const {
  return (_length == other._length && std::memcmp(_text.get(), other._text.get(), static_cast<size_t>(_length)) == 0) ? True
                                                                                                           : False;
}

void SQLString::Print(char* destination, int size, CharSet) const {
  if (!destination || size < 1) return;
  int n = _length < size - 1 ? _length : size - 1;
  std::memcpy(destination, _text.get(), static_cast<size_t>(n));
  destination[n] = '\0';
}

uint32_t SQLString::Hash() const { return calc_crc(0, _text.get(), static_cast<size_t>(_length)); }

// A count of zero or less gives an empty key and elements is not read. _count is declared before
// _elements, so it is already set when the allocation is sized.
ShortArray::ShortArray(int16_t count, const int16_t* elements)
    : _count(count > 0 ? count : 0),
      _elements(std::make_unique_for_overwrite<int16_t[]>(static_cast<size_t>(_count > 0 ? _count : 1))) {
  if (_count) std::memcpy(_elements.get(), elements, sizeof(int16_t) * static_cast<size_t>(_count));
}

ShortArray::ShortArray(const ShortArray& other) : ShortArray(other._count, other._elements.get()) {}

ShortArray::~ShortArray() = default;

Bool ShortArray::Equal(const ShortArray& other) const {
  if (_count != other._count) return False;
  for (int k = 0; k < _count; ++k)
    if (_elements[k] != other._elements[k]) return False;
  return True;
}

// Covers the same bytes that Equal compares, so equal keys have equal hashes.
uint32_t ShortArray::Hash() const { return calc_crc(0, _elements.get(), sizeof(int16_t) * static_cast<size_t>(_count)); }

// Every program that uses the engine's texts also gets the start and stop
// object (it sits in its own file of this library).
extern SQLProcessor* sql_processor_instance;
__attribute__((used)) static SQLProcessor** const keep_processor = &sql_processor_instance;
