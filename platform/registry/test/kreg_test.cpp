// The registry stand-in: keys and values, the file's checks, owner-only
// storage, and writers killed in the middle of an update.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "platform/registry/kreg.h"
#include "test/support/kse_test.h"

namespace {

// Runs the registry against a real tree file. Each test gets its own temporary folder, and
// KSE_REGISTRY points below it, so no test sees another's keys. The first three tests call the
// single operations in-process and compare them with each other, with load() or with the bytes and
// modes on disk. The last two kill a kreg_testprog child in the middle of its updates and let
// generation_of judge from the tree left behind whether an update was ever seen half done.
class Registry : public ::testing::Test {
 protected:
  ksetest::TempDir dir{"kreg"};
  // Members are built in this order and destroyed in reverse: root needs dir, and env needs root.
  std::string root = dir.file("reg");
  ksetest::ScopedEnv env{"KSE_REGISTRY", root};
};

TEST_F(Registry, KeysAndValuesIgnoreCase) {
  using namespace kreg;
  EXPECT_EQ(set_value("SOFTWARE\\Kelo\\prod", string_value("KSE", "/opt/kse")), ERROR_SUCCESS);
  // The other spelling must lead into the existing "prod" key. A second key differing only in case
  // would show up in the enumeration below.
  EXPECT_EQ(set_value("software\\kelo\\PROD\\Environment", dword_value("Count", 7)), ERROR_SUCCESS);
  EXPECT_EQ(set_value("SOFTWARE\\Kelo\\Alpha", string_value("x", "")), ERROR_SUCCESS);
  Value v;
  ASSERT_EQ(get_value("Software\\KELO\\prod", "kse", &v), ERROR_SUCCESS);
  EXPECT_EQ(value_text(v), "/opt/kse");
  EXPECT_EQ(v.type, REG_SZ);
  // Eight characters plus the stored NUL; the explicit length 9 keeps the NUL in the expected
  // string.
  EXPECT_EQ(v.data, std::string("/opt/kse\0", 9));
  ASSERT_EQ(get_value("SOFTWARE\\Kelo\\prod\\Environment", "COUNT", &v), ERROR_SUCCESS);
  EXPECT_EQ(value_dword(v), 7u);
  EXPECT_EQ(get_value("SOFTWARE\\Kelo\\prod", "missing", &v), ERROR_FILE_NOT_FOUND);

  std::string name;
  // "Alpha" was created last but comes first, since subkeys are listed in sorted order. An index
  // past the end and a missing key give different results.
  EXPECT_EQ(enum_key("SOFTWARE\\Kelo", 0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "Alpha");
  EXPECT_EQ(enum_key("SOFTWARE\\Kelo", 1, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "prod");
  EXPECT_EQ(enum_key("SOFTWARE\\Kelo", 2, &name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(enum_key("SOFTWARE\\Nothing", 0, &name), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(delete_key("SOFTWARE\\Kelo\\prod"), ERROR_KEY_HAS_CHILDREN);
  EXPECT_EQ(delete_value("SOFTWARE\\Kelo\\prod", "KSE"), ERROR_SUCCESS);
  // ERROR_NO_MORE_ITEMS rather than ERROR_FILE_NOT_FOUND: the key outlives its last value.
  EXPECT_EQ(enum_value("SOFTWARE\\Kelo\\prod", 0, &v), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(delete_tree("SOFTWARE\\Kelo\\prod"), ERROR_SUCCESS);
  EXPECT_EQ(key_exists("SOFTWARE\\Kelo\\prod\\Environment"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key_exists("SOFTWARE\\Kelo\\Alpha"), ERROR_SUCCESS);
  EXPECT_EQ(delete_key("SOFTWARE\\Kelo\\Alpha"), ERROR_SUCCESS);
}

// A single value is read straight from the file: it agrees with the whole
// tree for every key and value (first, middle and last keys, a value after
// others, names in other cases, keys that are prefixes of others), and a
// missing key, value or file reads as not found.
TEST_F(Registry, ValueReadAgreesWithTheTree) {
  using namespace kreg;
  Value v;
  EXPECT_EQ(get_value("SOFTWARE\\Kelo", "x", &v), ERROR_FILE_NOT_FOUND);  // no file yet
  const char* const keys[] = {"A", "SOFTWARE\\Kelo", "SOFTWARE\\Kelo\\prod", "SOFTWARE\\Kelo\\prod2", "zz\\Last"};
  for (const char* key : keys)
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(set_value(key, string_value("Val" + std::to_string(i), std::string(key) + "/" + std::to_string(i))),
                ERROR_SUCCESS);
  // Four different bytes, so a number read in the wrong byte order cannot pass.
  ASSERT_EQ(set_value("SOFTWARE\\Kelo\\prod", dword_value("Count", 0x01020304)), ERROR_SUCCESS);
  Tree tree;
  ASSERT_EQ(load(&tree), ERROR_SUCCESS);
  for (const Key& key : tree.keys) {
    std::string upper = key.path;
    // toupper is defined only for unsigned char values and EOF, hence the cast; the same holds for
    // tolower below.
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const Value& want : key.values)
      for (const std::string& path : {key.path, upper, "\\" + key.path + "\\"}) {
        Value got;
        std::string lower = want.name;
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(get_value(path, lower, &got), ERROR_SUCCESS) << path << " " << want.name;
        // The name comes back as it was stored, not in the lower case it was asked for.
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.data, want.data);
      }
  }
  ASSERT_EQ(get_value("software\\kelo\\PROD", "count", &v), ERROR_SUCCESS);
  EXPECT_EQ(value_dword(v), 0x01020304u);
  // Near misses: "pro" and "Val" are beginnings of stored names, and "Val00" extends one. A
  // comparison that stops at the shorter length would find them.
  EXPECT_EQ(get_value("SOFTWARE\\Kelo\\pro", "Val0", &v), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(get_value("SOFTWARE\\Kelo\\prod", "Val", &v), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(get_value("SOFTWARE\\Kelo\\prod", "Val00", &v), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(get_value("nothing", "Val0", &v), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, StorageIsOwnerOnlyAndChecked) {
  using namespace kreg;
  ASSERT_EQ(create_key("SOFTWARE\\Kelo"), ERROR_SUCCESS);
  struct stat st {};
  ASSERT_EQ(stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((root + "/registry").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Every truncation of a good file is refused, never read as a smaller tree.
  ASSERT_EQ(set_value("SOFTWARE\\Kelo\\e", string_value("name", "value")), ERROR_SUCCESS);
  std::string good = ksetest::read_file(root + "/registry");
  // Starts at 0: an empty file is damaged, unlike a missing one, which reads as an empty tree.
  for (size_t n = 0; n < good.size(); ++n) {
    ASSERT_TRUE(ksetest::write_file(root + "/registry", good.substr(0, n), 0600));
    Tree tree;
    EXPECT_EQ(load(&tree), ERROR_INVALID_DATA) << n;
    Value v;
    EXPECT_EQ(get_value("SOFTWARE\\Kelo\\e", "name", &v), ERROR_INVALID_DATA) << n;
  }
  std::string bad = good;
  bad[13] = '\x7f';  // a path length past the end
  ASSERT_TRUE(ksetest::write_file(root + "/registry", bad, 0600));
  Value v;
  EXPECT_EQ(get_value("SOFTWARE\\Kelo\\e", "name", &v), ERROR_INVALID_DATA);
  // A change must fail too; starting afresh from an unreadable tree would wipe the keys it held.
  EXPECT_EQ(set_value("SOFTWARE\\Kelo\\e", string_value("name", "x")), ERROR_INVALID_DATA);
  // Bytes behind the end mark are refused as well.
  ASSERT_TRUE(ksetest::write_file(root + "/registry", good + "x", 0600));
  EXPECT_EQ(get_value("SOFTWARE\\Kelo\\e", "name", &v), ERROR_INVALID_DATA);
  ASSERT_TRUE(ksetest::write_file(root + "/registry", good, 0600));
  EXPECT_EQ(get_value("SOFTWARE\\Kelo\\e", "name", &v), ERROR_SUCCESS);

  // The file itself is still good here, so the refusal comes from the folder's mode alone.
  ASSERT_EQ(chmod(root.c_str(), 0777), 0);
  EXPECT_EQ(get_value("SOFTWARE\\Kelo\\e", "name", &v), ERROR_ACCESS_DENIED);
  ASSERT_EQ(chmod(root.c_str(), 0700), 0);
  // Giving the folder to another user takes root's rights, so other users skip this check.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
    EXPECT_EQ(get_value("SOFTWARE\\Kelo\\e", "name", &v), ERROR_ACCESS_DENIED);
    ASSERT_EQ(chown(root.c_str(), 0, 0), 0);
  }
}

// All values of the key from one generation: the old tree or the new one.
int generation_of(const std::string& key, int values) {
  kreg::Tree tree;
  EXPECT_EQ(kreg::load(&tree), kreg::ERROR_SUCCESS);
  kreg::Key* k = tree.find(key);
  // No key yet: the writer died before its first update was in place.
  if (k == nullptr) return -1;
  EXPECT_EQ(static_cast<int>(k->values.size()), values);
  std::string first = kreg::value_text(k->values[0]);
  // The generation stands between "g" and "-": in "g12-0" the dash is at 3, so substr(1, 2) gives
  // "12".
  int generation = std::stoi(first.substr(1, first.find('-') - 1));
  for (int i = 0; i < values; ++i)
    EXPECT_EQ(kreg::value_text(*kreg::Tree::value(k, "v" + std::to_string(i))),
              "g" + std::to_string(generation) + "-" + std::to_string(i));
  return generation;
}

TEST_F(Registry, WriterKilledBetweenWritingAndReplacingLeavesTheOldTree) {
  const std::string key = "SOFTWARE\\Kelo\\killed";
  const std::string prog = ksetest::peer_path("kreg_testprog");
  ASSERT_EQ(ksetest::run_program({prog, "fill", key, "50", "1", "1"}).status, 0);
  ASSERT_EQ(generation_of(key, 50), 1);
  ksetest::RunOptions stall;
  stall.env = {"KSE_REGISTRY_STALL=20000"};
  ksetest::Child writer({prog, "fill", key, "50", "2", "1"}, stall);
  // The marker shows that the writer has reached its pause, so the kill lands before the rename
  // and not at a chance moment.
  ASSERT_TRUE(ksetest::eventually([&] { return ksetest::file_exists(root + "/stalled"); }));
  writer.signal(SIGKILL);
  // 128 + 9 = 137: the writer died of the signal and did not finish by itself.
  EXPECT_EQ(writer.wait(), 128 + SIGKILL);
  EXPECT_TRUE(ksetest::file_exists(root + "/registry.tmp"));  // the new tree, never put in place
  EXPECT_EQ(generation_of(key, 50), 1);
  // The next writer goes on from the old tree.
  ASSERT_EQ(ksetest::run_program({prog, "fill", key, "50", "3", "1"}).status, 0);
  // Generation 3, not 2, so the result cannot be mistaken for the killed writer's tree.
  EXPECT_EQ(generation_of(key, 50), 3);
}

TEST_F(Registry, WritersKilledAtRandomLeaveAWholeTree) {
  const std::string key = "SOFTWARE\\Kelo\\random";
  const std::string prog = ksetest::peer_path("kreg_testprog");
  // The fixed seed repeats the delays; where each kill lands still depends on scheduling.
  std::mt19937 random(29);
  int last = 0;
  for (int round = 0; round < 8; ++round) {
    // Continues above the last generation seen, so numbers only grow: after 12 it writes 13 to
    // 1012. The high count is there to keep the writer busy until the kill.
    ksetest::Child writer({prog, "fill", key, "200", std::to_string(last + 1), "1000"});
    // 5 to 44 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 40));
    writer.signal(SIGKILL);
    writer.wait();
    int now = generation_of(key, 200);
    if (now != -1) {
      // Equal is allowed: a writer killed before its first update leaves the previous round's
      // tree.
      EXPECT_GE(now, last);
      last = now;
    }
  }
}

}  // namespace
