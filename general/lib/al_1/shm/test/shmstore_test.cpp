// Shared object store: both hash folds and the prime search against
// Python, the static store's adding, finding, hiding and package sharing,
// and the dynamic store's pages (splits, moves, a new page between full
// neighbours) with real files and with made-up status records.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/shm/al_shmstore.h"
#include "general/lib/al_1/shm/al_shmstore_int.h"
#include "general/lib/al_1/test/al_test_util.h"
#include "general/lib/al_1/test/shm_test_util.h"

namespace {

using namespace al_store;
using shm_test::Installation;
using shm_test::run;

// Shared memory for both stores comes from shm_brk. Handing this function to shmInitGlobals or
// sds_set_alloc is what gives a test the loader's role; after shm_store_forget, with no allocator
// set again, the same process acts as a reader.
void* brk_allocator(int32_t size) { return shm_brk(size); }

// The area made in this process, which acts as the manager's loader.
class StoreTest : public testing::Test {
 protected:
  // SHMTYPE is cleared and the process's store state dropped first, so nothing carries over from
  // an earlier test. Stderr is captured around the segment allocation: its text is shown only if
  // the assertion fails, and otherwise the second call ends the capture and drops the text.
  void SetUp() override {
    unsetenv("SHMTYPE");
    shm_store_forget();
    testing::internal::CaptureStderr();
    ASSERT_EQ(alloc_m_seg(8 * 1024 * 1024, 1, 0x50000000, 0), 1) << testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStderr();
    slot_ = &ShmGetDirectory()->slot[SHM_SLOT_OBJECTS];
  }
  // The store state is forgotten while the segments are still linked, then the segments are
  // unlinked one by one until none is left, so the next SetUp allocates a fresh area.
  void TearDown() override {
    shm_store_forget();
    while (shm_linked() > 0) unlink_shm();
  }
  // A static store with 101 buckets (300 expected objects).
  void make_static() {
    // The order matters: shmInitGlobals creates the store header and puts its reference in the
    // slot, and srddInitNodeArrays returns -1 while there is no header to hang its tables on.
    shmInitGlobals(brk_allocator, slot_);
    ASSERT_NE(*slot_, 0u);
    ASSERT_EQ(srddInitNodeArrays(300), 0);
  }
  // The slot holds a 32-bit reference, not a pointer, so it is read and converted on each call.
  ShmObjectStore* static_store() { return at<ShmObjectStore>(*slot_); }
  // Each number gives a different text in shared memory. Tests tell objects apart by pointer, or
  // by the text itself as the loop over the dynamic store does.
  void* object(int n) { return shm_strsave(("object " + std::to_string(n)).c_str()); }

  Installation inst_;
  uint32_t* slot_ = nullptr;
};

// Runs a script with the input file as its only argument and returns what it printed. A non-zero
// exit is recorded with EXPECT, since ASSERT cannot be used in a function that returns a value, so
// the caller still goes on to compare the output.
std::string python(const std::string& script, const std::string& input) {
  ksetest::TempDir dir;
  ksetest::write_file(dir.path() + "/s.py", script);
  ksetest::write_file(dir.path() + "/in", input);
  std::string out;
  EXPECT_EQ(run({"/usr/bin/python3", dir.path() + "/s.py", dir.path() + "/in"}, &out), 0);
  return out;
}

// ---- Selection --------------------------------------------------------------

TEST(StoreType, OnlyStaticChoosesTheStaticStore) {
  struct Case {
    // A null value stands for an unset variable, which must give the same type as an empty or
    // unknown one.
    const char* value;
    int type;
  } cases[] = {{nullptr, 1}, {"dynamic", 1}, {"Static", 1}, {"static ", 1}, {"", 1}, {"static", 2}};
  for (const Case& c : cases) {
    if (c.value)
      setenv("SHMTYPE", c.value, 1);
    else
      unsetenv("SHMTYPE");
    // The type is read from the environment once and kept. Forgetting the store drops the kept
    // value, so the first call below sees this case's setting, while the second must ignore the
    // "static" set in between.
    shm_store_forget();
    EXPECT_EQ(shmGetShmType(), c.type) << (c.value ? c.value : "(unset)");
    setenv("SHMTYPE", "static", 1);
    EXPECT_EQ(shmGetShmType(), c.type) << "read once";
  }
  unsetenv("SHMTYPE");
  shm_store_forget();
}

// The result is strictly greater than the argument, even if that is itself prime: 101 gives 103
// and 7918 gives 7919. Anything below 2 gives 2, which the script gets by raising its input to at
// least 1 before adding 1.
TEST(StorePrimes, SmallestPrimeAboveAgreesWithPython) {
  std::vector<int32_t> xs = {-5, 0, 1, 2, 3, 4, 13, 50, 100, 101, 7918, 65535, 179998, 179999};
  std::string input, ours;
  for (int32_t x : xs) {
    input += std::to_string(x) + "\n";
    ours += std::to_string(shm_next_prime(x)) + "\n";
  }
  EXPECT_EQ(ours, python(R"PY(
import sys
def prime(n): return n > 1 and all(n % d for d in range(2, int(n ** 0.5) + 1))
for x in open(sys.argv[1]).read().split():
    n = max(int(x), 1) + 1
    while not prime(n): n += 1
    print(n)
)PY",
                         input));
}

// The first letter decides, in lower case only. A "d" line has two outcomes: "dab.pd", with
// exactly two characters between the "d" and ".pd", is type 2, while one character more or less,
// or text after ".pd", makes it type 3. An unknown or empty line is 0 and a null one -1.
TEST(StoreLines, ObjectTypeOfALoaderLine) {
  struct Case {
    const char* line;
    int type;
  } cases[] = {{"package=ab", 1}, {"pack", 1},    {"dab.pd", 2},    {"dxy.pd", 2},       {"dabc.pd", 3},
               {"d.pd", 3},       {"dab.pdx", 3}, {"dtable", 3},    {"oxqstpstdlib", 4}, {"rreport", 5},
               {"xyz", 0},        {"", 0},        {"Package=ab", 0}};
  for (const Case& c : cases) EXPECT_EQ(shmDetermineObjectType(c.line), c.type) << c.line;
  EXPECT_EQ(shmDetermineObjectType(nullptr), -1);
}

// A successful call returns the length of the combination, here 3. The value is kept even before
// an allocator is set, but shmGetPacComb reports it only once the process is the loader.
TEST_F(StoreTest, NewPackageSetsTheLoadersCombination) {
  char buffer[12];
  EXPECT_EQ(shmNewPackage("package=b4x", buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "b4x");
  EXPECT_STREQ(shmGetPacComb(), alGetPacComb());  // no allocator: the process's own
  shmInitGlobals(brk_allocator, slot_);
  EXPECT_STREQ(shmGetPacComb(), "b4x");
  EXPECT_EQ(shmNewPackage("package=abcdefghijkl", buffer, sizeof buffer), -1);  // 12 characters
  // Three characters and the terminating null need four bytes, one more than the size passed.
  EXPECT_EQ(shmNewPackage("package=abc", buffer, 3), -1);
  EXPECT_EQ(shmNewPackage("package", buffer, sizeof buffer), -1);
  // The refused calls above must leave the last good combination in force.
  EXPECT_STREQ(shmGetPacComb(), "b4x");
}

// ---- Static store -----------------------------------------------------------

TEST_F(StoreTest, TablesOfThreeHundredObjects) {
  EXPECT_EQ(srddInitNodeArrays(300), -1);  // no store yet
  shmInitGlobals(brk_allocator, slot_);
  ASSERT_NE(*slot_, 0u);
  EXPECT_EQ(static_store()->nbuckets, 0u);
  EXPECT_EQ(srddInitNodeArrays(300), 0);
  EXPECT_EQ(static_store()->nbuckets, 101u);
  EXPECT_EQ(static_store()->multiplier, 53u);
  EXPECT_EQ(srddInitNodeArrays(30000), 0);  // tables exist: nothing changes
  EXPECT_EQ(static_store()->nbuckets, 101u);
  // A reader without an allocator takes the store from the slot.
  const uint32_t header = *slot_;
  // Forgetting clears only this process's view; the header stays in shared memory, and
  // shmSetShmContents must pick it up without replacing the slot's value.
  shm_store_forget();
  shmSetShmContents(slot_);
  EXPECT_EQ(*slot_, header);
  EXPECT_EQ(shmIamSrddInit(), 0);
  EXPECT_EQ(shmClearShmContents(slot_), slot_);
  EXPECT_EQ(*slot_, 0u);
}

// The three results of an addition: 0 for a new key, 1 when the key is already there for another
// package, ignoring case, and 2 when this package already has the object. A result of 1 still adds
// the entry, and at the head of its chain, so a search by file name then returns the newer object.
TEST_F(StoreTest, SameKeyForTwoPackages) {
  make_static();
  void* first = object(1);
  void* second = object(2);
  EXPECT_EQ(shmAddObjectToShm("p1", "oabc", "/k/obj/oabc", SHM_OBJ_OBJECT, first), 0);
  EXPECT_EQ(shmAddObjectToShm("p2", "oabc", "/K/OBJ/oabc", SHM_OBJ_OBJECT, second), 1);
  EXPECT_EQ(shmGetObjectByFN("/k/obj/OABC"), second);  // chain head, any case
  EXPECT_EQ(shmAddObjectToShm("p2", "oabc", "/k/obj/oabc", SHM_OBJ_OBJECT, first), 2);
  EXPECT_EQ(shmObjectIsLoaded("p1", "oabc"), 1);
  EXPECT_EQ(shmObjectIsLoaded("p2", "oabc"), 1);
  EXPECT_EQ(shmObjectIsLoaded("p3", "oabc"), 0);
  // Character sets are found by name only; a second one is refused.
  EXPECT_EQ(shmAddObjectToShm(nullptr, "latin1", "/k/lib/latin1", SHM_OBJ_CHARSET, first), 0);
  // The second character set is refused although it names another package, and the first object
  // stays the one found.
  EXPECT_EQ(shmAddObjectToShm("p9", "latin1", "/k/lib/latin1", SHM_OBJ_CHARSET, second), 2);
  EXPECT_EQ(shmObjectIsLoaded("", "latin1"), 0);
  EXPECT_EQ(shmGetObjectByFN("/k/lib/latin1"), first);
  EXPECT_EQ(shmGetObjectByFN("/k/lib/none"), nullptr);
  EXPECT_EQ(shmGetObjectByFN(nullptr), nullptr);
}

TEST_F(StoreTest, RefusedAdditions) {
  make_static();
  void* o = object(0);
  // One character over the limit: a key of 255 characters is accepted at the end of the table of
  // cases.
  const std::string long_key(256, 'k');
  struct Case {
    const char* package;
    const char* description;
    const char* key;
    int type;
  } cases[] = {
      {"p", "d", "k", -1},
      {nullptr, "d", "k", SHM_OBJ_OBJECT},
      {"p", nullptr, "k", SHM_OBJ_OBJECT},
      {"p", "d", nullptr, SHM_OBJ_OBJECT},
      {"p", "d", long_key.c_str(), SHM_OBJ_OBJECT},
      {"twelve_chars", "d", "k", SHM_OBJ_OBJECT},
  };
  for (const Case& c : cases) EXPECT_EQ(shmAddObjectToShm(c.package, c.description, c.key, c.type, o), -1);
  EXPECT_EQ(shmAddObjectToShm("p", "d", std::string(255, 'k').c_str(), SHM_OBJ_OBJECT, o), 0);
  // Only the loader adds.
  shm_store_forget();
  // The store is attached again without an allocator, so even a well-formed addition must fail
  // with -1.
  shmSetShmContents(slot_);
  EXPECT_EQ(shmAddObjectToShm("p", "d2", "k2", SHM_OBJ_OBJECT, o), -1);
}

// A description counts as a tools object if "xq" stands at its start or right after its first
// letter, as in "xqadv111" and "oxqstpstdlib". Such objects are added under "ab" here but must be
// found under each combination, while "ocustomer" is visible to "ab" alone.
TEST_F(StoreTest, ToolsPackageObjectsAreSharedByEveryCombination) {
  make_static();
  void* tool = object(1);
  void* own = object(2);
  void* tool2 = object(3);
  ASSERT_EQ(shmAddObjectToShm("ab", "xqadv111", "/k/xq/xqadv111", SHM_OBJ_OBJECT, tool), 0);
  ASSERT_EQ(shmAddObjectToShm("ab", "oxqstpstdlib", "/k/xq/oxqstpstdlib", SHM_OBJ_OBJECT, tool2), 0);
  ASSERT_EQ(shmAddObjectToShm("ab", "ocustomer", "/k/ab/ocustomer", SHM_OBJ_OBJECT, own), 0);
  char buffer[12];
  for (const char* combination : {"package=ab", "package=zz", "package="}) {
    shmNewPackage(combination, buffer, sizeof buffer);
    EXPECT_EQ(shmGetObject("xqadv111"), tool) << combination;
    EXPECT_EQ(shmGetObject("oxqstpstdlib"), tool2) << combination;
    EXPECT_EQ(shmGetObject("ocustomer"), std::string(buffer) == "ab" ? own : nullptr) << combination;
  }
}

// Searching by file name ignores case, but hiding does not, so "/K/oabc" must leave the entry
// alone. Once hidden, the entry is gone for searches by key and by package, and for a second
// attempt to hide it.
TEST_F(StoreTest, HiddenEntriesAreNoLongerFound) {
  make_static();
  void* o = object(1);
  ASSERT_EQ(shmAddObjectToShm("ab", "oabc", "/k/oabc", SHM_OBJ_OBJECT, o), 0);
  EXPECT_EQ(shmHideObjectInShm("ab", "oabc", "/K/oabc"), -1);  // exact key only
  EXPECT_EQ(shmHideObjectInShm("ab", "oabc", "/k/oabc"), 0);
  EXPECT_EQ(shmGetObjectByFN("/k/oabc"), nullptr);
  EXPECT_EQ(shmObjectIsLoaded("ab", "oabc"), 0);
  EXPECT_EQ(shmHideObjectInShm("ab", "oabc", "/k/oabc"), -1);
  EXPECT_EQ(shmHideObjectInShm(nullptr, "oabc", "/k/oabc"), -1);
}

TEST_F(StoreTest, FilesFoundByTheirFullName) {
  make_static();
  void* charset = object(1);
  // The key is the full path below the installation directory, while shmGetVssObject is given only
  // the part relative to it.
  const std::string vss = std::string(get_kse()) + "/lib/vss/latin1";
  ASSERT_EQ(shmAddObjectToShm(nullptr, "latin1", vss.c_str(), SHM_OBJ_CHARSET, charset), 0);
  EXPECT_EQ(shmGetVssObject("lib/vss/latin1"), charset);
  // A name that opens is looked up under the file name it opened as.
  const std::string file = inst_.root() + "/odata";
  ksetest::write_file(file, "x");
  void* data = object(2);
  ASSERT_EQ(shmAddObjectToShm("ab", "odata", file.c_str(), SHM_OBJ_OBJECT, data), 0);
  EXPECT_EQ(shmGetObjectByDesc(file.c_str()), data);
  EXPECT_EQ(shmGetObjectByDesc((file + ".missing").c_str()), nullptr);
  // The entry was added as an object, so asking for a dictionary of the same name finds nothing.
  EXPECT_EQ(shmGetObjectByType("odata", SHM_OBJ_DICTIONARY), nullptr);
}

// Both folds, the bucket of every key and of every (package, description),
// against Python; the name table's order is also what SshmLoop walks.
TEST_F(StoreTest, BucketsAgreeWithPython) {
  make_static();
  std::vector<std::array<std::string, 3>> rows;  // package, description, key
  // A fixed seed gives the same rows on each run, so a mismatch can be reproduced.
  std::mt19937 random(7);
  // The last two bytes lie above 127. They make the folds show that characters are taken as
  // signed: 0xe9 counts as -23, not 233.
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._\xe9\xfc";
  for (int i = 0; i < 400; ++i) {
    // Every seventh row and every eleventh get a tools prefix, so both ways of filling the package
    // table occur. Row 77 meets both conditions and gets "xq", because 7 is tested first.
    std::string description = i % 7 == 0 ? "xq" : (i % 11 == 0 ? "oxq" : "o");
    std::string key = "/kse/pkg/";
    for (int n = 3 + static_cast<int>(random() % 40); n > 0; --n) {
      char c = letters[random() % letters.size()];
      key += c;
      if (c != '/') description += c;
    }
    // The row number is appended to keep keys and descriptions apart, since each addition below
    // must return 0.
    key += std::to_string(i);
    description += std::to_string(i);
    // Every third row has an empty package name and the others use "p0" to "p4". Row 7, for
    // example, is in "p2" and has a description starting with "xq".
    rows.push_back({i % 3 ? "p" + std::to_string(i % 5) : "", description, key});
  }
  std::map<std::string, int> name_bucket_of;
  std::string input;
  for (auto& r : rows) {
    ASSERT_EQ(shmAddObjectToShm(r[0].c_str(), r[1].c_str(), r[2].c_str(), SHM_OBJ_OBJECT, nullptr), 0) << r[2];
    input += r[0] + "\t" + r[1] + "\t" + r[2] + "\n";
  }
  ShmObjectStore* s = static_store();
  // Finds a key by walking all chains instead of computing its bucket, so the answer shows where
  // the store really put it. The same walk serves both tables because entries of the package table
  // carry the key too. The result is -1 if no chain holds it.
  auto bucket_of = [&](uint32_t table, const std::string& key) {
    for (uint32_t b = 0; b < s->nbuckets; ++b)
      for (uint32_t a = at<uint32_t>(table)[b]; a; a = at<ShmObjectEntry>(a)->next)
        if (key == at<const char>(at<ShmObjectEntry>(a)->key)) return static_cast<int>(b);
    return -1;
  };
  std::string ours;
  for (auto& r : rows)
    ours +=
        std::to_string(bucket_of(s->name_table, r[2])) + " " + std::to_string(bucket_of(s->package_table, r[2])) + "\n";
  // Each byte is multiplied by its position, counted from 1, and by 53, then added to the running
  // value, which is reduced modulo 101 at once. A key starting "/k" gives 47*1*53 = 2491, so 67,
  // then 67 + 107*2*53 = 11409, so 97. Only the name table folds case. The package table folds the
  // package and then the description, starting from the first result but counting positions from 1
  // again; tools objects fold the description twice, which makes their bucket independent of the
  // package.
  const std::string theirs = python(R"PY(
import sys
N, M = 101, 53
def fold(h, text, lower):
    for i, b in enumerate(text, 1):
        c = b - 256 if b > 127 else b
        if lower and 65 <= c <= 90: c += 32
        h = (h + (c * i * M) % 2**32) % 2**32 % N
    return h
for line in open(sys.argv[1], 'rb').read().split(b'\n')[:-1]:
    package, description, key = line.split(b'\t')
    tools = description[:2] == b'xq' or description[1:3] == b'xq'
    p = fold(fold(0, description, False), description, False) if tools else fold(fold(0, package, False), description, False)
    print(fold(0, key, True), p)
)PY",
                                    input);
  EXPECT_EQ(ours, theirs);
  // The loop visits the name table bucket by bucket.
  std::vector<std::string> keys;
  SshmLoop([](void* user, const char* key, const char*, const char*, void*,
              int) { static_cast<std::vector<std::string>*>(user)->push_back(key); },
           &keys);
  // Equal sizes show that no entry was skipped or repeated; the comparison of neighbours then
  // shows that bucket numbers never go down.
  ASSERT_EQ(keys.size(), rows.size());
  for (size_t i = 1; i < keys.size(); ++i)
    EXPECT_LE(bucket_of(s->name_table, keys[i - 1]), bucket_of(s->name_table, keys[i]));
}

// ---- Dynamic store ----------------------------------------------------------

struct stat status_of(uint32_t device, uint64_t inode, int32_t mtime) {
  // All other fields are zeroed, so made-up records differ only in the device, inode and time set
  // here.
  struct stat st {};
  st.st_dev = device;
  st.st_ino = inode;
  st.st_mtime = mtime;
  return st;
}

// A file is identified by its base name together with its status; the directory does not count.
// The test loads as the manager, publishes the root through the slot, then reads it back as
// another process would.
TEST_F(StoreTest, DynamicStoreWithRealFiles) {
  sds_set_alloc(brk_allocator);
  sds_set_base(*slot_);
  const std::string a = inst_.root() + "/oalpha", b = inst_.root() + "/obeta";
  ksetest::write_file(a, "alpha");
  ksetest::write_file(b, "beta");
  struct stat sa, sb;
  ASSERT_EQ(stat(a.c_str(), &sa), 0);
  ASSERT_EQ(stat(b.c_str(), &sb), 0);
  void* oa = object(1);
  void* ob = object(2);
  EXPECT_EQ(sds_add(a.c_str(), &sa, oa), 1);
  EXPECT_EQ(sds_add(b.c_str(), &sb, ob), 1);
  EXPECT_EQ(sds_add((inst_.root() + "/other").c_str(), &sa, ob), -1);  // same inode, another name
  // The root has to be written to the slot before the store is forgotten, or the reader below
  // would have nothing to start from.
  sds_get_base(slot_);
  // A reader takes the root from the slot.
  shm_store_forget();
  sds_set_base(*slot_);
  EXPECT_EQ(sds_search(a.c_str(), &sa), oa);
  EXPECT_EQ(sds_search(b.c_str(), &sb), ob);
  EXPECT_EQ(sds_search((inst_.root() + "/elsewhere/oalpha").c_str(), &sa), oa);  // base name and status
  EXPECT_EQ(sds_search((inst_.root() + "/renamed").c_str(), &sa), nullptr);
  EXPECT_EQ(sds_add(a.c_str(), &sa, oa), 0);  // readers never add
  // A changed file is not found until its new time is recorded.
  struct stat changed = sa;
  changed.st_mtime += 10;
  EXPECT_EQ(sds_search(a.c_str(), &changed), nullptr);
  EXPECT_EQ(sds_change(a.c_str(), &changed, ob), 0);  // readers: no allocator
  sds_set_alloc(brk_allocator);
  // The return value is 0 here as it was for the reader, so the two searches that follow are what
  // prove the new time and object were recorded: the new status finds the object and the old one
  // no longer does.
  EXPECT_EQ(sds_change(a.c_str(), &changed, ob), 0);
  EXPECT_EQ(sds_search(a.c_str(), &changed), ob);
  EXPECT_EQ(sds_search(a.c_str(), &sa), nullptr);
  EXPECT_EQ(sds_change((inst_.root() + "/x").c_str(), &changed, ob), -1);
}

// Text before "!" names the host, and host, device and inode together tell files apart: five
// entries here share the base name "f" and inode 100. Devices are added in the order 9, 3, 6 so
// that the ascending order seen later must come from the store.
TEST_F(StoreTest, HostsDevicesAndLongNames) {
  sds_set_alloc(brk_allocator);
  const struct stat s1 = status_of(9, 100, 5), s2 = status_of(3, 100, 5), s3 = status_of(6, 100, 5);
  EXPECT_EQ(sds_add("hostb!/x/f", &s1, object(1)), 1);
  EXPECT_EQ(sds_add("/x/f", &s1, object(2)), 1);
  EXPECT_EQ(sds_add("/x/f", &s2, object(3)), 1);
  EXPECT_EQ(sds_add("/x/f", &s3, object(4)), 1);
  EXPECT_EQ(sds_add("hosta!/x/f", &s2, object(5)), 1);
  // Base names and host names may have at most 31 characters. One of 32 is refused with 0, and the
  // 31-character name below is accepted.
  EXPECT_EQ(sds_add(("/x/" + std::string(32, 'n')).c_str(), &s1, object(6)), 0);
  EXPECT_EQ(sds_add((std::string(32, 'h') + "!/x/f").c_str(), &s1, object(6)), 0);
  const struct stat s4 = status_of(9, 101, 5), s5 = status_of(4, 100, 5);
  EXPECT_EQ(sds_add(("/x/" + std::string(31, 'n')).c_str(), &s4, object(7)), 1);
  // The loop's callback gets no user pointer and the lambda captures nothing, so the results go to
  // a static vector. It is cleared first because it outlives a single run of the test.
  static std::vector<std::string> seen;
  seen.clear();
  sds_loop([](const char* name, const struct stat* st, void* o) {
    seen.push_back(std::string(name) + " " + std::to_string(st->st_dev) + " " + std::to_string(st->st_ino) + " " +
                   std::to_string(st->st_mtime) + " " + static_cast<const char*>(o));
  });
  // Nodes of one host in ascending device order; every host keeps its own.
  std::vector<std::string> local, remote;
  for (const std::string& s : seen) (s.find('!') == std::string::npos ? local : remote).push_back(s);
  EXPECT_EQ(local, (std::vector<std::string>{"f 3 100 5 object 3", "f 6 100 5 object 4", "f 9 100 5 object 2",
                                             std::string(31, 'n') + " 9 101 5 object 7"}));
  EXPECT_EQ(std::count(remote.begin(), remote.end(), "hostb!f 9 100 5 object 1"), 1);
  EXPECT_EQ(std::count(remote.begin(), remote.end(), "hosta!f 3 100 5 object 5"), 1);
  EXPECT_STREQ(static_cast<const char*>(sds_search("hosta!/y/f", &s2)), "object 5");
  // Device 9 is known for "hostb" and for local files, but not for "hosta", so a match on another
  // host must not be used.
  EXPECT_EQ(sds_search("hosta!/y/f", &s1), nullptr);
  // No node exists for device 4, although name, inode and time all match other entries.
  EXPECT_EQ(sds_search("/y/f", &s5), nullptr);
}

// 7 and 65543 have the same low 16 bits, and name, device and time are equal too, so only the
// upper half of the inode separates the two files.
TEST_F(StoreTest, InodesThatShareTheirLow16BitsStayApart) {
  sds_set_alloc(brk_allocator);
  const struct stat low = status_of(1, 7, 99), high = status_of(1, 7 + 65536, 99);
  void* first = object(1);
  void* second = object(2);
  EXPECT_EQ(sds_add("/a/oname", &low, first), 1);
  EXPECT_EQ(sds_add("/b/oname", &high, second), 1);
  EXPECT_EQ(sds_search("/a/oname", &low), first);
  EXPECT_EQ(sds_search("/b/oname", &high), second);
}

// Walks the pages of the only local node: the counts, and checks order,
// links and highest keys on the way.
std::vector<int> page_counts(uint32_t root) {
  std::vector<int> counts;
  SdsDeviceNode* n = at<SdsDeviceNode>(root);
  uint32_t previous = 0;
  uint32_t last_key = 0;
  bool first = true;
  for (uint32_t a = n->first_page; a; a = at<SdsPage>(a)->next) {
    SdsPage* p = at<SdsPage>(a);
    EXPECT_EQ(p->prev, previous);
    EXPECT_LE(p->count, 256);
    for (int i = 0; i < p->count; ++i) {
      // The last key is carried over from page to page, so keys must rise strictly across page
      // borders as well, which also rules out duplicates. Only the very first entry has nothing to
      // be compared with.
      if (!first) {
        EXPECT_LT(last_key, p->entry[i].key);
      }
      last_key = p->entry[i].key;
      first = false;
    }
    // An empty page has no last entry to compare its highest key with.
    if (p->count > 0) {
      EXPECT_EQ(p->highest, p->entry[p->count - 1].key);
    }
    counts.push_back(p->count);
    previous = a;
  }
  return counts;
}

TEST_F(StoreTest, APageBetweenFullNeighboursGetsHalfTheEntries) {
  sds_set_alloc(brk_allocator);
  void* o = object(0);
  // 768 even inodes in rising order fill three pages of 256 completely, holding 2 to 512, 514 to
  // 1024 and 1026 to 1536. The odd numbers stay free for insertions into the middle.
  for (uint32_t key = 2; key <= 1536; key += 2) {
    const struct stat st = status_of(1, key, 0);
    ASSERT_EQ(sds_add("/o", &st, o), 1) << key;
  }
  uint32_t root;
  sds_get_base(&root);
  EXPECT_EQ(page_counts(root), (std::vector<int>{256, 256, 256}));
  // 701 belongs in the second page, which is full and has full pages on both sides. A new page is
  // linked in behind it, and the 257 entries are shared out as 129 and 128.
  const struct stat middle = status_of(1, 701, 0);
  ASSERT_EQ(sds_add("/o", &middle, o), 1);
  EXPECT_EQ(page_counts(root), (std::vector<int>{256, 129, 128, 256}));
  // A duplicate is refused with -1 and must not move any entries, so the counts stay as they were.
  EXPECT_EQ(sds_add("/o", &middle, o), -1);
  EXPECT_EQ(page_counts(root), (std::vector<int>{256, 129, 128, 256}));
  // The neighbour with room takes entries next.
  const struct stat low = status_of(1, 3, 0);
  ASSERT_EQ(sds_add("/o", &low, o), 1);
  EXPECT_EQ(page_counts(root), (std::vector<int>{193, 193, 128, 256}));
  // Entries have moved between pages by now, so each original inode is searched again to show that
  // none was lost or left under a wrong highest key.
  for (uint32_t key = 2; key <= 1536; key += 2) {
    const struct stat st = status_of(1, key, 0);
    ASSERT_EQ(sds_search("/o", &st), o) << key;
  }
}

TEST_F(StoreTest, ManyFilesInRandomOrder) {
  sds_set_alloc(brk_allocator);
  std::vector<uint32_t> keys;
  // 100003 is prime and does not divide 7919, so the 6000 inodes are distinct and none is zero.
  // The largest product, 6000 * 7919 = 47514000, fits in 32 bits.
  for (uint32_t k = 1; k <= 6000; ++k) keys.push_back(k * 7919 % 100003);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
  std::map<uint32_t, void*> objects;
  for (uint32_t k : keys) {
    void* o = object(static_cast<int>(k));
    objects[k] = o;
    const struct stat st = status_of(2, k, static_cast<int32_t>(k));
    ASSERT_EQ(sds_add("/pkg/file", &st, o), 1) << k;
  }
  uint32_t root;
  sds_get_base(&root);
  // Besides counting, this checks order and links after many splits and moves; the total then
  // shows that no entry was lost or doubled.
  std::vector<int> counts = page_counts(root);
  int total = 0;
  for (int c : counts) total += c;
  EXPECT_EQ(total, 6000);
  for (auto& [k, o] : objects) {
    const struct stat st = status_of(2, k, static_cast<int32_t>(k));
    ASSERT_EQ(sds_search("/pkg/file", &st), o) << k;
    // The time equals the inode number for each file, so a status one second later must miss even
    // though name, device and inode match.
    const struct stat stale = status_of(2, k, static_cast<int32_t>(k) + 1);
    ASSERT_EQ(sds_search("/pkg/file", &stale), nullptr) << k;
  }
}

}  // namespace
