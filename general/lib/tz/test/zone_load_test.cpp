// Installing zones: names and their fallbacks, the wall-clock and user
// zones, the cache of parsed zone files, the user-interface-client
// pass-through, and zone files that are truncated, malformed or corrupted
// at random (which must read as "no such zone", never overrun).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "general/lib/al_1/env/al_zone.h"
#include "tz_fixture.h"

namespace tztest {
namespace {

void put32(std::vector<unsigned char>* out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<unsigned char>(u >> shift));
}

// A TZif file with version 1 data only, from its parts.
struct ZoneParts {
  std::vector<int32_t> times = {0, 15552000};
  std::vector<unsigned char> types = {1, 0};
  struct Type {
    int32_t gmtoff;
    unsigned char isdst;
    unsigned char abbrind;
  };
  std::vector<Type> ttis = {{3600, 0, 0}, {7200, 1, 4}};
  std::string chars = std::string("AAA\0BBB\0", 8);
  std::vector<std::pair<int32_t, int32_t>> leaps;
  std::vector<unsigned char> isstd = {0, 0};
  std::vector<unsigned char> isgmt = {0, 0};

  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> out = {'T', 'Z', 'i', 'f', 0};
    out.resize(20, 0);
    put32(&out, static_cast<int32_t>(isgmt.size()));
    put32(&out, static_cast<int32_t>(isstd.size()));
    put32(&out, static_cast<int32_t>(leaps.size()));
    put32(&out, static_cast<int32_t>(times.size()));
    put32(&out, static_cast<int32_t>(ttis.size()));
    put32(&out, static_cast<int32_t>(chars.size()));
    for (int32_t t : times) put32(&out, t);
    out.insert(out.end(), types.begin(), types.end());
    for (const Type& tt : ttis) {
      put32(&out, tt.gmtoff);
      out.push_back(tt.isdst);
      out.push_back(tt.abbrind);
    }
    out.insert(out.end(), chars.begin(), chars.end());
    for (auto [t, c] : leaps) {
      put32(&out, t);
      put32(&out, c);
    }
    out.insert(out.end(), isstd.begin(), isstd.end());
    out.insert(out.end(), isgmt.begin(), isgmt.end());
    return out;
  }
};

void set_count(std::vector<unsigned char>* bytes, int field, int32_t value) {
  const uint32_t u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) (*bytes)[20 + 4 * field + i] = static_cast<unsigned char>(u >> (24 - 8 * i));
}

// Parses exactly the given bytes from a buffer of their size, so that the
// address sanitizer sees any read past them.
int parse(const std::vector<unsigned char>& bytes, kelo_tz::State* state) {
  std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  return kelo_tz::parse_tzif(exact.get(), bytes.size(), state);
}

// What any state that parsed may be relied on for.
void expect_sound(const kelo_tz::State& s) {
  ASSERT_GE(s.typecnt, 1);
  ASSERT_LE(s.typecnt, kelo_tz::kMaxTypes);
  ASSERT_GE(s.timecnt, 0);
  ASSERT_LE(s.timecnt, kelo_tz::kMaxTimes);
  ASSERT_GE(s.leapcnt, 0);
  ASSERT_LE(s.leapcnt, kelo_tz::kMaxLeaps);
  ASSERT_GE(s.charcnt, 0);
  ASSERT_LE(s.charcnt, kelo_tz::kMaxChars);
  EXPECT_EQ(s.chars[s.charcnt], '\0');
  for (int i = 0; i < s.timecnt; ++i) ASSERT_LT(s.types[i], s.typecnt);
  for (int i = 0; i < s.typecnt; ++i) {
    ASSERT_TRUE(s.ttis[i].isdst == 0 || s.ttis[i].isdst == 1);
    ASSERT_LE(s.ttis[i].abbrind, s.charcnt);
  }
}

TEST_F(TzTest, NamesAndTheirFallbacks) {
  struct Case {
    const char* name;
    int32_t timezone;  // seconds west
    const char* standard;
    int daylight;
  } cases[] = {
      {"Europe/Amsterdam", -3600, "CET", 1},
      {":America/New_York", 18000, "EST", 1},
      {"/usr/share/zoneinfo/Asia/Kolkata", -19800, "IST", 1},
      {"../zoneinfo/Asia/Kolkata", -19800, "IST", 1},  // a "." name that is readable
      {"UTC", 0, "UTC", 0},
      {"EST5EDT,M3.2.0,M11.1.0", 18000, "EST", 1},
      {"No/Such_Zone", 0, "GMT", 0},
      {":EST5", 0, "GMT", 0},  // a ":" name is a file name only
      {"/no/such/file", 0, "GMT", 0},
      {"../../../../../../../../etc/hostname", 0, "GMT", 0},  // readable, but no zone file
  };
  EXPECT_STREQ(kelo_tzname[0], "WILDABBR");
  EXPECT_STREQ(kelo_tzname[1], "WILDABBR");
  for (const Case& c : cases) {
    kelo_timezone_set(c.name);
    kelo_tzset();
    EXPECT_EQ(kelo_timezone, c.timezone) << c.name;
    EXPECT_STREQ(kelo_tzname[0], c.standard) << c.name;
    EXPECT_EQ(kelo_daylight, c.daylight) << c.name;
  }
  // Without a file "UTC" the name is no rule string either: GMT.
  remove_zone("UTC");
  kelo_tz::reset_for_test();
  kelo_timezone_set("UTC");
  const int32_t t = 86400 * 365;
  const struct tm* r = kelo_localtime(&t);
  EXPECT_STREQ(r->tm_zone, "GMT");
  EXPECT_EQ(r->tm_hour, 0);
  copy_zone("UTC");
}

TEST_F(TzTest, LongNamesKeepTheirFirstFiftyCharacters) {
  // 50 characters form a rule string; the ten more would spoil it (the
  // daylight name would not fit beside the standard one).
  const std::string first50 = std::string(45, 'A') + "-5:30";
  ASSERT_EQ(first50.size(), 50u);
  const std::string name = first50 + "XXXXXXXXXX";
  kelo_timezone_set(name.c_str());
  kelo_tzset();
  EXPECT_EQ(kelo_timezone, -19800);
  EXPECT_EQ(std::string(kelo_tzname[0]), std::string(45, 'A'));
}

TEST_F(TzTest, SwitchingZonesReadsEachFileOnce) {
  const int32_t summer = 1751371200;  // 2025-07-01 12:00 UTC
  const int before = kelo_tz::file_reads_for_test();
  for (int i = 0; i < 10; ++i) {
    kelo_timezone_set("Europe/Amsterdam");
    EXPECT_EQ(kelo_localtime(&summer)->tm_hour, 14);
    kelo_timezone_set("America/New_York");
    EXPECT_EQ(kelo_localtime(&summer)->tm_hour, 8);
    EXPECT_STREQ(kelo_tzname[1], "EDT");
  }
  EXPECT_EQ(kelo_tz::file_reads_for_test() - before, 2);
  // Once parsed, a zone no longer needs its file.
  remove_zone("Europe/Amsterdam");
  kelo_timezone_set("Europe/Amsterdam");
  EXPECT_EQ(kelo_localtime(&summer)->tm_hour, 14);
  EXPECT_STREQ(kelo_localtime(&summer)->tm_zone, "CEST");
  copy_zone("Europe/Amsterdam");
  // Rule strings without rules take "posixrules" from the cache too.
  const int rules_before = kelo_tz::file_reads_for_test();
  for (const char* rule : {"XST5XDT", "YST6YDT", "XST5XDT"}) {
    kelo_timezone_set(rule);
    kelo_tzset();
  }
  EXPECT_EQ(kelo_tz::file_reads_for_test() - rules_before, 1);
}

TEST_F(TzTest, WallClockAndUserZones) {
  // No name, no user setting: the zone file "localtime", loaded once.
  copy_zone("Asia/Kolkata", "localtime");
  kelo_tzset();
  EXPECT_STREQ(kelo_tzname[0], "IST");
  const int reads = kelo_tz::file_reads_for_test();
  remove_zone("localtime");
  kelo_tzset();
  const int32_t t = 0;
  EXPECT_EQ(kelo_localtime(&t)->tm_hour, 5);
  EXPECT_EQ(kelo_tz::file_reads_for_test(), reads);

  // Without a "localtime" file: GMT.
  kelo_tz::reset_for_test();
  kelo_tzset();
  EXPECT_STREQ(kelo_tzname[0], "GMT");

  // The user's setting, when there is one, becomes the zone name.
  kelo_tz::reset_for_test();
  al_set_user_zone_source([]() -> const char* { return "America/New_York"; });
  EXPECT_EQ(kelo_localtime(&t)->tm_hour, 19);
  EXPECT_EQ(kelo_timezone, 18000);
  kelo_tz::reset_for_test();
  al_set_user_zone_source([]() -> const char* { return ""; });
  copy_zone("Australia/Lord_Howe", "localtime");
  kelo_tzset();
  EXPECT_EQ(kelo_timezone, -37800);  // +1030, Lord Howe's standard time
  remove_zone("localtime");
}

// A zone that falls back to GMT for want of its zone file is reported once,
// by one log record naming the file (the fallback was silent); a rule
// string, or a zone whose file is there, is no such case.
TEST_F(TzTest, AZoneWithoutItsFileIsLoggedOnce) {
  auto records = [](const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find("Log message called from"); at != std::string::npos;
         at = log.find("Log message called from", at + 1))
      ++n;
    return n;
  };
  ::testing::internal::CaptureStderr();
  for (const char* name : {"No/Such_Zone", "Europe/Amsterdam", "No/Such_Zone", "EST5EDT,M3.2.0,M11.1.0",
                           "No/Such_Zone", ":UTC"}) {
    kelo_timezone_set(name);
    kelo_tzset();
  }
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(records(log), 1u) << log;
  EXPECT_NE(log.find("keyword: utc"), std::string::npos) << log;
  EXPECT_NE(log.find("Time zone 'No/Such_Zone': zone file '" + zone_dir() + "/No/Such_Zone' missing or unusable, "
                     "GMT is used"),
            std::string::npos)
      << log;

  // The wall-clock zone without its file "localtime".
  kelo_tz::reset_for_test();
  ::testing::internal::CaptureStderr();
  kelo_tzset();
  kelo_tzset();
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_STREQ(kelo_tzname[0], "GMT");
  EXPECT_EQ(records(log), 1u) << log;
  EXPECT_NE(log.find("zone file '" + zone_dir() + "/localtime' missing or unusable"), std::string::npos) << log;

  // With the file there, nothing is logged.
  kelo_tz::reset_for_test();
  copy_zone("Asia/Kolkata", "localtime");
  ::testing::internal::CaptureStderr();
  kelo_tzset();
  log = ::testing::internal::GetCapturedStderr();
  remove_zone("localtime");
  EXPECT_STREQ(kelo_tzname[0], "IST");
  EXPECT_EQ(log, "");
}

TEST_F(TzTest, GmtWithoutItsFile) {
  remove_zone("GMT");
  const int32_t t = 951782400;  // 2000-02-29
  const struct tm* r = kelo_gmtime(&t);
  EXPECT_EQ(r->tm_year, 100);
  EXPECT_EQ(r->tm_mon, 1);
  EXPECT_EQ(r->tm_mday, 29);
  EXPECT_STREQ(r->tm_zone, "GMT");
  kelo_timezone_set("No/Such_Zone");
  kelo_tzset();
  EXPECT_STREQ(kelo_tzname[0], "GMT");
  copy_zone("GMT");
}

TEST_F(TzTest, NullArgumentsAreRefused) {
  EXPECT_EQ(kelo_localtime(nullptr), nullptr);
  EXPECT_EQ(kelo_gmtime(nullptr), nullptr);
  EXPECT_EQ(kelo_ctime(nullptr), nullptr);
  EXPECT_EQ(kelo_asctime(nullptr), nullptr);
  EXPECT_EQ(kelo_mktime(nullptr), -1);
  EXPECT_EQ(kelo_timegm(nullptr), -1);
  char buf[8];
  EXPECT_EQ(kelo_strftime(buf, sizeof buf, "%Y", nullptr), 0u);
  kelo_timezone_set(nullptr);  // as an empty name
}

TEST_F(TzTest, ClientModePassesThroughToTheRunTimeLibrary) {
  kelo_tz::set_client_mode_for_test(1);
  kelo_timezone_set("Asia/Kolkata");  // not used in this mode
  GlibcZone glibc(std::string(":") + kSystemZoneDir + "/America/New_York");
  const int32_t t = 1751371200;
  const time_t tt = t;
  struct tm want;
  localtime_r(&tt, &want);
  struct tm got = *kelo_localtime(&t);
  EXPECT_EQ(got.tm_hour, want.tm_hour);
  EXPECT_STREQ(got.tm_zone, "EDT");
  EXPECT_EQ(kelo_mktime(&got), t);
  char ours[64], theirs[64];
  EXPECT_EQ(kelo_strftime(ours, sizeof ours, "%c %Z", &want), strftime(theirs, sizeof theirs, "%c %Z", &want));
  EXPECT_STREQ(ours, theirs);
  EXPECT_STREQ(kelo_asctime(&want), asctime(&want));
  EXPECT_EQ(kelo_gmtime(&t)->tm_hour, 12);
  // timegm never passes through.
  struct tm u = *kelo_gmtime(&t);
  EXPECT_EQ(kelo_timegm(&u), t);
}

TEST_F(TzTest, MalformedZoneFilesAreNoZone) {
  kelo_tz::State state;
  const ZoneParts good;
  ASSERT_EQ(parse(good.bytes(), &state), 0);
  expect_sound(state);

  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  std::vector<Case> cases;
  auto with_count = [&](const char* what, int field, int32_t value) {
    std::vector<unsigned char> b = good.bytes();
    set_count(&b, field, value);
    cases.push_back({what, b});
  };
  // Header fields: 0 isgmt, 1 isstd, 2 leap, 3 time, 4 type, 5 char.
  with_count("isgmt count neither 0 nor typecnt", 0, 1);
  with_count("isstd count neither 0 nor typecnt", 1, 3);
  with_count("negative leap count", 2, -1);
  with_count("51 leap seconds", 2, 51);
  with_count("negative time count", 3, -1);
  with_count("371 transitions", 3, 371);
  with_count("huge time count", 3, INT32_MAX);
  with_count("no types", 4, 0);
  with_count("257 types", 4, 257);
  with_count("51 abbreviation characters", 5, 51);
  with_count("more characters than the file holds", 5, 50);
  ZoneParts p = good;
  p.types[1] = 2;
  cases.push_back({"type index beyond the types", p.bytes()});
  p = good;
  p.ttis[1].isdst = 2;
  cases.push_back({"daylight flag 2", p.bytes()});
  p = good;
  p.ttis[1].abbrind = 9;
  cases.push_back({"abbreviation beyond the characters", p.bytes()});
  p = good;
  p.isstd[0] = 2;
  cases.push_back({"standard indicator 2", p.bytes()});
  p = good;
  p.isgmt[1] = 7;
  cases.push_back({"UTC indicator 7", p.bytes()});
  const std::vector<unsigned char> whole = good.bytes();
  for (size_t n = 0; n < whole.size(); ++n)
    cases.push_back({"truncated", std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<long>(n))});

  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.bytes, &state), -1) << c.what << " (" << c.bytes.size() << " bytes)";
    write_zone("Bad/Zone", c.bytes);
    kelo_tz::reset_for_test();
    kelo_timezone_set("Bad/Zone");
    kelo_tzset();
    EXPECT_STREQ(kelo_tzname[0], "GMT") << c.what;
  }

  // The edges that are still sound: an abbreviation index equal to the
  // character count (an empty name), and data longer than the read limit.
  p = good;
  p.ttis[1].abbrind = 8;
  EXPECT_EQ(parse(p.bytes(), &state), 0);
  std::vector<unsigned char> long_file = good.bytes();
  long_file.resize(100000, 0xA5);
  write_zone("Long/Zone", long_file);
  kelo_tz::reset_for_test();
  kelo_timezone_set("Long/Zone");
  kelo_tzset();
  EXPECT_STREQ(kelo_tzname[1], "BBB");
  remove_zone("Bad/Zone");
  remove_zone("Long/Zone");
}

TEST_F(TzTest, EveryPrefixOfARealZoneFile) {
  const std::vector<unsigned char> whole = read_system_zone("America/New_York");
  kelo_tz::State state;
  const size_t need = 44 + 236 * 5 + 6 * 6 + 20 + 6 + 6;  // the counts of this file
  for (size_t n = 0; n <= std::min(whole.size(), kelo_tz::kFileReadLimit); ++n) {
    const std::vector<unsigned char> prefix(whole.begin(), whole.begin() + static_cast<long>(n));
    EXPECT_EQ(parse(prefix, &state), n < need ? -1 : 0) << n;
  }
}

// Random corruption of real zone files, for about a second: every file
// either parses into a sound state that converts without fault, or is no zone.
TEST_F(TzTest, CorruptedZoneFilesNeverOverrun) {
  const std::vector<std::vector<unsigned char>> originals = {read_system_zone("Europe/Amsterdam"),
                                                             read_system_zone("Australia/Lord_Howe"),
                                                             read_system_zone("right/UTC"), ZoneParts().bytes()};
  std::mt19937 rng(1234);
  kelo_tz::State state;
  int parsed = 0, refused = 0, installed = 0;
  // The search messages of mktime on nonsense zones are not wanted here.
  ::testing::internal::CaptureStderr();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
    std::vector<unsigned char> bytes = originals[static_cast<size_t>(round) % originals.size()];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0:  // a header count byte: small values keep the counts plausible
          bytes[20 + rng() % 24] = static_cast<unsigned char>(rng() % 4 == 0 ? rng() : rng() % 8);
          break;
        case 1:  // any byte
          bytes[rng() % bytes.size()] = static_cast<unsigned char>(rng());
          break;
        case 2:  // truncation
          bytes.resize(rng() % (bytes.size() + 1));
          if (bytes.size() < 44) bytes.resize(44, 0);
          break;
        default:  // a whole count set to an extreme
          set_count(&bytes, static_cast<int>(rng() % 6), static_cast<int32_t>(rng()));
          break;
      }
    }
    if (parse(bytes, &state) != 0) {
      ++refused;
      continue;
    }
    ++parsed;
    expect_sound(state);
    if (HasFatalFailure()) {
      ::testing::internal::GetCapturedStderr();
      return;
    }
    if (round % 8 == 0) {
      // Through the file and every entry point.
      write_zone("Fuzz/Zone", bytes);
      kelo_tz::reset_for_test();
      kelo_timezone_set("Fuzz/Zone");
      ++installed;
      for (int32_t t : {INT32_MIN, -1, 0, 1000000000, INT32_MAX, static_cast<int32_t>(rng())}) {
        struct tm r = *kelo_localtime(&t);
        char text[128];
        kelo_strftime(text, sizeof text, "%+ %s", &r);
        r.tm_isdst = static_cast<int>(rng() % 3) - 1;
        kelo_mktime(&r);
      }
    }
  }
  ::testing::internal::GetCapturedStderr();
  remove_zone("Fuzz/Zone");
  std::printf("fuzz: %d parsed, %d refused, %d installed\n", parsed, refused, installed);
  EXPECT_GT(parsed, 100);
  EXPECT_GT(refused, 100);
  EXPECT_GT(installed, 10);
}

}  // namespace
}  // namespace tztest
