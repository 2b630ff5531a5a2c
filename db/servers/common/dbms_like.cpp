// LIKE patterns of the query language in SQL form, shared by the DBMS
// layers.
#include "db/servers/common/dbms_like.h"

#include <cstring>
#include <string>

#include "db/lib/qdb/qdb_hooks.h"
#include "db/servers/common/dbms_error.h"

namespace {

constexpr const char* kFile = "dbms_like.cpp";

int like_error(const char* pattern, const char* format, char c) {
  drvhook::set_errno(215);
  dbms_begin_error(kFile, __LINE__, "LIKE Expr");
  drvhook::mesg("\nError in mapping LIKE expression '%s'.", pattern);
  drvhook::mesg(format, c);
  return -1;
}

}  // namespace

int dbms_map_like(const char* src, char* dest, size_t dest_length) {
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
        // before "%" or "_" the backslash goes: the character is escaped as
        // any of them; before another character that character is taken as
        // it is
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
    drvhook::set_errno(215);
    dbms_begin_error(kFile, __LINE__, "LIKE Expr");
    drvhook::mesg("\nError in mapping LIKE expression '%s'.", src);
    drvhook::mesg("\nThe pattern needs %zu bytes, the column has %zu.", out.size(), dest_length);
    return -1;
  }
  // An escaped "%" is a literal: padding it with wildcards would widen an
  // exact pattern into a prefix.
  const char fill = wildcard_end != 0 && wildcard_end == out.size() ? '%' : '\0';
  std::memcpy(dest, out.data(), out.size());
  std::memset(dest + out.size(), fill, dest_length - out.size());
  return 0;
}
