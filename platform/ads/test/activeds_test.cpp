// The directory interface library loaded as the directory service loads it,
// against the tests' slapd: binds, the root DSE, attribute types from the
// subschema, searches by scope with rows forward and back, and the
// server's messages, with ldapsearch as the oracle.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/ads/api/ads.h"
#include "test/support/kse_slapd.h"

namespace activeds_test {

using ksetest::Slapd;

// The pointers stay null when the load fails, and SetUp tests the handle before them. The handle
// is not closed, so the pointers hold until the process ends.
struct Library {
  void* handle = nullptr;
  ads::GetObjectFn get = nullptr;
  ads::OpenObjectFn open = nullptr;
  ads::FreeMemFn free_mem = nullptr;
  ads::ErrorTextFn error_text = nullptr;
  Library() {
    // RTLD_NOW resolves the library's undefined symbols at load, so a missing one fails here and
    // not halfway through a test. RTLD_LOCAL keeps its own symbols out of the global scope, as
    // dlsym on the handle is all the tests need.
    handle = dlopen((ksetest::binary_dir() + "/lib/activeds.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    get = reinterpret_cast<ads::GetObjectFn>(dlsym(handle, "ADsGetObject"));
    open = reinterpret_cast<ads::OpenObjectFn>(dlsym(handle, "ADsOpenObject"));
    free_mem = reinterpret_cast<ads::FreeMemFn>(dlsym(handle, "FreeADsMem"));
    error_text = reinterpret_cast<ads::ErrorTextFn>(dlsym(handle, "ADsErrorText"));
  }
};
// The static is built at the first call, so the tests of one process share one load.
const Library& lib() {
  static Library l;
  return l;
}

// Each byte becomes one wide character and UTF-8 is not decoded, so this and narrow() suit ASCII
// names.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string narrow(const wchar_t* w) {
  std::string s;
  for (; w != nullptr && *w != 0; ++w) s += static_cast<char>(*w);
  return s;
}
// "LDAP://<escaped socket>/" and the name.
std::wstring path(const std::string& name) {
  return wide("LDAP://" + Slapd::shared().url().substr(std::string("ldapi://").size()) + "/" + name);
}

class Activeds : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests use the pointers
  // unchecked.
  void SetUp() override {
    ASSERT_NE(lib().handle, nullptr) << dlerror();
    ASSERT_TRUE(lib().get && lib().open && lib().free_mem && lib().error_text);
    ASSERT_TRUE(Slapd::shared().running()) << Slapd::shared().error();
  }
};

TEST_F(Activeds, RootDseGivesTheNamingContext) {
  ads::IADs* root = nullptr;
  ASSERT_EQ(lib().get(path("RootDSE").c_str(), ads::kIidADs, reinterpret_cast<void**>(&root)), ads::kOk);
  wchar_t* value = nullptr;
  ASSERT_EQ(root->Get(L"defaultNamingContext", &value), ads::kOk);
  EXPECT_EQ(narrow(value), Slapd::kBase);
  EXPECT_EQ(lib().free_mem(value), 1);
  root->Release();
}

TEST_F(Activeds, BindsByPasswordAndTellsTheServersMessage) {
  // LDAP result 49 (invalid credentials) becomes 0x80072000 | 0x31 = 0x80072031, which is negative
  // as an HRESULT.
  const struct {
    const char* password;
    ads::HRESULT result;
    const char* text;
  } cases[] = {{Slapd::kAdminPassword, ads::kOk, nullptr}, {"wrong", ads::from_ldap(49), "Invalid credentials"}};
  for (const auto& c : cases) {
    void* o = nullptr;
    const ads::HRESULT hr = lib().open(path(std::string("cn=Users,") + Slapd::kBase).c_str(), wide(Slapd::kAdmin).c_str(),
                                       wide(c.password).c_str(), ads::kSecureAuthentication, ads::kIidDirectoryObject, &o);
    EXPECT_EQ(hr, c.result) << c.password;
    if (o != nullptr) static_cast<ads::IDirectoryObject*>(o)->Release();
    if (c.text != nullptr) {
      char text[100];
      // The length leaves out the closing zero: 19 for "Invalid credentials".
      EXPECT_EQ(lib().error_text(hr, text, sizeof text), static_cast<int>(std::strlen(c.text)));
      EXPECT_STREQ(text, c.text);
    }
  }
  void* o = nullptr;
  // A name that does not exist is LDAP result 32, and a path of another scheme is refused as
  // kBadPath.
  EXPECT_EQ(lib().get(path(std::string("cn=nobody,") + Slapd::kBase).c_str(), ads::kIidADs, &o), ads::from_ldap(32));
  EXPECT_EQ(lib().get(L"WinNT://x", ads::kIidADs, &o), ads::kBadPath);
}

TEST_F(Activeds, AttributeTypesComeFromTheSubschema) {
  ads::IDirectoryObject* o = nullptr;
  ASSERT_EQ(lib().get(path(std::string("cn=u1,cn=Users,") + Slapd::kBase).c_str(), ads::kIidDirectoryObject,
                      reinterpret_cast<void**>(&o)),
            ads::kOk);
  ads::AttrInfo* attrs = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(o->GetObjectAttributes(nullptr, static_cast<uint32_t>(-1), &attrs, &n), ads::kOk);
  const struct {
    const char* name;
    int type;
  } cases[] = {{"objectClass", ads::kTypeObjectClass}, {"cn", ads::kTypeCaseIgnoreString},
               {"manager", ads::kTypeDnString},        {"kseCode", ads::kTypePrintableString},
               {"kseNumber", ads::kTypeNumericString}, {"kseEnabled", ads::kTypeBoolean},
               {"kseCount", ads::kTypeInteger},        {"kseBigCount", ads::kTypeLargeInteger},
               {"kseWhen", ads::kTypeUtcTime},         {"kseBlob", ads::kTypeOctetString}};
  // The order of the returned attributes is not relied on: each is looked up by name, and `found`
  // catches one that is missing.
  for (const auto& c : cases) {
    bool found = false;
    for (uint32_t i = 0; i < n; ++i)
      if (narrow(attrs[i].name) == c.name) {
        found = true;
        EXPECT_EQ(attrs[i].type, c.type) << c.name;
      }
    EXPECT_TRUE(found) << c.name;
  }
  EXPECT_EQ(lib().free_mem(attrs), 1);
  o->Release();
}

TEST_F(Activeds, SearchScopesAndRowsBothWays) {
  ads::IDirectorySearch* s = nullptr;
  ASSERT_EQ(lib().get(path(std::string("cn=Users,") + Slapd::kBase).c_str(), ads::kIidDirectorySearch,
                      reinterpret_cast<void**>(&s)),
            ads::kOk);
  const struct {
    int32_t scope;
    const char* ldapsearch;
  } cases[] = {{ads::kScopeBase, "base"}, {ads::kScopeOneLevel, "one"}, {ads::kScopeSubtree, "sub"}};
  for (const auto& c : cases) {
    // The scope is set before ExecuteSearch, and the same search object serves the three scopes in
    // turn.
    ads::SearchPref pref{ads::kPrefScope, c.scope, 0};
    ASSERT_EQ(s->SetSearchPreference(&pref, 1), ads::kOk);
    const wchar_t* names[] = {L"cn"};
    ads::SearchHandle h = nullptr;
    ASSERT_EQ(s->ExecuteSearch(L"(objectClass=*)", names, 1, &h), ads::kOk);
    std::string got;
    // A failure ends this loop just as kNoMoreRows does; the comparison with ldapsearch then shows
    // the missing rows.
    for (ads::HRESULT hr = s->GetFirstRow(h); hr == ads::kOk; hr = s->GetNextRow(h)) {
      ads::Column col{};
      ASSERT_EQ(s->GetColumn(h, L"cn", &col), ads::kOk);
      got += "cn: " + narrow(col.values[0].text) + "\n";
      s->FreeColumn(&col);
    }
    // The output is compared as text, so the order of the rows counts too. The grep drops the dn
    // lines and the blank lines between entries.
    const std::string want = ksetest::shell_output(
        "ldapsearch -x -LLL -o ldif-wrap=no -H " + ksetest::shell_quote(Slapd::shared().url()) + " -s " +
        c.ldapsearch + " -b cn=Users," + Slapd::kBase + " cn | grep '^cn:'");
    EXPECT_EQ(got, want) << c.ldapsearch;
    if (c.scope == ads::kScopeOneLevel) {
      // Three rows, and back from the last.
      EXPECT_EQ(s->GetNextRow(h), ads::kNoMoreRows);
      // The loop has run past the end, so one step back lands on the last row, u3, and not on the
      // one before it.
      EXPECT_EQ(s->GetPreviousRow(h), ads::kOk);
      ads::Column col{};
      ASSERT_EQ(s->GetColumn(h, L"cn", &col), ads::kOk);
      EXPECT_EQ(narrow(col.values[0].text), "u3");
      s->FreeColumn(&col);
      wchar_t* name = nullptr;
      // Reading the column by name has not used up the walk over column names: the one requested
      // name still comes, then kNoMoreColumns.
      ASSERT_EQ(s->GetNextColumnName(h, &name), ads::kOk);
      EXPECT_EQ(narrow(name), "cn");
      lib().free_mem(name);
      EXPECT_EQ(s->GetNextColumnName(h, &name), ads::kNoMoreColumns);
    }
    EXPECT_EQ(s->CloseSearchHandle(h), ads::kOk);
  }
  s->Release();
}

}  // namespace activeds_test
