// Singly linked payload lists with a removal-safe iterator, the optimiser
// hint record, and the two byte readers of the store loader.
#include <cstring>

#include "db/lib/qp/query/qp_query_int.h"

namespace {
// Keeps lists of payload pointers that grow at the front, so a walk gives the newest entry first,
// and builds the hint record on top of them. Each list carries a single iterator, which
// qp_list_first resets and qp_list_next moves, so walks of one list cannot be nested. In the hint
// record the bits of present tell which hints were given, and each setter updates its bit.
constexpr int kFreeable = MAL_ID_POOL | MAL_ZERO | MAL_TRACKED;  // 0x34

// The header stands in for the position before the first node: its first
// word is `head`, as a node's first word is `next`.
QpListNode* header_node(QpList* list) { return reinterpret_cast<QpListNode*>(list); }
// header_node rests on this: if head moved, iter->next on the header would no longer read the
// first node.
static_assert(offsetof(QpList, head) == offsetof(QpListNode, next));
}  // namespace

int qp_list_new(QpList** out, int32_t pool) {
  // head and started are not set below; they rely on MAL_ZERO in kFreeable.
  auto* list = static_cast<QpList*>(mal_allocater(sizeof(QpList), kFreeable, pool, nullptr));
  *out = list;
  if (!list) return -1;
  list->iter = header_node(list);
  list->pool = pool;
  return 0;
}

// Payloads are not freed here; their owner does that first, as qp_attr_free does.
void qp_list_free(QpList* list) {
  if (!list) return;
  // from the last node back to the first
  while (list->head) {
    QpListNode** link = &list->head;
    while ((*link)->next) link = &(*link)->next;
    mal_free(*link);
    *link = nullptr;
  }
  mal_free(list);
}

int qp_list_push(QpList* list, void* payload) {
  auto* node = static_cast<QpListNode*>(mal_allocater(sizeof(QpListNode), kFreeable, list->pool, nullptr));
  if (!node) return -1;
  node->payload = payload;
  node->next = list->head;
  list->head = node;
  // Keeps the current element, iter->next, the same when a node goes in front of it. With A
  // current and iter on the header, pushing B moves iter to B, whose next is still A. On the first
  // push of a new list this only sets started.
  if (list->iter == header_node(list)) qp_list_next(list);
  return 0;
}

void* qp_list_first(QpList* list) {
  list->iter = header_node(list);
  list->started = 1;
  return list->head ? list->head->payload : nullptr;
}

// Steps iter onto the current node and returns the payload after it. For B, A: qp_list_first gives
// B, then this gives A, then null, and null again on further calls.
void* qp_list_next(QpList* list) {
  QpListNode* current = list->iter->next;
  if (current) {
    if (list->started)
      list->iter = current;
    else
      list->started = 1;
  }
  QpListNode* after = list->iter->next;
  return after ? after->payload : nullptr;
}

qp_attr* qp_attr_new(int32_t pool) {
  auto* attr = static_cast<qp_attr*>(mal_allocater(sizeof(qp_attr), kFreeable, pool, nullptr));
  if (attr) attr->pool = pool;
  return attr;
}

void qp_attr_free(qp_attr* attr) {
  if (!attr) return;
  if (attr->present & 0x01 && attr->index_hints) {
    for (void* entry = qp_list_first(attr->index_hints); entry; entry = qp_list_next(attr->index_hints))
      mal_free(entry);
    qp_list_free(attr->index_hints);
  }
  if (attr->present & 0x20) mal_free(attr->string_hint);
  mal_free(attr);
}

// bit is a position, not a mask: 5 tests 0x20.
int qp_attr_has(const qp_attr* attr, int bit) { return (attr->present >> bit) & 1; }
// The bits 0x02, 0x04, 0x08 and 0x80 do not count, so a record with only buffer_rows set gives 0.
int qp_attr_any(const qp_attr* attr) { return (attr->present & (0x01 | 0x10 | 0x40 | 0x20)) ? 1 : 0; }

void qp_attr_set1(qp_attr* attr, int32_t rows) {
  attr->present |= 0x02;
  attr->buffer_rows = rows;
}
void qp_attr_set2(qp_attr* attr, int enable) {
  attr->present |= 0x04;
  attr->array_fetch = static_cast<uint8_t>(enable ? 1 : 0);
}
void qp_attr_set3(qp_attr* attr, int32_t size) {
  attr->present |= 0x08;
  attr->array_size = size;
}
void qp_attr_set4(qp_attr* attr, int first_rows) {
  attr->present |= 0x10;
  attr->first_rows = static_cast<uint8_t>(first_rows);
}
int qp_attr_set5(qp_attr* attr, const char* text, int32_t pool) {
  char* copy = mal_strsave(text, MAL_ID_POOL | MAL_TRACKED, pool);
  if (!copy) return -1;
  attr->string_hint = copy;
  attr->present |= 0x20;
  return 0;
}
void qp_attr_set6(qp_attr* attr) { attr->present |= 0x40; }
void qp_attr_set7(qp_attr* attr) { attr->present |= 0x80; }

int qp_attr_add_value(qp_attr* attr, qs_table* table, const uint8_t* parts, int count, int mode, int32_t pool) {
  if (count < 0 || count > 4) return -1;  // an entry holds at most four parts
  if (!(attr->present & 0x01)) {
    if (qp_list_new(&attr->index_hints, pool) != 0) return -1;
    // Set as soon as the list exists, so qp_attr_free releases it even when the entry below cannot
    // be added.
    attr->present |= 0x01;
  }
  auto* entry = static_cast<qp_index_hint*>(mal_allocater(sizeof(qp_index_hint), kFreeable, pool, nullptr));
  if (!entry) return -1;
  entry->table = table;
  entry->mode = static_cast<uint8_t>(mode);
  memcpy(entry->parts, parts, static_cast<size_t>(count));
  entry->part_count = static_cast<uint8_t>(count);
  if (qp_list_push(attr->index_hints, entry) != 0) {
    mal_free(entry);
    return -1;
  }
  return 0;
}

int32_t qp_read_long(QpReader* reader) {
  if (reader->end - reader->pos < 4) {
    // A short read uses up the rest, so later reads of a long fail too. A stored -1 gives the same
    // result as a failure.
    reader->pos = reader->end;
    return -1;
  }
  int32_t value = qp_get_be32(reader->pos);
  reader->pos += 4;
  return value;
}

int qp_read_block(void* destination, int32_t length, QpReader* reader) {
  // Unlike qp_read_long, a failure leaves the position where it was.
  if (length < 0 || reader->end - reader->pos < length) return -1;
  memcpy(destination, reader->pos, static_cast<size_t>(length));
  reader->pos += length;
  return 0;
}
