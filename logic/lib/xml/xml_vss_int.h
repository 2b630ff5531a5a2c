// The one place where the XML library converts between UTF-8 (XML text)
// and the system's internal text code (VSS). Same arguments and results as
// the text layer's VSSutf8_n2vssmbs_n and VSSvssmbs_n2utf8_n (NUL flag 0).
#pragma once

#include <cstdint>

int xml_utf8_n2vssmbs_n(char* destination, const char* source, int32_t size, int32_t source_bytes);
int xml_vssmbs_n2utf8_n(char* destination, const char* source, int32_t size, int32_t source_bytes);
