// The generic containers of the SQL engine: pointer and value lists with a
// cursor that survives deleting the current element, chained hashes, bounded
// recyclers that evict their oldest entry, and bounded pointer stacks.
// Lists and hashes never delete the objects their pointers refer to; a
// lookup that misses throws.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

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
  virtual ~SQLList() {
    ReleasePending();
    for (Element* e = _first; e;) {
      Element* next = e->next;
      delete e;
      e = next;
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

  // Moves every node of other behind the last node of this list and deletes
  // the other list object.
  void Merge(SQLList* other) {
    if (!other || other == this) return;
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
    delete other;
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
      delete _current;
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
    _buckets = new HashNode*[static_cast<size_t>(_nbuckets)]();
  }
  KeyHash(const KeyHash&) = delete;
  KeyHash& operator=(const KeyHash&) = delete;
  ~KeyHash() {
    for (int b = 0; b < _nbuckets; ++b)
      for (HashNode* node = _buckets[b]; node;) {
        HashNode* next = node->next;
        delete node;
        node = next;
      }
    delete[] _buckets;
  }

  void Insert(const K& key, const V& value) {
    HashNode*& head = _buckets[Bucket(key)];
    head = new HashNode{head, key, value};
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
        HashNode* node = *link;
        *link = node->next;
        delete node;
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

  HashNode** _buckets;
  int _nbuckets;
  EqualFunc _equal;
  HashFunc _hash;
  uint64_t _lookups = 0;
  uint64_t _hits = 0;
  HashNode* _iterNode = nullptr;
  int _iterBucket = 0;
};

// ---- Recyclers --------------------------------------------------------------

// How a recycler destroys a key it owns: text keys are arrays.
template <class K>
struct RecyclerKeyDelete {
  static void Destroy(K* key) { delete key; }
};
template <>
struct RecyclerKeyDelete<char> {
  static void Destroy(char* key) { delete[] key; }
};

template <class K, class V>
class KeyRecycler {
 public:
  using HashFunc = uint32_t (*)(const K*);
  using EqualFunc = Bool (*)(const K*, const K*);
  struct RecyclerNode {
    K* key = nullptr;
    V* value = nullptr;
    RecyclerNode* back = nullptr;  // the record whose next points here
    RecyclerNode* next = nullptr;
    RecyclerNode* newer = nullptr;
    RecyclerNode* older = nullptr;
    int bucket = 0;
  };

  KeyRecycler(int capacity, HashFunc hash, EqualFunc equal)
      : _buckets(nullptr), _capacity(capacity), _nbuckets(sql_bucket_count(capacity)), _equal(equal), _hash(hash) {
    _buckets = new RecyclerNode[static_cast<size_t>(_nbuckets)];
  }
  KeyRecycler(const KeyRecycler&) = delete;
  KeyRecycler& operator=(const KeyRecycler&) = delete;
  ~KeyRecycler() {
    for (RecyclerNode* node = _newest; node;) {
      RecyclerNode* older = node->older;
      RecyclerKeyDelete<K>::Destroy(node->key);
      delete node->value;
      delete node;
      node = older;
    }
    delete[] _buckets;
  }

  // Stores the pair as the newest entry, evicting the oldest when full. When
  // no node can be had the pair is destroyed and nothing is stored.
  void Insert(K* key, V* value) {
    RecyclerNode* node;
    if (_entries < _capacity || !_oldest) {
      node = new (std::nothrow) RecyclerNode;
      if (!node) {
        RecyclerKeyDelete<K>::Destroy(key);
        delete value;
        return;
      }
      ++_entries;
    } else {
      node = _oldest;
      RemoveNodeFromStructure(node);
      RecyclerKeyDelete<K>::Destroy(node->key);
      delete node->value;
      *node = RecyclerNode{};
    }
    int b = static_cast<int>(_hash(key) % static_cast<uint32_t>(_nbuckets));
    RecyclerNode* head = &_buckets[b];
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
    node->key = key;
    node->value = value;
  }

  // Takes the first equal entry out and hands its value to the caller.
  V* Extract(const K* key) {
    ++_extractions;
    int b = static_cast<int>(_hash(key) % static_cast<uint32_t>(_nbuckets));
    for (RecyclerNode* node = _buckets[b].next; node; node = node->next)
      if (_equal(node->key, key)) {
        RemoveNodeFromStructure(node);
        V* value = node->value;
        RecyclerKeyDelete<K>::Destroy(node->key);
        delete node;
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

  RecyclerNode* _buckets;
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
      : _capacity(capacity > 0 ? capacity : 0), _array(new T*[static_cast<size_t>(_capacity > 0 ? _capacity : 1)]) {}
  PtrStack(const PtrStack&) = delete;
  PtrStack& operator=(const PtrStack&) = delete;
  virtual ~PtrStack() { delete[] _array; }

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
  T** _array;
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
