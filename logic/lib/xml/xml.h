// XML documents in memory: node trees owned by contexts (with interned texts
// and recycled nodes), reading through the expat parser, writing, the
// five-operation XmlStream, search, match patterns and comparison.
#pragma once

#include <cstddef>
#include <cstdint>

struct AlStream;

// Internal node types: bit 0x08 marks element-like nodes (name, attributes,
// children), bit 0x10 data-like nodes (a data text).
enum : uint16_t {
  XML_NODE_ELEMENT = 8,
  XML_NODE_DTD = 9,
  XML_NODE_DATA = 16,
  XML_NODE_PI = 18,
  XML_ELEMENT_LIKE = 0x08,
  XML_DATA_LIKE = 0x10,
  XML_NODE_MARKER = 0xC3B4,  // marker of a live node
};

// Type codes of the programming interface (xmlNewNode, xmlGetType).
enum : int {
  XML_TYPE_DATA = 1,
  XML_TYPE_ELEMENT = 2,
  XML_TYPE_DTD = 3,
  XML_TYPE_PI = 4,
};

struct XmlText;  // interned text of a context (private)

struct XmlAttribute {
  XmlAttribute* next;
  char* name;   // private copy, tracked block of the context's pool
  char* value;  // private copy, tracked block of the context's pool
};

struct XmlNode {
  XmlNode* right;      // next sibling
  XmlNode* left;       // previous sibling
  XmlNode* fchild;     // first child
  XmlNode* lchild;     // last child
  XmlNode* parent;     // null for a top-level node
  XmlText* text;       // name (element-like) or data (data-like), interned
  XmlAttribute* attr;  // first attribute (element-like)
  uint16_t type;       // internal type code
  uint16_t marker;     // XML_NODE_MARKER while live, 0 once deleted
  uint32_t handle;     // 32-bit handle given out for the node, 0 if none
};

struct XmlContext;  // owner of trees: a pool, a text table, free lists

// Tracer of node and context actions: called with 0, the format
// "action %s id %8x context %4d\n", the action, the node (low 32 bits of its
// address, 0 for context actions) and the context's pool id.
using XmlTracer = void (*)(int level, const char* format, ...);
void xmlSetLogTracer(XmlTracer tracer);

// ---------------------------------------------------------------------------
// Contexts and node handles.

XmlContext* xmlCreateContext(int32_t pool_id);
void xmlDeleteContext(XmlContext* context);

// 1 when the pointer designates a live node, else 0. The pointer is looked
// up in the table of node blocks of live contexts before it is read, so a
// pointer into a deleted context is refused without touching its memory.
int xmlValidNode(const XmlNode* node);

// 32-bit handles for application code (the enumerations of the search
// functions carry them as decimal texts). A handle names one node until
// that node or its context is deleted; afterwards it is refused.
uint32_t xmlGetNodeHandle(XmlNode* node);    // 0 for an invalid node
XmlNode* xmlGetHandleNode(uint32_t handle);  // null for an unknown or stale handle

// ---------------------------------------------------------------------------
// Making, deleting, moving and copying nodes. A range first/last runs along
// the sibling links; a null first starts at the first sibling of last, a
// null last runs to the end of first's list. Nodes are linked only with
// nodes of their own context: an operation given a context other than the
// one owning the nodes it links or deletes fails.

XmlNode* xmlNewNode(const char* text, XmlNode* parent, XmlContext* context, int type);
XmlNode* xmlNewElement(const char* name, XmlNode* parent, XmlContext* context);
XmlNode* xmlNewData(const char* text, XmlNode* parent, XmlContext* context);
XmlNode* xmlNewDataNBytes(const char* bytes, int32_t count, XmlNode* parent, XmlContext* context);
XmlNode* xmlNewDataElement(const char* name, const char* text, XmlNode* parent, XmlContext* context);
XmlNode* xmlNewDataElementNBytes(const char* name, const char* bytes, int32_t count, XmlNode* parent,
                                 XmlContext* context);

int xmlDeleteList(XmlNode* first, XmlNode* last, XmlContext* context);

XmlNode* xmlMoveList(XmlNode* first, XmlNode* last);
XmlNode* xmlMoveListAndInsert(XmlNode* first, XmlNode* last, XmlNode* target);
XmlNode* xmlMoveListAndAdd(XmlNode* first, XmlNode* last, XmlNode* target);
XmlNode* xmlMoveListAndAppend(XmlNode* first, XmlNode* last, XmlNode* target);
XmlNode* xmlMoveListAndInsertInChildList(XmlNode* first, XmlNode* last, XmlNode* target);
XmlNode* xmlMoveListAndAppendToChildList(XmlNode* first, XmlNode* last, XmlNode* target);

XmlNode* xmlDupList(XmlNode* first, XmlNode* last, XmlContext* context);
XmlNode* xmlDupListAndInsert(XmlNode* first, XmlNode* last, XmlNode* target, XmlContext* context);
XmlNode* xmlDupListAndAdd(XmlNode* first, XmlNode* last, XmlNode* target, XmlContext* context);
XmlNode* xmlDupListAndAppend(XmlNode* first, XmlNode* last, XmlNode* target, XmlContext* context);
XmlNode* xmlDupListAndInsertInChildList(XmlNode* first, XmlNode* last, XmlNode* target, XmlContext* context);
XmlNode* xmlDupListAndAppendToChildList(XmlNode* first, XmlNode* last, XmlNode* target, XmlContext* context);

// ---------------------------------------------------------------------------
// Names, data and attributes. Texts are zero-terminated VSS text; nothing
// here converts them. "Bounded copy": at most size bytes, the rest of the
// buffer zero-filled, no terminator when the text has size bytes or more.

int xmlSetName(XmlNode* node, const char* name, XmlContext* context);
int xmlSetData(XmlNode* node, const char* text, XmlContext* context);
int xmlSetAttribute(XmlNode* node, const char* name, const char* value, XmlContext* context);
int xmlDeleteAttribute(XmlNode* node, const char* name, XmlContext* context);

const char* xmlGetNameValue(XmlNode* node);
int xmlGetName(XmlNode* node, char* buffer, int32_t size);
int xmlGetData(XmlNode* node, char* buffer, int32_t size);
int32_t xmlGetDataLength(XmlNode* node);
int xmlGetType(XmlNode* node);
XmlNode* xmlGetParent(XmlNode* node);
XmlNode* xmlGetRSib(XmlNode* node);
XmlNode* xmlGetLSib(XmlNode* node);
XmlNode* xmlGetFChild(XmlNode* node);
XmlNode* xmlGetLChild(XmlNode* node);
int32_t xmlGetNumAttributes(XmlNode* node);
int32_t xmlGetNumChilds(XmlNode* node);
int32_t xmlGetNumSib(XmlNode* node);
int32_t xmlGetNumRSib(XmlNode* node);
int32_t xmlGetNumLSib(XmlNode* node);
const char* xmlGetAttributeValue(XmlNode* node, const char* name);
int xmlGetAttribute(XmlNode* node, const char* name, char* buffer, int32_t size);
const char* xmlGetAttributeNameValue(XmlNode* node, int32_t index);
int xmlGetAttributeName(XmlNode* node, int32_t index, char* buffer, int32_t size);
int xmlGetDataElement(XmlNode* node, const char* child_name, char* buffer, int32_t size);
int32_t xmlGetDataElementLength(XmlNode* node, const char* child_name);
int xmlRewriteDataElement(XmlNode* node, const char* child_name, const char* text, XmlContext* context);
int xmlGetDt(XmlNode* node, char* buffer, int32_t size);
int xmlGetCt(XmlNode* node);

// ---------------------------------------------------------------------------
// Streams: a record whose first field points to five operations.

struct XmlStream;
struct XmlStreamOps {
  int32_t (*Read)(XmlStream* stream, void* buffer, int32_t count);         // bytes, 0 at end, <0 error
  int32_t (*Write)(XmlStream* stream, const void* buffer, int32_t count);  // bytes accepted
  int32_t (*Tell)(XmlStream* stream);
  int32_t (*Seek)(XmlStream* stream, int32_t offset, int whence);  // 0 start, 1 current, 2 from end
  int (*IsBinaryModeCompatible)(XmlStream* stream);
};
struct XmlStream {
  const XmlStreamOps* ops;
};

// Over a caller's buffer (built on the caller's stack).
struct XmlBufferStream {
  XmlStream stream;
  char* cursor;
  int32_t left;
  char* start;
  int32_t size;
};
// The same, counting past the end of the buffer.
struct XmlSmartBufferStream {
  XmlBufferStream buffer;
  int32_t position;
};
// Over a base-library stream.
struct XmlAlStream {
  XmlStream stream;
  AlStream* al;
};

void XmlBufferStream_Init(XmlBufferStream* stream, void* buffer, int32_t size);
void XmlSmartBufferStream_Init(XmlSmartBufferStream* stream, void* buffer, int32_t size);
void XmlAlStream_Init(XmlAlStream* stream, AlStream* al);

int32_t XmlBufferStream_Read(XmlStream* stream, void* buffer, int32_t count);
int32_t XmlBufferStream_Write(XmlStream* stream, const void* buffer, int32_t count);
int32_t XmlBufferStream_Tell(XmlStream* stream);
int32_t XmlBufferStream_Seek(XmlStream* stream, int32_t offset, int whence);
int XmlBufferStream_IsBinaryModeCompatible(XmlStream* stream);
int32_t XmlSmartBufferStream_Read(XmlStream* stream, void* buffer, int32_t count);
int32_t XmlSmartBufferStream_Write(XmlStream* stream, const void* buffer, int32_t count);
int32_t XmlSmartBufferStream_Tell(XmlStream* stream);
int32_t XmlSmartBufferStream_Seek(XmlStream* stream, int32_t offset, int whence);
int32_t XmlAlStream_Read(XmlStream* stream, void* buffer, int32_t count);
int32_t XmlAlStream_Write(XmlStream* stream, const void* buffer, int32_t count);
int32_t XmlAlStream_Tell(XmlStream* stream);
int32_t XmlAlStream_Seek(XmlStream* stream, int32_t offset, int whence);
int XmlAlStream_IsBinaryModeCompatible(XmlStream* stream);

// ---------------------------------------------------------------------------
// Reading and writing. A converter turns the zero-terminated source into the
// destination (of the given size) and returns the length written or a
// negative value; null means the bytes pass as they are.

using XmlTextConverter = int (*)(char* destination, const char* source, int32_t size);

// The error text buffer of every reader must hold XML_ERROR_TEXT_SIZE bytes;
// longer parser messages are cut to fit.
enum : int { XML_ERROR_TEXT_SIZE = 256 };

// Whitespace modes of the reader.
enum : int { XML_WS_DEFAULT = 0, XML_WS_PRESERVE = 1, XML_WS_COLLAPSE = 2 };

XmlNode* xmlReadFromBuffer(const char* buffer, int32_t length, char* error, XmlContext* context,
                           XmlTextConverter converter);
XmlNode* xmlReadFromBufferExt(const char* buffer, int32_t length, char* error, int whitespace, XmlContext* context,
                              XmlTextConverter converter);
XmlNode* xmlReadFromStream(XmlStream* stream, char* error, XmlContext* context, XmlTextConverter converter);
XmlNode* xmlReadFromStreamExt(XmlStream* stream, char* error, int whitespace, XmlContext* context,
                              XmlTextConverter converter);

int32_t xmlWriteToBuffer(char* buffer, int32_t size, XmlNode* first, XmlNode* last, int indent,
                         XmlTextConverter converter);
int32_t xmlWriteToStream(XmlStream* stream, XmlNode* first, XmlNode* last, int indent, XmlTextConverter converter);
int32_t xmlWriteToBufferExt(char* buffer, int32_t size, XmlNode* first, XmlNode* last, int indent,
                            XmlTextConverter converter);

int xmlContainsValidLocalCharactersOnly(const char* text, XmlTextConverter converter);

XmlNode* xmlReadFromAlStream(AlStream* stream, char* error, XmlContext* context, XmlTextConverter converter);
XmlNode* xmlReadFromAlStreamExt(AlStream* stream, char* error, int whitespace, XmlContext* context,
                                XmlTextConverter converter);
int32_t xmlWriteToAlStream(AlStream* stream, XmlNode* first, XmlNode* last, int indent, XmlTextConverter converter);

// Converters between VSS text (the tree) and UTF-8 (the XML text).
int xmlUtf8ToVssConverter(char* destination, const char* source, int32_t size);
int xmlVssToUtf8Converter(char* destination, const char* source, int32_t size);

// Entry points for trees in VSS text.
XmlNode* xmlRead(AlStream* stream, char* error, XmlContext* context);
XmlNode* xmlReadExt(AlStream* stream, char* error, int whitespace, XmlContext* context);
int32_t xmlWrite(AlStream* stream, XmlNode* first, XmlNode* last, int indent);
XmlNode* xmlReadBuffer(const char* buffer, int32_t length, char* error, XmlContext* context);
XmlNode* xmlReadBufferExt(const char* buffer, int32_t length, char* error, int whitespace, XmlContext* context);
int32_t xmlWriteBuffer(char* buffer, int32_t size, XmlNode* first, XmlNode* last, int indent);
int32_t xmlWriteBufferExt(char* buffer, int32_t size, XmlNode* first, XmlNode* last, int indent);
int xmlContainsValidVssCharactersOnly(const char* text);

// ---------------------------------------------------------------------------
// Search, match patterns and comparison. Enumerations are new top-level
// "Enumeration" elements in the given context whose children "e0", "e1", ...
// hold node handles (xmlGetNodeHandle) as decimal data.

XmlNode* xmlFindFirst(XmlNode* node, const char* name);
XmlNode* xmlFindFirstInList(XmlNode* first, XmlNode* last, const char* name);
XmlNode* xmlFindFirstMatch(XmlNode* node, const char* pattern);
XmlNode* xmlFindFirstMatchInList(XmlNode* first, XmlNode* last, const char* pattern);
XmlNode* xmlFindMatch(XmlNode* node, const char* pattern, XmlContext* context);
XmlNode* xmlFindMatchInList(XmlNode* first, XmlNode* last, const char* pattern, XmlContext* context);
XmlNode* xmlFindNodes(XmlNode* node, const char* name, int32_t maximum, int32_t* count, XmlContext* context);
XmlNode* xmlFindSetOfSiblingNodes(XmlNode* node, const char* name, int32_t maximum, int32_t* count,
                                  XmlContext* context);

// Comparison flags.
enum : int { XML_CMP_NO_DATA = 1, XML_CMP_NO_ATTRIBUTES = 2, XML_CMP_LEVEL_FIRST = 0x40 };
int xmlListCmp(XmlNode* first1, XmlNode* last1, XmlNode* first2, XmlNode* last2, int32_t depth, int flags);
