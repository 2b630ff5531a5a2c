// Making nodes and working on node ranges: new nodes, deleting, moving and
// deep-copying ranges of siblings, linked at one of five places.
#include <cstring>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/lib/xml/xml_int.h"

namespace {

// The place is relative to a target: kInsert goes directly before it, kAdd directly after it, and
// kAppend after its last sibling. The two child-list places put the range first or last among the
// target's children, and kNone leaves it unlinked at top level.
enum class Place { kNone, kInsert, kAdd, kAppend, kInsertInChildList, kAppendToChildList };

// The result 0 marks an unknown type, which xmlNewNode refuses.
uint16_t internal_type(int type) {
  switch (type) {
    case XML_TYPE_DATA: return XML_NODE_DATA;
    case XML_TYPE_ELEMENT: return XML_NODE_ELEMENT;
    case XML_TYPE_DTD: return XML_NODE_DTD;
    case XML_TYPE_PI: return XML_NODE_PI;
    default: return 0;
  }
}

// These labels appear only in trace output.
const char* new_action(uint16_t type) {
  switch (type) {
    case XML_NODE_ELEMENT: return "NewElement";
    case XML_NODE_DTD: return "NewDTD";
    case XML_NODE_PI: return "NewPI";
    default: return "NewData";
  }
}

// A parent, when given, must be a live node of the context.
bool parent_fits(XmlNode* parent, XmlContext* context) { return !parent || xml_node_owner(parent) == context; }

XmlNode* new_node(XmlContext* context, uint16_t type, const char* bytes, uint32_t length, XmlNode* parent,
                  const char* action) {
  if (!context || !parent_fits(parent, context)) return nullptr;
  // A null text becomes an empty one, because xml_make_node gives a node no text at all when bytes
  // is null.
  return xml_make_node(context, type, bytes ? bytes : "", bytes ? length : 0, parent, action);
}

// True when target is one of the range's nodes or lies below one of them.
bool target_inside(XmlNode* first, XmlNode* last, XmlNode* target) {
  // Climbs from target to the ancestor that has the same parent as the range, since only a node on
  // that level can belong to it. If the range is B to C under A and target is a grandchild of C,
  // the climb stops at C and finds it. An ancestor outside the range settles the answer as false.
  XmlNode* parent = first->parent;
  for (XmlNode* x = target; x; x = x->parent) {
    if (x->parent != parent) continue;
    for (XmlNode* n = first;; n = n->right) {
      if (n == x) return true;
      if (n == last) break;
    }
    return false;
  }
  return false;
}

// Closes the gap in the old sibling list and moves the parent's first or last child link when the
// range touched that end. Links inside the range and everything below it stay as they are; only
// the outer links and the parent pointers are cleared.
void unlink_range(XmlNode* first, XmlNode* last) {
  XmlNode* before = first->left;
  XmlNode* after = last->right;
  XmlNode* parent = first->parent;
  if (before)
    before->right = after;
  else if (parent)
    parent->fchild = after;
  if (after)
    after->left = before;
  else if (parent)
    parent->lchild = before;
  first->left = nullptr;
  last->right = nullptr;
  for (XmlNode* n = first;; n = n->right) {
    n->parent = nullptr;
    if (n == last) break;
  }
}

// Links an unlinked top-level range at the place given by target.
void link_range(XmlNode* first, XmlNode* last, XmlNode* target, Place place) {
  if (place == Place::kNone) return;
  // An empty child list has no first child to insert before, so both child-list places become a
  // plain append there.
  if (place == Place::kAppendToChildList || (place == Place::kInsertInChildList && !target->fchild)) {
    xml_link_children(target, first, last);
    return;
  }
  // What remains is an insertion before the current first child. In a move the range is already
  // unlinked, so fchild is never a node of the range itself.
  if (place == Place::kInsertInChildList) {
    target = target->fchild;
    place = Place::kInsert;
  }
  if (place == Place::kAppend) {
    // The parent knows its last child directly, while a top-level list has to be walked to its
    // end.
    if (target->parent) {
      target = target->parent->lchild;
    } else {
      while (target->right) target = target->right;
    }
    place = Place::kAdd;
  }
  XmlNode* parent = target->parent;
  // Only the range's own nodes change parent; their descendants hang below them unchanged.
  for (XmlNode* n = first;; n = n->right) {
    n->parent = parent;
    if (n == last) break;
  }
  if (place == Place::kInsert) {
    XmlNode* before = target->left;
    first->left = before;
    last->right = target;
    target->left = last;
    if (before)
      before->right = first;
    else if (parent)
      parent->fchild = first;
  } else {
    XmlNode* after = target->right;
    first->left = target;
    target->right = first;
    last->right = after;
    if (after)
      after->left = last;
    else if (parent)
      parent->lchild = last;
  }
}

// The target of a link must be live and, for the child-list places,
// element-like; its context must be the one given.
bool target_fits(XmlNode* target, Place place, XmlContext* context) {
  if (place == Place::kNone) return true;
  // A null or stale target has no owner. The second test is needed because two null contexts would
  // otherwise compare equal.
  if (xml_node_owner(target) != context || !context) return false;
  if ((place == Place::kInsertInChildList || place == Place::kAppendToChildList) && !xml_element_like(target))
    return false;
  return true;
}

// All checks come before the first change, so a refused move leaves the tree as it was. The target
// must share the range's context, because nodes and texts belong to the context they were made in.
XmlNode* move_range(XmlNode* first, XmlNode* last, XmlNode* target, Place place) {
  XmlNode* f;
  XmlNode* l;
  if (!xml_resolve_range(first, last, &f, &l)) return nullptr;
  if (!target_fits(target, place, xml_node_owner(f))) return nullptr;
  // Linking a range beside or below one of its own nodes would cut it off from the tree in a
  // cycle.
  if (place != Place::kNone && target_inside(f, l, target)) return nullptr;
  unlink_range(f, l);
  link_range(f, l, target, place);
  return f;
}

// Copies one node (type, text, attributes) into context, as the last child
// of parent when one is given.
XmlNode* copy_node(XmlContext* context, const XmlNode* source, XmlNode* parent) {
  XmlNode* copy = xml_make_node(context, source->type, xml_text_bytes(source->text), xml_text_length(source->text),
                                parent, new_action(source->type));
  if (!copy) return nullptr;
  XmlAttribute** tail = &copy->attr;
  for (const XmlAttribute* a = source->attr; a; a = a->next) {
    size_t nl = std::strlen(a->name);
    size_t vl = std::strlen(a->value);
    auto* rec = static_cast<XmlAttribute*>(
        mal_allocater(sizeof(XmlAttribute), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, context->pool, nullptr));
    // Each allocation depends on the one before, so a missing value stands for a failure at any of
    // the three steps.
    char* name = rec ? static_cast<char*>(
                           mal_memsave(a->name, static_cast<int32_t>(nl + 1), MAL_ID_POOL | MAL_TRACKED, context->pool))
                     : nullptr;
    char* value = name ? static_cast<char*>(mal_memsave(a->value, static_cast<int32_t>(vl + 1),
                                                        MAL_ID_POOL | MAL_TRACKED, context->pool))
                       : nullptr;
    if (!value) {
      if (name) mal_free(name);
      if (rec) mal_free(rec);
      // A copy with a parent is already linked as its last child, so xml_delete_range must repair
      // the parent's links. A lone copy has none to repair.
      if (parent)
        xml_delete_range(context, copy, copy);
      else
        xml_delete_subtree(context, copy);
      return nullptr;
    }
    rec->name = name;
    rec->value = value;
    *tail = rec;
    // Appending at the tail keeps the source's attribute order, which same-order comparison of two
    // nodes depends on.
    tail = &rec->next;
  }
  return copy;
}

// Deep copy of one subtree as a lone top-level node, without recursion.
XmlNode* copy_tree(XmlContext* context, const XmlNode* top) {
  XmlNode* root = copy_node(context, top, nullptr);
  if (!root) return nullptr;
  // The two cursors s and c move in step, c being the copy of s at each turn. For A with children
  // B and C, where B holds D, the copies are made in the order A, B, D, C. The climb from D to B
  // is made on both sides, so that C is appended below the copy of A.
  const XmlNode* s = top;
  XmlNode* c = root;
  for (;;) {
    if (s->fchild) {
      s = s->fchild;
      c = copy_node(context, s, c);
    } else {
      while (s != top && !s->right) {
        s = s->parent;
        c = c->parent;
      }
      if (s == top) return root;
      s = s->right;
      c = copy_node(context, s, c->parent);
    }
    if (!c) {
      // The root is still a lone node holding everything copied so far, so deleting it undoes the
      // whole attempt.
      xml_delete_subtree(context, root);
      return nullptr;
    }
  }
}

// The source may belong to another live context, since only the target must match the one given.
// Copies are chained together unlinked and attached at the end, so the target may lie inside the
// copied range without the walk meeting its own output.
XmlNode* dup_range(XmlNode* first, XmlNode* last, XmlNode* target, Place place, XmlContext* context) {
  XmlNode* f;
  XmlNode* l;
  if (!context || !xml_resolve_range(first, last, &f, &l)) return nullptr;
  if (!target_fits(target, place, context)) return nullptr;
  XmlNode* head = nullptr;
  XmlNode* tail = nullptr;
  for (XmlNode* n = f;; n = n->right) {
    XmlNode* copy = copy_tree(context, n);
    if (!copy) {
      // Removes the finished copies; the tree at target has not been touched yet.
      if (head) xml_delete_range(context, head, tail);
      return nullptr;
    }
    if (tail) {
      tail->right = copy;
      copy->left = tail;
    } else {
      head = copy;
    }
    tail = copy;
    if (n == l) break;
  }
  link_range(head, tail, target, place);
  return head;
}

}  // namespace

// Turns a pair of ends into a checked range. A missing first means the start of the list holding
// last, and a missing last means the end of the list holding first. With siblings A, B, C, the
// pair (null, B) gives A to B and (B, null) gives B to C. The outputs are set only on success.
bool xml_resolve_range(XmlNode* first, XmlNode* last, XmlNode** range_first, XmlNode** range_last) {
  if (!first && !last) return false;
  if (first && !xml_node_owner(first)) return false;
  if (last && !xml_node_owner(last)) return false;
  if (!first) {
    if (last->parent) {
      first = last->parent->fchild;
    } else {
      first = last;
      while (first->left) first = first->left;
    }
  } else if (!last) {
    if (first->parent) {
      last = first->parent->lchild;
    } else {
      last = first;
      while (last->right) last = last->right;
    }
  } else {
    // Both ends must lie in one sibling list, with last at or to the right of first; reversed ends
    // are refused.
    XmlNode* n = first;
    while (n && n != last) n = n->right;
    if (!n) return false;
  }
  *range_first = first;
  *range_last = last;
  return true;
}

XmlNode* xmlNewNode(const char* text, XmlNode* parent, XmlContext* context, int type) {
  uint16_t t = internal_type(type);
  if (!t) return nullptr;
  return new_node(context, t, text, text ? static_cast<uint32_t>(std::strlen(text)) : 0, parent, new_action(t));
}

XmlNode* xmlNewElement(const char* name, XmlNode* parent, XmlContext* context) {
  return xmlNewNode(name, parent, context, XML_TYPE_ELEMENT);
}

XmlNode* xmlNewData(const char* text, XmlNode* parent, XmlContext* context) {
  return xmlNewNode(text, parent, context, XML_TYPE_DATA);
}

// The count is taken as given, so the bytes may contain zeros and need no terminator. A null
// pointer is accepted with a count of 0.
XmlNode* xmlNewDataNBytes(const char* bytes, int32_t count, XmlNode* parent, XmlContext* context) {
  if (count < 0 || (count > 0 && !bytes)) return nullptr;
  return new_node(context, XML_NODE_DATA, bytes ? bytes : "", static_cast<uint32_t>(count), parent, "NewDataNBytes");
}

namespace {
XmlNode* data_element(const char* name, XmlNode* parent, XmlContext* context, const char* bytes, int32_t count,
                      bool counted) {
  // The element is linked under parent before its data exists. If the data node fails,
  // xml_delete_range takes the element out again, so the parent keeps no half-made child.
  XmlNode* e = xmlNewElement(name, parent, context);
  if (!e) return nullptr;
  XmlNode* d = counted ? xmlNewDataNBytes(bytes, count, e, context) : xmlNewData(bytes, e, context);
  if (!d) {
    xml_delete_range(context, e, e);
    return nullptr;
  }
  return e;
}
}  // namespace

XmlNode* xmlNewDataElement(const char* name, const char* text, XmlNode* parent, XmlContext* context) {
  return data_element(name, parent, context, text, 0, false);
}

XmlNode* xmlNewDataElementNBytes(const char* name, const char* bytes, int32_t count, XmlNode* parent,
                                 XmlContext* context) {
  return data_element(name, parent, context, bytes, count, true);
}

// Checking the owner of one end is enough, because xml_resolve_range has shown that both are in
// the same sibling list.
int xmlDeleteList(XmlNode* first, XmlNode* last, XmlContext* context) {
  XmlNode* f;
  XmlNode* l;
  if (!context || !xml_resolve_range(first, last, &f, &l) || xml_node_owner(f) != context) return -1;
  xml_delete_range(context, f, l);
  return 0;
}

// Detaches the range, which then stands as a top-level list of its own. This and the other moves
// return the first moved node, or null when refused.
XmlNode* xmlMoveList(XmlNode* first, XmlNode* last) { return move_range(first, last, nullptr, Place::kNone); }
XmlNode* xmlMoveListAndInsert(XmlNode* first, XmlNode* last, XmlNode* target) {
  return move_range(first, last, target, Place::kInsert);
}
XmlNode* xmlMoveListAndAdd(XmlNode* first, XmlNode* last, XmlNode* target) {
  return move_range(first, last, target, Place::kAdd);
}
XmlNode* xmlMoveListAndAppend(XmlNode* first, XmlNode* last, XmlNode* target) {
  return move_range(first, last, target, Place::kAppend);
}
XmlNode* xmlMoveListAndInsertInChildList(XmlNode* first, XmlNode* last, XmlNode* target) {
  return move_range(first, last, target, Place::kInsertInChildList);
}
XmlNode* xmlMoveListAndAppendToChildList(XmlNode* first, XmlNode* last, XmlNode* target) {
  return move_range(first, last, target, Place::kAppendToChildList);
}

// The copy is a top-level list owned by context, which need not be the context of the source.
XmlNode* xmlDupList(XmlNode* first, XmlNode* last, XmlContext* context) {
  return dup_range(first, last, nullptr, Place::kNone, context);
}
XmlNode* xmlDupListAndInsert(XmlNode* first, XmlNode* last, XmlNode* target, XmlContext* context) {
  return dup_range(first, last, target, Place::kInsert, context);
}
XmlNode* xmlDupListAndAdd(XmlNode* first, XmlNode* last, XmlNode* target, XmlContext* context) {
  return dup_range(first, last, target, Place::kAdd, context);
}
XmlNode* xmlDupListAndAppend(XmlNode* first, XmlNode* last, XmlNode* target, XmlContext* context) {
  return dup_range(first, last, target, Place::kAppend, context);
}
XmlNode* xmlDupListAndInsertInChildList(XmlNode* first, XmlNode* last, XmlNode* target, XmlContext* context) {
  return dup_range(first, last, target, Place::kInsertInChildList, context);
}
XmlNode* xmlDupListAndAppendToChildList(XmlNode* first, XmlNode* last, XmlNode* target, XmlContext* context) {
  return dup_range(first, last, target, Place::kAppendToChildList, context);
}
