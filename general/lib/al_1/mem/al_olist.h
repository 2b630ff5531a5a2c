// AlOList: an ordered doubly linked list of the caller's elements with one
// cursor; the order function decides where a new element goes.
#pragma once

#include <cstdint>

// Nonzero when the new element goes before the existing one.
using AlOListOrder = int (*)(const void* new_element, const void* element);
// Nonzero when the element matches the key.
using AlOListMatch = int (*)(const void* key, const void* element);
using AlOListFree = void (*)(void* element);

struct AlOListNode {
  void* element;
  AlOListNode* previous;
  AlOListNode* next;
};

struct AlOList {
  int32_t count;
  AlOListOrder order;
  AlOListMatch match;
  AlOListFree free_element;  // may be null
  AlOListNode* first;
  AlOListNode* last;
  AlOListNode* cursor;  // null: the cursor is invalid
};

AlOList* al_olist_create(AlOListOrder order, AlOListMatch match, AlOListFree free_element);
// The new count (-1 when memory runs out); the cursor is on the new node.
int32_t al_olist_add_element(AlOList* list, void* element);
// Cursor moves; each returns 1 when the cursor is then valid, else 0.
int al_olist_find_element(AlOList* list, const void* key);
int al_olist_first_element(AlOList* list);
int al_olist_next_element(AlOList* list);
int al_olist_previous_element(AlOList* list);
int al_olist_element_valid(const AlOList* list);
void* al_olist_get_element(const AlOList* list);
int32_t al_olist_get_n_elements(const AlOList* list);
// Re-inserts the cursor's node by the order function; the cursor stays on it.
void al_olist_reorder_element(AlOList* list);
// Unlinks the cursor's node and frees its element and the node; the cursor
// moves to the following node. 0, or -1 when the cursor is invalid.
int al_olist_destroy_element(AlOList* list);
void al_olist_destroy(AlOList* list);
