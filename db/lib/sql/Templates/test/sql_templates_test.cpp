// The generic containers: walks that delete, merges, insert order, the
// bucket rule, hash duplicates and misses, recycler eviction and hand-over,
// stack bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/sql/Templates/Instances/sql_instances.h"

namespace {

using Names = PtrList<const char>;

// Moves the list's own cursor, so it cannot be used inside another walk of the same list. Its
// First also frees a node still pending from DeleteCurrent.
std::string walk(Names& list) {
  std::string out;
  for (Bool more = list.First(); more; more = list.Next()) out += list.GetCurrent();
  return out;
}

// Takes only the letters A to E; another one would index outside singles. The list keeps pointers
// to string literals, which outlive it.
std::unique_ptr<Names> make(const char* letters) {
  auto list = std::make_unique<Names>();
  static const char* const singles[] = {"A", "B", "C", "D", "E"};
  for (const char* p = letters; *p; ++p) list->Append(singles[*p - 'A']);
  return list;
}

// Links both ways and the count agree with a walk.
void expect_shape(const Names& list, const std::string& letters) {
  // Follows the links from Head and Tail without touching the cursor. The backward walk puts each
  // letter in front, so both strings read from head to tail and a wrong previous link shows up in
  // the second one.
  std::string forward, backward;
  for (auto* e = list.Head(); e; e = e->next) forward += e->element;
  for (auto* e = list.Tail(); e; e = e->previous) backward = e->element + backward;
  EXPECT_EQ(forward, letters);
  EXPECT_EQ(backward, letters);
  EXPECT_EQ(list.NrElements(), static_cast<int>(letters.size()));
}

TEST(SQLList, EdgeCases) {
  // Lambdas without captures convert to plain function pointers, so each case builds its own list
  // and shares no state with the others.
  struct Case {
    const char* name;
    void (*run)();
  } cases[] = {
      {"empty list",
       [] {
         Names l;
         EXPECT_EQ(l.First(), False);
         EXPECT_EQ(l.NrElements(), 0);
       }},
      {"delete B during a walk",
       [] {
         std::unique_ptr<Names> l(make("ABC"));
         std::string seen;
         for (Bool more = l->First(); more; more = l->Next()) {
           seen += l->GetCurrent();
           // B is unlinked at once, but its node stays until Next has read its next pointer, so
           // the walk still reaches C.
           if (std::strcmp(l->GetCurrent(), "B") == 0) l->DeleteCurrent();
         }
         EXPECT_EQ(seen, "ABC");
         expect_shape(*l, "AC");
         EXPECT_EQ(walk(*l), "AC");
       }},
      {"delete every element during one walk",
       [] {
         std::unique_ptr<Names> l(make("ABCD"));
         int visits = 0;
         // Each Next frees the node deleted just before it; the last one frees D and then returns
         // False.
         for (Bool more = l->First(); more; more = l->Next()) {
           ++visits;
           l->DeleteCurrent();
         }
         EXPECT_EQ(visits, 4);
         EXPECT_EQ(l->Head(), nullptr);
         EXPECT_EQ(l->Tail(), nullptr);
         EXPECT_EQ(l->NrElements(), 0);
       }},
      {"delete the only element, then First",
       [] {
         std::unique_ptr<Names> l(make("A"));
         ASSERT_EQ(l->First(), True);
         l->DeleteCurrent();
         EXPECT_EQ(l->First(), False);  // frees the pending node (ASan would see a leak or reuse)
       }},
      {"delete pending at destruction",
       [] {
         std::unique_ptr<Names> l(make("AB"));
         l->First();
         // No First or Next follows, so the destructor has to free A apart from the chain, which
         // by now holds only B.
         l->DeleteCurrent();
       }},
      {"merge into empty",
       [] {
         std::unique_ptr<Names> l(make(""));
         l->Merge(make("CD"));
         expect_shape(*l, "CD");
       }},
      {"merge empty into non-empty",
       [] {
         std::unique_ptr<Names> l(make("AB"));
         // The other list's tail is null and must not replace B as the tail.
         l->Merge(make(""));
         expect_shape(*l, "AB");
       }},
      {"merge two, then delete the first merged-in element",
       [] {
         std::unique_ptr<Names> l(make("AB"));
         l->Merge(make("CD"));
         expect_shape(*l, "ABCD");
         // Unlinking C relies on the previous link that Merge set from C to B: B must now lead to
         // D and D back to B.
         for (Bool more = l->First(); more; more = l->Next())
           if (std::strcmp(l->GetCurrent(), "C") == 0) l->DeleteCurrent();
         expect_shape(*l, "ABD");
       }},
      {"insert and append order",
       [] {
         Names l;
         // The first Insert must set the tail too, or the Append that follows would take the list
         // for empty and lose B.
         l.Insert("B");
         expect_shape(l, "B");
         l.Append("C");
         l.Insert("A");
         expect_shape(l, "ABC");
       }},
      {"set current keeps the cursor",
       [] {
         std::unique_ptr<Names> l(make("AB"));
         l->First();
         l->SetCurrent("C");
         l->Append("D");
         EXPECT_STREQ(l->GetCurrent(), "C");
         EXPECT_EQ(walk(*l), "CBD");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

TEST(SQLList, ValueListCopiesElements) {
  intList l;
  int v = 5;
  l.Append(v);
  v = 6;
  l.First();
  EXPECT_EQ(l.GetCurrent(), 5);
}

TEST(BucketRule, PrimeTable) {
  struct {
    // The edges lie where 2 x n passes a prime: 6 gives 12 and fits 13, while 7 gives 14 and needs
    // 23. Likewise 201326594 doubles to 402653188, just under 402653189, and the next n is past
    // it. Beyond the table the last prime serves.
    int n, buckets;
  } cases[] = {{-3, 13}, {0, 13}, {5, 13},   {6, 13},    {7, 23},    {100, 383}, {200, 769},
               {1000, 3067}, {201326594, 402653189}, {201326595, 805306357}, {1 << 29, 805306357}, {INT32_MAX, 805306357}};
  for (auto& c : cases) EXPECT_EQ(sql_bucket_count(c.n), c.buckets) << c.n;
  pSQLStatementPoolKeybu4Hash pools(5, bu4Hash, bu4Equal);
  EXPECT_EQ(pools.BucketCount(), 13);
}

// Hashing by length puts "k" and "x" into one bucket, so text_equal has to tell them apart.
uint32_t text_hash(const std::string& s) { return static_cast<uint32_t>(s.size()); }
Bool text_equal(const std::string& a, const std::string& b) { return a == b ? True : False; }

TEST(KeyHash, DuplicatesMissesIterationEfficiency) {
  KeyHash<std::string, int> h(5, text_hash, text_equal);
  EXPECT_EQ(h.Efficiency(), 0.0);
  EXPECT_EQ(h.First(), False);
  EXPECT_THROW(h.Lookup("x"), HashExNotExists);
  h.Insert("k", 1);
  EXPECT_EQ(h.Lookup("k"), 1);
  EXPECT_EQ(h.Efficiency(), 0.5);  // one miss, one hit
  h.Insert("k", 2);
  h.Insert("other", 3);
  // Insert puts a node at the head of its chain, so the newer of two equal keys is found first.
  EXPECT_EQ(h.Lookup("k"), 2);
  int sum = 0, count = 0;
  for (Bool more = h.First(); more; more = h.Next()) sum += h.GetCurrent(), ++count;
  // Iteration visits duplicates as well: 1 + 2 + 3 = 6.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(sum, 6);
  // Removes only the newest "k", which brings the older value 1 back into view.
  h.Delete("k");
  EXPECT_EQ(h.Lookup("k"), 1);
  h.Delete("k");
  EXPECT_THROW(h.Delete("k"), HashExNotExists);
  EXPECT_THROW(h.Lookup("k"), HashExNotExists);
}

// A value that counts its destruction.
struct Tracked {
  // Has to point to a vector whenever a Tracked is destroyed, as the destructor writes through it
  // unchecked.
  static std::vector<int>* destroyed;
  int id;
  explicit Tracked(int i) : id(i) {}
  ~Tracked() { destroyed->push_back(id); }
};
std::vector<int>* Tracked::destroyed = nullptr;

uint32_t key_hash(const int* k) { return static_cast<uint32_t>(*k); }
Bool key_equal(const int* a, const int* b) { return *a == *b ? True : False; }

TEST(KeyRecycler, EvictionExtractionAndReinsertion) {
  std::vector<int> destroyed;
  Tracked::destroyed = &destroyed;
  {
    KeyRecycler<int, Tracked> r(2, key_hash, key_equal);
    EXPECT_EQ(r.BucketCount(), 13);
    r.Insert(std::make_unique<int>(1), std::make_unique<Tracked>(1));
    r.Insert(std::make_unique<int>(2), std::make_unique<Tracked>(2));
    r.Insert(std::make_unique<int>(3), std::make_unique<Tracked>(3));  // evicts 1
    EXPECT_EQ(destroyed, std::vector<int>{1});
    int one = 1, two = 2, three = 3;
    EXPECT_THROW(r.Extract(&one), RecyclerExNotExists);
    // Extract the older of the two and give it back: it becomes the newest.
    std::unique_ptr<Tracked> t = r.Extract(&two);
    EXPECT_EQ(t->id, 2);
    EXPECT_THROW(r.Extract(&two), RecyclerExNotExists);
    // The same object moves back in, so nothing is added to destroyed; 3 is now the oldest entry.
    r.Insert(std::make_unique<int>(2), std::move(t));
    r.Insert(std::make_unique<int>(4), std::make_unique<Tracked>(4));  // evicts 3, not 2
    EXPECT_EQ(destroyed, (std::vector<int>{1, 3}));
    EXPECT_THROW(r.Extract(&three), RecyclerExNotExists);
    // Four Extract calls were made, for 1, 2, 2 and 3, and only the first for 2 found its key.
    // Inserts do not count.
    EXPECT_DOUBLE_EQ(r.Efficiency(), 1.0 / 4.0);
    EXPECT_EQ(r.NrEntries(), 2);
  }
  EXPECT_EQ(destroyed.size(), 4u);  // the destructor destroys 2 and 4
  Tracked::destroyed = nullptr;
}

TEST(KeyRecycler, TextKeysAndChainsOfOneBucket) {
  // With every key in bucket 7, only the comparison separates the entries.
  auto hash = [](const char*) -> uint32_t { return 7; };  // one chain for all
  auto equal = [](const char* a, const char* b) -> Bool { return std::strcmp(a, b) == 0 ? True : False; };
  KeyRecycler<char, std::string> r(3, hash, equal);
  for (const char* k : {"a", "b", "c"}) {
    auto key = std::make_unique<char[]>(2);
    std::strcpy(key.get(), k);
    r.Insert(std::move(key), std::make_unique<std::string>(k));
  }
  // The chain runs c, b, a, newest first. Taking b out must join c and a, which the next two calls
  // depend on.
  std::unique_ptr<std::string> b = r.Extract("b");  // from the middle of the chain
  EXPECT_EQ(*b, "b");
  std::unique_ptr<std::string> a = r.Extract("a");
  std::unique_ptr<std::string> c = r.Extract("c");
  EXPECT_EQ(r.NrEntries(), 0);
}

TEST(PtrStack, Bounds) {
  pSQLVTObjectStack s(100);
  // Null pointers will do, since the stack never looks at its elements and SQLVTObject is only
  // declared here.
  for (int k = 0; k < 100; ++k) s.Push(nullptr);
  EXPECT_THROW(s.Push(nullptr), StackExOverflow);
  EXPECT_EQ(s.NrElements(), 100);
  for (int k = 0; k < 100; ++k) s.Pop();
  EXPECT_THROW(s.Pop(), StackExUnderflow);
  EXPECT_EQ(s.NrElements(), 0);
}

struct Owned {
  static int alive;
  Owned() { ++alive; }
  virtual ~Owned() { --alive; }
};
int Owned::alive = 0;

TEST(PtrStack, DelStackDeletesWhatIsLeft) {
  {
    PtrDelStack<Owned> s(4);
    s.Push(new Owned);
    // A null element is allowed: the destructor pops it and deletes nothing.
    s.Push(nullptr);
    s.Push(new Owned);
    // Pop hands the object over, so it must be deleted here; the first one is left to the stack.
    delete s.Pop();
    EXPECT_EQ(Owned::alive, 1);
  }
  EXPECT_EQ(Owned::alive, 0);
}

}  // namespace
