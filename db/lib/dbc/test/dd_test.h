// The fixture of the dictionary tests: a sample installation with the
// fixture dictionary installed, a fresh local dictionary, and the log
// records of the test captured.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"
#include "test/support/kse_test.h"

namespace dd_test {

inline const bool initialised = [] {
  setenv("CORE", "1", 0);
  BaseInit("/bin/dbc_test");
  return true;
}();

inline std::string& captured_log() {
  static std::string text;
  return text;
}

class Dictionary : public testing::Test {
 protected:
  void SetUp() override {
    dd_forget();
    ASSERT_TRUE(dbc_fixture::install(inst_.root()));
    init_local_dd();
    captured_log().clear();
    log_set_hook([](const char* text) { captured_log() += text; });
    old_dest_ = log_set_dest(LOG_HOOK);
    kdb_errno = 0;
  }
  void TearDown() override {
    dd_forget();
    log_set_dest(old_dest_);
    log_set_hook(nullptr);
  }
  const std::string& log() const { return captured_log(); }
  bool write(const std::string& name, const std::string& content) {
    return dbc_fixture::write_dictionary_file(inst_.root(), name, content);
  }
  std::string fixture(const std::string& name) { return ksetest::read_file(dbc_fixture::fixture_dir() + "/" + name); }
  // The whole dump as one text.
  static std::string dump() {
    static std::string text;
    text.clear();
    dict_debug([](const char* line) { text += line; });
    return text;
  }

  ksetest::Installation inst_;
  int old_dest_ = 0;
};

}  // namespace dd_test
