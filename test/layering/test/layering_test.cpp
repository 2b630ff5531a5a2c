// The layering check on planted trees: three libraries a <- b <- d and a
// loner c, each with its README in the root README's table of folders; each
// case plants a source, a build file or a README and expects the check to
// pass or to name the file and the rule it breaks. Then the repository itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace {

ksetest::RunResult check(const std::string& root) {
  return ksetest::run_program({ksetest::source_dir() + "/scripts/check-layering", root});
}

// a: public a.h, internal a_int.h; b lists a; d lists b (a through b); c lists nothing;
// e is made of the sub-folders p and q.
void plant_base(const ksetest::TempDir& tree) {
  ksetest::write_file(tree.file("CMakeLists.txt"), "add_subdirectory(lib)\n");
  ksetest::write_file(tree.file("lib/a/CMakeLists.txt"), "# a\nkse_library(a)\nkse_tests(a)\n");
  ksetest::write_file(tree.file("lib/a/a.h"), "#pragma once\n#include \"lib/a/a_int.h\"\n");
  ksetest::write_file(tree.file("lib/a/a_int.h"), "#pragma once\n");
  ksetest::write_file(tree.file("lib/a/a.cpp"), "#include \"lib/a/a.h\"\n#include \"lib/a/a_int.h\"\n");
  ksetest::write_file(tree.file("lib/a/test/a_test.cpp"), "#include \"lib/a/a_int.h\"\n");
  ksetest::write_file(tree.file("lib/b/CMakeLists.txt"),
                      "kse_library(b DEPS a)  # b stands on a\nkse_program(btool SOURCES tools/btool.cpp DEPS b)\n");
  ksetest::write_file(tree.file("lib/b/b.h"), "#pragma once\n#include \"lib/a/a.h\"\n");
  ksetest::write_file(tree.file("lib/b/b.cpp"), "#include <cstdio>\n#include \"lib/b/b.h\"\n#include \"b_local.h\"\n");
  ksetest::write_file(tree.file("lib/b/b_local.h"), "#pragma once\n");
  ksetest::write_file(tree.file("lib/b/tools/btool.cpp"), "#include \"lib/a/a.h\"\n");
  ksetest::write_file(tree.file("lib/c/CMakeLists.txt"), "kse_library(c)\n");
  ksetest::write_file(tree.file("lib/c/c.cpp"), "int c;\n");
  ksetest::write_file(tree.file("lib/d/CMakeLists.txt"), "kse_library(d\n  DEPS b)\n");
  ksetest::write_file(tree.file("lib/d/d.cpp"), "#include \"lib/a/a.h\"\n#include \"lib/b/b.h\"\n");
  // e: one library of two sub-folders; p's internal header is p's own.
  ksetest::write_file(tree.file("lib/e/CMakeLists.txt"), "kse_library(e SUBDIRS p q)\n");
  ksetest::write_file(tree.file("lib/e/p/p.h"), "#pragma once\n");
  ksetest::write_file(tree.file("lib/e/p/p_int.h"), "#pragma once\n");
  ksetest::write_file(tree.file("lib/e/p/p.cpp"), "#include \"lib/e/p/p.h\"\n#include \"lib/e/p/p_int.h\"\n");
  ksetest::write_file(tree.file("lib/e/q/q.cpp"), "#include \"lib/e/p/p.h\"\n");
  // The index: a README in each library folder, and the root's table of
  // folders with a row for each (c's README named in d's row); d's README
  // names its sub-folder library d/sub.
  ksetest::write_file(tree.file("README.md"),
                      "# tree\n\n| folder | what | README |\n|---|---|---|\n"
                      "| `lib/a` | a | `lib/a/README.md` |\n| `lib/b` | b | `lib/b/README.md` |\n"
                      "| `lib/d` | d | `lib/d/README.md`, `lib/c/README.md` |\n| `lib/e/` | e | |\n\n"
                      "| program | what |\n|---|---|\n| `btool` | b's tool |\n");
  for (const char* folder : {"lib/a", "lib/b", "lib/c", "lib/d", "lib/e"})
    ksetest::write_file(tree.file(std::string(folder) + "/README.md"), std::string("# ") + folder + "\n");
  ksetest::write_file(tree.file("lib/d/README.md"), "# lib/d\n\n- `sub/`: d's parts\n");
  ksetest::write_file(tree.file("lib/d/sub/CMakeLists.txt"), "kse_library(dsub)\n");
  ksetest::write_file(tree.file("lib/d/sub/dsub.cpp"), "int dsub;\n");
}

TEST(Layering, CleanTreePasses) {
  ksetest::TempDir tree;
  plant_base(tree);
  ksetest::RunResult r = check(tree.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("no violation"), std::string::npos) << r.out;
}

TEST(Layering, PlantedViolationsAreNamed) {
  struct Case {
    const char* file;  // planted below the tree
    const char* text;
    const char* expected;  // in the report
  } cases[] = {
      // Another folder's internal header, even through a listed library.
      {"lib/b/b2.cpp", "#include \"lib/a/a.h\"\n#include \"lib/a/a_int.h\"\n",
       "lib/b/b2.cpp:2: includes lib/a/a_int.h, an internal header of lib/a"},
      // A library the target does not list.
      {"lib/c/c2.cpp", "// c\n#include \"lib/a/a.h\"\n",
       "lib/c/c2.cpp:2: includes lib/a/a.h of library a, which c does"},
      // A public header of a library reaching upward.
      {"lib/a/a2.h", "#pragma once\n#include \"lib/b/b.h\"\n",
       "lib/a/a2.h:2: includes lib/b/b.h of library b, which a does"},
      // A test program reaching a library its target does not list.
      {"lib/a/test/more_test.cpp", "#include \"lib/c/c.h\"\n",
       "lib/a/test/more_test.cpp:1: includes lib/c/c.h of library c"},
      // The internal header of another sub-folder of the same library.
      {"lib/e/q/q2.cpp", "#include \"lib/e/p/p_int.h\"\n",
       "lib/e/q/q2.cpp:1: includes lib/e/p/p_int.h, an internal header of lib/e/p"},
      // A program's source, checked against the program's DEPS.
      {"lib/b/tools/btool.cpp", "#include \"lib/d/d.h\"\n",
       "lib/b/tools/btool.cpp:1: includes lib/d/d.h of library d, which btool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ksetest::TempDir tree;
    plant_base(tree);
    ksetest::write_file(tree.file("lib/c/c.h"), "#pragma once\n");
    ksetest::write_file(tree.file("lib/d/d.h"), "#pragma once\n");
    ASSERT_EQ(check(tree.path()).status, 0);
    ksetest::write_file(tree.file(c.file), c.text);
    ksetest::RunResult r = check(tree.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
  }
}

// Libraries that link each other, however the link is written, are named
// in order around the cycle; programs and tests that link back into the
// libraries they test close no cycle.
TEST(Layering, PlantedLibraryCyclesAreNamed) {
  struct Plant {
    const char* file;  // rewritten below the tree
    const char* text;
  };
  struct Case {
    const char* what;
    std::vector<Plant> plants;
    const char* expected;  // in the report; null: the tree passes
  } cases[] = {
      {"three libraries through DEPS", {{"lib/a/CMakeLists.txt", "kse_library(a DEPS d)\nkse_tests(a)\n"}},
       "library cycle: a -> d -> b -> a (lib/a/CMakeLists.txt, lib/b/CMakeLists.txt, lib/d/CMakeLists.txt)"},
      {"two libraries, one through target_link_libraries",
       {{"lib/c/CMakeLists.txt", "kse_library(c DEPS e)\n"},
        {"lib/e/CMakeLists.txt", "kse_library(e SUBDIRS p q)\ntarget_link_libraries(e PUBLIC c)\n"}},
       "library cycle: c -> e -> c (lib/c/CMakeLists.txt, lib/e/CMakeLists.txt)"},
      {"a library linking itself", {{"lib/c/CMakeLists.txt", "kse_library(c DEPS c)\n"}},
       "library cycle: c -> c (lib/c/CMakeLists.txt)"},
      {"a test of a linking d, which stands on a", {{"lib/a/CMakeLists.txt", "kse_library(a)\nkse_tests(a DEPS d)\n"}},
       nullptr},
      {"a program of b linking d", {{"lib/b/CMakeLists.txt",
                                     "kse_library(b DEPS a)\nkse_program(btool SOURCES tools/btool.cpp DEPS b d)\n"}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ksetest::TempDir tree;
    plant_base(tree);
    for (const Plant& p : c.plants) ksetest::write_file(tree.file(p.file), p.text);
    ksetest::RunResult r = check(tree.path());
    if (!c.expected) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("library cycle", r.out.find("library cycle") + 1), std::string::npos)
        << "one cycle, named once: " << r.out;
  }
}

// A library folder is found from the root README's table of folders: by its
// own README, which has a row or is named in one, or, for a sub-folder
// library, by the README above it, which names it and is in the table.
TEST(Layering, LibraryFoldersOutsideTheIndexAreNamed) {
  struct Plant {
    const char* file;  // written below the tree
    const char* text;
  };
  struct Case {
    const char* what;
    std::vector<Plant> plants;
    const char* expected;  // in the report; null: the tree passes
  } cases[] = {
      {"a library folder without README or row", {{"lib/f/CMakeLists.txt", "kse_library(f)\n"}},
       "lib/f/CMakeLists.txt: library f has no README.md, nor a README above it"},
      {"a library folder with a README and no row",
       {{"lib/f/CMakeLists.txt", "kse_library(f)\n"}, {"lib/f/README.md", "# f\n"}},
       "lib/f/README.md: not in the root README's table of folders (library f)"},
      {"an interface library with a README and no row",
       {{"lib/f/CMakeLists.txt", "add_library(f INTERFACE)\n"}, {"lib/f/README.md", "# f\n"}},
       "lib/f/README.md: not in the root README's table of folders (library f)"},
      {"a README whose row names only a longer folder",
       {{"lib/f/CMakeLists.txt", "kse_library(f)\n"}, {"lib/f/README.md", "# f\n"}, {"lib/ff/README.md", "# not f\n"},
        {"README.md", "| folder | what |\n|---|---|\n| `lib/a` | a |\n| `lib/b` | b |\n| `lib/c` | c |\n"
                      "| `lib/d` | d |\n| `lib/e` | e |\n| `lib/ff` | not f |\n"}},
       "lib/f/README.md: not in the root README's table of folders (library f)"},
      {"a sub-folder library its folder's README does not name",
       {{"lib/d/sub2/CMakeLists.txt", "kse_library(dsub2)\n"}},
       "lib/d/sub2/CMakeLists.txt: library dsub2 has no README.md, and lib/d/README.md does not name sub2"},
      {"a sub-folder library named as a longer name only",
       {{"lib/d/sub2/CMakeLists.txt", "kse_library(dsub2)\n"}, {"lib/d/README.md", "`sub/`, `sub20/` and sub2\n"}},
       "lib/d/README.md does not name sub2"},
      {"a sub-folder library below a README outside the table",
       {{"lib/g/README.md", "`sub/`\n"}, {"lib/g/sub/CMakeLists.txt", "kse_library(gsub)\n"}},
       "lib/g/sub/CMakeLists.txt: library gsub has no README.md; lib/g/README.md, which is to name it, "
       "is not in the root README's table of folders"},
      {"a row of a folder that does not exist",
       {{"README.md", "| folder | what |\n|---|---|\n| `lib/a` | a |\n| `lib/b` | b |\n| `lib/c` | c |\n"
                      "| `lib/d` | d |\n| `lib/e` | e |\n| `lib/gone` | moved |\n"}},
       "README.md: the table of folders names lib/gone, which does not exist"},
      {"a row naming a README that does not exist",
       {{"README.md", "| folder | what | README |\n|---|---|---|\n| `lib/a` | a | `lib/a/README.md` |\n"
                      "| `lib/b` | b | |\n| `lib/c` | c | |\n| `lib/d` | d | `lib/d/sub/README.md` |\n"
                      "| `lib/e` | e | |\n"}},
       "README.md: the table of folders names lib/d/sub/README.md, which does not exist"},
      {"a root README without a table of folders",
       {{"README.md", "# tree\n\n| program | what |\n|---|---|\n| `lib/a` | a |\n"}},
       "README.md: no table of folders"},
      {"a sub-folder library named by its path from the root",
       {{"lib/d/sub2/CMakeLists.txt", "kse_library(dsub2)\n"}, {"lib/d/README.md", "`sub/`, `lib/d/sub2`\n"}},
       nullptr},
      {"a sub-folder library named by a file in it",
       {{"lib/d/sub2/CMakeLists.txt", "kse_library(dsub2)\n"}, {"lib/d/README.md", "`sub/`, `sub2/dsub2.h`\n"}},
       nullptr},
      {"a deeper sub-folder library named below the row of its top folder",
       {{"lib/e/p/x/CMakeLists.txt", "kse_library(ex)\n"}, {"lib/e/README.md", "`p/x`: e's extra\n"}},
       nullptr},
      {"a folder of programs and tests alone", {{"lib/h/CMakeLists.txt", "kse_program(htool SOURCES h.cpp)\n"}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ksetest::TempDir tree;
    plant_base(tree);
    for (const Plant& p : c.plants) ksetest::write_file(tree.file(p.file), p.text);
    ksetest::RunResult r = check(tree.path());
    if (!c.expected) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("layering: 1 violation"), std::string::npos) << "only the planted fault: " << r.out;
  }
}

TEST(Layering, RepositoryPasses) {
  ksetest::RunResult r = check(ksetest::source_dir());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
