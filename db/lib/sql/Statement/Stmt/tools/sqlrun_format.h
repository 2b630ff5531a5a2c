// The text forms of sqlrun's output and of its bind values: reals in the
// shortest form that reads back as the same double, day numbers (day 1 is
// 0001-01-01) and timestamps (seconds since 1970-01-01 00:00:00 UTC) as
// dates and times, and text fields with backslashes doubled and line
// breaks as \n.
#pragma once

#include <strings.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sqlrun {

namespace detail {
// Where a short text (at most 32 bytes) is written: straight into a line
// buffer's block, else into `local`; ShortDone keeps the bytes up to end.
template <class Out>
char* ShortRoom(Out& out, char* local) {
  if constexpr (requires { out.Reserve(size_t{32}); })
    return out.Reserve(32);
  else
    return local;
}
template <class Out>
void ShortDone(Out& out, char* room, const char* end) {
  if constexpr (requires { out.Commit(size_t{0}); })
    out.Commit(static_cast<size_t>(end - room));
  else
    out.append(room, static_cast<size_t>(end - room));
}
}  // namespace detail

// The significant digits of the shortest text that reads back as v (the
// first precision of %g worth trying).
inline int ShortestDigits(double v) {
  char text[40];
  const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific).ptr;
  int digits = 0;
  for (const char* p = text; p < end && *p != 'e'; ++p) digits += *p >= '0' && *p <= '9';
  return digits < 1 ? 1 : digits;
}

// Real by trying the precisions of %g one after the other.
inline std::string RealByPrecisions(double v) {
  char text[40];
  int precision = ShortestDigits(v);
  for (; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  // %g writes the exponent form once the exponent reaches the precision:
  // 10 at one digit is "1e+01", where "10" is shorter.
  std::string best = text;
  for (++precision; best.find('e') != std::string::npos && precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, v);
    if (std::strchr(text, 'e')) continue;
    if (std::strlen(text) <= best.size() && std::strtod(text, nullptr) == v) best = text;
    break;
  }
  return best;
}

// The same text built from the shortest digits and their exponent, as %g
// writes them at the precision of those digits: the exponent form below
// 1e-4 and from 10 to the digits' count on, else the digits around a point;
// an exponent form gives way to the plain integer when that is no longer.
// Values beyond 2^53 (whose plain integer need not be the digits followed
// by zeros), NaN and infinities take the way of the precisions.
inline std::string Real(double v) {
  if (!(v > -9007199254740992.0 && v < 9007199254740992.0)) return RealByPrecisions(v);
  char sci[40];
  char* end = std::to_chars(sci, sci + sizeof sci - 1, v, std::chars_format::scientific).ptr;
  *end = '\0';
  const char* p = sci;
  std::string out;
  if (*p == '-') out += *p++;
  char digits[24];
  int n = 0;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  const int exponent = std::atoi(p + 1);
  if (exponent < -4 || exponent >= n) {
    const char* first = sci + (sci[0] == '-');
    const size_t shown = static_cast<size_t>(end - first);
    const size_t plain = static_cast<size_t>(exponent) + 1;
    if (exponent >= n && plain <= 17 && plain <= shown) {
      out.append(digits, static_cast<size_t>(n));
      out.append(plain - static_cast<size_t>(n), '0');
    } else {
      out.append(first, shown);
    }
    return out;
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, static_cast<size_t>(n));
  } else {
    out.append(digits, static_cast<size_t>(exponent) + 1);
    if (exponent + 1 < n) {
      out += '.';
      out.append(digits + exponent + 1, static_cast<size_t>(n - exponent - 1));
    }
  }
  return out;
}

// Appends Real(v). A real of at most four decimals below 2^31 in
// magnitude (most stored amounts and quantities) skips the search for the
// shortest digits: it is m / 10^k for the fewest decimals k whose quotient
// is v again (the division rounds as reading the text back does), and no
// other text of as many decimals or fewer reads back as v, since such texts
// lie 10^-4 apart or more and v's unit in the last place is 2^-22 at most;
// %g writes those digits in the fixed form (from 1e-4 on, below the count
// of digits). Whole numbers ending in 0 and everything else take Real.
// Out is a std::string or a LineBuffer.
template <class Out>
void AppendReal(Out& out, double v) {
  static constexpr double kScale[] = {1, 10, 100, 1000, 10000};
  static constexpr int64_t kPower[] = {1, 10, 100, 1000, 10000};
  if (v > -2147483648.0 && v < 2147483648.0 && v != 0) {
    for (int k = 0; k <= 4; ++k) {
      const double m = std::nearbyint(v * kScale[k]);
      if (m / kScale[k] != v) continue;
      const int64_t n = static_cast<int64_t>(m < 0 ? -m : m);
      if (n % 10 == 0) break;
      char local[32];
      char* const text = detail::ShortRoom(out, local);  // at most 21 bytes: sign, 14 digits, point, 4
      char* p = text;
      if (m < 0) *p++ = '-';
      p = std::to_chars(p, text + 32, n / kPower[k]).ptr;
      if (k > 0) {
        *p++ = '.';
        int64_t fraction = n % kPower[k];
        for (int i = k - 1; i >= 0; --i, fraction /= 10) p[i] = static_cast<char>('0' + fraction % 10);
        p += k;
      }
      detail::ShortDone(out, text, p);
      return;
    }
  }
  out += Real(v);
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
inline int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
inline void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// The day number of 1970-01-01.
constexpr int64_t kEpochDay = 719163;

inline std::string Date(int64_t day) {
  int64_t y;
  unsigned m, d;
  CivilFromDays(day - kEpochDay, &y, &m, &d);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return text;
}

inline std::string Timestamp(int64_t seconds) {
  int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  char text[24];
  std::snprintf(text, sizeof text, " %02d:%02d:%02d", static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return Date(days + kEpochDay) + text;
}

namespace detail {
inline char* TwoDigits(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}
// "YYYY-MM-DD" of a year 0..9999 into p (10 bytes).
inline char* CivilText(char* p, int64_t y, unsigned m, unsigned d) {
  p = TwoDigits(p, static_cast<unsigned>(y / 100));
  p = TwoDigits(p, static_cast<unsigned>(y % 100));
  *p++ = '-';
  p = TwoDigits(p, m);
  *p++ = '-';
  return TwoDigits(p, d);
}
}  // namespace detail

// Appends Date(day) / Timestamp(seconds); years outside 0..9999 (a sign
// or a fifth digit) take the formatted way.
template <class Out>
void AppendDate(Out& out, int64_t day) {
  int64_t y;
  unsigned m, d;
  CivilFromDays(day - kEpochDay, &y, &m, &d);
  if (y < 0 || y > 9999) {
    out += Date(day);
    return;
  }
  char local[32];
  char* const text = detail::ShortRoom(out, local);
  detail::ShortDone(out, text, detail::CivilText(text, y, m, d));
}
template <class Out>
void AppendTimestamp(Out& out, int64_t seconds) {
  int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  if (y < 0 || y > 9999) {
    out += Timestamp(seconds);
    return;
  }
  char local[32];
  char* const text = detail::ShortRoom(out, local);
  char* p = detail::CivilText(text, y, m, d);
  const unsigned r = static_cast<unsigned>(rest);
  *p++ = ' ';
  p = detail::TwoDigits(p, r / 3600);
  *p++ = ':';
  p = detail::TwoDigits(p, r / 60 % 60);
  *p++ = ':';
  detail::ShortDone(out, text, detail::TwoDigits(p, r % 60));
}

// "YYYY-MM-DD" as a day number; false when it is no valid date.
inline bool ParseDate(const std::string& text, int64_t* day) {
  unsigned y, m, d;
  char tail;
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4u-%2u-%2u%c", &y, &m, &d, &tail) != 3) return false;
  if (m < 1 || m > 12 || d < 1 || d > 31 || y < 1) return false;
  *day = DaysFromCivil(y, m, d) + kEpochDay;
  int64_t yy;
  unsigned mm, dd;
  CivilFromDays(*day - kEpochDay, &yy, &mm, &dd);
  return yy == y && mm == m && dd == d;
}

// Appends Field(bytes, n); a text without a backslash or a line break
// goes in whole.
template <class Out>
void AppendField(Out& out, const char* bytes, size_t n) {
  while (n > 0 && bytes[n - 1] == ' ') --n;
  if (n <= 16) {  // a short text byte by byte: escaped, it takes 32 bytes at most
    char local[32];
    char* const text = detail::ShortRoom(out, local);
    char* q = text;
    for (size_t i = 0; i < n; ++i) {
      const char c = bytes[i];
      if (c == '\\') {
        *q++ = '\\';
        *q++ = '\\';
      } else if (c == '\n') {
        *q++ = '\\';
        *q++ = 'n';
      } else {
        *q++ = c;
      }
    }
    detail::ShortDone(out, text, q);
    return;
  }
  if (!std::memchr(bytes, '\\', n) && !std::memchr(bytes, '\n', n)) {
    out.append(bytes, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] == '\\') out += "\\\\";
    else if (bytes[i] == '\n') out += "\\n";
    else out += bytes[i];
  }
}

inline std::string Field(const char* bytes, size_t n) {
  std::string out;
  AppendField(out, bytes, n);
  return out;
}

// The rows' text on its way to a file descriptor, written with write(2)
// in blocks of the buffer's size: the appends of a row's values go straight
// into the block. What no block holds goes out whole. Flush writes what is
// buffered (before anything else writes to the descriptor); a failed
// write (the reader gone, a full disk) drops what follows and is reported
// by Failed.
class LineBuffer {
 public:
  // The capacity is at least kMinCapacity: room for any number's text.
  static constexpr size_t kMinCapacity = 32;
  explicit LineBuffer(int fd, size_t capacity = 1 << 16)
      : _fd(fd), _capacity(capacity < kMinCapacity ? kMinCapacity : capacity), _begin(new char[_capacity]) {}
  ~LineBuffer() { delete[] _begin; }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  void append(const char* bytes, size_t n) {
    if (n > _capacity - _used) {
      Flush();
      if (n > _capacity) {
        Write(bytes, n);
        return;
      }
    }
    std::memcpy(_begin + _used, bytes, n);
    _used += n;
  }
  void append(size_t n, char c) {
    while (n > 0) {
      if (_used == _capacity) Flush();
      const size_t k = n < _capacity - _used ? n : _capacity - _used;
      std::memset(_begin + _used, c, k);
      _used += k;
      n -= k;
    }
  }
  LineBuffer& operator+=(char c) {
    if (_used == _capacity) Flush();
    _begin[_used++] = c;
    return *this;
  }
  LineBuffer& operator+=(const std::string& s) {
    append(s.data(), s.size());
    return *this;
  }
  LineBuffer& operator+=(const char* s) {
    append(s, std::strlen(s));
    return *this;
  }
  // Room for n bytes (n at most kMinCapacity) at the returned place;
  // Commit(k) keeps k of them.
  char* Reserve(size_t n) {
    if (n > _capacity - _used) Flush();
    return _begin + _used;
  }
  void Commit(size_t k) { _used += k; }

  void Flush() {
    Write(_begin, _used);
    _used = 0;
  }
  bool Failed() const { return _failed; }
  int Error() const { return _error; }  // the errno of the failed write

 private:
  void Write(const char* p, size_t n) {
    while (n > 0 && !_failed) {
      const ssize_t k = ::write(_fd, p, n);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        _failed = true;
        _error = k < 0 ? errno : EIO;
        break;
      }
      p += k;
      n -= static_cast<size_t>(k);
    }
  }
  int _fd;
  size_t _capacity;
  char* _begin;
  size_t _used = 0;
  bool _failed = false;
  int _error = 0;
};

// Appends the decimal digits of an integer.
template <class Out, class Integer>
void AppendInteger(Out& out, Integer v) {
  if constexpr (requires { out.Reserve(size_t{24}); }) {
    char* p = out.Reserve(24);
    out.Commit(static_cast<size_t>(std::to_chars(p, p + 24, v).ptr - p));
  } else {
    char text[24];
    out.append(text, static_cast<size_t>(std::to_chars(text, text + sizeof text, v).ptr - text));
  }
}

// True when a statement gives its own rows per fetch packet: the word
// BUFFER (a reserved word, so only the hint "BUFFER n ROWS" can hold it)
// outside quoted literals, in any case.
inline bool HasBufferHint(const std::string& statement) {
  char quote = 0;
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
  for (size_t i = 0; i < statement.size(); ++i) {
    const char c = statement[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (word(c)) {
      size_t end = i;
      while (end < statement.size() && word(statement[end])) ++end;
      if (end - i == 6 && strncasecmp(statement.c_str() + i, "buffer", 6) == 0) return true;
      i = end - 1;
    }
  }
  return false;
}

}  // namespace sqlrun
