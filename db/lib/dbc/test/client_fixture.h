// The fixture of the client tests: a sample installation with the fixture
// dictionary, the fake driver (test/peers/dbdrv) as program "db2drv" and
// library "db2lib", its transcript, dictionary dump and script files.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_compnr.h"
#include "db/lib/dbc/test/dd_test.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_resource.h"

namespace client_test {

// Points both driver entries of a sample installation at the fake driver and lets a test read back
// what it recorded. SetUp writes the configuration and exports the file paths; a test may then add
// a script, attach a session and inspect the transcript through lines(). The environment has to be
// complete before attach(), because a driver process started there inherits it as it stands.
class Client : public dd_test::Dictionary {
 protected:
  void SetUp() override {
    Dictionary::SetUp();
    al_env_forget();
    compnr_forget();
    kdb_forget();
    al_res_reset();
    setenv("KSE_BIN", (ksetest::binary_dir() + "/bin").c_str(), 1);
    transcript_ = inst_.path("transcript");
    dd_ = inst_.path("dd");
    setenv("DBDRV_TRANSCRIPT", transcript_.c_str(), 1);
    setenv("DBDRV_DD", dd_.c_str(), 1);
    // The environment outlives a test, so a script set by an earlier test in the same process is
    // removed here.
    unsetenv("DBDRV_SCRIPT");
    unsetenv("KDB_DEBUG");
    ksetest::write_file(inst_.path("lib/ipc_info"),
                        "db2drv P " + ksetest::peer_path("dbdrv_prog") + "\n"
                        "db2lib D " + ksetest::binary_dir() + "/lib/dbdrv.so\n");
    ipc_info_forget();
    tabledef("*:*:db2drv\n");
  }
  void TearDown() override {
    kdb_forget();
    compnr_forget();
    Dictionary::TearDown();
  }
  void tabledef(const std::string& text) {
    ksetest::write_file(inst_.path("lib/tabledef" + std::string(get_release())), text);
    kdb_tabledef_forget();
  }
  void script(const std::string& text) {
    ksetest::write_file(inst_.path("script"), text);
    setenv("DBDRV_SCRIPT", inst_.path("script").c_str(), 1);
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::string text = ksetest::read_file(transcript_);
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  // Returns the session id, or -1 when the drivers do not start. An id of zero or less is recorded
  // as a failure but still passed on.
  int attach(const char* table = "tdsls400") {
    const int id = kdb_start_session("t1");
    EXPECT_GT(id, 0);
    return kdb_start_drivers_for_table(ddtable(table), 0, id) == 0 ? id : -1;
  }
  std::string transcript_, dd_;
};

}  // namespace client_test
