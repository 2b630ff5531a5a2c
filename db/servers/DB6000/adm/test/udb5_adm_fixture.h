// Documents of the DB2 administration tool's tests: a discovery document
// filled in as the installation program does, edited through the
// document's own accessors, and the tool run on them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/lib/adm/dbadm_files.h"
#include "db/lib/adm/dbadm_xml.h"
#include "db/servers/DB6000/adm/udb5_adm.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "logic/lib/xml/xml.h"
#include "platform/db2adm/db2adm.h"
#include "test/support/kse_test.h"

namespace udb5test {

// A document held in memory; the accessors work on it while it lives.
class Doc {
 public:
  explicit Doc(const std::string& text) : context_(xmlCreateContext(0)) {
    char error[XML_ERROR_TEXT_SIZE] = "";
    top_ = xmlReadBuffer(text.data(), static_cast<int32_t>(text.size()), error, context_);
    EXPECT_NE(top_, nullptr) << error;
    for (XmlNode* n = top_; n && !installation_; n = xmlGetRSib(n)) installation_ = xmlFindFirst(n, "RDBMS_INSTALLATION");
    EXPECT_NE(installation_, nullptr);
    dbadmSetDocument(context_, top_, installation_, dbadmOptionSetGetActive(installation_));
  }
  ~Doc() {
    dbadmSetDocument(nullptr, nullptr, nullptr, nullptr);
    xmlDeleteContext(context_);
  }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  XmlNode* installation() { return installation_; }
  XmlNode* set(int id) {
    return dbadmGetChildNodeByAttributeValue(installation_, "OPTION_SET", "ID", std::to_string(id).c_str());
  }
  XmlNode* param(int id, const char* element, const char* name) {
    return dbadmGetChildNodeByAttributeValue(set(id), element, "NAME", name);
  }
  std::string attr(XmlNode* n, const char* name) {
    const char* v = n ? xmlGetAttributeValue(n, name) : nullptr;
    return v ? v : "<none>";
  }
  std::string installation_attr(const char* name) { return attr(installation_, name); }
  void set_attr(XmlNode* n, const char* name, const std::string& value) {
    ASSERT_NE(n, nullptr) << name;
    ASSERT_EQ(xmlSetAttribute(n, name, value.c_str(), context_), 0);
  }
  // The set that is CURRENT (the others not).
  void choose(int id) {
    for (int s : {DBADM_OS_LOCAL, DBADM_OS_REMOTE}) set_attr(set(s), "CURRENT", s == id ? "TRUE" : "FALSE");
    dbadmSetDocument(context_, top_, installation_, set(id));
  }
  void actions(const std::vector<std::string>& names) {
    XmlNode* a = xmlFindFirst(installation_, "ACTION");
    ASSERT_NE(a, nullptr);
    while (xmlGetNumAttributes(a) > 0) xmlDeleteAttribute(a, xmlGetAttributeNameValue(a, 0), context_);
    for (const std::string& n : names) set_attr(a, n.c_str(), "");
  }
  int count(int id, const char* element) {
    int n = 0;
    for (XmlNode* c = xmlGetFChild(set(id)); c; c = xmlGetRSib(c))
      if (xmlGetNameValue(c) && std::string(xmlGetNameValue(c)) == element) ++n;
    return n;
  }
  std::string text() {
    std::vector<char> buf(1 << 20);
    int32_t n = xmlWriteBuffer(buf.data(), static_cast<int32_t>(buf.size()), top_, nullptr, 1);
    EXPECT_GT(n, 0);
    return std::string(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
  }

 private:
  XmlContext* context_;
  XmlNode* top_ = nullptr;
  XmlNode* installation_ = nullptr;
};

// A sample installation, the cluster's instance, and the tool.
class Tool : public ::testing::Test {
 protected:
  ksetest::TempDir root{"udb5_adm"};
  std::string doc_path = root.file("doc.xml");
  std::unique_ptr<ksetest::ScopedEnv> password_file;

  void SetUp() override {
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    password_file = std::make_unique<ksetest::ScopedEnv>("KSE_DB2ADM_PASSWORD_FILE", pg.dir + "/password");
    dbadmSetKseRoot(root.path().c_str());
    dbadmResourceReset();
  }
  static std::string stored(const std::string& password) {
    char out[KELO_SCRAMBLED_LENGTH + 1];
    EXPECT_EQ(kelo_encrypt_seeded(password.c_str(), out, 11), 0);
    return out;
  }
  std::string server_dir() {
    std::string s = ksetest::read_file(ksetest::pg_cluster().dir + "/server_dir");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  ksetest::RunResult tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ksetest::bin_path("udb5_setup")};
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunOptions o;
    // (psqlodbc keeps a few bytes for the life of the process)
    o.env = {"KSE=" + root.path(), "ASAN_OPTIONS=detect_leaks=0"};
    o.cwd = root.path();
    return ksetest::run_program(argv, o);
  }
  // A discovery document filled in for `group` on the cluster's instance
  // with the set `set_id` chosen.
  std::string filled(const std::string& group, int set_id) {
    ksetest::RunResult r = tool({"-x", doc_path});
    EXPECT_EQ(r.status, 0) << r.out;
    Doc d(ksetest::read_file(doc_path));
    d.set_attr(d.installation(), "KSE", root.path());
    d.choose(set_id);
    // The cluster's password is longer than a stored password holds: the
    // document gives the stored form of an empty one, and the client
    // library takes the login's password from the cluster's password file.
    const std::string pw = stored("");
    for (int s : {DBADM_OS_LOCAL, DBADM_OS_REMOTE}) {
      d.set_attr(d.param(s, "CONNECT_PARAMETER", UDB5_GROUP), "VALUE", group);
      d.set_attr(d.param(s, "CONNECT_PARAMETER", UDB5_INSTANCE), "VALUE", "kinst");
      d.set_attr(d.param(s, "AUTHENTICATION_PARAMETER", UDB5_CURRENT_USER), "VALUE", "kelo");
      d.set_attr(d.param(s, "AUTHENTICATION_PARAMETER", UDB5_CURRENT_USER), "PASSWORD", pw);
      d.set_attr(d.param(s, "AUTHENTICATION_PARAMETER", UDB5_GROUP_USER), "PASSWORD", pw);
    }
    d.set_attr(d.param(DBADM_OS_REMOTE, "CONNECT_PARAMETER", UDB5_NODE), "VALUE", "kinst");
    return d.text();
  }
  // Runs the tool's actions on the document text; the rewritten document.
  std::string run(const std::string& text, int expected_status = 0) {
    EXPECT_TRUE(ksetest::write_file(doc_path, text, 0600));
    ksetest::RunResult r = tool({"-C", doc_path});
    EXPECT_EQ(r.status, expected_status) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0) << r.err;
    EXPECT_EQ(r.out.find(ksetest::pg_cluster().password), std::string::npos);
    last_out = r.out;
    return ksetest::read_file(doc_path);
  }
  std::string pg(const std::string& sql) { return ksetest::psql(sql, nullptr, "postgres"); }
  // No database and no data source of the group, whatever an earlier run left.
  void forget(const std::string& group) {
    db2adm::sqlca ca;
    if (db2adm::sqleatin_api("kinst", "kelo", "", &ca) == 0) {
      db2adm::sqledrpd_api(group.c_str(), &ca);
      db2adm::sqledtin_api(&ca);
    }
    pg("DROP DATABASE IF EXISTS " + group + " WITH (FORCE)");
  }
  std::string last_out;
};

}  // namespace udb5test
