// The intrusive hash table and list of the display link, and the word
// helpers.
#include "ui/lib/ds_1/ds_container.h"

#include <cstring>

#include "general/lib/al_1/mem/al_alloc.h"

namespace {

// Keeps records in hash buckets and in doubly linked lists without allocating nodes, reading and
// writing the links at byte offsets inside each record. One put and one remove function do the
// linking for tables, and one insert and one remove function do it for lists; the other inserting,
// clearing and destroying calls go through them, which keeps the counts right. Key lookups and
// forward walks remember their last hit in the table, so even a search can write to it. The word
// helpers at the end are independent of the containers: str_get_word chains the other two word
// steps and returns the place where the next call goes on.
void* get_link(const void* element, size_t offset) {
  void* p;
  std::memcpy(&p, static_cast<const char*>(element) + offset, sizeof p);
  return p;
}
// Copying the pointer's bytes lets the record be of any type and the field at any alignment, which
// a cast to void** would not.
void set_link(void* element, size_t offset, void* value) {
  std::memcpy(static_cast<char*>(element) + offset, &value, sizeof value);
}
// The key is read from the record each time, so it must not change while the record is in a table:
// removal and walks compute the bucket from it again.
uint32_t key_of(const DsHashTable* t, const void* element) {
  uint32_t k;
  std::memcpy(&k, static_cast<const char*>(element) + t->key_offset, sizeof k);
  return k;
}

// The creators rely on the memory coming zeroed: they never set the counts, the remembered
// elements or the empty buckets, and the Id variants leave the callback null too.
void* allocate(size_t size, int32_t pool) {
  return pool ? mal_allocater(static_cast<int32_t>(size), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, pool, nullptr)
              : mal_allocater(static_cast<int32_t>(size), MAL_DEFAULT_POOL | MAL_TRACKED | MAL_ZERO, 0, nullptr);
}

// Frees an element removed from a container: through its callback; the
// sentinel "not freed" and no callback leave it alone.
void release(DsDestroyElement destroy, void* element) {
  if (destroy) destroy(element);
}

// With `pointer` the field holds the address of the bytes to compare, and a null address never
// matches. Exactly `length` bytes are compared, so a text length without the closing zero also
// matches longer texts that begin the same way.
bool bytes_match(const void* element, const void* value, size_t offset, size_t length, bool pointer) {
  const void* field = static_cast<const char*>(element) + offset;
  if (pointer) {
    field = get_link(element, offset);
    if (!field) return false;
  }
  return std::memcmp(field, value, length) == 0;
}

}  // namespace

void DsNoDestroyHashElement(void*) {}
void DsDefDestroyHashElement(void* element) { mal_free(element); }
void DsNoDestroyListElement(void*) {}
void DsDefDestroyListElement(void* element) { mal_free(element); }

DsHashTable* DsCreateHashTable(uint32_t buckets, size_t key_offset, size_t next_offset, size_t prev_offset,
                               DsDestroyElement destroy) {
  // The bucket is key % buckets, so zero buckets would divide by zero.
  if (buckets == 0) buckets = 1;
  auto* t = static_cast<DsHashTable*>(allocate(sizeof(DsHashTable), 0));
  if (!t) return nullptr;
  t->table = static_cast<void**>(allocate(sizeof(void*) * buckets, 0));
  if (!t->table) {
    mal_free(t);
    return nullptr;
  }
  t->buckets = buckets;
  // Storing the sentinel as null lets release skip the call with a single test.
  t->destroy = destroy == DsNoDestroyHashElement ? nullptr : destroy;
  t->key_offset = key_offset;
  t->next_offset = next_offset;
  t->prev_offset = prev_offset;
  return t;
}

DsHashTable* DsCreateHashTableId(uint32_t buckets, size_t key_offset, size_t next_offset, size_t prev_offset,
                                 int32_t pool) {
  if (buckets == 0) buckets = 1;
  auto* t = static_cast<DsHashTable*>(allocate(sizeof(DsHashTable), pool));
  if (!t) return nullptr;
  t->table = static_cast<void**>(allocate(sizeof(void*) * buckets, pool));
  if (!t->table) {
    mal_free(t);
    return nullptr;
  }
  t->buckets = buckets;
  t->key_offset = key_offset;
  t->next_offset = next_offset;
  t->prev_offset = prev_offset;
  t->pool = pool;
  return t;
}

uint32_t DsClearHashTable(DsHashTable* t) {
  if (!t) return 0;
  for (uint32_t b = 0; b < t->buckets; ++b) {
    while (void* e = t->table[b]) {
      // Unlink first, because the callback may free the record that holds the links. The bucket
      // head is read again on each turn, so no pointer to a released element is followed.
      _DsRemoveHashElement(t, e);
      release(t->destroy, e);
    }
  }
  t->cache = nullptr;
  t->walked = nullptr;
  return t->buckets;
}

void DsDestroyHashTable(DsHashTable* t) {
  if (!t) return;
  // The elements go first, since clearing them still needs the bucket array.
  DsClearHashTable(t);
  mal_free(t->table);
  mal_free(t);
}

void _DsPutHashElement(DsHashTable* t, void* e) {
  // The new element becomes the head of its bucket: with 5 buckets, key 13 goes in front of bucket
  // 3. Equal keys are not refused; a bucket search meets the newest one first.
  uint32_t b = key_of(t, e) % t->buckets;
  void* first = t->table[b];
  set_link(e, t->next_offset, first);
  set_link(e, t->prev_offset, nullptr);
  if (first) set_link(first, t->prev_offset, e);
  t->table[b] = e;
  ++t->count;
  ++t->changes;
}

// The element must be in this table. One with null links is taken for the head of its bucket, and
// its null next link would then empty that bucket.
void _DsRemoveHashElement(DsHashTable* t, void* e) {
  void* next = get_link(e, t->next_offset);
  void* prev = get_link(e, t->prev_offset);
  // The successor shares the bucket but perhaps not the key, which is harmless because a lookup
  // compares the key before using the cache.
  if (t->cache == e) t->cache = next;
  if (t->walked == e) t->walked = nullptr;
  if (prev)
    set_link(prev, t->next_offset, next);
  else
    t->table[key_of(t, e) % t->buckets] = next;
  if (next) set_link(next, t->prev_offset, prev);
  // With its links cleared, a removed element no longer leads to the rest of its bucket, so a walk
  // has to fetch the next element before removing this one.
  set_link(e, t->next_offset, nullptr);
  set_link(e, t->prev_offset, nullptr);
  --t->count;
  ++t->changes;
}

void _DsDestroyHashElement(DsHashTable* t, void* e) {
  _DsRemoveHashElement(t, e);
  release(t->destroy, e);
}

void* DsGetHashElement(DsHashTable* t, uint32_t key) {
  if (!t) return nullptr;
  // Repeated lookups of one key end here without touching the chain. With duplicate keys this
  // gives the cached element, even if a newer one was put in since.
  if (t->cache && key_of(t, t->cache) == key) return t->cache;
  for (void* e = t->table[key % t->buckets]; e; e = get_link(e, t->next_offset))
    if (key_of(t, e) == key) return t->cache = e;
  return nullptr;
}

namespace {
// Visits the elements one by one in bucket order, as the field compared need not be the key. A
// null table gives null.
void* find_in_table(DsHashTable* t, const void* value, size_t offset, size_t length, bool pointer) {
  for (void* e = DsFirstHashElement(t); e; e = _DsNextHashElement(t, e))
    if (bytes_match(e, value, offset, length, pointer)) return e;
  return nullptr;
}
void* find_in_list(DsLinkedList* l, const void* value, size_t offset, size_t length, bool pointer) {
  for (void* e = l ? l->head : nullptr; e; e = get_link(e, l->next_offset))
    if (bytes_match(e, value, offset, length, pointer)) return e;
  return nullptr;
}
}  // namespace

void* _DsFindHashElementValue(DsHashTable* t, const void* value, size_t offset, size_t length) {
  return find_in_table(t, value, offset, length, false);
}
void* _DsFindHashElementPtr(DsHashTable* t, const void* value, size_t offset, size_t length) {
  return find_in_table(t, value, offset, length, true);
}

void _DsForHashTable(DsHashTable* t, void (*function)(void*, void*), void* data) {
  if (!t) return;
  for (uint32_t b = 0; b < t->buckets; ++b) {
    // The function may remove its own element but not the following one, whose address is already
    // held.
    for (void* e = t->table[b]; e;) {
      void* next = get_link(e, t->next_offset);  // read before the function may remove e
      function(e, data);
      e = next;
    }
  }
}

namespace {
// The first element of bucket `from` or after, remembered as walked.
void* first_from(DsHashTable* t, uint32_t from) {
  // A start equal to the bucket count, as after the last bucket, skips the loop and gives null.
  for (uint32_t b = from; b < t->buckets; ++b)
    if (void* e = t->table[b]) {
      t->walked = e;
      t->walked_bucket = b;
      return e;
    }
  return nullptr;
}
}  // namespace

void* DsFirstHashElement(DsHashTable* t) { return t ? first_from(t, 0) : nullptr; }

void* _DsNextHashElement(DsHashTable* t, void* e) {
  // The remembered bucket spares a division when the walk goes on from the element it gave last;
  // for any other element the bucket comes from the key.
  const uint32_t b = e == t->walked ? t->walked_bucket : key_of(t, e) % t->buckets;
  if (void* next = get_link(e, t->next_offset)) {
    t->walked = next;
    t->walked_bucket = b;
    return next;
  }
  return first_from(t, b + 1);
}

namespace {
void* last_in_bucket(const DsHashTable* t, uint32_t b) {
  void* e = t->table[b];
  while (e && get_link(e, t->next_offset)) e = get_link(e, t->next_offset);
  return e;
}
}  // namespace

void* DsLastHashElement(DsHashTable* t) {
  if (!t) return nullptr;
  // The test comes before the decrement takes effect, so the unsigned index ends properly: 4
  // buckets are tried as 3, 2, 1, 0.
  for (uint32_t b = t->buckets; b-- > 0;)
    if (t->table[b]) return last_in_bucket(t, b);
  return nullptr;
}

// Gives the exact reverse of the forward walk: back along the chain, then the last element of the
// nearest lower bucket that is not empty.
void* _DsPrevHashElement(DsHashTable* t, void* e) {
  if (void* prev = get_link(e, t->prev_offset)) return prev;
  for (uint32_t b = key_of(t, e) % t->buckets; b-- > 0;)
    if (t->table[b]) return last_in_bucket(t, b);
  return nullptr;
}

DsLinkedList* DsCreateLinkedList(size_t next_offset, size_t prev_offset, DsDestroyElement destroy) {
  auto* l = static_cast<DsLinkedList*>(allocate(sizeof(DsLinkedList), 0));
  if (!l) return nullptr;
  l->destroy = destroy == DsNoDestroyListElement ? nullptr : destroy;
  l->next_offset = next_offset;
  l->prev_offset = prev_offset;
  return l;
}

// No callback is set, so destroying such a list unlinks its elements without freeing them.
DsLinkedList* DsCreateLinkedListId(size_t next_offset, size_t prev_offset, int32_t pool) {
  auto* l = static_cast<DsLinkedList*>(allocate(sizeof(DsLinkedList), pool));
  if (!l) return nullptr;
  l->next_offset = next_offset;
  l->prev_offset = prev_offset;
  l->pool = pool;
  return l;
}

void DsDestroyLinkedList(DsLinkedList* l) {
  if (!l) return;
  while (void* e = l->head) _DsDestroyListElement(l, e);
  mal_free(l);
}

// Frees the list object as well as its elements, so the pointer is dead afterwards.
void DsClearLinkedList(DsLinkedList* l) { DsDestroyLinkedList(l); }

void* ds_list_next(const DsLinkedList* l, const void* e) { return get_link(e, l->next_offset); }
void* ds_list_prev(const DsLinkedList* l, const void* e) { return get_link(e, l->prev_offset); }

// A null reference means the front. Putting B after A in A, C links B to both neighbours first,
// then points A's next and C's prev at B. In an empty list the element becomes both head and tail.
void _DsInsertAfterListElement(DsLinkedList* l, void* e, void* reference) {
  void* next = reference ? get_link(reference, l->next_offset) : l->head;
  set_link(e, l->prev_offset, reference);
  set_link(e, l->next_offset, next);
  if (reference)
    set_link(reference, l->next_offset, e);
  else
    l->head = e;
  if (next)
    set_link(next, l->prev_offset, e);
  else
    l->tail = e;
  l->current = e;
  ++l->count;
}

void _DsInsertBeforeListElement(DsLinkedList* l, void* e, void* reference) {
  // The head has no predecessor, so inserting before it passes null and lands at the front; a null
  // reference appends.
  _DsInsertAfterListElement(l, e, reference ? get_link(reference, l->prev_offset) : l->tail);
}

void _DsInsertListElement(DsLinkedList* l, void* e) { _DsInsertAfterListElement(l, e, nullptr); }
// In an empty list the tail is null, which inserts at the front and so gives the same result.
void _DsAppendListElement(DsLinkedList* l, void* e) { _DsInsertAfterListElement(l, e, l->tail); }

// The element must be in this list: one with both links null is taken for the only element, and
// head and tail would become null.
void _DsRemoveListElement(DsLinkedList* l, void* e) {
  void* next = get_link(e, l->next_offset);
  void* prev = get_link(e, l->prev_offset);
  if (prev)
    set_link(prev, l->next_offset, next);
  else
    l->head = next;
  if (next)
    set_link(next, l->prev_offset, prev);
  else
    l->tail = prev;
  set_link(e, l->next_offset, nullptr);
  set_link(e, l->prev_offset, nullptr);
  if (l->current == e) l->current = nullptr;
  --l->count;
}

void _DsDestroyListElement(DsLinkedList* l, void* e) {
  _DsRemoveListElement(l, e);
  release(l->destroy, e);
}

void* _DsFindListElementValue(DsLinkedList* l, const void* value, size_t offset, size_t length) {
  return find_in_list(l, value, offset, length, false);
}
void* _DsFindListElementPtr(DsLinkedList* l, const void* value, size_t offset, size_t length) {
  return find_in_list(l, value, offset, length, true);
}

void _DsForListTable(DsLinkedList* l, void (*function)(void*, void*), void* data) {
  for (void* e = l ? l->head : nullptr; e;) {
    void* next = get_link(e, l->next_offset);
    function(e, data);
    e = next;
  }
}

void _DsForReversedListTable(DsLinkedList* l, void (*function)(void*, void*), void* data) {
  for (void* e = l ? l->tail : nullptr; e;) {
    void* prev = get_link(e, l->prev_offset);
    function(e, data);
    e = prev;
  }
}

namespace {
// strchr also finds the closing zero of the set, so without the test of c the end of a text would
// count as a member. A null set has no members.
bool in_set(char c, const char* set) { return set && c && std::strchr(set, c); }
}  // namespace

// Stops at a terminator even if it is also a separator, and returns its position; null means the
// text ran out.
const char* str_start_word(const char* text, const char* separators, const char* terminators) {
  if (!text) return nullptr;
  while (*text && in_set(*text, separators) && !in_set(*text, terminators)) ++text;
  return *text ? text : nullptr;
}

const char* str_copy_word(const char* text, char* word, size_t size, const char* separators, const char* terminators) {
  if (size > 0) word[0] = 0;
  // A terminator right at the start means there is no word: null is returned and `word` is left
  // empty.
  if (!text || in_set(*text, terminators)) return nullptr;
  size_t n = 0;
  while (*text && !in_set(*text, separators) && !in_set(*text, terminators)) {
    // A word that is too long is cut but still read to its end: with size 4, "abcdef" stores "abc"
    // and the position returned is after the f.
    if (n + 1 < size) word[n++] = *text;
    ++text;
  }
  if (size > 0) word[n] = 0;
  return text;
}

// With a blank as separator and a comma as terminator, "ab , cd" gives "ab" and returns " cd": the
// blanks after the word and one comma are passed over. An empty field, as in ", cd", returns null
// just as the end of the text does.
const char* str_get_word(const char* text, char* word, size_t size, const char* separators, const char* terminators) {
  const char* at = str_copy_word(str_start_word(text, separators, terminators), word, size, separators, terminators);
  if (!at || !terminators) return at;
  while (*at && in_set(*at, separators) && !in_set(*at, terminators)) ++at;
  if (in_set(*at, terminators)) ++at;
  return at;
}

// Shortens the text in place from its end only; leading characters stay.
void str_bstrip(char* text, const char* characters) {
  if (!text) return;
  size_t n = std::strlen(text);
  while (n > 0 && in_set(text[n - 1], characters)) text[--n] = 0;
}

// Returns the position after the match: "a=b" with "=" gives "b". A match on the last character
// gives an empty text, not null.
const char* str_first_match(const char* text, const char* characters) {
  if (!text) return nullptr;
  for (; *text; ++text)
    if (in_set(*text, characters)) return text + 1;
  return nullptr;
}
