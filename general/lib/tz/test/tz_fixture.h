// Test fixture of the time zones: an installation root in a temporary
// folder (KSE) whose lib/zoneinfo holds copies of the system's zone files,
// and helpers to change that folder and to run independent programs (on
// top of the shared test support).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "general/lib/tz/kelo_tz.h"
#include "general/lib/tz/tz_int.h"
#include "test/support/kse_test.h"

namespace tztest {

// The system's zone files, read by zdump and glibc.
constexpr const char* kSystemZoneDir = "/usr/share/zoneinfo";

// $KSE/lib/zoneinfo of the fixture.
std::string zone_dir();
// Copies a system zone file into the fixture under a name (default: the same).
void copy_zone(const std::string& system_name, const std::string& name = "");
void remove_zone(const std::string& name);
void write_zone(const std::string& name, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> read_system_zone(const std::string& name);
// Output of a shell command.
std::string run(const std::string& command);

// Every test starts with no zone installed and an empty cache.
class TzTest : public ::testing::Test {
 protected:
  void SetUp() override { kelo_tz::reset_for_test(); }
  void TearDown() override { kelo_tz::reset_for_test(); }
};

// Sets TZ for glibc's own conversions while in scope.
class GlibcZone {
 public:
  explicit GlibcZone(const std::string& tz);
  ~GlibcZone();
  GlibcZone(const GlibcZone&) = delete;
  GlibcZone& operator=(const GlibcZone&) = delete;

 private:
  std::optional<ksetest::ScopedEnv> tz_;
};

// One line of "zdump -v": a time and its local time, daylight flag,
// abbreviation and offset.
struct ZdumpLine {
  std::string text;
  int32_t t;
  struct tm local;  // fields, weekday and daylight flag
  std::string abbr;
  long gmtoff;
};
// Lines of "zdump -v -c<from>,<to> <zone>" on the system's zone files.
std::vector<ZdumpLine> zdump(const std::string& zone, int from, int to);

// Days from 1970-01-01 of a proleptic Gregorian date (independent of the
// code under test).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);

}  // namespace tztest
