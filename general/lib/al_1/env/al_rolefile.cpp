// Role files: the first line (role name and sub-roles) and the permission
// lines of one role file at a time, read below the installation root.
#include <cerrno>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_roles.h"
#include "general/lib/al_1/env/al_roles_int.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

const char kSource[] = "\\general\\lib\\al_1\\AL_ROLE";
constexpr size_t kFirstLineMax = 4095;
// Permission lines may be long (conditions), but not without bound.
constexpr size_t kLineMax = 1024 * 1024;

struct RoleFile {
  AlStream* stream = nullptr;
  std::string path;          // as opened, for messages
  int line_number = 0;       // of the line read last, the first line being 1
  int32_t after_first = -1;  // offset behind the first line; -1 until read
};

RoleFile& file() {
  static RoleFile f;
  return f;
}

enum class ReadResult { kLine, kEnd, kTooLong, kError };

// Reads one line without its line end (a carriage return before the newline
// is dropped too). *consumed counts the bytes taken from the stream.
ReadResult read_line(AlStream* s, size_t max, std::string* line, int32_t* consumed) {
  line->clear();
  int c = sgetc(s);
  if (c < 0) return (s->flags & AL_S_ERROR) ? ReadResult::kError : ReadResult::kEnd;
  bool too_long = false;
  for (; c >= 0 && c != '\n'; c = sgetc(s)) {
    ++*consumed;
    if (line->size() < max + 1)
      line->push_back(static_cast<char>(c));
    else
      too_long = true;
  }
  if (c == '\n') ++*consumed;
  if (c < 0 && (s->flags & AL_S_ERROR)) return ReadResult::kError;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  if (too_long || line->size() > max) return ReadResult::kTooLong;
  return ReadResult::kLine;
}

void trace_line(int number, const std::string& line) {
  if (rpl_tracing())
    rpl_trace("LINE: read role entry line no          : % 5d             : '%s'\n", number, line.c_str());
}

char* owned_copy(const std::string& text) { return mal_strsave(text.c_str(), MAL_DEFAULT_POOL | MAL_TRACKED, 0); }

void report_bad_line(const char* problem, const std::string& line) {
  RoleFile& f = file();
  log_mesg(kSource, __LINE__, "Corrupt role", 0, "%s at line %d\n%s\nRole file %s", problem, f.line_number,
           line.c_str(), f.path.c_str());
}

// A role name becomes part of a path below the root; it may not reach
// another directory, another alternative of the search list (';'), a remote
// host ('!') or a variable ("${...}").
bool acceptable_role_name(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '.') return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; ++p) {
    if (*p < 0x20 || *p == 0x7f) return false;
    if (std::strchr("/\\;!${}", *p) != nullptr) return false;
  }
  return true;
}

// Reads the first line when it has not been read: for permission lines read
// before the sub-roles.
bool skip_first_line() {
  RoleFile& f = file();
  if (f.after_first >= 0) return true;
  std::string line;
  int32_t consumed = 0;
  if (read_line(f.stream, kFirstLineMax, &line, &consumed) != ReadResult::kLine) return false;
  f.after_first = consumed;
  f.line_number = 1;
  return true;
}

}  // namespace

int role_open(int type, const char* name) {
  RoleFile& f = file();
  if (f.stream != nullptr) {
    errno = EBUSY;
    return 0;
  }
  if (!acceptable_role_name(name)) {
    errno = EINVAL;
    return 0;
  }
  const char* family = type == ROLE_TYPE_DB ? "lib/roles/db" : "lib/roles/session";
  AlStream* s = open_kse_file("%s/%c/%s", family, name[0], name);
  if (s == nullptr) {
    if (errno == 0) errno = ENOENT;
    return 0;
  }
  f = RoleFile{};
  f.stream = s;
  const char* opened = get_last_exploded_fname_ptr();
  f.path = opened != nullptr && opened[0] != '\0' ? opened : std::string(family) + "/" + name[0] + "/" + name;
  return 1;
}

int role_close() {
  RoleFile& f = file();
  if (f.stream == nullptr) return 0;
  int r = sclose(f.stream);
  f = RoleFile{};
  return r == 0 ? 1 : 0;
}

int role_read_subroles(const char* name, char** subroles) {
  if (subroles != nullptr) *subroles = nullptr;
  RoleFile& f = file();
  if (f.stream == nullptr || name == nullptr) return 0;
  if (sseek(f.stream, 0, SEEK_SET) < 0) return 0;
  std::string line;
  int32_t consumed = 0;
  ReadResult r = read_line(f.stream, kFirstLineMax, &line, &consumed);
  f.line_number = 1;
  if (r == ReadResult::kTooLong) {
    report_bad_line("Error while reading role (first line longer than 4095 characters)", line.substr(0, 80));
    return 0;
  }
  if (r != ReadResult::kLine) return 0;
  f.after_first = consumed;
  trace_line(1, line);
  size_t colon = line.find(':');
  if (colon == std::string::npos) return line == name ? 1 : 0;
  if (subroles != nullptr) {
    *subroles = owned_copy(line.substr(colon + 1));
    if (*subroles == nullptr) return 0;
  }
  return line.compare(0, colon, name) == 0 ? 1 : 0;
}

int role_read_perm_line(int mode, RoleEntry* entry) {
  if (entry != nullptr) *entry = RoleEntry{};
  RoleFile& f = file();
  if (f.stream == nullptr || entry == nullptr) return 0;
  if (mode == 1) {
    if (!skip_first_line()) return 0;
    if (sseek(f.stream, f.after_first, SEEK_SET) < 0) return 0;
    f.line_number = 1;
  } else if (!skip_first_line()) {
    return 0;
  }
  std::string line;
  for (;;) {
    int32_t consumed = 0;
    ReadResult r = read_line(f.stream, kLineMax, &line, &consumed);
    if (r == ReadResult::kEnd) return -1;
    ++f.line_number;
    if (r == ReadResult::kError) {
      log_mesg(kSource, __LINE__, "Corrupt role", 0, "Error reading role file %s at line %d", f.path.c_str(),
               f.line_number);
      return 0;
    }
    if (r == ReadResult::kTooLong) {
      report_bad_line("Error while reading role (line longer than 1 MiB)", line.substr(0, 80));
      return 0;
    }
    trace_line(f.line_number, line);
    if (!line.empty() && line[0] == '#') continue;
    break;
  }
  size_t first = line.find(':');
  size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
  if (second == std::string::npos) {
    report_bad_line("Error while reading role", line);
    return 0;
  }
  size_t third = line.find(':', second + 1);
  entry->name = owned_copy(line.substr(0, second));
  bool has_condition = third != std::string::npos;
  entry->bits = owned_copy(line.substr(second + 1, has_condition ? third - second - 1 : std::string::npos));
  if (has_condition) entry->condition = owned_copy(line.substr(third + 1));
  if (entry->name == nullptr || entry->bits == nullptr || (has_condition && entry->condition == nullptr)) {
    role_free_entry(entry);
    return 0;
  }
  return 1;
}

void role_free_entry(RoleEntry* entry) {
  if (entry == nullptr) return;
  if (entry->name != nullptr) mal_free(entry->name);
  if (entry->bits != nullptr) mal_free(entry->bits);
  if (entry->condition != nullptr) mal_free(entry->condition);
  *entry = RoleEntry{};
}

void role_file_reset() { role_close(); }
