// ifx_setup's tests: the tool run as a program on a fixture root against
// the fake ONW (test/peers/fakeonw) with a state file of its own, and the
// administration documents it reads and rewrites.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/adm/dbadm_xml.h"
#include "db/servers/INFORMIX_1/ifx_adm.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "logic/lib/xml/xml.h"
#include "test/support/kse_test.h"

namespace ifxtest {

// A document held in memory, edited with the XML library.
class Doc {
 public:
  explicit Doc(const std::string& text) : context_(xmlCreateContext(0)) {
    char error[XML_ERROR_TEXT_SIZE] = "";
    top_ = xmlReadBuffer(text.data(), static_cast<int32_t>(text.size()), error, context_);
    EXPECT_NE(top_, nullptr) << error;
    for (XmlNode* n = top_; n && !installation_; n = xmlGetRSib(n)) installation_ = xmlFindFirst(n, "RDBMS_INSTALLATION");
    EXPECT_NE(installation_, nullptr);
  }
  ~Doc() { xmlDeleteContext(context_); }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  XmlNode* installation() { return installation_; }
  XmlNode* set(int id) {
    return dbadmGetChildNodeByAttributeValue(installation_, "OPTION_SET", "ID", std::to_string(id).c_str());
  }
  XmlNode* param(int id, const char* element, const char* name) {
    return dbadmGetChildNodeByAttributeValue(set(id), element, "NAME", name);
  }
  static std::string attr(XmlNode* n, const char* name) {
    const char* v = n ? xmlGetAttributeValue(n, name) : nullptr;
    return v ? v : "<none>";
  }
  // Empty when no error was reported.
  std::string error_code() {
    const std::string c = attr(xmlFindFirst(installation_, "DB_ERROR"), "ERROR_CODE");
    return c == "<none>" ? std::string() : c;
  }
  std::string error_message() { return attr(xmlFindFirst(installation_, "DB_ERROR"), "ERROR_MESSAGE"); }
  void set_attr(XmlNode* n, const char* name, const std::string& value) {
    ASSERT_NE(n, nullptr) << name;
    ASSERT_EQ(xmlSetAttribute(n, name, value.c_str(), context_), 0);
  }
  // A parameter of both option sets.
  void both(const char* element, const char* name, const char* attribute, const std::string& value) {
    for (int s : {DBADM_OS_LOCAL, DBADM_OS_REMOTE}) set_attr(param(s, element, name), attribute, value);
  }
  void actions(const std::vector<std::string>& names) {
    XmlNode* a = xmlFindFirst(installation_, "ACTION");
    ASSERT_NE(a, nullptr);
    while (xmlGetNumAttributes(a) > 0) xmlDeleteAttribute(a, xmlGetAttributeNameValue(a, 0), context_);
    for (const std::string& n : names) set_attr(a, n.c_str(), "");
  }
  // A FILEINFO of a storage parameter of the set.
  void add_file(int id, const char* key, const std::string& path, int megabytes) {
    XmlNode* p = param(id, "STORAGE_PARAMETER", key);
    ASSERT_NE(p, nullptr) << key;
    XmlNode* f = xmlNewElement("FILEINFO", p, context_);
    ASSERT_NE(f, nullptr);
    set_attr(f, "VALID", "TRUE");
    set_attr(f, "VALUE", path);
    set_attr(f, "SIZE", std::to_string(megabytes));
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

inline constexpr const char* kAdminPassword = "Adm1nSecret";

class Tool : public ::testing::Test {
 protected:
  ksetest::TempDir root{"ifx_adm"};
  std::string doc_path = root.file("doc.xml");
  std::string state_path = root.file("ifx.state");
  std::string transcript_path = root.file("transcript");
  std::string last_out;

  void SetUp() override {
    ASSERT_TRUE(ksetest::make_dirs(root.file("tmp")));
    ASSERT_TRUE(ksetest::make_dirs(root.file("data")));
    state("server ifxsrv\nmode 7\nversion 7 30\ndba informix\nlog 1 1000 rootdbs\nlog 2 1000 rootdbs\n"
          "log 3 1000 rootdbs\ncurrent_log 2\n");
  }
  void state(const std::string& text) { ASSERT_TRUE(ksetest::write_file(state_path, text)); }
  std::string state() { return ksetest::read_file(state_path); }
  std::string transcript() { return ksetest::read_file(transcript_path); }
  static std::string stored(const std::string& password) {
    char out[KELO_SCRAMBLED_LENGTH + 1];
    EXPECT_EQ(kelo_encrypt_seeded(password.c_str(), out, 17), 0);
    return out;
  }
  ksetest::RunResult tool(const std::vector<std::string>& args, const std::string& onw = "") {
    std::vector<std::string> argv{ksetest::bin_path("ifx_setup")};
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunOptions o;
    o.env = {"KSE=" + root.path(), "KSE_ONW=" + (onw.empty() ? ksetest::binary_dir() + "/lib/ONW.so" : onw),
             "KSE_FAKEIFX_STATE=" + state_path, "KSE_FAKEIFX_TRANSCRIPT=" + transcript_path};
    o.cwd = root.path();
    return ksetest::run_program(argv, o);
  }
  // A discovery document filled in as the installation program does: the
  // group "kgrp", the server "ifxsrv", the local set.
  std::string filled(const std::string& group = "kgrp") {
    ksetest::RunResult r = tool({"-x", doc_path});
    EXPECT_EQ(r.status, 0) << r.out;
    Doc d(ksetest::read_file(doc_path));
    d.set_attr(d.installation(), "KSE", root.path());
    d.set_attr(d.set(DBADM_OS_LOCAL), "CURRENT", "TRUE");
    d.set_attr(d.set(DBADM_OS_REMOTE), "CURRENT", "FALSE");
    d.both("AUTHENTICATION_PARAMETER", IFX_GROUP, "VALUE", group);
    d.both("AUTHENTICATION_PARAMETER", IFX_GROUP, "PASSWORD", stored("grpPw"));
    d.both("AUTHENTICATION_PARAMETER", IFX_SYSADM, "PASSWORD", stored(kAdminPassword));
    d.both("AUTHENTICATION_PARAMETER", IFX_CURRENT_USER, "VALUE", "kuser");
    d.both("AUTHENTICATION_PARAMETER", IFX_CURRENT_USER, "PASSWORD", stored("usrPw"));
    d.both("CONNECT_PARAMETER", IFX_SERVER, "VALUE", "ifxsrv");
    d.both("CONNECT_PARAMETER", IFX_DIR, "VALUE", "/opt/informix");
    return d.text();
  }
  // Runs the actions on the document text; the rewritten document. The
  // administrator's password never shows in the output or the transcript.
  std::string run(const std::string& text, const std::vector<std::string>& actions, int expected_status = 0) {
    std::string edited;
    {
      Doc d(text);
      d.actions(actions);
      edited = d.text();
    }
    EXPECT_TRUE(ksetest::write_file(doc_path, edited, 0600));
    ksetest::RunResult r = tool({"-C", doc_path});
    EXPECT_EQ(r.status, expected_status) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0) << r.err;
    EXPECT_EQ(r.out.find(kAdminPassword), std::string::npos);
    EXPECT_EQ(r.err.find(kAdminPassword), std::string::npos);
    EXPECT_EQ(transcript().find(kAdminPassword), std::string::npos);
    last_out = r.out;
    return ksetest::read_file(doc_path);
  }
  // A checked document with the five storage files given (sizes in MB).
  std::string checked(const std::string& group = "kgrp", int log_mb = 300) {
    std::string text = run(filled(group), {"DBADM_DATABASE_CHECK"});
    Doc d(text);
    const std::pair<const char*, int> files[] = {{"xqksi.dba.data", 1024},
                                                 {"xqksi.dba.index", 1024},
                                                 {"xqksi.dba.temporary", 300},
                                                 {"xqksi.dba.log_logic", log_mb},
                                                 {"xqksi.dba.log_physi", 300}};
    for (const auto& [key, mb] : files) d.add_file(DBADM_OS_LOCAL, key, root.file(std::string("data/") + key), mb);
    return d.text();
  }
};

}  // namespace ifxtest
