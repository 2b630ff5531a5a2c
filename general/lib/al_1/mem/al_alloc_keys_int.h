// Containers of the free-block index of the tracked pools: the sorted
// index of the larger free blocks (an array while it holds few, a tree
// when many, with nodes from a chain of spare ones), the log of recent
// blocks, and the arrays of the bins' ordered keys. Only the free list
// (al_alloc_free.cpp) uses them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "general/lib/al_1/mem/al_alloc_int.h"

namespace mal {

constexpr uint64_t kNone = ~uint64_t{0};  // a list key: no block

// Nodes of the maps and sets of larger blocks come from a chain of spare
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

// Keys with a value, ordered by key, for the larger blocks: a sorted array
// while they are few (the common case: nothing to allocate, one binary
// search, no pointers to follow), a tree once there are many (so that
// filing one stays cheap). The array runs from the highest key down: the
// lowest key, the smallest block, is the one the rule takes and files
// again most often (every request a small bin cannot serve takes it), and
// at the array's end it comes and goes without moving the others. The
// tree is asked about its lowest key first for the same reason.
template <class V>
class KeyIndex {
 public:
  using Entry = std::pair<uint64_t, V>;
  void insert(uint64_t k, V v) {
    if (tree_) {
      if (tree_->empty() || k < tree_->begin()->first)
        tree_->emplace_hint(tree_->begin(), k, v);
      else
        tree_->emplace(k, v);
      return;
    }
    if (flat_.size() == kFlatMax) return to_tree(), insert(k, v);
    if (flat_.empty() || k < flat_.back().first) return flat_.push_back(Entry{k, v});
    flat_.insert(above(k), Entry{k, v});
  }
  void erase(uint64_t k) {
    if (tree_) {
      if (!tree_->empty() && tree_->begin()->first == k)
        tree_->erase(tree_->begin());
      else
        tree_->erase(k);
      if (tree_->size() < kFlatMax / 4) to_flat();
      return;
    }
    if (!flat_.empty() && flat_.back().first == k) return flat_.pop_back();
    auto it = above(k);
    if (it != flat_.end() && it->first == k) flat_.erase(it);
  }
  // The entry with the lowest key of at least k, or null.
  const Entry* lower_bound(uint64_t k) {
    if (tree_) {
      auto it = tree_->lower_bound(k);
      if (it == tree_->end()) return nullptr;
      found_ = *it;
      return &found_;
    }
    if (flat_.empty()) return nullptr;
    if (flat_.back().first >= k) return &flat_.back();
    auto it = std::partition_point(flat_.begin(), flat_.end(), [k](const Entry& e) { return e.first >= k; });
    return it == flat_.begin() ? nullptr : &it[-1];
  }
  // The entry of key from, which is there, gets key to and value v: in its
  // place when the order allows (no entry moves), else erased and inserted.
  // The lowest entry that stays the lowest is the case kept inline.
  void rekey(uint64_t from, uint64_t to, V v) {
    size_t n = flat_.size();
    if (!tree_ && n && flat_[n - 1].first == from && (n == 1 || to < flat_[n - 2].first)) {
      flat_[n - 1] = Entry{to, v};
      return;
    }
    rekey_other(from, to, v);
  }
  __attribute__((noinline)) void rekey_other(uint64_t from, uint64_t to, V v) {
    if (!tree_ && !flat_.empty()) {
      size_t i = flat_.size() - 1;
      if (flat_[i].first != from) i = static_cast<size_t>(above(from) - flat_.begin());
      if (i < flat_.size() && flat_[i].first == from && (i == 0 || to < flat_[i - 1].first) &&
          (i + 1 == flat_.size() || flat_[i + 1].first < to)) {
        flat_[i] = Entry{to, v};
        return;
      }
    }
    erase(from);
    insert(to, v);
  }
  bool empty() const { return tree_ ? tree_->empty() : flat_.empty(); }
  size_t size() const { return tree_ ? tree_->size() : flat_.size(); }
  void clear() {
    flat_.clear();
    delete tree_;
    tree_ = nullptr;
  }
  // Calls f(key, value) for every entry, lowest key first.
  template <class F>
  void each(F f) const {
    if (tree_)
      for (const auto& [k, v] : *tree_) f(k, v);
    else
      for (auto it = flat_.rbegin(); it != flat_.rend(); ++it) f(it->first, it->second);
  }
  ~KeyIndex() { delete tree_; }

 private:
  static constexpr size_t kFlatMax = 256;
  using Tree = std::map<uint64_t, V, std::less<>, Spare<std::pair<const uint64_t, V>>>;
  // The first entry of the array whose key is not above k.
  typename std::vector<Entry>::iterator above(uint64_t k) {
    return std::partition_point(flat_.begin(), flat_.end(), [k](const Entry& e) { return e.first > k; });
  }
  void to_tree() {
    tree_ = new Tree(flat_.rbegin(), flat_.rend());
    flat_.clear();
  }
  void to_flat() {
    flat_.assign(tree_->rbegin(), tree_->rend());
    delete tree_;
    tree_ = nullptr;
  }
  std::vector<Entry> flat_;  // sorted by key, highest first, while tree_ is null
  Tree* tree_ = nullptr;
  Entry found_;
};

// The log of recent blocks: node numbers by sequence number - 1, in an
// array whose word below the first is never 0, so that the place below a
// top of 0 reads as a block (see log_settle). The take of an ordered block,
// which has no place in the log, writes its 1 there (see log_leave_either).
class LogArray {
 public:
  LogArray() = default;
  LogArray(const LogArray&) = delete;
  LogArray& operator=(const LogArray&) = delete;
  ~LogArray() { free(by_seq_); }
  uint32_t* data() { return by_seq_ + 1; }
  // The place of sequence number s is by_seq()[s]; by_seq()[0] is the word
  // below the first.
  uint32_t* by_seq() { return by_seq_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint32_t& operator[](size_t i) { return by_seq_[i + 1]; }
  uint32_t operator[](size_t i) const { return by_seq_[i + 1]; }
  // Grows to n places; the new ones hold 0.
  void resize(size_t n) {
    if (n <= size_) return;
    void* at = n < (size_t{1} << 31) ? realloc(by_seq_, (n + 1) * sizeof(uint32_t)) : nullptr;
    if (!at) fatal_exit(__LINE__, "Can't reserve & commit virtual memory");
    by_seq_ = static_cast<uint32_t*>(at);
    by_seq_[0] = 1;
    memset(by_seq_ + 1 + size_, 0, (n - size_) * sizeof(uint32_t));
    size_ = n;
  }

 private:
  uint32_t* by_seq_ = nullptr;
  size_t size_ = 0;
};

// The keys of a bin's ordered blocks: a growing array of 64-bit keys
// whose word below the first always holds kNone (an empty array points
// just past a shared word that does), so that the last key of an array,
// or kNone when it is empty, is read with no test; and whose end moves
// back by a count that is computed, not branched on.
constexpr uint64_t kNoKeys[1] = {kNone};
class KeyArray {
 public:
  KeyArray() = default;
  KeyArray(const KeyArray&) = delete;
  KeyArray& operator=(const KeyArray&) = delete;
  ~KeyArray() {
    if (begin_ != kEmpty) free(begin_ - 1);
  }
  uint64_t* begin() { return begin_; }
  uint64_t* end() { return end_; }
  const uint64_t* begin() const { return begin_; }
  const uint64_t* end() const { return end_; }
  uint64_t* data() { return begin_; }
  const uint64_t* data() const { return begin_; }
  size_t size() const { return static_cast<size_t>(end_ - begin_); }
  size_t capacity() const { return cap_; }
  bool empty() const { return end_ == begin_; }
  uint64_t& operator[](size_t i) { return begin_[i]; }
  uint64_t front() const { return begin_[0]; }
  uint64_t back() const { return end_[-1]; }
  void push_back(uint64_t k) {
    if (size() == cap_) reserve(empty() ? 4 : size() * 2);
    *end_++ = k;
  }
  void pop_back() { --end_; }
  // Drops the last count keys (count 0 or 1) and returns the new end.
  const uint64_t* drop(uint64_t count) {
    return end_ = reinterpret_cast<uint64_t*>(reinterpret_cast<uintptr_t>(end_) - count * 8);
  }
  void reserve(size_t n) {
    if (n <= capacity()) return;
    size_t size = this->size();
    uint64_t* at = n < (size_t{1} << 31) ? static_cast<uint64_t*>(malloc((n + 1) * sizeof(uint64_t))) : nullptr;
    if (!at) fatal_exit(__LINE__, "Can't reserve & commit virtual memory");
    at[0] = kNone;
    if (size) memcpy(at + 1, begin_, size * sizeof(uint64_t));
    if (begin_ != kEmpty) free(begin_ - 1);
    begin_ = at + 1;
    end_ = begin_ + size;
    cap_ = n;
  }

 private:
  static constexpr uint64_t* kEmpty = const_cast<uint64_t*>(kNoKeys + 1);
  uint64_t* begin_ = kEmpty;
  uint64_t* end_ = kEmpty;
  size_t cap_ = 0;
};

}  // namespace mal
