/*
 * Formats a printf-style message into a fixed buffer, cutting longer text, and passes it on with
 * the code as decimal text.
 */
#include "db/lib/adm/adm_message.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "db/lib/adm/dbadm_xml.h"

int AdmMessagePut(int severity, int code, const char* format, ...) {
  char text[DBADM_VALUE_SIZE];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format ? format : "", args);
  va_end(args);
  dbadmMessagePut(0, severity, std::to_string(code).c_str(), text);
  return 1;
}
