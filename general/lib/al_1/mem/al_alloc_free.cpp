// Free blocks of the tracked pools: the free list in the order the best-fit
// rule and the memory report see it, an index that finds the block the rule
// picks without walking the list, the merging of freed neighbours, and the
// compaction that merges the list and puts it in address order.
//
// The list of a pool is its recent blocks (put on the list since the last
// compaction), newest first, followed by the ordered blocks (those left by
// the last compaction) in ascending address order. Each free block has a
// node, whose number sits in the owner field of its header (sign bit set)
// and in the last 4 bytes of the block (so that the block ending at an
// address is found in one step):
//   - recent blocks carry a sequence number that grows with every push, so
//     that the newest has the highest, and sit in a log at the place their
//     number names (0 once they left), so that the head is the top of the
//     log and no neighbour is touched when one leaves;
//   - blocks of up to kSmallMax bytes sit in one bin per size: the recent
//     ones on a stack (newest on top; only the top ever leaves, since the
//     rule takes the first of a size and merging takes the head), the
//     ordered ones in an array of their list keys (below) by falling address
//     (the lowest last, so that taking it moves nothing and no node keeps
//     a place in it), or, once a bin holds hundreds, in a heap whose nodes
//     keep their place; a bitmap tells which bins hold blocks, and the first
//     block of each bin is kept beside it as a list key (its place in the
//     list and its node in one number), so that the search reads no node;
//   - larger blocks sit in two indexes ordered by size, then list place,
//     one of the recent ones and one of the ordered ones (each a sorted
//     array while it holds few, a tree when many); a larger block split
//     with a larger rest, or merged into a larger head, keeps its node, and
//     its entry takes the new key in place when the order allows.
// Within one size the list order is: recent by falling sequence number,
// then ordered by address; the rank and the list key below encode that as
// one number.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/mem/al_alloc_int.h"
#include "general/lib/al_1/mem/al_alloc_keys_int.h"

namespace mal {
namespace {

constexpr uint32_t kBins = 1024;  // bins of sizes 16, 24, ... kSmallMax (8,200: a page and more)
constexpr uint32_t kSmallMax = 16 + (kBins - 1) * 8;
constexpr uint32_t kSeqMax = 0x7FFFFFFF;

// 16 bytes, four to a cache line.
struct Node {
  uint32_t block;  // the block's offset; 0 when the node is unused
  uint32_t size;   // the block's size (kept here so that the search reads no header)
  uint32_t seq;    // recent: sequence number (newest highest), its place in the log + 1; ordered: 0
  uint32_t link;   // recent small: the next older block on the bin's stack; unused: the next
                   // unused node; ordered small in a heap: its place in the heap; else 0 (an
                   // ordered block in a bin's array has none: the common take relies on it)
};

// A list key: a block's place in the list and its node in one number, so
// that the first of several blocks is the one with the lowest key: recent
// blocks (bit 63 clear) before ordered ones, recent ones newest first,
// ordered ones by address; the node in the low 31 bits.
constexpr uint64_t kOrdered = uint64_t{1} << 63;
inline uint64_t recent_key(uint32_t seq, uint32_t n) { return uint64_t{kSeqMax - seq} << 31 | n; }
inline uint64_t ordered_key(uint32_t block, uint32_t n) { return kOrdered | uint64_t{block} << 31 | n; }
inline uint32_t key_of_node(uint64_t k) { return static_cast<uint32_t>(k) & kSeqMax; }

// Selects without a branch, for conditions that hold as often as not (a
// mispredicted branch costs more than the instructions; the compiler makes
// such a select a branch unless told otherwise).
// key_of_node(c) != 0 ? a : b
inline uint64_t pick_node(uint64_t c, uint64_t a, uint64_t b) {
#if defined(__x86_64__)
  asm("test %3, %k2\n\tcmovnz %1, %0" : "+r"(b) : "r"(a), "r"(c), "i"(kSeqMax) : "cc");
  return b;
#else
  uint64_t m = uint64_t{0} - (key_of_node(c) != 0);
  return (a & m) | (b & ~m);
#endif
}
// The lowest of three keys, and which of them it is (0, 1 or 2; the first
// of equal ones).
inline uint64_t lowest_of_three(const uint64_t* keys, uint32_t* which) {
  uint64_t k = keys[0];
  uint32_t i = 0;
#if defined(__x86_64__)
  static const uint32_t one = 1, two = 2;  // (from memory, so that they take no register)
  asm("cmp %[k1], %[k]\n\t"
      "cmova %[k1], %[k]\n\t"
      "cmova %[one], %[i]\n\t"
      "cmp %[k2], %[k]\n\t"
      "cmova %[k2], %[k]\n\t"
      "cmova %[two], %[i]"
      : [k] "+r"(k), [i] "+r"(i)
      : [k1] "m"(keys[1]), [k2] "m"(keys[2]), [one] "m"(one), [two] "m"(two)
      : "cc");
#else
  if (keys[1] < k) k = keys[1], i = 1;
  if (keys[2] < k) k = keys[2], i = 2;
#endif
  *which = i;
  return k;
}

}  // namespace
}  // namespace mal

struct MalFreeIndex {
  uint32_t seq = 0;             // last sequence number handed out: the log's top
  uint32_t recent = 0;          // recent blocks
  uint32_t first_ordered = 0;   // lowest ordered block when first_known
  bool first_known = true;
  uint64_t used_bins[mal::kBins / 64] = {};  // bins that hold blocks
  uint32_t used_words = 0;                    // words of used_bins that may be not 0 (all that are)
  uint64_t first[mal::kBins];              // list key of the first block of each bin; kNone when empty
                                           // (during a compaction: of its lowest ordered block as soon as
                                           // one is filed, while its stack's blocks are still to come)
  mal::KeyArray ordered[mal::kBins];           // list keys of the ordered blocks of each bin (below)
  bool heap_bins[mal::kBins] = {};             // bins whose ordered blocks are a heap, not a falling array
  mal::LogArray log;                       // recent blocks by sequence number - 1; 0 where one left
                                           // (during a compaction: squeezed, and a block merged away
                                           // keeps its place, its node unused)
  uint32_t log_size = 0;                   // log.size(), in a word the common free reads at once
  mal::KeyIndex<uint32_t> large_recent;   // larger recent blocks: key(size, rank) and node
  mal::KeyIndex<uint32_t> large;          // larger ordered blocks: key(size, rank) and node
  // Offsets of the larger ordered blocks, lowest on top (a heap). An entry
  // stays when its block leaves and is dropped once it comes to the top,
  // so that finding the lowest ordered block again is not a walk.
  std::vector<uint32_t> large_low;
  uint32_t low_last = 0;  // the offset large_low got last, while no entry was dropped since
  MalFreeIndex() { std::fill(std::begin(first), std::end(first), mal::kNone); }
};

namespace mal {
namespace {

// The nodes of all pools, in one array that grows (node 0 stands for none).
// A plain pointer, so that it works before static constructors have run
// and after destructors.
struct Nodes {
  Node* at;
  uint32_t count;  // nodes in use or on the unused chain, node 0 included
  uint32_t capacity;
  uint32_t unused;  // first unused node
  Node& operator[](uint32_t n) { return at[n]; }
};
constinit Nodes nodes = {nullptr, 0, 0, 0};

// A new node at the end of the array, which grows when full.
__attribute__((noinline)) uint32_t node_grow() {
  if (nodes.count == nodes.capacity) {
    uint64_t grown = nodes.capacity ? uint64_t{nodes.capacity} * 2 : 4096;
    void* at = grown <= kSeqMax ? realloc(nodes.at, grown * sizeof(Node)) : nullptr;
    if (!at) fatal_exit(__LINE__, "Can't reserve & commit virtual memory");
    nodes.at = static_cast<Node*>(at);
    nodes.capacity = static_cast<uint32_t>(grown);
    if (!nodes.count) nodes.at[nodes.count++] = Node{};
  }
  return nodes.count++;
}
// A node off the unused chain, or a new one; its fields are the caller's to
// set, all of them.
inline uint32_t node_new() {
  uint32_t n = nodes.unused;
  if (__builtin_expect(n == 0, 0)) return node_grow();
  nodes.unused = nodes.at[n].link;
  return n;
}

// Node n goes to the unused chain. Its offset and size become 0 so that it
// matches no block; its sequence number is left, since nothing reads it
// without first finding the node by its block.
inline void node_free(uint32_t n) {
  Node& d = nodes.at[n];
  d.block = 0;
  d.size = 0;
  d.link = nodes.unused;
  nodes.unused = n;
}

inline MalBlock* block_of(uint32_t n) { return block_at(nodes[n].block); }
inline bool small(uint32_t size) { return size <= kSmallMax; }
inline uint32_t bin_of(uint32_t size) { return (size >> 3) - 2; }

// The map and set of larger blocks, kept out of line so that the paths of
// small blocks need few registers.
__attribute__((noinline)) void large_add(MalFreeIndex* x, uint32_t size, uint32_t n);
__attribute__((noinline)) void large_erase(MalFreeIndex* x, uint32_t size, uint32_t n);
__attribute__((noinline)) uint32_t large_first(MalFreeIndex* x, uint32_t size, bool exact);

// Place in the list among blocks of one size: recent blocks first, newest
// first; then ordered blocks by address.
inline uint64_t rank(uint32_t n) {
  const Node& d = nodes[n];
  return d.seq ? (uint64_t{1} << 31) - d.seq : (uint64_t{1} << 32) + d.block;
}
inline uint64_t key(uint32_t size, uint64_t r) { return uint64_t{size >> 3} << 33 | r; }
inline uint64_t list_key(uint32_t n) {
  const Node& d = nodes[n];
  return d.seq ? recent_key(d.seq, n) : ordered_key(d.block, n);
}

static_assert(mal::kBins / 64 <= 32);
inline void set_bin(MalFreeIndex* x, uint32_t bin) {
  x->used_bins[bin >> 6] |= uint64_t{1} << (bin & 63);
  x->used_words |= 1u << (bin >> 6);
}
// The bin no longer holds blocks.
inline void clear_bin(MalFreeIndex* x, uint32_t bin) {
  uint64_t word = x->used_bins[bin >> 6] & ~(uint64_t{1} << (bin & 63));
  x->used_bins[bin >> 6] = word;
  if (!word) x->used_words &= ~(1u << (bin >> 6));
}
inline void update_bin(MalFreeIndex* x, uint32_t bin) {
  if (x->first[bin] == kNone) clear_bin(x, bin);
}

// The recent ones apart from the ordered ones: they come and go with every
// free, split and merge, and are few, while the ordered ones change only in
// a compaction and when taken.
void large_add(MalFreeIndex* x, uint32_t size, uint32_t n) {
  if (nodes[n].seq) return x->large_recent.insert(key(size, rank(n)), n);
  x->large.insert(key(size, rank(n)), n);
}
void large_erase(MalFreeIndex* x, uint32_t size, uint32_t n) {
  if (nodes[n].seq) return x->large_recent.erase(key(size, rank(n)));
  x->large.erase(key(size, rank(n)));
}

// ---- ordered blocks of a bin, by address ----

// Each bin keeps its ordered blocks as their list keys (ordered_key, which
// orders them by address), so that the key of its lowest is its first
// block as it is. While it holds few, they lie in an array sorted by
// falling address: the lowest, the first in list order, is the last entry,
// so taking it is a pop and no entry moves, and filing or removing another
// moves the entries below it a place (a compaction files most blocks at
// the end or one above it; the others walk up from the bottom). Once a bin
// holds more than kArrayMax and a block is filed anywhere but at the end,
// that move would grow with the bin (a compaction filing many blocks of
// one size would be quadratic), so the bin's keys become a heap, lowest on
// top, each node keeping its place in the heap so that any entry leaves in
// logarithmic time; so does a bin whose array grew past kArrayMax at its
// end when a block leaves from its middle. An empty bin goes back to the
// array form.
constexpr size_t kArrayMax = 256;
// The list key of node n as an ordered block.
inline uint64_t ordered_key_of(uint32_t n) { return ordered_key(nodes[n].block, n); }

inline bool heap_form(const MalFreeIndex* x, uint32_t bin) { return x->heap_bins[bin]; }

void heap_place(KeyArray& h, size_t i, uint64_t k) {
  h[i] = k;
  nodes[key_of_node(k)].link = static_cast<uint32_t>(i);
}

void sift_up(KeyArray& h, size_t i) {
  uint64_t k = h[i];
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (k >= h[parent]) break;
    heap_place(h, i, h[parent]);
    i = parent;
  }
  heap_place(h, i, k);
}

void sift_down(KeyArray& h, size_t i) {
  uint64_t k = h[i];
  size_t size = h.size();
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= size) break;
    if (child + 1 < size && h[child + 1] < h[child]) ++child;
    if (h[child] >= k) break;
    heap_place(h, i, h[child]);
    i = child;
  }
  heap_place(h, i, k);
}

// Removes the heap entry at place i; an emptied bin goes back to the array
// form.
__attribute__((noinline)) void heap_remove(MalFreeIndex* x, uint32_t bin, size_t i) {
  KeyArray& h = x->ordered[bin];
  uint64_t last = h.back();
  h.pop_back();
  if (h.empty()) {
    x->heap_bins[bin] = false;
    return;
  }
  if (i >= h.size()) return;
  heap_place(h, i, last);
  if (i > 0 && last < h[(i - 1) / 2])
    sift_up(h, i);
  else
    sift_down(h, i);
}

// The bin's falling array becomes a heap: reversed, it is ascending, which
// is a heap already; each node learns its place.
__attribute__((noinline)) void to_heap(MalFreeIndex* x, uint32_t bin) {
  KeyArray& h = x->ordered[bin];
  std::reverse(h.begin(), h.end());
  for (size_t i = 0; i < h.size(); ++i) nodes[key_of_node(h[i])].link = static_cast<uint32_t>(i);
  x->heap_bins[bin] = true;
}

// The list key of the lowest ordered block of a bin, or kNone: an empty
// array's last key is the kNone below it (whether a bin holds ordered
// blocks is as likely as not, and is not tested), and a heap is never
// empty.
inline uint64_t ordered_first(const MalFreeIndex* x, uint32_t bin) {
  const KeyArray& a = x->ordered[bin];
  return __builtin_expect(heap_form(x, bin), 0) ? a.front() : a.back();
}

// Files a key among a bin's ordered blocks in its heap, making the bin's
// array a heap first when it is not one yet.
__attribute__((noinline)) void heap_insert(MalFreeIndex* x, uint32_t bin, uint64_t k) {
  KeyArray& a = x->ordered[bin];
  if (!heap_form(x, bin)) to_heap(x, bin);
  a.push_back(k);
  sift_up(a, a.size() - 1);
}

// ordered_push for a key that goes above the bin's two lowest: the entry
// at place i, which holds it, moves up past the lower ones. Few are passed
// (it lands a place or two higher in most cases), so the walk is from the
// bottom, one place at a time.
__attribute__((noinline)) void array_raise(uint64_t* a, size_t i, uint64_t k) {
  for (; i && a[i - 1] < k; --i) a[i] = a[i - 1];
  a[i] = k;
}

// ordered_push for a bin that is a heap, or an array of kArrayMax keys or
// more: a key below the lowest goes to the array's end, any other makes
// the array a heap. The bin's first block is set as ordered_push sets it.
__attribute__((noinline)) void file_large_bin(MalFreeIndex* x, uint32_t bin, uint64_t k) {
  KeyArray& a = x->ordered[bin];
  if (!heap_form(x, bin) && k < a.back())
    a.push_back(k);
  else
    heap_insert(x, bin, k);
  x->first[bin] = ordered_first(x, bin);
  set_bin(x, bin);  // (it may have held none)
}

// Room for more keys in a bin's array, and set_bin, out of ordered_push's
// line: their work would hold registers there.
__attribute__((noinline)) void bin_room(KeyArray& a) { a.reserve(a.empty() ? 4 : a.size() * 2); }
__attribute__((noinline)) void mark_bin(MalFreeIndex* x, uint32_t bin) { set_bin(x, bin); }

// Files node n, at offset block, among its bin's ordered blocks, and makes
// the lowest of them the bin's first block: only a compaction files
// ordered blocks, and every recent block leaves in it, so no stack is left
// to come first (a recent block still to come in the pass finds its bin's
// first ordered already, and leaves it as it is). A bin without a first
// block is marked as used: a merge that took the top of its stack may have
// found no ordered block and cleared it, while blocks of its stack were
// still to come.
// Most keys go below the bin's lowest (or into an empty bin) or just above
// it; those two cases take no branch: the key is written to the array's
// end, or the lowest moves there and the key takes its place. The lowest
// is kept in a register.
inline void ordered_push(MalFreeIndex* x, uint32_t bin, uint32_t n, uint32_t block) {
  KeyArray& a = x->ordered[bin];
  uint64_t k = ordered_key(block, n);
  size_t size = a.size();
  if (__builtin_expect(heap_form(x, bin) | (size >= kArrayMax), 0)) return file_large_bin(x, bin, k);
  if (__builtin_expect(size == a.capacity(), 0)) bin_room(a);
  if (size == a.capacity()) __builtin_unreachable();
  a.push_back(k);
  uint64_t* d = a.data();
  uint64_t low = d[size - (size != 0)];  // the lowest so far (k itself in an empty bin)
  size_t above = low < k;                // k goes above it
  low = above ? low : k;                 // the lowest now
  d[size] = low;
  size_t i = size - above;
  d[i] = k;
  if (__builtin_expect(d[i - (i != 0)] < k, 0)) array_raise(d, i, k);
  uint64_t was = x->first[bin];
  x->first[bin] = low;
  if (__builtin_expect(was == kNone, 0)) mark_bin(x, bin);
}

// Node n, an ordered block of the bin, leaves it.
void ordered_erase(MalFreeIndex* x, uint32_t bin, uint32_t n) {
  KeyArray& a = x->ordered[bin];
  uint64_t k = ordered_key_of(n);
  bool array = !heap_form(x, bin);
  if (array && a.size() > kArrayMax && a.back() != k) {
    // The array grew past kArrayMax by blocks filed at its end; leaving
    // from its middle would move all below, so it becomes a heap.
    to_heap(x, bin);
    array = false;
  }
  if (!array) {
    bool lowest = a.front() == k;
    heap_remove(x, bin, nodes[n].link);
    if (lowest && (x->first[bin] & kOrdered)) x->first[bin] = ordered_first(x, bin);
    return;
  }
  // The keys below k move up a place, from the bottom: no search, and as
  // many moves as a binary search and a move would make. The bin's first,
  // when it is the lowest ordered block, is set again whether or not that
  // was k.
  uint64_t* d = a.data();
  size_t i = a.size() - 1;
  for (uint64_t moved = d[i]; moved != k; --i) std::swap(moved, d[i - 1]);
  a.pop_back();
  if (x->first[bin] & kOrdered) x->first[bin] = ordered_first(x, bin);
}

// ---- free block headers ----

// Makes size bytes at p a free block of node n: owner and size in the
// header, node number in the last 4 bytes, the data between poisoned. The
// header's used-slot fields are left as they are: nothing reads them while
// the block is free (a check of a block stops at its free owner), and the
// allocator writes them when it hands the block out.
void mark_free(char* p, uint32_t size, uint32_t n) {
  MalBlock* b = reinterpret_cast<MalBlock*>(p);
  unpoison(b, sizeof(MalBlock));
  b->owner = INT32_MIN | static_cast<int32_t>(n);
  b->size = size;
  if (size > sizeof(MalBlock)) {
    poison(p + sizeof(MalBlock), size - sizeof(MalBlock) - 8);
    unpoison(p + size - 8, 8);
  }
  memcpy(p + size - 4, &n, 4);
}

// The node of the free block that starts at p, or 0. p lies past the start
// of the arena (the end of a block, or a block's recorded offset); only
// the top of the committed memory bounds it.
inline uint32_t free_starting_at(const char* p) {
#ifdef MAL_ASAN
  if (!readable(p, sizeof(MalBlock))) return 0;
#else
  if (uint64_t(p - g.base) + sizeof(MalBlock) > g.top) return 0;
#endif
  int32_t owner = reinterpret_cast<const MalBlock*>(p)->owner;
  if (owner >= 0) return 0;
  uint32_t n = static_cast<uint32_t>(owner) & kSeqMax;
  return n < nodes.count && nodes.at[n].block == offset_of(p) ? n : 0;
}

// The node of the free block that ends at p, or 0. p is null, or the start
// of a block or of the bump region, so the 4 bytes before it lie in a
// chunk. (Node 0 and unused nodes have offset and size 0, so they match no
// block.)
inline uint32_t free_ending_at(const char* p) {
#ifdef MAL_ASAN
  if (!p || !readable(p - 4, 4)) return 0;
#else
  if (!p) return 0;
#endif
  uint32_t n;
  memcpy(&n, p - 4, 4);
  if (n >= nodes.count) return 0;
  const Node& d = nodes.at[n];
  return uint64_t{d.block} + (d.size >> 3) == offset_of(p) ? n : 0;
}

// ---- the index ----

// The free-block index of a pool, made on its first free block.
__attribute__((noinline)) MalFreeIndex* new_index(MalId* pool) {
  pool->free_index = new MalFreeIndex;
  return pool->free_index;
}



// The newest recent block, or 0.
inline uint32_t head_of(const MalFreeIndex* x) { return x->seq ? x->log[x->seq - 1] : 0; }

// Makes room at the top of the log: when at most half of it holds blocks,
// they are numbered 1, 2, ... again from the oldest (keeping their order),
// else the log grows.
__attribute__((noinline)) void log_room(MalFreeIndex* x) {
  LogArray& log = x->log;
  if (!log.empty() && x->recent <= log.size() / 2) {
    uint32_t seq = 0;
    for (uint32_t i = 0; i < x->seq; ++i) {
      uint32_t n = log[i];
      if (!n) continue;
      uint32_t size = nodes[n].size;
      if (small(size)) {
        nodes[n].seq = ++seq;
        uint64_t& first = x->first[bin_of(size)];
        if (key_of_node(first) == n) first = recent_key(seq, n);
      } else {
        x->large_recent.erase(key(size, rank(n)));
        nodes[n].seq = ++seq;
        x->large_recent.insert(key(size, rank(n)), n);
      }
      log[seq - 1] = n;
    }
    x->seq = seq;
    return;
  }
  size_t grown = log.empty() ? 256 : log.size() * 2;
  if (grown > kSeqMax) fatal_exit(__LINE__, "Can't reserve & commit virtual memory");
  log.resize(grown);
  x->log_size = static_cast<uint32_t>(grown);
}

// Puts size bytes at p at the head of the list.
// (Fields are read into locals first and written last throughout: the
// arrays of 32-bit numbers could otherwise alias them.)
__attribute__((always_inline)) inline void push_recent(MalId* pool, MalFreeIndex* x, char* p, uint32_t block,
                                                      uint32_t size, uint32_t n, bool was_used);
__attribute__((always_inline)) inline void add_recent(MalId* pool, char* p, uint32_t size) {
  MalFreeIndex* x = pool->free_index;
  if (__builtin_expect(!x, 0)) x = new_index(pool);
  if (__builtin_expect(x->seq == x->log_size, 0)) log_room(x);
  push_recent(pool, x, p, offset_of(p), size, node_new(), false);
}

// The push itself, with room in the log and node n taken off the unused
// chain; block is p's offset. A block that was in use (was_used) has its
// size in its header already and the header readable, so only the owner
// and the last 4 bytes are written.
__attribute__((always_inline)) inline void push_recent(MalId* pool, MalFreeIndex* x, char* p, uint32_t block,
                                                      uint32_t size, uint32_t n, bool was_used) {
  ++pool->free_blocks;
  pool->free_bytes += size;
  if (was_used) {
    reinterpret_cast<MalBlock*>(p)->owner = INT32_MIN | static_cast<int32_t>(n);
#ifdef MAL_ASAN
    if (size > sizeof(MalBlock)) poison(p + sizeof(MalBlock), size - sizeof(MalBlock) - 8);
#endif
    memcpy(p + size - 4, &n, 4);
  } else {
    mark_free(p, size, n);
  }
  uint32_t seq = x->seq + 1;
  // (Opaque to the compiler, so that the two counts are not added as a
  // vector: that takes more instructions and a register more.)
  asm("" : "+r"(seq));
  x->seq = seq;
  ++x->recent;
  x->log.data()[seq - 1] = n;
  Node& d = nodes.at[n];
  d.block = block;
  d.size = size;
  d.seq = seq;
  if (small(size)) {
    uint32_t bin = bin_of(size);
    uint64_t top = x->first[bin];
    x->first[bin] = recent_key(seq, n);
    // The next older on the stack: the bin's first when that is a recent
    // block (bit 63 clear; an ordered key or kNone has it set). Whether it
    // is, and whether the bin held a block at all, are as likely as not:
    // no branch on either (setting the bin's bits again changes nothing).
    d.link = static_cast<uint32_t>(top & ((top >> 63) - 1)) & kSeqMax;
    set_bin(x, bin);
  } else {
    d.link = 0;
    large_add(x, size, n);
  }
}

// Adds the offset of a larger ordered block to large_low. Entries of
// blocks that left are dropped by a rebuild once they outnumber the blocks.
// A block filed again where it was (a compaction files the block that
// pairs split and merge again and again) is there already.
void low_push(MalFreeIndex* x, uint32_t block) {
  if (block == x->low_last) return;
  x->low_last = block;
  std::vector<uint32_t>& h = x->large_low;
  if (h.size() >= 2 * x->large.size() + 64) {
    h.clear();
    x->large.each([&](uint64_t, uint32_t n) { h.push_back(nodes[n].block); });
    std::make_heap(h.begin(), h.end(), std::greater<>());
  }
  h.push_back(block);
  std::push_heap(h.begin(), h.end(), std::greater<>());
}

// Files node n, whose block is marked free, among the ordered blocks (in
// a compaction, see ordered_push). The caller keeps first_ordered.
inline void file_ordered(MalId* pool, MalFreeIndex* x, uint32_t n) {
  uint32_t size = nodes[n].size;
  if (small(size)) {
    ordered_push(x, bin_of(size), n, nodes[n].block);
  } else {
    large_add(x, size, n);
    low_push(x, nodes[n].block);
  }
  ++pool->free_blocks;
  pool->free_bytes += size;
}

// The log's top is top after a block left it: it moves down past the
// places left empty. Below a top that stayed there is a block (below a top
// of 0, the word below the log stands in for one).
inline void log_settle(MalFreeIndex* x, const uint32_t* by_seq, uint64_t top) {
  if (__builtin_expect(by_seq[top] == 0, 0)) {
    while (--top && !by_seq[top]) {
    }
  }
  x->seq = static_cast<uint32_t>(top);
}

// The recent block of sequence number seq leaves the log. When it was the
// top, the top moves down past the places left empty. That it was the top
// is as likely as not, so it is counted rather than branched on; the top
// then passes an empty place more rarely.
inline void log_leave(MalFreeIndex* x, uint32_t seq) {
  uint32_t* by_seq = x->log.by_seq();
  by_seq[seq] = 0;
  --x->recent;
  uint32_t top = x->seq;
  top -= seq == top;
  log_settle(x, by_seq, top);
}

// log_leave for a block that is a recent one (ordered 0) or an ordered one
// (ordered 1), without a branch on which: an ordered one has no place in
// the log, so it writes its 1 to the word below the log, which holds 1,
// and counts no recent block; its seq, above any 32-bit number, is no top.
inline void log_leave_either(MalFreeIndex* x, uint64_t seq, uint64_t ordered) {
  uint32_t* by_seq = x->log.by_seq();
  uint64_t recent = ordered - 1;  // all ones for a recent block, else 0
  by_seq[seq & recent] = static_cast<uint32_t>(ordered);
  x->recent += static_cast<uint32_t>(recent);
  uint64_t top = x->seq;
  top -= seq == top;
  log_settle(x, by_seq, top);
}

// Takes node n's block off the list; its header stays as it is.
MalBlock* remove(MalId* pool, uint32_t n) {
  MalFreeIndex* x = pool->free_index;
  const Node d = nodes.at[n];
  MalBlock* b = block_at(d.block);
  uint32_t size = d.size;
  if (d.seq) {
    log_leave(x, d.seq);
    if (small(size)) {
      uint32_t bin = bin_of(size);
      uint64_t& first = x->first[bin];
      if (key_of_node(first) == n) {
        uint32_t older = d.link;
        first = older ? recent_key(nodes.at[older].seq, older) : ordered_first(x, bin);
      } else {
        // Not reached by the rule (only the top leaves); kept sound.
        uint32_t above = key_of_node(first);
        while (nodes[above].link != n) above = nodes[above].link;
        nodes[above].link = d.link;
      }
      update_bin(x, bin);
    } else {
      large_erase(x, size, n);
    }
  } else {
    if (small(size)) {
      uint32_t bin = bin_of(size);
      ordered_erase(x, bin, n);
      update_bin(x, bin);
    } else {
      large_erase(x, size, n);
    }
    if (x->first_ordered == n) {
      x->first_ordered = 0;
      x->first_known = false;
    }
  }
  node_free(n);
  --pool->free_blocks;
  pool->free_bytes -= size;
  if (!pool->free_blocks) {
    x->first_ordered = 0;
    x->first_known = true;
  }
  return b;
}

// Clears the bin's bit when empty, without a branch. The word's bit in
// used_words stays (smallest_fit clears it when it finds the word empty).
inline void clear_bin_if(MalFreeIndex* x, uint32_t bin, bool empty) {
  x->used_bins[bin >> 6] &= ~(uint64_t{empty} << (bin & 63));
}

// The end of take_first_small: the bin's first is now the next older block
// on its stack (node older, 0 when none), else its lowest ordered block.
// Returns the block at offset block.
__attribute__((always_inline)) inline MalBlock* take_settle(MalFreeIndex* x, uint32_t bin, uint32_t older,
                                                            uint32_t block) {
  uint64_t first = older ? recent_key(nodes.at[older].seq, older) : ordered_first(x, bin);
  x->first[bin] = first;
  if (first == kNone) clear_bin(x, bin);
  return reinterpret_cast<MalBlock*>(g.base + uint64_t{block} * 8);  // a node in use has a block
}

// take_settle for the lowest ordered block of a bin in array form, taken
// off the array's end: the bin's first is now the new end's key (no node
// can come before it: the bin's stack is empty), or none.
__attribute__((always_inline)) inline MalBlock* take_settle_ordered(MalFreeIndex* x, uint32_t bin, uint32_t block) {
  const uint64_t* end = x->ordered[bin].drop(1);
  uint64_t first = end[-1];  // (kNone below an empty array)
  x->first[bin] = first;
  clear_bin_if(x, bin, first == kNone);
  return reinterpret_cast<MalBlock*>(g.base + uint64_t{block} * 8);
}

// take_first_small for the lowest ordered block of a bin in heap form (a
// bin of hundreds of blocks): out of line, since it calls.
__attribute__((noinline)) MalBlock* take_heap_lowest(MalFreeIndex* x, uint32_t n, uint32_t bin, uint32_t block) {
  heap_remove(x, bin, 0);
  if (x->first_ordered == n) {
    x->first_ordered = 0;
    x->first_known = false;
  }
  node_free(n);
  return take_settle(x, bin, 0, block);
}

// The take of free_take while few blocks are in use, for a bin in array
// form: the top of the bin's stack or its lowest ordered block (the
// array's last key), as likely one as the other, taken by the same loads
// and stores with no branch on which. An ordered block's node has no older
// block (its link is 0), its key leaves the array, and its place in the
// log is the word below the log (log_leave_either); then the bin's first is the
// older block on the stack, else the array's last key, or kNone below an
// empty array. (Ordered so that few values are held at once and one
// register is saved: the node is read and freed first, the log is left
// last.)
__attribute__((always_inline)) inline MalBlock* take_either(MalId* pool, MalFreeIndex* x, uint32_t bin, uint32_t size,
                                                            uint64_t k) {
  --pool->free_blocks;
  pool->free_bytes -= size;
  uint32_t n = key_of_node(k);
  uint32_t older = nodes.at[n].link;
  uint32_t block = nodes.at[n].block;
  if (__builtin_expect(x->first_ordered == n, 0)) {  // (never a recent block)
    x->first_ordered = 0;
    x->first_known = false;
  }
  node_free(n);
  uint64_t above = recent_key(nodes.at[older].seq, older);  // (node 0 when none: read, not used)
  uint64_t lowest = x->ordered[bin].drop(k >> 63)[-1];
  uint64_t first = pick_node(above, above, lowest);
  x->first[bin] = first;
  clear_bin_if(x, bin, first == kNone);
  // (A recent key holds its sequence number.)
  log_leave_either(x, kSeqMax - (k >> 31), k >> 63);
  return reinterpret_cast<MalBlock*>(g.base + uint64_t{block} * 8);  // a node in use has a block
}

// Takes node n's block, of a small size and the first of that size in list
// order (list key k), off the list: the top of its bin's stack, or else the
// lowest of its bin's ordered blocks. Its header stays as it is. Which of
// the two it is, is as likely as not: only the part that differs is
// branched on, on the key (known before the node is read). Ordered so that
// few values stay live and none in a saved register: the node is read
// where it is used and freed last.
__attribute__((always_inline)) inline MalBlock* take_first_small(MalId* pool, MalFreeIndex* x, uint32_t n,
                                                                 uint32_t size, uint64_t k) {
  // (When this was the last block, first_ordered is left as it is: 0 or
  // not known when the block was a recent one, and made not known below
  // when it was the lowest ordered one; either way right.)
  --pool->free_blocks;
  pool->free_bytes -= size;
  uint32_t bin = bin_of(size);
  uint32_t older = 0;  // the next older block on the bin's stack
  uint32_t block;
  if (!(k & kOrdered)) {
    log_leave(x, kSeqMax - static_cast<uint32_t>(k >> 31));  // its sequence number, from the key
    older = nodes.at[n].link;
    block = nodes.at[n].block;
    node_free(n);
  } else {
    // The stack of the bin is empty: the lowest ordered block leaves. Its
    // offset is in its key, so its node is not read.
    block = static_cast<uint32_t>(k >> 31);
    if (__builtin_expect(heap_form(x, bin), 0)) return take_heap_lowest(x, n, bin, block);
    if (x->first_ordered == n) {
      x->first_ordered = 0;
      x->first_known = false;
    }
    node_free(n);
    return take_settle_ordered(x, bin, block);
  }
  return take_settle(x, bin, older, block);
}

// take_first_small, out of line.
__attribute__((noinline)) MalBlock* take_small(MalId* pool, MalFreeIndex* x, uint32_t n, uint32_t size, uint64_t k) {
  return take_first_small(pool, x, n, size, k);
}

// True when node n, an ordered block of a larger size, is filed in x.
inline bool files_larger(MalFreeIndex* x, uint32_t n) {
  const auto* e = x->large.lower_bound(key(nodes[n].size, rank(n)));
  return e && e->second == n;
}

// The lowest ordered block, or 0.
uint32_t first_ordered(MalFreeIndex* x) {
  if (x->first_known) return x->first_ordered;
  uint32_t best = 0;
  for (uint32_t w = 0; w < kBins / 64; ++w)
    for (uint64_t bits = x->used_bins[w]; bits; bits &= bits - 1) {
      uint32_t bin = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
      if (x->ordered[bin].empty()) continue;
      uint64_t k = ordered_first(x, bin);
      if (!best || k < ordered_key_of(best)) best = key_of_node(k);
    }
  // The lowest of the larger ones is the lowest entry of large_low that
  // still starts an ordered block; the entries below it are dropped.
  std::vector<uint32_t>& h = x->large_low;
  while (!h.empty()) {
    // Nodes are shared by all pools: the block found there must be one of
    // this index's larger ordered blocks (the chunk may have gone to
    // another pool since).
    uint32_t n = free_starting_at(at(h.front()));
    if (n && !nodes[n].seq && !small(nodes[n].size) && files_larger(x, n)) {
      if (!best || nodes[n].block < nodes[best].block) best = n;
      break;
    }
    std::pop_heap(h.begin(), h.end(), std::greater<>());
    h.pop_back();
    x->low_last = 0;
  }
  x->first_ordered = best;
  x->first_known = true;
  return best;
}

// The first block in list order among those of one size, or 0, with its
// list key.
uint32_t first_of_size(MalFreeIndex* x, uint32_t size, uint64_t* k) {
  if (small(size)) {
    *k = x->first[bin_of(size)];
    return *k == kNone ? 0 : key_of_node(*k);
  }
  uint32_t n = large_first(x, size, true);
  if (n) *k = list_key(n);
  return n;
}

// Of the larger blocks, the first in list order of the smallest size at
// least size (exactly size when exact), or 0.
__attribute__((noinline)) uint32_t large_first(MalFreeIndex* x, uint32_t size, bool exact) {
  const auto* it = x->large_recent.empty() ? nullptr : x->large_recent.lower_bound(key(size, 0));
  const auto* ordered = x->large.lower_bound(key(size, 0));
  if (!it || (ordered && ordered->first < it->first)) it = ordered;
  if (!it || (exact && it->first >> 33 != size >> 3)) return 0;
  return it->second;
}

// Of the smallest size at least need, the first block in list order, or 0,
// with its size and list key.
uint32_t smallest_fit(MalFreeIndex* x, uint32_t need, uint32_t* size, uint64_t* k) {
  if (small(need)) {
    uint32_t bin = bin_of(need);
    uint32_t w = bin >> 6;
    uint64_t bits = x->used_bins[w] & (~uint64_t{0} << (bin & 63));
    // Else the next word that holds blocks, if any; a word the take left
    // empty loses its bit here.
    for (uint32_t words = x->used_words & (~1u << w); !bits && words; words &= words - 1) {
      w = static_cast<uint32_t>(__builtin_ctz(words));
      bits = x->used_bins[w];
      if (!bits) x->used_words &= ~(1u << w);
    }
    if (bits) {
      uint32_t found = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
      *size = (found + 2) << 3;
      *k = x->first[found];
      return key_of_node(*k);
    }
  }
  uint32_t n = large_first(x, need, false);
  if (n) {
    *size = nodes[n].size;
    *k = list_key(n);
  }
  return n;
}

// Gives node n, whose block's first need bytes are taken, the rest at the
// head of the list with sequence number seq (in the log already), and its
// entry among the larger recent blocks (old_key rekeyed when keyed: it has
// one).
__attribute__((always_inline)) inline MalBlock* keep_rest(MalId* pool, MalFreeIndex* x, uint32_t n, uint32_t need,
                                                          uint32_t seq, uint64_t old_key, bool keyed) {
  const Node d = nodes.at[n];
  char* p = at(d.block);
  char* rest_at = p + need;
  uint32_t rest = d.size - need;
  nodes.at[n] = Node{offset_of(rest_at), rest, seq, 0};
  mark_free(rest_at, rest, n);
  if (keyed)
    x->large_recent.rekey(old_key, key(rest, rank(n)), n);
  else
    x->large_recent.insert(key(rest, rank(n)), n);
  pool->free_bytes -= need;
  ++pool->free_count;
  return reinterpret_cast<MalBlock*>(p);
}

// take_front for a block that is not the head: it leaves its place (the
// log, or the larger ordered blocks) and its rest gets a new sequence
// number.
__attribute__((noinline)) MalBlock* take_front_moved(MalId* pool, MalFreeIndex* x, uint32_t n, uint32_t need) {
  const Node d = nodes.at[n];
  uint64_t old_key = key(d.size, rank(n));
  bool keyed = d.seq != 0;  // its entry among the larger recent blocks is still there
  if (d.seq) {
    log_leave(x, d.seq);
  } else {
    x->large.erase(old_key);
    if (x->first_ordered == n) {
      x->first_ordered = 0;
      x->first_known = false;
    }
  }
  if (x->seq == x->log.size()) {
    // Renumbering could give another block its old key.
    if (keyed) x->large_recent.erase(old_key);
    keyed = false;
    log_room(x);
  }
  uint32_t seq = x->seq + 1;
  x->log.data()[seq - 1] = n;
  x->seq = seq;
  ++x->recent;
  return keep_rest(pool, x, n, need, seq, old_key, keyed);
}

// Takes the first need bytes of node n's larger block, whose rest is a
// larger block too: the rest goes to the head of the list with n's node,
// its entry rekeyed in place when n was recent. When n is the head
// already, the rest keeps its sequence number and its place in the log
// (it stays the newest). Returns the block taken (its header is the
// caller's to write).
__attribute__((noinline)) MalBlock* take_front(MalId* pool, MalFreeIndex* x, uint32_t n, uint32_t need) {
  uint32_t seq = nodes.at[n].seq;
  if (!seq || seq != x->seq) return take_front_moved(pool, x, n, need);
  return keep_rest(pool, x, n, need, seq, key(nodes.at[n].size, rank(n)), true);
}

void join_bump(MalId* pool, MalBlock* b) {
  pool->free_base = reinterpret_cast<char*>(b);
  pool->free_base_size += b->size;
  poison(b, b->size);
}

// The compaction when the only recent block is a larger one that merges
// with nothing (pairs that split a larger block and merge it back leave
// just that between two compactions): it becomes an ordered block as it
// is, with its node and header, and is filed as the general loop would
// file it. False, with nothing changed, in any other case.
__attribute__((noinline)) bool refile_lone_larger(MalId* pool, MalFreeIndex* x) {
  uint32_t n = x->log[x->seq - 1];
  Node& d = nodes.at[n];
  char* p = at(d.block);
  char* end = p + d.size;
  if (small(d.size) || end == pool->free_base || free_ending_at(p) || free_starting_at(end)) return false;
  x->large_recent.clear();  // its only entry
  x->seq = 0;
  x->recent = 0;
  d.seq = d.link = 0;
  x->large.insert(key(d.size, rank(n)), n);
  low_push(x, d.block);
  if (x->first_known && (!x->first_ordered || d.block < nodes[x->first_ordered].block)) x->first_ordered = n;
  if (uint32_t below = free_ending_at(pool->free_base)) join_bump(pool, remove(pool, below));
  return true;
}

// Compaction: recent block n leaves the list, its node kept. A small one
// takes its bin's stack with it (every recent block leaves), so that the
// lowest of the bin's ordered blocks comes first.
inline void leave_stack(MalId* pool, MalFreeIndex* x, uint32_t n) {
  uint32_t size = nodes.at[n].size;
  if (small(size)) {
    uint32_t bin = bin_of(size);
    if (!(x->first[bin] & kOrdered)) {
      x->first[bin] = ordered_first(x, bin);
      update_bin(x, bin);
    }
  }
  --pool->free_blocks;
  pool->free_bytes -= size;
}

}  // namespace

void free_add(MalId* pool, char* p, uint32_t size) { add_recent(pool, p, size); }

// A freed block with a free neighbour, or one that needs the index made,
// the log or the nodes grown, or a larger block filed; not one that merges
// into a larger recent head (release_slow).
__attribute__((noinline)) void release_general(MalId* pool, MalBlock* b) {
  char* p = reinterpret_cast<char*>(b);
  uint32_t size = b->size;
  MalFreeIndex* x = pool->free_index;
  if (x && pool->free_blocks) {
    char* end = p + size;
    // The head of the list: the newest recent block, else the lowest
    // ordered one (looked for only when a free neighbour exists at all).
    uint32_t head = head_of(x);
    if (!head && (free_starting_at(end) || free_ending_at(p))) head = first_ordered(x);
    if (head) {
      const Node h = nodes.at[head];
      char* start = at(h.block);
      if (start == end) {
        remove(pool, head);
        poison(start, sizeof(MalBlock));
        size += h.size;
      } else if (start + h.size == p) {
        remove(pool, head);
        poison(p, sizeof(MalBlock));
        p = start;
        size += h.size;
      }
    }
  }
  add_recent(pool, p, size);
}

// A freed block that free_release's fast path does not take. First, and
// with few registers so that it saves none, the case of pairs that split
// a larger block: a block next to a larger recent head merges into it, and
// the head stays the head: its node, its place in the log and its entry
// are kept, only the key changes (in place while it stays the lowest).
__attribute__((noinline)) void release_slow(MalId* pool, MalBlock* b) {
  MalFreeIndex* x = pool->free_index;
  if (x && x->seq) {
    uint32_t head = x->log.data()[x->seq - 1];
    const Node h = nodes.at[head];
    char* p = reinterpret_cast<char*>(b);
    uint32_t size = b->size;
    char* start = at(h.block);
    if (!small(h.size) && (start == p + size || start + h.size == p)) {
      uint64_t old_key = key(h.size, rank(head));
      if (start == p + size) {
        poison(start, sizeof(MalBlock));
      } else {
        poison(p, sizeof(MalBlock));
        p = start;
      }
      size += h.size;
      nodes.at[head].block = offset_of(p);
      nodes.at[head].size = size;
      mark_free(p, size, head);
      x->large_recent.rekey(old_key, key(size, rank(head)), head);
      pool->free_bytes += size - h.size;
      return;
    }
  }
  release_general(pool, b);
}

void free_release(MalId* pool, MalBlock* b) {
  ++pool->free_count;
  // The common case, without a call (so without saving registers): a small
  // block that is no neighbour of the newest recent block.
  MalFreeIndex* x = pool->free_index;
  uint32_t size = b->size;
  if (x && small(size)) {
    uint32_t seq = x->seq;
    if (seq && seq != x->log_size) {
      // Offsets in units of 8 bytes, so that no address is made.
      const Node& h = nodes.at[x->log.data()[seq - 1]];
      uint32_t start = offset_of(b);
      // (The spare node is read after the test: one value less held
      // through it, so that no register is saved.)
      uint32_t n;
      if (h.block != start + (size >> 3) && h.block + (h.size >> 3) != start && (n = nodes.unused)) {
        nodes.unused = nodes.at[n].link;
        push_recent(pool, x, reinterpret_cast<char*>(b), start, size, n, true);
        return;
      }
    }
  }
  release_slow(pool, b);
}

namespace {

// What the neighbour tests of a compaction read that stays as it is while
// blocks merge with nothing: kept in registers, not read again from the
// globals after each filing.
struct Around {
  Node* at;          // nodes.at (no node is made during a compaction)
  uint32_t count;    // nodes.count
  const char* base;  // g.base
  const char* last;  // the last place in committed memory where a header fits
  Around() : at(nodes.at), count(nodes.count), base(g.base), last(g.base + g.top - sizeof(MalBlock)) {}
};

// Compaction: true when the block of size bytes at offset block may have a
// free neighbour; merge_recent makes the exact tests. (A block that ends at
// the bump region and has none is filed, and joins the region at the end
// of the pass, as an ordered block there does.) Most have none: the two
// tests end in one branch (node 0 stands in for a number that names no
// node; a header beyond the committed memory is read at its last place
// instead, where no block can start at the block's end). The block above
// is taken to be free when its header's owner has the sign bit set, which
// only a free block's has (a used one holds its pool's id), without asking
// its node.
inline bool merges(const Around& r, uint32_t block, uint32_t size) {
  const char* p = r.base + uint64_t{block} * 8;
  const char* end = p + size;
#ifdef MAL_ASAN
  return free_ending_at(p) || free_starting_at(end);
#else
  uint32_t below;
  memcpy(&below, p - 4, 4);
  below &= -static_cast<uint32_t>(below < r.count);
  // 0 when the block below ends here; it never reaches bit 63, so less 1
  // it has that bit set only then, as a free header's owner has.
  uint64_t off = (uint64_t{r.at[below].block} + (r.at[below].size >> 3)) ^ block;
  int64_t owner = reinterpret_cast<const MalBlock*>(std::min(end, r.last))->owner;
  return static_cast<int64_t>((off - 1) | static_cast<uint64_t>(owner)) < 0;
#endif
}

// Compaction: recent block n, which may have a free neighbour, merged with
// its free neighbours: recent blocks still to come (their nodes go unused
// here, which the pass sees by their size 0) or ordered blocks filed
// before this pass (a block filed in this pass has no free neighbour left,
// and no block becomes free during the pass). The result is filed among
// the ordered blocks with n's node; returns that node, or 0 when the
// result joined the bump region.
__attribute__((noinline)) uint32_t merge_recent(MalId* pool, MalFreeIndex* x, uint32_t n) {
  const Node d = nodes.at[n];
  if (small(d.size)) update_bin(x, bin_of(d.size));
  --pool->free_blocks;
  pool->free_bytes -= d.size;
  char* p = at(d.block);
  uint32_t size = d.size;
  // A free neighbour leaves the list.
  auto take = [&](uint32_t m) {
    if (nodes.at[m].seq) {
      leave_stack(pool, x, m);
      node_free(m);
    } else {
      remove(pool, m);
    }
  };
  for (uint32_t m; (m = free_ending_at(p)) != 0;) {
    uint32_t below = nodes.at[m].size;
    take(m);
    poison(p, sizeof(MalBlock));
    p -= below;
    size += below;
  }
  for (uint32_t m; (m = free_starting_at(p + size)) != 0;) {
    uint32_t above = nodes.at[m].size;
    take(m);
    poison(p + size, sizeof(MalBlock));
    size += above;
  }
  if (p + size == pool->free_base) {
    node_free(n);
    MalBlock* b = reinterpret_cast<MalBlock*>(p);
    b->size = size;
    join_bump(pool, b);
    return 0;
  }
  if (size != d.size) {
    nodes.at[n] = Node{offset_of(p), size, 0, 0};
    mark_free(p, size, n);
  } else {
    nodes.at[n].seq = 0;
    nodes.at[n].link = 0;
  }
  file_ordered(pool, x, n);
  return n;
}

}  // namespace

bool compact(MalId* pool) {
  if (pool->free_count <= 5) return false;
  pool->free_count = 0;
  pool->total = -1;
  MalFreeIndex* x = pool->free_index;
  if (!x || !pool->free_blocks) return true;
  if (x->recent == 1 && refile_lone_larger(pool, x)) return true;
  // Every recent block becomes an ordered one, merged with its free
  // neighbours. Ordered blocks are never adjacent to each other, so every
  // merge involves a recent block, except that an ordered block may end
  // where the bump region now starts. The result of the merges does not
  // depend on the order the blocks come in, so they come in log order and
  // need no sorting. Most merge with nothing: such a block keeps its node,
  // header and counts, and goes from its bin's stack to its ordered blocks.
  x->large_recent.clear();
  // The blocks that left the log since the last compaction left holes in
  // it; the log's blocks move down over them first (no branch per place).
  uint32_t* log = x->log.data();
  size_t count = 0;  // (a word: no widening for the address per place)
  for (size_t i = 0, top = x->seq; i < top; ++i) {
    uint32_t n = log[i];
    log[count] = n;
    count += n != 0;
  }
  x->seq = 0;
  x->recent = 0;
  uint64_t lowest = kNone;  // list key of the lowest block filed here
  Around around;
  for (size_t i = 0; i < count; ++i) {
    uint32_t n = log[i];
    uint32_t block = around.at[n].block;
    uint32_t size = around.at[n].size;
    // Merged into a block earlier in this pass: its node went unused. (No
    // node is made during a compaction, so an unused node stays unused.)
    if (__builtin_expect(!size, 0)) continue;
    bool is_small = small(size);
    uint32_t bin = bin_of(size);
    if (__builtin_expect(merges(around, block, size), 0)) {
      if (is_small && !(x->first[bin] & kOrdered)) x->first[bin] = ordered_first(x, bin);  // the stack empties
      n = merge_recent(pool, x, n);
      if (n) lowest = std::min(lowest, ordered_key_of(n));
      continue;
    }
    // It merges with nothing.
    Node& d = around.at[n];
    d.seq = 0;
    d.link = 0;
    if (is_small) {
      ordered_push(x, bin, n, block);
    } else {
      large_add(x, size, n);
      low_push(x, block);
    }
    lowest = std::min(lowest, ordered_key(block, n));
  }
  if (lowest != kNone && x->first_known && (!x->first_ordered || lowest < ordered_key_of(x->first_ordered)))
    x->first_ordered = key_of_node(lowest);
  if (uint32_t below = free_ending_at(pool->free_base)) join_bump(pool, remove(pool, below));
  return true;
}

namespace {

// free_take when no block of the small sizes need .. need + 16 is free, or
// when those are not small sizes.
__attribute__((noinline)) MalBlock* take_slow(MalId* pool, uint32_t need, uint32_t* taken_size) {
  MalFreeIndex* x = pool->free_index;
  bool compacted = false;
  MalBlock* b;
  uint32_t best_size;
  for (;;) {
    if (!pool->free_blocks) return nullptr;
    best_size = 0;
    uint64_t best_key = kNone;
    uint32_t best = smallest_fit(x, need, &best_size, &best_key);
    if (best && best_size <= need + 16) {
      // Blocks at most 16 bytes too big end the walk at the first of them
      // in list order.
      if (small(need + 16)) {
        for (uint32_t bin = bin_of(best_size) + 1; bin <= bin_of(need + 16); ++bin) {
          uint64_t k = x->first[bin];
          if (k < best_key) {
            best_key = k;
            best_size = (bin + 2) << 3;
          }
        }
        best = key_of_node(best_key);
      } else {
        for (uint32_t size = best_size + 8; size <= need + 16; size += 8) {
          uint64_t k;
          uint32_t n = first_of_size(x, size, &k);
          if (n && k < best_key) {
            best = n;
            best_key = k;
            best_size = size;
          }
        }
      }
      b = small(best_size) ? take_small(pool, x, best, best_size, best_key) : remove(pool, best);
      break;
    }
    // The walk would have passed every block: compact once when the list
    // holds enough to gain from it, and look again.
    // (compact's own first test made here: no call when it would not run.)
    if (compacted || pool->free_count <= 5 || pool->free_bytes <= uint64_t(pool->block_size) + need ||
        !compact(pool)) {
      if (!best) return nullptr;
      if (!small(best_size - need)) {
        b = take_front(pool, x, best, need);
        best_size = need;
        break;
      }
      b = small(best_size) ? take_small(pool, x, best, best_size, best_key) : remove(pool, best);
      break;
    }
    compacted = true;
  }
  // A block more than 32 bytes too big is split; the rest goes to the head
  // of the list. The header is only written here, never read: it is most
  // likely not in the cache, and a store does not wait for it.
  if (best_size - need > 32) {
    add_recent(pool, reinterpret_cast<char*>(b) + need, best_size - need);
    ++pool->free_count;
    best_size = need;
  }
  unpoison(b, best_size);
  b->size = best_size;
  *taken_size = best_size;
  return b;
}

// Blocks in use below which free_take chooses by conditional moves.
constexpr uint32_t kSelectLive = 16384;

// The common take of free_take: the first block of key k, in bin + which.
template <bool kSelect>
__attribute__((always_inline)) inline MalBlock* take_common(MalId* pool, MalFreeIndex* x, uint64_t k, uint32_t bin,
                                                            uint32_t which, uint32_t* taken_size) {
  bin += which;
  uint32_t size = (bin + 2) << 3;
  *taken_size = size;
  MalBlock* b;
  if constexpr (kSelect) {
    // (A heap bin's take is out of line.)
    if (__builtin_expect(!heap_form(x, bin), 1))
      b = take_either(pool, x, bin, size, k);
    else
      b = take_small(pool, x, key_of_node(k), size, k);
  } else {
    b = take_first_small(pool, x, key_of_node(k), size, k);
  }
  unpoison(b, size);  // (a free block's header holds its size already)
  return b;
}

// free_take while many blocks are in use: the same choices by branches.
__attribute__((noinline)) MalBlock* take_branches(MalId* pool, uint32_t need, uint32_t* taken_size) {
  MalFreeIndex* x = pool->free_index;
  uint32_t bin = bin_of(need);
  const uint64_t* first = &x->first[bin];
  uint64_t k = std::min(first[0], std::min(first[1], first[2]));
  uint32_t which = k == first[0] ? 0 : k == first[1] ? 1 : 2;
  if (k != kNone) return take_common<false>(pool, x, k, bin, which, taken_size);
  return take_slow(pool, need, taken_size);
}

}  // namespace

MalBlock* free_take(MalId* pool, uint32_t need, uint32_t* taken_size) {
  // The common case, without a call: a block of need .. need + 16 bytes, in
  // the small bins; the first of them in list order is the one of the
  // lowest list key, and it is taken whole. (The pool holds free blocks,
  // so it has its index.)
  if (__builtin_expect(small(need + 16), 1)) {
    MalFreeIndex* x = pool->free_index;
    // The size follows from the bin, so that nothing waits for the node.
    uint32_t bin = bin_of(need);
    const uint64_t* first = &x->first[bin];
    // Which of the three bins holds the block is as likely one as another,
    // and so is where the bin's next first block lies. While the blocks in
    // use are few, both are chosen by conditional moves: mispredicted
    // branches would cost more. With many, their headers, slots and nodes
    // are often not in the cache, and the moves make each take and push
    // wait for those loads, where predicted branches let the processor run
    // ahead (the mixed pattern at 100,000 blocks in use took a third longer
    // with the moves; at 4,096 an eighth less time; from about 16,000 on
    // the two were even).
    if (__builtin_expect(pool->used_live >= kSelectLive, 0)) return take_branches(pool, need, taken_size);
    uint32_t which;
    uint64_t k = lowest_of_three(first, &which);
    if (k != kNone) return take_common<true>(pool, x, k, bin, which, taken_size);
  }
  return take_slow(pool, need, taken_size);
}

void free_clear(MalId* pool) {
  if (MalFreeIndex* x = pool->free_index) {
    for (MalBlock* b : free_in_order(pool)) node_free(static_cast<uint32_t>(b->owner) & kSeqMax);
    delete x;
  }
  pool->free_index = nullptr;
  pool->free_blocks = 0;
  pool->free_bytes = 0;
}

bool in_free_block(MalId* pool, const char* address) {
  MalFreeIndex* x = pool->free_index;
  if (!x) return false;
  auto inside = [address](uint32_t n) {
    const char* b = reinterpret_cast<const char*>(block_of(n));
    return address >= b && address < b + reinterpret_cast<const MalBlock*>(b)->size;
  };
  for (uint32_t i = 0; i < x->seq; ++i)
    if (x->log[i] && inside(x->log[i])) return true;
  for (const KeyArray& h : x->ordered)
    for (uint64_t k : h)
      if (inside(key_of_node(k))) return true;
  bool found = false;
  x->large_recent.each([&](uint64_t, uint32_t n) { found = found || inside(n); });
  x->large.each([&](uint64_t, uint32_t n) { found = found || inside(n); });
  return found;
}

std::vector<MalBlock*> free_in_order(MalId* pool) {
  std::vector<MalBlock*> out;
  MalFreeIndex* x = pool->free_index;
  if (!x) return out;
  for (uint32_t i = x->seq; i-- > 0;)
    if (x->log[i]) out.push_back(block_of(x->log[i]));
  size_t recent = out.size();
  for (const KeyArray& h : x->ordered)
    for (uint64_t k : h) out.push_back(block_of(key_of_node(k)));
  x->large.each([&](uint64_t, uint32_t n) { out.push_back(block_of(n)); });
  std::sort(out.begin() + static_cast<ptrdiff_t>(recent), out.end());
  return out;
}

}  // namespace mal
