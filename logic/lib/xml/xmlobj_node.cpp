// XML contexts and their memory: the pool of each context, node blocks and
// the node free list, interned texts, the table of live node blocks that
// validates node pointers, and the 32-bit node handles of application code.
#include <algorithm>
#include <cstring>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/lib/xml/xml_int.h"

namespace {

// While this is null, xml_trace does nothing.
XmlTracer g_tracer = nullptr;

// One node block of a live context. Node pointers are checked against this
// table before they are read: a context's blocks leave it when the context
// is deleted, so a stale pointer into freed memory is refused.
struct NodeBlock {
  // Begin belongs to the block and end is the first address after it.
  uintptr_t begin;
  uintptr_t end;
  XmlContext* owner;
};
// Kept sorted by begin so that lookups can use binary search. All contexts share this one table.
std::vector<NodeBlock>& blocks() {
  static std::vector<NodeBlock> table;
  return table;
}
// Holds a copy of the entry, so inserting into the table does not disturb it, but erasing entries
// makes a reset necessary.
NodeBlock g_last_block{0, 0, nullptr};  // the block of the last lookup

// Handles: slot index + 1 in the low 24 bits, a 7-bit generation above, so
// every handle is positive. Freed slots are reused oldest first.
constexpr uint32_t kIndexBits = 24;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = 0x7F;
// Ends the free list; it lies far above the largest index that fits in a handle.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
struct HandleSlot {
  XmlNode* node;  // null while free
  XmlContext* owner;
  uint32_t generation;
  uint32_t next_free;
};
// The free list links slots by index, not by pointer, because the vector may move its slots when
// it grows. Slots are reused but never removed.
struct HandleTable {
  std::vector<HandleSlot> slots;
  uint32_t free_head = kNoSlot;
  uint32_t free_tail = kNoSlot;
};
HandleTable& handle_table() {
  static HandleTable table;
  return table;
}

// Storing index + 1 keeps 0 free to mean "no handle". Slot 4 with generation 2 gives 0x02000005.
uint32_t handle_value(uint32_t index, uint32_t generation) {
  return ((generation & kGenerationMask) << kIndexBits) | (index + 1);
}

void release_handle(uint32_t handle) {
  HandleTable& t = handle_table();
  uint32_t index = (handle & kIndexMask) - 1;
  if ((handle & kIndexMask) == 0 || index >= t.slots.size()) return;
  HandleSlot& s = t.slots[index];
  // A handle that was already released no longer matches the slot's generation, so releasing it
  // twice changes nothing.
  if (!s.node || (s.generation & kGenerationMask) != (handle >> kIndexBits)) return;
  if (s.owner && s.owner->handle_live > 0) --s.owner->handle_live;
  s.node = nullptr;
  s.owner = nullptr;
  // Raising the generation makes old copies of the handle invalid. It wraps after 128 releases of
  // the same slot, when an old value can match again.
  s.generation = (s.generation + 1) & kGenerationMask;
  s.next_free = kNoSlot;
  // Joining at the tail gives the longest wait before a slot, and with it a generation, is used
  // again.
  if (t.free_tail == kNoSlot) {
    t.free_head = t.free_tail = index;
  } else {
    t.slots[t.free_tail].next_free = index;
    t.free_tail = index;
  }
}

// Keeps the context's list of given handles; drops stale ones when it is
// mostly stale, else grows it in the context's pool.
bool remember_handle(XmlContext* c, uint32_t handle) {
  if (c->handle_used == c->handle_cap) {
    // The list also holds handles whose nodes are gone. With 64 entries and 31 live ones, 62 < 64
    // and the list is compacted; with 32 live ones it doubles to 128.
    if (c->handle_live * 2 < c->handle_used) {
      HandleTable& t = handle_table();
      uint32_t kept = 0;
      for (uint32_t i = 0; i < c->handle_used; ++i) {
        uint32_t h = c->handles[i];
        uint32_t index = (h & kIndexMask) - 1;
        const HandleSlot& s = t.slots[index];
        if (s.node && s.owner == c && (s.generation & kGenerationMask) == (h >> kIndexBits)) c->handles[kept++] = h;
      }
      c->handle_used = kept;
    }
    if (c->handle_used == c->handle_cap) {
      uint32_t cap = c->handle_cap ? c->handle_cap * 2 : 64;
      // Keeps the byte count within int32_t: 2^28 entries of 4 bytes are 2^30 bytes.
      if (cap > (1u << 28)) return false;
      void* grown = c->handles ? mal_realloc(c->handles, static_cast<int32_t>(cap * sizeof(uint32_t)))
                               : mal_allocater(static_cast<int32_t>(cap * sizeof(uint32_t)), MAL_ID_POOL | MAL_TRACKED,
                                               c->pool, nullptr);
      if (!grown) return false;
      c->handles = static_cast<uint32_t*>(grown);
      c->handle_cap = cap;
    }
  }
  c->handles[c->handle_used++] = handle;
  return true;
}

// The cast makes bytes above 0x7F count the same whether char is signed or not. For "ab" the
// result is 97 * 33 + 98 = 3299.
uint32_t hash_bytes(const char* bytes, uint32_t length) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < length; ++i) h = h * 33 + static_cast<unsigned char>(bytes[i]);
  return h;
}

// Bucket of a hash: the multiplicative mix spreads the weak low bits.
uint32_t bucket_of(uint32_t hash, uint32_t bucket_count) { return (hash * 2654435761u) >> 7 & (bucket_count - 1); }

// Each chain is ordered by rising hash, which lets xml_intern stop at the first larger one.
void insert_sorted(XmlText** buckets, uint32_t bucket_count, XmlText* e) {
  XmlText** at = &buckets[bucket_of(e->hash, bucket_count)];
  while (*at && (*at)->hash < e->hash) at = &(*at)->next;
  e->next = *at;
  *at = e;
}

bool grow_buckets(XmlContext* c) {
  // Doubling keeps the count a power of two if XML_TEXT_BUCKETS is one, as the mask in bucket_of
  // requires.
  uint32_t count = c->bucket_count ? c->bucket_count * 2 : uint32_t{XML_TEXT_BUCKETS};
  if (count > (1u << 26)) return true;  // large enough; keep chaining
  auto* fresh = static_cast<XmlText**>(mal_allocater(static_cast<int32_t>(count * sizeof(XmlText*)),
                                                     MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, c->pool, nullptr));
  // Failing to grow matters only for the first table; later the old one goes on working with
  // longer chains.
  if (!fresh) return c->buckets != nullptr;
  for (uint32_t b = 0; b < c->bucket_count; ++b) {
    XmlText* e = c->buckets[b];
    while (e) {
      // Must be saved first, because insert_sorted overwrites the link. Entries are relinked, not
      // copied, so the text pointers held by nodes stay valid.
      XmlText* next = e->next;
      insert_sorted(fresh, count, e);
      e = next;
    }
  }
  if (c->buckets) mal_free(c->buckets);
  c->buckets = fresh;
  c->bucket_count = count;
  return true;
}

bool reserve_pool(XmlContext* c) {
  // The pool is reserved when the first node or text is needed, so an unused context holds none.
  if (c->pool != 0) return true;
  int32_t id = mal_reserve_id(0, XML_POOL_BLOCK_SIZE);
  if (id <= 0) return false;
  c->pool = id;
  c->next_node_count = XML_FIRST_BLOCK_COUNT;
  c->next_text_count = XML_FIRST_BLOCK_COUNT;
  return true;
}

XmlText* take_small_entry(XmlContext* c) {
  if (!c->free_texts) {
    int32_t n = c->next_text_count;
    auto* block = static_cast<char*>(mal_allocater(n * XML_SMALL_TEXT_ENTRY, MAL_ID_POOL, c->pool, nullptr));
    if (!block) return nullptr;
    // Entry 0 is handed out at once and the rest are pushed from the back, so that they come off
    // the list in address order. With n = 4 the caller gets entry 0 and the list reads 1, 2, 3.
    for (int32_t i = n - 1; i >= 1; --i) {
      auto* e = reinterpret_cast<XmlText*>(block + static_cast<size_t>(i) * XML_SMALL_TEXT_ENTRY);
      e->next = c->free_texts;
      c->free_texts = e;
    }
    c->next_text_count = XML_TEXT_BLOCK_COUNT;
    return reinterpret_cast<XmlText*>(block);
  }
  XmlText* e = c->free_texts;
  c->free_texts = e->next;
  return e;
}

XmlNode* take_node(XmlContext* c) {
  // Nodes leave at the head and freed ones return at the tail, so the node freed longest ago is
  // reused first. The result is zeroed and has no marker yet; xml_make_node sets it.
  if (c->free_head) {
    XmlNode* n = c->free_head;
    c->free_head = n->right;
    if (!c->free_head) c->free_tail = nullptr;
    n->right = nullptr;
    return n;
  }
  if (!reserve_pool(c)) return nullptr;
  int32_t count = c->next_node_count;
  auto* block = static_cast<XmlNode*>(
      mal_allocater(count * static_cast<int32_t>(sizeof(XmlNode)), MAL_ID_POOL | MAL_ZERO, c->pool, nullptr));
  if (!block) return nullptr;
  NodeBlock nb{reinterpret_cast<uintptr_t>(block), reinterpret_cast<uintptr_t>(block + count), c};
  std::vector<NodeBlock>& table = blocks();
  // Finds the first block that begins higher, the place that keeps the table sorted.
  auto at = std::upper_bound(table.begin(), table.end(), nb.begin,
                             [](uintptr_t a, const NodeBlock& b) { return a < b.begin; });
  table.insert(at, nb);
  for (int32_t i = 1; i < count; ++i) {
    XmlNode* n = &block[i];
    if (c->free_tail)
      c->free_tail->right = n;
    else
      c->free_head = n;
    c->free_tail = n;
  }
  c->next_node_count = XML_NODE_BLOCK_COUNT;
  return block;
}

void return_node(XmlContext* c, XmlNode* n) {
  // Also clears the marker, so that pointers to the freed node are refused while it waits for
  // reuse.
  std::memset(n, 0, sizeof(*n));
  if (c->free_tail)
    c->free_tail->right = n;
  else
    c->free_head = n;
  c->free_tail = n;
}

// Frees what one node holds and returns it to the free list.
void free_node(XmlContext* c, XmlNode* n) {
  n->marker = 0;
  for (XmlAttribute* a = n->attr; a;) {
    XmlAttribute* next = a->next;
    mal_free(a->name);
    mal_free(a->value);
    mal_free(a);
    a = next;
  }
  if (n->text) xml_release_text(c, n->text);
  // Must come before return_node, which wipes the handle field and would leave the slot pointing
  // at a recycled node.
  if (n->handle) release_handle(n->handle);
  xml_trace("DeleteList", n, c);
  return_node(c, n);
}

}  // namespace

void xml_trace(const char* action, const XmlNode* node, const XmlContext* context) {
  if (g_tracer)
    g_tracer(0, "action %s id %8x context %4d\n", action, static_cast<unsigned>(reinterpret_cast<uintptr_t>(node)),
             context ? context->pool : 0);
}

void xmlSetLogTracer(XmlTracer tracer) { g_tracer = tracer; }

XmlContext* xmlCreateContext(int32_t pool_id) {
  // The context itself is allocated in the caller's pool, while its nodes and texts go to a pool
  // of its own. Zeroing leaves that pool at 0, which reserve_pool reads as not yet reserved.
  auto* c = static_cast<XmlContext*>(
      mal_allocater(sizeof(XmlContext), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, pool_id, nullptr));
  if (c) xml_trace("CreateContext", nullptr, c);
  return c;
}

void xmlDeleteContext(XmlContext* c) {
  if (!c) return;
  xml_trace("DeleteContext", nullptr, c);
  // Handles of the context's nodes are refused from now on.
  if (c->handle_live > 0) {
    HandleTable& t = handle_table();
    for (uint32_t i = 0; i < c->handle_used; ++i) {
      uint32_t index = (c->handles[i] & kIndexMask) - 1;
      // The list may hold stale entries whose slot now serves another context, hence the owner
      // test. This loop must run before the pool is freed, because the list lives in it.
      if (index < t.slots.size() && t.slots[index].owner == c) release_handle(c->handles[i]);
    }
  }
  std::vector<NodeBlock>& table = blocks();
  table.erase(std::remove_if(table.begin(), table.end(), [c](const NodeBlock& b) { return b.owner == c; }),
              table.end());
  // The remembered block may have been one of those just erased.
  g_last_block = NodeBlock{0, 0, nullptr};
  // Frees the context's nodes and texts by pool, without visiting them one by one.
  if (c->pool) mal_free_id(c->pool);
  mal_free(c);
}

// Decides by address first: the node is read only once the pointer is known to lie in a live block
// and at a node boundary. A pointer into the middle of a node is refused, as is a node on the free
// list, which has no marker.
XmlContext* xml_node_owner(const XmlNode* node) {
  auto p = reinterpret_cast<uintptr_t>(node);
  if (!node) return nullptr;
  NodeBlock b = g_last_block;
  if (p < b.begin || p >= b.end) {
    const std::vector<NodeBlock>& table = blocks();
    auto at =
        std::upper_bound(table.begin(), table.end(), p, [](uintptr_t a, const NodeBlock& x) { return a < x.begin; });
    if (at == table.begin()) return nullptr;
    // The block with the highest begin at or below p is the only one that can contain it.
    b = *(at - 1);
    if (p >= b.end) return nullptr;
    g_last_block = b;
  }
  if ((p - b.begin) % sizeof(XmlNode) != 0) return nullptr;
  return node->marker == XML_NODE_MARKER ? b.owner : nullptr;
}

int xmlValidNode(const XmlNode* node) { return xml_node_owner(node) ? 1 : 0; }

uint32_t xmlGetNodeHandle(XmlNode* node) {
  XmlContext* c = xml_node_owner(node);
  if (!c) return 0;
  // A node keeps one handle for its lifetime, so repeated calls return the same value.
  if (node->handle) return node->handle;
  HandleTable& t = handle_table();
  // The slot to use: the oldest free one, else a new one.
  uint32_t index = t.free_head != kNoSlot ? t.free_head : static_cast<uint32_t>(t.slots.size());
  // The last usable index is 0xFFFFFE, whose index + 1 just fills the 24 bits.
  if (index >= kIndexMask) return 0;
  uint32_t h = handle_value(index, index < t.slots.size() ? t.slots[index].generation : 0);
  // Done before the slot is taken, so that a failure here leaves the handle table unchanged.
  if (!remember_handle(c, h)) return 0;
  if (index == t.slots.size()) {
    t.slots.push_back(HandleSlot{nullptr, nullptr, 0, kNoSlot});
  } else {
    t.free_head = t.slots[index].next_free;
    if (t.free_head == kNoSlot) t.free_tail = kNoSlot;
  }
  // The reference is taken only now, since push_back may have moved the slots.
  HandleSlot& s = t.slots[index];
  s.node = node;
  s.owner = c;
  ++c->handle_live;
  node->handle = h;
  return h;
}

XmlNode* xmlGetHandleNode(uint32_t handle) {
  const HandleTable& t = handle_table();
  uint32_t index = (handle & kIndexMask) - 1;
  // Handle 0 is refused by the low-bits test, and a value with the top bit set by the generation
  // limit.
  if ((handle & kIndexMask) == 0 || index >= t.slots.size() || (handle >> kIndexBits) > kGenerationMask) return nullptr;
  const HandleSlot& s = t.slots[index];
  if (!s.node || (s.generation & kGenerationMask) != (handle >> kIndexBits)) return nullptr;
  return s.node;
}

// Equal byte strings in one context share a counted entry, and each call adds one use that
// xml_release_text must give back. The bytes must not be changed in place, because other nodes may
// hold them and the hash would no longer fit.
XmlText* xml_intern(XmlContext* c, const char* bytes, uint32_t length) {
  if (length > 0x7FFFFF00u - XML_TEXT_HEADER) return nullptr;
  if (!reserve_pool(c)) return nullptr;
  // Grows once there is one text per bucket on average. This must precede the bucket lookup, as
  // growing replaces the array.
  if (!c->buckets || c->text_count >= c->bucket_count) {
    if (!grow_buckets(c)) return nullptr;
  }
  uint32_t h = hash_bytes(bytes, length);
  XmlText** at = &c->buckets[bucket_of(h, c->bucket_count)];
  while (*at && (*at)->hash < h) at = &(*at)->next;
  // Different texts can have the same hash, so all neighbours with an equal hash are compared by
  // length and bytes.
  for (XmlText* e = *at; e && e->hash == h; e = e->next) {
    if (e->length == length && std::memcmp(e->bytes, bytes, length) == 0) {
      ++e->count;
      return e;
    }
  }
  XmlText* e;
  if (length < XML_SMALL_TEXT) {
    e = take_small_entry(c);
  } else {
    e = static_cast<XmlText*>(
        mal_allocater(static_cast<int32_t>(XML_TEXT_HEADER + length + 1), MAL_ID_POOL | MAL_TRACKED, c->pool, nullptr));
  }
  if (!e) return nullptr;
  e->count = 1;
  e->hash = h;
  e->length = length;
  if (length) std::memcpy(e->bytes, bytes, length);
  e->bytes[length] = 0;
  e->next = *at;
  *at = e;
  ++c->text_count;
  return e;
}

void xml_release_text(XmlContext* c, XmlText* e) {
  // The entry stays while other holders remain.
  if (--e->count > 0) return;
  XmlText** at = &c->buckets[bucket_of(e->hash, c->bucket_count)];
  while (*at && *at != e) at = &(*at)->next;
  if (*at) *at = e->next;
  --c->text_count;
  // Must be the same test as in xml_intern: small entries are parts of a shared block and go back
  // to the free list, while larger ones were allocated singly.
  if (e->length < XML_SMALL_TEXT) {
    e->next = c->free_texts;
    c->free_texts = e;
  } else {
    mal_free(e);
  }
}

XmlNode* xml_make_node(XmlContext* c, uint16_t type, const char* bytes, uint32_t length, XmlNode* parent,
                       const char* action) {
  // A parent that cannot have children is refused before a node is taken.
  XmlNode* n = parent && !xml_element_like(parent) ? nullptr : take_node(c);
  if (!n) {
    xml_trace(action, nullptr, c);
    return nullptr;
  }
  n->marker = XML_NODE_MARKER;
  n->type = type;
  if (parent) xml_link_children(parent, n, n);
  if (bytes) {
    n->text = xml_intern(c, bytes, length);
    if (!n->text) {
      // The node was just appended and is the last child, so only its left neighbour and the
      // parent's ends need repair. It has no text, attributes or handle yet and can go straight
      // back to the free list.
      if (parent) {
        parent->lchild = n->left;
        if (n->left)
          n->left->right = nullptr;
        else
          parent->fchild = nullptr;
      }
      n->marker = 0;
      return_node(c, n);
      xml_trace(action, nullptr, c);
      return nullptr;
    }
  }
  xml_trace(action, n, c);
  return n;
}

// Leaves the links of top's parent and siblings alone, so callers pass a lone node or repair them
// afterwards, as xml_delete_range does.
void xml_delete_subtree(XmlContext* c, XmlNode* top) {
  // Post-order without recursion: a node is freed once its children are.
  XmlNode* cur = top;
  for (;;) {
    if (cur->fchild) {
      cur = cur->fchild;
      continue;
    }
    XmlNode* up = cur->parent;
    XmlNode* right = cur->right;
    bool done = cur == top;
    // Moving the parent's first-child link past this node lets the descent test see the parent as
    // childless after its last child, and the parent is then freed in turn.
    if (!done) up->fchild = right;  // cur is always its parent's first child here
    free_node(c, cur);
    if (done) return;
    cur = right ? right : up;
  }
}

void xml_delete_range(XmlContext* c, XmlNode* first, XmlNode* last) {
  // The outer neighbours are saved first, because freeing wipes the nodes that point to them.
  XmlNode* before = first->left;
  XmlNode* after = last->right;
  XmlNode* parent = first->parent;
  for (XmlNode* n = first;;) {
    XmlNode* next = n->right;
    bool end = n == last;
    n->parent = nullptr;
    n->right = n->left = nullptr;
    xml_delete_subtree(c, n);
    if (end) break;
    n = next;
  }
  if (before)
    before->right = after;
  else if (parent)
    parent->fchild = after;
  if (after)
    after->left = before;
  else if (parent)
    parent->lchild = before;
}

// Appends the range after the parent's existing children. Links inside the range must already be
// in place, and its old neighbours are not updated, so it has to be unlinked beforehand.
void xml_link_children(XmlNode* parent, XmlNode* first, XmlNode* last) {
  for (XmlNode* n = first;; n = n->right) {
    n->parent = parent;
    if (n == last) break;
  }
  first->left = parent->lchild;
  last->right = nullptr;
  if (parent->lchild)
    parent->lchild->right = first;
  else
    parent->fchild = first;
  parent->lchild = last;
}

// The children keep their sibling links and become a top-level list, whose first node is returned,
// or null if there were none.
XmlNode* xml_detach_children(XmlNode* parent) {
  XmlNode* first = parent->fchild;
  for (XmlNode* n = first; n; n = n->right) n->parent = nullptr;
  parent->fchild = parent->lchild = nullptr;
  return first;
}
