// The forms in which names, passwords and paths reach the tools'
// statements.
#include <cctype>
#include <cstring>
#include <string>

#include "db/servers/ORACLE_2/ora_drv.h"

// Checks names and passwords before they go into statement text, and doubles the single quotes of
// literals. Both checks reject null, empty input and more than 30 bytes, while ora8_literal turns
// null into an empty string and O'Neil into O''Neil.
bool ora8_valid_name(const char* name) {
  if (!name || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  size_t n = 0;
  for (const char* p = name; *p; ++p, ++n) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!std::isalnum(c) && c != '_' && c != '$' && c != '#') return false;
  }
  return n <= 30;
}

bool ora8_valid_password(const char* password) {
  if (!password || !*password || std::strlen(password) > 30) return false;
  for (const char* p = password; *p; ++p)
    if (*p == '"' || *p == '\'' || std::isspace(static_cast<unsigned char>(*p))) return false;
  return !std::strstr(password, "--");
}

std::string ora8_literal(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    out += *p;
    if (*p == '\'') out += '\'';
  }
  return out;
}
