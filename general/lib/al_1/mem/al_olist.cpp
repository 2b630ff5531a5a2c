// Ordered list with a cursor: insertion before the first node the order
// function puts behind the new element, else at the end.
#include "general/lib/al_1/mem/al_olist.h"

#include "general/lib/al_1/mem/al_alloc.h"

namespace {

// Keeps caller-supplied elements in a doubly linked list, sorted if an order function was given
// and in insertion order otherwise. One cursor per list is shared by searching, stepping, reading,
// reordering and deleting, so each of these acts on the position the previous call left. Nodes
// belong to the list; elements are released only through the optional free function.
constexpr int kBlock = MAL_DEFAULT_POOL | MAL_TRACKED | MAL_ZERO;

// Leaves count and cursor alone, so reordering can put the same node back, while deletion adjusts
// both itself.
void unlink_node(AlOList* l, AlOListNode* n) {
  if (n->previous)
    n->previous->next = n->next;
  else
    l->first = n->next;
  if (n->next)
    n->next->previous = n->previous;
  else
    l->last = n->previous;
  n->previous = n->next = nullptr;
}

// order(new, existing) returning nonzero means the new element goes in front. With a less-than
// order, adding 20 to 10, 20, 30 puts it behind the existing 20.
void insert_node(AlOList* l, AlOListNode* n) {
  AlOListNode* at = l->first;
  while (at && !l->order(n->element, at->element)) at = at->next;
  if (!at) {
    n->previous = l->last;
    n->next = nullptr;
    if (l->last)
      l->last->next = n;
    else
      l->first = n;
    l->last = n;
    return;
  }
  n->next = at;
  n->previous = at->previous;
  if (at->previous)
    at->previous->next = n;
  else
    l->first = n;
  at->previous = n;
}

}  // namespace

// Each function may be null: without order elements are appended, without match no search
// succeeds, and without free_element elements are left to the caller.
AlOList* al_olist_create(AlOListOrder order, AlOListMatch match, AlOListFree free_element) {
  auto* l = static_cast<AlOList*>(mal_allocater(sizeof(AlOList), kBlock, 0, nullptr));
  if (!l) return nullptr;
  l->order = order;
  l->match = match;
  l->free_element = free_element;
  return l;
}

int32_t al_olist_add_element(AlOList* l, void* element) {
  if (!l) return -1;
  auto* n = static_cast<AlOListNode*>(mal_allocater(sizeof(AlOListNode), kBlock, 0, nullptr));
  if (!n) return -1;
  n->element = element;
  if (!l->first) {
    l->first = l->last = n;
  } else if (l->order) {
    insert_node(l, n);
  } else {
    n->previous = l->last;
    l->last->next = n;
    l->last = n;
  }
  // The new element becomes the current one, wherever it was inserted.
  l->cursor = n;
  return ++l->count;
}

int al_olist_find_element(AlOList* l, const void* key) {
  if (!l) return 0;
  // Cleared first, so a failed search leaves no current element.
  l->cursor = nullptr;
  for (AlOListNode* n = l->first; n; n = n->next) {
    if (l->match && l->match(key, n->element)) {
      l->cursor = n;
      return 1;
    }
  }
  return 0;
}

int al_olist_first_element(AlOList* l) {
  if (!l) return 0;
  l->cursor = l->first;
  return l->cursor != nullptr;
}

int al_olist_next_element(AlOList* l) {
  if (!l || !l->cursor) return 0;
  // Stepping past the end loses the position; stepping back from there fails until the cursor is
  // set again.
  l->cursor = l->cursor->next;
  return l->cursor != nullptr;
}

int al_olist_previous_element(AlOList* l) {
  if (!l || !l->cursor) return 0;
  l->cursor = l->cursor->previous;
  return l->cursor != nullptr;
}

int al_olist_element_valid(const AlOList* l) { return l && l->cursor != nullptr; }

void* al_olist_get_element(const AlOList* l) { return l && l->cursor ? l->cursor->element : nullptr; }

int32_t al_olist_get_n_elements(const AlOList* l) { return l ? l->count : 0; }

// For use after the current element's sort value has changed. The node is taken out first so that
// it is not compared with itself, and the cursor stays on it.
void al_olist_reorder_element(AlOList* l) {
  if (!l || !l->cursor || l->count < 2 || !l->order) return;
  AlOListNode* n = l->cursor;
  unlink_node(l, n);
  insert_node(l, n);
}

int al_olist_destroy_element(AlOList* l) {
  if (!l || !l->cursor) return -1;
  AlOListNode* n = l->cursor;
  AlOListNode* following = n->next;
  unlink_node(l, n);
  if (l->free_element) l->free_element(n->element);
  mal_free(n);
  --l->count;
  // The cursor moves to the following element, so repeated calls delete from here to the end and
  // then return -1.
  l->cursor = following;
  return 0;
}

void al_olist_destroy(AlOList* l) {
  if (!l) return;
  for (AlOListNode* n = l->first; n;) {
    // Read before the node is freed, since its link goes with it.
    AlOListNode* next = n->next;
    if (l->free_element) l->free_element(n->element);
    mal_free(n);
    n = next;
  }
  mal_free(l);
}
