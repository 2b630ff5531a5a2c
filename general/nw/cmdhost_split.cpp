// Command-line splitting and program names of cmdhost: a command arrives as
// one text, "program arguments", and is split here into the argument vector
// of the started program; no shell ever sees it.
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/nw/cmdhost.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The program field: between double quotes when it starts with one (the
// server quotes every program), else up to the first blank; backslashes are
// plain characters in it.
const char* program_field(const char* p, std::string* out) {
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') *out += *p++;
    if (*p == '"') ++p;
  } else {
    while (*p && !blank(*p)) *out += *p++;
  }
  return p;
}

// One argument field starting at p (not blank); the position after it.
const char* argument_field(const char* p, std::string* out) {
  bool quoted = false;
  for (;;) {
    size_t backslashes = 0;
    while (*p == '\\') {
      ++backslashes;
      ++p;
    }
    if (*p == '"') {
      out->append(backslashes / 2, '\\');
      if (backslashes % 2 == 1) {
        *out += '"';
        ++p;
      } else if (quoted && p[1] == '"') {
        *out += '"';
        p += 2;
      } else {
        quoted = !quoted;
        ++p;
      }
      continue;
    }
    out->append(backslashes, '\\');
    if (*p == '\0' || (!quoted && blank(*p))) return p;
    *out += *p++;
  }
}

bool is_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> cmdhost_split(const char* p) {
  std::vector<std::string> fields;
  while (blank(*p)) ++p;
  if (*p == '\0') return fields;
  fields.emplace_back();
  p = program_field(p, &fields.back());
  for (;;) {
    while (blank(*p)) ++p;
    if (*p == '\0') break;
    fields.emplace_back();
    p = argument_field(p, &fields.back());
  }
  return fields;
}

bool cmdhost_program(const char* command, std::string* program) {
  if (command[0] == ':') {
    std::string name = command + 1;
    if (name == "kshell") name = "ntkshell";
    if (name == "explode") name = "kic_unpack";
    // Programs of this host carry no ".exe" suffix.
    const char* bin = std::getenv("KSE_BIN");
    if (bin != nullptr && *bin && is_file(std::string(bin) + "/" + name)) {
      *program = std::string(bin) + "/" + name;
    } else {
      *program = std::string(get_kse()) + "/bin/" + name;
    }
    return true;
  }
  char expanded[CMDHOST_TEXT_LIMIT * 2];
  if (expand_fname(command, expanded, sizeof expanded) != 1) return false;
  *program = expanded;
  return true;
}
