// Zone files: reads the version 1 data of TZif files below the installation
// root into zone states, and keeps the parsed states so that switching
// between zones does not read the files again.
//
// TZif header, all numbers 32-bit big-endian signed:
//   OFFSET SIZE MEANING
//        0    4 magic "TZif" (not checked)
//        4    1 version
//        5   15 reserved
//       20    4 ttisgmtcnt  UTC/local indicators (0 or typecnt)
//       24    4 ttisstdcnt  standard/wall indicators (0 or typecnt)
//       28    4 leapcnt     leap-second records (0..50)
//       32    4 timecnt     transitions (0..370)
//       36    4 typecnt     local-time types (1..256)
//       40    4 charcnt     abbreviation characters (0..50)
// followed by
//   timecnt x 4   transition times, ascending
//   timecnt x 1   type index of each transition (< typecnt)
//   typecnt x 6   local-time types: offset east of UTC (4), isdst (1: 0 or 1),
//                 abbreviation index (1: at most charcnt)
//   charcnt       abbreviations, NUL-separated
//   leapcnt x 8   leap seconds: time (4), total correction (4)
//   ttisstdcnt    standard/wall indicators (0 or 1)
//   ttisgmtcnt    UTC/local indicators (0 or 1)
// Later data (version 2 64-bit block, footer) is not used.
#include "general/lib/tz/tz_int.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"

namespace kelo_tz {
namespace {

constexpr size_t kHeaderSize = 44;
// Parsed zone files kept; the least recently used one makes room.
constexpr size_t kCacheSize = 32;

int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                              static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]));
}

struct CacheEntry {
  std::string path;
  std::unique_ptr<State> state;
  uint64_t last_use;
};

std::vector<CacheEntry> cache;
uint64_t use_clock = 0;
int file_reads = 0;

const State* cache_find(const std::string& path) {
  for (CacheEntry& e : cache)
    if (e.path == path) {
      e.last_use = ++use_clock;
      return e.state.get();
    }
  return nullptr;
}

void cache_put(const std::string& path, const State& state) {
  CacheEntry* slot = nullptr;
  if (cache.size() < kCacheSize) {
    cache.push_back(CacheEntry{path, std::make_unique<State>(), 0});
    slot = &cache.back();
  } else {
    slot = &cache[0];
    for (CacheEntry& e : cache)
      if (e.last_use < slot->last_use) slot = &e;
    slot->path = path;
  }
  *slot->state = state;
  slot->last_use = ++use_clock;
}

// Reads at most kFileReadLimit bytes of a file; the count, or -1.
ssize_t read_file(const char* path, unsigned char* buffer) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  ++file_reads;
  size_t got = 0;
  bool failed = false;
  while (got < kFileReadLimit) {
    ssize_t n = ::read(fd, buffer + got, kFileReadLimit - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || failed) return -1;
  return static_cast<ssize_t>(got);
}

}  // namespace

void note_order(State* sp) {
  sp->ascending = true;
  for (int i = 1; i < sp->timecnt; ++i)
    if (sp->ats[i] < sp->ats[i - 1]) {
      sp->ascending = false;
      break;
    }
}

int parse_tzif(const unsigned char* data, size_t length, State* sp) {
  if (length < kHeaderSize) return -1;
  const int32_t ttisgmtcnt = be32(data + 20);
  const int32_t ttisstdcnt = be32(data + 24);
  const int32_t leapcnt = be32(data + 28);
  const int32_t timecnt = be32(data + 32);
  const int32_t typecnt = be32(data + 36);
  const int32_t charcnt = be32(data + 40);
  if (leapcnt < 0 || leapcnt > kMaxLeaps || typecnt <= 0 || typecnt > kMaxTypes || timecnt < 0 || timecnt > kMaxTimes ||
      charcnt < 0 || charcnt > kMaxChars || (ttisstdcnt != typecnt && ttisstdcnt != 0) ||
      (ttisgmtcnt != typecnt && ttisgmtcnt != 0))
    return -1;
  // Every count is bounded above, so the sum cannot overflow.
  const size_t need = static_cast<size_t>(timecnt) * 4 + static_cast<size_t>(timecnt) +
                      static_cast<size_t>(typecnt) * 6 + static_cast<size_t>(charcnt) +
                      static_cast<size_t>(leapcnt) * 8 + static_cast<size_t>(ttisstdcnt) +
                      static_cast<size_t>(ttisgmtcnt);
  if (length - kHeaderSize < need) return -1;

  sp->leapcnt = leapcnt;
  sp->timecnt = timecnt;
  sp->typecnt = typecnt;
  sp->charcnt = charcnt;
  const unsigned char* p = data + kHeaderSize;
  for (int i = 0; i < timecnt; ++i, p += 4) sp->ats[i] = be32(p);
  for (int i = 0; i < timecnt; ++i) {
    sp->types[i] = *p++;
    if (sp->types[i] >= typecnt) return -1;
  }
  for (int i = 0; i < typecnt; ++i) {
    TtInfo& tt = sp->ttis[i];
    tt.gmtoff = be32(p);
    p += 4;
    tt.isdst = *p++;
    if (tt.isdst != 0 && tt.isdst != 1) return -1;
    tt.abbrind = *p++;
    if (tt.abbrind > charcnt) return -1;
  }
  for (int i = 0; i < charcnt; ++i) sp->chars[i] = static_cast<char>(*p++);
  sp->chars[charcnt] = '\0';
  for (int i = 0; i < leapcnt; ++i, p += 8) {
    sp->lsis[i].trans = be32(p);
    sp->lsis[i].corr = be32(p + 4);
  }
  for (int i = 0; i < typecnt; ++i) {
    TtInfo& tt = sp->ttis[i];
    tt.ttisstd = ttisstdcnt == 0 ? 0 : *p++;
    if (tt.ttisstd != 0 && tt.ttisstd != 1) return -1;
  }
  for (int i = 0; i < typecnt; ++i) {
    TtInfo& tt = sp->ttis[i];
    tt.ttisgmt = ttisgmtcnt == 0 ? 0 : *p++;
    if (tt.ttisgmt != 0 && tt.ttisgmt != 1) return -1;
  }
  note_order(sp);
  return 0;
}

std::string zone_path(const char* name) {
  if (name == nullptr) return "";
  if (name[0] == ':') ++name;
  if (name[0] == '/') return name;
  const char* root = get_kse();
  // Without a known installation root there are no zone files.
  if (root == nullptr || root[0] == '\0') return "";
  return std::string(root) + "/lib/zoneinfo/" + name;
}

int load(const char* name, State* sp) {
  if (name == nullptr) return -1;
  if (name[0] == ':') ++name;
  // A name that leaves the zone directory (absolute, or with a "." as in
  // "../") must be readable.
  const bool check_access = name[0] == '/' || std::strchr(name, '.') != nullptr;
  const std::string path = zone_path(name);
  if (path.empty() || path.size() >= kPathMax) return -1;

  if (const State* cached = cache_find(path)) {
    *sp = *cached;
    return 0;
  }
  if (check_access && ::access(path.c_str(), R_OK) != 0) return -1;
  auto buffer = std::make_unique<unsigned char[]>(kFileReadLimit);
  ssize_t n = read_file(path.c_str(), buffer.get());
  if (n < 0) return -1;
  auto parsed = std::make_unique<State>();
  if (parse_tzif(buffer.get(), static_cast<size_t>(n), parsed.get()) != 0) return -1;
  cache_put(path, *parsed);
  *sp = *parsed;
  return 0;
}

int file_reads_for_test() { return file_reads; }

// Part of reset_for_test (localtime.cpp resets the rest).
void reset_file_cache_for_test() {
  cache.clear();
  file_reads = 0;
}

}  // namespace kelo_tz
