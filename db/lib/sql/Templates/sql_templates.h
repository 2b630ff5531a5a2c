// The generic containers of the SQL engine: pointer and value lists with a
// cursor that survives deleting the current element, chained hashes, bounded
// recyclers that evict their oldest entry, and bounded pointer stacks.
// Lists and hashes never delete the objects their pointers refer to (a hash
// of owning pointers owns its values); a lookup that misses throws.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "db/lib/sql/Common/sql_common.h"

class HashException {};
class HashExNotExists : public HashException {};
class RecyclerException {};
class RecyclerExNotExists : public RecyclerException {};
class StackException {};
class StackExOverflow : public StackException {};
class StackExUnderflow : public StackException {};

// Buckets of a hash or recycler sized for n entries: the smallest prime of
// the table not below 2 x n (the largest when none is).
int sql_bucket_count(int n);

// ---- Lists ------------------------------------------------------------------

template <class T>
class SQLList {
 public:
  struct Element {
    T element;
    Element* next = nullptr;
    Element* previous = nullptr;
    explicit Element(const T& e) : element(e) {}
  };

  SQLList() = default;
  SQLList(const SQLList&) = delete;
  SQLList& operator=(const SQLList&) = delete;
  // The nodes are owned through the chain.
  virtual ~SQLList() {
    ReleasePending();
    for (Element* e = _first; e;) {
      std::unique_ptr<Element> node(e);
      e = e->next;
    }
  }

  void Insert(const T& element) {
    auto* e = new Element(element);
    e->next = _first;
    if (_first) _first->previous = e;
    else _last = e;
    _first = e;
    ++_count;
  }

  void Append(const T& element) {
    auto* e = new Element(element);
    e->previous = _last;
    if (_last) _last->next = e;
    else _first = e;
    _last = e;
    ++_count;
  }

  // Moves every node of other behind the last node of this list; the other
  // list object goes with the call.
  void Merge(std::unique_ptr<SQLList> other) {
    if (!other || other.get() == this) {
      (void)other.release();  // this list stays its owner's
      return;
    }
    if (!_first) {
      _first = other->_first;
    } else if (other->_first) {
      _last->next = other->_first;
      other->_first->previous = _last;
    }
    if (other->_last) _last = other->_last;
    _count += other->_count;
    other->_first = other->_last = nullptr;
    other->_count = 0;
  }

  Bool First() {
    ReleasePending();
    if (!_first) return False;
    _current = _first;
    return True;
  }

  Bool Next() {
    Element* next = _current ? _current->next : nullptr;
    ReleasePending();
    if (!next) return False;
    _current = next;
    return True;
  }

  const T& GetCurrent() const { return _current->element; }
  void SetCurrent(const T& element) { _current->element = element; }

  // Unlinks the current node; it is freed by the next First, Next or the
  // destructor, so a walk may go on from it.
  void DeleteCurrent() {
    Element* e = _current;
    if (e == _last) _last = e->previous;
    if (e == _first) _first = e->next;
    if (e->next) e->next->previous = e->previous;
    if (e->previous) e->previous->next = e->next;
    --_count;
    _pending = True;
  }

  int NrElements() const { return _count; }
  // The chain ends, for checks of the list's shape.
  const Element* Head() const { return _first; }
  const Element* Tail() const { return _last; }

 private:
  void ReleasePending() {
    if (_pending) {
      std::unique_ptr<Element> unlinked(_current);
      _current = nullptr;
      _pending = False;
    }
  }

  Element* _first = nullptr;
  Element* _last = nullptr;
  int _count = 0;
  Element* _current = nullptr;
  Bool _pending = False;
};

template <class T>
using PtrList = SQLList<T*>;
template <class T>
using ValueList = SQLList<T>;

// ---- Hashes -----------------------------------------------------------------

template <class K, class V>
class KeyHash {
 public:
  using HashFunc = uint32_t (*)(const K&);
  using EqualFunc = Bool (*)(const K&, const K&);
  struct HashNode {
    HashNode* next;
    K key;
    V value;
  };

  KeyHash(int n, HashFunc hash, EqualFunc equal)
      : _buckets(nullptr), _nbuckets(sql_bucket_count(n)), _equal(equal), _hash(hash) {
    _buckets = std::make_unique<HashNode*[]>(static_cast<size_t>(_nbuckets));
  }
  KeyHash(const KeyHash&) = delete;
  KeyHash& operator=(const KeyHash&) = delete;
  // The nodes are owned through their bucket chains.
  ~KeyHash() {
    for (int b = 0; b < _nbuckets; ++b)
      for (HashNode* node = _buckets[b]; node;) {
        std::unique_ptr<HashNode> owned(node);
        node = node->next;
      }
  }

  // A value of a move-only type (an owning pointer) is moved in.
  void Insert(const K& key, V value) {
    HashNode*& head = _buckets[Bucket(key)];
    head = new HashNode{head, key, std::move(value)};
  }

  const V& Lookup(const K& key) {
    ++_lookups;
    for (HashNode* node = _buckets[Bucket(key)]; node; node = node->next)
      if (_equal(node->key, key)) {
        ++_hits;
        return node->value;
      }
    throw HashExNotExists();
  }

  void Delete(const K& key) {
    ++_lookups;
    for (HashNode** link = &_buckets[Bucket(key)]; *link; link = &(*link)->next)
      if (_equal((*link)->key, key)) {
        std::unique_ptr<HashNode> node(*link);
        *link = node->next;
        ++_hits;
        return;
      }
    throw HashExNotExists();
  }

  Bool First() {
    for (_iterBucket = 0; _iterBucket < _nbuckets; ++_iterBucket)
      if ((_iterNode = _buckets[_iterBucket])) return True;
    _iterNode = nullptr;
    return False;
  }

  Bool Next() {
    if (_iterNode && _iterNode->next) {
      _iterNode = _iterNode->next;
      return True;
    }
    while (++_iterBucket < _nbuckets)
      if ((_iterNode = _buckets[_iterBucket])) return True;
    _iterNode = nullptr;
    return False;
  }

  const V& GetCurrent() const { return _iterNode->value; }
  double Efficiency() const { return _lookups ? static_cast<double>(_hits) / static_cast<double>(_lookups) : 0.0; }
  int BucketCount() const { return _nbuckets; }

 private:
  uint32_t Bucket(const K& key) const { return _hash(key) % static_cast<uint32_t>(_nbuckets); }

  std::unique_ptr<HashNode*[]> _buckets;
  int _nbuckets;
  EqualFunc _equal;
  HashFunc _hash;
  uint64_t _lookups = 0;
  uint64_t _hits = 0;
  HashNode* _iterNode = nullptr;
  int _iterBucket = 0;
};

// ---- Recyclers --------------------------------------------------------------

// How a recycler owns a key: text keys are arrays.
template <class K>
struct RecyclerKeyOwner {
  using type = std::unique_ptr<K>;
};
template <>
struct RecyclerKeyOwner<char> {
  using type = std::unique_ptr<char[]>;
};

// Owns its keys and values: a pair handed to Insert belongs to the recycler
// until Extract hands the value back; an evicted pair is destroyed.
template <class K, class V>
class KeyRecycler {
 public:
  using HashFunc = uint32_t (*)(const K*);
  using EqualFunc = Bool (*)(const K*, const K*);
  using KeyPtr = typename RecyclerKeyOwner<K>::type;
  struct RecyclerNode {
    KeyPtr key;
    std::unique_ptr<V> value;
    RecyclerNode* back = nullptr;  // the record whose next points here
    RecyclerNode* next = nullptr;
    RecyclerNode* newer = nullptr;
    RecyclerNode* older = nullptr;
    int bucket = 0;
  };

  KeyRecycler(int capacity, HashFunc hash, EqualFunc equal)
      : _buckets(nullptr), _capacity(capacity), _nbuckets(sql_bucket_count(capacity)), _equal(equal), _hash(hash) {
    _buckets = std::make_unique<RecyclerNode[]>(static_cast<size_t>(_nbuckets));
  }
  KeyRecycler(const KeyRecycler&) = delete;
  KeyRecycler& operator=(const KeyRecycler&) = delete;
  // The entries are owned through the age chain.
  ~KeyRecycler() {
    for (RecyclerNode* node = _newest; node;) {
      std::unique_ptr<RecyclerNode> entry(node);
      node = node->older;
    }
  }

  // Stores the pair as the newest entry, evicting the oldest when full. When
  // no node can be had the pair is destroyed and nothing is stored.
  void Insert(KeyPtr key, std::unique_ptr<V> value) {
    RecyclerNode* node;
    if (_entries < _capacity || !_oldest) {
      node = new (std::nothrow) RecyclerNode;
      if (!node) return;
      ++_entries;
    } else {
      node = _oldest;
      RemoveNodeFromStructure(node);
      *node = RecyclerNode{};
    }
    int b = static_cast<int>(_hash(key.get()) % static_cast<uint32_t>(_nbuckets));
    RecyclerNode* head = &_buckets[static_cast<size_t>(b)];
    node->next = head->next;
    if (node->next) node->next->back = node;
    node->back = head;
    head->next = node;
    node->older = _newest;
    node->newer = nullptr;
    if (_newest) _newest->newer = node;
    _newest = node;
    if (!_oldest) _oldest = node;
    node->bucket = b;
    node->key = std::move(key);
    node->value = std::move(value);
  }

  // Takes the first equal entry out and hands its value to the caller.
  std::unique_ptr<V> Extract(const K* key) {
    ++_extractions;
    int b = static_cast<int>(_hash(key) % static_cast<uint32_t>(_nbuckets));
    for (RecyclerNode* node = _buckets[static_cast<size_t>(b)].next; node; node = node->next)
      if (_equal(node->key.get(), key)) {
        RemoveNodeFromStructure(node);
        std::unique_ptr<RecyclerNode> entry(node);
        std::unique_ptr<V> value = std::move(entry->value);
        --_entries;
        ++_hits;
        return value;
      }
    throw RecyclerExNotExists();
  }

  double Efficiency() const {
    return _extractions ? static_cast<double>(_hits) / static_cast<double>(_extractions) : 0.0;
  }
  int NrEntries() const { return _entries; }
  int BucketCount() const { return _nbuckets; }

 private:
  void RemoveNodeFromStructure(RecyclerNode* node) {
    node->back->next = node->next;
    if (node->next) node->next->back = node->back;
    if (node->newer) node->newer->older = node->older;
    else _newest = node->older;
    if (node->older) node->older->newer = node->newer;
    else _oldest = node->newer;
  }

  std::unique_ptr<RecyclerNode[]> _buckets;  // chain heads only
  int _capacity;
  int _entries = 0;
  int _nbuckets;
  RecyclerNode* _newest = nullptr;
  RecyclerNode* _oldest = nullptr;
  EqualFunc _equal;
  HashFunc _hash;
  uint64_t _extractions = 0;
  uint64_t _hits = 0;
};

// ---- Stacks -----------------------------------------------------------------

template <class T>
class PtrStack {
 public:
  explicit PtrStack(int capacity)
      : _capacity(capacity > 0 ? capacity : 0),
        _array(std::make_unique_for_overwrite<T*[]>(static_cast<size_t>(_capacity > 0 ? _capacity : 1))) {}
  PtrStack(const PtrStack&) = delete;
  PtrStack& operator=(const PtrStack&) = delete;
  virtual ~PtrStack() = default;

  void Push(T* element) {
    if (_count == _capacity) throw StackExOverflow();
    _array[_count++] = element;
  }
  T* Pop() {
    if (_count == 0) throw StackExUnderflow();
    return _array[--_count];
  }
  int NrElements() const { return _count; }

 private:
  int _capacity;
  int _count = 0;
  std::unique_ptr<T*[]> _array;
};

// A stack that owns what is left on it: its destructor deletes every
// element still there through the element's virtual destructor.
template <class T>
class PtrDelStack : public PtrStack<T> {
 public:
  using PtrStack<T>::PtrStack;
  ~PtrDelStack() override {
    while (this->NrElements() > 0) std::unique_ptr<T> element(this->Pop());
  }
};
