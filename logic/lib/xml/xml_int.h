// Private parts of the XML library: the context record, interned texts, the
// table of live node blocks and the helpers the source files share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "logic/lib/xml/xml.h"

// Interned text: one entry per distinct text of a context, counted.
struct XmlText {
  XmlText* next;    // next entry of the bucket (ascending hash)
  uint32_t count;   // references
  uint32_t hash;    // h = h * 33 + byte, from 0
  uint32_t length;  // bytes, without the zero byte behind
  char bytes[];     // the text and a zero byte: the entry is allocated
                    // with room for them behind the header
};

enum : int {
  XML_TEXT_HEADER = static_cast<int>(offsetof(XmlText, bytes)),
  XML_SMALL_TEXT = 48,  // texts shorter than this live in small entries
  XML_SMALL_TEXT_ENTRY = (XML_TEXT_HEADER + XML_SMALL_TEXT + 7) / 8 * 8,
  XML_POOL_BLOCK_SIZE = 0x20000,
  XML_FIRST_BLOCK_COUNT = 100,
  XML_NODE_BLOCK_COUNT = 10000,
  XML_TEXT_BLOCK_COUNT = 1000,
  XML_TEXT_BUCKETS = 1024,  // initial bucket count; the table doubles as it fills
};

struct XmlContext {
  int32_t pool;             // allocator id of the trees, 0 until the first node
  uint32_t bucket_count;    // power of two
  XmlText** buckets;        // tracked block of the pool, null until the first text
  uint32_t text_count;      // entries in the table
  XmlText* free_texts;      // free small entries
  XmlNode* free_head;       // free nodes: taken from the head,
  XmlNode* free_tail;       //   returned at the tail
  int32_t next_node_count;  // nodes of the next node block
  int32_t next_text_count;  // small entries of the next entry block
  uint32_t* handles;        // handles given out for nodes of this context
  uint32_t handle_used;
  uint32_t handle_cap;
  uint32_t handle_live;  // of those, still naming a live node
};

// The context owning a live node, or null when the pointer is no live node.
// Never reads memory outside the node blocks of live contexts.
XmlContext* xml_node_owner(const XmlNode* node);

// Interning. xml_text_bytes gives "" for a node without text.
XmlText* xml_intern(XmlContext* context, const char* bytes, uint32_t length);
void xml_release_text(XmlContext* context, XmlText* text);
inline const char* xml_text_bytes(const XmlText* text) { return text ? text->bytes : ""; }
inline uint32_t xml_text_length(const XmlText* text) { return text ? text->length : 0; }

// Makes a node of an internal type with the given text (null: no text yet),
// linked as the last child of parent when one is given. Traces the action.
XmlNode* xml_make_node(XmlContext* context, uint16_t type, const char* bytes, uint32_t length, XmlNode* parent,
                       const char* action);
// Deletes a node with all it holds (attributes, text, descendants); the
// caller unlinks it from its siblings and parent.
void xml_delete_subtree(XmlContext* context, XmlNode* node);
// Unlinks and deletes the nodes from first to last (one sibling list).
void xml_delete_range(XmlContext* context, XmlNode* first, XmlNode* last);
// Appends the range (already unlinked, top-level) as the last children of
// parent.
void xml_link_children(XmlNode* parent, XmlNode* first, XmlNode* last);
// Detaches the whole child list of a node as a top-level list.
XmlNode* xml_detach_children(XmlNode* parent);

// Resolves a range: both live, last reachable from first along the sibling
// links. False when it cannot be formed.
bool xml_resolve_range(XmlNode* first, XmlNode* last, XmlNode** range_first, XmlNode** range_last);

// Attributes (private copies in the context's pool). xml_set_attribute
// replaces the value of the attribute of that name or appends one; it
// searches the node's list. xml_append_attribute appends a new record at
// tail (the null link that ends a node's list) without a search, for a
// caller that knows the name is new; null when memory runs out.
XmlAttribute* xml_append_attribute(XmlContext* context, XmlAttribute** tail, const char* name, uint32_t name_length,
                                   const char* value, uint32_t value_length);
int xml_replace_attribute_value(XmlContext* context, XmlAttribute* attribute, const char* value,
                                uint32_t value_length);
int xml_set_attribute(XmlContext* context, XmlNode* node, const char* name, uint32_t name_length, const char* value,
                      uint32_t value_length, bool* added);
XmlAttribute* xml_find_attribute(const XmlNode* node, const char* name);

inline bool xml_element_like(const XmlNode* node) { return node && (node->type & XML_ELEMENT_LIKE); }
inline bool xml_data_like(const XmlNode* node) { return node && (node->type & XML_DATA_LIKE); }

// A new top-level "Enumeration" element with the attribute TYPE.
XmlNode* xml_new_enumeration(XmlContext* context, const char* type);

// Character-data test over UTF-8 text: true when valid; else the offset of
// the offending character goes to *bad.
bool xml_valid_char_data(const char* text, size_t length, size_t* bad);

// Runs the tracer when one is set.
void xml_trace(const char* action, const XmlNode* node, const XmlContext* context);
