// Searching node trees: by element name, by match pattern (a small path
// language compiled per call), results collected as enumeration trees of
// node handles, and elements grouped by sibling list.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "logic/lib/xml/xml_int.h"

namespace {

// ---------------------------------------------------------------------------
// Walking.

// Next node after n in document order within the subtree of top, or null.
const XmlNode* next_in_subtree(const XmlNode* n, const XmlNode* top) {
  // Children come first, so a walk that starts at top visits each node before its descendants. A
  // leaf climbs through its parents until one has a right sibling or top is reached.
  if (n->fchild) return n->fchild;
  while (n != top && !n->right) n = n->parent;
  // Stopping at top keeps its right siblings out of the walk; a top without children ends it at
  // once.
  return n == top ? nullptr : n->right;
}

// The type test comes first because text also holds the content of data nodes, which must not
// match as a name.
bool named(const XmlNode* n, const char* name) {
  return xml_element_like(n) && std::strcmp(xml_text_bytes(n->text), name) == 0;
}

// ---------------------------------------------------------------------------
// Match patterns.

enum class Kind { kName, kDeep, kLevel, kUp, kFChild, kLChild, kLeft, kRight, kParent };

// Inserted fChild steps count too: 32 name tests in a row take 63 steps and fit, a 33rd would need
// 65 and makes the pattern invalid.
constexpr int kMaxSteps = 64;
constexpr int kMaxConditions = 64;
constexpr size_t kMaxText = 2048;        // names and values of all tests
constexpr size_t kMaxElementName = 256;  // an element name is shorter
constexpr size_t kMaxWord = 1024;        // an attribute name or value is shorter

struct Condition {
  int next;           // index of the next condition of the step, -1 at the end
  const char* name;   // null: any attribute
  const char* value;  // null: any value
};

// Conditions of all steps share one array in Pattern. A step chains its own by index from first,
// and last is the tail, so that appending needs no walk.
struct Step {
  Kind kind;
  const char* element;  // null: any name
  int first;            // first condition, -1 none
  int last;
};

// These kinds check nodes against a name test; the others just move to a neighbouring node.
bool tests_nodes(Kind k) { return k == Kind::kName || k == Kind::kDeep || k == Kind::kLevel || k == Kind::kUp; }

// A compiled pattern in fixed arrays. Names and values point into its own text member, so a copied
// or moved Pattern would still refer to the old object. Once valid is false, compiling stops and
// match() refuses the whole pattern.
struct Pattern {
  Step steps[kMaxSteps];
  int step_count = 0;
  Condition conditions[kMaxConditions];
  int condition_count = 0;
  char text[kMaxText];
  size_t text_used = 0;
  bool valid = true;

  const char* store(const char* bytes, size_t n) {
    // The extra byte is the terminator. As text_used never passes kMaxText, the subtraction cannot
    // wrap.
    if (kMaxText - text_used < n + 1) {
      valid = false;
      return nullptr;
    }
    char* at = text + text_used;
    std::memcpy(at, bytes, n);
    at[n] = 0;
    text_used += n + 1;
    return at;
  }

  Step* add_step(Kind kind) {
    // Two testing steps in a row mean "among the children", so a move to the first child goes
    // between them: "<a><b>" becomes name a, fChild, name b. The inserted kind tests nothing, so
    // the recursion ends after one level.
    if (step_count > 0 && tests_nodes(kind) && tests_nodes(steps[step_count - 1].kind)) {
      if (!add_step(Kind::kFChild)) return nullptr;
    }
    if (step_count == kMaxSteps) {
      valid = false;
      return nullptr;
    }
    Step* s = &steps[step_count++];
    *s = Step{kind, nullptr, -1, -1};
    return s;
  }

  void add_condition(Step* s, const char* name, const char* value) {
    if (condition_count == kMaxConditions) {
      valid = false;
      return;
    }
    int i = condition_count++;
    conditions[i] = Condition{-1, name, value};
    if (s->last >= 0)
      conditions[s->last].next = i;
    else
      s->first = i;
    s->last = i;
  }

  // Reads the name test between "<" and ">" (content [b, e)) into step s.
  void name_test(Step* s, const char* b, const char* e) {
    const char* p = b;
    bool first_word = true;
    bool any_name = false;  // the first word was an attribute name
    while (valid) {
      while (p < e && *p == ' ') ++p;
      if (p >= e) break;
      const char* w = p;
      while (p < e && *p != ' ' && *p != '=' && *p != '"') ++p;
      size_t wl = static_cast<size_t>(p - w);
      // The word loop also stops at a quote, so both item "5" and a"5" end up here.
      if (p < e && *p == '"') {  // a value without an equals sign in front
        valid = false;
        break;
      }
      if (p < e && *p == '=') {
        ++p;
        if (p >= e || *p != '"') {  // not in double quotes, or a second "="
          valid = false;
          break;
        }
        const char* v = ++p;
        while (p < e && *p != '"') ++p;
        if (p >= e) {
          valid = false;
          break;
        }
        size_t vl = static_cast<size_t>(p - v);
        ++p;
        if (wl >= kMaxWord || vl >= kMaxWord) {
          valid = false;
          break;
        }
        // A first word with "=" is an attribute, so the element name stays open: id="5" accepts an
        // element of any name that has this attribute.
        if (first_word) any_name = true;
        // With nothing in front of "=" the name is null, which lets any attribute carry the value.
        const char* name = wl ? store(w, wl) : nullptr;
        const char* value = store(v, vl);
        // A store that failed also returns null, which would read as "any"; checking valid first
        // keeps such a condition out of the list.
        if (valid) add_condition(s, name, value);
      } else if (first_word) {
        if (wl >= kMaxElementName) {
          valid = false;
          break;
        }
        // Only the first plain word names the element; later ones require an attribute to be
        // present. For item id="5" flag the element is item, id must equal 5 and flag may have any
        // value.
        s->element = store(w, wl);
      } else {
        if (wl >= kMaxWord) {
          valid = false;
          break;
        }
        const char* name = store(w, wl);
        if (valid) add_condition(s, name, nullptr);
      }
      first_word = false;
    }
    if (any_name && valid) s->element = nullptr;
  }

  void compile(const char* p) {
    static const struct {
      const char* word;
      Kind kind;
    } kWords[] = {{"fChild", Kind::kFChild},
                  {"lChild", Kind::kLChild},
                  {"left", Kind::kLeft},
                  {"right", Kind::kRight},
                  {"parent", Kind::kParent}};
    bool takes_test = false;  // the last step is "?", "-" or "^" with only "." since
    while (*p && valid) {
      char c = *p;
      if (c == '<') {
        const char* b = ++p;
        bool quoted = false;
        // A ">" inside double quotes belongs to the value and does not end the test. Without a
        // closing ">" the test runs to the end of the pattern.
        while (*p && (quoted || *p != '>')) {
          if (*p == '"') quoted = !quoted;
          ++p;
        }
        const char* e = p;
        if (*p) ++p;
        Step* s;
        if (takes_test) {
          // The test fills the step that "?", "-" or "^" has just added instead of making a new
          // one, so "?<b>" is a single deep step for b.
          s = &steps[step_count - 1];
          s->element = nullptr;
        } else {
          s = add_step(Kind::kName);
        }
        if (!s) break;
        name_test(s, b, e);
        continue;
      }
      if (c == '?' || c == '-' || c == '^') {
        // Until a test follows, the step has no name and no conditions and so accepts every
        // element-like node it visits.
        if (!add_step(c == '?' ? Kind::kDeep : c == '-' ? Kind::kLevel : Kind::kUp)) break;
        takes_test = true;
        ++p;
        continue;
      }
      bool word = false;
      for (const auto& k : kWords) {
        size_t n = std::strlen(k.word);
        // A word counts only when the pattern ends after it or "." or "<" follows; "leftmost" is
        // therefore not taken as left but skipped character by character.
        if (std::strncmp(p, k.word, n) == 0 && (p[n] == 0 || p[n] == '.' || p[n] == '<')) {
          if (!add_step(k.kind)) return;
          takes_test = false;
          p += n;
          word = true;
          break;
        }
      }
      if (!word) ++p;  // "." separates steps; anything else is ignored
    }
  }

  bool passes(const Step& s, const XmlNode* n) const {
    if (!xml_element_like(n)) return false;
    if (s.element && std::strcmp(xml_text_bytes(n->text), s.element) != 0) return false;
    // All conditions must hold, each through a single attribute that fits both its name and its
    // value. Different conditions may be met by the same attribute.
    for (int i = s.first; i >= 0; i = conditions[i].next) {
      const Condition& c = conditions[i];
      bool held = false;
      for (const XmlAttribute* a = n->attr; a && !held; a = a->next) {
        held = (!c.name || std::strcmp(a->name, c.name) == 0) && (!c.value || std::strcmp(a->value, c.value) == 0);
      }
      if (!held) return false;
    }
    return true;
  }
};

// Runs the steps by mutual recursion: apply() finds the nodes of one step and reach() hands each
// to the next, so the depth is bounded by the number of steps. True travels up through all levels
// and ends the search.
struct Matcher {
  const Pattern& pattern;
  bool single;
  XmlNode* found = nullptr;
  std::vector<XmlNode*> results;

  // A node reached by step k goes on to the next step, or is a result.
  bool reach(int k, XmlNode* x) {
    if (k + 1 == pattern.step_count) {
      if (single) {
        found = x;
        return true;
      }
      // Returning false keeps the search going. A node is added once for each path that leads to
      // it, so results can hold it several times.
      results.push_back(x);
      return false;
    }
    // The null last makes the next step work on x and its right siblings, which is how a name step
    // after fChild sees all the children.
    return apply(k + 1, x, nullptr);
  }

  // Applies step k to the range first..last (null: to the end of the
  // list); true once a single result is found.
  bool apply(int k, XmlNode* first, XmlNode* last) {
    const Step& s = pattern.steps[k];
    switch (s.kind) {
      case Kind::kName:
        for (XmlNode* n = first; n; n = n == last ? nullptr : n->right)
          if (pattern.passes(s, n) && reach(k, n)) return true;
        return false;
      case Kind::kDeep:
        // The last node is included; a null last never equals a node, so the loop then runs to the
        // end of the list.
        for (XmlNode* n = first; n; n = n == last ? nullptr : n->right) {
          for (const XmlNode* d = n; d; d = next_in_subtree(d, n))
            if (pattern.passes(s, d) && reach(k, const_cast<XmlNode*>(d))) return true;
        }
        return false;
      case Kind::kLevel: {
        // A stack of sibling lists still to visit. Each list is tested completely before its child
        // lists: for siblings a and b, where a holds x, x holds y, and b holds z, the order is a,
        // b, x, y, z. The deep step would give a, x, y, b, z.
        std::vector<std::pair<XmlNode*, XmlNode*>> lists{{first, last}};
        while (!lists.empty()) {
          // The pair is copied, since pop_back destroys the entry and later pushes may move the
          // storage.
          auto [f, l] = lists.back();
          lists.pop_back();
          size_t at = lists.size();
          for (XmlNode* n = f; n; n = n == l ? nullptr : n->right)
            if (pattern.passes(s, n) && reach(k, n)) return true;
          for (XmlNode* n = f; n; n = n == l ? nullptr : n->right)
            if (xml_element_like(n) && n->fchild) lists.emplace_back(n->fchild, nullptr);
          std::reverse(lists.begin() + static_cast<long>(at), lists.end());  // first child list on top
        }
        return false;
      }
      case Kind::kUp:
        // Starts with the node itself and climbs to the top of its tree; last plays no part.
        for (XmlNode* n = first; n; n = n->parent)
          if (pattern.passes(s, n) && reach(k, n)) return true;
        return false;
      // Looks at first alone, unlike the other moves. In "<a><b>" each matching a thus leads to
      // its own children and not to those of its right siblings.
      case Kind::kFChild: return xml_element_like(first) && first->fchild && reach(k, first->fchild);
      case Kind::kLChild:
        for (XmlNode* n = first; n; n = n == last ? nullptr : n->right)
          if (xml_element_like(n) && n->lchild && reach(k, n->lchild)) return true;
        return false;
      case Kind::kLeft:
      case Kind::kRight:
      case Kind::kParent:
        for (XmlNode* n = first; n; n = n == last ? nullptr : n->right) {
          XmlNode* x = s.kind == Kind::kLeft ? n->left : s.kind == Kind::kRight ? n->right : n->parent;
          if (x && reach(k, x)) return true;
        }
        return false;
    }
    return false;
  }
};

// Runs a pattern over a range; collects results or stops at the first. A
// pattern that cannot be compiled, or has no step, reaches nothing.
void match(XmlNode* first, XmlNode* last, const char* text, bool single, XmlNode** found,
           std::vector<XmlNode*>* results) {
  if (!text) return;
  auto pattern = std::make_unique<Pattern>();
  pattern->compile(text);
  // The outputs stay untouched here, so callers must set them to null or empty beforehand.
  if (!pattern->valid || pattern->step_count == 0) return;
  Matcher m{*pattern, single};
  m.apply(0, first, last);
  if (found) *found = m.found;
  if (results) *results = std::move(m.results);
}

// ---------------------------------------------------------------------------
// Enumerations.

bool add_handle(XmlNode* list, int index, XmlNode* node, XmlContext* context) {
  // The entry name needs at most 13 bytes with its terminator and the handle at most 11, so
  // neither is cut off.
  char name[24];
  char value[16];
  std::snprintf(name, sizeof(name), "e%d", index);
  std::snprintf(value, sizeof(value), "%u", xmlGetNodeHandle(node));
  return xmlNewDataElement(name, value, list, context) != nullptr;
}

// Entries are named e0, e1 and so on and hold node handles as decimal text; the found nodes stay
// in their own tree.
XmlNode* enumeration(XmlContext* context, const std::vector<XmlNode*>& nodes, const char* type) {
  XmlNode* e = xml_new_enumeration(context, type);
  if (!e) return nullptr;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!add_handle(e, static_cast<int>(i), nodes[i], context)) {
      // A partly filled list is dropped, so the caller gets either all entries or null.
      xmlDeleteList(e, e, context);
      return nullptr;
    }
  }
  return e;
}

// No match, or a pattern that does not compile, gives an enumeration without entries; null means
// that building it failed.
XmlNode* find_match(XmlNode* first, XmlNode* last, const char* text, XmlContext* context) {
  std::vector<XmlNode*> results;
  match(first, last, text, false, nullptr, &results);
  return enumeration(context, results, "InMemory XmlNodes");
}

XmlNode* find_first_match(XmlNode* first, XmlNode* last, const char* text) {
  XmlNode* found = nullptr;
  match(first, last, text, true, &found, nullptr);
  return found;
}

}  // namespace

XmlNode* xml_new_enumeration(XmlContext* context, const char* type) {
  if (!context) return nullptr;
  XmlNode* e = xmlNewElement("Enumeration", nullptr, context);
  if (!e) return nullptr;
  if (xmlSetAttribute(e, "TYPE", type, context) < 0) {
    xmlDeleteList(e, e, context);
    return nullptr;
  }
  return e;
}

XmlNode* xmlFindFirstInList(XmlNode* first, XmlNode* last, const char* name) {
  XmlNode* f;
  XmlNode* l;
  if (!name || !xml_resolve_range(first, last, &f, &l)) return nullptr;
  // There is no null check on n: the loop relies on l being f or one of its right siblings.
  for (XmlNode* n = f;; n = n->right) {
    for (const XmlNode* d = n; d; d = next_in_subtree(d, n))
      if (named(d, name)) return const_cast<XmlNode*>(d);
    if (n == l) break;
  }
  return nullptr;
}

// A range of one node: the node itself and its descendants can match, its siblings cannot.
XmlNode* xmlFindFirst(XmlNode* node, const char* name) {
  if (!xmlValidNode(node)) return nullptr;
  return xmlFindFirstInList(node, node, name);
}

// The first step is tried on the node itself, so "<a>" asks whether this node is an a, and "?<a>"
// also searches below it. The result is the node in its tree, which is why no context is needed.
XmlNode* xmlFindFirstMatch(XmlNode* node, const char* pattern) {
  if (!xmlValidNode(node)) return nullptr;
  return find_first_match(node, node, pattern);
}

XmlNode* xmlFindFirstMatchInList(XmlNode* first, XmlNode* last, const char* pattern) {
  XmlNode* f;
  XmlNode* l;
  if (!xml_resolve_range(first, last, &f, &l)) return nullptr;
  return find_first_match(f, l, pattern);
}

XmlNode* xmlFindMatch(XmlNode* node, const char* pattern, XmlContext* context) {
  if (!xmlValidNode(node)) return nullptr;
  return find_match(node, node, pattern, context);
}

XmlNode* xmlFindMatchInList(XmlNode* first, XmlNode* last, const char* pattern, XmlContext* context) {
  XmlNode* f;
  XmlNode* l;
  if (!xml_resolve_range(first, last, &f, &l)) return nullptr;
  return find_match(f, l, pattern, context);
}

// The node itself is included, and a maximum of zero or less means no limit. Unlike the pattern
// searches this returns null when nothing is found; the count is then 0, as it is after a failure.
XmlNode* xmlFindNodes(XmlNode* node, const char* name, int32_t maximum, int32_t* count, XmlContext* context) {
  if (count) *count = 0;
  if (!xmlValidNode(node) || !name) return nullptr;
  std::vector<XmlNode*> found;
  for (const XmlNode* d = node; d; d = next_in_subtree(d, node)) {
    if (!named(d, name)) continue;
    found.push_back(const_cast<XmlNode*>(d));
    if (maximum > 0 && static_cast<int32_t>(found.size()) >= maximum) break;
  }
  if (found.empty()) return nullptr;
  XmlNode* e = enumeration(context, found, "InMemory XmlNodes");
  if (e && count) *count = static_cast<int32_t>(found.size());
  return e;
}

XmlNode* xmlFindSetOfSiblingNodes(XmlNode* node, const char* name, int32_t maximum, int32_t* count,
                                  XmlContext* context) {
  if (count) *count = 0;
  if (!xmlValidNode(node) || !name) return nullptr;
  // Groups of matching siblings in visiting order, with their level.
  std::vector<std::pair<int, std::vector<XmlNode*>>> groups;
  int32_t total = 0;
  // The search starts with the node and its right siblings as level 0 and visits lists in the same
  // order as the "-" step of a pattern.
  std::vector<std::pair<XmlNode*, int>> lists{{node, 0}};
  bool full = false;
  while (!lists.empty() && !full) {
    auto [list, level] = lists.back();
    lists.pop_back();
    std::vector<XmlNode*> matches;
    for (XmlNode* n = list; n && !full; n = n->right) {
      if (!named(n, name)) continue;
      matches.push_back(n);
      ++total;
      // The maximum applies to all groups together, not to each one.
      full = maximum > 0 && total >= maximum;
    }
    // Lists without a match leave no group. Two lists at the same depth stay separate groups, so
    // the holder name e1 can occur twice.
    if (!matches.empty()) groups.emplace_back(level, std::move(matches));
    size_t at = lists.size();
    for (XmlNode* n = list; n; n = n->right)
      if (xml_element_like(n) && n->fchild) lists.emplace_back(n->fchild, level + 1);
    std::reverse(lists.begin() + static_cast<long>(at), lists.end());
  }
  if (groups.empty()) return nullptr;
  XmlNode* root = xml_new_enumeration(context, "Enumeration");
  if (!root) return nullptr;
  for (const auto& [level, members] : groups) {
    char name_buf[24];
    std::snprintf(name_buf, sizeof(name_buf), "e%d", level);
    XmlNode* holder = xmlNewElement(name_buf, root, context);
    XmlNode* list = holder ? xml_new_enumeration(context, "InMemory XmlNodeId") : nullptr;
    // Attached while still empty, so that from here on deleting root also frees the list.
    bool ok = list && xmlMoveListAndAppendToChildList(list, list, holder);
    for (size_t i = 0; ok && i < members.size(); ++i) ok = add_handle(list, static_cast<int>(i), members[i], context);
    if (!ok) {
      // A list that was not attached is not reached through root and must be deleted separately;
      // an attached one must not be deleted twice.
      if (list && !list->parent) xmlDeleteList(list, list, context);
      xmlDeleteList(root, root, context);
      return nullptr;
    }
  }
  // Set only after everything is built, so a failure leaves the count at 0.
  if (count) *count = total;
  return root;
}
