// Roles: role files in a fixture installation (first lines, permission
// lines, comments, restarts, corrupt and overlong lines, names that cannot
// be file names) and roles in memory (types, duplicates, permissions, the
// shared cursor, printing and the trace).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_roles.h"
#include "general/lib/al_1/env/al_userenv_int.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/test/install_fixture.h"

namespace roles_test {

namespace {

// Shared by all tests here. RoleLists empties it in SetUp but RoleFiles does not, so a RoleFiles
// test that looks at it must clear it first.
std::string printed;
// Has the shape of fprintf so that it can be given to rpl_print_function. It ignores the stream
// and appends to printed. One call keeps at most 4095 characters, while the result is the full
// length.
int capture_print(FILE*, const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  printed += text;
  return n;
}

// Fixture for roles read from files in a temporary installation. Only one role can be open at a
// time, so a test closes each role before it opens the next.
class RoleFiles : public ::testing::Test {
 protected:
  al_test::Installation inst;
  void SetUp() override {
    rpl_reset();
    log_reset();
    log_set_dest(LOG_STDERR);
  }
  void TearDown() override {
    rpl_reset();
    al_userenv_reset();
  }
  // Role files are sorted by family and first letter: sales goes to lib/roles/db/s/sales. Tests
  // call this again with the same name to replace the contents between rounds.
  void role(const std::string& name, const std::string& text, const char* family = "db") {
    inst.write(std::string("lib/roles/") + family + "/" + name[0] + "/" + name, text);
  }
  // Holds copies, because the entry is freed before the result is looked at. has_condition keeps a
  // line without a condition apart from one whose condition is empty.
  struct Read {
    int result;
    std::string name, bits, condition;
    bool has_condition;
  };
  static Read next(int mode) {
    RoleEntry e{};
    // The elements of a braced list are evaluated left to right, so the line is read into e before
    // e.condition is tested. Moving has_condition ahead of result would break this.
    Read r{role_read_perm_line(mode, &e), "", "", "", e.condition != nullptr};
    if (e.name) r.name = e.name;
    if (e.bits) r.bits = e.bits;
    if (e.condition) r.condition = e.condition;
    role_free_entry(&e);
    return r;
  }
};

TEST_F(RoleFiles, SubRolesAndPermissionLines) {
  // The file mixes the forms a reader must cope with: sub-roles holding a colon, a comment with
  // colons, a line ending in CR LF, and a condition that itself starts with a colon.
  role("sales",
       "sales:base:extra\n# comment: with: colons\nt:000:7\ncustomers:*:RW:amount > 100\r\n"
       "x.y:001:D::a:b\n");
  ASSERT_EQ(role_open(ROLE_TYPE_DB, "sales"), 1);
  char* subroles = nullptr;
  EXPECT_EQ(role_read_subroles("sales", &subroles), 1);
  ASSERT_NE(subroles, nullptr);
  EXPECT_STREQ(subroles, "base:extra");
  // The caller owns the sub-role text and releases it with mal_free.
  mal_free(subroles);

  Read a = next(2);
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.name, "t:000");
  EXPECT_EQ(a.bits, "7");
  EXPECT_FALSE(a.has_condition);
  Read b = next(2);
  EXPECT_EQ(b.result, 1);
  EXPECT_EQ(b.name, "customers:*");
  EXPECT_EQ(b.bits, "RW");
  EXPECT_EQ(b.condition, "amount > 100");
  // Everything after the third separator is the condition, colons included: x.y:001:D::a:b leaves
  // ":a:b".
  Read c = next(2);
  EXPECT_EQ(c.name, "x.y:001");
  EXPECT_EQ(c.bits, "D");
  EXPECT_EQ(c.condition, ":a:b");
  // The end of the file gives -1, and asking again gives -1 again; 0 is kept for errors.
  EXPECT_EQ(next(2).result, -1);
  EXPECT_EQ(next(2).result, -1);
  // Mode 1 starts again after the first line.
  Read again = next(1);
  EXPECT_EQ(again.result, 1);
  EXPECT_EQ(again.name, "t:000");
  EXPECT_EQ(role_close(), 1);
  EXPECT_EQ(role_close(), 0);
}

TEST_F(RoleFiles, FirstLineCases) {
  // The sub-roles are handed out even when the name does not match: "Sales:a" read as sales gives
  // 0 and still "a". "sales:" gives an empty text, while "sales" without a colon gives null.
  struct Case {
    const char* first_line;
    const char* name;
    int result;
    const char* subroles;  // null: none
  } cases[] = {
      {"sales\n", "sales", 1, nullptr},   {"sales\n", "sale", 0, nullptr}, {"sales:\n", "sales", 1, ""},
      {"sales:a\n", "sales", 1, "a"},     {"Sales:a\n", "sales", 0, "a"},  {":a\n", "sales", 0, "a"},
      {"sales\r\n", "sales", 1, nullptr}, {"sales", "sales", 1, nullptr},  {"sales extra\n", "sales", 0, nullptr},
      {"", "sales", 0, nullptr},
  };
  for (const Case& c : cases) {
    role("sales", c.first_line);
    ASSERT_EQ(role_open(ROLE_TYPE_DB, "sales"), 1);
    // Starts as a non-null value that points nowhere, so a null afterwards proves that the call
    // itself cleared it.
    char* subroles = reinterpret_cast<char*>(1);
    EXPECT_EQ(role_read_subroles(c.name, &subroles), c.result) << c.first_line;
    if (c.subroles == nullptr) {
      EXPECT_EQ(subroles, nullptr) << c.first_line;
    } else {
      ASSERT_NE(subroles, nullptr) << c.first_line;
      EXPECT_STREQ(subroles, c.subroles);
    }
    // Freed whatever the result was, since a failed name check can still have handed out a text.
    if (subroles != nullptr) mal_free(subroles);
    role_close();
  }
}

TEST_F(RoleFiles, PermissionLinesWithoutFirstReadingTheSubRoles) {
  role("r", "r:\nt:000:7\n");
  ASSERT_EQ(role_open(ROLE_TYPE_DB, "r"), 1);
  // Mode 1 skips the role's first line by itself, so role_read_subroles need not have been called
  // before.
  Read a = next(1);
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.name, "t:000");
  role_close();
}

TEST_F(RoleFiles, CorruptLineNamesFileAndLine) {
  // No colon at all, a name without bits, and an empty line. Each gives 0, not the -1 of the end
  // of the file.
  for (const char* bad : {"bad line", "t:000", ""}) {
    role("r", std::string("r:\nt:000:7\n# note\n") + bad + "\nu:001:1\n");
    ASSERT_EQ(role_open(ROLE_TYPE_DB, "r"), 1);
    EXPECT_EQ(next(1).result, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(next(2).result, 0) << bad;
    std::string err = testing::internal::GetCapturedStderr();
    // The bad line is the fourth because the comment above it counts too. The message repeats the
    // line's text, then names the file.
    EXPECT_NE(err.find(std::string("Error while reading role at line 4\n") + bad + "\nRole file " +
                       inst.path("lib/roles/db/r/r")),
              std::string::npos)
        << err;
    role_close();
  }
}

TEST_F(RoleFiles, LongLines) {
  // Permission lines of any length.
  std::string condition(200000, 'c');
  role("r", "r:\nt:000:7:" + condition + "\n");
  ASSERT_EQ(role_open(ROLE_TYPE_DB, "r"), 1);
  Read a = next(1);
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.condition, condition);
  role_close();
  // A first line of 4,095 characters is read; a longer one is refused
  // rather than having its rest read as a permission line.
  for (size_t length : {4095u, 4096u}) {
    // "r:" is part of the length, so the line has exactly 4095 or 4096 characters before its
    // newline.
    std::string first = "r:" + std::string(length - 2, 's');
    role("r", first + "\nt:000:7\n");
    ASSERT_EQ(role_open(ROLE_TYPE_DB, "r"), 1);
    char* subroles = nullptr;
    testing::internal::CaptureStderr();
    int result = role_read_subroles("r", &subroles);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, length == 4095 ? 1 : 0) << length;
    // A refused first line hands out no sub-roles.
    EXPECT_EQ(subroles != nullptr, length == 4095);
    if (length == 4096) {
      EXPECT_NE(err.find("at line 1"), std::string::npos) << err;
    }
    if (subroles) mal_free(subroles);
    role_close();
  }
}

TEST_F(RoleFiles, OpenRules) {
  role("sales", "sales:\n");
  role("sess", "sess:\n", "session");
  ASSERT_EQ(role_open(ROLE_TYPE_DB, "sales"), 1);
  // Cleared so that EBUSY can only come from the call below.
  errno = 0;
  EXPECT_EQ(role_open(ROLE_TYPE_DB, "sales"), 0);  // one file at a time
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(role_close(), 1);
  EXPECT_EQ(role_open(ROLE_TYPE_DB, "sess"), 0);  // a session role is not a database role
  EXPECT_EQ(role_open(2, "sess"), 1);
  role_close();
  // Type 7 finds the role in the session directory just as type 2 does.
  EXPECT_EQ(role_open(7, "sess"), 1);
  role_close();
  // Names that would reach another file are refused before any open.
  inst.write("lib/roles/db/x", "x:\n");
  for (const char* name : {"", ".", "..", "../x", "a/b", "a\\b", "a;b", "a!b", "${KSE}", "a\nb"}) {
    errno = 0;
    EXPECT_EQ(role_open(ROLE_TYPE_DB, name), 0) << name;
    EXPECT_EQ(errno, EINVAL) << name;
  }
  EXPECT_EQ(role_open(ROLE_TYPE_DB, nullptr), 0);
  // Only errno matters here; capturing keeps what the failed open may print out of the test's
  // output.
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(role_open(ROLE_TYPE_DB, "missing"), 0);
  EXPECT_NE(errno, 0);
  testing::internal::GetCapturedStderr();
  // Nothing open: every read fails.
  char* subroles = nullptr;
  RoleEntry e{};
  // The opens just above all failed, so nothing is open and both kinds of read give 0.
  EXPECT_EQ(role_read_subroles("sales", &subroles), 0);
  EXPECT_EQ(role_read_perm_line(1, &e), 0);
}

// Fixture for roles held in memory, which need no installation. Besides the role lists, TearDown
// resets the user environment, because PrintAndTrace writes to its debug level.
class RoleLists : public ::testing::Test {
 protected:
  void SetUp() override {
    rpl_reset();
    printed.clear();
  }
  void TearDown() override {
    rpl_reset();
    al_userenv_reset();
  }
};

int freed = 0;
// Frees nothing, as the data are local integers. It adds up their values, so the sum tells which
// permissions were handed to it.
void count_free(void* data) { freed += *static_cast<int*>(data); }

TEST_F(RoleLists, TypesRolesAndPermissions) {
  RplRole* role = nullptr;
  // Results seen in this test: 1 for a new role, 0 when the type has no table, -1 when the name is
  // taken.
  EXPECT_EQ(rpl_new_role(1, "a", &role), 0);  // the type has no table yet
  EXPECT_EQ(rpl_init_role_type(1), 1);
  EXPECT_EQ(rpl_init_role_type(1), 0);
  // -1 and RPL_MAX_TYPES lie just outside the accepted types.
  EXPECT_EQ(rpl_init_role_type(-1), 0);
  EXPECT_EQ(rpl_init_role_type(RPL_MAX_TYPES), 0);
  ASSERT_EQ(rpl_new_role(1, "a", &role), 1);
  EXPECT_STREQ(role->name, "a");
  EXPECT_EQ(role->type, 1);
  RplRole* again = nullptr;
  EXPECT_EQ(rpl_new_role(1, "a", &again), -1);
  EXPECT_EQ(again, nullptr);
  // The same name in another type is another role.
  ASSERT_EQ(rpl_init_role_type(2), 1);
  RplRole* other = nullptr;
  EXPECT_EQ(rpl_new_role(2, "a", &other), 1);

  int one = 1, ten = 10, hundred = 100;
  EXPECT_EQ(rpl_add_perm(role, "t:000", &one), 1);
  EXPECT_EQ(rpl_add_perm(role, "t:000", &ten), -1);  // one permission per name
  EXPECT_EQ(rpl_add_perm(role, "t:*", &ten), 1);
  EXPECT_EQ(rpl_add_perm(role, "u:001", &hundred), 1);
  EXPECT_EQ(rpl_get_perm_from_role(role, "t:000"), &one);
  EXPECT_EQ(rpl_get_perm_from_role(role, "t:*"), &ten);
  // Names are compared exactly: "t:*" is in the role but does not stand for t:001.
  EXPECT_EQ(rpl_get_perm_from_role(role, "t:001"), nullptr);
  EXPECT_EQ(rpl_get_perm_from_role(other, "t:000"), nullptr);
  // The slot is the place where the role keeps the data pointer, so writing through it replaces
  // the permission's data.
  void** slot = rpl_get_perm_slot(role, "u:001");
  ASSERT_NE(slot, nullptr);
  *slot = &one;
  EXPECT_EQ(rpl_get_perm_from_role(role, "u:001"), &one);

  freed = 0;
  rpl_destroy_role(role, count_free);
  // t:000 gives 1, t:* gives 10, and u:001 gives 1 because the slot now holds &one. The replaced
  // 100 is not counted.
  EXPECT_EQ(freed, 1 + 10 + 1);
  // The name stays taken.
  EXPECT_EQ(rpl_new_role(1, "a", &role), -1);
  // Lookup no longer gives the destroyed role although its name stays reserved. The role of the
  // same name in type 2 is untouched.
  EXPECT_EQ(rpl_get_role(1, 1), nullptr);
  EXPECT_EQ(rpl_get_role(2, 1), other);
}

TEST_F(RoleLists, SharedCursor) {
  EXPECT_EQ(rpl_get_role(1, 2), nullptr);  // no mode 1 yet
  ASSERT_EQ(rpl_init_role_type(1), 1);
  ASSERT_EQ(rpl_init_role_type(3), 1);
  const char* names[] = {"r1", "r2", "r3", "r4"};
  RplRole* roles[4];
  for (int i = 0; i < 4; ++i) ASSERT_EQ(rpl_new_role(1, names[i], &roles[i]), 1);
  RplRole* s1 = nullptr;
  ASSERT_EQ(rpl_new_role(3, "s1", &s1), 1);

  // Mode 1 gives the first role of a type, mode 2 the one after the role given last. Roles come in
  // the order they were created.
  std::vector<std::string> seen;
  for (RplRole* r = rpl_get_role(1, 1); r != nullptr; r = rpl_get_role(1, 2)) seen.push_back(r->name);
  EXPECT_EQ(seen, (std::vector<std::string>{"r1", "r2", "r3", "r4"}));
  EXPECT_EQ(rpl_get_role(1, 2), nullptr);

  // Destroying the role given last: the walk goes on with its successor.
  EXPECT_EQ(rpl_get_role(1, 1), roles[0]);
  EXPECT_EQ(rpl_get_role(1, 2), roles[1]);
  // The cursor stands on r2. When r2 and then its successor r3 are destroyed, it has to move along
  // both times, so the next step gives r4.
  rpl_destroy_role(roles[1], nullptr);
  rpl_destroy_role(roles[2], nullptr);
  EXPECT_EQ(rpl_get_role(1, 2), roles[3]);
  EXPECT_EQ(rpl_get_role(1, 2), nullptr);
  // Destroying the last role keeps the list's end right.
  rpl_destroy_role(roles[3], nullptr);
  RplRole* r5 = nullptr;
  ASSERT_EQ(rpl_new_role(1, "r5", &r5), 1);
  EXPECT_EQ(rpl_get_role(1, 1), roles[0]);
  // r4 was the tail and r2 and r3 are gone, so r5 must have been linked behind r1.
  EXPECT_EQ(rpl_get_role(1, 2), r5);
  // One cursor for all types: mode 2 follows the role given last.
  EXPECT_EQ(rpl_get_role(3, 1), s1);
  // Type 1 still holds r1 and r5, but the cursor stands on s1, the last role of type 3, so there
  // is nothing to follow.
  EXPECT_EQ(rpl_get_role(1, 2), nullptr);
}

TEST_F(RoleLists, PrintAndTrace) {
  rpl_print_function(capture_print);
  ASSERT_EQ(rpl_init_role_type(1), 1);
  RplRole* role = nullptr;
  ASSERT_EQ(rpl_new_role(1, "sales", &role), 1);
  // The pointer may be overwritten: the role stays in its type's list, as the printout below
  // shows.
  ASSERT_EQ(rpl_new_role(1, "base", &role), 1);
  EXPECT_EQ(printed, "");  // no trace without the debug bit
  rpl_print_roles(1);
  EXPECT_EQ(printed,
            "---------- Printing Roles type 1 ---------\n\tsales\n\tbase\n"
            "---------- Printing Roles done -----------\n");

  printed.clear();
  // This is the bit that turns the role trace on. It is written straight into the shared base
  // resources.
  al_base_res_values().debug_level = 0x20000000;
  RplRole* r = nullptr;
  ASSERT_EQ(rpl_new_role(1, "audit", &r), 1);
  // A permission may carry null data; adding it still succeeds.
  ASSERT_EQ(rpl_add_perm(r, "t:000", nullptr), 1);
  rpl_get_perm_from_role(r, "t:000");
  // Creating, adding and looking up leave one trace line each. The padding of the columns is part
  // of the comparison, so a change of field width in the trace fails here.
  EXPECT_EQ(printed,
            "ROLE: role name audit      type 1      : New Role          : 'created'\n"
            "PERM: t:000                                         Add Perm for Role 'audit'\n"
            "PERM: t:000                                         Look for Perm 'audit'\n");
}

TEST_F(RoleFiles, TraceOfLinesRead) {
  rpl_print_function(capture_print);
  printed.clear();
  al_base_res_values().debug_level = 0x20000000;
  role("r", "r:\n# c\nt:000:7\n");
  ASSERT_EQ(role_open(ROLE_TYPE_DB, "r"), 1);
  // A caller that only wants the name checked may pass null for the sub-roles.
  EXPECT_EQ(role_read_subroles("r", nullptr), 1);
  EXPECT_EQ(next(2).result, 1);
  role_close();
  // Comment lines are traced and counted as well. Numbers start at 1, and the text is shown
  // without its newline.
  EXPECT_EQ(printed,
            "LINE: read role entry line no          :     1             : 'r:'\n"
            "LINE: read role entry line no          :     2             : '# c'\n"
            "LINE: read role entry line no          :     3             : 't:000:7'\n");
}

}  // namespace

}  // namespace roles_test
