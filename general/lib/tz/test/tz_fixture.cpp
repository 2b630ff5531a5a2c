// Test fixture of the time zones: makes the temporary installation root
// before the first test (the root is read once per process) and removes it
// after the last.
#include "tz_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace tztest {
namespace {

std::unique_ptr<ksetest::TempDir> root_dir;
std::string root;

// "localtime" is absent, so a test without a zone name falls back to GMT unless it copies a zone
// under that name, which it must remove again.
const char* const kFixtureZones[] = {
    "Europe/Amsterdam", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe", "posixrules", "GMT", "UTC",
    "right/UTC"};

class RootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    root_dir = std::make_unique<ksetest::TempDir>("kse_tz");
    root = root_dir->path();
    fs::create_directories(zone_dir());
    for (const char* zone : kFixtureZones) copy_zone(zone);
    // The final 1 replaces a KSE already set in the caller's environment, so the tests do not read
    // another installation.
    setenv("KSE", root.c_str(), 1);
  }
  void TearDown() override { root_dir.reset(); }
};

// Registered during static initialization, before the tests run; googletest owns the object and
// deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

int month_index(const char* mon) {
  static const char* const kMon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(kMon[i], mon) == 0) return i;
  return -1;
}

int wday_index(const char* wday) {
  static const char* const kWday[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (int i = 0; i < 7; ++i)
    if (std::strcmp(kWday[i], wday) == 0) return i;
  return -1;
}

}  // namespace

std::string zone_dir() { return root + "/lib/zoneinfo"; }

// Missing folders of the name are made first, and an existing copy is replaced. A missing system
// file throws.
void copy_zone(const std::string& system_name, const std::string& name) {
  const fs::path target = zone_dir() + "/" + (name.empty() ? system_name : name);
  fs::create_directories(target.parent_path());
  fs::copy_file(std::string(kSystemZoneDir) + "/" + system_name, target, fs::copy_options::overwrite_existing);
}

void remove_zone(const std::string& name) { fs::remove(zone_dir() + "/" + name); }

void write_zone(const std::string& name, const std::vector<unsigned char>& bytes) {
  ksetest::write_file(zone_dir() + "/" + name, std::string(bytes.begin(), bytes.end()));
}

std::vector<unsigned char> read_system_zone(const std::string& name) {
  std::string bytes = ksetest::read_file(std::string(kSystemZoneDir) + "/" + name);
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

std::string run(const std::string& command) { return ksetest::shell_output(command); }

GlibcZone::GlibcZone(const std::string& tz) {
  tz_.emplace("TZ", tz);
  // localtime_r need not look at TZ again by itself, so tzset() must follow each change of it.
  tzset();
}

GlibcZone::~GlibcZone() {
  // Released by hand: as a member it would go only after this body, too late for the tzset()
  // below.
  tz_.reset();
  tzset();
}

std::vector<ZdumpLine> zdump(const std::string& zone, int from, int to) {
  std::vector<ZdumpLine> lines;
  std::istringstream out(run("zdump -v -c" + std::to_string(from) + "," + std::to_string(to) + " " + zone));
  std::string line;
  while (std::getline(out, line)) {
    if (line.find(" = NULL") != std::string::npos) continue;
    char uwday[4], umon[4], lwday[4], lmon[4], abbr[32];
    int uday, uh, um, us, lday, lh, lm, ls, isdst;
    long long uyear, lyear;
    long gmtoff;
    // Each line starts with the zone name, which is skipped. The widths 3 and 31 leave room for
    // the NUL in the arrays.
    int n = std::sscanf(line.c_str() + zone.size(),
                        " %3s %3s %d %d:%d:%d %lld UT = %3s %3s %d %d:%d:%d %lld %31s isdst=%d gmtoff=%ld", uwday, umon,
                        &uday, &uh, &um, &us, &uyear, lwday, lmon, &lday, &lh, &lm, &ls, &lyear, abbr, &isdst, &gmtoff);
    // A line in another layout fails the test and is then skipped, as some variables would be
    // unset.
    EXPECT_EQ(n, 17) << line;
    if (n != 17) continue;
    ZdumpLine z;
    z.text = line;
    // Kept in 64 bits so that the range checks see the true value before it is narrowed.
    const int64_t t =
        days_from_civil(uyear, static_cast<unsigned>(month_index(umon) + 1), static_cast<unsigned>(uday)) * 86400 +
        uh * 3600 + um * 60 + us;
    EXPECT_GE(t, INT32_MIN) << line;
    EXPECT_LE(t, INT32_MAX) << line;
    z.t = static_cast<int32_t>(t);
    // tm_yday stays 0, so comparisons with this record must leave it out.
    z.local = {};
    z.local.tm_year = static_cast<int>(lyear - 1900);
    z.local.tm_mon = month_index(lmon);
    z.local.tm_mday = lday;
    z.local.tm_hour = lh;
    z.local.tm_min = lm;
    z.local.tm_sec = ls;
    z.local.tm_wday = wday_index(lwday);
    z.local.tm_isdst = isdst;
    z.abbr = abbr;
    z.gmtoff = gmtoff;
    lines.push_back(z);
  }
  return lines;
}

// Years are counted from March, which puts the leap day last. For 2000-02-29, y becomes 1999, era
// 4, yoe 399, doy 365 and doe 146096, giving 584388 + 146096 - 719468 = 11016.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Subtracting 399 rounds negative years down: -1 gives era -1 and yoe 399, never a negative yoe.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace tztest
