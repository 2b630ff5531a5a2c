// DB2 type map and value conversion: dictionary column types to DB2 SQL and
// buffer types, stored row values (big-endian integers, portable reals, day
// numbers, packed UTC times, blank-padded texts) to DB2 buffers and back,
// the extreme values of key ranges, and values as trace texts and as SQL
// literals for the dump file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/servers/DB6000/db2_cli_int.h"
#include "db/servers/DB6000/db2_drv_int.h"
#include "db/servers/common/dbms_values.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"
#include "general/lib/al_1/text/al_intchar.h"
#include "logic/lib/mb/vss_convert.h"
#include "logic/lib/mb/vss_text.h"

using namespace db2cli;

namespace {

// Converts column values by a switch over the dictionary type. db2_column_op first sets a column's
// SQL type and DBMS length, and the text and raw conversions take their buffer sizes from that
// length. db2_fill_column then writes a stored or host value, or a range extreme, into a DB2
// buffer, and db2::fill_other turns fetched buffers back into stored form. Multibyte texts spread
// over several columns go through the two functions for parts, which must cut at the same places.
// Conversion failures set error 205 for a bad value or 215 for an internal one.
constexpr const char* kFile = "db2_convert.cpp";
// Lead byte of a character that db2_vss_cut takes to need four bytes.
constexpr unsigned char kVssLead = 0x9B;
constexpr int32_t kLastDay = 3652059;  // 9999-12-31

// Copied with memcpy, as the source address need not be aligned for the type.
int32_t host_int(const void* source) {
  int32_t v;
  std::memcpy(&v, source, sizeof v);
  return v;
}
double host_double(const void* source) {
  double v;
  std::memcpy(&v, source, sizeof v);
  return v;
}

// An integer value: stored big-endian (`width` 1, 2 or 4 bytes) or host.
int64_t integer_value(const void* source, int width, int32_t flags) {
  if (flags & DB2_BF_HOST) {
    // The double flag counts only together with DB2_BF_HOST. Halves are rounded away from zero:
    // 2.5 gives 3 and -2.5 gives -3.
    if (flags & DB2_BF_HOST_DOUBLE) return std::llround(host_double(source));
    return host_int(source);
  }
  // One byte is read unsigned, so a stored 0xFF is 255 and not -1.
  if (width == 1) return *static_cast<const unsigned char*>(source);
  if (width == 2) return dbms_get_be16(source);
  return dbms_get_be32(source);
}

// is_float only selects the stored format; a host value is read as a double, or as an integer with
// its flag, for both column types.
double real_value(const void* source, bool is_float, int32_t flags) {
  if (flags & DB2_BF_HOST) {
    if (flags & DB2_BF_HOST_INT_REAL) return host_int(source);
    return host_double(source);
  }
  return is_float ? float_out(static_cast<const unsigned char*>(source))
                  : double_out(static_cast<const unsigned char*>(source));
}

int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Falls back to the dictionary size while no DBMS length has been set.
int dbms_length(const dbs_column* c) { return c->dbms_length > 0 ? c->dbms_length : c->size; }

int internal(int line, const char* what, int value) {
  db2::set_errno(215);
  dbs_exception(kFile, line, DBS_EXC_ILLEGAL, 2, DBS_ARG_STR, what, DBS_ARG_DEC, value);
  return -1;
}

int out_of_range(int line, const char* keyword, const std::string& text) {
  db2::set_errno(205);
  dbms_begin_error(kFile, line, keyword);
  db2::mesg("%s", text.c_str());
  return -1;
}

void set_date(void* dest, int y, int m, int d) {
  DATE_STRUCT ds{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
  std::memcpy(dest, &ds, sizeof ds);
}

// The extremes are written without reading the source. Day number 0 has no date of its own and is
// represented by 01/01/0001, the same value as the low extreme; fill_other maps that date back to
// 0.
int fill_date(void* dest, const void* source, int range, int32_t flags, bool where) {
  if (range == DB2_HIGH) {
    set_date(dest, 9999, 12, 31);
    return 0;
  }
  if (range == DB2_LOW) {
    set_date(dest, 1, 1, 1);
    return 0;
  }
  int64_t day = integer_value(source, 4, flags);
  // With clamping, a negative day ends as 01/01/0001 and a day beyond the last one as 12/31/9999,
  // instead of being refused below.
  if (flags & DB2_BF_CLAMP) {
    if (day <= 0) day = 0;
    if (day > kLastDay) day = kLastDay;
  }
  // The date of day 1 already stands for 0. In a condition it is therefore moved to day 2, while
  // outside a condition day 1 is refused below.
  if (where && day == 1) day = 2;  // compares as the first storable day
  if (day == 0) {
    set_date(dest, 1, 1, 1);
    return 0;
  }
  int y = 0, m = 0, d = 0;
  if (day < 2 || day > kLastDay || num_to_date(static_cast<int32_t>(day), &y, &m, &d) != 0) {
    char value[32];
    // The message shows the bare number when the day is negative or has no calendar date, else the
    // date itself.
    if (day < 0 || num_to_date(static_cast<int32_t>(day), &y, &m, &d) != 0)
      std::snprintf(value, sizeof value, "%ld", static_cast<long>(day));
    else
      std::snprintf(value, sizeof value, "%02d/%02d/%04d", m, d, y);
    char text[256];
    std::snprintf(text, sizeof text,
                  "\nkshell date %s is not supported. The valid supported range of dates are from %s to %s.", value,
                  "01/02/0001", "12/31/9999");
    return out_of_range(__LINE__, "Date conversion(mm/dd/yyyy)", text);
  }
  set_date(dest, y, m, d);
  return 0;
}

int fill_time(void* dest, const void* source, int range, int32_t flags) {
  // The extremes are the ends of the non-negative 32-bit range, which the message below gives as
  // 01/01/1970 00.00.00 and 01/19/2038 03.14.07.
  int64_t v = range == DB2_HIGH ? 2147483647 : range == DB2_LOW ? 0 : integer_value(source, 4, flags);
  if (v < 0) {
    // A negative time is refused unless clamping is asked for, which turns it into 0.
    if (!(flags & DB2_BF_CLAMP)) {
      char text[256];
      std::snprintf(text, sizeof text,
                    "\nkshell date %ld is not supported.The valid supported range of dates are from %s to %s.",
                    static_cast<long>(v), "01/01/1970 00.00.00", "01/19/2038 03.14.07");
      return out_of_range(__LINE__, "Timestamp conversion(mm/dd/yyyy)", text);
    }
    v = 0;
  }
  int y, mo, d, h, mi, s;
  if (al_unpack_utc(static_cast<int32_t>(v), &y, &mo, &d, &h, &mi, &s) != 0) return internal(__LINE__, "utc", 0);
  TIMESTAMP_STRUCT ts{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(mo), static_cast<SQLUSMALLINT>(d),
                      static_cast<SQLUSMALLINT>(h),  static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s), 0};
  std::memcpy(dest, &ts, sizeof ts);
  return 0;
}

int fill_text(const dbs_column* c, void* dest, const void* source, int range, int32_t flags) {
  const int len = dbms_length(c);
  auto* out = static_cast<char*>(dest);
  // The extremes are raw bytes over the whole DBMS length, not characters, and the source is not
  // read.
  if (range == DB2_HIGH || range == DB2_LOW) {
    std::memset(out, range == DB2_HIGH ? 0xFF : 0x00, static_cast<size_t>(len));
    return 0;
  }
  if (flags & DB2_BF_LIKE) {
    char pattern[512];
    // The stored value need not end with a zero byte, so the pattern is copied and terminated
    // first; at most 511 bytes of it are used.
    const int n = std::min<int>(c->size, static_cast<int>(sizeof pattern) - 1);
    std::memcpy(pattern, source, static_cast<size_t>(n));
    pattern[n] = 0;
    if (db2_map_like_expr(pattern, out, static_cast<size_t>(len)) != 0) {
      db2::set_errno(215);
      dbms_end_error(kFile, __LINE__);
      return -1;
    }
    return 0;
  }
  const auto* in = static_cast<const char*>(source);
  // Copying ends at the first zero byte, the column size or the DBMS length, whichever comes
  // first. The buffer gets blanks but no terminator: AB and a zero byte in a five-byte column
  // become AB and three blanks.
  int n = 0;
  while (n < c->size && n < len && in[n]) ++n;
  std::memcpy(out, in, static_cast<size_t>(n));
  std::memset(out + n, ' ', static_cast<size_t>(len - n));
  return 0;
}

// `nbytes` of multibyte text into the external code, blank-padded to the
// column's DBMS length.
int vstring_to_external(const dbs_column* c, char* out, const char* src, int nbytes) {
  const int len = dbms_length(c);
  const int n = VSSvssmbs_n2extmbs_n_nonull(out, src, nbytes, len, 1);
  if (n < 0) {
    char text[256];
    std::snprintf(text, sizeof text, "\nVSS data conversion error (%d) on '%s' size %d.", n, c->name, c->size);
    return out_of_range(__LINE__, "VSS data conversion", text);
  }
  if (n < len) std::memset(out + n, ' ', static_cast<size_t>(len - n));
  // An empty result was just filled with blanks; its first byte is now set to zero. With a length
  // of 4 the buffer holds 00 20 20 20.
  if (n == 0 && len > 0) out[0] = 0;
  return 0;
}

int fill_vstring(const dbs_column* c, void* dest, const void* source, int range, int32_t flags) {
  if (flags & DB2_BF_LIKE) return fill_text(c, dest, source, range, flags);
  std::string extreme;
  const char* src = static_cast<const char*>(source);
  if (range == DB2_HIGH || range == DB2_LOW) {
    // Filled with blanks first, so that bytes the replicated character leaves untouched at the end
    // are blanks.
    extreme.assign(static_cast<size_t>(c->size), ' ');
    VSSmbs_replicate(extreme.data(), range == DB2_HIGH ? VSSmax() : VSSmin(), c->size);
    src = extreme.data();
  }
  return vstring_to_external(c, static_cast<char*>(dest), src, c->size);
}

int parts_size(const dbs_column* parts, int count) {
  int total = 0;
  for (int k = 0; k < count; ++k) total += parts[k].size;
  return total;
}

const char* range_name(int range) { return range == DB2_HIGH ? "DBS_HIGH" : range == DB2_LOW ? "DBS_LOW" : "DBS_RECORD"; }

}  // namespace

// The length is the size in bytes of the value in the DB2 buffer. A byte column becomes a
// SMALLINT, whose signed range holds 0 to 255, and a FLOAT column takes an 8-byte double. A date
// has three 16-bit fields, hence 6; a timestamp has six and a 4-byte fraction, hence 16. A text
// size must fit into 16 bits.
int db2_column_sql_type(int type, int size, int16_t* sql_type, int16_t* length) {
  switch (type) {
    case DBS_T_CHAR:
    case DBS_T_SHORT:
      *sql_type = SQL_SMALLINT, *length = 2;
      return 0;
    case DBS_T_LONG:
      *sql_type = SQL_INTEGER, *length = 4;
      return 0;
    case DBS_T_FLOAT:
      *sql_type = SQL_FLOAT, *length = 8;
      return 0;
    case DBS_T_DOUBLE:
      *sql_type = SQL_DOUBLE, *length = 8;
      return 0;
    case DBS_T_STRING:
    case DBS_T_RAW:
    case DBS_T_TSTRING:
      *sql_type = SQL_CHAR, *length = static_cast<int16_t>(size);
      return 0;
    case DBS_T_DATE:
      *sql_type = SQL_DATE, *length = 6;
      return 0;
    case DBS_T_TIME:
      *sql_type = SQL_TIMESTAMP, *length = 16;
      return 0;
    default:
      return internal(__LINE__, "db2_column_sql_type", type);
  }
}

int db2_c_type(int dd_type, int sql_type) {
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_BINARY:
      // Raw columns are bound as binary, so that their bytes pass without character conversion.
      return dd_type == DBS_T_CHAR || dd_type == DBS_T_RAW ? SQL_C_BINARY : SQL_C_CHAR;
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_REAL:
    case SQL_DATE:
    case SQL_TIMESTAMP:
      return sql_type;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    default:
      db2::set_errno(215);
      dbms_begin_error(kFile, __LINE__, "Illegal condition");
      db2::mesg("\nIllegal sqltype %d encountered for Kelo type %d.", sql_type, dd_type);
      // Not -1, because C type codes can themselves be negative, as SQL_C_BINARY is; callers must
      // compare with -999 and not test the sign.
      return -999;
  }
}

int db2_column_op(const DbsDdColumnEntry*, dbs_column* column) {
  return db2_column_sql_type(column->type, column->size, &column->dbms_sql_type, &column->dbms_length);
}

// Returns the padding to add to the offset, not the aligned offset: 6 gives 2, and 8 gives 0
// through the outer remainder. Doubles get only 4-byte alignment too, which is one reason why
// values are moved with memcpy. An unknown type gives -1, which must not be added to an offset.
int db2_type_align(int type, int offset) {
  switch (type) {
    case DBS_T_CHAR:
    case DBS_T_SHORT:
    case DBS_T_LONG:
    case DBS_T_FLOAT:
    case DBS_T_DOUBLE:
    case DBS_T_DATE:
    case DBS_T_TIME:
      return (4 - offset % 4) % 4;
    case DBS_T_STRING:
    case DBS_T_RAW:
    case DBS_T_TSTRING:
      return 0;
    default:
      return internal(__LINE__, "db2_type_align", type);
  }
}

// For DB2_HIGH and DB2_LOW the source is not read. The `where` argument changes nothing but the
// handling of dates. The destination must have room for the column's DBMS length.
int db2_fill_column(const dbs_column* c, void* dest, const void* source, int range, int32_t flags, bool where) {
  db2::logf(DBS_LOG_DEBUG, "\n>>db2_fill_column('%s', %s)", c->name, range_name(range));
  int r = 0;
  switch (c->type) {
    case DBS_T_CHAR: {
      // a byte column takes every byte value: 255 is its highest
      const int64_t v = range == DB2_HIGH ? 255 : range == DB2_LOW ? 0 : integer_value(source, 1, flags);
      // Without clamping, a host value beyond a byte goes through: 300 stays 300 in the SMALLINT,
      // with clamping it becomes 255.
      const auto s = static_cast<int16_t>((flags & DB2_BF_CLAMP) ? clamp(v, 0, 255) : v);
      std::memcpy(dest, &s, sizeof s);
      break;
    }
    case DBS_T_SHORT: {
      const int64_t v = range == DB2_HIGH ? 32767 : range == DB2_LOW ? -32768 : integer_value(source, 2, flags);
      // Limited whatever the flags say, since a plain cast would wrap: a host value of 40000
      // becomes 32767 instead of -25536.
      const auto s = static_cast<int16_t>(clamp(v, -32768, 32767));
      std::memcpy(dest, &s, sizeof s);
      break;
    }
    case DBS_T_LONG: {
      const int64_t v =
          range == DB2_HIGH ? 2147483647 : range == DB2_LOW ? -2147483647 - 1 : integer_value(source, 4, flags);
      // The limit matters for host doubles, which can exceed 32 bits: 3000000000 becomes
      // 2147483647.
      const auto s = static_cast<int32_t>(clamp(v, INT32_MIN, INT32_MAX));
      std::memcpy(dest, &s, sizeof s);
      break;
    }
    case DBS_T_FLOAT:
    case DBS_T_DOUBLE: {
      // A FLOAT column is also written as a double, but its extremes and clamping use the narrower
      // float limit.
      const double limit = c->type == DBS_T_FLOAT ? DBMS_FLOAT_LIMIT : DBMS_DOUBLE_LIMIT;
      double v = range == DB2_HIGH ? limit : range == DB2_LOW ? -limit : real_value(source, c->type == DBS_T_FLOAT, flags);
      if (flags & DB2_BF_CLAMP) v = v < -limit ? -limit : v > limit ? limit : v;
      std::memcpy(dest, &v, sizeof v);
      break;
    }
    case DBS_T_STRING:
    case DBS_T_RAW:
      // A raw record value is copied byte for byte, zero bytes included, as fill_text would stop
      // at the first zero and pad with blanks. Only its extremes go through fill_text.
      if (c->type == DBS_T_RAW && range == DB2_RECORD) {
        std::memcpy(dest, source, static_cast<size_t>(std::min<int>(c->size, dbms_length(c))));
        break;
      }
      r = fill_text(c, dest, source, range, flags);
      break;
    case DBS_T_TSTRING:
      r = fill_vstring(c, dest, source, range, flags);
      break;
    case DBS_T_DATE:
      r = fill_date(dest, source, range, flags, where);
      break;
    case DBS_T_TIME:
      r = fill_time(dest, source, range, flags);
      break;
    default:
      return internal(__LINE__, "db2_fill_column", c->type);
  }
  if (r == 0) db2::logf(DBS_LOG_DEBUG, " done...<<");
  return r;
}

// Characters are followed from the start of the value (a lead byte inside
// a character is one of its bytes, not the start of another); the text
// ends at its first zero byte, as its conversion does.
bool db2_vss_cut(const unsigned char* value, int size) {
  for (int at = 0; at < size && value[at] != 0;) {
    // With size 10, a lead byte at 8 has only 2 bytes left and is cut; at 6 it has 4, and the scan
    // ends exactly at 10.
    if (value[at] == kVssLead && size - at < 4) return true;
    at += al_char_bytes(value + at, static_cast<size_t>(size - at));
  }
  return false;
}

int db2_vss_part_length(const unsigned char* value, int remaining, int part_size) {
  // A rest that fits into the part is taken whole. Otherwise whole characters are counted until
  // the part size is reached, which may run past it: with size 10 and a four-byte character at 8
  // the result is 12.
  if (remaining <= part_size) return remaining;
  int at = 0;
  while (at < part_size) at += al_char_bytes(value + at, static_cast<size_t>(remaining - at));
  return std::min(at, remaining);
}

int db2_fill_vstring_parts(const dbs_column* parts, int count, const unsigned char* value, char* const* buffers,
                           int bind_no) {
  const int total = parts_size(parts, count);
  // The whole value is checked before any buffer is written, so a value cut at its end leaves the
  // buffers untouched.
  if (db2_vss_cut(value, total)) {
    db2::set_errno(205);
    dbms_begin_error(kFile, __LINE__, "db2_fill_input_bind (incomplete VSS character)");
    db2::mesg("bind_no %d", bind_no);
    return -1;
  }
  // the text ends at its first zero byte: the parts behind it are blank
  const auto* zero = static_cast<const unsigned char*>(std::memchr(value, 0, static_cast<size_t>(total)));
  const int text_end = zero ? static_cast<int>(zero - value) : total;
  int at = 0, end = 0;
  for (int k = 0; k < count; ++k) {
    // `end` is where the part would end by the column sizes, `at` where the text really stands.
    // With two parts of 10 and a four-byte character at 8, the first part takes 12 bytes and the
    // second the other 8.
    end += parts[k].size;
    const int n = k == count - 1 ? total - at : db2_vss_part_length(value + at, total - at, end - at);
    // Only bytes before the first zero byte are converted. A part lying wholly behind it gets
    // length 0, while `at` still moves on by the full n.
    const int text = std::max(0, std::min(n, text_end - at));
    if (vstring_to_external(&parts[k], buffers[k], reinterpret_cast<const char*>(value + at), text) != 0) return -1;
    at += n;
  }
  return 0;
}

// Reverses db2_fill_vstring_parts: each text is converted by itself and appended where the
// previous one really ended, not at the nominal column border.
int db2_fetch_vstring_parts(const dbs_column* parts, int count, const char* const* texts, const int64_t* lengths,
                            unsigned char* value) {
  const int total = parts_size(parts, count);
  std::string part;
  int at = 0, end = 0;
  for (int k = 0; k < count && at < total; ++k) {
    const dbs_column& c = parts[k];
    end += c.size;
    const bool last = k == count - 1;
    // a part holds at most the three bytes of a cut character beyond its end
    const int room = last ? total - at : std::min(total - at, end + 3 - at);
    part.assign(static_cast<size_t>(room), ' ');
    int n = dbms_length(&c);
    // A negative length, or one above the DBMS length, is ignored and the full DBMS length is
    // used.
    if (lengths[k] >= 0 && lengths[k] < n) n = static_cast<int>(lengths[k]);
    const char* in = texts[k];
    // A blank or empty text skips the conversion, and the part keeps the blanks it was filled
    // with.
    bool blank = true;
    for (int i = 0; i < n && blank; ++i) blank = in[i] == ' ';
    if (!blank) {
      const int w = VSSextmbs_n2vssmbs_n_nonull(part.data(), in, n, room, 1);
      if (w < 0) {
        char text[256];
        std::snprintf(text, sizeof text, "VSS data conversion error (%d) on '%s' src_size %d  dst_size %d.\n", w,
                      c.name, n, room);
        return out_of_range(__LINE__, "VSS data conversion", text);
      }
    }
    // Counted by the same function as on the way in, so the borders agree. For parts of 10 and 10
    // the first has room for 13 bytes; with a four-byte character at 8 it takes 12, with short
    // text and blanks just 10.
    const int take = last ? room : db2_vss_part_length(reinterpret_cast<const unsigned char*>(part.data()), room, end - at);
    std::memcpy(value + at, part.data(), static_cast<size_t>(take));
    at += take;
  }
  if (at < total) std::memset(value + at, ' ', static_cast<size_t>(total - at));
  return 0;
}

int fill_DBS_type(void* dest, const void* source, int64_t length, const dbs_column* c) {
  return db2::fill(dest, source, length, c);
}

// Writes the stored form, integers big-endian. Only the types with a case below may be passed;
// others, DBS_T_LONG and DBS_T_DOUBLE among them, end in the error at the bottom.
int db2::fill_other(void* dest, const void* source, int64_t length, const dbs_column* c) {
  switch (c->type) {
    case DBS_T_CHAR: {
      int16_t v;
      std::memcpy(&v, source, sizeof v);
      *static_cast<unsigned char*>(dest) = static_cast<unsigned char>(v);
      return 0;
    }
    case DBS_T_SHORT: {
      int16_t v;
      std::memcpy(&v, source, sizeof v);
      dbms_put_be16(dest, v);
      return 0;
    }
    case DBS_T_FLOAT:
      // The fetched value of a FLOAT column is an 8-byte double and is narrowed only here.
      float_in(host_double(source), static_cast<unsigned char*>(dest));
      return 0;
    case DBS_T_DATE: {
      DATE_STRUCT d;
      std::memcpy(&d, source, sizeof d);
      int32_t day = d.year == 1 && d.month == 1 && d.day == 1 ? 0 : date_to_num(d.year, d.month, d.day);
      dbms_put_be32(dest, day < 0 ? 0 : day);
      return 0;
    }
    case DBS_T_RAW: {
      const int n = std::min<int>(c->size, dbms_length(c));
      std::memcpy(dest, source, static_cast<size_t>(n));
      // Raw values are filled up with zero bytes, not with blanks as texts are.
      if (n < c->size) std::memset(static_cast<char*>(dest) + n, 0, static_cast<size_t>(c->size - n));
      return 0;
    }
    case DBS_T_TSTRING: {
      const auto* in = static_cast<const char*>(source);
      int n = std::min<int>(c->size, dbms_length(c));
      // The fetched length can only shorten the text; a negative one is ignored.
      if (length >= 0 && length < n) n = static_cast<int>(length);
      bool blank = true;
      for (int i = 0; i < n && blank; ++i) blank = in[i] == ' ';
      // An empty text counts as blank too, and the whole column is set to blanks without a
      // conversion.
      if (blank) {
        std::memset(dest, ' ', c->size);
        return 0;
      }
      const int w = VSSextmbs_n2vssmbs_n_nonull(static_cast<char*>(dest), in, n, c->size, 1);
      if (w < 0) {
        char text[256];
        std::snprintf(text, sizeof text, "VSS data conversion error (%d) on '%s' src_size %d  dst_size %d.\n", w,
                      c->name, n, c->size);
        return out_of_range(__LINE__, "VSS data conversion", text);
      }
      if (w < c->size) std::memset(static_cast<char*>(dest) + w, ' ', static_cast<size_t>(c->size - w));
      return 0;
    }
    case DBS_T_TIME: {
      TIMESTAMP_STRUCT t;
      std::memcpy(&t, source, sizeof t);
      // Starts at 0 because the result of al_pack_utc is not tested: if the call sets nothing, 0
      // is stored.
      int32_t v = 0;
      al_pack_utc(t.year, t.month, t.day, t.hour, t.minute, t.second, &v);
      dbms_put_be32(dest, v);
      return 0;
    }
    default:
      db2::set_errno(215);
      dbms_begin_error(kFile, __LINE__, "Illegal condition");
      db2::mesg("\nIllegal Kelo type %d encountered in fill_DBS_type.", c->type);
      return -1;
  }
}

// Takes a value in its DB2 buffer form, not the stored one. The result lives in one static buffer,
// so the next call overwrites it: copy it before asking for another, and do not call this from
// several threads at once.
const char* db2_value_text(const void* value, int type, int length) {
  static char text[1100];
  switch (type) {
    case DBS_T_CHAR:
    case DBS_T_SHORT: {
      int16_t v;
      std::memcpy(&v, value, sizeof v);
      std::snprintf(text, sizeof text, "<%d>", v);
      break;
    }
    case DBS_T_LONG:
      std::snprintf(text, sizeof text, "<%d>", host_int(value));
      break;
    case DBS_T_FLOAT:
      std::snprintf(text, sizeof text, "<%9.9f>", host_double(value));
      break;
    case DBS_T_DOUBLE:
      std::snprintf(text, sizeof text, "<%e>", host_double(value));
      break;
    case DBS_T_STRING:
    case DBS_T_TSTRING:
      // At most 1024 bytes are shown, which leaves room in the buffer for the quotes and the
      // terminator.
      std::snprintf(text, sizeof text, "\"%.*s\"", std::min(length, 1024), static_cast<const char*>(value));
      break;
    case DBS_T_DATE: {
      DATE_STRUCT d;
      std::memcpy(&d, value, sizeof d);
      std::snprintf(text, sizeof text, "%d/%d/%d (mm/dd/yyyy)", d.month, d.day, d.year);
      break;
    }
    case DBS_T_RAW: {
      size_t p = 0;
      const auto* b = static_cast<const unsigned char*>(value);
      // Each byte takes two digits, and the third place is for the terminator, which the next byte
      // overwrites. The loop stops after 549 bytes at the latest.
      for (int i = 0; i < length && p + 3 < sizeof text; ++i) p += static_cast<size_t>(std::snprintf(text + p, 3, "%02x", b[i]));
      // Needed for length 0, when the loop writes nothing and the buffer still holds the text of
      // an earlier call.
      text[p] = 0;
      break;
    }
    case DBS_T_TIME: {
      TIMESTAMP_STRUCT t;
      std::memcpy(&t, value, sizeof t);
      std::snprintf(text, sizeof text, "%d/%d/%d %d:%d:%d (mm/dd/yyyy hour:minute:sec)", t.month, t.day, t.year,
                    t.hour, t.minute, t.second);
      break;
    }
    default:
      std::snprintf(text, sizeof text, "???? [%d]", type);
  }
  return text;
}

// Takes the same DB2 buffer form as db2_value_text but returns a string of its own, so the
// literals of many values can be kept side by side.
std::string db2_value_literal(const void* value, int type, int length) {
  char text[64];
  switch (type) {
    case DBS_T_CHAR:
    case DBS_T_SHORT: {
      int16_t v;
      std::memcpy(&v, value, sizeof v);
      std::snprintf(text, sizeof text, "%d", v);
      return text;
    }
    case DBS_T_LONG:
      std::snprintf(text, sizeof text, "%d", host_int(value));
      return text;
    case DBS_T_FLOAT:
      std::snprintf(text, sizeof text, "%9.9f", host_double(value));
      return text;
    case DBS_T_DOUBLE:
      std::snprintf(text, sizeof text, "%f", host_double(value));
      return text;
    case DBS_T_STRING:
    case DBS_T_TSTRING:
      // Takes exactly `length` bytes, trailing blanks included; the value needs no terminator, but
      // the length must not be negative.
      return '\'' + std::string(static_cast<const char*>(value), static_cast<size_t>(length)) + '\'';
    case DBS_T_DATE: {
      DATE_STRUCT d;
      std::memcpy(&d, value, sizeof d);
      std::snprintf(text, sizeof text, "%d/%d/%d", d.month, d.day, d.year);
      return text;
    }
    case DBS_T_RAW: {
      std::string s = "'";
      const auto* b = static_cast<const unsigned char*>(value);
      // The bytes are written in decimal with a dot after each, and the last dot is then replaced
      // by the closing quote: 01 FF gives '1.255'. Without bytes there is no dot to replace, so
      // the quote is appended and the result is ''.
      for (int i = 0; i < length; ++i) s += std::to_string(b[i]) + ".";
      if (s.size() > 1) s.back() = '\'';
      else s += '\'';
      return s;
    }
    case DBS_T_TIME: {
      TIMESTAMP_STRUCT t;
      std::memcpy(&t, value, sizeof t);
      std::snprintf(text, sizeof text, "%d/%d/%d %d:%d:%d", t.month, t.day, t.year, t.hour, t.minute, t.second);
      return text;
    }
    default:
      std::snprintf(text, sizeof text, "???? [%d]", type);
      return text;
  }
}
