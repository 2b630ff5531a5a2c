// Entry points for trees in VSS text: reading and writing XML documents in
// UTF-8 through AlStreams and memory buffers.
#include "logic/lib/xml/xml.h"

// Fixes the converters for trees in VSS text: each reading call passes xmlUtf8ToVssConverter and
// each writing call xmlVssToUtf8Converter, then hands over to the general entry point and returns
// its result unchanged. Reading calls without a whitespace argument use XML_WS_DEFAULT.
XmlNode* xmlRead(AlStream* stream, char* error, XmlContext* context) {
  return xmlReadFromAlStreamExt(stream, error, XML_WS_DEFAULT, context, xmlUtf8ToVssConverter);
}

XmlNode* xmlReadExt(AlStream* stream, char* error, int whitespace, XmlContext* context) {
  return xmlReadFromAlStreamExt(stream, error, whitespace, context, xmlUtf8ToVssConverter);
}

int32_t xmlWrite(AlStream* stream, XmlNode* first, XmlNode* last, int indent) {
  return xmlWriteToAlStream(stream, first, last, indent, xmlVssToUtf8Converter);
}

XmlNode* xmlReadBuffer(const char* buffer, int32_t length, char* error, XmlContext* context) {
  return xmlReadFromBufferExt(buffer, length, error, XML_WS_DEFAULT, context, xmlUtf8ToVssConverter);
}

XmlNode* xmlReadBufferExt(const char* buffer, int32_t length, char* error, int whitespace, XmlContext* context) {
  return xmlReadFromBufferExt(buffer, length, error, whitespace, context, xmlUtf8ToVssConverter);
}

int32_t xmlWriteBuffer(char* buffer, int32_t size, XmlNode* first, XmlNode* last, int indent) {
  return xmlWriteToBuffer(buffer, size, first, last, indent, xmlVssToUtf8Converter);
}

// Differs from xmlWriteBuffer in going through a stream over the buffer instead of filling it
// directly.
int32_t xmlWriteBufferExt(char* buffer, int32_t size, XmlNode* first, XmlNode* last, int indent) {
  return xmlWriteToBufferExt(buffer, size, first, last, indent, xmlVssToUtf8Converter);
}

// The text is tested after its conversion to UTF-8, so a failed conversion also gives 0.
int xmlContainsValidVssCharactersOnly(const char* text) {
  return xmlContainsValidLocalCharactersOnly(text, xmlVssToUtf8Converter);
}
