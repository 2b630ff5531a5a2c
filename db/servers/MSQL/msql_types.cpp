// SQL Server type map and value conversion: dictionary column types to
// SQL Server column kinds, sizes and ODBC C types, stored row values
// (big-endian integers, portable reals, day numbers, UTC seconds,
// blank-padded and multibyte texts) to ODBC buffers and back, the extremes
// of key ranges, value texts of traces and the index-option query.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/qdb/drv/qdb_drv.h"
#include "db/lib/qdb/qdb_hooks.h"
#include "db/servers/MSQL/msql_drv.h"
#include "db/servers/MSQL/msql_query.h"
#include "db/servers/common/dbms_values.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/lib/mb/vss_convert.h"
#include "logic/lib/mb/vss_text.h"

using namespace msqlodbc;

namespace {

constexpr const char* kFile = "msql_types.cpp";
constexpr int kLargestColumn = 8000;  // the largest string and binary column
constexpr int32_t kLastTime = 2147483647;  // 2038-01-19 03:14:07
// A text byte with this value opens a character of four bytes. output_vstring steps over such a
// character as a whole and counts every other byte as one.
constexpr unsigned char kVssLead = 155;

// Cached answer of msql_char_types, kept so that the choice between CHAR and VARCHAR kinds holds
// until msql_decide_char_types drops it.
int g_char_types = -1;  // -1 not decided yet

// The date limits' day numbers, computed on first use.
int32_t first_day() {
  // SQL Server's datetime begins in 1753. input_date writes this first day for day number 0, so
  // the earliest real date it accepts is 2 January 1753.
  static const int32_t d = date_to_num(1753, 1, 1);
  return d;
}
int32_t last_day() {
  static const int32_t d = date_to_num(9999, 12, 31);
  return d;
}

// Copies the bytes instead of casting the pointer, so the source needs no alignment. T must be the
// type really held there, as sizeof(T) bytes are read.
template <typename T>
T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Decides how wide char and short values are in the ODBC buffers: 1 and 2 bytes when set, 4 bytes
// each otherwise. map_db_type, the conversions in both directions and the trace texts all ask it
// separately, so the setting must not change between mapping a column and converting its values.
bool small_types() { return msql_settings().msql_use_small_datatypes == 1; }

// Reports a condition that correct callers never cause: errno 215 and a message with one number.
// It returns -1 so that callers can pass its result straight on.
int internal(int line, const char* what, int value) {
  drvhook::set_errno(215);
  dbms_begin_error(kFile, line, "Illegal condition");
  drvhook::mesg("\nInternal exception error :");
  drvhook::mesg("\n%s, args [%d] : %d", what, 1, value);
  return -1;
}

// A failed input conversion: 205, the message opened with `keyword`, then
// the layer's "MSQL Error" message with the text.
int out_of_range(int line, const char* keyword, const std::string& text) {
  drvhook::set_errno(205);
  dbms_begin_error(kFile, line, keyword);
  drvhook::mesg("%s", text.c_str());
  return -1;
}

const char* type_name(int type) {
  static const char* const names[] = {"???",  "char", "short", "long",  "float", "double", "string",
                                      "date", "raw",  "Vstring", "rowid", "seq",  "time"};
  return type >= 1 && type <= 12 ? names[type] : "???";
}

// The integer of a value: stored (big-endian, `width` bytes; a char
// unsigned) or native (an integer, or a double with 0x200).
int64_t integer_of(const void* source, int width, int32_t flags) {
  if (flags & MSQL_BF_NATIVE) {
    if (flags & MSQL_BF_NATIVE_DOUBLE) {
      const double d = load<double>(source);
      // Written as a negated range test so that NaN lands here too and takes the negative value.
      // The bounds lie just inside the int64 range, which keeps llround from overflowing. The
      // halved extremes are still far outside every column's range, so the callers' range checks
      // and clamps treat them as too large or too small.
      if (!(d > -9.2e18 && d < 9.2e18)) return d > 0 ? INT64_MAX / 2 : INT64_MIN / 2;
      return std::llround(d);
    }
    return load<int32_t>(source);
  }
  if (width == 1) return *static_cast<const unsigned char*>(source);
  if (width == 2) return dbms_get_be16(source);
  return dbms_get_be32(source);
}

// A native value is a double unless MSQL_BF_NATIVE_INT marks it as an int32. `native` tells the
// caller that the value came from program memory and still has to be limited to the column's
// range.
double real_of(const void* source, bool is_float, int32_t flags, bool* native) {
  *native = flags & MSQL_BF_NATIVE;
  if (*native) return (flags & MSQL_BF_NATIVE_INT) ? load<int32_t>(source) : load<double>(source);
  return is_float ? float_out(static_cast<const unsigned char*>(source))
                  : double_out(static_cast<const unsigned char*>(source));
}

// For these kinds dbms_length is the data width plus 1, for the variable kinds below it is the
// data width plus 5. msql_column_size and both bind functions rely on this split.
bool is_char_kind(int kind) { return kind == SQL_CHAR || kind == SQL_BINARY; }
bool is_var_kind(int kind) { return kind == SQL_VARCHAR || kind == SQL_VARBINARY; }

// The range follows the dictionary type and not the width of the SQL Server column: a char stays
// within 0..255 even when it is kept in a 4-byte INTEGER. A value of 300 for a char becomes 255
// with MSQL_BF_CLAMP and fails with 205 without it.
int small_integer(const dbs_column* c, void* dest, const void* source, int mode, int32_t flags) {
  const bool is_char = c->type == DBS_T_CHAR;
  const int64_t lo = is_char ? 0 : -32768, hi = is_char ? 255 : 32767;
  int64_t v = mode == MSQL_MINIMUM ? lo : mode == MSQL_MAXIMUM ? hi : integer_of(source, is_char ? 1 : 2, flags);
  if (v < lo || v > hi) {
    if (!(flags & MSQL_BF_CLAMP)) {
      char text[160];
      std::snprintf(text, sizeof text, "\nInput value %lld of column '%s' (%s) is outside %lld..%lld.",
                    static_cast<long long>(v), c->name, type_name(c->type), static_cast<long long>(lo),
                    static_cast<long long>(hi));
      return out_of_range(__LINE__, "Range", text);
    }
    v = std::clamp(v, lo, hi);
  }
  // The width written here must match the kind map_db_type chose under the same setting, since the
  // driver reads the buffer by that kind.
  if (small_types()) {
    if (is_char) *static_cast<unsigned char*>(dest) = static_cast<unsigned char>(v);
    else store(dest, static_cast<int16_t>(v));
  } else {
    store(dest, static_cast<int32_t>(v));
  }
  return 0;
}

// Falls back to the plain number when the day is negative or cannot be split into a date, so an
// error message can show any input.
void date_text(int32_t day, char* out, size_t size) {
  int y = 0, m = 0, d = 0;
  if (day < 0 || num_to_date(day, &y, &m, &d) != 0) std::snprintf(out, size, "%ld", static_cast<long>(day));
  else std::snprintf(out, size, "%02d/%02d/%04d", d, m, y);
}

// Day 0 is written as 1 January 1753, which msql_convert_output_value turns back into 0. That day
// is therefore refused as a real date, since it would read back as 0. The minimum of a key range
// is the same day, so such a range includes the zero dates.
int input_date(void* dest, const void* source, int mode, int32_t flags) {
  const int32_t lo = first_day(), hi = last_day();
  int64_t day = mode == MSQL_MINIMUM ? lo : mode == MSQL_MAXIMUM ? hi : integer_of(source, 4, flags);
  if (mode == MSQL_VALUE) {
    // Zero is tested first because it is legal with and without clamping. When clamping, negative
    // days go to the first day (the zero date), days from 1 up to the first day go to the day
    // after it, and later days stop at 31 December 9999.
    if (day == 0) day = lo;
    else if (flags & MSQL_BF_CLAMP) day = day < 1 ? lo : day <= lo ? lo + 1 : day >= hi ? hi : day;
    else if (day <= lo || day > hi) {
      char value[40], low[16], high[16];
      // The day is still 64 bits wide and may come from a huge native double, so it is limited
      // before it is narrowed for the text.
      date_text(static_cast<int32_t>(std::clamp<int64_t>(day, INT32_MIN, INT32_MAX)), value, sizeof value);
      date_text(lo + 1, low, sizeof low);
      date_text(hi, high, sizeof high);
      char text[400];
      std::snprintf(text, sizeof text,
                    "\nkshell date %s (%d days) is not supported. The valid supported range of dates are from %s (%d "
                    "days) to %s (%d days) [dd/mm/yyyy].",
                    value, static_cast<int>(day), low, lo + 1, high, hi);
      return out_of_range(__LINE__, "Date out of range", text);
    }
  }
  int y = 0, m = 0, d = 0;
  if (num_to_date(static_cast<int32_t>(day), &y, &m, &d) != 0) return internal(__LINE__, "num_to_date", static_cast<int>(day));
  // The column kind is SQL_TIMESTAMP, but msql_c_type binds dates as SQL_C_DATE, so the buffer
  // takes the 6-byte DATE_STRUCT that map_db_type counted.
  DATE_STRUCT ds{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
  std::memcpy(dest, &ds, sizeof ds);
  return 0;
}

void time_text(int32_t v, char* out, size_t size) {
  int y, mo, d, h, mi, s;
  if (v < 0 || al_unpack_utc(v, &y, &mo, &d, &h, &mi, &s) != 0) std::snprintf(out, size, "%ld", static_cast<long>(v));
  else std::snprintf(out, size, "%02d/%02d/%04d %02d:%02d:%02d", d, mo, y, h, mi, s);
}

// Zero passes unchecked and is stored as the start of the UTC count. Other values must lie in
// 1..kLastTime; with MSQL_BF_CLAMP a negative value becomes 0 and a larger one kLastTime,
// otherwise the call fails with 205.
int input_time(void* dest, const void* source, int mode, int32_t flags) {
  int64_t v = mode == MSQL_MINIMUM ? 0 : mode == MSQL_MAXIMUM ? kLastTime : integer_of(source, 4, flags);
  if (mode == MSQL_VALUE && v != 0) {
    if (flags & MSQL_BF_CLAMP) v = v <= 0 ? 0 : v >= kLastTime ? kLastTime : v;
    else if (v <= 0 || v > kLastTime) {
      char value[40], low[32], high[32];
      time_text(static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)), value, sizeof value);
      time_text(0, low, sizeof low);
      time_text(kLastTime, high, sizeof high);
      char text[400];
      std::snprintf(text, sizeof text,
                    "\nkshell time %s (%d seconds) is not supported. The valid supported time range is from %s (%d "
                    "seconds) to %s (%d seconds).",
                    value, static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)), low, 0, high, kLastTime);
      return out_of_range(__LINE__, "Time format: dd/mm/yyyy hh:nn:ss", text);
    }
  }
  int y, mo, d, h, mi, s;
  if (al_unpack_utc(static_cast<int32_t>(v), &y, &mo, &d, &h, &mi, &s) != 0) return internal(__LINE__, "utc", 0);
  // The fraction is set to 0 because the stored value has whole seconds only. The 16 bytes of this
  // structure are the size map_db_type gives a time column.
  TIMESTAMP_STRUCT ts{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(mo), static_cast<SQLUSMALLINT>(d),
                      static_cast<SQLUSMALLINT>(h),  static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s), 0};
  std::memcpy(dest, &ts, sizeof ts);
  return 0;
}

// A LIKE pattern (the stored text up to its first zero byte) into the
// buffer, mapped to SQL Server's syntax.
int input_pattern(const dbs_column* c, char* out, const void* source, int width) {
  // The stored text may fill the column without a zero byte, so the search stops at the column
  // size. The copy supplies the terminator for msql_map_like.
  std::string pattern(static_cast<const char*>(source), strnlen(static_cast<const char*>(source), c->size));
  if (msql_map_like(pattern.c_str(), out, static_cast<size_t>(width)) != 0) {
    drvhook::set_errno(215);
    return -1;
  }
  return 0;
}

// Extremes fill the whole width with 0xFF or 0x00 bytes and never read the source. Raw values
// ignore the LIKE flag, keep their zero bytes and are padded with zeros. Texts end at their first
// zero byte and are padded with blanks: "abc" in a VARCHAR column of size 10 has a width of 11,
// which gives 3 characters and 8 blanks.
int input_text(const dbs_column* c, char* out, const void* source, int mode, int32_t flags, int width) {
  if (mode != MSQL_VALUE) {
    std::memset(out, mode == MSQL_MAXIMUM ? 0xFF : 0x00, static_cast<size_t>(width));
    return 0;
  }
  if (c->type != DBS_T_RAW && (flags & MSQL_BF_LIKE)) return input_pattern(c, out, source, width);
  const auto* in = static_cast<const char*>(source);
  const int limit = std::min<int>(c->size, width);
  if (c->type == DBS_T_RAW) {
    std::memcpy(out, in, static_cast<size_t>(limit));
    std::memset(out + limit, 0, static_cast<size_t>(width - limit));
    return 0;
  }
  const int n = static_cast<int>(strnlen(in, static_cast<size_t>(limit)));
  std::memcpy(out, in, static_cast<size_t>(n));
  std::memset(out + n, ' ', static_cast<size_t>(width - n));
  return 0;
}

int input_vstring(const dbs_column* c, char* out, const void* source, int mode, int32_t flags, int width) {
  if (mode == MSQL_VALUE && (flags & MSQL_BF_LIKE)) return input_pattern(c, out, source, width);
  // The extreme is first built in the stored encoding, as the highest or lowest character repeated
  // over the column size, and then takes the same conversion as an ordinary value. Both thus reach
  // the server in the same external encoding.
  std::string extreme;
  const char* src = static_cast<const char*>(source);
  if (mode != MSQL_VALUE) {
    extreme.assign(static_cast<size_t>(c->size), ' ');
    VSSmbs_replicate(extreme.data(), mode == MSQL_MAXIMUM ? VSSmax() : VSSmin(), c->size);
    src = extreme.data();
  }
  const int n = VSSvssmbs_n2extmbs_n_nonull(out, src, c->size, width, 1);
  // A negative result or one beyond the buffer width counts as a failed conversion. The check also
  // protects the padding below, which computes width - n.
  if (n < 0 || n > width) {
    char text[200];
    std::snprintf(text, sizeof text, "\nVSS data conversion error (%d) on '%s' size %d.", n, c->name, c->size);
    return out_of_range(__LINE__, "VSS data conversion", text);
  }
  if (n < width) std::memset(out + n, ' ', static_cast<size_t>(width - n));
  // A text that converts to nothing is marked by a zero byte followed by blanks, which keeps it
  // apart from a text of blanks. output_vstring recognises this pattern as empty.
  if (n == 0 && width > 0) out[0] = 0;
  return 0;
}

// A Vstring element fetched into its place of an array column: the room a
// text takes may pass the element's size by the three bytes of a 4-byte
// character that starts inside it; the elements behind it move by as much.
int output_vstring(const dbs_column* c, unsigned char* dest, const char* src, int src_len, MsqlVssShift* state) {
  // Shifting applies only to a split array column whose caller passes a state. Other columns are
  // converted in place and limited to their own size.
  const bool element = (c->flags & DBS_COL_SPLIT) && state;
  // The head element starts a new array: no shift yet, and the whole array's bytes remaining. The
  // elements must therefore be converted in order, head first, with the same state throughout.
  if (element && (c->flags & DBS_COL_HEAD)) {
    state->shift = 0;
    state->remaining = dbs_dict_column_size(c);
  }
  const int size = c->size;
  int room = size;
  unsigned char* at = dest;
  if (element) {
    at += state->shift;
    // Three extra bytes let a 4-byte character that starts on the element's last byte be
    // completed. The remaining bytes of the array cap this, so a shifted element cannot write past
    // the array's end.
    room = std::min(size + 3, state->remaining);
    if (room < 0) room = 0;
  }
  // Looks for the empty mark input_vstring writes: a zero byte with nothing but blanks after it.
  // Such a value skips the conversion and is filled with blanks below.
  bool empty = src_len > 0 && src[0] == 0;
  for (int i = 1; empty && i < src_len; ++i) empty = src[i] == ' ';
  int n = 0;
  if (!empty) {
    n = VSSextmbs_n2vssmbs_n_nonull(reinterpret_cast<char*>(at), src, src_len, room, 1);
    if (n < 0 || n > room) {
      drvhook::set_errno(205);
      dbms_begin_error(kFile, __LINE__, "VSS data conversion");
      drvhook::mesg("VSS data conversion error (%d) on '%s' src_size %d dst_size %d.\n", n, c->name, src_len, room);
      return -1;
    }
  }
  int end = size;
  // Near the end of the array the room equals what remains, and the element then keeps its plain
  // size. Before that, an element of size 10 with a 4-byte character at offset 9 steps from 9 to
  // 13, so it ends at 13.
  if (element && room < state->remaining) {
    // whole characters from the element's start up to its size
    int p = 0;
    while (p < size && p < n) p += at[p] == kVssLead ? 4 : 1;
    end = std::max(size, std::min(p, room));
  }
  // Padding reaches the element's real end but never passes its room. Converted bytes beyond that
  // end are left alone, as the next element is written from there.
  const int fill_to = element ? std::min(std::max(end, size), room) : size;
  if (n < fill_to) std::memset(at + n, ' ', static_cast<size_t>(fill_to - n));
  if (element) {
    // In the example with end 13 and size 10, the following elements move by 3 more bytes and the
    // array has 13 bytes less to give.
    state->shift += end - size;
    state->remaining -= end;
  }
  return 0;
}

}  // namespace

// Returns the masked bit itself and not 1, so callers should test it only against zero.
int32_t check_init(int32_t bit) { return msql_settings().msql_init & bit; }

// Only forgets the cached choice; the next msql_char_types call reads msql_init again. Columns
// mapped before that keep the kinds they were given.
void msql_decide_char_types() { g_char_types = -1; }

bool msql_char_types() {
  if (g_char_types < 0) g_char_types = check_init(MSQL_CHAR_TYPES) ? 1 : 0;
  return g_char_types == 1;
}

// Yields the SQL Server kind and the length that the other functions compute their buffer and data
// widths from. For an unknown type it returns -1 and leaves both outputs untouched.
int map_db_type(int type, int size, int16_t* kind, int16_t* dbms_size) {
  const bool small = small_types();
  int k = 0, s = 0;
  switch (type) {
    case DBS_T_CHAR: k = small ? SQL_TINYINT : SQL_INTEGER, s = small ? 1 : 4; break;
    case DBS_T_SHORT: k = small ? SQL_SMALLINT : SQL_INTEGER, s = small ? 2 : 4; break;
    case DBS_T_LONG: k = SQL_INTEGER, s = 4; break;
    case DBS_T_FLOAT: k = SQL_REAL, s = 4; break;
    case DBS_T_DOUBLE: k = SQL_DOUBLE, s = 8; break;
    case DBS_T_STRING:
    case DBS_T_TSTRING:
    case DBS_T_RAW: {
      const bool fixed = msql_char_types();
      const bool raw = type == DBS_T_RAW;
      k = fixed ? (raw ? SQL_BINARY : SQL_CHAR) : (raw ? SQL_VARBINARY : SQL_VARCHAR);
      // A size of 10 gives 11 for the fixed kinds and 16 for the variable ones, from which
      // msql_column_size later makes 10 and 11. Size 0 stands for the largest column and takes
      // 8000 with nothing added, which comes back as 7999 or 7995.
      s = size == 0 ? kLargestColumn : size + (fixed ? 1 : 6);
      break;
    }
    // Dates and times share one SQL kind and differ in length: 6 and 16 are the sizes of
    // DATE_STRUCT and TIMESTAMP_STRUCT. msql_c_type tells them apart by the dictionary type.
    case DBS_T_DATE: k = SQL_TIMESTAMP, s = 6; break;
    case DBS_T_TIME: k = SQL_TIMESTAMP, s = 16; break;
    default:
      return internal(__LINE__, "map_db_type", type);
  }
  *kind = static_cast<int16_t>(k);
  *dbms_size = static_cast<int16_t>(s);
  drvhook::debug("\nmap_db_type (type,size) %d %d to %d %d", type, size, k, s);
  return 0;
}

// Fills in the column's SQL kind and length from its dictionary type and size. The binding and
// conversion functions read both fields, so this has to come before them.
int msql_column_db_type(const DbsDdColumnEntry*, dbs_column* column) {
  return map_db_type(column->type, column->size, &column->dbms_sql_type, &column->dbms_length);
}

int msql_item_db_type(int type, int size, int16_t* kind, int16_t* dbms_size) {
  return map_db_type(type, size, kind, dbms_size);
}

// Failure is -999 and not -1 because valid ODBC C type codes can be negative themselves;
// SQL_C_BINARY, for one, is -2.
int msql_c_type(int type, int kind) {
  switch (kind) {
    case SQL_CHAR:
    case SQL_VARCHAR:
      // Char and raw values in a character column are bound as bytes, so that they are not treated
      // as terminated text.
      return type == DBS_T_CHAR || type == DBS_T_RAW ? SQL_C_BINARY : SQL_C_CHAR;
    case SQL_BINARY:
    case SQL_VARBINARY: return SQL_C_BINARY;
    case SQL_INTEGER: return SQL_C_LONG;
    case SQL_SMALLINT: return SQL_C_SHORT;
    case SQL_DOUBLE:
    case 6:  // SQL_FLOAT
      return SQL_C_DOUBLE;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_DATE:
    case SQL_TIMESTAMP: return type == DBS_T_TIME ? SQL_C_TIMESTAMP : SQL_C_DATE;
    case SQL_TINYINT: return SQL_C_TINYINT;
    default:
      drvhook::set_errno(215);
      dbms_begin_error(kFile, __LINE__, "Illegal condition");
      drvhook::mesg("\nIllegal sqltype %d encountered for Kelo type %d.", kind, type);
      return -999;
  }
}

// Returns the padding bytes that bring `offset` to a multiple of four: offset 6 needs 2, offset 8
// needs 0. Fixed-length texts and raws need none. An unknown type gives -1, which must be checked
// before the result is added to an offset.
int msql_type_align(int type, int offset) {
  switch (type) {
    case DBS_T_STRING:
    case DBS_T_RAW:
    case DBS_T_TSTRING:
      if (check_init(MSQL_CHAR_TYPES)) return 0;
      break;
    case DBS_T_CHAR:
    case DBS_T_SHORT:
    case DBS_T_LONG:
    case DBS_T_FLOAT:
    case DBS_T_DOUBLE:
    case DBS_T_DATE:
    case DBS_T_TIME:
      break;
    default:
      return internal(__LINE__, "msql_type_align", type);
  }
  return (4 - offset % 4) % 4;
}

// Takes off what map_db_type added to the length. Fixed kinds get their dictionary size back,
// while variable kinds come out one byte wider than it (16 - 5 = 11 for size 10).
int msql_column_size(const dbs_column* c) {
  if (is_char_kind(c->dbms_sql_type)) return c->dbms_length - 1;
  if (is_var_kind(c->dbms_sql_type)) return c->dbms_length - 5;
  return c->dbms_length;
}

// Converts one value into the buffer layout that msql_bind_input describes to the driver. For the
// minimum and maximum modes the source is never read and may be null. An unknown mode is refused
// first, since the helpers treat whatever is neither extreme as a value.
int msql_convert_input_value(const dbs_column* c, void* dest, const void* source, int mode, int32_t flags) {
  if (mode != MSQL_VALUE && mode != MSQL_MINIMUM && mode != MSQL_MAXIMUM) {
    drvhook::debug("\nFATAL: mode %d not handled\n", mode);
    return internal(__LINE__, "mode not handled", mode);
  }
  const int width = msql_column_size(c);
  switch (c->type) {
    case DBS_T_CHAR:
    case DBS_T_SHORT:
      return small_integer(c, dest, source, mode, flags);
    case DBS_T_LONG: {
      const int64_t v = mode == MSQL_MINIMUM ? INT32_MIN : mode == MSQL_MAXIMUM ? INT32_MAX : integer_of(source, 4, flags);
      // A native double outside the 32-bit range is limited here without an error, even without
      // MSQL_BF_CLAMP, unlike char and short values.
      store(dest, static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
      return 0;
    }
    case DBS_T_FLOAT:
    case DBS_T_DOUBLE: {
      const bool is_float = c->type == DBS_T_FLOAT;
      const double limit = is_float ? DBMS_FLOAT_LIMIT : DBMS_DOUBLE_LIMIT;
      bool native = false;
      double v = mode == MSQL_MINIMUM ? -limit : mode == MSQL_MAXIMUM ? limit : real_of(source, is_float, flags, &native);
      // Only native numbers are limited; stored ones pass as they were decoded. A native 1e300 for
      // a float column is cut to DBMS_FLOAT_LIMIT before it is narrowed. NaN is kept out of the
      // clamp, which needs ordered values.
      if (native) v = std::isnan(v) ? v : std::clamp(v, -limit, limit);
      if (is_float) store(dest, static_cast<float>(v));
      else store(dest, v);
      return 0;
    }
    case DBS_T_STRING:
    case DBS_T_RAW:
      return input_text(c, static_cast<char*>(dest), source, mode, flags, width);
    case DBS_T_TSTRING:
      return input_vstring(c, static_cast<char*>(dest), source, mode, flags, width);
    case DBS_T_DATE:
      return input_date(dest, source, mode, flags);
    case DBS_T_TIME:
      return input_time(dest, source, mode, flags);
    default:
      return internal(__LINE__, "msql_convert_input_value", c->type);
  }
}

// Sets the indicator and converts the value of one bind. For a null bind only the indicator is
// set, and the buffer keeps its old content.
int msql_convert_input_bind(const dbs_in_bind* bind, void* dest, SQLLEN* indicator) {
  if (bind->bind_flags & MSQL_BF_NULL) {
    *indicator = SQL_NULL_DATA;
    return 0;
  }
  *indicator = 0;
  const void* source = bind->value;
  // With this flag the bind holds the address of a pointer to the value, so one more step is
  // needed. A null pointer found there is caught by the check further down.
  if ((bind->bind_flags & MSQL_BF_POINTER) && source) source = *static_cast<void* const*>(source);
  dbs_column special{};
  const dbs_column* c = bind->column;
  // A bind without a dictionary column carries its type and size in word4 and word5. A temporary
  // column is built from them so that the same conversion serves both cases; its name shows up in
  // error messages.
  if (!(bind->bind_flags & 0x1) || !c) {
    std::snprintf(special.name, sizeof special.name, "%s", "Special");
    special.type = static_cast<uint8_t>(bind->word4);
    special.size = static_cast<uint16_t>(bind->word5);
    if (map_db_type(special.type, special.size, &special.dbms_sql_type, &special.dbms_length) != 0) return -1;
    c = &special;
  }
  if (bind->range == MSQL_VALUE && !source) return internal(__LINE__, "bind without a value", 0);
  // Texts and raws are sent at their full padded width, so the indicator is that width. For the
  // other types it stays 0, as ODBC ignores the length of fixed-size C types.
  if (is_char_kind(c->dbms_sql_type)) *indicator = c->dbms_length - 1;
  else if (is_var_kind(c->dbms_sql_type)) *indicator = c->dbms_length - 5;
  return msql_convert_input_value(c, dest, source, bind->range, bind->bind_flags);
}

// Buffers and indicators run parallel to the bind list. The first failure ends the loop, so the
// buffers of later binds are then not filled.
int msql_convert_input_row(const dbs_bind_list* list, void* const* buffers, SQLLEN* indicators) {
  const auto* binds = static_cast<const dbs_in_bind*>(list->entries);
  for (int i = 0; i < list->count; ++i) {
    if (msql_convert_input_bind(&binds[i], buffers[i], &indicators[i]) != 0) {
      dbms_end_error(kFile, __LINE__);
      return -1;
    }
  }
  return 0;
}

// Reverses msql_convert_input_value: reads a fetched ODBC buffer and writes the stored form, with
// integers in big-endian order. `fetched` is the byte count the driver reported; it can only
// shorten a text or raw value, and a negative count is ignored.
int msql_convert_output_value(const dbs_column* c, unsigned char* dest, const void* source, SQLLEN fetched,
                              MsqlVssShift* shift) {
  const bool small = small_types();
  switch (c->type) {
    case DBS_T_CHAR:
      *dest = small ? *static_cast<const unsigned char*>(source) : static_cast<unsigned char>(load<int32_t>(source));
      return 0;
    case DBS_T_SHORT:
      dbms_put_be16(dest, small ? load<int16_t>(source) : static_cast<int16_t>(load<int32_t>(source)));
      return 0;
    case DBS_T_LONG:
      dbms_put_be32(dest, load<int32_t>(source));
      return 0;
    case DBS_T_FLOAT:
      float_in(load<float>(source), dest);
      return 0;
    case DBS_T_DOUBLE:
      double_in(load<double>(source), dest);
      return 0;
    case DBS_T_STRING: {
      // The smaller of column size and buffer width bounds the copy, so the extra byte of a
      // VARCHAR column is dropped. The text ends at a zero byte, and blanks fill the rest of the
      // column.
      int limit = std::min<int>(c->size, msql_column_size(c));
      if (fetched >= 0 && fetched < limit) limit = static_cast<int>(fetched);
      const auto* in = static_cast<const char*>(source);
      const int n = static_cast<int>(strnlen(in, static_cast<size_t>(std::max(limit, 0))));
      std::memcpy(dest, in, static_cast<size_t>(n));
      std::memset(dest + n, ' ', static_cast<size_t>(c->size - n));
      return 0;
    }
    case DBS_T_RAW: {
      // Unlike text, raw data is not cut at a zero byte. A shorter value is filled up with zeros.
      int n = std::min<int>(c->size, msql_column_size(c));
      if (fetched >= 0 && fetched < n) n = static_cast<int>(fetched);
      std::memcpy(dest, source, static_cast<size_t>(std::max(n, 0)));
      if (n < c->size) std::memset(dest + std::max(n, 0), 0, static_cast<size_t>(c->size - std::max(n, 0)));
      return 0;
    }
    case DBS_T_TSTRING: {
      int n = msql_column_size(c);
      if (fetched >= 0 && fetched < n) n = static_cast<int>(fetched);
      return output_vstring(c, dest, static_cast<const char*>(source), std::max(n, 0), shift);
    }
    case DBS_T_DATE: {
      const auto d = load<DATE_STRUCT>(source);
      // The first supported day stands for a zero date, as input_date writes it, and is turned
      // back into 0.
      const int32_t day = d.year == 1753 && d.month == 1 && d.day == 1 ? 0 : date_to_num(d.year, d.month, d.day);
      dbms_put_be32(dest, day);
      return 0;
    }
    case DBS_T_TIME: {
      const auto t = load<TIMESTAMP_STRUCT>(source);
      int32_t v = 0;
      // A timestamp that does not fit the UTC count is delivered as 0 and raises no error.
      if (al_pack_utc(t.year, t.month, t.day, t.hour, t.minute, t.second, &v) != 0) v = 0;
      dbms_put_be32(dest, v);
      return 0;
    }
    default:
      return internal(__LINE__, "msql_convert_output_value", c->type);
  }
}

int msql_convert_output_column(dbs_out_bind* entry, uint32_t entry_flags, unsigned char* dest, const void* source,
                               SQLLEN indicator, MsqlVssShift* shift) {
  dbs_column special{};
  const dbs_column* c = entry->column;
  // Output without a dictionary column, as its flags tell, is described by the entry's own type
  // and size.
  if ((entry_flags & MSQL_OUT_COLUMN_MASK) != MSQL_OUT_COLUMN || !c) {
    std::snprintf(special.name, sizeof special.name, "%s", "Special");
    special.type = static_cast<uint8_t>(entry->type);
    special.size = static_cast<uint16_t>(entry->size);
    if (map_db_type(special.type, special.size, &special.dbms_sql_type, &special.dbms_length) != 0) return -1;
    c = &special;
  }
  if (indicator == SQL_NULL_DATA) {
    entry->state = DBS_OUT_NULL;
    // NULL leaves the destination untouched. For an aggregate it also returns 1, since SQL yields
    // NULL for an aggregate such as MAX over no rows; other columns return 0 and the row goes on.
    return (entry_flags & MSQL_OUT_AGGREGATE) ? 1 : 0;
  }
  entry->state = 0;
  return msql_convert_output_value(c, dest, source, indicator, shift);
}

int msql_convert_output_row(dbs_bind_list* list, const uint32_t* entry_flags, unsigned char* const* dests,
                            const void* const* sources, const SQLLEN* indicators) {
  auto* entries = static_cast<dbs_out_bind*>(list->entries);
  // One shift state serves the whole row, because the elements of a split array column are
  // separate entries. They have to follow each other in the list, starting with the head.
  MsqlVssShift shift;
  for (int i = 0; i < list->count; ++i) {
    const int r = msql_convert_output_column(&entries[i], entry_flags[i], dests[i], sources[i], indicators[i], &shift);
    // Both an error and a NULL aggregate end the row at once, and the caller receives the -1 or
    // the 1.
    if (r < 0 || r == 1) return r;
  }
  return 0;
}

// Describes a parameter buffer to the driver. ODBC reads bound buffers when the statement is
// executed, so buffer and indicator must stay in place until then.
int msql_bind_input(MsqlEnv* env, MsqlConnection* holder, SQLHSTMT hstmt, int number, void* buffer,
                    const dbs_column* c, SQLLEN* indicator) {
  drvhook::debug("\n>>msql_bind_input :%d name %s: size %d db_offset %d ", number, c->name, c->size, c->offset);
  drvhook::debug("pcbvalue %d ", indicator ? static_cast<int>(*indicator) : -1);
  drvhook::debug("type %d db_type %d db_size %d ", c->type, c->dbms_sql_type, c->dbms_length);
  const int c_type = msql_c_type(c->type, c->dbms_sql_type);
  if (c_type == -999) return -1;
  SQLULEN size = static_cast<SQLULEN>(c->dbms_length);
  SQLLEN length = c->dbms_length;
  // The column size is the data width and the length is the buffer's. For size 10, CHAR gives 10
  // and 11, VARCHAR gives 11 and 12.
  if (is_char_kind(c->dbms_sql_type)) size = static_cast<SQLULEN>(c->dbms_length - 1);
  else if (is_var_kind(c->dbms_sql_type)) size = static_cast<SQLULEN>(c->dbms_length - 5), length = c->dbms_length - 4;
  // dbms_length holds the size of the C structure here, while ODBC counts a timestamp's column
  // size in characters.
  if (c->dbms_sql_type == SQL_TIMESTAMP) size = 23;
  if (msql_bind_parameter(env, holder, hstmt, number, static_cast<SQLSMALLINT>(c_type), c->dbms_sql_type, size, buffer,
                          length, indicator) != 0)
    return -1;
  drvhook::debug(" Done...<<");
  return 0;
}

int msql_bind_output(const dbs_column* c, MsqlEnv* env, MsqlConnection* holder, SQLHSTMT hstmt, int number,
                     void* buffer, SQLLEN* indicator) {
  drvhook::debug("\n>>msql_bind_output :%d: ", number);
  const int c_type = msql_c_type(c->type, c->dbms_sql_type);
  if (c_type == -999) return -1;
  drvhook::debug("c_type %d, db_size %d, db_type %d ", c_type, c->dbms_length, c->dbms_sql_type);
  // The buffer must really have this many bytes. For VARCHAR of size 10 that is 13, which leaves
  // room for the 11 data bytes and the zero byte ODBC appends to character data.
  const SQLLEN length = c->dbms_sql_type == SQL_VARCHAR ? c->dbms_length - 3 : c->dbms_length;
  return msql_bind_col(env, holder, hstmt, number, static_cast<SQLSMALLINT>(c_type), buffer, length, indicator);
}

// Formats a value in its ODBC buffer layout, not in the stored one. The result sits in a static
// buffer that the next call overwrites, so it must be used or copied before then.
const char* msql_value_text(const void* value, int type, int dbms_size, int kind) {
  static char text[1100];
  const bool small = small_types();
  switch (type) {
    case DBS_T_CHAR:
      std::snprintf(text, sizeof text, "<%d>", small ? *static_cast<const unsigned char*>(value) : load<int32_t>(value));
      break;
    case DBS_T_SHORT:
      std::snprintf(text, sizeof text, "<%d>", small ? load<int16_t>(value) : load<int32_t>(value));
      break;
    case DBS_T_LONG: std::snprintf(text, sizeof text, "<%d>", load<int32_t>(value)); break;
    case DBS_T_FLOAT: std::snprintf(text, sizeof text, "<%9.9f>", static_cast<double>(load<float>(value))); break;
    case DBS_T_DOUBLE: std::snprintf(text, sizeof text, "<%e>", load<double>(value)); break;
    case DBS_T_STRING:
    case DBS_T_TSTRING: {
      const int n = is_var_kind(kind) ? dbms_size - 5 : dbms_size - 1;
      const auto* s = static_cast<const char*>(value);
      // The precision limits the output because the buffer need not end in a zero byte. Texts
      // longer than 1024 bytes are cut, which leaves room for the quotes.
      std::snprintf(text, sizeof text, "\"%.*s\"", std::clamp(n, 0, 1024), s);
      break;
    }
    case DBS_T_DATE: {
      const auto d = load<DATE_STRUCT>(value);
      std::snprintf(text, sizeof text, "%02d/%02d/%04d (dd/mm/yyyy)", d.day, d.month, d.year);
      break;
    }
    case DBS_T_RAW: {
      const int n = std::clamp(is_var_kind(kind) ? dbms_size - 5 : dbms_size - 1, 0, 512);
      const auto* b = static_cast<const unsigned char*>(value);
      size_t p = 0;
      // Each byte takes two hex digits, and the size of 3 includes the terminator that the next
      // byte overwrites. At most 512 bytes are shown, which makes 1024 digits.
      for (int i = 0; i < n && p + 3 <= sizeof text; ++i) p += static_cast<size_t>(std::snprintf(text + p, 3, "%02x", b[i]));
      text[p] = 0;
      break;
    }
    case DBS_T_TIME: {
      const auto t = load<TIMESTAMP_STRUCT>(value);
      std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d (dd/mm/yyyy hh:mm:ss)", t.day, t.month, t.year,
                    t.hour, t.minute, t.second);
      break;
    }
    default: std::snprintf(text, sizeof text, "???? [%d]", type);
  }
  return text;
}

// Writes a line for each bind, numbered from 1 as ODBC numbers its parameters. The buffer of a
// NULL value is not read, since its content has no meaning.
void msql_log_bind_values(const char* title, const dbs_column* const* columns, const void* const* buffers,
                          const SQLLEN* indicators, int count) {
  drvhook::log(0x40, "\n----- %s ----", title);
  for (int i = 0; i < count; ++i) {
    const dbs_column* c = columns[i];
    drvhook::log(0x40, "\nBind %d : %-10s : %-7s : %s", i + 1, c->name, type_name(c->type),
                 indicators[i] == SQL_NULL_DATA ? "[NULL]"
                                                : msql_value_text(buffers[i], c->type, c->dbms_length, c->dbms_sql_type));
  }
}

// Same layout as msql_log_bind_values, with the entry's flags added in hexadecimal. It reads the
// driver's buffers, so the values appear as fetched, before conversion to the stored form.
void msql_log_output_row(const char* title, const dbs_column* const* columns, const uint32_t* entry_flags,
                         const void* const* buffers, const SQLLEN* indicators, int count) {
  drvhook::log(0x40, "\n----- %s ----", title);
  for (int i = 0; i < count; ++i) {
    const dbs_column* c = columns[i];
    drvhook::log(0x40, "\nBind %d : %-10s : %-7s : %#x : %s", i + 1, c->name, type_name(c->type),
                 static_cast<unsigned>(entry_flags[i]),
                 indicators[i] == SQL_NULL_DATA ? "[NULL]"
                                                : msql_value_text(buffers[i], c->type, c->dbms_length, c->dbms_sql_type));
  }
}

// Answers a question about an index from its option bits. The result is the bit itself, for
// example 0x200 for query 5 on an ascending index, so it should be tested against zero and not
// compared with 1.
int dbms_idxopt(int query, int32_t option) {
  switch (query) {
    case 0: case 1: case 2: case 3: case 8: case 9: case 10: case 11: return 0;
    case 4: return option & 0x100;
    case 5: return option & 0x200;
    case 6: return option & 0x80;
    default:
      // An unknown query also returns 0, the same as a plain no; only errno 215 and the message
      // tell the two apart.
      drvhook::set_errno(215);
      dbms_begin_error(kFile, __LINE__, "Illegal condition");
      drvhook::mesg("\nIllegal idxopt %d with type %d encountered.", static_cast<int>(option), query);
      return 0;
  }
}
