// Test helper: the bytes of a PERMISSION request (roles, their groups of
// entries {key, level, condition}), as the client sends them.
#pragma once

#include <cstring>
#include <string>
#include <vector>

namespace dbsperm {

struct Entry {
  const char* key;
  int level;
  const char* condition;
};
using Group = std::vector<Entry>;
struct Role {
  const char* name;
  std::vector<Group> groups;
};

inline std::string permission(const std::vector<Role>& roles) {
  auto text = [](const char* s) { return std::string(s) + '\0'; };
  auto be16 = [](int v) { return std::string{static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)}; };
  std::string out;
  for (const Role& r : roles) {
    out += be16(static_cast<int>(std::strlen(r.name)) + 1) + text(r.name);
    for (const Group& g : r.groups) {
      for (const Entry& e : g) {
        out += text(e.key) + be16(e.level) + be16(static_cast<int>(std::strlen(e.condition)));
        if (*e.condition) out += text(e.condition);
      }
      out += text("");
    }
    out += text("");
  }
  return out + be16(1) + text("");
}

}  // namespace dbsperm
