// DB2 SQL dialect pieces of generated statements: the LIKE pattern mapping
// (the query language's "." and ".*" become "_" and "%", with "\" as escape
// character) and the type words of host-parameter casts.
#include <cstdio>
#include <cstring>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/servers/DB6000/db2_cli_int.h"
#include "db/servers/DB6000/db2_drv_int.h"

namespace {

constexpr const char* kFile = "db2_dialect.cpp";

int like_error(const char* pattern, const char* format, char c) {
  db2::set_errno(215);
  dbms_begin_error(kFile, __LINE__, "LIKE Expr");
  db2::mesg("\nError in mapping LIKE expression '%s'.", pattern);
  db2::mesg(format, c);
  return -1;
}

}  // namespace

int db2_map_like_expr(const char* src, char* dest, size_t dest_length) {
  db2::logf(DBS_LOG_DEBUG, "In db2_map_like_expr: src = '%s', dest = '%s'\n", src, "");
  std::string out;
  size_t wildcard_end = 0;  // length of the output when it last ended in a "%" wildcard
  for (size_t i = 0; src[i]; ++i) {
    const char c = src[i];
    switch (c) {
      case '.':
        if (src[i + 1] == '*') {
          out += '%';
          wildcard_end = out.size();
          while (src[i + 1] == '*') ++i;
        } else {
          out += '_';
        }
        break;
      case '%':
      case '_':
        out += '\\';
        out += c;
        break;
      case '\\':
        // before "%" or "_" the backslash goes: the character is escaped
        // as any of them; before another character that character is
        // taken as it is
        if (src[i + 1] && src[i + 1] != '%' && src[i + 1] != '_') out += src[++i];
        break;
      case '"':
        out += c;
        if (src[i + 1] == '"') ++i;
        break;
      case '$':
      case '^':
        break;
      case '*':
        return like_error(src, "\nChar '*' not supported after non-'.' (%c).", i ? src[i - 1] : ' ');
      case '[':
      case ']':
        return like_error(src, "\nUnsupported char '%c' in expr.", c);
      default:
        out += c;
    }
  }
  if (out.size() > dest_length) {
    db2::set_errno(215);
    dbms_begin_error(kFile, __LINE__, "LIKE Expr");
    db2::mesg("\nError in mapping LIKE expression '%s'.", src);
    db2::mesg("\nThe pattern needs %zu bytes, the column has %zu.", out.size(), dest_length);
    return -1;
  }
  // An escaped "%" is a literal: padding it with wildcards would widen an
  // exact pattern into a prefix.
  const char fill = wildcard_end != 0 && wildcard_end == out.size() ? '%' : '\0';
  std::memcpy(dest, out.data(), out.size());
  std::memset(dest + out.size(), fill, dest_length - out.size());
  db2::logf(DBS_LOG_DEBUG, "Out db2_map_like_expr: src = '%s', dest = '%.*s'\n", src, static_cast<int>(out.size()),
            dest);
  return 0;
}

const char* db2_cast_type_word(int type) {
  switch (type) {
    case DBS_T_CHAR:
    case DBS_T_SHORT: return "SMALLINT";
    case DBS_T_LONG: return "INTEGER";
    case DBS_T_FLOAT: return "FLOAT";
    case DBS_T_DOUBLE: return "DOUBLE";
    case DBS_T_STRING:
    case DBS_T_RAW:
    case DBS_T_TSTRING: return "CHAR";
    case DBS_T_DATE: return "DATE";
    case DBS_T_TIME: return "TIMESTAMP";
    default: return "";
  }
}

std::string db2_host_param_cast(int type, int dbms_length) {
  std::string text = std::string("CAST(? AS ") + db2_cast_type_word(type);
  const char* word = db2_cast_type_word(type);
  if (std::strcmp(word, "CHAR") == 0 && dbms_length > 1) text += "(" + std::to_string(dbms_length) + ")";
  return text + ") ";
}
