// Free blocks of the tracked pools: the free list in the order the best-fit
// rule and the memory report see it, an index that finds the block the rule
// picks without walking the list, the merging of freed neighbours, and the
// compaction that sorts and merges the list.
//
// The list of a pool is its recent blocks (put on the list since the last
// compaction), newest first, followed by the ordered blocks (those left by
// the last compaction) in ascending address order. Each free block has a
// node, whose number sits in the owner field of its header (sign bit set)
// and in the last 4 bytes of the block (so that the block ending at an
// address is found in one step):
//   - recent blocks are linked in list order, and carry a sequence number
//     that grows with every push, so that the newest has the highest;
//   - blocks of up to kSmallMax bytes sit in one bin per size: the recent
//     ones on a stack (newest on top), the ordered ones in a heap by
//     address; a bitmap tells which bins hold blocks;
//   - larger blocks sit in one map ordered by size, then list place.
// Within one size the list order is: recent by falling sequence number,
// then ordered by address; the rank below encodes that as one number.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/mem/al_alloc_int.h"

namespace mal {
namespace {

constexpr uint32_t kBins = 1024;  // bins of sizes 16, 24, ... kSmallMax (8,200: a page and more)
constexpr uint32_t kSmallMax = 16 + (kBins - 1) * 8;
constexpr uint32_t kSeqMax = 0x7FFFFFFF;

struct Node {
  uint32_t block;      // the block's offset; 0 when the node is unused
  uint32_t size;       // the block's size (kept here so that the search reads no header)
  uint32_t seq;        // recent: sequence number (newest highest); ordered: 0
  uint32_t newer;      // recent: the neighbour nearer the head of the list
  uint32_t older;      // recent: the neighbour farther from the head (unused nodes: next unused)
  uint32_t bin_newer;  // recent small: neighbours on the bin's stack
  uint32_t bin_older;
  uint32_t heap_pos;  // ordered small: place in the bin's heap
};

// Nodes of the map and the set of larger blocks come from a chain of spare
// ones, so that filing a block does not call the C library's allocator.
template <class T>
struct Spare {
  using value_type = T;
  Spare() = default;
  template <class U>
  Spare(const Spare<U>&) {}
  T* allocate(size_t n) {
    static_assert(sizeof(T) >= sizeof(void*));
    if (n == 1 && chain) {
      void* p = chain;
      chain = *static_cast<void**>(p);
      return static_cast<T*>(p);
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (n != 1) return ::operator delete(p);
    *reinterpret_cast<void**>(p) = chain;
    chain = p;
  }
  template <class U>
  bool operator==(const Spare<U>&) const {
    return true;
  }
  static inline void* chain = nullptr;
};

}  // namespace
}  // namespace mal

struct MalFreeIndex {
  uint32_t seq = 0;             // last sequence number handed out
  uint32_t head = 0, tail = 0;  // newest and oldest recent block
  uint32_t first_ordered = 0;   // lowest ordered block when first_known
  bool first_known = true;
  uint64_t used_bins[mal::kBins / 64] = {};
  uint32_t stack[mal::kBins] = {};         // newest recent block of each bin
  std::vector<uint32_t> heap[mal::kBins];  // ordered blocks of each bin, lowest address on top
  std::map<uint64_t, uint32_t, std::less<>, mal::Spare<std::pair<const uint64_t, uint32_t>>>
      large;                                                           // larger blocks by key(size, rank)
  std::set<uint32_t, std::less<>, mal::Spare<uint32_t>> large_ordered;  // offsets of the larger ordered blocks
};

namespace mal {
namespace {

// The nodes of all pools, in one array that grows (node 0 stands for none),
// and the recent blocks during a compaction. Plain pointers, so that they
// work before static constructors have run and after destructors.
struct Nodes {
  Node* at;
  uint32_t count;  // nodes in use or on the unused chain, node 0 included
  uint32_t capacity;
  uint32_t unused;  // first unused node
  Node& operator[](uint32_t n) { return at[n]; }
  uint32_t size() const { return count; }
};
constinit Nodes nodes = {nullptr, 0, 0, 0};
struct Piece {
  char* at;
  uint32_t size;
  uint32_t node;
  bool operator<(const Piece& other) const { return at < other.at; }
};
std::vector<Piece>* scratch = nullptr;

uint32_t node_new() {
  uint32_t n = nodes.unused;
  if (n) {
    nodes.unused = nodes[n].older;
  } else {
    if (nodes.count == nodes.capacity) {
      uint64_t grown = nodes.capacity ? uint64_t{nodes.capacity} * 2 : 4096;
      void* at = grown <= kSeqMax ? realloc(nodes.at, grown * sizeof(Node)) : nullptr;
      if (!at) fatal_exit(__LINE__, "Can't reserve & commit virtual memory");
      nodes.at = static_cast<Node*>(at);
      nodes.capacity = static_cast<uint32_t>(grown);
      if (!nodes.count) nodes.at[nodes.count++] = Node{};
    }
    n = nodes.count++;
  }
  nodes[n] = Node{};
  return n;
}

void node_free(uint32_t n) {
  nodes[n] = Node{};
  nodes[n].older = nodes.unused;
  nodes.unused = n;
}

inline MalBlock* block_of(uint32_t n) { return block_at(nodes[n].block); }
inline bool small(uint32_t size) { return size <= kSmallMax; }
inline uint32_t bin_of(uint32_t size) { return (size >> 3) - 2; }

// Place in the list among blocks of one size: recent blocks first, newest
// first; then ordered blocks by address.
inline uint64_t rank(uint32_t n) {
  const Node& d = nodes[n];
  return d.seq ? (uint64_t{1} << 31) - d.seq : (uint64_t{1} << 32) + d.block;
}
inline uint64_t key(uint32_t size, uint64_t r) { return uint64_t{size >> 3} << 33 | r; }

inline void set_bin(MalFreeIndex* x, uint32_t bin) { x->used_bins[bin >> 6] |= uint64_t{1} << (bin & 63); }
inline void update_bin(MalFreeIndex* x, uint32_t bin) {
  if (!x->stack[bin] && x->heap[bin].empty()) x->used_bins[bin >> 6] &= ~(uint64_t{1} << (bin & 63));
}

// ---- heaps of ordered blocks, by address ----

inline bool lower(uint32_t a, uint32_t b) { return nodes[a].block < nodes[b].block; }

void heap_place(std::vector<uint32_t>& h, size_t i, uint32_t n) {
  h[i] = n;
  nodes[n].heap_pos = static_cast<uint32_t>(i);
}

void sift_up(std::vector<uint32_t>& h, size_t i) {
  uint32_t n = h[i];
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (!lower(n, h[parent])) break;
    heap_place(h, i, h[parent]);
    i = parent;
  }
  heap_place(h, i, n);
}

void sift_down(std::vector<uint32_t>& h, size_t i) {
  uint32_t n = h[i];
  size_t size = h.size();
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= size) break;
    if (child + 1 < size && lower(h[child + 1], h[child])) ++child;
    if (!lower(h[child], n)) break;
    heap_place(h, i, h[child]);
    i = child;
  }
  heap_place(h, i, n);
}

void heap_remove(std::vector<uint32_t>& h, size_t i) {
  uint32_t last = h.back();
  h.pop_back();
  if (i >= h.size()) return;
  heap_place(h, i, last);
  if (i > 0 && lower(last, h[(i - 1) / 2]))
    sift_up(h, i);
  else
    sift_down(h, i);
}

// ---- free block headers ----

// Makes size bytes at p a free block of node n: header, node number in the
// last 4 bytes, the data between poisoned.
void mark_free(char* p, uint32_t size, uint32_t n) {
  MalBlock* b = reinterpret_cast<MalBlock*>(p);
  unpoison(b, sizeof(MalBlock));
  b->owner = INT32_MIN | static_cast<int32_t>(n);
  b->size = size;
  b->next = 0;
  b->prev = 0;
  if (size > sizeof(MalBlock)) {
    poison(p + sizeof(MalBlock), size - sizeof(MalBlock) - 8);
    unpoison(p + size - 8, 8);
  }
  memcpy(p + size - 4, &n, 4);
}

// The node of the free block that starts at p, or 0.
uint32_t free_starting_at(const char* p) {
  if (!readable(p, sizeof(MalBlock))) return 0;
  const MalBlock* b = reinterpret_cast<const MalBlock*>(p);
  if (b->owner >= 0) return 0;
  uint32_t n = static_cast<uint32_t>(b->owner) & kSeqMax;
  if (n == 0 || n >= nodes.size() || nodes[n].block != offset_of(p)) return 0;
  return n;
}

// The node of the free block that ends at p, or 0.
uint32_t free_ending_at(const char* p) {
  if (!p || !readable(p - 4, 4)) return 0;
  uint32_t n;
  memcpy(&n, p - 4, 4);
  if (n == 0 || n >= nodes.size() || !nodes[n].block) return 0;
  return at(nodes[n].block) + nodes[n].size == p ? n : 0;
}

// ---- the index ----

MalFreeIndex* index_of(MalId* pool) {
  if (!pool->free_index) pool->free_index = new MalFreeIndex;
  return pool->free_index;
}

// Numbers the recent blocks 1, 2, ... again from the oldest, when the
// sequence would pass 31 bits.
void renumber(MalFreeIndex* x) {
  uint32_t seq = 0;
  for (uint32_t n = x->tail; n; n = nodes[n].newer) {
    uint32_t size = nodes[n].size;
    if (small(size)) {
      nodes[n].seq = ++seq;
    } else {
      x->large.erase(key(size, rank(n)));
      nodes[n].seq = ++seq;
      x->large.emplace(key(size, rank(n)), n);
    }
  }
  x->seq = seq;
}

// Puts size bytes at p at the head of the list.
void add_recent(MalId* pool, char* p, uint32_t size) {
  MalFreeIndex* x = index_of(pool);
  if (x->seq == kSeqMax) renumber(x);
  uint32_t n = node_new();
  Node& d = nodes[n];
  d.block = offset_of(p);
  d.size = size;
  d.seq = ++x->seq;
  d.older = x->head;
  if (x->head)
    nodes[x->head].newer = n;
  else
    x->tail = n;
  x->head = n;
  if (small(size)) {
    uint32_t bin = bin_of(size);
    d.bin_older = x->stack[bin];
    if (x->stack[bin]) nodes[x->stack[bin]].bin_newer = n;
    x->stack[bin] = n;
    set_bin(x, bin);
  }
  mark_free(p, size, n);
  if (!small(size)) x->large.emplace(key(size, rank(n)), n);
  ++pool->free_blocks;
  pool->free_bytes += size;
}

// Files node n, whose block is marked free, among the ordered blocks.
void file_ordered(MalId* pool, MalFreeIndex* x, uint32_t n) {
  uint32_t size = nodes[n].size;
  if (small(size)) {
    uint32_t bin = bin_of(size);
    x->heap[bin].push_back(n);
    sift_up(x->heap[bin], x->heap[bin].size() - 1);
    set_bin(x, bin);
  } else {
    x->large.emplace(key(size, rank(n)), n);
    x->large_ordered.insert(nodes[n].block);
  }
  if (x->first_known && (!x->first_ordered || nodes[n].block < nodes[x->first_ordered].block)) x->first_ordered = n;
  ++pool->free_blocks;
  pool->free_bytes += size;
}

// Adds size bytes at p to the ordered blocks.
void add_ordered(MalId* pool, char* p, uint32_t size) {
  MalFreeIndex* x = index_of(pool);
  uint32_t n = node_new();
  nodes[n].block = offset_of(p);
  nodes[n].size = size;
  mark_free(p, size, n);
  file_ordered(pool, x, n);
}

// Takes node n's block off the list; its header stays as it is.
MalBlock* remove(MalId* pool, uint32_t n) {
  MalFreeIndex* x = pool->free_index;
  MalBlock* b = block_of(n);
  Node& d = nodes[n];
  uint32_t size = d.size;
  if (d.seq) {
    if (d.newer)
      nodes[d.newer].older = d.older;
    else
      x->head = d.older;
    if (d.older)
      nodes[d.older].newer = d.newer;
    else
      x->tail = d.newer;
    if (small(size)) {
      uint32_t bin = bin_of(size);
      if (d.bin_newer)
        nodes[d.bin_newer].bin_older = d.bin_older;
      else
        x->stack[bin] = d.bin_older;
      if (d.bin_older) nodes[d.bin_older].bin_newer = d.bin_newer;
      update_bin(x, bin);
    } else {
      x->large.erase(key(size, rank(n)));
    }
  } else {
    if (small(size)) {
      uint32_t bin = bin_of(size);
      heap_remove(x->heap[bin], d.heap_pos);
      update_bin(x, bin);
    } else {
      x->large.erase(key(size, rank(n)));
      x->large_ordered.erase(d.block);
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
    x->seq = 0;
    x->first_ordered = 0;
    x->first_known = true;
  }
  return b;
}

// The lowest ordered block, or 0.
uint32_t first_ordered(MalFreeIndex* x) {
  if (x->first_known) return x->first_ordered;
  uint32_t best = 0;
  for (uint32_t w = 0; w < kBins / 64; ++w)
    for (uint64_t bits = x->used_bins[w]; bits; bits &= bits - 1) {
      const std::vector<uint32_t>& h = x->heap[w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits))];
      if (!h.empty() && (!best || lower(h[0], best))) best = h[0];
    }
  if (!x->large_ordered.empty()) {
    uint32_t at = *x->large_ordered.begin();
    if (!best || at < nodes[best].block) best = static_cast<uint32_t>(block_at(at)->owner) & kSeqMax;
  }
  x->first_ordered = best;
  x->first_known = true;
  return best;
}

// The first block in list order among those of one size, or 0.
uint32_t first_of_size(MalFreeIndex* x, uint32_t size) {
  if (small(size)) {
    uint32_t bin = bin_of(size);
    if (x->stack[bin]) return x->stack[bin];
    return x->heap[bin].empty() ? 0 : x->heap[bin][0];
  }
  auto it = x->large.lower_bound(key(size, 0));
  return it != x->large.end() && it->first >> 33 == size >> 3 ? it->second : 0;
}

// Of the smallest size at least need, the first block in list order, or 0.
uint32_t smallest_fit(MalFreeIndex* x, uint32_t need) {
  if (small(need)) {
    uint32_t bin = bin_of(need);
    uint32_t w = bin >> 6;
    uint64_t bits = x->used_bins[w] & (~uint64_t{0} << (bin & 63));
    for (;;) {
      if (bits) return first_of_size(x, (w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits)) + 2) << 3);
      if (++w == kBins / 64) break;
      bits = x->used_bins[w];
    }
  }
  auto it = x->large.lower_bound(key(need, 0));
  return it != x->large.end() ? it->second : 0;
}

void join_bump(MalId* pool, MalBlock* b) {
  pool->free_base = reinterpret_cast<char*>(b);
  pool->free_base_size += b->size;
  poison(b, b->size);
}

}  // namespace

void free_add(MalId* pool, char* p, uint32_t size) { add_recent(pool, p, size); }

void free_release(MalId* pool, MalBlock* b) {
  ++pool->free_count;
  MalFreeIndex* x = pool->free_index;
  if (x && pool->free_blocks) {
    char* start = reinterpret_cast<char*>(b);
    char* end = start + b->size;
    // The head of the list: the newest recent block, else the lowest
    // ordered one (looked for only when a free neighbour exists at all).
    uint32_t head = x->head;
    if (!head && (free_starting_at(end) || free_ending_at(start))) head = first_ordered(x);
    if (head) {
      MalBlock* h = block_of(head);
      uint32_t size = b->size + nodes[head].size;
      if (reinterpret_cast<char*>(h) == end) {
        remove(pool, head);
        poison(h, sizeof(MalBlock));
        add_recent(pool, start, size);
        return;
      }
      if (reinterpret_cast<char*>(h) + nodes[head].size == start) {
        remove(pool, head);
        poison(b, sizeof(MalBlock));
        add_recent(pool, reinterpret_cast<char*>(h), size);
        return;
      }
    }
  }
  add_recent(pool, reinterpret_cast<char*>(b), b->size);
}

bool compact(MalId* pool) {
  if (pool->free_count <= 5) return false;
  pool->free_count = 0;
  pool->total = -1;
  MalFreeIndex* x = pool->free_index;
  if (!x || !pool->free_blocks) return true;
  // The recent blocks leave the list and come back, sorted and merged,
  // among the ordered ones. Ordered blocks are never adjacent to each
  // other, so every merge involves a recent block, except that an ordered
  // block may end where the bump region now starts.
  // They leave all at once: their nodes are kept, so that a block that
  // merges with nothing becomes an ordered block with its node and header
  // as they are. A block ending at or starting at a recent one is found
  // in the sorted order, never through its node.
  if (!scratch) scratch = new std::vector<Piece>;
  std::vector<Piece>& recent = *scratch;
  recent.clear();
  for (uint32_t n = x->head; n;) {
    Node& d = nodes[n];
    if (small(d.size)) {
      uint32_t bin = bin_of(d.size);
      x->stack[bin] = 0;
      update_bin(x, bin);
    } else {
      x->large.erase(key(d.size, rank(n)));
    }
    recent.push_back({at(d.block), d.size, n});
    --pool->free_blocks;
    pool->free_bytes -= d.size;
    n = d.older;
  }
  x->head = x->tail = 0;
  x->seq = 0;
  std::sort(recent.begin(), recent.end());
  for (size_t i = 0; i < recent.size(); ++i) {
    char* p = recent[i].at;
    uint32_t size = recent[i].size;
    uint32_t kept = recent[i].node;  // the node of the result, while it is the block as it was
    if (uint32_t below = free_ending_at(p)) {
      size += nodes[below].size;
      p = reinterpret_cast<char*>(remove(pool, below));
      poison(recent[i].at, sizeof(MalBlock));
      node_free(kept);
      kept = 0;
    }
    for (;;) {
      char* end = p + size;
      if (i + 1 < recent.size() && recent[i + 1].at == end) {
        size += recent[++i].size;
        node_free(recent[i].node);
        poison(end, sizeof(MalBlock));
      } else if (uint32_t above = free_starting_at(end)) {
        size += nodes[above].size;
        remove(pool, above);
        poison(end, sizeof(MalBlock));
      } else {
        break;
      }
    }
    if (kept && size != nodes[kept].size) {
      node_free(kept);
      kept = 0;
    }
    if (p + size == pool->free_base) {
      if (kept) node_free(kept);
      MalBlock* b = reinterpret_cast<MalBlock*>(p);
      b->size = size;
      join_bump(pool, b);
    } else if (kept) {
      Node& d = nodes[kept];
      d.seq = d.newer = d.older = d.bin_newer = d.bin_older = 0;
      file_ordered(pool, x, kept);
    } else {
      add_ordered(pool, p, size);
    }
  }
  if (uint32_t below = free_ending_at(pool->free_base)) join_bump(pool, remove(pool, below));
  return true;
}

MalBlock* free_take(MalId* pool, uint32_t need, uint32_t* taken_size) {
  MalFreeIndex* x = pool->free_index;
  bool compacted = false;
  for (;;) {
    if (!pool->free_blocks) return nullptr;
    uint32_t best = smallest_fit(x, need);
    uint32_t best_size = best ? nodes[best].size : 0;
    if (best && best_size <= need + 16) {
      // Blocks at most 16 bytes too big end the walk at the first of them
      // in list order.
      uint64_t best_rank = rank(best);
      for (uint32_t size = best_size + 8; size <= need + 16; size += 8) {
        uint32_t n = first_of_size(x, size);
        if (n && rank(n) < best_rank) {
          best = n;
          best_rank = rank(n);
          best_size = size;
        }
      }
      *taken_size = best_size;
      return remove(pool, best);
    }
    // The walk would have passed every block: compact once when the list
    // holds enough to gain from it, and look again.
    if (compacted || pool->free_bytes <= uint64_t(pool->block_size) + need || !compact(pool)) {
      *taken_size = best_size;
      return best ? remove(pool, best) : nullptr;
    }
    compacted = true;
  }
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
  for (uint32_t n = x->head; n; n = nodes[n].older)
    if (inside(n)) return true;
  for (const std::vector<uint32_t>& h : x->heap)
    for (uint32_t n : h)
      if (inside(n)) return true;
  for (const auto& [k, n] : x->large)
    if (inside(n)) return true;
  return false;
}

std::vector<MalBlock*> free_in_order(MalId* pool) {
  std::vector<MalBlock*> out;
  MalFreeIndex* x = pool->free_index;
  if (!x) return out;
  for (uint32_t n = x->head; n; n = nodes[n].older) out.push_back(block_of(n));
  size_t recent = out.size();
  for (const std::vector<uint32_t>& h : x->heap)
    for (uint32_t n : h) out.push_back(block_of(n));
  for (uint32_t at : x->large_ordered) out.push_back(block_at(at));
  std::sort(out.begin() + static_cast<ptrdiff_t>(recent), out.end());
  return out;
}

}  // namespace mal
