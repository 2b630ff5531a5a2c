// Test helpers: objects made by the independent writer peer
// (test/peers/objwriter), a capture of the loader's reports, and an
// installation whose F_OBJ names resolve below it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "logic/mir/mir/obj/obj_loader.h"
#include "test/support/kse_test.h"

namespace objtest {

// Writes the JSON spec to a file and has the peer make the object at `out`;
// the object's bytes, empty on failure (the peer's error is printed).
std::string peer_write(const std::string& json, const std::string& out);
// Several objects in one run of the peer: (json, out) pairs; their bytes.
std::vector<std::string> peer_write_many(const std::vector<std::pair<std::string, std::string>>& jobs);
// A peer object of about n bytes of code at `out`.
std::string peer_write_big(size_t n, const std::string& out);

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

// A small object exercising every section, relno 72 (names kept).
// `extra`: JSON members added at the end (they override earlier ones).
std::string small_spec_json(int relno = 72, const std::string& path = "object", int object_flags = 2,
                            const std::string& extra = "");

}  // namespace objtest
