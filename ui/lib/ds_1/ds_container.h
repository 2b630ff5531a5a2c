// The link's two containers, linking records through fields inside the
// records themselves (the caller gives the byte offsets of the 32-bit key
// and of the two link fields): a chained hash table keyed by an unsigned
// 32-bit integer and a doubly linked list. The scheduler, the debugger and
// the graphic objects use them too. And the word helpers of the session
// file reader.
#pragma once

#include <cstddef>
#include <cstdint>

using DsDestroyElement = void (*)(void* element);
// Free-callback sentinels: elements are not freed / are freed with mal_free.
void DsNoDestroyHashElement(void* element);
void DsDefDestroyHashElement(void* element);
void DsNoDestroyListElement(void* element);
void DsDefDestroyListElement(void* element);

struct DsHashTable {
  uint32_t buckets;
  void** table;
  void* cache;  // the element last found by key
  DsDestroyElement destroy;
  int32_t count;
  size_t key_offset, next_offset, prev_offset;
  int32_t pool;  // allocator id of an ...Id table, else 0
  // The element a walk gave last and its bucket, so that the next step
  // need not hash it again (cleared when that element is removed).
  void* walked;
  uint32_t walked_bucket;
  // Counts every put and removal, so that a user keeping its own view of
  // the elements (such as their walk order) can tell when to build it anew.
  uint32_t changes;
};

struct DsLinkedList {
  void* head;
  void* tail;
  void* current;  // the element last inserted
  DsDestroyElement destroy;
  int32_t count;
  size_t next_offset, prev_offset;
  int32_t pool;
};

DsHashTable* DsCreateHashTable(uint32_t buckets, size_t key_offset, size_t next_offset, size_t prev_offset,
                               DsDestroyElement destroy);
DsHashTable* DsCreateHashTableId(uint32_t buckets, size_t key_offset, size_t next_offset, size_t prev_offset,
                                 int32_t pool);
void DsDestroyHashTable(DsHashTable* table);
// Removes and frees every element (the table stays); the bucket count.
uint32_t DsClearHashTable(DsHashTable* table);
void _DsPutHashElement(DsHashTable* table, void* element);
void _DsRemoveHashElement(DsHashTable* table, void* element);
void _DsDestroyHashElement(DsHashTable* table, void* element);
void* DsGetHashElement(DsHashTable* table, uint32_t key);
void* _DsFindHashElementValue(DsHashTable* table, const void* value, size_t offset, size_t length);
void* _DsFindHashElementPtr(DsHashTable* table, const void* value, size_t offset, size_t length);
// Calls function(element, data) for every element; it may remove the one
// it is given.
void _DsForHashTable(DsHashTable* table, void (*function)(void* element, void* data), void* data);
void* DsFirstHashElement(DsHashTable* table);
void* _DsNextHashElement(DsHashTable* table, void* element);
void* DsLastHashElement(DsHashTable* table);
void* _DsPrevHashElement(DsHashTable* table, void* element);

DsLinkedList* DsCreateLinkedList(size_t next_offset, size_t prev_offset, DsDestroyElement destroy);
DsLinkedList* DsCreateLinkedListId(size_t next_offset, size_t prev_offset, int32_t pool);
void DsDestroyLinkedList(DsLinkedList* list);
void DsClearLinkedList(DsLinkedList* list);
void _DsInsertListElement(DsLinkedList* list, void* element);
void _DsAppendListElement(DsLinkedList* list, void* element);
void _DsInsertAfterListElement(DsLinkedList* list, void* element, void* reference);
void _DsInsertBeforeListElement(DsLinkedList* list, void* element, void* reference);
void _DsRemoveListElement(DsLinkedList* list, void* element);
void _DsDestroyListElement(DsLinkedList* list, void* element);
void* _DsFindListElementValue(DsLinkedList* list, const void* value, size_t offset, size_t length);
void* _DsFindListElementPtr(DsLinkedList* list, const void* value, size_t offset, size_t length);
void _DsForListTable(DsLinkedList* list, void (*function)(void* element, void* data), void* data);
void _DsForReversedListTable(DsLinkedList* list, void (*function)(void* element, void* data), void* data);
// The list's neighbours of an element.
void* ds_list_next(const DsLinkedList* list, const void* element);
void* ds_list_prev(const DsLinkedList* list, const void* element);

// Word helpers. A word copied into `word` keeps at most size - 1 bytes.
const char* str_start_word(const char* text, const char* separators, const char* terminators);
const char* str_copy_word(const char* text, char* word, size_t size, const char* separators, const char* terminators);
const char* str_get_word(const char* text, char* word, size_t size, const char* separators, const char* terminators);
void str_bstrip(char* text, const char* characters);
const char* str_first_match(const char* text, const char* characters);
