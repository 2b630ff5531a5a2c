// The cache of the XML SQL requests: fixed arrays of cursor and query
// slots, parsed statements found again by their normalised text (257
// buckets), parked cursors found again by slot number, both reclaimed
// oldest first and swept by age.
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "logic/mir/mir/builtins/bi_db_int.h"
#include "logic/mir/mir/builtins/bi_xmlsql.h"
#include "logic/mir/mir/builtins/bi_xmlsql_int.h"
#include "logic/mir/mir/vm/vm_cpu.h"

namespace xmlsql {

namespace {

constexpr int kBuckets = 257;
constexpr uint32_t kDebugResources = 0x800;  // -dbgres

// A ring of slots, newest at the head; prev/next of the slot type.
template <class T>
struct Ring {
  T* head = nullptr;
  T* tail = nullptr;
  void push_front(T* x) {
    x->prev = nullptr;
    x->next = head;
    if (head != nullptr) head->prev = x;
    head = x;
    if (tail == nullptr) tail = x;
  }
  // The slot must be in this very ring. One whose links are both null is taken for the sole
  // member, so unlinking a slot that is not here would empty head and tail and lose the whole
  // ring.
  void unlink(T* x) {
    if (x->prev != nullptr) x->prev->next = x->next; else head = x->next;
    if (x->next != nullptr) x->next->prev = x->prev; else tail = x->prev;
    x->prev = x->next = nullptr;
  }
};

// Zero stands for "not set" here: create_cache replaces each value below 1 with its default.
struct Settings {
  int32_t cursors = 0, queries = 0, interval_cursors = 0, interval_queries = 0;
};
Settings& resources() {
  static Settings s;
  return s;
}

// A cursor slot is in free_cursors, in parked, or in neither while a request works with it; a
// query slot is likewise free, idle, or held by a cursor. Each slot has one prev/next pair, so it
// has to leave one ring before it enters another. The rings and buckets point into the two
// vectors, which therefore must not be resized once create_cache has filled them.
struct Cache {
  XmlContext* context = nullptr;
  std::vector<XSCursor> cursors;
  std::vector<XSQuery> queries;
  XSQuery* buckets[kBuckets] = {};
  Ring<XSCursor> parked, free_cursors;
  Ring<XSQuery> idle, free_queries;
  int32_t interval_cursors = 0, interval_queries = 0;
  int64_t last_cursor_sweep = 0, last_query_sweep = 0;
  int32_t misses = 0, hits = 0, parses = 0, reuses = 0;
};
// The holder is allocated once and never deleted, so no destructor runs on the cache at process
// exit; xmlSqlDestroyCache is what empties it.
std::unique_ptr<Cache>& cache() {
  static auto* c = new std::unique_ptr<Cache>;
  return *c;
}

int64_t (*clock_fn)() = nullptr;

// Multiplies by 31 and adds each byte, wrapping at 32 bits. For "ab": 97 * 31 + 98 = 3105, and
// 3105 % 257 gives bucket 21.
unsigned bucket_of(const std::string& text) {
  uint32_t h = 0;
  for (unsigned char c : text) h = h * 31 + c;
  return h % kBuckets;
}

// Finds the bucket from the query's text, so it has to run while the text is still the one it was
// hashed under. Walking by the address of the link lets the first entry and a later one be cut out
// the same way.
void unhash(XSQuery* q) {
  if (!q->hashed) return;
  XSQuery** at = &cache()->buckets[bucket_of(q->text)];
  while (*at != nullptr && *at != q) at = &(*at)->hash_next;
  if (*at == q) *at = q->hash_next;
  q->hash_next = nullptr;
  q->hashed = false;
}

// Closes a query's statement and returns its slot; never one in use.
void free_query(XSQuery* q) {
  Cache& c = *cache();
  if (q->in_use) return;
  if (q->idle) c.idle.unlink(q);
  if (q->statement != nullptr) sql_close(q->statement);
  unhash(q);
  // The reset below wipes the slot number too, and cursor and query slots keep theirs for the life
  // of the cache.
  const int slot = q->slot;
  *q = XSQuery{};
  q->slot = slot;
  c.free_queries.push_front(q);
}

XSCursor* new_cursor() {
  Cache& c = *cache();
  // With no free slot the cursor parked longest is given up; release_cursor puts its slot at the
  // head of the free ring, where the next line finds it.
  if (c.free_cursors.head == nullptr && c.parked.tail != nullptr) release_cursor(c.parked.tail);
  XSCursor* k = c.free_cursors.head;
  if (k == nullptr) {
    add_message("NewCursor() failed");
    return nullptr;
  }
  c.free_cursors.unlink(k);
  k->used = true;
  return k;
}

// Tries a free slot, then the query idle longest, then the cursor parked longest. Releasing a
// cursor only makes its query idle, so it takes another round to free that query and one more to
// hand out its slot. It fails only when all queries are held by cursors that are not parked.
XSQuery* new_query() {
  Cache& c = *cache();
  for (;;) {
    if (XSQuery* q = c.free_queries.head) {
      c.free_queries.unlink(q);
      return q;
    }
    if (c.idle.tail != nullptr) {
      free_query(c.idle.tail);
      continue;
    }
    if (c.parked.tail != nullptr) {
      release_cursor(c.parked.tail);
      continue;
    }
    add_message("NewQuery() failed");
    return nullptr;
  }
}

// An idle query of the text (taken out of the idle ring), or a new one
// parsed on the shared session.
XSQuery* query_for(const std::string& text) {
  Cache& c = *cache();
  const unsigned b = bucket_of(text);
  // The same text can be in the chain more than once: a query held by a cursor is passed over, and
  // a second statement is then parsed for it.
  for (XSQuery* q = c.buckets[b]; q != nullptr; q = q->hash_next)
    if (q->idle && q->text == text) {
      c.idle.unlink(q);
      q->idle = false;
      ++c.reuses;
      return q;
    }
  XSQuery* q = new_query();
  if (q == nullptr) return nullptr;
  q->statement = sql_parse(text.c_str(), static_cast<unsigned long>(dbi::shared_session()), 0);
  if (q->statement == nullptr) {
    if (!has_messages()) add_sql_error(nullptr);
    // The slot was never hashed or made idle, so it goes straight back to the free ring without
    // free_query.
    c.free_queries.push_front(q);
    return nullptr;
  }
  // A request reads rows: an update or a delete would change the tables
  // and still answer without them, so it is refused before it runs.
  if (const int action = sql_action_type(q->statement); action != SQL_ACTION_SELECT) {
    add_message("Only a select query is allowed, not %s", sql_action(action));
    sql_close(q->statement);
    q->statement = nullptr;
    c.free_queries.push_front(q);
    return nullptr;
  }
  q->text = text;
  // The chain head is read only now, because new_query may have removed entries from this same
  // bucket.
  q->hash_next = c.buckets[b];
  c.buckets[b] = q;
  q->hashed = true;
  ++c.parses;
  return q;
}

// A missing list and one without children count as equal; otherwise the children are compared as
// lists.
bool same_parameters(XSCursor* k, XmlNode* parameters) {
  XmlNode* mine = k->parameters_copy;
  const bool none_mine = mine == nullptr || xmlGetFChild(mine) == nullptr;
  const bool none_theirs = parameters == nullptr || xmlGetFChild(parameters) == nullptr;
  if (none_mine || none_theirs) return none_mine && none_theirs;
  return xmlListCmp(xmlGetFChild(mine), nullptr, xmlGetFChild(parameters), nullptr, 0, 0) == 0;
}

// Forgets the elements of the last row: they belong to a document the
// cache does not keep.
void forget_row(XSLayout* node) {
  if (node == nullptr) return;
  node->element = nullptr;
  for (auto& child : node->children) forget_row(child.get());
}

// The copy was made in the cache's own context, so it is deleted with that one. The request's live
// list in parameters is not touched.
void drop_copy(XSCursor* k) {
  if (k->parameters_copy != nullptr) xmlDeleteList(k->parameters_copy, k->parameters_copy, cache()->context);
  k->parameters_copy = nullptr;
}

}  // namespace

int64_t now() { return clock_fn != nullptr ? clock_fn() : static_cast<int64_t>(std::time(nullptr)); }
bool cache_exists() { return cache() != nullptr; }
XmlContext* cache_context() { return cache() != nullptr ? cache()->context : nullptr; }

// Returns 0, -1 when a cache already exists, or -2 when no XML context could be made; in that last
// case no cache is left behind.
int create_cache(int32_t cursors, int32_t queries, int32_t interval_cursors, int32_t interval_queries,
                 bool from_3gl) {
  if (cache() != nullptr) return -1;
  if (cursors < 1) cursors = 1000;
  if (queries < 1) queries = 1000;
  if (interval_cursors < 1) interval_cursors = 3600;
  if (interval_queries < 1) interval_queries = 1800;
  // An open cursor holds a query of its own, so cursors beyond the number of queries could not be
  // used: 0 cursors and 200 queries become 1000, then 200.
  if (cursors > queries) cursors = queries;
  if (DEBUG_LEVEL & kDebugResources) {
    if (from_3gl) std::fprintf(stderr, "Overriding default cache sizes from 3GL\n");
    std::fprintf(stderr, "Setting resource xml_numCursors to %d\n", static_cast<int>(cursors));
    std::fprintf(stderr, "Setting resource xml_numQueries to %d\n", static_cast<int>(queries));
    std::fprintf(stderr, "Setting resource xml_intervalCursors to %d\n", static_cast<int>(interval_cursors));
    std::fprintf(stderr, "Setting resource xml_intervalQueries to %d\n", static_cast<int>(interval_queries));
  }
  auto c = std::make_unique<Cache>();
  c->context = xmlCreateContext(0);
  if (c->context == nullptr) return -2;
  c->cursors.resize(static_cast<size_t>(cursors));
  c->queries.resize(static_cast<size_t>(queries));
  // Counts down because push_front reverses the order, so slot 1 is handed out first. Slots start
  // at 1, which leaves id 0 free to mean "no cursor to resume" in open_cursor.
  for (int i = cursors; i-- > 0;) {
    c->cursors[static_cast<size_t>(i)].slot = i + 1;
    c->free_cursors.push_front(&c->cursors[static_cast<size_t>(i)]);
  }
  for (int i = queries; i-- > 0;) {
    c->queries[static_cast<size_t>(i)].slot = i + 1;
    c->free_queries.push_front(&c->queries[static_cast<size_t>(i)]);
  }
  c->interval_cursors = interval_cursors;
  c->interval_queries = interval_queries;
  c->last_cursor_sweep = c->last_query_sweep = now();
  cache() = std::move(c);
  return 0;
}

// Checks the range only; the slot returned may be unused, so callers have to look at its state.
XSCursor* cursor_of_slot(int slot) {
  if (cache() == nullptr || slot < 1 || slot > static_cast<int>(cache()->cursors.size())) return nullptr;
  return &cache()->cursors[static_cast<size_t>(slot - 1)];
}

XSCursor* open_cursor(XSConstructor* ctor, int id, int32_t position, XmlNode* parameters, XSCursor* parent,
                      XSLayout* referrer, bool* hit) {
  Cache& c = *cache();
  *hit = false;
  if (id > 0) {
    XSCursor* k = cursor_of_slot(id);
    // A parked cursor is resumed only for the same query text, company and parameters, and only if
    // it has not gone past the wanted position: with rows at 40, position 40 can go on from it,
    // while position 20 opens a new cursor.
    if (k != nullptr && k->parked && k->query != nullptr && k->query->text == ctor->query &&
        k->company == request().company && k->rows <= position && same_parameters(k, parameters)) {
      c.parked.unlink(k);
      k->parked = false;
      drop_copy(k);
      k->parameters = parameters;
      ++c.hits;
      *hit = true;
      return k;
    }
    // The cursor that did not fit stays parked, and the request goes on with a newly executed one.
    ++c.misses;
  }
  XSQuery* q = query_for(ctor->query);
  if (q == nullptr) return nullptr;
  XSCursor* k = new_cursor();
  if (k == nullptr) {
    // query_for has taken the query out of the idle ring, so it must be put back here or its slot
    // would be lost to later requests.
    q->idle = true;
    q->last_use = request().now;
    c.idle.push_front(q);
    return nullptr;
  }
  // From here on the query belongs to the cursor, and the failure paths below need only
  // release_cursor, which makes the parsed query idle again for reuse.
  q->in_use = true;
  k->query = q;
  k->company = request().company;
  k->parent = parent;
  k->depth = parent != nullptr ? parent->depth + 1 : 0;
  k->layout = std::make_unique<XSLayout>();
  if (exec_cursor(k, parameters) != 0) {
    release_cursor(k);
    return nullptr;
  }
  const int relation = referrer == nullptr ? 0 : (referrer->flags & LAYOUT_ASSOCIATION) ? LAYOUT_ASSOCIATION
                                                                                       : LAYOUT_RELATION;
  if (build_layout(k, ctor->layout, relation) != 0) {
    release_cursor(k);
    return nullptr;
  }
  return k;
}

int exec_cursor(XSCursor* k, XmlNode* parameters) {
  Request& r = request();
  XSCursor* was = r.current;
  XmlNode* was_parameters = r.parameters;
  // The request's current cursor and parameters are swapped for the run and put back at the end,
  // on failure as well, so a nested cursor can be executed in the middle of an outer one.
  r.current = k;
  r.parameters = parameters;
  k->parameters = parameters;
  int rc = 0;
  if (parameters != nullptr) {
    const int bound = bind_parameters(k, parameters);
    if (bound != 0) {
      add_message("Error: in setting parameters (%d)", bound);
      rc = -1;
    }
  }
  if (rc == 0 && sql_exec(k->query->statement, static_cast<int16_t>(k->company)) != 0) {
    add_sql_error(k->query->statement);
    rc = -1;
  }
  if (rc == 0) k->query->executed = true;
  k->rows = 0;
  drop_copy(k);
  r.current = was;
  r.parameters = was_parameters;
  return rc;
}

void park_cursor(XSCursor* k) {
  Cache& c = *cache();
  k->parked = true;
  k->last_use = request().now;
  drop_copy(k);
  // The next request brings its own list, so same_parameters needs a copy that outlives this one;
  // it is kept in the cache's context.
  if (k->parameters != nullptr) k->parameters_copy = xmlDupList(k->parameters, k->parameters, c.context);
  k->parameters = nullptr;
  k->output = nullptr;
  forget_row(k->layout.get());
  c.parked.push_front(k);
}

// Works together with release_cursor: each nested cursor released here releases those in its own
// layout in turn.
void release_nested(XSLayout* node) {
  if (node == nullptr) return;
  for (auto& child : node->children) release_nested(child.get());
  if (node->nested != nullptr) {
    release_cursor(node->nested);
    node->nested = nullptr;
  }
}

void release_cursor(XSCursor* k) {
  Cache& c = *cache();
  // Makes a second release of the same slot do nothing, which the sweep over all slots in
  // xmlSqlDestroyCache relies on.
  if (!k->used) return;
  if (k->parked) c.parked.unlink(k);
  if (XSQuery* q = k->query) {
    // Breaks off the execution but leaves the statement parsed, so query_for can hand it out
    // again.
    if (q->statement != nullptr && sql_break(q->statement) != 0) add_message("sql_break failed");
    q->in_use = false;
    q->idle = true;
    // The request time may be 0, and the query would then look very old to the sweep, so the clock
    // is used instead.
    q->last_use = request().now != 0 ? request().now : now();
    c.idle.push_front(q);
  }
  drop_copy(k);
  // Must come before the layout is dropped, since the layout holds the only pointers followed to
  // reach the nested cursors.
  release_nested(k->layout.get());
  const int slot = k->slot;
  k->layout.reset();
  *k = XSCursor{};
  k->slot = slot;
  c.free_cursors.push_front(k);
}

// Both rings have their oldest entry at the tail, so each sweep stops at the first one young
// enough. With an interval of 3600, an age of 3600 stays and 3601 goes. A query given back by the
// cursor sweep starts its idle time afresh.
int refresh_cache() {
  Cache& c = *cache();
  const int64_t t = now();
  if (t - c.last_cursor_sweep > c.interval_cursors) {
    c.last_cursor_sweep = t;
    while (c.parked.tail != nullptr && t - c.parked.tail->last_use > c.interval_cursors) release_cursor(c.parked.tail);
  }
  if (t - c.last_query_sweep > c.interval_queries) {
    c.last_query_sweep = t;
    while (c.idle.tail != nullptr && t - c.idle.tail->last_use > c.interval_queries) free_query(c.idle.tail);
  }
  return 0;
}

void statistics(int32_t out[4]) {
  Cache& c = *cache();
  out[0] = c.misses;
  out[1] = c.hits;
  out[2] = c.parses;
  out[3] = c.reuses;
}

int create_default_cache() {
  const Settings& s = resources();
  return create_cache(s.cursors, s.queries, s.interval_cursors, s.interval_queries, false);
}

}  // namespace xmlsql

using namespace xmlsql;

void xml_sql_resources(int32_t num_cursors, int32_t num_queries, int32_t interval_cursors, int32_t interval_queries) {
  resources() = Settings{num_cursors, num_queries, interval_cursors, interval_queries};
}

void xmlSqlDestroyCache() {
  if (cache() == nullptr) return;
  Cache& c = *cache();
  while (c.parked.tail != nullptr) release_cursor(c.parked.tail);
  // Takes the cursors that are in use but not parked. After this every query still held is idle,
  // so the next loop can close them all.
  for (XSCursor& k : c.cursors)
    if (k.used) release_cursor(&k);
  while (c.idle.tail != nullptr) free_query(c.idle.tail);
  // Comes last because releasing cursors deletes parameter copies through this context.
  xmlDeleteContext(c.context);
  cache().reset();
}

void xml_sql_set_clock(int64_t (*clock)()) { clock_fn = clock; }
