// Structural comparison of two node ranges: types, names, attributes and
// data texts, down to a given number of levels.
#include <cstring>
#include <vector>

#include "logic/lib/xml/xml_int.h"

namespace {

bool same_text(const XmlNode* a, const XmlNode* b) {
  return xml_text_length(a->text) == xml_text_length(b->text) &&
         std::memcmp(xml_text_bytes(a->text), xml_text_bytes(b->text), xml_text_length(a->text)) == 0;
}

bool same_attributes(const XmlNode* a, const XmlNode* b) {
  const XmlAttribute* x = a->attr;
  const XmlAttribute* y = b->attr;
  for (; x && y; x = x->next, y = y->next)
    if (std::strcmp(x->name, y->name) != 0 || std::strcmp(x->value, y->value) != 0) return false;
  return !x && !y;
}

struct Pair {
  const XmlNode* a_first;
  const XmlNode* a_last;
  const XmlNode* b_first;
  const XmlNode* b_last;
  int32_t levels;
};

}  // namespace

// The order in which child lists are compared (at once, or after the whole
// level with flag 0x40) does not change the result; pairs of lists wait on
// an explicit stack so that deep trees need no deep recursion.
int xmlListCmp(XmlNode* first1, XmlNode* last1, XmlNode* first2, XmlNode* last2, int32_t depth, int flags) {
  XmlNode* f1;
  XmlNode* l1;
  XmlNode* f2;
  XmlNode* l2;
  if (!xml_resolve_range(first1, last1, &f1, &l1) || !xml_resolve_range(first2, last2, &f2, &l2)) return -1;
  std::vector<Pair> pending{{f1, l1, f2, l2, depth <= 0 ? 99999 : depth}};
  while (!pending.empty()) {
    Pair p = pending.back();
    pending.pop_back();
    const XmlNode* a = p.a_first;
    const XmlNode* b = p.b_first;
    for (;;) {
      if (!a || !b || a->type != b->type) return 1;
      if (xml_element_like(a)) {
        if (!same_text(a, b)) return 1;
        if (!(flags & XML_CMP_NO_ATTRIBUTES) && !same_attributes(a, b)) return 1;
        if (p.levels > 1) {
          if (!a->fchild != !b->fchild) return 1;
          if (a->fchild) pending.push_back({a->fchild, a->lchild, b->fchild, b->lchild, p.levels - 1});
        }
      } else if (xml_data_like(a) && !(flags & XML_CMP_NO_DATA) && !same_text(a, b)) {
        return 1;
      }
      bool a_end = a == p.a_last;
      bool b_end = b == p.b_last;
      if (a_end != b_end) return 1;
      if (a_end) break;
      a = a->right;
      b = b->right;
    }
  }
  return 0;
}
