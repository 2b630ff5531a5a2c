// The directory service without a directory: the module cannot start
// (-10) and every operation then answers -11; with the module marked
// initialised, the handle table and the element model: name and count
// limits, typed values, buffers, named values, kinds of handles, paths,
// and operations that need the directory failing with -3.
#include "general/lib/al_1/env/al_dirsvc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Exercises the directory calls in two states. This first test meets a module whose start has
// failed; the DirModel tests work on one marked as started, where each begins with a new object
// handle and the handle of its element list. Elements are added to the list and filled value by
// value, then read back by index or by name. Calls that need a server are made only to see their
// error, and tests that change server or process settings put them back.
TEST(DirService, NotAvailableWithoutADirectory) {
  EXPECT_EQ(DirInitModule(), DIR_E_LIBRARY);
  int32_t object = 7, list = 0;
  EXPECT_EQ(DirInitObject(&object, &list), DIR_E_NOT_INIT);
  EXPECT_EQ(object, 0);
  EXPECT_EQ(DirGetElementCount(1), DIR_E_NOT_INIT);
  EXPECT_EQ(DirIsAvailable(), 0);
  char text[128];
  EXPECT_EQ(DirGetLastError(text, sizeof text), DIR_E_NOT_INIT);
  EXPECT_STREQ(text, DIR_NOT_AVAILABLE_TEXT);
}

class DirModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before DirInitObject, which answers DIR_E_NOT_INIT until the module is marked as
    // started.
    DirInitWithoutDirectory();
    ASSERT_EQ(DirInitObject(&object, &list), 0);
  }
  void TearDown() override { DirCloseModule(); }
  int32_t object = 0, list = 0;
};

TEST_F(DirModel, ElementAndValueLimits) {
  EXPECT_EQ(DirAddElement(list, std::string(64, 'n').c_str(), DIR_T_CASE_IGNORE), DIR_E_INVALID);
  EXPECT_EQ(DirAddElement(list, nullptr, DIR_T_CASE_IGNORE), DIR_E_INVALID);
  // DirAddElement returns the index of the new element, so 256 elements take 0 to 255 and the next
  // one is refused.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(DirAddElement(list, ("e" + std::to_string(i)).c_str(), DIR_T_INTEGER), i);
  EXPECT_EQ(DirAddElement(list, "one too many", DIR_T_INTEGER), DIR_E_ELEMENTS);
  // Values are added in order: a new one may only take the index right after the last. Element 3
  // fills 0 to 31, its limit; element 4 is still empty, so index 1 is out of range there.
  for (int v = 0; v < 32; ++v) ASSERT_EQ(DirSetValueInt(list, 3, v, v * 10), 0);
  EXPECT_EQ(DirSetValueInt(list, 3, 32, 1), DIR_E_RANGE);
  EXPECT_EQ(DirSetValueInt(list, 4, 1, 1), DIR_E_RANGE);  // not the next value
  EXPECT_EQ(DirGetValueCount(list, 3), 32);
  int32_t value = 0;
  EXPECT_EQ(DirGetValueInt(list, 3, 31, &value), 0);
  EXPECT_EQ(value, 310);
  EXPECT_EQ(DirFindElement(list, "e200"), 200);
  // Removing an element moves the later ones down by one, so an index kept from before no longer
  // fits: "e200" goes from 200 to 199.
  EXPECT_EQ(DirRemoveElement(list, 0), 0);
  EXPECT_EQ(DirFindElement(list, "e200"), 199);
  // Element names are compared with case, unlike the names inside "name=value" strings.
  EXPECT_EQ(DirFindElement(list, "E200"), DIR_E_NOT_FOUND);
  EXPECT_EQ(DirGetElementCount(list), 255);
}

TEST_F(DirModel, TypedValuesAndBuffers) {
  const int s = DirAddElementStr(list, "cn", DIR_T_CASE_IGNORE, "abcdefgh");
  const int b = DirAddElement(list, "blob", DIR_T_OCTETS);
  const int t = DirAddElement(list, "when", DIR_T_UTC_TIME);
  EXPECT_EQ(DirAddElementInt(list, "bad", DIR_T_CASE_IGNORE, 1), DIR_E_TYPE);
  // The refused value takes its element with it: no empty "bad" stays in the list.
  EXPECT_EQ(DirFindElement(list, "bad"), DIR_E_NOT_FOUND);
  char buf[16] = "";
  EXPECT_EQ(DirGetValueStr(list, s, 0, nullptr, 0), 8);
  // A string is cut to fit but its full length is returned: 5 bytes hold "abcd" and the NUL, and
  // the result 8 tells the caller that something is missing.
  EXPECT_EQ(DirGetValueStr(list, s, 0, buf, 5), 8);
  EXPECT_STREQ(buf, "abcd");
  int32_t n = 0;
  EXPECT_EQ(DirGetValueInt(list, s, 0, &n), DIR_E_TYPE);
  EXPECT_EQ(DirSetValueBinary(list, b, 0, "\x01\x02\x03\x04\x05", 5), 5);
  // Binary data is not cut as strings are: 4 bytes for a value of 5 is an error. A null buffer of
  // size 0 asks for the length.
  EXPECT_EQ(DirGetValueBinary(list, b, 0, buf, 4), DIR_E_BUFFER);
  EXPECT_EQ(DirGetValueBinary(list, b, 0, nullptr, 0), 5);
  EXPECT_EQ(DirGetValueBinary(list, b, 0, buf, 5), 5);
  EXPECT_EQ(std::memcmp(buf, "\x01\x02\x03\x04\x05", 5), 0);
  const DirTime in{2024, 3, 0, 1, 13, 5, 9, 0};
  EXPECT_EQ(DirSetValueTime(list, t, 0, &in), 0);
  DirTime out{};
  EXPECT_EQ(DirGetValueTime(list, t, 0, &out), 0);
  EXPECT_EQ(out.hour, 13);
  EXPECT_EQ(out.second, 9);
  char name[8] = "x";
  // The list has three elements, so 9 is out of range, and the caller's buffer stays as it was.
  EXPECT_EQ(DirGetElementName(list, 9, name, sizeof name), DIR_E_RANGE);
  EXPECT_STREQ(name, "x");
  EXPECT_EQ(DirGetElementName(list, b, name, 3), 4);
  EXPECT_STREQ(name, "bl");
}

TEST_F(DirModel, NamedValues) {
  const int e = DirAddElementStr(list, "options", DIR_T_CASE_IGNORE, "MODE=1");
  ASSERT_EQ(DirSetValueStr(list, e, 1, "other=2"), 0);
  // The name matches whatever its case, and the whole string is rewritten with the spelling passed
  // in: "MODE=1" becomes "mode=x", 6 characters.
  EXPECT_EQ(DirSetValueNamedStr(list, e, "mode", "x"), 0);
  char buf[32];
  EXPECT_EQ(DirGetValueStr(list, e, 0, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "mode=x");
  EXPECT_EQ(DirGetValueNamedStr(list, e, "OTHER", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "2");
  // The name has to match in full; a mere beginning such as "oth" finds nothing.
  EXPECT_EQ(DirGetValueNamedStr(list, e, "oth", buf, sizeof buf), DIR_E_NOT_FOUND);
  EXPECT_EQ(DirGetValueNamedStr(list, e, "other", buf, 0), DIR_E_INVALID);
  // A name not yet there is appended as a new value, the third.
  EXPECT_EQ(DirSetValueNamedStr(list, e, "new", "3"), 0);
  EXPECT_EQ(DirGetValueCount(list, e), 3);
}

TEST_F(DirModel, HandlesPathsAndTheDirectory) {
  int32_t search = 0, rows = 0;
  ASSERT_EQ(DirInitSearch(&search, &rows), 0);
  EXPECT_EQ(DirGetFirstRow(object), DIR_E_INVALID);  // an object handle is no search handle
  EXPECT_EQ(DirGetElementCount(object), DIR_E_INVALID);
  EXPECT_EQ(DirGetElementCount(-5), DIR_E_INVALID);
  EXPECT_EQ(DirExecuteSearch(search, "cn=Users", "(objectClass=*)", nullptr, 0x30000), DIR_E_BIND);
  // The failed search left no rows, so there is no next one.
  EXPECT_EQ(DirGetNextRow(search), DIR_E_NO_OBJECT);
  EXPECT_EQ(DirGetObject(object, "cn=Users"), DIR_E_BIND);
  EXPECT_EQ(DirFreeSearch(search), 0);
  // Freeing a search also frees its row list. A freed handle answers DIR_E_NO_OBJECT, while one of
  // the wrong kind or a negative one answers DIR_E_INVALID.
  EXPECT_EQ(DirGetElementCount(rows), DIR_E_NO_OBJECT);
  EXPECT_EQ(DirFreeObject(object), 0);
  EXPECT_EQ(DirFreeObject(object), DIR_E_NO_OBJECT);

  char path[256];
  DirSetServer("s", "dc=a,dc=b", "", "");
  // A relative name is put before the base from DirSetServer; an empty name gives the base itself,
  // and a full LDAP path is kept unchanged.
  DirBuildPath("cn=Users", path, sizeof path);
  EXPECT_STREQ(path, "LDAP://s/cn=Users,dc=a,dc=b");
  DirBuildPath("", path, sizeof path);
  EXPECT_STREQ(path, "LDAP://s/dc=a,dc=b");
  DirBuildPath("LDAP://other/cn=x", path, sizeof path);
  EXPECT_STREQ(path, "LDAP://other/cn=x");
  DirSetServer("", "", "", "");
}

// Handles of a process go with it once the process hook is installed.
int32_t g_pid = 0;
int32_t current() { return g_pid; }

TEST_F(DirModel, ProcessObjectsAreFreedAtTheProcessEnd) {
  // SetUp made its handles before this hook was installed, so they belong to no process and
  // outlive the clean-up for process 5.
  DirSetProcessHandlers(current, nullptr, nullptr);
  g_pid = 5;
  int32_t mine = 0, mine_list = 0;
  ASSERT_EQ(DirInitObject(&mine, &mine_list), 0);
  DirFreeProcessObjects(5);
  EXPECT_EQ(DirGetElementCount(mine_list), DIR_E_NO_OBJECT);
  EXPECT_EQ(DirGetElementCount(list), 0);  // made without an owner
  DirSetProcessHandlers(nullptr, nullptr, nullptr);
}

}  // namespace
