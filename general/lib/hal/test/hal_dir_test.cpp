// Directory listings of the host layer, held against find(1).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/hal/hal.h"
#include "general/lib/hal/test/hal_test_util.h"

namespace {

using hal_test::run;
using hal_test::write_file;

// Lists scratch directories through numbered slots and compares what comes back with find(1) run
// on the same place. A typical test builds files, opens a slot with HAL_opendir or HAL_opentree,
// empties it through drain() into name and Listed pairs, and loads those into a map or set so that
// order does not matter. HalDir supplies the reference listing, and HalTree adds a small nested
// tree for the recursive cases. Slots are state of the whole process, so the fixture closes them
// after each test; the test that expects exact slot numbers relies on that.
struct Listed {
  int kind;
  int mode;
  uint32_t size;
  bool operator==(const Listed&) const = default;
};

// Every entry of a slot, in listing order.
std::vector<std::pair<std::string, Listed>> drain(int slot, int mask = 0) {
  std::vector<std::pair<std::string, Listed>> out;
  // HAL_readdir gives null both at the end and for a bad mask, so an empty result alone does not
  // tell the two apart.
  while (const HalDirEntry* e = HAL_readdir(slot, mask)) {
    EXPECT_EQ(e->name_length, static_cast<int32_t>(std::strlen(e->name)));
    // Name and fields are copied here, so the result stays usable after the slot is closed and its
    // records are gone.
    out.push_back({e->name, {e->kind, e->mode, e->size}});
  }
  return out;
}

class HalDir : public hal_test::ScratchDir {
 protected:
  // Several tests leave slots open on purpose. Closing a slot that is already free only returns
  // -3, so the loop can run over the whole range without tracking which are in use.
  void TearDown() override {
    for (int i = 0; i < HAL_MAX_DIRS; i++) HAL_closedir(i);
    ScratchDir::TearDown();
  }

  // name -> {kind, size} as find(1) sees them, following symbolic links
  // (a dangling one stays a link).
  std::map<std::string, std::pair<int, uint32_t>> find_listing(const std::string& top, int depth) {
    // The path is printed last because it may contain blanks; -mindepth 1 keeps the top directory
    // itself out of the result.
    std::string out =
        run("find -L '" + top + "' -mindepth 1 -maxdepth " + std::to_string(depth) + " -printf '%y %s %p\\n'");
    std::map<std::string, std::pair<int, uint32_t>> m;
    std::istringstream in(out);
    std::string type, path;
    uint32_t size;
    // Type and size end at a blank, and the rest of the line is the path: "f 3 /t/with space"
    // becomes "/t/with space" -> {4, 3}. Directories get size 0, as the host layer reports them,
    // and whatever is not a directory counts as kind 4, a dangling link included.
    while (in >> type >> size && std::getline(in >> std::ws, path))
      m[path] = type == "d" ? std::pair{1, 0u} : std::pair{4, size};
    return m;
  }
};

TEST_F(HalDir, ListingMatchesFindInAnyOrder) {
  write_file(path("empty"), "");
  write_file(path("small.txt"), "hello");
  // A leading dot must not hide an entry, and the size lies above one 4096-byte block.
  write_file(path(".hidden"), std::string(5000, 'x'));
  write_file(path("with space"), "abc");
  mkdir(path("sub").c_str(), 0755);
  mkdir(path("sub.d").c_str(), 0700);
  symlink("sub", path("link_to_dir").c_str());
  symlink("small.txt", path("link_to_file").c_str());
  symlink("nowhere", path("dangling").c_str());

  int slot = HAL_opendir(dir_.c_str());
  ASSERT_GE(slot, 0);
  std::map<std::string, std::pair<int, uint32_t>> ours;
  for (auto& [name, e] : drain(slot)) {
    // emplace refuses a name that is already there, so an entry listed twice fails here instead of
    // vanishing in the map.
    EXPECT_TRUE(ours.emplace(dir_ + "/" + name, std::pair{e.kind, e.size}).second) << name;
  }
  EXPECT_EQ(ours, find_listing(dir_, 1));
  EXPECT_EQ(ours.count(dir_ + "/."), 0u);
  EXPECT_EQ(ours.count(dir_ + "/.."), 0u);
  EXPECT_EQ(HAL_closedir(slot), 0);
}

// The mode is a sum: 1 for readable, 2 for writable, 4 for a program. A program has an execute bit
// or a known ending in any letter case, and that ending must start at the name's first dot:
// RUN.EXE with 0644 gives 1+2+4 = 7, while a.b.exe with 0644 stays at 3.
TEST_F(HalDir, ModeBitsFollowReadOnlyAndProgramEndings) {
  const struct {
    const char* name;
    mode_t perm;
    int mode;
  } cases[] = {
      {"plain.txt", 0644, 3},  {"readonly.txt", 0444, 1}, {"RUN.EXE", 0644, 7}, {"x.Cmd", 0444, 5},
      {"tool.bat", 0600, 7},   {"c.com", 0644, 7},        {"a.b.exe", 0644, 3}, {"a.exe.txt", 0644, 3},
      {".exe", 0644, 7},       {"exe", 0644, 3},          {"script", 0755, 7},  {"ownerx", 0744, 7},
      {"ro_program", 0555, 5},
  };
  for (const auto& c : cases) write_file(path(c.name), "data", c.perm);
  mkdir(path("dir.exe").c_str(), 0555);

  int slot = HAL_opendir(dir_.c_str());
  ASSERT_GE(slot, 0);
  std::map<std::string, Listed> got;
  for (auto& [name, e] : drain(slot)) got[name] = e;
  // Size 4 is the length of "data". A name missing from the listing yields a zeroed Listed here,
  // whose kind 0 cannot match.
  for (const auto& c : cases) EXPECT_EQ(got[c.name], (Listed{HAL_FILE_KIND, c.mode, 4})) << c.name;
  // For directories neither the ending nor the permissions count: 0555 and ".exe" still give mode
  // 3.
  EXPECT_EQ(got["dir.exe"], (Listed{HAL_DIR_KIND, 3, 0}));
}

TEST_F(HalDir, MasksSelectKindsAndRejectBadValues) {
  write_file(path("f1"), "1");
  write_file(path("f2"), "22");
  mkdir(path("d1").c_str(), 0755);
  mkdir(path("d2").c_str(), 0755);
  int slot = HAL_opendir(dir_.c_str());
  ASSERT_GE(slot, 0);

  // Bit 1 selects directories and bit 4 files; bit 2 matches neither, so 3 acts like 1 and 6 like
  // 4. Zero stands for no filter and equals 7.
  const struct {
    int mask;
    std::set<std::string> names;
  } cases[] = {
      {0, {"f1", "f2", "d1", "d2"}},
      {7, {"f1", "f2", "d1", "d2"}},
      {5, {"f1", "f2", "d1", "d2"}},
      {1, {"d1", "d2"}},
      {3, {"d1", "d2"}},
      {4, {"f1", "f2"}},
      {6, {"f1", "f2"}},
      {2, {}},
  };
  for (const auto& c : cases) {
    // The previous drain left the cursor at the end, so without the rewind each later mask would
    // find nothing.
    ASSERT_EQ(HAL_rewinddir(slot), 0);
    std::set<std::string> names;
    for (auto& [name, e] : drain(slot, c.mask)) {
      EXPECT_NE(e.kind & (c.mask == 0 ? 7 : c.mask), 0) << name;
      names.insert(name);
    }
    EXPECT_EQ(names, c.names) << "mask " << c.mask;
  }

  // A mask with no match has walked past every entry.
  ASSERT_EQ(HAL_rewinddir(slot), 0);
  // Mask 2 skips all four entries in its search, which is why the unfiltered read after it finds
  // none left.
  EXPECT_EQ(HAL_readdir(slot, 2), nullptr);
  EXPECT_EQ(HAL_readdir(slot, 0), nullptr);

  // Bad masks fail with EINVAL and leave the cursor alone.
  ASSERT_EQ(HAL_rewinddir(slot), 0);
  // 8 is the first value past the three known bits; -1 has those bits set too but must still be
  // refused.
  for (int bad : {8, 9, 255, -1}) {
    errno = 0;
    EXPECT_EQ(HAL_readdir(slot, bad), nullptr) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
  EXPECT_EQ(drain(slot).size(), 4u);
}

TEST_F(HalDir, ClosedAndInvalidSlots) {
  int slot = HAL_opendir(dir_.c_str());
  ASSERT_GE(slot, 0);
  EXPECT_EQ(HAL_closedir(slot), 0);
  // One slot just closed, one below the range, one just past its end and one far outside: all get
  // the same answer.
  for (int s : {slot, -1, HAL_MAX_DIRS, 1000}) {
    EXPECT_EQ(HAL_readdir(s, 0), nullptr) << s;
    EXPECT_EQ(HAL_rewinddir(s), -3) << s;
    EXPECT_EQ(HAL_closedir(s), -3) << s;
  }
}

TEST_F(HalDir, SlotsRunOutAtSixtyFiveAndFailuresKeepNone) {
  // Failed listings give their slot back.
  for (int i = 0; i < 2 * HAL_MAX_DIRS; i++) {
    // The loop makes more attempts than there are slots. If a failed open kept its slot, the
    // result would change from -2 to -1 with EMFILE partway through.
    errno = 0;
    ASSERT_EQ(HAL_opendir(path("missing").c_str()), -2);
    ASSERT_EQ(errno, ENOENT);
  }
  std::vector<int> open;
  for (int i = 0; i < HAL_MAX_DIRS; i++) {
    int slot = HAL_opendir(dir_.c_str());
    // Slots are handed out from the lowest free number, so this holds only when no earlier test
    // left one open.
    ASSERT_EQ(slot, i);
    open.push_back(slot);
  }
  errno = 0;
  EXPECT_EQ(HAL_opendir(dir_.c_str()), -1);
  EXPECT_EQ(errno, EMFILE);
  errno = 0;
  // Tree listings draw on the same slots as flat ones, so they run out together.
  EXPECT_EQ(HAL_opentree(dir_.c_str(), nullptr, 1), -1);
  EXPECT_EQ(errno, EMFILE);
  // The first free slot is taken next.
  EXPECT_EQ(HAL_closedir(17), 0);
  // Closed in the order 17, 5 but reopened as 5, 17: the lowest free number wins, not the one
  // freed last.
  EXPECT_EQ(HAL_closedir(5), 0);
  EXPECT_EQ(HAL_opendir(dir_.c_str()), 5);
  EXPECT_EQ(HAL_opendir(dir_.c_str()), 17);
}

TEST_F(HalDir, DriveRootsAreTheRootDirectory) {
  // The string is a device prefix of two backslashes and a dot. Its listing holds a single
  // directory entry named "/", not the contents of the root.
  int slot = HAL_opendir("\\\\.");
  ASSERT_GE(slot, 0);
  auto all = drain(slot);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].first, "/");
  EXPECT_EQ(all[0].second, (Listed{HAL_DIR_KIND, 3, 0}));

  // Listing the root itself gives its entries, the first one included.
  slot = HAL_opendir("/");
  ASSERT_GE(slot, 0);
  std::set<std::string> names;
  for (auto& [name, e] : drain(slot)) names.insert(name);
  std::set<std::string> expected;
  std::istringstream in(run("find / -mindepth 1 -maxdepth 1 -printf '%f\\n'"));
  for (std::string line; std::getline(in, line);) expected.insert(line);
  EXPECT_EQ(names, expected);
}

class HalTree : public HalDir {
 protected:
  // Ten entries lie below x, four of them directly in it. The loop link of the sketch is added by
  // the linked-directory test itself, so the other tests see a tree without links.
  void SetUp() override {
    HalDir::SetUp();
    // x/{f1, sub/{f2, deep/{f3, deeper/f4}}, sub2/{g1}, loop -> ., z}
    top_ = path("x");
    mkdir(top_.c_str(), 0755);
    write_file(top_ + "/f1", "1");
    mkdir((top_ + "/sub").c_str(), 0755);
    write_file(top_ + "/sub/f2", "22");
    mkdir((top_ + "/sub/deep").c_str(), 0755);
    write_file(top_ + "/sub/deep/f3", "333");
    mkdir((top_ + "/sub/deep/deeper").c_str(), 0755);
    write_file(top_ + "/sub/deep/deeper/f4", "4444");
    mkdir((top_ + "/sub2").c_str(), 0755);
    write_file(top_ + "/sub2/g1", "g");
    write_file(top_ + "/z", "zz");
  }
  std::string top_;
};

// find(1) without -L does not enter linked directories either.
std::map<std::string, std::pair<int, uint32_t>> find_tree(const std::string& top, int depth) {
  // %Y gives the type of a link's target, so a link to a directory shows as "d" although find does
  // not descend into it. Sizes are set to 0 on both sides, since only names and kinds are
  // compared.
  std::string out = run("find '" + top + "' -mindepth 1 -maxdepth " + std::to_string(depth) + " -printf '%Y %p\\n'");
  std::map<std::string, std::pair<int, uint32_t>> m;
  std::istringstream in(out);
  std::string type, p;
  while (in >> type && std::getline(in >> std::ws, p)) m[p] = {type == "d" ? 1 : 4, 0};
  return m;
}

TEST_F(HalTree, DepthLimitsLevelsAndSubtreesFollowTheirDirectory) {
  // Depth 0 asks for the deepest listing allowed, the same as 256.
  const struct {
    int depth;
    int find_depth;
  } cases[] = {{1, 1}, {2, 2}, {3, 3}, {0, 256}, {256, 256}};
  for (const auto& c : cases) {
    int slot = HAL_opentree(top_.c_str(), nullptr, c.depth);
    ASSERT_GE(slot, 0) << c.depth;
    auto all = drain(slot);
    std::map<std::string, std::pair<int, uint32_t>> got;
    for (auto& [name, e] : all) got[name] = {e.kind, 0};
    EXPECT_EQ(got, find_tree(top_, c.find_depth)) << "depth " << c.depth;

    // Each entry follows its own directory's entry or a sibling's subtree.
    std::string prev = top_;
    for (auto& [name, e] : all) {
      std::string parent = name.substr(0, name.rfind('/'));
      // After x/sub/deep/deeper/f4 the entry x/sub/f2 is fine, because the previous name starts
      // with "x/sub/". After x/sub2 it would fail: the added slash keeps sub2 from passing as part
      // of sub. An entry directly in the top may come at any point.
      EXPECT_TRUE(parent == top_ || prev == parent || prev.rfind(parent + "/", 0) == 0) << name << " after " << prev;
      prev = name;
    }
    EXPECT_EQ(HAL_closedir(slot), 0);
  }
}

TEST_F(HalTree, FullNamesAndEntryModes) {
  write_file(top_ + "/sub/prog.exe", "", 0644);
  write_file(top_ + "/sub/a.b.exe", "", 0444);
  std::string with_slash = top_ + "/";
  int slot = HAL_opentree(with_slash.c_str(), nullptr, 2);
  ASSERT_GE(slot, 0);
  std::map<std::string, Listed> got;
  for (auto& [name, e] : drain(slot)) got[name] = e;
  // The slash ending the top's name must not be doubled when entry names are joined to it.
  EXPECT_EQ(got.count(top_ + "//sub"), 0u);
  EXPECT_EQ(got[top_ + "/sub"], (Listed{HAL_DIR_KIND, 3, 0}));
  EXPECT_EQ(got[top_ + "/sub/f2"], (Listed{HAL_FILE_KIND, 3, 2}));
  EXPECT_EQ(got[top_ + "/sub/prog.exe"], (Listed{HAL_FILE_KIND, 7, 0}));
  EXPECT_EQ(got[top_ + "/sub/a.b.exe"], (Listed{HAL_FILE_KIND, 1, 0}));
}

TEST_F(HalTree, LinkedDirectoriesAreListedButNotEntered) {
  // This link leads back to x itself, so entering it would repeat the tree until the depth limit.
  // The second link is resolved from x/sub and reaches x/sub2.
  symlink(".", (top_ + "/loop").c_str());
  symlink("../sub2", (top_ + "/sub/to_sub2").c_str());
  int slot = HAL_opentree(top_.c_str(), nullptr, 0);
  ASSERT_GE(slot, 0);
  std::map<std::string, std::pair<int, uint32_t>> got;
  for (auto& [name, e] : drain(slot)) got[name] = {e.kind, 0};
  EXPECT_EQ(got[top_ + "/loop"].first, HAL_DIR_KIND);
  EXPECT_EQ(got[top_ + "/sub/to_sub2"].first, HAL_DIR_KIND);
  EXPECT_EQ(got, find_tree(top_, 256));
}

TEST_F(HalTree, BadDepthAndUnlistableTop) {
  // -1 and 257 lie just outside the accepted range 0 to 256. The result is -1, as when slots run
  // out, so only errno tells the two apart.
  for (int depth : {-1, 257, 100000}) {
    errno = 0;
    EXPECT_EQ(HAL_opentree(top_.c_str(), nullptr, depth), -1) << depth;
    EXPECT_EQ(errno, EINVAL) << depth;
  }
  errno = 0;
  EXPECT_EQ(HAL_opentree(path("missing").c_str(), nullptr, 1), -2);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  // An unlistable top gives -2 with the system's own reason, here ENOTDIR for a plain file.
  EXPECT_EQ(HAL_opentree((top_ + "/f1").c_str(), nullptr, 1), -2);
  EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(HalTree, UnreadableSubdirectoryIsSkipped) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  chmod((top_ + "/sub").c_str(), 0);
  int slot = HAL_opentree(top_.c_str(), nullptr, 0);
  ASSERT_GE(slot, 0);
  std::set<std::string> names;
  for (auto& [name, e] : drain(slot)) names.insert(name);
  // sub itself is still listed, since its name comes from x, but its contents are missing and the
  // walk goes on with sub2.
  EXPECT_EQ(names,
            (std::set<std::string>{top_ + "/f1", top_ + "/sub", top_ + "/sub2", top_ + "/sub2/g1", top_ + "/z"}));
}

// A caller's allocation function: records come from its arena and stay the
// caller's after HAL_closedir.
struct Arena {
  // When the outer vector grows, the inner ones are moved and keep their buffers, so addresses
  // handed out earlier stay valid.
  std::vector<std::vector<char>> blocks;
  int calls = 0;
};

void* arena_alloc(size_t size, void* context) {
  auto* arena = static_cast<Arena*>(context);
  arena->calls++;
  arena->blocks.emplace_back(size + alignof(std::max_align_t));
  void* p = arena->blocks.back().data();
  size_t space = arena->blocks.back().size();
  // The block is larger than asked by one full alignment, so moving the start up to an aligned
  // address still leaves room. With alignment 16 and size 40 the block has 56 bytes, and a shift
  // of at most 15 leaves 41.
  return std::align(alignof(std::max_align_t), size, p, space);
}

TEST_F(HalTree, CallersAllocationFunctionOwnsTheRecords) {
  Arena arena;
  int slot = HAL_opentree(top_.c_str(), arena_alloc, 0, &arena);
  ASSERT_GE(slot, 0);
  size_t listed = drain(slot).size();
  EXPECT_EQ(listed, find_tree(top_, 256).size());
  // One call per record: the allocation function is not used for anything else while listing.
  EXPECT_EQ(arena.calls, static_cast<int>(listed));
  EXPECT_EQ(HAL_closedir(slot), 0);  // must not free the arena's blocks

  Arena flat;
  slot = HAL_opendir(top_.c_str(), arena_alloc, &flat);
  ASSERT_GE(slot, 0);
  // The flat listing allocates just for f1, sub, sub2 and z.
  EXPECT_EQ(flat.calls, 4);
  EXPECT_EQ(HAL_closedir(slot), 0);
}

}  // namespace

// A directory that a user may read but not search still lists its entries
// for that user, with their kinds taken from the listing.
TEST(HalDirPermissions, ReadableButNotSearchableDirectoryListsItsEntries) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ksetest::TempDir top("hal_noexec");
  // The other user must be able to pass through the temporary directory to reach d.
  chmod(top.path().c_str(), 0755);
  std::string dir = top.file("d");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  FILE* f = fopen((dir + "/file").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  ASSERT_EQ(chmod(dir.c_str(), 0744), 0);  // others: read, no search

  // Giving up root cannot be undone, so it happens in a child process, which reports through its
  // exit status.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first; once the user id has changed, the process may no longer change its
    // group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    int slot = HAL_opendir(dir.c_str(), nullptr);
    if (slot < 0) _exit(101);
    int dirs = 0, files = 0;
    while (const HalDirEntry* e = HAL_readdir(slot, 0)) {
      if (e->kind == HAL_DIR_KIND)
        ++dirs;
      else
        ++files;
    }
    HAL_closedir(slot);
    // Directories count in tens and files in ones; 100 and 101 are kept for failures of the setup.
    _exit(dirs * 10 + files);
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(dir.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 11);  // one directory and one file
}
