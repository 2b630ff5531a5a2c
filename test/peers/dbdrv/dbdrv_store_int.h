// What the fake driver's store and its reference work share: the packed
// record layout (12 header bytes: sequence, kind, flags, all big-endian;
// then every column's bytes in column order) and the conversions between
// those bytes and SQLite's values.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "test/peers/dbdrv/dbdrv_store.h"

namespace dbdrv {

inline constexpr int kHeader = 12;

// Flags of a change record that steer the driver's reference work.
enum : int32_t {
  kOnlyWithFlag = 0x10000,      // references marked 0x100 are handled too
  kCheckOnly = 0x20000,         // update: compare, change nothing
  kSkipCompare = 0x40000,       // no comparison with the database's row
  kRuntimeCheck = 0x100000,     // rule-4 references refuse while referring rows exist
  kMaintainParents = 0x200000,  // parents exist, their counters count the row
  kCascadeFlags = 0x180000,     // what a cascade adds for the referring rows
};
// Cascades nest at most this deep (a cycle of references would not end).
inline constexpr int kMaxCascadeDepth = 32;


inline int32_t be32(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

inline std::string quoted(const std::string& name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

inline bool integer(const StoreColumn& c) { return c.count == 1 && c.kind >= 1 && c.kind <= 3; }
inline bool text(const StoreColumn& c) { return c.count == 1 && (c.kind == 6 || c.kind == 7); }

inline void bind_value(sqlite3_stmt* st, int index, const StoreColumn& c, const char* bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  if (integer(c)) {
    int64_t v = c.kind == 1 ? p[0]
                : c.kind == 2 ? static_cast<int16_t>((p[0] << 8) | p[1])
                              : static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                                     (uint32_t{p[2]} << 8) | p[3]);
    sqlite3_bind_int64(st, index, v);
  } else if (text(c)) {
    int n = c.size;
    while (n > 0 && bytes[n - 1] == ' ') --n;
    sqlite3_bind_text(st, index, bytes, n, SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_blob(st, index, bytes, c.size, SQLITE_TRANSIENT);
  }
}

inline std::string column_value(sqlite3_stmt* st, int index, const StoreColumn& c) {
  std::string out(static_cast<size_t>(c.size), '\0');
  if (integer(c)) {
    const int64_t v = sqlite3_column_int64(st, index);
    for (int i = 0; i < c.size; ++i) out[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * (c.size - 1 - i)));
  } else if (text(c)) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, index));
    const int n = sqlite3_column_bytes(st, index);
    out.assign(static_cast<size_t>(c.size), ' ');
    if (t) out.replace(0, static_cast<size_t>(std::min(n, c.size)), t, static_cast<size_t>(std::min(n, c.size)));
  } else {
    const void* b = sqlite3_column_blob(st, index);
    const int n = sqlite3_column_bytes(st, index);
    if (b) std::memcpy(out.data(), b, static_cast<size_t>(std::min(n, c.size)));
  }
  return out;
}

// Each column's bytes in a packed record (after the header).
inline std::vector<size_t> column_starts(const StoreTable& t) {
  std::vector<size_t> out;
  size_t at = kHeader;
  for (const StoreColumn& c : t.columns) {
    out.push_back(at);
    at += static_cast<size_t>(c.size);
  }
  return out;
}

inline bool accepted(int32_t code, int32_t flags) {
  return (code == 100 && (flags & 0x10)) || (code == 111 && (flags & 0x4)) || (code == 201 && (flags & 0x40));
}

// The packed key of a packed record.
inline std::string key_of(const StoreTable& t, const std::string& packed) {
  const std::vector<size_t>& at = t.starts;
  std::string key;
  for (int k : t.key)
    key += packed.substr(at[static_cast<size_t>(k)], static_cast<size_t>(t.columns[static_cast<size_t>(k)].size));
  return key;
}

// The reference counters of a referenced table (columns "...Refcntu" and
// "...Refcntd" of 4 bytes): the driver's, not the client's.
inline bool counter_column(const StoreColumn& c, const char* which = nullptr) {
  const std::string& n = c.name;
  if (c.size != 4 || n.size() < 7) return false;
  if (which) return n.compare(n.size() - 7, 7, which) == 0;
  return n.compare(n.size() - 7, 7, "Refcntu") == 0 || n.compare(n.size() - 7, 7, "Refcntd") == 0;
}

// The values of two rows agree, the reference counters left out (they
// change under the client's image whenever a referring row comes or goes).
inline bool same_values(const StoreTable& t, const std::string& a, const std::string& b) {
  const std::vector<size_t>& at = t.starts;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (!t.columns[i].kept || counter_column(t.columns[i])) continue;
    const size_t n = static_cast<size_t>(t.columns[i].size);
    std::string x = a.substr(at[i], n), y = b.substr(at[i], n);
    if (text(t.columns[i])) {
      x.erase(x.find_last_not_of(' ') + 1);
      y.erase(y.find_last_not_of(' ') + 1);
    }
    if (x != y) return false;
  }
  return true;
}

}  // namespace dbdrv
