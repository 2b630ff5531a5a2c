// ifx_setup's tests: the tool run as a program on a fixture root against
// the fake ONW (test/peers/fakeonw) with a state file of its own, and the
// administration documents it reads and rewrites.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/adm/dbadm_doc.h"
#include "db/servers/INFORMIX_1/ifx_adm.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "test/support/kse_test.h"

namespace ifxtest {

using Doc = DbadmDoc;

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
    d.choose(DBADM_OS_LOCAL);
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
