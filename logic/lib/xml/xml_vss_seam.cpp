// The XML layer's one road between UTF-8 (what expat reads and the writer
// writes) and the internal multibyte text of the node tree: the text
// layer's conversions, with a NUL in the source ending the text.
#include "logic/lib/mb/vss_convert.h"
#include "logic/lib/xml/xml_vss_int.h"

int xml_utf8_n2vssmbs_n(char* destination, const char* source, int32_t size, int32_t source_bytes) {
  return VSSutf8_n2vssmbs_n(destination, source, size, source_bytes, 0);
}

int xml_vssmbs_n2utf8_n(char* destination, const char* source, int32_t size, int32_t source_bytes) {
  return VSSvssmbs_n2utf8_n(destination, source, size, source_bytes, 0);
}
