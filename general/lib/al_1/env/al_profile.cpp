// Profile settings: a key of a section read from an INI file below the
// installation root ("<root>/lib/<name>.ini"). Sections "[name]" and keys
// "key=value" match without regard to case; blanks around names and values
// and one pair of matching quotes around a value are dropped; lines
// beginning with ';' are comments.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_version.h"

namespace {

std::string trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// The value of key in section, or false when the file, section or key is
// missing.
bool profile_lookup(const std::string& path, const char* section, const char* key, std::string* value) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  bool in_section = false;
  bool found = false;
  char buffer[4096];
  std::string line;
  while (!found && fgets(buffer, sizeof buffer, file) != nullptr) {
    line += buffer;
    if (line.back() != '\n' && !feof(file)) continue;  // a line longer than the buffer
    std::string text = trim(line);
    line.clear();
    if (text.empty() || text[0] == ';') continue;
    if (text[0] == '[') {
      size_t close = text.find(']');
      in_section = close != std::string::npos && strcasecmp(trim(text.substr(1, close - 1)).c_str(), section) == 0;
      continue;
    }
    size_t equals = text.find('=');
    if (!in_section || equals == std::string::npos) continue;
    if (strcasecmp(trim(text.substr(0, equals)).c_str(), key) != 0) continue;
    std::string v = trim(text.substr(equals + 1));
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
    *value = v;
    found = true;
  }
  fclose(file);
  return found;
}

}  // namespace

int ConfigStringGet(const char* file, const char* section, const char* key, const char* default_value, char* out,
                    size_t size) {
  if (out == nullptr || size == 0) return 0;
  std::string value = default_value != nullptr ? default_value : "";
  if (file != nullptr && section != nullptr && key != nullptr) {
    std::string path = std::string(get_kse()) + "/lib/" + file;
    size_t length = strlen(file);
    if (length < 4 || strcasecmp(file + length - 4, ".ini") != 0) path += ".ini";
    profile_lookup(path, section, key, &value);
  }
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  memcpy(out, value.data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}
