// Reading and changing single nodes: names, data texts, attributes, links,
// counts, text content of elements, data and content types.
#include <cstring>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/lib/xml/xml_int.h"

namespace {

// Bounded copy: at most size bytes, the rest of the buffer zero-filled.
void bounded_copy(char* buffer, int32_t size, const char* text) {
  // Without room to write this does nothing, and the getters that call it still report success.
  // The copy ends with a zero byte only when the text is shorter than size: size 4 takes "abc"
  // whole, while "abcd" fills all four bytes.
  if (!buffer || size <= 0) return;
  std::strncpy(buffer, text, static_cast<size_t>(size));
}

// Appends text to a zero-terminated result cut at size - 1 bytes.
struct Collector {
  // The owner of the buffer writes the final zero at buffer[used]. With room 0 nothing is copied,
  // so a null buffer is fine then.
  char* buffer;
  size_t room;  // bytes that may still be written before the zero byte
  size_t used;
  void add(const char* bytes, size_t n) {
    size_t k = n < room ? n : room;
    if (k) std::memcpy(buffer + used, bytes, k);
    used += k;
    room -= k;
  }
};

// Calls visit for every data-like node below node, in document order.
template <typename Visit>
void each_data_descendant(const XmlNode* node, Visit visit) {
  // Walks without recursion: down to the first child, else to the right sibling, else up until an
  // ancestor has one. Reaching node again ends the walk, so its own siblings are not visited.
  const XmlNode* n = node->fchild;
  while (n) {
    if (xml_data_like(n)) visit(n);
    if (n->fchild) {
      n = n->fchild;
      continue;
    }
    while (n != node && !n->right) n = n->parent;
    if (n == node) break;
    n = n->right;
  }
}

// Text content of a node: its own text when data-like, else the texts of
// its data-like descendants, a space in front of each that follows a
// non-empty total. The running total of the caller is taken into account.
void content(const XmlNode* node, Collector& out, size_t& total) {
  // The total counts full lengths even where the collector cuts the text, which lets the same walk
  // both copy and measure.
  if (xml_data_like(node)) {
    out.add(xml_text_bytes(node->text), xml_text_length(node->text));
    total += xml_text_length(node->text);
    return;
  }
  each_data_descendant(node, [&](const XmlNode* d) {
    if (total > 0) {
      out.add(" ", 1);
      ++total;
    }
    out.add(xml_text_bytes(d->text), xml_text_length(d->text));
    total += xml_text_length(d->text);
  });
}

// A collector without room turns the copying walk into a pure count. The result includes the total
// passed in, so a caller can carry it from node to node.
size_t content_length(const XmlNode* node, size_t total) {
  Collector none{nullptr, 0, 0};
  content(node, none, total);
  return total;
}

bool same_name(const XmlNode* node, const char* name) {
  return xml_element_like(node) && name && std::strcmp(xml_text_bytes(node->text), name) == 0;
}

// Copies length + 1 bytes, so text[length] must be the zero byte that later strcmp calls on names
// and values rely on. The limit keeps that sum within int32_t.
char* save(XmlContext* context, const char* text, size_t length) {
  if (length > 0x7FFFFF00u) return nullptr;
  return static_cast<char*>(
      mal_memsave(text, static_cast<int32_t>(length + 1), MAL_ID_POOL | MAL_TRACKED, context->pool));
}

// Lengths are gathered as size_t but returned as int32_t, where a plain cast could turn a huge
// total negative.
int32_t clamp32(size_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n); }

}  // namespace

// The comparison is exact and case-sensitive, and the caller must have validated the node.
XmlAttribute* xml_find_attribute(const XmlNode* node, const char* name) {
  for (XmlAttribute* a = node->attr; a; a = a->next)
    if (std::strcmp(a->name, name) == 0) return a;
  return nullptr;
}

// The tail is the address of the null pointer that ends the list, either the node's attr or the
// last record's next. The record is linked there once both copies exist, so a failure leaves the
// list as it was.
XmlAttribute* xml_append_attribute(XmlContext* context, XmlAttribute** tail, const char* name, uint32_t name_length,
                                   const char* value, uint32_t value_length) {
  auto* rec = static_cast<XmlAttribute*>(
      mal_allocater(sizeof(XmlAttribute), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, context->pool, nullptr));
  if (!rec) return nullptr;
  rec->name = save(context, name, name_length);
  // The value is copied only if the name was, so testing the value alone covers both failures.
  rec->value = rec->name ? save(context, value, value_length) : nullptr;
  if (!rec->value) {
    if (rec->name) mal_free(rec->name);
    mal_free(rec);
    return nullptr;
  }
  *tail = rec;
  return rec;
}

int xml_replace_attribute_value(XmlContext* context, XmlAttribute* attribute, const char* value,
                                uint32_t value_length) {
  // Copying before freeing keeps the old value when memory runs out, and lets the new value point
  // into the old one.
  char* copy = save(context, value, value_length);
  if (!copy) return -1;
  mal_free(attribute->value);
  attribute->value = copy;
  return 0;
}

// Replaces the value of an existing name in place, so the attribute keeps its position, and
// otherwise appends at the end. This keeps names unique within the list. The added flag tells the
// two cases apart and may be null.
int xml_set_attribute(XmlContext* context, XmlNode* node, const char* name, uint32_t name_length, const char* value,
                      uint32_t value_length, bool* added) {
  XmlAttribute** tail = &node->attr;
  for (XmlAttribute* a = node->attr; a; a = a->next) {
    if (std::strlen(a->name) == name_length && std::memcmp(a->name, name, name_length) == 0) {
      if (added) *added = false;
      return xml_replace_attribute_value(context, a, value, value_length);
    }
    // After a full pass the tail is the end of the list, or the node's attr when there are no
    // attributes.
    tail = &a->next;
  }
  if (!xml_append_attribute(context, tail, name, name_length, value, value_length)) return -1;
  if (added) *added = true;
  return 0;
}

int xmlSetName(XmlNode* node, const char* name, XmlContext* context) {
  if (!context || !name || xml_node_owner(node) != context || !xml_element_like(node)) return -1;
  // The new text is interned before the old one is released. If both are the same entry, its count
  // goes from 1 to 2 and back, instead of reaching 0 and recycling the entry; the name may also
  // point into the old text.
  XmlText* t = xml_intern(context, name, static_cast<uint32_t>(std::strlen(name)));
  if (!t) return -1;
  if (node->text) xml_release_text(context, node->text);
  node->text = t;
  return 0;
}

int xmlSetData(XmlNode* node, const char* text, XmlContext* context) {
  if (!context || !text || xml_node_owner(node) != context || !xml_data_like(node)) return -1;
  // Same order as in xmlSetName: intern first, then release, so a failure keeps the old text.
  XmlText* t = xml_intern(context, text, static_cast<uint32_t>(std::strlen(text)));
  if (!t) return -1;
  if (node->text) xml_release_text(context, node->text);
  node->text = t;
  return 0;
}

int xmlSetAttribute(XmlNode* node, const char* name, const char* value, XmlContext* context) {
  if (!context || !name || !value || xml_node_owner(node) != context || !xml_element_like(node)) return -1;
  return xml_set_attribute(context, node, name, static_cast<uint32_t>(std::strlen(name)), value,
                           static_cast<uint32_t>(std::strlen(value)), nullptr);
}

int xmlDeleteAttribute(XmlNode* node, const char* name, XmlContext* context) {
  if (!context || xml_node_owner(node) != context) return -1;
  if (!xml_element_like(node) || !name) return -1;
  // Walking the address of each link lets the first record and later ones be unhooked the same
  // way. An absent name is no error and also returns 0.
  for (XmlAttribute** at = &node->attr; *at; at = &(*at)->next) {
    XmlAttribute* a = *at;
    if (std::strcmp(a->name, name) == 0) {
      *at = a->next;
      mal_free(a->name);
      mal_free(a->value);
      mal_free(a);
      break;
    }
  }
  return 0;
}

// Returns the interned bytes themselves, not a copy. They may be shared with other nodes, so they
// must not be written to, and they last only while something still holds the text.
const char* xmlGetNameValue(XmlNode* node) {
  if (!xmlValidNode(node) || !xml_element_like(node)) return nullptr;
  return xml_text_bytes(node->text);
}

int xmlGetName(XmlNode* node, char* buffer, int32_t size) {
  const char* name = xmlGetNameValue(node);
  if (!name) return -1;
  bounded_copy(buffer, size, name);
  return 0;
}

int xmlGetData(XmlNode* node, char* buffer, int32_t size) {
  if (!xmlValidNode(node)) return -1;
  // With no room for even the zero byte there is nothing to write, and a valid node still counts
  // as success.
  if (!buffer || size <= 0) return 0;
  // One byte is held back for the zero: size 8 leaves room for 7 bytes of text. Longer content is
  // cut without an error, so callers that need all of it ask xmlGetDataLength first.
  Collector out{buffer, static_cast<size_t>(size) - 1, 0};
  size_t total = 0;
  if (xml_element_like(node) || xml_data_like(node)) content(node, out, total);
  buffer[out.used] = 0;
  return 0;
}

// Counts the joining spaces but not the zero byte, so a buffer for xmlGetData needs one byte more.
int32_t xmlGetDataLength(XmlNode* node) {
  if (!xmlValidNode(node)) return -1;
  return clamp32(content_length(node, 0));
}

int xmlGetType(XmlNode* node) {
  if (!xmlValidNode(node)) return -1;
  switch (node->type) {
    case XML_NODE_DATA: return XML_TYPE_DATA;
    case XML_NODE_ELEMENT: return XML_TYPE_ELEMENT;
    case XML_NODE_DTD: return XML_TYPE_DTD;
    case XML_NODE_PI: return XML_TYPE_PI;
    default: return -1;
  }
}

XmlNode* xmlGetParent(XmlNode* node) { return xmlValidNode(node) ? node->parent : nullptr; }
XmlNode* xmlGetRSib(XmlNode* node) { return xmlValidNode(node) ? node->right : nullptr; }
XmlNode* xmlGetLSib(XmlNode* node) { return xmlValidNode(node) ? node->left : nullptr; }
XmlNode* xmlGetFChild(XmlNode* node) { return xmlValidNode(node) && xml_element_like(node) ? node->fchild : nullptr; }
XmlNode* xmlGetLChild(XmlNode* node) { return xmlValidNode(node) && xml_element_like(node) ? node->lchild : nullptr; }

int32_t xmlGetNumAttributes(XmlNode* node) {
  if (!xmlValidNode(node) || !xml_element_like(node)) return 0;
  int32_t n = 0;
  for (XmlAttribute* a = node->attr; a; a = a->next) ++n;
  return n;
}

int32_t xmlGetNumChilds(XmlNode* node) {
  if (!xmlValidNode(node) || !xml_element_like(node)) return 0;
  int32_t n = 0;
  for (XmlNode* c = node->fchild; c; c = c->right) ++n;
  return n;
}

int32_t xmlGetNumRSib(XmlNode* node) {
  if (!xmlValidNode(node)) return 0;
  int32_t n = 0;
  for (XmlNode* c = node->right; c; c = c->right) ++n;
  return n;
}

int32_t xmlGetNumLSib(XmlNode* node) {
  if (!xmlValidNode(node)) return 0;
  int32_t n = 0;
  for (XmlNode* c = node->left; c; c = c->left) ++n;
  return n;
}

// The node itself is not counted: the middle one of three siblings gives 2.
int32_t xmlGetNumSib(XmlNode* node) { return xmlGetNumLSib(node) + xmlGetNumRSib(node); }

// The pointer refers to the stored value and is freed when that attribute is replaced or deleted.
const char* xmlGetAttributeValue(XmlNode* node, const char* name) {
  if (!xmlValidNode(node) || !xml_element_like(node) || !name) return nullptr;
  XmlAttribute* a = xml_find_attribute(node, name);
  return a ? a->value : nullptr;
}

int xmlGetAttribute(XmlNode* node, const char* name, char* buffer, int32_t size) {
  const char* value = xmlGetAttributeValue(node, name);
  if (!value) return -1;
  bounded_copy(buffer, size, value);
  return 0;
}

const char* xmlGetAttributeNameValue(XmlNode* node, int32_t index) {
  if (!xmlValidNode(node) || !xml_element_like(node)) return nullptr;
  XmlAttribute* a = node->attr;
  // The index counts from 1: index 3 takes two steps to the third attribute. An index of 1 or less
  // gives the first, and one past the end gives null.
  for (int32_t i = 1; a && i < index; ++i) a = a->next;
  return a ? a->name : nullptr;
}

int xmlGetAttributeName(XmlNode* node, int32_t index, char* buffer, int32_t size) {
  const char* name = xmlGetAttributeNameValue(node, index);
  if (!name) return -1;
  bounded_copy(buffer, size, name);
  return 0;
}

// Joins the contents of all children with the given name. Returns 0 as soon as one matched, even
// if its content is empty or was cut to fit.
int xmlGetDataElement(XmlNode* node, const char* child_name, char* buffer, int32_t size) {
  if (!xmlValidNode(node) || !xml_element_like(node)) return -1;
  Collector out{buffer, size > 0 ? static_cast<size_t>(size) - 1 : 0, 0};
  bool found = false;
  for (XmlNode* c = node->fchild; c; c = c->right) {
    if (!same_name(c, child_name)) continue;
    found = true;
    size_t total = 0;  // spaces only between the texts inside one child
    content(c, out, total);
  }
  if (buffer && size > 0) buffer[out.used] = 0;
  return found ? 0 : -1;
}

int32_t xmlGetDataElementLength(XmlNode* node, const char* child_name) {
  if (!xmlValidNode(node) || !xml_element_like(node) || !node->fchild) return -1;
  bool found = false;
  size_t total = 0;
  for (XmlNode* c = node->fchild; c; c = c->right) {
    if (!same_name(c, child_name)) continue;
    found = true;
    // The total is carried from child to child, so two matches with the texts "ab" and "cd" count
    // 5: two bytes, a space and two bytes.
    total = content_length(c, total);
  }
  return found ? clamp32(total) : -1;
}

// Returns -1 for unusable arguments and -2 when a node or text could not be made. In a matching
// child that has children, the first data node is kept and given the new text, and its siblings
// are deleted.
int xmlRewriteDataElement(XmlNode* node, const char* child_name, const char* text, XmlContext* context) {
  if (!context || !child_name || !text || xml_node_owner(node) != context || !xml_element_like(node)) return -1;
  uint32_t length = static_cast<uint32_t>(std::strlen(text));
  bool matched = false;
  for (XmlNode* c = node->fchild; c; c = c->right) {
    if (!same_name(c, child_name)) continue;
    if (!c->fchild) return xmlNewData(text, c, context) ? 0 : -2;
    XmlNode* keep = nullptr;
    for (XmlNode* k = c->fchild; k; k = k->right) {
      if (k->type == XML_NODE_DATA) {
        keep = k;
        break;
      }
    }
    if (keep) {
      XmlText* t = xml_intern(context, text, length);
      if (!t) return -2;
      if (keep->text) xml_release_text(context, keep->text);
      keep->text = t;
    }
    for (XmlNode* k = c->fchild; k;) {
      // Must be read before the deletion, which wipes the node and its links.
      XmlNode* next = k->right;
      if (k != keep) xml_delete_range(context, k, k);
      k = next;
    }
    if (!keep && !xmlNewData(text, c, context)) return -2;
    matched = true;
  }
  if (matched) return 0;
  // With no matching child, a new element holding the text becomes the last child of node.
  return xmlNewDataElement(child_name, text, node, context) ? 0 : -2;
}

// The buffer receives the value of "dt", or a message when there is none. A missing attribute
// returns 1, the same code as "string"; an invalid node or an unlisted type name returns 0.
int xmlGetDt(XmlNode* node, char* buffer, int32_t size) {
  if (buffer && size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
  if (!xmlValidNode(node) || !xml_element_like(node)) {
    bounded_copy(buffer, size, "Invalid XML node");
    return 0;
  }
  XmlAttribute* dt = xml_find_attribute(node, "dt");
  if (!dt) {
    bounded_copy(buffer, size, "XML attribute 'dt=' not specified");
    return 1;
  }
  bounded_copy(buffer, size, dt->value);
  // Names are matched exactly. "i4" and "int" share code 6, so a code does not always lead back to
  // one name.
  static const struct {
    const char* name;
    int code;
  } kTypes[] = {{"string", 1},   {"i1", 2},          {"ui1", 3},          {"i2", 4},    {"ui2", 5},   {"i4", 6},
                {"int", 6},      {"ui4", 7},         {"i8", 8},           {"ui8", 9},   {"r4", 10},   {"r8", 11},
                {"boolean", 12}, {"dateTime", 13},   {"dateTime.tz", 14}, {"date", 15}, {"time", 16}, {"time.tz", 17},
                {"fixed", 18},   {"bin.base64", 19}, {"xml.node", 20}};
  for (const auto& t : kTypes)
    if (std::strcmp(dt->value, t.name) == 0) return t.code;
  return 0;
}

// Returns 1 for "array" and 2 for "elements"; an invalid node, a missing attribute and other
// values all give 0.
int xmlGetCt(XmlNode* node) {
  if (!xmlValidNode(node) || !xml_element_like(node)) return 0;
  XmlAttribute* ct = xml_find_attribute(node, "ct");
  if (!ct) return 0;
  if (std::strcmp(ct->value, "array") == 0) return 1;
  if (std::strcmp(ct->value, "elements") == 0) return 2;
  return 0;
}
