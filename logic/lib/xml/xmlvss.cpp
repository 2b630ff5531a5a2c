// Converters between the tree's VSS text and the UTF-8 of XML documents.
#include <cstring>

#include "logic/lib/xml/xml.h"
#include "logic/lib/xml/xml_vss_int.h"

namespace {
int32_t length_of(const char* source) {
  size_t n = std::strlen(source);
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n);
}
}  // namespace

int xmlUtf8ToVssConverter(char* destination, const char* source, int32_t size) {
  return xml_utf8_n2vssmbs_n(destination, source, size, length_of(source));
}

int xmlVssToUtf8Converter(char* destination, const char* source, int32_t size) {
  return xml_vssmbs_n2utf8_n(destination, source, size, length_of(source));
}
