// Test helpers: objects made by the independent writer peer
// (test/peers/objwriter) from test/objects.json at build time, a capture of
// the loader's reports, and an installation whose F_OBJ names resolve below
// it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "logic/mir/mir/obj/obj_loader.h"
#include "test/support/kse_test.h"

namespace objtest {

// The bytes of a peer object of test/objects.json. Objects whose spec path
// is "/x/otstab/otab1100" lie in a package folder: their path sum is that
// of "otstab", so they load from any ".../otstab/otab1100".
std::string fixture(const std::string& name);
// Copies a peer object to `path` (folders made); false on failure.
bool install_fixture(const std::string& name, const std::string& path);

// The loader's reports while in scope.
class Reports {
 public:
  Reports();
  ~Reports();
  const std::vector<std::string>& texts() const;
  std::string last() const;
  void clear();
};

// An installation whose package definition "lib/fd6.2.std" sends every
// F_OBJ name to <root>/obj, with a fixture dictionary of domains.
class ObjInstall {
 public:
  ObjInstall();
  ~ObjInstall();
  const ksetest::Installation& inst() const { return inst_; }
  // Where F_OBJ:<name> resolves ("<root>/obj/<first 6>/o<from 4th>").
  std::string object_path(const std::string& name) const;
  std::string obj_dir() const { return inst_.path("obj"); }

 private:
  ksetest::Installation inst_;
};

// Fixture dictionary: "dlen300" length 300 type 6, "dlen20" 20 type 6,
// "dmb10" 10 type 14; others unknown.
int fixture_domains(const char* name, int32_t* length, int* type);

}  // namespace objtest
