// Test support for the tracked pools: a temporary installation root for the
// memory report, and a reader of the report's lines as the hook sees them.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "test/support/kse_test.h"

namespace alloc_test {

// The installation root whose log/ folder receives the memory report: the
// test program's shared installation.
inline const std::string& report_root() {
  static const std::string root = [] {
    ksetest::shared_installation();
    return std::string(get_kse());
  }();
  return root;
}

inline std::string report_path() { return report_root() + "/log/m_help.log"; }

using ksetest::read_file;

// Collects the texts that m_help passes to its hook.
struct ReportLines {
  static std::vector<std::string>& lines() {
    static std::vector<std::string> v;
    return v;
  }
  static void hook(const char* text) { lines().emplace_back(text); }
  // Runs m_help(flags) and returns its texts.
  static std::vector<std::string> run(int flags) {
    report_root();
    lines().clear();
    m_help_hook(hook);
    m_help(flags);
    m_help_hook(nullptr);
    return lines();
  }
};

struct Range {
  uintptr_t start = 0, end = 0;
};

struct BlockLine {
  Range range;
  uintptr_t data = 0;
};

struct PoolReport {
  int id = 0;
  int block_kb = 0;
  uintptr_t free_base = 0;
  uint32_t free_base_size = 0;
  std::vector<BlockLine> free_blocks;
  std::vector<BlockLine> used_blocks;
};

// The memory report taken apart. Pools appear in report order: the system
// pool, the default pool, then the reserved ones.
struct Report {
  int total_kb = -1, current_kb = -1, free_kb = -1;
  std::vector<Range> store;
  std::vector<std::pair<int, Range>> chunks;  // id and range, report order
  std::vector<PoolReport> pools;

  static Report take(int flags) {
    Report r;
    bool used_next = false;
    for (const std::string& t : ReportLines::run(flags)) {
      const char* s = t.c_str();
      uintptr_t a, b, c, d, e;
      int x, y, z, id;
      if (used_next) {
        used_next = false;
        if (sscanf(s, "(0x%" SCNxPTR "-0x%" SCNxPTR ":%d:%dK) adrs (0x%" SCNxPTR ")", &a, &b, &x, &y, &c) == 5)
          r.pools.back().used_blocks.push_back({{a, b}, c});
      } else if (sscanf(s, "total %dK current %dK free %dK", &x, &y, &z) == 3) {
        r.total_kb = x, r.current_kb = y, r.free_kb = z;
      } else if (sscanf(s, "     (0x%" SCNxPTR "-0x%" SCNxPTR ":%dK) next (0x%" SCNxPTR ")", &a, &b, &x, &c) == 4) {
        r.store.push_back({a, b});
      } else if (sscanf(s, "%d (0x%" SCNxPTR "-0x%" SCNxPTR ":%dK) next (0x%" SCNxPTR ") sum %dK tot %dK", &id, &a, &b,
                        &x, &c, &y, &z) == 7) {
        r.chunks.push_back({id, {a, b}});
      } else if (sscanf(s, "Details of group %d (%dK): ", &id, &x) == 2) {
        r.pools.push_back({});
        r.pools.back().id = id;
        r.pools.back().block_kb = x;
      } else if (sscanf(s, "free_list (0x%" SCNxPTR ":%d:%dK) free_base (0x%" SCNxPTR ":%d:%dK)", &a, &x, &y, &b, &z,
                        &id) == 6) {
        r.pools.back().free_base = b;
        r.pools.back().free_base_size = static_cast<uint32_t>(z);
      } else if (sscanf(s,
                        "free (0x%" SCNxPTR "-0x%" SCNxPTR ":%d:%dK) adrs (0x%" SCNxPTR ") next (0x%" SCNxPTR
                        ") prev (0x%" SCNxPTR ")",
                        &a, &b, &x, &y, &c, &d, &e) == 7) {
        r.pools.back().free_blocks.push_back({{a, b}, c});
      } else if (strcmp(s, "used ") == 0) {
        used_next = true;
      }
    }
    return r;
  }

  const PoolReport* pool(int id) const {
    for (const PoolReport& p : pools)
      if (p.id == id && id != 0) return &p;
    return nullptr;
  }
  const PoolReport* default_pool() const { return pools.size() > 1 ? &pools[1] : nullptr; }
  std::vector<Range> chunks_of(int id) const {
    std::vector<Range> v;
    for (const auto& [i, r] : chunks)
      if (i == id) v.push_back(r);
    return v;
  }
};

}  // namespace alloc_test
