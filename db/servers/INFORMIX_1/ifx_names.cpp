// The check of the names the Informix tools splice into statements.
#include "db/servers/INFORMIX_1/ifx_names.h"

#include <cctype>
#include <cstddef>

bool ifx_valid_name(const char* name) {
  if (!name || !*name || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  size_t n = 0;
  for (const char* p = name; *p; ++p, ++n)
    if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') || n >= 63) return false;
  return true;
}
