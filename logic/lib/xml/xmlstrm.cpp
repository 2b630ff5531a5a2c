// XmlStream over a base-library AlStream, and the reading and writing entry
// points that take an AlStream and a converter.
#include "general/lib/al_1/stream/al_stream.h"
#include "logic/lib/xml/xml.h"

namespace {

// Lets the XML reader and writer work on an AlStream. XmlAlStream_Init pairs this shared table
// with the AlStream, and each call through the table gets the AlStream back with al_of and passes
// the result on unchanged. The entry points that take an AlStream build such an adapter on their
// own stack for one call and do not close the AlStream themselves.
const XmlStreamOps kAlOps = {
    .Read = XmlAlStream_Read,
    .Write = XmlAlStream_Write,
    .Tell = XmlAlStream_Tell,
    .Seek = XmlAlStream_Seek,
    .IsBinaryModeCompatible = XmlAlStream_IsBinaryModeCompatible,
};

// The cast relies on the XmlStream lying at the start of XmlAlStream, so only streams set up by
// XmlAlStream_Init may come here.
AlStream* al_of(XmlStream* stream) { return reinterpret_cast<XmlAlStream*>(stream)->al; }

}  // namespace

void XmlAlStream_Init(XmlAlStream* stream, AlStream* al) {
  stream->stream.ops = &kAlOps;
  stream->al = al;
}

int32_t XmlAlStream_Read(XmlStream* stream, void* buffer, int32_t count) {
  return sread_blok(buffer, count, al_of(stream));
}

int32_t XmlAlStream_Write(XmlStream* stream, const void* buffer, int32_t count) {
  return swrite_blok(buffer, count, al_of(stream));
}

int32_t XmlAlStream_Tell(XmlStream* stream) { return stream_stell(al_of(stream), 0); }

int32_t XmlAlStream_Seek(XmlStream* stream, int32_t offset, int whence) { return sseek(al_of(stream), offset, whence); }

int XmlAlStream_IsBinaryModeCompatible(XmlStream* stream) { return stream_isBinModeCompatible(al_of(stream)); }

XmlNode* xmlReadFromAlStreamExt(AlStream* stream, char* error, int whitespace, XmlContext* context,
                                XmlTextConverter converter) {
  if (!stream) {
    // A null stream gives an empty message along with the null result; error itself may be null.
    if (error) error[0] = 0;
    return nullptr;
  }
  XmlAlStream s;
  XmlAlStream_Init(&s, stream);
  return xmlReadFromStreamExt(&s.stream, error, whitespace, context, converter);
}

XmlNode* xmlReadFromAlStream(AlStream* stream, char* error, XmlContext* context, XmlTextConverter converter) {
  return xmlReadFromAlStreamExt(stream, error, XML_WS_DEFAULT, context, converter);
}

int32_t xmlWriteToAlStream(AlStream* stream, XmlNode* first, XmlNode* last, int indent, XmlTextConverter converter) {
  if (!stream) return -1;
  XmlAlStream s;
  XmlAlStream_Init(&s, stream);
  return xmlWriteToStream(&s.stream, first, last, indent, converter);
}

// Here the XmlSmartBufferStream is the sink, so the bytes pass through the 32768-byte buffer of
// xmlWriteToStream before they reach it.
int32_t xmlWriteToBufferExt(char* buffer, int32_t size, XmlNode* first, XmlNode* last, int indent,
                            XmlTextConverter converter) {
  XmlSmartBufferStream s;
  XmlSmartBufferStream_Init(&s, buffer, size);
  return xmlWriteToStream(&s.buffer.stream, first, last, indent, converter);
}
