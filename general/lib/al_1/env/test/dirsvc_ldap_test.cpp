// The directory service on the tests' slapd, loaded as a program loads it:
// start-up from the registry and the root DSE, objects read, created,
// changed and removed, searches by scope with rows both ways, binds with a
// wrong password and with the server stopped, and the handle slots, with
// ldapsearch as the oracle.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_dirsvc.h"
#include "general/lib/al_1/env/al_registry.h"
#include "test/support/kse_slapd.h"

namespace dirsvc_ldap_test {

using ksetest::Slapd;

// The server as the registry names it: the socket path, escaped.
std::string server() { return Slapd::shared().url().substr(std::string("ldapi://").size()); }

std::string base64_decode(const std::string& in) {
  static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int n = 0;
  for (char c : in) {
    const size_t v = abc.find(c);
    if (v == std::string::npos) continue;
    // Bits already emitted are shifted out at the top of the unsigned word; no more than six are
    // pending between characters, so none still needed is lost.
    bits = bits << 6 | static_cast<uint32_t>(v);
    // The inner assignment lowers n to the count of bits left over, which is also the shift that
    // brings the finished byte to the bottom. The shift binds tighter than the mask.
    if ((n += 6) >= 8) out += static_cast<char>(bits >> (n -= 8) & 0xFF);
  }
  return out;
}

// ldapsearch's attributes of one entry: name, values in order (base64
// values decoded).
using Attrs = std::vector<std::pair<std::string, std::vector<std::string>>>;
// Keeps the attributes in the order ldapsearch prints them, because
// GetObjectGivesWhatLdapsearchPrints compares positions. Pass status to learn how the search
// ended, for instance 32 for an entry that does not exist.
Attrs oracle(const std::string& dn, int* status = nullptr) {
  const std::string out = Slapd::shared().search("-s base -b " + ksetest::shell_quote(dn), status);
  Attrs attrs;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    // A last line without a newline still counts; at then moves past the end and stops the loop.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    const size_t colon = line.find(':');
    // Blank lines, lines without a colon and the entry's own name are no attributes. The test on
    // "dn:" also covers the base64 form "dn::".
    if (line.empty() || colon == std::string::npos || line.compare(0, 3, "dn:") == 0) continue;
    const std::string name = line.substr(0, colon);
    // A second colon marks a base64 value. The value starts three characters after the first colon
    // then, otherwise two: in "cn: u1" the colon is at 2 and the value at 4.
    const bool b64 = colon + 1 < line.size() && line[colon + 1] == ':';
    std::string value = line.substr(colon + (b64 ? 3 : 2));
    if (b64) value = base64_decode(value);
    // Several values of one attribute come on successive lines with the same name, so a new entry
    // is opened when the name changes and other lines add to the last one.
    if (attrs.empty() || attrs.back().first != name) attrs.emplace_back(name, std::vector<std::string>());
    attrs.back().second.push_back(value);
  }
  return attrs;
}

// The attributes by name, for comparisons that ignore the order.
std::map<std::string, std::vector<std::string>> by_name(const Attrs& attrs) { return {attrs.begin(), attrs.end()}; }

// An element's values in the server's text form.
std::vector<std::string> values_of(int32_t list, int i) {
  // Reads each value with the getter that fits the element's type and writes it as ldapsearch
  // would print it, so that the two sides can be compared as strings.
  std::vector<std::string> out;
  const int type = DirGetElementType(list, i);
  for (int v = 0; v < DirGetValueCount(list, i); ++v) {
    // A range test: it relies on the text types lying without a gap between DIR_T_DN and
    // DIR_T_OBJECT_CLASS.
    if (type >= DIR_T_DN && type <= DIR_T_OBJECT_CLASS) {
      char text[512];
      DirGetValueStr(list, i, v, text, sizeof text);
      out.emplace_back(text);
    } else if (type == DIR_T_BOOLEAN || type == DIR_T_INTEGER) {
      int32_t n = 0;
      DirGetValueInt(list, i, v, &n);
      // Both types are read as integers, but the server writes a boolean as TRUE or FALSE.
      out.push_back(type == DIR_T_BOOLEAN ? (n != 0 ? "TRUE" : "FALSE") : std::to_string(n));
    } else if (type == DIR_T_UTC_TIME) {
      DirTime t{};
      DirGetValueTime(list, i, v, &t);
      char text[40];
      // The server's form for UTC times, as in 20251224235958Z. The weekday of DirTime has no
      // place in it.
      std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                    t.second);
      out.emplace_back(text);
    } else {
      char bytes[512];
      const int n = DirGetValueBinary(list, i, v, bytes, sizeof bytes);
      // The length is passed on because the bytes may contain zeros; a negative result becomes an
      // empty value instead of a huge size.
      out.emplace_back(bytes, static_cast<size_t>(n > 0 ? n : 0));
    }
  }
  return out;
}

std::string name_of(int32_t list, int i) {
  char name[64];
  DirGetElementName(list, i, name, sizeof name);
  return name;
}

// Starts the module for each test against the shared slapd, with a registry directory of its own.
// Members are built in the order declared and before SetUp(), so the environment already points to
// the new registry when the first key is written.
class DirLdap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Slapd::shared().running()) << Slapd::shared().error();
    // Must be stored before DirInitModule(), which takes the server's name from the registry.
    ASSERT_TRUE(RegStringSet("Services\\Directory", "DomainController", server().c_str()));
    ASSERT_EQ(DirInitModule(), 0);
    ASSERT_EQ(DirInitObject(&object, &list), 0);
  }
  void TearDown() override { DirCloseModule(); }
  ksetest::TempDir registry{"kse_dir_registry"};
  ksetest::ScopedEnv registry_env{"KSE_REGISTRY", registry.path()};
  ksetest::ScopedEnv libraries{"KSE_LIB_PATH", ksetest::binary_dir() + "/lib"};
  // The object's handle and that of its element list: DirGetObject() fills the list, and
  // DirCreateObject() and DirUpdateObject() send what it holds.
  int32_t object = 0, list = 0;
};

TEST_F(DirLdap, StartsFromTheRegistryAndTheRootDse) {
  EXPECT_EQ(DirIsAvailable(), 1);
  char path[512];
  DirBuildPath("cn=Users", path, sizeof path);
  // The test passes just cn=Users; the suffix dc=kse,dc=test is the base learned from the root
  // DSE.
  EXPECT_EQ(std::string(path), "LDAP://" + server() + "/cn=Users,dc=kse,dc=test");
  char* texts[3] = {};
  // Start values other than 0, so that the zeros checked below must have been written by the call.
  int32_t numbers[2] = {7, 7};
  DirGetErrorMessage(&texts[0], &numbers[0], &texts[1], &numbers[1], &texts[2]);
  for (char* t : texts) EXPECT_STREQ(t, "");
  EXPECT_EQ(numbers[0], 0);
  EXPECT_EQ(numbers[1], 0);
}

TEST_F(DirLdap, StartsOnTheDefaultServerOrReportsTheRootDse) {
  // SetUp() has already started the module on the registry's server, so it is closed before
  // another start is tried.
  DirCloseModule();
  // Without a domain controller: the client library's default server.
  ASSERT_TRUE(RegStringSet("Services\\Directory", "DomainController", ""));
  {
    // LDAPURI is the OpenLDAP client library's own setting for its default server. It holds for
    // this block, and the path built here names no server.
    ksetest::ScopedEnv uri("LDAPURI", Slapd::shared().url());
    DirSetServer(nullptr, "", "", "");
    ASSERT_EQ(DirInitModule(), 0);
    char path[512];
    DirBuildPath("cn=Users", path, sizeof path);
    EXPECT_STREQ(path, "LDAP://cn=Users,dc=kse,dc=test");
    EXPECT_EQ(DirIsAvailable(), 1);
  }
  // A server that does not answer.
  ASSERT_TRUE(RegStringSet("Services\\Directory", "DomainController", "%2Fnowhere%2Fldapi"));
  DirSetServer(nullptr, "", "", "");
  testing::internal::CaptureStdout();
  // The start returns 0 even when the root DSE cannot be read; the failure shows in the printed
  // line and in DirIsAvailable().
  EXPECT_EQ(DirInitModule(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "RootDSE failure: 80073001\n");
  EXPECT_EQ(DirIsAvailable(), 0);
}

TEST_F(DirLdap, GetObjectGivesWhatLdapsearchPrints) {
  ASSERT_EQ(DirGetObject(object, "cn=u1,cn=Users"), 0);
  const Attrs want = oracle("cn=u1,cn=Users,dc=kse,dc=test");
  // Has to stop the test on a mismatch, since the loop below uses the list's positions as indexes
  // into want.
  ASSERT_EQ(DirGetElementCount(list), static_cast<int>(want.size()));
  for (int i = 0; i < DirGetElementCount(list); ++i) {
    ASSERT_EQ(name_of(list, i), want[static_cast<size_t>(i)].first);
    // Type 0 means that the element has a name but no type the module handles, as with
    // kseBigCount, and it carries no values.
    if (DirGetElementType(list, i) == 0)
      EXPECT_EQ(DirGetValueCount(list, i), 0) << name_of(list, i);
    else
      EXPECT_EQ(values_of(list, i), want[static_cast<size_t>(i)].second) << name_of(list, i);
  }
  const struct {
    const char* name;
    int type;
  } types[] = {{"manager", DIR_T_DN},           {"description", DIR_T_CASE_IGNORE}, {"kseCode", DIR_T_PRINTABLE},
               {"kseNumber", DIR_T_NUMERIC},    {"objectClass", DIR_T_OBJECT_CLASS}, {"kseEnabled", DIR_T_BOOLEAN},
               {"kseCount", DIR_T_INTEGER},     {"kseWhen", DIR_T_UTC_TIME},       {"kseBlob", DIR_T_OCTETS},
               {"kseBigCount", 0}};
  for (const auto& t : types) {
    const int i = DirFindElement(list, t.name);
    ASSERT_GE(i, 0) << t.name;
    EXPECT_EQ(DirGetElementType(list, i), t.type) << t.name;
  }
  DirTime when{};
  ASSERT_EQ(DirGetValueTime(list, DirFindElement(list, "kseWhen"), 0, &when), 0);
  // The weekday counts from Sunday as 0.
  EXPECT_EQ(when.day_of_week, 4);  // 29 February 2024 was a Thursday
  EXPECT_EQ(DirGetObject(object, "cn=nobody,cn=Users"), DIR_E_BIND);
  EXPECT_EQ(DirFindElement(list, "kseCount"), 8);  // the elements of u1 are kept
}

// Takes one entry through its whole life, with ldapsearch checking the stored state after the
// create, the update and the removal.
TEST_F(DirLdap, CreateChangeAndRemove) {
  const char* dn = "cn=new1,cn=Users,dc=kse,dc=test";
  // The fields run year, month, weekday, day, then the time. The weekday stays 0 although that day
  // was a Wednesday, which does no harm because the stored text has none.
  const DirTime when{2025, 12, 0, 24, 23, 59, 58, 0};
  // The leading zero byte would end a C string, so the value survives only if the given length is
  // used.
  const char blob[] = {'\0', '\x01', '\xfe'};
  // Each add returns the position of the new element, hence the rising results from 0 to 10.
  // DirSetValueStr() below uses position 2 to give keywords a second value.
  ASSERT_EQ(DirAddElementStr(list, "objectClass", DIR_T_OBJECT_CLASS, "user"), 0);
  ASSERT_EQ(DirAddElementStr(list, "cn", DIR_T_CASE_IGNORE, "new1"), 1);
  ASSERT_EQ(DirAddElementStr(list, "keywords", DIR_T_CASE_IGNORE, "one"), 2);
  ASSERT_EQ(DirSetValueStr(list, 2, 1, "two"), 0);
  ASSERT_EQ(DirAddElementStr(list, "manager", DIR_T_DN, "cn=u1,cn=Users,dc=kse,dc=test"), 3);
  ASSERT_EQ(DirAddElementStr(list, "kseCode", DIR_T_PRINTABLE, "X 1"), 4);
  ASSERT_EQ(DirAddElementStr(list, "kseNumber", DIR_T_NUMERIC, "42"), 5);
  ASSERT_EQ(DirAddElementInt(list, "kseEnabled", DIR_T_BOOLEAN, 0), 6);
  ASSERT_EQ(DirAddElementInt(list, "kseCount", DIR_T_INTEGER, -5), 7);
  ASSERT_EQ(DirAddElementTime(list, "kseWhen", DIR_T_UTC_TIME, &when), 8);
  ASSERT_EQ(DirAddElementBinary(list, "kseBlob", DIR_T_OCTETS, blob, sizeof blob), 9);
  ASSERT_EQ(DirAddElement(list, "untyped", 0), 10);  // not sent
  ASSERT_EQ(DirCreateObject(object, "cn=Users", "cn=new1"), 0);
  Attrs want = {{"objectClass", {"user"}},
                {"cn", {"new1"}},
                {"keywords", {"one", "two"}},
                {"manager", {"cn=u1,cn=Users,dc=kse,dc=test"}},
                {"kseCode", {"X 1"}},
                {"kseNumber", {"42"}},
                {"kseEnabled", {"FALSE"}},
                {"kseCount", {"-5"}},
                {"kseWhen", {"20251224235958Z"}},
                {"kseBlob", {std::string(blob, sizeof blob)}}};
  EXPECT_EQ(oracle(dn), want);
  EXPECT_EQ(DirUpdateObject(object), DIR_E_BIND);  // the path is forgotten after a create
  EXPECT_EQ(DirCreateObject(object, "cn=Users", "cn=new1"), DIR_E_REFUSED);  // it exists

  // One value changed: only that one changes.
  ASSERT_EQ(DirGetObject(object, "cn=new1,cn=Users"), 0);
  const int count = DirFindElement(list, "kseCount");
  ASSERT_EQ(DirSetValueInt(list, count, 0, 6), 0);
  ASSERT_EQ(DirUpdateObject(object), 0);
  want[7].second = {"6"};
  // Compared by name, as a changed attribute need not keep its place in the server's output.
  EXPECT_EQ(by_name(oracle(dn)), by_name(want));

  ASSERT_EQ(DirRemoveObject("cn=new1,cn=Users"), 0);
  // Starts at -1 so that the 32 must come from the search itself.
  int status = -1;
  oracle(dn, &status);
  EXPECT_EQ(status, 32);  // no such object
  EXPECT_EQ(DirRemoveObject("cn=new1,cn=Users"), DIR_E_REFUSED);
}

TEST_F(DirLdap, SearchScopesAndRowsBothWays) {
  int32_t search = 0, row = 0;
  ASSERT_EQ(DirInitSearch(&search, &row), 0);
  // Nothing has been executed yet, so there is no search to abandon; after the searches below the
  // same call returns 0.
  EXPECT_EQ(DirAbandonSearch(search), DIR_E_NO_OBJECT);
  // Bits 16 and 17 choose the scope: 1 is base, 2 is one level, 3 is the subtree, and 0 also means
  // the subtree. The last case sets the low four bits as well and expects the same rows as plain
  // 0x20000.
  const struct {
    int32_t flags;
    const char* scope;
  } cases[] = {{0x10000, "base"}, {0x20000, "one"}, {0x30000, "sub"}, {0x0, "sub"}, {0xF | 0x20000, "one"}};
  for (const auto& c : cases) {
    ASSERT_EQ(DirExecuteSearch(search, "cn=Users", "(objectClass=*)", "cn", c.flags), 0);
    std::string got;
    // The row list is refilled by each step, so its value is copied into got before the next one.
    // The loop has to end with DIR_E_NO_ROWS, not with some other error.
    int rc = DirGetFirstRow(search);
    for (; rc == 0; rc = DirGetNextRow(search)) {
      ASSERT_EQ(DirGetElementCount(row), 1);
      got += "cn: " + values_of(row, 0)[0] + "\n";
    }
    EXPECT_EQ(rc, DIR_E_NO_ROWS);
    const std::string want =
        Slapd::shared().search(std::string("-s ") + c.scope + " -b cn=Users,dc=kse,dc=test cn | grep '^cn:'");
    EXPECT_EQ(got, want) << c.scope << " " << c.flags;
  }
  // Three users: rows 1 to 3, then none, and back.
  ASSERT_EQ(DirExecuteSearch(search, "cn=Users", "(objectClass=user)", "cn, kseCount", 0x20000), 0);
  for (const char* cn : {"u1", "u2", "u3"}) {
    // Straight after the search, the next row is the first one; DirGetFirstRow() is not required.
    ASSERT_EQ(DirGetNextRow(search), 0);
    EXPECT_EQ(values_of(row, DirFindElement(row, "cn")), std::vector<std::string>{cn});
  }
  EXPECT_EQ(DirGetNextRow(search), DIR_E_NO_ROWS);
  // Stepping past the end empties the row list but keeps the position, so one step back gives u3
  // again and a second one gives u2, whose kseCount is 7.
  EXPECT_EQ(DirGetElementCount(row), 0);
  EXPECT_EQ(DirGetPrevRow(search), 0);
  EXPECT_EQ(values_of(row, DirFindElement(row, "cn")), std::vector<std::string>{"u3"});
  EXPECT_EQ(DirGetPrevRow(search), 0);
  EXPECT_EQ(values_of(row, DirFindElement(row, "kseCount")), std::vector<std::string>{"7"});
  EXPECT_EQ(DirAbandonSearch(search), 0);
  EXPECT_EQ(DirGetNextRow(search), DIR_E_NO_ROWS);
  // A missing base and a malformed filter are both reported by the execute call, before a row is
  // asked for, and with different codes.
  EXPECT_EQ(DirExecuteSearch(search, "cn=nobody", "(objectClass=*)", nullptr, 0), DIR_E_BIND);
  EXPECT_EQ(DirExecuteSearch(search, "cn=Users", "(bad filter", nullptr, 0), DIR_E_REFUSED);
  EXPECT_EQ(DirFreeSearch(search), 0);
}

TEST_F(DirLdap, WrongPasswordAndAStoppedServer) {
  // The wrong password comes first, so the success that follows also shows that a failed bind does
  // not block later ones.
  const struct {
    const char* password;
    int result;
    const char* text;
  } cases[] = {{"wrong", DIR_E_BIND, "Invalid credentials"}, {Slapd::kAdminPassword, 0, nullptr}};
  for (const auto& c : cases) {
    DirSetServer(nullptr, nullptr, Slapd::kAdmin, c.password);
    EXPECT_EQ(DirGetObject(object, "cn=u2,cn=Users"), c.result) << c.password;
    if (c.text == nullptr) continue;
    char text[256];
    EXPECT_EQ(DirGetLastError(text, sizeof text), c.result);
    EXPECT_STREQ(text, c.text);
  }
  // Clears the administrator's name and password, so the calls below run without them.
  DirSetServer(nullptr, nullptr, "", "");
  // The server is shared with the other tests. Up to the restart the checks are EXPECTs, which do
  // not leave the test, so a failure among them cannot leave the server stopped.
  Slapd::shared().stop();
  EXPECT_EQ(DirIsAvailable(), 0);
  EXPECT_EQ(DirGetObject(object, "cn=u2,cn=Users"), DIR_E_BIND);
  char text[256];
  EXPECT_EQ(DirGetLastError(text, sizeof text), DIR_E_BIND);
  EXPECT_STREQ(text, "Can't contact LDAP server");
  ASSERT_TRUE(Slapd::shared().start()) << Slapd::shared().error();
  EXPECT_EQ(DirIsAvailable(), 1);
  // The same object handle works again after the restart, without a new DirInitModule().
  EXPECT_EQ(DirGetObject(object, "cn=u2,cn=Users"), 0);
}

TEST_F(DirLdap, AvailableForRexecOnlyWithTheSwitchOnAndTheServerUp) {
  // The case without a value must stay first, as the registry is new for this test and the later
  // cases overwrite the value without removing it. The answer tells whether a value exists, the
  // flag whether it means on: "yes" does, while "0" and "0ff" do not.
  const struct {
    const char* value;  // "DirSupported", or null for none
    int supported;      // DirGetDirSupported's answer and flag
    int flag;
    int available;
  } cases[] = {{nullptr, 0, 0, 0}, {"1", 1, 1, 1}, {"0", 1, 0, 0}, {"yes", 1, 1, 1}, {"0ff", 1, 0, 0}};
  for (const auto& c : cases) {
    if (c.value != nullptr) {
      ASSERT_TRUE(RegStringSet("Services\\Directory", "DirSupported", c.value));
    }
    int flag = -1;
    EXPECT_EQ(DirGetDirSupported(&flag), c.supported) << (c.value != nullptr ? c.value : "none");
    EXPECT_EQ(flag, c.flag) << (c.value != nullptr ? c.value : "none");
    EXPECT_EQ(DirIsAvailableForRexec(), c.available) << (c.value != nullptr ? c.value : "none");
  }
  ASSERT_EQ(DirSetDirSupported(1), 1);
  EXPECT_EQ(DirIsAvailableForRexec(), 1);
  Slapd::shared().stop();
  // The switch and the server are checked separately, and the answer follows the server's stop and
  // start while the switch stays on.
  EXPECT_EQ(DirIsAvailableForRexec(), 0);  // switched on, but no directory
  ASSERT_TRUE(Slapd::shared().start()) << Slapd::shared().error();
  EXPECT_EQ(DirIsAvailableForRexec(), 1);
  ASSERT_EQ(DirSetDirSupported(0), 1);
  EXPECT_EQ(DirIsAvailableForRexec(), 0);
}

// Handles of a process, for the process hook.
int32_t g_process = 0;
// Tells the module which process a new handle belongs to; the test changes the answer through
// g_process.
int32_t current_process() { return g_process; }

// Objects and searches draw on the same slots. The fixture's object takes 2 of the 256, which
// leaves 254, or 127 pairs; after that both kinds of handle are refused.
TEST_F(DirLdap, HandleSlotsAreSharedAndFreed) {
  // 256 slots, two for an object: 127 more objects beside the fixture's.
  DirSetProcessHandlers(current_process, nullptr, nullptr);
  // Set after SetUp() has made the fixture's object, so that one does not belong to process 9 and
  // survives DirFreeProcessObjects(9).
  g_process = 9;
  std::vector<int32_t> objects;
  for (int i = 0; i < 127; ++i) {
    int32_t o = 0, l = 0;
    ASSERT_EQ(DirInitObject(&o, &l), 0) << i;
    objects.push_back(o);
  }
  // The 5 shows that a refused call resets the handle to 0, so the caller is not left with a stale
  // number.
  int32_t o = 5, l = 0;
  EXPECT_EQ(DirInitObject(&o, &l), DIR_E_MEMORY);
  EXPECT_EQ(o, 0);
  int32_t s = 0, r = 0;
  EXPECT_EQ(DirInitSearch(&s, &r), DIR_E_MEMORY);
  ASSERT_EQ(DirFreeObject(objects[0]), 0);
  // A freed handle is recognised: freeing it twice or reading through it gives DIR_E_NO_OBJECT.
  EXPECT_EQ(DirFreeObject(objects[0]), DIR_E_NO_OBJECT);
  EXPECT_EQ(DirGetObject(objects[0], "cn=u1,cn=Users"), DIR_E_NO_OBJECT);
  // The process's end frees its handles; the fixture's object has none.
  DirFreeProcessObjects(9);
  EXPECT_EQ(DirGetObject(objects[1], "cn=u1,cn=Users"), DIR_E_NO_OBJECT);
  EXPECT_EQ(DirGetObject(object, "cn=u1,cn=Users"), 0);
  // The hook is set for the whole module, not for this fixture, so it is taken out again before
  // other tests create handles.
  DirSetProcessHandlers(nullptr, nullptr, nullptr);
  g_process = 0;
}

}  // namespace dirsvc_ldap_test
